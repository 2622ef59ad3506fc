#ifndef KORVALIN_BENCH_SECONDS_REPORTER_H
#define KORVALIN_BENCH_SECONDS_REPORTER_H

// Console reporter that also keeps each benchmark's real time per iteration
// in seconds, by function name, for the ratios printed after the run.
// Benchmarks that use it report in milliseconds.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace korvalin::bench {

class SecondsReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            seconds[run.run_name.function_name] = run.GetAdjustedRealTime() / 1000.0;  // ms -> s
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

} // namespace korvalin::bench

#endif
