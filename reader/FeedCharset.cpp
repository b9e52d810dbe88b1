#include "reader/FeedCharset.h"

#include "reader/TextView.h"
#include "reader/rssglobal.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <iconv.h>
#include <map>
#include <mutex>

namespace tidewell {

namespace {

constexpr uint32_t kNoCharacter = 0xFFFFFFFF;

// ---------------------------------------------------------------------------------------------
// What the text says about itself: a byte-order mark, the first bytes, the declaration.

struct Prolog {
    std::string version;
    std::string encoding;
    bool utf16 = false;      // a byte-order mark or the zero bytes of "<" in UTF-16
    bool utf16Mark = false;  // UTF-16's byte-order mark
    bool bigEndian = false;  // of that mark
    bool ebcdic = false;     // "<?xm" in EBCDIC
    bool utf8Mark = false;   // UTF-8's byte-order mark
};

std::string PseudoAttribute(std::string_view decl, std::string_view name)
{
    size_t pos = 0;
    while ((pos = decl.find(name, pos)) != std::string_view::npos) {
        size_t p = pos + name.size();
        bool boundary = pos > 0 && IsBlankByte(decl[pos - 1]);
        pos = p;
        if (!boundary) continue;
        while (p < decl.size() && IsBlankByte(decl[p])) ++p;
        if (p >= decl.size() || decl[p] != '=') continue;
        ++p;
        while (p < decl.size() && IsBlankByte(decl[p])) ++p;
        if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) continue;
        size_t end = decl.find(decl[p], p + 1);
        if (end == std::string_view::npos) return {};
        return std::string(decl.substr(p + 1, end - p - 1));
    }
    return {};
}

// The version and encoding of the XML declaration at the start of text, when there is one.
void ReadDeclaration(std::string_view text, Prolog& prolog)
{
    if (text.substr(0, 5) != "<?xml" || text.size() < 6 || !IsBlankByte(text[5])) return;
    const size_t end = text.find("?>");
    if (end == std::string_view::npos || end > 1024) return;
    const std::string_view decl = text.substr(5, end - 5);
    prolog.version = PseudoAttribute(decl, "version");
    prolog.encoding = PseudoAttribute(decl, "encoding");
}

Prolog ReadProlog(std::string_view text)
{
    Prolog prolog;
    prolog.utf16Mark = text.starts_with("\xFE\xFF") || text.starts_with("\xFF\xFE");
    prolog.bigEndian = text.starts_with("\xFE\xFF");
    prolog.utf16 = prolog.utf16Mark || text.starts_with(std::string_view("\0<", 2)) ||
                   text.starts_with(std::string_view("<\0", 2));
    prolog.ebcdic = text.starts_with("\x4C\x6F\xA7\x94");
    prolog.utf8Mark = text.starts_with("\xEF\xBB\xBF");
    if (prolog.utf16Mark) {
        // The declaration's characters are ASCII: one byte of each unit holds them.
        std::string ascii;
        for (size_t i = prolog.bigEndian ? 3 : 2; i < text.size() && ascii.size() < 1100; i += 2) ascii += text[i];
        ReadDeclaration(ascii, prolog);
    } else if (!prolog.utf16 && !prolog.ebcdic) {
        ReadDeclaration(prolog.utf8Mark ? text.substr(3) : text, prolog);
    }
    return prolog;
}

bool IsUtf8Label(std::string_view charset) { return EqualsNoCase(charset, "utf-8") || EqualsNoCase(charset, "utf8"); }

// The names of US-ASCII. Feeds that declare it hold Windows-1252 and UTF-8 all the same, and
// browsers read the label as windows-1252.
bool IsAsciiLabel(std::string_view charset)
{
    static constexpr std::string_view Labels[] = {"us-ascii",   "ascii",          "ansi_x3.4-1968",   "ansi_x3.4-1986",
                                                  "iso646-us",  "iso_646.irv:1991", "iso-ir-6",       "us",
                                                  "ibm367",     "cp367",          "csascii"};
    return std::ranges::any_of(Labels, [&](std::string_view label) { return EqualsNoCase(charset, label); });
}

// Whether "&", "<" and the control characters are those bytes of ASCII in a charset: not in the
// 7-bit charsets that shift by escapes (ISO-2022, UTF-7).
bool ShiftsByEscapes(std::string_view charset)
{
    return StartsWithNoCase(charset, "iso-2022") || StartsWithNoCase(charset, "csiso2022") ||
           EqualsNoCase(charset, "utf-7");
}

// The text of a feed with a UTF-32 byte-order mark, as UTF-8 without the mark; nothing for any
// other text. libxml2 reads no UTF-32. A unit that is no character, and a last unit cut short,
// become "?".
std::optional<std::string> Utf32AsUtf8(std::string_view text)
{
    bool little = false;
    if (text.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4))
        little = true;
    else if (text.substr(0, 4) != std::string_view("\0\0\xFE\xFF", 4))
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 + 4);
    for (size_t i = 4; i < text.size(); i += 4) {
        if (i + 4 > text.size()) {
            out += '?';
            break;
        }
        const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i + k])); };
        const uint32_t cp = little ? byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24
                                   : byte(3) | byte(2) << 8 | byte(1) << 16 | byte(0) << 24;
        const std::string character = Utf8Of(cp);
        out += character.empty() ? std::string("?") : character;
    }
    return out;
}

// What bytes a text holds.
enum class Bytes : uint8_t { Ascii, Utf8, Other };

Bytes BytesOf(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    Bytes found = Bytes::Ascii;
    while (p < end) {
        if (static_cast<size_t>(end - p) >= kByteBlock && BlockIsAscii(p)) {
            p += kByteBlock;
            continue;
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        size_t length = 0;
        if (DecodeUtf8(s, static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(s.data())), length) ==
            kNoCharacter)
            return Bytes::Other;
        found = Bytes::Utf8;
        p += length;
    }
    return found;
}

// Where a byte of a text stands, for the debug log: "Line 3: byte 0x92".
std::string PlaceOfByte(std::string_view text, size_t pos)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    const auto byte = static_cast<uint8_t>(text[pos]);
    const auto line = std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(pos), '\n') + 1;
    return "Line " + std::to_string(line) + ": byte 0x" + Hex[byte >> 4] + Hex[byte & 0x0F];
}

// A text of UTF-8 with each byte that belongs to no UTF-8 character read as its character of
// Windows-1252, whose text such bytes most often are; "?" for a byte it leaves undefined. first
// names the first such byte.
std::string StrayBytesAsWindows1252(std::string_view text, std::string& first)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    first.clear();
    for (size_t pos = 0, length = 0; pos < text.size(); pos += length) {
        if (DecodeUtf8(text, pos, length) != kNoCharacter) {
            out.append(text, pos, length);
            continue;
        }
        if (first.empty()) first = PlaceOfByte(text, pos);
        const uint32_t character = Windows1252CodePoint(static_cast<uint8_t>(text[pos]));
        out += character ? Utf8Of(character) : std::string("?");
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The guess between UTF-8 with stray bytes and windows-1250.
//
// Two bytes of windows-1250 make a character of UTF-8 when an accented capital (0xC0 to 0xDF)
// comes before a byte 0x80 to 0xBF: "ÓŁ" is D3 A3, U+04E3, a Cyrillic letter. Polish capitals
// make many of them. Such a character stands where no text puts it: a letter of one script inside
// a word of another, a mark of Arabic on a Latin letter. A character of real UTF-8 stands beside
// letters of its own script ("café", "Әлем", "Příliš"), or is punctuation, a symbol or an emoji,
// which take three or four bytes. Each is counted once, whatever its length.

// Scripts, with those written together in one text as one (Han, kana, bopomofo), and the phonetic
// letters apart from Latin's: no text around them is written in them.
using Scripts = std::bitset<256>;
constexpr size_t kPhoneticScript = 255;

Scripts ScriptsOf(uint32_t cp)
{
    Scripts scripts;
    const auto c = static_cast<UChar32>(cp);
    const UBlockCode block = ublock_getCode(c);
    if (block == UBLOCK_IPA_EXTENSIONS || block == UBLOCK_PHONETIC_EXTENSIONS ||
        block == UBLOCK_PHONETIC_EXTENSIONS_SUPPLEMENT) {
        scripts.set(kPhoneticScript);
        return scripts;
    }
    UScriptCode found[32];
    UErrorCode error = U_ZERO_ERROR;
    const int count = uscript_getScriptExtensions(c, found, 32, &error);
    for (int i = 0; i < count && U_SUCCESS(error); ++i) {
        UScriptCode script = found[i];
        if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script < 0 ||
            static_cast<size_t>(script) >= kPhoneticScript)
            continue;
        if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA || script == USCRIPT_KATAKANA_OR_HIRAGANA ||
            script == USCRIPT_BOPOMOFO)
            script = USCRIPT_HAN;
        scripts.set(static_cast<size_t>(script));
    }
    return scripts;
}

bool IsLetterOrMark(uint32_t cp)
{
    return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

Scripts LatinScript()
{
    Scripts latin;
    latin.set(USCRIPT_LATIN);
    return latin;
}

// The scripts of the character at pos as a neighbour: an ASCII letter's, a letter's or a mark's; a
// byte that belongs to no character is taken for a Latin letter, as both readings of it mostly are.
Scripts NeighbourAt(std::string_view text, size_t pos)
{
    if (pos >= text.size()) return {};
    size_t length = 0;
    const uint32_t cp = DecodeUtf8(text, pos, length);
    if (cp == kNoCharacter) return LatinScript();
    if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z' ? LatinScript() : Scripts();
    return IsLetterOrMark(cp) ? ScriptsOf(cp) : Scripts();
}

enum class Reads : uint8_t { Text, Chance, Nothing };

// What a character of UTF-8 past ASCII tells of the text it stands in, by its neighbours'
// scripts.
Reads WhatItTells(uint32_t cp, size_t length, const Scripts& before, const Scripts& after)
{
    if (IsLetterOrMark(cp)) {
        const Scripts mine = ScriptsOf(cp);
        // Letters of no one script and marks of any tell nothing. Two accented letters of
        // windows-1250 make a word of their own nowhere: a letter standing alone is a word of UTF-8.
        if (mine.none()) return Reads::Nothing;
        if (before.none() && after.none()) return Reads::Text;
        return (mine & before).any() || (mine & after).any() ? Reads::Text : Reads::Chance;
    }
    // The controls of C1 are no text.
    if (cp <= 0x9F) return Reads::Chance;
    if (length >= 3) {
        const int8_t type = u_charType(static_cast<UChar32>(cp));
        return type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED ? Reads::Chance : Reads::Text;
    }
    // Latin-1's signs and punctuation: the capitals Â and Ă of windows-1250 that would begin them
    // are rare, and rarer still before an accented letter or a sign.
    return cp <= 0xBF || cp == 0xD7 || cp == 0xF7 ? Reads::Text : Reads::Nothing;
}

// Whether a text that declares no charset and is not all UTF-8 is UTF-8 with stray bytes in it
// rather than windows-1250.
bool IsUtf8WithStrayBytes(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t asText = 0;   // characters that stand as text has them
    size_t against = 0;  // stray bytes, and characters that stand where no text has them
    Scripts before;      // of the character before
    for (size_t pos = 0, length = 0; pos < text.size(); pos += length) {
        if (text.size() - pos >= kByteBlock && BlockIsAscii(bytes + pos)) {
            length = kByteBlock;
            before = NeighbourAt(text, pos + kByteBlock - 1);
            continue;
        }
        const uint32_t cp = DecodeUtf8(text, pos, length);
        if (cp == kNoCharacter) {
            ++against;
            before = LatinScript();
            continue;
        }
        if (length == 1) {
            before = NeighbourAt(text, pos);
            continue;
        }
        switch (WhatItTells(cp, length, before, NeighbourAt(text, pos + length))) {
        case Reads::Text: ++asText; break;
        case Reads::Chance: ++against; break;
        case Reads::Nothing: break;
        }
        before = NeighbourAt(text, pos);
    }
    return asText >= against;
}

// ---------------------------------------------------------------------------------------------
// What iconv makes of a charset's bytes.

using ByteSet = std::bitset<256>;

struct CharsetFacts {
    bool known = false;       // iconv reads it
    bool keepsAscii = false;  // markup in ASCII reads as itself
    ByteSet undefined;        // of a single-byte charset that keeps ASCII: the bytes it refuses
};

// The bytes iconv refuses in a charset that is single-byte and keeps ASCII: each byte below 0x80
// reads as itself, and each above either reads alone or is refused, never taken as the start of a
// longer character. None for any other charset (UTF-8, UTF-16, the multi-byte charsets of Asia,
// the charsets that shift by escapes).
ByteSet ProbedUndefinedBytes(iconv_t cd)
{
    ByteSet undefined;
    for (unsigned byte = 0; byte < 256; ++byte) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = static_cast<char>(byte);
        char out[16];
        char* from = &in;
        char* to = out;
        size_t fromLeft = 1;
        size_t toLeft = sizeof out;
        if (iconv(cd, &from, &fromLeft, &to, &toLeft) == static_cast<size_t>(-1)) {
            // A byte that begins a longer character (EINVAL) is no single-byte charset's.
            if (errno != EILSEQ || byte < 0x80) return {};
            undefined.set(byte);
            continue;
        }
        iconv(cd, nullptr, nullptr, &to, &toLeft);
        if (byte < 0x80 && (to != out + 1 || out[0] != in)) return {};
    }
    return undefined;
}

// Whether the markup of a feed reads as itself in the charset.
bool KeepsAscii(iconv_t cd)
{
    static constexpr std::string_view Markup = "<?xml version=\"1.0\"?>\n<rss><a b='c'>&amp;</a></rss>\t\r\n";
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string in(Markup);
    char out[128];
    char* from = in.data();
    char* to = out;
    size_t fromLeft = in.size();
    size_t toLeft = sizeof out;
    if (iconv(cd, &from, &fromLeft, &to, &toLeft) == static_cast<size_t>(-1)) return false;
    iconv(cd, nullptr, nullptr, &to, &toLeft);
    return std::string_view(out, static_cast<size_t>(to - out)) == Markup;
}

// Facts of a charset, once per name: workers on several threads ask. The names come from feeds and
// answers, and iconv takes endless spellings of one charset: past a few dozen names the facts are
// probed again each time rather than kept.
CharsetFacts FactsOf(std::string_view charset)
{
    constexpr size_t kKeptNames = 64;
    static std::mutex mutex;
    static std::map<std::string, CharsetFacts, std::less<>> known;
    std::string name(charset);
    for (char& c : name) c = LowerAscii(c);
    std::lock_guard lock(mutex);
    const auto found = known.find(name);
    if (found != known.end()) return found->second;
    CharsetFacts facts;
    const iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        facts.known = true;
        facts.keepsAscii = KeepsAscii(cd);
        if (facts.keepsAscii) facts.undefined = ProbedUndefinedBytes(cd);
        iconv_close(cd);
    }
    if (known.size() < kKeptNames) known.emplace(std::move(name), facts);
    return facts;
}

// A text in a single-byte charset without the bytes that charset leaves undefined, which iconv
// refuses and libxml2 with them the whole text; nothing when it holds none. first names the
// first.
std::optional<std::string> WithoutUndefinedBytes(std::string_view text, const ByteSet& undefined, std::string& first)
{
    std::optional<std::string> out;
    if (undefined.none()) return out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t copied = 0;  // what stands before it is in out
    for (size_t pos = 0; pos < text.size(); ++pos) {
        // Every undefined byte is past ASCII.
        if (text.size() - pos >= kByteBlock && BlockIsAscii(bytes + pos)) {
            pos += kByteBlock - 1;
            continue;
        }
        if (!undefined.test(bytes[pos])) continue;
        if (!out) {
            first = PlaceOfByte(text, pos);
            out.emplace().reserve(text.size());
        }
        out->append(text, copied, pos - copied);
        copied = pos + 1;
    }
    if (out) out->append(text, copied);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The rules

const FeedReading kUtf8{"UTF-8", false};

// The reading of a feed without UTF-32's mark, and the readings of earlier builds that may differ.
FeedReading ChooseReading(std::string_view text, const Prolog& prolog, std::string_view httpCharset,
                          std::vector<FeedReading>& earlier, bool& byAnswer)
{
    const std::string& declared = prolog.encoding;
    if (prolog.utf16Mark) {
        if (declared.empty()) return {};
        return {prolog.bigEndian ? "UTF-16BE" : "UTF-16LE", true};
    }
    if (prolog.utf16 || prolog.ebcdic) return {};
    if (prolog.utf8Mark || !declared.empty()) {
        // The mark, or a declaration of US-ASCII, over another declaration: earlier builds read the
        // declaration.
        const bool overDeclaration = !declared.empty() && !IsUtf8Label(declared) &&
                                     (prolog.utf8Mark || IsAsciiLabel(declared));
        if (overDeclaration && BytesOf(text) != Bytes::Ascii) earlier.push_back({});
        if (overDeclaration || declared.empty() || IsUtf8Label(declared)) return {"UTF-8", overDeclaration};
        return {};
    }
    const Bytes bytes = BytesOf(text);
    FeedReading reading = kUtf8;
    const CharsetFacts http = httpCharset.empty() ? CharsetFacts() : FactsOf(httpCharset);
    if (http.known && http.keepsAscii) {
        byAnswer = true;
        if (!IsUtf8Label(httpCharset) && !IsAsciiLabel(httpCharset)) reading = {std::string(httpCharset), false};
    } else if (bytes == Bytes::Other && !IsUtf8WithStrayBytes(text)) {
        reading = {"windows-1250", false};
    }
    // Earlier builds took the guess alone, and near its line either reading.
    if (bytes != Bytes::Ascii) {
        if (reading != kUtf8) earlier.push_back(kUtf8);
        if (bytes == Bytes::Other && !EqualsNoCase(reading.Charset, "windows-1250"))
            earlier.push_back({"windows-1250", false});
    }
    return reading;
}

// The text's bytes fitted to the reading.
FeedBytes Fitted(std::string_view text, const Prolog& prolog, FeedReading reading)
{
    FeedBytes fitted;
    fitted.Declared = prolog.encoding;
    fitted.XmlVersion = prolog.version;
    fitted.Reported = prolog.encoding;
    const std::string_view charset = reading.Charset.empty() ? std::string_view(prolog.encoding) : reading.Charset;
    fitted.MarkupIsAscii = !prolog.utf16 && !prolog.ebcdic && !ShiftsByEscapes(charset);
    fitted.EncodingFromDocument = prolog.utf16 && reading.Charset.empty();
    fitted.IgnoreDeclaration = reading.OverDeclaration;
    // libxml2 reads text that declares no charset as UTF-8 by itself.
    if (reading.OverDeclaration || (prolog.encoding.empty() && !IsUtf8Label(reading.Charset)))
        fitted.Encoding = reading.Charset;
    if (!prolog.utf16 && !prolog.ebcdic) {
        if (IsUtf8Label(charset)) {
            if (BytesOf(text) == Bytes::Other) fitted.Changed = StrayBytesAsWindows1252(text, fitted.Windows1252Bytes);
        } else if (!charset.empty()) {
            std::string first;
            fitted.Changed = WithoutUndefinedBytes(text, FactsOf(charset).undefined, first);
            if (fitted.Changed) fitted.LeftOut = first + " of " + std::string(charset);
        }
    }
    fitted.Reading = std::move(reading);
    return fitted;
}

} // namespace

FeedBytes ReadFeedBytes(std::string_view feed, std::string_view httpCharset)
{
    if (std::optional<std::string> utf8 = Utf32AsUtf8(feed)) {
        const Prolog prolog = ReadProlog(*utf8);
        FeedBytes read = Fitted(*utf8, prolog, {"UTF-8", true});
        read.Changed = std::move(utf8);
        if (read.Reported.empty()) read.Reported = "UTF-32";
        return read;
    }
    const Prolog prolog = ReadProlog(feed);
    std::vector<FeedReading> earlier;
    bool byAnswer = false;
    FeedReading reading = ChooseReading(feed, prolog, httpCharset, earlier, byAnswer);
    FeedBytes read = Fitted(feed, prolog, std::move(reading));
    read.EarlierReadings = std::move(earlier);
    read.ByAnswer = byAnswer;
    return read;
}

FeedBytes ReadFeedBytesAs(std::string_view feed, const FeedReading& reading)
{
    return Fitted(feed, ReadProlog(feed), reading);
}

std::string CharsetOfContentType(std::string_view contentType)
{
    for (size_t at = contentType.find(';'); at != std::string_view::npos;) {
        const size_t end = contentType.find(';', at + 1);
        const std::string_view parameter =
            contentType.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
        at = end;
        const size_t equals = parameter.find('=');
        if (equals == std::string_view::npos || !EqualsNoCase(TrimmedView(parameter.substr(0, equals)), "charset"))
            continue;
        std::string_view value = TrimmedView(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(TrimmedView(value));
    }
    return {};
}

} // namespace tidewell
