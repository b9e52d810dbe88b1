// The dataset unit of the engine: its process-wide start-up and shutdown, the converters between
// the dataset framework's field and index definitions and the engine's, the copy of one
// dataset's records into another, and the components over the platform's component model:
// sessions (TVellumSessionList, TVellumSession), the database component (TVellumDatabase), the
// dataset every table and query component derives from (TVellumDataSet) and its BLOB stream,
// the table component (TVellumTable) and the query component (TVellumQuery).
//
// Lock order: the session lock, then DatabaseDataList, then an engine database, then a table.
// The session lock is recursive and serialises session activation, automatic session numbers,
// every database open of every thread and every change to a session's database list or a
// database's name (any thread's dataset may look into the default session); no record operation
// holds it. A session and its
// databases are used by one thread at a time.
#pragma once

#include "engine/datasets/VellumLocalBLOBStream.h"
#include "engine/datasets/VellumLocalEngine.h"
#include "engine/sql/VellumExpressions.h"
#include "engine/sql/VellumSQLProcessor.h"
#include "engine/storage/VellumDefs.h"
#include "engine/storage/VellumServices.h"
#include "platform/Components.h"
#include "platform/DataLinks.h"
#include "platform/DataSet.h"
#include "platform/DataSetDefs.h"
#include "platform/Params.h"
#include "platform/StringList.h"
#include "platform/Sync.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellum {

class TVellumDataSet;
class TVellumDatabase;
class TVellumSession;
class TVellumSessionList;

// ---------------------------------------------------------------------------------------------
// Start-up and shutdown

// Once per process, before any component is used: ties the layers together (InitLocalEngine),
// creates the engine databases "MEMORY" and "TEMP" in DatabaseDataList, the session list and the
// session "Default". A second call does nothing.
void EngineStartup();
// Frees the sessions the start-up made (the others are deactivated and outlive it), then the
// engine databases with every table still in them. A call without start-up, or a second one,
// does nothing. Datasets and components that still exist stay; freeing them later touches
// nothing the shutdown freed.
void EngineShutdown();

// Every existing dataset component; a database component's rename walks it.
tw::TThreadList<TVellumDataSet*>& DatasetList();
// The engine databases ("MEMORY", then "TEMP") sessions connect to.
inline tw::TThreadList<TVellumDatabaseData*>& DatabaseDataList() { return DatabaseList(); }
// Set once a component is created in a designer; there is none here, so it stays false.
inline std::atomic<bool> DesignTimeFlag{false};
// The session list and the session "Default"; nullptr before start-up and after shutdown.
TVellumSessionList* Sessions();
TVellumSession* DefaultSession();
// The process-wide session lock (it outlives the session list).
tw::TCriticalSection& SessionLock();
// The session of that name ("Default" for an empty one); 20002 "Invalid session name '%s'" when
// there is none, also before start-up and after shutdown.
TVellumSession* SessionNamed(const std::string& name);
// Names of sessions and databases compare ignoring case.
bool SameText(std::string_view a, std::string_view b);

// The session side of the engine's component factory: the "MEMORY" connection of the session of
// that name (an empty name is "Default"); nullptr when the session or its connection is missing.
TVellumLocalSession* FindSessionConnection(const std::string& sessionName);
// The engine's component factory, which InitLocalEngine installs: sessions, tables, queries and
// the record copy.
TVellumComponentFactory& EngineComponentFactory();

// ---------------------------------------------------------------------------------------------
// Long table operations and their progress

enum TVellumTableOperation : uint8_t {
    tbopImport,
    tbopExport,
    tbopCopy,
    tbopRestructure,
    tbopRepair,
    tbopBatchAppend,
    tbopBatchUpdate,
    tbopBatchAppendUpdate,
    tbopBatchCopy,
    tbopBatchDelete,
};

// Progress in percent of a long operation; the handler may set abort.
using TVellumTableProgress =
    std::function<void(tw::TComponent* sender, double progress, TVellumTableOperation operation, bool& abort)>;

// What a table component offers the copy: its OnProgress event.
class TVellumProgressSource {
public:
    virtual ~TVellumProgressSource() = default;
    virtual const TVellumTableProgress& OnProgressEvent() const = 0;
};

// Copies every record of source into destination by field name, from the source's first record,
// and returns the source to where it stood. The progress event is that of the source (when
// progressOnSource) or of the destination, when that dataset offers one: 0 first, at most once
// per whole percent, and exactly 100 at the end. errorLog is emptied first; every record or
// field that failed adds a line ending in "\r\n", so an empty log means everything was copied. A
// record whose post failed is cancelled, so the next one goes in. A failure to start a new
// record in the destination leaves the routine after the source is back and 100 was reported.
void CopyDataSetRecords(tw::TDataSet& source, tw::TDataSet& destination, bool progressOnSource, std::string& errorLog,
                        TVellumTableOperation operation);

// ---------------------------------------------------------------------------------------------
// Definition converters

// Every "," becomes ";", then each piece between ";" is one entry, trimmed of blanks (so two
// separators in a row give an empty entry). An empty text gives none; a null list nothing.
void SplitFieldList(std::vector<std::string>* list, std::string_view text);
// Whether a field definition has the name, compared in upper case.
bool FieldDefsContain(const tw::TFieldDefs& fieldDefs, std::string_view name);
// Algorithm codes 1 ZLIB, 2 BZIP and 3 PPM stay; every other value is 0 (NONE).
uint8_t ToCompressionAlgorithm(int32_t algorithm);
uint8_t FromCompressionAlgorithm(int32_t algorithm);

// The destination lists are emptied first. Platform types without an engine type raise 30289
// "Unknown DataType: '%s'"; engine types without a platform type become ftUnknown.
void FieldDefsToEngineFieldDefs(const tw::TFieldDefs& fieldDefs, TVellumFieldDefs& engineFieldDefs);
// Every NOT NULL constraint on a field found by object id makes its definition required.
void EngineFieldDefsToFieldDefs(const TVellumFieldDefs& engineFieldDefs, const TVellumConstraintDefs& constraintDefs,
                                tw::TFieldDefs& fieldDefs);
void FieldDefsToAdvFieldDefs(const tw::TFieldDefs& fieldDefs, TVellumAdvFieldDefs& advFieldDefs);
void AdvFieldDefsToFieldDefs(const TVellumAdvFieldDefs& advFieldDefs, tw::TFieldDefs& fieldDefs);
// The fields with their sequences, defaults and BLOB options; unless the table is temporary also
// NOT NULL for required fields, CHECK for bounds and PRIMARY KEY or UNIQUE for the indexes.
void AdvFieldDefsToEngineDefs(const TVellumAdvFieldDefs& advFieldDefs, TVellumFieldDefs& engineFieldDefs,
                              const TVellumIndexDefs& engineIndexDefs, bool temporary,
                              TVellumConstraintDefs& constraintDefs);
// From a cursor's fields; NOT NULL and CHECK constraints, whose fields are found by object id
// among the table's fields (30032 / 30031 "Field #%d not found"), set Required and the bounds;
// kinds other than keys raise 30039 "Not implemented yet".
void EngineDefsToAdvFieldDefs(const TVellumFieldDefs& cursorFieldDefs, const TVellumFieldDefs& tableFieldDefs,
                              const TVellumConstraintDefs& constraintDefs, TVellumAdvFieldDefs& advFieldDefs);
// 20048 "Invalid index name '%s'" without name, 20049 "Cannot find index field '%s'" without
// fields, 20050 with the name of a field the definitions lack. ixDescending and
// ixCaseInsensitive apply to every column.
void BuildEngineIndexDef(TVellumIndexDef& indexDef, const std::string& name, const std::string& fields,
                         const tw::TFieldDefs& fieldDefs, const std::string& caseInsensitiveFields,
                         const std::string& descendingFields, tw::TIndexOptions options);
void IndexDefToEngineIndexDef(const tw::TIndexDef& indexDef, TVellumIndexDef& engineIndexDef,
                              const tw::TFieldDefs& fieldDefs);
void IndexDefsToEngineIndexDefs(const tw::TIndexDefs& indexDefs, TVellumIndexDefs& engineIndexDefs,
                                const tw::TFieldDefs& fieldDefs);
// Options are ixUnique and ixPrimary only; descending and case-insensitive columns are named.
void EngineIndexDefsToIndexDefs(const TVellumIndexDefs& engineIndexDefs, tw::TIndexDefs& indexDefs);
// Appends a FOREIGN KEY per definition; one without columns raises 11418 "Error - no columns
// specified in foreign key definition, key name = %s, reference table name = %s".
void ForeignKeyDefsToConstraintDefs(const TVellumForeignKeyDefs& foreignKeyDefs, TVellumConstraintDefs& constraintDefs);
void ConstraintDefsToForeignKeyDefs(const TVellumConstraintDefs& constraintDefs, TVellumForeignKeyDefs& foreignKeyDefs);

// ---------------------------------------------------------------------------------------------
// Sessions

// The engine handle of an active session component.
class TVellumSessionComponentManager {};

// The process's session components in creation order, and the numbers of automatic session
// names. The list owns the sessions handed to it with Own ("Default"); the others belong to
// whoever made them.
class TVellumSessionList {
public:
    TVellumSessionList() = default;
    // Deactivates every session, last first, frees the ones it owns and forgets the others.
    ~TVellumSessionList();
    TVellumSessionList(const TVellumSessionList&) = delete;
    TVellumSessionList& operator=(const TVellumSessionList&) = delete;

    // The first session added becomes the default one.
    void Add(TVellumSession* session);
    void Remove(TVellumSession* session);
    void Own(std::unique_ptr<TVellumSession> session);
    // An empty name gives the default session; otherwise the first of that name ignoring case.
    TVellumSession* FindSession(std::string_view name);
    // As FindSession; none raises 20002 "Invalid session name '%s'".
    TVellumSession* GetSession(std::string_view name);
    // Gives the session the name unless another session has it (ignoring case): then false.
    // Other threads look sessions up by name, so names change under the list's lock.
    bool Rename(TVellumSession* session, const std::string& name);
    int Count();
    // Takes the lowest free automatic number (0 for the name suffix 1); under the session lock.
    int32_t TakeAutoNumber();
    void ReleaseAutoNumber(int32_t number);

private:
    tw::TThreadList<TVellumSession*> sessions_;
    std::vector<bool> autoNumbers_;
    std::vector<std::unique_ptr<TVellumSession>> owned_;
};

class TVellumSession : public tw::TComponent {
public:
    // A session added to the session list (the first one is the default session).
    explicit TVellumSession(tw::TComponent* owner = nullptr);
    // Deactivates, leaves the list and frees the databases it made.
    ~TVellumSession() override;

    bool Active() const { return handle_ != nullptr; }
    // Activating calls OnStartup, needs a name ("Session name missing") and activates "Default"
    // first; deactivating frees the temporary databases and closes the others.
    void SetActive(bool value);
    const std::string& SessionName() const { return sessionName_; }
    // "Cannot modify SessionName while AutoSessionName is enabled", "Cannot perform this
    // operation on an active session", "Duplicate session name '%s'".
    void SetSessionName(const std::string& name);
    bool AutoSessionName() const { return autoSessionName_; }
    // On: the session is named after the component, "%s_%d" with the lowest free number.
    void SetAutoSessionName(bool value);
    void SetName(const std::string& name) override;
    // Whether the databases the session makes itself stay connected without datasets.
    bool KeepConnections = true;
    std::function<void(TVellumSession&)> OnStartup;
    bool IsDefault() const { return default_; }

    // The database component of that name for the owner, made and opened when there is none;
    // adds one use. Every failure gives nullptr.
    TVellumDatabase* OpenDatabase(const std::string& name, tw::TComponent* owner);
    // Gives back one use; at none, a database not kept connected is closed (made here: freed).
    void ReleaseDatabase(TVellumDatabase* database);
    TVellumDatabase* FindDatabaseByName(std::string_view name) const;
    TVellumDatabase* FindDatabaseFor(std::string_view name, const tw::TComponent* owner) const;
    // The connection of a connected database of that name that shares it.
    std::shared_ptr<TVellumLocalSession> FindSharedConnection(std::string_view name) const;

    // The session lock for this session's thread; nested calls only count. An inactive session
    // is activated.
    void Lock();
    void Unlock();

    void RegisterDatabase(TVellumDatabase* database);
    void UnregisterDatabase(TVellumDatabase* database);
    int DatabaseCount() const { return static_cast<int>(databases_.size()); }
    TVellumDatabase* Databases(int index) const { return databases_.at(static_cast<size_t>(index)); }

protected:
    void Notification(tw::TComponent* component, tw::TOperation operation) override;

private:
    friend class TVellumSessionList;
    void Activate();
    void Deactivate();
    void CheckInactive() const;
    // The owner's other sessions: none may switch automatic names on beside them.
    void CheckOwnerSessions(bool enabling) const;
    void AssignAutoName();
    // The owner's datasets and databases take the session's name.
    void UpdateOwnerComponents();

    TVellumSessionComponentManager* handle_ = nullptr;
    std::unique_ptr<TVellumSessionComponentManager> ownHandle_;
    std::vector<TVellumDatabase*> databases_;  // registered; owned where the session made them
    std::string sessionName_;
    bool autoSessionName_ = false;
    bool default_ = false;
    bool listed_ = false;
    bool naming_ = false;
    int32_t autoNumber_ = -1;
    int lockCount_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Database component

class TVellumDatabase : public tw::TComponent {
public:
    // Joins the owner when that is a session, else the default session.
    explicit TVellumDatabase(tw::TComponent* owner = nullptr);
    // Closes and leaves its session.
    ~TVellumDatabase() override;

    // Connects through a local engine session: "Database name missing", "Database open error"
    // for a component that is not local, 20002 for an unknown session; a failed connection
    // leaves the component disconnected. With HandleShared the connection of a connected
    // component of the same name is shared; it lives until the last component using it closes.
    void Open();
    // Closes the attached datasets, last first, and lets the connection go.
    void Close();
    bool Connected() const { return connection_ != nullptr; }
    void SetConnected(bool value) { value ? Open() : Close(); }
    // Asks the database, connecting for the question when not connected.
    bool TableExists(const std::string& tableName);

    const std::string& DatabaseName() const { return databaseName_; }
    // Refused while connected, and when another database of the session has the name (unless
    // that one is an unused temporary one, which is freed): "Cannot perform this operation on
    // an open database".
    void SetDatabaseName(const std::string& name);
    const std::string& DatabaseFileName() const { return databaseFileName_; }
    void SetDatabaseFileName(const std::string& name);
    const std::string& SessionName() const { return sessionName_; }
    // Moves the component to the session of that name (an unknown one leaves it where it is).
    void SetSessionName(const std::string& name);
    bool KeepConnection() const { return keepConnection_; }
    void SetKeepConnection(bool value);
    bool ReadOnly = false;
    bool Exclusive = false;
    bool HandleShared = false;
    bool LocalDatabase = true;

    // Made by a session for a dataset; freed when no dataset uses it (unless kept connected).
    bool Temporary() const { return temporary_; }
    // Uses taken through the session's OpenDatabase.
    int32_t RefCount() const { return refCount_; }
    TVellumSession* Session() const { return session_; }
    // The engine session while connected.
    TVellumLocalSession* Connection() const { return connection_.get(); }

    // The datasets attached to the database.
    int DataSetCount() const { return static_cast<int>(dataSets_.size()); }
    TVellumDataSet* DataSets(int index) const { return dataSets_.at(static_cast<size_t>(index)); }
    void AddDataSet(TVellumDataSet* dataSet);
    void RemoveDataSet(TVellumDataSet* dataSet);
    // Joins the session its SessionName names (when that one exists) and activates it.
    void BindToOwnSession();

protected:
    void Notification(tw::TComponent* component, tw::TOperation operation) override;

private:
    friend class TVellumSession;
    // Leaves the current session and joins the named one without activating it; an unknown
    // name changes nothing.
    void BindToSession(const std::string& name);
    void JoinSession(TVellumSession* session);
    void LeaveSession();
    void CheckInactive() const;

    std::vector<TVellumDataSet*> dataSets_;
    std::shared_ptr<TVellumLocalSession> connection_;
    TVellumSession* session_ = nullptr;
    std::string sessionName_;
    std::string databaseName_;
    std::string databaseFileName_;
    bool keepConnection_ = true;
    bool temporary_ = false;
    bool sharedHandle_ = false;
    bool closing_ = false;
    int32_t refCount_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Dataset

class TVellumDataSet;
class TVellumDataSetAccess;

// The stream a dataset hands out for a BLOB or memo field of the record of its current state,
// over the cursor's local BLOB stream. Whoever asked for it owns it; Close (or the destructor,
// which hands a failure to the exception hook) closes the field in the dataset and, when the
// value changed, marks the field modified and announces the change. When the cursor closes the
// field under it first (another stream of the field closing, a cancel, the dataset closing), it
// announces a change that went into the record then and touches nothing afterwards.
class TVellumBlobStream : public TVellumStream, public TVellumLocalBLOBOwner {
public:
    // Writing on a read-only dataset raises 10106; the dataset's OpenBlob checks the rest. A
    // write stream starts empty.
    TVellumBlobStream(tw::TField* field, tw::TBlobStreamMode mode);
    ~TVellumBlobStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    // Marks the value changed when bytes were written; writing nothing marks nothing.
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, tw::TSeekOrigin origin) override;
    int64_t GetSize() override;
    // Marks the value changed when the size took effect.
    void SetSize(int64_t newSize) override;
    void Close();

private:
    void LocalStreamFreed(bool keptInRecord) noexcept override;
    // The local stream; once it is gone 10191 "BLOB stream is closed".
    TVellumLocalBLOBStream& Local();
    // Marks the field modified and announces the change; a failure goes to the exception hook.
    void AnnounceChange() noexcept;

    TVellumLocalBLOBStream* local_ = nullptr;
    tw::TField* field_ = nullptr;
    TVellumDataSet* dataSet_ = nullptr;
    bool closed_ = false;
};

// Reasons a dataset holds its database for (bit numbers of its attach set).
enum TVellumAttachReason : uint8_t {
    arOpen = 0,
    arPrepare = 1,
    arExecute = 2,
    arMaintenance = 3,
    arFieldDefs = 4,
    arIndexDefs = 5,
    arProvider = 10,
};

// The base of the table and query components: the framework's dataset over an engine cursor,
// attached to a database component of its session while it needs one.
//
// Record buffer (R = the cursor's record data size): R bytes of record data, the 6-byte record
// ID at R, the bookmark flag at R+6 (0 current, 1 before first, 2 after last, 3 inserted), the
// calculated fields from R+7. Key buffer: R bytes of data, then at R a modified byte, an
// exclusive byte and an int32 field count (0: every field of the index). A bookmark is 7 bytes
// of which the 6 of the record ID count.
//
// Field buffers hold the engine's stored forms, so dates, times and strings pass unchanged;
// only columns narrower or wider than their field's buffer (Single, Extended, the 1-byte
// integers, Cardinal, the small autoinc types) and wide strings are converted.
class TVellumDataSet : public tw::TDataSet {
public:
    explicit TVellumDataSet(tw::TComponent* owner = nullptr);
    // Closes, lets the database go for every reason still held and leaves DatasetList.
    ~TVellumDataSet() override;
    // A dataset is larger than the allocator's small sizes, so each one allocated goes through
    // the allocator's slow path (which first merges every small block freed since); statements
    // make and free a table component each, so the last few blocks freed on a thread are kept for
    // the next dataset of the same size.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    // ---- Properties
    std::string CurrentVersion() const { return "3.01 "; }
    void SetCurrentVersion(const std::string&) {}
    const std::string& DatabaseName() const { return databaseName_; }
    // Refused on an open dataset and while a database is attached ("Cannot perform this
    // operation on an open database"); InMemory follows the name.
    void SetDatabaseName(const std::string& name);
    const std::string& SessionName() const { return sessionName_; }
    // Refused on an open dataset; an unknown name is reported when the dataset attaches.
    void SetSessionName(const std::string& name);
    bool InMemory() const { return inMemory_; }
    // Refused on an open dataset; true also sets DatabaseName to "MEMORY".
    void SetInMemory(bool value);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }
    bool StoreDefs = false;
    tw::TUpdateRecordEvent OnUpdateRecord;

    // ---- Database, cursor and definitions
    TVellumDatabase* Database() const { return database_; }
    TVellumCursor* Cursor() const { return cursor_; }
    // Takes (on) or gives back (off) one reason to hold the database; the first reason attaches
    // it (20002 for an unknown session, 11245 "Nil pointer occured" when it cannot be opened),
    // the last one lets it go.
    virtual void AttachDatabase(uint8_t reason, bool on);
    bool Attached(uint8_t reason) const { return (attachReasons_ & (1u << reason)) != 0; }
    // The reasons held, as bits.
    uint16_t AttachReasons() const { return attachReasons_; }
    // The session's database component of DatabaseName, opened; nullptr when it cannot be had.
    TVellumDatabase* AcquireDatabase();
    void ReleaseDatabase(TVellumDatabase* database);
    // A database component the default session holds for a session named later moves there.
    void CheckDatabaseSession();
    // Closes the dataset; a query also unprepares.
    virtual void CloseDataSet() { Close(); }
    // The database component went or let this dataset go while a reason still held it.
    void DatabaseDetached();

    tw::TIndexDefs& IndexDefs() { return indexDefs_; }
    TVellumFieldDefs EngineFieldDefs;
    TVellumIndexDefs EngineIndexDefs;
    TVellumAdvFieldDefs AdvFieldDefs;
    TVellumForeignKeyDefs ForeignKeyDefs;
    tw::TIndexDefs RestructureIndexDefs;
    TVellumAdvFieldDefs RestructureFieldDefs;
    TVellumForeignKeyDefs RestructureForeignKeyDefs;
    TVellumConstraintDefs ConstraintDefs;

    // ---- Keys and indexes
    void AllocKeyBuffers();
    // Makes one key buffer, cleared; none for a dataset without key buffers.
    void AllocKeyBuffer(void*& buffer);
    void FreeKeyBuffers();
    void* ClearKeyBuffer(void* buffer);
    // Cancels the cursor's range; true when a range was set through the key buffers.
    bool ClearCursorRange();
    void LoadIndexFieldMap();
    void ChangeIndex(const std::string& indexName);
    int32_t IndexFieldCount() const { return indexFieldCount_; }
    const std::vector<uint16_t>& IndexFieldMap() const { return indexFieldMap_; }
    int32_t KeySize() const { return keySize_; }

    // ---- What the SQL layer uses. Field numbers count in the dataset's field list, or in the
    // table's full list with tableNumbering.
    void GetFieldValue(TVellumVariant& value, int32_t fieldNo, bool copy, bool tableNumbering);
    void SetFieldValue(const TVellumVariant& value, int32_t fieldNo, bool tableNumbering);
    void GetCurrentRecordID(TVellumRecordID& recordID);
    void AcquireTable();
    void ReleaseTable();
    // Shows only the named fields under the display names, on the same cursor reopened.
    TVellumDataSet& SetProjection(const std::vector<std::string>& fieldNames,
                                  const std::vector<std::string>& displayNames);
    bool Projected() const { return projected_; }
    // The cursor owns the expression from the call on (without a cursor, 10300, the caller).
    void SetFilterExpression(TVellumExpression* expression);
    // Delete, or update, every record of the cursor's view, from the first record on.
    void BatchDelete();
    void BatchUpdate(const std::vector<std::string>& fieldNames, const std::vector<TVellumVariant*>& values);
    // The engine's view of this dataset.
    TVellumDataSetService& Service();

    // ---- BLOBs
    std::unique_ptr<tw::TStream> CreateBlobStream(tw::TField* field, tw::TBlobStreamMode mode) override;
    // The cursor's stream of the field in the record of the current state.
    TVellumLocalBLOBStream* OpenBlob(tw::TField* field, tw::TBlobStreamMode mode);
    void CloseBlob(tw::TField* field) override;
    bool IsWideMemoField(tw::TField* field);

    // ---- Fields, bookmarks, navigation, search and filters
    bool GetFieldData(tw::TField* field, void* buffer) override;
    void SetFieldData(tw::TField* field, const void* buffer) override;
    bool GetCurrentRecord(tw::TRecordBuffer buffer) override;
    bool BookmarkValid(const tw::TBookmark& bookmark) override;
    int CompareBookmarks(const tw::TBookmark& bookmark1, const tw::TBookmark& bookmark2) override;
    void SetActive(bool value) override;
    void SetRecNo(int value) override;
    bool Locate(const std::string& keyFields, const std::vector<tw::Variant>& keyValues,
                tw::TLocateOptions options) override;
    std::vector<tw::Variant> Lookup(const std::string& keyFields, const std::vector<tw::Variant>& keyValues,
                                    const std::string& resultFields) override;
    // Finds the record in the cursor's view and makes it the cursor's current one.
    bool LocateInCursor(const std::string& keyFields, const std::vector<TVellumVariant*>& keyValues,
                        tw::TLocateOptions options);
    void ApplyFilter();
    void RemoveFilter();
    void SetFilterText(const std::string& value) override;
    void SetFiltered(bool value) override;
    void SetFilterOptions(tw::TFilterOptions value) override;
    void SetOnFilterRecord(tw::TFilterRecordEvent value) override;

    // ---- Provider interface
    void PSStartTransaction() override { AttachDatabase(arProvider, true); }
    void PSEndTransaction(bool) override { AttachDatabase(arProvider, false); }
    bool PSInTransaction() override;
    bool PSIsSQLBased() override { return true; }
    bool PSIsSQLSupported() override { return true; }
    std::string PSGetQuoteChar() override { return "'"; }
    bool PSUpdateRecord(tw::TUpdateKind kind, tw::TDataSet& delta) override;

    using tw::TDataSet::ActiveBuffer;
    using tw::TDataSet::BufferCount;

protected:
    // The cursor of a new open; the base has none. The table and the query make theirs.
    virtual TVellumCursor* CreateCursor() { return nullptr; }
    // The cursor an open makes, with the database held for it, while the dataset stays closed;
    // the next open takes that cursor as it stands. The second call lets it go again.
    void MakeCursorOnly();
    void FreeCursorOnly();
    // Opens the dataset over that cursor; projected: the cursor shows a projection set on it.
    void OpenOverCursorOnly(bool projected);
    // Frees the cursor unless it was supplied; the dataset has none afterwards.
    virtual void FreeCursor();
    // The end of every open; the table applies its master-detail range here.
    virtual void CursorReady() {}
    // Whether the dataset searches and ranges by key: only then does an open make the key
    // buffers. A query never does.
    virtual bool UsesKeyBuffers() const { return true; }
    // A cursor handed in: the next open takes it instead of making one, and closing keeps it.
    TVellumCursor* SuppliedCursor = nullptr;
    // Set by a query whose next open shows the result of its last open again, run anew over the
    // same columns: the definitions and the fields of that open stay as they are.
    bool SameResultShape = false;
    // Default fields a close kept (KeepsFieldsOnClose); the query frees them when its next
    // result may have other columns.
    bool KeptFields = false;
    // Whether a close keeps the default fields and the field definitions for the next open.
    virtual bool KeepsFieldsOnClose() const { return false; }
    // Whether an open copies the cursor's fields into EngineFieldDefs: a table reads them to
    // make a missing in-memory table again and to look up field types; a query never does.
    virtual bool KeepsEngineFieldDefs() const { return true; }
    // Whether freed record buffers are kept for the next ones of the same size (a prepared query
    // opened again and again).
    virtual bool KeepsRecordBuffers() const { return false; }
    // Frees the record buffers kept.
    void FreeSpareRecordBuffers() noexcept;
    // Frees the fields a close kept.
    void DropKeptFields();
    // The cursor shown and the supplied one belong to someone who frees them: the dataset lets
    // go of both without freeing either.
    void ForgetCursor()
    {
        cursor_ = nullptr;
        SuppliedCursor = nullptr;
    }

    // The record buffer of the current state: the active buffer in browse (none when empty),
    // edit and insert; the key buffer being edited; the calculation or filter buffer.
    void* CurrentRecordBuffer();
    // Made (cleared) on first use: most opens never set a key or a range.
    void* KeyBuffer(int which)
    {
        void*& buffer = keyBuffers_[static_cast<size_t>(which)];
        if (!buffer && cursor_) AllocKeyBuffer(buffer);
        return buffer;
    }
    // The key buffer set-key edits (one of the six, or none).
    void* CurrentKeyBuffer = nullptr;

    // The framework's cursor.
    tw::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(tw::TRecordBuffer& buffer) override;
    void GetBookmarkData(tw::TRecordBuffer buffer, void* data) override;
    void SetBookmarkData(tw::TRecordBuffer buffer, const void* data) override;
    tw::TBookmarkFlag GetBookmarkFlag(tw::TRecordBuffer buffer) override;
    void SetBookmarkFlag(tw::TRecordBuffer buffer, tw::TBookmarkFlag flag) override;
    tw::TGetResult GetRecord(tw::TRecordBuffer buffer, tw::TGetMode mode, bool doCheck) override;
    uint16_t GetRecordSize() override;
    void InternalAddRecord(tw::TRecordBuffer buffer, bool append) override;
    void InternalClose() override;
    void InternalDelete() override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalGotoBookmark(const void* bookmark) override;
    void InternalInitFieldDefs() override;
    void InternalInitRecord(tw::TRecordBuffer buffer) override;
    void InternalOpen() override;
    void InternalPost() override;
    void InternalSetToRecord(tw::TRecordBuffer buffer) override;
    bool IsCursorOpen() override { return cursor_ != nullptr; }
    void InternalCancel() override;
    void InternalEdit() override;
    void InternalInsert() override;
    void InternalRefresh() override;
    int GetRecordCount() override;
    int GetRecNo() override;
    bool GetCanModify() override { return !readOnly_; }
    bool GetIsIndexField(tw::TField* field) override;
    bool FindRecord(bool restart, bool goForward) override;
    void ClearCalcFields(tw::TRecordBuffer buffer) override;
    void InitRecord(tw::TRecordBuffer buffer) override;
    void OpenCursor(bool infoQuery) override;
    void CloseCursor() override;

private:
    friend class TVellumDatabase;
    friend class TVellumSession;
    friend class TVellumBlobStream;
    friend class TVellumDataSetAccess;

    // The record data size R of the cursor's records.
    int32_t RecordDataSize() const { return cursor_->RecordIDOffset; }
    void FreeOldRecord();
    // Default fields show the labels the cursor's projection gives them.
    void ShowProjectionLabels();
    // The table field number of a data field (-1 for other fields).
    int32_t TableFieldNoOf(const tw::TField* field) const;
    // The dataset's field showing the table field or the listed field (nullptr when none).
    tw::TField* FieldForValue(int32_t fieldNo, bool tableNumbering) const;
    // The filter text and options stored and applied at once.
    void SetFilterData(const std::string& text, tw::TFilterOptions options);
    // Locate with the before- and after-scroll events around LocateInCursor.
    bool LocateWith(const std::string& keyFields, const std::vector<TVellumVariant*>& keyValues,
                    tw::TLocateOptions options);
    bool FilterRecordCallback(void* recordBuffer);
    // Removes the dataset from its database and lets the session have it back.
    void Detach(bool release);
    // Names that other threads' rename walks read are written under DatasetList's lock.
    void StoreNames(const std::string& databaseName, const std::string& sessionName);

    TVellumCursor* cursor_ = nullptr;
    TVellumDatabase* database_ = nullptr;
    std::string databaseName_ = "MEMORY";
    std::string sessionName_;
    bool inMemory_ = true;
    bool readOnly_ = false;
    uint16_t attachReasons_ = 0;
    void* filterBuffer_ = nullptr;
    // Whether the filter buffer is one of the dataset's own, with room for the calculated fields.
    bool filterBufferIsOwn_ = false;
    // Set while a search honours the filter although Filtered is off.
    bool searchFiltering_ = false;
    int32_t indexFieldCount_ = 0;
    std::vector<uint16_t> indexFieldMap_;
    int32_t keySize_ = 0;
    void* oldRecord_ = nullptr;
    std::array<void*, 6> keyBuffers_{};
    // Record buffers freed while KeepsRecordBuffers, all of spareRecordSize_ bytes.
    std::vector<void*> spareRecords_;
    int64_t spareRecordSize_ = 0;
    bool fetched_ = false;
    bool projected_ = false;
    bool positioned_ = false;
    tw::TIndexDefs indexDefs_{this};
    std::unique_ptr<TVellumDataSetAccess> service_;
};

// The engine's view of a dataset component (VellumServices.h): every call goes to the dataset.
// The views of the table and the query build on it.
class TVellumDataSetAccess : public virtual TVellumDataSetService {
public:
    explicit TVellumDataSetAccess(TVellumDataSet& dataSet) : dataSet_(dataSet) {}
    TVellumDataSet& DataSet() const { return dataSet_; }

    void SetDatabaseName(const std::string& name) override;
    std::string GetDatabaseName() const override;
    void SetSessionName(const std::string& name) override;
    std::string GetSessionName() const override;
    void SetInMemory(uint8_t inMemory) override;
    uint8_t GetInMemory() const override;
    void Open() override;
    void Close() override;
    bool Active() const override;
    void Insert() override;
    void Edit() override;
    void Post() override;
    void Cancel() override;
    void First() override;
    void Next() override;
    void Prior() override;
    bool Eof() override;
    void Last() override;
    bool Bof() override;
    int64_t GetRecordCount() override;
    bool Locate(const std::string& fieldName, const TVellumVariant& value) override;
    int32_t FieldCount() override;
    // The 0-based position of the field in the dataset's field definitions.
    int32_t FieldNoByName(const std::string& name) override;
    std::unique_ptr<tw::TStream> CreateBlobStream(int32_t fieldNo, uint8_t mode) override;
    void GetFieldValue(TVellumVariant& value, int32_t fieldNo, bool copy, bool tableNumbering) override;
    void SetFieldValue(const TVellumVariant& value, int32_t fieldNo, bool flag) override;
    void GetCurrentRecordID(TVellumRecordID& recordID) override;
    void AcquireTable() override;
    void ReleaseTable() override;
    void SetFilterExpression(TVellumExpression* expression) override;
    void SetProjection(const std::vector<std::string>& names, const std::vector<std::string>& displayNames) override;
    // The view is the dataset's cursor's own.
    void BatchUpdate(TVellumRecordBitmap* view, const std::vector<std::string>& columnNames,
                     const std::vector<TVellumVariant*>& values) override;
    void BatchDelete(TVellumRecordBitmap* view) override;
    TVellumCursor* Cursor() override;

private:
    TVellumDataSet& dataSet_;
};

// Key buffers of a dataset, in the order they are allocated.
enum TVellumKeyBuffer : int {
    kbLookup,
    kbRangeStart,
    kbRangeEnd,
    kbCurRangeStart,
    kbCurRangeEnd,
    kbSave,
};


// ---------------------------------------------------------------------------------------------
// Table component

class TVellumTableAccess;

// One table of an engine database as a dataset: the table's name and creation options, the
// active index chosen by name or by fields, index maintenance, the table-level operations on a
// closed table, key search, ranges and master/detail through the active index, and whole-table
// transfer to files and streams. Field and index definitions set before Open make a table
// missing from "MEMORY" or "TEMP"; an existing one opens with its own.
//
// Key buffers (see TVellumDataSet): edited through the fields between SetKeyBuffer and
// PostKeyBuffer (or Post); the current range is the pair the cursor was last given, so that a
// range is handed over again only when a key changed.
class TVellumTable : public TVellumDataSet, public TVellumProgressSource {
public:
    // Named "Table" plus a random number, in "MEMORY", growing by 1000 records.
    explicit TVellumTable(tw::TComponent* owner = nullptr);
    ~TVellumTable() override;

    // ---- Properties
    TVellumTableProgress OnProgress;
    const TVellumTableProgress& OnProgressEvent() const override { return OnProgress; }
    const std::string& TableName() const { return tableName_; }
    // A different name needs the table closed; it marks the index definitions out of date.
    void SetTableName(const std::string& name);
    bool Exclusive() const { return exclusive_; }
    void SetExclusive(bool value);
    bool Temporary() const { return temporary_; }
    // Needs the table closed; true also moves it to "TEMP".
    void SetTemporary(bool value);
    int32_t MemoryTableAllocBy() const { return memoryTableAllocBy_; }
    void SetMemoryTableAllocBy(int32_t value) { memoryTableAllocBy_ = value; }
    // The index selector: by name or by a ";"-separated field list. Reading the other kind gives
    // an empty text. On an open table the cursor switches at once; a name no index has raises
    // 10325 and keeps the previous index.
    std::string IndexName() const { return byFields_ ? std::string() : indexSelector_; }
    void SetIndexName(const std::string& name);
    std::string IndexFieldNames() const { return byFields_ ? indexSelector_ : std::string(); }
    void SetIndexFieldNames(const std::string& names);
    void SetIndexDefs(const tw::TIndexDefs& indexDefs);
    // Whether the table is in its database; false when no database can be had.
    bool Exists();

    // ---- Table operations; each needs the table closed and works through a cursor of its own.
    void CreateTable();
    void DeleteTable(bool ignoreForeignKeys = false);
    void RenameTable(const std::string& newName);
    void RenameField(const std::string& oldName, const std::string& newName);
    void DropConstraint(const std::string& name, bool cascade);
    // Open or closed. Field lists are separated by ";" or ",".
    void AddIndex(const std::string& name, const std::string& fields, tw::TIndexOptions options = 0,
                  const std::string& descendingFields = "", const std::string& caseInsensitiveFields = "");
    void DeleteIndex(const std::string& name);
    // The index whose columns match the lists as the SQL layer builds them; empty when none.
    void FindIndexForColumns(const std::vector<std::string>& fields, const std::vector<std::string>& directions,
                             const std::vector<std::string>& cases, std::string& indexName);
    // The last autoinc value given in this session; need the table open.
    int64_t GetLastAutoinc(int32_t fieldNo);
    int64_t GetLastAutoincByName(const std::string& fieldName);
    void SetLastAutoinc(int32_t fieldNo, int64_t value);

    // ---- Keys and ranges (buffers kbLookup .. kbSave)
    void* GetKeyBuffer(int index) { return KeyBuffer(index); }
    // Starts editing a key buffer through the fields; clear empties it first.
    void SetKeyBuffer(int index, bool clear);
    void SetKey() { SetKeyBuffer(kbLookup, true); }
    void EditKey() { SetKeyBuffer(kbLookup, false); }
    // Ends key editing: commit keeps the key, otherwise it is restored.
    void PostKeyBuffer(bool commit);
    // Makes the first record matching the lookup key current; false leaves the position.
    bool GotoKey();
    void SetRangeStart() { SetKeyBuffer(kbRangeStart, true); }
    void SetRangeEnd() { SetKeyBuffer(kbRangeEnd, true); }
    void ApplyRange();
    void CancelRange();
    // Hands the range keys to the cursor; false when they equal the range it has.
    bool SetCursorRange();
    // The platform's post, then the end of a key edit.
    void Post() override;

    // ---- Master/detail: the table keeps a range over its index fields equal to the master's
    // fields of the current master record.
    tw::TDataSource* MasterSource() const;
    // "Circular datalinks are not allowed" for a source that follows this table.
    void SetMasterSource(tw::TDataSource* source);
    const std::string& MasterFields() const;
    void SetMasterFields(const std::string& fields);
    tw::TDataSource* GetDataSource() const override { return MasterSource(); }

    // ---- Files and streams. A load gives the table the name stored in the stream; a save to a
    // file replaces the file only once the whole stream is written. Algorithm 1 ZLIB, 2 BZIP,
    // 3 PPM, any other value none.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName, int32_t algorithm = 0, int32_t mode = 0, uint8_t level = 0);
    void LoadFromStream(tw::TStream& stream);
    void SaveToStream(tw::TStream& stream, int32_t algorithm = 0, int32_t mode = 0, uint8_t level = 0);
    // A copy of a "MEMORY" table for saving it while the program works with it: other datasets
    // may have the table open, and no change reaches it while the copy is written (uncompressed)
    // under the database's and the table's locks. With yield, a thread that has to wait for
    // either lock meanwhile sets *yield: a stream that then raises ends the copy and gives the
    // locks up at once. Needs the component closed. Answers the table's edit count the copy holds.
    uint64_t SaveCopyToStream(tw::TStream& stream, std::atomic<bool>* yield = nullptr);
    // Counts the changes of what a save of the table writes; a copy whose count is still the
    // table's holds the table as it stands. The component open or closed.
    uint64_t EditCount();
    // Rebuild the table from a dataset, or from the restructure definitions (an autoinc field
    // kept goes on from where its sequence stood); every failure appends a line ending in "\r\n"
    // to log, and the answer is whether log is unchanged.
    bool ImportTable(tw::TDataSet& source, std::string& log);
    bool RestructureTable(std::string& log);

    // ---- Provider roles
    // The index a provider orders by: the selected one, else the first primary, else the first
    // unique index whose fields all exist; false when none.
    bool PSGetDefaultOrder(tw::TIndexDef& order);
    std::string PSGetKeyFields();
    std::string PSGetTableName() const { return tableName_; }
    // The index definitions with any of the options (all of them for none).
    std::vector<tw::TIndexDef> PSGetIndexDefs(tw::TIndexOptions options);
    // A range from the parameters (by name, or by position in the index); none cancels it.
    void PSSetParams(const tw::TParams& params);
    void PSSetCommandText(const std::string& text);

    // The engine's view of this table.
    TVellumTableService& TableService();
    // The restructure lists follow the definitions each open reads. A component that only a
    // statement reads (the engine's view of a table) copies them later, when they are asked
    // for through SettleRestructureDefs or the open table closes, not when it goes.
    void DeferRestructureDefs() { deferRestructureDefs_ = true; }
    void SettleRestructureDefs();

    // ---- A table a statement reads through its cursor: the open makes the cursor alone, with
    // no fields, field definitions or record buffers of the dataset; the first use of the
    // dataset opens it over that cursor, as it stands then.
    void OpenCursorOnly();
    bool CursorOnly() const { return cursorOnly_; }
    // Opens the dataset over the cursor as it stands.
    void OpenOverCursor();
    // The field definitions of the cursor's projection, while the table is open so.
    TVellumAdvFieldDefs& CursorAdvFieldDefs();
    // A projection was set on the cursor: the definitions above follow it at the next ask.
    void CursorProjected()
    {
        cursorProjected_ = true;
        cursorAdvDefsRead_ = false;
    }
    // Closes a table that was only ever opened through its cursor and makes it as new (no
    // owner, name "Table" plus a random number, "MEMORY", no session), for the next statement
    // to take. False when it was opened as a dataset or holds anything a new table has not:
    // then it is to be freed.
    bool Recycle() noexcept;

protected:
    TVellumCursor* CreateCursor() override;
    void CloseCursor() override;
    void CursorReady() override;
    void DoOnNewRecord() override;
    void InitFieldDefs() override;

public:
    void DataEvent(tw::TDataEvent event, intptr_t info) override;
    void UpdateIndexDefs() override;

private:
    // A cursor for this table's name and options, on the attached database, not yet open;
    // noCursor is the code raised when the database is not a local one.
    std::unique_ptr<TVellumCursor> MakeCursor(int32_t noCursor);
    // MakeCursor with the component's definitions, then the table opened (made when missing).
    std::unique_ptr<TVellumCursor> OpenNewCursor();
    // Persistent data fields without a definition get one.
    void AddPersistentFieldDefs();
    // Runs op with an exclusive cursor of its own on the closed table, under reason 3; the
    // options refuse a read-only database first and give the cursor the growth step.
    using MaintainOptions = uint8_t;
    static constexpr MaintainOptions kCheckWritable = 1;
    static constexpr MaintainOptions kWithAllocBy = 2;
    void Maintain(int32_t noCursor, const std::function<void(TVellumCursor&)>& op, MaintainOptions options = 0);
    void CheckDatabaseWritable() const;
    // Runs op with the open table's cursor or a new one, switched to exclusive, under reason 5.
    void ChangeIndexes(const std::function<void(TVellumCursor&)>& op);
    // opening: the cursor being opened, which the definitions come from.
    std::string IndexNameOfSelector(const std::string& selector, bool byFields, TVellumCursor* opening = nullptr);
    void SetIndex(const std::string& selector, bool byFields);
    // Refills IndexDefs when out of date, from the given cursor, the open one or a new one.
    void ReadIndexDefs(TVellumCursor* openCursor);
    // The field (with the foreign keys) or the index definitions were read: the restructure
    // lists take them, now or, deferred, when settled.
    void RestructureDefsRead(bool fields, bool indexes);
    // The dataset field at a position of the active index; raises when there is none.
    tw::TField* IndexField(size_t position);
    bool MasterLinked() const;
    void SetMasterRange();
    void ApplyMasterRange();
    void MasterChanged();
    void MasterDisabled();
    // Drops the table of that name quietly (a table made aside).
    void DropTableNamed(const std::string& name) noexcept;

    std::string tableName_;
    std::string indexSelector_;
    bool byFields_ = false;
    bool deferRestructureDefs_ = false;
    bool restructureFieldsPending_ = false;
    bool restructureIndexesPending_ = false;
    bool exclusive_ = false;
    bool temporary_ = false;
    int32_t memoryTableAllocBy_ = 1000;
    std::unique_ptr<tw::TMasterDataLink> masterLink_;
    std::unique_ptr<TVellumTableAccess> tableService_;
    // Open through its cursor alone (OpenCursorOnly), and what that open holds: the record
    // buffer the cursor reads into until a dataset gives it its own.
    bool cursorOnly_ = false;
    bool cursorAdvDefsRead_ = false;
    bool openingCursorOnly_ = false;
    bool openedAsDataSet_ = false;
    bool cursorProjected_ = false;
    // The name the component was made with, which a recycled one takes again.
    std::string madeName_;
    void* cursorRecord_ = nullptr;
    int32_t cursorRecordSize_ = 0;
    // Frees the cursor of an open through it alone, and its record buffer; keepCursor hands the
    // cursor, closed, to the cursors kept for the next statements instead, and keeps the buffer
    // for the table's next open.
    void CloseCursorOnly(bool keepCursor = false) noexcept;
    void KeepCursor() noexcept;
};

// ---------------------------------------------------------------------------------------------
// Query component

class TVellumQuery;
class TVellumQueryAccess;

// Keeps a query on its master's current record: the query runs again, with the parameters taking
// the master's field values of their names, when the link comes or goes and when the master
// record changes as a whole.
class TVellumQueryDataLink : public tw::TDetailDataLink {
public:
    explicit TVellumQueryDataLink(TVellumQuery& query) : query_(query) {}
    tw::TDataSet* DetailDataSet() const override;

protected:
    void ActiveChanged() override;
    // The master leaves an edit: the query leaves its own first.
    void CheckBrowseMode() override;
    void RecordChanged(tw::TField* field) override;

private:
    TVellumQuery& query_;
};

// The engine's view of a query (the statement processor's service): the query's text,
// parameters and runs.
class TVellumQueryAccess : public TVellumDataSetAccess, public TVellumQueryService {
public:
    explicit TVellumQueryAccess(TVellumQuery& query);

    void SetSQL(const std::string& text) override;
    // The processor's parameters while prepared; an empty list otherwise.
    TVellumSQLParams& Params() override;
    void SetRequestLive(uint8_t requestLive) override;
    void Prepare() override;
    void ExecSQL() override;
    int32_t RowsAffected() override;

private:
    TVellumQuery& query_;
    TVellumSQLParams none_;
};

// SQL text as a dataset. The text goes to a statement processor, which exists while the query
// is prepared and owns the statements and their results: the cursor of the last statement's
// result is shown (as the supplied cursor) and never freed by the query.
//
// A query not prepared with Prepare is prepared by each open and ExecSQL and unprepared again
// when it closes or the ExecSQL ends, so it runs its text at every open; one prepared with
// Prepare keeps its processor, and its result, until UnPrepare, a change of SQL or its end, so
// a close and a new open show the same result without running the text again.
class TVellumQuery : public TVellumDataSet {
public:
    explicit TVellumQuery(tw::TComponent* owner = nullptr);
    ~TVellumQuery() override;

    // ---- Properties
    // Every change of the lines closes and unprepares the query and, with ParamCheck, finds the
    // parameters of the whole text again, keeping the values of those whose names stay.
    tw::TStringList& SQL() { return sql_; }
    const tw::TStringList& SQL() const { return sql_; }
    // Takes the lines only when their text differs.
    void SetSQL(const tw::TStringList& lines);
    tw::TParams& Params() { return params_; }
    // Each parameter takes the value of the one of its name.
    void SetParams(const tw::TParams& params);
    bool ParamCheck = true;
    // Ask for a result that can be edited; read when the query prepares.
    bool RequestLive = false;
    // Keep the result a copy also where it could be the one table it reads (read when the query
    // prepares): the result then stays as it was read while that table changes.
    bool CopiesResult = false;
    // The statement classes its processors run (tests give their own).
    TVellumSQLCommandClasses CommandClasses = DefaultSQLCommandClasses();
    // The master; "Circular datalinks are not allowed" for a source that follows this query.
    tw::TDataSource* DataSource() const;
    void SetDataSource(tw::TDataSource* source);
    tw::TDataSource* GetDataSource() const override { return DataSource(); }

    // ---- Running
    // 30141 on a query with a cursor, 30142 "No SQL statement available" for a text shorter
    // than two characters; holds the database until UnPrepare.
    void Prepare();
    // An open query is closed first.
    void UnPrepare();
    bool Prepared() const { return processor_ != nullptr; }
    // Runs the text on a closed query ("Cannot perform this operation on an open dataset")
    // and drops any result; 20034 "No SQL statement available" without lines.
    void ExecSQL();
    // While prepared, the rows the last run touched (the sum over its statements); else what
    // the last run before unpreparing left when it gave no result, or -1.
    int32_t RowsAffected() const;
    // The processor while prepared.
    TVellumLocalSQLProcessor* Processor() const { return processor_.get(); }

    // Unprepares before the database goes with the last reason.
    void AttachDatabase(uint8_t reason, bool on) override;
    void CloseDataSet() override;
    // The master's fields named like parameters, and the query's fields of those names.
    void GetDetailLinkFields(std::vector<tw::TField*>& masterFields, std::vector<tw::TField*>& detailFields) override;

    // ---- Provider roles
    void PSExecute() { ExecSQL(); }
    // The order of the text's ORDER BY (its fields, the descending ones marked); false without.
    bool PSGetDefaultOrder(tw::TIndexDef& order);
    tw::TParams& PSGetParams() { return params_; }
    // The one table after FROM; empty when there are several or none.
    std::string PSGetTableName();
    // A non-empty text replaces SQL.
    void PSSetCommandText(const std::string& text);
    // Non-empty parameters give their values to Params; then the query closes.
    void PSSetParams(const tw::TParams& params);

    // The engine's view of this query.
    TVellumQueryService& QueryService();

protected:
    // Runs the text: the result cursor of its last statement, or none.
    TVellumCursor* CreateCursor() override;
    // A result kept from the run before is shown again only for the parameter values it was
    // made with; with other values the statement runs again.
    void OpenCursor(bool infoQuery) override;
    // A prepared query keeps its fields for a next run over the same columns.
    bool KeepsFieldsOnClose() const override;
    bool KeepsRecordBuffers() const override;
    bool UsesKeyBuffers() const override { return false; }
    bool KeepsEngineFieldDefs() const override { return false; }

private:
    friend class TVellumQueryDataLink;

    void SQLChanged();
    void SetPrepared(bool value);
    TVellumCursor* Run(bool withResult);
    void SetParamsFromMaster();
    void FillProcessorParams();
    // Closes and opens again on the master's current record.
    void RefreshParams();
    // The provider roles' reading of the text; the lexer's errors pass.
    bool DefaultOrderOfText(tw::TIndexDef& order);
    std::string TableNameOfText();

    tw::TStringList sql_;
    tw::TParams params_;
    std::unique_ptr<TVellumLocalSQLProcessor> processor_;
    std::optional<TVellumQueryDataLink> masterLink_;
    int32_t savedRowsAffected_ = -1;
    bool noResult_ = false;
    // The parameters' types and values of the last run.
    std::vector<std::pair<tw::TFieldType, tw::Variant>> runParams_;
    // The engine's view, made when it is first asked for.
    std::optional<TVellumQueryAccess> queryService_;
};

// A query component as subqueries drive it; the view owns its query.
class TVellumExprQueryAccess : public TVellumExprQuery {
public:
    explicit TVellumExprQueryAccess(std::unique_ptr<TVellumQuery> query = std::make_unique<TVellumQuery>());
    ~TVellumExprQueryAccess() override;
    TVellumQuery& Query() { return *query_; }

    void SetSQLText(const std::string& text) override;
    void SetDatabaseName(const std::string& name) override { query_->SetDatabaseName(name); }
    void SetSessionName(const std::string& name) override { query_->SetSessionName(name); }
    void SetInMemory(bool inMemory) override { query_->SetInMemory(inMemory); }
    void Prepare() override { query_->Prepare(); }
    int32_t ParamCount() override { return query_->Params().Count(); }
    std::string ParamName(int32_t index) override { return query_->Params()[index].Name; }
    // The value's type becomes the parameter's.
    void SetParamValue(int32_t index, const TVellumVariant& value) override;
    void Open() override { query_->Open(); }
    void Close() override { query_->Close(); }
    int32_t RecordCount() override { return query_->RecordCount(); }
    bool Eof() override { return query_->Eof(); }
    std::string FieldName(int32_t fieldNo) override;
    void GetFieldValue(TVellumVariant& value, int32_t fieldNo) override;
    bool Locate(const std::string& fieldName, const tw::Variant& value) override;

private:
    std::unique_ptr<TVellumQuery> query_;
};

// ---------------------------------------------------------------------------------------------
// Components the engine makes

// Learns when the component it watches goes with its owner first.
class TVellumComponentWatch : public tw::TComponent {
public:
    explicit TVellumComponentWatch(tw::TComponent* watched);
    ~TVellumComponentWatch() override;
    bool Alive() const { return watched_ != nullptr; }

protected:
    void Notification(tw::TComponent* component, tw::TOperation operation) override;

private:
    tw::TComponent* watched_;
};

// The engine's view of a component made for it: freeing the view frees the component unless
// the component's owner freed it first.
template <class Access, class Component>
class TVellumOwnedAccess : public Access {
public:
    explicit TVellumOwnedAccess(Component* component) : Access(*component), component_(component), watch_(component) {}
    ~TVellumOwnedAccess() override
    {
        if (watch_.Alive()) delete component_;
    }

private:
    Component* component_;
    TVellumComponentWatch watch_;
};

// The session of the query whose text runs on this thread, or null. The table components the
// engine makes for its statements (operator results, DISTINCT tables) join it: a query's thread
// owns its session, not the default one that other threads use as well.
const std::string* RunningQuerySession();

// A table component the engine's view opened through its cursor alone opens as a dataset; code
// that reads a component as a dataset rather than through its view calls this first.
void SettleDataSet(TVellumDataSetService& service);

// The factory's table and query sides: a new component with the owner, as the engine drives it;
// a table in the running query's session.
std::unique_ptr<TVellumTableService> CreateTableService(tw::TComponent* owner);
std::unique_ptr<TVellumQueryService> CreateQueryService(tw::TComponent* owner);
// The expressions' factory of table and query components.
TVellumExprDatasets& EngineExprDatasets();

} // namespace vellum
