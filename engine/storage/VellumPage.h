// Pages and page stores: fixed-size pages that the B-tree indexes keep their nodes in, handed
// out, cached, read and written per session by a page store.
#pragma once

#include "engine/storage/VellumBase.h"
#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumStreams.h"
#include "platform/Stream.h"
#include "platform/Sync.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vellum {

// Size of every page of both concrete stores.
constexpr int32_t VellumPageSize = 4096;
// Released clean pages a store keeps in its cache.
constexpr int32_t VellumPageCacheCapacity = 30;
// The same for a memory store: its pages work on the store's own buffers, so a cached page
// costs only its object, and an insert into a table touches a path in each of its indexes.
constexpr int32_t VellumMemoryPageCacheCapacity = 1024;
// Pages a memory store adds when it runs out of room.
constexpr int32_t VellumMemoryPageGrowStep = 50;
// Bytes of the generic header at the start of a fresh temporary-file page.
constexpr int32_t VellumPageHeaderSize = 32;

class TVellumPageManager;

// One page in memory. It either works on a buffer of its store (memory pages) or owns a
// buffer of its own (file pages, and pages the B-tree enlarged).
class TVellumPage {
public:
    explicit TVellumPage(TVellumPageManager* manager);
    ~TVellumPage();
    TVellumPage(const TVellumPage&) = delete;
    TVellumPage& operator=(const TVellumPage&) = delete;

    TVellumPageManager* Manager() const { return manager_; }
    int32_t PageNo() const { return pageNo_; }
    void SetPageNo(int32_t pageNo) { pageNo_ = pageNo; }
    uint8_t* Buffer() const { return buffer_; }
    // Bytes the buffer holds: the page size, or more after SetBufferSize.
    int32_t BufferSize() const { return buffer_ ? bufferSize_ : 0; }
    bool OwnsBuffer() const { return ownsBuffer_; }
    bool Dirty() const { return dirty_; }
    void SetDirty(bool dirty) { dirty_ = dirty; }
    int32_t UseCount() const { return useCount_; }
    int32_t SessionID() const { return sessionID_; }
    uint32_t Version() const { return version_; }
    uint32_t Reserved() const { return reserved_; }
    uint32_t PageSize() const { return pageSize_; }

    // A fresh owned buffer of the page size, zero-filled, starting with the generic header.
    void AllocBuffer();
    // Frees an owned buffer; a store buffer is only let go.
    void FreeBuffer();
    // Works directly on a buffer of the store from now on (the page does not own it).
    void UseStoreBuffer(uint8_t* buffer);
    // Gives the page a buffer of size bytes (at least the page size) keeping its content.
    void SetBufferSize(int32_t size);
    // Reads the page again when the store's current version differs from the page's.
    void Refresh();

    // Writes the generic 32-byte page header ("ACSP") at the start of a buffer.
    static void WriteGenericHeader(uint8_t* buffer);

private:
    friend class TVellumPageManager;

    TVellumPageManager* manager_;
    int32_t pageNo_ = -1;
    uint8_t* buffer_ = nullptr;
    int32_t bufferSize_ = 0;
    bool ownsBuffer_ = true;
    bool dirty_ = false;
    int32_t useCount_ = 0;
    // The cache or one session's dirty list; the number the page is listed under there.
    const void* list_ = nullptr;
    int32_t listedNo_ = -1;
    // Neighbours in the cache's order of release, oldest first.
    TVellumPage* older_ = nullptr;
    TVellumPage* newer_ = nullptr;
    int32_t sessionID_ = 0;
    uint32_t version_ = 0;
    uint32_t reserved_;
    uint32_t pageSize_;
};

// Base of the page adapters: reads and changes one page on behalf of its user.
class TVellumPageController {
public:
    explicit TVellumPageController(TVellumPage* page) : page_(page) {}
    virtual ~TVellumPageController() = default;
    TVellumPageController(const TVellumPageController&) = delete;
    TVellumPageController& operator=(const TVellumPageController&) = delete;

    TVellumPage* Page() const { return page_; }
    int32_t GetPageNo() const { return page_->PageNo(); }
    void SetPageNo(int32_t pageNo) { page_->SetPageNo(pageNo); }
    uint32_t GetPageSize() const { return page_->PageSize(); }
    uint8_t* GetBuffer() const { return page_->Buffer(); }
    void SetDirty(bool dirty) { page_->SetDirty(dirty); }
    void SetBufferSize(int32_t size) { page_->SetBufferSize(size); }

protected:
    TVellumPage* page_;
};

// Finds the page a list holds under a number: one table for the cache and every session's
// dirty list, open addressing, so a fetch or release does not walk a list.
class TVellumPageDirectory {
public:
    TVellumPage* Find(const void* list, int32_t pageNo) const;
    // Room for one more entry, made before anything changes.
    void Reserve();
    // Lists the page under (list, pageNo); returns the page listed there before, if any.
    TVellumPage* Insert(const void* list, int32_t pageNo, TVellumPage* page);
    // Drops the entry (list, pageNo) when it is the page's.
    void Erase(const void* list, int32_t pageNo, const TVellumPage* page) noexcept;
    void Clear() noexcept;
    size_t Count() const { return count_; }

private:
    struct Slot {
        const void* list = nullptr;
        int32_t pageNo = 0;
        TVellumPage* page = nullptr;  // nullptr: free
    };
    size_t SlotOf(const void* list, int32_t pageNo) const;
    void Grow();

    std::vector<Slot> slots_;  // a power of two, at most half full
    size_t count_ = 0;
};

// Answers whether a cached page read at a version must be read again.
using TVellumPageStaleTest = std::function<bool(uint32_t version, int32_t pageNo)>;

// The abstract page store: a cache of clean pages and, per session, the pages it changed
// (dirty), added and removed, published by CommitSession and discarded by RollbackSession.
// Every operation runs under the store's lock, the innermost lock of the engine.
class TVellumPageManager {
public:
    TVellumPageManager();
    // Releases everything quietly; use Close to learn about pages still in use.
    virtual ~TVellumPageManager();
    TVellumPageManager(const TVellumPageManager&) = delete;
    TVellumPageManager& operator=(const TVellumPageManager&) = delete;

    // A new page for the session, held once and dirty.
    TVellumPage* AddPage(int32_t sessionID);
    // Books the page as removed by the session; its number is freed at commit.
    void RemovePage(int32_t sessionID, int32_t pageNo);
    // The page, held once more by the session.
    TVellumPage* GetPage(int32_t sessionID, int32_t pageNo, const TVellumPageStaleTest& isStale = {});
    // Releases one hold of the page.
    void PutPage(TVellumPage* page);
    // Writes and publishes the session's pages, frees the pages it removed.
    void CommitSession(int32_t sessionID);
    // Discards the session's pages and frees the numbers of the pages it added.
    void RollbackSession(int32_t sessionID);

    // Raises when pages are still in use (20097, and the store's own checks), then releases
    // everything. The store is empty afterwards.
    void Close();

    virtual int32_t GetAllocatedPageCount();
    virtual int32_t GetCommittedVersion();
    virtual int32_t GetCurrentVersion();
    virtual void LoadFromStream(tw::TStream& stream);
    virtual void SaveToStream(tw::TStream& stream);
    virtual void Flush();
    virtual const char* ClassName() const { return "TVellumPageManager"; }

    uint16_t PageSize() const { return pageSize_; }
    uint16_t Reserved() const { return reserved_; }
    int32_t CacheCapacity() const { return cacheCapacity_; }
    bool NoRefresh() const { return noRefresh_; }
    void SetNoRefresh(bool noRefresh) { noRefresh_ = noRefresh; }

    // Holds the store's lock for a scope: work that fetches and releases many pages in a row
    // (a record's entries in every index of its table) takes it once, and each fetch and release
    // inside it only counts a level. The store's lock stays the innermost: hold no other lock
    // that is taken inside it.
    class Hold {
    public:
        explicit Hold(TVellumPageManager* manager) : manager_(manager)
        {
            if (manager_) manager_->lock_.Enter();
        }
        ~Hold()
        {
            if (manager_) manager_->lock_.Leave();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        TVellumPageManager* manager_;
    };

    // Inspection of the bookkeeping.
    int32_t CachedPageCount() const;
    bool IsCached(int32_t pageNo) const;
    int32_t DirtyPageCount(int32_t sessionID) const;

protected:
    // Gives the page a number and a buffer.
    virtual void AllocatePage(TVellumPage& page) = 0;
    virtual void FreePage(int32_t pageNo) = 0;
    // Fills the page's buffer from the store.
    virtual void ReadPage(TVellumPage& page) = 0;
    // Stores the page's buffer.
    virtual void WritePage(TVellumPage& page) = 0;
    // The store's own checks before Close releases it.
    virtual void CheckReleased() {}
    // The store's own storage, released by Close (after the pages).
    virtual void ReleaseStorage() noexcept {}

    // Raises 20097 when a session still has pages that are not committed.
    void CheckCommitted() const;
    // Destroys every page object and session record.
    void ReleasePages() noexcept;
    // Before a load: refuses while pages are held or not committed, then empties the cache
    // and the sessions' bookkeeping, which refer to the old content.
    void PrepareLoad();

    mutable tw::TCriticalSection lock_;
    uint16_t pageSize_ = 0;
    uint16_t reserved_ = 0;
    int32_t allocatedPages_ = 0;
    int32_t cacheCapacity_ = VellumPageCacheCapacity;

private:
    friend class TVellumPage;

    struct SessionPages {
        int32_t SessionID = 0;
        std::vector<TVellumPage*> DirtyPages;
        std::vector<int32_t> AddedPages;
        std::vector<int32_t> RemovedPages;
    };

    SessionPages* FindSession(int32_t sessionID) const;
    SessionPages& FindOrAddSession(int32_t sessionID);
    void TrimCache() noexcept;
    // The cache in order of release: a fetched page stays where it is, a released or newly
    // read one becomes the newest.
    void LinkNewest(TVellumPage* page) noexcept;
    void Unlink(TVellumPage* page) noexcept;
    // Lists and unlists pages in the directory (room made beforehand).
    void List(TVellumPage* page, const void* list) noexcept;
    void Unlist(TVellumPage* page) noexcept;
    void DestroyDirty(SessionPages& session, int32_t pageNo) noexcept;
    void DestroyCached(int32_t pageNo) noexcept;
    // Page objects that left the cache, laid out again for the next pages read.
    std::unique_ptr<TVellumPage> TakeSparePage();
    void KeepSparePage(TVellumPage* page) noexcept;
    static constexpr size_t kSparePages = 4;

    // The cache: its pages linked from the oldest to the newest release.
    struct CacheList {
        TVellumPage* oldest = nullptr;
        TVellumPage* newest = nullptr;
        size_t count = 0;
    } cache_;
    TVellumPageDirectory directory_;
    std::vector<TVellumPage*> spare_;
    std::vector<std::unique_ptr<SessionPages>> sessions_;
    mutable SessionPages* lastSession_ = nullptr;  // the session found last
    bool noRefresh_ = false;
};

// Keeps every page in memory: buffers of the page size that grow 50 at a time. Pages work on
// the store's buffers, so changes are in the store at once; the store is saved inside the
// table stream.
class TVellumMemoryPageManager : public TVellumPageManager {
public:
    TVellumMemoryPageManager();
    ~TVellumMemoryPageManager() override;

    void LoadFromStream(tw::TStream& stream) override;
    void SaveToStream(tw::TStream& stream) override;
    const char* ClassName() const override { return "TVellumMemoryPageManager"; }

    int32_t Capacity() const { return capacity_; }
    int32_t GrowStep() const { return growStep_; }
    int32_t HighestPageNo() const { return highest_; }
    bool IsPageAllocated(int32_t pageNo) const;

protected:
    void AllocatePage(TVellumPage& page) override;
    void FreePage(int32_t pageNo) override;
    void ReadPage(TVellumPage& page) override;
    void WritePage(TVellumPage& page) override;
    void CheckReleased() override;
    void ReleaseStorage() noexcept override;

private:
    friend class TVellumTemporaryPageManager;

    void FreeBuffers() noexcept;

    std::unique_ptr<TVellumBitsArray> bits_;
    int32_t capacity_ = 0;
    int32_t growStep_ = VellumMemoryPageGrowStep;
    int32_t highest_ = 0;
    std::vector<uint8_t*> buffers_;
};

// Keeps pages in memory up to a tenth of the free memory and the rest in a temporary file
// that grows one page per new page; freed file pages are never reused.
class TVellumTemporaryPageManager : public TVellumPageManager {
public:
    TVellumTemporaryPageManager();
    ~TVellumTemporaryPageManager() override;

    void LoadFromStream(tw::TStream& stream) override;
    void SaveToStream(tw::TStream& stream) override;
    const char* ClassName() const override { return "TVellumTemporaryPageManager"; }

    int32_t PageCount() const { return pageCount_; }
    int32_t MemoryLimit() const { return memoryLimit_; }
    bool HasFile() const { return file_ != nullptr; }
    std::string FileName() const;
    bool IsPageAllocated(int32_t pageNo) const;

protected:
    void AllocatePage(TVellumPage& page) override;
    void FreePage(int32_t pageNo) override;
    void ReadPage(TVellumPage& page) override;
    void WritePage(TVellumPage& page) override;
    void CheckReleased() override;
    void ReleaseStorage() noexcept override;

private:
    void CreateFile();

    std::unique_ptr<TVellumBitsArray> bits_;
    int32_t pageCount_ = 0;
    std::unique_ptr<TVellumFileStream> file_;  // made with mkstemp, removed when freed
    int32_t memoryLimit_ = 0;
    std::unique_ptr<TVellumMemoryPageManager> inner_;
};

} // namespace vellum
