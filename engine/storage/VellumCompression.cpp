/*
 * Compresses and restores byte buffers with zlib, bzip2 or PPM, maps algorithm names to ids and
 * continues a CRC-32. The dispatchers clear the outputs, check the arguments, choose a branch by
 * algorithm id and turn anything thrown into false. Each zlib or bzip2 wrapper writes to a local
 * vector, enlarges it while the library still has output to deliver, then trims it and moves it
 * into OutBuf, so a failure midway publishes no partial data. Calls share nothing but constant
 * tables.
 */
#include "engine/storage/VellumCompression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "engine/storage/VellumPPM.h"
#include "platform/Format.h"

namespace vellum {

// Entries must stay upper case: the lookup by name upper-cases only its argument before comparing.
const std::string CompressionAlgorithmNames[4] = {"NONE", "ZLIB", "BZIP", "PPM"};

// Both tables are indexed by mode: mode 5 gives order 7 with 30 MB, mode 6 order 8 with the same
// 30 MB.
const uint8_t PPMModelOrder[10] = {0, 2, 3, 4, 5, 7, 8, 10, 13, 16};
const uint8_t PPMModelMemoryMB[10] = {0, 2, 3, 7, 16, 30, 30, 45, 100, 100};

namespace {

constexpr int64_t kGrowStep = 256;

// For n >= 0: 0 stays 0, 1 and 256 give 256, 257 gives 512.
int64_t RoundUp256(int64_t n) { return (n + 255) / 256 * 256; }

// Initial output size of both compressors: input + 10 % + 12, rounded up to 256 bytes.
int64_t InitialCompressSize(int64_t inSize) { return RoundUp256(inSize + inSize / 10 + 12); }

// The libraries count in 32-bit quantities.
bool SizeFitsLibraries(int64_t n) { return n >= 0 && n <= INT32_MAX; }

// Output room a decompressor starts with. The expected size comes from a stored header and may
// be false: a few bytes claiming two gigabytes must not get them before any output exists. So
// the first buffer is no larger than deflate's largest expansion (1032 : 1) of the input, and
// grows toward the expected size by doubling as output actually arrives.
constexpr int64_t kLargestFirstExpansion = 1032;

// With 100 input bytes, step 256 and an estimate of 1,000,000, the first buffer is 103,200 bytes;
// an estimate of 500 gives exactly 500. The wrappers admit no estimate above INT32_MAX, so the
// result also fits the libraries' 32-bit room counters.
int64_t InitialDecompressSize(int64_t inSize, int64_t outEstimate, int64_t step)
{
    if (outEstimate == 0) return step;
    return std::min(outEstimate, std::max(step, inSize * kLargestFirstExpansion));
}

// Doubles up to the estimate, then adds one step at a time. Continuing the example above: 103,200,
// 206,400, 412,800, 825,600, 1,000,000, then 1,000,256. The result is larger than current as long
// as step is positive, so each round of a decompress loop gains room.
int64_t NextDecompressSize(int64_t current, int64_t outEstimate, int64_t step)
{
    if (current < outEstimate) return std::min(outEstimate, std::max(current * 2, current + step));
    return current + step;
}

// Count and size reach calloc separately, so an overflowing product yields null, which zlib
// reports as a memory error.
voidpf ZAlloc(voidpf, uInt items, uInt size) { return std::calloc(items, size); }
void ZFree(voidpf, voidpf address) { std::free(address); }
void* BZAlloc(void*, int items, int size) {
    // A negative count would turn into a huge size_t in the casts below; null makes bzip2 report a
    // memory error instead.
    if (items < 0 || size < 0) return nullptr;
    return std::malloc(static_cast<size_t>(items) * static_cast<size_t>(size));
}
void BZFree(void*, void* address) { std::free(address); }

// The table runs downward from code 2, hence index 2 - code: -2 gives index 4, "stream error", and
// -5 gives index 7, "buffer error". Codes outside -7..2 give an empty text.
std::string ZErrorMessage(int code) {
    static const char* const kMessages[10] = {"need dictionary", "stream end", "", "file error", "stream error",
                                              "data error", "insufficient memory", "buffer error",
                                              "incompatible version", ""};
    int index = 2 - code;
    if (index < 0 || index > 9) return "";
    return kMessages[index];
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Names

TVellumCompressionAlgorithm GetCompressionAlgorithmByName(const std::string& Name) {
    std::string upper;
    // The root locale keeps the result independent of the machine's language: under Turkish rules
    // the "i" of "zlib" would become a dotted capital and miss "ZLIB".
    icu::UnicodeString::fromUTF8(Name).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
    for (TVellumCompressionAlgorithm id = 0; id <= caLast; ++id)
        if (upper == CompressionAlgorithmNames[id]) return id;
    // An unknown name and "none" give the same id, so a caller cannot tell them apart from the
    // result.
    return caNONE;
}

const std::string& GetCompressionAlgorithmName(TVellumCompressionAlgorithm Id) {
    if (Id > caLast) throw tw::ERangeError(tw::Format("Compression algorithm %d out of range", {static_cast<int>(Id)}));
    return CompressionAlgorithmNames[Id];
}

// ---------------------------------------------------------------------------------------------
// Checks

int ZCheck(int Code) {
    // Zero and positive codes are not errors: Z_STREAM_END is 1, and the compress loop needs it
    // handed back to know when to stop.
    if (Code < 0) throw ECompressionError("ZLib error " + std::to_string(Code) + ": " + ZErrorMessage(Code));
    return Code;
}

int BZCompressCheck(int Code) {
    if (Code < 0) throw EBZCompressionError(tw::Format("error %d", {Code}));
    return Code;
}

int BZDecompressCheck(int Code) {
    if (Code < 0) throw EBZDecompressionError(tw::Format("error %d", {Code}));
    return Code;
}

void BZInternalError(int ErrCode) { throw EBZip2Error(tw::Format("Compression Error %d", {ErrCode})); }

// ---------------------------------------------------------------------------------------------
// zlib

void ZCompressBuffer(const void* InBuf, int64_t InSize, TVellumCompressionBuffer& OutBuf, int Level,
                     int64_t& OutSize) {
    OutSize = 0;
    if (!SizeFitsLibraries(InSize)) throw ECompressionError("ZLib error -2: " + ZErrorMessage(Z_STREAM_ERROR));
    // 1,000 input bytes start with 1,280: 1,000 + 100 + 12 = 1,112, rounded up. Even INT32_MAX
    // input bytes give a size that fits the unsigned 32-bit avail_out.
    TVellumCompressionBuffer buf(static_cast<size_t>(InitialCompressSize(InSize)));

    z_stream strm;
    std::memset(&strm, 0, sizeof(strm));
    strm.zalloc = ZAlloc;
    strm.zfree = ZFree;
    strm.next_in = static_cast<Bytef*>(const_cast<void*>(InBuf));
    strm.avail_in = static_cast<uInt>(InSize);
    strm.next_out = buf.data();
    strm.avail_out = static_cast<uInt>(buf.size());

    // Initialised before the guard exists, because a failed init leaves no stream to end.
    ZCheck(deflateInit(&strm, Level));
    // Ends the stream quietly when a check raises; the normal path ends it through ZCheck.
    struct Ender {
        z_stream* s;
        ~Ender() {
            if (s) deflateEnd(s);
        }
    } ender{&strm};

    // Z_FINISH is passed on each call since the whole input is present from the start. Z_OK then
    // means that the output room ran out, not that the work is done.
    while (ZCheck(deflate(&strm, Z_FINISH)) != Z_STREAM_END) {
        buf.resize(buf.size() + kGrowStep);
        // The resize may have moved the block, so the write position is rebuilt from total_out.
        // The old room is used up at this point, which leaves exactly the kGrowStep new bytes
        // free.
        strm.next_out = buf.data() + strm.total_out;
        strm.avail_out = static_cast<uInt>(kGrowStep);
    }
    // Disarms the guard first; otherwise a raise from the checked end below would end the stream a
    // second time.
    ender.s = nullptr;
    ZCheck(deflateEnd(&strm));

    buf.resize(strm.total_out);
    OutSize = static_cast<int64_t>(strm.total_out);
    OutBuf = std::move(buf);
}

void ZDecompressBuffer(const void* InBuf, int64_t InSize, int64_t OutEstimate, int64_t& OutSize,
                       TVellumCompressionBuffer& OutBuf) {
    // Outputs are reset first, so each plain return below already reports failure as an empty
    // buffer and size 0.
    OutBuf.clear();
    OutSize = 0;
    if (!SizeFitsLibraries(InSize) || !SizeFitsLibraries(OutEstimate)) return;
    // The step is the input size rounded up, 300 bytes giving 512, and never zero: an empty input
    // falls back to 256.
    const int64_t step = RoundUp256(InSize) > 0 ? RoundUp256(InSize) : kGrowStep;
    TVellumCompressionBuffer buf(static_cast<size_t>(InitialDecompressSize(InSize, OutEstimate, step)));

    z_stream strm;
    // Zeroed allocator fields make zlib use its own default allocator here, unlike in
    // ZCompressBuffer.
    std::memset(&strm, 0, sizeof(strm));
    strm.next_in = static_cast<Bytef*>(const_cast<void*>(InBuf));
    strm.avail_in = static_cast<uInt>(InSize);
    strm.next_out = buf.data();
    strm.avail_out = static_cast<uInt>(buf.size());
    if (inflateInit(&strm) != Z_OK) return;

    for (;;) {
        int r = inflate(&strm, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            if (inflateEnd(&strm) < 0) return;
            buf.resize(strm.total_out);
            OutSize = static_cast<int64_t>(strm.total_out);
            OutBuf = std::move(buf);
            return;
        }
        // A stream that asks for a preset dictionary cannot be read here; growing the buffer
        // would not help it.
        const int64_t grown = NextDecompressSize(static_cast<int64_t>(buf.size()), OutEstimate, step);
        // A truncated stream also ends here: once the input is used up, a call that makes no
        // progress returns Z_BUF_ERROR, which is negative. The size limit keeps avail_out within
        // its 32 bits.
        if (r < 0 || r == Z_NEED_DICT || grown > static_cast<int64_t>(UINT32_MAX)) {
            inflateEnd(&strm);
            return;
        }
        buf.resize(static_cast<size_t>(grown));
        strm.next_out = buf.data() + strm.total_out;
        // Room is counted from total_out rather than from the added bytes, because inflate may
        // have stopped with part of the old room unused.
        strm.avail_out = static_cast<uInt>(buf.size() - strm.total_out);
    }
}

// ---------------------------------------------------------------------------------------------
// bzip2

void BZCompressBuffer(const void* InBuf, int64_t InSize, TVellumCompressionBuffer& OutBuf, int BlockSize100k,
                      int64_t& OutSize) {
    OutSize = 0;
    // BZ_PARAM_ERROR is negative, so this call always raises.
    if (!SizeFitsLibraries(InSize)) BZCompressCheck(BZ_PARAM_ERROR);
    TVellumCompressionBuffer buf(static_cast<size_t>(InitialCompressSize(InSize)));

    bz_stream strm;
    std::memset(&strm, 0, sizeof(strm));
    strm.bzalloc = BZAlloc;
    strm.bzfree = BZFree;
    strm.next_in = static_cast<char*>(const_cast<void*>(InBuf));
    strm.avail_in = static_cast<unsigned>(InSize);
    strm.next_out = reinterpret_cast<char*>(buf.data());
    strm.avail_out = static_cast<unsigned>(buf.size());

    // bzip2 accepts block sizes 1 to 9, so mode 0, valid as a zlib level, raises here. The last
    // two zeros select no diagnostics and the default work factor.
    BZCompressCheck(BZ2_bzCompressInit(&strm, BlockSize100k, 0, 0));
    // Covers a failed allocation in resize as well as a raised check.
    struct Ender {
        bz_stream* s;
        ~Ender() {
            if (s) BZ2_bzCompressEnd(s);
        }
    } ender{&strm};

    // Once BZ_FINISH has been given, bzip2 requires avail_in to stay as it left it, so the loop
    // renews only the output side.
    while (BZCompressCheck(BZ2_bzCompress(&strm, BZ_FINISH)) != BZ_STREAM_END) {
        buf.resize(buf.size() + kGrowStep);
        strm.next_out = reinterpret_cast<char*>(buf.data()) + strm.total_out_lo32;
        strm.avail_out = static_cast<unsigned>(kGrowStep);
    }
    ender.s = nullptr;
    BZCompressCheck(BZ2_bzCompressEnd(&strm));

    buf.resize(strm.total_out_lo32);
    OutSize = strm.total_out_lo32;
    OutBuf = std::move(buf);
}

void BZDecompressBuffer(const void* InBuf, int64_t InSize, int64_t OutEstimate, int64_t& OutSize,
                        TVellumCompressionBuffer& OutBuf) {
    OutBuf.clear();
    OutSize = 0;
    // Raises for an oversized argument, where ZDecompressBuffer returns quietly; DecompressBuffer
    // turns both into false.
    if (!SizeFitsLibraries(InSize) || !SizeFitsLibraries(OutEstimate)) BZDecompressCheck(BZ_PARAM_ERROR);
    const int64_t step = RoundUp256(InSize) > 0 ? RoundUp256(InSize) : kGrowStep;
    TVellumCompressionBuffer buf(static_cast<size_t>(InitialDecompressSize(InSize, OutEstimate, step)));

    bz_stream strm;
    std::memset(&strm, 0, sizeof(strm));
    strm.bzalloc = BZAlloc;
    strm.bzfree = BZFree;
    strm.next_in = static_cast<char*>(const_cast<void*>(InBuf));
    strm.avail_in = static_cast<unsigned>(InSize);
    strm.next_out = reinterpret_cast<char*>(buf.data());
    strm.avail_out = static_cast<unsigned>(buf.size());

    BZDecompressCheck(BZ2_bzDecompressInit(&strm, 0, 0));
    struct Ender {
        bz_stream* s;
        ~Ender() {
            if (s) BZ2_bzDecompressEnd(s);
        }
    } ender{&strm};

    while (BZDecompressCheck(BZ2_bzDecompress(&strm)) != BZ_STREAM_END) {
        // No output after a successful call means the input ended before any block could be
        // decoded. Tested ahead of the cut-short check, this case gives an empty result instead of
        // an exception.
        if (strm.total_out_lo32 == 0 && strm.total_out_hi32 == 0) break;
        // All input taken and room left, yet no stream end: the stream was cut short.
        if (strm.avail_in == 0 && strm.avail_out > 0) BZDecompressCheck(BZ_UNEXPECTED_EOF);
        const int64_t grown = NextDecompressSize(static_cast<int64_t>(buf.size()), OutEstimate, step);
        // Past 4 GB the low half of the counter alone would no longer be the write offset, so a
        // nonzero high half stops the loop.
        if (strm.total_out_hi32 != 0 || grown > static_cast<int64_t>(UINT32_MAX)) BZDecompressCheck(BZ_MEM_ERROR);
        buf.resize(static_cast<size_t>(grown));
        strm.next_out = reinterpret_cast<char*>(buf.data()) + strm.total_out_lo32;
        strm.avail_out = static_cast<unsigned>(buf.size() - strm.total_out_lo32);
    }
    ender.s = nullptr;
    BZDecompressCheck(BZ2_bzDecompressEnd(&strm));

    buf.resize(strm.total_out_lo32);
    OutSize = strm.total_out_lo32;
    OutBuf = std::move(buf);
}

// ---------------------------------------------------------------------------------------------
// Dispatchers

namespace {
// A dispatch that failed, or produced nothing, leaves no output behind.
bool Failed(int64_t& OutSize, TVellumCompressionBuffer& OutBuf) noexcept
{
    // Returns false in every case, so callers can use it directly in their return expressions.
    OutSize = 0;
    OutBuf.clear();
    return false;
}
} // namespace

bool CompressBuffer(TVellumCompressionAlgorithm Algorithm, TVellumCompressionMode Mode, const void* InBuf,
                    int64_t InSize, TVellumCompressionBuffer& OutBuf, int64_t& OutSize) noexcept {
    OutSize = 0;
    // InBuf must not point into OutBuf: the PPM branch fills OutBuf with zeros before it reads the
    // input.
    OutBuf.clear();
    if (Algorithm == caNONE || InSize <= 0 || InBuf == nullptr || InSize > INT32_MAX) return false;
    try {
        switch (Algorithm) {
        case caZLIB:
            ZCompressBuffer(InBuf, InSize, OutBuf, Mode, OutSize);
            break;
        case caBZIP:
            BZCompressBuffer(InBuf, InSize, OutBuf, Mode, OutSize);
            break;
        case caPPM: {
            // Mode indexes the PPM tables, so it is checked here; for the other two algorithms the
            // library judges it and a refusal arrives as an exception.
            if (Mode < 1 || Mode > 9) return false;
            // Room for 5 % growth plus 50 bytes: 1,000 input bytes get 1,100.
            OutBuf.assign(static_cast<size_t>(InSize + InSize / 20 + 50), 0);
            OutSize = static_cast<int64_t>(PPMCompress(static_cast<const uint8_t*>(InBuf), static_cast<size_t>(InSize),
                                                       OutBuf.data(), OutBuf.size(), PPMModelOrder[Mode],
                                                       PPMModelMemoryMB[Mode]));
            OutBuf.resize(static_cast<size_t>(OutSize));
            break;
        }
        default:
            return false;
        }
    } catch (...) {
        // The function is noexcept, so anything not caught here, a failed allocation included,
        // would terminate the program.
        return Failed(OutSize, OutBuf);
    }
    return OutSize > 0 || Failed(OutSize, OutBuf);
}

bool DecompressBuffer(TVellumCompressionAlgorithm Algorithm, const void* InBuf, int64_t InSize, int64_t& OutSize,
                      TVellumCompressionBuffer& OutBuf) noexcept {
    OutBuf.clear();
    // OutSize carries the expected size in, so it must be read before it is reset.
    const int64_t expected = OutSize;
    OutSize = 0;
    if (Algorithm == caNONE || InSize <= 0 || InBuf == nullptr || expected < 0) return false;
    try {
        switch (Algorithm) {
        case caZLIB:
            ZDecompressBuffer(InBuf, InSize, expected, OutSize, OutBuf);
            break;
        case caBZIP:
            BZDecompressBuffer(InBuf, InSize, expected, OutSize, OutBuf);
            break;
        case caPPM: {
            // The decoder writes no more than the expected size; it needs the true size.
            if (expected <= 0 || expected > INT32_MAX) return false;
            OutBuf.assign(static_cast<size_t>(expected), 0);
            OutSize = static_cast<int64_t>(PPMDecompress(static_cast<const uint8_t*>(InBuf),
                                                         static_cast<size_t>(InSize), OutBuf.data(), OutBuf.size()));
            // Drops the unused tail when the decoder yields fewer bytes than expected.
            OutBuf.resize(static_cast<size_t>(OutSize));
            break;
        }
        default:
            return false;
        }
    } catch (...) {
        return Failed(OutSize, OutBuf);
    }
    return OutSize > 0 || Failed(OutSize, OutBuf);
}

// ---------------------------------------------------------------------------------------------
// CRC-32

uint32_t CRC32(uint32_t Crc, const void* Buf, int64_t Len) {
    // Returning Crc unchanged lets empty pieces take part in a chain, and stops a negative Len
    // from becoming a huge unsigned length. Chained calls equal one call over the joined bytes:
    // "a" then "bc" gives the same value as "abc".
    if (Buf == nullptr || Len <= 0) return Crc;
    // zlib's crc32 inverts before and after; undoing both gives the plain table recurrence
    // crc := (crc shr 8) xor T[(crc xor b) and 255].
    return ~static_cast<uint32_t>(crc32_z(~static_cast<uLong>(Crc) & 0xFFFFFFFFu, static_cast<const Bytef*>(Buf),
                                          static_cast<z_size_t>(Len)));
}

} // namespace vellum
