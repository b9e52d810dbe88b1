// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), the checksum of stored records and BLOB
// blocks in table files. It is computed by the processor's CRC32 instruction where there is one
// (x86-64 with SSE 4.2; with PCLMUL, in three lanes at once), which keeps a load's check to a few
// milliseconds per 100 MB, and by tables elsewhere; every way gives the same values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vellum {

// Continues a CRC-32C from crc (0 to start) over size bytes, with the usual inversion before and
// after: Crc32C(0, "123456789", 9) = 0xE3069283.
uint32_t Crc32C(uint32_t crc, const void* data, size_t size) noexcept;

// One way of computing it, for tests; a way this processor cannot take answers nullopt.
enum class TCrc32CWay { Tables, Instruction, Lanes };
std::optional<uint32_t> Crc32CBy(TCrc32CWay way, uint32_t crc, const void* data, size_t size) noexcept;

} // namespace vellum
