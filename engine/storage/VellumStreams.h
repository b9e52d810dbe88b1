// The engine's streams: a common base with block copies and progress, a stream over one
// engine memory block, a file stream, and a temporary stream that stays in memory up to 1 MB
// and then moves into a temporary file. Also the helpers through which every stored form is
// written and read in exact byte counts, raising with the caller's own native error code.
#pragma once

#include "platform/Stream.h"
#include "platform/Sync.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tw {
class TTempFile;
}

namespace vellum {

inline constexpr int32_t DefaultStreamBlockSize = 102400;
inline constexpr int32_t TemporaryStreamMemoryLimit = 1048576;

class TVellumStream;
// Progress of a copy: the stream, its cancel flag (set it to stop the copy) and 0..100.
using TVellumProgressEvent = std::function<void(TVellumStream* sender, bool& cancel, double percent)>;

class TVellumStream : public tw::TStream {
public:
    TVellumStream() = default;

    int32_t BlockSize = DefaultStreamBlockSize;  // bytes per block of a stream-to-stream copy
    TVellumProgressEvent OnProgress;
    bool Modified = false;  // kept for the BLOB streams built on this class
    bool Cancel = false;    // cleared when a copy starts; the progress handler sets it to stop
    // Set by whoever knows that a table stream read from this stream ends where the stream does
    // (a table file): a load then refuses bytes after the table's last piece as damage.
    bool EndsWithTable = false;

    // Copies the whole stream to destination at its current position, block by block; both
    // positions are restored afterwards, also on failure. Raises 10418, 10146, 10147.
    void SaveToStream(tw::TStream& destination);
    void SaveToStream(tw::TStream* destination) { SaveToStream(*destination); }
    // CopyFromStream(source, source's size, 0).
    void LoadFromStream(tw::TStream& source);
    void LoadFromStream(tw::TStream* source) { LoadFromStream(*source); }
    // Replaces the whole content with count bytes of source from offset; both positions are
    // restored afterwards. Raises 10419, 10148, 10149.
    void CopyFromStream(tw::TStream& source, int64_t count, int64_t offset);
    void CopyFromStream(tw::TStream* source, int64_t count, int64_t offset) { CopyFromStream(*source, count, offset); }
    void DoProgress(double percent);

    // A per-stream critical section for callers that share a stream between threads.
    virtual void Lock();
    virtual void Unlock();

private:
    tw::TCriticalSection lock_;
};

// A stream over one block of the engine's memory manager, exactly as large as the content.
// Size and position are 32-bit; the position may lie beyond the size (and below 0 after a
// seek there, where reads and writes move nothing). Bytes that a write or SetSize adds without
// writing them (a gap left by seeking past the end) read as zero.
class TVellumMemoryStream : public TVellumStream {
public:
    // Adopts buffer (a block of the engine's memory manager, freed by the stream) with size
    // bytes of content; a negative size takes the block's recorded size. nullptr: empty.
    explicit TVellumMemoryStream(void* buffer = nullptr, int32_t size = 0);
    ~TVellumMemoryStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // An origin outside the three sets position 0; a result outside int32 leaves the position.
    int64_t Seek(int64_t offset, tw::TSeekOrigin origin) override;
    int64_t GetSize() override { return size_; }
    // Raises EStreamError for a size outside 0..INT32_MAX.
    void SetSize(int64_t newSize) override;

    void* Memory() const { return memory_; }

private:
    void Resize(int32_t newSize);

    void* memory_ = nullptr;
    int32_t size_ = 0;
    int32_t position_ = 0;
};

// A stream over a file descriptor.
class TVellumFileStream : public TVellumStream {
public:
    // mode tw::fmCreate ($FFFF) creates or truncates the file for reading and writing (10104
    // when it cannot); any other mode opens an existing file with tw::FileOpen (10105 with the
    // system's reason, also for a folder).
    TVellumFileStream(const std::string& fileName, uint16_t mode);
    // Works on a descriptor opened elsewhere; closes it on destruction when ownsHandle.
    TVellumFileStream(int handle, std::string fileName, bool ownsHandle);
    // A new empty file in TemporaryFolder() named "Vellum" plus a unique suffix, opened for
    // reading and writing through the descriptor mkstemp returned; the file is deleted when the
    // stream is destroyed. Raises 10104 when it cannot be made.
    static std::unique_ptr<TVellumFileStream> CreateTemporary();
    ~TVellumFileStream() override;

    // A read returns fewer bytes than asked for only at the end of the file; a read that fails
    // raises 10469 with the system's reason. A failed write returns 0 (or the bytes moved before
    // the failure).
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // Returns the new position, or -1 when the seek failed.
    int64_t Seek(int64_t offset, tw::TSeekOrigin origin) override;
    int64_t GetSize() override;
    // Sets the end of file at newSize (EOSError on failure); the position is kept, or moved
    // back to newSize when it lay beyond it.
    void SetSize(int64_t newSize) override;

    int Handle() const { return handle_; }
    const std::string& FileName() const { return fileName_; }
    uint16_t Mode() const { return mode_; }

private:
    TVellumFileStream() = default;

    int handle_ = -1;
    std::string fileName_;
    uint16_t mode_ = 0;
    bool ownsHandle_ = true;
    std::unique_ptr<tw::TTempFile> tempFile_;  // set for CreateTemporary: owns handle and name
};

// Keeps its content in memory while it is at most MemoryLimit bytes; the first write that
// would make the content larger (size + count, not position + count) moves it into a new
// temporary file at the same position, for good. The file is deleted on destruction. A move
// that fails leaves the stream in memory as it was and no file behind.
class TVellumTemporaryStream : public TVellumStream {
public:
    TVellumTemporaryStream();
    ~TVellumTemporaryStream() override;

    int32_t MemoryLimit = TemporaryStreamMemoryLimit;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, tw::TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;

    bool InMemory() const { return inMemory_; }
    // The temporary file's name; empty while in memory.
    const std::string& FileName() const { return fileName_; }

private:
    void MoveToFile();

    std::unique_ptr<TVellumMemoryStream> memoryStream_;
    std::unique_ptr<TVellumFileStream> fileStream_;
    std::string fileName_;
    bool inMemory_ = true;
};

// The folder temporary files go to: $TMPDIR (default /tmp) with a trailing '/', read once.
const std::string& TemporaryFolder();
void InitTemporaryFolder();

// The texts of the stream errors below, also raised under their own codes by checks that
// refuse a stored count before the read it would ask for.
inline constexpr const char* StreamReadErrorText =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
inline constexpr const char* StreamWriteErrorText =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
inline constexpr const char* StreamPositionErrorText = "Cannot set stream position to %d. Position = %d, Size = %d";

// Write or read exactly count bytes at the stream's position; anything else raises
// errorCode with the write or read text (position before, stream size, count, bytes moved).
void SaveDataToStream(const void* buffer, int32_t count, tw::TStream& stream, int32_t errorCode);
void LoadDataFromStream(void* buffer, int32_t count, tw::TStream& stream, int32_t errorCode);
// Seeks to position from the beginning and reads the position back; a different answer
// raises errorCode "Cannot set stream position to %d. Position = %d, Size = %d".
void SetStreamPosition(tw::TStream& stream, int32_t errorCode, int64_t position);

inline void SaveDataToStream(const void* buffer, int32_t count, tw::TStream* stream, int32_t errorCode)
{
    SaveDataToStream(buffer, count, *stream, errorCode);
}
inline void LoadDataFromStream(void* buffer, int32_t count, tw::TStream* stream, int32_t errorCode)
{
    LoadDataFromStream(buffer, count, *stream, errorCode);
}
inline void SetStreamPosition(tw::TStream* stream, int32_t errorCode, int64_t position)
{
    SetStreamPosition(*stream, errorCode, position);
}

// Stored integers are little-endian and written byte by byte: the low width bytes (1..8) of
// value at at, and back.
inline void StoreLittleEndian(uint8_t* at, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint64_t LoadLittleEndian(const uint8_t* at, int width)
{
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return value;
}

// One little-endian integer through SaveDataToStream / LoadDataFromStream, raising errorCode
// as they do.
void WriteUInt8(tw::TStream& stream, uint8_t value, int32_t errorCode);
void WriteUInt16(tw::TStream& stream, uint16_t value, int32_t errorCode);
void WriteInt32(tw::TStream& stream, int32_t value, int32_t errorCode);
void WriteInt64(tw::TStream& stream, int64_t value, int32_t errorCode);
uint8_t ReadUInt8(tw::TStream& stream, int32_t errorCode);
uint16_t ReadUInt16(tw::TStream& stream, int32_t errorCode);
int32_t ReadInt32(tw::TStream& stream, int32_t errorCode);
int64_t ReadInt64(tw::TStream& stream, int32_t errorCode);

// The bytes between the stream's position and its end; 0 when the position lies beyond it.
int64_t StreamBytesLeft(tw::TStream& stream);

} // namespace vellum
