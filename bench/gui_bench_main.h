#ifndef KORVALIN_BENCH_GUI_BENCH_MAIN_H
#define KORVALIN_BENCH_GUI_BENCH_MAIN_H

// The main program of a benchmark of windows: a GUI application on the
// display (under xvfb-run), the runs, then for each name the figures of it
// and of its bare baseline (the same name + "Bare") handed to print.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>

#include "seconds_reporter.h"

namespace korvalin::bench {

using PairPrinter = std::function<void(const char* name, double ours, double bare)>;

// around runs the benchmarks (it may set up what they share first).
inline int RunGuiBenchmarks(int argc, char** argv, const std::vector<const char*>& names, const PairPrinter& print,
                            const std::function<void(const std::function<void()>&)>& around =
                                [](const std::function<void()>& run) { run(); })
{
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs a display: run under xvfb-run\n");
        return 1;
    }
    wxApp::SetInitializerFunction([]() -> wxAppConsole* { return new wxApp; });
    wxInitializer wx(argc, argv);
    benchmark::Initialize(&argc, argv);
    SecondsReporter reporter;
    around([&] { benchmark::RunSpecifiedBenchmarks(&reporter); });
    for (const char* name : names) {
        const double ours = reporter.seconds[name];
        const double bare = reporter.seconds[std::string(name) + "Bare"];
        if (ours > 0 && bare > 0)
            print(name + 3, ours, bare); // without "BM_"
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace korvalin::bench

#endif
