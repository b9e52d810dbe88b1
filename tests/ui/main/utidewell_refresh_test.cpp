// The refresh scheduler, the pump and the workers' messages, with real workers fetching from a
// server in the test process.
#include "tests/ui/UiTest.h"

#include "tests/support/LocalHttpServer.h"

#include "ui/dialogs/usrc.h"
#include "ui/dialogs/usrc2.h"
#include "ui/main/FeedTree.h"

#include "ui/status/uend.h"
#include "ui/status/ulog.h"

#include "ui_usrc.h"

#include <QApplication>
#include <QAction>
#include <QPushButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

using namespace tidewell;
using namespace tidewell::test;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;

namespace {

std::string Feed(const std::string& name, int items)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\"><channel><title>" + name +
                      "</title><link>http://127.0.0.1/</link><description>d</description>";
    for (int i = 1; i <= items; ++i)
        xml += "<item><title>" + name + " item " + std::to_string(i) + "</title><link>http://127.0.0.1/" + name +
               "/" + std::to_string(i) + "</link><description>text</description></item>";
    return xml + "</channel></rss>";
}

HttpReply Serve(const HttpRequest& request)
{
    HttpReply reply;
    if (request.url.starts_with("/feed")) {
        reply.body = Feed(request.url.substr(1), 2);
        reply.headers.emplace_back("Content-Type", "application/rss+xml");
    } else {
        reply.status = 404;
        reply.body = "missing";
    }
    return reply;
}

// Answers every feed address with the same feed at once, and no icon.
class InstantGetter final : public IFeedGetter {
public:
    explicit InstantGetter(std::string feed) : feed_(std::move(feed)) {}
    void SetSettings(const HttpSettings&) override {}
    int Get(const std::string& url, bool, const std::string&, const std::string&, std::string& content, int& errorFlag,
            int& status, size_t) override
    {
        const bool icon = url.ends_with("favicon.ico");
        content = icon ? std::string() : feed_;
        errorFlag = icon ? 1 : 0;
        status = icon ? 404 : 200;
        return errorFlag;
    }
    uint8_t ReadLocalFile(const std::string&, std::string&) override { return 1; }
    std::string LastError() const override { return {}; }
    void Cancel() override {}

private:
    const std::string feed_;
};

// Waits, at most a minute, while the condition holds; on the calling thread, without events.
void WaitWhile(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Only a hang reaches the end of its minute: it then opens the workers' gate, so that a close
// held up by it ends and the test fails instead of hanging.
class HangRescue {
public:
    explicit HangRescue(TableGate& gate)
        : thread_([this, &gate] {
              std::unique_lock lock(mutex_);
              if (changed_.wait_for(lock, std::chrono::minutes(1), [this] { return done_; })) return;
              fired_ = true;
              gate.Open();
          })
    {
    }
    ~HangRescue()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    HangRescue(const HangRescue&) = delete;
    HangRescue& operator=(const HangRescue&) = delete;

    bool Fired() const { return fired_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;  // last
};

void AddFeed(const std::string& title, const std::string& url, bool active = true, int period = 4)
{
    RunSql("INSERT INTO feeds (title, url, active, dperiod, isfav, treeid) VALUES ('" + title + "', '" + url + "', '" +
           (active ? "Y" : "N") + "', " + std::to_string(period) + ", 'N', 'F')");
}

} // namespace

class utidewell_refresh_test : public QObject {
    Q_OBJECT
private slots:
    void F5FetchesEveryFeedAndEndsTheRound()
    {
        // The feeds are held back until the round's start is seen.
        std::atomic<bool> release{false};
        LocalHttpServer server([&](const HttpRequest& request) {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return Serve(request);
        });
        Program program;
        program.Start({"cz"});
        for (int i = 1; i <= 3; ++i) AddFeed("Feed " + std::to_string(i), server.Url("/feed" + std::to_string(i)));
        QAction* refresh = program.window->Action("a_refresh");
        QVERIFY(refresh->shortcuts().contains(QKeySequence("F5")));
        refresh->trigger();
        QCOMPARE(program.window->feedQueue.Count(), size_t(3));
        QVERIFY(program.LogTexts().contains("[DEBUG] Start GET! Exp:0,1,2,3,4,5,6,7,8,9"));

        QSignalSpy ended(program.window.get(), &Tftidewell::roundEnded);
        program.window->process_feedqTimer();
        QVERIFY(program.state->Getting);
        QVERIFY(!program.window->pbdown()->isHidden());
        QCOMPARE(program.window->pbdown()->maximum(), 3);
        QVERIFY(program.window->feedQueue.Empty());
        release = true;
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 120000);
        QVERIFY(!program.state->Getting);
        QCOMPARE(CountOf("fdata"), int64_t(6));
        QCOMPARE(program.state->FeedsTested, 3);
        QCOMPARE(program.state->ItemsGot, 6);
        QCOMPARE(program.state->NewCount, 6);
        QVERIFY(program.window->pbdown()->isHidden());
        QVERIFY(program.window->pbicon()->isHidden());
        QCOMPARE(program.window->Workers()->BusyWorkerCount(), 0);
        // The home page's info shows the round's items.
        const auto* info = qobject_cast<QLabel*>(program.window->Control("idata"));
        QVERIFY(info->text().contains(QString::fromStdString(program.state->Texts.Text("totalmsgs")) + ": 6<br>"));
        // The title the worker read from the feed.
        for (int i = 1; i <= 3; ++i) QVERIFY(program.LogTexts().contains(QString("feed%1 [2]").arg(i)));

        // The shutdown waits for nothing and writes the fetched items.
        program.Exit();
        program.Start({"cz"});
        QCOMPARE(CountOf("fdata"), int64_t(6));
    }

    // Workers whose threads cannot start: the box says so and why, the reader goes on, and the
    // next refresh starts them.
    void WorkersThatCannotStartSayWhyAndTheNextRefreshStartsThem()
    {
        bool fail = true;
        Program program;
        program.MakeGetter = [&fail]() -> std::unique_ptr<IFeedGetter> {
            if (fail) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::make_unique<InstantGetter>(Feed("instant", 2));
        };
        program.Start({"cz"});
        program.window->gettimer.stop();
        // The round's items are shown on the description page: a preview would be downloaded
        // from an address where nothing listens, and its failure's box would race the checks.
        program.window->Action("a_sw1")->trigger();
        AddFeed("One", "http://127.0.0.1:1/one");
        program.window->Action("a_refresh")->trigger();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(program.dialogs.Boxes[0].Kind, MsgDlgType::Error);
        QCOMPARE(program.dialogs.Boxes[0].Text,
                 std::string("Nelze inicializovat vlákna pro stahování zdrojů!\r\rResource temporarily unavailable"));
        QVERIFY(program.state->Started);
        QVERIFY(program.window->feedQueue.Empty());

        fail = false;
        QSignalSpy ended(program.window.get(), &Tftidewell::roundEnded);
        program.window->Action("a_refresh")->trigger();
        program.window->process_feedqTimer();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 120000);
        QCOMPARE(CountOf("fdata"), int64_t(2));
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
    }

    void AFailedFetchIsLoggedAndAnInactiveFeedIsFetchedOnRequest()
    {
        LocalHttpServer server(Serve);
        Program program;
        program.Start({"cz"});
        const std::string url = server.Url("/gone");
        AddFeed("Gone", url, false);
        program.window->Action("a_refresh")->trigger();
        QVERIFY(program.window->feedQueue.Empty());  // only active feeds

        program.window->QueueFeeds(RefreshFeed{1});
        QCOMPARE(program.window->feedQueue.Count(), size_t(1));
        QSignalSpy ended(program.window.get(), &Tftidewell::roundEnded);
        program.window->process_feedqTimer();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 120000);
        const QStringList log = program.LogTexts();
        const qsizetype at = log.indexOf("Gone [0]");
        QVERIFY(at >= 0);
        QCOMPARE(log.value(at + 1), QString("  Chyba při načítání z URL [1/404]"));
        QCOMPARE(log.value(at + 2), QString::fromStdString("  " + url));
        QVERIFY(program.dialogs.Boxes.empty());
    }

    void TheFirstTickQueuesEveryActiveFeedNewestFirst()
    {
        Program program;
        program.Start({"cz"});
        program.state->Pruning = true;  // nothing is handed out meanwhile
        AddFeed("A", "http://127.0.0.1:1/a", true, 9);
        AddFeed("B", "http://127.0.0.1:1/b", false, 1);
        AddFeed("C", "http://127.0.0.1:1/c", true, 0);
        AddFeed("D", "http://127.0.0.1:1/d", true, 5);
        program.window->gettimerTimer();
        QCOMPARE(program.state->ScheduleTicks, 1);
        QCOMPARE(program.window->gettimer.interval(), 300000);
        QCOMPARE(program.window->feedQueue.Count(), size_t(3));
        QCOMPARE(program.window->feedQueue.Line(0), std::string("4;D"));
        QCOMPARE(program.window->feedQueue.Line(2), std::string("1;A"));

        program.window->process_feedqTimer();
        QCOMPARE(program.window->feedQueue.Count(), size_t(3));
        QCOMPARE(program.window->Workers()->BusyWorkerCount(), 0);

        // The next tick (minute 5) lists class 1 only.
        program.window->feedQueue.Clear();
        program.window->gettimerTimer();
        QVERIFY(program.window->feedQueue.Empty());
        QVERIFY(program.LogTexts().contains("[DEBUG] Start GET! Exp:1"));
    }

    void SwitchingAutomaticRefreshingRestartsTheTimerAndKeepsTheTicks()
    {
        Program program;
        program.Start({"cz"});
        program.window->gettimerTimer();
        program.window->gettimerTimer();
        QCOMPARE(program.state->ScheduleTicks, 2);
        QAction* automat = program.window->Action("a_automat");
        QVERIFY(automat->isChecked());
        automat->trigger();
        QVERIFY(!automat->isChecked());
        QVERIFY(!program.window->Action("a_automat2")->isChecked());
        QVERIFY(program.window->iauto()->isHidden());
        QVERIFY(program.window->gettimer.isActive());
        QCOMPARE(program.window->gettimer.interval(), 5000);
        QCOMPARE(program.state->ScheduleTicks, 2);
        program.window->gettimerTimer();  // off: takes no tick
        QCOMPARE(program.state->ScheduleTicks, 2);
        // Kept in the layout store; the registry gets it when the program closes.
        QCOMPARE(program.window->sto.Value("automat"), std::string("0"));

        program.window->Action("a_automat2")->trigger();
        QVERIFY(automat->isChecked());
        QVERIFY(!program.window->iauto()->isHidden());
        program.Exit();
        program.Start({"cz"});
        QVERIFY(program.window->Action("a_automat")->isChecked());
    }

    void TheBusyWindowsStopButtonEndsTheWaitForBusyWorkers()
    {
        std::atomic<bool> release{false};
        LocalHttpServer server([&](const HttpRequest&) {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return HttpReply{};
        });
        Program program;
        program.Start({"cz"});
        AddFeed("Slow", server.Url("/slow"));
        program.window->QueueFeeds(RefreshFeed{1});
        program.window->process_feedqTimer();
        QCOMPARE(program.window->Workers()->BusyWorkerCount(), 1);
        // The worker is inside its download: one that had not begun it yet would see the close
        // and end at once.
        QTRY_COMPARE_WITH_TIMEOUT(server.RequestCount(), size_t(1), 60000);

        // Once the busy window counts the busy worker, its stop button is pressed.
        QString counterWhileWaiting;
        QTimer press;
        press.setInterval(20);
        QObject::connect(&press, &QTimer::timeout, [&] {
            counterWhileWaiting = program.window->fend()->Counter();
            if (counterWhileWaiting.isEmpty()) return;
            press.stop();
            QTest::mouseClick(program.window->fend()->findChild<QPushButton*>("dostop"), Qt::LeftButton);
        });
        press.start();
        program.Exit();
        QCOMPARE(counterWhileWaiting, QString("Zbývá dokončit: 1"));
        QVERIFY(program.window->StopWaiting);
        QCOMPARE(program.closedCount, 1);
        QCOMPARE(program.window->fend()->Counter(), QString());
        QVERIFY(QFile::exists(program.DataFile("fdata.dat")));
        release = true;
    }

    // The busy window's stop button ends the close's wait for the workers at once, while a save
    // keeps their gate closed and waits for a moment of the window's loop that no longer runs,
    // and a worker has begun a pass that goes to the gate first: the close ends all the same.
    void TheStopButtonEndsTheCloseWhileASaveWaitsForTheWindow()
    {
        Program program;
        program.MakeGetter = [] { return std::make_unique<InstantGetter>(Feed("instant", 2)); };
        program.Start({"cz"});
        Tftidewell& window = *program.window;
        window.gettimer.stop();
        window.process_feedq.stop();
        AddFeed("Instant", "http://127.0.0.1:1/instant");
        window.QueueFeeds(RefreshFeed{1});
        QVERIFY(window.Workers());

        // From here on the window's loop does not run until the close.
        window.SaveChangedTables();
        QVERIFY(window.TablesSaving());
        WaitWhile([&] { return !window.Saver()->WaitsForMoment(); });
        QVERIFY(window.Saver()->WaitsForMoment());
        window.process_feedqTimer();
        TRSSThread* worker = window.Workers()->Worker(1);
        QVERIFY(worker);
        WaitWhile([&] { return worker->Display().Phase == WorkerPhase::Waiting; });
        QVERIFY(worker->Display().Phase != WorkerPhase::Waiting);

        HangRescue rescue(program.state->Gate);
        window.StopWaiting = true;
        program.Exit();
        QVERIFY2(!rescue.Fired(), "the close waited for the save, which waited for the window");
        QCOMPARE(program.closedCount, 1);
    }

    void AReportFromASlotWithoutWorkerOnlyCounts()
    {
        Program program;
        program.Start({"cz"});
        program.window->WMFeedDone(5, 3);
        QCOMPARE(program.state->FeedsTested, 1);
        QCOMPARE(program.state->NewCount, 0);
        QVERIFY(program.window->pbdown()->isHidden());
    }

    // A worker may be done with its feed before the pump that handed it over counts the feeds
    // out: the round has begun all the same, and ends once, with the end of a round that stored
    // items.
    void ARoundWhoseFeedCameBackAtOnceEndsOnce()
    {
        Program program;
        program.MakeGetter = [] { return std::make_unique<InstantGetter>(Feed("instant", 2)); };
        program.Start({"cz"});
        program.state->ChangeSettings([](ReaderSettings& s) { s.debugmode = true; });
        AddFeed("Instant", "http://127.0.0.1:1/instant");
        // The hand-over's log line is written before the pump counts: there the worker is let
        // finish its pass.
        auto* log = program.window->flog()->findChild<QPlainTextEdit*>("loglist");
        QVERIFY(log);
        bool waited = false;
        QObject::connect(log, &QPlainTextEdit::textChanged, [&] {
            if (waited || !log->toPlainText().endsWith("Get ID 1 launched!")) return;
            waited = true;
            WaitWhile([&] { return program.window->Workers()->WorkerBusy(1); });
        });
        QSignalSpy ended(program.window.get(), &Tftidewell::roundEnded);
        program.window->QueueFeeds(RefreshFeed{1});
        program.window->process_feedqTimer();
        QVERIFY(waited);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
        QVERIFY(!program.state->Getting);
        QCOMPARE(program.state->ItemsGotLastRound, 2);
        QCOMPARE(program.state->NewCount, 2);
        QVERIFY(program.window->delproclaunch.isActive());
        QVERIFY(program.window->pbdown()->isHidden());
        program.window->process_feedqTimer();
        program.window->process_feedqTimer();
        QCOMPARE(ended.count(), 1);
    }

    // A check that brings a new channel title renames the feed wherever it stands: its node under
    // its folder and its copies under the active and the favourite feeds, each put in its place
    // by the new name, and the header while the feed is shown; also when no new item came.
    void ANewChannelTitleRenamesEveryNodeOfTheFeedAndTheHeader()
    {
        std::atomic<int> check{0};
        LocalHttpServer server([&](const HttpRequest& request) {
            HttpReply reply;
            if (request.url != "/a") reply.status = 404;
            reply.body = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\"><channel><title>") +
                         (check.load() == 0 ? "Zeta" : "Alef") +
                         "</title><link>http://127.0.0.1/</link><description>d</description><item><title>Stálá"
                         "</title><link>http://127.0.0.1/stala</link><description>text</description></item>"
                         "</channel></rss>";
            return reply;
        });
        Program program;
        program.Start({"cz"}, false);
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 0, 'TOP', 'Zprávy')");
        RunSql("INSERT INTO feeds (title, url, active, dperiod, isfav, treeid) VALUES "
               "('Alfa', '" + server.Url("/a") + "', 'Y', 4, 'Y', 'F1')");
        RunSql("INSERT INTO feeds (title, url, active, dperiod, isfav, treeid) VALUES "
               "('Beta', '" + server.Url("/b") + "', 'Y', 4, 'Y', 'F1')");
        Tftidewell& window = *program.window;
        window.starterTimer();
        TreeNode* folder = window.FindNodeByKind(NodeFolder, "F1");
        QVERIFY(folder);
        const auto captions = [](const TreeNode* parent) {
            QStringList list;
            for (size_t i = 0; i < parent->ChildCount(); ++i)
                list << QString::fromStdString(parent->Child(i)->Data.Caption);
            return list.join('|');
        };
        const auto header = [&] { return Seen(qobject_cast<QLabel*>(window.Control("hd"))); };
        for (const TreeNode* parent : {folder, window.ActiveFeedsNode(), window.FavouritesNode()})
            QCOMPARE(captions(parent), QStringLiteral("Alfa|Beta"));
        window.FocusTreeNode(window.FindChildByKey(folder, "R1"));
        window.tvchangeTimer();
        QCOMPARE(program.state->CurrentNodeKey, std::string("R1"));
        QCOMPARE(header(), QStringLiteral("Zdroj: Alfa"));

        QSignalSpy ended(&window, &Tftidewell::roundEnded);
        const auto checkFeed = [&](int rounds) {
            window.QueueFeeds(RefreshFeed{1});
            window.process_feedqTimer();
            QTRY_COMPARE(ended.count(), rounds);
        };
        checkFeed(1);
        QCOMPARE(program.state->ItemsGotLastRound, 1);
        for (const TreeNode* parent : {folder, window.ActiveFeedsNode(), window.FavouritesNode()}) {
            QCOMPARE(captions(parent), QStringLiteral("Beta|Zeta"));
            const TreeNode* node = window.FindChildByKey(parent, "R1");
            QCOMPARE(window.Tree().data(window.Tree().IndexOf(node), Qt::DisplayRole).toString(), QStringLiteral("Zeta"));
        }
        QCOMPARE(window.dm()->GetFeedTitle(1), std::string("Zeta"));
        QCOMPARE(header(), QStringLiteral("Zdroj: Zeta"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Zeta - Tidewell"));
        QCOMPARE(window.FocusedTreeNode(), window.FindChildByKey(folder, "R1"));

        // A check with no new item.
        check = 1;
        checkFeed(2);
        QCOMPARE(program.state->ItemsGotLastRound, 0);
        for (const TreeNode* parent : {folder, window.ActiveFeedsNode(), window.FavouritesNode()})
            QCOMPARE(captions(parent), QStringLiteral("Alef|Beta"));
        QCOMPARE(header(), QStringLiteral("Zdroj: Alef"));
        QVERIFY(Seen(qobject_cast<QLabel*>(window.Control("idata"))).startsWith(QStringLiteral("Alef")));
        QCOMPARE(window.windowTitle(), QStringLiteral("Alef - Tidewell"));
    }

    // A feed's status names the failure of its last fetch, in the info panel and in the feed
    // dialog's information: an answer of 404 is an HTTP error, a page that is no feed an XML
    // error, well-formed or not, and so is a feed read only in part; a local file that is not
    // there is one that cannot be read. The result codes are not the numbers of these texts.
    void AFeedsStatusNamesTheFailureOfItsLastFetch()
    {
        LocalHttpServer server([](const HttpRequest& request) {
            HttpReply reply;
            if (request.url == "/feed.xml") {
                reply.body = Feed("good", 1);
            } else if (request.url == "/page.html") {
                // As web pages are: no XML.
                reply.body = "<html><head><title>Page</title></head><body><p>No feed here<br></body></html>";
            } else if (request.url == "/page.xhtml") {
                // As pages in XHTML are: well-formed XML.
                reply.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                             "<head><title>Page</title></head><body><p>No feed here<br/></p></body></html>";
            } else if (request.url == "/part.xml") {
                // Its second item nests deeper than the parser reads.
                std::string deep;
                for (int i = 0; i < 300; ++i) deep += "<b>";
                for (int i = 0; i < 300; ++i) deep += "</b>";
                reply.body = Feed("part", 2);
                reply.body.insert(reply.body.rfind("<description>") + 13, deep);
            } else {
                reply.status = 404;
                reply.body = "missing";
            }
            return reply;
        });
        QTemporaryDir files;
        const struct {
            const char* title;
            std::string url;
            QString cz, en;
        } feeds[] = {
            {"Good", server.Url("/feed.xml"), "OK", "OK"},
            {"Missing", server.Url("/missing.xml"), "Chyba HTTP", "HTTP error"},
            {"Page", server.Url("/page.html"), "Chyba XML", "XML error"},
            {"XHTML", server.Url("/page.xhtml"), "Chyba XML", "XML error"},
            {"Part", server.Url("/part.xml"), "Chyba XML", "XML error"},
            {"File", "file://" + files.filePath("none.xml").toStdString(), "Chyba při načítání souboru",
             "Error reading the file"},
        };
        for (const char* language : {"cz", "en"}) {
            qInfo() << language;
            const bool cz = std::string_view(language) == "cz";
            Program program;
            program.Start({language});
            Tftidewell& window = *program.window;
            window.gettimer.stop();
            // The round's items are shown on the description page: no preview is fetched.
            window.Action("a_sw1")->trigger();
            std::vector<int32_t> ids;
            for (const auto& feed : feeds) ids.push_back(window.AddFeed("TOP", feed.title, 4, feed.url));
            QSignalSpy ended(&window, &Tftidewell::roundEnded);
            window.Action("a_refresh")->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 120000);
            for (size_t i = 0; i < ids.size(); ++i) {
                const QString status = cz ? feeds[i].cz : feeds[i].en;
                qInfo() << feeds[i].title;
                window.FocusTreeNode(window.FindNodeByKind(NodeFeed, "R" + std::to_string(ids[i])));
                window.tvchangeTimer();
                const QString info = Seen(qobject_cast<QLabel*>(window.Control("idata")));
                QVERIFY2(info.split(QRegularExpression("[\\n\\x{2028}\\x{2029}]")).contains("Status: " + status),
                         qPrintable(info));

                Tfsrc& dialog = *window.fsrc();
                dialog.FeedId = ids[i];
                dialog.FormActivate();
                dialog.show();
                dialog.Form().tlinfo->click();
                QCOMPARE(dialog.fsrc2()->Value(cz ? "Výsledek" : "Result"), status);
                dialog.reject();
            }
        }
    }

    // The feed page follows every check of the feed it shows, failed or not, with or without new
    // items: on the feed's own node, and on a list of many feeds whose current item is the feed's.
    void TheFeedPageFollowsEveryCheckOfTheFeedItShows()
    {
        QTemporaryDir files;
        const QString path = files.filePath("local.xml");
        const QByteArray feed = QByteArray::fromStdString(Feed("local", 2));
        WriteFile(path, feed);
        Program program;
        program.Start({"en"});
        Tftidewell& window = *program.window;
        window.gettimer.stop();
        // The items are shown on the description page: no preview is fetched.
        window.Action("a_sw1")->trigger();
        const int32_t id = window.AddFeed("TOP", "Local", 4, "file://" + path.toStdString());
        const auto status = [&] {
            const QStringList lines = Seen(qobject_cast<QLabel*>(window.Control("idata")))
                                          .split(QRegularExpression("[\\n\\x{2028}\\x{2029}]"));
            for (const QString& line : lines)
                if (line.startsWith("Status: ")) return line.mid(8);
            return QStringLiteral("(none)");
        };
        window.FocusTreeNode(window.FindNodeByKind(NodeFeed, "R" + std::to_string(id)));
        window.tvchangeTimer();
        QCOMPARE(status(), QStringLiteral("OK"));  // never checked

        // The command acts on the tree's feed while the tree has the focus.
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        window.tvx()->setFocus();
        QTRY_VERIFY(window.tvx()->hasFocus());
        window.UpdateActionStates();

        QSignalSpy ended(&window, &Tftidewell::roundEnded);
        const auto check = [&](bool withShortcut) {
            const int rounds = ended.count() + 1;
            if (withShortcut) {
                QAction* one = window.Action("a_refrone");
                QVERIFY(one->shortcuts().contains(QKeySequence("Alt+F5")));
                QVERIFY(one->isEnabled());
                one->trigger();
            } else {
                window.QueueFeeds(RefreshFeed{id});
            }
            QCOMPARE(window.feedQueue.Count(), size_t(1));
            window.process_feedqTimer();
            QTRY_COMPARE_WITH_TIMEOUT(ended.count(), rounds, 120000);
        };
        const auto place = [&](bool there) {
            if (there)
                WriteFile(path, feed);
            else
                QVERIFY(QFile::remove(path));
        };
        const struct {
            bool fileThere;
            const char* status;
        } checks[] = {
            {true, "OK"},                       // new items
            {false, "Error reading the file"},  // failed
            {true, "OK"},                       // well again, nothing new
            {false, "Error reading the file"},
        };
        for (const auto& c : checks) {
            qInfo() << "on the feed's node:" << c.status;
            place(c.fileThere);
            check(true);
            if (QTest::currentTestFailed()) return;
            QCOMPARE(status(), QString::fromLatin1(c.status));
        }
        QCOMPARE(CountOf("fdata"), int64_t(2));

        // The list of every item shows its current item's feed.
        window.Action("a_global")->trigger();
        window.tvchangeTimer();
        QCOMPARE(window.FocusedTreeNode(), window.Tree().AllItemsNode);
        QCOMPARE(status(), QStringLiteral("Error reading the file"));
        for (const auto& c : checks) {
            qInfo() << "on the list of every item:" << c.status;
            place(c.fileThere);
            check(false);
            if (QTest::currentTestFailed()) return;
            QCOMPARE(status(), QString::fromLatin1(c.status));
        }
    }

    // The worker's last messages may still wait in the port when the pump next finds no worker
    // busy: the round ends only after they were handled.
    void TheRoundEndsAfterTheMessagesThatWait()
    {
        Program program;
        program.Start({"cz"});
        program.state->Getting = true;
        program.window->Port().Post(WM_FEEDDONE, 5, 3);
        program.window->process_feedqTimer();
        QVERIFY(!program.state->Getting);
        QCOMPARE(program.state->FeedsTested, 1);
        QApplication::processEvents();
        QCOMPARE(program.state->FeedsTested, 1);
    }

    void TheUpdateCheckIsArmedOnlyOnce()
    {
        if (!IsAdministrator()) QSKIP("the update check is armed only for an administrator");
        Program program;
        program.Start({"cz"});
        program.state->ChangeSettings([](ReaderSettings& s) { s.allowlupdate = true; });
        program.window->HideGetProgress();
        QVERIFY(program.window->autoliveu.isActive());
        QCOMPARE(program.window->autoliveu.interval(), 20000);
        program.window->autoliveu.stop();
        program.window->autoliveuTimer();
        QCOMPARE(program.window->autoliveuTag, 1);
        program.window->HideGetProgress();
        QVERIFY(!program.window->autoliveu.isActive());
    }

    void StopEmptiesTheQueue()
    {
        Program program;
        program.Start({"cz"});
        program.state->Pruning = true;
        AddFeed("A", "http://127.0.0.1:1/a");
        program.window->QueueFeeds(RefreshFeeds{{1, 1}});
        QCOMPARE(program.window->feedQueue.Count(), size_t(1));
        // The command is there while the queue holds a feed.
        program.window->UpdateActionStates();
        QVERIFY(program.window->Action("a_stop")->isEnabled());
        program.window->Action("a_stop")->trigger();
        QVERIFY(program.window->feedQueue.Empty());
        program.window->UpdateActionStates();
        QVERIFY(!program.window->Action("a_stop")->isEnabled());
    }
};

TIDEWELL_UI_TEST(utidewell_refresh_test);

#include "utidewell_refresh_test.moc"
