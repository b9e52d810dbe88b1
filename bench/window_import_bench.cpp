// Importing a list of 1,000 feeds in 50 folders through the program's window, as the user does
// it (File > Import OPML, the list read into the import dialog, "Import all", the summary box),
// into an empty reader: in a window on an X display (an Xvfb of its own, drawn in software, as on
// a machine without a GPU) and offscreen, each in child processes of its own, the two taking turns
// over a few rounds of one run, so that a busy moment of the machine falls on both. Timed from
// the press of "Import all" until the summary is answered and the window has drawn what followed;
// the CPU time of the program's processes beside it. Goal: on the display the import takes at most
// 1.5x the offscreen one (medians of all runs): the window is drawn a few times a second, not for
// every feed.
// No peer runs here: QuiteRSS imports a list only through its own file dialog, and fetches every
// feed it imported right away, so its import is neither driven nor timed apart the same way.
#include "engine/datasets/VellumMain.h"
#include "reader/exchange/OpmlWriter.h"
#include "reader/rssglobal.h"
#include "reader/udm.h"
#include "ui/exchange/uimprss.h"
#include "ui/main/utidewell.h"
#include "ui/ports/Dialogs.h"
#include "ui/TidewellApplication.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Last: Xlib defines macros (Status, Bool, None) that the headers above must not see.
#include "bench/StartWatch.h"

namespace {

using namespace tidewell;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFeeds = 1000;
constexpr int kFolders = 50;
// Rounds of each platform in turn, imports in each round.
constexpr int kRounds = 3;
constexpr int kRuns = 3;
// The display's import may take this many times the offscreen one.
constexpr double kGoal = 1.5;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The list: Czech titles, a sentence of description, addresses with a query, 20 to a folder.
std::string ListText()
{
    OpmlWriter writer("Sun, 13 Dec 2026 09:00:00 GMT+01:00");
    constexpr int perFolder = kFeeds / kFolders;
    for (int f = 0; f < kFolders; ++f) {
        writer.FolderStart("Složka " + std::to_string(f));
        for (int i = f * perFolder; i < (f + 1) * perFolder; ++i)
            writer.Feed("Zprávy a komentáře č. " + std::to_string(i), "Denní přehled událostí; zdroj číslo " +
                                                                        std::to_string(i),
                        "https://site" + std::to_string(i % 97) + ".example.cz/rss/" + std::to_string(i) +
                            "?format=rss2&limit=50");
        writer.FolderEnd();
    }
    return writer.Finish();
}

// ---------------------------------------------------------------------------------------------
// The import in a window (a child mode of this program)

// The file dialog answers the list, every box its first button.
class ListDialogs : public Dialogs {
public:
    explicit ListDialogs(QString list) : list_(std::move(list)) {}
    int32_t MessageBox(QWidget*, const MessageBoxRequest& request) override
    {
        ++boxes;
        return request.Buttons.empty() ? mrNone : request.Buttons.front().Result;
    }
    QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return list_; }
    QString SaveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    int boxes = 0;

private:
    QString list_;
};

void DropReaderTables()
{
    for (std::string_view name : ReaderTableNames) {
        vellum::TVellumTable probe;
        probe.SetTableName(std::string(name));
        if (probe.Exists()) probe.DeleteTable();
    }
}

// The CPU time of this process and its children (the web engine's) so far.
double TreeCpuSeconds()
{
    long long ticks = 0;
    for (int member : bench_support::ProcessTree(getpid()))
        if (const auto stat = bench_support::ReadProcStat(member)) ticks += stat->CpuTicks;
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Lets the event loop run for a while: what the start left to do happens outside the timing.
void RunEvents(int ms)
{
    const auto start = Clock::now();
    while (Since(start) * 1000 < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

std::string listFile;
// Each import's time and CPU time, in seconds.
std::vector<std::pair<double, double>> imports;

// One import of the list into an empty reader, in a window started and settled for it.
void BM_WindowImport(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
        DropReaderTables();
        ListDialogs dialogs(QString::fromStdString(listFile));
        SetDialogs(&dialogs);
        ReaderState reader;
        ProgramOptions options;
        options.AppDir = QStringLiteral(TIDEWELL_RESOURCES);
        options.FirstStartWizard = false;
        options.Arguments = {QStringLiteral("cz")};
        {
            Tftidewell window(reader, options);
            window.resize(1280, 800);
            window.CreateForms();
            window.show();
            const auto opened = Clock::now();
            while (!reader.Started && Since(opened) < 300)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (!reader.Started) {
                state.SkipWithError("the window's start-up did not finish");
                break;
            }
            RunEvents(1000);

            // "Import all" once the dialog has read the list; the clock starts there.
            Clock::time_point pressed;
            double cpuAtPress = 0;
            QTimer press;
            press.setInterval(5);
            QObject::connect(&press, &QTimer::timeout, [&] {
                auto* dialog = qobject_cast<Tfimprss*>(QApplication::activeModalWidget());
                if (!dialog || dialog->StatusText().isEmpty()) return;
                press.stop();
                cpuAtPress = TreeCpuSeconds();
                pressed = Clock::now();
                dialog->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
            });
            press.start();
            window.Action(QStringLiteral("a_impopml"))->trigger();
            // What the import's end asked to be drawn.
            QCoreApplication::processEvents();
            const double seconds = Since(pressed);
            const double cpu = TreeCpuSeconds() - cpuAtPress;
            vellum::TVellumQuery count;
            count.SQL().SetText("SELECT COUNT(*) AS n FROM feeds");
            count.Open();
            const int64_t feeds = count.FieldByName("n")->AsInteger();
            if (feeds != kFeeds) state.SkipWithError(("the import added " + std::to_string(feeds) + " feeds").c_str());
            state.SetIterationTime(seconds);
            state.counters["cpu_s"] = cpu;
            imports.emplace_back(seconds, cpu);
            window.a_exitExecute();
        }
        SetDialogs(nullptr);
    }
}

int RunImports(int argc, char** argv, const char* platform, int reportFd)
{
    TidewellApplication app(argc, argv);
    vellum::EngineStartup();
    benchmark::RegisterBenchmark((std::string("BM_WindowImport/") + platform).c_str(), BM_WindowImport)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(kRuns)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    std::string report;
    for (const auto& [seconds, cpu] : imports) report += std::to_string(seconds) + " " + std::to_string(cpu) + "\n";
    if (write(reportFd, report.data(), report.size()) < 0) return 3;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The runs

// Each import's time and CPU time, in seconds, of one platform.
struct Figures {
    std::vector<double> Seconds;
    std::vector<double> CpuSeconds;
    bool Ok() const { return !Seconds.empty(); }
};

double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs the imports in a child on the platform, with the environment's changes; adds its figures.
void RunChild(const char* platform, const std::vector<std::string>& env, Figures& figures)
{
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string file = listFile;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (const std::string& change : env) {
            const size_t equals = change.find('=');
            if (equals == std::string::npos)
                unsetenv(change.c_str());
            else
                setenv(change.substr(0, equals).c_str(), change.substr(equals + 1).c_str(), 1);
        }
        const std::string fd = std::to_string(fds[1]);
        execl("/proc/self/exe", "bench_window_import", "--imports", platform, fd.c_str(), file.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    int status = 0;
    std::istringstream report(bench_support::TakeReport(fds[0], child, status));
    double seconds = 0, cpu = 0;
    while (report >> seconds >> cpu) {
        figures.Seconds.push_back(seconds);
        figures.CpuSeconds.push_back(cpu);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 5 && std::string(argv[1]) == "--imports") {
        listFile = argv[4];
        int childArgc = 1;
        return RunImports(childArgc, argv, argv[2], std::atoi(argv[3]));
    }

    char pattern[] = "/tmp/tidewell-import-XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder) return 2;
    listFile = (fs::path(folder) / "feeds.opml").string();
    std::ofstream(listFile, std::ios::binary) << ListText();
    // The web views' sandbox does not run for the superuser (the program switches it off the same way).
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);

    std::optional<bench_support::VirtualDisplay> xvfb;
    if (bench_support::OnPath("Xvfb")) xvfb.emplace(std::vector<int>{});
    const std::string display = xvfb ? xvfb->Name() : "";
    std::printf("Importing %d feeds in %d folders through the window, %d rounds of %d runs each...\n", kFeeds,
                kFolders, kRounds, kRuns);
    if (display.empty()) std::printf("No Xvfb: the import offscreen alone.\n");
    std::fflush(stdout);
    Figures shown, offscreen;
    for (int round = 0; round < kRounds; ++round) {
        if (!display.empty()) RunChild("xcb", {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display}, shown);
        RunChild("offscreen", {"QT_QPA_PLATFORM=offscreen", "DISPLAY"}, offscreen);
        std::fflush(stdout);
    }
    fs::remove_all(folder);

    std::printf("\n%-36s %12s %10s %6s\n", "medians", "time", "CPU", "runs");
    for (const auto& [name, figures] : {std::pair<std::string, const Figures&>{"under Xvfb " + display, shown},
                                        std::pair<std::string, const Figures&>{"offscreen", offscreen}})
        if (figures.Ok())
            std::printf("%-36s %9.1f ms %8.2f s %6zu\n", name.c_str(), Median(figures.Seconds) * 1000,
                        Median(figures.CpuSeconds), figures.Seconds.size());
    if (shown.Ok() && offscreen.Ok())
        std::printf("%-36s %9.2fx %9.2fx (goal: time at most %.2fx)\n", "Xvfb / offscreen",
                    Median(shown.Seconds) / Median(offscreen.Seconds),
                    Median(shown.CpuSeconds) / Median(offscreen.CpuSeconds), kGoal);
    return shown.Ok() || offscreen.Ok() ? 0 : 1;
}
