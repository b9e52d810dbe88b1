// A sound file named by a filter or the settings: any bytes. The length read from its header is
// never negative and never longer than its data at the lowest rate allows.
#include "reader/WaveFile.h"

#include <cstdlib>
#include <string_view>

using namespace tidewell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto ms = WaveDurationMs(bytes);
    if (ms && (*ms < 0 || static_cast<uint64_t>(*ms) > static_cast<uint64_t>(size) * 1000)) std::abort();
    return 0;
}
