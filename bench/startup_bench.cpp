// The program's start-up: a data folder written by the program's own table and settings save,
// with 100,000 items (the item benchmarks' rows) in 200 feeds in 20 folders and the all-items
// node as the focused node; then five starts of the program offscreen, each in a process of its
// own, timed from the process's start to the end of the start-up sequence with the main window
// and its list shown, with the peak resident memory of that process (web engine helpers, when
// any started, counted beside it). Printed: best and median of the five beside QuiteRSS's
// measured 0.68-0.88 s and 229 MB for the same data. Goal: at most half of both.
#include "bench/FeedItems.h"
#include "engine/datasets/VellumMain.h"
#include "reader/rssglobal.h"
#include "reader/udm.h"
#include "tests/support/ReaderPorts.h"
#include "ui/NewsListModel.h"
#include "ui/TidewellApplication.h"
#include "ui/utidewell.h"

#include <QTableView>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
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
        SaveSettings(dm, state, ui, log);
        for (std::string_view name : ReaderTableNames) {
            vellum::TVellumTable& table = *dm.TableNamed(name);
            table.Close();
            table.SaveToFile(state.DataDir + std::string(name) + ".dat", 0, 0, 0);
        }
    }
    vellum::EngineShutdown();
}

// Child processes of this process: the web engine's helpers, when any started.
int ChildProcesses()
{
    int count = 0;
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
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && std::to_string(parent) == self)
            ++count;
    }
    return count;
}

// One start as the program makes it; reports on the descriptor and ends without shutting down.
int RunChild(int argc, char** argv, int reportFd)
{
    TidewellApplication app(argc, argv);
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
        const std::string report = std::to_string(rows) + " " + std::to_string(ChildProcesses()) + "\n";
        if (write(reportFd, report.data(), report.size()) < 0) _exit(3);
        _exit(0);
    });
    check.start();
    return app.exec();
}

struct Run {
    double Seconds = 0;
    double Megabytes = 0;
    int Rows = 0;
    int Helpers = 0;
};

Run StartOnce(const char* self)
{
    int fds[2];
    if (pipe(fds) != 0) std::exit(2);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execl(self, self, "--child", fd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buffer[128] = {};
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    const auto end = std::chrono::steady_clock::now();
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    Run run;
    run.Seconds = std::chrono::duration<double>(end - start).count();
    run.Megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (n <= 0 || std::sscanf(buffer, "%d %d", &run.Rows, &run.Helpers) != 2) {
        std::fprintf(stderr, "the program did not finish its start-up (status %d)\n", status);
        std::exit(1);
    }
    return run;
}

double Median(std::vector<double> values)
{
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
        std::printf("start %d: %.3f s, %.1f MB peak resident, %d rows in the list, %d web engine helpers\n", i + 1,
                    run.Seconds, run.Megabytes, run.Rows, run.Helpers);
        seconds.push_back(run.Seconds);
        megabytes.push_back(run.Megabytes);
    }
    const double medianSeconds = Median(seconds);
    const double medianMegabytes = Median(megabytes);
    std::printf("\n%-28s %12s %12s\n", "", "Tidewell", "QuiteRSS");
    std::printf("%-28s %12.3f %12s\n", "start-up, best (s)", *std::min_element(seconds.begin(), seconds.end()), "0.68");
    std::printf("%-28s %12.3f %12s\n", "start-up, median (s)", medianSeconds, "0.68-0.88");
    std::printf("%-28s %12.1f %12.0f\n", "peak resident, best (MB)",
                *std::min_element(megabytes.begin(), megabytes.end()), kPeerMegabytes);
    std::printf("%-28s %12.1f %12.0f\n", "peak resident, median (MB)", medianMegabytes, kPeerMegabytes);
    std::printf("ratio of medians: time %.2f-%.2fx, memory %.2fx (goal: at most 0.5x)\n",
                medianSeconds / kPeerSecondsHigh, medianSeconds / kPeerSecondsLow, medianMegabytes / kPeerMegabytes);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
