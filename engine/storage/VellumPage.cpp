/*
 * Hands numbered pages to sessions, keeps them between uses and stores them in memory or, past a
 * limit, in a temporary file. A fetched page is held by a use count until it is put back; on its
 * last release a clean one stays in the shared cache and a changed one moves to its session's
 * dirty list. Commit writes the dirty pages through the store's virtual calls, moves them to the
 * cache and then frees removed numbers; rollback drops them and frees added ones. One hash
 * directory finds the pages of these lists, and one recursive lock per manager guards them.
 */
#include "engine/storage/VellumPage.h"

#include <algorithm>
#include <cstring>

namespace vellum {

namespace {

constexpr const char* kNotReleasedText = "Not released page is allocated";
constexpr const char* kPagesNotReleasedText = "Index pages are not released";
constexpr const char* kNotAllocatedText = "Page is not allocated, pageNo = %d";

// Room for one more element, made before anything changes. The room doubles: a statement that
// changes thousands of pages would otherwise copy its whole list at every page.
template <class T> void ReserveOneMore(std::vector<T>& list)
{
    if (list.size() == list.capacity()) list.reserve(std::max<size_t>(16, list.capacity() * 2));
}

// Erases the first done elements of a list when it goes, however the loop over them ended: a
// list worked through from its front, element by element, without moving the rest each time.
template <class T> struct DropFront {
    std::vector<T>& list;
    // A reference, so the destructor sees the count as it stands when the scope ends. With 5
    // elements and an exception while the count is 2, the first 2 go and the other 3 stay in the
    // list.
    size_t& done;
    ~DropFront() { list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(done)); }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// TVellumPage

TVellumPage::TVellumPage(TVellumPageManager* manager)
    : manager_(manager), reserved_(manager->Reserved()), pageSize_(manager->PageSize())
{
}

TVellumPage::~TVellumPage()
{
    FreeBuffer();
}

void TVellumPage::WriteGenericHeader(uint8_t* buffer)
{
    std::memset(buffer, 0, VellumPageHeaderSize);
    std::memcpy(buffer, "ACSP", 4);
    StoreLittleEndian(buffer + 10, 0xFFFFFFFFu, 4);
    StoreLittleEndian(buffer + 22, 0xFFFFFFFFu, 4);
    StoreLittleEndian(buffer + 26, 0xFFFFFFFFu, 4);
}

void TVellumPage::AllocBuffer()
{
    FreeBuffer();
    auto* fresh = static_cast<uint8_t*>(MemoryManager().AllocMem(pageSize_));
    if (pageSize_ >= static_cast<uint32_t>(VellumPageHeaderSize)) WriteGenericHeader(fresh);
    // Set after the allocation, so a failed one leaves the page without a buffer rather than with
    // a dangling pointer.
    buffer_ = fresh;
    bufferSize_ = static_cast<int32_t>(pageSize_);
    ownsBuffer_ = true;
}

// A buffer lent by the store is merely forgotten, since the store goes on using it; an owned one
// is released. Afterwards ownsBuffer_ is true again, the state of a page without a buffer.
void TVellumPage::FreeBuffer()
{
    if (buffer_ && ownsBuffer_) {
        void* p = buffer_;
        // Cleared before the release, so a failure in the memory manager cannot leave the page
        // pointing at freed memory.
        buffer_ = nullptr;
        try {
            MemoryManager().FreeAndNillMem(p);
        } catch (...) {
            // A damaged guard is reported by the memory manager's own checks elsewhere;
            // releasing a page must not fail.
        }
    }
    buffer_ = nullptr;
    bufferSize_ = 0;
    ownsBuffer_ = true;
}

// The page works directly on the store's memory: nothing is copied, changes to the page are in the
// store at once, and the buffer must outlive this use of it.
void TVellumPage::UseStoreBuffer(uint8_t* buffer)
{
    FreeBuffer();
    buffer_ = buffer;
    bufferSize_ = static_cast<int32_t>(pageSize_);
    ownsBuffer_ = false;
}

void TVellumPage::SetBufferSize(int32_t size)
{
    if (!buffer_) throw EVellumException(20038, "Invalid page buffer. Buffer is Nil");
    if (size < static_cast<int64_t>(pageSize_)) throw EVellumException(20039, "Invalid page modification");
    if (ownsBuffer_) {
        void* p = buffer_;
        MemoryManager().ReallocMem(p, size);
        buffer_ = static_cast<uint8_t*>(p);
    } else {
        // A lent buffer belongs to the store and holds one page, so it cannot be reallocated here.
        // The page moves to its own larger copy instead, and the store's WritePage has to bring
        // the content back.
        auto* copy = static_cast<uint8_t*>(MemoryManager().AllocMem(size));
        std::memcpy(copy, buffer_, pageSize_);
        buffer_ = copy;
        ownsBuffer_ = true;
    }
    bufferSize_ = size;
}

void TVellumPage::Refresh()
{
    // GetPage calls this while it already holds lock_, so the lock has to be one that the same
    // thread can take again.
    std::lock_guard guard(manager_->lock_);
    auto current = static_cast<uint32_t>(manager_->GetCurrentVersion());
    if (current != version_) {
        manager_->ReadPage(*this);
        version_ = current;
    }
}

// ---------------------------------------------------------------------------------------------
// TVellumPageDirectory

size_t TVellumPageDirectory::SlotOf(const void* list, int32_t pageNo) const
{
    // The key is the pair of list and number, because the same page number may be in the cache and
    // in a session's dirty list at once. The low address bits vary little between lists and are
    // shifted out before mixing.
    uint64_t h = static_cast<uint64_t>(static_cast<uint32_t>(pageNo)) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(list) >> 4) * 0xC2B2AE3D27D4EB4Full;
    // Brings high bits down to where the mask below looks; without it the slot would depend on the
    // low bits of the products alone.
    h ^= h >> 29;
    // The mask works as a remainder because the table's size is a power of two: Grow starts at 64
    // and doubles.
    return static_cast<size_t>(h) & (slots_.size() - 1);
}

TVellumPage* TVellumPageDirectory::Find(const void* list, int32_t pageNo) const
{
    // Also covers a table that has no slots yet, where the mask below would be meaningless.
    if (count_ == 0) return nullptr;
    const size_t mask = slots_.size() - 1;
    // Linear probing ends at the first empty slot. There is one, since Reserve keeps the table at
    // most half full.
    for (size_t i = SlotOf(list, pageNo);; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (!slot.page) return nullptr;
        if (slot.pageNo == pageNo && slot.list == list) return slot.page;
    }
}

void TVellumPageDirectory::Reserve()
{
    // With 64 slots the 32nd entry still fits, as 32 * 2 is not above 64; the 33rd makes 66 and
    // the table grows to 128 first. Callers run this before a step that must not fail, so that the
    // later Insert does not allocate.
    if ((count_ + 1) * 2 > slots_.size()) Grow();
}

void TVellumPageDirectory::Grow()
{
    // The larger table is allocated before the swap, so when memory runs out the directory stays
    // as it was. The old entries then move over one by one, as their home slots change with the
    // mask.
    std::vector<Slot> old(std::max<size_t>(64, slots_.size() * 2));
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (!slot.page) continue;
        size_t i = SlotOf(slot.list, slot.pageNo);
        while (slots_[i].page) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

// Returns the page that held this key before, or null. A replaced entry keeps its slot, so the
// count stays the same, and what becomes of the old page is left to the caller.
TVellumPage* TVellumPageDirectory::Insert(const void* list, int32_t pageNo, TVellumPage* page)
{
    Reserve();
    const size_t mask = slots_.size() - 1;
    size_t i = SlotOf(list, pageNo);
    for (; slots_[i].page; i = (i + 1) & mask)
        if (slots_[i].pageNo == pageNo && slots_[i].list == list) {
            TVellumPage* before = slots_[i].page;
            slots_[i].page = page;
            return before;
        }
    slots_[i] = Slot{list, pageNo, page};
    ++count_;
    return nullptr;
}

void TVellumPageDirectory::Erase(const void* list, int32_t pageNo, const TVellumPage* page) noexcept
{
    if (count_ == 0) return;
    const size_t mask = slots_.size() - 1;
    size_t i = SlotOf(list, pageNo);
    for (;; i = (i + 1) & mask) {
        if (!slots_[i].page) return;
        if (slots_[i].pageNo == pageNo && slots_[i].list == list) break;
    }
    // A cached copy that List has displaced no longer owns its slot; erasing by key alone would
    // remove the entry of the page that replaced it.
    if (slots_[i].page != page) return;
    // Moves later entries of the run back so that no search stops early at the hole.
    for (size_t j = (i + 1) & mask; slots_[j].page; j = (j + 1) & mask) {
        const size_t home = SlotOf(slots_[j].list, slots_[j].pageNo);
        // The entry at j may fill the hole at i when its home is not in (i, j].
        const bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        // With the hole at 5 and an entry at 7, home 6 stays, since its search starts behind the
        // hole, while home 5 moves, since its search would stop there. Wrapped in 64 slots, with
        // the hole at 62 and an entry at 1, home 63 stays and home 62 moves.
        if (!between) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    slots_[i] = Slot{};
    --count_;
}

void TVellumPageDirectory::Clear() noexcept
{
    for (Slot& slot : slots_) slot = Slot{};
    count_ = 0;
}

// ---------------------------------------------------------------------------------------------
// TVellumPageManager

TVellumPageManager::TVellumPageManager()
{
    // KeepSparePage must not throw, and this room means its push_back never has to allocate.
    spare_.reserve(kSparePages);
}

TVellumPageManager::~TVellumPageManager()
{
    ReleasePages();
}

// Remembers the last session found, as calls tend to repeat the same ID. ReleasePages has to reset
// that pointer when it drops the sessions.
TVellumPageManager::SessionPages* TVellumPageManager::FindSession(int32_t sessionID) const
{
    if (lastSession_ && lastSession_->SessionID == sessionID) return lastSession_;
    for (const auto& s : sessions_)
        if (s->SessionID == sessionID) {
            lastSession_ = s.get();
            return s.get();
        }
    return nullptr;
}

TVellumPageManager::SessionPages& TVellumPageManager::FindOrAddSession(int32_t sessionID)
{
    if (SessionPages* s = FindSession(sessionID)) return *s;
    auto record = std::make_unique<SessionPages>();
    record->SessionID = sessionID;
    record->DirtyPages.reserve(VellumPageCacheCapacity);
    // Each record sits in its own allocation, so its address survives growth of the vector. Both
    // lastSession_ and the directory, which uses the address of DirtyPages as a key, depend on
    // that.
    sessions_.push_back(std::move(record));
    lastSession_ = sessions_.back().get();
    return *sessions_.back();
}

void TVellumPageManager::LinkNewest(TVellumPage* page) noexcept
{
    page->older_ = cache_.newest;
    page->newer_ = nullptr;
    if (cache_.newest)
        cache_.newest->newer_ = page;
    else
        cache_.oldest = page;
    cache_.newest = page;
    ++cache_.count;
}

// A missing neighbour means the page is at that end of the order, so the list's own end pointer is
// corrected instead. The page must be in the order: nothing here checks it.
void TVellumPageManager::Unlink(TVellumPage* page) noexcept
{
    (page->older_ ? page->older_->newer_ : cache_.oldest) = page->newer_;
    (page->newer_ ? page->newer_->older_ : cache_.newest) = page->older_;
    page->older_ = page->newer_ = nullptr;
    --cache_.count;
}

void TVellumPageManager::List(TVellumPage* page, const void* list) noexcept
{
    page->list_ = list;
    // The number used as the key is kept apart from pageNo_, so Unlist finds the slot even if the
    // page's number has changed since.
    page->listedNo_ = page->pageNo_;
    // Room was made before: Insert does not grow here.
    TVellumPage* before = directory_.Insert(list, page->listedNo_, page);
    // A committed page replaces the cached copy another session read meanwhile: an unheld
    // copy goes, a held one stays in the cache's order, no longer found, until released.
    if (before && before != page && list == &cache_ && before->useCount_ == 0) {
        Unlink(before);
        KeepSparePage(before);
    }
}

void TVellumPageManager::Unlist(TVellumPage* page) noexcept
{
    directory_.Erase(page->list_, page->listedNo_, page);
    page->list_ = nullptr;
    page->listedNo_ = -1;
}

// The new page comes back held once and already dirty, so it goes straight to the session's dirty
// list and not through the cache. Its number is also noted, for a rollback to free.
TVellumPage* TVellumPageManager::AddPage(int32_t sessionID)
{
    std::lock_guard guard(lock_);
    SessionPages& session = FindOrAddSession(sessionID);
    auto page = std::make_unique<TVellumPage>(this);
    AllocatePage(*page);
    if (page->pageNo_ == -1) throw EVellumException(20064, "Invalid page number");
    // Make room first so that nothing below can fail half-way.
    ReserveOneMore(session.DirtyPages);
    ReserveOneMore(session.AddedPages);
    directory_.Reserve();
    TVellumPage* p = page.release();
    p->useCount_ += 1;
    p->dirty_ = true;
    p->sessionID_ = sessionID;
    session.DirtyPages.push_back(p);
    List(p, &session.DirtyPages);
    session.AddedPages.push_back(p->pageNo_);
    return p;
}

// The number is just noted. The store frees it at commit, so until then the page can still be
// fetched and a rollback has nothing to restore.
void TVellumPageManager::RemovePage(int32_t sessionID, int32_t pageNo)
{
    std::lock_guard guard(lock_);
    FindOrAddSession(sessionID).RemovedPages.push_back(pageNo);
}

// A session gets its own dirty copy before the shared cached one. Each successful call raises the
// use count and needs one PutPage in return.
TVellumPage* TVellumPageManager::GetPage(int32_t sessionID, int32_t pageNo, const TVellumPageStaleTest& isStale)
{
    std::lock_guard guard(lock_);
    SessionPages& session = FindOrAddSession(sessionID);

    TVellumPage* page = session.DirtyPages.empty() ? nullptr : directory_.Find(&session.DirtyPages, pageNo);
    if (!page) {
        page = directory_.Find(&cache_, pageNo);
        if (!page) {
            // Done before the page is read, so that List, which cannot report a failure, finds its
            // room ready.
            directory_.Reserve();
            std::unique_ptr<TVellumPage> fresh = TakeSparePage();
            fresh->pageNo_ = pageNo;
            fresh->sessionID_ = sessionID;
            // A page that cannot be read never enters the cache, so a later fetch of the
            // same number does not find a page without content.
            ReadPage(*fresh);
            fresh->version_ = static_cast<uint32_t>(GetCurrentVersion());
            page = fresh.release();
            LinkNewest(page);
            List(page, &cache_);
        } else if (!noRefresh_) {
            // A stale test decides which pages are worth comparing with the current version;
            // without one, every cached page is compared at every fetch. Pages found in the dirty
            // list skip this, as reading them again would overwrite the session's changes.
            if (isStale) {
                if (isStale(page->version_, page->pageNo_)) page->Refresh();
            } else {
                page->Refresh();
            }
        }
    }

    // Holding ties a page to its session; an unheld one passes to whichever session fetches it
    // next. The same session may fetch a page it already holds, and the count then nests.
    if (page->useCount_ >= 1 && page->sessionID_ != sessionID)
        throw EVellumException(20090, "Page is used by other session");

    page->sessionID_ = sessionID;
    page->useCount_ += 1;
    return page;
}

void TVellumPageManager::PutPage(TVellumPage* page)
{
    std::lock_guard guard(lock_);
    if (page->pageNo_ == -1) throw EVellumException(20065, "Invalid page number");
    // Every listed page knows its list; one that left the lists was released too often.
    if (!page->list_) throw EVellumException(20040, "Used page was released too early");
    if (page->useCount_ - 1 < 0)
        throw EVellumException(10665, "Error - invalid use count = %d, pageNo = %d",
                               {page->useCount_ - 1, page->pageNo_});

    const bool cached = page->list_ == &cache_;
    // Moves happen at the last release. A count going from 2 to 1 leaves the page where it is,
    // even if it is dirty, because its other holder still uses it.
    if (page->useCount_ == 1 && cached) {
        if (page->dirty_) {
            SessionPages& session = FindOrAddSession(page->sessionID_);
            // Both reservations come before the count and the lists change, so running out of
            // memory leaves the page held and listed as before.
            ReserveOneMore(session.DirtyPages);
            directory_.Reserve();
            page->useCount_ -= 1;
            Unlink(page);
            Unlist(page);
            session.DirtyPages.push_back(page);
            List(page, &session.DirtyPages);
            return;
        }
        page->useCount_ -= 1;
        // Most recently released at the end.
        if (cache_.newest != page) {
            Unlink(page);
            LinkNewest(page);
        }
    } else {
        page->useCount_ -= 1;
    }

    // A page that moved to a dirty list has returned above: it made the cache smaller, so there is
    // nothing to trim.
    if (cached) TrimCache();
}

void TVellumPageManager::TrimCache() noexcept
{
    // Starts at the page released longest ago and skips held ones, so the cache may stay above its
    // capacity while many pages are in use. With a capacity of 3 and 4 pages of which the oldest
    // is held, the second oldest goes.
    for (TVellumPage* p = cache_.oldest; p && cache_.count > static_cast<size_t>(cacheCapacity_);) {
        // Read first, because KeepSparePage clears the links or deletes the page.
        TVellumPage* next = p->newer_;
        if (p->useCount_ == 0) {
            Unlink(p);
            Unlist(p);
            KeepSparePage(p);
        }
        p = next;
    }
}

std::unique_ptr<TVellumPage> TVellumPageManager::TakeSparePage()
{
    if (spare_.empty()) return std::make_unique<TVellumPage>(this);
    std::unique_ptr<TVellumPage> page(spare_.back());
    spare_.pop_back();
    return page;
}

void TVellumPageManager::KeepSparePage(TVellumPage* page) noexcept
{
    // A page that leaves the cache is one more on every miss of a walk through a large tree:
    // a few are kept for the next misses instead of going back to the heap.
    page->FreeBuffer();
    page->pageNo_ = -1;
    page->dirty_ = false;
    page->useCount_ = 0;
    page->list_ = nullptr;
    page->listedNo_ = -1;
    page->older_ = page->newer_ = nullptr;
    page->sessionID_ = 0;
    page->version_ = 0;
    if (spare_.size() < kSparePages) {
        spare_.push_back(page);
        return;
    }
    delete page;
}

void TVellumPageManager::DestroyDirty(SessionPages& session, int32_t pageNo) noexcept
{
    auto& dirty = session.DirtyPages;
    auto it = std::find_if(dirty.begin(), dirty.end(), [&](TVellumPage* p) { return p->pageNo_ == pageNo; });
    if (it == dirty.end()) return;
    TVellumPage* p = *it;
    dirty.erase(it);
    Unlist(p);
    delete p;
}

void TVellumPageManager::DestroyCached(int32_t pageNo) noexcept
{
    TVellumPage* p = directory_.Find(&cache_, pageNo);
    if (!p) return;
    Unlink(p);
    Unlist(p);
    delete p;
}

// Pages are written one at a time. When one is still held or cannot be written, those before it
// are already in the store and the cache, the rest stay dirty, and no removed number has been
// freed; a repeated call goes on from there.
void TVellumPageManager::CommitSession(int32_t sessionID)
{
    std::lock_guard guard(lock_);
    SessionPages* session = FindSession(sessionID);
    if (!session) return;
    // Read once, so all pages of this commit carry the same version for later comparisons in
    // Refresh.
    auto version = static_cast<uint32_t>(GetCommittedVersion());

    // Each written page leaves the dirty list as it enters the cache, so a commit stopped by
    // a held page or a failed write leaves every page in exactly one list.
    auto& dirty = session->DirtyPages;
    size_t done = 0;
    DropFront<TVellumPage*> dropDone{dirty, done};
    for (; done < dirty.size(); ++done) {
        TVellumPage* p = dirty[done];
        if (!p->dirty_) throw EVellumException(10822, "Page is not dirty, pageNo = %d", {p->pageNo_});
        if (p->useCount_ != 0)
            throw EVellumException(10823, "Cannot remove used page, pageNo = %d, UseCount = %d",
                                   {p->pageNo_, p->useCount_});
        // Must come before the write: after it, the page has to reach the cache without any step
        // that could fail.
        directory_.Reserve();
        WritePage(*p);
        p->dirty_ = false;
        p->version_ = version;
        // Unlisted under the dirty list's key before it is listed under the cache's, since the
        // page remembers one key at a time.
        Unlist(p);
        LinkNewest(p);
        List(p, &cache_);
    }
    dirty.clear();
    // The list is empty now, so the guard must have nothing left to erase when the function
    // returns; a count above 0 would reach past the end.
    done = 0;

    // A number leaves the list before it is freed: one that cannot be freed is reported
    // once and does not block every later commit of the session.
    auto& removed = session->RemovedPages;
    size_t freed = 0;
    DropFront<int32_t> dropFreed{removed, freed};
    while (freed < removed.size()) {
        const int32_t pageNo = removed[freed++];
        FreePage(pageNo);
        DestroyDirty(*session, pageNo);
        // AllocatePage can hand out a freed number again, and a copy left in the cache would then
        // be found in place of the new page.
        DestroyCached(pageNo);
    }
    // The added pages now belong to the store; a later rollback of this session must not free
    // them.
    session->AddedPages.clear();
}

void TVellumPageManager::RollbackSession(int32_t sessionID)
{
    std::lock_guard guard(lock_);
    SessionPages* session = FindSession(sessionID);
    if (!session) return;

    auto& added = session->AddedPages;
    {
        // The count goes up before FreePage runs, so a number that cannot be freed still leaves
        // the list and does not stop the next rollback at the same place.
        size_t freed = 0;
        DropFront<int32_t> dropFreed{added, freed};
        while (freed < added.size()) FreePage(added[freed++]);
    }

    auto& dirty = session->DirtyPages;
    size_t dropped = 0;
    DropFront<TVellumPage*> dropDropped{dirty, dropped};
    while (dropped < dirty.size()) {
        TVellumPage* p = dirty[dropped];
        if (!p->dirty_) throw EVellumException(10820, "Page is not dirty, pageNo = %d", {p->pageNo_});
        if (p->useCount_ != 0)
            throw EVellumException(10821, "Cannot remove used page, pageNo = %d, UseCount = %d",
                                   {p->pageNo_, p->useCount_});
        // Counted before the delete, so the guard takes this pointer out of the list even when a
        // later page throws, and no deleted page stays behind in it.
        ++dropped;
        Unlist(p);
        delete p;
    }
    session->RemovedPages.clear();
}

void TVellumPageManager::CheckCommitted() const
{
    for (const auto& s : sessions_)
        if (!s->DirtyPages.empty())
            throw EVellumException(20097, "Cannot free not commited pages, page manager classname = %s",
                                   {ClassName()});
}

void TVellumPageManager::Close()
{
    std::lock_guard guard(lock_);
    // Both checks come before anything is released, so a refused Close leaves pages and storage as
    // they were.
    CheckReleased();
    CheckCommitted();
    ReleasePages();
    ReleaseStorage();
}

// Deletes pages whatever their use count or changes, so pointers handed out earlier die here.
// Callers that must not lose pages, such as Close and PrepareLoad, check before they call it.
void TVellumPageManager::ReleasePages() noexcept
{
    std::lock_guard guard(lock_);
    for (TVellumPage* p : spare_) delete p;
    spare_.clear();
    for (auto& s : sessions_)
        for (TVellumPage* p : s->DirtyPages) delete p;
    sessions_.clear();
    lastSession_ = nullptr;
    // Walks the cache's order and not the directory, because a held copy displaced by List is
    // still in the order but can no longer be found by number.
    for (TVellumPage* p = cache_.oldest; p;) {
        TVellumPage* next = p->newer_;
        delete p;
        p = next;
    }
    cache_ = CacheList{};
    directory_.Clear();
}

// Refuses a load while any session has dirty pages or a cached page is held. Then it empties the
// cache, since cached pages may work on store buffers that the load is about to free. A load that
// fails later thus still leaves the cache empty.
void TVellumPageManager::PrepareLoad()
{
    for (const auto& s : sessions_)
        if (!s->DirtyPages.empty())
            throw EVellumException(20098, "Cannot load pages while pages are in use, page manager classname = %s",
                                   {ClassName()});
    for (TVellumPage* p = cache_.oldest; p; p = p->newer_)
        if (p->useCount_ > 0)
            throw EVellumException(20098, "Cannot load pages while pages are in use, page manager classname = %s",
                                   {ClassName()});
    ReleasePages();
}

int32_t TVellumPageManager::CachedPageCount() const
{
    std::lock_guard guard(lock_);
    return static_cast<int32_t>(cache_.count);
}

bool TVellumPageManager::IsCached(int32_t pageNo) const
{
    std::lock_guard guard(lock_);
    return directory_.Find(&cache_, pageNo) != nullptr;
}

int32_t TVellumPageManager::DirtyPageCount(int32_t sessionID) const
{
    std::lock_guard guard(lock_);
    SessionPages* s = FindSession(sessionID);
    return s ? static_cast<int32_t>(s->DirtyPages.size()) : 0;
}

int32_t TVellumPageManager::GetAllocatedPageCount() { return allocatedPages_; }
// With both versions fixed at 0, pages stamped by GetPage or a commit match the current version,
// and Refresh does not read them again. A store that others can change has to override both.
int32_t TVellumPageManager::GetCommittedVersion() { return 0; }
int32_t TVellumPageManager::GetCurrentVersion() { return 0; }
void TVellumPageManager::LoadFromStream(tw::TStream&) {}
void TVellumPageManager::SaveToStream(tw::TStream&) {}
void TVellumPageManager::Flush() {}

// ---------------------------------------------------------------------------------------------
// TVellumMemoryPageManager

TVellumMemoryPageManager::TVellumMemoryPageManager() : bits_(std::make_unique<TVellumBitsArray>())
{
    static_assert(VellumPageSize <= 0xFFFF, "the page size is stored in 16 bits");
    pageSize_ = static_cast<uint16_t>(VellumPageSize);
    reserved_ = 0;
    cacheCapacity_ = VellumMemoryPageCacheCapacity;
}

// The base destructor can no longer reach this class's ReleaseStorage, so the storage goes here.
// Pages go first, because some of them may work on its buffers.
TVellumMemoryPageManager::~TVellumMemoryPageManager()
{
    ReleasePages();
    ReleaseStorage();
}

bool TVellumMemoryPageManager::IsPageAllocated(int32_t pageNo) const
{
    std::lock_guard guard(lock_);
    return pageNo >= 0 && pageNo < bits_->BitCount() && bits_->GetBit(pageNo);
}

void TVellumMemoryPageManager::AllocatePage(TVellumPage& page)
{
    int32_t n = 0;
    // Pages 0..highest all allocated: the search would only find the next page.
    const bool noHoles = capacity_ > 0 && allocatedPages_ == highest_ + 1;
    // Pages 0 to 4 in use give a highest_ of 4 and a count of 5, so the next is 5 without a
    // search. Once page 2 is freed the count is 4 and the bits are searched.
    if (noHoles && highest_ + 1 < capacity_) {
        n = highest_ + 1;
    } else if (noHoles || !bits_->FindBit(false, n)) {
        // highest_ is 0 both for an empty store and for one that has used page 0, so capacity_ has
        // to tell them apart: the first page of an empty store is 0, not 1.
        n = capacity_ == 0 ? 0 : highest_ + 1;
        if (n >= capacity_) {
            bits_->SetSize(capacity_ + growStep_);
            capacity_ += growStep_;
        }
    }
    if (n < allocatedPages_ && bits_->GetBit(n)) throw EVellumException(20037, kNotReleasedText);
    if (static_cast<size_t>(n) >= buffers_.size()) {
        size_t newSize = std::max(static_cast<size_t>(n) + 1, buffers_.size() + static_cast<size_t>(growStep_));
        // Reserved first, so that push_back cannot fail and lose a buffer just obtained. The
        // page's bit is set after this loop, so when memory runs out here the number stays free.
        buffers_.reserve(newSize);
        while (buffers_.size() < newSize) {
            void* buffer = MemoryManager().GetRetainedMem(pageSize_);
            std::memset(buffer, 0, pageSize_);
            buffers_.push_back(static_cast<uint8_t*>(buffer));
        }
    }
    bits_->SetBit(n, true);
    allocatedPages_ += 1;
    highest_ = std::max(highest_, n);
    page.SetPageNo(n);
    // The page gets the slot's buffer as it is: zeros for a fresh slot, the earlier bytes for a
    // number used before.
    page.UseStoreBuffer(buffers_[static_cast<size_t>(n)]);
}

void TVellumMemoryPageManager::FreePage(int32_t pageNo)
{
    // Freeing twice would drive the count below the bits and hand the page out twice.
    if (pageNo < 0 || pageNo >= bits_->BitCount() || !bits_->GetBit(pageNo))
        throw EVellumException(20099, kNotAllocatedText, {pageNo});
    // highest_ is not lowered, so the count no longer matches it and AllocatePage searches until
    // the gap is filled. The buffer stays in buffers_ for the next page with this number.
    allocatedPages_ -= 1;
    bits_->SetBit(pageNo, false);
}

void TVellumMemoryPageManager::ReadPage(TVellumPage& page)
{
    int32_t n = page.PageNo();
    if (n < 0 || n >= bits_->BitCount() || static_cast<size_t>(n) >= buffers_.size() || !bits_->GetBit(n))
        throw EVellumException(10392, kNotReleasedText);
    // Nothing is copied: the page is lent the store's own buffer and changes it in place.
    page.UseStoreBuffer(buffers_[static_cast<size_t>(n)]);
}

void TVellumMemoryPageManager::WritePage(TVellumPage& page)
{
    int32_t n = page.PageNo();
    if (n < 0 || n >= bits_->BitCount() || static_cast<size_t>(n) >= buffers_.size() || !bits_->GetBit(n))
        throw EVellumException(10393, kNotReleasedText);
    // A page on a lent buffer has nothing to copy, as its changes are in the store already. One
    // that owns its buffer, as after SetBufferSize, is copied back, one page size at most; what
    // lies beyond that is not kept.
    if (page.OwnsBuffer() && page.Buffer()) {
        std::memcpy(buffers_[static_cast<size_t>(n)], page.Buffer(), pageSize_);
        // A page the B-tree enlarged for a split works on the store's buffer again once
        // written: otherwise every later commit of it would copy the whole page.
        if (page.UseCount() == 0) page.UseStoreBuffer(buffers_[static_cast<size_t>(n)]);
    }
}

void TVellumMemoryPageManager::CheckReleased()
{
    if (allocatedPages_ > 0) throw EVellumException(20023, kPagesNotReleasedText);
}

void TVellumMemoryPageManager::FreeBuffers() noexcept
{
    for (uint8_t*& b : buffers_) {
        // Called from noexcept code, so a buffer that cannot be freed must not stop the release of
        // the others.
        try {
            MemoryManager().FreeAndNil(b);
        } catch (...) {
        }
    }
    buffers_.clear();
}

void TVellumMemoryPageManager::ReleaseStorage() noexcept
{
    FreeBuffers();
    try {
        bits_->SetSize(0);
    } catch (...) {
    }
    capacity_ = 0;
    // Zero together with a capacity of 0 is the empty state that AllocatePage starts from and that
    // LoadFromStream accepts.
    highest_ = 0;
    allocatedPages_ = 0;
}

void TVellumMemoryPageManager::SaveToStream(tw::TStream& stream)
{
    std::lock_guard guard(lock_);
    // The order and widths of these writes are the stored form; LoadFromStream reads them back in
    // the same order.
    WriteInt32(stream, capacity_, 10362);
    WriteInt32(stream, highest_, 10363);
    WriteInt32(stream, growStep_, 10364);
    WriteUInt16(stream, pageSize_, 10365);
    WriteUInt16(stream, reserved_, 10366);
    WriteInt32(stream, allocatedPages_, 10367);
    bits_->SaveToStream(stream);
    std::vector<uint8_t> zeros;
    for (int32_t i = 0; i < capacity_; ++i) {
        // Where no buffer exists, zeros stand in for the page, so the stream always holds exactly
        // capacity_ pages, as the size check on loading expects.
        const uint8_t* data = static_cast<size_t>(i) < buffers_.size() ? buffers_[static_cast<size_t>(i)] : nullptr;
        if (!data) {
            zeros.assign(pageSize_, 0);
            data = zeros.data();
        }
        SaveDataToStream(data, pageSize_, stream, 10368);
    }
}

void TVellumMemoryPageManager::LoadFromStream(tw::TStream& stream)
{
    std::lock_guard guard(lock_);
    // Everything after this is read into locals, and the members change at the very end, so a
    // damaged stream leaves the old store in place.
    PrepareLoad();

    int32_t capacity = ReadInt32(stream, 10369);
    int32_t highest = ReadInt32(stream, 10370);
    int32_t growStep = ReadInt32(stream, 10371);
    uint16_t pageSize = ReadUInt16(stream, 10372);
    uint16_t reserved = ReadUInt16(stream, 10373);
    int32_t allocated = ReadInt32(stream, 10374);

    // Everything read from outside is checked before it sizes anything.
    if (pageSize != VellumPageSize)
        throw EVellumException(10372, "Invalid page size = %d in page store, expected %d", {pageSize, VellumPageSize});
    if (capacity < 0)
        throw EVellumException(10369, "Invalid page store capacity = %d", {capacity});
    if (growStep < 1 || growStep > 0xFFFF)
        throw EVellumException(10371, "Invalid page store grow step = %d", {growStep});

    // The bits' own count comes first in their form: check it before they size anything.
    int64_t bitsAt = stream.Position();
    int32_t bitCount = ReadInt32(stream, 10401);
    if (bitCount != capacity)
        throw EVellumException(10369, "Invalid page store capacity = %d, allocation bits = %d", {capacity, bitCount});
    // Goes back to the start of the bits, because their own LoadFromStream reads the count again.
    SetStreamPosition(stream, 10401, bitsAt);
    auto bits = std::make_unique<TVellumBitsArray>();
    bits->LoadFromStream(stream);
    if (bits->BitCount() != capacity)
        throw EVellumException(10369, "Invalid page store capacity = %d, allocation bits = %d",
                               {capacity, bits->BitCount()});
    int32_t setBits = bits->CountSetBits();
    if (allocated != setBits || bits->SetBitCount() != setBits)
        throw EVellumException(10374, "Invalid allocated page count = %d, allocated pages in bits = %d",
                               {allocated, setBits});
    // Finds the last page in use. With a capacity of 10 and page 6 the last one set, a highest
    // number of 6 to 9 passes and 5 fails; above 6 is valid because FreePage does not lower it.
    int32_t lastSet = -1;
    for (int32_t i = capacity - 1; i >= 0; --i)
        if (bits->GetBit(i)) {
            lastSet = i;
            break;
        }
    if (highest < 0 || highest < lastSet || (capacity > 0 && highest >= capacity) || (capacity == 0 && highest != 0))
        throw EVellumException(10370, "Invalid highest page number = %d, capacity = %d", {highest, capacity});
    // Multiplied in 64 bits and compared with what the stream still holds, so a false capacity is
    // refused before any page buffer is allocated.
    int64_t pagesBytes = static_cast<int64_t>(capacity) * pageSize;
    if (pagesBytes > StreamBytesLeft(stream))
        throw EVellumException(10375, "Page store data is truncated: %d pages need %d bytes, %d bytes left",
                               {capacity, pagesBytes, StreamBytesLeft(stream)});

    std::vector<uint8_t*> buffers;
    // With the room made here, each new buffer is in the list as soon as it exists, and the
    // handler below frees every one if a later read fails.
    buffers.reserve(static_cast<size_t>(capacity));
    try {
        for (int32_t i = 0; i < capacity; ++i) {
            // Retained, as the buffers of new pages are: a load in an arena takes them from it.
            buffers.push_back(static_cast<uint8_t*>(MemoryManager().GetRetainedMem(pageSize)));
            LoadDataFromStream(buffers.back(), pageSize, stream, 10375);
        }
    } catch (...) {
        for (uint8_t*& b : buffers) MemoryManager().FreeAndNil(b);
        throw;
    }

    // Parsing and allocation are finished, and the steps from here do not throw, so the store
    // changes over as a whole.
    FreeBuffers();
    buffers_ = std::move(buffers);
    bits_ = std::move(bits);
    capacity_ = capacity;
    highest_ = highest;
    growStep_ = growStep;
    pageSize_ = pageSize;
    reserved_ = reserved;
    allocatedPages_ = allocated;
}

// ---------------------------------------------------------------------------------------------
// TVellumTemporaryPageManager

TVellumTemporaryPageManager::TVellumTemporaryPageManager()
    : bits_(std::make_unique<TVellumBitsArray>()), inner_(std::make_unique<TVellumMemoryPageManager>())
{
    pageSize_ = static_cast<uint16_t>(VellumPageSize);
    reserved_ = 0;
    // Up to a tenth of the free memory goes to pages, counted in pages: 1,000,000 free bytes and
    // pages of 4,000 bytes would give 25. Pages numbered from this limit on go to the file.
    memoryLimit_ = (MemoryManager().GetFreeMemory() / 10) / pageSize_;
}

TVellumTemporaryPageManager::~TVellumTemporaryPageManager()
{
    ReleasePages();
    ReleaseStorage();
}

bool TVellumTemporaryPageManager::IsPageAllocated(int32_t pageNo) const
{
    std::lock_guard guard(lock_);
    return pageNo >= 0 && pageNo < bits_->BitCount() && bits_->GetBit(pageNo);
}

std::string TVellumTemporaryPageManager::FileName() const
{
    std::lock_guard guard(lock_);
    return file_ ? file_->FileName() : std::string();
}

void TVellumTemporaryPageManager::CreateFile()
{
    file_ = TVellumFileStream::CreateTemporary();
}

void TVellumTemporaryPageManager::AllocatePage(TVellumPage& page)
{
    // pageCount_ is one more than the highest number handed out, not the pages in use. Below the
    // limit the inner store picks the number and lends its buffer.
    if (pageCount_ < memoryLimit_) {
        inner_->AllocatePage(page);
        int32_t n = page.PageNo();
        // The inner store may return a number freed earlier, which the bits already cover; they
        // grow just for a new one.
        if (n >= pageCount_) {
            bits_->SetSize(n + 1);
            pageCount_ = n + 1;
        }
        bits_->SetBit(n, true);
        allocatedPages_ += 1;
        return;
    }
    int32_t n = pageCount_;
    // The file grows first: when it cannot, the number stays free.
    if (!file_) CreateFile();
    // The offset in the file is the page number times the page size, with no shift for pages kept
    // in memory. At a limit of 100, the first page on file is number 100 and the file gets room
    // for 101 pages, of which the first 100 are not used.
    file_->SetSize(static_cast<int64_t>(pageSize_) * (n + 1));
    bits_->SetSize(n + 1);
    pageCount_ = n + 1;
    bits_->SetBit(n, true);
    allocatedPages_ += 1;
    page.SetPageNo(n);
    // Pages on file own their buffer, unlike those of the inner store, which work on a lent one.
    if (!page.Buffer()) page.AllocBuffer();
}

void TVellumTemporaryPageManager::FreePage(int32_t pageNo)
{
    if (pageNo < 0 || pageNo >= bits_->BitCount() || !bits_->GetBit(pageNo))
        throw EVellumException(20100, kNotAllocatedText, {pageNo});
    // The number alone tells where a page lives, here as in ReadPage and WritePage, so
    // memoryLimit_ must not change while pages exist. The inner store goes first: if it refuses,
    // the counts here are still right.
    if (pageNo < memoryLimit_) inner_->FreePage(pageNo);
    allocatedPages_ -= 1;
    bits_->SetBit(pageNo, false);
}

void TVellumTemporaryPageManager::ReadPage(TVellumPage& page)
{
    int32_t n = page.PageNo();
    if (n < 0 || n >= bits_->BitCount() || !bits_->GetBit(n)) throw EVellumException(10396, kNotReleasedText);
    if (n < memoryLimit_) {
        inner_->ReadPage(page);
        return;
    }
    if (!file_) throw EVellumException(10396, kNotReleasedText);
    // A page read again by Refresh keeps the buffer it has, and the read below overwrites it.
    if (!page.Buffer()) page.AllocBuffer();
    SetStreamPosition(*file_, 10396, static_cast<int64_t>(n) * pageSize_);
    file_->ReadBuffer(page.Buffer(), pageSize_);
}

void TVellumTemporaryPageManager::WritePage(TVellumPage& page)
{
    int32_t n = page.PageNo();
    if (n < 0 || n >= bits_->BitCount() || !bits_->GetBit(n)) throw EVellumException(10397, kNotReleasedText);
    if (n < memoryLimit_) {
        inner_->WritePage(page);
        return;
    }
    if (!file_) CreateFile();
    SetStreamPosition(*file_, 10397, static_cast<int64_t>(n) * pageSize_);
    // Writes one page size even from a buffer that SetBufferSize has enlarged, so it cannot run
    // into the next page.
    file_->WriteBuffer(page.Buffer(), pageSize_);
}

void TVellumTemporaryPageManager::CheckReleased()
{
    if (allocatedPages_ > 0) throw EVellumException(20036, kPagesNotReleasedText);
}

void TVellumTemporaryPageManager::ReleaseStorage() noexcept
{
    try {
        bits_->SetSize(0);
    } catch (...) {
    }
    file_.reset();  // closes and removes the file
    inner_->ReleasePages();
    inner_->ReleaseStorage();
    pageCount_ = 0;
    allocatedPages_ = 0;
}

void TVellumTemporaryPageManager::SaveToStream(tw::TStream& stream)
{
    std::lock_guard guard(lock_);
    // The inner store writes itself first, under its own lock, and LoadFromStream relies on
    // finding it there.
    inner_->SaveToStream(stream);
    bits_->SaveToStream(stream);
    WriteInt32(stream, pageCount_, 11196);
    WriteInt32(stream, memoryLimit_, 11197);
    WriteUInt16(stream, pageSize_, 11198);
    WriteUInt16(stream, reserved_, 11199);
    WriteInt32(stream, allocatedPages_, 11200);
    // A size of 0 records that no page has reached the file; the bytes follow for any other size.
    int64_t fileSize = file_ ? file_->Size() : 0;
    WriteInt64(stream, fileSize, 11201);
    if (fileSize > 0) {
        int64_t start = stream.Position();
        file_->SaveToStream(stream);
        // Leaves the stream right behind the file's bytes, wherever the copy left it, so whoever
        // writes next continues there.
        SetStreamPosition(stream, 11201, start + fileSize);
    }
}

void TVellumTemporaryPageManager::LoadFromStream(tw::TStream& stream)
{
    std::lock_guard guard(lock_);
    PrepareLoad();

    // Loaded into a separate store, so the current one stays whole if anything below is refused.
    auto inner = std::make_unique<TVellumMemoryPageManager>();
    inner->LoadFromStream(stream);
    auto bits = std::make_unique<TVellumBitsArray>();
    bits->LoadFromStream(stream);
    int32_t pageCount = ReadInt32(stream, 11202);
    int32_t memoryLimit = ReadInt32(stream, 11203);
    uint16_t pageSize = ReadUInt16(stream, 11204);
    uint16_t reserved = ReadUInt16(stream, 11205);
    int32_t allocated = ReadInt32(stream, 11206);
    int64_t fileSize = ReadInt64(stream, 11207);

    if (pageSize != VellumPageSize)
        throw EVellumException(11204, "Invalid page size = %d in page store, expected %d", {pageSize, VellumPageSize});
    if (pageCount < 0 || bits->BitCount() != pageCount)
        throw EVellumException(11202, "Invalid page count = %d, allocation bits = %d", {pageCount, bits->BitCount()});
    if (memoryLimit < 0) throw EVellumException(11203, "Invalid memory limit = %d pages", {memoryLimit});
    int32_t setBits = bits->CountSetBits();
    if (allocated != setBits || bits->SetBitCount() != setBits)
        throw EVellumException(11206, "Invalid allocated page count = %d, allocated pages in bits = %d",
                               {allocated, setBits});
    // The pages below the memory limit live in the inner store and must agree with it.
    int32_t inMemory = 0;
    for (int32_t i = 0; i < std::min(pageCount, memoryLimit); ++i) {
        if (!bits->GetBit(i)) continue;
        ++inMemory;
        if (!inner->IsPageAllocated(i))
            throw EVellumException(11206, "Page %d is not allocated in the memory part of the page store", {i});
    }
    // The loop shows that each page expected in memory is there; the count catches extra ones. If
    // the bits have pages 0 and 2 and the inner store has 0, 2 and 3, the loop passes but 3 is not
    // 2.
    if (inner->GetAllocatedPageCount() != inMemory)
        throw EVellumException(11206, "Invalid allocated page count = %d in the memory part, expected %d",
                               {inner->GetAllocatedPageCount(), inMemory});
    // Follows from how AllocatePage sizes the file: at a limit of 100, a count of 120 needs a file
    // of 120 pages, while a count of 80 needs none.
    int64_t expectedFileSize = pageCount > memoryLimit ? static_cast<int64_t>(pageCount) * pageSize : 0;
    if (fileSize != expectedFileSize)
        throw EVellumException(11207, "Invalid page file size = %d, expected %d", {fileSize, expectedFileSize});
    if (fileSize > StreamBytesLeft(stream))
        throw EVellumException(11207, "Page file data is truncated: %d bytes needed, %d bytes left",
                               {fileSize, StreamBytesLeft(stream)});

    std::unique_ptr<TVellumFileStream> file;
    if (fileSize > 0) {
        file = TVellumFileStream::CreateTemporary();
        int64_t start = stream.Position();
        file->CopyFromStream(stream, fileSize, start);
        SetStreamPosition(stream, 11207, start + fileSize);
    }

    // The checks and the copy of the file are done, so the old store can go and the loaded parts
    // take its place together. The limit comes from the stream too, as it decides which pages are
    // on file.
    inner_->ReleasePages();
    inner_->ReleaseStorage();
    inner_ = std::move(inner);
    bits_ = std::move(bits);
    file_ = std::move(file);
    pageCount_ = pageCount;
    memoryLimit_ = memoryLimit;
    pageSize_ = pageSize;
    reserved_ = reserved;
    allocatedPages_ = allocated;
}

} // namespace vellum
