/*
 * Starts a program and leaves a detached thread to reap it. The argument strings become a
 * null-terminated pointer array, which goes to posix_spawnp together with attributes that reset
 * the child's signal state. The pid it yields is handed to the waiting thread, so the caller gets
 * only success, or false with errno set.
 */
#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace tw {

namespace {

// The spawn attributes: the child gets default handlers for every signal and no blocked ones,
// whatever the calling thread has.
class SpawnAttributes {
public:
    SpawnAttributes()
    {
        ok_ = posix_spawnattr_init(&attr_) == 0;
        if (!ok_) return;
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        ok_ = posix_spawnattr_setsigmask(&attr_, &none) == 0 && posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
              posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    bool Ok() const { return ok_; }
    const posix_spawnattr_t* Get() const { return &attr_; }

private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

} // namespace

bool SpawnDetached(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty()) {
        errno = ENOENT;
        return false;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow the strings of argv, which stay alive and unchanged until the spawn call
    // below has returned.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    SpawnAttributes attributes;
    if (!attributes.Ok()) {
        errno = ENOMEM;
        return false;
    }
    pid_t pid = 0;
    // glibc's posix_spawnp reports a program that cannot be executed as its result.
    const int err = posix_spawnp(&pid, args[0], nullptr, attributes.Get(), args.data(), environ);
    if (err != 0) {
        errno = err;
        return false;
    }
    // The pid is captured by value, as this function may have returned before the thread runs. An
    // interrupted wait is simply taken up again.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace tw
