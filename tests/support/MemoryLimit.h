// The memory manager's limit is process-wide: a test that sets it holds one of these, so the
// limit it found is back in place when the test ends, also when an assertion leaves early.
#pragma once

#include "engine/storage/VellumMemory.h"

#include <cstdint>

namespace vellum::test_support {

class ScopedMemoryLimit {
public:
    // Sets limit (0: none) until the guard goes.
    explicit ScopedMemoryLimit(int64_t limit) : previous_(MemoryManager().MemoryLimit())
    {
        MemoryManager().SetMemoryLimit(limit);
    }
    ~ScopedMemoryLimit() { MemoryManager().SetMemoryLimit(previous_); }
    ScopedMemoryLimit(const ScopedMemoryLimit&) = delete;
    ScopedMemoryLimit& operator=(const ScopedMemoryLimit&) = delete;

    // A limit that leaves only bytes above what is allocated now.
    static int64_t Above(int64_t bytes) { return MemoryManager().AllocatedBytes() + bytes; }

    // Puts the previous limit back before the guard goes.
    void Lift() { MemoryManager().SetMemoryLimit(previous_); }

private:
    int64_t previous_;
};

} // namespace vellum::test_support
