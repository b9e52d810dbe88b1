// The PPM compressor: stream header, round trips, model restarts, bounded output, damaged
// streams and runs on several threads.
#include "engine/storage/VellumPPM.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vellum;

namespace {

using Bytes = std::vector<uint8_t>;

// Text-like data: words from a small vocabulary with punctuation and line breaks, fixed seed.
Bytes MakeText(size_t size, uint32_t seed = 1) {
    // The entries differ in length and kind (short words, capitals, digits, punctuation), so the
    // text repeats at word level but not at a fixed distance.
    static const char* const kWords[] = {"the", "feed", "item", "reader", "title", "link", "channel", "update",
                                         "description", "news", "of", "and", "to", "a", "in", "is", "RSS",
                                         "Atom", "published", "category", "author", "2024", "http://example.org/"};
    // std::mt19937 produces the same sequence for a given seed on any conforming library, and the
    // code takes remainders instead of using a distribution, whose results may differ between
    // libraries. A failure can therefore be repeated with the same bytes.
    std::mt19937 rng(seed);
    Bytes out;
    // The loop may pass size by one word and one separator. It last runs at size - 1, and the
    // longest word has 19 characters, so the vector reaches at most size + 19 and stays within the
    // reserve.
    out.reserve(size + 32);
    while (out.size() < size) {
        const char* w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        uint32_t r = rng() % 16;
        // One value in sixteen gives a line break, one a full stop, and the other fourteen a
        // space.
        out.push_back(r == 0 ? '\n' : r == 1 ? '.' : ' ');
    }
    // Cuts the overshoot, so the data may end in the middle of a word.
    out.resize(size);
    return out;
}

Bytes MakeRandom(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    // Keeps the low byte of each 32-bit draw. The result has no structure a model could learn,
    // which makes it the worst case for size.
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Binary with structure: little-endian records with counters, small values and runs of zeros.
Bytes MakeBinary(size_t size) {
    Bytes out;
    // A record takes 9 to 13 bytes: 4 + 4 + 1 and up to four zeros. Starting at size - 1, the last
    // one ends at size + 12 at most.
    out.reserve(size + 16);
    for (uint32_t i = 0; out.size() < size; ++i) {
        // The product wraps modulo 2^32, which is defined for unsigned values. Neighbouring
        // counters give distant values: i = 1 gives 0x9E3779B1, stored as B1 79 37 9E.
        uint32_t v = i * 2654435761u;
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(i >> (8 * k)));
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
        out.push_back(static_cast<uint8_t>(i % 7));
        // The run length cycles through 0 to 4, so records do not line up at a fixed distance.
        // Record 8, for instance, ends in the value 1 and three zeros.
        out.insert(out.end(), i % 5, 0);
    }
    out.resize(size);
    return out;
}

Bytes Compress(const Bytes& in, int order, int mb, TVellumPPMRunInfo* info = nullptr) {
    // Leaves room for 5 percent growth and 50 bytes more, so data that does not shrink still fits:
    // 3000 bytes get 3200, and a single byte gets 51.
    Bytes out(in.size() + in.size() / 20 + 50);
    size_t n = PPMCompress(in.data(), in.size(), out.data(), out.size(), order, mb, info);
    // PPMCompress reports failure as 0, which becomes an empty vector here. Callers check for more
    // than 4 bytes, the length of the header, before they decode.
    out.resize(n);
    return out;
}

Bytes Decompress(const Bytes& in, size_t expected, TVellumPPMRunInfo* info = nullptr) {
    Bytes out(expected);
    size_t n = PPMDecompress(in.data(), in.size(), out.data(), out.size(), info);
    // A refused stream gives 0 and therefore an empty vector, which cannot equal a non-empty
    // original. A short decode shows up in the comparison in the same way.
    out.resize(n);
    return out;
}

struct ModeParams {
    int Order, MemoryMB;
};
// Low orders are paired with little memory and high orders with much. The thread test picks
// entries with a remainder of 9, the number of pairs here, so a change to this list must change
// that test too.
const ModeParams kModes[] = {{2, 2}, {3, 3}, {4, 7}, {5, 16}, {7, 30}, {8, 30}, {10, 45}, {13, 100}, {16, 100}};

} // namespace

TEST(VellumPPM, HeaderWordFollowsTheFormula) {
    // Order 16 gives 15 in the low four bits, 100 MB gives 99 shl 4 = 0x630, and 0x6000 completes
    // the word: 0x000F + 0x0630 + 0x6000 = 0x663F.
    EXPECT_EQ(PPMHeaderWord(16, 100), 0x663Fu);
    // Order 2 with 2 MB: (2 - 1) or ((2 - 1) shl 4) or $6000.
    EXPECT_EQ(PPMHeaderWord(2, 2), 0x6011u);
    // The smallest values leave both fields at 0, and the largest fill them: 15 and 255 shl 4 =
    // 0xFF0 give 0x6FFF.
    EXPECT_EQ(PPMHeaderWord(1, 1), 0x6000u);
    EXPECT_EQ(PPMHeaderWord(16, 256), 0x6FFFu);
}

TEST(VellumPPM, OneByteAtOrderTwoStartsWithTheHeaderBytes) {
    Bytes in{'x'};
    Bytes z = Compress(in, 2, 2);
    ASSERT_GT(z.size(), 4u);
    EXPECT_LT(z.size(), 16u);
    // The header word 0x6011 is stored as 32 bits, low byte first.
    EXPECT_EQ(z[0], 0x11);
    EXPECT_EQ(z[1], 0x60);
    EXPECT_EQ(z[2], 0x00);
    EXPECT_EQ(z[3], 0x00);
    EXPECT_EQ(Decompress(z, 1), in);
}

// Each mode is a case of its own, so the modes run in parallel.
class VellumPPMModes : public ::testing::TestWithParam<ModeParams> {};

TEST_P(VellumPPMModes, RoundTripsTextBinaryAndTinyInputs) {
    const ModeParams& m = GetParam();
    // Besides ordinary data this covers a single symbol, long runs of one value at both ends of
    // the byte range, and random bytes that do not shrink.
    const Bytes inputs[] = {MakeText(50000), MakeBinary(40000), MakeRandom(3000, 7), Bytes{0}, Bytes{0, 0},
                            Bytes{'a', 'b'}, Bytes(1000, 0), Bytes(777, 0xFF), MakeText(17, 3)};
    for (size_t i = 0; i < std::size(inputs); ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        const Bytes& in = inputs[i];
        Bytes z = Compress(in, m.Order, m.MemoryMB);
        ASSERT_GT(z.size(), 4u);
        EXPECT_EQ(Decompress(z, in.size()), in);
    }
}

INSTANTIATE_TEST_SUITE_P(VellumPPM, VellumPPMModes, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeParams>& info) {
                             // The generated name has to be unique and made of letters, digits and
                             // underscores, as GoogleTest demands. The first mode becomes
                             // Order2Memory2.
                             return "Order" + std::to_string(info.param.Order) + "Memory" +
                                    std::to_string(info.param.MemoryMB);
                         });

TEST(VellumPPM, TextActuallyCompresses) {
    Bytes in = MakeText(200000);
    Bytes z = Compress(in, 5, 16);
    EXPECT_LT(z.size(), in.size() / 3);
}

TEST(VellumPPM, OrdersOneToSixteenRoundTrip) {
    Bytes in = MakeText(20000, 9);
    for (int order = 1; order <= 16; ++order) {
        SCOPED_TRACE(order);
        // One megabyte is the smallest model memory accepted, so the order is the one thing that
        // varies here.
        Bytes z = Compress(in, order, 1);
        ASSERT_GT(z.size(), 4u);
        EXPECT_EQ(Decompress(z, in.size()), in);
    }
}

TEST(VellumPPM, LargeInputRestartsTheModelAtTheSamePointsBothWays) {
    Bytes in = MakeText(3 << 20, 5);
    // Mix in a binary part so the model grows fast.
    Bytes bin = MakeBinary(1 << 20);
    // The binary megabyte goes in after the first megabyte of text, so the model meets a change of
    // data in both directions within 4 MB of input.
    in.insert(in.begin() + (1 << 20), bin.begin(), bin.end());
    TVellumPPMRunInfo enc, dec;
    Bytes z = Compress(in, 2, 2, &enc);
    ASSERT_GT(z.size(), 4u);
    // Without a restart the rest of the test would prove nothing about restarts, so this guards
    // the choice of data and memory size.
    EXPECT_GT(enc.Restarts, 0u);
    EXPECT_EQ(enc.Anomalies, 0u);
    Bytes out = Decompress(z, in.size(), &dec);
    EXPECT_EQ(out, in);
    // The decoder rebuilds the model from what it has decoded. If it restarted at another point,
    // its predictions would part from the encoder's and the output would be wrong from there on.
    EXPECT_EQ(dec.Restarts, enc.Restarts);
}

TEST(VellumPPM, HighOrderRestartsOnLittleMemory) {
    Bytes in = MakeText(1 << 20, 11);
    TVellumPPMRunInfo enc, dec;
    Bytes z = Compress(in, 16, 1, &enc);
    ASSERT_GT(z.size(), 4u);
    EXPECT_GT(enc.Restarts, 0u);
    EXPECT_EQ(enc.Anomalies, 0u);
    EXPECT_EQ(Decompress(z, in.size(), &dec), in);
    EXPECT_EQ(dec.Restarts, enc.Restarts);
}

TEST(VellumPPM, RandomDataIsRefusedWhenItDoesNotFitTheBuffer) {
    Bytes in = MakeRandom(100000, 3);
    // Random bytes cannot be squeezed into half their size, so the encoder must run out of room.
    // It answers with 0 and not with a partial stream.
    Bytes small(in.size() / 2);
    EXPECT_EQ(PPMCompress(in.data(), in.size(), small.data(), small.size(), 4, 7), 0u);
}

TEST(VellumPPM, BadHeadersDecodeToNothing) {
    Bytes z = Compress(MakeText(1000), 2, 2);
    ASSERT_GT(z.size(), 4u);
    // The valid word here is 0x6011. Each case changes only the four variant bits above the memory
    // field, or sets one bit in the upper half, and leaves order and memory as they were.
    struct Case {
        uint32_t Word;
        const char* Why;
    } cases[] = {{0x5011, "variant 5"}, {0x7011, "variant 7"}, {0x16011, "bit 16 set"}, {0x80006011, "bit 31 set"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        Bytes bad = z;
        for (int i = 0; i < 4; ++i) bad[i] = static_cast<uint8_t>(c.Word >> (8 * i));
        Bytes out(1000, 0xAB);
        EXPECT_EQ(PPMDecompress(bad.data(), bad.size(), out.data(), out.size()), 0u);
    }
    Bytes out(10);
    // Three bytes cannot hold the four-byte header.
    EXPECT_EQ(PPMDecompress(z.data(), 3, out.data(), out.size()), 0u);
}

TEST(VellumPPM, DecoderNeverWritesPastTheExpectedSize) {
    Bytes in = MakeText(5000);
    Bytes z = Compress(in, 4, 7);
    // Any room below the 5000 bytes of the original gives 0, even when just one byte is lacking.
    // The caller does not get a count of partial output.
    for (size_t cap : {size_t(0), size_t(1), size_t(100), size_t(4999)}) {
        SCOPED_TRACE(cap);
        // Exactly cap bytes, so ASan sees any write beyond.
        std::unique_ptr<uint8_t[]> out(new uint8_t[cap ? cap : 1]);
        EXPECT_EQ(PPMDecompress(z.data(), z.size(), out.get(), cap), 0u);
    }
    // Too much room is no error: the stream marks its own end, so the count is the real length.
    Bytes out(5001);
    EXPECT_EQ(PPMDecompress(z.data(), z.size(), out.data(), out.size()), 5000u);
}

// A damaged stream may decode to anything, but never to more than the room it is given: the
// bytes behind that room stay as they were, and the count never exceeds it. The room is half
// of what the intact stream holds, so a decoder that ignored it would write into the guard
// (which is larger than anything these streams decode to).
TEST(VellumPPM, TruncatedAndCorruptedStreamsStayInBounds) {
    Bytes in = MakeText(20000, 4);
    Bytes z = Compress(in, 5, 16);
    ASSERT_GT(z.size(), 100u);
    constexpr size_t kGuard = 64 * 1024;
    auto decodeWithin = [](const Bytes& stream, size_t room) {
        Bytes out(room + kGuard, 0xA5);
        const size_t n = PPMDecompress(stream.data(), stream.size(), out.data(), room);
        EXPECT_LE(n, room);
        EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(room), out.end()), Bytes(kGuard, 0xA5));
    };
    const size_t room = in.size() / 2;
    // The first lengths leave the bare header or a few bytes after it. The last is the intact
    // stream, which holds twice the room and must be stopped by the bound alone.
    for (size_t len : {size_t(4), size_t(5), size_t(8), z.size() / 2, z.size() - 1, z.size()}) {
        SCOPED_TRACE(len);
        decodeWithin(Bytes(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(len)), room);
    }
    std::mt19937 rng(42);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        Bytes bad = z;
        // Damage starts at offset 4 so that the header stays valid and the decoder gets to work.
        // The XOR value lies between 1 and 255, so a hit changes its byte. Rounds make one to four
        // hits.
        for (int k = 0; k < 1 + round % 4; ++k) bad[4 + rng() % (bad.size() - 4)] ^= static_cast<uint8_t>(1 + rng() % 255);
        decodeWithin(bad, room);
    }
    // Pure noise behind a valid header.
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        Bytes noise = MakeRandom(3000, seed);
        // Seeds 1 to 10 give orders 2 to 11, with the smallest model memory.
        uint32_t w = PPMHeaderWord(1 + seed % 16, 1);
        for (int i = 0; i < 4; ++i) noise[i] = static_cast<uint8_t>(w >> (8 * i));
        decodeWithin(noise, 100);
    }
}

TEST(VellumPPM, InvalidParametersGiveZero) {
    Bytes in{1, 2, 3};
    Bytes out(100);
    // Each call breaks one limit: order 1 to 16, memory 1 to 256 MB, and an output with room for
    // the four-byte header.
    EXPECT_EQ(PPMCompress(in.data(), in.size(), out.data(), out.size(), 0, 2), 0u);
    EXPECT_EQ(PPMCompress(in.data(), in.size(), out.data(), out.size(), 17, 2), 0u);
    EXPECT_EQ(PPMCompress(in.data(), in.size(), out.data(), out.size(), 2, 0), 0u);
    EXPECT_EQ(PPMCompress(in.data(), in.size(), out.data(), out.size(), 2, 257), 0u);
    EXPECT_EQ(PPMCompress(in.data(), in.size(), out.data(), 3, 2, 2), 0u);
}

TEST(VellumPPM, TwoCompressionsInARowGiveTheSameBytes) {
    Bytes in = MakeText(30000, 8);
    // The second run must start from a fresh model. Anything left over from the first would change
    // the predictions and with them the bytes.
    EXPECT_EQ(Compress(in, 4, 7), Compress(in, 4, 7));
}

TEST(VellumPPM, ThreadsCompressAndDecompressAtOnce) {
    struct Job {
        Bytes In, Reference, Z, Back;
        int Order, MB;
    };
    std::vector<Job> jobs;
    for (int i = 0; i < 4; ++i) {
        Job j;
        j.In = i % 2 ? MakeBinary(200000 + 1000 * i) : MakeText(300000, 20 + i);
        // The index takes the values 0, 2, 4 and 6, so the jobs run with orders 2, 4, 7 and 10 and
        // with different amounts of memory.
        j.Order = kModes[(i * 2) % 9].Order;
        j.MB = kModes[(i * 2) % 9].MemoryMB;
        j.Reference = Compress(j.In, j.Order, j.MB); // computed alone, on this thread
        jobs.push_back(std::move(j));
    }
    std::vector<std::thread> threads;
    // A thread touches only its own job, and the vector is not changed while threads run, so the
    // captured references stay valid and no lock is needed.
    for (auto& j : jobs)
        threads.emplace_back([&j] {
            for (int k = 0; k < 2; ++k) {
                j.Z = Compress(j.In, j.Order, j.MB);
                // Decodes the reference, not the stream just made, so a fault in concurrent
                // compression and one in concurrent decompression show up separately.
                j.Back = Decompress(j.Reference, j.In.size());
            }
        });
    // The results may be read only after the join, which also makes the threads' writes visible
    // here.
    for (auto& t : threads) t.join();
    for (auto& j : jobs) {
        EXPECT_EQ(j.Z, j.Reference);
        EXPECT_EQ(j.Back, j.In);
    }
}
