// DecompressBuffer for each algorithm: byte 0 picks it, bytes 1..4 the expected size (int32,
// little-endian), the rest is the input. PPM has no end marker and fills the size it is given,
// so its expected size is kept within the fuzzer's memory limit.
#include "engine/storage/VellumCompression.h"

#include <cstddef>
#include <cstdint>

using namespace vellum;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) return 0;
    const TVellumCompressionAlgorithm algorithm = static_cast<TVellumCompressionAlgorithm>(data[0] % 4);
    int64_t expected = static_cast<int64_t>(static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                                            static_cast<uint32_t>(data[3]) << 16 |
                                            static_cast<uint32_t>(data[4] & 0x7F) << 24);
    if (algorithm == caPPM) expected %= 16 * 1024 * 1024;
    TVellumCompressionBuffer out;
    int64_t outSize = expected;
    // Never throws, by contract.
    const bool done = DecompressBuffer(algorithm, data + 5, static_cast<int64_t>(size - 5), outSize, out);
    if (done && (outSize <= 0 || static_cast<int64_t>(out.size()) < outSize)) __builtin_trap();
    return 0;
}
