// POSIX files with 64-bit positions, in the shape the engine's streams and the program's
// savers use them: open and create by mode word, whole-count reads and writes, seek, size,
// truncate, and replacing a file atomically.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tw {

// Mode words of FileOpen: the access in the low bits, the sharing wish in $10..$40.
inline constexpr uint16_t fmCreate = 0xFFFF;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

// Seek origins of FileSeek.
inline constexpr int fsFromBeginning = 0;
inline constexpr int fsFromCurrent = 1;
inline constexpr int fsFromEnd = 2;

inline constexpr int InvalidFileHandle = -1;

// Opens an existing file; returns the descriptor or -1 with errno set. Access 0 reads,
// 1 writes, 2 does both; any other access value fails with EINVAL. Sharing bits are accepted
// and not enforced: POSIX has no mandatory share modes.
int FileOpen(const std::string& fileName, uint16_t mode);
// Creates a file, or truncates an existing one, for reading and writing (new files get
// `permissions`, 0600 by default). Returns the descriptor or -1 with errno set.
int FileCreate(const std::string& fileName, unsigned permissions = 0600);
// Reads until count bytes arrived, the end of the file, or a failure. Returns the bytes read;
// -1 only when a failure came before any byte. count below 1 reads nothing.
int32_t FileRead(int handle, void* buffer, int32_t count);
// Writes until count bytes went out or a write failed; partial transfers are continued.
// Returns the bytes written; -1 only when a failure came before any byte.
int32_t FileWrite(int handle, const void* buffer, int32_t count);
// Moves the file position; returns the new position, or -1 (bad origin or a failed lseek).
int64_t FileSeek(int handle, int64_t offset, int origin);
// The file's size in bytes, or -1.
int64_t FileGetSize(int handle);
// Sets the file's size (the end of file); growth reads as zero bytes. false on failure.
bool FileTruncate(int handle, int64_t size);
// Flushes the file's data and metadata to the device. false on failure.
bool FileFlush(int handle);
// Closes a valid descriptor; -1 is ignored.
void FileClose(int handle);

// The system's text for an errno value, as strerror gives it (safe from any thread): the reason
// named beside a file that cannot be opened, read or written.
std::string SystemErrorText(int err);

bool FileExists(const std::string& fileName);
// Whether anything stands at the name (a file, a folder, a link that leads nowhere), or it
// cannot be told because a folder on the way cannot be searched; false only when the name is free.
bool NameTaken(const std::string& name);
// Whether the descriptor is open on a folder.
bool IsFolderHandle(int handle);
bool DeleteFile(const std::string& fileName);
// Removes the regular files of the folder (never links or folders) that remove accepts, given
// their name, owner and time of last change; quietly nothing when the folder cannot be read.
struct FolderFile {
    std::string_view Name;
    uint32_t Owner = 0;
    int64_t Changed = 0;  // seconds since the epoch
};
void RemoveFilesWhere(const std::string& folder, const std::function<bool(const FolderFile&)>& remove);
// Flushes a folder's entries (renames, new and removed names) to the device. false, errno set,
// when the folder cannot be opened or flushed: its entries may then not be on the device. A file
// system that cannot flush a folder at all (EINVAL, ENOTSUP) has nothing to flush: true.
bool FlushFolder(const std::string& folder);

// Writes a file so that it is either the whole new content or the old one, never a mix:
// the content goes into a new file beside the target (mode 0600), Commit() flushes it to the
// device and renames it over the target, then flushes the folder. Destroying the writer
// without a Commit (or after a failed one) removes the new file and leaves the target alone.
// The new file is named target + TemporaryFileSuffix + six random letters or digits; a writer
// first removes such files of the target that a killed process left (the user's own regular
// files, unchanged for a minute).
inline constexpr const char* TemporaryFileSuffix = ".tmp";

class TAtomicFileWriter {
public:
    // Raises EOSError when the new file cannot be made.
    explicit TAtomicFileWriter(std::string targetName);
    ~TAtomicFileWriter();
    TAtomicFileWriter(const TAtomicFileWriter&) = delete;
    TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

    int Handle() const { return handle_; }
    const std::string& TargetName() const { return targetName_; }
    const std::string& TemporaryName() const { return temporaryName_; }
    // Flushes the new file to the device and closes it, so that Commit only renames it: several
    // files can be made ready before any of them replaces its target. Raises EOSError on a
    // failure, the new file removed.
    void Prepare();
    // From now on the new file stays where it is when the writer goes without a commit or its
    // rename fails: whoever recorded its name finishes the rename later.
    void Keep() noexcept { keep_ = true; }
    // Raises EOSError on a failed flush or rename; the target is then unchanged. Raises it as
    // well when the folder cannot be flushed after the rename: the target is replaced then, but
    // may not be on the device.
    void Commit();

private:
    void Discard() noexcept;

    std::string targetName_;
    std::string temporaryName_;
    int handle_ = InvalidFileHandle;
    bool prepared_ = false;
    bool keep_ = false;
    bool committed_ = false;
};

// Runs write(handle) on a TAtomicFileWriter for fileName and commits; any exception from
// write passes on and leaves the file as it was.
void ReplaceFileAtomically(const std::string& fileName, const std::function<void(int handle)>& write);
// Replaces the file with content the same way; raises EOSError, the file as it was, on any
// failure.
void ReplaceFileAtomically(const std::string& fileName, std::string_view content);
// The same, answering false instead of raising.
bool ReplaceFileContent(const std::string& fileName, std::string_view content) noexcept;

} // namespace tw
