/*
 * Asks Linux for the available memory, maps large aligned blocks and returns memory to the system.
 * A block from MapAlignedMemory belongs to the caller, who hands it to UnmapMemory with the same
 * size. Failures come back as 0 or nullptr and raise nothing.
 */
#include "platform/MemoryStatus.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <cstdio>
#include <cstring>

namespace tw {

uint64_t AvailablePhysicalMemory()
{
    if (FILE* f = std::fopen("/proc/meminfo", "re")) {
        char line[256];
        unsigned long long kb = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) { found = true; break; }
        }
        std::fclose(f);
        if (found) return static_cast<uint64_t>(kb) * 1024u;
    }
    struct sysinfo info {};
    // freeram is counted in units of mem_unit bytes.
    if (sysinfo(&info) == 0) return static_cast<uint64_t>(info.freeram) * info.mem_unit;
    return 0;
}

void* MapAlignedMemory(size_t bytes)
{
    // Zero passes the power-of-two test and needs its own check; the upper bound keeps 2 * bytes
    // from wrapping.
    if (bytes == 0 || (bytes & (bytes - 1)) != 0 || bytes > SIZE_MAX / 2) return nullptr;
    // Twice the size, then the parts before and after the aligned stretch go back.
    void* raw = mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    // For bytes 0x200000 and start 0x300000, aligned is 0x400000: 0x100000 bytes go back in front
    // and 0x100000 behind.
    const uintptr_t aligned = (start + bytes - 1) & ~static_cast<uintptr_t>(bytes - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + 2 * bytes;
    if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    void* memory = reinterpret_cast<void*>(aligned);
    // Both are advice: without them the memory is the same, only slower to touch first.
    madvise(memory, bytes, MADV_HUGEPAGE);
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
    madvise(memory, bytes, MADV_POPULATE_WRITE);
    return memory;
}

void UnmapMemory(void* address, size_t bytes) noexcept
{
    if (address) munmap(address, bytes);
}

void TrimHeap() noexcept
{
    malloc_trim(0);
}

} // namespace tw
