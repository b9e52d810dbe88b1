// A main for the benchmarks that time the engine beside SQLite: every benchmark runs in several
// repetitions, interleaved, and reports the median (a rerun on a busy machine then agrees within
// a few per cent), and each engine/SQLite pair gets its ratio printed, engine time over SQLite
// time, and the ratio of the memory both hold where both report it (counter mem_MB).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench_support {

// Prints the runs as usual and keeps each benchmark's median time per iteration.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medians;  // by run name, in the reporter's unit
    std::map<std::string, std::string> units;
    std::map<std::string, double> memory;  // median of the mem_MB counter, where one is reported
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
                units[run.run_name.function_name] = benchmark::GetTimeUnitString(run.time_unit);
                if (auto m = run.counters.find("mem_MB"); m != run.counters.end())
                    memory[run.run_name.function_name] = m->second.value;
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Runs the benchmarks with 5 repetitions, interleaved at random so that a busy spell of the
// machine falls on both sides of a pair alike (an argument given on the command line wins), and
// prints "engine / SQLite" (or the two sides named) for each pair that ran; then more, given, prints
// what else the medians show.
inline int RunWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs,
                         const char* oursLabel = "engine", const char* theirsLabel = "SQLite",
                         const std::function<void(const MedianReporter&)>& more = {})
{
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=5";
    static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    static char interleaved[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions, aggregatesOnly, interleaved});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-28s %14s %14s %8s\n", "pair (medians)", oursLabel, theirsLabel, "ratio");
    for (const auto& [ours, theirs] : pairs) {
        auto a = reporter.medians.find(ours);
        auto b = reporter.medians.find(theirs);
        if (a == reporter.medians.end() || b == reporter.medians.end() || b->second <= 0) continue;
        const std::string& unit = reporter.units[ours];
        std::printf("%-28s %11.3f %-2s %11.3f %-2s %7.2fx\n", ours.substr(ours.find('_') + 1).c_str(), a->second,
                    unit.c_str(), b->second, reporter.units[theirs].c_str(), a->second / b->second);
    }
    for (const auto& [ours, theirs] : pairs) {
        auto a = reporter.memory.find(ours);
        auto b = reporter.memory.find(theirs);
        if (a == reporter.memory.end() || b == reporter.memory.end() || b->second <= 0) continue;
        std::printf("%-28s %11.1f MB %11.1f MB %7.2fx\n", (ours.substr(ours.find('_') + 1) + " memory").c_str(),
                    a->second, b->second, a->second / b->second);
    }
    if (more) more(reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench_support
