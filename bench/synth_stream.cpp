// Offline stream synthesis: a 14-channel RES measure at 30 kSPS over a
// two-layer earth, every receiver channel with SP, drift, IP, three hum
// harmonics and noise, beside a bare loop that only writes the same number
// of sample words. Reported in samples per second; "x_realtime" divides by
// the 30 kSPS the converters deliver.

#include "sim/sample_words.h"
#include "sim/synth/stream_synth.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace korvalin;
using namespace korvalin::sim;

constexpr double kRate = 30000;

synth::SynthRequest Request(const earth::EarthModel& model) {
    synth::SynthRequest rq;
    rq.settings.SetMeasureMode(2);
    rq.settings.SampleRateHz = kRate;
    rq.settings.StackLimits = {2, 4};
    for (int i = 0; i < 16; ++i)
        rq.field.electrodes.push_back({earth::EarthPoint{2.0 * i, 0, 0}, 800, true});
    rq.field.earth = &model;
    rq.field.a = 0;
    rq.field.b = 15;
    rq.field.currentAmps = 0.1;
    for (int c = 0; c < 12; ++c) {
        synth::SynthChannel ch;
        ch.kind = synth::SynthChannel::Kind::Dipole;
        ch.m = 1 + c;
        ch.n = 2 + c;
        ch.fsr = 5.0;
        ch.effects.spOn = ch.effects.linearDriftOn = ch.effects.ipOn = true;
        ch.effects.humOn = ch.effects.noiseOn = true;
        ch.effects.spVolt = 0.01;
        ch.effects.driftVoltPerSec = 1e-5;
        ch.effects.ip = {0.05, 0.3, 1.0};
        ch.effects.hum = {{1, 1e-3, 0}, {2, 3e-4, 1}, {3, 2e-4, 2}};
        ch.effects.noiseRmsVolt = 1e-5;
        ch.effects.seed = 7 + c;
        rq.channels[c] = ch;
    }
    rq.channels[12] = {synth::SynthChannel::Kind::TxVoltage, -1, -1, 0.1, 50.0, {}};
    rq.channels[13] = {synth::SynthChannel::Kind::TxCurrent, -1, -1, 1.0, 5.0, {}};
    return rq;
}

void BM_SynthesizeStream(benchmark::State& st) {
    earth::LayeredEarth model({{80, 4}, {400, 0}});
    const synth::SynthRequest rq = Request(model);
    std::int64_t samples = 0;
    for (auto _ : st) {
        synth::SynthStream s = synth::Synthesize(rq);
        samples += s.samples;
        benchmark::DoNotOptimize(s.words.data());
    }
    st.SetItemsProcessed(samples);
    st.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(samples) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SynthesizeStream)->Unit(benchmark::kMillisecond);

// The floor: the same number of 15-word samples written with their sequence
// numbers and a counting value, nothing computed.
void BM_BareWordLoop(benchmark::State& st) {
    earth::LayeredEarth model({{80, 4}, {400, 0}});
    const std::int64_t n = synth::Synthesize(Request(model)).samples;
    std::int64_t samples = 0;
    for (auto _ : st) {
        std::vector<std::uint32_t> words(static_cast<std::size_t>(n) * 15);
        std::uint32_t* w = words.data();
        for (std::int64_t i = 0; i < n; ++i) {
            const unsigned seq = static_cast<unsigned>(i) & 0xF;
            for (unsigned ch = 0; ch < 14; ++ch)
                *w++ = MakeSampleWord(seq, ch, static_cast<std::int32_t>(i));
            *w++ = MakeCloseWord(seq, 1);
        }
        samples += n;
        benchmark::DoNotOptimize(words.data());
    }
    st.SetItemsProcessed(samples);
    st.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(samples) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareWordLoop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
