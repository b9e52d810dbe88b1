// The pop-up's and the ticker's texts from a round's new items, on the reader's tables.
#include "reader/PopupText.h"

#include "tests/support/ReaderTables.h"

#include <gtest/gtest.h>

using namespace tidewell;
using vellum::test_support::RunSql;

namespace {

// Registering in an initializer puts the environment in place before the tests run. GoogleTest
// takes ownership of the object and deletes it.
const auto* environment = ::testing::AddGlobalTestEnvironment(new vellum::test_support::ReaderEngineEnvironment);

class PopupTextTest : public vellum::test_support::FreshTdm {
protected:
    // A feed (ids from 1 in order of creation) in folder F1 with the given pop-up flag and sound.
    void AddFeed(const std::string& title, const std::string& allowPop, const std::string& sound)
    {
        RunSql("INSERT INTO feeds (title,treeid,allowpop,snd) VALUES ('" + title + "','F1','" + allowPop + "','" +
               sound + "')");
        // The counter follows the ids the fresh table gives out, so the title is cached under the
        // id of the row just inserted.
        dm->SetFeedTitle(++feeds, title);
    }
    // Items of the feed; the round's entry for them.
    void AddItems(int32_t feedId, const std::vector<std::string>& titles)
    {
        // An entry is the feed's id, a bar, the item ids in brackets and a semicolon: two first
        // items of feed 1 give "1|[1][2];". Items are numbered across all feeds.
        std::string entry = std::to_string(feedId) + "|";
        for (const auto& title : titles) {
            vellum::TVellumQuery insert;
            insert.SQL().SetText("INSERT INTO fdata (feedid,treeid,title,link) VALUES (:f,'F1',:t,:l)");
            insert.Params().ParamByName("f").SetAsString(std::to_string(feedId));
            insert.Params().ParamByName("t").SetAsString(title);
            insert.Params().ParamByName("l").SetAsString("http://x/" + std::to_string(++items));
            insert.ExecSQL();
            entry += "[" + std::to_string(items) + "]";
            ++state.NewCount;
        }
        state.RoundFeedItems += entry + ";";
    }

    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    int32_t feeds = 0;
    int32_t items = 0;
};

// The feeds bring 5, 5 and 4 items, 14 in all; the pop-up lists ten and the ticker lists have all
// 14. Feed One has no sound of its own and gets its folder's. Ding.wav and ding.WAV differ only in
// case and count as one, in the spelling met first.
TEST_F(PopupTextTest, ShowsTenLinesAndTheTotalWhileTheTickerGetsEveryItem)
{
    RunSql("INSERT INTO cats (treeid,parent,title,allowpop,snd) VALUES ('F1','F','folder','Y','folder.wav')");
    AddFeed("One", "Y", "");
    AddFeed("Two", "Y", "Ding.wav");
    AddFeed("Three", "Y", "ding.WAV");
    AddItems(1, {"a1", "a2", "a3", "a4", "a5"});
    AddItems(2, {"b1", "b2", "b3", "b4", "<b>x</b>"});
    AddItems(3, {"c1", "c2", "c3", "c4"});

    const PopupText text = BuildPopupText(state, *dm);
    EXPECT_EQ(text.FeedsNotified, 3);
    EXPECT_EQ(text.Lines, 14);
    EXPECT_EQ(Count(text.Html, "<a href=\"\">"), 10u);
    EXPECT_NE(text.Html.find("<b>Celkem nových zpráv: 14</b>"), std::string::npos);
    // The tenth and last line shown. A title is escaped for the pop-up's HTML, while the ticker
    // gets the same title unescaped.
    EXPECT_NE(text.Html.find(">Two</font>: <font size=\"8\" color=\"#002AA9\">&lt;b&gt;x&lt;/b&gt;</font>"),
              std::string::npos);
    ASSERT_EQ(text.Data.size(), 14u);
    EXPECT_EQ(text.Data[0], "One: a1");
    EXPECT_EQ(text.Data[9], "Two: <b>x</b>");
    EXPECT_EQ(text.DataUrl[13], "http://x/14");
    EXPECT_EQ(text.Sounds, (std::vector<std::string>{"folder.wav", "Ding.wav"}));
}

// The quiet feed adds neither lines nor its sound. The entry for feed 77 has no row to read a flag
// from and still counts as notified, but it has no text or sound to give.
TEST_F(PopupTextTest, AFeedWithoutPopupAddsNothingButAnUnreadableOneIsToldSilently)
{
    RunSql("INSERT INTO cats (treeid,parent,title) VALUES ('F1','F','folder')");
    AddFeed("Quiet", "N", "quiet.wav");
    AddItems(1, {"q"});
    state.RoundFeedItems += "77|[999];";  // no such feed, no such item
    const PopupText text = BuildPopupText(state, *dm);
    EXPECT_EQ(text.FeedsNotified, 1);
    EXPECT_TRUE(text.Data.empty());
    EXPECT_TRUE(text.Sounds.empty());
    EXPECT_NE(text.Html.find("Celkem nových zpráv: 1"), std::string::npos);
}

// The cut keeps 44 letters and one whole two-byte č before the dots; the ticker keeps the full
// title. With whattopop at 1 the cached folder name leads instead of the feed's, and its ampersand
// is escaped only in the HTML.
TEST_F(PopupTextTest, LongTitlesAreCutBetweenCharactersAndFolderNamesCanLead)
{
    RunSql("INSERT INTO cats (treeid,parent,title) VALUES ('F1','F','folder')");
    dm->SetFolderTitle(1, "Folder & Co");
    AddFeed("Feed", "Y", "");
    const std::string longTitle = std::string(44, 'a') + "čč" + "tail";
    AddItems(1, {longTitle});
    state.ChangeSettings([](ReaderSettings& s) { s.whattopop = 1; });
    const PopupText text = BuildPopupText(state, *dm);
    EXPECT_NE(text.Html.find(">Folder &amp; Co</font>"), std::string::npos);
    EXPECT_NE(text.Html.find(std::string(44, 'a') + "č...</font>"), std::string::npos);
    EXPECT_EQ(text.Data[0], "Folder & Co: " + longTitle);
}

// The ž takes bytes 200 and 201, so a cut at 200 bytes would split it. It is left out whole, and
// the dots follow the 199 letters.
TEST_F(PopupTextTest, AHugeFeedTitleIsCutInThePopupButNotForTheTicker)
{
    RunSql("INSERT INTO cats (treeid,parent,title) VALUES ('F1','F','folder')");
    AddFeed("Feed", "Y", "");
    // A channel title as long as a feed may send it reaches the title cache whole.
    const std::string huge = std::string(199, 'n') + "ž" + std::string(size_t(1) << 20, 'n');
    dm->SetFeedTitle(1, huge);
    AddItems(1, {"item"});
    const PopupText text = BuildPopupText(state, *dm);
    EXPECT_NE(text.Html.find(">" + std::string(199, 'n') + "...</font>: "), std::string::npos);
    EXPECT_LT(text.Html.size(), 1000u);
    EXPECT_EQ(text.Data[0], huge + ": item");
}

} // namespace
