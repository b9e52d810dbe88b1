// The address a drag from a browser or the desktop carries, by the formats it offers. Pure
// functions: the window reads the drag's data and any dropped shortcut file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidewell {

// The most of a dropped internet shortcut (.url file) that is read.
inline constexpr size_t MaxShortcutFileBytes = 64 * 1024;

// One format of a drag: its MIME type and raw bytes.
using DragFormat = std::pair<std::string, std::string>;

// The first usable address, trying in order text/uri-list (its first address),
// text/x-moz-url (UTF-16, first line), _NETSCAPE_URL (first line) and text/plain holding "://"
// after its first character. Only http and https addresses are taken: the add-feed dialog loads
// what it gets.
std::optional<std::string> DroppedUrl(const std::vector<DragFormat>& formats);

// The "URL=" line of an internet shortcut file's text; nothing when it has none.
std::optional<std::string> InternetShortcutUrl(std::string_view content);

// A web address as the add-feed dialog takes it: trimmed, "http://" put in front of text
// without a scheme; nothing for another scheme or an empty text.
std::optional<std::string> WebAddress(std::string_view text);

} // namespace tidewell
