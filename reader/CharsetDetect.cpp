#include "reader/CharsetDetect.h"

#include "reader/TextView.h"

#include <algorithm>
#include <cstring>

namespace tidewell {

namespace {

// ---------------------------------------------------------------------------------------------
// The sample: the bytes past ASCII of the feed's text, with some ASCII around them, which the weighing
// reads as words. Only text tells a language: markup,
// attributes, comments, declarations, the text of elements that hold addresses, markup escaped
// inside text, references and words that are addresses are left out. Runs of ASCII longer than
// twice the context are left out too, so that a feed's markup costs nothing; a run cut out ends and
// begins inside ASCII, where every charset that keeps ASCII stands between two characters.

constexpr size_t kContext = 32;
constexpr size_t kSampleBytes = 2048;

bool IsAsciiByte(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Where the first byte past ASCII stands at pos or after; text.size() when none does.
size_t NextBeyondAscii(std::string_view text, size_t pos)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    pos = std::min(pos, text.size());
    for (; text.size() - pos >= kByteBlock; pos += kByteBlock)
        if (const size_t at = FirstByteIn(bytes + pos, [](ByteBlock block) { return block >= 0x80; }); at < kByteBlock)
            return pos + at;
    for (; pos < text.size(); ++pos)
        if (!IsAsciiByte(text[pos])) return pos;
    return text.size();
}

// Adds the bytes past ASCII of a piece of text, with their context, to the sample; false once it
// is full.
bool AddToSample(std::string_view text, std::string& sample)
{
    size_t pos = 0;
    while (sample.size() < kSampleBytes) {
        const size_t first = NextBeyondAscii(text, pos);
        if (first == text.size()) return true;
        const size_t begin = std::max(pos, first > kContext ? first - kContext : 0);
        if (!sample.empty() && (begin > pos || pos == 0)) sample += '\n';
        // The run goes on while bytes past ASCII come within the context of each other.
        size_t end = first;
        size_t last = first;
        const size_t room = kSampleBytes - sample.size();
        for (;;) {
            // From one byte past ASCII to the next, when it comes within the context.
            const size_t next = NextBeyondAscii(text, last + 1);
            if (next == text.size() || next - last > kContext || next - begin >= room) {
                end = std::min({text.size(), last + kContext + 1, begin + room});
                break;
            }
            last = next;
        }
        if (end - begin >= room && end < text.size()) {
            // Cut short: end after an ASCII byte that follows another, unless none is near.
            size_t cut = end;
            while (cut > begin + 2 && cut + 64 > end && !(IsAsciiByte(text[cut - 1]) && IsAsciiByte(text[cut - 2])))
                --cut;
            if (cut + 64 > end && cut > begin + 2) end = cut;
        }
        sample.append(text, begin, end - begin);
        pos = end;
    }
    return false;
}

bool IsSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether a word of text is an address: "https://...", "www.example.com", "name@example.com".
bool IsAddress(std::string_view word)
{
    return word.find("://") != std::string_view::npos || StartsWithNoCase(word, "www.") ||
           (word.find('@') != std::string_view::npos && word.find('.', word.find('@')) != std::string_view::npos);
}

// A piece of an element's text as it tells a language: markup escaped in it ("&lt;a href=...&gt;")
// and the tags of HTML in CDATA left out, references and addresses as blanks. Into out, whose room
// is kept from piece to piece.
void TextOnly(std::string_view text, bool tags, std::string& out)
{
    out.clear();
    // Where the next "&" and "<" stand, each found again only once passed.
    size_t amp = std::min(text.find('&'), text.size());
    size_t lt = tags ? std::min(text.find('<'), text.size()) : text.size();
    for (size_t pos = 0; pos < text.size();) {
        // Up to the next character that may begin markup or a reference, at once.
        if (amp < pos) amp = std::min(text.find('&', pos), text.size());
        if (lt < pos) lt = std::min(text.find('<', pos), text.size());
        const size_t plain = std::min(amp, lt);
        out.append(text, pos, plain - pos);
        pos = plain;
        if (pos == text.size()) break;
        const char c = text[pos];
        if (c == '<') {
            const size_t end = text.find('>', pos);
            out += ' ';
            pos = end == std::string_view::npos ? text.size() : end + 1;
        } else if (StartsWithNoCase(text.substr(pos), "&lt;")) {
            const size_t end = text.find("&gt;", pos);
            out += ' ';
            pos = end == std::string_view::npos ? pos + 4 : end + 4;
        } else {
            // A reference: a blank in its place, whatever character it names.
            size_t end = pos + 1;
            while (end < text.size() && end - pos <= 12 && (IsAsciiAlnum(text[end]) || text[end] == '#')) ++end;
            out += ' ';
            pos = end < text.size() && text[end] == ';' ? end + 1 : pos + 1;
        }
    }
    // Words that are addresses, as blanks: only a word with "://", "@" or "www." may be one, so
    // only the words around those marks are looked at.
    for (const char mark : {':', '@', '.'}) {
        for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
            size_t pos = at, end = at;
            while (pos > 0 && !IsSpaceByte(out[pos - 1])) --pos;
            while (end < out.size() && !IsSpaceByte(out[end])) ++end;
            if (IsAddress(std::string_view(out).substr(pos, end - pos))) {
                std::fill(out.begin() + static_cast<ptrdiff_t>(pos), out.begin() + static_cast<ptrdiff_t>(end), ' ');
            }
            at = end;
        }
    }
}

// Elements whose text is an address, by their local name.
bool HoldsAddress(std::string_view localName)
{
    static constexpr std::string_view Names[] = {"link", "guid", "id", "url", "uri", "comments", "docs", "icon",
                                                 "logo", "commentrss", "origlink", "origenclosurelink", "email",
                                                 "enclosure", "href", "ping"};
    // Their lengths, as bits: most names of elements are none of these lengths.
    static constexpr uint32_t Lengths = [] {
        uint32_t lengths = 0;
        for (const std::string_view name : Names) lengths |= 1u << name.size();
        return lengths;
    }();
    if (localName.size() >= 32 || (Lengths >> localName.size() & 1) == 0) return false;
    return std::ranges::any_of(Names, [&](std::string_view name) {
        return name.size() == localName.size() && EqualsNoCase(localName, name);
    });
}

// Where the tag or the declaration that starts at lt ends (its ">", or text.size()), over quoted
// values and, in a declaration, its internal subset ("<!DOCTYPE rss [ ... ]>").
size_t TagEnd(std::string_view text, size_t lt)
{
    const bool declaration = text.substr(lt).starts_with("<!");
    // Most tags hold no quote before their ">": the first of the three, a block at a time.
    if (!declaration) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        const auto ends = [](ByteBlock block) { return (block == '>') | (block == '"') | (block == '\''); };
        size_t pos = lt + 1;
        while (text.size() - pos >= kByteBlock) {
            const size_t at = FirstByteIn(bytes + pos, ends);
            pos += at;
            if (at < kByteBlock) break;
        }
        if (text.size() - pos < kByteBlock)
            while (pos < text.size() && text[pos] != '>' && text[pos] != '"' && text[pos] != '\'') ++pos;
        if (pos < text.size() && text[pos] == '>') return pos;
    }
    int depth = 0;
    const char* bytes = text.data();
    for (size_t pos = lt + 1; pos < text.size(); ++pos) {
        const char c = bytes[pos];
        if (c == '"' || c == '\'') {
            const void* close = std::memchr(bytes + pos + 1, c, text.size() - pos - 1);
            if (!close) return text.size();
            pos = static_cast<size_t>(static_cast<const char*>(close) - bytes);
        } else if (c == '>') {
            if (depth == 0) return pos;
        } else if (declaration && c == '[') {
            ++depth;
        } else if (declaration && c == ']') {
            depth = std::max(0, depth - 1);
        }
    }
    return text.size();
}

size_t PastOrEnd(std::string_view text, size_t from, std::string_view what)
{
    const size_t at = text.find(what, from);
    return at == std::string_view::npos ? text.size() : at + what.size();
}

std::string SampleOf(std::string_view text)
{
    std::string sample;
    thread_local std::string pieceText;
    const auto add = [&](std::string_view piece, bool tags) {
        if (!HasByteBeyondAscii(piece)) return true;
        TextOnly(piece, tags, pieceText);
        return AddToSample(pieceText, sample);
    };
    for (size_t pos = 0; pos < text.size() && sample.size() < kSampleBytes;) {
        const size_t lt = std::min(text.find('<', pos), text.size());
        if (!add(text.substr(pos, lt - pos), false) || lt == text.size()) break;
        const std::string_view rest = text.substr(lt);
        if (rest.starts_with("<!--")) {
            pos = PastOrEnd(text, lt + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            const size_t end = std::min(text.find("]]>", lt + 9), text.size());
            if (!add(text.substr(lt + 9, end - lt - 9), true)) break;
            pos = std::min(end + 3, text.size());
        } else if (rest.starts_with("<!")) {
            pos = std::min(TagEnd(text, lt) + 1, text.size());
        } else if (rest.starts_with("<?")) {
            pos = PastOrEnd(text, lt + 2, "?>");
        } else {
            const size_t end = TagEnd(text, lt);
            pos = std::min(end + 1, text.size());
            if (rest.starts_with("</") || end == text.size() || text[end - 1] == '/') continue;
            size_t nameEnd = lt + 1;
            while (nameEnd < end && !IsSpaceByte(text[nameEnd]) && text[nameEnd] != '/') ++nameEnd;
            const std::string_view name = text.substr(lt + 1, nameEnd - lt - 1);
            const size_t colon = name.rfind(':');
            if (!HoldsAddress(colon == std::string_view::npos ? name : name.substr(colon + 1))) continue;
            // The address element's text, to its end tag.
            const std::string closing = "</" + std::string(name);
            for (size_t at = text.find(closing, pos); at != std::string_view::npos; at = text.find(closing, at + 2)) {
                const size_t after = at + closing.size();
                if (after < text.size() && (text[after] == '>' || IsSpaceByte(text[after]))) {
                    pos = std::min(TagEnd(text, at) + 1, text.size());
                    break;
                }
            }
        }
    }
    return sample;
}

} // namespace

std::string CharsetSample(std::string_view text) { return SampleOf(text); }

} // namespace tidewell
