// Entering the Task List page of a project with 200 tasks and 200 000 ready
// datapoints: the task query with each task's extent and count, and the
// rows with their sizes, dates, icons and sort; beside a bare list control
// filled from the same task and extent queries with the same cell texts.
// Reported: milliseconds of each and the ratio (the aim is within 1.3x).
// Needs a display (run under xvfb-run).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/wupdlock.h>

#include "core/config.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "storage/project.h"
#include "storage/task.h"
#include "ui/pages/projects/tasks_list.h"
#include "ui/pages/projects/tasks_page.h"

#include "gui_bench_main.h"

using namespace korvalin;

namespace {

// The page and the bare list are both expected to show kTasks + 1 = 201 rows, because row 0 is the
// "create new" entry.
constexpr int kTasks = 200;
constexpr int kPointsPerTask = 1000;

// Everything the two benchmarks share: a temporary directory, the configuration, the instrument
// with a filled project, and a visible frame. It must outlive every window the benchmarks put on
// the frame.
struct Scene {
    Scene()
    {
        char tmpl[] = "/tmp/korvalin_bench_tasks_XXXXXX";
        // mkdtemp writes the unique suffix into the array itself, so the template has to be a
        // writable local and not a string literal.
        dir = mkdtemp(tmpl);
        OpenConfig(wxString::FromUTF8(dir + "/korvalin.ini"));
        WriteConfigText("/Instrument/SystemDBPath", wxString::FromUTF8(dir + "/system.db"));
        Instrument::CreateInstance();
        std::filesystem::create_directories(dir + "/p");
        auto* project = new Project();
        project->SetFolder(wxString::FromUTF8(dir + "/p"));
        project->CreateNewDB();
        Database& db = project->GetDB();
        // One transaction holds all 200 200 inserts. Outside it SQLite would commit each insert
        // separately and the setup would take far longer.
        db.Begin();
        wxSQLite3Statement task = db.PrepareStatement(
            "INSERT INTO Tasks (Name, Active, SpacingX, SpacingY, SpacingZ, ArrayCode) VALUES (?, ?, 2, 1, 1, 11)");
        wxSQLite3Statement point = db.PrepareStatement(
            "INSERT INTO DP_ABMN (TaskID, DPKEY, APosX, BPosX, MPosX, NPosX, APosY, Ready) VALUES (?, ?, ?, ?, ?, ?, ?, 1)");
        for (int t = 1; t <= kTasks; ++t) {
            task.Bind(1, wxString::Format(wxT("Profile %03d"), t));
            task.Bind(2, t == 1 ? 1 : 0);
            task.ExecuteUpdate();
            // A stepped statement has to be reset before SQLite accepts new bindings for the next
            // round.
            task.Reset();
            // Read before the inner loop, since every datapoint insert changes the connection's
            // last row id.
            const int id = int(db.GetLastRowId().GetValue());
            for (int i = 0; i < kPointsPerTask; ++i) {
                point.Bind(1, id);
                point.Bind(2, wxString::Format(wxT("%d"), i));
                point.Bind(3, double(i % 61));
                point.Bind(4, double(i % 61 + 1));
                point.Bind(5, double(i % 61 + 2));
                point.Bind(6, double(i % 61 + 3));
                // The Y range differs between tasks: t = 6 gives i % 7, so 0 to 6, while t = 7
                // gives i % 1, so 0 for each point.
                point.Bind(7, double(i % (t % 7 + 1)));
                point.ExecuteUpdate();
                point.Reset();
            }
        }
        task.Finalize();
        point.Finalize();
        db.Commit();
        {
            // The lock covers just the handover of the project and is released before the frame is
            // created.
            InstrumentLocker lock(__FILE__, __LINE__);
            Instrument::Get().SetProject(project);
        }
        frame = new wxFrame(nullptr, wxID_ANY, wxT("bench"), wxPoint(0, 0), wxSize(640, 480));
        frame->Show();
    }
    ~Scene()
    {
        // Destroying a top-level window only queues it for deletion. Processing the pending events
        // deletes it while the instrument still exists.
        frame->Destroy();
        wxTheApp->ProcessPendingEvents();
        Instrument::DeleteInstance();
        CloseConfig();
        std::filesystem::remove_all(dir);
    }

    std::string dir;
    wxFrame* frame = nullptr;
};

// Benchmark functions receive nothing but their state, so they reach the scene through this
// pointer. It is set only while the benchmarks run.
Scene* g_scene = nullptr;

void BM_TasksPageEnter(benchmark::State& state)
{
    auto* page = new TasksPage(g_scene->frame);
    page->SetSize(g_scene->frame->GetClientSize());
    for (auto _ : state) {
        // Enter and exit are timed together, so each round enters a page that has been left. The
        // page itself is built once, outside the timing.
        page->OnEnter();
        page->OnExit();
    }
    if (page->GetList()->GetItemCount() != kTasks + 1)
        state.SkipWithError("wrong row count");
    page->Destroy();
}

void BM_TasksPageEnterBare(benchmark::State& state)
{
    // The list may live on the stack although the frame is its parent: it is destroyed first and
    // removes itself from the frame's children.
    wxListView list(g_scene->frame, wxID_ANY, wxDefaultPosition, wxSize(640, 440), wxLC_REPORT | wxLC_SINGLE_SEL);
    list.InsertColumn(0, wxT("Task Name"), wxLIST_FORMAT_LEFT, 225);
    list.InsertColumn(1, wxT("Created"), wxLIST_FORMAT_LEFT, 165);
    list.InsertColumn(2, wxT("Size"), wxLIST_FORMAT_LEFT, 240);
    TaskArray tasks;
    for (auto _ : state) {
        // Drawing stays frozen until the end of the iteration, so the thaw is part of the measured
        // time.
        wxWindowUpdateLocker frozen(&list);
        list.DeleteAllItems();
        list.InsertItem(0, wxT("< Create New Task >"));
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument::Get().GetProject()->GetTasks(tasks, true);
        for (size_t i = 0; i < tasks.GetCount(); ++i) {
            const Task& t = tasks[i];
            // Task i lands in row i + 1, below the "create new" row.
            const long row = list.InsertItem(long(i) + 1, t.GetName());
            list.SetItem(row, 1, t.GetTime().FormatDate());
            list.SetItem(row, 2,
                         wxString::Format(wxT("%.1fm X %.1fm / %d Measures"), t.GetExtent().x, t.GetExtent().y,
                                          t.GetReadyCount()));
        }
    }
    if (list.GetItemCount() != kTasks + 1)
        state.SkipWithError("wrong row count");
}

BENCHMARK(BM_TasksPageEnter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TasksPageEnterBare)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench::RunGuiBenchmarks(
        argc, argv, {"BM_TasksPageEnter"},
        [](const char* name, double ours, double bare) {
            // Times arrive in seconds: 0.012 against 0.010 prints 12.00 ms, 10.00 ms and 1.20x.
            std::printf("%-16s %.2f ms, bare list %.2f ms, ours/bare %.2fx\n", name, 1000 * ours, 1000 * bare,
                        ours / bare);
        },
        [](const std::function<void()>& run) {
            // Without a handler a failed wxWidgets assertion opens no dialog that would stall the
            // run.
            wxSetAssertHandler(nullptr);
            wxLog::EnableLogging(false);
            Scene scene;
            g_scene = &scene;
            run();
            g_scene = nullptr;
        });
}
