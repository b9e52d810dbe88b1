// What an engine call raised, for tests that check codes and texts.
#pragma once

#include "engine/storage/VellumMemory.h"

#include <functional>
#include <optional>
#include <string>

namespace vellum::test_support {

struct Raised {
    int32_t code = 0;
    std::string message;
};

// The EVellumException f raised, or nothing when it returned normally.
inline std::optional<Raised> RaisedBy(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EVellumException& e) {
        return Raised{e.NativeError, e.Message};
    }
    return std::nullopt;
}

// The native code of the EVellumException f raised (0 when none); its message in *message.
inline int32_t CodeOf(const std::function<void()>& f, std::string* message = nullptr)
{
    auto r = RaisedBy(f);
    if (!r) return 0;
    if (message) *message = r->message;
    return r->code;
}

} // namespace vellum::test_support
