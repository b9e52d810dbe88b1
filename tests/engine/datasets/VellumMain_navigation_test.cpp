// The dataset component moving through its cursor's view: record numbers and counts, the news
// list's filter texts and the filter event, Locate, Lookup and the find operations, editing with
// its refusals, the direct add, refresh and the batch operations of the SQL statements.
#include "engine/datasets/VellumMain.h"

#include "engine/storage/VellumVariant.h"
#include "platform/DatabaseErrors.h"
#include "tests/engine/datasets/DataSetTestSupport.h"
#include "tests/engine/datasets/TableTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace vellum;
using namespace vellum::test_support;

namespace {

const auto* environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Items shaped as the reader's fdata rows, five of them in feeds 3 and 4.
class Items : public ::testing::Test {
protected:
    void SetUp() override
    {
        ItemTableDefs(items);
        items.Open();
        // The arguments are id, feed, title and description. isread is not given and stays null,
        // which the batch tests rely on.
        AppendItem(items, 1, 3, "abc news", "plain");
        AppendItem(items, 2, 3, "Other", "has ABC inside");
        AppendItem(items, 3, 3, "nothing", "none");
        AppendItem(items, 4, 4, "abc elsewhere", "plain");
        AppendItem(items, 5, 3, "xABCx", "plain");
        // Appending leaves the dataset on the last record, so the tests are put back on record 1.
        items.First();
    }
    int32_t CurrentId() { return items.FieldByName("id")->AsInteger(); }
    std::vector<int32_t> AllIds() { return {1, 2, 3, 4, 5}; }

    TableDataSet items{TestTable()};
};

// Reports the exception hook's messages for the length of a test.
class HeardExceptions {
public:
    // The hook captures this, so the object has to stay where it is while the hook is installed.
    // messages is declared before previous_ and is therefore ready when the hook goes in.
    HeardExceptions()
        : previous_(tw::SetExceptionHandler([this](tw::TComponent*, const std::exception& e) {
              messages.push_back(e.what());
          }))
    {
    }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
    ~HeardExceptions() { tw::SetExceptionHandler(previous_); }
    std::vector<std::string> messages;

private:
    tw::TExceptionHandler previous_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Numbers and counts

TEST_F(Items, RecordNumbersFollowTheViewAndAreNoneWhileInserting)
{
    EXPECT_EQ(items.RecordCount(), 5);
    // Record numbers start at 1, so number 3 is the item with id 3.
    items.SetRecNo(3);
    EXPECT_EQ(CurrentId(), 3);
    EXPECT_EQ(items.RecNo(), 3);
    items.Insert();
    // A record being inserted has no place in the view yet, hence -1. Cancel brings back the old
    // record along with its number.
    EXPECT_EQ(items.RecNo(), -1);
    items.Cancel();
    EXPECT_EQ(items.RecNo(), 3);
    items.Close();
    // Counting a closed dataset gives 0 and raises nothing.
    EXPECT_EQ(items.RecordCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Filters

TEST_F(Items, TheNewsListFilterShowsExactlyTheMatchingItemsIgnoringCase)
{
    // As the news list sets it: off, options, text, on.
    items.SetFiltered(false);
    items.SetFilterOptions(tw::foCaseInsensitive);
    items.SetFilterText("[feedid]=3 and ([title] like '%abc%' or [description] like '%abc%')");
    items.SetFiltered(true);
    // Items 1 and 5 match by title and item 2 by its description, in another case. Item 4 has the
    // word but sits in feed 4, and item 3 has it nowhere.
    EXPECT_EQ(Ids(items), (std::vector<int32_t>{1, 2, 5}));
    EXPECT_EQ(items.RecordCount(), 3);

    // Changed while on, the filter follows at once.
    items.SetFilterText("[feedid]=4");
    EXPECT_EQ(Ids(items), (std::vector<int32_t>{4}));
    // A text that does not parse is refused and the filter stays as it was.
    EXPECT_ANY_THROW(items.SetFilterText("[feedid] = = 3"));
    // The property keeps the old text as well, so what it reports and what the view shows stay in
    // step after a refusal.
    EXPECT_EQ(items.Filter(), "[feedid]=4");
    EXPECT_EQ(Ids(items), (std::vector<int32_t>{4}));

    items.SetFiltered(false);
    EXPECT_EQ(Ids(items), AllIds());
}

TEST_F(Items, SettingFilteredToItsValueStillMovesToTheFirstRecord)
{
    // Starts on record 5 with the filter already off, so the assignment changes no value. It still
    // costs the caller the position.
    items.Last();
    items.SetFiltered(false);
    EXPECT_EQ(CurrentId(), 1);
}

TEST_F(Items, TheFilterEventJudgesRecordsAndItsFailuresGoToTheHook)
{
    HeardExceptions heard;
    items.SetFiltered(true);
    // Assigned while open and filtered, the handler acts at once.
    items.SetOnFilterRecord([](tw::TDataSet& dataSet, bool& accept) {
        const int32_t id = dataSet.FieldByName("id")->AsInteger();
        // Set before the throw, so the answer for record 3 is already false when the handler
        // fails. The walk goes on past it and still finds record 4.
        accept = id % 2 == 0;
        if (id == 3) throw tw::Exception("judge failed");
    });
    EXPECT_EQ(Ids(items), (std::vector<int32_t>{2, 4}));
    EXPECT_FALSE(heard.messages.empty());
    // How often the handler runs for a record is left open, so the test looks at the first message
    // and not at their number.
    EXPECT_EQ(heard.messages.front(), "judge failed");

    // With the event gone and no filter text, the filter is on but lets every record through.
    items.SetOnFilterRecord(nullptr);
    EXPECT_EQ(Ids(items), AllIds());
}

// Equality of texts in a filter: case counts unless the options ignore it, a trailing blank and
// an accent always count, and a partial compare takes a closing "*" as "begins with".
TEST_F(Items, TextEqualityInAFilterFollowsTheCaseAndPartialOptions)
{
    // No options at all means that case counts and a closing "*" is still a wildcard;
    // foNoPartialCompare turns it into an ordinary character.
    const tw::TFilterOptions exact = 0, noCase = tw::foCaseInsensitive, whole = tw::foNoPartialCompare;
    struct Case {
        const char* filter;
        tw::TFilterOptions options;
        std::vector<int32_t> ids;
    };
    // A row holds the text, the options and the ids expected. For instance 'abc*' finds 1 and 4 by
    // their beginnings, but not 5, where the letters stand inside, and finds nothing under
    // foNoPartialCompare.
    const Case cases[] = {
        {"[title] = 'Other'", exact, {2}},
        {"'Other' = [title]", exact, {2}},
        {"[title] = 'other'", exact, {}},
        {"[title] = 'other'", noCase, {2}},
        {"[title] = 'OTHER '", noCase, {}},
        {"[title] = 'Oth\xc3\xa9r'", noCase, {}},
        {"[title] <> 'OTHER'", exact, {1, 2, 3, 4, 5}},
        {"[title] <> 'OTHER'", noCase, {1, 3, 4, 5}},
        {"[description] = 'PLAIN'", noCase, {1, 4, 5}},
        {"[description] = [title]", exact, {}},
        {"[title] = 'abc*'", exact, {1, 4}},
        {"[title] = 'ABC*'", exact, {}},
        {"[title] = 'ABC*'", noCase, {1, 4}},
        {"[title] = 'abc*'", whole, {}},
        {"[title] = 'xabcx'", whole | noCase, {5}},
    };
    // Switched on once before the loop, so each new text takes effect as it is set. The options go
    // first, so the text is read under the right ones.
    items.SetFiltered(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter + std::string(" options ") + std::to_string(c.options));
        items.SetFilterOptions(c.options);
        items.SetFilterText(c.filter);
        EXPECT_EQ(Ids(items), c.ids);
    }
}

// ---------------------------------------------------------------------------------------------
// Searching

TEST_F(Items, FindOperationsHonourTheFilterWhileItIsOff)
{
    // The filter stays off: its text serves the find operations alone, and the checks after them
    // show that the view still has all five records.
    items.SetFilterText("[feedid]=4");
    ASSERT_FALSE(items.Filtered());
    EXPECT_TRUE(items.FindFirst());
    EXPECT_EQ(CurrentId(), 4);
    // Item 4 is the single one in feed 4, so there is no next match.
    EXPECT_FALSE(items.FindNext());
    EXPECT_FALSE(items.Filtered());
    EXPECT_EQ(items.RecordCount(), 5);
    EXPECT_EQ(Ids(items), AllIds());

    items.SetFilterText("");
    // The filter event works for the finds in the same way as a text. With ids from 3 upwards the
    // matches are 3, 4 and 5.
    items.SetOnFilterRecord([](tw::TDataSet& dataSet, bool& accept) {
        accept = dataSet.FieldByName("id")->AsInteger() >= 3;
    });
    EXPECT_TRUE(items.FindFirst());
    EXPECT_EQ(CurrentId(), 3);
    EXPECT_TRUE(items.FindLast());
    EXPECT_EQ(CurrentId(), 5);
    EXPECT_TRUE(items.FindPrior());
    EXPECT_EQ(CurrentId(), 4);
    EXPECT_EQ(Ids(items), AllIds());
}

TEST_F(Items, LocateMovesOnlyWhenItFinds)
{
    int before = 0, after = 0;
    items.BeforeScroll = [&](tw::TDataSet&) { ++before; };
    items.AfterScroll = [&](tw::TDataSet&) { ++after; };
    EXPECT_TRUE(items.Locate("id", {tw::Variant(int32_t{2})}, 0));
    EXPECT_EQ(CurrentId(), 2);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);

    // BeforeScroll is announced before the search, so it counts a failed one too, from 1 to 2.
    // AfterScroll follows an actual move and stays at 1.
    EXPECT_FALSE(items.Locate("id", {tw::Variant(int32_t{99})}, 0));
    EXPECT_EQ(CurrentId(), 2);
    EXPECT_EQ(before, 2);
    EXPECT_EQ(after, 1);

    EXPECT_TRUE(items.Locate("title", {tw::Variant(std::string("XAB"))}, tw::loCaseInsensitive | tw::loPartialKey));
    EXPECT_EQ(CurrentId(), 5);
    // Field names are separated by semicolons, and the values are given in the same order.
    EXPECT_TRUE(items.Locate("feedid;title", {tw::Variant(int32_t{3}), tw::Variant(std::string("Other"))}, 0));
    EXPECT_EQ(CurrentId(), 2);
}

TEST_F(Items, LocateOptionsEachDoTheirOwnPart)
{
    struct Case {
        const char* key;
        tw::TLocateOptions options;
        bool found;
    };
    const Case cases[] = {
        // A partial key matches the start of the value, case and all.
        {"Oth", tw::loPartialKey, true},
        {"oth", tw::loPartialKey, false},
        // Ignoring case still matches the whole value.
        {"OTHER", tw::loCaseInsensitive, true},
        {"OTH", tw::loCaseInsensitive, false},
        // Neither: exactly the value.
        {"Other", 0, true},
        {"other", 0, false},
        {"Oth", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " options " + std::to_string(c.options));
        // Back to record 1 before every case, so that staying put and moving to record 2 can be
        // told apart.
        items.SetRecNo(1);
        EXPECT_EQ(items.Locate("title", {tw::Variant(std::string(c.key))}, c.options), c.found);
        EXPECT_EQ(CurrentId(), c.found ? 2 : 1);
    }
}

TEST_F(Items, LookupNeverMovesAndGivesNullsForAMissingKey)
{
    items.SetRecNo(2);
    const std::vector<tw::Variant> found = items.Lookup("id", {tw::Variant(int32_t{4})}, "title;feedid");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(tw::VarToStr(found[0]), "abc elsewhere");
    // The value comes as an integer; VarToStr turns it into text for the comparison.
    EXPECT_EQ(tw::VarToStr(found[1]), "4");
    EXPECT_EQ(CurrentId(), 2);

    const std::vector<tw::Variant> missing = items.Lookup("id", {tw::Variant(int32_t{99})}, "title");
    // A missing key gives one null for each field asked for, not an empty list, so a caller may
    // index the result either way.
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_TRUE(missing[0].IsNull());
    EXPECT_EQ(CurrentId(), 2);
    // Next going from 2 to 3 shows that the cursor underneath was put back too, and not just the
    // record on display.
    items.Next();
    EXPECT_EQ(CurrentId(), 3);
}

// ---------------------------------------------------------------------------------------------
// Editing

TEST_F(Items, EditsArePostedOrCancelledAndDeletesTakeTheCurrentRecord)
{
    items.SetRecNo(2);
    items.Edit();
    items.FieldByName("title")->SetAsString("changed");
    items.Cancel();
    EXPECT_EQ(items.FieldByName("title")->AsString(), "Other");
    items.Edit();
    items.FieldByName("title")->SetAsString("changed");
    items.Post();
    EXPECT_EQ(items.FieldByName("title")->AsString(), "changed");
    EXPECT_EQ(CurrentId(), 2);
    items.Delete();
    EXPECT_EQ(Ids(items), (std::vector<int32_t>{1, 3, 4, 5}));
    // Reopening makes sure that the record has left the table and not merely the current view.
    items.Close();
    items.Open();
    items.SetRecNo(1);
    EXPECT_EQ(items.Lookup("id", {tw::Variant(int32_t{2})}, "title")[0].IsNull(), true);
}

TEST_F(Items, ADuplicateKeyOnPostRaisesTheConstraintAndKeepsTheInsert)
{
    items.Append();
    items.FieldByName("id")->SetAsInteger(1);
    items.FieldByName("feedid")->SetAsInteger(3);
    const std::string message = DatabaseErrorOf([&] { items.Post(); });
    // Tests how the message begins and leaves what follows open.
    EXPECT_EQ(message.rfind("Primary Key constraint 'ById' violated. Duplicate found.", 0), 0u) << message;
    // The refused record stays in insert with its values, so it is enough to correct the id and
    // post again. The feed number does not have to be entered a second time.
    EXPECT_EQ(items.State(), tw::dsInsert);
    items.FieldByName("id")->SetAsInteger(6);
    items.Post();
    EXPECT_EQ(items.RecordCount(), 6);
}

TEST_F(Items, APostedRecordStaysInViewUntilTheNextMove)
{
    // Read back from the cursor's buffer, not again through the filter.
    items.SetFilterText("[feedid]=3");
    items.SetFiltered(true);
    AppendItem(items, 9, 4, "outside");
    EXPECT_EQ(CurrentId(), 9);
    // Walking through the view drops the record: feed 4 does not pass the filter.
    EXPECT_EQ(Ids(items), (std::vector<int32_t>{1, 2, 3, 5}));
}

TEST_F(Items, TheDirectAddReportsEveryRefusedInsert)
{
    // Values are assigned to the fields by position, here id, feed and title; the fields after
    // them are left out.
    items.AppendRecord({tw::Variant(int32_t{6}), tw::Variant(int32_t{3}), tw::Variant(std::string("added"))});
    EXPECT_EQ(items.RecordCount(), 6);
    const std::string message = DatabaseErrorOf([&] {
        items.AppendRecord({tw::Variant(int32_t{1}), tw::Variant(int32_t{3}), tw::Variant(std::string("twice"))});
    });
    EXPECT_EQ(message.rfind("Primary Key constraint 'ById' violated.", 0), 0u) << message;
    EXPECT_EQ(items.RecordCount(), 6);
    // Unlike a refused Post, a refused direct add goes back to browse and leaves no insert open to
    // correct.
    EXPECT_EQ(items.State(), tw::dsBrowse);
}

namespace {

// The record operations as a descendant calls them directly.
class CheckedItems : public TableDataSet {
public:
    using TableDataSet::TableDataSet;
    using TVellumDataSet::InternalAddRecord;
    using TVellumDataSet::InternalPost;
};

} // namespace

// The checks run in a fixed order: closed, then not edited, then read-only. Each step sets up more
// than one fault at once and expects the earlier one to be reported.
TEST(ItemChecks, RecordOperationsRefuseAClosedThenAnUneditedThenAReadOnlyDataset)
{
    CheckedItems items(TestTable());
    ItemTableDefs(items);
    // Closed: read-only and the missing record are not looked at yet.
    items.SetReadOnly(true);
    ExpectRaised([&] { items.InternalPost(); }, 10029, "Dataset is not opened");
    // The null buffer shows that the record is not touched before the check for a closed dataset.
    ExpectRaised([&] { items.InternalAddRecord(nullptr, true); }, 10075, "Dataset is not opened");
    items.SetReadOnly(false);
    items.Open();
    AppendItem(items, 1, 3, "kept");

    // In browse, on a read-only dataset, the state is refused first.
    items.SetReadOnly(true);
    ExpectRaised([&] { items.InternalPost(); }, 10030, "Dataset is not in insert or edit mode");
    ExpectRaised([&] { items.InternalAddRecord(items.ActiveBuffer(), true); }, 10076,
                 "Dataset is not in insert or edit mode");
    // Deleting needs no edit, so in browse the first obstacle it meets is the read-only state.
    ExpectRaised([&] { items.Delete(); }, 10069, "Dataset is in read only mode");

    // Made read-only while a record is edited: the post is refused and the edit stays.
    items.SetReadOnly(false);
    items.Edit();
    items.FieldByName("title")->SetAsString("changed");
    // The property can change in the middle of an edit, which is why the post has to check it
    // again.
    items.SetReadOnly(true);
    ExpectRaised([&] { items.Post(); }, 10032, "Dataset is in read only mode");
    EXPECT_EQ(items.State(), tw::dsEdit);
    // Cancel is still allowed on a read-only dataset, so the refused edit can be left.
    items.Cancel();
    items.SetReadOnly(false);
    items.Insert();
    items.SetReadOnly(true);
    ExpectRaised([&] { items.InternalAddRecord(items.ActiveBuffer(), true); }, 10077,
                 "Dataset is in read only mode");
    items.Cancel();
    EXPECT_EQ(Ids(items), (std::vector<int32_t>{1}));
    EXPECT_EQ(items.FieldByName("title")->AsString(), "kept");
}

TEST(TemporaryItems, RecordsOfATemporaryTableCanBeAddedButNotChangedOrDeleted)
{
    TableDataSet temp(TestTable());
    AddFields(temp.TableFields, {{"id", FieldTypes::Integer}, {"title", FieldTypes::Varchar, 20}});
    temp.SetDatabaseName("TEMP");
    temp.Open();
    temp.Append();
    temp.FieldByName("id")->SetAsInteger(1);
    temp.Post();
    EXPECT_EQ(temp.RecordCount(), 1);
    // The refusal comes on entering the edit, not at the post, and the dataset remains in browse.
    EXPECT_EQ(DatabaseErrorOf([&] { temp.Edit(); }), "Cannot update record in temporary mode");
    EXPECT_EQ(temp.State(), tw::dsBrowse);
    EXPECT_EQ(DatabaseErrorOf([&] { temp.Delete(); }), "Cannot delete record in temporary mode");
    EXPECT_EQ(temp.RecordCount(), 1);
}

TEST_F(Items, RefreshShowsWhatAnotherSessionPosted)
{
    items.SetFilterText("[feedid]=3");
    items.SetFiltered(true);
    EXPECT_EQ(Ids(items), (std::vector<int32_t>{1, 2, 3, 5}));
    auto worker = NamedSession("RefreshWorker");
    {
        TableDataSet other(TestTable());
        other.SetSessionName("RefreshWorker");
        // No table definitions are given here: the table already exists, and the dataset takes its
        // columns from it.
        other.Open();
        AppendItem(other, 7, 3, "late");
        AppendItem(other, 8, 4, "elsewhere");
    }
    items.Refresh();
    // Item 7 arrives with the refresh, while item 8 is in feed 4 and stays hidden. The filter
    // remains in force.
    EXPECT_EQ(Ids(items), (std::vector<int32_t>{1, 2, 3, 5, 7}));
}

// A filtered walk steps on from the record it stands on, in the view's order (the table's own or
// an index's): rows that another statement deleted or changed since the view was read are passed
// over both ways, a row deleted through the dataset leaves the view, and a Locate or a find moves
// the point the next step starts from.
TEST_F(Items, AFilteredWalkStepsOnFromWhereItStandsWhileRowsGo)
{
    const std::string table = TestTable();
    for (const char* index : {"", "ByFeedTitle"}) {
        SCOPED_TRACE(index);
        // Closed first because the second round changes the index. The table is emptied as well,
        // since the first round left changed rows behind.
        items.Close();
        RunSQL("DELETE FROM " + table);
        // The titles run against the ids, so the two orders differ: a, b, c, d, e, f belong to 4,
        // 2, 6, 1, 8, 5. Items 3 and 7 are in feed 4 and stay out.
        for (const char* row : {"1, 3, 'd'", "2, 3, 'b'", "3, 4, 'x'", "4, 3, 'a'", "5, 3, 'f'", "6, 3, 'c'",
                                "7, 4, 'y'", "8, 3, 'e'"})
            RunSQL("INSERT INTO " + table + " (id, feedid, title) VALUES (" + row + ")");
        items.IndexName = index;
        items.Open();
        items.SetFilterText("[feedid]=3");
        items.SetFiltered(true);
        const std::vector<int32_t> order = Ids(items);
        // An ASSERT, because everything below indexes into order and needs its six entries.
        ASSERT_EQ(order, *index ? (std::vector<int32_t>{4, 2, 6, 1, 8, 5}) : (std::vector<int32_t>{1, 2, 4, 5, 6, 8}));
        auto locate = [&](int32_t id) { ASSERT_TRUE(items.Locate("id", {tw::Variant(id)}, 0)); };

        items.First();
        items.Next();
        items.Next();
        EXPECT_EQ(CurrentId(), order[2]);
        // Id 9 and title 'g' both sort last, so in either order the row would be met after
        // order[5] if the view took it in. The Eof below shows that it does not.
        RunSQL("INSERT INTO " + table + " (id, feedid, title) VALUES (9, 3, 'g')");
        RunSQL("DELETE FROM " + table + " WHERE id = " + std::to_string(order[3]));
        // The row still exists but no longer matches, so the walk has to pass over it as it does
        // over the deleted one.
        RunSQL("UPDATE " + table + " SET feedid = 4 WHERE id = " + std::to_string(order[4]));
        items.Next();
        EXPECT_EQ(CurrentId(), order[5]) << "a deleted and a changed row passed over";
        items.Next();
        EXPECT_TRUE(items.Eof());
        items.Prior();
        EXPECT_EQ(CurrentId(), order[2]) << "passed over going back too";
        items.Prior();
        EXPECT_EQ(CurrentId(), order[1]);

        // From here on order[3] and order[4] are out. Deleting order[1] through the dataset leaves
        // order[0], order[2] and order[5], and the steps below go among these three from different
        // starting points.
        locate(order[1]);
        items.Delete();
        EXPECT_EQ(CurrentId(), order[2]);
        items.Next();
        EXPECT_EQ(CurrentId(), order[5]);
        items.Prior();
        EXPECT_EQ(CurrentId(), order[2]);
        items.Prior();
        EXPECT_EQ(CurrentId(), order[0]) << "the dataset's own delete left the view";
        locate(order[5]);
        items.Prior();
        EXPECT_EQ(CurrentId(), order[2]);
        locate(order[0]);
        items.Next();
        EXPECT_EQ(CurrentId(), order[2]);
        // The finds move the same point that Next and Prior start from, so the two kinds of step
        // can be mixed.
        EXPECT_TRUE(items.FindLast());
        EXPECT_EQ(CurrentId(), order[5]);
        EXPECT_TRUE(items.FindPrior());
        EXPECT_EQ(CurrentId(), order[2]);
        items.Next();
        EXPECT_EQ(CurrentId(), order[5]);

        items.Refresh();
        // The three rows that are left and the new one; sorted, because SortedColumn is compared
        // by value and not in view order.
        std::vector<int32_t> now{order[0], order[2], order[5], 9};
        std::sort(now.begin(), now.end());
        EXPECT_EQ(SortedColumn(items, "id"), now) << "the new row comes with a refresh";
        std::vector<int32_t> backwards;
        // A walk from the end, turned round, must give the same list as the walk from the start.
        for (items.Last(); !items.Bof(); items.Prior()) backwards.push_back(CurrentId());
        std::reverse(backwards.begin(), backwards.end());
        EXPECT_EQ(backwards, Ids(items));
    }
}

// The number of records a walk would meet, known without the walk: the table's count without a
// filter, the view's while no update or delete since it was read leaves it in doubt (a new row
// joins neither the view nor the walk), none while the filter event judges the records.
TEST_F(Items, TheCountKnownWithoutAWalkIsTheWalksOwnOrNone)
{
    const std::string table = TestTable();
    // Asks the cursor for the count it already has; -1 means that there is none to rely on.
    auto known = [&] { return items.Cursor()->GetKnownRecordCount(); };
    auto walked = [&] { return static_cast<int64_t>(Ids(items).size()); };
    EXPECT_EQ(known(), 5);
    items.SetFilterText("[feedid]=3");
    items.SetFiltered(true);
    EXPECT_EQ(known(), 4);
    EXPECT_EQ(walked(), 4);

    RunSQL("INSERT INTO " + table + " (id, feedid, title) VALUES (6, 3, 'new')");
    // The new row matches the filter but is not part of the view that was read, so the known count
    // and the walk agree on 4.
    EXPECT_EQ(known(), 4);
    EXPECT_EQ(walked(), 4);
    // The third change leaves the item in its feed and the count as it was. It still puts the
    // count in doubt until the refresh, because an update is not examined for its effect on the
    // filter.
    for (const std::string& change : {"DELETE FROM " + table + " WHERE id = 1",
                                     "UPDATE " + table + " SET feedid = 4 WHERE id = 2",
                                     "UPDATE " + table + " SET title = 'same feed' WHERE id = 3"}) {
        SCOPED_TRACE(change);
        RunSQL(change);
        EXPECT_EQ(known(), -1);
        items.Refresh();
        EXPECT_EQ(known(), walked());
    }
    // Feed 3 has gone from 1, 2, 3, 5 and the new 6 down to 3, 5 and 6.
    EXPECT_EQ(walked(), 3);

    items.SetOnFilterRecord([](tw::TDataSet& dataSet, bool& accept) { accept = dataSet.FieldByName("id")->AsInteger() > 3; });
    EXPECT_EQ(known(), -1);
    // The text filter is still on, so the event judges 3, 5 and 6, and of these 5 and 6 are above
    // 3.
    EXPECT_EQ(walked(), 2);
    items.SetOnFilterRecord(nullptr);
    items.SetFiltered(false);
    // One row added and one deleted leave the table with five again.
    EXPECT_EQ(known(), 5);
    EXPECT_EQ(walked(), 5);
}

// ---------------------------------------------------------------------------------------------
// Batch operations

TEST_F(Items, BatchOperationsReachExactlyTheRecordsOfTheView)
{
    items.SetFilterText("[feedid]=3");
    items.SetFiltered(true);
    TVellumVariant read;
    read.SetAsString("Y");
    // Field names and value pointers run in parallel, and the variant has to stay alive during the
    // call.
    items.BatchUpdate({"isread"}, {&read});
    items.SetFilterText("[isread]='Y'");
    // The filter now asks for the mark alone, so item 4 would show up if the update had gone
    // beyond its view.
    EXPECT_EQ(Ids(items), (std::vector<int32_t>{1, 2, 3, 5}));

    items.SetFilterText("[feedid]=3 and [title] like '%abc%'");
    items.SetFilterOptions(tw::foCaseInsensitive);
    // Items 1 and 5; the second matches because the options set just above ignore case.
    EXPECT_EQ(items.RecordCount(), 2);
    items.BatchDelete();
    items.SetFiltered(false);
    EXPECT_EQ(Ids(items), (std::vector<int32_t>{2, 3, 4}));
}

// A memo holds a reference to its text, which a value written into the record would overwrite:
// the batch refuses a text for one before any record changes, and takes NULL.
TEST_F(Items, BatchUpdateOfAMemoTakesOnlyNull)
{
    items.SetFilterText("[feedid]=3");
    items.SetFiltered(true);
    TVellumVariant read;
    read.SetAsString("Y");
    TVellumVariant text;
    text.SetAsString("changed");
    // isread stands before the memo in the list and would be written first. The null checks below
    // show that the whole list is examined before any record changes.
    ExpectRaised([&] { items.BatchUpdate({"isread", "description"}, {&read, &text}); }, 11451,
                 "Cannot set BLOB field description in table " + TestTable() + " in a batch update");
    // Unfiltered, so the walk also covers item 4, which was outside the view.
    items.SetFiltered(false);
    std::vector<std::string> descriptions;
    for (items.First(); !items.Eof(); items.Next()) {
        descriptions.push_back(items.FieldByName("description")->AsString());
        EXPECT_TRUE(items.FieldByName("isread")->IsNull());
    }
    EXPECT_EQ(descriptions, (std::vector<std::string>{"plain", "has ABC inside", "none", "plain", "plain"}));

    items.SetFiltered(true);
    // A newly constructed variant is NULL, the one value a batch accepts for a memo.
    TVellumVariant null;
    items.BatchUpdate({"description"}, {&null});
    items.SetFiltered(false);
    descriptions.clear();
    for (items.First(); !items.Eof(); items.Next())
        descriptions.push_back(items.FieldByName("description")->IsNull() ? "NULL" : items.FieldByName("description")->AsString());
    // Item 4 is in feed 4 and was not in the view, so it keeps its text.
    EXPECT_EQ(descriptions, (std::vector<std::string>{"NULL", "NULL", "NULL", "plain", "NULL"}));
}

// ---------------------------------------------------------------------------------------------
// Provider interface

TEST_F(Items, TheProviderInterfaceHoldsTheDatabaseAndAsksTheUpdateEvent)
{
    EXPECT_EQ(items.PSGetQuoteChar(), "'");
    EXPECT_TRUE(items.PSIsSQLBased());
    EXPECT_FALSE(items.PSInTransaction());
    // Closed first, so that the provider's own reason is the only thing that holds the database
    // during the transaction.
    items.Close();
    items.PSStartTransaction();
    EXPECT_TRUE(items.Attached(arProvider));
    EXPECT_NE(items.Database(), nullptr);
    items.PSEndTransaction(true);
    // Ending the transaction drops that reason, and with no other left the database is let go.
    EXPECT_EQ(items.Database(), nullptr);

    // Without a handler the answer is false: the dataset has not applied the change itself.
    EXPECT_FALSE(items.PSUpdateRecord(tw::ukModify, items));
    items.OnUpdateRecord = [](tw::TDataSet&, tw::TUpdateKind kind, tw::TUpdateAction& action) {
        // The handler leaves the action alone for other kinds of change, so the delete below is
        // still reported as not applied.
        if (kind == tw::ukInsert) action = tw::uaApplied;
    };
    EXPECT_TRUE(items.PSUpdateRecord(tw::ukInsert, items));
    EXPECT_FALSE(items.PSUpdateRecord(tw::ukDelete, items));
}
