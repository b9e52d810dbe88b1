/*
 * Walks the chunks of a RIFF WAVE file in memory and divides the data chunk's size by the byte
 * rate. The walk ends at the data chunk, so the rate must come from a format chunk before it.
 */
#include "reader/WaveFile.h"

#include <algorithm>

namespace tidewell {

namespace {

uint32_t Le32(std::string_view bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

} // namespace

std::optional<int64_t> WaveDurationMs(std::string_view bytes)
{
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") return std::nullopt;
    uint32_t byteRate = 0;
    std::optional<uint64_t> dataSize;
    size_t at = 12;
    while (at <= bytes.size() && bytes.size() - at >= 8) {
        const std::string_view id = bytes.substr(at, 4);
        const uint64_t size = Le32(bytes, at + 4);
        const size_t body = at + 8;
        if (id == "fmt " && size >= 16 && bytes.size() - body >= 16) byteRate = Le32(bytes, body + 8);
        if (id == "data") {
            // A writer that never closed its file leaves the size too large: count what is there.
            dataSize = std::min<uint64_t>(size, bytes.size() - body);
            break;
        }
        // A chunk of odd size is followed by one pad byte: size 5 moves on by 6. The sum has 64
        // bits, so a size near 4 GiB cannot wrap round to an earlier place.
        const uint64_t next = body + size + (size & 1);
        if (next > bytes.size()) break;
        at = static_cast<size_t>(next);
    }
    if (byteRate == 0 || !dataSize) return std::nullopt;
    return static_cast<int64_t>(*dataSize * 1000 / byteRate);
}

} // namespace tidewell
