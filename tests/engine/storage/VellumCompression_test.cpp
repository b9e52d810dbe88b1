// Compression dispatchers, the zlib and bzip2 wrappers, algorithm names and CRC-32.
#include "engine/storage/VellumCompression.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/VellumPPM.h"

using namespace vellum;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds repeatable, compressible text: words picked by a seeded generator, each followed by a
// space or, about one time in twelve, a newline. The same size and seed give the same bytes, so a
// failure can be reproduced.
Bytes MakeText(size_t size, uint32_t seed = 1) {
    static const char* const kWords[] = {"the", "feed", "item", "reader", "title", "link", "channel", "update",
                                         "description", "news", "of", "and", "to", "a", "in", "is", "RSS"};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        const char* w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
        out.insert(out.end(), w, w + std::strlen(w));
        out.push_back(rng() % 12 == 0 ? '\n' : ' ');
    }
    // The loop stops only once the size is reached or passed, so the last word may be cut here to
    // give the exact length.
    out.resize(size);
    return out;
}

// Builds repeatable binary data with both order and noise. Every 13th byte is random; the others
// hold the number of their 64-byte stretch modulo 16, so index 200 gives 200 / 64 = 3 and the
// pattern starts over after 1024 bytes.
Bytes MakeBinary(size_t size, uint32_t seed = 2) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i % 13 == 0 ? rng() : (i / 64) & 0x0F);
    return out;
}

// Copies the characters up to, but without, the terminating zero.
Bytes Bytes3(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Runs CompressBuffer and checks on every call, refused ones included, that the reported size
// equals the buffer's length. The start value -1 can never match a length, so a call that leaves
// the size unset is noticed.
bool Compress(TVellumCompressionAlgorithm a, TVellumCompressionMode m, const Bytes& in, Bytes& out) {
    int64_t size = -1;
    bool ok = CompressBuffer(a, m, in.data(), static_cast<int64_t>(in.size()), out, size);
    EXPECT_EQ(size, static_cast<int64_t>(out.size()));
    return ok;
}

// Runs DecompressBuffer, whose size argument works both ways: the expected size goes in and the
// real one comes out. The two must agree after a failure too, so a failed call has to set the size
// to match whatever it leaves in the buffer.
bool Decompress(TVellumCompressionAlgorithm a, const Bytes& in, int64_t expected, Bytes& out) {
    int64_t size = expected;
    bool ok = DecompressBuffer(a, in.data(), static_cast<int64_t>(in.size()), size, out);
    EXPECT_EQ(size, static_cast<int64_t>(out.size()));
    return ok;
}

// The CRC recurrence written out, to hold the engine's routine against.
uint32_t ReferenceCRC(uint32_t crc, const Bytes& data) {
    uint32_t table[256];
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // Eight steps work out one table entry: shift right, and fold in the reversed polynomial
        // when the bit shifted out was 1.
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    // The start value is used as given and the result is returned as it stands, with no inversion
    // at either end. That lets the result of one piece serve as the start value for the next.
    for (uint8_t b : data) crc = (crc >> 8) ^ table[(crc ^ b) & 255];
    return crc;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Names

TEST(VellumCompressionNames, ByNameIgnoresCaseAndNothingElse) {
    // An unknown name gives 0, the same id as NONE, so a caller can't tell the two apart by the
    // result. Spaces count as part of the name, and a longer name such as BZIP2 does not match its
    // beginning.
    struct Case {
        const char* Name;
        int Id;
    } cases[] = {{"NONE", 0}, {"none", 0}, {"ZLIB", 1}, {"zlib", 1}, {"Zlib", 1}, {"BZIP", 2}, {"bZiP", 2},
                 {"PPM", 3},  {"ppm", 3},  {"ZIP", 0},  {"", 0},     {"ZLIB ", 0}, {" ZLIB", 0}, {"BZIP2", 0},
                 {"GZIP", 0}};
    for (const auto& c : cases) EXPECT_EQ(GetCompressionAlgorithmByName(c.Name), c.Id) << "'" << c.Name << "'";
}

TEST(VellumCompressionNames, NameOfIdAndRangeErrorAboveThree) {
    EXPECT_EQ(GetCompressionAlgorithmName(0), "NONE");
    EXPECT_EQ(GetCompressionAlgorithmName(1), "ZLIB");
    EXPECT_EQ(GetCompressionAlgorithmName(2), "BZIP");
    EXPECT_EQ(GetCompressionAlgorithmName(3), "PPM");
    // An id read from a stored definition is never used as an index unchecked.
    for (int id : {4, 5, 128, 255}) EXPECT_THROW(GetCompressionAlgorithmName(static_cast<uint8_t>(id)), tw::ERangeError);
}

// ---------------------------------------------------------------------------------------------
// Round trips

// Each algorithm is a case of its own, so they run in parallel.
class VellumCompressionModes : public ::testing::TestWithParam<TVellumCompressionAlgorithm> {};

TEST_P(VellumCompressionModes, RoundTripEveryModeOnTextBinaryAndTinyInputs) {
    const TVellumCompressionAlgorithm a = GetParam();
    // Besides the two larger inputs there are the smallest ones, of one and two bytes, and one
    // long run of a single value. Empty input is left out because CompressBuffer refuses it, as
    // RefusedRequestsGiveFalseAndNoBuffer shows.
    const Bytes inputs[] = {MakeText(70000), MakeBinary(50000), Bytes{0x42}, Bytes3("ab"), Bytes(300, 0)};
    for (int mode = 1; mode <= 9; ++mode) {
        for (size_t i = 0; i < std::size(inputs); ++i) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " input " + std::to_string(i));
            const Bytes& in = inputs[i];
            Bytes z, back;
            ASSERT_TRUE(Compress(a, static_cast<uint8_t>(mode), in, z));
            ASSERT_GT(z.size(), 0u);
            // The true size is passed because PPM can't decode without it; the other two
            // algorithms would also manage with a wrong one.
            ASSERT_TRUE(Decompress(a, z, static_cast<int64_t>(in.size()), back));
            EXPECT_EQ(back, in);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(VellumCompression, VellumCompressionModes, ::testing::Values(caZLIB, caBZIP, caPPM),
                         [](const ::testing::TestParamInfo<TVellumCompressionAlgorithm>& info) {
                             // Gives each case a readable suffix in place of its index. An
                             // algorithm added to the values above needs a branch here, or it
                             // would be named PPM too and clash with it.
                             return info.param == caZLIB ? "ZLIB" : info.param == caBZIP ? "BZIP" : "PPM";
                         });

TEST(VellumCompression, TextShrinksWithEveryAlgorithm) {
    Bytes in = MakeText(100000, 5);
    for (TVellumCompressionAlgorithm a : {caZLIB, caBZIP, caPPM}) {
        Bytes z;
        ASSERT_TRUE(Compress(a, 6, in, z));
        // The cast prints the id as a number in the failure text.
        EXPECT_LT(z.size(), in.size() / 2) << int(a);
    }
}

TEST(VellumCompression, ZlibModeZeroStoresUncompressed) {
    Bytes in = MakeText(5000), z, back;
    ASSERT_TRUE(Compress(caZLIB, 0, in, z));
    // Level 0 copies the input into stored blocks, and the zlib header, block headers and trailing
    // checksum come on top, so the result must be longer than the input.
    EXPECT_GT(z.size(), in.size());
    ASSERT_TRUE(Decompress(caZLIB, z, static_cast<int64_t>(in.size()), back));
    EXPECT_EQ(back, in);
}

TEST(VellumCompression, OutputFormatsAreTheLibrariesOwn) {
    Bytes in = MakeText(20000), z;
    // zlib: a zlib-wrapped deflate stream that the library reads back by itself.
    ASSERT_TRUE(Compress(caZLIB, 9, in, z));
    // The first byte of a zlib stream names the method and window size; 0x78 is deflate with a 32
    // KB window.
    EXPECT_EQ(z[0], 0x78);
    // uncompress reads the room available from len and writes the real length back to it.
    uLongf len = static_cast<uLongf>(in.size());
    Bytes back(in.size());
    ASSERT_EQ(uncompress(back.data(), &len, z.data(), static_cast<uLong>(z.size())), Z_OK);
    EXPECT_EQ(back, in);
    // bzip2: the mode is the block size.
    for (int mode = 1; mode <= 9; ++mode) {
        ASSERT_TRUE(Compress(caBZIP, static_cast<uint8_t>(mode), in, z));
        // A bzip2 stream opens with BZh and a digit for the block size in units of 100,000 bytes,
        // so mode 9 must start with BZh9.
        EXPECT_EQ(std::string(z.begin(), z.begin() + 4), "BZh" + std::to_string(mode));
    }
    // PPM: the header names the order and memory of the mode.
    for (int mode = 1; mode <= 9; ++mode) {
        ASSERT_TRUE(Compress(caPPM, static_cast<uint8_t>(mode), in, z));
        // Reads the first four bytes as a little-endian word. The last byte is widened to unsigned
        // before the shift, since a value of 0x80 or more moved up by 24 would not fit a signed
        // int.
        uint32_t word = z[0] | z[1] << 8 | z[2] << 16 | static_cast<uint32_t>(z[3]) << 24;
        EXPECT_EQ(word, PPMHeaderWord(PPMModelOrder[mode], PPMModelMemoryMB[mode])) << mode;
    }
    ASSERT_TRUE(Compress(caPPM, 1, in, z));
    // The loop above compares with the mode tables, so it would follow a change made to them.
    // These literal bytes pin the stored format itself for the lowest and the highest mode.
    EXPECT_EQ(z[0], 0x11);
    EXPECT_EQ(z[1], 0x60);
    ASSERT_TRUE(Compress(caPPM, 9, in, z));
    EXPECT_EQ(z[0], 0x3F);
    EXPECT_EQ(z[1], 0x66);
}

TEST(VellumCompression, ReadsWhatThePlainLibrariesWrite) {
    Bytes in = MakeText(30000, 3), back;
    // compressBound gives the worst-case length, so compress2 can't run out of room; it then puts
    // the real length in zlen, to which the buffer is cut.
    uLongf zlen = compressBound(static_cast<uLong>(in.size()));
    Bytes z(zlen);
    ASSERT_EQ(compress2(z.data(), &zlen, in.data(), static_cast<uLong>(in.size()), 6), Z_OK);
    z.resize(zlen);
    ASSERT_TRUE(Decompress(caZLIB, z, static_cast<int64_t>(in.size()), back));
    EXPECT_EQ(back, in);

    // bzip2 asks for room of the input plus 1 % plus 600 bytes to be sure of success: 30000 + 300
    // + 600 = 30900 here.
    unsigned blen = static_cast<unsigned>(in.size() + in.size() / 100 + 600);
    Bytes b(blen);
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(b.data()), &blen,
                                       reinterpret_cast<char*>(in.data()), static_cast<unsigned>(in.size()), 9, 0, 0),
              BZ_OK);
    b.resize(blen);
    ASSERT_TRUE(Decompress(caBZIP, b, static_cast<int64_t>(in.size()), back));
    EXPECT_EQ(back, in);
}

TEST(VellumCompression, ZlibAndBzip2GrowWhenTheSizeIsUnknownOrTooSmall) {
    Bytes in = MakeText(300000, 6);
    for (TVellumCompressionAlgorithm a : {caZLIB, caBZIP}) {
        Bytes z, back;
        ASSERT_TRUE(Compress(a, 9, in, z));
        // For zlib and bzip2 the expected size is only a hint. All three values lie far below the
        // real 300000 bytes, so the output room has to grow several times or by a lot, and the
        // helper checks that the real size is reported.
        for (int64_t expected : {int64_t(0), int64_t(1), int64_t(1000)}) {
            SCOPED_TRACE(std::to_string(a) + " expected " + std::to_string(expected));
            ASSERT_TRUE(Decompress(a, z, expected, back));
            EXPECT_EQ(back, in);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Documented failures

TEST(VellumCompression, RefusedRequestsGiveFalseAndNoBuffer) {
    Bytes in = MakeText(1000);
    struct Case {
        TVellumCompressionAlgorithm Algorithm;
        uint8_t Mode;
        size_t Size;
        const char* Why;
    } cases[] = {
        {caNONE, 0, in.size(), "NONE"},       {caNONE, 5, in.size(), "NONE with a mode"},
        {caBZIP, 0, in.size(), "BZIP mode 0"}, {caPPM, 0, in.size(), "PPM mode 0"},
        {caZLIB, 10, in.size(), "ZLIB mode 10"}, {caBZIP, 10, in.size(), "BZIP mode 10"},
        {caPPM, 10, in.size(), "PPM mode 10"}, {caZLIB, 6, 0, "empty ZLIB"},
        {caBZIP, 6, 0, "empty BZIP"},          {caPPM, 6, 0, "empty PPM"},
        {4, 6, in.size(), "algorithm 4"},      {255, 6, in.size(), "algorithm 255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        // The buffer and the size start with leftovers, so the checks below show that a refusal
        // clears both instead of leaving them as they were.
        Bytes out{1, 2, 3};
        int64_t size = 99;
        EXPECT_FALSE(CompressBuffer(c.Algorithm, c.Mode, in.data(), static_cast<int64_t>(c.Size), out, size));
        EXPECT_EQ(size, 0);
        EXPECT_TRUE(out.empty());
    }
}

TEST(VellumCompression, DecompressRefusesNoneEmptyAndUnknown) {
    Bytes z;
    ASSERT_TRUE(Compress(caZLIB, 6, MakeText(100), z));
    for (TVellumCompressionAlgorithm a : {caNONE, TVellumCompressionAlgorithm(4), TVellumCompressionAlgorithm(200)}) {
        Bytes out;
        int64_t size = 100;
        EXPECT_FALSE(DecompressBuffer(a, z.data(), static_cast<int64_t>(z.size()), size, out)) << int(a);
        EXPECT_TRUE(out.empty());
    }
    // The stream in z is a zlib one, which doesn't matter here: with a length of 0 each algorithm
    // has to refuse before its content counts.
    for (TVellumCompressionAlgorithm a : {caZLIB, caBZIP, caPPM}) {
        Bytes out;
        int64_t size = 100;
        EXPECT_FALSE(DecompressBuffer(a, z.data(), 0, size, out)) << int(a);
    }
}

TEST(VellumCompression, PPMNeedsTheTrueSize) {
    Bytes in = MakeText(4000), z, back;
    ASSERT_TRUE(Compress(caPPM, 3, in, z));
    // Unlike zlib and bzip2, PPM can't start from an unknown size and grow.
    EXPECT_FALSE(Decompress(caPPM, z, 0, back));
    // Too small: the decoder stops at the buffer's end and fails.
    EXPECT_FALSE(Decompress(caPPM, z, 3999, back));
    EXPECT_TRUE(back.empty());
    ASSERT_TRUE(Decompress(caPPM, z, 4000, back));
    EXPECT_EQ(back, in);
}

TEST(VellumCompression, TruncatedAndCorruptedInputsFailCleanly) {
    Bytes in = MakeText(60000, 9);
    std::mt19937 rng(7);
    for (TVellumCompressionAlgorithm a : {caZLIB, caBZIP, caPPM}) {
        Bytes z;
        ASSERT_TRUE(Compress(a, 5, in, z));
        // The cuts run from inside the header to just before the end. Losing 5 bytes already takes
        // the whole 4-byte checksum that closes a zlib stream, and more.
        for (size_t len : {size_t(1), size_t(3), size_t(10), z.size() / 2, z.size() - 5}) {
            SCOPED_TRACE(std::to_string(a) + " cut to " + std::to_string(len));
            Bytes cut(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(len)), out;
            bool ok = Decompress(a, cut, static_cast<int64_t>(in.size()), out);
            // zlib and bzip2 know where their stream ends; PPM may decode a shorter text.
            if (a != caPPM) {
                EXPECT_FALSE(ok);
            }
            // A PPM decode that reports success on a cut stream must at least not give back the
            // original text.
            if (ok) {
                EXPECT_NE(out, in);
            }
        }
        for (int round = 0; round < 20; ++round) {
            Bytes bad = z, out;
            // Picks a position from 6 to size - 7, leaving the first and last six bytes untouched,
            // so the damage falls between the stream's opening and its end. The remainder needs a
            // stream longer than 12 bytes, which 60000 bytes of text give easily.
            size_t at = 6 + rng() % (bad.size() - 12);
            // The mask lies between 1 and 255, never 0, so the byte is sure to change.
            bad[at] ^= static_cast<uint8_t>(1 + rng() % 255);
            bool ok = Decompress(a, bad, static_cast<int64_t>(in.size()), out);
            if (a == caBZIP) {
                EXPECT_FALSE(ok); // bzip2 checks a CRC of every block
            }
            // Whatever the algorithm, a failed call must not hand out the part it had decoded
            // before it met the damage.
            if (!ok) {
                EXPECT_TRUE(out.empty());
            }
        }
    }
}

TEST(VellumCompression, CorruptZlibGivesNilAndZero) {
    // The text can't pass as a zlib header: its first byte, 't', is 0x74, whose low four bits are
    // 4, where deflate needs 8.
    Bytes junk = Bytes3("this is not a zlib stream at all");
    Bytes out{9};
    int64_t size = 5;
    // Calls the wrapper itself, not the dispatcher. For corrupt data it reports through an empty
    // buffer and size 0; an exception here would fail the test.
    ZDecompressBuffer(junk.data(), static_cast<int64_t>(junk.size()), 100, size, out);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(out.empty());
}

// Builds a stream that inflate can't read without its dictionary. It then answers Z_NEED_DICT, a
// positive code that ZCheck lets pass, so the decompressor has to recognise it by itself: more
// output room would never bring it further.
TEST(VellumCompression, ZlibStreamWithPresetDictionaryFailsInsteadOfGrowing) {
    Bytes in = MakeText(2000), dict = Bytes3("feed item reader title");
    // The zeroed fields make zlib use its own allocation functions, and they have to be set before
    // deflateInit.
    z_stream s{};
    ASSERT_EQ(deflateInit(&s, 6), Z_OK);
    // For a zlib stream the dictionary must be set after deflateInit and before the first deflate
    // call, as the header records its presence.
    ASSERT_EQ(deflateSetDictionary(&s, dict.data(), static_cast<uInt>(dict.size())), Z_OK);
    // Twice the input's size is room enough for a single deflate call with Z_FINISH to reach the
    // end.
    Bytes z(4000);
    s.next_in = in.data();
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = z.data();
    s.avail_out = static_cast<uInt>(z.size());
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    z.resize(s.total_out);
    deflateEnd(&s);
    Bytes out;
    EXPECT_FALSE(Decompress(caZLIB, z, 0, out));
}

TEST(VellumCompression, Bzip2CutShortEndsInsteadOfGrowingForever) {
    Bytes in = MakeText(400000, 12), z, out;
    // Mode 1 limits a block to 100,000 bytes, so this text spans several. Data cut in a later
    // block first yields real output and then runs dry.
    ASSERT_TRUE(Compress(caBZIP, 1, in, z));
    // Keep the first block whole and cut into the second: output appears, the end never does.
    Bytes cut(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(z.size() * 3 / 4));
    // Expected size 0 makes the output grow from nothing, while the next call starts with the
    // right size. Both must see that the input is used up without an end mark.
    EXPECT_FALSE(Decompress(caBZIP, cut, 0, out));
    EXPECT_FALSE(Decompress(caBZIP, cut, static_cast<int64_t>(in.size()), out));
}

// ---------------------------------------------------------------------------------------------
// Wrapper checks and their texts

TEST(VellumCompressionChecks, PassNonNegativeCodes) {
    // Codes of 0 and above are returned unchanged, so callers can still tell a finished stream
    // from one that needs more.
    EXPECT_EQ(ZCheck(0), 0);
    EXPECT_EQ(ZCheck(Z_STREAM_END), Z_STREAM_END);
    EXPECT_EQ(ZCheck(Z_NEED_DICT), Z_NEED_DICT);
    EXPECT_EQ(BZCompressCheck(BZ_STREAM_END), BZ_STREAM_END);
    EXPECT_EQ(BZDecompressCheck(BZ_OK), BZ_OK);
}

TEST(VellumCompressionChecks, ZlibMessagesByCode) {
    struct Case {
        int Code;
        const char* Text;
    } cases[] = {{-1, "ZLib error -1: file error"},          {-2, "ZLib error -2: stream error"},
                 {-3, "ZLib error -3: data error"},          {-4, "ZLib error -4: insufficient memory"},
                 {-5, "ZLib error -5: buffer error"},        {-6, "ZLib error -6: incompatible version"},
                 {-7, "ZLib error -7: "},                    {-20, "ZLib error -20: "}};
    for (const auto& c : cases) {
        try {
            ZCheck(c.Code);
            // Reached only if ZCheck returns. An exception of another class is not caught below
            // and fails the test as well.
            ADD_FAILURE() << c.Code;
        } catch (const ECompressionError& e) {
            EXPECT_EQ(e.Message, c.Text);
        }
    }
}

TEST(VellumCompressionChecks, Bzip2ClassesAndTexts) {
    // Both directions share the same text form, so only the exception's class tells compression
    // from decompression.
    try {
        BZCompressCheck(-2);
        ADD_FAILURE();
    } catch (const EBZCompressionError& e) {
        EXPECT_EQ(e.Message, "error -2");
    }
    try {
        BZDecompressCheck(-4);
        ADD_FAILURE();
    } catch (const EBZDecompressionError& e) {
        EXPECT_EQ(e.Message, "error -4");
    }
    try {
        BZInternalError(1007);
    } catch (const EBZip2Error& e) {
        EXPECT_EQ(e.Message, "Compression Error 1007");
    }
    // The class tree.
    EXPECT_THROW(ZCheck(-3), EZlibError);
    // EXPECT_THROW accepts derived classes, so these lines check that handlers for the base
    // classes catch the specific errors.
    EXPECT_THROW(ZCheck(-3), tw::Exception);
    EXPECT_THROW(BZCompressCheck(-1), EBZip2Error);
    EXPECT_THROW(BZDecompressCheck(-1), tw::Exception);
}

TEST(VellumCompressionChecks, WrappersRaiseWhatTheDispatchersSwallow) {
    Bytes in = MakeText(100), out;
    int64_t size = 0;
    try {
        // CompressBuffer answers the same mode 10 with false; the wrapper lets zlib's own refusal
        // of the level, code -2, out as an exception.
        ZCompressBuffer(in.data(), static_cast<int64_t>(in.size()), out, 10, size);
        ADD_FAILURE();
    } catch (const ECompressionError& e) {
        EXPECT_EQ(e.Message, "ZLib error -2: stream error");
    }
    // bzip2 takes block sizes from 1 to 9, so 0 is refused before any data is read.
    EXPECT_THROW(BZCompressBuffer(in.data(), static_cast<int64_t>(in.size()), out, 0, size), EBZCompressionError);
    // The first four characters form a valid bzip2 header, so the failure comes from the block
    // that should follow it.
    Bytes junk = Bytes3("BZh9 but nothing that follows is right");
    EXPECT_THROW(BZDecompressBuffer(junk.data(), static_cast<int64_t>(junk.size()), 0, size, out),
                 EBZDecompressionError);
}

// ---------------------------------------------------------------------------------------------
// CRC-32

TEST(VellumCRC32, NoInversionBeforeOrAfter) {
    Bytes abc = Bytes3("abc");
    // Starting at 0xFFFFFFFF and inverting the result would turn this routine's value into zlib's;
    // starting at 0 without inversion gives a different number for the same bytes.
    EXPECT_EQ(CRC32(0, abc.data(), 3), 0xCA6598D0u);
    // zlib's CRC-32 inverts; the engine's does not, and stored BLOB blocks rely on that.
    EXPECT_EQ(crc32(0, abc.data(), 3), 0x352441C2u);
    EXPECT_NE(CRC32(0, abc.data(), 3), crc32(0, abc.data(), 3));
}

TEST(VellumCRC32, EdgeCasesReturnTheStartValue) {
    Bytes ten(10, 7);
    // A null pointer counts as no data even with a positive length, and so does a negative length;
    // the running checksum comes back unchanged.
    EXPECT_EQ(CRC32(0, nullptr, 10), 0u);
    EXPECT_EQ(CRC32(0x12345678u, nullptr, 10), 0x12345678u);
    EXPECT_EQ(CRC32(0xDEADBEEFu, ten.data(), 0), 0xDEADBEEFu);
    EXPECT_EQ(CRC32(0xDEADBEEFu, ten.data(), -5), 0xDEADBEEFu);
    // A zero start over zero bytes stays zero: the table recurrence without inversion.
    EXPECT_EQ(CRC32(0, ten.data(), 0), 0u);
    Bytes zeros(100, 0);
    // Entry 0 of the table is 0, so zero bytes leave a zero checksum at 0. With a start of 0, zero
    // bytes at the front of the data therefore make no difference to the result.
    EXPECT_EQ(CRC32(0, zeros.data(), 100), 0u);
}

TEST(VellumCRC32, MatchesTheTableRecurrenceAndContinues) {
    Bytes data = MakeBinary(100000, 17);
    for (uint32_t start : {0u, 1u, 0xFFFFFFFFu, 0x9E3779B9u}) {
        EXPECT_EQ(CRC32(start, data.data(), static_cast<int64_t>(data.size())), ReferenceCRC(start, data)) << start;
        // The pieces are 12345 and 87655 bytes long. Because nothing is inverted, the first result
        // is the exact state from which the second call goes on.
        uint32_t part = CRC32(start, data.data(), 12345);
        EXPECT_EQ(CRC32(part, data.data() + 12345, static_cast<int64_t>(data.size()) - 12345),
                  ReferenceCRC(start, data));
    }
}

// ---------------------------------------------------------------------------------------------
// Threads

TEST(VellumCompression, EveryAlgorithmRunsOnSeveralThreadsAtOnce) {
    Bytes text = MakeText(250000, 30), bin = MakeBinary(200000, 31);
    // One thread's work and results. Each thread writes only to its own job, and the inputs behind
    // In are shared but only read.
    struct Job {
        TVellumCompressionAlgorithm Algorithm;
        uint8_t Mode;
        const Bytes* In;
        Bytes Reference, Z, Back;
        bool Ok = false;
    };
    std::vector<Job> jobs = {{caPPM, 4, &text, {}, {}, {}}, {caPPM, 7, &bin, {}, {}, {}},
                             {caPPM, 1, &text, {}, {}, {}}, {caZLIB, 9, &bin, {}, {}, {}},
                             {caBZIP, 5, &text, {}, {}, {}}};
    // The reference streams are made one after another before any thread exists. A failed
    // assertion leaves the test at once, which here can't leave a running thread behind.
    for (auto& j : jobs) ASSERT_TRUE(Compress(j.Algorithm, j.Mode, *j.In, j.Reference));
    std::vector<std::thread> threads;
    // The threads keep references into the vector, so jobs must not grow or be moved until all of
    // them are joined.
    for (auto& j : jobs)
        threads.emplace_back([&j] {
            int64_t size = 0;
            bool a = CompressBuffer(j.Algorithm, j.Mode, j.In->data(), static_cast<int64_t>(j.In->size()), j.Z, size);
            // The true size has to go in, since the PPM jobs can't be decoded without it.
            int64_t out = static_cast<int64_t>(j.In->size());
            bool b = DecompressBuffer(j.Algorithm, j.Reference.data(), static_cast<int64_t>(j.Reference.size()), out,
                                      j.Back);
            j.Ok = a && b;
        });
    // Joining comes before any result is read, and a thread object destroyed while still joinable
    // would end the program.
    for (auto& t : threads) t.join();
    for (auto& j : jobs) {
        EXPECT_TRUE(j.Ok);
        // Compressing the same input with the same mode must give the same bytes when other jobs
        // run alongside, so state shared between calls would show up here.
        EXPECT_EQ(j.Z, j.Reference);
        EXPECT_EQ(j.Back, *j.In);
    }
}
