// LIKE matching: byte 0 holds the flags (bit 0 ignore case, bit 1 the wide form), the rest is a
// pattern and a text split at the first zero byte (for the wide form taken two bytes a unit).
#include "engine/storage/VellumDateUtils.h"
#include "fuzz/FuzzSupport.h"

#include <string>

using namespace vellum;
using namespace vellum::fuzz;

namespace {

std::u16string Wide(std::string_view bytes)
{
    std::u16string wide;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        wide.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    return wide;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool ignoreCase = data[0] & 1;
    const auto parts = SplitAtZero(data + 1, size - 1);
    const std::string_view pattern = parts.first, text = parts.second;
    Refusable([&] {
        if (data[0] & 2)
            (void)MatchLikePatternW(Wide(text), Wide(pattern), ignoreCase);
        else
            (void)MatchLikePattern(text, pattern, ignoreCase);
    });
    return 0;
}
