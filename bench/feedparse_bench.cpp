// The feed parser beside a plain libxml2 DOM parse of the same 200-item RSS 2.0 feed (60-character
// titles, 80-character links, 500-character descriptions, pubDate, guid), and beside Python's
// feedparser when python3-feedparser is installed. Goal: TXMLp within 1.2x of the plain DOM.
// The same feed in Czech, Japanese and Russian words, declared windows-1250 or Shift_JIS, or
// named windows-1251 only by its answer, beside the DOM of the same bytes in that charset; and the
// Russian one named by nothing: read in the charset stored for the feed, or in the one its bytes
// show. Each also with the titles of its charset's earlier readings, of every item (as after the
// feed's reading turned) and of its three newest (as a pass meets them). Last, one Russian feed of
// 20 MB read declared and naming no charset at its first check, with the memory each takes at its
// peak. Goal: the undeclared one within 2x of the declared.
#include "bench/FeedItems.h"
#include "bench/PairRatios.h"
#include "reader/usuperxml.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>

#include <array>
#include <atomic>
#include <malloc.h>
#include <new>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <iconv.h>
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

// The feed in words of a language, in a charset: declared, named only by an answer, or by nothing
// but the charset stored for the feed (stored), or by nothing at all.
enum class Named { Declared, Answered, Stored, Nothing };

struct CharsetFeed {
    const char* name;
    const char* charset;
    Named named;
    std::vector<const char*> words;
};

const CharsetFeed kCharsetFeeds[] = {
    {"Declared1250", "windows-1250", Named::Declared,
     {"zprávy", "kůň", "úterý", "čtenář", "žluťoučký", "ďábel", "řeka", "na"}},
    {"DeclaredShiftJis", "Shift_JIS", Named::Declared, {"東京", "ニュース", "速報", "天気", "の", "です", "更新", "〜"}},
    {"Answered1251", "windows-1251", Named::Answered,
     {"новости", "погода", "сегодня", "мир", "и", "в", "спорт", "курс"}},
    {"Stored1251", "windows-1251", Named::Stored, {"новости", "погода", "сегодня", "мир", "и", "в", "спорт", "курс"}},
    {"Undeclared1251", "windows-1251", Named::Nothing,
     {"новости", "погода", "сегодня", "мир", "и", "в", "спорт", "курс"}},
};

std::string Converted(const std::string& utf8, const char* charset)
{
    iconv_t cd = iconv_open(charset, "UTF-8");
    std::string out(utf8.size() * 2, '\0');
    char* from = const_cast<char*>(utf8.data());
    size_t fromLeft = utf8.size();
    char* to = out.data();
    size_t toLeft = out.size();
    if (cd == reinterpret_cast<iconv_t>(-1) || iconv(cd, &from, &fromLeft, &to, &toLeft) == static_cast<size_t>(-1)) {
        std::fprintf(stderr, "iconv cannot write %s\n", charset);
        std::exit(1);
    }
    iconv_close(cd);
    out.resize(out.size() - toLeft);
    return out;
}

std::string WordsOf(std::mt19937& rng, const std::vector<const char*>& words, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) text += std::string(i ? " " : "") + words[rng() % words.size()];
    return text;
}

std::string FeedIn(const CharsetFeed& feed)
{
    std::mt19937 rng(2025);
    std::string text = feed.named == Named::Declared ? "<?xml version=\"1.0\" encoding=\"" + std::string(feed.charset) + "\"?>\n" : "";
    text += "<rss version=\"2.0\"><channel><title>Benchmark feed</title><link>https://example.org/</link>"
            "<description>Items of the benchmark</description>\n";
    for (int i = 0; i < kItems; ++i) {
        const std::string link = "https://example.org/" + std::to_string(i) + "/item";
        text += "<item><title>" + WordsOf(rng, feed.words, 8) + "</title><link>" + link + "</link><description>" +
                WordsOf(rng, feed.words, 70) + "</description><pubDate>Sun, 03 Mar 2024 10:00:00 GMT</pubDate><guid>" +
                link + "</guid></item>\n";
    }
    return Converted(text + "</channel></rss>\n", feed.charset);
}

// The items whose titles the charset's earlier readings are read for, as a pass reads them when
// it meets items their titles do not find: none, every item (after the feed's reading turned), or
// the three newest.
enum class Earlier { None, AllItems, ThreeNew };

void RunTXMLp(benchmark::State& state, const std::string& feed, const std::string& contentType,
             Earlier earlier = Earlier::None, const std::string& stored = {})
{
    auto parser = std::make_unique<tidewell::TXMLp>();
    for (auto _ : state) {
        parser->Reset();
        parser->ParseString(feed, contentType, stored);
        if (earlier == Earlier::AllItems) parser->KnowEarlierReadings(feed);
        if (earlier == Earlier::ThreeNew) parser->KnowEarlierReadings(feed, {0, 1, 2});
        if (parser->ItemCount != kItems) state.SkipWithError("the parser lost items");
        benchmark::DoNotOptimize(parser->ItemTitle[kItems - 1].data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(feed.size()));
}

void BM_TXMLp(benchmark::State& state) { RunTXMLp(state, Feed(), ""); }

// A Russian feed of 20 MB in windows-1251, as some sites serve their whole archive, declared or not.
const std::string& LargeFeed(bool declared)
{
    static const std::string body = [] {
        std::mt19937 rng(2025);
        const CharsetFeed& russian = kCharsetFeeds[2];
        std::string text = "<rss version=\"2.0\"><channel><title>Archive</title><link>https://example.org/</link>\n";
        for (int i = 0; i < kItems; ++i) {
            const std::string link = "https://example.org/" + std::to_string(i) + "/item";
            text += "<item><title>" + WordsOf(rng, russian.words, 8) + "</title><link>" + link + "</link><description>";
            while (text.size() < static_cast<size_t>(i + 1) * 100'000) text += WordsOf(rng, russian.words, 60) + ". ";
            text += "</description></item>\n";
        }
        return Converted(text + "</channel></rss>\n", russian.charset);
    }();
    static const std::string withDeclaration = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n" + body;
    return declared ? withDeclaration : body;
}

// The heap the parse holds: every block of operator new and of libxml2's allocator is counted
// while it lives, and the most held at once is kept.
std::atomic<int64_t> heldBytes{0};
std::atomic<int64_t> mostHeld{0};

void Held(int64_t bytes)
{
    const int64_t now = heldBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    for (int64_t most = mostHeld.load(std::memory_order_relaxed);
         now > most && !mostHeld.compare_exchange_weak(most, now, std::memory_order_relaxed);) {
    }
}

void* CountedMalloc(size_t size)
{
    void* block = std::malloc(size);
    if (block) Held(static_cast<int64_t>(malloc_usable_size(block)));
    return block;
}

void CountedFree(void* block)
{
    if (block) Held(-static_cast<int64_t>(malloc_usable_size(block)));
    std::free(block);
}

void* CountedRealloc(void* block, size_t size)
{
    const auto before = static_cast<int64_t>(block ? malloc_usable_size(block) : 0);
    void* moved = std::realloc(block, size);
    if (moved) Held(static_cast<int64_t>(malloc_usable_size(moved)) - before);
    return moved;
}

char* CountedStrdup(const char* text)
{
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(CountedMalloc(size));
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

// The most heap the work held at once above what was held before it, in MB.
template <typename Work>
double PeakMegabytes(Work work)
{
    const int64_t before = heldBytes.load();
    mostHeld.store(before);
    work();
    return static_cast<double>(mostHeld.load() - before) / (1024.0 * 1024.0);
}

void RunLargeFeed(benchmark::State& state, bool declared)
{
    const std::string& feed = LargeFeed(declared);
    auto parser = std::make_unique<tidewell::TXMLp>();
    const auto parse = [&] {
        parser->Reset();
        parser->ParseString(feed);
        if (parser->ItemCount != kItems) state.SkipWithError("the parser lost items");
        parser->Reset();
    };
    state.counters["mem_MB"] = PeakMegabytes(parse);
    for (auto _ : state) parse();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(feed.size()));
}

void BM_Large_Undeclared(benchmark::State& state) { RunLargeFeed(state, false); }
void BM_Large_Declared(benchmark::State& state) { RunLargeFeed(state, true); }
BENCHMARK(BM_Large_Undeclared)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large_Declared)->Unit(benchmark::kMillisecond);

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

void RunLibxml2Dom(benchmark::State& state, const std::string& feed, const char* encoding)
{
    std::vector<PlainItem> items(kItems);
    for (auto _ : state) {
        xmlDoc* doc = xmlReadMemory(feed.data(), static_cast<int>(feed.size()), nullptr, encoding, XML_PARSE_NONET);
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(feed.size()));
}

void BM_Libxml2Dom(benchmark::State& state) { RunLibxml2Dom(state, Feed(), nullptr); }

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

// The charset feeds, each beside the DOM of its bytes; an answered charset is handed to libxml2 as
// the answer hands it to the reader.
void RegisterCharsetFeeds()
{
    for (const CharsetFeed& feed : kCharsetFeeds) {
        auto text = std::make_shared<std::string>(FeedIn(feed));
        const std::string contentType =
            feed.named == Named::Answered ? std::string("text/xml; charset=") + feed.charset : "";
        const std::string stored = feed.named == Named::Stored ? feed.charset : "";
        const char* encoding = feed.named == Named::Declared ? nullptr : feed.charset;
        for (const auto& [suffix, earlier] : {std::pair{"", Earlier::None}, std::pair{"_AllReadings", Earlier::AllItems},
                                              std::pair{"_ThreeNew", Earlier::ThreeNew}})
            benchmark::RegisterBenchmark((std::string("BM_TXMLp_") + feed.name + suffix).c_str(),
                                         [text, contentType, stored, earlier = earlier](benchmark::State& state) {
                                             RunTXMLp(state, *text, contentType, earlier, stored);
                                         })
                ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("BM_Libxml2Dom_") + feed.name).c_str(),
                                     [text, encoding](benchmark::State& state) { RunLibxml2Dom(state, *text, encoding); })
            ->Unit(benchmark::kMicrosecond);
    }
}
BENCHMARK(BM_PythonFeedparser)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);

} // namespace

void* operator new(size_t size)
{
    if (void* block = CountedMalloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { CountedFree(block); }
void operator delete[](void* block) noexcept { CountedFree(block); }
void operator delete(void* block, size_t) noexcept { CountedFree(block); }
void operator delete[](void* block, size_t) noexcept { CountedFree(block); }

int main(int argc, char** argv)
{
    xmlMemSetup(CountedFree, CountedMalloc, CountedRealloc, CountedStrdup);
    RegisterCharsetFeeds();
    std::vector<std::pair<std::string, std::string>> pairs = {{"BM_TXMLp", "BM_Libxml2Dom"},
                                                              {"BM_Large_Undeclared", "BM_Large_Declared"}};
    for (const CharsetFeed& feed : kCharsetFeeds) {
        const std::string name = feed.name;
        pairs.emplace_back("BM_TXMLp_" + name, "BM_Libxml2Dom_" + name);
        pairs.emplace_back("BM_TXMLp_" + name + "_AllReadings", "BM_Libxml2Dom_" + name);
        pairs.emplace_back("BM_TXMLp_" + name + "_ThreeNew", "BM_Libxml2Dom_" + name);
    }
    return bench_support::RunWithRatios(argc, argv, pairs, "TXMLp", "libxml2 DOM",
                                        [](const bench_support::MedianReporter& reporter) {
                                            const auto ours = reporter.medians.find("BM_TXMLp");
                                            const auto python = reporter.medians.find("BM_PythonFeedparser");
                                            if (ours != reporter.medians.end() && python != reporter.medians.end())
                                                std::printf("TXMLp / Python feedparser: %.3fx\n",
                                                            ours->second / python->second);
                                            else
                                                std::printf("Python feedparser: not compared (python3-feedparser "
                                                            "is not installed, or was filtered out)\n");
                                            std::printf("Goal: TXMLp within 1.2x of the plain DOM.\n");
                                            const auto undeclared = reporter.medians.find("BM_Large_Undeclared");
                                            const auto declared = reporter.medians.find("BM_Large_Declared");
                                            if (undeclared != reporter.medians.end() && declared != reporter.medians.end())
                                                std::printf("20 MB naming no charset / declared: %.2fx (goal at most "
                                                            "2x)\n",
                                                            undeclared->second / declared->second);
                                        });
}
