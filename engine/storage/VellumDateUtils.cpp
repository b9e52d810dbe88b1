#include "engine/storage/VellumDateUtils.h"

#include "engine/storage/VellumMemory.h"
#include "platform/Collation.h"
#include "platform/Exceptions.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellum {
namespace {

// ---- LIKE ----

// A pattern once its escapes are read: characters to compare, and the wildcards as values no
// character takes (ill-formed bytes are -129 to -256).
constexpr int32_t kAnyRun = INT32_MIN;      // "%"
constexpr int32_t kAnyOne = INT32_MIN + 1;  // "_"
constexpr int32_t kNoEscape = INT32_MIN + 2;
using PatternChars = std::vector<int32_t>;

bool IsAsciiAlnum(int32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int32_t AsciiLower(int32_t c)
{
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

void AppendUtf16(std::u16string& out, int32_t c)
{
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

// A character of a pattern as message text; what has no UTF-8 form reads as "?".
std::string CharText(int32_t c)
{
    if (c < 0 || c > 0x10FFFF || U_IS_SURROGATE(c)) return "?";
    char bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    return std::string(bytes, static_cast<size_t>(length));
}

// The pattern's characters with "%" and "_" turned into wildcards, unless the escape stands
// before them; the escape itself goes before "%", "_" or another escape only (SQL-92), and the
// whole pattern is checked, whether or not a match would reach the fault.
template <class Chars>
PatternChars ReadPattern(const Chars& pattern, int32_t escape)
{
    PatternChars out;
    out.reserve(pattern.size());
    for (size_t i = 0; i < pattern.size(); ++i) {
        const auto c = static_cast<int32_t>(pattern[i]);
        if (c == escape) {
            if (i + 1 == pattern.size())
                throw EVellumException(ErrLikeEscapeSequence, "LIKE pattern ends with its escape character '%s'",
                                       {CharText(c)});
            const auto next = static_cast<int32_t>(pattern[++i]);
            if (next != '%' && next != '_' && next != escape)
                throw EVellumException(ErrLikeEscapeSequence, "Invalid escape sequence '%s' in LIKE pattern",
                                       {CharText(c) + CharText(next)});
            out.push_back(next);
        } else {
            out.push_back(c == '%' ? kAnyRun : c == '_' ? kAnyOne : c);
        }
    }
    return out;
}

// The collator's answers for pairs of ASCII characters, kept per thread while the collation
// locale stays the same: a LIKE over many rows asks the same few pairs again and again.
class AsciiPairs {
public:
    static AsciiPairs& Current()
    {
        thread_local AsciiPairs pairs;
        const uint64_t generation = tw::CollationGeneration();
        if (pairs.generation_ != generation) {
            std::memset(pairs.known_, 0, sizeof pairs.known_);
            pairs.generation_ = generation;
        }
        return pairs;
    }
    // 0 unknown, 1 equal, 2 different.
    uint8_t& At(bool ignoreCase, int32_t a, int32_t b) { return known_[ignoreCase ? 1 : 0][a][b]; }

private:
    uint64_t generation_ = 0;
    uint8_t known_[2][128][128] = {};
};

// Character equality under the collation. Characters are code points (UTF-8 text) or code
// units (UTF-16 text); a negative value stands for an ill-formed byte, equal only to itself.
class CharEquality {
public:
    explicit CharEquality(bool ignoreCase) : ignoreCase_(ignoreCase), ascii_(AsciiPairs::Current()) {}

    bool operator()(int32_t a, int32_t b)
    {
        if (a == b) return true;
        if (a < 0 || b < 0) return false;
        // Distinct ASCII letters and digits differ at the primary level in every locale.
        if (IsAsciiAlnum(a) && IsAsciiAlnum(b)) return ignoreCase_ && AsciiLower(a) == AsciiLower(b);
        if (a < 128 && b < 128) {
            uint8_t& known = ascii_.At(ignoreCase_, a, b);
            if (known == 0) known = Collate(a, b) ? 1 : 2;
            return known == 1;
        }
        uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
        auto it = known_.find(key);
        if (it != known_.end()) return it->second;
        bool eq = Collate(a, b);
        known_.emplace(key, eq);
        return eq;
    }

private:
    bool Collate(int32_t a, int32_t b) const
    {
        std::u16string x, y;
        AppendUtf16(x, a);
        AppendUtf16(y, b);
        return tw::CollateCompare(std::u16string_view(x), std::u16string_view(y), ignoreCase_) == 0;
    }

    bool ignoreCase_;
    AsciiPairs& ascii_;
    std::unordered_map<uint64_t, bool> known_;
};

// Two pointers with a backtracking point at the last "%": when a later literal part fails,
// only the last "%" needs to take one more character, so the work is at most
// text length x pattern length comparisons. equal(p, c) tells whether pattern position p takes
// the text character c.
template <class Text, class Equal>
bool WalkPattern(const Text& text, const PatternChars& pattern, Equal&& equal)
{
    size_t t = 0, p = 0;
    size_t starP = SIZE_MAX, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == kAnyRun) {
            starP = p++;
            starT = t;
            continue;
        }
        if (p < pattern.size() && (pattern[p] == kAnyOne || equal(p, text[t]))) {
            ++p;
            ++t;
            continue;
        }
        if (starP == SIZE_MAX) return false;
        p = starP + 1;
        t = ++starT;
    }
    // The text is used up: only a run of "%" may remain.
    while (p < pattern.size() && pattern[p] == kAnyRun) ++p;
    return p == pattern.size();
}

template <class Text>
bool MatchChars(const Text& text, const PatternChars& pattern, bool ignoreCase)
{
    CharEquality equal(ignoreCase);
    return WalkPattern(text, pattern, [&](size_t p, auto c) { return equal(pattern[p], static_cast<int32_t>(c)); });
}

// An ASCII pattern over ASCII text, its character tests laid out once: for each pattern
// position, which of the 128 characters it matches. The pattern last used on a thread is kept,
// since a LIKE over a table asks the same pattern for every row.
class AsciiPattern {
public:
    static AsciiPattern& For(std::basic_string_view<unsigned char> pattern, int32_t escape, bool ignoreCase)
    {
        thread_local AsciiPattern cached;
        const uint64_t generation = tw::CollationGeneration();
        if (cached.generation_ != generation || cached.ignoreCase_ != ignoreCase || cached.escape_ != escape ||
            cached.text_ != pattern) {
            cached.Build(pattern, escape, ignoreCase);
            cached.generation_ = generation;
        }
        return cached;
    }

    // The walk of MatchChars, with a table lookup for each character test. After a "%" the
    // text is searched for the next literal's first character at once: a start that is not one
    // fails at the first test, so passing over such starts changes no answer.
    bool Matches(std::basic_string_view<unsigned char> text) const
    {
        const size_t n = text.size(), m = pattern_.size();
        size_t t = 0, p = 0;
        size_t starP = SIZE_MAX, starT = 0;
        while (t < n) {
            if (p < m && pattern_[p] == kAnyRun) {
                starP = p++;
                if (p == m) return true;  // a final "%" takes the rest
                starT = t = NextStart(text, t, p);
                continue;
            }
            if (p < m && (pattern_[p] == kAnyOne || Takes(p, text[t]))) {
                ++p;
                ++t;
                continue;
            }
            if (starP == SIZE_MAX) return false;
            p = starP + 1;
            starT = t = NextStart(text, starT + 1, p);
        }
        while (p < m && pattern_[p] == kAnyRun) ++p;
        return p == m;
    }

private:
    void Build(std::basic_string_view<unsigned char> text, int32_t escape, bool ignoreCase)
    {
        // A pattern that does not read leaves the one kept before as it was.
        PatternChars pattern = ReadPattern(text, escape);
        text_.assign(text.begin(), text.end());
        escape_ = escape;
        pattern_ = std::move(pattern);
        ignoreCase_ = ignoreCase;
        matches_.assign(pattern_.size() * 128, 0);
        firsts_.assign(pattern_.size(), {});
        firstsKnown_.clear();
        CharEquality equal(ignoreCase);
        for (size_t p = 0; p < pattern_.size(); ++p) {
            size_t count = 0;
            for (int32_t c = 0; c < 128 && pattern_[p] >= 0; ++c) {
                if (!equal(pattern_[p], c)) continue;
                matches_[p * 128 + static_cast<size_t>(c)] = 1;
                if (count < 2) firsts_[p][count] = static_cast<unsigned char>(c);
                ++count;
            }
            if (count == 1) firsts_[p][1] = firsts_[p][0];
            firstsKnown_.push_back(count <= 2);
        }
    }

    bool Takes(size_t p, unsigned char c) const { return matches_[p * 128 + c] != 0; }

    // The first text position from t on where pattern position p may start matching; the
    // text's end when there is none. Wildcards and pattern ends take any position.
    size_t NextStart(std::basic_string_view<unsigned char> text, size_t t, size_t p) const
    {
        const size_t n = text.size();
        if (t >= n || p >= pattern_.size() || pattern_[p] == kAnyRun || pattern_[p] == kAnyOne) return t;
        if (!firstsKnown_[p]) {
            while (t < n && !Takes(p, text[t])) ++t;
            return t;
        }
        // One or two characters (a letter in both cases): memchr scans far faster than a loop.
        const unsigned char* from = text.data() + t;
        const unsigned char* end = text.data() + n;
        const auto* a = static_cast<const unsigned char*>(std::memchr(from, firsts_[p][0], size_t(end - from)));
        if (firsts_[p][1] != firsts_[p][0]) {
            const unsigned char* limit = a != nullptr ? a : end;
            if (const void* b = std::memchr(from, firsts_[p][1], size_t(limit - from)))
                a = static_cast<const unsigned char*>(b);
        }
        return a != nullptr ? size_t(a - text.data()) : n;
    }

    uint64_t generation_ = 0;
    bool ignoreCase_ = false;
    int32_t escape_ = kNoEscape;
    std::basic_string<unsigned char> text_;  // the pattern as given
    PatternChars pattern_;                   // as read
    std::vector<uint8_t> matches_;
    // Per pattern position: the characters it takes, when there are at most two.
    std::vector<std::array<unsigned char, 2>> firsts_;
    std::vector<bool> firstsKnown_;
};

// ASCII text is its own code points: no decoding needed.
bool IsAscii(std::string_view s)
{
    // Eight bytes at a time: long memo texts are read here once per row.
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

using AsciiChars = std::basic_string_view<unsigned char>;

AsciiChars AsAscii(std::string_view s)
{
    return AsciiChars(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string_view UpToZero(std::string_view s)
{
    auto z = s.find('\0');
    return z == std::string_view::npos ? s : s.substr(0, z);
}

std::u16string_view UpToZero(std::u16string_view s)
{
    auto z = s.find(u'\0');
    return z == std::u16string_view::npos ? s : s.substr(0, z);
}

// UTF-8 -> code points; an ill-formed byte b becomes -(b + 1).
std::vector<int32_t> CodePoints(std::string_view s)
{
    std::vector<int32_t> out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned char b = p[i];
        int len = 0;
        int32_t c = 0;
        if (b < 0x80) { out.push_back(b); ++i; continue; }
        if (b >= 0xC2 && b <= 0xDF) { len = 2; c = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) { len = 3; c = b & 0x0F; }
        else if (b >= 0xF0 && b <= 0xF4) { len = 4; c = b & 0x07; }
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values above U+10FFFF are ill-formed.
        if (ok && ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
                   (len == 4 && (c < 0x10000 || c > 0x10FFFF))))
            ok = false;
        if (!ok) { out.push_back(-static_cast<int32_t>(b) - 1); ++i; continue; }
        out.push_back(c);
        i += len;
    }
    return out;
}

// ---- Base64 and hex ----

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void* ToEngineBlock(const std::string& bytes)
{
    if (bytes.empty()) return nullptr;
    void* block = MemoryManager().GetMem(static_cast<int64_t>(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

constexpr uint8_t kWideChar = 3, kWideVarchar = 4, kWideMemo = 35;

} // namespace

TDateTime DateTimeFromTimeStamp(const TVellumTimeStamp& stamp)
{
    return DaysToDate(stamp.Date) + MillisecondsToTime(stamp.Time);
}

void DateTimeToTimeStampPair(TDateTime value, TVellumTimeStamp& stamp)
{
    TVellumTimeStamp s;
    s.Date = DateToDays(value);
    s.Time = TimeToMilliseconds(value);
    stamp = s;
}

namespace {

[[noreturn]] void RaiseEscapeLength(size_t characters)
{
    throw EVellumException(ErrLikeEscapeCharacter, "LIKE escape of %d characters found, one expected",
                           {static_cast<long long>(characters)});
}

bool MatchUtf8(std::string_view text, std::string_view pattern, bool ignoreCase, int32_t escape)
{
    text = UpToZero(text);
    pattern = UpToZero(pattern);
    const bool asciiText = IsAscii(text);
    const bool asciiPattern = IsAscii(pattern);
    if (asciiText && asciiPattern)
        return AsciiPattern::For(AsAscii(pattern), escape, ignoreCase).Matches(AsAscii(text));
    const PatternChars chars = asciiPattern ? ReadPattern(AsAscii(pattern), escape)
                                            : ReadPattern(CodePoints(pattern), escape);
    return MatchChars(CodePoints(text), chars, ignoreCase);
}

} // namespace

bool MatchLikePattern(std::string_view text, std::string_view pattern, bool ignoreCase)
{
    return MatchUtf8(text, pattern, ignoreCase, kNoEscape);
}

bool MatchLikePattern(std::string_view text, std::string_view pattern, bool ignoreCase, std::string_view escape)
{
    escape = UpToZero(escape);
    // A LIKE over a table reads its escape for every row: an ASCII one needs no decoding.
    if (escape.size() == 1 && static_cast<unsigned char>(escape[0]) < 0x80)
        return MatchUtf8(text, pattern, ignoreCase, escape[0]);
    const std::vector<int32_t> chars = CodePoints(escape);
    if (chars.size() != 1) RaiseEscapeLength(chars.size());
    return MatchUtf8(text, pattern, ignoreCase, chars[0]);
}

bool MatchLikePatternW(std::u16string_view text, std::u16string_view pattern, bool ignoreCase)
{
    // UTF-16 code units are the characters as they stand.
    return MatchChars(UpToZero(text), ReadPattern(UpToZero(pattern), kNoEscape), ignoreCase);
}

bool MatchLikePatternW(std::u16string_view text, std::u16string_view pattern, bool ignoreCase,
                       std::u16string_view escape)
{
    escape = UpToZero(escape);
    if (escape.size() != 1) RaiseEscapeLength(escape.size());
    return MatchChars(UpToZero(text), ReadPattern(UpToZero(pattern), static_cast<int32_t>(escape[0])), ignoreCase);
}

int32_t StringByteLength(const void* str, uint8_t fieldType)
{
    if (!str) return 0;
    const auto* p = static_cast<const unsigned char*>(str);
    if (fieldType == kWideChar || fieldType == kWideVarchar || fieldType == kWideMemo) {
        // Record buffers need not be aligned for char16_t: read the units bytewise.
        int64_t units = 0;
        while (p[units * 2] != 0 || p[units * 2 + 1] != 0) {
            if (++units > INT32_MAX / 2) throw tw::ERangeError("Range check error");
        }
        return static_cast<int32_t>(units * 2);
    }
    size_t n = std::strlen(reinterpret_cast<const char*>(p));
    if (n > INT32_MAX) throw tw::ERangeError("Range check error");
    return static_cast<int32_t>(n);
}

std::string BinaryToFormattedText(const void* bytes, int64_t length)
{
    if (!bytes || length <= 0) return {};
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve(static_cast<size_t>((length + 2) / 3 * 4));
    int64_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(kBase64Alphabet[(v >> 6) & 63]);
        out.push_back(kBase64Alphabet[v & 63]);
    }
    if (int64_t rest = length - i; rest > 0) {
        uint32_t v = p[i] << 16;
        if (rest == 2) v |= p[i + 1] << 8;
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

void* HexTextToBinary(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size() / 2);
    int high = -1;
    for (unsigned char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        int v = HexValue(c);
        if (v < 0) break;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<char>((high << 4) | v));
            high = -1;
        }
    }
    return ToEngineBlock(bytes);
}

void* MIME64TextToBinary(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        if (c == '=') break;
        int v = Base64Value(c);
        if (v < 0) continue;
        acc = ((acc << 6) | static_cast<uint32_t>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return ToEngineBlock(bytes);
}

} // namespace vellum
