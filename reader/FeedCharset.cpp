#include "reader/FeedCharset.h"

#include "reader/CharsetDetect.h"
#include "reader/ReadingWeight.h"
#include "reader/TextView.h"
#include "reader/rssglobal.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <climits>
#include <cstring>
#include <cerrno>
#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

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
// Windows-1252, whose text such bytes most often are; "?" for a byte it leaves undefined, or
// U+FFFD where marked. first names the first such byte.
std::string StrayBytesAsWindows1252(std::string_view text, std::string& first, bool marked = false)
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
        out += character ? Utf8Of(character) : std::string(marked ? "\xEF\xBF\xBD" : "?");
    }
    return out;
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
    // Of a single-byte charset that keeps ASCII: the character each byte reads as alone (a mark a
    // composing charset puts on the letter before it included), 0 where it refuses the byte.
    std::array<char32_t, 256> codePoint{};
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
        if (size_t read = 0; length > 0) {
            const uint32_t cp = DecodeUtf8(std::string_view(out, length), 0, read);
            if (cp != kNoCharacter && read == length) facts.codePoint[byte] = cp;
        }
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
// answers, and iconv takes endless spellings of one charset: past a few hundred names the facts are
// probed again each time rather than kept.
std::shared_ptr<const CharsetFacts> FactsOf(std::string_view charset)
{
    constexpr size_t kKeptNames = 256;
    // A reading weighs a few dozen charsets: each thread keeps those it asked for, without the lock.
    thread_local std::map<std::string, std::shared_ptr<const CharsetFacts>, std::less<>> asked;
    if (const auto found = asked.find(charset); found != asked.end()) return found->second;
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const CharsetFacts>, std::less<>> known;
    std::string name(charset);
    for (char& c : name) c = LowerAscii(c);
    const auto keep = [&](std::shared_ptr<const CharsetFacts> facts) {
        if (asked.size() < kKeptNames) asked.emplace(std::string(charset), facts);
        return facts;
    };
    std::lock_guard lock(mutex);
    const auto found = known.find(name);
    if (found != known.end()) return keep(found->second);
    auto facts = std::make_shared<CharsetFacts>();
    const iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        facts->known = true;
        facts->keepsAscii = KeepsAscii(cd);
        if (facts->keepsAscii) ProbeBytes(cd, *facts);
        iconv_close(cd);
    }
    if (known.size() < kKeptNames) known.emplace(std::move(name), facts);
    return keep(facts);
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

// A text in a single-byte charset converted into UTF-8 by its table; first names the first byte
// left out. Where marked, such a byte reads as U+FFFD instead, so that it is seen.
std::string ConvertedByTable(std::string_view text, const CharsetFacts& facts, std::string& first, bool marked)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // The size first, so that the text is written in place once: a feed may be many megabytes. A
    // short one gets room for the most it can take, three bytes a byte, and is cut to size after.
    constexpr size_t kShort = 1 << 16;
    size_t size = 3 * text.size();
    if (text.size() > kShort) {
        // Each byte's length in UTF-8: a byte the charset refuses is left out, or marked as U+FFFD.
        std::array<uint8_t, 256> length;
        for (unsigned byte = 0; byte < 256; ++byte)
            length[byte] = byte < 0x80 ? 1 : facts.utf8Length[byte] > 0 ? facts.utf8Length[byte] : marked ? 3 : 0;
        // A block of ASCII at a time; one that holds other bytes, a byte at a time.
        size = 0;
        for (size_t pos = 0; pos < text.size();) {
            const size_t block = std::min(kByteBlock, text.size() - pos);
            if (block == kByteBlock && BlockIsAscii(bytes + pos)) {
                size += kByteBlock, pos += kByteBlock;
                continue;
            }
            for (const size_t end = pos + block; pos < end; ++pos) size += length[bytes[pos]];
        }
    }
    // Each character is written as four bytes, its own first: room for the last one's others.
    std::string out(size + 3, '\0');
    char* to = out.data();
    for (size_t pos = 0; pos < text.size();) {
        const size_t block = std::min(kByteBlock, text.size() - pos);
        if (block == kByteBlock && BlockIsAscii(bytes + pos)) {
            std::memcpy(to, bytes + pos, kByteBlock);
            to += kByteBlock, pos += kByteBlock;
            continue;
        }
        for (const size_t end = pos + block; pos < end; ++pos) {
            const unsigned char byte = bytes[pos];
            if (byte < 0x80) {
                *to++ = static_cast<char>(byte);
            } else if (facts.utf8Length[byte] > 0) {
                std::memcpy(to, facts.utf8[byte].data(), 4);
                to += facts.utf8Length[byte];
            } else {
                if (first.empty()) first = PlaceOfByte(text, pos);
                if (marked) std::memcpy(to, "\xEF\xBF\xBD", 3), to += 3;
            }
        }
    }
    out.resize(static_cast<size_t>(to - out.data()));
    return out;
}

// A converter from a charset into UTF-8, in its first state, kept open by the thread: opening one
// loads the charset's module, which costs many times a short text's conversion, and a feed's
// readings convert its sample from a few dozen charsets. (iconv_t)-1 for one iconv does not know.
iconv_t ConverterFrom(const std::string& charset)
{
    constexpr size_t kKeptConverters = 64;
    struct Kept {
        std::map<std::string, iconv_t, std::less<>> open;
        void CloseAll()
        {
            for (const auto& [name, cd] : open)
                if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
            open.clear();
        }
        ~Kept() { CloseAll(); }
    };
    thread_local Kept kept;
    if (const auto found = kept.open.find(charset); found != kept.open.end()) {
        if (found->second != reinterpret_cast<iconv_t>(-1)) iconv(found->second, nullptr, nullptr, nullptr, nullptr);
        return found->second;
    }
    if (kept.open.size() >= kKeptConverters) kept.CloseAll();
    const iconv_t cd = iconv_open("UTF-8", charset.c_str());
    kept.open.emplace(charset, cd);
    return cd;
}

// The bytes of the euro sign at pos where browsers read one and glibc's converter reads none:
// gb18030's single byte 0x80 and Big5's A3 E1.
size_t EuroBytesAt(std::string_view charset, std::string_view text, size_t pos)
{
    const auto byte = [&](size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u; };
    if (EqualsNoCase(charset, "GB18030") && byte(pos) == 0x80) return 1;
    if (EqualsNoCase(charset, "BIG5-HKSCS") && byte(pos) == 0xA3 && byte(pos + 1) == 0xE1) return 2;
    return 0;
}

// A text converted from a charset that keeps ASCII into UTF-8. A byte that a single-byte charset
// leaves undefined is left out; in any other charset a byte that begins no character reads as
// U+FFFD and the text goes on at the next byte, as browsers read it. The converter goes on in the
// state it was in: a charset that shifts by escapes keeps its shift, and one that holds a letter
// back until it knows whether a mark follows (windows-1255, windows-1258) keeps the letter. first
// names the first such byte. Where marked, a byte left out reads as U+FFFD too.
std::string ConvertedToUtf8(std::string_view text, const std::string& charset, const CharsetFacts& facts,
                            std::string& first, bool marked = false)
{
    first.clear();
    if (facts.byTable) return ConvertedByTable(text, facts, first, marked);
    const iconv_t cd = ConverterFrom(charset);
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
        if (const size_t euro = EuroBytesAt(charset, text, static_cast<size_t>(from - text.data()))) {
            room(3);
            out.replace(used, 3, "\xE2\x82\xAC");
            used += 3;
            from += euro;
            fromLeft -= euro;
            continue;
        }
        if (first.empty()) first = PlaceOfByte(text, static_cast<size_t>(from - text.data()));
        if (!facts.singleByte || marked) {
            room(3);
            out.replace(used, 3, "\xEF\xBF\xBD");
            used += 3;
        }
        ++from;
        --fromLeft;
    }
    while (convert(nullptr, nullptr) == E2BIG) room(out.size());
    out.resize(used);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The rules

const FeedReading kUtf8{"UTF-8", false};
const FeedReading kWindows1250{"WINDOWS-1250", false};

// The reading a label names as browsers read it, with the name it is reported by; nothing for a
// label of a charset that cannot read a feed (UTF-16, unknown ones).
std::optional<std::pair<FeedReading, std::string>> ReadingOfLabelAfresh(std::string_view label)
{
    if (IsUtf8Label(label) || IsAsciiLabel(label)) return std::pair{kUtf8, std::string("UTF-8")};
    if (const auto encoding = EncodingOfLabel(label)) {
        if (!Readable(encoding->Iconv)) return std::nullopt;
        return std::pair{FeedReading{std::string(encoding->Iconv), false}, std::string(encoding->Name)};
    }
    // glibc's iconv reads past the characters no charset's name holds ("iso-\xD2\xD2 8859-1") and
    // takes suffixes ("//IGNORE"): a label the table lacks names a charset only as one of its names.
    const bool nameLike = !label.empty() && label.size() <= CharsetLabelBytes && std::ranges::all_of(label, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || c == ':';
    });
    if (!nameLike || !Readable(label)) return std::nullopt;
    return std::pair{FeedReading{std::string(label), false}, std::string(label)};
}

// The same, each label looked up once per thread: a reading weighs a few dozen of them.
std::optional<std::pair<FeedReading, std::string>> ReadingOfLabel(std::string_view label)
{
    constexpr size_t kKeptLabels = 256;
    thread_local std::map<std::string, std::optional<std::pair<FeedReading, std::string>>, std::less<>> known;
    if (const auto found = known.find(label); found != known.end()) return found->second;
    auto read = ReadingOfLabelAfresh(label);
    if (known.size() < kKeptLabels) known.emplace(std::string(label), read);
    return read;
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

// The readings a label stored for a feed stands for, as its items may have been read in: as
// browsers read it, in the narrower charset of its encoding, and as iconv reads the label itself;
// none for a label that names no reading.
std::vector<FeedReading> ReadingsOfStoredLabel(std::string_view label)
{
    const auto stored = ReadingOfLabel(label);
    if (!stored) return {};
    std::vector<FeedReading> readings{stored->first};
    if (FeedReading narrow = NarrowReadingOf(stored->first); narrow.Charset != kNoReading)
        readings.push_back(std::move(narrow));
    if (LabelItselfReadsOtherwise(label, stored->first)) readings.push_back({std::string(label), false});
    return readings;
}

// Whether two charsets, by iconv's names, read every text alike: two names of one charset, or two
// single-byte charsets that read each byte alike ("latin2" and ISO-8859-2).
bool ReadAlike(std::string_view a, std::string_view b)
{
    if (EqualsNoCase(a, b)) return true;
    const auto factsA = FactsOf(a), factsB = FactsOf(b);
    return factsA->byTable && factsB->byTable && factsA->utf8Length == factsB->utf8Length && factsA->utf8 == factsB->utf8;
}

// ---------------------------------------------------------------------------------------------
// Text that names no charset: its readings weighed.
//
// Each reading the text may be in gets one score (reader/ReadingWeight.h): how likely the sample
// of its text is as that reading reads it, plus the reading's prior for what names it. The
// highest wins; of equal ones, the first in the order they are added: the stored, the answer's,
// the fallback's, UTF-8's, then the charsets browsers' detectors choose among, the most met first.
// A charset nothing names is chosen only among those.

// The priors, in bits.
// The charset stored for the feed read its text before, and sites change their charset seldom:
// another reading must read the whole text clearly better.
constexpr double kStoredPrior = 8;
// The charset the server's answer names is read as named wherever the text reads in it, as
// browsers read it (Readings::Choose). Where it does not, the answer still outweighs a character
// no text holds.
constexpr double kAnsweredPrior = 24;
// The charset of the feed's country's legacy text stands with windows-1252, the likeliest, and
// wins a tie: what the domain tells is that the country's languages are the likelier, which the
// weigher counts already. Counted again for the charset, it turns the loanword or the sign of an
// English text from the country into the country's letter ("naïve" as "naļve" from .lv).
constexpr double kCountryPrior = 0;
// The charset of the program's language, where the country names none: the weigher knows nothing
// of the program's language, so its charset carries the hint.
constexpr double kLanguagePrior = 2;

// The charsets browsers' detectors choose among for text that names none, the most met first, and
// how much less often than windows-1252 (with ISO-8859-1, whose text it reads) each is met on the
// pages that still name a legacy charset, in bits on a scale halved: how often a feed meets a
// charset tells less than its text. A tie goes to the more common. The others (ISO-8859-3, -10,
// -14, -15, -16, the Macintosh and DOS code pages but IBM866) are read only where something names
// them.
struct Detectable {
    std::string_view Label;
    double Prior;
};
constexpr Detectable kDetectable[] = {
    {"windows-1252", 0},   {"windows-1251", -1},   {"Shift_JIS", -1.5},  {"gb18030", -1.5},    {"windows-1250", -2},
    {"EUC-KR", -2},        {"EUC-JP", -2},         {"Big5", -2},         {"ISO-8859-2", -2.5}, {"windows-1254", -2.5},
    {"windows-1256", -3.5}, {"KOI8-R", -3.5},      {"ISO-8859-7", -3.5}, {"windows-874", -3.5}, {"windows-1257", -4},
    {"windows-1253", -4},  {"windows-1255", -4},   {"KOI8-U", -5},       {"ISO-8859-5", -5},   {"IBM866", -5},
    {"windows-1258", -5},  {"ISO-8859-13", -5},    {"ISO-8859-4", -5},   {"ISO-8859-6", -5},
};

// How the weighing decodes a charset, by iconv's name; nothing for one it cannot weigh.
std::optional<ReadingDecoder> DecoderOf(const std::string& charset)
{
    using K = ReadingDecoder::Kind;
    static constexpr std::pair<std::string_view, K> MultiByte[] = {
        {"GB18030", K::Gbk},         {"GBK", K::Gbk},           {"GB2312", K::Gbk},      {"EUC-CN", K::Gbk},
        {"CP936", K::Gbk},           {"BIG5-HKSCS", K::Big5},   {"BIG5", K::Big5},       {"CP950", K::Big5},
        {"BIG5HKSCS", K::Big5},      {"WINDOWS-31J", K::ShiftJis}, {"SHIFT_JIS", K::ShiftJis}, {"SJIS", K::ShiftJis},
        {"CP932", K::ShiftJis},      {"MS932", K::ShiftJis},    {"EUC-JP", K::EucJp},    {"CP949", K::EucKr},
        {"EUC-KR", K::EucKr},        {"UHC", K::EucKr},
    };
    ReadingDecoder decoder;
    if (charset == kUtf8.Charset) {
        decoder.Type = K::Utf8;
        return decoder;
    }
    for (const auto& [name, kind] : MultiByte)
        if (EqualsNoCase(charset, name)) {
            decoder.Type = kind;
            return decoder;
        }
    const auto facts = FactsOf(charset);
    if (!facts->known || !facts->keepsAscii || ShiftsByEscapes(charset)) return std::nullopt;
    if (facts->singleByte && facts->asciiAsItself) {
        for (size_t b = 0; b < 128; ++b) decoder.Table[b] = facts->codePoint[b + 128];
        return decoder;
    }
    // Any other charset that keeps ASCII, through iconv, a run at a time.
    decoder.Type = K::Converted;
    decoder.Convert = [charset, facts](std::string_view bytes, std::u32string& out) {
        std::string first;
        const std::string utf8 = ConvertedToUtf8(bytes, charset, *facts, first, true);
        for (size_t pos = 0, length = 0; pos < utf8.size(); pos += length) {
            const uint32_t cp = DecodeUtf8(utf8, pos, length);
            out += static_cast<char32_t>(cp == kNoCharacter ? 0xFFFD : cp);
        }
    };
    return decoder;
}

// The readings of the charsets browsers' detectors choose among, each with its prior and its
// decoder, made once.
struct DetectableReading {
    FeedReading reading;
    std::string name;  // the reported one
    double prior = 0;
    ReadingDecoder decoder;
};

const std::vector<DetectableReading>& DetectableReadings()
{
    static const std::vector<DetectableReading> readings = [] {
        std::vector<DetectableReading> made;
        for (const Detectable& charset : kDetectable) {
            auto read = ReadingOfLabel(charset.Label);
            if (!read) continue;
            auto decoder = DecoderOf(read->first.Charset);
            if (!decoder) continue;
            made.push_back({std::move(read->first), std::move(read->second), charset.Prior, std::move(*decoder)});
        }
        return made;
    }();
    return readings;
}

class Readings {
public:
    Readings(std::string_view sample, const FeedCharsetHints& hints)
        : languages_(BlankSeparatedWords(hints.CountryLanguages)), weigher_(sample, languages_)
    {
        candidates_.reserve(DetectableReadings().size() + owned_.size());
    }

    // Adds the prior of a reading a label names; the reading is weighed when first named. Its
    // index among the readings, nothing where the label names none that can be weighed.
    std::optional<size_t> Name(std::string_view label, double prior, std::string_view reportAs = {})
    {
        const auto& detectable = DetectableReadings();
        for (const DetectableReading& known : detectable)
            if (reportAs.empty() && EqualsNoCase(known.name, label)) return Add(known, prior);
        const auto read = ReadingOfLabel(label);
        if (!read) return std::nullopt;
        if (reportAs.empty())
            for (const DetectableReading& known : detectable)
                if (known.name == read->second) return Add(known, prior);
        for (size_t at = 0; at < candidates_.size(); ++at)
            if (EqualsNoCase(candidates_[at].reading->Charset, read->first.Charset)) {
                candidates_[at].prior = std::max(candidates_[at].prior, prior);
                return at;
            }
        auto decoder = DecoderOf(read->first.Charset);
        if (!decoder) return std::nullopt;
        // The stored, the answer's, the fallback and UTF-8 at most.
        if (ownedCount_ == owned_.size()) return std::nullopt;
        auto& made = owned_[ownedCount_++];
        made = DetectableReading{read->first, reportAs.empty() ? read->second : std::string(reportAs), prior,
                                 std::move(*decoder)};
        candidates_.push_back({&made->reading, &made->name, prior, &made->decoder, true});
        return candidates_.size() - 1;
    }

    // Adds the prior of a reading of a charset browsers' detectors choose among; its index.
    size_t Add(const DetectableReading& reading, double prior)
    {
        // Of what names a reading, the strongest says how likely it is: the stored charset was
        // most often the fallback's before, and is no second piece of evidence.
        // Those made once are named once each: only the few others may read in the same charset.
        for (size_t at = 0; at < candidates_.size(); ++at) {
            Candidate& known = candidates_[at];
            if (known.decoder == &reading.decoder || (known.owned && EqualsNoCase(known.reading->Charset, reading.reading.Charset))) {
                known.prior = std::max(known.prior, prior);
                return at;
            }
        }
        candidates_.push_back({&reading.reading, &reading.name, prior, &reading.decoder, false});
        return candidates_.size() - 1;
    }

    // The readings the server's answer names and the feed was read in before.
    void Answered(std::optional<size_t> reading) { answered_ = reading; }
    void Stored(std::optional<size_t> reading) { stored_ = reading; }

    // The reading the answer names where the text reads in it, every word as text writes words:
    // browsers read the answer's charset whatever the text looks like. But where the charset the
    // feed was read in before reads it so too, the two are weighed: old servers name ISO-8859-1
    // for every page, and a stored charset gives way only to a reading clearly better. Otherwise
    // the reading of the highest score.
    std::optional<std::pair<FeedReading, std::string>> Choose()
    {
        for (const Candidate& c : candidates_) weigher_.Add(*c.decoder, c.prior);
        if (answered_ && weigher_.ReadsEveryWord(*answered_) &&
            !(stored_ && *stored_ != *answered_ && weigher_.ReadsEveryWord(*stored_)))
            return std::pair{*candidates_[*answered_].reading, *candidates_[*answered_].name};
        const auto best = weigher_.Best();
        if (!best) return std::nullopt;
        return std::pair{*candidates_[*best].reading, *candidates_[*best].name};
    }

private:
    struct Candidate {
        const FeedReading* reading;
        const std::string* name;  // the reported one
        double prior = 0;
        const ReadingDecoder* decoder;
        bool owned;  // not one made once
    };
    std::vector<std::string_view> languages_;
    ReadingWeigher weigher_;
    std::array<std::optional<DetectableReading>, 4> owned_;  // the readings not made once, where candidates_ point
    size_t ownedCount_ = 0;
    std::vector<Candidate> candidates_;
    std::optional<size_t> answered_;
    std::optional<size_t> stored_;
};

// Whether text holds a character of UTF-8 of two bytes or more.
bool HoldsUtf8Character(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t pos = 0; pos < text.size();) {
        if (text.size() - pos >= kByteBlock && BlockIsAscii(bytes + pos)) {
            pos += kByteBlock;
            continue;
        }
        // Only a byte that may lead a character, before one that may go on with it, is looked at
        // further: legacy text is mostly neither.
        size_t length = 0;
        if (bytes[pos] >= 0xC2 && bytes[pos] <= 0xF4 && pos + 1 < text.size() && (bytes[pos + 1] & 0xC0) == 0x80 &&
            DecodeUtf8(text, pos, length) != kNoCharacter)
            return true;
        ++pos;
    }
    return false;
}

// The reading of text that names no charset and holds bytes past ASCII that scores best, with
// the name it is reported by.
std::optional<std::pair<FeedReading, std::string>> Weighed(std::string_view text, const FeedCharsetHints& hints,
                                                           std::string_view storedLabel, const std::string& storedName)
{
    const std::string_view httpCharset = TrimmedView(hints.HttpCharset);
    const std::string sample = CharsetSample(text);
    Readings readings(sample, hints);
    if (!storedLabel.empty()) readings.Stored(readings.Name(storedLabel, kStoredPrior, storedName));
    // Servers add "charset=utf-8" or "us-ascii" to every answer: such an answer names nothing.
    if (!httpCharset.empty() && !IsUtf8Label(httpCharset) && !IsAsciiLabel(httpCharset))
        readings.Answered(readings.Name(httpCharset, kAnsweredPrior));
    const std::string_view fallback = hints.Fallback.empty() ? std::string_view("windows-1252") : hints.Fallback;
    readings.Name(fallback, hints.FallbackOfCountry ? kCountryPrior : kLanguagePrior);
    // UTF-8 with bytes of no character read as Windows-1252's reads such text as windows-1252
    // does, but for the characters of UTF-8 in it.
    if (HoldsUtf8Character(sample)) readings.Name(kUtf8.Charset, 0);
    for (const DetectableReading& charset : DetectableReadings()) readings.Add(charset, charset.prior);
    return readings.Choose();
}

// Whether the UTF-8 of text holds a character no text holds: a control character (C1's too), a
// private or unassigned code point, a mark on no letter.
bool Utf8HoldsNoText(std::string_view text)
{
    bool afterLetter = false;
    for (size_t pos = 0, length = 0; pos < text.size(); pos += length) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            length = 1;
            afterLetter = (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z';
            continue;
        }
        const auto c = static_cast<UChar32>(DecodeUtf8(text, pos, length));
        const uint32_t mask = U_GET_GC_MASK(c);
        if (mask & (U_GC_CN_MASK | U_GC_CO_MASK | U_GC_CC_MASK) || (c & 0xFFFE) == 0xFFFE) return true;
        if ((mask & U_GC_M_MASK) && !afterLetter) return true;
        afterLetter = (mask & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
    }
    return false;
}

// Whether a word of UTF-8 text holds letters of two scripts ("WSPӣDZIELONA"), which no text writes
// so. Chinese, Japanese and Korean mix their own scripts and glue to Latin words: a word with one
// of their letters is left out.
bool Utf8MixesScripts(std::string_view text)
{
    UScriptCode script = USCRIPT_COMMON;
    bool cjk = false, mixed = false;
    for (size_t pos = 0, length = 0; pos < text.size(); pos += length) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        const auto c = static_cast<UChar32>(byte < 0x80 ? (length = 1, byte) : DecodeUtf8(text, pos, length));
        const bool asciiLetter = ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
        if (!asciiLetter && (byte < 0x80 || !(U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)))) {
            if (mixed && !cjk) return true;
            script = USCRIPT_COMMON;
            cjk = mixed = false;
            continue;
        }
        UErrorCode error = U_ZERO_ERROR;
        const UScriptCode of = asciiLetter ? USCRIPT_LATIN : uscript_getScript(c, &error);
        if (of == USCRIPT_COMMON || of == USCRIPT_INHERITED) continue;
        if (of == USCRIPT_HAN || of == USCRIPT_HIRAGANA || of == USCRIPT_KATAKANA || of == USCRIPT_HANGUL ||
            of == USCRIPT_BOPOMOFO)
            cjk = true;
        if (script != USCRIPT_COMMON && of != script) mixed = true;
        script = of;
    }
    return mixed && !cjk;
}

// Whether a reading reads every word of a sample as text writes words.
bool ReadsEveryWord(std::string_view sample, const FeedReading& reading)
{
    const auto decoder = DecoderOf(reading.Charset);
    if (!decoder) return false;
    ReadingWeigher weigher(sample);
    weigher.Add(*decoder, 0);
    return weigher.ReadsEveryWord(0);
}

struct Choice {
    FeedReading reading;
    std::string name;  // the reported one
    std::vector<FeedReading> earlier;
    std::vector<std::string> guessed;  // the old guesses among them, by label
};

// The label stored for a feed, whole: a build kept 12 bytes of it ("x-mac-cyrill"), and the list of
// the charsets the feed was read in, or the label table, holds the label it was cut from.
std::string_view WholeLabel(std::string_view stored, std::string_view before)
{
    constexpr size_t kCutAt = 12;
    stored = TrimmedView(stored);
    if (stored.size() != kCutAt || ReadingOfLabel(stored)) return stored;
    for (const std::string_view label : BlankSeparatedWords(before))
        if (label.size() > kCutAt && StartsWithNoCase(label, stored) && ReadingOfLabel(label)) return label;
    std::string_view whole;
    for (const auto& entry : kLabels)
        if (entry.Label.size() > kCutAt && StartsWithNoCase(entry.Label, stored)) {
            if (!whole.empty()) return stored;
            whole = entry.Label;
        }
    return whole.empty() ? stored : whole;
}

// The reading of a feed without UTF-32's mark, and the readings of earlier builds that may differ.
Choice Choose(std::string_view text, const Prolog& prolog, const FeedCharsetHints& hints)
{
    const std::string& declared = prolog.encoding;
    const std::string_view httpCharset = TrimmedView(hints.HttpCharset);
    const std::string_view lastCharset = WholeLabel(hints.Stored, hints.StoredBefore);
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
    const std::string storedName(lastCharset);
    if (bytes == Bytes::Ascii) {
        // Text of ASCII alone is another charset's only where that shifts by escapes. Otherwise it
        // reads alike in the charset stored for the feed, which stays the feed's.
        if (answered && ShiftsByEscapes(answered->first.Charset)) {
            choice.reading = answered->first;
            choice.name = answered->second;
        } else if (stored && ShiftsByEscapes(stored->first.Charset) && text.find('\x1B') != std::string_view::npos) {
            choice.reading = stored->first;
            choice.name = storedName;
        } else if (text.find("\x1B$B") != std::string_view::npos || text.find("\x1B$@") != std::string_view::npos) {
            // Japanese shifted in by ISO-2022-JP's escapes, which no other charset writes.
            choice.reading = ReadingOfLabel("ISO-2022-JP")->first;
            choice.name = "ISO-2022-JP";
        } else if (stored) {
            choice.name = storedName;
        }
        return choice;
    }
    const std::string sample = bytes == Bytes::Utf8 ? CharsetSample(text) : std::string();
    // UTF-8 by chance: a word of two scripts where a legacy charset answered or stored reads every
    // word. Most feeds name none, and the words are looked at only where one does.
    const auto legacy = [](const auto& named) { return named && named->first.Charset != kUtf8.Charset; };
    const auto byChance = [&] {
        return (legacy(answered) || legacy(stored)) && Utf8MixesScripts(sample) &&
               ((legacy(answered) && ReadsEveryWord(sample, answered->first)) ||
                (legacy(stored) && ReadsEveryWord(sample, stored->first)));
    };
    if (bytes == Bytes::Utf8 && !Utf8HoldsNoText(sample) && !byChance()) {
        // Legacy text that is UTF-8 by chance is all but unknown, and sites move to UTF-8 every
        // day: whatever is stored or answered, and however its words look, such text is UTF-8,
        // as XML reads text that names no charset. But for UTF-8 that makes a character no text
        // holds, which is weighed as other text is; and for UTF-8 by chance that makes a word of two
        // scripts (Polish capitals "WSPÓŁ" in windows-1250 as "WSPӣ", "图片" in GBK as "ͼƬ"), where
        // the charset answered or stored reads every word as text.
        if (stored && stored->first.Charset == kUtf8.Charset) choice.name = storedName;
    } else if (answered && ShiftsByEscapes(answered->first.Charset)) {
        // A charset that shifts by escapes cannot be weighed on a sample cut out of its shifts.
        choice.reading = answered->first;
        choice.name = answered->second;
    } else if (auto weighed = Weighed(text, hints, lastCharset, storedName)) {
        choice.reading = std::move(weighed->first);
        choice.name = std::move(weighed->second);
    }
    // Builds that kept no list of the charsets a feed was read in read such text as UTF-8, or as
    // windows-1250 where it was not, before the charset they stored.
    if (TrimmedView(hints.StoredBefore).empty()) {
        choice.earlier.push_back(kUtf8);
        choice.guessed.emplace_back("UTF-8");
        if (bytes == Bytes::Other) {
            choice.earlier.push_back(kWindows1250);
            choice.guessed.emplace_back("windows-1250");
        }
    }
    if (answered && !IsUtf8Label(httpCharset) && !IsAsciiLabel(httpCharset))
        if (Convertible(httpCharset)) choice.earlier.push_back({std::string(httpCharset), false});
    return choice;
}

// The text's bytes fitted to the reading; name is the charset's for the debug log.
FeedBytes Fitted(std::string_view text, const Prolog& prolog, FeedReading reading, std::string_view name)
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
            fitted.Changed = ConvertedToUtf8(content, charset, *facts, first);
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

std::vector<std::pair<std::string_view, LabelledEncoding>> LabelTable()
{
    std::vector<std::pair<std::string_view, LabelledEncoding>> table;
    for (const auto& entry : kLabels) table.emplace_back(entry.Label, kEncodings[entry.Encoding]);
    return table;
}

std::vector<std::string_view> LabelsOfDistinctReadings(const std::vector<std::string_view>& labels)
{
    std::vector<std::string_view> kept;
    std::vector<std::string> named;  // the readings the labels kept name
    for (const std::string_view label : labels) {
        const std::vector<FeedReading> readings = ReadingsOfStoredLabel(label);
        const auto known = [&](std::string_view charset) {
            return std::ranges::any_of(named, [&](const std::string& other) { return ReadAlike(charset, other); });
        };
        if (readings.empty()) {
            if (std::ranges::any_of(kept, [&](std::string_view other) { return EqualsNoCase(other, label); })) continue;
        } else if (std::ranges::all_of(readings, [&](const FeedReading& r) { return known(r.Charset); })) {
            continue;
        }
        kept.push_back(label);
        for (const FeedReading& r : readings) named.push_back(r.Charset);
    }
    return kept;
}

FeedBytes ReadFeedBytes(std::string_view feed, const FeedCharsetHints& hints)
{
    if (std::optional<std::string> utf8 = Utf32AsUtf8(feed)) {
        const Prolog prolog = ReadProlog(*utf8);
        FeedBytes read = Fitted(*utf8, prolog, {"UTF-8", true}, "UTF-8");
        read.Changed = std::move(utf8);
        read.Reported = "UTF-32";
        return read;
    }
    const Prolog prolog = ReadProlog(feed);
    Choice choice = Choose(feed, prolog, hints);
    std::optional<bool> beyond;
    const auto beyondAscii = [&] {
        if (!beyond) beyond = HasByteBeyondAscii(feed);
        return *beyond;
    };
    // Earlier builds read the narrower charsets whose labels the table reads as the reading, by
    // those labels, whichever label names the encoding now.
    if (FeedReading narrow = NarrowReadingOf(choice.reading); narrow.Charset != kNoReading && beyondAscii())
        choice.earlier.push_back(std::move(narrow));
    // Every charset the feed's items were read in, as browsers read its label and as iconv reads
    // the label itself. Where the one stored last reads as the charset chosen, its label stays the
    // feed's: "Shift_JIS" declared as "MS932" later still names the reading of "Shift_JIS" by itself.
    const std::string_view lastCharset = WholeLabel(hints.Stored, hints.StoredBefore);
    std::vector<std::string_view> storedLabels = BlankSeparatedWords(hints.StoredBefore);
    if (!lastCharset.empty()) storedLabels.insert(storedLabels.begin(), lastCharset);
    std::vector<std::string> readBefore;
    for (const std::string_view label : storedLabels) readBefore.emplace_back(label);
    readBefore.insert(readBefore.end(), choice.guessed.begin(), choice.guessed.end());
    if (!storedLabels.empty() && beyondAscii())
        for (const std::string_view label : storedLabels)
            for (FeedReading& stored : ReadingsOfStoredLabel(label)) choice.earlier.push_back(std::move(stored));
    if (const auto stored = lastCharset.empty() ? std::nullopt : ReadingOfLabel(lastCharset))
        if (SameReading(stored->first, choice.reading, prolog)) choice.name = std::string(lastCharset);
    std::erase_if(choice.earlier, [](const FeedReading& r) { return r.Charset == kNoReading; });
    FeedBytes read = Fitted(feed, prolog, choice.reading, choice.name);
    read.Reported = std::move(choice.name);
    read.ReadBefore = std::move(readBefore);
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

namespace {

// Countries by their top-level domain: the charset most of their legacy text is in ("" where that
// is the one of the program's language), and the languages they write.
struct Country {
    std::string_view Domain;
    std::string_view Charset;
    std::string_view Languages;
};

constexpr Country kCountries[] = {
    {"cz", "windows-1250", "cs"}, {"sk", "windows-1250", "sk"}, {"pl", "windows-1250", "pl"},
    {"hu", "windows-1250", "hu"}, {"si", "windows-1250", "sl"}, {"hr", "windows-1250", "hr"},
    {"ba", "windows-1250", "bs hr sr sr-Latn"}, {"ro", "windows-1250", "ro"},
    {"ru", "windows-1251", "ru"}, {"su", "windows-1251", "ru"}, {"xn--p1ai", "windows-1251", "ru"},
    {"ua", "windows-1251", "uk ru"}, {"by", "windows-1251", "be ru"}, {"bg", "windows-1251", "bg"},
    {"mk", "windows-1251", "mk"}, {"rs", "windows-1251", "sr sr-Latn"}, {"kz", "windows-1251", "kk ru"},
    {"kg", "windows-1251", "ky ru"}, {"tj", "windows-1251", "tg ru"}, {"mn", "windows-1251", "mn"},
    {"gr", "ISO-8859-7", "el"}, {"cy", "ISO-8859-7", "el tr"}, {"tr", "windows-1254", "tr"},
    {"az", "windows-1254", "az"}, {"il", "windows-1255", "he"}, {"lt", "windows-1257", "lt"},
    {"lv", "windows-1257", "lv"}, {"ee", "windows-1257", "et"}, {"mt", "ISO-8859-3", "mt en"},
    {"sa", "windows-1256", "ar"}, {"ae", "windows-1256", "ar"}, {"eg", "windows-1256", "ar"},
    {"iq", "windows-1256", "ar"}, {"ir", "windows-1256", "fa"}, {"jo", "windows-1256", "ar"},
    {"kw", "windows-1256", "ar"}, {"lb", "windows-1256", "ar"}, {"ly", "windows-1256", "ar"},
    {"om", "windows-1256", "ar"}, {"qa", "windows-1256", "ar"}, {"sy", "windows-1256", "ar"},
    {"ye", "windows-1256", "ar"}, {"ps", "windows-1256", "ar"}, {"bh", "windows-1256", "ar"},
    {"sd", "windows-1256", "ar"}, {"af", "windows-1256", "fa"}, {"th", "windows-874", "th"},
    {"vn", "windows-1258", "vi"}, {"jp", "Shift_JIS", "ja"}, {"cn", "gb18030", "zh"},
    {"tw", "Big5", "zh"}, {"hk", "Big5", "zh"}, {"mo", "Big5", "zh"}, {"kr", "EUC-KR", "ko"},
    {"fr", "", "fr"}, {"de", "", "de"}, {"at", "", "de"}, {"ch", "", "de fr it"}, {"li", "", "de"},
    {"it", "", "it"}, {"es", "", "es ca gl eu"}, {"cat", "", "ca"}, {"gal", "", "gl"}, {"eus", "", "eu"},
    {"pt", "", "pt"}, {"br", "", "pt"}, {"nl", "", "nl"}, {"be", "", "nl fr de"}, {"lu", "", "lb fr de"},
    {"dk", "", "da"}, {"no", "", "nb nn"}, {"se", "", "sv"}, {"fi", "", "fi sv"}, {"is", "", "is"},
    {"fo", "", "fo"}, {"ie", "", "ga en"}, {"uk", "", "en"}, {"za", "", "af en"}, {"al", "", "sq"},
};

// The country a feed's address names by its top-level domain; nothing for another address.
const Country* CountryOf(std::string_view address)
{
    // The host: after the scheme, before the port, the path, the query or the fragment, without
    // the login.
    std::string_view host = address;
    if (const size_t scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (const size_t login = host.rfind('@'); login != std::string_view::npos) host.remove_prefix(login + 1);
    if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
    while (host.ends_with('.')) host.remove_suffix(1);
    const size_t dot = host.rfind('.');
    if (dot == std::string_view::npos) return nullptr;
    const std::string_view top = host.substr(dot + 1);
    for (const Country& country : kCountries)
        if (EqualsNoCase(top, country.Domain)) return &country;
    return nullptr;
}

} // namespace

std::string FallbackCharset(std::string_view address, std::string_view languageId)
{
    if (std::string charset = CountryCharset(address); !charset.empty()) return charset;
    // Languages whose legacy text is mostly in one charset.
    static constexpr std::pair<std::string_view, std::string_view> Languages[] = {
        {"cz", "windows-1250"}, {"cs", "windows-1250"}, {"sk", "windows-1250"}, {"pl", "windows-1250"},
        {"hu", "windows-1250"}, {"sl", "windows-1250"}, {"hr", "windows-1250"}, {"bs", "windows-1250"},
        {"ro", "windows-1250"}, {"ru", "windows-1251"}, {"uk", "windows-1251"}, {"be", "windows-1251"},
        {"bg", "windows-1251"}, {"mk", "windows-1251"}, {"sr", "windows-1251"}, {"kk", "windows-1251"},
        {"el", "ISO-8859-7"},   {"tr", "windows-1254"}, {"az", "windows-1254"}, {"he", "windows-1255"},
        {"iw", "windows-1255"}, {"ar", "windows-1256"}, {"fa", "windows-1256"}, {"lt", "windows-1257"},
        {"lv", "windows-1257"}, {"et", "windows-1257"}, {"th", "windows-874"},  {"vi", "windows-1258"},
        {"ja", "Shift_JIS"},    {"zh", "gb18030"},      {"ko", "EUC-KR"},
    };
    const std::string_view language = languageId.substr(0, languageId.find_first_of("-_"));
    for (const auto& [code, charset] : Languages)
        if (EqualsNoCase(language, code)) return std::string(charset);
    return "windows-1252";
}

std::string CountryCharset(std::string_view address)
{
    const Country* country = CountryOf(address);
    return country ? std::string(country->Charset) : std::string();
}

std::string CountryLanguages(std::string_view address)
{
    const Country* country = CountryOf(address);
    return country ? std::string(country->Languages) : std::string();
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
