// Exporting a task of 100 000 datapoints in each of the four formats, beside a
// plain loop in the same run that runs the same ordered query with the bare
// SQLite interface and prints the same numbers with the same formats into a
// file. Reported: seconds per export of each and the plain loop's time as a
// share of the writer's (the aim is at least 50 %).
//
// The task: 10 000 measures of 10 channels (a dipole-dipole line), each
// datapoint with resistance, apparent resistivity and two IP windows, and the
// transmitter's current and voltage per measure. The borehole log for LAS:
// 100 000 datapoints, one per depth, an apparent resistivity each.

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

constexpr int kMeasures = 10000;
constexpr int kChannels = 10;

std::string g_root;
std::string g_dbPath;
std::unique_ptr<Project> g_project;
int g_lineTask = -1;
int g_logTask = -1;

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

bool MakeProject()
{
    g_project = std::make_unique<Project>();
    g_project->SetFolder(wxString::FromUTF8(g_root + "/p"));
    std::filesystem::create_directories(g_root + "/p");
    if (!g_project->CreateNewDB())
        return false;
    g_lineTask = g_project->InsertTask(wxT("Line"), true, WorldPoint(5, 1, 1), 3);
    g_logTask = g_project->InsertTask(wxT("Log"), false, WorldPoint(1, 1, 0.1), 1001);
    const int session = g_project->InsertSession(g_lineTask);
    g_dbPath = std::string(g_project->GetDBFileName().GetFullPath().utf8_str());
    g_project->CloseDB();

    sqlite3* db = nullptr;
    sqlite3_open_v2(g_dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    Exec(db, "BEGIN;");
    sqlite3_stmt *dp, *m, *dm, *v, *pos;
    sqlite3_prepare_v2(db,
                       "INSERT INTO DP_ABMN (TaskID, DPKEY, APosX,APosY,APosZ, BPosX,BPosY,BPosZ, MPosX,MPosY,MPosZ, "
                       "NPosX,NPosY,NPosZ, FocusX,FocusY,FocusZ, Ready, Mode) VALUES (?,?,?,0,0,?,0,0,?,0,0,?,0,0,?,0,?,1,?)",
                       -1, &dp, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO Measures (StationID, SessionID, PositionId) VALUES (1, ?, ?)", -1, &m, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO DP_MEASURE (DPID, MeasureID, Ready) VALUES (?, ?, 1)", -1, &dm, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO DPV (TaskID,MeasureID,Channel,SeqNum,DatatypeID,DataValue,DataSDev,DPID) "
                       "VALUES (?,?,?,?,?,?,0.01,?)",
                       -1, &v, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO Positions (TaskId, PositionType, PosX, PosY, PosZ) VALUES (?, 6, 0, 0, ?)", -1,
                       &pos, nullptr);
    int key = 0;
    auto datapoint = [&](int task, double a, double b, double mm, double nn, int mode) {
        sqlite3_reset(dp);
        sqlite3_bind_int(dp, 1, task);
        const std::string k = "k" + std::to_string(++key);
        sqlite3_bind_text(dp, 2, k.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(dp, 3, a);
        sqlite3_bind_double(dp, 4, b);
        sqlite3_bind_double(dp, 5, mm);
        sqlite3_bind_double(dp, 6, nn);
        sqlite3_bind_double(dp, 7, (a + nn) / 2 * 5);
        sqlite3_bind_double(dp, 8, (nn - a) * 2.5);
        sqlite3_bind_int(dp, 9, mode);
        sqlite3_step(dp);
        return int(sqlite3_last_insert_rowid(db));
    };
    auto measure = [&](int position) {
        sqlite3_reset(m);
        sqlite3_bind_int(m, 1, session);
        sqlite3_bind_int(m, 2, position);
        sqlite3_step(m);
        return int(sqlite3_last_insert_rowid(db));
    };
    auto measured = [&](int dpid, int measureId) {
        sqlite3_reset(dm);
        sqlite3_bind_int(dm, 1, dpid);
        sqlite3_bind_int(dm, 2, measureId);
        sqlite3_step(dm);
    };
    auto value = [&](int task, int measureId, int dpid, int channel, int seq, int type, double x) {
        sqlite3_reset(v);
        sqlite3_bind_int(v, 1, task);
        sqlite3_bind_int(v, 2, measureId);
        sqlite3_bind_int(v, 3, channel);
        sqlite3_bind_int(v, 4, seq);
        sqlite3_bind_int(v, 5, type);
        sqlite3_bind_double(v, 6, x);
        sqlite3_bind_int(v, 7, dpid);
        sqlite3_step(v);
    };
    for (int i = 0; i < kMeasures; ++i) {
        const int mid = measure(-1);
        for (int ch = 1; ch <= kChannels; ++ch) {
            const double a = i % 200, b = a + 1, mm = b + ch, nn = mm + 1;
            const int dpid = datapoint(g_lineTask, a, b, mm, nn, 0);
            measured(dpid, mid);
            value(g_lineTask, mid, dpid, ch, 0, 5, 1.0 / ch + i * 1e-5);
            value(g_lineTask, mid, dpid, ch, 0, 2, 100.0 + ch + i * 1e-3);
            value(g_lineTask, mid, dpid, ch, 1, 3, 0.0123 + ch * 1e-4);
            value(g_lineTask, mid, dpid, ch, 2, 3, 0.0061 + ch * 1e-4);
            if (ch == 1) {
                value(g_lineTask, mid, dpid, 14, 0, 6, 0.25);
                value(g_lineTask, mid, dpid, 13, 0, 7, 48.0);
            }
        }
    }
    for (int i = 0; i < kMeasures * kChannels; ++i) {
        sqlite3_reset(pos);
        sqlite3_bind_int(pos, 1, g_logTask);
        sqlite3_bind_double(pos, 2, -0.1 * i);
        sqlite3_step(pos);
        const int mid = measure(int(sqlite3_last_insert_rowid(db)));
        const int dpid = datapoint(g_logTask, 0, 1, 2, 3, 1007 + i % 3);
        measured(dpid, mid);
        value(g_logTask, mid, dpid, 1, 0, 2, 20.0 + i % 17);
    }
    for (sqlite3_stmt* s : {dp, m, dm, v, pos})
        sqlite3_finalize(s);
    Exec(db, "COMMIT;");
    Exec(db, "ANALYZE;");
    sqlite3_close(db);
    return true;
}

std::string OutPath(const char* ext)
{
    return g_root + "/out" + ext;
}

void RunWriter(benchmark::State& state, int (*writer)(Project*, int, const wxString&), int task, const char* ext)
{
    ScopedExportServices services(g_timing);
    const wxString path = wxString::FromUTF8(OutPath(ext));
    for (auto _ : state)
        if (writer(g_project.get(), task, path) != EXPORT_OK)
            state.SkipWithError("export failed");
    state.counters["bytes"] = double(std::filesystem::file_size(OutPath(ext)));
}

// The plain loop: the same ordered rows through the bare interface, the same
// numbers printed with the same formats, one line per row.
void RunPlain(benchmark::State& state, const char* sql, int task, const char* ext, const char* format, int columns)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(g_dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    const std::string path = OutPath(ext) + ".plain";
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "w");
        std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
        sqlite3_reset(st);
        sqlite3_bind_int(st, 1, task);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c)
                std::fprintf(f, format, sqlite3_column_double(st, c));
            std::fputs("\r\n", f);
        }
        std::fclose(f);
    }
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
    "DPV.MeasureID = Measures.ID AND DP_MEASURE.Ready <> 0 AND DP_ABMN.TaskID = ? AND DPV.Channel NOT IN (0, 13, 14) "
    "ORDER BY DPV.MeasureID, DPV.Channel, DPV.SeqNum, DPV.ID;";
const char kLasQuery[] =
    "SELECT DP_ABMN.Mode, DPV.DatatypeID, DPV.SeqNum, DPV.MeasureId, DPV.DataValue, P.PosZ AS Depth FROM DPV, "
    "DP_ABMN, DP_MEASURE, Measures LEFT JOIN Positions P ON P.Id = Measures.PositionId AND P.TaskId = ?1 WHERE "
    "DP_ABMN.ID = DP_MEASURE.DPID AND DP_MEASURE.MeasureID = DPV.MeasureID AND DP_MEASURE.DPID = DPV.DPID AND "
    "Measures.ID = DPV.MeasureID AND DP_MEASURE.Ready <> 0 AND DPV.Channel > 0 AND DPV.Channel <= 12 AND "
    "DPV.DatatypeID IN (1, 2, 3, 13) AND DP_ABMN.TaskID = ?1 ORDER BY Depth DESC, DP_ABMN.Mode, DPV.DatatypeID, "
    "DPV.MeasureId, DPV.SeqNum, DPV.ID;";

void BM_Res2DInv(benchmark::State& s) { RunWriter(s, CreateRes2DInvFile, g_lineTask, ".dat"); }
void BM_Res2DInvPlain(benchmark::State& s) { RunPlain(s, kLineQuery.c_str(), g_lineTask, ".dat", "%.2f ", 18); }
void BM_TextReport(benchmark::State& s) { RunWriter(s, CreateAmpFormatFile, g_lineTask, ".txt"); }
void BM_TextReportPlain(benchmark::State& s) { RunPlain(s, kReportQuery, g_lineTask, ".txt", "%.1lf\t", 24); }
void BM_Las(benchmark::State& s) { RunWriter(s, CreateLASFile, g_logTask, ".las"); }
void BM_LasPlain(benchmark::State& s) { RunPlain(s, kLasQuery, g_logTask, ".las", "%12.5f ", 6); }
void BM_Usf(benchmark::State& s) { RunWriter(s, CreateUSFFile, g_lineTask, ".usf"); }
void BM_UsfPlain(benchmark::State& s) { RunPlain(s, kLineQuery.c_str(), g_lineTask, ".usf", ",\t%.5e", 15); }

#define EXPORT_BENCH(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()
EXPORT_BENCH(BM_Res2DInv);
EXPORT_BENCH(BM_Res2DInvPlain);
EXPORT_BENCH(BM_TextReport);
EXPORT_BENCH(BM_TextReportPlain);
EXPORT_BENCH(BM_Las);
EXPORT_BENCH(BM_LasPlain);
EXPORT_BENCH(BM_Usf);
EXPORT_BENCH(BM_UsfPlain);

} // namespace

int main(int argc, char** argv)
{
    wxInitializer wx;
    wxLog::EnableLogging(false);
    char tmpl[] = "/tmp/korvalin-bench-export-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    g_root = tmpl;
    if (!MakeProject())
        return 1;
    benchmark::Initialize(&argc, argv);
    bench::SecondsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"BM_Res2DInv", "BM_TextReport", "BM_Las", "BM_Usf"}) {
        const double ours = reporter.seconds[name];
        const double plain = reporter.seconds[std::string(name) + "Plain"];
        if (ours > 0 && plain > 0)
            std::printf("%-14s %.3f s per export, plain loop %.3f s, plain/export %.0f %%\n", name + 3, ours, plain,
                        100.0 * plain / ours);
    }
    benchmark::Shutdown();
    g_project.reset();
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
    return 0;
}
