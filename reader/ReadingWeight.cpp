#include "reader/ReadingWeight.h"

#include "reader/LetterPairs.h"
#include "reader/TextView.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

namespace tidewell {

namespace {

constexpr uint32_t kNoCharacter = 0xFFFFFFFF;
constexpr int kAgainst = 3;
// What a character of a script without tables counts for (Han, kana, Hangul), in a word that reads:
// about what a letter of an alphabet in a word its language writes counts.
constexpr int kCharacterWeight = 2;

// ---------------------------------------------------------------------------------------------
// What a character is to a word.

enum class Kind : uint8_t { Between, Digit, Broken, Letter, Mark, Sign, Joiner };
enum class Case : uint8_t { None, Capital, Small };

// Signs that stand beside words: before one (currency, degrees, marks of rights), after one (marks
// of rights and trade), and the superscript digits of units ("m²").
enum SignPlace : uint8_t { kAnywhereApart = 0, kMayLead = 1, kMayClose = 2, kOfUnits = 4 };

constexpr int kHan = USCRIPT_HAN;
constexpr int kNoScript = -1;

struct CharInfo {
    uint32_t cp = kNoCharacter;
    Kind kind = Kind::Between;
    Case letterCase = Case::None;
    uint8_t signPlace = kAnywhereApart;
    bool rare = false;  // a letter of no text in its script: the half-width katakana
    bool apart = false;  // a mark of punctuation that never stands between two letters
    bool pairable = true;  // a letter of an alphabet the tables of pairs may know
    int16_t script = kNoScript;
    uint32_t lower = 0;
};

CharInfo Classify(uint32_t cp)
{
    CharInfo info;
    info.cp = cp;
    const auto c = static_cast<UChar32>(cp);
    if (cp < 0x80) {
        const char lower = LowerAscii(static_cast<char>(cp));
        if (lower >= 'a' && lower <= 'z') {
            info.kind = Kind::Letter;
            info.script = USCRIPT_LATIN;
            info.letterCase = lower == static_cast<char>(cp) ? Case::Small : Case::Capital;
            info.lower = static_cast<uint32_t>(lower);
        } else if (cp >= '0' && cp <= '9') {
            info.kind = Kind::Digit;
        } else if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') {
            info.kind = Kind::Broken;
        }
        return info;
    }
    if (cp == 0xFFFD) {
        info.kind = Kind::Broken;
        return info;
    }
    const uint32_t mask = U_GET_GC_MASK(c);
    if (cp == 0xB5) {
        // The micro sign, a letter by its category, is the prefix of a unit ("µs").
        info.kind = Kind::Sign;
        info.signPlace = kMayLead;
    } else if (cp >= 0x2B0 && cp <= 0x2FF) {
        // The spacing accents ("ˇ", "˘"), some of them letters by their category, are signs
        // of a word as "´" is.
        info.kind = Kind::Sign;
    } else if (mask & (U_GC_CN_MASK | U_GC_CO_MASK | U_GC_CS_MASK | U_GC_CC_MASK)) {
        // Unassigned, private, surrogates, and the control characters, those of C1 among them.
        info.kind = Kind::Broken;
    } else if (mask & U_GC_CF_MASK) {
        info.kind = Kind::Joiner;
    } else if (mask & U_GC_M_MASK) {
        info.kind = Kind::Mark;
        // A mark of one script's own (Arabic's vowels, Thai's tones) goes on that script's letters.
        UScriptCode scripts[4];
        UErrorCode error = U_ZERO_ERROR;
        const int count = uscript_getScriptExtensions(c, scripts, 4, &error);
        if (U_SUCCESS(error) && count >= 1 && scripts[0] != USCRIPT_INHERITED && scripts[0] != USCRIPT_COMMON)
            info.script = static_cast<int16_t>(scripts[0]);
    } else if (mask & U_GC_L_MASK) {
        info.kind = Kind::Letter;
        UErrorCode error = U_ZERO_ERROR;
        int script = uscript_getScript(c, &error);
        if (U_FAILURE(error) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED) script = kNoScript;
        if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA || script == USCRIPT_KATAKANA_OR_HIRAGANA)
            script = kHan;
        info.script = static_cast<int16_t>(script);
        info.letterCase = u_isupper(c) || u_istitle(c) ? Case::Capital : u_islower(c) ? Case::Small : Case::None;
        info.rare = cp >= 0xFF66 && cp <= 0xFF9D;
        info.lower = static_cast<uint32_t>(u_tolower(c));
        // The letters legacy charsets hold, which the tables of pairs know; those of full width,
        // of phonetics and the like are no language's alphabet.
        info.pairable = cp <= 0x24F || (cp >= 0x370 && cp <= 0x3FF) || (cp >= 0x400 && cp <= 0x52F) ||
                        (cp >= 0x590 && cp <= 0x6FF) || (cp >= 0xE00 && cp <= 0xE7F) || (cp >= 0x1E00 && cp <= 0x1FFF);
    } else if (mask & U_GC_ND_MASK) {
        info.kind = Kind::Digit;
    } else if (mask & (U_GC_Z_MASK | U_GC_P_MASK)) {
        // "§" and "¶" are punctuation by their category, but stand inside words as no mark of
        // punctuation does when they are letters read in the wrong charset.
        info.kind = cp == 0xA7 || cp == 0xB6 ? Kind::Sign : Kind::Between;
        // Marks of punctuation that stand at the edge of a word, never between two letters:
        // "u¿ytkownika" is Polish read in the wrong charset. The apostrophe, the middle dot of
        // Catalan and the dashes do stand between letters, and so do the marks of Chinese and
        // Japanese, whose sentences run on without a blank: "した。防衛".
        info.apart = cp >= 0x80 && cp < 0x3000 && info.kind == Kind::Between && !(mask & U_GC_Z_MASK) &&
                     cp != 0x2019 && cp != 0xB7 && cp != 0x2027 && !(cp >= 0x2010 && cp <= 0x2015) && cp != 0x2026;
    } else if (!(cp <= 0x2FF || (cp >= 0x2000 && cp <= 0x22FF) || (cp >= 0x2500 && cp <= 0x25FF))) {
        // Symbols no single-byte charset holds stand apart from words, as "㈱" before a name.
        info.kind = Kind::Between;
    } else {
        // Symbols and the other numbers: in a word, a letter of another charset read as one.
        info.kind = Kind::Sign;
        if ((mask & U_GC_SC_MASK) || cp == 0xB0 || cp == 0x2116) info.signPlace |= kMayLead;
        if (cp == 0xA9 || cp == 0xAE || cp == 0x2122) info.signPlace |= kMayLead | kMayClose;
        if (cp == 0xB2 || cp == 0xB3 || cp == 0xB9) info.signPlace |= kOfUnits;
    }
    return info;
}

// ICU's look-ups cost many times a word's other work: the characters of a text are few, and kept
// here once looked up.
const CharInfo& InfoOf(uint32_t cp)
{
    thread_local std::array<CharInfo, 1024> kept;
    CharInfo& entry = kept[(cp ^ (cp >> 10)) & 0x3FF];
    if (entry.cp != cp) entry = Classify(cp);
    return entry;
}

// ---------------------------------------------------------------------------------------------
// How the languages of a script pair their letters (reader/LetterPairs.h).

// The languages with tables, by script.
struct Scripts {
    std::vector<std::pair<int, std::vector<const LetterPairLanguage*>>> languages;

    const std::vector<const LetterPairLanguage*>* Of(int script) const
    {
        for (const auto& [code, list] : languages)
            if (code == script) return &list;
        return nullptr;
    }
};

const Scripts& TheScripts()
{
    static const Scripts scripts = [] {
        Scripts made;
        for (const LetterPairLanguage& language : LetterPairLanguages()) {
            auto found = std::ranges::find_if(made.languages, [&](const auto& s) { return s.first == language.Script; });
            if (found == made.languages.end()) {
                made.languages.push_back({language.Script, {}});
                found = made.languages.end() - 1;
            }
            found->second.push_back(&language);
        }
        return made;
    }();
    return scripts;
}

// A pair's weight in a language, from how often it comes after its first letter and before its
// second, whichever is more ("ďá" is common though "ď" is rare), in halves of log2: 3 for one in
// eight or more, down to -1 below one in two thousand. A pair the language never writes: one less
// than once in eight thousand, or one a large dictionary holds hardly at all (less than once in a
// hundred thousand words) where both its letters are more than ten times as common ("jà" of
// "déjà" is not: "à" is rare too).
constexpr int kPairSteps[] = {-6, -10, -14, -18, -22};  // weights 3, 2, 1, 0, -1 from here down
constexpr int kNeverShare = -26;
constexpr int kRarePair = 34;
constexpr int kRareLetter = 7;

// A text's language is the one its words are likeliest in, by how likely each pair follows in it,
// in halves of log2; a pair a language never writes as one in sixteen thousand. Each word counts
// by how much less likely a language writes it than the one that writes it likeliest, but a word
// with letters past ASCII no more than a few pairs' worth, one of ASCII alone (which every reading
// reads alike) twice that, and a language that never writes a word loses a little more. The
// languages of the feed's country are likelier.
constexpr int kNeverLikely = -28;
constexpr int kWordDeficit = 8;
constexpr int kAsciiWordDeficit = 16;
constexpr int kNeverWrites = 4;
constexpr int kLikelier = 24;

// The pairs of a word's letters of ASCII tell how well its language fits it, at half the weight of
// those that read otherwise in another charset: "þinios" is no Icelandic, "žinios" Lithuanian.
constexpr int kAsciiShare = 2;

struct PairRead {
    int weight = 0;
    int likely = kNeverLikely;
};

PairRead ReadPair(const LetterPairLanguage& language, int first, int second, bool& never)
{
    const size_t width = language.Letters.size() + 1;
    const int pair = language.Pairs[static_cast<size_t>(first) * width + static_cast<size_t>(second)];
    if (pair == 0) {
        never = true;
        return {0, kNeverLikely};
    }
    const int after = pair - language.LetterCounts[first];
    const int share = std::max(after, pair - language.LetterCounts[second]);
    const PairRead read{0, std::max(kNeverLikely, std::min(0, after))};
    // A pair of a letter the dictionary itself holds a handful of times ("ù" of "où") is judged by
    // its share alone.
    const int rarer = std::min(language.LetterCounts[first], language.LetterCounts[second]);
    if ((pair < language.LetterCounts[0] - kRarePair && rarer >= pair + kRareLetter) || share < kNeverShare) {
        never = true;
        return read;
    }
    int weight = 3;
    for (const int step : kPairSteps) {
        if (share >= step) return {weight, read.likely};
        --weight;
    }
    return {weight, read.likely};
}

// A word's letters, small, composed (windows-1258 writes Vietnamese accents as marks of their
// own), with the marks no letter takes left out.
std::u32string ComposedWord(const std::u32string& letters, bool marks)
{
    if (!marks) return letters;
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
    int32_t length = U_SUCCESS(error) ? unorm2_normalize(nfc, utf16.data(), static_cast<int32_t>(utf16.size()),
                                                         composed.data(), static_cast<int32_t>(composed.size()), &error)
                                      : 0;
    if (U_FAILURE(error)) return letters;
    composed.resize(static_cast<size_t>(length));
    std::u32string out;
    for (size_t i = 0; i < composed.size(); ++i) {
        char32_t c = composed[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < composed.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (composed[++i] - 0xDC00);
        out += c;
    }
    return out;
}

// Whether a script stands blanks between its words: Thai and its neighbours write a sentence as one
// run of letters.
bool SpacesWords(int script)
{
    return script != USCRIPT_THAI && script != USCRIPT_LAO && script != USCRIPT_KHMER && script != USCRIPT_MYANMAR;
}

// A word whose letters past ASCII are weighed by its language's pairs.
struct PairedWord {
    std::u32string letters;  // small
    int pastAscii = 0;
    int script = kNoScript;
    bool digit = false;  // a digit stands right before or after it: "€49" read as "А49"
    bool humped = false;  // a capital inside, as brands write it: allowed, but no evidence
};

// How a word reads in one language.
struct Judged {
    int score = 0;      // its pairs that hold a letter past ASCII, each -1 to 2
    int likely = 0;     // how likely the language writes it: all its pairs, in halves of log2
    int asciiScore = 0;  // its other pairs, each -1 to 3
    int nevers = 0;     // pairs the language never writes, two for each letter it lacks
    int missing = 0;    // letters it lacks
    bool clean = true;  // none of those
};

// The letter a language writes for another its legacy charsets lack: they wrote Romanian's "ș" and
// "ț" with a cedilla, "ş" and "ţ".
char32_t TwinOf(char32_t letter)
{
    switch (letter) {
    case U'\u015F': return U'\u0219';
    case U'\u0219': return U'\u015F';
    case U'\u0163': return U'\u021B';
    case U'\u021B': return U'\u0163';
    // Persian's yeh and kaf, which windows-1256 writes as Arabic's.
    case U'\u064A': return U'\u06CC';
    case U'\u06CC': return U'\u064A';
    case U'\u0643': return U'\u06A9';
    case U'\u06A9': return U'\u0643';
    default: return 0;
    }
}

Judged Judge(const PairedWord& word, const LetterPairLanguage& language)
{
    Judged judged;
    int before = 0;  // the edge of the word; -1 after a letter the language lacks
    bool beforePast = false;
    for (size_t i = 0; i <= word.letters.size(); ++i) {
        int index = 0;
        bool past = false;
        if (i < word.letters.size()) {
            char32_t letter = word.letters[i];
            // Capitals lose the final form of sigma.
            if (letter == U'\u03C3' && i + 1 == word.letters.size() && word.letters.size() > 1) letter = U'\u03C2';
            past = letter >= 0x80;
            index = language.IndexOf(letter);
            if (index == 0 && TwinOf(letter)) index = language.IndexOf(TwinOf(letter));
            if (index == 0) {
                // Marks that are no letter of the language go with the letter they stand on.
                if (u_getIntPropertyValue(static_cast<UChar32>(letter), UCHAR_GENERAL_CATEGORY) == U_NON_SPACING_MARK)
                    continue;
                // A letter the language lacks: both its pairs are ones it never writes.
                ++judged.nevers;
                ++judged.missing;
                judged.likely += kNeverLikely;
                before = -1;
                beforePast = past;
                continue;
            }
        }
        if (before < 0) {
            ++judged.nevers;
            judged.likely += kNeverLikely;
        } else {
            bool never = false;
            const PairRead read = ReadPair(language, before, index, never);
            judged.likely += read.likely;
            if (never) ++judged.nevers;
            else if (past || beforePast) judged.score += read.weight;
            else judged.asciiScore += read.weight;
        }
        before = index;
        beforePast = past;
    }
    judged.clean = judged.nevers == 0;
    return judged;
}

// A word judged in each language of its script. The readings of one text share most of their words
// (those of ASCII, and those near charsets read alike): each thread keeps the words it judged last,
// a few hundred, a kilobyte each. What a thread keeps is let go of before a text is weighed, never
// while, so that what it hands out stays put for the text's weighing.
std::unordered_map<std::u32string, std::vector<Judged>>& KeptWords()
{
    thread_local std::unordered_map<std::u32string, std::vector<Judged>> kept;
    return kept;
}

void LetGoOfKeptWords()
{
    constexpr size_t kKeptWords = 512;
    if (KeptWords().size() >= kKeptWords) KeptWords().clear();
}

const std::vector<Judged>& JudgedInEach(const PairedWord& word, const std::vector<const LetterPairLanguage*>& languages)
{
    auto& kept = KeptWords();
    if (const auto found = kept.find(word.letters); found != kept.end()) return found->second;
    std::vector<Judged> judged;
    judged.reserve(languages.size());
    for (const LetterPairLanguage* language : languages) judged.push_back(Judge(word, *language));
    return kept.emplace(word.letters, std::move(judged)).first->second;
}

// ---------------------------------------------------------------------------------------------
// Words

struct Word {
    int letters = 0;           // letters, ASCII ones too
    int pastAscii = 0;         // letters and marks past ASCII
    int signsPastAscii = 0;
    bool nonAscii = false;     // holds a character past ASCII
    bool bad = false;
    bool digit = false;        // a digit stands right before it
    bool marksInside = false;
    int script = kNoScript;
    Case lastCase = Case::None;
    bool hump = false;         // a capital after a small letter, waiting for a small one
    int humps = 0;             // such capitals
    int marks = 0;             // marks in a row
    bool afterLetter = false;  // the last character was a letter or a mark
    bool signAfter = false;    // a sign after a letter that may close no word
    bool unitSign = false;     // a superscript digit after the letters
    bool signBefore = false;   // a sign before the first letter that may lead none
    bool rare = false;         // holds a letter of no text
    bool syllable = false;     // its one letter is a character of Han or a syllable of Hangul
    bool pairable = true;      // all its letters are of alphabets the tables of pairs may know
    uint32_t endMark = 0;      // a mark of Arabic that ends a word, on the last letter
    std::u32string lower;      // its letters and marks, small
};

struct Weigher {
    ReadingWeight weight;
    Word word;
    bool afterDigit = false;  // the last character was a digit
    // A mark of punctuation that stands apart from the letter that follows: one right after a
    // letter, or a closing quote after a blank.
    bool apartAfterLetter = false;
    bool lastWasDegree = false;
    int foreign = 0;          // words no language of the text writes but another does
    int words = 0;            // words with letters past ASCII judged
    int oddWords = 0;         // of those, the ones that count against the text
    std::vector<PairedWord> paired;
    std::span<const std::string_view> likelier;
    std::vector<std::pair<int, int>> scripts;  // letters past ASCII of each script
    std::vector<std::pair<int, int>> written;  // letters of each script, ASCII ones too
    int asciiLetters = 0;                      // which are counted apart till the end
    int mostWritten = kNoScript;               // the script most of those are of

    static void Count(std::vector<std::pair<int, int>>& counts, int script, int more = 1)
    {
        for (auto& [known, times] : counts)
            if (known == script) {
                times += more;
                return;
            }
        counts.emplace_back(script, more);
    }

    void Against(int characters)
    {
        weight.Score -= kAgainst * characters;
        weight.Against += characters;
    }

    // A word broken by its case, signs, scripts or marks, or a sign where no text has one.
    void Misshapen(int characters = 1)
    {
        ++words, ++oddWords, ++weight.Misshapen, ++weight.AlienWords;
        Against(characters);
    }

    void Reset()
    {
        word = Word{};
    }

    // Ends the word; digitAfter when a digit follows it at once.
    void Close(bool digitAfter = false)
    {
        Word& w = word;
        if (w.letters == 0 && !w.nonAscii) {
            Reset();
            return;
        }
        if (w.hump) w.bad = true;
        if (w.signAfter && !(w.unitSign && w.letters <= 2 && w.pastAscii == 0)) w.bad = true;
        weight.Letters += w.pastAscii;
        if (!w.nonAscii) {
            // Words of ASCII alone read alike in every reading, but tell the text's language.
            if (!w.bad && w.letters >= 2 && !w.digit && !digitAfter && w.script != kNoScript && TheScripts().Of(w.script))
                paired.push_back({w.lower, 0, w.script, false, w.humps > 0});
            Reset();
            return;
        }
        if (w.bad) {
            Misshapen(std::max(1, w.pastAscii + w.signsPastAscii));
        } else if (w.letters > 0 && w.pairable && w.script != kNoScript && TheScripts().Of(w.script)) {
            paired.push_back({ComposedWord(w.lower, w.marksInside), w.pastAscii, w.script, w.digit || digitAfter, w.humps > 0});
        } else if (w.pastAscii == 1 && w.letters == 1 && !w.syllable) {
            // A letter of a script without tables standing alone tells nothing; a character of
            // Han or a syllable of Hangul often is a word.
        } else if (w.letters > 0 && !w.digit && !digitAfter) {
            ++words;
            weight.Score += kCharacterWeight * w.pastAscii;
            if (w.rare) Against(1), weight.Score -= 1, ++oddWords;
        }
        Reset();
    }

    void Letter(const CharInfo& c)
    {
        Word& w = word;
        // Arabic's marks of a word's end stand on its last letter, or before a last alef.
        if (w.endMark && !(w.endMark == 0x064B && (c.cp == 0x0627 || c.cp == 0x0649))) w.bad = true;
        w.endMark = 0;
        if (w.letters == 0 && !w.nonAscii) w.digit = afterDigit;
        if (w.signAfter || w.signBefore) w.bad = true;
        w.signAfter = w.unitSign = w.signBefore = false;
        if (c.script != kNoScript) {
            if (w.script == kNoScript) w.script = c.script;
            else if (w.script != c.script) w.bad = true;
        }
        if (c.letterCase == Case::Capital) {
            // One capital inside a word, as brands write it; not two, and not an accented Latin
            // one ("výÌa" is Vietnamese read in the wrong charset).
            if (w.hump || (w.lastCase == Case::Small && w.humps++ > 0)) w.bad = true;
            if (w.lastCase == Case::Small && c.script == USCRIPT_LATIN && c.cp >= 0x80) w.bad = true;
            if (w.lastCase == Case::Small) w.hump = true;
            w.lastCase = Case::Capital;
        } else if (c.letterCase == Case::Small) {
            w.hump = false;
            w.lastCase = Case::Small;
        }
        ++w.letters;
        w.pairable = w.pairable && c.pairable;
        w.lower += static_cast<char32_t>(c.lower ? c.lower : c.cp);
        if (c.cp < 0x80) ++asciiLetters;
        else if (c.script != kNoScript) Count(written, c.script);
        if (c.cp >= 0x80) {
            w.nonAscii = true;
            ++w.pastAscii;
            if (c.script != kNoScript) Count(scripts, c.script);
            w.rare = w.rare || c.rare;
            w.syllable = c.script == kHan || c.script == USCRIPT_HANGUL;
        }
        w.marks = 0;
        w.afterLetter = true;
    }

    void Add(uint32_t cp)
    {
        const CharInfo& c = InfoOf(cp);
        const bool digit = c.kind == Kind::Digit;
        switch (c.kind) {
        case Kind::Between: {
            const bool apart = c.apart && word.afterLetter;
            // A closing quote opens no word: "’λλες" is Greek's "Ά" read as ISO-8859-7's.
            const bool closingOpens = (cp == 0x2019 || cp == 0x201D) && !word.afterLetter;
            Close();
            apartAfterLetter = apart || closingOpens;
            afterDigit = lastWasDegree = false;
            return;
        }
        case Kind::Digit:
            // Degrees follow a number ("40°"), never lead one: "°3" is a letter read as a sign.
            if (lastWasDegree) Misshapen();
            Close(word.afterLetter);
            break;
        case Kind::Broken:
            Close();
            weight.Score -= kAgainst;
            ++weight.Broken;
            ++weight.Against;
            break;
        case Kind::Joiner: break;
        case Kind::Letter:
            if (apartAfterLetter) Misshapen();
            Letter(c);
            break;
        case Kind::Mark:
            // A mark goes on a letter, and no letter bears more than three. It counts as a letter
            // does: a charset that writes a letter and its accent in two bytes (windows-1258)
            // weighs as one that writes it in one.
            word.nonAscii = true;
            ++word.pastAscii;
            word.marksInside = true;
            if (cp >= 0x064B && cp <= 0x064D) word.endMark = cp;
            word.lower += static_cast<char32_t>(cp);
            if (!word.afterLetter || ++word.marks > 3 || word.signAfter) word.bad = true;
            if (c.script != kNoScript && word.script != kNoScript && c.script != word.script) word.bad = true;
            break;
        case Kind::Sign:
            if (cp >= 0x80) word.nonAscii = true, ++word.signsPastAscii;
            if (word.letters > 0) {
                if (!(c.signPlace & kMayClose)) word.signAfter = true;
                word.unitSign = (c.signPlace & kOfUnits) != 0;
            } else if (!(c.signPlace & kMayLead)) {
                word.signBefore = true;
            }
            word.afterLetter = false;
            break;
        }
        afterDigit = digit;
        apartAfterLetter = false;
        lastWasDegree = cp == 0xB0;
    }

    // The language of a script the words of that script are likeliest in, by its place among the
    // script's languages; judged holds each word's judgement in each of them.
    size_t TellLanguage(int script, const std::vector<const LetterPairLanguage*>& languages,
                        const std::vector<const std::vector<Judged>*>& judged) const
    {
        const auto likelierAt = [&](size_t l) { return std::ranges::find(likelier, languages[l]->Code) != likelier.end(); };
        // Each word counts by how much less likely a language writes it than the one that writes it
        // likeliest, but no word more than a few pairs' worth: a name or a sign read as a letter
        // does not turn the text's language.
        std::vector<int> totals(languages.size(), 0);
        for (size_t i = 0; i < paired.size(); ++i) {
            const PairedWord& w = paired[i];
            if (w.script != script || w.letters.size() < 2 || w.digit) continue;
            int likeliest = INT_MIN;
            for (const Judged& j : *judged[i]) likeliest = std::max(likeliest, j.likely);
            for (size_t l = 0; l < languages.size(); ++l)
                // A language that never writes the word loses more than one that writes it
                // however unlikely.
                totals[l] += std::max((*judged[i])[l].likely - likeliest, w.pastAscii > 0 ? -kWordDeficit : -kAsciiWordDeficit) -
                             ((*judged[i])[l].clean ? 0 : kNeverWrites);
        }
        for (size_t l = 0; l < languages.size(); ++l)
            if (likelierAt(l)) totals[l] += kLikelier;
        // Sets aside each language but the country's that a count of words shows behind another.
        const auto setAsideBehind = [&](const std::vector<int>& count) {
            const int most = *std::ranges::max_element(count);
            for (size_t l = 0; l < languages.size(); ++l)
                if (count[l] < most && !likelierAt(l)) totals[l] = INT_MIN / 2;
        };
        std::vector<int> count(languages.size(), 0);
        if (script != USCRIPT_LATIN) {
            // A language that lacks a letter of a word another writes whole is not the text's,
            // however well its pairs fit the other words.
            for (size_t i = 0; i < paired.size(); ++i) {
                const PairedWord& w = paired[i];
                if (w.script != script || w.pastAscii == 0 || w.letters.size() < 2 || w.digit) continue;
                if (std::ranges::none_of(*judged[i], [](const Judged& j) { return j.clean; })) continue;
                for (size_t l = 0; l < languages.size(); ++l) count[l] -= (*judged[i])[l].missing > 0;
            }
        } else {
            // In Latin text, the words of two letters past ASCII or more that a language writes
            // tell it before all: letters misread hardly ever pair so, and few words of ASCII alone
            // tell a language but loosely.
            for (size_t i = 0; i < paired.size(); ++i) {
                const PairedWord& w = paired[i];
                if (w.script != script || w.pastAscii < 2 || w.digit) continue;
                for (size_t l = 0; l < languages.size(); ++l) count[l] += (*judged[i])[l].clean;
            }
        }
        setAsideBehind(count);
        return static_cast<size_t>(std::ranges::max_element(totals) - totals.begin());
    }

    // The words of each script with tables, weighed in the language of that script their pairs
    // read best in, words of ASCII alone included: a text is written in one language, with now and
    // then a word of another.
    void WeighPairs()
    {
        const Scripts& all = TheScripts();
        std::vector<int> done;
        for (const PairedWord& first : paired) {
            if (std::ranges::find(done, first.script) != done.end()) continue;
            done.push_back(first.script);
            const std::vector<const LetterPairLanguage*>& languages = *all.Of(first.script);
            std::vector<const std::vector<Judged>*> judged(paired.size());
            bool anyPast = false;
            for (size_t i = 0; i < paired.size(); ++i) {
                const PairedWord& w = paired[i];
                if (w.script != first.script) continue;
                anyPast = anyPast || w.pastAscii > 0;
                judged[i] = &JudgedInEach(w, languages);
            }
            if (!anyPast) continue;
            const size_t bestAt = TellLanguage(first.script, languages, judged);
            const LetterPairLanguage* best = languages[bestAt];
            bool established = false;
            for (size_t i = 0; i < paired.size(); ++i)
                if (paired[i].script == first.script && paired[i].pastAscii > 0 && paired[i].letters.size() >= 2 &&
                    !paired[i].digit && (*judged[i])[bestAt].clean)
                    established = true;
            for (size_t i = 0; i < paired.size(); ++i) {
                const PairedWord& w = paired[i];
                if (w.script != first.script || w.pastAscii == 0) continue;
                if (w.letters.size() == 1 && first.script != mostWritten) {
                    // A letter alone amid the words of another script is a sign read as a letter:
                    // "è" amid Arabic, "й" for "©" amid English, "г20" for "£20".
                    Misshapen();
                    continue;
                }
                if (w.digit) continue;  // a sign beside a number read as a letter tells nothing
                if (w.letters.size() == 1) {
                    // A letter alone tells only where the text's language writes it as a word.
                    char32_t letter = w.letters[0];
                    const auto writes = [&](char32_t l) { return l && best->OneLetterWords.find(l) != std::u32string_view::npos; };
                    if (established && (writes(letter) || writes(TwinOf(letter)))) ++weight.Score;
                    continue;
                }
                const Judged& in = (*judged[i])[bestAt];
                ++words;
                if (!SpacesWords(w.script)) {
                    // A run of a script written without blanks holds many words: each pair tells.
                    weight.Score += in.score - kAgainst * in.nevers;
                    weight.Against += in.nevers;
                } else if (in.clean) {
                    const int score = in.score + in.asciiScore / kAsciiShare;
                    weight.Score += w.humped ? std::min(0, score) : score;
                } else if (std::ranges::any_of(*judged[i], [](const Judged& j) { return j.clean; })) {
                    ++foreign;
                    if (in.missing > 0) ++weight.AlienWords;
                } else {
                    if (in.missing > 0) ++weight.AlienWords;
                    ++oddWords;
                    Against(w.pastAscii);
                }
            }
            if (first.script == weight.Script || weight.Language.empty()) weight.Language = best->Code;
        }
    }

    ReadingWeight Done()
    {
        Close();
        int most = 0;
        for (const auto& [script, letters] : scripts)
            if (letters > most) most = letters, weight.Script = script;
        most = 0;
        Count(written, USCRIPT_LATIN, asciiLetters);
        for (const auto& [script, letters] : written)
            if (letters > most) most = letters, mostWritten = script;
        WeighPairs();
        weight.Clean = weight.Against == 0;
        weight.Words = words;
        weight.OddWords = oddWords;
        weight.Foreign = foreign;
        return weight;
    }
};

} // namespace

ReadingWeight WeighReading(std::string_view utf8, std::span<const std::string_view> likelier)
{
    LetGoOfKeptWords();
    Weigher weigher;
    weigher.likelier = likelier;
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    for (size_t pos = 0; pos < utf8.size();) {
        if (utf8.size() - pos >= kByteBlock && BlockIsAscii(bytes + pos)) {
            for (size_t end = pos + kByteBlock; pos < end; ++pos) weigher.Add(bytes[pos]);
            continue;
        }
        size_t length = 0;
        const uint32_t cp = DecodeUtf8(utf8, pos, length);
        weigher.Add(cp == kNoCharacter ? 0xFFFD : cp);
        pos += length;
    }
    return weigher.Done();
}

} // namespace tidewell
