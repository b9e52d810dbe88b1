// The measure by which the readings of a text that names no charset are weighed: a text read in its
// own charset reads better than the same bytes read in another, however near, and what text has
// beside its words tells nothing against it.
#include "reader/ReadingWeight.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iconv.h>
#include <string>
#include <string_view>

using namespace tidewell;

namespace {

// The text written in a charset, then read in another: what a reading in the wrong charset gives.
// Bytes the other charset leaves undefined read as U+FFFD, as the reader weighs them.
std::string Misread(const std::string& utf8, const char* writtenIn, const char* readIn)
{
    std::string bytes(utf8.size() * 4 + 8, '\0');
    {
        const iconv_t cd = iconv_open(writtenIn, "UTF-8");
        char* from = const_cast<char*>(utf8.data());
        size_t fromLeft = utf8.size();
        char* to = bytes.data();
        size_t toLeft = bytes.size();
        EXPECT_NE(iconv(cd, &from, &fromLeft, &to, &toLeft), static_cast<size_t>(-1)) << writtenIn << " " << utf8;
        iconv_close(cd);
        bytes.resize(bytes.size() - toLeft);
    }
    std::string out;
    const iconv_t cd = iconv_open("UTF-8", readIn);
    for (const char byte : bytes) {
        char in = byte;
        char* from = &in;
        size_t fromLeft = 1;
        char buffer[8];
        char* to = buffer;
        size_t toLeft = sizeof buffer;
        if (static_cast<unsigned char>(byte) < 0x80) {
            out += byte;
        } else if (iconv(cd, &from, &fromLeft, &to, &toLeft) == static_cast<size_t>(-1)) {
            out += "\uFFFD";
        } else {
            iconv(cd, nullptr, nullptr, &to, &toLeft);
            out.append(buffer, static_cast<size_t>(to - buffer));
        }
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

// Each text reads better in its own charset than in a near one that reads its bytes otherwise, and
// its words pair as its language writes them.
TEST(ReadingWeight, ATextReadsBetterInItsOwnCharsetThanInANearOne)
{
    const struct {
        const char* text;
        const char* charset;
        const char* other;
    } cases[] = {
        // Letters of two languages' alphabets ("ø" and "ï"), where Czech has both of its own.
        {"Přijďte na koncert", "WINDOWS-1250", "WINDOWS-1252"},
        {"Česká republika: přijďte", "WINDOWS-1250", "WINDOWS-1252"},
        {"Večerník", "WINDOWS-1250", "WINDOWS-1252"},
        {"Počasí", "WINDOWS-1250", "WINDOWS-1252"},
        {"Kraków wygrał", "WINDOWS-1250", "ISO-8859-4"},
        {"Rząd przyjął ustawę, wyjść", "WINDOWS-1250", "ISO-8859-2"},
        {"Świeże źródło", "WINDOWS-1250", "ISO-8859-2"},
        {"Źródła: nowe ścieżki", "ISO-8859-2", "ISO-8859-4"},
        {"Crème brûlée à la carte", "WINDOWS-1252", "WINDOWS-1257"},
        {"Crème brûlée à la carte", "WINDOWS-1252", "WINDOWS-1250"},
        {"Un cœur de mesure", "ISO-8859-15", "WINDOWS-1250"},
        {"Şampiyonlar Ligi'nde Galatasaray güçlü rakibini yendi", "WINDOWS-1254", "WINDOWS-1252"},
        {"Valitsus otsustas tõsta aktsiisi, šokk", "WINDOWS-1257", "WINDOWS-1252"},
        {"Žinios", "WINDOWS-1257", "WINDOWS-1252"},
        // A brand's capital inside a word stays a word; case turned over or a sign inside is none.
        {"МегаФон повысил тарифы для абонентов в Москве", "WINDOWS-1251", "MAC-CYRILLIC"},
        {"МегаФон повысил тарифы для абонентов в Москве", "WINDOWS-1251", "KOI8-R"},
        {"Пользователи ВКонтакте", "KOI8-R", "IBM866"},
        {"Пользователи ВКонтакте", "KOI8-R", "WINDOWS-1251"},
        {"СРОЧНО: В МОСКВЕ ОБЪЯВЛЕНО ШТОРМОВОЕ ПРЕДУПРЕЖДЕНИЕ", "WINDOWS-1251", "KOI8-R"},
        {"Новости дня", "WINDOWS-1251", "ISO-8859-5"},
        {"Ειδήσεις από την Αθήνα", "ISO-8859-7", "WINDOWS-1252"},
        {"Άλλες γλώσσες", "WINDOWS-1253", "ISO-8859-7"},
        {"שלום לכולם", "WINDOWS-1255", "WINDOWS-1252"},
        {"جسم و ملابس", "ISO-8859-6", "WINDOWS-1256"},
        {"ข่าววันนี้", "WINDOWS-874", "WINDOWS-1252"},
        // UTF-8 against its bytes read as single bytes.
        {"Příliš žluťoučký kůň", "UTF-8", "WINDOWS-1250"},
        {"Pedro Sánchez", "UTF-8", "WINDOWS-1252"},
    };
    for (const auto& c : cases) {
        const std::string wrong = Misread(c.text, c.charset, c.other);
        const ReadingWeight right = WeighReading(c.text);
        const ReadingWeight other = WeighReading(wrong);
        EXPECT_GT(right.Score, other.Score) << c.text << " against " << wrong << " (" << c.other << ")";
        EXPECT_GT(right.Score, 0) << c.text;
        EXPECT_EQ(right.OddWords + right.Foreign, 0) << c.text;
    }
}

// Signs that stand beside words, units, quotes and dashes, a letter alone, brands' capitals, letters
// of full width, the marks of Chinese and Japanese between characters: what text has tells nothing
// against it.
TEST(ReadingWeight, WhatTextHasBesideItsWordsCountsNothingAgainstIt)
{
    for (const char* text :
         {"Tidewell™ and ©Reuters", "25 °C, 100 m², 3 km³, 20 µs", "Cena 5 €, £5, $5, 99¢", "“Quoted” – it’s… «non» ¿verdad? ¡ok!",
          "Rendez-vous à Paris", "Roma è bella", "L·lorenç", "Ｔｏｋｙｏ", "iPhone и МегаФон", "Пользователи ВКонтакте",
          "x-ray — and – so", "½ price, 2 × 3, ± 5 %, § 4, ¶ 2, • item", "予算案を閣議決定した。防衛費と、子育て支援（拡充）",
          "新闻：记者报道，经济增长"}) {
        const ReadingWeight weight = WeighReading(text);
        EXPECT_EQ(weight.Against, 0) << text;
        EXPECT_EQ(weight.OddWords + weight.Foreign, 0) << text;
        EXPECT_GE(weight.Score, 0) << text;
    }
}

// Each text holds what no text writes, as a reading in the wrong charset makes it: a character no
// text holds, or a word broken by its case, its signs, its scripts or its marks.
TEST(ReadingWeight, WhatNoTextWritesCountsAgainstIt)
{
    const struct {
        const char* what;
        const char* text;
        bool broken = false;     // a character no text holds, rather than a word no text writes
        bool misshapen = false;  // broken by its shape whatever its pairs
    } cases[] = {
        {"a control character of C1", "a\u0085b", true},
        {"a byte left undefined", "caf\uFFFD", true},
        {"a character of private use", "x \uE000 y", true},
        {"a sign inside a word", "wygra³", false, true},
        {"an accent read as a letter before a sign", "Ã¨"},
        {"case turned over", "мОСКВА", false, true},
        {"a capital ending a word of small letters", "МосквА", false, true},
        {"an accented Latin capital after small letters", "výÌa fiÈre", false, true},
        {"two capitals inside a word", "МегаФоН"},
        {"a mark of punctuation between letters", "Dane u¿ytkownika"},
        {"degrees leading a number", "°3x7"},
        {"a letter alone amid another script", "Hello й world"},
        {"Arabic's mark of a word's end inside a word", "خٍفٍ"},
        {"a mark on no letter", "\u0301abc"},
        {"letters of two scripts in a word", "Mоscow"},
    };
    for (const auto& c : cases) {
        const ReadingWeight weight = WeighReading(c.text);
        EXPECT_GT(weight.Against, 0) << c.what;
        EXPECT_LT(weight.Score, 0) << c.what;
        if (c.broken) {
            EXPECT_GT(weight.Broken, 0) << c.what;
        } else {
            EXPECT_GT(weight.OddWords, 0) << c.what;
        }
        if (c.misshapen) {
            EXPECT_GT(weight.Misshapen, 0) << c.what;
        }
    }
}

// A word is judged by how its language pairs its letters: a pair the language never writes, or a
// letter it lacks, counts against the word in every language, and a word one language writes but
// not the text's counts nothing. The letters legacy charsets wrote for others read as them.
TEST(ReadingWeight, AWordIsJudgedByHowItsLanguagePairsItsLetters)
{
    // "Veèerník": "eè" and "èe" are pairs no language writes.
    EXPECT_GT(WeighReading("Veèerník").OddWords, 0);
    EXPECT_GT(WeighReading("Pøijïte na koncert").OddWords, 0);
    EXPECT_EQ(WeighReading("Večerník").OddWords, 0);
    // Romanian in windows-1250, with a cedilla under s and t, reads as Romanian; Persian written
    // with Arabic's yeh and kaf, as windows-1256 wrote it, as Persian.
    EXPECT_EQ(WeighReading("Guvernul a anunţat că preţul şi").Language, "ro");
    EXPECT_EQ(WeighReading("Guvernul a anunţat că preţul şi").OddWords + WeighReading("Guvernul a anunţat că preţul şi").Foreign, 0);
    EXPECT_EQ(WeighReading("خيلي پايين").Language, "fa");
    EXPECT_EQ(WeighReading("خيلي پايين").OddWords + WeighReading("خيلي پايين").Foreign, 0);
    // A word whose letters the language's dictionary holds rarely still tells it: French "déjà".
    for (const char* french : {"Le flux source est déjà fermé", "Il est déjà là, voilà tout"})
        EXPECT_EQ(WeighReading(french).Language, "fr") << french;
    // A language that lacks a letter of a word another writes is not the text's, however well its
    // pairs fit the other words: Macedonian writes no "я".
    EXPECT_EQ(WeighReading("новости погода сегодня мир и в спорт курс новости погода спорт курс мир и в").Language, "ru");
    // The words of ASCII tell the language too: English words tell no other language.
    const ReadingWeight english = WeighReading("Markets rally as inflation slows while Sćo Paulo waits");
    EXPECT_EQ(english.Foreign, 1);
    EXPECT_LE(english.Score, 0);
    // A text is likelier in its country's language.
    const std::string_view ukrainian[] = {"uk"};
    EXPECT_EQ(WeighReading("Місця", ukrainian).Language, "uk");
}

// A sign read as a letter tells nothing for the letter's script: a letter beside a number
// ("€49" read as "А49"), or alone amid another script ("©" read as "й"), is no word.
TEST(ReadingWeight, ASignReadAsALetterTellsNothingForItsScript)
{
    for (const char* text : {"А49", "40А", "Headphones down to А49", "й 2024 Example Media", "Kettle now г20"}) {
        const ReadingWeight weight = WeighReading(text);
        EXPECT_LE(weight.Score, 0) << text;
    }
    EXPECT_GT(WeighReading("й 2024 Example Media").Against, 0);
    EXPECT_GT(WeighReading("Kettle now г20").Against, 0);
    // In its own script too: "а" is a word of Russian, but not beside a number.
    EXPECT_EQ(WeighReading("Новые цены в Москве выросли до А49").Score, WeighReading("Новые цены в Москве выросли до 49").Score);
}

} // namespace
