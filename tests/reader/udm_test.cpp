#include "reader/udm.h"

#include "tests/support/ReaderPorts.h"
#include "tests/support/ReaderTables.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>
#include <unistd.h>

using namespace tidewell;
using vellum::test_support::FixedClock;
using vellum::test_support::FreshTdm;
using vellum::test_support::RecordingUi;
using vellum::test_support::RowsOf;
using vellum::test_support::RunSql;

namespace {

const auto* environment = ::testing::AddGlobalTestEnvironment(new vellum::test_support::ReaderEngineEnvironment);

// Keeps what the log held when each box was shown.
class BoxWatchingUi : public RecordingUi {
public:
    int32_t MessageBox(const MessageBoxRequest& request) override
    {
        LogAtBox.push_back(Log ? Log->Lines() : std::vector<std::string>());
        return RecordingUi::MessageBox(request);
    }

    const ReaderLog* Log = nullptr;
    std::vector<std::vector<std::string>> LogAtBox;
};

class ReaderLogTest : public ::testing::Test {
protected:
    ReaderLogTest() { ui.Log = &log; }

    // The line as written on this thread at the clock's time.
    std::string Line(const std::string& text) const
    {
        return "[07.01.2005 09:05:03 " + std::to_string(gettid()) + "] " + text;
    }

    ReaderState state;
    FixedClock clock{tw::EncodeDate(2005, 1, 7) + tw::EncodeTime(9, 5, 3, 0)};
    BoxWatchingUi ui;
    ReaderLog log{state, clock, ui};
};

} // namespace

TEST_F(ReaderLogTest, EachLevelHasItsPrefixAndErrorsAndWarningsABox)
{
    log.AddLog(0, "plain");
    log.AddLog(1, "debug");
    log.AddLog(2, "broken");
    log.AddLog(3, "[as is]");
    log.AddLog(4, "x");
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{Line("plain"), Line("[DEBUG] debug"), Line("[ERROR] broken"),
                                                     Line("[as is]"), Line("[WARN] x")}));
    ASSERT_EQ(ui.Boxes.size(), 2u);
    EXPECT_EQ(ui.Boxes[0].Text, "broken");
    EXPECT_EQ(ui.Boxes[0].Kind, MsgDlgType::Error);
    EXPECT_EQ(ui.Boxes[0].Caption, "Chyba!");
    EXPECT_EQ(ui.Boxes[1].Text, "x");
    EXPECT_EQ(ui.Boxes[1].Kind, MsgDlgType::Warning);
    EXPECT_EQ(ui.Boxes[1].Caption, "Pozor!");
    EXPECT_EQ(ui.Boxes[1].Buttons, (std::vector<MessageBoxButton>{{MsgDlgBtn::OK, "&OK", mrOk}}));
}

TEST_F(ReaderLogTest, TheLineIsInTheLogBeforeItsBoxShows)
{
    log.AddLog(2, "first");
    log.AddLog(4, "second");
    ASSERT_EQ(ui.LogAtBox.size(), 2u);
    EXPECT_EQ(ui.LogAtBox[0], std::vector<std::string>{Line("[ERROR] first")});
    EXPECT_EQ(ui.LogAtBox[1].back(), Line("[WARN] second"));
}

TEST_F(ReaderLogTest, DebugLinesNeedDebugMode)
{
    state.ChangeSettings([](ReaderSettings& s) { s.debugmode = false; });
    log.AddLog(1, "hidden");
    EXPECT_TRUE(log.Lines().empty());
    state.ChangeSettings([](ReaderSettings& s) { s.debugmode = true; });
    log.AddLog(1, "shown");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{Line("[DEBUG] shown")});
}

TEST_F(ReaderLogTest, KeepsTheNewest500Lines)
{
    for (int i = 1; i <= 501; ++i) log.AddLog(0, std::to_string(i));
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), Line("2"));
    EXPECT_EQ(lines.back(), Line("501"));

    uint64_t last = 0;
    EXPECT_EQ(log.LinesAfter(499, last), (std::vector<std::string>{Line("500"), Line("501")}));
    EXPECT_EQ(last, 501u);
    EXPECT_EQ(log.LinesAfter(0, last).size(), 500u);  // older lines are gone
    EXPECT_TRUE(log.LinesAfter(501, last).empty());
}

TEST_F(ReaderLogTest, PasswordsInAddressesNeverReachALineOrABox)
{
    log.Write("GET http://user:s3cret@host:8080/feed.xml failed");
    log.AddLog(2, "proxy https://me:p%40ss@proxy/ refused");
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(log.Lines()[0], Line("GET http://user:***@host:8080/feed.xml failed"));
    EXPECT_EQ(ui.Boxes[0].Text, "proxy https://me:***@proxy/ refused");
}

TEST(MaskUrlPasswords, MasksOnlyThePasswordOfAUserPart)
{
    const std::pair<const char*, const char*> cases[] = {
        {"plain text", "plain text"},
        {"http://host/a:b@c", "http://host/a:b@c"},
        {"http://user@host/", "http://user@host/"},
        {"ftp://a:b@c:21/x", "ftp://a:***@c:21/x"},
        {"http://a:b@c http://d:e@f", "http://a:***@c http://d:***@f"},
        {"\"http://a:b:c@d\"", "\"http://a:***@d\""},
        {"http://a:b@", "http://a:***@"},
        {"://:@", "://:***@"},
    };
    for (const auto& [text, masked] : cases) EXPECT_EQ(MaskUrlPasswords(text), masked) << text;
}

TEST(ReaderLogThreads, EachThreadsLinesKeepTheirOrderAndEachLineIsAnnounced)
{
    ReaderState state;
    FixedClock clock;
    RecordingUi ui;
    std::atomic<int> announced{0};
    ReaderLog log(state, clock, ui, [&] { ++announced; });
    constexpr int Threads = 4, PerThread = 100;  // 400 lines: all of them are kept
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < PerThread; ++i) log.Write(std::to_string(t) + ":" + std::to_string(i));
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(announced, Threads * PerThread);
    std::map<std::string, int> next;  // by thread id: the number its next line must carry
    for (const std::string& line : log.Lines()) {
        const size_t blank = line.find(' ', line.find(' ') + 1), close = line.find("] ");
        const std::string tid = line.substr(blank + 1, close - blank - 1);
        const int number = std::stoi(line.substr(line.find(':', close) + 1));
        EXPECT_EQ(number, next[tid]++) << line;
    }
    EXPECT_EQ(next.size(), static_cast<size_t>(Threads));
}

// ---------------------------------------------------------------------------------------------
// The data module's tables

namespace {

using DataModule = FreshTdm;

// "name type size" of each field in order, as the open table reports them.
std::vector<std::string> FieldLayout(vellum::TVellumTable& table)
{
    std::vector<std::string> layout;
    for (int i = 0; i < table.FieldDefs().Count(); ++i) {
        const tw::TFieldDef& def = table.FieldDefs()[i];
        layout.push_back(def.Name + " " + std::to_string(def.DataType) + " " + std::to_string(def.Size));
    }
    return layout;
}

// "name fields" of each index in order, with " desc" for a descending one.
std::vector<std::string> IndexLayout(vellum::TVellumTable& table)
{
    table.IndexDefs().Update();
    std::vector<std::string> layout;
    for (int i = 0; i < table.IndexDefs().Count(); ++i) {
        const tw::TIndexDef& def = table.IndexDefs()[i];
        const bool descending = (def.Options & tw::ixDescending) != 0 || !def.DescFields.empty();
        layout.push_back(def.Name + " " + def.Fields + (descending ? " desc" : ""));
    }
    return layout;
}

std::vector<std::string> Words(std::initializer_list<std::string_view> words)
{
    return {words.begin(), words.end()};
}

// The feeds' layout before the column of the charsets its items were read in earlier.
const std::vector<std::string> FeedsLayoutBeforeCharsets = Words({
    "id 14 0", "active 1 1", "isfav 1 1", "treeid 1 20", "title 1 200", "encoding 1 12", "url 1 255", "link 16 0",
    "description 16 0", "language 1 5", "copyright 1 5", "ititle 1 20", "ilink 16 0", "iurl 16 0",
    "idescription 16 0", "iheight 1 5", "iwidth 1 5", "valid 1 1", "dperiod 3 0", "lastget 1 14", "lastresult 3 0",
    "cnt 3 0", "cntn 3 0", "regdate 1 14", "afilter 1 1", "r1 1 1", "r2 1 10", "r3 1 20", "listpos 3 0",
    "snd 16 0", "fil 16 0", "fila 3 0", "ecnt 3 0", "allowpop 1 1",
});

// The feeds' layout of the build before this one: the charset in twelve bytes, the list of
// charsets in a hundred.
std::vector<std::string> FeedsLayoutBeforeWideLabels()
{
    std::vector<std::string> layout = FeedsLayoutBeforeCharsets;
    layout.push_back("charsets 1 100");
    return layout;
}

// The feeds' layout of this build.
std::vector<std::string> FeedsLayout()
{
    std::vector<std::string> layout = FeedsLayoutBeforeCharsets;
    std::ranges::replace(layout, std::string("encoding 1 12"), std::string("encoding 1 32"));
    layout.push_back("charsets 16 0");
    return layout;
}

// Adds a feed over what the table holds now, as the program adds one, and gives the id it took.
int AddedFeedId(Tdm& dm)
{
    dm.feeds.Refresh();
    dm.feeds.Append();
    dm.feeds.FieldByName("url")->SetAsString("http://example.org/new.xml");
    dm.feeds.Post();
    return dm.feeds.FieldByName("id")->AsInteger();
}

// Saves the feeds to a file and loads them again, fitting their columns, as start-up does.
void SaveAndLoadFeeds(Tdm& dm, const std::string& path)
{
    dm.feeds.Close();
    dm.feeds.SaveToFile(path);
    dm.feeds.LoadFromFile(path);
    dm.feeds.Open();
    dm.FitColumns("feeds");
}

void AddItem(Tdm& dm, const std::string& feedId, int32_t tcrc, const std::string& title = "")
{
    dm.fdata.Append();
    dm.fdata.FieldByName("feedid")->SetAsString(feedId);
    dm.fdata.FieldByName("tcrc")->SetAsInteger(tcrc);
    dm.fdata.FieldByName("title")->SetAsString(title);
    dm.fdata.Post();
}

} // namespace

TEST_F(DataModule, OpensSevenEmptyTablesInMemoryWithTheirActiveIndexes)
{
    const std::map<std::string_view, std::string> active = {
        {"cats", "main"}, {"sysreg", "main"},     {"feeds", ""},   {"fdata", "main"},
        {"fselect", ""},  {"fdeleted", "feedid"}, {"mprofile", ""}};
    for (std::string_view name : ReaderTableNames) {
        SCOPED_TRACE(std::string(name));
        vellum::TVellumTable* table = dm->TableNamed(name);
        ASSERT_NE(table, nullptr);
        EXPECT_TRUE(table->Active());
        EXPECT_EQ(table->RecordCount(), 0);
        EXPECT_EQ(table->DatabaseName(), "MEMORY");
        EXPECT_EQ(table->MemoryTableAllocBy(), 1000);
        EXPECT_TRUE(table->StoreDefs);
        EXPECT_FALSE(table->ReadOnly());
        EXPECT_FALSE(table->Exclusive());
        EXPECT_EQ(table->CurrentVersion(), "3.01 ");
        EXPECT_EQ(table->IndexName(), active.at(name));
    }
    EXPECT_EQ(dm->TableNamed("other"), nullptr);
    EXPECT_EQ(dm->fdata.FilterOptions(), tw::foCaseInsensitive);
}

// The layouts are what the table files of earlier runs hold: a changed type or order would no
// longer load them. Columns added since go last, and a column only grows (Tdm::FitColumns).
TEST_F(DataModule, TablesHaveTheirFieldsInOrderWithTypesAndSizes)
{
    // Type numbers: 1 string, 3 integer, 4 word, 14 autoinc, 16 memo, 25 large integer.
    EXPECT_EQ(FieldLayout(dm->cats), Words({"treeid 1 20", "lvl 3 0", "parent 1 20", "title 1 200", "cnt 3 0",
                                            "cntn 3 0", "expa 3 0", "listpos 3 0", "snd 16 0", "fil 16 0",
                                            "fila 3 0", "allowpop 1 1"}));
    EXPECT_EQ(FieldLayout(dm->sysreg), Words({"syskey 1 20", "sysval 1 200"}));
    EXPECT_EQ(FieldLayout(dm->feeds), FeedsLayout());
    EXPECT_EQ(FieldLayout(dm->fdata),
              Words({"id 14 0", "feedid 1 20", "treeid 1 20", "getdate 1 14", "tcrc 4 0", "ucrc 4 0",
                     "title 1 200", "link 1 255", "description 16 0", "marked 1 1", "datalen 25 0", "deleted 1 1",
                     "readed 1 1", "author 1 60", "pubdate 1 30", "r1 1 1", "r2 1 1", "r3 1 10", "active 1 1",
                     "isfav 1 1"}));
    EXPECT_EQ(FieldLayout(dm->fdeleted), Words({"feedid 3 0", "tcrc 4 0"}));
    EXPECT_EQ(FieldLayout(dm->fselect), Words({"feedid 3 0", "fid 3 0"}));
    EXPECT_EQ(FieldLayout(dm->mprofile),
              Words({"pname 1 50", "owner 1 50", "ptype 1 1", "pid 1 30", "ppass 1 30", "public 1 1", "pdata 16 0",
                     "dlastup 1 14", "dlastco 1 14", "dlastge 1 14", "feedcnt 3 0"}));
}

TEST_F(DataModule, TablesHaveTheirNamedIndexesWithDescendingTwinsOnItems)
{
    EXPECT_EQ(IndexLayout(dm->cats), Words({"main lvl;treeid"}));
    EXPECT_EQ(IndexLayout(dm->sysreg), Words({"main syskey"}));
    EXPECT_EQ(IndexLayout(dm->feeds), Words({"id id", "url url"}));
    EXPECT_EQ(IndexLayout(dm->fdata),
              Words({"id id", "feedid feedid;id", "feedid_r feedid;id desc", "treeid treeid;id",
                     "treeid_r treeid;id desc", "getdate getdate;id", "getdate_r getdate;id desc", "tcrc tcrc;id",
                     "ucrc ucrc;id", "title title;id", "title_r title;id desc", "datalen datalen;id",
                     "datalen_r datalen;id desc", "marked marked;id", "deleted deleted;id", "readed readed;id",
                     "author author;id", "author_r author;id desc", "pubdate pubdate;id", "pubdate_r pubdate;id desc",
                     "main feedid;tcrc", "active active;id", "isfav isfav;id"}));
    EXPECT_EQ(IndexLayout(dm->fdeleted), Words({"feedid feedid", "tcrc tcrc"}));
    EXPECT_EQ(IndexLayout(dm->fselect), Words({"feedid feedid", "fid fid"}));
    EXPECT_EQ(IndexLayout(dm->mprofile), Words({"pid pid", "pname pname"}));
}

TEST_F(DataModule, ItemsWalkedOnMainComeGroupedByFeedThenByTitleChecksum)
{
    // Checksums are unsigned 16-bit: 40000 sorts after 300.
    for (const auto& [feed, tcrc] : {std::pair{"2", 300}, {"1", 40000}, {"3", 5}, {"2", 7}, {"1", 300}, {"2", 40000},
                                     {"1", 7}})
        AddItem(*dm, feed, tcrc);
    std::vector<std::string> walked;
    for (dm->fdata.First(); !dm->fdata.Eof(); dm->fdata.Next())
        walked.push_back(dm->fdata.FieldByName("feedid")->AsString() + ":" + dm->fdata.FieldByName("tcrc")->AsString());
    EXPECT_EQ(walked, Words({"1:7", "1:300", "1:40000", "2:7", "2:300", "2:40000", "3:5"}));
}

TEST_F(DataModule, DescendingTwinsWalkTheirFieldBackwards)
{
    AddItem(*dm, "1", 1, "beta");
    AddItem(*dm, "3", 2, "alpha");
    AddItem(*dm, "2", 3, "gamma");
    for (const auto& [index, field, expected] :
         {std::tuple{"title_r", "title", Words({"gamma", "beta", "alpha"})},
          {"feedid_r", "feedid", Words({"3", "2", "1"})}, {"title", "title", Words({"alpha", "beta", "gamma"})}}) {
        SCOPED_TRACE(index);
        dm->fdata.SetIndexName(index);
        std::vector<std::string> walked;
        for (dm->fdata.First(); !dm->fdata.Eof(); dm->fdata.Next())
            walked.push_back(dm->fdata.FieldByName(field)->AsString());
        EXPECT_EQ(walked, expected);
    }
}

// Items of one stamp (one fetch) keep the order of their ids in either direction of a sort.
TEST_F(DataModule, SortIndexesBreakTiesByTheItemId)
{
    for (int i = 1; i <= 400; ++i) {
        dm->fdata.Append();
        dm->fdata.FieldByName("feedid")->SetAsString(std::to_string(1 + i % 2));
        dm->fdata.FieldByName("getdate")->SetAsString(i % 3 == 0 ? "20261214090000" : "20261214080000");
        dm->fdata.FieldByName("title")->SetAsString("same");
        dm->fdata.Post();
    }
    for (const char* field : {"feedid", "getdate", "title"}) {
        for (const bool descending : {false, true}) {
            SCOPED_TRACE(std::string(field) + (descending ? "_r" : ""));
            dm->fdata.SetIndexName(field + std::string(descending ? "_r" : ""));
            std::string previousKey;
            int32_t previousId = descending ? INT32_MAX : 0;
            for (dm->fdata.First(); !dm->fdata.Eof(); dm->fdata.Next()) {
                const std::string key = dm->fdata.FieldByName(field)->AsString();
                const int32_t id = dm->fdata.FieldByName("id")->AsInteger();
                if (key == previousKey) {
                    EXPECT_TRUE(descending ? id < previousId : id > previousId) << key << " " << id;
                }
                previousKey = key;
                previousId = id;
            }
        }
    }
}

// A table file of an earlier build holds its sort and flag indexes on the field alone: after the
// load the data module builds them again with the id, and the file keeps loading.
TEST_F(DataModule, AnOlderTableFileGetsTheSortIndexesOfThisBuild)
{
    vellum::test_support::ScratchFolder folder("fdata");
    const std::string file = folder.path + "fdata.dat";
    dm->fdata.DeleteIndex("getdate_r");
    dm->fdata.AddIndex("getdate_r", "getdate", tw::ixDescending);
    dm->fdata.DeleteIndex("title");
    dm->fdata.AddIndex("title", "title");
    dm->fdata.DeleteIndex("author_r");
    dm->fdata.DeleteIndex("readed");
    dm->fdata.AddIndex("readed", "readed");
    for (int i = 1; i <= 300; ++i) {
        dm->fdata.Append();
        dm->fdata.FieldByName("getdate")->SetAsString("20261214080000");
        dm->fdata.FieldByName("title")->SetAsString("item " + std::to_string(i));
        dm->fdata.Post();
    }
    dm->fdata.Close();
    dm->fdata.SaveToFile(file);
    dm.reset();
    vellum::test_support::DropReaderTables();

    Tdm again(state, log, ui);
    again.fdata.Close();
    again.fdata.LoadFromFile(file);
    again.fdata.Open();
    again.RenewIndexes("fdata");
    const std::vector<std::string> layout = IndexLayout(again.fdata);
    for (const char* index :
         {"getdate_r getdate;id desc", "title title;id", "author_r author;id desc", "readed readed;id"})
        EXPECT_NE(std::find(layout.begin(), layout.end(), index), layout.end()) << index;
    EXPECT_EQ(layout.size(), 23u);
    again.fdata.SetIndexName("getdate_r");
    int32_t expected = 300;
    for (again.fdata.First(); !again.fdata.Eof(); again.fdata.Next())
        EXPECT_EQ(again.fdata.FieldByName("id")->AsInteger(), expected--);
    EXPECT_EQ(expected, 0);
    EXPECT_TRUE(log.Lines().empty());
}

namespace {

// feeds-before-charsets.dat was saved once by the build before the charsets column and is
// committed as it is: the feeds 1 (every column filled), 3 (a login, failures) and 4 (a few
// columns); the feeds 2 and 5 were deleted, so that the next feed is 6.
void LoadFeeds(Tdm& dm, const std::string& file = "feeds-before-charsets.dat")
{
    dm.feeds.Close();
    dm.feeds.LoadFromFile(std::string(TIDEWELL_FIXTURES) + "/tables/" + file);
    dm.feeds.Open();
}

// Each feed's values of the columns of FeedsLayoutBeforeCharsets and of the others named, joined
// by "|", in the order of the ids.
std::vector<std::string> FeedValues(std::vector<std::string> columns = {})
{
    for (const std::string& field : FeedsLayoutBeforeCharsets) columns.push_back(field.substr(0, field.find(' ')));
    vellum::TVellumQuery query;
    query.SQL().SetText("SELECT * FROM feeds ORDER BY id");
    query.Open();
    std::vector<std::string> rows;
    for (; !query.Eof(); query.Next()) {
        std::string row;
        for (const std::string& column : columns) row += query.FieldByName(column)->AsString() + "|";
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

TEST_F(DataModule, AFeedsFileWithoutTheCharsetsColumnGainsItKeepingEveryRowAndValue)
{
    vellum::test_support::ScratchFolder folder("feeds");
    LoadFeeds(*dm);
    ASSERT_EQ(FieldLayout(dm->feeds), FeedsLayoutBeforeCharsets);
    const std::vector<std::string> rows = FeedValues();
    ASSERT_EQ(rows.size(), 3u);

    dm->FitColumns("feeds");
    dm->RenewIndexes("feeds");
    const std::vector<std::string> layout = FeedsLayout();
    EXPECT_EQ(FieldLayout(dm->feeds), layout);
    EXPECT_EQ(IndexLayout(dm->feeds), Words({"id id", "url url"}));
    EXPECT_EQ(FeedValues(), rows);
    EXPECT_EQ(RowsOf("id,title,encoding,description,r2,ecnt,fil,charsets", "feeds ORDER BY id"),
              Words({"1|Новости дня|windows-1251|Лента новостей||0|title;100|date;80|", "3|Погода|KOI8-R||user|2||",
                     "4|Plain||||||"}));
    FeedInfo feed;
    ASSERT_TRUE(dm->ReadFeedInfo(3, feed));
    EXPECT_EQ(feed.Encoding, "KOI8-R");
    EXPECT_EQ(feed.Charsets, "");

    // The column holds a long list; a new feed takes an id no feed had.
    const std::string full = std::string(299, 'x') + "y";
    RunSql("UPDATE feeds SET charsets='" + full + "' WHERE id=4");
    EXPECT_EQ(AddedFeedId(*dm), 6);
    EXPECT_EQ(RowsOf("id,charsets", "feeds WHERE id>=4 ORDER BY id"), Words({"4|" + full, "6|"}));

    // Saved so and loaded again, it has nothing more to gain.
    const std::vector<std::string> saved = FeedValues({"charsets"});
    SaveAndLoadFeeds(*dm, folder.path + "feeds.dat");
    EXPECT_EQ(FieldLayout(dm->feeds), layout);
    EXPECT_EQ(FeedValues({"charsets"}), saved);
    EXPECT_TRUE(log.Lines().empty());
}

// feeds-before-wide-labels.dat was saved once by the build whose feeds held the charset in twelve
// bytes and the list of charsets in a hundred, and is committed as it is: the feeds 1 (every
// column filled), 3 (as that build stored a feed declaring x-mac-cyrillic: the label cut, and
// twice in the list), 4 (a list of nine charsets) and 5 (a few columns); the feed 2 was deleted,
// so that the next feed is 6.
TEST_F(DataModule, AFeedsFileOfNarrowCharsetColumnsIsWidenedKeepingEveryRowAndValue)
{
    vellum::test_support::ScratchFolder folder("feeds");
    LoadFeeds(*dm, "feeds-before-wide-labels.dat");
    ASSERT_EQ(FieldLayout(dm->feeds), FeedsLayoutBeforeWideLabels());
    const std::vector<std::string> rows = FeedValues({"charsets"});
    const std::vector<std::string> lists = RowsOf("id,encoding,charsets", "feeds ORDER BY id");
    ASSERT_EQ(lists, Words({"1|windows-1251|windows-1251 koi8-r", "3|x-mac-cyrill|x-mac-cyrillic x-mac-cyrill",
                            "4|iso-8859-5|iso-8859-5 windows-1251 koi8-r ibm866 koi8-u x-mac-cyrillic windows-1250 "
                            "iso-8859-2 iso-8859-4",
                            "5||"}));

    dm->FitColumns("feeds");
    dm->RenewIndexes("feeds");
    EXPECT_EQ(FieldLayout(dm->feeds), FeedsLayout());
    EXPECT_EQ(IndexLayout(dm->feeds), Words({"id id", "url url"}));
    EXPECT_EQ(FeedValues({"charsets"}), rows);
    EXPECT_EQ(RowsOf("id,encoding,charsets", "feeds ORDER BY id"), lists);

    // The columns hold the longest label whole, and a list of every charset; a new feed takes an id
    // no feed had.
    std::string list = "cseucpkdfmtjapanese";
    for (const char* label : {"iso_8859-1:1987", "csisolatincyrillic", "csisolatingreek", "csisolatinhebrew",
                              "x-mac-cyrillic", "windows-1251", "koi8-r", "ibm866", "koi8-u", "windows-1250",
                              "iso-8859-2", "iso-8859-4"})
        list += std::string(" ") + label;
    RunSql("UPDATE feeds SET encoding='cseucpkdfmtjapanese', charsets='" + list + "' WHERE id=3");
    EXPECT_EQ(AddedFeedId(*dm), 6);
    FeedInfo feed;
    ASSERT_TRUE(dm->ReadFeedInfo(3, feed));
    EXPECT_EQ(feed.Encoding, "cseucpkdfmtjapanese");
    EXPECT_EQ(feed.Charsets, list);

    // Saved so and loaded again, it has nothing more to fit.
    const std::vector<std::string> saved = FeedValues({"charsets"});
    SaveAndLoadFeeds(*dm, folder.path + "feeds.dat");
    EXPECT_EQ(FieldLayout(dm->feeds), FeedsLayout());
    EXPECT_EQ(FeedValues({"charsets"}), saved);
    EXPECT_TRUE(log.Lines().empty());
}

// A file whose column is wider than this build declares, as a build to come may leave it, keeps
// its width and what the column holds: fitting only widens.
TEST_F(DataModule, AColumnWiderThanDeclaredKeepsItsWidthAndValues)
{
    vellum::test_support::ScratchFolder folder("feeds");
    dm->feeds.Close();
    RunSql("ALTER TABLE feeds MODIFY (encoding VARCHAR(64))");
    dm->feeds.FieldDefs().Updated = false;
    dm->feeds.Open();
    std::vector<std::string> wider = FeedsLayout();
    std::ranges::replace(wider, std::string("encoding 1 32"), std::string("encoding 1 64"));
    ASSERT_EQ(FieldLayout(dm->feeds), wider);
    const std::string label = "iso-8859-2-and-a-label-longer-than-any-name";
    RunSql("INSERT INTO feeds (url,encoding,charsets) VALUES ('http://example.org/a.xml','" + label + "','" + label +
           " windows-1250')");
    const std::vector<std::string> rows = FeedValues({"charsets"});

    SaveAndLoadFeeds(*dm, folder.path + "feeds.dat");
    EXPECT_EQ(FieldLayout(dm->feeds), wider);
    EXPECT_EQ(FeedValues({"charsets"}), rows);
    EXPECT_EQ(RowsOf("encoding,charsets", "feeds"), Words({label + "|" + label + " windows-1250"}));
    EXPECT_TRUE(log.Lines().empty());
}

// Another dataset on the table keeps the restructure from replacing it.
TEST_F(DataModule, ColumnsThatCannotBeAddedRaiseAndTheTableKeepsWhatItHeld)
{
    LoadFeeds(*dm);
    const std::vector<std::string> rows = FeedValues();
    vellum::TVellumTable other;
    other.SetTableName("feeds");
    other.Open();
    try {
        dm->FitColumns("feeds");
        ADD_FAILURE() << "no error";
    } catch (const tw::Exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Columns not fitted to feeds: Error restructuring table.", 0), 0u)
            << e.what();
    }
    other.Close();
    EXPECT_TRUE(dm->feeds.Active());
    EXPECT_EQ(FieldLayout(dm->feeds), FeedsLayoutBeforeCharsets);
    EXPECT_EQ(FeedValues(), rows);
}

TEST_F(DataModule, NewFeedsAndItemsAreNumberedFromOne)
{
    dm->feeds.Append();
    dm->feeds.FieldByName("url")->SetAsString("http://example.org/feed.xml");
    dm->feeds.Post();
    AddItem(*dm, "1", 1);
    AddItem(*dm, "1", 2);
    EXPECT_EQ(dm->feeds.FieldByName("id")->AsInteger(), 1);
    dm->fdata.SetIndexName("id");
    dm->fdata.Last();
    EXPECT_EQ(dm->fdata.FieldByName("id")->AsInteger(), 2);
}

TEST_F(DataModule, ItemFilterIgnoresCase)
{
    AddItem(*dm, "1", 1, "Release Notes");
    AddItem(*dm, "1", 2, "other");
    dm->fdata.SetFilterText("title = 'release notes'");
    dm->fdata.SetFiltered(true);
    EXPECT_EQ(dm->fdata.RecordCount(), 1);
}

TEST_F(DataModule, ASecondDataModuleOpensTheRowsTheTablesHold)
{
    dm->WriteSysValue("firststart", "no");
    dm.reset();
    Tdm again(state, log, ui);
    EXPECT_EQ(again.ReadSysValue("firststart"), "no");
    EXPECT_EQ(again.sysreg.RecordCount(), 1);
}

// ---------------------------------------------------------------------------------------------
// Plain state keys of sysreg

TEST_F(DataModule, SysValuesAreWrittenOncePerKeyAndReadBackExactly)
{
    dm->WriteSysValue("rootmpos", "12");
    dm->WriteSysValue("columns1", "title;O'Brien \"quoted\"");
    dm->WriteSysValue("rootmpos", "15");
    dm->WriteSysValue("RootMPos", "99");
    EXPECT_EQ(dm->ReadSysValue("rootmpos"), "15");
    EXPECT_EQ(dm->ReadSysValue("RootMPos"), "99") << "keys match with their case";
    EXPECT_EQ(dm->ReadSysValue("columns1"), "title;O'Brien \"quoted\"");
    EXPECT_EQ(dm->ReadSysValue("missing"), "");
    EXPECT_EQ(dm->ReadSysValue("rootm"), "") << "no partial match";
    EXPECT_EQ(dm->sysreg.RecordCount(), 3);
    dm->WriteSysValue("rootmpos", "");
    EXPECT_EQ(dm->ReadSysValue("rootmpos"), "");
    EXPECT_EQ(dm->sysreg.RecordCount(), 3);
}

TEST_F(DataModule, AStateKeyLongerThanTheKeyColumnIsRefusedNotStoredCut)
{
    const std::string fits(20, 'k');
    EXPECT_TRUE(dm->WriteSysValue(fits, "a"));
    EXPECT_EQ(dm->ReadSysValue(fits), "a");
    const std::string tooLong = fits + "x";
    EXPECT_FALSE(dm->WriteSysValue(tooLong, "b"));
    EXPECT_EQ(dm->ReadSysValue(fits), "a") << "the cut key's row is left alone";
    EXPECT_EQ(dm->sysreg.RecordCount(), 1);
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines().back().level, 1);
    EXPECT_NE(log.Lines().back().text.find(tooLong), std::string::npos);
}

TEST_F(DataModule, SysValuesOnAClosedTableReadEmptyAndWriteNothing)
{
    dm->sysreg.Close();
    EXPECT_NO_THROW(dm->WriteSysValue("firststart", "no"));
    EXPECT_EQ(dm->ReadSysValue("firststart"), "");
    dm->sysreg.Open();
    EXPECT_EQ(dm->sysreg.RecordCount(), 0);
}

TEST_F(DataModule, AFailedSysValueWriteLeavesTheTableUsable)
{
    dm->WriteSysValue("kept", "1");
    for (const char* key : {"kept", "new"}) {
        SCOPED_TRACE(key);
        dm->sysreg.BeforePost = [](tw::TDataSet&) { throw tw::EDatabaseError("refused"); };
        EXPECT_NO_THROW(dm->WriteSysValue(key, "2"));
        EXPECT_EQ(dm->sysreg.State(), tw::dsBrowse);
        dm->sysreg.BeforePost = nullptr;
        EXPECT_EQ(dm->ReadSysValue("kept"), "1");
        dm->WriteSysValue("after", key);
        EXPECT_EQ(dm->ReadSysValue("after"), key);
    }
    EXPECT_EQ(dm->sysreg.RecordCount(), 2);
}

// ---------------------------------------------------------------------------------------------
// The operations

namespace {

// A text literal of a test's own statement.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

class Operations : public FreshTdm {
protected:
    // Feeds 1 to count, titled "feed <id>", in folder F1.
    void AddFeeds(int count)
    {
        for (int i = 1; i <= count; ++i)
            RunSql("INSERT INTO feeds (title,treeid,url,active,isfav) VALUES ('feed " + std::to_string(i) +
                   "','F1','http://h/" + std::to_string(i) + "','Y','N')");
    }
    void AddItem(int feedId, const std::string& readed = "N", const std::string& getdate = "20050107090503",
                 const std::string& marked = "N")
    {
        RunSql("INSERT INTO fdata (feedid,treeid,title,readed,getdate,marked,active,isfav,deleted) VALUES ('" +
               std::to_string(feedId) + "','F1','item','" + readed + "','" + getdate + "','" + marked +
               "','N','N','N')");
    }
    void AddFolder(const std::string& key, const std::string& parent, const std::string& title,
                   const std::string& allowpop = "", const std::string& snd = "")
    {
        RunSql("INSERT INTO cats (treeid,parent,title,lvl,allowpop,snd) VALUES (" + Quoted(key) + "," +
               Quoted(parent) + "," + Quoted(title) + ",0," + Quoted(allowpop) + "," + Quoted(snd) + ")");
    }
    // Level-2 lines logged.
    std::vector<std::string> Errors() const
    {
        std::vector<std::string> errors;
        for (const auto& line : log.Lines())
            if (line.level == 2) errors.push_back(line.text);
        return errors;
    }
};

// Drops a table from under the data module for the scope, so that statements on it fail; the
// table comes back empty.
class MissingTable {
public:
    explicit MissingTable(vellum::TVellumTable& table) : table_(table)
    {
        table_.Close();
        table_.DeleteTable();
    }
    ~MissingTable() { table_.Open(); }

private:
    vellum::TVellumTable& table_;
};

} // namespace

TEST_F(Operations, DeleteFeedsClearsTheirRowsItemsChoicesAndChecksumsOnly)
{
    AddFeeds(6);
    for (int feed : {3, 5, 4, 13}) {
        AddItem(feed);
        RunSql("INSERT INTO fselect (feedid,fid) VALUES (" + std::to_string(feed) + ",1)");
        RunSql("INSERT INTO fdeleted (feedid,tcrc) VALUES (" + std::to_string(feed) + ",77)");
    }
    const int32_t none[] = {0};
    ASSERT_TRUE(dm->DeleteFeeds(std::span(none, 0)));
    EXPECT_EQ(dm->CountRows(CountTable::feeds, CountCondition::None), 6);

    const int32_t ids[] = {3, 5};
    ASSERT_TRUE(dm->DeleteFeeds(ids));
    EXPECT_EQ(RowsOf("id", "feeds ORDER BY id"), Words({"1", "2", "4", "6"}));
    EXPECT_EQ(RowsOf("feedid", "fdata ORDER BY id"), Words({"4", "13"}));
    EXPECT_EQ(RowsOf("feedid", "fselect ORDER BY feedid"), Words({"4", "13"}));
    EXPECT_EQ(RowsOf("feedid", "fdeleted ORDER BY feedid"), Words({"4", "13"}));
    EXPECT_TRUE(log.Lines().empty());
}

// A feeds table that starts empty (its file absent or set aside): the next feed's id passes every
// feed id that the items, the filter choices and the deleted checksums still name. Items keep
// their feed's id as text, where "9" sorts above "12".
TEST_F(Operations, TheNextFeedIdPassesEveryIdTheOtherTablesName)
{
    for (int feed : {9, 12}) AddItem(feed);
    RunSql("INSERT INTO fselect (feedid,fid) VALUES (5,1)");
    RunSql("INSERT INTO fdeleted (feedid,tcrc) VALUES (7,77)");
    ASSERT_TRUE(dm->KeepNamedFeedIds());
    AddFeeds(1);
    EXPECT_EQ(RowsOf("id", "feeds"), Words({"13"}));
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(Operations, DeleteFeedsStopsAtTheFirstFailingStatement)
{
    AddFeeds(2);
    AddItem(1);
    RunSql("INSERT INTO fdeleted (feedid,tcrc) VALUES (1,77)");
    {
        MissingTable missing(dm->fselect);
        const int32_t ids[] = {1};
        EXPECT_FALSE(dm->DeleteFeeds(ids));
    }
    EXPECT_TRUE(RowsOf("id", "fdata").empty()) << "the statement before the failure keeps its effect";
    EXPECT_EQ(RowsOf("id", "feeds ORDER BY id"), Words({"1", "2"}));
    EXPECT_EQ(RowsOf("feedid", "fdeleted"), Words({"1"}));
    EXPECT_FALSE(state.DeletedFeeds.Contains(1)) << "the feed stays, and its fetches are stored";
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].rfind("Chyba při mazání zpráv!\r\r", 0), 0u) << Errors()[0];
    EXPECT_GT(Errors()[0].size(), std::string("Chyba při mazání zpráv!\r\r").size())
        << "the engine's message follows";
}

// Each logged writer on a table that is gone: false and one error line under its own text.
TEST_F(Operations, AFailingLoggedWriterGivesFalseWithOneErrorLine)
{
    const std::vector<std::string> keys = {"F1"};
    const int32_t ids[] = {1};
    const struct {
        const char* name;
        vellum::TVellumTable& table;
        const char* text;
        std::function<bool()> write;
    } cases[] = {
        {"AddDeletedItem", dm->fdeleted, "Chyba při mazání zpráv!", [&] { return dm->AddDeletedItem(1, 2); }},
        {"DeleteFeeds", dm->fdata, "Chyba při mazání zpráv!", [&] { return dm->DeleteFeeds(ids); }},
        {"DeleteFolders", dm->cats, "Chyba při mazání složek!", [&] { return dm->DeleteFolders(keys); }},
        {"MoveFeedItems", dm->fdata, "Chyba při aktualizaci dat zdroje!", [&] { return dm->MoveFeedItems(1, "F2"); }},
        {"MoveFeed", dm->feeds, "Chyba při aktualizaci údajů zdroje!", [&] { return dm->MoveFeed(1, "F2"); }},
        {"MoveFolder", dm->cats, "Chyba při aktualizaci složky!", [&] { return dm->MoveFolder("F1", "TOP", 0); }},
        {"SetFolderExpanded", dm->cats, "Chyba při aktualizaci statusu složky!",
         [&] { return dm->SetFolderExpanded("F1", true); }},
        {"RenameFolder", dm->cats, "Chyba při aktualizaci složky!", [&] { return dm->RenameFolder("F1", "x"); }},
        {"RenameFeed", dm->feeds, "Chyba při aktualizaci dat zdroje!", [&] { return dm->RenameFeed(1, "x"); }},
        {"SetFolderNotify", dm->cats, "Chyba při aktualizaci složky!",
         [&] { return dm->SetFolderNotify("F1", "a.wav", true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = Errors().size();
        {
            MissingTable missing(c.table);
            EXPECT_FALSE(c.write());
        }
        ASSERT_EQ(Errors().size(), before + 1);
        const std::string line = Errors().back();
        EXPECT_EQ(line.rfind(c.text + std::string("\r\r"), 0), 0u) << line;
        EXPECT_GT(line.size(), (c.text + std::string("\r\r")).size()) << "the engine's message follows";
    }
    EXPECT_EQ(log.Lines().size(), std::size(cases)) << "nothing but the errors";
}

// Silent writers and readers on a table that is gone: their failure value, nothing logged.
TEST_F(Operations, SilentWritersAndReadersFailQuietly)
{
    const int32_t ids[] = {1};
    std::string text = "x";
    int32_t a = 9, b = 9;
    FeedInfo feed;
    MsgInfo item;
    FolderInfo folder;
    std::vector<MsgInfo> items;
    const struct {
        const char* name;
        vellum::TVellumTable& table;
        std::function<bool()> failed;
    } cases[] = {
        {"SetFeedFavourite", dm->fdata, [&] { return !dm->SetFeedFavourite(1, "Y"); }},
        {"SetFeedsActive", dm->feeds, [&] { return !dm->SetFeedsActive(ids, "Y"); }},
        {"SetReadState", dm->fdata, [&] { return !dm->SetReadState(ReadSelector::all, "Y"); }},
        {"SetReadState ids", dm->fdata, [&] { return !dm->SetReadState(ids, "Y"); }},
        {"SetFeedCounts", dm->feeds, [&] { return !dm->SetFeedCounts(1, 2, 3); }},
        {"SetFeedListPos", dm->feeds, [&] { return !dm->SetFeedListPos(1, 2); }},
        {"SetFolderListPos", dm->cats, [&] { return !dm->SetFolderListPos("F1", 2); }},
        {"SetFeedLayout", dm->feeds, [&] { return !dm->SetFeedLayout(1, "l"); }},
        {"SetFolderLayout", dm->cats, [&] { return !dm->SetFolderLayout("F1", "l"); }},
        {"CountRows", dm->fdata, [&] { return dm->CountRows(CountTable::fdata, CountCondition::None) == 0; }},
        {"FindFolderByTitle", dm->cats, [&] { return dm->FindFolderByTitle("TOP", "a").empty(); }},
        {"FindFeedByURL", dm->feeds, [&] { return dm->FindFeedByURL("http://h/1") == 0; }},
        {"GetFeedFavourite", dm->feeds, [&] { return !dm->GetFeedFavourite(1, text) && text == "N"; }},
        {"GetFeedListPos", dm->feeds, [&] { return !dm->GetFeedListPos(1, a) && a == 0; }},
        {"GetFolderListPos", dm->cats, [&] { return !dm->GetFolderListPos("F1", a) && a == 0; }},
        {"GetFeedItemCounts", dm->fdata, [&] { return !dm->GetFeedItemCounts(1, a, b) && a == 0 && b == 0; }},
        {"GetMarkedCounts", dm->fdata, [&] { return !dm->GetMarkedCounts(a, b) && a == 0 && b == 0; }},
        {"GetFeedLayout", dm->feeds, [&] { return dm->GetFeedLayout(1).empty(); }},
        {"GetFolderLayout", dm->cats, [&] { return dm->GetFolderLayout("F1").empty(); }},
        {"ReadFeedInfo", dm->feeds, [&] { return !dm->ReadFeedInfo(1, feed); }},
        {"GetMsgInfo", dm->fdata, [&] { return !dm->GetMsgInfo(1, item); }},
        {"GetFolderInfo", dm->cats, [&] { return !dm->GetFolderInfo("F1", folder); }},
        {"ReadNewestItems", dm->fdata, [&] { return !dm->ReadNewestItems({}, 5, items) && items.empty(); }},
        {"GetFolderPath", dm->cats, [&] { return dm->GetFolderPath("F1") == "\\"; }},
        {"GetNotifySettings", dm->cats, [&] { return !dm->GetNotifySettings("F1", text) && text.empty(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        text = "x";
        a = b = 9;
        MissingTable missing(c.table);
        EXPECT_TRUE(c.failed());
    }
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(Operations, RenameFolderStoresTheTitleExactlyAndRedrawsTheNodeOnce)
{
    AddFolder("F1", "TOP", "old");
    AddFolder("F2", "TOP", "other");
    ASSERT_TRUE(dm->RenameFolder("F1", "O'Brien"));
    EXPECT_EQ(RowsOf("treeid,title", "cats ORDER BY treeid"), Words({"F1|O'Brien", "F2|other"}));
    EXPECT_EQ(dm->GetFolderTitle(1), "O'Brien");
    EXPECT_EQ(ui.ShownNodes, Words({"O'Brien"}));

    // A key whose number does not convert renames the row and leaves the cache alone; so does a
    // title that reads like SQL.
    AddFolder("Fx", "TOP", "x");
    ASSERT_TRUE(dm->RenameFolder("Fx", "a' WHERE treeid='F2"));
    EXPECT_EQ(RowsOf("title", "cats ORDER BY treeid"), Words({"O'Brien", "other", "a' WHERE treeid='F2"}));
    EXPECT_EQ(dm->GetFolderTitle(1), "O'Brien");
    EXPECT_EQ(ui.ShownNodes.size(), 2u);
}

TEST_F(Operations, AFailedRenameStillRedrawsTheNodeButKeepsTheCache)
{
    dm->SetFolderTitle(1, "old");
    dm->SetFeedTitle(1, "old");
    {
        MissingTable missing(dm->cats);
        EXPECT_FALSE(dm->RenameFolder("F1", "new"));
    }
    {
        MissingTable missing(dm->feeds);
        EXPECT_FALSE(dm->RenameFeed(1, "new"));
    }
    EXPECT_EQ(ui.ShownNodes, Words({"new", "new"}));
    EXPECT_EQ(dm->GetFolderTitle(1), "old");
    EXPECT_EQ(dm->GetFeedTitle(1), "old");
}

TEST_F(Operations, RenameFeedStoresTheTitleAndCachesIt)
{
    AddFeeds(2);
    ASSERT_TRUE(dm->RenameFeed(2, "it's \"new\""));
    EXPECT_EQ(RowsOf("title", "feeds ORDER BY id"), Words({"feed 1", "it's \"new\""}));
    EXPECT_EQ(dm->GetFeedTitle(2), "it's \"new\"");
    EXPECT_EQ(ui.ShownNodes, Words({"it's \"new\""}));
}

TEST_F(Operations, ReadStateChangesOnlyTheSelectedItems)
{
    // Items: 1 unread, 2 read, 3 without a flag, 4 unread and marked.
    AddItem(1, "N");
    AddItem(1, "Y");
    AddItem(1, "");
    AddItem(2, "N", "20050107090503", "Y");
    ASSERT_TRUE(dm->SetReadState(ReadSelector::all, "Y"));
    EXPECT_EQ(RowsOf("readed", "fdata ORDER BY id"), Words({"Y", "Y", "", "Y"}));

    const int32_t two[] = {2, 3};
    ASSERT_TRUE(dm->SetReadState(two, "N"));
    EXPECT_EQ(RowsOf("readed", "fdata ORDER BY id"), Words({"Y", "N", "N", "Y"}));
    ASSERT_TRUE(dm->SetReadState(ReadSelector::all, "N"));
    EXPECT_EQ(RowsOf("readed", "fdata ORDER BY id"), Words({"N", "N", "N", "N"}));

    ASSERT_TRUE(dm->SetReadState(ReadSelector::marked, "Y"));
    EXPECT_EQ(RowsOf("readed", "fdata ORDER BY id"), Words({"N", "N", "N", "Y"}));
    RunSql("UPDATE fdata SET isfav='Y' WHERE id=1");
    ASSERT_TRUE(dm->SetReadState(ReadSelector::fav, "Y"));
    RunSql("UPDATE fdata SET active='Y' WHERE id=2");
    ASSERT_TRUE(dm->SetReadState(ReadSelector::active, "Y"));
    EXPECT_EQ(RowsOf("readed", "fdata ORDER BY id"), Words({"Y", "Y", "N", "Y"}));

    EXPECT_FALSE(dm->SetReadState(std::span<const int32_t>(), "Y")) << "no ids select nothing";
}

TEST_F(Operations, RootNodesKeepTheirListPositionsInStateKeys)
{
    int32_t pos = -1;
    ASSERT_TRUE(dm->GetFolderListPos("M", pos));
    EXPECT_EQ(pos, 0) << "missing";
    for (const auto& [stored, expected] :
         {std::pair{"12", 12}, {"", 0}, {"x", 0}, {"12x", 0}, {"99999999999", 0}, {"-3", -3}}) {
        dm->WriteSysValue("rootmpos", stored);
        pos = -1;
        ASSERT_TRUE(dm->GetFolderListPos("M", pos));
        EXPECT_EQ(pos, expected) << stored;
    }

    const std::pair<const char*, const char*> roots[] = {
        {"F", "rootfpos"}, {"V", "rootvpos"}, {"M", "rootmpos"}, {"A", "rootapos"}, {"L", "rootlpos"}};
    int32_t item = 40;
    for (const auto& [node, key] : roots) {
        ASSERT_TRUE(dm->SetFolderListPos(node, ++item));
        EXPECT_EQ(dm->ReadSysValue(key), std::to_string(item)) << node;
        ASSERT_TRUE(dm->GetFolderListPos(node, pos));
        EXPECT_EQ(pos, item);
    }
    EXPECT_TRUE(RowsOf("treeid", "cats").empty());
}

TEST_F(Operations, FeedsAndFoldersKeepTheirListPositionsInTheirRows)
{
    AddFeeds(2);
    AddFolder("F1", "TOP", "a");
    AddFolder("F10", "TOP", "b");
    int32_t pos = -1;
    ASSERT_TRUE(dm->SetFeedListPos(2, 17));
    ASSERT_TRUE(dm->SetFolderListPos("F1", 23));
    ASSERT_TRUE(dm->GetFeedListPos(2, pos));
    EXPECT_EQ(pos, 17);
    ASSERT_TRUE(dm->GetFeedListPos(1, pos));
    EXPECT_EQ(pos, 0);
    ASSERT_TRUE(dm->GetFeedListPos(3, pos));
    EXPECT_EQ(pos, 0) << "no row";
    ASSERT_TRUE(dm->GetFolderListPos("F1", pos));
    EXPECT_EQ(pos, 23);
    ASSERT_TRUE(dm->GetFolderListPos("F10", pos));
    EXPECT_EQ(pos, 0);
    ASSERT_TRUE(dm->GetFolderListPos("F1' OR treeid<>'", pos));
    EXPECT_EQ(pos, 0) << "a key is looked up as it stands";
}

TEST_F(Operations, FolderPathsJoinTheTitlesFromTheTop)
{
    AddFolder("F1", "TOP", "News");
    AddFolder("F2", "F1", "Tech \\ Science");
    AddFolder("F3", "F9", "Orphan");  // its parent has no row
    AddFolder("F4", "F4", "Loop");
    EXPECT_EQ(dm->GetFolderPath("F2"), "\\News\\Tech \\ Science");
    EXPECT_EQ(dm->GetFolderPath("F1"), "\\News");
    EXPECT_EQ(dm->GetFolderPath("F"), "\\");
    EXPECT_EQ(dm->GetFolderPath(""), "\\");
    EXPECT_EQ(dm->GetFolderPath("TOP"), "\\");
    EXPECT_EQ(dm->GetFolderPath("F77"), "\\") << "an unknown key adds an empty title";
    EXPECT_EQ(dm->GetFolderPath("F3"), "\\\\Orphan");
    std::string loop;
    for (int i = 0; i < Tdm::FolderWalkSteps; ++i) loop += "\\Loop";
    EXPECT_EQ(dm->GetFolderPath("F4"), loop) << "a folder that is its own parent ends after the bound";
}

TEST_F(Operations, TheNearestFolderThatDecidesGivesThePopupAndTheNearestSoundWins)
{
    const struct {
        const char* parentPop;
        const char* childPop;
        bool allowed;
    } cases[] = {
        {"Y", "N", false}, {"N", "Y", true}, {"", "", true}, {"N", "", false}, {"Y", "", true}, {"", "N", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.parentPop) + "/" + c.childPop);
        RunSql("DELETE FROM cats");
        AddFolder("F1", "TOP", "top", "", "top.wav");
        AddFolder("F2", "F1", "parent", c.parentPop, "");
        AddFolder("F3", "F2", "child", c.childPop, "");
        std::string sound = "x";
        EXPECT_EQ(dm->GetNotifySettings("F3", sound), c.allowed);
        EXPECT_EQ(sound, "top.wav");
    }
    AddFolder("F4", "F3", "own sound", "", "own.wav");
    std::string sound;
    dm->GetNotifySettings("F4", sound);
    EXPECT_EQ(sound, "own.wav");
    EXPECT_TRUE(dm->GetNotifySettings("F", sound));
    EXPECT_EQ(sound, "");
    EXPECT_TRUE(dm->GetNotifySettings("F404", sound)) << "a folder without a row sets nothing";
}

TEST_F(Operations, SetFolderNotifyEditsTheOneRowOfTheKey)
{
    AddFolder("F1", "TOP", "a", "N", "old.wav");
    AddFolder("F2", "TOP", "b");
    AddFolder("F2", "TOP", "b twin");
    ASSERT_TRUE(dm->SetFolderNotify("F1", "O'Brien.wav", true));
    ASSERT_TRUE(dm->SetFolderNotify("F2", "x.wav", true)) << "two rows: nothing to edit";
    EXPECT_EQ(RowsOf("treeid,allowpop,snd", "cats ORDER BY title"),
              Words({"F1|Y|O'Brien.wav", "F2||", "F2||"}));
    ASSERT_TRUE(dm->SetFolderNotify("F1", "", false));
    FolderInfo info;
    ASSERT_TRUE(dm->GetFolderInfo("F1", info));
    EXPECT_EQ(info.AllowPop, "N");
    EXPECT_EQ(info.Sound, "");
}

TEST_F(Operations, MovesAndFlagsChangeTheirRowsOnly)
{
    AddFeeds(3);
    AddItem(1);
    AddItem(2);
    AddFolder("F1", "TOP", "a");
    AddFolder("F2", "TOP", "b");
    ASSERT_TRUE(dm->MoveFeed(2, "F'2"));
    ASSERT_TRUE(dm->MoveFeedItems(2, "F'2"));
    ASSERT_TRUE(dm->MoveFolder("F2", "F1", 1));
    ASSERT_TRUE(dm->SetFolderExpanded("F1", true));
    EXPECT_EQ(RowsOf("treeid", "feeds ORDER BY id"), Words({"F1", "F'2", "F1"}));
    EXPECT_EQ(RowsOf("treeid", "fdata ORDER BY id"), Words({"F1", "F'2"}));
    EXPECT_EQ(RowsOf("treeid,parent,lvl,expa", "cats ORDER BY treeid"), Words({"F1|TOP|0|1", "F2|F1|1|"}));
    ASSERT_TRUE(dm->SetFolderExpanded("F1", false));
    EXPECT_EQ(RowsOf("expa", "cats WHERE treeid='F1'"), Words({"0"}));

    ASSERT_TRUE(dm->SetFeedFavourite(2, "Y"));
    const int32_t ids[] = {1, 2};
    ASSERT_TRUE(dm->SetFeedsActive(ids, "N"));
    EXPECT_EQ(RowsOf("isfav,active", "feeds ORDER BY id"), Words({"N|N", "Y|N", "N|Y"}));
    EXPECT_EQ(RowsOf("isfav,active", "fdata ORDER BY id"), Words({"N|N", "Y|N"}));
    EXPECT_FALSE(dm->SetFeedsActive(std::span<const int32_t>(), "N"));
    std::string flag;
    ASSERT_TRUE(dm->GetFeedFavourite(2, flag));
    EXPECT_EQ(flag, "Y");
    ASSERT_TRUE(dm->GetFeedFavourite(9, flag));
    EXPECT_EQ(flag, "N") << "no row";

    ASSERT_TRUE(dm->SetFeedCounts(3, 10, 4));
    EXPECT_EQ(RowsOf("cnt,cntn", "feeds WHERE id=3"), Words({"10|4"}));
}

TEST_F(Operations, DeleteFoldersTakesKeysAsTheyStand)
{
    AddFolder("F1", "TOP", "a");
    AddFolder("F'2", "TOP", "b");
    AddFolder("F3", "TOP", "c");
    const std::vector<std::string> keys = {"F1", "F'2", "F3' OR treeid<>'"};
    ASSERT_TRUE(dm->DeleteFolders(keys));
    EXPECT_EQ(RowsOf("treeid", "cats"), Words({"F3"}));
    EXPECT_TRUE(dm->DeleteFolders({}));
}

TEST_F(Operations, AddDeletedItemKeepsTheFeedAndChecksum)
{
    ASSERT_TRUE(dm->AddDeletedItem(7, 65535));
    ASSERT_TRUE(dm->AddDeletedItem(8, 0));
    EXPECT_EQ(RowsOf("feedid,tcrc", "fdeleted ORDER BY feedid"), Words({"7|65535", "8|0"}));
}

// An address is found as an address: without the blanks around it, its scheme and host in any
// case; the rest of it as it stands. A row stored before with blanks or another case is found too.
TEST_F(Operations, FeedsAreFoundByTheirAddressAsAnAddress)
{
    RunSql("INSERT INTO feeds (url) VALUES ('http://host/feed.xml')");
    RunSql("INSERT INTO feeds (url) VALUES ('HTTP://Other.Example/News ')");
    const struct {
        const char* asked;
        int32_t id;
    } cases[] = {
        {"http://host/feed.xml", 1},
        {"http://host/feed.xml ", 1},
        {"\t http://host/feed.xml\r\n", 1},
        {"HTTP://HOST/feed.xml", 1},
        {"http://host/Feed.xml", 0},
        {"https://host/feed.xml", 0},
        {"http://other.example/News", 2},
        {" Http://OTHER.example/News", 2},
        {"http://other.example/news", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(dm->FindFeedByURL(c.asked), c.id) << c.asked;
}

TEST_F(Operations, FindersMatchExactly)
{
    AddFeeds(2);
    RunSql("INSERT INTO feeds (url) VALUES ('http://h/?q=''x''')");
    AddFolder("F1", "TOP", "O'Brien");
    AddFolder("F2", "F1", "O'Brien");
    EXPECT_EQ(dm->FindFeedByURL("http://h/2"), 2);
    EXPECT_EQ(dm->FindFeedByURL("http://h/?q='x'"), 3);
    EXPECT_EQ(dm->FindFeedByURL("' OR url<>'"), 0);
    EXPECT_EQ(dm->FindFolderByTitle("F1", "O'Brien"), "F2");
    EXPECT_EQ(dm->FindFolderByTitle("TOP", "O'Brien"), "F1");
    EXPECT_EQ(dm->FindFolderByTitle("TOP", "o'brien"), "");
}

TEST_F(Operations, CountsOfTablesFeedsAndMarkedItems)
{
    AddFeeds(3);
    RunSql("UPDATE feeds SET active='N' WHERE id=3");
    AddFolder("F1", "TOP", "a");
    AddItem(1, "N");
    AddItem(1, "Y", "20050107090503", "Y");
    AddItem(1, "N", "20050107090503", "Y");
    AddItem(11, "N");
    RunSql("UPDATE fdata SET deleted='Y' WHERE id=1");
    const struct {
        CountTable table;
        CountCondition condition;
        int64_t count;
    } cases[] = {
        {CountTable::fdata, CountCondition::None, 4},   {CountTable::fdata, CountCondition::NotDeleted, 3},
        {CountTable::fdata, CountCondition::Unread, 3}, {CountTable::feeds, CountCondition::None, 3},
        {CountTable::feeds, CountCondition::Active, 2}, {CountTable::cats, CountCondition::None, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dm->CountRows(c.table, c.condition), c.count)
            << static_cast<int>(c.table) << "/" << static_cast<int>(c.condition);

    int32_t total = -1, unread = -1;
    ASSERT_TRUE(dm->GetFeedItemCounts(1, total, unread));
    EXPECT_EQ(std::pair(total, unread), std::pair(3, 2));
    ASSERT_TRUE(dm->GetFeedItemCounts(2, total, unread));
    EXPECT_EQ(std::pair(total, unread), std::pair(0, 0));
    ASSERT_TRUE(dm->GetMarkedCounts(total, unread));
    EXPECT_EQ(std::pair(total, unread), std::pair(2, 1));
}

TEST_F(Operations, LayoutsAreStoredAsTheyStand)
{
    AddFeeds(1);
    AddFolder("F1", "TOP", "a");
    const std::string layout = "getdate;DESC;N;N\r\ntitle=200;it's\r\n";
    ASSERT_TRUE(dm->SetFeedLayout(1, layout));
    ASSERT_TRUE(dm->SetFolderLayout("F1", layout + "x"));
    EXPECT_EQ(dm->GetFeedLayout(1), layout);
    EXPECT_EQ(dm->GetFolderLayout("F1"), layout + "x");
    EXPECT_EQ(dm->GetFeedLayout(2), "");
    EXPECT_EQ(dm->GetFolderLayout("F2"), "");
}

TEST_F(Operations, RowReadersFillTheRecordFromTheRowOrLeaveIt)
{
    RunSql("INSERT INTO feeds (url,title,language,treeid,link,lastget,lastresult,description,encoding,charsets,active,"
           "isfav,cnt,cntn,copyright,dperiod,regdate,r1,r2,r3,allowpop,snd,ecnt) VALUES ('http://h/f','T','cs','F2',"
           "'http://h/','20050107090503',3,'D','utf-8','koi8-r windows-1251','Y','N',10,4,'(c)',5,'20040101000000',"
           "'y','user','pw','N','a.wav',2)");
    FeedInfo feed;
    ASSERT_TRUE(dm->ReadFeedInfo(1, feed));
    const std::vector<std::string> texts = {
        feed.Url, feed.Title, feed.Language, feed.FolderKey, feed.Link, feed.LastGet, feed.LastResult,
        feed.Description, feed.Encoding, feed.Charsets, feed.Active, feed.IsFav, feed.Cnt, feed.Cntn, feed.Copyright,
        feed.Period, feed.RegDate, feed.LoginUser, feed.LoginPassword, feed.AllowPop, feed.Sound};
    EXPECT_EQ(texts, Words({"http://h/f", "T", "cs", "F2", "http://h/", "20050107090503", "3", "D", "utf-8",
                            "koi8-r windows-1251", "Y", "N", "10", "4", "(c)", "5", "20040101000000", "user", "pw",
                            "N", "a.wav"}));
    EXPECT_TRUE(feed.NeedsLogin);
    EXPECT_EQ(feed.PeriodNum, 5);
    EXPECT_EQ(feed.ErrorCount, 2);
    EXPECT_EQ(feed.Format, "");

    FeedInfo untouched;
    untouched.Title = "kept";
    ASSERT_TRUE(dm->ReadFeedInfo(2, untouched));
    EXPECT_EQ(untouched.Title, "kept");

    RunSql("INSERT INTO fdata (feedid,treeid,title,link,description,author,getdate,pubdate,datalen,readed,marked) "
           "VALUES ('1','F2','I','http://h/i','body','me','20050107090503','20050106000000',4,'N','Y')");
    MsgInfo item;
    ASSERT_TRUE(dm->GetMsgInfo(1, item));
    EXPECT_EQ(item.Id, 1);
    EXPECT_EQ(item.FeedId, 1);
    EXPECT_EQ(item.DataLen, 4);
    EXPECT_EQ((std::vector<std::string>{item.Title, item.FolderKey, item.Link, item.Description, item.Author,
                                        item.GetDate, item.PubDate, item.Readed, item.Marked}),
              Words({"I", "F2", "http://h/i", "body", "me", "20050107090503", "20050106000000", "N", "Y"}));
    MsgInfo none;
    ASSERT_TRUE(dm->GetMsgInfo(2, none));
    EXPECT_EQ(none.Id, 0);

    RunSql("INSERT INTO cats (treeid,parent,title,snd,fil,fila,allowpop) "
           "VALUES ('F2','TOP','Folder','s.wav','L',3,'Y')");
    FolderInfo folder;
    ASSERT_TRUE(dm->GetFolderInfo("F2", folder));
    EXPECT_EQ((std::vector<std::string>{folder.FolderKey, folder.Title, folder.Sound, folder.Layout, folder.AllowPop}),
              Words({"F2", "Folder", "s.wav", "L", "Y"}));
    EXPECT_EQ(folder.LayoutFlag, 3);
    FolderInfo missing;
    ASSERT_TRUE(dm->GetFolderInfo("F3", missing));
    EXPECT_EQ(missing.FolderKey, "");
}

TEST_F(Operations, NewestItemsComeNewestFirstUpToTheLimit)
{
    AddItem(1, "N", "20050101000000");
    AddItem(2, "N", "20050103000000", "Y");
    AddItem(1, "N", "20050102000000", "Y");
    AddItem(2, "N", "20050104000000");
    AddItem(2, "N", "20050103000000");  // stored with item 2, later
    RunSql("UPDATE fdata SET treeid='F''9' WHERE feedid='2'");
    const auto ids = [&](ItemSelection selection, int32_t limit) {
        std::vector<MsgInfo> items;
        EXPECT_TRUE(dm->ReadNewestItems(selection, limit, items));
        std::vector<int32_t> read;
        for (const MsgInfo& item : items) read.push_back(item.Id);
        return read;
    };
    using Kind = ItemSelection::Kind;
    EXPECT_EQ(ids({Kind::All, 0, ""}, 10), (std::vector<int32_t>{4, 5, 2, 3, 1}));
    EXPECT_EQ(ids({Kind::All, 0, ""}, 2), (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(ids({Kind::All, 0, ""}, 0), std::vector<int32_t>{});
    EXPECT_EQ(ids({Kind::Feed, 1, ""}, 10), (std::vector<int32_t>{3, 1}));
    EXPECT_EQ(ids({Kind::Folder, 0, "F'9"}, 10), (std::vector<int32_t>{4, 5, 2}));
    EXPECT_EQ(ids({Kind::Marked, 0, ""}, 10), (std::vector<int32_t>{2, 3}));
}

TEST_F(Operations, CachesKeepSlotsOneTo500)
{
    dm->SetFeedTitle(500, "last");
    dm->SetFeedTitle(501, "beyond");
    dm->SetFolderTitle(0, "none");
    dm->SetFolderTitle(3, "three");
    dm->SetFeedFailing(7, true);
    dm->SetFeedFailing(501, true);
    EXPECT_EQ(dm->GetFeedTitle(500), "last");
    EXPECT_EQ(dm->GetFeedTitle(501), "");
    EXPECT_EQ(dm->GetFolderTitle(0), "");
    EXPECT_EQ(dm->GetFolderTitle(3), "three");
    EXPECT_TRUE(dm->IsFeedFailing(7));
    EXPECT_FALSE(dm->IsFeedFailing(501));
    EXPECT_EQ(state.FeedTitles.Get(500), "last") << "the caches are the program's state";
}

// Profile ids come from the user and from web pages: a quote or a percent sign in one is an id
// like any other.
TEST_F(Operations, ProfilesAreWrittenFoundAndDeletedByTheirExactId)
{
    const MobileProfile plain{"Práce", "Jan", "O", "work1", "secret", true};
    const MobileProfile quoted{"Domů", "Eva", "G", "x'; DELETE FROM mprofile; --", "", false};
    const MobileProfile wild{"Vše", "Ota", "O", "work%", "p", false};
    for (const MobileProfile& profile : {plain, quoted, wild})
        ASSERT_TRUE(dm->AppendProfile(profile, "20261213154500"));

    std::vector<MobileProfile> rows;
    ASSERT_TRUE(dm->ReadProfiles(rows));
    EXPECT_EQ(rows, (std::vector<MobileProfile>{plain, quoted, wild})) << "in table order";
    for (const MobileProfile& profile : {plain, quoted, wild}) {
        ASSERT_TRUE(dm->FindProfiles(profile.Id, rows));
        EXPECT_EQ(rows, std::vector<MobileProfile>{profile}) << profile.Id;
    }
    ASSERT_TRUE(dm->FindProfiles("work", rows));
    EXPECT_TRUE(rows.empty());

    ASSERT_TRUE(dm->DeleteProfiles(quoted.Id));
    ASSERT_TRUE(dm->ReadProfiles(rows));
    EXPECT_EQ(rows, (std::vector<MobileProfile>{plain, wild}));
    ASSERT_TRUE(dm->DeleteProfiles("work%"));
    ASSERT_TRUE(dm->ReadProfiles(rows));
    EXPECT_EQ(rows, std::vector<MobileProfile>{plain});

    vellum::TVellumQuery query;
    query.SQL().SetText("SELECT dlastco,feedcnt,[public] FROM mprofile");
    query.Open();
    EXPECT_EQ(query.FieldByName("dlastco")->AsString(), "20261213154500");
    EXPECT_EQ(query.FieldByName("feedcnt")->AsInteger(), 0);
    EXPECT_EQ(query.FieldByName("public")->AsString(), "Y");
}

TEST_F(Operations, ProfileValuesLongerThanTheirColumnAreRefusedNotCut)
{
    struct Case {
        const char* what;
        MobileProfile profile;
        bool stored;
    };
    const std::string name50(48, 'n');  // + "é" = 50 bytes
    const Case cases[] = {
        {"name of 50 bytes", {name50 + "é", "o", "O", "id-1", "p", false}, true},
        {"name of 51 bytes", {name50 + "é!", "o", "O", "id-2", "p", false}, false},
        {"owner of 51 bytes", {"n", std::string(51, 'o'), "O", "id-3", "p", false}, false},
        {"id of 30 bytes", {"n", "o", "O", std::string(30, 'i'), "p", false}, true},
        {"id of 31 bytes", {"n", "o", "O", std::string(31, 'i'), "p", false}, false},
        {"password of 30 bytes", {"n", "o", "O", "id-4", std::string(10, 'p') + "ěěěěěěěěěě", false}, true},
        {"password of 31 bytes", {"n", "o", "O", "id-5", std::string(11, 'p') + "ěěěěěěěěěě", false}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dm->AppendProfile(c.profile, "20261213154500"), c.stored) << c.what;
        std::vector<MobileProfile> rows;
        ASSERT_TRUE(dm->FindProfiles(c.profile.Id, rows));
        EXPECT_EQ(rows, c.stored ? std::vector<MobileProfile>{c.profile} : std::vector<MobileProfile>{}) << c.what;
    }
    std::vector<MobileProfile> rows;
    ASSERT_TRUE(dm->ReadProfiles(rows));
    EXPECT_EQ(rows.size(), 3u) << "only the rows that fit";
}
