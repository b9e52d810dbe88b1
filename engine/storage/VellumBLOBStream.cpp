/*
 * Presents a BLOB value kept in part of a host stream as a stream of its own, stored either as raw
 * bytes or as a chain of separately compressed blocks, each behind its own header. Opening a
 * compressed value walks the chain once and caches the headers and their host offsets, and later
 * reads, appends and size changes work from that cache. Writes to a compressed value only append,
 * while raw writes go straight to the host. The host's position is shared working state: the
 * methods seek before they transfer, and appended blocks take their offsets from where the
 * previous write ended. Size changes and writes end by bringing the descriptor and the compression
 * statistics up to date.
 */
#include "engine/storage/VellumBLOBStream.h"

#include "engine/storage/VellumMemory.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vellum {

namespace {

constexpr const char* kTooSmallText = "Stream size = %d too small. Should be at least = %d";
constexpr const char* kInvalidSizeText = "Invalid stream size = %d. Should be = %d";
// A stored header or descriptor that cannot describe a valid chain.
constexpr int32_t kInvalidBLOBCode = 10084;
constexpr const char* kBadHeaderText =
    "Invalid BLOB block header. Block = %d, CompSize = %d, UncompSize = %d, NextHeaderDistance = %d, "
    "BlockSize = %d";
constexpr const char* kBadDescriptorText =
    "Invalid BLOB descriptor. BlockSize = %d, BlockCount = %d, UncompressedSize = %d, StartOffset = %d";

// A block of the engine's memory manager for the length of one operation.
uint8_t* TakeBlock(TVellumBlock& block, int64_t size)
{
    // The pointer handed back belongs to the caller's block object, so it must not be used after
    // that object is gone or allocated again.
    block.Allocate(size);
    return static_cast<uint8_t*>(block.p);
}

// Adds for stream positions, where wrapping round would turn a huge target into a negative one. An
// overflow upwards gives the largest int64_t. An overflow downwards gives 0, the start of the
// stream, not the smallest int64_t.
int64_t SaturatingAdd(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : 0;
    return r;
}

} // namespace

// The tests run from the lowest mode up, so each one needs only an upper limit: mode 5 fails the
// first two and stops at <= 6. A mode above 9 gets the same size as 7 to 9.
int32_t GetDefaultBLOBBlockSize(TVellumCompressionMode mode)
{
    if (mode == 0) return BLOBBlockSizeMode0;
    if (mode <= 3) return BLOBBlockSizeMode1to3;
    if (mode <= 6) return BLOBBlockSizeMode4to6;
    return BLOBBlockSizeMode7to9;
}

// ---- stored forms

void TVellumBLOBDescriptor::SaveToBytes(uint8_t* bytes) const
{
    // The layout is fixed at 32 bytes, packed and little-endian, so it depends neither on the
    // machine's byte order nor on struct padding. LoadFromBytes uses the same offsets, and the two
    // must change together.
    StoreLittleEndian(bytes, static_cast<uint32_t>(BlockSize), 4);
    StoreLittleEndian(bytes + 4, static_cast<uint64_t>(BlockCount), 8);
    StoreLittleEndian(bytes + 12, static_cast<uint64_t>(UncompressedSize), 8);
    StoreLittleEndian(bytes + 20, static_cast<uint64_t>(StartOffset), 8);
    bytes[28] = CompressionAlgorithm;
    bytes[29] = CompressionMode;
    // The last two bytes carry no field. They are zeroed so that the whole record has defined
    // content, and loading ignores them.
    bytes[30] = 0;
    bytes[31] = 0;
}

// Decodes without checking anything; the stream's constructor and InitBlocks do that. Sizes come
// back signed, so a stored block size of 0xFFFFFFFF turns into -1, which InitBlocks refuses for a
// compressed value.
TVellumBLOBDescriptor TVellumBLOBDescriptor::LoadFromBytes(const uint8_t* bytes)
{
    TVellumBLOBDescriptor d;
    d.BlockSize = static_cast<int32_t>(LoadLittleEndian(bytes, 4));
    d.BlockCount = static_cast<int64_t>(LoadLittleEndian(bytes + 4, 8));
    d.UncompressedSize = static_cast<int64_t>(LoadLittleEndian(bytes + 12, 8));
    d.StartOffset = static_cast<int64_t>(LoadLittleEndian(bytes + 20, 8));
    d.CompressionAlgorithm = bytes[28];
    d.CompressionMode = bytes[29];
    return d;
}

void TVellumCompressedStreamBlockHeader::SaveToBytes(uint8_t* bytes) const
{
    // The four fields take 4 + 4 + 4 + 8 = 20 bytes. LoadHeaders steps over BLOBBlockHeaderSize
    // bytes for this record, so a change of layout has to change that constant and LoadFromBytes
    // too.
    StoreLittleEndian(bytes, static_cast<uint32_t>(CompressedSize), 4);
    StoreLittleEndian(bytes + 4, static_cast<uint32_t>(UncompressedSize), 4);
    StoreLittleEndian(bytes + 8, Crc32, 4);
    StoreLittleEndian(bytes + 12, static_cast<uint64_t>(NextHeaderDistance), 8);
}

TVellumCompressedStreamBlockHeader TVellumCompressedStreamBlockHeader::LoadFromBytes(const uint8_t* bytes)
{
    TVellumCompressedStreamBlockHeader h;
    h.CompressedSize = static_cast<int32_t>(LoadLittleEndian(bytes, 4));
    h.UncompressedSize = static_cast<int32_t>(LoadLittleEndian(bytes + 4, 4));
    h.Crc32 = static_cast<uint32_t>(LoadLittleEndian(bytes + 8, 4));
    h.NextHeaderDistance = static_cast<int64_t>(LoadLittleEndian(bytes + 12, 8));
    return h;
}

// ---- header cache

void TVellumCompressedStreamBlockHeadersArray::SetCount(int64_t n)
{
    // Count is the number of entries in use and Capacity the number the vectors hold. Entries
    // between the two, and those newly uncovered by a larger count, may hold old or default
    // values, so a caller that raises the count must fill them in.
    if (n < 0) n = 0;
    if (n == 0) {
        // Swapping with an empty vector gives the memory back, which clear() would not do.
        std::vector<TVellumCompressedStreamBlockHeader>().swap(Items);
        std::vector<int64_t>().swap(Offsets);
        Capacity = 0;
    } else if (n > Capacity) {
        // The step doubles up to MaxStep, so adding headers one at a time seldom reallocates. With
        // Capacity 100 and GrowBy 50, asking for 101 entries makes the step 100 and the capacity
        // 200, if MaxStep allows it.
        GrowBy = std::min(GrowBy * 2, MaxStep);
        Capacity = std::max(n, Capacity + GrowBy);
        Items.resize(static_cast<size_t>(Capacity));
        Offsets.resize(static_cast<size_t>(Capacity));
    } else if (n < Count && Capacity - n > ShrinkBy) {
        // Memory is given back only when the unused room is larger than ShrinkBy, and that limit
        // doubles each time. With Capacity 500 and ShrinkBy 100, a count of 450 keeps the room and
        // a count of 300 trims it, so small cuts followed by appends do not reallocate.
        ShrinkBy = std::min(ShrinkBy * 2, MaxStep);
        Items.resize(static_cast<size_t>(n));
        Items.shrink_to_fit();
        Offsets.resize(static_cast<size_t>(n));
        Offsets.shrink_to_fit();
        Capacity = n;
    }
    Count = n;
}

// Growing may move the vectors, so the header passed in must not be an entry of this same array,
// and references to entries do not outlive the call.
void TVellumCompressedStreamBlockHeadersArray::Add(const TVellumCompressedStreamBlockHeader& header,
                                                   int64_t hostOffset)
{
    SetCount(Count + 1);
    Items[static_cast<size_t>(Count - 1)] = header;
    Offsets[static_cast<size_t>(Count - 1)] = hostOffset;
}

// Binary search for the last block that starts at or before hostOffset; it relies on Offsets
// rising. With offsets 0, 120 and 300, a search for 250 accepts 120, rejects 300 and returns 1. An
// empty array, or an offset before the first block, gives 0.
int64_t TVellumCompressedStreamBlockHeadersArray::FindBlock(int64_t hostOffset) const
{
    int64_t lo = 0, hi = Count - 1, found = 0;
    while (lo <= hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (Offsets[static_cast<size_t>(mid)] <= hostOffset) {
            found = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return found;
}

// ---- the stream

TVellumCompressedBLOBStream::TVellumCompressedBLOBStream(tw::TStream& hostStream, bool isNew,
                                                         const TVellumBLOBDescriptor& descriptor)
    : compressionMode_(descriptor.CompressionMode),
      compressionAlgorithm_(descriptor.CompressionAlgorithm),
      hostStream_(&hostStream),
      descriptor_(descriptor)
{
    // The host is kept by address and not owned, so it must outlive this object. Opening already
    // moves its position.
    tw::TStream& host = *hostStream_;
    // A negative start would be "reached" by a stream that keeps any position.
    if (descriptor_.StartOffset < 0)
        throw EVellumException(10103, StreamPositionErrorText, {descriptor_.StartOffset, host.Position(), host.GetSize()});
    SetStreamPosition(host, 10103, descriptor_.StartOffset);
    dataOffset_ = descriptor_.StartOffset;

    // Both branches must leave size_ and position_ set. Only the compressed one creates headers_,
    // so code that touches the cache has to test IsCompressed() first.
    if (IsCompressed()) {
        InitBlocks(isNew);
    } else {
        if (host.Position() != descriptor_.StartOffset)
            throw EVellumException(10079, StreamPositionErrorText, {descriptor_.StartOffset, host.Position(), host.GetSize()});
        if (isNew) {
            size_ = 0;
            descriptor_.UncompressedSize = 0;
        } else {
            if (descriptor_.UncompressedSize < 0)
                throw EVellumException(kInvalidBLOBCode, kBadDescriptorText,
                                       {descriptor_.BlockSize, descriptor_.BlockCount, descriptor_.UncompressedSize,
                                        descriptor_.StartOffset});
            size_ = descriptor_.UncompressedSize;
            // The stored size is compared with the room left, not added to the offset, because a
            // damaged size could overflow the sum. With a host of 1000 bytes, an offset of 200 and
            // a stored size of 900, the room is 800 and opening fails.
            int64_t hostSize = host.GetSize();
            if (hostSize - dataOffset_ < size_)
                throw EVellumException(10081, kTooSmallText, {hostSize, SaturatingAdd(dataOffset_, size_)});
        }
        position_ = 0;
    }
    UpdateStatistics();
}

TVellumCompressedBLOBStream::~TVellumCompressedBLOBStream() = default;

int64_t TVellumCompressedBLOBStream::GetHostSize()
{
    return hostStream_->GetSize();
}

void TVellumCompressedBLOBStream::InitBlocks(bool isNew)
{
    headers_ = std::make_unique<TVellumCompressedStreamBlockHeadersArray>();
    if (isNew) {
        // A block size chosen by the caller is kept; 0 asks for the default of the compression
        // mode.
        if (descriptor_.BlockSize == 0) descriptor_.BlockSize = GetDefaultBLOBBlockSize(compressionMode_);
        descriptor_.BlockCount = 0;
        descriptor_.UncompressedSize = 0;
    }
    // Every block position is worked out from the block size: it must be usable before any
    // stored header is trusted.
    if (descriptor_.BlockSize <= 0 || descriptor_.BlockCount < 0)
        throw EVellumException(kInvalidBLOBCode, kBadDescriptorText,
                               {descriptor_.BlockSize, descriptor_.BlockCount, descriptor_.UncompressedSize,
                                descriptor_.StartOffset});
    BlockSize = descriptor_.BlockSize;
    // LoadHeaders adds to these totals, so they must start at zero. For a new value BlockCount is
    // 0 and they stay there.
    size_ = 0;
    compressedSize_ = 0;
    LoadHeaders();
    // The chain is what the value is; keep the owner's copy in line with it.
    descriptor_.UncompressedSize = size_;
    currentBlock_ = 0;
    position_ = 0;
}

// Follows the chain from StartOffset, reading headers and jumping over the compressed bytes
// without unpacking them. A block at 100 with 480 compressed bytes and a 20-byte header has a
// distance of 500, so the next header is read at 600. Damage inside a block's data therefore shows
// up only when ReadBlock reads it.
void TVellumCompressedBLOBStream::LoadHeaders()
{
    tw::TStream& host = *hostStream_;
    if (host.Position() != descriptor_.StartOffset)
        throw EVellumException(10080, StreamPositionErrorText, {descriptor_.StartOffset, host.Position(), host.GetSize()});
    headers_->SetCount(0);
    const int64_t hostSize = host.GetSize();
    const int64_t blockSize = descriptor_.BlockSize;
    for (int64_t i = 0; i < descriptor_.BlockCount; ++i) {
        int64_t p = host.Position();
        // Checked before the read, so that a chain cut off in the middle of a header is reported
        // as a host that is too small.
        if (hostSize - p < BLOBBlockHeaderSize)
            throw EVellumException(10082, kTooSmallText, {hostSize, p + BLOBBlockHeaderSize});
        uint8_t bytes[BLOBBlockHeaderSize];
        host.ReadBuffer(bytes, BLOBBlockHeaderSize);
        TVellumCompressedStreamBlockHeader h = TVellumCompressedStreamBlockHeader::LoadFromBytes(bytes);
        // Every block but the last holds exactly one block size of the value, since reads find
        // a byte's block by dividing by the block size; the last holds the rest, never nothing.
        bool last = i == descriptor_.BlockCount - 1;
        // The distance is stored although it follows from the compressed size, so the two are
        // checked against each other. The sum is made in 64 bits because a compressed size near
        // the int32_t limit would overflow.
        bool valid = h.CompressedSize > 0 && h.UncompressedSize > 0 && h.UncompressedSize <= blockSize &&
                     (last || h.UncompressedSize == blockSize) &&
                     h.NextHeaderDistance == int64_t{h.CompressedSize} + BLOBBlockHeaderSize;
        if (!valid)
            throw EVellumException(kInvalidBLOBCode, kBadHeaderText,
                                   {i, h.CompressedSize, h.UncompressedSize, h.NextHeaderDistance, blockSize});
        if (hostSize - (p + BLOBBlockHeaderSize) < h.CompressedSize)
            throw EVellumException(10082, kTooSmallText, {hostSize, p + h.NextHeaderDistance});
        size_ += h.UncompressedSize;
        compressedSize_ += h.CompressedSize;
        headers_->Add(h, p);
        // The next round takes its block's offset from the host's position, so this seek is what
        // links one block to the next.
        SetStreamPosition(host, 10083, p + h.NextHeaderDistance);
    }
}

// Returns one whole block, unpacked and verified. The index must be below Count, which is not
// checked here. The host's position moves, but position_ and currentBlock_ do not, so Truncate and
// WriteCompressed can call it in the middle of their work.
TVellumCompressionBuffer TVellumCompressedBLOBStream::ReadBlock(int64_t index)
{
    tw::TStream& host = *hostStream_;
    const TVellumCompressedStreamBlockHeader& h = headers_->Items[static_cast<size_t>(index)];
    const int64_t at = headers_->Offsets[static_cast<size_t>(index)] + BLOBBlockHeaderSize;
    const int32_t compressedSize = h.CompressedSize;
    const int32_t expected = h.UncompressedSize;
    const uint32_t crc = h.Crc32;

    TVellumBlock compressedBlock;
    uint8_t* compressed = TakeBlock(compressedBlock, compressedSize);
    int32_t got = 0;
    // If the seek misses, got stays 0 and the check below reports it in the same way as a short
    // read.
    if (host.Seek(at, tw::soBeginning) == at) got = host.Read(compressed, compressedSize);
    if (got != compressedSize)
        throw EVellumException(10086, StreamReadErrorText, {at, host.GetSize(), compressedSize, got});

    TVellumCompressionBuffer out;
    int64_t outSize = expected;
    if (!DecompressBuffer(compressionAlgorithm_, compressed, compressedSize, outSize, out))
        throw EVellumException(10087, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                               {int{compressionAlgorithm_}, compressedSize, outSize});
    // The buffer may be larger than the data in it but not smaller, since the checksum below reads
    // outSize bytes from it.
    if (outSize != expected || static_cast<int64_t>(out.size()) < outSize)
        throw EVellumException(10088, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                               {outSize, expected});
    // The checksum covers the uncompressed bytes, so it catches damaged storage as well as a wrong
    // result from the decompressor.
    uint32_t check = CRC32(0, out.data(), outSize);
    if (check != crc)
        throw EVellumException(10089, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d", {check, crc});
    return out;
}

// Fills in every header field but NextHeaderDistance, which the callers set once the compressed
// size is known. It does not touch the host, so a failure here leaves the stored chain as it was.
TVellumCompressionBuffer TVellumCompressedBLOBStream::CompressBlock(const uint8_t* bytes, int32_t n,
                                                                    TVellumCompressedStreamBlockHeader& header)
{
    header.UncompressedSize = n;
    header.Crc32 = CRC32(0, bytes, n);
    TVellumCompressionBuffer out;
    int64_t outSize = 0;
    bool ok = CompressBuffer(compressionAlgorithm_, compressionMode_, bytes, n, out, outSize);
    // Empty output is refused because LoadHeaders would reject such a block on the next opening.
    // The upper limit keeps data plus header within int32_t. The buffer may be longer than
    // outSize, so callers write CompressedSize bytes and not out.size().
    if (!ok || outSize <= 0 || outSize > std::numeric_limits<int32_t>::max() - BLOBBlockHeaderSize ||
        static_cast<int64_t>(out.size()) < outSize)
        throw EVellumException(10085, "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
                               {int{compressionAlgorithm_}, int{compressionMode_}, n, outSize});
    header.CompressedSize = static_cast<int32_t>(outSize);
    return out;
}

// Compresses n bytes, from 1 to BlockSize, and stores them as block currentBlock_. The block's
// entry in Offsets must be set beforehand. On return the host stands just past the block, where
// the next one begins.
void TVellumCompressedBLOBStream::WriteBlock(const uint8_t* bytes, int32_t n)
{
    tw::TStream& host = *hostStream_;
    const size_t index = static_cast<size_t>(currentBlock_);
    // The cache takes the new header only once the block is on the host.
    TVellumCompressedStreamBlockHeader h = headers_->Items[index];
    TVellumCompressionBuffer compressed = CompressBlock(bytes, n, h);
    h.NextHeaderDistance = int64_t{h.CompressedSize} + BLOBBlockHeaderSize;
    SetStreamPosition(host, 10099, headers_->Offsets[index]);
    uint8_t headerBytes[BLOBBlockHeaderSize];
    h.SaveToBytes(headerBytes);
    SaveDataToStream(headerBytes, BLOBBlockHeaderSize, host, 10100);
    SaveDataToStream(compressed.data(), h.CompressedSize, host, 10101);
    headers_->Items[index] = h;
}

// Reserves header entries for the bytes still to be written and puts the host at the end of the
// chain. The last block must be refilled before this call, because its new compressed size decides
// where the chain ends. Until the caller has written the new blocks, Count is ahead of what the
// host holds.
void TVellumCompressedBLOBStream::AddBlocks(int64_t remaining)
{
    int64_t appendAt;
    int64_t count = headers_->Count;
    if (count > 0) {
        appendAt = headers_->Offsets[static_cast<size_t>(count - 1)] +
                   headers_->Items[static_cast<size_t>(count - 1)].NextHeaderDistance;
    } else {
        appendAt = descriptor_.StartOffset;
    }
    currentBlock_ = count;
    // Rounds up to whole blocks: 250 bytes with a block size of 100 give (250 + 99) / 100 = 3.
    headers_->SetCount(count + (remaining + BlockSize - 1) / BlockSize);
    SetStreamPosition(*hostStream_, 10102, appendAt);
}

// ---- reading and writing

int32_t TVellumCompressedBLOBStream::ReadRaw(void* buffer, int32_t count)
{
    tw::TStream& host = *hostStream_;
    // The value is size_ bytes; whatever the host holds after them is not part of it.
    if (count <= 0 || position_ >= size_) return 0;
    int32_t want = static_cast<int32_t>(std::min<int64_t>(count, size_ - position_));
    host.Seek(dataOffset_ + position_, tw::soBeginning);
    int32_t got = host.Read(buffer, want);
    // Taken from the host rather than from want, so a short read advances only by what was really
    // read.
    position_ = host.Position() - dataOffset_;
    return got;
}

// Unpacks every block the range touches and copies the wanted part of each; no unpacked block is
// kept for the next call. With a block size of 100, reading 100 bytes at 250 takes 50 bytes from
// offset 50 of block 2, then 50 from the start of block 3. A read that runs past the end is cut
// short, and one that starts there returns 0.
int32_t TVellumCompressedBLOBStream::Read(void* buffer, int32_t count)
{
    if (!IsCompressed()) return ReadRaw(buffer, count);
    if (count <= 0 || position_ < 0 || position_ >= size_) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const int64_t blockSize = BlockSize;
    int64_t done = 0;
    currentBlock_ = position_ / blockSize;
    while (position_ < size_ && done < count) {
        if (currentBlock_ >= headers_->Count)
            throw EVellumException(10090, "Cannot read from stream. ReadSize = %d", {0});
        TVellumCompressionBuffer block = ReadBlock(currentBlock_);
        int64_t within = position_ % blockSize;
        int64_t n = blockSize - within;
        n = std::min(n, count - done);
        n = std::min(n, size_ - position_);
        // Guards the copy against a block shorter than its place in the chain requires, and the
        // loop against a step that makes no progress.
        if (n <= 0 || within + n > static_cast<int64_t>(block.size()))
            throw EVellumException(10090, "Cannot read from stream. ReadSize = %d", {n});
        std::memcpy(out + done, block.data() + within, static_cast<size_t>(n));
        done += n;
        position_ += n;
        if (done < count) ++currentBlock_;
    }
    return static_cast<int32_t>(done);
}

int32_t TVellumCompressedBLOBStream::WriteRaw(const void* buffer, int32_t count)
{
    tw::TStream& host = *hostStream_;
    int32_t put = 0;
    if (count > 0) {
        host.Seek(dataOffset_ + position_, tw::soBeginning);
        put = host.Write(buffer, count);
    }
    // The raw value is taken to reach to the end of the host, so its size is whatever the host
    // holds past dataOffset_.
    size_ = host.GetSize() - dataOffset_;
    position_ = host.Position() - dataOffset_;
    return put;
}

// Appends only: a position before the end writes nothing and returns 0, and a gap beyond the end
// is first filled with zeros. With a block size of 100 and 250 bytes stored, writing 200 tops up
// block 2 with 50, then adds blocks of 100 and 50.
int32_t TVellumCompressedBLOBStream::WriteCompressed(const void* buffer, int32_t count)
{
    if (count <= 0 || position_ < size_) return 0;
    if (position_ > size_) ExtendToPosition();

    const auto* data = static_cast<const uint8_t*>(buffer);
    const int64_t blockSize = BlockSize;
    TVellumBlock blockHolder;
    uint8_t* block = TakeBlock(blockHolder, blockSize);
    int64_t done = 0;
    int64_t complete = headers_->Count;  // blocks that are whole on the host
    currentBlock_ = headers_->Count > 0 ? headers_->Count - 1 : 0;
    try {
        // The position equals size_ by now, so u is the number of bytes in the last block. Zero
        // means that this block is full or that there is none yet, and new blocks can start at
        // once.
        int64_t u = position_ % blockSize;
        if (u > 0) {
            // The last block is partly filled: fill it up and compress it again in place.
            TVellumCompressionBuffer last = ReadBlock(currentBlock_);
            std::memcpy(block, last.data(), static_cast<size_t>(u));
            int64_t n = std::min<int64_t>(count, blockSize - u);
            std::memcpy(block + u, data, static_cast<size_t>(n));
            WriteBlock(block, static_cast<int32_t>(u + n));
            done = n;
            ++currentBlock_;
        }
        if (done < count) {
            AddBlocks(count - done);
            while (done < count) {
                int64_t n = std::min<int64_t>(blockSize, count - done);
                std::memcpy(block, data + done, static_cast<size_t>(n));
                // AddBlocks, and after it each WriteBlock, leaves the host where the next block
                // belongs. Nothing may move the host in between, and the offset must be recorded
                // before WriteBlock, which seeks to it.
                headers_->Offsets[static_cast<size_t>(currentBlock_)] = hostStream_->Position();
                WriteBlock(block, static_cast<int32_t>(n));
                done += n;
                ++currentBlock_;
                complete = currentBlock_;
            }
        }
    } catch (...) {
        // Keep the value as far as it was written, so the stream stays usable and consistent.
        headers_->SetCount(complete);
        // done counts only bytes whose block was written completely, so it matches the headers
        // kept. The exception skips the updates at the end of Write, which is why the descriptor
        // and the statistics are set here as well.
        size_ += done;
        position_ += done;
        descriptor_.BlockCount = headers_->Count;
        descriptor_.UncompressedSize = size_;
        UpdateStatistics();
        throw;
    }
    size_ += done;
    position_ += done;
    descriptor_.BlockCount = headers_->Count;
    return static_cast<int32_t>(done);
}

int32_t TVellumCompressedBLOBStream::Write(const void* buffer, int32_t count)
{
    int32_t written = IsCompressed() ? WriteCompressed(buffer, count) : WriteRaw(buffer, count);
    descriptor_.UncompressedSize = size_;
    UpdateStatistics();
    return written;
}

// ---- positions and sizes

void TVellumCompressedBLOBStream::SetPositionTo(int64_t position)
{
    if (position < 0) position = 0;
    if (IsCompressed()) {
        // Any position is accepted, even past the end: reads there return 0, and a write fills the
        // gap first.
        position_ = position;
    } else {
        tw::TStream& host = *hostStream_;
        host.Seek(SaturatingAdd(dataOffset_, position), tw::soBeginning);
        // For raw data the host decides where the seek ends up, so the position is read back from
        // it.
        position_ = host.Position() - dataOffset_;
    }
}

// A target before the start becomes 0: from position 10, moving by -20 gives -10 and then 0. An
// unknown origin leaves the position where it is.
int64_t TVellumCompressedBLOBStream::Seek(int64_t offset, tw::TSeekOrigin origin)
{
    int64_t target;
    switch (origin) {
    case tw::soBeginning: target = offset; break;
    case tw::soCurrent: target = SaturatingAdd(position_, offset); break;
    case tw::soEnd: target = SaturatingAdd(size_, offset); break;
    default: target = position_; break;
    }
    SetPositionTo(target);
    return position_;
}

// Fills the gap between the end and the position with zeros: with size 250 and position 400, bytes
// 250 to 399 are added. The final checks make sure that the append which follows starts exactly at
// the end. SetSize gets back into Write, but at the end of the value, so this method is not
// entered again.
void TVellumCompressedBLOBStream::ExtendToPosition()
{
    int64_t p = position_;
    Seek(0, tw::soBeginning);
    SetSize(p);
    Seek(p, tw::soBeginning);
    if (position_ != p) throw EVellumException(10091, StreamPositionErrorText, {p, position_, size_});
    if (size_ != p) throw EVellumException(10092, kInvalidSizeText, {size_, p});
}

// Grows a compressed value by appending zeros through Write, in pieces of at most one block so
// that one small buffer is enough. Going from 250 to 520 with a block size of 100 writes 100, 100
// and 70. If a piece fails, the earlier ones stay in the value.
void TVellumCompressedBLOBStream::Extend(int64_t newSize)
{
    Seek(size_, tw::soBeginning);
    int64_t growth = newSize - size_;
    if (growth <= 0)
        throw EVellumException(10098, "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d",
                               {newSize, size_, growth});
    const int64_t blockSize = BlockSize;
    TVellumBlock zeroBlock;
    uint8_t* zeros = TakeBlock(zeroBlock, std::min(blockSize, growth));
    std::memset(zeros, 0, static_cast<size_t>(zeroBlock.size));
    int64_t remaining = growth;
    while (remaining > 0) {
        int32_t piece = static_cast<int32_t>(std::min(blockSize, remaining));
        int64_t at = position_;
        int32_t written = Write(zeros, piece);
        if (written != piece) throw EVellumException(10097, StreamWriteErrorText, {at, size_, piece, written});
        remaining -= piece;
    }
}

// Cuts a compressed value; newSize must be below size_, so block k exists. With a block size of
// 100, cutting to 250 gives k = 2 and r = 50, so block 2 is packed again with 50 bytes and 3
// blocks remain. Cutting to 200 gives r = 0 and only drops headers. SetSize updates size_
// afterwards.
void TVellumCompressedBLOBStream::Truncate(int64_t newSize)
{
    tw::TStream& host = *hostStream_;
    const int64_t blockSize = BlockSize;
    const int64_t k = newSize / blockSize;
    const int32_t r = static_cast<int32_t>(newSize % blockSize);
    const int64_t newCount = k + (r > 0 ? 1 : 0);
    if (r == 0) {
        // Whole blocks go; the host keeps their bytes, which a later append overwrites.
        headers_->SetCount(newCount);
        descriptor_.BlockCount = newCount;
        return;
    }
    TVellumCompressedStreamBlockHeader h = headers_->Items[static_cast<size_t>(k)];
    const int64_t offset = headers_->Offsets[static_cast<size_t>(k)];
    TVellumCompressionBuffer compressed;
    {
        TVellumCompressionBuffer block = ReadBlock(k);
        // The shortened block must be ready before the host is cut, because the cut at its offset
        // removes the bytes it is read from.
        compressed = CompressBlock(block.data(), r, h);
    }
    descriptor_.BlockCount = newCount;
    headers_->SetCount(newCount);
    host.SetSize(offset);
    int64_t hostSize = host.GetSize();
    if (hostSize != offset) throw EVellumException(10093, kInvalidSizeText, {hostSize, offset});
    host.Seek(0, tw::soEnd);
    if (host.Position() != hostSize)
        throw EVellumException(10094, StreamPositionErrorText, {hostSize, host.Position(), host.GetSize()});
    h.NextHeaderDistance = int64_t{h.CompressedSize} + BLOBBlockHeaderSize;
    headers_->Offsets[static_cast<size_t>(k)] = host.Position();
    uint8_t headerBytes[BLOBBlockHeaderSize];
    h.SaveToBytes(headerBytes);
    if (host.Write(headerBytes, BLOBBlockHeaderSize) != BLOBBlockHeaderSize)
        throw EVellumException(10095, "Error writing to stream");
    if (host.Write(compressed.data(), h.CompressedSize) != h.CompressedSize)
        throw EVellumException(10096, "Error writing to stream");
    headers_->Items[static_cast<size_t>(k)] = h;
}

void TVellumCompressedBLOBStream::SetSize(int64_t newSize)
{
    if (newSize < 0) throw EVellumException(10093, kInvalidSizeText, {newSize, 0});
    if (IsCompressed()) {
        if (newSize > size_) {
            // Extending appends through Write, which moves the position; put it back.
            int64_t keep = position_;
            Extend(newSize);
            position_ = keep;
        } else if (newSize < size_) {
            Truncate(newSize);
        }
    } else {
        // Raw data has no chain to maintain, so the host itself is cut or grown.
        hostStream_->SetSize(dataOffset_ + newSize);
    }
    size_ = newSize;
    descriptor_.UncompressedSize = newSize;
    UpdateStatistics();
    // A position past the new end moves back to it: from 300, a cut to 250 leaves 250. Raw streams
    // then seek again, so that the host agrees with position_ after its size has changed.
    if (position_ > newSize) position_ = newSize;
    if (!IsCompressed()) SetPositionTo(position_);
}

// Adds up the compressed bytes of all blocks, without their headers. For 1000 bytes stored in 250
// the ratio is 75, the percentage saved; it goes negative when compression makes the data larger.
// An empty value takes the other branch, which avoids a division by zero.
void TVellumCompressedBLOBStream::UpdateStatistics()
{
    if (IsCompressed() && size_ > 0) {
        int64_t sum = 0;
        for (int64_t i = 0; i < headers_->Count; ++i) sum += headers_->Items[static_cast<size_t>(i)].CompressedSize;
        compressedSize_ = sum;
        compressionRatio_ = (1.0 - static_cast<double>(compressedSize_) / static_cast<double>(size_)) * 100.0;
    } else {
        compressedSize_ = size_;
        compressionRatio_ = 0;
    }
}

} // namespace vellum
