/*
 * Checks the expansion of home page templates, from a single macro up to a whole file written to
 * disk. ExpandTemplateText splits a text into lines and replaces the macros on each, ExpandMacro
 * gives the value of one macro, and ExpandTemplateFile reads a template and writes the result.
 * They draw on the sources bundled by the fixture: program state, a fixed clock, a recording log
 * and a fake row reader. A test fills state or rows first, expands, then compares the text and
 * often what the reader was asked for or what was logged.
 */
#include "reader/rssglobal.h"

#include "reader/udm.h"
#include "tests/support/FakeRowReader.h"
#include "tests/support/ReaderPorts.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace tidewell;
using vellum::test_support::FakeRowReader;
using vellum::test_support::FileSizeLimit;
using vellum::test_support::FileText;
using vellum::test_support::FixedClock;
using vellum::test_support::RecordingLog;
using vellum::test_support::ScratchFolder;
using vellum::test_support::WriteFileText;

namespace {

// Holds one set of sources for each test. The tests change state and rows after construction and
// expect the next expansion to see it, so the bundle has to refer to these members and not to
// copies.
class HomePage : public ::testing::Test {
protected:
    HomePage()
    {
        state.AppDir = "/opt/tidewell/";
        state.DataDir = "/home/u/.local/share/Tidewell 2/data/";
        state.LoadLocalizedNames();
    }

    // The template text of one line, expanded, without its line break.
    std::string Line(std::string_view line)
    {
        // Expansion ends even a line without a break in CR LF, and those two bytes are cut here.
        // The line must not be empty: empty text expands to nothing, leaving no break to cut.
        std::string out = ExpandTemplateText(sources, line);
        EXPECT_TRUE(out.ends_with("\r\n")) << out;
        out.resize(out.size() - 2);
        return out;
    }

    std::string List(std::string_view count, std::string_view target, std::string_view more, std::string_view kind,
                     std::string_view id)
    {
        // Goes past the template parser and passes the five parameters in the order a template
        // would write them: count, target, show-more, kind, id.
        return ExpandMacro(sources, "list", count, target, more, kind, id);
    }

    // Items 11 to 17 of feed 3, one per day from 1 May 2005; 16, 14 and 13 read.
    void AddFeedItems()
    {
        for (int32_t id = 11; id <= 17; ++id) {
            MsgInfo item;
            item.Id = id;
            item.FeedId = 3;
            item.FolderKey = "F2";
            item.Title = "T" + std::to_string(id);
            item.Link = "http://h/" + std::to_string(id);
            // Item 11 gets 20050501000000 and item 17 gets 20050507000000, so a higher id is also
            // a newer item.
            item.GetDate = "200505" + std::string(id - 10 < 10 ? "0" : "") + std::to_string(id - 10) + "000000";
            item.Readed = id == 16 || id == 14 || id == 13 ? "Y" : "N";
            rows.AddItem(item);
        }
    }

    // The markup expected for one item of AddFeedItems. Unread items are bold; pass an empty
    // target when the macro names none.
    static std::string Item(int32_t id, bool unread, std::string_view target = " target=\"_blank\"")
    {
        const std::string n = std::to_string(id);
        const std::string a = "<a href=\"http://h/" + n + "\"" + std::string(target) + ">T" + n + "</a>";
        return "<li>" + (unread ? "<strong>" + a + "</strong>" : a) + "</li>";
    }

    ReaderState state;
    // 5 March 2005, 14:30. The fixed time keeps the date macro's text the same on every run.
    FixedClock clock{tw::EncodeDate(2005, 3, 5) + tw::EncodeTime(14, 30, 0, 0)};
    RecordingLog log;
    FakeRowReader rows;
    // Must stay below the four members it is built from, because members are initialized in the
    // order of their declaration.
    HomePageSources sources{state, clock, log, rows};
};

// Shown in place of a list without items, and then without a show-more block even if one was asked
// for.
constexpr std::string_view NoItems = "<ul><li>Žádné zprávy zde aktuálně nejsou.</li></ul>";

} // namespace

// ---------------------------------------------------------------------------------------------
// Macro syntax

TEST_F(HomePage, MacrosAreFoundOnOneLineAndScanningGoesOnAfterEachValue)
{
    // Names are trimmed and matched without regard to case, while the error span repeats an
    // unknown name as written. Parameters past the fifth are ignored. In "<@>" the one "@" cannot
    // both open and close a macro, so the text stays.
    const struct {
        std::string_view line, expanded;
    } cases[] = {
        {"<@ APPNAME ; x @>", "Tidewell"},
        {"<h1><@appname@> <@AppVersion@></h1>(<@appdate;;;;;;extra@>)", "<h1>Tidewell 2 beta 9</h1>(4.5.2005)"},
        {"<@noSuch;1@>", "<span class=\"errstate\">Err:noSuch?</span>"},
        {"<@@>", "<span class=\"errstate\">Err:?</span>"},
        // A "<@" with no "@>" after it leaves the rest of the line.
        {"<@appname@> and <@appname", "Tidewell and <@appname"},
        {"open <@ never closed", "open <@ never closed"},
        {"<@>", "<@>"},
        // An "@>" before the first "<@" is plain text.
        {"a @> b <@appname@>", "a @> b Tidewell"},
        // What a value brings is never read as a macro: the error span holds "<@appname".
        {"<@x<@appname@>@>", "<span class=\"errstate\">Err:x<@appname?</span>@>"},
        {"no macro at all", "no macro at all"},
    };
    for (const auto& c : cases) EXPECT_EQ(Line(c.line), c.expanded) << c.line;
    // An unknown macro name shows up only in the page; it is not logged.
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(HomePage, AMacroCannotSpanTwoLinesAndLineBreaksBecomeCrLf)
{
    // CR LF, LF and a lone CR each end one line. The first macro is cut in two by a break, so
    // neither half is replaced, while the one on the third line is.
    EXPECT_EQ(ExpandTemplateText(sources, "<@appname\r\n@>\n<@appname@>\rx"), "<@appname\r\n@>\r\nTidewell\r\nx\r\n");
    // An empty line in the middle is kept, but the final break does not add another line after it.
    EXPECT_EQ(ExpandTemplateText(sources, "a\n\nb\n"), "a\r\n\r\nb\r\n");
    EXPECT_EQ(ExpandTemplateText(sources, ""), "");
}

TEST_F(HomePage, ProgramValuesAndToday)
{
    // Compared with the function's own result, so the check holds whatever the build's version is.
    EXPECT_EQ(ExpandMacro(sources, "build", "", "", "", "", ""), GetFileVersionText());
    EXPECT_EQ(ExpandMacro(sources, "apppath", "", "", "", "", ""), "/opt/tidewell/");
    EXPECT_EQ(ExpandMacro(sources, "DPPATH", "", "", "", "", ""), "/home/u/.local/share/Tidewell 2/data/");
    EXPECT_EQ(ExpandMacro(sources, "date", "", "", "", "", ""), "5. března 2005");
}

// ---------------------------------------------------------------------------------------------
// Counters and names

TEST_F(HomePage, CountersCountTheirRowsAndBoldOnlyAPositiveCount)
{
    // Pairs each macro with the table and condition it must count.
    const struct {
        std::string_view macro;
        CountTable table;
        CountCondition condition;
    } counters[] = {
        {"datacnt", CountTable::fdata, CountCondition::NotDeleted},
        {"newcnt", CountTable::fdata, CountCondition::Unread},
        {"feedcnt", CountTable::feeds, CountCondition::None},
        {"afeedcnt", CountTable::feeds, CountCondition::Active},
        {"foldercnt", CountTable::cats, CountCondition::None},
    };
    for (const auto& c : counters) {
        rows.Counts.clear();
        rows.Counted.clear();
        // Only the expected pair has a count. A macro asking for another table or condition would
        // show 0 instead of 5.
        rows.Counts[{c.table, c.condition}] = 5;
        EXPECT_EQ(ExpandMacro(sources, c.macro, "bold", "", "", "", ""), "<strong>5</strong>") << c.macro;
        EXPECT_EQ(ExpandMacro(sources, c.macro, "BOLD", "", "", "", ""), "<strong>5</strong>") << c.macro;
        EXPECT_EQ(ExpandMacro(sources, c.macro, "", "", "", "", ""), "5") << c.macro;
        // Three expansions make three counts: the value is read anew each time, not remembered.
        ASSERT_EQ(rows.Counted.size(), 3u);
        EXPECT_EQ(rows.Counted[0], std::make_pair(c.table, c.condition));
    }
    rows.Counts.clear();  // nothing unread, or a count that failed
    EXPECT_EQ(Line("<@newcnt;bold@>"), "0");
    // Bold needs a count above zero, so a negative one is printed plainly like 0.
    rows.Counts[{CountTable::fdata, CountCondition::Unread}] = -1;
    EXPECT_EQ(Line("<@newcnt;bold@>"), "-1");
}

TEST_F(HomePage, FolderAndFeedNamesComeEscapedFromTheTitleCaches)
{
    // The titles hold markup characters and quotes, which must reach the page as entities and not
    // as tags.
    state.FolderTitles.Set(4, "Zprávy <i>&</i> weby");
    state.FeedTitles.Set(9, "\"Blog\"");
    EXPECT_EQ(Line("<@getfoldername;4@>"), "Zprávy &lt;i&gt;&amp;&lt;/i&gt; weby");
    EXPECT_EQ(Line("<@getfeedname; 9 @>"), "&quot;Blog&quot;");
    // A feed number without a title gives empty text and no warning, unlike an id that is no
    // number at all.
    EXPECT_EQ(Line("<@getfeedname;501@>"), "");
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(HomePage, ANameMacroWithoutANumberWarnsAndLeavesTheErrorSpan)
{
    // The id must be a whole number: "F4" is rejected as it stands. The macro then fails with one
    // warning, and the span keeps the spelling used in the template.
    EXPECT_EQ(Line("<@getfoldername;F4@>"), "<span class=\"errstate\">Err:getfoldername?</span>");
    EXPECT_EQ(Line("<@GetFeedName@>"), "<span class=\"errstate\">Err:GetFeedName?</span>");
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (RecordingLog::Line{4, "'F4' is not a valid integer value"}));
    EXPECT_EQ(lines[1].level, 4);
}

// ---------------------------------------------------------------------------------------------
// Item lists

TEST_F(HomePage, AFeedListShowsTheNewestItemsUnreadInBoldThenTheShowMoreBlock)
{
    AddFeedItems();
    // Newer than the items of feed 3, so it would come first if the list were not limited to the
    // chosen feed.
    MsgInfo other;
    other.Id = 40;
    other.FeedId = 4;
    other.GetDate = "20060101000000";
    rows.AddItem(other);

    // Target, show-more and kind are written in mixed case, yet the links get the lower-case
    // target. Five of the seven items fit, newest first, so 12 and 11 are left out.
    EXPECT_EQ(Line("<@list;5;_Blank;YES;Feed;3@>"),
              "<ul>" + Item(17, true) + Item(16, false) + Item(15, true) + Item(14, false) + Item(13, false) +
                  "</ul><div class=\"showmore\"><a href=\"tidewell:gotofeed;3\">Zobrazit více...</a></div>");
    ASSERT_EQ(rows.Selections.size(), 1u);
    EXPECT_EQ(rows.Selections[0].Of, ItemSelection::Kind::Feed);
    EXPECT_EQ(rows.Selections[0].FeedId, 3);
}

TEST_F(HomePage, EachKindHasItsSelectionAndShowMoreLink)
{
    AddFeedItems();
    // Items are indexed by item id. Only item 12 is marked, so the marked list cannot pass by
    // showing the newest item.
    rows.Items[12].Marked = "Y";
    const struct {
        std::string_view kind, id;
        ItemSelection::Kind of;
        std::string_view items, command;
    } cases[] = {
        {"all", "", ItemSelection::Kind::All, "", "golistnew"},
        {"feed", "+03", ItemSelection::Kind::Feed, "", "gotofeed;3"},
        {"cat", "F2", ItemSelection::Kind::Folder, "", "gotofolder;F2"},
        {"marked", "", ItemSelection::Kind::Marked, "<li><strong><a href=\"http://h/12\">T12</a></strong></li>",
         "gomarked"},
    };
    for (const auto& c : cases) {
        rows.Selections.clear();
        const std::string list = List("1", "", "yes", c.kind, c.id);
        const std::string items = c.items.empty() ? Item(17, true, "") : std::string(c.items);
        EXPECT_EQ(list, "<ul>" + items + "</ul><div class=\"showmore\"><a href=\"tidewell:" + std::string(c.command) +
                            "\">Zobrazit více...</a></div>")
            << c.kind;
        ASSERT_EQ(rows.Selections.size(), 1u);
        EXPECT_EQ(rows.Selections[0].Of, c.of) << c.kind;
    }
    EXPECT_EQ(List("1", "", "no", "all", ""), "<ul>" + Item(17, true, "") + "</ul>");
}

TEST_F(HomePage, AnEmptyFolderGivesTheNoItemsListWithoutTheShowMoreBlock)
{
    AddFeedItems();
    // Folder F9 has no items. A count of zero or less below ends the same way, though items exist.
    EXPECT_EQ(Line("<@list;5;_blank;yes;cat;F9@>"), NoItems);
    EXPECT_EQ(List("0", "", "yes", "all", ""), NoItems);
    EXPECT_EQ(List("-2", "", "yes", "all", ""), NoItems);
}

TEST_F(HomePage, AnUnknownKindGivesNothingAndACountThatIsNoNumberListsThree)
{
    AddFeedItems();
    // The unknown kind is turned down before anything is read, so no selection is recorded.
    EXPECT_EQ(List("5", "", "yes", "src", "3"), "");
    EXPECT_TRUE(rows.Selections.empty());
    // A count that is no number falls back to three: items 17, 16 and 15. The empty show-more
    // parameter leaves the block out.
    EXPECT_EQ(List("many", "", "", "all", ""), "<ul>" + Item(17, true, "") + Item(16, false, "") + Item(15, true, "") + "</ul>");
    EXPECT_EQ(rows.Selections.back().Of, ItemSelection::Kind::All);
}

TEST_F(HomePage, AFeedListNeedsANumberElseTheMacroFailsWithItsWarning)
{
    AddFeedItems();
    // The id is taken whole, so the leading 3 is not used. Unlike the name macros, the list leaves
    // nothing in the page instead of an error span, and the reader is not asked.
    EXPECT_EQ(Line("<@list;5;;yes;feed;3 OR 1=1@>"), "");
    EXPECT_TRUE(rows.Selections.empty());
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (RecordingLog::Line{4, "'3 OR 1=1' is not a valid integer value"}));
}

TEST_F(HomePage, AFolderListHandsItsKeyOverAsAValue)
{
    // A folder key is text and is not checked for form. Its quotes must reach the reader
    // unchanged, where it names no folder and the list comes out empty.
    const std::string key = "F1' OR treeid<>'";
    EXPECT_EQ(List("5", "", "yes", "cat", key), NoItems);
    ASSERT_EQ(rows.Selections.size(), 1u);
    EXPECT_EQ(rows.Selections[0].Of, ItemSelection::Kind::Folder);
    EXPECT_EQ(rows.Selections[0].FolderKey, key);
}

TEST_F(HomePage, ItemTitlesAndLinksAreEscapedAndOnlyOpenableLinksAreLinks)
{
    const struct {
        std::string_view title, link, expanded;
    } cases[] = {
        {"<b>A & B</b>", "http://h/?a=1&amp;b=\"x\"",
         "<li><a href=\"http://h/?a=1&amp;b=&quot;x&quot;\">&lt;b&gt;A &amp; B&lt;/b&gt;</a></li>"},
        {"Mail", " MAILTO:a@b.cz ", "<li><a href=\"MAILTO:a@b.cz\">Mail</a></li>"},
        {"ftp", "ftp://h/f", "<li><a href=\"ftp://h/f\">ftp</a></li>"},
        {"x\" onclick=\"y", "javascript:alert(1)", "<li>x&quot; onclick=&quot;y</li>"},
        {"Check", "tidewell:gochecknew", "<li>Check</li>"},
        {"Local", "file:///etc/passwd", "<li>Local</li>"},
        {"None", "", "<li>None</li>"},
        {"<@appname@>", "https://h/<@appname@>", "<li><a href=\"https://h/&lt;@appname@&gt;\">&lt;@appname@&gt;</a></li>"},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty reader, so the list can hold only its own item.
        rows.Items.clear();
        MsgInfo item;
        item.Id = 1;
        item.FeedId = 2;
        item.Title = c.title;
        item.Link = c.link;
        item.Readed = "Y";
        rows.AddItem(item);
        // The empty parameters keep their places: count 1, no target, no show-more, kind all.
        EXPECT_EQ(Line("<@list;1;;;all@>"), "<ul>" + std::string(c.expanded) + "</ul>") << c.link;
    }
}

TEST_F(HomePage, AFeedWithAnActionGetsTheActionLinkWithItsEscapedTitle)
{
    state.ActionCount = 2;
    state.ActionTitles[1] = "Uložit <všechno>";
    // Gives feed 3 action 1, whose title is set above. The expected link names the feed and the
    // item: doaction;3;17.
    state.FeedActions.Set(3, 1);
    AddFeedItems();
    MsgInfo far;
    far.Id = 90;
    far.FeedId = 600;  // beyond the per-feed slots: no action
    far.Title = "Far";
    far.Link = "http://far/";
    far.Readed = "Y";
    // Dated 2006 to be listed first, so that a feed number past the slots is looked up before one
    // that has an action.
    far.GetDate = "20060101000000";
    rows.AddItem(far);

    EXPECT_EQ(List("2", "", "", "all", ""),
              "<ul><li><a href=\"http://far/\">Far</a></li><li><strong><a href=\"http://h/17\">T17</a></strong> - "
              "<a href=\"tidewell:doaction;3;17\" class=\"doaction\">Uložit &lt;všechno&gt;</a></li></ul>");
}

TEST_F(HomePage, AListEndsWhereReadingFails)
{
    AddFeedItems();
    // The reader delivers items 17 and 16 and then fails. What was read is kept and the list is
    // closed normally, show-more block included.
    rows.ListFailsAfter = 2;
    EXPECT_EQ(List("5", "", "yes", "feed", "3"),
              "<ul>" + Item(17, true, "") + Item(16, false, "") +
                  "</ul><div class=\"showmore\"><a href=\"tidewell:gotofeed;3\">Zobrazit více...</a></div>");
    // Failing before the first item looks the same as a list without items.
    rows.ListFailsAfter = 0;
    EXPECT_EQ(List("5", "", "yes", "feed", "3"), NoItems);
}

// ---------------------------------------------------------------------------------------------
// Template files

class HomePageFile : public HomePage {
protected:
    ScratchFolder folder{"homepage"};
    // Built from the folder's path, so the folder has to be declared first.
    std::string templatePath = folder.path + "home2cz.html";
    std::string resultPath = folder.path + "temp_genhome.html";
};

TEST_F(HomePageFile, TheResultIsWrittenPrivatelyWithCrLfLines)
{
    // The template uses bare LF and has no break after its last line; the result must have CR LF
    // after all three.
    WriteFileText(templatePath, "<html>\n<title><@appname@></title>\n<@newcnt;bold@>");
    rows.Counts[{CountTable::fdata, CountCondition::Unread}] = 2;
    ASSERT_TRUE(ExpandTemplateFile(sources, templatePath, resultPath));
    EXPECT_EQ(FileText(resultPath), "<html>\r\n<title>Tidewell</title>\r\n<strong>2</strong>\r\n");
    struct stat st {};
    ASSERT_EQ(stat(resultPath.c_str(), &st), 0);
    // The mask strips the file type bits. The page holds the user's own data, so only the owner
    // may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HomePageFile, AMissingTemplateChangesNothingAndShowsNoBox)
{
    // An earlier page is put in place to show that a failed read of the template does not empty or
    // replace it.
    WriteFileText(resultPath, "previous");
    EXPECT_FALSE(ExpandTemplateFile(sources, templatePath, resultPath));
    EXPECT_FALSE(ExpandTemplateFile(sources, folder.path, resultPath));  // a folder is no template
    EXPECT_EQ(FileText(resultPath), "previous");
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(HomePageFile, AFailedWriteWarnsAndKeepsThePreviousPage)
{
    WriteFileText(templatePath, std::string(4096, 'x') + "<@appname@>\n");
    // Both files are written before the limit applies. The expanded page is over 4096 bytes and
    // the limit is 1024, so writing the result fails partway.
    WriteFileText(resultPath, "previous");
    {
        FileSizeLimit limit(1024);
        EXPECT_FALSE(ExpandTemplateFile(sources, templatePath, resultPath));
    }
    EXPECT_EQ(FileText(resultPath), "previous");
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].level, 4);
    EXPECT_NE(log.Lines()[0].text.find("temp_genhome.html"), std::string::npos) << log.Lines()[0].text;

    // Here the target folder does not exist, so the result file cannot be created at all; this too
    // returns false and adds a second warning.
    EXPECT_FALSE(ExpandTemplateFile(sources, templatePath, folder.path + "missing/temp_genhome.html"));
    EXPECT_EQ(log.Lines().size(), 2u);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path)) ++files;
    EXPECT_EQ(files, 2u);  // the template and the previous page; no temporary file is left
}
