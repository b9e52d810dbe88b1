// The stream interface every byte the engine stores passes through: read, write and seek
// with 64-bit positions, plus the whole-count ReadBuffer and WriteBuffer.
#pragma once

#include <cstdint>

namespace tw {

enum class TSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };
inline constexpr TSeekOrigin soBeginning = TSeekOrigin::soBeginning;
inline constexpr TSeekOrigin soCurrent = TSeekOrigin::soCurrent;
inline constexpr TSeekOrigin soEnd = TSeekOrigin::soEnd;

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Reads up to count bytes at the position and advances it; returns the bytes read.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    // Writes count bytes at the position and advances it; returns the bytes written.
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // Moves the position; returns the new one.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    // The size in bytes; by default found through Seek (the position is kept).
    virtual int64_t GetSize();
    // Sets the size; a stream that cannot be resized leaves this as it is.
    virtual void SetSize(int64_t newSize);
    // A writer that computes for long between writes calls this there: a stream that must be
    // able to end the write early (by raising) gets its chance. By default nothing happens.
    virtual void Checkpoint() {}

    int64_t GetPosition() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }
    int64_t Position() { return GetPosition(); }
    int64_t Size() { return GetSize(); }

    // Read or write exactly count bytes; a shorter transfer raises EStreamError
    // "Stream read error" / "Stream write error".
    void ReadBuffer(void* buffer, int32_t count);
    void WriteBuffer(const void* buffer, int32_t count);
};

} // namespace tw
