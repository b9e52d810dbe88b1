// The charset of text that names none, over a corpus of news texts in some forty languages, each in
// the legacy charsets it is written in.
#include "reader/CharsetDetect.h"

#include "reader/FeedCharset.h"
#include "tests/support/CharsetCorpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

using namespace tidewell;
using namespace tidewell::test_support;

namespace {

const std::vector<CorpusText>& Corpus()
{
    static const std::vector<CorpusText> corpus = ReadCharsetCorpus(TIDEWELL_FIXTURES "/charsets/undeclared-texts.txt");
    return corpus;
}

// The text that bytes read in a detected charset give; nothing when that charset does not read
// them.
std::optional<std::string> ReadAs(std::string_view bytes, const std::string& detected)
{
    if (detected.empty()) return std::nullopt;
    const auto encoding = EncodingOfLabel(detected);
    return Converted(bytes, encoding ? std::string(encoding->Iconv) : detected, "UTF-8");
}

// Texts the detector reads wrong, as language and charset. uchardet takes Albanian for a Baltic
// language, whose ISO-8859-13 reads its "ë" and "ç" as letters too. Romanian in ISO-8859-16 has the
// bytes of Romanian in windows-1250, which reads its s and t with a cedilla rather than a comma.
const std::set<std::pair<std::string, std::string>> kKnownMisses = {
    {"Albanian", "WINDOWS-1252"},
    {"Albanian", "ISO-8859-1"},
    {"Romanian", "ISO-8859-16"},
};

TEST(CharsetDetect, ReadsEachCorpusTextOfAnUndeclaredFeedInItsCharset)
{
    ASSERT_GE(Corpus().size(), 100u);
    std::set<std::pair<std::string, std::string>> misses;
    for (const CorpusText& entry : Corpus()) {
        const std::string feed = UndeclaredFeed(entry.Bytes);
        const std::string detected = DetectedCharset(feed);
        const bool right = ReadAs(feed, detected) == UndeclaredFeed(entry.Text);
        if (!right) misses.insert({entry.Language, entry.Charset});
        const bool known = kKnownMisses.contains({entry.Language, entry.Charset});
        EXPECT_EQ(right, !known) << entry.Language << " in " << entry.Charset << " detected as \"" << detected
                                 << "\"" << (known ? " (a known miss that now reads right)" : "");
    }
    EXPECT_EQ(misses, kKnownMisses);
}

TEST(CharsetDetect, TextOfAsciiAloneNamesNoCharset)
{
    for (const std::string& text : {std::string(), std::string("plain"),
                                    std::string("<?xml version=\"1.0\"?>\n<rss>\t\x01\x7F</rss>"), std::string(100000, 'a')})
        EXPECT_EQ(DetectedCharset(text), "") << text.substr(0, 40);
}

// UTF-8 text is never taken for a legacy charset, neither a text whose letters are all of two
// bytes nor one of three-byte characters, nor one cut short inside its last character.
TEST(CharsetDetect, Utf8IsNotClaimedAsLegacy)
{
    std::set<std::string> texts;
    for (const CorpusText& entry : Corpus()) texts.insert(entry.Text);
    for (const std::string& text : texts) EXPECT_EQ(DetectedCharset(UndeclaredFeed(text)), "UTF-8") << text;
    EXPECT_EQ(DetectedCharset("Cr\xC3\xA8me br\xC3\xBB"), "UTF-8");
    EXPECT_EQ(DetectedCharset("\xE6\x9D\xB1\xE4\xBA"), "UTF-8");
}

// Letters that read alike in windows-1252 and another Latin charset name windows-1252, which
// browsers read first: the feed keeps the charset it was read in, and its later "è" or "£" must
// not come out as "č" or "Ł". Letters only the other charset has keep it.
TEST(CharsetDetect, LatinLettersThatReadAlikeInWindows1252NameIt)
{
    const struct {
        const char* text;
        const char* charset;
    } cases[] = {
        {"Caf\xE9 news", "windows-1252"},
        {"Caf\xE9 opens", "windows-1252"},
        {"M\xFCller Stra\xDF""e \xF6ffnet", "windows-1252"},
        {"\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2 \xFAp\xECl \xEF\xE1belsk\xE9 \xF3dy", "windows-1250"},
    };
    for (const auto& c : cases) {
        const std::string feed = UndeclaredFeed(std::string("<item><title>") + c.text + "</title></item>");
        EXPECT_EQ(DetectedCharset(feed), c.charset) << c.text;
    }
}

// Only a bounded sample is read, but it is taken from wherever the bytes past ASCII are: deep in
// a long feed, after a first stretch of them, and across a long run of them.
TEST(CharsetDetect, BoundedSampleFindsTheTextWhereverItStands)
{
    const auto find = [](const std::string& language, const std::string& charset) {
        const auto found = std::ranges::find_if(Corpus(), [&](const CorpusText& e) {
            return e.Language == language && e.Charset == charset;
        });
        EXPECT_NE(found, Corpus().end()) << language << " " << charset;
        return found->Bytes;
    };
    const std::string russian = find("Russian", "KOI8-R");
    const std::string japanese = find("Japanese", "SHIFT_JIS");
    const std::string polish = find("Polish", "ISO-8859-2");
    std::string items;
    for (int i = 0; i < 20000; ++i) items += "<item><title>Item " + std::to_string(i) + "</title></item>\n";

    struct Case {
        const char* name;
        std::string text;
        const char* charset;
    };
    std::string manyRussian;
    for (int i = 0; i < 200; ++i) manyRussian += "<item><title>" + russian + "</title></item>\n";
    std::string longJapanese;
    while (longJapanese.size() < 20000) longJapanese += japanese;
    const Case cases[] = {
        {"after 600 KB of ASCII", UndeclaredFeed(items + russian), "KOI8-R"},
        {"then more ASCII", UndeclaredFeed(items + polish + items), "ISO-8859-2"},
        {"200 items of it", UndeclaredFeed(manyRussian), "KOI8-R"},
        {"one run longer than the sample", UndeclaredFeed(longJapanese), "Shift_JIS"},
    };
    for (const Case& c : cases) EXPECT_EQ(DetectedCharset(c.text), c.charset) << c.name;
}

} // namespace
