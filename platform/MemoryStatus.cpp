#include "platform/MemoryStatus.h"

#include <cstdio>
#include <cstring>
#include <sys/sysinfo.h>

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
    if (sysinfo(&info) == 0) return static_cast<uint64_t>(info.freeram) * info.mem_unit;
    return 0;
}

} // namespace tw
