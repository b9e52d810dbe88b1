/*
 * Finds the web address in a drag's formats, in a shortcut file's text or in text given directly.
 * DroppedUrl tries the formats in a fixed order, and a candidate that is refused lets the next
 * format have its turn. Its candidates and those of WebAddress end in Taken, which trims, checks
 * the scheme and returns a copy; the helpers before it pass views around. InternetShortcutUrl
 * stands apart: it extracts and trims a value whatever its scheme.
 */
#include "reader/exchange/DroppedUrl.h"

#include "reader/TextView.h"

#include <cstdint>

namespace tidewell {

namespace {

// Without a line end find_first_of gives npos and substr keeps the whole text. The result is a
// view into the argument, so it must be used up before a temporary argument dies.
std::string_view FirstLine(std::string_view text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

// UTF-16 little-endian (what browsers put in text/x-moz-url) as UTF-8, stopping at a zero.
std::string Utf16ToUtf8(std::string_view bytes)
{
    std::string out;
    size_t i = 0;
    // The byte-order mark FF FE is skipped; without one the bytes are read as little-endian all
    // the same.
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) i = 2;
    auto unit = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
    };
    // An odd last byte forms no unit and is ignored.
    for (; i + 1 < bytes.size(); i += 2) {
        uint32_t c = unit(i);
        if (c == 0) break;
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half of a surrogate pair gives ten bits: D83D DE00 is 0x10000 + (0x3D <<
                // 10) + 0x200, which is U+1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                // Together with the loop's own step this consumes the four bytes of the pair.
                i += 2;
            } else {
                // Only the high half is replaced; the unit after it is no low half and is read on
                // its own in the next round.
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A low half without a high one before it, or a high half with no whole unit after it.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes hold 5 and 6 bits: U+00E9 gives C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool IsHttp(std::string_view text)
{
    return (StartsWithNoCase(text, "http://") && text.size() > 7) ||
           (StartsWithNoCase(text, "https://") && text.size() > 8);
}

std::optional<std::string> Taken(std::string_view candidate)
{
    // Trimming comes first, so that blanks and line ends around the address do not count as
    // control characters inside it.
    candidate = TrimmedView(candidate);
    // A control character (a lone CR among them) belongs to no address.
    for (char c : candidate)
        if (IsBlankByte(c) && c != ' ') return std::nullopt;
    if (!IsHttp(candidate)) return std::nullopt;
    return std::string(candidate);
}

} // namespace

std::optional<std::string> DroppedUrl(const std::vector<DragFormat>& formats)
{
    // The first format of that name wins, in any case of letters. The pointer leads into formats,
    // and null means that the drag does not offer the type.
    auto find = [&](std::string_view type) -> const std::string* {
        for (const auto& [name, data] : formats)
            if (EqualsNoCase(name, type)) return &data;
        return nullptr;
    };
    if (const std::string* list = find("text/uri-list")) {
        // Lines starting with "#" are comments; the first address is the one dragged.
        std::string_view rest = *list;
        while (!rest.empty()) {
            const size_t end = rest.find_first_of("\r\n");
            const std::string_view line = TrimmedView(rest.substr(0, end));
            // Cutting one character past the line end turns CR LF into an extra empty line, which
            // the loop skips.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (line.empty() || line.front() == '#') continue;
            if (auto url = Taken(line)) return url;
            // Only the first address line counts. When it is refused, the search goes on with the
            // next format, not with the next line.
            break;
        }
    }
    if (const std::string* moz = find("text/x-moz-url"))
        if (auto url = Taken(FirstLine(Utf16ToUtf8(*moz)))) return url;
    if (const std::string* netscape = find("_NETSCAPE_URL"))
        if (auto url = Taken(FirstLine(*netscape))) return url;
    for (std::string_view type : {"text/plain;charset=utf-8", "text/plain"})
        if (const std::string* text = find(type)) {
            const std::string_view trimmed = TrimmedView(*text);
            const size_t scheme = trimmed.find("://");
            if (scheme != std::string_view::npos && scheme >= 1)
                if (auto url = Taken(FirstLine(trimmed))) return url;
        }
    return std::nullopt;
}

std::optional<std::string> InternetShortcutUrl(std::string_view content)
{
    // Cutting first bounds the work for a huge file; a line that crosses the limit is read as cut.
    content = content.substr(0, MaxShortcutFileBytes);
    while (!content.empty()) {
        const size_t end = content.find('\n');
        const std::string_view line = TrimmedView(content.substr(0, end));
        content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
        if (StartsWithNoCase(line, "URL=")) {
            const std::string_view url = TrimmedView(line.substr(4));
            // An empty value does not end the search; a later "URL=" line may still give the
            // address.
            if (!url.empty()) return std::string(url);
        }
    }
    return std::nullopt;
}

std::optional<std::string> WebAddress(std::string_view text)
{
    text = TrimmedView(text);
    if (text.empty()) return std::nullopt;
    if (text.find("://") == std::string_view::npos) return Taken("http://" + std::string(text));
    return Taken(text);
}

} // namespace tidewell
