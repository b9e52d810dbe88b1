/*
 * Creates a uniquely named file and owns both its descriptor and its name on disk. A handle_ of 0
 * or more means both are still to be released; Close reports a failed removal, while the
 * destructor takes the quiet path.
 */
#include "platform/TempFile.h"

#include "platform/Exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

std::string TemporaryFolderPath()
{
    const char* env = std::getenv("TMPDIR");
    std::string folder = (env && *env) ? env : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

TTempFile::TTempFile(std::string_view prefix, std::string_view folder)
{
    std::string pattern = folder.empty() ? TemporaryFolderPath() : std::string(folder);
    if (pattern.back() != '/') pattern += '/';
    pattern.append(prefix);
    pattern += "XXXXXX";
    // mkostemp writes the chosen name over the X's, so it works on a copy and the error can still
    // quote the pattern.
    std::string name = pattern;
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) RaiseLastOSError("Cannot create temporary file " + pattern, errno);
    // mkstemp already uses 0600 on glibc; say so explicitly against an odd libc.
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    handle_ = fd;
    name_ = std::move(name);
}

TTempFile::~TTempFile() { CloseQuietly(); }

void TTempFile::CloseQuietly() noexcept
{
    if (handle_ < 0) return;
    ::close(handle_);
    handle_ = -1;
    ::unlink(name_.c_str());
}

void TTempFile::Close()
{
    if (handle_ < 0) return;
    ::close(handle_);
    // Cleared before the removal can raise, so the destructor does not close the same number
    // again.
    handle_ = -1;
    // A file that somebody has already removed counts as deleted.
    if (::unlink(name_.c_str()) != 0 && errno != ENOENT)
        RaiseLastOSError("Cannot delete temporary file " + name_, errno);
}

} // namespace tw
