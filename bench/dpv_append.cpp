// Measured values appended per second through Result::AppendToDatabase (one
// measure: the transmitter's values and 14 receiver channels with the data
// types of a resistivity/IP measure, one transaction), beside a bare SQLite
// loop doing the same inserts with one prepared statement in the same run.
// Two conditions: durable (the connection's own journal and sync settings,
// as on the instrument) and without syncing (what the code itself costs).
// Rates are per wall-clock second; the ratio of each pair is printed at the
// end.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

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

void BareLoop(benchmark::State& state, bool durable, const char* folder)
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
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, durable ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO DPV (TaskID,MeasureID,Channel,SeqNum,DatatypeID,DataValue,DataSDev,ADValue,"
                       "ADRange,Status,N,DPID,MCycles,DataSDevType)  VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?);",
                       -1, &st, nullptr);
    const int mid = 1;
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN DEFERRED TRANSACTION;", nullptr, nullptr, nullptr);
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
                state.SkipWithError("insert failed");
                break;
            }
            benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));
        }
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * int64_t(Layout().size()));
}

void BM_ResultAppend_Durable(benchmark::State& s) { ResultAppend(s, true, "result_durable"); }
void BM_BareLoop_Durable(benchmark::State& s) { BareLoop(s, true, "bare_durable"); }
void BM_ResultAppend_NoSync(benchmark::State& s) { ResultAppend(s, false, "result_nosync"); }
void BM_BareLoop_NoSync(benchmark::State& s) { BareLoop(s, false, "bare_nosync"); }

BENCHMARK(BM_ResultAppend_Durable)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BareLoop_Durable)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ResultAppend_NoSync)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareLoop_NoSync)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps values per second of each run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                rates[run.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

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
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* condition : {"Durable", "NoSync"}) {
        const double ours = reporter.rates[std::string("BM_ResultAppend_") + condition];
        const double bare = reporter.rates[std::string("BM_BareLoop_") + condition];
        if (ours > 0 && bare > 0)
            std::printf("%-8s Result::AppendToDatabase %10.0f values/s, bare loop %10.0f values/s, ratio %.1f %%\n",
                        condition, ours, bare, 100.0 * ours / bare);
    }
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
    return 0;
}
