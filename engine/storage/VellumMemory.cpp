/*
 * Builds the engine's exceptions and hands out memory blocks framed by a 16-byte header and a
 * 4-byte tail guard. A request is booked against the limit first, then served from the heap, from
 * a pool of freed blocks kept by size class, or from a 2 MB arena chunk. The method byte in the
 * header records which, and freeing uses it to send the block back the right way. The byte
 * counters are atomics, while the pool and the chunk list each have their own mutex. A
 * thread-local pointer selects the arena, so nested arena guards must end in reverse order.
 */
#include "engine/storage/VellumMemory.h"

#include "platform/MemoryStatus.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vellum {

// The text is taken as it stands, so percent signs in it are not read as format specifiers.
EVellumException::EVellumException(int32_t code, std::string_view text)
    : tw::Exception(std::string(text) + " - Native error: " + tw::Format("%.5d", {code})),
      NativeError(code)
{
}

namespace {
// Runs while an error is being raised: arguments that do not fit must not replace that error with
// a formatting one.
std::string FormatOrKeep(std::string_view fmt, std::initializer_list<tw::FormatArg> args)
{
    try {
        return tw::Format(fmt, args);
    } catch (...) {
        return std::string(fmt) + " Arguments are invalid!";
    }
}
} // namespace

EVellumException::EVellumException(int32_t code, std::string_view fmt,
                                   std::initializer_list<tw::FormatArg> args)
    : tw::Exception(FormatOrKeep(fmt, args) + " - Native error: " + tw::Format("%5d", {code})),
      NativeError(code)
{
}

EVellumDamagedStream::EVellumDamagedStream(const EVellumException& failure) : EVellumException(failure) {}

// The message made by the base is replaced whole, so the stream error's text stands without the
// native error suffix.
EVellumDamagedStream::EVellumDamagedStream(const tw::EStreamError& failure) : EVellumException(0, std::string_view())
{
    Message = failure.Message;
}

namespace {

// Header layout: int64 size, byte method, 3 bytes padding, uint32 head guard.
constexpr size_t kSizeOffset = 0;
constexpr size_t kMethodOffset = 8;
// Bytes 12 to 15 touch the user area, so a write just before its start damages the guard.
constexpr size_t kGuardOffset = 12;
constexpr uint8_t kMethodHeap = 0;
constexpr uint8_t kMethodRetained = 1;  // the byte after the method holds the size class
constexpr uint8_t kMethodArena = 2;     // carved from an arena chunk
constexpr size_t kClassOffset = 9;

uint8_t* BlockOf(const void* p) { return const_cast<uint8_t*>(static_cast<const uint8_t*>(p)) - TVellumMemoryManager::HeaderSize; }

// Copied bytewise because the tail guard can sit at any address: a user size of 5 puts it at
// offset 21.
uint32_t Read32(const uint8_t* at) { uint32_t v; std::memcpy(&v, at, 4); return v; }
void Write32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
int64_t ReadSize(const uint8_t* block) { int64_t v; std::memcpy(&v, block + kSizeOffset, 8); return v; }

// Reads the four bytes before p, so null has to be ruled out first.
bool HeadGuardOk(const void* p)
{
    return Read32(BlockOf(p) + kGuardOffset) == TVellumMemoryManager::HeadGuard;
}

// The arena this thread's retained blocks come from, if any.
thread_local TVellumMemoryArena* currentArena = nullptr;

} // namespace

// A limit of 0 means no limit, and negative values become 0. Lowering it below what is already
// booked affects later requests only.
void TVellumMemoryManager::SetMemoryLimit(int64_t limit) { memoryLimit_ = limit < 0 ? 0 : limit; }

void TVellumMemoryManager::Reserve(int64_t size)
{
    const int64_t limit = memoryLimit_.load(std::memory_order_relaxed);
    // Adding before checking keeps two threads from both claiming the same remaining room. With a
    // limit of 100 and 80 booked, a request for 30 makes 110, is taken back to 80 and raises
    // 30004. Only user bytes are counted, not headers or guards.
    const int64_t now = allocatedBytes_.fetch_add(size, std::memory_order_relaxed) + size;
    if (limit != 0 && now > limit) {
        allocatedBytes_.fetch_sub(size, std::memory_order_relaxed);
        throw EVellumException(30004, "Memory limit exceeded (Limit = %d bytes)", {limit});
    }
    // A failed exchange reloads peak, so the loop ends once this thread's figure is stored or
    // another thread has stored one at least as high. Retain sizes the pool from this value.
    int64_t peak = peakAllocatedBytes_.load(std::memory_order_relaxed);
    while (now > peak && !peakAllocatedBytes_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void* TVellumMemoryManager::GetMem(int64_t size)
{
    if (size == 0) throw EVellumException(30286, "Cannot alocate 0 bytes");
    // Stays outside the try: Reserve undoes its own booking when it raises, and the handler below
    // would subtract it a second time. Negative sizes are not booked; they fail below as 30015.
    if (size > 0) Reserve(size);
    try {
        return WrapForeign(30015, "GetMem error: %s", [&]() -> void* {
            // Keeps the sum of header, size and tail guard from wrapping round to a small
            // allocation.
            if (size < 0 || static_cast<uint64_t>(size) > SIZE_MAX - HeaderSize - 4) throw std::bad_alloc();
            auto* block = static_cast<uint8_t*>(std::malloc(HeaderSize + static_cast<size_t>(size) + 4));
            if (!block) throw std::bad_alloc();
            std::memcpy(block + kSizeOffset, &size, 8);
            block[kMethodOffset] = kMethodHeap;
            std::memset(block + kMethodOffset + 1, 0, 3);
            Write32(block + kGuardOffset, HeadGuard);
            Write32(block + HeaderSize + size, TailGuard);
            return block + HeaderSize;
        });
    } catch (...) {
        if (size > 0) allocatedBytes_.fetch_sub(size, std::memory_order_relaxed);
        throw;
    }
}

// Rounds up to a class: 100 raw bytes give class 2 (128 bytes), 8192 give class 128, and 8193 give
// class 129 (16 KB).
size_t TVellumMemoryManager::ClassOf(int64_t rawBytes)
{
    if (rawBytes <= SmallClassLimit) return static_cast<size_t>((rawBytes + SmallClassBytes - 1) / SmallClassBytes);
    return SmallClasses + static_cast<size_t>((rawBytes + LargeClassBytes - 1) / LargeClassBytes);
}

int64_t TVellumMemoryManager::ClassBytes(size_t sizeClass)
{
    if (sizeClass <= SmallClasses) return static_cast<int64_t>(sizeClass) * SmallClassBytes;
    return static_cast<int64_t>(sizeClass - SmallClasses) * LargeClassBytes;
}

void* TVellumMemoryManager::GetRetainedMem(int64_t size)
{
    // The largest size let through, 262124, makes 262144 raw bytes with header and tail, which is
    // exactly the last class, 144.
    if (size <= 0 || size > RetainedBlockSize) return GetMem(size);
    const size_t sizeClass = ClassOf(static_cast<int64_t>(HeaderSize) + size + 4);
    Reserve(size);
    uint8_t* block = nullptr;
    uint8_t method = kMethodRetained;
    if (currentArena) {
        // An arena block gets its exact raw size rather than the class size, because it never
        // enters the pool. When carving fails, the pool and then the heap serve the request.
        block = currentArena->Carve(static_cast<int64_t>(HeaderSize) + size + 4);
        if (block) method = kMethodArena;
    }
    if (!block) {
        std::lock_guard<std::mutex> hold(retainLock_);
        std::vector<uint8_t*>& free = retained_[sizeClass];
        if (!free.empty()) {
            block = free.back();
            free.pop_back();
            // The pool's total counts whole class sizes, here and in Retain; mixing in user sizes
            // would make it drift.
            retainedBytes_ -= ClassBytes(sizeClass);
        }
    }
    if (!block) {
        // The full class size is allocated, not just what this request needs, since the block may
        // later serve a larger request of the same class.
        block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(ClassBytes(sizeClass))));
        if (!block) {
            allocatedBytes_.fetch_sub(size, std::memory_order_relaxed);
            throw EVellumException(30015, "GetMem error: %s", {std::bad_alloc().what()});
        }
    }
    // A pooled block still carries its former size and a cleared head guard, so the whole header
    // and the tail guard are written anew.
    std::memcpy(block + kSizeOffset, &size, 8);
    block[kMethodOffset] = method;
    block[kClassOffset] = static_cast<uint8_t>(sizeClass);
    std::memset(block + kClassOffset + 1, 0, 2);
    Write32(block + kGuardOffset, HeadGuard);
    Write32(block + HeaderSize + size, TailGuard);
    return block + HeaderSize;
}

void TVellumMemoryManager::Retain(uint8_t* block)
{
    const size_t sizeClass = block[kClassOffset];
    // The class comes from the block's own header and is used as an index, so it is checked
    // against the range first.
    if (sizeClass >= 1 && sizeClass <= RetainedClasses) {
        const int64_t bytes = ClassBytes(sizeClass);
        // A peak of 200 MB lets the pool keep 100 MB; up to a peak of 128 MB the floor of 64 MB
        // applies.
        const int64_t limit = std::max(RetainFloor, peakAllocatedBytes_.load(std::memory_order_relaxed) / 2);
        std::lock_guard<std::mutex> hold(retainLock_);
        if (!closed_ && retainedBytes_ + bytes <= limit) {
            try {
                // The total is raised only after the push succeeds. If the list cannot grow, the
                // block falls through to the free below.
                retained_[sizeClass].push_back(block);
                retainedBytes_ += bytes;
                return;
            } catch (...) {
            }
        }
    }
    std::free(block);
}

TVellumMemoryManager::~TVellumMemoryManager()
{
    // Blocks freed after this (by other statics going later) go back to the system at once.
    std::lock_guard<std::mutex> hold(retainLock_);
    closed_ = true;
    for (std::vector<uint8_t*>& free : retained_) {
        for (uint8_t* block : free) std::free(block);
        free.clear();
    }
    retainedBytes_ = 0;
}

uint8_t* TVellumMemoryManager::MapArenaChunk()
{
    auto* chunk = static_cast<uint8_t*>(tw::MapAlignedMemory(static_cast<size_t>(ArenaChunkBytes)));
    if (!chunk) return nullptr;
    try {
        std::lock_guard<std::mutex> hold(arenaLock_);
        const auto at = std::lower_bound(arenaChunks_.begin(), arenaChunks_.end(), chunk,
                                         [](const auto& entry, const uint8_t* c) { return entry.first < c; });
        // The count starts at 1 for the arena itself, so the chunk stays mapped between carves
        // even when all its blocks have been freed.
        arenaChunks_.insert(at, {chunk, 1});
    } catch (...) {
        tw::UnmapMemory(chunk, static_cast<size_t>(ArenaChunkBytes));
        return nullptr;
    }
    return chunk;
}

void TVellumMemoryManager::AddArenaUse(const uint8_t* chunk)
{
    std::lock_guard<std::mutex> hold(arenaLock_);
    const auto at = std::lower_bound(arenaChunks_.begin(), arenaChunks_.end(), chunk,
                                     [](const auto& entry, const uint8_t* c) { return entry.first < c; });
    if (at != arenaChunks_.end() && at->first == chunk) ++at->second;
}

// Takes any address inside the chunk. For example, 0x2A0040 rounds down to the chunk at 0x200000.
void TVellumMemoryManager::ReleaseArenaUse(const void* inChunk) noexcept
{
    // Chunks are aligned to their size: the chunk is the address rounded down.
    const auto* chunk = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(inChunk) &
                                                         ~static_cast<uintptr_t>(ArenaChunkBytes - 1));
    {
        std::lock_guard<std::mutex> hold(arenaLock_);
        const auto at = std::lower_bound(arenaChunks_.begin(), arenaChunks_.end(), chunk,
                                         [](const auto& entry, const uint8_t* c) { return entry.first < c; });
        if (at == arenaChunks_.end() || at->first != chunk || --at->second > 0) return;
        // The entry goes before the memory is unmapped: once unmapped, the address may be handed
        // to another thread's new chunk, which needs an entry of its own.
        arenaChunks_.erase(at);
    }
    tw::UnmapMemory(const_cast<uint8_t*>(chunk), static_cast<size_t>(ArenaChunkBytes));
}

int64_t TVellumMemoryManager::ArenaBytes() const
{
    std::lock_guard<std::mutex> hold(arenaLock_);
    return static_cast<int64_t>(arenaChunks_.size()) * ArenaChunkBytes;
}

TVellumMemoryArena::~TVellumMemoryArena()
{
    if (chunk_) TheMemoryManager.ReleaseArenaUse(chunk_);
}

uint8_t* TVellumMemoryArena::Carve(int64_t rawBytes) noexcept
{
    // Blocks start 16-byte aligned, as malloc's do.
    const int64_t bytes = (rawBytes + 15) & ~int64_t{15};
    // No fresh chunk could hold such a block either, so the caller has to get it elsewhere.
    if (bytes > TVellumMemoryManager::ArenaChunkBytes) return nullptr;
    if (!chunk_ || used_ + bytes > TVellumMemoryManager::ArenaChunkBytes) {
        // The new chunk is mapped before the old one is given up, so a failure leaves the arena as
        // it was. The unused end of the old chunk is abandoned.
        uint8_t* fresh = TheMemoryManager.MapArenaChunk();
        if (!fresh) return nullptr;
        if (chunk_) TheMemoryManager.ReleaseArenaUse(chunk_);
        chunk_ = fresh;
        used_ = 0;
    }
    try {
        // The use is counted before the block is handed out, and used_ moves only afterwards, so a
        // failure here costs no room.
        TheMemoryManager.AddArenaUse(chunk_);
    } catch (...) {
        return nullptr;
    }
    uint8_t* block = chunk_ + used_;
    used_ += bytes;
    return block;
}

// Remembers the arena in use before, so guards can nest. The guard must end on the thread that
// made it, and the arena must outlive it.
TVellumMemoryArena::Use::Use(TVellumMemoryArena& arena) : previous_(currentArena)
{
    currentArena = &arena;
}

TVellumMemoryArena::Use::~Use()
{
    currentArena = previous_;
}

int64_t TVellumMemoryManager::RetainedBytes() const
{
    std::lock_guard<std::mutex> hold(retainLock_);
    return retainedBytes_;
}

void* TVellumMemoryManager::AllocMem(int64_t size)
{
    // Sizes of 0 or less raise here, so the fill below sees positive sizes only.
    void* p = GetMem(size);
    std::memset(p, 0, static_cast<size_t>(size));
    return p;
}

void TVellumMemoryManager::FreeAndNillMem(void*& p)
{
    WrapForeign(30138, "FreeAndNillMem error: %s", [&] {
        // Raised before anything changes, so p stays set. ReallocMem relies on this to tell a
        // refused free from a completed one.
        if (!HeadGuardOk(p)) throw EVellumException(30001, "Invalid pointer");
        uint8_t* block = BlockOf(p);
        int64_t size = ReadSize(block);
        bool overrun = Read32(block + HeaderSize + size) != TailGuard;
        allocatedBytes_.fetch_sub(size, std::memory_order_relaxed);
        uint8_t method = block[kMethodOffset];
        Write32(block + kGuardOffset, 0);  // a second free of the same pointer is caught
        p = nullptr;
        // A retained block with a broken tail guard goes to the heap rather than back into the
        // pool.
        if (method == kMethodRetained && !overrun)
            Retain(block);
        else if (method == kMethodHeap || method == kMethodRetained)
            std::free(block);
        else if (method == kMethodArena)
            ReleaseArenaUse(block);
        // Raised last, when the block is already released and p is null.
        if (overrun) throw EVellumException(30137, "Memory overrun detected");
    });
}

// Every failure leaves as 30014 with the inner message as its text. Old and new size are booked
// together for a moment: growing 100 bytes to 150 under a limit of 200 fails, as 250 would be
// booked.
void TVellumMemoryManager::ReallocMem(void*& p, int64_t newSize, bool zeroFill)
{
    WrapAll(30014, "ReallocMem error: %s", [&] {
        if (!p || !HeadGuardOk(p)) throw EVellumException(30002, "Invalid pointer");
        int64_t oldSize = ReadSize(BlockOf(p));
        uint8_t* block = BlockOf(p);
        // A heap block whose guards hold is resized by the heap, which grows it in place or,
        // for a large block, moves its pages instead of copying them into fresh memory.
        if (block[kMethodOffset] == kMethodHeap && newSize > 0 &&
            static_cast<uint64_t>(newSize) <= SIZE_MAX - HeaderSize - 4 &&
            Read32(block + HeaderSize + oldSize) == TailGuard) {
            // Both sizes count while resizing, as when the block is moved by hand.
            Reserve(newSize);
            auto* resized = static_cast<uint8_t*>(std::realloc(block, HeaderSize + static_cast<size_t>(newSize) + 4));
            if (!resized) {
                allocatedBytes_.fetch_sub(newSize, std::memory_order_relaxed);
                throw EVellumException(30015, "GetMem error: %s", {std::bad_alloc().what()});
            }
            allocatedBytes_.fetch_sub(oldSize, std::memory_order_relaxed);
            // The method byte and head guard moved along with the block; only the size and the
            // tail guard depend on the new length.
            std::memcpy(resized + kSizeOffset, &newSize, 8);
            Write32(resized + HeaderSize + newSize, TailGuard);
            if (zeroFill && oldSize < newSize)
                std::memset(resized + HeaderSize + oldSize, 0, static_cast<size_t>(newSize - oldSize));
            p = resized + HeaderSize;
            return;
        }
        // Reached by retained and arena blocks, by a broken tail guard and by sizes the heap path
        // refuses. The result is a plain heap block, whatever the old one was.
        void* q = GetMem(newSize);
        std::memcpy(q, p, static_cast<size_t>(std::min(oldSize, newSize)));
        if (zeroFill && oldSize < newSize)
            std::memset(static_cast<uint8_t*>(q) + oldSize, 0, static_cast<size_t>(newSize - oldSize));
        try {
            FreeAndNillMem(p);
        } catch (...) {
            if (p != nullptr) {  // the old block is still there: the caller keeps it, q goes
                FreeAndNillMem(q);
                throw;
            }
            p = q;  // the old block was released but its tail guard was broken
            throw;
        }
        p = q;
    });
}

// Returns the size that was asked for, not the rounded class size; null counts as 0.
int64_t TVellumMemoryManager::GetMemSize(const void* p) const
{
    if (!p) return 0;
    if (!HeadGuardOk(p)) throw EVellumException(30005, "Invalid pointer");
    return ReadSize(BlockOf(p));
}

int32_t TVellumMemoryManager::GetFreeMemory()
{
    // The system's figure costs more to read than a small statement takes to run (every result
    // copied into "TEMP" asks for it): it is read again at most once a second.
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    // The figure as last read, and when (steady clock, ms; 0 before the first reading).
    static std::atomic<uint64_t> systemFree{0};
    static std::atomic<int64_t> systemFreeReadAt{0};
    // The acquire pairs with the release store below, so a thread that sees a reading time also
    // sees a figure at least that recent.
    const int64_t readAt = systemFreeReadAt.load(std::memory_order_acquire);
    uint64_t avail;
    // A figure read at 5000 ms serves until 5999. The test now >= readAt covers another thread
    // having stored a later time after this one took its own.
    if (readAt > 0 && now >= readAt && now - readAt < 1000) {
        avail = systemFree.load(std::memory_order_relaxed);
    } else {
        avail = tw::AvailablePhysicalMemory();
        systemFree.store(avail, std::memory_order_relaxed);
        systemFreeReadAt.store(std::max<int64_t>(now, 1), std::memory_order_release);
    }
    // Stored before the memory limit is applied, and capped at 4294967295.
    availablePhysical_ = static_cast<uint32_t>(std::min<uint64_t>(avail, UINT32_MAX));
    int64_t limit = memoryLimit_.load();
    if (limit != 0) avail = std::min<uint64_t>(avail, static_cast<uint64_t>(limit));
    return static_cast<int32_t>(std::min<uint64_t>(avail, INT32_MAX));
}

// Source comes first, the reverse of memmove's order. A count of 0 or less does nothing.
void TVellumMemoryManager::MoveOverlapped(const void* source, void* destination, int64_t count)
{
    if (count > 0) std::memmove(destination, source, static_cast<size_t>(count));
}

// With constinit, each member must be constant-initialisable; adding one that needs code to run at
// startup stops the build.
constinit TVellumMemoryManager TheMemoryManager;

} // namespace vellum
