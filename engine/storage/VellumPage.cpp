#include "engine/storage/VellumPage.h"

#include <algorithm>
#include <cstring>

namespace vellum {

namespace {

constexpr const char* kNotReleasedText = "Not released page is allocated";
constexpr const char* kPagesNotReleasedText = "Index pages are not released";
constexpr const char* kNotAllocatedText = "Page is not allocated, pageNo = %d";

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
    buffer_ = fresh;
    bufferSize_ = static_cast<int32_t>(pageSize_);
    ownsBuffer_ = true;
}

void TVellumPage::FreeBuffer()
{
    if (buffer_ && ownsBuffer_) {
        void* p = buffer_;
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
        auto* copy = static_cast<uint8_t*>(MemoryManager().AllocMem(size));
        std::memcpy(copy, buffer_, pageSize_);
        buffer_ = copy;
        ownsBuffer_ = true;
    }
    bufferSize_ = size;
}

void TVellumPage::Refresh()
{
    std::lock_guard guard(manager_->lock_);
    auto current = static_cast<uint32_t>(manager_->GetCurrentVersion());
    if (current != version_) {
        manager_->ReadPage(*this);
        version_ = current;
    }
}

// ---------------------------------------------------------------------------------------------
// TVellumPageManager

TVellumPageManager::TVellumPageManager()
{
    cache_.reserve(static_cast<size_t>(cacheCapacity_) + 1);
    spare_.reserve(kSparePages);
}

TVellumPageManager::~TVellumPageManager()
{
    ReleasePages();
}

TVellumPageManager::SessionPages* TVellumPageManager::FindSession(int32_t sessionID) const
{
    for (const auto& s : sessions_)
        if (s->SessionID == sessionID) return s.get();
    return nullptr;
}

TVellumPageManager::SessionPages& TVellumPageManager::FindOrAddSession(int32_t sessionID)
{
    if (SessionPages* s = FindSession(sessionID)) return *s;
    auto record = std::make_unique<SessionPages>();
    record->SessionID = sessionID;
    record->DirtyPages.reserve(VellumPageCacheCapacity);
    sessions_.push_back(std::move(record));
    return *sessions_.back();
}

TVellumPage* TVellumPageManager::AddPage(int32_t sessionID)
{
    std::lock_guard guard(lock_);
    SessionPages& session = FindOrAddSession(sessionID);
    auto page = std::make_unique<TVellumPage>(this);
    AllocatePage(*page);
    if (page->pageNo_ == -1) throw EVellumException(20064, "Invalid page number");
    // Make room first so that nothing below can fail half-way.
    session.DirtyPages.reserve(session.DirtyPages.size() + 1);
    session.AddedPages.reserve(session.AddedPages.size() + 1);
    TVellumPage* p = page.release();
    p->useCount_ += 1;
    p->dirty_ = true;
    p->list_ = &session.DirtyPages;
    p->sessionID_ = sessionID;
    session.DirtyPages.push_back(p);
    session.AddedPages.push_back(p->pageNo_);
    return p;
}

void TVellumPageManager::RemovePage(int32_t sessionID, int32_t pageNo)
{
    std::lock_guard guard(lock_);
    FindOrAddSession(sessionID).RemovedPages.push_back(pageNo);
}

TVellumPage* TVellumPageManager::GetPage(int32_t sessionID, int32_t pageNo, const TVellumPageStaleTest& isStale)
{
    std::lock_guard guard(lock_);
    SessionPages& session = FindOrAddSession(sessionID);

    TVellumPage* page = nullptr;
    for (TVellumPage* p : session.DirtyPages)
        if (p->pageNo_ == pageNo) {
            page = p;
            break;
        }

    if (!page) {
        // Most recently released last: the pages near a tree's root are found first.
        for (auto it = cache_.rbegin(); it != cache_.rend(); ++it)
            if ((*it)->pageNo_ == pageNo) {
                page = *it;
                break;
            }
        if (!page) {
            std::unique_ptr<TVellumPage> fresh = TakeSparePage();
            fresh->pageNo_ = pageNo;
            fresh->sessionID_ = sessionID;
            // A page that cannot be read never enters the cache, so a later fetch of the
            // same number does not find a page without content.
            ReadPage(*fresh);
            fresh->version_ = static_cast<uint32_t>(GetCurrentVersion());
            cache_.push_back(fresh.get());
            page = fresh.release();
        } else if (!noRefresh_) {
            if (isStale) {
                if (isStale(page->version_, page->pageNo_)) page->Refresh();
            } else {
                page->Refresh();
            }
        }
        page->list_ = &cache_;
    }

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
    // Pages are released soon after they were fetched: look from the recent end.
    std::vector<TVellumPage*>* list = page->list_;
    auto at = list ? std::find(list->rbegin(), list->rend(), page) : std::vector<TVellumPage*>::reverse_iterator();
    if (!list || at == list->rend()) throw EVellumException(20040, "Used page was released too early");
    if (page->useCount_ - 1 < 0)
        throw EVellumException(10665, "Error - invalid use count = %d, pageNo = %d",
                               {page->useCount_ - 1, page->pageNo_});
    page->useCount_ -= 1;

    if (page->useCount_ == 0 && list == &cache_) {
        const auto it = std::prev(at.base());
        if (page->dirty_) {
            SessionPages& session = FindOrAddSession(page->sessionID_);
            session.DirtyPages.reserve(session.DirtyPages.size() + 1);
            cache_.erase(it);
            session.DirtyPages.push_back(page);
            page->list_ = &session.DirtyPages;
        } else {
            // Most recently released at the end.
            std::rotate(it, it + 1, cache_.end());
        }
    }

    if (page->list_ == &cache_) TrimCache();
}

void TVellumPageManager::TrimCache() noexcept
{
    size_t i = 0;
    while (cache_.size() > static_cast<size_t>(cacheCapacity_) && i < cache_.size()) {
        TVellumPage* p = cache_[i];
        if (p->useCount_ > 0) {
            ++i;
            continue;
        }
        cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(i));
        KeepSparePage(p);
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
    page->sessionID_ = 0;
    page->version_ = 0;
    if (spare_.size() < kSparePages) {
        spare_.push_back(page);
        return;
    }
    delete page;
}

void TVellumPageManager::DestroyPageIn(std::vector<TVellumPage*>& list, int32_t pageNo) noexcept
{
    auto it = std::find_if(list.begin(), list.end(), [&](TVellumPage* p) { return p->pageNo_ == pageNo; });
    if (it == list.end()) return;
    TVellumPage* p = *it;
    list.erase(it);
    delete p;
}

void TVellumPageManager::CommitSession(int32_t sessionID)
{
    std::lock_guard guard(lock_);
    SessionPages* session = FindSession(sessionID);
    if (!session) return;
    auto version = static_cast<uint32_t>(GetCommittedVersion());

    // Each written page leaves the dirty list as it enters the cache, so a commit stopped by
    // a held page or a failed write leaves every page in exactly one list.
    auto& dirty = session->DirtyPages;
    while (!dirty.empty()) {
        TVellumPage* p = dirty.front();
        if (!p->dirty_) throw EVellumException(10822, "Page is not dirty, pageNo = %d", {p->pageNo_});
        if (p->useCount_ != 0)
            throw EVellumException(10823, "Cannot remove used page, pageNo = %d, UseCount = %d",
                                   {p->pageNo_, p->useCount_});
        cache_.reserve(cache_.size() + 1);
        WritePage(*p);
        p->dirty_ = false;
        p->version_ = version;
        dirty.erase(dirty.begin());
        cache_.push_back(p);
        p->list_ = &cache_;
    }

    // A number leaves the list before it is freed: one that cannot be freed is reported
    // once and does not block every later commit of the session.
    auto& removed = session->RemovedPages;
    while (!removed.empty()) {
        int32_t pageNo = removed.front();
        removed.erase(removed.begin());
        FreePage(pageNo);
        DestroyPageIn(dirty, pageNo);
        DestroyPageIn(cache_, pageNo);
    }
    session->AddedPages.clear();
}

void TVellumPageManager::RollbackSession(int32_t sessionID)
{
    std::lock_guard guard(lock_);
    SessionPages* session = FindSession(sessionID);
    if (!session) return;

    auto& added = session->AddedPages;
    while (!added.empty()) {
        int32_t pageNo = added.front();
        added.erase(added.begin());
        FreePage(pageNo);
    }

    auto& dirty = session->DirtyPages;
    while (!dirty.empty()) {
        TVellumPage* p = dirty.front();
        if (!p->dirty_) throw EVellumException(10820, "Page is not dirty, pageNo = %d", {p->pageNo_});
        if (p->useCount_ != 0)
            throw EVellumException(10821, "Cannot remove used page, pageNo = %d, UseCount = %d",
                                   {p->pageNo_, p->useCount_});
        dirty.erase(dirty.begin());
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
    CheckReleased();
    CheckCommitted();
    ReleasePages();
    ReleaseStorage();
}

void TVellumPageManager::ReleasePages() noexcept
{
    std::lock_guard guard(lock_);
    for (TVellumPage* p : spare_) delete p;
    spare_.clear();
    for (auto& s : sessions_)
        for (TVellumPage* p : s->DirtyPages) delete p;
    sessions_.clear();
    for (TVellumPage* p : cache_) delete p;
    cache_.clear();
}

void TVellumPageManager::PrepareLoad()
{
    for (const auto& s : sessions_)
        if (!s->DirtyPages.empty())
            throw EVellumException(20098, "Cannot load pages while pages are in use, page manager classname = %s",
                                   {ClassName()});
    for (TVellumPage* p : cache_)
        if (p->useCount_ > 0)
            throw EVellumException(20098, "Cannot load pages while pages are in use, page manager classname = %s",
                                   {ClassName()});
    ReleasePages();
}

int32_t TVellumPageManager::CachedPageCount() const
{
    std::lock_guard guard(lock_);
    return static_cast<int32_t>(cache_.size());
}

bool TVellumPageManager::IsCached(int32_t pageNo) const
{
    std::lock_guard guard(lock_);
    return std::any_of(cache_.begin(), cache_.end(), [&](TVellumPage* p) { return p->pageNo_ == pageNo; });
}

int32_t TVellumPageManager::DirtyPageCount(int32_t sessionID) const
{
    std::lock_guard guard(lock_);
    SessionPages* s = FindSession(sessionID);
    return s ? static_cast<int32_t>(s->DirtyPages.size()) : 0;
}

int32_t TVellumPageManager::GetAllocatedPageCount() { return allocatedPages_; }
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
}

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
    if (!bits_->FindBit(false, n)) {
        n = capacity_ == 0 ? 0 : highest_ + 1;
        if (n >= capacity_) {
            bits_->SetSize(capacity_ + growStep_);
            capacity_ += growStep_;
        }
    }
    if (n < allocatedPages_ && bits_->GetBit(n)) throw EVellumException(20037, kNotReleasedText);
    if (static_cast<size_t>(n) >= buffers_.size()) {
        size_t newSize = std::max(static_cast<size_t>(n) + 1, buffers_.size() + static_cast<size_t>(growStep_));
        buffers_.reserve(newSize);
        while (buffers_.size() < newSize)
            buffers_.push_back(static_cast<uint8_t*>(MemoryManager().AllocMem(pageSize_)));
    }
    bits_->SetBit(n, true);
    allocatedPages_ += 1;
    highest_ = std::max(highest_, n);
    page.SetPageNo(n);
    page.UseStoreBuffer(buffers_[static_cast<size_t>(n)]);
}

void TVellumMemoryPageManager::FreePage(int32_t pageNo)
{
    // Freeing twice would drive the count below the bits and hand the page out twice.
    if (pageNo < 0 || pageNo >= bits_->BitCount() || !bits_->GetBit(pageNo))
        throw EVellumException(20099, kNotAllocatedText, {pageNo});
    allocatedPages_ -= 1;
    bits_->SetBit(pageNo, false);
}

void TVellumMemoryPageManager::ReadPage(TVellumPage& page)
{
    int32_t n = page.PageNo();
    if (n < 0 || n >= bits_->BitCount() || static_cast<size_t>(n) >= buffers_.size() || !bits_->GetBit(n))
        throw EVellumException(10392, kNotReleasedText);
    page.UseStoreBuffer(buffers_[static_cast<size_t>(n)]);
}

void TVellumMemoryPageManager::WritePage(TVellumPage& page)
{
    int32_t n = page.PageNo();
    if (n < 0 || n >= bits_->BitCount() || static_cast<size_t>(n) >= buffers_.size() || !bits_->GetBit(n))
        throw EVellumException(10393, kNotReleasedText);
    if (page.OwnsBuffer() && page.Buffer())
        std::memcpy(buffers_[static_cast<size_t>(n)], page.Buffer(), pageSize_);
}

void TVellumMemoryPageManager::CheckReleased()
{
    if (allocatedPages_ > 0) throw EVellumException(20023, kPagesNotReleasedText);
}

void TVellumMemoryPageManager::FreeBuffers() noexcept
{
    for (uint8_t*& b : buffers_) {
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
    highest_ = 0;
    allocatedPages_ = 0;
}

void TVellumMemoryPageManager::SaveToStream(tw::TStream& stream)
{
    std::lock_guard guard(lock_);
    WriteInt32(stream, capacity_, 10362);
    WriteInt32(stream, highest_, 10363);
    WriteInt32(stream, growStep_, 10364);
    WriteUInt16(stream, pageSize_, 10365);
    WriteUInt16(stream, reserved_, 10366);
    WriteInt32(stream, allocatedPages_, 10367);
    bits_->SaveToStream(stream);
    std::vector<uint8_t> zeros;
    for (int32_t i = 0; i < capacity_; ++i) {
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
    int32_t lastSet = -1;
    for (int32_t i = capacity - 1; i >= 0; --i)
        if (bits->GetBit(i)) {
            lastSet = i;
            break;
        }
    if (highest < 0 || highest < lastSet || (capacity > 0 && highest >= capacity) || (capacity == 0 && highest != 0))
        throw EVellumException(10370, "Invalid highest page number = %d, capacity = %d", {highest, capacity});
    int64_t pagesBytes = static_cast<int64_t>(capacity) * pageSize;
    if (pagesBytes > StreamBytesLeft(stream))
        throw EVellumException(10375, "Page store data is truncated: %d pages need %d bytes, %d bytes left",
                               {capacity, pagesBytes, StreamBytesLeft(stream)});

    std::vector<uint8_t*> buffers;
    buffers.reserve(static_cast<size_t>(capacity));
    try {
        for (int32_t i = 0; i < capacity; ++i) {
            buffers.push_back(static_cast<uint8_t*>(MemoryManager().AllocMem(pageSize)));
            LoadDataFromStream(buffers.back(), pageSize, stream, 10375);
        }
    } catch (...) {
        for (uint8_t*& b : buffers) MemoryManager().FreeAndNil(b);
        throw;
    }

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
    if (pageCount_ < memoryLimit_) {
        inner_->AllocatePage(page);
        int32_t n = page.PageNo();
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
    file_->SetSize(static_cast<int64_t>(pageSize_) * (n + 1));
    bits_->SetSize(n + 1);
    pageCount_ = n + 1;
    bits_->SetBit(n, true);
    allocatedPages_ += 1;
    page.SetPageNo(n);
    if (!page.Buffer()) page.AllocBuffer();
}

void TVellumTemporaryPageManager::FreePage(int32_t pageNo)
{
    if (pageNo < 0 || pageNo >= bits_->BitCount() || !bits_->GetBit(pageNo))
        throw EVellumException(20100, kNotAllocatedText, {pageNo});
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
    inner_->SaveToStream(stream);
    bits_->SaveToStream(stream);
    WriteInt32(stream, pageCount_, 11196);
    WriteInt32(stream, memoryLimit_, 11197);
    WriteUInt16(stream, pageSize_, 11198);
    WriteUInt16(stream, reserved_, 11199);
    WriteInt32(stream, allocatedPages_, 11200);
    int64_t fileSize = file_ ? file_->Size() : 0;
    WriteInt64(stream, fileSize, 11201);
    if (fileSize > 0) {
        int64_t start = stream.Position();
        file_->SaveToStream(stream);
        SetStreamPosition(stream, 11201, start + fileSize);
    }
}

void TVellumTemporaryPageManager::LoadFromStream(tw::TStream& stream)
{
    std::lock_guard guard(lock_);
    PrepareLoad();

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
    if (inner->GetAllocatedPageCount() != inMemory)
        throw EVellumException(11206, "Invalid allocated page count = %d in the memory part, expected %d",
                               {inner->GetAllocatedPageCount(), inMemory});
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
