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
            const size_t split = size / 3;
            ASSERT_EQ(Crc32C(Crc32C(0, p, split), p + split, size - split), expected) << offset << " " << size;
        }
    EXPECT_EQ(Crc32C(0, bytes.data(), bytes.size()), BitwiseCrc32C(bytes.data(), bytes.size()));
}

} // namespace
