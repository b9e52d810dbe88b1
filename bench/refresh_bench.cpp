// A refresh round: 200 feeds of 50 items (60-character titles, 80-character links,
// 500-character descriptions, pubDate, guid) served by libmicrohttpd inside this process,
// fetched by ten workers and stored in the engine, the feeds handed out as the main window does
// (a free slot per queued feed, the port drained, the slot freed on WM_FEEDDONE). Three rounds:
// an empty store (10,000 new items), the same feeds again (none new), then 10 new items per
// feed. Beside each round, when newsboat is installed, "newsboat -x reload" from the same server
// with 10 reload threads, its cache, configuration and HOME in a folder of its own.
// Goal: each round at most 0.15x newsboat's wall time, and a round without new items cheaper
// than one with new items. BM_FetchOnly and BM_ParseOnly show what fetching and parsing alone
// cost of a round; the counters of BM_Refresh are the milliseconds the store's steps took,
// summed over the ten workers' threads; "cpu ms" beside each round is the CPU time of all its
// threads (newsboat's: of the child process).
#include "bench/FeedItems.h"
#include "reader/MessageQueue.h"
#include "reader/uthreads.h"
#include "tests/support/LocalHttpServer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tidewell;

constexpr int kFeeds = 200;
constexpr int kItems = 50;
constexpr int kNewItems = 10;

// The items of every feed, newest first: kNewItems that appear in the third round, then kItems.
struct FeedText {
    std::vector<std::string> items;  // "<item>...</item>"
};

const std::vector<FeedText>& FeedItems()
{
    static const std::vector<FeedText> feeds = [] {
        std::mt19937 rng(2026);
        std::vector<FeedText> out(kFeeds);
        for (int f = 0; f < kFeeds; ++f)
            for (int i = 0; i < kItems + kNewItems; ++i)
                out[static_cast<size_t>(f)].items.push_back(feed_bench::RssItem(
                    rng, "https://example.org/" + std::to_string(f) + "/" + std::to_string(i) + "/", i));
        return out;
    }();
    return feeds;
}

// The feed as served: before the third round its kItems older items, from then on the newest
// kItems (the kNewItems new ones first).
std::string FeedBody(int feed, bool withNew)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><title>Feed " +
                       std::to_string(feed) +
                       "</title><link>https://example.org/</link><description>Items of the benchmark</description>\n";
    const auto& items = FeedItems()[static_cast<size_t>(feed)].items;
    const int first = withNew ? 0 : kNewItems;
    for (int i = first; i < first + kItems; ++i) text += items[static_cast<size_t>(i)];
    return text + "</channel></rss>\n";
}

// Serves /feed/<n>.xml from prepared bodies; the third round's bodies once newItems is set.
class FeedServer {
public:
    FeedServer()
    {
        for (int f = 0; f < kFeeds; ++f) {
            oldBodies_.push_back(FeedBody(f, false));
            newBodies_.push_back(FeedBody(f, true));
        }
    }
    std::string Url(int feed) const { return server_.Url("/feed/" + std::to_string(feed) + ".xml"); }
    std::atomic<bool> newItems{false};

private:
    vellum::test_support::HttpReply Answer(const vellum::test_support::HttpRequest& request) const
    {
        vellum::test_support::HttpReply reply;
        int feed = -1;
        if (std::sscanf(request.url.c_str(), "/feed/%d.xml", &feed) != 1 || feed < 0 || feed >= kFeeds) {
            reply.status = 404;
            return reply;
        }
        reply.body = newItems.load() ? newBodies_[static_cast<size_t>(feed)] : oldBodies_[static_cast<size_t>(feed)];
        reply.headers.emplace_back("Content-Type", "application/rss+xml");
        return reply;
    }

    std::vector<std::string> oldBodies_;
    std::vector<std::string> newBodies_;
    vellum::test_support::LocalHttpServer server_{[this](const auto& request) { return Answer(request); }};
};

FeedServer& Server()
{
    static FeedServer server;
    return server;
}

class QuietLog final : public ILog {
public:
    void AddLog(uint8_t, const std::string&) override {}
    void Write(const std::string&) override {}
};

class NoUi final : public IUi {
public:
    void ShowNode(const std::string&) override {}
    int32_t MessageBox(const MessageBoxRequest&) override { return 0; }
    std::optional<TreeNodeKeys> FocusedNode() const override { return std::nullopt; }
};

// Time spent in each step of the store, summed over the workers' threads.
struct StoreTimes {
    static constexpr const char* kSteps[] = {"row read", "stored items", "deleted items", "row update",
                                             "filter choice", "item append"};
    std::array<std::atomic<int64_t>, 6> nanos{};
    void Reset()
    {
        for (auto& n : nanos) n = 0;
    }
};

StoreTimes& Times()
{
    static StoreTimes times;
    return times;
}

// The engine's store, each step timed into Times().
class TimedStore final : public IWorkerStore {
    template <class F> auto Timed(int step, F&& f)
    {
        const auto start = std::chrono::steady_clock::now();
        struct Add {
            int step;
            std::chrono::steady_clock::time_point start;
            ~Add()
            {
                Times().nanos[static_cast<size_t>(step)] +=
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                        .count();
            }
        } add{step, start};
        return f();
    }

public:
    bool ReadFeedRow(int32_t feedId, FeedInfo& feed) override
    {
        return Timed(0, [&] { return store_.ReadFeedRow(feedId, feed); });
    }
    std::vector<StoredItemKey> FindStoredItems(int32_t feedId, const std::vector<int32_t>& checksums) override
    {
        return Timed(1, [&] { return store_.FindStoredItems(feedId, checksums); });
    }
    std::vector<int32_t> FindDeletedItems(int32_t feedId, const std::vector<int32_t>& checksums) override
    {
        return Timed(2, [&] { return store_.FindDeletedItems(feedId, checksums); });
    }
    bool UpdateFeedSuccess(int32_t feedId, const FeedSuccessUpdate& update) override
    {
        return Timed(3, [&] { return store_.UpdateFeedSuccess(feedId, update); });
    }
    std::optional<int32_t> UpdateFeedFailure(int32_t feedId, const std::string& lastGet, int32_t resultCode) override
    {
        return Timed(3, [&] { return store_.UpdateFeedFailure(feedId, lastGet, resultCode); });
    }
    std::vector<int32_t> ReadFilterChoice(int32_t feedId) override
    {
        return Timed(4, [&] { return store_.ReadFilterChoice(feedId); });
    }
    void OpenItems() override
    {
        Timed(5, [&] {
            store_.OpenItems();
            return 0;
        });
    }
    int32_t AppendItem(const NewItemRow& row) override
    {
        return Timed(5, [&] { return store_.AppendItem(row); });
    }
    void CloseItems() noexcept override { store_.CloseItems(); }
    void EndPass() noexcept override { store_.EndPass(); }
    void LetGo() noexcept override { store_.LetGo(); }

private:
    TWorkerStore store_;
};

// The reader's tables with the 200 feeds and no items, ten workers, and the main window's
// handing out of feeds.
class Reader {
public:
    Reader()
    {
        vellum::EngineStartup();
        for (std::string_view name : ReaderTableNames) {
            vellum::TVellumTable probe;
            probe.SetTableName(std::string(name));
            if (probe.Exists()) probe.DeleteTable();
        }
        dm_ = std::make_unique<Tdm>(state_, log_, ui_);
        state_.ChangeSettings([](ReaderSettings& s) { s.maxused_slots = 10; });
        for (int f = 0; f < kFeeds; ++f) {
            dm_->feeds.Append();
            dm_->feeds.FieldByName("url")->SetAsString(Server().Url(f));
            dm_->feeds.FieldByName("title")->SetAsString("Feed " + std::to_string(f));
            dm_->feeds.FieldByName("treeid")->SetAsString("F1");
            dm_->feeds.FieldByName("active")->SetAsString("Y");
            dm_->feeds.FieldByName("isfav")->SetAsString("N");
            // Fetched before: no icon requests, which newsboat does not make either.
            dm_->feeds.FieldByName("lastget")->SetAsString("20240101000000");
            dm_->feeds.Post();
            ids_.push_back(dm_->feeds.FieldByName("id")->AsInteger());
        }
        if (!slots_.CreateWorkers()) throw std::runtime_error("workers could not be made");
    }
    ~Reader() { slots_.DestroyWorkers(); }

    // One round over every feed; the items stored.
    int64_t Refresh()
    {
        std::deque<int32_t> queue(ids_.begin(), ids_.end());
        int64_t stored = 0;
        for (size_t done = 0; done < ids_.size();) {
            for (int32_t slot; !queue.empty() && (slot = slots_.FindFreeWorker()) != -1;) {
                slots_.HandOver(slot, queue.front());
                queue.pop_front();
            }
            // A slot frees a moment after its WM_FEEDDONE: look again soon while feeds wait.
            auto message = port_.Take(queue.empty() ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(1));
            if (!message || message->Message != WM_FEEDDONE) continue;
            const auto slot = static_cast<int32_t>(message->LParam);
            const WorkerResult result = slots_.Worker(slot)->Result();
            if (result.ResultCode != ResultOk) throw std::runtime_error("a feed failed: " + result.ErrorText);
            stored += result.StoredCount;
            slots_.FreeSlot(slot);
            ++done;
        }
        return stored;
    }

private:
    ReaderState state_;
    QuietLog log_;
    NoUi ui_;
    SystemClock clock_;
    MessageQueue port_;
    std::unique_ptr<Tdm> dm_;
    std::vector<int32_t> ids_;
    WorkerServices services_{state_, port_, log_, clock_,
                             [](int32_t) -> std::unique_ptr<IWorkerStore> { return std::make_unique<TimedStore>(); }};
    WorkerSlots slots_{services_};
};

// CPU time of every thread of this process (the server's included), and of the waited-for
// children: on a loaded machine they tell changes apart that the wall times hide.
double ProcessCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double ChildrenCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

const int64_t kStoredInRound[] = {kFeeds * kItems, 0, kFeeds * kNewItems};

// Round 0, 1 or 2 of the reader, the rounds before it run untimed on a fresh store.
void BM_Refresh(benchmark::State& state)
{
    const auto round = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Server().newItems = false;
        auto reader = std::make_unique<Reader>();
        for (int before = 0; before < round; ++before) reader->Refresh();
        Server().newItems = round == 2;
        Times().Reset();
        state.ResumeTiming();
        const double cpuBefore = ProcessCpuMs();
        const int64_t stored = reader->Refresh();
        state.counters["cpu ms"] = ProcessCpuMs() - cpuBefore;
        state.PauseTiming();
        for (size_t step = 0; step < Times().nanos.size(); ++step)
            state.counters[std::string("ms ") + StoreTimes::kSteps[step]] =
                static_cast<double>(Times().nanos[step].load()) / 1e6;
        reader.reset();
        if (stored != kStoredInRound[round]) {
            state.SkipWithError(("the round stored " + std::to_string(stored) + " items, not " +
                                 std::to_string(kStoredInRound[round]))
                                    .c_str());
            break;
        }
        state.ResumeTiming();
    }
}

// The same round of "newsboat -x reload", its cache made by the rounds before it.
void BM_Newsboat(benchmark::State& state)
{
    const auto round = static_cast<int>(state.range(0));
    if (std::system("command -v newsboat >/dev/null 2>&1") != 0) {
        state.SkipWithError("newsboat is not installed: no comparison with it");
        for (auto _ : state) {
        }
        return;
    }
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("refresh-newsboat-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    {
        std::ofstream urls(home / "urls");
        for (int f = 0; f < kFeeds; ++f) urls << Server().Url(f) << "\n";
        std::ofstream(home / "config") << "reload-threads 10\n";
    }
    const std::string command = "HOME='" + home.string() + "' newsboat -x reload -u '" + (home / "urls").string() +
                                "' -c '" + (home / "cache.db").string() + "' -C '" + (home / "config").string() +
                                "' >/dev/null 2>&1";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(home / "cache.db");
        Server().newItems = false;
        for (int before = 0; before < round; ++before) std::system(command.c_str());
        Server().newItems = round == 2;
        state.ResumeTiming();
        const double cpuBefore = ChildrenCpuMs();
        const int rc = std::system(command.c_str());
        state.counters["cpu ms"] = ChildrenCpuMs() - cpuBefore;
        if (rc != 0) state.SkipWithError("newsboat failed");
    }
    std::filesystem::remove_all(home);
}

// Fetching alone: the 200 feeds by ten threads with the workers' getter.
void BM_FetchOnly(benchmark::State& state)
{
    Server().newItems = false;
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 10; ++t)
            threads.emplace_back([&] {
                HttpFeedGetter getter;
                for (int f; (f = next.fetch_add(1)) < kFeeds;) {
                    std::string content;
                    int errorFlag = 0;
                    int status = 0;
                    getter.Get(Server().Url(f), false, "", "", content, errorFlag, status);
                    benchmark::DoNotOptimize(content.data());
                }
            });
        for (auto& thread : threads) thread.join();
    }
}

// Parsing alone: the 200 feeds by ten threads, each with a parser of its own.
void BM_ParseOnly(benchmark::State& state)
{
    std::vector<std::string> bodies;
    for (int f = 0; f < kFeeds; ++f) bodies.push_back(FeedBody(f, false));
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 10; ++t)
            threads.emplace_back([&] {
                auto parser = std::make_unique<TXMLp>();
                for (int f; (f = next.fetch_add(1)) < kFeeds;) {
                    parser->Reset();
                    parser->ParseString(bodies[static_cast<size_t>(f)]);
                    for (int32_t i = 0; i < parser->ItemCount; ++i)
                        benchmark::DoNotOptimize(TRSSThread::Checksum(parser->ItemTitle[i]));
                }
            });
        for (auto& thread : threads) thread.join();
    }
}

BENCHMARK(BM_Refresh)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Newsboat)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchOnly)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

// The median of each run in milliseconds, by function name and argument ("BM_Refresh/1").
class Medians : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> byName;
    std::map<std::string, double> cpuByName;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                const std::string name =
                    run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
                byName[name] = run.GetAdjustedRealTime();
                if (auto cpu = run.counters.find("cpu ms"); cpu != run.counters.end()) cpuByName[name] = cpu->second;
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=3";
    static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, aggregatesOnly});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    Medians reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto median = [&](const std::string& name) {
        auto it = reporter.byName.find(name);
        return it == reporter.byName.end() ? -1.0 : it->second;
    };
    auto cpu = [&](const std::string& name) {
        auto it = reporter.cpuByName.find(name);
        return it == reporter.cpuByName.end() ? -1.0 : it->second;
    };
    static const char* const kRounds[] = {"empty store", "no new items", "10 new per feed"};
    std::printf("\n%-18s %12s %12s %8s %14s %14s %8s\n", "round (medians)", "reader ms", "newsboat ms", "ratio",
                "reader cpu ms", "newsboat cpu", "ratio");
    for (int round = 0; round < 3; ++round) {
        const std::string ours = "BM_Refresh/" + std::to_string(round);
        const std::string theirs = "BM_Newsboat/" + std::to_string(round);
        if (median(theirs) > 0)
            std::printf("%-18s %12.1f %12.1f %7.3fx %14.1f %14.1f %7.3fx\n", kRounds[round], median(ours),
                        median(theirs), median(ours) / median(theirs), cpu(ours), cpu(theirs),
                        cpu(ours) / cpu(theirs));
        else
            std::printf("%-18s %12.1f %12s %8s %14.1f\n", kRounds[round], median(ours), "-", "-", cpu(ours));
    }
    if (median("BM_Newsboat/0") < 0) std::printf("newsboat is not installed: the rounds ran without it\n");
    std::printf("fetch alone %.1f ms, parse alone %.1f ms\n", median("BM_FetchOnly"), median("BM_ParseOnly"));
    benchmark::Shutdown();
    return 0;
}
