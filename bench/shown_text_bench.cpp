// The description view's bound, offscreen. The view's own path (a 10 MB description on one line,
// as a hostile feed sends it, made fit for showing and laid out whole, as the view's scroll bar
// asks for it) is to stay well under 100 ms. Beside it in the same run: ordinary prose of the
// bound's size in the same view, and one line without the bound at a few sizes, whose time grows
// far faster than its length.
#include "ui/ShownText.h"

#include <QApplication>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::unique_ptr<QTextEdit> View()
{
    auto view = std::make_unique<QTextEdit>();
    view->setReadOnly(true);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->resize(600, 300);
    view->show();
    return view;
}

void LayOut(benchmark::State& state, QTextEdit& view, const QString& text)
{
    view.setPlainText(text);
    benchmark::DoNotOptimize(view.document()->size());
    view.clear();
    state.PauseTiming();
    QApplication::processEvents();
    state.ResumeTiming();
}

// What the window does with a 10 MB description on one line.
void ShownHugeDescription(benchmark::State& state)
{
    const std::string description(size_t(10) << 20, 'd');
    const auto view = View();
    for (auto _ : state) LayOut(state, *view, tidewell::ShownDescription(description));
}
BENCHMARK(ShownHugeDescription)->Unit(benchmark::kMillisecond);

// The same number of bytes as the bound, in words and blanks.
void ProseOfTheBoundsSize(benchmark::State& state)
{
    QString prose;
    for (int word = 0; prose.size() < qsizetype(tidewell::ShownDescriptionBytes); ++word)
        prose += QStringLiteral("slovo").left(3 + word % 3) + QLatin1Char(' ');
    prose.truncate(qsizetype(tidewell::ShownDescriptionBytes));
    const auto view = View();
    for (auto _ : state) LayOut(state, *view, prose);
}
BENCHMARK(ProseOfTheBoundsSize)->Unit(benchmark::kMillisecond);

// One line of the given length laid out as it is, without the bound.
void UnboundLine(benchmark::State& state)
{
    const QString line(static_cast<qsizetype>(state.range(0)), QLatin1Char('d'));
    const auto view = View();
    for (auto _ : state) LayOut(state, *view, line);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(UnboundLine)->Arg(16 * 1024)->Arg(32 * 1024)->Arg(128 * 1024)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("Description bound: %zu bytes, runs without a break cut into lines of %lld characters; "
                "ShownHugeDescription should take well under 100 ms.\n",
                tidewell::ShownDescriptionBytes, static_cast<long long>(tidewell::ShownRunChars));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
