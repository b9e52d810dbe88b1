// The playing time of a sound file from its header.
#include "reader/WaveFile.h"

#include <gtest/gtest.h>

#include <string>

using namespace tidewell;

namespace {

// A mono 8-bit file with an odd-sized chunk before its data, as editors write them.
std::string Wave(uint32_t byteRate, uint32_t dataSize, size_t present)
{
    std::string bytes = "RIFF....WAVEfmt ";
    const auto le = [&bytes](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    le(16, 4);
    le(1, 2);
    le(1, 2);
    le(byteRate, 4);
    le(byteRate, 4);
    le(1, 2);
    le(8, 2);
    bytes += "LIST";
    le(3, 4);
    bytes += "abc";
    bytes += '\0';
    bytes += "data";
    le(dataSize, 4);
    bytes += std::string(present, '\x80');
    return bytes;
}

} // namespace

TEST(WaveFile, LengthComesFromTheByteRateAndTheDataThatIsThere)
{
    struct Case {
        std::string Bytes;
        std::optional<int64_t> Ms;
    };
    const Case cases[] = {
        {Wave(8000, 8000, 8000), 1000},
        // A size past the end of the file: only what is there plays.
        {Wave(8000, 80000, 4000), 500},
        {Wave(0, 100, 100), std::nullopt},
        {"RIFF", std::nullopt},
        {std::string(64, 'x'), std::nullopt},
        // A chunk whose size runs past the end ends the search.
        {std::string("RIFF....WAVEfmt \xff\xff\xff\xff", 20), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(WaveDurationMs(c.Bytes), c.Ms);
}
