#include "engine/sql/VellumKeptBlocks.h"

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace vellum {

namespace {

// The blocks are plain memory; a thread's blocks are given back when it ends. Under the address
// sanitizer a kept block is poisoned, so that an object used after it was freed is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define KEPT_BLOCK_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KEPT_BLOCK_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KEPT_BLOCK_POISON(p, n) ((void)(p), (void)(n))
#define KEPT_BLOCK_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
constexpr size_t kGrain = 16;
constexpr size_t kClasses = 32;         // blocks up to 512 bytes
constexpr size_t kSmallClasses = 16;    // blocks up to 256 bytes: nodes, holders
constexpr uint32_t kSmallKept = 64;     // per size
constexpr uint32_t kLargeKept = 16;     // per size above kSmallClasses: a statement has few

struct FreeBlock {
    FreeBlock* next;
};

// Trivially destructible, so that it can still be read while the thread's objects are destroyed.
struct BlockLists {
    FreeBlock* head[kClasses];
    uint32_t count[kClasses];
    bool closerSet;  // the closer below is registered for the thread
};
thread_local BlockLists blocks{};

// A count no size reaches: once the thread is ending, every block given back goes straight to
// the allocator.
constexpr uint32_t kClosed = UINT32_MAX / 2;

struct BlockListsCloser {
    ~BlockListsCloser()
    {
        for (size_t c = 0; c < kClasses; ++c) blocks.count[c] = kClosed;
        for (size_t c = 0; c < kClasses; ++c)
            while (FreeBlock* block = blocks.head[c]) {
                KEPT_BLOCK_UNPOISON(block, (c + 1) * kGrain);
                blocks.head[c] = block->next;
                ::operator delete(block);
            }
    }
};
thread_local BlockListsCloser blocksCloser;

// The size class of a block of size bytes; kClasses for one too large to keep.
size_t SizeClass(size_t size)
{
    return size == 0 ? 0 : (size - 1) / kGrain;
}

constexpr uint32_t KeptLimit(size_t c) { return c < kSmallClasses ? kSmallKept : kLargeKept; }

void Push(void* p, size_t c) noexcept
{
    auto* block = static_cast<FreeBlock*>(p);
    block->next = blocks.head[c];
    blocks.head[c] = block;
    ++blocks.count[c];
    KEPT_BLOCK_POISON(block, (c + 1) * kGrain);
}

// KeepBlock's rarer cases, apart so that the usual one saves no registers: no block, one no list
// takes (too large, its size has enough kept, the thread is ending), the thread's first.
[[gnu::noinline]] void KeepRarely(void* p, size_t c) noexcept
{
    if (!p) return;
    if (c >= kClasses || blocks.count[c] >= KeptLimit(c)) {
        ::operator delete(p);
        return;
    }
    // The closer gives the kept blocks back when the thread ends.
    (void)&blocksCloser;
    blocks.closerSet = true;
    Push(p, c);
}

} // namespace

void* TakeKeptBlock(std::size_t size)
{
    const size_t c = SizeClass(size);
    if (c >= kClasses) return ::operator new(size);
    if (FreeBlock* block = blocks.head[c]) {
        KEPT_BLOCK_UNPOISON(block, (c + 1) * kGrain);
        blocks.head[c] = block->next;
        --blocks.count[c];
        return block;
    }
    return ::operator new((c + 1) * kGrain);
}

void KeepBlock(void* p, std::size_t size) noexcept
{
    const size_t c = SizeClass(size);
    if (p && c < kClasses && blocks.count[c] < KeptLimit(c) && blocks.closerSet)
        Push(p, c);
    else
        KeepRarely(p, c);
}

} // namespace vellum
