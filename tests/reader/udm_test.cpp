#include "reader/udm.h"

#include "tests/support/ReaderPorts.h"
#include "tests/support/ReaderTables.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <unistd.h>

using namespace tidewell;
using vellum::test_support::FixedClock;
using vellum::test_support::FreshTdm;
using vellum::test_support::RecordingUi;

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

// The layouts are what the table files of earlier runs hold: a changed type, size or order would
// no longer load them.
TEST_F(DataModule, TablesHaveTheirFieldsInOrderWithTypesAndSizes)
{
    // Type numbers: 1 string, 3 integer, 4 word, 14 autoinc, 16 memo, 25 large integer.
    EXPECT_EQ(FieldLayout(dm->cats), Words({"treeid 1 20", "lvl 3 0", "parent 1 20", "title 1 200", "cnt 3 0",
                                            "cntn 3 0", "expa 3 0", "listpos 3 0", "snd 16 0", "fil 16 0",
                                            "fila 3 0", "allowpop 1 1"}));
    EXPECT_EQ(FieldLayout(dm->sysreg), Words({"syskey 1 20", "sysval 1 200"}));
    EXPECT_EQ(FieldLayout(dm->feeds),
              Words({"id 14 0", "active 1 1", "isfav 1 1", "treeid 1 20", "title 1 200", "encoding 1 12",
                     "url 1 255", "link 16 0", "description 16 0", "language 1 5", "copyright 1 5", "ititle 1 20",
                     "ilink 16 0", "iurl 16 0", "idescription 16 0", "iheight 1 5", "iwidth 1 5", "valid 1 1",
                     "dperiod 3 0", "lastget 1 14", "lastresult 3 0", "cnt 3 0", "cntn 3 0", "regdate 1 14",
                     "afilter 1 1", "r1 1 1", "r2 1 10", "r3 1 20", "listpos 3 0", "snd 16 0", "fil 16 0",
                     "fila 3 0", "ecnt 3 0", "allowpop 1 1"}));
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
              Words({"id id", "feedid feedid", "feedid_r feedid desc", "treeid treeid", "treeid_r treeid desc",
                     "getdate getdate", "getdate_r getdate desc", "tcrc tcrc", "ucrc ucrc", "title title",
                     "title_r title desc", "datalen datalen", "datalen_r datalen desc", "marked marked",
                     "deleted deleted", "readed readed", "author author", "author_r author desc",
                     "pubdate pubdate", "pubdate_r pubdate desc", "main feedid;tcrc", "active active",
                     "isfav isfav"}));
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
