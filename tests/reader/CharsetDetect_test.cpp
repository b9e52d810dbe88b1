// The sample of a feed's text whose readings are weighed: its bytes past ASCII with some ASCII
// around them, from text alone, bounded, over a corpus of news texts in some forty languages.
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

TEST(CharsetDetect, TextOfAsciiAloneHasNoSample)
{
    for (const std::string& text : {std::string(), std::string("plain"),
                                    std::string("<?xml version=\"1.0\"?>\n<rss>\t\x01\x7F</rss>"), std::string(100000, 'a')})
        EXPECT_EQ(CharsetSample(text), "") << text.substr(0, 40);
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
        std::string held;  // what the sample holds
    };
    std::string manyRussian;
    for (int i = 0; i < 200; ++i) manyRussian += "<item><title>" + russian + "</title></item>\n";
    std::string longJapanese;
    while (longJapanese.size() < 20000) longJapanese += japanese;
    const Case cases[] = {
        {"after 600 KB of ASCII", UndeclaredFeed(items + russian), russian},
        {"then more ASCII", UndeclaredFeed(items + polish + items), polish},
        {"200 items of it", UndeclaredFeed(manyRussian), russian},
        {"one run longer than the sample", UndeclaredFeed(longJapanese), japanese},
    };
    for (const Case& c : cases) {
        const std::string sample = CharsetSample(c.text);
        EXPECT_NE(sample.find(c.held), std::string::npos) << c.name;
        EXPECT_LE(sample.size(), 8192u) << c.name;
    }
}

} // namespace

namespace {

// Only text tells a language: the sample holds the text of titles, descriptions, categories and
// CDATA, and nothing of markup, attributes, comments, declarations, element names, the text of
// elements that hold addresses, markup escaped in text or words that are addresses.
TEST(CharsetDetect, TheSampleHoldsTextAloneNotAddressesNorMarkup)
{
    const std::string feed =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY d \"D\xE9j\xE0\">]>\n<!-- \xC5\xBE comment -->\n"
        "<rss version=\"2.0\" xmlns:m=\"http://example.com/\xE9\"><channel><title>Nov\xE9 zpr\xE1vy</title>\n"
        "<item t\xEDtul=\"\xE8\xE8\"><title>P\xF8ijdte</title><link>https://news.example.com/\xF6\xF6</link>"
        "<guid>https://news.example.com/\xFC\xFC</guid><m:url>\xE4\xE4</m:url><comments>\xE5\xE5</comments>"
        "<description>&lt;a href=\"https://x.example.com/\xEB\xEB\"&gt;\xC8" "esk\xE1&lt;/a&gt; www.\xEF\xEF.com "
        "me@\xF1.example.org <![CDATA[<b class=\"\xFF\">Plze\xF2</b>]]></description>"
        "<category>Kult\xF9ra</category><\xFArok>Praha</\xFArok></item></channel></rss>\n";
    const std::string sample = CharsetSample(feed);
    for (const char* text : {"Nov\xE9 zpr\xE1vy", "P\xF8ijdte", "\xC8" "esk\xE1", "Plze\xF2", "Kult\xF9ra"})
        EXPECT_NE(sample.find(text), std::string::npos) << text;
    for (const char* left : {"\xE9j", "\xC5\xBE", "\xE8\xE8", "\xF6\xF6", "\xFC\xFC", "\xE4\xE4", "\xE5\xE5", "\xEB\xEB",
                             "\xEF\xEF", "\xF1", "\xFF", "\xFArok"})
        EXPECT_EQ(sample.find(left), std::string::npos) << "holds " << left;
}

// A guid is an element of addresses whatever it holds, and escaped markup is markup whatever its
// attributes hold: neither a guid that is no address nor an attribute that is a path or a name
// gets into the sample.
TEST(CharsetDetect, GuidsAndEscapedMarkupStayOutOfTheSampleWhateverTheyHold)
{
    // "Počasí", "Nové zprávy" and their letters past ASCII in windows-1250 ("\xE8" č, "\xED" í,
    // "\xE9" é, "\xE1" á); the guid and the markup hold bytes the text does not.
    const std::string feed =
        "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>Po\xE8" "as\xED</title>\n"
        "<item><title>Nov\xE9 zpr\xE1vy</title><link>https://zpravy.example.cz/42</link>"
        "<guid isPermaLink=\"false\">tag:zpravy.example.cz,2024:\xBE\xBE-\xB9\xB9-42</guid>"
        "<description>&lt;img src=\"/obr\xE0\xE0zky/\xF8\xF8.jpg\" class=\"n\xF9\xF9hled\"&gt;"
        "Nov\xE9 zpr\xE1vy &lt;span title=\"\xFE\xFE\"&gt;z domova&lt;/span&gt;</description></item>\n"
        "</channel></rss>\n";
    const std::string sample = CharsetSample(feed);
    for (const char* text : {"Po\xE8" "as\xED", "Nov\xE9 zpr\xE1vy"})
        EXPECT_NE(sample.find(text), std::string::npos) << text;
    for (const char* left : {"\xBE", "\xB9", "\xE0", "\xF8", "\xF9", "\xFE"})
        EXPECT_EQ(sample.find(left), std::string::npos) << "holds " << left;
}

} // namespace
