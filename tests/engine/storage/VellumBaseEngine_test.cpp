/*
 * Exercises the layer beneath the tables, from the bottom up: handles for BLOB buffers, fields
 * inside a record buffer, the bitmap that walks a view, the managers for sequences, indexes and
 * constraints, object IDs and transaction locks. The first groups work on bare objects, while the
 * bitmap and manager tests use a memory table with its database, session and cursor from a shared
 * fixture. Definitions there go from names to object IDs, and most later calls use the ID. Fake
 * indexes and a database that can refuse locks bring about failures, after which the tests check
 * what is left behind.
 */
#include "engine/storage/VellumBaseEngine.h"

#include "engine/storage/VellumMemEngine.h"
#include "engine/storage/VellumStreams.h"
#include "tests/engine/storage/VellumTableTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace vellum;
using namespace vellum::test_support;

// ---------------------------------------------------------------------------------------------
// BLOB registry

namespace {
// Shared by the whole file, so a test that reads it has to reset it first.
int freedBlobs = 0;
// Deletes the pointer as an int, so it may be registered just for buffers made with new int.
void CountingFree(void* p)
{
    ++freedBlobs;
    delete static_cast<int*>(p);
}
} // namespace

// A handle holds a slot in its low 24 bits and a generation above them, as the mask 0xFFFFFF below
// shows. A reused slot gives the same low bits but a different handle, so an old handle finds
// nothing instead of someone else's buffer.
TEST(BlobRegistry, HandlesOfReleasedBuffersNeverResolveToTheirSuccessors)
{
    TVellumBlobRegistry registry;
    freedBlobs = 0;
    auto* first = new int(1);
    uint32_t h1 = registry.Register(first, CountingFree);
    EXPECT_NE(h1, 0u);
    EXPECT_EQ(registry.Resolve(h1), first);
    EXPECT_TRUE(registry.Release(h1));
    EXPECT_EQ(freedBlobs, 1);
    EXPECT_EQ(registry.Resolve(h1), nullptr);
    // Releasing twice is reported by false and is not an error that raises.
    EXPECT_FALSE(registry.Release(h1));

    // The freed slot is taken again under a new generation.
    auto* second = new int(2);
    uint32_t h2 = registry.Register(second, CountingFree);
    EXPECT_NE(h2, h1);
    EXPECT_EQ(h2 & 0xFFFFFFu, h1 & 0xFFFFFFu);
    EXPECT_EQ(registry.Resolve(h1), nullptr);
    EXPECT_EQ(registry.Resolve(h2), second);
    // Zero can serve as "no BLOB", since it resolves to nothing and Register returned something
    // else. The next value has all slot bits set and generation 0, a slot this registry has not
    // handed out.
    EXPECT_EQ(registry.Resolve(0), nullptr);
    EXPECT_EQ(registry.Resolve(0x00FFFFFFu), nullptr);
    // Detach gives the buffer back without freeing it. Ownership passes to the caller, which is
    // why the test deletes second itself.
    EXPECT_EQ(registry.Detach(h2), second);
    EXPECT_EQ(registry.LiveCount(), 0);
    delete second;
}

TEST(BlobRegistry, ReferenceAndMarkerSitInTheFieldSlot)
{
    TVellumFieldDef field;
    field.SetFieldType(FieldTypes::Memo, 0);
    // An offset of 1 puts the four-byte handle at an odd address, so the helpers must not count on
    // alignment.
    field.BufferOffset = 1;
    std::vector<uint8_t> buffer(9, 0xAA);
    SetBlobHandle(buffer.data(), field, 0x01020304u);
    SetBlobMarker(buffer.data(), field, BlobOwnedByRecordBuffer);
    // The 0xAA filler shows which bytes were written. The handle fills bytes 1 to 4, low byte
    // first, and the marker fills bytes 7 and 8, which are offsets 6 and 7 within the field. Byte
    // 0 before the field and bytes 5 and 6 between the two values must stay as they were.
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0xAA, 4, 3, 2, 1, 0xAA, 0xAA, 0x0F, 0x0F}));
    EXPECT_EQ(GetBlobHandle(buffer.data(), field), 0x01020304u);
    EXPECT_EQ(GetBlobMarker(buffer.data(), field), 0x0F0F);
}

// ---------------------------------------------------------------------------------------------
// Record-field helpers

class FieldHelpers : public ::testing::Test {
protected:
    // Builds a record of four fields in which each one is null, since a set bit means null. The
    // buffer ends where the last field ends, so a write beyond that field would leave the vector.
    void SetUp() override
    {
        Add("Num", FieldTypes::Integer);
        Add("Text", FieldTypes::Char, 5);       // 6 bytes
        Add("Wide", FieldTypes::WideChar, 3);   // 8 bytes
        Add("Blob", FieldTypes::BLOB);
        // Has to come after the last Add and before the offsets are read, because the buffer size
        // below is taken from them.
        defs.CalcRecordLayout();
        const TVellumFieldDef* last = defs.Field(defs.Count() - 1);
        buffer.assign(static_cast<size_t>(last->BufferOffset + last->DataSize), 0);
        for (int i = 0; i < defs.Count(); ++i) SetBufferBit(true, i, buffer.data());
    }
    void Add(const char* name, uint8_t type, int32_t size = 0)
    {
        TVellumFieldDef* f = defs.Add();
        f->Name = name;
        f->SetFieldType(type, size);
    }
    TVellumFieldDefs defs;
    // Holds the null bits as well as the values; bit i belongs to field i.
    std::vector<uint8_t> buffer;
};

// A null field makes the read return false and leaves the destination alone, so read keeps its -1.
// Writing a value clears the null bit and writing nullptr sets it again. A read with a null
// destination just asks whether there is a value.
TEST_F(FieldHelpers, NumbersRoundTripAndNullsLeaveTheDestination)
{
    int32_t value = 77, read = -1;
    EXPECT_FALSE(GetRecordFieldData(0, defs, &read, buffer.data()));
    EXPECT_EQ(read, -1);
    SetRecordFieldData(0, defs, &value, buffer.data());
    EXPECT_TRUE(GetRecordFieldData(0, defs, &read, buffer.data()));
    EXPECT_EQ(read, 77);
    EXPECT_TRUE(GetRecordFieldData(0, defs, nullptr, buffer.data()));
    SetRecordFieldData(0, defs, nullptr, buffer.data());
    EXPECT_FALSE(GetRecordFieldData(0, defs, &read, buffer.data()));
}

// A Char field of size 5 takes 6 bytes, five for text and one for the terminator, so abcdefgh is
// stored as abcde. An empty string becomes null, and after that the two cannot be told apart.
TEST_F(FieldHelpers, StringsAreCutToTheFieldAndEmptyOnesAreNull)
{
    char out[16];
    SetRecordFieldData(1, defs, "abcdefgh", buffer.data());
    ASSERT_TRUE(GetRecordFieldData(1, defs, out, buffer.data()));
    EXPECT_STREQ(out, "abcde");
    // A cut never splits a UTF-8 sequence: "abcd" + "é" would need 6 bytes.
    SetRecordFieldData(1, defs, "abcd\xC3\xA9", buffer.data());
    ASSERT_TRUE(GetRecordFieldData(1, defs, out, buffer.data()));
    EXPECT_STREQ(out, "abcd");
    SetRecordFieldData(1, defs, "", buffer.data());
    EXPECT_FALSE(GetRecordFieldData(1, defs, out, buffer.data()));

    const char16_t* wide = u"WXYZ";
    SetRecordFieldData(2, defs, wide, buffer.data());
    // Wide text is read differently from Char: the call stores a pointer into the record buffer
    // and copies no text. The pointer is good just as long as the buffer lives, and it sees later
    // changes to the field.
    const char16_t* inBuffer = nullptr;
    ASSERT_TRUE(GetRecordFieldData(2, defs, &inBuffer, buffer.data()));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(inBuffer), buffer.data() + defs.Field(2)->BufferOffset);
    // The text inside the buffer may sit at an odd offset: read it bytewise.
    char16_t copy[4];
    // Size 3 takes 8 bytes, three characters and a terminator, so WXYZ was cut to WXY and the
    // fourth element is zero.
    std::memcpy(copy, inBuffer, sizeof copy);
    EXPECT_EQ(std::u16string(copy, 4), std::u16string(u"WXY\0", 4));
}

// The read must stop after the field's five characters, put the terminator in out[5] and leave
// out[6] alone. A copy that ran until it met a zero byte would go on into the next field.
TEST_F(FieldHelpers, AnAnsiReadIsBoundedByTheFieldEvenWithoutATerminator)
{
    // The text is written past the helper, so the null bit has to be cleared by hand or the field
    // would read as null.
    SetBufferBit(false, 1, buffer.data());
    std::memset(buffer.data() + defs.Field(1)->BufferOffset, 'Q', 6);  // no zero byte
    char out[16];
    std::memset(out, 'z', sizeof out);
    ASSERT_TRUE(GetRecordFieldData(1, defs, out, buffer.data()));
    EXPECT_STREQ(out, "QQQQQ");
    EXPECT_EQ(out[6], 'z');
}

// With four fields, 3 is the last valid number and 4 the first invalid one. A bad number gives
// 10000 on a read and 10004 on a write, while a null buffer gives 10003 for both.
TEST_F(FieldHelpers, FieldNumberAndBufferAreCheckedFirst)
{
    int32_t v = 0;
    struct Case {
        int32_t fieldNo;
        bool nilBuffer;
        bool write;
        int32_t code;
        // May be just a part of the message, as in the case with field number 900.
        const char* text;
    };
    const Case cases[] = {
        {4, false, false, 10000, "Invalid field number - FieldNo = 4, FieldCount = 4"},
        {-1, false, false, 10000, "Invalid field number - FieldNo = -1, FieldCount = 4"},
        {900, false, false, 10000, "FieldNo = 900"},
        {0, true, false, 10003, "Nil pointer occured"},
        {4, false, true, 10004, "Invalid field number - FieldNo = 4, FieldCount = 4"},
        {0, true, true, 10003, "Nil pointer occured"},
    };
    for (const Case& c : cases) {
        void* b = c.nilBuffer ? nullptr : buffer.data();
        if (c.write)
            EXPECT_VELLUM_ERROR(SetRecordFieldData(c.fieldNo, defs, &v, b), c.code, c.text);
        else
            EXPECT_VELLUM_ERROR(GetRecordFieldData(c.fieldNo, defs, &v, b), c.code, c.text);
    }
    // A BLOB field copies nothing.
    SetBufferBit(false, 3, buffer.data());
    int64_t untouched = 5;
    // True says no more than that the field is not null; the handle in the field is not passed on
    // to the caller.
    EXPECT_TRUE(GetRecordFieldData(3, defs, &untouched, buffer.data()));
    EXPECT_EQ(untouched, 5);
}

// ---------------------------------------------------------------------------------------------
// Record bitmap

using RecordBitmap = MemoryTableFixture;

// A request starts at the begin or end flag if one is set, otherwise at its RecordID, and Navigate
// writes both the outcome and the new ID back into it.
TEST_F(RecordBitmap, NavigatesInViewOrder)
{
    Create();
    EXPECT_VELLUM_ERROR(TVellumRecordBitmap(nullptr), 10425, "Nil pointer occured");
    TVellumRecordBitmap view(table);
    EXPECT_TRUE(view.IDs.ComparePageNoOnly);
    // Returns the outcome together with the page number, the part of the ID that tells the records
    // of these tests apart.
    auto navigate = [&](uint8_t mode, int32_t slot, bool atBegin, bool atEnd) {
        TVellumRecordRequest r;
        r.Mode = mode;
        r.RecordID = TVellumRecordID{slot, 0};
        r.AtBegin = atBegin;
        r.AtEnd = atEnd;
        view.Navigate(r);
        return std::make_pair(r.Result, int32_t{r.RecordID.PageNo});
    };
    // Until Reset(true) marks the view complete, a step is an error. Once complete, an empty view
    // answers with the end of the data instead.
    EXPECT_EQ(navigate(grmNext, 0, true, false).first, grError);  // not complete
    view.Reset(true);
    EXPECT_EQ(navigate(grmNext, 0, true, false).first, grEOF);  // empty
    // IDs keep the order in which they are added, so the view is 7, 3, 9 and the list no longer
    // counts as sorted.
    for (int32_t slot : {7, 3, 9}) view.AddRecordID(TVellumRecordID{slot, 0});
    EXPECT_FALSE(view.IDs.Sorted);
    using P = std::pair<uint8_t, int32_t>;
    // From the beginning, next gives the first record and prior reports grBOF. Asking for the
    // current record is an error, because the request stands on none. The end flag mirrors this:
    // prior gives 9 and next reports grEOF.
    EXPECT_EQ(navigate(grmNext, 0, true, false), (P{grOK, 7}));
    EXPECT_EQ(navigate(grmPrior, 0, true, false).first, grBOF);
    EXPECT_EQ(navigate(grmCurrent, 0, true, false).first, grError);
    EXPECT_EQ(navigate(grmPrior, 0, false, true), (P{grOK, 9}));
    EXPECT_EQ(navigate(grmNext, 0, false, true).first, grEOF);
    EXPECT_EQ(navigate(grmNext, 7, false, false), (P{grOK, 3}));
    EXPECT_EQ(navigate(grmPrior, 9, false, false), (P{grOK, 3}));
    EXPECT_EQ(navigate(grmCurrent, 3, false, false), (P{grOK, 3}));
    EXPECT_EQ(navigate(grmNext, 9, false, false).first, grEOF);
    EXPECT_EQ(navigate(grmPrior, 7, false, false).first, grBOF);
    // Slot 5 is not in the view, so there is no place to step from. This is an error and not an
    // end of data.
    EXPECT_EQ(navigate(grmNext, 5, false, false).first, grError);
}

TEST_F(RecordBitmap, FindsPositionsInAnyOrderAndReportsBadIDs)
{
    Create();
    TVellumRecordBitmap view(table);
    view.Reset(true);
    // Index order: neither ascending nor descending; enough IDs for a binary search to be tried.
    const std::vector<int32_t> order{40, 12, 33, 5, 18, 27, 2, 39, 11, 30, 8, 21, 15};
    for (int32_t slot : order) view.AddRecordID(TVellumRecordID{slot, 0});
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(view.RecNoOf(TVellumRecordID{order[i], 0}), static_cast<int64_t>(i) + 1);
        EXPECT_TRUE(view.Contains(TVellumRecordID{order[i], 0}));
    }
    // Record numbers start at 1, and -1 stands for an ID that is not in the view.
    EXPECT_EQ(view.RecNoOf(TVellumRecordID{3, 0}), -1);
    // The new ID goes behind the existing one given as the second argument. Slot 5 is record 4, so
    // 99 becomes record 5 and 18 moves from 5 to 6.
    view.InsertRecordID(TVellumRecordID{99, 0}, TVellumRecordID{5, 0}, false, false);
    EXPECT_EQ(view.RecNoOf(TVellumRecordID{99, 0}), 5);
    EXPECT_EQ(view.RecNoOf(TVellumRecordID{18, 0}), 6);
    // With true as the last argument the ID goes to the front and needs no neighbour. The others
    // move up by one.
    view.InsertRecordID(TVellumRecordID{98, 0}, TVellumRecordID{}, false, true);
    EXPECT_EQ(view.RecNoOf(TVellumRecordID{98, 0}), 1);
    // The view now begins 98, 40, 12, so without 40 the 12 becomes record 2. Thirteen IDs plus two
    // inserted less one deleted leaves 14, and 15 is the last of them.
    view.DeleteRecordID(TVellumRecordID{40, 0});
    EXPECT_EQ(view.RecNoOf(TVellumRecordID{12, 0}), 2);
    EXPECT_EQ(view.RecNoOf(TVellumRecordID{15, 0}), 14);
    TVellumRecordID id;
    view.GetRecordIDAt(id, 1);
    EXPECT_EQ(id.PageNo, 98);

    // The argument counts from 1 but the message counts from 0: position 0 is reported as item -1
    // and position 15 as item 14, one beyond the last.
    EXPECT_VELLUM_ERROR(view.GetRecordIDAt(id, 0), 11326, "Invalid item number - ItemNo = -1, ItemCount = 14");
    EXPECT_VELLUM_ERROR(view.GetRecordIDAt(id, 15), 11326, "Invalid item number - ItemNo = 14, ItemCount = 14");
    EXPECT_VELLUM_ERROR(view.DeleteRecordID(TVellumRecordID{77, 0}), 11327, "Record does not exist, ID = 77, 0");
    EXPECT_VELLUM_ERROR(view.InsertRecordID(TVellumRecordID{1, 0}, TVellumRecordID{76, 0}, false, false), 11332,
                        "Record does not exist, ID = 76, 0");
}

// A step starts from where the record stands now, not from where the walk last found it: the
// view changes between steps (records inserted and deleted before it, the order rearranged).
TEST_F(RecordBitmap, AStepStartsFromTheRecordsPlaceAfterTheViewChanged)
{
    Create();
    TVellumRecordBitmap view(table);
    view.Reset(true);
    for (int32_t slot : {10, 20, 30, 40, 50}) view.AddRecordID(TVellumRecordID{slot, 0});
    // Returns the slot that was reached or the outcome as a negative number, so a whole walk and
    // the way it ended fit into one vector. This needs slots above zero.
    auto step = [&](uint8_t mode, int32_t from) {
        TVellumRecordRequest r;
        r.Mode = mode;
        r.RecordID = TVellumRecordID{from, 0};
        view.Navigate(r);
        return r.Result == grOK ? int32_t{r.RecordID.PageNo} : -int32_t{r.Result};
    };
    // A whole walk forward, then back.
    std::vector<int32_t> walked{10};
    while (walked.size() < 6 && walked.back() > 0) walked.push_back(step(grmNext, walked.back()));
    // Five records and the end mark make six entries. The size limit ends the loop even if a step
    // kept finding records.
    EXPECT_EQ(walked, (std::vector<int32_t>{10, 20, 30, 40, 50, -int32_t{grEOF}}));
    walked = {50};
    while (walked.size() < 6 && walked.back() > 0) walked.push_back(step(grmPrior, walked.back()));
    EXPECT_EQ(walked, (std::vector<int32_t>{50, 40, 30, 20, 10, -int32_t{grBOF}}));

    // Leaves the walk on 30, which is record 3. Inserting 25 makes it record 4, so a step from the
    // remembered place would start from 25 and return 30 again.
    EXPECT_EQ(step(grmNext, 20), 30);
    view.InsertRecordID(TVellumRecordID{25, 0}, TVellumRecordID{20, 0}, false, false);
    EXPECT_EQ(step(grmNext, 30), 40) << "30 moved one place on";
    EXPECT_EQ(step(grmPrior, 30), 25);
    // The view is now 20, 25, 30, 40, 50, which takes 25 from record 3 to record 2.
    view.DeleteRecordID(TVellumRecordID{10, 0});
    EXPECT_EQ(step(grmPrior, 25), 20) << "25 moved one place back";
    view.InsertRecordID(TVellumRecordID{5, 0}, TVellumRecordID{}, false, true);
    EXPECT_EQ(step(grmNext, 20), 25);
    EXPECT_EQ(step(grmPrior, 20), 5);
    // A scan rearranges the IDs themselves (a sort into index order).
    EXPECT_EQ(step(grmNext, 40), 50);
    std::reverse(view.IDs.Items(), view.IDs.Items() + view.IDs.Count());
    // Reversing the raw items goes past the bitmap, so it has to be told that its positions are
    // out of date. The view is now 50, 40, 30, 25, 20, 5.
    view.PositionsChanged();
    EXPECT_EQ(step(grmNext, 50), 40);
    EXPECT_EQ(step(grmNext, 40), 30);
    EXPECT_EQ(step(grmPrior, 5), 20);
    EXPECT_EQ(step(grmCurrent, 25), 25);
    // The walk stands on 25 when it is deleted. A remembered position must not hide that the
    // record is gone, and the step from 30 has to reach 20.
    view.DeleteRecordID(TVellumRecordID{25, 0});
    EXPECT_EQ(step(grmNext, 25), -int32_t{grError}) << "a record no longer in the view";
    EXPECT_EQ(step(grmNext, 30), 20);
}

TEST_F(RecordBitmap, ADuplicateOfTheLastAddedIDIsRefusedWhileSorted)
{
    Create();
    TVellumRecordBitmap view(table);
    // Slots added in ascending order keep the list sorted, and in that state a repeat of the last
    // ID is noticed.
    view.AddRecordID(TVellumRecordID{1, 0});
    view.AddRecordID(TVellumRecordID{4, 0});
    EXPECT_TRUE(view.IDs.Sorted);
    EXPECT_VELLUM_ERROR(view.AddRecordID(TVellumRecordID{4, 0}), 11328,
                        "Error adding record to record map - duplicate record ID = 4 0");
    // Empties the view and also leaves it incomplete, so it cannot be navigated until it is marked
    // complete again.
    view.Reset(false);
    EXPECT_EQ(view.RecordCount(), 0);
    EXPECT_FALSE(view.Complete());
}

// ---------------------------------------------------------------------------------------------
// Managers

using Managers = MemoryTableFixture;

// The counter belongs to the sequence but the last value belongs to the session. Sessions a and b
// draw 1, 2 and 3 in turn, and b still sees its own 2 after a has drawn 3.
TEST_F(Managers, SequencesHandOutValuesPerSession)
{
    Create();
    TVellumBaseSequenceManager& sequences = *table->SequenceManager;
    // The autoincrement field leads to its sequence by object ID, and the manager's calls take
    // that ID.
    const int32_t id = table->FieldManager->FieldDefs.Field(2)->SequenceObjectID;
    TestSession a, b;
    EXPECT_EQ(sequences.NextValue(&a, id), 1);
    EXPECT_EQ(sequences.NextValue(&b, id), 2);
    EXPECT_EQ(sequences.NextValue(&a, id), 3);
    EXPECT_EQ(sequences.LastValue(&a, id), 3);
    EXPECT_EQ(sequences.LastValue(&b, id), 2);
    // A session that has not drawn a value has no last value, however far the sequence has moved
    // on.
    TestSession c;
    EXPECT_VELLUM_ERROR(sequences.LastValue(&c, id), 30012,
                        "No SequenceLastValue in session for sequence '$S_Autoinc$Items$Seq'");
    EXPECT_VELLUM_ERROR(sequences.NextValue(&a, 9999), 30010, "Sequence #9999 not found");
    EXPECT_VELLUM_ERROR(sequences.LastValue(&a, 9999), 30011, "Sequence #9999 not found");
    EXPECT_VELLUM_ERROR(sequences.GetSequence(9999), 30013, "Sequence #9999 not found");

    // A second sequence for the same table and field gets digits after the first one's name.
    const std::string first = sequences.MakeSequenceName(true, "Seq", "Items");
    EXPECT_EQ(first.rfind("$S_Autoinc$Items$Seq", 0), 0u);
    EXPECT_GT(first.size(), std::string("$S_Autoinc$Items$Seq").size());
    // The plain name is already taken by the table's own sequence. It is 20 characters long, so
    // the search starts where the added digits begin.
    EXPECT_EQ(first.find_first_not_of("0123456789", 20), std::string::npos);
    // The flag selects the prefix, and a name that is still free comes back without digits.
    EXPECT_EQ(sequences.MakeSequenceName(false, "F", "T"), "$S_Linked$T$F");
}

// Filling the record with 0xFF sets the null bits too. InitNewRecord clears them for the two
// fields it gives a value and leaves Id null.
TEST_F(Managers, InitNewRecordFillsDefaultsAndAutoincValues)
{
    TVellumFieldDefs fields;
    AddField(fields, "Id", FieldTypes::Integer);
    AddField(fields, "Small", FieldTypes::AutoIncSmallInt);
    AddField(fields, "Def", FieldTypes::Integer);
    fields.Field(1)->AutoincInitialValue = 0x12344;  // next: 0x12345, low two bytes 0x2345
    fields.Field(2)->DefaultValue.SetAsInteger(-9);
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    table = static_cast<TVellumMemoryTableData*>(database.GetTableData(&cursor));
    table->CreateTable(&cursor, fields, indexes, constraints);
    // The buffer has to match the record size of the created table, so it cannot be made before
    // CreateTable.
    std::vector<uint8_t> record(static_cast<size_t>(table->RecordDataSize()), 0xFF);
    table->InitNewRecord(&cursor, record.data(), true);
    const TVellumFieldDefs& defs = table->FieldManager->FieldDefs;
    EXPECT_FALSE(GetBufferBit(1, record.data()));
    EXPECT_FALSE(GetBufferBit(2, record.data()));
    EXPECT_TRUE(GetBufferBit(0, record.data()));
    int16_t small = 0;
    int32_t def = 0;
    GetRecordFieldData(1, defs, &small, record.data());
    GetRecordFieldData(2, defs, &def, record.data());
    EXPECT_EQ(small, 0x2345);
    EXPECT_EQ(def, -9);
    // Drawing a value also leaves an object in the session under the sequence's name.
    EXPECT_EQ(session.FindNamedObject("$S_Autoinc$Items$Small") != nullptr, true);
    table = nullptr;
}

// Without a default or an autoincrement field there is nothing to fill in, and even the null bits
// stay as they were. A caller must therefore not expect InitNewRecord to clear a used buffer.
TEST_F(Managers, InitNewRecordLeavesAPlainRecordUntouched)
{
    TVellumFieldDefs fields;
    AddField(fields, "A", FieldTypes::Integer);
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    table = static_cast<TVellumMemoryTableData*>(database.GetTableData(&cursor));
    table->CreateTable(&cursor, fields, indexes, constraints);
    std::vector<uint8_t> record(static_cast<size_t>(table->RecordDataSize()), 0x5A);
    table->InitNewRecord(&cursor, record.data(), true);
    EXPECT_EQ(record, std::vector<uint8_t>(record.size(), 0x5A));
    table = nullptr;
}

TEST_F(Managers, CompareIndexKeysRefusesAnUnknownIndexAndKeepsHeldIndexesOpen)
{
    Create(true);
    TVellumBaseIndexManager& indexes = *table->IndexManager;
    // Fill puts its values into the cursor's one record buffer, so each record is copied out
    // before the next one overwrites it. Buffer a gets Id 5 and b gets Id 9.
    std::vector<uint8_t> a(static_cast<size_t>(cursor.RecordDataSize)), b(a.size());
    Fill(5);
    std::memcpy(a.data(), cursor.RecordBuffer, a.size());
    Fill(9);
    std::memcpy(b.data(), cursor.RecordBuffer, b.size());
    EXPECT_VELLUM_ERROR(indexes.CompareIndexKeys(77, a.data(), 0, b.data()), 11497, "Cannot find index by ID = 77");

    const int32_t id = indexes.IndexDefs.GetItem(0)->ObjectID;
    // Not open before: opened for the comparison and closed again.
    EXPECT_EQ(indexes.CompareIndexKeys(id, a.data(), 0, b.data()), -1);
    EXPECT_EQ(indexes.FindOpenIndex(id), nullptr);
    // Held by a caller: stays open and alive.
    FakeIndex::Destroyed = 0;
    // GetIndex leaves the index open for the caller. A comparison that closed it afterwards would
    // pull it away from under held, so just an index the comparison opened itself may be closed
    // again.
    TVellumIndex* held = indexes.GetIndex(id);
    EXPECT_EQ(indexes.CompareIndexKeys(id, b.data(), 1, a.data()), 1);
    EXPECT_EQ(indexes.FindOpenIndex(id), held);
    EXPECT_EQ(FakeIndex::Destroyed, 0);
    // Using the held pointer once more shows that the index still works; a record compared with
    // itself gives 0.
    EXPECT_EQ(held->CompareRecordKeys(a.data(), a.data(), 1), 0);
}

// Building an index adds a definition and takes pages before it can fail, so both counts have to
// be back at zero after the error.
TEST_F(Managers, AFailedIndexBuildReleasesItsPagesAndLeavesNoDefinition)
{
    Create();
    for (int i = 0; i < 3; ++i) Insert(i);
    TVellumIndexDef def;
    def.Name = "Broken";
    def.SetColumnCount(1);
    def.Column(0).FieldName = "Id";
    // A static switch shared by all fake indexes. It must be turned off again, or the next build
    // in this process would fail as well.
    FakeIndex::FailBuild = true;
    EXPECT_VELLUM_ERROR(table->CreateIndex(def, &cursor), 99999, "Build failed");
    EXPECT_EQ(table->IndexManager->IndexCount(), 0);
    EXPECT_EQ(table->GetPageManager()->GetAllocatedPageCount(), 0);

    FakeIndex::FailBuild = false;
    TVellumIndexDef good;
    good.Name = "Good";
    good.SetColumnCount(1);
    good.Column(0).FieldName = "Id";
    const int32_t id = table->CreateIndex(good, &cursor);
    EXPECT_EQ(table->IndexManager->IndexCount(), 1);
    EXPECT_EQ(table->GetPageManager()->GetAllocatedPageCount(), 1);
    // A root of -1 means that the index has no pages yet, so a successful build has to replace it.
    EXPECT_NE(table->IndexManager->IndexDefs.GetItem(0)->RootPageNo, -1);

    // Emptying keeps the definition with no root; dropping removes it and its pages.
    table->EmptyIndex(id, 0);
    EXPECT_EQ(table->IndexManager->IndexDefs.GetItem(0)->RootPageNo, -1);
    EXPECT_EQ(table->IndexManager->FindOpenIndex(id), nullptr);
    // Dropping has to work on an index that was emptied before and has no root any more.
    table->DropIndex(id, &cursor);
    EXPECT_EQ(table->IndexManager->IndexCount(), 0);
    EXPECT_EQ(table->GetPageManager()->GetAllocatedPageCount(), 0);
    table->DropAllIndexes(&cursor);  // nothing left: nothing happens
}

TEST_F(Managers, IndexManagerRefusals)
{
    Create(true);
    TVellumBaseIndexManager& indexes = *table->IndexManager;
    EXPECT_VELLUM_ERROR(indexes.CreateIndexForColumns(), 11389, "Error - operation is not supported");
    EXPECT_VELLUM_ERROR(indexes.FindOrCreateIndexForColumns(), 11390, "Error - operation is not supported");
    EXPECT_VELLUM_ERROR(indexes.OpenIndex(4242), 20018, "Index not found");
    // The three lists run side by side, one entry per column for its name, its direction and its
    // case rule.
    std::vector<std::string> columns{"Id"}, direction{"ASC"}, caseRule{"CASE"};
    std::string name;
    table->FindIndexForColumns(&cursor, &columns, &direction, &caseRule, name);
    EXPECT_EQ(name, "ById");
    columns = {"Name"};
    // When nothing matches there is no error. The result is set to an empty name, which also
    // replaces the ById of the call before.
    table->FindIndexForColumns(&cursor, &columns, &direction, &caseRule, name);
    EXPECT_EQ(name, "");
}

TEST_F(Managers, ReadingOnThroughAnIndexAfterTheRecordWentFindsNothing)
{
    Create(true);
    for (int i = 0; i < 3; ++i) Insert(i);
    // The record in slot 1 goes behind the index's back, as another cursor's delete would leave
    // a reader that still stands on it.
    TVellumRecordID gone{1, 0};
    ASSERT_TRUE(table->RecordManager->DeleteRecord(gone, 0));
    // Asks for the record after slot 1 in index order. With slot 1 gone the answer is grError and
    // not grEOF, so a reader does not mistake it for the end of the table.
    TVellumRecordRequest request;
    request.Mode = grmNext;
    request.IndexID = table->IndexManager->IndexDefs.GetItem(0)->ObjectID;
    request.RecordID = TVellumRecordID{1, 0};
    request.RecordBuffer = cursor.RecordBuffer;
    table->ReadTableRecord(0, request);
    EXPECT_EQ(request.Result, grError);

    // A missing buffer raises an error, unlike the missing record, which is reported through
    // Result.
    request.RecordBuffer = nullptr;
    EXPECT_VELLUM_ERROR(table->ReadTableRecord(0, request), 10016, "Nil pointer occured");
}

TEST_F(Managers, ConstraintNamesAndResolution)
{
    Create(true);
    TVellumBaseConstraintManager& constraints = *table->ConstraintManager;
    auto* notNull = constraints.ConstraintDefs.AddNotNull();
    notNull->TableName = "Items";
    notNull->FieldName = "Name";
    auto* check = constraints.ConstraintDefs.AddCheck();
    check->TableName = "Items";
    check->FieldName = "Id";
    auto* fk = constraints.ConstraintDefs.AddForeignKey();
    // Generated names are made from the kind, the table and the field, so TableName and FieldName
    // have to be set before this call. The foreign key has neither, and just the fixed start of
    // its name is checked.
    constraints.AssignConstraintNames();
    EXPECT_EQ(notNull->Name, "$C_NotNull$Items$Name");
    EXPECT_EQ(check->Name, "$C_Check$Items$Id");
    EXPECT_EQ(fk->Name.rfind("FOREIGN_KEY_", 0), 0u);
    // A second one of the same name gets digits appended.
    auto* again = constraints.ConstraintDefs.AddNotNull();
    again->TableName = "Items";
    again->FieldName = "Name";
    constraints.AssignConstraintNames();
    EXPECT_EQ(again->Name.rfind("$C_NotNull$Items$Name", 0), 0u);
    EXPECT_NE(again->Name, notNull->Name);

    // Resolving turns the names in a definition into object IDs, which requires that the table
    // already has its fields.
    constraints.ResolveConstraint(*notNull);
    EXPECT_EQ(notNull->FieldObjectID, table->FieldManager->FieldDefs.Field(1)->ObjectID);
    auto* unnamedPrimary = constraints.ConstraintDefs.AddPrimary();
    // A primary key is the kind that gets no generated name here, so it has to be named by whoever
    // adds it.
    EXPECT_VELLUM_ERROR(constraints.AssignConstraintNames(), 30038, "Not implemented yet");
    unnamedPrimary->Name = "PK";
    unnamedPrimary->IndexName = "Missing";
    EXPECT_VELLUM_ERROR(constraints.ResolveConstraint(*unnamedPrimary), 30325, "Index 'Missing' not found");
    // Each repair lets the definition get one check further: the index is looked up first (30325)
    // and then the columns (30331).
    unnamedPrimary->IndexName = "ById";
    unnamedPrimary->Columns.push_back({"Nope", 0});
    EXPECT_VELLUM_ERROR(constraints.ResolveConstraint(*unnamedPrimary), 30331, "Field 'Nope' not found");
    // The same missing field has its own code per kind of constraint: 11419 in a foreign key and
    // 30027 in a check.
    fk->Columns.push_back({"Nope", 0});
    EXPECT_VELLUM_ERROR(constraints.ResolveConstraint(*fk), 11419, "Field 'Nope' not found");
    check->FieldName = "Nope";
    EXPECT_VELLUM_ERROR(constraints.ResolveConstraint(*check), 30027, "Field 'Nope' not found");
}

// A unique index brings its constraint with it and takes it away again when dropped, so the two
// lists stay in step without a call to the constraint manager.
TEST_F(Managers, IndexConstraintsAndForeignKeyActions)
{
    Create();
    TVellumIndexDef unique;
    unique.Name = "UniqueId";
    unique.Unique = true;
    unique.SetColumnCount(1);
    unique.Column(0).FieldName = "Id";
    const int32_t id = table->CreateIndex(unique, &cursor);
    TVellumConstraintDefs& defs = table->ConstraintManager->ConstraintDefs;
    ASSERT_EQ(defs.Count(), 1);
    auto* constraint = static_cast<TVellumConstraintDefUnique*>(defs.Constraint(0));
    EXPECT_EQ(constraint->Kind, ckUnique);
    EXPECT_EQ(constraint->IndexObjectID, id);
    EXPECT_EQ(constraint->Columns.at(0).FieldObjectID, table->FieldManager->FieldDefs.Field(0)->ObjectID);
    table->DropIndex(id, &cursor);
    EXPECT_EQ(defs.Count(), 0);

    TVellumConstraintDefForeignKey fk;
    fk.Name = "FK";
    fk.ObjectID = 555;
    fk.DeleteAction = fkaCascade;
    fk.Columns.push_back({"Id", 1});
    // The action is named after the key with _Action added, and its companion ID is the key's own
    // object ID, 555. The delete rule is copied from the key.
    auto* action = table->ConstraintManager->AddForeignKeyAction(fk, "Child", 9);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->Name, "FK_Action");
    EXPECT_EQ(action->OtherTableName, "Child");
    EXPECT_EQ(action->CompanionObjectID, 555);
    EXPECT_EQ(action->DeleteAction, fkaCascade);
    // FK_Action is taken by now, so the second action must get another name that still starts with
    // FK_.
    auto* second = table->ConstraintManager->AddForeignKeyAction(fk, "Child", 9);
    EXPECT_EQ(second->Name.rfind("FK_", 0), 0u);
    EXPECT_NE(second->Name, "FK_Action");
}

// Validation looks at the definitions alone, so it works on table data for which CreateTable has
// not been called.
TEST_F(Managers, IndexValidation)
{
    table = static_cast<TVellumMemoryTableData*>(database.GetTableData(&cursor));
    TVellumIndexDefs indexes;
    for (const char* name : {"A", "B"}) {
        TVellumIndexDef* def = indexes.Add();
        def->Name = name;
        def->Primary = true;
        def->SetColumnCount(1);
        def->Column(0).FieldName = "Id";
    }
    EXPECT_VELLUM_ERROR(table->ValidateIndexDefs(indexes), 11427, "multiple primary indexes are not allowed");
    // Both indexes are still primary, yet the error is now the duplicate name, so that check comes
    // before the second primary index is reported. A and a count as the same name.
    indexes.GetItem(1)->Name = "a";
    EXPECT_VELLUM_ERROR(table->ValidateIndexDefs(indexes), 11428, "Duplicate index name 'A'");
    table = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Database and transactions

TEST(DatabaseData, ObjectIDsStayWithinInt32)
{
    // The high-water mark is the last ID in use and the next one is one higher: raising it to 100
    // gives 101. A lower mark must not take it back, or IDs already handed out would come again.
    TVellumMemoryDatabaseData database;
    EXPECT_EQ(database.NextObjectID(), 1);
    database.RaiseObjectIDHighWater(100);
    EXPECT_EQ(database.NextObjectID(), 101);
    database.RaiseObjectIDHighWater(50);  // lower: unchanged
    EXPECT_EQ(database.NextObjectID(), 102);
    // The parameter is wider than 32 bits, so a value one above INT32_MAX arrives intact and can
    // be refused instead of wrapping to a negative ID.
    EXPECT_VELLUM_ERROR(database.RaiseObjectIDHighWater(int64_t{INT32_MAX} + 1), 10417, "Invalid object id");
    EXPECT_VELLUM_ERROR(database.RaiseObjectIDHighWater(-1), 10417, "Invalid object id");
    // The limit itself is accepted as a mark, but after it no further ID fits and the request has
    // to raise.
    database.RaiseObjectIDHighWater(INT32_MAX);
    EXPECT_VELLUM_ERROR(database.NextObjectID(), 30009, "overflow");
}

TEST(DatabaseData, LeavesTheGlobalListWhenDestroyed)
{
    auto database = std::make_unique<TVellumMemoryDatabaseData>();
    DatabaseList().Add(database.get());
    {
        // The block gives up the lock before the database is destroyed, since taking the database
        // off the list needs that same list.
        tw::TThreadList<TVellumDatabaseData*>::Locked list(DatabaseList());
        EXPECT_EQ(list->size(), 1u);
    }
    database.reset();
    tw::TThreadList<TVellumDatabaseData*>::Locked list(DatabaseList());
    EXPECT_TRUE(list->empty());
}

namespace {

// A database whose table locks can be refused and whose collected locks can be set.
class LockingDatabase : public TVellumMemoryDatabaseData {
public:
    // Plays the part of locks the session still holds; a new transaction asks for them and refuses
    // to start if it finds one.
    void CollectSessionLocks(int32_t, std::vector<TVellumTableLockItemForSession>& list) override
    {
        list = collected;
    }
    bool LockTable(const std::string& name, int32_t, TVellumTableLockItemForSession& item, uint8_t mode) override
    {
        calls.push_back(name + ":" + std::to_string(mode));
        // The count is cleared whether or not the lock is then refused.
        if (mode == 3) item.Counters[3] = 0;
        return mode != refuseMode;
    }
    bool UnlockTable(const std::string&, int32_t, TVellumTableLockItemForSession&) override { return unlockOk; }

    std::vector<TVellumTableLockItemForSession> collected;
    std::vector<std::string> calls;
    // -1 refuses nothing, because no mode of type uint8_t can equal it.
    int refuseMode = -1;
    bool unlockOk = true;
};

} // namespace

TEST(Transaction, LocksCommitAndRefusals)
{
    LockingDatabase database;
    TestSession session;
    {
        TVellumTransaction transaction(&session, &database);
        // A shared lock asks for modes 0 and 1, named IS and S in the messages, and an exclusive
        // one adds mode 5, named X. Names are put into upper case, so items and Items end up in
        // one entry.
        transaction.LockTable("items", false);
        transaction.LockTable("Items", true);
        EXPECT_EQ(database.calls, (std::vector<std::string>{"ITEMS:0", "ITEMS:1", "ITEMS:5"}));
        ASSERT_EQ(transaction.TableLocks().size(), 1u);
        EXPECT_EQ(transaction.TableLocks()[0].TableName, "ITEMS");
        // A transaction has to be committed or rolled back before it can be closed.
        EXPECT_VELLUM_ERROR(transaction.Close(), 10819, "Transaction is not finished");
        transaction.Commit(false);
        EXPECT_TRUE(transaction.Finished());
        EXPECT_TRUE(transaction.TableLocks().empty());
        transaction.Close();
    }
    struct Case {
        int refuseMode;
        bool exclusive;
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {5, true, 10827, "Error - cannot lock table in 'X' mode, table name = 'T'"},
        {0, false, 10828, "Error - cannot lock table in 'IS' mode, table name = 'T'"},
        {1, false, 10829, "Error - cannot lock table in 'S' mode, table name = 'T'"},
    };
    for (const Case& c : cases) {
        database.refuseMode = c.refuseMode;
        TVellumTransaction transaction(&session, &database);
        EXPECT_VELLUM_ERROR(transaction.LockTable("T", c.exclusive), c.code, c.text);
        // A refused lock does not finish the transaction. When mode 1 is refused, mode 0 has
        // already been granted, and the rollback is what ends the transaction.
        transaction.Rollback();
    }
    // A changed table that cannot be locked at commit rolls the transaction back.
    database.refuseMode = 3;
    {
        TVellumTransaction transaction(&session, &database);
        transaction.LockTable("T", false);
        // No row is changed in this test, so the mark of a change is set by hand. It makes Commit
        // ask for mode 3, which the database refuses.
        const_cast<TVellumTableLockItemForSession&>(transaction.TableLocks()[0]).Counters[3] = 1;
        EXPECT_VELLUM_ERROR(transaction.Commit(false), 10826, "Commit operation failed - rollback called");
        EXPECT_TRUE(transaction.Finished());
    }
    database.refuseMode = -1;
    database.unlockOk = false;
    {
        TVellumTransaction transaction(&session, &database);
        transaction.LockTable("T", false);
        // The unlock failure reaches a caller who rolls back explicitly, while the destructor that
        // runs next has to keep quiet about it.
        EXPECT_VELLUM_ERROR(transaction.Rollback(), 10825, "Cannot unlock table 'T' in transaction");
    }
    database.unlockOk = true;
    TVellumTableLockItemForSession remaining;
    remaining.TableName = "LOCKED";
    remaining.Counters[2] = 1;
    database.collected = {remaining};
    // The check is in the constructor, so no transaction object comes into being.
    EXPECT_VELLUM_ERROR(TVellumTransaction(&session, &database), 10824,
                        "Cannot start transaction due to remaining table locks in table 'LOCKED'");
}

// An exception that left the destructor would end the program, so the failing rollback has to be
// swallowed there. The lock is taken first so that the rollback has something it cannot unlock.
TEST(Transaction, DestroyingAnUnfinishedTransactionIsQuiet)
{
    LockingDatabase database;
    database.unlockOk = false;  // the rollback inside the destructor fails
    TestSession session;
    auto transaction = std::make_unique<TVellumTransaction>(&session, &database);
    transaction->LockTable("T", false);
    EXPECT_NO_THROW(transaction.reset());
}
