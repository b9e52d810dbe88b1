// The description view, offscreen: the time to show a description in the window's own view (made
// fit for showing, set and painted once) beside Qt's rich text view given the same text as it is
// and laid out whole, the view the window used before. Articles in paragraphs of 75 KB, 1 MB and
// 10 MB (past the view's bound, so the window shows its first part and the note where the rest
// is); 1 MB in one paragraph; and 10 MB on one line without a place to break, as a hostile feed
// sends it, which only the window's own path can take (Qt wraps such a line in time that grows
// with the square of its length). Medians of 5 runs and the ratios, window over Qt's view.
#include "PairRatios.h"

#include "reader/LocalizedTexts.h"
#include "ui/ShownText.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>

#include <benchmark/benchmark.h>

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
    const auto view = MakeView<QPlainTextEdit>();
    for (auto _ : state) {
        view->setPlainText(tidewell::ShownDescription(description, tidewell::ShownDescriptionBytes, note));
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
                "paragraphs into paragraphs of at most %lld.\n",
                tidewell::ShownDescriptionBytes, static_cast<long long>(tidewell::ShownRunChars),
                static_cast<long long>(tidewell::ShownParagraphChars));
    // The texts live as long as the run.
    static std::vector<std::string> texts;
    texts.reserve(std::size(Cases) + 1);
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
    const std::string& line = texts.emplace_back(10 * MB, 'd');
    benchmark::RegisterBenchmark("Shown_OneLine10MB", [&line](benchmark::State& s) { Shown(s, line); })
        ->Unit(benchmark::kMillisecond);
    return bench_support::RunWithRatios(argc, argv, pairs, "window", "Qt view");
}
