// The feed parser on the fixtures in tests/fixtures/feeds: well-formed feeds of each format, and
// feeds as they come broken from the wild.
#include "reader/usuperxml.h"

#include "reader/rssglobal.h"
#include "tests/support/ReaderPorts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <memory>
#include <sstream>
#include <tuple>

using namespace tidewell;

namespace {

std::string Fixture(const std::string& name)
{
    std::ifstream in(std::string(TIDEWELL_FIXTURES) + "/feeds/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A parser on the heap, as the workers keep theirs: its arrays are large.
std::unique_ptr<TXMLp> Parsed(const std::string& text)
{
    auto p = std::make_unique<TXMLp>();
    p->Reset();
    TXMLp::SetXMLText(text, p->XMLText);
    p->Parse();
    p->KnowEarlierReadings(p->XMLText);
    return p;
}

// A text of UTF-8 in another charset, by iconv.
std::string Encoded(const std::string& utf8, const char* charset)
{
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv knows no " << charset;
        return {};
    }
    std::string out(utf8.size() * 4 + 16, '\0');
    char* from = const_cast<char*>(utf8.data());
    size_t fromLeft = utf8.size();
    char* to = out.data();
    size_t toLeft = out.size();
    EXPECT_NE(iconv(cd, &from, &fromLeft, &to, &toLeft), static_cast<size_t>(-1)) << charset;
    iconv(cd, nullptr, nullptr, &to, &toLeft);  // the shift back to ASCII of the charsets that shift
    iconv_close(cd);
    out.resize(out.size() - toLeft);
    return out;
}

std::string ItemsRss(int count)
{
    std::string text = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Many</title>";
    for (int i = 1; i <= count; ++i) text += "<item><title>Item " + std::to_string(i) + "</title></item>";
    return text + "</channel></rss>";
}

// The local stamp of a moment given in UTC, by the C library.
std::string LocalStamp(int year, int month, int day, int hour, int minute, int second)
{
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    time_t t = timegm(&utc);
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

} // namespace

TEST(FeedParser, Rss2ChannelImageAndItems)
{
    auto p = Parsed(Fixture("rss2.xml"));
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->ErrorCode, 0);
    EXPECT_EQ(p->RootName, "rss");
    EXPECT_EQ(p->Version, "2.0");
    EXPECT_EQ(p->FeedType, "RSS 2.0");
    EXPECT_EQ(p->Encoding, "utf-8");
    EXPECT_EQ(p->XmlVersion, "1.0");
    EXPECT_EQ(p->RecoveryError, "");
    EXPECT_EQ(p->Title, "Harbour & Tide");
    EXPECT_EQ(p->Link, "http://tide.example/");
    EXPECT_EQ(p->Language, "en-gb");
    EXPECT_EQ(p->Copyright, "(c) Harbour");
    EXPECT_EQ(p->ManagingEditor, "ed@tide.example");
    EXPECT_EQ(p->WebMaster, "web@tide.example");
    EXPECT_EQ(p->LastBuildDate, LocalStamp(2003, 6, 10, 4, 0, 0));
    EXPECT_EQ(p->Docs, "http://tide.example/docs");
    EXPECT_EQ(p->ImageTitle, "Harbour logo");
    EXPECT_EQ(p->ImageUrl, "http://tide.example/logo.png");
    EXPECT_EQ(p->ImageLink, "http://tide.example/");
    EXPECT_EQ(p->ImageWidth, "88");
    EXPECT_EQ(p->ImageHeight, "31");
    EXPECT_EQ(p->ImageDescription, "The logo");

    ASSERT_EQ(p->ItemCount, 3);
    EXPECT_EQ(p->ItemLink[0], "http://tide.example/1");
    // The author wins over dc:creator whatever their order; the second category is kept.
    EXPECT_EQ(p->ItemAuthor[0], "author@tide.example");
    EXPECT_EQ(p->ItemAuthor[1], "author@tide.example");
    EXPECT_EQ(p->ItemAuthor[2], "Only Creator");
    EXPECT_EQ(p->ItemCategory[0], "Sails");
    EXPECT_EQ(p->ItemCategory[2], "Weather");
    // dc:date only fills an empty date; pubDate always overwrites.
    EXPECT_EQ(p->ItemPubDate[0], LocalStamp(2003, 6, 10, 4, 0, 0));
    EXPECT_EQ(p->ItemPubDate[1], LocalStamp(2003, 6, 11, 4, 0, 0));
    EXPECT_EQ(p->ItemPubDate[2], "") << "an unreadable pubDate empties the field";
    EXPECT_EQ(p->ItemDescription[1], "Two bold words") << "its elements are written out as HTML";
    EXPECT_TRUE(p->HasAuthor);
    EXPECT_TRUE(p->HasPubDate);
    EXPECT_TRUE(p->HasCategory);
}

TEST(FeedParser, TitlesAndDescriptionsAreCleanedOfHtml)
{
    auto p = Parsed(Fixture("rss2.xml"));
    EXPECT_EQ(p->Title, "Harbour & Tide");
    EXPECT_EQ(p->Description, "News from the harbour");
    EXPECT_EQ(p->ItemTitle[0], "Hello");
    EXPECT_EQ(p->ItemDescription[0], "First\nitem");
    EXPECT_EQ(p->ItemLink[0], "http://tide.example/1");

    p = Parsed(Fixture("atom03.xml"));
    EXPECT_EQ(p->ItemDescription[0], "Content wins");

    p = Parsed("<rss><channel><title>  Two\t\tblanks &#8217;n&#65; </title><image><title>&lt;i&gt;Logo</title>"
               "<description>A &amp;amp; B</description></image><item><title>a\nb</title></item></channel></rss>");
    EXPECT_EQ(p->Title, "Two blanks \u2019nA");
    EXPECT_EQ(p->ImageTitle, "Logo");
    EXPECT_EQ(p->ImageDescription, "A & B");
    EXPECT_EQ(p->ItemTitle[0], "a b");
}

// The XML gives the cleaner its text with one level of escapes undone; what the feed escaped
// once more shows as the characters it wrote, and named entities of HTML as their characters.
TEST(FeedParser, EscapedTextAndNamedEntitiesKeepTheCharactersTheFeedMeant)
{
    auto p = Parsed(Fixture("entities.xml"));
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->Title, "Kavárna & Bistro");
    EXPECT_EQ(p->Description, "Café news – prices, weather & markup");
    ASSERT_EQ(p->ItemCount, 3);
    EXPECT_EQ(p->ItemTitle[0], "Cafés raise prices");
    EXPECT_EQ(p->ItemDescription[0], "Prices: <5 € for a coffee & a roll.");
    EXPECT_EQ(p->ItemTitle[1], "Use <b> for bold");
    EXPECT_EQ(p->ItemDescription[1], "Write <b>word</b> to show word; &lt;b&gt; shows the entity.");
    EXPECT_EQ(p->ItemTitle[2], "8.4 °C – a mild “winter”");
    EXPECT_EQ(p->ItemDescription[2], "It’s 3 × warmer than last year…\n© 2024 Météo — &bogus; stays, € is a euro.");
}

// Titles and texts as a browser shows them, whatever format carries them: a "<" that starts no
// tag, script and style, numeric references, and Atom's plain text, HTML and XHTML constructs.
TEST(FeedParser, TitlesAndTextsShowWhatTheFeedMeant)
{
    const std::string rss = "<rss version=\"2.0\"><channel><title>c</title><item>";
    const std::string atom = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>c</title><entry>";
    const std::string div = "<div xmlns=\"http://www.w3.org/1999/xhtml\">";
    struct Case {
        std::string feed;
        const char* title;
        const char* text;
    } cases[] = {
        {rss + "<title>x &lt; y, and &lt;b&gt;bold&lt;/b&gt; after; if x&lt;5 then y&gt;2; a &lt;= b</title>"
               "<description><![CDATA[x < y, and <b>bold</b> after; if x<5 then y>2; a <= b]]></description>",
         "x < y, and bold after; if x<5 then y>2; a <= b", "x < y, and bold after; if x<5 then y>2; a <= b"},
        {rss + "<title>Styled</title><description>&lt;p&gt;Text&lt;/p&gt;&lt;style&gt;p{color:red}&lt;/style&gt;"
               "&lt;script&gt;var a='SCRIPT TEXT';&lt;/script&gt;&lt;p&gt;after&lt;/p&gt;</description>",
         "Styled", "Text\nafter"},
        {rss + "<title>Tom &amp;#38 Jerry; the film</title><description>&amp;#169 2025, x&amp;#x41y, C&amp;#Sharp, "
               "&amp;#128;</description>",
         "Tom & Jerry; the film", "© 2025, xAy, C&#Sharp, €"},
        // Atom's text constructs: plain text unless the type says HTML or XHTML.
        {atom + "<title>if a &lt; b &lt;b&gt;x&lt;/b&gt;</title><content>a &amp;amp; b\n  &lt;p&gt;c</content>",
         "if a < b <b>x</b>", "a &amp; b\n<p>c"},
        {atom + "<title type=\"text\">if a &lt; b &lt;b&gt;x&lt;/b&gt;</title><summary type=\"text\">1 &lt; 2</summary>",
         "if a < b <b>x</b>", "1 < 2"},
        {atom + "<title type=\"html\">if a &lt; b &lt;b&gt;x&lt;/b&gt;</title>"
                "<summary type=\"html\">&lt;p&gt;a &amp;amp; b&lt;/p&gt;&lt;p&gt;c&lt;/p&gt;</summary>",
         "if a < b x", "a & b\nc"},
        {atom + "<title type=\"xhtml\">" + div + "Big <b>news</b> &amp; <i>more</i></div></title><content type=\"xhtml\">" +
                div + "<p>First &lt;para&gt;</p><script>var a='SCRIPT TEXT';</script><ul><li>one</li><li>two</li></ul>"
                "<style>p{color:red}</style><p>x<br/>y</p></div></content>",
         "Big news & more", "First <para>\none\ntwo\nx\ny"},
        {atom + "<title type=\"xhtml\"><xh:div xmlns:xh=\"http://www.w3.org/1999/xhtml\"><xh:p>Prefixed</xh:p>"
                "<xh:p>names</xh:p></xh:div></title><summary type=\"xhtml\">" + div + "&amp;lt;b&amp;gt;</div></summary>",
         "Prefixed names", "&lt;b&gt;"},
    };
    for (const Case& c : cases) {
        const bool isAtom = c.feed.starts_with("<feed");
        auto p = Parsed(c.feed + (isAtom ? "</entry></feed>" : "</item></channel></rss>"));
        ASSERT_TRUE(p->ParsedOk) << c.feed << ": " << p->ErrorText;
        ASSERT_EQ(p->ItemCount, 1) << c.feed;
        EXPECT_EQ(p->ItemTitle[0], c.title) << c.feed;
        EXPECT_EQ(p->ItemDescription[0], c.text) << c.feed;
    }
    // The feed's own title is a text construct too.
    auto p = Parsed("<feed xmlns=\"http://www.w3.org/2005/Atom\"><title type=\"xhtml\">" + div +
                    "Site <em>name</em></div></title><entry><title>a &amp;lt; b</title></entry></feed>");
    EXPECT_EQ(p->Title, "Site name");
    EXPECT_EQ(p->ItemTitle[0], "a &lt; b");
    p = Parsed("<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>R&amp;D &lt;news&gt;</title></feed>");
    EXPECT_EQ(p->Title, "R&D <news>");
}

// Texts that need no cleaning skip it; whatever it would change, at any place in the text, is
// still cleaned.
TEST(FeedParser, CleaningSkipsOnlyTextsItWouldNotChange)
{
    const std::string values[] = {
        "plain words only here, long enough for words of eight bytes",
        "1234567  x234567890",          // two blanks across eight-byte words
        "12345678  x",                  // two blanks inside a word
        "123456789012345\tx",           // a control character
        "1234567890&amp;x",             // an ampersand
        "123456789012345678901<b>x",    // a tag
        "a b c d e f g h i j k l m n o p",
    };
    for (const std::string& value : values) {
        std::string escaped;
        for (char c : value) escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
        auto p = Parsed("<rss><channel><item><description>" + escaped + "</description></item></channel></rss>");
        ASSERT_EQ(p->ItemCount, 1) << value;
        EXPECT_EQ(p->ItemDescription[0], CleanHtmlLines(value)) << value;
    }
}

// An item's text keeps its paragraphs and list items as lines; titles and the channel's texts
// stay on one line.
TEST(FeedParser, ItemTextKeepsItsParagraphsAndTitlesStayOneLine)
{
    auto p = Parsed("<rss version=\"2.0\"><channel><title>Site&lt;br&gt;name</title>"
                    "<description>&lt;p&gt;About&lt;/p&gt;&lt;p&gt;us&lt;/p&gt;</description><item>"
                    "<title>&lt;p&gt;Two&lt;/p&gt;&lt;p&gt;lines&lt;/p&gt;</title><description><![CDATA["
                    "<p>Second paragraph with a <a href=\"x\">link</a>.</p><ul><li>bod jedna</li><li>bod dva</li></ul>"
                    "]]></description></item><item><title>Plain</title><description>Just &lt;b&gt;x&lt;/b&gt;y</description>"
                    "</item></channel></rss>");
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->Title, "Site name");
    EXPECT_EQ(p->Description, "About us");
    ASSERT_EQ(p->ItemCount, 2);
    EXPECT_EQ(p->ItemTitle[0], "Two lines");
    EXPECT_EQ(p->ItemDescription[0], "Second paragraph with a link.\nbod jedna\nbod dva");
    EXPECT_EQ(p->ItemDescription[1], "Just xy");
}

// RSS 1.0 elements are known by their namespace, whatever prefix the feed gives them; elements
// of other namespaces go by the prefix as written.
TEST(FeedParser, RssOneElementsAreKnownByTheirNamespace)
{
    auto p = Parsed(Fixture("rdf-prefixed.xml"));
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->RootName, "rdf:rdf");
    EXPECT_EQ(p->FeedType, "RDF");
    EXPECT_EQ(p->Title, "Prefixed site");
    EXPECT_EQ(p->Link, "http://prefixed.example/");
    EXPECT_EQ(p->Language, "cs");
    ASSERT_EQ(p->ItemCount, 2);
    EXPECT_EQ(p->ItemTitle[0], "Prefixed one");
    EXPECT_EQ(p->ItemLink[0], "http://prefixed.example/1");
    EXPECT_EQ(p->ItemDescription[0], "First\nSecond");
    EXPECT_EQ(p->ItemAuthor[0], "Jana");
    EXPECT_EQ(p->ItemPubDate[0], "20050102030405");
    EXPECT_EQ(p->ItemTitle[1], "Prefixed two");
    EXPECT_EQ(p->ItemCategory[1], "Kept by its written prefix");

    // RDF itself as the default namespace, RSS 0.90 items beside the channel.
    p = Parsed("<RDF xmlns=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
               "<channel xmlns=\"http://my.netscape.com/rdf/simple/0.9/\"><title>Old</title></channel>"
               "<n:item xmlns:n=\"http://my.netscape.com/rdf/simple/0.9/\"><n:title>Old one</n:title></n:item></RDF>");
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->RootName, "rdf:rdf");
    EXPECT_EQ(p->Title, "Old");
    ASSERT_EQ(p->ItemCount, 1);
    EXPECT_EQ(p->ItemTitle[0], "Old one");
}

// A feed is known by the namespaces of its elements, whatever prefix it writes them with, the
// default namespace included. Elements in no namespace, as RSS writes them, and the prefixes "dc:",
// "atom:" and "rdf:" left undeclared still read; an element under the prefix of another namespace is
// no feed's whatever its local name, and one written without a prefix gives way to the feed's own.
TEST(FeedParser, ElementsAreKnownByTheirNamespaceWhateverTheirPrefix)
{
    const std::string atom = "xmlns:a=\"http://www.w3.org/2005/Atom\"";
    const std::string rdf = "xmlns:x=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"";
    const std::string other = "xmlns:x=\"http://example.com/other\"";
    const struct {
        const char* name;
        std::string text;
        const char* feedType;  // nullptr for no feed
        const char* root;
        std::vector<std::string> titles;
        const char* firstAuthor = "";
    } cases[] = {
        {"Atom 1.0 under a:, its titles plain text",
         "<a:feed " + atom + "><a:title>T</a:title><a:entry><a:title>if &lt;b&gt;x&lt;/b&gt;</a:title>"
         "<a:author><a:name>Eva</a:name></a:author></a:entry><a:entry><a:title>two</a:title></a:entry></a:feed>",
         "ATOM", "feed", {"if <b>x</b>", "two"}, "Eva"},
        {"Atom in the default namespace with a: entries beside",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\" " + atom + "><title>T</title><entry><title>one</title></entry>"
         "<a:entry><a:title>two</a:title></a:entry><entry><a:title>three</a:title></entry></feed>",
         "ATOM", "feed", {"one", "two", "three"}},
        {"Atom 1.0 under a: with more", Fixture("atom-prefixed.xml"), "ATOM", "feed",
         {"Plain <b>text</b>", "Second"}, "Eva"},
        {"Atom 0.3 under p:, its titles HTML",
         "<p:feed version=\"0.3\" xmlns:p=\"http://purl.org/atom/ns#\"><p:title>T</p:title><p:entry>"
         "<p:title>if &lt;b&gt;x&lt;/b&gt;</p:title></p:entry></p:feed>",
         "ATOM 0.3", "feed", {"if x"}},
        {"RSS 2.0 under r:",
         "<r:rss xmlns:r=\"http://backend.userland.com/rss2\" version=\"2.0\"><r:channel><r:title>T</r:title>"
         "<r:item><r:title>one</r:title><r:author>ed@example.org</r:author></r:item></r:channel></r:rss>",
         "RSS 2.0", "rss", {"one"}, "ed@example.org"},
        {"RSS 2.0 under r: with Dublin Core under d:", Fixture("rss2-namespaced.xml"), "RSS 2.0", "rss",
         {"Erste", "Zweite"}, "Jonas"},
        {"RSS 2.0 in the namespace of its documentation, under h:",
         "<h:rss xmlns:h=\"http://blogs.law.harvard.edu/tech/rss\" version=\"2.0\"><h:channel><h:title>T</h:title>"
         "<h:item><h:title>one</h:title></h:item></h:channel></h:rss>",
         "RSS 2.0", "rss", {"one"}},
        {"RDF under x:, RSS 1.0 in the default namespace",
         "<x:RDF " + rdf + " xmlns=\"http://purl.org/rss/1.0/\"><channel><title>T</title></channel>"
         "<item><title>one</title></item></x:RDF>",
         "RDF", "rdf:rdf", {"one"}},
        {"RDF in the default namespace, RSS 1.0 under s:",
         "<RDF xmlns=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:s=\"http://purl.org/rss/1.0/\">"
         "<s:channel><s:title>T</s:title></s:channel><s:item><s:title>one</s:title></s:item></RDF>",
         "RDF", "rdf:rdf", {"one"}},
        {"Dublin Core under d:",
         "<rss version=\"2.0\" xmlns:d=\"http://purl.org/dc/elements/1.1/\"><channel><title>T</title>"
         "<item><title>one</title><d:creator>Jana</d:creator></item></channel></rss>",
         "RSS 2.0", "rss", {"one"}, "Jana"},
        {"a title of another namespace in an RSS item",
         "<rss version=\"2.0\" " + other + " xmlns:a=\"http://www.w3.org/2005/Atom\"><channel><title>T</title><item>"
         "<title>one</title><x:title>x</x:title><a:title>a</a:title><title xmlns=\"http://example.com/other\">d</title>"
         "</item></channel></rss>",
         "RSS 2.0", "rss", {"one"}},
        {"a title and entries of another namespace in Atom",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\" " + other + "><entry><title>one</title><x:title>x</x:title>"
         "<title xmlns=\"http://example.com/other\">d</title></entry><x:entry><x:title>x</x:title></x:entry></feed>",
         "ATOM", "feed", {"one"}},
        {"a feed's names in another namespace",
         "<x:feed " + other + "><x:entry><x:title>one</x:title></x:entry></x:feed>", nullptr, "x:feed", {}},
        {"undeclared dc:",
         "<rss version=\"2.0\"><channel><title>T</title><item><title>one</title><dc:creator>Jana</dc:creator>"
         "</item></channel></rss>",
         "RSS 2.0", "rss", {"one"}, "Jana"},
        {"undeclared atom:",
         "<atom:feed><atom:title>T</atom:title><atom:entry><atom:title>one</atom:title></atom:entry></atom:feed>",
         "ATOM", "feed", {"one"}},
        {"undeclared rdf:",
         "<rdf:RDF><channel><title>T</title></channel><item><title>one</title></item></rdf:RDF>", "RDF", "rdf:rdf",
         {"one"}},
        {"the feed's own namespace, unknown, declared on its document element",
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0\">"
         "<channel><title>T</title></channel><item><title>one</title></item></rdf:RDF>",
         "RDF", "rdf:rdf", {"one"}},
    };
    for (const auto& c : cases) {
        auto p = Parsed(c.text);
        EXPECT_EQ(p->IsFeed(), c.feedType != nullptr) << c.name << ": " << p->ErrorText;
        EXPECT_EQ(p->RootName, c.root) << c.name;
        EXPECT_EQ(p->FeedType, c.feedType ? c.feedType : "") << c.name;
        const std::vector<std::string> titles(p->ItemTitle.begin(), p->ItemTitle.begin() + p->ItemCount);
        EXPECT_EQ(titles, c.titles) << c.name;
        if (!c.titles.empty()) {
            EXPECT_EQ(p->ItemAuthor[0], c.firstAuthor) << c.name;
        }
    }
}

// Servers write namespaces on a feed's own elements that are not the format's: Atom's on RSS, an
// address of their own on a channel or an item. Written without a prefix, such an element is still
// the feed's, as feeds were read before namespaces were: a known document element keeps its
// elements. What a prefix names stays its namespace's, and an element of another namespace gives
// way to the feed's own of the same name beside it, wherever it stands.
TEST(FeedParser, AKnownRootKeepsItsElementsWhateverNamespaceServersWriteOnThem)
{
    const std::string rssItems = "<item><title>one</title><description>d</description></item>"
                                 "<item><title>two</title></item>";
    const struct {
        const char* name;
        std::string text;
        const char* feedType;  // nullptr for no feed
        std::vector<std::string> titles;
        const char* link = "";  // the channel's
        const char* firstDescription = "";
        const char* firstAuthor = "";
    } cases[] = {
        {"RSS under Atom 1.0's namespace, Atom's self link beside",
         "<rss version=\"2.0\" xmlns=\"http://www.w3.org/2005/Atom\" xmlns:atom=\"http://www.w3.org/2005/Atom\">"
         "<channel><title>T</title><link>http://site.example/</link>"
         "<atom:link href=\"http://site.example/rss\" rel=\"self\"/>" + rssItems + "</channel></rss>",
         "RSS 2.0", {"one", "two"}, "http://site.example/", "d"},
        {"RSS under Atom 0.3's namespace",
         "<rss version=\"2.0\" xmlns=\"http://purl.org/atom/ns#\"><channel><title>T</title>"
         "<link>http://site.example/</link>" + rssItems + "</channel></rss>",
         "RSS 2.0", {"one", "two"}, "http://site.example/", "d"},
        {"a channel under an address of its own",
         "<rss version=\"2.0\"><channel xmlns=\"http://purl.org/rss/2.0/\"><title>T</title>"
         "<link>http://site.example/</link>" + rssItems + "</channel></rss>",
         "RSS 2.0", {"one", "two"}, "http://site.example/", "d"},
        {"an item under an address of its own",
         "<rss version=\"2.0\"><channel><title>T</title><item><title>one</title></item>"
         "<item xmlns=\"http://example.com/custom\"><title>two</title><description>d</description></item>"
         "</channel></rss>",
         "RSS 2.0", {"one", "two"}},
        {"RDF whose default namespace is Atom's",
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://www.w3.org/2005/Atom\">"
         "<channel><title>T</title><link>http://site.example/</link></channel><item><title>one</title></item>"
         "</rdf:RDF>",
         "RDF", {"one"}, "http://site.example/"},
        {"Atom's names in RSS 1.0's namespace",
         "<feed xmlns=\"http://purl.org/rss/1.0/\"><title>T</title><entry><title>one</title></entry></feed>", "ATOM",
         {"one"}},
        {"an entry under an address of its own",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>T</title><entry><title>one</title></entry>"
         "<entry xmlns=\"http://example.com/other\"><title>two</title></entry></feed>",
         "ATOM", {"one", "two"}},
        {"an item's title under another namespace, alone",
         "<rss version=\"2.0\"><channel><title>T</title><item><title xmlns=\"http://example.com/other\">one</title>"
         "</item></channel></rss>",
         "RSS 2.0", {"one"}},
        {"an item's title and text under another namespace after the item's own",
         "<rss version=\"2.0\"><channel><title>T</title><item><title>one</title><description>d</description>"
         "<title xmlns=\"http://example.com/other\">x</title><description xmlns=\"http://example.com/other\">x"
         "</description></item></channel></rss>",
         "RSS 2.0", {"one"}, "", "d"},
        {"a channel's title under another namespace before the channel's own",
         "<rss version=\"2.0\"><channel><title xmlns=\"http://example.com/other\">x</title><title>T</title>"
         "<item><title>one</title></item></channel></rss>",
         "RSS 2.0", {"one"}},
        {"prefixed media: and itunes: beside an item's title and text",
         "<rss version=\"2.0\" xmlns:media=\"http://search.yahoo.com/mrss/\" "
         "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel><title>T</title><item>"
         "<title>one</title><description>d</description><media:title>m</media:title><itunes:summary>s"
         "</itunes:summary><itunes:author>a</itunes:author></item></channel></rss>",
         "RSS 2.0", {"one"}, "", "d"},
        {"Atom under a:, Dublin Core under q:",
         "<a:feed xmlns:a=\"http://www.w3.org/2005/Atom\" xmlns:q=\"http://purl.org/dc/elements/1.1/\">"
         "<a:title>T</a:title><a:entry><a:title>one</a:title><a:summary>d</a:summary><q:subject>s</q:subject>"
         "</a:entry></a:feed>",
         "ATOM", {"one"}, "", "d"},
        {"Dublin Core under q: in RSS",
         "<rss version=\"2.0\" xmlns:q=\"http://purl.org/dc/elements/1.1/\"><channel><title>T</title><item>"
         "<title>one</title><q:creator>Jana</q:creator></item></channel></rss>",
         "RSS 2.0", {"one"}, "", "", "Jana"},
        {"undeclared rdf: and dc:",
         "<rdf:RDF><channel><title>T</title></channel><item><title>one</title><dc:creator>Jana</dc:creator></item>"
         "</rdf:RDF>",
         "RDF", {"one"}, "", "", "Jana"},
        {"undeclared atom:",
         "<atom:feed><atom:title>T</atom:title><atom:entry><atom:title>one</atom:title></atom:entry></atom:feed>",
         "ATOM", {"one"}},
        {"a feed's name under the prefix of another namespace",
         "<x:rss version=\"2.0\" xmlns:x=\"http://example.com/other\"><channel><title>T</title>" + rssItems +
             "</channel></x:rss>",
         nullptr, {}},
        {"RSS's name under Atom's prefix",
         "<a:rss version=\"2.0\" xmlns:a=\"http://www.w3.org/2005/Atom\"><channel><title>T</title>" + rssItems +
             "</channel></a:rss>",
         nullptr, {}},
    };
    for (const auto& c : cases) {
        auto p = Parsed(c.text);
        EXPECT_EQ(p->IsFeed(), c.feedType != nullptr) << c.name << ": " << p->ErrorText;
        EXPECT_EQ(p->FeedType, c.feedType ? c.feedType : "") << c.name;
        EXPECT_EQ(p->Title, c.feedType ? "T" : "") << c.name;
        EXPECT_EQ(p->Link, c.link) << c.name;
        const std::vector<std::string> titles(p->ItemTitle.begin(), p->ItemTitle.begin() + p->ItemCount);
        EXPECT_EQ(titles, c.titles) << c.name;
        if (!c.titles.empty()) {
            EXPECT_EQ(p->ItemDescription[0], c.firstDescription) << c.name;
            EXPECT_EQ(p->ItemAuthor[0], c.firstAuthor) << c.name;
        }
    }
}

// libxml2 reads no UTF-32: a feed with the byte-order mark of either order is read as UTF-8.
TEST(FeedParser, Utf32WithAByteOrderMarkIsRead)
{
    for (const char* name : {"utf32le.xml", "utf32be.xml"}) {
        auto p = Parsed(Fixture(name));
        ASSERT_TRUE(p->ParsedOk) << name << ": " << p->ErrorText;
        EXPECT_EQ(p->Encoding, "UTF-32") << name;
        EXPECT_EQ(p->FeedType, "RSS 2.0") << name;
        EXPECT_EQ(p->Title, "Žluťoučký kůň \U0001F600") << name;
        ASSERT_EQ(p->ItemCount, 1) << name;
        EXPECT_EQ(p->ItemTitle[0], "První") << name;
        EXPECT_EQ(p->ItemDescription[0], "úpěl ďábelské ódy") << name;
    }
    // A unit that is no character, and a last unit cut short, come out as "?".
    std::string text("\xFF\xFE\0\0", 4);
    for (char32_t c : std::u32string(U"<rss><channel><title>a") + char32_t(0xD800) + U"b</title></channel></rss>")
        for (int shift = 0; shift < 32; shift += 8) text += static_cast<char>((c >> shift) & 0xFF);
    auto p = Parsed(text + "\n\0");
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->Title, "a?b");
    EXPECT_EQ(p->Encoding, "UTF-32");
}

// The first error of a feed read in recovery mode goes to the log at the debug level.
TEST(FeedParser, RecoveryIsLoggedAtTheDebugLevel)
{
    vellum::test_support::RecordingLog log;
    auto p = std::make_unique<TXMLp>(&log);
    p->ParseString(Fixture("unclosed-tag.xml"));
    p->ParseString(Fixture("rss2.xml"));
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_NE(lines[0].text.find("Line 3: "), std::string::npos) << lines[0].text;
}

TEST(FeedParser, RdfItemsStandBesideTheChannel)
{
    auto p = Parsed(Fixture("rdf.xml"));
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->RootName, "rdf:rdf");
    EXPECT_EQ(p->FeedType, "RDF");
    EXPECT_EQ(p->Encoding, "UTF-8");
    EXPECT_EQ(p->Title, "RDF site");
    EXPECT_EQ(p->Language, "cs");
    EXPECT_EQ(p->LastBuildDate, "20050102030405");
    EXPECT_EQ(p->ImageTitle, "RDF logo");
    EXPECT_EQ(p->ImageUrl, "http://rdf.example/logo.gif");
    ASSERT_EQ(p->ItemCount, 2) << "items before the channel are not read";
    EXPECT_EQ(p->ItemTitle[0], "RDF one");
    EXPECT_EQ(p->ItemAuthor[0], "Jana");
    EXPECT_EQ(p->ItemPubDate[0], "20050102030405");
    EXPECT_EQ(p->ItemCategory[0], "Weather");
    EXPECT_EQ(p->ItemTitle[1], "RDF two");
}

// Some RSS feeds close their channel before their items, as RDF keeps them. The items are read;
// nothing else beside the channel is.
TEST(FeedParser, RssItemsBesideTheChannelAreRead)
{
    auto p = Parsed("<rss version=\"2.0\"><item><title>before</title></item><channel><title>T</title>"
                    "<item><title>inside</title></item></channel><item><title>x</title><link>http://x.example/</link>"
                    "</item><title>Not the channel's</title><item><title>y</title></item></rss>");
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->Title, "T");
    ASSERT_EQ(p->ItemCount, 3);
    EXPECT_EQ(p->ItemTitle[0], "inside");
    EXPECT_EQ(p->ItemTitle[1], "x");
    EXPECT_EQ(p->ItemLink[1], "http://x.example/");
    EXPECT_EQ(p->ItemTitle[2], "y");
}

// Feeds send unescaped HTML in titles, authors and texts. A title or an author keeps the text of
// its elements, a text has its elements written out as HTML and cleaned as such, in RSS and in
// Atom's text and HTML constructs; items with such titles stay apart.
TEST(FeedParser, ATitleOrATextThatHoldsElementsKeepsItsText)
{
    const std::string rss = "<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel>"
                            "<title>Site <b>name</b></title>"
                            "<description>About <i>it</i></description>";
    auto p = Parsed(rss + "<item><title>יש גם <a href=\"http://x.example/\">בדיחות</a> ב RSS</title>"
                          "<description><div dir=\"rtl\">שלום <b>עולם</b></div><p>second</p></description>"
                          "<author><b>Jana</b> Nováková</author></item>"
                          "<item><title>Line<BR /></title><dc:creator>Tom <i>Jerry</i></dc:creator><description>Tom &amp;amp; &lt;i&gt;Jerry&lt;/i&gt; "
                          "<b>now</b></description></item>"
                          "<item><title><span>Only</span> <span>spans</span></title></item></channel></rss>");
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->Title, "Site name");
    EXPECT_EQ(p->Description, "About it");
    ASSERT_EQ(p->ItemCount, 3);
    EXPECT_EQ(p->ItemTitle[0], "יש גם בדיחות ב RSS");
    EXPECT_EQ(p->ItemDescription[0], "שלום עולם\nsecond");
    EXPECT_EQ(p->ItemTitle[1], "Line");
    // Text beside elements is text: what it escapes shows.
    EXPECT_EQ(p->ItemDescription[1], "Tom &amp; <i>Jerry</i> now");
    EXPECT_EQ(p->ItemAuthor[0], "Jana Nováková");
    EXPECT_EQ(p->ItemAuthor[1], "Tom Jerry");
    EXPECT_EQ(p->ItemTitle[2], "Only spans");

    const std::string atom = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title type=\"html\">Alpha <b>beta</b></title>";
    p = Parsed(atom + "<entry><title type=\"html\">Alpha <b>beta</b></title><summary type=\"html\">One <i>two</i>"
                      "</summary></entry><entry><title>Plain <em>text</em></title><content type=\"text\">a <b>&lt;b&gt;</b>"
                      "</content></entry></feed>");
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->Title, "Alpha beta");
    ASSERT_EQ(p->ItemCount, 2);
    EXPECT_EQ(p->ItemTitle[0], "Alpha beta");
    EXPECT_EQ(p->ItemDescription[0], "One two");
    EXPECT_EQ(p->ItemTitle[1], "Plain text");
    EXPECT_EQ(p->ItemDescription[1], "a <b>");
}

// Text beside elements is text: written out as HTML it is escaped, so the markup and references
// it escapes show as the feed wrote them, once unescaped. A CDATA section beside elements in HTML
// is HTML as it stands; in XHTML it is text. A title read so is also known by the title read from
// the text of its elements alone.
TEST(FeedParser, EscapedTextBesideElementsIsUnescapedOnce)
{
    const auto rss = [](const std::string& item) {
        return "<rss version=\"2.0\"><channel><title>Site</title><item>" + item + "</item></channel></rss>";
    };
    const auto atom = [](const std::string& entry) {
        return "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Site</title><entry>" + entry + "</entry></feed>";
    };
    struct Case {
        const char* what;
        std::string feed;
        const char* title;
        const char* description;
        std::vector<std::string> earlier;  // of the title
    } cases[] = {
        {"an escaped tag in a paragraph",
         rss("<title>t</title><description><p>Use &lt;b&gt; for bold</p></description>"), "t", "Use <b> for bold", {}},
        {"an escaped reference", rss("<title>t</title><description><p>Write &amp;amp; for &amp;</p></description>"),
         "t", "Write &amp; for &", {}},
        {"CDATA beside an element", rss("<title>t</title><description><p>One</p><![CDATA[<b>two</b> &amp; three]]>"
                                        "</description>"),
         "t", "One\ntwo & three", {}},
        {"Atom's HTML beside an element", atom("<title>t</title><summary type=\"html\"><p>a &lt;b&gt;</p></summary>"),
         "t", "a <b>", {}},
        {"XHTML with CDATA", atom("<title>t</title><content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">"
                                 "a &lt;b&gt; <![CDATA[<i>c</i> &amp;]]></div></content>"),
         "t", "a <b> <i>c</i> &amp;", {}},
        {"a title with an element", rss("<title>Tom &amp;amp; <i>Jerry</i></title>"), "Tom &amp; Jerry", "",
         {"Tom & Jerry"}},
        {"a title with an escaped tag", rss("<title>Use &lt;b&gt; for <i>bold</i></title>"), "Use <b> for bold", "",
         {"Use for bold"}},
        {"a title with CDATA and an element", rss("<title><![CDATA[A &amp; B]]> <i>c</i></title>"), "A & B c", "", {}},
        {"Atom's HTML title with an element", atom("<title type=\"html\">x &lt;y&gt; <b>z</b></title>"), "x <y> z",
         "", {"x z"}},
        {"Atom's text title with an element", atom("<title type=\"text\">x &lt;y&gt; <b>z</b></title>"), "x <y> z",
         "", {"x z"}},
    };
    for (const Case& c : cases) {
        auto p = Parsed(c.feed);
        ASSERT_TRUE(p->ParsedOk) << c.what << ": " << p->ErrorText;
        ASSERT_EQ(p->ItemCount, 1) << c.what;
        EXPECT_EQ(p->ItemTitle[0], c.title) << c.what;
        EXPECT_EQ(p->ItemDescription[0], c.description) << c.what;
        EXPECT_EQ(p->ItemEarlierTitles[0], c.earlier) << c.what;
    }
    auto p = Parsed("<rss version=\"2.0\"><channel><title>Use &lt;b&gt; for <i>bold</i></title>"
                    "<description><p>R&amp;amp;D</p></description></channel></rss>");
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->Title, "Use <b> for bold");
    EXPECT_EQ(p->Description, "R&amp;D");
}

// A text in UTF-16 shows by its first bytes without a byte-order mark as well, and its
// declaration stands.
TEST(FeedParser, Utf16WithoutAByteOrderMarkIsRead)
{
    const std::string feed = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<rss version=\"2.0\"><channel>"
                             "<title>Tōkyō</title>\n<item><title>Příliš</title></item>\n</channel></rss>";
    for (const char* form : {"UTF-16LE", "UTF-16BE"}) {
        auto p = Parsed(Encoded(feed, form));
        ASSERT_TRUE(p->ParsedOk) << form << ": " << p->ErrorText;
        EXPECT_EQ(p->Title, "Tōkyō") << form;
        ASSERT_EQ(p->ItemCount, 1) << form;
        EXPECT_EQ(p->ItemTitle[0], "Příliš") << form;
    }
}

TEST(FeedParser, Atom03)
{
    auto p = Parsed(Fixture("atom03.xml"));
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->RootName, "feed");
    EXPECT_EQ(p->FeedType, "ATOM 0.3");
    EXPECT_EQ(p->Language, "cs");
    EXPECT_EQ(p->Title, "Atom site");
    EXPECT_EQ(p->Link, "http://atom.example/");
    EXPECT_EQ(p->Description, "About this feed");
    EXPECT_EQ(p->LastBuildDate, "20040506070809");
    EXPECT_EQ(p->Copyright, "Atom owners");
    ASSERT_EQ(p->ItemCount, 2);
    EXPECT_EQ(p->ItemTitle[0], "Entry one");
    EXPECT_EQ(p->ItemLink[0], "http://atom.example/1");
    EXPECT_EQ(p->ItemAuthor[0], "Petr");
    EXPECT_EQ(p->ItemPubDate[0], "20040506070809");
    EXPECT_EQ(p->ItemLink[1], "") << "an empty href stores nothing";
    EXPECT_NE(p->ItemDescription[0].find("wins"), std::string::npos) << "an empty summary does not hide the content";
    EXPECT_EQ(p->ItemDescription[1], "x") << "content with child elements is written out as HTML";
    EXPECT_EQ(p->ItemCategory[1], "Misc");
}

TEST(FeedParser, EntryLanguageFillsAnEmptyChannelLanguage)
{
    auto p = Parsed("<feed version=\"0.3\"><entry><content xml:lang=\"de\">x</content></entry>"
                    "<entry><summary xml:lang=\"fr\">y</summary></entry></feed>");
    ASSERT_TRUE(p->ParsedOk);
    EXPECT_EQ(p->Language, "de");
}

TEST(FeedParser, NamesMatchLowerCasedWithTheirPrefix)
{
    auto p = Parsed("<RSS Version=\"2.0\" version=\"0.92\" xmlns:DC=\"http://purl.org/dc/elements/1.1/\" "
                    "xmlns:x=\"urn:x\"><CHANNEL><Title>Upper</Title><x:title>Other</x:title><ITEM>"
                    "<DC:Creator>Caps</DC:Creator><x:link>no</x:link></ITEM></CHANNEL></RSS>");
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->RootName, "rss");
    EXPECT_EQ(p->FeedType, "RSS 0.92");
    EXPECT_EQ(p->Title, "Upper");
    ASSERT_EQ(p->ItemCount, 1);
    EXPECT_EQ(p->ItemAuthor[0], "Caps");
    EXPECT_EQ(p->ItemLink[0], "");
}

TEST(FeedParser, AtMost200ItemsInDocumentOrder)
{
    auto p = Parsed(ItemsRss(250));
    ASSERT_TRUE(p->ParsedOk);
    EXPECT_EQ(p->ItemCount, 200);
    EXPECT_EQ(p->ItemTitle[0], "Item 1");
    EXPECT_EQ(p->ItemTitle[199], "Item 200");
}

TEST(FeedParser, ErrorCodesAndTexts)
{
    struct Case {
        const char* text;
        int code;
        const char* message;
    } cases[] = {
        {"<rss version=\"2.0\"/>", 2, "No content"},
        {"<rss version=\"2.0\">\n  </rss>", 2, "No content"},
        {"<rss version=\"2.0\"><title>x</title></rss>", 3, "Not found feed info"},
        {"<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><item/></rdf:RDF>", 3,
         "Not found feed info"},
        {"", 1, nullptr},
        {"this is no XML", 1, nullptr},
        {"<?xml version=\"1.0\"?>\n<html><body><p>Moved</body></html>", 1, nullptr},
    };
    for (const Case& c : cases) {
        auto p = Parsed(c.text);
        EXPECT_FALSE(p->ParsedOk) << c.text;
        EXPECT_EQ(p->ErrorCode, c.code) << c.text;
        if (c.message) {
            EXPECT_EQ(p->ErrorText, c.message) << c.text;
        } else {
            EXPECT_EQ(p->ErrorText.rfind("Line ", 0), 0u) << p->ErrorText;
        }
    }
    // Recovery reads only a feed: a broken page stays error 1, named by its line.
    auto p = Parsed("<?xml version=\"1.0\"?>\n\n<html>\n<p>x <br> y</p></html>");
    EXPECT_EQ(p->ErrorCode, 1);
    EXPECT_EQ(p->ErrorText.rfind("Line 4: ", 0), 0u) << p->ErrorText;
}

TEST(FeedParser, OtherDocumentsParseWithoutItems)
{
    auto p = Parsed(Fixture("opml.xml"));
    EXPECT_TRUE(p->ParsedOk);
    EXPECT_EQ(p->ErrorCode, 0);
    EXPECT_EQ(p->RootName, "opml");
    EXPECT_EQ(p->FeedType, "");
    EXPECT_EQ(p->ItemCount, 0);
    EXPECT_EQ(p->Title, "");
}

// Only a feed's document element makes a feed. A page in XHTML is well-formed XML and parses
// without error, but it is no feed, nor is a page that holds a feed's elements further in.
TEST(FeedParser, OnlyAFeedsDocumentElementMakesAFeed)
{
    const struct {
        const char* name;
        std::string text;
        bool feed;
    } cases[] = {
        {"RSS 2.0", ItemsRss(1), true},
        {"RSS 0.91", "<rss version=\"0.91\"><channel><title>T</title></channel></rss>", true},
        {"RDF", Fixture("rdf.xml"), true},
        {"RDF with its own prefix", Fixture("rdf-prefixed.xml"), true},
        {"Atom 0.3", Fixture("atom03.xml"), true},
        {"Atom 1.0", "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>T</title></feed>", true},
        {"Atom with a prefix", "<atom:feed xmlns:atom=\"http://purl.org/atom/ns#\"><atom:title>T</atom:title></atom:feed>",
         true},
        {"a page in XHTML",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
         "<head><title>Page</title></head><body><p>No feed here</p></body></html>",
         false},
        {"a page in XHTML with a prefix",
         "<h:html xmlns:h=\"http://www.w3.org/1999/xhtml\"><h:body><h:p>x</h:p></h:body></h:html>", false},
        {"a page that quotes a feed",
         "<html><body><rss version=\"2.0\"><channel><title>T</title><item><title>a</title></item></channel></rss>"
         "</body></html>",
         false},
        {"a list of feeds", Fixture("opml.xml"), false},
        {"a channel alone", "<channel><title>T</title><item><title>a</title></item></channel>", false},
        {"RSS without a channel", "<rss version=\"2.0\"><title>x</title></rss>", false},
        {"no XML", "<html><body><p>No feed here<br></body></html>", false},
    };
    for (const auto& c : cases) {
        auto p = Parsed(c.text);
        EXPECT_EQ(p->IsFeed(), c.feed) << c.name;
        if (!c.feed) {
            EXPECT_EQ(p->ItemCount, 0) << c.name;
        }
    }
    // The answer is the last parse's.
    auto p = Parsed(ItemsRss(1));
    p->ParseString("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body/></html>");
    EXPECT_FALSE(p->IsFeed());
    p->ParseString("this is no XML");
    EXPECT_FALSE(p->IsFeed());
    p->ParseString(ItemsRss(2));
    EXPECT_TRUE(p->IsFeed());
}

namespace {

// Three items, the second holding a fault where given.
std::string ThreeItems(const std::string& fault, bool atom = false)
{
    const std::string declarations = "<!DOCTYPE x [<!ENTITY a \"x&b;\"><!ENTITY b \"y&a;\">]>\n";
    if (atom)
        return "<?xml version=\"1.0\"?>\n" + declarations +
               "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>T</title>\n<entry><title>one</title></entry>\n"
               "<entry><title>two</title><content type=\"xhtml\">" + fault +
               "</content></entry>\n<entry><title>three</title></entry>\n</feed>";
    return "<?xml version=\"1.0\"?>\n" + declarations +
           "<rss version=\"2.0\"><channel><title>T</title>\n<item><title>one</title></item>\n"
           "<item><title>two</title><description>" + fault +
           "</description></item>\n<item><title>three</title></item>\n</channel></rss>";
}

std::string Nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<b>";
    text += "deep";
    for (int i = 0; i < depth; ++i) text += "</b>";
    return text;
}

} // namespace

// Where libxml2 stops reading at a fault that recovery does not read past, the feed is read in
// part: the items closed before the fault stay, the one it stopped in is left out, and the fault
// is named. A fault that recovery reads past reads the whole feed.
TEST(FeedParser, AFeedReadInPartKeepsTheItemsBeforeTheFaultAndNamesIt)
{
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> titles;
        const char* fault;  // nullptr: read whole
    } cases[] = {
        {"nesting deeper than 256 levels", ThreeItems(Nested(300)), {"one"}, "Excessive depth"},
        {"nesting in an Atom entry", ThreeItems(Nested(300), true), {"one"}, "Excessive depth"},
        {"an entity loop", ThreeItems("&a;"), {"one"}, "entity reference loop"},
        {"an entity loop in an Atom entry", ThreeItems("&a;", true), {"one"}, "entity reference loop"},
        {"nesting of 250 levels", ThreeItems(Nested(250)), {"one", "two", "three"}, nullptr},
        {"a stray \"<\"", ThreeItems("1 < 2"), {"one", "two", "three"}, nullptr},
    };
    for (const auto& c : cases) {
        auto p = Parsed(c.text);
        ASSERT_TRUE(p->ParsedOk) << c.name << ": " << p->ErrorText;
        EXPECT_TRUE(p->IsFeed()) << c.name;
        EXPECT_EQ(p->Title, "T") << c.name;
        std::vector<std::string> titles;
        for (int i = 0; i < p->ItemCount; ++i) titles.push_back(p->ItemTitle[i]);
        EXPECT_EQ(titles, c.titles) << c.name;
        EXPECT_EQ(p->ReadInPart(), c.fault != nullptr) << c.name;
        if (!c.fault) continue;
        EXPECT_EQ(p->InPartError.rfind("Line ", 0), 0u) << c.name << ": " << p->InPartError;
        EXPECT_NE(p->InPartError.find(c.fault), std::string::npos) << c.name << ": " << p->InPartError;
    }
    // A feed read whole after one read in part is not read in part.
    auto p = Parsed(ThreeItems(Nested(300)));
    p->ParseString(ItemsRss(3));
    EXPECT_FALSE(p->ReadInPart());
    EXPECT_EQ(p->InPartError, "");
    EXPECT_EQ(p->ItemCount, 3);
}

TEST(FeedParser, ResetClearsTheLastFeedButItsRootAndDeclaration)
{
    TXMLp& p = *Parsed(Fixture("rss2.xml")).release();
    std::unique_ptr<TXMLp> owner(&p);
    p.ItemExists[0] = TXMLp::kItemDeleted;
    p.ItemChecksum[1] = 590;
    p.Reset();
    EXPECT_EQ(p.ItemCount, 0);
    EXPECT_EQ(p.ItemExists[0], 0);
    EXPECT_EQ(p.ItemChecksum[1], 0);
    EXPECT_EQ(p.ItemTitle[0], "");
    EXPECT_EQ(p.Title, "");
    EXPECT_EQ(p.FeedType, "");
    EXPECT_FALSE(p.HasAuthor);
    EXPECT_EQ(p.RootName, "rss");
    EXPECT_EQ(p.Encoding, "utf-8");

    p.ParseString(ItemsRss(1));
    EXPECT_EQ(p.ItemCount, 1);
    EXPECT_EQ(p.ItemTitle[0], "Item 1");
    EXPECT_EQ(p.ItemAuthor[0], "");
}

TEST(FeedParser, CharsetsComeOutAsUtf8)
{
    auto p = Parsed(Fixture("windows1250.xml"));
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->Encoding, "windows-1250");
    EXPECT_EQ(p->Title, "Česká stránka");
    ASSERT_EQ(p->ItemCount, 1);
    EXPECT_EQ(p->ItemTitle[0], "Žluťoučký kůň");
    EXPECT_EQ(p->ItemDescription[0], "úpěl ďábelské ódy");

    // "é" alone reads alike in the Latin charsets: browsers' first is named, the one a later
    // "è" of the same feed reads right in.
    p = Parsed(Fixture("latin1-undeclared.xml"));
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->Encoding, "windows-1252");
    EXPECT_EQ(p->Title, "Café news");
    EXPECT_EQ(p->ItemTitle[0], "Café opens");

    // Bytes that are not UTF-8 in a feed that says it is are Windows-1252's.
    p = Parsed(Fixture("undecodable.xml"));
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->Title, "Bad ÿ bytes");
    EXPECT_EQ(p->ItemCount, 1);
}

// Feeds as they come from the wild: what recovery can read is kept, nothing crashes.
TEST(FeedParser, MalformedFeedsKeepWhatCanBeRecovered)
{
    struct Case {
        const char* file;
        int items;
    } cases[] = {
        {"unclosed-tag.xml", -1},
        {"truncated.xml", -1},
    };
    for (const Case& c : cases) {
        auto p = Parsed(Fixture(c.file));
        EXPECT_NE(p->RecoveryError, "") << c.file;
        EXPECT_EQ(p->RecoveryError.rfind("Line ", 0), 0u) << c.file << ": " << p->RecoveryError;
        if (c.items >= 0) {
            EXPECT_TRUE(p->ParsedOk) << c.file << ": " << p->ErrorText;
            EXPECT_EQ(p->ItemCount, c.items) << c.file;
        }
        EXPECT_LE(p->ItemCount, TXMLp::kMaxItems);
    }
    auto p = Parsed(Fixture("truncated.xml"));
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->Title, "Cut off");
    ASSERT_GE(p->ItemCount, 1);
    EXPECT_EQ(p->ItemTitle[0], "Whole item");
}

// A feed that uses HTML's named entities without declaring them is read whole: each stands for
// its character, and what follows it keeps its escapes. CDATA, comments and instructions are
// not touched, nor the five entities of XML. The first such entity stands in the second item.
TEST(FeedParser, UndeclaredHtmlEntitiesAreTheirCharactersAndLoseNothingAfterThem)
{
    auto p = Parsed(Fixture("html-entities-undeclared.xml"));
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->RecoveryError, "");
    EXPECT_EQ(p->Title, "Bistro & Café");
    EXPECT_EQ(p->Link, "http://bistro.example/?a=1&b=2");
    ASSERT_EQ(p->ItemCount, 5);
    const std::tuple<const char*, const char*, const char*> items[] = {
        {"Before: R&D", "first", ""},
        {"Spaces\u00A0here…", "a\u00A0b © 2025 \u2242\u0338", ""},
        {"R&D", "para", ""},
        {"Café", "kept & é", ""},
        {"5 > 4 \"q\" 'a'", "", "http://bistro.example/?x=1&y=<2>"},
    };
    for (int i = 0; i < 5; ++i) {
        const auto& [title, text, link] = items[i];
        EXPECT_EQ(p->ItemTitle[i], title) << i;
        EXPECT_EQ(p->ItemDescription[i], text) << i;
        if (*link) {
            EXPECT_EQ(p->ItemLink[i], link) << i;
        }
    }

    p = Parsed(Fixture("nbsp-undeclared.xml"));
    EXPECT_EQ(p->RecoveryError, "");
    EXPECT_EQ(p->Title, "Spaces\u00A0everywhere");
    ASSERT_EQ(p->ItemCount, 3);
    EXPECT_EQ(p->ItemDescription[1], "c\u00A0d");

    // A feed that declares its own entities reads them as before (their references hold no text);
    // an HTML name it leaves undeclared is its character.
    p = Parsed("<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY nbsp \"&#160;\"><!ENTITY co 'Co &amp; Sons'>"
               "<!-- &eacute; --><!ATTLIST rss x CDATA \"&amp;\">]>\n<rss version=\"2.0\"><channel><title>A&co;B</title>"
               "<item><title>x&nbsp;y &amp; z&eacute;</title><description>&lt;b&gt;R&amp;D&lt;/b&gt;</description>"
               "</item></channel></rss>");
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->RecoveryError, "");
    EXPECT_EQ(p->Title, "AB");
    ASSERT_EQ(p->ItemCount, 1);
    EXPECT_EQ(p->ItemTitle[0], "xy & zé");
    EXPECT_EQ(p->ItemDescription[0], "R&D");
}

// One fault that a browser reads past (a bare "&", a reference without ";", a control character)
// sent the whole feed into recovery mode, which dropped every entity reference after it: "RD
// budget", escaped markup shown as text. Each fault reads as a browser reads HTML text, and the
// items before and after it read as in a well-formed feed.
TEST(FeedParser, AFaultABrowserReadsPastLosesNothingAroundIt)
{
    const std::string around = "<title>R&amp;D budget</title><description>&lt;p&gt;x &amp;lt; y&lt;/p&gt;</description>";
    struct Case {
        const char* title;  // as the feed writes it
        const char* link;
        const char* shownTitle;
        const char* shownLink;
    } cases[] = {
        {"Q&A with the team", "http://x.example/1", "Q&A with the team", "http://x.example/1"},
        {"Tom & Jerry &", "http://x.example/?id=1&page=2", "Tom & Jerry &", "http://x.example/?id=1&page=2"},
        {"It&#8217s here, it&#x2019s &#169", "http://x.example/2", "It’s here, it’s ©", "http://x.example/2"},
        {"&copy 2025 Acme, Fish &amp&nbsp;chips, &eacute", "http://x.example/3", "© 2025 Acme, Fish &\u00A0chips, é",
         "http://x.example/3"},
        // Only a legacy name of HTML, whole and followed by no letter, digit or "=", is a character.
        {"&bogus; &Nbsp &#; &#x;", "http://x.example/?a=1&copy=2&copy2025&notify=1&lang=cs",
         "&bogus; &Nbsp &#; &#x;", "http://x.example/?a=1&copy=2&copy2025&notify=1&lang=cs"},
        {"Form\ffeed\x01 and\x1F bell\x07", "http://x.example/\x0B" "4", "Formfeed and bell", "http://x.example/4"},
        // A reference to a character that XML forbids: nothing for a control, U+FFFD for no character.
        {"a&#12;b&#x1; c&#0;d&#xD800;e&#99999999;f&#x10FFFF;", "http://x.example/5", "ab c\uFFFDd\uFFFDe\uFFFDf\U0010FFFF",
         "http://x.example/5"},
    };
    for (const Case& c : cases) {
        const std::string feed = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel>"
                                             "<title>Site</title>\n<item>") + around + "</item>\n<item><title>" + c.title +
                                 "</title><link>" + c.link + "</link></item>\n<item>" + around +
                                 "</item>\n</channel></rss>";
        auto p = Parsed(feed);
        ASSERT_TRUE(p->ParsedOk) << c.title << ": " << p->ErrorText;
        EXPECT_EQ(p->RecoveryError, "") << c.title;
        ASSERT_EQ(p->ItemCount, 3) << c.title;
        EXPECT_EQ(p->ItemTitle[1], c.shownTitle);
        EXPECT_EQ(p->ItemLink[1], c.shownLink) << c.title;
        for (int i : {0, 2}) {
            EXPECT_EQ(p->ItemTitle[i], "R&D budget") << c.title << " " << i;
            EXPECT_EQ(p->ItemDescription[i], "x < y") << c.title << " " << i;
        }
    }

    // The fixture of a bare "&" in the channel's title, an item's title and its link.
    auto p = Parsed(Fixture("bare-ampersand.xml"));
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->RecoveryError, "");
    EXPECT_EQ(p->Title, "Phones & more");
    ASSERT_EQ(p->ItemCount, 2);
    EXPECT_EQ(p->ItemTitle[0], "AT&T results");
    EXPECT_EQ(p->ItemLink[0], "http://x.example/?a=1&b=2");

    // In an attribute value as in text.
    p = Parsed("<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>A&amp;B</title><link href=\"http://x.example/?a=1&b=2\"/>"
               "<entry><title>E & F</title><link href=\"http://x.example/e?x=1&amp;y=2&z\"/><content>R&amp;D</content>"
               "</entry></feed>");
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->RecoveryError, "");
    EXPECT_EQ(p->Title, "A&B");
    EXPECT_EQ(p->Link, "http://x.example/?a=1&b=2");
    ASSERT_EQ(p->ItemCount, 1);
    EXPECT_EQ(p->ItemTitle[0], "E & F");
    EXPECT_EQ(p->ItemLink[0], "http://x.example/e?x=1&y=2&z");
    EXPECT_EQ(p->ItemDescription[0], "R&D");
}

// What XML reads as it stands is left so: CDATA sections, comments, instructions and the
// document type keep what they hold, references of XML and declared entities stay, and names a
// document type may declare unseen (an external subset, a parameter entity) are not taken for
// text.
TEST(FeedParser, MendingLeavesWhatXmlReadsAsItStands)
{
    auto p = Parsed("<?xml version=\"1.0\"?>\n<!DOCTYPE feed [<!ENTITY co \"Co\"><!-- & &copy --><!ENTITY % pe \"x\">]>\n"
                    "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>c</title><!-- a & b &copy 2025 -->"
                    "<?note a & b &#8217s?><entry><title type=\"text\"><![CDATA[a & b &copy 2025 &#8217s &nbsp]]></title>"
                    "<link href=\"http://x.example/?a=1&amp;b=2&#38;c=3&#x26;d=4\"/>"
                    "<content type=\"text\">x &amp; y &#x2019; &#65; &co;z &quot;&apos;&lt;&gt;</content></entry></feed>");
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->RecoveryError, "");
    ASSERT_EQ(p->ItemCount, 1);
    EXPECT_EQ(p->ItemTitle[0], "a & b &copy 2025 &#8217s &nbsp");
    EXPECT_EQ(p->ItemLink[0], "http://x.example/?a=1&b=2&c=3&d=4");
    EXPECT_EQ(p->ItemDescription[0], "x & y ’ A z \"'<>");

    for (const std::string doctype : {"<!DOCTYPE rss SYSTEM \"rss.dtd\">", "<!DOCTYPE rss PUBLIC \"-//x//EN\" \"rss.dtd\">",
                                      "<!DOCTYPE rss [<!ENTITY % more \"\"> %more;]>"}) {
        p = Parsed("<?xml version=\"1.0\"?>\n" + doctype + "\n<rss version=\"2.0\"><channel><title>a&y;b</title>"
                   "<item><title>c&nbsp;d & e</title></item></channel></rss>");
        ASSERT_TRUE(p->ParsedOk) << doctype << ": " << p->ErrorText;
        EXPECT_EQ(p->Title, "ab") << doctype;
        ASSERT_EQ(p->ItemCount, 1) << doctype;
        EXPECT_EQ(p->ItemTitle[0], "c\u00A0d & e") << doctype;
    }
}

// Bytes that are not UTF-8 in a feed that says it is are most often Windows-1252 pasted into a
// UTF-8 site: each reads as its character of Windows-1252 ("?" for the five it leaves undefined),
// the feed loads, and the debug log says where the first one stands.
TEST(FeedParser, BytesNotUtf8InAUtf8FeedReadAsWindows1252)
{
    vellum::test_support::RecordingLog log;
    auto p = std::make_unique<TXMLp>(&log);
    p->ParseString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Site</title>\n"
                   "<item><title>R&amp;D \xC4\x8D</title></item>\n"
                   "<item><title>Don\x92t \x93quote\x94 caf\xE9 \x81 \xC4 \xE2\x80</title><description>5 \x80 &lt;b&gt;x&lt;/b&gt;"
                   "</description></item>\n<item><title>&lt;b&gt;After&lt;/b&gt; \xC5\xA1</title></item>\n</channel></rss>");
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->RecoveryError, "");
    EXPECT_EQ(p->Windows1252Bytes, "Line 4: byte 0x92");
    ASSERT_EQ(p->ItemCount, 3);
    EXPECT_EQ(p->ItemTitle[0], "R&D č");
    EXPECT_EQ(p->ItemTitle[1], "Don’t “quote” café ? Ä â€");
    EXPECT_EQ(p->ItemDescription[1], "5 € x");
    EXPECT_EQ(p->ItemTitle[2], "After š");
    EXPECT_EQ(log.Lines(), (std::vector<vellum::test_support::RecordingLog::Line>{
                               {1, "Feed not proper UTF-8, bytes read as Windows-1252: Line 4: byte 0x92"}}));

    // UTF-8's byte-order mark says so too; a feed of UTF-8 notes nothing.
    p->ParseString("\xEF\xBB\xBF<rss version=\"2.0\"><channel><title>Caf\xE9</title></channel></rss>");
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->Title, "Café");
    EXPECT_EQ(p->Windows1252Bytes, "Line 1: byte 0xE9");
    p->ParseString(Fixture("rss2.xml"));
    EXPECT_EQ(p->Windows1252Bytes, "");
    EXPECT_EQ(log.Lines().size(), 2u);

    // Bytes another declared charset cannot decode are not guessed at: each reads as U+FFFD.
    p->ParseString("<?xml version=\"1.0\" encoding=\"shift_jis\"?>\n<rss version=\"2.0\"><channel><title>Bad \x81\x20"
                   "bytes</title></channel></rss>");
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->Title, "Bad \uFFFD bytes");
    EXPECT_EQ(p->Windows1252Bytes, "");
    EXPECT_EQ(log.Lines().back(), (vellum::test_support::RecordingLog::Line{
                                      1, "Feed bytes that begin no character of its charset were read as U+FFFD: "
                                         "Line 2: byte 0x81 of shift_jis"}));
}

// A feed that declares no charset is UTF-8, or in the program's old code page windows-1250 when
// its bytes are not. UTF-8 with bytes of Windows-1252 pasted in is still UTF-8: each such byte
// reads as Windows-1252's, and the debug log says where the first stands. Text in windows-1250
// makes characters of UTF-8 only by chance: Polish capitals make many ("ÓŁ" is D3 A3, U+04E3), but
// a Cyrillic letter inside a Latin word is no text, where a letter of real UTF-8 stands beside
// letters of its own script, or is punctuation or a symbol. Each character counts once, whatever
// its length.
TEST(FeedParser, UndeclaredFeedsTellUtf8WithStrayBytesFromTheOldCodePage)
{
    using Line = vellum::test_support::RecordingLog::Line;
    const auto items = [](const std::vector<std::string>& titles, const char* charset) {
        std::string text;
        for (const std::string& title : titles)
            text += "<item><title>" + (charset ? Encoded(title, charset) : title) + "</title></item>\n";
        return text;
    };
    const auto note = [](const char* place) {
        return std::vector<Line>{{1, std::string("Feed not proper UTF-8, bytes read as Windows-1252: ") + place}};
    };
    const std::string utf8 =
        "<item><title>Žluťoučký kůň</title></item>\n<item><title>It’s “quoted” – 😀 ∞ ≈</title></item>\n";
    const std::string czech = "Žluťoučký kůň úpěl ďábelské ódy";
    const std::string polish = "ZAŻÓŁĆ GĘŚLĄ JAŹŃ";  // "ÓŁ" and "ĘŚ" make UTF-8, five bytes do not
    // Four chance characters and three stray bytes.
    const std::vector<std::string> capitals = {"PÓŁFINAŁ", "WSPÓŁPRACA", "RÓŻNE", "PÓŹNO", "GÓRNIK – RUCH"};
    std::vector<std::string> mixed = capitals;
    mixed.push_back("Półfinał w sobotę");
    struct Case {
        std::string items;  // from line 2 on
        std::vector<std::string> titles;
        std::vector<Line> log;
    } cases[] = {
        {utf8 + "<item><title>Caf\xE9</title></item>\n", {"Žluťoučký kůň", "It’s “quoted” – 😀 ∞ ≈", "Café"},
         note("Line 4: byte 0xE9")},
        // Three characters of UTF-8, three stray bytes.
        {"<item><title>caf\xC3\xA9 caf\xE9 \x93x\x94</title></item>\n"
         "<item><title>\xE2\x80\x9Cy\xE2\x80\x9D</title></item>\n",
         {"café café “x”", "“y”"}, note("Line 2: byte 0xE9")},
        // One byte of Windows-1252 beside Czech, Kazakh, Greek, or a lone punctuation mark.
        {"<item><title>Příliš žluťoučký kůň\x96 úpěl</title></item>\n", {"Příliš žluťoučký kůň– úpěl"},
         note("Line 2: byte 0x96")},
        {"<item><title>Әлем\x92</title></item>\n<item><title>Қазақстан</title></item>\n", {"Әлем’", "Қазақстан"},
         note("Line 2: byte 0x92")},
        {"<item><title>Αθήνα \x93νέα\x94</title></item>\n", {"Αθήνα “νέα”"}, note("Line 2: byte 0x93")},
        {"<item><title>It’s caf\xE9</title></item>\n", {"It’s café"}, note("Line 2: byte 0xE9")},
        {items({czech}, "windows-1250"), {czech}, {}},
        {items({polish}, "windows-1250"), {polish}, {}},
        {items(capitals, "windows-1250"), capitals, {}},
        {items(mixed, "windows-1250"), mixed, {}},
        {items({"ŘÍJEN", "ÁRVÍZTŰRŐ TÜKÖRFÚRÓGÉP"}, "windows-1250"), {"ŘÍJEN", "ÁRVÍZTŰRŐ TÜKÖRFÚRÓGÉP"}, {}},
        // "É…" is U+0245, a Latin letter after a Latin one: one character of two bytes, against
        // two stray bytes.
        {items({"ŘÍJEN: CO JE NOVÉ…"}, "windows-1250"), {"ŘÍJEN: CO JE NOVÉ…"}, {}},
    };
    for (const char* prolog : {"", "<?xml version=\"1.0\"?>"})
        for (const Case& c : cases) {
            vellum::test_support::RecordingLog log;
            auto p = std::make_unique<TXMLp>(&log);
            p->ParseString(prolog + std::string("<rss version=\"2.0\"><channel><title>Site</title>\n") + c.items +
                           "</channel></rss>");
            ASSERT_TRUE(p->ParsedOk) << prolog << c.items << ": " << p->ErrorText;
            EXPECT_EQ(p->RecoveryError, "") << prolog << c.items;
            ASSERT_EQ(p->ItemCount, static_cast<int>(c.titles.size())) << prolog << c.items;
            for (size_t i = 0; i < c.titles.size(); ++i) EXPECT_EQ(p->ItemTitle[i], c.titles[i]) << prolog << c.items;
            EXPECT_EQ(log.Lines(), c.log) << prolog << c.items;
        }
}

// An undeclared feed near the line between the readings turns with the items it holds. Its items
// are also known by their titles under the other reading, as items stored under it keep them; a
// feed of UTF-8 or of ASCII alone has no other reading.
TEST(FeedParser, ItemsOfAnUndeclaredFeedAreAlsoKnownByTheOtherReading)
{
    const auto feed = [](const std::string& items) {
        return "<rss version=\"2.0\"><channel><title>Site</title>\n" + items + "</channel></rss>";
    };
    auto p = Parsed(feed("<item><title>" + Encoded("PÓŁFINAŁ", "windows-1250") + "</title></item><item><title>" +
                         Encoded("RÓŻNE – GÓRNIK", "windows-1250") + "</title></item><item><title>Plain</title></item>"));
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    ASSERT_EQ(p->ItemCount, 3);
    EXPECT_EQ(p->ItemTitle[0], "PÓŁFINAŁ");
    EXPECT_EQ(p->ItemEarlierTitles[0], std::vector<std::string>{"PӣFINA£"});
    EXPECT_EQ(p->ItemEarlierTitles[1], std::vector<std::string>{"RӯNE – GÓRNIK"});
    EXPECT_TRUE(p->ItemEarlierTitles[2].empty());

    p = Parsed(feed("<item><title>\xE2\x80\x9CNews\xE2\x80\x9D caf\xC3\xA9 caf\xE9</title></item>"));
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->ItemTitle[0], "“News” café café");
    EXPECT_EQ(p->ItemEarlierTitles[0], std::vector<std::string>{"â€śNewsâ€ť cafĂ© café"});

    for (const std::string& text : {feed("<item><title>“News” café</title></item>"),
                                    feed("<item><title>Plain &amp; simple</title></item>")}) {
        p = Parsed(text);
        ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
        EXPECT_TRUE(p->ItemEarlierTitles[0].empty()) << text;
    }
}

// iconv refuses a byte that a single-byte charset leaves undefined, and libxml2 then the whole
// feed. Such a byte is left out, the rest reads whole, and the debug log says where the first
// stood. The bytes are those of the charset in use: the declared one, or windows-1250 for a feed
// that declares none and is not UTF-8.
TEST(FeedParser, BytesASingleByteCharsetLeavesUndefinedAreLeftOut)
{
    struct Case {
        const char* declared;  // "" for none
        const char* charset;   // of the feed's bytes
        std::string words;     // three characters, then more
        std::string undefined;  // two bytes the charset leaves undefined
        const char* note;
    } cases[] = {
        {"windows-1250", "windows-1250", "Žluťoučký kůň", "\x81\x98", "Line 3: byte 0x81 of windows-1250"},
        {"Windows-1252", "windows-1252", "Crème “brûlée”", "\x8D\x9D", "Line 3: byte 0x8D of Windows-1252"},
        {"", "windows-1250", "Žluťoučký kůň", "\x90\x83", "Line 3: byte 0x90 of windows-1250"},
        {"iso-8859-3", "iso-8859-3", "Ġemma ħabib", "\xA5\xBE", "Line 3: byte 0xA5 of iso-8859-3"},
    };
    for (const Case& c : cases) {
        const std::string declaration =
            *c.declared ? "<?xml version=\"1.0\" encoding=\"" + std::string(c.declared) + "\"?>" : "";
        const std::string words = Encoded(c.words, c.charset);
        const std::string feed = declaration + "<rss version=\"2.0\"><channel><title>Site</title>\n<item><title>" +
                                 words + "</title></item>\n<item><title>" + words.substr(0, 3) + c.undefined[0] +
                                 words.substr(3) + "</title><description>a" + c.undefined[1] +
                                 "b</description></item>\n<item><title>After</title></item>\n</channel></rss>";
        vellum::test_support::RecordingLog log;
        auto p = std::make_unique<TXMLp>(&log);
        p->ParseString(feed);
        ASSERT_TRUE(p->ParsedOk) << c.charset << ": " << p->ErrorText;
        EXPECT_EQ(p->RecoveryError, "") << c.charset;
        ASSERT_EQ(p->ItemCount, 3) << c.charset;
        EXPECT_EQ(p->ItemTitle[0], c.words) << c.charset;
        EXPECT_EQ(p->ItemTitle[1], c.words) << c.charset;
        EXPECT_EQ(p->ItemDescription[1], "ab") << c.charset;
        EXPECT_EQ(p->ItemTitle[2], "After") << c.charset;
        const std::string note = std::string("Feed bytes its charset leaves undefined were left out: ") + c.note;
        EXPECT_EQ(log.Lines(), (std::vector<vellum::test_support::RecordingLog::Line>{{1, note}})) << c.charset;
    }
}

// The search for undefined bytes passes over runs of ASCII sixteen bytes at a time: an undefined
// byte is found wherever it stands after such a run.
TEST(FeedParser, AnUndefinedByteIsFoundAtEveryPlaceAfterAsciiRuns)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"windows-1250\"?><rss version=\"2.0\"><channel>"
                             "<title>Site</title><item><title>";
    auto p = std::make_unique<TXMLp>();
    for (size_t run = 0; run < 48; ++run) {
        const std::string ascii(run, 'a');
        p->ParseString(head + ascii + "\x81\x9A" + ascii + "\x98</title></item></channel></rss>");
        ASSERT_TRUE(p->ParsedOk) << run << ": " << p->ErrorText;
        EXPECT_EQ(p->ItemTitle[0], ascii + "š" + ascii) << run;
    }
}

// The multi-byte charsets of Asia take bytes past ASCII as halves of characters, never as bytes
// left undefined: each feed reads whole.
TEST(FeedParser, DeclaredMultiByteCharsetsOfAsiaReadWhole)
{
    struct Case {
        const char* charset;
        const char* title;
    } cases[] = {
        {"GBK", "中文新闻：今日要闻"},
        {"EUC-JP", "日本語のニュース・速報"},
        {"EUC-KR", "한국어 뉴스 속보"},
        {"Big5", "繁體中文新聞：今日焦點"},
    };
    for (const Case& c : cases) {
        auto p = Parsed(Encoded("<?xml version=\"1.0\" encoding=\"" + std::string(c.charset) +
                                    "\"?>\n<rss version=\"2.0\"><channel><title>" + c.title + "</title>\n<item><title>" +
                                    c.title + "</title><description>" + c.title + "</description></item>\n</channel></rss>",
                                c.charset));
        ASSERT_TRUE(p->ParsedOk) << c.charset << ": " << p->ErrorText;
        EXPECT_EQ(p->UndefinedBytesLeftOut, "") << c.charset;
        EXPECT_EQ(p->Title, c.title) << c.charset;
        ASSERT_EQ(p->ItemCount, 1) << c.charset;
        EXPECT_EQ(p->ItemTitle[0], c.title) << c.charset;
        EXPECT_EQ(p->ItemDescription[0], c.title) << c.charset;
    }
}

// A feed that declares US-ASCII holds other bytes all the same: it reads as a feed that declares
// UTF-8, UTF-8 where its bytes form it and each other byte as Windows-1252's. Items stored while
// such bytes were left out are known by those titles.
TEST(FeedParser, AFeedDeclaredUsAsciiReadsAsUtf8)
{
    struct Case {
        const char* label;
        std::string title;  // as the feed holds it
        const char* read;
        const char* earlier;  // with the bytes past ASCII left out
    } cases[] = {
        {"US-ASCII", "Café Müller", "Café Müller", "Caf Mller"},
        {"us-ascii", "Caf\xE9 M\xFCller \x93quoted\x94", "Café Müller “quoted”", "Caf Mller quoted"},
        {"ASCII", "東京のニュース", "東京のニュース", ""},
        {"ANSI_X3.4-1968", "Plain", "Plain", nullptr},
    };
    for (const Case& c : cases) {
        auto p = Parsed("<?xml version=\"1.0\" encoding=\"" + std::string(c.label) +
                        "\"?>\n<rss version=\"2.0\"><channel><title>Site</title>\n<item><title>" + c.title +
                        "</title></item>\n</channel></rss>");
        ASSERT_TRUE(p->ParsedOk) << c.label << ": " << p->ErrorText;
        EXPECT_EQ(p->Encoding, c.label);
        ASSERT_EQ(p->ItemCount, 1) << c.label;
        EXPECT_EQ(p->ItemTitle[0], c.read) << c.label;
        EXPECT_EQ(p->ItemEarlierTitles[0], c.earlier ? std::vector<std::string>{c.earlier} : std::vector<std::string>{})
            << c.label;
    }
}

// A byte-order mark decides the charset over a declaration that says otherwise, as in browsers
// (RFC 7303); items stored while the declaration decided are known by those titles.
TEST(FeedParser, AByteOrderMarkDecidesOverTheDeclaration)
{
    const std::string feed = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<rss version=\"2.0\"><channel>"
                             "<title>Tōkyō</title>\n<item><title>Tōkyō – Ōsaka</title></item>\n</channel></rss>";
    struct Case {
        const char* form;
        std::string text;
        std::vector<std::string> earlier;
    } cases[] = {
        {"UTF-8", "\xEF\xBB\xBF" + feed, {"TÅkyÅ â€“ ÅŒsaka"}},
        {"UTF-16LE", "\xFF\xFE" + Encoded(feed, "UTF-16LE"), {}},
        {"UTF-16BE", "\xFE\xFF" + Encoded(feed, "UTF-16BE"), {}},
        {"UTF-32", std::string("\xFF\xFE\0\0", 4) + Encoded(feed, "UTF-32LE"), {}},
    };
    for (const Case& c : cases) {
        auto p = Parsed(c.text);
        ASSERT_TRUE(p->ParsedOk) << c.form << ": " << p->ErrorText;
        EXPECT_EQ(p->Encoding, c.form) << c.form;
        EXPECT_EQ(p->Title, "Tōkyō") << c.form;
        ASSERT_EQ(p->ItemCount, 1) << c.form;
        EXPECT_EQ(p->ItemTitle[0], "Tōkyō – Ōsaka") << c.form;
        EXPECT_EQ(p->ItemEarlierTitles[0], c.earlier) << c.form;
    }
}

// The HTTP answer's charset reads a text that names none: after a byte-order mark and the
// declaration, before the guess. A charset iconv does not know, one in which the text's markup
// would not read, UTF-8 and US-ASCII, and any over text that is UTF-8, are passed over.
TEST(FeedParser, TheAnswersCharsetReadsATextThatNamesNone)
{
    const std::string news = Encoded("Новости", "windows-1251");
    const auto rss = [](const std::string& prolog, const std::string& title) {
        return prolog + "<rss version=\"2.0\"><channel><title>Site</title>\n<item><title>" + title +
               "</title></item>\n</channel></rss>";
    };
    struct Case {
        std::string feed;
        const char* contentType;
        const char* title;
    } cases[] = {
        {rss("", news), "application/rss+xml; charset=windows-1251", "Новости"},
        {rss("<?xml version=\"1.0\"?>", news), "text/xml;charset=\"WINDOWS-1251\"", "Новости"},
        {rss("", Encoded("Новости", "KOI8-R")), "text/xml; format=rss; charset=koi8-r", "Новости"},
        {rss("", "Caf\xE9 \xC5\xA1"), "application/xml; charset=utf-8", "Café š"},
        {rss("", "Caf\xE9 \xC5\xA1"), "application/xml; charset=us-ascii", "Café š"},
        // Without a charset the detector reads it.
        {rss("", news), "application/rss+xml", "Новости"},
        {rss("", news), "", "Новости"},
        {rss("", news), "application/rss+xml; charset=x-no-such-charset", "Новости"},
        {rss("", news), "application/rss+xml; charset=utf-16", "Новости"},
        // Text of UTF-8 is UTF-8.
        {rss("", "Žluťoučký kůň 😀"), "application/rss+xml; charset=Shift_JIS", "Žluťoučký kůň 😀"},
        // The declaration and the mark come first.
        {rss("<?xml version=\"1.0\" encoding=\"windows-1250\"?>", Encoded("Żółw", "windows-1250")),
         "text/xml; charset=windows-1251", "Żółw"},
        {rss("\xEF\xBB\xBF", "Żółw"), "text/xml; charset=windows-1251", "Żółw"},
    };
    for (const Case& c : cases) {
        auto p = std::make_unique<TXMLp>();
        p->ParseString(c.feed, c.contentType);
        ASSERT_TRUE(p->ParsedOk) << c.contentType << ": " << p->ErrorText;
        ASSERT_EQ(p->ItemCount, 1) << c.contentType;
        EXPECT_EQ(p->ItemTitle[0], c.title) << c.contentType;
    }

    // Read in the answer's charset, the items are known by both guesses' titles too.
    auto p = std::make_unique<TXMLp>();
    p->ParseString(rss("", news), "application/rss+xml; charset=windows-1251");
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    p->KnowEarlierReadings(rss("", news));
    EXPECT_EQ(p->ItemEarlierTitles[0], (std::vector<std::string>{"Íîâîñòè", "Íîâîńňč"}));
}

// Feeds are read as browsers read them, by their bytes, their declaration and the charset their
// answer names. A label goes by the table browsers use: a charset's Windows extension reads, and
// one byte that decodes in no way reads as U+FFFD with the text around it whole. Servers that add
// "charset=utf-8" (or us-ascii) to every answer decide nothing, and text of UTF-8 that reads as
// written text is UTF-8 whatever its answer says; other charsets of the answer still read what they
// name, also over bytes that form UTF-8 of no text.
TEST(FeedParser, FeedsReadAsBrowsersReadThem)
{
    const std::string replacement = "\xEF\xBF\xBD";
    const auto in = [](const std::vector<std::string>& titles, const char* charset) {
        std::vector<std::string> out;
        for (const std::string& title : titles) out.push_back(Encoded(title, charset));
        return out;
    };
    const std::vector<std::string> polish = {"Zażółć gęślą jaźń", "Pchnąć w tę łódź jeża", "Źle – mówią"};
    const std::vector<std::string> czech = {"Příliš žluťoučký kůň", "úpěl ďábelské ódy"};
    const std::vector<std::string> russian = {"Новости", "Погода"};
    const std::vector<std::string> japanese = {"東京のニュース", "速報"};
    // A stray byte inside a run of JIS X 0208, between its two letters.
    const std::string tokyo = Encoded("東京", "ISO-2022-JP");
    const std::string tokyoStray = tokyo.substr(0, 5) + "\xFF" + tokyo.substr(5);
    const std::vector<std::string> french = {"Crème brûlée à la carte", "Où est la gare ? Voilà", "Noël à Genève"};
    const std::vector<std::string> spanish = {"España gana la final", "Año nuevo en Peñíscola", "¿Qué pasó?"};
    const std::vector<std::string> pounds = {"Tickets from £5", "Half price: £2.50 today"};
    const std::vector<std::string> nordic = {"Grüße aus München", "Smørrebrød på Østerbro", "Straße und Äpfel"};
    const std::vector<std::string> russianNews = {"Новости дня", "Погода в Москве", "Курс рубля растёт"};
    const std::vector<std::string> ukrainian = {"Новини України", "Погода у Києві", "Їжак і ґанок"};
    const std::vector<std::string> greek = {"Ειδήσεις από την Αθήνα", "Ο καιρός σήμερα"};
    const std::vector<std::string> hebrew = {"חדשות היום בישראל", "מזג האוויר בירושלים"};
    struct Case {
        const char* what;
        const char* declared;  // "" for none
        std::vector<std::string> titles;  // as the feed's bytes hold them
        const char* contentType;
        std::vector<std::string> read;
        const char* encoding;
    } cases[] = {
        {"windows-1250 served as UTF-8", "", in(polish, "windows-1250"), "text/xml; charset=utf-8", polish,
         "windows-1250"},
        {"windows-1250 served as US-ASCII", "", in(polish, "windows-1250"), "text/xml; charset=us-ascii", polish,
         "windows-1250"},
        {"UTF-8 served as windows-1252", "", czech, "text/xml; charset=windows-1252", czech, "UTF-8"},
        {"UTF-8 served as ISO-8859-1", "", czech, "application/rss+xml; charset=ISO-8859-1", czech, "UTF-8"},
        {"UTF-8 served as GBK", "", czech, "text/xml; charset=gbk", czech, "UTF-8"},
        {"windows-1251 served so", "", in(russian, "windows-1251"), "text/xml; charset=windows-1251", russian,
         "windows-1251"},
        {"Shift_JIS served so", "", in(japanese, "SHIFT_JIS"), "text/xml; charset=Shift_JIS", japanese, "Shift_JIS"},
        {"Shift_JIS served by a label iconv lacks", "", in(japanese, "SHIFT_JIS"), "text/xml; charset=x-sjis",
         japanese, "Shift_JIS"},
        {"ISO-2022-JP served so", "", in(japanese, "ISO-2022-JP"), "text/xml; charset=iso-2022-jp", japanese,
         "ISO-2022-JP"},
        {"declared windows-1250 served as windows-1252", "windows-1250", in({"Ťuk, Źródło, ťava"}, "windows-1250"),
         "text/xml; charset=windows-1252", {"Ťuk, Źródło, ťava"}, "windows-1250"},
        // A label reads as its Windows extension, as browsers read it.
        {"euc-kr as windows-949", "euc-kr", in({"똠방각하 뉴스", "속보"}, "CP949"), "", {"똠방각하 뉴스", "속보"}, "euc-kr"},
        {"Shift_JIS as windows-31J", "Shift_JIS", in({"①番 ㈱東京", "髙橋 﨑"}, "CP932"), "", {"①番 ㈱東京", "髙橋 﨑"},
         "Shift_JIS"},
        {"x-sjis as windows-31J", "x-sjis", in(japanese, "CP932"), "", japanese, "x-sjis"},
        {"gb2312 as gb18030", "gb2312", in({"朱镕基", "新闻"}, "GBK"), "", {"朱镕基", "新闻"}, "gb2312"},
        {"big5 as Big5-HKSCS", "big5", in({"嘅啲", "新聞"}, "BIG5-HKSCS"), "", {"嘅啲", "新聞"}, "big5"},
        {"iso-8859-1 as windows-1252", "iso-8859-1", in({"5 € “x”"}, "WINDOWS-1252"), "", {"5 € “x”"}, "iso-8859-1"},
        {"iso-8859-9 as windows-1254", "ISO-8859-9", in({"Ğüzel şey €"}, "WINDOWS-1254"), "", {"Ğüzel şey €"},
         "ISO-8859-9"},
        {"tis-620 as windows-874", "tis-620", in({"“ข่าว”"}, "WINDOWS-874"), "", {"“ข่าว”"}, "tis-620"},
        // Vietnamese composes a letter with the tone mark after it.
        {"windows-1258 with its marks", "windows-1258", in({"Tiếng Việt có dấu"}, "WINDOWS-1258"), "",
         {"Tiếng Việt có dấu"}, "windows-1258"},
        // One byte that begins no character reads as U+FFFD; the items around it read whole.
        {"Shift_JIS with a bad byte", "Shift_JIS",
         {Encoded("前", "CP932"), Encoded("東", "CP932") + "\x81\x20" + Encoded("京", "CP932"), Encoded("後", "CP932")},
         "", {"前", "東" + replacement + " 京", "後"}, "Shift_JIS"},
        {"EUC-JP with a bad byte", "EUC-JP", {Encoded("前", "EUC-JP"), Encoded("東", "EUC-JP") + "\xFF" + Encoded("京", "EUC-JP")},
         "", {"前", "東" + replacement + "京"}, "EUC-JP"},
        {"GBK with a bad byte", "GBK", {Encoded("前", "GBK"), Encoded("东", "GBK") + "\xFF" + Encoded("京", "GBK")}, "",
         {"前", "东" + replacement + "京"}, "GBK"},
        {"Big5 with a bad byte", "Big5", {Encoded("前", "BIG5"), Encoded("東", "BIG5") + "\xFF" + Encoded("京", "BIG5")},
         "", {"前", "東" + replacement + "京"}, "Big5"},
        {"EUC-KR with a bad byte", "EUC-KR", {Encoded("뉴스", "EUC-KR"), Encoded("속", "EUC-KR") + "\xFF" + Encoded("보", "EUC-KR")},
         "", {"뉴스", "속" + replacement + "보"}, "EUC-KR"},
        {"Shift_JIS served so with a bad byte", "",
         {Encoded("前", "CP932"), Encoded("東", "CP932") + "\x81\x20" + Encoded("京", "CP932")},
         "text/xml; charset=Shift_JIS", {"前", "東" + replacement + " 京"}, "Shift_JIS"},
        // A byte left undefined is left out, and the letter before it stays: these charsets hold a
        // letter back until they know whether a mark follows to compose with it.
        {"windows-1255 with an undefined byte", "windows-1255",
         {Encoded("שלום", "WINDOWS-1255") + "\xFF", Encoded("עולם", "WINDOWS-1255")}, "", {"שלום", "עולם"},
         "windows-1255"},
        {"windows-1258 with an undefined byte", "windows-1258", {"Nam\x8A", Encoded("Việt", "WINDOWS-1258")}, "",
         {"Nam", "Việt"}, "windows-1258"},
        {"windows-1255 served so with an undefined byte", "", {Encoded("חדשות", "WINDOWS-1255") + "\xFF"},
         "text/xml; charset=windows-1255", {"חדשות"}, "windows-1255"},
        // Charsets that shift by escapes read a stray byte as U+FFFD, and the shift in force goes on.
        {"ISO-2022-JP served so with a stray byte", "", {Encoded("前", "ISO-2022-JP"), tokyoStray, "News\xFF"},
         "text/xml; charset=iso-2022-jp", {"前", "東" + replacement + "京", "News" + replacement}, "ISO-2022-JP"},
        {"ISO-2022-JP with a stray byte", "ISO-2022-JP", {tokyoStray, Encoded("速報", "ISO-2022-JP")}, "",
         {"東" + replacement + "京", "速報"}, "ISO-2022-JP"},
        {"UTF-7 served so with a stray byte", "", {"Caf+AOk-", "Caf+AOk- \xFF ok"}, "text/xml; charset=utf-7",
         {"Café", "Café " + replacement + " ok"}, "utf-7"},
        // The first bytes decide, as a byte-order mark does: a declaration of a charset of 16 or 32
        // bits over bytes of 8 is no declaration.
        {"UTF-8 declared utf-16", "utf-16", czech, "", czech, "UTF-8"},
        {"UTF-8 declared UTF-16LE", "UTF-16LE", czech, "", czech, "UTF-8"},
        {"UTF-8 declared UTF-32", "UTF-32", czech, "", czech, "UTF-8"},
        {"UTF-8 declared ISO-10646-UCS-2", "ISO-10646-UCS-2", czech, "", czech, "UTF-8"},
        {"UTF-8 declared UCS-4", "UCS-4", czech, "", czech, "UTF-8"},
        {"windows-1251 declared utf-16 served as windows-1251", "utf-16", in(russian, "windows-1251"),
         "text/xml; charset=windows-1251", russian, "windows-1251"},
        // gb18030's byte 0x80 and Big5's A3 E1 are the euro sign, declared or weighed.
        {"GBK's euro sign declared", "gbk", {Encoded("欧元", "GBK") + " 20 \x80"}, "", {"欧元 20 €"}, "gbk"},
        {"GBK's euro sign undeclared", "", {Encoded("价格上涨", "GBK") + " 20 \x80", Encoded("新闻", "GBK")}, "",
         {"价格上涨 20 €", "新闻"}, "gb18030"},
        {"Big5's euro sign declared", "big5", {Encoded("歐元", "BIG5") + " 20 \xA3\xE1"}, "", {"歐元 20 €"}, "big5"},
        {"Big5's euro sign undeclared", "", {Encoded("價格上漲", "BIG5") + " 20 \xA3\xE1", Encoded("新聞", "BIG5")}, "",
         {"價格上漲 20 €", "新聞"}, "Big5"},
        // The answer's label may stand in quotes.
        {"gb2312 served in quotes", "", in({"朱镕基", "新闻"}, "GBK"), "text/xml; charset=\"gb2312\"",
         {"朱镕基", "新闻"}, "GBK"},
        {"Shift_JIS served in quotes", "", in({"①番 ㈱東京", "髙橋 﨑"}, "CP932"), "text/xml; charset=\"Shift_JIS\"",
         {"①番 ㈱東京", "髙橋 﨑"}, "Shift_JIS"},
        // Short texts whose bytes form UTF-8 only by chance, as no text has them.
        {"GBK served so that forms UTF-8", "", in({"通知"}, "GBK"), "text/xml; charset=gbk", {"通知"}, "GBK"},
        // Bytes that form characters of UTF-8 text may hold are UTF-8, whatever the answer names; but
        // for a word of letters of two scripts, which no text writes, where the answer's charset
        // reads every word.
        {"GBK served so that forms a UTF-8 word of two scripts", "", in({"图片"}, "GBK"), "text/xml; charset=GBK",
         {"图片"}, "GBK"},
        {"Polish capitals served so that form a UTF-8 word of two scripts", "", in({"WSPÓŁPRACA"}, "CP1250"),
         "text/xml; charset=windows-1250", {"WSPÓŁPRACA"}, "windows-1250"},
        {"Polish capitals that form a UTF-8 word of two scripts, nothing named", "", in({"WSPÓŁPRACA"}, "CP1250"), "",
         {"WSPӣPRACA"}, "UTF-8"},
        {"EUC-KR served so that forms a UTF-8 letter", "", in({"책"}, "CP949"), "text/xml; charset=euc-kr", {"å"},
         "UTF-8"},
        // Text that names no charset reads in the one its letters show.
        {"undeclared French windows-1252", "", in(french, "WINDOWS-1252"), "", french, "windows-1252"},
        {"undeclared French windows-1252 served as UTF-8", "", in(french, "WINDOWS-1252"), "text/xml; charset=utf-8",
         french, "windows-1252"},
        {"undeclared Spanish windows-1252", "", in(spanish, "WINDOWS-1252"), "", spanish, "windows-1252"},
        {"undeclared pounds in windows-1252", "", in(pounds, "WINDOWS-1252"), "", pounds, "windows-1252"},
        {"undeclared German and Danish windows-1252", "", in(nordic, "WINDOWS-1252"), "", nordic, "windows-1252"},
        {"undeclared Russian windows-1251", "", in(russianNews, "WINDOWS-1251"), "", russianNews, "windows-1251"},
        {"undeclared Russian windows-1251 served as UTF-8", "", in(russianNews, "WINDOWS-1251"),
         "text/xml; charset=utf-8", russianNews, "windows-1251"},
        {"undeclared Ukrainian windows-1251", "", in(ukrainian, "WINDOWS-1251"), "", ukrainian, "windows-1251"},
        {"undeclared Russian KOI8-R", "", in(russianNews, "KOI8-R"), "", russianNews, "KOI8-R"},
        // Its letters are ISO-8859-7's too.
        {"undeclared Greek windows-1253", "", in(greek, "WINDOWS-1253"), "", greek, "ISO-8859-7"},
        {"undeclared Hebrew windows-1255", "", in(hebrew, "WINDOWS-1255"), "", hebrew, "windows-1255"},
        {"undeclared Hebrew windows-1255 served as UTF-8", "", in(hebrew, "WINDOWS-1255"), "text/xml; charset=utf-8",
         hebrew, "windows-1255"},
    };
    for (const Case& c : cases) {
        std::string feed = *c.declared ? "<?xml version=\"1.0\" encoding=\"" + std::string(c.declared) + "\"?>\n" : "";
        feed += "<rss version=\"2.0\"><channel><title>Site</title>\n";
        for (const std::string& title : c.titles) feed += "<item><title>" + title + "</title></item>\n";
        feed += "</channel></rss>";
        auto p = std::make_unique<TXMLp>();
        p->ParseString(feed, c.contentType);
        ASSERT_TRUE(p->ParsedOk) << c.what << ": " << p->ErrorText;
        EXPECT_EQ(p->RecoveryError, "") << c.what;
        ASSERT_EQ(p->ItemCount, static_cast<int>(c.read.size())) << c.what;
        for (size_t i = 0; i < c.read.size(); ++i) EXPECT_EQ(p->ItemTitle[i], c.read[i]) << c.what;
        EXPECT_EQ(p->Encoding, c.encoding) << c.what;
    }
}

// An item stored while the feed was read in another charset is known by the title that reading
// gave it: by a label read by itself rather than as browsers read it, the stored one too, by the
// charset stored for the feed at its last reading and by each it was read in before that, by the
// answer's charset over text of UTF-8. A reading that gives the very same text names nothing; one
// that differs only in its C1 characters names them as they stood.
TEST(FeedParser, ItemsStoredUnderAnEarlierReadingOfTheCharsetStayKnown)
{
    const auto feed = [](const std::string& declared, const std::string& title) {
        return (declared.empty() ? "" : "<?xml version=\"1.0\" encoding=\"" + declared + "\"?>\n") +
               "<rss version=\"2.0\"><channel><title>Site</title>\n<item><title>" + title +
               "</title></item>\n</channel></rss>";
    };
    const std::string russian = Encoded("Новости", "windows-1251");
    struct Case {
        const char* what;
        std::string feed;
        const char* contentType;
        const char* lastCharset;
        const char* read;
        std::vector<std::string> earlier;
        const char* earlierCharsets = "";
    } cases[] = {
        {"Shift_JIS by the label itself", feed("Shift_JIS", Encoded("波〜", "SHIFT_JIS")), "", "", "波～", {"波〜"}},
        {"Shift_JIS that reads alike", feed("Shift_JIS", Encoded("東京", "SHIFT_JIS")), "", "", "東京", {}},
        {"tis-620 by the label itself", feed("tis-620", Encoded("“ข่าว”", "WINDOWS-874")), "", "", "“ข่าว”", {"ข่าว"}},
        // Its C1 characters as they stood, as builds read them before Windows-1252's were read.
        {"iso-8859-1 by the label itself", feed("iso-8859-1", Encoded("“x” €", "WINDOWS-1252")), "", "", "“x” €",
         {"\u0093x\u0094 \u0080"}},
        {"iso-8859-1 that reads alike", feed("iso-8859-1", Encoded("x é", "WINDOWS-1252")), "", "", "x é", {}},
        // Another name of the encoding stored: the stored label read by itself.
        {"MS932 where Shift_JIS was stored", feed("MS932", Encoded("波〜", "SHIFT_JIS")), "", "Shift_JIS", "波～",
         {"波〜"}},
        {"gb18030 where gb2312 was stored", feed("gb18030", Encoded("北京―上海・新闻", "GB2312")), "", "gb2312",
         "北京—上海·新闻", {"北京―上海・新闻"}},
        {"windows-1251 read so last time", feed("", russian), "", "windows-1251", "Новости", {"Íîâîñòè", "Íîâîńňč"}},
        {"windows-1251 read so last time, now answered", feed("", russian), "text/xml; charset=windows-1251",
         "windows-1251", "Новости", {"Íîâîñòè", "Íîâîńňč"}},
        {"UTF-8 read so last time", feed("", "Příliš"), "", "UTF-8", "Příliš", {}},
        {"UTF-8 answered as windows-1252", feed("", "Příliš"), "text/xml; charset=windows-1252", "", "Příliš",
         {"PÅ™Ã­liÅ¡"}},
        // Newest first; a name no converter reads is passed over, one that reads as the text is
        // read already names nothing.
        {"koi8-r and iso-8859-5 read before the stored charset", feed("windows-1251", russian), "", "windows-1251",
         "Новости", {"мНБНЯРХ", "Эютюёђш"}, "koi8-r no-such-charset WINDOWS-1251 iso-8859-5"},
        {"charsets read before, none stored", feed("windows-1251", russian), "", "", "Новости", {"мНБНЯРХ"},
         "KOI8-R"},
        {"iso-8859-1 read before, by the label itself", feed("windows-1252", Encoded("“x” €", "WINDOWS-1252")), "",
         "windows-1252", "“x” €", {"\u0093x\u0094 \u0080"}, "iso-8859-1"},
        {"charsets read before over text of ASCII", feed("windows-1251", "News"), "", "windows-1251", "News", {},
         "koi8-r"},
    };
    for (const Case& c : cases) {
        auto p = std::make_unique<TXMLp>();
        p->ParseString(c.feed, c.contentType, c.lastCharset, c.earlierCharsets);
        ASSERT_TRUE(p->ParsedOk) << c.what << ": " << p->ErrorText;
        ASSERT_EQ(p->ItemCount, 1) << c.what;
        EXPECT_EQ(p->ItemTitle[0], c.read) << c.what;
        // Each reading is a parse: they are read when asked for.
        EXPECT_TRUE(p->ItemEarlierTitles[0].empty()) << c.what;
        p->KnowEarlierReadings(c.feed);
        EXPECT_FALSE(p->EarlierReadingsPending()) << c.what;
        EXPECT_EQ(p->ItemEarlierTitles[0], c.earlier) << c.what;
    }

    // What is pending belongs to the feed parsed last.
    auto p = std::make_unique<TXMLp>();
    p->ParseString(feed("", russian), "", "windows-1251");
    EXPECT_TRUE(p->EarlierReadingsPending());
    p->ParseString(feed("", "Plain"), "", "windows-1251");
    EXPECT_FALSE(p->EarlierReadingsPending());
    p->ParseString(feed("", russian));
    p->Reset();
    EXPECT_FALSE(p->EarlierReadingsPending());
}

// The earlier readings of a few items read those items alone, cut out of the feed with its head
// and tail, and give them the titles a reading of the whole feed gives them. Where the cut cannot
// be trusted, the whole feed is read again: a feed read in recovery mode, or one whose items the
// scan for the cut counts otherwise than the parse, as an entity of the document type that holds an
// item, or an item of another namespace ahead of the feed's, so that no item gets another's titles.
TEST(FeedParser, EarlierReadingsOfSomeItemsReadThoseItemsAlone)
{
    const std::vector<std::string> titles = {"Новости", "Погода", "Спорт", "Курс", "Мир"};
    const auto rss = [&](const std::string& doctype, const std::string& ahead, const std::string& extra) {
        std::string text = doctype + "<rss version=\"2.0\" xmlns:x=\"http://example.com/other\"><channel>"
                           "<title>Site</title><description><![CDATA[an <item> </item> here]]></description>\n"
                           "<!-- </item> <item> -->\n" + ahead;
        for (const std::string& title : titles)
            text += "<item><title>" + Encoded(title, "WINDOWS-1251") + "</title><description>d</description></item>\n";
        return text + extra + "<image><title>i</title></image></channel></rss>";
    };
    const auto atom = [&] {
        std::string text = "<a:feed xmlns:a=\"http://www.w3.org/2005/Atom\"><a:title>Site</a:title>\n";
        for (const std::string& title : titles) text += "<a:entry><a:title>" + Encoded(title, "WINDOWS-1251") + "</a:title></a:entry>\n";
        return text + "</a:feed>";
    };
    const struct {
        const char* what;
        std::string feed;
        bool readWhole;  // the cut is not trusted
        bool recovered = false;
    } cases[] = {
        {"RSS", rss("", "", ""), false},
        {"Atom", atom(), false},
        {"read in recovery mode", rss("", "", "<bad>&unknown; <"), true, true},
        {"an entity of the document type that holds an item",
         rss("<!DOCTYPE rss [<!ENTITY later \"<item><title>" + Encoded("Поздно", "WINDOWS-1251") +
                 "</title></item>\">]>\n",
             "", ""),
         true},
        {"an item of another namespace ahead of the feed's",
         rss("", "<x:item><x:title>" + Encoded("Чужое", "WINDOWS-1251") + "</x:title></x:item>\n", ""), true},
    };
    for (const auto& c : cases) {
        auto whole = std::make_unique<TXMLp>();
        whole->ParseString(c.feed, "", "windows-1251");
        ASSERT_TRUE(whole->EarlierReadingsPending()) << c.what;
        whole->KnowEarlierReadings(c.feed);
        auto some = std::make_unique<TXMLp>();
        some->ParseString(c.feed, "", "windows-1251");
        ASSERT_EQ(!some->RecoveryError.empty(), c.recovered) << c.what;
        some->KnowEarlierReadings(c.feed, {3, 0});
        ASSERT_EQ(some->ItemCount, 5) << c.what;
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(some->ItemTitle[i], titles[static_cast<size_t>(i)]) << c.what;
            EXPECT_FALSE(whole->ItemEarlierTitles[i].empty()) << c.what;
            if (i == 0 || i == 3 || c.readWhole)
                EXPECT_EQ(some->ItemEarlierTitles[i], whole->ItemEarlierTitles[i]) << i << ": " << c.what;
            else EXPECT_TRUE(some->ItemEarlierTitles[i].empty()) << i << ": " << c.what;
        }
    }
}

// Mending reads "&", "<" and the control characters as bytes of ASCII, which in EBCDIC and in the
// charsets that shift by escapes they are not: there it would garble the text. The latter are
// mended once converted.
TEST(FeedParser, MendingLeavesCharsetsWhoseMarkupIsNotAsciiAlone)
{
    const std::string rss = "<rss version=\"2.0\"><channel><title>Site</title>\n";
    struct Case {
        const char* charset;
        std::string feed;
        const char* title;  // of the item
    } cases[] = {
        // Its escapes begin with a control character, ESC, and "Ω" (row 6 of JIS X 0208) is "&8".
        {"ISO-2022-JP",
         Encoded("<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>\n" + rss +
                     "<item><title>Ω と α &amp; β</title></item>\n</channel></rss>",
                 "ISO-2022-JP"),
         "Ω と α & β"},
        // A tab is 0x05.
        {"IBM037",
         Encoded("<?xml version=\"1.0\" encoding=\"IBM037\"?>\n" + rss +
                     "<item><title>Tab\there &amp; there</title></item>\n</channel></rss>",
                 "IBM037"),
         "Tab here & there"},
        // Written directly, "&" and ";" are their ASCII; "+AOk-" is "é". The reference to an entity
        // whose name holds it stays one (and reads as no text, as any declared entity's).
        {"UTF-7",
         "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<!DOCTYPE rss [<!ENTITY caf+AOk- \"x\">]>\n" + rss +
             "<item><title>A&caf+AOk-;B</title></item>\n</channel></rss>",
         "AB"},
    };
    for (const Case& c : cases) {
        auto p = Parsed(c.feed);
        ASSERT_TRUE(p->ParsedOk) << c.charset << ": " << p->ErrorText;
        EXPECT_EQ(p->RecoveryError, "") << c.charset;
        EXPECT_EQ(p->Title, "Site") << c.charset;
        ASSERT_EQ(p->ItemCount, 1) << c.charset;
        EXPECT_EQ(p->ItemTitle[0], c.title) << c.charset;
    }
}

// A character U+0080 to U+009F in a text is Windows-1252's: a "&#150;" written for Windows-1252,
// or its bytes read as ISO-8859-1, as references in escaped HTML already were. An item stored
// with the character as it stood is still known by that title.
TEST(FeedParser, C1CharactersReadAsWindows1252)
{
    auto p = Parsed("<rss version=\"2.0\"><channel><title>a &#150; b &#128;</title><item><title>Price &#128;5 &#x99;"
                    "</title><description>&lt;p&gt;x &#150; y &amp;#150; z \xC2\x9F&lt;/p&gt;</description>"
                    "<author>A&#146;s</author>"
                    "<category>&#147;c&#148;</category><link>http://x.example/&#150;</link></item>"
                    "<item><title>Kept &#129;&#x8D;</title></item><item><title>Plain</title></item></channel></rss>");
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->Title, "a – b €");
    ASSERT_EQ(p->ItemCount, 3);
    EXPECT_EQ(p->ItemTitle[0], "Price €5 ™");
    EXPECT_EQ(p->ItemDescription[0], "x – y – z Ÿ");
    EXPECT_EQ(p->ItemAuthor[0], "A’s");
    EXPECT_EQ(p->ItemCategory[0], "“c”");
    EXPECT_EQ(p->ItemLink[0], "http://x.example/–");
    EXPECT_EQ(p->ItemEarlierTitles[0], std::vector<std::string>{"Price \u00805 \u0099"});
    EXPECT_EQ(p->ItemTitle[1], "Kept \u0081\u008D");
    EXPECT_TRUE(p->ItemEarlierTitles[1].empty());
    EXPECT_TRUE(p->ItemEarlierTitles[2].empty());

    p = Parsed("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<rss version=\"2.0\"><channel><title>Caf\xE9</title>"
               "<item><title>Don\x92t \x96 caf\xE9</title></item></channel></rss>");
    ASSERT_TRUE(p->ParsedOk) << p->ErrorText;
    EXPECT_EQ(p->Title, "Café");
    EXPECT_EQ(p->ItemTitle[0], "Don’t – café");
}

// A local file named by an external entity, or by an external DTD part, is never read.
TEST(FeedParser, ExternalEntitiesReadNothing)
{
    auto temp = [](const std::string& text) {
        std::string path = (std::filesystem::temp_directory_path() / "feed-entity-XXXXXX").string();
        int fd = mkstemp(path.data());
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        return path;
    };
    const std::string secret = temp("TOPSECRET");
    const std::string dtd = temp("<!ENTITY y \"TOPSECRET\">");
    const std::string feeds[] = {
        "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY x SYSTEM \"file://" + secret +
            "\">]>\n<rss version=\"2.0\"><channel><title>a&x;b</title>"
            "<item><title>&x;</title><description>c&x;</description></item></channel></rss>",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY % p SYSTEM \"file://" + dtd +
            "\"> %p;]>\n<rss version=\"2.0\"><channel><title>a&y;b</title>"
            "<item><title>&y;</title></item></channel></rss>",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE rss SYSTEM \"file://" + dtd +
            "\">\n<rss version=\"2.0\"><channel><title>a&y;b</title>"
            "<item><title>&y;</title></item></channel></rss>",
    };
    for (const std::string& feed : feeds) {
        auto p = Parsed(feed);
        EXPECT_EQ(p->Title.find("TOPSECRET"), std::string::npos) << feed;
        for (int i = 0; i < p->ItemCount; ++i) {
            EXPECT_EQ(p->ItemTitle[i].find("TOPSECRET"), std::string::npos) << feed;
            EXPECT_EQ(p->ItemDescription[i].find("TOPSECRET"), std::string::npos) << feed;
        }
    }
    auto p = Parsed(feeds[0]);
    EXPECT_TRUE(p->ParsedOk);
    EXPECT_EQ(p->Title, "ab");
    std::filesystem::remove(secret);
    std::filesystem::remove(dtd);
}

TEST(FeedParser, EntityExpansionBombEndsQuickly)
{
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY a0 \"lollollollollollollollollollol\">";
    for (int i = 1; i <= 12; ++i) {
        text += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) text += "&a" + std::to_string(i - 1) + ";";
        text += "\">";
    }
    text += "]>\n<rss version=\"2.0\"><channel><title>&a12;</title><item><title>&a12;</title></item>"
            "</channel></rss>";
    auto start = std::chrono::steady_clock::now();
    auto p = Parsed(text);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);
    EXPECT_LT(p->Title.size(), 1000u);
    if (p->ItemCount > 0) {
        EXPECT_LT(p->ItemTitle[0].size(), 1000u);
    }
}

TEST(NormalizeDate, IsoAndRfc822ToLocalStamps)
{
    struct Case {
        const char* text;
        std::string stamp;
    } cases[] = {
        {"2004-05-06T07:08:09+02:00", "20040506070809"},
        {"2004-05-06T07:08:09Z", "20040506070809"},
        {"2004-05-06T07:08", "200405060708"},
        {"", "18991230000000"},
        {"   ", "18991230000000"},
        {"Tue, 10 Jun 2003 04:00:00 GMT", LocalStamp(2003, 6, 10, 4, 0, 0)},
        {"10 Jun 2003 04:00:00 GMT", LocalStamp(2003, 6, 10, 4, 0, 0)},
        {"tuesday, 10 JUNE 2003 04:00 ut", LocalStamp(2003, 6, 10, 4, 0, 0)},
        {"Tue, 10 Jun 03 04:00:00 Z", LocalStamp(2003, 6, 10, 4, 0, 0)},
        {"Tue, 10 Jun 99 04:00:00 UTC", LocalStamp(1999, 6, 10, 4, 0, 0)},
        {"Tue, 10 Jun 2003 04:00:00", LocalStamp(2003, 6, 10, 4, 0, 0)},
        {"Tue, 10 Jun 2003 04:00:00 +0200", LocalStamp(2003, 6, 10, 2, 0, 0)},
        {"Tue, 10 Jun 2003 04:00:00 -0130", LocalStamp(2003, 6, 10, 5, 30, 0)},
        {"Tue, 10 Jun 2003 04:00:00 EST", LocalStamp(2003, 6, 10, 9, 0, 0)},
        {"Tue, 10 Jun 2003 04:00:00 edt", LocalStamp(2003, 6, 10, 8, 0, 0)},
        {"Tue, 10 Jun 2003 04:00:00 PDT", LocalStamp(2003, 6, 10, 11, 0, 0)},
        {"Sat, 31 Dec 2005 23:30:00 -0100", LocalStamp(2006, 1, 1, 0, 30, 0)},
        {"Mon, 29 Feb 2004 12:00:00 GMT (leap day)", LocalStamp(2004, 2, 29, 12, 0, 0)},
        {"3 Sep 2007 1:2:3 GMT", LocalStamp(2007, 9, 3, 1, 2, 3)},
    };
    for (const Case& c : cases) {
        std::string stamp = "old";
        EXPECT_TRUE(TXMLp::NormalizeDate(c.text, stamp)) << c.text;
        EXPECT_EQ(stamp, c.stamp) << c.text;
    }
    // With this process's zone two hours east of UTC.
    std::string stamp;
    TXMLp::NormalizeDate("Tue, 10 Jun 2003 04:00:00 GMT", stamp);
    if (std::string(std::getenv("TZ") ? std::getenv("TZ") : "") == "<+02>-2") {
        EXPECT_EQ(stamp, "20030610060000");
    }
}

TEST(NormalizeDate, UnreadableDatesGiveNothing)
{
    for (const char* text : {"not a date", "Tue, 31 Feb 2003 04:00:00 GMT", "Tue, 10 Foo 2003 04:00:00 GMT",
                             "Tue, 10 Jun 2003 24:00:00 GMT", "Tue, 10 Jun 2003 04:00:00 CEST",
                             "Tue, 10 Jun 203 04:00:00 GMT", "Tue, 10 Jun 2003", "Xyz, 10 Jun 2003 04:00:00 GMT",
                             "Tue, 10 Jun 2003 04:00:00 GMT trailing", "Tue, 10 Jun 2003 04:00:00 +02"}) {
        std::string stamp = "old";
        EXPECT_FALSE(TXMLp::NormalizeDate(text, stamp)) << text;
        EXPECT_EQ(stamp, "") << text;
    }
}
