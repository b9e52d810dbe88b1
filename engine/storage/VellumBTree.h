// B-tree keys, key paths and pages: the key layout of an index and its comparison, the chain of
// (page, entry) pairs that names a position in a tree, and the pages of a B+ tree with the two
// controllers (leaves and inner pages) that carry out every tree operation.
#pragma once

#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumPage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vellum {

class TVellumIndexDef;
class TVellumFieldDefs;

// ---------------------------------------------------------------------------------------------
// Keys

// Size of the record reference that leaf entries carry after the key (a record ID).
inline constexpr uint16_t BTreeRecordRefSize = 6;
// Size of the child page number that inner entries carry after the key.
inline constexpr uint16_t BTreeChildRefSize = 4;
// Bytes of the fixed B-tree page header.
inline constexpr int32_t BTreePageHeaderSize = 18;
// Largest key for which a page of the engine's page size holds two leaf entries: a split of a
// full page must give two halves that fit.
inline constexpr int32_t BTreeMaxKeySize = (VellumPageSize - BTreePageHeaderSize) / 2 - BTreeRecordRefSize;

// Condition kinds of key searches.
inline constexpr uint8_t BTreeSearchNone = 0;
inline constexpr uint8_t BTreeSearchEqual = 1;
inline constexpr uint8_t BTreeSearchLess = 2;
inline constexpr uint8_t BTreeSearchGreater = 3;
inline constexpr uint8_t BTreeSearchLessOrEqual = 4;
inline constexpr uint8_t BTreeSearchGreaterOrEqual = 5;

// One index column inside a key.
struct TVellumKeyColumnRef {
    int32_t KeyOffset = 0;     // offset of the column's part in the key
    int32_t RecordOffset = 0;  // offset of the field's data in the record buffer
    int32_t FieldNo = 0;       // the field's bit in the record's null bitmap
    int32_t PartSize = 0;      // flag byte + the field's data size
    uint8_t DataType = 0;      // base data type
    bool Descending = false;
    bool CaseInsensitive = false;
};

// Key layout of one index: per column a flag byte (1 = NULL) and the field's data bytes.
class TVellumBTreeKeyRef {
public:
    TVellumBTreeKeyRef() = default;
    TVellumBTreeKeyRef(const TVellumBTreeKeyRef&) = delete;
    TVellumBTreeKeyRef& operator=(const TVellumBTreeKeyRef&) = delete;

    // Lays the key out for the index's columns. A nil field list raises 20045, an unknown
    // field 20043, a key too large for two entries to a page 20026.
    void Init(const TVellumIndexDef& indexDef, const TVellumFieldDefs* fieldDefs);
    // Raises 20026 when the key of the index over these fields cannot fit a page; the columns
    // the fields do not have are left to Init.
    static void CheckKeySize(const TVellumIndexDef& indexDef, const TVellumFieldDefs& fieldDefs);

    // Length of Columns (not ColumnCount).
    int32_t GetColumnCount() const { return static_cast<int32_t>(Columns.size()); }
    void SetColumnCount(int32_t n);

    // A zero-filled block of KeySize bytes from the engine memory manager.
    uint8_t* AllocKeyBuffer() const;
    static void FreeKeyBuffer(uint8_t*& buffer);

    // Builds the key of a record (every column, whatever ColumnCount says).
    void MakeKey(const uint8_t* record, uint8_t* key) const;
    // Compares the first ColumnCount columns: -1, 0 or 1. NULL sorts first, descending
    // columns negate.
    int CompareKeys(const uint8_t* key1, const uint8_t* key2) const;
    static bool SameBytes(const void* a, const void* b, int32_t n);

    int32_t KeySize = 0;
    uint16_t RefSize = 0;
    int32_t ColumnCount = 0;
    std::vector<TVellumKeyColumnRef> Columns;
};

// ---------------------------------------------------------------------------------------------
// Key paths

struct TVellumKeyPathLevel {
    int32_t PageNo = 0;
    int32_t EntryNo = 0;
    int32_t EntryCount = 0;
};

// A position in a B-tree: level 0 is the root, each level names a page, the entry taken in it
// and the page's entry count at the time. Every level access is checked (20041).
class TVellumKeyPath {
public:
    static constexpr int32_t MaxLevels = 32;

    TVellumKeyPath() = default;

    void Clear() { Depth = 0; CurrentLevel = 0; }
    // Writes the level at CurrentLevel, then moves CurrentLevel and Depth on by one.
    void Push(int32_t pageNo, int32_t entryNo, int32_t entryCount);
    void Pop();
    void Down();
    void Up();
    int32_t CurrentPageNo() const { return Level(CurrentLevel).PageNo; }
    bool ContainsPage(int32_t pageNo) const;

    // Level i, 0..31.
    TVellumKeyPathLevel& Level(int32_t i);
    const TVellumKeyPathLevel& Level(int32_t i) const;

    // -1, 0 or 1 in key order; 20051 for different depths, 20052 for different pages.
    static int Compare(const TVellumKeyPath& path1, const TVellumKeyPath& path2);
    // Where the path's entry lies in the whole tree, in [0, 1).
    double RelativePosition() const;

    int32_t Depth = 0;
    int32_t CurrentLevel = 0;

private:
    std::array<TVellumKeyPathLevel, MaxLevels> levels_{};
};

// ---------------------------------------------------------------------------------------------
// Pages

class TVellumBTreePage;
class TVellumBTreeLeafController;
class TVellumBTreeNodeController;

// The page access of one tree: its pages live in one page store and share one key layout. The
// B-tree index provides it (it may override the four operations); pages fetched here have
// their header checked before use (20035).
class TVellumBTreePageAccess {
public:
    TVellumBTreePageAccess(TVellumBTreeKeyRef* keyRef, TVellumPageManager* pageManager,
                           TVellumPageStaleTest staleTest = {});
    virtual ~TVellumBTreePageAccess();
    TVellumBTreePageAccess(const TVellumBTreePageAccess&) = delete;
    TVellumBTreePageAccess& operator=(const TVellumBTreePageAccess&) = delete;

    // A new page of the store, held once; its bytes are not laid out yet.
    virtual TVellumBTreePage* NewPage(int32_t sessionID);
    // A stored page, held once more, its header checked.
    virtual TVellumBTreePage* GetPage(int32_t sessionID, int32_t pageNo);
    // Releases the hold and frees the wrapper.
    virtual void ReleasePage(TVellumBTreePage* page);
    virtual void RemovePage(int32_t sessionID, int32_t pageNo);

    TVellumBTreeKeyRef* KeyRef;
    TVellumPageManager* PageManager;
    TVellumPageStaleTest StaleTest;

protected:
    // Page objects come from a few spares: every step of every tree operation fetches a page.
    // Like every tree operation, under the lock of the table the tree belongs to.
    TVellumBTreePage* Wrap(TVellumPage* page);
    void Unwrap(TVellumBTreePage* wrapper) noexcept;

private:
    static constexpr size_t kSpareWrappers = 8;
    std::vector<TVellumBTreePage*> spare_;
};

// Holds a page of a page access for one scope: released on exit, quietly on the way out of an
// exception; Release reports a failing release.
class TVellumBTreePageHold {
public:
    TVellumBTreePageHold(TVellumBTreePageAccess* access, TVellumBTreePage* page) : access_(access), page_(page) {}
    ~TVellumBTreePageHold();
    TVellumBTreePageHold(const TVellumBTreePageHold&) = delete;
    TVellumBTreePageHold& operator=(const TVellumBTreePageHold&) = delete;

    TVellumBTreePage* operator->() const { return page_; }
    TVellumBTreePage& operator*() const { return *page_; }
    TVellumBTreePage* Get() const { return page_; }
    void Release();

private:
    TVellumBTreePageAccess* access_;
    TVellumBTreePage* page_;
};

// Base of the two controllers; the virtual operations recurse into child pages.
class TVellumBTreePageController {
public:
    explicit TVellumBTreePageController(TVellumBTreePage* page) : Page(page) {}
    virtual ~TVellumBTreePageController() = default;
    TVellumBTreePageController(const TVellumBTreePageController&) = delete;
    TVellumBTreePageController& operator=(const TVellumBTreePageController&) = delete;

    virtual void Insert(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path, const void* reference) = 0;
    virtual bool Delete(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path, const void* reference) = 0;
    virtual void DropTree(int32_t sessionID) = 0;
    virtual void CheckIntegrity(int32_t sessionID, TVellumKeyPath& path) = 0;
    virtual bool LocateEntry(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path, const void* reference) = 0;
    virtual bool First(int32_t sessionID, TVellumKeyPath& path) = 0;
    virtual bool Last(int32_t sessionID, TVellumKeyPath& path) = 0;
    // Finds the entry a search of this kind from this end meets first and pushes its place onto
    // path; a leaf also copies its record reference into reference when that is not null.
    virtual bool Search(int32_t sessionID, bool forward, TVellumKeyPath& path, uint8_t kind, const uint8_t* key,
                        uint8_t* reference) = 0;
    virtual void GetFirstKey(int32_t sessionID, uint8_t* key) = 0;
    virtual void GetLastKey(int32_t sessionID, uint8_t* key) = 0;

    bool HasRoomForEntry() const;
    bool IsOverflowing() const;
    bool IsUnderflowing() const;
    bool CanMergeInto(const TVellumBTreePage& other) const;
    void GrowPage();
    int CompareKeyAt(const uint8_t* key, int32_t i) const;
    // Binary search over entries low..EntryCount-1; mode 0 first, 1 last, 2 any equal entry.
    // outcome: 1 found, 2 not found (the result is the insertion position), 5 empty page.
    int32_t FindKey(const uint8_t* key, int32_t low, int mode, int& outcome) const;
    // The last entry equal to key, given the first one.
    int32_t LastEqualFrom(const uint8_t* key, int32_t first) const;
    void InsertEntryAt(const uint8_t* key, const void* reference, int32_t position);
    void DeleteEntryAt(int32_t position);
    // Splits an overflowing page in halves (in place at the root).
    void Split(int32_t sessionID, TVellumKeyPath& path);
    // Merges a page below half into a neighbour; true when the page is gone.
    bool TryMerge(int32_t sessionID, TVellumKeyPath& path);

    TVellumBTreePage* Page;

protected:
    // Lowest and highest child whose subtree may hold an entry of the kind.
    void ChildRange(uint8_t kind, const uint8_t* key, int32_t& lowest, int32_t& highest) const;
    TVellumBTreePageAccess& Access() const;
    int32_t PageNo() const;

private:
    bool MergeInto(int32_t sessionID, TVellumKeyPath& path, TVellumBTreePageHold& neighbour, bool intoLeft);
};

class TVellumBTreeLeafController : public TVellumBTreePageController {
public:
    using TVellumBTreePageController::TVellumBTreePageController;

    void Insert(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path, const void* reference) override;
    bool Delete(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path, const void* reference) override;
    void DropTree(int32_t sessionID) override;
    void CheckIntegrity(int32_t sessionID, TVellumKeyPath& path) override;
    bool LocateEntry(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path, const void* reference) override;
    bool First(int32_t sessionID, TVellumKeyPath& path) override;
    bool Last(int32_t sessionID, TVellumKeyPath& path) override;
    bool Search(int32_t sessionID, bool forward, TVellumKeyPath& path, uint8_t kind, const uint8_t* key,
                uint8_t* reference) override;
    void GetFirstKey(int32_t sessionID, uint8_t* key) override;
    void GetLastKey(int32_t sessionID, uint8_t* key) override;

    // The entry with this key and record reference; -1 when there is none.
    int32_t FindEntry(const uint8_t* key, const void* reference) const;
};

class TVellumBTreeNodeController : public TVellumBTreePageController {
public:
    using TVellumBTreePageController::TVellumBTreePageController;

    void Insert(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path, const void* reference) override;
    bool Delete(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path, const void* reference) override;
    void DropTree(int32_t sessionID) override;
    void CheckIntegrity(int32_t sessionID, TVellumKeyPath& path) override;
    bool LocateEntry(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path, const void* reference) override;
    bool First(int32_t sessionID, TVellumKeyPath& path) override;
    bool Last(int32_t sessionID, TVellumKeyPath& path) override;
    bool Search(int32_t sessionID, bool forward, TVellumKeyPath& path, uint8_t kind, const uint8_t* key,
                uint8_t* reference) override;
    void GetFirstKey(int32_t sessionID, uint8_t* key) override;
    void GetLastKey(int32_t sessionID, uint8_t* key) override;

    void InsertChild(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path, int32_t childPageNo);
    void RemoveChild(int32_t sessionID, TVellumKeyPath& path, bool mergedIntoPrevious,
                     const uint8_t* mergedFirstKey);

private:
    // Fetches child i, its header checked and not marked as a root.
    TVellumBTreePage* GetChild(int32_t sessionID, int32_t i) const;
};

// A B-tree page over an engine page. Layout (little-endian, packed): IsRoot (1), IsLeaf (1),
// PrevPageNo (4), NextPageNo (4), two reserved bytes, KeySize (2), EntryCount (2),
// HeaderExtension (2), then the entries: the key and a record ID (leaves) or a child page
// number (inner pages).
class TVellumBTreePage : public TVellumPageController {
public:
    TVellumBTreePage(TVellumBTreePageAccess* index, TVellumPage* page);
    ~TVellumBTreePage() override;
    // Puts the page object on another engine page of a page access.
    void Bind(TVellumBTreePageAccess* index, TVellumPage* page)
    {
        page_ = page;
        KeyRef = index->KeyRef;
        Index = index;
    }

    bool GetIsRoot() const;
    void SetIsRoot(bool value);
    bool GetIsLeaf() const;
    void SetIsLeaf(bool value);
    int32_t GetPrevPageNo() const;
    void SetPrevPageNo(int32_t value);
    int32_t GetNextPageNo() const;
    void SetNextPageNo(int32_t value);
    uint8_t GetReserved1() const;
    void SetReserved1(uint8_t value);
    uint8_t GetReserved2() const;
    void SetReserved2(uint8_t value);
    uint16_t GetKeySize() const;
    void SetKeySize(int32_t value);
    int32_t GetEntryCount() const;
    void SetEntryCount(int32_t value);
    uint16_t GetHeaderExtension() const;
    void SetHeaderExtension(uint16_t value);

    int32_t HeaderSize() const { return BTreePageHeaderSize + GetHeaderExtension(); }
    int32_t RefSize() const { return GetIsLeaf() ? KeyRef->RefSize : BTreeChildRefSize; }
    int32_t EntrySize() const { return GetKeySize() + RefSize(); }
    int32_t PageSize() const { return static_cast<int32_t>(GetPageSize()); }
    int32_t BufferSize() const { return page_->BufferSize(); }
    uint8_t* EntryPtr(int32_t i) const;
    uint8_t* RefPtr(int32_t i) const { return EntryPtr(i) + GetKeySize(); }
    // The child page number of entry i of an inner page.
    int32_t ChildPageNo(int32_t i) const;
    void SetEntryKey(int32_t i, const uint8_t* key);
    void MarkModified() { SetDirty(true); }

    void Init();
    void InitRoot();
    // Checks a header read from the store before its counts and offsets are used (20035).
    void CheckHeader() const;

    void CopyFrom(const TVellumBTreePage& page, int32_t start, int32_t n);
    void AppendFrom(const TVellumBTreePage& page, int32_t start, int32_t n);
    void PrependFrom(const TVellumBTreePage& page, int32_t start, int32_t n);

    void Insert(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path, const void* reference);
    bool Delete(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path, const void* reference);
    void DropTree(int32_t sessionID);
    void CheckIntegrity(int32_t sessionID, TVellumKeyPath& path);
    bool LocateEntry(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path, const void* reference);
    bool First(int32_t sessionID, TVellumKeyPath& path);
    bool Last(int32_t sessionID, TVellumKeyPath& path);
    bool Search(int32_t sessionID, bool forward, TVellumKeyPath& path, uint8_t kind, const uint8_t* key,
                uint8_t* reference = nullptr);
    void GetFirstKey(int32_t sessionID, uint8_t* key);
    void GetLastKey(int32_t sessionID, uint8_t* key);

    // Inner pages only: 20020 / 20024 on a leaf.
    void InsertChild(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path, int32_t childPageNo);
    void RemoveChild(int32_t sessionID, TVellumKeyPath& path, bool mergedIntoPrevious,
                     const uint8_t* mergedFirstKey = nullptr);

    TVellumBTreePageController& Controller() const;

private:
    // The controllers live in the page object: a page is fetched for every step of every tree
    // operation.
    TVellumBTreeLeafController leaf_{this};
    TVellumBTreeNodeController node_{this};

public:
    TVellumBTreeLeafController* const LeafController = &leaf_;
    TVellumBTreeNodeController* const NodeController = &node_;
    TVellumBTreeKeyRef* KeyRef;
    TVellumBTreePageAccess* Index;

private:
    uint8_t* Buf() const { return GetBuffer(); }
    void CheckRoom(int32_t entryCount) const;
};

} // namespace vellum
