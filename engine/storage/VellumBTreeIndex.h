// The B-tree index: the engine's one index kind. Entries pair a record's key with its record
// ID in a B+ tree whose pages live in the page store that the index manager gives the index.
// The table keeps the entries in step with its records and reads, counts, ranges and checks
// keys through it.
#pragma once

#include "engine/storage/VellumBTree.h"
#include "engine/storage/VellumBaseEngine.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vellum {

// Scan state of one key range walk (CreateRangeState / GetNextInRange / FreeRangeState).
struct TVellumBTreeRangeState {
    uint8_t Direction = 0;  // 1 forward, 0 backward; set on the first successful step
    uint8_t Started = 0;
    bool HasEndPath = false;
    TVellumKeyPath EndPath;  // last entry of the range, when HasEndPath
    TVellumKeyPath Path;     // the current entry
    int32_t Root = -1;       // the tree the paths lead through
    // A range of entries equal to one key ends at the first entry that differs from it: the
    // key (its leading EqualColumns columns count), instead of a second search for the end.
    int32_t EqualColumns = -1;
    std::vector<uint8_t> EqualKey;
};

// Place of a walk (CreateWalk / StepWalk / FreeWalk): the path of the entry last returned.
struct TVellumBTreeWalkState {
    bool Positioned = false;
    TVellumRecordID RecordID;  // the reference at Path
    TVellumKeyPath Path;
    int32_t Root = -1;         // the tree Path leads through
};

// Answers whether a record belongs to a set (a cursor's view); an empty function takes all.
using TVellumRecordIDTest = std::function<bool(const TVellumRecordID&)>;

class TVellumBTreeIndex : public TVellumIndex, public TVellumBTreePageAccess {
public:
    explicit TVellumBTreeIndex(TVellumBaseIndexManager* indexManager);
    ~TVellumBTreeIndex() override;

    // The index's virtual operations.
    void Build(TVellumCursor* cursor, TVellumIndexDef& indexDef) override;
    // Fills leaves and inner pages one after the other, each as full as the entries spread
    // evenly allow, so the tree takes the fewest pages. Equal keys may stand in any order: the
    // tree finds an entry among its equals by its record ID.
    bool BuildInOrder(TVellumIndexDef& indexDef, const std::vector<TVellumRecordID>& ids,
                      const RecordAtFunction& recordAt) override;
    void Drop(int32_t sessionID) override;
    void CreateIndexDef(const TVellumIndexDef& indexDef) override;
    // A mirror (root IndexMirrorRoot) reads, walks, counts and finds through its twin's tree from
    // the other end and keeps no entries; what needs its own tree (key ranges and searches, key
    // runs, duplicates, estimates) builds it first, from the twin's order reversed.
    void OwnTree(int32_t sessionID) override;
    bool IsMirror() const { return IndexDef.RootPageNo == IndexMirrorRoot; }
    void GetRecord(int32_t sessionID, TVellumRecordRequest& request) override;
    bool ListRecordIDs(int32_t sessionID, std::vector<TVellumRecordID>& ids) override;
    bool ListKeyRuns(int32_t sessionID, int32_t keyFieldCount,
                     std::vector<std::pair<TVellumRecordID, int64_t>>& runs) override;
    void* CreateWalk() override;
    void FreeWalk(void* walk) override;
    void StepWalk(int32_t sessionID, TVellumRecordRequest& request, void* walk) override;
    TVellumKeyPath* CreateKeyPath() override;
    void FreeKeyPath(TVellumKeyPath*& keyPath) override;
    bool FindRecordPath(int32_t sessionID, const TVellumRecordID& recordID, TVellumKeyPath* keyPath,
                        void* recordBuffer) override;
    int CompareKeyPaths(TVellumKeyPath* path1, TVellumKeyPath* path2) override;
    int64_t GetRecNo(int32_t sessionID, const TVellumRecordID& recordID, TVellumRecordBitmap* bitmap,
                     void* recordBuffer) override;
    void SetRecNo(int32_t sessionID, TVellumRecordBitmap* bitmap, TVellumRecordID& recordID, int64_t recNo) override;
    void RemoveDuplicateKeys(int32_t sessionID, TVellumRecordBitmap* bitmap) override;
    void* CreateRangeState() override;
    void FreeRangeState(void* state) override;
    bool GetNextInRange(int32_t sessionID, bool restart, void* state, TVellumRecordID& recordID, void* recordBuffer,
                        TVellumScanSearchCondition* endCondition, TVellumScanSearchCondition* startCondition,
                        bool forward) override;
    int CompareRecordKeys(const void* record1, const void* record2, int32_t keyFieldCount) override;
    int32_t RecordKeySize() const override;
    void MakeRecordKey(const void* recordBuffer, uint8_t* key) const override;
    int CompareRecordKeyBytes(const uint8_t* key1, const uint8_t* key2) const override;
    int GetConditionDirection(const TVellumScanSearchCondition& condition) override;
    int64_t EstimateRangeCount(int32_t sessionID, TVellumScanSearchCondition* condition1,
                               TVellumScanSearchCondition* condition2, int64_t total) override;
    bool CheckUnique(int32_t sessionID, const void* recordBuffer) override;
    bool CheckUniqueOnUpdate(int32_t sessionID, const void* oldRecord, const void* newRecord) override;
    bool FindEqualKey(int32_t sessionID, const void* keyRecord, TVellumRecordID& recordID) override;
    void ForEachListedKey(int32_t sessionID, const std::vector<void*>& keyRecords, int32_t keyFieldCount,
                          const std::function<void(const TVellumRecordID&)>& found) override;
    void InsertEntry(TVellumCursor* cursor) override;
    void DeleteEntry(TVellumCursor* cursor) override;
    void UpdateEntry(TVellumCursor* cursor) override;
    // In key order, each entry looked for from the place of the one before (a key's equal
    // entries in one sweep); the tree ends as single deletes in the tree's order leave it.
    bool DeleteEntries(int32_t sessionID, const std::vector<TVellumBatchRecord>& records) override;

    // Takes over the tree that the definition's root page number names, with the key laid out
    // against fieldDefs and the pages in pageManager. CreateIndexDef does this for an index of
    // a table; it also serves an index kept outside a table.
    void Open(const TVellumIndexDef& indexDef, const TVellumFieldDefs* fieldDefs, TVellumPageManager* pageManager);

    // Entry maintenance by record buffer and record ID (what the cursor operations do).
    void InsertRecordEntry(int32_t sessionID, const void* recordBuffer, const TVellumRecordID& recordID);
    // 20027 when no entry with the record's key and ID exists.
    void DeleteRecordEntry(int32_t sessionID, const void* recordBuffer, const TVellumRecordID& recordID);
    // The same for a key already made and the reference packed.
    void DeleteKeyEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference);
    // Nothing changes while the two keys compare equal.
    void UpdateRecordEntry(int32_t sessionID, const void* oldRecord, const void* newRecord,
                           const TVellumRecordID& recordID);

    // Record numbers and duplicates counted within a set of records (all records for an empty
    // test); GetRecNo, SetRecNo and RemoveDuplicateKeys use these with a cursor's view.
    int64_t GetRecNoWhere(int32_t sessionID, const TVellumRecordID& recordID, const TVellumRecordIDTest& inSet,
                          const void* recordBuffer);
    // 20074 on an empty index, 20072 below 1, 20075 past the last record.
    void SetRecNoWhere(int32_t sessionID, const TVellumRecordIDTest& inSet, TVellumRecordID& recordID, int64_t recNo);
    void RemoveDuplicateKeysWhere(int32_t sessionID, const TVellumRecordIDTest& inSet,
                                  const std::function<void(const TVellumRecordID&)>& remove);

    // Key-path movement. First and Last answer false without a root or entries.
    bool First(int32_t sessionID, TVellumKeyPath& path);
    bool Last(int32_t sessionID, TVellumKeyPath& path);
    // False at the last (first) entry; 20069 for an empty path, 20070 / 20071 for a broken
    // neighbour link.
    bool Next(int32_t sessionID, TVellumKeyPath& path);
    bool Prior(int32_t sessionID, TVellumKeyPath& path);
    bool Move(int32_t sessionID, bool fromEnd, TVellumKeyPath& path, bool forward);
    // The record ID of the entry the path leads to; 20068 for an empty path or a path past its
    // page's entries.
    void GetReferenceAtPath(int32_t sessionID, const TVellumKeyPath& path, TVellumRecordID& recordID);

    // The index's key layout (RefSize 6).
    TVellumBTreeKeyRef& KeyLayout() { return keyRef_; }
    int32_t RootPageNo() const { return IndexDef.RootPageNo; }

private:
    bool HasRoot() const { return IndexDef.RootPageNo >= 0; }
    // The index whose tree a mirror walks; 20044 when there is none.
    TVellumBTreeIndex& Twin();
    // A read of a mirror: the twin's read of the other direction.
    void MirrorRead(int32_t sessionID, TVellumRecordRequest& request, void* walk);
    // The entries record numbers count among: the view's, or the table's records.
    int64_t CountedEntries(TVellumRecordBitmap* bitmap) const;
    // Lays the key out against the table's field definitions and binds the page store.
    void PrepareKeyLayout();
    void LayOut(const TVellumFieldDefs* fieldDefs, TVellumPageManager* pageManager);
    // Search from the root for the condition's key over its column count.
    bool SearchCondition(int32_t sessionID, const TVellumScanSearchCondition& condition, bool forward,
                         TVellumKeyPath& path);
    // The same for a key already made, compared over its leading keyFieldCount columns.
    bool SearchKey(int32_t sessionID, uint8_t kind, int32_t keyFieldCount, const uint8_t* key, bool forward,
                   TVellumKeyPath& path);
    // The record ID of the entry at the path (GetReferenceAtPath), unless a key is given and the
    // entry's leading keyFieldCount columns differ from it: then false.
    bool ReferenceIfEqual(int32_t sessionID, const TVellumKeyPath& path, const uint8_t* key, int32_t keyFieldCount,
                          TVellumRecordID& recordID);
    // Visits the leaves from one page along the neighbour links; visit returns false to stop.
    void WalkLeaves(int32_t sessionID, int32_t pageNo, bool forward,
                    const std::function<bool(TVellumBTreePage&)>& visit);
    void BuildEntries(TVellumCursor* cursor, int32_t sessionID);
    // A listed key over 32-bit integer columns as numbers that sort in the index's order: NULL
    // below every value, a descending column's values and NULL turned round.
    struct IntegerKey {
        static constexpr int32_t MaxColumns = 4;
        std::array<int64_t, MaxColumns> Values{};
        const uint8_t* Record = nullptr;  // the key record it was read from
    };
    static int64_t IntegerKeyValue(bool isNull, int32_t value, bool descending)
    {
        if (isNull) return descending ? INT64_MAX : INT64_MIN;
        return descending ? -static_cast<int64_t>(value) : value;
    }
    IntegerKey IntegerKeyOf(const uint8_t* record, int32_t compared) const;
    // Finds the entries of each of the keys (sorted, each once) in key order, appending their
    // record IDs; compare(key, entry) orders a key against an entry, keyBytes(key) gives its
    // made key for a search from the root.
    template <class Key, class Compare, class KeyBytes>
    void WalkListedKeys(int32_t sessionID, const std::vector<Key>& keys, std::vector<TVellumRecordID>& ids,
                        Compare compare, KeyBytes keyBytes);
    // GetRecord from a path: atCurrent says the path already holds the request's record;
    // reference receives the entry's record ID.
    void ReadStep(int32_t sessionID, TVellumRecordRequest& request, TVellumKeyPath& path, bool atCurrent,
                  TVellumRecordID* reference);

    TVellumBTreeKeyRef keyRef_;
};

// Installs the B-tree index as the kind of index the index managers create. InitLocalEngine
// calls it; so do tests of the table layer that want real indexes.
void RegisterBTreeIndex();

} // namespace vellum
