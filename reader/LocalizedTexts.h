// The reader's texts by key: the built-in Czech language, whose texts a language file may
// replace key by key. Read from any thread (the local server builds its pages from these), so
// one lock guards the table; a language switch on the user-interface thread is its only writer.
#pragma once

#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

class LocalizedTexts {
public:
    // The built-in language.
    LocalizedTexts();

    // The text of the key; "" for a key nobody defined.
    std::string Text(std::string_view key) const;
    bool Has(std::string_view key) const;
    // Every key with a text, in key order.
    std::vector<std::string> Keys() const;
    // Back to the built-in language alone.
    void Reset();
    // Adds the key or replaces its text.
    void SetText(std::string_view key, std::string text);

private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, std::string, std::less<>> texts_;
};

} // namespace tidewell
