// Loading one task of 10 000 stored values into the data manager
// (DataMgr::Load: datapoints, electrode records, measures and values) from
// projects of 10^4, 10^5 and 10^6 values (the task alone, or beside 9 or 99
// other tasks like it), beside a bare SQLite loop in the same run that runs
// the same two queries of datapoints and values and copies their columns
// into plain vectors. Each project is loaded as a current file and as a file
// written before the values had their task index (the index dropped), so
// the load's growth with the other tasks shows. Reported: seconds per load
// of each, their ratio, the peak resident memory of the process while
// loading (reset before each measured load) and how far it rose above the
// size before the load.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

#include "results/dp.h"
#include "storage/project.h"
#include "storage/task.h"

#include "seconds_reporter.h"

// After the wrapper, whose enums reuse names that sqlite3.h defines as macros.
#include <sqlite3.h>

using namespace korvalin;

namespace {

// A task: 100 measures of 10 channels, each datapoint with SP, App.Res and
// eight IP windows: 1 000 datapoints, 10 000 values.
constexpr int kMeasures = 100;
constexpr int kChannels = 10;
constexpr int kIpWindows = 8;
// The 2 stands for the two single values of a datapoint, written for k2 = 0 and 1 in MakeProject;
// the IP windows take k2 = 2 to 9.
constexpr int kValuesPerDatapoint = 2 + kIpWindows;
constexpr int kTaskValues = kMeasures * kChannels * kValuesPerDatapoint;

// Set in main before any benchmark runs; every project gets its own folder below it, and main
// removes the whole tree at the end.
std::string g_root;

// A project of `tasks` tasks like the loaded one, with or without the index
// of the values by task.
struct BenchProject {
    std::unique_ptr<Project> project;
    int taskId = -1;
    std::string path;
};
// Keyed by number of tasks and whether the index is kept. Both benchmarks share these projects, so
// the two sides of a ratio read the same file.
std::map<std::pair<int, bool>, BenchProject> g_projects;

// BM_BareQueries reads these columns by position, so their order must not change alone: the
// datapoint's ID comes twice (columns 1 and 9), which puts the status at 10.
const char kValuesQuery[] =
    "SELECT dpv.ID, dpv.DPID, dpv.MeasureID, channel, SeqNum, DatatypeID, DataValue, DataSDev, "
    "dp_measure.ready, dpv.dpid, dpv.status, dpv.ADRange FROM DPV , DP_MEASURE WHERE TaskID = ? AND  "
    "(DatatypeID=2 OR DATATYPEID=3 OR DATATYPEID=1 OR DATATYPEID=13) AND  (channel>=1 AND channel<=12) AND  "
    "(dpv.DPID=dp_measure.DPID AND dpv.MeasureID=dp_measure.MeasureID);";
// Also read by position: the twelve electrode coordinates are columns 1 to 12, the focus 13 to 15,
// Ready 16, Note 17, Mode 18 and ModeValue 19.
const char kDatapointsQuery[] =
    "SELECT ID,  APosX,APosY,APosZ,   BPosX,BPosY,BPosZ,   MPosX,MPosY,MPosZ,   NPosX,NPosY,NPosZ,  "
    "FocusX, FocusY, FocusZ,  Ready, Note, Mode, ModeValue  FROM DP_ABMN WHERE TaskID = ? ;";

void Exec(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "setup failed: %s\n", sqlite3_errmsg(db));
}

// Project creates the database, the tasks and a session; the bulk rows then go in through a bare
// SQLite connection. Returns false if the database can't be created.
bool MakeProject(int tasks, bool indexed, BenchProject& out)
{
    const std::string dir = g_root + "/p" + std::to_string(tasks) + (indexed ? "i" : "");
    out.project = std::make_unique<Project>();
    Project* const project = out.project.get();
    project->SetFolder(wxString::FromUTF8(dir));
    std::filesystem::create_directories(dir);
    if (!project->CreateNewDB())
        return false;
    std::vector<int> taskIds;
    for (int t = 0; t < tasks; ++t)
        taskIds.push_back(project->InsertTask(wxT("Line"), t == 0, WorldPoint(5, 1, 1), -1));
    // The loaded task is the middle one: its rows lie among the others'.
    out.taskId = taskIds[size_t(tasks / 2)];
    const int session = project->InsertSession(out.taskId);
    const std::string path(project->GetDBFileName().GetFullPath().utf8_str());
    out.path = path;
    // The path has been read by now. The project lets go of the file before the second connection
    // starts writing to it.
    project->CloseDB();

    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // One transaction round all inserts. Without it SQLite would commit each row on its own, and
    // the largest project has a million values besides its other rows.
    Exec(db, "BEGIN;");
    sqlite3_stmt *dp, *m, *dm, *v;
    // Eight parameters: task, key, the x of A, B, M and N, then x and z of the focus. The other
    // coordinates are fixed at 0, Ready at 1 and Mode at 0.
    sqlite3_prepare_v2(db,
                       "INSERT INTO DP_ABMN (TaskID, DPKEY, APosX,APosY,APosZ, BPosX,BPosY,BPosZ, MPosX,MPosY,MPosZ, "
                       "NPosX,NPosY,NPosZ, FocusX,FocusY,FocusZ, Ready, Mode) VALUES (?,?,?,0,0,?,0,0,?,0,0,?,0,0,?,0,?,1,0)",
                       -1, &dp, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO Measures (StationID, SessionID) VALUES (1, ?)", -1, &m, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO DP_MEASURE (DPID, MeasureID, Ready) VALUES (?, ?, 1)", -1, &dm, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO DPV (TaskID,MeasureID,Channel,SeqNum,DatatypeID,DataValue,DataSDev,DPID) "
                       "VALUES (?,?,?,?,?,?,0.01,?)",
                       -1, &v, nullptr);
    // Runs on across measures and tasks, so no two datapoints of a project share a key.
    int key = 0;
    // Task by task, measure by measure, as surveys fill a project.
    for (int t = 0; t < tasks * kMeasures; ++t) {
        // t counts measures over the whole project: t = 257 is measure 57 of the task at index 2.
        const int i = t % kMeasures;
        const int taskId = taskIds[size_t(t / kMeasures)];
        // A statement that has been stepped must be reset before SQLite accepts new bindings. The
        // same holds for the other three statements below.
        sqlite3_reset(m);
        sqlite3_bind_int(m, 1, session);
        sqlite3_step(m);
        // Must be read before the next insert on this connection, which would replace it. The
        // datapoint links and the values of this measure refer to it.
        const int measure = int(sqlite3_last_insert_rowid(db));
        // A dipole-dipole line: current dipole (i, i+1), potential dipoles n = 1..10 beyond it.
        for (int ch = 1; ch <= kChannels; ++ch) {
            // For i = 57 and ch = 3: a = 57, b = 58, mm = 61, nn = 62. The focus below is then x =
            // 119 / 2 * 5 = 297.5 and z = 7.5.
            const double a = i % 200, b = a + 1, mm = b + ch, nn = mm + 1;
            sqlite3_reset(dp);
            sqlite3_bind_int(dp, 1, taskId);
            const std::string k = "k" + std::to_string(++key);
            // SQLITE_TRANSIENT makes SQLite copy the text, so the binding doesn't depend on k,
            // which ends with this pass.
            sqlite3_bind_text(dp, 2, k.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(dp, 3, a);
            sqlite3_bind_double(dp, 4, b);
            sqlite3_bind_double(dp, 5, mm);
            sqlite3_bind_double(dp, 6, nn);
            sqlite3_bind_double(dp, 7, (a + nn) / 2 * 5);
            sqlite3_bind_double(dp, 8, ch * 2.5 + i / 200);
            sqlite3_step(dp);
            const int dpid = int(sqlite3_last_insert_rowid(db));
            // The values query joins on both the datapoint and the measure, so without this row
            // none of the datapoint's values would be found.
            sqlite3_reset(dm);
            sqlite3_bind_int(dm, 1, dpid);
            sqlite3_bind_int(dm, 2, measure);
            sqlite3_step(dm);
            for (int k2 = 0; k2 < kValuesPerDatapoint; ++k2) {
                // k2 = 0 gives type 1, k2 = 1 type 2 and k2 = 2 to 9 type 3. These types and
                // channels 1 to 10 all pass the filter of kValuesQuery, so it returns all 10 000
                // values of the task.
                const int datatype = k2 == 0 ? 1 : k2 == 1 ? 2 : 3;
                sqlite3_reset(v);
                sqlite3_bind_int(v, 1, taskId);
                sqlite3_bind_int(v, 2, measure);
                sqlite3_bind_int(v, 3, ch);
                // Type 3 is numbered from 1: k2 = 2 gives 1 and k2 = 9 gives 8. The two single
                // values have 0.
                sqlite3_bind_int(v, 4, datatype == 3 ? k2 - 1 : 0);
                sqlite3_bind_int(v, 5, datatype);
                sqlite3_bind_double(v, 6, 100.0 + ch + k2 * 0.1);
                sqlite3_bind_int(v, 7, dpid);
                sqlite3_step(v);
            }
        }
    }
    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    for (sqlite3_stmt* s : {dp, m, dm, v})
        sqlite3_finalize(s);
    Exec(db, "COMMIT;");
    // Dropped only after the commit, so both kinds of project are filled in the same way and
    // differ just in the index.
    if (!indexed)
        Exec(db, "DROP INDEX DPV_TASKID;");
    sqlite3_close(db);
    return true;
}

// Builds the project on the first call for a pair of arguments and returns the kept one
// afterwards, since Google Benchmark may call a function several times. Callers do this before
// their timed loop, so building is not measured. Returns null if the project could not be made.
BenchProject* Find(const benchmark::State& state)
{
    const auto key = std::make_pair(int(state.range(0)), state.range(1) != 0);
    auto it = g_projects.find(key);
    if (it == g_projects.end()) {
        BenchProject made;
        if (!MakeProject(key.first, key.second, made))
            return nullptr;
        // Map elements stay where they are when others are added, so the pointer returned stays
        // valid until main clears the map.
        it = g_projects.emplace(key, std::move(made)).first;
    }
    return &it->second;
}

void Label(benchmark::State& state)
{
    state.counters["project_values"] = double(state.range(0)) * kTaskValues;
    state.counters["task_index"] = double(state.range(1));
}

// The process's peak resident memory starts again from its current size.
void ResetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Finds the line of /proc/self/status that starts with the field and converts its kB to MiB:
// "VmHWM: 20480 kB" gives 20. stod skips the blanks before the number and stops at the unit.
// Returns 0 if there is no such line.
double StatusMiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::char_traits<char>::length(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0)
            return std::stod(line.substr(n)) / 1024.0;
    return 0;
}

double PeakRssMiB()
{
    return StatusMiB("VmHWM:");
}

double RssMiB()
{
    return StatusMiB("VmRSS:");
}

void BM_DataMgrLoad(benchmark::State& state)
{
    BenchProject* bp = Find(state);
    if (!bp) {
        state.SkipWithError("set-up failed");
        return;
    }
    Label(state);
    // Made once outside the loop, so only the load itself is timed.
    Task task(bp->project.get(), bp->taskId);
    double peak = 0, growth = 0;
    size_t values = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // A new manager for each pass, made while the clock is stopped, so no load starts from
            // the data of an earlier one.
            auto mgr = std::make_unique<DataMgr>();
            // Reset first, then read the starting size, then start the clock: the peak read later
            // belongs to this load alone.
            ResetPeakRss();
            const double start = RssMiB();
            state.ResumeTiming();
            mgr->Load(*bp->project, task, true);
            state.PauseTiming();
            // Read before the values are copied below, as the copy would raise the peak.
            peak = std::max(peak, PeakRssMiB());
            growth = std::max(growth, PeakRssMiB() - start);
            std::vector<RValue> copy;
            values = size_t(mgr->GetValues(copy));
        }
        // After the block, so that freeing the manager and the copy is not timed. The clock must
        // run again before the next pass pauses it.
        state.ResumeTiming();
    }
    state.counters["values"] = double(values);
    state.counters["peak_rss_MiB"] = peak;
    state.counters["peak_growth_MiB"] = growth;
}

void BM_BareQueries(benchmark::State& state)
{
    BenchProject* bp = Find(state);
    if (!bp) {
        state.SkipWithError("set-up failed");
        return;
    }
    Label(state);
    const int taskId = bp->taskId;
    const std::string& path = bp->path;
    sqlite3* db = nullptr;
    // Opened once before the loop: opening is not timed, and SQLite's page cache can carry over
    // from pass to pass.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    struct Dp {
        int id;
        double pos[12], focus[3];
        int ready, mode;
        double modeValue;
    };
    struct Val {
        int id, dpid, measure, channel, seq, datatype;
        double value, sdev;
        int ready, status;
    };
    double peak = 0, growth = 0;
    size_t values = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // Empty at the start of each pass, so the timed part includes their growth; they are
            // freed before the clock starts again.
            std::vector<Dp> dps;
            std::vector<Val> vals;
            ResetPeakRss();
            const double start = RssMiB();
            state.ResumeTiming();
            sqlite3_stmt* st = nullptr;
            // Preparing and finalizing both statements is part of the measured time.
            sqlite3_prepare_v2(db, kDatapointsQuery, -1, &st, nullptr);
            sqlite3_bind_int(st, 1, taskId);
            while (sqlite3_step(st) == SQLITE_ROW) {
                Dp d;
                d.id = sqlite3_column_int(st, 0);
                for (int c = 0; c < 12; ++c)
                    d.pos[c] = sqlite3_column_double(st, 1 + c);
                for (int c = 0; c < 3; ++c)
                    d.focus[c] = sqlite3_column_double(st, 13 + c);
                d.ready = sqlite3_column_int(st, 16);
                d.mode = sqlite3_column_int(st, 18);
                d.modeValue = sqlite3_column_double(st, 19);
                dps.push_back(d);
            }
            // st is used again for the second query, so the first statement has to be released
            // here.
            sqlite3_finalize(st);
            sqlite3_prepare_v2(db, kValuesQuery, -1, &st, nullptr);
            sqlite3_bind_int(st, 1, taskId);
            while (sqlite3_step(st) == SQLITE_ROW) {
                Val v;
                v.id = sqlite3_column_int(st, 0);
                v.dpid = sqlite3_column_int(st, 1);
                v.measure = sqlite3_column_int(st, 2);
                v.channel = sqlite3_column_int(st, 3);
                v.seq = sqlite3_column_int(st, 4);
                v.datatype = sqlite3_column_int(st, 5);
                v.value = sqlite3_column_double(st, 6);
                v.sdev = sqlite3_column_double(st, 7);
                v.ready = sqlite3_column_int(st, 8);
                v.status = sqlite3_column_int(st, 10);
                vals.push_back(v);
            }
            sqlite3_finalize(st);
            // Keeps the compiler from dropping the copies, whose contents are not otherwise used.
            benchmark::DoNotOptimize(dps.data());
            benchmark::DoNotOptimize(vals.data());
            state.PauseTiming();
            peak = std::max(peak, PeakRssMiB());
            growth = std::max(growth, PeakRssMiB() - start);
            values = vals.size();
        }
        state.ResumeTiming();
    }
    sqlite3_close(db);
    state.counters["values"] = double(values);
    state.counters["peak_rss_MiB"] = peak;
    state.counters["peak_growth_MiB"] = growth;
}

// {tasks in the project, values indexed by task}
#define LOAD_BENCH(f)                                                                                         \
    BENCHMARK(f)                                                                                              \
        ->ArgsProduct({{1, 10, 100}, {1, 0}})                                                                 \
        ->Unit(benchmark::kMillisecond)                                                                       \
        ->MinTime(1.0)                                                                                        \
        ->UseRealTime()
// Registered first, so in an unfiltered run it builds the six projects that BM_BareQueries then
// reuses.
LOAD_BENCH(BM_DataMgrLoad);
LOAD_BENCH(BM_BareQueries);

} // namespace

int main(int argc, char** argv)
{
    wxInitializer wx;
    wxLog::EnableLogging(false);
    char tmpl[] = "/tmp/korvalin-bench-load-XXXXXX";
    // mkdtemp writes the folder's final name into tmpl, which is why it is an array and not a
    // pointer to a literal.
    if (!mkdtemp(tmpl))
        return 1;
    g_root = tmpl;
    benchmark::Initialize(&argc, argv);
    bench::SecondsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* tasks : {"1", "10", "100"})
        for (const char* indexed : {"1", "0"}) {
            const std::string args = std::string("/") + tasks + "/" + indexed;
            const double ours = reporter.withArgs["BM_DataMgrLoad" + args];
            const double bare = reporter.withArgs["BM_BareQueries" + args];
            // Skips a pair when either side has no time, for instance because a filter left it
            // out; this also keeps the ratio from dividing by zero.
            if (ours > 0 && bare > 0)
                std::printf("%3s tasks%s: DataMgr::Load %.4f s per load, bare queries %.4f s, ratio %.2f\n", tasks,
                            *indexed == '1' ? "" : " (no task index)", ours, bare, ours / bare);
        }
    benchmark::Shutdown();
    // The projects must go before their files are removed and before wx ends with main; left to
    // the global map's destructor, they would outlive both.
    g_projects.clear();
    std::error_code ec;
    // With the error code a failed removal doesn't throw, and the results already printed still
    // end in exit code 0.
    std::filesystem::remove_all(g_root, ec);
    return 0;
}
