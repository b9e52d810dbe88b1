#include "reader/uPreviewControl.h"

#include "reader/cpconvert.h"

#include "tests/support/ScratchFiles.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace tidewell;
using vellum::test_support::FileSizeLimit;
using vellum::test_support::ScratchFolder;
using vellum::test_support::FileText;

namespace {

const std::string ItemLink = "http://host/dir/x.html#top";

// The body part of a preview page.
std::string BodyOf(const std::string& preview)
{
    const std::string start = "<div class=\"msgbody\">\r\n", end = "\r\n</div></body></html>";
    const size_t from = preview.find(start);
    if (from == std::string::npos || !preview.ends_with(end)) return "<no body>";
    return preview.substr(from + start.size(), preview.size() - end.size() - from - start.size());
}

std::string HeadOf(const std::string& preview)
{
    const size_t from = preview.find("<head>"), to = preview.find("</head>");
    return from == std::string::npos || to == std::string::npos ? "<no head>" : preview.substr(from, to - from);
}

std::string Body(std::string_view page, const std::string& title = "nothing like it")
{
    return BodyOf(BuildPreview(ItemLink, page, title, "", ""));
}

std::filesystem::perms PermissionsOf(const std::string& path)
{
    return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The body

TEST(BuildPreview, KeepsTheBodysTextBreaksAndEmphasis)
{
    const std::pair<const char*, const char*> cases[] = {
        {"<body><p>one</p><p>two</p></body>", "one<br>two<br>"},
        {"<html><head><title>Hidden</title></head><BODY onload=x()>Shown</body>after", "Shown"},
        {"<body>a<br><br/><br /><div>b</div></body>", "a<br>b<br>"},
        {"<body><br> <br>lead</body>", "lead"},
        {"<body>x\r\n\t  y&nbsp;&nbsp;z &amp; &raquo;</body>", "x y z &amp; &raquo;"},
        {"<body><B>bold</B> <em>it</em> <span class=x>plain</span> <img src=a></body>", "<b>bold</b> <em>it</em> plain "},
        {"<body>text <br></body>", "text<br>"},
        // Every block starts and ends a line.
        {"<body><h1>Stránka 1</h1><p>Plný text článku 1.</p></body>", "Stránka 1<br>Plný text článku 1.<br>"},
        {"<body>Intro<ul><li>bod jedna</li><li class=x>bod dva</ul>end</body>", "Intro<br>bod jedna<br>bod dva<br>end"},
        {"<body>x<blockquote>q</blockquote><pre>p</pre><h6>h</h6>y<br clear=all>z</body>", "x<br>q<br>p<br>h<br>y<br>z"},
        {"<body><table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table></body>", "a<br>b<br>c<br>"},
        {"<body>a<preview>b<bdo>c<hr>d</body>", "abc<br>d"},
        {"<body>A<script type=\"text/javascript\">if (a<b) x()</script>B</body>", "AB"},
        {"<body>A<SCRIPT language=js>var s = '</scr' + 'ipt>';</SCRIPT>B</body>", "AB"},
        {"<body><script>x</script></body>", "x"},
        {"<body>a < b > c</body>", "a <b> c"},
        {"<body>open <b", "open <b>"},
        {"", ""},
    };
    for (const auto& [page, body] : cases) EXPECT_EQ(Body(page), body) << page;
}

TEST(BuildPreview, LinksAreResolvedAgainstTheItemAndEscaped)
{
    EXPECT_EQ(Body("<body><a href='page.html?a=1&amp;b=2'>next</a></body>"),
              "<a href=\"http://host/dir/page.html?a=1&amp;b=2\">next</a>");
    EXPECT_EQ(Body("<body><A HREF = \"/./x%20y.html\" class=z>x</A></body>"),
              "<a href=\"http://host/x y.html\">x</a>");
    EXPECT_EQ(Body("<body><a href=\"q%22%3E%3Cscript%3E\">x</a></body>"),
              "<a href=\"http://host/dir/q&quot;&gt;&lt;script&gt;\">x</a>");
    EXPECT_EQ(Body("<body><a name=\"t\" href=\"mailto:a@b\">m</a></body>"), "<a href=\"mailto:a@b\">m</a>");
}

TEST(BuildPreview, LinksThatCannotOpenSafelyLeaveTheirTextAlone)
{
    const char* pages[] = {
        "<body><a href=\"javascript:alert(1)\">x</a></body>",
        "<body><a href=\"data:text/html,hi\">x</a></body>",
        "<body><a href=\"vbscript:x\">x</a></body>",
        "<body><a href=\"file:///etc/passwd\">x</a></body>",
        "<body><a href=\"%zz\">x</a></body>",
        "<body><a href=\"unclosed>x</a></body>",
    };
    for (const char* page : pages) EXPECT_EQ(Body(page), "x") << page;
    // A link inside a link is not opened, and a stray end tag is dropped.
    EXPECT_EQ(Body("<body><a href=\"a\">1<a href=\"b\">2</a>3</a></body>"), "<a href=\"http://host/dir/a\">12</a>3");
}

TEST(BuildPreview, TheTitleIsHighlightedOnceAndNeverInsideATag)
{
    EXPECT_EQ(Body("<body>A title and a title</body>", "title"),
              "A <a name=\"focus\"><span class=\"spot\">title</span> and a title");
    EXPECT_EQ(Body("<body><a href=\"br\">x</a><br>br</body>", "br"),
              "<a href=\"http://host/dir/br\">x</a><br><a name=\"focus\"><span class=\"spot\">br</span>");
    EXPECT_EQ(Body("<body>none</body>", ""), "none");
}

// ---------------------------------------------------------------------------------------------
// The page around it

TEST(BuildPreview, ThePageHasTheHeaderTheSheetAndTheBody)
{
    const std::string preview = BuildPreview(ItemLink, "<body>text</body>", "Item", "", "p {}");
    EXPECT_EQ(preview,
              "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n"
              "<html><head>\r\n<title>Tidewell: Item</title>\r\n"
              "<style type=\"text/css\">\r\np {}\r\n</style>\r\n</head>\r\n"
              "<body><div class=\"msgheader\"><a href=\"http://host/dir/x.html\"><strong>Item</strong></a><br>"
              "<a href=\"http://host/dir/x.html\">http://host/dir/x.html</a></div><div class=\"msgbody\">\r\n"
              "text\r\n</div></body></html>");
    EXPECT_EQ(HeadOf(BuildPreview(ItemLink, "", "Item", "", "  \r\n")), "<head>\r\n<title>Tidewell: Item</title>\r\n");
}

TEST(BuildPreview, TheTitleAndTheLinkAreEscaped)
{
    const std::string preview =
        BuildPreview("http://h/?a=1&b=\"2\"", "", "<script>\"x\" & y</script>", "text/html; charset=utf-8", "");
    EXPECT_NE(preview.find("<title>Tidewell: &lt;script&gt;&quot;x&quot; &amp; y&lt;/script&gt;</title>"),
              std::string::npos);
    EXPECT_NE(preview.find("<a href=\"http://h/?a=1&amp;b=&quot;2&quot;\"><strong>&lt;script&gt;"), std::string::npos);
    EXPECT_EQ(preview.find("<script"), std::string::npos);
    // A link that cannot open safely is shown, not linked.
    const std::string local = BuildPreview("javascript:alert(1)", "", "T", "", "");
    EXPECT_NE(local.find("<div class=\"msgheader\"><strong>T</strong><br>javascript:alert(1)</div>"), std::string::npos);
}

TEST(BuildPreview, TheCharsetOfThePageOrItsAnswerIsNamedAlone)
{
    struct Case {
        const char* page;
        const char* contentType;
        const char* charset;  // "" for none
    };
    const Case cases[] = {
        {"<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1250\"></head>", "", "windows-1250"},
        {"<meta charset='UTF-8'><meta charset=iso-8859-2>", "text/html; charset=koi8-r", "utf-8"},
        {"<meta content=\"text/html; charset=utf-8\" onload=\"alert(1)\"><body>", "", "utf-8"},
        {"<meta charset=\"><script>alert(1)</script>\">", "text/html; charset=iso-8859-1", "iso-8859-1"},
        {"<body>x</body>", "text/html; Charset=\"ISO-8859-2\"><script>alert(1)</script>", "iso-8859-2"},
        {"<body>x</body>", "text/html", ""},
        {"<body>x</body>", "", ""},
    };
    for (const Case& c : cases) {
        const std::string head = HeadOf(BuildPreview(ItemLink, c.page, "T", c.contentType, ""));
        const std::string tag = *c.charset
                                    ? std::string("<meta http-equiv=\"content-type\" content=\"text/html; charset=") +
                                          c.charset + "\">"
                                    : std::string();
        EXPECT_EQ(head, "<head>" + tag + "\r\n<title>Tidewell: T</title>\r\n") << c.page << " | " << c.contentType;
    }
}

TEST(BuildPreview, TheTitleIsWrittenInThePagesCharset)
{
    const std::string title = "Šíp a kůň";
    const std::string latin2Body = "\xa9\xedp a k\xf9\xf2";  // the title in ISO-8859-2
    const std::string preview =
        BuildPreview(ItemLink, "<meta charset=iso-8859-2><body>x " + latin2Body + "</body>", title, "", "");
    EXPECT_EQ(BodyOf(preview), "x <a name=\"focus\"><span class=\"spot\">" + latin2Body + "</span>");
    EXPECT_NE(preview.find("<title>Tidewell: " + latin2Body + "</title>"), std::string::npos);

    const std::string utf8 = BuildPreview(ItemLink, "<body>" + title + "</body>", title, "text/html; charset=UTF-8", "");
    EXPECT_EQ(BodyOf(utf8), "<a name=\"focus\"><span class=\"spot\">" + title + "</span>");

    // Without a charset the page counts as Windows-1250; ISO-8859-1 loses what it has not.
    EXPECT_NE(BuildPreview(ItemLink, "", title, "", "").find("<title>Tidewell: " + Utf8ToWindows1250(title)),
              std::string::npos);
    EXPECT_NE(BuildPreview(ItemLink, "", title, "text/html; charset=iso-8859-1", "").find("<title>Tidewell: S\xedp a kun"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Files

TEST(PreviewFiles, ItemsGoToFoldersOf1024)
{
    ReaderState state;
    state.DataDir = "/data/";
    EXPECT_EQ(PreviewFile(state, 1023), "/data/previewdata/0/1023.html");
    EXPECT_EQ(PreviewFile(state, 1024), "/data/previewdata/1/1024.html");
    EXPECT_EQ(PreviewFolder(state, 5000), "/data/previewdata/4/");
}

TEST(PreviewFiles, AreWrittenPrivatelyAndReplacedWhole)
{
    ScratchFolder root("preview");
    ReaderState state;
    state.SetFolders(root.path + "app", root.path + "user");
    EXPECT_FALSE(PreviewExists(state, 1500));
    EXPECT_FALSE(WritePreview(state, 1500, "page"));  // no folder yet
    ASSERT_TRUE(EnsurePreviewFolder(state, 1500));
    EXPECT_EQ(PermissionsOf(state.DataDir + "previewdata/1"), std::filesystem::perms::owner_all);
    EXPECT_EQ(PermissionsOf(state.DataDir + "previewdata"), std::filesystem::perms::owner_all);
    ASSERT_TRUE(WritePreview(state, 1500, "old page"));
    EXPECT_TRUE(PreviewExists(state, 1500));
    EXPECT_EQ(FileText(PreviewFile(state, 1500)), "old page\r\n");
    EXPECT_EQ(PermissionsOf(PreviewFile(state, 1500)),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    {
        FileSizeLimit limit(16);
        EXPECT_FALSE(WritePreview(state, 1500, std::string(100, 'n')));
    }
    EXPECT_EQ(FileText(PreviewFile(state, 1500)), "old page\r\n");

    ReaderState noData;
    EXPECT_FALSE(EnsurePreviewFolder(noData, 1));
}
