// Blocks of the SQL layer's short-lived objects kept per thread by size for the next statement:
// a statement makes and frees its expression nodes, expressions, statement objects, operators
// and their shared holders in the same few sizes each run, more often than the allocator keeps
// blocks of one size at hand. A class takes part by routing its operator new and delete here;
// a shared_ptr takes its control block here through TKeptBlockAllocator.
#pragma once

#include <cstddef>
#include <vector>

namespace vellum {

// A block of at least size bytes: a kept one when there is one of its size, else a new one.
void* TakeKeptBlock(std::size_t size);
// Gives back a block TakeKeptBlock made for size bytes; kept for the thread unless its size
// already has enough kept or the thread is ending.
void KeepBlock(void* block, std::size_t size) noexcept;

// The allocator for std::shared_ptr's control blocks and for the short lists a statement's
// objects hold (TKeptVector).
template <class T>
struct TKeptBlockAllocator {
    using value_type = T;
    TKeptBlockAllocator() = default;
    template <class U>
    TKeptBlockAllocator(const TKeptBlockAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(TakeKeptBlock(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { KeepBlock(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const TKeptBlockAllocator<U>&) const noexcept
    {
        return true;
    }
};

// A list whose room comes from the kept blocks while it is small.
template <class T>
using TKeptVector = std::vector<T, TKeptBlockAllocator<T>>;

} // namespace vellum
