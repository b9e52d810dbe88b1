// The three interfaces that separate the storage layer from its users: the cursor (a handle on
// one table with its buffers, view and edit result), the engine session (database name, session
// id, per-session named objects such as sequence last values) and the SQL processor with the
// parameter list it owns.
#pragma once

#include "engine/storage/VellumBase.h"
#include "engine/storage/VellumDefs.h"
#include "engine/storage/VellumMemory.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw {
class TStream;
}

namespace vellum {

class TVellumExpression;
class TVellumRecordBitmap;
class TVellumStream;
class TVellumVariant;
class TVellumQueryService;
class TVellumCursor;

// Get-record modes of a cursor, a table and a record request.
inline constexpr uint8_t grmCurrent = 0;
inline constexpr uint8_t grmNext = 1;
inline constexpr uint8_t grmPrior = 2;

// Answers of a record read.
inline constexpr uint8_t grOK = 0;
inline constexpr uint8_t grBOF = 1;
inline constexpr uint8_t grEOF = 2;
inline constexpr uint8_t grError = 3;

// Open modes of a cursor's BLOB streams.
inline constexpr uint8_t bmWrite = 0;
inline constexpr uint8_t bmRead = 1;
inline constexpr uint8_t bmReadWrite = 2;

// Result codes a cursor leaves for the dataset layer after an edit.
inline constexpr int32_t crDone = 0;
inline constexpr int32_t crInsertRefused = -1;
inline constexpr int32_t crUpdateRefused = -2;
inline constexpr int32_t crDeleteRefused = -3;
inline constexpr int32_t crConstraintFailed = -8;
inline constexpr int32_t crCannotEditTemporary = -9;
inline constexpr int32_t crCannotDeleteTemporary = -10;
inline constexpr int32_t crCannotCancelTemporary = -11;

// A saved cursor position: 8 bytes from the engine memory manager.
struct __attribute__((packed)) TVellumCursorPosition {
    uint8_t AtBegin = 0;
    uint8_t AtEnd = 0;
    TVellumRecordID RecordID;
};
static_assert(sizeof(TVellumCursorPosition) == 8);

// The dataset's record filter event: true keeps the record.
using TVellumFilterCallback = std::function<bool(void* recordBuffer)>;

// Evaluates a filter expression against a record buffer. The expression code installs it; the
// table layer calls it for the cursor's filter and bound filter expressions.
using TVellumFilterEvaluator = bool (*)(TVellumExpression* expression, TVellumCursor* cursor,
                                        void* recordBuffer);
// Installs the evaluator (nullptr removes it) and returns the one installed before.
TVellumFilterEvaluator SetFilterEvaluator(TVellumFilterEvaluator evaluator);
// Evaluates through the installed evaluator; raises when none is installed.
bool EvaluateFilter(TVellumExpression* expression, TVellumCursor* cursor, void* recordBuffer);

// ---------------------------------------------------------------------------------------------
// Session

class TVellumSessionNamedObject {
public:
    TVellumSessionNamedObject() = default;
    explicit TVellumSessionNamedObject(std::string name) : Name(std::move(name)) {}
    virtual ~TVellumSessionNamedObject() = default;
    TVellumSessionNamedObject(const TVellumSessionNamedObject&) = delete;
    TVellumSessionNamedObject& operator=(const TVellumSessionNamedObject&) = delete;

    std::string Name;
};

// The last value a sequence handed out in this session.
class TVellumSessionNamedObjectSequenceValue : public TVellumSessionNamedObject {
public:
    using TVellumSessionNamedObject::TVellumSessionNamedObject;
    int64_t Value = 0;
};

class TVellumBaseSession {
public:
    TVellumBaseSession() = default;
    // Wipes the two text fields and the two fixed regions, frees the named objects. A derived
    // session disconnects in its own destructor (a base destructor cannot reach it).
    virtual ~TVellumBaseSession();
    TVellumBaseSession(const TVellumBaseSession&) = delete;
    TVellumBaseSession& operator=(const TVellumBaseSession&) = delete;

    virtual bool IsConnected() = 0;
    virtual void Connect(bool connect) = 0;
    virtual void CreateDatabase();                      // 10888
    virtual void DatabaseOperation();                   // 10889
    virtual void DatabaseOperation(const std::string& name);  // 10890
    // Passed on one to one to the database's unnamed queries.
    virtual int32_t DbQueryInt() = 0;
    virtual double DbSessionFloat() = 0;
    virtual int32_t DbSessionInt1() = 0;
    virtual int32_t DbSessionInt2() = 0;
    virtual bool DbSessionBool1() = 0;
    virtual bool DbSessionBool2() = 0;
    virtual bool DbSessionBool3() = 0;
    virtual bool DatabaseFileExists() = 0;
    virtual void GetTableNames(std::vector<std::string>& names) = 0;
    virtual bool TableExists(const std::string& tableName) = 0;
    virtual void DbSessionStrings(const std::string& a, const std::string& b) = 0;
    virtual void DbSessionCall() = 0;
    virtual bool DbSessionBool4() = 0;
    virtual bool InTransaction() = 0;
    virtual void StartTransaction() = 0;
    virtual void Commit(bool flush) = 0;
    virtual void Rollback() = 0;
    virtual void SessionIntegerCall(int32_t, int32_t) {}
    virtual void SessionCall() {}

    // The first named object of exactly this name (case-sensitive), or nullptr.
    TVellumSessionNamedObject* FindNamedObject(std::string_view name) const;
    // Stores the value under the sequence name, appending a new object when there is none.
    void SetSequenceValue(std::string_view sequenceName, int64_t value);
    // The stored value; false when the session holds none for that name.
    bool GetSequenceValue(std::string_view sequenceName, int64_t& value) const;

    std::vector<std::unique_ptr<TVellumSessionNamedObject>> NamedObjects;
    std::string DatabaseName;
    std::string DatabaseFileName;
    int32_t SessionID = -1;
    // Never filled by the engine; wiped when the session goes.
    std::string UserName;
    std::string Password;
    std::array<uint8_t, 97> Reserved1{};
    std::array<uint8_t, 143> Reserved2{};
};

// ---------------------------------------------------------------------------------------------
// Cursor

// Computes the columns a cursor shows beside its table's stored fields (a projection entry with
// a TableFieldNo below -1, see TVellumCursor::ComputedFieldNo) from the record they belong to.
class TVellumComputedColumns {
public:
    virtual ~TVellumComputedColumns() = default;
    // Column k's value for the record in recordBuffer, in any type: the cursor converts it to
    // the column's definition.
    virtual void Compute(int32_t k, void* recordBuffer, TVellumVariant& value) = 0;
};

class TVellumCursor {
public:
    TVellumCursor() = default;
    // Frees the view. Buffers and expressions handed in by the caller stay the caller's.
    virtual ~TVellumCursor();
    TVellumCursor(const TVellumCursor&) = delete;
    TVellumCursor& operator=(const TVellumCursor&) = delete;

    // Table operations.
    virtual void CreateTable(TVellumFieldDefs& fieldDefs, TVellumIndexDefs& indexDefs,
                             TVellumConstraintDefs& constraintDefs) = 0;
    virtual void DeleteTable(bool cascade) = 0;
    virtual void EmptyTable() = 0;
    virtual void RenameTable(const std::string& newName) = 0;
    // On the cursor's copy of the definitions: 30345 unknown old name, 30346 new name taken.
    virtual void RenameField(const std::string& oldName, const std::string& newName);
    virtual bool RepairTable(std::string& log, TVellumBaseSession* session) = 0;
    virtual void DropConstraint(const std::string& name, bool force, bool partnerSide) = 0;
    virtual void LoadFromStream(tw::TStream& stream) = 0;
    virtual void SaveToStream(tw::TStream& stream, uint8_t algorithm, int32_t parameter, uint8_t level) = 0;
    virtual void GetTableScript(bool withCreate, bool withDrop, bool withIndexes, bool withDropIndex,
                                bool withData, bool withBlobData, bool bracketNames,
                                std::string& script) = 0;
    virtual void RefreshFieldDefs() = 0;
    virtual void OpenTable(TVellumFieldDefs* fieldDefs, TVellumIndexDefs* indexDefs,
                           TVellumConstraintDefs* constraintDefs) = 0;
    virtual void RefreshIndexDefs() {}
    virtual void CloseTable() = 0;
    virtual void InitRecordBuffer(void* buffer, bool withDefaults) = 0;
    virtual TVellumIndexDefs* GetIndexDefs() { return &IndexDefs; }
    virtual void AddIndex(TVellumIndexDef& indexDef) = 0;
    virtual void DeleteIndex(const std::string& indexName) = 0;
    virtual void DeleteAllIndexes() = 0;
    virtual void FindIndexForColumns(const std::vector<std::string>& fieldNames,
                                     const std::vector<std::string>& ascDescList,
                                     const std::vector<std::string>& caseList, std::string& indexName) = 0;
    virtual void IndexOperation(int32_t, int32_t) = 0;

    // Records.
    virtual bool RecordExists() = 0;
    virtual int64_t GetRecordCount() = 0;
    // The number of records a walk from the first to the last would meet, when it is known
    // without the walk; -1 otherwise.
    virtual int64_t GetKnownRecordCount() { return -1; }
    // Per run of records whose leading keyFieldCount fields of the index compare equal, in the
    // index's order, reads the run's first record into buffer and calls visit with the run's
    // length. Only for a cursor without a view; false where it cannot (nothing visited then, or
    // the walk ended at a record it could not read).
    virtual bool ReadKeyRuns(int32_t indexObjectID, int32_t keyFieldCount, void* buffer,
                             const std::function<void(int64_t)>& visit)
    {
        (void)indexObjectID;
        (void)keyFieldCount;
        (void)buffer;
        (void)visit;
        return false;
    }
    virtual uint8_t GetRecord(uint8_t mode) = 0;
    virtual void SetRecNo(int64_t recNo) = 0;
    virtual int64_t GetRecNo() = 0;
    virtual void BeginInsert() = 0;
    virtual void BeginEdit() = 0;
    virtual void CancelRecord(bool wasInserting) = 0;
    virtual void PostRecord(bool insert) = 0;
    virtual void DeleteRecord() = 0;
    virtual int32_t DeleteAllRecords() = 0;
    virtual int32_t UpdateAllRecords(const std::vector<std::string>& fieldNames,
                                     const std::vector<TVellumVariant*>& values, bool flag) = 0;
    virtual void ResetView() = 0;
    // Makes the view exactly these records in this order, as built from the cursor's conditions
    // now: the caller vouches that they are the records that pass them. 11393 where a cursor
    // keeps no view of its own.
    virtual void SetViewRecords(const std::vector<TVellumRecordID>& ids);
    virtual void ViewOperation(int32_t, int32_t) = 0;
    virtual void SetProjection(const std::vector<std::string>& fieldNames,
                               const std::vector<std::string>& aliases) = 0;
    virtual void SetFilterText(const std::string& filterText, bool caseInsensitive, bool partialCompare) = 0;
    virtual void ClearFilter() = 0;
    virtual bool Locate(const std::string& fieldNames, const std::vector<TVellumVariant*>& keyValues,
                        bool partialKey, bool caseInsensitive) = 0;
    virtual bool GotoKey(uint8_t kind) = 0;
    virtual void CancelRange() = 0;
    virtual void SetRange(void* startKey, void* endKey, int32_t startKeyFieldCount, int32_t endKeyFieldCount,
                          bool startExclusive, bool endExclusive) = 0;
    virtual void SetFilterExpression(TVellumExpression* expression) = 0;
    virtual TVellumStream* OpenBlob(bool newRecord, int32_t fieldNo, uint8_t mode) = 0;
    virtual void CloseBlob(int32_t fieldNo) = 0;
    // Writes size bytes as the whole value of BLOB field fieldNo of the record buffer: a new
    // stream written and closed.
    virtual void WriteWholeBlob(int32_t fieldNo, const void* bytes, int32_t size);
    // Reads the whole value of BLOB field tableFieldNo of the record buffer into value (cleared
    // first) without opening a stream; false where the cursor has no such way (the base) or
    // the value needs a stream.
    virtual bool ReadWholeBlob(int32_t tableFieldNo, TVellumVariant& value)
    {
        (void)tableFieldNo;
        (void)value;
        return false;
    }
    virtual void FreeBlobs(bool onlyWritable) = 0;
    virtual int64_t GetLastAutoinc(int32_t fieldNo) = 0;
    virtual void SetLastAutoinc(int32_t fieldNo, int64_t value) = 0;

    // Table use and locks.
    virtual void AcquireTable() = 0;
    virtual void ReleaseTable() = 0;
    virtual void LockTableS(int32_t errorCode) = 0;
    virtual void UnlockTableS(int32_t errorCode) = 0;
    virtual void LockTableIRW(int32_t errorCode) = 0;
    virtual void UnlockTableIRW(int32_t errorCode) = 0;
    virtual void LockTableRW(int32_t errorCode) = 0;
    virtual void UnlockTableRW(int32_t errorCode) = 0;
    virtual bool TryLockTableS() = 0;
    virtual bool TryUnlockTableS() = 0;
    virtual bool TryLockTableIRW() = 0;
    virtual bool TryUnlockTableIRW() = 0;
    virtual bool TryLockTableRW() = 0;
    virtual bool TryUnlockTableRW() = 0;

    // A transaction remembers and restores the position and record of every cursor of its
    // session: the base keeps the position and a copy of the record data.
    virtual void SavePosition();
    virtual void RestorePosition();

    // Computed columns: the projection entry that shows column k has TableFieldNo
    // ComputedFieldNo(k). Their definitions are laid out as a record of their own, where each
    // read puts the computed value in its column's type and size before handing it out. Takes
    // both over; SetProjection may then name them (the dataset layer's projection).
    static constexpr int32_t ComputedFieldNo(int32_t k) { return -2 - k; }
    static constexpr int32_t ComputedIndex(int32_t tableFieldNo) { return -2 - tableFieldNo; }
    static constexpr bool IsComputedFieldNo(int32_t tableFieldNo) { return tableFieldNo <= -2; }
    void SetComputedColumns(std::unique_ptr<TVellumFieldDefs> defs, std::unique_ptr<TVellumComputedColumns> columns);
    bool HasComputedColumns() const { return computedColumns_ != nullptr; }
    // Computed column k of the record in recordBuffer, as its column shows it (a copy).
    void ReadComputedValue(int32_t k, void* recordBuffer, TVellumVariant& value);
    const TVellumFieldDefs* ComputedFieldDefs() const { return computedDefs_.get(); }

    // Helpers.
    // Stores the name and the object id of that index in the cursor's copy (-1 when unknown).
    void SetIndexName(const std::string& name);
    // Field numbers count in the projection list.
    bool GetFieldData(int32_t fieldNo, void* destination, void* recordBuffer);
    void SetFieldData(int32_t fieldNo, const void* data, void* recordBuffer);
    void GetFieldValue(TVellumVariant& value, int32_t fieldNo, bool copy, bool tableNumbering);
    void SetFieldValue(const TVellumVariant& value, int32_t fieldNo, void* recordBuffer, bool tableNumbering);
    void* AllocRecordBuffer();
    void FreeRecordBuffer(void*& buffer);
    void* AllocKeyBuffer();
    void InitKeyBuffer(void* buffer);
    void SetToBegin() { AtBegin = true; AtEnd = false; }
    void SetToEnd() { AtBegin = false; AtEnd = true; }
    TVellumCursorPosition* GetPosition();
    // The same position as a value, for the record paths that keep it only for one call.
    TVellumCursorPosition Position() const
    {
        TVellumCursorPosition position;
        position.AtBegin = AtBegin ? 1 : 0;
        position.AtEnd = AtEnd ? 1 : 0;
        position.RecordID = CurrentRecordID;
        return position;
    }
    void SetPosition(const TVellumCursorPosition* position);
    static void FreePosition(TVellumCursorPosition*& position);
    bool IsIndexed() const { return IndexObjectID != -1; }
    bool IsFiltered() const
    {
        return FilterExpression != nullptr || static_cast<bool>(FilterCallback) || BoundFilterExpression != nullptr;
    }
    bool HasRange() const { return RangeStartKey != nullptr || RangeEndKey != nullptr; }
    bool HasScanKey() const { return ScanKeyFieldCount > 0; }
    bool HasViewConditions() const { return IsFiltered() || HasRange() || HasScanKey(); }
    // The session's id; -2 (no session) without one.
    int32_t SessionIDOrNone() const { return Session ? Session->SessionID : -2; }
    // Sets the record layout sizes from the record data size.
    void SetRecordLayoutSizes(int32_t recordDataSize, int32_t firstFieldOffset);
    // Back to the state of a new cursor, all but the table name and the four definition lists,
    // which stay as they are: for a closed cursor that opens again instead of a new one. A member
    // added to the cursor is reset here too.
    void ClearOpenState();

    int32_t MemoryTableAllocBy = 1000;
    bool ProjectionOwnedOutside = false;
    std::string TableName;
    std::string IndexName;
    int32_t IndexObjectID = -1;
    bool ReadOnly = false;
    bool Exclusive = false;
    bool InMemory = false;
    bool Temporary = false;
    TVellumBaseSession* Session = nullptr;  // not owned
    bool Active = false;                     // the table is open through this cursor
    void* RecordBuffer = nullptr;            // supplied by the caller, not owned
    void* ScratchBuffer = nullptr;
    void* OldRecordBuffer = nullptr;         // supplied by the caller, not owned
    TVellumConstraintDefs ConstraintDefs;
    TVellumFieldDefs TableFieldDefs;
    TVellumFieldDefs ProjectionFieldDefs;    // each entry's TableFieldNo points into TableFieldDefs
    TVellumIndexDefs IndexDefs;
    std::vector<TVellumStream*> OpenBlobList;
    TVellumRecordBitmap* View = nullptr;     // owned
    // The table's record changes (TVellumBaseRecordManager::Changes) when View was last built.
    uint64_t ViewBuiltAtChange = UINT64_MAX;
    // A row set: the view holds the rows from RowSetFirst (1-based) on, at most RowSetLimit of them
    // (all: -1), in the order of the cursor's index or store, read from the end when
    // RowSetBackward. The cursor's own filter, callback and range then choose among those rows.
    int64_t RowSetFirst = 1;
    int64_t RowSetLimit = -1;
    bool RowSetBackward = false;
    bool IsRowSet() const { return RowSetLimit >= 0 || RowSetFirst > 1 || RowSetBackward; }
    bool KeepTemporaryTable = false;
    bool SearchFlag = false;
    int32_t ResultCode = 0;
    std::string ResultText;
    bool DesignMode = false;
    int32_t RecordBufferSize = 0;
    int32_t RecordSize = 0;
    int32_t KeyBufferSize = 0;
    int32_t RecordDataSize = 0;
    int32_t KeyFieldCount = 0;
    int32_t FirstFieldOffset = 0;
    int32_t CalcFieldsOffset = 0;
    int32_t RecordIDOffset = 0;
    TVellumExpression* FilterExpression = nullptr;       // the local cursor frees it
    TVellumExpression* BoundFilterExpression = nullptr;  // freed by the local cursor's CloseTable
    void* SearchKeyBuffer = nullptr;
    void* RangeStartKey = nullptr;
    void* RangeEndKey = nullptr;
    bool StartExclusive = false;
    bool EndExclusive = false;
    int32_t StartKeyFieldCount = 0;
    int32_t EndKeyFieldCount = 0;
    int32_t ScanKeyFieldCount = 0;
    bool RepairMode = false;
    TVellumRecordID CurrentRecordID;
    bool AtBegin = false;
    bool AtEnd = false;
    TVellumFilterCallback FilterCallback;

private:
    // Computes column k of recordBuffer into the computed record and returns its definition.
    const TVellumFieldDef& ComputeColumn(int32_t k, void* recordBuffer);

    std::unique_ptr<TVellumComputedColumns> computedColumns_;
    std::unique_ptr<TVellumFieldDefs> computedDefs_;
    std::vector<uint8_t> computedRecord_;

    // What SavePosition kept.
    TVellumCursorPosition savedPosition_;
    std::vector<uint8_t> savedRecord_;
    bool hasSavedPosition_ = false;
};

// ---------------------------------------------------------------------------------------------
// SQL processor and its parameters. The query fills the parameter list before each run; the
// lexer binds ":name" tokens from it.

// A query parameter: a value with a name.
class TVellumSQLParam : public TVellumVariant {
public:
    TVellumSQLParam() = default;

    // Stored form: int32 name length, the name's bytes, then the value's own stored form.
    void LoadFromStream(tw::TStream& stream) override;
    void SaveToStream(tw::TStream& stream) const override;
    // The value; also the name when source is itself a parameter.
    void Assign(const TVellumVariant& source, bool copyData = true) override;

    std::string Name;
};

// The parameters of a query; owns its items.
class TVellumSQLParams {
public:
    TVellumSQLParams() = default;
    TVellumSQLParams(const TVellumSQLParams&) = delete;
    TVellumSQLParams& operator=(const TVellumSQLParams&) = delete;
    ~TVellumSQLParams() = default;

    int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
    // Raises tw::EListError for an index outside the list. Inline: a prepared run reads its
    // parameters several times.
    TVellumSQLParam& Items(int32_t index) const
    {
        if (index < 0 || index >= Count()) [[unlikely]]
            RaiseIndexError(index);
        return *Items_[static_cast<size_t>(index)];
    }
    // Appends a parameter with no name and an empty value.
    TVellumSQLParam& Add();
    void Clear() { Items_.clear(); }
    // The first parameter whose name equals name in any letter case; null when none.
    TVellumSQLParam* FindParam(std::string_view name) const;

private:
    [[noreturn]] static void RaiseIndexError(int32_t index);
    std::vector<std::unique_ptr<TVellumSQLParam>> Items_;
};

class TVellumSQLProcessor {
public:
    explicit TVellumSQLProcessor(TVellumQueryService* query);
    virtual ~TVellumSQLProcessor();
    TVellumSQLProcessor(const TVellumSQLProcessor&) = delete;
    TVellumSQLProcessor& operator=(const TVellumSQLProcessor&) = delete;

    // Takes the text up to its terminating zero.
    virtual void SetSQLText(const char* text);
    // Base: no rows affected, no cursor.
    virtual TVellumCursor* Execute();
    void ExecSQL() { (void)Execute(); }

    TVellumQueryService* Query = nullptr;  // not owned
    uint8_t ResultReadOnly = 0;
    uint8_t RequestLive = 0;
    uint8_t InMemory = 0;
    int64_t RowsAffected = 0;
    std::string SQLText;
    std::unique_ptr<TVellumSQLParams> Params;
    bool ImplementationFlag = false;
};

} // namespace vellum
