// Feed lists of this and other programs read into rows. The files in tests/fixtures/lists are
// small lists in the shape QuiteRSS, Liferea and Newsboat export them, and one list of each of
// the three other formats.
#include "reader/exchange/FeedListReader.h"

#include "tests/support/FeedListRows.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tidewell;
using vellum::test_support::ScratchFolder;
using vellum::test_support::WriteFileText;

namespace {

// Gives whole lists, from fixture files or inline text, to a FeedListReader built for one format
// and compares the rows it yields with the expected ones. A row is written as title, address,
// path, description and folder names, in that order. Each read returns success or failure, and the
// rows and the error text are then asked of the same reader. Some tests pass several sources
// through one reader in turn, so there the order of reads and checks matters.
std::string Fixture(const std::string& name) { return std::string(TIDEWELL_FIXTURES) + "/lists/" + name; }

// A failed read does not stop here: GoogleTest's ASSERT macros return without a value, so a
// function that returns rows has to use EXPECT. The reader's reason is reported, and the caller's
// comparison then runs on whatever rows there are. The rows are returned by value because the
// reader ends with this function.
std::vector<FeedListRow> ReadFixture(const std::string& name, uint8_t format)
{
    FeedListReader reader(format);
    EXPECT_TRUE(reader.ReadFile(Fixture(name))) << reader.Error();
    return reader.Rows();
}

// Wraps the outlines of a case in a complete document, so that outlines at the top of the argument
// are direct children of body and their feeds get the path "\". The argument must be well-formed
// by itself, or the read fails.
std::vector<FeedListRow> ReadOpml(const std::string& body)
{
    FeedListReader reader(FeedListOpml);
    EXPECT_TRUE(reader.ReadText("<opml version=\"1.1\"><head/><body>" + body + "</body></opml>")) << reader.Error();
    return reader.Rows();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Other programs' files

TEST(FeedListReader, QuiteRssKeepsItsFoldersOfTextOnly)
{
    // Path and folder names give the same place in two forms: "Věda" inside "Zprávy" is
    // "\Zprávy\Věda" and also the two names, topmost first. A feed outside any folder has the lone
    // backslash and no names.
    const std::vector<FeedListRow> expected = {
        {"Domácí & svět", "https://zpravy.example.cz/rss?sekce=domaci&limit=20", "\\Zprávy", "", {"Zprávy"}},
        {"Počasí", "https://pocasi.example.cz/feed.xml", "\\Zprávy", "", {"Zprávy"}},
        {"Vesmír", "https://vesmir.example.cz/atom.xml", "\\Zprávy\\Věda", "", {"Zprávy", "Věda"}},
        {"Linux weekly", "https://lwn.example.net/headlines/rss", "\\", "", {}},
        {"C++ blog", "https://cpp.example.org/feed/", "\\Programming", "", {"Programming"}},
    };
    EXPECT_EQ(ReadFixture("quiterss.opml", FeedListOpml), expected);
}

TEST(FeedListReader, LifereasTypedFoldersPassTheirParentsPathDown)
{
    // Liferea marks its folders type="folder", so they are no folders here; the search folder
    // has no address and is no feed; the command feed is listed (the import refuses it).
    const std::vector<FeedListRow> expected = {
        {"World report", "https://world.example.com/feed.rss", "\\", "World report", {}},
        {"City hall", "http://city.example.com/atom", "\\", "City hall", {}},
        {"Disk usage", "|/usr/local/bin/disk-feed --rss", "\\", "Disk usage", {}},
        {"Planet", "https://planet.example.org/rss20.xml", "\\", "Planet", {}},
    };
    EXPECT_EQ(ReadFixture("liferea.opml", FeedListOpml), expected);
}

TEST(FeedListReader, NewsboatsFlatListIsAllAtTheTop)
{
    const std::vector<FeedListRow> expected = {
        {"A blog", "https://blog.example.net/index.xml", "\\", "", {}},
        {"News & notes", "https://news.example.org/rss?tag=linux&format=full", "\\", "", {}},
        {"Comic", "https://comic.example.com/rss.xml", "\\", "", {}},
    };
    EXPECT_EQ(ReadFixture("newsboat.opml", FeedListOpml), expected);
}

TEST(FeedListReader, AFeedsElementListInWindows1250)
{
    // Field names in any case; an item without a link and one whose title holds markup are left
    // out; a description that holds markup is left empty.
    const std::vector<FeedListRow> expected = {
        {"Technet", "https://technet.example.cz/rss", "\\Technika", "Zprávy o technice", {"Technika"}},
        {"Kultura & umění", "https://kultura.example.cz/rss.xml", "\\Kultura\\Divadlo", "", {"Kultura", "Divadlo"}},
    };
    EXPECT_EQ(ReadFixture("feeds-element.xml", FeedListFeedsElement), expected);
    // Asking for the wrong format is no error: ReadFixture still expects the read to succeed, and
    // the result is an empty list.
    EXPECT_EQ(ReadFixture("feeds-element.xml", FeedListFirstChild), std::vector<FeedListRow>{})
        << "the first child of that list is its settings";
}

TEST(FeedListReader, AListOfTheFirstChildsItemsSkipsCommentsAndBlanks)
{
    // The second row has an empty path, where an OPML feed at the top has "\". Code that looks for
    // feeds without a folder has to accept both, or go by the empty list of names.
    const std::vector<FeedListRow> expected = {
        {"Sport", "https://sport.example.cz/rss", "\\Sport", "", {"Sport"}},
        {"Počítače", "https://pc.example.cz/rss.php?a=1&b=2", "", "Hardware a software", {}},
    };
    EXPECT_EQ(ReadFixture("first-child.xml", FeedListFirstChild), expected);
}

TEST(FeedListReader, AnRdfListTakesAboutWithoutAPrefixAndHasNoPath)
{
    const std::vector<FeedListRow> expected = {
        {"Blogportál", "https://blog.example.cz/rss", "", "Blogy & komentáře", {}},
        {"Upper case", "https://upper.example.cz/feed", "", "", {}},
    };
    EXPECT_EQ(ReadFixture("rdf-list.xml", FeedListRdf), expected);
}

// ---------------------------------------------------------------------------------------------
// The outline rules

TEST(FeedListReader, OutlineRules)
{
    // In the case on cleaning, entities are decoded twice in a title but once in an address. The
    // XML parser turns "&amp;amp;F" into "&amp;F" and the cleaning turns that into "&F", while the
    // address keeps "&amp;" and its outer blanks. The folder title becomes "<b>A</b>  B" after
    // parsing and "A B" once its markup is dropped and its blanks are joined.
    const struct {
        const char* name;
        std::string body;
        // The path cannot be split back into folders. A folder titled "a\b\c" around one whose
        // name cleans to nothing gives the path "\a\b\c\", with a separator for the empty name,
        // but just one folder name. The list of names is the one to build folders from.
        std::vector<FeedListRow> rows;
    } cases[] = {
        {"a feed at the top and two folders deep",
         R"(<outline title="T" xmlUrl="u1"/><outline title="A"><outline title="B"><outline title="F" xmlUrl="u2"/></outline></outline>)",
         {{"T", "u1", "\\", "", {}}, {"F", "u2", "\\A\\B", "", {"A", "B"}}}},
        {"a feed with children passes its own path on",
         R"(<outline title="A"><outline title="F" xmlUrl="u1"><outline title="G" xmlUrl="u2"/></outline></outline>)",
         {{"F", "u1", "\\A", "", {"A"}}, {"G", "u2", "\\A", "", {"A"}}}},
        {"a typed outline without an address is no folder",
         R"(<outline title="A"><outline title="T" type="folder"><outline title="F" xmlUrl="u"/></outline></outline>)",
         {{"F", "u", "\\A", "", {"A"}}}},
        {"an outline without a title is no folder",
         R"(<outline title=""><outline text="F" xmlUrl="u"/></outline>)", {{"F", "u", "\\", "", {}}}},
        {"text stands in for a missing title; title wins over text",
         R"(<outline text="A"><outline text="x" title="F" xmlUrl="u"/></outline>)", {{"F", "u", "\\A", "", {"A"}}}},
        {"a feed's own text is its description unless it has one",
         R"(<outline title="F" xmlUrl="u1">  About F  </outline><outline title="G" description="D" xmlUrl="u2">text</outline>)",
         {{"F", "u1", "\\", "About F", {}}, {"G", "u2", "\\", "D", {}}}},
        {"any element below body is an outline",
         R"(<group title="A"><item title="F" xmlUrl="u"/></group>)", {{"F", "u", "\\A", "", {"A"}}}},
        {"attributes are matched by exact name and without a namespace",
         R"(<outline xmlns:x="urn:x" x:xmlUrl="u1" XMLURL="u2" title="no"/><outline x:title="t" title="F" xmlUrl="u3" xmlns:x="urn:x"/>)",
         {{"F", "u3", "\\", "", {}}}},
        {"titles, paths and descriptions are cleaned, addresses not",
         R"(<outline title="&lt;b&gt;A&lt;/b&gt;  B"><outline title="&amp;amp;F" description="x&#10;y" xmlUrl=" u&amp;amp; "/></outline>)",
         {{"&F", " u&amp; ", "\\A B", "x y", {"A B"}}}},
        {"a folder title holding \\ is one folder name; an empty cleaned name adds no folder",
         R"(<outline title="a\b\c"><outline title="&lt;b&gt;&lt;/b&gt;">)"
         R"(<outline title="F" xmlUrl="u"/></outline></outline>)",
         {{"F", "u", "\\a\\b\\c\\", "", {"a\\b\\c"}}}},
        {"the same address twice gives two rows",
         R"(<outline title="F" xmlUrl="u"/><outline title="F" xmlUrl="u"/>)",
         {{"F", "u", "\\", "", {}}, {"F", "u", "\\", "", {}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadOpml(c.body), c.rows) << c.name;
}

TEST(FeedListReader, OnlyTheFirstBodyDirectlyUnderTheDocumentElementCounts)
{
    // Three lists that parse well but hold no feed where it counts: a body inside head is not a
    // child of the document element, "Body" differs from "body" in case, and an empty first body
    // is still the one taken, so the second is not looked at.
    FeedListReader reader(FeedListOpml);
    EXPECT_TRUE(reader.ReadText(R"(<opml><head><body><outline title="F" xmlUrl="u"/></body></head></opml>)"));
    EXPECT_TRUE(reader.Rows().empty());
    EXPECT_TRUE(reader.ReadText(R"(<opml><Body><outline title="F" xmlUrl="u"/></Body></opml>)"));
    EXPECT_TRUE(reader.Rows().empty());
    EXPECT_TRUE(reader.ReadText(R"(<opml><body/><body><outline title="F" xmlUrl="u"/></body></opml>)"));
    EXPECT_TRUE(reader.Rows().empty());
    // A list without feeds is a successful read with no error text, so a caller has to check for
    // empty rows itself.
    EXPECT_EQ(reader.Error(), "");
}

TEST(FeedListReader, ItemFieldsTakeTextAndCdataOnly)
{
    FeedListReader reader(FeedListFeedsElement);
    ASSERT_TRUE(reader.ReadText("<list><feeds>"
                                "<feed><title>A<![CDATA[ & ]]>B<!-- note --></title><link>u1</link></feed>"
                                "<feed><title>T</title><link>u2</link><group><x/></group><description>d</description></feed>"
                                "<feed><title>T</title><link><a>u3</a></link></feed>"
                                "<feed><title>  </title><link>u4</link></feed>"
                                "</feeds></list>"));
    // The first title joins "A", the CDATA " & " and "B", and skips the comment. The unknown group
    // in the second feed does no harm. The third feed gives no row because its link holds an
    // element instead of text. A blank title is no reason to drop the fourth, which keeps its
    // address and an empty title.
    const std::vector<FeedListRow> expected = {
        {"A & B", "u1", "", "", {}}, {"T", "u2", "", "d", {}}, {"", "u4", "", "", {}}};
    EXPECT_EQ(reader.Rows(), expected);
}

// ---------------------------------------------------------------------------------------------
// Unsafe and bad input

TEST(FeedListReader, NoEntityOrDtdDefaultFromTheDocumentReachesARow)
{
    ScratchFolder folder("lists");
    // The file has to exist: otherwise an empty description below would show only that there was
    // nothing to load.
    WriteFileText(folder.path + "secret.txt", "SECRET");
    const std::string list = "<?xml version=\"1.0\"?>\n"
                             "<!DOCTYPE opml [\n"
                             "  <!ENTITY inner \"INNER\">\n"
                             "  <!ENTITY outer SYSTEM \"file://" + folder.path + "secret.txt\">\n"
                             "  <!ATTLIST outline xmlUrl CDATA \"http://default.example/\">\n"
                             "]>\n"
                             "<opml><body>\n"
                             "<outline title=\"a&inner;b\" xmlUrl=\"https://feed.example/\"/>\n"
                             "<outline title=\"no address\"/>\n"
                             "<outline xmlUrl=\"https://second.example/\">&outer;</outline>\n"
                             "</body></opml>\n";
    FeedListReader reader(FeedListOpml);
    ASSERT_TRUE(reader.ReadText(list)) << reader.Error();
    // A declared entity is dropped, not expanded and not an error: "a&inner;b" gives "ab", and the
    // text "&outer;" leaves the description empty. The outline without an address gives no row,
    // which it would if the ATTLIST default were applied.
    const std::vector<FeedListRow> expected = {{"ab", "https://feed.example/", "\\", "", {}},
                                               {"", "https://second.example/", "\\", "", {}}};
    EXPECT_EQ(reader.Rows(), expected);
}

TEST(FeedListReader, BadSourcesGiveAReasonAndKeepNothingBack)
{
    FeedListReader reader(FeedListOpml);
    EXPECT_FALSE(reader.ReadText("<opml><body><outline title=\"F\" xmlUrl=\"u\"></body></opml>"));
    EXPECT_TRUE(reader.Error().starts_with("Line 1: ")) << reader.Error();
    EXPECT_FALSE(reader.ReadText(""));
    EXPECT_NE(reader.Error(), "");
    // XML itself defines only amp, lt, gt, quot and apos. With no DTD to declare nbsp the
    // reference makes the list malformed, whereas the declared entities in the test above merely
    // vanish.
    EXPECT_FALSE(reader.ReadText("<opml><body><outline title=\"F\" xmlUrl=\"u&nbsp;\"/></body></opml>"));

    EXPECT_FALSE(reader.ReadFile("/nonexistent/list.opml"));
    EXPECT_EQ(reader.Error(), "/nonexistent/list.opml: No such file or directory");

    ScratchFolder folder("lists");
    const std::string big = folder.path + "big.opml";
    std::string text = "<opml><body>";
    // One byte over the limit, filled up with blanks. The text is also unclosed, so the exact
    // message expected for the file shows that its size is reported rather than a parse error with
    // a line number.
    text.resize(MaxFeedListBytes + 1, ' ');
    WriteFileText(big, text);
    EXPECT_FALSE(reader.ReadFile(big));
    EXPECT_EQ(reader.Error(), big + ": larger than 32 MiB");
    EXPECT_FALSE(reader.ReadText(text));
    EXPECT_TRUE(reader.Rows().empty());
}

TEST(FeedListReader, DeepFoldersOfLongNamesStopWithAnErrorInsteadOfFillingMemory)
{
    // Every row below a folder repeats its path: 100 folders of 20 KB names each would give
    // paths of 100 MB in all from 2 MB of list.
    const std::string name(20000, 'n');
    // The feed at depth n carries a path of n times 20,001 bytes, the name and its backslash. Over
    // depths 1 to 100 that is 5,050 times 20,001, about 101 MB, and the lists of folder names
    // repeat the same text. The source stays near 2 MB, so the limit on its size cannot catch
    // this.
    std::string body;
    // Each round opens a folder, leaves it open and puts one feed in it, so the next folder lies
    // one level deeper. The second loop closes all 100.
    for (int i = 0; i < 100; ++i) body += "<outline title=\"" + name + "\"><outline title=\"F\" xmlUrl=\"u\"/>";
    for (int i = 0; i < 100; ++i) body += "</outline>";
    FeedListReader reader(FeedListOpml);
    EXPECT_FALSE(reader.ReadText("<opml><body>" + body + "</body></opml>"));
    EXPECT_EQ(reader.Error(), "The list holds more than can be shown");
    // Here a failed read leaves rows behind, so success has to be judged by the return value and
    // not by whether there are rows.
    EXPECT_FALSE(reader.Rows().empty()) << "the rows read before stay";
}
