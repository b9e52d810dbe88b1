#include "reader/FeedCharset.h"

#include "reader/CharsetDetect.h"
#include "reader/TextView.h"
#include "reader/rssglobal.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <iconv.h>
#include <map>
#include <memory>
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
    // A declaration of a charset of 16 or 32 bits over bytes of 8, which names nothing.
    std::string wideEncoding;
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

// Whether a label names a charset of 16 or 32 bits: UTF-16, UTF-32, UCS-2 or UCS-4, of either byte
// order, or one of the names browsers give UTF-16.
bool IsWideLabel(std::string_view label)
{
    static constexpr std::string_view Prefixes[] = {"utf-16", "utf16", "utf-32", "utf32", "ucs-2", "ucs2", "ucs-4",
                                                    "ucs4", "iso-10646-ucs-2", "iso-10646-ucs-4"};
    static constexpr std::string_view Names[] = {"unicode", "csunicode", "unicodefeff", "unicodefffe"};
    label = TrimmedView(label);
    return std::ranges::any_of(Prefixes, [&](std::string_view prefix) { return StartsWithNoCase(label, prefix); }) ||
           std::ranges::any_of(Names, [&](std::string_view name) { return EqualsNoCase(label, name); });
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
        // The first bytes decide, as a mark does: .NET declares "utf-16" over text it writes in
        // UTF-8. Such text is read as text that declares nothing.
        if (IsWideLabel(prolog.encoding)) prolog.wideEncoding = std::move(prolog.encoding), prolog.encoding.clear();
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

// A character as a neighbour and as evidence: an ASCII letter is Latin, a byte that belongs to no
// character is taken for a Latin letter, as both readings of it mostly are; a letter or a mark past
// ASCII has its scripts; anything else has none.
struct Character {
    uint32_t cp = 0;  // kNoCharacter for a stray byte
    size_t length = 1;
    bool letterOrMark = false;
    Scripts scripts;  // as a neighbour
};

// Whether a character is a letter or a mark, and its scripts: a text's letters are few, and ICU's
// look-ups many times the cost of this cache of the last ones seen.
struct Lettering {
    uint32_t cp = 0;  // 0: no character kept
    bool letterOrMark = false;
    Scripts scripts;
};

const Lettering& LetteringOf(uint32_t cp)
{
    thread_local std::array<Lettering, 256> kept;
    Lettering& entry = kept[(cp ^ (cp >> 8)) & 0xFF];
    if (entry.cp != cp) {
        entry.cp = cp;
        entry.letterOrMark = IsLetterOrMark(cp);
        entry.scripts = entry.letterOrMark ? ScriptsOf(cp) : Scripts();
    }
    return entry;
}

Character CharacterAt(std::string_view text, size_t pos)
{
    Character c;
    c.cp = DecodeUtf8(text, pos, c.length);
    if (c.cp == kNoCharacter) {
        c.length = 1;
        c.scripts = LatinScript();
    } else if (c.cp < 0x80) {
        if ((c.cp | 0x20) >= 'a' && (c.cp | 0x20) <= 'z') c.scripts = LatinScript();
    } else {
        const Lettering& lettering = LetteringOf(c.cp);
        c.letterOrMark = lettering.letterOrMark;
        c.scripts = lettering.scripts;
    }
    return c;
}

enum class Reads : uint8_t { Text, Chance, Nothing };

// Which text is judged: UTF-8 that may hold stray bytes, UTF-8, or a text converted from a legacy
// charset.
enum class Judged : uint8_t { Utf8WithStrays, Utf8, Converted };

// What a character of UTF-8 past ASCII tells of the text it stands in, by its neighbours'
// scripts. A letter standing alone is a word of UTF-8 with stray bytes: two accented letters of
// windows-1250 make a word of their own nowhere; elsewhere it tells nothing.
Reads WhatItTells(const Character& c, const Scripts& before, const Scripts& after, Judged judged)
{
    if (c.letterOrMark) {
        // Letters of no one script and marks of any tell nothing.
        if (c.scripts.none()) return Reads::Nothing;
        if (before.none() && after.none()) return judged == Judged::Utf8WithStrays ? Reads::Text : Reads::Nothing;
        return (c.scripts & before).any() || (c.scripts & after).any() ? Reads::Text : Reads::Chance;
    }
    // The controls of C1 are no text.
    if (c.cp <= 0x9F) return Reads::Chance;
    if (c.length >= 3) {
        // The box drawing and blocks of the DOS and KOI8 code pages are no text of a feed.
        if (judged == Judged::Converted && c.cp >= 0x2500 && c.cp <= 0x259F) return Reads::Chance;
        const int8_t type = u_charType(static_cast<UChar32>(c.cp));
        return type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED ? Reads::Chance : Reads::Text;
    }
    // Latin-1's signs and punctuation: the capitals Â and Ă of windows-1250 that would begin them
    // are rare, and rarer still before an accented letter or a sign.
    return c.cp <= 0xBF || c.cp == 0xD7 || c.cp == 0xF7 ? Reads::Text : Reads::Nothing;
}

// What the characters of a text past ASCII, up to limit of them, tell of it.
struct Evidence {
    size_t asText = 0;   // characters that stand as text has them
    size_t against = 0;  // stray bytes, and characters that stand where no text has them
    size_t seen = 0;     // characters and stray bytes past ASCII looked at
};

Evidence EvidenceOf(std::string_view text, Judged judged, size_t limit)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    Evidence evidence;
    Scripts before;  // of the character before
    for (size_t pos = 0; pos < text.size() && evidence.seen < limit;) {
        if (text.size() - pos >= kByteBlock && BlockIsAscii(bytes + pos)) {
            pos += kByteBlock;
            const char last = static_cast<char>(bytes[pos - 1] | 0x20);
            before = last >= 'a' && last <= 'z' ? LatinScript() : Scripts();
            continue;
        }
        if (bytes[pos] < 0x80) {
            const char c = static_cast<char>(bytes[pos] | 0x20);
            before = c >= 'a' && c <= 'z' ? LatinScript() : Scripts();
            ++pos;
            continue;
        }
        // A run of characters past ASCII, each looked up once: the one after a character is the
        // next one's own.
        Character c = CharacterAt(text, pos);
        for (;;) {
            ++evidence.seen;
            const size_t next = pos + c.length;
            Character after = next < text.size() ? CharacterAt(text, next) : Character{};
            if (c.cp == kNoCharacter) {
                ++evidence.against;
            } else {
                switch (WhatItTells(c, before, after.scripts, judged)) {
                case Reads::Text: ++evidence.asText; break;
                case Reads::Chance: ++evidence.against; break;
                case Reads::Nothing: break;
                }
            }
            before = c.scripts;
            pos = next;
            if (pos >= text.size() || after.cp < 0x80 || evidence.seen >= limit) break;
            c = std::move(after);
        }
    }
    return evidence;
}

// A sample of this many characters past ASCII tells as well as a whole feed.
constexpr size_t kSample = 4096;

// Whether a text that declares no charset and is not all UTF-8 is UTF-8 with stray bytes in it
// rather than windows-1250.
bool IsUtf8WithStrayBytes(std::string_view text)
{
    const Evidence evidence = EvidenceOf(text, Judged::Utf8WithStrays, kSample);
    return evidence.asText >= evidence.against;
}

// Whether a text of UTF-8 reads as written text: some of its characters stand as text has them,
// and more than stand where no text has them. A letter standing alone tells nothing: GBK's "通知"
// forms "֪ͨ", EUC-KR's "책" forms "å".
bool ReadsAsUtf8Text(std::string_view text)
{
    const Evidence evidence = EvidenceOf(text, Judged::Utf8, kSample);
    return evidence.asText > evidence.against;
}

// ---------------------------------------------------------------------------------------------
// Labels as browsers read them: the label table of the WHATWG Encoding Standard, each encoding by
// the converter of iconv that decodes it so. Left out: UTF-8 and UTF-16, which the rules read by
// themselves; the labels the standard reads as no text at all (ISO-2022-KR, HZ), which iconv reads;
// and x-user-defined.

constexpr LabelledEncoding kEncodings[] = {
    {"IBM866", "IBM866"},           {"ISO-8859-2", "ISO-8859-2"},     {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},   {"ISO-8859-5", "ISO-8859-5"},     {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},   {"ISO-8859-8", "ISO-8859-8"},     {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"}, {"ISO-8859-13", "ISO-8859-13"},   {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"}, {"ISO-8859-16", "ISO-8859-16"},   {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},           {"macintosh", "MACINTOSH"},       {"windows-874", "WINDOWS-874"},
    {"windows-1250", "WINDOWS-1250"}, {"windows-1251", "WINDOWS-1251"}, {"windows-1252", "WINDOWS-1252"},
    {"windows-1253", "WINDOWS-1253"}, {"windows-1254", "WINDOWS-1254"}, {"windows-1255", "WINDOWS-1255"},
    {"windows-1256", "WINDOWS-1256"}, {"windows-1257", "WINDOWS-1257"}, {"windows-1258", "WINDOWS-1258"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"}, {"GBK", "GB18030"},            {"gb18030", "GB18030"},
    {"Big5", "BIG5-HKSCS"},         {"EUC-JP", "EUC-JP"},             {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "WINDOWS-31J"},   {"EUC-KR", "CP949"},
};

enum EncodingIndex : uint8_t {
    IBM866, ISO8859_2, ISO8859_3, ISO8859_4, ISO8859_5, ISO8859_6, ISO8859_7, ISO8859_8, ISO8859_8I, ISO8859_10,
    ISO8859_13, ISO8859_14, ISO8859_15, ISO8859_16, KOI8R, KOI8U, Macintosh, Windows874, Windows1250, Windows1251,
    Windows1252, Windows1253, Windows1254, Windows1255, Windows1256, Windows1257, Windows1258, MacCyrillic, GBK,
    GB18030, Big5, EUCJP, ISO2022JP, ShiftJIS, EUCKR,
};

constexpr struct {
    std::string_view Label;
    EncodingIndex Encoding;
} kLabels[] = {
    {"866", IBM866}, {"cp866", IBM866}, {"csibm866", IBM866}, {"ibm866", IBM866},
    {"csisolatin2", ISO8859_2}, {"iso-8859-2", ISO8859_2}, {"iso-ir-101", ISO8859_2}, {"iso8859-2", ISO8859_2},
    {"iso88592", ISO8859_2}, {"iso_8859-2", ISO8859_2}, {"iso_8859-2:1987", ISO8859_2}, {"l2", ISO8859_2},
    {"latin2", ISO8859_2},
    {"csisolatin3", ISO8859_3}, {"iso-8859-3", ISO8859_3}, {"iso-ir-109", ISO8859_3}, {"iso8859-3", ISO8859_3},
    {"iso88593", ISO8859_3}, {"iso_8859-3", ISO8859_3}, {"iso_8859-3:1988", ISO8859_3}, {"l3", ISO8859_3},
    {"latin3", ISO8859_3},
    {"csisolatin4", ISO8859_4}, {"iso-8859-4", ISO8859_4}, {"iso-ir-110", ISO8859_4}, {"iso8859-4", ISO8859_4},
    {"iso88594", ISO8859_4}, {"iso_8859-4", ISO8859_4}, {"iso_8859-4:1988", ISO8859_4}, {"l4", ISO8859_4},
    {"latin4", ISO8859_4},
    {"csisolatincyrillic", ISO8859_5}, {"cyrillic", ISO8859_5}, {"iso-8859-5", ISO8859_5}, {"iso-ir-144", ISO8859_5},
    {"iso8859-5", ISO8859_5}, {"iso88595", ISO8859_5}, {"iso_8859-5", ISO8859_5}, {"iso_8859-5:1988", ISO8859_5},
    {"arabic", ISO8859_6}, {"asmo-708", ISO8859_6}, {"csiso88596e", ISO8859_6}, {"csiso88596i", ISO8859_6},
    {"csisolatinarabic", ISO8859_6}, {"ecma-114", ISO8859_6}, {"iso-8859-6", ISO8859_6}, {"iso-8859-6-e", ISO8859_6},
    {"iso-8859-6-i", ISO8859_6}, {"iso-ir-127", ISO8859_6}, {"iso8859-6", ISO8859_6}, {"iso88596", ISO8859_6},
    {"iso_8859-6", ISO8859_6}, {"iso_8859-6:1987", ISO8859_6},
    {"csisolatingreek", ISO8859_7}, {"ecma-118", ISO8859_7}, {"elot_928", ISO8859_7}, {"greek", ISO8859_7},
    {"greek8", ISO8859_7}, {"iso-8859-7", ISO8859_7}, {"iso-ir-126", ISO8859_7}, {"iso8859-7", ISO8859_7},
    {"iso88597", ISO8859_7}, {"iso_8859-7", ISO8859_7}, {"iso_8859-7:1987", ISO8859_7}, {"sun_eu_greek", ISO8859_7},
    {"csiso88598e", ISO8859_8}, {"csisolatinhebrew", ISO8859_8}, {"hebrew", ISO8859_8}, {"iso-8859-8", ISO8859_8},
    {"iso-8859-8-e", ISO8859_8}, {"iso-ir-138", ISO8859_8}, {"iso8859-8", ISO8859_8}, {"iso88598", ISO8859_8},
    {"iso_8859-8", ISO8859_8}, {"iso_8859-8:1988", ISO8859_8}, {"visual", ISO8859_8},
    {"csiso88598i", ISO8859_8I}, {"iso-8859-8-i", ISO8859_8I}, {"logical", ISO8859_8I},
    {"csisolatin6", ISO8859_10}, {"iso-8859-10", ISO8859_10}, {"iso-ir-157", ISO8859_10}, {"iso8859-10", ISO8859_10},
    {"iso885910", ISO8859_10}, {"l6", ISO8859_10}, {"latin6", ISO8859_10},
    {"iso-8859-13", ISO8859_13}, {"iso8859-13", ISO8859_13}, {"iso885913", ISO8859_13},
    {"iso-8859-14", ISO8859_14}, {"iso8859-14", ISO8859_14}, {"iso885914", ISO8859_14},
    {"csisolatin9", ISO8859_15}, {"iso-8859-15", ISO8859_15}, {"iso8859-15", ISO8859_15}, {"iso885915", ISO8859_15},
    {"iso_8859-15", ISO8859_15}, {"l9", ISO8859_15},
    {"iso-8859-16", ISO8859_16},
    {"cskoi8r", KOI8R}, {"koi", KOI8R}, {"koi8", KOI8R}, {"koi8-r", KOI8R}, {"koi8_r", KOI8R},
    {"koi8-ru", KOI8U}, {"koi8-u", KOI8U},
    {"csmacintosh", Macintosh}, {"mac", Macintosh}, {"macintosh", Macintosh}, {"x-mac-roman", Macintosh},
    {"dos-874", Windows874}, {"iso-8859-11", Windows874}, {"iso8859-11", Windows874}, {"iso885911", Windows874},
    {"tis-620", Windows874}, {"windows-874", Windows874},
    {"cp1250", Windows1250}, {"windows-1250", Windows1250}, {"x-cp1250", Windows1250},
    {"cp1251", Windows1251}, {"windows-1251", Windows1251}, {"x-cp1251", Windows1251},
    {"ansi_x3.4-1968", Windows1252}, {"ascii", Windows1252}, {"cp1252", Windows1252}, {"cp819", Windows1252},
    {"csisolatin1", Windows1252}, {"ibm819", Windows1252}, {"iso-8859-1", Windows1252}, {"iso-ir-100", Windows1252},
    {"iso8859-1", Windows1252}, {"iso88591", Windows1252}, {"iso_8859-1", Windows1252},
    {"iso_8859-1:1987", Windows1252}, {"l1", Windows1252}, {"latin1", Windows1252}, {"us-ascii", Windows1252},
    {"windows-1252", Windows1252}, {"x-cp1252", Windows1252},
    {"cp1253", Windows1253}, {"windows-1253", Windows1253}, {"x-cp1253", Windows1253},
    {"cp1254", Windows1254}, {"csisolatin5", Windows1254}, {"iso-8859-9", Windows1254}, {"iso-ir-148", Windows1254},
    {"iso8859-9", Windows1254}, {"iso88599", Windows1254}, {"iso_8859-9", Windows1254},
    {"iso_8859-9:1989", Windows1254}, {"l5", Windows1254}, {"latin5", Windows1254}, {"windows-1254", Windows1254},
    {"x-cp1254", Windows1254},
    {"cp1255", Windows1255}, {"windows-1255", Windows1255}, {"x-cp1255", Windows1255},
    {"cp1256", Windows1256}, {"windows-1256", Windows1256}, {"x-cp1256", Windows1256},
    {"cp1257", Windows1257}, {"windows-1257", Windows1257}, {"x-cp1257", Windows1257},
    {"cp1258", Windows1258}, {"windows-1258", Windows1258}, {"x-cp1258", Windows1258},
    {"x-mac-cyrillic", MacCyrillic}, {"x-mac-ukrainian", MacCyrillic},
    {"chinese", GBK}, {"csgb2312", GBK}, {"csiso58gb231280", GBK}, {"gb2312", GBK}, {"gb_2312", GBK},
    {"gb_2312-80", GBK}, {"gbk", GBK}, {"iso-ir-58", GBK}, {"x-gbk", GBK},
    {"gb18030", GB18030},
    {"big5", Big5}, {"big5-hkscs", Big5}, {"cn-big5", Big5}, {"csbig5", Big5}, {"x-x-big5", Big5},
    {"cseucpkdfmtjapanese", EUCJP}, {"euc-jp", EUCJP}, {"x-euc-jp", EUCJP},
    {"csiso2022jp", ISO2022JP}, {"iso-2022-jp", ISO2022JP},
    {"csshiftjis", ShiftJIS}, {"ms932", ShiftJIS}, {"ms_kanji", ShiftJIS}, {"shift-jis", ShiftJIS},
    {"shift_jis", ShiftJIS}, {"sjis", ShiftJIS}, {"windows-31j", ShiftJIS}, {"x-sjis", ShiftJIS},
    {"cseuckr", EUCKR}, {"csksc56011987", EUCKR}, {"euc-kr", EUCKR}, {"iso-ir-149", EUCKR}, {"korean", EUCKR},
    {"ks_c_5601-1987", EUCKR}, {"ks_c_5601-1989", EUCKR}, {"ksc5601", EUCKR}, {"ksc_5601", EUCKR},
    {"windows-949", EUCKR},
};

// The column of a feed's charset holds twelve bytes.
constexpr size_t kStoredNameBytes = 12;

// ---------------------------------------------------------------------------------------------
// What iconv makes of a charset's bytes.

using ByteSet = std::bitset<256>;

struct CharsetFacts {
    bool known = false;          // iconv reads it
    bool keepsAscii = false;     // markup in ASCII reads as itself
    bool asciiAsItself = false;  // every byte below 0x80 reads as itself
    bool singleByte = false;     // each byte past ASCII reads alone or is refused
    ByteSet undefined;           // of a single-byte charset: the bytes it refuses
    // Of a single-byte charset that keeps ASCII and reads each byte as one character at once (not
    // one that waits for a combining mark to follow): each byte's character in UTF-8, by which it
    // converts many times faster than through iconv.
    bool byTable = false;
    std::array<std::array<char, 4>, 256> utf8{};
    std::array<uint8_t, 256> utf8Length{};
};

// Fills in what iconv makes of each single byte: whether each below 0x80 reads as itself, and, for a
// charset in which each byte above reads alone or is refused, never taken as the start of a longer
// character, which bytes it refuses and what the others read as.
void ProbeBytes(iconv_t cd, CharsetFacts& facts)
{
    facts.asciiAsItself = true;
    facts.singleByte = true;
    facts.byTable = true;
    for (unsigned byte = 0; byte < 256; ++byte) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = static_cast<char>(byte);
        char out[16];
        char* from = &in;
        char* to = out;
        size_t fromLeft = 1;
        size_t toLeft = sizeof out;
        if (iconv(cd, &from, &fromLeft, &to, &toLeft) == static_cast<size_t>(-1)) {
            if (byte < 0x80) facts.asciiAsItself = false;
            // A byte that begins a longer character (EINVAL) is no single-byte charset's.
            if (errno != EILSEQ || byte < 0x80) facts.singleByte = false;
            else facts.undefined.set(byte);
            continue;
        }
        const bool atOnce = to != out;
        iconv(cd, nullptr, nullptr, &to, &toLeft);
        const auto length = static_cast<size_t>(to - out);
        if (byte < 0x80 && (length != 1 || out[0] != in)) facts.asciiAsItself = facts.singleByte = false;
        if (!atOnce || length == 0 || length > 4) facts.byTable = false;
        else std::copy(out, to, facts.utf8[byte].begin()), facts.utf8Length[byte] = static_cast<uint8_t>(length);
    }
    if (!facts.singleByte) facts.undefined.reset();
    facts.byTable = facts.byTable && facts.singleByte && facts.asciiAsItself;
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
std::shared_ptr<const CharsetFacts> FactsOf(std::string_view charset)
{
    constexpr size_t kKeptNames = 64;
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const CharsetFacts>, std::less<>> known;
    std::string name(charset);
    for (char& c : name) c = LowerAscii(c);
    std::lock_guard lock(mutex);
    const auto found = known.find(name);
    if (found != known.end()) return found->second;
    auto facts = std::make_shared<CharsetFacts>();
    const iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        facts->known = true;
        facts->keepsAscii = KeepsAscii(cd);
        if (facts->keepsAscii) ProbeBytes(cd, *facts);
        iconv_close(cd);
    }
    if (known.size() < kKeptNames) known.emplace(std::move(name), facts);
    return facts;
}

// Whether a charset reads a feed's text: iconv knows it and its markup is ASCII. Such text is
// converted here.
bool Readable(std::string_view charset)
{
    const auto facts = FactsOf(charset);
    return facts->known && facts->keepsAscii;
}

// Whether earlier builds converted a charset's text here: they left those that shift by escapes to
// libxml2.
bool Convertible(std::string_view charset) { return !ShiftsByEscapes(charset) && Readable(charset); }

bool HasByteBeyondAscii(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t pos = 0;
    for (; text.size() - pos >= kByteBlock; pos += kByteBlock)
        if (!BlockIsAscii(bytes + pos)) return true;
    for (; pos < text.size(); ++pos)
        if (bytes[pos] >= 0x80) return true;
    return false;
}

// A text in a single-byte charset converted into UTF-8 by its table; first names the first byte
// left out.
std::string ConvertedByTable(std::string_view text, const CharsetFacts& facts, std::string& first)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (size_t pos = 0; pos < text.size();) {
        if (text.size() - pos >= kByteBlock && BlockIsAscii(bytes + pos)) {
            out.append(text, pos, kByteBlock);
            pos += kByteBlock;
            continue;
        }
        const unsigned char byte = bytes[pos];
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else if (facts.utf8Length[byte] > 0) {
            out.append(facts.utf8[byte].data(), facts.utf8Length[byte]);
        } else if (first.empty()) {
            first = PlaceOfByte(text, pos);
        }
        ++pos;
    }
    return out;
}

// A text converted from a charset that keeps ASCII into UTF-8. A byte that a single-byte charset
// leaves undefined is left out; in any other charset a byte that begins no character reads as
// U+FFFD and the text goes on at the next byte, as browsers read it. The converter goes on in the
// state it was in: a charset that shifts by escapes keeps its shift, and one that holds a letter
// back until it knows whether a mark follows (windows-1255, windows-1258) keeps the letter. first
// names the first such byte.
std::string ConvertedToUtf8(std::string_view text, const std::string& charset, const CharsetFacts& facts,
                            std::string& first)
{
    first.clear();
    if (facts.byTable) return ConvertedByTable(text, facts, first);
    const iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
    std::string out(text.size() + text.size() / 2 + 64, '\0');
    char* from = const_cast<char*>(text.data());
    size_t fromLeft = text.size();
    size_t used = 0;
    const auto room = [&](size_t bytes) {
        if (out.size() - used < bytes) out.resize(std::max(out.size() * 2, used + bytes));
    };
    const auto convert = [&](char** in, size_t* inLeft) {
        char* to = out.data() + used;
        size_t toLeft = out.size() - used;
        const size_t result = iconv(cd, in, inLeft, &to, &toLeft);
        const int error = errno;
        used = static_cast<size_t>(to - out.data());
        return result == static_cast<size_t>(-1) ? error : 0;
    };
    for (;;) {
        const int error = convert(&from, &fromLeft);
        if (error == E2BIG) {
            room(out.size());
            continue;
        }
        if (error == 0 || fromLeft == 0) break;
        // EILSEQ, or EINVAL for a character cut short at the end.
        if (first.empty()) first = PlaceOfByte(text, static_cast<size_t>(from - text.data()));
        if (!facts.singleByte) {
            room(3);
            out.replace(used, 3, "\xEF\xBF\xBD");
            used += 3;
        }
        ++from;
        --fromLeft;
    }
    while (convert(nullptr, nullptr) == E2BIG) room(out.size());
    iconv_close(cd);
    out.resize(used);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The rules

const FeedReading kUtf8{"UTF-8", false};
const FeedReading kWindows1250{"WINDOWS-1250", false};

// The reading a label names as browsers read it, with the name it is reported by; nothing for a
// label of a charset that cannot read a feed (UTF-16, unknown ones).
std::optional<std::pair<FeedReading, std::string>> ReadingOfLabel(std::string_view label)
{
    if (IsUtf8Label(label) || IsAsciiLabel(label)) return std::pair{kUtf8, std::string("UTF-8")};
    if (const auto encoding = EncodingOfLabel(label)) {
        if (!Readable(encoding->Iconv)) return std::nullopt;
        const std::string_view name = encoding->Name.size() <= kStoredNameBytes ? encoding->Name : encoding->Iconv;
        return std::pair{FeedReading{std::string(encoding->Iconv), false}, std::string(name)};
    }
    if (!Readable(label)) return std::nullopt;
    return std::pair{FeedReading{std::string(label), false}, std::string(CutUtf8(label, kStoredNameBytes))};
}

// Whether iconv reads a label by itself otherwise than browsers read it (as read), as earlier
// builds did.
bool LabelItselfReadsOtherwise(std::string_view label, const FeedReading& read)
{
    return !IsUtf8Label(label) && !IsAsciiLabel(label) && !EqualsNoCase(label, read.Charset) && Convertible(label);
}

bool SameReading(const FeedReading& a, const FeedReading& b, const Prolog& prolog)
{
    const auto charset = [&](const FeedReading& r) -> std::string_view {
        return r.Charset.empty() ? std::string_view(prolog.encoding) : std::string_view(r.Charset);
    };
    return EqualsNoCase(charset(a), charset(b));
}

// The narrower charset of an encoding that the label table widens, as iconv names it: windows-1252
// for "iso-8859-1", windows-31J for "Shift_JIS", gb18030 for "gb2312". kNoReading for others.
constexpr std::string_view kNoReading = "-";

FeedReading NarrowReadingOf(const FeedReading& reading)
{
    static constexpr std::pair<std::string_view, std::string_view> Narrower[] = {
        {"WINDOWS-1252", "ISO-8859-1"}, {"WINDOWS-1254", "ISO-8859-9"}, {"WINDOWS-874", "TIS-620"},
        {"WINDOWS-31J", "SHIFT_JIS"},   {"GB18030", "GB2312"},          {"CP949", "EUC-KR"},
        {"BIG5-HKSCS", "BIG5"},
    };
    for (const auto& [wide, narrow] : Narrower)
        if (EqualsNoCase(reading.Charset, wide)) return {std::string(narrow), false};
    return {std::string(kNoReading), false};
}

// A text converted from a charset into UTF-8.
struct Conversion {
    std::string text;
    std::string first;  // the first byte left out, or read as U+FFFD
};

// The conversion of a text that names no charset in a charset it may be in, when its bytes bear
// the charset out: no character of C1 (which no text holds, and a charset of the wrong family
// makes of its letters), few bytes left out or read as U+FFFD, and characters that read as written
// text, hardly one where no text has it. A sample of the text past ASCII is judged.
std::optional<Conversion> BorneOut(std::string_view text, const FeedReading& reading)
{
    if (!Convertible(reading.Charset)) return std::nullopt;
    const auto facts = FactsOf(reading.Charset);
    Conversion conversion;
    conversion.text = ConvertedToUtf8(text, reading.Charset, *facts, conversion.first);
    const std::string_view converted = conversion.text;
    for (size_t at = converted.find('\xC2'); at != std::string_view::npos; at = converted.find('\xC2', at + 1))
        if (at + 1 < converted.size() && static_cast<unsigned char>(converted[at + 1]) <= 0x9F) return std::nullopt;
    size_t faults = 0;
    if (!conversion.first.empty() && facts->singleByte) {
        for (const char byte : text) faults += facts->undefined[static_cast<unsigned char>(byte)];
    } else if (!conversion.first.empty()) {
        for (size_t at = converted.find("\xEF\xBF\xBD"); at != std::string_view::npos;
             at = converted.find("\xEF\xBF\xBD", at + 3))
            ++faults;
    }
    // A reading in the right charset has hardly a character where no text has one.
    const Evidence evidence = EvidenceOf(converted, Judged::Converted, kSample);
    if (faults > 1 + evidence.seen / 64 || evidence.against * 8 > evidence.asText) return std::nullopt;
    return conversion;
}

// The reading the charset detector finds for a text past ASCII; nothing when it finds none, or only
// UTF-8, which the bytes themselves show.
std::optional<std::pair<FeedReading, std::string>> DetectedReadingOf(std::string_view text)
{
    const std::string name = DetectedCharset(text);
    if (name.empty() || IsUtf8Label(name) || IsAsciiLabel(name)) return std::nullopt;
    auto read = ReadingOfLabel(name);
    if (!read || !Convertible(read->first.Charset)) return std::nullopt;
    return read;
}

struct Choice {
    FeedReading reading;
    std::string name;  // the reported one
    std::vector<FeedReading> earlier;
    // The text converted in the reading already, where bearing it out took that.
    std::optional<Conversion> converted;
    // The detector's reading is an earlier one still to be found.
    bool detectLater = false;
};

// The reading of a feed without UTF-32's mark, and the readings of earlier builds that may differ.
Choice Choose(std::string_view text, const Prolog& prolog, std::string_view httpCharset, std::string_view lastCharset)
{
    const std::string& declared = prolog.encoding;
    Choice choice;
    if (prolog.utf16Mark) {
        if (!declared.empty()) {
            const bool utf16Label = StartsWithNoCase(declared, "utf-16") || StartsWithNoCase(declared, "utf16");
            choice.reading = {prolog.bigEndian ? "UTF-16BE" : "UTF-16LE", true};
            choice.name = utf16Label ? declared : choice.reading.Charset;
        }
        return choice;
    }
    if (prolog.utf16 || prolog.ebcdic) {
        choice.name = declared;
        return choice;
    }
    if (prolog.utf8Mark || !declared.empty()) {
        // The mark, or a declaration of US-ASCII, over another declaration: earlier builds read the
        // declaration.
        const bool overDeclaration = !declared.empty() && !IsUtf8Label(declared) &&
                                     (prolog.utf8Mark || IsAsciiLabel(declared));
        if (overDeclaration && HasByteBeyondAscii(text)) choice.earlier.push_back({});
        if (overDeclaration || declared.empty() || IsUtf8Label(declared)) {
            choice.reading = {"UTF-8", overDeclaration};
            choice.name = prolog.utf8Mark && !IsUtf8Label(declared) ? std::string("UTF-8") : declared;
            return choice;
        }
        choice.name = declared;
        const auto read = ReadingOfLabel(declared);
        if (!read) return choice;
        choice.reading = read->first;
        if (LabelItselfReadsOtherwise(declared, choice.reading) && HasByteBeyondAscii(text)) choice.earlier.push_back({});
        return choice;
    }
    // The text names no charset.
    const Bytes bytes = BytesOf(text);
    choice.reading = kUtf8;
    choice.name = "UTF-8";
    const auto answered = httpCharset.empty() ? std::nullopt : ReadingOfLabel(httpCharset);
    const auto stored = lastCharset.empty() ? std::nullopt : ReadingOfLabel(lastCharset);
    const std::string storedName(CutUtf8(TrimmedView(lastCharset), kStoredNameBytes));
    const auto take = [&](const std::pair<FeedReading, std::string>& read) {
        choice.reading = read.first;
        choice.name = read.second;
    };
    if (bytes == Bytes::Ascii) {
        // Text of ASCII alone is another charset's only where that shifts by escapes. Otherwise it
        // reads alike in the charset stored for the feed, which stays the feed's.
        if (answered && ShiftsByEscapes(answered->first.Charset)) {
            take(*answered);
        } else if (stored && ShiftsByEscapes(stored->first.Charset) && text.find('\x1B') != std::string_view::npos) {
            choice.reading = stored->first;
            choice.name = storedName;
        } else if (stored) {
            choice.name = storedName;
        }
        return choice;
    }
    // Servers add "charset=utf-8" to every answer: it names nothing. The old guess stored
    // windows-1250 for every text that was not UTF-8, whatever its language: that holds the
    // detector back no more than no charset would.
    const bool answeredOther = answered && answered->first.Charset != kUtf8.Charset;
    const bool storedOther = stored && stored->first.Charset != kUtf8.Charset &&
                             stored->first.Charset != kWindows1250.Charset;
    const bool readsAsUtf8 = bytes == Bytes::Utf8 && ReadsAsUtf8Text(text);
    bool readByStored = false;
    if (answeredOther && !readsAsUtf8) {
        take(*answered);
    } else if (readsAsUtf8 || (bytes == Bytes::Other && IsUtf8WithStrayBytes(text))) {
        // UTF-8, with stray bytes read as Windows-1252.
    } else if (storedOther && (choice.converted = BorneOut(text, stored->first))) {
        choice.reading = stored->first;
        choice.name = storedName;
        readByStored = true;
    } else if (bytes == Bytes::Other) {
        const auto detected = DetectedReadingOf(text);
        if (detected && (choice.converted = BorneOut(text, detected->first))) {
            take(*detected);
        } else {
            choice.reading = kWindows1250;
            choice.name = "windows-1250";
            if (detected) choice.earlier.push_back(detected->first);
        }
    }
    // Earlier builds took the guess alone, and near its line either reading; then the answer's
    // charset, by its label itself and over text of UTF-8 too. The stored charset may have come
    // from an answer since: the detector's reading, as this build read the text before, is found
    // when it is asked for.
    choice.detectLater = readByStored && bytes == Bytes::Other;
    for (const FeedReading& reading : {kUtf8, kWindows1250})
        if (bytes == Bytes::Other || reading.Charset == kUtf8.Charset) choice.earlier.push_back(reading);
    if (answered && !IsUtf8Label(httpCharset) && !IsAsciiLabel(httpCharset))
        if (Convertible(httpCharset)) choice.earlier.push_back({std::string(httpCharset), false});
    return choice;
}

// The text's bytes fitted to the reading; name is the charset's for the debug log.
FeedBytes Fitted(std::string_view text, const Prolog& prolog, FeedReading reading, std::string_view name,
                 std::optional<Conversion> converted = std::nullopt)
{
    FeedBytes fitted;
    fitted.Declared = prolog.encoding.empty() ? prolog.wideEncoding : prolog.encoding;
    fitted.XmlVersion = prolog.version;
    const std::string charset = reading.Charset.empty() ? prolog.encoding : reading.Charset;
    fitted.MarkupIsAscii = !prolog.utf16 && !prolog.ebcdic && !ShiftsByEscapes(charset);
    fitted.EncodingFromDocument = prolog.utf16 && reading.Charset.empty();
    fitted.IgnoreDeclaration = reading.OverDeclaration || !prolog.wideEncoding.empty();
    if (!prolog.utf16 && !prolog.ebcdic && (charset.empty() || IsUtf8Label(charset))) {
        // libxml2 reads text that names no charset as UTF-8 by itself.
        fitted.Utf8 = true;
        if (BytesOf(text) == Bytes::Other) fitted.Changed = StrayBytesAsWindows1252(text, fitted.Windows1252Bytes);
    } else if (!prolog.utf16 && !prolog.ebcdic && Readable(charset)) {
        // Here too for the charsets that shift by escapes: libxml2 refuses a whole feed over one
        // byte they do not read. Converted, their markup is ASCII.
        fitted.Utf8 = true;
        fitted.IgnoreDeclaration = true;
        fitted.MarkupIsAscii = true;
        const auto facts = FactsOf(charset);
        // A byte-order mark of UTF-8 read over in another charset, as earlier builds did.
        const std::string_view content = prolog.utf8Mark ? text.substr(3) : text;
        if (!facts->asciiAsItself || HasByteBeyondAscii(content)) {
            std::string first;
            if (converted) {
                fitted.Changed = std::move(converted->text);
                first = std::move(converted->first);
            } else {
                fitted.Changed = ConvertedToUtf8(content, charset, *facts, first);
            }
            if (!first.empty()) (facts->singleByte ? fitted.LeftOut : fitted.Replaced) = first + " of " + std::string(name);
        }
    } else if (reading.OverDeclaration || (prolog.encoding.empty() && !reading.Charset.empty())) {
        fitted.Encoding = reading.Charset;
    }
    fitted.Reading = std::move(reading);
    return fitted;
}

} // namespace

std::optional<LabelledEncoding> EncodingOfLabel(std::string_view label)
{
    label = TrimmedView(label);
    for (const auto& entry : kLabels)
        if (EqualsNoCase(label, entry.Label)) return kEncodings[entry.Encoding];
    return std::nullopt;
}

FeedBytes ReadFeedBytes(std::string_view feed, std::string_view httpCharset, std::string_view lastCharset,
                        std::string_view earlierCharsets)
{
    if (std::optional<std::string> utf8 = Utf32AsUtf8(feed)) {
        const Prolog prolog = ReadProlog(*utf8);
        FeedBytes read = Fitted(*utf8, prolog, {"UTF-8", true}, "UTF-8");
        read.Changed = std::move(utf8);
        read.Reported = "UTF-32";
        return read;
    }
    const Prolog prolog = ReadProlog(feed);
    Choice choice = Choose(feed, prolog, httpCharset, lastCharset);
    std::optional<bool> beyond;
    const auto beyondAscii = [&] {
        if (!beyond) beyond = HasByteBeyondAscii(feed);
        return *beyond;
    };
    // Earlier builds read the narrower charsets whose labels the table reads as the reading, by
    // those labels, whichever label names the encoding now.
    if (FeedReading narrow = NarrowReadingOf(choice.reading); narrow.Charset != kNoReading && beyondAscii())
        choice.earlier.push_back(std::move(narrow));
    // The charset stored for the feed at its last reading, as browsers read its label and as iconv
    // reads the label itself. Where it reads as the charset chosen, its label stays the feed's:
    // "Shift_JIS" declared as "MS932" later still names the reading of "Shift_JIS" by itself.
    if (const auto stored = lastCharset.empty() ? std::nullopt : ReadingOfLabel(lastCharset)) {
        if (beyondAscii()) {
            choice.earlier.push_back(stored->first);
            choice.earlier.push_back(NarrowReadingOf(stored->first));
            if (LabelItselfReadsOtherwise(lastCharset, stored->first))
                choice.earlier.push_back({std::string(TrimmedView(lastCharset)), false});
        }
        if (SameReading(stored->first, choice.reading, prolog))
            choice.name = std::string(CutUtf8(TrimmedView(lastCharset), kStoredNameBytes));
    }
    // The charsets the feed's items were read in before the stored one, read the same ways.
    for (const std::string_view label : BlankSeparatedWords(earlierCharsets))
        if (const auto read = ReadingOfLabel(label); read && beyondAscii()) {
            choice.earlier.push_back(read->first);
            choice.earlier.push_back(NarrowReadingOf(read->first));
            if (LabelItselfReadsOtherwise(label, read->first)) choice.earlier.push_back({std::string(label), false});
        }
    std::erase_if(choice.earlier, [](const FeedReading& r) { return r.Charset == kNoReading; });
    FeedBytes read = Fitted(feed, prolog, choice.reading, choice.name, std::move(choice.converted));
    read.Reported = std::move(choice.name);
    read.DetectedReadingPending = choice.detectLater;
    for (FeedReading& earlier : choice.earlier) {
        const auto same = [&](const FeedReading& other) { return SameReading(earlier, other, prolog); };
        if (!same(read.Reading) && std::ranges::none_of(read.EarlierReadings, same))
            read.EarlierReadings.push_back(std::move(earlier));
    }
    return read;
}

FeedBytes ReadFeedBytesAs(std::string_view feed, const FeedReading& reading)
{
    return Fitted(feed, ReadProlog(feed), reading, reading.Charset);
}

std::optional<FeedReading> DetectedReading(std::string_view feed)
{
    const auto detected = DetectedReadingOf(feed);
    if (!detected) return std::nullopt;
    return detected->first;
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
