// The VES table of a task with 200 000 value rows on a project database
// file: entering the page (the count and the first page) and one Down, and
// one page turn alone; each beside a bare run of the same two statements
// through the plain sqlite3 interface into a plain list control.
// Reported: milliseconds of each and the ratio (the aim is within 1.3x).
// Needs a display (run under xvfb-run).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/wupdlock.h>

#include "core/config.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "storage/project.h"
#include "storage/task.h"
#include "ui/pages/measure/ves_table_page.h"

#include "gui_bench_main.h"

// After the wrapper's header, whose enumerators share the C interface's macro names.
#include <sqlite3.h>

using namespace korvalin;

namespace {

constexpr int kMeasures = 50000; // four value rows each

// Builds the database, then the singletons, then the frame, and takes them down in the opposite
// order. The benchmarks only read the data, so they can all share one scene.
struct Scene {
    Scene()
    {
        char tmpl[] = "/tmp/korvalin_bench_ves_XXXXXX";
        dir = mkdtemp(tmpl);
        OpenConfig(wxString::FromUTF8(dir + "/korvalin.ini"));
        WriteConfigText("/Instrument/SystemDBPath", wxString::FromUTF8(dir + "/system.db"));
        std::filesystem::create_directories(dir + "/p");
        project = new Project();
        project->SetFolder(wxString::FromUTF8(dir + "/p"));
        project->CreateNewDB();
        Task t;
        t.SetName("VES");
        taskId = project->InsertTask(t, false);
        Database& db = project->GetDB();
        // The loop makes seven inserts per measure, 350 000 in all, and a single transaction
        // spares SQLite a commit for each.
        db.Begin();
        // The ids are given explicitly: datapoint m, measure m and the link between them share one
        // number, so no last row id has to be read back.
        wxSQLite3Statement dp = db.PrepareStatement(
            "INSERT INTO DP_ABMN (ID, TaskID, DPKEY, APosX, BPosX, MPosX, NPosX, Ready) VALUES (?, ?, ?, ?, ?, -1, 1, 1)");
        wxSQLite3Statement measure = db.PrepareStatement("INSERT INTO Measures (ID, StationID) VALUES (?, 1)");
        wxSQLite3Statement link = db.PrepareStatement("INSERT INTO DP_MEASURE (DPID, MeasureID, Ready) VALUES (?, ?, 1)");
        wxSQLite3Statement value = db.PrepareStatement(
            "INSERT INTO DPV (TaskID, MeasureID, DPID, Channel, SeqNum, DatatypeID, DataValue, DataSDev) "
            "VALUES (?, ?, ?, 1, ?, ?, ?, 0.001)");
        for (int m = 1; m <= kMeasures; ++m) {
            // Runs from 2 to 201 and repeats every 200 measures: m = 199 gives 201, m = 200 gives
            // 2. A and B lie at equal distances on either side of zero, around the fixed M and N
            // at -1 and 1.
            const double halfAB = 2 + m % 200;
            dp.Bind(1, m);
            dp.Bind(2, taskId);
            dp.Bind(3, wxString::Format("dp%d", m));
            dp.Bind(4, -halfAB);
            dp.Bind(5, halfAB);
            dp.ExecuteUpdate();
            dp.Reset();
            measure.Bind(1, m);
            measure.ExecuteUpdate();
            measure.Reset();
            link.Bind(1, m);
            link.Bind(2, m);
            link.ExecuteUpdate();
            link.Reset();
            // Each pair is {DatatypeID, SeqNum}, the reverse of the column order in the insert,
            // which is why type[1] is bound to parameter 4 and type[0] to parameter 5.
            const int types[4][2] = {{7, 0}, {2, 0}, {3, 1}, {1, 0}};
            for (const auto& type : types) {
                value.Bind(1, taskId);
                value.Bind(2, m);
                value.Bind(3, m);
                value.Bind(4, type[1]);
                value.Bind(5, type[0]);
                value.Bind(6, 0.1 * m);
                value.ExecuteUpdate();
                value.Reset();
            }
        }
        db.Commit();
        // Created before the instrument and deleted after it; the destructor keeps the same
        // nesting.
        PhaseObjects::CreateInstance();
        Instrument::CreateInstance();
        {
            InstrumentLocker lock(__FILE__, __LINE__);
            // The project is set before the task that is loaded from it, both under one lock.
            Instrument::Get().SetProject(project);
            Instrument::Get().SetTask(new Task(project, taskId));
        }
        frame = new wxFrame(nullptr, wxID_ANY, wxT("bench"), wxPoint(0, 0), wxSize(640, 480));
        frame->Show();
    }
    ~Scene()
    {
        // The frame is really deleted by the pending-event pass, before the objects its windows
        // may use. The directory goes last, once the instrument is gone and the configuration
        // closed.
        frame->Destroy();
        wxTheApp->ProcessPendingEvents();
        Instrument::DeleteInstance();
        PhaseObjects::DeleteInstance();
        CloseConfig();
        std::filesystem::remove_all(dir);
    }

    std::string dir;
    Project* project = nullptr; // the instrument's
    // Assigned by InsertTask; the bare statements bind it as their first parameter.
    int taskId = -1;
    wxFrame* frame = nullptr;
};

Scene* g_scene = nullptr;

// Turns to the next page as a user would: with the last row selected, a Down key has no row left
// to move to. The event goes straight to the list's handler, so it is handled before the call
// returns and needs no keyboard focus.
void Down(VesList& list)
{
    list.SelectRow(list.GetItemCount() - 1);
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = WXK_DOWN;
    key.SetEventObject(&list);
    list.GetEventHandler()->ProcessEvent(key);
}

// The counterpart of Down: from the first row, an Up key turns back to the previous page.
void Up(VesList& list)
{
    list.SelectRow(0);
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = WXK_UP;
    key.SetEventObject(&list);
    list.GetEventHandler()->ProcessEvent(key);
}

// The bare side: one connection of its own, the statements prepared each
// time as the page does, every cell as the database's text.
struct Bare {
    Bare()
    {
        // Opened by path after the scene has committed, so this second connection sees all the
        // rows. Read-only is enough, as nothing here writes.
        sqlite3_open_v2((g_scene->dir + "/p/project.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        list = new wxListView(g_scene->frame, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxLC_REPORT | wxLC_SINGLE_SEL);
        // Column 0 holds the measure number, 1 to 4 the text fields of the measure, and 5 to 8 its
        // values.
        for (int c = 0; c < 9; ++c)
            list->InsertColumn(c, wxString::Format("%d", c));
    }
    ~Bare()
    {
        list->Destroy();
        // SQLite refuses to close a connection that still has open statements, so Count and Page
        // each finalize theirs before returning.
        sqlite3_close(db);
    }
    int Count()
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, VesList::CountSql().utf8_str(), -1, &st, nullptr);
        // Parameters are numbered from 1, result columns from 0.
        sqlite3_bind_int(st, 1, g_scene->taskId);
        int n = 0;
        if (sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return n;
    }
    // Replaces the list's content with the page that starts at the given offset. Filling is done
    // under a freeze, so the rows are not drawn one by one.
    void Page(int offset)
    {
        wxWindowUpdateLocker frozen(list);
        list->DeleteAllItems();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, VesList::PageSql().utf8_str(), -1, &st, nullptr);
        sqlite3_bind_int(st, 1, g_scene->taskId);
        sqlite3_bind_int(st, 2, VesList::kPageSize);
        sqlite3_bind_int(st, 3, offset);
        long row = -1;
        int last = -1;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const int measure = sqlite3_column_int(st, 12);
            // Consecutive result rows with the same measure share one list row: four value rows of
            // measure 7 make one line with several value cells. This depends on the query
            // returning a measure's rows next to each other.
            if (row < 0 || measure != last) {
                row = list->InsertItem(list->GetItemCount(), wxString::Format("%d", measure));
                for (int c = 0; c < 4; ++c)
                    list->SetItem(row, 1 + c, wxString::FromUTF8(reinterpret_cast<const char*>(sqlite3_column_text(st, 2 + c))));
                last = measure;
            }
            // The remainder keeps the target within columns 5 to 8; two rows with the same
            // remainder write to the same cell, and the later one stays. The text is converted at
            // once because SQLite's pointer is good only until the next step.
            list->SetItem(row, 5 + sqlite3_column_int(st, 6) % 4,
                          wxString::FromUTF8(reinterpret_cast<const char*>(sqlite3_column_text(st, 7))));
        }
        sqlite3_finalize(st);
    }

    sqlite3* db = nullptr;
    wxListView* list = nullptr;
};

void BM_VesEnterAndDown(benchmark::State& state)
{
    VesList list(g_scene->frame);
    for (auto _ : state) {
        // Starts again at the first page with a fresh count. Without this the Down of each
        // iteration would move one page deeper into the table.
        list.LoadPage(true);
        Down(list);
    }
    // However many iterations ran, the list must end exactly one page in. This catches a key press
    // that turned no page, which would otherwise look like a very fast result.
    if (list.GetOffset() != VesList::kPageSize || list.GetItemCount() != 12)
        state.SkipWithError("not on the second page");
}

void BM_VesEnterAndDownBare(benchmark::State& state)
{
    Bare bare;
    for (auto _ : state) {
        // The count is not used further, so the call keeps the compiler from dropping it.
        benchmark::DoNotOptimize(bare.Count());
        bare.Page(0);
        bare.Page(VesList::kPageSize);
    }
}

void BM_VesPageTurn(benchmark::State& state)
{
    VesList list(g_scene->frame);
    // The first load, with its count, happens before the timing starts, so only page turns are
    // measured.
    list.LoadPage(true);
    bool down = true;
    for (auto _ : state) {
        if (down)
            Down(list);
        else
            Up(list);
        // Alternating keeps the list on the first two pages, however many iterations the library
        // chooses.
        down = !down;
    }
}

void BM_VesPageTurnBare(benchmark::State& state)
{
    Bare bare;
    bare.Page(0);
    bool down = true;
    for (auto _ : state) {
        // Offsets alternate between one page and zero, matching the Down and Up of the other side,
        // and no count is made.
        bare.Page(down ? VesList::kPageSize : 0);
        down = !down;
    }
}

// Wall-clock time is used, so waiting on the database file or the display counts as well as
// processor time.
BENCHMARK(BM_VesEnterAndDown)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VesEnterAndDownBare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VesPageTurn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VesPageTurnBare)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench::RunGuiBenchmarks(
        argc, argv, {"BM_VesEnterAndDown", "BM_VesPageTurn"},
        [](const char* name, double ours, double bare) {
            std::printf("%-15s %.2f ms, bare sqlite3 and list %.2f ms, ours/bare %.2fx\n", name, 1000 * ours,
                        1000 * bare, ours / bare);
        },
        [](const std::function<void()>& run) {
            wxSetAssertHandler(nullptr);
            // The scene lives on this callback's stack: it is built before the benchmarks run and
            // torn down after the pointer is cleared.
            Scene scene;
            g_scene = &scene;
            run();
            g_scene = nullptr;
        });
}
