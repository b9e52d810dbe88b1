// Preview requests taken by the pump, downloaded by the preview thread from a server in this
// process, stored, and shown through a recording view.
#include "reader/PreviewQueue.h"

#include "reader/uPreviewControl.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/ReaderPorts.h"
#include "tests/support/ScratchFiles.h"
#include "tests/support/Wakeups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

using namespace tidewell;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;
using vellum::test_support::RecordingLog;
using vellum::test_support::ScratchFolder;
using vellum::test_support::Wakeups;

namespace {

// Notes what the previewer asks the window to do, so that tests can compare it afterwards. HasRows
// is the one answer it gives back, and a test clears it to play an empty list.
class RecordingPreviewView : public IPreviewView {
public:
    bool ListHasRows() override { return HasRows; }
    void ShowPreview(const std::string& file, bool external) override { Shown.push_back({file, external}); }
    void ShowFailurePage() override { ++FailurePages; }
    void RepaintList() override { ++Repaints; }

    struct Show {
        std::string file;
        bool external;
        bool operator==(const Show&) const = default;
    };
    bool HasRows = true;
    std::vector<Show> Shown;
    int FailurePages = 0;
    int Repaints = 0;
};

HttpReply Page(const std::string& text)
{
    HttpReply r;
    r.body = "<html><body><p>" + text + "</p></body></html>";
    r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    return r;
}

class PreviewQueue : public ::testing::Test {
protected:
    PreviewQueue()
    {
        // Both folders lie in the scratch folder, so stored previews of one test are never found
        // by another.
        state.SetFolders(root.path + "app", root.path + "user");
        state.Started = true;
    }

    // Ticks the pump until it is idle, delivering each download as the program would.
    void RunQueue()
    {
        // Tick takes nothing while a download runs, so the loop waits for that download before it
        // ticks again. The limit of 100 turns ends the loop even when a request is never taken;
        // the checks of the test then fail instead of the test hanging.
        for (int guard = 0; guard < 100 && (previewer.Queued() > 0 || previewer.Downloading()); ++guard) {
            if (previewer.Downloading()) {
                AwaitDownload();
                continue;
            }
            previewer.Tick();
        }
    }

    void AwaitDownload()
    {
        // A missing wakeup leaves only this helper, not the calling test, so RunQueue goes on
        // until its own limit.
        ASSERT_TRUE(wakeups.Await());
        previewer.DeliverDownload();
    }

    // Level 4 is the warning level; lines at other levels are left out.
    std::vector<std::string> Warnings() const
    {
        std::vector<std::string> out;
        for (const auto& line : log.Lines())
            if (line.level == 4) out.push_back(line.text);
        return out;
    }

    ScratchFolder root{"previewqueue"};
    ReaderState state;
    RecordingLog log;
    RecordingPreviewView view;
    Wakeups wakeups;
    TPreviewer previewer{state, log, view, wakeups.Callback()};
};

// The link's "&amp;" is turned back into "&" before the request, while the semicolon after b is
// part of the address and must not end it. The title's semicolon has to survive the queue in the
// same way.
TEST_F(PreviewQueue, ALinkStoredWithEscapedAmpersandsIsRequestedWithPlainOnesAndSemicolonsKept)
{
    LocalHttpServer server([](const HttpRequest&) { return Page("Hello"); });
    previewer.Download(7, server.Url("/page&amp;b;c"), "Title; with a semicolon");
    RunQueue();
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "/page&b;c");
    ASSERT_TRUE(PreviewExists(state, 7));
    const std::string page = vellum::test_support::FileText(PreviewFile(state, 7));
    EXPECT_NE(page.find("Hello"), std::string::npos);
    EXPECT_NE(page.find("Title; with a semicolon"), std::string::npos);
    EXPECT_TRUE(view.Shown.empty());  // a download alone shows nothing
    EXPECT_EQ(view.Repaints, 1);
}

TEST_F(PreviewQueue, AStoredPreviewOpensWithoutADownload)
{
    LocalHttpServer server([](const HttpRequest&) { return Page("Hello"); });
    ASSERT_TRUE(EnsurePreviewFolder(state, 5));
    ASSERT_TRUE(WritePreview(state, 5, "stored"));
    // The link leads to a running server, so a needless download would show up among its requests.
    previewer.OpenInBrowser(5, server.Url("/a"), "T");
    RunQueue();
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(view.Shown, (std::vector<RecordingPreviewView::Show>{{PreviewFile(state, 5), true}}));
}

// The page of item 1 is held back, which makes sure that items 2 to 4 are asked for during its
// download. Item 1 is shown when it arrives. Items 2 and 3 are still downloaded and stored, but
// item 4 has replaced them as the one to show.
TEST_F(PreviewQueue, OfItemsShownDuringADownloadOnlyTheNewestIsShown)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handler holds its own copy of the shared future, and only the request for page 1 waits
    // on it.
    LocalHttpServer server([released](const HttpRequest& request) {
        if (request.url == "/1") released.wait();
        return Page("page " + request.url);
    });
    previewer.ShowOnPage(1, server.Url("/1"), "one");
    ASSERT_TRUE(previewer.Tick());
    ASSERT_TRUE(previewer.Downloading());
    for (int id = 2; id <= 4; ++id) previewer.ShowOnPage(id, server.Url("/" + std::to_string(id)), "item");
    EXPECT_FALSE(previewer.Tick());  // nothing is taken while the download runs
    // The pump runs at the short interval while work is waiting and goes back to 1000 once the
    // queue is empty.
    EXPECT_EQ(previewer.PumpInterval(), 10);
    release.set_value();
    RunQueue();

    EXPECT_EQ(view.Shown, (std::vector<RecordingPreviewView::Show>{{PreviewFile(state, 1), false},
                                                                   {PreviewFile(state, 4), false}}));
    for (int id = 1; id <= 4; ++id) EXPECT_TRUE(PreviewExists(state, id)) << id;
    EXPECT_EQ(previewer.PumpInterval(), 1000);
}

TEST_F(PreviewQueue, RequestsAreDroppedWhileTheListIsEmpty)
{
    LocalHttpServer server([](const HttpRequest&) { return Page("Hello"); });
    view.HasRows = false;
    previewer.Download(7, server.Url("/a"), "T");
    // True means that the request was taken from the queue, not that a download began.
    EXPECT_TRUE(previewer.Tick());
    EXPECT_FALSE(previewer.Downloading());
    EXPECT_EQ(previewer.Queued(), 0u);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(PreviewExists(state, 7));
}

// The file exists and could be read, so a stored preview for item 7 would show that the scheme had
// been let through. Both requests fail like any other download, with a warning that names the link
// and the failure page.
TEST_F(PreviewQueue, NothingButWebPagesIsDownloaded)
{
    const std::string secret = root.path + "secret.txt";
    vellum::test_support::WriteFileText(secret, "secret");
    previewer.ShowOnPage(7, "file://" + secret, "T");
    previewer.Download(8, "ftp://127.0.0.1/x", "T");
    RunQueue();
    EXPECT_FALSE(PreviewExists(state, 7));
    EXPECT_FALSE(PreviewExists(state, 8));
    EXPECT_EQ(Warnings(), (std::vector<std::string>{"Náhled zprávy se nepodařilo stáhnout [file://" + secret + "]",
                                                    "Náhled zprávy se nepodařilo stáhnout [ftp://127.0.0.1/x]"}));
    EXPECT_EQ(view.FailurePages, 2);
}

TEST_F(PreviewQueue, AFailedDownloadWarnsAndShowsTheFailurePageUnlessExternal)
{
    LocalHttpServer server([](const HttpRequest&) {
        // The reply has a proper HTML body, so the status alone makes the download fail, and the
        // body is not stored as a preview.
        HttpReply r = Page("gone");
        r.status = 404;
        return r;
    });
    previewer.ShowOnPage(7, server.Url("/gone"), "T");
    RunQueue();
    previewer.OpenInBrowser(8, server.Url("/gone"), "T");
    RunQueue();
    EXPECT_EQ(Warnings(), (std::vector<std::string>{"Náhled zprávy se nepodařilo stáhnout [" + server.Url("/gone") + "]",
                                                    "Náhled zprávy se nepodařilo stáhnout [" + server.Url("/gone") + "]"}));
    // The failure page comes from ShowOnPage alone. A request for the browser ends with its
    // warning, as it has no place on the page.
    EXPECT_EQ(view.FailurePages, 1);
    EXPECT_TRUE(view.Shown.empty());
    EXPECT_FALSE(PreviewExists(state, 7));
}

// A session whose load stopped keeps nothing, and a preview is downloaded to be stored: none is
// downloaded or stored there, whoever asks. The stored ones still show. Why goes into the log, at
// the warning level with its box for the user's own request to open one in the browser.
TEST_F(PreviewQueue, ASessionThatKeepsNothingDownloadsNoneAndShowsThoseStored)
{
    LocalHttpServer server([](const HttpRequest&) { return Page("Hello"); });
    // The preview is stored before the flag is set, while the session still keeps what it is
    // given.
    ASSERT_TRUE(EnsurePreviewFolder(state, 5));
    ASSERT_TRUE(WritePreview(state, 5, "stored"));
    state.KeepsNothing = true;
    const std::string link = server.Url("/new");
    previewer.ShowOnPage(6, link, "T");
    // Running the queue after each request lets every one be handled alone, so a later item can't
    // take the place of an earlier one.
    RunQueue();
    previewer.Download(7, link, "T");
    RunQueue();
    previewer.OpenInBrowser(8, link, "T");
    RunQueue();
    previewer.ShowOnPage(5, server.Url("/stored"), "T");
    RunQueue();
    EXPECT_TRUE(server.Requests().empty());
    for (int32_t id : {6, 7, 8}) EXPECT_FALSE(std::filesystem::exists(PreviewFolder(state, id) + std::to_string(id) + ".html"));
    const std::string why = "Náhled se nestahuje: tato relace nic neuloží [" + link + "]";
    // One line for each refused request, in order: showing and plain downloading log at level 3,
    // opening in the browser at 4. Item 5 is already stored and logs nothing.
    EXPECT_EQ(log.Lines(), (std::vector<RecordingLog::Line>{{3, why}, {3, why}, {4, why}}));
    // Items 6 and 7 each bring up the failure page; item 8, meant for the browser, does not.
    EXPECT_EQ(view.FailurePages, 2);
    EXPECT_EQ(view.Shown, (std::vector<RecordingPreviewView::Show>{{PreviewFile(state, 5), false}}));
}

// The server holds its answer for up to 60 seconds, so a Shutdown that waited for the reply would
// miss the limit of 30. The second request is dropped from the queue without being sent.
TEST_F(PreviewQueue, ShutdownCancelsARunningDownload)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    LocalHttpServer server([released](const HttpRequest&) {
        released.wait_for(std::chrono::seconds(60));
        return Page("late");
    });
    previewer.Download(7, server.Url("/slow"), "T");
    previewer.Download(8, server.Url("/slow"), "T");
    ASSERT_TRUE(previewer.Tick());
    const auto started = std::chrono::steady_clock::now();
    previewer.Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(previewer.Queued(), 0u);
    // Shutdown itself ends the downloading state; no DeliverDownload is needed afterwards.
    EXPECT_FALSE(previewer.Downloading());
    // Ends the wait of a handler that may still be holding its reply, which could otherwise last
    // the full 60 seconds.
    release.set_value();
}

} // namespace
