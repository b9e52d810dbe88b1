// The dataset's state machine and buffer window, driven through a list dataset of the tests' own.
#include "platform/DataSet.h"

#include "platform/DataLinks.h"
#include "platform/DatabaseErrors.h"
#include "tests/support/ListDataSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tw;
using tw::test_support::ListDataSet;

namespace {

std::vector<test_support::ColumnSpec> Columns()
{
    return {{"id", ftInteger}, {"name", ftString, 10}};
}

// A dataset of n records: ids 1..n, names "r1".."rn".
std::unique_ptr<ListDataSet> Filled(int n)
{
    auto ds = std::make_unique<ListDataSet>(Columns());
    for (int i = 1; i <= n; ++i) ds->Add({std::to_string(i), "r" + std::to_string(i)});
    return ds;
}

// Goes to the first record itself, so the starting position does not matter, but leaves the cursor
// at the end. A test that goes on must position it again.
std::vector<int> Walk(TDataSet& ds)
{
    std::vector<int> ids;
    for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("id")->AsInteger());
    return ids;
}

// Records the dataset's events in order.
struct EventLog {
    std::vector<std::string> events;
    void Attach(TDataSet& ds)
    {
        // Makes one handler per event; each differs only in the name it appends, so the log shows
        // the order across all events.
        auto note = [this](const char* name) { return [this, name](TDataSet&) { events.push_back(name); }; };
        ds.BeforeOpen = note("BeforeOpen");
        ds.AfterOpen = note("AfterOpen");
        ds.BeforeClose = note("BeforeClose");
        ds.AfterClose = note("AfterClose");
        ds.BeforeInsert = note("BeforeInsert");
        ds.AfterInsert = note("AfterInsert");
        ds.BeforeEdit = note("BeforeEdit");
        ds.AfterEdit = note("AfterEdit");
        ds.BeforePost = note("BeforePost");
        ds.AfterPost = note("AfterPost");
        ds.BeforeCancel = note("BeforeCancel");
        ds.AfterCancel = note("AfterCancel");
        ds.BeforeDelete = note("BeforeDelete");
        ds.AfterDelete = note("AfterDelete");
        ds.BeforeScroll = note("BeforeScroll");
        ds.AfterScroll = note("AfterScroll");
        ds.OnNewRecord = note("OnNewRecord");
    }
    std::vector<std::string> Take() { return std::exchange(events, {}); }
};

using Events = std::vector<std::string>;

} // namespace

TEST(DataSetOpening, OpenReadsTheFirstRecordsAndCloseFreesEverything)
{
    auto ds = Filled(3);
    EventLog log;
    log.Attach(*ds);
    ds->Open();
    // AfterScroll follows the open because a first record became current.
    EXPECT_EQ(log.Take(), (Events{"BeforeOpen", "AfterOpen", "AfterScroll"}));
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_TRUE(ds->Bof());
    EXPECT_FALSE(ds->Eof());
    EXPECT_TRUE(ds->DefaultFields());
    EXPECT_EQ(ds->FieldCount(), 2);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "r1");
    EXPECT_EQ(ds->BufferCount(), 1);

    ds->Close();
    EXPECT_EQ(log.Take(), (Events{"BeforeClose", "AfterClose"}));
    EXPECT_EQ(ds->State(), dsInactive);
    EXPECT_EQ(ds->FieldCount(), 0);  // the default fields went with the cursor
    EXPECT_EQ(ds->Calls.back(), "InternalClose");
    // Every record buffer handed out for the window has been given back.
    EXPECT_EQ(ds->BuffersHeld, 0);
}

// Here no record becomes current, so the open ends without AfterScroll. Fields can still be read
// and are null, and the bookmark is empty.
TEST(DataSetOpening, AnEmptyDatasetIsAtBothEndsAndSendsNoScroll)
{
    auto ds = Filled(0);
    EventLog log;
    log.Attach(*ds);
    ds->Open();
    EXPECT_EQ(log.Take(), (Events{"BeforeOpen", "AfterOpen"}));
    EXPECT_TRUE(ds->Bof());
    EXPECT_TRUE(ds->Eof());
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_TRUE(ds->FieldByName("id")->IsNull());
    EXPECT_TRUE(ds->GetBookmark().empty());
    try {
        ds->Delete();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Cannot perform this operation on an empty dataset");
        // The error carries the dataset that raised it, so a handler can tell where it came from.
        EXPECT_EQ(e.Component, ds.get());
    }
}

TEST(DataSetOpening, AFailedOpenClosesTheCursorAndStaysInactive)
{
    auto ds = Filled(2);
    ds->FailOpen = true;
    EXPECT_THROW(ds->Open(), EDatabaseError);
    EXPECT_FALSE(ds->Active());
    // The cursor is closed even though opening it failed, so whatever had been opened up to then
    // is released and the same object can be opened again.
    EXPECT_EQ(ds->Calls, (std::vector<std::string>{"InternalOpen", "InternalClose"}));
    ds->FailOpen = false;
    ds->Open();
    EXPECT_EQ(ds->RecordCount(), 2);
}

TEST(DataSetOpening, ChangesOfAnOpenDatasetAreRefused)
{
    auto ds = Filled(1);
    ds->Open();
    try {
        // Renaming a field would cut its tie to the column while the cursor is in use.
        ds->FieldByName("id")->SetFieldName("other");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Cannot perform this operation on an open dataset");
    }
    try {
        ds->FieldByName("nope");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'nope' not found");
    }
    ds->Close();
    try {
        ds->CheckActive();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Cannot perform this operation on a closed dataset");
    }
}

TEST(DataSetNavigation, MoveByStopsAtTheEndsAndSaysHowFarItWent)
{
    auto ds = Filled(5);
    ds->Open();
    EXPECT_EQ(Walk(*ds), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(ds->Eof());
    ds->First();
    EXPECT_EQ(ds->MoveBy(3), 3);
    EXPECT_EQ(ds->RecNo(), 4);
    // From record 4 only one step is left, so the answer is 1, not 10.
    EXPECT_EQ(ds->MoveBy(10), 1);
    EXPECT_TRUE(ds->Eof());
    // At the end already: nothing moves, and the cursor stays on record 5.
    EXPECT_EQ(ds->MoveBy(1), 0);
    EXPECT_EQ(ds->MoveBy(-2), -2);
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 3);
    ds->Last();
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 5);
    // From record 5 there are four steps back to record 1; the result keeps the sign of the
    // direction.
    EXPECT_EQ(ds->MoveBy(-10), -4);
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 1);
}

// With two records, the first Next reaches record 2 and the second finds nothing more and sets
// Eof. From then on Next stops after BeforeScroll, so the two events do not always come in pairs.
TEST(DataSetNavigation, ScrollEventsComeOnlyWithAnAttemptedMove)
{
    auto ds = Filled(2);
    ds->Open();
    EventLog log;
    log.Attach(*ds);
    ds->Next();
    EXPECT_EQ(log.Take(), (Events{"BeforeScroll", "AfterScroll"}));
    ds->Next();  // runs into the end: still a move attempt
    EXPECT_EQ(log.Take(), (Events{"BeforeScroll", "AfterScroll"}));
    ds->Next();  // at the end already
    EXPECT_EQ(log.Take(), (Events{"BeforeScroll"}));
}

TEST(DataSetBookmarks, GotoBookmarkReturnsToTheRecord)
{
    auto ds = Filled(4);
    ds->Open();
    ds->MoveBy(2);
    TBookmark mark = ds->GetBookmark();
    ASSERT_EQ(mark.size(), 4u);
    ds->First();
    ds->GotoBookmark(mark);
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 3);
    ds->GotoBookmark({});  // none: nothing happens
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 3);
}

TEST(DataSetEditing, InsertGoesBeforeTheCurrentRecordAndAppendAtTheEnd)
{
    auto ds = Filled(3);
    ds->Open();
    ds->Next();
    EventLog log;
    log.Attach(*ds);
    ds->Insert();
    // OnNewRecord comes before AfterInsert, so default values are in place when AfterInsert
    // handlers run.
    EXPECT_EQ(log.Take(), (Events{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}));
    EXPECT_EQ(ds->State(), dsInsert);
    EXPECT_TRUE(ds->FieldByName("id")->IsNull());
    ds->FieldByName("id")->SetAsInteger(10);
    // Setting a field marks the record as modified, which decides later whether leaving the edit
    // posts or cancels it.
    EXPECT_TRUE(ds->Modified());
    ds->Post();
    EXPECT_EQ(log.Take(), (Events{"BeforePost", "AfterPost"}));
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 10);  // the posted record stays current
    ds->Append();
    ds->FieldByName("id")->SetAsInteger(20);
    ds->Post();
    // 10 was inserted while record 2 was current and so stands before it; 20 was appended behind
    // record 3.
    EXPECT_EQ(Walk(*ds), (std::vector<int>{1, 10, 2, 3, 20}));
}

TEST(DataSetEditing, AppendOnAnEmptyDatasetAndInsertRecordAddDirectly)
{
    auto ds = Filled(0);
    ds->Open();
    // Values go to the fields by position, 7 to id and "seven" to name. The record is added in one
    // call and the dataset is back in browse mode without a Post.
    ds->AppendRecord({Variant(int32_t(7)), Variant("seven")});
    EXPECT_EQ(ds->Calls.back(), "InternalAddRecord append");
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->FieldByName("name")->AsString(), "seven");
    // Goes before the current record 7. The empty Variant leaves name null.
    ds->InsertRecord({Variant(int32_t(6)), Variant()});
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 6);
    EXPECT_TRUE(ds->FieldByName("name")->IsNull());
    EXPECT_EQ(Walk(*ds), (std::vector<int>{6, 7}));
}

TEST(DataSetEditing, EditPostCancelAndDelete)
{
    auto ds = Filled(3);
    ds->Open();
    ds->Next();
    ds->Edit();
    EXPECT_EQ(ds->State(), dsEdit);
    ds->FieldByName("name")->SetAsString("changed");
    ds->Cancel();
    EXPECT_EQ(ds->State(), dsBrowse);
    // Cancel drops the edited value, and the field shows the stored one again.
    EXPECT_EQ(ds->FieldByName("name")->AsString(), "r2");

    ds->Edit();
    ds->FieldByName("name")->SetAsString("changed");
    ds->Post();
    EXPECT_EQ(ds->FieldByName("name")->AsString(), "changed");

    ds->Delete();  // the next record becomes current
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 3);
    EXPECT_EQ(ds->Ids(), (std::vector<int32_t>{1, 3}));
    ds->Insert();
    ds->Cancel();  // an insert without a post leaves nothing behind
    EXPECT_EQ(ds->StoredCount(), 2);
    // The cancelled insert goes back to the record that was current before it.
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 3);
}

TEST(DataSetEditing, BrowseModeCheckPostsChangesAndCancelsTheRest)
{
    auto ds = Filled(2);
    ds->Open();
    ds->Edit();
    // Post or cancel depends on whether a field was set, not on the state alone: an edit without
    // changes never reaches InternalPost.
    ds->CheckBrowseMode();  // nothing changed: cancelled
    EXPECT_EQ(ds->Calls.back(), "InternalCancel");
    ds->Edit();
    ds->FieldByName("name")->SetAsString("x");
    ds->Next();  // moving leaves the edit through the check: posted
    EXPECT_EQ(ds->Calls.back(), "InternalPost");
    // Next has moved on to record 2, so the posted value has to be read back from record 1.
    ds->First();
    EXPECT_EQ(ds->FieldByName("name")->AsString(), "x");
}

TEST(DataSetEditing, StateChecksOfTheFramework)
{
    auto ds = Filled(1);
    ds->Open();
    try {
        ds->Post();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
    }
    ds->ReadOnlyData = true;
    // Calls the three methods through member pointers, so each has to refuse by itself and leave
    // the state as it was.
    for (auto operation : {&TDataSet::Insert, &TDataSet::Append, &TDataSet::Edit}) {
        try {
            ((*ds).*operation)();
            FAIL();
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.what(), "Cannot modify a read-only dataset");
        }
    }
    EXPECT_EQ(ds->State(), dsBrowse);
}

TEST(DataSetEditing, PostErrorEventDecidesBetweenFailAbortAndRetry)
{
    auto ds = Filled(1);
    ds->Open();
    // The handler refers to this variable, so each part of the test changes the answer without
    // installing a new handler.
    TDataAction answer = daFail;
    std::string heard;
    ds->OnPostError = [&](TDataSet&, EDatabaseError& e, TDataAction& action) {
        heard = e.what();
        action = answer;
    };
    ds->Edit();
    ds->FieldByName("name")->SetAsString("y");
    // Makes one post fail and is then used up, so it is set again before each further try.
    ds->PostFailure = "refused";
    EXPECT_THROW(ds->Post(), EDatabaseError);
    EXPECT_EQ(heard, "refused");
    EXPECT_EQ(ds->State(), dsEdit);  // the edit stays for the user to correct

    answer = daAbort;
    ds->PostFailure = "refused";
    // The database error is replaced by EAbort, the exception that HandleException does not
    // report, so the user sees no second message.
    EXPECT_THROW(ds->Post(), EAbort);
    EXPECT_EQ(ds->State(), dsEdit);

    answer = daRetry;  // the failure is gone at the second try
    ds->PostFailure = "refused";
    // The handler is asked once and the post runs again within the same call. The value "y" set at
    // the start has survived both failed posts.
    ds->Post();
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->FieldByName("name")->AsString(), "y");
}

TEST(DataSetEditing, AFailingNewRecordHandlerLeavesTheInsert)
{
    auto ds = Filled(2);
    ds->Open();
    ds->Next();
    // Throws in the middle of Insert, after the new record was begun. The insert must be undone
    // before the error goes on, or the dataset would be left in insert mode with a half-made
    // record.
    ds->OnNewRecord = [](TDataSet&) { throw EDatabaseError("no"); };
    EXPECT_THROW(ds->Insert(), EDatabaseError);
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 2);
}

// Fields made before the open are persistent: the dataset uses just these and makes no default
// ones, so the column name has no field here. They are created with the dataset as owner, which
// frees them.
TEST(DataSetFields, CalculatedFieldsFollowEveryRecordAndEveryChange)
{
    ListDataSet ds(Columns());
    ds.Add({"1", "a"});
    ds.Add({"2", "b"});
    auto* id = new TIntegerField(&ds);
    id->SetFieldName("id");
    id->SetDataSet(&ds);
    auto* twice = new TIntegerField(&ds);
    twice->SetFieldName("twice");
    twice->SetFieldKind(fkCalculated);
    twice->SetDataSet(&ds);
    int calculations = 0;
    ds.OnCalcFields = [&](TDataSet& d) {
        ++calculations;
        // A record without an id leaves twice unset. The handler reads and sets fields of the
        // dataset it is given, which shows the record being calculated.
        if (!d.FieldByName("id")->IsNull()) d.FieldByName("twice")->SetAsInteger(2 * d.FieldByName("id")->AsInteger());
    };
    ds.Open();
    EXPECT_FALSE(ds.DefaultFields());
    EXPECT_EQ(ds.FieldCount(), 2);  // only the persistent fields
    // A calculated field has no column behind it and so no column number.
    EXPECT_EQ(twice->FieldNo(), -1);
    EXPECT_EQ(twice->AsInteger(), 2);
    ds.Next();
    EXPECT_EQ(twice->AsInteger(), 4);
    ds.Edit();
    id->SetAsInteger(21);
    // Recalculated as soon as id changes, before any post: 2 * 21 = 42.
    EXPECT_EQ(twice->AsInteger(), 42);
    // Switches off the recalculation on field changes, so setting id to 5 must not run the
    // handler.
    ds.AutoCalcFields = false;
    const int before = calculations;
    id->SetAsInteger(5);
    EXPECT_EQ(calculations, before);
    ds.Cancel();
    ds.Close();
    EXPECT_EQ(ds.FieldCount(), 2);  // persistent fields stay
}

TEST(DataSetFields, PersistentFieldsMustMatchTheirColumns)
{
    {
        ListDataSet ds(Columns());
        auto* wrong = new TStringField(&ds);
        wrong->SetFieldName("id");
        wrong->SetDataSet(&ds);
        try {
            ds.Open();
            FAIL();
        } catch (const EDatabaseError& e) {
            // "Expecting" names the type of the field object, "actual" the type of the column.
            EXPECT_STREQ(e.what(), "Type mismatch for field 'id', expecting: String actual: Integer");
        }
        EXPECT_FALSE(ds.Active());
    }
    ListDataSet ds(Columns());
    auto* name = new TStringField(&ds);
    name->SetFieldName("name");
    name->SetSize(30);  // the column holds 10: reading 31 bytes would run past it
    name->SetDataSet(&ds);
    try {
        ds.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Size mismatch for field 'name', expecting: 30 actual: 10");
    }
}

TEST(DataSetSearch, FindOperationsAskTheDescendantAndRememberTheAnswer)
{
    auto ds = Filled(1);
    ds->Open();
    EXPECT_FALSE(ds->FindFirst());
    EXPECT_FALSE(ds->FindPrior());
    EXPECT_FALSE(ds->Found());
    // The two calls differ in both arguments: FindFirst starts over and goes forward, FindPrior
    // goes backward from where it is. The last two entries of the call list are theirs.
    EXPECT_EQ(ds->Calls[ds->Calls.size() - 2], "FindRecord restart forward");
    EXPECT_EQ(ds->Calls.back(), "FindRecord backward");
    // The answer has one value for each field in the result list, two here, and both are null when
    // nothing is found.
    EXPECT_EQ(ds->Lookup("id", {Variant(int32_t(1))}, "id;name"), (std::vector<Variant>{Variant::Null(), Variant::Null()}));
}

// After each jump the test takes one ordinary step. It lands on the neighbour only if the buffers
// were read anew around the record found: 4 then 5, and 2 then 1.
TEST(DataSetSearch, LocateAndRecNoResynchroniseAroundTheRecord)
{
    auto ds = Filled(6);
    ds->Open();
    EXPECT_TRUE(ds->Locate("name", {Variant("r4")}, 0));
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 4);
    ds->Next();
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 5);
    // Record numbers count from 1, so this is the record with id 2.
    ds->SetRecNo(2);
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 2);
    ds->Prior();
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 1);
}

TEST(DataSetFilter, TheFilterStateJudgesEachRecord)
{
    auto ds = Filled(5);
    // While the filter runs, the fields show the record being judged rather than the current one,
    // so a handler can read it the usual way. Only odd ids are accepted.
    ds->SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName("id")->AsInteger() % 2 == 1; });
    ds->SetFiltered(true);
    ds->Open();
    EXPECT_EQ(Walk(*ds), (std::vector<int>{1, 3, 5}));
    // Counts the records the filter lets through, 3 of the 5 stored.
    EXPECT_EQ(ds->RecordCount(), 3);
    // The filter state lasts only while a record is judged; afterwards the dataset is back in
    // browse mode.
    EXPECT_EQ(ds->State(), dsBrowse);
}
