// Sample-stream read throughput: 4096-byte reads through the newer SPI-slave
// reader with the 0-3 carried bytes of split words, on the simulated device
// fed a stream of sample words made before the timing starts (so the figure
// is reading and carry-over, not the simulator making words), beside a plain
// read loop on a file in the page cache, the floor any reader of a character
// device stands on.

#include "core/clock.h"
#include "hw/board_ioctl.h"
#include "hw/spi1dma.h"
#include "hw/sysio.h"
#include "sim/sample_words.h"
#include "sim/sim_fpga_state.h"
#include "sim/sim_spi_slave.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using namespace korvalin;

void BM_Spi1ReadWithCarry(benchmark::State& st) {
    ManualClock clock;
    ScopedClock sc(clock);
    sysio::SimBackend backend;
    sysio::ScopedBackend sb(backend);
    sim::SimFpgaState board;
    sim::SimSpiSlave dev(board, sim::SimSpiSlave::Driver::New);
    dev.Attach(backend);
    board.SetConfigured(true);
    // Reads that end inside words, as the driver may hand them over.
    dev.SetReadSizes({4093, 4095, 4094, 4096});

    Spi1DMA_LINUX35 reader(hw::kSpiSlaveNewDevice);
    reader.Open();
    reader.Configure(kSpi1BlockCount, kSpi1BlockBytes);
    reader.Start();
    // The stream gate stays shut: the device makes no words of its own.

    // 64 blocks of samples (69 samples of 60 bytes per block), all 14 channels.
    std::vector<std::uint8_t> stream;
    {
        sim::SampleWordGenerator gen;
        sim::ConstantSampleSource values;
        sim::SampleFrame frame;
        gen.AppendSamples(stream, frame, 69 * 64, values, 0, 1000.0);
    }

    std::uint8_t buf[kSpi1BlockBytes];
    SampleCarry carry;
    std::int64_t bytes = 0;
    std::uint32_t sink = 0;
    for (auto _ : st) {
        st.PauseTiming();
        dev.Feed(stream.data(), stream.size());
        st.ResumeTiming();
        for (;;) {
            size_t have = carry.PutInFront(buf);
            int n = reader.Read(buf + have, kSpi1BlockBytes - static_cast<int>(have), 73);
            if (n <= 0)
                break;
            size_t whole = carry.Split(buf, have + static_cast<size_t>(n));
            sink ^= buf[whole > 4 ? whole - 4 : 0];
            bytes += n;
        }
    }
    benchmark::DoNotOptimize(sink);
    st.SetBytesProcessed(bytes);
    reader.Stop();
    reader.Close();
}
BENCHMARK(BM_Spi1ReadWithCarry);

void BM_PlainFileRead(benchmark::State& st) {
    auto path = std::filesystem::temp_directory_path() / ("korvalin_bench_stream_" + std::to_string(::getpid()));
    {
        std::vector<char> data(4 << 20, 'x');
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    int fd = ::open(path.c_str(), O_RDONLY);
    char buf[kSpi1BlockBytes];
    std::int64_t bytes = 0;
    for (auto _ : st) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            ::lseek(fd, 0, SEEK_SET);
            continue;
        }
        benchmark::DoNotOptimize(buf[0]);
        bytes += n;
    }
    st.SetBytesProcessed(bytes);
    ::close(fd);
    std::filesystem::remove(path);
}
BENCHMARK(BM_PlainFileRead);

} // namespace

BENCHMARK_MAIN();
