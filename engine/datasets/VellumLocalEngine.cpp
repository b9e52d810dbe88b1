/*
 * Connects sessions to the databases in a global list and lets cursors create, open, change, lock
 * and repair the tables in them. Creating, deleting, emptying or renaming goes from the cursor
 * through its session to the database, whose lock is held while the cursor closes and the table
 * object does the work. An open cursor works on its own copies of the table's definitions; stamps
 * tell whether the field and constraint copies are still current. Where locks nest, the order is
 * global list, database, table. Repair is built from the other operations: it copies the records
 * into a new table and swaps the names.
 */
#include "engine/datasets/VellumLocalEngine.h"

#include "engine/sql/VellumExpressions.h"
#include "engine/storage/VellumMemEngine.h"
#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumTableStream.h"
#include "engine/storage/VellumTypes.h"
#include "engine/storage/VellumVariant.h"
#include "platform/Collation.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace vellum {

namespace {

const char* const TableNotFoundText = "Table not found, table name = %s";
const char* const InTransactionText = "Cannot perform this operation inside a transaction";
const char* const CRLF = "\r\n";

// Holds a database's lock for a scope.
class DatabaseLock {
public:
    // A null database locks nothing, and the destructor makes the same test, so each Lock gets one
    // Unlock, also when an exception leaves the scope. These guards nest on one thread
    // (CreateTable calls DeleteTable with the lock held), so the database's lock has to be
    // re-entrant.
    explicit DatabaseLock(TVellumDatabaseData* database) : database_(database)
    {
        if (database_) database_->Lock();
    }
    ~DatabaseLock()
    {
        if (database_) database_->Unlock();
    }
    // A copy would unlock a second time.
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;

private:
    TVellumDatabaseData* database_;
};

// Sets a flag for a scope and puts the previous value back afterwards.
class FlagScope {
public:
    // The old value is read before the body overwrites the flag. Scopes can nest: an inner one
    // puts back the value the outer one set, not simply false.
    FlagScope(bool& flag, bool value) : flag_(flag), previous_(flag) { flag_ = value; }
    ~FlagScope() { flag_ = previous_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool previous_;
};

bool IsNamed(const TVellumDatabaseData* database, std::string_view upperName)
{
    // Only the database's own name is raised here, so the caller has to pass upperName in upper
    // case already: a database "Sales.db" matches "SALES.DB" but not "Sales.db".
    return tw::AnsiUpperCase(database->DatabaseName) == upperName;
}

// The engine database a session's names stand for: "MEMORY" and "TEMP" by their exact names,
// any other name through the database file name.
TVellumDatabaseData* LookUpDatabase(const std::string& databaseName, const std::string& fileName)
{
    tw::TThreadList<TVellumDatabaseData*>::Locked list(DatabaseList());
    for (TVellumDatabaseData* database : *list) {
        if (!database) continue;
        // The two special names are compared with case. A session named "memory" is therefore
        // looked up by its file name, and with an empty file name it finds nothing.
        if (databaseName == "MEMORY" || databaseName == "TEMP") {
            if (IsNamed(database, databaseName)) return database;
        } else if (!fileName.empty() && IsNamed(database, tw::AnsiUpperCase(fileName))) {
            return database;
        }
    }
    return nullptr;
}

// A record buffer of the engine's memory manager, freed when the scope ends.
class OwnedRecordBuffer {
public:
    // If the allocation throws, the cursor still has its old buffer and the destructor does not
    // run, so nothing needs undoing.
    OwnedRecordBuffer(TVellumCursor& cursor) : cursor_(cursor), previous_(cursor.RecordBuffer)
    {
        cursor_.RecordBuffer = cursor_.AllocRecordBuffer();
    }
    ~OwnedRecordBuffer()
    {
        // Frees whatever buffer the cursor holds now, so code inside the scope must not leave
        // another pointer in RecordBuffer.
        cursor_.FreeRecordBuffer(cursor_.RecordBuffer);
        cursor_.RecordBuffer = previous_;
    }
    OwnedRecordBuffer(const OwnedRecordBuffer&) = delete;
    OwnedRecordBuffer& operator=(const OwnedRecordBuffer&) = delete;

private:
    TVellumCursor& cursor_;
    void* previous_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Session

TVellumLocalSession::TVellumLocalSession(std::string databaseName)
{
    DatabaseName = std::move(databaseName);
}

TVellumLocalSession::~TVellumLocalSession()
{
    // An exception that left a destructor would end the program, so a disconnect that fails is
    // dropped here.
    try {
        Connect(false);
    } catch (...) {
    }
}

TVellumDatabaseData* TVellumLocalSession::FindDatabase() const
{
    // A connected session knows its database: looking it up in the global list would take that
    // list's lock under a database's or a table's, the wrong way round.
    if (Database) return Database;
    return LookUpDatabase(DatabaseName, DatabaseFileName);
}

void TVellumLocalSession::Connect(bool connect)
{
    // Repeating the present state does nothing. The disconnecting half below uses Database without
    // a test and relies on this line.
    if (connect == IsConnected()) return;
    // Held from the search to the registration, so the database found cannot leave the list in
    // between. FindDatabase may lock the list again on this thread, which needs a re-entrant lock.
    tw::TThreadList<TVellumDatabaseData*>::Locked list(DatabaseList());
    if (connect) {
        Transaction.reset();
        Database = FindDatabase();
        if (!Database) throw EVellumException(20091, "Cannot find database '%s'", {DatabaseName});
        try {
            Database->RegisterSession(this);
        } catch (...) {
            // A registration that fails must leave the session unconnected: Database goes back to
            // null before the error travels on, and a later Connect(true) starts from the
            // beginning.
            Database->SessionDetached();
            Database = nullptr;
            throw;
        }
        return;
    }
    if (Transaction) {
        // A rollback that fails must not keep the session tied to the database, so the error is
        // dropped and the transaction object goes all the same.
        try {
            Transaction->Rollback();
        } catch (...) {
        }
        Transaction.reset();
    }
    // Database is cleared last because both calls before it still need the pointer.
    Database->UnregisterSession(this);
    Database->SessionDetached();
    Database = nullptr;
}

void TVellumLocalSession::CreateDatabase()
{
    // These two names stand for databases the engine already holds, so the request is refused
    // before the base class gets to create anything.
    if (DatabaseName == "MEMORY" || DatabaseName == "TEMP")
        throw EVellumException(20092, "Cannot create database. Database is already open");
    TVellumBaseSession::CreateDatabase();
}

int32_t TVellumLocalSession::DbQueryInt()
{
    // Needs a connected session, unlike the calls below, which fall back on a lookup by name.
    if (!Database) throw EVellumException(11235, "Nil pointer occured");
    return Database->DbQueryInt();
}

double TVellumLocalSession::DbSessionFloat()
{
    // An unconnected session still gets an answer, from the database its names stand for. If there
    // is none, the result is 0, or false in the Boolean forms, and the calls without a result do
    // nothing.
    TVellumDatabaseData* database = Database ? Database : FindDatabase();
    return database ? database->DbSessionFloat(this) : 0;
}

int32_t TVellumLocalSession::DbSessionInt1()
{
    TVellumDatabaseData* database = Database ? Database : FindDatabase();
    return database ? database->DbSessionInt1(this) : 0;
}

int32_t TVellumLocalSession::DbSessionInt2()
{
    TVellumDatabaseData* database = Database ? Database : FindDatabase();
    return database ? database->DbSessionInt2(this) : 0;
}

bool TVellumLocalSession::DbSessionBool1()
{
    TVellumDatabaseData* database = Database ? Database : FindDatabase();
    return database && database->DbSessionBool1(this);
}

bool TVellumLocalSession::DbSessionBool2()
{
    TVellumDatabaseData* database = Database ? Database : FindDatabase();
    return database && database->DbSessionBool2(this);
}

bool TVellumLocalSession::DbSessionBool3()
{
    TVellumDatabaseData* database = Database ? Database : FindDatabase();
    return database && database->DbSessionBool3(this);
}

void TVellumLocalSession::GetTableNames(std::vector<std::string>& names)
{
    if (TVellumDatabaseData* database = FindDatabase()) database->GetTableNames(names);
}

bool TVellumLocalSession::TableExists(const std::string& tableName)
{
    TVellumDatabaseData* database = FindDatabase();
    return database && database->TableExists(tableName);
}

void TVellumLocalSession::DbSessionStrings(const std::string& a, const std::string& b)
{
    if (TVellumDatabaseData* database = Database ? Database : FindDatabase()) database->DbSessionStrings(this, a, b);
}

void TVellumLocalSession::DbSessionCall()
{
    if (TVellumDatabaseData* database = Database ? Database : FindDatabase()) database->DbSessionCall(this);
}

bool TVellumLocalSession::DbSessionBool4()
{
    TVellumDatabaseData* database = Database ? Database : FindDatabase();
    return database && database->DbSessionBool4(this);
}

void TVellumLocalSession::StartTransaction()
{
    // No path through this method returns: the code tells a missing connection (10813), a
    // transaction already there (10814) and a database that allows none (10831) apart.
    tw::TThreadList<TVellumDatabaseData*>::Locked list(DatabaseList());
    if (!Database) throw EVellumException(10813, "Nil pointer occured");
    if (Transaction)
        throw EVellumException(10814, "Transaction already started in database '%s'", {DatabaseName});
    // Both engine databases live in memory: there is nothing a transaction could keep apart.
    throw EVellumException(10831, "Cannot start transaction. Only disk databases are allowed for this");
}

void TVellumLocalSession::Commit(bool flush)
{
    if (!Database) throw EVellumException(10815, "Nil pointer occured");
    if (!Transaction)
        throw EVellumException(10816, "Transaction is not started in database '%s'", {DatabaseName});
    // If Commit throws, Close and reset are not reached: the session still holds the transaction,
    // and the caller can roll it back.
    Transaction->Commit(flush);
    Transaction->Close();
    Transaction.reset();
}

void TVellumLocalSession::Rollback()
{
    if (!Database) throw EVellumException(10817, "Nil pointer occured");
    if (!Transaction)
        throw EVellumException(10818, "Transaction is not started in database '%s'", {DatabaseName});
    Transaction->Rollback();
    Transaction->Close();
    Transaction.reset();
}

// ---------------------------------------------------------------------------------------------
// Cursor: reaching the database and the table

TVellumLocalCursor::~TVellumLocalCursor()
{
    CloseTableQuietly();
    FreeSavedPosition();
}

// Also leaves the result in database_, which FindTableForChange reads without a test, so a table
// operation has to call this first. A local session answers only with the database it is connected
// to and is not looked up by name; another kind of session is.
TVellumDatabaseData* TVellumLocalCursor::FetchDatabase()
{
    TVellumDatabaseData* database = nullptr;
    // Every open asks: the exact type is checked before a full cast.
    auto* local = Session && typeid(*Session) == typeid(TVellumLocalSession) ? static_cast<TVellumLocalSession*>(Session)
                                                                             : dynamic_cast<TVellumLocalSession*>(Session);
    if (local)
        database = local->Database;
    else if (Session)
        database = LookUpDatabase(Session->DatabaseName, Session->DatabaseFileName);
    if (!database) throw EVellumException(ErrCursorNotConnected, "Error - session is not connected to a database");
    database_ = database;
    return database;
}

// A transactionCode of 0 switches the transaction check off, as EmptyTable does. Returns null for
// an unknown table, and each caller raises its own error code for that.
TVellumTableData* TVellumLocalCursor::FindTableForChange(int32_t transactionCode)
{
    // The engine's databases own their tables; a table outside MEMORY and TEMP exists only
    // for the length of a repair, in the same database, so every table is found there.
    if (!InMemory && !Temporary && transactionCode != 0 && Session && Session->InTransaction())
        throw EVellumException(transactionCode, InTransactionText);
    return database_->FindTableData(this);
}

TVellumTableData* TVellumLocalCursor::RequireTable() const
{
    if (!table_) throw EVellumException(ErrCursorNotOpen, "Error - table '%s' is not open", {TableName});
    return table_;
}

void TVellumLocalCursor::DiscardNewTable(TVellumTableData* table) noexcept
{
    // A table object that never got its definitions must not stay in the database.
    delete table;
}

// ---------------------------------------------------------------------------------------------
// Cursor: table operations

void TVellumLocalCursor::CreateTable(TVellumFieldDefs& fieldDefs, TVellumIndexDefs& indexDefs,
                                     TVellumConstraintDefs& constraintDefs)
{
    TVellumDatabaseData* database = FetchDatabase();
    DatabaseLock lock(database);
    // The cursor lets go of its present table first; otherwise it would still be attached to the
    // table that the next line may delete.
    CloseTable();
    // An in-memory or temporary table of the same name is replaced without a question. For other
    // tables the existing object goes on to table->CreateTable, which decides.
    if ((InMemory || Temporary) && database->TableExists(TableName)) DeleteTable(false);
    // Remembered before GetTableData, which may make a new object: after a failure only an object
    // made by this call is thrown away, never one that was there before.
    const bool existed = database->FindTableData(this) != nullptr;
    TVellumTableData* table = database->GetTableData(this);
    if (!table) throw EVellumException(10523, "Nil pointer occured");
    // The definitions may be copies from another table, as in RepairTable, and still hold that
    // table's root pages. The reset is made in the caller's own definitions.
    for (int32_t i = 0; i < indexDefs.Count(); ++i) indexDefs.GetItem(i)->RootPageNo = -1;
    try {
        table->CreateTable(this, fieldDefs, indexDefs, constraintDefs);
    } catch (...) {
        if (!existed) DiscardNewTable(table);
        throw;
    }
}

void TVellumLocalCursor::DeleteTable(bool cascade)
{
    TVellumDatabaseData* database = FetchDatabase();
    DatabaseLock lock(database);
    // Closing under the database lock leaves no gap between this cursor's detaching and the
    // deletion. It also means the table is looked up again by name below, since table_ is null by
    // then.
    CloseTable();
    TVellumTableData* table = FindTableForChange(10838);
    if (!table) throw EVellumException(10027, TableNotFoundText, {TableName});
    // The engine frees the table object; the cursor only forgets it.
    table->DeleteTable(Session, cascade, false);
}

void TVellumLocalCursor::EmptyTable()
{
    TVellumDatabaseData* database = FetchDatabase();
    DatabaseLock lock(database);
    CloseTable();
    // With code 0 there is no transaction check: emptying is let through where deleting and
    // renaming raise.
    TVellumTableData* table = FindTableForChange(0);
    if (!table) throw EVellumException(10073, TableNotFoundText, {TableName});
    table->EmptyTable(this);
}

void TVellumLocalCursor::RenameTable(const std::string& newName)
{
    TVellumDatabaseData* database = FetchDatabase();
    DatabaseLock lock(database);
    CloseTable();
    TVellumTableData* table = FindTableForChange(10839);
    if (!table) throw EVellumException(10151, TableNotFoundText, {TableName});
    table->RenameTable(this, newName);
    // Changed only after the table has taken the new name, so a failed rename leaves the cursor
    // pointing at the table that still exists.
    TableName = newName;
}

void TVellumLocalCursor::RenameField(const std::string& oldName, const std::string& newName)
{
    TVellumDatabaseData* database = FetchDatabase();
    DatabaseLock lock(database);
    CloseTable();
    TVellumTableData* table = FindTableForChange(11165);
    if (!table) throw EVellumException(11166, TableNotFoundText, {TableName});
    // The cursor attaches only for the rename: a temporary table must not drop itself when
    // this cursor leaves it again.
    FlagScope keep(KeepTemporaryTable, true);
    // table_ stays null during this attachment, so Close would not undo it. Both ways out below
    // therefore detach by hand, while the flag set above is still in force.
    table->AttachCursor(this);
    try {
        table->RenameField(this, oldName, newName);
    } catch (...) {
        table->DetachCursor(this);
        throw;
    }
    table->DetachCursor(this);
}

void TVellumLocalCursor::DropConstraint(const std::string& name, bool force, bool partnerSide)
{
    // Works on the table this cursor has open, unlike the renames above, which close the cursor
    // and look the table up. The exclusive mode is required as well.
    if (!table_) throw EVellumException(11484, TableNotFoundText, {TableName});
    if (!Exclusive) throw EVellumException(11486, "Error - table '%s' is not opened in exclusive mode", {TableName});
    // Reaches into the partner table: a table-level operation, under the database lock.
    DatabaseLock lock(table_->Database);
    table_->DropConstraint(this, name, force, partnerSide);
}

void TVellumLocalCursor::LoadFromStream(tw::TStream& stream)
{
    TVellumDatabaseData* database = FetchDatabase();
    DatabaseLock lock(database);
    FlagScope keep(KeepTemporaryTable, true);
    // As in CreateTable, a failed load removes the table object only if this call brought it into
    // being.
    const bool existed = database->FindTableData(this) != nullptr;
    TVellumTableData* table = database->GetTableData(this);
    if (!table) throw EVellumException(10154, TableNotFoundText, {TableName});
    try {
        table->LoadFromStream(stream);
    } catch (...) {
        if (!existed) DiscardNewTable(table);
        throw;
    }
    // The name is read back from the table, so that the cursor goes on finding it if the load has
    // set another.
    TableName = table->TableName;
}

void TVellumLocalCursor::SaveToStream(tw::TStream& stream, uint8_t algorithm, int32_t parameter, uint8_t level)
{
    TVellumDatabaseData* database = FetchDatabase();
    DatabaseLock lock(database);
    // Only an existing table is saved: FindTableData is used, not GetTableData, so a wrong name
    // raises instead of leaving a new table behind.
    TVellumTableData* table = database->FindTableData(this);
    if (!table) throw EVellumException(10154, TableNotFoundText, {TableName});
    // The cursor never attached for the save, so it does not detach either: detaching would
    // let a temporary table drop itself right after it was saved.
    table->SaveToStream(stream, algorithm, parameter, level);
}

namespace {

// Asks a held section to report its waiters for a scope.
class YieldAsked {
public:
    YieldAsked(tw::TCriticalSection& section, std::atomic<bool>* flag) : section_(section), flag_(flag)
    {
        // A null flag means the caller does not want to hear of waiters, and the section is left
        // as it was.
        if (flag_) section_.AskToYield(flag_);
    }
    ~YieldAsked()
    {
        // The section must not keep a pointer to a flag that may be gone after the scope.
        if (flag_) section_.AskToYield(nullptr);
    }
    YieldAsked(const YieldAsked&) = delete;
    YieldAsked& operator=(const YieldAsked&) = delete;

private:
    tw::TCriticalSection& section_;
    std::atomic<bool>* flag_;
};

} // namespace

uint64_t TVellumLocalCursor::SaveCopyToStream(tw::TStream& stream, std::atomic<bool>* yield)
{
    TVellumDatabaseData* database = FetchDatabase();
    DatabaseLock lock(database);
    // A table that is not a memory table gives null here and is reported as not found, just like a
    // missing one.
    auto* table = dynamic_cast<TVellumMemoryTableData*>(database->FindTableData(this));
    if (!table) throw EVellumException(10154, TableNotFoundText, {TableName});
    // The database lock is already held when the table's is taken. Both stay held for the whole
    // save, so the stream gets one consistent state of the table.
    tw::TCriticalSectionGuard guard(table->CriticalSection());
    // A waiter seen before this copy belongs to an earlier one.
    if (yield) yield->store(false, std::memory_order_relaxed);
    // Declared after both locks, so these two are destroyed first and withdraw the flag while the
    // sections are still held.
    const YieldAsked databaseWaiters(database->CriticalSection(), yield);
    const YieldAsked tableWaiters(table->CriticalSection(), yield);
    // Read under the table's lock, so the number belongs to exactly the state that is saved. A
    // caller can compare it with a later TableEditCount to see whether the copy is out of date.
    const uint64_t edits = table->EditCount();
    TVellumTableStream::Save(*table, stream, caNONE, 0, 0);
    return edits;
}

uint64_t TVellumLocalCursor::TableEditCount()
{
    // The open table stays while the cursor has it: its count needs no lock.
    if (table_) return table_->EditCount();
    // A cursor that is not open has nothing that keeps the table alive, so the lookup and the
    // reading both happen under the database lock.
    TVellumDatabaseData* database = FetchDatabase();
    DatabaseLock lock(database);
    const TVellumTableData* table = database->FindTableData(this);
    if (!table) throw EVellumException(10154, TableNotFoundText, {TableName});
    return table->EditCount();
}

void TVellumLocalCursor::OpenTable(TVellumFieldDefs* fieldDefs, TVellumIndexDefs* indexDefs,
                                   TVellumConstraintDefs* constraintDefs)
{
    // Comes before the Active test, so even a call on an open cursor drops a saved position.
    FreeSavedPosition();
    if (Active) return;
    TVellumDatabaseData* database = FetchDatabase();
    DatabaseLock lock(database);
    TVellumTableData* table = database->FindTableData(this);
    bool created = false;
    if (!table) {
        // Only an in-memory cursor creates a missing table on opening. It does so from the
        // definitions passed in, where a null pointer counts as an empty set.
        if (!InMemory) throw EVellumException(10028, TableNotFoundText, {TableName});
        TVellumFieldDefs noFields;
        TVellumIndexDefs noIndexes;
        TVellumConstraintDefs noConstraints;
        table = database->CreateTableData(this);
        created = true;
        try {
            table->CreateTable(this, fieldDefs ? *fieldDefs : noFields, indexDefs ? *indexDefs : noIndexes,
                               constraintDefs ? *constraintDefs : noConstraints);
        } catch (...) {
            DiscardNewTable(table);
            throw;
        }
    }
    try {
        table->AttachCursor(this);
    } catch (...) {
        // Until the attachment succeeds nobody else knows the new table, so it is thrown away
        // here. After that the cleanup goes through Close, which detaches.
        if (created) DiscardNewTable(table);
        throw;
    }
    // Set only after AttachCursor has succeeded, because Close takes a table_ with attached_ false
    // as a sign that it has to detach.
    table_ = table;
    attached_ = false;
    Active = true;
    try {
        SetToBegin();
        CopyTableDefs(*table);
        OpenBlobList.clear();
        // View is nulled between delete and new: if the new bitmap throws, Close deletes View
        // again and must find null, not the freed object.
        delete View;
        View = nullptr;
        View = new TVellumRecordBitmap(table);
    } catch (...) {
        CloseTableQuietly();
        throw;
    }
}

// Puts the cursor on a table object the caller already has, without AttachCursor. attached_
// records this, so Close neither detaches nor deletes the table. Unlike OpenTable it does not look
// at Active, and it fills the field copies itself.
TVellumLocalCursor* TVellumLocalCursor::AttachTableData(TVellumTableData* table)
{
    FreeSavedPosition();
    if (!table) throw EVellumException(ErrCursorNotOpen, "Error - table '%s' is not open", {TableName});
    table_ = table;
    database_ = table->Database;
    attached_ = true;
    Active = true;
    try {
        SetToBegin();
        CopyTableDefs(*table);
        OpenBlobList.clear();
        RefreshFieldDefs();
        delete View;
        View = nullptr;
        View = new TVellumRecordBitmap(table);
    } catch (...) {
        CloseTableQuietly();
        throw;
    }
    return this;
}

// A cursor's copy of its table's index and constraint definitions. Other sessions' inserts move
// the indexes' root pages under the table's lock, so the copy takes it too.
void TVellumLocalCursor::CopyTableDefs(TVellumTableData& table)
{
    // CopyConstraintDefs takes the same section again inside this guard, so the section has to be
    // re-entrant.
    tw::TCriticalSectionGuard guard(table.CriticalSection());
    if (table.IndexManager) IndexDefs.Assign(table.IndexManager->IndexDefs);
    CopyConstraintDefs(table);
}

void TVellumLocalCursor::CopyConstraintDefs(TVellumTableData& table)
{
    // The version is read before the copy: a change while copying shows at the next refresh.
    const uint64_t version = DefinitionsVersion();
    const void* manager = table.ConstraintManager.get();
    // The constraint copy is skipped when the stamp still holds. The stamp names the table and its
    // manager besides the version, as a version alone would not say whose definitions were copied.
    if (constraintsStamp_.Holds(&table, manager, version)) return;
    tw::TCriticalSectionGuard guard(table.CriticalSection());
    if (table.ConstraintManager)
        ConstraintDefs.Assign(table.ConstraintManager->ConstraintDefs);
    else
        ConstraintDefs.Clear();
    // Written last: if the copying throws, no new stamp vouches for a half-made copy.
    constraintsStamp_ = DefsStamp{&table, manager, version};
}

// Has to go together with clearing the copies. A stamp that outlived its copy would make the next
// refresh keep empty definitions as current.
void TVellumLocalCursor::ForgetDefsStamps()
{
    fieldsStamp_ = DefsStamp{};
    constraintsStamp_ = DefsStamp{};
    projectionOfTable_ = false;
}

// Brings the cursor's field copies, record sizes and projection in line with the table. OpenTable
// does not do this, so its caller has to before it works with fields; AttachTableData does it by
// itself.
void TVellumLocalCursor::RefreshFieldDefs()
{
    TVellumTableData* table = RequireTable();
    if (!table->FieldManager) throw EVellumException(ErrCursorNotOpen, "Error - table '%s' is not open", {TableName});
    // Each open of a dataset on the cursor refreshes: while the table's definitions have not
    // changed since the last copy, that copy stays.
    const uint64_t version = DefinitionsVersion();
    const TVellumFieldDefs& fields = table->FieldManager->FieldDefs;
    const bool current = fieldsStamp_.Holds(table, table->FieldManager.get(), version);
    if (!current) {
        // The old stamp goes before the copy changes and the new one is set only after the sizes
        // have been accepted, so an exception in between leads to a full copy next time.
        fieldsStamp_ = DefsStamp{};
        projectionOfTable_ = false;
        TableFieldDefs.Assign(fields);
        // A projection owned outside is left alone here, in the filling below and in Close; its
        // owner answers for its content.
        if (!ProjectionOwnedOutside) ProjectionFieldDefs.Clear();
        TableFieldDefs.CalcRecordLayout();
    }
    if (TableFieldDefs.Count() > 0) {
        const TVellumFieldDef* first = TableFieldDefs.Field(0);
        const TVellumFieldDef* last = TableFieldDefs.Field(TableFieldDefs.Count() - 1);
        // The data ends where the last field ends: a last field at offset 12 with 4 bytes gives
        // 16. The sum is made in 64 bits so that it cannot wrap before the test below.
        const int64_t dataSize = static_cast<int64_t>(last->BufferOffset) + last->DataSize;
        // Leaves 7 bytes of room below the 32-bit limit: 2147483640 passes, while 2147483641 plus
        // 7 exceeds INT32_MAX and raises.
        if (dataSize < 0 || dataSize + 7 > INT32_MAX) throw tw::EIntOverflow("Integer overflow");
        SetRecordLayoutSizes(static_cast<int32_t>(dataSize), first->BufferOffset);
    } else {
        SetRecordLayoutSizes(0, 0);
    }
    if (!current) fieldsStamp_ = DefsStamp{table, table->FieldManager.get(), version};
    if (!ProjectionOwnedOutside && !projectionOfTable_) {
        // The table's fields over the definitions the projection holds (a cursor opened again
        // shows the table's fields once more after a statement's projection).
        const int32_t count = fields.Count();
        while (ProjectionFieldDefs.Count() > count) ProjectionFieldDefs.Delete(ProjectionFieldDefs.Count() - 1);
        for (int32_t i = 0; i < count; ++i) {
            TVellumFieldDef* shown = i < ProjectionFieldDefs.Count() ? ProjectionFieldDefs.Field(i) : ProjectionFieldDefs.Add();
            shown->Assign(*fields.Field(i));
            // Set after Assign, which would overwrite it. The projection shows the table's fields
            // one to one, so position i stands for table field i.
            shown->TableFieldNo = i;
            shown->FormatVersion = 0.0;
        }
        projectionOfTable_ = true;
    }
    CopyConstraintDefs(*table);
}

void TVellumLocalCursor::RefreshIndexDefs()
{
    // A closed cursor has nothing to refresh, and the call is not an error.
    if (!Active || !table_) return;
    CopyTableDefs(*table_);
    RefreshFieldDefs();
}

TVellumIndexDefs* TVellumLocalCursor::GetIndexDefs()
{
    if (table_) {
        // The table's indexes can change under another session, so they are copied anew on each
        // call. The result points to the cursor's own copy, which the next refresh or close
        // changes; whoever needs it longer has to copy it, as RepairTable does.
        tw::TCriticalSectionGuard guard(table_->CriticalSection());
        if (table_->IndexManager) IndexDefs.Assign(table_->IndexManager->IndexDefs);
    }
    return &IndexDefs;
}

void TVellumLocalCursor::CloseTable()
{
    Close(false);
}

void TVellumLocalCursor::CloseKeepingDefs()
{
    // The stamps survive together with the definitions, so opening the same unchanged table again
    // can skip copying the fields and constraints.
    Close(true);
    ClearOpenState();
    database_ = nullptr;
}

// Undoes both ways of opening and also runs on a cursor that is only half open or already closed.
// An exception does not stop the cleanup: it is kept and thrown at the end, and if freeing the
// BLOBs and detaching both fail, the later exception is the one thrown.
void TVellumLocalCursor::Close(bool keepDefs)
{
    FreeSavedPosition();
    std::exception_ptr failure;
    // The streams go while the table and the field copies are still there: a dataset's BLOB
    // stream that closes its field on the way out finds both.
    try {
        FreeBlobs(false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (TVellumTableData* table = table_) {
        const bool opened = !attached_;
        // Cleared before detaching, so neither a call that comes back into this cursor nor a
        // second Close detaches it again.
        table_ = nullptr;
        try {
            // Detaching may free a temporary table: it is not touched afterwards.
            if (opened) table->DetachCursor(this);
            // In design mode an in-memory table goes with the cursor that opened it. Temporary
            // ones are excluded because the detaching above may already have freed them.
            if (opened && DesignMode && InMemory && !Temporary) table->DeleteTable(Session, true, false);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    delete View;
    View = nullptr;
    delete FilterExpression;
    FilterExpression = nullptr;
    delete BoundFilterExpression;
    BoundFilterExpression = nullptr;
    if (!keepDefs) {
        // From here on the definitions are emptied, so their stamps must go first.
        ForgetDefsStamps();
        TableFieldDefs.Clear();
        ConstraintDefs.Clear();
        if (!ProjectionOwnedOutside) ProjectionFieldDefs.Clear();
    }
    IndexDefs.Clear();
    OpenBlobList.clear();
    Active = false;
    attached_ = false;
    if (failure) std::rethrow_exception(failure);
}

// For destructors and for cleanup inside a catch block, where a second exception would hide the
// first or end the program. Close has finished its cleanup by the time it rethrows a failed
// detach.
void TVellumLocalCursor::CloseTableQuietly() noexcept
{
    try {
        CloseTable();
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Cursor: indexes

void TVellumLocalCursor::AddIndex(TVellumIndexDef& indexDef)
{
    TVellumTableData* table = RequireTable();
    DatabaseLock lock(table->Database);
    // The name is looked up in the cursor's own copy of the definitions, which each index
    // operation refreshes once the table has changed.
    if (IndexDefs.FindByName(indexDef.Name))
        throw EVellumException(20022, "Cannot create index '%s'. Index already exists", {indexDef.Name});
    table->CreateIndex(indexDef, this);
    RefreshIndexDefs();
}

void TVellumLocalCursor::DeleteIndex(const std::string& indexName)
{
    TVellumTableData* table = RequireTable();
    DatabaseLock lock(table->Database);
    const TVellumIndexDef* def = IndexDefs.FindByName(indexName);
    if (!def) throw EVellumException(20021, "Cannot delete index '%s'. Index not found", {indexName});
    // def points into IndexDefs, so it has to be used before RefreshIndexDefs assigns the list
    // anew.
    table->DropIndex(def->ObjectID, this);
    RefreshIndexDefs();
}

void TVellumLocalCursor::DeleteAllIndexes()
{
    TVellumTableData* table = RequireTable();
    DatabaseLock lock(table->Database);
    table->DropAllIndexes(this);
    RefreshIndexDefs();
}

void TVellumLocalCursor::FindIndexForColumns(const std::vector<std::string>& fieldNames,
                                             const std::vector<std::string>& ascDescList,
                                             const std::vector<std::string>& caseList, std::string& indexName)
{
    RequireTable()->FindIndexForColumns(this, &fieldNames, &ascDescList, &caseList, indexName);
}

// Local tables do not offer this operation, so a call raises whatever the arguments are.
void TVellumLocalCursor::IndexOperation(int32_t, int32_t)
{
    throw EVellumException(11394, "Error - operation is not supported");
}

// ---------------------------------------------------------------------------------------------
// Cursor: table use and locks

void TVellumLocalCursor::AcquireTable()
{
    RequireTable()->AcquireTable(SessionIDOrNone());
}

void TVellumLocalCursor::ReleaseTable()
{
    RequireTable()->ReleaseTable(SessionIDOrNone());
}

void TVellumLocalCursor::LockOperation(int32_t code, bool (TVellumTableData::*operation)(), const char* mode,
                                       bool lock)
{
    // Inside a transaction the call counts as done without touching the table, and does not even
    // ask whether one is open. Locking and unlocking both pass through here, so neither reaches
    // the table then.
    if (Session && Session->InTransaction()) return;
    TVellumTableData* table = RequireTable();
    if ((table->*operation)()) return;
    // The lock argument only chooses the text; which operation ran was settled by the member
    // pointer.
    throw EVellumException(code,
                           lock ? "Error - cannot lock table in '%s' mode, table name = '%s'"
                                : "Error - cannot unlock table in '%s' mode, table name = '%s'",
                           {std::string(mode), TableName});
}

// The quiet counterpart of LockOperation: a missing table gives false instead of an exception, and
// a refused lock is the result instead of an error code. Inside a transaction the answer is true.
bool TVellumLocalCursor::TryLockOperation(bool (TVellumTableData::*operation)())
{
    if (Session && Session->InTransaction()) return true;
    if (!table_) return false;
    return (table_->*operation)();
}

// This and the named forms below only pair a table method with its mode text. The caller supplies
// the error code, so that a failure shows where it came from.
void TVellumLocalCursor::LockTableS(int32_t errorCode)
{
    LockOperation(errorCode, &TVellumTableData::LockTableS, "S", true);
}

void TVellumLocalCursor::UnlockTableS(int32_t errorCode)
{
    LockOperation(errorCode, &TVellumTableData::UnlockTableS, "S", false);
}

void TVellumLocalCursor::LockTableIRW(int32_t errorCode)
{
    LockOperation(errorCode, &TVellumTableData::LockTableIRW, "IRW", true);
}

void TVellumLocalCursor::UnlockTableIRW(int32_t errorCode)
{
    LockOperation(errorCode, &TVellumTableData::UnlockTableIRW, "IRW", false);
}

void TVellumLocalCursor::LockTableRW(int32_t errorCode)
{
    LockOperation(errorCode, &TVellumTableData::LockTableRW, "RW", true);
}

void TVellumLocalCursor::UnlockTableRW(int32_t errorCode)
{
    LockOperation(errorCode, &TVellumTableData::UnlockTableRW, "RW", false);
}

bool TVellumLocalCursor::TryLockTableS()
{
    return TryLockOperation(&TVellumTableData::LockTableS);
}

bool TVellumLocalCursor::TryUnlockTableS()
{
    return TryLockOperation(&TVellumTableData::UnlockTableS);
}

bool TVellumLocalCursor::TryLockTableIRW()
{
    return TryLockOperation(&TVellumTableData::LockTableIRW);
}

bool TVellumLocalCursor::TryUnlockTableIRW()
{
    return TryLockOperation(&TVellumTableData::UnlockTableIRW);
}

bool TVellumLocalCursor::TryLockTableRW()
{
    return TryLockOperation(&TVellumTableData::LockTableRW);
}

bool TVellumLocalCursor::TryUnlockTableRW()
{
    return TryLockOperation(&TVellumTableData::UnlockTableRW);
}

// ---------------------------------------------------------------------------------------------
// Cursor: positions for transactions

void TVellumLocalCursor::SavePosition()
{
    // There is one saved position per cursor: a second save replaces the first.
    FreeSavedPosition();
    if (RecordBuffer && RecordBufferSize > 0) {
        // The bytes are saved besides the position because the record buffer can hold edits that
        // moving back to the record would not bring back.
        savedRecord_ = MemoryManager().GetMem(RecordBufferSize);
        std::memcpy(savedRecord_, RecordBuffer, static_cast<size_t>(RecordBufferSize));
    }
    savedPosition_ = GetPosition();
}

void TVellumLocalCursor::RestorePosition()
{
    // Without a save this does nothing, and a restore uses the save up, so a second one has no
    // effect.
    if (!savedPosition_) return;
    SetPosition(savedPosition_);
    // No saved bytes means there was no record buffer at the save, and the cursor goes back to
    // that state. Otherwise the bytes go into the present buffer, whose size must still be the one
    // at the save.
    if (!savedRecord_)
        RecordBuffer = nullptr;
    else if (RecordBuffer)
        std::memcpy(RecordBuffer, savedRecord_, static_cast<size_t>(RecordBufferSize));
    FreeSavedPosition();
}

void TVellumLocalCursor::FreeSavedPosition()
{
    FreePosition(savedPosition_);
    if (savedRecord_) MemoryManager().FreeAndNillMem(savedRecord_);
}

// ---------------------------------------------------------------------------------------------
// Cursor: expressions and conditions

int32_t TVellumLocalCursor::FindExprField(std::string_view name) const
{
    // The projection is searched first, so a name it shows wins over the same name in the table.
    // Expression numbers count the stored fields first and then the computed columns: with 5
    // stored fields, computed column 2 becomes 7.
    if (const TVellumFieldDef* shown = ProjectionFieldDefs.FindByName(name)) {
        if (IsComputedFieldNo(shown->TableFieldNo))
            return TableFieldDefs.Count() + ComputedIndex(shown->TableFieldNo);
        return shown->TableFieldNo;
    }
    const int32_t position = TableFieldDefs.IndexOfName(name);
    return position >= 0 ? position : -1;
}

namespace {

// The definition of field fieldNo of a cursor's expressions: a stored field, then the computed
// columns; null for neither.
const TVellumFieldDef* ExprFieldDef(const TVellumCursor& cursor, int32_t fieldNo)
{
    if (fieldNo < 0) return nullptr;
    if (fieldNo < cursor.TableFieldDefs.Count()) return cursor.TableFieldDefs.Field(fieldNo);
    const TVellumFieldDefs* computed = cursor.ComputedFieldDefs();
    // The reverse of the numbering in FindExprField: with 5 stored fields, 7 gives computed column
    // 2. A number past the computed columns, or a cursor without any, gives null.
    const int32_t k = fieldNo - cursor.TableFieldDefs.Count();
    return computed && k < computed->Count() ? computed->Field(k) : nullptr;
}

} // namespace

uint8_t TVellumLocalCursor::ExprFieldType(int32_t fieldNo) const
{
    const TVellumFieldDef* field = ExprFieldDef(*this, fieldNo);
    // A number that names no field gives 0, not an exception; ExprFieldSize does the same.
    return field ? field->FieldType : 0;
}

int32_t TVellumLocalCursor::ExprFieldSize(int32_t fieldNo) const
{
    const TVellumFieldDef* field = ExprFieldDef(*this, fieldNo);
    return field ? field->Size : 0;
}

void TVellumLocalCursor::ReadExprField(TVellumVariant& value, int32_t fieldNo, void* recordBuffer)
{
    // Computed columns have no place in the stored record, so they are separated before the buffer
    // is exchanged.
    if (IsComputedExprField(fieldNo)) {
        ReadComputedValue(fieldNo - TableFieldDefs.Count(), recordBuffer, value);
        return;
    }
    // The field is read as if the buffer were the current record.
    struct BufferSwap {
        TVellumCursor& cursor;
        void* saved;
        // The destructor puts the cursor's own buffer back even when GetFieldValue throws;
        // otherwise the cursor would go on with a buffer that belongs to the caller.
        ~BufferSwap() { cursor.RecordBuffer = saved; }
    } swap{*this, RecordBuffer};
    RecordBuffer = recordBuffer;
    GetFieldValue(value, fieldNo, false, true);
}

void* TVellumLocalCursor::AllocConditionRecordBuffer()
{
    // A record size of 0 still asks for one byte.
    void* buffer = MemoryManager().AllocMem(std::max(RecordBufferSize, 1));
    const int32_t count = TableFieldDefs.Count();
    // The record starts with one bit per field, and a set bit means NULL, so a condition's fields
    // all begin as NULL. Rounding up covers the last bits: 10 fields need 17 / 8 = 2 bytes.
    std::memset(buffer, 255, static_cast<size_t>((count + 7) / 8));
    return buffer;
}

void TVellumLocalCursor::WriteConditionField(void* buffer, int32_t fieldNo, const TVellumVariant& value)
{
    // Writes into the buffer passed in, not into the cursor's current record.
    SetFieldValue(value, fieldNo, buffer, true);
}

bool TVellumLocalCursor::ConditionFieldSlot(int32_t fieldNo, TVellumConditionFieldSlot& slot) const
{
    // Returns false when the value cannot be taken straight from the record buffer, and slot is
    // then left untouched. That holds for computed columns and unknown numbers.
    if (fieldNo < 0 || fieldNo >= TableFieldDefs.Count() || IsComputedExprField(fieldNo)) return false;
    const TVellumFieldDef* field = TableFieldDefs.Field(fieldNo);
    // The whole field has to lie inside the buffer: offset 12 with 8 bytes needs a record of at
    // least 20.
    if (field->BufferOffset < 0 || field->DataSize < 0 || field->BufferOffset + field->DataSize > RecordBufferSize)
        return false;
    slot.RecordSize = RecordBufferSize;
    slot.Offset = field->BufferOffset;
    slot.DataSize = field->DataSize;
    slot.BaseType = field->BaseDataType;
    return true;
}

int32_t TVellumLocalCursor::FindFieldByObjectID(int32_t objectID) const
{
    const int32_t position = TableFieldDefs.IndexOfID(objectID);
    return position >= 0 ? position : -1;
}

// ---------------------------------------------------------------------------------------------
// Cursor: repair

bool TVellumLocalCursor::RepairTable(std::string& log, TVellumBaseSession* session)
{
    // Tables in memory have nothing to repair, so they count as done.
    if (InMemory || Temporary) return true;
    if (!Exclusive) throw EVellumException(11165, "Error - table '%s' is not opened in exclusive mode", {TableName});
    try {
        OpenTable(nullptr, nullptr, nullptr);
        // OpenTable copies only the index and constraint definitions. The field list and the
        // record sizes, which both the new table and the copying need, come from this call.
        RefreshFieldDefs();
    } catch (...) {
        return false;
    }

    TVellumLocalCursor repaired;
    repaired.InMemory = false;
    repaired.Temporary = false;
    repaired.Exclusive = true;
    repaired.MemoryTableAllocBy = MemoryTableAllocBy;
    repaired.Session = session ? session : Session;
    std::string newName;
    do {
        // Tried until the session knows no table of that name. Without a session the first name is
        // taken as it is.
        newName = MakeUniqueName(TableName + "_REPAIRED_");
    } while (repaired.Session && repaired.Session->TableExists(newName));
    repaired.TableName = newName;

    try {
        // Creating a table gives the definitions new object ids: it gets copies.
        TVellumFieldDefs fields;
        fields.Assign(TableFieldDefs);
        TVellumIndexDefs indexes;
        indexes.Assign(*GetIndexDefs());
        TVellumConstraintDefs constraints;
        constraints.Assign(ConstraintDefs);
        repaired.CreateTable(fields, indexes, constraints);
        repaired.OpenTable(nullptr, nullptr, nullptr);
        repaired.RefreshFieldDefs();
    } catch (...) {
        // Nothing has been moved yet, so the original table is still complete, and the failure is
        // reported through the log and the result instead of an exception.
        log += "Error - repair table failed. Cannot create new table: " + newName + CRLF;
        return false;
    }

    try {
        CopyRecordsForRepair(repaired, log);
    } catch (...) {
        // The copy is incomplete: the original stays and the partial copy goes.
        repaired.CloseTableQuietly();
        CloseTableQuietly();
        try {
            // An error in this cleanup is swallowed, so that the throw below passes on the one
            // that stopped the copying.
            repaired.DeleteTable(true);
        } catch (...) {
        }
        throw;
    }

    // The original is deleted only now that the copy is finished, and before the renaming, which
    // needs the old name to be free. Both cursors are closed first because deleting and renaming
    // work on tables looked up by name.
    const std::string oldName = TableName;
    repaired.CloseTable();
    CloseTable();
    DeleteTable(false);
    repaired.RenameTable(oldName);
    return true;
}

void TVellumLocalCursor::CopyRecordsForRepair(TVellumLocalCursor& target, std::string& log)
{
    // Set on the source only; the target takes its records as ordinary inserts.
    FlagScope repairMode(RepairMode, true);
    const int32_t fieldCount = TableFieldDefs.Count();
    // One slot per field, so the index is the field number; slots of fields without autoincrement
    // stay 0 and are not used.
    std::vector<int64_t> autoincValues(static_cast<size_t>(fieldCount), 0);
    bool noneCopied = true;
    const bool hasAutoinc = TableFieldDefs.HasAutoincFields;

    {
        // Reading fills one buffer and inserting uses the other. Both are freed at the end of this
        // block, before the autoincrement values are set.
        OwnedRecordBuffer sourceBuffer(*this);
        OwnedRecordBuffer targetBuffer(target);

        TVellumRecordID failedID;
        bool failedAtBegin = false;
        bool forwardFailed = false;
        try {
            SetToBegin();
            for (;;) {
                const uint8_t result = GetRecord(grmNext);
                if (result == grEOF || result == grBOF) break;
                if (result == grError)
                    throw EVellumException(11167,
                                           "Error during table repairing. Cannot get record, PageNo = %d, "
                                           "PageItemNo = %d, talbeName = ",
                                           {CurrentRecordID.PageNo, CurrentRecordID.PageItemNo});
                // Handles errors of a single record itself, so the catch below mostly sees
                // failures in reading the source.
                RepairCopyOne(target, log, autoincValues, noneCopied);
            }
        } catch (const std::exception& e) {
            forwardFailed = true;
            // Marks where the forward pass stopped. If the cursor had not yet left the start, the
            // ID names no record, and failedAtBegin keeps it from being used.
            failedID = CurrentRecordID;
            failedAtBegin = AtBegin;
            log += "Error during table repairing. Cannot get records from first, table: " + TableName + CRLF +
                   std::string(e.what()) + CRLF;
        }

        // What lies behind the damaged place can often still be reached from the other end. A
        // failure here is only logged as well, so the repair goes on with the records copied so
        // far.
        if (forwardFailed) {
            try {
                SetToEnd();
                for (;;) {
                    const uint8_t result = GetRecord(grmPrior);
                    if (result == grBOF || result == grEOF) break;
                    if (result == grError)
                        throw EVellumException(11168,
                                               "Error during table repairing. Cannot get record, PageNo = %d, "
                                               "PageItemNo = %d, talbeName = ",
                                               {CurrentRecordID.PageNo, CurrentRecordID.PageItemNo});
                    // Stops at the place where the forward pass broke off, so that no record goes
                    // in twice. If 10 records are read and the sixth is the one marked, the first
                    // pass copies 1 to 5 and this one 10 down to 7.
                    if (!failedAtBegin && CurrentRecordID == failedID) break;
                    RepairCopyOne(target, log, autoincValues, noneCopied);
                }
            } catch (const std::exception& e) {
                log += "Error during table repairing. Cannot get records from last, table: " + TableName + CRLF +
                       std::string(e.what()) + CRLF;
            }
        }
    }

    // With no record copied the slots hold no real values, so the new table keeps its own starting
    // point. Otherwise its counter goes on from the furthest value copied.
    if (hasAutoinc && !noneCopied)
        for (int32_t i = 0; i < fieldCount; ++i) {
            const TVellumFieldDef* field = TableFieldDefs.Field(i);
            if (IsAutoincType(field->FieldType) && !field->AutoincCycled)
                target.SetLastAutoinc(i, autoincValues[static_cast<size_t>(i)]);
        }
}

void TVellumLocalCursor::RepairCopyOne(TVellumLocalCursor& target, std::string& log,
                                       std::vector<int64_t>& autoincValues, bool& noneCopied)
{
    // Copies the fields and their NULL bits in one piece. This works because RepairTable creates
    // the target from copies of this cursor's field definitions, so both records have the same
    // layout.
    std::memcpy(target.RecordBuffer, RecordBuffer, static_cast<size_t>(RecordBufferSize));
    bool blobCopied = false;
    try {
        target.BeginInsert();
        if (TableFieldDefs.HasBLOBOrVarStringFields)
            for (int32_t i = 0; i < TableFieldDefs.Count(); ++i) {
                if (!IsBLOBBaseType(TableFieldDefs.Field(i)->BaseDataType)) continue;
                // A NULL BLOB has nothing to carry over; the target record keeps it NULL.
                if (GetBufferBit(i, RecordBuffer)) continue;
                // Field numbers of the two cursors count in their projections, which are the
                // full field lists here.
                TVellumStream* targetStream = target.OpenBlob(true, i, 0);
                blobCopied = true;
                std::unique_ptr<TVellumStream> sourceStream;
                try {
                    sourceStream.reset(OpenBlob(false, i, 1));
                    targetStream->LoadFromStream(*sourceStream);
                } catch (...) {
                    // A BLOB that cannot be read becomes empty, so the other fields of the record
                    // are still saved.
                    targetStream->SetSize(0);
                }
                // Without this mark the value would count as unchanged, and it has to be closed
                // into the record before PostRecord below.
                targetStream->Modified = true;
                target.CloseBlob(i);
            }
        target.PostRecord(true);
        // A record the new table refuses (a constraint, a duplicate key) is left out.
        if (target.ResultCode == crDone)
            for (int32_t i = 0; i < TableFieldDefs.Count(); ++i) {
                const TVellumFieldDef* field = TableFieldDefs.Field(i);
                if (!IsAutoincType(field->FieldType) || field->AutoincCycled) continue;
                TVellumVariant value;
                // Read from the target after posting, so the value is the one the new table really
                // holds.
                target.GetFieldValue(value, i, true, true);
                if (value.IsNull()) continue;
                value.CastTo(BaseTypes::SIGNEDINT64);
                const int64_t v = value.GetAsLargeInt();
                int64_t& kept = autoincValues[static_cast<size_t>(i)];
                // Keeps the value furthest along the direction of counting. The first accepted
                // record is taken without comparing, since the 0 in the slot is no real value:
                // counting up, -5 and then -3 keeps -3, where a comparison with 0 would have kept
                // 0. Counting down, 10 and then 7 keeps 7.
                if (noneCopied || (field->AutoincIncrement >= 0 ? v > kept : v < kept)) kept = v;
            }
        // Changed only after the loop, so that every autoincrement field of the first accepted
        // record is still treated as the first.
        if (target.ResultCode == crDone) noneCopied = false;
        if (blobCopied) target.OpenBlobList.clear();
    } catch (const std::exception& e) {
        if (blobCopied) target.OpenBlobList.clear();
        // The error ends here, so one bad record costs only itself and the pass in
        // CopyRecordsForRepair goes on with the next.
        log += "Error during table repairing. Cannot insert recird, table:" + TableName + CRLF + std::string(e.what()) +
               CRLF;
    }
}

} // namespace vellum
