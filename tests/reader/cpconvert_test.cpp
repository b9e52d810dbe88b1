/*
 * Checks the conversions between the Czech code pages and from UTF-8. For CP852, the Mac page and
 * Latin 2 the expected codes come from the system's iconv, which makes the check independent of
 * the reader's own tables; the Kamenicky and KOI-8 CS codes are written out by hand. Input is
 * written in UTF-8 and brought to Windows-1250 by Win before ConvertCodePage sees it.
 */
#include "reader/cpconvert.h"

#include <gtest/gtest.h>

#include <iconv.h>

using namespace tidewell;

namespace {

// The letters the tables move, in UTF-8; the first 30 are Czech.
const char* const CzechLetters[] = {"Á", "Č", "Ď", "É", "Ě", "Í", "Ň", "Ó", "Ř", "Š", "Ť", "Ú", "Ů", "Ý", "Ž",
                                    "á", "č", "ď", "é", "ě", "í", "ň", "ó", "ř", "š", "ť", "ú", "ů", "ý", "ž"};
// Kept apart from the Czech letters because they are expected to convert in one direction only,
// and not at all to Kamenicky.
const char* const SlovakLetters[] = {"Ĺ", "Ľ", "Ŕ", "ä", "ĺ", "ľ", "ô", "ŕ"};

// The text in a charset through the system's iconv.
std::string Encoded(const std::string& utf8, const char* charset)
{
    // A charset that iconv does not know gives an empty string, which the size check in the test
    // then reports instead of comparing garbage.
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    char out[16] = {};
    char* in = const_cast<char*>(utf8.data());
    char* o = out;
    size_t inLeft = utf8.size(), outLeft = sizeof out;
    // iconv moves "o" past what it wrote, so the length of the result is o - out. The descriptor
    // is closed before the result is looked at, so a failed conversion releases it too.
    const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    return r == static_cast<size_t>(-1) ? std::string() : std::string(out, static_cast<size_t>(o - out));
}

// Relies on a function that is itself under test; its bytes are compared with literal codes in the
// Utf8ToWindows1250 test below.
std::string Win(const std::string& utf8)
{
    return Utf8ToWindows1250(utf8);
}

} // namespace

TEST(ConvertCodePage, LettersGoToTheirCodesInCp852MacAndLatin2)
{
    const std::pair<uint8_t, const char*> pages[] = {
        {CodePageCp852, "CP852"}, {CodePageMacCentralEurope, "MAC-CENTRALEUROPE"}, {CodePageLatin2, "ISO-8859-2"}};
    for (const auto& [page, charset] : pages) {
        for (const char* letter : CzechLetters) {
            const std::string code = Encoded(letter, charset);
            ASSERT_EQ(code.size(), 1u) << letter << " " << charset;
            EXPECT_EQ(ConvertCodePage(Win(letter), CodePageWindows1250, page), code) << letter << " " << charset;
            EXPECT_EQ(ConvertCodePage(code, page, CodePageWindows1250), Win(letter)) << letter << " " << charset;
        }
        if (page == CodePageLatin2) continue;
        // The Slovak letters go there too, but nothing comes back from their codes.
        for (const char* letter : SlovakLetters) {
            // For example, "ä" goes from E4 to 84 in CP852, but 84 converted back stays 84.
            const std::string code = Encoded(letter, charset);
            EXPECT_EQ(ConvertCodePage(Win(letter), CodePageWindows1250, page), code) << letter << " " << charset;
            EXPECT_EQ(ConvertCodePage(code, page, CodePageWindows1250), code) << letter << " " << charset;
        }
    }
}

TEST(ConvertCodePage, CzechLettersGoToKamenickyAndKoi8Cs)
{
    const std::string word = Win("Žluťoučký kůň úpěl ďábelské ódy");
    // The literals are split where a "b" or "d" follows an escape, as both are hex digits and
    // would be taken into it.
    const std::string kamenicky = "\x92lu\x9fou\x87k\x98 k\x96\xa4 \xa3p\x88l \x83\xa0" "belsk\x82 \xa2" "dy";
    const std::string koi8cs = "\xfalu\xd4ou\xc3k\xd9 k\xca\xce \xd5p\xc5l \xc4\xc1" "belsk\xd7 \xcf" "dy";
    EXPECT_EQ(ConvertCodePage(word, CodePageWindows1250, CodePageKamenicky), kamenicky);
    EXPECT_EQ(ConvertCodePage(word, CodePageWindows1250, CodePageKoi8Cs), koi8cs);
    // Neither side is Windows-1250 here, so a pair of two other pages has to work as well.
    EXPECT_EQ(ConvertCodePage(kamenicky, CodePageKamenicky, CodePageKoi8Cs), koi8cs);
    EXPECT_EQ(ConvertCodePage(koi8cs, CodePageKoi8Cs, CodePageWindows1250), word);
    // Slovak letters have no place in either.
    EXPECT_EQ(ConvertCodePage(Win("ľô"), CodePageWindows1250, CodePageKamenicky), Win("ľô"));
}

TEST(ConvertCodePage, PlainAndLatin1LoseTheAccentsTheyHaveNot)
{
    EXPECT_EQ(ConvertCodePage(Win("Šťastný"), CodePageWindows1250, CodePageAscii), "Stastny");
    EXPECT_EQ(ConvertCodePage(Win("ĹĽŔäĺľôŕ"), CodePageWindows1250, CodePageAscii), "LLRallor");
    // Only letters that Latin 1 lacks lose their accent: "á" keeps its code E1, while "Č" and "Ť"
    // become "C" and "T".
    EXPECT_EQ(ConvertCodePage(Win("Čárka Ťuk"), CodePageWindows1250, CodePageLatin1), "C\xe1rka Tuk");
    // Nothing comes back from them.
    EXPECT_EQ(ConvertCodePage("\xe1", CodePageLatin1, CodePageCp852), "\xa0");
    EXPECT_EQ(ConvertCodePage("\x8a", CodePageAscii, CodePageWindows1250), "\x8a");
}

TEST(ConvertCodePage, SamePagesOrPagesOutsideOneToEightChangeNothing)
{
    const std::string text = Win("Šťastný") + "\x80\xff abc";
    // The first pair names the same page twice; each of the others has a 0, 9 or 255 in it. The
    // casts to int make the message show numbers, since a uint8_t is printed as a character.
    for (auto [from, to] : {std::pair<uint8_t, uint8_t>{2, 2}, {2, 9}, {0, 7}, {9, 1}, {255, 4}})
        EXPECT_EQ(ConvertCodePage(text, from, to), text) << int(from) << "->" << int(to);
    // Bytes below 128 never move; bytes that are no listed letter stay.
    EXPECT_EQ(ConvertCodePage("abc\x01\x7f\x80\xa0", CodePageWindows1250, CodePageCp852), "abc\x01\x7f\x80\xa0");
}

TEST(Utf8ToWindows1250, CharactersWithoutACodeAndBadBytesBecomeQuestionMarks)
{
    EXPECT_EQ(Utf8ToWindows1250("Kůň € ™"), "K\xf9\xf2 \x80 \x99");
    // One question mark stands for a whole valid character, here three bytes long, but for each
    // single byte of a broken one: the cut-off E2 82 in the next line gives two.
    EXPECT_EQ(Utf8ToWindows1250("a日本b"), "a??b");
    EXPECT_EQ(Utf8ToWindows1250("x\xff\xc3y\xe2\x82"), "x??y??");
    EXPECT_EQ(Utf8ToWindows1250(""), "");
}

// A bad byte counts as one, never as zero, so a loop that steps by this length always moves on and
// finds the next whole character.
TEST(SequenceLength, WholeCharactersOnlyAndOneForEveryBadByte)
{
    struct Case {
        std::string_view text;
        size_t pos;
        size_t expected;
    };
    const Case cases[] = {
        {"a", 0, 1},
        {"\xC5\xA1", 0, 2},           // š
        {"\xE2\x82\xAC", 0, 3},       // €
        {"\xF0\x9F\x8C\x8A", 0, 4},   // a wave
        {"\xE2\x82\xAC", 1, 1},       // inside a character
        {"\xE2\x82", 0, 1},           // cut short at the end
        {"\xC5" "a", 0, 1},           // no continuation byte
        {"\xC0\xAF", 0, 1},           // overlong form
        {"\xF5\x80\x80\x80", 0, 1},   // beyond U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(SequenceLength(c.text, c.pos), c.expected) << c.text;
}
