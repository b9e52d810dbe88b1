// Shared pieces of the fuzz targets. A target hands the input to one loader; an engine error
// (EVellumException, or any tw::Exception of the platform and compression layers) is the loader
// refusing bad input and is fine. Everything else escapes and libFuzzer reports it.
#pragma once

#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumStreams.h"
#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vellum::fuzz {

// A property the target checks: when it does not hold, libFuzzer reports the input.
inline void Check(bool condition)
{
    if (!condition) std::abort();
}

// The value of a first line of text that begins with header ("Content-Type: "), taken off the
// text; "" when there is none. Targets read what comes beside a feed's bytes so.
inline std::string_view TakeHeader(std::string_view& text, std::string_view header)
{
    if (!text.starts_with(header)) return {};
    const size_t end = text.find('\n');
    const std::string_view value =
        text.substr(header.size(), end == std::string_view::npos ? std::string_view::npos : end - header.size());
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return value;
}

// Runs f; true when it finished, false when it refused the input with an engine error.
template <class F> bool Refusable(F&& f)
{
    try {
        std::forward<F>(f)();
        return true;
    } catch (const EVellumException&) {
        return false;
    } catch (const tw::Exception&) {
        return false;
    }
}

// A memory stream holding the bytes, positioned at 0.
inline std::unique_ptr<TVellumMemoryStream> StreamOf(const uint8_t* data, size_t size)
{
    auto stream = std::make_unique<TVellumMemoryStream>();
    if (size > 0) stream->WriteBuffer(data, static_cast<int32_t>(size));
    stream->Seek(0, tw::soBeginning);
    return stream;
}

// Splits the input at its first zero byte: (before, after); without one the second part is empty.
inline std::pair<std::string_view, std::string_view> SplitAtZero(const uint8_t* data, size_t size)
{
    std::string_view all(reinterpret_cast<const char*>(data), size);
    size_t zero = all.find('\0');
    if (zero == std::string_view::npos) return {all, {}};
    return {all.substr(0, zero), all.substr(zero + 1)};
}

} // namespace vellum::fuzz
