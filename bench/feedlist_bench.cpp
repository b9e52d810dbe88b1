// Exported feed lists of 1,000 and 2,000 feeds in 50 folders: the OPML writer building the
// document and the list reader reading it back, each beside a plain libxml2 parse of the same
// document, and each size beside the other. Goal: 2,000 feeds take at most 2.5x the time of
// 1,000, for writing and for reading.
#include "reader/exchange/FeedListReader.h"
#include "reader/exchange/OpmlWriter.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kFolders = 50;

struct Feed {
    std::string title, description, url;
};

// Feeds of realistic texts: Czech titles, a sentence of description, addresses with a query.
std::vector<Feed> Feeds(int count)
{
    std::vector<Feed> feeds;
    for (int i = 0; i < count; ++i)
        feeds.push_back({"Zprávy a komentáře č. " + std::to_string(i) + " – " + std::string(20 + i % 17, 'x'),
                         "Denní přehled událostí, rozhovory & analýzy; zdroj číslo " + std::to_string(i),
                         "https://site" + std::to_string(i % 97) + ".example.cz/rss/" + std::to_string(i) +
                             "?format=rss2&limit=50"});
    return feeds;
}

std::string Write(const std::vector<Feed>& feeds)
{
    tidewell::OpmlWriter writer("Sun, 13 Dec 2026 09:00:00 GMT+01:00");
    const size_t perFolder = feeds.size() / kFolders;
    for (int f = 0; f < kFolders; ++f) {
        writer.FolderStart("Složka " + std::to_string(f));
        for (size_t i = f * perFolder; i < (f + 1) * perFolder; ++i)
            writer.Feed(feeds[i].title, feeds[i].description, feeds[i].url);
        writer.FolderEnd();
    }
    return writer.Finish();
}

const std::string& Document(int count)
{
    static const std::string small = Write(Feeds(1000));
    static const std::string large = Write(Feeds(2000));
    return count == 1000 ? small : large;
}

void BM_OpmlWrite(benchmark::State& state)
{
    const std::vector<Feed> feeds = Feeds(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string text = Write(feeds);
        benchmark::DoNotOptimize(text.data());
    }
}

void BM_ListRead(benchmark::State& state)
{
    const std::string& text = Document(static_cast<int>(state.range(0)));
    tidewell::FeedListReader reader(tidewell::FeedListOpml);
    for (auto _ : state) {
        if (!reader.ReadText(text) || reader.Rows().size() != static_cast<size_t>(state.range(0)))
            state.SkipWithError("the reader lost feeds");
        benchmark::DoNotOptimize(reader.Rows().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Libxml2Parse(benchmark::State& state)
{
    const std::string& text = Document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
        if (!doc) state.SkipWithError("libxml2 refused the document");
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_OpmlWrite)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListRead)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libxml2Parse)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's median by its name with the argument ("BM_ListRead/1000").
class MedianByArgReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medians;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=5";
    static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, aggregatesOnly});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    MedianByArgReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto median = [&](const std::string& name) {
        auto it = reporter.medians.find(name);
        return it == reporter.medians.end() ? 0.0 : it->second;
    };
    std::printf("\n%-34s %12s %12s %8s\n", "medians", "ours", "libxml2", "ratio");
    for (const char* n : {"1000", "2000"}) {
        const double parse = median(std::string("BM_Libxml2Parse/") + n);
        for (const char* what : {"BM_ListRead/", "BM_OpmlWrite/"}) {
            const double ours = median(std::string(what) + n);
            if (ours > 0 && parse > 0)
                std::printf("%-34s %9.1f us %9.1f us %7.2fx\n",
                            (std::string(what + 3) + n + " feeds / plain parse").c_str(), ours, parse, ours / parse);
        }
    }
    std::printf("\n%-34s %12s %12s %8s\n", "medians", "2000 feeds", "1000 feeds", "ratio");
    for (const char* what : {"BM_ListRead/", "BM_OpmlWrite/", "BM_Libxml2Parse/"}) {
        const double small = median(std::string(what) + "1000"), large = median(std::string(what) + "2000");
        if (small > 0 && large > 0)
            std::printf("%-34s %9.1f us %9.1f us %7.2fx (goal: at most 2.50x)\n",
                        (std::string(what + 3) + "2000 / 1000").c_str(), large, small, large / small);
    }
    benchmark::Shutdown();
    return 0;
}
