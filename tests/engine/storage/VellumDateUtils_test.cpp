#include "engine/storage/VellumDateUtils.h"

#include "engine/storage/VellumMemory.h"
#include "platform/Collation.h"
#include "platform/Exceptions.h"
#include "tests/support/EngineErrors.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace vellum;

namespace {

// Decoded block as bytes; frees it. nil gives an empty vector.
std::vector<uint8_t> Take(void* block)
{
    std::vector<uint8_t> out;
    if (!block) return out;
    auto size = MemoryManager().GetMemSize(block);
    out.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    MemoryManager().FreeAndNillMem(block);
    return out;
}

std::vector<uint8_t> Bytes(std::string_view s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::u16string Widen(std::string_view ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

bool IsAsciiText(std::string_view s)
{
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

} // namespace

// ---- dates and times ----

TEST(DateUtils, DayNumbers)
{
    EXPECT_EQ(DateToDays(36526.0), 730120);  // 2000-01-01
    EXPECT_EQ(DateToDays(0.0), 693594);
    EXPECT_EQ(DaysToDate(1), -693593.0);     // 0001-01-01
    EXPECT_EQ(DateToDays(DaysToDate(1)), 1);
    EXPECT_EQ(DaysToDate(730120), 36526.0);
    // The day counts toward zero, the time part never moves it.
    EXPECT_EQ(DateToDays(36526.99), 730120);
    EXPECT_EQ(DateToDays(-1.25), 693593);
    EXPECT_EQ(DateToDays(-0.5), 693594);
}

TEST(DateUtils, Milliseconds)
{
    const std::pair<double, int32_t> toMs[] = {
        {0.5, 43200000},
        {1.75, 64800000},   // only the fraction counts: 18:00
        {36526.25, 21600000},
        {-1.25, -21600000}, // before 1899-12-30 the count is negative
        {0.0, 0},
        // Halves round to even: 1/2048 of a day is 42187.5 ms, 3/2048 is 126562.5 ms.
        {1.0 / 2048, 42188},
        {3.0 / 2048, 126562},
    };
    for (const auto& [v, ms] : toMs) EXPECT_EQ(TimeToMilliseconds(v), ms) << v;

    EXPECT_EQ(MillisecondsToTime(43200000), 0.5);
    EXPECT_EQ(MillisecondsToTime(86400000), 0.0);  // a whole day wraps to midnight
    EXPECT_EQ(MillisecondsToTime(-43200000), -0.5);
    EXPECT_EQ(MillisecondsToTime(0), 0.0);
}

TEST(DateUtils, TimeStampPairsConvertBackToTheMillisecond)
{
    TVellumTimeStamp stamp;
    DateTimeToTimeStampPair(36526.25, stamp);
    EXPECT_EQ(stamp, (TVellumTimeStamp{730120, 21600000}));
    EXPECT_EQ(DateTimeFromTimeStamp(stamp), 36526.25);

    const double values[] = {0.0, 36526.25, -1.25, -693593.5, 45000.123456789, 2958465.999, -0.75, 1e-9};
    for (double v : values) {
        TVellumTimeStamp s;
        DateTimeToTimeStampPair(v, s);
        double back = DateTimeFromTimeStamp(s);
        EXPECT_NEAR(back, v, 0.5 / 86400000 + 1e-9) << v;
        TVellumTimeStamp again;
        DateTimeToTimeStampPair(back, again);
        EXPECT_EQ(again, s) << v;
    }
}

TEST(DateUtils, OutOfRangeValuesRaise)
{
    // The "no date" day number cannot become a TDateTime.
    EXPECT_THROW(DaysToDate(INT32_MIN), tw::EIntOverflow);
    EXPECT_NO_THROW(DaysToDate(INT32_MIN + 693594));
    EXPECT_THROW(DateToDays(3e9), tw::EIntOverflow);
    EXPECT_THROW(DateToDays(-3e9), tw::EIntOverflow);
    EXPECT_THROW(DateToDays(INT32_MAX - 693594 + 1.0), tw::EIntOverflow);
    EXPECT_EQ(DateToDays(INT32_MAX - 693594 + 0.5), INT32_MAX);
    EXPECT_THROW(DateToDays(std::numeric_limits<double>::infinity()), tw::EIntOverflow);
    EXPECT_THROW(DateToDays(std::nan("")), tw::EInvalidOp);
    EXPECT_THROW(TimeToMilliseconds(std::numeric_limits<double>::infinity()), tw::EInvalidOp);
    EXPECT_THROW(TimeToMilliseconds(std::nan("")), tw::EInvalidOp);
    TVellumTimeStamp s{1, 2};
    EXPECT_THROW(DateTimeToTimeStampPair(1e12, s), tw::EIntOverflow);
    EXPECT_EQ(s, (TVellumTimeStamp{1, 2}));  // left as it was
}

// ---- LIKE ----

namespace {

class LikeTest : public ::testing::Test {
protected:
    void SetUp() override { tw::SetCollationLocale("root"); }
};

struct LikeCase {
    std::string text, pattern;
    bool ignoreCase;
    bool expected;
};

} // namespace

TEST_F(LikeTest, PatternsAnsiAndWide)
{
    const LikeCase cases[] = {
        {"abc", "a%", false, true},
        {"abc", "%c", false, true},
        {"abc", "a_c", false, true},
        {"abc", "%", false, true},
        {"abc", "%%", false, true},
        {"abc", "a%%", false, true},
        {"abc", "abc%", false, true},
        {"abc", "abc", false, true},
        {"abc", "%b%", false, true},
        {"abc", "___", false, true},
        {"abc", "ab", false, false},
        {"abc", "abcd", false, false},
        {"abc", "a_", false, false},
        {"abc", "abc_", false, false},
        {"abc", "____", false, false},
        {"abc", "", false, false},
        {"abc", "%d", false, false},
        {"", "%", false, true},
        {"", "", false, true},
        {"", "_", false, false},
        {"", "a", false, false},
        // A trailing run of "%" matches the empty rest.
        {"abc", "abc%%", false, true},
        {"abc", "abc%%%", false, true},
        {"", "%%", false, true},
        {"abc", "a%%c", false, true},
        // Backtracking: the first "b" is not the one the pattern needs.
        {"abcbd", "a%bd", false, true},
        {"mississippi", "%iss%ppi", false, true},
        {"mississippi", "m%iss%iss%ppi", false, true},
        {"mississippi", "%iss%iss%iss%", false, false},
        {"aaa", "%a%a%a%", false, true},
        {"aa", "%a%a%a%", false, false},
        // Case.
        {"ABC", "abc", false, false},
        {"ABC", "abc", true, true},
        {"ABC", "a%", true, true},
        {"ABC", "_b_", true, true},
        {"Hello World", "%WORLD", true, true},
        {"Hello World", "%WORLD", false, false},
        // Punctuation and digits compare as themselves.
        {"a-b", "a_b", false, true},
        {"a-b", "a.b", false, false},
        {"12", "1_", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchLikePattern(c.text, c.pattern, c.ignoreCase), c.expected)
            << "'" << c.text << "' LIKE '" << c.pattern << "' ic=" << c.ignoreCase;
        EXPECT_EQ(MatchLikePatternW(Widen(c.text), Widen(c.pattern), c.ignoreCase), c.expected)
            << "wide '" << c.text << "' LIKE '" << c.pattern << "' ic=" << c.ignoreCase;
    }
}

TEST_F(LikeTest, CharactersFollowTheCollation)
{
    const LikeCase cases[] = {
        // One "_" is one character, however many bytes it takes.
        {"\xC3\xA9", "_", false, true},
        {"\xC3\xA9t\xC3\xA9", "_t_", false, true},
        {"\xF0\x9F\x98\x80", "_", false, true},
        // Accented letters match their case partner when case is ignored, not their base letter.
        {"\xC3\x84rger", "\xC3\xA4rger", true, true},
        {"\xC3\x84rger", "\xC3\xA4rger", false, false},
        {"\xC3\xA4rger", "arger", true, false},
        // Ill-formed bytes are single characters equal only to themselves.
        {"\xFF", "_", false, true},
        {"\xFF", "\xFF", false, true},
        {"\xFF", "\xFE", false, false},
        {"a\xFF" "b", "a%b", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchLikePattern(c.text, c.pattern, c.ignoreCase), c.expected)
            << "'" << c.text << "' LIKE '" << c.pattern << "' ic=" << c.ignoreCase;

    EXPECT_TRUE(MatchLikePatternW(u"\u00c4rger", u"\u00e4rger", true));
    EXPECT_FALSE(MatchLikePatternW(u"\u00c4rger", u"\u00e4rger", false));
    EXPECT_TRUE(MatchLikePatternW(u"\u00e9", u"_", false));
    // The wide matcher steps by code units: a character outside the BMP takes two "_".
    EXPECT_FALSE(MatchLikePatternW(u"\U0001F600", u"_", false));
    EXPECT_TRUE(MatchLikePatternW(u"\U0001F600", u"__", false));
}

TEST_F(LikeTest, TextAndPatternEndAtTheirFirstZero)
{
    using namespace std::string_view_literals;
    EXPECT_TRUE(MatchLikePattern("ab\0cd"sv, "ab"sv, false));
    EXPECT_TRUE(MatchLikePattern("ab"sv, "ab\0_"sv, false));
    EXPECT_TRUE(MatchLikePatternW(u"ab\0cd"sv, u"a_"sv, false));
}

TEST_F(LikeTest, ManyWildcardsDoNotBacktrackExponentially)
{
    // A recursive matcher tries every split of 5,000 characters among five "%": this must
    // answer at once.
    const std::string text(5000, 'a');
    EXPECT_FALSE(MatchLikePattern(text, "%a%a%a%a%a%b", false));
    EXPECT_TRUE(MatchLikePattern(text, "%a%a%a%a%a%", false));
    EXPECT_TRUE(MatchLikePattern(text + "b", "%a%a%a%a%a%b", true));
    const std::u16string wide(5000, u'a');
    EXPECT_FALSE(MatchLikePatternW(wide, u"%a%a%a%a%a%b", false));
    EXPECT_FALSE(MatchLikePatternW(wide, u"%_%_%_%_%_%b", true));
    // Non-ASCII text goes through the collator for every pair: still quadratic at worst.
    std::string umlauts;
    for (int i = 0; i < 2000; ++i) umlauts += "\xC3\xA4";
    EXPECT_FALSE(MatchLikePattern(umlauts, "%\xC3\x84%\xC3\x84%\xC3\x84%b", true));
}

TEST_F(LikeTest, AsciiMatcherAgreesWithTheGeneralOne)
{
    // The ASCII matcher jumps to the next literal's first character after a "%"; the wide
    // matcher tests every position. Small alphabets make many near misses and backtracks.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const std::string textChars = "aAbB- .";
    const std::string patternChars = "aAbB- .%%_";
    for (int round = 0; round < 4000; ++round) {
        std::string text, pattern;
        for (uint32_t i = next(40); i > 0; --i) text += textChars[next(uint32_t(textChars.size()))];
        for (uint32_t i = next(7); i > 0; --i) pattern += patternChars[next(uint32_t(patternChars.size()))];
        for (bool ignoreCase : {false, true})
            ASSERT_EQ(MatchLikePattern(text, pattern, ignoreCase),
                      MatchLikePatternW(Widen(text), Widen(pattern), ignoreCase))
                << "'" << text << "' LIKE '" << pattern << "' ic=" << ignoreCase;
        // The same with "a" as the escape: a refused pattern is refused by both.
        auto outcome = [&](auto match) {
            try {
                return match() ? 1 : 0;
            } catch (const EVellumException&) {
                return -1;
            }
        };
        for (bool ignoreCase : {false, true})
            ASSERT_EQ(outcome([&] { return MatchLikePattern(text, pattern, ignoreCase, "a"); }),
                      outcome([&] { return MatchLikePatternW(Widen(text), Widen(pattern), ignoreCase, u"a"); }))
                << "'" << text << "' LIKE '" << pattern << "' ESCAPE 'a' ic=" << ignoreCase;
    }
    // A literal found only at the very end, in the other case, after long runs of near misses.
    const std::string longText = std::string(3000, 'l') + "inux" + std::string(3000, 'x') + "Linux open";
    EXPECT_TRUE(MatchLikePattern(longText, "%linux open%", true));
    EXPECT_FALSE(MatchLikePattern(longText, "%linux open%", false));
    EXPECT_TRUE(MatchLikePattern(longText, "%Linux open", false));
    EXPECT_FALSE(MatchLikePattern(longText, "%linux openx%", true));
}

// With an escape, "%", "_" and the escape after it are characters like any other: compared
// under the collation, and found by the ASCII matcher's jump as by the general walk.
TEST_F(LikeTest, AnEscapeMakesWildcardsCharacters)
{
    struct EscapeCase {
        std::string text, pattern, escape;
        bool ignoreCase;
        bool expected;
    };
    const EscapeCase cases[] = {
        {"5%", "5!%", "!", false, true},
        {"50", "5!%", "!", false, false},
        {"a_b", "a!_b", "!", false, true},
        {"axb", "a!_b", "!", false, false},
        {"axb", "a_b", "!", false, true},  // unescaped, still a wildcard
        {"a!b", "a!!b", "!", false, true},
        {"100% sure", "%!%%", "!", false, true},
        {"100 sure", "%!%%", "!", false, false},
        {"ZZZ%", "%zzz!%%", "!", true, true},
        {"zzz", "%zzz!%%", "!", true, false},
        {"c:\\dir", "c:\\\\dir", "\\", false, true},
        // The escape may be a wildcard itself: doubled, it is that character.
        {"5%", "5%%", "%", false, true},
        {"50", "5%%", "%", false, false},
        {"5_", "5__", "_", false, true},
        // A letter as the escape is taken as it stands, not case aside.
        {"5%", "5x%", "x", true, true},
        // A character past ASCII: the escape, the text or the escaped character.
        {"5%", "5\xC3\xA9%", "\xC3\xA9", false, true},
        {"\xC3\x89T\xC3\x89 5%", "%\xC3\xA9t\xC3\xA9 5!%", "!", true, true},
        {"5\xEF\xBC\x85", "5!%", "!", true, true},  // full-width, compared width aside with case
        {"5\xEF\xBC\x85", "5!%", "!", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchLikePattern(c.text, c.pattern, c.ignoreCase, c.escape), c.expected)
            << "'" << c.text << "' LIKE '" << c.pattern << "' ESCAPE '" << c.escape << "' ic=" << c.ignoreCase;
        if (IsAsciiText(c.text + c.pattern + c.escape)) {
            EXPECT_EQ(MatchLikePatternW(Widen(c.text), Widen(c.pattern), c.ignoreCase, Widen(c.escape)), c.expected)
                << "wide '" << c.text << "' LIKE '" << c.pattern << "' ESCAPE '" << c.escape << "'";
        }
    }
}

TEST_F(LikeTest, AnEscapeIsOneCharacterAndGoesBeforeAWildcardOrItself)
{
    using test_support::RaisedBy;
    struct BadCase {
        std::string pattern, escape;
        int32_t code;
        std::string message;
    };
    const BadCase cases[] = {
        {"a", "", ErrLikeEscapeCharacter, "LIKE escape of 0 characters found, one expected - Native error: 30122"},
        {"a", "!!", ErrLikeEscapeCharacter, "LIKE escape of 2 characters found, one expected - Native error: 30122"},
        {"abc!", "!", ErrLikeEscapeSequence,
         "LIKE pattern ends with its escape character '!' - Native error: 30125"},
        {"a!bc", "!", ErrLikeEscapeSequence, "Invalid escape sequence '!b' in LIKE pattern - Native error: 30125"},
        // Wherever the fault stands: the match fails at the first character already.
        {"x%!y", "!", ErrLikeEscapeSequence, "Invalid escape sequence '!y' in LIKE pattern - Native error: 30125"},
        {"%5", "%", ErrLikeEscapeSequence, "Invalid escape sequence '%5' in LIKE pattern - Native error: 30125"},
    };
    for (const auto& c : cases) {
        for (const std::string text : {"abc", "\xC3\xA9t\xC3\xA9"}) {
            const auto raised = RaisedBy([&] { (void)MatchLikePattern(text, c.pattern, true, c.escape); });
            ASSERT_TRUE(raised) << "'" << c.pattern << "' ESCAPE '" << c.escape << "'";
            EXPECT_EQ(raised->code, c.code);
            EXPECT_EQ(raised->message, c.message);
            const auto wide =
                RaisedBy([&] { (void)MatchLikePatternW(Widen(text), Widen(c.pattern), true, Widen(c.escape)); });
            ASSERT_TRUE(wide) << "wide '" << c.pattern << "' ESCAPE '" << c.escape << "'";
            EXPECT_EQ(wide->message, c.message);
        }
    }
    // A pattern that fails leaves the one matched before it as it was.
    EXPECT_TRUE(MatchLikePattern("a%", "a!%", false, "!"));
    EXPECT_TRUE(RaisedBy([] { (void)MatchLikePattern("a%", "a!", false, "!"); }));
    EXPECT_TRUE(MatchLikePattern("a%", "a!%", false, "!"));
    EXPECT_FALSE(MatchLikePattern("ab", "a!%", false, "!"));
}

// ---- string lengths ----

TEST(DateUtils, StringByteLength)
{
    const char16_t ab[] = u"ab";
    const char16_t eAcute[] = u"\u00e9";
    EXPECT_EQ(StringByteLength(ab, 4), 4);            // WideVarchar
    EXPECT_EQ(StringByteLength(ab, 3), 4);            // WideChar
    EXPECT_EQ(StringByteLength(ab, 35), 4);           // WideMemo
    EXPECT_EQ(StringByteLength(eAcute, 4), 2);        // the UTF-16 bytes, not the UTF-8 ones
    EXPECT_EQ(StringByteLength("ab", 2), 2);          // Varchar
    EXPECT_EQ(StringByteLength("\xC3\xA9", 1), 2);    // Char counts bytes
    EXPECT_EQ(StringByteLength("", 2), 0);
    EXPECT_EQ(StringByteLength(u"", 4), 0);
    EXPECT_EQ(StringByteLength(nullptr, 4), 0);
    // A wide text inside a record buffer need not be aligned; a zero low byte alone does not end it.
    unsigned char buffer[8] = {0xFF, 0x00, 0x01, 'x', 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(StringByteLength(buffer + 1, 4), 4);
}

// ---- BLOB text forms ----

TEST(DateUtils, Base64EncodesTheStandardForm)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\x00", 3), "+/8A"},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(BinaryToFormattedText(bytes.data(), static_cast<int64_t>(bytes.size())), text);
        EXPECT_EQ(Take(MIME64TextToBinary(text)), Bytes(bytes)) << text;
    }
    std::string all;
    for (int i = 0; i < 256 * 4; ++i) all.push_back(static_cast<char>(i * 7));
    std::string text = BinaryToFormattedText(all.data(), static_cast<int64_t>(all.size()));
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);  // one unbroken line
    EXPECT_EQ(Take(MIME64TextToBinary(text)), Bytes(all));
}

TEST(DateUtils, Base64DecodingSkipsWhatIsNotInTheAlphabet)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Zm9v\r\nYmFy", "foobar"},
        {"  Zm9v YmFy  ", "foobar"},
        {"Zm9vYg", "foob"},        // missing fill
        {"Zm9vYg==garbage", "foob"},  // decoding stops at the fill
        {"Zm9vY", "foo"},          // a lone last character carries no whole byte
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(Take(MIME64TextToBinary(text)), Bytes(bytes)) << text;
    EXPECT_EQ(MIME64TextToBinary(""), nullptr);
    EXPECT_EQ(MIME64TextToBinary("===="), nullptr);
    EXPECT_EQ(MIME64TextToBinary("\r\n"), nullptr);
}

TEST(DateUtils, HexDecoding)
{
    auto ab = Take(HexTextToBinary("0A1B"));
    EXPECT_EQ(ab, (std::vector<uint8_t>{10, 27}));
    const std::pair<std::string, std::vector<uint8_t>> cases[] = {
        {"00FF", {0x00, 0xFF}},
        {"0a1b 2C\r\n3d", {0x0A, 0x1B, 0x2C, 0x3D}},
        {"0A1", {0x0A}},           // an odd last digit is dropped
        {"0AZZ1B", {0x0A}},        // decoding stops at a non-hex character
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(Take(HexTextToBinary(text)), bytes) << text;
    EXPECT_EQ(HexTextToBinary(""), nullptr);
    EXPECT_EQ(HexTextToBinary("Z0"), nullptr);
    EXPECT_EQ(HexTextToBinary("1"), nullptr);
}
