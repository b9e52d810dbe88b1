/*
 * Exercises the local engine's session and cursor by running them against in-memory and temporary
 * databases and comparing results, table lists and error codes. A listed database object comes
 * first, a session finds it by name, and a cursor given that session and a table name creates,
 * opens, reads or changes the table. Cursors work on table objects held by the database, so many
 * checks look at both sides: the cursor's own copies and the table behind it. Error codes are part
 * of the contract, because several operations share one message text and differ only in the code.
 * The two small subclass groups replace single virtual functions to force refused locks and a
 * broken repair.
 */
#include "engine/datasets/VellumLocalEngine.h"

#include "engine/sql/VellumConditions.h"
#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumTempEngine.h"
#include "tests/engine/datasets/LocalEngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace vellum::test_support {
namespace {

using test_support::RaisedBy;

// A memory table whose lock operations can be told to refuse.
class LockingTable : public TVellumMemoryTableData {
public:
    using TVellumMemoryTableData::TVellumMemoryTableData;
    bool LockTableS() override { return grant; }
    bool UnlockTableS() override { return grant; }
    bool LockTableIRW() override { return grant; }
    bool UnlockTableIRW() override { return grant; }
    bool LockTableRW() override { return grant; }
    bool UnlockTableRW() override { return grant; }
    // One flag serves all six lock operations, so setting it to false refuses locking and
    // unlocking in the S, IRW and RW modes together.
    bool grant = true;
};

class LockingDatabase : public TVellumMemoryDatabaseData {
public:
    // The hook through which a cursor's open gets a LockingTable instead of a plain memory table.
    // The lock test casts the cursor's table back to LockingTable, and that cast is valid only
    // because this override made the table.
    TVellumTableData* CreateTableData(TVellumCursor* cursor) override
    {
        auto* table = new LockingTable(this, cursor->MemoryTableAllocBy);
        // The name is set before AddTable, so the table enters the database's list already named.
        table->TableName = cursor->TableName;
        AddTable(table);
        return table;
    }
};

// Gives the cursor tests a suite name of their own. The test bodies also use `session`, which they
// do not declare themselves, along with helpers such as MakeCursor and Table.
class LocalCursor : public LocalEngineFixture {};

// ---------------------------------------------------------------------------------------------
// Session

TEST(LocalSession, ConnectsByNameAndRefusesTransactions)
{
    // Has to exist before Connect, because the session does not create a database: it finds this
    // very object by name, as the pointer check below confirms.
    ListedDatabase<TVellumMemoryDatabaseData> memory("MEMORY");
    TVellumLocalSession session("MEMORY");
    EXPECT_FALSE(session.IsConnected());
    ExpectRaised([&] { session.StartTransaction(); }, 10813, "Nil pointer occured");
    ExpectRaised([&] { (void)session.DbQueryInt(); }, 11235, "Nil pointer occured");
    session.Connect(true);
    ASSERT_TRUE(session.IsConnected());
    EXPECT_EQ(session.Database, &memory.database);
    EXPECT_EQ(session.SessionID, 0);  // every session of "MEMORY" works as session 0
    EXPECT_EQ(memory.database.Sessions.size(), 1u);
    // Being connected changes the reason for the refusal: the call that raised 10813 without a
    // database now raises 10831, because a memory database takes no transactions.
    ExpectRaised([&] { session.StartTransaction(); }, 10831,
                 "Cannot start transaction. Only disk databases are allowed for this");
    EXPECT_FALSE(session.InTransaction());
    // The refused start must leave no transaction behind, so ending one fails too. Commit and
    // Rollback share the text and are told apart by 10816 and 10818.
    ExpectRaised([&] { session.Commit(false); }, 10816, "Transaction is not started in database 'MEMORY'");
    ExpectRaised([&] { session.Rollback(); }, 10818, "Transaction is not started in database 'MEMORY'");
    ExpectRaised([&] { session.CreateDatabase(); }, 20092, "Cannot create database. Database is already open");
    session.Connect(false);
    EXPECT_FALSE(session.IsConnected());
    // Disconnecting works on both sides: the session forgets its state and the database drops the
    // session from its list, which held one entry before.
    EXPECT_TRUE(memory.database.Sessions.empty());
}

// A session name is compared with its case, so "memory" does not stand for "MEMORY". The same
// lower-case text is accepted as a file name, which is the way a session with any other name, here
// "Feeds", reaches the database.
TEST(LocalSession, OnlyTheExactNamesFindTheEngineDatabases)
{
    ListedDatabase<TVellumMemoryDatabaseData> memory("MEMORY");
    TVellumLocalSession lower("memory");
    ExpectRaised([&] { lower.Connect(true); }, 20091, "Cannot find database 'memory'");
    EXPECT_FALSE(lower.IsConnected());
    // The code differs from the 20092 of a connected session: here nothing is open, and creating
    // as such is what gets refused.
    ExpectRaised([&] { lower.CreateDatabase(); }, 10888, "Error - operation is not supported");
    TVellumLocalSession other("Feeds");
    other.DatabaseFileName = "memory";  // other names go by the file name
    other.Connect(true);
    EXPECT_TRUE(other.IsConnected());
}

// Neither question needs Connect, which is not called here, so the answers have to come from
// looking the database up by the session's name.
TEST(LocalSession, TableExistsAsksTheNamedDatabaseConnectedOrNot)
{
    ListedDatabase<TVellumMemoryDatabaseData> memory("MEMORY");
    TVellumLocalCursor probe;
    probe.TableName = "Feeds";
    // Called for its side effect, with the result dropped: afterwards the database lists a table
    // named after the probe cursor.
    memory.database.GetTableData(&probe);
    TVellumLocalSession session("MEMORY");
    // Table names match without regard to case, while GetTableNames gives back the spelling the
    // table was made with.
    EXPECT_TRUE(session.TableExists("FEEDS"));
    EXPECT_FALSE(session.TableExists("Items"));
    std::vector<std::string> names;
    session.GetTableNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Feeds"});
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

TEST_F(LocalCursor, OpenCreatesAMissingMemoryTableFromTheDefinitions)
{
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    // Items has three fields: 0 is the integer Id, 1 is Name with size 20, and 2 is an autoinc
    // counter. Passing true adds the index ById, which the checks below count on.
    ItemsDefs(fields, indexes, true);
    auto cursor = MakeCursor("Items");
    cursor->OpenTable(&fields, &indexes, &constraints);
    cursor->RefreshFieldDefs();
    EXPECT_TRUE(cursor->Active);
    EXPECT_TRUE(cursor->AtBegin);
    EXPECT_FALSE(cursor->AtEnd);
    ASSERT_NE(Table("Items"), nullptr);
    EXPECT_EQ(cursor->TableData(), Table("Items"));
    EXPECT_EQ(cursor->Database(), &Database());
    ASSERT_EQ(cursor->IndexDefs.Count(), 1);
    EXPECT_EQ(cursor->IndexDefs.GetItem(0)->Name, "ById");
    ASSERT_EQ(cursor->TableFieldDefs.Count(), 3);
    ASSERT_EQ(cursor->ProjectionFieldDefs.Count(), 3);
    // With no projection chosen, the projection is the whole table in table order, so projection
    // field i points at table field i.
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(cursor->ProjectionFieldDefs.Field(i)->TableFieldNo, i);

    const TVellumFieldDef* last = cursor->TableFieldDefs.Field(2);
    // The field data ends where the last field ends, and the other offsets follow from that: a
    // 6-byte record id, then one state byte. If dataSize were 40, the id would start at 40, the
    // key buffer would take 46 bytes, and the record buffer 47, which is also where calculated
    // fields begin.
    const int32_t dataSize = last->BufferOffset + last->DataSize;
    EXPECT_EQ(cursor->RecordDataSize, dataSize);
    // The fields start after the null flags. Three fields need three bits, which fit in one byte,
    // so the first field lies at offset 1.
    EXPECT_EQ(cursor->FirstFieldOffset, 1);
    EXPECT_EQ(cursor->RecordIDOffset, dataSize);
    EXPECT_EQ(cursor->KeyBufferSize, dataSize + 6);
    EXPECT_EQ(cursor->RecordBufferSize, dataSize + 7);
    EXPECT_EQ(cursor->RecordSize, dataSize + 7);
    EXPECT_EQ(cursor->CalcFieldsOffset, dataSize + 7);

    // A second cursor opens the same table; definitions passed now change nothing.
    TVellumFieldDefs others;
    AddFields(others, {{"Other", FieldTypes::Integer}});
    auto second = MakeCursor("ITEMS");
    second->OpenTable(&others, nullptr, nullptr);
    second->RefreshFieldDefs();
    EXPECT_EQ(second->TableData(), cursor->TableData());
    EXPECT_EQ(second->TableFieldDefs.Count(), 3);
    // "ITEMS" found the existing table despite its case, so the database still holds one table,
    // now with two cursors on it.
    EXPECT_EQ(Database().Tables.size(), 1u);
    EXPECT_EQ(Table("Items")->Cursors().size(), 2u);

    second->CloseTable();
    cursor->CloseTable();
    EXPECT_FALSE(cursor->Active);
    EXPECT_EQ(cursor->View, nullptr);
    EXPECT_EQ(cursor->TableFieldDefs.Count(), 0);
    EXPECT_EQ(cursor->IndexDefs.Count(), 0);
    // An ordinary close empties the cursor's copies and detaches it, but the memory table stays in
    // the database with no cursor on it. Design mode, tested further down, is the exception.
    EXPECT_TRUE(Table("Items")->Cursors().empty());
}

// An open cursor keeps its copies of the table's definitions from one refresh to the next only
// while they are still the table's: a foreign key another table makes here, or an index made
// through another cursor, shows at the next refresh.
TEST_F(LocalCursor, RefreshSeesDefinitionsChangedWhileTheCursorIsOpen)
{
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    AddFields(fields, {{"Id", FieldTypes::Integer}, {"Name", FieldTypes::Varchar, 20}});
    AddPrimaryKey(indexes, constraints, "PK_Feeds", {"Id"});
    MakeCursor("Feeds")->CreateTable(fields, indexes, constraints);
    auto feeds = MakeCursor("Feeds");
    feeds->OpenTable(nullptr, nullptr, nullptr);
    feeds->RefreshFieldDefs();
    // The count is taken after a first refresh and compared after a second, so a refresh that
    // appended to the old copies instead of replacing them would show up here.
    const int32_t before = feeds->ConstraintDefs.Count();
    feeds->RefreshFieldDefs();
    EXPECT_EQ(feeds->ConstraintDefs.Count(), before);
    ASSERT_EQ(feeds->ProjectionFieldDefs.Count(), 2);

    TVellumFieldDefs postFields;
    TVellumIndexDefs postIndexes;
    TVellumConstraintDefs postConstraints;
    AddFields(postFields, {{"Id", FieldTypes::Integer}, {"FeedId", FieldTypes::Integer}});
    TVellumConstraintDefForeignKey* foreignKey = postConstraints.AddForeignKey();
    foreignKey->Name = "FK_Posts";
    foreignKey->OtherTableName = "Feeds";
    foreignKey->CompanionName = "FK_Posts_Action";
    foreignKey->Columns.push_back({"Id", 0});
    // Creating Posts also changes Feeds: the referenced table receives an action constraint of its
    // own. It is appended, so with `before` constraints already there it sits at index `before`.
    MakeCursor("Posts")->CreateTable(postFields, postIndexes, postConstraints);
    feeds->RefreshFieldDefs();
    ASSERT_EQ(feeds->ConstraintDefs.Count(), before + 1);
    EXPECT_EQ(feeds->ConstraintDefs.Constraint(before)->Kind, ckForeignKeyAction);

    TVellumIndexDef byName;
    byName.Name = "ByName";
    byName.SetColumnCount(1);
    byName.Column(0).FieldName = "Name";
    auto other = MakeCursor("Feeds");
    other->OpenTable(nullptr, nullptr, nullptr);
    // The index is added through a different cursor, so `feeds` learns of it only by refreshing.
    // RefreshIndexDefs alone is enough for that, and the two projection fields must come through
    // it without being doubled.
    other->AddIndex(byName);
    feeds->RefreshIndexDefs();
    EXPECT_NE(feeds->IndexDefs.FindByName("ByName"), nullptr);
    EXPECT_EQ(feeds->ProjectionFieldDefs.Count(), 2);
    other->CloseTable();
    feeds->CloseTable();
}

TEST_F(LocalCursor, OpenRefusesWhatItCannotFindOrCreate)
{
    ListedDatabase<TVellumTemporaryDatabaseData> temp;
    TVellumLocalSession tempSession("TEMP");
    tempSession.Connect(true);
    TVellumLocalCursor cursor;
    cursor.Session = &tempSession;
    cursor.TableName = "X";
    cursor.Temporary = true;
    // A temporary cursor reports the missing table as not found, whereas the in-memory cursor
    // below goes on to creation and fails there for lack of fields. Neither may leave an entry in
    // its database.
    ExpectRaised([&] { cursor.OpenTable(nullptr, nullptr, nullptr); }, 10028, "Table not found, table name = X");
    EXPECT_TRUE(temp.database.Tables.empty());

    // A missing in-memory table with no definitions is not made half-way.
    auto memoryCursor = MakeCursor("Y");
    ExpectRaised([&] { memoryCursor->OpenTable(nullptr, nullptr, nullptr); }, 10025,
                 "Error creating table - no fields were specified");
    EXPECT_EQ(Table("Y"), nullptr);

    // There are two ways to be unconnected, having no session at all and having one that never
    // connected, and both must give the same 10020.
    TVellumLocalCursor unconnected;
    unconnected.TableName = "Items";
    ExpectRaised([&] { unconnected.OpenTable(nullptr, nullptr, nullptr); }, 10020,
                 "Error - session is not connected to a database");
    TVellumLocalSession disconnected("MEMORY");
    unconnected.Session = &disconnected;
    ExpectRaised([&] { unconnected.OpenTable(nullptr, nullptr, nullptr); }, 10020,
                 "Error - session is not connected to a database");
    tempSession.Connect(false);
}

TEST_F(LocalCursor, CloseInDesignModeDropsTheMemoryTable)
{
    CreateItems();
    auto cursor = MakeCursor("Items");
    // The flag is all that differs from a normal close. The table was made by CreateItems, not by
    // this cursor, and closing still removes it from the database.
    cursor->DesignMode = true;
    cursor->OpenTable(nullptr, nullptr, nullptr);
    cursor->CloseTable();
    EXPECT_EQ(Table("Items"), nullptr);
}

TEST_F(LocalCursor, DestructorClosesTheTable)
{
    CreateItems();
    {
        // CloseTable is deliberately not called. The cursor dies at the end of the block, and its
        // destructor has to take it off the table's list, which would otherwise keep a pointer to
        // a destroyed cursor.
        auto cursor = MakeCursor("Items");
        cursor->OpenTable(nullptr, nullptr, nullptr);
        EXPECT_EQ(Table("Items")->Cursors().size(), 1u);
    }
    EXPECT_TRUE(Table("Items")->Cursors().empty());
}

TEST_F(LocalCursor, AttachTableDataBindsWithoutAttaching)
{
    CreateItems();
    FillItems("Items", {3, 1, 2});
    TVellumLocalCursor cursor;
    // Attaching makes the cursor usable without entering it in the table's cursor list, so the
    // table does not count it as a user. It also needs no session, since the table is handed over
    // directly.
    cursor.AttachTableData(Table("Items"));
    EXPECT_TRUE(cursor.Active);
    EXPECT_TRUE(cursor.Attached());
    EXPECT_TRUE(Table("Items")->Cursors().empty());
    EXPECT_EQ(cursor.TableFieldDefs.Count(), 3);
    // The test owns this buffer: it is allocated after attaching, when the record layout is known,
    // and released before the cursor closes.
    cursor.RecordBuffer = cursor.AllocRecordBuffer();
    // With no index chosen, records come back in the order they were inserted, which is why the
    // values 3, 1, 2 are not sorted.
    EXPECT_EQ(ReadColumn(cursor), (std::vector<int64_t>{3, 1, 2}));
    cursor.FreeRecordBuffer(cursor.RecordBuffer);
    cursor.CloseTable();
    EXPECT_NE(Table("Items"), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Creating, deleting, emptying, renaming

TEST_F(LocalCursor, CreateReplacesATableOfTheSameName)
{
    CreateItems();
    FillItems("Items", {1, 2});
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    AddFields(fields, {{"Code", FieldTypes::Varchar, 8}});
    // The 7 is planted as a leftover from some earlier table. CreateTable writes to the
    // definitions passed in and resets the root page to -1, so callers must not expect them back
    // unchanged.
    AddIndexDef(indexes, "ByCode", {"Code"})->RootPageNo = 7;
    auto cursor = MakeCursor("items");
    cursor->CreateTable(fields, indexes, constraints);
    // Creating does not open: the cursor stays inactive, and a separate OpenTable is needed to
    // work with the new table.
    EXPECT_FALSE(cursor->Active);
    EXPECT_EQ(indexes.GetItem(0)->RootPageNo, -1);
    ASSERT_NE(Table("Items"), nullptr);
    // One field and no records show that the old table is gone with its contents, although the new
    // one was asked for as "items" in lower case.
    EXPECT_EQ(Table("Items")->FieldCount(), 1);
    EXPECT_EQ(Table("Items")->GetTotalRecordCount(), 0);
    EXPECT_EQ(Database().Tables.size(), 1u);
}

TEST_F(LocalCursor, CreateThatFailsLeavesNoTableBehind)
{
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    // The two names differ only in case, and field names are compared without it, so the second
    // one is a duplicate. The failed creation must take its table out of the database again.
    AddFields(fields, {{"Id", FieldTypes::Integer}, {"ID", FieldTypes::Integer}});
    auto cursor = MakeCursor("Broken");
    ExpectRaised([&] { cursor->CreateTable(fields, indexes, constraints); }, 11430,
                 "Cannot create table 'Broken'. Duplicate field name 'ID'");
    EXPECT_EQ(Table("Broken"), nullptr);
    EXPECT_TRUE(Database().Tables.empty());
}

TEST_F(LocalCursor, DeleteEmptyAndRenameFailures)
{
    CreateItems();
    auto cursor = MakeCursor("Missing");
    // All four operations give the same text for a missing table, so the code is what tells the
    // caller which of them failed.
    ExpectRaised([&] { cursor->DeleteTable(false); }, 10027, "Table not found, table name = Missing");
    ExpectRaised([&] { cursor->EmptyTable(); }, 10073, "Table not found, table name = Missing");
    ExpectRaised([&] { cursor->RenameTable("Other"); }, 10151, "Table not found, table name = Missing");
    ExpectRaised([&] { cursor->RenameField("Id", "Key"); }, 11166, "Table not found, table name = Missing");

    // The reader stays open through the next three calls. Deleting, emptying and renaming need the
    // table to themselves, and one other open cursor is enough to refuse them.
    auto reader = MakeCursor("Items");
    reader->OpenTable(nullptr, nullptr, nullptr);
    auto other = MakeCursor("Items");
    ExpectRaised([&] { other->DeleteTable(false); }, 20017,
                 "Cannot delete table 'Items'. Table is open by another dataset");
    // Emptying is refused with the delete message.
    ExpectRaised([&] { other->EmptyTable(); }, 10072, "Cannot delete table 'Items'. Table is open by another dataset");
    ExpectRaised([&] { other->RenameTable("Renamed"); }, 10150,
                 "Cannot rename table 'Items'. Table is open by another dataset");
    // The reader has to be closed first, or the rename below would be refused with 10150 before
    // the clash of names could be seen.
    reader->CloseTable();

    CreateItems("Other");
    // The clash is found without regard to case: "OTHER" collides with the existing "Other".
    ExpectRaised([&] { other->RenameTable("OTHER"); }, 11491,
                 "Cannot rename table 'Items' to 'OTHER' - table with such name already exists");
}

TEST_F(LocalCursor, DeleteEmptyAndRenameWork)
{
    CreateItems("Items", true);
    FillItems("Items", {5, 4});
    auto cursor = MakeCursor("Items");
    cursor->EmptyTable();
    EXPECT_EQ(Table("Items")->GetTotalRecordCount(), 0);
    // Reads field 0 in the order of the index ById, to show that emptying cleared the index as
    // well as the records. The refill after it shows that the index is still kept up to date.
    EXPECT_TRUE(ReadTable("Items", 0, "ById").empty());
    FillItems("Items", {7});
    EXPECT_EQ(ReadTable("Items", 0, "ById"), (std::vector<int64_t>{7}));

    cursor->RenameTable("Renamed");
    // The rename also moves the cursor to the new name. DeleteTable below depends on that, since
    // it acts on whatever TableName holds.
    EXPECT_EQ(cursor->TableName, "Renamed");
    EXPECT_EQ(Table("Items"), nullptr);
    EXPECT_EQ(ReadTable("Renamed"), (std::vector<int64_t>{7}));

    cursor->DeleteTable(false);
    EXPECT_EQ(Table("Renamed"), nullptr);
    EXPECT_TRUE(Database().Tables.empty());
}

TEST_F(LocalCursor, OperationsOnAClosedCursorCloseItFirst)
{
    CreateItems();
    auto cursor = MakeCursor("Items");
    cursor->OpenTable(nullptr, nullptr, nullptr);
    // The cursor's own open does not count as another dataset.
    cursor->EmptyTable();
    EXPECT_FALSE(cursor->Active);
    // EmptyTable left the cursor closed, so it is opened again to let DeleteTable start from an
    // open cursor as well.
    cursor->OpenTable(nullptr, nullptr, nullptr);
    cursor->DeleteTable(false);
    EXPECT_FALSE(cursor->Active);
    EXPECT_EQ(Table("Items"), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Renaming fields

TEST_F(LocalCursor, RenameFieldRenamesTheTableFieldAndItsConstraints)
{
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    AddFields(fields, {{"Id", FieldTypes::Integer}, {"Score", FieldTypes::Integer}, {"Note", FieldTypes::Varchar, 9}});
    AddIndexDef(indexes, "ById", {"Id"});
    TVellumConstraintDefNotNull* notNull = constraints.AddNotNull();
    notNull->FieldName = "Score";
    TVellumConstraintDefCheck* check = constraints.AddCheck();
    // The field is spelled "Score" in the table, "score" here and "SCORE" in the rename. All three
    // must be taken as the same field, or one of the constraints would keep the old name.
    check->FieldName = "score";
    check->MinValue.SetAsInteger(0);
    auto cursor = MakeCursor("Items");
    cursor->CreateTable(fields, indexes, constraints);

    cursor->RenameField("SCORE", "Points");
    TVellumTableData* table = Table("Items");
    EXPECT_EQ(table->FieldManager->FieldDefs.Field(1)->Name, "Points");
    const TVellumConstraintDefs& stored = table->ConstraintManager->ConstraintDefs;
    // The checks in the loop run only for constraints that are found, so a table that had stored
    // none would pass unnoticed. Counting to 2, one not-null and one check constraint, closes that
    // gap.
    int32_t renamed = 0;
    for (int32_t i = 0; i < stored.Count(); ++i) {
        const TVellumConstraintDef* c = stored.Constraint(i);
        if (c->Kind == ckNotNull) {
            EXPECT_EQ(static_cast<const TVellumConstraintDefNotNull*>(c)->FieldName, "Points");
            ++renamed;
        }
        if (c->Kind == ckCheck) {
            EXPECT_EQ(static_cast<const TVellumConstraintDefCheck*>(c)->FieldName, "Points");
            ++renamed;
        }
    }
    EXPECT_EQ(renamed, 2);
    // The cursor was attached only for the rename.
    EXPECT_TRUE(table->Cursors().empty());

    // The earlier rename must be complete, so the old name is no longer found. The next two calls
    // fail on a clash with "Note", again ignoring case, and on a field that the index ById uses.
    ExpectRaised([&] { cursor->RenameField("Score", "X"); }, 30343, "Field 'Score' not found");
    ExpectRaised([&] { cursor->RenameField("Points", "note"); }, 30344,
                 "Cannot rename field 'Points'. Field 'note' already exists");
    ExpectRaised([&] { cursor->RenameField("id", "Key"); }, 11489,
                 "Cannot rename field 'id' in table 'Items' - index 'ById' includes this field");
    // A rename that raises must still detach the cursor it attached for the work.
    EXPECT_TRUE(table->Cursors().empty());
}

TEST_F(LocalCursor, RenameFieldKeepsATemporaryTableAlive)
{
    // Declared before the session and the cursor, so C++ destroys it after them. The cursor's
    // destructor closes its table, which still needs both.
    ListedDatabase<TVellumTemporaryDatabaseData> temp;
    TVellumLocalSession tempSession("TEMP");
    tempSession.Connect(true);
    TVellumLocalCursor cursor;
    cursor.Session = &tempSession;
    cursor.TableName = "Result";
    cursor.Temporary = true;
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    AddFields(fields, {{"A", FieldTypes::Integer}});
    cursor.CreateTable(fields, indexes, constraints);
    // The rename attaches to the table and lets go of it again, and closing the last cursor
    // normally removes a temporary table. KeepTemporaryTable prevents that during the rename and
    // must be false again afterwards, or later closes would keep tables that should go.
    cursor.RenameField("A", "B");
    ASSERT_EQ(temp.database.Tables.size(), 1u);
    EXPECT_EQ(temp.database.Tables[0]->FieldManager->FieldDefs.Field(0)->Name, "B");
    EXPECT_FALSE(cursor.KeepTemporaryTable);
    tempSession.Connect(false);
}

// ---------------------------------------------------------------------------------------------
// Indexes

TEST_F(LocalCursor, AddAndDeleteIndexes)
{
    CreateItems();
    FillItems("Items", {30, 10, 20});
    auto cursor = MakeCursor("Items");
    Open(*cursor);

    TVellumIndexDef byId;
    byId.Name = "IDX";
    byId.SetColumnCount(1);
    byId.Column(0).FieldName = "Id";
    cursor->AddIndex(byId);
    ASSERT_EQ(cursor->IndexDefs.Count(), 1);
    // Selecting the index changes the reading order from the inserted 30, 10, 20 to the sorted 10,
    // 20, 30, which also shows that the index was filled from records already in the table.
    cursor->SetIndexName("IDX");
    EXPECT_EQ(ReadColumn(*cursor), (std::vector<int64_t>{10, 20, 30}));

    TVellumIndexDef same;
    // Index names are unique regardless of case. A different column does not help: "idx" is still
    // taken by "IDX".
    same.Name = "idx";
    same.SetColumnCount(1);
    same.Column(0).FieldName = "Name";
    ExpectRaised([&] { cursor->AddIndex(same); }, 20022, "Cannot create index 'idx'. Index already exists");

    std::string found;
    cursor->FindIndexForColumns({"ID"}, {"ASC"}, {""}, found);
    EXPECT_EQ(found, "IDX");
    // Column names match without regard to case, but the direction has to fit, so the ascending
    // index does not serve a descending search. `found` still holds "IDX" from the call before,
    // and a miss has to overwrite it.
    cursor->FindIndexForColumns({"Id"}, {"DESC"}, {""}, found);
    EXPECT_EQ(found, "");

    // A unique index brings its unique constraint along.
    TVellumIndexDef byName;
    byName.Name = "ByName";
    byName.Unique = true;
    byName.SetColumnCount(1);
    byName.Column(0).FieldName = "Name";
    cursor->AddIndex(byName);
    EXPECT_EQ(cursor->IndexDefs.Count(), 2);
    ASSERT_NE(cursor->ConstraintDefs.FindByName("ByName"), nullptr);

    ExpectRaised([&] { cursor->DeleteIndex("Nope"); }, 20021, "Cannot delete index 'Nope'. Index not found");
    // The removal mirrors the creation: dropping the unique index, here by another spelling, also
    // drops the constraint that came with it.
    cursor->DeleteIndex("byname");
    EXPECT_EQ(cursor->IndexDefs.Count(), 1);
    EXPECT_EQ(cursor->ConstraintDefs.FindByName("ByName"), nullptr);
    cursor->DeleteAllIndexes();
    EXPECT_EQ(cursor->IndexDefs.Count(), 0);
    // The cursor's copy and the table's index manager are checked separately, because an emptied
    // copy alone would not prove that the indexes are gone.
    EXPECT_EQ(Table("Items")->IndexManager->IndexCount(), 0);

    ExpectRaised([&] { cursor->IndexOperation(0, 0); }, 11394, "Error - operation is not supported");
    ExpectRaised([&] { cursor->ViewOperation(0, 0); }, 11393, "Error - operation is not supported");
    Close(*cursor);
    ExpectRaised([&] { cursor->AddIndex(byId); }, 10021, "Error - table 'Items' is not open");
}

TEST_F(LocalCursor, GetIndexDefsFollowsTheTable)
{
    CreateItems();
    auto first = MakeCursor("Items");
    auto second = MakeCursor("Items");
    first->OpenTable(nullptr, nullptr, nullptr);
    second->OpenTable(nullptr, nullptr, nullptr);
    TVellumIndexDef index;
    index.Name = "ById";
    index.SetColumnCount(1);
    index.Column(0).FieldName = "Id";
    first->AddIndex(index);
    // The second cursor's copy is out of date at this point, and reading the member directly does
    // not update it. GetIndexDefs refreshes before it answers, so it is the one to use when other
    // cursors may add indexes.
    EXPECT_EQ(second->IndexDefs.Count(), 0);
    EXPECT_EQ(second->GetIndexDefs()->Count(), 1);
}

// ---------------------------------------------------------------------------------------------
// Use counts and locks

TEST_F(LocalCursor, AcquireAndReleaseCountUses)
{
    CreateItems();
    auto cursor = MakeCursor("Items");
    cursor->OpenTable(nullptr, nullptr, nullptr);
    cursor->AcquireTable();
    cursor->AcquireTable();
    // Opening does not count as a use: after one open and two acquires the count is 2, and each
    // release takes one off.
    EXPECT_EQ(Table("Items")->UseCount(), 2);
    cursor->ReleaseTable();
    EXPECT_EQ(Table("Items")->UseCount(), 1);
}

TEST_F(LocalCursor, MemoryTablesGrantEveryLock)
{
    CreateItems();
    auto cursor = MakeCursor("Items");
    cursor->OpenTable(nullptr, nullptr, nullptr);
    cursor->LockTableS(1);
    cursor->UnlockTableS(1);
    cursor->LockTableIRW(1);
    cursor->UnlockTableIRW(1);
    cursor->LockTableRW(1);
    cursor->UnlockTableRW(1);
    EXPECT_TRUE(cursor->TryLockTableS());
    EXPECT_TRUE(cursor->TryUnlockTableS());
    EXPECT_TRUE(cursor->TryLockTableIRW());
    EXPECT_TRUE(cursor->TryUnlockTableIRW());
    EXPECT_TRUE(cursor->TryLockTableRW());
    EXPECT_TRUE(cursor->TryUnlockTableRW());
}

// Lets a test claim a running transaction. StartTransaction cannot be used for that, because a
// memory database refuses it.
class TransactionSession : public TVellumLocalSession {
public:
    using TVellumLocalSession::TVellumLocalSession;
    bool InTransaction() override { return inTransaction; }
    bool inTransaction = false;
};

TEST(LocalCursorLocks, ARefusalRaisesWithTheCallersCode)
{
    ListedDatabase<LockingDatabase> db("MEMORY");
    TransactionSession session("MEMORY");
    session.Connect(true);
    TVellumLocalCursor cursor;
    cursor.Session = &session;
    cursor.TableName = "Feeds";
    cursor.InMemory = true;
    TVellumFieldDefs fields;
    AddFields(fields, {{"Id", FieldTypes::Integer}});
    // Opening with definitions creates the table, and this goes through
    // LockingDatabase::CreateTableData, so the cast below meets a LockingTable.
    cursor.OpenTable(&fields, nullptr, nullptr);
    static_cast<LockingTable*>(cursor.TableData())->grant = false;

    // Each case pairs a call with the code it passes in. The codes are arbitrary and all
    // different, so a fixed code inside the cursor could not pass. The calls capture the cursor by
    // reference, which lets the same list run again once the session claims a transaction.
    struct Case {
        std::function<void()> call;
        int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {[&] { cursor.LockTableS(4711); }, 4711, "Error - cannot lock table in 'S' mode, table name = 'Feeds'"},
        {[&] { cursor.UnlockTableS(12); }, 12, "Error - cannot unlock table in 'S' mode, table name = 'Feeds'"},
        {[&] { cursor.LockTableIRW(13); }, 13, "Error - cannot lock table in 'IRW' mode, table name = 'Feeds'"},
        {[&] { cursor.UnlockTableIRW(14); }, 14, "Error - cannot unlock table in 'IRW' mode, table name = 'Feeds'"},
        {[&] { cursor.LockTableRW(15); }, 15, "Error - cannot lock table in 'RW' mode, table name = 'Feeds'"},
        {[&] { cursor.UnlockTableRW(16); }, 16, "Error - cannot unlock table in 'RW' mode, table name = 'Feeds'"},
    };
    for (const Case& c : cases) ExpectRaised(c.call, c.code, c.message);
    // The Try forms report a refusal by returning false, where the plain forms raise.
    EXPECT_FALSE(cursor.TryLockTableS());
    EXPECT_FALSE(cursor.TryUnlockTableRW());

    // Inside a transaction every lock operation succeeds at once.
    session.inTransaction = true;
    // `grant` is still false, so the table would refuse if it were asked. Success can only come
    // from the cursor looking at the session's transaction state first.
    for (const Case& c : cases) EXPECT_FALSE(RaisedBy(c.call).has_value());
    EXPECT_TRUE(cursor.TryLockTableIRW());
    cursor.CloseTable();
    session.Connect(false);
}

// ---------------------------------------------------------------------------------------------
// Streams

TEST_F(LocalCursor, LoadAndSaveNeedATable)
{
    TVellumMemoryStream stream;
    auto cursor = MakeCursor("Missing");
    ExpectRaised([&] { cursor->SaveToStream(stream, 0, 0, 0); }, 10154, "Table not found, table name = Missing");

    CreateItems();
    auto reader = MakeCursor("Items");
    reader->OpenTable(nullptr, nullptr, nullptr);
    auto saver = MakeCursor("Items");
    ExpectRaised([&] { saver->SaveToStream(stream, 0, 0, 0); }, 10153,
                 "Cannot save table 'Items'. Table is open by another dataset");
    ExpectRaised([&] { saver->LoadFromStream(stream); }, 10152,
                 "Cannot load table 'Items'. Table is open by another dataset");
    // The failed load must leave the flag as it was, or the next close would treat a temporary
    // table as one to keep.
    EXPECT_FALSE(saver->KeepTemporaryTable);
    reader->CloseTable();
}

TEST_F(LocalCursor, ATemporaryTableSurvivesBeingSavedAndLoads)
{
    ListedDatabase<TVellumTemporaryDatabaseData> temp;
    TVellumLocalSession tempSession("TEMP");
    tempSession.Connect(true);
    TVellumLocalCursor cursor;
    cursor.Session = &tempSession;
    cursor.TableName = "Result";
    cursor.Temporary = true;
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    AddFields(fields, {{"Id", FieldTypes::Integer}, {"Name", FieldTypes::Varchar, 20}});
    cursor.KeepTemporaryTable = true;  // as the table component does when it creates a table
    cursor.CreateTable(fields, indexes, constraints);
    cursor.KeepTemporaryTable = false;
    Open(cursor);
    Append(cursor, 4);
    Append(cursor, 2);
    // Closing the last cursor would drop the temporary table and its records 4 and 2, so the flag
    // is raised just for this close and lowered right after it.
    cursor.KeepTemporaryTable = true;
    Close(cursor);
    cursor.KeepTemporaryTable = false;

    TVellumMemoryStream stream;
    // Saving a closed table has to open and close it internally. The size check that follows
    // proves that this inner close did not drop the table.
    cursor.SaveToStream(stream, 0, 0, 0);
    ASSERT_EQ(temp.database.Tables.size(), 1u);
    // Opening and closing a cursor still lets it go.
    cursor.OpenTable(nullptr, nullptr, nullptr);
    cursor.CloseTable();
    EXPECT_TRUE(temp.database.Tables.empty());

    // Loading keeps the loaded table while it is read, and the cursor takes its name.
    stream.Seek(0, tw::soBeginning);
    TVellumLocalCursor loader;
    loader.Session = &tempSession;
    loader.TableName = "Other";
    loader.Temporary = true;
    loader.LoadFromStream(stream);
    EXPECT_FALSE(loader.KeepTemporaryTable);
    // The saved table was dropped above, so the single table listed now can only be the loaded
    // one.
    ASSERT_EQ(temp.database.Tables.size(), 1u);
    // The loader started out as "Other" but must end with the name of the table it loaded.
    // Otherwise the Open below would look for the wrong table.
    EXPECT_EQ(loader.TableName, temp.database.Tables[0]->TableName);
    Open(loader);
    EXPECT_EQ(ReadColumn(loader), (std::vector<int64_t>{4, 2}));
    Close(loader);
    tempSession.Connect(false);
}

TEST_F(LocalCursor, AFailedLoadLeavesNoTableBehind)
{
    ListedDatabase<TVellumTemporaryDatabaseData> temp;
    TVellumLocalSession tempSession("TEMP");
    tempSession.Connect(true);
    TVellumMemoryStream stream;
    const char garbage[] = "not a table";
    // sizeof counts the terminating zero too, so 12 bytes are written for the 11 characters.
    stream.WriteBuffer(garbage, sizeof garbage);
    stream.Seek(0, tw::soBeginning);
    TVellumLocalCursor loader;
    loader.Session = &tempSession;
    loader.TableName = "Other";
    loader.Temporary = true;
    // Only the fact that something is raised is checked, not the code. What matters is the state
    // afterwards: no half-loaded table and no flag left set.
    EXPECT_TRUE(RaisedBy([&] { loader.LoadFromStream(stream); }).has_value());
    EXPECT_TRUE(temp.database.Tables.empty());
    EXPECT_FALSE(loader.KeepTemporaryTable);
    tempSession.Connect(false);
}

// ---------------------------------------------------------------------------------------------
// Constraints and repair

TEST_F(LocalCursor, DropConstraintNeedsAnExclusiveOpenTable)
{
    CreateItems();
    auto cursor = MakeCursor("Items");
    // The three refusals follow the order of the checks: the cursor must be open, then open
    // exclusively, and only then is the constraint looked up.
    ExpectRaised([&] { cursor->DropConstraint("C", false, false); }, 11484, "Table not found, table name = Items");
    cursor->OpenTable(nullptr, nullptr, nullptr);
    ExpectRaised([&] { cursor->DropConstraint("C", false, false); }, 11486,
                 "Error - table 'Items' is not opened in exclusive mode");
    cursor->CloseTable();
    // Exclusive is set while the cursor is closed, so that the next open applies it.
    cursor->Exclusive = true;
    cursor->OpenTable(nullptr, nullptr, nullptr);
    ExpectRaised([&] { cursor->DropConstraint("C", false, false); }, 11482,
                 "Error - constraint 'C' does not exist in table 'Items'");
}

TEST_F(LocalCursor, RepairOfAnInMemoryTableDoesNothing)
{
    CreateItems();
    auto cursor = MakeCursor("Items");
    // Starts with text in it so that a repair that cleared the log would be noticed. Success is
    // reported with the log untouched and the cursor closed.
    std::string log = "kept";
    EXPECT_TRUE(cursor->RepairTable(log, nullptr));
    EXPECT_EQ(log, "kept");
    EXPECT_FALSE(cursor->Active);
}

// A cursor outside MEMORY and TEMP reaches the same tables; only such a cursor repairs.
std::unique_ptr<TVellumLocalCursor> RepairCursor(TVellumBaseSession& session, const std::string& name)
{
    // InMemory and Temporary are left alone, which is what sets this cursor apart from the
    // in-memory ones above. The cursor keeps only a pointer to the session, so the session must
    // outlive it.
    auto cursor = std::make_unique<TVellumLocalCursor>();
    cursor->Session = &session;
    cursor->TableName = name;
    cursor->Exclusive = true;
    return cursor;
}

TEST_F(LocalCursor, RepairRebuildsTheTableUnderItsName)
{
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    ItemsDefs(fields, indexes, true);
    constraints.AddNotNull()->FieldName = "Name";
    MakeCursor("Items")->CreateTable(fields, indexes, constraints);
    FillItems("Items", {3, 1, 2});
    // Kept to compare addresses. The original stays until the copy is complete, so both tables
    // exist at the same time and the rebuilt one cannot have reused this address.
    TVellumTableData* before = Table("Items");

    auto cursor = RepairCursor(session, "Items");
    cursor->Exclusive = false;
    std::string ignored;
    ExpectRaised([&] { cursor->RepairTable(ignored, nullptr); }, 11165,
                 "Error - table 'Items' is not opened in exclusive mode");
    cursor->Exclusive = true;
    std::string log;
    EXPECT_TRUE(cursor->RepairTable(log, nullptr));
    EXPECT_EQ(log, "");
    ASSERT_EQ(Database().Tables.size(), 1u);
    TVellumTableData* after = Table("Items");
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(ReadTable("Items"), (std::vector<int64_t>{3, 1, 2}));
    // Field 2 holds the autoinc values. The records 3, 1, 2 still carry 1, 2, 3, so the repair
    // copied the numbers instead of handing out new ones.
    EXPECT_EQ(ReadTable("Items", 2), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(ReadTable("Items", 0, "ById"), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(after->IndexManager->IndexCount(), 1);
    // The constraint was added without a name, and the one looked up here is made from the table
    // and field names. It has to contain Items, the name the rebuilt table ends up with.
    EXPECT_NE(after->ConstraintManager->ConstraintDefs.FindByName("$C_NotNull$Items$Name"), nullptr);
    // The autoinc counter goes on after the largest value copied.
    FillItems("Items", {4});
    EXPECT_EQ(ReadTable("Items", 2), (std::vector<int64_t>{1, 2, 3, 4}));
}

// Copying fails as a whole after the new table was made.
class FailingRepairCursor : public TVellumLocalCursor {
protected:
    void CopyRecordsForRepair(TVellumLocalCursor& target, std::string& log) override
    {
        // The real copy runs first and the exception follows, so the failure comes at the worst
        // moment: the second table exists and already holds the records.
        TVellumLocalCursor::CopyRecordsForRepair(target, log);
        throw EVellumException(4242, "Copy broke off");
    }
};

TEST_F(LocalCursor, RepairNeverDeletesTheOriginalWhenCopyingFailed)
{
    CreateItems();
    FillItems("Items", {1, 2});
    TVellumTableData* original = Table("Items");
    FailingRepairCursor cursor;
    cursor.Session = &session;
    cursor.TableName = "Items";
    cursor.Exclusive = true;
    std::string log;
    ExpectRaised([&] { cursor.RepairTable(log, nullptr); }, 4242, "Copy broke off");
    // The same address as before means that the original was never replaced, which is stronger
    // than finding a table with equal contents under the name.
    EXPECT_EQ(Table("Items"), original);
    EXPECT_EQ(ReadTable("Items"), (std::vector<int64_t>{1, 2}));
    // The partial copy is gone.
    EXPECT_EQ(Database().Tables.size(), 1u);
    EXPECT_FALSE(cursor.Active);
}

// ---------------------------------------------------------------------------------------------
// Records, positions and expressions

TEST_F(LocalCursor, InsertedRecordsCarryTheirIdAndState)
{
    CreateItems();
    auto cursor = MakeCursor("Items");
    Open(*cursor);
    Append(*cursor, 8);
    auto* buffer = static_cast<uint8_t*>(cursor->RecordBuffer);
    TVellumRecordID id;
    // The id is copied out bytewise because its place in the buffer depends on the field sizes and
    // need not be aligned for a direct read.
    std::memcpy(&id, buffer + cursor->RecordIDOffset, sizeof id);
    EXPECT_EQ(id, cursor->CurrentRecordID);
    // The byte right behind the 6-byte id holds the record's state, the last byte counted in
    // RecordBufferSize.
    EXPECT_EQ(buffer[cursor->RecordIDOffset + 6], 3);
    EXPECT_EQ(cursor->GetRecordCount(), 1);
    EXPECT_EQ(IntField(*cursor, 2), 1);  // the autoinc value
    Close(*cursor);
}

TEST_F(LocalCursor, InitRecordBufferMakesEveryFieldNull)
{
    TVellumFieldDefs fields;
    // Nine fields are one more than a single byte of null flags can hold, so the flags spread over
    // two bytes.
    for (int i = 0; i < 9; ++i) fields.Add()->Name = "F" + std::to_string(i);
    for (int i = 0; i < 9; ++i) fields.Field(i)->SetFieldType(FieldTypes::Integer, 0);
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    auto cursor = MakeCursor("Wide");
    cursor->CreateTable(fields, indexes, constraints);
    Open(*cursor);
    // Cleared first, so that bits found set afterwards can only come from InitRecordBuffer.
    std::memset(cursor->RecordBuffer, 0, static_cast<size_t>(cursor->RecordBufferSize));
    cursor->InitRecordBuffer(cursor->RecordBuffer, false);
    auto* buffer = static_cast<uint8_t*>(cursor->RecordBuffer);
    EXPECT_EQ(buffer[0], 255);
    // Field 8 uses just one bit of this byte, yet all eight are set: the flags are filled in whole
    // bytes. Byte 2 is where the field data begins, and it must stay as it was.
    EXPECT_EQ(buffer[1], 255);
    EXPECT_EQ(buffer[2], 0);
    Close(*cursor);
}

TEST_F(LocalCursor, SaveAndRestorePosition)
{
    CreateItems();
    FillItems("Items", {1, 2, 3});
    auto cursor = MakeCursor("Items");
    Open(*cursor);
    // SetToBegin stands before the first record, so the first grmNext reads record 1 and the
    // second reads record 2, the position that is saved.
    cursor->SetToBegin();
    cursor->GetRecord(grmNext);
    cursor->GetRecord(grmNext);
    const TVellumRecordID second = cursor->CurrentRecordID;
    cursor->SavePosition();
    cursor->GetRecord(grmNext);
    EXPECT_EQ(IntField(*cursor, 0), 3);
    cursor->RestorePosition();
    EXPECT_EQ(cursor->CurrentRecordID, second);
    // Restoring brings back the record's contents as well as its id: the buffer held record 3 a
    // moment ago and now shows 2 again.
    EXPECT_EQ(IntField(*cursor, 0), 2);
    // Restoring twice changes nothing.
    cursor->GetRecord(grmNext);
    // The first restore used up the saved position, so this one has nothing to go back to and the
    // cursor stays on record 3.
    cursor->RestorePosition();
    EXPECT_EQ(IntField(*cursor, 0), 3);
    Close(*cursor);
}

TEST_F(LocalCursor, FiltersBindToTheCursorsFields)
{
    CreateItems();
    FillItems("Items", {1, 5, 9});
    auto cursor = MakeCursor("Items");
    Open(*cursor);
    EXPECT_EQ(cursor->FindExprField("NAME"), 1);
    // A miss is reported as -1 instead of raising, and the lookup by object id below keeps to the
    // same rule.
    EXPECT_EQ(cursor->FindExprField("Missing"), -1);
    EXPECT_EQ(cursor->ExprFieldType(0), FieldTypes::Integer);
    EXPECT_EQ(cursor->ExprFieldSize(1), 20);
    EXPECT_EQ(cursor->FindFieldByObjectID(cursor->TableFieldDefs.Field(2)->ObjectID), 2);
    EXPECT_EQ(cursor->FindFieldByObjectID(-5), -1);

    TVellumExpression filter;
    // The cursor is passed in as the source of field names. Of the records 1, 5 and 9, the first
    // fails Id > 2 and the last passes it but is dropped by the condition on Name, which leaves 5.
    ParseFilter(filter, cursor.get(), "Id > 2 AND Name <> 'n9'", false, false);
    std::vector<int64_t> passed;
    cursor->SetToBegin();
    while (cursor->GetRecord(grmNext) == grOK) {
        // The filter reads its values from the buffer bound to it, so it is bound after each read
        // and before IsTrue is asked.
        filter.BindToRecordBuffer(cursor->RecordBuffer);
        if (filter.IsTrue()) passed.push_back(IntField(*cursor, 0));
    }
    EXPECT_EQ(passed, (std::vector<int64_t>{5}));

    // Condition buffers start all NULL and take converted values.
    void* key = cursor->AllocConditionRecordBuffer();
    EXPECT_TRUE(GetBufferBit(0, key));
    TVellumVariant value;
    value.SetAsString("12");
    // Field 0 is an integer and the value a string, so the text "12" is converted on writing and
    // reads back as the number 12. Writing also clears the field's null bit.
    cursor->WriteConditionField(key, 0, value);
    EXPECT_FALSE(GetBufferBit(0, key));
    TVellumVariant read;
    cursor->ReadExprField(read, 0, key);
    EXPECT_EQ(read.GetAsInteger(), 12);
    // The condition buffer belongs to the caller and goes back through the memory manager. It is
    // not the cursor's RecordBuffer, so closing the cursor is not relied on to release it.
    MemoryManager().FreeAndNillMem(key);
    Close(*cursor);
}

} // namespace
} // namespace vellum::test_support
