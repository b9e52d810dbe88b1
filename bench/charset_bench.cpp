// The charset of feeds that name none.
//
// First a count: each text of tests/fixtures/charsets/undeclared-texts.txt, in each legacy charset
// it is written in, made into a feed that names no charset, and read by
//   - the reader (ReadFeedBytes without an answer or a stored charset): its readings weighed;
//   - uchardet over the whole feed, its verdict read as browsers read that label;
//   - ICU's detector over the whole feed, markup filtered out.
// A feed reads right when the text handed to the parser is the feed's text. The counts are printed
// per language and per charset.
//
// Then the time: the rules (ReadFeedBytes, the text converted too), and uchardet and ICU over the
// whole feed, each beside libxml2's parse of the same feed told its charset. The feeds: 200 items,
// one of 6 MB, ten short Greek items, and small feeds as sites serve them (12 items of 2-5 KB) in
// Czech and Polish (windows-1250) and Spanish (windows-1252) of the translated messages of
// tests/fixtures/charsets/translated-messages.txt; the small ones are read twice, with nothing
// stored for the feed and with their charset stored, as at every later check.
// Goal: choosing the charset costs at most the parse, a ratio of 1 or less for every feed.
#include "bench/PairRatios.h"
#include "reader/FeedCharset.h"
#include "tests/support/CharsetCorpus.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <uchardet/uchardet.h>
#include <unicode/ucsdet.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using tidewell::test_support::Converted;
using tidewell::test_support::Corpus;
using tidewell::test_support::CorpusText;
using tidewell::test_support::UndeclaredFeed;

bool EqualsUtf8(const std::string& name) { return name == "UTF-8" || name == "utf-8"; }

// The feed read in a charset named as a label names it: the text the parser gets.
std::string ReadIn(const std::string& feed, const std::string& charset)
{
    if (charset.empty()) return {};
    const auto encoding = tidewell::EncodingOfLabel(charset);
    const std::string iconvName = EqualsUtf8(charset)  ? std::string("UTF-8")
                                  : encoding            ? std::string(encoding->Iconv)
                                                        : charset;
    const tidewell::FeedBytes read = tidewell::ReadFeedBytesAs(feed, {iconvName, false});
    return std::string(read.Text(feed));
}

std::string UchardetWhole(const std::string& text)
{
    uchardet_t detector = uchardet_new();
    uchardet_handle_data(detector, text.data(), text.size());
    uchardet_data_end(detector);
    std::string name = uchardet_get_charset(detector);
    uchardet_delete(detector);
    return name;
}

std::string IcuWhole(const std::string& text)
{
    UErrorCode error = U_ZERO_ERROR;
    UCharsetDetector* detector = ucsdet_open(&error);
    ucsdet_enableInputFilter(detector, true);
    ucsdet_setText(detector, text.data(), static_cast<int32_t>(text.size()), &error);
    const UCharsetMatch* match = ucsdet_detect(detector, &error);
    std::string name = match && U_SUCCESS(error) ? ucsdet_getName(match, &error) : "";
    ucsdet_close(detector);
    return U_SUCCESS(error) ? name : std::string();
}

struct Tally {
    int texts = 0;
    int guess = 0, uchardet = 0, icu = 0;
};

void PrintTallies(const char* title, const std::map<std::string, Tally>& tallies)
{
    std::printf("\n%-24s %5s %7s %9s %5s\n", title, "texts", "reader", "uchardet", "ICU");
    Tally total;
    for (const auto& [name, t] : tallies) {
        std::printf("%-24s %5d %7d %9d %5d\n", name.c_str(), t.texts, t.guess, t.uchardet, t.icu);
        total.texts += t.texts, total.guess += t.guess, total.uchardet += t.uchardet, total.icu += t.icu;
    }
    std::printf("%-24s %5d %7d %9d %5d\n", "all", total.texts, total.guess, total.uchardet, total.icu);
}

void CountReadings()
{
    std::map<std::string, Tally> byLanguage, byCharset;
    std::vector<std::string> missed;
    for (const CorpusText& entry : Corpus()) {
        const std::string feed = UndeclaredFeed(entry.Bytes);
        const std::string expected = UndeclaredFeed(entry.Text);
        const std::string guess(tidewell::ReadFeedBytes(feed).Text(feed));
        const std::string uchardet = UchardetWhole(feed);
        const std::string icu = IcuWhole(feed);
        const bool right[] = {guess == expected, ReadIn(feed, uchardet) == expected, ReadIn(feed, icu) == expected};
        for (Tally* t : {&byLanguage[entry.Language], &byCharset[entry.Charset]}) {
            ++t->texts;
            t->guess += right[0], t->uchardet += right[1], t->icu += right[2];
        }
        if (!right[0] || !right[1] || !right[2])
            missed.push_back(entry.Language + " in " + entry.Charset + ": reader " + (right[0] ? "right" : "wrong") +
                             ", uchardet " + (right[1] ? "right" : uchardet) + ", ICU " + (right[2] ? "right" : icu));
    }
    std::printf("Undeclared feeds read right, of %zu texts in their legacy charsets:\n", Corpus().size());
    PrintTallies("language", byLanguage);
    PrintTallies("charset", byCharset);
    std::printf("\nMissed by a detector:\n");
    for (const std::string& line : missed) std::printf("  %s\n", line.c_str());
    std::printf("\n");
}

// ---------------------------------------------------------------------------------------------
// Time

struct TimedFeed {
    const char* name;
    const char* charset;  // iconv's, which libxml2 is handed too
    std::string text;
    const char* stored = nullptr;  // the label stored for the feed, for a second run of the rules
};

[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// A feed of items of the corpus texts in one language and charset, as long as asked.
std::string FeedOf(const std::string& language, const std::string& charset, size_t items, size_t descriptionCopies)
{
    std::vector<std::string> texts;
    for (const CorpusText& entry : Corpus())
        if (entry.Language == language && entry.Charset == charset) texts.push_back(entry.Bytes);
    if (texts.empty()) Fail("no " + language + " text in " + charset);
    std::string feed = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>Benchmark feed</title>"
                       "<link>https://example.org/</link><description>Items of the benchmark</description>\n";
    for (size_t i = 0; i < items; ++i) {
        const std::string link = "https://example.org/" + std::to_string(i) + "/item";
        std::string description;
        for (size_t k = 0; k < descriptionCopies; ++k) description += texts[(i + k) % texts.size()] + " ";
        feed += "<item><title>" + texts[i % texts.size()].substr(0, 60) + "</title><link>" + link +
                "</link><description>" + description +
                "</description><pubDate>Sun, 03 Mar 2024 10:00:00 GMT</pubDate><guid>" + link + "</guid></item>\n";
    }
    return feed + "</channel></rss>\n";
}

// A feed as a site serves it, of the first items (title and description, UTF-8) of one language of
// translated-messages.txt, written in charset. The messages hold no markup and no "&".
std::string TranslatedFeed(const std::string& code, const std::string& charset, size_t items)
{
    const std::string path = TIDEWELL_FIXTURES "/charsets/translated-messages.txt";
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    std::string feed = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>News</title>"
                       "<link>https://news.example.org/</link><description>News of the day</description>\n";
    bool inLanguage = false;
    size_t made = 0;
    for (std::string line; made < items && std::getline(in, line);) {
        if (line.starts_with("language | ")) inLanguage = line.starts_with("language | " + code + " | ");
        if (!inLanguage || !line.starts_with("item | ")) continue;
        const size_t bar = line.find(" | ", 7);
        if (bar == std::string::npos) Fail("item without a description: " + line);
        const std::string link = "https://news.example.org/articles/" + std::to_string(made + 1);
        feed += "<item><title>" + line.substr(7, bar - 7) + "</title><link>" + link + "</link><guid>" + link +
                "</guid><description>" + line.substr(bar + 3) + "</description><pubDate>" +
                std::to_string(10 + made) + " Mar 2024 0" + std::to_string(made % 10) +
                ":30:00 +0100</pubDate></item>\n";
        ++made;
    }
    if (made < items) Fail("fewer than " + std::to_string(items) + " items in " + code);
    const auto bytes = Converted(feed + "</channel></rss>\n", "UTF-8", charset);
    if (!bytes) Fail("the " + code + " feed does not go into " + charset);
    return *bytes;
}

std::vector<TimedFeed>& TimedFeeds()
{
    static std::vector<TimedFeed> feeds = [] {
        std::vector<TimedFeed> made;
        made.push_back({"Russian200", "WINDOWS-1251", FeedOf("Russian", "WINDOWS-1251", 200, 3)});
        made.push_back({"French6MB", "WINDOWS-1252", ""});
        // 6 MB: a feed of many long items, as some sites serve their whole archive.
        made.back().text = FeedOf("French", "WINDOWS-1252", 6000, 6);
        made.push_back({"Japanese200", "SHIFT_JIS", FeedOf("Japanese", "SHIFT_JIS", 200, 3)});
        // A feed of ten short items, whose sample is nearly all of it.
        made.push_back({"Greek10", "ISO-8859-7", FeedOf("Greek", "ISO-8859-7", 10, 1)});
        made.push_back({"Czech12", "WINDOWS-1250", TranslatedFeed("cs", "WINDOWS-1250", 12), "windows-1250"});
        made.push_back({"Polish12", "WINDOWS-1250", TranslatedFeed("pl", "WINDOWS-1250", 12), "windows-1250"});
        made.push_back({"Spanish12", "WINDOWS-1252", TranslatedFeed("es", "WINDOWS-1252", 12), "windows-1252"});
        return made;
    }();
    return feeds;
}

void BM_Rules(benchmark::State& state, const TimedFeed* feed)
{
    for (auto _ : state) benchmark::DoNotOptimize(tidewell::ReadFeedBytes(feed->text).Reported);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(feed->text.size()));
}

// The rules at a later check, the feed's charset stored.
void BM_RulesStored(benchmark::State& state, const TimedFeed* feed)
{
    tidewell::FeedCharsetHints hints;
    hints.Stored = feed->stored;
    for (auto _ : state) benchmark::DoNotOptimize(tidewell::ReadFeedBytes(feed->text, hints).Reported);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(feed->text.size()));
}

void BM_UchardetWhole(benchmark::State& state, const TimedFeed* feed)
{
    for (auto _ : state) benchmark::DoNotOptimize(UchardetWhole(feed->text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(feed->text.size()));
}

void BM_IcuWhole(benchmark::State& state, const TimedFeed* feed)
{
    for (auto _ : state) benchmark::DoNotOptimize(IcuWhole(feed->text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(feed->text.size()));
}

// libxml2's parse of the feed into a document, told its charset.
void BM_Libxml2Parse(benchmark::State& state, const TimedFeed* feed)
{
    for (auto _ : state) {
        xmlDoc* doc = xmlReadMemory(feed->text.data(), static_cast<int>(feed->text.size()), nullptr, feed->charset,
                                    XML_PARSE_NONET | XML_PARSE_HUGE);
        if (!doc) state.SkipWithError("libxml2 refused the feed");
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(feed->text.size()));
}

} // namespace

int main(int argc, char** argv)
{
    CountReadings();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (TimedFeed& feed : TimedFeeds()) {
        const std::string name = feed.name;
        std::vector<std::pair<const char*, void (*)(benchmark::State&, const TimedFeed*)>> runs = {
            {"Rules", &BM_Rules}, {"UchardetWhole", &BM_UchardetWhole}, {"IcuWhole", &BM_IcuWhole}};
        if (feed.stored) runs.insert(runs.begin() + 1, {"RulesStored", &BM_RulesStored});
        for (const auto& [kind, run] : runs) {
            benchmark::RegisterBenchmark((std::string("BM_") + kind + "_" + name).c_str(), run, &feed)
                ->Unit(benchmark::kMicrosecond);
            pairs.emplace_back(std::string("BM_") + kind + "_" + name, "BM_Libxml2Parse_" + name);
        }
        benchmark::RegisterBenchmark(("BM_Libxml2Parse_" + name).c_str(), &BM_Libxml2Parse, &feed)
            ->Unit(benchmark::kMicrosecond);
    }
    return bench_support::RunWithRatios(argc, argv, pairs, "detection", "libxml2 parse",
                                        [](const bench_support::MedianReporter&) {
                                            std::printf("Goal: the rules (Rules, RulesStored) at most 1x of "
                                                        "libxml2's parse.\n");
                                        });
}
