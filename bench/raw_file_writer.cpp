// What raw saving costs the analyzer per 4096-byte buffer: the buffer is
// analysed (a stand-in of the phase analysis: decode every word and sum
// values by channel, a few passes) while the writer's thread appends it to the
// raw file. Beside it, the same analysis alone (the bare baseline) and the
// analysis followed by a plain synchronous fwrite of the buffer. Overlap
// means the first is closer to the baseline than the last.

#include "acquisition/raw_file_writer.h"
#include "core/raw_data.h"
#include "storage/project.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace {

using namespace korvalin;

constexpr int kBuffersPerFile = 2000; // 8 MB, then a new measure

RawData MakeBuffer()
{
    RawData b;
    std::mt19937 rng(7);
    for (unsigned i = 0; i < RawData::kCapacity / 4; ++i) {
        const std::uint32_t w = (i % 15 == 14) ? (14u << 24 | 5u << 16) : ((i % 15) << 24 | (rng() & 0xFFFFFF));
        std::memcpy(b.data + 4 * i, &w, 4);
    }
    b.count = RawData::kCapacity;
    return b;
}

std::int64_t Analyse(const RawData& b)
{
    std::int64_t sums[16] = {};
    for (int pass = 0; pass < 8; ++pass)
        for (unsigned i = 0; i < b.count / 4; ++i) {
            std::uint32_t w;
            std::memcpy(&w, b.data + 4 * i, 4);
            sums[(w >> 24) & 0xF] += static_cast<std::int32_t>(w << 8) >> 8;
        }
    std::int64_t t = 0;
    for (std::int64_t s : sums)
        t ^= s;
    return t;
}

std::string Folder()
{
    const std::string d = (std::filesystem::temp_directory_path() / "korvalin_bench_raw").string();
    std::filesystem::create_directories(d);
    return d;
}

void BM_AnalyseOnly(benchmark::State& st)
{
    const RawData b = MakeBuffer();
    for (auto _ : st)
        benchmark::DoNotOptimize(Analyse(b));
    st.SetBytesProcessed(st.iterations() * RawData::kCapacity);
}

void BM_AnalyseWithRawWriter(benchmark::State& st)
{
    const RawData b = MakeBuffer();
    Project project;
    project.SetFolder(wxString::FromUTF8(Folder().c_str()));
    RawFileWriter w;
    int n = 0, measure = 0;
    w.NewMeasure(1, measure);
    for (auto _ : st) {
        w.BeginBuffer(&project, 0, b);
        benchmark::DoNotOptimize(Analyse(b));
        w.EndBuffer();
        if (++n == kBuffersPerFile) {
            n = 0;
            w.NewMeasure(1, ++measure % 4);
        }
    }
    w.Close();
    st.SetBytesProcessed(st.iterations() * RawData::kCapacity);
}

void BM_AnalyseThenWrite(benchmark::State& st)
{
    const RawData b = MakeBuffer();
    const std::string path = Folder() + "/plain.raw";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    int n = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(Analyse(b));
        std::fwrite(b.data, 1, b.count, f);
        if (++n == kBuffersPerFile) {
            n = 0;
            std::fclose(f);
            f = std::fopen(path.c_str(), "wb");
        }
    }
    std::fclose(f);
    st.SetBytesProcessed(st.iterations() * RawData::kCapacity);
}

BENCHMARK(BM_AnalyseOnly);
BENCHMARK(BM_AnalyseWithRawWriter);
BENCHMARK(BM_AnalyseThenWrite);

} // namespace

BENCHMARK_MAIN();
