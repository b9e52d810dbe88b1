/*
 * Turns SIGTERM and SIGINT into bytes on a pipe shared by the handler and the reader. The first
 * TerminationSignalFd call sets it up; from then on the handler writes and TakeTerminationSignals
 * drains.
 */
#include "platform/Signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace tw {

namespace {

int writeEnd = -1;
int readEnd = -1;

extern "C" void OnTerminationSignal(int)
{
    // The interrupted code may be about to look at its own errno.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request; losing this byte loses nothing.
    [[maybe_unused]] ssize_t written = write(writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

int TerminationSignalFd()
{
    static std::once_flag once;
    std::call_once(once, [] {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
        readEnd = fds[0];
        // Set before the handlers are installed, so that none runs with writeEnd still -1.
        writeEnd = fds[1];
        struct sigaction action = {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    });
    return readEnd;
}

int TakeTerminationSignals(int fd)
{
    int taken = 0;
    char buffer[64];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // An emptied non-blocking pipe answers EAGAIN, which ends the loop.
        if (n <= 0) break;
        taken += static_cast<int>(n);
    }
    return taken;
}

} // namespace tw
