// The feed parser beside a plain libxml2 DOM parse of the same 200-item RSS 2.0 feed (60-character
// titles, 80-character links, 500-character descriptions, pubDate, guid), and beside Python's
// feedparser when python3-feedparser is installed. Goal: TXMLp within 1.2x of the plain DOM.
#include "bench/FeedItems.h"
#include "reader/usuperxml.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

namespace {

constexpr int kItems = 200;

const std::string& Feed()
{
    static const std::string feed = [] {
        std::mt19937 rng(2025);
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel>"
                           "<title>Benchmark feed</title><link>https://example.org/</link>"
                           "<description>Items of the benchmark</description>\n";
        for (int i = 0; i < kItems; ++i)
            text += feed_bench::RssItem(rng, "https://example.org/" + std::to_string(i) + "/", i);
        return text + "</channel></rss>\n";
    }();
    return feed;
}

void BM_TXMLp(benchmark::State& state)
{
    auto parser = std::make_unique<tidewell::TXMLp>();
    for (auto _ : state) {
        parser->Reset();
        parser->ParseString(Feed());
        if (parser->ItemCount != kItems) state.SkipWithError("the parser lost items");
        benchmark::DoNotOptimize(parser->ItemTitle[kItems - 1].data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Feed().size()));
}

// The same bytes as a libxml2 DOM, the five fields of every item copied into strings.
struct PlainItem {
    std::string title, link, description, pubDate, guid;
};

std::string TextOf(const xmlNode* node)
{
    std::string text;
    for (const xmlNode* c = node->children; c; c = c->next)
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            text += reinterpret_cast<const char*>(c->content);
    return text;
}

void BM_Libxml2Dom(benchmark::State& state)
{
    std::vector<PlainItem> items(kItems);
    for (auto _ : state) {
        const std::string& feed = Feed();
        xmlDoc* doc = xmlReadMemory(feed.data(), static_cast<int>(feed.size()), nullptr, nullptr, XML_PARSE_NONET);
        int count = 0;
        for (const xmlNode* ch = xmlDocGetRootElement(doc)->children; ch; ch = ch->next) {
            if (ch->type != XML_ELEMENT_NODE || xmlStrcmp(ch->name, BAD_CAST "channel") != 0) continue;
            for (const xmlNode* it = ch->children; it; it = it->next) {
                if (it->type != XML_ELEMENT_NODE || xmlStrcmp(it->name, BAD_CAST "item") != 0) continue;
                PlainItem& item = items[static_cast<size_t>(count++ % kItems)];
                for (const xmlNode* f = it->children; f; f = f->next) {
                    if (f->type != XML_ELEMENT_NODE) continue;
                    if (!xmlStrcmp(f->name, BAD_CAST "title")) item.title = TextOf(f);
                    else if (!xmlStrcmp(f->name, BAD_CAST "link")) item.link = TextOf(f);
                    else if (!xmlStrcmp(f->name, BAD_CAST "description")) item.description = TextOf(f);
                    else if (!xmlStrcmp(f->name, BAD_CAST "pubDate")) item.pubDate = TextOf(f);
                    else if (!xmlStrcmp(f->name, BAD_CAST "guid")) item.guid = TextOf(f);
                }
            }
        }
        xmlFreeDoc(doc);
        if (count != kItems) state.SkipWithError("the DOM walk lost items");
        benchmark::DoNotOptimize(items.back().title.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Feed().size()));
}

// Python's feedparser on the same file, timed inside Python (its start-up is not counted).
void BM_PythonFeedparser(benchmark::State& state)
{
    // Debian's package serves the system's Python, which another python3 on PATH may hide.
    std::string python;
    for (const char* candidate : {"/usr/bin/python3", "python3"})
        if (python.empty() &&
            std::system((std::string(candidate) + " -c 'import feedparser' >/dev/null 2>&1").c_str()) == 0)
            python = candidate;
    if (python.empty()) {
        state.SkipWithError("python3-feedparser is not installed: no comparison with it");
        for (auto _ : state) {
        }
        return;
    }
    std::string path = (std::filesystem::temp_directory_path() / ("feedparse-" + std::to_string(getpid()) + ".xml"))
                           .string();
    std::ofstream(path, std::ios::binary) << Feed();
    const std::string command =
        python + " -c 'import feedparser,sys,time\n"
        "data=open(sys.argv[1],\"rb\").read()\n"
        "n=20\n"
        "t=time.perf_counter()\n"
        "for _ in range(n): d=feedparser.parse(data)\n"
        "assert len(d.entries)==" + std::to_string(kItems) + "\n"
        "print((time.perf_counter()-t)/n)' " + path;
    for (auto _ : state) {
        double seconds = -1;
        if (FILE* out = popen(command.c_str(), "r")) {
            if (std::fscanf(out, "%lf", &seconds) != 1) seconds = -1;
            pclose(out);
        }
        if (seconds <= 0) {
            state.SkipWithError("feedparser did not run");
            break;
        }
        state.SetIterationTime(seconds);
    }
    std::filesystem::remove(path);
}

BENCHMARK(BM_TXMLp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libxml2Dom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PythonFeedparser)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);

// Prints the runs as usual and keeps each one's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

double TimeOf(const std::map<std::string, double>& times, const std::string& prefix)
{
    for (const auto& [name, time] : times)
        if (name.rfind(prefix, 0) == 0) return time;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = TimeOf(reporter.times, "BM_TXMLp");
    double dom = TimeOf(reporter.times, "BM_Libxml2Dom");
    double python = TimeOf(reporter.times, "BM_PythonFeedparser");
    if (ours > 0 && dom > 0)
        std::printf("TXMLp / plain libxml2 DOM: %.2fx (goal: at most 1.20x)\n", ours / dom);
    if (ours > 0 && python > 0) std::printf("TXMLp / Python feedparser: %.3fx\n", ours / python);
    else std::printf("Python feedparser: not compared (python3-feedparser is not installed, or was filtered out)\n");
    benchmark::Shutdown();
    return 0;
}
