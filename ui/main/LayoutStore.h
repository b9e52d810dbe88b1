// The layout store: the main window's view state (language, panel sizes, the info panel, the
// toolbars, the window's placement) in the registry's "Main" section. Read once when the window
// is made and written once when the program closes; in between it lives in memory.
#pragma once

#include "reader/Ports.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell {

class LayoutStore {
public:
    // The names this store keeps, with their defaults.
    static const std::map<std::string, std::string, std::less<>>& Defaults();
    static constexpr const char* Section = "Main";

    // Reads every value; a missing one takes its default.
    void Restore(IRegistry& registry);
    // Writes every value; false when the registry refused one.
    bool Save(IRegistry& registry) const;

    std::string Value(std::string_view name) const;
    // The value as a whole number; nothing when it is none.
    std::optional<int32_t> Integer(std::string_view name) const;
    void SetValue(std::string_view name, std::string value);
    void SetInteger(std::string_view name, int32_t value) { SetValue(name, std::to_string(value)); }

private:
    std::map<std::string, std::string, std::less<>> values_ = Defaults();
};

} // namespace tidewell
