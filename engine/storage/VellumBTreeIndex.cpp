#include "engine/storage/VellumBTreeIndex.h"

#include "engine/storage/VellumCursor.h"
#include "engine/storage/VellumDefs.h"
#include "engine/storage/VellumMemEngine.h"
#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumTypes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

namespace vellum {

namespace {

// Leaf entries carry the record ID as int32 PageNo then int16 PageItemNo, little-endian.
void PackRecordID(const TVellumRecordID& id, uint8_t* out)
{
    StoreLittleEndian(out, static_cast<uint32_t>(id.PageNo), 4);
    StoreLittleEndian(out + 4, static_cast<uint16_t>(id.PageItemNo), 2);
}

TVellumRecordID UnpackRecordID(const uint8_t* p)
{
    TVellumRecordID id;
    id.PageNo = static_cast<int32_t>(LoadLittleEndian(p, 4));
    id.PageItemNo = static_cast<int16_t>(LoadLittleEndian(p + 4, 2));
    return id;
}

// A zero-filled key buffer of the index's layout for one operation; the usual short keys live
// on the stack, since every insert, delete and search makes one.
class KeyBuffer {
public:
    explicit KeyBuffer(const TVellumBTreeKeyRef& keyRef)
    {
        if (keyRef.KeySize > 0 && keyRef.KeySize <= static_cast<int32_t>(inline_.size())) {
            std::memset(inline_.data(), 0, static_cast<size_t>(keyRef.KeySize));
            buffer_ = inline_.data();
        } else {
            heap_ = keyRef.AllocKeyBuffer();
            buffer_ = heap_;
        }
    }
    ~KeyBuffer() { TVellumBTreeKeyRef::FreeKeyBuffer(heap_); }
    KeyBuffer(const KeyBuffer&) = delete;
    KeyBuffer& operator=(const KeyBuffer&) = delete;
    uint8_t* get() const { return buffer_; }

private:
    alignas(16) std::array<uint8_t, 256> inline_;
    uint8_t* heap_ = nullptr;
    uint8_t* buffer_ = nullptr;
};

// Compares only the leading columns of a partial key while it lives.
class ColumnCountScope {
public:
    ColumnCountScope(TVellumBTreeKeyRef& keyRef, int32_t n) : keyRef_(keyRef) { keyRef_.ColumnCount = n; }
    ~ColumnCountScope() { keyRef_.ColumnCount = keyRef_.GetColumnCount(); }
    ColumnCountScope(const ColumnCountScope&) = delete;
    ColumnCountScope& operator=(const ColumnCountScope&) = delete;

private:
    TVellumBTreeKeyRef& keyRef_;
};

[[noreturn]] void RaiseNotFound()
{
    throw EVellumException(20027, "Index error: cannot delete entry. Entry not found");
}

// Leaf references in the order of the record IDs they pack.
bool RecordIDBefore(const uint8_t* a, const uint8_t* b)
{
    return UnpackRecordID(a) < UnpackRecordID(b);
}

// Removes a batch of entries in key order, each as a single delete would (the same page
// checks and merges after each one), but looks for the next key from the place of the last
// removal: in the same leaf, or a few leaves on, and from the root only when it is further or
// a merge changed the tree. The path from the root to the held leaf stays true while no page
// merges, since removals change only the leaf's own count.
class SortedRemoval {
public:
    SortedRemoval(TVellumBTreeIndex& index, int32_t sessionID)
        : index_(index), keyRef_(index.KeyLayout()), keySize_(static_cast<size_t>(index.KeyLayout().KeySize)),
          sessionID_(sessionID)
    {
    }
    ~SortedRemoval()
    {
        if (leaf_ != nullptr) {
            try { index_.ReleasePage(leaf_); } catch (...) {}
        }
    }
    SortedRemoval(const SortedRemoval&) = delete;
    SortedRemoval& operator=(const SortedRemoval&) = delete;

    // Removes the entries (key then reference) of one key, sorted by record ID; 20027 when one
    // of them is not in the tree.
    void RemoveGroup(const std::vector<const uint8_t*>& group)
    {
        const uint8_t* key = group.front();
        removed_.assign(group.size(), 0);
        size_t left = group.size();
        // From the root, the search stops at the first entry of the key: a sweep from there
        // sees them all.
        bool fromRoot = false;
        if (leaf_ == nullptr || !Reach(key)) {
            if (!Descend(key)) RaiseNotFound();
            fromRoot = true;
        }
        for (;;) {
            while (left > 0) {
                if (pos_ >= leaf_->GetEntryCount()) {
                    if (!NextLeaf()) break;
                    continue;
                }
                const uint8_t* at = leaf_->EntryPtr(pos_);
                if (keyRef_.CompareKeys(key, at) != 0) break;
                const size_t member = Member(group, at + keySize_);
                if (member == group.size()) {
                    ++pos_;
                    continue;
                }
                removed_[member] = 1;
                --left;
                TVellumBTreeLeafController& leaf = *leaf_->LeafController;
                leaf.DeleteEntryAt(pos_);
                if (leaf.IsUnderflowing() && leaf.TryMerge(sessionID_, path_)) {
                    // The leaf is gone and the pages above may have changed.
                    Drop();
                    if (left > 0) {
                        if (!Descend(key)) break;
                        fromRoot = true;
                    }
                } else {
                    leaf_->MarkModified();
                }
            }
            if (left == 0) return;
            if (fromRoot) RaiseNotFound();
            if (!Descend(key)) RaiseNotFound();
            fromRoot = true;
        }
    }
    // Releases the leaf, reporting a failing release.
    void Finish() { Drop(); }

private:
    static constexpr int kMaxHops = 4;  // leaves stepped over before a search from the root

    void Drop()
    {
        TVellumBTreePage* leaf = leaf_;
        leaf_ = nullptr;
        if (leaf != nullptr) index_.ReleasePage(leaf);
    }
    // The group's member that the reference names and that is still in the tree, or the
    // group's size.
    size_t Member(const std::vector<const uint8_t*>& group, const uint8_t* reference) const
    {
        if (group.size() == 1)
            return !removed_[0] && TVellumBTreeKeyRef::SameBytes(group[0] + keySize_, reference, BTreeRecordRefSize)
                       ? 0
                       : 1;
        auto at = std::lower_bound(group.begin(), group.end(), reference, [&](const uint8_t* entry, const uint8_t* ref) {
            return RecordIDBefore(entry + keySize_, ref);
        });
        for (; at != group.end() && TVellumBTreeKeyRef::SameBytes(*at + keySize_, reference, BTreeRecordRefSize);
             ++at) {
            const size_t i = static_cast<size_t>(at - group.begin());
            if (!removed_[i]) return i;
        }
        return group.size();
    }
    // From the held leaf and place: the first entry not below the key, in this leaf or a few
    // leaves on. Everything before the place is below the key (the batch is in key order).
    // False, with the leaf released, when the key lies further on.
    bool Reach(const uint8_t* key)
    {
        for (int hops = 0;; ++hops) {
            const int32_t count = leaf_->GetEntryCount();
            if (pos_ < count && keyRef_.CompareKeys(key, leaf_->EntryPtr(count - 1)) <= 0) {
                int outcome = 0;
                pos_ = leaf_->LeafController->FindKey(key, pos_, 0, outcome);
                return true;
            }
            if (hops == kMaxHops || !NextLeaf()) {
                Drop();
                return false;
            }
        }
    }
    // Searches from the root for the first entry of the key and holds its leaf.
    bool Descend(const uint8_t* key)
    {
        Drop();
        path_.Clear();
        TVellumBTreePageHold root(&index_, index_.GetPage(sessionID_, index_.RootPageNo()));
        const bool found = root->Search(sessionID_, true, path_, BTreeSearchEqual, key);
        root.Release();
        if (!found) return false;
        const TVellumKeyPathLevel& leaf = path_.Level(path_.Depth - 1);
        leaf_ = index_.GetPage(sessionID_, leaf.PageNo);
        pos_ = leaf.EntryNo;
        // A merge starts from the leaf's own level.
        path_.CurrentLevel = path_.Depth - 1;
        return true;
    }
    // Moves the path and the held leaf to the next leaf; false, with no leaf held, after the
    // last leaf.
    bool NextLeaf()
    {
        // From the leaf's last entry (its count as removals left it), the index's own step goes
        // to the next leaf's first.
        TVellumKeyPathLevel& leafLevel = path_.Level(path_.Depth - 1);
        leafLevel.EntryCount = leaf_->GetEntryCount();
        leafLevel.EntryNo = leafLevel.EntryCount - 1;
        Drop();
        if (!index_.Next(sessionID_, path_)) return false;
        leaf_ = index_.GetPage(sessionID_, path_.Level(path_.Depth - 1).PageNo);
        if (!leaf_->GetIsLeaf()) throw EVellumException(20070, "Index error: invalid page number");
        pos_ = 0;
        return true;
    }

    TVellumBTreeIndex& index_;
    TVellumBTreeKeyRef& keyRef_;
    const size_t keySize_;
    const int32_t sessionID_;
    TVellumKeyPath path_;
    TVellumBTreePage* leaf_ = nullptr;  // held; path_ leads to it
    int32_t pos_ = 0;                   // where the next key is looked for in it
    std::vector<uint8_t> removed_;      // per member of the group in hand
};

// Round half to even, whatever the floating-point environment says.
double RoundHalfEven(double x)
{
    const double lower = std::floor(x);
    const double fraction = x - lower;
    if (fraction > 0.5) return lower + 1.0;
    if (fraction < 0.5) return lower;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

const uint8_t* Bytes(const void* p)
{
    return static_cast<const uint8_t*>(p);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and definitions

TVellumBTreeIndex::TVellumBTreeIndex(TVellumBaseIndexManager* indexManager)
    : TVellumIndex(indexManager), TVellumBTreePageAccess(&keyRef_, nullptr)
{
}

TVellumBTreeIndex::~TVellumBTreeIndex() = default;

void TVellumBTreeIndex::Open(const TVellumIndexDef& indexDef, const TVellumFieldDefs* fieldDefs,
                             TVellumPageManager* pageManager)
{
    IndexDef.Assign(indexDef);
    Temporary = IndexDef.Temporary;
    LayOut(fieldDefs, pageManager);
}

void TVellumBTreeIndex::LayOut(const TVellumFieldDefs* fieldDefs, TVellumPageManager* pageManager)
{
    keyRef_.Init(IndexDef, fieldDefs);
    keyRef_.RefSize = BTreeRecordRefSize;
    PageManager = pageManager;
    // The tables of this engine never find a cached index page stale.
    StaleTest = [](uint32_t, int32_t) { return false; };
}

void TVellumBTreeIndex::PrepareKeyLayout()
{
    TVellumTableData* table = IndexManager ? IndexManager->TableData : nullptr;
    if (table == nullptr || !table->FieldManager) throw EVellumException(20044, "Pointer is nil");
    LayOut(&table->FieldManager->FieldDefs, IndexManager->GetIndexPageManager(*this));
}

void TVellumBTreeIndex::CreateIndexDef(const TVellumIndexDef& indexDef)
{
    TVellumIndex::CreateIndexDef(indexDef);
    PrepareKeyLayout();
}

void TVellumBTreeIndex::Build(TVellumCursor* cursor, TVellumIndexDef& indexDef)
{
    TVellumIndex::Build(cursor, indexDef);
    PrepareKeyLayout();
    const int32_t sessionID = cursor ? cursor->SessionIDOrNone() : -2;

    int32_t newPageNo = -1;
    bool rootLaidOut = false;
    try {
        TVellumBTreePageHold root(this, NewPage(sessionID));
        newPageNo = root->GetPageNo();
        root->InitRoot();
        root->MarkModified();
        IndexDef.RootPageNo = newPageNo;
        indexDef.RootPageNo = newPageNo;
        rootLaidOut = true;
        root.Release();
        BuildEntries(cursor, sessionID);
    } catch (...) {
        // A failed build gives back every page it made.
        try {
            if (rootLaidOut)
                Drop(sessionID);
            else if (newPageNo != -1)
                RemovePage(sessionID, newPageNo);
        } catch (...) {
            // the build's own failure is the one to report
        }
        IndexDef.RootPageNo = -1;
        indexDef.RootPageNo = -1;
        throw;
    }
}

bool TVellumBTreeIndex::BuildInOrder(TVellumIndexDef& indexDef, const std::vector<TVellumRecordID>& ids,
                                     const RecordAtFunction& recordAt)
{
    TVellumIndex::Build(nullptr, indexDef);
    PrepareKeyLayout();
    constexpr int32_t sessionID = -2;
    const int32_t keySize = keyRef_.KeySize;
    const auto keyBytes = static_cast<size_t>(keySize);
    const bool unique = IndexDef.Unique || IndexDef.Primary;
    struct OutOfOrder {};
    std::vector<int32_t> made;
    // A failed build gives back every page it made.
    auto giveBack = [&] {
        try {
            for (int32_t pageNo : made) RemovePage(sessionID, pageNo);
        } catch (...) {
            // the build's own failure is the one to report
        }
        IndexDef.RootPageNo = -1;
        indexDef.RootPageNo = -1;
    };
    try {
        // The level being made: each page's number and first key, which its parent's entry takes.
        std::vector<int32_t> pageNos;
        std::vector<uint8_t> firstKeys;
        // One level of pages over count entries; fill(page, first, n) writes n entries from first.
        auto makeLevel = [&](bool leaf, int64_t count, const std::function<void(TVellumBTreePage&, int64_t, int32_t)>& fill) {
            std::vector<int32_t> levelPages;
            std::vector<uint8_t> levelKeys;
            const int32_t refSize = leaf ? keyRef_.RefSize : BTreeChildRefSize;
            const int64_t perPage = (static_cast<int64_t>(PageManager->PageSize()) - BTreePageHeaderSize) / (keySize + refSize);
            const int64_t pages = std::max<int64_t>(1, (count + perPage - 1) / perPage);
            levelPages.reserve(static_cast<size_t>(pages));
            levelKeys.resize(static_cast<size_t>(pages) * keyBytes);
            for (int64_t p = 0; p < pages; ++p) {
                const int64_t first = p * count / pages;
                const auto n = static_cast<int32_t>((p + 1) * count / pages - first);
                TVellumBTreePageHold page(this, NewPage(sessionID));
                made.push_back(page->GetPageNo());
                page->Init();
                page->SetIsLeaf(leaf);
                page->SetReserved1(1);
                page->SetKeySize(keySize);
                std::memset(page->EntryPtr(0), 0, static_cast<size_t>(n) * static_cast<size_t>(keySize + refSize));
                fill(*page, first, n);
                page->SetEntryCount(n);
                if (n > 0) std::memcpy(levelKeys.data() + static_cast<size_t>(p) * keyBytes, page->EntryPtr(0), keyBytes);
                if (!levelPages.empty()) page->SetPrevPageNo(levelPages.back());
                page->MarkModified();
                const int32_t pageNo = page->GetPageNo();
                page.Release();
                if (!levelPages.empty()) {
                    TVellumBTreePageHold before(this, GetPage(sessionID, levelPages.back()));
                    before->SetNextPageNo(pageNo);
                    before->MarkModified();
                    before.Release();
                }
                levelPages.push_back(pageNo);
            }
            pageNos = std::move(levelPages);
            firstKeys = std::move(levelKeys);
        };
        // The key before a leaf's first: the last of the leaf before it.
        std::vector<uint8_t> lastKey(keyBytes);
        makeLevel(true, static_cast<int64_t>(ids.size()), [&](TVellumBTreePage& page, int64_t first, int32_t n) {
            // The records come in key order, not in memory order: each is asked for ahead.
            constexpr int64_t ahead = 8;
            const uint8_t* before = lastKey.data();
            for (int32_t i = 0; i < n; ++i) {
                const auto at = static_cast<size_t>(first + i);
                if (at + ahead < ids.size()) __builtin_prefetch(recordAt(ids[at + ahead]));
                const TVellumRecordID& id = ids[at];
                uint8_t* key = page.EntryPtr(i);
                keyRef_.MakeKey(recordAt(id), key);
                if (at > 0) {
                    const int order = keyRef_.CompareKeys(before, key);
                    if (order > 0 || (order == 0 && unique)) throw OutOfOrder{};
                }
                before = key;
                PackRecordID(id, page.RefPtr(i));
            }
            if (n > 0) std::memcpy(lastKey.data(), before, keyBytes);
        });
        while (pageNos.size() > 1) {
            const std::vector<int32_t> children = std::move(pageNos);
            const std::vector<uint8_t> childKeys = std::move(firstKeys);
            makeLevel(false, static_cast<int64_t>(children.size()), [&](TVellumBTreePage& page, int64_t first, int32_t n) {
                for (int32_t i = 0; i < n; ++i) {
                    const auto child = static_cast<size_t>(first + i);
                    std::memcpy(page.EntryPtr(i), childKeys.data() + child * keyBytes, keyBytes);
                    StoreLittleEndian(page.RefPtr(i), static_cast<uint32_t>(children[child]), 4);
                }
            });
        }
        TVellumBTreePageHold root(this, GetPage(sessionID, pageNos.front()));
        root->SetIsRoot(true);
        root->MarkModified();
        root.Release();
        IndexDef.RootPageNo = pageNos.front();
        indexDef.RootPageNo = pageNos.front();
    } catch (const OutOfOrder&) {
        giveBack();
        return false;
    } catch (...) {
        giveBack();
        throw;
    }
    return true;
}

void TVellumBTreeIndex::BuildEntries(TVellumCursor*, int32_t sessionID)
{
    TVellumTableData* table = IndexManager->TableData;
    tw::TCriticalSectionGuard guard(table->CriticalSection());
    TVellumBlock buffer;
    buffer.Allocate(table->RecordDataSize());
    std::memset(buffer.p, 0, static_cast<size_t>(buffer.size));

    // Store order, from before the first record to the end.
    TVellumRecordRequest request;
    request.SessionID = sessionID;
    request.Mode = grmNext;
    request.IndexID = -1;
    request.RecordBuffer = buffer.p;
    request.AtBegin = true;
    request.AtEnd = false;
    for (;;) {
        table->ReadTableRecord(sessionID, request);
        if (request.Result != grOK) break;
        InsertRecordEntry(sessionID, buffer.p, request.RecordID);
        request.Mode = grmNext;
        request.AtBegin = false;
        request.AtEnd = false;
    }
}

TVellumBTreeIndex& TVellumBTreeIndex::Twin()
{
    const int32_t twinID = IndexManager ? FindMirrorTwin(IndexManager->IndexDefs, IndexDef) : -1;
    auto* twin = twinID >= 0 ? dynamic_cast<TVellumBTreeIndex*>(IndexManager->GetIndex(twinID)) : nullptr;
    if (twin == nullptr || twin == this || twin->IsMirror()) throw EVellumException(20044, "Pointer is nil");
    return *twin;
}

void TVellumBTreeIndex::MirrorRead(int32_t sessionID, TVellumRecordRequest& request, void* walk)
{
    auto turn = [](TVellumRecordRequest& r) {
        if (r.Mode == grmNext)
            r.Mode = grmPrior;
        else if (r.Mode == grmPrior)
            r.Mode = grmNext;
        std::swap(r.AtBegin, r.AtEnd);
    };
    turn(request);
    try {
        if (walk != nullptr)
            Twin().StepWalk(sessionID, request, walk);
        else
            Twin().GetRecord(sessionID, request);
    } catch (...) {
        turn(request);
        throw;
    }
    turn(request);
    if (request.Result == grBOF)
        request.Result = grEOF;
    else if (request.Result == grEOF)
        request.Result = grBOF;
}

int64_t TVellumBTreeIndex::CountedEntries(TVellumRecordBitmap* bitmap) const
{
    if (bitmap != nullptr && bitmap->Complete()) return bitmap->RecordCount();
    TVellumTableData* table = IndexManager ? IndexManager->TableData : nullptr;
    if (table == nullptr || !table->RecordManager) throw EVellumException(20044, "Pointer is nil");
    return table->RecordManager->GetRecordCount();
}

void TVellumBTreeIndex::OwnTree(int32_t sessionID)
{
    if (!IsMirror()) return;
    std::vector<TVellumRecordID> ids;
    Twin().ListRecordIDs(sessionID, ids);
    std::reverse(ids.begin(), ids.end());
    // Mirrors are made by the loads of memory tables.
    auto* table = dynamic_cast<TVellumMemoryTableData*>(IndexManager->TableData);
    if (table == nullptr || table->Store() == nullptr) throw EVellumException(20044, "Pointer is nil");
    TVellumMemoryRecordManager& store = *table->Store();
    TVellumIndexDef def;
    def.Assign(IndexDef);
    def.RootPageNo = -1;
    try {
        // The twin's order read backwards is this index's: it fails the check only if the
        // twin's tree does, and then the records give the order.
        if (!BuildInOrder(def, ids, [&store](const TVellumRecordID& id) { return store.RecordAt(id.PageNo); }))
            Build(nullptr, def);
        PageManager->CommitSession(-2);
    } catch (...) {
        try {
            PageManager->CommitSession(-2);  // frees the pages the failed build gave back
        } catch (...) {
        }
        IndexDef.RootPageNo = IndexMirrorRoot;
        throw;
    }
    if (auto* stored = static_cast<TVellumIndexDef*>(IndexManager->IndexDefs.FindByID(IndexDef.ObjectID)))
        stored->RootPageNo = IndexDef.RootPageNo;
}

void TVellumBTreeIndex::Drop(int32_t sessionID)
{
    if (!HasRoot()) return;
    TVellumBTreePageHold root(this, GetPage(sessionID, IndexDef.RootPageNo));
    root->DropTree(sessionID);
    root.Release();
}

// ---------------------------------------------------------------------------------------------
// Key paths

TVellumKeyPath* TVellumBTreeIndex::CreateKeyPath()
{
    return new TVellumKeyPath();
}

void TVellumBTreeIndex::FreeKeyPath(TVellumKeyPath*& keyPath)
{
    delete keyPath;
    keyPath = nullptr;
}

int TVellumBTreeIndex::CompareKeyPaths(TVellumKeyPath* path1, TVellumKeyPath* path2)
{
    if (IsMirror()) return -Twin().CompareKeyPaths(path1, path2);
    if (path1 == nullptr) throw EVellumException(10384, "Nil pointer occured");
    if (path2 == nullptr) throw EVellumException(10385, "Nil pointer occured");
    return TVellumKeyPath::Compare(*path1, *path2);
}

bool TVellumBTreeIndex::First(int32_t sessionID, TVellumKeyPath& path)
{
    if (!HasRoot()) return false;
    path.Clear();
    TVellumBTreePageHold root(this, GetPage(sessionID, IndexDef.RootPageNo));
    const bool found = root->First(sessionID, path);
    root.Release();
    return found;
}

bool TVellumBTreeIndex::Last(int32_t sessionID, TVellumKeyPath& path)
{
    if (!HasRoot()) return false;
    path.Clear();
    TVellumBTreePageHold root(this, GetPage(sessionID, IndexDef.RootPageNo));
    const bool found = root->Last(sessionID, path);
    root.Release();
    return found;
}

bool TVellumBTreeIndex::Next(int32_t sessionID, TVellumKeyPath& path)
{
    if (path.Depth <= 0) throw EVellumException(20069, "Index error: invalid position");
    int32_t level = path.Depth - 1;
    while (level >= 0 && path.Level(level).EntryNo >= path.Level(level).EntryCount - 1) --level;
    if (level < 0) return false;
    path.Level(level).EntryNo += 1;
    // Every level below moves to its right neighbour: the next child of the advanced entry.
    for (int32_t i = level + 1; i < path.Depth; ++i) {
        TVellumKeyPathLevel& at = path.Level(i);
        TVellumBTreePageHold page(this, GetPage(sessionID, at.PageNo));
        const int32_t next = page->GetNextPageNo();
        page.Release();
        if (next == -1) throw EVellumException(20070, "Index error: invalid page number");
        TVellumBTreePageHold neighbour(this, GetPage(sessionID, next));
        at.PageNo = next;
        at.EntryNo = 0;
        at.EntryCount = neighbour->GetEntryCount();
        neighbour.Release();
    }
    return true;
}

bool TVellumBTreeIndex::Prior(int32_t sessionID, TVellumKeyPath& path)
{
    if (path.Depth <= 0) throw EVellumException(20069, "Index error: invalid position");
    int32_t level = path.Depth - 1;
    while (level >= 0 && path.Level(level).EntryNo <= 0) --level;
    if (level < 0) return false;
    path.Level(level).EntryNo -= 1;
    for (int32_t i = level + 1; i < path.Depth; ++i) {
        TVellumKeyPathLevel& at = path.Level(i);
        TVellumBTreePageHold page(this, GetPage(sessionID, at.PageNo));
        const int32_t prior = page->GetPrevPageNo();
        page.Release();
        if (prior == -1) throw EVellumException(20071, "Index error: invalid page number");
        TVellumBTreePageHold neighbour(this, GetPage(sessionID, prior));
        const int32_t count = neighbour->GetEntryCount();
        at.PageNo = prior;
        at.EntryNo = count - 1;
        at.EntryCount = count;
        neighbour.Release();
    }
    return true;
}

bool TVellumBTreeIndex::Move(int32_t sessionID, bool fromEnd, TVellumKeyPath& path, bool forward)
{
    if (fromEnd) return forward ? First(sessionID, path) : Last(sessionID, path);
    return forward ? Next(sessionID, path) : Prior(sessionID, path);
}

void TVellumBTreeIndex::GetReferenceAtPath(int32_t sessionID, const TVellumKeyPath& path, TVellumRecordID& recordID)
{
    if (path.Depth <= 0) throw EVellumException(20068, "Index error: invalid position");
    const TVellumKeyPathLevel& leaf = path.Level(path.Depth - 1);
    TVellumBTreePageHold page(this, GetPage(sessionID, leaf.PageNo));
    if (!page->GetIsLeaf() || leaf.EntryNo < 0 || leaf.EntryNo >= page->GetEntryCount())
        throw EVellumException(20068, "Index error: invalid position");
    recordID = UnpackRecordID(page->RefPtr(leaf.EntryNo));
    page.Release();
}

bool TVellumBTreeIndex::FindRecordPath(int32_t sessionID, const TVellumRecordID& recordID, TVellumKeyPath* keyPath,
                                       void* recordBuffer)
{
    if (IsMirror()) return Twin().FindRecordPath(sessionID, recordID, keyPath, recordBuffer);
    if (!HasRoot() || keyPath == nullptr || recordBuffer == nullptr) return false;
    keyPath->Clear();
    KeyBuffer key(keyRef_);
    keyRef_.MakeKey(Bytes(recordBuffer), key.get());
    uint8_t reference[BTreeRecordRefSize];
    PackRecordID(recordID, reference);
    TVellumBTreePageHold root(this, GetPage(sessionID, IndexDef.RootPageNo));
    const bool found = root->LocateEntry(sessionID, key.get(), *keyPath, reference);
    root.Release();
    return found;
}

void TVellumBTreeIndex::WalkLeaves(int32_t sessionID, int32_t pageNo, bool forward,
                                   const std::function<bool(TVellumBTreePage&)>& visit)
{
    // A stored tree whose leaf links run in a circle would never end: no walk visits more
    // pages than the store holds.
    const int64_t limit = PageManager ? static_cast<int64_t>(PageManager->GetAllocatedPageCount()) : 0;
    int64_t visited = 0;
    while (pageNo != -1) {
        if (++visited > limit) throw EVellumException(20035, "Index page is corrupted. PageNo=%d", {pageNo});
        TVellumBTreePageHold page(this, GetPage(sessionID, pageNo));
        if (!page->GetIsLeaf()) throw EVellumException(20035, "Index page is corrupted. PageNo=%d", {pageNo});
        if (!visit(*page)) {
            page.Release();
            return;
        }
        pageNo = forward ? page->GetNextPageNo() : page->GetPrevPageNo();
        page.Release();
    }
}

// ---------------------------------------------------------------------------------------------
// Reading in index order

void TVellumBTreeIndex::GetRecord(int32_t sessionID, TVellumRecordRequest& request)
{
    if (IsMirror()) {
        MirrorRead(sessionID, request, nullptr);
        return;
    }
    TVellumKeyPath path;
    ReadStep(sessionID, request, path, false, nullptr);
}

bool TVellumBTreeIndex::ListRecordIDs(int32_t sessionID, std::vector<TVellumRecordID>& ids)
{
    if (IsMirror()) {
        Twin().ListRecordIDs(sessionID, ids);
        std::reverse(ids.begin(), ids.end());
        return true;
    }
    ids.clear();
    if (!HasRoot()) return true;
    TVellumKeyPath path;
    if (!First(sessionID, path)) return true;
    WalkLeaves(sessionID, path.Level(path.Depth - 1).PageNo, true, [&](TVellumBTreePage& page) {
        const int32_t count = page.GetEntryCount();
        for (int32_t i = 0; i < count; ++i) ids.push_back(UnpackRecordID(page.RefPtr(i)));
        return true;
    });
    return true;
}

bool TVellumBTreeIndex::ListKeyRuns(int32_t sessionID, int32_t keyFieldCount,
                                    std::vector<std::pair<TVellumRecordID, int64_t>>& runs)
{
    if (IsMirror()) OwnTree(sessionID);
    runs.clear();
    if (keyFieldCount < 1 || keyFieldCount > keyRef_.GetColumnCount()) return false;
    if (!HasRoot()) return true;
    TVellumKeyPath path;
    if (!First(sessionID, path)) return true;
    ColumnCountScope columns(keyRef_, keyFieldCount);
    KeyBuffer last(keyRef_);
    bool started = false;
    WalkLeaves(sessionID, path.Level(path.Depth - 1).PageNo, true, [&](TVellumBTreePage& page) {
        const int32_t count = page.GetEntryCount();
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* entry = page.EntryPtr(i);
            if (started && keyRef_.CompareKeys(entry, last.get()) == 0) {
                ++runs.back().second;
                continue;
            }
            std::memcpy(last.get(), entry, static_cast<size_t>(keyRef_.KeySize));
            started = true;
            runs.emplace_back(UnpackRecordID(page.RefPtr(i)), 1);
        }
        return true;
    });
    return true;
}

void* TVellumBTreeIndex::CreateWalk()
{
    return new TVellumBTreeWalkState();
}

void TVellumBTreeIndex::FreeWalk(void* walk)
{
    delete static_cast<TVellumBTreeWalkState*>(walk);
}

void TVellumBTreeIndex::StepWalk(int32_t sessionID, TVellumRecordRequest& request, void* walk)
{
    if (IsMirror()) {
        MirrorRead(sessionID, request, walk);
        return;
    }
    if (walk == nullptr) {
        GetRecord(sessionID, request);
        return;
    }
    auto& state = *static_cast<TVellumBTreeWalkState*>(walk);
    // The kept path serves only a step from the very record it points at; anything else
    // finds its place from the root as GetRecord does.
    const bool positioned = !request.AtBegin && !request.AtEnd;
    // A path through another tree (the twin's, before this index had its own) serves no step.
    const bool atCurrent =
        positioned && state.Positioned && request.RecordID == state.RecordID && state.Root == IndexDef.RootPageNo;
    state.Positioned = false;
    if (positioned && !atCurrent) {
        // As a read through the table's index: the current record supplies the key and a
        // record that is gone ends the walk.
        TVellumTableData* table = IndexManager ? IndexManager->TableData : nullptr;
        if (table == nullptr || !table->RecordManager) throw EVellumException(20044, "Pointer is nil");
        TVellumRecordRequest current = request;
        current.Mode = grmCurrent;
        current.IndexID = -1;
        table->ReadTableRecord(sessionID, current);
        if (current.Result == grError) {
            request.Result = grError;
            return;
        }
    }
    ReadStep(sessionID, request, state.Path, atCurrent, &state.RecordID);
    state.Positioned = request.Result == grOK;
    state.Root = IndexDef.RootPageNo;
}

void TVellumBTreeIndex::ReadStep(int32_t sessionID, TVellumRecordRequest& request, TVellumKeyPath& path,
                                 bool atCurrent, TVellumRecordID* reference)
{
    if (request.Mode == grmCurrent) throw EVellumException(20053, "Invalid get record mode for index: grmCurrent");
    if (!HasRoot()) {
        request.Result = grEOF;
        return;
    }
    const bool forward = request.Mode == grmNext;
    bool moved;
    if (request.AtBegin) {
        // Before the first record only a forward step finds one.
        moved = forward && First(sessionID, path);
    } else if (request.AtEnd) {
        moved = !forward && Last(sessionID, path);
    } else {
        if (!atCurrent && !FindRecordPath(sessionID, request.RecordID, &path, request.RecordBuffer)) {
            request.Result = grError;
            return;
        }
        moved = forward ? Next(sessionID, path) : Prior(sessionID, path);
    }

    if (!moved) {
        request.Result = forward ? grEOF : grBOF;
        request.AtEnd = forward;
        request.AtBegin = !forward;
        return;
    }
    request.Result = grOK;
    request.AtBegin = false;
    request.AtEnd = false;
    GetReferenceAtPath(sessionID, path, request.RecordID);
    if (reference) *reference = request.RecordID;
    TVellumTableData* table = IndexManager ? IndexManager->TableData : nullptr;
    if (table == nullptr || !table->RecordManager) throw EVellumException(20044, "Pointer is nil");
    const uint8_t mode = request.Mode;
    request.Mode = grmCurrent;
    try {
        table->RecordManager->ReadRecord(request);
    } catch (...) {
        request.Mode = mode;
        throw;
    }
    request.Mode = mode;
}

// ---------------------------------------------------------------------------------------------
// Record numbers

int64_t TVellumBTreeIndex::GetRecNoWhere(int32_t sessionID, const TVellumRecordID& recordID,
                                         const TVellumRecordIDTest& inSet, const void* recordBuffer)
{
    TVellumKeyPath path;
    if (!FindRecordPath(sessionID, recordID, &path, const_cast<void*>(recordBuffer))) return -1;
    const TVellumKeyPathLevel leaf = path.Level(path.Depth - 1);
    int64_t recNo = 0;
    bool ownLeaf = true;
    WalkLeaves(sessionID, leaf.PageNo, false, [&](TVellumBTreePage& page) {
        const int32_t count = page.GetEntryCount();
        const int32_t last = ownLeaf ? std::min(leaf.EntryNo, count - 1) : count - 1;
        ownLeaf = false;
        if (!inSet) {
            recNo += last + 1;
        } else {
            for (int32_t i = 0; i <= last; ++i)
                if (inSet(UnpackRecordID(page.RefPtr(i)))) ++recNo;
        }
        return true;
    });
    return recNo;
}

int64_t TVellumBTreeIndex::GetRecNo(int32_t sessionID, const TVellumRecordID& recordID, TVellumRecordBitmap* bitmap,
                                    void* recordBuffer)
{
    if (IsMirror()) {
        const int64_t fromTheOtherEnd = Twin().GetRecNo(sessionID, recordID, bitmap, recordBuffer);
        if (fromTheOtherEnd < 0) return fromTheOtherEnd;
        // Counted from the other end, the record itself is counted on both sides.
        const bool counted = bitmap == nullptr || !bitmap->Complete() || bitmap->Contains(recordID);
        return CountedEntries(bitmap) - fromTheOtherEnd + (counted ? 1 : 0);
    }
    TVellumRecordIDTest inView;
    if (bitmap != nullptr && bitmap->Complete())
        inView = [bitmap](const TVellumRecordID& id) { return bitmap->Contains(id); };
    return GetRecNoWhere(sessionID, recordID, inView, recordBuffer);
}

void TVellumBTreeIndex::SetRecNoWhere(int32_t sessionID, const TVellumRecordIDTest& inSet, TVellumRecordID& recordID,
                                      int64_t recNo)
{
    TVellumKeyPath path;
    if (!First(sessionID, path)) throw EVellumException(20074, "Cannot retreive record from empty index");
    // Numbers count from 1: nothing stands before the first entry.
    if (recNo < 1) throw EVellumException(20072, "Cannot set RecNo less than 1");
    int64_t counted = 0;
    bool found = false;
    WalkLeaves(sessionID, path.Level(path.Depth - 1).PageNo, true, [&](TVellumBTreePage& page) {
        const int32_t count = page.GetEntryCount();
        if (inSet) {
            for (int32_t i = 0; i < count; ++i) {
                const TVellumRecordID id = UnpackRecordID(page.RefPtr(i));
                if (inSet(id) && ++counted == recNo) {
                    recordID = id;
                    found = true;
                    return false;
                }
            }
            return true;
        }
        if (counted + count < recNo) {
            counted += count;
            return true;
        }
        recordID = UnpackRecordID(page.RefPtr(static_cast<int32_t>(recNo - 1 - counted)));
        found = true;
        return false;
    });
    if (!found) throw EVellumException(20075, "Cannot set RecNo greater than RecordCount");
}

void TVellumBTreeIndex::SetRecNo(int32_t sessionID, TVellumRecordBitmap* bitmap, TVellumRecordID& recordID,
                                 int64_t recNo)
{
    if (IsMirror()) {
        const int64_t total = CountedEntries(bitmap);
        if (total > 0 && recNo < 1) throw EVellumException(20072, "Cannot set RecNo less than 1");
        if (total > 0 && recNo > total) throw EVellumException(20075, "Cannot set RecNo greater than RecordCount");
        Twin().SetRecNo(sessionID, bitmap, recordID, total > 0 ? total - recNo + 1 : recNo);
        return;
    }
    TVellumRecordIDTest inView;
    if (bitmap != nullptr && bitmap->Complete())
        inView = [bitmap](const TVellumRecordID& id) { return bitmap->Contains(id); };
    SetRecNoWhere(sessionID, inView, recordID, recNo);
}

void TVellumBTreeIndex::RemoveDuplicateKeysWhere(int32_t sessionID, const TVellumRecordIDTest& inSet,
                                                 const std::function<void(const TVellumRecordID&)>& remove)
{
    TVellumKeyPath path;
    if (!First(sessionID, path)) return;
    KeyBuffer kept(keyRef_);
    bool hasKept = false;
    WalkLeaves(sessionID, path.Level(path.Depth - 1).PageNo, true, [&](TVellumBTreePage& page) {
        const int32_t count = page.GetEntryCount();
        for (int32_t i = 0; i < count; ++i) {
            const TVellumRecordID id = UnpackRecordID(page.RefPtr(i));
            if (inSet && !inSet(id)) continue;
            if (hasKept && keyRef_.CompareKeys(page.EntryPtr(i), kept.get()) == 0) {
                remove(id);
            } else {
                std::memcpy(kept.get(), page.EntryPtr(i), static_cast<size_t>(keyRef_.KeySize));
                hasKept = true;
            }
        }
        return true;
    });
}

void TVellumBTreeIndex::RemoveDuplicateKeys(int32_t sessionID, TVellumRecordBitmap* bitmap)
{
    if (IsMirror()) OwnTree(sessionID);
    if (bitmap == nullptr) throw EVellumException(20076, "Pointer is nil");
    RemoveDuplicateKeysWhere(
        sessionID, [bitmap](const TVellumRecordID& id) { return bitmap->Contains(id); },
        [bitmap](const TVellumRecordID& id) { bitmap->DeleteRecordID(id); });
}

// ---------------------------------------------------------------------------------------------
// Ranges

void* TVellumBTreeIndex::CreateRangeState()
{
    return new TVellumBTreeRangeState();
}

void TVellumBTreeIndex::FreeRangeState(void* state)
{
    delete static_cast<TVellumBTreeRangeState*>(state);
}

bool TVellumBTreeIndex::SearchCondition(int32_t sessionID, const TVellumScanSearchCondition& condition, bool forward,
                                        TVellumKeyPath& path)
{
    if (!HasRoot()) return false;
    KeyBuffer key(keyRef_);
    if (condition.KeyBuffer != nullptr) keyRef_.MakeKey(Bytes(condition.KeyBuffer), key.get());
    return SearchKey(sessionID, condition.Kind, condition.KeyFieldCount, key.get(), forward, path);
}

bool TVellumBTreeIndex::SearchKey(int32_t sessionID, uint8_t kind, int32_t keyFieldCount, const uint8_t* key,
                                  bool forward, TVellumKeyPath& path)
{
    ColumnCountScope columns(keyRef_, keyFieldCount);
    path.Clear();
    TVellumBTreePageHold root(this, GetPage(sessionID, IndexDef.RootPageNo));
    const bool found = root->Search(sessionID, forward, path, kind, key);
    root.Release();
    return found;
}

bool TVellumBTreeIndex::ReferenceIfEqual(int32_t sessionID, const TVellumKeyPath& path, const uint8_t* key,
                                         int32_t keyFieldCount, TVellumRecordID& recordID)
{
    if (path.Depth <= 0) throw EVellumException(20068, "Index error: invalid position");
    const TVellumKeyPathLevel& leaf = path.Level(path.Depth - 1);
    TVellumBTreePageHold page(this, GetPage(sessionID, leaf.PageNo));
    if (!page->GetIsLeaf() || leaf.EntryNo < 0 || leaf.EntryNo >= page->GetEntryCount())
        throw EVellumException(20068, "Index error: invalid position");
    if (key != nullptr) {
        ColumnCountScope columns(keyRef_, keyFieldCount);
        if (keyRef_.CompareKeys(key, page->EntryPtr(leaf.EntryNo)) != 0) {
            page.Release();
            return false;
        }
    }
    recordID = UnpackRecordID(page->RefPtr(leaf.EntryNo));
    page.Release();
    return true;
}

bool TVellumBTreeIndex::GetNextInRange(int32_t sessionID, bool restart, void* state, TVellumRecordID& recordID,
                                       void* recordBuffer, TVellumScanSearchCondition* endCondition,
                                       TVellumScanSearchCondition* startCondition, bool forward)
{
    if (IsMirror()) {
        if (startCondition == nullptr && endCondition == nullptr) {
            const bool found = Twin().GetNextInRange(sessionID, restart, state, recordID, recordBuffer, nullptr, nullptr,
                                                     !forward);
            if (found && state != nullptr) static_cast<TVellumBTreeRangeState*>(state)->Direction = forward ? 1 : 0;
            return found;
        }
        OwnTree(sessionID);
    }
    if (state == nullptr) throw EVellumException(20077, "Pointer is nil");
    auto& range = *static_cast<TVellumBTreeRangeState*>(state);
    // A range begun in another tree (the twin's, before this index had its own) begins again
    // from the current record.
    if (range.Started && range.Root != IndexDef.RootPageNo) range.Started = 0;
    if (restart && range.Started) throw EVellumException(20078, "Index error: invalid params");
    TVellumKeyPath& path = range.Path;

    // Whether the position reached is the entry last returned (or the caller's current record)
    // and the walk must step on, or already the first entry to return.
    bool step = !restart;
    if (restart || !range.Started) {
        // The equal entries of one key lie side by side: past the first, a range of them ends
        // where an entry's key differs, as it would at the last one a search from the end finds.
        const bool equalRange = startCondition != nullptr && startCondition->Kind == ScanKindEqual &&
                                (endCondition == nullptr || endCondition == startCondition);
        bool positioned;
        if (startCondition != nullptr) {
            if (!HasRoot()) return false;
            if (equalRange) {
                range.EqualKey.assign(static_cast<size_t>(std::max(keyRef_.KeySize, 1)), 0);
                if (startCondition->KeyBuffer != nullptr)
                    keyRef_.MakeKey(Bytes(startCondition->KeyBuffer), range.EqualKey.data());
                positioned = SearchKey(sessionID, ScanKindEqual, startCondition->KeyFieldCount, range.EqualKey.data(),
                                       forward, path);
            } else {
                positioned = SearchCondition(sessionID, *startCondition, forward, path);
            }
            if (positioned && !restart) {
                TVellumKeyPath current;
                if (!FindRecordPath(sessionID, recordID, &current, recordBuffer)) return false;
                const int c = TVellumKeyPath::Compare(current, path);
                if (forward ? c < 0 : c > 0)
                    step = false;  // the range begins ahead of the current record: its start comes next
                else
                    path = current;
            }
        } else if (restart) {
            positioned = forward ? First(sessionID, path) : Last(sessionID, path);
        } else {
            positioned = FindRecordPath(sessionID, recordID, &path, recordBuffer);
        }
        if (!positioned) return false;

        if (!range.Started) {
            range.HasEndPath = false;
            range.EqualColumns = -1;
            if (equalRange) {
                range.EqualColumns = startCondition->KeyFieldCount;
            } else if (startCondition != nullptr) {
                const TVellumScanSearchCondition& end = endCondition ? *endCondition : *startCondition;
                // No entry on the far side: the range holds nothing.
                if (!SearchCondition(sessionID, end, !forward, range.EndPath)) return false;
                range.HasEndPath = true;
            }
        }
    }

    if (step && !(forward ? Next(sessionID, path) : Prior(sessionID, path))) return false;
    // Every entry returned lies inside the range, the first one too.
    if (range.HasEndPath) {
        const int c = TVellumKeyPath::Compare(path, range.EndPath);
        if (forward ? c > 0 : c < 0) return false;
    }
    // An entry stepped to in a range of equal keys must still have the key.
    const bool checkKey = range.EqualColumns >= 0 && step;
    if (!ReferenceIfEqual(sessionID, path, checkKey ? range.EqualKey.data() : nullptr, range.EqualColumns, recordID))
        return false;
    if (!range.Started) {
        range.Direction = forward ? 1 : 0;
        range.Root = IndexDef.RootPageNo;
        range.Started = 1;
    }
    return true;
}

void TVellumBTreeIndex::ForEachListedKey(int32_t sessionID, const std::vector<void*>& keyRecords,
                                         int32_t keyFieldCount, const std::function<void(const TVellumRecordID&)>& found)
{
    if (IsMirror()) OwnTree(sessionID);
    if (!HasRoot() || keyRecords.empty()) return;
    // The records are handed on once the walk is over: the caller's work on one may use this
    // index too, while the walk holds its leaf and the key's column count.
    std::vector<TVellumRecordID> ids;
    ids.reserve(keyRecords.size());
    {
        ColumnCountScope columns(keyRef_, keyFieldCount);
        const int32_t compared = std::min(keyRef_.ColumnCount, keyRef_.GetColumnCount());
        bool integers = compared > 0 && compared <= IntegerKey::MaxColumns;
        for (int32_t i = 0; integers && i < compared; ++i)
            integers = keyRef_.Columns[static_cast<size_t>(i)].DataType == BaseTypes::SIGNEDINT32;
        if (integers) {
            // Each key read once into numbers that sort in the index's order, the entries then
            // compared with them column by column.
            std::vector<IntegerKey> keys(keyRecords.size());
            for (size_t i = 0; i < keyRecords.size(); ++i) keys[i] = IntegerKeyOf(Bytes(keyRecords[i]), compared);
            std::sort(keys.begin(), keys.end(), [](const IntegerKey& a, const IntegerKey& b) { return a.Values < b.Values; });
            keys.erase(std::unique(keys.begin(), keys.end(),
                                   [](const IntegerKey& a, const IntegerKey& b) { return a.Values == b.Values; }),
                       keys.end());
            // CompareKeys of a listed key against an entry, the columns' places read once.
            std::array<int32_t, IntegerKey::MaxColumns> offsets{};
            std::array<bool, IntegerKey::MaxColumns> descending{};
            for (int32_t i = 0; i < compared; ++i) {
                offsets[static_cast<size_t>(i)] = keyRef_.Columns[static_cast<size_t>(i)].KeyOffset;
                descending[static_cast<size_t>(i)] = keyRef_.Columns[static_cast<size_t>(i)].Descending;
            }
            auto compare = [&](const IntegerKey& key, const uint8_t* entry) {
                for (size_t i = 0; i < static_cast<size_t>(compared); ++i) {
                    const uint8_t* part = entry + offsets[i];
                    const int64_t value =
                        IntegerKeyValue(part[0] == 1, static_cast<int32_t>(LoadLittleEndian(part + 1, 4)), descending[i]);
                    if (key.Values[i] != value) return key.Values[i] < value ? -1 : 1;
                }
                return 0;
            };
            std::vector<uint8_t> made(static_cast<size_t>(std::max(keyRef_.KeySize, 1)), 0);
            WalkListedKeys(
                sessionID, keys, ids, compare,
                [&](const IntegerKey& key) {
                    keyRef_.MakeKey(key.Record, made.data());
                    return static_cast<const uint8_t*>(made.data());
                });
        } else {
            auto compare = [&](const uint8_t* a, const uint8_t* b) { return keyRef_.CompareKeys(a, b); };
            // Each key made once, then taken in key order, each once: a record has one key, so
            // none is found twice.
            const size_t keySize = static_cast<size_t>(std::max(keyRef_.KeySize, 1));
            std::vector<uint8_t> made(keySize * keyRecords.size(), 0);
            std::vector<const uint8_t*> keys;
            keys.reserve(keyRecords.size());
            for (size_t i = 0; i < keyRecords.size(); ++i) {
                keyRef_.MakeKey(Bytes(keyRecords[i]), made.data() + i * keySize);
                keys.push_back(made.data() + i * keySize);
            }
            std::sort(keys.begin(), keys.end(), [&](const uint8_t* a, const uint8_t* b) { return compare(a, b) < 0; });
            keys.erase(std::unique(keys.begin(), keys.end(),
                                   [&](const uint8_t* a, const uint8_t* b) { return compare(a, b) == 0; }),
                       keys.end());
            WalkListedKeys(sessionID, keys, ids, compare, [](const uint8_t* key) { return key; });
        }
    }
    for (const TVellumRecordID& id : ids) found(id);
}

TVellumBTreeIndex::IntegerKey TVellumBTreeIndex::IntegerKeyOf(const uint8_t* record, int32_t compared) const
{
    IntegerKey key;
    key.Record = record;
    for (int32_t i = 0; i < compared; ++i) {
        const TVellumKeyColumnRef& column = keyRef_.Columns[static_cast<size_t>(i)];
        const bool isNull = (record[column.FieldNo / 8] >> (column.FieldNo % 8)) & 1;
        key.Values[static_cast<size_t>(i)] =
            IntegerKeyValue(isNull, static_cast<int32_t>(LoadLittleEndian(record + column.RecordOffset, 4)),
                            column.Descending);
    }
    return key;
}

template <class Key, class Compare, class KeyBytes>
void TVellumBTreeIndex::WalkListedKeys(int32_t sessionID, const std::vector<Key>& keys,
                                       std::vector<TVellumRecordID>& ids, Compare compare, KeyBytes keyBytes)
{
    // The path stays on the first entry past the keys handled so far; a later key on the same
    // leaf is found there without a search from the root, and one below that entry has none.
    // The leaf's page stays held while the path is on it, its entries' place, size and count
    // read once.
    TVellumKeyPath path;
    std::optional<TVellumBTreePageHold> held;
    int32_t heldNo = -1;
    const uint8_t* entries = nullptr;
    ptrdiff_t entrySize = 0;
    int32_t entryCount = 0;
    int32_t keySize = 0;
    auto entryAt = [&](int32_t i) { return entries + static_cast<ptrdiff_t>(i) * entrySize; };
    auto onLeaf = [&]() -> TVellumKeyPathLevel& {
        TVellumKeyPathLevel& leaf = path.Level(path.Depth - 1);
        if (!held || heldNo != leaf.PageNo) {
            held.reset();
            held.emplace(this, GetPage(sessionID, leaf.PageNo));
            heldNo = leaf.PageNo;
            const TVellumBTreePage& page = **held;
            if (!page.GetIsLeaf()) throw EVellumException(20068, "Index error: invalid position");
            entries = page.EntryPtr(0);
            entrySize = page.EntrySize();
            entryCount = page.GetEntryCount();
            keySize = page.GetKeySize();
        }
        if (leaf.EntryNo < 0 || leaf.EntryNo >= entryCount) throw EVellumException(20068, "Index error: invalid position");
        return leaf;
    };
    // Puts the path on the first entry of the leaf from entry low on that is not below the key,
    // when the leaf's last entry is not below it; says whether it was.
    auto placeOnLeaf = [&](const Key& key, int32_t low) {
        TVellumKeyPathLevel& leaf = onLeaf();
        int32_t high = entryCount - 1;
        if (compare(key, entryAt(high)) > 0) return false;
        while (low < high) {
            const int32_t middle = low + (high - low) / 2;
            if (compare(key, entryAt(middle)) > 0)
                low = middle + 1;
            else
                high = middle;
        }
        leaf.EntryNo = low;
        return true;
    };
    bool positioned = false;
    for (const Key& key : keys) {
        if (positioned) {
            TVellumKeyPathLevel& leaf = onLeaf();
            const int c = compare(key, entryAt(leaf.EntryNo));
            if (c < 0) continue;
            if (c > 0 && !placeOnLeaf(key, leaf.EntryNo + 1)) {
                // Past this leaf: the next one, where the sorted keys usually go on, is tried
                // before a search from the root.
                leaf.EntryNo = leaf.EntryCount - 1;
                held.reset();
                if (!Next(sessionID, path)) break;
                positioned = path.Level(path.Depth - 1).EntryCount > 0 && placeOnLeaf(key, 0);
            }
        }
        if (!positioned) {
            held.reset();
            path.Clear();
            TVellumBTreePageHold root(this, GetPage(sessionID, IndexDef.RootPageNo));
            const bool any = root->Search(sessionID, true, path, BTreeSearchGreaterOrEqual, keyBytes(key), nullptr);
            root.Release();
            // Every entry lies below this key, so below every later one too.
            if (!any) break;
            positioned = true;
        }
        // The run of entries equal to the key, up to the first entry past it.
        bool more = true;
        for (;;) {
            TVellumKeyPathLevel& leaf = onLeaf();
            const uint8_t* entry = entryAt(leaf.EntryNo);
            if (compare(key, entry) != 0) break;
            ids.push_back(UnpackRecordID(entry + keySize));
            if (leaf.EntryNo + 1 < leaf.EntryCount) {
                ++leaf.EntryNo;
                continue;
            }
            // The next entry is on another leaf.
            held.reset();
            if (!Next(sessionID, path)) {
                more = false;
                break;
            }
        }
        if (!more) break;
    }
}

int32_t TVellumBTreeIndex::RecordKeySize() const
{
    // A key of some columns only (a partial compare under way) is no whole key.
    return keyRef_.ColumnCount == keyRef_.GetColumnCount() ? keyRef_.KeySize : 0;
}

void TVellumBTreeIndex::MakeRecordKey(const void* recordBuffer, uint8_t* key) const
{
    keyRef_.MakeKey(Bytes(recordBuffer), key);
}

int TVellumBTreeIndex::CompareRecordKeyBytes(const uint8_t* key1, const uint8_t* key2) const
{
    return keyRef_.CompareKeys(key1, key2);
}

int TVellumBTreeIndex::CompareRecordKeys(const void* record1, const void* record2, int32_t keyFieldCount)
{
    KeyBuffer key1(keyRef_);
    KeyBuffer key2(keyRef_);
    keyRef_.MakeKey(Bytes(record1), key1.get());
    keyRef_.MakeKey(Bytes(record2), key2.get());
    ColumnCountScope columns(keyRef_, keyFieldCount);
    return keyRef_.CompareKeys(key1.get(), key2.get());
}

int TVellumBTreeIndex::GetConditionDirection(const TVellumScanSearchCondition& condition)
{
    switch (condition.Kind) {
    case ScanKindGreater:
    case ScanKindGreaterOrEqual:
        return -1;
    case ScanKindLess:
    case ScanKindLessOrEqual:
        return 1;
    default:
        return 0;
    }
}

int64_t TVellumBTreeIndex::EstimateRangeCount(int32_t sessionID, TVellumScanSearchCondition* condition1,
                                              TVellumScanSearchCondition* condition2, int64_t total)
{
    if (IsMirror()) OwnTree(sessionID);
    if (!HasRoot()) return 0;
    if (condition1 == nullptr) condition1 = condition2;
    if (condition2 == nullptr) condition2 = condition1;
    if (condition1 == nullptr) return 0;
    const bool firstIsLower = GetConditionDirection(*condition1) < 0;
    const TVellumScanSearchCondition& lower = firstIsLower ? *condition1 : *condition2;
    const TVellumScanSearchCondition& upper = firstIsLower ? *condition2 : *condition1;

    TVellumKeyPath path;
    if (!SearchCondition(sessionID, lower, true, path)) return 0;
    const double f1 = path.RelativePosition();
    if (!SearchCondition(sessionID, upper, false, path)) return 0;
    const double f2 = path.RelativePosition();

    const double estimate = RoundHalfEven((f2 - f1) * static_cast<double>(total));
    if (estimate <= 0.0 || total <= 0) return 0;
    if (estimate >= static_cast<double>(total)) return total;
    return static_cast<int64_t>(estimate);
}

// ---------------------------------------------------------------------------------------------
// Unique keys

bool TVellumBTreeIndex::CheckUnique(int32_t sessionID, const void* recordBuffer)
{
    if (IsMirror()) return Twin().CheckUnique(sessionID, recordBuffer);
    if (!HasRoot() || !(IndexDef.Primary || IndexDef.Unique)) return true;
    KeyBuffer key(keyRef_);
    keyRef_.MakeKey(Bytes(recordBuffer), key.get());
    TVellumKeyPath path;
    TVellumBTreePageHold root(this, GetPage(sessionID, IndexDef.RootPageNo));
    const bool found = root->Search(sessionID, true, path, ScanKindEqual, key.get());
    root.Release();
    return !found;
}

bool TVellumBTreeIndex::FindEqualKey(int32_t sessionID, const void* keyRecord, TVellumRecordID& recordID)
{
    if (IsMirror()) return Twin().FindEqualKey(sessionID, keyRecord, recordID);
    if (!HasRoot()) return false;
    KeyBuffer key(keyRef_);
    keyRef_.MakeKey(Bytes(keyRecord), key.get());
    TVellumKeyPath path;
    // The leaf hands over the entry's reference while the search holds it: no second read.
    uint8_t reference[BTreeRecordRefSize];
    TVellumBTreePageHold root(this, GetPage(sessionID, IndexDef.RootPageNo));
    const bool found = root->Search(sessionID, true, path, ScanKindEqual, key.get(), reference);
    root.Release();
    if (found) recordID = UnpackRecordID(reference);
    return found;
}

bool TVellumBTreeIndex::CheckUniqueOnUpdate(int32_t sessionID, const void* oldRecord, const void* newRecord)
{
    if (CompareRecordKeys(oldRecord, newRecord, keyRef_.GetColumnCount()) != 0)
        return CheckUnique(sessionID, newRecord);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Entries

void TVellumBTreeIndex::InsertRecordEntry(int32_t sessionID, const void* recordBuffer, const TVellumRecordID& recordID)
{
    if (IsMirror()) return;  // the twin's entry serves both
    KeyBuffer key(keyRef_);
    keyRef_.MakeKey(Bytes(recordBuffer), key.get());
    uint8_t reference[BTreeRecordRefSize];
    PackRecordID(recordID, reference);

    TVellumBTreePage* rootPage;
    if (!HasRoot()) {
        rootPage = NewPage(sessionID);
        try {
            rootPage->InitRoot();
            rootPage->MarkModified();
        } catch (...) {
            const int32_t pageNo = rootPage->GetPageNo();
            try {
                ReleasePage(rootPage);
                RemovePage(sessionID, pageNo);
            } catch (...) {
            }
            throw;
        }
        IndexDef.RootPageNo = rootPage->GetPageNo();
    } else {
        rootPage = GetPage(sessionID, IndexDef.RootPageNo);
    }
    TVellumBTreePageHold root(this, rootPage);
    TVellumKeyPath path;
    root->Insert(sessionID, key.get(), path, reference);
    root.Release();
}

void TVellumBTreeIndex::DeleteRecordEntry(int32_t sessionID, const void* recordBuffer, const TVellumRecordID& recordID)
{
    if (IsMirror()) return;
    if (!HasRoot()) RaiseNotFound();
    KeyBuffer key(keyRef_);
    keyRef_.MakeKey(Bytes(recordBuffer), key.get());
    uint8_t reference[BTreeRecordRefSize];
    PackRecordID(recordID, reference);
    DeleteKeyEntry(sessionID, key.get(), reference);
}

void TVellumBTreeIndex::DeleteKeyEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference)
{
    if (!HasRoot()) RaiseNotFound();
    TVellumBTreePageHold root(this, GetPage(sessionID, IndexDef.RootPageNo));
    TVellumKeyPath path;
    const bool deleted = root->Delete(sessionID, key, path, reference);
    root.Release();
    if (!deleted) RaiseNotFound();
}

bool TVellumBTreeIndex::DeleteEntries(int32_t sessionID, const std::vector<TVellumBatchRecord>& records)
{
    if (records.empty() || IsMirror()) return true;  // a walker's entries are its twin's
    if (!HasRoot()) RaiseNotFound();
    // Each entry as the tree holds it, key then reference, in one block.
    const size_t keySize = static_cast<size_t>(keyRef_.KeySize);
    const size_t entrySize = keySize + BTreeRecordRefSize;
    std::vector<uint8_t> entries(records.size() * entrySize);
    std::vector<uint32_t> order(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        uint8_t* entry = entries.data() + i * entrySize;
        keyRef_.MakeKey(Bytes(records[i].RecordBuffer), entry);
        PackRecordID(records[i].RecordID, entry + keySize);
        order[i] = static_cast<uint32_t>(i);
    }
    auto entryAt = [&](uint32_t i) { return entries.data() + static_cast<size_t>(i) * entrySize; };
    // Equal keys by record ID, so that a group's entry is found by a binary search. The records
    // mostly come in record order, which is the order of many keys too: a look over them
    // spares the sort, and remembers which keys equal the one before.
    std::vector<uint8_t> sameAsBefore(order.size(), 0);
    bool sorted = true;
    for (size_t i = 1; i < order.size() && sorted; ++i) {
        const uint8_t* a = entryAt(order[i - 1]);
        const uint8_t* b = entryAt(order[i]);
        const int c = keyRef_.CompareKeys(a, b);
        sorted = c < 0 || (c == 0 && !RecordIDBefore(b + keySize, a + keySize));
        sameAsBefore[i] = c == 0;
    }
    if (!sorted) {
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            const int c = keyRef_.CompareKeys(entryAt(a), entryAt(b));
            return c != 0 ? c < 0 : RecordIDBefore(entryAt(a) + keySize, entryAt(b) + keySize);
        });
        for (size_t i = 1; i < order.size(); ++i)
            sameAsBefore[i] = keyRef_.CompareKeys(entryAt(order[i - 1]), entryAt(order[i])) == 0;
    }
    SortedRemoval removal(*this, sessionID);
    std::vector<const uint8_t*> group;
    for (size_t first = 0; first < order.size();) {
        size_t end = first + 1;
        while (end < order.size() && sameAsBefore[end]) ++end;
        group.clear();
        for (size_t i = first; i < end; ++i) group.push_back(entryAt(order[i]));
        removal.RemoveGroup(group);
        first = end;
    }
    removal.Finish();
    return true;
}

void TVellumBTreeIndex::UpdateRecordEntry(int32_t sessionID, const void* oldRecord, const void* newRecord,
                                          const TVellumRecordID& recordID)
{
    if (IsMirror()) return;
    KeyBuffer oldKey(keyRef_);
    KeyBuffer newKey(keyRef_);
    keyRef_.MakeKey(Bytes(oldRecord), oldKey.get());
    keyRef_.MakeKey(Bytes(newRecord), newKey.get());
    // Equal keys keep the stored entry (and its bytes, in a case-insensitive index).
    if (keyRef_.CompareKeys(oldKey.get(), newKey.get()) == 0) return;
    if (!HasRoot()) RaiseNotFound();
    uint8_t reference[BTreeRecordRefSize];
    PackRecordID(recordID, reference);
    TVellumBTreePageHold root(this, GetPage(sessionID, IndexDef.RootPageNo));
    TVellumKeyPath path;
    if (!root->Delete(sessionID, oldKey.get(), path, reference)) RaiseNotFound();
    path.Clear();
    try {
        root->Insert(sessionID, newKey.get(), path, reference);
    } catch (...) {
        // The entry keeps its old key rather than getting lost.
        try {
            path.Clear();
            root->Insert(sessionID, oldKey.get(), path, reference);
        } catch (...) {
        }
        throw;
    }
    root.Release();
}

void TVellumBTreeIndex::InsertEntry(TVellumCursor* cursor)
{
    InsertRecordEntry(cursor->SessionIDOrNone(), cursor->RecordBuffer, cursor->CurrentRecordID);
}

void TVellumBTreeIndex::DeleteEntry(TVellumCursor* cursor)
{
    DeleteRecordEntry(cursor->SessionIDOrNone(), cursor->RecordBuffer, cursor->CurrentRecordID);
}

void TVellumBTreeIndex::UpdateEntry(TVellumCursor* cursor)
{
    UpdateRecordEntry(cursor->SessionIDOrNone(), cursor->OldRecordBuffer, cursor->RecordBuffer,
                      cursor->CurrentRecordID);
}

// ---------------------------------------------------------------------------------------------

void RegisterBTreeIndex()
{
    SetIndexFactory([](TVellumBaseIndexManager* manager) -> std::unique_ptr<TVellumIndex> {
        return std::make_unique<TVellumBTreeIndex>(manager);
    });
}

} // namespace vellum
