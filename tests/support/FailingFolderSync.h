// A device that refuses to flush folders, for the test program that includes this header (in one
// of its source files only): the program's own fsync stands in for the system's, and while
// FailFolderSync is set it fails a folder's with FolderSyncError: EIO by default, as a failing
// disk does; EINVAL or ENOTSUP, as file systems that cannot flush a folder at all answer. Every
// other flush goes to the system.
#pragma once

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tidewell::test {

inline std::atomic<bool> FailFolderSync{false};
inline std::atomic<int> FolderSyncError{EIO};

// Sets FailFolderSync, with that error, for a scope.
class FolderSyncFails {
public:
    explicit FolderSyncFails(int error = EIO)
    {
        FolderSyncError = error;
        FailFolderSync = true;
    }
    ~FolderSyncFails()
    {
        FailFolderSync = false;
        FolderSyncError = EIO;
    }
    FolderSyncFails(const FolderSyncFails&) = delete;
    FolderSyncFails& operator=(const FolderSyncFails&) = delete;
};

} // namespace tidewell::test

extern "C" int fsync(int fd)
{
    struct stat st {};
    if (tidewell::test::FailFolderSync.load() && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = tidewell::test::FolderSyncError.load();
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
