/*
 * Checks a cursor's buffer sizes, field access, memo reading, field renaming and positions, then
 * the session's sequence values, the SQL parameter list with its stored byte form, the SQL
 * processor and the filter hook. The field tests write through one numbering, projection or table,
 * and often read back through the other, so a mix-up between the two shows as a wrong value. The
 * stored-form tests save a parameter to a memory stream, compare exact bytes, then reload from cut
 * or altered copies and compare error codes. Error codes and message texts are compared literally,
 * so changing one in the library means changing it here.
 */
#include "engine/storage/VellumCursor.h"

#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumVariant.h"
#include "tests/engine/storage/VellumTableTestSupport.h"
#include "tests/support/StoredForms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>

using namespace vellum;
using namespace vellum::test_support;

namespace {

// A cursor over five fields of a plain layout (no table behind it), projecting fields 3 and 1,
// whose BLOB fields read from in-memory streams.
class FieldCursor : public TestCursor {
public:
    // The order of steps matters: offsets exist only after CalcRecordLayout, and the buffer can be
    // allocated only once SetRecordLayoutSizes has received the sizes. The projection is table
    // fields 3, 1, 4, so position 0 is D, position 1 is B and position 2 is the memo M.
    FieldCursor()
    {
        Add("A", FieldTypes::Integer);
        Add("B", FieldTypes::Varchar, 10);
        Add("C", FieldTypes::SmallInt);
        Add("D", FieldTypes::Integer);
        Add("M", FieldTypes::Memo);
        TableFieldDefs.CalcRecordLayout();
        for (int32_t i = 0; i < TableFieldDefs.Count(); ++i) TableFieldDefs.Field(i)->TableFieldNo = i;
        for (int32_t n : {3, 1, 4}) {
            TVellumFieldDef* p = ProjectionFieldDefs.Add();
            p->Assign(*TableFieldDefs.Field(n));
            // Assign copies the table's definition; the number set here is what leads from a
            // projection position back to its table field.
            p->TableFieldNo = n;
        }
        const TVellumFieldDef* last = TableFieldDefs.Field(TableFieldDefs.Count() - 1);
        // The record data ends where the last field ends, and the first field's offset equals the
        // number of bytes in front of the fields, where the NULL bits lie.
        SetRecordLayoutSizes(last->BufferOffset + last->DataSize, TableFieldDefs.Field(0)->BufferOffset);
        RecordBuffer = AllocRecordBuffer();
        InitRecordBuffer(RecordBuffer, false);
    }
    void Add(const char* name, uint8_t type, int32_t size = 0)
    {
        TVellumFieldDef* f = TableFieldDefs.Add();
        f->Name = name;
        f->SetFieldType(type, size);
    }
    // Logs the field number and mode, then builds a fresh stream from blobText. The caller gets a
    // bare pointer while the cursor keeps ownership, so the pointer is good only until CloseBlob
    // or the next OpenBlob.
    TVellumStream* OpenBlob(bool, int32_t fieldNo, uint8_t mode) override
    {
        opened.push_back({fieldNo, mode});
        auto stream = std::make_unique<TVellumMemoryStream>();
        // With an empty blobText nothing is written and the caller receives a stream of size 0,
        // which is how a test presents an empty BLOB.
        if (!blobText.empty()) stream->WriteBuffer(blobText.data(), static_cast<int32_t>(blobText.size()));
        blob = std::move(stream);
        return blob.get();
    }
    // Logs the number and destroys the stream, so a pointer obtained from OpenBlob must not be
    // used after this.
    void CloseBlob(int32_t fieldNo) override
    {
        closed.push_back(fieldNo);
        blob.reset();
    }

    std::string blobText;
    // Holds one stream at a time; opening a second BLOB destroys the first.
    std::unique_ptr<TVellumMemoryStream> blob;
    // Field number and mode of each OpenBlob call, in call order; the bool argument is not
    // recorded.
    std::vector<std::pair<int32_t, uint8_t>> opened;
    std::vector<int32_t> closed;
};

} // namespace

TEST(Cursor, StartsEmptyAndDerivesItsBufferSizes)
{
    TestCursor cursor;
    EXPECT_EQ(cursor.IndexObjectID, -1);
    EXPECT_EQ(cursor.MemoryTableAllocBy, 1000);
    EXPECT_FALSE(cursor.IsIndexed());
    EXPECT_FALSE(cursor.HasViewConditions());
    // With 30 bytes of record data and 1 byte in front of the fields, the record ID starts right
    // after the data at 30, the key buffer comes to 36 bytes and the record buffer to 37.
    cursor.SetRecordLayoutSizes(30, 1);
    EXPECT_EQ(cursor.RecordBufferSize, 37);
    EXPECT_EQ(cursor.RecordSize, 37);
    EXPECT_EQ(cursor.KeyBufferSize, 36);
    EXPECT_EQ(cursor.CalcFieldsOffset, 37);
    EXPECT_EQ(cursor.RecordIDOffset, 30);
}

TEST(Cursor, SetIndexNameFindsTheIndexIgnoringCase)
{
    TestCursor cursor;
    TVellumIndexDef* def = cursor.IndexDefs.Add();
    def->Name = "ByName";
    def->ObjectID = 12;
    cursor.SetIndexName("BYNAME");
    EXPECT_EQ(cursor.IndexObjectID, 12);
    EXPECT_TRUE(cursor.IsIndexed());
    // An unknown name raises nothing: the name is kept, but the object ID falls back to -1, and
    // with it the cursor counts as not indexed.
    cursor.SetIndexName("Unknown");
    EXPECT_EQ(cursor.IndexName, "Unknown");
    EXPECT_EQ(cursor.IndexObjectID, -1);
    EXPECT_FALSE(cursor.IsIndexed());
}

TEST(Cursor, ViewPredicates)
{
    TestCursor cursor;
    int key = 0;
    // An end key without a start key is enough to count as a range.
    cursor.RangeEndKey = &key;
    EXPECT_TRUE(cursor.HasRange());
    EXPECT_FALSE(cursor.IsFiltered());
    EXPECT_TRUE(cursor.HasViewConditions());
    cursor.RangeEndKey = nullptr;
    cursor.FilterCallback = [](void*) { return true; };
    EXPECT_TRUE(cursor.IsFiltered());
    cursor.FilterCallback = nullptr;
    // Range and filter are both cleared by now, so the scan key alone must make HasViewConditions
    // true.
    cursor.ScanKeyFieldCount = 1;
    EXPECT_TRUE(cursor.HasScanKey());
    EXPECT_TRUE(cursor.HasViewConditions());
}

TEST(Cursor, FieldDataCountsInTheProjection)
{
    FieldCursor cursor;
    int32_t d = 1234;
    // This free function is given the table's definitions and so counts in table fields, whereas
    // the cursor's GetFieldData and SetFieldData count in the projection.
    SetRecordFieldData(3, cursor.TableFieldDefs, &d, cursor.RecordBuffer);
    int32_t read = 0;
    EXPECT_TRUE(cursor.GetFieldData(0, &read, cursor.RecordBuffer));  // projection 0 is table field 3
    EXPECT_EQ(read, 1234);
    cursor.SetFieldData(1, "hello", cursor.RecordBuffer);
    char text[16];
    ASSERT_TRUE(GetRecordFieldData(1, cursor.TableFieldDefs, text, cursor.RecordBuffer));
    EXPECT_STREQ(text, "hello");
    // A null data pointer stores NULL, after which GetFieldData reports false instead of
    // delivering a value.
    cursor.SetFieldData(0, nullptr, cursor.RecordBuffer);
    EXPECT_FALSE(cursor.GetFieldData(0, &read, cursor.RecordBuffer));

    struct Case {
        std::function<void()> call;
        int32_t code;
        const char* text;
    };
    TVellumVariant value;
    // The last bool of GetFieldValue and SetFieldValue picks the numbering: true counts the 5
    // table fields, false the 3 projected ones. Number 3 is therefore refused with false although
    // table field 3 exists. Each method has its own code, and the two value methods have one per
    // numbering, so the code alone tells which check failed.
    const Case cases[] = {
        {[&] { cursor.GetFieldData(3, &read, cursor.RecordBuffer); }, 10005,
         "Invalid field number - FieldNo = 3, FieldCount = 3"},
        {[&] { cursor.SetFieldData(-1, &read, cursor.RecordBuffer); }, 10006,
         "Invalid field number - FieldNo = -1, FieldCount = 3"},
        {[&] { cursor.GetFieldValue(value, 5, false, true); }, 10317,
         "Invalid field number - FieldNo = 5, FieldCount = 5"},
        {[&] { cursor.GetFieldValue(value, 3, false, false); }, 10737,
         "Invalid field number - FieldNo = 3, FieldCount = 3"},
        {[&] { cursor.SetFieldValue(value, 5, nullptr, true); }, 10318,
         "Invalid field number - FieldNo = 5, FieldCount = 5"},
        {[&] { cursor.SetFieldValue(value, 9, nullptr, false); }, 10738,
         "Invalid field number - FieldNo = 9, FieldCount = 3"},
    };
    for (const Case& c : cases) EXPECT_VELLUM_ERROR(c.call(), c.code, c.text);
}

TEST(Cursor, FieldValuesInBothNumberings)
{
    FieldCursor cursor;
    TVellumVariant value;
    value.SetAsInteger(77);
    cursor.SetFieldValue(value, 0, nullptr, false);  // projection 0: table field 3
    TVellumVariant read;
    // The first bool asks for a copy of the data, the second for table numbering. Table field 3
    // must show the 77 just stored through projection position 0.
    cursor.GetFieldValue(read, 3, true, true);
    EXPECT_FALSE(read.IsNull());
    EXPECT_EQ(read.GetAsInteger(), 77);

    // A value of another type is converted to the field's type.
    TVellumVariant text;
    text.SetAsString("42");
    // Field C is a SMALLINT, so the text "42" has to be stored as a 16-bit integer; the read below
    // checks both the type and the number.
    cursor.SetFieldValue(text, 2, nullptr, true);
    cursor.GetFieldValue(read, 2, false, true);
    EXPECT_EQ(read.DataType, BaseTypes::SIGNEDINT16);
    EXPECT_EQ(read.GetAsSmallInt(), 42);
    EXPECT_TRUE(read.DataShared);  // without copy the value points into the buffer

    // NULL whatever the field type.
    TVellumVariant null;
    cursor.SetFieldValue(null, 2, nullptr, true);
    cursor.GetFieldValue(read, 2, true, true);
    EXPECT_TRUE(read.IsNull());
    cursor.GetFieldValue(read, 4, true, true);
    EXPECT_TRUE(read.IsNull());
}

TEST(Cursor, AMemoIsReadWholeWithATerminator)
{
    FieldCursor cursor;
    // A false bit at the field's number means the field holds a value; it makes memo field 4 count
    // as not NULL.
    SetBufferBit(false, 4, cursor.RecordBuffer);
    cursor.blobText = "abc";
    TVellumVariant read;
    cursor.GetFieldValue(read, 4, true, true);
    ASSERT_FALSE(read.IsNull());
    EXPECT_EQ(read.DataType, BaseTypes::MEMO);
    // Three bytes of text plus the terminator, which counts towards DataSize.
    ASSERT_EQ(read.DataSize, 4);
    EXPECT_EQ(std::memcmp(read.Data, "abc\0", 4), 0);
    // Opened for reading at its projection position and closed again.
    EXPECT_EQ(cursor.opened, (std::vector<std::pair<int32_t, uint8_t>>{{2, 1}}));
    EXPECT_EQ(cursor.closed, (std::vector<int32_t>{2}));
    // An empty BLOB stays NULL.
    cursor.blobText.clear();
    // The field's NULL bit is still cleared, so the NULL result here comes from the zero length of
    // the stream. This time the memo is addressed by projection position 2.
    cursor.GetFieldValue(read, 2, true, false);
    EXPECT_TRUE(read.IsNull());
}

TEST(Cursor, RenameFieldWorksOnTheCopy)
{
    FieldCursor cursor;
    // The old name is found whatever its case: "b" matches field B.
    cursor.RenameField("b", "Bee");
    EXPECT_EQ(cursor.TableFieldDefs.Field(1)->Name, "Bee");
    EXPECT_VELLUM_ERROR(cursor.RenameField("Nope", "X"), 30345, "Field 'Nope' not found");
    // The new name is also compared ignoring case, so "c" collides with field C.
    EXPECT_VELLUM_ERROR(cursor.RenameField("A", "c"), 30346, "Cannot rename field 'A'. Field 'c' already exists");
    // The refused rename left field A under its old name, so this call still finds it. A
    // 300-character name is cut to 255 without an error.
    cursor.RenameField("A", std::string(300, 'n'));
    EXPECT_EQ(cursor.TableFieldDefs.Field(0)->Name.size(), 255u);
}

TEST(Cursor, KeyBuffersAndPositions)
{
    FieldCursor cursor;
    void* key = cursor.AllocKeyBuffer();
    // The buffer is filled with a non-zero pattern first, so that the zeros checked below can only
    // come from InitKeyBuffer.
    std::memset(key, 0xEE, static_cast<size_t>(cursor.KeyBufferSize));
    cursor.InitKeyBuffer(key);
    const auto* bytes = static_cast<const uint8_t*>(key);
    // What follows the record data, up to the end of the key buffer, must be zero, while the NULL
    // bits of the five fields must be set: a fresh key has no values and no record ID.
    for (int32_t i = cursor.RecordDataSize; i < cursor.KeyBufferSize; ++i) EXPECT_EQ(bytes[i], 0) << i;
    for (int32_t f = 0; f < 5; ++f) EXPECT_TRUE(GetBufferBit(f, key));
    MemoryManager().FreeAndNillMem(key);

    cursor.CurrentRecordID = TVellumRecordID{17, 2};
    cursor.AtBegin = false;
    cursor.AtEnd = false;
    TVellumCursorPosition* position = cursor.GetPosition();
    EXPECT_EQ(MemoryManager().GetMemSize(position), 8);
    // Moves the cursor away from the saved state, flags and record ID alike, so that SetPosition
    // has something to restore.
    cursor.SetToEnd();
    cursor.CurrentRecordID = TVellumRecordID{3, 0};
    EXPECT_TRUE(cursor.AtEnd);
    // SetPosition leaves the saved position allocated; the caller still has to release it with
    // FreePosition.
    cursor.SetPosition(position);
    EXPECT_EQ(cursor.CurrentRecordID, (TVellumRecordID{17, 2}));
    EXPECT_FALSE(cursor.AtBegin || cursor.AtEnd);
    // FreePosition also sets the caller's pointer to null, which is what makes a second call
    // harmless.
    TVellumCursor::FreePosition(position);
    EXPECT_EQ(position, nullptr);
    TVellumCursor::FreePosition(position);  // nothing to free
}

TEST(Session, SequenceValuesAreNamedObjectsMatchedExactly)
{
    TestSession session;
    EXPECT_EQ(session.SessionID, -1);
    session.SetSequenceValue("Seq", 1);
    // Setting the same name again replaces the value, while a name differing only in case becomes
    // a second object. That gives 2 objects after three calls, unlike index and field names, which
    // match ignoring case.
    session.SetSequenceValue("Seq", 2);
    session.SetSequenceValue("SEQ", 9);
    ASSERT_EQ(session.NamedObjects.size(), 2u);
    int64_t value = 0;
    ASSERT_TRUE(session.GetSequenceValue("Seq", value));
    EXPECT_EQ(value, 2);
    ASSERT_TRUE(session.GetSequenceValue("SEQ", value));
    EXPECT_EQ(value, 9);
    EXPECT_FALSE(session.GetSequenceValue("seq", value));
    EXPECT_EQ(session.FindNamedObject("Other"), nullptr);

    EXPECT_VELLUM_ERROR(session.CreateDatabase(), 10888, "Error - operation is not supported");
    EXPECT_VELLUM_ERROR(session.DatabaseOperation(), 10889, "Error - operation is not supported");
    EXPECT_VELLUM_ERROR(session.DatabaseOperation("x"), 10890, "Error - operation is not supported");
}

// ---------------------------------------------------------------------------------------------
// SQL parameters

namespace {

// The type byte an integer value carries in the stored form, also compared with DataType after
// loading.
constexpr uint8_t kSignedInt32 = 7;

TVellumSQLParam& AddInt(TVellumSQLParams& params, const std::string& name, int32_t value)
{
    TVellumSQLParam& p = params.Add();
    p.Name = name;
    p.SetAsInteger(value);
    return p;
}

// Copies the stream's whole content from the start, whatever its current position.
std::vector<uint8_t> Bytes(TVellumMemoryStream& s)
{
    const auto* p = static_cast<const uint8_t*>(s.Memory());
    return std::vector<uint8_t>(p, p + s.GetSize());
}

// A memory stream holding exactly the given bytes, positioned at 0.
std::unique_ptr<TVellumMemoryStream> StreamOf(const std::vector<uint8_t>& bytes)
{
    auto s = std::make_unique<TVellumMemoryStream>();
    if (!bytes.empty())
        s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Writing moves the position to the end; without the rewind a load would find nothing to read.
    s->SetPosition(0);
    return s;
}

// If nothing was raised, a default Raised comes back, so the comparison in the test fails normally
// instead of reading an empty optional.
Raised RaisedOrNone(const std::function<void()>& f) { return RaisedBy(f).value_or(Raised{}); }

} // namespace

TEST(SQLParams, ListOperations)
{
    TVellumSQLParams params;
    EXPECT_EQ(params.Count(), 0);
    TVellumSQLParam& a = params.Add();
    EXPECT_TRUE(a.IsNull());
    EXPECT_TRUE(a.Name.empty());
    a.Name = "a";
    AddInt(params, "b", 2);
    EXPECT_EQ(params.Count(), 2);
    // The first parameter must keep its address when a second is added, since callers hold on to
    // the reference that Add returns.
    EXPECT_EQ(&params.Items(0), &a);
    EXPECT_EQ(params.Items(1).Name, "b");
    EXPECT_THROW(params.Items(2), tw::EListError);
    EXPECT_THROW(params.Items(-1), tw::EListError);
    EXPECT_EQ(params.FindParam("B"), &params.Items(1));
    params.Clear();
    EXPECT_EQ(params.Count(), 0);
    EXPECT_EQ(params.FindParam("b"), nullptr);
}

TEST(SQLParams, AssignTakesTheNameOnlyFromAParameter)
{
    TVellumSQLParam src;
    src.Name = "src";
    src.SetAsInteger(9);
    TVellumSQLParam dst;
    dst.Name = "dst";
    dst.Assign(src, true);
    EXPECT_EQ(dst.Name, "src");
    EXPECT_EQ(dst.GetAsInteger(), 9);

    TVellumVariant plain;
    plain.SetAsInteger(4);
    // A plain variant has no name to give, so the value is replaced and the name from the earlier
    // Assign stays.
    dst.Assign(plain, true);
    EXPECT_EQ(dst.Name, "src");
    EXPECT_EQ(dst.GetAsInteger(), 4);
}

TEST(SQLParams, StoredFormRoundTrip)
{
    TVellumSQLParam p;
    p.Name = "ab";
    p.SetAsInteger(5);
    TVellumMemoryStream s;
    p.SaveToStream(s);
    // The layout is a 4-byte name length, the name, a type byte, a NULL flag byte, a 4-byte data
    // size and the data, with the numbers low byte first. Name "ab" and integer 5 give 4 + 2 + 1 +
    // 1 + 4 + 4 = 16 bytes.
    const std::vector<uint8_t> want = {2, 0, 0, 0, 'a', 'b', kSignedInt32, 0, 4, 0, 0, 0, 5, 0, 0, 0};
    EXPECT_EQ(Bytes(s), want);

    s.SetPosition(0);
    TVellumSQLParam back;
    back.LoadFromStream(s);
    EXPECT_EQ(back.Name, "ab");
    EXPECT_EQ(back.DataType, kSignedInt32);
    EXPECT_EQ(back.GetAsInteger(), 5);
    EXPECT_EQ(s.GetPosition(), s.GetSize());

    // No name and a NULL value: the length, then the two bytes of a NULL value.
    TVellumSQLParam empty;
    TVellumMemoryStream s2;
    empty.SaveToStream(s2);
    // A NULL value ends at its flag byte 0xFF, with neither size nor data after it, so the form is
    // 6 bytes long.
    EXPECT_EQ(Bytes(s2), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0xFF}));
    s2.SetPosition(0);
    // The target still holds "ab" and 5 from the first load; loading must replace both with an
    // empty name and NULL.
    back.LoadFromStream(s2);
    EXPECT_EQ(back.Name, "");
    EXPECT_TRUE(back.IsNull());
}

TEST(SQLParams, TruncatedStoredFormRaisesTheCodeOfThePartCut)
{
    TVellumSQLParam p;
    p.Name = "ab";
    p.SetAsInteger(5);
    TVellumMemoryStream s;
    p.SaveToStream(s);
    const std::vector<uint8_t> full = Bytes(s);
    // Cut after k bytes: inside the length, the name, the value's type, null flag, size, data.
    const int32_t codeAt[] = {11190, 11190, 11190, 11190, 11191, 11191, 10183, 10184,
                              10185, 10185, 10185, 10185, 10186, 10186, 10186, 10186};
    for (size_t k = 0; k < full.size(); ++k) {
        auto in = StreamOf(std::vector<uint8_t>(full.begin(), full.begin() + k));
        TVellumSQLParam back;
        EXPECT_EQ(RaisedOrNone([&] { back.LoadFromStream(*in); }).code, codeAt[k]) << k;
    }
    // Writing stops with the code of the part that does not fit.
    EXPECT_EQ(WriteCodesAtEveryRoom(full.size(), [&](tw::TStream& out) { p.SaveToStream(out); }),
              (std::vector<int32_t>{11192, 11193, 10179, 10180, 10181, 10182}));
}

// Mended: the stored name length was trusted, so a corrupt one allocated and read whatever
// it said.
TEST(SQLParams, CorruptNameLengthIsRefusedBeforeAllocating)
{
    // The 12 bytes that follow the name length in a valid form; with the length in front the
    // stream has 16.
    const std::vector<uint8_t> tail = {'a', 'b', kSignedInt32, 0, 4, 0, 0, 0, 5, 0, 0, 0};
    struct Case {
        uint32_t length;
        const char* message;
    };
    // The block size in the message is the length as a signed 32-bit number, hence -1 for
    // 0xFFFFFFFF. The value 13 is the smallest one refused, as 12 bytes remain after the length.
    const Case cases[] = {
        {0xFFFFFFFFu, "Cannot read from stream. Position = 4, Stream size = 16, Block size = -1, "
                      "Bytes Read = 0 - Native error: 11191"},
        {0x80000000u, "Cannot read from stream. Position = 4, Stream size = 16, Block size = "
                      "-2147483648, Bytes Read = 0 - Native error: 11191"},
        {0x7FFFFFFFu, "Cannot read from stream. Position = 4, Stream size = 16, Block size = "
                      "2147483647, Bytes Read = 0 - Native error: 11191"},
        {13, "Cannot read from stream. Position = 4, Stream size = 16, Block size = 13, "
             "Bytes Read = 0 - Native error: 11191"},
    };
    for (const Case& c : cases) {
        // Built by shifts so that the low byte comes first whatever the byte order of the machine.
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(c.length), static_cast<uint8_t>(c.length >> 8),
                                      static_cast<uint8_t>(c.length >> 16),
                                      static_cast<uint8_t>(c.length >> 24)};
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        auto in = StreamOf(bytes);
        TVellumSQLParam back;
        Raised f = RaisedOrNone([&] { back.LoadFromStream(*in); });
        EXPECT_EQ(f.code, 11191) << c.length;
        EXPECT_EQ(f.message, c.message) << c.length;
        // Only the length itself has been consumed; the refusal comes before a single byte of the
        // name is read.
        EXPECT_EQ(in->GetPosition(), 4) << c.length;
    }
    // A length that eats into the value reads as a name; the value after it is then short.
    std::vector<uint8_t> bytes = {12, 0, 0, 0};
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    auto in = StreamOf(bytes);
    TVellumSQLParam back;
    EXPECT_EQ(RaisedOrNone([&] { back.LoadFromStream(*in); }).code, 10183);
}

TEST(SQLProcessor, HoldsTextAndParametersAndExecutesNothing)
{
    TVellumSQLProcessor processor(nullptr);
    ASSERT_NE(processor.Params, nullptr);
    EXPECT_EQ(processor.Params->Count(), 0);
    processor.SetSQLText("SELECT 1");
    EXPECT_EQ(processor.SQLText, "SELECT 1");
    // A non-zero count is planted so that the 0 below shows that Execute resets it.
    processor.RowsAffected = 5;
    EXPECT_EQ(processor.Execute(), nullptr);
    EXPECT_EQ(processor.RowsAffected, 0);
    // A null text is accepted and stored as the empty string.
    processor.SetSQLText(nullptr);
    EXPECT_EQ(processor.SQLText, "");
}

TEST(FilterEvaluator, FiltersGoThroughTheInstalledEvaluator)
{
    TestCursor cursor;
    auto* expression = reinterpret_cast<TVellumExpression*>(&cursor);  // opaque here
    // SetFilterEvaluator returns the evaluator it replaces, which is kept to be put back at the
    // end. With none installed, EvaluateFilter throws instead of returning a default answer.
    TVellumFilterEvaluator previous = SetFilterEvaluator(nullptr);
    EXPECT_THROW(EvaluateFilter(expression, &cursor, nullptr), tw::Exception);
    // This evaluator ignores the expression and answers with the cursor's ReadOnly, so a true
    // result shows that the cursor was handed through.
    SetFilterEvaluator([](TVellumExpression*, TVellumCursor* c, void*) { return c->ReadOnly; });
    cursor.ReadOnly = true;
    EXPECT_TRUE(EvaluateFilter(expression, &cursor, nullptr));
    // The evaluator is not part of the cursor and would outlive this test, so the earlier one has
    // to be restored.
    SetFilterEvaluator(previous);
}

TEST(Cursor, ALongStringValueIsCutToTheField)
{
    FieldCursor cursor;  // field B: VARCHAR(10), 11 bytes
    TVellumVariant text;
    // Ten digits, a two-byte character and three letters make 15 bytes; the field takes the first
    // 10, and the cut falls between characters.
    text.SetAsString("0123456789\xC3\xA9xyz");
    cursor.SetFieldValue(text, 1, nullptr, true);
    char read[16];
    ASSERT_TRUE(GetRecordFieldData(1, cursor.TableFieldDefs, read, cursor.RecordBuffer));
    EXPECT_STREQ(read, "0123456789");
    // Nine digits and a two-byte character make 11 bytes. Cutting at 10 would split the character,
    // so the text ends after 9.
    text.SetAsString("012345678\xC3\xA9");  // the two-byte sequence does not fit whole
    cursor.SetFieldValue(text, 1, nullptr, true);
    ASSERT_TRUE(GetRecordFieldData(1, cursor.TableFieldDefs, read, cursor.RecordBuffer));
    EXPECT_STREQ(read, "012345678");
}

// CHAR and STRING hold the same text: a value of the one type stored into a field of the other
// keeps its text up to the terminator and nothing after it, cut to the field like any text; an
// empty text is refused as its conversion refuses it.
TEST(Cursor, TextValuesCrossBetweenCharAndString)
{
    TestCursor cursor;
    for (auto [name, type, size] : {std::tuple{"C", FieldTypes::Char, 4}, std::tuple{"V", FieldTypes::Varchar, 4}}) {
        TVellumFieldDef* f = cursor.TableFieldDefs.Add();
        f->Name = name;
        f->SetFieldType(type, size);
    }
    cursor.TableFieldDefs.CalcRecordLayout();
    const TVellumFieldDef* last = cursor.TableFieldDefs.Field(1);
    cursor.SetRecordLayoutSizes(last->BufferOffset + last->DataSize, cursor.TableFieldDefs.Field(0)->BufferOffset);
    cursor.RecordBuffer = cursor.AllocRecordBuffer();
    struct Case {
        int32_t field;
        uint8_t type;
        // The entries with zeros inside are built with an explicit length, because a plain literal
        // would end at the first zero.
        std::string stored;  // the value's bytes
        std::string expected;
    };
    // Both fields hold 4 bytes of text plus a terminator. In the first case "zz" lies behind the
    // value's terminator and is dropped; in the last the text has 5 bytes, and a cut at 4 would
    // leave half a character, so only "abc" stays.
    const Case cases[] = {
        {0, BaseTypes::STRING, std::string("ab\0zz", 5), std::string("ab\0\0\0", 5)},
        {0, BaseTypes::STRING, "abcdefg", std::string("abcd\0", 5)},
        {0, BaseTypes::STRING, "abcd", std::string("abcd\0", 5)},  // no terminator of its own
        {1, BaseTypes::CHAR, std::string("xy\0q", 4), std::string("xy\0\0\0", 5)},
        {1, BaseTypes::CHAR, "abc\xC3\xA9", std::string("abc\0\0", 5)},  // never half a character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const TVellumFieldDef* field = cursor.TableFieldDefs.Field(c.field);
        // Fills the buffer with a non-zero pattern, so the zeros expected behind a short text must
        // have been written by SetFieldValue, not left over.
        std::memset(cursor.RecordBuffer, 0xEE, static_cast<size_t>(cursor.RecordBufferSize));
        TVellumVariant value;
        value.SetData(c.stored.data(), static_cast<int32_t>(c.stored.size()), true, c.type);
        cursor.SetFieldValue(value, c.field, nullptr, true);
        ASSERT_EQ(field->DataSize, 5);
        EXPECT_EQ(std::string(static_cast<const char*>(cursor.RecordBuffer) + field->BufferOffset, 5), c.expected);
        EXPECT_FALSE(GetBufferBit(c.field, cursor.RecordBuffer));
    }
    TVellumVariant empty;
    // The first byte is the terminator, so the text is empty although the value is 2 bytes long.
    empty.SetData("\0x", 2, true, BaseTypes::STRING);
    EXPECT_THROW(cursor.SetFieldValue(empty, 0, nullptr, true), EVellumException);
}
