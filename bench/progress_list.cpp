// The progress list's reload on a project with 100 000 measuring-log rows
// (of this task and others) and a task on the line-64 spread: the whole Load
// (start state, action rows with the spread's roll-along positions, the 20
// newest log rows of the task, the list's item count and selection; the
// instrument's device and datapoint checks stand aside, answered "ready"),
// beside the bare read of the same 20 rows through one prepared query. Every measuring hook runs this Load while the page is shown.
// Reported: milliseconds of each and the ratio. Needs a display (run under
// xvfb-run).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <wx/frame.h>
#include <wx/wxsqlite3.h>

#include "core/config.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "measurement/measurement_services.h"
#include "measurement/measuremgr.h"
#include "storage/project.h"
#include "storage/task.h"
#include "ui/pages/measure/progress_list.h"

#include "gui_bench_main.h"

using namespace korvalin;

namespace {

constexpr int kLogRows = 100000;
const char* const kQuery =
    "SELECT datetime(Time,'localtime'),What,ID FROM Log WHERE TaskID=? ORDER BY ROWID DESC LIMIT 20;";

std::string Shipped(const char* name)
{
    return std::string(KORVALIN_SOURCE_DIR) + "/config/protocols/" + name;
}

struct Scene {
    Scene()
    {
        char tmpl[] = "/tmp/korvalin_bench_progress_XXXXXX";
        dir = mkdtemp(tmpl);
        OpenConfig(wxString::FromUTF8(dir + "/korvalin.ini"));
        WriteConfigText(wxT("/Instrument/SystemDBPath"), wxString::FromUTF8(dir + "/system.db"));
        InstallMeasurementServices();
        Instrument::CreateInstance();
        std::filesystem::create_directories(dir + "/p1");
        auto* project = new Project;
        project->SetFolder(wxString::FromUTF8(dir + "/p1"));
        project->CreateNewDB();
        Task row;
        row.SetName(wxT("Line 1"));
        taskId = project->InsertTask(row, false);
        Task stored(project, taskId);
        stored.SetSpreadFile(wxString::FromUTF8(Shipped("line64_internal.xml")));
        stored.SetProtocolFile(wxString::FromUTF8(Shipped("line64_dipole_dipole.xml")));
        stored.SaveToProjectDB(*project);
        Database& db = project->GetDB();
        db.Begin();
        wxSQLite3Statement insert = db.PrepareStatement("INSERT INTO Log (TaskID,MeasureID,What) VALUES(?,?,?);");
        for (int i = 0; i < kLogRows; ++i) {
            insert.Bind(1, i % 4 == 0 ? taskId + 1 : taskId);
            insert.Bind(2, i / 10);
            insert.Bind(3, wxString::Format(wxT("Measured datapoint %d of the line, current %d mA"), i, i % 500));
            insert.ExecuteUpdate();
            insert.Reset();
        }
        insert.Finalize();
        db.Commit();
        InstrumentLocker lock(__FILE__, __LINE__);
        project->SetActiveTask(stored);
        Instrument& ins = Instrument::Get();
        ins.SetProject(project);
        if (!ins.GetTask())
            ins.SetTask(new Task(project, taskId));
        if (ins.GetTask()->GetLastStationID(true) < 1)
            MeasureMgr::MakeStationActive(project->InsertStation(taskId, 0, GridPoint(0, 0, 0)));
        frame = new wxFrame(nullptr, wxID_ANY, wxT("bench"), wxPoint(0, 0), wxSize(640, 480));
        list = new ProgressList(frame);
        frame->Show();
    }
    ~Scene()
    {
        frame->Destroy();
        wxTheApp->ProcessPendingEvents();
        Instrument::DeleteInstance();
        CloseConfig();
        std::filesystem::remove_all(dir);
    }

    std::string dir;
    int taskId = -1;
    wxFrame* frame = nullptr;
    ProgressList* list = nullptr;
};

Scene* g_scene = nullptr;

// The bench has no devices: the start check answers "ready" at once.
int Ready(Instrument&, bool, int)
{
    return kStartOk;
}

void BM_ProgressListLoad(benchmark::State& state)
{
    const StartCheckCall check = &Ready;
    ScopedStartCheck scope(check);
    InstrumentLocker lock(__FILE__, __LINE__);
    for (auto _ : state)
        g_scene->list->Load();
    const int logs = g_scene->list->GetRowCount() - g_scene->list->GetInfoRowCount() -
                     g_scene->list->GetActionRowCount();
    if (logs != 20 || g_scene->list->GetSelectedKind() != ROW_START_MEASURING)
        state.SkipWithError("wrong rows");
}

void BM_ProgressListLoadBare(benchmark::State& state)
{
    InstrumentLocker lock(__FILE__, __LINE__);
    Database& db = Instrument::Get().GetProject()->GetDB();
    int rows = 0;
    for (auto _ : state) {
        wxSQLite3Statement st = db.PrepareStatement(kQuery);
        st.Bind(1, g_scene->taskId);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        rows = 0;
        while (rs.NextRow()) {
            benchmark::DoNotOptimize(rs.GetAsString(0));
            benchmark::DoNotOptimize(rs.GetAsString(1));
            benchmark::DoNotOptimize(rs.GetInt(2));
            ++rows;
        }
        rs.Finalize();
        st.Finalize();
    }
    if (rows != 20)
        state.SkipWithError("wrong rows");
}

BENCHMARK(BM_ProgressListLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgressListLoadBare)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return bench::RunGuiBenchmarks(
        argc, argv, {"BM_ProgressListLoad"},
        [](const char* name, double ours, double bare) {
            std::printf("%s: %.3f ms, bare 20-row query %.3f ms, ratio %.2f\n", name, ours * 1e3,
                        bare * 1e3, ours / bare);
        },
        [](const std::function<void()>& run) {
            Scene scene;
            g_scene = &scene;
            run();
            g_scene = nullptr;
        });
}
