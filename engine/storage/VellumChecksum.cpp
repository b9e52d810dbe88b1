#include "engine/storage/VellumChecksum.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#include <wmmintrin.h>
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
// The instruction gives its result after three cycles but starts one each cycle: a buffer is cut
// into three lanes that run side by side from states of their own, joined at the end. Joining
// shifts a lane's state over the bytes after it, a product with x^(8n) mod P (reflected), taken
// with a carry-less multiply and reduced by the instruction itself.
constexpr size_t kMaxLane = 4096;
constexpr size_t kMinLanesSize = 96;

// x^(8n) mod P for n = 8, 16, ... 2 x kMaxLane bytes; entry i is for 8(i + 1) bytes.
const uint32_t* ShiftConstants() noexcept
{
    static const std::array<uint32_t, 2 * kMaxLane / 8> constants = [] {
        std::array<uint32_t, 2 * kMaxLane / 8> k{};
        uint32_t power = 0x80000000;  // 1, in the reflected order
        for (uint32_t& entry : k) {
            for (int i = 0; i < 8; ++i) power = (power >> 8) ^ kTables[0][power & 0xFF];
            entry = power;
        }
        return k;
    }();
    return constants.data();
}

uint64_t Word(const uint8_t* p) noexcept
{
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// The state crc shifted over bytes zero bytes (a multiple of 8, up to 2 x kMaxLane).
__attribute__((target("sse4.2,pclmul"))) uint32_t ShiftOver(uint32_t crc, size_t bytes, const uint32_t* constants) noexcept
{
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(crc)),
                                                 _mm_cvtsi32_si128(static_cast<int>(constants[bytes / 8 - 1])), 0);
    // The 63-bit product, one place up, is 64 bits in the reflected order: the low half holds
    // the terms the instruction reduces, the high half those already below x^32.
    const uint64_t wide = static_cast<uint64_t>(_mm_cvtsi128_si64(product)) << 1;
    return _mm_crc32_u32(0, static_cast<uint32_t>(wide)) ^ static_cast<uint32_t>(wide >> 32);
}

__attribute__((target("sse4.2,pclmul"))) uint32_t LanesCrc(uint32_t crc, const uint8_t* p, size_t size) noexcept
{
    const uint32_t* constants = ShiftConstants();
    uint64_t wide = crc;
    while (size >= kMinLanesSize) {
        const size_t lane = std::min(size / 24 * 8, kMaxLane);
        uint64_t second = 0;
        uint64_t third = 0;
        for (const uint8_t* end = p + lane; p < end; p += 8) {
            wide = _mm_crc32_u64(wide, Word(p));
            second = _mm_crc32_u64(second, Word(p + lane));
            third = _mm_crc32_u64(third, Word(p + 2 * lane));
        }
        wide = ShiftOver(static_cast<uint32_t>(wide), 2 * lane, constants) ^
               ShiftOver(static_cast<uint32_t>(second), lane, constants) ^ third;
        p += 2 * lane;
        size -= 3 * lane;
    }
    for (; size >= 8; p += 8, size -= 8) wide = _mm_crc32_u64(wide, Word(p));
    auto narrow = static_cast<uint32_t>(wide);
    while (size-- > 0) narrow = _mm_crc32_u8(narrow, *p++);
    return narrow;
}

__attribute__((target("sse4.2"))) uint32_t HardwareCrc(uint32_t crc, const uint8_t* p, size_t size) noexcept
{
    uint64_t wide = crc;
    for (; size >= 8; p += 8, size -= 8) wide = _mm_crc32_u64(wide, Word(p));
    auto narrow = static_cast<uint32_t>(wide);
    while (size-- > 0) narrow = _mm_crc32_u8(narrow, *p++);
    return narrow;
}
#endif

using CrcFunction = uint32_t (*)(uint32_t, const uint8_t*, size_t) noexcept;

CrcFunction ChooseCrc() noexcept
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul")) return LanesCrc;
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

std::optional<uint32_t> Crc32CBy(TCrc32CWay way, uint32_t crc, const void* data, size_t size) noexcept
{
    CrcFunction compute = SoftwareCrc;
#if defined(__x86_64__)
    const bool instruction = __builtin_cpu_supports("sse4.2");
    if (way == TCrc32CWay::Instruction) {
        if (!instruction) return std::nullopt;
        compute = HardwareCrc;
    } else if (way == TCrc32CWay::Lanes) {
        if (!instruction || !__builtin_cpu_supports("pclmul")) return std::nullopt;
        compute = LanesCrc;
    }
#else
    if (way != TCrc32CWay::Tables) return std::nullopt;
#endif
    return ~compute(~crc, static_cast<const uint8_t*>(data), size);
}

} // namespace vellum
