#include "reader/CharsetDetect.h"

#include "reader/TextView.h"

#include <uchardet/uchardet.h>

#include <algorithm>
#include <memory>
#include <span>

namespace tidewell {

namespace {

constexpr uint32_t kNoCharacter = 0xFFFFFFFF;

// ---------------------------------------------------------------------------------------------
// The sample: the bytes past ASCII of the feed's text, with some ASCII around them, which uchardet's
// models of letter pairs and the weighing read as words. Only text tells a language: markup,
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
    while (pos < text.size()) {
        if (text.size() - pos >= kByteBlock && BlockIsAscii(bytes + pos)) {
            pos += kByteBlock;
            continue;
        }
        if (!IsAsciiByte(text[pos])) return pos;
        ++pos;
    }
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
        while (end < text.size() && end - begin < room && end - last <= kContext) {
            if (!IsAsciiByte(text[end])) last = end;
            ++end;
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
// and the tags of HTML in CDATA left out, references and addresses as blanks.
std::string TextOnly(std::string_view text, bool tags)
{
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        if (tags && c == '<') {
            const size_t end = text.find('>', pos);
            out += ' ';
            pos = end == std::string_view::npos ? text.size() : end + 1;
        } else if (c == '&' && StartsWithNoCase(text.substr(pos), "&lt;")) {
            const size_t end = text.find("&gt;", pos);
            out += ' ';
            pos = end == std::string_view::npos ? pos + 4 : end + 4;
        } else if (c == '&') {
            // A reference: a blank in its place, whatever character it names.
            size_t end = pos + 1;
            while (end < text.size() && end - pos <= 12 && (IsAsciiAlnum(text[end]) || text[end] == '#')) ++end;
            out += ' ';
            pos = end < text.size() && text[end] == ';' ? end + 1 : pos + 1;
        } else {
            out += c;
            ++pos;
        }
    }
    // Words that are addresses, as blanks.
    for (size_t pos = 0; pos < out.size();) {
        while (pos < out.size() && IsSpaceByte(out[pos])) ++pos;
        size_t end = pos;
        while (end < out.size() && !IsSpaceByte(out[end])) ++end;
        if (IsAddress(std::string_view(out).substr(pos, end - pos))) std::fill(out.begin() + static_cast<ptrdiff_t>(pos), out.begin() + static_cast<ptrdiff_t>(end), ' ');
        pos = end;
    }
    return out;
}

// Elements whose text is an address, by their local name.
bool HoldsAddress(std::string_view localName)
{
    static constexpr std::string_view Names[] = {"link", "guid", "id", "url", "uri", "comments", "docs", "icon",
                                                 "logo", "commentrss", "origlink", "origenclosurelink", "email",
                                                 "enclosure", "href", "ping"};
    return std::ranges::any_of(Names, [&](std::string_view name) { return EqualsNoCase(localName, name); });
}

// Where the tag or the declaration that starts at lt ends (its ">", or text.size()), over quoted
// values and, in a declaration, its internal subset ("<!DOCTYPE rss [ ... ]>").
size_t TagEnd(std::string_view text, size_t lt)
{
    const bool declaration = text.substr(lt).starts_with("<!");
    int depth = 0;
    char quote = 0;
    for (size_t pos = lt + 1; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (declaration && c == '[') {
            ++depth;
        } else if (declaration && c == ']') {
            depth = std::max(0, depth - 1);
        } else if (c == '>' && depth == 0) {
            return pos;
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
    const auto add = [&](std::string_view piece, bool tags) {
        return !HasByteBeyondAscii(piece) || AddToSample(TextOnly(piece, tags), sample);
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

// Whether the bytes of the sample are UTF-8; a character cut short at its end is.
bool IsUtf8(std::string_view sample)
{
    for (size_t pos = 0, length = 0; pos < sample.size(); pos += length) {
        if (DecodeUtf8(sample, pos, length) != kNoCharacter) continue;
        const auto lead = static_cast<unsigned char>(sample[pos]);
        const size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (needed == 0 || pos + needed <= sample.size()) return false;
        for (size_t i = pos + 1; i < sample.size(); ++i)
            if ((static_cast<unsigned char>(sample[i]) & 0xC0) != 0x80) return false;
        return true;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// uchardet's verdicts by browsers' names, and the near charsets of each.

// Near charsets, the one browsers read first first: a text in one of them mostly reads in the
// others too, and uchardet's models of letter pairs tell them apart less well than words do.
constexpr std::string_view kWestern[] = {"windows-1252", "ISO-8859-15", "ISO-8859-10"};
constexpr std::string_view kCentral[] = {"windows-1250", "ISO-8859-2", "ISO-8859-16"};
constexpr std::string_view kBaltic[] = {"windows-1257", "ISO-8859-13", "ISO-8859-4"};
constexpr std::string_view kCyrillic[] = {"windows-1251", "KOI8-R", "KOI8-U", "ISO-8859-5", "IBM866", "x-mac-cyrillic"};
constexpr std::string_view kGreek[] = {"ISO-8859-7", "windows-1253"};
constexpr std::string_view kArabic[] = {"windows-1256", "ISO-8859-6"};
constexpr std::string_view kVietnamese[] = {"windows-1258", "VISCII"};
constexpr std::string_view kTurkish[] = {"windows-1254"};
constexpr std::string_view kHebrew[] = {"windows-1255"};
constexpr std::string_view kThai[] = {"windows-874"};
constexpr std::string_view kSouthern[] = {"ISO-8859-3"};

// The single-byte charsets, those browsers meet most first.
constexpr std::string_view kSingleByte[] = {
    "windows-1252", "windows-1250", "windows-1251", "KOI8-R",      "KOI8-U",      "ISO-8859-7",  "windows-1253",
    "windows-1257", "windows-1254", "windows-1255", "windows-1256", "windows-874", "ISO-8859-2",  "ISO-8859-15",
    "ISO-8859-5",   "IBM866",       "x-mac-cyrillic", "ISO-8859-13", "ISO-8859-4", "ISO-8859-6",  "ISO-8859-3",
    "ISO-8859-10",  "ISO-8859-16",  "windows-1258",
};

struct Verdict {
    std::string_view Detected;               // uchardet's name
    std::string_view Name;                   // the charset it stands for
    std::span<const std::string_view> Near;  // its near charsets
};

// ISO-8859-1 and ISO-8859-9 read as browsers read those labels; TIS-620 and ISO-8859-11 as
// windows-874, ISO-8859-8 as windows-1255 and UHC as EUC-KR, which hold the same letters and more.
// Charsets no feed is written in (IBM852, IBM855) stand for their family's first. Romanian texts
// in windows-1250 and ISO-8859-16 are the same bytes, but for a cedilla or a comma under s and t:
// the former, far more common, reads them.
constexpr Verdict kVerdicts[] = {
    {"UTF-8", "UTF-8", {}},
    {"ISO-8859-1", "windows-1252", kWestern},
    {"WINDOWS-1252", "windows-1252", kWestern},
    {"ISO-8859-15", "ISO-8859-15", kWestern},
    {"ISO-8859-10", "ISO-8859-10", kWestern},
    {"WINDOWS-1250", "windows-1250", kCentral},
    {"ISO-8859-2", "ISO-8859-2", kCentral},
    {"ISO-8859-16", "windows-1250", kCentral},
    {"IBM852", "windows-1250", kCentral},
    {"MAC-CENTRALEUROPE", "windows-1250", kCentral},
    {"ISO-8859-3", "ISO-8859-3", kSouthern},
    {"WINDOWS-1257", "windows-1257", kBaltic},
    {"ISO-8859-13", "ISO-8859-13", kBaltic},
    {"ISO-8859-4", "ISO-8859-4", kBaltic},
    {"ISO-8859-9", "windows-1254", kTurkish},
    {"WINDOWS-1254", "windows-1254", kTurkish},
    {"WINDOWS-1251", "windows-1251", kCyrillic},
    {"KOI8-R", "KOI8-R", kCyrillic},
    {"KOI8-U", "KOI8-U", kCyrillic},
    {"ISO-8859-5", "ISO-8859-5", kCyrillic},
    {"IBM866", "IBM866", kCyrillic},
    {"IBM855", "windows-1251", kCyrillic},
    {"MAC-CYRILLIC", "x-mac-cyrillic", kCyrillic},
    {"ISO-8859-7", "ISO-8859-7", kGreek},
    {"WINDOWS-1253", "windows-1253", kGreek},
    {"ISO-8859-8", "windows-1255", kHebrew},
    {"WINDOWS-1255", "windows-1255", kHebrew},
    {"WINDOWS-1256", "windows-1256", kArabic},
    {"ISO-8859-6", "ISO-8859-6", kArabic},
    {"TIS-620", "windows-874", kThai},
    {"ISO-8859-11", "windows-874", kThai},
    {"WINDOWS-1258", "windows-1258", kVietnamese},
    {"VISCII", "VISCII", kVietnamese},
    {"SHIFT_JIS", "Shift_JIS", {}},
    {"EUC-JP", "EUC-JP", {}},
    {"GB18030", "gb18030", {}},
    {"BIG5", "Big5", {}},
    {"EUC-TW", "EUC-TW", {}},
    {"EUC-KR", "EUC-KR", {}},
    {"UHC", "EUC-KR", {}},
};

// uchardet's detector, one per thread: its models are built once.
struct DetectorDeleter {
    void operator()(uchardet_t detector) const { uchardet_delete(detector); }
};

std::string UchardetVerdict(std::string_view sample)
{
    thread_local std::unique_ptr<uchardet, DetectorDeleter> detector(uchardet_new());
    if (!detector) return {};
    uchardet_reset(detector.get());
    if (uchardet_handle_data(detector.get(), sample.data(), sample.size()) != 0) return {};
    uchardet_data_end(detector.get());
    const char* name = uchardet_get_charset(detector.get());
    return name ? std::string(name) : std::string();
}

} // namespace

std::string CharsetSample(std::string_view text) { return SampleOf(text); }

std::string DetectedCharset(std::string_view sample)
{
    if (sample.empty()) return {};
    if (IsUtf8(sample)) return "UTF-8";
    const std::string detected = UchardetVerdict(sample);
    const auto verdict = std::ranges::find_if(kVerdicts, [&](const Verdict& v) { return EqualsNoCase(v.Detected, detected); });
    return verdict == std::end(kVerdicts) ? std::string() : std::string(verdict->Name);
}

std::span<const std::string_view> NearCharsets(std::string_view name)
{
    for (const Verdict& verdict : kVerdicts)
        if (verdict.Name == name && !verdict.Near.empty()) return verdict.Near;
    return {};
}

std::span<const std::string_view> SingleByteCharsets() { return kSingleByte; }

std::span<const std::string_view> MultiByteCharsets()
{
    static constexpr std::string_view kMultiByte[] = {"Shift_JIS", "EUC-JP", "gb18030", "Big5", "EUC-KR"};
    return kMultiByte;
}

} // namespace tidewell
