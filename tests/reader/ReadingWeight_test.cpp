// The measure by which the readings of a text that names no charset are weighed: a text read in its
// own charset reads better than the same bytes read in another, however near.
#include "reader/ReadingWeight.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iconv.h>
#include <string>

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
// but for a lone letter, clearly better: by three at least, a letter past ASCII in a word no text
// writes.
TEST(ReadingWeight, ATextReadsBetterInItsOwnCharsetThanInANearOne)
{
    const struct {
        const char* text;
        const char* charset;
        const char* other;
        bool clearly = true;
    } cases[] = {
        // Letters of two languages' alphabets ("ø" and "ï"), where Czech has both of its own.
        {"Přijďte na koncert", "WINDOWS-1250", "WINDOWS-1252"},
        {"Česká republika: přijďte", "WINDOWS-1250", "WINDOWS-1252"},
        {"Kraków wygrał", "WINDOWS-1250", "ISO-8859-4"},
        {"Rząd przyjął ustawę, wyjść", "WINDOWS-1250", "ISO-8859-2"},
        {"Świeże źródło", "WINDOWS-1250", "ISO-8859-2"},
        {"Źródła: nowe ścieżki", "ISO-8859-2", "ISO-8859-4"},
        {"Crème brûlée à la carte", "WINDOWS-1252", "WINDOWS-1257"},
        {"Crème brûlée à la carte", "WINDOWS-1252", "WINDOWS-1250"},
        {"Şampiyonlar Ligi'nde Galatasaray güçlü rakibini yendi", "WINDOWS-1254", "WINDOWS-1252"},
        {"Valitsus otsustas tõsta aktsiisi, šokk", "WINDOWS-1257", "WINDOWS-1252"},
        // A brand's capital inside a word stays a word; case turned over or a sign inside is none.
        {"МегаФон повысил тарифы для абонентов в Москве", "WINDOWS-1251", "MAC-CYRILLIC"},
        {"МегаФон повысил тарифы для абонентов в Москве", "WINDOWS-1251", "KOI8-R"},
        {"Пользователи ВКонтакте", "KOI8-R", "IBM866"},
        {"Пользователи ВКонтакте", "KOI8-R", "WINDOWS-1251"},
        {"Новости дня", "WINDOWS-1251", "ISO-8859-5"},
        {"Ειδήσεις από την Αθήνα", "ISO-8859-7", "WINDOWS-1252"},
        {"שלום לכולם", "WINDOWS-1255", "WINDOWS-1252"},
        {"ข่าววันนี้", "WINDOWS-874", "WINDOWS-1252"},
        // UTF-8 against its bytes read as single bytes.
        {"Roma è bella", "UTF-8", "WINDOWS-1252"},
        {"Rendez-vous à Paris", "UTF-8", "WINDOWS-1252", false},
        {"Příliš žluťoučký kůň", "UTF-8", "WINDOWS-1250"},
    };
    for (const auto& c : cases) {
        const std::string wrong = Misread(c.text, c.charset, c.other);
        const ReadingWeight right = WeighReading(c.text);
        const ReadingWeight other = WeighReading(wrong);
        EXPECT_GE(right.Score, other.Score + (c.clearly ? 3 : 1))
            << c.text << " against " << wrong << " (" << c.other << ")";
        EXPECT_GT(right.Score, 0) << c.text;
    }
}

// Signs that stand beside words, units, and letters standing alone: what text has tells nothing
// against it, and a letter alone counts only where a language writes it as a word.
TEST(ReadingWeight, WhatTextHasBesideItsWordsCountsNothingAgainstIt)
{
    const struct {
        const char* text;
        int score;
    } cases[] = {
        {"Tidewell™ and ©Reuters", 0},
        {"25 °C, 100 m², 3 km³", 0},
        {"Cena 5 €, £5, $5", 0},
        {"“Quoted” – it’s…", 0},
        {"Rendez-vous à Paris", 1},
        {"Roma è bella", 1},
        {"Ã Paris", 0},
        {"Café", 1},
        {"Ｔｏｋｙｏ", 5},
        {"iPhone и МегаФон", 8},
        // A control character, one left undefined, one of private use.
        {"a\u0085b \uFFFD \uE000", -9},
        // A letter standing where no text has it.
        {"wygra³ Ã¨ мОСКВА", -3 - 6 - 18},
    };
    for (const auto& c : cases) EXPECT_EQ(WeighReading(c.text).Score, c.score) << c.text;
}

} // namespace
