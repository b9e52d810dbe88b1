/*
 * Moves bytes between streams that share one interface, whether the bytes sit in a memory block,
 * in a file, or first in one and then in the other. The block copies of the base class use only
 * Read, Write, Seek and the size calls, so they work between different kinds of stream. The
 * temporary stream forwards each call to an inner memory or file stream, and uses the same block
 * copy to carry its content over when it switches. Short transfers come back as smaller counts,
 * and the copies and the exact-count helpers turn those into exceptions with a numeric code. The
 * integer helpers sit on top of the exact-count ones and fix the stored byte order.
 */
#include "engine/storage/VellumStreams.h"

#include "engine/storage/VellumMemory.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/TempFile.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace vellum {

namespace {


// A copy buffer from the engine's memory manager, released on every way out.
class CopyBuffer {
public:
    explicit CopyBuffer(int32_t size) : p_(MemoryManager().GetMem(size)) {}
    ~CopyBuffer()
    {
        // An exception leaving a destructor during unwinding would end the program, so a failed
        // release is swallowed.
        try {
            MemoryManager().FreeAndNillMem(p_);
        } catch (...) {
        }
    }
    CopyBuffer(const CopyBuffer&) = delete;
    CopyBuffer& operator=(const CopyBuffer&) = delete;
    void* Get() const { return p_; }

private:
    void* p_;
};

// Puts two streams back at the positions they had; quiet, since it runs while unwinding.
class PositionKeeper {
public:
    // The positions are taken at construction, so the keeper must be built before the first Seek
    // or SetSize of a copy.
    PositionKeeper(tw::TStream& a, tw::TStream& b) : a_(a), b_(b), posA_(a.Position()), posB_(b.Position()) {}
    ~PositionKeeper()
    {
        try {
            a_.Seek(posA_, tw::soBeginning);
            b_.Seek(posB_, tw::soBeginning);
        } catch (...) {
        }
    }
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;

private:
    tw::TStream& a_;
    tw::TStream& b_;
    int64_t posA_;
    int64_t posB_;
};

// An empty whole counts as finished, which also avoids dividing by zero. 102400 of 409600 gives
// 25.
double Percent(int64_t part, int64_t whole) { return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) * 100.0 : 100.0; }

} // namespace

// ---- TVellumStream ----

void TVellumStream::DoProgress(double percent)
{
    // Cancel goes in by reference: what the handler sets is the very flag the copy loops test
    // before each block.
    if (OnProgress) OnProgress(this, Cancel, percent);
}

// No read, write or copy here takes this lock; threads sharing a stream must bracket their own
// sequences with Lock and Unlock.
void TVellumStream::Lock() { lock_.Enter(); }
void TVellumStream::Unlock() { lock_.Leave(); }

void TVellumStream::SaveToStream(tw::TStream& destination)
{
    // A negative block size could never make progress either.
    if (BlockSize <= 0) throw EVellumException(10418, "Stream block size = 0 is not allowed");
    {
        // The keeper lives in an inner block, so both positions are already back when the closing
        // 100 is reported.
        PositionKeeper keep(*this, destination);
        Seek(0, tw::soBeginning);
        int64_t copied = 0;
        // Cleared before the first report, so a flag left by an earlier copy does not stop this
        // one, while a handler that cancels at 0 stops it before any byte moves.
        Cancel = false;
        DoProgress(0);
        // The size is read once; bytes added to this stream during the copy are not picked up.
        int64_t size = GetSize();
        CopyBuffer buffer(BlockSize);
        while (!Cancel && copied < size) {
            // The comparison is made in 64 bits, and the narrowing cast is reached only when the
            // rest fits in one block. With 250000 bytes and blocks of 102400 the rounds are
            // 102400, 102400 and 45200.
            int32_t n = BlockSize < size - copied ? BlockSize : static_cast<int32_t>(size - copied);
            // Noted before the read, since even a short read moves the position and the error must
            // name where the block began.
            int64_t readAt = Position();
            int32_t got = Read(buffer.Get(), n);
            if (got != n) throw EVellumException(10146, StreamReadErrorText, {readAt, GetSize(), n, got});
            int64_t writeAt = destination.Position();
            int32_t put = destination.Write(buffer.Get(), n);
            if (put != n) throw EVellumException(10147, StreamWriteErrorText, {writeAt, destination.GetSize(), n, put});
            copied += n;
            DoProgress(Percent(copied, size));
        }
    }
    // A cancelled copy returns normally without this report; the caller tells it from a complete
    // one by Cancel.
    if (!Cancel) DoProgress(100);
}

// Takes the source from its first byte, wherever it is positioned now.
void TVellumStream::LoadFromStream(tw::TStream& source) { CopyFromStream(source, source.GetSize(), 0); }

void TVellumStream::CopyFromStream(tw::TStream& source, int64_t count, int64_t offset)
{
    // Tested before SetSize(0) below, so a refused block size leaves the old content in place.
    if (BlockSize <= 0) throw EVellumException(10419, "Stream block size = 0 is not allowed");
    {
        // Must come before SetSize(0), which pulls the position back to 0 and would lose the one
        // to restore.
        PositionKeeper keep(*this, source);
        source.Seek(offset, tw::soBeginning);
        // The old content goes here, before the first read. A copy that fails or is cancelled
        // later leaves the blocks written so far, not what was there before.
        SetSize(0);
        Seek(0, tw::soBeginning);
        Cancel = false;
        DoProgress(0);
        CopyBuffer buffer(BlockSize);
        const int64_t end = offset + count;
        while (!Cancel) {
            // The source's own position drives the loop, so a progress handler must not move the
            // source. With offset 100 and count 250000 the loop ends at position 250100; a source
            // that ends earlier gives a short read and raises 10148.
            int64_t at = source.Position();
            if (at >= end) break;
            int32_t n = BlockSize < end - at ? BlockSize : static_cast<int32_t>(end - at);
            int32_t got = source.Read(buffer.Get(), n);
            if (got != n) throw EVellumException(10148, StreamReadErrorText, {at, source.GetSize(), n, got});
            int64_t writeAt = Position();
            int32_t put = Write(buffer.Get(), n);
            if (put != n) throw EVellumException(10149, StreamWriteErrorText, {writeAt, GetSize(), n, put});
            // Measured against the whole source, so copying only a part can end below 100 here;
            // the call after the block then reports 100.
            DoProgress(Percent(source.Position(), source.GetSize()));
        }
    }
    if (!Cancel) DoProgress(100);
}

// ---- TVellumMemoryStream ----

TVellumMemoryStream::TVellumMemoryStream(void* buffer, int32_t size)
{
    if (!buffer) return;
    memory_ = buffer;
    // A size of 0 or more is taken as given, without asking the memory manager how large the block
    // is.
    if (size >= 0) {
        size_ = size;
        return;
    }
    int64_t recorded = 0;
    try {
        recorded = MemoryManager().GetMemSize(buffer);
    } catch (...) {
        memory_ = nullptr;  // not one of ours: never free it
        throw;
    }
    if (recorded > INT32_MAX) {
        // The destructor does not run for a constructor that throws, so the adopted block has to
        // be released here.
        MemoryManager().FreeAndNillMem(memory_);
        throw tw::EStreamError("Memory stream size exceeds 2 GB");
    }
    size_ = static_cast<int32_t>(recorded);
}

TVellumMemoryStream::~TVellumMemoryStream()
{
    if (!memory_) return;
    try {
        MemoryManager().FreeAndNillMem(memory_);
    } catch (...) {
    }
}

int32_t TVellumMemoryStream::Read(void* buffer, int32_t count)
{
    // A position below 0 (left by a seek) reads nothing rather than memory before the block.
    if (position_ < 0 || count < 1 || position_ >= size_) return 0;
    // Clips to what is left: size 10, position 7 and count 8 read 3 bytes. Position is known to
    // lie within 0..size here, so the subtraction cannot overflow.
    int32_t n = count < size_ - position_ ? count : size_ - position_;
    std::memcpy(buffer, static_cast<const uint8_t*>(memory_) + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int32_t TVellumMemoryStream::Write(const void* buffer, int32_t count)
{
    if (position_ < 0 || count < 1) return 0;
    // Added in 64 bits, because position 2147483640 plus 100 would overflow an int32.
    int64_t end = static_cast<int64_t>(position_) + count;
    if (end > INT32_MAX) return 0;  // a 32-bit stream cannot hold it: a short write for the caller
    if (end > size_) {
        // Kept because Resize overwrites size_, and the gap is measured from the old end. Size 4,
        // position 10 and count 3 grow the block to 13, zero bytes 4 to 9 and write bytes 10 to
        // 12.
        int32_t oldSize = size_;
        Resize(static_cast<int32_t>(end));
        // The gap between the old end and the write position must not show stale heap bytes.
        if (position_ > oldSize)
            std::memset(static_cast<uint8_t*>(memory_) + oldSize, 0, static_cast<size_t>(position_ - oldSize));
    }
    std::memcpy(static_cast<uint8_t*>(memory_) + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    return count;
}

int64_t TVellumMemoryStream::Seek(int64_t offset, tw::TSeekOrigin origin)
{
    int64_t base;
    switch (origin) {
    case tw::soBeginning: base = 0; break;
    case tw::soCurrent: base = position_; break;
    case tw::soEnd: base = size_; break;
    default: position_ = 0; return 0;
    }
    int64_t target;
    // A refused target returns the unchanged position instead of raising, so the caller has to
    // compare. Negative targets within int32 are accepted: soEnd with -12 on 10 bytes gives -2.
    if (__builtin_add_overflow(base, offset, &target) || target > INT32_MAX || target < INT32_MIN) return position_;
    position_ = static_cast<int32_t>(target);
    return position_;
}

// Added bytes are left uncleared here; Write and SetSize zero whatever they do not fill. There is
// no spare capacity, so each growing write reallocates.
void TVellumMemoryStream::Resize(int32_t newSize)
{
    if (newSize == 0) {
        // The pointer must be null afterwards, since the next growth tests it to choose between a
        // new block and a reallocation.
        if (memory_) MemoryManager().FreeAndNillMem(memory_);
    } else if (memory_) {
        MemoryManager().ReallocMem(memory_, newSize);
    } else {
        memory_ = MemoryManager().GetMem(newSize);
    }
    // Set last, so a memory call that throws leaves the recorded size as it was.
    size_ = newSize;
}

void TVellumMemoryStream::SetSize(int64_t newSize)
{
    if (newSize < 0 || newSize > INT32_MAX) throw tw::EStreamError("Memory stream size out of range: " + std::to_string(newSize));
    int32_t oldSize = size_;
    Resize(static_cast<int32_t>(newSize));
    // Growing from 10 to 16 zeroes bytes 10 to 15.
    if (size_ > oldSize) std::memset(static_cast<uint8_t*>(memory_) + oldSize, 0, static_cast<size_t>(size_ - oldSize));
    if (position_ > size_) position_ = size_;
}

// ---- TVellumFileStream ----

TVellumFileStream::TVellumFileStream(const std::string& fileName, uint16_t mode) : fileName_(fileName), mode_(mode)
{
    if (mode == tw::fmCreate) {
        handle_ = tw::FileCreate(fileName);
        if (handle_ < 0) throw EVellumException(10104, "Cannot create file. FileName = %s", {fileName});
    } else {
        handle_ = tw::FileOpen(fileName, mode);
        // Saved at once, because later calls, including those that build the exception's
        // arguments, may change errno.
        int err = errno;
        // A folder opens for reading, but holds no file's bytes.
        if (handle_ >= 0 && tw::IsFolderHandle(handle_)) {
            // Closed by hand, since the throw below leaves the constructor and no destructor will
            // do it. The handle then joins the ordinary failure path with its own reason.
            tw::FileClose(handle_);
            handle_ = -1;
            err = EISDIR;
        }
        if (handle_ < 0)
            throw EVellumException(10105, "Cannot open file. FileName = %s, Mode = %d: %s",
                                   {fileName, static_cast<int>(mode), tw::SystemErrorText(err)});
    }
}

// The mode is recorded as read-write without asking the descriptor how it was opened.
TVellumFileStream::TVellumFileStream(int handle, std::string fileName, bool ownsHandle)
    : handle_(handle), fileName_(std::move(fileName)), mode_(tw::fmOpenReadWrite), ownsHandle_(ownsHandle)
{
}

std::unique_ptr<TVellumFileStream> TVellumFileStream::CreateTemporary()
{
    std::unique_ptr<tw::TTempFile> file;
    try {
        file = std::make_unique<tw::TTempFile>("Vellum", TemporaryFolder());
    } catch (const std::exception&) {
        throw EVellumException(10104, "Cannot create file. FileName = %s", {TemporaryFolder() + "VellumXXXXXX"});
    }
    // The default constructor is private, which make_unique cannot reach.
    std::unique_ptr<TVellumFileStream> stream(new TVellumFileStream());
    // Handle and name are copied before the move below leaves file empty.
    stream->handle_ = file->Handle();
    stream->fileName_ = file->Name();
    stream->mode_ = tw::fmCreate;
    stream->ownsHandle_ = false;  // the temporary file closes and removes itself
    stream->tempFile_ = std::move(file);
    return stream;
}

TVellumFileStream::~TVellumFileStream()
{
    // The descriptor has one closer: the temporary file object when there is one, otherwise this
    // stream if it owns the handle.
    if (tempFile_) {
        tempFile_.reset();
    } else if (ownsHandle_) {
        tw::FileClose(handle_);
    }
}

int32_t TVellumFileStream::Read(void* buffer, int32_t count)
{
    const int32_t n = tw::FileRead(handle_, buffer, count);
    // Fewer bytes than asked for is the end of the file; a failure is not.
    if (n < 0) {
        // Saved before the FileSeek that finds the position for the message, as that call can
        // change errno.
        const int err = errno;
        throw EVellumException(10469, "Cannot read file. FileName = %s, Position = %d: %s",
                               {fileName_, tw::FileSeek(handle_, 0, tw::fsFromCurrent), std::string(std::strerror(err))});
    }
    return n;
}

int32_t TVellumFileStream::Write(const void* buffer, int32_t count)
{
    int32_t n = tw::FileWrite(handle_, buffer, count);
    // A failure becomes a count of 0, which the copies and SaveDataToStream see as a short write
    // and raise under their own codes.
    return n < 0 ? 0 : n;
}

int64_t TVellumFileStream::Seek(int64_t offset, tw::TSeekOrigin origin)
{
    // The origin is passed on as a number, so the TSeekOrigin values must match the ones FileSeek
    // expects.
    return tw::FileSeek(handle_, offset, static_cast<int>(origin));
}

int64_t TVellumFileStream::GetSize() { return tw::FileGetSize(handle_); }

void TVellumFileStream::SetSize(int64_t newSize)
{
    int64_t old = Position();
    if (tw::FileSeek(handle_, newSize, tw::fsFromBeginning) < 0 || !tw::FileTruncate(handle_, newSize))
        tw::RaiseLastOSError("Cannot set the size of file " + fileName_, errno);
    // The seek above left the position at newSize, which is already right when the old one lay at
    // or beyond it. From position 100, a size of 500 returns to 100 and a size of 40 stays at 40.
    if (old >= 0 && old < newSize) tw::FileSeek(handle_, old, tw::fsFromBeginning);
}

// ---- TVellumTemporaryStream ----

TVellumTemporaryStream::TVellumTemporaryStream() : memoryStream_(std::make_unique<TVellumMemoryStream>()) {}

TVellumTemporaryStream::~TVellumTemporaryStream()
{
    // Destroying the file stream closes and deletes the temporary file.
    memoryStream_.reset();
    fileStream_.reset();
}

int32_t TVellumTemporaryStream::Read(void* buffer, int32_t count)
{
    // After construction exactly one inner stream exists, and inMemory_ says which; the other
    // pointer is null.
    return inMemory_ ? memoryStream_->Read(buffer, count) : fileStream_->Read(buffer, count);
}

int32_t TVellumTemporaryStream::Write(const void* buffer, int32_t count)
{
    if (count < 1) return 0;
    if (inMemory_) {
        // Below 0 nothing can be written, in memory or in a file: no reason to move.
        if (memoryStream_->Position() < 0) return 0;
        // With the default limit of 1048576, a 10-byte write into a stream of 1048570 bytes moves
        // it to a file even at position 0, where it would only overwrite.
        if (memoryStream_->GetSize() + static_cast<int64_t>(count) <= MemoryLimit) return memoryStream_->Write(buffer, count);
        MoveToFile();
    }
    return fileStream_->Write(buffer, count);
}

void TVellumTemporaryStream::MoveToFile()
{
    // Everything is built aside first: when any step fails, the new file goes with its stream
    // and this stream stays in memory untouched.
    auto file = TVellumFileStream::CreateTemporary();
    file->LoadFromStream(*memoryStream_);
    // The copy restored both positions: the memory stream to the caller's, which is read here, and
    // the new file to 0, which is why it must be moved.
    file->Seek(memoryStream_->Position(), tw::soBeginning);
    // The last step that can fail; after it only pointers and the flag change.
    fileName_ = file->FileName();
    fileStream_ = std::move(file);
    memoryStream_.reset();
    inMemory_ = false;
}

int64_t TVellumTemporaryStream::Seek(int64_t offset, tw::TSeekOrigin origin)
{
    return inMemory_ ? memoryStream_->Seek(offset, origin) : fileStream_->Seek(offset, origin);
}

int64_t TVellumTemporaryStream::GetSize() { return inMemory_ ? memoryStream_->GetSize() : fileStream_->GetSize(); }

// Does not test MemoryLimit; only Write triggers the move to a file.
void TVellumTemporaryStream::SetSize(int64_t newSize)
{
    if (inMemory_)
        memoryStream_->SetSize(newSize);
    else
        fileStream_->SetSize(newSize);
}

// ---- temporary folder ----

const std::string& TemporaryFolder()
{
    // A local static is initialised once, even when threads race for the first call, so later
    // changes to the environment have no effect.
    static const std::string folder = tw::TemporaryFolderPath();
    return folder;
}

// Makes that first call early, fixing the folder from here on.
void InitTemporaryFolder() { (void)TemporaryFolder(); }

// ---- helpers ----

void SaveDataToStream(const void* buffer, int32_t count, tw::TStream& stream, int32_t errorCode)
{
    int64_t at = stream.Position();
    int32_t put = stream.Write(buffer, count);
    if (put != count) throw EVellumException(errorCode, StreamWriteErrorText, {at, stream.GetSize(), count, put});
}

void LoadDataFromStream(void* buffer, int32_t count, tw::TStream& stream, int32_t errorCode)
{
    int64_t at = stream.Position();
    // After a short read the buffer may already hold part of the data. A file stream whose read
    // fails outright raises its own 10469 from inside Read, not errorCode.
    int32_t got = stream.Read(buffer, count);
    if (got != count) throw EVellumException(errorCode, StreamReadErrorText, {at, stream.GetSize(), count, got});
}

void SetStreamPosition(tw::TStream& stream, int32_t errorCode, int64_t position)
{
    int64_t old = stream.Position();
    stream.Seek(position, tw::soBeginning);
    // Read back because a seek may be refused silently: a memory stream asked for 3000000000 stays
    // where it was. A position past the end passes.
    if (stream.Position() != position)
        throw EVellumException(errorCode, StreamPositionErrorText, {position, old, stream.GetSize()});
}

namespace {

// The bytes are built in a local array and go out in one Write, independent of the machine's byte
// order: 0x1234 with Width 2 is stored as 34 12.
template <int Width> void WriteLittleEndian(tw::TStream& stream, uint64_t value, int32_t errorCode)
{
    uint8_t bytes[Width];
    StoreLittleEndian(bytes, value, Width);
    SaveDataToStream(bytes, Width, stream, errorCode);
}

template <int Width> uint64_t ReadLittleEndian(tw::TStream& stream, int32_t errorCode)
{
    uint8_t bytes[Width];
    // Raises on a short read, so a value is not decoded from a partly filled array.
    LoadDataFromStream(bytes, Width, stream, errorCode);
    return LoadLittleEndian(bytes, Width);
}

} // namespace

void WriteUInt8(tw::TStream& stream, uint8_t value, int32_t errorCode) { WriteLittleEndian<1>(stream, value, errorCode); }
void WriteUInt16(tw::TStream& stream, uint16_t value, int32_t errorCode) { WriteLittleEndian<2>(stream, value, errorCode); }
void WriteInt32(tw::TStream& stream, int32_t value, int32_t errorCode)
{
    // Stored in two's complement: -2 becomes FE FF FF FF.
    WriteLittleEndian<4>(stream, static_cast<uint32_t>(value), errorCode);
}
void WriteInt64(tw::TStream& stream, int64_t value, int32_t errorCode)
{
    WriteLittleEndian<8>(stream, static_cast<uint64_t>(value), errorCode);
}

uint8_t ReadUInt8(tw::TStream& stream, int32_t errorCode) { return static_cast<uint8_t>(ReadLittleEndian<1>(stream, errorCode)); }
uint16_t ReadUInt16(tw::TStream& stream, int32_t errorCode)
{
    return static_cast<uint16_t>(ReadLittleEndian<2>(stream, errorCode));
}
int32_t ReadInt32(tw::TStream& stream, int32_t errorCode)
{
    // Cut to 32 bits before turning signed, so a stored FE FF FF FF comes back as -2 and not
    // 4294967294.
    return static_cast<int32_t>(static_cast<uint32_t>(ReadLittleEndian<4>(stream, errorCode)));
}
int64_t ReadInt64(tw::TStream& stream, int32_t errorCode)
{
    return static_cast<int64_t>(ReadLittleEndian<8>(stream, errorCode));
}

int64_t StreamBytesLeft(tw::TStream& stream)
{
    // Seeking past the end is allowed, so the difference can be negative: size 10 at position 14
    // gives -4, returned as 0.
    const int64_t left = stream.GetSize() - stream.GetPosition();
    return left < 0 ? 0 : left;
}

} // namespace vellum
