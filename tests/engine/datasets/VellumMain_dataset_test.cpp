// The dataset component over local cursors: its properties, attaching through sessions and
// database components, field values in the engine's stored forms, bookmarks, keys, BLOB
// streams, projections and the access of the SQL layer.
#include "engine/datasets/VellumMain.h"

#include "engine/storage/VellumVariant.h"
#include "platform/Components.h"
#include "platform/DatabaseErrors.h"
#include "tests/engine/datasets/DataSetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace vellum;
using namespace vellum::test_support;

namespace {

// GoogleTest takes ownership of the environment, so nothing deletes it. The variable exists so
// that the registration runs during static initialisation, before the tests start.
const auto* environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// The cast changes the caller's variant in place, which is why it is taken by non-const reference.
// Casting to 64 bits first lets one reader serve columns of different integer widths.
int64_t IntegerOf(TVellumVariant& value)
{
    value.CastTo(BaseTypes::SIGNEDINT64);
    return value.GetAsLargeInt();
}

// GoogleTest builds a new fixture object for each test, so a test starts with its own dataset
// component. The table name is chosen when the member is constructed, before SetUp runs.
class ItemDataSet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The definitions have to be in place before Open, which works from them.
        ItemTableDefs(items);
        items.Open();
    }
    // Looked up by name on every call, so no field pointer is held across the tests that close and
    // reopen the dataset.
    tw::TField* Field(const char* name) { return items.FieldByName(name); }

    TableDataSet items{TestTable()};
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Properties and attaching

TEST(DataSetProperties, NamesDefaultToMemoryAndInMemoryFollowsTheName)
{
    TVellumDataSet dataSet;
    EXPECT_EQ(dataSet.DatabaseName(), "MEMORY");
    EXPECT_TRUE(dataSet.InMemory());
    EXPECT_EQ(dataSet.SessionName(), "");
    // The setter accepts a value and changes nothing: the getter still answers with its fixed
    // text, trailing blank included.
    dataSet.SetCurrentVersion("9.99");
    EXPECT_EQ(dataSet.CurrentVersion(), "3.01 ");

    // Clearing the flag leaves the name alone, while setting it writes "MEMORY" over whatever name
    // was there, as the "X" below shows.
    dataSet.SetInMemory(false);
    EXPECT_EQ(dataSet.DatabaseName(), "MEMORY");
    dataSet.SetDatabaseName("X");
    EXPECT_FALSE(dataSet.InMemory());
    dataSet.SetInMemory(true);
    EXPECT_EQ(dataSet.DatabaseName(), "MEMORY");
    // Here the name is compared without regard to case, so "memory" counts as in memory.
    // Connecting is stricter: the attach test below fails with the same spelling.
    dataSet.SetDatabaseName("memory");
    EXPECT_TRUE(dataSet.InMemory());
}

// Two separate guards are told apart by their messages: one for an open dataset, one for a closed
// dataset that still holds its database.
TEST(DataSetProperties, NamesAreFixedWhileOpenOrAttached)
{
    TableDataSet dataSet(TestTable());
    ItemTableDefs(dataSet);
    dataSet.Open();
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet.SetDatabaseName("TEMP"); }),
              "Cannot perform this operation on an open dataset");
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet.SetSessionName("Other"); }),
              "Cannot perform this operation on an open dataset");
    dataSet.Close();
    // Held for another reason, as a prepared query is.
    dataSet.AttachDatabase(arPrepare, true);
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet.SetDatabaseName("TEMP"); }),
              "Cannot perform this operation on an open database");
    // Dropping the last reason lets go of the database, and with it the guard: the name can be set
    // again at once.
    dataSet.AttachDatabase(arPrepare, false);
    EXPECT_EQ(dataSet.Database(), nullptr);
    dataSet.SetDatabaseName("TEMP");
}

TEST(DataSetAttach, AnUnknownSessionOrDatabaseLeavesNothingAttached)
{
    // Three opens fail at different stages, and after each the dataset must hold no database. The
    // steps between depend on that, because a dataset still attached would refuse the new session
    // and database names.
    TableDataSet dataSet(TestTable());
    ItemTableDefs(dataSet);
    dataSet.SetSessionName("nosuch");
    // ExpectRaised is given both the code and the text, since several places raise the same text
    // and differ in the code alone.
    ExpectRaised([&] { dataSet.Open(); }, 20002, "Invalid session name 'nosuch'");
    EXPECT_FALSE(dataSet.Active());
    EXPECT_EQ(dataSet.Database(), nullptr);
    EXPECT_FALSE(dataSet.Attached(arOpen));

    // The local session takes only "MEMORY" and "TEMP" as they are spelt: a session that has
    // no component of that name yet cannot connect one.
    auto fresh = NamedSession("FreshSession");
    dataSet.SetSessionName("FreshSession");
    dataSet.SetDatabaseName("memory");
    ExpectRaised([&] { dataSet.Open(); }, 11245, "Nil pointer occured");
    EXPECT_EQ(dataSet.Database(), nullptr);
    // The failed connection must not leave a half-made component in the session either.
    EXPECT_EQ(fresh->DatabaseCount(), 0);

    dataSet.SetSessionName("");
    dataSet.SetDatabaseName("MEMORY");
    // The flag makes one open fail for want of a cursor. It is not reset here, yet the Open
    // further down succeeds, so it is used up by the failure.
    dataSet.NoCursor = true;
    ExpectRaised([&] { dataSet.Open(); }, 20001, "Error creating table handle");
    EXPECT_EQ(dataSet.Database(), nullptr);
    dataSet.Open();
    EXPECT_TRUE(dataSet.Active());
}

// The database component counts the datasets attached to it. Two datasets of one session share a
// component, while a third under the default session gets another one of the same name.
TEST(DataSetAttach, DatasetsOfOneSessionShareItsDatabaseAndFollowItsRename)
{
    auto worker = NamedSession("RenameWorker");
    TableDataSet first(TestTable()), second(TestTable()), other(TestTable());
    for (TableDataSet* dataSet : {&first, &second, &other}) ItemTableDefs(*dataSet);
    first.SetSessionName("RenameWorker");
    // The different spelling is deliberate: session names are matched without regard to case, so
    // this dataset ends up at the same component as the first.
    second.SetSessionName("renameworker");
    first.Open();
    second.Open();
    other.Open();
    TVellumDatabase* database = first.Database();
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(second.Database(), database);
    EXPECT_NE(other.Database(), database);
    // One reference for each of the two open datasets; the one in the default session does not
    // count here.
    EXPECT_EQ(database->RefCount(), 2);

    first.Close();
    EXPECT_EQ(first.Database(), nullptr);
    EXPECT_TRUE(second.Attached(arOpen));
    EXPECT_EQ(database->RefCount(), 1);
    EXPECT_EQ(database->DataSetCount(), 1);
    // Reopened so that the Close below has two open datasets to close, not one.
    first.Open();

    // Closing the component closes both; renamed, it takes them along. The dataset of the
    // other session keeps its name.
    database->Close();
    EXPECT_FALSE(first.Active());
    EXPECT_FALSE(second.Active());
    // The rename comes after the Close because an open dataset refuses a new database name. The
    // component hands the name to its datasets even though they are no longer open.
    database->SetDatabaseName("Renamed");
    EXPECT_EQ(first.DatabaseName(), "Renamed");
    EXPECT_EQ(second.DatabaseName(), "Renamed");
    // The in-memory state follows the name, so leaving "MEMORY" through a rename switches it off
    // as a direct assignment would.
    EXPECT_FALSE(first.InMemory());
    EXPECT_EQ(other.DatabaseName(), "MEMORY");
    EXPECT_TRUE(other.Active());
}

// A dataset can hold the database without being open. Closing the component has to end both kinds
// of hold, or the second would keep a pointer to a component that is freed a few lines later.
TEST(DataSetAttach, ClosingTheDatabaseEndsAndLetsGoOfDatasetsHeldForOtherReasons)
{
    auto worker = NamedSession("HoldWorker");
    TableDataSet open(TestTable()), held(TestTable());
    for (TableDataSet* dataSet : {&open, &held}) {
        ItemTableDefs(*dataSet);
        dataSet->SetSessionName("HoldWorker");
    }
    open.Open();
    // Attached for maintenance without a cursor; it still finds the component that the open
    // dataset brought into use.
    held.AttachDatabase(arMaintenance, true);
    TVellumDatabase* database = open.Database();
    EXPECT_EQ(held.Database(), database);

    database->Close();
    EXPECT_FALSE(open.Active());
    EXPECT_EQ(held.Database(), nullptr);
    // The recorded reason has to go along with the pointer, otherwise a later release would act on
    // a database that is no longer there.
    EXPECT_FALSE(held.Attached(arMaintenance));
    EXPECT_EQ(database->DataSetCount(), 0);
    // The session frees the component; nothing refers to it any more.
    worker.reset();
    // Releasing a reason that has already been dropped must do nothing. The component was freed
    // with its session, so any use of it here would touch freed memory.
    held.AttachDatabase(arMaintenance, false);
}

TEST(DataSetAttach, ADatabaseMadeBeforeItsSessionMovesThereWhenADatasetAttaches)
{
    // Made without an owner, so the test owns it. It is declared before the session and therefore
    // outlives it, as locals are destroyed in reverse order.
    auto database = std::make_unique<TVellumDatabase>(nullptr);
    database->SetDatabaseName("Alias");
    // The component answers to "Alias" but leads to the in-memory database, so the dataset can
    // reach it by that name alone.
    database->SetDatabaseFileName("MEMORY");
    database->SetSessionName("LaterSession");  // no such session yet: it stays with "Default"
    EXPECT_EQ(database->Session(), DefaultSession());
    auto later = NamedSession("LaterSession");

    TableDataSet dataSet(TestTable());
    ItemTableDefs(dataSet);
    dataSet.SetSessionName("LaterSession");
    dataSet.SetDatabaseName("Alias");
    // Opening looks up "Alias" for the dataset's session, and the waiting component is moved there
    // instead of a new one being made. The session becomes active on the way.
    dataSet.Open();
    EXPECT_EQ(dataSet.Database(), database.get());
    EXPECT_EQ(database->Session(), later.get());
    EXPECT_TRUE(later->Active());
    dataSet.Close();
}

TEST(DataSetAttach, ASessionWithAutomaticNamesNamesTheDatasetsOfItsOwner)
{
    // The components made below are given this one as owner and left to it, which is why the raw
    // pointers are not deleted here.
    tw::TComponent module;
    auto* before = new TableDataSet(TestTable(), &module);
    auto* session = new TVellumSession(&module);
    session->SetName("Module");
    session->SetAutoSessionName(true);
    // rfind with position 0 is a test for "begins with". The rest of the generated name is left
    // open.
    ASSERT_EQ(session->SessionName().rfind("Module_", 0), 0u);
    // Three orders of arrival are covered: a dataset made before the session had its automatic
    // name, one made after it, and one that joins the owner later.
    EXPECT_EQ(before->SessionName(), session->SessionName());
    auto* after = new TableDataSet(TestTable(), &module);
    EXPECT_EQ(after->SessionName(), session->SessionName());
    // A dataset the owner takes over later hears of it too.
    auto* moved = new TableDataSet(TestTable());
    module.InsertComponent(moved);
    EXPECT_EQ(moved->SessionName(), session->SessionName());
}

// The main thread keeps renaming a component of the default session while three workers give their
// own datasets the same database name. A rename that looked at the name and not at the session
// would change a worker's dataset between its assignment and its check.
TEST(DataSetThreads, ARenameMovesOnlyItsOwnSessionsDatasetsWhileOtherThreadsWork)
{
    const std::string table = TestTable();
    TVellumDatabase moving(nullptr);  // a component of "Default"
    moving.SetDatabaseName("Moving");
    TableDataSet mine(table);
    // Left in the default session, so this one has to follow every rename.
    mine.SetDatabaseName("Moving");

    constexpr int Workers = 3, Rounds = 30;
    std::atomic<int> finished{0}, kept{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < Workers; ++w)
        workers.emplace_back([&, w] {
            auto session = NamedSession("RenameRace" + std::to_string(w));
            for (int round = 0; round < Rounds; ++round) {
                TableDataSet dataSet(table);
                ItemTableDefs(dataSet);
                // The session is set before the database name. In the other order the dataset
                // would for a moment belong to the default session under the name "Moving", and a
                // rename could rightly take it along.
                dataSet.SetSessionName(session->SessionName());
                dataSet.SetDatabaseName("Moving");
                // Gives the renaming thread a chance to run between the assignment and the check.
                std::this_thread::yield();
                if (dataSet.DatabaseName() == "Moving") ++kept;
                // The worker's session has no component called "Moving", so the dataset goes back
                // to "MEMORY" before it opens.
                dataSet.SetDatabaseName("MEMORY");
                dataSet.Open();
                // All workers write to one table, so the ids must not collide on the primary key:
                // worker 2 in round 29 writes 2029, and no other worker reaches the 2000s.
                AppendItem(dataSet, w * 1000 + round, w, "race");
                dataSet.Close();
            }
            ++finished;
        });
    // Odd counts give "Moved" and even ones "Moving". Where the loop stops depends on timing, so
    // the final check compares the two names with each other and not with a literal.
    int renames = 0;
    while (finished < Workers) moving.SetDatabaseName(++renames % 2 ? "Moved" : "Moving");
    for (std::thread& worker : workers) worker.join();
    // Three workers with thirty rounds make 90 checks, and not one may have seen a foreign name.
    EXPECT_EQ(kept, Workers * Rounds);
    EXPECT_EQ(mine.DatabaseName(), moving.DatabaseName());
}

// ---------------------------------------------------------------------------------------------
// Field values

TEST(DataSetFields, ColumnsOfOtherWidthsAndDatesKeepTheirValuesThroughTheFields)
{
    TableDataSet dataSet(TestTable());
    // The order of this list fixes the field numbers used at the end of the test, counted from 0:
    // shortint is 2, stamp is 7 and day is 8.
    AddFields(dataSet.TableFields, {{"single", FieldTypes::Single},
                               {"extended", FieldTypes::Extended},
                               {"shortint", FieldTypes::ShortInt},
                               {"byte", FieldTypes::Byte},
                               {"cardinal", FieldTypes::Cardinal},
                               {"counter", FieldTypes::AutoIncShortInt},
                               {"wide", FieldTypes::WideVarchar, 20},
                               {"stamp", FieldTypes::DateTime},
                               {"day", FieldTypes::Date},
                               {"widememo", FieldTypes::WideMemo}});
    dataSet.Open();
    // An early day with a time part: the round trip must bring back both the day in 1850 and the
    // hour, which the decoding below checks separately.
    const tw::TDateTime early = tw::ComposeDateTime(tw::EncodeDate(1850, 1, 1), tw::EncodeTime(6, 0, 0, 0));
    const std::u16string wide = u"\u017dlu\u0165ou\u010dk\u00fd k\u016f\u0148";
    dataSet.Append();
    dataSet.FieldByName("single")->SetAsFloat(0.1);
    dataSet.FieldByName("extended")->SetAsFloat(1.0 / 3);
    dataSet.FieldByName("shortint")->SetAsInteger(-128);
    dataSet.FieldByName("byte")->SetAsInteger(255);
    // Four thousand million is above 2147483647, the largest signed 32-bit integer, so this column
    // is written and read through the 64-bit accessors.
    dataSet.FieldByName("cardinal")->SetAsLargeInt(4000000000);
    static_cast<tw::TWideStringField*>(dataSet.FieldByName("wide"))->SetAsWideString(wide);
    dataSet.FieldByName("stamp")->SetAsDateTime(early);
    dataSet.FieldByName("day")->SetAsDateTime(tw::EncodeDate(2001, 1, 1));
    // Values the column cannot hold are refused as the framework's fields refuse theirs.
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet.FieldByName("shortint")->SetAsInteger(300); }),
              "300 is not a valid value for field 'shortint'. The allowed range is -128 to 127");
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet.FieldByName("byte")->SetAsInteger(256); }),
              "256 is not a valid value for field 'byte'. The allowed range is 0 to 255");
    // The two refused assignments left the earlier values in the record, so -128 and 255 are what
    // gets posted and read back.
    dataSet.Post();
    // Closing and reopening makes the checks read the stored record and not what the edit left in
    // the buffer.
    dataSet.Close();
    dataSet.Open();

    // The column keeps 0.1 as a 32-bit float, so the value read back equals 0.1f widened to double
    // and not the double 0.1.
    EXPECT_EQ(dataSet.FieldByName("single")->AsFloat(), static_cast<double>(0.1f));
    EXPECT_EQ(dataSet.FieldByName("extended")->AsFloat(), 1.0 / 3);
    EXPECT_EQ(dataSet.FieldByName("shortint")->AsInteger(), -128);
    EXPECT_EQ(dataSet.FieldByName("byte")->AsInteger(), 255);
    EXPECT_EQ(dataSet.FieldByName("cardinal")->AsLargeInt(), 4000000000);
    // The test never assigns this column; the table itself numbers its first record 1.
    EXPECT_EQ(dataSet.FieldByName("counter")->AsInteger(), 1);
    EXPECT_EQ(static_cast<tw::TWideStringField*>(dataSet.FieldByName("wide"))->AsWideString(), wide);
    EXPECT_EQ(dataSet.FieldByName("stamp")->AsDateTime(), early);
    uint16_t year, month, day, hour, minute, second, ms;
    tw::DecodeDate(dataSet.FieldByName("stamp")->AsDateTime(), year, month, day);
    tw::DecodeTime(dataSet.FieldByName("stamp")->AsDateTime(), hour, minute, second, ms);
    EXPECT_EQ((std::vector<int>{year, month, day, hour}), (std::vector<int>{1850, 1, 1, 6}));
    EXPECT_TRUE(dataSet.IsWideMemoField(dataSet.FieldByName("widememo")));
    EXPECT_FALSE(dataSet.IsWideMemoField(dataSet.FieldByName("wide")));

    // The engine sees its own stored forms.
    TVellumVariant value;
    // Field number 2 is the shortint column. Its sign must survive the narrow stored form and the
    // cast to 64 bits.
    dataSet.GetFieldValue(value, 2, true, false);
    EXPECT_EQ(IntegerOf(value), -128);
    dataSet.GetFieldValue(value, 7, true, false);
    EXPECT_EQ(value.GetAsDateTime(), early);
    dataSet.GetFieldValue(value, 8, true, false);
    // A stored date is a day number in which 1 January of year 1 is day 1. The 2000 years before
    // 2001 are five cycles of 146097 days, or 730485, and one more gives 730486.
    EXPECT_EQ(value.GetAsDateValue(), 730486);
}

TEST_F(ItemDataSet, FieldsTakeValuesOnlyWhileARecordIsEdited)
{
    AppendItem(items, 1, 1, "t");
    ExpectRaised([&] { Field("title")->SetAsString("browse"); }, 10007, "Dataset not in edit or insert mode");
    // The refusal comes before anything is written: the field still shows its posted text.
    EXPECT_EQ(Field("title")->AsString(), "t");
}

TEST(DataSetFields, CalculatedFieldsLiveBehindTheRecordAndServeLookups)
{
    TableDataSet dataSet(TestTable());
    ItemTableDefs(dataSet);
    // Created before Open, so these fields are bound to the columns instead of a generated set.
    // The table's other columns simply have no field.
    auto* id = PersistentField<tw::TIntegerField>(dataSet, "id");
    auto* title = PersistentField<tw::TStringField>(dataSet, "title", 60);
    auto* shout = PersistentField<tw::TStringField>(dataSet, "shout", 70, tw::fkCalculated);
    dataSet.OnCalcFields = [&](tw::TDataSet&) {
        // A freshly appended record has no title yet, and then there is nothing to derive the
        // value from.
        if (!title->IsNull()) shout->SetAsString(title->AsString() + "!");
    };
    dataSet.Open();
    for (int32_t n = 1; n <= 3; ++n) {
        dataSet.Append();
        id->SetAsInteger(n);
        title->SetAsString("item " + std::to_string(n));
        dataSet.Post();
    }
    dataSet.First();
    EXPECT_EQ(shout->AsString(), "item 1!");
    dataSet.Next();
    EXPECT_EQ(shout->AsString(), "item 2!");
    // Lookup has to calculate the fields of the record it finds, "item 3!", while the dataset
    // stays on record 2, as the check of the id shows.
    const std::vector<tw::Variant> found = dataSet.Lookup("id", {tw::Variant(int32_t{3})}, "shout");
    EXPECT_EQ(tw::VarToStr(found.at(0)), "item 3!");
    EXPECT_EQ(id->AsInteger(), 2);
    // Asked of a field without a column, the memo test names the place it looked at.
    ExpectRaised([&] { dataSet.IsWideMemoField(shout); }, 11234,
                 "Invalid field number - FieldNo = -2, FieldCount = 5");
}

// While a search key is being edited, the current index decides which fields may be set; without
// an index that limit falls away.
TEST_F(ItemDataSet, InSetKeyOnlyFieldsOfTheCurrentIndexTakeValues)
{
    items.ChangeIndex("ByFeedTitle");
    EXPECT_EQ(items.IndexFieldCount(), 2);
    // The map counts columns from 1, so feedid is 2 and title is 3. GetFieldValue counts from 0
    // and calls the title 2.
    EXPECT_EQ(items.IndexFieldMap(), (std::vector<uint16_t>{2, 3}));
    // Four bytes for the integer feedid and 61 for the title, one more than its 60 characters.
    EXPECT_EQ(items.KeySize(), 4 + 61);
    // The label differs from the field name so that the message below shows which of the two it
    // uses.
    Field("id")->DisplayLabel = "Item id";
    items.EditKey();
    Field("feedid")->SetAsInteger(3);
    ExpectRaised([&] { Field("id")->SetAsInteger(1); }, 20019, "Field Item id is not in the current index");
    items.EndKey();

    // Without an index any data field may be set.
    items.ChangeIndex("");
    EXPECT_EQ(items.IndexFieldCount(), 0);
    items.EditKey();
    Field("id")->SetAsInteger(1);
    items.EndKey();
    ExpectRaised([&] { items.ChangeIndex("Missing"); }, 10325, "Cannot find index Missing");
}

// ---------------------------------------------------------------------------------------------
// Bookmarks

TEST_F(ItemDataSet, BookmarksCompareInViewOrderAndOneOfAGoneRecordSortsFirst)
{
    for (int32_t id = 1; id <= 3; ++id) AppendItem(items, id, 1, "t" + std::to_string(id));
    items.First();
    const tw::TBookmark first = items.GetBookmark();
    items.Next();
    const tw::TBookmark second = items.GetBookmark();
    items.Next();
    const tw::TBookmark third = items.GetBookmark();
    ASSERT_EQ(first.size(), 7u);

    EXPECT_EQ(items.CompareBookmarks(first, first), 0);
    EXPECT_EQ(items.CompareBookmarks(first, second), -1);
    EXPECT_EQ(items.CompareBookmarks(third, second), 1);
    // An empty bookmark sorts after any record and equals another empty one. One whose record has
    // gone does the opposite and sorts first, as the checks after the delete show.
    EXPECT_EQ(items.CompareBookmarks({}, first), 1);
    EXPECT_EQ(items.CompareBookmarks(first, {}), -1);
    EXPECT_EQ(items.CompareBookmarks({}, {}), 0);

    items.GotoBookmark(second);
    EXPECT_EQ(Field("id")->AsInteger(), 2);
    // Takes away the record behind the second bookmark, which from then on has no place in the
    // view. The bookmarks on either side keep working.
    items.Delete();
    EXPECT_FALSE(items.BookmarkValid(second));
    EXPECT_TRUE(items.BookmarkValid(third));
    EXPECT_EQ(items.CompareBookmarks(second, first), -1);
    EXPECT_EQ(items.CompareBookmarks(third, second), 1);
    items.GotoBookmark(first);
    EXPECT_EQ(Field("id")->AsInteger(), 1);
}

// ---------------------------------------------------------------------------------------------
// BLOBs

TEST_F(ItemDataSet, ABigMemoWrittenThroughAStreamInEditReadsBackAfterPost)
{
    AppendItem(items, 1, 1, "big");
    std::string memo;
    // Grows line by line until it passes 307200 bytes. The numbered lines all differ, so a block
    // lost or swapped on the way would show in the comparison.
    for (int i = 0; memo.size() < 300 * 1024; ++i) memo += "line " + std::to_string(i) + " of the memo\n";
    items.Edit();
    {
        // The inner block destroys the stream before Post, because its bytes go into the record
        // when it closes.
        std::unique_ptr<tw::TStream> stream = items.CreateBlobStream(Field("description"), tw::bmWrite);
        // Writes pieces of 4096 bytes; the last one is cut to what remains, so the write does not
        // run past the end of the text.
        for (size_t at = 0; at < memo.size(); at += 4096)
            stream->WriteBuffer(memo.data() + at, static_cast<int32_t>(std::min<size_t>(4096, memo.size() - at)));
    }
    items.Post();
    items.Close();
    items.Open();
    EXPECT_EQ(Field("description")->AsString(), memo);
}

TEST_F(ItemDataSet, StreamsForWritingNeedAnEditAndAWritableDataset)
{
    AppendItem(items, 1, 1, "t", "text");
    tw::TField* description = Field("description");
    ExpectRaised([&] { items.CreateBlobStream(description, tw::bmWrite); }, 10111,
                 "Dataset not in edit or insert mode");
    items.SetReadOnly(true);
    // The dataset is still in browse here, so the read-only refusal is seen to come before the one
    // for the missing edit.
    ExpectRaised([&] { items.CreateBlobStream(description, tw::bmWrite); }, 10107, "Dataset is in read only mode");
    // Constructing the stream directly meets a check of its own, told apart by code 10106 where
    // CreateBlobStream raises 10107.
    ExpectRaised([&] { TVellumBlobStream stream(description, tw::bmReadWrite); }, 10106,
                 "Dataset is in read only mode");
    // Opening for writing empties a field, so the old text shows that the refusals came before
    // that step.
    EXPECT_EQ(description->AsString(), "text");
}

TEST_F(ItemDataSet, OnlyWrittenBytesOrACutMarkTheFieldChanged)
{
    AppendItem(items, 1, 1, "t", "text");
    auto* description = static_cast<tw::TBlobField*>(Field("description"));
    items.Edit();
    {
        TVellumBlobStream reader(description, tw::bmRead);
        // A write of no bytes returns 0 and does not count as a change, even on a stream opened
        // for reading.
        EXPECT_EQ(reader.Write("x", 0), 0);
        reader.Close();
    }
    EXPECT_FALSE(description->Modified);
    EXPECT_FALSE(items.Modified());

    // Opened for writing and let go: the field is emptied, and that is a change.
    items.CreateBlobStream(description, tw::bmWrite).reset();
    EXPECT_TRUE(description->Modified);
    EXPECT_TRUE(items.Modified());
    items.Post();
    EXPECT_EQ(description->AsString(), "");
}

TEST(DataSetBlobs, AStreamClosedUnderItsHolderAnnouncesItsChangeThenAndOutlivesTheDataset)
{
    // Declared outside the block so that the stream object lives longer than the dataset it was
    // made from.
    std::unique_ptr<tw::TStream> writer;
    {
        TableDataSet dataSet(TestTable());
        ItemTableDefs(dataSet);
        dataSet.Open();
        AppendItem(dataSet, 1, 1, "t", "old");
        auto* description = static_cast<tw::TBlobField*>(dataSet.FieldByName("description"));
        dataSet.Edit();
        writer = dataSet.CreateBlobStream(description, tw::bmWrite);
        writer->WriteBuffer("abc", 3);
        // Cleared by hand after the write, so that the flag seen below can come from nothing but
        // the announcement made on closing.
        description->Modified = false;
        // Closing another stream of the field closes every stream of it: the writer's bytes go
        // into the record and the change is announced at once.
        dataSet.CreateBlobStream(description, tw::bmRead).reset();
        EXPECT_TRUE(description->Modified);
        EXPECT_TRUE(dataSet.Modified());
        // The holder still owns the object, but it is closed: a later write is refused instead of
        // being lost without notice.
        ExpectRaised([&] { writer->WriteBuffer("d", 1); }, 10191, "BLOB stream is closed");
        dataSet.Post();
        EXPECT_EQ(description->AsString(), "abc");
    }
    writer.reset();  // the dataset is gone: the stream touches nothing of it
}

TEST_F(ItemDataSet, AFailedChangeAnnouncementOfAStreamGoesToTheExceptionHook)
{
    AppendItem(items, 1, 1, "t");
    std::string heard;
    // The old hook is kept and put back below. The new one refers to a local string and must not
    // stay installed after the test ends.
    tw::TExceptionHandler previous =
        tw::SetExceptionHandler([&](tw::TComponent*, const std::exception& e) { heard = e.what(); });
    Field("description")->OnChange = [](tw::TField&) { throw tw::Exception("announcement failed"); };
    items.Edit();
    {
        TVellumBlobStream stream(Field("description"), tw::bmWrite);
        stream.WriteBuffer("abc", 3);
        // A stream is often closed by its destruction, where an escaping exception would end the
        // program. The failure therefore goes to the hook, and Close returns normally.
        EXPECT_NO_THROW(stream.Close());
    }
    tw::SetExceptionHandler(previous);
    EXPECT_EQ(heard, "announcement failed");
    Field("description")->OnChange = nullptr;
    items.Post();
    // The bytes reached the record although the handler failed: a broken announcement does not
    // cost the user the text.
    EXPECT_EQ(Field("description")->AsString(), "abc");
}

// ---------------------------------------------------------------------------------------------
// What the SQL layer uses

TEST_F(ItemDataSet, EngineValuesPassThroughTheCursorAndMemosThroughStreams)
{
    AppendItem(items, 7, 3, "Title", "memo text");
    TVellumVariant value;
    // Field 3 is the memo. The caller gets its text and not the reference that the record holds.
    items.GetFieldValue(value, 3, true, false);
    EXPECT_EQ(value.GetAsString(), "memo text");
    items.GetFieldValue(value, 0, true, true);
    EXPECT_EQ(IntegerOf(value), 7);

    items.Edit();
    TVellumVariant memo, id;
    memo.SetAsString("new memo");
    id.SetAsInteger(8);
    // Both values go into the record under edit by field number, the memo as well as the plain
    // integer, and a single Post stores them.
    items.SetFieldValue(memo, 3, false);
    items.SetFieldValue(id, 0, true);
    items.Post();
    EXPECT_EQ(Field("description")->AsString(), "new memo");
    EXPECT_EQ(Field("id")->AsInteger(), 8);

    TVellumRecordID recordID;
    items.GetCurrentRecordID(recordID);
    const tw::TBookmark bookmark = items.GetBookmark();
    // A bookmark begins with the bytes of the record ID, which lets the engine and the dataset
    // name the same record.
    EXPECT_EQ(std::memcmp(&recordID, bookmark.data(), sizeof recordID), 0);
    items.AcquireTable();
    items.ReleaseTable();
    items.Close();
    EXPECT_EQ(DatabaseErrorOf([&] { items.AcquireTable(); }), "Cannot perform this operation on a closed dataset");
}

TEST_F(ItemDataSet, TheEngineReachesTheDatasetThroughItsService)
{
    AppendItem(items, 1, 3, "first", "one");
    AppendItem(items, 2, 4, "second", "two");
    TVellumDataSetService& service = items.Service();
    EXPECT_EQ(service.GetRecordCount(), 2);
    // The service counts fields from 0 and answers -1 for an unknown name instead of raising an
    // error.
    EXPECT_EQ(service.FieldNoByName("title"), 2);
    EXPECT_EQ(service.FieldNoByName("nosuch"), -1);
    TVellumVariant key;
    key.SetAsInteger(2);
    EXPECT_TRUE(service.Locate("id", key));
    EXPECT_EQ(Field("title")->AsString(), "second");
    std::unique_ptr<tw::TStream> memo = service.CreateBlobStream(3, 0);
    // The buffer takes its length from the stream, so ReadBuffer is asked for exactly the bytes
    // there are.
    std::string text(static_cast<size_t>(memo->Size()), '\0');
    memo->ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
    EXPECT_EQ(text, "two");
    // The stream is let go while its dataset is still open.
    memo.reset();
    service.Close();
    EXPECT_FALSE(service.Active());
    service.SetInMemory(0);
    // Switching the flag off does not touch the name, so "MEMORY" and a flag of 0 can stand side
    // by side.
    EXPECT_EQ(service.GetDatabaseName(), "MEMORY");
    EXPECT_EQ(service.GetInMemory(), 0);
}

TEST(DataSetErrors, OperationsThatNeedACursorReportTheirOwnCodes)
{
    TableDataSet closed(TestTable());
    TVellumVariant value;
    TVellumRecordID recordID;
    std::vector<TVellumVariant*> none;
    // One row for each operation that needs a cursor. Each call passes null, empty or placeholder
    // arguments, so the check for the cursor has to come before any look at them.
    struct Case {
        const char* what;
        std::function<void()> call;
        int32_t code;
        const char* text;
    };
    // The lambdas refer to the locals above, which must stay alive while the loop runs. OpenBlob
    // and CloseBlob share a code; the last two rows, the batch operations, have a text of their
    // own.
    const Case cases[] = {
        {"GetFieldValue", [&] { closed.GetFieldValue(value, 0, true, false); }, 10315, "Nil pointer occured"},
        {"SetFieldValue", [&] { closed.SetFieldValue(value, 0, false); }, 10316, "Nil pointer occured"},
        {"GetCurrentRecordID", [&] { closed.GetCurrentRecordID(recordID); }, 11352, "Nil pointer occured"},
        {"SetProjection", [&] { closed.SetProjection({"id"}, {""}); }, 10320, "Nil pointer occured"},
        {"SetFilterExpression", [&] { closed.SetFilterExpression(nullptr); }, 10300, "Nil pointer occured"},
        {"AllocKeyBuffers", [&] { closed.AllocKeyBuffers(); }, 10281, "Nil pointer occured"},
        {"ClearKeyBuffer", [&] { closed.ClearKeyBuffer(nullptr); }, 10280, "Nil pointer occured"},
        {"ClearCursorRange", [&] { closed.ClearCursorRange(); }, 10287, "Nil pointer occured"},
        {"ApplyFilter", [&] { closed.ApplyFilter(); }, 10269, "Nil pointer occured"},
        {"RemoveFilter", [&] { closed.RemoveFilter(); }, 10270, "Nil pointer occured"},
        {"LocateInCursor", [&] { closed.LocateInCursor("id", none, 0); }, 10271, "Nil pointer occured"},
        {"OpenBlob", [&] { closed.OpenBlob(nullptr, tw::bmRead); }, 10108, "Nil pointer occured"},
        {"CloseBlob", [&] { closed.CloseBlob(nullptr); }, 10108, "Nil pointer occured"},
        {"IsWideMemoField", [&] { closed.IsWideMemoField(nullptr); }, 11233, "Nil pointer occured"},
        {"BatchDelete", [&] { closed.BatchDelete(); }, 11304, "Dataset is not opened"},
        {"BatchUpdate", [&] { closed.BatchUpdate({}, none); }, 11463, "Dataset is not opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRaised(c.call, c.code, c.text);
    }
}

TEST_F(ItemDataSet, ReadOnlyDatasetsRefuseTheBatchOperations)
{
    // The dataset is open, so the check for a closed one passes and the read-only check is
    // reached. The empty lists of the second call do not come into play.
    items.SetReadOnly(true);
    ExpectRaised([&] { items.BatchDelete(); }, 11305, "Dataset is in read only mode");
    ExpectRaised([&] { items.BatchUpdate({}, {}); }, 11464, "Dataset is in read only mode");
}

// ---------------------------------------------------------------------------------------------
// Projections

TEST_F(ItemDataSet, AProjectionShowsTheListedFieldsUnderTheirDisplayNames)
{
    AppendItem(items, 1, 3, "a");
    // The two lists run in parallel: a field and its display name. An empty display name keeps the
    // field's own name, and the order given here becomes the order of the fields.
    items.SetProjection({"title", "id"}, {"Heading", ""});
    EXPECT_TRUE(items.Active());
    EXPECT_TRUE(items.Projected());
    ASSERT_EQ(items.FieldCount(), 2);
    EXPECT_EQ(items.Fields()[0]->FieldName(), "Heading");
    EXPECT_EQ(items.Fields()[1]->FieldName(), "id");
    EXPECT_EQ(items.Fields()[0]->DisplayLabel, "Heading");
    EXPECT_EQ(items.FieldByName("Heading")->AsString(), "a");
    TVellumVariant value;
    items.GetFieldValue(value, 2, true, true);  // the table's numbering: title
    EXPECT_EQ(value.GetAsString(), "a");

    // The projection goes with the cursor.
    items.Close();
    items.Open();
    EXPECT_EQ(items.FieldCount(), 5);
    EXPECT_FALSE(items.Projected());
}

TEST(DataSetProjection, AReopenThatFailsFreesTheCursorAndLetsTheTableGo)
{
    TableDataSet dataSet(TestTable());
    ItemTableDefs(dataSet);
    // Persistent fields: the projection leaves "title" without a column.
    PersistentField<tw::TIntegerField>(dataSet, "id");
    PersistentField<tw::TStringField>(dataSet, "title", 60);
    dataSet.Open();
    // The projection reopens the dataset with id alone, and the persistent title field finds no
    // column. The failure must leave the dataset closed, with no cursor remaining.
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet.SetProjection({"id"}, {""}); }), "Field 'title' not found");
    EXPECT_FALSE(dataSet.Active());
    EXPECT_EQ(dataSet.Cursor(), nullptr);

    // Goes to the table past the dataset, through a cursor of its own on the session's connection.
    // A cursor left over from the failed reopen would still hold the table and make the delete
    // fail.
    TVellumDatabase* memory = DefaultSession()->OpenDatabase("MEMORY", nullptr);
    ASSERT_NE(memory, nullptr);
    TVellumLocalCursor cursor;
    cursor.Session = memory->Connection();
    cursor.TableName = TestTable();
    cursor.InMemory = true;
    EXPECT_NO_THROW(cursor.DeleteTable(false));
    // Pairs with the OpenDatabase above and gives back the hold it took on the component.
    DefaultSession()->ReleaseDatabase(memory);
}
