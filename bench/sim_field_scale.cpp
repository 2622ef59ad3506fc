// A measure on the simulated instrument at a clock scale factor: four 0.5 s
// phases (current +, off, -, off) of 14 channels at 1000 samples per second
// over the default field, read as the program reads the stream (a poll every
// 20 ms of instrument time). At scale 50 a measure should take 1/50 of its
// physical 2 s; the counter "speedup" is physical time over wall time, and
// "samples" shows that every scale delivers the same samples. Scale 1 is the
// real-time baseline.

#include "core/clock.h"
#include "hw/board_ioctl.h"
#include "hw/fpga_reg.h"
#include "hw/spi1dma.h"
#include "hw/sysio.h"
#include "sim/sample_words.h"
#include "sim/sim_ads1256.h"
#include "sim/sim_board.h"
#include "sim/sim_board_io.h"
#include "sim/sim_field_source.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

using namespace korvalin;

void BM_MeasureAtScale(benchmark::State& st)
{
    const double scale = double(st.range(0));
    ScaledClock clock(scale);
    ScopedClock sc(clock);
    sim::SimBoard board;
    sim::SimBoardIo io = sim::AddBoardIoDevices(board);
    auto bank = sim::AddSimConverters(board);
    sysio::ScopedBackend sb(board.Backend());
    sim::AttachSimField(board, io, *bank, sim::DefaultSimFieldLayout());
    {
        // Wenner a = 5 m on board 0: A 1 line 0, B 16 line 1, M 6 line 2, N 11 line 3.
        std::lock_guard<std::mutex> lk(board.StateMutex());
        auto& closed = board.Switches().boards[0].closed;
        for (int p : {1 + 10 * 1, 2 + 10 * 16, 3 + 10 * 6, 4 + 10 * 11})
            closed[size_t(p - 1)] = true;
    }
    io.state->SetConfigured(true);
    io.state->SetSampleRate(1000);
    io.state->WriteRegister(FPGA_REG_ADC_ENL, 0xFF);
    io.state->WriteRegister(FPGA_REG_ADC_ENH, 0x3F);
    Spi1DMA_LINUX35 reader(hw::kSpiSlaveNewDevice);
    reader.Open();
    std::vector<std::uint8_t> buf(1 << 16);
    double physical = 0, wall = 0;
    std::int64_t words = 0;
    for (auto _ : st) {
        reader.Flush();
        const auto wallStart = std::chrono::steady_clock::now();
        const Clock::TimePoint start = clock.Now();
        io.state->WriteRegister(FPGA_REG_FPGA_CTRL, 0x04);
        const double phases[4] = {0.1, 0, -0.1, 0};
        for (int ph = 0; ph < 4; ++ph) {
            {
                std::lock_guard<std::mutex> lk(board.StateMutex());
                sim::SimTxState& tx = board.Transmitter();
                tx.on = phases[ph] != 0;
                tx.polarity = phases[ph] < 0 ? -1 : 1;
                tx.current = phases[ph] < 0 ? -phases[ph] : phases[ph];
            }
            const Clock::TimePoint end = start + std::chrono::milliseconds(500 * (ph + 1));
            while (clock.Now() < end) {
                clock.SleepFor(std::chrono::milliseconds(20));
                for (int n; (n = reader.Read(buf.data(), int(buf.size()), 20)) > 0;)
                    words += n / 4;
            }
        }
        io.state->WriteRegister(FPGA_REG_FPGA_CTRL, 0x01);
        for (int n; (n = reader.Read(buf.data(), int(buf.size()), 20)) > 0;)
            words += n / 4;
        physical += std::chrono::duration<double>(clock.Now() - start).count();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    reader.Close();
    st.counters["speedup"] = wall > 0 ? physical / wall : 0;
    st.counters["samples"] = double(words) / 15.0 / double(st.iterations());
}
BENCHMARK(BM_MeasureAtScale)->Arg(1)->Arg(50)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
