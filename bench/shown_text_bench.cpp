// The description view, offscreen: the time to show a description in the window's own view
// (DescriptionView: made fit for showing, set and painted once) beside Qt's rich text view given the same text as it is
// and laid out whole, the view the window used before. Articles in paragraphs of 75 KB, 1 MB and
// 10 MB (past the view's bound, so the window shows its first part and the note where the rest
// is); 1 MB in one paragraph; and 10 MB on one line without a place to break, as a hostile feed
// sends it, which only the window's own path can take (Qt wraps such a line in time that grows
// with the square of its length). Medians of 5 runs and the ratios, window over Qt's view.
// Besides, descriptions of many short lines, each as long as the view's bound: empty lines, lines of
// one character, and a mix of empty, short and CR LF lines with a paragraph now and then; each
// beside the 1 MB article, the time no description may pass.
#include "PairRatios.h"

#include "reader/LocalizedTexts.h"
#include "ui/DescriptionView.h"
#include "ui/ShownText.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t KB = 1024;
constexpr size_t MB = 1024 * 1024;

// Words of a Czech article, with their accents, in paragraphs of the given number of words; 0: one
// paragraph.
std::string Article(size_t bytes, int paragraphWords)
{
    static const char* const words[] = {"Ráno", "připlula", "loď", "do", "přístavu", "a", "vítr", "ustal",
                                        "když", "posádka", "vystoupila", "na", "břeh", "města"};
    std::string text;
    text.reserve(bytes + 32);
    for (int word = 1; text.size() < bytes; ++word) {
        text += words[word % std::size(words)];
        text += paragraphWords > 0 && word % paragraphWords == 0 ? ".\n" : " ";
    }
    text.resize(bytes);
    // Whole characters only.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    return text;
}

// Lines as a feed may send them when it makes each sentence or list entry a line of its own.
std::string Lines(size_t bytes, const char* line)
{
    std::string text;
    text.reserve(bytes + 8);
    while (text.size() < bytes) text += line;
    text.resize(bytes);
    return text;
}

// Empty lines, one-character lines, short lines of a word or three, CR LF lines, and a paragraph
// of 40 words now and then; the same text in every run.
std::string MixedLines(size_t bytes)
{
    static const char* const lines[] = {"\n", "a\n", "\n", "-\n", "Ráno\n", "loď do přístavu\r\n", "b\r\n", "\r\n",
                                        "• vítr ustal\n", "\n\n\n"};
    const std::string paragraph = Article(300, 40) + "\n";
    std::string text;
    text.reserve(bytes + paragraph.size());
    uint32_t seed = 12345;
    while (text.size() < bytes) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t pick = (seed >> 16) % 64;
        text += pick == 0 ? paragraph.c_str() : lines[pick % std::size(lines)];
    }
    text.resize(bytes);
    return text;
}

template <class View> std::unique_ptr<View> MakeView()
{
    auto view = std::make_unique<View>();
    view->setReadOnly(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->resize(600, 300);
    view->show();
    QApplication::processEvents();
    return view;
}

template <class View> void Cleared(benchmark::State& state, View& view)
{
    state.PauseTiming();
    view.clear();
    QApplication::processEvents();
    state.ResumeTiming();
}

// The window's path: the description made fit for showing, set, painted once.
void Shown(benchmark::State& state, const std::string& description)
{
    const QString note = QString::fromStdString(tidewell::LocalizedTexts().Text("descrcut"));
    const auto view = MakeView<tidewell::DescriptionView>();
    for (auto _ : state) {
        view->ShowDescription(description, tidewell::ShownDescriptionBytes, note);
        benchmark::DoNotOptimize(view->viewport()->grab());
        benchmark::DoNotOptimize(view->verticalScrollBar()->maximum());
        Cleared(state, *view);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * description.size()));
}

// Qt's rich text view given the text as it is, laid out whole (its scroll bar asks for that as
// the layout goes on) and painted once.
void RichText(benchmark::State& state, const std::string& description)
{
    const auto view = MakeView<QTextEdit>();
    for (auto _ : state) {
        view->setPlainText(QString::fromUtf8(description.data(), static_cast<qsizetype>(description.size())));
        benchmark::DoNotOptimize(view->document()->size());
        benchmark::DoNotOptimize(view->viewport()->grab());
        Cleared(state, *view);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * description.size()));
}

struct Case {
    const char* Name;
    size_t Bytes;
    int ParagraphWords;
};

const Case Cases[] = {
    {"Article75KB", 75 * KB, 40},
    {"Article1MB", MB, 40},
    {"Article10MB", 10 * MB, 40},
    {"OneParagraph1MB", MB, 0},
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("Description view: bound %zu bytes, runs without a break cut into lines of %lld characters, "
                "paragraphs of at least %lld and at most %lld characters.\n",
                tidewell::ShownDescriptionBytes, static_cast<long long>(tidewell::ShownRunChars),
                static_cast<long long>(tidewell::ShownBlockChars), static_cast<long long>(tidewell::ShownParagraphChars));
    // The texts live as long as the run.
    static std::vector<std::string> texts;
    texts.reserve(std::size(Cases) + 5);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const Case& c : Cases) {
        const std::string& text = texts.emplace_back(Article(c.Bytes, c.ParagraphWords));
        const std::string shown = std::string("Shown_") + c.Name;
        const std::string rich = std::string("RichText_") + c.Name;
        benchmark::RegisterBenchmark(shown.c_str(), [&text](benchmark::State& s) { Shown(s, text); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(rich.c_str(), [&text](benchmark::State& s) { RichText(s, text); })
            ->Unit(benchmark::kMillisecond);
        pairs.emplace_back(shown, rich);
    }
    const std::pair<const char*, std::string> shapes[] = {
        {"Shown_OneLine10MB", std::string(10 * MB, 'd')},
        {"Shown_EmptyLines2MB", Lines(tidewell::ShownDescriptionBytes, "\n")},
        {"Shown_OneCharLines2MB", Lines(tidewell::ShownDescriptionBytes, "a\n")},
        {"Shown_OneCharCrLfLines2MB", Lines(tidewell::ShownDescriptionBytes, "a\r\n")},
        {"Shown_MixedLines2MB", MixedLines(tidewell::ShownDescriptionBytes)},
    };
    std::vector<std::string> beside;
    for (const auto& [name, shape] : shapes) {
        const std::string& text = texts.emplace_back(shape);
        benchmark::RegisterBenchmark(name, [&text](benchmark::State& s) { Shown(s, text); })
            ->Unit(benchmark::kMillisecond);
        beside.emplace_back(name);
    }
    return bench_support::RunWithRatios(argc, argv, pairs, "window", "Qt view", [&](const auto& reporter) {
        const auto article = reporter.medians.find("Shown_Article1MB");
        if (article == reporter.medians.end() || article->second <= 0) return;
        std::printf("\n%-28s %14s %14s %8s\n", "beside the article (medians)", "window", "article 1MB", "ratio");
        for (const std::string& name : beside)
            if (const auto shape = reporter.medians.find(name); shape != reporter.medians.end())
                std::printf("%-28s %11.3f %-2s %11.3f %-2s %7.2fx\n", name.substr(name.find('_') + 1).c_str(),
                            shape->second, reporter.units.at(name).c_str(), article->second,
                            reporter.units.at("Shown_Article1MB").c_str(), shape->second / article->second);
    });
}
