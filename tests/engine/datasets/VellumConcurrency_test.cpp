// Several threads, each with a session of its own, working at once on shared "MEMORY" tables
// (records, filters, an index, foreign keys with a cascade, a save and a load) and on "TEMP"
// tables of their own. Run under ThreadSanitizer it also proves the lock order.
#include "engine/datasets/VellumLocalEngine.h"
#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumTempEngine.h"
#include "tests/engine/datasets/LocalEngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vellum::test_support {
namespace {

// Thread t owns the ids from (t + 1) * 1000 up to the next thousand, so PerThread must stay well
// below 1000 or the threads' ranges would overlap.
constexpr int ThreadCount = 4;
// Dividing by 4 gives the 10 feeds of each thread and stepping by 4 picks the 10 items it deletes.
// The expectations in the main thread repeat the same arithmetic, so both sides change together.
constexpr int PerThread = 40;

using Ids = std::vector<int64_t>;

class Concurrency : public LocalEngineFixture {
protected:
    // Feeds (Id primary key) and Posts whose FeedId references it, deleted along with its feed.
    void CreateFeedsAndPosts()
    {
        TVellumFieldDefs fields;
        TVellumIndexDefs indexes;
        TVellumConstraintDefs constraints;
        AddFields(fields, {{"Id", FieldTypes::Integer}, {"Name", FieldTypes::Varchar, 20}});
        AddPrimaryKey(indexes, constraints, "PK_Feeds", {"Id"});
        MakeCursor("Feeds")->CreateTable(fields, indexes, constraints);

        TVellumFieldDefs postFields;
        TVellumIndexDefs postIndexes;
        TVellumConstraintDefs postConstraints;
        AddFields(postFields, {{"Id", FieldTypes::Integer}, {"FeedId", FieldTypes::Integer}});
        // Deleting a feed has to remove its posts through this key. Work never deletes a post
        // itself, and the final check on Posts rests on the cascade.
        TVellumConstraintDefForeignKey* foreignKey = postConstraints.AddForeignKey();
        foreignKey->Name = "FK_Posts";
        foreignKey->OtherTableName = "Feeds";
        foreignKey->CompanionName = "FK_Posts_Action";
        foreignKey->DeleteAction = fkaCascade;
        foreignKey->UpdateAction = fkaNoAction;
        foreignKey->Columns.push_back({"FeedId", 0});
        MakeCursor("Posts")->CreateTable(postFields, postIndexes, postConstraints);
    }
};

// The cursor keeps a plain pointer to the session, so the session must outlive it. Callers declare
// the session first and let the cursor go before they disconnect.
std::unique_ptr<TVellumLocalCursor> CursorOf(TVellumLocalSession& session, const std::string& table, bool temporary)
{
    auto cursor = std::make_unique<TVellumLocalCursor>();
    cursor->Session = &session;
    cursor->TableName = table;
    cursor->InMemory = !temporary;
    cursor->Temporary = temporary;
    return cursor;
}

// Pairs with CloseWithBuffer, which frees the buffer allocated here. The helpers below write into
// RecordBuffer, so they need a cursor opened this way.
void OpenWithBuffer(TVellumLocalCursor& cursor)
{
    cursor.OpenTable(nullptr, nullptr, nullptr);
    cursor.RefreshFieldDefs();
    cursor.RecordBuffer = cursor.AllocRecordBuffer();
}

// Buffers are given back while the table is still open. OldRecordBuffer is set only on a cursor
// that has edited records, hence the null checks.
void CloseWithBuffer(TVellumLocalCursor& cursor)
{
    if (cursor.RecordBuffer) cursor.FreeRecordBuffer(cursor.RecordBuffer);
    if (cursor.OldRecordBuffer) cursor.FreeRecordBuffer(cursor.OldRecordBuffer);
    cursor.OldRecordBuffer = nullptr;
    cursor.CloseTable();
}

// Takes 64 bits to match Ids but stores 32. The largest value used here is 4999, so the cast loses
// nothing.
void SetInt(TVellumLocalCursor& cursor, int32_t fieldNo, int64_t value)
{
    TVellumVariant v;
    v.SetAsInteger(static_cast<int32_t>(value));
    cursor.SetFieldValue(v, fieldNo, nullptr, true);
}

void SetText(TVellumLocalCursor& cursor, int32_t fieldNo, const std::string& text)
{
    TVellumVariant v;
    v.SetAsString(text);
    cursor.SetFieldValue(v, fieldNo, nullptr, true);
}

// A NULL comes back as INT64_MIN, a value no test stores, so an unexpected NULL shows up as a
// mismatch in the compared lists.
int64_t GetInt(TVellumLocalCursor& cursor, int32_t fieldNo)
{
    TVellumVariant v;
    cursor.GetFieldValue(v, fieldNo, true, true);
    if (v.IsNull()) return INT64_MIN;
    v.CastTo(BaseTypes::SIGNEDINT64);
    return v.GetAsLargeInt();
}

// Appends a record whose first fields get the given integers; the result code of the post.
int32_t AppendInts(TVellumLocalCursor& cursor, const std::vector<int64_t>& values)
{
    // The position in the list is the field number: {1005, 1000} puts 1005 in field 0 and 1000 in
    // field 1. A refused record is reported through the returned code, which lets callers test for
    // crConstraintFailed.
    cursor.InitRecordBuffer(cursor.RecordBuffer, true);
    for (size_t i = 0; i < values.size(); ++i) SetInt(cursor, static_cast<int32_t>(i), values[i]);
    cursor.BeginInsert();
    cursor.PostRecord(true);
    return cursor.ResultCode;
}

// Points the record buffer at the cursor's current record, for an edit or a delete.
void StampRecordID(TVellumLocalCursor& cursor)
{
    // Call it while the cursor still stands on the record just fetched, before BeginEdit or
    // DeleteRecord. The ID is copied bytewise because its offset in the buffer need not suit its
    // alignment.
    const TVellumRecordID id = cursor.CurrentRecordID;
    std::memcpy(static_cast<uint8_t*>(cursor.RecordBuffer) + cursor.RecordIDOffset, &id, sizeof id);
}

// Reads through whatever filter and index the cursor has at that moment, so these decide both the
// rows and their order. The cursor is left at the end.
Ids Column(TVellumLocalCursor& cursor, int32_t fieldNo = 0)
{
    Ids values;
    cursor.SetToBegin();
    while (cursor.GetRecord(grmNext) == grOK) values.push_back(GetInt(cursor, fieldNo));
    return values;
}

// The work of one thread; failures are collected as texts, checked by the main thread.
void Work(int t, std::vector<std::string>& failures)
{
    // Needs no lock: each thread is handed a list of its own, and the main thread reads the lists
    // only after joining.
    auto fail = [&](const std::string& what) { failures.push_back("thread " + std::to_string(t) + ": " + what); };
    TVellumLocalSession memory("MEMORY");
    memory.Connect(true);
    TVellumLocalSession temp("TEMP");
    temp.Connect(true);
    // Thread 0 gets 1000, thread 3 gets 4000. Each base is even and divisible by 4, so the parity
    // of an id equals that of its offset i.
    const int64_t base = (t + 1) * 1000;
    // An exception leaving a thread's function would terminate the whole test program, so it is
    // caught below and turned into a failure text.
    try {
        // Shared Items: insert this thread's ids, read them back through a filter and the index.
        auto items = CursorOf(memory, "Items", false);
        OpenWithBuffer(*items);
        for (int i = 0; i < PerThread; ++i) {
            items->InitRecordBuffer(items->RecordBuffer, true);
            SetInt(*items, 0, base + i);
            SetText(*items, 1, "n" + std::to_string(base + i));
            items->BeginInsert();
            items->PostRecord(true);
            if (items->ResultCode != crDone) fail("insert: " + items->ResultText);
        }
        // For thread 1 this reads "Id >= 2000 and Id < 3000". Other threads insert into Items at
        // the same time, and without the filter their rows would appear in the comparison.
        const std::string own = "Id >= " + std::to_string(base) + " and Id < " + std::to_string(base + 1000);
        items->SetFilterText(own, false, false);
        // The expected ids are built in ascending order, so the read must go by the index as well.
        items->SetIndexName("ById");
        Ids expected;
        for (int i = 0; i < PerThread; ++i) expected.push_back(base + i);
        if (Column(*items) != expected) fail("filtered read before the changes");

        // Update the odd ones' names, delete every fourth one.
        items->OldRecordBuffer = items->AllocRecordBuffer();
        items->SetToBegin();
        while (items->GetRecord(grmNext) == grOK) {
            const int64_t id = GetInt(*items, 0);
            // Only the name in field 1 is changed, while the walk goes by Id, so an edit does not
            // move a record within the order being walked.
            if (id % 2 == 0) continue;
            StampRecordID(*items);
            // The old image is taken after the ID is stamped and before the new name is set, so it
            // holds the same ID together with the former values.
            std::memcpy(items->OldRecordBuffer, items->RecordBuffer, static_cast<size_t>(items->RecordBufferSize));
            items->BeginEdit();
            SetText(*items, 1, "u" + std::to_string(id));
            // False posts the edit of an existing record; the inserts above pass true.
            items->PostRecord(false);
            if (items->ResultCode != crDone) fail("update: " + items->ResultText);
        }
        // Offsets 0, 4, ... 36 go, which are even, so no renamed record is among them: 30 of 40
        // stay, 20 of them renamed. Each search starts again from the beginning, so no scan
        // continues from a deleted record.
        for (int i = 0; i < PerThread; i += 4) {
            items->SetToBegin();
            while (items->GetRecord(grmNext) == grOK)
                if (GetInt(*items, 0) == base + i) {
                    StampRecordID(*items);
                    items->DeleteRecord();
                    if (items->ResultCode != crDone) fail("delete: " + items->ResultText);
                    break;
                }
        }
        CloseWithBuffer(*items);

        // Feeds and posts: a feed per record, posts that reference it; every other feed goes
        // again and takes its posts along.
        auto feeds = CursorOf(memory, "Feeds", false);
        auto posts = CursorOf(memory, "Posts", false);
        OpenWithBuffer(*feeds);
        OpenWithBuffer(*posts);
        for (int i = 0; i < PerThread / 4; ++i) {
            // The feed is posted before its posts, since the foreign key refuses a post without
            // one. Post ids are base + i * 10 + p with p below 3, so those of different feeds do
            // not collide.
            if (AppendInts(*feeds, {base + i}) != crDone) fail("feed: " + feeds->ResultText);
            for (int p = 0; p < 3; ++p)
                if (AppendInts(*posts, {base + i * 10 + p, base + i}) != crDone) fail("post: " + posts->ResultText);
        }
        // A post whose feed does not exist is refused.
        if (AppendInts(*posts, {base + 999, base + 999}) != crConstraintFailed) fail("orphan post accepted");
        feeds->SetFilterText("Id >= " + std::to_string(base) + " and Id < " + std::to_string(base + 1000), false, false);
        // Feeds at offsets 0, 2, 4, 6 and 8 are deleted, taking 15 of the thread's 30 posts along.
        // The posts cursor stays open meanwhile, so the cascade changes a table that is in use.
        for (int i = 0; i < PerThread / 4; i += 2) {
            feeds->SetToBegin();
            while (feeds->GetRecord(grmNext) == grOK)
                if (GetInt(*feeds, 0) == base + i) {
                    StampRecordID(*feeds);
                    feeds->DeleteRecord();
                    if (feeds->ResultCode != crDone) fail("feed delete: " + feeds->ResultText);
                    break;
                }
        }
        CloseWithBuffer(*posts);
        CloseWithBuffer(*feeds);

        // A TEMP table of this thread's own.
        const std::string tempName = "Scratch" + std::to_string(t);
        // The TEMP database is shared by the threads, so the thread number in the name keeps their
        // tables apart.
        auto scratch = CursorOf(temp, tempName, true);
        TVellumFieldDefs fields;
        TVellumIndexDefs indexes;
        TVellumConstraintDefs constraints;
        AddFields(fields, {{"Id", FieldTypes::Integer}});
        // Keeps the table between its creation and the opening that follows. The flag is cleared
        // before the last close so that the table goes with it, as the end of the test expects.
        scratch->KeepTemporaryTable = true;
        scratch->CreateTable(fields, indexes, constraints);
        OpenWithBuffer(*scratch);
        for (int i = 0; i < PerThread; ++i)
            if (AppendInts(*scratch, {i}) != crDone) fail("temp insert: " + scratch->ResultText);
        if (scratch->GetRecordCount() != PerThread) fail("temp count");
        scratch->KeepTemporaryTable = false;
        CloseWithBuffer(*scratch);

        // The first thread saves a table of its own and loads it as another one meanwhile.
        if (t == 0) {
            // One thread only, because the name "Snap" would be the same table for every thread in
            // the shared MEMORY database.
            auto snap = CursorOf(memory, "Snap", false);
            TVellumFieldDefs snapFields;
            AddFields(snapFields, {{"Id", FieldTypes::Integer}});
            snap->CreateTable(snapFields, indexes, constraints);
            OpenWithBuffer(*snap);
            for (int i = 0; i < PerThread; ++i) AppendInts(*snap, {i * 3});
            CloseWithBuffer(*snap);
            TVellumMemoryStream stream;
            snap->SaveToStream(stream, 0, 0, 0);
            // Writing left the position at the end of the stream, and the load reads from the
            // current position.
            stream.Seek(0, tw::soBeginning);
            snap->DeleteTable(false);  // the copy takes the stored name
            auto copy = CursorOf(memory, "SnapCopy", false);
            copy->LoadFromStream(stream);
            OpenWithBuffer(*copy);
            Ids want;
            for (int i = 0; i < PerThread; ++i) want.push_back(i * 3);
            if (Column(*copy) != want) fail("loaded copy differs");
            CloseWithBuffer(*copy);
        }
    } catch (const std::exception& e) {
        const auto* engine = dynamic_cast<const EVellumException*>(&e);
        fail(std::string("raised: ") + (engine ? engine->Message : e.what()));
    }
    // Reached after success and after an exception alike. The cursors were local to the try block,
    // so they are already destroyed when their sessions disconnect.
    temp.Connect(false);
    memory.Connect(false);
}

TEST_F(Concurrency, SessionsOfSeveralThreadsShareTheTables)
{
    // Declared before the threads start and alive until after the join, since the workers connect
    // to TEMP and the last check looks into its table list.
    ListedDatabase<TVellumTemporaryDatabaseData> tempDatabase;
    // The shared tables are created here, before any thread runs, so that no worker has to create
    // them or finds them absent.
    CreateItems("Items", true);
    CreateFeedsAndPosts();

    // Sized up front and never grown, so the references handed to the threads stay valid.
    std::vector<std::vector<std::string>> failures(ThreadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t) threads.emplace_back(Work, t, std::ref(failures[static_cast<size_t>(t)]));
    for (std::thread& thread : threads) thread.join();
    for (const auto& list : failures)
        for (const std::string& failure : list) ADD_FAILURE() << failure;

    // Items: every thread's records less the deleted quarter, odd ones renamed.
    auto items = MakeCursor("Items");
    Open(*items);
    items->SetIndexName("ById");
    Ids ids;
    items->SetToBegin();
    while (items->GetRecord(grmNext) == grOK) {
        const int64_t id = IntField(*items, 0);
        ids.push_back(id);
        TVellumVariant name;
        items->GetFieldValue(name, 1, true, true);
        EXPECT_EQ(name.GetAsString(), (id % 2 ? "u" : "n") + std::to_string(id));
    }
    Ids expected;
    // Threads and offsets both ascend, which matches the order of ById: 1001, 1002, 1003, 1005 and
    // so on, 120 ids in all.
    for (int t = 0; t < ThreadCount; ++t)
        for (int i = 0; i < PerThread; ++i)
            if (i % 4 != 0) expected.push_back((t + 1) * 1000 + i);
    EXPECT_EQ(ids, expected);
    Close(*items);

    // Feeds: the odd ones stay, with their three posts each; the cascade removed the others'.
    Ids feeds = ReadTable("Feeds", 0, "PK_Feeds");
    Ids posts = ReadTable("Posts", 1);
    // The stored order of posts depends on how the threads interleaved, so the feed ids are sorted
    // before comparing.
    std::sort(posts.begin(), posts.end());
    Ids wantFeeds;
    Ids wantPosts;
    // Five feeds per thread remain, 20 in all, and each feed id is expected three times among the
    // 60 posts: 1001, 1001, 1001, 1003 and so on.
    for (int t = 0; t < ThreadCount; ++t)
        for (int i = 1; i < PerThread / 4; i += 2) {
            wantFeeds.push_back((t + 1) * 1000 + i);
            for (int p = 0; p < 3; ++p) wantPosts.push_back((t + 1) * 1000 + i);
        }
    EXPECT_EQ(feeds, wantFeeds);
    EXPECT_EQ(posts, wantPosts);

    // The TEMP tables went with their last cursors.
    EXPECT_TRUE(tempDatabase.database.Tables.empty());
}

} // namespace
} // namespace vellum::test_support

namespace vellum::test_support {
namespace {

// Inserts move an index's root page in the table's index definitions while other sessions open
// cursors on the table and copy those definitions: the copy takes the table's lock. Long keys
// in several indexes make the roots move often.
TEST_F(Concurrency, CursorsOpenWhileOtherSessionsGrowTheIndexes)
{
    constexpr int Indexes = 8;
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    AddFields(fields, {{"Id", FieldTypes::Integer}, {"Name", FieldTypes::Varchar, 250}});
    // All eight indexes cover the same long column, so each insert adds a key of over 240
    // characters to every one of them.
    for (int i = 0; i < Indexes; ++i) AddIndexDef(indexes, ("ByName" + std::to_string(i)).c_str(), {"Name"});
    MakeCursor("Grown")->CreateTable(fields, indexes, constraints);
    std::atomic<bool> inserting{true};
    std::thread writer([&] {
        TVellumLocalSession session("MEMORY");
        session.Connect(true);
        auto cursor = CursorOf(session, "Grown", false);
        OpenWithBuffer(*cursor);
        for (int i = 0; i < 2000; ++i) {
            cursor->InitRecordBuffer(cursor->RecordBuffer, true);
            // 7919 shares no factor with 2000, so the remainders run through 0 to 1999 once each
            // in scattered order: 0, 1919, 1838. The text has at most 244 characters and fits the
            // field of 250.
            SetText(*cursor, 1, std::to_string(i * 7919 % 2000) + std::string(240, 'x'));
            cursor->BeginInsert();
            cursor->PostRecord(true);
        }
        CloseWithBuffer(*cursor);
        session.Connect(false);
        inserting = false;
    });
    TVellumLocalSession reader("MEMORY");
    reader.Connect(true);
    int opened = 0;
    // The second condition guarantees at least one opening even if the writer finishes before this
    // loop starts.
    while (inserting.load() || opened == 0) {
        // A new cursor each time, because it is the opening that copies the index definitions. No
        // records are read, so no buffer is allocated.
        auto cursor = CursorOf(reader, "Grown", false);
        cursor->OpenTable(nullptr, nullptr, nullptr);
        EXPECT_EQ(cursor->GetIndexDefs()->Count(), Indexes);
        cursor->CloseTable();
        ++opened;
    }
    writer.join();
    reader.Connect(false);
}

TEST_F(Concurrency, SessionsPostingTheSameUniqueKeysStoreEachKeyOnce)
{
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    AddFields(fields, {{"Id", FieldTypes::Integer}});
    AddPrimaryKey(indexes, constraints, "PK_Keys", {"Id"});
    MakeCursor("Keys")->CreateTable(fields, indexes, constraints);

    constexpr int Keys = 60;
    // Each thread counts in its own element, so the counters need no lock and are added up after
    // the join.
    std::vector<int> stored(ThreadCount, 0);
    std::vector<std::thread> threads;
    // The thread number is captured by value, since the loop variable changes while the threads
    // run.
    for (int t = 0; t < ThreadCount; ++t)
        threads.emplace_back([t, &stored] {
            TVellumLocalSession session("MEMORY");
            session.Connect(true);
            auto cursor = CursorOf(session, "Keys", false);
            OpenWithBuffer(*cursor);
            for (int id = 0; id < Keys; ++id)
                if (AppendInts(*cursor, {id}) == crDone) ++stored[t];
            CloseWithBuffer(*cursor);
            session.Connect(false);
        });
    for (auto& thread : threads) thread.join();

    int total = 0;
    for (int n : stored) total += n;
    // Of 240 attempts exactly 60 may succeed. A higher total means a key was accepted twice, a
    // lower one that some key was refused by all threads.
    EXPECT_EQ(total, Keys);
    Ids expected;
    for (int id = 0; id < Keys; ++id) expected.push_back(id);
    // The total alone could hide one key stored twice and another missing, so the contents are
    // compared as well.
    EXPECT_EQ(ReadTable("Keys", 0, "PK_Keys"), expected);
}

} // namespace
} // namespace vellum::test_support
