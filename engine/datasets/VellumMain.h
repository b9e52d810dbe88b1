// The dataset unit of the engine: its process-wide start-up and shutdown, the converters between
// the dataset framework's field and index definitions and the engine's, the copy of one
// dataset's records into another, and the components over the platform's component model:
// sessions (TVellumSessionList, TVellumSession) and the database component (TVellumDatabase).
//
// Lock order: the session lock, then DatabaseDataList, then an engine database, then a table.
// The session lock is recursive and serialises session activation, automatic session numbers
// and every database open of every thread; no record operation holds it. A session and its
// databases are used by one thread at a time.
#pragma once

#include "engine/datasets/VellumLocalEngine.h"
#include "engine/storage/VellumDefs.h"
#include "engine/storage/VellumServices.h"
#include "platform/Components.h"
#include "platform/DataSet.h"
#include "platform/DataSetDefs.h"
#include "platform/Sync.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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

// The session side of the engine's component factory: the "MEMORY" connection of the session of
// that name (an empty name is "Default"); nullptr when the session or its connection is missing.
TVellumLocalSession* FindSessionConnection(const std::string& sessionName);
// The engine's component factory, which InitLocalEngine installs. Its session side is here; the
// table and query side comes with those components, and until then it answers as no factory.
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
    void UpdateOwnerDatabases();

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
    tw::TDataSet* DataSets(int index) const { return dataSets_.at(static_cast<size_t>(index)); }
    void AddDataSet(tw::TDataSet* dataSet);
    void RemoveDataSet(tw::TDataSet* dataSet);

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

    std::vector<tw::TDataSet*> dataSets_;
    std::shared_ptr<TVellumLocalSession> connection_;
    TVellumSession* session_ = nullptr;
    std::string sessionName_;
    std::string databaseName_;
    std::string databaseFileName_;
    bool keepConnection_ = true;
    bool temporary_ = false;
    bool sharedHandle_ = false;
    int32_t refCount_ = 0;
};

} // namespace vellum
