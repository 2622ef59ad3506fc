// Per-sample cost of stacking: one 14-channel receiver sample (14 data words
// and the closing word) decoded and fed into a phase Signal's accumulators,
// which close a period every 20 samples, beside a plain loop that decodes the
// same words and only sums the 14 values. Both report samples per second.

#include "acqbase/signal.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace korvalin;

constexpr int kSamples = 4096;
constexpr int kWordsPerSample = 15;

std::vector<uint32_t> MakeWords()
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> d(-7000000, 7000000);
    std::vector<uint32_t> w;
    w.reserve(kSamples * kWordsPerSample);
    for (int s = 0; s < kSamples; ++s) {
        for (uint32_t ch = 0; ch < 14; ++ch)
            w.push_back(((s & 0xF) << 28) | (ch << 24) | (static_cast<uint32_t>(d(rng)) & 0xFFFFFF));
        w.push_back((14u << 24) | (5u << 16));
    }
    return w;
}

inline int32_t Value(uint32_t w)
{
    return static_cast<int32_t>(w << 8) >> 8;
}

void BM_SignalAccumulate(benchmark::State& st)
{
    const auto words = MakeWords();
    Signal sig(11, 1, kSignalLowLimit, kSignalHighLimit, 1, 1);
    sig.ResetChannels(20);
    for (auto _ : st) {
        for (uint32_t w : words) {
            const int ch = (w >> 24) & 0xF;
            if (ch < kSignalChannels)
                sig.AddSample(ch, Value(w));
        }
        benchmark::DoNotOptimize(sig);
    }
    st.SetItemsProcessed(st.iterations() * kSamples);
}
BENCHMARK(BM_SignalAccumulate);

void BM_PlainSum(benchmark::State& st)
{
    const auto words = MakeWords();
    int64_t total = 0;
    for (auto _ : st) {
        for (uint32_t w : words) {
            const int ch = (w >> 24) & 0xF;
            if (ch < kSignalChannels)
                total += Value(w);
        }
        benchmark::DoNotOptimize(total);
    }
    st.SetItemsProcessed(st.iterations() * kSamples);
}
BENCHMARK(BM_PlainSum);

} // namespace

BENCHMARK_MAIN();
