/*
 * Exercises a stream that keeps a value inside a host stream, either as raw bytes or as a chain of
 * blocks, each a 20-byte header followed by its compressed bytes. A stream constructed with true
 * writes a value, its descriptor is read back, and a stream constructed with false over the same
 * host and descriptor must return the same bytes. Host bytes and descriptor are what the writer
 * hands to the reader, so the error tests damage one or the other to reach the checks made on
 * opening and on reading. An in-memory host that can refuse positions, bytes or size changes
 * provokes the remaining failures, which are identified by error code or message text.
 */
#include "engine/storage/VellumBLOBStream.h"

#include "engine/storage/VellumMemory.h"
#include "platform/Exceptions.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/PrivateTempFolder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace vellum;
using vellum::test_support::RaisedBy;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Temporary files of this program go to a folder of its own.
const test_support::PrivateTempFolder privateTemp("vellum-blobstream");

// A host stream over a byte vector that can be told to misbehave: refuse to reach given
// positions, accept no bytes beyond a limit, or ignore SetSize.
class HostStream : public tw::TStream {
public:
    HostStream() = default;
    explicit HostStream(Bytes initial) : data(std::move(initial)) {}

    // The tests reach into these fields directly: they copy and damage data, and set pos by hand
    // so that the position quoted in an error message is known beforehand.
    Bytes data;
    int64_t pos = 0;
    // Exact target offsets that Seek refuses. Neighbouring offsets still work, so refusing the
    // start of a block does not stop a read that begins 20 bytes later, after its header.
    std::set<int64_t> unreachable;
    int64_t writeLimit = -1;  // no byte at or beyond this offset is accepted; -1: none
    bool ignoreSetSize = false;
    // Turned off when a refused Seek has to be noticed after a cut. With the pull-back, the
    // position would already equal the new end, and a refused Seek to that end would return the
    // very offset that was asked for.
    bool clampOnSetSize = true;  // a shorter size pulls the position back with it

    int32_t Read(void* buffer, int32_t count) override
    {
        // At or past the end the result is 0 and the position stays, so a caller sees end of data
        // as a zero count and not as an error.
        if (count <= 0 || pos < 0 || pos >= static_cast<int64_t>(data.size())) return 0;
        int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data.size()) - pos);
        std::memcpy(buffer, data.data() + pos, static_cast<size_t>(n));
        pos += n;
        return static_cast<int32_t>(n);
    }
    int32_t Write(const void* buffer, int32_t count) override
    {
        if (count <= 0 || pos < 0) return 0;
        int64_t n = count;
        // A write that crosses the limit is accepted in part. With the limit 10 bytes beyond pos,
        // a 20-byte header write stores 10 bytes and returns 10; a position already past the limit
        // gives 0 through the max.
        if (writeLimit >= 0) n = std::max<int64_t>(0, std::min<int64_t>(n, writeLimit - pos));
        // Growing to pos + n also zero-fills any gap between the old end and pos.
        if (pos + n > static_cast<int64_t>(data.size())) data.resize(static_cast<size_t>(pos + n));
        std::memcpy(data.data() + pos, buffer, static_cast<size_t>(n));
        pos += n;
        return static_cast<int32_t>(n);
    }
    int64_t Seek(int64_t offset, tw::TSeekOrigin origin) override
    {
        int64_t target = origin == tw::soBeginning ? offset
                         : origin == tw::soCurrent ? pos + offset
                                                   : static_cast<int64_t>(data.size()) + offset;
        // A refused target leaves the position alone and returns it, so the caller can detect the
        // failure only by comparing the result with the offset it asked for. Negative targets are
        // not clamped here; Read and Write return 0 at such a position.
        if (!unreachable.count(target)) pos = target;
        return pos;
    }
    int64_t GetSize() override { return static_cast<int64_t>(data.size()); }
    void SetSize(int64_t newSize) override
    {
        // Returns without any sign of failure, so the caller has to check the size afterwards to
        // notice.
        if (ignoreSetSize) return;
        data.resize(static_cast<size_t>(newSize));
        if (clampOnSetSize && pos > newSize) pos = newSize;
    }
};

// Text-like bytes that compress, with a little noise so no two blocks are alike.
Bytes MakeValue(int64_t n, uint32_t seed = 1)
{
    static const char* words[] = {"feed ", "item ", "title ", "link ", "read ", "tidewell ", "vellum "};
    Bytes v;
    v.reserve(static_cast<size_t>(n));
    // Unsigned arithmetic wraps, so the same n and seed give the same bytes on every run. A test
    // can therefore build a value again or compare against a part of it without storing a sample.
    uint32_t x = seed * 2654435761u + 7;
    while (static_cast<int64_t>(v.size()) < n) {
        x = x * 1103515245u + 12345u;
        const char* w = words[(x >> 16) % 7];
        // The length is checked for each character, so the last word is cut and the value has
        // exactly n bytes.
        for (const char* c = w; *c && static_cast<int64_t>(v.size()) < n; ++c) v.push_back(static_cast<uint8_t>(*c));
        // Bits 8 to 10 of x are zero for about one word in eight, and only then is a noise byte
        // added. That keeps the text compressible enough for the ratio check in the Statistics
        // test.
        if (static_cast<int64_t>(v.size()) < n && (x & 0x700) == 0) v.push_back(static_cast<uint8_t>(x >> 24));
    }
    return v;
}

// BlockCount and UncompressedSize keep their defaults, which suits a new value. A block size of 0
// asks a newly created stream to choose one from the mode.
TVellumBLOBDescriptor NewDescriptor(TVellumCompressionAlgorithm alg, TVellumCompressionMode mode, int32_t blockSize,
                                    int64_t start = 0)
{
    TVellumBLOBDescriptor d;
    d.BlockSize = blockSize;
    d.CompressionAlgorithm = alg;
    d.CompressionMode = mode;
    d.StartOffset = start;
    return d;
}

// The descriptor an owner keeps after a change: the stream's, as it reads it back.
void WriteAll(TVellumCompressedBLOBStream& s, const Bytes& v, int32_t chunk)
{
    // Each round writes at most chunk bytes: 10 bytes with a chunk of 3 go as 3, 3, 3 and 1. A
    // failed ASSERT leaves only this helper, so the calling test runs on and its later comparisons
    // fail as well.
    for (size_t done = 0; done < v.size();) {
        int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(chunk), v.size() - done));
        ASSERT_EQ(s.Write(v.data() + done, n), n) << "at " << done;
        done += static_cast<size_t>(n);
    }
}

// Rewinds first and reads until a count of 0, so the result does not depend on where the stream
// stood. It leaves the position at the end of the value, and a test that goes on writing or
// reading elsewhere has to seek again.
Bytes ReadAll(TVellumCompressedBLOBStream& s, int32_t chunk)
{
    Bytes out;
    s.Seek(0, tw::soBeginning);
    Bytes buf(static_cast<size_t>(chunk));
    for (;;) {
        int32_t got = s.Read(buf.data(), chunk);
        if (got <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    return out;
}

// A stored value: its host bytes and the descriptor its writer left.
struct Stored {
    HostStream host;
    TVellumBLOBDescriptor descriptor;
};

// The descriptor is taken after the last write, because block count and size change with each
// append. The writing stream is gone when this returns, so a later reader depends only on what is
// in st.
void Store(Stored& st, const TVellumBLOBDescriptor& d, const Bytes& v, int32_t chunk)
{
    TVellumCompressedBLOBStream s(st.host, true, d);
    WriteAll(s, v, chunk);
    st.descriptor = s.Descriptor();
}

// Gives the host offset of the header of block i. It needs a compressed value, since Headers() is
// null for caNONE, and i must be below the block count.
int64_t BlockOffset(const TVellumCompressedBLOBStream& s, int64_t i)
{
    return s.Headers()->Offsets[static_cast<size_t>(i)];
}

// Parses 20 bytes without a bounds check, so the whole header must lie inside host.
TVellumCompressedStreamBlockHeader HeaderAt(const Bytes& host, int64_t offset)
{
    return TVellumCompressedStreamBlockHeader::LoadFromBytes(host.data() + offset);
}

// Writes the fields as given and recomputes nothing. That lets a test store a header whose size,
// distance and checksum contradict each other.
void PutHeader(Bytes& host, int64_t offset, const TVellumCompressedStreamBlockHeader& h)
{
    h.SaveToBytes(host.data() + offset);
}

// The name labels traces and becomes part of the parameterized test names, so it has to stay
// within letters, digits and underscores.
struct AlgCase {
    TVellumCompressionAlgorithm alg;
    TVellumCompressionMode mode;
    const char* name;
};
const AlgCase kAlgorithms[] = {
    {caNONE, 0, "NONE"}, {caZLIB, 6, "ZLIB"}, {caBZIP, 1, "BZIP"}, {caPPM, 1, "PPM"}};
// For tests that look at headers, block counts or block rewrites, which a raw value does not have.
const AlgCase kCompressed[] = {{caZLIB, 6, "ZLIB"}, {caBZIP, 1, "BZIP"}, {caPPM, 1, "PPM"}};

} // namespace

// ---- stored forms and the header cache

TEST(VellumBLOBStreamForms, DescriptorAndHeaderAreLittleEndianAndPacked)
{
    TVellumBLOBDescriptor d;
    d.BlockSize = 0x01020304;
    d.BlockCount = 0x1112131415161718;
    d.UncompressedSize = 0x2122232425262728;
    d.StartOffset = 0x3132333435363738;
    d.CompressionAlgorithm = 3;
    d.CompressionMode = 9;
    uint8_t b[BLOBDescriptorSize];
    // Filling the buffer with 0xEE first proves that SaveToBytes writes the two trailing bytes as
    // zeros itself; otherwise they would still read 0xEE in the comparison.
    std::memset(b, 0xEE, sizeof b);
    d.SaveToBytes(b);
    // The layout is packed: BlockSize takes bytes 0 to 3 and BlockCount starts at byte 4 with no
    // alignment gap, then come UncompressedSize at 12, StartOffset at 20, and algorithm and mode
    // at 28 and 29. Any change here makes stored descriptors unreadable.
    const uint8_t expected[32] = {0x04, 0x03, 0x02, 0x01, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12,
                                  0x11, 0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21, 0x38, 0x37,
                                  0x36, 0x35, 0x34, 0x33, 0x32, 0x31, 3,    9,    0,    0};
    EXPECT_EQ(0, std::memcmp(b, expected, 32));
    TVellumBLOBDescriptor back = TVellumBLOBDescriptor::LoadFromBytes(b);
    EXPECT_EQ(back.BlockSize, d.BlockSize);
    EXPECT_EQ(back.BlockCount, d.BlockCount);
    EXPECT_EQ(back.UncompressedSize, d.UncompressedSize);
    EXPECT_EQ(back.StartOffset, d.StartOffset);
    EXPECT_EQ(back.CompressionAlgorithm, 3);
    EXPECT_EQ(back.CompressionMode, 9);

    TVellumCompressedStreamBlockHeader h;
    h.CompressedSize = 0x0A0B0C0D;
    h.UncompressedSize = 0x01020304;
    h.Crc32 = 0xCA6598D0u;
    // The distance runs from one header to the next, so it is the compressed size plus the 20
    // header bytes. Here 0x0A0B0C0D + 20 is 0x0A0B0C21, which is stored as 21 0C 0B 0A.
    h.NextHeaderDistance = 0x0A0B0C0D + 20;
    uint8_t hb[BLOBBlockHeaderSize];
    h.SaveToBytes(hb);
    const uint8_t hexpected[20] = {0x0D, 0x0C, 0x0B, 0x0A, 0x04, 0x03, 0x02, 0x01, 0xD0, 0x98,
                                   0x65, 0xCA, 0x21, 0x0C, 0x0B, 0x0A, 0,    0,    0,    0};
    EXPECT_EQ(0, std::memcmp(hb, hexpected, 20));
    TVellumCompressedStreamBlockHeader hback = TVellumCompressedStreamBlockHeader::LoadFromBytes(hb);
    EXPECT_EQ(hback.CompressedSize, h.CompressedSize);
    EXPECT_EQ(hback.UncompressedSize, h.UncompressedSize);
    EXPECT_EQ(hback.Crc32, h.Crc32);
    EXPECT_EQ(hback.NextHeaderDistance, h.NextHeaderDistance);
}

TEST(VellumBLOBStreamForms, DefaultBlockSizeByMode)
{
    // Indexed by mode 0 to 9: 100 KiB for mode 0, 512 KiB for 1 to 3, 1 MiB for 4 to 6 and 1.5 MiB
    // for 7 to 9.
    const int32_t expected[10] = {102400, 524288, 524288, 524288, 1048576, 1048576, 1048576,
                                  1572864, 1572864, 1572864};
    for (int mode = 0; mode <= 9; ++mode) {
        HostStream host;
        // BZIP and PPM accept no mode 0, but the block size is chosen before anything compresses.
        TVellumCompressedBLOBStream s(host, true, NewDescriptor(caZLIB, static_cast<uint8_t>(mode), 0));
        // The chosen size must be visible in the descriptor as well as in the stream, because a
        // reader gets the block size from the descriptor and refuses 0 there.
        EXPECT_EQ(s.Descriptor().BlockSize, expected[mode]) << "mode " << mode;
        EXPECT_EQ(s.BlockSize, expected[mode]);
        EXPECT_EQ(GetDefaultBLOBBlockSize(static_cast<uint8_t>(mode)), expected[mode]);
    }
}

TEST(VellumBLOBStreamForms, HeaderCacheGrowsAndShrinksInDoublingSteps)
{
    TVellumCompressedStreamBlockHeadersArray a;
    EXPECT_EQ(a.GrowBy, 10);
    EXPECT_EQ(a.ShrinkBy, 10);
    EXPECT_EQ(a.MaxStep, 10000);
    // The step doubles before it is used: the first growth turns 10 into 20 and gives capacity 20.
    // A count of 21 then doubles the step to 40 and gives 20 + 40 = 60.
    a.SetCount(1);
    EXPECT_EQ(a.GrowBy, 20);
    EXPECT_EQ(a.Capacity, 20);
    a.SetCount(21);
    EXPECT_EQ(a.GrowBy, 40);
    EXPECT_EQ(a.Capacity, 60);
    // One step from 60 would not reach 1000, so the capacity becomes the requested count itself.
    a.SetCount(1000);
    EXPECT_EQ(a.Capacity, 1000);
    EXPECT_EQ(static_cast<int64_t>(a.Items.size()), 1000);
    EXPECT_EQ(static_cast<int64_t>(a.Offsets.size()), 1000);
    a.SetCount(995);  // within the shrink step: the arrays stay
    EXPECT_EQ(a.Capacity, 1000);
    EXPECT_EQ(a.Count, 995);
    // Dropping from 1000 to 500 exceeds the shrink step, so the arrays are really cut and the
    // shrink step doubles from 10 to 20, separately from the growth step.
    a.SetCount(500);
    EXPECT_EQ(a.ShrinkBy, 20);
    EXPECT_EQ(a.Capacity, 500);
    EXPECT_EQ(static_cast<int64_t>(a.Items.size()), 500);
    a.SetCount(0);
    EXPECT_EQ(a.Capacity, 0);
    EXPECT_TRUE(a.Items.empty());
    EXPECT_TRUE(a.Offsets.empty());

    // Growing one at a time makes the step double repeatedly until it meets MaxStep, where it must
    // stay at 10000 instead of doubling past it.
    for (int i = 0; i < 30000; ++i) a.SetCount(a.Count + 1);
    EXPECT_LE(a.GrowBy, a.MaxStep);
    EXPECT_EQ(a.GrowBy, 10000);
}

TEST(VellumBLOBStreamForms, HeaderCacheAddAndFindBlock)
{
    TVellumCompressedStreamBlockHeadersArray a;
    // An empty cache also answers 0, the same as a hit on the first block, so the result alone
    // does not tell whether a block exists.
    EXPECT_EQ(a.FindBlock(100), 0);
    TVellumCompressedStreamBlockHeader h;
    for (int i = 0; i < 25; ++i) {
        h.CompressedSize = i + 1;
        // Block i starts at 100 + 50 * i, so the last of the 25 starts at 1300.
        a.Add(h, 100 + 50 * i);
    }
    EXPECT_EQ(a.Count, 25);
    EXPECT_EQ(a.Items[24].CompressedSize, 25);
    EXPECT_EQ(a.Offsets[24], 100 + 50 * 24);
    // An offset before the first block maps to block 0, and one past the last start maps to the
    // last block. Between them the result is the last block whose start is not above the offset:
    // 149 is still block 0, 150 is block 1.
    EXPECT_EQ(a.FindBlock(0), 0);
    EXPECT_EQ(a.FindBlock(100), 0);
    EXPECT_EQ(a.FindBlock(149), 0);
    EXPECT_EQ(a.FindBlock(150), 1);
    EXPECT_EQ(a.FindBlock(1299), 23);
    EXPECT_EQ(a.FindBlock(1300), 24);
    EXPECT_EQ(a.FindBlock(1000000), 24);
}

// ---- round trips

// Each algorithm and block size is a case of its own, so the rows run in parallel.
class VellumBLOBStreamRoundTrip : public ::testing::TestWithParam<std::tuple<AlgCase, int32_t>> {};

TEST_P(VellumBLOBStreamRoundTrip, EveryAlgorithmAndBlockSize)
{
    const AlgCase& c = std::get<0>(GetParam());
    const int32_t bs = std::get<1>(GetParam());
    // The sizes sit on both sides of a block boundary: for 100 they are 1, 99, 100, 101 and 305,
    // the last being three full blocks and a short one.
    std::vector<int64_t> sizes = {1, bs - 1, bs, bs + 1, 3 * int64_t{bs} + 5};
    // For blocks of 1 and 7 bytes a size of 40 takes 40 and 6 blocks, which tests long chains
    // without large values.
    if (bs <= 7) sizes = {1, bs, 2 * int64_t{bs} + 1, 40};
    for (int64_t n : sizes) {
        if (n <= 0) continue;
        SCOPED_TRACE(std::string(c.name) + " block " + std::to_string(bs) + " size " + std::to_string(n));
        Bytes v = MakeValue(n, static_cast<uint32_t>(n + bs));
        std::unique_ptr<Stored> st;
        // The chunk of 1000 is not skipped for any size, so st is set when this loop ends and
        // holds the value written with that chunk.
        for (int32_t chunk : {1, 3, 1000}) {
            // Small appends recompress the last block each time: keep those values small.
            if ((chunk == 1 && n > 200) || (chunk == 3 && n > 600)) continue;
            st = std::make_unique<Stored>();
            Store(*st, NewDescriptor(c.alg, c.mode, bs), v, chunk);
            EXPECT_EQ(st->descriptor.UncompressedSize, n);
            if (c.alg != caNONE) {
                // Rounds up to whole blocks: 305 bytes in blocks of 100 give (305 + 99) / 100 = 4.
                EXPECT_EQ(st->descriptor.BlockCount, (n + bs - 1) / bs);
            } else {
                EXPECT_EQ(static_cast<int64_t>(st->host.data.size()), n);
            }

            TVellumCompressedBLOBStream again(st->host, false, st->descriptor);
            EXPECT_EQ(again.GetSize(), n);
            EXPECT_EQ(ReadAll(again, 1000), v);
            // Each read decompresses every block it touches: small reads only of small values.
            EXPECT_EQ(ReadAll(again, n > 600 ? 333 : 3), v);
        }
        // A read from the middle that spans blocks.
        TVellumCompressedBLOBStream again(st->host, false, st->descriptor);
        int64_t from = n / 3;
        Bytes part(static_cast<size_t>(n));
        EXPECT_EQ(again.Seek(from, tw::soBeginning), from);
        // Asks for n bytes although only n - from remain. With n = 305 the read starts at 101 and
        // must return 204, cut at the end of the value rather than at a block boundary.
        int32_t got = again.Read(part.data(), static_cast<int32_t>(n));
        ASSERT_EQ(got, n - from);
        EXPECT_TRUE(std::equal(part.begin(), part.begin() + got, v.begin() + from));
        EXPECT_EQ(again.Position(), n);
    }
}

INSTANTIATE_TEST_SUITE_P(
    VellumBLOBStream, VellumBLOBStreamRoundTrip,
    ::testing::Combine(::testing::ValuesIn(kAlgorithms), ::testing::Values(1, 7, 100, 4096)),
    [](const ::testing::TestParamInfo<VellumBLOBStreamRoundTrip::ParamType>& info) {
        // Yields names such as ZLIB_block100. Each pair of algorithm and block size must give a
        // different name.
        return std::string(std::get<0>(info.param).name) + "_block" +
               std::to_string(std::get<1>(info.param));
    });

TEST(VellumBLOBStream, RoundTripWithDefaultBlockSizeAndLargeValue)
{
    for (const AlgCase& c : kAlgorithms) {
        SCOPED_TRACE(c.name);
        // bzip2 and PPM have no mode 0.
        const TVellumCompressionMode mode = (c.alg == caBZIP || c.alg == caPPM) ? 1 : 0;
        // Must match the default table for the mode in use. Two full blocks and 1000 bytes then
        // make the three blocks expected below.
        const int32_t bs = mode == 0 ? 102400 : 524288;
        Bytes v = MakeValue(2 * int64_t{bs} + 1000, 9);
        Stored st;
        Store(st, NewDescriptor(c.alg, mode, 0), v, 300000);
        TVellumCompressedBLOBStream again(st.host, false, st.descriptor);
        if (c.alg != caNONE) {
            EXPECT_EQ(st.descriptor.BlockSize, bs);
            EXPECT_EQ(st.descriptor.BlockCount, 3);
        }
        EXPECT_EQ(ReadAll(again, 200000), v);
    }
}

TEST(VellumBLOBStream, ValueAtAStartOffsetLeavesTheBytesBeforeItAlone)
{
    for (const AlgCase& c : kAlgorithms) {
        SCOPED_TRACE(c.name);
        Stored st;
        Bytes prefix = MakeValue(37, 3);
        // The 37 bytes stand in the host before the value is created at offset 37, so creating and
        // appending must neither cut nor overwrite them.
        st.host.data = prefix;
        Bytes v = MakeValue(500, 4);
        Store(st, NewDescriptor(c.alg, c.mode, 64, 37), v, 123);
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), st.host.data.begin()));
        // The host is put back to 0 to show that opening moves to StartOffset itself and does not
        // rely on where the host was left.
        st.host.pos = 0;
        TVellumCompressedBLOBStream again(st.host, false, st.descriptor);
        EXPECT_EQ(again.DataOffset(), 37);
        EXPECT_EQ(ReadAll(again, 50), v);
    }
}

TEST(VellumBLOBStream, TemporaryStreamHostInMemoryAndInAFile)
{
    // With a limit of 100 bytes the stored value outgrows memory and the host moves to a file;
    // with the default limit it stays in memory. Both have to behave alike under the same calls.
    for (int32_t limit : {TemporaryStreamMemoryLimit, 100}) {
        for (const AlgCase& c : kAlgorithms) {
            SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(limit));
            TVellumTemporaryStream host;
            host.MemoryLimit = limit;
            Bytes v = MakeValue(20000, 5);
            TVellumBLOBDescriptor d;
            {
                TVellumCompressedBLOBStream s(host, true, NewDescriptor(c.alg, c.mode, 3000));
                WriteAll(s, v, 2500);
                // 12345 is four blocks of 3000 and 345 bytes, so block 4 is cut inside and
                // recompressed on this host as well.
                s.SetSize(12345);
                d = s.Descriptor();
            }
            // Checks that the run really used the kind of storage it is meant to cover.
            EXPECT_EQ(host.InMemory(), limit == TemporaryStreamMemoryLimit);
            host.Seek(0, tw::soBeginning);
            TVellumCompressedBLOBStream again(host, false, d);
            Bytes expected(v.begin(), v.begin() + 12345);
            EXPECT_EQ(ReadAll(again, 4000), expected);
        }
    }
}

// ---- appends

TEST(VellumBLOBStream, AppendingAfterFullBlocksAddsABlockWithoutTouchingTheOthers)
{
    for (const AlgCase& c : kCompressed) {
        SCOPED_TRACE(c.name);
        const int32_t bs = 1000;
        Bytes v = MakeValue(2 * bs, 11);
        Stored st;
        Store(st, NewDescriptor(c.alg, c.mode, bs), v, 2 * bs);
        ASSERT_EQ(st.descriptor.BlockCount, 2);
        Bytes before = st.host.data;

        st.host.pos = 0;
        TVellumCompressedBLOBStream s(st.host, false, st.descriptor);
        // Opening leaves the position at the start of the value, and a compressed value accepts
        // bytes only at or after its end, so an append has to seek first.
        s.Seek(0, tw::soEnd);
        uint8_t one = 'x';
        ASSERT_EQ(s.Write(&one, 1), 1);
        EXPECT_EQ(s.Descriptor().BlockCount, 3);
        EXPECT_EQ(s.Descriptor().UncompressedSize, 2 * bs + 1);
        ASSERT_GT(st.host.data.size(), before.size());
        EXPECT_TRUE(std::equal(before.begin(), before.end(), st.host.data.begin())) << "earlier blocks rewritten";
        TVellumCompressedStreamBlockHeader third = HeaderAt(st.host.data, BlockOffset(s, 2));
        // The new header begins exactly where the old host bytes ended: two full blocks leave
        // nothing to refill.
        EXPECT_EQ(BlockOffset(s, 2), static_cast<int64_t>(before.size()));
        EXPECT_EQ(third.UncompressedSize, 1);
        EXPECT_EQ(third.NextHeaderDistance, third.CompressedSize + 20);

        v.push_back(one);
        TVellumCompressedBLOBStream again(st.host, false, s.Descriptor());
        EXPECT_EQ(ReadAll(again, 777), v);
    }
}

TEST(VellumBLOBStream, AppendingToAPartialBlockRewritesOnlyThatBlock)
{
    for (const AlgCase& c : kCompressed) {
        SCOPED_TRACE(c.name);
        const int32_t bs = 500;
        Bytes v = MakeValue(1234, 12);
        Stored st;
        Store(st, NewDescriptor(c.alg, c.mode, bs), v, 1234);
        st.host.pos = 0;
        TVellumCompressedBLOBStream s(st.host, false, st.descriptor);
        // 1234 bytes make blocks of 500, 500 and 234, so block 2 is the partial one. Its offset is
        // taken before the append and must still be right afterwards, because the block is
        // rewritten in place.
        int64_t lastOffset = BlockOffset(s, 2);
        Bytes before(st.host.data.begin(), st.host.data.begin() + lastOffset);

        Bytes more = MakeValue(900, 13);
        s.Seek(0, tw::soEnd);
        // Of the 900 bytes, 266 fill block 2 up to 500, the next 500 make block 3, and 134 remain
        // for block 4.
        ASSERT_EQ(s.Write(more.data(), 900), 900);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), st.host.data.begin()));
        EXPECT_EQ(s.Descriptor().BlockCount, 5);  // 1234 + 900 = 2134 -> 4 full blocks and 134
        EXPECT_EQ(HeaderAt(st.host.data, lastOffset).UncompressedSize, bs);
        EXPECT_EQ(HeaderAt(st.host.data, BlockOffset(s, 4)).UncompressedSize, 134);

        v.insert(v.end(), more.begin(), more.end());
        TVellumCompressedBLOBStream again(st.host, false, s.Descriptor());
        EXPECT_EQ(ReadAll(again, 1000), v);
    }
}

TEST(VellumBLOBStream, WritingPastTheEndFillsTheGapWithZeros)
{
    for (const AlgCase& c : kAlgorithms) {
        SCOPED_TRACE(c.name);
        HostStream host;
        TVellumCompressedBLOBStream s(host, true, NewDescriptor(c.alg, c.mode, 100));
        // Seeking past the end is allowed and changes no size. Only the write that follows creates
        // the 5 zero bytes, which share one block with the 10 written bytes.
        EXPECT_EQ(s.Seek(5, tw::soBeginning), 5);
        Bytes ten = MakeValue(10, 14);
        ASSERT_EQ(s.Write(ten.data(), 10), 10);
        EXPECT_EQ(s.GetSize(), 15);
        EXPECT_EQ(s.Position(), 15);
        if (c.alg != caNONE) {
            EXPECT_EQ(s.Descriptor().BlockCount, 1);
        }
        Bytes expected(5, 0);
        expected.insert(expected.end(), ten.begin(), ten.end());
        EXPECT_EQ(ReadAll(s, 100), expected);
    }
}

// A raw value can be overwritten in place. A block chain cannot, since a changed block may
// compress to another length, so such a write returns 0 and leaves both position and size alone.
TEST(VellumBLOBStream, WritingBelowTheSizeAppendsOnlyWhenCompressed)
{
    for (const AlgCase& c : kAlgorithms) {
        SCOPED_TRACE(c.name);
        HostStream host;
        TVellumCompressedBLOBStream s(host, true, NewDescriptor(c.alg, c.mode, 8));
        Bytes v = MakeValue(20, 15);
        WriteAll(s, v, 20);
        s.Seek(3, tw::soBeginning);
        const uint8_t abc[3] = {'A', 'B', 'C'};
        if (c.alg == caNONE) {
            EXPECT_EQ(s.Write(abc, 3), 3);
            std::memcpy(v.data() + 3, abc, 3);
        } else {
            EXPECT_EQ(s.Write(abc, 3), 0);
            EXPECT_EQ(s.Position(), 3);
        }
        EXPECT_EQ(s.GetSize(), 20);
        EXPECT_EQ(ReadAll(s, 7), v);
    }
}

// ---- positions

TEST(VellumBLOBStream, SeekOriginsAndPositionsOutsideTheValue)
{
    for (const AlgCase& c : kAlgorithms) {
        SCOPED_TRACE(c.name);
        HostStream host;
        TVellumCompressedBLOBStream s(host, true, NewDescriptor(c.alg, c.mode, 16));
        Bytes v = MakeValue(50, 16);
        WriteAll(s, v, 50);
        EXPECT_EQ(s.Seek(10, tw::soBeginning), 10);
        EXPECT_EQ(s.Seek(5, tw::soCurrent), 15);
        EXPECT_EQ(s.Seek(-5, tw::soEnd), 45);
        // From 45, moving back by 100 stops at 0 instead of giving a negative position. The
        // INT64_MIN case checks that the clamp also holds at the far end of the range.
        EXPECT_EQ(s.Seek(-100, tw::soCurrent), 0);
        EXPECT_EQ(s.Seek(INT64_MIN, tw::soBeginning), 0);
        // The position is 0 by now, so an origin outside the enum has to give 0 and not 7.
        EXPECT_EQ(s.Seek(7, static_cast<tw::TSeekOrigin>(9)), 0);

        uint8_t buf[10];
        EXPECT_EQ(s.Seek(50, tw::soBeginning), 50);
        EXPECT_EQ(s.Read(buf, 10), 0);
        // A position beyond the end is kept, reads there return 0, and the size stays 50. The gap
        // would be filled only by a later write.
        EXPECT_EQ(s.Seek(80, tw::soBeginning), 80);
        EXPECT_EQ(s.Read(buf, 10), 0);
        EXPECT_EQ(s.Position(), 80);
        EXPECT_EQ(s.GetSize(), 50);
        EXPECT_EQ(s.Size(), 50);
        EXPECT_EQ(s.Seek(45, tw::soBeginning), 45);
        EXPECT_EQ(s.Read(buf, 10), 5);
        EXPECT_EQ(0, std::memcmp(buf, v.data() + 45, 5));
        EXPECT_EQ(s.Read(buf, 0), 0);
        EXPECT_EQ(s.Read(buf, -1), 0);
    }
}

TEST(VellumBLOBStream, RawValueReadsStopAtItsSize)
{
    // A host holding more than the value: the bytes after it are not part of it.
    Stored st;
    st.host.data = MakeValue(300, 17);
    TVellumBLOBDescriptor d = NewDescriptor(caNONE, 0, 0, 100);
    // The value covers host offsets 100 to 149. A raw value has no headers to mark its end, so the
    // descriptor's size is the only limit on reading.
    d.UncompressedSize = 50;
    TVellumCompressedBLOBStream s(st.host, false, d);
    Bytes got = ReadAll(s, 1000);
    EXPECT_EQ(got, Bytes(st.host.data.begin() + 100, st.host.data.begin() + 150));
}

// ---- truncate and extend

TEST(VellumBLOBStream, TruncatingToWholeBlocksDropsBlocksAndKeepsTheHostTail)
{
    for (const AlgCase& c : kCompressed) {
        SCOPED_TRACE(c.name);
        const int32_t bs = 300;
        Bytes v = MakeValue(1000, 18);
        Stored st;
        Store(st, NewDescriptor(c.alg, c.mode, bs), v, 1000);
        st.host.pos = 0;
        TVellumCompressedBLOBStream s(st.host, false, st.descriptor);
        size_t hostBefore = st.host.data.size();
        s.Seek(0, tw::soEnd);
        // The 1000 bytes are blocks of 300, 300, 300 and 100. Cutting at 600 falls on a boundary,
        // so nothing needs recompressing: the block count drops to 2 and the host keeps its
        // length. A reader ignores the tail because it follows the block count.
        s.SetSize(600);
        EXPECT_EQ(s.GetSize(), 600);
        EXPECT_EQ(s.Position(), 600);
        EXPECT_EQ(s.Descriptor().BlockCount, 2);
        EXPECT_EQ(s.Descriptor().UncompressedSize, 600);
        EXPECT_EQ(st.host.data.size(), hostBefore);
        Bytes expected(v.begin(), v.begin() + 600);
        EXPECT_EQ(ReadAll(s, 256), expected);

        // An append overwrites the old tail.
        Bytes more = MakeValue(450, 19);
        s.Seek(0, tw::soEnd);
        ASSERT_EQ(s.Write(more.data(), 450), 450);
        expected.insert(expected.end(), more.begin(), more.end());
        TVellumCompressedBLOBStream again(st.host, false, s.Descriptor());
        EXPECT_EQ(ReadAll(again, 256), expected);
    }
}

TEST(VellumBLOBStream, TruncatingInsideABlockRecompressesIt)
{
    for (const AlgCase& c : kCompressed) {
        SCOPED_TRACE(c.name);
        const int32_t bs = 300;
        Bytes v = MakeValue(1000, 20);
        Stored st;
        Store(st, NewDescriptor(c.alg, c.mode, bs), v, 1000);
        st.host.pos = 0;
        TVellumCompressedBLOBStream s(st.host, false, st.descriptor);
        // Everything before the header of block 1. The cut at 400 falls inside block 1, so these
        // bytes must come through unchanged.
        Bytes firstBlock(st.host.data.begin(), st.host.data.begin() + BlockOffset(s, 1));
        s.Seek(900, tw::soBeginning);
        s.SetSize(400);
        EXPECT_EQ(s.Position(), 400);
        EXPECT_EQ(s.Descriptor().BlockCount, 2);
        TVellumCompressedStreamBlockHeader h = HeaderAt(st.host.data, BlockOffset(s, 1));
        EXPECT_EQ(h.UncompressedSize, 100);
        EXPECT_EQ(h.NextHeaderDistance, h.CompressedSize + 20);
        // Unlike a cut on a block boundary, this one shortens the host, which must end exactly
        // after the rewritten block.
        EXPECT_EQ(static_cast<int64_t>(st.host.data.size()), BlockOffset(s, 1) + h.NextHeaderDistance);
        EXPECT_TRUE(std::equal(firstBlock.begin(), firstBlock.end(), st.host.data.begin()));

        // Now the cut falls inside block 0, so the first header itself is rewritten.
        s.SetSize(1);
        EXPECT_EQ(s.Descriptor().BlockCount, 1);
        EXPECT_EQ(HeaderAt(st.host.data, 0).UncompressedSize, 1);
        TVellumCompressedBLOBStream again(st.host, false, s.Descriptor());
        EXPECT_EQ(ReadAll(again, 10), Bytes(1, v[0]));

        s.SetSize(0);
        EXPECT_EQ(s.Descriptor().BlockCount, 0);
        EXPECT_EQ(s.GetSize(), 0);
        EXPECT_EQ(s.CompressedSize(), 0);
    }
}

TEST(VellumBLOBStream, TruncateAndExtendOfARawValue)
{
    Stored st;
    Bytes v = MakeValue(100, 21);
    Store(st, NewDescriptor(caNONE, 0, 0), v, 100);
    TVellumCompressedBLOBStream s(st.host, false, st.descriptor);
    s.Seek(80, tw::soBeginning);
    // A raw value is cut in the host itself, and the position of 80 is pulled back to the new end
    // at 60.
    s.SetSize(60);
    EXPECT_EQ(st.host.data.size(), 60u);
    EXPECT_EQ(s.Position(), 60);
    s.Seek(10, tw::soBeginning);
    s.SetSize(90);
    EXPECT_EQ(s.Position(), 10);
    EXPECT_EQ(s.Descriptor().UncompressedSize, 90);
    Bytes expected(v.begin(), v.begin() + 60);
    // Bytes 60 to 89 must come back as zeros, not as the bytes that stood there before the cut.
    expected.resize(90, 0);
    EXPECT_EQ(ReadAll(s, 17), expected);
}

TEST(VellumBLOBStream, ExtendAppendsZerosAndKeepsThePosition)
{
    for (const AlgCase& c : kCompressed) {
        SCOPED_TRACE(c.name);
        HostStream host;
        TVellumCompressedBLOBStream s(host, true, NewDescriptor(c.alg, c.mode, 64));
        Bytes v = MakeValue(70, 22);
        WriteAll(s, v, 70);
        s.Seek(3, tw::soBeginning);
        // Growing from 70 to 300 in blocks of 64 fills up the short block 1 and adds zero blocks:
        // 4 * 64 = 256 and a last block of 44 make five. The position of 3 must survive, although
        // the zeros are appended at the end.
        s.SetSize(300);
        EXPECT_EQ(s.Position(), 3);
        EXPECT_EQ(s.GetSize(), 300);
        EXPECT_EQ(s.Descriptor().BlockCount, 5);
        EXPECT_EQ(s.Descriptor().UncompressedSize, 300);
        Bytes expected = v;
        expected.resize(300, 0);
        TVellumCompressedBLOBStream again(host, false, s.Descriptor());
        EXPECT_EQ(ReadAll(again, 100), expected);
    }
}

// ---- statistics and read-only use

TEST(VellumBLOBStream, Statistics)
{
    for (const AlgCase& c : kAlgorithms) {
        SCOPED_TRACE(c.name);
        HostStream host;
        TVellumCompressedBLOBStream s(host, true, NewDescriptor(c.alg, c.mode, 4096));
        EXPECT_EQ(s.CompressedSize(), 0);
        EXPECT_EQ(s.CompressionRatio(), 0);
        Bytes v = MakeValue(10000, 23);
        WriteAll(s, v, 10000);
        if (c.alg == caNONE) {
            EXPECT_EQ(s.CompressedSize(), 10000);
            // The ratio is the percentage saved, so 0 means that nothing was saved, which is also
            // the answer for an empty value.
            EXPECT_EQ(s.CompressionRatio(), 0);
            EXPECT_EQ(s.Headers(), nullptr);
        } else {
            int64_t sum = 0;
            for (int64_t i = 0; i < s.Headers()->Count; ++i) sum += s.Headers()->Items[static_cast<size_t>(i)].CompressedSize;
            EXPECT_EQ(s.CompressedSize(), sum);
            // CompressedSize counts only the compressed bytes. The space used in the host is
            // larger by 20 bytes for each block header.
            EXPECT_EQ(s.GetHostSize(), sum + 20 * s.Headers()->Count);
            EXPECT_DOUBLE_EQ(s.CompressionRatio(), (1.0 - static_cast<double>(sum) / 10000.0) * 100.0);
            EXPECT_GT(s.CompressionRatio(), 50.0);
            // A reopened value reports the same figures.
            TVellumCompressedBLOBStream again(host, false, s.Descriptor());
            EXPECT_EQ(again.CompressedSize(), sum);
            EXPECT_DOUBLE_EQ(again.CompressionRatio(), s.CompressionRatio());
        }
        s.SetSize(0);
        EXPECT_EQ(s.CompressedSize(), 0);
        EXPECT_EQ(s.CompressionRatio(), 0);
    }
}

TEST(VellumBLOBStream, ReadingLeavesTheHostAndDescriptorAsTheyWere)
{
    for (const AlgCase& c : kAlgorithms) {
        SCOPED_TRACE(c.name);
        Stored st;
        Bytes v = MakeValue(3000, 24);
        Store(st, NewDescriptor(c.alg, c.mode, 512), v, 3000);
        Bytes before = st.host.data;
        st.host.pos = 0;
        TVellumCompressedBLOBStream s(st.host, false, st.descriptor);
        EXPECT_EQ(ReadAll(s, 100), v);
        EXPECT_EQ(ReadAll(s, 5000), v);
        uint8_t b;
        // Seeks near the end after full reads, to check that the last block is also reached
        // directly and not only in sequence.
        s.Seek(2999, tw::soBeginning);
        EXPECT_EQ(s.Read(&b, 1), 1);
        EXPECT_EQ(b, v[2999]);
        EXPECT_EQ(st.host.data, before);
        EXPECT_EQ(s.Descriptor().BlockCount, st.descriptor.BlockCount);
        EXPECT_EQ(s.Descriptor().UncompressedSize, st.descriptor.UncompressedSize);
    }
}

// ---- errors

TEST(VellumBLOBStreamErrors, CompressionThatFailsRaises10085)
{
    HostStream host;
    TVellumCompressedBLOBStream s(host, true, NewDescriptor(caBZIP, 0, 100));  // bzip2 has no mode 0
    uint8_t b[5] = {1, 2, 3, 4, 5};
    auto r = RaisedBy([&] { s.Write(b, 5); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 10085);
    EXPECT_EQ(r->message,
              "Compress buffer failed. CompAlg = 2, CompMode = 0, InSize = 5, OutSize = 0 - Native error: 10085");
    // Compression fails before anything counts as stored, so the value stays empty with no blocks.
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(s.Descriptor().BlockCount, 0);
}

// Checks made while opening a stored value: sizes, distances and lengths of every header,
// before any of them is used.
TEST(VellumBLOBStreamErrors, InvalidStoredHeadersAndDescriptors)
{
    const int32_t bs = 100;
    Stored base;
    Bytes v = MakeValue(250, 25);
    Store(base, NewDescriptor(caZLIB, 6, bs), v, 250);
    // The 250 bytes make blocks of 100, 100 and 50. The cases rely on block 2 being the short last
    // one and on blocks 0 and 1 being full.
    ASSERT_EQ(base.descriptor.BlockCount, 3);
    const TVellumCompressedStreamBlockHeader h0 = HeaderAt(base.host.data, 0);
    // The header positions are found by following the distances, the same chain that opening
    // walks.
    const int64_t off1 = h0.NextHeaderDistance;
    const TVellumCompressedStreamBlockHeader h1 = HeaderAt(base.host.data, off1);
    const int64_t off2 = off1 + h1.NextHeaderDistance;
    const TVellumCompressedStreamBlockHeader h2 = HeaderAt(base.host.data, off2);
    const int64_t hostSize = static_cast<int64_t>(base.host.data.size());

    struct Case {
        const char* name;
        std::function<void(Bytes&, TVellumBLOBDescriptor&)> damage;
        int32_t code;
        std::string message;
    };
    // Builds a damage function that changes one header through f. Both at and f are captured by
    // value, because the function is stored in the case list and runs long after this call has
    // returned.
    auto header = [](int64_t at, std::function<void(TVellumCompressedStreamBlockHeader&)> f) {
        return [at, f](Bytes& host, TVellumBLOBDescriptor&) {
            auto h = HeaderAt(host, at);
            f(h);
            PutHeader(host, at, h);
        };
    };
    // Builds the expected text from the damaged values. The message must name the first block that
    // breaks a rule and quote what its header says. The rules: compressed size above 0, distance
    // equal to it plus 20, uncompressed size from 1 to the block size, and exactly the block size
    // for blocks before the last.
    auto bad = [&](int block, int64_t comp, int64_t uncomp, int64_t dist) {
        return tw::Format("Invalid BLOB block header. Block = %d, CompSize = %d, UncompSize = %d, "
                          "NextHeaderDistance = %d, BlockSize = %d - Native error: 10084",
                          {block, comp, uncomp, dist, bs});
    };
    const std::vector<Case> cases = {
        {"distance not size + 20", header(off1, [](auto& h) { h.NextHeaderDistance += 1; }), 10084,
         bad(1, h1.CompressedSize, h1.UncompressedSize, h1.NextHeaderDistance + 1)},
        {"distance pointing back", header(0, [](auto& h) { h.NextHeaderDistance = 0; }), 10084,
         bad(0, h0.CompressedSize, h0.UncompressedSize, 0)},
        {"compressed size 0", header(off2, [](auto& h) { h.CompressedSize = 0; h.NextHeaderDistance = 20; }), 10084,
         bad(2, 0, h2.UncompressedSize, 20)},
        {"negative compressed size",
         header(0, [](auto& h) { h.CompressedSize = -50; h.NextHeaderDistance = -30; }), 10084,
         bad(0, -50, h0.UncompressedSize, -30)},
        {"uncompressed size 0", header(off2, [](auto& h) { h.UncompressedSize = 0; }), 10084,
         bad(2, h2.CompressedSize, 0, h2.NextHeaderDistance)},
        {"uncompressed size above the block size", header(off2, [](auto& h) { h.UncompressedSize = 0x7FFFFFFF; }),
         10084, bad(2, h2.CompressedSize, 0x7FFFFFFF, h2.NextHeaderDistance)},
        {"short block before the last", header(off1, [](auto& h) { h.UncompressedSize = 99; }), 10084,
         bad(1, h1.CompressedSize, 99, h1.NextHeaderDistance)},
        {"compressed bytes past the host's end",
         header(off2, [](auto& h) { h.CompressedSize = 0x7FFFFF00; h.NextHeaderDistance = 0x7FFFFF00 + 20; }),
         10082,
         tw::Format("Stream size = %d too small. Should be at least = %d - Native error: 10082",
                    {hostSize, off2 + 0x7FFFFF00 + 20})},
        {"last block cut short", [&](Bytes& host, TVellumBLOBDescriptor&) { host.resize(host.size() - 1); }, 10082,
         tw::Format("Stream size = %d too small. Should be at least = %d - Native error: 10082",
                    {hostSize - 1, hostSize})},
        {"more blocks than headers", [](Bytes&, TVellumBLOBDescriptor& d) { d.BlockCount = 4; }, 10084,
         bad(2, h2.CompressedSize, h2.UncompressedSize, h2.NextHeaderDistance)},
        {"more full blocks than headers",
         [&](Bytes& host, TVellumBLOBDescriptor& d) {
             // Cutting at off2 leaves two full blocks with valid headers, so the third is noticed
             // only because no 20 bytes are left for its header. In the case before, a count of 4
             // makes the short block 2 a block before the last, and its 50 bytes break the rule
             // instead.
             host.resize(static_cast<size_t>(off2));
             d.BlockCount = 3;
         },
         10082,
         tw::Format("Stream size = %d too small. Should be at least = %d - Native error: 10082",
                    {off2, off2 + 20})},
        {"header cut short", [&](Bytes& host, TVellumBLOBDescriptor&) { host.resize(static_cast<size_t>(off2 + 19)); },
         10082,
         tw::Format("Stream size = %d too small. Should be at least = %d - Native error: 10082",
                    {off2 + 19, off2 + 20})},
        {"negative block count", [](Bytes&, TVellumBLOBDescriptor& d) { d.BlockCount = -1; }, 10084,
         tw::Format("Invalid BLOB descriptor. BlockSize = %d, BlockCount = %d, UncompressedSize = %d, "
                    "StartOffset = %d - Native error: 10084",
                    {bs, -1, 250, 0})},
        {"block size 0", [](Bytes&, TVellumBLOBDescriptor& d) { d.BlockSize = 0; }, 10084,
         tw::Format("Invalid BLOB descriptor. BlockSize = %d, BlockCount = %d, UncompressedSize = %d, "
                    "StartOffset = %d - Native error: 10084",
                    {0, 3, 250, 0})},
        {"block size other than the writer's", [](Bytes&, TVellumBLOBDescriptor& d) { d.BlockSize = 64; }, 10084,
         tw::Format("Invalid BLOB block header. Block = %d, CompSize = %d, UncompSize = %d, "
                    "NextHeaderDistance = %d, BlockSize = %d - Native error: 10084",
                    {0, h0.CompressedSize, 100, h0.NextHeaderDistance, 64})},
        {"negative start offset", [](Bytes&, TVellumBLOBDescriptor& d) { d.StartOffset = -20; }, 10103,
         tw::Format("Cannot set stream position to %d. Position = %d, Size = %d - Native error: 10103",
                    {-20, 0, hostSize})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copies of host and descriptor, so no case sees the damage of
        // another.
        HostStream host(base.host.data);
        TVellumBLOBDescriptor d = base.descriptor;
        c.damage(host.data, d);
        // The error has to come from the constructor alone; nothing is read here.
        auto r = RaisedBy([&] { TVellumCompressedBLOBStream s(host, false, d); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, c.code);
        EXPECT_EQ(r->message, c.message);
    }
}

TEST(VellumBLOBStreamErrors, RawValueLongerThanItsHostRaises10081)
{
    HostStream host(MakeValue(40, 26));
    TVellumBLOBDescriptor d = NewDescriptor(caNONE, 0, 0, 10);
    // Starting at 10, a value of 31 bytes would need a host of 41 and this one has 40. The size of
    // 30 further down fits exactly and must open without an error.
    d.UncompressedSize = 31;
    auto r = RaisedBy([&] { TVellumCompressedBLOBStream s(host, false, d); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 10081);
    EXPECT_EQ(r->message, "Stream size = 40 too small. Should be at least = 41 - Native error: 10081");
    d.UncompressedSize = 30;
    EXPECT_FALSE(RaisedBy([&] { TVellumCompressedBLOBStream s(host, false, d); }));
    d.UncompressedSize = -1;
    r = RaisedBy([&] { TVellumCompressedBLOBStream s(host, false, d); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 10084);
    // A stored size near the top of int64 past a start offset: the end it needs cannot be
    // added up, and the message says the largest one.
    d.StartOffset = 1024;
    // Adding 1024 to this size exceeds INT64_MAX, so the required end has to be capped before it
    // is compared. A wrapped, negative sum would look as if it fitted.
    d.UncompressedSize = INT64_MAX - 131;
    r = RaisedBy([&] { TVellumCompressedBLOBStream s(host, false, d); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 10081);
    EXPECT_EQ(r->message,
              "Stream size = 40 too small. Should be at least = 9223372036854775807 - Native error: 10081");
}

TEST(VellumBLOBStreamErrors, DamagedBlocksAreCaughtWhenRead)
{
    const int32_t bs = 100;
    for (const AlgCase& c : kCompressed) {
        SCOPED_TRACE(c.name);
        Stored base;
        Bytes v = MakeValue(250, 27);
        Store(base, NewDescriptor(c.alg, c.mode, bs), v, 250);
        const int64_t off1 = HeaderAt(base.host.data, 0).NextHeaderDistance;
        const TVellumCompressedStreamBlockHeader h1 = HeaderAt(base.host.data, off1);

        // A CRC that does not match the bytes.
        {
            HostStream host(base.host.data);
            auto h = h1;
            // Flips the highest and the lowest bit of the stored checksum. Opening still succeeds
            // because the header's sizes and distance agree; the checksum is compared only when
            // the block is read.
            h.Crc32 ^= 0x80000001u;
            PutHeader(host.data, off1, h);
            TVellumCompressedBLOBStream s(host, false, base.descriptor);
            uint8_t buf[300];
            // Block 0 is read first to show that damage in block 1 does not disturb its neighbour.
            // The next read starts at 50 and runs into block 1, where it must fail.
            EXPECT_EQ(s.Read(buf, 50), 50);  // block 0 is sound
            auto r = RaisedBy([&] { s.Read(buf, 100); });
            ASSERT_TRUE(r);
            EXPECT_EQ(r->code, 10089);
            EXPECT_EQ(r->message, tw::Format("Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d - Native "
                                             "error: 10089",
                                             {h1.Crc32, h.Crc32}));
        }
        // Compressed bytes that vanish after the value was opened.
        {
            HostStream host(base.host.data);
            TVellumCompressedBLOBStream s(host, false, base.descriptor);
            // Keeps the header of block 1 and 5 of its compressed bytes. The headers were taken in
            // on opening, so the loss shows only when the read gets 5 bytes where the header
            // promises more.
            host.data.resize(static_cast<size_t>(off1 + 25));
            s.Seek(150, tw::soBeginning);
            uint8_t buf[10];
            auto r = RaisedBy([&] { s.Read(buf, 10); });
            ASSERT_TRUE(r);
            EXPECT_EQ(r->code, 10086);
            EXPECT_EQ(r->message,
                      tw::Format("Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes "
                                 "Read = %d - Native error: 10086",
                                 {off1 + 20, off1 + 25, h1.CompressedSize, 5}));
        }
        // An unknown algorithm cannot decompress anything.
        {
            HostStream host(base.host.data);
            TVellumBLOBDescriptor d = base.descriptor;
            // Opening checks only the chain, which is intact, so the unknown algorithm is reported
            // at the first read.
            d.CompressionAlgorithm = 9;
            TVellumCompressedBLOBStream s(host, false, d);
            uint8_t buf[10];
            auto r = RaisedBy([&] { s.Read(buf, 10); });
            ASSERT_TRUE(r);
            EXPECT_EQ(r->code, 10087);
            // rfind with position 0 can match only at the start, which makes this a prefix test;
            // the sizes after the prefix depend on the algorithm.
            EXPECT_EQ(r->message.rfind("Decompress buffer failed. CompAlg = 9, InSize = ", 0), 0u) << r->message;
        }
    }
}

TEST(VellumBLOBStreamErrors, WrongUncompressedSizeInTheLastHeaderRaises10088)
{
    Stored base;
    Bytes v = MakeValue(250, 28);
    Store(base, NewDescriptor(caZLIB, 6, 100), v, 250);
    HostStream host(base.host.data);
    TVellumCompressedBLOBStream probe(host, false, base.descriptor);
    int64_t off2 = BlockOffset(probe, 2);
    auto h = HeaderAt(host.data, off2);
    // A last block may hold anything from 1 to 100 bytes, so 40 passes the checks made on opening.
    // The mismatch appears only when the block decompresses to 50.
    h.UncompressedSize = 40;  // it holds 50
    PutHeader(host.data, off2, h);
    host.pos = 0;
    TVellumBLOBDescriptor d = base.descriptor;
    TVellumCompressedBLOBStream s(host, false, d);
    // 100 + 100 + 40 from the headers replaces the 250 in the descriptor that was passed in.
    EXPECT_EQ(s.GetSize(), 240);  // the chain is what the value is
    EXPECT_EQ(s.Descriptor().UncompressedSize, 240);
    s.Seek(200, tw::soBeginning);
    uint8_t buf[40];
    auto r = RaisedBy([&] { s.Read(buf, 40); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 10088);
    EXPECT_EQ(r->message, "Decompress buffer failed. UncompSize = 50, Header.UncompSize = 40 - Native error: 10088");
}

// A single changed byte of a stored chain either raises an engine error, at the latest when its
// block is read, or leaves the value as it was (a bit of padding, say); it is never read as
// another value.
TEST(VellumBLOBStreamErrors, ChangedBytesNeverReadAsAnotherValue)
{
    for (const AlgCase& c : kCompressed) {
        SCOPED_TRACE(c.name);
        Stored base;
        Bytes v = MakeValue(130, 29);
        Store(base, NewDescriptor(c.alg, c.mode, 50), v, 130);
        for (size_t i = 0; i < base.host.data.size(); ++i) {
            // One pattern changes a single bit and the other four bits of the byte, so each stored
            // byte, header or data, is tried with a small and a larger change.
            for (uint8_t flip : {uint8_t{0x01}, uint8_t{0xA5}}) {
                HostStream host(base.host.data);
                host.data[i] ^= flip;
                auto r = RaisedBy([&] {
                    TVellumCompressedBLOBStream s(host, false, base.descriptor);
                    Bytes got = ReadAll(s, 64);
                    if (got != v) throw std::runtime_error("damaged value read as sound");
                });
                // Nothing raised means the value read back equal, which is an accepted outcome.
                if (!r) continue;
                // Only the codes of the open checks and of the read and decompress steps are
                // accepted. A code from writing or positioning would mean that the damage had led
                // somewhere else.
                EXPECT_TRUE(r->code == 10082 || r->code == 10084 || (r->code >= 10086 && r->code <= 10089))
                    << "byte " << i << ": " << r->message;
            }
        }
    }
}

// ---- a host that refuses positions or bytes

TEST(VellumBLOBStreamErrors, HostFailuresWhileWriting)
{
    const int32_t bs = 100;
    Stored base;
    Bytes v = MakeValue(200, 30);  // two full blocks
    Store(base, NewDescriptor(caZLIB, 6, bs), v, 200);
    const int64_t hostSize = static_cast<int64_t>(base.host.data.size());
    const auto h0 = HeaderAt(base.host.data, 0);
    const uint8_t more[30] = {};

    auto posText = [](int32_t code, int64_t to, int64_t at, int64_t size) {
        return tw::Format("Cannot set stream position to %d. Position = %d, Size = %d - Native error: %5d",
                          {to, at, size, code});
    };
    // Create cannot reach the start.
    {
        HostStream host(base.host.data);
        host.unreachable = {0};
        // The refused Seek leaves the host at 5, and the message must quote that position.
        host.pos = 5;
        auto r = RaisedBy([&] { TVellumCompressedBLOBStream s(host, false, base.descriptor); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->message, posText(10103, 0, 5, hostSize));
    }
    // Loading cannot reach the next header.
    {
        HostStream host(base.host.data);
        // Reading the first header leaves the host at 20, which is the position the message quotes
        // when the move to the second header is refused.
        host.unreachable = {h0.NextHeaderDistance};
        auto r = RaisedBy([&] { TVellumCompressedBLOBStream s(host, false, base.descriptor); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->message, posText(10083, h0.NextHeaderDistance, 20, hostSize));
    }
    // The append position cannot be reached.
    {
        HostStream host(base.host.data);
        TVellumCompressedBLOBStream s(host, false, base.descriptor);
        host.pos = 0;
        // Both blocks are full, so the append has to start at the end of the host, which is now
        // refused. Setting this after opening keeps the load itself from failing.
        host.unreachable = {hostSize};
        s.Seek(0, tw::soEnd);
        auto r = RaisedBy([&] { s.Write(more, 30); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->message, posText(10102, hostSize, 0, hostSize));
        // A failed append must leave size and block count as they were, and once the host obeys
        // again the same stream still reads the whole value.
        EXPECT_EQ(s.GetSize(), 200);
        EXPECT_EQ(s.Descriptor().BlockCount, 2);
        host.unreachable.clear();
        EXPECT_EQ(ReadAll(s, 64), v);
    }
    // A partly filled last block cannot be reached for writing.
    {
        Stored partial;
        Store(partial, NewDescriptor(caZLIB, 6, bs), Bytes(v.begin(), v.begin() + 150), 150);
        HostStream host(partial.host.data);
        TVellumCompressedBLOBStream s(host, false, partial.descriptor);
        int64_t off1 = BlockOffset(s, 1);
        host.pos = 0;
        // The 150 bytes leave block 1 half full, so the append has to write that block again from
        // its header. Only the header's offset is refused.
        host.unreachable = {off1};
        s.Seek(0, tw::soEnd);
        auto r = RaisedBy([&] { s.Write(more, 30); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, 10099);
        EXPECT_EQ(s.GetSize(), 150);
    }
    // Header and bytes of a new block written short.
    const std::pair<int64_t, int32_t> shortWrites[] = {{hostSize + 10, 10100}, {hostSize + 25, 10101}};
    for (auto [limit, code] : shortWrites) {
        HostStream host(base.host.data);
        TVellumCompressedBLOBStream s(host, false, base.descriptor);
        host.writeLimit = limit;
        s.Seek(0, tw::soEnd);
        auto r = RaisedBy([&] { s.Write(more, 30); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, code);
        EXPECT_EQ(r->message.rfind(tw::Format("Cannot write to stream. Position = %d, Stream size = ",
                                              {code == 10100 ? hostSize : hostSize + 20}),
                                   0),
                  0u)
            << r->message;
        // What was whole before the failure is still read.
        EXPECT_EQ(s.GetSize(), 200);
        EXPECT_EQ(s.Descriptor().BlockCount, 2);
        EXPECT_EQ(ReadAll(s, 64), v);
    }
}

TEST(VellumBLOBStreamErrors, HostFailuresWhileTruncating)
{
    const int32_t bs = 100;
    Stored base;
    Bytes v = MakeValue(250, 31);
    Store(base, NewDescriptor(caZLIB, 6, bs), v, 250);
    const int64_t hostSize = static_cast<int64_t>(base.host.data.size());
    const int64_t off1 = HeaderAt(base.host.data, 0).NextHeaderDistance;

    {
        HostStream host(base.host.data);
        TVellumCompressedBLOBStream s(host, false, base.descriptor);
        // Cutting to 150 falls inside block 1, so the host is first shortened to off1, where that
        // block is written again. The size is checked after SetSize, which is how a host that
        // ignores the call is found out.
        host.ignoreSetSize = true;
        auto r = RaisedBy([&] { s.SetSize(150); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->message, tw::Format("Invalid stream size = %d. Should be = %d - Native error: 10093",
                                         {hostSize, off1}));
    }
    {
        HostStream host(base.host.data);
        TVellumCompressedBLOBStream s(host, false, base.descriptor);
        const int64_t off2 = off1 + HeaderAt(host.data, off1).NextHeaderDistance;
        host.unreachable = {off1};
        // Without the pull-back the host stays at off2 after block 1 has been read, so the refused
        // move to off1 shows as a different position. With it, the host would already stand at
        // off1 and the refusal would pass unnoticed.
        host.clampOnSetSize = false;
        auto r = RaisedBy([&] { s.SetSize(150); });
        ASSERT_TRUE(r);
        // Reading block 1 left the host after its bytes.
        EXPECT_EQ(r->message, tw::Format("Cannot set stream position to %d. Position = %d, Size = %d - Native "
                                         "error: 10094",
                                         {off1, off2, off1}));
    }
    // As with appends, 10 bytes cut the rewritten header short and 25 cut the compressed bytes
    // short, here with codes of their own.
    for (auto [extra, code] : {std::pair<int64_t, int32_t>{10, 10095}, {25, 10096}}) {
        HostStream host(base.host.data);
        TVellumCompressedBLOBStream s(host, false, base.descriptor);
        host.writeLimit = off1 + extra;
        auto r = RaisedBy([&] { s.SetSize(150); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->message, tw::Format("Error writing to stream - Native error: %.5d", {code}));
    }
}

TEST(VellumBLOBStreamErrors, NegativeSizesAreRefused)
{
    {
        HostStream host;
        // For a new value 0 selects the default block size, while a negative size is refused in
        // the constructor.
        auto r = RaisedBy([&] { TVellumCompressedBLOBStream s(host, true, NewDescriptor(caZLIB, 6, -5)); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->message, "Invalid BLOB descriptor. BlockSize = -5, BlockCount = 0, UncompressedSize = 0, "
                              "StartOffset = 0 - Native error: 10084");
    }
    for (const AlgCase& c : kAlgorithms) {
        HostStream host;
        TVellumCompressedBLOBStream s(host, true, NewDescriptor(c.alg, c.mode, 10));
        // The size is refused for raw and compressed values alike, with the same code as a host
        // that ends up at the wrong size.
        auto r = RaisedBy([&] { s.SetSize(-1); });
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->code, 10093);
    }
}
