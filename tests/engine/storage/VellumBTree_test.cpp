/*
 * Tests a B-tree index from the bytes of its keys up to whole trees. Free-standing tests cover how
 * index columns are laid out, filled and compared as keys, and how a key path records a walk from
 * root to leaf. The BTreeTest fixture then keeps one tree in a memory page store; its helpers
 * fetch the root by number, run one operation on it and hand the page back, so the root's page
 * number ties the steps together. SetUpKey has to run before those helpers, as it fixes the key
 * size and creates the root. Expected results come from models kept beside the tree, from scans
 * along the leaf links or from raw page bytes, and failures are compared by code and message.
 */
#include "engine/storage/VellumBTree.h"

#include "engine/storage/VellumDefs.h"
#include "engine/storage/VellumTypes.h"
#include "tests/support/EngineErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace vellum;

namespace {

using Raised = test_support::Raised;

// Turns a raise into a value: what RaisedBy returned, or a default Raised if it returned nothing.
// A call that succeeds can then be compared like a failing one, with code 0 and an empty message,
// as InitErrors does for the key that just fits.
Raised Catch(const std::function<void()>& f)
{
    return test_support::RaisedBy(f).value_or(Raised{});
}

// Builds the number from single bytes, lowest first, so neither the host's byte order nor
// alignment matters. Key data needs this: it follows a one-byte flag and starts at offset 1. The
// bytes 04 03 02 01 give 0x01020304.
int32_t ReadI32(const uint8_t* p)
{
    // Collected as unsigned so that shifting into the top bit is well defined; the cast at the end
    // brings negative numbers back, with FF FF FF FF becoming -1.
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(v);
}

// The inverse of ReadI32, used for keys, record references and page header fields alike. -7 is
// stored as F9 FF FF FF.
void WriteI32(uint8_t* p, int32_t value)
{
    auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---------------------------------------------------------------------------------------------
// Key layout and comparison

// A table of an int32 field, a CHAR(20) field and a double field.
struct KeyTable {
    TVellumFieldDefs fields;
    // CalcRecordLayout has to follow the last field definition, because the BufferOffset values
    // that Record and the tests read depend on the types and sizes set before it. A test that adds
    // fields later must call it again.
    KeyTable()
    {
        auto* id = fields.Add();
        id->Name = "Id";
        id->SetFieldType(FieldTypes::Integer, 0);
        auto* title = fields.Add();
        title->Name = "Title";
        title->SetFieldType(FieldTypes::Char, 20);
        auto* score = fields.Add();
        score->Name = "Score";
        score->SetFieldType(FieldTypes::Double, 0);
        fields.CalcRecordLayout();
    }
    const TVellumFieldDef& Field(int i) const { return *fields.Field(i); }
};

// Each column is given as name, descending flag and case-insensitive flag, in that order. Callers
// pass the dereferenced temporary straight to Init, so the definition is gone once that statement
// ends and the key ref cannot lean on it afterwards.
std::unique_ptr<TVellumIndexDef> MakeIndexDef(const std::vector<TVellumIndexColumn>& columns)
{
    auto def = std::make_unique<TVellumIndexDef>();
    def->Name = "ix";
    def->Columns = columns;
    return def;
}

// A record buffer of the key table.
struct Record {
    // Held by reference for its field offsets, so the table must outlive the record.
    const KeyTable& table;
    std::vector<uint8_t> bytes;
    // One byte of NULL bits, 4 for the int32, 21 for the CHAR(20) with its terminator and 8 for
    // the double make 34 bytes; 8 more are spare. Starting from zero means that no field is NULL
    // and that the ones a test leaves unset compare equal.
    explicit Record(const KeyTable& t) : table(t), bytes(1 + 4 + 21 + 8 + 8, 0) {}
    Record& Id(int32_t v)
    {
        WriteI32(bytes.data() + table.Field(0).BufferOffset, v);
        return *this;
    }
    // Clears all 21 bytes before copying, so a short title keeps no tail of a longer earlier one
    // and ends in a zero byte. The caller has to keep the text to 20 characters, because the copy
    // takes its length from the string.
    Record& Title(const std::string& s)
    {
        uint8_t* at = bytes.data() + table.Field(1).BufferOffset;
        std::memset(at, 0, 21);
        std::memcpy(at, s.data(), s.size());
        return *this;
    }
    Record& Score(double d)
    {
        std::memcpy(bytes.data() + table.Field(2).BufferOffset, &d, 8);
        return *this;
    }
    // Sets the field's bit in the NULL bits at the start of the record and leaves the field's data
    // alone: field 1 sets bit 0x02 of byte 0. A record can thus hold a value and be NULL there,
    // which MakeKey must respect.
    Record& Null(int field)
    {
        bytes[static_cast<size_t>(field / 8)] |= static_cast<uint8_t>(1u << (field % 8));
        return *this;
    }
};

// A key part is one flag byte followed by the field's data, and the parts lie back to back. The
// int32 takes 1 + 4 = 5 bytes, so the title part starts at offset 5. The column names differ in
// case from the field names and must still be found.
TEST(BTreeKeyRef, InitLaysOutFlagAndDataBytesPerColumn)
{
    KeyTable table;
    TVellumBTreeKeyRef keyRef;
    keyRef.Init(*MakeIndexDef({{"id", false, false}, {"TITLE", true, true}}), &table.fields);

    ASSERT_EQ(keyRef.GetColumnCount(), 2);
    EXPECT_EQ(keyRef.ColumnCount, 2);
    EXPECT_EQ(keyRef.KeySize, 5 + table.Field(1).DataSize + 1);
    const TVellumKeyColumnRef& id = keyRef.Columns[0];
    EXPECT_EQ(id.KeyOffset, 0);
    EXPECT_EQ(id.PartSize, 5);
    EXPECT_EQ(id.FieldNo, 0);
    EXPECT_EQ(id.RecordOffset, table.Field(0).BufferOffset);
    EXPECT_EQ(id.DataType, BaseTypes::SIGNEDINT32);
    EXPECT_FALSE(id.Descending);
    const TVellumKeyColumnRef& title = keyRef.Columns[1];
    EXPECT_EQ(title.KeyOffset, 5);
    EXPECT_EQ(title.FieldNo, 1);
    EXPECT_EQ(title.PartSize, table.Field(1).DataSize + 1);
    EXPECT_EQ(title.DataType, BaseTypes::CHAR);
    EXPECT_TRUE(title.Descending);
    EXPECT_TRUE(title.CaseInsensitive);
}

// Init refuses a key by its total size, not by the size of single columns. Char fields count a
// terminator and a flag byte on top of their length: 2033 + 1 + 1 = 2035 for Big alone, and 5 more
// with Id in front makes 2040. Fits comes to 2026 + 1 + 1 = 2028, and with Id exactly 2033.
TEST(BTreeKeyRef, InitErrors)
{
    KeyTable table;
    auto* big = table.fields.Add();
    big->Name = "Big";
    big->SetFieldType(FieldTypes::Char, BTreeMaxKeySize);  // data size max + 1: one byte too many
    auto* fits = table.fields.Add();
    fits->Name = "Fits";
    fits->SetFieldType(FieldTypes::Char, BTreeMaxKeySize - 7);  // with the int32 part: exactly the limit
    table.fields.CalcRecordLayout();

    struct Case {
        std::vector<TVellumIndexColumn> columns;
        bool nilFields;
        int32_t code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"Missing", false, false}}, false, 20043, "Cannot find index field 'Missing' - Native error: 20043"},
        {{{"Id", false, false}}, true, 20045, "Pointer is nil - Native error: 20045"},
        {{{"Big", false, false}}, false, 20026,
         "Cannot create index 'ix'. Key size 2035 exceeds the limit of 2033 bytes - Native error: 20026"},
        {{{"Id", false, false}, {"Big", false, false}}, false, 20026,
         "Cannot create index 'ix'. Key size 2040 exceeds the limit of 2033 bytes - Native error: 20026"},
        {{{"Id", false, false}, {"Fits", false, false}}, false, 0, ""},
    };
    for (const Case& c : cases) {
        TVellumBTreeKeyRef keyRef;
        // A raise leaves the key ref unusable for comparison, so each case gets a fresh one.
        Raised r = Catch([&] { keyRef.Init(*MakeIndexDef(c.columns), c.nilFields ? nullptr : &table.fields); });
        EXPECT_EQ(r.code, c.code) << c.message;
        EXPECT_EQ(r.message, c.message);
    }
    TVellumBTreeKeyRef keyRef;
    keyRef.Init(*MakeIndexDef({{"Id", false, false}, {"Fits", false, false}}), &table.fields);
    EXPECT_EQ(keyRef.KeySize, BTreeMaxKeySize);
}

// The key buffer is used twice on purpose of the second check: it still holds 0x01020304 and
// "feed" when the NULL record is written over it, so a MakeKey that copied data for NULL columns
// would show up as 99 and "other".
TEST(BTreeKeyRef, MakeKeyCopiesDataAndFlagsNulls)
{
    KeyTable table;
    TVellumBTreeKeyRef keyRef;
    keyRef.Init(*MakeIndexDef({{"Id", false, false}, {"Title", false, false}}), &table.fields);
    uint8_t* key = keyRef.AllocKeyBuffer();
    ASSERT_NE(key, nullptr);
    // The buffer comes zeroed. Since MakeKey skips the data of NULL columns, bytes left over from
    // earlier memory would otherwise end up in stored keys.
    for (int32_t i = 0; i < keyRef.KeySize; ++i) EXPECT_EQ(key[i], 0);

    Record record(table);
    record.Id(0x01020304).Title("feed");
    keyRef.MakeKey(record.bytes.data(), key);
    EXPECT_EQ(key[0], 0);
    EXPECT_EQ(ReadI32(key + 1), 0x01020304);
    EXPECT_EQ(key[5], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key + 6)), "feed");

    // A NULL column sets its flag and leaves the data bytes as they were.
    Record nulls(table);
    nulls.Id(99).Title("other").Null(0).Null(1);
    keyRef.MakeKey(nulls.bytes.data(), key);
    EXPECT_EQ(key[0], 1);
    EXPECT_EQ(ReadI32(key + 1), 0x01020304);
    EXPECT_EQ(key[5], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key + 6)), "feed");

    // Takes the pointer by reference and resets it, so the caller is left with null instead of a
    // dangling pointer.
    TVellumBTreeKeyRef::FreeKeyBuffer(key);
    EXPECT_EQ(key, nullptr);
}

// NULL sorts before values in an ascending column, and Descending negates the result of its own
// column, NULL rule included, so there NULL comes last. Later columns are consulted only while the
// earlier ones are equal.
TEST(BTreeKeyRef, CompareKeysWithNullsDescendingAndPartialColumns)
{
    KeyTable table;
    struct Case {
        const char* name;
        std::vector<TVellumIndexColumn> columns;
        int32_t columnCount;  // -1: all
        std::function<void(Record&)> first;
        std::function<void(Record&)> second;
        int expected;
    };
    const std::vector<TVellumIndexColumn> asc = {{"Id", false, false}, {"Score", false, false}};
    const std::vector<TVellumIndexColumn> desc = {{"Id", true, false}, {"Score", false, false}};
    const std::vector<Case> cases = {
        {"equal", asc, -1, [](Record& r) { r.Id(1).Score(2.5); }, [](Record& r) { r.Id(1).Score(2.5); }, 0},
        {"first column decides", asc, -1, [](Record& r) { r.Id(1).Score(9); }, [](Record& r) { r.Id(2).Score(0); }, -1},
        {"second column decides", asc, -1, [](Record& r) { r.Id(5).Score(3); }, [](Record& r) { r.Id(5).Score(2); }, 1},
        {"negative numbers", asc, -1, [](Record& r) { r.Id(-7).Score(0); }, [](Record& r) { r.Id(3).Score(0); }, -1},
        {"two NULLs are equal", asc, -1, [](Record& r) { r.Id(1).Null(0); }, [](Record& r) { r.Id(2).Null(0); }, 0},
        {"NULL before a value", asc, -1, [](Record& r) { r.Null(0); }, [](Record& r) { r.Id(-1000); }, -1},
        {"value after NULL", asc, -1, [](Record& r) { r.Id(-1000); }, [](Record& r) { r.Null(0); }, 1},
        {"descending negates", desc, -1, [](Record& r) { r.Id(1); }, [](Record& r) { r.Id(2); }, 1},
        {"descending NULL after values", desc, -1, [](Record& r) { r.Null(0); }, [](Record& r) { r.Id(5); }, 1},
        {"descending keeps later columns ascending", desc, -1, [](Record& r) { r.Id(4).Score(1); },
         [](Record& r) { r.Id(4).Score(2); }, -1},
        {"one column compared", asc, 1, [](Record& r) { r.Id(4).Score(1); }, [](Record& r) { r.Id(4).Score(2); }, 0},
        {"no column compared", asc, 0, [](Record& r) { r.Id(1); }, [](Record& r) { r.Id(2); }, 0},
    };
    for (const Case& c : cases) {
        TVellumBTreeKeyRef keyRef;
        keyRef.Init(*MakeIndexDef(c.columns), &table.fields);
        // ColumnCount limits how many leading columns take part in a comparison, while KeySize and
        // the layout stay those of the full key. With 1, keys (4, 1) and (4, 2) are equal; with 0,
        // any two keys are.
        if (c.columnCount >= 0) keyRef.ColumnCount = c.columnCount;
        Record r1(table);
        Record r2(table);
        c.first(r1);
        c.second(r2);
        std::vector<uint8_t> k1(static_cast<size_t>(keyRef.KeySize));
        std::vector<uint8_t> k2(static_cast<size_t>(keyRef.KeySize));
        keyRef.MakeKey(r1.bytes.data(), k1.data());
        keyRef.MakeKey(r2.bytes.data(), k2.data());
        EXPECT_EQ(keyRef.CompareKeys(k1.data(), k2.data()), c.expected) << c.name;
        // Swapping the arguments must flip the sign exactly. This catches a comparison that treats
        // its sides differently, for instance one that checks just the first key for NULL.
        EXPECT_EQ(keyRef.CompareKeys(k2.data(), k1.data()), -c.expected) << c.name;
    }
}

// Case is folded while comparing, not while building the key: one set of keys, made by the
// sensitive key ref, is compared by both. This works because the two refs have the same layout and
// differ in a flag alone.
TEST(BTreeKeyRef, CaseInsensitiveColumnsIgnoreCaseOnly)
{
    KeyTable table;
    TVellumBTreeKeyRef sensitive;
    sensitive.Init(*MakeIndexDef({{"Title", false, false}}), &table.fields);
    TVellumBTreeKeyRef insensitive;
    insensitive.Init(*MakeIndexDef({{"Title", false, true}}), &table.fields);
    Record lower(table);
    lower.Title("abc");
    Record upper(table);
    upper.Title("ABC");
    Record later(table);
    later.Title("abd");
    // k2 and k3 take their size from k1, which is initialised first because declarators in one
    // statement are processed from left to right.
    std::vector<uint8_t> k1(static_cast<size_t>(sensitive.KeySize)), k2(k1.size()), k3(k1.size());
    sensitive.MakeKey(lower.bytes.data(), k1.data());
    sensitive.MakeKey(upper.bytes.data(), k2.data());
    sensitive.MakeKey(later.bytes.data(), k3.data());
    EXPECT_NE(sensitive.CompareKeys(k1.data(), k2.data()), 0);
    EXPECT_EQ(insensitive.CompareKeys(k1.data(), k2.data()), 0);
    EXPECT_EQ(insensitive.CompareKeys(k2.data(), k3.data()), -1);
}

// The arrays differ in the sixth byte alone, so a length of 5 must not look at it and a length of
// 6 must.
TEST(BTreeKeyRef, SameBytes)
{
    const uint8_t a[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t b[6] = {1, 2, 3, 4, 5, 7};
    EXPECT_TRUE(TVellumBTreeKeyRef::SameBytes(a, b, 5));
    EXPECT_FALSE(TVellumBTreeKeyRef::SameBytes(a, b, 6));
}

// ---------------------------------------------------------------------------------------------
// Key paths

TEST(KeyPath, PushPopAndLevelsWithinThirtyTwo)
{
    TVellumKeyPath path;
    // Push takes a page number, an entry number and the page's entry count. After 32 pushes the
    // levels hold pages 100 to 131, and CurrentLevel stands at 32, one past the last level.
    for (int32_t i = 0; i < TVellumKeyPath::MaxLevels; ++i) path.Push(i + 100, i, i + 1);
    EXPECT_EQ(path.Depth, 32);
    EXPECT_EQ(path.CurrentLevel, 32);
    EXPECT_TRUE(path.ContainsPage(131));
    EXPECT_FALSE(path.ContainsPage(132));

    const std::string tooDeep = "Invalid index key path level 32 - Native error: 20041";
    Raised r = Catch([&] { path.Push(1, 0, 1); });
    EXPECT_EQ(r.code, 20041);
    EXPECT_EQ(r.message, tooDeep);
    // The failed push must leave Depth as it was, so a path stays usable after the raise.
    EXPECT_EQ(path.Depth, 32);
    EXPECT_EQ(Catch([&] { path.CurrentPageNo(); }).code, 20041);  // CurrentLevel 32 names no level
    EXPECT_EQ(Catch([&] { path.Down(); }).code, 20041);

    // Up moves CurrentLevel to 31, the level of page 131, and leaves Depth alone. Down goes back
    // to 32, where Pop then lowers both Depth and CurrentLevel to 31.
    path.Up();
    EXPECT_EQ(path.CurrentPageNo(), 131);
    path.Down();
    path.Pop();
    EXPECT_EQ(path.Depth, 31);
    EXPECT_EQ(path.CurrentPageNo(), 131);  // the level is still there, only out of use

    // Levels outside 0..31 raise.
    for (int32_t level : {-1, 32, 1000}) {
        Raised bad = Catch([&] { path.Level(level); });
        EXPECT_EQ(bad.code, 20041) << level;
    }
    path.Clear();
    EXPECT_EQ(path.Depth, 0);
    // On an empty path both Pop and Up would have to go to level -1, so they raise the same level
    // error as a push that is too deep.
    EXPECT_EQ(Catch([&] { path.Pop(); }).code, 20041);
    EXPECT_EQ(Catch([&] { path.Up(); }).code, 20041);
    // Page 100 was pushed on the first level, and Clear does away with Depth rather than needing
    // to wipe the levels; just levels below Depth count as part of the path.
    EXPECT_FALSE(path.ContainsPage(100));
}

// Paths are compared from the root down by entry number, giving the order of two positions in one
// tree. Once a level differs, the levels below no longer matter: root entry 2 beats root entry 1
// even with leaf entry 0 against 6.
TEST(KeyPath, CompareDecidesByTheFirstDifferentEntry)
{
    TVellumKeyPath a;
    TVellumKeyPath b;
    EXPECT_EQ(TVellumKeyPath::Compare(a, b), 0);
    a.Push(7, 1, 3);
    a.Push(12, 4, 10);
    b.Push(7, 1, 3);
    b.Push(12, 6, 10);
    EXPECT_EQ(TVellumKeyPath::Compare(a, a), 0);
    EXPECT_EQ(TVellumKeyPath::Compare(a, b), -1);
    EXPECT_EQ(TVellumKeyPath::Compare(b, a), 1);

    TVellumKeyPath rootDecides;
    rootDecides.Push(7, 2, 3);
    rootDecides.Push(12, 0, 10);
    EXPECT_EQ(TVellumKeyPath::Compare(rootDecides, b), 1);

    TVellumKeyPath shallow;
    shallow.Push(7, 1, 3);
    // Leaves of one tree lie at the same depth, so paths of 2 and 1 levels cannot both be
    // positions in it.
    Raised depth = Catch([&] { TVellumKeyPath::Compare(a, shallow); });
    EXPECT_EQ(depth.code, 20051);
    EXPECT_EQ(depth.message, "Invalid index key path - Native error: 20051");

    TVellumKeyPath otherLeaf;
    otherLeaf.Push(7, 1, 3);
    otherLeaf.Push(13, 4, 10);
    // Both paths take entry 1 of page 7 and must therefore arrive at the same child. Pages 12 and
    // 13 contradict that, which makes it an error and not an order.
    Raised page = Catch([&] { TVellumKeyPath::Compare(a, otherLeaf); });
    EXPECT_EQ(page.code, 20052);
    EXPECT_EQ(page.message, "Invalid index key path - Native error: 20052");
}

// The position is a fraction from 0 up to but not including 1. Each level adds its entry number
// divided by the product of the entry counts down to that level, so a lower level refines the
// share its parent entry covers. An empty path gives 0.
TEST(KeyPath, RelativePosition)
{
    TVellumKeyPath path;
    EXPECT_EQ(path.RelativePosition(), 0.0);

    path.Push(0, 9, 10);
    EXPECT_DOUBLE_EQ(path.RelativePosition(), 0.9);

    path.Clear();
    path.Push(0, 2, 4);   // root entry 2 of 4
    path.Push(5, 3, 8);   // leaf entry 3 of 8
    // 2/4 skips two of the four root branches, and 3/8 of the next quarter adds 3/32, giving
    // 0.59375.
    EXPECT_DOUBLE_EQ(path.RelativePosition(), 2.0 / 4 + 3.0 / 32);

    // 32 levels of 65,535 entries: the product of the counts is far beyond 64 bits.
    path.Clear();
    for (int32_t i = 0; i < TVellumKeyPath::MaxLevels; ++i) path.Push(i, 65534, 65535);
    // The exact sum lies closer to 1 than a double can show, yet the result must stay below 1. The
    // root level alone gives 65534/65535, about 0.99998, which explains the lower bound.
    const double last = path.RelativePosition();
    EXPECT_LT(last, 1.0);
    EXPECT_GT(last, 0.9999);
    path.Clear();
    path.Push(0, 1, 2);
    // Zero entries below the root add nothing, so the huge counts must leave the root's 1/2
    // untouched.
    for (int32_t i = 1; i < TVellumKeyPath::MaxLevels; ++i) path.Push(i, 0, 65535);
    EXPECT_DOUBLE_EQ(path.RelativePosition(), 0.5);
}

// ---------------------------------------------------------------------------------------------
// B-tree pages

constexpr int32_t Session = 0;

// One tree over a memory page store. Keys: an int32 column, optionally followed by a CHAR
// column that stays empty and only makes the entries larger (fewer entries per page).
class BTreeTest : public ::testing::Test {
protected:
    // Fills the key ref by hand, without Init or a field table, and creates an empty root.
    // padPartSize includes the flag byte of the CHAR part; it sets how many entries fit a page, as
    // a leaf entry takes 5 + padPartSize + 6 bytes after an 18-byte page header. It has to be
    // called once, before the first insert.
    void SetUpKey(int32_t padPartSize)
    {
        keyRef.Columns.clear();
        keyRef.Columns.push_back({0, 0, 0, 5, BaseTypes::SIGNEDINT32, false, false});
        if (padPartSize > 0) keyRef.Columns.push_back({5, 0, 1, padPartSize, BaseTypes::CHAR, false, false});
        keyRef.ColumnCount = keyRef.GetColumnCount();
        keyRef.KeySize = 5 + padPartSize;
        keyRef.RefSize = BTreeRecordRefSize;
        TVellumBTreePage* root = access.NewPage(Session);
        root->InitRoot();
        root->MarkModified();
        // The number is read before the page is released. It stays valid for the whole test, since
        // splits and merges keep the root on its page.
        rootNo = root->GetPageNo();
        access.ReleasePage(root);
        store.CommitSession(Session);
    }

    // Dropping the tree at the end doubles as a leak check: a page that a split or merge lost
    // track of keeps the count above 0. A test that already failed is left out, because its tree
    // may not be fit to walk, and so is one that set rootNo to -1.
    void TearDown() override
    {
        if (rootNo >= 0 && !HasFailure()) {
            TVellumBTreePageHold root(&access, access.GetPage(Session, rootNo));
            root->DropTree(Session);
            root.Release();
            store.CommitSession(Session);
            EXPECT_EQ(store.GetAllocatedPageCount(), 0);
            store.Close();
        }
    }

    // Byte 0 is the NULL flag, left at 0, and the value follows at byte 1. The padding stays zero,
    // which reads as a non-NULL empty string, so the number alone decides the order. Callers may
    // pass the result's data() directly, because the temporary lives until the call has returned.
    std::vector<uint8_t> Key(int32_t value) const
    {
        std::vector<uint8_t> key(static_cast<size_t>(keyRef.KeySize), 0);
        WriteI32(key.data() + 1, value);
        return key;
    }

    // A record reference of six bytes: the id, then id % 7, then 0. The fifth byte varies too, so
    // a reference copied or compared over four bytes would not match; id 186 gives a fifth byte of
    // 4.
    static std::vector<uint8_t> Ref(int32_t id)
    {
        std::vector<uint8_t> ref(6);
        WriteI32(ref.data(), id);
        ref[4] = static_cast<uint8_t>(id % 7);
        ref[5] = 0;
        return ref;
    }

    // The root is released before the commit, so no page is held while the session's changes are
    // written. The path starts empty, as the walk records its levels there.
    void Insert(int32_t value, int32_t id)
    {
        TVellumKeyPath path;
        TVellumBTreePageHold root(&access, access.GetPage(Session, rootNo));
        root->Insert(Session, Key(value).data(), path, Ref(id).data());
        root.Release();
        store.CommitSession(Session);
    }

    // The key alone does not name an entry, since keys may repeat; the reference picks the one to
    // remove. Returns false if no entry has both.
    bool Delete(int32_t value, int32_t id)
    {
        TVellumKeyPath path;
        TVellumBTreePageHold root(&access, access.GetPage(Session, rootNo));
        const bool done = root->Delete(Session, Key(value).data(), path, Ref(id).data());
        root.Release();
        store.CommitSession(Session);
        return done;
    }

    // Does not return a result: a violated rule is raised by the tree itself, so a plain call is
    // enough to fail a test.
    void CheckIntegrity()
    {
        TVellumKeyPath path;
        TVellumBTreePageHold root(&access, access.GetPage(Session, rootNo));
        root->CheckIntegrity(Session, path);
        root.Release();
    }

    // Runs an operation on the root with a fresh path.
    template <class F>
    auto OnRoot(F&& f)
    {
        TVellumBTreePageHold root(&access, access.GetPage(Session, rootNo));
        // The result is stored before the page is released, so the callback cannot return void;
        // callers with nothing to report return 0. Pointers into the page must not be handed out
        // this way, as they would outlive the hold.
        auto result = f(*root);
        root.Release();
        return result;
    }

    // One leaf entry with its place, so that a search path can be matched to a position in key
    // order.
    struct Entry {
        int32_t key;
        int32_t id;
        int32_t pageNo;
        int32_t entryNo;
    };

    // Every leaf entry in order, following the leaf links from the first leaf.
    std::vector<Entry> Leaves()
    {
        std::vector<Entry> entries;
        TVellumKeyPath path;
        // First fails on an empty tree, which yields an empty list. Otherwise the last level of
        // its path is the leftmost leaf.
        if (!OnRoot([&](TVellumBTreePage& root) { return root.First(Session, path); })) return entries;
        int32_t pageNo = path.Level(path.Depth - 1).PageNo;
        int32_t prev = -1;
        while (pageNo != -1) {
            TVellumBTreePageHold page(&access, access.GetPage(Session, pageNo));
            EXPECT_TRUE(page->GetIsLeaf());
            // Each leaf must point back to the one just left, and the first one to -1, so a scan
            // checks the links in both directions.
            EXPECT_EQ(page->GetPrevPageNo(), prev);
            // The value is read behind the flag byte, which is not looked at, so a NULL key would
            // show up as 0. Trees with NULL keys need the whole stored key instead.
            for (int32_t i = 0; i < page->GetEntryCount(); ++i)
                entries.push_back({ReadI32(page->EntryPtr(i) + 1), ReadI32(page->RefPtr(i)), pageNo, i});
            prev = pageNo;
            pageNo = page->GetNextPageNo();
            page.Release();
        }
        return entries;
    }

    // The leaf entry a path leads to: its key and record reference.
    std::pair<int32_t, int32_t> At(const TVellumKeyPath& path)
    {
        const TVellumKeyPathLevel& level = path.Level(path.Depth - 1);
        TVellumBTreePageHold page(&access, access.GetPage(Session, level.PageNo));
        EXPECT_TRUE(page->GetIsLeaf());
        // The entry count kept in the path must match the page, because RelativePosition divides
        // by it.
        EXPECT_EQ(level.EntryCount, page->GetEntryCount());
        std::pair<int32_t, int32_t> result{ReadI32(page->EntryPtr(level.EntryNo) + 1),
                                           ReadI32(page->RefPtr(level.EntryNo))};
        page.Release();
        return result;
    }

    // The number of levels on the way to the first leaf, equal to the height since leaves share
    // one depth. A root that is a leaf gives 1.
    int32_t Height()
    {
        TVellumKeyPath path;
        OnRoot([&](TVellumBTreePage& root) { return root.First(Session, path); });
        return path.Depth;
    }

    // Compares the tree with a model of (key, id) pairs: leaf order, integrity, and every
    // entry found by LocateEntry with a path that leads to it.
    void Verify(const std::multimap<int32_t, int32_t>& model)
    {
        CheckIntegrity();
        std::vector<Entry> entries = Leaves();
        ASSERT_EQ(entries.size(), model.size());
        std::multiset<std::pair<int32_t, int32_t>> seen;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) {
                ASSERT_LE(entries[i - 1].key, entries[i].key);
            }
            seen.insert({entries[i].key, entries[i].id});
        }
        // Compared as multisets, because entries with equal keys may stand in the leaves in
        // another order than the model holds them. The order of the keys was checked in the loop
        // above.
        std::multiset<std::pair<int32_t, int32_t>> wanted(model.begin(), model.end());
        ASSERT_TRUE(seen == wanted);
        for (const auto& [key, id] : model) {
            TVellumKeyPath path;
            // The walk must end at the entry with this very record, even if its duplicates fill
            // several leaves; finding another one with the same key is a failure.
            const bool found = OnRoot([&](TVellumBTreePage& root) {
                return root.LocateEntry(Session, Key(key).data(), path, Ref(id).data());
            });
            ASSERT_TRUE(found) << key << "/" << id;
            ASSERT_EQ(At(path), std::make_pair(key, id));
        }
    }

    // Every search kind in both directions against the leaf order: forward finds the first
    // entry in key order that stands in the relation to the key, backward the last.
    void VerifySearches(const std::vector<int32_t>& probes)
    {
        std::vector<Entry> entries = Leaves();
        std::map<std::pair<int32_t, int32_t>, size_t> position;
        // Maps a leaf page and entry number, which is what a path ends in, to the place in key
        // order.
        for (size_t i = 0; i < entries.size(); ++i) position[{entries[i].pageNo, entries[i].entryNo}] = i;
        auto matches = [](uint8_t kind, int32_t value, int32_t probe) {
            switch (kind) {
            case BTreeSearchNone: return true;
            case BTreeSearchEqual: return value == probe;
            case BTreeSearchLess: return value < probe;
            case BTreeSearchGreater: return value > probe;
            case BTreeSearchLessOrEqual: return value <= probe;
            default: return value >= probe;
            }
        };
        for (int32_t probe : probes) {
            for (uint8_t kind = 0; kind <= 5; ++kind) {
                for (bool forward : {true, false}) {
                    long expected = -1;
                    for (size_t i = 0; i < entries.size(); ++i) {
                        // Backward reads the same list from its end, so the first match found is
                        // the last one in key order.
                        const size_t j = forward ? i : entries.size() - 1 - i;
                        if (matches(kind, entries[j].key, probe)) {
                            expected = static_cast<long>(j);
                            break;
                        }
                    }
                    TVellumKeyPath path;
                    const bool found = OnRoot([&](TVellumBTreePage& root) {
                        return root.Search(Session, forward, path, kind, Key(probe).data());
                    });
                    const std::string what = "probe " + std::to_string(probe) + " kind " + std::to_string(kind) +
                                             (forward ? " forward" : " backward");
                    ASSERT_EQ(found, expected >= 0) << what;
                    // Without a match the path names no entry, so there is nothing to look up.
                    if (!found) continue;
                    const TVellumKeyPathLevel& leaf = path.Level(path.Depth - 1);
                    ASSERT_EQ(static_cast<long>(position.at({leaf.PageNo, leaf.EntryNo})), expected) << what;
                }
            }
        }
    }

    TVellumMemoryPageManager store;
    TVellumBTreeKeyRef keyRef;
    // Holds pointers to the key ref and the store, so it is declared after them and destroyed
    // before them. A change to keyRef inside a test is seen by the pages through that pointer.
    TVellumBTreePageAccess access{&keyRef, &store};
    int32_t rootNo = -1;
};

// A leaf takes 370 entries of 5 key and 6 reference bytes; 4088 + 11 would pass 4096, so the 371st
// forces a split. The entries go to two new pages, 185 and 186 of them, and the old page becomes
// their inner root, which makes 3 pages.
TEST_F(BTreeTest, FullLeafSplitsInHalvesUnderARootThatKeepsItsNumber)
{
    SetUpKey(0);
    for (int32_t v = 1; v <= 370; ++v) Insert(v, v);
    OnRoot([&](TVellumBTreePage& root) {
        EXPECT_TRUE(root.GetIsLeaf());
        EXPECT_EQ(root.GetEntryCount(), 370);  // 18 + 370 * 11 = 4088 bytes
        return 0;
    });
    Insert(371, 371);
    EXPECT_EQ(store.GetAllocatedPageCount(), 3);

    int32_t leftNo = -1;
    int32_t rightNo = -1;
    OnRoot([&](TVellumBTreePage& root) {
        EXPECT_EQ(root.GetPageNo(), rootNo);
        EXPECT_TRUE(root.GetIsRoot());
        EXPECT_FALSE(root.GetIsLeaf());
        EXPECT_EQ(root.GetEntryCount(), 2);
        // An inner entry is the key plus a 4-byte child page number, 5 + 4 = 9, where a leaf entry
        // has the 6-byte reference.
        EXPECT_EQ(root.EntrySize(), 9);
        EXPECT_EQ(root.GetReserved1(), 1);
        const std::vector<uint8_t> zeros(5, 0);
        EXPECT_EQ(std::memcmp(root.EntryPtr(0), zeros.data(), 5), 0);
        EXPECT_EQ(root.EntryPtr(1)[0], 0);
        // The separator equals the first key of the right leaf. Entry 0 needs no lower bound, and
        // its key is written as zeros.
        EXPECT_EQ(ReadI32(root.EntryPtr(1) + 1), 186);
        leftNo = root.ChildPageNo(0);
        rightNo = root.ChildPageNo(1);
        return 0;
    });
    struct Half {
        int32_t pageNo, count, firstKey, lastKey, prev, next;
    };
    for (const Half& h : {Half{leftNo, 185, 1, 185, -1, rightNo}, Half{rightNo, 186, 186, 371, leftNo, -1}}) {
        TVellumBTreePageHold page(&access, access.GetPage(Session, h.pageNo));
        EXPECT_FALSE(page->GetIsRoot());
        EXPECT_TRUE(page->GetIsLeaf());
        EXPECT_EQ(page->GetReserved1(), 1);
        EXPECT_EQ(page->GetKeySize(), 5);
        EXPECT_EQ(page->GetEntryCount(), h.count);
        EXPECT_EQ(ReadI32(page->EntryPtr(0) + 1), h.firstKey);
        EXPECT_EQ(ReadI32(page->EntryPtr(h.count - 1) + 1), h.lastKey);
        EXPECT_EQ(ReadI32(page->RefPtr(0)), h.firstKey);
        EXPECT_EQ(page->GetPrevPageNo(), h.prev);
        EXPECT_EQ(page->GetNextPageNo(), h.next);
        page.Release();
    }
    CheckIntegrity();

    // The stored bytes of the right half, as a table file keeps them.
    TVellumPage* raw = store.GetPage(Session, rightNo);
    const uint8_t* b = raw->Buffer();
    // Bytes 0 and 1 are the root and leaf flags, then come the previous page, the next page (-1 as
    // four FF), Reserved1, the key size 5, the entry count 186 and a zero extension size. The left
    // page's number is written as one byte, which holds while it is below 256.
    const uint8_t header[18] = {0, 1, static_cast<uint8_t>(leftNo), 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                1, 0, 5, 0, 186, 0, 0, 0};
    EXPECT_EQ(std::memcmp(b, header, 18), 0);
    const uint8_t firstEntry[11] = {0, 186, 0, 0, 0, 186, 0, 0, 0, 186 % 7, 0};
    EXPECT_EQ(std::memcmp(b + 18, firstEntry, 11), 0);
    store.PutPage(raw);
}

// After the delete both leaves have 185 entries, and 185 + 185 = 370 just fill one page. The root
// would be left with a single child, so it takes the entries back and is a leaf again, under the
// same page number.
TEST_F(BTreeTest, RightLeafBelowHalfMergesLeftAndTheRootCollapses)
{
    SetUpKey(0);
    for (int32_t v = 1; v <= 371; ++v) Insert(v, v);
    ASSERT_TRUE(Delete(371, 371));  // the right leaf falls to 185 entries and merges
    EXPECT_FALSE(Delete(371, 371));
    EXPECT_FALSE(Delete(5, 6));     // right key, wrong record
    EXPECT_EQ(store.GetAllocatedPageCount(), 1);
    OnRoot([&](TVellumBTreePage& root) {
        EXPECT_TRUE(root.GetIsRoot());
        EXPECT_TRUE(root.GetIsLeaf());
        EXPECT_EQ(root.GetEntryCount(), 370);
        EXPECT_EQ(root.GetPrevPageNo(), -1);
        EXPECT_EQ(root.GetNextPageNo(), -1);
        return 0;
    });
    std::multimap<int32_t, int32_t> model;
    for (int32_t v = 1; v <= 370; ++v) model.insert({v, v});
    Verify(model);
}

// With one key in 1200 entries, the key says nothing about which leaf holds a given record, so a
// delete has to look through the leaves that share it. At 370 per leaf at least four leaves and a
// root are needed, hence 5 pages.
TEST_F(BTreeTest, EqualKeysSpreadOverLeavesAreDeletedByRecord)
{
    SetUpKey(0);
    std::multimap<int32_t, int32_t> model;
    for (int32_t id = 0; id < 1200; ++id) {
        Insert(7, id);
        model.insert({7, id});
    }
    Insert(3, 5000);
    Insert(9, 5001);
    model.insert({3, 5000});
    model.insert({9, 5001});
    EXPECT_GE(store.GetAllocatedPageCount(), 5);
    Verify(model);
    VerifySearches({2, 3, 7, 8, 9, 10});

    std::vector<int32_t> ids(1200);
    for (int32_t i = 0; i < 1200; ++i) ids[static_cast<size_t>(i)] = i;
    // The fixed seed keeps the order of deletes the same from run to run, so a failure can be
    // repeated with the same standard library.
    std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
    for (int32_t id : ids) ASSERT_TRUE(Delete(7, id)) << id;
    model.erase(7);
    Verify(model);
    EXPECT_EQ(store.GetAllocatedPageCount(), 1);
}

// Keys are the even numbers 0 to 298, in runs of one, two or three entries, 300 in all. The probes
// hit runs of different length (58 has three entries, 150 one), the gaps between keys, both ends
// and values outside them.
TEST_F(BTreeTest, SearchOfEveryKindInBothDirections)
{
    SetUpKey(400);  // 9 entries to a leaf: a tree of three levels
    std::multimap<int32_t, int32_t> model;
    int32_t id = 0;
    for (int32_t v = 0; v < 150; ++v)
        for (int32_t n = 0; n < (v % 3) + 1; ++n) {
            Insert(v * 2, id);
            model.insert({v * 2, id++});
        }
    // 300 entries at 9 to a leaf need at least 34 leaves, more than the 9 children one root can
    // hold, so an inner level must exist.
    EXPECT_GE(Height(), 3);
    Verify(model);
    VerifySearches({-5, 0, 1, 2, 3, 57, 58, 150, 151, 297, 298, 299, 400});

    // Without a key, kind 0 takes the first or the last entry.
    TVellumKeyPath path;
    ASSERT_TRUE(OnRoot([&](TVellumBTreePage& root) { return root.Search(Session, true, path, 0, nullptr); }));
    EXPECT_EQ(At(path).first, 0);
    path.Clear();
    ASSERT_TRUE(OnRoot([&](TVellumBTreePage& root) { return root.Search(Session, false, path, 0, nullptr); }));
    EXPECT_EQ(At(path).first, 298);
    path.Clear();
    ASSERT_TRUE(OnRoot([&](TVellumBTreePage& root) { return root.Last(Session, path); }));
    EXPECT_EQ(At(path).first, 298);

    // The edge key functions copy the whole stored key, so the buffer has to hold KeySize bytes,
    // padding included.
    std::vector<uint8_t> edge(static_cast<size_t>(keyRef.KeySize));
    OnRoot([&](TVellumBTreePage& root) {
        root.GetFirstKey(Session, edge.data());
        EXPECT_EQ(ReadI32(edge.data() + 1), 0);
        root.GetLastKey(Session, edge.data());
        EXPECT_EQ(ReadI32(edge.data() + 1), 298);
        return 0;
    });
}

// An id key (one 32-bit integer column) is searched by number. Searches of every kind in both
// directions, NULL keys and probes included, must agree with what CompareKeys says of the leaf
// entries, for an ascending and a descending column.
class IntegerKeyTest : public BTreeTest, public ::testing::WithParamInterface<bool> {};

// Here CompareKeys is the reference, so the relations follow index order, not number order: for a
// descending column, Less than 0 finds 2, which stands before it. The expected entry is found by
// testing the stored keys one by one.
TEST_P(IntegerKeyTest, SearchesAgreeWithCompareKeysWithNullsAndDuplicates)
{
    SetUpKey(0);  // 370 entries to a leaf
    // Must be set before the first insert, as entries are placed by it; changing the direction of
    // a filled tree would leave it out of order.
    keyRef.Columns[0].Descending = GetParam();
    auto keyOf = [&](std::optional<int32_t> value) {
        std::vector<uint8_t> key(static_cast<size_t>(keyRef.KeySize), 0);
        if (value)
            WriteI32(key.data() + 1, *value);
        else
            key[0] = 1;
        return key;
    };
    int32_t id = 1;
    auto insert = [&](std::optional<int32_t> value) {
        TVellumKeyPath path;
        OnRoot([&](TVellumBTreePage& root) {
            root.Insert(Session, keyOf(value).data(), path, Ref(id++).data());
            return 0;
        });
        store.CommitSession(Session);
    };
    // Inserts 1, 2 or 5 copies of each even number. The remainder of v / 2 by 3 can be negative
    // for a negative v, and squaring it gives 0, 1 or 4 either way: -4 gives remainder -2, square
    // 4, and so five copies. That makes 1071 entries, plus 7 below.
    for (int32_t v = -400; v <= 400; v += 2)
        for (int32_t n = 0; n <= (v / 2) % 3 * ((v / 2) % 3); ++n) insert(v);
    for (int n = 0; n < 5; ++n) insert(std::nullopt);
    // The extremes catch a comparison by subtraction, which would overflow, and a search that
    // stands in a number for NULL, since INT32_MIN is a real key beside the NULL ones.
    insert(INT32_MIN);
    insert(INT32_MAX);
    EXPECT_GE(Height(), 2);
    CheckIntegrity();

    // The leaf entries in order, with their keys as stored.
    std::vector<std::vector<uint8_t>> keys;
    std::map<std::pair<int32_t, int32_t>, size_t> position;
    TVellumKeyPath first;
    ASSERT_TRUE(OnRoot([&](TVellumBTreePage& root) { return root.First(Session, first); }));
    for (int32_t pageNo = first.Level(first.Depth - 1).PageNo; pageNo != -1;) {
        TVellumBTreePageHold page(&access, access.GetPage(Session, pageNo));
        for (int32_t i = 0; i < page->GetEntryCount(); ++i) {
            position[{pageNo, i}] = keys.size();
            // Copies the key with its flag byte, so NULL stays apart from a stored 0, whose data
            // bytes are the same.
            keys.emplace_back(page->EntryPtr(i), page->EntryPtr(i) + keyRef.KeySize);
        }
        pageNo = page->GetNextPageNo();
        page.Release();
    }
    // Equal neighbours are allowed, as keys repeat; what must not happen is a key that compares
    // above its successor.
    for (size_t i = 1; i < keys.size(); ++i) ASSERT_LE(keyRef.CompareKeys(keys[i - 1].data(), keys[i].data()), 0);

    const std::vector<std::optional<int32_t>> probes = {std::nullopt, INT32_MIN, -401, -400, -399, -2, 0, 1,
                                                        2, 398, 400, 401, INT32_MAX};
    for (const std::optional<int32_t>& probe : probes) {
        const std::vector<uint8_t> probeKey = keyOf(probe);
        // Starts at 1 because kind 0 ignores the key and has no relation to compare.
        for (uint8_t kind = 1; kind <= 5; ++kind) {
            auto matches = [&](const std::vector<uint8_t>& key) {
                const int c = keyRef.CompareKeys(key.data(), probeKey.data());
                switch (kind) {
                case BTreeSearchEqual: return c == 0;
                case BTreeSearchLess: return c < 0;
                case BTreeSearchGreater: return c > 0;
                case BTreeSearchLessOrEqual: return c <= 0;
                default: return c >= 0;
                }
            };
            for (bool forward : {true, false}) {
                long expected = -1;
                for (size_t i = 0; i < keys.size() && expected < 0; ++i) {
                    const size_t j = forward ? i : keys.size() - 1 - i;
                    if (matches(keys[j])) expected = static_cast<long>(j);
                }
                TVellumKeyPath path;
                uint8_t reference[BTreeRecordRefSize] = {};
                const bool found = OnRoot([&](TVellumBTreePage& root) {
                    return root.Search(Session, forward, path, kind, probeKey.data(), reference);
                });
                const std::string what = (probe ? std::to_string(*probe) : std::string("NULL")) + " kind " +
                                         std::to_string(kind) + (forward ? " forward" : " backward");
                ASSERT_EQ(found, expected >= 0) << what;
                if (!found) continue;
                const TVellumKeyPathLevel& leaf = path.Level(path.Depth - 1);
                ASSERT_EQ(static_cast<long>(position.at({leaf.PageNo, leaf.EntryNo})), expected) << what;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, IntegerKeyTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Descending" : "Ascending");
                         });

// The search takes child 0 if the key lies below the separator of entry 1, without reading the key
// of entry 0. With the false key 1000000 in place, lookups, an insert below the smallest key, a
// delete and the integrity check must still work.
TEST_F(BTreeTest, InnerEntryZeroIsNeverCompared)
{
    SetUpKey(0);
    for (int32_t v = 1; v <= 371; ++v) Insert(v, v);
    OnRoot([&](TVellumBTreePage& root) {
        WriteI32(root.EntryPtr(0) + 1, 1000000);  // a key that would send every search right
        // The key was written straight into the page, so the page has to be marked by hand for the
        // commit to take it up.
        root.MarkModified();
        return 0;
    });
    store.CommitSession(Session);
    TVellumKeyPath path;
    ASSERT_TRUE(OnRoot([&](TVellumBTreePage& root) {
        return root.Search(Session, true, path, BTreeSearchEqual, Key(1).data());
    }));
    EXPECT_EQ(At(path), std::make_pair(1, 1));
    path.Clear();
    EXPECT_TRUE(OnRoot([&](TVellumBTreePage& root) {
        return root.LocateEntry(Session, Key(100).data(), path, Ref(100).data());
    }));
    Insert(0, 9999);
    EXPECT_TRUE(Delete(0, 9999));
    CheckIntegrity();
}

// Random inserts and deletes against a model of (key, record) pairs. Small key ranges give
// many duplicates; large keys give few entries to a page, so trees of many levels whose inner
// pages split, merge and have their separators repaired all the time.
struct Workload {
    const char* name;
    int32_t padPartSize;   // key size - 5
    uint32_t seed;
    int steps;
    int32_t keyRange;      // keys are keyBase .. keyBase + keyRange - 1
    int32_t keyBase;
    int insertPercent;     // once the tree holds minLive entries
    // Below this size each step inserts, so the tree first grows and later never gets too small to
    // pick a delete from.
    size_t minLive;
    // Should divide the number of steps, so that the last check sees the final tree: with 1500
    // steps and 100 between checks, step 1499 is one.
    int checkEvery;        // steps between full checks
    int32_t minHeight;     // the tree reaches at least this many levels
};

// GoogleTest finds this by argument type and prints the name for a parameter, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const Workload& w, std::ostream* os) { *os << w.name; }

class BTreeWorkload : public BTreeTest, public ::testing::WithParamInterface<Workload> {};

TEST_P(BTreeWorkload, TreeAgreesWithItsModelThroughout)
{
    const Workload& w = GetParam();
    SetUpKey(w.padPartSize);
    std::mt19937 random(w.seed);
    std::multimap<int32_t, int32_t> model;
    std::vector<std::pair<int32_t, int32_t>> live;  // for picking a random entry to delete
    int32_t nextID = 1;
    int32_t maxHeight = 0;
    for (int step = 0; step < w.steps; ++step) {
        // The remainder is taken unsigned and the base added after the cast, so a negative base
        // works: range 3000 and base -1000 give keys from -1000 to 1999.
        const auto key = static_cast<int32_t>(random() % static_cast<uint32_t>(w.keyRange)) + w.keyBase;
        if (live.size() < w.minLive || static_cast<int>(random() % 100) < w.insertPercent) {
            Insert(key, nextID);
            model.insert({key, nextID});
            live.push_back({key, nextID++});
        } else if (random() % 20 == 0) {
            ASSERT_FALSE(Delete(key, 0)) << step;  // no entry has record 0
        } else {
            const size_t i = random() % live.size();
            // Copies the pair, as the slot in the list is overwritten before the model is searched
            // for it.
            const auto [liveKey, id] = live[i];
            ASSERT_TRUE(Delete(liveKey, id)) << step;
            // Filling the gap with the last element removes an entry in constant time; the order
            // of the list carries no meaning.
            live[i] = live.back();
            live.pop_back();
            auto range = model.equal_range(liveKey);
            // Erasing by key would drop the duplicates too, so the loop removes just the pair with
            // this id.
            for (auto it = range.first; it != range.second; ++it)
                if (it->second == id) {
                    model.erase(it);
                    break;
                }
        }
        if (step % w.checkEvery == w.checkEvery - 1) {
            ASSERT_NO_FATAL_FAILURE(Verify(model)) << step;
            maxHeight = std::max(maxHeight, Height());
        }
    }
    EXPECT_GE(maxHeight, w.minHeight);
    // The first and last probes lie one below the smallest and one above the largest possible key,
    // where some kinds must find nothing.
    VerifySearches({w.keyBase - 1, w.keyBase, w.keyBase + 3, w.keyBase + w.keyRange / 2,
                    w.keyBase + w.keyRange - 1, w.keyBase + w.keyRange});
    // Emptied completely, everything merges back into a leaf root.
    for (const auto& [key, id] : live) ASSERT_TRUE(Delete(key, id));
    model.clear();
    Verify(model);
    EXPECT_EQ(store.GetAllocatedPageCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Workloads, BTreeWorkload,
    ::testing::Values(
        // 11-byte entries, 370 to a leaf.
        Workload{"Duplicates", 0, 20240611, 40000, 3000, -1000, 55, 500, 10000, 2},
        // 582-byte leaf entries, 7 to a page.
        Workload{"DeepTree", 571, 77, 12000, 800, 0, 52, 300, 1000, 4},
        // Keys at the size limit: two entries to a page, the least a split can work with.
        Workload{"TwoEntriesToAPage", BTreeMaxKeySize - 5, 3, 1500, 100, 0, 50, 60, 100, 4}),
    [](const ::testing::TestParamInfo<Workload>& info) { return std::string(info.param.name); });

// Three levels, three entries to a page. The inner page P1 is left with one child whose first
// key (55) lies below P1's entry 0 (60, the lower bound an earlier merge left there). When that
// child merges into its right neighbour, the first leaf under P2, the root's separator for P2
// must fall to 55, the first key that moved: entry 0's key bounds nothing.
TEST_F(BTreeTest, OnlyChildMergingRightLowersTheSeparatorToTheKeysThatMoved)
{
    SetUpKey(1295);  // 1306-byte leaf entries
    std::multimap<int32_t, int32_t> model;
    auto insert = [&](int32_t v) {
        Insert(v, v);
        model.insert({v, v});
    };
    auto remove = [&](int32_t v) {
        ASSERT_TRUE(Delete(v, v)) << v;
        model.erase(v);
    };
    // The keys of a page; of an inner page the child page numbers too.
    auto keys = [&](int32_t pageNo, std::vector<int32_t>* children = nullptr) {
        // Child numbers are appended to the given vector, so it has to be empty for its indexes to
        // match the entries. Leaves are read without it, as they have no child numbers.
        TVellumBTreePageHold page(&access, access.GetPage(Session, pageNo));
        std::vector<int32_t> out;
        for (int32_t i = 0; i < page->GetEntryCount(); ++i) {
            out.push_back(ReadI32(page->EntryPtr(i) + 1));
            if (children) children->push_back(page->ChildPageNo(i));
        }
        page.Release();
        return out;
    };

    for (int32_t v = 10; v <= 120; v += 10) insert(v);  // root: P0 (10 20 | 30 40) P1 (50 60 | 70 80) P2 (...)
    for (int32_t v : {35, 45, 47, 115, 125}) insert(v);  // P0 and P2 get three leaves, P0's last one full
    remove(50);  // P1's first leaf merges right: P1 keeps one child, and 60 as its entry 0
    std::vector<int32_t> inner;
    // P0 and P2 have three children each, the most a page holds here (18 + 3 * 1304 = 3930 bytes).
    // P1 with its single child can therefore not be joined to either and stays as it is, which the
    // rest of the test depends on.
    ASSERT_EQ(keys(rootNo, &inner), (std::vector<int32_t>{0, 50, 90}));
    std::vector<int32_t> onlyChild;
    ASSERT_EQ(keys(inner[1], &onlyChild), (std::vector<int32_t>{60}));
    ASSERT_EQ(keys(onlyChild[0]), (std::vector<int32_t>{60, 70, 80}));
    remove(70);
    insert(55);  // goes below P1's entry 0, into its only child
    ASSERT_EQ(keys(onlyChild[0]), (std::vector<int32_t>{55, 60, 80}));
    remove(60);
    remove(80);  // (55) cannot join P0's full last leaf: it moves into P2's first leaf, P1 empties
    // 55 joined 90 and 100 in the leaf under P2. With a separator of 60, a search for 55 would
    // turn into P0 and miss it.
    EXPECT_EQ(keys(rootNo), (std::vector<int32_t>{0, 55}));
    Verify(model);
}

// A leaf emptied next to an exactly full neighbour still merges: an empty leaf left in the
// chain would be a position without an entry.
TEST_F(BTreeTest, EmptiedLeafMergesIntoAnExactlyFullNeighbour)
{
    SetUpKey(BTreeMaxKeySize - 5);  // 2 * 2039 + 18 = 4096: two entries fill a page exactly
    Insert(1, 1);
    Insert(2, 2);
    Insert(3, 3);  // splits: {1} and {2, 3}
    EXPECT_EQ(store.GetAllocatedPageCount(), 3);
    // The empty leaf has nothing to add, so the full one still fits after the merge. The root is
    // then left with one child and becomes a leaf holding 2 and 3.
    ASSERT_TRUE(Delete(1, 1));
    EXPECT_EQ(store.GetAllocatedPageCount(), 1);
    OnRoot([&](TVellumBTreePage& root) {
        EXPECT_TRUE(root.GetIsLeaf());
        EXPECT_EQ(root.GetEntryCount(), 2);
        return 0;
    });
    Verify({{2, 2}, {3, 3}});
}

// An entry of 2034 + 6 = 2040 bytes makes 2 * 2040 + 18 = 4098, two more than a page. InitRoot
// must refuse, since a page with room for a single entry could never be split.
TEST_F(BTreeTest, RootTooSmallForTwoEntriesIsRefused)
{
    SetUpKey(0);
    TVellumBTreeKeyRef big;
    big.KeySize = BTreeMaxKeySize + 1;
    big.RefSize = BTreeRecordRefSize;
    TVellumBTreePageAccess bigAccess(&big, &store);
    TVellumBTreePage* page = bigAccess.NewPage(Session);
    Raised r = Catch([&] { page->InitRoot(); });
    EXPECT_EQ(r.code, 20063);
    EXPECT_EQ(r.message, "Index key size 2034 does not fit a page of 4096 bytes - Native error: 20063");
    // The number is read while the page is still held. Removing the page afterwards matters, as
    // TearDown expects no page to remain once the fixture's own tree is dropped.
    const int32_t pageNo = page->GetPageNo();
    bigAccess.ReleasePage(page);
    store.RemovePage(Session, pageNo);
    store.CommitSession(Session);
}

// Split is called directly, because inserts do not reach it with one entry. Both halves need at
// least one entry, and the check has to come before a new page is allocated.
TEST_F(BTreeTest, APageThatCannotBeHalvedIsNotSplit)
{
    SetUpKey(0);
    Insert(1, 1);
    TVellumKeyPath path;
    Raised r = Catch([&] {
        OnRoot([&](TVellumBTreePage& root) {
            root.LeafController->Split(Session, path);
            return 0;
        });
    });
    EXPECT_EQ(r.code, 20042);
    EXPECT_EQ(r.message, "Internal index error - Native error: 20042");
    EXPECT_EQ(store.GetAllocatedPageCount(), 1);  // no page was added for the attempt
    Verify({{1, 1}});
}

// Each case damages one header field and then searches for 3, a walk that reads the root and the
// left leaf, the two pages a case can target. The message must name the damaged page. A count of
// 371 needs 18 + 371 * 11 = 4099 bytes, and an extension of 0x0FF0 = 4080 passes the page's end
// with the 18 header bytes alone.
TEST_F(BTreeTest, CorruptedHeadersRaiseBeforeTheyAreUsed)
{
    SetUpKey(0);
    for (int32_t v = 1; v <= 371; ++v) Insert(v, v);
    const int32_t leftNo = OnRoot([&](TVellumBTreePage& root) { return root.ChildPageNo(0); });

    struct Case {
        const char* name;
        bool onRoot;
        std::function<void(uint8_t*)> corrupt;
    };
    const std::vector<Case> cases = {
        {"IsRoot not 0 or 1", false, [](uint8_t* b) { b[0] = 2; }},
        {"IsLeaf not 0 or 1", false, [](uint8_t* b) { b[1] = 9; }},
        {"child marked as root", false, [](uint8_t* b) { b[0] = 1; }},
        {"previous page below -1", false, [](uint8_t* b) { WriteI32(b + 2, -7); }},
        {"next page below -1", false, [](uint8_t* b) { WriteI32(b + 6, -2); }},
        {"key size of another index", false, [](uint8_t* b) { b[12] = 6; }},
        {"entries beyond the page", false, [](uint8_t* b) { b[14] = 0x73; b[15] = 0x01; }},  // 371
        {"entry count 65535", false, [](uint8_t* b) { b[14] = 0xFF; b[15] = 0xFF; }},
        {"header extension beyond the page", false, [](uint8_t* b) { b[16] = 0xF0; b[17] = 0x0F; }},
        {"inner page without entries", true, [](uint8_t* b) { b[14] = 0; b[15] = 0; }},
        {"root key size", true, [](uint8_t* b) { b[12] = 0xFF; b[13] = 0xFF; }},
    };
    for (const Case& c : cases) {
        const int32_t target = c.onRoot ? rootNo : leftNo;
        TVellumPage* raw = store.GetPage(Session, target);
        std::vector<uint8_t> saved(raw->Buffer(), raw->Buffer() + 18);
        c.corrupt(raw->Buffer());
        store.PutPage(raw);

        const std::string expected =
            "Index page is corrupted. PageNo=" + std::to_string(target) + " - Native error: 20035";
        Raised r = Catch([&] {
            TVellumKeyPath path;
            TVellumBTreePageHold root(&access, access.GetPage(Session, rootNo));
            root->Search(Session, true, path, BTreeSearchEqual, Key(3).data());
        });
        EXPECT_EQ(r.code, 20035) << c.name;
        EXPECT_EQ(r.message, expected) << c.name;

        // Undone before the next case, so each one meets a single fault and the final integrity
        // check finds a sound tree.
        raw = store.GetPage(Session, target);
        std::memcpy(raw->Buffer(), saved.data(), 18);
        store.PutPage(raw);
    }
    CheckIntegrity();
}

// Keys are ten apart, so the left leaf ends at 1850 and the right one starts at 1860, the
// separator. That leaves room for 1865 and 1855, which keep their own leaf in order and break
// nothing but the bound in the root.
TEST_F(BTreeTest, CheckIntegrityReportsBrokenOrderAndLinks)
{
    SetUpKey(0);
    for (int32_t v = 1; v <= 371; ++v) Insert(v * 10, v);
    int32_t leftNo = 0;
    int32_t rightNo = 0;
    OnRoot([&](TVellumBTreePage& root) {
        leftNo = root.ChildPageNo(0);
        rightNo = root.ChildPageNo(1);
        return 0;
    });
    struct Case {
        const char* name;
        int32_t pageNo;
        std::function<void(uint8_t*)> corrupt;
        int32_t code;
        std::string message;
    };
    // Entry 3 starts after the header and three 11-byte entries; the cases add 1 to step over the
    // flag byte.
    const int32_t entry3 = 18 + 3 * 11;
    const std::vector<Case> cases = {
        {"leaf keys out of order", leftNo, [&](uint8_t* b) { WriteI32(b + entry3 + 1, 1000000); }, 20028,
         "Index integrity violated. PageNo=" + std::to_string(leftNo) + " EntryNo=3"},
        {"left leaf's last key above the separator", leftNo,
         [&](uint8_t* b) { WriteI32(b + 18 + 184 * 11 + 1, 1865); }, 20030,
         "Index integrity violated. PageNo=" + std::to_string(rootNo) + " EntryNo=1"},
        {"right leaf's first key below the separator", rightNo, [&](uint8_t* b) { WriteI32(b + 18 + 1, 1855); },
         20031, "Index integrity violated. PageNo=" + std::to_string(rootNo) + " EntryNo=0"},
        {"broken left link", rightNo, [&](uint8_t* b) { WriteI32(b + 2, -1); }, 20033,
         "Index integrity violated. Invlaid leaf link. PageNo=" + std::to_string(rootNo) + " EntryNo=1"},
        {"broken right link", leftNo, [&](uint8_t* b) { WriteI32(b + 6, -1); }, 20034,
         "Index integrity violated. Invlaid leaf link. PageNo=" + std::to_string(rootNo) + " EntryNo=0"},
    };
    for (const Case& c : cases) {
        TVellumPage* raw = store.GetPage(Session, c.pageNo);
        // The whole page is saved, since these cases change entries as well as header links.
        std::vector<uint8_t> saved(raw->Buffer(), raw->Buffer() + store.PageSize());
        c.corrupt(raw->Buffer());
        store.PutPage(raw);
        Raised r = Catch([&] { CheckIntegrity(); });
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.message, c.message + " - Native error: " + std::to_string(c.code)) << c.name;
        raw = store.GetPage(Session, c.pageNo);
        std::memcpy(raw->Buffer(), saved.data(), saved.size());
        store.PutPage(raw);
    }
    CheckIntegrity();
}

// Walks that record a path stop at its limit of 32 levels: the root takes one, and the page that
// contains itself takes the rest. Fetching the first key, dropping and the integrity check report
// the damage with errors of their own that name the inner page.
TEST_F(BTreeTest, CircularChildLinksAreReportedNotFollowed)
{
    SetUpKey(571);
    for (int32_t v = 0; v < 200; ++v) Insert(v, v);
    // With three levels the root's first child is an inner page and has a child number to
    // overwrite.
    ASSERT_GE(Height(), 3);
    const int32_t innerNo = OnRoot([&](TVellumBTreePage& root) { return root.ChildPageNo(0); });

    // An inner page whose first child is itself: every walk down the left edge would loop.
    TVellumPage* raw = store.GetPage(Session, innerNo);
    // An inner entry holds its child number behind the key, so entry 0 has it at 18 + 576.
    WriteI32(raw->Buffer() + 18 + 576, innerNo);
    store.PutPage(raw);
    struct Case {
        const char* name;
        std::function<void(TVellumBTreePage&)> run;
        int32_t code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"search", [&](TVellumBTreePage& root) {
             TVellumKeyPath path;
             root.Search(Session, true, path, BTreeSearchEqual, Key(0).data());
         }, 20041, "Invalid index key path level 32"},
        {"first", [&](TVellumBTreePage& root) {
             TVellumKeyPath path;
             root.First(Session, path);
         }, 20041, "Invalid index key path level 32"},
        {"insert", [&](TVellumBTreePage& root) {
             TVellumKeyPath path;
             root.Insert(Session, Key(0).data(), path, Ref(1000).data());
         }, 20041, "Invalid index key path level 32"},
        {"first key", [&](TVellumBTreePage& root) {
             std::vector<uint8_t> key(static_cast<size_t>(keyRef.KeySize));
             root.GetFirstKey(Session, key.data());
         }, 20035, "Index page is corrupted. PageNo=" + std::to_string(innerNo)},
        {"drop", [&](TVellumBTreePage& root) { root.DropTree(Session); }, 20035,
         "Index page is corrupted. PageNo=" + std::to_string(innerNo)},
        {"integrity", [&](TVellumBTreePage& root) {
             TVellumKeyPath path;
             root.CheckIntegrity(Session, path);
         }, 20034, "Index integrity violated. Invlaid leaf link. PageNo=" + std::to_string(innerNo) + " EntryNo=0"},
    };
    for (const Case& c : cases) {
        Raised r = Catch([&] { OnRoot([&](TVellumBTreePage& root) { c.run(root); return 0; }); });
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.message, c.message + " - Native error: " + std::to_string(c.code)) << c.name;
    }

    // A root that names itself as a child is refused at once.
    raw = store.GetPage(Session, rootNo);
    // A page reached as a child must not carry the root mark, so the first step down already
    // fails, long before the level limit.
    WriteI32(raw->Buffer() + 18 + 576, rootNo);
    store.PutPage(raw);
    Raised r = Catch([&] {
        TVellumKeyPath path;
        OnRoot([&](TVellumBTreePage& root) { return root.First(Session, path); });
    });
    EXPECT_EQ(r.code, 20035);
    EXPECT_EQ(r.message, "Index page is corrupted. PageNo=" + std::to_string(rootNo) + " - Native error: 20035");
    store.RollbackSession(Session);
    rootNo = -1;  // the tree is beyond repair: the store goes with its pages
}

// Calls that change child entries are refused on a leaf, each with its own code, and the first two
// leave the entry in place. The last one then removes it and fails on the second delete, because
// the page is empty by that time.
TEST_F(BTreeTest, LeafOnlyOperationsOnALeaf)
{
    SetUpKey(0);
    Insert(1, 1);
    TVellumKeyPath path;
    Raised insertChild = Catch([&] {
        OnRoot([&](TVellumBTreePage& root) {
            root.InsertChild(Session, Key(2).data(), path, 5);
            return 0;
        });
    });
    EXPECT_EQ(insertChild.code, 20020);
    EXPECT_EQ(insertChild.message, "Internal index error - Native error: 20020");
    Raised removeChild = Catch([&] {
        OnRoot([&](TVellumBTreePage& root) {
            root.RemoveChild(Session, path, true);
            return 0;
        });
    });
    EXPECT_EQ(removeChild.code, 20024);
    EXPECT_EQ(removeChild.message, "Internal index error - Native error: 20024");
    Raised empty = Catch([&] {
        OnRoot([&](TVellumBTreePage& root) {
            root.LeafController->DeleteEntryAt(0);
            root.LeafController->DeleteEntryAt(0);
            return 0;
        });
    });
    EXPECT_EQ(empty.code, 20025);
    EXPECT_EQ(empty.message, "Index error: page is empty - Native error: 20025");
    store.CommitSession(Session);
    // An empty root leaf is a valid tree: First and a search without a key report that there is no
    // entry and do not raise.
    EXPECT_FALSE(OnRoot([&](TVellumBTreePage& root) { return root.First(Session, path); }));
    EXPECT_FALSE(OnRoot([&](TVellumBTreePage& root) {
        return root.Search(Session, true, path, BTreeSearchNone, nullptr);
    }));
}

} // namespace
