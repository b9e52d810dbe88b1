/*
 * Keeps named layout texts in a map that starts as a copy of the defaults. Restore overwrites them
 * from the registry, Value and SetValue work on the map alone, and nothing reaches the registry
 * until Save.
 */
#include "ui/main/LayoutStore.h"

#include <charconv>

namespace tidewell {

const std::map<std::string, std::string, std::less<>>& LayoutStore::Defaults()
{
    static const std::map<std::string, std::string, std::less<>> defaults = {
        {"sel_lng", "-1"},     {"left_panel", "0"}, {"info_panel", "1"}, {"tree_panel", "0"},
        {"detail_panel", "0"}, {"hd_panel", "0"},   {"automat", "1"},    {"tbvis", ""},
        {"tbl", ""},           {"tbt", ""},         {"smlico", "0"},     {"placement", ""},
    };
    return defaults;
}

void LayoutStore::Restore(IRegistry& registry)
{
    for (auto& [name, value] : values_) {
        const auto stored = registry.ReadValue(Section, name);
        // A name missing from the registry must be among the defaults, as at() throws for an
        // unknown one.
        value = stored ? *stored : Defaults().at(name);
    }
}

bool LayoutStore::Save(IRegistry& registry) const
{
    bool written = true;
    // The write stands before "&& written", so one refused value does not stop the later ones from
    // being written.
    for (const auto& [name, value] : values_) written = registry.WriteValue(Section, name, value) && written;
    return written;
}

std::string LayoutStore::Value(std::string_view name) const
{
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
}

std::optional<int32_t> LayoutStore::Integer(std::string_view name) const
{
    const std::string text = Value(name);
    int32_t number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must convert: "-1" gives -1, while "220px", " 5" and a number beyond 32 bits
    // give nothing.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return number;
}

void LayoutStore::SetValue(std::string_view name, std::string value)
{
    auto it = values_.find(name);
    if (it == values_.end())
        values_.emplace(std::string(name), std::move(value));
    else
        it->second = std::move(value);
}

} // namespace tidewell
