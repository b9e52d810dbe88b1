// The local engine: the session that connects to one of the engine's databases ("MEMORY" or
// "TEMP") and the local cursor through which the dataset components, the statements and the
// query operators reach one table of it.
#pragma once

#include "engine/sql/VellumConditions.h"
#include "engine/storage/VellumBaseEngine.h"
#include "engine/storage/VellumCursor.h"
#include "engine/storage/VellumServices.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellum {

// A table-level operation of a cursor whose session is missing or not connected.
inline constexpr int32_t ErrCursorNotConnected = 10020;
// A record or index operation of a cursor that has no table open.
inline constexpr int32_t ErrCursorNotOpen = 10021;

// Ties the table layer to the layers above it, and the one place that does: B-tree indexes for
// the index managers, the scan-condition hooks of the expression code, the evaluator of cursor
// filters, local cursors for the tables' linked tables and the dataset components' factory.
// Idempotent and safe from any thread; the engine's start-up (EngineStartup) calls it before any
// table is used.
void InitLocalEngine();

// ---------------------------------------------------------------------------------------------
// Session

class TVellumLocalSession : public TVellumLocalSessionService {
public:
    TVellumLocalSession() = default;
    explicit TVellumLocalSession(std::string databaseName);
    // Disconnects quietly.
    ~TVellumLocalSession() override;

    bool IsConnected() override { return Database != nullptr; }
    TVellumDatabaseData* ConnectedDatabase() override { return Database; }
    // Connecting looks the database up by name under the engine's database list lock and
    // registers the session with it; a name that matches no database raises 20091. Disconnecting
    // unregisters the session.
    void Connect(bool connect) override;
    // "MEMORY" and "TEMP" are open already (20092); there are no other databases to create.
    void CreateDatabase() override;
    void DatabaseOperation() override {}
    void DatabaseOperation(const std::string&) override {}
    int32_t DbQueryInt() override;  // 11235 without a database
    double DbSessionFloat() override;
    int32_t DbSessionInt1() override;
    int32_t DbSessionInt2() override;
    bool DbSessionBool1() override;
    bool DbSessionBool2() override;
    bool DbSessionBool3() override;
    bool DatabaseFileExists() override { return false; }
    void GetTableNames(std::vector<std::string>& names) override;
    // Asks the database the session names, connected or not.
    bool TableExists(const std::string& tableName) override;
    void DbSessionStrings(const std::string& a, const std::string& b) override;
    void DbSessionCall() override;
    bool DbSessionBool4() override;
    bool InTransaction() override { return Transaction != nullptr; }
    // "MEMORY" and "TEMP" refuse transactions (10831): none is ever started here.
    void StartTransaction() override;
    void Commit(bool flush) override;
    void Rollback() override;

    // The engine database of the session's database name, or nullptr.
    TVellumDatabaseData* FindDatabase() const;

    TVellumDatabaseData* Database = nullptr;  // not owned
    std::unique_ptr<TVellumTransaction> Transaction;
    // Copied in by the database component before it connects, and read back afterwards.
    uint8_t ReadOnly = 0;
    uint8_t Exclusive = 0;
};

// ---------------------------------------------------------------------------------------------
// Cursor

class TVellumLocalCursor : public TVellumCursor, public TVellumConditionCursor {
public:
    TVellumLocalCursor() = default;
    // Closes the table quietly.
    ~TVellumLocalCursor() override;

    // Table operations. The ones that name a table by the cursor's table name take the
    // database's lock for their whole length.
    void CreateTable(TVellumFieldDefs& fieldDefs, TVellumIndexDefs& indexDefs,
                     TVellumConstraintDefs& constraintDefs) override;
    void DeleteTable(bool cascade) override;
    void EmptyTable() override;
    void RenameTable(const std::string& newName) override;
    void RenameField(const std::string& oldName, const std::string& newName) override;
    bool RepairTable(std::string& log, TVellumBaseSession* session) override;
    void DropConstraint(const std::string& name, bool force, bool partnerSide) override;
    void LoadFromStream(tw::TStream& stream) override;
    void SaveToStream(tw::TStream& stream, uint8_t algorithm, int32_t parameter, uint8_t level) override;
    // The table of the cursor's name written into the stream as it stands, uncompressed, while
    // other cursors may have it open: no record changes while the database's and the table's
    // locks are held for the writing. With yield, a thread that waits for either lock meanwhile
    // sets *yield (see TCriticalSection::AskToYield), and the stream may raise to give the locks
    // up. Answers the table's edit count the stream holds. Only a table of "MEMORY" (10154 for
    // another).
    uint64_t SaveCopyToStream(tw::TStream& stream, std::atomic<bool>* yield = nullptr);
    // The edit count of the cursor's open table, or of the table of its name (10154 when there
    // is none), looked up under the database's lock.
    uint64_t TableEditCount();
    // The SQL text that recreates the table: DROP and CREATE TABLE, the indexes other than the
    // primary one, and the rows of the cursor's view as INSERT statements. The data part gives
    // the cursor its position and record buffer back, also when reading fails; the script is
    // left as it was then.
    void GetTableScript(bool withCreate, bool withDrop, bool withIndexes, bool withDropIndex, bool withData,
                        bool withBlobData, bool bracketNames, std::string& script) override;
    void RefreshFieldDefs() override;
    // The lists serve only to create an in-memory table that does not exist yet; any may be null.
    void OpenTable(TVellumFieldDefs* fieldDefs, TVellumIndexDefs* indexDefs,
                   TVellumConstraintDefs* constraintDefs) override;
    void RefreshIndexDefs() override;
    void CloseTable() override;
    // Closes the table and goes back to the state of a new cursor, but keeps the table's name and
    // the copies of its field and constraint definitions with what they were copied from: opened
    // again on the same table, the cursor copies them again only if they have changed since. On
    // a failure the cursor is closed and is to be freed.
    void CloseKeepingDefs();
    void InitRecordBuffer(void* buffer, bool withDefaults) override;
    TVellumIndexDefs* GetIndexDefs() override;
    void AddIndex(TVellumIndexDef& indexDef) override;
    void DeleteIndex(const std::string& indexName) override;
    void DeleteAllIndexes() override;
    void FindIndexForColumns(const std::vector<std::string>& fieldNames, const std::vector<std::string>& ascDescList,
                             const std::vector<std::string>& caseList, std::string& indexName) override;
    void IndexOperation(int32_t, int32_t) override;  // 11394

    // Records. The edits (BeginEdit, CancelRecord, PostRecord, DeleteRecord) leave a result code
    // and text instead of raising; a temporary table refuses edits with -9, -10 and -11.
    bool RecordExists() override;
    int64_t GetRecordCount() override;
    int64_t GetKnownRecordCount() override;
    bool ReadKeyRuns(int32_t indexObjectID, int32_t keyFieldCount, void* buffer,
                     const std::function<void(int64_t)>& visit) override;
    uint8_t GetRecord(uint8_t mode) override;
    void SetRecNo(int64_t recNo) override;
    int64_t GetRecNo() override;
    void BeginInsert() override {}
    void BeginEdit() override;
    void CancelRecord(bool wasInserting) override;
    void PostRecord(bool insert) override;
    void DeleteRecord() override;
    int32_t DeleteAllRecords() override;
    int32_t UpdateAllRecords(const std::vector<std::string>& fieldNames, const std::vector<TVellumVariant*>& values,
                             bool flag) override;
    void ResetView() override;
    void SetViewRecords(const std::vector<TVellumRecordID>& ids) override;
    void ViewOperation(int32_t, int32_t) override;  // 11393
    void SetProjection(const std::vector<std::string>& fieldNames, const std::vector<std::string>& aliases) override;
    void SetFilterText(const std::string& filterText, bool caseInsensitive, bool partialCompare) override;
    void ClearFilter() override;
    bool Locate(const std::string& fieldNames, const std::vector<TVellumVariant*>& keyValues, bool partialKey,
                bool caseInsensitive) override;
    bool GotoKey(uint8_t kind) override;
    void CancelRange() override;
    void SetRange(void* startKey, void* endKey, int32_t startKeyFieldCount, int32_t endKeyFieldCount,
                  bool startExclusive, bool endExclusive) override;
    // The cursor owns the expression from the call on (also when binding it raises) and frees
    // it when it is replaced or the table closes; the view is built anew.
    void SetFilterExpression(TVellumExpression* expression) override;
    TVellumStream* OpenBlob(bool newRecord, int32_t fieldNo, uint8_t mode) override;
    void CloseBlob(int32_t fieldNo) override;
    // Straight into the table's BLOB buffer where the field is stored uncompressed.
    void WriteWholeBlob(int32_t fieldNo, const void* bytes, int32_t size) override;
    // Straight from the table's BLOB buffer where the field is stored uncompressed.
    bool ReadWholeBlob(int32_t tableFieldNo, TVellumVariant& value) override;
    void FreeBlobs(bool onlyWritable) override;
    int64_t GetLastAutoinc(int32_t fieldNo) override;
    void SetLastAutoinc(int32_t fieldNo, int64_t value) override;
    // The value the table's sequence of the field stands at (TVellumTableData::AutoincHighWater).
    int64_t AutoincHighWater(int32_t fieldNo);

    // Table use and locks. Inside a transaction the lock operations succeed at once.
    void AcquireTable() override;
    void ReleaseTable() override;
    void LockTableS(int32_t errorCode) override;
    void UnlockTableS(int32_t errorCode) override;
    void LockTableIRW(int32_t errorCode) override;
    void UnlockTableIRW(int32_t errorCode) override;
    void LockTableRW(int32_t errorCode) override;
    void UnlockTableRW(int32_t errorCode) override;
    bool TryLockTableS() override;
    bool TryUnlockTableS() override;
    bool TryLockTableIRW() override;
    bool TryUnlockTableIRW() override;
    bool TryLockTableRW() override;
    bool TryUnlockTableRW() override;

    // Positions for transactions: the position and a copy of the record buffer.
    void SavePosition() override;
    void RestorePosition() override;
    void FreeSavedPosition();

    // Binds the cursor to a table object the caller holds, without the database and without
    // attaching to the table (index builds scan through such a cursor). Returns the cursor.
    TVellumLocalCursor* AttachTableData(TVellumTableData* table);

    TVellumTableData* TableData() const { return table_; }
    TVellumDatabaseData* Database() const { return database_; }
    bool Attached() const { return attached_; }

    // What expressions and conditions need of the cursor. Field numbers are table field
    // numbers: names are looked up in the projection first, then in the table's fields.
    int32_t FindExprField(std::string_view name) const override;
    uint8_t ExprFieldType(int32_t fieldNo) const override;
    int32_t ExprFieldSize(int32_t fieldNo) const override;
    void* ExprRecordBuffer() const override { return RecordBuffer; }
    void ReadExprField(TVellumVariant& value, int32_t fieldNo, void* recordBuffer) override;
    // Computed column k is field TableFieldDefs.Count() + k of the cursor's expressions.
    bool IsComputedExprField(int32_t fieldNo) const override { return fieldNo >= TableFieldDefs.Count(); }
    void* AllocConditionRecordBuffer() override;
    void WriteConditionField(void* buffer, int32_t fieldNo, const TVellumVariant& value) override;
    bool ConditionFieldSlot(int32_t fieldNo, TVellumConditionFieldSlot& slot) const override;
    int32_t FindFieldByObjectID(int32_t objectID) const override;

protected:
    // Copies every readable record into the cursor of the repaired table, logging what it
    // cannot read or insert. Raises only when the copy as a whole cannot go on.
    virtual void CopyRecordsForRepair(TVellumLocalCursor& target, std::string& log);

private:
    // The session's database (10020 when there is none) for a table-level operation.
    TVellumDatabaseData* FetchDatabase();
    // The table a drop, empty or rename works on; nullptr when there is none.
    TVellumTableData* FindTableForChange(int32_t transactionCode);
    TVellumTableData* RequireTable() const;
    // Deletes a table object this cursor created when making it failed.
    void DiscardNewTable(TVellumTableData* table) noexcept;
    void CloseTableQuietly() noexcept;
    // CloseTable; keepDefs keeps the field and constraint definitions and the projection's items.
    void Close(bool keepDefs);
    void RepairCopyOne(TVellumLocalCursor& target, std::string& log, std::vector<int64_t>& autoincValues,
                       bool& firstCopied);
    void LockOperation(int32_t code, bool (TVellumTableData::*operation)(), const char* mode, bool lock);
    bool TryLockOperation(bool (TVellumTableData::*operation)());
    // Takes out of a complete view the records that no longer match it (changed or deleted
    // through other cursors since it was built), so that a batch reaches only matching records.
    void DropStaleViewRecords();

    // Pieces of the table script. Names are bracketed when asked; a table reference is the
    // (bracketed) table name, behind "MEMORY " for a table in memory. Statements end in CR LF.
    std::string DropTableScript(const std::string& tableReference) const;
    std::string CreateTableScript(const std::string& tableReference, bool bracketNames) const;
    std::string FieldScript(const TVellumFieldDef& field, bool bracketNames) const;
    std::string AutoincScript(const TVellumFieldDef& field) const;
    std::string BlobOptionsScript(const TVellumFieldDef& field) const;
    std::string DropIndexScript(const TVellumIndexDef& index, const std::string& tableReference,
                                bool bracketNames) const;
    std::string CreateIndexScript(const TVellumIndexDef& index, const std::string& tableReference,
                                  bool bracketNames) const;
    // Appends the INSERT of the current record; head is everything up to the first value.
    void InsertScript(std::string& script, const std::string& head, bool withBlobData, TVellumVariant& value);
    // A value as SQL text that reads back as the same value: NULL, a quoted text, date or time,
    // or the plain text of a number or a truth value.
    static std::string ValueScript(const TVellumVariant& value);
    // TOBLOB of the field's bytes in the current record; NULL for an empty value.
    std::string BlobValueScript(int32_t fieldNo);

    // What a copy of the table's definitions was taken from: it is still the table's while the
    // table, the manager that holds them and the definitions version stay the same.
    struct DefsStamp {
        const TVellumTableData* Table = nullptr;
        const void* Manager = nullptr;
        uint64_t Version = 0;
        bool Holds(const TVellumTableData* table, const void* manager, uint64_t version) const
        {
            return Table == table && Manager == manager && Version == version && table;
        }
    };
    // The index definitions (always: inserts move their root pages) and, unless they are
    // current, the constraints, under the table's lock.
    void CopyTableDefs(TVellumTableData& table);
    void CopyConstraintDefs(TVellumTableData& table);
    void ForgetDefsStamps();

    TVellumTableData* table_ = nullptr;
    TVellumDatabaseData* database_ = nullptr;
    DefsStamp fieldsStamp_;
    DefsStamp constraintsStamp_;
    // ProjectionFieldDefs is the table's fields as copied at fieldsStamp_.
    bool projectionOfTable_ = false;
    TVellumCursorPosition* savedPosition_ = nullptr;
    void* savedRecord_ = nullptr;
    bool attached_ = false;
};

} // namespace vellum
