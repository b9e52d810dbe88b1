#include "reader/ReadingWeight.h"

#include "reader/HanFrequency.h"
#include "reader/LetterPairs.h"
#include "reader/TextView.h"
#include "reader/rssglobal.h"

#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <bit>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace tidewell {
namespace {

// ---------------------------------------------------------------------------------------------
// The model's constants, in bits (log2 of a probability).

// A character no text holds: as unlikely as a word of pairs no language writes. A reading with
// one loses to every reading that reads those bytes as text.
constexpr double kBroken = -24;
// The least a pair of letters counts in a language: a pair no word form of its dictionary holds
// still comes in names and loanwords, about once in 64 thousand pairs.
constexpr double kNeverPair = -16;
// The pseudo-count by which a pair's count leans towards how often its second letter comes at all:
// the pairs of a letter a dictionary holds a handful of times tell little.
constexpr double kPairPseudoCount = 4;
// A letter the language lacks: letters of other languages come in names and loanwords, about once
// in five hundred letters, each as often as the languages of its script that have it write it
// ("ê" and "é" often, "ź" seldom); after it the word goes on as a word begins.
constexpr double kForeignLetters = -9;
constexpr double kAfterForeign = -6;
// A word read in another language than its text's, besides that language's pairs: names and
// loanwords, about one word in two hundred, and which of some forty languages it is.
constexpr double kForeignWord = -12;
// A letter past ASCII standing alone that the language does not write as a word: a sign read as
// a letter ("£" as "Ł") makes such words.
constexpr double kNotAWord = -8;
// A letter alone that its language writes as a word is one of its commonest words ("è", "и",
// "à"), however few of a dictionary's word forms begin and end with it.
constexpr double kOneLetterWord = -6;
// A letter alone amid the words of another script: a sign read as a letter ("и" amid Italian,
// "й" for "©" amid English), hardly one word in a hundred thousand.
constexpr double kAloneAmidOtherScript = -24;
// A Chinese, Japanese or Korean letter alone amid the words of another script: Chinese and
// Japanese phrases come amid English and the like, a letter alone hardly; a multi-byte charset's
// reading of a Latin text makes one of every byte pair.
constexpr double kCjkAmidOtherScript = -12;
// A vowel mark of Arabic or Hebrew: their news leaves the vowels unwritten, but for a mark now and
// then that tells two words apart.
constexpr double kVowelMark = -6;
// Arabic's mark of a doubled consonant (shadda) is left out less often than its vowels.
constexpr double kDoublingMark = kVowelMark / 2;
// A letter past ASCII glued to a digit: units, ordinals and currencies beside numbers are signs.
constexpr double kBesideDigit = -6;
// Case that turns at a letter past ASCII inside a word (a capital after small letters, small
// letters after two capitals): a brand does it now and then, a text read in another charset's
// case order ("пРАВИТЕЛЬСТВО") in every word.
constexpr double kCaseTurns = -8;
// Letters of two scripts in one word, at each change: no language writes them so.
constexpr double kScriptChange = -12;
// A letter of a script no table covers, outside Chinese, Japanese and Korean: the readings
// weighed hold such letters only where they misread a text.
constexpr double kUntabledLetter = -12;
// Signs and marks of punctuation past ASCII. Quotes, dashes and the like are common in text, signs
// of currency, rights, units and degrees less so, the rarely used signs of legacy charsets rarer,
// and box drawing and other graphics hardly ever: bytes past ASCII are letters far more often.
constexpr double kPunctuation = -9;
constexpr double kCommonSign = -11;
constexpr double kRareSign = -14;
constexpr double kGraphic = -18;
// The accents legacy charsets hold alone for composing letters (¨ ¸ ˇ ˘ ˙ ˛ ˝): text holds them
// about a thousandth as often as the common signs, misreadings of a letter's byte far more often.
constexpr double kStrayAccent = kCommonSign - 10;
// A sign where text does not put it: between two letters, or glued to a word or a number it does
// not go with ("wygra³", "°3").
constexpr double kMisplacedSign = -10;

// Chinese, Japanese and Korean: the share of a text's characters each class of characters holds in
// the language a charset is written in, over the class's size, as log2 of one character's chance.
// Han characters by how often running text meets them (reader/HanFrequency.h), whose shares of a
// text's Han characters are not counted there: they are taken as falling as word frequencies do,
// each level's share several times the next's, Japanese with more of Japan's own kanji (level 6).
// The kana of another language and the rows of signs are rarer.
enum CjkClass : uint8_t {
    kCjkNone,
    kHan1, kHan2, kHan3, kHan4, kHan5, kHan6,  // Han characters by their level, 1 the most met
    kHanOther,      // any other Han character
    kCjkKana,       // hiragana and katakana
    kCjkHalfKana,   // half-width katakana
    kCjkHangul,     // the Hangul syllables of KS X 1001
    kCjkHangulExt,  // windows-949's other syllables
    kCjkJamo,       // Hangul letters standing alone
    kCjkPunct,      // the row of punctuation
    kCjkFullwidth,  // letters and digits of full width
    kCjkSymbol,     // the other rows of signs: Greek, Cyrillic, box drawing, numbers in circles
    kCjkClasses
};

// The Han characters of no level the legacy charsets hold, about.
constexpr double kHanOthers = 20000;

constexpr double Share(double share, double size) { return share / size; }

struct CjkModel {
    double han;                      // the share of Han characters
    std::array<double, 7> levels;    // of those, the share of each level, [0] the others
    std::array<double, kCjkClasses> chance;  // of one character of each other class (not log2 yet)
    double spaced;  // the chance that a blank stands between two of its characters
};

constexpr std::array<double, 7> kChineseLevels = {0.01, 0.40, 0.33, 0.12, 0.08, 0.04, 0.02};
constexpr std::array<double, 7> kJapaneseLevels = {0.02, 0.32, 0.30, 0.14, 0.10, 0.05, 0.07};

// Japanese: kana half the characters, kanji most of the rest.
constexpr CjkModel kJapanese = {0.40, kJapaneseLevels,
                                {0, 0, 0, 0, 0, 0, 0, 0, Share(0.50, 169), Share(0.001, 63), Share(0.0002, 2350),
                                 Share(0.0002, 8822), Share(0.0002, 94), Share(0.08, 94), Share(0.01, 94), Share(0.005, 400)},
                                0.02};
// Chinese, Simplified and Traditional: Han characters, no kana.
constexpr CjkModel kSimplified = {0.89, kChineseLevels,
                                  {0, 0, 0, 0, 0, 0, 0, 0, Share(0.0005, 169), Share(0.0001, 63), Share(0.0002, 2350),
                                   Share(0.0002, 8822), Share(0.0002, 94), Share(0.08, 94), Share(0.02, 94), Share(0.003, 600)},
                                  0.02};
constexpr CjkModel kTraditional = {0.92, kChineseLevels,
                                   {0, 0, 0, 0, 0, 0, 0, 0, Share(0.0005, 169), Share(0.0001, 63), Share(0.0002, 2350),
                                    Share(0.0002, 8822), Share(0.0002, 94), Share(0.07, 190), Share(0.01, 94), Share(0.005, 300)},
                                   0.02};
// Korean: Hangul syllables between blanks, hardly a Han character.
constexpr CjkModel kKorean = {0.01, kChineseLevels,
                              {0, 0, 0, 0, 0, 0, 0, 0, Share(0.0005, 169), Share(0.0001, 63), Share(0.85, 2350),
                               Share(0.02, 8822), Share(0.002, 94), Share(0.08, 94), Share(0.02, 94), Share(0.005, 600)},
                              0.25};
// Characters of UTF-8 or of a reading that names no language: each as a text of its own kind
// holds it.
constexpr CjkModel kAnyCjk = {0.89, kChineseLevels,
                              {0, 0, 0, 0, 0, 0, 0, 0, Share(0.50, 169), Share(0.001, 63), Share(0.85, 2350),
                               Share(0.02, 8822), Share(0.002, 94), Share(0.08, 94), Share(0.02, 94), Share(0.005, 600)},
                              0.25};

struct CjkLogs {
    std::array<double, kCjkClasses> log2;
    double spaced;
    double unspaced;
};

CjkLogs LogsOf(const CjkModel& model)
{
    CjkLogs logs{};
    std::array<double, kCjkClasses> chance = model.chance;
    chance[kHanOther] = model.han * model.levels[0] / kHanOthers;
    for (int level = 1; level <= 6; ++level)
        chance[kHan1 + level - 1] = model.han * model.levels[static_cast<size_t>(level)] / HanFrequencyLevelSize(level);
    for (size_t c = 0; c < kCjkClasses; ++c) logs.log2[c] = chance[c] > 0 ? std::log2(chance[c]) : kBroken;
    logs.spaced = std::log2(model.spaced);
    logs.unspaced = std::log2(1 - model.spaced);
    return logs;
}

// ---------------------------------------------------------------------------------------------
// What a character is to a word.

enum class Kind : uint8_t { Between, Digit, Letter, Mark, Sign, Broken, Joiner };
enum Script : uint8_t { kNoScript, kLatin, kGreek, kCyrillic, kHebrew, kArabic, kThai, kCjk, kOtherScript, kScripts };

// Where a sign goes: between two letters, glued after a letter or before one, beside a digit, or
// after a letter that stands alone ("N°5", "nº"); and whether a letter alone glued after it is its
// unit, no word ("21°C").
enum Place : uint8_t {
    kApart = 0, kBetween = 1, kAfterLetter = 2, kBeforeLetter = 4, kByDigit = 8, kAfterInitial = 16,
    kBeforeUnit = 32
};

struct CharInfo {
    Kind kind = Kind::Between;
    Script script = kNoScript;
    bool upper = false;
    bool lower = false;
    uint8_t place = kApart;
    uint8_t cjk = kCjkNone;  // the class of a Chinese, Japanese or Korean character
    float cost = 0;          // of a sign or a mark of punctuation
    char32_t small = 0;      // a letter's small form
    uint16_t index = 0;      // of a letter or a mark of a script with tables: its small form's among the script's
};

struct SignEntry {
    char32_t cp;
    double cost;
    uint8_t place;
};

// The signs and marks of punctuation legacy charsets hold, where each goes.
constexpr SignEntry kSigns[] = {
    {0x00A0, kPunctuation, kByDigit},                              // no-break space
    {0x00A1, kPunctuation, kBeforeLetter},                         // ¡
    {0x00A2, kCommonSign, kByDigit},                               // ¢
    {0x00A3, kCommonSign, kByDigit},                               // £
    {0x00A4, kRareSign, kByDigit},                                 // ¤
    {0x00A5, kCommonSign, kByDigit},                               // ¥
    {0x00A6, kRareSign, kApart},                                   // ¦
    {0x00A7, kCommonSign, kByDigit},                               // §
    {0x00A8, kStrayAccent, kApart},                                // ¨
    {0x00A9, kCommonSign, kByDigit | kBeforeLetter | kAfterLetter},  // ©
    {0x00AA, kCommonSign, kByDigit | kAfterLetter},                // ª, an ordinal
    {0x00AB, kPunctuation, kBeforeLetter},                         // «
    {0x00AC, kRareSign, kApart},                                   // ¬
    {0x00AD, kPunctuation, kBetween},                              // soft hyphen
    {0x00AE, kCommonSign, kAfterLetter},                           // ®
    {0x00AF, kRareSign, kApart},                                   // ¯
    {0x00B0, kCommonSign, kByDigit | kAfterInitial | kBeforeUnit},  // °, after "N" as a number sign, before "C"
    {0x00B1, kCommonSign, kByDigit},                               // ±
    {0x00B2, kCommonSign, kByDigit | kAfterLetter},                // ² of units
    {0x00B3, kCommonSign, kByDigit | kAfterLetter},                // ³
    {0x00B4, kCommonSign, kBetween | kAfterLetter},                // ´, often an apostrophe
    {0x00B5, kCommonSign, kByDigit | kBeforeLetter},               // µ of units
    {0x00B6, kRareSign, kApart},                                   // ¶
    {0x00B7, kPunctuation, kByDigit},                              // ·
    {0x00B8, kStrayAccent, kApart},                                // ¸
    {0x00B9, kRareSign, kByDigit | kAfterLetter},                  // ¹
    {0x00BA, kCommonSign, kByDigit | kAfterInitial},               // º, an ordinal ("nº", "1º")
    {0x00BB, kPunctuation, kAfterLetter},                          // »
    {0x00BC, kCommonSign, kByDigit},                               // ¼
    {0x00BD, kCommonSign, kByDigit},                               // ½
    {0x00BE, kCommonSign, kByDigit},                               // ¾
    {0x00BF, kPunctuation, kBeforeLetter},                         // ¿
    {0x00D7, kCommonSign, kByDigit},                               // ×
    {0x00F7, kRareSign, kByDigit},                                 // ÷
    {0x0192, kRareSign, kByDigit},                                 // ƒ, florins and apertures
    {0x02C6, kRareSign, kApart},                                   // ˆ
    {0x02C7, kStrayAccent, kApart},                                // ˇ
    {0x02D8, kStrayAccent, kApart},                                // ˘
    {0x02D9, kStrayAccent, kApart},                                // ˙
    {0x02DB, kStrayAccent, kApart},                                // ˛
    {0x02DC, kRareSign, kApart},                                   // ˜
    {0x02DD, kStrayAccent, kApart},                                // ˝
    {0x2010, kPunctuation, kBetween | kByDigit},                   // ‐
    {0x2011, kPunctuation, kBetween | kByDigit},                   // ‑
    {0x2012, kPunctuation, kByDigit},                              // ‒
    {0x2013, kPunctuation, kByDigit},                              // –
    {0x2014, kPunctuation, kBetween | kByDigit},                   // —
    {0x2015, kRareSign, kApart},                                   // ―
    {0x2018, kPunctuation, kBeforeLetter | kBetween},              // ‘
    {0x2019, kPunctuation, kAfterLetter | kBetween},                 // ’, also an apostrophe
    {0x201A, kRareSign, kBeforeLetter},                            // ‚
    {0x201C, kPunctuation, kBeforeLetter},                         // “
    {0x201D, kPunctuation, kAfterLetter},                          // ”
    {0x201E, kPunctuation, kBeforeLetter},                         // „
    {0x2020, kCommonSign, kAfterLetter},                           // †
    {0x2021, kRareSign, kAfterLetter},                             // ‡
    {0x2022, kPunctuation, kApart},                                // •
    {0x2026, kPunctuation, kAfterLetter | kBeforeLetter | kByDigit},  // …
    {0x2030, kCommonSign, kByDigit},                               // ‰
    {0x2032, kCommonSign, kByDigit},                               // ′
    {0x2033, kCommonSign, kByDigit},                               // ″
    {0x2039, kRareSign, kBeforeLetter},                            // ‹
    {0x203A, kRareSign, kAfterLetter},                             // ›
    {0x20AC, kCommonSign, kByDigit},                               // €
    {0x20AF, kStrayAccent, kByDigit},                              // ₯, of the drachma the euro replaced
    {0x2116, kCommonSign, kByDigit},                               // №
    {0x2122, kCommonSign, kAfterLetter},                           // ™
};

Script ScriptOf(UScriptCode code)
{
    switch (code) {
    case USCRIPT_LATIN: return kLatin;
    case USCRIPT_GREEK: return kGreek;
    case USCRIPT_CYRILLIC: return kCyrillic;
    case USCRIPT_HEBREW: return kHebrew;
    case USCRIPT_ARABIC: return kArabic;
    case USCRIPT_THAI: return kThai;
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_KATAKANA_OR_HIRAGANA:
    case USCRIPT_HANGUL: return kCjk;
    default: return kOtherScript;
    }
}

// The class of a Chinese, Japanese or Korean character read from UTF-8, by its code point.
// The class of a Han character by its level.
uint8_t HanClassOf(char32_t cp)
{
    const int level = HanFrequency(cp);
    return level == 0 ? static_cast<uint8_t>(kHanOther) : static_cast<uint8_t>(kHan1 + level - 1);
}

uint8_t CjkClassOf(char32_t cp)
{
    if (cp >= 0x3040 && cp <= 0x30FF) return kCjkKana;
    if (cp >= 0xFF66 && cp <= 0xFF9D) return kCjkHalfKana;
    if (cp >= 0xAC00 && cp <= 0xD7A3) return kCjkHangul;
    if (cp >= 0x3130 && cp <= 0x318F) return kCjkJamo;
    if ((cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0x20000 && cp <= 0x3FFFF) || (cp >= 0xF900 && cp <= 0xFAFF))
        return HanClassOf(cp);
    return kCjkNone;
}

CharInfo Classify(char32_t cp)
{
    CharInfo info;
    if (cp < 0x80) {
        const char c = static_cast<char>(cp);
        const char small = LowerAscii(c);
        if (small >= 'a' && small <= 'z') {
            info.kind = Kind::Letter;
            info.script = kLatin;
            info.lower = small == c;
            info.upper = !info.lower;
            info.small = static_cast<char32_t>(small);
        } else if (c >= '0' && c <= '9') {
            info.kind = Kind::Digit;
        } else if (cp < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            info.kind = Kind::Broken;
        }
        return info;
    }
    if (cp == 0x05F3 || cp == 0x05F4) {
        // Hebrew's geresh and gershayim stand inside its words: "ז׳נבה", the acronyms "צה״ל", "ע״י".
        info.kind = Kind::Joiner;
        info.cost = static_cast<float>(kPunctuation);
        return info;
    }
    if (const auto sign = std::ranges::find(kSigns, cp, &SignEntry::cp); sign != std::end(kSigns)) {
        info.kind = Kind::Sign;
        info.cost = static_cast<float>(sign->cost);
        info.place = sign->place;
        return info;
    }
    const auto c = static_cast<UChar32>(cp);
    const uint32_t mask = U_GET_GC_MASK(c);
    if (cp == 0xFFFD || cp == 0xFFFE || cp == 0xFFFF || (mask & (U_GC_CN_MASK | U_GC_CO_MASK | U_GC_CS_MASK | U_GC_CC_MASK))) {
        // Unassigned, private, surrogates, the control characters (those of C1 too), the
        // replacement character a byte of no character reads as.
        info.kind = Kind::Broken;
        return info;
    }
    UErrorCode error = U_ZERO_ERROR;
    const UScriptCode code = uscript_getScript(c, &error);
    if (mask & U_GC_M_MASK) {
        // A mark of one script's own (Arabic's vowels, Thai's tones) goes on that script's letters
        // alone; the combining accents go on any.
        info.kind = Kind::Mark;
        UScriptCode scripts[4];
        UErrorCode extensionError = U_ZERO_ERROR;
        const int count = uscript_getScriptExtensions(c, scripts, 4, &extensionError);
        info.script = U_SUCCESS(extensionError) && count >= 1 && scripts[0] != USCRIPT_INHERITED &&
                              scripts[0] != USCRIPT_COMMON
                          ? ScriptOf(scripts[0])
                          : kNoScript;
        info.small = cp;
        return info;
    }
    if ((mask & U_GC_L_MASK) && U_SUCCESS(error) && (code == USCRIPT_COMMON || code == USCRIPT_INHERITED) && CjkClassOf(cp) == kCjkNone) {
        // Letters of no script: Arabic's tatweel, which draws a word out, and marks of length.
        info.kind = Kind::Joiner;
        info.cost = static_cast<float>(kRareSign);
        return info;
    }
    if (mask & U_GC_L_MASK) {
        info.cjk = CjkClassOf(cp);
        info.kind = Kind::Letter;
        info.script = info.cjk != kCjkNone ? kCjk : U_SUCCESS(error) ? ScriptOf(code) : kOtherScript;
        info.upper = u_isupper(c) || u_istitle(c);
        info.lower = u_islower(c);
        // Turkish's dotted capital I is "i" in the languages that write a dotless one, and in others
        // no letter of theirs.
        info.small = cp == 0x130 ? cp : static_cast<char32_t>(u_tolower(c));
        return info;
    }
    if (mask & U_GC_ND_MASK) {
        // Digits of other scripts, which texts past ASCII seldom hold: Thai and Arabic texts
        // write ASCII's digits in the charsets weighed.
        info.kind = Kind::Sign;
        info.cost = static_cast<float>(kRareSign);
        info.place = kByDigit;
        return info;
    }
    if (mask & U_GC_CF_MASK) {
        // Joiners and marks of direction (Persian's "می‌شود") stand inside words.
        info.kind = Kind::Joiner;
        info.cost = static_cast<float>(kPunctuation);
        return info;
    }
    if (mask & U_GC_Z_MASK) {
        info.kind = Kind::Sign;
        info.cost = static_cast<float>(kPunctuation);
        info.place = kByDigit;
        return info;
    }
    info.kind = Kind::Sign;
    if ((cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF01 && cp <= 0xFF65)) {
        // Chinese and Japanese punctuation and letters of full width run on between characters.
        info.cjk = cp >= 0xFF01 && (mask & (U_GC_L_MASK | U_GC_N_MASK)) ? kCjkFullwidth : kCjkPunct;
        info.place = kBetween | kByDigit;
        info.cost = static_cast<float>(kPunctuation);
    } else if (mask & U_GC_P_MASK) {
        // Marks of punctuation other than the common ones above.
        info.cost = static_cast<float>(kRareSign);
    } else if ((cp >= 0x2200 && cp <= 0x22FF) || (cp >= 0x2300 && cp <= 0x23FF) || (cp >= 0x2500 && cp <= 0x25FF) ||
               cp == 0x207F) {
        // Box drawing, blocks, shapes and the mathematical signs of the DOS and KOI8 code pages.
        info.cost = static_cast<float>(kGraphic);
    } else {
        info.cost = static_cast<float>(kRareSign);
        info.place = kByDigit;
    }
    return info;
}

// ICU's look-ups cost many times a character's other work: the characters below the Han ones are
// looked up once.
constexpr char32_t kTabled = 0x3100;

CharInfo Indexed(CharInfo info);

const std::vector<CharInfo>& TabledInfo()
{
    static const std::vector<CharInfo> table = [] {
        std::vector<CharInfo> made(kTabled);
        for (char32_t cp = 0; cp < kTabled; ++cp) made[cp] = Indexed(Classify(cp));
        return made;
    }();
    return table;
}

const CharInfo& UntabledInfo(char32_t cp)
{
    thread_local std::array<std::pair<char32_t, CharInfo>, 256> kept{};
    auto& entry = kept[(cp ^ (cp >> 8)) & 0xFF];
    if (entry.first != cp || cp == 0) entry = {cp, Indexed(Classify(cp))};
    return entry.second;
}

inline const CharInfo& InfoOf(char32_t cp) { return cp < kTabled ? TabledInfo()[cp] : UntabledInfo(cp); }

// ---------------------------------------------------------------------------------------------
// The languages' pairs as log2 of how likely each letter follows the one before it.

// The letter legacy charsets wrote for one they lack: Romanian's comma below as a cedilla,
// Persian's yeh and kaf as Arabic's.
char32_t TwinOf(char32_t letter)
{
    switch (letter) {
    case U'\u015F': return U'\u0219';
    case U'\u0219': return U'\u015F';
    case U'\u0163': return U'\u021B';
    case U'\u021B': return U'\u0163';
    case U'\u064A': return U'\u06CC';
    case U'\u06CC': return U'\u064A';
    case U'\u0643': return U'\u06A9';
    case U'\u06A9': return U'\u0643';
    default: return 0;
    }
}

// Log2 chances are kept in sixteenths of a bit.
constexpr double kUnit = 16;
using Log = int16_t;
Log ToLog(double bits) { return static_cast<Log>(std::lround(std::max(bits, -2000.0) * kUnit)); }
double FromLog(double log) { return log / kUnit; }

struct LanguageModel {
    const LetterPairLanguage* source = nullptr;
    Script script = kNoScript;
    size_t letters = 0;               // N; index 0 is the edge of a word
    std::vector<Log> pairs;           // (N + 1) * (N + 1): the second letter's chance after the first
    std::vector<uint8_t> local;       // the language's index of each letter of its script (0: it lacks it)
    std::vector<bool> oneLetterWord;  // by the language's index
};

struct ScriptLetters {
    std::vector<char32_t> letters;            // the script's letters of every language, sorted
    std::vector<size_t> languages;            // its languages
    std::vector<Log> bound;                   // (S + 1) * (S + 1): the most any language gives each pair
    std::vector<bool> oneLetterWord;          // some language writes the letter alone
    std::vector<uint64_t> writtenBy;          // the languages (bit i: languages[i]) that have the letter
    std::vector<Log> into;                    // the most any pair into the letter counts, or it alone
    std::vector<Log> foreign;                 // a letter in a language that lacks it, by its index (0: in none)
    // Each pair in every language at once, [(first * (S + 1) + second) * L + the language's index]
    // (L: the script's languages), as Own counts it: the words are weighed in all of them together.
    // A last row stands for a letter no language has as the first.
    std::vector<Log> wide;
    int wideMost = 0;  // the largest magnitude in wide
    size_t IndexOf(char32_t letter) const
    {
        const auto at = std::lower_bound(letters.begin(), letters.end(), letter);
        return at != letters.end() && *at == letter ? static_cast<size_t>(at - letters.begin()) + 1 : 0;
    }
};

struct Models {
    std::vector<LanguageModel> languages;
    std::array<ScriptLetters, kScripts> scripts;
    // The pairs of the edge and a-z in each Latin language, [first * 27 + second][its index among
    // the Latin languages]: the words of ASCII alone are weighed in every language at once.
    std::vector<float> asciiPairs;  // in bits: each a sixteenth's multiple, exact in a float
    size_t english = 0;             // English's index among the languages
};

double CountOf(int value) { return value == 0 ? 0 : std::exp2((value - 0.5) / 2.0); }

const Models& TheModels()
{
    static const Models models = [] {
        Models made;
        for (const LetterPairLanguage& source : LetterPairLanguages()) {
            const Script script = ScriptOf(static_cast<UScriptCode>(source.Script));
            if (script == kOtherScript || script == kCjk) continue;
            ScriptLetters& letters = made.scripts[script];
            letters.languages.push_back(made.languages.size());
            letters.letters.insert(letters.letters.end(), source.Letters.begin(), source.Letters.end());
            // The letters legacy charsets wrote for these read as them.
            for (const char32_t letter : source.Letters)
                if (const char32_t twin = TwinOf(letter)) letters.letters.push_back(twin);
            if (source.IndexOf(U'\u0131')) letters.letters.push_back(U'\u0130');
            LanguageModel language;
            language.source = &source;
            language.script = script;
            made.languages.push_back(std::move(language));
        }
        for (ScriptLetters& letters : made.scripts) {
            std::ranges::sort(letters.letters);
            letters.letters.erase(std::unique(letters.letters.begin(), letters.letters.end()), letters.letters.end());
        }
        for (LanguageModel& language : made.languages) {
            const LetterPairLanguage& source = *language.source;
            const size_t n = source.Letters.size();
            language.letters = n;
            const size_t width = n + 1;
            // Each letter's pairs as counts, each row by its own sum: the rows then are the chances
            // of what follows the letter.
            std::vector<double> unigram(width, 0);
            double total = 0;
            for (size_t b = 0; b < width; ++b) total += unigram[b] = CountOf(source.LetterCounts[b]);
            // Pairs[0] is no pair but the number of word forms: a word has a letter at least.
            const auto countAt = [&](size_t a, size_t b) { return a == 0 && b == 0 ? 0.0 : CountOf(source.Pairs[a * width + b]); };
            language.pairs.resize(width * width);
            for (size_t a = 0; a < width; ++a) {
                double row = 0;
                for (size_t b = 0; b < width; ++b) row += countAt(a, b);
                for (size_t b = 0; b < width; ++b) {
                    const double count = countAt(a, b);
                    const double chance = (count + kPairPseudoCount * unigram[b] / total) / (row + kPairPseudoCount);
                    language.pairs[a * width + b] = ToLog(std::max(std::log2(chance), kNeverPair));
                }
            }
            language.oneLetterWord.assign(width, false);
            for (const char32_t letter : source.OneLetterWords)
                if (const int at = source.IndexOf(letter); at > 0) language.oneLetterWord[static_cast<size_t>(at)] = true;
            const ScriptLetters& letters = made.scripts[language.script];
            language.local.assign(letters.letters.size() + 1, 0);
            for (size_t s = 0; s < letters.letters.size(); ++s) {
                int at = source.IndexOf(letters.letters[s]);
                if (at == 0 && TwinOf(letters.letters[s])) at = source.IndexOf(TwinOf(letters.letters[s]));
                if (letters.letters[s] == U'\u0130' && source.IndexOf(U'\u0131')) at = source.IndexOf(U'i');
                language.local[s + 1] = static_cast<uint8_t>(at);
            }
        }
        for (ScriptLetters& letters : made.scripts) {
            // How often each letter comes, on average over the languages of the script.
            const size_t width = letters.letters.size() + 1;
            std::vector<double> share(width, 0);
            for (const size_t l : letters.languages) {
                const LanguageModel& language = made.languages[l];
                double total = 0;
                for (size_t i = 1; i <= language.letters; ++i) total += CountOf(language.source->LetterCounts[i]);
                for (size_t a = 1; a < width; ++a)
                    if (const size_t local = language.local[a]; local != 0 && total > 0)
                        share[a] += CountOf(language.source->LetterCounts[local]) / total / static_cast<double>(letters.languages.size());
            }
            double sum = 0;
            for (size_t a = 1; a < width; ++a) sum += share[a];
            // A letter no language has counts as the least common of them.
            double least = 1;
            for (size_t a = 1; a < width; ++a)
                if (share[a] > 0) least = std::min(least, share[a] / sum);
            letters.foreign.assign(width, 0);
            for (size_t a = 0; a < width; ++a)
                letters.foreign[a] = ToLog(kForeignLetters + std::log2(a == 0 || share[a] == 0 ? least : share[a] / sum));
        }
        for (ScriptLetters& letters : made.scripts) {
            // Each pair as the language that gives it most counts it: its own pair, or a letter it
            // lacks as Judge counts one.
            const size_t width = letters.letters.size() + 1;
            letters.bound.assign(width * width, std::numeric_limits<Log>::min());
            letters.oneLetterWord.assign(width, false);
            letters.writtenBy.assign(width, 0);
            for (size_t at = 0; at < letters.languages.size(); ++at) {
                const LanguageModel& language = made.languages[letters.languages[at]];
                const size_t n = language.letters + 1;
                for (size_t a = 1; a < width; ++a)
                    if (language.local[a] != 0) letters.writtenBy[a] |= uint64_t{1} << at;
                for (size_t a = 0; a < width; ++a) {
                    const size_t la = a == 0 ? 0 : language.local[a];
                    if (a != 0 && la != 0 && language.oneLetterWord[la]) letters.oneLetterWord[a] = true;
                    for (size_t b = 0; b < width; ++b) {
                        const size_t lb = b == 0 ? 0 : language.local[b];
                        const Log pair = b != 0 && lb == 0 ? letters.foreign[b]
                                         : a != 0 && la == 0 ? ToLog(kAfterForeign)
                                                             : language.pairs[la * n + lb];
                        Log& bound = letters.bound[a * width + b];
                        bound = std::max(bound, pair);
                    }
                }
            }
            letters.into.assign(width, std::numeric_limits<Log>::min());
            for (size_t a = 0; a < width; ++a)
                for (size_t b = 0; b < width; ++b) letters.into[b] = std::max(letters.into[b], letters.bound[a * width + b]);
            for (size_t b = 1; b < width; ++b)
                if (letters.oneLetterWord[b]) letters.into[b] = std::max(letters.into[b], ToLog(kOneLetterWord));
            letters.into[0] = letters.foreign.empty() ? ToLog(kForeignLetters) : letters.foreign[0];
        }
        for (ScriptLetters& letters : made.scripts) {
            const size_t width = letters.letters.size() + 1;
            const size_t count = letters.languages.size();
            letters.wide.assign((width + 1) * width * count, 0);
            for (size_t at = 0; at < count; ++at) {
                const LanguageModel& language = made.languages[letters.languages[at]];
                const size_t n = language.letters + 1;
                for (size_t a = 0; a <= width; ++a) {
                    // a == width: a letter no language has.
                    const size_t la = a == 0 || a == width ? 0 : language.local[a];
                    const bool foreignBefore = a != 0 && la == 0;
                    for (size_t b = 0; b < width; ++b) {
                        const size_t lb = b == 0 ? 0 : language.local[b];
                        const Log pair = b != 0 && lb == 0 ? letters.foreign[b]
                                         : foreignBefore    ? ToLog(kAfterForeign)
                                                            : language.pairs[la * n + lb];
                        letters.wide[(a * width + b) * count + at] = pair;
                        letters.wideMost = std::max(letters.wideMost, std::abs(static_cast<int>(pair)));
                    }
                }
            }
        }
        for (size_t l = 0; l < made.languages.size(); ++l)
            if (made.languages[l].source->Code == "en") made.english = l;
        const auto& latin = made.scripts[kLatin].languages;
        made.asciiPairs.resize(27 * 27 * latin.size());
        for (size_t at = 0; at < latin.size(); ++at) {
            // The letters a-z stand first in every Latin alphabet of the tables.
            const LanguageModel& language = made.languages[latin[at]];
            const size_t n = language.letters + 1;
            for (size_t a = 0; a < 27; ++a)
                for (size_t b = 0; b < 27; ++b)
                    made.asciiPairs[(a * 27 + b) * latin.size() + at] = static_cast<float>(FromLog(language.pairs[a * n + b]));
        }
        return made;
    }();
    return models;
}

// A character with the index of its small form among its script's letters.
CharInfo Indexed(CharInfo info)
{
    if ((info.kind == Kind::Letter || info.kind == Kind::Mark) && info.script != kNoScript && info.script < kCjk)
        info.index = static_cast<uint16_t>(TheModels().scripts[info.script].IndexOf(info.small));
    return info;
}

// The index of a small letter among a script's letters (0 for none).
uint16_t LetterIndexOf(char32_t small, Script script)
{
    const CharInfo& info = InfoOf(small);
    if (info.script == script) return info.index;
    return static_cast<uint16_t>(TheModels().scripts[script].IndexOf(small));
}

// The most any language of a script gives a word of its letters' indexes: each pair as the
// language that gives it most counts it, a letter no language has as a foreign one.
double BoundOf(Script script, const std::vector<uint16_t>& word, bool pastAscii)
{
    const ScriptLetters& letters = TheModels().scripts[script];
    const size_t width = letters.letters.size() + 1;
    int bound = 0;
    size_t before = 0;
    bool unknownBefore = false;
    for (const uint16_t letter : word) {
        bound += letter == 0 ? letters.foreign[0] : unknownBefore ? ToLog(kAfterForeign) : letters.bound[before * width + letter];
        unknownBefore = letter == 0;
        before = letter;
    }
    bound += unknownBefore ? ToLog(kAfterForeign) : letters.bound[before * width];
    double bits = FromLog(bound);
    if (word.size() == 1 && pastAscii) {
        if (!letters.oneLetterWord[word[0]]) bits += kNotAWord;
        else bits = std::max(bits, kOneLetterWord);
    }
    return bits;
}

// ---------------------------------------------------------------------------------------------
// The sample: the words of ASCII alone, whose pairs tell the language the same in every reading,
// and the runs of bytes that hold bytes past ASCII, which each reading reads its own way.

// A list whose items are kept, with what they hold, when it is emptied: weighing the next text
// fills them again without allocating. An item taken again holds what it held: its taker resets it.
template <typename T>
class Kept {
public:
    void clear() { size_ = 0; }
    T& push()
    {
        if (size_ == items_.size()) items_.emplace_back();
        return items_[size_++];
    }
    void pop() { --size_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& at(size_t i)
    {
        if (i >= size_) throw std::out_of_range("no such item");
        return items_[i];
    }
    T& operator[](size_t i) { return items_[i]; }
    const T& operator[](size_t i) const { return items_[i]; }
    T& back() { return items_[size_ - 1]; }
    T* begin() { return items_.data(); }
    T* end() { return items_.data() + size_; }
    const T* begin() const { return items_.data(); }
    const T* end() const { return items_.data() + size_; }

private:
    std::vector<T> items_;
    size_t size_ = 0;
};

// Eight bytes at a time, the low bits mixed from all of them: runs are found again by the low bits.
uint64_t HashOf(std::string_view bytes)
{
    constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ull;
    uint64_t hash = bytes.size() * kOdd;
    size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        hash = std::rotl((hash ^ word) * kOdd, 31);
    }
    // The last up to seven bytes in fixed loads that together hold each of them: a copy of a length
    // known only now would stall the load after it.
    const auto* tail = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const size_t left = bytes.size() - at;
    uint64_t last = 0;
    if (left >= 4) {
        uint32_t low;
        uint32_t high;
        std::memcpy(&low, tail, 4);
        std::memcpy(&high, tail + left - 4, 4);
        last = low | static_cast<uint64_t>(high) << 32;
    } else if (left > 0) {
        last = tail[0] | static_cast<uint64_t>(tail[left / 2]) << 8 | static_cast<uint64_t>(tail[left - 1]) << 16;
    }
    hash = (hash ^ last) * kOdd;
    return hash ^ (hash >> 32);
}

// What stands beside a run: nothing that sticks to it, or a digit.
enum Beside : uint8_t { kNothingBeside, kDigitBeside };

struct RunRead;

struct Run {
    std::string bytes;
    uint64_t hash = 0;           // of bytes
    std::vector<uint8_t> high;   // its bytes past ASCII, less 0x80, in order
    std::vector<uint16_t> highAt;  // where each stands
    // The most its letters of ASCII can count, as a Log: their pairs with each other and with its
    // edges as the language that gives each most counts it, each after a byte past ASCII as the
    // pair into it that counts most (TightenLatin); and of that, those after a byte past ASCII.
    int asciiBound = 0;
    int asciiFree = 0;
    Beside before = kNothingBeside;
    Beside after = kNothingBeside;
    bool spacedFromRun = false;  // one blank stands between it and a run before it
    int count = 0;
    // What the readings weighed so far read it as, each different reading of it once: near
    // charsets read most runs alike.
    std::vector<std::pair<uint64_t, size_t>> read;  // a hash of the characters read, the index of its RunRead
};

// The runs of a text past its first dozen distinct ones tell a reading hardly better, but for one
// that holds a byte those have not: a long feed costs no more to weigh than a short one.
constexpr size_t kRunsWeighed = 12;
// What a bound added up in floats may fall short by, in bits.
constexpr double kFloatSlack = 0.01;
// Two scores of readings that read alike, their costs added in another order, differ in their
// last bits: scores this close are equal, and the first added wins.
constexpr double kSameScore = 1e-9;
// And the words of ASCII alone past the first few dozen tell the text's language hardly better.
constexpr int kAsciiWordsWeighed = 64;

// Four floats at once, as the vector unit adds and compares them.
using FourFloats = float __attribute__((vector_size(16)));

// Adds times each of more, empty or as long, to sums, and returns the most of the sums;
// four at a time, each lane its own chain of comparisons.
float AddedMost(std::vector<float>& sums, const std::vector<float>& more, float times)
{
    const float none = -std::numeric_limits<float>::infinity();
    FourFloats most = {none, none, none, none};
    size_t at = 0;
    for (; at + 4 <= sums.size(); at += 4) {
        FourFloats sum;
        FourFloats add;
        std::memcpy(&sum, &sums[at], sizeof sum);
        if (!more.empty()) {
            std::memcpy(&add, &more[at], sizeof add);
            sum += times * add;
            std::memcpy(&sums[at], &sum, sizeof sum);
        }
        most = sum > most ? sum : most;
    }
    float top = std::max({most[0], most[1], most[2], most[3]});
    for (; at < sums.size(); ++at) top = std::max(top, more.empty() ? sums[at] : sums[at] += times * more[at]);
    return top;
}

// The most of the sums.
float MostOf(std::vector<float>& sums) { return AddedMost(sums, {}, 0); }

constexpr size_t kMostRuns = 24;

bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

struct Sample {
    Kept<Run> runs;
    // Pairs of the words of ASCII alone: [first][second], 0 the edge, 1-26 the letters.
    std::array<std::array<int, 27>, 27> asciiPairs{};
    bool anyAsciiWord = false;
    int asciiWords = 0;
    // Of each byte past ASCII in the runs: how often it stands, and how often an ASCII letter
    // stands right before or after it.
    std::array<int, 128> times{};
    std::array<int, 128> besideAsciiLetter{};
    std::vector<uint8_t> present;  // the bytes past ASCII that stand in the runs, less 0x80
    int exclamations = 0;          // "!" and "?", which Spanish's "¡" and "¿" open
    int questions = 0;
    // The most the letters of ASCII in the runs right after a byte past ASCII can count in a
    // single-byte reading, each as the pair into it that counts most: TightenLatin.
    double asciiFreeInRuns = 0;

    static constexpr size_t kRunSlots = 64;
    static_assert(kMostRuns < kRunSlots);
    std::array<uint8_t, kRunSlots> runSlots{};

    void Reset(std::string_view text)
    {
        runs.clear();
        runSlots.fill(0);
        for (auto& row : asciiPairs) row.fill(0);
        anyAsciiWord = false;
        asciiWords = 0;
        times.fill(0);
        besideAsciiLetter.fill(0);
        present.clear();
        exclamations = questions = 0;
        asciiFreeInRuns = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        const size_t size = text.size();
        size_t pos = 0;
        bool lastRunEnded = false;  // the run before ended at the byte before the last blank
        size_t lastRunEnd = 0;
        while (pos < size) {
            const unsigned char c = bytes[pos];
            if (c < 0x80 && !IsAsciiLetter(c)) {
                exclamations += c == '!';
                questions += c == '?';
                ++pos;
                continue;
            }
            // A run: letters of ASCII and bytes past it, and after a byte past ASCII the bytes a
            // multi-byte charset's second byte may be.
            const size_t begin = pos;
            bool beyond = false;
            while (pos < size) {
                const unsigned char b = bytes[pos];
                if (b >= 0x80) {
                    beyond = true;
                } else if (!IsAsciiLetter(b) && !(pos > begin && bytes[pos - 1] >= 0x80 && b >= 0x30 && b <= 0x7E)) {
                    break;
                }
                ++pos;
            }
            if (!beyond) {
                lastRunEnded = false;
                if (asciiWords == kAsciiWordsWeighed) continue;
                anyAsciiWord = true;
                ++asciiWords;
                int before = 0;
                for (size_t i = begin; i < pos; ++i) {
                    const int letter = (bytes[i] | 0x20) - 'a' + 1;
                    ++asciiPairs[before][letter];
                    before = letter;
                }
                ++asciiPairs[before][0];
                continue;
            }
            const std::string_view found = text.substr(begin, pos - begin);
            const auto digit = [](unsigned char b) { return b >= '0' && b <= '9'; };
            const Beside before = begin > 0 && digit(bytes[begin - 1]) ? kDigitBeside : kNothingBeside;
            const Beside after = pos < size && digit(bytes[pos]) ? kDigitBeside : kNothingBeside;
            const bool spaced = lastRunEnded && lastRunEnd + 1 == begin && bytes[begin - 1] == ' ';
            lastRunEnded = true;
            lastRunEnd = pos;
            const uint64_t hash = HashOf(found) ^ (before * 3 + after * 5 + spaced * 7);
            Run* same = nullptr;
            // The runs by their hash, open addressed: at most kMostRuns in kRunSlots.
            size_t slot = hash & (kRunSlots - 1);
            for (; runSlots[slot] != 0; slot = (slot + 1) & (kRunSlots - 1)) {
                Run& run = runs[runSlots[slot] - 1];
                if (run.hash == hash && run.before == before && run.after == after && run.spacedFromRun == spaced &&
                    run.bytes == found) {
                    same = &run;
                    break;
                }
            }
            if (same) {
                ++same->count;
            } else if (runs.size() < kRunsWeighed ||
                       (runs.size() < kMostRuns && std::ranges::any_of(found, [&](char b) {
                            return static_cast<unsigned char>(b) >= 0x80 && times[static_cast<unsigned char>(b) - 0x80] == 0;
                        }))) {
                runSlots[slot] = static_cast<uint8_t>(runs.size() + 1);
                Run& run = runs.push();
                run.bytes.assign(found);
                run.hash = hash;
                run.before = before;
                run.after = after;
                run.spacedFromRun = spaced;
                run.count = 1;
                run.read.clear();
                run.high.clear();
                run.highAt.clear();
                for (size_t i = 0; i < found.size(); ++i)
                    if (const auto b = static_cast<unsigned char>(found[i]); b >= 0x80) {
                        times[b - 0x80] = 1;
                        run.high.push_back(static_cast<uint8_t>(b - 0x80));
                        run.highAt.push_back(static_cast<uint16_t>(i));
                    }
            }
        }
        times.fill(0);
        for (const Run& run : runs) {
            const auto* r = reinterpret_cast<const unsigned char*>(run.bytes.data());
            for (size_t i = 0; i < run.bytes.size(); ++i) {
                if (r[i] < 0x80) continue;
                times[r[i] - 0x80] += run.count;
                besideAsciiLetter[r[i] - 0x80] += run.count * ((i > 0 && IsAsciiLetter(r[i - 1])) +
                                                               (i + 1 < run.bytes.size() && IsAsciiLetter(r[i + 1])));
            }
        }
        for (size_t b = 0; b < times.size(); ++b)
            if (times[b] > 0) present.push_back(static_cast<uint8_t>(b));
    }
};

// ---------------------------------------------------------------------------------------------
// Decoding a run in a reading.

struct Unit {
    char32_t cp = 0;
    uint8_t cjk = kCjkNone;  // the class of a character of a multi-byte charset (cp is then 0)
};

constexpr char32_t kReplacement = 0xFFFD;

void DecodeSingleByte(std::string_view bytes, const ReadingDecoder& decoder, std::vector<Unit>& out)
{
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const char32_t cp = b < 0x80 ? b : decoder.Table[b - 0x80];
        out.push_back({cp ? cp : kReplacement, kCjkNone});
    }
}

void DecodeUtf8Run(std::string_view bytes, std::vector<Unit>& out)
{
    for (size_t pos = 0, length = 0; pos < bytes.size(); pos += length) {
        const uint32_t cp = DecodeUtf8(bytes, pos, length);
        if (cp != 0xFFFFFFFF) {
            out.push_back({cp, kCjkNone});
        } else {
            const uint32_t w = Windows1252CodePoint(static_cast<uint8_t>(bytes[pos]));
            out.push_back({w ? w : kReplacement, kCjkNone});
        }
    }
}

// The row classes of JIS X 0208 (Shift_JIS and EUC-JP), by row 1-94.
// A code of two bytes in a row of Han characters: its class is looked up (HanClassOfCode).
constexpr uint8_t kHanRow = 0xFF;

uint8_t JisRow(int row)
{
    if (row == 1) return kCjkPunct;
    if (row == 3) return kCjkFullwidth;
    if (row == 4 || row == 5) return kCjkKana;
    if (row == 2 || (row >= 6 && row <= 8) || row == 13) return kCjkSymbol;
    if (row >= 16 && row <= 84) return kHanRow;
    if (row >= 89 && row <= 92) return kHanRow;  // NEC's choice of IBM's characters
    return kCjkNone;
}

// The class of each Han character of two bytes of a multi-byte charset, by its level: the codes
// read through iconv once, lead 0x81-0xFE by trail 0x40-0xFE. A code iconv reads as no Han
// character is one of the others.
uint8_t HanClassOfCode(ReadingDecoder::Kind kind, unsigned lead, unsigned trail)
{
    using K = ReadingDecoder::Kind;
    using Classes = std::array<uint8_t, 126 * 191>;
    const auto make = [](const char* charset) {
        Classes classes;
        classes.fill(kHanOther);
        const iconv_t cd = iconv_open("UTF-32LE", charset);
        if (cd == reinterpret_cast<iconv_t>(-1)) return classes;
        for (unsigned l = 0x81; l <= 0xFE; ++l)
            for (unsigned t = 0x40; t <= 0xFE; ++t) {
                char in[2] = {static_cast<char>(l), static_cast<char>(t)};
                unsigned char out[8];
                char* from = in;
                size_t fromLeft = 2;
                char* to = reinterpret_cast<char*>(out);
                size_t toLeft = sizeof out;
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                if (iconv(cd, &from, &fromLeft, &to, &toLeft) == static_cast<size_t>(-1) || toLeft != 4) continue;
                const char32_t cp = out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
                if (CjkClassOf(cp) >= kHan1 && CjkClassOf(cp) <= kHanOther)
                    classes[(l - 0x81) * 191 + (t - 0x40)] = CjkClassOf(cp);
            }
        iconv_close(cd);
        return classes;
    };
    static const Classes gbk = make("GB18030"), big5 = make("BIG5-HKSCS"), shiftJis = make("CP932"),
                         eucJp = make("EUC-JP"), eucKr = make("CP949");
    const Classes& classes = kind == K::Gbk ? gbk : kind == K::Big5 ? big5 : kind == K::ShiftJis ? shiftJis
                             : kind == K::EucJp ? eucJp : eucKr;
    if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE) return kHanOther;
    return classes[(lead - 0x81) * 191 + (trail - 0x40)];
}

void DecodeMultiByte(std::string_view text, ReadingDecoder::Kind kind, std::vector<Unit>& out)
{
    using K = ReadingDecoder::Kind;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    const auto push = [&](uint8_t cls) { out.push_back(cls == kCjkNone ? Unit{kReplacement, kCjkNone} : Unit{0, cls}); };
    const auto pushHan = [&](uint8_t cls, unsigned lead, unsigned trail) {
        push(cls == kHanRow ? HanClassOfCode(kind, lead, trail) : cls);
    };
    for (size_t i = 0; i < size;) {
        const unsigned lead = bytes[i];
        if (lead < 0x80) {
            out.push_back({lead, kCjkNone});
            ++i;
            continue;
        }
        const unsigned trail = i + 1 < size ? bytes[i + 1] : 0;
        switch (kind) {
        case K::Gbk: {
            if (lead == 0x80) {
                // The euro sign, alone.
                out.push_back({U'\u20AC', kCjkNone});
                ++i;
                continue;
            }
            if (lead == 0xFF || trail == 0) break;
            if (trail >= 0x30 && trail <= 0x39) {
                if (i + 3 < size && bytes[i + 2] >= 0x81 && bytes[i + 2] <= 0xFE && bytes[i + 3] >= 0x30 && bytes[i + 3] <= 0x39) {
                    push(kHanOther);
                    i += 4;
                    continue;
                }
                break;
            }
            if (!((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFE))) break;
            uint8_t cls = kHanRow;  // GBK's extension: Han characters
            if (trail >= 0xA1) {
                if (lead == 0xA1) cls = kCjkPunct;
                else if (lead == 0xA3) cls = kCjkFullwidth;
                else if (lead == 0xA4 || lead == 0xA5) cls = kCjkKana;
                else if (lead >= 0xA2 && lead <= 0xA9) cls = kCjkSymbol;
                else if (lead >= 0xB0 && lead <= 0xD7) cls = lead == 0xD7 && trail >= 0xFA ? static_cast<uint8_t>(kCjkNone) : kHanRow;
                else if (lead >= 0xD8 && lead <= 0xF7) cls = kHanRow;
                else cls = kCjkNone;  // rows left to users
            } else if (lead >= 0xA1 && lead <= 0xA7) {
                cls = kCjkNone;
            } else if (lead == 0xA8 || lead == 0xA9) {
                cls = kCjkSymbol;
            }
            pushHan(cls, lead, trail);
            i += 2;
            continue;
        }
        case K::Big5: {
            if (lead < 0x81 || lead == 0xFF || !((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE))) break;
            const unsigned code = lead << 8 | trail;
            if (code == 0xA3E1) {
                out.push_back({U'\u20AC', kCjkNone});
                i += 2;
                continue;
            }
            uint8_t cls = kHanRow;
            if (code >= 0xA140 && code <= 0xA1FE) cls = kCjkPunct;
            else if (code >= 0xA240 && code <= 0xA3BF) cls = kCjkSymbol;
            else if (code >= 0xA3C0 && code <= 0xA3FE) cls = kCjkNone;
            pushHan(cls, lead, trail);
            i += 2;
            continue;
        }
        case K::ShiftJis: {
            if (lead >= 0xA1 && lead <= 0xDF) {
                push(kCjkHalfKana);
                ++i;
                continue;
            }
            if (lead == 0x80 || lead == 0xA0 || lead >= 0xFD) break;
            if (!((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC))) break;
            uint8_t cls;
            if (lead >= 0xF0 && lead <= 0xF9) cls = kCjkNone;  // left to users
            else if (lead >= 0xFA) cls = kHanRow;             // IBM's extension
            else {
                int row = static_cast<int>(lead <= 0x9F ? (lead - 0x81) * 2 + 1 : (lead - 0xC1) * 2 + 1);
                if (trail >= 0x9F) ++row;
                cls = JisRow(row);
            }
            pushHan(cls, lead, trail);
            i += 2;
            continue;
        }
        case K::EucJp: {
            if (lead == 0x8E && trail >= 0xA1 && trail <= 0xDF) {
                push(kCjkHalfKana);
                i += 2;
                continue;
            }
            if (lead == 0x8F && trail >= 0xA1 && trail <= 0xFE && i + 2 < size && bytes[i + 2] >= 0xA1 && bytes[i + 2] <= 0xFE) {
                push(kHanOther);
                i += 3;
                continue;
            }
            if (lead < 0xA1 || lead == 0xFF || trail < 0xA1 || trail == 0xFF) break;
            pushHan(JisRow(static_cast<int>(lead - 0xA0)), lead, trail);
            i += 2;
            continue;
        }
        case K::EucKr: {
            if (lead < 0x81 || lead == 0xFF) break;
            if (lead >= 0xA1 && trail >= 0xA1 && trail <= 0xFE) {
                const unsigned row = lead - 0xA0;
                uint8_t cls = kCjkNone;
                if (row == 1) cls = kCjkPunct;
                else if (row == 3) cls = kCjkFullwidth;
                else if (row == 4) cls = kCjkJamo;
                else if (row == 10 || row == 11) cls = kCjkKana;
                else if (row == 2 || (row >= 5 && row <= 9) || row == 12) cls = kCjkSymbol;
                else if (row >= 16 && row <= 40) cls = kCjkHangul;
                else if (row >= 42 && row <= 93) cls = kHanRow;
                pushHan(cls, lead, trail);
                i += 2;
                continue;
            }
            const bool trailOk = (trail >= 0x41 && trail <= 0x5A) || (trail >= 0x61 && trail <= 0x7A) || (trail >= 0x81 && trail <= 0xFE);
            if (lead <= 0xC6 && trailOk) {
                push(kCjkHangulExt);
                i += 2;
                continue;
            }
            break;
        }
        default: break;
        }
        // A byte that begins no character: the next byte begins afresh, as browsers read it.
        out.push_back({kReplacement, kCjkNone});
        ++i;
    }
}

const CjkLogs& CjkLogsOf(ReadingDecoder::Kind kind)
{
    using K = ReadingDecoder::Kind;
    static const std::array<CjkLogs, 5> logs = {LogsOf(kJapanese), LogsOf(kSimplified), LogsOf(kTraditional),
                                                LogsOf(kKorean), LogsOf(kAnyCjk)};
    switch (kind) {
    case K::Gbk: return logs[1];
    case K::Big5: return logs[2];
    case K::ShiftJis:
    case K::EucJp: return logs[0];
    case K::EucKr: return logs[3];
    default: return logs[4];
    }
}

// ---------------------------------------------------------------------------------------------
// A reading of the sample: what it costs beside its words, and its words by script.

// A word of a script with tables, as its letters' indexes among the script's letters.
struct Word {
    Script script = kNoScript;
    std::vector<uint16_t> letters;  // 0 for a letter no language of the script has
    bool pastAscii = false;
    double bound = 0;               // the most any language gives it, pair by pair
    // By the script's languages, as Judge counts it: as its own word, or as a foreign word of the
    // language that writes it likeliest. Empty until weighed.
    std::vector<float> judged;
    uint64_t writtenBy = 0;  // the languages that have all its letters
    std::u32string key;      // its script and its small letters as read, by which it is found
    size_t slot = 0;         // where the index of words holds it
};

// A run as one reading reads it: what it costs beside its words, and its words.
struct RunRead {
    std::u32string key;  // the characters read
    double cost = 0;
    int broken = 0;
    // Words no text writes so: whose case turns at a letter past ASCII, that hold letters of two
    // scripts, a sign or a mark where no word puts one.
    int misread = 0;
    // «, », „, ” and “, ¡ and ¿, ‘, ’ and ‚: a text opens as many quotes as it closes.
    std::array<int, 10> quotes{};
    int cjk = 0;       // Chinese, Japanese and Korean characters
    int cjkAlone = 0;  // of those, characters with no such character beside them
    std::vector<std::pair<uint32_t, uint8_t>> words;  // the word's index, its script
    std::array<double, kScripts> bound{};  // where words are not formed: the most its words can score
    std::array<int, kScripts> letters{};
    std::array<int, kScripts> alone{};
    // Its Latin words in each Latin language, as Judged counts them, added up; empty until asked
    // for or where it has none.
    std::vector<float> latin;
    bool latinWeighed = false;
};


std::u32string Composed(const std::u32string& letters)
{
    std::u16string utf16;
    for (const char32_t c : letters) {
        if (c >= 0x10000) {
            utf16 += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            utf16 += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            utf16 += static_cast<char16_t>(c);
        }
    }
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
    std::u16string composed(utf16.size() + 8, u'\0');
    const int32_t length = U_SUCCESS(error) ? unorm2_normalize(nfc, utf16.data(), static_cast<int32_t>(utf16.size()),
                                                               composed.data(), static_cast<int32_t>(composed.size()), &error)
                                            : 0;
    if (U_FAILURE(error)) return letters;
    std::u32string out;
    for (int32_t i = 0; i < length; ++i) {
        char32_t c = composed[static_cast<size_t>(i)];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) c = 0x10000 + ((c - 0xD800) << 10) + (composed[static_cast<size_t>(++i)] - 0xDC00);
        out += c;
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------

struct ReadingWeigher::State {
    Sample sample;
    std::vector<double> languagePrior;  // by language: how likely a text is in it, in bits
    std::vector<bool> countryLanguage;  // by language: one of the feed's country's
    std::array<double, kScripts> mostPrior{};  // of each script: the prior of its likeliest language
    // Of Japanese, Chinese and Korean, which have no tables: their priors, as any other language's.
    std::array<double, 3> cjkPrior{};
    std::array<std::vector<double>, kScripts> base;  // of each script, by its languages: Base
    std::array<double, kScripts> mostBase{};         // of each script: the most of those
    std::vector<double> rankBuffer;
    std::array<const CharInfo*, 128> infoBuffer;
    std::array<double, 128> mostBuffer;
    std::vector<float> readBuffer;
    std::vector<uint8_t> alikeBuffer;
    std::vector<uint32_t> orderBuffer;
    std::vector<float> sumBuffer;
    // The most the Latin words can count in a single-byte reading, and each run's in each Latin
    // language, but for its letters past ASCII and those right after one: TightenLatin.
    double tightLatin = 0;
    std::vector<float> runTight;  // [run * the Latin languages + the language's index]
    std::vector<double> asciiScore;     // by language: the words of ASCII alone in it
    int asciiLetters = 0;
    Kept<Word> words;
    // The words by the hash of their key, open addressed: a word's index and 1, 0 where none is.
    std::vector<uint32_t> wordSlots;
    Kept<RunRead> runReads;
    // Kept between runs and texts, so that reading one allocates nothing.
    std::u32string small;
    std::vector<Unit> units;
    std::u32string key;
    std::u32string converted;
    std::vector<size_t> queue;

    struct Reading {
        const ReadingDecoder* decoder = nullptr;
        double prior = 0;
        double fixed = 0;  // what it costs beside its words
        int broken = 0;
        int misread = 0;  // words no text writes so
        std::array<std::vector<std::pair<uint32_t, int>>, kScripts> words;  // by script: word index, times
        double bound = 0;   // the most it can score, as far as it has been read
        int stage = 0;      // 0 its bytes looked at, 1 read, 2 its words weighed
        // A reading added before that reads every byte of the sample alike: this one scores what
        // it scores, but for the prior.
        std::optional<size_t> alike;
        uint64_t presentHash = 0;  // of a single-byte reading: of its characters for the sample's bytes
        double score = 0;
        std::array<int, kScripts> language{};  // of each script's words: the index among its languages, -1 none
        std::array<int, kScripts> letters{};   // of each script
        // Of a single-byte reading: the most each run can count, as LookAt bounds it, and whether
        // it reads a letter or a mark of another script than Latin.
        std::vector<double> runBounds;
        // Of each run: the part of its bound that is not its pairs of ASCII letters (all of it where
        // an accent may compose), and whether runTight holds those.
        std::vector<double> runFree;
        std::vector<uint8_t> runTightened;
        bool otherScript = false;
        bool weighedByRuns = false;  // read so: its bound is its score
        double otherPriors = 0;      // of the likeliest languages of its scripts but Latin
        // Once read: the reading of each run, by its index in runReads.
        std::vector<uint32_t> runReadOf;
        // Once weighed: the score of its Latin words in each Latin language, base included.
        std::vector<double> latinSums;
    };
    Kept<Reading> readings;

    // How likely a text is in each language: where the feed's address names a country, in one of
    // its languages half of the time, in English a third, in any other of the sixty or so the rest;
    // elsewhere in English two fifths of the time, in any other the rest. Most of the text of the
    // web is English, from every country.
    static constexpr double kCountryShare = 0.5;
    static constexpr double kEnglishShareInCountry = 0.3;
    static constexpr double kEnglishShare = 0.4;
    // A text in another language than English that holds English names and phrases, for each word
    // of ASCII alone: news and catalogues of software name brands and products in English, but a
    // text of English words is English.
    static constexpr double kAmidEnglish = 1;
    double asciiEnglish = 0;  // the words of ASCII alone in English

    // The states of the weighers of this thread not in use: each keeps what it allocated.
    static std::vector<std::unique_ptr<State>>& Idle()
    {
        thread_local std::vector<std::unique_ptr<State>> idle;
        return idle;
    }

    void Reset(std::string_view text, std::span<const std::string_view> likelier)
    {
        sample.Reset(text);
        for (const Word& word : words) wordSlots[word.slot] = 0;
        words.clear();
        runReads.clear();
        readings.clear();
        asciiLetters = 0;
        asciiEnglish = 0;
        const Models& models = TheModels();
        languagePrior.assign(models.languages.size(), 0);
        asciiScore.assign(models.languages.size(), 0);
        const auto& latin = models.scripts[kLatin].languages;
        std::vector<float>& sums = sumBuffer;
        sums.assign(latin.size(), 0);
        for (size_t a = 0; a < 27; ++a)
            for (size_t b = 0; b < 27; ++b)
                if (const int times = sample.asciiPairs[a][b]) {
                    if (b > 0) asciiLetters += times;
                    const float* pairs = &models.asciiPairs[(a * 27 + b) * latin.size()];
                    const auto weight = static_cast<float>(times);
                    for (size_t at = 0; at < latin.size(); ++at) sums[at] += weight * pairs[at];
                }
        for (size_t at = 0; at < latin.size(); ++at) {
            asciiScore[latin[at]] = sums[at];
            if (latin[at] == models.english) asciiEnglish = asciiScore[latin[at]];
        }
        countryLanguage.assign(models.languages.size(), false);
        size_t countryLanguages = 0;
        for (size_t l = 0; l < models.languages.size(); ++l)
            if (std::ranges::find(likelier, models.languages[l].source->Code) != likelier.end())
                countryLanguage[l] = true, ++countryLanguages;
        // Japanese, Chinese and Korean have no tables, but take their countries' share as any.
        const auto others = static_cast<double>(models.languages.size() - countryLanguages - 1);
        constexpr std::string_view cjkCodes[] = {"ja", "zh", "ko"};
        for (const std::string_view code : cjkCodes)
            if (std::ranges::find(likelier, code) != likelier.end()) ++countryLanguages;
        // The three shares a language may have, in bits.
        const double country = countryLanguages > 0 ? std::log2(kCountryShare / static_cast<double>(countryLanguages)) : 0;
        const double english = std::log2(countryLanguages > 0 ? kEnglishShareInCountry : kEnglishShare);
        const double other = std::log2((countryLanguages > 0 ? 1 - kCountryShare - kEnglishShareInCountry : 1 - kEnglishShare) / others);
        for (size_t c = 0; c < cjkPrior.size(); ++c)
            cjkPrior[c] = std::ranges::find(likelier, cjkCodes[c]) != likelier.end() ? country : other;
        mostPrior.fill(-std::numeric_limits<double>::infinity());
        for (size_t l = 0; l < models.languages.size(); ++l) {
            const LanguageModel& language = models.languages[l];
            languagePrior[l] = countryLanguage[l] ? country : l == models.english ? english : other;
            mostPrior[language.script] = std::max(mostPrior[language.script], languagePrior[l]);
        }
        for (size_t script = 0; script < kScripts; ++script) {
            const auto& languages = models.scripts[script].languages;
            base[script].resize(languages.size());
            mostBase[script] = -std::numeric_limits<double>::infinity();
            for (size_t at = 0; at < languages.size(); ++at) {
                base[script][at] = Base(static_cast<Script>(script), at);
                mostBase[script] = std::max(mostBase[script], base[script][at]);
            }
        }
        TightenLatin();
    }

    // The most the Latin words of the runs and the words of ASCII alone can count together in a
    // single-byte reading where no accent composes, but for the letters past ASCII and those right
    // after one: the runs' pairs of ASCII letters and their edges are the same in every such
    // reading, in each language. A word read as foreign counts at most its pairs in the language
    // that gives them most, less kForeignWord, however the reading splits a run into words. Each
    // run's asciiBound and asciiFree on the way.
    void TightenLatin()
    {
        const Models& models = TheModels();
        const ScriptLetters& latin = models.scripts[kLatin];
        const size_t width = latin.letters.size() + 1;
        const size_t count = latin.languages.size();
        std::vector<float>& totals = sumBuffer;
        totals.assign(base[kLatin].begin(), base[kLatin].end());
        runTight.assign(sample.runs.size() * count, 0);
        int freeSum = 0;
        for (size_t index = 0; index < sample.runs.size(); ++index) {
            Run& run = sample.runs[index];
            float* own = &runTight[index * count];
            const auto* r = reinterpret_cast<const unsigned char*>(run.bytes.data());
            const size_t n = run.bytes.size();
            int most = 0;  // the pairs as the language that gives each most counts it
            int free = 0;
            const auto add = [&](size_t a, size_t b) {
                most += latin.bound[a * width + b];
                const float* pairs = &models.asciiPairs[(a * 27 + b) * count];
                for (size_t at = 0; at < count; ++at) own[at] += pairs[at];
            };
            for (size_t i = 0; i < n; ++i) {
                if (!IsAsciiLetter(r[i])) continue;
                // A letter alone after a byte past ASCII may be the unit of "21°C", which counts
                // nothing: it bounds nothing.
                if (i > 0 && r[i - 1] >= 0x80 && (i + 1 == n || !IsAsciiLetter(r[i + 1]))) continue;
                // a-z stand first among the Latin letters of the tables.
                const size_t a = static_cast<size_t>((r[i] | 0x20) - 'a' + 1);
                if (i == 0) add(0, a);
                else if (IsAsciiLetter(r[i - 1])) add(static_cast<size_t>((r[i - 1] | 0x20) - 'a' + 1), a);
                else free += latin.into[a];
                if (i + 1 == n) add(a, 0);
            }
            run.asciiBound = most + free;
            run.asciiFree = free;
            freeSum += free * run.count;
            const auto foreign = static_cast<float>(FromLog(most) + kForeignWord);
            const auto times = static_cast<float>(run.count);
            for (size_t at = 0; at < count; ++at) {
                own[at] = std::max(own[at], foreign);
                totals[at] += times * own[at];
            }
        }
        tightLatin = static_cast<double>(MostOf(totals)) + kFloatSlack;
        sample.asciiFreeInRuns = FromLog(freeSum);
    }

    uint32_t WordOf(Script script, const std::u32string& small, bool pastAscii)
    {
        const auto hashOf = [](char32_t first, std::u32string_view rest) {
            uint64_t hash = (14695981039346656037ull ^ first) * 1099511628211ull;
            for (const char32_t c : rest) hash = (hash ^ c) * 1099511628211ull;
            return hash;
        };
        // At most half full: grown, each word is placed again by its key.
        if (wordSlots.size() < 2 * (words.size() + 1)) {
            wordSlots.assign(std::bit_ceil(std::max<size_t>(256, 4 * (words.size() + 1))), 0);
            const size_t mask = wordSlots.size() - 1;
            for (size_t w = 0; w < words.size(); ++w) {
                const std::u32string_view key = words[w].key;
                size_t at = hashOf(key[0], key.substr(1)) & mask;
                while (wordSlots[at] != 0) at = (at + 1) & mask;
                wordSlots[at] = static_cast<uint32_t>(w + 1);
                words[w].slot = at;
            }
        }
        const size_t mask = wordSlots.size() - 1;
        size_t at = hashOf(static_cast<char32_t>(script), small) & mask;
        for (; wordSlots[at] != 0; at = (at + 1) & mask) {
            const Word& known = words[wordSlots[at] - 1];
            if (known.key.size() == small.size() + 1 && known.key[0] == static_cast<char32_t>(script) &&
                std::equal(small.begin(), small.end(), known.key.begin() + 1))
                return wordSlots[at] - 1;
        }
        const Models& models = TheModels();
        const ScriptLetters& letters = models.scripts[script];
        Word& word = words.push();
        const auto index = static_cast<uint32_t>(words.size() - 1);
        wordSlots[at] = index + 1;
        word.slot = at;
        word.key.assign(1, static_cast<char32_t>(script));
        word.key += small;
        word.letters.clear();
        word.judged.clear();
        word.script = script;
        word.pastAscii = pastAscii;
        word.writtenBy = ~uint64_t{0};
        for (size_t i = 0; i < small.size(); ++i) {
            char32_t c = small[i];
            // Capitals lose the final form of sigma.
            if (c == U'\u03C3' && i + 1 == small.size() && small.size() > 1) c = U'\u03C2';
            const CharInfo& info = InfoOf(c);
            const size_t at = info.script == script ? info.index : letters.IndexOf(c);
            // A mark of the script's own goes with the letter it stands on; an accent that makes no
            // letter of the script's languages with it is a letter none of them has.
            if (at == 0 && info.kind == Kind::Mark && info.script == script) continue;
            word.letters.push_back(static_cast<uint16_t>(at));
            word.writtenBy &= at == 0 ? 0 : letters.writtenBy[at];
        }
        word.bound = BoundOf(script, word.letters, pastAscii);
        return index;
    }

    // A word in each language of its script: as its own word (its pairs, a letter the language
    // lacks as foreign), or as a foreign word of a language that has all its letters, the one that
    // writes it likeliest.
    const std::vector<float>& Judged(Word& word)
    {
        if (!word.judged.empty()) return word.judged;
        const Models& models = TheModels();
        const ScriptLetters& letters = models.scripts[word.script];
        const size_t count = letters.languages.size();
        const size_t width = letters.letters.size() + 1;
        std::array<int32_t, 64> sums;
        int32_t same = 0;  // what counts alike in every language
        size_t before = 0;
        if ((word.letters.size() + 1) * static_cast<size_t>(letters.wideMost) < 32768) {
            // A word too short for its pairs to overflow 16 bits: eight languages at a time.
            std::array<Log, 64> shorts;
            std::fill_n(shorts.begin(), count, 0);
            for (const uint16_t letter : word.letters) {
                if (letter == 0) {
                    same += letters.foreign[0];
                    before = width;
                    continue;
                }
                const Log* pairs = &letters.wide[(before * width + letter) * count];
                for (size_t at = 0; at < count; ++at) shorts[at] = static_cast<Log>(shorts[at] + pairs[at]);
                before = letter;
            }
            const Log* pairs = &letters.wide[before * width * count];
            for (size_t at = 0; at < count; ++at) sums[at] = shorts[at] + pairs[at] + same;
        } else {
            std::fill_n(sums.begin(), count, 0);
            for (const uint16_t letter : word.letters) {
                if (letter == 0) {
                    same += letters.foreign[0];
                    before = width;
                    continue;
                }
                const Log* pairs = &letters.wide[(before * width + letter) * count];
                for (size_t at = 0; at < count; ++at) sums[at] += pairs[at];
                before = letter;
            }
            const Log* pairs = &letters.wide[before * width * count];
            for (size_t at = 0; at < count; ++at) sums[at] += pairs[at] + same;
        }
        if (word.letters.size() == 1 && word.pastAscii) {
            // A letter alone: the word the language writes, or none.
            for (size_t at = 0; at < count; ++at) {
                const LanguageModel& language = models.languages[letters.languages[at]];
                const size_t local = word.letters[0] == 0 ? 0 : language.local[word.letters[0]];
                if (local == 0 || !language.oneLetterWord[local]) sums[at] += static_cast<int32_t>(kNotAWord * kUnit);
                else sums[at] = std::max(sums[at], static_cast<int32_t>(kOneLetterWord * kUnit));
            }
        }
        int32_t best = std::numeric_limits<int32_t>::min() / 2;
        for (size_t at = 0; at < count; ++at)
            if (word.writtenBy >> at & 1) best = std::max(best, sums[at]);
        const int32_t foreign = best + static_cast<int32_t>(kForeignWord * kUnit);
        word.judged.resize(count);
        for (size_t at = 0; at < count; ++at)
            word.judged[at] = static_cast<float>(std::max(sums[at], foreign)) * static_cast<float>(1 / kUnit);
        return word.judged;
    }

    // A language's prior and its score of the words of ASCII alone, which may be English words
    // in a text of another language.
    double Base(Script script, size_t at) const
    {
        const size_t l = TheModels().scripts[script].languages[at];
        return languagePrior[l] +
               (script == kLatin ? std::max(asciiScore[l], asciiEnglish - kAmidEnglish * sample.asciiWords) : 0);
    }

    // The score of a read reading's Latin words in the Latin language likeliest for them all, by
    // its runs' readings: that language becomes its Latin one, the scores in each its latinSums.
    double LatinScore(Reading& reading)
    {
        std::vector<double>& sums = reading.latinSums;
        sums.assign(base[kLatin].begin(), base[kLatin].end());
        for (size_t r = 0; r < sample.runs.size(); ++r) {
            const std::vector<float>& latin = LatinOf(runReads[reading.runReadOf[r]]);
            const double count = sample.runs[r].count;
            for (size_t at = 0; at < latin.size(); ++at) sums[at] += count * latin[at];
        }
        const auto top = std::ranges::max_element(sums);
        reading.language[kLatin] = static_cast<int>(top - sums.begin());
        return *top;
    }

    // The score of one script's words in the language likeliest for them all; best is that
    // language's index among the script's.
    double ScriptScore(const std::vector<std::pair<uint32_t, int>>& list, Script script, int& best)
    {
        std::vector<double>& sums = rankBuffer;
        sums.assign(base[script].begin(), base[script].end());
        for (const auto& [w, times] : list) {
            const std::vector<float>& judged = Judged(words[w]);
            for (size_t at = 0; at < sums.size(); ++at) sums[at] += times * static_cast<double>(judged[at]);
        }
        double top = -std::numeric_limits<double>::infinity();
        best = -1;
        for (size_t at = 0; at < sums.size(); ++at)
            if (sums[at] > top) top = sums[at], best = static_cast<int>(at);
        return top;
    }

    void ReadRun(const Run& run, ReadingDecoder::Kind kind, RunRead& read);
    bool Read(Reading& reading, double floor = -std::numeric_limits<double>::infinity(), const Reading* beside = nullptr);

    // A run's Latin words in each Latin language.
    const std::vector<float>& LatinOf(RunRead& read)
    {
        if (read.latinWeighed) return read.latin;
        read.latinWeighed = true;
        read.latin.clear();
        for (const auto& [w, script] : read.words) {
            if (script != kLatin) continue;
            const std::vector<float>& judged = Judged(words[w]);
            if (read.latin.empty()) read.latin.assign(judged.size(), 0);
            for (size_t at = 0; at < judged.size(); ++at) read.latin[at] += judged[at];
        }
        return read.latin;
    }

    // The most a single-byte reading can score by its bytes alone: the characters no text holds, the
    // signs, and the letters of another script glued to ASCII letters cost what they cost, every
    // word at most nothing.
    void LookAt(Reading& reading)
    {
        const Models& models = TheModels();
        double bound = reading.prior;
        bound += mostBase[kLatin];
        using K = ReadingDecoder::Kind;
        const K kind = reading.decoder->Type;
        if (kind == K::Utf8 || kind == K::Converted) {
            reading.bound = bound;
            return;
        }
        reading.runBounds.clear();
        if (kind != K::SingleByte) {
            // A multi-byte reading: its characters, those that begin none and Latin letters glued
            // to Chinese or Japanese ones cost what they cost, its words of ASCII letters their
            // pairs as the language that gives each most counts it.
            const CjkLogs& cjk = CjkLogsOf(kind);
            const ScriptLetters& latinLetters = models.scripts[kLatin];
            const size_t width = latinLetters.letters.size() + 1;
            for (const Run& run : sample.runs) {
                units.clear();
                DecodeMultiByte(run.bytes, kind, units);
                double cost = 0;
                int pairs = 0;
                bool lastLatin = false, lastCjk = false;
                size_t before = 0;  // the ASCII letter before, by its index among the Latin letters
                for (const Unit& unit : units) {
                    const bool latin = unit.cp != 0 && unit.cp < 0x80 && IsAsciiLetter(static_cast<unsigned char>(unit.cp));
                    if (latin) {
                        // a-z stand first among the Latin letters of the tables.
                        const auto at = static_cast<size_t>((unit.cp | 0x20) - 'a' + 1);
                        pairs += latinLetters.bound[before * width + at];
                        before = at;
                    } else if (before != 0) {
                        pairs += latinLetters.bound[before * width];
                        before = 0;
                    }
                    if (unit.cp == 0) {
                        const bool letter = unit.cjk != kCjkPunct && unit.cjk != kCjkSymbol && unit.cjk != kCjkFullwidth;
                        cost += cjk.log2[unit.cjk] + (letter && lastLatin ? kScriptChange / 2 : 0);
                        lastCjk = letter;
                        lastLatin = false;
                        continue;
                    }
                    if (unit.cp == kReplacement) cost += kBroken;
                    if (latin && lastCjk) cost += kScriptChange / 2;
                    lastLatin = latin;
                    lastCjk = false;
                }
                if (before != 0) pairs += latinLetters.bound[before * width];
                cost += FromLog(pairs);
                bound += cost * run.count;
                reading.runBounds.push_back(cost);
            }
            reading.bound = bound;
            return;
        }
        std::array<bool, kScripts> scripts{};
        const bool composing = ByteBounds(reading, scripts);
        if (composing) {
            bound += RunBounds(reading);
        } else {
            // Each byte as often as the runs hold it: the same sum, run by run only where asked.
            bound += tightLatin - mostBase[kLatin] + sample.asciiFreeInRuns;
            for (const uint8_t b : sample.present) {
                bound += mostBuffer[b] * sample.times[b];
                const CharInfo& info = *infoBuffer[b];
                if (info.kind == Kind::Letter && info.script != kLatin && info.script != kNoScript)
                    bound += kScriptChange * sample.besideAsciiLetter[b];
            }
        }
        reading.otherPriors = 0;
        for (size_t s = 0; s < kScripts; ++s)
            if (scripts[s] && s != kLatin) reading.otherPriors += mostPrior[s];
        reading.bound = bound + reading.otherPriors;
    }

    // What each byte past ASCII the runs hold counts at most in a single-byte reading, as it reads
    // alone, into mostBuffer (and its character into infoBuffer), for the bytes present only: a
    // character no text holds, a sign, a letter as the pair into it that counts most. The scripts
    // of its letters, and whether an accent of no script's own may make a letter with the one
    // before it, whose pairs are not those of the letters alone.
    bool ByteBounds(Reading& reading, std::array<bool, kScripts>& scripts)
    {
        const Models& models = TheModels();
        bool composing = false;
        for (const uint8_t b : sample.present) {
            const char32_t cp = reading.decoder->Table[b];
            const CharInfo& info = InfoOf(cp ? cp : kReplacement);
            infoBuffer[b] = &info;
            double& most = mostBuffer[b];
            composing = composing || (info.kind == Kind::Mark && info.script == kNoScript);
            most = 0;
            if (info.kind == Kind::Broken) {
                most = kBroken;
            } else if (info.kind == Kind::Sign || info.kind == Kind::Joiner) {
                most = info.cost;
            } else if (info.kind == Kind::Letter || info.kind == Kind::Mark) {
                const bool tabled = info.script != kNoScript && info.script < kCjk && !models.scripts[info.script].languages.empty();
                const size_t at = tabled ? info.index : 0;
                if (info.kind == Kind::Mark && at == 0) {
                    // A mark of a script's own goes with its letter and counts nothing; an accent
                    // makes a letter with the one before it: see RunBounds.
                    most = 0;
                } else if (!tabled) {
                    most = kUntabledLetter;
                } else {
                    Log into = models.scripts[info.script].into[at];
                    // Capitals lose the final form of sigma.
                    if (info.small == U'\u03C3') into = std::max(into, models.scripts[kGreek].into[LetterIndexOf(U'\u03C2', kGreek)]);
                    // A mark its script has as a letter is one of its word's, or on a letter of
                    // another script none.
                    if (info.kind == Kind::Mark) into = std::max(into, ToLog(kBroken));
                    most = FromLog(into);
                }
                if (info.kind == Kind::Letter && info.script != kLatin && info.script != kNoScript) scripts[info.script] = true;
                if (info.script != kLatin && info.script != kNoScript) reading.otherScript = true;
            }
        }
        return composing;
    }

    // The most each run can count in a single-byte reading, into its runBounds, after ByteBounds;
    // their sum, each as often as it stands. A run where an accent may make a letter with the one
    // before it counts its letters at most nothing.
    double RunBounds(Reading& reading)
    {
        reading.runBounds.clear();
        reading.runFree.clear();
        reading.runTightened.clear();
        double sum = 0;
        for (const Run& run : sample.runs) {
            bool composes = false;
            for (const uint8_t b : run.high) {
                const CharInfo& info = *infoBuffer[b];
                composes = composes || (info.kind == Kind::Mark && info.script == kNoScript);
            }
            double cost = composes ? 0 : FromLog(run.asciiBound);
            const auto* bytes = reinterpret_cast<const unsigned char*>(run.bytes.data());
            for (size_t i = 0; i < run.high.size(); ++i) {
                const uint8_t b = run.high[i];
                const CharInfo& info = *infoBuffer[b];
                const bool letter = info.kind == Kind::Letter || info.kind == Kind::Mark;
                cost += composes && letter ? 0 : mostBuffer[b];
                if (info.kind == Kind::Letter && info.script != kLatin && info.script != kNoScript) {
                    // A letter of another script glued to one of ASCII.
                    const size_t at = run.highAt[i];
                    const int beside = (at > 0 && IsAsciiLetter(bytes[at - 1])) + (at + 1 < run.bytes.size() && IsAsciiLetter(bytes[at + 1]));
                    cost += kScriptChange * beside;
                }
            }
            sum += cost * run.count;
            reading.runBounds.push_back(cost);
            reading.runFree.push_back(composes ? cost : cost - FromLog(run.asciiBound) + FromLog(run.asciiFree));
            reading.runTightened.push_back(!composes);
        }
        return sum;
    }

    // Makes a single-byte reading's runBounds where LookAt left them out.
    void EnsureRunBounds(Reading& reading)
    {
        if (reading.decoder->Type != ReadingDecoder::Kind::SingleByte || reading.runBounds.size() == sample.runs.size()) return;
        std::array<bool, kScripts> scripts{};
        ByteBounds(reading, scripts);
        RunBounds(reading);
    }

    void Exact(Reading& reading)
    {
        if (reading.stage == 2) return;
        if (reading.stage == 0) Read(reading);
        double score = reading.prior + reading.fixed;
        for (size_t s = 0; s < kScripts; ++s) {
            const auto script = static_cast<Script>(s);
            if (TheModels().scripts[script].languages.empty()) continue;
            if (script == kLatin) {
                score += LatinScore(reading);
                continue;
            }
            const auto& list = reading.words[s];
            if (list.empty()) continue;
            score += ScriptScore(list, script, reading.language[s]);
        }
        // A reading of Chinese, Japanese or Korean characters is a text in that language.
        if (reading.letters[kCjk] > 0) {
            using K = ReadingDecoder::Kind;
            const K kind = reading.decoder->Type;
            score += kind == K::ShiftJis || kind == K::EucJp ? cjkPrior[0]
                     : kind == K::Gbk || kind == K::Big5     ? cjkPrior[1]
                     : kind == K::EucKr                      ? cjkPrior[2]
                                                             : std::ranges::max(cjkPrior);
        }
        reading.score = score;
        reading.stage = 2;
    }

};

// Reads one run as a reading decoded it: everything but its words' languages.
void ReadingWeigher::State::ReadRun(const Run& run, ReadingDecoder::Kind kind, RunRead& read)
{
    using K = ReadingDecoder::Kind;
    const bool multiByte = kind != K::SingleByte && kind != K::Utf8 && kind != K::Converted;
    const CjkLogs& cjk = CjkLogsOf(kind);
    const CjkLogs& anyCjk = CjkLogsOf(K::Utf8);
    read.cost = 0;
    read.latinWeighed = false;
    read.broken = read.misread = read.cjk = read.cjkAlone = 0;
    read.quotes.fill(0);
    read.words.clear();
    read.bound.fill(0);
    read.letters.fill(0);
    read.alone.fill(0);
    double& cost = read.cost;
    small.clear();
    // The word being read.
    Script script = kNoScript;
    bool pastAscii = false, marks = false, digitBefore = run.before == kDigitBeside;
    bool turns = false;
    bool lastLower = false, lastPast = false;
    int upperRun = 0;
    bool upperRunPast = false;
    // What stood before the current character: 0 nothing, 1 a letter, 2 a digit.
    int before = run.before == kDigitBeside ? 2 : 0;
    // A sign waiting for what follows it.
    double pendingCost = 0;
    uint8_t pendingPlace = 0;
    int pendingBefore = 0;
    bool pendingAfterInitial = false;  // the letter before it stands alone
    bool pending = false;
    bool afterUnitSign = false;  // the word began glued after a sign of a unit: "C" of "21°C" is no word
    bool lastCjk = false;
    bool lastLatin = false;  // the character before was a Latin letter
    int cjkRun = 0;          // Chinese, Japanese or Korean letters in a row
    char32_t endMark = 0;    // a mark of Arabic's endings on the letter before
    const auto endCjkRun = [&] {
        if (cjkRun == 1) ++read.cjkAlone;
        cjkRun = 0;
    };
    const auto settleSign = [&](int after) {
        if (!pending) return;
        const bool misplaced = pendingBefore == 1 && after == 1
                                   ? !(pendingPlace & kBetween)
                                   : (pendingBefore == 1 && !(pendingPlace & kAfterLetter) &&
                                      !(pendingAfterInitial && (pendingPlace & kAfterInitial))) ||
                                         (after == 1 && !(pendingPlace & (kBeforeLetter | kBeforeUnit))) ||
                                         ((pendingBefore == 2 || after == 2) && !(pendingPlace & kByDigit));
        cost += pendingCost + (misplaced ? kMisplacedSign : 0);
        if (misplaced && pendingBefore == 1 && after == 1) ++read.misread;
        pending = false;
    };
    const auto closeWord = [&](bool digitAfter) {
        if (small.empty()) return;
        if (pastAscii) {
            if (turns) cost += kCaseTurns, ++read.misread;
            if (digitBefore || digitAfter) cost += kBesideDigit;
        }
        // The "C" of "21°C" is the unit of the degrees, no word of the text's language.
        const bool unit = afterUnitSign && small.size() == 1 && !pastAscii;
        const bool tabled = !unit && script != kNoScript && script < kCjk && !TheModels().scripts[script].languages.empty();
        if (tabled) {
            const uint32_t w = WordOf(script, marks ? Composed(small) : small, pastAscii);
            read.words.emplace_back(w, static_cast<uint8_t>(script));
            read.bound[script] += words[w].bound;
            read.letters[script] += static_cast<int>(small.size());
            if (small.size() == 1 && pastAscii) ++read.alone[script];
        } else if (pastAscii) {
            cost += kUntabledLetter * static_cast<double>(small.size());
        }
        small.clear();
        endMark = 0;
        script = kNoScript;
        pastAscii = marks = turns = false;
        lastLower = lastPast = false;
        upperRun = 0;
        upperRunPast = false;
        afterUnitSign = false;
    };
    for (const Unit& unit : units) {
        if (unit.cjk != kCjkNone && unit.cp == 0) {
            // A character of a multi-byte charset.
            const bool letter = unit.cjk != kCjkPunct && unit.cjk != kCjkSymbol && unit.cjk != kCjkFullwidth;
            closeWord(false);
            settleSign(letter ? 1 : 0);
            cost += cjk.log2[unit.cjk];
            ++read.cjk;
            ++cjkRun;
            if (letter && lastCjk) cost += cjk.unspaced;
            if (letter && lastLatin) cost += kScriptChange / 2;
            lastCjk = letter;
            lastLatin = false;
            before = letter ? 1 : 0;
            continue;
        }
        const CharInfo& info = InfoOf(unit.cp);
        if (info.script != kCjk && info.cjk == kCjkNone) endCjkRun();
        switch (info.kind) {
        case Kind::Letter: {
            if (small.empty()) afterUnitSign = pending && (pendingPlace & kBeforeUnit);
            settleSign(1);
            if (info.script == kCjk) {
                closeWord(false);
                cost += (multiByte ? cjk : anyCjk).log2[info.cjk];
                ++read.cjk;
                ++cjkRun;
                if (lastLatin) cost += kScriptChange / 2;
                lastCjk = true;
                lastLatin = false;
                before = 1;
                continue;
            }
            // Latin letters glued to Chinese or Japanese characters: a brand's name now and
            // then, a Latin word read as a multi-byte charset's characters ("sa頡ta") always.
            if (lastCjk && info.script == kLatin) cost += kScriptChange / 2;
            lastCjk = false;
            lastLatin = info.script == kLatin;
            const bool past = unit.cp >= 0x80;
            if (!small.empty() && info.script != script && script != kNoScript && info.script != kNoScript) {
                closeWord(false);
                cost += kScriptChange;
                ++read.misread;
            }
            if (small.empty()) digitBefore = before == 2;
            if (script == kNoScript) script = info.script;
            if (endMark != 0 && !(endMark == 0x064B && (unit.cp == 0x0627 || unit.cp == 0x0649)))
                cost += kMisplacedSign, ++read.misread;
            endMark = 0;
            // Case: a capital after small letters, or a small letter after two capitals, where a
            // letter past ASCII stands at the turn.
            if (info.upper && lastLower && (past || lastPast)) turns = true;
            if (info.lower && upperRun >= 2 && (past || upperRunPast || lastPast)) turns = true;
            if (info.upper) {
                upperRunPast = upperRun == 0 ? past : upperRunPast || past;
                ++upperRun;
            } else {
                upperRun = 0;
                upperRunPast = false;
            }
            lastLower = info.lower;
            lastPast = past;
            pastAscii = pastAscii || past;
            small += info.small ? info.small : unit.cp;
            before = 1;
            break;
        }
        case Kind::Mark:
            if (small.empty()) {
                // A mark on no letter.
                settleSign(0);
                cost += kBroken;
                ++read.broken;
                before = 0;
            } else if (info.script != kNoScript && info.script != script) {
                // A mark of one script's own on a letter of another ("isol้es").
                settleSign(0);
                cost += kBroken;
                ++read.broken;
            } else {
                small += unit.cp;
                marks = pastAscii = true;
                // Arabic's and Hebrew's vowels are seldom written in news; a mark of Arabic's
                // endings stands on a word's last letter, or before its last alef.
                if (info.script == kArabic || info.script == kHebrew) cost += unit.cp == 0x0651 ? kDoublingMark : kVowelMark;
                if (unit.cp >= 0x064B && unit.cp <= 0x064D) endMark = unit.cp;
            }
            break;
        case Kind::Digit:
            closeWord(true);
            settleSign(2);
            lastCjk = lastLatin = false;
            before = 2;
            break;
        case Kind::Sign: {
            const bool afterInitial = small.size() == 1;
            closeWord(false);
            settleSign(0);
            lastCjk = lastLatin = false;
            if (info.cjk == kCjkPunct || info.cjk == kCjkFullwidth) {
                cost += (multiByte ? cjk : anyCjk).log2[info.cjk];
                ++read.cjk;
                ++cjkRun;
                before = 0;
                break;
            }
            pending = true;
            pendingCost = info.cost;
            pendingPlace = info.place;
            pendingBefore = before;
            pendingAfterInitial = afterInitial;
            before = 0;
            switch (unit.cp) {
            case U'\u00AB': case U'\u2039': ++read.quotes[0]; break;
            case U'\u00BB': case U'\u203A': ++read.quotes[1]; break;
            case U'\u201E': ++read.quotes[2]; break;
            case U'\u201D': ++read.quotes[3]; break;
            case U'\u201C': ++read.quotes[4]; break;
            case U'\u00A1': ++read.quotes[5]; break;
            case U'\u00BF': ++read.quotes[6]; break;
            case U'\u2018': ++read.quotes[7]; break;
            case U'\u2019': ++read.quotes[8]; break;
            case U'\u201A': ++read.quotes[9]; break;
            default: break;
            }
            break;
        }
        case Kind::Broken:
            closeWord(false);
            settleSign(0);
            cost += kBroken;
            ++read.broken;
            lastCjk = lastLatin = false;
            before = 0;
            break;
        case Kind::Joiner:
            // Joiners and marks of direction go between the letters of Arabic and Hebrew
            // script; in other words they are what a misread byte makes.
            if (script == kArabic || script == kHebrew) {
                cost += info.cost;
            } else {
                cost += kRareSign + kMisplacedSign;
                ++read.misread;
            }
            break;
        case Kind::Between:
            closeWord(false);
            settleSign(0);
            lastCjk = lastLatin = false;
            before = 0;
            break;
        }
    }
    closeWord(run.after == kDigitBeside);
    settleSign(run.after == kDigitBeside ? 2 : 0);
    endCjkRun();
    // A blank between two characters of Chinese, Japanese or Korean: Korean stands blanks
    // between its words, Chinese and Japanese do not.
    if (run.spacedFromRun && !units.empty() && units.front().cjk != kCjkNone && units.front().cjk != kCjkPunct &&
        units.front().cjk != kCjkSymbol)
        cost += cjk.spaced - cjk.unspaced;
}

// Reads the sample as one reading does: what it costs beside its words, and the most its words can
// score, and its words, for Exact to weigh.
bool ReadingWeigher::State::Read(Reading& reading, double floor, const Reading* beside)
{
    using K = ReadingDecoder::Kind;
    const K kind = reading.decoder->Type;
    const size_t runs = sample.runs.size();
    EnsureRunBounds(reading);
    // A single-byte reading of Latin letters is weighed run by run, its Latin words in each
    // language, the runs still to read at the most LookAt gives them: once that cannot reach floor,
    // the rest is not read. Any other reading LookAt bounded run by run is read no further once
    // its words' bounds, as Read counts them, and the runs still to read cannot reach floor.
    const bool bounded = reading.runBounds.size() == runs;
    const bool byRuns = kind == K::SingleByte && !reading.otherScript && bounded;
    // Beside a single-byte reading weighed so, the runs both read alike count as they do in that
    // one from the first, and the others are read first.
    std::vector<uint8_t>& alike = alikeBuffer;
    alike.assign(runs, 0);
    if (byRuns && beside && beside->weighedByRuns && beside->stage == 2 && beside->runReadOf.size() == runs)
        for (size_t r = 0; r < runs; ++r)
            alike[r] = std::ranges::all_of(sample.runs[r].high,
                                           [&](uint8_t b) { return reading.decoder->Table[b] == beside->decoder->Table[b]; });
    std::vector<uint32_t>& order = orderBuffer;
    order.clear();
    for (size_t r = 0; r < runs; ++r)
        if (!alike[r]) order.push_back(static_cast<uint32_t>(r));
    for (size_t r = 0; r < runs; ++r)
        if (alike[r]) order.push_back(static_cast<uint32_t>(r));
    // In floats, four languages at a time: a sum of a few thousand bits is off by a thousandth at
    // most, which kFloatSlack covers. Read so, the runs still to read count their pairs of ASCII
    // letters in each language in sums (runTight) until read, the rest of their bound in rest.
    std::vector<float>& sums = readBuffer;
    double rest = 0;  // the most the runs still to read count
    double ahead = 0;  // what the runs read alike and still to read cost, as the other reads them
    const size_t latinCount = base[kLatin].size();
    if (byRuns) sums.assign(base[kLatin].begin(), base[kLatin].end());
    for (size_t r = 0; r < runs && bounded; ++r) {
        const int count = sample.runs[r].count;
        if (!alike[r]) {
            if (!byRuns) {
                rest += reading.runBounds[r] * count;
                continue;
            }
            rest += reading.runFree[r] * count;
            if (reading.runTightened[r]) {
                const float* tight = &runTight[r * latinCount];
                const auto times = static_cast<float>(count);
                for (size_t l = 0; l < latinCount; ++l) sums[l] += times * tight[l];
            }
            continue;
        }
        RunRead& read = runReads[beside->runReadOf[r]];
        ahead += read.cost * count;
        const std::vector<float>& latin = LatinOf(read);
        const auto times = static_cast<float>(count);
        for (size_t l = 0; l < latin.size(); ++l) sums[l] += times * latin[l];
    }
    if (byRuns && beside && reading.prior + ahead + rest + MostOf(sums) + kFloatSlack < floor) {
        // It cannot beat that one by the runs they read apart, whatever they hold.
        reading.bound = reading.prior + ahead + rest + MostOf(sums) + kFloatSlack;
        return false;
    }
    double fixed = 0;
    std::array<int, kScripts> alone{};
    std::array<int, kScripts> letters{};
    std::array<double, kScripts> bounds{};
    for (auto& list : reading.words) list.clear();
    reading.runReadOf.assign(runs, 0);
    int broken = 0;
    int misread = 0;
    int cjkAlone = 0;
    std::array<int, 10> quotes{};
    for (const uint32_t r : order) {
        Run& run = sample.runs[r];
        size_t at;
        if (alike[r]) {
            at = beside->runReadOf[r];
        } else {
            units.clear();
            key.clear();
            uint64_t hash = 14695981039346656037ull;
            if (kind == K::SingleByte) {
                // Its ASCII reads as in every single-byte reading: its bytes past ASCII tell its
                // reading apart, and it is decoded whole only when first read so.
                key += static_cast<char32_t>(0x1100FF);
                for (const uint8_t b : run.high) {
                    const char32_t c = reading.decoder->Table[b];
                    key += c;
                    hash = (hash ^ c) * 1099511628211ull;
                }
            } else if (kind == K::Utf8) {
                DecodeUtf8Run(run.bytes, units);
            } else if (kind == K::Converted) {
                converted.clear();
                if (reading.decoder->Convert) reading.decoder->Convert(run.bytes, converted);
                for (const char32_t c : converted) units.push_back({c ? c : kReplacement, kCjkNone});
            } else {
                DecodeMultiByte(run.bytes, kind, units);
            }
            // Near charsets read most runs alike: each different reading of a run is weighed
            // once. The characters read, classes of a multi-byte charset's past every code point,
            // and such a reading's kind, as its language weighs the classes.
            const bool multiByte = kind != K::SingleByte && kind != K::Utf8 && kind != K::Converted;
            if (multiByte) key += static_cast<char32_t>(0x110000 + static_cast<unsigned>(kind));
            if (kind != K::SingleByte)
                for (const Unit& unit : units) {
                    const char32_t c = unit.cp ? unit.cp : static_cast<char32_t>(0x110100 + unit.cjk);
                    key += c;
                    hash = (hash ^ c) * 1099511628211ull;
                }
            at = runReads.size();
            for (const auto& [seenHash, index] : run.read)
                if (seenHash == hash && runReads[index].key == key) at = index;
            if (at == runReads.size()) {
                if (kind == K::SingleByte) DecodeSingleByte(run.bytes, *reading.decoder, units);
                RunRead& read = runReads.push();
                ReadRun(run, kind, read);
                read.key = key;
                run.read.emplace_back(hash, at);
            }
        }
        reading.runReadOf[r] = static_cast<uint32_t>(at);
        RunRead* read = &runReads[at];
        fixed += read->cost * run.count;
        if (bounded && !alike[r]) {
            rest -= (byRuns ? reading.runFree[r] : reading.runBounds[r]) * run.count;
            double most = reading.prior + fixed + ahead + rest;
            if (byRuns) {
                const std::vector<float>& latin = LatinOf(*read);
                const auto times = static_cast<float>(run.count);
                if (reading.runTightened[r]) {
                    const float* tight = &runTight[r * latinCount];
                    if (latin.empty())
                        for (size_t l = 0; l < latinCount; ++l) sums[l] -= times * tight[l];
                    else
                        for (size_t l = 0; l < latinCount; ++l) sums[l] += times * (latin[l] - tight[l]);
                    most += MostOf(sums) + kFloatSlack;
                } else {
                    most += AddedMost(sums, latin, times) + kFloatSlack;
                }
            } else {
                for (size_t s = 0; s < kScripts; ++s) most += bounds[s] + read->bound[s] * run.count;
                most += mostBase[kLatin] + reading.otherPriors;
            }
            if (most < floor) {
                for (auto& list : reading.words) list.clear();
                reading.runReadOf.clear();
                reading.bound = most;
                return false;
            }
        } else if (alike[r]) {
            ahead -= read->cost * run.count;
        }
        broken += read->broken * run.count;
        misread += read->misread * run.count;
        letters[kCjk] += read->cjk * run.count;
        cjkAlone += read->cjkAlone * run.count;
        for (size_t q = 0; q < quotes.size(); ++q) quotes[q] += read->quotes[q] * run.count;
        for (size_t s = 0; s < kScripts; ++s) {
            letters[s] += read->letters[s] * run.count;
            alone[s] += read->alone[s] * run.count;
            bounds[s] += read->bound[s] * run.count;
        }
        for (const auto& [w, script] : read->words) {
            auto& list = reading.words[script];
            if (!list.empty() && list.back().first == w) list.back().second += run.count;
            else list.emplace_back(w, run.count);
        }
    }
    // A letter alone amid the words of another script is a sign read as a letter: "и" amid
    // Italian, "й" for "©" amid English.
    size_t main = kLatin;
    const auto lettersOf = [&](size_t s) { return letters[s] + (s == kLatin ? asciiLetters : 0); };
    for (size_t s = 0; s < kScripts; ++s)
        if (lettersOf(s) > lettersOf(main)) main = s;
    for (size_t s = 0; s < kScripts; ++s)
        if (s != main) fixed += kAloneAmidOtherScript * alone[s];
    if (main != kCjk) fixed += kCjkAmidOtherScript * cjkAlone;
    // Quotes that open none they close, or close none they open: "»" for Slovak's "ť". English
    // and German write the same quote to open and to close.
    const int guillemets = std::abs(quotes[0] - quotes[1]);
    const int doubles = std::abs(quotes[2] - quotes[3]);
    // Spanish opens what "!" and "?" close.
    // A single quote opened is closed by "’", which is also an apostrophe; German closes "‚" with "‘".
    const int singles = std::max(0, quotes[7] - quotes[8] - quotes[9]);
    const int unmatched = guillemets + std::max(0, doubles - quotes[4]) + std::max(0, quotes[4] - doubles) % 2 +
                          std::max(0, quotes[5] - sample.exclamations) + std::max(0, quotes[6] - sample.questions) +
                          singles;
    fixed += kMisplacedSign * unmatched;
    reading.fixed = fixed;
    reading.broken = broken;
    reading.misread = misread;
    reading.letters = letters;
    reading.language.fill(-1);
    double bound = reading.prior + fixed;
    const Models& models = TheModels();
    for (size_t s = 0; s < kScripts; ++s) {
        const auto script = static_cast<Script>(s);
        if (models.scripts[script].languages.empty() || (letters[s] == 0 && script != kLatin)) continue;
        bound += mostBase[s] + bounds[s];
    }
    // Read run by run, its Latin words are weighed already: the bound is its score.
    reading.bound = byRuns ? reading.prior + fixed + MostOf(sums) + kFloatSlack : bound;
    reading.stage = 1;
    reading.weighedByRuns = byRuns;
    return true;
}

ReadingWeigher::ReadingWeigher(std::string_view sample, std::span<const std::string_view> likelier)
{
    auto& idle = State::Idle();
    if (idle.empty()) {
        state_ = std::make_unique<State>();
    } else {
        state_ = std::move(idle.back());
        idle.pop_back();
    }
    state_->Reset(sample, likelier);
}

ReadingWeigher::~ReadingWeigher()
{
    // A few are enough for the weighers a thread holds at once.
    if (auto& idle = State::Idle(); idle.size() < 4) idle.push_back(std::move(state_));
}

size_t ReadingWeigher::Add(const ReadingDecoder& decoder, double prior)
{
    State::Reading& reading = state_->readings.push();
    reading.decoder = &decoder;
    reading.prior = prior;
    reading.fixed = reading.bound = reading.score = 0;
    reading.broken = reading.misread = reading.stage = 0;
    for (auto& list : reading.words) list.clear();
    reading.alike.reset();
    reading.language.fill(-1);
    reading.letters.fill(0);
    reading.runBounds.clear();
    reading.runFree.clear();
    reading.runTightened.clear();
    reading.otherScript = false;
    reading.weighedByRuns = false;
    reading.otherPriors = 0;
    reading.runReadOf.clear();
    reading.latinSums.clear();
    reading.presentHash = 0;
    if (decoder.Type == ReadingDecoder::Kind::SingleByte) {
        // Its characters for the bytes of the sample, hashed: only readings of the same hash may
        // read alike.
        uint64_t hash = 14695981039346656037ull;
        for (const uint8_t b : state_->sample.present) hash = (hash ^ decoder.Table[b]) * 1099511628211ull;
        reading.presentHash = hash;
        for (size_t r = 0; r + 1 < state_->readings.size() && !reading.alike; ++r) {
            const State::Reading& other = state_->readings[r];
            if (other.decoder->Type != ReadingDecoder::Kind::SingleByte || other.alike || other.presentHash != hash)
                continue;
            bool same = true;
            for (const uint8_t b : state_->sample.present) same = same && other.decoder->Table[b] == decoder.Table[b];
            if (same) reading.alike = r;
        }
    }
    if (reading.alike) {
        // Its bytes read as that one's: so do its bounds.
        const State::Reading& other = state_->readings[*reading.alike];
        reading.bound = other.bound - other.prior + prior;
        reading.runBounds = other.runBounds;
        reading.runFree = other.runFree;
        reading.runTightened = other.runTightened;
        reading.otherPriors = other.otherPriors;
        reading.otherScript = other.otherScript;
    } else {
        state_->LookAt(reading);
    }
    return state_->readings.size() - 1;
}

std::optional<size_t> ReadingWeigher::Best()
{
    auto& readings = state_->readings;
    if (readings.empty()) return std::nullopt;
    // The readings by the most each can score, the likeliest first, each read further as it comes
    // first: one whose bound falls short of the best score so far cannot win.
    const auto later = [&](size_t a, size_t b) {
        return readings[a].bound < readings[b].bound || (readings[a].bound == readings[b].bound && a > b);
    };
    std::vector<size_t>& queue = state_->queue;
    queue.resize(readings.size());
    std::iota(queue.begin(), queue.end(), 0);
    std::ranges::make_heap(queue, later);
    std::optional<size_t> best;
    const auto beats = [&](double score, size_t r) {
        if (!best) return true;
        const double top = readings[*best].score;
        return score > top + kSameScore || (score >= top - kSameScore && r < *best);
    };
    while (!queue.empty()) {
        std::ranges::pop_heap(queue, later);
        const size_t r = queue.back();
        queue.pop_back();
        State::Reading& reading = readings[r];
        if (best && reading.bound < readings[*best].score - kSameScore) break;
        if (!beats(reading.bound, r)) continue;
        if (reading.alike) {
            // It scores what the one it reads alike scores, but for the prior: it wins only where
            // its prior is the higher, and then as that one does.
            State::Reading& other = readings[*reading.alike];
            if (reading.prior <= other.prior) continue;
            // That one waits in the queue by its bound, which weighing it lowers.
            state_->Exact(other);
            std::ranges::make_heap(queue, later);
            reading.score = other.score - other.prior + reading.prior;
            reading.fixed = other.fixed;
            reading.language = other.language;
            reading.letters = other.letters;
            reading.broken = other.broken;
            reading.misread = other.misread;
            reading.runReadOf = other.runReadOf;
            reading.latinSums = other.latinSums;
            reading.stage = 2;
            if (beats(reading.score, r)) best = r;
            continue;
        }
        if (reading.stage == 0) {
            // Read no further than it can beat the best so far.
            const double floor = best ? readings[*best].score + (r < *best ? -kSameScore : kSameScore)
                                      : -std::numeric_limits<double>::infinity();
            if (!state_->Read(reading, floor, best ? &readings[*best] : nullptr)) continue;
            if (!reading.weighedByRuns) {
                queue.push_back(r);
                std::ranges::push_heap(queue, later);
                continue;
            }
        }
        state_->Exact(reading);
        if (beats(reading.score, r)) best = r;
    }
    return best;
}

double ReadingWeigher::Score(size_t reading)
{
    state_->Exact(state_->readings.at(reading));
    return state_->readings[reading].score;
}

std::string_view ReadingWeigher::Language(size_t reading)
{
    State::Reading& read = state_->readings.at(reading);
    state_->Exact(read);
    size_t main = kLatin;
    for (size_t s = 0; s < kScripts; ++s)
        if (read.letters[s] > read.letters[main]) main = s;
    if (main >= kCjk || read.language[main] < 0) return {};
    const Models& models = TheModels();
    return models.languages[models.scripts[main].languages[static_cast<size_t>(read.language[main])]].source->Code;
}

int ReadingWeigher::Broken(size_t reading)
{
    state_->Exact(state_->readings.at(reading));
    return state_->readings[reading].broken;
}

bool ReadingWeigher::ReadsEveryWord(size_t reading)
{
    State::Reading& read = state_->readings.at(reading);
    state_->Exact(read);
    return read.broken == 0 && read.misread == 0;
}

TextWeight WeighText(std::string_view utf8, std::span<const std::string_view> likelier)
{
    ReadingDecoder decoder;
    decoder.Type = ReadingDecoder::Kind::Utf8;
    ReadingWeigher weigher(utf8, likelier);
    const size_t at = weigher.Add(decoder, 0);
    return {weigher.Score(at), weigher.Broken(at), weigher.Language(at)};
}

} // namespace tidewell
