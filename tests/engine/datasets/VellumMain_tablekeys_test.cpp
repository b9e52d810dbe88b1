// The table's key search, ranges and master/detail through its active index.
#include "engine/datasets/VellumMain.h"

#include "platform/DataLinks.h"
#include "platform/DatabaseErrors.h"
#include "platform/Params.h"
#include "tests/engine/datasets/TableTestSupport.h"

#include <gtest/gtest.h>

using namespace vellum;
using namespace vellum::test_support;

namespace {

// The initializer runs before main, so the environment is registered before the test run starts.
// googletest owns the pointer from then on, so nothing here may delete it.
const auto* environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Items 1..6 over feeds 1..3, shown in feed order.
class TableKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeclareItems(items, TestTable());
        items.SetIndexName("ByFeed");
        items.Open();
        // Each pair is an id and its feed: feed 1 has items 2 and 5, feed 2 has 3 and 4, feed 3
        // has 1 and 6. Id order and feed order differ, so a test can tell which index is in use.
        FillItems(items, {{1, 3}, {2, 1}, {3, 2}, {4, 2}, {5, 1}, {6, 3}});
    }
    // Leaves the table in key state, where assignments fill the key buffer and not a record. The
    // caller has to finish with GotoKey, Post or PostKeyBuffer, and an index containing feedid
    // must be active.
    void SetFeedKey(int32_t feedId)
    {
        items.SetKey();
        items.FieldByName("feedid")->SetAsInteger(feedId);
    }
    TVellumTable items;
};

TEST_F(TableKeys, GotoKeyFindsTheFirstMatchingRecordAndKeepsThePlaceWithoutOne)
{
    items.SetIndexName("ById");
    items.SetKey();
    items.FieldByName("id")->SetAsInteger(5);
    ASSERT_TRUE(items.GotoKey());
    EXPECT_EQ(items.FieldByName("id")->AsInteger(), 5);
    EXPECT_EQ(items.State(), tw::dsBrowse);

    items.SetIndexName("ByFeed");
    SetFeedKey(2);
    ASSERT_TRUE(items.GotoKey());
    EXPECT_EQ(items.FieldByName("feedid")->AsInteger(), 2);
    // Next from the first of items 3 and 4 stays in feed 2; from the second it would have reached
    // feed 3.
    items.Next();
    EXPECT_EQ(items.FieldByName("feedid")->AsInteger(), 2) << "the first of the feed's two items";

    // The id is compared because feedid alone could not tell item 3 from item 4.
    const int32_t before = items.FieldByName("id")->AsInteger();
    SetFeedKey(9);
    EXPECT_FALSE(items.GotoKey());
    EXPECT_EQ(items.FieldByName("id")->AsInteger(), before);
}

TEST_F(TableKeys, KeyFieldsOutsideTheIndexAreRefused)
{
    items.SetKey();
    // ByFeed is active, so title is refused at the assignment, before any search.
    ExpectRaised([&] { items.FieldByName("title")->SetAsString("x"); }, 20019,
                 "Field title is not in the current index");
    items.PostKeyBuffer(false);
}

TEST_F(TableKeys, PostKeyBufferWithoutCommitRestoresTheKey)
{
    SetFeedKey(2);
    // In key state Post keeps the key buffer and writes no record.
    items.Post();
    EXPECT_EQ(items.State(), tw::dsBrowse);
    // EditKey reopens the kept key, where SetKey would begin a new one, so the 2 is still
    // readable.
    items.EditKey();
    EXPECT_EQ(items.FieldByName("feedid")->AsInteger(), 2);
    items.FieldByName("feedid")->SetAsInteger(3);
    // The edit to 3 is thrown away, so GotoKey searches for 2 again.
    items.PostKeyBuffer(false);
    ASSERT_TRUE(items.GotoKey());
    EXPECT_EQ(items.FieldByName("feedid")->AsInteger(), 2);
}

TEST_F(TableKeys, RangeShowsOnlyItsKeysUntilCancelled)
{
    // SetRangeStart and SetRangeEnd each direct the assignments that follow to their own bound.
    // Both bounds are inclusive: 2 to 3 shows items 3, 4, 1 and 6.
    items.SetRangeStart();
    items.FieldByName("feedid")->SetAsInteger(2);
    items.SetRangeEnd();
    items.FieldByName("feedid")->SetAsInteger(3);
    items.ApplyRange();
    EXPECT_EQ(Column(items, "feedid"), (std::vector<int32_t>{2, 2, 3, 3}));
    EXPECT_EQ(items.RecordCount(), 4);
    EXPECT_FALSE(items.SetCursorRange()) << "the same keys again change nothing";
    items.CancelRange();
    EXPECT_EQ(items.RecordCount(), 6);
}

TEST_F(TableKeys, ChangingTheIndexDropsTheRange)
{
    items.SetRangeStart();
    items.FieldByName("feedid")->SetAsInteger(1);
    items.SetRangeEnd();
    items.FieldByName("feedid")->SetAsInteger(1);
    items.ApplyRange();
    // Proves the range was in force, so the six records seen later can only come from dropping it.
    ASSERT_EQ(items.RecordCount(), 2);
    items.SetIndexName("ById");
    EXPECT_EQ(items.RecordCount(), 6);
}

TEST_F(TableKeys, ProviderParametersSetARangeAndNoneCancelIt)
{
    tw::TParams params;
    // The parameter has no name, so its value goes to the index field by position. It serves as
    // both start and end: 3 leaves items 1 and 6.
    params.CreateParam(tw::ftInteger, "").SetAsInteger(3);
    items.PSSetParams(params);
    EXPECT_EQ(SortedColumn(items, "id"), (std::vector<int32_t>{1, 6}));
    tw::TParams none;
    items.PSSetParams(none);
    EXPECT_EQ(items.RecordCount(), 6);
}

TEST(TableKeysClosed, KeyOperationsOfAClosedTableHaveNoCursor)
{
    TVellumTable table;
    DeclareItems(table, TestTable());
    // The message is the same throughout; the native code tells which operation failed.
    const std::vector<std::pair<int32_t, std::function<void()>>> cases = {
        {10286, [&] { table.SetKey(); }},
        {10288, [&] { table.PostKeyBuffer(true); }},
        {10290, [&] { table.GotoKey(); }},
        {10296, [&] { table.SetCursorRange(); }},
    };
    for (const auto& [code, operation] : cases) ExpectRaised(operation, code, "Nil pointer occured");
}

// ---------------------------------------------------------------------------------------------
// Master/detail

class MasterDetail : public ::testing::Test {
protected:
    void SetUp() override
    {
        feeds.SetTableName(TestTable() + "_feeds");
        feeds.FieldDefs().Add("id", tw::ftInteger);
        feeds.FieldDefs().Add("name", tw::ftString, 20);
        feeds.IndexDefs().Add("ById", "id", tw::ixPrimary | tw::ixUnique);
        feeds.SetIndexName("ById");
        feeds.Open();
        for (int32_t id : {1, 2, 3}) feeds.AppendRecord({tw::Variant(id), tw::Variant("feed")});
        source.SetDataSet(&feeds);

        DeclareItems(items, TestTable());
        items.SetIndexName("ByFeed");
        items.Open();
        // The rows go in before a master is linked, so no range or master value touches them. The
        // table is then closed to let each test set its link before opening.
        FillItems(items, {{1, 3}, {2, 1}, {3, 2}, {4, 2}, {5, 1}});
        items.Close();
    }
    // Declared before the tables and therefore destroyed after them, so the source outlives both
    // datasets linked to it.
    tw::TDataSource source;
    TVellumTable feeds;
    TVellumTable items;
};

TEST_F(MasterDetail, DetailFollowsTheMastersCurrentRecordAndFillsNewRecords)
{
    items.SetMasterSource(&source);
    // Master fields pair with index fields by position, not by name: the feed's id supplies the
    // key for feedid in ByFeed.
    items.SetMasterFields("id");
    items.Open();
    feeds.First();
    EXPECT_EQ(SortedColumn(items, "id"), (std::vector<int32_t>{2, 5}));
    feeds.Next();
    EXPECT_EQ(SortedColumn(items, "id"), (std::vector<int32_t>{3, 4}));
    feeds.Last();
    EXPECT_EQ(Column(items, "id"), (std::vector<int32_t>{1}));

    items.Insert();
    // Insert takes the key from the master's current record, feed 3, so the new item stays visible
    // after Post.
    EXPECT_EQ(items.FieldByName("feedid")->AsInteger(), 3);
    items.FieldByName("id")->SetAsInteger(9);
    items.Post();
    EXPECT_EQ(SortedColumn(items, "id"), (std::vector<int32_t>{1, 9}));

    source.SetEnabled(false);
    // Five items from the set-up plus the new item 9.
    EXPECT_EQ(items.RecordCount(), 6) << "a disabled master lets the detail show everything";
}

TEST_F(MasterDetail, MoreMasterFieldsThanIndexFieldsAreRefused)
{
    items.SetMasterSource(&source);
    // Two master fields face the single field of ByFeed. The mismatch surfaces at Open, which
    // leaves the table closed.
    items.SetMasterFields("id;name");
    EXPECT_EQ(DatabaseErrorOf([&] { items.Open(); }), tw::SFieldIndexError);
    EXPECT_FALSE(items.Active());
}

TEST_F(MasterDetail, MasterThatFollowsTheDetailIsCircular)
{
    tw::TDataSource itemSource;
    itemSource.SetDataSet(&items);
    feeds.Close();
    // Feeds now follows items, so letting items follow feeds would close a loop. The refused
    // assignment leaves the master source null.
    feeds.SetMasterSource(&itemSource);
    EXPECT_EQ(DatabaseErrorOf([&] { items.SetMasterSource(&source); }), tw::SCircularDataLink);
    EXPECT_EQ(items.MasterSource(), nullptr);
    // The local itemSource is destroyed before the fixture's feeds, so the link is removed first.
    feeds.SetMasterSource(nullptr);
}

TEST_F(MasterDetail, NullLargeIntMasterValueGivesANullKey)
{
    TVellumTable master;
    master.SetTableName(TestTable() + "_big");
    master.FieldDefs().Add("ref", tw::ftLargeint);
    master.Open();
    master.AppendRecord({tw::Variant::Null()});
    master.AppendRecord({tw::Variant(int64_t{7})});
    tw::TDataSource bigSource;
    bigSource.SetDataSet(&master);

    TVellumTable detail;
    detail.SetTableName(TestTable() + "_detail");
    detail.FieldDefs().Add("ref", tw::ftLargeint);
    detail.IndexDefs().Add("ByRef", "ref");
    detail.SetIndexName("ByRef");
    detail.Open();
    detail.AppendRecord({tw::Variant(int64_t{7})});
    detail.Close();
    detail.SetMasterSource(&bigSource);
    detail.SetMasterFields("ref");
    detail.Open();
    master.First();
    // With no destination given, the call just tells whether the field holds a value. A null
    // master value must produce a null key and not the number 0, while 7 gives a real key that
    // finds its one record.
    EXPECT_FALSE(detail.Cursor()->GetFieldData(0, nullptr, detail.GetKeyBuffer(kbCurRangeStart)));
    master.Last();
    EXPECT_TRUE(detail.Cursor()->GetFieldData(0, nullptr, detail.GetKeyBuffer(kbCurRangeStart)));
    EXPECT_EQ(detail.RecordCount(), 1);
}

} // namespace
