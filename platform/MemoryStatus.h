// Memory status of the machine (in place of the Windows memory status call), and large
// mappings of fresh memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw {

// Physical memory the system can hand out now without swapping, in bytes
// (MemAvailable of /proc/meminfo; free RAM from sysinfo when that is missing).
uint64_t AvailablePhysicalMemory();

// A mapping of bytes of zeroed memory that starts at a multiple of bytes (a power of two), with
// huge pages where the system gives them, faulted in at once rather than page by page as it is
// first touched; nullptr when the system refuses it.
void* MapAlignedMemory(size_t bytes);
// Gives a mapping of MapAlignedMemory back to the system.
void UnmapMemory(void* address, size_t bytes) noexcept;

// Hands the free memory at the top of the heap and in freed heap pages back to the system.
void TrimHeap() noexcept;

} // namespace tw
