#include "reader/udm.h"

#include "tests/support/ReaderPorts.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <unistd.h>

using namespace tidewell;
using vellum::test_support::FixedClock;
using vellum::test_support::RecordingUi;

namespace {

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
