// The engine's exception and its guarded memory manager.
#pragma once

#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <cstdint>
#include <array>
#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellum {

// The exception the engine raises: a message and the native error code of its raise site.
class EVellumException : public tw::Exception {
public:
    // message = text + " - Native error: " + code as "%.5d".
    EVellumException(int32_t code, std::string_view text);
    // message = Format(fmt, args) (or fmt + " Arguments are invalid!" when they don't fit)
    //           + " - Native error: " + code as "%5d".
    EVellumException(int32_t code, std::string_view fmt, std::initializer_list<tw::FormatArg> args);

    int32_t NativeError = 0;
};

// A table stream whose stored bytes fail their checks (a checksum, a size, a structure): the
// failure as it was raised, code and message unchanged. What does not fail that way (a version
// this build does not read, a stream that cannot be read, memory that runs out) keeps its own
// kind: such a file may load elsewhere or later.
class EVellumDamagedStream : public EVellumException {
public:
    explicit EVellumDamagedStream(const EVellumException& failure);
    // A platform stream error: the stream ended before what it claims to hold (code 0).
    explicit EVellumDamagedStream(const tw::EStreamError& failure);
};

// Runs f; an EVellumException passes unchanged, any other exception becomes
// EVellumException(code, fmt) with the foreign message as its one argument.
template <class F>
decltype(auto) WrapForeign(int32_t code, std::string_view fmt, F&& f)
{
    try {
        return std::forward<F>(f)();
    } catch (const EVellumException&) {
        throw;
    } catch (const std::exception& e) {
        throw EVellumException(code, fmt, {e.what()});
    }
}

// Runs f; every exception, the engine's own included, becomes EVellumException(code, fmt)
// with the caught message as its one argument.
template <class F>
decltype(auto) WrapAll(int32_t code, std::string_view fmt, F&& f)
{
    try {
        return std::forward<F>(f)();
    } catch (const std::exception& e) {
        throw EVellumException(code, fmt, {e.what()});
    }
}

// Guarded blocks: a header (size, method, head guard 0xACCACCAC right before the user area),
// the user area, then the tail guard 0xACCEACCE. The head and tail guards let a foreign
// pointer or a write past the end be detected when the block is measured, resized or freed.
class TVellumMemoryManager {
public:
    static constexpr uint32_t HeadGuard = 0xACCACCACu;
    static constexpr uint32_t TailGuard = 0xACCEACCEu;
    // Header bytes before the user area; 16 keeps the user area aligned like malloc's.
    static constexpr size_t HeaderSize = 16;

    TVellumMemoryManager() = default;
    ~TVellumMemoryManager();
    TVellumMemoryManager(const TVellumMemoryManager&) = delete;
    TVellumMemoryManager& operator=(const TVellumMemoryManager&) = delete;

    void* GetMem(int64_t size);
    void* AllocMem(int64_t size);
    // A block of a store whose blocks come and go with its tables: record blocks, index pages,
    // BLOB values. Freed, such a block is kept for the next one of its size class instead of
    // going back to the system, so a table made again after a drop finds its memory mapped
    // already rather than faulting every page in again. The pool keeps up to half the most the
    // engine has held at once (at least RetainFloor bytes); blocks over RetainedBlockSize bytes
    // are heap blocks.
    void* GetRetainedMem(int64_t size);
    static constexpr int64_t RetainedBlockSize = 256 * 1024 - HeaderSize - 4;
    static constexpr int64_t RetainFloor = 64 * 1024 * 1024;
    int64_t RetainedBytes() const;
    // Bytes mapped for arenas (TVellumMemoryArena) and not yet given back.
    int64_t ArenaBytes() const;
    // Moves the block to a new one of newSize; p receives the new user area. On failure p and
    // its block are unchanged and nothing new stays allocated.
    void ReallocMem(void*& p, int64_t newSize, bool zeroFill = false);
    void ReallocMemZeroed(void*& p, int64_t newSize) { ReallocMem(p, newSize, true); }
    void FreeAndNillMem(void*& p);
    template <class T> void FreeAndNil(T*& p)
    {
        void* v = p;
        p = nullptr;
        FreeAndNillMem(v);
    }
    int64_t GetMemSize(const void* p) const;
    // Free physical memory in bytes (capped by MemoryLimit when set), clamped to int32.
    int32_t GetFreeMemory();
    static void MoveOverlapped(const void* source, void* destination, int64_t count);

    int64_t MemoryLimit() const { return memoryLimit_.load(); }
    void SetMemoryLimit(int64_t limit);
    int64_t AllocatedBytes() const { return allocatedBytes_.load(std::memory_order_relaxed); }
    int64_t PeakAllocatedBytes() const { return peakAllocatedBytes_.load(std::memory_order_relaxed); }
    uint32_t AvailablePhysicalMemory() const { return availablePhysical_.load(); }

private:
    // Books size bytes against the limit before they are taken; 30004 when they do not fit.
    void Reserve(int64_t size);
    // Keeps a freed retained block for reuse, or frees it when the pool is full.
    void Retain(uint8_t* block);

    friend class TVellumMemoryArena;
    // Arena chunks: 2 MB mappings aligned to their size, each with the number of blocks carved
    // from it that are still in use (plus one while its arena carves from it).
    static constexpr int64_t ArenaChunkBytes = 2 * 1024 * 1024;
    uint8_t* MapArenaChunk();
    // Drops one use of the chunk that holds the address; the last use unmaps it.
    void ReleaseArenaUse(const void* inChunk) noexcept;
    void AddArenaUse(const uint8_t* chunk);
    mutable std::mutex arenaLock_;
    std::vector<std::pair<const uint8_t*, int64_t>> arenaChunks_;  // sorted by address

    // Size classes: whole blocks up to 8 KB in steps of 64 bytes (1..128), then up to 256 KB in
    // steps of 16 KB (129..144).
    static constexpr int64_t SmallClassBytes = 64;
    static constexpr int64_t SmallClassLimit = 8 * 1024;
    static constexpr int64_t LargeClassBytes = 16 * 1024;
    static constexpr size_t SmallClasses = SmallClassLimit / SmallClassBytes;
    static constexpr size_t RetainedClasses = SmallClasses + 256 * 1024 / LargeClassBytes;
    static size_t ClassOf(int64_t rawBytes);
    static int64_t ClassBytes(size_t sizeClass);
    mutable std::mutex retainLock_;
    std::array<std::vector<uint8_t*>, RetainedClasses + 1> retained_{};  // by size class
    int64_t retainedBytes_ = 0;
    bool closed_ = false;

    // Counters rather than a lock: every block of the engine passes here, from every thread.
    std::atomic<int64_t> memoryLimit_{0};
    std::atomic<int64_t> allocatedBytes_{0};
    std::atomic<int64_t> peakAllocatedBytes_{0};
    std::atomic<uint32_t> availablePhysical_{0};  // last writer wins
};

// A run of retained blocks that come and go together, such as a table being loaded: while an
// arena is in use on a thread, the retained blocks that thread takes are carved one after the
// other from 2 MB chunks, each faulted in at once with huge pages where the system gives them
// (touching fresh memory page by page costs more than reading a table file). A chunk goes back
// to the system once every block carved from it is freed; until then the room of freed blocks
// inside it is not reused.
class TVellumMemoryArena {
public:
    TVellumMemoryArena() = default;
    // Gives up the chunk it carves from (its blocks stay valid).
    ~TVellumMemoryArena();
    TVellumMemoryArena(const TVellumMemoryArena&) = delete;
    TVellumMemoryArena& operator=(const TVellumMemoryArena&) = delete;

    // Makes the arena the one this thread's retained blocks come from, for the guard's life.
    class Use {
    public:
        explicit Use(TVellumMemoryArena& arena);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        TVellumMemoryArena* previous_;
    };

private:
    friend class TVellumMemoryManager;
    // A raw block of rawBytes (header, user area and tail) or nullptr when it cannot be carved.
    uint8_t* Carve(int64_t rawBytes) noexcept;

    uint8_t* chunk_ = nullptr;
    int64_t used_ = 0;
};

// The global instance all engine code allocates through. Made before any code runs and gone
// after every object made at run time, so any of them may still free through it.
extern constinit TVellumMemoryManager TheMemoryManager;
inline TVellumMemoryManager& MemoryManager()
{
    return TheMemoryManager;
}

// Owns one block of the memory manager until Release(); frees it quietly otherwise.
struct TVellumBlock {
    void* p = nullptr;
    int64_t size = 0;

    TVellumBlock() = default;
    TVellumBlock(const TVellumBlock&) = delete;
    TVellumBlock& operator=(const TVellumBlock&) = delete;
    ~TVellumBlock() { Reset(); }

    void Allocate(int64_t n)
    {
        Reset();
        p = MemoryManager().GetMem(n);
        size = n;
    }
    // A block of the retained kind (see TVellumMemoryManager::GetRetainedMem).
    void AllocateRetained(int64_t n)
    {
        Reset();
        p = MemoryManager().GetRetainedMem(n);
        size = n;
    }
    // Hands the block to the caller; size keeps its value for the caller to read.
    void* Release()
    {
        void* r = p;
        p = nullptr;
        return r;
    }
    void Reset() noexcept
    {
        if (!p) return;
        try {
            MemoryManager().FreeAndNillMem(p);
        } catch (...) {
        }
        p = nullptr;
        size = 0;
    }
};

} // namespace vellum
