/*
 * Checks the export of the feed list as HTML or CSV for a web site, and the saving of such text to
 * a file. The first tests compare the lines built for each kind, which links either the site or
 * the feed, and the escaping of their values. The others work in a scratch folder and check what a
 * save leaves on disk: the line ends, the file mode, and the earlier content when it fails.
 */
#include "reader/exchange/Blogroll.h"

#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

using namespace tidewell;
using vellum::test_support::FileSizeLimit;
using vellum::test_support::FileText;
using vellum::test_support::ScratchFolder;
using vellum::test_support::WriteFileText;
using Lines = std::vector<std::string>;

TEST(Blogroll, WithoutFeedsOnlyTheFrame)
{
    EXPECT_EQ(BlogrollLines(BlogrollKind::SiteHtml, "Titulek", {}),
              (Lines{"<!-- Tidewell powered list! -->", "<ul>", "</ul>"}));
    EXPECT_EQ(BlogrollLines(BlogrollKind::FeedsHtml, "Titulek", {}),
              (Lines{"<!-- Tidewell powered list! -->", "<ul>", "</ul>"}));
    EXPECT_EQ(BlogrollLines(BlogrollKind::SiteCsv, "Titulek", {}), (Lines{R"("Titulek";"URL")"}));
    EXPECT_EQ(BlogrollLines(BlogrollKind::FeedsCsv, "Titulek", {}), (Lines{R"("Titulek";"XMLURL")"}));
}

TEST(Blogroll, EachExportLinksItsColumn)
{
    const std::vector<BlogrollFeed> feeds = {
        {"Alfa", "https://alfa.example/", "https://alfa.example/rss"},
        {"Beta", "", "http://beta.example/feed"},  // no web site
    };
    // Without a site address Beta stays in the list as plain text, since an empty link would lead
    // back to the page itself.
    EXPECT_EQ(BlogrollLines(BlogrollKind::SiteHtml, "Titulek", feeds),
              (Lines{"<!-- Tidewell powered list! -->", "<ul>", R"(<li><a href="https://alfa.example/">Alfa</a></li>)",
                     "<li>Beta</li>", "</ul>"}));
    EXPECT_EQ(BlogrollLines(BlogrollKind::FeedsHtml, "Titulek", feeds),
              (Lines{"<!-- Tidewell powered list! -->", "<ul>",
                     R"(<li><a href="https://alfa.example/rss">Alfa</a></li>)",
                     R"(<li><a href="http://beta.example/feed">Beta</a></li>)", "</ul>"}));
    // A CSV row keeps its empty second field, so each row has the same two columns.
    EXPECT_EQ(BlogrollLines(BlogrollKind::SiteCsv, "Title", feeds),
              (Lines{R"("Title";"URL")", R"("Alfa";"https://alfa.example/")", R"("Beta";"")"}));
    EXPECT_EQ(BlogrollLines(BlogrollKind::FeedsCsv, "Title", feeds),
              (Lines{R"("Title";"XMLURL")", R"("Alfa";"https://alfa.example/rss")", R"("Beta";"http://beta.example/feed")"}));
}

// Titles and links come from feeds and went into the page unescaped.
TEST(Blogroll, ValuesAreEscapedForTheirFormat)
{
    const BlogrollFeed quoted{R"(He said "hi" & <b>)", R"(https://a.example/?q="x"&r=<y>)", "ftp://a.example/f"};
    EXPECT_EQ(BlogrollLine(BlogrollKind::SiteHtml, quoted),
              R"(<li><a href="https://a.example/?q=&quot;x&quot;&amp;r=&lt;y&gt;">He said &quot;hi&quot; &amp; &lt;b&gt;</a></li>)");
    EXPECT_EQ(BlogrollLine(BlogrollKind::FeedsHtml, quoted),
              R"(<li><a href="ftp://a.example/f">He said &quot;hi&quot; &amp; &lt;b&gt;</a></li>)");
    // CSV escapes only the quote, by doubling it; & and < stay as they are, unlike in the HTML
    // lines.
    EXPECT_EQ(BlogrollLine(BlogrollKind::SiteCsv, quoted), R"("He said ""hi"" & <b>";"https://a.example/?q=""x""&r=<y>")");
    EXPECT_EQ(BlogrollHeader(BlogrollKind::FeedsCsv, R"(Ti"tle)"), (Lines{R"("Ti""tle";"XMLURL")"}));

    // Such links would run script or open something other than a web page for the site's visitors.
    // The item keeps its escaped title without a link, and a leading blank does not hide the
    // scheme.
    for (const char* link : {"javascript:alert(1)", " javascript:alert(1)", "data:text/html,<script>x</script>",
                             "file:///etc/passwd", "vbscript:x"}) {
        EXPECT_EQ(BlogrollLine(BlogrollKind::SiteHtml, {"Sníh & led", link, ""}), "<li>Sníh &amp; led</li>") << link;
    }
    EXPECT_EQ(BlogrollLine(BlogrollKind::SiteHtml, {"M", "mailto:m@a.example", ""}),
              R"(<li><a href="mailto:m@a.example">M</a></li>)");
}

TEST(ExportFile, EveryLineEndsWithCrLf)
{
    ScratchFolder folder("blogroll");
    const std::string file = folder.path + "list.html";
    // Starts filled, to show that a successful save clears it.
    std::string reason = "stale";
    // Each of \n, \r\n and a lone \r counts as one line end. A missing last one is added and a
    // present one is not doubled, while empty text stays empty.
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"<ul>\n<li>Žluťoučký kůň</li>\n</ul>", "<ul>\r\n<li>Žluťoučký kůň</li>\r\n</ul>\r\n"},
        {"a\r\nb\rc\n", "a\r\nb\r\nc\r\n"},
        {"a\n\nb", "a\r\n\r\nb\r\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SaveExportText(file, c.text, reason)) << reason;
        EXPECT_EQ(reason, "");
        EXPECT_EQ(FileText(file), c.written) << c.text;
    }
    // Only the file itself is left: the new file was renamed over it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), std::filesystem::directory_iterator()), 1);
}

// A list for a web site must stay readable by others; the atomic writer's new file is private.
TEST(ExportFile, KeepsTheModeOfTheFileItReplacesElseTheUsualOne)
{
    ScratchFolder folder("blogroll");
    std::string reason;
    // The mask belongs to the whole process, so it is fixed for the test and put back afterwards.
    // With 022 a new file's usual 0666 becomes 0644.
    const mode_t mask = ::umask(022);
    const std::string fresh = folder.path + "fresh.html";
    ASSERT_TRUE(SaveExportText(fresh, "<ul>", reason)) << reason;
    const std::string kept = folder.path + "kept.csv";
    WriteFileText(kept, "x");
    ::chmod(kept.c_str(), 0640);
    ASSERT_TRUE(SaveExportText(kept, "y", reason)) << reason;
    ::umask(mask);

    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // Masked with 07777 because st_mode also holds the file type.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ExportFile, AFailedSaveSaysWhyAndKeepsTheEarlierFile)
{
    ScratchFolder folder("blogroll");
    std::string reason;
    EXPECT_FALSE(SaveExportText(folder.path + "no such folder/list.csv", "\"a\";\"b\"", reason));
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;

    const std::string file = folder.path + "list.csv";
    WriteFileText(file, "earlier\r\n");
    {
        // The text of 100 bytes hits the limit of 16 halfway through writing. The block lifts the
        // limit again before the checks.
        FileSizeLimit limit(16);
        EXPECT_FALSE(SaveExportText(file, std::string(100, 'x'), reason));
    }
    EXPECT_NE(reason, "");
    EXPECT_EQ(FileText(file), "earlier\r\n");
    // The unfinished new file must be gone too, leaving only list.csv in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), std::filesystem::directory_iterator()), 1);
}
