#ifndef KORVALIN_BENCH_SECONDS_REPORTER_H
#define KORVALIN_BENCH_SECONDS_REPORTER_H

// Console reporter that also keeps each benchmark's real time per iteration
// in seconds, by function name, for the ratios printed after the run: the
// median of the repetitions (--benchmark_repetitions), never one of the
// statistics rows that come with them. Benchmarks that use it report in
// milliseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace korvalin::bench {

class SecondsReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0 || run.run_type == Run::RT_Aggregate)
                continue;
            const double s = run.GetAdjustedRealTime() / 1000.0; // ms -> s
            Keep(seconds, run.run_name.function_name, s);
            Keep(withArgs, run.run_name.function_name + "/" + run.run_name.args, s);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
    // By function name and arguments ("BM_Load/10/1").
    std::map<std::string, double> withArgs;

private:
    void Keep(std::map<std::string, double>& median, const std::string& key, double s)
    {
        auto& all = m_runs[key];
        all.push_back(s);
        std::vector<double> sorted = all;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        median[key] = n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    }
    std::map<std::string, std::vector<double>> m_runs;
};

} // namespace korvalin::bench

#endif
