// The stream through which a BLOB field's value is read and changed. The value lives in a host
// stream from a start offset, either as its raw bytes (algorithm NONE) or as a chain of
// independently compressed blocks, each behind a 20-byte header that carries its sizes and a
// CRC-32 of its uncompressed bytes. Compressed values are append-only: a write appends, and only
// the last, partly filled block is ever compressed again.
#pragma once

#include "engine/storage/VellumCompression.h"
#include "engine/storage/VellumStreams.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vellum {

inline constexpr int32_t BLOBBlockHeaderSize = 20;
inline constexpr int32_t BLOBDescriptorSize = 32;

// Block sizes a new value gets when its descriptor says 0, by compression mode.
inline constexpr int32_t BLOBBlockSizeMode0 = 102400;
inline constexpr int32_t BLOBBlockSizeMode1to3 = 524288;
inline constexpr int32_t BLOBBlockSizeMode4to6 = 1048576;
inline constexpr int32_t BLOBBlockSizeMode7to9 = 1572864;
int32_t GetDefaultBLOBBlockSize(TVellumCompressionMode mode);

// What the owner of a BLOB value knows about it. The stream keeps its own copy current; the owner
// reads BlockCount and UncompressedSize back after a change.
struct TVellumBLOBDescriptor {
    int32_t BlockSize = 0;         // uncompressed bytes per block; 0 in a new one: default for the mode
    int64_t BlockCount = 0;        // blocks in the chain
    int64_t UncompressedSize = 0;  // size of the value
    int64_t StartOffset = 0;       // where the value begins in the host stream
    TVellumCompressionAlgorithm CompressionAlgorithm = caNONE;
    TVellumCompressionMode CompressionMode = 0;

    // The 32-byte little-endian form (two unused bytes at the end, written as 0).
    void SaveToBytes(uint8_t* bytes) const;
    static TVellumBLOBDescriptor LoadFromBytes(const uint8_t* bytes);
};

// The 20-byte header in front of each compressed block.
struct TVellumCompressedStreamBlockHeader {
    int32_t CompressedSize = 0;      // compressed bytes after the header
    int32_t UncompressedSize = 0;    // bytes the block decompresses to
    uint32_t Crc32 = 0;              // CRC32(0, ...) of the uncompressed bytes
    int64_t NextHeaderDistance = 0;  // from this header to the next one: CompressedSize + 20

    void SaveToBytes(uint8_t* bytes) const;
    static TVellumCompressedStreamBlockHeader LoadFromBytes(const uint8_t* bytes);
};

// Cache of a value's block headers and the host offsets they stand at.
class TVellumCompressedStreamBlockHeadersArray {
public:
    TVellumCompressedStreamBlockHeadersArray() = default;
    ~TVellumCompressedStreamBlockHeadersArray() { SetCount(0); }
    TVellumCompressedStreamBlockHeadersArray(const TVellumCompressedStreamBlockHeadersArray&) = delete;
    TVellumCompressedStreamBlockHeadersArray& operator=(const TVellumCompressedStreamBlockHeadersArray&) = delete;

    int64_t GrowBy = 10;
    int64_t ShrinkBy = 10;
    int64_t MaxStep = 10000;
    int64_t Capacity = 0;
    std::vector<TVellumCompressedStreamBlockHeader> Items;
    std::vector<int64_t> Offsets;
    int64_t Count = 0;

    // 0 releases both arrays; growing past Capacity doubles GrowBy (up to MaxStep) and takes at
    // least that much more; shrinking by more than ShrinkBy cuts the arrays down to n.
    void SetCount(int64_t n);
    void Add(const TVellumCompressedStreamBlockHeader& header, int64_t hostOffset);
    // Index of the last entry whose host offset is at most hostOffset; 0 when there is none.
    int64_t FindBlock(int64_t hostOffset) const;
};

// One BLOB value as a stream of its uncompressed bytes over a host stream it does not own.
class TVellumCompressedBLOBStream : public TVellumStream {
public:
    // isNew: an empty value (a block size of 0 becomes the default for the mode); otherwise the
    // value the descriptor describes, whose block headers are read and checked here.
    TVellumCompressedBLOBStream(tw::TStream& hostStream, bool isNew, const TVellumBLOBDescriptor& descriptor);
    TVellumCompressedBLOBStream(tw::TStream* hostStream, bool isNew, const TVellumBLOBDescriptor& descriptor)
        : TVellumCompressedBLOBStream(*hostStream, isNew, descriptor) {}
    ~TVellumCompressedBLOBStream() override;

    // Reads from the position; nothing at or beyond the size.
    int32_t Read(void* buffer, int32_t count) override;
    // NONE: writes at the position. Compressed: only appends; a write at a position below the
    // size writes nothing and returns 0, one beyond the size first fills the gap with zeros.
    int32_t Write(const void* buffer, int32_t count) override;
    // Positions below 0 become 0; positions beyond the size are kept.
    int64_t Seek(int64_t offset, tw::TSeekOrigin origin) override;
    int64_t GetSize() override { return size_; }
    // Extends with zeros or truncates; the position is kept unless it lay beyond the new size.
    void SetSize(int64_t newSize) override;

    int64_t GetHostSize();

    const TVellumBLOBDescriptor& Descriptor() const { return descriptor_; }
    TVellumCompressionAlgorithm CompressionAlgorithm() const { return compressionAlgorithm_; }
    TVellumCompressionMode CompressionMode() const { return compressionMode_; }
    bool IsCompressed() const { return compressionAlgorithm_ != caNONE; }
    int64_t UncompressedSize() const { return size_; }
    // Sum of the blocks' compressed sizes (the size itself for NONE or an empty value).
    int64_t CompressedSize() const { return compressedSize_; }
    // Percentage saved: (1 - CompressedSize / size) x 100; 0 for NONE or an empty value.
    double CompressionRatio() const { return compressionRatio_; }
    int64_t DataOffset() const { return dataOffset_; }
    int64_t CurrentBlock() const { return currentBlock_; }
    // The header cache; nullptr for NONE.
    const TVellumCompressedStreamBlockHeadersArray* Headers() const { return headers_.get(); }
    tw::TStream& HostStream() const { return *hostStream_; }

private:
    void InitBlocks(bool isNew);
    void LoadHeaders();
    TVellumCompressionBuffer ReadBlock(int64_t index);
    TVellumCompressionBuffer CompressBlock(const uint8_t* bytes, int32_t n,
                                           TVellumCompressedStreamBlockHeader& header);
    void WriteBlock(const uint8_t* bytes, int32_t n);
    void AddBlocks(int64_t remaining);
    void ExtendToPosition();
    void Extend(int64_t newSize);
    void Truncate(int64_t newSize);
    void SetPositionTo(int64_t position);
    void UpdateStatistics();
    int32_t ReadRaw(void* buffer, int32_t count);
    int32_t WriteRaw(const void* buffer, int32_t count);
    int32_t WriteCompressed(const void* buffer, int32_t count);

    std::unique_ptr<TVellumCompressedStreamBlockHeadersArray> headers_;
    int64_t size_ = 0;
    int64_t compressedSize_ = 0;
    int64_t dataOffset_ = 0;
    int64_t currentBlock_ = 0;
    int64_t position_ = 0;
    TVellumCompressionMode compressionMode_ = 0;
    TVellumCompressionAlgorithm compressionAlgorithm_ = caNONE;
    double compressionRatio_ = 0;
    tw::TStream* hostStream_ = nullptr;
    TVellumBLOBDescriptor descriptor_;
};

} // namespace vellum
