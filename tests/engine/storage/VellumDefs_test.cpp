/*
 * Pins down how the definition classes behave: the exact bytes they store, the error codes they
 * raise, the record layout they compute and the lookups they answer. Most tests build a definition
 * or list, turn it into bytes with Encode, and compare those bytes with a hand-built expectation
 * or feed them through StreamOf into a fresh object. The corruption tests take such bytes, cut or
 * alter them, and expect one particular code from CodeOf, which gives 0 when nothing is raised.
 * The Fill helpers supply the same sample constraints throughout, so their values reappear as
 * literals in the expected bytes and must change together with them.
 */
#include "engine/storage/VellumDefs.h"

#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumTypes.h"
#include "engine/storage/VellumVariant.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/StoredForms.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

using namespace vellum;
using vellum::test_support::CodeOf;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies from the start of the buffer whatever the stream's position is, so it works right after a
// write as well as after a read. The null test keeps a missing buffer out of the pointer
// arithmetic and turns it into an empty vector.
Bytes Content(TVellumMemoryStream& stream)
{
    auto* p = static_cast<const uint8_t*>(stream.Memory());
    return p ? Bytes(p, p + stream.GetSize()) : Bytes{};
}

// A memory stream holding bytes, positioned at 0.
std::unique_ptr<TVellumMemoryStream> StreamOf(const Bytes& bytes)
{
    auto stream = std::make_unique<TVellumMemoryStream>();
    // An empty vector may have a null data pointer, so the write is skipped and the stream stays
    // at size 0, which is the case of a form cut at its very first byte.
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Writing leaves the position behind the last byte; without the rewind a reader would find
    // nothing left.
    stream->SetPosition(0);
    return stream;
}

// Works for single definitions and for whole lists. A definition is often passed through its base
// class, so getting the right form relies on SaveToStream being virtual.
template <class T> Bytes Encode(const T& item)
{
    TVellumMemoryStream stream;
    item.SaveToStream(stream);
    return Content(stream);
}

// The list holds uint8_t, so a constant above 255 does not compile instead of being cut silently.
// Wider numbers go through AppendI32 and AppendI64.
void Append(Bytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }
// Builds the low byte first by shifting, so the expectation does not depend on the machine's byte
// order. The cast to unsigned comes before the shift to give negative values a defined pattern: -1
// becomes FF FF FF FF and 0x01020304 becomes 04 03 02 01.
void AppendI32(Bytes& out, int32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}
// The same order over eight bytes: 4294967295 becomes four FF bytes followed by four zero bytes.
void AppendI64(Bytes& out, int64_t v)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
}
// Adds the characters alone; the caller has to append the length in front, because its width
// differs between the forms.
void AppendText(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// ---- sample definitions ----

void MakeField(TVellumFieldDef& f, const std::string& name, uint8_t fieldType, int32_t size)
{
    f.Name = name;
    // Also derives the base type and the sizes from the type and length, so they are not set by
    // hand: Varchar with 10 gives a DataSize of 11 and a StoredSize of 6.
    f.SetFieldType(fieldType, size);
}

// The four ids all differ, so two ids written in the wrong order change the bytes that
// ByteSizedNamesOfNotNullAndCheck compares.
void FillNotNull(TVellumConstraintDefNotNull& c)
{
    c.Name = "NN";
    c.ObjectID = 11;
    c.Pair1Name = "P";
    c.Pair1ObjectID = 1;
    c.TableName = "T";
    c.TableObjectID = 2;
    c.FieldName = "F";
    c.FieldObjectID = 3;
}

// Takes the unique class so that a primary key, which derives from it, can be filled as well. The
// empty Pair1Name exercises the shortest stored name, and the two columns have names of different
// length so that a fixed step between columns would be noticed.
void FillUnique(TVellumConstraintDefUnique& c)
{
    c.Name = "UQ";
    c.ObjectID = 12;
    c.Pair1Name = "";
    c.Pair1ObjectID = 4;
    c.TableName = "T";
    c.TableObjectID = 5;
    c.IndexName = "IX";
    c.IndexObjectID = 6;
    c.Columns = {{"A", 7}, {"BC", 8}};
}

// Takes the action class because the plain foreign key derives from it, so one sample serves both
// kinds. The three options are stored as the bytes 1, 2, 1.
void FillForeignKey(TVellumConstraintDefForeignKeyAction& c)
{
    c.Name = "FK";
    c.ObjectID = 13;
    c.OtherTableName = "PARENT";
    c.OtherTableObjectID = 20;
    c.CompanionName = "FK_Action";
    c.CompanionObjectID = 21;
    c.DeleteAction = fkaCascade;
    c.UpdateAction = fkaSetNull;
    c.MatchType = fkmFull;
    c.Columns = {{"PID", 22}};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Round trips: every kind written, read back into a fresh object, written again; both forms
// must be the same bytes and the reader must consume exactly what was written.

struct RoundTripCase {
    // Becomes the last part of the test's name, so it has to be unique among the cases and made of
    // letters, digits or underscores.
    const char* name;
    // Builds a new filled definition on each call; the derived pointer converts to the base type
    // the test works with.
    std::function<std::unique_ptr<TVellumMetaObjectDef>()> make;
    // Builds a default object of the same class. It must not carry the sample values, or a value
    // the reader failed to set would go unnoticed.
    std::function<std::unique_ptr<TVellumMetaObjectDef>()> blank;
};

class DefsRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Compares encodings rather than members, so a newly stored member is covered once a case gives it
// a value other than its default. A member left out of the stored form is not seen here and needs
// a check of its own.
TEST_P(DefsRoundTrip, WritesReadsAndWritesTheSameBytes)
{
    auto original = GetParam().make();
    Bytes first = Encode(*original);
    // Two empty encodings would compare equal below, so an empty first form has to end the test at
    // once.
    ASSERT_FALSE(first.empty());

    auto stream = StreamOf(first);
    auto copy = GetParam().blank();
    copy->LoadFromStream(*stream);
    // A reader that stops early or runs on would still fill this one object, but inside a list it
    // would start the next item at the wrong byte.
    EXPECT_EQ(stream->GetPosition(), static_cast<int64_t>(first.size()));
    EXPECT_EQ(Encode(*copy), first);
    // Checked directly as well, since a value missing from both encodings would leave them equal.
    EXPECT_EQ(copy->Name, original->Name);
    EXPECT_EQ(copy->ObjectID, original->ObjectID);

    // Assign gives an equal definition too.
    auto assigned = GetParam().blank();
    // Assign does not go through the stream, so it can miss a member that the stored form carries;
    // encoding the result shows that.
    assigned->Assign(*original);
    EXPECT_EQ(Encode(*assigned), first);
}

// The samples use values that differ from a new object's, for instance a BLOB block size of 4096
// against the default 102400, because a skipped value would otherwise match by chance. The lambda
// at the end names each test after its case instead of its index.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, DefsRoundTrip,
    ::testing::Values(
        RoundTripCase{"IntegerWithDefault",
                      [] {
                          auto f = std::make_unique<TVellumFieldDef>();
                          MakeField(*f, "ID", FieldTypes::Integer, 0);
                          f->ObjectID = 3;
                          f->DefaultValue.SetAsInteger(42);
                          return f;
                      },
                      [] { return std::make_unique<TVellumFieldDef>(); }},
        RoundTripCase{"VarcharWithoutDefault",
                      [] {
                          auto f = std::make_unique<TVellumFieldDef>();
                          MakeField(*f, "Title", FieldTypes::Varchar, 60);
                          return f;
                      },
                      [] { return std::make_unique<TVellumFieldDef>(); }},
        RoundTripCase{"BlobWithOptions",
                      [] {
                          auto f = std::make_unique<TVellumFieldDef>();
                          MakeField(*f, "Body", FieldTypes::Memo, 0);
                          f->BLOBCompressionAlgorithm = 1;
                          f->BLOBCompressionMode = 6;
                          f->BLOBBlockSize = 4096;
                          return f;
                      },
                      [] { return std::make_unique<TVellumFieldDef>(); }},
        RoundTripCase{"AutoincField",
                      [] {
                          auto f = std::make_unique<TVellumFieldDef>();
                          MakeField(*f, "N", FieldTypes::AutoIncLargeInt, 0);
                          f->SequenceObjectID = 77;
                          // Negative numbers and a maximum above the 32-bit range show that sign
                          // and full width survive both directions.
                          f->AutoincIncrement = -3;
                          f->AutoincInitialValue = 1000;
                          f->AutoincMinValue = -5;
                          f->AutoincMaxValue = 123456789012LL;
                          f->AutoincCycled = true;
                          return f;
                      },
                      [] { return std::make_unique<TVellumFieldDef>(); }},
        RoundTripCase{"Index",
                      [] {
                          auto ix = std::make_unique<TVellumIndexDef>();
                          ix->Name = "IX_FEED";
                          ix->ObjectID = 9;
                          ix->Unique = true;
                          ix->RootPageNo = 17;
                          ix->SetColumnCount(2);
                          // Both flags are equal within a column here, so a swap made by writer
                          // and reader alike would pass; their order is pinned in
                          // ShortStringNamesInBaseAndIndexColumns, where they differ.
                          ix->Column(0) = {"FeedID", false, false};
                          ix->Column(1) = {"Stamp", true, true};
                          return ix;
                      },
                      [] { return std::make_unique<TVellumIndexDef>(); }},
        RoundTripCase{"Sequence",
                      [] {
                          auto s = std::make_unique<TVellumSequenceDef>();
                          s->Name = "$S_Autoinc$T$N";
                          s->ObjectID = 4;
                          s->DataType = 8;
                          s->MinValue = -10;
                          s->MaxValue = 99;
                          s->CurrentValue = 5;
                          s->Increment = 2;
                          s->Cycled = false;
                          return s;
                      },
                      [] { return std::make_unique<TVellumSequenceDef>(); }},
        RoundTripCase{"NotNull",
                      [] {
                          auto c = std::make_unique<TVellumConstraintDefNotNull>();
                          FillNotNull(*c);
                          return c;
                      },
                      [] { return std::make_unique<TVellumConstraintDefNotNull>(); }},
        RoundTripCase{"CheckWithOneBound",
                      [] {
                          auto c = std::make_unique<TVellumConstraintDefCheck>();
                          c->Name = "CK";
                          c->FieldName = "Age";
                          c->FieldObjectID = 5;
                          // MaxValue stays NULL, so one case covers a bound with data followed by
                          // a bound that has none.
                          c->MinValue.SetAsInteger(0);
                          return c;
                      },
                      [] { return std::make_unique<TVellumConstraintDefCheck>(); }},
        RoundTripCase{"Unique",
                      [] {
                          auto c = std::make_unique<TVellumConstraintDefUnique>();
                          FillUnique(*c);
                          return c;
                      },
                      [] { return std::make_unique<TVellumConstraintDefUnique>(); }},
        RoundTripCase{"Primary",
                      [] {
                          auto c = std::make_unique<TVellumConstraintDefPrimary>();
                          FillUnique(*c);
                          return c;
                      },
                      [] { return std::make_unique<TVellumConstraintDefPrimary>(); }},
        RoundTripCase{"ForeignKey",
                      [] {
                          auto c = std::make_unique<TVellumConstraintDefForeignKey>();
                          FillForeignKey(*c);
                          return c;
                      },
                      [] { return std::make_unique<TVellumConstraintDefForeignKey>(); }},
        RoundTripCase{"ForeignKeyAction",
                      [] {
                          auto c = std::make_unique<TVellumConstraintDefForeignKeyAction>();
                          FillForeignKey(*c);
                          // Overrides the 20 set by the helper, so that a negative id goes through
                          // the round trip too.
                          c->OtherTableObjectID = -1;
                          return c;
                      },
                      [] { return std::make_unique<TVellumConstraintDefForeignKeyAction>(); }}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

// The sizes are not part of the stored form, so LoadFromStream has to derive them again from the
// type and length it reads. The autoinc form has no place for a default value, hence the reader
// must clear the old one itself.
TEST(FieldDefStream, ReadBackKeepsValuesAndRecomputesSizes)
{
    TVellumFieldDef autoinc;
    MakeField(autoinc, "N", FieldTypes::AutoInc, 0);
    autoinc.SequenceObjectID = 8;
    autoinc.AutoincInitialValue = 100;
    autoinc.DefaultValue.SetAsInteger(5);  // not stored for an autoinc field
    TVellumFieldDef read;
    read.DefaultValue.SetAsInteger(9);     // reading drops what was there
    auto stream = StreamOf(Encode(autoinc));
    read.LoadFromStream(*stream);
    EXPECT_EQ(read.SequenceObjectID, 8);
    EXPECT_EQ(read.AutoincInitialValue, 100);
    EXPECT_TRUE(read.DefaultValue.IsNull());
    // Nothing set these sizes on the reading object; they follow from the type just read.
    EXPECT_EQ(read.DataSize, 4);
    EXPECT_EQ(read.StoredSize, 4);

    TVellumFieldDef text;
    MakeField(text, "S", FieldTypes::Varchar, 10);
    text.DefaultValue.SetAsString("abc");
    TVellumFieldDef textRead;
    auto textStream = StreamOf(Encode(text));
    textRead.LoadFromStream(*textStream);
    EXPECT_EQ(textRead.DefaultValue.GetAsString(), "abc");
    // The text takes its declared length plus one in memory, 10 + 1 = 11. On disk it takes 6 bytes
    // whatever its length, the same as the BLOB in the layout test, because the text itself is
    // stored out of line.
    EXPECT_EQ(textRead.DataSize, 11);
    EXPECT_EQ(textRead.StoredSize, 6);
}

// ---------------------------------------------------------------------------------------------
// Exact bytes of each name encoding

TEST(DefsBytes, ShortStringNamesInBaseAndIndexColumns)
{
    // Names in the base part and in index columns are one length byte and then the characters. The
    // id has four different bytes to show the byte order, and the column's flags differ to show
    // which comes first.
    TVellumIndexDef ix;
    ix.Name = "IX";
    ix.ObjectID = 0x01020304;
    ix.Primary = true;
    ix.SetColumnCount(1);
    ix.Column(0) = {"ab", true, false};
    Bytes expected;
    Append(expected, {2, 'I', 'X'});
    AppendI32(expected, 0x01020304);
    Append(expected, {0, 0, 1});           // kind, unique, primary
    AppendI32(expected, 1);                // columns
    AppendI32(expected, -1);               // root page
    Append(expected, {2, 'a', 'b', 1, 0}); // column
    EXPECT_EQ(Encode(ix), expected);
}

// A sequence left at its defaults fixes those defaults along with the form. The maximum 4294967295
// does not fit a signed 32-bit number, so it also shows that the limits take eight bytes.
TEST(DefsBytes, SequenceForm)
{
    TVellumSequenceDef s;  // a new sequence's values
    s.Name = "S";
    Bytes expected;
    Append(expected, {1, 'S'});
    AppendI32(expected, -1);
    Append(expected, {11});
    AppendI64(expected, 0);
    AppendI64(expected, 4294967295LL);
    AppendI64(expected, 0);
    AppendI64(expected, 1);
    Append(expected, {1});
    EXPECT_EQ(Encode(s), expected);
}

// All ids come first, then the names. A name here has two numbers in front: a size that counts the
// length byte, then the length. So "P" is 2, 1, 'P' and an empty name is 1, 0. As the size must
// fit one byte, such a name can have at most 254 characters.
TEST(DefsBytes, ByteSizedNamesOfNotNullAndCheck)
{
    TVellumConstraintDefNotNull c;
    FillNotNull(c);
    Bytes expected;
    Append(expected, {2, 'N', 'N'});
    AppendI32(expected, 11);
    AppendI32(expected, 1);
    AppendI32(expected, 2);
    AppendI32(expected, 3);
    Append(expected, {2, 1, 'P', 2, 1, 'T', 2, 1, 'F'});
    EXPECT_EQ(Encode(c), expected);

    TVellumConstraintDefCheck check;  // new: object id 0, empty names, no bounds
    Bytes checkExpected;
    Append(checkExpected, {0});
    AppendI32(checkExpected, 0);
    AppendI32(checkExpected, 0);
    AppendI32(checkExpected, 0);
    AppendI32(checkExpected, 0);
    Append(checkExpected, {1, 0, 1, 0, 1, 0});
    // A NULL value is its type and the flag 0xFF; size and data are left out, so a reader must not
    // look for them.
    Append(checkExpected, {0, 0xFF, 0, 0xFF});  // two NULL values
    EXPECT_EQ(Encode(check), checkExpected);
}

// The same doubled prefix as in the not-null form, but with an int32 size: "T" is 2, 0, 0, 0, 1,
// 'T'. The wider size leaves room for 255 characters. The constraint's own name keeps the short
// form of the base part.
TEST(DefsBytes, Int32SizedNamesOfUniqueAndPrimary)
{
    TVellumConstraintDefPrimary c;
    FillUnique(c);
    Bytes expected;
    Append(expected, {2, 'U', 'Q'});
    AppendI32(expected, 12);
    AppendI32(expected, 4);
    AppendI32(expected, 5);
    AppendI32(expected, 6);
    AppendI32(expected, 1);
    Append(expected, {0});
    AppendI32(expected, 2);
    Append(expected, {1, 'T'});
    AppendI32(expected, 3);
    Append(expected, {2, 'I', 'X'});
    // The column count, followed per column by id, size and name. The id is stored in front of the
    // name, the reverse of the order in which FillUnique lists them.
    AppendI32(expected, 2);
    AppendI32(expected, 7);
    AppendI32(expected, 2);
    Append(expected, {1, 'A'});
    AppendI32(expected, 8);
    AppendI32(expected, 3);
    Append(expected, {2, 'B', 'C'});
    EXPECT_EQ(Encode(c), expected);
}

// These names have a plain int32 length that counts the characters alone, so "PARENT" has 6 in
// front, where the unique form would have 7 and then 6. Here each id follows its name, except in
// the columns, where it comes first.
TEST(DefsBytes, CountedNamesOfForeignKey)
{
    TVellumConstraintDefForeignKey c;
    FillForeignKey(c);
    Bytes expected;
    Append(expected, {2, 'F', 'K'});
    AppendI32(expected, 13);
    AppendI32(expected, 6);
    AppendText(expected, "PARENT");
    AppendI32(expected, 20);
    AppendI32(expected, 9);
    AppendText(expected, "FK_Action");
    AppendI32(expected, 21);
    Append(expected, {1, 2, 1});  // delete, update, match
    AppendI32(expected, 1);
    AppendI32(expected, 22);
    AppendI32(expected, 3);
    AppendText(expected, "PID");
    EXPECT_EQ(Encode(c), expected);
}

// The common part is name, id, base type, field type and length; what follows depends on the type.
// A BLOB adds its options before the default value, a string has just the default, and an autoinc
// field has sequence settings instead of one.
TEST(DefsBytes, FieldFormsByType)
{
    TVellumFieldDef blob;
    MakeField(blob, "B", FieldTypes::BLOB, 0);
    Bytes expected;
    Append(expected, {1, 'B'});
    AppendI32(expected, -1);
    // The base type comes first, then the field type. The autoinc field below shows the
    // difference: base type 7, field type 12.
    Append(expected, {18, 31});
    AppendI32(expected, 0);
    Append(expected, {0, 0});
    AppendI32(expected, 102400);
    Append(expected, {0, 0xFF});  // NULL default
    EXPECT_EQ(Encode(blob), expected);

    // A variable string is stored out of line like a BLOB but has no BLOB options.
    TVellumFieldDef text;
    MakeField(text, "V", FieldTypes::Varchar, 10);
    // An integer is put into a string field on purpose: the default keeps the type it was given
    // and is not converted to the field's.
    text.DefaultValue.SetAsInteger(5);
    Bytes textExpected;
    Append(textExpected, {1, 'V'});
    AppendI32(textExpected, -1);
    Append(textExpected, {3, 2});
    AppendI32(textExpected, 10);
    // Type 7, flag 0 for not NULL, size 4 and then the number 5 as an int32.
    Append(textExpected, {7, 0, 4, 0, 0, 0, 5, 0, 0, 0});
    EXPECT_EQ(Encode(text), textExpected);

    TVellumFieldDef autoinc;
    MakeField(autoinc, "A", FieldTypes::AutoInc, 0);
    Bytes autoExpected;
    Append(autoExpected, {1, 'A'});
    AppendI32(autoExpected, -1);
    Append(autoExpected, {7, 12});
    AppendI32(autoExpected, 0);
    // The sequence id, four int64 settings and the cycled flag stand where other types store a
    // default value; nothing marks the default as missing.
    AppendI32(autoExpected, -1);
    AppendI64(autoExpected, 1);
    AppendI64(autoExpected, 0);
    AppendI64(autoExpected, 0);
    AppendI64(autoExpected, INT64_MAX);
    Append(autoExpected, {0});
    EXPECT_EQ(Encode(autoinc), autoExpected);
}

// ---------------------------------------------------------------------------------------------
// Lists

TEST(DefsLists, ConstraintListRoundTripRebuildsKindsAndFlags)
{
    // The kinds are added out of numeric order, so the expected kinds 0, 1, 3, 4, 2, 5 prove that
    // the order of the list is kept and not that of the kind numbers.
    TVellumConstraintDefs list;
    FillUnique(*list.AddPrimary());
    FillForeignKey(*list.AddForeignKey());
    FillNotNull(*list.AddNotNull());
    list.AddCheck()->MaxValue.SetAsInteger(9);
    list.AddUnique()->Name = "U2";
    FillForeignKey(*list.AddForeignKeyAction());
    Bytes bytes = Encode(list);
    EXPECT_EQ(bytes[4], ckPrimary);  // kind byte right after the count

    TVellumConstraintDefs read;
    // This item must be gone after the load: the count below is 6 and not 7.
    read.AddNotNull();
    auto stream = StreamOf(bytes);
    read.LoadFromStream(*stream);
    ASSERT_EQ(read.Count(), 6);
    EXPECT_EQ(read.StreamItemCount, 6);
    const uint8_t kinds[] = {0, 1, 3, 4, 2, 5};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(read.Constraint(i)->Kind, kinds[i]);
    // Kind is just a byte in the object, so the class is checked too; a primary key built as a
    // plain unique constraint with the right Kind would pass the loop above.
    EXPECT_NE(dynamic_cast<TVellumConstraintDefPrimary*>(read.Constraint(0)), nullptr);
    EXPECT_NE(dynamic_cast<TVellumConstraintDefForeignKey*>(read.Constraint(1)), nullptr);
    // The flags are not in the stored form; they have to be set again as the items are read.
    EXPECT_TRUE(read.HasForeignKeys);
    EXPECT_TRUE(read.HasForeignKeyActions);
    EXPECT_EQ(Encode(read), bytes);

    TVellumConstraintDefs copy;
    copy.Assign(list);
    EXPECT_EQ(Encode(copy), bytes);
    EXPECT_TRUE(copy.HasForeignKeyActions);
}

TEST(DefsLists, FieldListRoundTripAndFormatVersion)
{
    TVellumFieldDefs list;
    // The version is not in the bytes either. Items take it from their list, so the reading list
    // below is given its version before it loads.
    list.FormatVersion = 3.01;
    MakeField(*list.Add(), "ID", FieldTypes::AutoInc, 0);
    MakeField(*list.Add(), "Title", FieldTypes::Varchar, 60);
    MakeField(*list.Add(), "Body", FieldTypes::Memo, 0);
    Bytes bytes = Encode(list);
    EXPECT_EQ(list.Field(1)->FormatVersion, 3.01);

    TVellumFieldDefs read;
    read.FormatVersion = 3.01;
    auto stream = StreamOf(bytes);
    read.LoadFromStream(*stream);
    ASSERT_EQ(read.Count(), 3);
    EXPECT_EQ(read.Field(2)->FormatVersion, 3.01);
    EXPECT_EQ(read.Field(1)->Name, "Title");
    EXPECT_EQ(Encode(read), bytes);
}

TEST(DefsLists, TemporaryIndexesAreNotStored)
{
    TVellumIndexDefs list;
    list.Add()->Name = "A";
    auto* temp = list.Add();
    temp->Name = "TMP";
    // Set after Add and before Encode: whether an index is stored is decided when the list is
    // saved.
    temp->Temporary = true;
    list.Add()->Name = "C";
    Bytes bytes = Encode(list);
    // Two of three items are counted. The count has to leave out what is skipped, or a reader
    // would look for a third index behind the last byte.
    EXPECT_EQ(bytes[0], 2);

    TVellumIndexDefs read;
    auto stream = StreamOf(bytes);
    read.LoadFromStream(*stream);
    ASSERT_EQ(read.Count(), 2);
    EXPECT_EQ(read.GetItem(1)->Name, "C");
    EXPECT_FALSE(read.GetItem(0)->Temporary);
    EXPECT_EQ(read.FindByName("tmp"), nullptr);
}

// Two named sequences give four bytes in all, so their definitions cannot be restored from this
// form.
TEST(DefsLists, SequenceListStoresTheCountAlone)
{
    TVellumSequenceDefs list;
    list.Add()->Name = "S1";
    list.Add()->Name = "S2";
    EXPECT_EQ(Encode(list), (Bytes{2, 0, 0, 0}));
}

TEST(DefsLists, BaseListCannotCreateItems)
{
    // The base list does not know which class to create, so its factory method raises. The
    // constraint list raises as well, since a constraint cannot be created without its kind, and
    // the message names the class of the object it was called on.
    TVellumMetaObjectDefs list;
    std::string message;
    EXPECT_EQ(CodeOf([&] { list.InternalAddCreated(); }, &message), 30339);
    EXPECT_EQ(message,
              "The method 'InternalAddCreated' not overrided in class 'TVellumMetaObjectDefs' - Native error: 30339");
    TVellumConstraintDefs constraints;
    EXPECT_EQ(CodeOf([&] { constraints.InternalAddCreated(); }, &message), 30339);
    EXPECT_NE(message.find("'TVellumConstraintDefs'"), std::string::npos);

    // An empty base list reads; a non-empty one cannot make its items.
    Bytes empty{0, 0, 0, 0};
    auto stream = StreamOf(empty);
    list.LoadFromStream(*stream);
    // A count of 1 and five zero bytes, just enough for an empty name and an id. The count
    // therefore passes the check against the bytes left, and the load gets as far as creating the
    // item.
    Bytes one{1, 0, 0, 0, 0, 0, 0, 0, 0};
    auto oneStream = StreamOf(one);
    EXPECT_EQ(CodeOf([&] { list.LoadFromStream(*oneStream); }), 30339);
}

TEST(DefsLists, AssignRefusesDuplicateNamesAndCopiesDeep)
{
    TVellumFieldDefs source;
    MakeField(*source.Add(), "Name", FieldTypes::Varchar, 5);
    source.Field(0)->DefaultValue.SetAsString("x");
    source.Field(0)->TableFieldNo = 4;
    TVellumFieldDefs copy;
    copy.Assign(source);
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy.Field(0)->TableFieldNo, 0);  // not copied
    // Changing the source after the copy shows that the copied default is not shared.
    source.Field(0)->DefaultValue.SetAsString("changed");
    EXPECT_EQ(copy.Field(0)->DefaultValue.GetAsString(), "x");

    // Differs from the first name in case alone, which makes it a duplicate.
    MakeField(*source.Add(), "NAME", FieldTypes::Integer, 0);
    std::string message;
    EXPECT_EQ(CodeOf([&] { copy.Assign(source); }, &message), 10424);
    EXPECT_EQ(message, "Duplicate field name NAME - Native error: 10424");

    // Names beyond ASCII are compared as upper-cased, before and after ASCII ones; a long list of
    // distinct names copies whole and in order, and a duplicate far down it is still found.
    struct Case {
        std::vector<std::string> names;
        const char* duplicate;  // nullptr: copies
    };
    // Gives F0, F1 and so on, then an optional last name. With 40 names, "f3" repeats an early one
    // and "f39" the one directly before it.
    auto numbered = [](int count, const char* last) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) names.push_back("F" + std::to_string(i));
        if (last) names.push_back(last);
        return names;
    };
    const Case cases[] = {
        {numbered(40, nullptr), nullptr},
        {numbered(40, "f3"), "f3"},
        {numbered(40, "f39"), "f39"},
        {{"id", "title", "\u010das", "\u010cAS"}, "\u010cAS"},
        {{"\u010das", "id", "Title", "TITLE"}, "TITLE"},
        {{"id", "\u017fort", "SORT"}, "SORT"},
        {{"id", "\u010das", "cas", "ID"}, "ID"},
        {{"id", "\u010das", "cas", "das"}, nullptr},
        {{"a", "b", "ab", "ba", "a_b", "A-B", "aa"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.back());
        TVellumFieldDefs names;
        for (const std::string& name : c.names) MakeField(*names.Add(), name, FieldTypes::Integer, 0);
        TVellumFieldDefs target;
        if (c.duplicate) {
            EXPECT_EQ(CodeOf([&] { target.Assign(names); }, &message), 10424);
            // The message shows the later of the two names in its own spelling, not the
            // upper-cased form used to compare.
            EXPECT_EQ(message, std::string("Duplicate field name ") + c.duplicate + " - Native error: 10424");
        } else {
            target.Assign(names);
            ASSERT_EQ(target.Count(), names.Count());
            for (int32_t i = 0; i < names.Count(); ++i) EXPECT_EQ(target.Field(i)->Name, names.Field(i)->Name);
        }
    }

    // The constraint copy rebuilds by kind and refuses an unknown one.
    TVellumConstraintDefs constraints;
    auto odd = std::make_unique<TVellumConstraintDefNotNull>();
    // The object is a proper not-null constraint; its Kind alone is changed. It is still refused,
    // which shows that the copy picks the class by Kind and does not ask the object.
    odd->Kind = 9;
    constraints.AddObject(std::move(odd));
    TVellumConstraintDefs target;
    EXPECT_EQ(CodeOf([&] { target.Assign(constraints); }, &message), 30035);
    EXPECT_EQ(message, "Not implemented yet - Native error: 30035");
}

// A list that holds items already takes the copies in them where it can: afterwards it holds
// what a new list would, whatever it held before.
TEST(DefsLists, AssignOverHeldItemsHoldsWhatANewCopyHolds)
{
    // Adds nothing to its base, so its stored form is that of a plain field. The type name in each
    // row is what tells whether such an object was kept in the target.
    struct LabelledField : TVellumFieldDef {};
    // A field as copied: its stored form and what the stored form leaves out.
    auto state = [](const TVellumFieldDefs& list) {
        std::vector<std::string> rows;
        for (int32_t i = 0; i < list.Count(); ++i) {
            const TVellumFieldDef& f = *list.Field(i);
            // Turned into a string so that a row can be compared as a whole together with the
            // members that are not stored.
            const Bytes stored = Encode(f);
            rows.push_back(std::string(stored.begin(), stored.end()) + "|" + typeid(f).name() + "|" +
                           std::to_string(f.TableFieldNo) + "|" + std::to_string(f.FormatVersion) + "|" +
                           std::to_string(f.StoredOffset) + "|" + std::to_string(f.BufferOffset) + "|" +
                           std::to_string(f.DataSize) + "|" + std::to_string(f.StoredSize) + "|" + f.DisplayName);
        }
        return rows;
    };
    TVellumFieldDefs source;
    MakeField(*source.Add(), "Id", FieldTypes::AutoInc, 0);
    MakeField(*source.Add(), "Title", FieldTypes::Varchar, 10);
    source.Field(1)->DefaultValue.SetAsString("x");
    source.Field(1)->DisplayName = "Heading";
    MakeField(*source.Add(), "Count", FieldTypes::Integer, 0);
    // Gives the source real offsets, so the comparison also covers what the copy does with them.
    source.CalcRecordLayout();
    // The yardstick for all starting states. Comparing with the source itself would not do, since
    // some members, such as TableFieldNo, are not copied.
    TVellumFieldDefs fresh;
    fresh.Assign(source);

    // What the target holds before the copy.
    const std::vector<std::function<void(TVellumFieldDefs&)>> before = {
        [](TVellumFieldDefs&) {},
        [&](TVellumFieldDefs& t) { t.Assign(source); },
        [](TVellumFieldDefs& t) {
            // Five fields against three in the source, all with values set that a reused object
            // could keep by mistake: default, label, number and version.
            for (const char* name : {"A", "B", "C", "D", "E"}) {
                TVellumFieldDef* f = t.Add();
                MakeField(*f, name, FieldTypes::Varchar, 40);
                f->DefaultValue.SetAsString("held");
                f->DisplayName = "label";
                f->TableFieldNo = 7;
                f->FormatVersion = 2.0;
            }
            t.CalcRecordLayout();
        },
        [](TVellumFieldDefs& t) { MakeField(*t.Add(), "Only", FieldTypes::Double, 0); },
        [](TVellumFieldDefs& t) {
            MakeField(*t.Add(), "First", FieldTypes::Integer, 0);
            // A field of another class cannot be reused: the target must end up with a plain
            // TVellumFieldDef in this place, as a new list would have.
            auto odd = std::make_unique<LabelledField>();
            odd->Name = "Second";
            t.AddObject(std::move(odd));
        },
    };
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        TVellumFieldDefs target;
        before[i](target);
        target.Assign(source);
        EXPECT_EQ(state(target), state(fresh));
    }

    // A duplicate leaves the copies made before it, also over held items.
    TVellumFieldDefs names;
    // The third name repeats the first, so the copy fails after two items.
    for (const char* name : {"A", "B", "a"}) MakeField(*names.Add(), name, FieldTypes::Integer, 0);
    TVellumFieldDefs target;
    target.Assign(source);
    // Now the target holds four items. After the failure two are left, so neither the item in the
    // failing place nor the one behind it survives.
    MakeField(*target.Add(), "Extra", FieldTypes::Integer, 0);
    EXPECT_EQ(CodeOf([&] { target.Assign(names); }), 10424);
    ASSERT_EQ(target.Count(), 2);
    EXPECT_EQ(target.Field(0)->Name, "A");
    EXPECT_EQ(target.Field(1)->Name, "B");

    // Index definitions: columns, flags and the root page come from the source alone.
    TVellumIndexDefs indexes;
    TVellumIndexDef* ix = indexes.Add();
    ix->Name = "IX";
    ix->SetColumnCount(1);
    ix->Columns[0].FieldName = "Title";
    TVellumIndexDefs heldIndexes;
    TVellumIndexDef* held = heldIndexes.Add();
    held->Name = "OLD";
    // Three columns, the flags and the page number all differ from the source, so whatever is not
    // reset shows up in the encoded comparison.
    held->SetColumnCount(3);
    held->Columns[2].Descending = true;
    held->Primary = true;
    held->Temporary = true;
    held->RootPageNo = 12;
    heldIndexes.Add()->Name = "GONE";
    heldIndexes.Assign(indexes);
    ASSERT_EQ(heldIndexes.Count(), 1);
    EXPECT_EQ(Encode(heldIndexes), Encode(indexes));
    // Asked separately because the flag is not among the stored bytes.
    EXPECT_FALSE(heldIndexes.GetItem(0)->Temporary);
}

// The first items of a field list live inside it, the rest on the heap; either kind can be
// removed, replaced and moved, and the room an item leaves takes the next one.
TEST(DefsLists, ItemsInPlaceAndOnTheHeapMixFreely)
{
    auto names = [](const TVellumFieldDefs& list) {
        std::string all;
        for (int32_t i = 0; i < list.Count(); ++i) all += list.Field(i)->Name + ",";
        return all;
    };
    TVellumFieldDefs list;
    for (const char* name : {"A", "B", "C", "D"}) MakeField(*list.Add(), name, FieldTypes::Varchar, 20);
    // Frees the first place; adding E then has to append it at the end of the order, wherever the
    // object itself is put.
    list.Delete(0);
    MakeField(*list.Add(), "E", FieldTypes::Integer, 0);
    EXPECT_EQ(names(list), "B,C,D,E,");
    list.Move(3, 0);
    list.Delete(1);
    auto replacement = std::make_unique<TVellumFieldDef>();
    replacement->Name = "F";
    list.SetItem(0, std::move(replacement));
    auto inserted = std::make_unique<TVellumFieldDef>();
    inserted->Name = "G";
    list.Insert(1, std::move(inserted));
    MakeField(*list.Add(), "H", FieldTypes::Integer, 0);
    MakeField(*list.Add(), "I", FieldTypes::Integer, 0);
    EXPECT_EQ(names(list), "F,G,C,D,H,I,");
    // All defaults are written first and read in a second loop. If two items shared the same room,
    // the later write would have changed the earlier one.
    for (int32_t i = 0; i < list.Count(); ++i) list.Field(i)->DefaultValue.SetAsString(list.Field(i)->Name);
    for (int32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list.Field(i)->DefaultValue.GetAsString(), list.Field(i)->Name);
    list.Clear();
    // After Clear the room inside the list must be usable again, with nothing left of the old
    // items.
    MakeField(*list.Add(), "J", FieldTypes::Integer, 0);
    EXPECT_EQ(names(list), "J,");
}

TEST(DefsLists, PositionsOutOfRangeRaiseListErrors)
{
    TVellumSequenceDefs list;
    list.Add()->Name = "A";
    list.Add()->Name = "B";
    list.Add()->Name = "C";
    // Three items have the positions 0 to 2, so 3 is the first one outside.
    EXPECT_THROW(list.Item(3), tw::EListError);
    EXPECT_THROW(list.Delete(-1), tw::EListError);
    // Takes A out and puts it back at position 2: A, B, C becomes B, C, A. That is why B is first
    // again once the item inserted at the front is deleted.
    list.Move(0, 2);
    EXPECT_EQ(list.Item(2)->Name, "A");
    list.Insert(0, std::make_unique<TVellumSequenceDef>());
    EXPECT_EQ(list.Count(), 4);
    list.SetItem(0, std::make_unique<TVellumSequenceDef>());
    list.Delete(0);
    EXPECT_EQ(list.Item(0)->Name, "B");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Damaged and truncated forms: every count, size and length is checked before it is used.

TEST(DefsCorrupt, EveryTruncationRaisesAndReadsNothingBeyond)
{
    // The samples mix names, counts, options and default values so that the cuts fall into many
    // different parts of the forms.
    TVellumConstraintDefs list;
    FillUnique(*list.AddPrimary());
    FillForeignKey(*list.AddForeignKey());
    FillNotNull(*list.AddNotNull());
    list.AddCheck()->MinValue.SetAsInteger(1);
    FillForeignKey(*list.AddForeignKeyAction());
    TVellumFieldDefs fields;
    MakeField(*fields.Add(), "ID", FieldTypes::AutoInc, 0);
    MakeField(*fields.Add(), "B", FieldTypes::BLOB, 0);
    MakeField(*fields.Add(), "V", FieldTypes::Varchar, 4);
    fields.Field(2)->DefaultValue.SetAsString("ab");
    TVellumIndexDefs indexes;
    auto* ix = indexes.Add();
    ix->Name = "IX";
    ix->SetColumnCount(2);

    std::vector<std::pair<Bytes, std::function<void(tw::TStream&)>>> forms = {
        {Encode(list), [](tw::TStream& s) { TVellumConstraintDefs l; l.LoadFromStream(s); }},
        {Encode(fields), [](tw::TStream& s) { TVellumFieldDefs l; l.LoadFromStream(s); }},
        {Encode(indexes), [](tw::TStream& s) { TVellumIndexDefs l; l.LoadFromStream(s); }},
    };
    for (auto& [bytes, read] : forms) {
        // Runs over all proper prefixes, from no byte to all but one. Any error will do here; the
        // next test pins which one.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            auto stream = StreamOf(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
            EXPECT_NE(CodeOf([&] { read(*stream); }), 0) << "cut at " << cut;
        }
        auto whole = StreamOf(bytes);
        // The uncut form must load without an error, or the loop above would prove nothing about
        // the cuts.
        EXPECT_EQ(CodeOf([&] { read(*whole); }), 0);
    }
}

// Every field of every form is written and read with its own code: a stream that takes only
// so many bytes fails the write of the field it stops in, a form cut short fails the read of
// the field it ends in. Where a length or count is checked against the bytes left before the
// data behind it is read, a cut in that data raises the length's or the count's code.
TEST(DefsCorrupt, EveryFieldWritesAndReadsWithItsOwnCode)
{
    using test_support::ReadCodesAtEveryCut;
    using test_support::WriteCodesAtEveryRoom;
    using Codes = std::vector<int32_t>;
    const Codes base = {10164, 10165, 10168};  // name length, name, object id
    auto join = [](std::initializer_list<Codes> parts) {
        Codes all;
        for (const Codes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // A NULL value ends after its flag, so the forms with a NULL default list just the first two
    // of these codes.
    const Codes valueWrite = {10179, 10180, 10181, 10182};  // type, null flag, size, data
    const Codes valueRead = {10183, 10184, 10185, 10186};
    struct Case {
        const char* what;
        std::function<std::unique_ptr<TVellumMetaObjectDef>()> make;
        // The codes in the order they are met as the room grows. Neighbouring positions that fail
        // alike count once, so an int64 adds one code and not eight, while two columns repeat
        // their group.
        Codes write;
        // Often shorter than the write list. The base part, for example, has three codes for
        // writing and two for reading, as a cut within the name already fails the check of its
        // length with 10166.
        Codes read;
    };
    const Case cases[] = {
        {"sequence",
         [] {
             auto s = std::make_unique<TVellumSequenceDef>();
             s->Name = "S";
             return s;
         },
         join({base, {10206, 10207, 10208, 10209, 10210, 10211}}),
         {10166, 10169, 10212, 10213, 10214, 10215, 10216, 10217}},
        {"integer field with a default",
         [] {
             auto f = std::make_unique<TVellumFieldDef>();
             MakeField(*f, "ID", FieldTypes::Integer, 0);
             f->DefaultValue.SetAsInteger(42);
             return f;
         },
         join({base, {10170, 10171, 10172}, valueWrite}), join({{10166, 10169, 10187, 10188, 10189}, valueRead})},
        {"BLOB field",
         [] {
             auto f = std::make_unique<TVellumFieldDef>();
             MakeField(*f, "B", FieldTypes::BLOB, 0);
             return f;
         },
         join({base, {10170, 10171, 10172, 10175, 10176, 10177, 10179, 10180}}),
         {10166, 10169, 10187, 10188, 10189, 10192, 10193, 10194, 10183, 10184}},
        {"autoinc field",
         [] {
             auto f = std::make_unique<TVellumFieldDef>();
             MakeField(*f, "N", FieldTypes::AutoInc, 0);
             return f;
         },
         join({base, {10170, 10171, 10172, 10178, 10685, 10686, 10687, 10688, 10689}}),
         {10166, 10169, 10187, 10188, 10189, 10195, 10690, 10691, 10692, 10693, 10694}},
        {"index of two columns",
         [] {
             auto ix = std::make_unique<TVellumIndexDef>();
             ix->Name = "IX";
             ix->SetColumnCount(2);
             ix->Column(0) = {"A", false, false};
             ix->Column(1) = {"B", true, true};
             return ix;
         },
         join({base, {10344, 10345, 10346, 10347, 10348}, {10354, 10355, 10356, 10357}, {10354, 10355, 10356, 10357}}),
         // The column count is checked against the bytes left: a cut in the root page number
         // or in the columns' names raises its code.
         {10166, 10169, 10349, 10350, 10351, 10352, 10360, 10361}},
        {"not null",
         [] {
             auto c = std::make_unique<TVellumConstraintDefNotNull>();
             FillNotNull(*c);
             return c;
         },
         join({base, {10240, 10241, 10242, 10243, 10244, 10245, 10246, 10247, 10248}}),
         {10166, 10169, 10249, 10250, 10251, 10252, 10254, 10256}},
        {"check with both bounds",
         [] {
             auto c = std::make_unique<TVellumConstraintDefCheck>();
             c->Name = "CK";
             c->Pair1Name = "P";
             c->TableName = "T";
             c->FieldName = "F";
             c->MinValue.SetAsInteger(1);
             c->MaxValue.SetAsInteger(9);
             return c;
         },
         join({base, {10227, 10228, 10229, 10221, 10222, 10223, 10224, 10225, 10226}, valueWrite, valueWrite}),
         join({{10166, 10169, 10230, 10231, 10232, 10233, 10235, 10237}, valueRead, valueRead})},
        {"unique of two columns",
         [] {
             auto c = std::make_unique<TVellumConstraintDefUnique>();
             FillUnique(*c);
             c->Pair1Name = "P";
             return c;
         },
         // The index object id and the second name share their codes.
         join({base, {30313, 30314, 30318, 30315, 30316, 30317, 30318, 30323, 30324, 30319}, {30320, 30321, 30322},
               {30320, 30321, 30322}}),
         {10166, 10169, 30303, 30304, 30317, 30305, 30307, 30321, 30309, 30311}},
        {"foreign key",
         [] {
             auto c = std::make_unique<TVellumConstraintDefForeignKey>();
             FillForeignKey(*c);
             return c;
         },
         join({base, {11408, 11409, 11410, 11436, 11437, 11438, 11412, 11413, 11411, 11414, 11415, 11416, 11417}}),
         {10166, 10169, 11398, 11400, 11439, 11441, 11402, 11403, 11401, 11404, 11406}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto def = c.make();
        const Bytes bytes = Encode(*def);
        // The size is taken from a complete encoding, so the room runs up to the last byte of this
        // very definition.
        EXPECT_EQ(WriteCodesAtEveryRoom(bytes.size(), [&](tw::TStream& s) { def->SaveToStream(s); }), c.write);
        // A new object is made for each read, so that nothing left by one failed load can affect
        // the next.
        EXPECT_EQ(ReadCodesAtEveryCut(bytes, [&](tw::TStream& s) { c.make()->LoadFromStream(s); }), c.read);
    }

    // The lists: their counts, and the kind byte in front of each constraint.
    TVellumConstraintDefs constraints;
    FillNotNull(*constraints.AddNotNull());
    TVellumFieldDefs fields;
    MakeField(*fields.Add(), "ID", FieldTypes::Integer, 0);
    TVellumIndexDefs indexes;
    indexes.Add()->Name = "IX";
    TVellumSequenceDefs sequences;
    sequences.Add()->Name = "S";
    struct ListCase {
        const char* what;
        // Refers to the lists above, which therefore have to outlive the cases.
        TVellumMetaObjectDefs& list;
        std::function<void(tw::TStream&)> load;
        Codes write;
        Codes read;
    };
    // The list count is checked against the smallest form of an item, so most cuts raise 10159. A
    // field without name or default takes 1 + 4 + 2 + 4 + 2 = 13 bytes, the one here 15 because of
    // "ID". With 13 or 14 bytes left the count passes, and the default's type (10183) or flag
    // (10184) is what is missing.
    const ListCase lists[] = {
        {"constraints", constraints, [](tw::TStream& s) { TVellumConstraintDefs l; l.LoadFromStream(s); },
         join({{10158, 10219}, base, {10240, 10241, 10242, 10243, 10244, 10245, 10246, 10247, 10248}}),
         {10159, 10252, 10254, 10256}},
        {"fields", fields, [](tw::TStream& s) { TVellumFieldDefs l; l.LoadFromStream(s); },
         join({{10158}, base, {10170, 10171, 10172, 10179, 10180}}), {10159, 10183, 10184}},
        {"indexes", indexes, [](tw::TStream& s) { TVellumIndexDefs l; l.LoadFromStream(s); },
         join({{10343}, base, {10344, 10345, 10346, 10347, 10348}}), {10159, 10352}},
        {"sequences (the count alone)", sequences, [](tw::TStream& s) { TVellumSequenceDefs l; l.LoadFromStream(s); },
         {10158}, {10159}},
    };
    for (const ListCase& c : lists) {
        SCOPED_TRACE(c.what);
        TVellumMemoryStream stream;
        c.list.SaveToStream(stream);
        const Bytes bytes = Content(stream);
        EXPECT_EQ(WriteCodesAtEveryRoom(bytes.size(), [&](tw::TStream& s) { c.list.SaveToStream(s); }), c.write);
        EXPECT_EQ(ReadCodesAtEveryCut(bytes, c.load), c.read);
    }
}

TEST(DefsCorrupt, BadLengthsAndCountsRaiseTheirReadCodes)
{
    struct Case {
        const char* what;
        Bytes bytes;
        std::function<void(tw::TStream&)> read;
        int32_t code;
    };
    auto base = [](Bytes b) {  // name "X", object id 1, then b
        Bytes out{1, 'X', 1, 0, 0, 0};
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    auto readSeq = [](tw::TStream& s) { TVellumSequenceDef d; d.LoadFromStream(s); };
    auto readField = [](tw::TStream& s) { TVellumFieldDef d; d.LoadFromStream(s); };
    auto readIndex = [](tw::TStream& s) { TVellumIndexDef d; d.LoadFromStream(s); };
    auto readNotNull = [](tw::TStream& s) { TVellumConstraintDefNotNull d; d.LoadFromStream(s); };
    auto readUnique = [](tw::TStream& s) { TVellumConstraintDefUnique d; d.LoadFromStream(s); };
    auto readFK = [](tw::TStream& s) { TVellumConstraintDefForeignKey d; d.LoadFromStream(s); };
    auto readConstraints = [](tw::TStream& s) { TVellumConstraintDefs d; d.LoadFromStream(s); };
    auto readFields = [](tw::TStream& s) { TVellumFieldDefs d; d.LoadFromStream(s); };
    auto readSequences = [](tw::TStream& s) { TVellumSequenceDefs d; d.LoadFromStream(s); };

    Bytes ids(12, 0);  // three zero ids
    // Gives a valid start for the constraint forms that have three ids, so the first wrong byte is
    // in the tail passed in.
    auto withIds = [&](Bytes tail) { Bytes b = ids; b.insert(b.end(), tail.begin(), tail.end()); return base(b); };
    auto i32 = [](int32_t v) { Bytes b; AppendI32(b, v); return b; };
    auto cat = [](std::initializer_list<Bytes> parts) { Bytes b; for (auto& p : parts) b.insert(b.end(), p.begin(), p.end()); return b; };

    // Some cases supply the bytes they announce, to show that a limit refuses them and not a lack
    // of data: 256 characters for a foreign key name, 300 bytes for a unique one. In the not-null
    // case the size 3 calls for an inner length of 2, yet 5 is given. The unknown constraint kind
    // is followed by 40 zero bytes so that the count is accepted first.
    const Case cases[] = {
        {"name length beyond the data", Bytes{200, 'a', 'b'}, readSeq, 10166},
        {"field size negative", base(cat({{7, 7}, i32(-1)})), readField, 10189},
        {"field size too large", base(cat({{3, 2}, i32(0x7FFFFFFF)})), readField, 10189},
        {"base data type unknown", base(cat({{99, 7}, i32(0), {7, 0xFF}})), readField, 30050},
        {"BLOB block size zero", base(cat({{18, 31}, i32(0), {0, 0}, i32(0)})), readField, 10194},
        {"index column count negative", base(cat({{0, 0, 0}, i32(-1), i32(-1)})), readIndex, 10352},
        {"index column count beyond the data", base(cat({{0, 0, 0}, i32(1000000), i32(-1)})), readIndex, 10352},
        {"not-null size beyond the data", withIds({50, 0}), readNotNull, 10252},
        {"not-null inner length disagrees", withIds({3, 5, 'a', 'b', 1, 0, 1, 0}), readNotNull, 10253},
        {"unique size negative", withIds(i32(-2)), readUnique, 30305},
        {"unique size above 256", withIds(cat({i32(300), Bytes(300, 0)})), readUnique, 30305},
        {"unique index-name size", withIds(cat({i32(1), {0}, i32(1), {0}, i32(2), {0, 0}})), readUnique, 30322},
        {"unique column count huge",
         withIds(cat({i32(1), {0}, i32(1), {0}, i32(1), {0}, i32(0x10000000)})), readUnique, 30309},
        {"unique column name size", withIds(cat({i32(1), {0}, i32(1), {0}, i32(1), {0}, i32(1), i32(0), i32(9)})),
         readUnique, 30311},
        {"foreign key name length above 255", base(cat({i32(256), Bytes(256, 'a')})), readFK, 11398},
        {"foreign key name length negative", base(i32(-1)), readFK, 11398},
        {"foreign key companion length", base(cat({i32(0), i32(0), i32(5)})), readFK, 11439},
        {"foreign key column count", base(cat({i32(0), i32(0), i32(0), i32(0), {0, 0, 0}, i32(-7)})), readFK, 11404},
        {"foreign key column name length", base(cat({i32(0), i32(0), i32(0), i32(0), {0, 0, 0}, i32(1), i32(0), i32(40)})),
         readFK, 11406},
        {"constraint list count huge", i32(1000000), readConstraints, 10159},
        {"constraint list count negative", i32(-1), readConstraints, 10159},
        {"constraint kind unknown", cat({i32(1), {6}, Bytes(40, 0)}), readConstraints, 30316},
        {"field list count beyond the data", cat({i32(2), base(cat({{7, 7}, i32(0), {7, 0xFF}}))}), readFields, 10159},
        {"sequence count beyond the data", cat({i32(1), Bytes(10, 0)}), readSequences, 10159},
    };
    for (const Case& c : cases) {
        auto stream = StreamOf(c.bytes);
        std::string message;
        // Case and message are printed because several cases expect the same code.
        EXPECT_EQ(CodeOf([&] { c.read(*stream); }, &message), c.code) << c.what << ": " << message;
    }
}

TEST(DefsCorrupt, DefaultValueSizeBeyondTheDataIsRefused)
{
    TVellumFieldDef f;
    MakeField(f, "I", FieldTypes::Integer, 0);
    f.DefaultValue.SetAsInteger(1);
    Bytes bytes = Encode(f);
    // Blow up the value's size (the int32 in front of its 4 data bytes) far beyond the data.
    bytes[bytes.size() - 6] = 0x40;
    auto stream = StreamOf(bytes);
    TVellumFieldDef read;
    std::string message;
    EXPECT_EQ(CodeOf([&] { read.LoadFromStream(*stream); }, &message), 10186);
    EXPECT_EQ(message, "Cannot read from stream. Position = 18, Stream size = 22, Block size = 4194308, Bytes Read = 0 - "
                       "Native error: 10186");
}

TEST(DefsCorrupt, UnknownConstraintKindMessage)
{
    Bytes bytes{1, 0, 0, 0, 7};
    // The 35 zero bytes behind the kind let the count of 1 pass; a shorter form would stop at the
    // count and not reach the kind.
    bytes.resize(40, 0);
    auto stream = StreamOf(bytes);
    TVellumConstraintDefs list;
    std::string message;
    EXPECT_EQ(CodeOf([&] { list.LoadFromStream(*stream); }, &message), 30316);
    EXPECT_EQ(message, "Unknown Constraint Type: '7' - Native error: 30316");
}

TEST(DefsCorrupt, FailedReadKeepsTheWholeItemsReadBefore)
{
    TVellumIndexDefs list;
    list.Add()->Name = "A";
    list.Add()->Name = "B";
    Bytes bytes = Encode(list);
    // 33 bytes remain behind the count, while two indexes without names need 2 * 16 = 32. So the
    // count passes and the failure comes within the second index, which must not stay in the list
    // half read.
    bytes.resize(bytes.size() - 1);  // the second index loses its last byte
    auto stream = StreamOf(bytes);
    TVellumIndexDefs read;
    EXPECT_NE(CodeOf([&] { read.LoadFromStream(*stream); }), 0);
    ASSERT_EQ(read.Count(), 1);
    EXPECT_EQ(read.GetItem(0)->Name, "A");
}

// ---------------------------------------------------------------------------------------------
// Names that do not fit their stored form are refused when written, never cut.

TEST(DefsNames, TooLongNamesRaiseOnWriteAndWriteNothing)
{
    // The three lengths lie around the two limits. A one-byte length allows 255 characters, and so
    // do the int32 forms by their own check. Not-null and check constraints store length plus one
    // in a byte, which leaves 254.
    const std::string n254(254, 'n'), n255(255, 'n'), n256(256, 'n');
    struct Case {
        const char* what;
        std::function<std::unique_ptr<TVellumMetaObjectDef>()> make;
        // The code of the refused name's size or length when writing; 0 means that the name fits.
        int32_t code;
    };
    const Case cases[] = {
        {"base name of 255", [&] { auto s = std::make_unique<TVellumSequenceDef>(); s->Name = n255; return s; }, 0},
        {"base name of 256", [&] { auto s = std::make_unique<TVellumSequenceDef>(); s->Name = n256; return s; }, 10164},
        {"index column of 255",
         [&] { auto ix = std::make_unique<TVellumIndexDef>(); ix->SetColumnCount(1); ix->Column(0).FieldName = n255; return ix; }, 0},
        {"index column of 256",
         [&] { auto ix = std::make_unique<TVellumIndexDef>(); ix->SetColumnCount(1); ix->Column(0).FieldName = n256; return ix; }, 10354},
        {"not-null field of 254", [&] { auto c = std::make_unique<TVellumConstraintDefNotNull>(); c->FieldName = n254; return c; }, 0},
        {"not-null field of 255", [&] { auto c = std::make_unique<TVellumConstraintDefNotNull>(); c->FieldName = n255; return c; }, 10247},
        {"not-null table of 255", [&] { auto c = std::make_unique<TVellumConstraintDefNotNull>(); c->TableName = n255; return c; }, 10245},
        {"check pair 1 of 255", [&] { auto c = std::make_unique<TVellumConstraintDefCheck>(); c->Pair1Name = n255; return c; }, 10221},
        {"check field of 255", [&] { auto c = std::make_unique<TVellumConstraintDefCheck>(); c->FieldName = n255; return c; }, 10225},
        {"unique index of 255", [&] { auto c = std::make_unique<TVellumConstraintDefUnique>(); c->IndexName = n255; return c; }, 0},
        {"unique index of 256", [&] { auto c = std::make_unique<TVellumConstraintDefUnique>(); c->IndexName = n256; return c; }, 30323},
        {"unique column of 256",
         [&] { auto c = std::make_unique<TVellumConstraintDefPrimary>(); c->Columns = {{n256, 1}}; return c; }, 30321},
        {"foreign key table of 256",
         [&] { auto c = std::make_unique<TVellumConstraintDefForeignKey>(); c->OtherTableName = n256; return c; }, 11408},
        {"foreign key companion of 256",
         [&] { auto c = std::make_unique<TVellumConstraintDefForeignKeyAction>(); c->CompanionName = n256; return c; }, 11436},
        {"foreign key column of 256",
         [&] { auto c = std::make_unique<TVellumConstraintDefForeignKey>(); c->Columns = {{n256, 1}}; return c; }, 11416},
    };
    for (const Case& c : cases) {
        auto def = c.make();
        TVellumMemoryStream stream;
        std::string message;
        EXPECT_EQ(CodeOf([&] { def->SaveToStream(stream); }, &message), c.code) << c.what;
        if (c.code != 0) {
            // All names have to be checked before the first byte goes out. The column name of a
            // unique constraint comes last in its form, yet its failure must leave the stream
            // empty too.
            EXPECT_EQ(stream.GetSize(), 0) << c.what;
            EXPECT_NE(message.find("too long"), std::string::npos) << message;
        } else {
            // What fits is read back whole.
            stream.SetPosition(0);
            auto copy = c.make();
            // make gives the copy the same names as the original, so the base name is cleared to
            // show that it really comes from the stream.
            copy->Name.clear();
            copy->LoadFromStream(stream);
            EXPECT_EQ(Encode(*copy), Content(stream)) << c.what;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Record layout

TEST(RecordLayout, IntegerVarcharBlob)
{
    TVellumFieldDefs list;
    MakeField(*list.Add(), "I", FieldTypes::Integer, 0);
    MakeField(*list.Add(), "V", FieldTypes::Varchar, 10);
    MakeField(*list.Add(), "B", FieldTypes::BLOB, 0);
    list.CalcRecordLayout();
    // Three fields need one byte of null bitmap, so the first starts at 1. On disk the next follow
    // at 1 + 4 = 5 and 5 + 6 = 11; in the buffer the string takes 11 bytes, which puts the BLOB at
    // 5 + 11 = 16.
    const int32_t stored[] = {1, 5, 11}, buffer[] = {1, 5, 16}, storedSize[] = {4, 6, 6}, dataSize[] = {4, 11, 8};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.Field(i)->StoredOffset, stored[i]) << i;
        EXPECT_EQ(list.Field(i)->BufferOffset, buffer[i]) << i;
        EXPECT_EQ(list.Field(i)->StoredSize, storedSize[i]) << i;
        EXPECT_EQ(list.Field(i)->DataSize, dataSize[i]) << i;
    }
    EXPECT_TRUE(list.HasBLOBOrVarStringFields);
    EXPECT_FALSE(list.HasAutoincFields);
    EXPECT_FALSE(list.HasDefaultValues);
}

TEST(RecordLayout, NullBitmapGrowsPerEightFieldsAndFlagsFollowFields)
{
    TVellumFieldDefs list;
    // Nine fields need a second bitmap byte, so the first offset is 2. With two bytes per SmallInt
    // the ninth field starts at 2 + 8 * 2 = 18.
    for (int i = 0; i < 9; ++i) MakeField(*list.Add(), "F" + std::to_string(i), FieldTypes::SmallInt, 0);
    list.CalcRecordLayout();
    EXPECT_EQ(list.Field(0)->StoredOffset, 2);
    EXPECT_EQ(list.Field(8)->BufferOffset, 2 + 8 * 2);
    EXPECT_FALSE(list.HasBLOBOrVarStringFields);

    MakeField(*list.Add(), "A", FieldTypes::AutoIncWord, 0);
    list.Field(0)->DefaultValue.SetAsInteger(1);
    list.CalcRecordLayout();
    EXPECT_TRUE(list.HasAutoincFields);
    EXPECT_TRUE(list.HasDefaultValues);
    // The default is cleared and the autoinc field at position 9 deleted. The next calculation
    // must start its flags from false, or they would stay set from the last one.
    list.Field(0)->DefaultValue.Clear(0);
    list.Delete(9);
    list.CalcRecordLayout();
    EXPECT_FALSE(list.HasAutoincFields);
    EXPECT_FALSE(list.HasDefaultValues);

    TVellumFieldDefs empty;
    // A list without fields must pass through the calculation without touching an item.
    empty.CalcRecordLayout();
    EXPECT_EQ(empty.Count(), 0);
}

TEST(FieldDef, SetFieldTypeRefusesTypesWithoutBase)
{
    TVellumFieldDef f;
    std::string message;
    // The type is stored before it is checked, so after the error the field holds type 36. A
    // caller that goes on with the object has to set a supported type first.
    EXPECT_EQ(CodeOf([&] { f.SetFieldType(36, 5); }, &message), 30007);
    EXPECT_EQ(message, "Unsuported data type 'Unknown' - Native error: 30007");
    EXPECT_EQ(f.FieldType, 36);  // kept
    f.SetFieldType(FieldTypes::WideVarchar, 10);
    EXPECT_EQ(f.BaseDataType, 4);
    // A wide character takes two bytes and the terminator counts too: (10 + 1) * 2 = 22.
    EXPECT_EQ(f.DataSize, 22);
    EXPECT_EQ(f.StoredSize, 6);
}

// ---------------------------------------------------------------------------------------------
// Lookups

TEST(DefsLookup, ByNameIgnoringCaseAndById)
{
    TVellumFieldDefs list;
    list.Add()->Name = "TITLE";
    list.Add()->Name = "Größe";
    // Both ids are set because a new field's id is -1, the very value that is looked up below and
    // must not be found.
    list.Field(0)->ObjectID = 5;
    list.Field(1)->ObjectID = 6;
    EXPECT_EQ(list.IndexOfName("title"), 0);
    EXPECT_EQ(list.IndexOfName("GRÖßE"), 1);  // beyond ASCII too
    EXPECT_EQ(list.IndexOfName("missing"), -1);
    EXPECT_EQ(list.FindByName("Title"), list.Field(0));
    EXPECT_EQ(list.FindByName("x"), nullptr);
    EXPECT_EQ(list.IndexOfID(6), 1);
    EXPECT_EQ(list.FindByID(5), list.Field(0));
    EXPECT_EQ(list.FindByID(-1), nullptr);

    TVellumIndexDefs indexes;
    indexes.Add()->Name = "A";
    EXPECT_EQ(indexes.FindPrimary(), nullptr);
    indexes.Add()->Primary = true;
    EXPECT_EQ(indexes.FindPrimary(), indexes.GetItem(1));
}

// Four indexes that differ in their columns, their order or their options. The ids start at 1
// while positions start at 0, so the results show that the search gives the object id and not the
// position.
class FindIndexByColumnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AddIndex(1, {{"A", false, false}});
        AddIndex(2, {{"C", false, false}, {"B", false, false}});
        AddIndex(3, {{"B", false, false}, {"C", false, false}});
        // The same column as index 1 with the opposite options, so that the options alone decide
        // between the two.
        AddIndex(4, {{"A", true, true}});
    }
    void AddIndex(int32_t id, std::vector<TVellumIndexColumn> columns)
    {
        auto* ix = list.Add();
        ix->ObjectID = id;
        ix->Name = "IX" + std::to_string(id);
        ix->Columns = std::move(columns);
    }
    // The lists are taken by value, which gives the pointers passed on something to point to until
    // the call returns.
    int32_t Find(std::vector<std::string> names, std::vector<std::string> dirs, std::vector<std::string> cases)
    {
        return list.FindIndexByColumns(&names, &dirs, &cases);
    }
    TVellumIndexDefs list;
};

TEST_F(FindIndexByColumnsTest, MatchesLeadingColumnsWithOptions)
{
    EXPECT_EQ(Find({"b"}, {""}, {""}), 3);            // (B, C), not (C, B)
    EXPECT_EQ(Find({"A"}, {"DESC"}, {""}), 4);        // skips the ascending index on A
    EXPECT_EQ(Find({"A"}, {""}, {""}), 1);            // empty options match either
    // Each option is met by one index but not both by the same one: index 1 ascends but minds
    // case, index 4 ignores case but descends.
    EXPECT_EQ(Find({"A"}, {"ASC"}, {"NO_CASE"}), -1);
    EXPECT_EQ(Find({"A"}, {"desc"}, {"no_case"}), 1); // the words compare exactly
    EXPECT_EQ(Find({"A"}, {""}, {"NO_CASE"}), 4);
    EXPECT_EQ(Find({"C", "B"}, {"ASC", "ASC"}, {"CASE", "CASE"}), 2);
    EXPECT_EQ(Find({"B", "C", "D"}, {"", "", ""}, {"", "", ""}), -1);  // more names than columns
}

TEST_F(FindIndexByColumnsTest, ErrorsForMissingOrUnevenLists)
{
    // Each null pointer has a code of its own. The lengths are compared afterwards, the names
    // first with the directions (10276) and then with the case options (10277).
    std::vector<std::string> one{"A"}, two{"A", "B"};
    std::string message;
    EXPECT_EQ(CodeOf([&] { list.FindIndexByColumns(nullptr, &one, &one); }, &message), 10389);
    EXPECT_EQ(message, "Nil pointer occured - Native error: 10389");
    EXPECT_EQ(CodeOf([&] { list.FindIndexByColumns(&one, nullptr, &one); }), 10390);
    EXPECT_EQ(CodeOf([&] { list.FindIndexByColumns(&one, &one, nullptr); }), 10391);
    EXPECT_EQ(CodeOf([&] { list.FindIndexByColumns(&one, &two, &one); }, &message), 10276);
    EXPECT_EQ(message, "Error - different lists length. L1 = 1, L2 = 2 - Native error: 10276");
    EXPECT_EQ(CodeOf([&] { list.FindIndexByColumns(&two, &two, &one); }, &message), 10277);
    EXPECT_EQ(message, "Error - different lists length. L1 = 2, L2 = 1 - Native error: 10277");
}

TEST(IndexDef, ColumnCountGrowsWithEmptyColumnsAndShrinks)
{
    TVellumIndexDef ix;
    EXPECT_EQ(ix.ObjectID, 0);
    ix.SetColumnCount(2);
    EXPECT_EQ(ix.Column(1).FieldName, "");
    EXPECT_FALSE(ix.Column(1).Descending);
    ix.Column(0).FieldName = "A";
    // Shrinking drops columns from the end, so A at the front stays. The dropped place must then
    // raise an error and not give access to its old content.
    ix.SetColumnCount(1);
    EXPECT_EQ(ix.ColumnCount(), 1);
    EXPECT_EQ(ix.Column(0).FieldName, "A");
    EXPECT_THROW(ix.Column(1), tw::EListError);
}

TEST(IndexDef, ToPrimaryOrUniqueConstraint)
{
    TVellumConstraintDefs constraints;
    TVellumIndexDef plain;
    // An index that is neither primary nor unique gives no constraint and leaves the list as it
    // was.
    EXPECT_EQ(IndexDefToPrimaryOrUniqueConstraint(plain, constraints), nullptr);
    EXPECT_EQ(constraints.Count(), 0);

    TVellumIndexDef ix;
    ix.Name = "PK_T";
    ix.ObjectID = 14;
    ix.Primary = true;
    // Both flags are set to show that primary goes first; the kind below is ckPrimary. With
    // Primary cleared, the same index gives ckUnique.
    ix.Unique = true;
    ix.SetColumnCount(2);
    ix.Column(0).FieldName = "A";
    ix.Column(1).FieldName = "B";
    // The cast to the unique class accepts a primary key as well, since that derives from it; the
    // kind is therefore checked on its own.
    auto* c = dynamic_cast<TVellumConstraintDefUnique*>(IndexDefToPrimaryOrUniqueConstraint(ix, constraints));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Kind, ckPrimary);
    EXPECT_EQ(c->Name, "PK_T");
    EXPECT_EQ(c->IndexName, "PK_T");
    EXPECT_EQ(c->IndexObjectID, 14);
    ASSERT_EQ(c->Columns.size(), 2u);
    EXPECT_EQ(c->Columns[1].FieldName, "B");
    // The index's id goes into IndexObjectID. The constraint does not take it for itself and keeps
    // the -1 of a new object.
    EXPECT_EQ(c->ObjectID, -1);

    ix.Primary = false;
    EXPECT_EQ(IndexDefToPrimaryOrUniqueConstraint(ix, constraints)->Kind, ckUnique);
}

// ---------------------------------------------------------------------------------------------
// Sequences and foreign-key actions

TEST(SequenceDef, CycledSequenceWrapsToItsMinimum)
{
    // Starts with a current value of 0 and a step of 1. After 3 the next would be 4, above the
    // maximum, so the sequence goes on at -7, not at 1 where it began.
    TVellumSequenceDef s;
    s.MaxValue = 3;
    s.MinValue = -7;
    EXPECT_EQ(s.NextValue(), 1);
    EXPECT_EQ(s.NextValue(), 2);
    EXPECT_EQ(s.NextValue(), 3);
    EXPECT_EQ(s.NextValue(), -7);
    EXPECT_EQ(s.NextValue(), -6);
}

TEST(SequenceDef, OverflowAndNegativeSteps)
{
    TVellumSequenceDef s;
    s.Name = "SEQ";
    s.Cycled = false;
    // The maximum itself is still handed out: 0 + 1 = 1 passes, and the next value, 2, raises the
    // error as the sequence is not cycled.
    s.MaxValue = 1;
    EXPECT_EQ(s.NextValue(), 1);
    std::string message;
    EXPECT_EQ(CodeOf([&] { s.NextValue(); }, &message), 30009);
    EXPECT_EQ(message, "Sequence 'SEQ' overflow - Native error: 30009");

    TVellumSequenceDef down;
    down.Increment = -1;
    down.MinValue = 0;
    EXPECT_EQ(down.NextValue(), -1);  // the minimum is never watched

    TVellumSequenceDef huge;
    // No int64 lies above this maximum, so comparing with it cannot catch the step beyond. The
    // addition itself has to be checked, and it raises although a new sequence is cycled.
    huge.MaxValue = INT64_MAX;
    huge.CurrentValue = INT64_MAX;
    EXPECT_THROW(huge.NextValue(), tw::EIntOverflow);
}

TEST(ConstraintDefs, DeleteAndUpdateActions)
{
    TVellumConstraintDefs list;
    // This class derives from the action class, so a cast alone would count it too; the list has
    // to tell the two apart by kind.
    auto* fk = list.AddForeignKey();
    fk->DeleteAction = fkaCascade;  // a foreign key in the referencing table does not count
    EXPECT_FALSE(list.HasDeleteActions());
    auto* action = list.AddForeignKeyAction();
    action->DeleteAction = fkaNoAction;
    action->UpdateAction = fkaNoAction;
    EXPECT_FALSE(list.HasDeleteActions());
    EXPECT_FALSE(list.HasUpdateActions());
    // Here fkaNone counts as an action while fkaNoAction does not. The two names look alike but
    // are not interchangeable.
    action->UpdateAction = fkaNone;
    EXPECT_FALSE(list.HasDeleteActions());
    EXPECT_TRUE(list.HasUpdateActions());
    action->DeleteAction = fkaSetDefault;
    EXPECT_TRUE(list.HasDeleteActions());
}

TEST(ConstraintDefs, NewDefinitionsStartAsDescribed)
{
    // The starting ids differ between the classes and go into the stored bytes: the check form in
    // ByteSizedNamesOfNotNullAndCheck has a 0 in this place.
    EXPECT_EQ(TVellumConstraintDefNotNull().ObjectID, 0);
    EXPECT_EQ(TVellumConstraintDefCheck().ObjectID, 0);
    EXPECT_EQ(TVellumConstraintDefUnique().ObjectID, -1);
    EXPECT_EQ(TVellumConstraintDefForeignKey().Kind, ckForeignKey);
    EXPECT_EQ(TVellumConstraintDefForeignKeyAction().Kind, ckForeignKeyAction);
    TVellumFieldDef f;
    EXPECT_EQ(f.SequenceObjectID, -1);
    EXPECT_EQ(f.BLOBBlockSize, 102400);
    EXPECT_EQ(f.AutoincMaxValue, INT64_MAX);
    EXPECT_TRUE(f.DefaultValue.IsNull());
}
