// The phase analyzer on a generated 14-channel stream at 30 kSPS (analysis
// only, no threads): a RES stack of +/- pulses in 4096-byte buffers, from
// the new measure to the built result. Beside it a bare loop that decodes
// the same words and sums them per channel. Both report samples per second;
// the analyzer's multiple of real time is its rate over 30000.

#include "acquisition/phase_analyzer.h"
#include "bench/bench_stream.h"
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

using bench::kBufferWords;
using bench::kRate;
using bench::MakeStream;
using bench::Stream;
using bench::StreamSettings;

// Runs the real analyzer with its surroundings answered from memory: the overrides supply
// settings, phases and ranges, so the timed loop needs no project or device. The benchmark copies
// the stream's plan into the analyzer, then feeds the words buffer by buffer between NewMeasure
// and MeasureDone. The bare loop walks the same words in the same buffer steps, which makes the
// two rates comparable.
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
    void UpdateSettings(int) override { m_acqSettings = StreamSettings(); }
    // Channels 0 to 11 map to 100 to 111, a negative channel counts as 0, and 12 upwards gives -1.
    int GetChannelDatapointId(int ch) override { return ch < 12 ? 100 + (ch < 0 ? 0 : ch) : -1; }
    int GetArrayCode(int) override { return 1; }
    double GetGeometricFactor(int) override { return 62.8; }
    // Takes the first phase in plan order that lies after currentId and whose low byte is the
    // mark: id 261 (0x105) matches mark 5. Without a match the result is -1.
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
        // Ids are 1-based positions in plan, so id 1 reads plan[0].
        out = plan[id - 1];
        return true;
    }
    // The analyzer keeps ownership of the range; a channel outside the array gets null.
    Range* GetRange(int ch) override { return ch >= 0 && ch < kSignalChannels ? ranges[ch].get() : nullptr; }
};

void BM_PhaseAnalyzer(benchmark::State& state)
{
    const Stream& s = MakeStream();
    BenchAnalyzer a;
    a.plan = s.plan;
    for (auto _ : state) {
        a.NewMeasure(5);
        for (size_t i = 0; i < s.words.size(); i += kBufferWords) {
            // The last buffer may be shorter than kBufferWords.
            const int n = int(std::min<size_t>(kBufferWords, s.words.size() - i));
            benchmark::DoNotOptimize(a.AddBuffer(s.words.data() + i, n));
        }
        a.MeasureDone();
    }
    state.SetItemsProcessed(state.iterations() * s.samples);
    // Seconds of signal processed per second of run time: 60000 samples at 30000 per second are 2
    // s, and handling them in 0.01 s gives 200.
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
                // Bits 24 to 27 select the channel, hence 16 sums. Shifting left and back extends
                // the sign of the 24-bit value: 0x02FFFFFF adds -1 to channel 2.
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
