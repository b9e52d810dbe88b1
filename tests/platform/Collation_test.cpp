#include "platform/Collation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tw;

namespace {

// Every test starts and ends on a pinned root locale, whatever the environment says.
class CollationTest : public ::testing::Test {
protected:
    void SetUp() override { SetCollationLocale("root"); }
    void TearDown() override { SetCollationLocale("root"); }
};

struct CompareCase {
    const char* locale;
    std::string a, b;
    bool ignoreCase;
    int32_t length;
    int expected;
};

} // namespace

TEST_F(CollationTest, ComparesByLocaleStrengthAndLength)
{
    const CompareCase cases[] = {
        {"root", "a", "b", false, -1, -1},
        {"root", "b", "a", false, -1, 1},
        {"root", "abc", "abc", false, -1, 0},
        {"root", "", "a", false, -1, -1},
        // Case is a tertiary difference: it orders unless case is ignored.
        {"root", "abc", "ABC", false, -1, -1},
        {"root", "abc", "ABC", true, -1, 0},
        {"root", "ABC", "abd", false, -1, -1},
        // Accents still count with case ignored (secondary strength).
        {"root", "a", "\xC3\xA1", true, -1, -1},
        {"root", "\xC3\x81", "\xC3\xA1", true, -1, 0},
        // Not byte order: "B" sorts before "a" in bytes, after it in the collation.
        {"root", "a", "B", false, -1, -1},
        // Locale tailoring: a-umlaut is a letter after z in Swedish, an a in German.
        {"sv_SE", "\xC3\xA4", "z", false, -1, 1},
        {"de_DE", "\xC3\xA4", "z", false, -1, -1},
        // Hyphens are significant (string sort, not word sort).
        {"root", "co-op", "coop", false, -1, -1},
        // Canonically equivalent spellings are equal: precomposed e-acute and e + combining acute.
        {"root", "\xC3\xA9", "e\xCC\x81", false, -1, 0},
        // Partial length compares only the first bytes of each text.
        {"root", "abc", "abd", false, 2, 0},
        {"root", "abc", "ab", false, 2, 0},
        {"root", "abc", "ab", false, 3, 1},
        {"root", "abc", "abd", false, 0, 0},
        // A cut never splits a character: 2 bytes of "a" + e-acute keep only "a".
        {"root", "a\xC3\xA9", "a", false, 2, 0},
        {"root", "a\xC3\xA9", "a\xC3\xA9z", false, 3, 0},
    };
    for (const auto& c : cases) {
        SetCollationLocale(c.locale);
        EXPECT_EQ(CollateCompare(c.a, c.b, c.ignoreCase, c.length), c.expected)
            << c.locale << " '" << c.a << "' vs '" << c.b << "' ic=" << c.ignoreCase << " len=" << c.length;
    }
}

TEST_F(CollationTest, Utf16ComparesLikeUtf8)
{
    struct Case {
        std::u16string a, b;
        bool ignoreCase;
        int32_t length;
        int expected;
    };
    const Case cases[] = {
        {u"abc", u"ABC", false, -1, -1},
        {u"abc", u"ABC", true, -1, 0},
        {u"\u00e4", u"z", false, -1, -1},
        {u"abc", u"abd", false, 2, 0},
        // A surrogate pair is not cut in half: 2 units of "a" + U+1F600 keep only "a".
        {u"a\U0001F600", u"a", false, 2, 0},
        {u"a\U0001F600", u"a\U0001F600", false, 3, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CollateCompare(c.a, c.b, c.ignoreCase, c.length), c.expected);

    SetCollationLocale("sv_SE");
    EXPECT_EQ(CollateCompare(std::u16string_view(u"\u00e4"), std::u16string_view(u"z")), 1);
}

// Callers keep comparison results (LIKE's character pairs) while the generation stays: it must
// move with every change of locale and only then.
TEST_F(CollationTest, GenerationMovesOnlyWithTheLocale)
{
    const uint64_t before = CollationGeneration();
    EXPECT_EQ(CollateCompare(std::string_view("a"), std::string_view("b")), -1);
    EXPECT_EQ(CollationGeneration(), before);
    SetCollationLocale("sv_SE");
    const uint64_t swedish = CollationGeneration();
    EXPECT_NE(swedish, before);
    ResetCollationLocale();
    EXPECT_NE(CollationGeneration(), swedish);
}

// The news search gives LIKE the full-width forms of its wildcards for the characters typed: with
// case ignored, width must not count in any locale, as the final sigma does not; and neither form
// may equal another sign or be passed over.
TEST_F(CollationTest, WidthCountsOnlyWithCase)
{
    const std::pair<const char*, const char*> same[] = {
        {"%", "\xEF\xBC\x85"}, {"_", "\xEF\xBC\xBF"}, {"\xCF\x82", "\xCF\x83"}, {"a%b", "A\xEF\xBC\x85" "B"},
    };
    const std::pair<const char*, const char*> apart[] = {
        {"%", "\xEF\xBC\xBF"}, {"_", "\xEF\xBC\x85"}, {"-", "\xEF\xBC\xBF"}, {"ab", "a\xEF\xBC\x85" "b"},
    };
    for (const char* locale : {"root", "cs_CZ", "en_US", "el_GR"}) {
        SetCollationLocale(locale);
        for (const auto& [a, b] : same) {
            EXPECT_EQ(CollateCompare(a, b, true), 0) << locale << " '" << a << "' vs '" << b << "'";
            EXPECT_NE(CollateCompare(a, b, false), 0) << locale << " '" << a << "' vs '" << b << "'";
        }
        for (const auto& [a, b] : apart)
            EXPECT_NE(CollateCompare(a, b, true), 0) << locale << " '" << a << "' vs '" << b << "'";
    }
}

TEST_F(CollationTest, IllFormedUtf8DoesNotCrash)
{
    EXPECT_EQ(CollateCompare("\xFF", "\xFE"), 0);  // both read as U+FFFD
    EXPECT_NE(CollateCompare("a\xFF", "a"), 0);
    EXPECT_EQ(CollateCompare("\xC3", "\xC3"), 0);
}

TEST(CollationLocaleName, PosixNamesMapToIcuNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"de_DE.UTF-8", "de_DE"}, {"sv_SE.utf8@euro", "sv_SE"}, {"en_US", "en_US"},
        {"C", ""},                {"POSIX", ""},               {"C.UTF-8", ""},
        {"", ""},                 {"root", ""},                {"fr", "fr"},
    };
    for (const auto& [posix, icu] : cases) EXPECT_EQ(PosixToIcuLocale(posix), icu) << posix;
}

TEST_F(CollationTest, LocaleComesFromEnvironmentUntilPinned)
{
    const char* names[] = {"LC_ALL", "LC_COLLATE", "LANG"};
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i)
        if (const char* v = std::getenv(names[i])) saved[i] = v;

    unsetenv("LC_ALL");
    setenv("LC_COLLATE", "de_DE.UTF-8", 1);
    setenv("LANG", "fr_FR.UTF-8", 1);
    ResetCollationLocale();
    EXPECT_EQ(CollationLocale(), "de_DE");

    setenv("LC_ALL", "sv_SE.UTF-8", 1);
    ResetCollationLocale();
    EXPECT_EQ(CollationLocale(), "sv_SE");
    EXPECT_EQ(CollateCompare("\xC3\xA4", "z"), 1);

    setenv("LC_ALL", "C", 1);
    ResetCollationLocale();
    EXPECT_EQ(CollationLocale(), "root");

    // A pinned locale wins over the environment.
    SetCollationLocale("de_DE");
    EXPECT_EQ(CollationLocale(), "de_DE");
    EXPECT_EQ(CollateCompare("\xC3\xA4", "z"), -1);

    for (int i = 0; i < 3; ++i) {
        if (saved[i]) setenv(names[i], saved[i]->c_str(), 1);
        else unsetenv(names[i]);
    }
}

TEST_F(CollationTest, ThreadsCompareWhileTheLocaleChanges)
{
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            while (!stop.load()) {
                int r = CollateCompare("\xC3\xA4", "z");
                if (r != -1 && r != 1) ++bad;
                if (CollateCompare(std::u16string_view(u"abc"), std::u16string_view(u"ABC"), true) != 0) ++bad;
            }
        });
    }
    for (int i = 0; i < 50; ++i) SetCollationLocale(i % 2 ? "de_DE" : "sv_SE");
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_EQ(bad.load(), 0);
    // After the last pin every thread sees German order.
    std::thread([] { EXPECT_EQ(CollateCompare("\xC3\xA4", "z"), -1); }).join();
}

TEST(CaseMapping, SimpleMappingIndependentOfLocale)
{
    SetCollationLocale("tr_TR");  // must not matter: no Turkish dotted capital I
    const std::pair<std::string, std::string> upper[] = {
        {"select", "SELECT"},
        {"\xC3\xA4\xC3\xB6\xC3\xBC", "\xC3\x84\xC3\x96\xC3\x9C"},  // äöü -> ÄÖÜ
        {"stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},                 // ß stays: lengths never change
        {"\xC4\xB1i", "II"},                                       // dotless i and i -> I
        {"a\xFF" "b", "A\xFF" "B"},                                // ill-formed byte passes
        {"", ""},
    };
    for (const auto& [in, out] : upper) EXPECT_EQ(AnsiUpperCase(in), out);
    EXPECT_EQ(AnsiLowerCase("MiXeD \xC3\x84"), "mixed \xC3\xA4");

    EXPECT_EQ(WideUpperCase(u"\u00e4bc"), u"\u00c4BC");
    EXPECT_EQ(WideUpperCase(u"\U00010428"), u"\U00010400");  // Deseret, outside the BMP
    std::u16string lone = u"a";
    lone.push_back(char16_t(0xD800));
    std::u16string loneUpper = u"A";
    loneUpper.push_back(char16_t(0xD800));
    EXPECT_EQ(WideUpperCase(lone), loneUpper);
    EXPECT_EQ(WideLowerCase(u"ABC\u00c4"), u"abc\u00e4");
    SetCollationLocale("root");
}
