// The four export writers on projects of 10^4, 10^5 and 10^6 values, each
// beside a bare loop in the same run: the writer's own ordered query stepped
// through the bare SQLite interface, every column read once, and the very
// bytes the writer wrote put into a file from memory. Reported: seconds per
// export, writer / bare loop at each size, and how much longer 10^6 takes than
// 10^5 (linear in the task: 10 for a task of the project's size, 1 for a task
// of fixed size in a growing project).
//
// The line task: measures of 10 channels (a dipole-dipole line), each
// datapoint with resistance, apparent resistivity and two IP windows, and the
// transmitter's current and voltage per measure. The borehole log for LAS:
// one datapoint per depth, an apparent resistivity each. A project holds
// either one line task and one borehole task of the size named, or line and
// borehole tasks of 10^4 values each up to that size (many tasks); each
// layout and size is a project of its own.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <wx/init.h>
#include <wx/log.h>

#include "results/data_export.h"
#include "storage/project.h"
#include "storage/task.h"

#include "seconds_reporter.h"

#include <sqlite3.h>

using namespace korvalin;

namespace {

constexpr int kChannels = 10;
constexpr int kSizes[] = {10000, 100000, 1000000};
// The task of the many-tasks projects: each of their tasks holds this many values.
constexpr int kTaskValues = 10000;

struct Fixture {
    std::string root;
    std::string dbPath;
    std::unique_ptr<Project> project;
    int lineTask = -1;
    int logTask = -1;
};
std::string g_root;
std::map<std::pair<int, bool>, Fixture> g_fixtures;

void Exec(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "setup failed: %s\n", sqlite3_errmsg(db));
}

class Timing : public ExportServices {
public:
    std::unique_ptr<ExportProgress> ShowProgress(const wxString&, const wxString&, int) override { return nullptr; }
    ExportAcqTiming LoadAcqTiming(Project&, int, int) override { return ExportAcqTiming(); }
};
Timing g_timing;

// Rows of the line and the borehole tasks, straight through SQLite.
class Filler {
public:
    explicit Filler(sqlite3* db) : m_db(db)
    {
        sqlite3_prepare_v2(db,
                           "INSERT INTO DP_ABMN (TaskID, DPKEY, APosX,APosY,APosZ, BPosX,BPosY,BPosZ, MPosX,MPosY,MPosZ, "
                           "NPosX,NPosY,NPosZ, FocusX,FocusY,FocusZ, Ready, Mode) VALUES (?,?,?,0,0,?,0,0,?,0,0,?,0,0,?,0,?,1,?)",
                           -1, &m_dp, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO Measures (StationID, SessionID, PositionId) VALUES (1, ?, ?)", -1, &m_m,
                           nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO DP_MEASURE (DPID, MeasureID, Ready) VALUES (?, ?, 1)", -1, &m_dm, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO DPV (TaskID,MeasureID,Channel,SeqNum,DatatypeID,DataValue,DataSDev,DPID) "
                           "VALUES (?,?,?,?,?,?,0.01,?)",
                           -1, &m_v, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO Positions (TaskId, PositionType, PosX, PosY, PosZ) VALUES (?, 6, 0, 0, ?)",
                           -1, &m_pos, nullptr);
    }
    ~Filler()
    {
        for (sqlite3_stmt* s : {m_dp, m_m, m_dm, m_v, m_pos})
            sqlite3_finalize(s);
    }

    // Measures of kChannels datapoints, each with four values, and the
    // transmitter's two per measure.
    void Line(int task, int session, int values)
    {
        for (int i = 0; i < values / (4 * kChannels); ++i) {
            const int mid = Measure(session, -1);
            for (int ch = 1; ch <= kChannels; ++ch) {
                const double a = i % 200, b = a + 1, mm = b + ch, nn = mm + 1;
                const int dpid = Datapoint(task, a, b, mm, nn, 0);
                Measured(dpid, mid);
                Value(task, mid, dpid, ch, 0, 5, 1.0 / ch + i * 1e-5);
                Value(task, mid, dpid, ch, 0, 2, 100.0 + ch + i * 1e-3);
                Value(task, mid, dpid, ch, 1, 3, 0.0123 + ch * 1e-4);
                Value(task, mid, dpid, ch, 2, 3, 0.0061 + ch * 1e-4);
                if (ch == 1) {
                    Value(task, mid, dpid, 14, 0, 6, 0.25);
                    Value(task, mid, dpid, 13, 0, 7, 48.0);
                }
            }
        }
    }
    // One datapoint per depth, an apparent resistivity each.
    void Log(int task, int session, int values)
    {
        for (int i = 0; i < values; ++i) {
            sqlite3_reset(m_pos);
            sqlite3_bind_int(m_pos, 1, task);
            sqlite3_bind_double(m_pos, 2, -0.1 * i);
            sqlite3_step(m_pos);
            const int mid = Measure(session, int(sqlite3_last_insert_rowid(m_db)));
            const int dpid = Datapoint(task, 0, 1, 2, 3, 1007 + i % 3);
            Measured(dpid, mid);
            Value(task, mid, dpid, 1, 0, 2, 20.0 + i % 17);
        }
    }

private:
    int Datapoint(int task, double a, double b, double mm, double nn, int mode)
    {
        sqlite3_reset(m_dp);
        sqlite3_bind_int(m_dp, 1, task);
        const std::string k = "k" + std::to_string(++m_key);
        sqlite3_bind_text(m_dp, 2, k.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(m_dp, 3, a);
        sqlite3_bind_double(m_dp, 4, b);
        sqlite3_bind_double(m_dp, 5, mm);
        sqlite3_bind_double(m_dp, 6, nn);
        sqlite3_bind_double(m_dp, 7, (a + nn) / 2 * 5);
        sqlite3_bind_double(m_dp, 8, (nn - a) * 2.5);
        sqlite3_bind_int(m_dp, 9, mode);
        sqlite3_step(m_dp);
        return int(sqlite3_last_insert_rowid(m_db));
    }
    int Measure(int session, int position)
    {
        sqlite3_reset(m_m);
        sqlite3_bind_int(m_m, 1, session);
        sqlite3_bind_int(m_m, 2, position);
        sqlite3_step(m_m);
        return int(sqlite3_last_insert_rowid(m_db));
    }
    void Measured(int dpid, int measureId)
    {
        sqlite3_reset(m_dm);
        sqlite3_bind_int(m_dm, 1, dpid);
        sqlite3_bind_int(m_dm, 2, measureId);
        sqlite3_step(m_dm);
    }
    void Value(int task, int measureId, int dpid, int channel, int seq, int type, double x)
    {
        sqlite3_reset(m_v);
        sqlite3_bind_int(m_v, 1, task);
        sqlite3_bind_int(m_v, 2, measureId);
        sqlite3_bind_int(m_v, 3, channel);
        sqlite3_bind_int(m_v, 4, seq);
        sqlite3_bind_int(m_v, 5, type);
        sqlite3_bind_double(m_v, 6, x);
        sqlite3_bind_int(m_v, 7, dpid);
        sqlite3_step(m_v);
    }

    sqlite3* m_db;
    sqlite3_stmt *m_dp = nullptr, *m_m = nullptr, *m_dm = nullptr, *m_v = nullptr, *m_pos = nullptr;
    int m_key = 0;
};

// A project of the given number of values in each of its two kinds of task:
// one line task and one borehole task of that size, or (many) tasks of
// kTaskValues each, the line and borehole tasks taking turns; then the task
// exported is the one in the middle.
bool MakeFixture(Fixture& f, int values, bool many)
{
    f.root = g_root + "/p" + std::to_string(values) + (many ? "m" : "");
    f.project = std::make_unique<Project>();
    f.project->SetFolder(wxString::FromUTF8(f.root));
    std::filesystem::create_directories(f.root);
    if (!f.project->CreateNewDB())
        return false;
    const int tasks = many ? values / kTaskValues : 1;
    std::vector<std::pair<int, int>> line, log;  // task, session
    for (int t = 0; t < tasks; ++t) {
        const int l = f.project->InsertTask(wxT("Line") + wxString::Format(wxT("%d"), t), true, WorldPoint(5, 1, 1), 3);
        line.emplace_back(l, f.project->InsertSession(l));
        const int b = f.project->InsertTask(wxT("Log") + wxString::Format(wxT("%d"), t), false, WorldPoint(1, 1, 0.1),
                                            1001);
        log.emplace_back(b, f.project->InsertSession(b));
    }
    f.lineTask = line[size_t(tasks / 2)].first;
    f.logTask = log[size_t(tasks / 2)].first;
    f.dbPath = std::string(f.project->GetDBFileName().GetFullPath().utf8_str());
    f.project->CloseDB();

    sqlite3* db = nullptr;
    sqlite3_open_v2(f.dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    Exec(db, "BEGIN;");
    {
        Filler fill(db);
        const int each = values / tasks;
        for (int t = 0; t < tasks; ++t) {
            fill.Line(line[size_t(t)].first, line[size_t(t)].second, each);
            fill.Log(log[size_t(t)].first, log[size_t(t)].second, each);
        }
    }
    // No ANALYZE: the program never runs it, so the planner sees the files as
    // the instrument writes them.
    Exec(db, "COMMIT;");
    sqlite3_close(db);
    return f.project->GetDB().IsOpen();
}

Fixture& FixtureOf(const benchmark::State& state)
{
    const int values = kSizes[state.range(0)];
    const bool many = state.range(1) != 0;
    Fixture& f = g_fixtures[{values, many}];
    if (!f.project && !MakeFixture(f, values, many))
        std::fprintf(stderr, "fixture of %d values failed\n", values);
    return f;
}

std::string OutPath(const Fixture& f, const char* ext)
{
    return f.root + "/out" + ext;
}

using WriterFn = int (*)(Project*, int, const wxString&);

void RunWriter(benchmark::State& state, WriterFn writer, bool log, const char* ext)
{
    Fixture& f = FixtureOf(state);
    ScopedExportServices services(g_timing);
    const wxString path = wxString::FromUTF8(OutPath(f, ext));
    for (auto _ : state)
        if (writer(f.project.get(), log ? f.logTask : f.lineTask, path) != EXPORT_OK)
            state.SkipWithError("export failed");
    std::error_code ec;
    const auto size = std::filesystem::file_size(OutPath(f, ext), ec);
    state.counters["bytes"] = ec ? 0.0 : double(size);
}

// The bare loop: the writer's query, each row's columns read once, and the
// writer's own bytes (from one export before the loop) written from memory.
void RunBare(benchmark::State& state, WriterFn writer, bool log, const char* ext, const char* sql)
{
    Fixture& f = FixtureOf(state);
    const int task = log ? f.logTask : f.lineTask;
    std::string bytes;
    {
        ScopedExportServices services(g_timing);
        const std::string written = OutPath(f, ext) + ".ref";
        if (writer(f.project.get(), task, wxString::FromUTF8(written)) != EXPORT_OK) {
            state.SkipWithError("export failed");
            return;
        }
        FILE* in = std::fopen(written.c_str(), "rb");
        char buffer[1 << 16];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            bytes.append(buffer, n);
        std::fclose(in);
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2(f.dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    const std::string path = OutPath(f, ext) + ".bare";
    double sink = 0;
    for (auto _ : state) {
        sqlite3_reset(st);
        sqlite3_bind_int(st, 1, task);
        const int columns = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int c = 0; c < columns; ++c)
                sink += sqlite3_column_double(st, c);
        FILE* out = std::fopen(path.c_str(), "wb");
        std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    benchmark::DoNotOptimize(sink);
    state.counters["bytes"] = double(bytes.size());
    sqlite3_finalize(st);
    sqlite3_close(db);
}

const char kJoin[] =
    " FROM DPV, DP_ABMN, DP_MEASURE, Measures WHERE DP_ABMN.ID = DP_MEASURE.DPID AND DP_MEASURE.MeasureID = "
    "DPV.MeasureID AND DP_MEASURE.DPID = DPV.DPID AND Measures.ID = DPV.MeasureID AND DP_MEASURE.Ready <> 0 AND "
    "DPV.Channel > 0 AND DPV.DatatypeID IN (2, 3, 5) AND DP_ABMN.TaskID = ?";
const std::string kLineQuery =
    std::string("SELECT DP_ABMN.ID, DPV.SeqNum, DP_ABMN.APosX, DP_ABMN.BPosX, DP_ABMN.MPosX, DP_ABMN.NPosX, "
                "DPV.DatatypeID, DPV.DataValue, DP_ABMN.APosY, DP_ABMN.BPosY, DP_ABMN.MPosY, DP_ABMN.NPosY, "
                "DPV.MeasureID, Measures.PositionId, DP_ABMN.APosZ, DP_ABMN.BPosZ, DP_ABMN.MPosZ, DP_ABMN.NPosZ") +
    kJoin + " ORDER BY DP_ABMN.ID, DPV.MeasureID, DPV.SeqNum, DPV.ID;";
const char kReportQuery[] =
    "SELECT DPV.MeasureId, DPV.DPID, DPV.Channel, DPV.SeqNum, DPV.DataTypeID, DPV.DataValue, DPV.DataSDev, "
    "DP_ABMN.APosX, DP_ABMN.APosY, DP_ABMN.APosZ, DP_ABMN.BPosX, DP_ABMN.BPosY, DP_ABMN.BPosZ, DP_ABMN.MPosX, "
    "DP_ABMN.MPosY, DP_ABMN.MPosZ, DP_ABMN.NPosX, DP_ABMN.NPosY, DP_ABMN.NPosZ, DP_ABMN.FocusX, DP_ABMN.FocusY, "
    "DP_ABMN.FocusZ, Measures.PosLatitude, Measures.PosLongitude FROM DPV, DP_ABMN, DP_MEASURE, Measures WHERE "
    "DP_ABMN.ID = DP_MEASURE.DPID AND DP_MEASURE.MeasureID = DPV.MeasureID AND DP_MEASURE.DPID = DPV.DPID AND "
    "DPV.MeasureID = Measures.ID AND DP_MEASURE.Ready <> 0 AND DP_ABMN.TaskID = ? AND DPV.Channel <> 0 AND "
    "(DPV.Channel NOT IN (13, 14) OR (DPV.Channel = 13 AND DPV.DatatypeID = 7) OR (DPV.Channel = 14 AND "
    "DPV.DatatypeID = 6)) ORDER BY DPV.MeasureID, DPV.Channel, DPV.SeqNum, DPV.ID;";
const std::string kUsfQuery =
    std::string("SELECT DP_ABMN.ID, DPV.SeqNum, DP_ABMN.APosX, DP_ABMN.BPosX, DP_ABMN.MPosX, DP_ABMN.NPosX, "
                "DPV.DatatypeID, DPV.DataValue, DP_ABMN.APosY, DP_ABMN.BPosY, DP_ABMN.MPosY, DP_ABMN.NPosY, "
                "DPV.MeasureId, DPV.DataSDev, Measures.PositionId") +
    kJoin + " ORDER BY DP_ABMN.ID, DPV.MeasureID, DPV.SeqNum, DPV.ID;";
const char kLasQuery[] =
    "SELECT DP_ABMN.Mode, DPV.DatatypeID, DPV.SeqNum, DPV.MeasureId, DPV.DataValue, P.PosZ AS Depth FROM DPV, "
    "DP_ABMN, DP_MEASURE, Measures LEFT JOIN Positions P ON P.Id = Measures.PositionId AND P.TaskId = ?1 WHERE "
    "DP_ABMN.ID = DP_MEASURE.DPID AND DP_MEASURE.MeasureID = DPV.MeasureID AND DP_MEASURE.DPID = DPV.DPID AND "
    "Measures.ID = DPV.MeasureID AND DP_MEASURE.Ready <> 0 AND DPV.Channel > 0 AND DPV.Channel <= 12 AND "
    "DPV.DatatypeID IN (1, 2, 3, 13) AND DP_ABMN.TaskID = ?1 ORDER BY Depth DESC, DP_ABMN.Mode, DPV.DatatypeID, "
    "DPV.MeasureId, DPV.SeqNum, DPV.ID;";

void BM_Res2DInv(benchmark::State& s) { RunWriter(s, CreateRes2DInvFile, false, ".dat"); }
void BM_Res2DInvBare(benchmark::State& s) { RunBare(s, CreateRes2DInvFile, false, ".dat", kLineQuery.c_str()); }
void BM_TextReport(benchmark::State& s) { RunWriter(s, CreateAmpFormatFile, false, ".txt"); }
void BM_TextReportBare(benchmark::State& s) { RunBare(s, CreateAmpFormatFile, false, ".txt", kReportQuery); }
void BM_Las(benchmark::State& s) { RunWriter(s, CreateLASFile, true, ".las"); }
void BM_LasBare(benchmark::State& s) { RunBare(s, CreateLASFile, true, ".las", kLasQuery); }
void BM_Usf(benchmark::State& s) { RunWriter(s, CreateUSFFile, false, ".usf"); }
void BM_UsfBare(benchmark::State& s) { RunBare(s, CreateUSFFile, false, ".usf", kUsfQuery.c_str()); }

// Arguments: the size (index into kSizes) and whether the project holds many
// tasks; a task of 10^6 values once per run (its export takes seconds).
#define EXPORT_BENCH(f)                                                                                         \
    BENCHMARK(f)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->ArgsProduct({{0, 1}, {0, 1}}); \
    BENCHMARK(f)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->Args({2, 0});                  \
    BENCHMARK(f)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->Args({2, 1})
EXPORT_BENCH(BM_Res2DInv);
EXPORT_BENCH(BM_Res2DInvBare);
EXPORT_BENCH(BM_TextReport);
EXPORT_BENCH(BM_TextReportBare);
EXPORT_BENCH(BM_Las);
EXPORT_BENCH(BM_LasBare);
EXPORT_BENCH(BM_Usf);
EXPORT_BENCH(BM_UsfBare);

} // namespace

int main(int argc, char** argv)
{
    wxInitializer wx;
    wxLog::EnableLogging(false);
    char tmpl[] = "/tmp/korvalin-bench-export-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    g_root = tmpl;
    benchmark::Initialize(&argc, argv);
    bench::SecondsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int many = 0; many < 2; ++many) {
        std::printf(many ? "\nThe task of %d values in a project of n values in tasks of that size:\n"
                         : "\nThe project's only task (and a borehole task) of n values:\n",
                    kTaskValues);
        for (const char* name : {"BM_Res2DInv", "BM_TextReport", "BM_Las", "BM_Usf"}) {
            std::printf("%-12s", name + 3);
            double at[3] = {};
            for (int i = 0; i < 3; ++i) {
                const std::string arg = "/" + std::to_string(i) + "/" + std::to_string(many);
                at[i] = reporter.withArgs[std::string(name) + arg];
                const double bare = reporter.withArgs[std::string(name) + "Bare" + arg];
                if (at[i] > 0 && bare > 0)
                    std::printf("  n=%-7d %.3f s, bare %.3f s, writer/bare %.2f", kSizes[i], at[i], bare,
                                at[i] / bare);
            }
            if (at[1] > 0 && at[2] > 0)
                std::printf("  10^6/10^5 %.1f", at[2] / at[1]);
            std::printf("\n");
        }
    }
    benchmark::Shutdown();
    g_fixtures.clear();
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
    return 0;
}
