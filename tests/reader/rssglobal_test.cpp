#include "reader/rssglobal.h"

#include "tests/support/ReaderPorts.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <tuple>

using namespace tidewell;
using vellum::test_support::ScratchFolder;
using vellum::test_support::FixedClock;
using vellum::test_support::FixedWidthMeasure;

namespace {

tw::TDateTime At(int year, int month, int day, int hour = 0, int min = 0, int sec = 0)
{
    return tw::EncodeDate(year, month, day) + tw::EncodeTime(hour, min, sec, 0);
}

unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The state

TEST(ReaderState, StartsWithEmptyCachesAndTheBuiltInDefaults)
{
    ReaderState state;
    for (int32_t n = 1; n <= MaxSlotNumber; ++n) {
        ASSERT_EQ(state.FeedTitles.Get(n), "") << n;
        ASSERT_EQ(state.FolderTitles.Get(n), "") << n;
        ASSERT_FALSE(state.FeedFailing.Get(n)) << n;
        ASSERT_EQ(state.FeedActions.Get(n), -1) << n;
    }
    EXPECT_FALSE(state.Started || state.Closing || state.Getting || state.Pruning || state.Minimized ||
                 state.RefreshIcons);
    EXPECT_EQ(std::tie(state.SortField, state.SortOrder, state.StripesFlag, state.GridFlag),
              std::make_tuple("getdate", "DESC", "N", "N"));
    EXPECT_EQ(state.LanguageId, "cz");
    EXPECT_EQ(state.CurrentHelpContext, 0);
}

TEST(ReaderState, OnlyIds1To500HaveSlots)
{
    ReaderState state;
    for (int32_t id : {1, 500}) {
        state.FeedTitles.Set(id, "Feed");
        state.FolderTitles.Set(id, "Folder");
        state.FeedFailing.Set(id, true);
        state.FeedActions.Set(id, 7);
        EXPECT_EQ(state.FeedTitles.Get(id), "Feed");
        EXPECT_EQ(state.FolderTitles.Get(id), "Folder");
        EXPECT_TRUE(state.FeedFailing.Get(id));
        EXPECT_EQ(state.FeedActions.Get(id), 7);
    }
    for (int32_t id : {0, -1, 501, INT_MAX, INT_MIN}) {
        state.FeedTitles.Set(id, "Feed");
        state.FolderTitles.Set(id, "Folder");
        state.FeedFailing.Set(id, true);
        state.FeedActions.Set(id, 7);
        EXPECT_EQ(state.FeedTitles.Get(id), "") << id;
        EXPECT_EQ(state.FolderTitles.Get(id), "") << id;
        EXPECT_FALSE(state.FeedFailing.Get(id)) << id;
        EXPECT_EQ(state.FeedActions.Get(id), -1) << id;
    }
}

TEST(ReaderState, WorkersSetTitlesAndFlagsWhileTheWindowsReadThem)
{
    ReaderState state;
    std::thread worker([&] {
        for (int round = 0; round < 200; ++round)
            for (int32_t id = 1; id <= 20; ++id) {
                state.FeedTitles.Set(id, "title " + std::to_string(round));
                state.FeedFailing.Set(id, round % 2 == 0);
            }
    });
    for (int round = 0; round < 200; ++round)
        for (int32_t id = 1; id <= 20; ++id) {
            const std::string title = state.FeedTitles.Get(id);
            ASSERT_TRUE(title.empty() || title.rfind("title ", 0) == 0) << title;
            (void)state.FeedFailing.Get(id);
            (void)state.Texts.Text("errco1");
        }
    worker.join();
    EXPECT_EQ(state.FeedTitles.Get(20), "title 199");
    EXPECT_FALSE(state.FeedFailing.Get(20));
}

// A worker looks before each item whether its feed was deleted, then writes the item through
// WriteUnlessDeleted. The window's delete may record the feed between the two, and delete its
// rows before the write: the write then runs nothing, or the item would outlive its feed.
TEST(DeletedFeeds, AWriteAfterTheRecordRunsNothingUntilTheFeedIsForgotten)
{
    DeletedFeedSet deleted;
    EXPECT_FALSE(deleted.Contains(3));
    const int32_t ids[] = {3};
    deleted.Record(ids);
    int writes = 0;
    EXPECT_FALSE(deleted.WriteUnlessDeleted(3, [&] { ++writes; }));
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(deleted.WriteUnlessDeleted(4, [&] { ++writes; })) << "another feed";
    EXPECT_EQ(writes, 1);
    // A delete that failed before the feed's row went: its fetches store again.
    deleted.Forget(3);
    EXPECT_TRUE(deleted.WriteUnlessDeleted(3, [&] { ++writes; }));
    EXPECT_EQ(writes, 2);
}

TEST(ReaderState, LocalizedNamesComeFromTheTexts)
{
    ReaderState state;
    state.LoadLocalizedNames();
    EXPECT_EQ(state.MonthNames[1], "leden");
    EXPECT_EQ(state.MonthNames[3], "březen");
    EXPECT_EQ(state.MonthNames[12], "prosinec");
    EXPECT_EQ(state.DayNames[1], "ne");  // Sunday first
    EXPECT_EQ(state.DayNames[7], "so");
    EXPECT_EQ(state.LastResultTexts[0], "OK");
    EXPECT_EQ(state.LastResultTexts[5], "Chyba XML");
    EXPECT_EQ(state.ResultTexts[0], "Vše OK");
    EXPECT_EQ(state.ResultTexts[4], "Chyba XML parseru");
    EXPECT_EQ(state.ResultTexts[5], "Chyba při zpracování zdroje");
    EXPECT_EQ(state.ResultTexts[6], "");

    // A language file's text replaces the built-in one at the next load.
    state.Texts.SetText("month1", "January");
    state.Texts.SetText("monthof1", "January");
    state.Texts.SetText("day0", "Sun");
    state.LoadLocalizedNames();
    EXPECT_EQ(state.MonthNames[1], "January");
    EXPECT_EQ(state.MonthNamesAfterDay[1], "January");
    EXPECT_EQ(state.DayNames[1], "Sun");
}

// A day number before a month name takes the genitive in Czech: "14. prosince", not "14. prosinec".
TEST(Stamps, CzechDatesNameTheMonthInTheGenitive)
{
    ReaderState state;
    state.LoadLocalizedNames();
    const FixedClock clock(At(2005, 3, 5, 18));
    const char* const genitives[] = {"ledna",    "února",  "března", "dubna", "května",    "června",
                                     "července", "srpna", "září",   "října", "listopadu", "prosince"};
    for (int month = 1; month <= 12; ++month) {
        const std::string stamp = "2005" + PadLeft(std::to_string(month), 2, "0") + "14093000";
        const std::string expected = std::string("14. ") + genitives[month - 1];
        EXPECT_EQ(FormatStampDate(state, stamp), expected + " 2005") << month;
        bool today = false;
        EXPECT_EQ(FormatStamp(state, clock, stamp, true, today), expected + " 09:30") << month;
    }
    // The names standing alone stay in the nominative.
    EXPECT_EQ(state.MonthNames[12], "prosinec");
}

TEST(ReaderState, FoldersAreMadePrivateBelowTheUserFolder)
{
    ScratchFolder scratch("rssglobal");
    ReaderState state;
    const std::string user = scratch.path + "share/Tidewell 2";  // "share" is missing too
    ASSERT_TRUE(state.SetFolders(scratch.path + "app", user));
    EXPECT_EQ(state.AppDir, scratch.path + "app/");
    EXPECT_EQ(state.UserDir, user + "/");
    EXPECT_EQ(state.DataDir, user + "/data/");
    EXPECT_EQ(state.LogDir, user + "/logs/");
    EXPECT_EQ(state.IconDir, user + "/icons/");
    for (const std::string& folder : {state.UserDir, state.DataDir, state.LogDir, state.IconDir})
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;

    // A second start finds them in place.
    ReaderState again;
    EXPECT_TRUE(again.SetFolders(scratch.path + "app/", user + "/"));
    EXPECT_EQ(again.DataDir, state.DataDir);
}

TEST(ReaderState, WithoutAUserFolderTheFoldersStayBelowTheProgram)
{
    ScratchFolder scratch("rssglobal");
    std::ofstream(scratch.path + "file") << "x";
    ReaderState state;
    EXPECT_FALSE(state.SetFolders(scratch.path + "app", scratch.path + "file/Tidewell 2"));
    EXPECT_EQ(state.DataDir, scratch.path + "app/data/");
    EXPECT_EQ(state.LogDir, scratch.path + "app/logs/");
    EXPECT_EQ(state.IconDir, scratch.path + "app/icons/");
    EXPECT_FALSE(ReaderState().SetFolders(scratch.path + "app", ""));
}

TEST(ReaderState, UserFolderFollowsXdgDataHome)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/data", "/home/u", "/data/Tidewell 2/"},
        {"/data/", "/home/u", "/data/Tidewell 2/"},
        {"", "/home/u", "/home/u/.local/share/Tidewell 2/"},
        {"relative/path", "/home/u/", "/home/u/.local/share/Tidewell 2/"},  // not absolute: ignored
        {"", "", ""},
    };
    for (const auto& [xdg, home, expected] : cases) EXPECT_EQ(UserDirFor(xdg, home), expected) << xdg << "|" << home;
}

TEST(ReaderState, ProgramFilesBesideTheExecutableComeFirst)
{
    ScratchFolder scratch("rssglobal");
    const std::string bin = scratch.path + "bin/";
    std::filesystem::create_directories(bin);
    EXPECT_EQ(AppDirFor(bin), bin);  // nothing anywhere: the executable's folder

    std::filesystem::create_directories(scratch.path + "share/tidewell/home");
    EXPECT_EQ(AppDirFor(scratch.path + "bin"), bin + "../share/tidewell/");

    std::filesystem::create_directories(bin + "sys");
    EXPECT_EQ(AppDirFor(bin), bin);
}

// ---------------------------------------------------------------------------------------------
// Stamps and dates

TEST(Stamps, NowAndDaysAway)
{
    const FixedClock clock(At(2005, 1, 7, 9, 5, 3));
    EXPECT_EQ(NowStamp(clock), "20050107090503");
    EXPECT_EQ(NowStampPlusDays(clock, -1), "20050106090503");
    EXPECT_EQ(NowStampPlusDays(clock, 0.5), "20050107210503");
    EXPECT_EQ(NowStampPlusDays(clock, -7), "20041231090503");
    EXPECT_EQ(NowStampPlusDays(FixedClock(At(2004, 2, 28, 23)), 1), "20040229230000");
    EXPECT_EQ(NowStamp(FixedClock(At(987, 6, 5))), "09870605000000");
    EXPECT_EQ(NowStampPlusDays(clock, 1e9), "");
    EXPECT_EQ(NowStampPlusDays(clock, std::nan("")), "");
}

TEST(Stamps, FormatStampTellsToday)
{
    ReaderState state;
    state.LoadLocalizedNames();
    const FixedClock clock(At(2005, 3, 5, 18));
    bool today = false;
    EXPECT_EQ(FormatStamp(state, clock, "20050305140500", true, today), "5. března 14:05");
    EXPECT_TRUE(today);
    EXPECT_EQ(FormatStamp(state, clock, "20050304140500", false, today), "14:05");
    EXPECT_FALSE(today);
    EXPECT_EQ(FormatStamp(state, clock, "20051112235959", true, today), "12. listopadu 23:59");

    // An empty stamp leaves the flag as the caller had it.
    today = true;
    EXPECT_EQ(FormatStamp(state, clock, "", true, today), "");
    EXPECT_TRUE(today);
    // A broken stamp is not today and raises nothing.
    for (const char* broken : {"2005", "2005030", "20051x05"}) {
        today = true;
        (void)FormatStamp(state, clock, broken, true, today);
        EXPECT_FALSE(today) << broken;
    }
}

TEST(Stamps, DateWeekdayAndTimeTexts)
{
    ReaderState state;
    state.LoadLocalizedNames();
    EXPECT_EQ(FormatStampDate(state, "20050305140500"), "5. března 2005");
    EXPECT_EQ(FormatStampDate(state, "20051231000000"), "31. prosince 2005");
    EXPECT_EQ(FormatStampDate(state, ""), "");
    EXPECT_EQ(FormatStampTime("20050305140500"), "14:05");
    EXPECT_EQ(FormatStampTime(""), "");

    EXPECT_EQ(FormatStampWeekday(state, "20050305140500"), "so 5.3. 14:05");
    EXPECT_EQ(FormatStampWeekday(state, "20051106090000"), "ne 6.11. 09:00");
    EXPECT_EQ(FormatStampWeekday(state, ""), "");
    for (const char* bad : {"20050230000000", "2005130100", "abcd0101", "2005", "-0050101"})
        EXPECT_EQ(FormatStampWeekday(state, bad), std::nullopt) << bad;
}

// ---------------------------------------------------------------------------------------------
// Flags

TEST(Flags, Readings)
{
    for (const char* yes : {"Yes", "YES", "y", "Y", "t", "T", "true", "tRuE"}) EXPECT_TRUE(IsTrue(yes)) << yes;
    for (const char* no : {"1", "no", "N", "", "yes ", "false", "ano"}) EXPECT_FALSE(IsTrue(no)) << no;

    ReaderState state;
    EXPECT_EQ(BoolToYN(true) + BoolToYN(false), "YN");
    EXPECT_EQ(BoolToYesNo(state, true), "Ano");
    EXPECT_EQ(BoolToYesNo(state, false), "Ne");
    EXPECT_EQ(BoolToInt(true), 1);
    EXPECT_EQ(BoolToInt(false), 0);
    EXPECT_TRUE(IntToBool(1));
    EXPECT_FALSE(IntToBool(0));
    EXPECT_FALSE(IntToBool(2));
    EXPECT_FALSE(IntToBool(-1));
}

// ---------------------------------------------------------------------------------------------
// Strings and lists

TEST(Strings, Padding)
{
    const std::tuple<const char*, int32_t, const char*, const char*, const char*> cases[] = {
        // text, length, pad, left, right
        {"7", 3, "0", "007", "700"},
        {"1234", 3, "0", "1234", "1234"},
        {"", 2, " ", "  ", "  "},
        {"7", 4, "ab", "abab7", "7abab"},  // a long pad may overshoot
        {"7", -5, "0", "7", "7"},
        {"7", 3, "", "7", "7"},  // an empty pad used to loop for ever
    };
    for (const auto& [text, length, pad, left, right] : cases) {
        EXPECT_EQ(PadLeft(text, length, pad), left) << text << " " << length << " '" << pad << "'";
        EXPECT_EQ(PadRight(text, length, pad), right) << text << " " << length << " '" << pad << "'";
    }
}

TEST(Strings, TakingFieldsApart)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        // text, first, rest
        {"a;b;c", "a", "b;c"},
        {"abc", "abc", ""},
        {";x", "", "x"},
        {"x;", "x", ""},
        {"", "", ""},
    };
    for (const auto& [text, first, rest] : cases) {
        std::string t = text;
        EXPECT_EQ(SplitFirst(t, ';'), first) << text;
        EXPECT_EQ(t, rest) << text;
    }
    EXPECT_EQ(FirstField("12|Title", '|'), "12");
    EXPECT_EQ(SecondField("12|Title|x", '|'), "Title");
    EXPECT_EQ(SecondField("12", '|'), "");

    std::string text = "a-b-c";
    ReplaceFirst("-", "+", text);
    EXPECT_EQ(text, "a+b-c");
    ReplaceFirst("x", "+", text);
    EXPECT_EQ(text, "a+b-c");
    ReplaceFirst("", "+", text);
    EXPECT_EQ(text, "a+b-c");
    ReplaceFirst("a+b-c", "", text);
    EXPECT_EQ(text, "");
}

// ---------------------------------------------------------------------------------------------
// URLs

TEST(URLs, FormEncoding)
{
    EXPECT_EQ(URLEncode("a b&"), "a+b%26");
    EXPECT_EQ(URLEncode("AZaz09!$'()*-.@_"), "AZaz09!$'()*-.@_");
    EXPECT_EQ(URLEncode("/?=~#%+"), "%2F%3F%3D%7E%23%25%2B");
    EXPECT_EQ(URLEncode("č"), "%C4%8D");

    // Every byte survives the way there and back.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(URLDecode(URLEncode(all)), all);
}

TEST(URLs, DecodingRefusesBrokenEscapes)
{
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"a+b%26", "a b&"}, {"%C4%8d", "č"},    {"100%%", "100%"}, {"%%41", "%41"}, {"", ""},
        {"%4", std::nullopt}, {"%", std::nullopt}, {"%zz", std::nullopt}, {"a%4g", std::nullopt},
        {"%-1", std::nullopt},
    };
    for (const auto& [text, decoded] : cases) EXPECT_EQ(URLDecode(text), decoded) << text;
}

TEST(URLs, SplitIntoSixParts)
{
    struct Case {
        const char* address;
        URLParts parts;  // protocol, host, port, path, document, bookmark
    };
    const Case cases[] = {
        {"http://host:8080/dir/feed.xml#top", {"http", "host", "8080", "/dir/", "feed.xml", "top"}},
        {"feed.xml", {"", "", "", "/", "feed.xml", ""}},
        {"https://host", {"https", "host", "", "/", "", ""}},
        {"http://h/a/b/c.php?x=1#frag", {"http", "h", "", "/a/b/", "c.php?x=1", "frag"}},
        {"file:///home/u/f.xml", {"file", "", "", "/home/u/", "f.xml", ""}},
        {"http:\\\\host\\dir\\f.xml", {"http", "host", "", "/dir/", "f.xml", ""}},
        {"C:\\dir\\f.xml", {"", "", "", "/C:/dir/", "f.xml", ""}},
        {"http://host\\dir\\f.xml", {"http", "host", "", "/dir/", "f.xml", ""}},
        {"", {"", "", "", "/", "", ""}},
    };
    for (const auto& [address, expected] : cases) {
        const URLParts parts = SplitURL(address);
        EXPECT_EQ(std::tie(parts.Protocol, parts.Host, parts.Port, parts.Path, parts.Document, parts.Bookmark),
                  std::tie(expected.Protocol, expected.Host, expected.Port, expected.Path, expected.Document,
                           expected.Bookmark))
            << address;
    }
}

// ---------------------------------------------------------------------------------------------
// HTML

// Tags go first and character references are decoded after, once: what a feed escaped stays the
// characters it meant. The texts are as the cleaner gets them, after the feed's XML was read.
TEST(Html, CleanTextOfHtml)
{
    const std::pair<const char*, const char*> cases[] = {
        {"<p>A &amp; B</p>&#65;", "A & B A"},  // the paragraph's end parts it from what follows
        {"<p>Prices: &lt;5&nbsp;&euro; for a coffee &amp; a roll.</p>", "Prices: <5 € for a coffee & a roll."},
        {"Use &lt;b&gt; for bold", "Use <b> for bold"},  // escaped tags are text
        {"&lt;b&gt;x&lt;/b&gt; <b>y</b>", "<b>x</b> y"},
        {"5 &lt; 6 &gt; 4", "5 < 6 > 4"},
        {"Use &amp;lt;b&amp;gt; for bold", "Use &lt;b&gt; for bold"},  // escaped twice: decoded once
        {"&amp;amp; &amp;eacute; &amp;#65;", "&amp; &eacute; &#65;"},
        {"&#38;lt; &#38;#65;", "&lt; &#65;"},  // a decoded "&" starts nothing
        {"&&#35;65;", "&#65;"},                // nor does a decoded "#"
        {"&trade;&euro;&sect;&copy;&para;&quot;", "™€§©¶\""},
        // Every named reference of HTML, by its case-sensitive name.
        {"caf&eacute;s 8.4 &deg;C &ndash; &mdash; &rsquo; &ldquo;q&rdquo; &hellip; 3&times;4",
         "cafés 8.4 °C – — ’ “q” … 3×4"},
        {"&Eacute;&eacute; &AMP; &LT;&GT; &alpha;&Omega; &hearts;", "Éé & <> αΩ ♥"},
        {"&CounterClockwiseContourIntegral; &NotEqualTilde; &fjlig;", "∳ ≂̸ fj"},  // the longest; two characters
        // The legacy names stand without ";" too, as in HTML's text; other names do not.
        {"&copy 2024 &copy2024 &amp &ampx &lt3 &eacutes", "© 2024 ©2024 & &x <3 és"},
        {"&notin; &notin &noti", "∉ ¬in ¬i"},  // the longest name that fits
        {"&hellip &ndash", "&hellip &ndash"},
        // A name HTML does not know stays as written, and so does an ampersand alone.
        {"&bogus; &Amp; &EACUTE; AT&T R&D & &; &#", "&bogus; &Amp; &EACUTE; AT&T R&D & &; &#"},
        {"&#8364; &#x20AC; &#8211;", "€ € –"},
        {"a&nbsp;&nbsp;b&NonBreakingSpace;c&Tab;d&NewLine;e", "a b c d e"},  // white space, collapsed
        {"x<b>bold</b>y<i>i</i>z<strong>s</strong>", "xboldyizs"},  // inline tags part no letters
        {"<a href=\"x\">link</a> <img src=x>", "link"},
        {"a\t\r\n  b&nbsp;&nbsp;c", "a b c"},
        {"  a < b  ", "a < b"},               // a "<" without ">" stays
        {"1 < 2 &amp; 3 &gt; 2", "1 < 2 & 3 > 2"},
        {"a&#65b", "aAb"},                    // the digits to the first other character
        {"x&#čy", "x&#čy"},                   // no digit: as written
        {"a&#;b", "a&#;b"},
        {"end&#", "end&#"},
    };
    for (const auto& [html, text] : cases) EXPECT_EQ(CleanHtmlText(html), text) << html;
}

// Item text keeps its paragraphs: each block starts and ends a line, inline markup leaves the
// words as they were, white space inside a line collapses. On one line, a line break is a blank.
TEST(Html, BlocksBecomeLinesAndInlineTagsLeaveWordsWhole)
{
    struct Case {
        const char* html;
        const char* lines;
        const char* line;
    } cases[] = {
        {"<p>Second paragraph with a <a href=\"x\">link</a>.</p><ul><li>bod jedna</li><li>bod dva</li></ul>",
         "Second paragraph with a link.\nbod jedna\nbod dva", "Second paragraph with a link. bod jedna bod dva"},
        {"<h1>Stránka 1</h1><p>Plný text článku 1.</p>", "Stránka 1\nPlný text článku 1.",
         "Stránka 1 Plný text článku 1."},
        {"one<br>two<BR/>three<br class=\"x\" />four", "one\ntwo\nthree\nfour", "one two three four"},
        {"intro<p>para</p>end", "intro\npara\nend", "intro para end"},
        {"<div><div><p> nested </p></div></div><blockquote>q</blockquote><pre>a  b</pre>", "nested\nq\na b",
         "nested q a b"},
        {"<h2>H</h2><h6>six</h6><hr>x", "H\nsix\nx", "H six x"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>", "a b\nc", "a b c"},
        {"<ol><li>one<li>two</ol><dl><dt>t</dt><dd>d</dd></dl>", "one\ntwo\nt\nd", "one two t d"},
        {"<b>x</b>y", "xy", "xy"},
        {"W<span class=\"c\">or</span>d<em>s</em> <i>and</i> <u>more</u>", "Words and more", "Words and more"},
        {"<p>a</p>\n\n<p>b</p>", "a\nb", "a b"},
        {"<br><br><p></p><br>only<br><br>", "only", "only"},
        {"a \t<br>\r\n b", "a\nb", "a b"},
        {"line\none&#10;two", "line one two", "line one two"},   // the source's own breaks are blanks
        {"&lt;p&gt;escaped&lt;/p&gt;<li>item", "<p>escaped</p>\nitem", "<p>escaped</p> item"},  // text, not blocks
        {"x &amp;&nbsp;&nbsp;y<pre>z", "x & y\nz", "x & y z"},
        {"<pre>p</pre><p>q<preview>r", "p\nqr", "p qr"},       // a name that only begins like a block
        {"a <img src=x> b", "a b", "a b"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CleanHtmlLines(c.html), c.lines) << c.html;
        EXPECT_EQ(CleanHtmlText(c.html), c.line) << c.html;
    }
}

TEST(Html, NumericEntitiesGiveTheirUnicodeCharacter)
{
    // The number used to be cut to its low 8 bits: "&#8217;" came out as a blank.
    const std::pair<const char*, const char*> cases[] = {
        {"it&#8217;s", "it’s"},
        {"it&#x2019;s", "it’s"},
        {"&#233;t&#233;", "été"},
        {"&#128512;", "😀"},
        {"&#0065;", "A"},
        {"a&#0;b", "a\uFFFDb"},     // no character: the replacement character
        {"a&#55296;b", "a\uFFFDb"}, // a surrogate
        {"a&#1114112;b", "a\uFFFDb"}, // beyond Unicode
        {"a&#999999999;b", "a\uFFFDb"},
        {"a&#-65;b", "a&#-65;b"},   // no digit: as written
        {"a&#12x;b", "a x;b"},      // the digits before the "x": a control character
        {"a&#x;b", "a&#x;b"},
        {"a&#10;b", "a b"},         // a control character
    };
    for (const auto& [html, text] : cases) EXPECT_EQ(CleanHtmlText(html), text) << html;
}

// Text that a browser shows as text stays: a "<" starts a tag only before a letter, "/", "!" or
// "?"; script and style hold no text to show; numeric references are read as HTML reads them.
TEST(Html, TheCleanerShowsWhatABrowserShows)
{
    struct Case {
        const char* html;
        const char* lines;  // CleanHtmlLines; CleanHtmlText is the same on one line
    } cases[] = {
        // A "<" that starts no tag is text.
        {"x < y, and <b>bold</b> after; if x<5 then y>2; a <= b", "x < y, and bold after; if x<5 then y>2; a <= b"},
        {"if a < b <b>x</b>", "if a < b x"},
        {"I <3 it; a<-b; 1 <> 2; 3 <\t4", "I <3 it; a<-b; 1 <> 2; 3 < 4"},
        {"<p>5 < 6</p><p>7</p>", "5 < 6\n7"},
        {"č<č>ž", "č<č>ž"},
        {"a <b href=\"x\">b</b> <!-- note --> <?php x ?> c", "a b c"},
        // A comment ends at "-->" or "--!>"; "<!-->" and "<!--->" are empty; one never closed
        // hides the rest, a tag in it included.
        {"a<!-- x > y -->b", "ab"},
        {"a<!-- x -- y --!>b<!---->c<!-->d<!--->e", "abcde"},
        {"<!--a>b-->c<!--d>e <!-- f", "c"},
        {"Visible words. <!-- a comment", "Visible words."},
        {"<p>Shown</p><!-- hidden <b>bold</b> <p>more</p>", "Shown"},
        {"</p>tail<", "tail<"},
        // Script and style leave nothing.
        {"<p>Text</p><style>p{color:red}</style><script>var a='SCRIPT TEXT';</script><p>after</p>", "Text\nafter"},
        {"a<SCRIPT type=\"text/javascript\">if (a<b && c>d) x();</SCRIPT >b", "ab"},
        {"a<script>document.write('</p>')</script>b<style>x</style >c", "abc"},
        {"a<script>var x = '</scripts>';</script>b", "ab"},
        {"<scripted>shown</scripted> <stylish>too</stylish>", "shown too"},
        {"before<script>never closed", "before"},
        {"&lt;script&gt;x&lt;/script&gt;", "<script>x</script>"},  // escaped: text
        // Numeric references: the digits up to the first other character, then an optional ";".
        {"Tom &#38 Jerry; the film", "Tom & Jerry; the film"},
        {"&#169 2025", "© 2025"},
        {"x&#x41y", "xAy"},
        {"&#X41;&#x4a&#65;&#0066", "AJAB"},
        {"C&#Sharp", "C&#Sharp"},  // no digit: as written
        {"a&#;b &#x; &#xg &# end&#", "a&#;b &#x; &#xg &# end&#"},
        {"&#128; &#x80; &#150; &#153; &#159;", "€ € – ™ Ÿ"},  // 128-159 as HTML maps them
        {"a&#0;b&#xD800;c&#1114112;d&#99999999999999999999;e", "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe"},
        {"&#1114111;&#x10FFFF;", "\U0010FFFF\U0010FFFF"},
        {"&#8217;&#x2019", "’’"},
        {"a&#10;b&#9;c", "a b c"},  // control characters are white space
        {"&#38;lt; &#38;#65;", "&lt; &#65;"},  // what a reference gives starts nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CleanHtmlLines(c.html), c.lines) << c.html;
        std::string line = c.lines;
        for (char& ch : line)
            if (ch == '\n') ch = ' ';
        EXPECT_EQ(CleanHtmlText(c.html), line) << c.html;
    }
}

// Titles stored by earlier builds are known by the title the earlier cleaning gives: entities
// first, ten names only, numeric references by the old rule until none is left, then the tags,
// blocks parting words. Each output here is a title stored so; none may change.
TEST(Html, TheEarlierCleaningGivesTheTitlesStoredThen)
{
    const std::pair<const char*, const char*> cases[] = {
        {"&lt;p&gt;Two&lt;/p&gt;&lt;p&gt;lines&lt;/p&gt;", "Two lines"},
        {"x&lt;br&gt;y&lt;li&gt;z", "x y z"},
        {"<p>a</p><p>b</p>", "a b"},
        {"Use &lt;b&gt; for bold", "Use for bold"},
        {"x<b>bold</b>y<i>i</i>z", "xboldyiz"},
        {"5 &lt; 6 &gt; 4", "5 4"},
        {"x < y, and <b>bold</b> after", "x < y, and bold after"},
        {"Fish &amp; chips &amp;amp; more", "Fish & chips &amp; more"},
        {"Caf&eacute;s &nbsp;&trade;&euro;&sect;&copy;&para;&quot;", "Caf&eacute;s ™€§©¶\""},
        {"Tom &#38 Jerry; the film", "Tom the film"},
        {"&#38;#65; &#x41;", "A A"},
        {"a&#65b &#169 2025", "a 5b 69 2025"},
        {"a&#10;b\tc\r\nd", "a b c d"},
        {"<script>v</script>w", "vw"},
    };
    for (const auto& [html, title] : cases) EXPECT_EQ(EarlierCleanHtmlText(html), title) << html;
}

// Titles stored before the cleaner read markup as a browser does are known by the title that
// cleaning gives: every "<" began a tag, script and style were tags only, and numeric references
// took up to ten characters to a ";". None of these outputs may change.
TEST(Html, TheCleaningBeforeGivesTheTitlesStoredThen)
{
    const std::pair<const char*, const char*> cases[] = {
        {"x < y, and <b>bold</b> after; if x<5 then y>2; a <= b", "x bold after; if x2; a <= b"},
        {"if a < b <b>x</b>", "if a x"},
        {"a<!-- x > y -->b", "a y -->b"},
        {"<p>Text</p><style>p{color:red}</style><script>var a='S';</script>", "Text p{color:red}var a='S';"},
        {"Use &lt;b&gt; for bold &amp;amp; &eacute;", "Use <b> for bold &amp; é"},
        {"&lt;p&gt;Two&lt;/p&gt;<p>lines</p>", "<p>Two</p> lines"},
        {"Tom &#38 Jerry; the film", "Tom the film"},
        {"&#169 2025, x&#x41y, C&#Sharp", "69 2025, x 41y, C harp"},
        {"a&#0;b &#128; &#8217; &#;", "a b \u0080 ’"},
        {"&#38;lt; &copy2024", "&lt; ©2024"},
    };
    for (const auto& [html, title] : cases) EXPECT_EQ(PreviousCleanHtmlText(html), title) << html;
}

TEST(Html, EncodeForHtml)
{
    const std::pair<const char*, const char*> cases[] = {
        {"<", "&lt;"},
        {"Plain letters", "Plain letters"},
        {"a & \"b\" > c", "a &amp; &quot;b&quot; &gt; c"},
        {"&lt;", "&amp;lt;"},
        {"™€©¶§", "&trade;&euro;&copy;&para;&sect;"},
        {" \tx y\r\n", "x y"},
        {"čšž", "čšž"},
    };
    for (const auto& [text, html] : cases) EXPECT_EQ(HtmlEncode(text), html) << text;
}

// ---------------------------------------------------------------------------------------------
// Password scramble

TEST(Scramble, ReadsBackEveryPassword)
{
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    std::string longest;
    for (int i = 0; i < 744; ++i) longest += static_cast<char>(255 - i % 256);
    for (const std::string& password : {std::string(), std::string("heslo"), std::string("pässwörd"), everyByte,
                                        longest}) {
        const std::string digits = ScramblePassword(password);
        ASSERT_EQ(digits.size(), 3 * password.size());
        ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
        ASSERT_EQ(UnscramblePassword(digits), password) << password.size();
    }
}

TEST(Scramble, GroupsOfThreeDigits)
{
    const std::string digits = ScramblePassword("ab");
    EXPECT_EQ(UnscramblePassword(digits + "7"), "ab");         // a trailing digit is dropped
    EXPECT_EQ(UnscramblePassword(digits.substr(0, 5)).size(), 2u);  // a trailing pair is read
    EXPECT_EQ(UnscramblePassword("12a"), "");
    EXPECT_EQ(UnscramblePassword(digits + "x1"), "");
    EXPECT_EQ(UnscramblePassword(""), "");
}

// ---------------------------------------------------------------------------------------------
// Printing

TEST(Printing, WrapsWordsToTheWidth)
{
    const FixedWidthMeasure measure;
    const std::tuple<const char*, int32_t, std::vector<std::string>> cases[] = {
        {"the quick brown fox jumps", 10, {"the quick", "brown fox", "jumps"}},
        {"extraordinarily", 5, {"extraordinarily"}},  // no empty line before it
        {"a extraordinarily b", 5, {"a", "extraordinarily", "b"}},
        {"short", 80, {"short"}},
        {"čtyři slova na řádku", 11, {"čtyři slova", "na řádku"}},  // counted in characters
        {"", 10, {}},
        // An item's text keeps its lines: each is wrapped on its own.
        {"first line\nsecond one here\nx", 10, {"first line", "second one", "here", "x"}},
        {"a\n\nb\n", 10, {"a", "b"}},
    };
    for (const auto& [text, width, lines] : cases) {
        EXPECT_EQ(WrapTextToLines(text, measure, 100, 100 + width), lines) << text;
    }
}

TEST(Printing, MillimetresToPixels)
{
    const std::tuple<double, int32_t, int32_t> cases[] = {
        {25.4, 300, 300}, {1, 254, 10}, {0, 600, 0},
        {63.5, 1, 2},     // 2.5: half to the even neighbour
        {114.3, 1, 4},    // 4.5
        {12.7, 1, 0},     // 0.5
        {88.9, 1, 4},     // 3.5
        {-63.5, 1, -2},
        {1e300, 600, INT32_MAX},
    };
    for (const auto& [mm, ppi, pixels] : cases) {
        EXPECT_EQ(MmToPixelsX(mm, ppi), pixels) << mm << " mm at " << ppi;
        EXPECT_EQ(MmToPixelsY(mm, ppi), pixels) << mm << " mm at " << ppi;
    }
}
