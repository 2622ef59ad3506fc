// The phase analyzer on a generated 14-channel stream at 30 kSPS (analysis
// only, no threads): a RES stack of +/- pulses in 4096-byte buffers, from
// the new measure to the built result. Beside it a bare loop that decodes
// the same words and sums them per channel. Both report samples per second;
// the analyzer's multiple of real time is its rate over 30000.

#include "acquisition/phase_analyzer.h"
#include "devices/adc1256_range.h"
#include "storage/result.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace korvalin;

constexpr double kRate = 30000.0;
constexpr int kBufferWords = 1024; // 4096 bytes

AcqSettings Settings()
{
    AcqSettings s;
    s.SampleRateHz = kRate;
    s.BaseFreqHz = 50;
    s.MeasureMode = 2;
    s.Acq_DelaySec = 0.1;
    s.Acq_TimeSec = 0.4;
    s.StackLimits = {1, 100};
    s.ErrorLimit = 0; // keep stacking
    return s;
}

class BenchAnalyzer : public PhaseAnalyzer {
public:
    PhaseInfoList plan;
    std::unique_ptr<Adc1256Range> ranges[kSignalChannels];

    BenchAnalyzer()
    {
        for (int ch = 0; ch < kSignalChannels; ++ch)
            ranges[ch] = std::make_unique<Adc1256Range>(ch, 0x21, Scale(1e-7, 0));
        m_taskID = 1;
    }
    void UpdateSettings(int) override { m_acqSettings = Settings(); }
    int GetChannelDatapointId(int ch) override { return ch < 12 ? 100 + (ch < 0 ? 0 : ch) : -1; }
    int GetArrayCode(int) override { return 1; }
    double GetGeometricFactor(int) override { return 62.8; }
    int FindPhaseIdByMark(int currentId, int markId) override
    {
        for (const PhaseInfo& p : plan)
            if (p.id > currentId && (p.id & 0xFF) == markId)
                return p.id;
        return -1;
    }
    bool GetPhase(int id, PhaseInfo& out) override
    {
        if (id < 1 || id > int(plan.size()))
            return false;
        out = plan[id - 1];
        return true;
    }
    Range* GetRange(int ch) override { return ch >= 0 && ch < kSignalChannels ? ranges[ch].get() : nullptr; }
};

struct Stream {
    PhaseInfoList plan;
    std::vector<uint32_t> words;
    int64_t samples = 0;
};

const Stream& MakeStream()
{
    static Stream st = [] {
        Stream s;
        const AcqSettings set = Settings();
        auto add = [&](int type, int pol, int n) {
            PhaseInfo p(type);
            p.id = int(s.plan.size()) + 1;
            p.polarity = pol;
            p.sampleCount = n;
            p.seriesType = s.plan.size() == 1 ? 7 : 0;
            p.evaluateStacking = (type == 7 && p.id % 8 == 0) ? 1 : 0;
            s.plan.push_back(p);
        };
        add(1, 0, 600);
        for (int c = 0; c < 4; ++c)
            for (int pol : {1, -1}) {
                add(13, pol, 600);
                add(15, pol, set.GetSampleCount(15));
                add(7, pol, set.GetSampleCount(7));
            }
        add(2, 0, 1);
        std::mt19937 rng(3);
        std::normal_distribution<double> noise(0.0, 300.0);
        for (const PhaseInfo& p : s.plan)
            for (int k = 0; k < p.sampleCount; ++k) {
                const bool on = p.phaseType == 13 || p.phaseType == 15 || p.phaseType == 7;
                for (uint32_t ch = 0; ch < 14; ++ch) {
                    const double v = 20000.0 + (on ? p.polarity * 400000.0 * (ch + 1) / 14 : 0.0) + noise(rng);
                    s.words.push_back((uint32_t(s.samples & 0xF) << 28) | (ch << 24) |
                                      (uint32_t(int32_t(std::lround(v))) & 0xFFFFFF));
                }
                s.words.push_back((14u << 24) | (uint32_t(p.id & 0xFF) << 16));
                ++s.samples;
            }
        return s;
    }();
    return st;
}

void BM_PhaseAnalyzer(benchmark::State& state)
{
    const Stream& s = MakeStream();
    BenchAnalyzer a;
    a.plan = s.plan;
    for (auto _ : state) {
        a.NewMeasure(5);
        for (size_t i = 0; i < s.words.size(); i += kBufferWords) {
            const int n = int(std::min<size_t>(kBufferWords, s.words.size() - i));
            benchmark::DoNotOptimize(a.AddBuffer(s.words.data() + i, n));
        }
        a.MeasureDone();
    }
    state.SetItemsProcessed(state.iterations() * s.samples);
    state.counters["x_realtime"] = benchmark::Counter(double(s.samples) / kRate * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PhaseAnalyzer)->Unit(benchmark::kMillisecond);

void BM_BareDecodeAndSum(benchmark::State& state)
{
    const Stream& s = MakeStream();
    int64_t sums[16] = {};
    for (auto _ : state) {
        for (size_t i = 0; i < s.words.size(); i += kBufferWords) {
            const size_t end = std::min<size_t>(i + kBufferWords, s.words.size());
            for (size_t k = i; k < end; ++k) {
                const uint32_t w = s.words[k];
                sums[(w >> 24) & 0xF] += int32_t(w << 8) >> 8;
            }
        }
        benchmark::DoNotOptimize(sums);
    }
    state.SetItemsProcessed(state.iterations() * s.samples);
    state.counters["x_realtime"] = benchmark::Counter(double(s.samples) / kRate * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareDecodeAndSum)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
