#include "reader/CharsetDetect.h"

#include "reader/TextView.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <uchardet/uchardet.h>

#include <algorithm>
#include <array>
#include <iconv.h>
#include <map>
#include <memory>

namespace tidewell {

namespace {

constexpr uint32_t kNoCharacter = 0xFFFFFFFF;

// ---------------------------------------------------------------------------------------------
// The sample: the bytes past ASCII with some ASCII around them, which uchardet's models of
// letter pairs read as words. Runs of ASCII longer than twice the context are left out, so that a
// feed's markup costs nothing; a run cut out ends and begins inside ASCII, where every charset
// that keeps ASCII stands between two characters.

constexpr size_t kContext = 32;
constexpr size_t kSampleBytes = 4096;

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

std::string SampleOf(std::string_view text)
{
    std::string sample;
    size_t pos = 0;
    while (sample.size() < kSampleBytes) {
        const size_t first = NextBeyondAscii(text, pos);
        if (first == text.size()) break;
        const size_t begin = std::max(pos, first > kContext ? first - kContext : 0);
        if (begin > pos && !sample.empty()) sample += '\n';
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
// Whether a reading makes words. A text read in the wrong one of two near charsets mostly still
// reads as letters, but as letters no text writes together: a capital after a small letter
// ("мОСКВА" for windows-1251 read as KOI8-R), a sign inside a word ("ą" as "±"), letters of two
// scripts in one word (Arabic with "à"), a control character.

bool IsLetter(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0; }

// Characters between words: blanks, ASCII's other signs, and punctuation that stands beside words
// (quotes, dashes, brackets, "¿"), but not "¶", "§" and "№", which stand inside them by chance.
bool IsBetweenWords(UChar32 c)
{
    if (c < 0x80) return !((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (c == 0xB6 || c == 0xA7 || c == 0x2116) return false;
    return (U_GET_GC_MASK(c) & (U_GC_Z_MASK | U_GC_P_MASK)) != 0;
}

// Signs that stand before a word's letters in text: currency, degrees, marks of rights.
bool MayLeadAWord(UChar32 c)
{
    return (U_GET_GC_MASK(c) & U_GC_SC_MASK) != 0 || c == 0xB0 || c == 0xA9 || c == 0xAE || c == 0x2122;
}

// What a byte reads as in a charset, for the words it makes.
enum class Kind : uint8_t { Broken, Between, Sign, LeadingSign, Letter, Mark };
enum class Case : uint8_t { None, Capital, Small };

struct ByteReading {
    Kind kind = Kind::Broken;
    Case letterCase = Case::None;
    bool beyondAscii = false;
    UScriptCode script = USCRIPT_COMMON;  // of a letter; Common for none of its own
    UChar32 character = 0;                // 0 for a byte left undefined
};

using ByteTable = std::array<ByteReading, 256>;

ByteReading ReadingOf(UChar32 c)
{
    ByteReading read;
    read.beyondAscii = c >= 0x80;
    read.character = c;
    // A byte left undefined, and the control characters, are no text.
    if (c == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F)) return read;
    if (IsBetweenWords(c)) {
        read.kind = Kind::Between;
    } else if (!IsLetter(c)) {
        read.kind = MayLeadAWord(c) ? Kind::LeadingSign : Kind::Sign;
    } else {
        read.kind = (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0 ? Kind::Mark : Kind::Letter;
        UErrorCode error = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(c, &error);
        if (U_SUCCESS(error) && script != USCRIPT_INHERITED) read.script = script;
        read.letterCase = u_isupper(c) || u_istitle(c) ? Case::Capital : u_islower(c) ? Case::Small : Case::None;
    }
    return read;
}

// The readings of a single-byte charset's bytes. Its characters are taken from iconv once per
// charset: opening a converter costs more than weighing a sample.
ByteTable TableOf(const char* charset)
{
    ByteTable table;
    for (UChar32 byte = 0; byte < 0x80; ++byte) table[static_cast<size_t>(byte)] = ReadingOf(byte);
    const iconv_t cd = iconv_open("UTF-32LE", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return table;
    for (size_t byte = 0x80; byte <= 0xFF; ++byte) {
        char in = static_cast<char>(byte);
        char* from = &in;
        size_t fromLeft = 1;
        unsigned char out[16];
        char* to = reinterpret_cast<char*>(out);
        size_t toLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // A letter that a following mark could compose with comes out at the flush.
        UChar32 c = 0;
        if (iconv(cd, &from, &fromLeft, &to, &toLeft) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &to, &toLeft) != static_cast<size_t>(-1) && sizeof out - toLeft == 4)
            c = static_cast<UChar32>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
        table[byte] = ReadingOf(c);
        table[byte].beyondAscii = true;
    }
    iconv_close(cd);
    return table;
}

struct Word {
    bool nonAscii = false;     // holds a character past ASCII
    bool beyondAscii = false;  // holds a letter past ASCII
    bool bad = false;
    int beyond = 0;            // characters past ASCII
    int marks = 0;             // marks in a row
    int cased = 0;             // letters with a case
    int capitals = 0;
    bool small = false;        // a small letter came
    UScriptCode script = USCRIPT_COMMON;
    bool sign = false;         // a sign came, after a letter or as no word has it first
    bool letter = false;
};

// What a word tells: 1 a word of the text, -1 none, 0 nothing (ASCII alone, which reads the same
// in every charset, whatever its case; no letter past ASCII; or capitals alone: both readings of
// KOI8-R and windows-1251 make capitals of small letters, and signs read as letters stand alone).
int WordScore(const Word& word)
{
    if (!word.nonAscii) return 0;
    if (word.bad) return -1;
    if (!word.beyondAscii) return 0;
    if (word.cased >= 1 && word.capitals == word.cased) return 0;
    return 1;
}

struct Reading {
    int score = 0;
    int words = 0;   // words of the text
    int bad = 0;     // words no text has
    int broken = 0;  // bytes left undefined, and control characters

    // Whether the reading is the text's: a rare odd word (a name, a typing error) is no proof
    // against it.
    bool Reads() const { return broken == 0 && bad * 16 <= words; }
};

Reading ReadsAsWords(std::string_view sample, const ByteTable& table)
{
    Reading reading;
    Word word;
    const auto close = [&] {
        // Each letter past ASCII counts, so that a script written without blanks weighs as much as
        // one that is.
        const int s = WordScore(word);
        reading.score += s < 0 ? -3 * std::max(word.beyond, 1) : s * word.beyond;
        reading.words += s > 0;
        reading.bad += s < 0;
        word = Word();
    };
    for (const char byte : sample) {
        const ByteReading& read = table[static_cast<unsigned char>(byte)];
        switch (read.kind) {
        case Kind::Broken:
            reading.score -= 3;
            ++reading.broken;
            close();
            continue;
        case Kind::Between: close(); continue;
        case Kind::Sign:
        case Kind::LeadingSign:
            // A sign: inside a word, or first where no word has it, it is a letter read wrong.
            word.nonAscii = word.nonAscii || read.beyondAscii;
            if (word.letter || read.kind == Kind::Sign) word.sign = true;
            continue;
        case Kind::Letter: word.marks = 0; break;
        case Kind::Mark:
            // A mark goes on a letter, and no letter bears more than two.
            if (!word.letter || ++word.marks > 2) word.bad = true;
            break;
        }
        if (word.sign) word.bad = true;
        word.letter = true;
        if (read.beyondAscii) word.nonAscii = word.beyondAscii = true, ++word.beyond;
        if (read.script != USCRIPT_COMMON) {
            if (word.script == USCRIPT_COMMON) word.script = read.script;
            else if (word.script != read.script) word.bad = true;
        }
        if (read.letterCase == Case::Capital) {
            // A capital after a small letter, or a small letter after two capitals.
            if (word.small) word.bad = true;
            ++word.capitals;
            ++word.cased;
        } else if (read.letterCase == Case::Small) {
            if (word.capitals >= 2 && word.capitals == word.cased) word.bad = true;
            word.small = true;
            ++word.cased;
        }
    }
    close();
    return reading;
}

// ---------------------------------------------------------------------------------------------
// uchardet's verdicts by browsers' names, and the near charsets each is weighed against.

struct Charset {
    std::string_view Name;   // as browsers name it
    const char* Iconv;       // iconv's converter that reads it so
};

constexpr Charset kWindows1252{"windows-1252", "WINDOWS-1252"};
constexpr Charset kIso8859_15{"ISO-8859-15", "ISO-8859-15"};
constexpr Charset kIso8859_10{"ISO-8859-10", "ISO-8859-10"};
constexpr Charset kWindows1250{"windows-1250", "WINDOWS-1250"};
constexpr Charset kIso8859_2{"ISO-8859-2", "ISO-8859-2"};
constexpr Charset kIso8859_16{"ISO-8859-16", "ISO-8859-16"};
constexpr Charset kWindows1257{"windows-1257", "WINDOWS-1257"};
constexpr Charset kIso8859_13{"ISO-8859-13", "ISO-8859-13"};
constexpr Charset kIso8859_4{"ISO-8859-4", "ISO-8859-4"};
constexpr Charset kWindows1251{"windows-1251", "WINDOWS-1251"};
constexpr Charset kKoi8R{"KOI8-R", "KOI8-R"};
constexpr Charset kKoi8U{"KOI8-U", "KOI8-U"};
constexpr Charset kIso8859_5{"ISO-8859-5", "ISO-8859-5"};
constexpr Charset kIbm866{"IBM866", "IBM866"};
constexpr Charset kMacCyrillic{"x-mac-cyrillic", "MAC-CYRILLIC"};
constexpr Charset kIso8859_7{"ISO-8859-7", "ISO-8859-7"};
constexpr Charset kWindows1253{"windows-1253", "WINDOWS-1253"};
constexpr Charset kWindows1256{"windows-1256", "WINDOWS-1256"};
constexpr Charset kIso8859_6{"ISO-8859-6", "ISO-8859-6"};
constexpr Charset kWindows1258{"windows-1258", "WINDOWS-1258"};
constexpr Charset kViscii{"VISCII", "VISCII"};
constexpr Charset kWindows1254{"windows-1254", "WINDOWS-1254"};
constexpr Charset kWindows1255{"windows-1255", "WINDOWS-1255"};
constexpr Charset kWindows874{"windows-874", "WINDOWS-874"};
constexpr Charset kIso8859_3{"ISO-8859-3", "ISO-8859-3"};

// Near charsets, the one browsers read first: a text in one of them mostly reads in the others
// too. Where two readings make words alike, Western texts go to windows-1252, which browsers read
// for ISO-8859-1 as well; the others keep uchardet's verdict, which its models of letter pairs
// weigh better than words do.
struct Family {
    const Charset* Near;
    size_t Count;
    bool FirstOnTie;
};

constexpr Charset kWestern[] = {kWindows1252, kIso8859_15, kIso8859_10};
constexpr Charset kCentral[] = {kWindows1250, kIso8859_2, kIso8859_16};
constexpr Charset kBaltic[] = {kWindows1257, kIso8859_13, kIso8859_4};
constexpr Charset kCyrillic[] = {kWindows1251, kKoi8R, kKoi8U, kIso8859_5, kIbm866, kMacCyrillic};
constexpr Charset kGreek[] = {kIso8859_7, kWindows1253};
constexpr Charset kArabic[] = {kWindows1256, kIso8859_6};
constexpr Charset kVietnamese[] = {kWindows1258, kViscii};
constexpr Charset kTurkish[] = {kWindows1254};
constexpr Charset kHebrew[] = {kWindows1255};
constexpr Charset kThai[] = {kWindows874};
constexpr Charset kSouthern[] = {kIso8859_3};

template <size_t N>
constexpr Family FamilyOf(const Charset (&near)[N], bool firstOnTie)
{
    return {near, N, firstOnTie};
}

constexpr Family kWesternFamily = FamilyOf(kWestern, true);
constexpr Family kCentralFamily = FamilyOf(kCentral, false);
constexpr Family kBalticFamily = FamilyOf(kBaltic, false);
constexpr Family kCyrillicFamily = FamilyOf(kCyrillic, false);
constexpr Family kGreekFamily = FamilyOf(kGreek, false);
constexpr Family kArabicFamily = FamilyOf(kArabic, false);
constexpr Family kVietnameseFamily = FamilyOf(kVietnamese, false);
constexpr Family kTurkishFamily = FamilyOf(kTurkish, false);
constexpr Family kHebrewFamily = FamilyOf(kHebrew, false);
constexpr Family kThaiFamily = FamilyOf(kThai, false);
constexpr Family kSouthernFamily = FamilyOf(kSouthern, false);

// The single-byte charsets, those browsers meet most first: where uchardet's verdict makes no words
// of a short text, as when it reads a title of one Cyrillic word in windows-1252, the text is
// weighed in each.
constexpr Charset kSingleByte[] = {
    kWindows1252, kWindows1250, kWindows1251, kKoi8R,       kKoi8U,      kIso8859_7,  kWindows1253, kWindows1257,
    kWindows1254, kWindows1255, kWindows1256, kWindows874,  kIso8859_2,  kIso8859_15, kIso8859_5,   kIbm866,
    kMacCyrillic, kIso8859_13,  kIso8859_4,   kIso8859_6,   kIso8859_3,  kIso8859_10, kIso8859_16,  kWindows1258,
};

// The tables of the charsets weighed, made once.
const ByteTable& TableOf(const Charset& charset)
{
    static const auto tables = [] {
        std::map<std::string_view, ByteTable> made;
        for (const Charset& charset : kSingleByte) made.emplace(charset.Name, TableOf(charset.Iconv));
        made.emplace(kViscii.Name, TableOf(kViscii.Iconv));
        return made;
    }();
    return tables.at(charset.Name);
}

Reading ReadingIn(std::string_view sample, const Charset& charset) { return ReadsAsWords(sample, TableOf(charset)); }

// Whether every byte of the sample past ASCII reads in the charset as in windows-1252.
bool ReadsAlikeInWindows1252(std::string_view sample, std::string_view charset)
{
    const auto found = std::ranges::find_if(kSingleByte, [&](const Charset& c) { return c.Name == charset; });
    if (found == std::end(kSingleByte) || found->Name == kWindows1252.Name) return false;
    const ByteTable& mine = TableOf(*found);
    const ByteTable& western = TableOf(kWindows1252);
    for (const char byte : sample) {
        const auto b = static_cast<unsigned char>(byte);
        if (b >= 0x80 && (mine[b].character == 0 || mine[b].character != western[b].character)) return false;
    }
    return true;
}

struct Verdict {
    std::string_view Detected;      // uchardet's name
    std::string_view Name;          // the charset it stands for
    const Family* Near = nullptr;   // its near charsets
};

// ISO-8859-1 and ISO-8859-9 read as browsers read those labels; TIS-620 and ISO-8859-11 as
// windows-874, ISO-8859-8 as windows-1255 and UHC as EUC-KR, which hold the same letters and more.
// Charsets no feed is written in (IBM852, IBM855) stand for their family's first. Romanian texts
// in windows-1250 and ISO-8859-16 are the same bytes, but for a cedilla or a comma under s and t:
// the former, far more common, reads them.
constexpr Verdict kVerdicts[] = {
    {"UTF-8", "UTF-8"},
    {"ISO-8859-1", "windows-1252", &kWesternFamily},
    {"WINDOWS-1252", "windows-1252", &kWesternFamily},
    {"ISO-8859-15", "windows-1252", &kWesternFamily},
    {"ISO-8859-10", "ISO-8859-10", &kWesternFamily},
    {"WINDOWS-1250", "windows-1250", &kCentralFamily},
    {"ISO-8859-2", "ISO-8859-2", &kCentralFamily},
    {"ISO-8859-16", "windows-1250", &kCentralFamily},
    {"IBM852", "windows-1250", &kCentralFamily},
    {"MAC-CENTRALEUROPE", "windows-1250", &kCentralFamily},
    {"ISO-8859-3", "ISO-8859-3", &kSouthernFamily},
    {"WINDOWS-1257", "windows-1257", &kBalticFamily},
    {"ISO-8859-13", "ISO-8859-13", &kBalticFamily},
    {"ISO-8859-4", "ISO-8859-4", &kBalticFamily},
    {"ISO-8859-9", "windows-1254", &kTurkishFamily},
    {"WINDOWS-1254", "windows-1254", &kTurkishFamily},
    {"WINDOWS-1251", "windows-1251", &kCyrillicFamily},
    {"KOI8-R", "KOI8-R", &kCyrillicFamily},
    {"KOI8-U", "KOI8-U", &kCyrillicFamily},
    {"ISO-8859-5", "ISO-8859-5", &kCyrillicFamily},
    {"IBM866", "IBM866", &kCyrillicFamily},
    {"IBM855", "windows-1251", &kCyrillicFamily},
    {"MAC-CYRILLIC", "x-mac-cyrillic", &kCyrillicFamily},
    {"ISO-8859-7", "ISO-8859-7", &kGreekFamily},
    {"WINDOWS-1253", "windows-1253", &kGreekFamily},
    {"ISO-8859-8", "windows-1255", &kHebrewFamily},
    {"WINDOWS-1255", "windows-1255", &kHebrewFamily},
    {"WINDOWS-1256", "windows-1256", &kArabicFamily},
    {"ISO-8859-6", "ISO-8859-6", &kArabicFamily},
    {"TIS-620", "windows-874", &kThaiFamily},
    {"ISO-8859-11", "windows-874", &kThaiFamily},
    {"WINDOWS-1258", "windows-1258", &kVietnameseFamily},
    {"VISCII", "VISCII", &kVietnameseFamily},
    {"SHIFT_JIS", "Shift_JIS"},
    {"EUC-JP", "EUC-JP"},
    {"GB18030", "gb18030"},
    {"BIG5", "Big5"},
    {"EUC-TW", "EUC-TW"},
    {"EUC-KR", "EUC-KR"},
    {"UHC", "EUC-KR"},
};

// The charset of the verdict's family that reads the sample best. The verdict stands while its
// reading is the text's; otherwise the reading with the most words wins, and where none of the
// family reads, the single-byte charset that reads best.
std::string_view Weighed(std::string_view sample, const Verdict& verdict)
{
    const Family& family = *verdict.Near;
    const Charset* chosen = nullptr;
    Reading chosenReading;
    for (size_t i = 0; i < family.Count; ++i)
        if (family.Near[i].Name == verdict.Name) {
            chosen = &family.Near[i];
            chosenReading = ReadingIn(sample, *chosen);
        }
    const bool verdictReads = chosen && chosenReading.Reads();
    for (size_t i = 0; i < family.Count; ++i) {
        const Charset& near = family.Near[i];
        if (&near == chosen) continue;
        const Reading reading = ReadingIn(sample, near);
        const bool better = !chosen || (!verdictReads && reading.score > chosenReading.score);
        // Browsers' first over the verdict, when it reads as well.
        const bool first = family.FirstOnTie && i == 0 && reading.Reads() && reading.score >= chosenReading.score;
        if (better || first) {
            chosen = &near;
            chosenReading = reading;
        }
    }
    if (chosenReading.Reads()) return chosen->Name;
    for (const Charset& other : kSingleByte) {
        const Reading reading = ReadingIn(sample, other);
        if (reading.Reads() && (!chosenReading.Reads() || reading.score > chosenReading.score)) {
            chosen = &other;
            chosenReading = reading;
        }
    }
    return chosen->Name;
}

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

std::string DetectedCharset(std::string_view text)
{
    const std::string sample = SampleOf(text);
    if (sample.empty()) return {};
    if (IsUtf8(sample)) return "UTF-8";
    const std::string detected = UchardetVerdict(sample);
    const auto verdict = std::ranges::find_if(kVerdicts, [&](const Verdict& v) { return EqualsNoCase(v.Detected, detected); });
    if (verdict == std::end(kVerdicts)) return {};
    if (!verdict->Near) return std::string(verdict->Name);
    const std::string_view weighed = Weighed(sample, *verdict);
    // Where the sample's letters read alike in windows-1252, as "é" alone does in every Latin
    // charset, browsers' first reads it: a feed keeps the charset it was read in, and a later
    // "è" must not read as the other charset's "č".
    return std::string(ReadsAlikeInWindows1252(sample, weighed) ? kWindows1252.Name : weighed);
}

} // namespace tidewell
