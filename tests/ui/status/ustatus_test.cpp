// The status windows (workers, queue, statistics), the status-bar clock, help, the product's
// pages and the about window.
#include "tests/ui/UiTest.h"

#include "tests/support/LocalHttpServer.h"
#include "tests/support/ReaderPorts.h"

#include "platform/DateTime.h"
#include "reader/ProgramInfo.h"
#include "ui/status/uabout.h"
#include "ui/status/ugetque.h"
#include "ui/status/ustat.h"
#include "ui/status/uthrlist.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tidewell;
using namespace tidewell::test;
using vellum::test_support::FixedClock;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;
using vellum::test_support::RecordingSpawner;

namespace {

// Checks the status windows, the clock, help and the about window by triggering the main window's
// actions and reading the widgets back. Timer handlers are called directly, so a test decides when
// a queue pass or a list refresh happens instead of waiting for an interval. Downloads run in real
// workers against a local server that holds its answers, which keeps a worker busy for as long as
// a test needs to look at it. Feeds and items are put straight into the database with SQL.
const std::string SmallFeed =
    "<rss version=\"2.0\"><channel><title>T</title><item><title>a</title></item></channel></rss>";

// Tests that name a feed by number count on the first one added having the id 1.
void AddFeed(const std::string& title, const std::string& url)
{
    RunSql("INSERT INTO feeds (title, url, active, dperiod, isfav, treeid) VALUES ('" + title + "', '" + url +
           "', 'Y', 4, 'N', 'F')");
}

// A server whose answers under /slow wait until released.
struct SlowServer {
    // Declared before the server, whose handler reads it, so it is built earlier and destroyed
    // later than the server. It is atomic because the test sets it while a handler may be polling
    // it on another thread.
    std::atomic<bool> release{false};
    LocalHttpServer server{[this](const HttpRequest& request) {
        if (request.url.starts_with("/slow"))
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        HttpReply reply;
        reply.body = SmallFeed;
        return reply;
    }};
    // The body runs before the members are destroyed, so handlers still waiting can finish before
    // the server goes down. This also covers a test that returns early at a failed check.
    ~SlowServer() { release = true; }
};

// A slot without a worker counts as not downloading, so this can be polled at any moment. Slots
// count from 1, while rows of the worker list count from 0.
bool Downloading(Tftidewell& window, int32_t slot)
{
    const TRSSThread* worker = window.Workers()->Worker(slot);
    return worker && worker->Display().Phase == WorkerPhase::RowRead;
}

// Empty cells at the end are dropped and those in the middle stay: "3", "Ano", "", "" becomes "3",
// "Ano". A row that doesn't exist gives an empty list.
QStringList Row(QTreeWidget* list, int row)
{
    QStringList texts;
    QTreeWidgetItem* item = list->topLevelItem(row);
    for (int column = 0; item && column < list->columnCount(); ++column) texts.push_back(item->text(column));
    while (!texts.isEmpty() && texts.back().isEmpty()) texts.pop_back();
    return texts;
}

} // namespace

class ustatus_test : public QObject {
    Q_OBJECT
private slots:
    void BeforeTheFirstRefreshBothListsStayEmpty()
    {
        Program program;
        program.Start({"cz"});
        program.window->Action("a_thrlist")->trigger();
        program.window->Action("a_getqshow")->trigger();
        program.window->fthrlist()->refrTimer();
        program.window->fgetque()->refreshTimer();
        QCOMPARE(program.window->fthrlist()->list()->topLevelItemCount(), 0);
        QCOMPARE(program.window->fgetque()->list()->topLevelItemCount(), 0);
        // The refresh timer is tied to the window being shown: it runs while the window is open
        // and must stop once it is hidden.
        QVERIFY(program.window->fthrlist()->refr.isActive());
        program.window->fthrlist()->hide();
        QVERIFY(!program.window->fthrlist()->refr.isActive());
    }

    void WorkerRowsTellTheSlotsState_data()
    {
        QTest::addColumn<bool>("ended");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("phase");
        QTest::addColumn<QStringList>("row");
        // An ended worker shows just its slot and the yes, although the input still carries a
        // thread id and a start time.
        QTest::newRow("ended") << true << false << 0 << QStringList{"3", "Ano"};
        // The input has the same start time as the downloading row, yet the elapsed time must read
        // 0, because a waiting worker has nothing to measure.
        QTest::newRow("waiting") << false << false << 0
                                 << QStringList{"3", "Ne", "77", "Ne", "0", "Ano", "0", "0", ""};
        QTest::newRow("downloading") << false << true << 2
                                     << QStringList{"3", "Ne", "77", "Ano", "12", "Ne", "2", "1500", "http://a/f"};
    }
    void WorkerRowsTellTheSlotsState()
    {
        QFETCH(bool, ended);
        QFETCH(bool, busy);
        QFETCH(int, phase);
        QFETCH(QStringList, row);
        WorkerRowInput in;
        in.Slot = 3;
        in.Ended = ended;
        in.Busy = busy;
        in.FeedId = busy ? 12 : 0;
        in.Display.ThreadId = 77;
        in.Display.Phase = static_cast<WorkerPhase>(phase);
        in.Display.StartTime = 1000.0;
        // Times are counted in days, so 1.5 / 86400 is one and a half seconds. The downloading row
        // shows it as 1500 milliseconds.
        in.Now = 1000.0 + 1.5 / 86400.0;
        if (busy) in.Display.Url = "http://a/f";
        LocalizedTexts texts;
        QStringList got;
        for (const std::string& text : WorkerRowTexts(in, texts)) got.push_back(QString::fromStdString(text));
        QCOMPARE(got, row);
    }

    void TheBreakButtonEndsOnlyARunningDownloadAndTheFetchFails()
    {
        SlowServer slow;
        Program program;
        program.Start({"cz"});
        AddFeed("Slow", slow.server.Url("/slow"));
        program.window->QueueFeeds(RefreshFeed{1});
        program.window->process_feedqTimer();
        QTRY_VERIFY_WITH_TIMEOUT(Downloading(*program.window, 1), 10000);

        program.window->Action("a_thrlist")->trigger();
        Tfthrlist* window = program.window->fthrlist();
        QTreeWidget* list = window->list();
        QCOMPARE(list->topLevelItemCount(), 10);
        QCOMPARE(Row(list, 0).value(4), QString("1"));
        // The row is read with value(), which gives an empty text for a column that was trimmed
        // away, so a short row fails the comparison instead of stopping the program.
        QCOMPARE(Row(list, 0).value(8), QString::fromStdString(slow.server.Url("/slow")));
        // An idle worker's row leaves the button off.
        list->setCurrentItem(list->topLevelItem(1));
        window->refrTimer();
        QVERIFY(!window->tlbreak()->isEnabled());
        list->setCurrentItem(list->topLevelItem(0));
        // The refresh brings the button in line with the selected row. It must also leave the
        // selection where it was, or the click below would aim at another worker.
        window->refrTimer();
        QCOMPARE(list->currentItem(), list->topLevelItem(0));
        QVERIFY(window->tlbreak()->isEnabled());

        QTest::mouseClick(window->tlbreak(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!program.state->Getting || program.window->Workers()->BusyWorkerCount() == 0, 10000);
        program.window->process_feedqTimer();
        QTRY_VERIFY_WITH_TIMEOUT(program.LogTexts().contains("Slow [0]"), 10000);
        const QStringList log = program.LogTexts();
        // The reason for the failure stands on the line right after the feed's own. The comparison
        // stops after "[1/", so the rest of that line is left open.
        QVERIFY(log.value(log.indexOf("Slow [0]") + 1).startsWith("  Chyba při načítání z URL [1/"));

        // The worker's next download is not cancelled by the break.
        slow.release = true;
        program.window->QueueFeeds(RefreshFeed{1});
        program.window->process_feedqTimer();
        QTRY_VERIFY_WITH_TIMEOUT(program.window->Workers()->BusyWorkerCount() == 0, 10000);
        QCOMPARE(CountOf("fdata"), int64_t(1));
    }

    void TheQueueWindowShowsFetchedFeedsInBoldAboveTheQueueAndSitsOnTheStatusBar()
    {
        SlowServer slow;
        Program program;
        program.Start({"cz"});
        // With three slots, the 15 feeds split into 3 being fetched and 12 still queued. The
        // window lists both groups, so it has 15 rows, of which the first three are bold.
        program.state->ChangeSettings([](ReaderSettings& s) { s.maxused_slots = 3; });
        for (int i = 1; i <= 15; ++i) AddFeed("Feed " + std::to_string(i), slow.server.Url("/slow" + std::to_string(i)));
        program.window->a_refreshExecute();
        program.window->process_feedqTimer();
        QTRY_VERIFY_WITH_TIMEOUT(Downloading(*program.window, 1) && Downloading(*program.window, 2) &&
                                     Downloading(*program.window, 3),
                                 10000);
        QCOMPARE(program.window->feedQueue.Count(), size_t(12));

        QTest::mouseClick(program.window->pbdown(), Qt::LeftButton);
        Tfgetque* window = program.window->fgetque();
        QVERIFY(window && window->isVisible());
        QTreeWidget* list = window->list();
        QCOMPARE(list->topLevelItemCount(), 15);
        for (int row = 0; row < 15; ++row) QCOMPARE(list->topLevelItem(row)->font(0).bold(), row < 3);
        // Newest first: feeds 15, 14 and 13 are fetched, 12 heads the queue.
        QCOMPARE(list->topLevelItem(3)->text(0), QString("Feed 12"));

        QWidget* panel = program.window->findChild<QWidget*>("pbdownbox");
        // Mapping the point at the panel's full width gives the x just past its right edge, the
        // same measure as x plus width of the window's frame. The frame includes the title bar and
        // borders, so it is the outer edges that must meet.
        const int panelRight = panel->mapToGlobal(QPoint(panel->width(), 0)).x();
        const int statusTop = program.window->statusBar()->mapToGlobal(QPoint(0, 0)).y();
        QCOMPARE(window->frameGeometry().x() + window->frameGeometry().width(), panelRight);
        QCOMPARE(window->frameGeometry().y() + window->frameGeometry().height(), statusTop);
        // The held answers are let go and the workers run dry here, so no download is still open
        // when the program is torn down.
        slow.release = true;
        QTRY_VERIFY_WITH_TIMEOUT(program.window->Workers()->BusyWorkerCount() == 0, 10000);
    }

    void TheStatisticsShowTheCountsOfTheMomentItOpened()
    {
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO cats (title, treeid) VALUES ('A', 'F')");
        AddFeed("One", "http://127.0.0.1:1/1");
        AddFeed("Two", "http://127.0.0.1:1/2");
        // Each pair is deleted, then readed. Three of the four items are not deleted, and of these
        // one is unread, which gives the 3 and the 1 among the expected values.
        for (const char* flags : {"'N', 'N'", "'N', 'Y'", "'N', 'Y'", "'Y', 'Y'"})
            RunSql(std::string("INSERT INTO fdata (feedid, title, deleted, readed) VALUES (1, 't', ") + flags + ")");
        RunSql("INSERT INTO fdeleted (feedid, tcrc) VALUES (1, 5)");
        program.state->StartStamp = "20261213083005";
        program.state->FeedsTested = 7;
        program.state->ItemsGot = 9;
        program.state->ItemsGotLastRound = 2;

        QList<QStringList> rows;
        // The window is modal, so the trigger below returns only after it closes. The callback is
        // queued beforehand and runs in the window's own event loop; without its accept() the test
        // would hang.
        QTimer::singleShot(0, [&] {
            Tfstat* window = program.window->fstat();
            for (int row = 0; row < window->list()->topLevelItemCount(); ++row) rows.push_back(Row(window->list(), row));
            window->accept();
        });
        program.window->Action("a_stat")->trigger();
        QCOMPARE(rows.size(), 9);
        QCOMPARE(rows[0].value(0), QString("Spuštěno"));
        QVERIFY(rows[0].value(1).contains("8:30"));
        const QStringList values = [&] {
            QStringList v;
            for (int i = 1; i < rows.size(); ++i) v.push_back(rows[i].value(1));
            return v;
        }();
        // checked, downloaded, last round, items not deleted, unread, deleted, feeds, folders
        QCOMPARE(values, (QStringList{"7", "9", "2", "3", "1", "1", "2", QString::number(CountOf("cats"))}));

        // A second opening shows the new moment.
        program.state->FeedsTested = 8;
        // The next callback adds a single row, which has to be the first of the list when it is
        // checked. Row 1 of the window is the count of checked feeds, as row 0 holds the start
        // time.
        rows.clear();
        QTimer::singleShot(0, [&] {
            Tfstat* window = program.window->fstat();
            rows.push_back(Row(window->list(), 1));
            window->accept();
        });
        program.window->Action("a_stat")->trigger();
        QCOMPARE(rows.value(0).value(1), QString("8"));
    }

    void TheClockTurnsToMidnightAndRenewsTheDayStamps()
    {
        Program program;
        program.Start({"cz"});
        // Half a second before the new year. The display must cut the fraction off, since rounding
        // up would already show midnight.
        FixedClock clock(tw::EncodeDate(2026, 12, 31) + tw::EncodeTime(23, 59, 59, 500));
        program.window->SetStatusClock(&clock);
        QVERIFY(program.window->setclock.isActive());
        QCOMPARE(program.window->setclock.interval(), 1000);
        program.window->setclockTimer();
        QCOMPARE(program.window->stclock()->text(), QString("23:59:59"));
        QCOMPARE(program.state->TodayDate, std::string("20261231"));
        QCOMPARE(program.state->YesterdayDate, std::string("20261230"));
        // The step crosses day, month and year at once, so today becomes 20270101 and yesterday
        // has to be worked out across the year's end as 20261231.
        clock.Time = tw::EncodeDate(2027, 1, 1) + tw::EncodeTime(0, 0, 0, 400);
        program.window->setclockTimer();
        QCOMPARE(program.window->stclock()->text(), QString("0:00:00"));
        QCOMPARE(program.state->TodayDate, std::string("20270101"));
        QCOMPARE(program.state->YesterdayDate, std::string("20261231"));
        // The clock was declared after the program and is destroyed before it, so the window must
        // let go of the pointer first.
        program.window->SetStatusClock(nullptr);
    }

    void HelpOpensTheTopicOfTheOpenDialogOrTheContents()
    {
        QTemporaryDir app;
        QDir(app.path()).mkpath("hlp/tidewell2cz");
        for (const char* page : {"index.html", "12.html", "3.html"}) {
            QFile file(app.filePath(QString("hlp/tidewell2cz/") + page));
            // Opening for writing creates an empty file. That is enough, since the test looks at
            // which page is opened and not at its content.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        Program program;
        // The folder and the addresses are set before the start, because the start decides whether
        // the help actions are enabled.
        program.AppDir = app.path() + "/";
        program.Services.Home = "https://home.example/";
        program.Services.Support = "https://home.example/support/";
        program.Start({"cz"});
        RecordingSpawner spawner;
        program.window->Spawner = &spawner;
        const QString help = app.filePath("hlp/tidewell2cz/");
        // The spawner records the commands instead of running them. The page or address is the
        // last argument of the newest command.
        const auto opened = [&] { return QString::fromStdString(spawner.Started.back().back()); };

        QVERIFY(program.window->Action("a_help")->isEnabled());
        program.window->Action("a_help")->trigger();
        QCOMPARE(opened(), help + "index.html");
        program.state->CurrentHelpContext = 12;
        program.window->Action("a_help2")->trigger();
        QCOMPARE(opened(), help + "12.html");
        program.state->CurrentHelpContext = 46;  // no page of its own
        program.window->Action("a_help")->trigger();
        QCOMPARE(opened(), help + "index.html");
        // The help context is still 46 here, so opening 3.html shows that this action goes to its
        // fixed page whatever the context.
        program.window->Action("a_faq")->trigger();
        QCOMPARE(opened(), help + "3.html");
        program.window->Action("a_internet")->trigger();
        QCOMPARE(spawner.Started.back().back(), std::string("https://home.example/"));
        program.window->Action("a_support")->trigger();
        QCOMPARE(spawner.Started.back().back(), std::string("https://home.example/support/"));
        QVERIFY(program.dialogs.Boxes.empty());
        // The spawner is a local declared after the program and is gone first, so the window must
        // not keep pointing to it.
        program.window->Spawner = nullptr;
    }

    void WithoutHelpTheHelpActionsStayOff()
    {
        // The folder stays empty, so the program finds no help pages in it at its start.
        QTemporaryDir app;
        Program program;
        program.AppDir = app.path() + "/";
        program.Start({"cz"});
        QVERIFY(!program.window->Action("a_help")->isEnabled());
        QVERIFY(!program.window->Action("a_help2")->isEnabled());
    }

    void TheAboutWindowFillsItsPlaceholdersOnce()
    {
        Program program;
        program.Start({"cz"});
        QString first, info, second;
        // The about window is modal as well: the callback reads the labels while it is open and
        // then closes it, which lets the trigger return.
        QTimer::singleShot(0, [&] {
            first = program.window->fabout()->lab1()->text();
            info = program.window->fabout()->aboutinfo()->text();
            program.window->fabout()->accept();
        });
        program.window->Action("a_about")->trigger();
        QTimer::singleShot(0, [&] {
            second = program.window->fabout()->aboutinfo()->text();
            program.window->fabout()->accept();
        });
        program.window->Action("a_about")->trigger();
        QCOMPARE(first, QString("<b>Tidewell 2 beta 9</b><hr>"));
        QVERIFY(info.contains("Datum vydání: 4.5.2005"));
        QVERIFY(info.contains("Sestavení: " + QString::fromStdString(GetFileVersionText())));
        // No '#' may be left over in the text. The second opening must then give the very same
        // text, so filling it again neither repeats nor loses a part.
        QVERIFY(!info.contains('#'));
        QCOMPARE(second, info);
    }
};

TIDEWELL_UI_TEST(ustatus_test);
#include "ustatus_test.moc"
