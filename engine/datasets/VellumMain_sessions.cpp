// The session components, their process-wide list, and the database component through which
// datasets reach an engine database.
#include "engine/datasets/VellumMain.h"

#include "engine/storage/VellumBase.h"
#include "platform/Collation.h"
#include "platform/DatabaseErrors.h"
#include "platform/PerThread.h"

#include <algorithm>
#include <atomic>

namespace vellum {

namespace {

// The engine handle "Default" holds while active, and the handle of the session that last took
// the session lock; both under the session lock.
std::unique_ptr<TVellumSessionComponentManager> engineManager;
// Owns nothing: it points into engineManager or into some session's ownHandle_, so Deactivate
// redirects or clears it whenever it destroys a manager.
TVellumSessionComponentManager* currentHandle = nullptr;

// Rises with every change to a session list (a session added, removed or renamed, a list gone):
// an answer of FindSession stands while it stays.
std::atomic<uint64_t> sessionListChanges{0};

// The last session this thread looked up, with what the answer was found at.
struct LastSessionFound {
    const TVellumSessionList* List = nullptr;
    uint64_t Changes = 0;
    std::string Name;
    // Null is a remembered answer too: a name that was not found stays not found until the count
    // changes.
    TVellumSession* Session = nullptr;
};

} // namespace

// The one test of equal names for sessions and databases; only the remembered answer in
// FindSession compares names exactly.
bool SameText(std::string_view a, std::string_view b)
{
    return tw::AnsiSameText(a, b);
}

// A list that is already gone gives the same error as an unknown name, so callers never get null.
TVellumSession* SessionNamed(const std::string& name)
{
    TVellumSessionList* list = Sessions();
    if (!list) throw EVellumException(20002, "Invalid session name '%s'", {name});
    return list->GetSession(name);
}

namespace {

class EngineComponents : public TVellumComponentFactory {
public:
    std::unique_ptr<TVellumTableService> CreateTable(void* owner) override
    {
        // The cast is right only if the void pointer was made from a tw::TComponent*; one made
        // from a derived type with another base first would give a wrong address.
        return CreateTableService(static_cast<tw::TComponent*>(owner));
    }
    std::unique_ptr<TVellumQueryService> CreateQuery(void* owner) override
    {
        return CreateQueryService(static_cast<tw::TComponent*>(owner));
    }
    void CopyDataSetRecords(TVellumDataSetService& source, TVellumDataSetService& destination,
                            std::string& errorLog) override
    {
        // A cast across to an interface the service may not implement; null means it was not made
        // by these dataset components, and the copy is refused before anything is settled.
        auto* from = dynamic_cast<TVellumDataSetAccess*>(&source);
        auto* to = dynamic_cast<TVellumDataSetAccess*>(&destination);
        if (!from || !to) NotInstalled();
        // Settled through its view first, a table shows the projection set on its cursor alone.
        SettleDataSet(source);
        SettleDataSet(destination);
        // The qualifier is needed: unqualified, the name would find this member function instead
        // of the free one.
        vellum::CopyDataSetRecords(from->DataSet(), to->DataSet(), true, errorLog, tbopCopy);
    }
    TVellumLocalSessionService* FindSession(const std::string& name) override { return FindSessionConnection(name); }

private:
    [[noreturn]] static void NotInstalled() { throw tw::Exception("The dataset components are not installed"); }
};

} // namespace

TVellumComponentFactory& EngineComponentFactory()
{
    // Built on the first call and shared from then on; the language makes that first construction
    // safe between threads.
    static EngineComponents factory;
    return factory;
}

// Gives the connection of the session's "MEMORY" database, or null as soon as one step finds
// nothing; it opens nothing itself. The pointer is borrowed: the database components holding the
// connection decide how long it lives.
TVellumLocalSession* FindSessionConnection(const std::string& sessionName)
{
    TVellumSessionList* list = Sessions();
    TVellumSession* session = list ? list->FindSession(sessionName) : nullptr;
    TVellumDatabase* database = session ? session->FindDatabaseByName("MEMORY") : nullptr;
    return database ? database->Connection() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Session list

TVellumSessionList::~TVellumSessionList()
{
    // Raised before anything is torn down, so that no thread's remembered answer matches again,
    // even if a later list is made at this same address.
    sessionListChanges.fetch_add(1, std::memory_order_acq_rel);
    std::vector<TVellumSession*> all;
    {
        // The copy lets the loop below run without the list's lock and stay whole while a dying
        // session takes itself out of sessions_.
        tw::TThreadList<TVellumSession*>::Locked list(sessions_);
        all = *list;
    }
    // Newest first. Add makes a session default only in an empty list, so the default one stands
    // at the front and goes last, after the others whose Deactivate still asks for it.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        TVellumSession* session = *it;
        auto owned = std::find_if(owned_.begin(), owned_.end(), [&](const auto& s) { return s.get() == session; });
        if (owned != owned_.end()) {
            // The slot stays in owned_ holding null, which matches no later session, so the vector
            // needs no erase during the walk.
            owned->reset();
            continue;
        }
        // A session its maker still holds outlives the list: inactive, and no longer listed.
        try {
            session->SetActive(false);
        } catch (...) {
        }
        // With the flag cleared, the session's destructor skips the list and SetSessionName stores
        // a name without asking for a rename.
        session->listed_ = false;
    }
}

void TVellumSessionList::Add(TVellumSession* session)
{
    tw::TThreadList<TVellumSession*>::Locked list(sessions_);
    // Decided under the same lock as the insertion, so two threads adding their first sessions
    // cannot both become the default.
    if (list->empty()) session->default_ = true;
    list->push_back(session);
    sessionListChanges.fetch_add(1, std::memory_order_acq_rel);
}

void TVellumSessionList::Remove(TVellumSession* session)
{
    sessions_.Remove(session);
    // Must follow the removal. Raised before it, a thread could read the new count, still find the
    // session in the list and go on returning it after it is gone.
    sessionListChanges.fetch_add(1, std::memory_order_acq_rel);
}

void TVellumSessionList::Own(std::unique_ptr<TVellumSession> session)
{
    // Takes over the lifetime only; the listing itself is done by the session's constructor.
    owned_.push_back(std::move(session));
}

TVellumSession* TVellumSessionList::FindSession(std::string_view name)
{
    // Statements look the same session up again and again: the thread's last answer stands
    // while the list has not changed since (the count is read before the lookup it guards).
    LastSessionFound* last = tw::TPerThread<LastSessionFound>::Get();
    // If the list changes from 7 to 8 during the search, the answer is stored with 7 and the next
    // call searches again.
    const uint64_t changes = sessionListChanges.load(std::memory_order_acquire);
    // The name must match to the letter here. Another spelling of the same name merely misses and
    // goes through the full search, which uses SameText.
    if (last && last->List == this && last->Changes == changes && last->Name == name) return last->Session;
    TVellumSession* found = nullptr;
    {
        tw::TThreadList<TVellumSession*>::Locked list(sessions_);
        // An empty name asks for the default session. Names are compared while the list is locked
        // because Rename writes them under the same lock.
        for (TVellumSession* session : *list)
            if (name.empty() ? session->IsDefault() : SameText(session->SessionName(), name)) {
                found = session;
                break;
            }
    }
    if (last) {
        last->List = this;
        last->Changes = changes;
        last->Name.assign(name);
        last->Session = found;
    }
    return found;
}

TVellumSession* TVellumSessionList::GetSession(std::string_view name)
{
    TVellumSession* session = FindSession(name);
    if (!session) throw EVellumException(20002, "Invalid session name '%s'", {std::string(name)});
    return session;
}

// The check for duplicates and the change share one lock, so two sessions cannot take the same
// name at once. The session itself is left out of the check, which lets it change only the case of
// its name. Any number of sessions may be nameless. On false the old name stays.
bool TVellumSessionList::Rename(TVellumSession* session, const std::string& name)
{
    tw::TThreadList<TVellumSession*>::Locked list(sessions_);
    if (!name.empty())
        for (TVellumSession* other : *list)
            if (other != session && SameText(other->sessionName_, name)) return false;
    session->sessionName_ = name;
    sessionListChanges.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

int TVellumSessionList::Count()
{
    tw::TThreadList<TVellumSession*>::Locked list(sessions_);
    return static_cast<int>(list->size());
}

// Hands out the lowest free number: with slots taken, free, taken it returns 1; with three slots
// all taken it returns 3 and adds a fourth.
int32_t TVellumSessionList::TakeAutoNumber()
{
    tw::TCriticalSectionGuard guard(SessionLock());
    auto free = std::find(autoNumbers_.begin(), autoNumbers_.end(), false);
    // Worked out before push_back, which may move the storage and leave the iterator useless.
    const auto number = static_cast<int32_t>(free - autoNumbers_.begin());
    if (free == autoNumbers_.end())
        autoNumbers_.push_back(true);
    else
        *free = true;
    return number;
}

void TVellumSessionList::ReleaseAutoNumber(int32_t number)
{
    tw::TCriticalSectionGuard guard(SessionLock());
    // The range check lets through the -1 of a session that never got a number. Slots are only
    // marked free, so the numbers of other sessions keep their places.
    if (number >= 0 && static_cast<size_t>(number) < autoNumbers_.size()) autoNumbers_[static_cast<size_t>(number)] = false;
}

// ---------------------------------------------------------------------------------------------
// Session

TVellumSession::TVellumSession(tw::TComponent* owner) : tw::TComponent(owner)
{
    // Comes before the listing on purpose: if it throws, the destructor does not run, and a
    // session already listed would leave a dead pointer in the list.
    CheckOwnerSessions(false);
    if (TVellumSessionList* list = Sessions()) {
        list->Add(this);
        listed_ = true;
    }
}

TVellumSession::~TVellumSession()
{
    Destroying();
    try {
        // Errors while closing are dropped, since an exception leaving a destructor would end the
        // program.
        SetActive(false);
    } catch (...) {
    }
    if (listed_)
        if (TVellumSessionList* list = Sessions()) {
            if (autoSessionName_) list->ReleaseAutoNumber(autoNumber_);
            list->Remove(this);
        }
    // The databases this session made unregister from it while it is whole.
    DestroyComponents();
}

void TVellumSession::CheckInactive() const
{
    if (Active()) tw::DatabaseError("Cannot perform this operation on an active session", this);
}

// Keeps a session with automatic names the only session of its owner. The constructor passes false
// and is refused if a sibling has such names; turning them on passes true and is refused by any
// sibling session at all.
void TVellumSession::CheckOwnerSessions(bool enabling) const
{
    if (!Owner()) return;
    for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TVellumSession*>(Owner()->Components(i));
        if (!other || other == this) continue;
        if (enabling)
            tw::DatabaseError("Cannot enable AutoSessionName property with more than one session on a form or "
                              "data-module",
                              this);
        if (other->AutoSessionName())
            tw::DatabaseErrorFmt("Cannot add a session to the form or data-module while session '%s' has "
                                 "AutoSessionName enabled",
                                 {other->Name()}, this);
    }
}

void TVellumSession::SetActive(bool value)
{
    // Every thread's first session activates "Default": the check belongs under the lock.
    tw::TCriticalSectionGuard guard(SessionLock());
    // Activate and Deactivate are entered only on a real change, so a second call with the same
    // value does not run OnStartup again.
    if (value == Active()) return;
    if (value)
        Activate();
    else
        Deactivate();
}

void TVellumSession::Activate()
{
    // Called before the name is checked, so a handler can still supply one.
    if (OnStartup) OnStartup(*this);
    if (sessionName_.empty()) tw::DatabaseError("Session name missing", this);
    if (!default_)
        if (TVellumSession* defaultSession = DefaultSession()) defaultSession->SetActive(true);
    // The default session borrows the process-wide manager, while every other session owns a
    // separate one; Deactivate releases them by the same test.
    if (default_) {
        if (!engineManager) engineManager = std::make_unique<TVellumSessionComponentManager>();
        handle_ = engineManager.get();
    } else {
        ownHandle_ = std::make_unique<TVellumSessionComponentManager>();
        handle_ = ownHandle_.get();
    }
}

void TVellumSession::Deactivate()
{
    if (!handle_) return;
    // The databases close with this session's handle as the current one.
    currentHandle = handle_;
    // Walks by index from the back because a deleted database unregisters itself and shortens the
    // vector. With four entries, if freeing index 3 takes another along, size is 2: index 2 is
    // skipped and the walk goes on at 1.
    for (size_t i = databases_.size(); i-- > 0;) {
        if (i >= databases_.size()) continue;  // freeing one may have taken others with it
        TVellumDatabase* database = databases_[i];
        // Temporary databases were made by OpenDatabase and belong to this session; the others are
        // only closed and stay registered, ready to be opened again.
        if (database->Temporary())
            delete database;
        else
            database->Close();
    }
    if (default_) {
        engineManager.reset();
        currentHandle = nullptr;
    } else {
        ownHandle_.reset();
        TVellumSession* defaultSession = DefaultSession();
        // The old target has just been destroyed, so the current handle falls back to the default
        // session's, which is null while that session is inactive.
        currentHandle = defaultSession ? defaultSession->handle_ : nullptr;
    }
    handle_ = nullptr;
}

void TVellumSession::SetSessionName(const std::string& name)
{
    // While automatic naming is on, only AssignAutoName gets past this test, by setting naming_
    // around its call.
    if (autoSessionName_ && !naming_)
        tw::DatabaseError("Cannot modify SessionName while AutoSessionName is enabled", this);
    CheckInactive();
    TVellumSessionList* list = listed_ ? Sessions() : nullptr;
    // An unlisted session has no neighbours to clash with, so any name is accepted.
    if (!list)
        sessionName_ = name;
    else if (!list->Rename(this, name))
        tw::DatabaseErrorFmt("Duplicate session name '%s'", {name}, this);
}

void TVellumSession::SetAutoSessionName(bool value)
{
    if (value == autoSessionName_) return;
    if (value) {
        // Both checks come before a number is taken, so a refusal here uses none up.
        CheckInactive();
        CheckOwnerSessions(true);
        autoNumber_ = -1;
        if (TVellumSessionList* list = Sessions()) autoNumber_ = list->TakeAutoNumber();
        AssignAutoName();
    } else if (autoNumber_ >= 0) {
        if (TVellumSessionList* list = Sessions()) list->ReleaseAutoNumber(autoNumber_);
        autoNumber_ = -1;
    }
    autoSessionName_ = value;
}

void TVellumSession::SetName(const std::string& name)
{
    // The base goes first: AssignAutoName builds the session name from the component name just
    // stored.
    tw::TComponent::SetName(name);
    if (autoSessionName_) AssignAutoName();
}

void TVellumSession::AssignAutoName()
{
    naming_ = true;
    try {
        // Number 0 on a component called Main gives "Main_1"; without a session list the number is
        // -1 and the name becomes "Main_0".
        SetSessionName(tw::Format("%s_%d", {Name(), autoNumber_ + 1}));
    } catch (...) {
        naming_ = false;
        throw;
    }
    naming_ = false;
    UpdateOwnerComponents();
}

// Brings the datasets and databases of the same owner to the new name, leaving alone those that
// already carry it. A connected database refuses a new session name by throwing, which ends the
// pass.
void TVellumSession::UpdateOwnerComponents()
{
    if (!Owner()) return;
    for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        tw::TComponent* component = Owner()->Components(i);
        if (auto* dataSet = dynamic_cast<TVellumDataSet*>(component)) {
            if (!SameText(dataSet->SessionName(), sessionName_)) dataSet->SetSessionName(sessionName_);
        } else if (auto* database = dynamic_cast<TVellumDatabase*>(component)) {
            if (!SameText(database->SessionName(), sessionName_)) database->SetSessionName(sessionName_);
        }
    }
}

void TVellumSession::Notification(tw::TComponent* component, tw::TOperation operation)
{
    tw::TComponent::Notification(component, operation);
    if (!autoSessionName_ || operation != tw::opInsert || component == this) return;
    if (auto* dataSet = dynamic_cast<TVellumDataSet*>(component)) {
        dataSet->StoreNames(dataSet->DatabaseName(), sessionName_);
    } else if (auto* database = dynamic_cast<TVellumDatabase*>(component)) {
        // Leaving must come first: JoinSession overwrites session_, and the old session would keep
        // this database in its list. A database still under construction is not recognised by the
        // cast above and finds the session in its own constructor.
        database->LeaveSession();
        database->JoinSession(this);
        database->sessionName_ = sessionName_;
    }
}

// Nested calls only count, so the critical section is entered once and left by the last matching
// Unlock. The outermost call also makes this session's handle current, or activates the session if
// it has none.
void TVellumSession::Lock()
{
    if (lockCount_ > 0) {
        ++lockCount_;
        return;
    }
    SessionLock().Enter();
    // Set before the activation, so that the Unlock in the handler really leaves the section if
    // activating throws.
    lockCount_ = 1;
    try {
        if (handle_)
            currentHandle = handle_;
        else
            SetActive(true);
    } catch (...) {
        Unlock();
        throw;
    }
}

void TVellumSession::Unlock()
{
    // An Unlock without a Lock does nothing. After two Locks the first Unlock takes the count from
    // 2 to 1 and keeps the section; the second leaves it.
    if (lockCount_ == 0) return;
    if (--lockCount_ == 0) SessionLock().Leave();
}

// Returns an open database holding one more reference, which the caller gives back through
// ReleaseDatabase, or null if any step throws.
TVellumDatabase* TVellumSession::OpenDatabase(const std::string& name, tw::TComponent* owner)
{
    Lock();
    // Set only when this call makes the component, so the handler deletes that one and never a
    // database it found; deleting null does nothing.
    TVellumDatabase* made = nullptr;
    TVellumDatabase* result = nullptr;
    try {
        TVellumDatabase* database = FindDatabaseFor(name, owner);
        if (!database) {
            made = new TVellumDatabase(this);
            made->SetDatabaseName(name);
            made->SetKeepConnection(KeepConnections);
            made->temporary_ = true;
            database = made;
        }
        database->Open();
        // Counted only after Open has succeeded, so a failed open leaves the references of an
        // existing database as they were.
        ++database->refCount_;
        result = database;
    } catch (...) {
        // The dataset reports its own error when it gets nothing.
        delete made;
        result = nullptr;
    }
    Unlock();
    return result;
}

void TVellumSession::ReleaseDatabase(TVellumDatabase* database)
{
    if (!database) return;
    // Close sets the count to 0 by itself, so a release arriving later must not take it below
    // that. From 2 a release gives 1 and the database stays open; the next gives 0 and goes on to
    // the tests below.
    if (database->refCount_ > 0) --database->refCount_;
    // A database that is closing lets its datasets go itself.
    if (database->refCount_ != 0 || database->KeepConnection() || database->closing_) return;
    if (!database->Temporary())
        database->Close();
    else if (!database->IsDestroying())
        delete database;
}

// The first match in order of registration wins. A nameless database is passed over unless it is
// temporary, so a search for an empty name does not pick up a component that merely has none yet.
TVellumDatabase* TVellumSession::FindDatabaseByName(std::string_view name) const
{
    for (TVellumDatabase* database : databases_)
        if ((!database->DatabaseName().empty() || database->Temporary()) && SameText(database->DatabaseName(), name))
            return database;
    return nullptr;
}

// Several sharing databases of one session may bear the same name, so the one belonging to the
// dataset's own owner is preferred; failing that, the first of that name serves.
TVellumDatabase* TVellumSession::FindDatabaseFor(std::string_view name, const tw::TComponent* owner) const
{
    if (owner)
        for (TVellumDatabase* database : databases_)
            if (database->Owner() == owner && database->HandleShared && SameText(database->DatabaseName(), name))
                return database;
    return FindDatabaseByName(name);
}

// The returned pointer holds a share of its own, so the connection outlives a Close of the
// database it was taken from.
std::shared_ptr<TVellumLocalSession> TVellumSession::FindSharedConnection(std::string_view name) const
{
    for (TVellumDatabase* database : databases_)
        if (database->Connected() && database->HandleShared && SameText(database->DatabaseName(), name))
            return database->connection_;
    return nullptr;
}

// A dataset of any thread looks into the default session's databases when it attaches
// (CheckDatabaseSession): the lists of databases and their names change under the session lock.
void TVellumSession::RegisterDatabase(TVellumDatabase* database)
{
    tw::TCriticalSectionGuard guard(SessionLock());
    if (std::find(databases_.begin(), databases_.end(), database) == databases_.end()) databases_.push_back(database);
}

void TVellumSession::UnregisterDatabase(TVellumDatabase* database)
{
    tw::TCriticalSectionGuard guard(SessionLock());
    databases_.erase(std::remove(databases_.begin(), databases_.end(), database), databases_.end());
}

// ---------------------------------------------------------------------------------------------
// Database component

TVellumDatabase::TVellumDatabase(tw::TComponent* owner)
    : tw::TComponent(owner), databaseName_(MakeUniqueName("VellumTableDB_"))
{
    // The session is chosen in this order: the owner if it is one, then a sibling session with
    // automatic names, then the default. With none of them the database starts without a session,
    // and Open looks one up.
    TVellumSession* session = dynamic_cast<TVellumSession*>(owner);
    // A session of the owner with automatic names takes the components the owner gets; this
    // one joined the owner before it was a database, so it looks for that session itself.
    for (int i = 0; !session && owner && i < owner->ComponentCount(); ++i) {
        auto* named = dynamic_cast<TVellumSession*>(owner->Components(i));
        if (named && named->AutoSessionName()) session = named;
    }
    if (!session) session = DefaultSession();
    if (session) {
        sessionName_ = session->SessionName();
        JoinSession(session);
    }
}

TVellumDatabase::~TVellumDatabase()
{
    Destroying();
    try {
        Close();
    } catch (...) {
    }
    dataSets_.clear();
    LeaveSession();
}

void TVellumDatabase::JoinSession(TVellumSession* session)
{
    session_ = session;
    session->RegisterDatabase(this);
    // Asks to be told when the session is destroyed; Notification then drops the pointer.
    FreeNotification(session);
}

void TVellumDatabase::LeaveSession()
{
    if (!session_) return;
    session_->UnregisterDatabase(this);
    RemoveFreeNotification(session_);
    session_ = nullptr;
}

void TVellumDatabase::Notification(tw::TComponent* component, tw::TOperation operation)
{
    tw::TComponent::Notification(component, operation);
    if (operation != tw::opRemove || component != session_) return;
    // The session is going ("Default" too): nothing of it may be touched from here on.
    session_ = nullptr;
    // LeaveSession is not used here because it would call into the dying session. With the name
    // empty, a later Open looks for the default session.
    sessionName_.clear();
    try {
        Close();
    } catch (...) {
    }
}

void TVellumDatabase::CheckInactive() const
{
    if (Connected()) tw::DatabaseError("Cannot perform this operation on an open database", this);
}

void TVellumDatabase::Open()
{
    if (Connected()) return;
    if (databaseName_.empty() && !temporary_) tw::DatabaseError("Database name missing", this);
    TVellumSession* session = SessionNamed(sessionName_);
    // The name decides, not the session joined earlier: a session of that name may have been made
    // or renamed since.
    if (session != session_) {
        LeaveSession();
        JoinSession(session);
    }
    session->SetActive(true);
    if (HandleShared)
        if (std::shared_ptr<TVellumLocalSession> shared = session->FindSharedConnection(databaseName_)) {
            // The connection is already open, so the file name, ReadOnly and Exclusive set on this
            // component are not applied to it.
            connection_ = std::move(shared);
            sharedHandle_ = true;
            return;
        }
    session->Lock();
    try {
        if (!LocalDatabase) tw::DatabaseError("Database open error", this);
        auto connection = std::make_shared<TVellumLocalSession>(databaseName_);
        connection->DatabaseFileName = databaseFileName_;
        connection->ReadOnly = ReadOnly;
        connection->Exclusive = Exclusive;
        connection->Connect(true);
        ReadOnly = connection->ReadOnly != 0;
        // Stored only after Connect has succeeded; on an exception connection_ stays empty and the
        // half-made connection is released.
        connection_ = std::move(connection);
    } catch (...) {
        session->Unlock();
        throw;
    }
    session->Unlock();
}

void TVellumDatabase::Close()
{
    if (!connection_ || closing_) return;
    closing_ = true;
    // Resets the flag on every way out, the rethrow at the end included. While it is set, a nested
    // Close returns at once and ReleaseDatabase leaves this component alone.
    struct Closing {
        bool& flag;
        ~Closing() { flag = false; }
    } closing{closing_};
    // Each dataset closes once; one that another reason still holds is let go, so that the
    // close always ends and no dataset keeps this component.
    std::exception_ptr failure;
    while (!dataSets_.empty()) {
        TVellumDataSet* dataSet = dataSets_.back();
        try {
            dataSet->CloseDataSet();
        } catch (...) {
            // Only the first error is kept; the remaining datasets and the connection are still
            // closed before it is thrown on.
            if (!failure) failure = std::current_exception();
        }
        // A dataset that closed normally is expected to be off the list by now. One still at the
        // back is removed here, or the loop would pick it again forever.
        if (!dataSets_.empty() && dataSets_.back() == dataSet) {
            dataSets_.pop_back();
            dataSet->DatabaseDetached();
        }
    }
    // Moved to a local so that a use count of 1 means no other component shares it. Of two
    // databases on one connection, the first to close sees 2 and leaves it open, the second sees 1
    // and disconnects.
    std::shared_ptr<TVellumLocalSession> connection = std::move(connection_);
    connection_.reset();
    sharedHandle_ = false;
    refCount_ = 0;
    // A shared connection stays with the components still using it; the last one disconnects.
    if (connection.use_count() == 1 && connection->IsConnected()) connection->Connect(false);
    if (failure) std::rethrow_exception(failure);
}

bool TVellumDatabase::TableExists(const std::string& tableName)
{
    // Remembered so that a database which was open before the question is not closed by it.
    const bool wasConnected = Connected();
    if (!wasConnected) Open();
    bool exists = false;
    tw::RunThenCleanUp([&] { exists = connection_->TableExists(tableName); },
                       [&] {
                           if (!wasConnected) Close();
                       });
    return exists;
}

void TVellumDatabase::SetDatabaseName(const std::string& name)
{
    if (name == databaseName_) return;
    CheckInactive();
    tw::TCriticalSectionGuard guard(SessionLock());
    if (session_) {
        TVellumDatabase* other = session_->FindDatabaseByName(name);
        // Two databases of one session may bear the same name only if both share handles.
        // Otherwise a temporary one without references is deleted to free the name, and any other
        // holder makes the change fail with the old name still in place.
        if (other && other != this && !(other->HandleShared && HandleShared)) {
            if (!other->Temporary() || other->RefCount() > 0)
                tw::DatabaseError("Cannot perform this operation on an open database", this);
            delete other;
        }
    }
    const std::string oldName = std::exchange(databaseName_, name);
    // Without an old name there is no dataset to carry along. BindToSession relies on this when it
    // clears the name before setting it again.
    if (oldName.empty() || !session_) return;
    // The datasets of this session that used the old name follow it; those of other sessions,
    // other threads' among them, keep theirs.
    tw::TThreadList<TVellumDataSet*>::Locked list(DatasetList());
    for (TVellumDataSet* dataSet : *list) {
        if (dataSet->databaseName_ != oldName) continue;
        const std::string& sessionName = dataSet->sessionName_;
        // A dataset without a session name belongs to the default session, so it follows only when
        // this database is there too.
        if (sessionName.empty() ? !session_->IsDefault() : !SameText(sessionName, session_->SessionName())) continue;
        dataSet->databaseName_ = name;
        dataSet->inMemory_ = SameText(name, "MEMORY");
    }
}

void TVellumDatabase::SetDatabaseFileName(const std::string& name)
{
    if (name == databaseFileName_) return;
    // An open database is closed here rather than refused, unlike a change of database or session
    // name.
    Close();
    databaseFileName_ = name;
}

void TVellumDatabase::SetSessionName(const std::string& name)
{
    CheckInactive();
    if (name == sessionName_) return;
    // Kept even if no session has this name yet; Open looks it up again and throws if there is
    // still none.
    sessionName_ = name;
    if (!IsDestroying()) BindToSession(name);
}

void TVellumDatabase::BindToSession(const std::string& name)
{
    TVellumSessionList* list = Sessions();
    TVellumSession* session = list ? list->FindSession(name) : nullptr;
    // An unknown name is no error here: the database stays with its present session.
    if (!session || session == session_) return;
    LeaveSession();
    JoinSession(session);
    // The name must be free in the new session as well.
    const std::string wanted = databaseName_;
    // Cleared so that SetDatabaseName sees a change and runs its check against the new session;
    // with equal names it would return at once.
    databaseName_.clear();
    try {
        SetDatabaseName(wanted);
    } catch (...) {
        // The database stays in the new session but nameless, so Open refuses it until it gets
        // another name.
        databaseName_.clear();
        throw;
    }
}

void TVellumDatabase::SetKeepConnection(bool value)
{
    keepConnection_ = value;
    // A count of 0 also covers a database opened directly through Open, which takes no reference,
    // so turning the property off closes that one too.
    if (!value && refCount_ == 0) Close();
}

void TVellumDatabase::BindToOwnSession()
{
    BindToSession(sessionName_);
    if (session_) session_->SetActive(true);
}

void TVellumDatabase::AddDataSet(TVellumDataSet* dataSet)
{
    // Each dataset is listed once, so the single pop_back in Close is enough to let it go.
    if (std::find(dataSets_.begin(), dataSets_.end(), dataSet) == dataSets_.end()) dataSets_.push_back(dataSet);
}

void TVellumDatabase::RemoveDataSet(TVellumDataSet* dataSet)
{
    dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), dataSet), dataSets_.end());
}

} // namespace vellum
