#include "reader/uhandleurl.h"

#include "tests/support/ScratchFiles.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace tidewell;
using vellum::test_support::ScratchFolder;

namespace {

const std::string Base = "http://host/blog/";

std::string Links(const std::string& body)
{
    return FindFeedLinks(Base, "<html><body>" + body + "</body></html>");
}

} // namespace

// A pasted address brings blanks, and a scheme or host may come in any case: they name the same
// feed. Its path, query and user name keep their case.
TEST(FeedAddress, AddressesOfOneFeedShareTheirKey)
{
    EXPECT_EQ(FeedAddress(" \thttp://host/feed.xml \r\n"), "http://host/feed.xml");
    EXPECT_EQ(FeedAddress("http://host/a b"), "http://host/a b");
    const struct {
        const char* address;
        const char* key;
    } cases[] = {
        {"http://host/feed.xml ", "http://host/feed.xml"},
        {" HTTP://Host.Example:8080/Feed.xml?Q=A#Top", "http://host.example:8080/Feed.xml?Q=A#Top"},
        {"Https://HOST", "https://host"},
        {"http://User:PassWord@HOST/x", "http://User:PassWord@host/x"},
        {"http://HOST?Q=a@B", "http://host?Q=a@B"},
        {"FILE:///Home/Feed.xml", "file:///Home/Feed.xml"},
        {"File:C:/Feeds/A.xml", "file:C:/Feeds/A.xml"},
        {"Host.Example/Feed", "Host.Example/Feed"},
        {"1HTTP://Host/", "1HTTP://Host/"},
        {"", ""},
        {"HTTP:", "http:"},
    };
    for (const auto& c : cases) EXPECT_EQ(FeedAddressKey(c.address), c.key) << c.address;
    EXPECT_TRUE(SameFeedAddress("http://host/feed.xml ", "HTTP://HOST/feed.xml"));
    EXPECT_FALSE(SameFeedAddress("http://host/feed.xml", "http://host/Feed.xml"));
    EXPECT_FALSE(SameFeedAddress("http://host/feed.xml", "https://host/feed.xml"));
}

TEST(FindFeedLinks, AnAlternateLinkInTheHeadIsResolvedAgainstThePage)
{
    EXPECT_EQ(FindFeedLinks(Base, "<html><head><title>Blog</title>"
                                  "<link rel=\"alternate\" type=\"application/rss+xml\" href=\"/feed.xml\">"
                                  "</head><body>text</body></html>"),
              "http://host/feed.xml\r\n");
}

TEST(FindFeedLinks, OnlyFileNamesThatLookLikeFeedsAreCandidates)
{
    const std::pair<const char*, bool> cases[] = {
        {"http://host/news/", false},
        {"http://host/export.php?format=rss", false},
        {"http://host/page.html", false},
        {"http://host/atom.xml", true},
        {"http://host/index.rdf", true},
        {"http://host/rss.php?id=1", true},
        {"http://host/RSS/Feed.RSD", true},
        {"posts.xml", true},
        {"mailto:rss@host.xml", false},
        {"javascript:rss.xml", false},
    };
    for (const auto& [href, candidate] : cases) {
        const std::string found = Links(std::string("<a href=\"") + href + "\">x</a>");
        EXPECT_EQ(!found.empty(), candidate) << href << " -> " << found;
    }
    EXPECT_EQ(Links("<a href=\"posts.xml\">x</a>"), "http://host/blog/posts.xml\r\n");
}

TEST(FindFeedLinks, EachAddressIsListedOnceInTheOrderFound)
{
    EXPECT_EQ(Links("<a href=\"b.xml\">1</a><a href='a.rdf'>2</a><a href=\"http://host/blog/b.xml\">3</a>"
                    "<a href=\"b.xml2\">4</a>"),
              "http://host/blog/b.xml\r\nhttp://host/blog/a.rdf\r\nhttp://host/blog/b.xml2\r\n");
}

TEST(FindFeedLinks, AfterAnExaminedTagTheNextLinkWaitsForItsEnd)
{
    EXPECT_EQ(Links("<link href=\"x.html\"><a href=\"a.xml\">1</a><a href=\"b.xml\">2</a>"),
              "http://host/blog/b.xml\r\n");
    EXPECT_EQ(Links("<a href=\"page.html\"><a href=\"a.xml\"></a><a href=\"b.xml\">"), "http://host/blog/b.xml\r\n");
    // A link tag is examined even then.
    EXPECT_EQ(Links("<a href=\"page.html\"><link href=\"c.xml\">"), "http://host/blog/c.xml\r\n");
}

TEST(FindFeedLinks, TagsOutsideTheHeadAndBodyAndInsideScriptsAreNotExamined)
{
    EXPECT_EQ(FindFeedLinks(Base, "<link href=\"early.xml\"><head></head><body>"
                                  "<script type=\"text/javascript\">document.write('<a href=\"s.xml\">')</script>"
                                  "</body><a href=\"late.xml\">"),
              "");
}

TEST(FindFeedLinks, ATagWithABrokenEscapeYieldsNothing)
{
    EXPECT_EQ(Links("<a href=\"rss%zz.xml\">1</a><a href=\"ok.xml\">2</a>"), "http://host/blog/ok.xml\r\n");
    EXPECT_EQ(Links("<a href=\"rss.xml>unclosed"), "");
    // A decoded line end would split the list into two made-up entries.
    EXPECT_EQ(Links("<a href=\"a.xml%0D%0Ahttp://evil/rss.xml\">x</a>"), "");
    EXPECT_EQ(FindFeedLinks(Base, ""), "");
}

TEST(ReadLocalFeedFile, ReadsAFileAddressAsTheGetterDoes)
{
    ScratchFolder folder("handleurl");
    std::ofstream(folder.path + "blank.xml") << "\n  \r\n\t\n";
    std::ofstream(folder.path + "feed.xml") << "\n\n<?XML version=\"1.0\"?>\n<rss/>\n";
    std::string content;
    EXPECT_EQ(ReadLocalFeedFile("file://" + folder.path + "blank.xml", content), 0);
    EXPECT_EQ(content, "");
    EXPECT_EQ(ReadLocalFeedFile("file://" + folder.path + "feed.xml", content), 0);
    EXPECT_EQ(content, "<?XML version=\"1.0\"?>\r\n<rss/>");
    content.clear();
    EXPECT_EQ(ReadLocalFeedFile("file://" + folder.path + "missing.xml", content), 1);
    EXPECT_EQ(content, "");
}
