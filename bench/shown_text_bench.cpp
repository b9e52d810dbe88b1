// The description view's bound: one line of description, without a blank to break at, set into
// the view and laid out (wrapping anywhere, as the view does) at a few sizes around the bound,
// offscreen. Printed beside the bound: the time of a layout at the bound, which is to stay well
// under 100 ms, and how the time grows with the size. No peer: the figure justifies the bound.
#include "ui/ShownText.h"

#include <QApplication>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

void DescriptionLayout(benchmark::State& state)
{
    const QString text(static_cast<qsizetype>(state.range(0)), QLatin1Char('d'));
    QTextEdit view;
    view.setReadOnly(true);
    view.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view.resize(600, 300);
    view.show();
    for (auto _ : state) {
        view.setPlainText(text);
        // The layout of the whole document, as the view's scroll bar asks for it.
        benchmark::DoNotOptimize(view.document()->size());
        view.clear();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(DescriptionLayout)
    ->Arg(16 * 1024)
    ->Arg(static_cast<int64_t>(tidewell::ShownDescriptionBytes))
    ->Arg(256 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("Description bound: %zu bytes; a layout at the bound should take well under 100 ms.\n",
                tidewell::ShownDescriptionBytes);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
