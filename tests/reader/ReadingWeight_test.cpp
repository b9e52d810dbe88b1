// The measure by which the readings of a text that names no charset are weighed: a text read in its
// own charset scores better than the same bytes read in another, however near; what text has beside
// its words costs less than what a misreading makes of them.
#include "reader/ReadingWeight.h"

#include "tests/support/CharsetCorpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

using namespace tidewell;

namespace {

// Bytes converted by iconv, whole or each byte alone; a byte or text that does not convert as
// U+FFFD, as the reader weighs it.
std::string Converted(std::string_view in, const char* from, const char* to, bool byteByByte = false)
{
    const auto convert = [&](std::string_view piece) {
        return test_support::Converted(piece, from, to).value_or("\uFFFD");
    };
    if (!byteByByte) return convert(in);
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) out += convert(in.substr(i, 1));
    return out;
}

// The text written in a charset, then read in another: what a reading in the wrong charset gives.
std::string Misread(const std::string& utf8, const char* writtenIn, const char* readIn)
{
    const std::string bytes = Converted(utf8, "UTF-8", writtenIn);
    return Converted(bytes, readIn, "UTF-8", true);
}

double ScoreOf(std::string_view text) { return WeighText(text).Score; }

// Each text scores better in its own charset than in a near one that reads its bytes otherwise.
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
        // A brand's capital inside a word stays a word; case turned over, or a sign inside, is none.
        {"МегаФон повысил тарифы для абонентов в Москве", "WINDOWS-1251", "MAC-CYRILLIC"},
        {"МегаФон повысил тарифы для абонентов в Москве", "WINDOWS-1251", "KOI8-R"},
        {"Пользователи ВКонтакте", "KOI8-R", "IBM866"},
        {"Пользователи ВКонтакте", "KOI8-R", "WINDOWS-1251"},
        {"СРОЧНО: В МОСКВЕ ОБЪЯВЛЕНО ШТОРМОВОЕ ПРЕДУПРЕЖДЕНИЕ", "WINDOWS-1251", "KOI8-R"},
        {"Apple выпустила iOS 18 и macOS Sequoia для iPhone и Mac", "KOI8-R", "IBM866"},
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
        EXPECT_GT(ScoreOf(c.text), ScoreOf(wrong)) << c.text << " against " << wrong << " (" << c.other << ")";
        EXPECT_EQ(WeighText(c.text).Broken, 0) << c.text;
    }
}

// Signs where text puts them (units after numbers, marks of trade after a name, quotes around
// words, Spanish's opening marks) cost less than the same signs where a misreading puts them, and
// a sign costs less than a letter of another script alone or glued to a number.
TEST(ReadingWeight, ASignWhereTextPutsItCostsLessThanElsewhere)
{
    const struct {
        const char* placed;
        const char* misplaced;
    } cases[] = {
        {"Tidewell™ news", "Tide™well news"},
        {"It took 20 µs", "It took 20 sµ"},
        {"Flats of 100 m² here", "Flats of 100 ²m here"},
        {"Cena 5 € dnes", "Ce€na 5 dnes"},
        {"Dane użytkownika", "Dane u¿ytkownika"},
        {"“Quoted” words", "Quo“ted” words"},
        {"«non» dit-il", "n«o»n dit-il"},
        {"¿verdad? dijo", "verdad¿ dijo"},
        {"½ price", "pr½ice"},
        {"Kettle now £20", "Kettle now Ł20"},
        {"Headphones down to €49", "Headphones down to А49"},
        {"© 2024 Example Media", "й 2024 Example Media"},
        {"© 2024 Example Media", "Š 2024 Example Media"},
        {"40° in Madrid, ½ price", "40° in Madrid, ˝ price"},
        {"Formas de terminal nº 2", "Formas de terminal nş 2"},
        {"Voer de commando´s uit", "Voer de commandoīs uit"},
        {"צה״ל הודיע", "״צהל הודיע"},
        {"נפגשו בז׳נבה", "נפגשו ׳בזנבה"},
    };
    for (const auto& c : cases) EXPECT_GT(ScoreOf(c.placed), ScoreOf(c.misplaced)) << c.placed << " against " << c.misplaced;
}

// What no text writes costs, against the same text without it: a character no text holds counts
// as broken; a word broken by its case, its signs or its scripts costs more than the word.
TEST(ReadingWeight, WhatNoTextWritesCountsAgainstIt)
{
    const struct {
        const char* what;
        const char* right;
        const char* wrong;
        bool broken = false;  // a character no text holds, rather than a word no text writes
    } cases[] = {
        {"a control character of C1", "a b", "a\u0085b", true},
        {"a byte left undefined", "café", "caf\uFFFD", true},
        {"a character of private use", "x y", "x \uE000 y", true},
        {"a mark on no letter", "xabc", "\u0301abc", true},
        {"a sign inside a word", "wygrał", "wygra³"},
        {"case turned over", "Москва", "мОСКВА"},
        {"a capital ending a word of small letters", "Москва", "МосквА"},
        {"an accented capital after small letters", "výše fière", "výÌe fiÈre"},
        {"letters of two scripts in a word", "Moscow", "Mоscow"},
        {"a letter alone amid another script", "Hello, world", "Hello й world"},
    };
    for (const auto& c : cases) {
        const TextWeight right = WeighText(c.right), wrong = WeighText(c.wrong);
        EXPECT_GT(right.Score, wrong.Score) << c.what;
        EXPECT_EQ(right.Broken, 0) << c.what;
        EXPECT_EQ(wrong.Broken > 0, c.broken) << c.what;
    }
}

// A word is judged by how its language pairs its letters, and the text's words tell its language:
// the letters legacy charsets wrote for others read as them, and a language that lacks a letter of
// a word another writes is not the text's.
TEST(ReadingWeight, TheWordsTellTheLanguage)
{
    const std::string_view ukrainian[] = {"uk"};
    const struct {
        const char* text;
        const char* language;
        std::span<const std::string_view> likelier = {};
    } cases[] = {
        // Romanian with a cedilla under s and t, as windows-1250 wrote it; Persian with Arabic's
        // yeh and kaf, as windows-1256 wrote it.
        {"Guvernul a anunţat că preţul şi", "ro"},
        {"خيلي پايين", "fa"},
        // A word whose letters the language's dictionary holds rarely still tells it.
        {"Le flux source est déjà fermé", "fr"},
        // Macedonian writes no "я".
        {"новости погода сегодня мир и в спорт курс новости погода спорт курс мир и в", "ru"},
        {"Přijďte na koncert", "cs"},
        // A text is likelier in its country's language.
        {"Місця", "uk", ukrainian},
        // The "C" of "21°C" is a unit, no word: English writes no more of it than Latvian.
        {"Elementa primārais pixbuf 21°C", "lv"},
    };
    for (const auto& c : cases) EXPECT_EQ(WeighText(c.text, c.likelier).Language, c.language) << c.text;
    // "Veèerník": "eè" and "èe" are pairs no language writes.
    EXPECT_GT(ScoreOf("Večerník"), ScoreOf("Veèerník"));
}

// The readings of one sample of bytes: each decoder reads it its way, a prior adds to a reading's
// score, and the best wins, the first added of equal ones.
TEST(ReadingWeight, TheReadingOfTheBestScoreWinsAndTiesGoToTheFirst)
{
    const auto tableOf = [](const char* charset) {
        ReadingDecoder decoder;
        for (int b = 0x80; b < 0x100; ++b) {
            const std::string in(1, static_cast<char>(b));
            const std::string utf8 = Converted(in, charset, "UTF-8");
            char32_t cp = 0;
            if (utf8 != "\uFFFD") {
                // One character of two or three bytes of UTF-8.
                const auto* u = reinterpret_cast<const unsigned char*>(utf8.data());
                cp = utf8.size() == 2 ? ((u[0] & 0x1Fu) << 6) | (u[1] & 0x3Fu)
                                      : ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
            }
            decoder.Table[static_cast<size_t>(b - 0x80)] = cp;
        }
        return decoder;
    };
    const ReadingDecoder latin1 = tableOf("WINDOWS-1252"), central = tableOf("WINDOWS-1250"),
                         cyrillic = tableOf("WINDOWS-1251");
    {
        // "café": é is 0xE9 in both Latin charsets; they read alike and tie.
        ReadingWeigher weigher("Le caf\xE9 est ouvert");
        EXPECT_EQ(weigher.Add(central, 0), 0u);
        EXPECT_EQ(weigher.Add(latin1, 0), 1u);
        EXPECT_EQ(weigher.Add(cyrillic, 0), 2u);
        EXPECT_EQ(weigher.Best(), 0u);
        EXPECT_EQ(weigher.Score(0), weigher.Score(1));
        EXPECT_GT(weigher.Score(1), weigher.Score(2));
        EXPECT_EQ(weigher.Language(1), "fr");
    }
    {
        ReadingWeigher weigher("Le caf\xE9 est ouvert");
        weigher.Add(central, 0);
        weigher.Add(latin1, 0.5);
        EXPECT_EQ(weigher.Best(), 1u);
        EXPECT_DOUBLE_EQ(weigher.Score(1) - weigher.Score(0), 0.5);
    }
    {
        // 0x98 is undefined in windows-1251: a character no text holds.
        ReadingWeigher weigher("\x98\xE8\xF0");
        weigher.Add(cyrillic, 0);
        weigher.Add(latin1, 0);
        EXPECT_EQ(weigher.Broken(0), 1);
        EXPECT_EQ(weigher.Broken(1), 0);
    }
    EXPECT_FALSE(ReadingWeigher("caf\xE9").Best().has_value());
}

// The best reading is the one of the highest score, whatever the readings it set aside unread, and
// of equal ones the first added: each corpus text in its charset, and each byte past ASCII alone,
// where many readings tie, among the readings of every charset of the corpus. Scores equal but
// for their last bits, their costs added in another order, are equal.
TEST(ReadingWeight, TheBestIsTheReadingOfTheHighestScore)
{
    std::vector<std::string> charsets;
    for (const test_support::CorpusText& entry : test_support::Corpus())
        if (std::ranges::find(charsets, entry.Charset) == charsets.end()) charsets.push_back(entry.Charset);
    std::vector<ReadingDecoder> decoders;
    using K = ReadingDecoder::Kind;
    const std::pair<std::string_view, K> multiByte[] = {{"SHIFT_JIS", K::ShiftJis}, {"EUC-JP", K::EucJp}, {"GBK", K::Gbk},
                                                        {"GB2312", K::Gbk},         {"BIG5", K::Big5},    {"EUC-KR", K::EucKr}};
    for (const std::string& charset : charsets) {
        ReadingDecoder decoder;
        if (const auto* kind = std::ranges::find_if(multiByte, [&](const auto& m) { return m.first == charset; });
            kind != std::end(multiByte)) {
            decoder.Type = kind->second;
            decoders.push_back(decoder);
            continue;
        }
        for (int b = 0x80; b < 0x100; ++b) {
            const std::string utf8 = Converted(std::string(1, static_cast<char>(b)), charset.c_str(), "UTF-8");
            std::u32string one;
            for (size_t i = 0; i < utf8.size();) {
                const auto lead = static_cast<unsigned char>(utf8[i]);
                const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
                for (size_t k = 1; k < length && i + k < utf8.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
                one += cp;
                i += length;
            }
            decoder.Table[static_cast<size_t>(b - 0x80)] = one.size() == 1 && one[0] != 0xFFFD ? one[0] : 0;
        }
        decoders.push_back(decoder);
    }
    std::vector<std::pair<std::string, std::string>> samples;  // what, the bytes
    for (const test_support::CorpusText& entry : test_support::Corpus())
        samples.emplace_back(entry.Language + " in " + entry.Charset, entry.Bytes);
    for (int b = 0x80; b < 0x100; ++b) samples.emplace_back("byte " + std::to_string(b), std::string(1, static_cast<char>(b)));
    constexpr double kEqual = 1e-9;
    const std::string_view prior[] = {"cs", "ru"};
    for (const auto& [what, bytes] : samples) {
        ReadingWeigher weigher(bytes, prior);
        ReadingWeigher each(bytes, prior);
        for (size_t d = 0; d < decoders.size(); ++d) {
            // Priors that set some readings apart, and leave others tied.
            weigher.Add(decoders[d], -static_cast<double>(d % 3));
            each.Add(decoders[d], -static_cast<double>(d % 3));
        }
        const auto best = weigher.Best();
        ASSERT_TRUE(best.has_value());
        size_t highest = 0;
        for (size_t d = 1; d < decoders.size(); ++d)
            if (each.Score(d) > each.Score(highest) + kEqual) highest = d;
        EXPECT_EQ(*best, highest) << what;
        EXPECT_NEAR(weigher.Score(*best), each.Score(highest), kEqual) << what;
    }
}

// Chinese, Japanese and Korean text reads best in its own charset among those of the others: each
// charset's standard sets apart the characters its language uses most.
TEST(ReadingWeight, EachEastAsianTextReadsBestInItsOwnCharset)
{
    using K = ReadingDecoder::Kind;
    const std::array<std::pair<const char*, K>, 5> kinds = {{{"SHIFT_JIS", K::ShiftJis},
                                                             {"EUC-JP", K::EucJp},
                                                             {"GBK", K::Gbk},
                                                             {"BIG5", K::Big5},
                                                             {"EUC-KR", K::EucKr}}};
    const struct {
        const char* text;
        const char* charset;
    } cases[] = {
        {"予算案を閣議決定した。防衛費と子育て支援", "SHIFT_JIS"},
        {"ソースストリームを開けません", "EUC-JP"},
        {"Apple、新しいiPhoneを発表", "EUC-JP"},
        {"新闻：记者报道，经济增长", "GBK"},
        {"臺灣新聞：經濟成長", "BIG5"},
        {"오늘의 뉴스와 날씨", "EUC-KR"},
    };
    std::vector<ReadingDecoder> decoders(kinds.size());
    for (size_t k = 0; k < kinds.size(); ++k) decoders[k].Type = kinds[k].second;
    for (const auto& c : cases) {
        const std::string bytes = Converted(c.text, "UTF-8", c.charset);
        ReadingWeigher weigher(bytes);
        size_t own = 0;
        for (size_t k = 0; k < kinds.size(); ++k) {
            const size_t at = weigher.Add(decoders[k], 0);
            if (std::string_view(kinds[k].first) == c.charset) own = at;
        }
        EXPECT_EQ(weigher.Best(), own) << c.text;
        EXPECT_EQ(weigher.Broken(own), 0) << c.text;
    }
}

} // namespace
