// A survey on the simulated instrument at a clock scale S: the Schlumberger
// sounding of the 64-electrode line (more than 500 datapoints) through the
// measure manager, the sequencer, the real drivers and the acquisition
// threads; a slice of it at the instrument's own speed (S = 1) and the whole
// of it at a high scale. Every figure is program time: wall time W times S
// beside the phase time P the protocol asks for, the overhead per datapoint
// (W*S - P)/N as a ratio to P/N, where it goes, and the software's own
// share: the time the measuring thread spent neither waiting out a phase nor
// waiting on a modelled hardware delay (the transmitter's ready line and
// auto-setup, the relays' settling), as a ratio to the rest, with its parts
// (the thread's syncs of the project file, its sleeps returning late, its
// own CPU time, its waits on the analyzer); the syncs per measure, and the
// peak resident set.
//
// The bare baselines are the scaled sleeping alone at each scale: what a
// sleep costs with nothing else running; and the measuring thread's own
// sleeps of a datapoint on a thread set up as it is, alone: the machine's
// share of the sleeps' overshoot.

#include "sim_survey.h"

#include "core/measure_request.h"
#include "measurement/measuremgr.h"
#include "measurement/sequencer.h"

#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <wx/init.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <dlfcn.h>
#include <pthread.h>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace korvalin {
namespace {

using Steady = std::chrono::steady_clock;

double SecondsSince(Steady::time_point t0) { return std::chrono::duration<double>(Steady::now() - t0).count(); }

bool OnMeasuringThread()
{
    wxThread* t = wxThread::This();
    return t && dynamic_cast<MeasureMgr*>(t) != nullptr;
}

// The syncs of the measuring thread (SQLite's and any other), counted and
// timed by the wrappers of fsync and fdatasync below.
std::atomic<long> g_syncs{0};
std::atomic<long long> g_syncNs{0};

template <class Call>
int CountedSync(int fd, const char* name, Call*& real)
{
    if (!real)
        real = reinterpret_cast<Call*>(::dlsym(RTLD_NEXT, name));
    if (!OnMeasuringThread())
        return real(fd);
    const auto t0 = Steady::now();
    const int r = real(fd);
    g_syncNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - t0).count();
    ++g_syncs;
    return r;
}


// The scaled clock that adds up, for the measuring thread, the physical time
// the protocol asks for (each phase wait as the sequencer asks for it, in
// program time), how much later than asked each such sleep returned, and how
// long the thread waited on the analyzer or on a device's descriptor (a
// poll whose time-out runs on this clock: the transmitter's ready line). The
// thread's CPU time is read from its own clock.
class AccountingClock : public Clock {
public:
    explicit AccountingClock(double factor) : m_inner(factor), m_scale(factor) {}
    TimePoint Now() const override { return m_inner.Now(); }
    void SleepUntil(TimePoint deadline) override
    {
        if (!IsMeasuringThread()) {
            m_inner.SleepUntil(deadline);
            return;
        }
        NoteThread();
        const auto asked = deadline - m_inner.Now();
        const auto t0 = Steady::now();
        m_inner.SleepUntil(deadline);
        if (asked.count() > 0) {
            const double askedS = std::chrono::duration<double>(asked).count();
            std::lock_guard<std::mutex> lk(m_lock);
            ++m_sleeps;
            m_slept += askedS;
            const double late = std::max(0.0, SecondsSince(t0) * m_scale - askedS);
            m_overshoot += late;
            // A sleep more than 100 us late: the thread woke after its
            // deadline, whatever the sleep's last stretch did.
            if (late > 100e-6) {
                ++m_lateSleeps;
                m_lateOvershoot += late;
            }
        }
    }
    std::cv_status WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                             TimePoint deadline) override
    {
        if (!IsMeasuringThread())
            return m_inner.WaitUntil(cv, lk, deadline);
        NoteThread();
        const auto t0 = Steady::now();
        const std::cv_status r = m_inner.WaitUntil(cv, lk, deadline);
        std::lock_guard<std::mutex> g(m_lock);
        (t_inDeviceWait > 0 ? m_deviceWaited : m_waited) += SecondsSince(t0) * m_scale;
        return r;
    }
    // A poll on a device: the waits inside it are the device's, not the analyzer's.
    void BeginWait(TimePoint deadline, int fd) override
    {
        ++t_inDeviceWait;
        m_inner.BeginWait(deadline, fd);
    }
    void EndWait() override
    {
        m_inner.EndWait();
        --t_inDeviceWait;
    }

    struct Figures {
        double slept = 0, overshoot = 0, waited = 0, deviceWaited = 0, cpu = 0;
        long sleeps = 0;
        long lateSleeps = 0;
        double lateOvershoot = 0;
    };
    Figures Read() const
    {
        std::lock_guard<std::mutex> lk(m_lock);
        Figures f{m_slept, m_overshoot, m_waited, m_deviceWaited, 0, m_sleeps, m_lateSleeps, m_lateOvershoot};
        timespec ts{};
        if (m_haveCpuClock && ::clock_gettime(m_cpuClock, &ts) == 0)
            f.cpu = (double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9) * m_scale;
        return f;
    }

private:
    static bool IsMeasuringThread() { return OnMeasuringThread(); }
    void NoteThread()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        if (!m_haveCpuClock && ::pthread_getcpuclockid(::pthread_self(), &m_cpuClock) == 0)
            m_haveCpuClock = true;
    }
    ScaledClock m_inner;
    const double m_scale;
    mutable std::mutex m_lock;
    double m_slept = 0, m_overshoot = 0, m_waited = 0, m_deviceWaited = 0;
    long m_sleeps = 0;
    long m_lateSleeps = 0;
    double m_lateOvershoot = 0;
    static inline thread_local int t_inDeviceWait = 0;
    clockid_t m_cpuClock{};
    bool m_haveCpuClock = false;
};

double PeakRssMb()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

struct Snapshot {
    int n = 0, measures = 0;
    Steady::time_point t;
    AccountingClock::Figures f;
    double asked = 0, left = 0, autoRange = 0;
    long syncs = 0;
    double syncSeconds = 0;
};

// The Schlumberger sounding at clock scale `scale`, `slice` datapoints of it
// after the first (0: all of it). Every figure is program time.
void RunSurvey(benchmark::State& state, double scale, int slice)
{
    wxLog::EnableLogging(false);
    wxSetAssertHandler(nullptr);
    for (auto _ : state) {
        const std::string folder =
            (std::filesystem::temp_directory_path() / ("korvalin-bench-survey-" + std::to_string(::getpid()))).string();
        std::filesystem::remove_all(folder);
        AccountingClock clock(scale);
        int n = 0, measures = 0;
        long syncs = 0;
        double wall = 0, p = 0, left = 0, autoRange = 0, syncSeconds = 0;
        AccountingClock::Figures f;
        {
            test::SimSurvey survey(folder, sim::DefaultSimFieldLayout(), scale, &clock);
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
            // From the first datapoint in (after the contact test of the
            // spread) to the last one of the slice or of the survey, read
            // from outside: each snapshot comes at most a poll after its
            // datapoint, on both sides of the ratio.
            const char* ready = "SELECT COUNT(*) FROM DP_ABMN WHERE Ready <> 0";
            const int total = survey.Count("SELECT COUNT(*) FROM DP_ABMN");
            const auto start = Steady::now();
            // untilEnd: or until the survey has ended (datapoints it skips
            // are never marked). The database is read again only when the
            // measuring thread's count of datapoints left has moved (it
            // moves after their marks are stored): a query at every poll, on
            // a fresh connection that reads the schema again, took about
            // 0.35 ms of CPU every 5 ms on the cores the survey runs on, and
            // the measuring thread, woken by its own timer, waited behind it
            // for a core.
            auto snapshot = [&](Snapshot& out, int atLeast, bool untilEnd) {
                int seen = MeasureMgr::GetProgressRemaining();
                out.n = survey.Count(ready);
                while (out.n < atLeast && SecondsSince(start) < 7200) {
                    if (untilEnd && !MeasureMgr::IsRunning()) {
                        out.n = survey.Count(ready);
                        atLeast = out.n;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    const int left = MeasureMgr::GetProgressRemaining();
                    if (left != seen) {
                        seen = left;
                        out.n = survey.Count(ready);
                    }
                }
                out.t = Steady::now();
                out.f = clock.Read();
                out.asked = Sequencer::AskedPhaseSeconds();
                out.left = Sequencer::LeftPhaseSeconds();
                out.autoRange = Sequencer::AutoRangeWaitSeconds();
                out.syncs = g_syncs.load();
                out.syncSeconds = double(g_syncNs.load()) * 1e-9;
                out.measures = survey.Count("SELECT COUNT(*) FROM Measures");
                return out.n >= atLeast;
            };
            MeasureMgr::StartMeasuring(new MeasureRequest(survey.TaskId(), 1));
            Snapshot first, last;
            const bool done = snapshot(first, 1, false) && snapshot(last, slice > 0 ? 1 + slice : total, slice == 0);
            MeasureMgr::StopMeasuring();
            MeasureMgr::WaitIdle(600000);
            if (!done) {
                state.SkipWithError("the survey did not come to its datapoints");
                break;
            }
            n = last.n - first.n;
            wall = std::chrono::duration<double>(last.t - first.t).count();
            p = last.asked - first.asked;
            left = last.left - first.left;
            autoRange = last.autoRange - first.autoRange;
            measures = last.measures - first.measures;
            syncs = last.syncs - first.syncs;
            syncSeconds = last.syncSeconds - first.syncSeconds;
            f.slept = last.f.slept - first.f.slept;
            f.overshoot = last.f.overshoot - first.f.overshoot;
            f.waited = last.f.waited - first.f.waited;
            f.deviceWaited = last.f.deviceWaited - first.f.deviceWaited;
            f.sleeps = last.f.sleeps - first.f.sleeps;
            f.lateSleeps = last.f.lateSleeps - first.f.lateSleeps;
            f.lateOvershoot = last.f.lateOvershoot - first.f.lateOvershoot;
            f.cpu = last.f.cpu - first.f.cpu;
            if (n == 0)
                for (const std::string& t : survey.LogTexts())
                    std::fprintf(stderr, "log: %s\n", t.c_str());
        }
        std::filesystem::remove_all(folder);
        const double programWall = wall * scale;
        const double overhead = n > 0 ? (programWall - p) / n : 0;
        auto perDpMs = [n](double s) { return n ? s / n * 1000.0 : 0.0; };
        state.SetIterationTime(wall);
        state.counters["S"] = scale;
        state.counters["N"] = n;
        state.counters["W_s"] = wall;
        state.counters["P_s"] = p;
        state.counters["P_per_dp_ms"] = perDpMs(p);
        // What was left of each phase wait when the thread began it, and
        // the other sleeps of the measuring thread (the devices' settling
        // and polling waits).
        state.counters["phase_left_per_dp_ms"] = perDpMs(left);
        state.counters["device_sleeps_per_dp_ms"] = perDpMs(std::max(0.0, f.slept - left));
        // How many sleeps the thread made (phase waits included), and how
        // long it waited on devices' descriptors.
        state.counters["sleeps_per_dp"] = n ? double(f.sleeps) / n : 0.0;
        state.counters["device_waits_per_dp_ms"] = perDpMs(f.deviceWaited);
        state.counters["overhead_per_dp_ms"] = overhead * 1000.0;
        // On the instrument (S = 1) the overhead adds to the physics of each
        // datapoint; this is its share.
        state.counters["overhead_ratio"] = n && p > 0 ? overhead / (p / n) : 0;
        // Where the overhead goes, per datapoint: the waits on the analyzer,
        // the devices' own sleeps and waits, the sleeps returning late, the measuring
        // thread's own CPU time, and the rest (the database's durable
        // commits and other blocking, less the work done inside phases).
        const double device = std::max(0.0, f.slept - left) + f.deviceWaited;
        state.counters["rendezvous_per_dp_ms"] = perDpMs(f.waited);
        // Of them: after the auto-range phases, until the analyzer has
        // judged each (the other waits are mostly for the stored result).
        state.counters["agc_rendezvous_per_dp_ms"] = perDpMs(autoRange);
        state.counters["overshoot_per_dp_ms"] = perDpMs(f.overshoot);
        // Of it: the sleeps more than 100 us late, and how much of the
        // overshoot they make.
        state.counters["late_sleeps_per_dp"] = n ? double(f.lateSleeps) / n : 0.0;
        state.counters["late_overshoot_per_dp_ms"] = perDpMs(f.lateOvershoot);
        state.counters["thread_cpu_per_dp_ms"] = perDpMs(f.cpu);
        state.counters["rest_per_dp_ms"] = overhead * 1000.0 - perDpMs(f.waited + device + f.overshoot + f.cpu);
        // The software's own share: the time the measuring thread spent
        // neither waiting out what was left of a phase nor sleeping or
        // waiting on a device (those end on a modelled hardware delay: the
        // transmitter's ready line and auto-setup, the relays' settling).
        // Its own work inside a phase counts too, though the phase would
        // have taken that time anyway: the share is an upper bound.
        const double software = programWall - left - device;
        const double physical = programWall - software;
        state.counters["physical_per_dp_ms"] = perDpMs(physical);
        state.counters["software_per_dp_ms"] = perDpMs(software);
        state.counters["software_share"] = physical > 0 ? software / physical : 0;
        // The measuring thread's syncs (program time) and how many a measure takes.
        state.counters["sync_per_dp_ms"] = perDpMs(syncSeconds * scale);
        state.counters["syncs_per_measure"] = measures > 0 ? double(syncs) / measures : 0;
        state.counters["measures"] = measures;
        state.counters["peak_rss_MB"] = PeakRssMb();
    }
}

// A slice at the instrument's own speed, and the whole survey at a high scale.
void BM_SurveySliceAtScale1(benchmark::State& state) { RunSurvey(state, 1.0, 12); }
BENCHMARK(BM_SurveySliceAtScale1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_SurveySchlumbergerAtScale100(benchmark::State& state) { RunSurvey(state, 100.0, 0); }
BENCHMARK(BM_SurveySchlumbergerAtScale100)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The bare baseline: the scaled clock's sleeps alone, one per 100 ms of
// physical time over 60 s, at each scale; its overhead is what a sleep costs
// with nothing else running.
void BM_ScaledSleepBaseline(benchmark::State& state)
{
    const double scale = double(state.range(0));
    const int count = scale < 10 ? 60 : 600;
    for (auto _ : state) {
        ScaledClock clock(scale);
        const auto t0 = Steady::now();
        for (int i = 0; i < count; ++i)
            clock.SleepFor(std::chrono::milliseconds(100));
        const double wall = SecondsSince(t0);
        state.SetIterationTime(wall);
        state.counters["S"] = scale;
        state.counters["overhead_per_sleep_ms"] = (wall * scale - 0.1 * count) / count * 1000.0;
    }
}
BENCHMARK(BM_ScaledSleepBaseline)->Arg(1)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// What the measuring thread sleeps for one datapoint of the survey above
// (program time; counted from its sleeps): the last fraction of a
// microsecond of waits already run out, the relay boards' matrix settles,
// the transmitter link's gaps between transfers, a converter wait, the coil
// pulses and their release, the converters' reset waits, and the phase
// waits.
struct SleepStep {
    double ms;
    int count;
};
constexpr SleepStep kSleepsPerDatapoint[] = {{0.0002, 9}, {0.0136, 12}, {0.188, 40}, {1.0, 1},  {1.5, 6},   {1.97, 4},
                                             {12.0, 6},   {37.3, 1},    {60.0, 4},   {99.6, 3}, {199.9, 8}};

// The bare baseline of the sleeps' overshoot: a thread set up as the
// measuring thread is (timer slack off, punctual sleeps) sleeping that
// datapoint's sleeps, interleaved, on the same scaled clock, with nothing
// else of the program running: what the machine's wake-ups cost the
// measuring thread, beside what the survey's overshoot is.
void BM_PunctualSleepBaseline(benchmark::State& state)
{
    const double scale = double(state.range(0));
    const int datapoints = scale < 10 ? 12 : 120;
    for (auto _ : state) {
        long sleeps = 0, late = 0;
        double overshoot = 0, lateOvershoot = 0, wall = 0;
        std::thread([&] {
            ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
            PunctualSleepScope punctual;
            ScaledClock clock(scale);
            const auto t0 = Steady::now();
            for (int dp = 0; dp < datapoints; ++dp) {
                int left[std::size(kSleepsPerDatapoint)];
                int remaining = 0;
                for (size_t i = 0; i < std::size(kSleepsPerDatapoint); ++i)
                    remaining += left[i] = kSleepsPerDatapoint[i].count;
                while (remaining > 0) {
                    for (size_t i = 0; i < std::size(kSleepsPerDatapoint); ++i) {
                        if (left[i] == 0)
                            continue;
                        --left[i];
                        --remaining;
                        const double askedS = kSleepsPerDatapoint[i].ms / 1000.0;
                        const auto deadline = Clock::Later(
                            clock.Now(), std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(askedS)));
                        const auto s0 = Steady::now();
                        clock.SleepUntil(deadline);
                        const double l = std::max(0.0, SecondsSince(s0) * scale - askedS);
                        ++sleeps;
                        overshoot += l;
                        if (l > 100e-6) {
                            ++late;
                            lateOvershoot += l;
                        }
                    }
                }
            }
            wall = SecondsSince(t0);
        }).join();
        auto perDp = [&](double v) { return v / datapoints; };
        state.SetIterationTime(wall);
        state.counters["S"] = scale;
        state.counters["N"] = datapoints;
        state.counters["sleeps_per_dp"] = perDp(double(sleeps));
        state.counters["overshoot_per_dp_ms"] = perDp(overshoot) * 1000.0;
        state.counters["late_sleeps_per_dp"] = perDp(double(late));
        state.counters["late_overshoot_per_dp_ms"] = perDp(lateOvershoot) * 1000.0;
    }
}
BENCHMARK(BM_PunctualSleepBaseline)->Arg(1)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace korvalin

// The program's own syncs go through these (SQLite's among them): the
// executable's definitions come before the C library's.
extern "C" int fsync(int fd)
{
    static int (*real)(int) = nullptr;
    return korvalin::CountedSync(fd, "fsync", real);
}

extern "C" int fdatasync(int fd)
{
    static int (*real)(int) = nullptr;
    return korvalin::CountedSync(fd, "fdatasync", real);
}

int main(int argc, char** argv)
{
    wxInitializer init(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
