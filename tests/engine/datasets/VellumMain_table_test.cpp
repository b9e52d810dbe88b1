// The table component: tables declared in code and made on open, the index selector, the
// definitions of a closed table, table operations and index maintenance, autoinc values, the
// provider roles, and the engine's views of a table.
#include "engine/datasets/VellumMain.h"

#include "engine/storage/VellumVariant.h"
#include "platform/DatabaseErrors.h"
#include "tests/engine/datasets/TableTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <thread>

using namespace vellum;
using namespace vellum::test_support;

namespace {

// Drives the table component from its declarations on a closed component, through opening, index
// choice and maintenance, to the views through which the SQL engine uses a table. A typical test
// declares the items table (id, feedid, title and isread, with the indexes "ById" and "ByFeed"),
// opens it, which makes it when it is missing, and checks the result through a second component.
// TestTable() supplies the name and is called again within a test to reach the same table. Tables
// in "MEMORY" outlive the component that made them, while those in "TEMP" go when the last cursor
// closes.
const auto* environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Asks through a new, closed component, so the answer comes from the database and does not depend
// on the component under test. The probe starts out on "MEMORY", so the name is set only for
// another database.
bool TableExists(const std::string& name, const std::string& database = "MEMORY")
{
    TVellumTable probe;
    probe.SetTableName(name);
    if (database != "MEMORY") probe.SetDatabaseName(database);
    return probe.Exists();
}

TEST(TableComponent, NewTableIsNamedTableAndDigitsInMemoryGrowingByAThousand)
{
    TVellumTable table;
    // The digits differ from component to component, so only the pattern is checked.
    EXPECT_TRUE(std::regex_match(table.TableName(), std::regex("Table[0-9]+")));
    EXPECT_EQ(table.MemoryTableAllocBy(), 1000);
    EXPECT_FALSE(table.Temporary());
    EXPECT_FALSE(table.Exclusive());
    EXPECT_EQ(table.DatabaseName(), "MEMORY");
    EXPECT_EQ(table.IndexName(), "");
    EXPECT_EQ(table.IndexFieldNames(), "");
}

TEST(TableComponent, EmptyTableNameRefusesOpen)
{
    TVellumTable table;
    table.SetTableName("");
    EXPECT_EQ(DatabaseErrorOf([&] { table.Open(); }), "Missing TableName property");
    EXPECT_FALSE(table.Active());
    // The name is checked before a database is attached, or the database is let go again: either
    // way a refused open leaves none behind.
    EXPECT_EQ(table.Database(), nullptr);
}

TEST(TableComponent, OpeningMakesMissingTableWhoseRecordsOtherComponentsSeeAfterClose)
{
    const std::string name = TestTable();
    ASSERT_FALSE(TableExists(name));
    TVellumTable first;
    DeclareItems(first, name);
    first.SetIndexName("ById");
    // The table does not exist yet, so opening makes it from the declared fields and indexes.
    // Opening it again later keeps its records.
    first.Open();
    EXPECT_EQ(first.RecordCount(), 0);
    FillItems(first, {{2, 1}, {1, 1}});

    // Declares no fields and reads the table while the first component still has it open, so both
    // the records and the four fields must come from the table itself.
    TVellumTable second;
    second.SetTableName(name);
    second.Open();
    EXPECT_EQ(second.RecordCount(), 2);
    EXPECT_EQ(second.FieldCount(), 4) << "the table's own fields, without declarations";
    first.Close();
    second.Close();

    TVellumTable third;
    third.SetTableName(name);
    // The rows were added as id 2 and then id 1; reading them as 1, 2 shows that the index made by
    // the first component is used by the third.
    third.SetIndexName("ById");
    third.Open();
    EXPECT_EQ(Column(third, "id"), (std::vector<int32_t>{1, 2}));
}

// What appending a row with an existing title raised: its code and text without table and
// constraint names.
std::string DuplicateTitleError(TVellumTable& table)
{
    table.Open();
    AppendItem(table, 1, 1, "same");
    // Stays as it is if the second append raises nothing. The caller checks for this text, so two
    // tables that both accept the duplicate do not pass as equal.
    std::string error = "nothing raised";
    try {
        AppendItem(table, 2, 1, "same");
    } catch (const EVellumException& e) {
        // Only the code is kept for engine errors, because their text names the table and the
        // constraint, and these differ between the two tables compared.
        error = std::to_string(e.NativeError);
    } catch (const std::exception& e) {
        error = e.what();
    }
    // The refused row is still being edited, so it is cancelled before the table is closed.
    tw::CancelQuietly(table);
    table.Close();
    return error;
}

TEST(TableComponent, AUniqueIndexItDeclaresRefusesADuplicateAsAUniqueConstraintDoes)
{
    const std::string declared = TestTable() + "_declared";
    TVellumTable table;
    DeclareItems(table, declared);
    table.IndexDefs().Add("ByTitle", "title", tw::ixUnique);

    const std::string made = TestTable() + "_made";
    TVellumTable bySQL;
    DeclareItems(bySQL, made);
    // Opening and closing once makes the table, so that the SQL statement below has something to
    // put its unique index on.
    bySQL.Open();
    bySQL.Close();
    auto index = std::make_unique<TVellumQuery>();
    index->SQL().SetText("CREATE UNIQUE INDEX ByTitle ON " + made + " (title)");
    index->ExecSQL();

    const std::string expected = DuplicateTitleError(bySQL);
    EXPECT_NE(expected, "nothing raised");
    EXPECT_EQ(DuplicateTitleError(table), expected);
    table.Open();
    // Only the first row got in. It is still there on this second open because a "MEMORY" table
    // keeps its records between opens.
    EXPECT_EQ(table.RecordCount(), 1);
    table.Close();
    table.DeleteTable();
    bySQL.DeleteTable();
}

TEST(TableComponent, TemporaryTableLivesInTempAndNeedsTheTableClosed)
{
    TVellumTable table;
    DeclareItems(table, TestTable());
    // Moves the component from "MEMORY" to "TEMP". This has to happen while it is closed: the same
    // call on the open table is refused below.
    table.SetTemporary(true);
    EXPECT_EQ(table.DatabaseName(), "TEMP");
    table.Open();
    FillItems(table, {{1, 1}});
    EXPECT_TRUE(TableExists(TestTable(), "TEMP"));
    EXPECT_FALSE(TableExists(TestTable()));
    EXPECT_EQ(DatabaseErrorOf([&] { table.SetTemporary(false); }), tw::SDataSetOpen);
    EXPECT_EQ(DatabaseErrorOf([&] { table.SetTableName("other"); }), tw::SDataSetOpen);
    table.Close();
    EXPECT_FALSE(TableExists(TestTable(), "TEMP")) << "a TEMP table goes with its last cursor";
}

TEST(TableComponent, ExistsAsksTheDatabaseOfItsSession)
{
    TVellumTable table;
    DeclareItems(table, TestTable());
    EXPECT_FALSE(table.Exists());
    table.Open();
    EXPECT_TRUE(table.Exists());
    table.Close();
    EXPECT_TRUE(table.Exists());
    EXPECT_EQ(table.Database(), nullptr) << "a database attached for the question is let go";

    TVellumTable lost;
    // A session that does not exist raises an error and is not answered with false, so a wrong
    // session name cannot be mistaken for a missing table.
    lost.SetSessionName("nosuch");
    ExpectRaised([&] { lost.Exists(); }, 20002, "Invalid session name 'nosuch'");
}

// ---------------------------------------------------------------------------------------------
// Index selector

class IndexSelector : public ::testing::Test {
protected:
    // Makes a table whose rows are out of order under each index. By feed and then title the order
    // is 4, 2, 3, 1, from (1,a), (1,c), (2,a) and (2,b). Title "a" occurs twice, so the title
    // indexes must take equal keys.
    void SetUp() override
    {
        DeclareItems(items, TestTable());
        items.IndexDefs().Add("ByFeedTitle", "feedid;title");
        items.IndexDefs().Add("ByTitleDesc", "title", tw::ixDescending);
        items.Open();
        for (const auto& [id, feed, title] : {std::tuple{1, 2, "b"}, {2, 1, "c"}, {3, 2, "a"}, {4, 1, "a"}})
            AppendItem(items, id, feed, title);
    }
    // The framework makes a new fixture for each test, so no selector set by one test is left for
    // the next.
    TVellumTable items;
};

TEST_F(IndexSelector, IndexNameOnAnOpenTableSortsAtOnce)
{
    // No reopening is needed: the switch takes effect on the open cursor, and the next First
    // starts at the highest title.
    items.SetIndexName("ByTitleDesc");
    std::vector<std::string> titles;
    for (items.First(); !items.Eof(); items.Next()) titles.push_back(items.FieldByName("title")->AsString());
    EXPECT_EQ(titles, (std::vector<std::string>{"c", "b", "a", "a"}));
    items.SetIndexName("ById");
    EXPECT_EQ(Column(items, "id"), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(IndexSelector, UnknownIndexNameRaisesAndKeepsThePreviousIndex)
{
    items.SetIndexName("ById");
    // The failed switch must leave the table usable, so both the name and the order of the rows
    // are checked against the index chosen before.
    ExpectRaised([&] { items.SetIndexName("nosuch"); }, 10325, "Cannot find index nosuch");
    EXPECT_EQ(items.IndexName(), "ById");
    EXPECT_EQ(Column(items, "id"), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(IndexSelector, IndexFieldNamesChooseTheIndexOverThoseFields)
{
    // Choosing by fields leaves the component's IndexName empty; the index that was picked shows
    // only in the cursor. Here that is "ByFeedTitle", whose two fields match the list.
    items.SetIndexFieldNames("feedid;title");
    EXPECT_EQ(items.IndexName(), "");
    EXPECT_EQ(items.IndexFieldNames(), "feedid;title");
    EXPECT_EQ(items.Cursor()->IndexName, "ByFeedTitle");
    EXPECT_EQ(Column(items, "id"), (std::vector<int32_t>{4, 2, 3, 1}));
    EXPECT_EQ(DatabaseErrorOf([&] { items.SetIndexFieldNames("isread"); }), "No index for fields 'isread'");
    // An empty list takes the selector away, and the cursor goes back to having no index.
    items.SetIndexFieldNames("");
    EXPECT_EQ(items.IndexName(), "");
    EXPECT_EQ(items.Cursor()->IndexName, "");
}

TEST_F(IndexSelector, SelectorSetBeforeOpenIsTheActiveIndexAfterOpen)
{
    items.Close();
    // On a closed table the selector is only remembered, and Open looks for the index. "feedid"
    // picks "ByFeed" and not "ByFeedTitle", which merely begins with that field.
    items.SetIndexFieldNames("feedid");
    items.Open();
    EXPECT_EQ(items.Cursor()->IndexName, "ByFeed");
    items.Close();
    // An unknown name is accepted while the table is closed and raises at Open, which then leaves
    // the table inactive.
    items.SetIndexName("nosuch");
    ExpectRaised([&] { items.Open(); }, 10325, "Cannot find index nosuch");
    EXPECT_FALSE(items.Active());
}

// ---------------------------------------------------------------------------------------------
// Definitions of a closed table

TEST(TableDefinitions, ClosedTableReadsTheFieldsAndIndexesOfTheTableInTheDatabase)
{
    {
        // The maker lives only in this block, so what is read below can come from nothing but the
        // table in the database.
        TVellumTable maker;
        DeclareItems(maker, TestTable());
        maker.CreateTable();
    }
    TVellumTable table;
    table.SetTableName(TestTable());
    // Fills the definitions without opening the table. The database attached for reading is let go
    // afterwards, as the last check shows.
    table.FieldDefs().Update();
    ASSERT_EQ(table.FieldDefs().Count(), 4);
    EXPECT_EQ(table.FieldDefs()[2].Name, "title");
    EXPECT_EQ(table.FieldDefs()[2].Size, 60);
    EXPECT_TRUE(table.FieldDefs()[0].Required);
    table.IndexDefs().Update();
    ASSERT_EQ(table.IndexDefs().Count(), 2);
    EXPECT_EQ(table.IndexDefs()[1].Name, "ByFeed");
    EXPECT_EQ(table.IndexDefs()[1].Fields, "feedid");
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.Database(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Table operations

TEST(TableOperations, CreateTableReplacesAClosedTableAndRefusesAnOpenComponent)
{
    TVellumTable table;
    DeclareItems(table, TestTable());
    table.Open();
    FillItems(table, {{1, 1}, {2, 1}});
    EXPECT_EQ(DatabaseErrorOf([&] { table.CreateTable(); }), tw::SDataSetOpen);
    table.Close();
    // Replaces the existing table and its two records. Open would have kept them, so code that
    // only wants the table to exist must not call this.
    table.CreateTable();
    table.Open();
    EXPECT_EQ(table.RecordCount(), 0) << "the records went with the old table";
}

TEST(TableOperations, RenameTableAndFieldThenDeleteTable)
{
    TVellumTable table;
    DeclareItems(table, TestTable());
    table.CreateTable();
    const std::string renamed = TestTable() + "_renamed";
    table.RenameTable(renamed);
    // The component follows its table to the new name, and the later calls on it work on the
    // renamed table.
    EXPECT_EQ(table.TableName(), renamed);
    EXPECT_FALSE(TableExists(TestTable()));
    table.RenameField("title", "caption");
    table.Open();
    EXPECT_NE(table.FindField("caption"), nullptr);
    EXPECT_EQ(table.FindField("title"), nullptr);

    TVellumTable other;
    other.SetTableName(renamed);
    // The first component still has the table open, so the delete is refused. It succeeds as soon
    // as that component is closed.
    ExpectRaised([&] { other.DeleteTable(); }, 20017,
                 "Cannot delete table '" + renamed + "'. Table is open by another dataset");
    table.Close();
    other.DeleteTable();
    EXPECT_FALSE(TableExists(renamed));
    ExpectRaised([&] { other.DeleteTable(); }, 10027, "Table not found, table name = " + renamed);
    EXPECT_EQ(other.Database(), nullptr) << "a failed operation lets its database go";
}

TEST(TableOperations, DropConstraintOfAMissingTableRaisesBeforeAnyCursor)
{
    TVellumTable table;
    table.SetTableName("t9");
    // The missing table is reported without being made on the way, and no database stays attached.
    EXPECT_EQ(DatabaseErrorOf([&] { table.DropConstraint("c", false); }), "Table 't9' does not exist");
    EXPECT_FALSE(TableExists("t9"));
    EXPECT_EQ(table.Database(), nullptr);
}

TEST(TableOperations, DropConstraintRemovesTheNamedConstraint)
{
    TVellumTable table;
    DeclareItems(table, TestTable());
    table.CreateTable();
    table.Open();
    // Opening fills ConstraintDefs from the table. The count is taken here so that exactly one
    // entry can be shown to go.
    const int32_t before = table.ConstraintDefs.Count();
    ASSERT_GE(table.ConstraintDefs.IndexOfName("ById"), 0);
    table.Close();
    table.DropConstraint("ById", false);
    // The definitions are read anew on this open; what the component held before the drop proves
    // nothing about the table.
    table.Open();
    EXPECT_EQ(table.ConstraintDefs.Count(), before - 1);
    EXPECT_LT(table.ConstraintDefs.IndexOfName("ById"), 0);
    table.Close();
    ExpectRaised([&] { table.DropConstraint("nosuch", false); }, 11482,
                 "Error - constraint 'nosuch' does not exist in table '" + TestTable() + "'");
}

TEST(TableOperations, ReadOnlyDatabaseRefusesCreateDeleteAndRename)
{
    auto session = NamedSession("readonly");
    // The session owns this component and frees it. The table finds it through the session name
    // and the database name "MEMORY", and so takes on its read-only setting.
    auto* database = new TVellumDatabase(session.get());
    database->SetDatabaseName("MEMORY");
    database->ReadOnly = true;
    TVellumTable table;
    DeclareItems(table, TestTable());
    table.SetSessionName("readonly");
    // Each operation is refused with the same text whether or not the table exists, and the table
    // here does not.
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { table.CreateTable(); }, [&] { table.DeleteTable(); }, [&] { table.RenameTable("x"); }})
        EXPECT_EQ(DatabaseErrorOf(operation), "Error - database is in read only mode");
    EXPECT_FALSE(TableExists(TestTable()));
}

// ---------------------------------------------------------------------------------------------
// Indexes

TEST(TableIndexes, AddIndexRefusesAMissingNameOrFieldBeforeTouchingTheTable)
{
    TVellumTable table;
    table.SetTableName(TestTable());
    table.FieldDefs().Add("a", tw::ftInteger);
    // The three refusals come in order: an empty index name gives 20046, an empty field list 20047
    // and a field that is not in the definitions 20050.
    ExpectRaised([&] { table.AddIndex("", "a"); }, 20046, "Invalid index name ''");
    ExpectRaised([&] { table.AddIndex("i", ""); }, 20047, "Cannot find index field ''");
    EXPECT_FALSE(table.Exists());
    ExpectRaised([&] { table.AddIndex("i", "zz"); }, 20050, "Cannot find index field 'zz'");
    EXPECT_EQ(table.Database(), nullptr);
}

TEST(TableIndexes, AddAndDeleteIndexOnOpenAndClosedTables)
{
    TVellumTable table;
    DeclareItems(table, TestTable());
    table.Open();
    FillItems(table, {{1, 3}, {2, 1}, {3, 2}});
    // Added while the table is open with its rows in place, so the index has to take in the
    // existing records. The feeds 3, 1, 2 then read 3, 2, 1.
    table.AddIndex("ByFeedDesc", "feedid", tw::ixDescending);
    table.SetIndexName("ByFeedDesc");
    EXPECT_EQ(Column(table, "feedid"), (std::vector<int32_t>{3, 2, 1}));
    ExpectRaised([&] { table.AddIndex("ByFeedDesc", "feedid"); }, 20022,
                 "Cannot create index 'ByFeedDesc'. Index already exists");
    // Takes the selector off "ByFeedDesc" before that index is deleted below, so the component no
    // longer refers to it.
    table.SetIndexName("");
    table.Close();

    // The last argument lists the fields compared without case. The engine's view of a table takes
    // this list before the one of descending fields, so the order must not be carried over from
    // there.
    table.AddIndex("ByTitle", "title", 0, "", "title");
    table.IndexDefs().Update();
    ASSERT_GE(table.IndexDefs().IndexOf("ByTitle"), 0);
    EXPECT_EQ(table.IndexDefs().Find("ByTitle").CaseInsFields, "title");
    table.DeleteIndex("ByFeedDesc");
    table.IndexDefs().Update();
    EXPECT_LT(table.IndexDefs().IndexOf("ByFeedDesc"), 0);
    ExpectRaised([&] { table.DeleteIndex("ByFeedDesc"); }, 20021, "Cannot delete index 'ByFeedDesc'. Index not found");
}

TEST(TableIndexes, FindIndexForColumnsNeedsTheTableOpen)
{
    TVellumTable table;
    DeclareItems(table, TestTable());
    std::string name = "unchanged";
    // The search works on an open table only; on a closed one it raises.
    ExpectRaised([&] { table.FindIndexForColumns({"feedid"}, {"ASC"}, {"CASE"}, name); }, 11382,
                 "Nil pointer occured");
    table.Open();
    table.FindIndexForColumns({"feedid"}, {"ASC"}, {"CASE"}, name);
    EXPECT_EQ(name, "ByFeed");
    // When no index fits, the name is cleared, so the "ByFeed" left from the call before cannot be
    // taken for an answer.
    table.FindIndexForColumns({"title"}, {"ASC"}, {"CASE"}, name);
    EXPECT_EQ(name, "");
}

// ---------------------------------------------------------------------------------------------
// Autoinc values

TEST(TableAutoinc, LastAutoincOfThisSessionByNumberAndName)
{
    TVellumTable table;
    table.SetTableName(TestTable());
    table.FieldDefs().Add("id", tw::ftAutoInc);
    table.FieldDefs().Add("name", tw::ftString, 10);
    // A last value is only known to an open table; asking a closed one raises.
    EXPECT_EQ(DatabaseErrorOf([&] { table.GetLastAutoincByName("id"); }), tw::SDataSetClosed);
    table.Open();
    // A null id is filled in by the table, so these two rows get 1 and 2.
    table.AppendRecord({tw::Variant::Null(), tw::Variant("a")});
    table.AppendRecord({tw::Variant::Null(), tw::Variant("b")});
    EXPECT_EQ(table.GetLastAutoinc(0), 2);
    EXPECT_EQ(table.GetLastAutoincByName("ID"), 2);
    EXPECT_EQ(DatabaseErrorOf([&] { table.GetLastAutoincByName("nosuch"); }), "Field 'nosuch' not found");
    // Sets the last value handed out and not the next one, so after 10 the following row gets 11.
    table.SetLastAutoinc(0, 10);
    table.AppendRecord({tw::Variant::Null(), tw::Variant("c")});
    table.Last();
    EXPECT_EQ(table.FieldByName("id")->AsInteger(), 11);
}

// ---------------------------------------------------------------------------------------------
// Provider roles

TEST(TableProvider, DefaultOrderKeyFieldsAndCommandText)
{
    TVellumTable table;
    DeclareItems(table, TestTable());
    table.CreateTable();
    tw::TIndexDef order;
    // Asked while the table is closed, so the order is worked out from the index definitions and
    // not from a cursor.
    ASSERT_TRUE(table.PSGetDefaultOrder(order));
    EXPECT_EQ(order.Name, "ById") << "the primary index without a selector";
    table.SetIndexFieldNames("feedid");
    ASSERT_TRUE(table.PSGetDefaultOrder(order));
    EXPECT_EQ(order.Name, "ByFeed");
    table.SetIndexName("nosuch");
    ASSERT_TRUE(table.PSGetDefaultOrder(order));
    EXPECT_EQ(order.Name, "ById") << "a selector that finds nothing counts as none";

    table.SetIndexName("");
    table.Open();
    EXPECT_EQ(table.PSGetKeyFields(), "id");
    EXPECT_EQ(table.PSGetTableName(), TestTable());
    // The argument selects by index option: only "ById" is a primary index, while 0 selects
    // without restriction and gives both.
    EXPECT_EQ(table.PSGetIndexDefs(tw::ixPrimary).size(), 1u);
    EXPECT_EQ(table.PSGetIndexDefs(0).size(), 2u);
    table.Close();
    // Empty text leaves the table name alone; other text becomes the new table name.
    table.PSSetCommandText("");
    EXPECT_EQ(table.TableName(), TestTable());
    table.PSSetCommandText("other");
    EXPECT_EQ(table.TableName(), "other");
}

// ---------------------------------------------------------------------------------------------
// The engine's views

TEST(TableServices, ComponentFactoryMakesTablesTheEngineDrives)
{
    // The pointer is the engine's view of a table component, made here without an owner, so the
    // pointer alone decides when it goes.
    std::unique_ptr<TVellumTableService> table = ComponentFactory().CreateTable(nullptr);
    table->SetTableName(TestTable());
    EXPECT_FALSE(table->GetExists());
    TVellumAdvFieldDef* id = table->AdvFieldDefs().Add();
    id->Name = "id";
    id->DataType = FieldTypes::Integer;
    TVellumAdvFieldDef* name = table->AdvFieldDefs().Add();
    name->Name = "name";
    name->DataType = FieldTypes::Varchar;
    name->Size = 20;
    table->CreateTable();
    EXPECT_TRUE(table->GetExists());
    // The SQL layer names the case-insensitive fields before the descending ones.
    table->AddIndex("ByName", "name", "name", "", 0);
    // "id" stands in the fourth place and becomes the descending field, as the check of DescFields
    // through a second component confirms.
    table->AddIndex("ByIdDesc", "id", "", "id", 0);
    TVellumTable view;
    view.SetTableName(TestTable());
    view.IndexDefs().Update();
    EXPECT_EQ(view.IndexDefs().Find("ByName").CaseInsFields, "name");
    EXPECT_EQ(view.IndexDefs().Find("ByName").DescFields, "");
    EXPECT_EQ(view.IndexDefs().Find("ByIdDesc").DescFields, "id");
    table->Open();
    table->Insert();
    TVellumVariant value;
    value.SetAsInteger(7);
    // Fields are reached by number here, counted from 0 in the order in which they were defined.
    table->SetFieldValue(value, 0, false);
    table->Post();
    EXPECT_EQ(table->GetRecordCount(), 1);
    table->Close();
}

// Components made and freed one after another reuse their blocks: each new one starts as a new
// component whatever the one before left in the block, also for blocks freed on another thread
// and components of other sizes.
TEST(TableComponent, ComponentsMadeInTheBlockOfAFreedOneStartAfresh)
{
    const std::string name = TestTable();
    {
        TVellumTable table;
        DeclareItems(table, name);
        table.Open();
        FillItems(table, {{1, 7}, {2, 7}, {3, 8}});
    }
    // Odd and even rounds use different indexes and filters. Feed 7 gives ids 1 and 2, and id > 1
    // gives 2 and 3, so a selector or filter left over from the round before would change the
    // result.
    auto readBack = [&](int round) {
        auto table = std::make_unique<TVellumTable>();
        EXPECT_TRUE(std::regex_match(table->TableName(), std::regex("Table[0-9]+"))) << round;
        EXPECT_FALSE(table->Active());
        EXPECT_EQ(table->IndexName(), "");
        EXPECT_EQ(table->FieldDefs().Count(), 0);
        table->SetTableName(name);
        table->SetIndexName(round % 2 ? "ByFeed" : "ById");
        table->Open();
        table->SetFilterText(round % 2 ? "feedid = 7" : "id > 1");
        table->SetFiltered(true);
        EXPECT_EQ(SortedColumn(*table, "id"), (round % 2 ? std::vector<int32_t>{1, 2} : std::vector<int32_t>{2, 3}));
        return table;
    };
    for (int round = 0; round < 6; ++round) {
        auto query = std::make_unique<TVellumQuery>();
        // The returned component is dropped at once, so its block is free again before the next
        // round. The query made before it and freed after it puts a component of another size in
        // between.
        readBack(round);
        query->SQL().SetText("SELECT COUNT(*) FROM " + name);
        query->Open();
        EXPECT_EQ(query->Fields().Fields(0)->AsInteger(), 3);
    }
    // Freed on another thread, made again on this one.
    std::unique_ptr<TVellumTable> kept = readBack(0);
    // The join before the next step keeps the two threads from touching kept at the same time.
    std::thread([&] { kept.reset(); }).join();
    std::thread([&] { readBack(1); }).join();
    readBack(2);
}

TEST(TableServices, EngineCopiesAndImportsThroughTheViews)
{
    TVellumTable source;
    DeclareItems(source, TestTable() + "_source");
    source.Open();
    FillItems(source, {{1, 1}, {2, 2}});
    TVellumTable copy;
    DeclareItems(copy, TestTable() + "_copy");
    copy.Open();
    // Starts with some text, so that the empty log afterwards shows the copy cleared it and did
    // not just leave it alone.
    std::string log = "stale";
    ComponentFactory().CopyDataSetRecords(source.TableService(), copy.TableService(), log);
    EXPECT_EQ(log, "");
    EXPECT_EQ(copy.RecordCount(), 2);

    TVellumTable imported;
    imported.SetTableName(TestTable() + "_imported");
    // No fields are declared on this component. The import makes the table from the source and
    // then brings in its two rows.
    EXPECT_TRUE(imported.TableService().ImportTable(source.TableService(), log)) << log;
    imported.Open();
    EXPECT_EQ(imported.RecordCount(), 2);
}

// A statement's table opens through its cursor alone; whatever it is then asked as a dataset
// (fields, values, index and restructure definitions, table operations) answers as for a table
// opened in full, and once it is gone nothing of it holds the table.
TEST(TableServices, FactoryTablesAnswerAsDatasetsAfterOpeningThroughTheirCursor)
{
    const std::string name = TestTable();
    {
        TVellumTable source;
        DeclareItems(source, name);
        source.Open();
        FillItems(source, {{1, 7}, {2, 8}});
    }
    auto open = [&] {
        std::unique_ptr<TVellumTableService> table = ComponentFactory().CreateTable(nullptr);
        table->SetTableName(name);
        table->Open();
        EXPECT_TRUE(table->Active());
        EXPECT_NE(table->Cursor(), nullptr);
        return table;
    };
    std::unique_ptr<TVellumTableService> table = open();
    EXPECT_EQ(table->FieldCount(), 4);
    ASSERT_EQ(table->AdvFieldDefs().Count(), 4);
    EXPECT_EQ(table->AdvFieldDefs().Field(2)->Name, "title");
    EXPECT_GE(table->IndexDefs().IndexOf("ByFeed"), 0);
    EXPECT_EQ(table->AdvIndexDefs().Count(), 2);
    TVellumTable other;
    other.SetTableName(name);
    // A table opened through its cursor alone counts as open for others too, so it cannot be
    // deleted under a running statement.
    ExpectRaised([&] { other.DeleteTable(); }, 20017,
                 "Cannot delete table '" + name + "'. Table is open by another dataset");
    EXPECT_EQ(DatabaseErrorOf([&] { table->DeleteTable(0); }), "Cannot perform this operation on an open dataset");
    table->Close();
    EXPECT_FALSE(table->Active());
    // The restructure definitions can still be asked for after the close; all four fields and the
    // index "ById" are there.
    EXPECT_EQ(table->RestructureFieldDefs().Count(), 4);
    EXPECT_GE(table->RestructureIndexDefs().IndexOf("ById"), 0);

    // Read as a dataset after the cursor alone was given a projection and a key order.
    table = open();
    // The first list names the fields of the table and the second what they are called in the
    // result. The table then has two columns, and column 0 is "feed", read from "feedid".
    table->SetProjection({"feedid", "id"}, {"feed", "id"});
    EXPECT_EQ(table->FieldCount(), 2);
    EXPECT_EQ(table->AdvFieldDefs().Field(0)->Name, "feed");
    table->SetIndexName("ById");
    std::vector<int32_t> feeds;
    TVellumVariant value;
    for (table->First(); !table->Eof(); table->Next()) {
        // Column 0 counts within the projection, so it is the feed. In the order of "ById" the
        // rows (1,7) and (2,8) give 7 and then 8.
        table->GetFieldValue(value, 0, true, false);
        feeds.push_back(value.GetAsInteger());
    }
    EXPECT_EQ(feeds, (std::vector<int32_t>{7, 8}));
    EXPECT_EQ(table->GetIndexName(), "ById");

    // Opened and freed without a use as a dataset, or locked and let go: the table can go.
    table = open();
    table->AcquireTable();
    table->ReleaseTable();
    // Freed without a Close. Were anything still holding the table, the delete at the end would be
    // refused.
    table.reset();
    table = open();
    table->SetProjection({"id"}, {"id"});
    table.reset();
    TVellumTable dropper;
    dropper.SetTableName(name);
    dropper.DeleteTable();
    EXPECT_FALSE(TableExists(name));
}

// Tables statements read are opened again by later statements, with the definitions they read
// before: a field renamed in between is found under its new name only.
TEST(TableServices, FactoryTablesOpenedAgainSeeAFieldRenamedBetweenTheirStatements)
{
    const std::string name = TestTable();
    {
        TVellumTable source;
        DeclareItems(source, name);
        source.Open();
        FillItems(source, {{1, 7}});
    }
    auto open = [&] {
        std::unique_ptr<TVellumTableService> table = ComponentFactory().CreateTable(nullptr);
        table->SetTableName(name);
        table->Open();
        return table;
    };
    // Read twice at once, as a statement reading the table twice does.
    {
        // Both are freed at the end of the block, before the rename. What was read for them is
        // what a later open might still have at hand.
        std::unique_ptr<TVellumTableService> first = open();
        std::unique_ptr<TVellumTableService> second = open();
        first->SetProjection({"title"}, {"title"});
        second->SetProjection({"feedid", "title"}, {"feedid", "title"});
    }
    TVellumTable renamer;
    renamer.SetTableName(name);
    renamer.RenameField("title", "heading");
    // The first round opens the table just after the rename, the second after a table that has
    // already seen the new name.
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<TVellumTableService> table = open();
        EXPECT_EQ(table->AdvFieldDefs().Field(2)->Name, "heading");
        std::string failure;
        try {
            // The old name must be unknown now. The failure leaves the table open, and the
            // projection with the new name below works on the same object.
            table->SetProjection({"title"}, {"title"});
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_NE(failure.find("Cannot find field title"), std::string::npos) << failure;
        table->SetProjection({"heading", "id"}, {"heading", "id"});
        TVellumVariant value;
        table->First();
        table->GetFieldValue(value, 0, true, false);
        EXPECT_EQ(value.GetAsString(), "item 1");
    }
    TVellumTable dropper;
    dropper.SetTableName(name);
    dropper.DeleteTable();
    EXPECT_FALSE(TableExists(name));
}

TEST(TableServices, FactoryTableFreedByItsOwnerFirstIsNotFreedAgain)
{
    auto owner = std::make_unique<tw::TComponent>(nullptr);
    // The component now has two parties that could free it, its owner and the returned pointer.
    // The owner goes first here.
    std::unique_ptr<TVellumTableService> table = ComponentFactory().CreateTable(owner.get());
    table->SetTableName(TestTable());
    EXPECT_EQ(owner->ComponentCount(), 1);
    owner.reset();
    table.reset();  // under ASan a second free would show here
}

TEST(TableServices, ExpressionTablesKeepDistinctValuesInTemp)
{
    TVellumExprDatasets* datasets = ExprDatasets();
    ASSERT_NE(datasets, nullptr) << "the engine's start-up installs the factory";
    std::unique_ptr<TVellumExprTable> table = datasets->CreateTable();
    table->SetTemporary(true);
    table->SetTableName(TestTable());
    table->ClearDefinitions();
    table->AddFieldDef("Expr", FieldTypes::Integer, 4);
    table->AddIndexDef("Index", "Expr");
    table->CreateTable();
    // The key search in the loop below works on the selected index, so this index has to be
    // chosen.
    table->SetIndexName("Index");
    table->Open();
    EXPECT_TRUE(table->IsEmpty());
    int distinct = 0;
    // The values 3, 1 and 2 are inserted when first met, while the second 3 and the second 1 are
    // found by their key and skipped, which leaves 3 rows.
    for (int32_t v : {3, 1, 3, 2, 1}) {
        TVellumVariant value;
        value.SetAsInteger(v);
        if (!table->IsEmpty()) {
            // SetKey turns the following SetFieldValue into a search value instead of a change to
            // a row, and GotoKey then looks for it. The value has to be set again after Insert.
            table->SetKey();
            table->SetFieldValue(value, 0);
            if (table->GotoKey()) continue;
        }
        table->Insert();
        table->SetFieldValue(value, 0);
        table->Post();
        ++distinct;
    }
    EXPECT_EQ(distinct, 3);
    uint8_t type = 0;
    // The field was added as "Expr", so names are matched without regard to case. An unknown name
    // gives false and raises nothing.
    EXPECT_TRUE(table->FindFieldType("expr", type));
    EXPECT_EQ(type, FieldTypes::Integer);
    EXPECT_FALSE(table->FindFieldType("nosuch", type));
    table->Close();
    EXPECT_FALSE(TableExists(TestTable(), "TEMP"));
}

} // namespace

namespace {

// A table with twenty indexes over long texts and numbers: an insert, change or delete touches
// a path in every one of them, more pages than the page cache keeps, so pages leave it and are
// read again all through.
TEST(TableIndexes, EveryIndexOfAWideTableStaysInOrderThroughInsertsChangesAndDeletes)
{
    TVellumTable table;
    table.SetTableName(TestTable());
    table.FieldDefs().Add("id", tw::ftInteger, 0, true);
    table.FieldDefs().Add("k", tw::ftInteger);
    table.FieldDefs().Add("t", tw::ftString, 150);
    table.FieldDefs().Add("s", tw::ftString, 1);
    table.IndexDefs().Add("ById", "id", tw::ixPrimary | tw::ixUnique);
    struct Index {
        std::string name, fields;
        bool descending;
    };
    std::vector<Index> indexes;
    // Four copies of four indexes make 16; with the three below and "ById" the table has 20.
    for (int copy = 0; copy < 4; ++copy) {
        const std::string n = std::to_string(copy);
        indexes.push_back({"k" + n, "k", false});
        indexes.push_back({"kd" + n, "k", true});
        indexes.push_back({"t" + n, "t", false});
        indexes.push_back({"td" + n, "t", true});
    }
    indexes.push_back({"kt", "k;t", false});
    indexes.push_back({"tk", "t;k", false});
    // This field holds "N" in every row, so its index consists of equal keys only and must still
    // find the right entry on each change or delete.
    indexes.push_back({"s", "s", false});
    for (const Index& index : indexes)
        table.IndexDefs().Add(index.name, index.fields, index.descending ? tw::ixDescending : 0);
    table.Open();

    // Texts of 140 characters that differ early and late.
    auto text = [](int32_t k) {
        // At most 138 characters, within the field's 150. The number in front repeats after 1009,
        // so k = 1 and k = 1010 both start with 37 and differ only after the run of x.
        std::string t = std::to_string(k * 37 % 1009) + std::string(130, 'x') + std::to_string(k);
        return t;
    };
    constexpr int32_t kRows = 3000;
    std::map<int32_t, int32_t> keyOf;  // id -> k
    for (int32_t i = 0; i < kRows; ++i) {
        // 1777 and 3000 have no common factor, so the ids 1, 1778, 555 and so on run through 1 to
        // 3000 without a repeat.
        const int32_t id = (i * 1777) % kRows + 1;  // every id once, out of order
        // There are 3000 rows but only 2003 possible values, so some keys must occur more than
        // once, and the indexes have to hold duplicates.
        const int32_t k = (id * 7919) % 2003;
        table.Append();
        table.FieldByName("id")->SetAsInteger(id);
        table.FieldByName("k")->SetAsInteger(k);
        table.FieldByName("t")->SetAsString(text(k));
        table.FieldByName("s")->SetAsString("N");
        table.Post();
        keyOf[id] = k;
    }
    ASSERT_EQ(keyOf.size(), static_cast<size_t>(kRows));

    table.SetIndexName("ById");
    // The loop header has no step because Delete already moves to the following row; a Next after
    // it would skip one.
    for (table.First(); !table.Eof();) {
        const int32_t id = table.FieldByName("id")->AsInteger();
        if (id % 3 == 0) {
            table.Delete();
            keyOf.erase(id);
            continue;
        }
        // Reached only by rows that are kept, so 400 rows change. Id 5, for instance, goes from k
        // = 1538 to 155. The id itself does not change, so the walk by "ById" keeps its place.
        if (id % 5 == 0) {
            const int32_t k = (id * 31) % 2003;
            table.Edit();
            table.FieldByName("k")->SetAsInteger(k);
            // The text is changed along with k, because the check below expects each row's text to
            // be the one made from its k.
            table.FieldByName("t")->SetAsString(text(k));
            table.Post();
            keyOf[id] = k;
        }
        table.Next();
    }

    for (const Index& index : indexes) {
        SCOPED_TRACE(index.name);
        table.SetIndexName(index.name);
        std::map<int32_t, int32_t> seen;
        std::vector<std::pair<int32_t, std::string>> keys;
        for (table.First(); !table.Eof(); table.Next()) {
            const int32_t id = table.FieldByName("id")->AsInteger();
            const int32_t k = table.FieldByName("k")->AsInteger();
            ASSERT_EQ(table.FieldByName("t")->AsString(), text(k));
            seen[id] = k;
            keys.emplace_back(k, text(k));
        }
        // Each index must lead to the same 2000 rows, with the values recorded while the table was
        // changed. A lost entry, a deleted row still listed or an old key would show as a
        // difference.
        EXPECT_EQ(seen, keyOf);
        for (size_t i = 1; i < keys.size(); ++i) {
            const auto& [k0, t0] = keys[i - 1];
            const auto& [k1, t1] = keys[i];
            if (index.fields == "k") {
                // Neighbours may be equal since keys repeat, so the comparison is not strict. The
                // index over "s" has no branch here, as its keys are all the same.
                ASSERT_TRUE(index.descending ? k0 >= k1 : k0 <= k1) << i;
            } else if (index.fields == "t") {
                ASSERT_TRUE(index.descending ? t0 >= t1 : t0 <= t1) << i;
            } else if (index.fields == "k;t") {
                // The second field counts only where the first is equal, and the same holds for
                // the index with the two fields the other way round.
                ASSERT_TRUE(k0 < k1 || (k0 == k1 && t0 <= t1)) << i;
            } else if (index.fields == "t;k") {
                ASSERT_TRUE(t0 < t1 || (t0 == t1 && k0 <= k1)) << i;
            }
        }
    }
    table.Close();
    table.DeleteTable();
}

} // namespace
