/*
 * Wraps POSIX descriptor calls and builds an atomic file replacement on top of them. The low-level
 * functions report failure through their return value, leaving the reason in errno, while the
 * atomic writer turns failures into exceptions. A replacement first sweeps stale leftovers, then
 * creates a new file beside the target, takes the content through its handle, flushes and closes
 * it, renames it over the target and flushes the folder. The writer's handle, temporary name and
 * three flags record how far that has gone, and they decide what its destructor still has to clean
 * up.
 */
#include "platform/Files.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

int FileOpen(const std::string& fileName, uint16_t mode)
{
    int flags;
    // Only the low four bits choose the access, so fmOpenReadWrite with fmShareDenyWrite (0x0022)
    // opens as 2, while fmCreate (0xFFFF) yields 15 and fails with EINVAL.
    switch (mode & 0x000F) {
    case fmOpenRead: flags = O_RDONLY; break;
    case fmOpenWrite: flags = O_WRONLY; break;
    case fmOpenReadWrite: flags = O_RDWR; break;
    default: errno = EINVAL; return InvalidFileHandle;
    }
    int fd;
    do {
        fd = ::open(fileName.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int FileCreate(const std::string& fileName, unsigned permissions)
{
    int fd;
    do {
        fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(permissions));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int32_t FileRead(int handle, void* buffer, int32_t count)
{
    if (count < 1) return 0;
    auto* at = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        ssize_t n = ::read(handle, at + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int32_t>(n);
        } else if (n == 0) {
            break;  // end of file
        } else if (errno != EINTR) {
            // Bytes already read take precedence over the error: a caller asking for 100 that gets
            // 40 must treat the short count as either end of file or failure.
            return done > 0 ? done : -1;
        }
    }
    return done;
}

int32_t FileWrite(int handle, const void* buffer, int32_t count)
{
    if (count < 1) return 0;
    const auto* at = static_cast<const char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(handle, at + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int32_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that moves nothing would loop for ever; treat it as the failure it is.
            if (n == 0) errno = EIO;
            return done > 0 ? done : -1;
        }
    }
    return done;
}

int64_t FileSeek(int handle, int64_t offset, int origin)
{
    int whence;
    switch (origin) {
    case fsFromBeginning: whence = SEEK_SET; break;
    case fsFromCurrent: whence = SEEK_CUR; break;
    case fsFromEnd: whence = SEEK_END; break;
    default: errno = EINVAL; return -1;
    }
    off_t r = ::lseek(handle, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t FileGetSize(int handle)
{
    struct stat st {};
    // The size comes from the descriptor's metadata, so the file position stays where it was.
    if (::fstat(handle, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool FileTruncate(int handle, int64_t size)
{
    if (size < 0) {
        errno = EINVAL;
        return false;
    }
    int r;
    do {
        r = ::ftruncate(handle, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

bool FileFlush(int handle)
{
    int r;
    do {
        r = ::fsync(handle);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

void FileClose(int handle)
{
    // No retry on EINTR: on Linux the descriptor is gone either way.
    if (handle >= 0) ::close(handle);
}

std::string SystemErrorText(int err)
{
    // The returned pointer may refer to this local buffer; converting it to std::string copies the
    // text before the buffer goes out of scope.
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    return strerror_r(err, buf, sizeof buf);
}

bool FileExists(const std::string& fileName)
{
    struct stat st {};
    // stat follows links, so a link to a regular file counts as existing, while a folder or a
    // dangling link does not.
    return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool NameTaken(const std::string& name)
{
    struct stat st {};
    // lstat looks at the link itself, so a dangling link counts as taken. Only ENOENT and ENOTDIR
    // show the name to be free; EACCES, for instance, answers true.
    return ::lstat(name.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool IsFolderHandle(int handle)
{
    struct stat st {};
    return ::fstat(handle, &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& fileName) { return ::unlink(fileName.c_str()) == 0; }

namespace {

std::string FolderOf(const std::string& fileName)
{
    // "a/b.txt" gives "a" and "b.txt" gives ".". "/b.txt" needs its own case, because cutting at
    // position 0 would leave an empty path.
    auto slash = fileName.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return fileName.substr(0, slash);
}

// What mkostemp puts in place of the six X: letters and digits.
bool IsTemporarySuffix(std::string_view random)
{
    return random.size() == 6 && std::all_of(random.begin(), random.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

// Removes the new files that writers of the target left when they were killed before their
// commit or clean-up: regular files of this user named as a writer names them, untouched for
// a minute (a writer still at work keeps its file younger). Links are never followed or removed.
void RemoveStaleTemporaryFiles(const std::string& targetName)
{
    const auto slash = targetName.rfind('/');
    const std::string prefix =
        (slash == std::string::npos ? targetName : targetName.substr(slash + 1)) + TemporaryFileSuffix;
    const time_t staleBefore = ::time(nullptr) - 60;
    const uid_t user = ::geteuid();
    RemoveFilesWhere(FolderOf(targetName), [&](const FolderFile& file) {
        // For target "dir/data.db" the prefix is "data.db.tmp", 11 characters, so only names of
        // exactly 17 can match. The length test keeps longer names that merely share the prefix
        // out of the deletion.
        return file.Name.size() == prefix.size() + 6 && file.Name.starts_with(prefix) &&
               IsTemporarySuffix(file.Name.substr(prefix.size())) && file.Owner == user && file.Changed < staleBefore;
    });
}

} // namespace

void RemoveFilesWhere(const std::string& folder, const std::function<bool(const FolderFile&)>& remove)
{
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    // On success the stream takes over dirFd, and closedir closes both; only when this call fails
    // must the descriptor be closed separately.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        // Entries are resolved relative to the open folder, without following links. The
        // regular-file test also drops "." and "..".
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // The name handed to the predicate is a view into the directory entry, valid only during
        // the call; a predicate that wants to keep it must copy it.
        if (remove({entry->d_name, st.st_uid, st.st_mtime})) ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

bool FlushFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool flushed = FileFlush(fd);
    // Saved at once because close may overwrite errno; it is put back before returning, since
    // Commit builds its exception from it.
    const int err = errno;
    ::close(fd);
    // Network, FUSE and shared-folder mounts may answer that a folder cannot be flushed there: its
    // entries are as safe as that file system makes them, and no flush would change it. A
    // read-only answer is no such one: a file system turned read-only by an error gives it, the
    // rename then perhaps not on the device.
    if (!flushed && (err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP)) flushed = true;
    errno = err;
    return flushed;
}

TAtomicFileWriter::TAtomicFileWriter(std::string targetName) : targetName_(std::move(targetName))
{
    RemoveStaleTemporaryFiles(targetName_);
    // mkostemp overwrites the six X's in this string, so it must be writable, and afterwards it
    // holds the real name. Staying in the target's folder keeps the later rename within one
    // directory.
    std::string pattern = targetName_ + TemporaryFileSuffix + "XXXXXX";
    handle_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (handle_ < 0) RaiseLastOSError("Cannot create file " + pattern, errno);
    temporaryName_ = pattern;
}

TAtomicFileWriter::~TAtomicFileWriter()
{
    if (committed_) return;
    // A kept file survives on disk, but its descriptor must still be closed if Prepare never got
    // to it.
    if (keep_) {
        if (handle_ >= 0) ::close(handle_);
        return;
    }
    Discard();
}

// Resets the handle and the name as it goes, so a second call, such as the destructor's after a
// failed Prepare, does nothing. An empty name also makes a later Commit raise.
void TAtomicFileWriter::Discard() noexcept
{
    if (handle_ >= 0) {
        ::close(handle_);
        handle_ = InvalidFileHandle;
    }
    if (!temporaryName_.empty()) {
        ::unlink(temporaryName_.c_str());
        temporaryName_.clear();
    }
}

void TAtomicFileWriter::Prepare()
{
    if (committed_ || prepared_ || handle_ < 0) throw EOSError("File " + targetName_ + " was already committed", EINVAL);
    if (!FileFlush(handle_)) {
        // errno is taken before Discard, whose close and unlink could replace it. Discard runs
        // here even after Keep, so a file that failed to flush is not left for a later rename.
        int err = errno;
        Discard();
        RaiseLastOSError("Cannot flush file " + targetName_, err);
    }
    // EINTR counts as closed, because Linux has already released the descriptor. On any other
    // failure the handle is invalidated before Discard, which would otherwise close a number that
    // may have been reused.
    if (::close(handle_) != 0 && errno != EINTR) {
        int err = errno;
        handle_ = InvalidFileHandle;
        Discard();
        RaiseLastOSError("Cannot close file " + targetName_, err);
    }
    handle_ = InvalidFileHandle;
    prepared_ = true;
}

void TAtomicFileWriter::Commit()
{
    if (!prepared_) Prepare();
    if (committed_ || temporaryName_.empty()) throw EOSError("File " + targetName_ + " was already committed", EINVAL);
    if (::rename(temporaryName_.c_str(), targetName_.c_str()) != 0) {
        int err = errno;
        // With Keep in force the name and the prepared state remain, so Commit can be tried again
        // on the same writer; otherwise the new file is removed and the writer is finished.
        if (!keep_) Discard();
        RaiseLastOSError("Cannot replace file " + targetName_, err);
    }
    // The state is settled before the folder flush, which may raise: the rename has happened by
    // then, and the destructor has nothing left to remove.
    temporaryName_.clear();
    committed_ = true;
    const std::string folder = FolderOf(targetName_);
    if (!FlushFolder(folder)) RaiseLastOSError("Cannot flush folder " + folder, errno);
}

void ReplaceFileAtomically(const std::string& fileName, const std::function<void(int handle)>& write)
{
    TAtomicFileWriter writer(fileName);
    // The callback must leave the handle open, since Commit still flushes and closes it. If it
    // throws, the writer's destructor removes the new file.
    write(writer.Handle());
    writer.Commit();
}

void ReplaceFileAtomically(const std::string& fileName, std::string_view content)
{
    TAtomicFileWriter writer(fileName);
    for (size_t done = 0; done < content.size();) {
        // FileWrite counts in int32_t, so content goes out in pieces of at most 1 GiB: 2.5 GiB
        // takes two full pieces and one half. Empty content skips the loop and commits an empty
        // file.
        const size_t chunk = std::min<size_t>(content.size() - done, 1 << 30);
        errno = 0;
        if (FileWrite(writer.Handle(), content.data() + done, static_cast<int32_t>(chunk)) !=
            static_cast<int32_t>(chunk))
            RaiseLastOSError("Cannot write file " + fileName, errno != 0 ? errno : EIO);
        done += chunk;
    }
    writer.Commit();
}

bool ReplaceFileContent(const std::string& fileName, std::string_view content) noexcept
{
    // Catching everything keeps the noexcept promise, memory exhaustion included. False can also
    // mean that the target was replaced but its folder could not be flushed.
    try {
        ReplaceFileAtomically(fileName, content);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace tw
