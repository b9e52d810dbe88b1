// The playing time of a sound file in the RIFF WAVE form, read from its header: how long the
// sound queue counts a play that never reports its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tidewell {

// Milliseconds from the format chunk's byte rate and the data chunk's size (at most the bytes
// there are); nothing when the bytes are no such file or name no rate.
std::optional<int64_t> WaveDurationMs(std::string_view bytes);

} // namespace tidewell
