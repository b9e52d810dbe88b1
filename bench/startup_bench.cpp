// Opening a large library, beside QuiteRSS on the same data in the same run. Both get 100,000
// items (the item benchmarks' rows: the same titles, links, descriptions and stamps, a third
// unread) in 200 feeds in 20 folders: Tidewell a data folder written by its own table and
// settings save, with the all-items node focused; QuiteRSS a profile whose feeds.db it created
// itself, filled through SQLite. Both are kept offline (no refresh or update check at start, the
// local server off). Then each is started several times, alternating, under one Xvfb on the same
// two cores without a network, and watched from outside the same way (bench/StartWatch.h): main
// window shown, idle, CPU time to idle, peak and settled resident memory; the data's size on
// disk beside them. Medians, and the ratios Tidewell/QuiteRSS of the medians.
//
// Before that, the steps of working with that library, timed in a Tidewell window offscreen over
// the same data (the step, its events and the list's drawing), beside SQLite's statements for the
// same work on the same data held in memory as QuiteRSS holds it: the ratio is the step over
// SQLite's statements plus the list's drawing.
//
// Then the saves the program makes while it runs, against the list's reload (the reload command
// on the all-items node, the list drawn), in a Tidewell window offscreen over the same data: an
// item's read flag changes and the changed tables are saved on the saver's thread, once with the
// window idle (the save's whole time); once with the window asking fdata for its record count at
// a point of the save's time (nine points spread over it), then reloading the list there and
// again once the save ended; once asking over and over while the save runs. The longest ask is
// the longest the save held the window up. Once more with a save that does not give way, the
// closing save's kind. Goal: the save holds the window no longer than a reload takes.
//
// Without Xvfb the program starts offscreen and no window is watched; without quiterss only
// Tidewell's figures are printed. TIDEWELL_STARTUP_BESIDE names another build of the program,
// started with the same data and watched the same way, the two taking turns at starting first
// over 8 rounds: a change's figures before and after in one run.
#include "bench/FeedItems.h"
#include "bench/SQLiteSupport.h"
#include "engine/datasets/VellumMain.h"
#include "reader/TableSaver.h"
#include "reader/rssglobal.h"
#include "reader/udm.h"
#include "tests/support/ReaderPorts.h"
#include "ui/ports/Dialogs.h"
#include "ui/main/FeedTree.h"
#include "ui/main/NewsListModel.h"
#include "ui/TidewellApplication.h"
#include "ui/main/utidewell.h"

#include <QImage>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>
#include <QTreeView>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Last: Xlib defines macros (Status, Bool, None) that the headers above must not see.
#include "bench/StartWatch.h"

namespace {

using namespace tidewell;
namespace fs = std::filesystem;
using bench_support::Check;
using bench_support::Statement;

constexpr int kFolders = 20;
constexpr int kStarts = 7;
constexpr int kLoads = 3;
constexpr int kStepRuns = 5;
// Rows the list reads at once (its first screen and more).
constexpr int kScreenRows = 64;
// The searched text: two title words in a row.
constexpr const char* kSearch = "linux open";

std::string ResourcesDir()
{
    return std::string(TIDEWELL_RESOURCES);
}

double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

uintmax_t FolderBytes(const fs::path& folder)
{
    uintmax_t bytes = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file()) bytes += entry.file_size();
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Tidewell's data folder

// The folder as the program leaves it: tables saved with its own save, settings with its own
// settings save (the all-items node focused, the local server off, no update check), and a
// registry with the automatic refresh off.
void PrepareTidewell(const fs::path& userDir, const fs::path& configDir)
{
    vellum::EngineStartup();
    ReaderState state;
    state.SetFolders(ResourcesDir(), userDir.string() + "/");
    state.ChangeSettings([](ReaderSettings& settings) {
        settings.tcpserver = false;
        settings.allowlupdate = false;
    });
    vellum::test_support::RecordingLog log;
    vellum::test_support::RecordingUi ui;
    ui.Focused = TreeNodeKeys{"L", ""};
    {
        Tdm dm(state, log, ui);
        for (int folder = 1; folder <= kFolders; ++folder) {
            dm.cats.Append();
            dm.cats.FieldByName("treeid")->SetAsString("F" + std::to_string(folder));
            dm.cats.FieldByName("lvl")->SetAsInteger(1);
            dm.cats.FieldByName("parent")->SetAsString("TOP");
            dm.cats.FieldByName("title")->SetAsString("Folder " + std::to_string(folder));
            dm.cats.Post();
        }
        // Each feed's stored counts, as the program keeps them (the tree shows them at start).
        std::map<int, int> total, unread;
        for (const feed_bench::Item& item : feed_bench::Items()) {
            ++total[item.FeedId];
            if (item.Read == 'N') ++unread[item.FeedId];
        }
        for (int feed = 1; feed <= feed_bench::kFeeds; ++feed) {
            dm.feeds.Append();
            dm.feeds.FieldByName("title")->SetAsString("Feed " + std::to_string(feed));
            dm.feeds.FieldByName("cnt")->SetAsInteger(total[feed]);
            dm.feeds.FieldByName("cntn")->SetAsInteger(unread[feed]);
            dm.feeds.FieldByName("url")->SetAsString("https://example.org/" + std::to_string(feed) + "/rss");
            dm.feeds.FieldByName("link")->SetAsString("https://example.org/" + std::to_string(feed) + "/");
            dm.feeds.FieldByName("treeid")->SetAsString("F" + std::to_string(1 + (feed - 1) % kFolders));
            dm.feeds.FieldByName("active")->SetAsString("Y");
            dm.feeds.FieldByName("isfav")->SetAsString("N");
            dm.feeds.FieldByName("dperiod")->SetAsInteger(4);
            dm.feeds.Post();
        }
        for (const feed_bench::Item& item : feed_bench::Items()) {
            vellum::TVellumTable& t = dm.fdata;
            t.Append();
            t.FieldByName("feedid")->SetAsString(std::to_string(item.FeedId));
            t.FieldByName("treeid")->SetAsString("F" + std::to_string(1 + (item.FeedId - 1) % kFolders));
            t.FieldByName("getdate")->SetAsString(item.Stamp);
            t.FieldByName("pubdate")->SetAsString(item.Stamp);
            t.FieldByName("title")->SetAsString(item.Title);
            t.FieldByName("link")->SetAsString(item.Link);
            t.FieldByName("description")->SetAsString(item.Description);
            t.FieldByName("readed")->SetAsString(std::string(1, item.Read));
            t.FieldByName("marked")->SetAsString("N");
            t.FieldByName("deleted")->SetAsString("N");
            t.FieldByName("active")->SetAsString("Y");
            t.FieldByName("isfav")->SetAsString("N");
            t.FieldByName("datalen")->SetAsLargeInt(static_cast<int64_t>(item.Description.size()));
            t.Post();
        }
        // A regular start: the first-start wizard ran long ago.
        dm.WriteSysValue(std::string(StateKeys::FirstStart), "no");
        SaveSettings(dm, state, ui, log);
        for (std::string_view name : ReaderTableNames) {
            vellum::TVellumTable& table = *dm.TableNamed(name);
            table.Close();
            table.SaveToFile(state.DataDir + std::string(name) + ".dat", 0, 0, 0);
        }
    }
    vellum::EngineShutdown();
    fs::create_directories(configDir);
    std::ofstream(configDir / "tidewell.ini") << "[Main]\nautomat=0\n";
}

// ---------------------------------------------------------------------------------------------
// The same data for SQLite: QuiteRSS's tables feeds and news

// The columns of QuiteRSS's feeds and news that the data fills, for a database QuiteRSS did not
// make (without quiterss the steps still have SQLite's side).
constexpr const char* kPeerSchema =
    "CREATE TABLE feeds(id integer primary key, text varchar, title varchar, xmlUrl varchar, htmlUrl varchar, "
    "unread integer, newCount integer, undeleteCount integer, hasChildren integer default 0, "
    "parentId integer default 0, rowToParent integer);"
    "CREATE TABLE news(id integer primary key, feedId integer, guid varchar, guidislink varchar default 'true', "
    "description varchar, content varchar, title varchar, published varchar, modified varchar, "
    "received varchar, author_name varchar, new integer default 1, read integer default 0, "
    "starred integer default 0, deleted integer default 0, link_href varchar, feedParentId integer default 0);"
    "CREATE INDEX feedId ON news(feedId);";

// QuiteRSS's id of a feed: the 20 folders take ids 1 to 20.
int PeerFeedId(int feed)
{
    return kFolders + feed;
}

int FolderOf(int feed)
{
    return 1 + (feed - 1) % kFolders;
}

// "20240312104500" as QuiteRSS stores dates, "2024-03-12T10:45:00".
std::string PeerDate(const std::string& stamp)
{
    return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + "T" + stamp.substr(8, 2) + ":" +
           stamp.substr(10, 2) + ":" + stamp.substr(12, 2);
}

// Folders as rows of feeds without an address, feeds below them by parentId, the items in news;
// the counts QuiteRSS keeps per feed and folder filled in.
void FillPeerDatabase(const fs::path& file, bool createTables)
{
    sqlite3* db = nullptr;
    Check(sqlite3_open(file.c_str(), &db), db);
    if (createTables) Check(sqlite3_exec(db, kPeerSchema, nullptr, nullptr, nullptr), db);
    std::map<int, int> total, unread;
    for (const feed_bench::Item& item : feed_bench::Items()) {
        ++total[item.FeedId];
        if (item.Read == 'N') ++unread[item.FeedId];
    }
    Check(sqlite3_exec(db, "BEGIN; DELETE FROM news; DELETE FROM feeds;", nullptr, nullptr, nullptr), db);
    {
        Statement feed(db, "INSERT INTO feeds (id, text, title, xmlUrl, htmlUrl, unread, newCount, undeleteCount, "
                           "hasChildren, parentId, rowToParent) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?)");
        auto add = [&](int id, const std::string& text, const std::string& url, const std::string& link, int unreadCount,
                       int totalCount, int children, int parent, int row) {
            sqlite3_bind_int(feed.S, 1, id);
            sqlite3_bind_text(feed.S, 2, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(feed.S, 3, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(feed.S, 4, url.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(feed.S, 5, link.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(feed.S, 6, unreadCount);
            sqlite3_bind_int(feed.S, 7, totalCount);
            sqlite3_bind_int(feed.S, 8, children);
            sqlite3_bind_int(feed.S, 9, parent);
            sqlite3_bind_int(feed.S, 10, row);
            Check(sqlite3_step(feed.S), db, SQLITE_DONE);
            sqlite3_reset(feed.S);
        };
        for (int folder = 1; folder <= kFolders; ++folder) {
            int folderTotal = 0, folderUnread = 0;
            for (int f = folder; f <= feed_bench::kFeeds; f += kFolders) {
                folderTotal += total[f];
                folderUnread += unread[f];
            }
            add(folder, "Folder " + std::to_string(folder), "", "", folderUnread, folderTotal, 1, 0, folder - 1);
        }
        for (int f = 1; f <= feed_bench::kFeeds; ++f)
            add(PeerFeedId(f), "Feed " + std::to_string(f), "https://example.org/" + std::to_string(f) + "/rss",
                "https://example.org/" + std::to_string(f) + "/", unread[f], total[f], 0, FolderOf(f),
                (f - 1) / kFolders);
    }
    {
        Statement news(db, "INSERT INTO news (feedId, guid, guidislink, description, title, published, received, "
                           "link_href, new, read, starred, deleted, feedParentId) "
                           "VALUES (?, ?, 'true', ?, ?, ?, ?, ?, 0, ?, 0, 0, ?)");
        for (const feed_bench::Item& item : feed_bench::Items()) {
            const std::string date = PeerDate(item.Stamp);
            sqlite3_bind_int(news.S, 1, PeerFeedId(item.FeedId));
            sqlite3_bind_text(news.S, 2, item.Link.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(news.S, 3, item.Description.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(news.S, 4, item.Title.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(news.S, 5, date.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(news.S, 6, date.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(news.S, 7, item.Link.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(news.S, 8, item.Read == 'N' ? 0 : 2);
            sqlite3_bind_int(news.S, 9, FolderOf(item.FeedId));
            Check(sqlite3_step(news.S), db, SQLITE_DONE);
            sqlite3_reset(news.S);
        }
    }
    Check(sqlite3_exec(db, "COMMIT; VACUUM;", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

struct PeerProfile {
    fs::path Home;
    fs::path Database;
    fs::path Settings;
    std::vector<std::string> Env() const
    {
        return {"HOME=" + Home.string(), "XDG_DATA_HOME=" + (Home / ".local/share").string(),
                "XDG_CONFIG_HOME=" + (Home / ".config").string(), "XDG_CACHE_HOME=" + (Home / ".cache").string(),
                "QT_QPA_PLATFORM"};
    }
};

PeerProfile PeerPaths(const fs::path& home)
{
    return {home, home / ".local/share/QuiteRss/QuiteRss/feeds.db", home / ".config/QuiteRss/QuiteRss.ini"};
}

// Keeps QuiteRSS offline and in the window: no refresh at start or on a timer, no update check,
// no usage statistics, nothing put in the tray. Added to the [Settings] its first start wrote.
void WritePeerSettings(const fs::path& ini)
{
    static const char* const kKeys[] = {"autoUpdatefeedsStartUp=false", "autoUpdatefeeds=false",
                                        "updateCheckEnabled=false",     "statisticsEnabled2=false",
                                        "showTrayIcon=false",           "startingTray=false",
                                        "minimizingTray=false",         "closingTray=false"};
    std::ifstream in(ini);
    std::stringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    std::string keys;
    for (const char* key : kKeys) keys += std::string(key) + "\n";
    const size_t section = content.find("[Settings]\n");
    if (section == std::string::npos)
        content += "\n[Settings]\n" + keys;
    else
        content.insert(section + 11, keys);
    fs::create_directories(ini.parent_path());
    std::ofstream(ini, std::ios::trunc) << content;
}

// QuiteRSS makes its empty profile at its first start: started once until its main window shows.
bool CreatePeerProfile(const PeerProfile& profile, const std::string& display, const std::vector<int>& cores,
                       const bench_support::WindowWatch& watch)
{
    bench_support::StartPlan plan;
    plan.Argv = {"quiterss"};
    plan.Env = profile.Env();
    plan.Env.push_back("DISPLAY=" + display);
    plan.WindowTitle = "QuiteRSS";
    plan.Cores = cores;
    plan.SettleSeconds = 0.5;
    const bench_support::StartFigures first = bench_support::WatchStart(plan, &watch);
    if (!first.Ok) std::fprintf(stderr, "QuiteRSS's first start: %s\n", first.Error.c_str());
    return first.Ok && fs::exists(profile.Database);
}

// ---------------------------------------------------------------------------------------------
// The steps in a Tidewell window, offscreen (a child mode of this program)

void Report(int fd, const std::string& report)
{
    if (write(fd, report.data(), report.size()) < 0) _exit(3);
    _exit(0);
}

// Answers every message box with Yes (the deletion's question).
class YesDialogs : public Dialogs {
public:
    int32_t MessageBox(QWidget*, const MessageBoxRequest&) override { return mrYes; }
};

using StepClock = std::chrono::steady_clock;

double Since(StepClock::time_point start)
{
    return std::chrono::duration<double>(StepClock::now() - start).count();
}

// Lets the event loop run for a while: what the last step left to do happens outside the timing.
void RunEvents(int ms)
{
    const auto start = StepClock::now();
    while (Since(start) * 1000 < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The program's window over the prepared data folder, offscreen, started and settled; message
// boxes are answered with Yes.
class StartedWindow {
public:
    StartedWindow(int& argc, char** argv, int reportFd) : app_(argc, argv), window(state, Options())
    {
        window.resize(1280, 800);
        window.CreateForms();
        window.show();
        window.activateWindow();
        const auto opened = StepClock::now();
        QTimer wake;  // the wait below looks at the clock at least once a second
        wake.start(1000);
        while (!state.Started) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (Since(opened) > 300) Report(reportFd, "error the window's start-up did not finish\n");
        }
        RunEvents(500);
    }

private:
    ProgramOptions Options()
    {
        vellum::EngineStartup();
        SetDialogs(&yes_);
        ProgramOptions options;
        options.AppDir = QString::fromStdString(ResourcesDir());
        options.FirstStartWizard = false;
        return options;
    }

    TidewellApplication app_;
    YesDialogs yes_;

public:
    ReaderState state;
    Tftidewell window;
};

// Counts the paint events a widget gets.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
    int count = 0;
};

int RunSteps(int argc, char** argv, int reportFd)
{
    StartedWindow started(argc, argv, reportFd);
    Tftidewell& window = started.window;

    QTableView* list = window.dlist();
    FeedTreeModel& tree = window.Tree();
    auto node = [&](int feed) { return FeedTreeModel::FindNodeByKey(tree.RootNode, "R" + std::to_string(feed)); };
    // The step, the events it posted and the list drawn once: the drawing its events asked for,
    // or one made here when they asked for none.
    PaintCount painted(list->viewport());
    auto timed = [&](const std::function<void()>& step) {
        const auto start = StepClock::now();
        painted.count = 0;
        step();
        QCoreApplication::processEvents();
        if (painted.count == 0) list->viewport()->repaint();
        return Since(start);
    };
    auto drawing = [&] {
        const auto start = StepClock::now();
        list->viewport()->repaint();
        return Since(start);
    };
    auto show = [&](TreeNode* at) {
        window.FocusTreeNode(at);
        window.tvchangeTimer();
        RunEvents(200);
    };
    std::string report;
    auto record = [&](const char* name, double seconds, double draw, int rows) {
        report += std::string(name) + " " + std::to_string(seconds) + " " + std::to_string(draw) + " " +
                  std::to_string(rows) + "\n";
        RunEvents(200);
    };
    for (int run = 0; run < kStepRuns; ++run) {
        // Switching feeds: from one feed to another.
        show(node(1 + 2 * run));
        double seconds = timed([&] {
            window.FocusTreeNode(node(2 + 2 * run));
            window.tvchangeTimer();
        });
        record("switch-feed", seconds, drawing(), window.ListModel()->Rows());
        // All items, sorted by date (the node's layout), from a feed.
        seconds = timed([&] { window.a_globalExecute(); });
        record("all-by-date", seconds, drawing(), window.ListModel()->Rows());
        // A search of the all-items list.
        static_cast<QLineEdit*>(window.Control(QStringLiteral("whatsearch")))->setText(QString::fromLatin1(kSearch));
        seconds = timed([&] { window.a_dosearchExecute(); });
        record("search", seconds, drawing(), window.ListModel()->Rows());
        static_cast<QLineEdit*>(window.Control(QStringLiteral("whatsearch")))->clear();
        // Marking a feed read, shown.
        show(node(100 + run));
        seconds = timed([&] { window.a_readallExecute(); });
        record("mark-feed-read", seconds, drawing(), window.ListModel()->Rows());
        // Deleting a feed, focused in the tree.
        const int feed = 150 + run;
        show(node(feed));
        window.tvx()->setFocus();
        RunEvents(50);
        const int items = window.ListModel()->Rows();
        seconds = timed([&] { window.a_deleteExecute(); });
        if (node(feed) != nullptr) Report(reportFd, "error the feed was not deleted\n");
        record("delete-feed", seconds, drawing(), items);
    }
    Report(reportFd, report);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The saves while the program runs, against the list's reload (a child mode)

double Milliseconds(StepClock::time_point start)
{
    return Since(start) * 1000;
}

// The window asks fdata for its record count over and over while a save runs, each ask an event
// of its own; the longest ask in milliseconds is the longest the save held the window up.
double LongestAskWhile(Tftidewell& window, const std::function<bool()>& saving)
{
    double longest = 0;
    while (saving()) {
        const auto asked = StepClock::now();
        window.dm()->fdata.RecordCount();
        longest = std::max(longest, Milliseconds(asked));
        QCoreApplication::processEvents();
    }
    return longest;
}

// An item's read flag changes, so that fdata is saved again.
void ChangeAnItem(Tftidewell& window, int round)
{
    vellum::TVellumQuery change;
    change.SQL().SetText(std::string("UPDATE fdata SET readed='") + (round % 2 == 0 ? "N" : "Y") + "' WHERE id=1");
    change.ExecSQL();
    window.dm()->fdata.Refresh();
}

// Reports in milliseconds: the reload's median; a save's with the window idle; the window's
// longest wait for one ask of fdata made once each at points spread over a save's time; the
// longest of the asks made one after another while a save runs (median of the runs); the
// reloads made at those points and right after the save ended (medians); the longest ask while a
// save that does not give way runs (median). Then how many of the spread asks met a save.
int RunSaves(int argc, char** argv, int reportFd)
{
    StartedWindow started(argc, argv, reportFd);
    ReaderState& state = started.state;
    Tftidewell& window = started.window;
    // The saver checks its copies between two of the window's events.
    auto untilSaved = [&] {
        while (window.TablesSaving()) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QCoreApplication::processEvents();
    };
    auto reload = [&] {
        const auto start = StepClock::now();
        window.a_reloadlistExecute();
        QCoreApplication::processEvents();
        window.dlist()->viewport()->repaint();
        return Milliseconds(start);
    };
    auto ask = [&] {
        const auto start = StepClock::now();
        window.dm()->fdata.RecordCount();
        return Milliseconds(start);
    };
    // What the start-up left unsaved goes first.
    window.SaveChangedTables();
    untilSaved();

    std::vector<double> reloads, idle, spreadAsks, reloadsInSave, reloadsAfter, asks, notGivingWay;
    for (int run = 0; run < kStepRuns; ++run) {
        reloads.push_back(reload());
        RunEvents(100);
    }
    for (int run = 0; run < kStepRuns; ++run) {
        ChangeAnItem(window, run);
        const auto start = StepClock::now();
        window.SaveChangedTables();
        if (!window.TablesSaving()) Report(reportFd, "error no save began\n");
        untilSaved();
        idle.push_back(Milliseconds(start));
    }
    const double saveMs = Median(idle);
    constexpr int kPoints = 9;
    int met = 0;
    for (int point = 1; point <= kPoints; ++point) {
        ChangeAnItem(window, point);
        window.SaveChangedTables();
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(saveMs * point / (kPoints + 1)));
        if (window.TablesSaving()) ++met;
        spreadAsks.push_back(ask());
        reloadsInSave.push_back(reload());
        untilSaved();
        reloadsAfter.push_back(reload());
    }
    for (int run = 0; run < kStepRuns; ++run) {
        ChangeAnItem(window, run);
        window.SaveChangedTables();
        asks.push_back(LongestAskWhile(window, [&] { return window.TablesSaving(); }));
        untilSaved();
    }
    for (int run = 0; run < kStepRuns; ++run) {
        TableSaver saver(state.DataDir);
        saver.Track("fdata", std::nullopt);
        saver.Start(false);
        notGivingWay.push_back(LongestAskWhile(window, [&] { return saver.Running(); }));
    }
    Report(reportFd, std::to_string(Median(reloads)) + " " + std::to_string(saveMs) + " " +
                         std::to_string(*std::max_element(spreadAsks.begin(), spreadAsks.end())) + " " +
                         std::to_string(Median(asks)) + " " + std::to_string(Median(reloadsInSave)) + " " +
                         std::to_string(Median(reloadsAfter)) + " " + std::to_string(Median(notGivingWay)) + " " +
                         std::to_string(met) + " " + std::to_string(kPoints) + "\n");
    return 0;
}

// SQLite's statements for the same steps, on the same data loaded into memory (as QuiteRSS holds
// its database): what the list needs is its row count and its first rows in order.
std::map<std::string, std::vector<double>> SqliteSteps(const fs::path& file)
{
    sqlite3* disk = nullptr;
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(file.c_str(), &disk, SQLITE_OPEN_READONLY, nullptr), disk);
    Check(sqlite3_open(":memory:", &db), db);
    sqlite3_backup* backup = sqlite3_backup_init(db, "main", disk, "main");
    sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    sqlite3_close(disk);

    const std::string columns = "SELECT id, feedId, title, published, received, author_name, link_href, read, "
                                "starred FROM news WHERE ";
    auto rows = [&](const std::string& where, const std::function<void(sqlite3_stmt*)>& bind) {
        {
            Statement count(db, "SELECT count(*) FROM news WHERE " + where);
            bind(count.S);
            Check(sqlite3_step(count.S), db, SQLITE_ROW);
        }
        Statement first(db, columns + where + " ORDER BY published DESC LIMIT " + std::to_string(kScreenRows));
        bind(first.S);
        int rc;
        while ((rc = sqlite3_step(first.S)) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(first.S); ++c) sqlite3_column_text(first.S, c);
        }
        Check(rc, db, SQLITE_DONE);
    };
    auto ofFeed = [&](int feed) {
        rows("feedId = ? AND deleted = 0", [&](sqlite3_stmt* s) { sqlite3_bind_int(s, 1, PeerFeedId(feed)); });
    };
    auto exec = [&](const std::string& sql, int feed) {
        Statement s(db, sql);
        sqlite3_bind_int(s.S, 1, PeerFeedId(feed));
        Check(sqlite3_step(s.S), db, SQLITE_DONE);
    };
    std::map<std::string, std::vector<double>> times;
    for (int run = 0; run < kStepRuns; ++run) {
        auto start = StepClock::now();
        ofFeed(2 + 2 * run);
        times["switch-feed"].push_back(Since(start));

        start = StepClock::now();
        rows("deleted = 0", [](sqlite3_stmt*) {});
        times["all-by-date"].push_back(Since(start));

        start = StepClock::now();
        const std::string pattern = std::string("%") + kSearch + "%";
        rows("deleted = 0 AND (title LIKE ?1 OR description LIKE ?1)",
             [&](sqlite3_stmt* s) { sqlite3_bind_text(s, 1, pattern.c_str(), -1, SQLITE_TRANSIENT); });
        times["search"].push_back(Since(start));

        const int readFeed = 100 + run;
        start = StepClock::now();
        exec("UPDATE news SET read = 2 WHERE feedId = ? AND read = 0 AND deleted = 0", readFeed);
        exec("UPDATE feeds SET unread = (SELECT count(*) FROM news WHERE feedId = ?1 AND read = 0 AND deleted = 0), "
             "newCount = 0 WHERE id = ?1",
             readFeed);
        ofFeed(readFeed);
        times["mark-feed-read"].push_back(Since(start));

        const int deleted = 150 + run;
        start = StepClock::now();
        exec("DELETE FROM news WHERE feedId = ?", deleted);
        exec("DELETE FROM feeds WHERE id = ?", deleted);
        ofFeed(deleted + kFolders);
        times["delete-feed"].push_back(Since(start));
    }
    sqlite3_close(db);
    return times;
}

// ---------------------------------------------------------------------------------------------
// Where the start-up's time and memory go: the seven tables' load alone (a child mode)

long OwnPeakKilobytes()
{
    return bench_support::StatusKilobytes(getpid(), "VmHWM");
}

int RunLoadOnly(int reportFd)
{
    const auto start = StepClock::now();
    vellum::EngineStartup();
    ReaderState state;
    state.SetFolders(ResourcesDir(), std::string(getenv("XDG_DATA_HOME")) + "/Tidewell 2/");
    vellum::test_support::RecordingLog log;
    vellum::test_support::RecordingUi ui;
    Tdm dm(state, log, ui);
    for (std::string_view name : ReaderTableNames) {
        vellum::TVellumTable& table = *dm.TableNamed(name);
        table.Close();
        table.LoadFromFile(state.DataDir + std::string(name) + ".dat");
        table.Open();
    }
    Report(reportFd, std::to_string(Since(start)) + " " + std::to_string(OwnPeakKilobytes()) + "\n");
    return 0;
}

// Starts this program in a child mode and returns its report.
std::string RunChildMode(const char* mode, const std::string& logFile)
{
    int fds[2];
    if (pipe(fds) != 0) std::exit(2);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The window's and the web engine's chatter goes to the log.
        if (const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600); log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        const std::string fd = std::to_string(fds[1]);
        execl("/proc/self/exe", "bench_startup", mode, fd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    int status = 0;
    const std::string report = bench_support::TakeReport(fds[0], child, status);
    if (report.empty()) {
        std::fprintf(stderr, "the child mode %s did not finish (status %d); its output is in %s\n", mode, status,
                     logFile.c_str());
        std::exit(1);
    }
    return report;
}

// ---------------------------------------------------------------------------------------------
// The start-up runs

// The cores both programs and the display run on: TIDEWELL_STARTUP_CORES ("2,3"), else the last
// two this process may use.
std::vector<int> StartCores()
{
    std::vector<int> cores;
    if (const char* text = std::getenv("TIDEWELL_STARTUP_CORES")) {
        std::stringstream list(text);
        std::string core;
        while (std::getline(list, core, ','))
            if (!core.empty()) cores.push_back(std::atoi(core.c_str()));
        if (!cores.empty()) return cores;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int core = CPU_SETSIZE - 1; core >= 0 && cores.size() < 2; --core)
            if (CPU_ISSET(core, &set)) cores.insert(cores.begin(), core);
    return cores;
}

// The root window into a PNG (the screenshots that show what was measured).
void SaveScreen(Display* display, const fs::path& file)
{
    if (!display) return;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return;
    if (image->bits_per_pixel == 32) {
        QImage shot(reinterpret_cast<const uchar*>(image->data), image->width, image->height, image->bytes_per_line,
                    QImage::Format_RGB32);
        shot.copy().save(QString::fromStdString(file.string()));
    }
    XDestroyImage(image);
}

struct ProgramRuns {
    std::vector<bench_support::StartFigures> Starts;
    double DiskMB = 0;
    std::vector<double> Of(double bench_support::StartFigures::* field) const
    {
        std::vector<double> values;
        for (const auto& start : Starts) values.push_back(start.*field);
        return values;
    }
};

void PrintStart(const char* name, int index, const bench_support::StartFigures& f)
{
    if (!f.Ok) {
        std::printf("%-9s start %d: %s\n", name, index, f.Error.c_str());
        return;
    }
    char window[32] = "     -  ";
    if (f.MappedSeconds >= 0) std::snprintf(window, sizeof window, "%6.3f s", f.MappedSeconds);
    std::printf("%-9s start %d: window %s, idle %6.3f s, CPU %6.3f s, peak %6.1f MiB, settled %6.1f MiB, "
                "%d process%s\n",
                name, index, window, f.IdleSeconds, f.CpuSeconds, f.PeakMiB, f.SettledMiB, f.Processes,
                f.Processes == 1 ? "" : "es");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--steps") {
        int childArgc = 1;
        return RunSteps(childArgc, argv, std::atoi(argv[2]));
    }
    if (argc >= 3 && std::string(argv[1]) == "--load") return RunLoadOnly(std::atoi(argv[2]));
    if (argc >= 3 && std::string(argv[1]) == "--saves") {
        int childArgc = 1;
        return RunSaves(childArgc, argv, std::atoi(argv[2]));
    }

    char pattern[] = "/tmp/tidewell-startup-XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder) return 2;
    const fs::path root(folder);
    const fs::path home = root / "tidewell";
    const fs::path dataHome = home / ".local/share";
    const fs::path configHome = home / ".config";
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The steps' window: the web views' sandbox does not run for the superuser (the program
    // itself switches it off the same way).
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    fs::create_directories(dataHome / "Tidewell 2");
    std::printf("Preparing 100,000 items in 200 feeds in 20 folders...\n");
    std::fflush(stdout);
    PrepareTidewell(dataHome / "Tidewell 2", configHome / "Tidewell 2");
    const double tidewellDisk = static_cast<double>(FolderBytes(dataHome / "Tidewell 2" / "data")) / 1e6;
    // For profiling one child mode by hand: the prepared folder is kept and nothing is timed.
    if (std::getenv("TIDEWELL_STARTUP_PREPARE_ONLY")) {
        std::printf("Prepared in %s (XDG_DATA_HOME=%s, XDG_CONFIG_HOME=%s)\n", root.c_str(), dataHome.c_str(),
                    configHome.c_str());
        return 0;
    }

    const std::vector<int> cores = StartCores();
    std::string coreText;
    for (int core : cores) coreText += (coreText.empty() ? "" : ",") + std::to_string(core);
    std::optional<bench_support::VirtualDisplay> xvfb;
    if (bench_support::OnPath("Xvfb")) xvfb.emplace(cores);
    const std::string display = xvfb ? xvfb->Name() : "";
    std::optional<bench_support::WindowWatch> watch;
    if (!display.empty()) watch.emplace(display);
    const bool haveDisplay = watch && watch->Handle();
    if (!haveDisplay) std::printf("No Xvfb: Tidewell starts offscreen, no window is watched, QuiteRSS is left out.\n");
    const bool havePeer = haveDisplay && bench_support::OnPath("quiterss");
    if (haveDisplay && !havePeer) std::printf("No quiterss on PATH: Tidewell's figures alone.\n");

    // The same data for QuiteRSS, in the profile it made itself.
    const PeerProfile peer = PeerPaths(root / "quiterss");
    fs::path sqliteFile = root / "steps.db";
    bool peerReady = false;
    if (havePeer) {
        fs::create_directories(peer.Home);
        if (CreatePeerProfile(peer, display, cores, *watch)) {
            FillPeerDatabase(peer.Database, false);
            WritePeerSettings(peer.Settings);
            sqliteFile = peer.Database;
            peerReady = true;
        } else {
            std::printf("QuiteRSS did not make its profile: Tidewell's figures alone.\n");
        }
    }
    if (!peerReady) FillPeerDatabase(sqliteFile, true);
    const double peerDisk = peerReady ? static_cast<double>(fs::file_size(peer.Database)) / 1e6 : 0;

    // The steps of working with the library.
    std::printf("Steps in a Tidewell window offscreen, %d runs each...\n", kStepRuns);
    std::fflush(stdout);
    std::map<std::string, std::vector<double>> stepSeconds, stepDrawing;
    std::map<std::string, int> stepRows;
    {
        const std::string log = (root / "steps.log").string();
        std::stringstream report(RunChildMode("--steps", log));
        if (report.str().rfind("error ", 0) == 0) {
            std::fprintf(stderr, "steps: %s(the window's output is in %s)\n", report.str().c_str() + 6, log.c_str());
            return 1;
        }
        std::string name;
        double seconds = 0, draw = 0;
        int rows = 0;
        while (report >> name >> seconds >> draw >> rows) {
            stepSeconds[name].push_back(seconds);
            stepDrawing[name].push_back(draw);
            stepRows.emplace(name, rows);
        }
    }
    const std::map<std::string, std::vector<double>> sqliteSeconds = SqliteSteps(sqliteFile);

    // The saves while the program runs.
    std::printf("Saves in a Tidewell window offscreen, %d runs each...\n", kStepRuns);
    std::fflush(stdout);
    double reloadMs = 0, saveMs = 0, spreadAskMs = 0, askMs = 0, reloadInSaveMs = 0, reloadAfterMs = 0, fullHoldMs = 0;
    int spreadMet = 0, spreadPoints = 0;
    {
        const std::string log = (root / "saves.log").string();
        const std::string report = RunChildMode("--saves", log);
        if (std::sscanf(report.c_str(), "%lf %lf %lf %lf %lf %lf %lf %d %d", &reloadMs, &saveMs, &spreadAskMs, &askMs,
                        &reloadInSaveMs, &reloadAfterMs, &fullHoldMs, &spreadMet, &spreadPoints) != 9) {
            std::fprintf(stderr, "saves: %s(the window's output is in %s)\n",
                         report.rfind("error ", 0) == 0 ? report.c_str() + 6 : report.c_str(), log.c_str());
            return 1;
        }
    }

    // The start-ups: one start of each first that is not counted (caches of fonts and files),
    // then the counted ones, alternating.
    bench_support::StartPlan tidewell;
    tidewell.Argv = {TIDEWELL_PROGRAM};
    tidewell.Env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + dataHome.string(),
                    "XDG_CONFIG_HOME=" + configHome.string(), "XDG_CACHE_HOME=" + (home / ".cache").string(),
                    "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu"};
    if (haveDisplay) {
        tidewell.Env.push_back("DISPLAY=" + display);
        tidewell.Env.push_back("QT_QPA_PLATFORM");
        tidewell.WindowTitle = std::string(AppName);
    } else {
        tidewell.Env.push_back("QT_QPA_PLATFORM=offscreen");
    }
    tidewell.Cores = cores;
    const char* besideProgram = std::getenv("TIDEWELL_STARTUP_BESIDE");
    bench_support::StartPlan beside = tidewell;
    if (besideProgram) {
        beside.Argv = {besideProgram};
        beside.LogFile = (root / "beside.log").string();
        std::printf("Beside it: %s\n", besideProgram);
    }
    bench_support::StartPlan quiterss;
    quiterss.Argv = {"quiterss"};
    quiterss.Env = peer.Env();
    quiterss.Env.push_back("DISPLAY=" + display);
    quiterss.WindowTitle = "QuiteRSS";
    quiterss.Cores = cores;
    const char* shots = std::getenv("TIDEWELL_STARTUP_SCREENSHOTS");
    // The build beside takes turns with this one at starting first, an even number of times: the
    // first start after QuiteRSS's takes longer.
    const int starts = besideProgram ? kStarts + 1 : kStarts;
    std::printf("Starts: %d each, alternating, on cores %s%s%s...\n", starts, coreText.c_str(),
                haveDisplay ? (" under Xvfb " + display).c_str() : " offscreen",
                peerReady ? ", QuiteRSS beside Tidewell" : "");
    std::fflush(stdout);
    tidewell.LogFile = (root / "tidewell.log").string();
    quiterss.LogFile = (root / "quiterss.log").string();
    ProgramRuns ours, theirs, other;
    bool ownNetwork = true;
    for (int i = 0; i <= starts; ++i) {
        if (shots && i == starts) {
            tidewell.AtSettled = [&] { SaveScreen(watch ? watch->Handle() : nullptr, fs::path(shots) / "tidewell.png"); };
            quiterss.AtSettled = [&] { SaveScreen(watch->Handle(), fs::path(shots) / "quiterss.png"); };
        }
        const auto start = [&](const bench_support::StartPlan& plan, const char* name, ProgramRuns& runs) {
            const bench_support::StartFigures t = bench_support::WatchStart(plan, haveDisplay ? &*watch : nullptr);
            if (i > 0) {
                PrintStart(name, i, t);
                if (t.Ok) runs.Starts.push_back(t);
            } else if (!t.Ok) {
                std::printf("%s: %s\n", name, t.Error.c_str());
            }
            ownNetwork = ownNetwork && t.OwnNetwork;
        };
        if (besideProgram && i % 2 == 0) start(beside, "Beside", other);
        start(tidewell, "Tidewell", ours);
        if (besideProgram && i % 2 == 1) start(beside, "Beside", other);
        if (!peerReady) continue;
        const bench_support::StartFigures q = bench_support::WatchStart(quiterss, &*watch);
        if (i > 0) {
            PrintStart("QuiteRSS", i, q);
            if (q.Ok) theirs.Starts.push_back(q);
        } else if (!q.Ok) {
            std::printf("QuiteRSS: %s\n", q.Error.c_str());
        }
        ownNetwork = ownNetwork && q.OwnNetwork;
        std::fflush(stdout);
    }
    if (!ownNetwork) std::printf("(no network namespace could be made: the programs ran with the machine's network)\n");
    std::vector<double> loadSeconds, loadMiB;
    for (int i = 0; i < kLoads; ++i) {
        double seconds = 0;
        long kb = 0;
        if (std::sscanf(RunChildMode("--load", "/dev/null").c_str(), "%lf %ld", &seconds, &kb) == 2) {
            loadSeconds.push_back(seconds);
            loadMiB.push_back(static_cast<double>(kb) / 1024.0);
        }
    }

    // The steps.
    static const char* const kStepNames[] = {"all-by-date", "mark-feed-read", "delete-feed", "search", "switch-feed"};
    std::printf("\nSteps with 100,000 items (medians of %d; Tidewell: the step, its events and the list drawn, "
                "offscreen;\nSQLite: the statements for the same work on the same data in memory; ratio: Tidewell over "
                "SQLite plus the drawing)\n",
                kStepRuns);
    std::printf("%-16s %7s %13s %13s %13s %7s\n", "step", "rows", "Tidewell ms", "drawing ms", "SQLite ms", "ratio");
    std::string stepLine = "Tidewell/SQLite steps:";
    for (const char* name : kStepNames) {
        const double ms = Median(stepSeconds[name]) * 1000;
        const double draw = Median(stepDrawing[name]) * 1000;
        const auto found = sqliteSeconds.find(name);
        const double sqliteMs = found == sqliteSeconds.end() ? 0 : Median(found->second) * 1000;
        const double ratio = sqliteMs + draw > 0 ? ms / (sqliteMs + draw) : 0;
        std::printf("%-16s %7d %13.2f %13.2f %13.2f %7.2f\n", name, stepRows[name], ms, draw, sqliteMs, ratio);
        char pair[64];
        std::snprintf(pair, sizeof pair, " %s %.2f", name, ratio);
        stepLine += pair;
    }
    std::printf("%s\n", stepLine.c_str());

    // The saves.
    const double holdMs = std::max(spreadAskMs, askMs);
    std::printf("\nSaves while the program runs, with 100,000 items (medians of %d)\n", kStepRuns);
    std::printf("%-62s %10.1f\n", "list reload, all items (ms)", reloadMs);
    std::printf("%-62s %10.1f\n", "save of the changed tables, window idle (ms)", saveMs);
    std::printf("%-62s %10.1f   (%d of %d met a save)\n", "window's wait, one ask at points over a save, longest (ms)",
                spreadAskMs, spreadMet, spreadPoints);
    std::printf("%-62s %10.1f\n", "window's wait, asking over and over during a save, longest (ms)", askMs);
    std::printf("%-62s %10.1f\n", "list reload at those points / right after the save (ms)", reloadInSaveMs);
    std::printf("%-62s %10.1f\n", "", reloadAfterMs);
    std::printf("%-62s %10.1f\n", "window's wait, a save that does not give way (closing save) (ms)", fullHoldMs);
    std::printf("save's hold of the window / reload: %.2f (goal: at most 1)\n\n", reloadMs > 0 ? holdMs / reloadMs : 0.0);

    // The start-up table.
    std::printf("\nStart-up with 100,000 items in 200 feeds (medians of %zu Tidewell and %zu QuiteRSS starts; "
                "cores %s; %s)\n",
                ours.Starts.size(), theirs.Starts.size(), coreText.c_str(),
                haveDisplay ? "one Xvfb" : "offscreen, no window watched");
    using F = bench_support::StartFigures;
    struct Row {
        const char* Name;
        double F::* Field;
        int Digits;
    };
    const Row rows[] = {{"main window shown (s)", &F::MappedSeconds, 3},
                        {"idle, list shown (s)", &F::IdleSeconds, 3},
                        {"CPU time to idle (s)", &F::CpuSeconds, 3},
                        {"peak resident (MiB)", &F::PeakMiB, 1},
                        {"settled resident (MiB)", &F::SettledMiB, 1}};
    if (theirs.Starts.empty())
        std::printf("%-26s %12s\n", "", "Tidewell");
    else
        std::printf("%-26s %12s %12s %12s\n", "", "Tidewell", "QuiteRSS", "ratio");
    std::map<std::string, double> ratios;
    for (const Row& row : rows) {
        const double a = Median(ours.Of(row.Field));
        const double b = Median(theirs.Of(row.Field));
        std::printf("%-26s ", row.Name);
        if (row.Field == &F::MappedSeconds && !haveDisplay)
            std::printf("%12s ", "-");
        else
            std::printf("%12.*f ", row.Digits, a);
        if (theirs.Starts.empty()) {
            std::printf("\n");
            continue;
        }
        std::printf("%12.*f %12.2f\n", row.Digits, b, b > 0 ? a / b : 0);
        ratios[row.Name] = b > 0 ? a / b : 0;
    }
    std::printf("%-26s %12.1f", "data on disk (MB)", tidewellDisk);
    if (peerReady) std::printf(" %12.1f %12.2f", peerDisk, tidewellDisk / peerDisk);
    std::printf("\n%-26s %12.3f\n%-26s %12.1f\n", "  table load alone (s)", Median(loadSeconds),
                "  table load alone (MiB)", Median(loadMiB));
    if (!theirs.Starts.empty() && peerDisk > 0)
        std::printf("Tidewell/QuiteRSS: idle %.2f, peak %.2f, settled %.2f, disk %.2f\n",
                    ratios["idle, list shown (s)"], ratios["peak resident (MiB)"], ratios["settled resident (MiB)"],
                    tidewellDisk / peerDisk);
    if (!other.Starts.empty()) {
        std::printf("\nThe build beside it, in the same run (medians of %zu starts)\n", other.Starts.size());
        std::printf("%-26s %12s %12s %12s\n", "", "beside", "to QuiteRSS", "Tidewell/it");
        for (const Row& row : rows) {
            const double a = Median(other.Of(row.Field));
            const double b = Median(theirs.Of(row.Field));
            const double t = Median(ours.Of(row.Field));
            std::printf("%-26s %12.*f %12.2f %12.2f\n", row.Name, row.Digits, a, b > 0 ? a / b : 0, a > 0 ? t / a : 0);
        }
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
