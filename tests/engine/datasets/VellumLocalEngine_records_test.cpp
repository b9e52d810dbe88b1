/*
 * Exercises the local engine's cursor end to end: navigation, posting and deleting, BLOB streams,
 * projection, filters, ranges, key search, locate, batch changes and the hooks the engine
 * installs. Tests open a cursor on a small table, change the record buffer or the view settings,
 * call one operation, and then read the table back to see which records it reached. An update or
 * delete finds its record through the ID stored in the buffer, so tests copy an ID there before
 * posting. One set of fixtures runs on tables made by shared helpers, another on a memory table
 * that can refuse edits and counts BLOB write-backs. Results are checked through ResultCode for
 * refused edits and through raised errors for wrong arguments.
 */
#include "engine/datasets/VellumLocalBLOBStream.h"
#include "engine/datasets/VellumLocalEngine.h"
#include "engine/sql/VellumConditions.h"
#include "engine/storage/VellumTempEngine.h"
#include "tests/engine/datasets/LocalEngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

namespace vellum::test_support {
namespace {

using test_support::RaisedBy;

// Reads the ID that travels inside the record buffer, which may differ from the cursor's
// CurrentRecordID. The bytes are copied out because RecordIDOffset need not be aligned for the ID
// type.
TVellumRecordID BufferRecordID(TVellumCursor& cursor)
{
    TVellumRecordID id;
    std::memcpy(&id, static_cast<uint8_t*>(cursor.RecordBuffer) + cursor.RecordIDOffset, sizeof id);
    return id;
}

// The state is the single byte straight after the record ID, so its place follows from
// RecordIDOffset and the size of the ID.
uint8_t BufferState(TVellumCursor& cursor)
{
    return static_cast<uint8_t*>(cursor.RecordBuffer)[cursor.RecordIDOffset + sizeof(TVellumRecordID)];
}

// Without a buffer the value goes to the cursor's own record, which the next PostRecord stores.
// LocalRanges passes a key buffer instead, and the same field numbers then apply to the key.
void SetInt(TVellumCursor& cursor, int32_t fieldNo, int32_t value, void* buffer = nullptr)
{
    TVellumVariant v;
    v.SetAsInteger(value);
    cursor.SetFieldValue(v, fieldNo, buffer, true);
}

void SetText(TVellumCursor& cursor, int32_t fieldNo, const std::string& value, void* buffer = nullptr)
{
    TVellumVariant v;
    v.SetAsString(value);
    cursor.SetFieldValue(v, fieldNo, buffer, true);
}

// A null field gives the text <null>, so a comparison can tell it apart from an empty string.
std::string Text(TVellumCursor& cursor, int32_t fieldNo)
{
    TVellumVariant v;
    cursor.GetFieldValue(v, fieldNo, true, true);
    return v.IsNull() ? "<null>" : v.GetAsString();
}

// Rewinds first, so the result does not depend on where earlier reads or writes left the stream.
// An empty stream is answered without a read.
std::string ReadAll(TVellumStream& stream)
{
    std::string text(static_cast<size_t>(stream.GetSize()), '\0');
    stream.Seek(0, tw::soBeginning);
    if (!text.empty()) stream.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
    return text;
}

class LocalRecords : public LocalEngineFixture {
protected:
    void SetUp() override
    {
        // Runs before the base set-up, so the index factory and filter evaluator are already
        // installed when the base fixture or a test first touches a table.
        InitLocalEngine();
        LocalEngineFixture::SetUp();
    }

    // A table of the given fields and indexes; constraints may be added by the caller.
    void Create(const std::string& name, const std::vector<FieldSpec>& fieldSpecs,
                const std::vector<std::pair<const char*, std::vector<std::string>>>& indexes = {},
                const std::function<void(TVellumConstraintDefs&)>& constraints = {})
    {
        TVellumFieldDefs fields;
        TVellumIndexDefs indexDefs;
        TVellumConstraintDefs constraintDefs;
        AddFields(fields, fieldSpecs);
        for (const auto& index : indexes) AddIndexDef(indexDefs, index.first, index.second);
        // An empty std::function tests false, so a table without constraints needs no callback.
        if (constraints) constraints(constraintDefs);
        // The cursor that creates the table is a temporary and is gone after this statement; the
        // caller opens a cursor of its own.
        MakeCursor(name)->CreateTable(fields, indexDefs, constraintDefs);
    }

    // The rows are filled in before the cursor opens, and the order of ids becomes the store order
    // that tests compare with. The caller has to Close the returned cursor.
    std::unique_ptr<TVellumLocalCursor> OpenItems(const std::vector<int32_t>& ids, bool withIndex = false)
    {
        CreateItems("Items", withIndex);
        FillItems("Items", ids);
        auto cursor = MakeCursor("Items");
        Open(*cursor);
        return cursor;
    }

    // Starts behind the last record, so the first step back reads it. The loop stops at the first
    // answer other than grOK, which leaves the cursor before the first record; the navigation test
    // builds on that.
    std::vector<int64_t> ReadBackwards(TVellumLocalCursor& cursor, int32_t fieldNo = 0)
    {
        std::vector<int64_t> values;
        cursor.SetToEnd();
        while (cursor.GetRecord(grmPrior) == grOK) values.push_back(IntField(cursor, fieldNo));
        return values;
    }
};

using Ids = std::vector<int64_t>;

// ---------------------------------------------------------------------------------------------
// Records and navigation

TEST_F(LocalRecords, NavigatesBothWaysInStoreAndIndexOrder)
{
    // The ids are neither ascending nor descending, so store order and index order give different
    // lists in both directions.
    auto cursor = OpenItems({30, 10, 20}, true);
    EXPECT_EQ(cursor->GetRecordCount(), 3);
    EXPECT_EQ(ReadColumn(*cursor), (Ids{30, 10, 20}));
    EXPECT_EQ(ReadBackwards(*cursor), (Ids{20, 10, 30}));

    cursor->SetIndexName("ById");
    EXPECT_EQ(ReadColumn(*cursor), (Ids{10, 20, 30}));
    EXPECT_EQ(ReadBackwards(*cursor), (Ids{30, 20, 10}));
    // The backward read has already run off the front; one more step back must answer grBOF again
    // and not wrap round or fail.
    EXPECT_EQ(cursor->GetRecord(grmPrior), grBOF);

    // A record number found by reading leads back to the same record.
    cursor->SetToBegin();
    cursor->GetRecord(grmNext);
    cursor->GetRecord(grmNext);
    // Two steps in ById order over 10, 20, 30 end on 20, so this number stands for the record with
    // Id 20.
    const int64_t recNo = cursor->GetRecNo();
    cursor->SetToBegin();
    // The cursor was sent back to the beginning just before, so reading 20 afterwards can come
    // only from the record number and not from a position left over.
    cursor->SetRecNo(recNo);
    ASSERT_EQ(cursor->GetRecord(grmCurrent), grOK);
    EXPECT_EQ(IntField(*cursor, 0), 20);
    EXPECT_TRUE(cursor->RecordExists());
    Close(*cursor);
}

// Nine fields need nine null flags, one more than a byte holds, so the flags take two bytes. Both
// are expected to be 255, which means the second byte is filled whole although one flag in it is
// used, and byte 2 must stay 0.
TEST_F(LocalRecords, InitRecordBufferMakesEveryFieldNull)
{
    std::vector<FieldSpec> nine;
    static const char* names[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9"};
    for (const char* name : names) nine.push_back({name, FieldTypes::Integer});
    Create("Nine", nine);
    auto cursor = MakeCursor("Nine");
    Open(*cursor);
    // Cleared beforehand, so the 255 values found below were written by InitRecordBuffer and not
    // left from earlier use.
    std::memset(cursor->RecordBuffer, 0, static_cast<size_t>(cursor->RecordBufferSize));
    cursor->InitRecordBuffer(cursor->RecordBuffer, false);
    const auto* bytes = static_cast<const uint8_t*>(cursor->RecordBuffer);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[1], 255);
    EXPECT_EQ(bytes[2], 0);
    Close(*cursor);
}

// ---------------------------------------------------------------------------------------------
// Edits

TEST_F(LocalRecords, InsertLeavesTheNewRecordIDAndState3InTheBuffer)
{
    auto cursor = OpenItems({});
    Append(*cursor, 5);
    EXPECT_EQ(cursor->ResultCode, crDone);
    // After a successful insert the buffer names the new record, so it could serve a later update
    // or delete as it stands.
    EXPECT_EQ(BufferRecordID(*cursor), cursor->CurrentRecordID);
    EXPECT_EQ(BufferState(*cursor), 3);
    EXPECT_EQ(cursor->GetRecordCount(), 1);
    Close(*cursor);
}

TEST_F(LocalRecords, EditPostsTheRecordTheBufferCameFrom)
{
    auto cursor = OpenItems({1, 2, 3});
    cursor->SetToBegin();
    cursor->GetRecord(grmNext);
    cursor->GetRecord(grmNext);  // on 2
    const TVellumRecordID second = cursor->CurrentRecordID;
    // The test stores the ID itself and so does not depend on whether GetRecord puts it into the
    // buffer.
    std::memcpy(static_cast<uint8_t*>(cursor->RecordBuffer) + cursor->RecordIDOffset, &second, sizeof second);
    // The old image is copied after the ID was stored, so it names record 2 as well. The test
    // allocates this buffer and has to free it.
    cursor->OldRecordBuffer = cursor->AllocRecordBuffer();
    std::memcpy(cursor->OldRecordBuffer, cursor->RecordBuffer, static_cast<size_t>(cursor->RecordBufferSize));

    cursor->BeginEdit();
    EXPECT_EQ(cursor->ResultCode, crDone);
    SetText(*cursor, 1, "two");
    // The cursor has moved on meanwhile; the buffer still names record 2.
    cursor->GetRecord(grmNext);
    // Reading record 3 replaced the buffer's contents, so the ID and both fields are set again.
    // CurrentRecordID still points at record 3: a post that went by the cursor's position would
    // give n1, n2, two instead of n1, two, n3.
    std::memcpy(static_cast<uint8_t*>(cursor->RecordBuffer) + cursor->RecordIDOffset, &second, sizeof second);
    SetInt(*cursor, 0, 2);
    SetText(*cursor, 1, "two");
    cursor->PostRecord(false);
    EXPECT_EQ(cursor->ResultCode, crDone) << cursor->ResultText;

    std::vector<std::string> names;
    cursor->SetToBegin();
    while (cursor->GetRecord(grmNext) == grOK) names.push_back(Text(*cursor, 1));
    EXPECT_EQ(names, (std::vector<std::string>{"n1", "two", "n3"}));

    // Delete takes its record from the buffer as well.
    cursor->SetToBegin();
    cursor->GetRecord(grmNext);
    const TVellumRecordID first = cursor->CurrentRecordID;
    // As with the update, the ID must be in the buffer before the call, because DeleteRecord looks
    // there for the record to remove.
    std::memcpy(static_cast<uint8_t*>(cursor->RecordBuffer) + cursor->RecordIDOffset, &first, sizeof first);
    cursor->DeleteRecord();
    EXPECT_EQ(cursor->ResultCode, crDone);
    EXPECT_EQ(ReadColumn(*cursor), (Ids{2, 3}));

    // The edit was posted and the delete is done, so there is no insert to cancel; the call still
    // has to answer crDone.
    cursor->CancelRecord(true);
    EXPECT_EQ(cursor->ResultCode, crDone);
    // Freed while the cursor is still open, since the buffer came from that cursor.
    cursor->FreeRecordBuffer(cursor->OldRecordBuffer);
    Close(*cursor);
}

TEST_F(LocalRecords, ANotNullViolationAnswersMinus8AndChangesNothing)
{
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    // Takes the usual field list without creating the table, because the constraint has to be
    // added to the definitions before CreateTable sees them.
    ItemsDefs(fields, indexes, false);
    TVellumConstraintDefNotNull* notNull = constraints.AddNotNull();
    notNull->Name = "NameRequired";
    notNull->FieldName = "Name";
    MakeCursor("Items")->CreateTable(fields, indexes, constraints);
    FillItems("Items", {1});

    auto cursor = MakeCursor("Items");
    Open(*cursor);
    // Initialising the buffer makes every field null. Setting just Id afterwards leaves Name null,
    // and that is what the constraint rejects.
    cursor->InitRecordBuffer(cursor->RecordBuffer, true);
    SetInt(*cursor, 0, 2);
    const TVellumRecordID idBefore = BufferRecordID(*cursor);
    cursor->PostRecord(true);
    EXPECT_EQ(cursor->ResultCode, crConstraintFailed);
    EXPECT_EQ(cursor->ResultText,
              "Constraint 'NameRequired' violated. Value in field 'Name' cannot be null - Native error: 30026");
    EXPECT_EQ(cursor->GetRecordCount(), 1);
    // The rejected post must leave the ID in the buffer as it was, so the same buffer can be
    // corrected and posted again.
    EXPECT_EQ(BufferRecordID(*cursor), idBefore);

    // The next post of the same cursor starts from a clean result.
    SetText(*cursor, 1, "ok");
    // Id is still 2 from the first attempt and only Name was added. Code and text of the failure
    // must both be gone, and the count goes from 1 to 2.
    cursor->PostRecord(true);
    EXPECT_EQ(cursor->ResultCode, crDone);
    EXPECT_TRUE(cursor->ResultText.empty());
    EXPECT_EQ(cursor->GetRecordCount(), 2);
    Close(*cursor);
}

// A memory table that can refuse edits and counts BLOB write-backs.
class ProbeTable : public TVellumMemoryTableData {
public:
    using TVellumMemoryTableData::TVellumMemoryTableData;
    bool InsertRecord(TVellumCursor* cursor) override
    {
        if (!refuse) return TVellumMemoryTableData::InsertRecord(cursor);
        // A store that gives up half-way may have touched the cursor already.
        cursor->CurrentRecordID = TVellumRecordID{77, 0};
        // Together with the changed CurrentRecordID this spoils the cursor on purpose. The
        // cursor's PostRecord has to put both back, which the refusal test checks.
        cursor->AtEnd = true;
        return false;
    }
    bool UpdateRecord(TVellumCursor* cursor) override
    {
        // When refusing, the base method is not called at all, so the stored record stays
        // untouched.
        return !refuse && TVellumMemoryTableData::UpdateRecord(cursor);
    }
    bool DeleteRecord(TVellumCursor* cursor) override
    {
        return !refuse && TVellumMemoryTableData::DeleteRecord(cursor);
    }
    void WriteBlob(TVellumCursor* cursor, int32_t fieldNo, TVellumCompressedBLOBStream& stream, bool modified) override
    {
        // Counted before forwarding and whatever modified says, so the number is that of calls,
        // not of changed BLOBs.
        ++writeBacks;
        TVellumMemoryTableData::WriteBlob(cursor, fieldNo, stream, modified);
    }
    // Off at first, so a test can insert its rows normally and switch the refusals on afterwards.
    bool refuse = false;
    int writeBacks = 0;
};

// Makes the engine work on ProbeTable: when a cursor needs table data, this override supplies the
// probe in place of the plain memory table.
class ProbeDatabase : public TVellumMemoryDatabaseData {
public:
    TVellumTableData* CreateTableData(TVellumCursor* cursor) override
    {
        auto* table = new ProbeTable(this, cursor->MemoryTableAllocBy);
        // Named before AddTable, so the table is already known by its name when it joins the
        // database's list. It is not deleted here.
        table->TableName = cursor->TableName;
        AddTable(table);
        return table;
    }
};

// Fixture with one session and one open cursor on the in-memory table Notes. The test reaches the
// store behind the cursor through table, to switch refusals on or read the write-back count.
class ProbeRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitLocalEngine();
        session.Connect(true);
        ASSERT_TRUE(session.IsConnected());
        TVellumFieldDefs fields;
        TVellumIndexDefs indexes;
        TVellumConstraintDefs constraints;
        AddFields(fields, {{"Id", FieldTypes::Integer}, {"Body", FieldTypes::Memo}, {"Note", FieldTypes::Memo}});
        // Cursor() sets session, table name and InMemory before the first use, and the same object
        // is then opened, so CreateTable and OpenTable address the same table.
        Cursor().CreateTable(fields, indexes, constraints);
        cursor.OpenTable(nullptr, nullptr, nullptr);
        cursor.RefreshFieldDefs();
        cursor.RecordBuffer = cursor.AllocRecordBuffer();
        // The cast shows that the table really came from ProbeDatabase. If it gave null, refuse
        // and writeBacks would have no effect on what the cursor does, so the set-up stops here.
        table = dynamic_cast<ProbeTable*>(cursor.TableData());
        ASSERT_NE(table, nullptr);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the buffer goes while the cursor is open, the table closes
        // while the session is connected, and the session disconnects last.
        cursor.FreeRecordBuffer(cursor.RecordBuffer);
        cursor.CloseTable();
        session.Connect(false);
    }
    TVellumLocalCursor& Cursor()
    {
        cursor.Session = &session;
        cursor.TableName = "Notes";
        cursor.InMemory = true;
        return cursor;
    }
    // Inserts (id, body) with the body written through a BLOB stream.
    void Insert(int32_t id, const std::string& body)
    {
        cursor.InitRecordBuffer(cursor.RecordBuffer, true);
        SetInt(cursor, 0, id);
        // The BLOB is opened after the buffer was initialised and closed before the post.
        // CloseBlob is what carries the body into the record, so a post ahead of it would store
        // the record without the text.
        TVellumStream* stream = cursor.OpenBlob(true, 1, bmWrite);
        stream->WriteBuffer(body.data(), static_cast<int32_t>(body.size()));
        stream->Modified = true;
        cursor.CloseBlob(1);
        cursor.PostRecord(true);
        // A failed ASSERT leaves this helper but not the calling test, which is why callers go on
        // to assert First() themselves.
        ASSERT_EQ(cursor.ResultCode, crDone) << cursor.ResultText;
    }
    // Puts the cursor on the first record and reads it from the table again, so tests also use it
    // after a post to see what was stored rather than what the buffer held.
    bool First()
    {
        cursor.SetToBegin();
        return cursor.GetRecord(grmNext) == grOK;
    }

    // Members are destroyed in reverse order of declaration: the cursor goes first, then the
    // session, then the database both of them work on.
    ListedDatabase<ProbeDatabase> memory{"MEMORY"};
    TVellumLocalSession session{"MEMORY"};
    TVellumLocalCursor cursor;
    ProbeTable* table = nullptr;
};

TEST_F(ProbeRecords, RefusedEditsAnswerTheirCodesAndARefusedInsertLeavesTheBufferAlone)
{
    Insert(1, "one");
    ASSERT_TRUE(First());
    const TVellumRecordID onRecord = cursor.CurrentRecordID;

    table->refuse = true;
    cursor.InitRecordBuffer(cursor.RecordBuffer, true);
    SetInt(cursor, 0, 2);
    // An ID that belongs to no record here, together with state 9 instead of the 3 a successful
    // insert leaves. Either value changing would show that the refused insert wrote to the buffer.
    const TVellumRecordID marker{1234, 5};
    auto* buffer = static_cast<uint8_t*>(cursor.RecordBuffer);
    std::memcpy(buffer + cursor.RecordIDOffset, &marker, sizeof marker);
    buffer[cursor.RecordIDOffset + sizeof marker] = 9;
    cursor.PostRecord(true);
    EXPECT_EQ(cursor.ResultCode, crInsertRefused);
    EXPECT_EQ(cursor.ResultText, "Error adding record");
    EXPECT_EQ(BufferRecordID(cursor), marker);
    EXPECT_EQ(BufferState(cursor), 9);
    // ProbeTable set the current ID to 77 and AtEnd to true before refusing, so these two checks
    // pass only if the cursor restored its earlier position.
    EXPECT_EQ(cursor.CurrentRecordID, onRecord);
    EXPECT_FALSE(cursor.AtEnd);

    // The marker has to be replaced by a real ID first. Update and delete look up their record
    // through the buffer, and the refusal should come from the store, not from a record that
    // cannot be found.
    std::memcpy(buffer + cursor.RecordIDOffset, &onRecord, sizeof onRecord);
    cursor.PostRecord(false);
    EXPECT_EQ(cursor.ResultCode, crUpdateRefused);
    EXPECT_EQ(cursor.ResultText, "Error updating record");
    cursor.DeleteRecord();
    EXPECT_EQ(cursor.ResultCode, crDeleteRefused);
    EXPECT_EQ(cursor.GetRecordCount(), 1);
}

TEST_F(ProbeRecords, BlobFieldsGoThroughTheLocalStream)
{
    Insert(1, "hello");
    ASSERT_TRUE(First());
    EXPECT_EQ(Text(cursor, 1), "hello");

    // Any number of readers; one writer per field, next to readers.
    TVellumStream* r1 = cursor.OpenBlob(false, 1, bmRead);
    TVellumStream* r2 = cursor.OpenBlob(false, 1, bmRead);
    EXPECT_EQ(ReadAll(*r1), "hello");
    EXPECT_EQ(ReadAll(*r2), "hello");
    // The one writer is allowed although two readers of the same field are open. Both writing
    // modes count as a writer, so the next two attempts fail whether they ask for bmWrite or
    // bmReadWrite.
    TVellumStream* w = cursor.OpenBlob(false, 1, bmReadWrite);
    ExpectRaised([&] { cursor.OpenBlob(false, 1, bmWrite); }, 10115,
                 "BLOB field already opened. FieldNo = 1, FieldName = Body");
    ExpectRaised([&] { cursor.OpenBlob(false, 1, bmReadWrite); }, 10115,
                 "BLOB field already opened. FieldNo = 1, FieldName = Body");
    EXPECT_NE(cursor.OpenBlob(false, 2, bmWrite), nullptr);  // another field
    // Moves to the end so that the six bytes are appended to hello instead of overwriting it.
    w->Seek(0, tw::soEnd);
    w->WriteBuffer(" world", 6);
    w->Modified = true;
    cursor.CloseBlob(1);  // every stream of the field
    // Four streams were open: two readers and a writer on field 1, and a writer on field 2.
    // Closing field 1 removes three, and the refused opens must not have left entries of their
    // own.
    EXPECT_EQ(cursor.OpenBlobList.size(), 1u);
    cursor.CloseBlob(2);
    EXPECT_TRUE(cursor.OpenBlobList.empty());
    // PostRecord(false) updates the record named in the buffer, so the ID of the current record is
    // stored there first.
    std::memcpy(static_cast<uint8_t*>(cursor.RecordBuffer) + cursor.RecordIDOffset, &cursor.CurrentRecordID,
                sizeof(TVellumRecordID));
    cursor.PostRecord(false);
    ASSERT_EQ(cursor.ResultCode, crDone) << cursor.ResultText;
    ASSERT_TRUE(First());
    EXPECT_EQ(Text(cursor, 1), "hello world");

    // Field numbers count in the projection.
    ExpectRaised([&] { cursor.OpenBlob(false, 3, bmRead); }, 10110,
                 "Invalid field number - FieldNo = 3, FieldCount = 3");
    // Valid numbers here are 0 to 2. Closing reports a wrong number under a code of its own,
    // 10118, where opening uses 10110.
    ExpectRaised([&] { cursor.CloseBlob(-1); }, 10118, "Invalid field number - FieldNo = -1, FieldCount = 3");
    // With Body as the one field shown, it becomes field 0. Number 1, which meant Body until now,
    // is out of range although the table still has three fields.
    cursor.SetProjection({"Body"}, {"Text"});
    ExpectRaised([&] { cursor.OpenBlob(false, 1, bmRead); }, 10110,
                 "Invalid field number - FieldNo = 1, FieldCount = 1");
    TVellumStream* shown = cursor.OpenBlob(false, 0, bmRead);
    EXPECT_EQ(ReadAll(*shown), "hello world");
    cursor.CloseBlob(0);
    EXPECT_TRUE(cursor.OpenBlobList.empty());
}

// Stands for the dataset's BLOB stream: it hears when the cursor lets its stream go.
class StreamOwner : public TVellumLocalBLOBOwner {
public:
    void LocalStreamFreed(bool keptInRecord) noexcept override
    {
        ++told;
        // Calls are counted rather than flagged, so a second notice for the same stream would be
        // noticed.
        kept = keptInRecord;
    }
    int told = 0;
    bool kept = false;
};

TEST_F(ProbeRecords, ClosingAStreamWithAnOwnerWritesItBackOnceAndTellsTheOwnerOnce)
{
    Insert(1, "a");
    ASSERT_TRUE(First());
    // OpenBlob returns the general stream type; Owner belongs to the local stream class, so the
    // cast is needed to set it.
    auto* stream = dynamic_cast<TVellumLocalBLOBStream*>(cursor.OpenBlob(false, 1, bmReadWrite));
    ASSERT_NE(stream, nullptr);
    stream->Seek(0, tw::soEnd);
    stream->WriteBuffer("b", 1);
    stream->Modified = true;
    StreamOwner owner;
    // The stream holds a pointer to this local object, so the owner has to live until the stream
    // is closed. CloseBlob below does that while owner is still in scope.
    stream->Owner = &owner;
    // The insert above has already caused write-backs, so the test compares with this starting
    // count instead of with zero.
    const int before = table->writeBacks;
    cursor.CloseBlob(1);
    EXPECT_EQ(table->writeBacks - before, 1);
    EXPECT_EQ(owner.told, 1);
    EXPECT_TRUE(owner.kept);
    EXPECT_TRUE(cursor.OpenBlobList.empty());
    std::memcpy(static_cast<uint8_t*>(cursor.RecordBuffer) + cursor.RecordIDOffset, &cursor.CurrentRecordID,
                sizeof(TVellumRecordID));
    cursor.PostRecord(false);
    ASSERT_TRUE(First());
    EXPECT_EQ(Text(cursor, 1), "ab");

    // Freeing tells the owner too, that nothing was written back.
    auto* again = dynamic_cast<TVellumLocalBLOBStream*>(cursor.OpenBlob(false, 1, bmWrite));
    StreamOwner second;
    again->Owner = &second;
    again->Modified = true;
    // The stream is marked as modified, yet FreeBlobs discards it. The owner hears false, and the
    // write-back count stays at the one from the earlier close.
    cursor.FreeBlobs(false);
    EXPECT_EQ(second.told, 1);
    EXPECT_FALSE(second.kept);
    EXPECT_EQ(table->writeBacks - before, 1);
    EXPECT_TRUE(cursor.OpenBlobList.empty());
}

TEST_F(ProbeRecords, FreeingOnlyWritableStreamsEndsAndKeepsTheReaders)
{
    Insert(1, "a");
    ASSERT_TRUE(First());
    TVellumStream* reader = cursor.OpenBlob(false, 1, bmRead);
    cursor.OpenBlob(false, 2, bmWrite);
    cursor.OpenBlob(false, 1, bmWrite);
    TVellumStream* reader2 = cursor.OpenBlob(false, 2, bmRead);
    // The list is reader, writer, writer, reader at this point. Removing entries while walking it
    // must not skip the second writer or get stuck on the reader at the front.
    cursor.FreeBlobs(true);
    // The readers that remain are the same objects in their old order.
    EXPECT_EQ(cursor.OpenBlobList, (std::vector<TVellumStream*>{reader, reader2}));
    cursor.FreeBlobs(true);  // only readers left: nothing to do, and it still ends
    EXPECT_EQ(cursor.OpenBlobList.size(), 2u);
    cursor.FreeBlobs(false);
    EXPECT_TRUE(cursor.OpenBlobList.empty());

    // A cancelled insert frees the streams it opened for writing.
    cursor.InitRecordBuffer(cursor.RecordBuffer, true);
    TVellumStream* w = cursor.OpenBlob(true, 1, bmWrite);
    w->WriteBuffer("x", 1);
    // The writer was never closed, so its x never reached the record. Cancelling has to free the
    // stream as well, or it would stay in the list for a record that no longer exists.
    cursor.CancelRecord(true);
    EXPECT_EQ(cursor.ResultCode, crDone);
    EXPECT_TRUE(cursor.OpenBlobList.empty());
    EXPECT_EQ(cursor.GetRecordCount(), 1);
}

TEST(LocalRecordsTemporary, ATemporaryResultTableRefusesEdits)
{
    InitLocalEngine();
    ListedDatabase<TVellumTemporaryDatabaseData> temp;
    TVellumLocalSession tempSession("TEMP");
    tempSession.Connect(true);
    TVellumLocalCursor cursor;
    cursor.Session = &tempSession;
    cursor.TableName = "Result";
    cursor.Temporary = true;
    cursor.KeepTemporaryTable = true;
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    AddFields(fields, {{"A", FieldTypes::Integer}});
    cursor.CreateTable(fields, indexes, constraints);
    cursor.OpenTable(nullptr, nullptr, nullptr);
    cursor.RefreshFieldDefs();
    cursor.RecordBuffer = cursor.AllocRecordBuffer();
    cursor.InitRecordBuffer(cursor.RecordBuffer, true);
    SetInt(cursor, 0, 7);
    // Inserting is still accepted, since a result table has to be filled. The refusals below
    // concern beginning an edit, deleting and cancelling.
    cursor.PostRecord(true);
    ASSERT_EQ(cursor.ResultCode, crDone) << cursor.ResultText;
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetRecord(grmNext), grOK);

    // The cursor stands on a record that was just read, so the refusals cannot be put down to a
    // missing record. Each operation answers with its own code.
    cursor.BeginEdit();
    EXPECT_EQ(cursor.ResultCode, crCannotEditTemporary);
    cursor.DeleteRecord();
    EXPECT_EQ(cursor.ResultCode, crCannotDeleteTemporary);
    cursor.CancelRecord(false);
    EXPECT_EQ(cursor.ResultCode, crCannotCancelTemporary);
    EXPECT_EQ(cursor.GetRecordCount(), 1);
    cursor.FreeRecordBuffer(cursor.RecordBuffer);
    // Cleared before closing, so that CloseTable is no longer asked to keep the table.
    cursor.KeepTemporaryTable = false;
    cursor.CloseTable();
    tempSession.Connect(false);
}

// ---------------------------------------------------------------------------------------------
// Projection

TEST_F(LocalRecords, ProjectionSelectsAndRenamesWithoutChangingTheRecord)
{
    Create("T", {{"A", FieldTypes::Integer}, {"B", FieldTypes::Varchar, 10}, {"C", FieldTypes::Integer}});
    auto cursor = MakeCursor("T");
    Open(*cursor);
    cursor->InitRecordBuffer(cursor->RecordBuffer, true);
    SetInt(*cursor, 0, 1);
    SetText(*cursor, 1, "bee");
    SetInt(*cursor, 2, 3);
    cursor->PostRecord(true);
    // Remembered to show below that a projection of two fields does not shrink the record, which
    // still holds all three.
    const int32_t bufferSize = cursor->RecordBufferSize;

    // Names match whatever their case, so b finds B. An empty alias keeps the table's name, and X
    // renames A; the shown order is the order of the list, not that of the table.
    cursor->SetProjection({"b", "A"}, {"", "X"});
    ASSERT_EQ(cursor->ProjectionFieldDefs.Count(), 2);
    EXPECT_EQ(cursor->ProjectionFieldDefs.Field(0)->Name, "B");
    EXPECT_EQ(cursor->ProjectionFieldDefs.Field(0)->TableFieldNo, 1);
    EXPECT_EQ(cursor->ProjectionFieldDefs.Field(1)->Name, "X");
    EXPECT_EQ(cursor->ProjectionFieldDefs.Field(1)->TableFieldNo, 0);
    // The shown field points at the same bytes as the table field. A projection changes numbers
    // and names, not the record layout.
    EXPECT_EQ(cursor->ProjectionFieldDefs.Field(1)->BufferOffset, cursor->TableFieldDefs.Field(0)->BufferOffset);
    EXPECT_EQ(cursor->RecordBufferSize, bufferSize);
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetRecord(grmNext), grOK);
    TVellumVariant value;
    // With the last argument false, field numbers count in the projection: 1 is X and reads A's
    // value 1, while 0 is B and reads bee.
    cursor->GetFieldValue(value, 1, true, false);  // X is A
    EXPECT_EQ(value.GetAsInteger(), 1);
    cursor->GetFieldValue(value, 0, true, false);
    EXPECT_EQ(value.GetAsString(), "bee");
    // Filters find fields by their shown names too.
    cursor->SetFilterText("X = 1", false, false);
    EXPECT_EQ(cursor->GetRecordCount(), 1);
    cursor->ClearFilter();

    struct Case {
        std::vector<std::string> names, aliases;
        int32_t code;
        const char* message;
    } cases[] = {
        {{"A"}, {}, 10321, "Error - different lists length. L1 = 1, L2 = 0"},
        {{"A", "B"}, {"", "", ""}, 10321, "Error - different lists length. L1 = 2, L2 = 3"},
        {{}, {}, 10322, "No fields were specified while setting projection"},
        {{"C", "Zed"}, {"", ""}, 10323, "Cannot find field Zed"},
    };
    for (const Case& c : cases) {
        ExpectRaised([&] { cursor->SetProjection(c.names, c.aliases); }, c.code, c.message);
        // In the last case C is found before Zed fails. A list rebuilt in place would hold C alone
        // by then, so a count still at 2 shows that the old projection is replaced only on
        // success.
        EXPECT_EQ(cursor->ProjectionFieldDefs.Count(), 2) << c.message;  // unchanged
    }

    // An alias is cut to 255 bytes, never inside a character.
    const std::string alias = std::string(254, 'a') + "\xC3\xA9";
    // The alias is 254 letters plus one two-byte character, 256 bytes in all. A cut at 255 would
    // split that character, so the name ends at 254. C is not among the fields shown before, so
    // names are looked up in the table and not in the current projection.
    cursor->SetProjection({"C"}, {alias});
    EXPECT_EQ(cursor->ProjectionFieldDefs.Field(0)->Name, std::string(254, 'a'));
    Close(*cursor);
}

TEST_F(LocalRecords, AnAliasAnEarlierFieldIsNamedByBecomesOnlyTheLabel)
{
    Create("T", {{"A", FieldTypes::Integer}, {"B", FieldTypes::Integer}, {"C", FieldTypes::Integer}});
    auto cursor = MakeCursor("T");
    Open(*cursor);
    struct Case {
        std::vector<std::string> names, aliases;
        std::vector<std::string> shown;  // name:label
    } cases[] = {
        {{"A", "B"}, {"a", "a"}, {"a:a", "B:a"}},
        {{"B", "A"}, {"B", "b"}, {"B:B", "A:b"}},
        {{"A", "B", "C"}, {"x", "x", "B"}, {"x:x", "B:x", "C:B"}},
        {{"A", "B", "C"}, {"", "A", "B"}, {"A:", "B:A", "C:B"}},
        {{"A", "A", "A"}, {"a", "a", "a"}, {"a:a", "A_1:a", "A_2:a"}},
    };
    // An alias becomes the name unless an earlier shown field already has that name in any case;
    // the field then keeps its table name and the alias is just its label. For A, B, C with x, x,
    // B: A becomes x, B stays B, and C cannot take B. When the table name is taken too, a number
    // is added: A three times gives a, A_1, A_2.
    for (const Case& c : cases) {
        cursor->SetProjection(c.names, c.aliases);
        std::vector<std::string> shown;
        for (int32_t i = 0; i < cursor->ProjectionFieldDefs.Count(); ++i) {
            const TVellumFieldDef& field = *cursor->ProjectionFieldDefs.Field(i);
            shown.push_back(field.Name + ":" + field.DisplayName);
        }
        EXPECT_EQ(shown, c.shown);
    }
    Close(*cursor);
}

// ---------------------------------------------------------------------------------------------
// Filters

TEST_F(LocalRecords, FiltersByTextInTheCursorsOrder)
{
    CreateItems("Items", true);
    auto cursor = MakeCursor("Items");
    Open(*cursor);
    const std::vector<std::pair<int32_t, const char*>> rows = {{4, "Smith"}, {1, "smythe"}, {6, "Jones"},
                                                                {2, "Sm*"},   {5, "Brown"},  {3, "SMITH"}};
    for (const auto& [id, name] : rows) Append(*cursor, id, name);

    // No index is set yet, so the matches come in the order they were appended: 4, 6, 5.
    cursor->SetFilterText("Id > 3", false, false);
    EXPECT_EQ(cursor->GetRecordCount(), 3);
    EXPECT_EQ(ReadColumn(*cursor), (Ids{4, 6, 5}));
    EXPECT_EQ(ReadBackwards(*cursor), (Ids{5, 6, 4}));
    cursor->SetIndexName("ById");
    // The list of matches was built in store order. Resetting it makes the next read build it
    // again in ById order.
    cursor->ResetView();
    EXPECT_EQ(ReadColumn(*cursor), (Ids{4, 5, 6}));
    EXPECT_EQ(ReadBackwards(*cursor), (Ids{6, 5, 4}));

    struct Case {
        const char* text;
        bool ignoreCase, partial;
        Ids ids;
    } cases[] = {
        {"Name = 'Smith'", false, false, {4}},
        {"Name = 'SMITH'", true, false, {3, 4}},
        {"Name = 'Sm*'", false, false, {2}},
        {"Name = 'Sm*'", false, true, {2, 4}},
        {"Name = 'sm*'", true, true, {1, 2, 3, 4}},
        {"Id >= 2 AND Id < 5 OR Name = 'Brown'", false, false, {2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        // Without partial the star is an ordinary character, so Sm* finds only row 2. With it the
        // star stands for any ending, so Smith in row 4 matches as well, and ignoring case adds
        // smythe and SMITH. In the last case the Id bounds give 2, 3, 4 and the name adds 5.
        cursor->SetFilterText(c.text, c.ignoreCase, c.partial);
        EXPECT_EQ(ReadColumn(*cursor), c.ids) << c.text;
    }
    cursor->ClearFilter();
    EXPECT_EQ(cursor->FilterExpression, nullptr);
    EXPECT_EQ(cursor->GetRecordCount(), 6);
    Close(*cursor);
}

TEST_F(LocalRecords, AFilterTextThatDoesNotParseLeavesNoFilter)
{
    auto cursor = OpenItems({1, 2, 3, 4, 5});
    struct Case {
        const char* text;
        int32_t code;
    } cases[] = {{"   ", 30119}, {"Id >", 0}, {"Ghost = 1", 0}, {"Id = 1 Id", 0}};
    for (const Case& c : cases) {
        // A working filter is set before each bad text. The checks below then show that a failed
        // parse removes the earlier filter too: the count goes from 2 back to 5.
        cursor->SetFilterText("Id > 3", false, false);
        ASSERT_EQ(cursor->GetRecordCount(), 2);
        auto raised = RaisedBy([&] { cursor->SetFilterText(c.text, false, false); });
        ASSERT_TRUE(raised.has_value()) << c.text;
        // Code 0 in the table means that some error must be raised, whichever code it carries.
        if (c.code) {
            EXPECT_EQ(raised->code, c.code);
        }
        EXPECT_EQ(cursor->FilterExpression, nullptr) << c.text;
        EXPECT_FALSE(cursor->IsFiltered());
        EXPECT_EQ(cursor->GetRecordCount(), 5) << c.text;
        EXPECT_EQ(ReadColumn(*cursor), (Ids{1, 2, 3, 4, 5}));
    }
    Close(*cursor);
}

TEST_F(LocalRecords, ABoundFilterExpressionHasOneOwner)
{
    auto cursor = OpenItems({1, 2, 3, 4, 5, 6});
    // Gives up its ownership on return, because the cursor passed the expression by
    // SetFilterExpression becomes responsible for freeing it.
    auto parsed = [&](const char* text) {
        auto expression = std::make_unique<TVellumExpression>();
        ParseFilter(*expression, cursor.get(), text, false, false);
        return expression.release();
    };
    TVellumExpression* first = parsed("Id > 4");
    cursor->SetFilterExpression(first);
    EXPECT_EQ(ReadColumn(*cursor), (Ids{5, 6}));
    // Freeing the old expression before storing the new one would leave the cursor with a freed
    // pointer here, since both are the same object.
    cursor->SetFilterExpression(first);  // the same one again: kept, not freed
    EXPECT_EQ(ReadColumn(*cursor), (Ids{5, 6}));

    // A replacement takes effect at once: the view of the old one is not reused.
    cursor->SetFilterExpression(parsed("Id < 3"));
    EXPECT_EQ(cursor->GetRecordCount(), 2);
    // The old filter also matched two rows, so the count alone would not reveal a reused view; the
    // ids do.
    EXPECT_EQ(ReadColumn(*cursor), (Ids{1, 2}));

    // Text filter and bound filter both hold.
    cursor->SetFilterText("Id <> 1", false, false);
    EXPECT_EQ(ReadColumn(*cursor), (Ids{2}));
    // The cursor's own text filter handed over moves to the bound slot.
    cursor->SetFilterExpression(cursor->FilterExpression);
    // The expression changes slots and must not stay in both, or it would be freed twice. It also
    // replaces Id < 3 as the bound filter, so Id <> 1 alone decides and rows 3 to 6 come back.
    EXPECT_EQ(cursor->FilterExpression, nullptr);
    EXPECT_EQ(ReadColumn(*cursor), (Ids{2, 3, 4, 5, 6}));

    cursor->SetFilterExpression(nullptr);
    EXPECT_EQ(cursor->GetRecordCount(), 6);

    // An expression that cannot bind is freed by the cursor and changes nothing.
    cursor->SetFilterExpression(parsed("Id = 3"));
    // This layout knows a field Ghost, so the text parses. The failure then comes from binding to
    // a cursor that has no such field, which is the step under test.
    TVellumExprRecordLayout other;
    other.AddField("Ghost", FieldTypes::Integer);
    auto ghost = std::make_unique<TVellumExpression>();
    ParseFilter(*ghost, &other, "Ghost = 1", false, false);
    // Ownership passes to the cursor even though the call raises, so the test must not free the
    // expression afterwards. The filter Id = 3 stays in force.
    EXPECT_TRUE(RaisedBy([&] { cursor->SetFilterExpression(ghost.release()); }).has_value());
    EXPECT_EQ(ReadColumn(*cursor), (Ids{3}));

    // Closing frees the one it holds, once; a second close has nothing left to free.
    Close(*cursor);
    EXPECT_EQ(cursor->BoundFilterExpression, nullptr);
    cursor->CloseTable();
}

// ---------------------------------------------------------------------------------------------
// Ranges

class LocalRanges : public LocalRecords {
protected:
    void SetUp() override
    {
        LocalRecords::SetUp();
        Create("Pairs", {{"A", FieldTypes::Integer}, {"B", FieldTypes::Integer}}, {{"ByAB", {"A", "B"}}});
        cursor = MakeCursor("Pairs");
        Open(*cursor);
        // The pairs go in out of key order, so a sorted result can come only from the index.
        for (auto [a, b] : std::vector<std::pair<int32_t, int32_t>>{{2, 2}, {1, 2}, {3, 1}, {1, 1}, {2, 1}}) {
            cursor->InitRecordBuffer(cursor->RecordBuffer, true);
            SetInt(*cursor, 0, a);
            SetInt(*cursor, 1, b);
            cursor->PostRecord(true);
            ASSERT_EQ(cursor->ResultCode, crDone);
        }
        // Ranges and key searches work on the active index, so it is chosen before the key buffers
        // are allocated.
        cursor->SetIndexName("ByAB");
        start = cursor->AllocKeyBuffer();
        end = cursor->AllocKeyBuffer();
    }
    void TearDown() override
    {
        // The range is cancelled first, so none is in force when the buffers it was set from are
        // freed. The cursor that allocated them closes last.
        cursor->CancelRange();
        cursor->FreeRecordBuffer(start);
        cursor->FreeRecordBuffer(end);
        Close(*cursor);
        LocalRecords::TearDown();
    }
    // Starts from a fresh key, then puts value i into field i. That fits the index because A and B
    // are the first two table fields as well as the index fields in order. How many of them count
    // is told separately, to SetRange or through KeyFieldCount.
    void Key(void* key, std::vector<int32_t> values)
    {
        cursor->InitKeyBuffer(key);
        for (size_t i = 0; i < values.size(); ++i) SetInt(*cursor, static_cast<int32_t>(i), values[i], key);
    }
    // Every record as 10 * A + B, in the cursor's order.
    Ids Pairs()
    {
        Ids out;
        cursor->SetToBegin();
        while (cursor->GetRecord(grmNext) == grOK) out.push_back(IntField(*cursor, 0) * 10 + IntField(*cursor, 1));
        return out;
    }

    std::unique_ptr<TVellumLocalCursor> cursor;
    void* start = nullptr;
    void* end = nullptr;
};

TEST_F(LocalRanges, BoundsOnTheActiveIndexWithTheirFieldCountsAndExclusiveness)
{
    EXPECT_EQ(Pairs(), (Ids{11, 12, 21, 22, 31}));
    Key(start, {1});
    Key(end, {2});
    struct Case {
        bool withStart, withEnd;
        int32_t startCount, endCount;
        bool startExclusive, endExclusive;
        Ids expected;
    } cases[] = {
        {true, false, 1, 0, true, false, {21, 22, 31}},  // skips every record whose A is 1
        {true, false, 1, 0, false, false, {11, 12, 21, 22, 31}},
        {false, true, 0, 1, false, false, {11, 12, 21, 22}},
        {false, true, 0, 1, false, true, {11, 12}},
        {true, true, 1, 1, true, false, {21, 22}},
    };
    for (const Case& c : cases) {
        // A bound that is not wanted is passed as null with a count of 0. With a count of 1 only A
        // is compared, so an exclusive end at A = 2 drops both 21 and 22 and leaves 11 and 12.
        cursor->SetRange(c.withStart ? start : nullptr, c.withEnd ? end : nullptr, c.startCount, c.endCount,
                         c.startExclusive, c.endExclusive);
        EXPECT_EQ(Pairs(), c.expected);
        // The record count must cover the range alone, not the five records of the table.
        EXPECT_EQ(cursor->GetRecordCount(), static_cast<int64_t>(c.expected.size()));
    }
    // Two key fields.
    Key(start, {2, 1});
    // Now both fields are compared, so the exclusive start skips 21 alone and 22 stays. With a
    // count of 1 the same key would have skipped 22 as well.
    cursor->SetRange(start, nullptr, 2, 0, true, false);
    EXPECT_EQ(Pairs(), (Ids{22, 31}));
    // A range and a filter together.
    cursor->SetFilterText("B = 1", false, false);
    // The range leaves 22 and 31, and B = 1 then keeps 31. Clearing the filter does not touch the
    // range, which is cancelled separately.
    EXPECT_EQ(Pairs(), (Ids{31}));
    cursor->ClearFilter();
    cursor->CancelRange();
    EXPECT_FALSE(cursor->HasRange());
    EXPECT_EQ(Pairs(), (Ids{11, 12, 21, 22, 31}));
}

TEST_F(LocalRanges, GotoKeySearchesTheActiveIndexInsideTheRange)
{
    cursor->SearchKeyBuffer = cursor->AllocKeyBuffer();
    Key(cursor->SearchKeyBuffer, {2, 2});
    cursor->KeyFieldCount = 2;
    // Mode 1 asks for an exact match on the key fields counted by KeyFieldCount. GotoKey only
    // moves the cursor; the record is read by the grmCurrent call that follows.
    EXPECT_TRUE(cursor->GotoKey(1));
    ASSERT_EQ(cursor->GetRecord(grmCurrent), grOK);
    EXPECT_EQ(IntField(*cursor, 0) * 10 + IntField(*cursor, 1), 22);

    // Not found: the cursor stays where it was.
    Key(cursor->SearchKeyBuffer, {2, 5});
    const TVellumRecordID before = cursor->CurrentRecordID;
    EXPECT_FALSE(cursor->GotoKey(1));
    EXPECT_EQ(cursor->CurrentRecordID, before);
    EXPECT_FALSE(cursor->AtBegin);
    // The next key at or above it.
    EXPECT_TRUE(cursor->GotoKey(5));
    ASSERT_EQ(cursor->GetRecord(grmCurrent), grOK);
    EXPECT_EQ(IntField(*cursor, 0) * 10 + IntField(*cursor, 1), 31);

    // One key field: the first record of that A; the range keeps it out.
    Key(cursor->SearchKeyBuffer, {1});
    cursor->KeyFieldCount = 1;
    EXPECT_TRUE(cursor->GotoKey(1));
    ASSERT_EQ(cursor->GetRecord(grmCurrent), grOK);
    EXPECT_EQ(IntField(*cursor, 0) * 10 + IntField(*cursor, 1), 11);
    Key(start, {1});
    // An exclusive start at A = 1 takes out 11 and 12, so the search that has just succeeded must
    // now fail although the record still exists.
    cursor->SetRange(start, nullptr, 1, 0, true, false);
    EXPECT_FALSE(cursor->GotoKey(1));
    // The test allocated the search key, so it frees it here; TearDown handles just the two range
    // bounds.
    cursor->FreeRecordBuffer(cursor->SearchKeyBuffer);
}

// ---------------------------------------------------------------------------------------------
// Locate

TEST_F(LocalRecords, LocateFindsByValuesAndKeepsThePositionWhenItDoesNot)
{
    CreateItems("Items", true);
    auto cursor = MakeCursor("Items");
    Open(*cursor);
    const std::vector<std::pair<int32_t, const char*>> rows = {{1, "Anna"}, {2, "Bert"}, {3, "anders"}, {4, "Bert"}};
    for (const auto& [id, name] : rows) Append(*cursor, id, name);

    // Key values: a text, or a number when the text is empty.
    struct Key {
        std::string Text;
        int32_t Number = 0;
    };
    auto locate = [&](const std::string& fields, const std::vector<Key>& keys, bool partial, bool ignoreCase) {
        std::vector<std::unique_ptr<TVellumVariant>> values;
        std::vector<TVellumVariant*> pointers;
        for (const Key& key : keys) {
            // Each variant has its own heap object, so the pointers collected next to it stay
            // valid when the vector grows. They are needed only until Locate returns.
            values.push_back(std::make_unique<TVellumVariant>());
            if (key.Text.empty())
                values.back()->SetAsInteger(key.Number);
            else
                values.back()->SetAsString(key.Text);
            pointers.push_back(values.back().get());
        }
        return cursor->Locate(fields, pointers, partial, ignoreCase);
    };
    auto text = [](const char* s) { return Key{s, 0}; };
    auto number = [](int32_t n) { return Key{"", n}; };

    ASSERT_TRUE(locate("Name", {text("Bert")}, false, false));
    EXPECT_EQ(IntField(*cursor, 0), 2);  // the record is read
    EXPECT_FALSE(cursor->AtBegin);
    EXPECT_FALSE(cursor->AtEnd);
    // Several field names are separated by semicolons and paired with the values in order. Two
    // rows are named Bert, and the Id picks the second.
    ASSERT_TRUE(locate("Name;Id", {text("Bert"), number(4)}, false, false));
    EXPECT_EQ(IntField(*cursor, 0), 4);
    // A partial match compares the beginning of the text: ignoring case, AND fits anders but not
    // Anna.
    ASSERT_TRUE(locate("Name", {text("AND")}, true, true));
    EXPECT_EQ(IntField(*cursor, 0), 3);
    // The match lies before the current record 3, so Locate searches from the start and not onward
    // from the position. With case respected, anders would not fit either.
    ASSERT_TRUE(locate("Name", {text("An")}, true, false));
    EXPECT_EQ(IntField(*cursor, 0), 1);

    // Not found: position and buffer stay.
    const TVellumRecordID before = cursor->CurrentRecordID;
    EXPECT_FALSE(locate("Name", {text("Carl")}, false, false));
    EXPECT_EQ(cursor->CurrentRecordID, before);
    EXPECT_EQ(IntField(*cursor, 0), 1);

    // The index order decides which match comes first; a filter limits the search.
    cursor->SetIndexName("ById");
    cursor->SetFilterText("Id > 2", false, false);
    // Row 2 is the first Bert but lies outside Id > 2, so row 4 is found. Anna in row 1 is hidden
    // in the same way, and that search fails.
    ASSERT_TRUE(locate("Name", {text("Bert")}, false, false));
    EXPECT_EQ(IntField(*cursor, 0), 4);
    EXPECT_FALSE(locate("Name", {text("Anna")}, false, false));
    ExpectRaised([&] { locate("Name;Id", {text("Bert")}, false, false); }, 30112,
                 "Count of FieldNames (2) not equal counts of KeyValues (1)");
    Close(*cursor);
}

// ---------------------------------------------------------------------------------------------
// Batch operations

TEST_F(LocalRecords, BatchOperationsThroughAFilterNeverTouchOtherRows)
{
    auto cursor = OpenItems({1, 2, 3, 4, 5, 6, 7, 8});
    // Not built yet when the batch starts.
    cursor->SetFilterText("Id > 6", false, false);
    // The answer is 0 although rows 7 and 8 go, so it must not be read as the number of rows
    // deleted.
    EXPECT_EQ(cursor->DeleteAllRecords(), 0);
    EXPECT_EQ(ReadTable("Items"), (Ids{1, 2, 3, 4, 5, 6}));

    TVellumVariant hundred;
    hundred.SetAsInteger(100);
    cursor->SetFilterText("Id <= 2", false, false);
    // The batch changes the very field the filter tests. Once row 1 has become 100 it no longer
    // meets Id <= 2, and row 2 must still get its turn.
    cursor->UpdateAllRecords({"Id"}, {&hundred}, false);
    EXPECT_EQ(ReadTable("Items"), (Ids{100, 100, 3, 4, 5, 6}));

    // A view built earlier, then changed through another cursor: the batch sees today's rows.
    cursor->SetFilterText("Id >= 3 AND Id <= 4", false, false);
    // Asking for the count builds the view with rows 3 and 4, which the change through the other
    // cursor then makes out of date.
    EXPECT_EQ(cursor->GetRecordCount(), 2);
    {
        auto other = MakeCursor("Items");
        Open(*other);
        other->SetFilterText("Id = 4", false, false);
        other->SetToBegin();
        ASSERT_EQ(other->GetRecord(grmNext), grOK);
        other->OldRecordBuffer = other->AllocRecordBuffer();
        std::memcpy(other->OldRecordBuffer, other->RecordBuffer, static_cast<size_t>(other->RecordBufferSize));
        std::memcpy(static_cast<uint8_t*>(other->RecordBuffer) + other->RecordIDOffset, &other->CurrentRecordID,
                    sizeof(TVellumRecordID));
        // Row 4 becomes 40 and so leaves the first cursor's filter, without that cursor having
        // been told.
        SetInt(*other, 0, 40);
        other->PostRecord(false);
        ASSERT_EQ(other->ResultCode, crDone);
        other->FreeRecordBuffer(other->OldRecordBuffer);
        Close(*other);
    }
    // Going by the view built earlier would delete two rows, including the one that is now 40.
    // Just row 3 may disappear.
    cursor->DeleteAllRecords();
    EXPECT_EQ(ReadTable("Items"), (Ids{100, 100, 40, 5, 6}));

    // A replaced bound filter: the batch follows the new one.
    cursor->ClearFilter();
    auto expression = std::make_unique<TVellumExpression>();
    ParseFilter(*expression, cursor.get(), "Id = 5", false, false);
    cursor->SetFilterExpression(expression.release());
    // Builds a view for Id = 5, so the batch below would change row 5 instead of row 6 if it went
    // on using it after the filter is replaced.
    EXPECT_EQ(cursor->GetRecordCount(), 1);
    expression = std::make_unique<TVellumExpression>();
    ParseFilter(*expression, cursor.get(), "Id = 6", false, false);
    cursor->SetFilterExpression(expression.release());
    cursor->UpdateAllRecords({"Id"}, {&hundred}, false);
    EXPECT_EQ(ReadTable("Items"), (Ids{100, 100, 40, 5, 100}));
    Close(*cursor);
}

// ---------------------------------------------------------------------------------------------
// Start-up

TEST(LocalEngineStartUp, InstallsItsHooksOnceFromAnyThreadAndAgainWhenAsked)
{
    std::vector<std::thread> threads;
    // Eight threads call the start-up fifty times each with no locking of their own, so the calls
    // overlap and InitLocalEngine has to cope with that itself.
    for (int i = 0; i < 8; ++i) threads.emplace_back([] {
        for (int k = 0; k < 50; ++k) InitLocalEngine();
    });
    for (std::thread& t : threads) t.join();
    // The setter returns the evaluator that was installed and leaves none in its place, so this
    // line both reads the hook and removes it.
    TVellumFilterEvaluator installed = SetFilterEvaluator(nullptr);
    EXPECT_NE(installed, nullptr);
    InitLocalEngine();
    // InitLocalEngine must have noticed the missing hook and installed it again, so a plain
    // run-once guard would not do. The call returns the current evaluator and sets the same one,
    // leaving the hook in place.
    EXPECT_EQ(SetFilterEvaluator(installed), installed);
}

// The table layer reaches the layers above only through what InitLocalEngine installs.
TEST(LocalEngineStartUp, InstallsEveryHookAndFactoryTheTablesCallUpwardThrough)
{
    InitLocalEngine();
    // Each setter returns the value it replaces, so these four calls collect what is installed and
    // at the same time take it all out for the second half of the test.
    TVellumIndexFactory indexes = SetIndexFactory({});
    TVellumScanConditionHooks* hooks = SetScanConditionHooks(nullptr);
    TVellumFilterEvaluator evaluator = SetFilterEvaluator(nullptr);
    TVellumReferencedCursorFactory* cursors = SetReferencedCursorFactory(nullptr);
    EXPECT_TRUE(indexes);
    EXPECT_NE(hooks, nullptr);
    EXPECT_NE(evaluator, nullptr);
    EXPECT_NE(cursors, nullptr);

    InitLocalEngine();
    // This check takes the index factory out once more, because the setter is also the way it is
    // read here. The other three hooks are read by a getter or swapped for themselves.
    EXPECT_TRUE(SetIndexFactory({}));
    EXPECT_EQ(ScanConditionHooks(), hooks);
    EXPECT_EQ(SetFilterEvaluator(evaluator), evaluator);
    EXPECT_EQ(ReferencedCursorFactory(), cursors);
    // Puts back the factory removed by the check above, so that later tests in the same process
    // find every hook in place.
    SetIndexFactory(indexes);
}

} // namespace
} // namespace vellum::test_support
