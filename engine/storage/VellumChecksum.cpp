#include "engine/storage/VellumChecksum.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace vellum {

namespace {

constexpr uint32_t kPolynomial = 0x82F63B78;

// Slicing by eight: table k gives the CRC of a byte followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables()
{
    std::array<std::array<uint32_t, 256>, 8> tables{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? kPolynomial : 0);
        tables[0][b] = crc;
    }
    for (uint32_t b = 0; b < 256; ++b)
        for (size_t k = 1; k < 8; ++k) tables[k][b] = (tables[k - 1][b] >> 8) ^ tables[0][tables[k - 1][b] & 0xFF];
    return tables;
}

constexpr auto kTables = MakeTables();

uint32_t SoftwareCrc(uint32_t crc, const uint8_t* p, size_t size) noexcept
{
    while (size >= 8) {
        uint32_t low;
        uint32_t high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + 4, 4);
        low ^= crc;
        crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
              kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
              kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
        p += 8;
        size -= 8;
    }
    while (size-- > 0) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
    return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t HardwareCrc(uint32_t crc, const uint8_t* p, size_t size) noexcept
{
    uint64_t wide = crc;
    while (size >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        wide = _mm_crc32_u64(wide, word);
        p += 8;
        size -= 8;
    }
    auto narrow = static_cast<uint32_t>(wide);
    while (size-- > 0) narrow = _mm_crc32_u8(narrow, *p++);
    return narrow;
}
#endif

using CrcFunction = uint32_t (*)(uint32_t, const uint8_t*, size_t) noexcept;

CrcFunction ChooseCrc() noexcept
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("sse4.2")) return HardwareCrc;
#endif
    return SoftwareCrc;
}

} // namespace

uint32_t Crc32C(uint32_t crc, const void* data, size_t size) noexcept
{
    static const CrcFunction compute = ChooseCrc();
    if (size == 0) return crc;
    return ~compute(~crc, static_cast<const uint8_t*>(data), size);
}

} // namespace vellum
