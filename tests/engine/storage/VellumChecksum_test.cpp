/*
 * Checks the engine's CRC-32C against fixed values and against a slow bit-by-bit routine that
 * serves as the reference. Random bytes from fixed seeds go through both, at lengths and start
 * offsets chosen around the fast code's steps and lanes. The engine's functions take the checksum
 * so far as their first argument, 0 for a fresh start, so the tests also feed one call's result
 * into the next and expect the value of a single pass.
 */
#include "engine/storage/VellumChecksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace vellum;

namespace {

// The CRC-32C one bit at a time, as its definition reads.
uint32_t BitwiseCrc32C(const uint8_t* p, size_t size)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= p[i];
        // Bits leave at the low end, so the polynomial is in its bit-reversed form; it is folded
        // in when the bit shifted out is 1.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0x82F63B78 : 0);
    }
    return ~crc;
}

TEST(Checksum, KnownValues)
{
    EXPECT_EQ(Crc32C(0, "123456789", 9), 0xE3069283u);
    EXPECT_EQ(Crc32C(0, "", 0), 0u);
    const std::vector<uint8_t> zeros(32, 0);
    EXPECT_EQ(Crc32C(0, zeros.data(), zeros.size()), 0x8A9136AAu);
}

// Every way the processor can take gives the definition's values; Crc32C takes the fastest.
TEST(Checksum, EveryWayAgreesWithTheDefinition)
{
    std::mt19937 rng(3);
    std::vector<uint8_t> bytes(3 * 4096 * 2 + 100);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    for (TCrc32CWay way : {TCrc32CWay::Tables, TCrc32CWay::Instruction, TCrc32CWay::Lanes}) {
        // An empty call probes the way: a result that tests false skips it. Tables may not be
        // skipped, which the check after the loops enforces.
        if (!Crc32CBy(way, 0, "", 0)) continue;
        for (size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{9}, size_t{95}, size_t{96}, size_t{172},
                            size_t{500}, size_t{3 * 4096 + 24}, bytes.size() - 3}) {
            EXPECT_EQ(Crc32CBy(way, 0, bytes.data() + 3, size), BitwiseCrc32C(bytes.data() + 3, size))
                << static_cast<int>(way) << " " << size;
            // Continues from the checksum of the first 3 bytes, so the reference has to cover size
            // + 3 bytes from the start.
            EXPECT_EQ(Crc32CBy(way, Crc32C(0, bytes.data(), 3), bytes.data() + 3, size),
                      BitwiseCrc32C(bytes.data(), size + 3))
                << static_cast<int>(way) << " " << size;
        }
    }
    EXPECT_TRUE(Crc32CBy(TCrc32CWay::Tables, 0, "", 0));
}

// Every length and alignment around the eight-byte steps, whole and continued in two pieces.
TEST(Checksum, AgreesWithTheDefinitionAtEveryLengthAndSplit)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(300);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t size = 0; offset + size <= 90; ++size) {
            const uint8_t* p = bytes.data() + offset;
            const uint32_t expected = BitwiseCrc32C(p, size);
            ASSERT_EQ(Crc32C(0, p, size), expected) << offset << " " << size;
            // Size 10 splits into 3 and 7; sizes below 3 give an empty first piece, whose checksum
            // 0 must act as a fresh start.
            const size_t split = size / 3;
            ASSERT_EQ(Crc32C(Crc32C(0, p, split), p + split, size - split), expected) << offset << " " << size;
        }
    EXPECT_EQ(Crc32C(0, bytes.data(), bytes.size()), BitwiseCrc32C(bytes.data(), bytes.size()));
}

// Longer buffers run in three lanes at once, joined at the end: lengths around the lanes' limits
// agree too.
TEST(Checksum, AgreesWithTheDefinitionOverLongBuffers)
{
    std::mt19937 rng(11);
    std::vector<uint8_t> bytes(3 * 4096 * 2 + 100);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    for (size_t size = 90; size < 400; ++size)
        ASSERT_EQ(Crc32C(0, bytes.data() + 1, size), BitwiseCrc32C(bytes.data() + 1, size)) << size;
    for (size_t size : {size_t{500}, size_t{3 * 4096 - 1}, size_t{3 * 4096}, size_t{3 * 4096 + 23},
                        size_t{3 * 4096 + 24}, size_t{3 * 4096 + 200}, bytes.size() - 1, bytes.size()}) {
        const uint32_t expected = BitwiseCrc32C(bytes.data(), size);
        EXPECT_EQ(Crc32C(0, bytes.data(), size), expected) << size;
        // The fixed 100-byte first piece needs every size in the list to be at least 100, or size
        // - 100 would wrap around.
        EXPECT_EQ(Crc32C(Crc32C(0, bytes.data(), 100), bytes.data() + 100, size - 100), expected) << size;
    }
}

} // namespace
