// The program's start-up: a data folder written by the program's own table and settings save,
// with 100,000 items (the item benchmarks' rows) in 200 feeds in 20 folders and the all-items
// node as the focused node; then five starts of the program offscreen, each in a process of its
// own, timed from the process's start to the end of the start-up sequence with the main window
// and its list shown, with the peak resident memory of that process (web engine helpers, when
// any started, counted beside it), and the load of the seven tables alone for where the time and
// memory go. Printed: best and median of the five beside QuiteRSS's
// measured 0.68-0.88 s and 229 MB for the same data. Goal: at most half of both.
// Then, in one more start, the saves the program makes while it runs against the list's reload
// (the reload command on the all-items node, the list painted): an item's read flag changes and
// fdata is saved on the saver's thread, with the window idle, and with the window asking fdata
// for its record count over and over, so that the longest ask is the longest the save held the
// window up; once more with a save that does not give way. Five of each; printed: the medians.
// Goal: the save holds the window no longer than a reload takes.
#include "bench/FeedItems.h"
#include "engine/datasets/VellumMain.h"
#include "reader/TableSaver.h"
#include "reader/rssglobal.h"
#include "reader/udm.h"
#include "tests/support/ReaderPorts.h"
#include "ui/Dialogs.h"
#include "ui/NewsListModel.h"
#include "ui/TidewellApplication.h"
#include "ui/utidewell.h"

#include <QTableView>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace tidewell;
namespace fs = std::filesystem;

constexpr int kFolders = 20;
constexpr int kRuns = 5;
// QuiteRSS on the same data, as measured for the comparison.
constexpr double kPeerSecondsLow = 0.68;
constexpr double kPeerSecondsHigh = 0.88;
constexpr double kPeerMegabytes = 229;

std::string ResourcesDir()
{
    return std::string(TIDEWELL_RESOURCES);
}

// The folder as the program leaves it: tables saved with its own save, settings with its own
// settings save (the all-items node focused).
void PrepareDataFolder(const fs::path& userDir)
{
    vellum::EngineStartup();
    ReaderState state;
    state.SetFolders(ResourcesDir(), userDir.string() + "/");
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
        for (int feed = 1; feed <= feed_bench::kFeeds; ++feed) {
            dm.feeds.Append();
            dm.feeds.FieldByName("title")->SetAsString("Feed " + std::to_string(feed));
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
}

// The peak resident memory (VmHWM) of a process in kB; 0 when it cannot be read. A process's own
// peak starts afresh at its exec, unlike the rusage its parent gets, which starts from the
// parent's own size at the fork.
long PeakKilobytes(const std::string& pid)
{
    FILE* file = std::fopen(("/proc/" + pid + "/status").c_str(), "r");
    if (!file) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, file))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(file);
    return kb;
}

// Child processes of this process (the web engine's helpers, when any started): their number
// and the sum of their peaks in kB.
std::pair<int, long> ChildProcesses()
{
    int count = 0;
    long kb = 0;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        FILE* file = std::fopen((entry.path() / "stat").c_str(), "r");
        if (!file) continue;
        char buffer[512] = {};
        const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
        std::fclose(file);
        const std::string stat(buffer, n);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && std::to_string(parent) == self) {
            ++count;
            kb += PeakKilobytes(entry.path().filename().string());
        }
    }
    return {count, kb};
}

// A box in a start that nobody watches: its text goes to the error output and fails the run.
class FailingDialogs : public Dialogs {
public:
    FailingDialogs() { SetDialogs(this); }
    ~FailingDialogs() override { SetDialogs(nullptr); }
    int32_t MessageBox(QWidget*, const MessageBoxRequest& request) override
    {
        std::fprintf(stderr, "a box came up: %s\n", request.Text.c_str());
        _exit(4);
    }
};

void Report(int fd, const std::string& report)
{
    if (write(fd, report.data(), report.size()) < 0) _exit(3);
    _exit(0);
}

// Only the program's table load, as its start-up makes it: the part of the start-up that the
// data's size decides.
int RunLoadOnly(int reportFd)
{
    const auto start = std::chrono::steady_clock::now();
    vellum::EngineStartup();
    ReaderState state;
    state.SetFolders(ResourcesDir(), std::string(getenv("XDG_DATA_HOME")) + "/Tidewell 2/");
    vellum::test_support::RecordingLog log;
    vellum::test_support::RecordingUi ui;
    Tdm dm(state, log, ui);
    int64_t rows = 0;
    for (std::string_view name : ReaderTableNames) {
        vellum::TVellumTable& table = *dm.TableNamed(name);
        table.Close();
        table.LoadFromFile(state.DataDir + std::string(name) + ".dat");
        table.Open();
        rows += table.RecordCount();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Report(reportFd, std::to_string(seconds) + " " + std::to_string(PeakKilobytes("self")) + " " +
                         std::to_string(rows) + "\n");
    return 0;
}

// One start as the program makes it; reports on the descriptor and ends without shutting down.
int RunChild(int argc, char** argv, int reportFd)
{
    TidewellApplication app(argc, argv);
    FailingDialogs dialogs;
    vellum::EngineStartup();
    ReaderState state;
    ProgramOptions options;
    options.AppDir = QString::fromStdString(ResourcesDir());
    Tftidewell window(state, options);
    window.CreateForms();
    window.show();
    QTimer check;
    check.setInterval(0);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!state.Started) return;
        check.stop();
        window.repaint();
        const int rows = window.ListModel()->Rows();
        const auto [helpers, helperKb] = ChildProcesses();
        Report(reportFd, std::to_string(rows) + " " + std::to_string(helpers) + " " +
                             std::to_string(PeakKilobytes("self")) + " " + std::to_string(helperKb) + "\n");
    });
    check.start();
    return app.exec();
}

double Median(std::vector<double> values);

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Whether the fdata copy of the saves that follow holds the window up: the window asks fdata for
// its record count over and over while a save runs; the longest ask, in milliseconds.
double LongestAskWhile(Tftidewell& window, const std::function<bool()>& saving)
{
    double longest = 0;
    while (saving()) {
        const auto asked = std::chrono::steady_clock::now();
        window.dm()->fdata.RecordCount();
        longest = std::max(longest, MillisecondsSince(asked));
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
    window.dm()->fdata.RecordCount();
}

// The list's reloads and the saves, as the header says; reports the medians in milliseconds:
// the reload, a save with the window idle, the longest hold of a save that gives way, and of
// one that does not.
int RunSaveChild(int argc, char** argv, int reportFd)
{
    TidewellApplication app(argc, argv);
    FailingDialogs dialogs;
    vellum::EngineStartup();
    ReaderState state;
    ProgramOptions options;
    options.AppDir = QString::fromStdString(ResourcesDir());
    Tftidewell window(state, options);
    window.CreateForms();
    window.show();
    QTimer check;
    check.setInterval(0);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!state.Started) return;
        check.stop();
        std::vector<double> reloads;
        for (int i = 0; i < kRuns; ++i) {
            const auto start = std::chrono::steady_clock::now();
            window.a_reloadlistExecute();
            window.dlist()->viewport()->repaint();
            reloads.push_back(MillisecondsSince(start));
        }
        std::vector<double> idle;
        for (int i = 0; i < kRuns; ++i) {
            ChangeAnItem(window, i);
            const auto start = std::chrono::steady_clock::now();
            window.SaveChangedTables();
            while (window.TablesSaving()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            idle.push_back(MillisecondsSince(start));
        }
        std::vector<double> givingWay;
        for (int i = 0; i < kRuns; ++i) {
            ChangeAnItem(window, i);
            window.SaveChangedTables();
            givingWay.push_back(LongestAskWhile(window, [&] { return window.TablesSaving(); }));
        }
        std::vector<double> notGivingWay;
        for (int i = 0; i < kRuns; ++i) {
            TableSaver saver(state.DataDir);
            saver.Track("fdata", std::nullopt);
            saver.Start(false);
            notGivingWay.push_back(LongestAskWhile(window, [&] { return saver.Running(); }));
        }
        Report(reportFd, std::to_string(Median(reloads)) + " " + std::to_string(Median(idle)) + " " +
                             std::to_string(Median(givingWay)) + " " + std::to_string(Median(notGivingWay)) + "\n");
    });
    check.start();
    return app.exec();
}

struct Run {
    double Seconds = 0;
    double Megabytes = 0;
    double HelperMegabytes = 0;
    int Rows = 0;
    int Helpers = 0;
};

// Starts this program in a child mode; the time from the fork to its report, and the report.
std::pair<double, std::string> RunChildMode(const char* self, const char* mode)
{
    int fds[2];
    if (pipe(fds) != 0) std::exit(2);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execl(self, self, mode, fd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buffer[256] = {};
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    const auto end = std::chrono::steady_clock::now();
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (n <= 0) {
        std::fprintf(stderr, "the program's %s did not finish (status %d)\n", mode, status);
        std::exit(1);
    }
    return {std::chrono::duration<double>(end - start).count(), std::string(buffer, static_cast<size_t>(n))};
}

Run StartOnce(const char* self)
{
    const auto [seconds, report] = RunChildMode(self, "--child");
    Run run;
    run.Seconds = seconds;
    long kb = 0;
    long helperKb = 0;
    if (std::sscanf(report.c_str(), "%d %d %ld %ld", &run.Rows, &run.Helpers, &kb, &helperKb) != 4) std::exit(1);
    run.Megabytes = static_cast<double>(kb) / 1024.0;
    run.HelperMegabytes = static_cast<double>(helperKb) / 1024.0;
    return run;
}

double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--child") {
        int childArgc = 1;
        return RunChild(childArgc, argv, std::atoi(argv[2]));
    }
    if (argc >= 3 && std::string(argv[1]) == "--load") return RunLoadOnly(std::atoi(argv[2]));
    if (argc >= 3 && std::string(argv[1]) == "--save") {
        int childArgc = 1;
        return RunSaveChild(childArgc, argv, std::atoi(argv[2]));
    }
    char pattern[] = "/tmp/tidewell-startup-XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder) return 2;
    const fs::path root(folder);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fs::create_directories(root / "data" / "Tidewell 2");
    std::printf("Preparing 100,000 items in 200 feeds in 20 folders...\n");
    PrepareDataFolder(root / "data" / "Tidewell 2");
    std::error_code size;
    std::printf("fdata.dat: %.1f MB\n",
                static_cast<double>(fs::file_size(root / "data" / "Tidewell 2" / "data" / "fdata.dat", size)) / 1e6);

    std::vector<double> seconds;
    std::vector<double> megabytes;
    for (int i = 0; i < kRuns; ++i) {
        const Run run = StartOnce("/proc/self/exe");
        std::printf("start %d: %.3f s, %.1f MB peak resident, %d rows in the list, %d web engine helpers (%.1f MB)\n",
                    i + 1, run.Seconds, run.Megabytes, run.Rows, run.Helpers, run.HelperMegabytes);
        seconds.push_back(run.Seconds);
        megabytes.push_back(run.Megabytes);
    }
    // Where the time and the memory go: the seven tables' load alone, in a process of its own.
    std::vector<double> loadSeconds;
    std::vector<double> loadMegabytes;
    for (int i = 0; i < kRuns; ++i) {
        const auto [wall, report] = RunChildMode("/proc/self/exe", "--load");
        double inside = 0;
        long kb = 0;
        long long rows = 0;
        if (std::sscanf(report.c_str(), "%lf %ld %lld", &inside, &kb, &rows) != 3) return 1;
        loadSeconds.push_back(wall);
        loadMegabytes.push_back(static_cast<double>(kb) / 1024.0);
    }
    const double medianSeconds = Median(seconds);
    const double medianMegabytes = Median(megabytes);
    std::printf("\n%-28s %12s %12s\n", "", "Tidewell", "QuiteRSS");
    std::printf("%-28s %12.3f %12s\n", "start-up, best (s)", *std::min_element(seconds.begin(), seconds.end()), "0.68");
    std::printf("%-28s %12.3f %12s\n", "start-up, median (s)", medianSeconds, "0.68-0.88");
    std::printf("%-28s %12.1f %12.0f\n", "peak resident, best (MB)",
                *std::min_element(megabytes.begin(), megabytes.end()), kPeerMegabytes);
    std::printf("%-28s %12.1f %12.0f\n", "peak resident, median (MB)", medianMegabytes, kPeerMegabytes);
    std::printf("%-28s %12.3f\n", "  of it the table load (s)", Median(loadSeconds));
    std::printf("%-28s %12.1f\n", "  of it the table load (MB)", Median(loadMegabytes));
    std::printf("ratio of medians: time %.2f-%.2fx, memory %.2fx (goal: at most 0.5x)\n",
                medianSeconds / kPeerSecondsHigh, medianSeconds / kPeerSecondsLow, medianMegabytes / kPeerMegabytes);

    // The save while the program runs, against the list's reload.
    const auto [saveWall, saveReport] = RunChildMode("/proc/self/exe", "--save");
    double reload = 0;
    double idle = 0;
    double hold = 0;
    double fullHold = 0;
    if (std::sscanf(saveReport.c_str(), "%lf %lf %lf %lf", &reload, &idle, &hold, &fullHold) != 4) return 1;
    std::printf("\n%-52s %10.1f\n", "list reload, all items, median (ms)", reload);
    std::printf("%-52s %10.1f\n", "save of fdata, window idle, median (ms)", idle);
    std::printf("%-52s %10.1f\n", "save: longest hold of the window, median (ms)", hold);
    std::printf("%-52s %10.1f\n", "  a save that does not give way, median (ms)", fullHold);
    std::printf("hold / reload: %.2f (goal: at most 1)\n", reload > 0 ? hold / reload : 0.0);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
