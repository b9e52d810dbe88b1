// The abstract table engine: record requests, the managers a table delegates to (records,
// fields, indexes, sequences, constraints), the abstract index, record bitmaps (a cursor's
// filtered view), the abstract table and database, transactions, and the record-field helpers.
//
// Lock order: the global database list, then a database, then a table, then a page store.
// Every critical section here is recursive.
#pragma once

#include "engine/storage/VellumBLOBStream.h"
#include "engine/storage/VellumBase.h"
#include "engine/storage/VellumCursor.h"
#include "engine/storage/VellumDefs.h"
#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumPage.h"
#include "platform/Stream.h"
#include "platform/Sync.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellum {

class TVellumTableData;
class TVellumDatabaseData;
class TVellumBaseIndexManager;
class TVellumKeyPath;
class TVellumRecordBitmap;

// ---------------------------------------------------------------------------------------------
// Record request: the one argument of every record read by stores, indexes and views.
struct TVellumRecordRequest {
    int32_t SessionID = -2;     // -2: no session; -1: any session (store maintenance)
    uint8_t Mode = grmCurrent;
    int32_t IndexID = -1;       // -1: the record store's own order
    TVellumRecordID RecordID;   // in: the current record; out: the record found
    void* RecordBuffer = nullptr;
    bool AtBegin = false;
    bool AtEnd = false;
    uint8_t Result = grOK;
};

// ---------------------------------------------------------------------------------------------
// BLOB references. A BLOB field's 8 bytes in a record buffer: a 32-bit handle into the BLOB
// registry, 2 unused bytes, then the 16-bit ownership marker at offset 6.
inline constexpr uint16_t BlobOwnedByRecordBuffer = 0x0F0F;  // freshly loaded into this buffer
inline constexpr uint16_t BlobOwnedByStore = 0xF0F0;         // belongs to the stored record
inline constexpr int32_t BlobMarkerOffset = 6;

// Hands out 32-bit handles for BLOB buffers: 24 bits of slot number (1-based) and 8 bits of
// generation, so that a handle of a released buffer never resolves to the buffer that later
// takes its slot. Thread-safe; one process-wide instance.
class TVellumBlobRegistry {
public:
    using Deleter = void (*)(void* buffer);

    TVellumBlobRegistry() = default;
    ~TVellumBlobRegistry();
    TVellumBlobRegistry(const TVellumBlobRegistry&) = delete;
    TVellumBlobRegistry& operator=(const TVellumBlobRegistry&) = delete;

    // A new handle for the buffer; the deleter runs when the handle is released.
    uint32_t Register(void* buffer, Deleter deleter);
    // The buffer of a live handle; nullptr for 0, an unknown or a released handle.
    void* Resolve(uint32_t handle) const;
    // Frees the buffer through its deleter and retires the handle; false when not live.
    bool Release(uint32_t handle);
    // Retires the handle and hands the buffer back without freeing it.
    void* Detach(uint32_t handle);
    int32_t LiveCount() const;

private:
    struct Entry {
        void* Buffer = nullptr;
        Deleter Free = nullptr;
        uint8_t Generation = 0;
        bool Live = false;
    };
    static constexpr uint32_t SlotBits = 24;
    static constexpr uint32_t SlotMask = (1u << SlotBits) - 1;

    bool Locate(uint32_t handle, size_t& slot) const;

    mutable std::mutex lock_;
    std::vector<Entry> entries_;
    std::vector<uint32_t> freeSlots_;
    int32_t live_ = 0;
};

TVellumBlobRegistry& BlobRegistry();

// Access to a BLOB field's reference in a record buffer.
uint32_t GetBlobHandle(const void* recordBuffer, const TVellumFieldDef& field);
void SetBlobHandle(void* recordBuffer, const TVellumFieldDef& field, uint32_t handle);
uint16_t GetBlobMarker(const void* recordBuffer, const TVellumFieldDef& field);
void SetBlobMarker(void* recordBuffer, const TVellumFieldDef& field, uint16_t marker);

// A BLOB buffer is one engine memory block: BlockCount (int32), UncompressedSize (int64), then
// the bytes of the value's compressed BLOB stream from its start (the raw value for NONE).
inline constexpr int32_t BlobBufferHeadSize = 12;
// The registry's deleter for BLOB buffers.
void FreeBlobBuffer(void* buffer);
// A new handle for a BLOB buffer (an engine memory block); released, the block is freed.
uint32_t RegisterBlobBuffer(void* buffer);

// A BLOB field's value opened for a cursor: a host stream holding a copy of the stored bytes and
// the compressed BLOB stream over it. The stream is declared last so that it goes first.
struct TVellumOpenedBLOB {
    std::unique_ptr<tw::TStream> HostStream;
    std::unique_ptr<TVellumCompressedBLOBStream> Stream;
};

// ---------------------------------------------------------------------------------------------
// Record store (abstract)
class TVellumBaseRecordManager {
public:
    TVellumBaseRecordManager() = default;
    virtual ~TVellumBaseRecordManager() = default;
    TVellumBaseRecordManager(const TVellumBaseRecordManager&) = delete;
    TVellumBaseRecordManager& operator=(const TVellumBaseRecordManager&) = delete;

    virtual int64_t GetRecordCount() { return RecordCount; }
    virtual void Empty(int32_t sessionID) = 0;
    // The store assigns the record ID.
    virtual bool InsertRecord(const void* recordBuffer, TVellumRecordID& recordID, int32_t sessionID) = 0;
    // The store may reset BLOB ownership markers in the buffer it stores.
    virtual bool UpdateRecord(void*, const TVellumRecordID&, int32_t) { return false; }
    virtual bool DeleteRecord(TVellumRecordID&, int32_t) { return false; }
    virtual bool RecordExists(const TVellumRecordID& recordID, int32_t sessionID) = 0;
    virtual void ReadRecord(TVellumRecordRequest& request) = 0;
    // Estimated 1-based position in store order; -1 when it cannot be placed.
    virtual int64_t GetRecordPosition(const TVellumRecordID& recordID, int32_t sessionID) = 0;
    virtual void LoadFromStream(tw::TStream&) {}
    virtual void SaveToStream(tw::TStream&) {}
    virtual void AppendLoadedRecord(const void*, int32_t&) {}

    tw::TCriticalSection Lock;
    int32_t RecordSize = 0;
    int64_t RecordCount = 0;
    bool RepairRead = false;  // handed down before each read; the stores here ignore it
    // Counts the changes that can make a record listed in a view stop matching it: updates,
    // deletes, emptying and loading. A view built since the last one needs no second test.
    uint64_t Changes = 0;
};

// ---------------------------------------------------------------------------------------------
// Sequences
class TVellumBaseSequenceManager {
public:
    explicit TVellumBaseSequenceManager(TVellumDatabaseData* database);
    virtual ~TVellumBaseSequenceManager() = default;
    TVellumBaseSequenceManager(const TVellumBaseSequenceManager&) = delete;
    TVellumBaseSequenceManager& operator=(const TVellumBaseSequenceManager&) = delete;

    // 30013 when absent.
    virtual TVellumSequenceDef* GetSequence(int32_t objectID);
    // Steps the sequence and stores the value as the session's last value (30010 when absent).
    virtual int64_t NextValue(TVellumBaseSession* session, int32_t objectID);
    // The session's last value (30011 when absent, 30012 when the session never stepped it).
    virtual int64_t LastValue(TVellumBaseSession* session, int32_t objectID);

    // "$S_Autoinc$<table>$<field>" or "$S_Linked$...", with random digits added while taken.
    std::string MakeSequenceName(bool autoinc, const std::string& fieldName, const std::string& tableName) const;

    TVellumSequenceDefs SequenceDefs;
    TVellumDatabaseData* Database = nullptr;  // not owned
};

// ---------------------------------------------------------------------------------------------
// Fields
class TVellumBaseFieldManager {
public:
    TVellumBaseFieldManager(TVellumTableData* tableData, TVellumBaseSequenceManager* sequenceManager);
    virtual ~TVellumBaseFieldManager() = default;
    TVellumBaseFieldManager(const TVellumBaseFieldManager&) = delete;
    TVellumBaseFieldManager& operator=(const TVellumBaseFieldManager&) = delete;

    virtual void LoadFromStream(tw::TStream& stream);
    virtual void SaveToStream(tw::TStream& stream);

    // Defaults, then autoinc values (when fillAutoinc), into a new record.
    void InitNewRecord(TVellumBaseSession* session, void* recordBuffer, bool fillAutoinc);

    TVellumFieldDefs FieldDefs;
    TVellumTableData* TableData = nullptr;                 // not owned
    TVellumBaseSequenceManager* SequenceManager = nullptr;  // not owned
    double FormatVersion = 3.01;
};

// One record of a batch that leaves the indexes together: its bytes and its ID.
struct TVellumBatchRecord {
    const void* RecordBuffer = nullptr;
    TVellumRecordID RecordID;
};

// ---------------------------------------------------------------------------------------------
// The abstract index; the B-tree index is its implementation.

// The root page number of an index that keeps no tree of its own but walks its twin's from the
// other end (a load makes descending twins so, TVellumTableStream).
inline constexpr int32_t IndexMirrorRoot = -3;
// The object id of the index whose tree an index of these definitions can walk from the other
// end: the first earlier definition over the same fields, each column in the opposite
// direction with the same case rule, as unique as it, itself no such walker; -1 when none.
int32_t FindMirrorTwin(const TVellumIndexDefs& defs, const TVellumIndexDef& def);

class TVellumIndex {
public:
    explicit TVellumIndex(TVellumBaseIndexManager* indexManager);
    virtual ~TVellumIndex() = default;
    TVellumIndex(const TVellumIndex&) = delete;
    TVellumIndex& operator=(const TVellumIndex&) = delete;

    // Base: replaces the definition copy. The implementation then builds from the table.
    virtual void Build(TVellumCursor* cursor, TVellumIndexDef& indexDef);
    // Builds from the table's records given already in the index's order (ids), each record's
    // bytes from recordAt, without session. Each key is compared with the one before it only:
    // the order must be one this index made under the comparison in use. False, with nothing
    // built, for an order whose keys are not in the index's order (or, in a unique index, repeat
    // one). The base builds from the table as Build does.
    using RecordAtFunction = std::function<const uint8_t*(const TVellumRecordID&)>;
    virtual bool BuildInOrder(TVellumIndexDef& indexDef, const std::vector<TVellumRecordID>& ids,
                              const RecordAtFunction& recordAt);
    virtual void Drop(int32_t sessionID) = 0;
    // Base: replaces the definition copy. The implementation then prepares its key layout.
    virtual void CreateIndexDef(const TVellumIndexDef& indexDef);
    // An index that walks its twin's tree builds a tree of its own (before the twin goes).
    virtual void OwnTree(int32_t sessionID) { (void)sessionID; }
    virtual void GetRecord(int32_t sessionID, TVellumRecordRequest& request) = 0;
    // A walk reads record after record like GetRecord, but an index may keep its place in the
    // walk between steps instead of finding the current record's entry again each time. Only
    // for an unbroken walk over an index nobody changes meanwhile. The base keeps nothing
    // (nullptr) and steps through GetRecord.
    virtual void* CreateWalk() { return nullptr; }
    virtual void FreeWalk(void* walk) { (void)walk; }
    virtual void StepWalk(int32_t sessionID, TVellumRecordRequest& request, void* walk)
    {
        (void)walk;
        GetRecord(sessionID, request);
    }
    // Every record ID in index order, read from the index alone; false (and nothing listed)
    // when the index cannot list them so.
    virtual bool ListRecordIDs(int32_t sessionID, std::vector<TVellumRecordID>& ids)
    {
        (void)sessionID;
        (void)ids;
        return false;
    }
    // The runs of entries whose leading keyFieldCount key fields compare equal, in index order:
    // each run's first record ID and its number of entries, read from the index alone; false
    // (and nothing listed) when the index cannot list them so.
    virtual bool ListKeyRuns(int32_t sessionID, int32_t keyFieldCount,
                             std::vector<std::pair<TVellumRecordID, int64_t>>& runs)
    {
        (void)sessionID;
        (void)keyFieldCount;
        runs.clear();
        return false;
    }
    virtual TVellumKeyPath* CreateKeyPath() = 0;
    virtual void FreeKeyPath(TVellumKeyPath*& keyPath) = 0;
    virtual bool FindRecordPath(int32_t sessionID, const TVellumRecordID& recordID, TVellumKeyPath* keyPath,
                                void* recordBuffer) = 0;
    virtual int CompareKeyPaths(TVellumKeyPath* path1, TVellumKeyPath* path2) = 0;
    virtual int64_t GetRecNo(int32_t sessionID, const TVellumRecordID& recordID, TVellumRecordBitmap* bitmap,
                             void* recordBuffer) = 0;
    virtual void SetRecNo(int32_t sessionID, TVellumRecordBitmap* bitmap, TVellumRecordID& recordID,
                          int64_t recNo) = 0;
    virtual void RemoveDuplicateKeys(int32_t sessionID, TVellumRecordBitmap* bitmap) = 0;
    virtual void* CreateRangeState() = 0;
    virtual void FreeRangeState(void* state) = 0;
    virtual bool GetNextInRange(int32_t sessionID, bool restart, void* state, TVellumRecordID& recordID,
                                void* recordBuffer, TVellumScanSearchCondition* endCondition,
                                TVellumScanSearchCondition* startCondition, bool forward) = 0;
    virtual int CompareRecordKeys(const void* record1, const void* record2, int32_t keyFieldCount) = 0;
    // A record's whole key as the index orders it, so that records can be put into the index's
    // order without searching the index for each. The base has no such key: size 0.
    virtual int32_t RecordKeySize() const { return 0; }
    // Writes the key into a zero-filled block of RecordKeySize bytes.
    virtual void MakeRecordKey(const void* recordBuffer, uint8_t* key) const
    {
        (void)recordBuffer;
        (void)key;
    }
    // -1, 0 or 1 in the index's order.
    virtual int CompareRecordKeyBytes(const uint8_t* key1, const uint8_t* key2) const
    {
        (void)key1;
        (void)key2;
        return 0;
    }
    virtual int GetConditionDirection(const TVellumScanSearchCondition& condition) = 0;
    virtual int64_t EstimateRangeCount(int32_t sessionID, TVellumScanSearchCondition* condition1,
                                       TVellumScanSearchCondition* condition2, int64_t total) = 0;
    virtual bool CheckUnique(int32_t sessionID, const void* recordBuffer) = 0;
    virtual bool CheckUniqueOnUpdate(int32_t sessionID, const void* oldRecord, const void* newRecord) = 0;
    // The record of the first entry whose whole key equals the key of keyRecord (a record
    // buffer); false when there is none. The base walks the range of that key.
    virtual bool FindEqualKey(int32_t sessionID, const void* keyRecord, TVellumRecordID& recordID);
    // Calls found for every entry whose leading keyFieldCount key fields equal those of one of
    // the key records (record buffers), in key order, each listed key once. The base searches
    // the range of each key.
    virtual void ForEachListedKey(int32_t sessionID, const std::vector<void*>& keyRecords, int32_t keyFieldCount,
                                  const std::function<void(const TVellumRecordID&)>& found);
    virtual void InsertEntry(TVellumCursor* cursor) = 0;
    virtual void DeleteEntry(TVellumCursor* cursor) = 0;
    virtual void UpdateEntry(TVellumCursor* cursor) = 0;
    // Takes out the entries of all the records at once, in whatever order suits the index; false
    // when the index has no such way (the base), and the entries go one by one through
    // DeleteEntry.
    virtual bool DeleteEntries(int32_t sessionID, const std::vector<TVellumBatchRecord>& records)
    {
        (void)sessionID;
        (void)records;
        return false;
    }

    TVellumIndexDef IndexDef;                         // owned copy
    TVellumBaseIndexManager* IndexManager = nullptr;  // not owned
    bool Temporary = false;
};

// Makes the concrete index objects; the B-tree unit installs it.
using TVellumIndexFactory = std::function<std::unique_ptr<TVellumIndex>(TVellumBaseIndexManager* manager)>;
// Installs the factory and returns the one installed before.
TVellumIndexFactory SetIndexFactory(TVellumIndexFactory factory);

// ---------------------------------------------------------------------------------------------
// Indexes
class TVellumBaseIndexManager {
public:
    explicit TVellumBaseIndexManager(TVellumTableData* tableData);
    // Drops the temporary indexes (no session), closes every open index, frees the rest.
    virtual ~TVellumBaseIndexManager();
    TVellumBaseIndexManager(const TVellumBaseIndexManager&) = delete;
    TVellumBaseIndexManager& operator=(const TVellumBaseIndexManager&) = delete;

    virtual void LoadFromStream(tw::TStream& stream);
    virtual void SaveToStream(tw::TStream& stream);
    virtual TVellumPageManager* GetTemporaryPageManager();
    virtual void AssignIndexDefs(const TVellumIndexDefs& defs);

    TVellumPageManager* GetIndexPageManager(const TVellumIndex& index);
    int32_t CreateIndex(TVellumCursor* cursor, TVellumIndexDef& indexDef);
    void BuildIndex(TVellumCursor* cursor, TVellumIndexDef& indexDef);
    // Builds the stored index of the definition from its entries in order (TVellumIndex::BuildInOrder);
    // false, with the index left without a tree, when they are not in the index's order.
    bool BuildIndexInOrder(TVellumIndexDef& indexDef, const std::vector<TVellumRecordID>& ids,
                           const TVellumIndex::RecordAtFunction& recordAt);
    // The definitions alone, without the page store (the compact table stream stores no pages).
    void LoadDefinitions(tw::TStream& stream);
    void SaveDefinitions(tw::TStream& stream);
    TVellumIndex* GetIndex(int32_t indexID);
    TVellumIndex* OpenIndex(int32_t indexID);
    TVellumIndex* FindOpenIndex(int32_t indexID) const;
    void CloseIndex(int32_t indexID);
    void EmptyIndex(int32_t sessionID, int32_t indexID);
    void DropIndex(int32_t sessionID, int32_t indexID);
    void DropAllIndexes(int32_t sessionID);
    void EmptyAllIndexes(int32_t sessionID);
    void DropTemporaryIndexes(int32_t sessionID);
    int32_t FindIndexForColumns(const std::vector<std::string>* fieldNames,
                                const std::vector<std::string>* descendingList,
                                const std::vector<std::string>* caseList) const;
    int32_t CreateIndexForColumns();        // 11389
    int32_t FindOrCreateIndexForColumns();  // 11390
    void ReadThroughIndex(int32_t sessionID, TVellumRecordRequest& request);
    int CompareIndexKeys(int32_t indexID, const void* record1, int32_t keyFieldCount, const void* record2);
    // Both are all or nothing: when one index fails, the entries already made or moved are
    // taken back before the failure goes on.
    void InsertIndexEntries(TVellumCursor* cursor);
    void UpdateIndexEntries(TVellumCursor* cursor);
    // Moves the entries of an update back to the keys of the cursor's old-record buffer.
    void RevertIndexEntries(TVellumCursor* cursor);
    void DeleteIndexEntries(TVellumCursor* cursor);
    // The entries of several records, index by index: each index's pages are visited once for
    // all of them rather than once for each record. The cursor lends its buffer and position to
    // an index that deletes one entry at a time, and gets them back.
    void DeleteIndexEntries(TVellumCursor* cursor, const std::vector<TVellumBatchRecord>& records);

    int32_t IndexCount() const { return IndexDefs.Count(); }

    TVellumTableData* TableData = nullptr;  // not owned
    TVellumIndexDefs IndexDefs;
    std::vector<std::unique_ptr<TVellumIndex>> OpenIndexes;
    TVellumPageManager* PageManager = nullptr;  // the table's, not owned

protected:
    // A new concrete index object bound to this manager.
    virtual std::unique_ptr<TVellumIndex> CreateIndexObject();

private:
    // Makes the index object and lets build fill it; a failed build gives its pages back and
    // its definition goes.
    void BuildIndexWith(TVellumCursor* cursor, TVellumIndexDef& indexDef,
                        const std::function<void(TVellumIndex&)>& build);
    void CommitTemporaryPages(TVellumCursor* cursor);
    std::unique_ptr<TVellumTemporaryPageManager> temporaryPageManager_;
};

// ---------------------------------------------------------------------------------------------
// Constraints (the record checks themselves belong to the constraint code).
class TVellumBaseConstraintManager {
public:
    explicit TVellumBaseConstraintManager(TVellumTableData* tableData);
    virtual ~TVellumBaseConstraintManager() = default;
    TVellumBaseConstraintManager(const TVellumBaseConstraintManager&) = delete;
    TVellumBaseConstraintManager& operator=(const TVellumBaseConstraintManager&) = delete;

    void LoadFromStream(tw::TStream& stream);
    void SaveToStream(tw::TStream& stream);
    void ResolveConstraint(TVellumConstraintDef& constraint);
    void ResolveAllConstraints();
    void AssignConstraintNames();
    void AddIndexConstraint(const TVellumIndexDef& indexDef);
    void DropIndexConstraint(int32_t indexID);
    TVellumConstraintDefForeignKeyAction* AddForeignKeyAction(const TVellumConstraintDefForeignKey& foreignKey,
                                                              const std::string& referencingTableName,
                                                              int32_t referencingTableID);

    // The record checks of every constraint in list order; the first failure raises.
    void CheckRecord(TVellumCursor* cursor, int32_t sessionID, bool skipForeignKeys, const TVellumRecordID& recordID,
                     bool insert, const void* oldRecord, const void* newRecord);

    TVellumConstraintDefs ConstraintDefs;
    TVellumTableData* TableData = nullptr;  // not owned
};

// Opens cursors on the other table of a foreign key or foreign key action for the constraint
// and structure code of a table. The dataset layer's factory, which InitLocalEngine installs,
// opens local cursors through the table's OpenReferencedCursor and OpenCompanionCursor; tests
// install their own.
class TVellumReferencedCursorFactory {
public:
    virtual ~TVellumReferencedCursorFactory() = default;
    // A new cursor on the constraint's other table with the calling cursor's session:
    // read-only, open, before the first record, with a record buffer. table is the one asking.
    virtual TVellumCursor* OpenReferencedCursor(TVellumTableData& table, TVellumCursor* calling, bool exclusive,
                                                const TVellumConstraintDefForeignKeyAction& constraint) = 0;
    // The same from a session and an explicit in-memory flag.
    virtual TVellumCursor* OpenCompanionCursor(TVellumTableData& table, TVellumBaseSession* session, bool exclusive,
                                               const TVellumConstraintDefForeignKeyAction& constraint,
                                               bool inMemory) = 0;
    // Closes the table of such a cursor and frees the cursor.
    virtual void CloseReferencedCursor(TVellumCursor* cursor) = 0;
};
// Installs the factory (nullptr removes it) and returns the one installed before; the caller
// keeps ownership.
TVellumReferencedCursorFactory* SetReferencedCursorFactory(TVellumReferencedCursorFactory* factory);
TVellumReferencedCursorFactory* ReferencedCursorFactory();

// A cursor on the other table of a link, opened through the installed factory and closed
// through it on Close or, quietly, when it goes. Opening raises what the factory raises, 10425
// when it hands back no cursor, and std::logic_error when no factory is installed.
class TVellumLinkedCursor {
public:
    TVellumLinkedCursor() = default;
    ~TVellumLinkedCursor() { Close(); }
    TVellumLinkedCursor(const TVellumLinkedCursor&) = delete;
    TVellumLinkedCursor& operator=(const TVellumLinkedCursor&) = delete;

    void OpenReferenced(TVellumTableData& table, TVellumCursor* calling, bool exclusive,
                        const TVellumConstraintDefForeignKeyAction& constraint);
    void OpenCompanion(TVellumTableData& table, TVellumBaseSession* session, bool exclusive,
                       const TVellumConstraintDefForeignKeyAction& constraint, bool inMemory);
    void Close() noexcept;
    TVellumCursor* get() const { return cursor_; }
    TVellumCursor* operator->() const { return cursor_; }

private:
    void Opened(TVellumReferencedCursorFactory& factory, TVellumCursor* cursor);

    TVellumReferencedCursorFactory* factory_ = nullptr;
    TVellumCursor* cursor_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// A cursor's filtered view: record IDs in view order (the order the building scan met them).
// A position map answers membership and position for any order, index order included.
class TVellumRecordBitmap {
public:
    explicit TVellumRecordBitmap(TVellumTableData* tableData);
    TVellumRecordBitmap(const TVellumRecordBitmap&) = delete;
    TVellumRecordBitmap& operator=(const TVellumRecordBitmap&) = delete;

    void Reset(bool complete);
    void TuneGrowth();
    // For a view of at most one record: its storage grows by one entry, not by a table's share.
    void TuneForOne();
    int64_t RecordCount() const { return IDs.Count(); }
    int64_t RecNoOf(const TVellumRecordID& recordID) const;
    void GetRecordIDAt(TVellumRecordID& recordID, int64_t recNo) const;
    bool Contains(const TVellumRecordID& recordID) const;
    void AddRecordID(const TVellumRecordID& recordID);
    void InsertRecordID(const TVellumRecordID& recordID, const TVellumRecordID& afterID, bool atEnd, bool atStart);
    void DeleteRecordID(const TVellumRecordID& recordID);
    void Navigate(TVellumRecordRequest& request) const;

    bool Complete() const { return complete_; }
    // While a scan fills the view: the scan may stop once it holds this many records (-1: all).
    int64_t Wanted = -1;
    bool Full() const { return Wanted >= 0 && IDs.Count() >= Wanted; }
    // Keeps the records from position first (0-based) on, at most limit of them (all: -1).
    void KeepWindow(int64_t first, int64_t limit);
    // Call after rearranging IDs directly (a scan that sorts the view): the position map is
    // rebuilt on its next use.
    void PositionsChanged() { positionsValid_ = false; }

    TVellumRecordIDArray IDs;
    TVellumTableData* TableData = nullptr;  // not owned

private:
    uint64_t KeyOf(const TVellumRecordID& id) const;
    // 0-based position, -1 when absent; rebuilds the map when a change invalidated it.
    int32_t PositionOf(const TVellumRecordID& id) const;
    void Append(const TVellumRecordID& id);

    bool complete_ = false;
    mutable std::unordered_map<uint64_t, int32_t> positions_;
    mutable bool positionsValid_ = true;
    // The position last found or stepped to: a walk asks for it next, and a view walked only in
    // order never needs the map.
    mutable int32_t lastPosition_ = -1;
};

// ---------------------------------------------------------------------------------------------
// The abstract table.
class TVellumTableData {
public:
    explicit TVellumTableData(TVellumDatabaseData* database);
    virtual ~TVellumTableData();
    TVellumTableData(const TVellumTableData&) = delete;
    TVellumTableData& operator=(const TVellumTableData&) = delete;

    void Lock() { lock_.Enter(); }
    void Unlock() { lock_.Leave(); }
    tw::TCriticalSection& CriticalSection() { return lock_; }
    // Counts the changes of what a save of the table writes: records inserted, updated and
    // deleted, the table emptied or loaded, an autoinc counter set. Whoever keeps a copy of the
    // table compares the count the copy was taken at with this one. Raised under the table lock.
    uint64_t EditCount() const { return edits_.load(std::memory_order_acquire); }
    void NoteEdit() { edits_.fetch_add(1, std::memory_order_acq_rel); }
    // Whether the table has foreign keys or actions of other tables' foreign keys, so that its
    // record changes reach into other tables. Read under the table lock.
    bool ReachesOtherTables() const;

    // Virtual operations.
    virtual TVellumPageManager* GetPageManager() = 0;
    virtual void CreateRecordManager() = 0;
    virtual void CreateIndexManager(TVellumIndexDefs& indexDefs);
    virtual int32_t GetRecordLayout(TVellumCursor* cursor);
    virtual int32_t CreateTable(TVellumCursor* cursor, TVellumFieldDefs& fieldDefs, TVellumIndexDefs& indexDefs,
                                TVellumConstraintDefs& constraintDefs) = 0;
    // Checks, drops the links to other tables and the indexes, then frees the table; with force
    // a table that cursors still use stays until they are gone.
    virtual void DeleteTable(TVellumBaseSession* session, bool cascade, bool force);
    virtual void EmptyTable(TVellumCursor* cursor);
    virtual void RenameTable(TVellumCursor* cursor, const std::string& newName);
    virtual void RenameReferencedTable(TVellumCursor* cursor, const std::string& oldName, const std::string& newName);
    virtual void LoadFromStream(tw::TStream& stream);
    virtual void SaveToStream(tw::TStream& stream, uint8_t algorithm, int32_t parameter, uint8_t level);
    virtual void AttachCursor(TVellumCursor* cursor);
    virtual void DetachCursor(TVellumCursor* cursor);
    virtual int32_t CreateIndex(TVellumIndexDef& indexDef, TVellumCursor* cursor);
    virtual void DropIndex(int32_t indexID, TVellumCursor* cursor);
    virtual void EmptyIndex(int32_t indexID, int32_t sessionID);
    virtual void DropAllIndexes(TVellumCursor* cursor);
    virtual void EmptyAllIndexes(int32_t sessionID);
    virtual void ApplyDefinitionChanges(int32_t) {}
    virtual int64_t GetRecordCount(int32_t) { return GetTotalRecordCount(); }
    virtual int64_t RecordIDToRecNo(const TVellumRecordID& recordID) = 0;
    virtual void RecNoToRecordID(TVellumRecordID& recordID, int64_t recNo) = 0;
    virtual bool RecordExists(TVellumCursor* cursor);
    virtual int CompareRecordIDs(const TVellumRecordID& id1, const TVellumRecordID& id2) = 0;
    virtual uint8_t GetRecord(TVellumCursor* cursor, uint8_t mode);
    // Frees the BLOB buffer of a field that is not NULL, clears its reference and makes the
    // field NULL.
    virtual void FreeBlob(void* recordBuffer, int32_t fieldNo);
    virtual void InitNewRecord(TVellumCursor* cursor, void* recordBuffer, bool fillAutoinc);
    virtual bool InsertRecord(TVellumCursor* cursor) = 0;
    virtual bool DeleteRecord(TVellumCursor* cursor) = 0;
    virtual bool UpdateRecord(TVellumCursor* cursor) = 0;
    // Base: deletes the records of the cursor's view (all records without one) one by one.
    virtual void DeleteAllRecords(TVellumCursor* cursor);
    // Sets the named fields to the values in every record of the cursor's view (all records
    // without one), checking constraints and running foreign key update actions per record.
    virtual void UpdateAllRecords(TVellumCursor* cursor, const std::vector<std::string>& fieldNames,
                                  bool skipForeignKeys, const std::vector<TVellumVariant*>& values);
    virtual void BeginEdit(TVellumCursor*) {}
    // Frees the BLOB buffers that the edit loaded into the cursor's record buffer.
    virtual void CancelRecord(TVellumCursor* cursor, bool wasInserting);
    virtual int64_t GetCursorRecordCount(TVellumCursor* cursor);
    // The records a walk of the cursor meets, counted without the walk: every record without a
    // view; the view's records when it was built since the table's last update or delete and
    // no callback chooses them (a walk tests nothing again then). -1 otherwise.
    int64_t GetKnownCursorRecordCount(TVellumCursor* cursor);
    // For a cursor that shows every record of the table (no view): per run of records whose
    // leading keyFieldCount fields of the index compare equal, in the index's order, reads the
    // run's first record into buffer and calls visit with the run's length. False where the
    // cursor has a view or the index cannot list its runs (nothing visited then), or when a
    // record of the index cannot be read (the walk ends there).
    bool ReadKeyRuns(TVellumCursor* cursor, int32_t indexObjectID, int32_t keyFieldCount, void* buffer,
                     const std::function<void(int64_t)>& visit);
    virtual void SetRecNo(TVellumCursor* cursor, int64_t recNo);
    virtual int64_t GetRecNo(TVellumCursor* cursor);
    virtual void SetStoreRecNo(TVellumCursor* cursor, int64_t recNo) = 0;
    virtual int64_t GetStoreRecNo(TVellumCursor* cursor) = 0;
    virtual int64_t GetTotalRecordCount() = 0;
    virtual int64_t GetLastAutoinc(int32_t, TVellumBaseSession*) { return 0; }
    virtual void SetLastAutoinc(int32_t, TVellumCursor*, int64_t) {}
    // The value the field's sequence stands at, given in whichever session: what SetLastAutoinc
    // sets.
    virtual int64_t AutoincHighWater(int32_t) { return 0; }
    virtual void AcquireTable(int32_t sessionID);
    virtual void ReleaseTable(int32_t sessionID);
    virtual bool LockTableS() { return true; }
    virtual bool UnlockTableS() { return true; }
    virtual bool LockTableIRW() { return true; }
    virtual bool UnlockTableIRW() { return true; }
    virtual bool LockTableRW() { return true; }
    virtual bool UnlockTableRW() { return true; }
    virtual void BeginTransaction(int32_t) {}
    virtual void CommitTransaction(int32_t) {}
    virtual void RollbackTransaction(int32_t) {}
    virtual bool IsPageStale(TVellumPage*) { return false; }

    // Structure changes that reach into other tables through their foreign keys.
    virtual void DropConstraint(TVellumCursor* cursor, const std::string& name, bool force, bool partnerSide);
    virtual void RenameField(TVellumCursor* cursor, const std::string& oldName, const std::string& newName);
    // Renames the other tables' references to this table (and its own self references).
    void RenameReferences(TVellumCursor* cursor, const std::string& oldName, const std::string& newName);
    // Drops, in every other table this one is linked with, the companion of each link.
    void DropCompanionConstraints(TVellumBaseSession* session);
    int32_t FindOrCreateIndexForColumns(TVellumCursor* cursor, const std::vector<std::string>& columns);  // 11392
    // Opens cursor (a new cursor of the engine's own kind, see TVellumReferencedCursorFactory)
    // read-only on the constraint's other table, with a record buffer, before the first record;
    // 11435 / 11487 when that table does not exist.
    void OpenReferencedCursor(TVellumCursor* cursor, TVellumCursor* callingCursor, bool exclusive,
                              const TVellumConstraintDefForeignKeyAction& constraint);
    void OpenCompanionCursor(TVellumCursor* cursor, TVellumBaseSession* session, bool exclusive,
                             const TVellumConstraintDefForeignKeyAction& constraint, bool inMemory);
    // Frees the cursor's record buffer and closes its table; the caller frees the cursor.
    static void CloseReferencedCursor(TVellumCursor* cursor);

    // Housekeeping.
    int32_t RecordDataSize();
    std::vector<TVellumCursor*>& Cursors() { return cursors_; }
    int32_t UseCount() const { return useCount_.load(); }
    void* SharedRecordBuffer() const { return sharedRecordBuffer_; }
    int32_t FieldCount() const;

    // Records and views.
    void ReadTableRecord(int32_t sessionID, TVellumRecordRequest& request);
    void BuildView(TVellumCursor* cursor);
    bool MatchesView(TVellumCursor* cursor);
    bool InRange(TVellumCursor* cursor);
    void PositionAfterInsert(TVellumCursor* cursor, const TVellumCursorPosition* savedPosition);
    // For a record the store has just taken: its index entries, then the cursor on it in its
    // view. When either fails, neither the indexes nor the view keep the record.
    void IndexAndPlaceInserted(TVellumCursor* cursor, const TVellumCursorPosition* savedPosition, bool indexed);
    void PositionAfterUpdate(TVellumCursor* cursor);
    void PlaceRecordInView(TVellumCursor* cursor);
    static bool HasView(const TVellumCursor* cursor);

    // Search-condition scans. LocateRecord finds the next record of the cursor's order that
    // satisfies the condition, the expression and the cursor's own filters and range, or with a
    // bitmap adds every such record to it (and answers false). The candidates are read into the
    // shared record buffer; the cursor is not moved.
    bool LocateRecord(TVellumCursor* cursor, TVellumExpression* expression, bool firstMatchOnly,
                      TVellumRecordBitmap* bitmap, TVellumRecordID* recordID, bool forward, bool fromStart,
                      const TVellumScanSearchCondition* condition);
    // Locate and GotoKey of a cursor: on success the cursor stands on the record found.
    bool LocateByExpression(TVellumCursor* cursor, TVellumExpression* expression);
    bool LocateByCondition(TVellumCursor* cursor, uint8_t kind);

    // Constraints and foreign keys.
    void CheckConstraints(TVellumCursor* cursor, int32_t sessionID, bool skipForeignKeys,
                          const TVellumRecordID& recordID, bool insert, const void* oldRecord, const void* newRecord);
    bool IsDuplicateKey(int32_t sessionID, int32_t indexID, const TVellumRecordID& recordID, bool insert,
                        const void* oldRecord, const void* newRecord);
    // Whether the existence test of the foreign key is skipped for the cursor's record (NULLs
    // by the match type); mixed is set for a partly NULL key under MATCH FULL.
    bool CheckForeignKeyNulls(TVellumCursor* cursor, const TVellumConstraintDefForeignKeyAction& foreignKey,
                              bool& mixed);
    bool ForeignKeyViolated(TVellumCursor* cursor, const TVellumConstraintDefForeignKeyAction& foreignKey);
    // Links each foreign key of a new table to its referenced table (the action there).
    void ValidateForeignKeys(TVellumCursor* cursor);
    // For a record of this table about to be deleted (update false) or updated: the delete or
    // update actions of the foreign keys that reference this table.
    void ApplyForeignKeyActions(TVellumCursor* cursor, bool update);
    // Builds the referencing cursor's view of the records that refer to this cursor's record;
    // true when there is none.
    bool FindReferencingRecords(TVellumCursor* referencing, TVellumCursor* cursor, bool update,
                                const TVellumConstraintDefForeignKeyAction& action);
    void ApplyAction(TVellumCursor* referencing, TVellumCursor* cursor, uint8_t code,
                     const TVellumConstraintDefForeignKeyAction& action);

    // Definitions.
    void AssignObjectIDs(TVellumMetaObjectDefs& defs);
    void SetFieldDefs(TVellumFieldDefs& fieldDefs);
    void SetConstraintDefs(TVellumConstraintDefs& constraintDefs);
    void CreateSequenceManager();
    void CreateAutoincSequences();
    void LoadSequences(tw::TStream& stream);
    void SaveSequences(tw::TStream& stream);
    void ValidateFieldDefs(const TVellumFieldDefs& fieldDefs);
    void ValidateIndexDefs(const TVellumIndexDefs& indexDefs);
    // 20026 for an index whose key over these fields cannot fit an index page.
    static void ValidateIndexKeys(const TVellumIndexDefs& indexDefs, const TVellumFieldDefs& fieldDefs);
    void ValidateConstraintDefs(const TVellumConstraintDefs& constraintDefs);
    void FindIndexForColumns(TVellumCursor* cursor, const std::vector<std::string>* fieldNames,
                             const std::vector<std::string>* descendingList,
                             const std::vector<std::string>* caseList, std::string& indexName);

    // BLOB references in record buffers.
    bool IsBlobLoaded(const void* recordBuffer, int32_t fieldNo);
    void SetBlobLoaded(void* recordBuffer, int32_t fieldNo, bool loaded);
    void MarkCursorBlobs(TVellumCursor* cursor, bool loaded);
    void FreeRecordBlobs(void* recordBuffer);

    // BLOB values. fieldNo counts in the table's fields. Mode 0 (write) opens an empty value,
    // 1 (read) and 2 (read and write) the value in the cursor's record buffer; the stored bytes
    // are checked before anything is read from them.
    virtual TVellumOpenedBLOB OpenBlob(TVellumCursor* cursor, bool newRecord, uint8_t mode, int32_t fieldNo);
    // Stores a modified value into the cursor's record buffer as a new BLOB buffer of its own;
    // an empty value makes the field NULL. Nothing happens unless modified.
    virtual void WriteBlob(TVellumCursor* cursor, int32_t fieldNo, TVellumCompressedBLOBStream& stream,
                           bool modified);
    // Stores size bytes as the whole new value, the same buffer as writing them through a new
    // stream and WriteBlob makes, without the stream; false, with nothing done, where the
    // field's value is stored in another form (compressed) and only a stream can write it.
    virtual bool StoreBlobBytes(TVellumCursor* cursor, int32_t fieldNo, const void* bytes, int64_t size);
    // The whole value of an uncompressed BLOB field of the cursor's record buffer read straight
    // from its stored bytes into value (NULL stays for an empty one), without a stream; false,
    // with value untouched, for a compressed field or stored bytes a stream would refuse: the
    // stream reads those and reports what is wrong.
    virtual bool ReadBlobBytes(TVellumCursor* cursor, int32_t fieldNo, TVellumVariant& value);
    // Frees the BLOB buffers that belong to the cursor's record buffer itself.
    void FreeNewBlobs(TVellumCursor* cursor);

    // Frees the managers now (engines whose page store must outlive them).
    void FreeManagers() noexcept;
    // At the end of a table whose index trees live in its own page store: drops the trees,
    // frees the managers while the store still exists, then commits the store's pages. Quiet.
    void DropIndexesAndFreeManagers(TVellumPageManager* pages) noexcept;

    bool RepairRead = false;
    int32_t CurrentSession = -2;
    TVellumDatabaseData* Database = nullptr;  // not owned
    std::string TableName;
    std::unique_ptr<TVellumBaseFieldManager> FieldManager;
    std::unique_ptr<TVellumBaseConstraintManager> ConstraintManager;
    std::unique_ptr<TVellumBaseIndexManager> IndexManager;
    std::unique_ptr<TVellumBaseRecordManager> RecordManager;
    std::unique_ptr<TVellumBaseSequenceManager> SequenceManager;
    bool HasBlobs = false;
    bool InMemoryTable = false;
    bool TemporaryTable = false;
    int64_t RecordCountSnapshot = 0;

protected:
    // Fills the view with every record the cursor's conditions let through, in the order of
    // its active index (store order without one).
    virtual void ScanIntoView(TVellumCursor* cursor);
    // A row set's view: the window of rows in order, then the cursor's own choice among them.
    void ScanRowSetIntoView(TVellumCursor* cursor);
    // BuildView with lock_ held; hasRecords when the caller has just counted some.
    void BuildViewLocked(TVellumCursor* cursor, bool hasRecords);
    // A view whose one condition fixes the key of a unique index: the record, if any, that one
    // search of the index finds. False (the view untouched) for any other view.
    bool SeekUniqueKeyIntoView(TVellumCursor* cursor);

private:
    // Puts a new BLOB buffer (0: NULL) into the field, freeing the one the record buffer owned.
    static void PlaceBlobBuffer(void* recordBuffer, const TVellumFieldDef& field, int32_t fieldNo, uint32_t handle);
    // Cascades: a record of a batch that an earlier record's cascade already removed.
    bool WasCascadeDeleted(const TVellumRecordID& recordID) const;
    void NoteRecordDeleted(const TVellumRecordID& recordID);
    bool DeleteUnderWay(const TVellumRecordID& recordID) const;
    // Brackets a batch delete: what cascades removed is remembered until the outermost ends.
    static void CascadeBatch(bool starting);

    tw::TCriticalSection lock_;
    std::vector<TVellumCursor*> cursors_;
    std::atomic<int32_t> useCount_{0};
    std::atomic<uint64_t> edits_{0};
    // The record searches bind their conditions to: made when the first cursor comes and kept
    // until the table goes, so a table opened and closed for every statement makes it once.
    void* sharedRecordBuffer_ = nullptr;
    int32_t sharedRecordBufferSize_ = 0;
    void PrepareSharedRecordBuffer();
    std::vector<uint8_t> seekKey_;  // the key record of SeekUniqueKeyIntoView, kept for the next
};

// ---------------------------------------------------------------------------------------------
// Databases

// The table locks a session holds: the table name (upper case) and the lock counters.
struct TVellumTableLockItemForSession {
    std::string TableName;
    int32_t Counters[5] = {0, 0, 0, 0, 0};
    uint8_t Flag = 0;
    uint8_t Rest[6] = {0, 0, 0, 0, 0, 0};
};

class TVellumDatabaseData {
public:
    TVellumDatabaseData();
    // Frees the tables and leaves the global database list.
    virtual ~TVellumDatabaseData();
    TVellumDatabaseData(const TVellumDatabaseData&) = delete;
    TVellumDatabaseData& operator=(const TVellumDatabaseData&) = delete;

    virtual void RegisterSession(TVellumBaseSession* session);
    virtual void UnregisterSession(TVellumBaseSession* session);
    virtual void SessionDetached() {}
    // Adds the table names in list order; the list is not cleared first.
    virtual void GetTableNames(std::vector<std::string>& names);
    virtual bool TableExists(const std::string& tableName);
    virtual void DbIntegerCall(int32_t) {}
    virtual TVellumTableData* CreateTableData(TVellumCursor* cursor) = 0;
    virtual TVellumTableData* FindTableData(TVellumCursor* cursor);
    virtual TVellumTableData* GetTableData(TVellumCursor* cursor);
    virtual int32_t DbQueryInt() = 0;
    virtual double DbSessionFloat(TVellumBaseSession*) { return 0; }
    virtual int32_t DbSessionInt1(TVellumBaseSession*) { return 0; }
    virtual int32_t DbSessionInt2(TVellumBaseSession*) { return 0; }
    virtual bool DbSessionBool1(TVellumBaseSession*) { return false; }
    virtual bool DbSessionBool2(TVellumBaseSession*) { return true; }
    virtual bool DbSessionBool3(TVellumBaseSession*) { return true; }
    virtual void DbSessionStrings(TVellumBaseSession*, const std::string&, const std::string&) {}
    virtual void DbSessionCall(TVellumBaseSession*) {}
    virtual bool DbSessionBool4(TVellumBaseSession*) { return false; }
    virtual void CollectSessionLocks(int32_t, std::vector<TVellumTableLockItemForSession>&) {}
    virtual bool LockTable(const std::string&, int32_t, TVellumTableLockItemForSession&, uint8_t) { return true; }
    virtual bool UnlockTable(const std::string&, int32_t, TVellumTableLockItemForSession&) { return true; }

    void Lock() { lock_.Enter(); }
    void Unlock() { lock_.Leave(); }
    bool LockHeld() const { return lock_.HeldByCurrentThread(); }
    tw::TCriticalSection& CriticalSection() { return lock_; }
    // The next object id; the sequence refuses to pass the int32 range.
    int32_t NextObjectID();
    // Raises the object-id sequence to a stored high-water value; a value outside int32 is
    // refused with 10417.
    void RaiseObjectIDHighWater(int64_t value);
    // Called by a table's destructor.
    void RemoveTable(TVellumTableData* table);
    void AddTable(TVellumTableData* table);

    std::vector<TVellumBaseSession*> Sessions;
    std::vector<TVellumTableData*> Tables;  // owned
    std::string DatabaseName;
    TVellumSequenceDef ObjectIDs;
    TVellumPageManager* PageStore = nullptr;

protected:
    // Frees every table still listed; quiet.
    void FreeTables() noexcept;
    // Drops every table still listed (cascading, unforced); a table that refuses is freed all
    // the same. For the destructors of databases whose tables live only in memory: called there,
    // while the database is still of its own type.
    void DropAllTablesQuietly() noexcept;

private:
    tw::TCriticalSection lock_;
    // Object ids are handed out under table locks as well: the counter has a lock of its own
    // that is taken last and holds nothing else.
    std::mutex objectIDLock_;
};

// The BLOB fields whose buffers a record buffer owns itself (written and not yet stored), noted
// before an insert hands them to the store, so that an insert taken back gives them back.
class TVellumOwnedBlobFields {
public:
    TVellumOwnedBlobFields(TVellumTableData& table, const void* recordBuffer);
    void GiveBack(TVellumTableData& table, void* recordBuffer) const;

private:
    // Most tables have a BLOB field or two: they are noted without a heap block.
    std::array<int32_t, 8> first_{};
    int32_t count_ = 0;
    std::vector<int32_t> more_;
};

// The lock of a record operation that may change records. A table linked to others by foreign
// keys works in those tables too: such a change is a database-wide one and takes the database
// lock before the table's, so that two of them never wait on each other's tables. The lock of
// the table is left while the change works in another table (see TVellumLinkedTableRelease).
class TVellumRecordWork {
public:
    explicit TVellumRecordWork(TVellumTableData& table);
    ~TVellumRecordWork();
    TVellumRecordWork(const TVellumRecordWork&) = delete;
    TVellumRecordWork& operator=(const TVellumRecordWork&) = delete;

private:
    TVellumTableData& table_;
    TVellumDatabaseData* database_ = nullptr;  // set when this guard took the database lock
};

// Leaves the calling table's lock, at every level, while the work goes on in a linked table,
// and takes it back afterwards. Only under the database lock, which keeps out every other change
// that reaches across tables; without it the table lock stays held.
class TVellumLinkedTableRelease {
public:
    explicit TVellumLinkedTableRelease(TVellumTableData& table);
    ~TVellumLinkedTableRelease();
    TVellumLinkedTableRelease(const TVellumLinkedTableRelease&) = delete;
    TVellumLinkedTableRelease& operator=(const TVellumLinkedTableRelease&) = delete;

private:
    tw::TCriticalSection& section_;
    int depth_ = 0;
};

// The engine's list of databases (locked before any database).
tw::TThreadList<TVellumDatabaseData*>& DatabaseList();

// A session's transaction in one database. Never started in "MEMORY" or "TEMP".
class TVellumTransaction {
public:
    TVellumTransaction(TVellumBaseSession* session, TVellumDatabaseData* database);
    // Quiet: an unfinished transaction is rolled back, errors swallowed. Close reports.
    ~TVellumTransaction();
    TVellumTransaction(const TVellumTransaction&) = delete;
    TVellumTransaction& operator=(const TVellumTransaction&) = delete;

    void Commit(bool flush);
    void Rollback();
    void LockTable(const std::string& tableName, bool exclusive);
    // Raises 10819 "Transaction is not finished" before Commit or Rollback.
    void Close();

    bool Finished() const { return finished_; }
    const std::vector<TVellumTableLockItemForSession>& TableLocks() const { return tableLocks_; }

private:
    void ForEachSessionTable(const std::function<void(TVellumTableData*)>& action);
    void ForEachSessionCursor(const std::function<void(TVellumCursor*)>& action);
    void ReleaseLocks();

    int32_t sessionID_;
    TVellumDatabaseData* database_;
    bool finished_ = false;
    std::vector<TVellumTableLockItemForSession> tableLocks_;
};

// ---------------------------------------------------------------------------------------------
// Scan conditions of a table search.

// Merges the index conditions on the same index into as few bounds as they allow and drops
// duplicates; the expression conditions follow in their order. False when the conditions cannot
// all hold; the array is then left as it was.
bool MergeScanConditions(TVellumBaseIndexManager& indexManager, TVellumScanSearchConditionArray& conditions);

// Whether the record's key satisfies an index condition.
bool KeyConditionHolds(TVellumIndex& index, const void* recordBuffer, const TVellumScanSearchCondition& condition);

// ---------------------------------------------------------------------------------------------
// Record-field data helpers. The null bit n set means field n is NULL.

// True when the field is not null; copies the value to destination (when given): a wide string
// field stores a pointer to the text inside the buffer (which may be unaligned: read it with
// memcpy), an ANSI string its bytes and a zero,
// other types their data size. BLOB fields copy nothing.
bool GetRecordFieldData(int32_t fieldNo, const TVellumFieldDefs& defs, void* destination, const void* recordBuffer);
// Stores the value, or null for nullptr. An ANSI string field takes a const char* to
// zero-terminated text, a wide one a const char16_t*; an empty string is stored as null, a long
// one is cut to the field.
void SetRecordFieldData(int32_t fieldNo, const TVellumFieldDefs& defs, const void* value, void* recordBuffer);

} // namespace vellum
