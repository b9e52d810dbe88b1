// The levels of Han characters are generated from the Unihan data: these checks catch a generator
// that drops a source or a rule, and an accessor that misreads the packed table.
#include "reader/HanFrequency.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

using namespace tidewell;

namespace {

std::string Hex(char32_t cp)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}

} // namespace

TEST(HanFrequency, TheMostCommonCharactersOfChineseAreAtTheTopLevels)
{
    for (char32_t cp : std::u32string_view(U"的一是不了人我在有他")) {
        EXPECT_GE(HanFrequency(cp), 1) << Hex(cp);
        EXPECT_LE(HanFrequency(cp), 2) << Hex(cp);
    }
}

TEST(HanFrequency, SimplifiedAndTraditionalFormsShareTheMoreFrequentLevel)
{
    // 们 and 們 are graded alike by Unihan itself; 万 与 产 have no level of their own; the
    // traditional text counted reads 后 于 机 only as "queen", "at" and "small table".
    const std::array<std::pair<char32_t, char32_t>, 7> pairs{{
        {U'们', U'們'}, {U'万', U'萬'}, {U'与', U'與'}, {U'产', U'產'},
        {U'后', U'後'}, {U'于', U'於'}, {U'机', U'機'},
    }};
    for (auto [simplified, traditional] : pairs) {
        EXPECT_GE(HanFrequency(traditional), 1) << Hex(traditional);
        EXPECT_LE(HanFrequency(traditional), 5) << Hex(traditional);
        EXPECT_EQ(HanFrequency(simplified), HanFrequency(traditional)) << Hex(simplified);
    }
}

TEST(HanFrequency, CharactersOnlyInTheStandardListsAreLevelSix)
{
    // Japanese kanji made in Japan, China's common level, Korea's education hanja.
    for (char32_t cp : std::u32string_view(U"込働畑峠乒乓畓"))
        EXPECT_EQ(HanFrequency(cp), 6) << Hex(cp);
}

TEST(HanFrequency, CompatibilityIdeographsTakeTheLevelOfTheirUnifiedForm)
{
    // KS X 1001's three duplicates of 樂, one per reading, and the old form of 海.
    for (auto [compatibility, unified] : std::array<std::pair<char32_t, char32_t>, 4>{
             {{0xF914, U'樂'}, {0xF95C, U'樂'}, {0xF9BF, U'樂'}, {0xFA45, U'海'}}}) {
        EXPECT_GE(HanFrequency(unified), 1) << Hex(unified);
        EXPECT_EQ(HanFrequency(compatibility), HanFrequency(unified)) << Hex(compatibility);
    }
}

TEST(HanFrequency, RareAndNonHanCodePointsAreZero)
{
    // 龘; the first of Extension A; あ 가 A; a hexagram between Extension A and the unified
    // block; 𠮟, a Joyo kanji beyond the Basic Multilingual Plane; no code point at all.
    for (char32_t cp : {char32_t(0x9F98), char32_t(0x3400), char32_t(0x3042), char32_t(0xAC00), char32_t('A'),
                        char32_t(0x4DC0), char32_t(0xFFFD), char32_t(0x20B9F), char32_t(0x10FFFF),
                        char32_t(0x110000), char32_t(0xFFFFFFFF)})
        EXPECT_EQ(HanFrequency(cp), 0) << Hex(cp);
}

TEST(HanFrequency, EachLevelHoldsTheStatedNumberOfCodePoints)
{
    std::array<int, 7> counted{};
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        const int level = HanFrequency(cp);
        ASSERT_GE(level, 0) << Hex(cp);
        ASSERT_LE(level, 6) << Hex(cp);
        ++counted[static_cast<size_t>(level)];
    }
    for (int level = 1; level <= 6; ++level)
        EXPECT_EQ(counted[static_cast<size_t>(level)], HanFrequencyLevelSize(level)) << "level " << level;
    EXPECT_EQ(HanFrequencyLevelSize(0), 0);
    EXPECT_EQ(HanFrequencyLevelSize(7), 0);
    // The rules only add to the characters kFrequency grades itself, 121 518 660 1279 2511.
    const std::array<int, 5> own{121, 518, 660, 1279, 2511};
    for (int level = 1; level <= 5; ++level)
        EXPECT_GE(HanFrequencyLevelSize(level), own[static_cast<size_t>(level - 1)]) << "level " << level;
}
