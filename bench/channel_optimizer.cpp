// Channel optimizer placements per second for one level of a dipole-dipole
// measure with 14 potential dipoles (it runs before every measuring cycle),
// on the 8- and 12-channel receivers, beside a bare baseline in the same run:
// the dipoles written onto the channels in table order with their relays and
// no checks at all, the least any placement must do.

#include <benchmark/benchmark.h>

#include <vector>

#include "measurement/measure.h"
#include "measurement/optimizer.h"

using namespace korvalin;

namespace {

// Tx 1 2 with Rx 3 4 ... 16 17 of the 64-electrode line (numbers = ids - 1).
std::vector<std::pair<int, int>> DipoleDipoleLevel()
{
    std::vector<std::pair<int, int>> d;
    for (int m = 3; m < 17; ++m)
        d.emplace_back(m - 1, m);
    return d;
}

SwitchAddress Addr(int number)
{
    SwitchAddress a;
    a.SetElectrodeNumber(number);
    return a;
}

void RunOptimizer(benchmark::State& state, int type, const std::vector<Allocation>& table)
{
    const auto dipoles = DipoleDipoleLevel();
    std::vector<ChannelSetup> setups;
    for (const auto& d : dipoles)
        setups.push_back(MakeChannelSetup(d.first, d.second, false, -2));
    ChannelOptimizer opt;
    ChannelOptimizer::SetConfiguration(type);
    long placements = 0;
    for (auto _ : state) {
        opt.Reset();
        for (const Allocation& a : table)
            opt.AddAllocation(a);
        for (size_t i = 0; i < dipoles.size(); ++i)
            opt.AddDipole(Addr(dipoles[i].first), Addr(dipoles[i].second), &setups[i]);
        placements += opt.Optimize();
        std::vector<SwitchAddress> relays;
        opt.CopyResult(&relays);
        benchmark::DoNotOptimize(relays.data());
    }
    state.counters["placements/s"] = benchmark::Counter(double(placements), benchmark::Counter::kIsRate);
    state.counters["per cycle"] = double(placements) / double(state.iterations());
}

void BM_Optimizer12Channels(benchmark::State& state)
{
    RunOptimizer(state, 12, kAllocations12);
}
BENCHMARK(BM_Optimizer12Channels);

void BM_Optimizer8Channels(benchmark::State& state)
{
    RunOptimizer(state, 8, kAllocations8);
}
BENCHMARK(BM_Optimizer8Channels);

void BM_BareTableOrderBaseline(benchmark::State& state)
{
    const auto dipoles = DipoleDipoleLevel();
    long placements = 0;
    for (auto _ : state) {
        int cells[10][5];
        for (auto& r : cells)
            for (int& c : r)
                c = -1;
        std::vector<SwitchAddress> relays;
        size_t k = 0;
        for (const Allocation& a : kAllocations12) {
            if (k == dipoles.size())
                break;
            cells[a.rowA][a.boardA] = dipoles[k].first;
            cells[a.rowB][a.boardB] = dipoles[k].second;
            relays.push_back(Addr(dipoles[k].first));
            relays.push_back(Addr(dipoles[k].second));
            ++k;
            ++placements;
        }
        benchmark::DoNotOptimize(cells);
        benchmark::DoNotOptimize(relays.data());
    }
    state.counters["placements/s"] = benchmark::Counter(double(placements), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareTableOrderBaseline);

} // namespace

BENCHMARK_MAIN();
