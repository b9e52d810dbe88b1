#include "reader/ReadingWeight.h"

#include "reader/TextView.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tidewell {

namespace {

constexpr uint32_t kNoCharacter = 0xFFFFFFFF;
constexpr int kAgainst = 3;

// ---------------------------------------------------------------------------------------------
// Languages: the letters past ASCII each writes, small, and the words of ASCII alone it writes
// most, by which a text tells its language whatever charset it is read in. Languages written in
// legacy charsets, and those beside them whose letters those charsets hold.

enum class Alphabetic : uint8_t { None, Latin, Cyrillic };

struct Language {
    std::string_view Letters;
    std::string_view Words;
};

constexpr Language kLatinLanguages[] = {
    {"àâæçéèêëîïôœùûüÿ", "le la les des du et un une en est pour dans sur par au aux qui que pas il elle ce se ne plus avec son sa"},  // French
    {"äöüß", "der die das und den dem des ein eine einen ist mit von zu auf nicht sich im auch es wird sind bei nach"},  // German
    {"áéíñóúü", "el la los las de del en que un una por con para es se al lo como su sus pero"},  // Spanish
    {"àáâãçéêíóôõú", "os as de do da dos das em que um uma para com no na nos por se ao pelo pela mais"},  // Portuguese
    {"àèéìíîòóùú", "il lo la gli le di del della dei che un una per con non in da al sono si ha anche"},  // Italian
    {"àçèéíïòóúü", "el la els les de del que un una per amb es al als en no ha va seu"},  // Catalan
    {"áéíóúëïöü", "de het een en van in is op te dat met voor niet zijn ook aan er om bij"},  // Dutch
    {"æøåé", "og er det at en til af av den som med for har de ikke om et"},  // Danish, Norwegian
    {"åäöé", "och att det som en av med den till har inte om de ett men"},  // Swedish
    {"äöåšž", "ja on ei se joka mutta kun ovat oli jo sen tai"},  // Finnish
    {"áðéíóúýþæö", "og er sem til um ekki hann en var eru"},  // Icelandic
    {"áðíóúýæø", "og er sem til um ikki hann at var eru"},  // Faroese
    {"áéíóú", "an na agus ar le go is do ag sa"},  // Irish
    {"âêîôûŵŷ", "yr ac yn ar mae ei am"},  // Welsh
    {"çë", "dhe nga me se nuk ka por"},  // Albanian
    {"áéíóúýèêëîïôû", "die en van is in het wat nie op te vir met sy hy"},  // Afrikaans
    {"ñü", "eta da ez bat du ere dira baina"},  // Basque
    {"áéíóúñü", "os as de do da en que un unha para con non no na"},  // Galician
    {"äéë", "an den der dat vun mat ass op fir net dem"},  // Luxembourgish
    {"äöõüšž", "ja on ei et see ka kui oli mis ning"},  // Estonian
    {"āčēģīķļņšūž", "un ir ka par no uz ar lai bet to tas"},  // Latvian
    {"ąčęėįšųūž", "ir kad yra su kaip bet jo tai per"},  // Lithuanian
    {"áčďéěíňóřšťúůýž", "je se na ve ze do to za pro jako by jsou tak ale po od"},  // Czech
    {"áäčďéíĺľňóôŕšťúýž", "je sa na vo zo do to za pre ako by tak ale po od"},  // Slovak
    {"ąćęłńóśźż", "na nie do to jak po ale od za co tak jest przez dla oraz"},  // Polish
    {"áéíóöőúüű", "az hogy nem egy meg is van mint csak de"},  // Hungarian
    {"čćđšž", "je na se da za su od ne koji iz in so pa ki po do"},  // Slovenian, Croatian, Bosnian, Serbian
    {"ăâîșțşţ", "de la pe cu din care nu mai un se ca sa"},  // Romanian
    {"çğıöşüâîû", "ve bir bu da de ile olarak gibi daha en ne ki"},  // Turkish
    {"çəğıöşü", "bu bir da ki"},  // Azerbaijani
    {"çêîşû", "li ji bi ku de"},  // Kurdish
    {"ċġħżàèìòù", "il ta li fil tal ma minn biex"},  // Maltese
    {"ĉĝĥĵŝŭ", "la kaj de en estas al ke por kun ne"},  // Esperanto
    {"àáảãạăằắẳẵặâầấẩẫậđèéẻẽẹêềếểễệìíỉĩịòóỏõọôồốổỗộơờớởỡợùúủũụưừứửữựỳýỷỹỵ", ""},  // Vietnamese
};

constexpr Language kCyrillicLanguages[] = {
    {"абвгдеёжзийклмнопрстуфхцчшщъыьэюя", ""},          // Russian
    {"абвгґдеєжзиіїйклмнопрстуфхцчшщьюя", ""},           // Ukrainian
    {"абвгдеёжзійклмнопрстуўфхцчшыьэюя", ""},            // Belarusian
    {"абвгдежзийклмнопрстуфхцчшщъьюя", ""},              // Bulgarian
    {"абвгдђежзијклљмнњопрстћуфхцчџш", ""},              // Serbian
    {"абвгдѓежзѕијклљмнњопрстќуфхцчџш", ""},             // Macedonian
    {"абвгдеёжзийклмнопрстуфхцчшщъыьэюяәғқңөұүһі", ""},  // Kazakh
    {"абвгдеёжзийклмнопрстуфхцчшщъыьэюяңөү", ""},        // Kyrgyz, Mongolian
    {"абвгдеёжзийклмнопрстуфхчшъэюяғӣқӯҳҷ", ""},         // Tajik
};

// Vietnamese writes most vowels with most accents: it is taken for a text's language only where
// the text holds a letter no other language writes, or its letters of Western languages would
// always fit it.
constexpr size_t kVietnamese = std::size(kLatinLanguages) - 1;
constexpr std::string_view kVietnameseOwn = "ăđơưạảấầẩẫậắằẳẵặẹẻẽếềểễệỉịọỏốồổỗộớờởỡợụủứừửữựỳỵỷỹ";

// A text's common words tell its language where at least this many of one language's stand in
// it; the languages with at least half as many as the most are the text's.
constexpr int kWordsThatTell = 2;

// Letters past ASCII that stand alone as a word, and often, in some language: "à", "è", "é",
// "ó", "í", "á", "ő", "į", "î", and the Cyrillic prepositions and conjunctions of one letter.
constexpr std::string_view kLoneWords = "àèéóíáőįîавиксоуяйзіўє";

using LanguageSet = uint64_t;
static_assert(std::size(kLatinLanguages) <= 64 && std::size(kCyrillicLanguages) <= 64);

struct Alphabets {
    std::unordered_map<uint32_t, LanguageSet> latin;
    std::unordered_map<uint32_t, LanguageSet> cyrillic;
    std::unordered_map<std::string_view, LanguageSet> latinWords;
    std::vector<uint32_t> vietnamese;  // its own letters
    std::vector<uint32_t> lone;
};

std::vector<uint32_t> LettersOf(std::string_view text)
{
    std::vector<uint32_t> letters;
    for (size_t pos = 0, length = 0; pos < text.size(); pos += length) letters.push_back(DecodeUtf8(text, pos, length));
    return letters;
}

template <size_t N>
void Enter(std::unordered_map<uint32_t, LanguageSet>& letters, const Language (&languages)[N],
           std::unordered_map<std::string_view, LanguageSet>* words = nullptr)
{
    for (size_t language = 0; language < N; ++language) {
        for (const uint32_t letter : LettersOf(languages[language].Letters)) letters[letter] |= LanguageSet{1} << language;
        if (!words) continue;
        const std::string_view list = languages[language].Words;
        for (size_t pos = 0; pos < list.size();) {
            const size_t end = std::min(list.find(' ', pos), list.size());
            (*words)[list.substr(pos, end - pos)] |= LanguageSet{1} << language;
            pos = end + 1;
        }
    }
}

const Alphabets& TheAlphabets()
{
    static const Alphabets alphabets = [] {
        Alphabets made;
        Enter(made.latin, kLatinLanguages, &made.latinWords);
        Enter(made.cyrillic, kCyrillicLanguages);
        made.vietnamese = LettersOf(kVietnameseOwn);
        made.lone = LettersOf(kLoneWords);
        return made;
    }();
    return alphabets;
}

// ---------------------------------------------------------------------------------------------
// What a character is to a word.

enum class Kind : uint8_t { Between, Broken, Letter, Mark, Sign, Joiner };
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
    Alphabetic alphabetic = Alphabetic::None;
    bool rare = false;  // a letter of no text in its script: the half-width katakana
    bool lone = false;  // a word by itself in some language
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
        } else if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') {
            info.kind = Kind::Broken;
        }
        return info;
    }
    if (cp <= 0x9F || cp == 0xFFFD) {
        info.kind = Kind::Broken;
        return info;
    }
    const uint32_t mask = U_GET_GC_MASK(c);
    if (cp >= 0x2B0 && cp <= 0x2FF) {
        // The spacing accents ("ˇ", "˘"), some of them letters by their category, are signs
        // of a word as "´" is.
        info.kind = Kind::Sign;
    } else if (mask & (U_GC_CN_MASK | U_GC_CO_MASK | U_GC_CS_MASK | U_GC_CC_MASK)) {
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
        const Alphabets& alphabets = TheAlphabets();
        // "İ" is "i" small: ASCII, which every alphabet writes.
        if (info.lower < 0x80) script = kNoScript;
        // The Latin letters of legacy charsets; those of full width, of phonetics and the like are
        // no language's alphabet.
        if (script == USCRIPT_LATIN && ((cp >= 0xAA && cp <= 0x24F) || (cp >= 0x1E00 && cp <= 0x1EFF)))
            info.alphabetic = Alphabetic::Latin;
        else if (script == USCRIPT_CYRILLIC && cp <= 0x52F)
            info.alphabetic = Alphabetic::Cyrillic;
        info.lone = std::ranges::find(alphabets.lone, info.lower) != alphabets.lone.end();
    } else if (mask & (U_GC_Z_MASK | U_GC_P_MASK | U_GC_ND_MASK)) {
        // "§" and "¶" are punctuation by their category, but stand inside words as no mark of
        // punctuation does when they are letters read in the wrong charset.
        info.kind = cp == 0xA7 || cp == 0xB6 ? Kind::Sign : Kind::Between;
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
// Words

// What a word keeps of its letters past ASCII until it knows whether it reads.
struct Lettered {
    uint32_t lower = 0;
    Alphabetic alphabetic = Alphabetic::None;
    bool rare = false;
    bool lone = false;
    bool syllable = false;
};

struct Word {
    int letters = 0;           // letters, ASCII ones too
    int pastAscii = 0;         // letters past ASCII
    int signsPastAscii = 0;
    bool nonAscii = false;     // holds a character past ASCII
    bool bad = false;
    int script = kNoScript;
    Case lastCase = Case::None;
    bool hump = false;         // a capital after a small letter, waiting for a small one
    int humps = 0;             // such capitals
    int marks = 0;             // marks in a row
    bool afterLetter = false;  // the last character was a letter or a mark
    bool signAfter = false;    // a sign after a letter that may close no word
    bool unitSign = false;     // a superscript digit after the letters
    bool signBefore = false;   // a sign before the first letter that may lead none
    std::string ascii;                // its letters while they are ASCII and few, small
    std::optional<Lettered> only;     // the letter past ASCII, while there is one
    std::vector<Lettered> alphabetic;  // its letters past ASCII with alphabets, and rare ones
};

struct Weigher {
    ReadingWeight weight;
    Word word;
    std::vector<std::pair<uint32_t, int>> latin;     // letters and how often they came
    std::vector<std::pair<uint32_t, int>> cyrillic;
    std::array<int, std::size(kLatinLanguages)> latinWords{};  // common words of each language
    std::vector<std::pair<uint32_t, int>> scripts;             // letters past ASCII of each script

    static void Count(std::vector<std::pair<uint32_t, int>>& counts, uint32_t letter)
    {
        for (auto& [known, times] : counts)
            if (known == letter) {
                ++times;
                return;
            }
        counts.emplace_back(letter, 1);
    }

    void Close()
    {
        Word& w = word;
        if (w.letters == 0 && !w.nonAscii) {
            w.signAfter = w.unitSign = w.signBefore = w.afterLetter = false;
            w.marks = 0;
            return;
        }
        if (w.hump) w.bad = true;
        if (w.signAfter && !(w.unitSign && w.letters <= 2 && w.pastAscii == 0)) w.bad = true;
        weight.Letters += w.pastAscii;
        if (!w.nonAscii && w.ascii.size() >= 2 && w.ascii.size() == static_cast<size_t>(w.letters)) {
            const auto& words = TheAlphabets().latinWords;
            if (const auto found = words.find(w.ascii); found != words.end())
                for (size_t language = 0; language < latinWords.size(); ++language)
                    latinWords[language] += static_cast<int>(found->second >> language & 1);
        }
        if (w.nonAscii) {
            if (w.bad) {
                weight.Score -= kAgainst * std::max(1, w.pastAscii + w.signsPastAscii);
                weight.Against += std::max(1, w.pastAscii + w.signsPastAscii);
            } else if (w.pastAscii == 1 && w.letters == 1 && w.only && !w.only->syllable) {
                // A letter of an alphabet alone is a word only where a language writes it so; a
                // character of Han or a syllable of Hangul often is one.
                if (w.only->lone) ++weight.Score;
            } else if (w.script == USCRIPT_LATIN && w.pastAscii == w.letters &&
                       w.alphabetic.size() == static_cast<size_t>(w.letters)) {
                // Latin words of accented letters alone ("ÂŸ") are rare, where two letters of
                // another charset read as Latin ones make them: they tell nothing.
            } else {
                weight.Score += w.pastAscii;
                for (const Lettered& letter : w.alphabetic) {
                    if (letter.rare) weight.Score -= kAgainst + 1, ++weight.Against;
                    if (letter.alphabetic == Alphabetic::Latin) Count(latin, letter.lower);
                    else if (letter.alphabetic == Alphabetic::Cyrillic) Count(cyrillic, letter.lower);
                }
            }
        }
        w.letters = w.pastAscii = w.signsPastAscii = w.marks = w.humps = 0;
        w.nonAscii = w.bad = w.hump = w.afterLetter = w.signAfter = w.unitSign = w.signBefore = false;
        w.script = kNoScript;
        w.lastCase = Case::None;
        w.only.reset();
        w.alphabetic.clear();
        w.ascii.clear();
    }

    void Letter(const CharInfo& c)
    {
        Word& w = word;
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
        if (c.cp < 0x80 && w.ascii.size() < 8) w.ascii += LowerAscii(static_cast<char>(c.cp));
        if (c.cp >= 0x80) {
            w.nonAscii = true;
            ++w.pastAscii;
            if (c.script != kNoScript) Count(scripts, static_cast<uint32_t>(c.script));
            const Lettered lettered{c.lower, c.alphabetic, c.rare, c.lone,
                                    c.script == kHan || c.script == USCRIPT_HANGUL};
            if (w.pastAscii == 1) w.only = lettered;
            else w.only.reset();
            if (c.alphabetic != Alphabetic::None || c.rare) w.alphabetic.push_back(lettered);
        }
        w.marks = 0;
        w.afterLetter = true;
    }

    void Add(uint32_t cp)
    {
        const CharInfo& c = InfoOf(cp);
        switch (c.kind) {
        case Kind::Between: Close(); return;
        case Kind::Broken:
            Close();
            weight.Score -= kAgainst;
            ++weight.Broken;
            ++weight.Against;
            return;
        case Kind::Joiner: return;
        case Kind::Letter: Letter(c); return;
        case Kind::Mark:
            // A mark goes on a letter, and no letter bears more than three. It counts as a letter
            // does: a charset that writes a letter and its accent in two bytes (windows-1258)
            // weighs as one that writes it in one.
            word.nonAscii = true;
            ++word.pastAscii;
            if (!word.afterLetter || ++word.marks > 3 || word.signAfter) word.bad = true;
            if (c.script != kNoScript && word.script != kNoScript && c.script != word.script) word.bad = true;
            return;
        case Kind::Sign:
            if (cp >= 0x80) word.nonAscii = true, ++word.signsPastAscii;
            if (word.letters > 0) {
                if (!(c.signPlace & kMayClose)) word.signAfter = true;
                word.unitSign = (c.signPlace & kOfUnits) != 0;
            } else if (!(c.signPlace & kMayLead)) {
                word.signBefore = true;
            }
            word.afterLetter = false;
            return;
        }
    }

    // Letters past ASCII that the alphabet of their script which fits them best lacks, among the
    // languages the text's words tell where they tell one.
    template <size_t N>
    static int Odd(const std::vector<std::pair<uint32_t, int>>& counts,
                   const std::unordered_map<uint32_t, LanguageSet>& letters, LanguageSet languages,
                   const std::vector<uint32_t>* vietnameseOwn = nullptr)
    {
        int total = 0;
        std::array<int, N> fit{};
        bool vietnamese = false;
        for (const auto& [letter, times] : counts) {
            if (vietnameseOwn && std::ranges::find(*vietnameseOwn, letter) != vietnameseOwn->end()) vietnamese = true;
            total += times;
            const auto found = letters.find(letter);
            if (found == letters.end()) continue;
            for (size_t language = 0; language < N; ++language)
                if (found->second >> language & 1) fit[language] += times;
        }
        if (vietnameseOwn && !vietnamese) fit[kVietnamese] = 0;
        int best = 0;
        for (size_t language = 0; language < N; ++language)
            if (languages >> language & 1) best = std::max(best, fit[language]);
        return total - best;
    }

    // The languages the text's common words tell: those with at least half as many as the most.
    LanguageSet LatinLanguagesTold() const
    {
        const int most = *std::ranges::max_element(latinWords);
        if (most < kWordsThatTell) return ~LanguageSet{0};
        LanguageSet told = 0;
        for (size_t language = 0; language < latinWords.size(); ++language)
            if (latinWords[language] * 2 >= most) told |= LanguageSet{1} << language;
        return told;
    }

    ReadingWeight Done()
    {
        Close();
        const Alphabets& alphabets = TheAlphabets();
        const int odd = Odd<std::size(kLatinLanguages)>(latin, alphabets.latin, LatinLanguagesTold(),
                                                        &alphabets.vietnamese) +
                        Odd<std::size(kCyrillicLanguages)>(cyrillic, alphabets.cyrillic, ~LanguageSet{0});
        weight.Score -= kAgainst * odd;
        weight.Against += odd;
        int most = 0;
        for (const auto& [script, letters] : scripts)
            if (letters > most) most = letters, weight.Script = static_cast<int>(script);
        return weight;
    }
};

} // namespace

ReadingWeight WeighReading(std::string_view utf8)
{
    Weigher weigher;
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    for (size_t pos = 0; pos < utf8.size();) {
        if (utf8.size() - pos >= kByteBlock && BlockIsAscii(bytes + pos)) {
            // Markup and ASCII words: only the last character's neighbour matters.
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
