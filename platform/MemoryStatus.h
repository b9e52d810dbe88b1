// Memory status of the machine (in place of the Windows memory status call).
#pragma once

#include <cstdint>

namespace tw {

// Physical memory the system can hand out now without swapping, in bytes
// (MemAvailable of /proc/meminfo; free RAM from sysinfo when that is missing).
uint64_t AvailablePhysicalMemory();

} // namespace tw
