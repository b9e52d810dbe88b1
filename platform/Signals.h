// Requests to end the process from outside (SIGTERM, SIGINT, the desktop session ending) as bytes
// on a pipe, so that an event loop takes them up on its own thread: the signal handler does no
// more than write one byte.
#pragma once

namespace tw {

// Installs the handlers of SIGTERM and SIGINT (once per process) and answers the pipe's read end,
// non-blocking, close-on-exec; one byte arrives per signal. -1 when the pipe cannot be made.
int TerminationSignalFd();

// Reads every byte waiting on the pipe; the number of signals taken.
int TakeTerminationSignals(int fd);

} // namespace tw
