// Starting other programs: by argument vector with posix_spawnp, never through a shell, so no
// argument is ever read as a command line.
#pragma once

#include <string>
#include <vector>

namespace tw {

// Starts argv[0] (searched on PATH when it holds no "/") with argv as its arguments, default
// signal handling and an empty signal mask, and returns without waiting for it; a thread of its
// own waits for the child, so it never lingers as a zombie. False, with errno set, when argv is
// empty or the program could not be started.
bool SpawnDetached(const std::vector<std::string>& argv);

} // namespace tw
