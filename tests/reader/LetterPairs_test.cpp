// The tables of letter pairs are generated from spelling dictionaries and word lists: these checks
// catch a generator that miscounts, mislabels or lower-cases wrongly, and an accessor that misreads
// them.
#include "reader/LetterPairs.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <cmath>
#include <set>
#include <string>

using namespace tidewell;

namespace {

const LetterPairLanguage* Find(std::string_view code)
{
    for (const LetterPairLanguage& language : LetterPairLanguages())
        if (language.Code == code)
            return &language;
    return nullptr;
}

size_t Size(const LetterPairLanguage& language)
{
    return language.Letters.size() + 1;
}

// The count of a pair of letters (or the edge, written as U'\0'), on the tables' scale.
int PairOf(const LetterPairLanguage& language, char32_t first, char32_t second)
{
    const int a = first == U'\0' ? 0 : language.IndexOf(first);
    const int b = second == U'\0' ? 0 : language.IndexOf(second);
    if ((first != U'\0' && a == 0) || (second != U'\0' && b == 0))
        return -1;
    return language.Pairs[static_cast<size_t>(a) * Size(language) + static_cast<size_t>(b)];
}

// The counts a value of the scale stands for: 1 + floor(2 * log2(count)) == value.
double LeastCount(int value)
{
    return value == 0 ? 0 : std::ceil(std::exp2((value - 1) / 2.0));
}

double MostCount(int value)
{
    return value == 0 ? 0 : std::ceil(std::exp2(value / 2.0)) - 1;
}

std::string Utf8(std::u32string_view text)
{
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

// The languages of the legacy charsets are there, each once, English among them.
TEST(LetterPairs, EveryLanguageOfTheLegacyCharsetsIsThereOnce)
{
    std::set<std::string_view> codes;
    for (const LetterPairLanguage& language : LetterPairLanguages()) {
        EXPECT_TRUE(codes.insert(language.Code).second) << language.Code;
        EXPECT_FALSE(language.Name.empty()) << language.Code;
    }
    for (const char* code : {"en", "fr", "de", "es", "pt", "it", "ca", "nl", "da", "nb", "sv", "is", "fo", "ga",
                             "cy", "gd", "eu", "gl", "af", "et", "lv", "lt", "cs", "sk", "pl", "hu", "sl", "hr",
                             "bs", "sr-Latn", "ro", "tr", "ku", "eo", "oc", "vi", "ru", "uk", "be", "bg", "sr",
                             "kk", "mn", "el", "he", "ar", "fa", "th", "fi", "mt", "mk", "ast", "lb"})
        EXPECT_EQ(codes.count(code), 1u) << code;
}

// Each language's letters are small letters (or marks) of its script, rising by code point, and
// IndexOf finds each at its place and nothing between them; a Latin alphabet holds ASCII a-z.
TEST(LetterPairs, LettersAreSmallLettersOfTheLanguagesScriptFoundAtTheirPlace)
{
    for (const LetterPairLanguage& language : LetterPairLanguages()) {
        SCOPED_TRACE(std::string(language.Code));
        ASSERT_FALSE(language.Letters.empty());
        for (size_t i = 0; i < language.Letters.size(); ++i) {
            const char32_t letter = language.Letters[i];
            const auto c = static_cast<UChar32>(letter);
            UErrorCode status = U_ZERO_ERROR;
            const UScriptCode script = uscript_getScript(c, &status);
            const bool mark = (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
            EXPECT_TRUE(u_isalpha(c) || mark) << Utf8(std::u32string(1, letter));
            EXPECT_TRUE(script == language.Script || (mark && script == USCRIPT_INHERITED))
                << Utf8(std::u32string(1, letter));
            EXPECT_FALSE(u_isUUppercase(c)) << Utf8(std::u32string(1, letter));
            EXPECT_EQ(u_tolower(c), c) << Utf8(std::u32string(1, letter));
            if (i > 0) {
                EXPECT_LT(language.Letters[i - 1], letter);
                // A code point between two letters is none of them.
                if (language.Letters[i - 1] + 1 < letter) {
                    EXPECT_EQ(language.IndexOf(letter - 1), 0);
                }
            }
            EXPECT_EQ(language.IndexOf(letter), static_cast<int>(i) + 1);
        }
        EXPECT_EQ(language.IndexOf(language.Letters.front() - 1), 0);
        EXPECT_EQ(language.IndexOf(language.Letters.back() + 1), 0);
        EXPECT_EQ(language.IndexOf(U'A'), 0);
        EXPECT_EQ(language.IndexOf(U' '), 0);
        if (language.Script == USCRIPT_LATIN) {
            for (char32_t letter = U'a'; letter <= U'z'; ++letter)
                EXPECT_EQ(language.IndexOf(letter), static_cast<int>(letter - U'a') + 1);
        } else {
            EXPECT_EQ(language.IndexOf(U'a'), 0);
        }
        for (const char32_t word : language.OneLetterWords)
            EXPECT_GT(language.IndexOf(word), 0) << Utf8(std::u32string(1, word));
    }
}

// Every occurrence of a letter is followed by a letter or the end of its word, and preceded by a
// letter or its start; every word has a first and a last letter. So, on the scale: no pair counts
// more than its letters, and a letter's pairs each way add up to its count, within the rounding of
// the scale.
TEST(LetterPairs, PairCountsAddUpToTheLetterCounts)
{
    for (const LetterPairLanguage& language : LetterPairLanguages()) {
        SCOPED_TRACE(std::string(language.Code));
        const size_t size = Size(language);
        EXPECT_EQ(language.Pairs[0], language.LetterCounts[0]);
        EXPECT_GT(language.LetterCounts[0], 0);
        for (size_t letter = 0; letter < size; ++letter) {
            const int count = language.LetterCounts[letter];
            double leastAfter = 0, mostAfter = 0, leastBefore = 0, mostBefore = 0;
            for (size_t other = letter == 0 ? 1 : 0; other < size; ++other) {
                const int after = language.Pairs[letter * size + other];
                const int before = language.Pairs[other * size + letter];
                EXPECT_LE(after, count) << letter << " " << other;
                EXPECT_LE(before, count) << other << " " << letter;
                leastAfter += LeastCount(after);
                mostAfter += MostCount(after);
                leastBefore += LeastCount(before);
                mostBefore += MostCount(before);
            }
            EXPECT_LE(leastAfter, MostCount(count)) << letter;
            EXPECT_GE(mostAfter, LeastCount(count)) << letter;
            EXPECT_LE(leastBefore, MostCount(count)) << letter;
            EXPECT_GE(mostBefore, LeastCount(count)) << letter;
        }
    }
}

// What the dictionaries and word lists show of each language: its own letters, the pairs it writes
// far more than their reverse, where a letter stands at a word's edge, and its words of one letter.
TEST(LetterPairs, EachLanguagePairsItsLettersAsItWrites)
{
    const struct {
        const char* code;
        std::u32string_view pair;  // the pair as written, U'\0' for a word's edge
        std::u32string_view fewer;  // a pair the language writes far less often
    } pairs[] = {
        {"cs", U"ře", U"eř"},
        {"cs", U"ch", U"hc"},
        {"en", U"th", U"ht"},
        {"de", U"ch", U"hc"},
        {"de", U"ß\0", U"\0ß"},
        {"fr", U"qu", U"uq"},
        {"pl", U"sz", U"zs"},
        {"hu", U"gy", U"yg"},
        {"tr", U"ğı", U"\0ğ"},
        {"ro", U"ți", U"iț"},
        {"ru", U"ст", U"тс"},
        {"ru", U"ь\0", U"\0ь"},
        {"uk", U"ії", U"її"},
        {"el", U"ς\0", U"σ\0"},
        {"el", U"ου", U"υο"},
        {"he", U"ם\0", U"מ\0"},
        {"ar", U"ة\0", U"\0ة"},
        {"ar", U"\0ا", U"\0ى"},
        {"th", U"\0เ", U"เ\0"},
        {"fi", U"ää", U"äa"},
        {"mt", U"għ", U"ħg"},
        {"mt", U"à\0", U"\0à"},
        {"mk", U"ње", U"ењ"},
        {"ast", U"\0ñ", U"ñ\0"},
        {"lb", U"éi", U"ié"},
    };
    for (const auto& c : pairs) {
        SCOPED_TRACE(std::string(c.code) + " " + Utf8(c.pair) + " " + Utf8(c.fewer));
        const LetterPairLanguage* language = Find(c.code);
        ASSERT_NE(language, nullptr);
        const int more = PairOf(*language, c.pair[0], c.pair[1]);
        const int less = PairOf(*language, c.fewer[0], c.fewer[1]);
        ASSERT_GE(less, 0);
        // Four steps of the scale: four times as often at least.
        EXPECT_GE(more, less + 4);
    }

    const struct {
        const char* code;
        std::u32string_view letters;  // letters it writes
        std::u32string_view not_letters;  // letters it does not
        std::u32string_view words;  // some of its words of one letter
    } languages[] = {
        {"cs", U"áčďéěíňóřšťúůýž", U"ąøåőł", U"aiksvz"},
        {"en", U"éï", U"řőąłđ", U"ai"},
        {"fr", U"àâçèéêëîïôûüœ", U"řőął", U"à"},
        {"it", U"àèéìòù", U"řőął", U"aeioè"},
        {"de", U"äöüß", U"řőął", U""},
        {"pl", U"ąćęłńóśźż", U"řőåø", U""},
        {"hu", U"áéíóöőúüű", U"řąåø", U"ő"},
        {"tr", U"çğıöşü", U"řąåø", U"o"},
        {"ro", U"ăâîșț", U"şţřą", U""},
        {"sv", U"åäö", U"řąø", U"å"},
        {"ru", U"ёъыэ", U"ієїґў", U"вкосуя"},
        {"uk", U"єіїґ", U"ёъыэў", U"в"},
        {"bg", U"ъщ", U"ёыэі", U"в"},
        {"el", U"άέήίόύώς", U"", U"ηοή"},
        {"fa", U"پچژکگی", U"يك", U"و"},
        {"ar", U"ةىك", U"پچژگ", U""},
        {"fi", U"äö", U"õüß", U""},
        {"mt", U"ċġħż", U"ñőø", U"u"},
        {"mk", U"ѓѕјљњќџ", U"ёйъыщэ", U"аеи"},
        {"ast", U"ñ", U"çàè", U"y"},
        {"lb", U"äëé", U"ßåø", U"ae"},
    };
    for (const auto& c : languages) {
        SCOPED_TRACE(c.code);
        const LetterPairLanguage* language = Find(c.code);
        ASSERT_NE(language, nullptr);
        for (const char32_t letter : c.letters)
            EXPECT_GT(language->IndexOf(letter), 0) << Utf8(std::u32string(1, letter));
        for (const char32_t letter : c.not_letters)
            EXPECT_EQ(language->IndexOf(letter), 0) << Utf8(std::u32string(1, letter));
        for (const char32_t word : c.words)
            EXPECT_NE(language->OneLetterWords.find(word), std::u32string_view::npos) << Utf8(std::u32string(1, word));
    }
}

// Bosnian and Serbian (Latin) share their letters and most of their words: the Serbian dictionary
// holds both the ijekavian forms Bosnian writes ("mlijeko", "vrijeme") and the ekavian ones
// ("mleko", "vreme"), which pair alike. Words only one of them writes tell their tables apart: each
// pair of such a word is one its language writes, and one pair at least the other never does.
TEST(LetterPairs, BosnianAndSerbianLatinEachWriteWordsTheOtherDoesNot)
{
    const struct {
        const char* code;
        std::u32string_view word;
        const char* other;
    } words[] = {
        {"bs", U"pokućstvo", "sr-Latn"},
        {"bs", U"preimućstvo", "sr-Latn"},
        {"sr-Latn", U"dvadesetšest", "bs"},
        {"sr-Latn", U"vanmuzički", "bs"},
        {"sr-Latn", U"podđakon", "bs"},
    };
    const auto writes = [](const LetterPairLanguage& language, std::u32string_view word) {
        char32_t before = U'\0';
        for (size_t i = 0; i <= word.size(); ++i) {
            const char32_t letter = i < word.size() ? word[i] : U'\0';
            if (PairOf(language, before, letter) <= 0) return false;
            before = letter;
        }
        return true;
    };
    for (const auto& w : words) {
        const LetterPairLanguage* language = Find(w.code);
        const LetterPairLanguage* other = Find(w.other);
        ASSERT_TRUE(language && other);
        EXPECT_TRUE(writes(*language, w.word)) << w.code << " " << Utf8(w.word);
        EXPECT_FALSE(writes(*other, w.word)) << w.other << " " << Utf8(w.word);
    }
}
