// LIKE matching: byte 0 holds the flags (bit 0 ignore case, bit 1 the wide form, bit 2 an
// escape), the rest is a pattern and a text split at the first zero byte (for the wide form taken
// two bytes a unit); with an escape, the text's part is split at its first zero byte again into
// the text and the escape. An ASCII input is also matched in the other form: the ASCII matcher
// and the general one must agree, refusals included.
#include "engine/storage/VellumDateUtils.h"
#include "fuzz/FuzzSupport.h"

#include <optional>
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

// Each byte a code unit of its own.
std::u16string Widened(std::string_view ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

bool IsAscii(std::string_view s)
{
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The match, or nothing when the pattern or escape was refused.
template <class F> std::optional<bool> Outcome(F&& match)
{
    std::optional<bool> result;
    Refusable([&] { result = match(); });
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool ignoreCase = data[0] & 1;
    const bool wide = data[0] & 2;
    const bool escaped = data[0] & 4;
    const auto parts = SplitAtZero(data + 1, size - 1);
    const std::string_view pattern = parts.first;
    std::string_view text = parts.second, escape;
    if (escaped) {
        const auto rest = SplitAtZero(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        text = rest.first;
        escape = rest.second;
    }
    if (wide) {
        (void)Outcome([&] {
            return escaped ? MatchLikePatternW(Wide(text), Wide(pattern), ignoreCase, Wide(escape))
                           : MatchLikePatternW(Wide(text), Wide(pattern), ignoreCase);
        });
        return 0;
    }
    const auto ansi = Outcome([&] {
        return escaped ? MatchLikePattern(text, pattern, ignoreCase, escape)
                       : MatchLikePattern(text, pattern, ignoreCase);
    });
    if (IsAscii(text) && IsAscii(pattern) && IsAscii(escape)) {
        const auto general = Outcome([&] {
            return escaped ? MatchLikePatternW(Widened(text), Widened(pattern), ignoreCase, Widened(escape))
                           : MatchLikePatternW(Widened(text), Widened(pattern), ignoreCase);
        });
        Check(ansi == general);
    }
    return 0;
}
