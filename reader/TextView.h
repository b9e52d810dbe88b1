// Small byte-wise views on text shared by the reader's readers of outside input: trimming of
// blanks and control characters, words between blanks, ASCII case-insensitive comparison,
// decoding UTF-8 and cutting it to a number of bytes, replacing every occurrence of a text, and
// tests of sixteen bytes at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

// Blanks and control characters (bytes up to 32).
inline bool IsBlankByte(char c) { return static_cast<unsigned char>(c) <= ' '; }

inline std::string_view TrimmedView(std::string_view s)
{
    while (!s.empty() && IsBlankByte(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlankByte(s.back())) s.remove_suffix(1);
    return s;
}

// The words of the text, in order: what stands between blanks and control characters.
inline std::vector<std::string_view> BlankSeparatedWords(std::string_view text)
{
    std::vector<std::string_view> words;
    for (size_t at = 0; at < text.size();) {
        while (at < text.size() && IsBlankByte(text[at])) ++at;
        const size_t begin = at;
        while (at < text.size() && !IsBlankByte(text[at])) ++at;
        if (at > begin) words.push_back(text.substr(begin, at - begin));
    }
    return words;
}

inline bool IsAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The value of a hexadecimal digit; -1 for any other character.
inline int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The digits of a numeric reference whose "&#" stands at amp, read as HTML reads them: decimal,
// or hexadecimal after "x" or "X", up to the first other character. Numbers past Unicode read
// as 0x110000; the digits are still taken.
struct NumericReferenceDigits {
    int64_t number = 0;
    bool hex = false;
    size_t begin = 0; // the first digit
    size_t end = 0;   // past the last digit: begin when there is none
};

inline NumericReferenceDigits ReadNumericReferenceDigits(std::string_view text, size_t amp)
{
    NumericReferenceDigits read;
    size_t pos = amp + 2;
    read.hex = pos < text.size() && (text[pos] == 'x' || text[pos] == 'X');
    if (read.hex) ++pos;
    read.begin = pos;
    for (; pos < text.size(); ++pos) {
        const int digit = read.hex ? HexValue(text[pos]) : text[pos] >= '0' && text[pos] <= '9' ? text[pos] - '0' : -1;
        if (digit < 0) break;
        read.number = std::min<int64_t>(read.number * (read.hex ? 16 : 10) + digit, 0x110000);
    }
    read.end = pos;
    return read;
}

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

inline bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

inline bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Where needle first stands in s, ignoring ASCII case; npos when nowhere.
inline size_t FindNoCase(std::string_view s, std::string_view needle)
{
    for (size_t i = 0; i + needle.size() <= s.size(); ++i)
        if (StartsWithNoCase(s.substr(i), needle)) return i;
    return std::string_view::npos;
}

// The text cut to at most maxBytes without splitting a UTF-8 sequence.
inline std::string_view CutUtf8(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Decodes the UTF-8 sequence at pos; 0xFFFFFFFF for a byte that starts no valid sequence (its
// length is then 1).
inline uint32_t DecodeUtf8(std::string_view s, size_t pos, size_t& length)
{
    constexpr uint32_t Bad = 0xFFFFFFFF;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    length = 1;
    if (lead < 0x80) return lead;
    size_t count;
    uint32_t cp, min;
    if ((lead & 0xE0) == 0xC0) count = 2, cp = lead & 0x1F, min = 0x80;
    else if ((lead & 0xF0) == 0xE0) count = 3, cp = lead & 0x0F, min = 0x800;
    else if ((lead & 0xF8) == 0xF0) count = 4, cp = lead & 0x07, min = 0x10000;
    else return Bad;
    if (pos + count > s.size()) return Bad;
    for (size_t i = 1; i < count; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return Bad;
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Bad;
    length = count;
    return cp;
}

// UTF-8 of a Unicode scalar value; "" for a number that is none (0, surrogates, beyond 0x10FFFF).
// UTF-8 throughout, with no control character of C0, DEL or C1.
inline bool IsPlainUtf8(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        size_t length = 0;
        const uint32_t code = DecodeUtf8(text, pos, length);
        if (code == 0xFFFFFFFF || code < 0x20 || (code >= 0x7F && code <= 0x9F)) return false;
        pos += length;
    }
    return true;
}

inline std::string Utf8Of(int64_t cp)
{
    std::string s;
    if (cp <= 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// The scans of a whole feed before its parse go sixteen bytes at a time, as one vector of GCC's and
// Clang's vector extension: the parse of a feed must stay close to libxml2's own time.
using ByteBlock = unsigned char __attribute__((vector_size(16)));
inline constexpr size_t kByteBlock = sizeof(ByteBlock);

// Where in the block at p the first byte that passes test stands, test a comparison of the
// vector's bytes; kByteBlock where none does.
template <typename Test>
size_t FirstByteIn(const unsigned char* p, Test test)
{
    ByteBlock block;
    std::memcpy(&block, p, kByteBlock);
    const auto hits = test(block);
    uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    if (halves[0] != 0) return static_cast<size_t>(std::countr_zero(halves[0])) / 8;
    if (halves[1] != 0) return 8 + static_cast<size_t>(std::countr_zero(halves[1])) / 8;
    return kByteBlock;
}

// Whether some byte of the block at p passes test.
template <typename Test>
bool AnyByteIn(const unsigned char* p, Test test)
{
    return FirstByteIn(p, test) != kByteBlock;
}

inline bool BlockIsAscii(const unsigned char* p)
{
    return !AnyByteIn(p, [](ByteBlock block) { return block >= 0x80; });
}

// Whether text holds a byte past ASCII, a block at a time.
inline bool HasByteBeyondAscii(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t pos = 0;
    for (; text.size() - pos >= kByteBlock; pos += kByteBlock)
        if (!BlockIsAscii(bytes + pos)) return true;
    for (; pos < text.size(); ++pos)
        if (bytes[pos] >= 0x80) return true;
    return false;
}

// Replaces every occurrence of from (not empty), left to right, without looking at what it put in.
inline void ReplaceEvery(std::string& text, std::string_view from, std::string_view to)
{
    size_t hit = text.find(from);
    if (hit == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (; hit != std::string::npos; hit = text.find(from, pos)) {
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text, pos);
    text = std::move(out);
}

} // namespace tidewell
