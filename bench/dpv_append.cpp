// Measured values appended per second through Result::AppendToDatabase (one
// measure: the transmitter's values and 14 receiver channels with the data
// types of a resistivity/IP measure, one transaction), beside a bare SQLite
// loop doing the same inserts with one prepared statement in the same run.
// Two conditions: durable (the connection's own journal and sync settings,
// as on the instrument) and without syncing (what the code itself costs);
// the bare loop also runs with synchronous=FULL, which leaves the folder
// unsynced after the journal is deleted, to show what the folder sync costs.
// The two sides of each condition run in turns, several repetitions each,
// so that a change of load on the machine hits both; the median of the
// per-repetition ratios is printed at the end, with the median time per
// measure of each side.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

#include "storage/project.h"
#include "storage/result.h"

// After the wrapper, whose enums reuse names that sqlite3.h defines as macros.
#include <sqlite3.h>

using namespace korvalin;

namespace {

constexpr int kReceiverChannels = 14;
constexpr int kIpWindows = 4;

struct Row {
    int channel, seq, datatype;
};

// Which values one measure produces: the transmitter's current, resistance,
// SP and temperature; per receiver channel SP, delta voltage, resistance,
// apparent resistivity, per IP window the IP delta voltage and IP, and a
// signal value.
std::vector<Row> MeasureLayout()
{
    std::vector<Row> rows = {{0, 0, DATATYPE_CURRENT}, {0, 0, DATATYPE_RESISTANCE}, {0, 0, DATATYPE_SP},
                             {0, 0, DATATYPE_TEMP}};
    for (int ch = 1; ch <= kReceiverChannels; ++ch) {
        for (int t : {DATATYPE_SP, DATATYPE_RES_DV, DATATYPE_RESISTANCE, DATATYPE_APP_RES, DATATYPE_SIGNAL})
            rows.push_back({ch, 0, t});
        for (int w = 1; w <= kIpWindows; ++w) {
            rows.push_back({ch, w, DATATYPE_IP_DV});
            rows.push_back({ch, w, DATATYPE_IP});
        }
    }
    return rows;
}

const std::vector<Row>& Layout()
{
    static const std::vector<Row> rows = MeasureLayout();
    return rows;
}

std::string g_root;

// Google Benchmark calls each function more than once: a fresh folder each time.
std::string NewFolder(const char* name)
{
    static int serial = 0;
    std::string path = g_root + "/" + name + std::to_string(++serial);
    std::filesystem::create_directories(path);
    return path;
}

enum class Sync { Durable, NoSync, Full };

const char* SyncPragma(Sync sync)
{
    switch (sync) {
    case Sync::Durable:
        return "PRAGMA synchronous=EXTRA;";
    case Sync::Full:
        return "PRAGMA synchronous=FULL;";
    case Sync::NoSync:
        break;
    }
    return "PRAGMA synchronous=OFF;";
}

void ResultAppend(benchmark::State& state, bool durable, const char* folder)
{
    Project project;
    project.SetFolder(wxString::FromUTF8(NewFolder(folder)));
    if (!project.CreateNewDB()) {
        state.SkipWithError("project database not made");
        return;
    }
    if (!durable)
        project.GetDB().ExecuteUpdate("PRAGMA synchronous=OFF;");
    // The analysis fills the result; only storing it is timed. The same
    // result is stored again and again, as the bare loop inserts the same
    // rows again and again.
    Result r(1);
    for (const Row& row : Layout()) {
        if (row.channel >= r.GetChannelCount())
            r.SetChannelDPID(row.channel, row.channel + 100);
        DPV v;
        v.TaskID = 1;
        v.MeasureID = 1;
        v.DPID = row.channel + 100;
        v.Channel = row.channel;
        v.SeqNum = row.seq;
        v.DatatypeID = row.datatype;
        v.DataValue = 12.5 + row.channel;
        v.DataSDev = 0.01;
        v.ADValue = 123456;
        v.ADRange = 2;
        v.N = 64;
        v.MCycles = 4;
        v.DataSDevType = 2;
        r.AddChannelValue(row.channel, v);
    }
    for (auto _ : state) {
        if (!r.AppendToDatabase(&project, 1, nullptr, false)) {
            state.SkipWithError("measure not stored");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(Layout().size()));
}

void BareLoop(benchmark::State& state, Sync sync, const char* folder)
{
    // The same file layout and settings as a project database.
    std::string path;
    {
        Project project;
        project.SetFolder(wxString::FromUTF8(NewFolder(folder)));
        if (!project.CreateNewDB()) {
            state.SkipWithError("project database not made");
            return;
        }
        path = std::string(project.GetDBFileName().GetFullPath().utf8_str());
    }
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, SyncPragma(sync), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "INSERT INTO DPV (TaskID,MeasureID,Channel,SeqNum,DatatypeID,DataValue,DataSDev,ADValue,"
                           "ADRange,Status,N,DPID,MCycles,DataSDevType)  VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?);",
                           -1, &st, nullptr) != SQLITE_OK) {
        state.SkipWithError("bare connection not set up");
        sqlite3_close(db);
        return;
    }
    const int mid = 1;
    for (auto _ : state) {
        // A failed BEGIN or COMMIT would make the bare side look cheaper than
        // it is: every one is checked.
        if (sqlite3_exec(db, "BEGIN DEFERRED TRANSACTION;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            state.SkipWithError("BEGIN failed");
            break;
        }
        bool inserted = true;
        for (const Row& row : Layout()) {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
            sqlite3_bind_int(st, 1, 1);
            sqlite3_bind_int(st, 2, mid);
            sqlite3_bind_int(st, 3, row.channel);
            sqlite3_bind_int(st, 4, row.seq);
            sqlite3_bind_int(st, 5, row.datatype);
            sqlite3_bind_double(st, 6, 12.5 + row.channel);
            sqlite3_bind_double(st, 7, 0.01);
            sqlite3_bind_double(st, 8, 123456);
            sqlite3_bind_int(st, 9, 2);
            sqlite3_bind_int(st, 10, 0);
            sqlite3_bind_int(st, 11, 64);
            sqlite3_bind_int(st, 12, row.channel + 100);
            sqlite3_bind_int(st, 13, 4);
            sqlite3_bind_int(st, 14, 2);
            if (sqlite3_step(st) != SQLITE_DONE) {
                inserted = false;
                break;
            }
            benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));
        }
        if (!inserted) {
            state.SkipWithError("insert failed");
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            break;
        }
        if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            state.SkipWithError("COMMIT failed");
            break;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * int64_t(Layout().size()));
}

constexpr int kRepetitions = 5;

// Seconds per measure of every run, by side ("ours/Durable", "bare/Full", ...)
// in the order of the repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With --benchmark_repetitions the mean, median, spread and
            // coefficient rows come too: they are statistics, not a time per measure.
            if (run.error_occurred || run.iterations == 0 || run.run_type == Run::RT_Aggregate)
                continue;
            const std::string name = run.run_name.function_name;
            const std::string side = name.substr(0, name.find("/rep"));
            seconds[side].push_back(run.real_accumulated_time / double(run.iterations));
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> seconds;
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void RegisterInTurns()
{
    for (int rep = 1; rep <= kRepetitions; ++rep) {
        const std::string r = "/rep" + std::to_string(rep);
        benchmark::RegisterBenchmark(("ours/Durable" + r).c_str(), [](benchmark::State& s) {
            ResultAppend(s, true, "result_durable");
        })->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
        benchmark::RegisterBenchmark(("bare/Durable" + r).c_str(), [](benchmark::State& s) {
            BareLoop(s, Sync::Durable, "bare_durable");
        })->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
        benchmark::RegisterBenchmark(("bare/Full" + r).c_str(), [](benchmark::State& s) {
            BareLoop(s, Sync::Full, "bare_full");
        })->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
        benchmark::RegisterBenchmark(("ours/NoSync" + r).c_str(), [](benchmark::State& s) {
            ResultAppend(s, false, "result_nosync");
        })->Unit(benchmark::kMicrosecond)->MinTime(0.2)->UseRealTime();
        benchmark::RegisterBenchmark(("bare/NoSync" + r).c_str(), [](benchmark::State& s) {
            BareLoop(s, Sync::NoSync, "bare_nosync");
        })->Unit(benchmark::kMicrosecond)->MinTime(0.2)->UseRealTime();
    }
}

// Median over the repetitions of (bare time / our time): 100 % = as fast
// as the bare loop.
double MedianRatio(const std::vector<double>& ours, const std::vector<double>& bare)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < bare.size(); ++i)
        if (ours[i] > 0)
            ratios.push_back(bare[i] / ours[i]);
    return Median(ratios);
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer wx;
    wxLog::EnableLogging(false);
    char tmpl[] = "/tmp/korvalin-bench-dpv-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    g_root = tmpl;
    benchmark::Initialize(&argc, argv);
    RegisterInTurns();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.seconds;
    for (const char* condition : {"Durable", "NoSync"}) {
        const auto& ours = t[std::string("ours/") + condition];
        const auto& bare = t[std::string("bare/") + condition];
        if (ours.empty() || bare.empty())
            continue;
        std::printf("%-8s per measure (%zu values): Result::AppendToDatabase %8.3f ms, bare loop %8.3f ms, "
                    "median ratio %.1f %% over %zu repetitions\n",
                    condition, Layout().size(), 1e3 * Median(ours), 1e3 * Median(bare),
                    100.0 * MedianRatio(ours, bare), std::min(ours.size(), bare.size()));
    }
    if (!t["ours/Durable"].empty() && !t["ours/NoSync"].empty())
        std::printf("durable commit costs %.3f ms per measure (durable minus unsynced, ours)\n",
                    1e3 * (Median(t["ours/Durable"]) - Median(t["ours/NoSync"])));
    if (!t["bare/Durable"].empty() && !t["bare/Full"].empty())
        std::printf("folder sync after the journal: bare EXTRA %.3f ms vs FULL %.3f ms per measure (+%.3f ms)\n",
                    1e3 * Median(t["bare/Durable"]), 1e3 * Median(t["bare/Full"]),
                    1e3 * (Median(t["bare/Durable"]) - Median(t["bare/Full"])));
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
    return 0;
}
