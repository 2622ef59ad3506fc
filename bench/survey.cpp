// A whole survey on the simulated instrument at a clock scale S: the
// Schlumberger sounding of the 64-electrode line (more than 500 datapoints)
// through the measure manager, the sequencer, the real drivers and the
// acquisition threads. Reported: wall time W, the physical phase time P (the
// time the measuring thread waits for the phases of the protocol, on the
// program clock), the software overhead per datapoint (W - P/S)/N beside the
// physical time per datapoint P/N, as a ratio, and the peak resident set.
//
// The bare baseline is the scaled sleeping alone: the same phase waits with
// nothing else running, which is what the overhead is measured against.

#include "sim_survey.h"

#include "measurement/measuremgr.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <wx/init.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace korvalin {
namespace {

constexpr double kScale = 100.0;

// The scaled clock that adds up how long the measuring thread sleeps: the
// phase durations the sequencer waits out.
class AccountingClock : public Clock {
public:
    explicit AccountingClock(double factor) : m_inner(factor) {}
    TimePoint Now() const override { return m_inner.Now(); }
    void SleepUntil(TimePoint deadline) override
    {
        if (IsMeasuringThread()) {
            const auto d = deadline - m_inner.Now();
            if (d.count() > 0) {
                std::lock_guard<std::mutex> lk(m_lock);
                m_slept += std::chrono::duration<double>(d).count();
            }
        }
        m_inner.SleepUntil(deadline);
    }
    std::cv_status WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                             TimePoint deadline) override
    {
        return m_inner.WaitUntil(cv, lk, deadline);
    }
    double SleptSeconds() const
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_slept;
    }

private:
    static bool IsMeasuringThread()
    {
        wxThread* t = wxThread::This();
        return t && dynamic_cast<MeasureMgr*>(t) != nullptr;
    }
    ScaledClock m_inner;
    mutable std::mutex m_lock;
    double m_slept = 0;
};

double PeakRssMb()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

void BM_SurveySchlumberger(benchmark::State& state)
{
    wxLog::EnableLogging(false);
    wxSetAssertHandler(nullptr);
    for (auto _ : state) {
        const std::string folder =
            (std::filesystem::temp_directory_path() / ("korvalin-bench-survey-" + std::to_string(::getpid()))).string();
        std::filesystem::remove_all(folder);
        AccountingClock clock(kScale);
        int n = 0;
        double wall = 0;
        {
            test::SimSurvey survey(folder, sim::DefaultSimFieldLayout(), kScale, &clock);
            const std::string why = survey.MakeTask(test::ShippedProtocol("line64_internal.xml"),
                                                    test::ShippedProtocol("line64_schlumberger.xml"),
                                                    [](AcqSettings& s) {
                                                        s.MeasureMode = 2;
                                                        // both polarities; 1 kohm contacts good
                                                        s.StackLimits = {2, 2};
                                                        s.ElectrodeResistanceBadLimit = {2000, 300000};
                                                        s.Acq_DelaySec = 0.1;
                                                        s.Acq_TimeSec = 0.2;
                                                    });
            if (!why.empty() || !survey.StartThreads()) {
                state.SkipWithError(("set-up failed: " + why).c_str());
                break;
            }
            const auto t0 = std::chrono::steady_clock::now();
            if (!survey.Measure(std::chrono::seconds(3600))) {
                state.SkipWithError("the survey did not end");
                break;
            }
            wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            n = survey.Count("SELECT COUNT(*) FROM DP_ABMN WHERE Ready <> 0");
            if (n == 0)
                for (const std::string& t : survey.LogTexts())
                    std::fprintf(stderr, "log: %s\n", t.c_str());
        }
        std::filesystem::remove_all(folder);
        const double p = clock.SleptSeconds();
        const double overhead = n > 0 ? (wall - p / kScale) / n : 0;
        state.SetIterationTime(wall);
        state.counters["S"] = kScale;
        state.counters["N"] = n;
        state.counters["W_s"] = wall;
        state.counters["P_s"] = p;
        state.counters["P_per_dp_s"] = n ? p / n : 0;
        state.counters["overhead_per_dp_ms"] = overhead * 1000.0;
        // On the instrument (S = 1) the overhead adds to the physics of each
        // datapoint; this is its share.
        state.counters["overhead_ratio"] = n && p > 0 ? overhead / (p / n) : 0;
        state.counters["peak_rss_MB"] = PeakRssMb();
    }
}
BENCHMARK(BM_SurveySchlumberger)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The bare baseline: the scaled clock's sleeps alone, one per 100 ms of
// physical time over 60 s.
void BM_ScaledSleepBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        ScaledClock clock(kScale);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 600; ++i)
            clock.SleepFor(std::chrono::milliseconds(100));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(wall);
        state.counters["overhead_per_sleep_ms"] = (wall - 60.0 / kScale) / 600 * 1000.0;
    }
}
BENCHMARK(BM_ScaledSleepBaseline)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace korvalin

int main(int argc, char** argv)
{
    wxInitializer init(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
