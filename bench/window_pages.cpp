// A page switch over the main window's 26 real pages with a project and a
// task of 1000 measured datapoints loaded (each with its measure and its
// values, so that the result pages draw them): each category entered from another
// (as the menu or an F-key goes there) and the rest of its pages stepped with
// Tab, each timed from the key event to the new page painted (the loop turned,
// the category updated). Beside it, the same 26 steps through a bare
// wxSimplebook of 26 plain panels. Reported: the mean and the slowest switch
// of each, the slowest page's id and the ratios; the aim is the mean within 3x
// the bare switch and the slowest page under 50 ms. The window runs as the
// program runs it: idle and update events only to the windows that ask.
// Also one turn of idle events over the main window with all its pages
// built, beside the same turn over the bare book, and the main window's turn
// with idle events to every window (as before the window asked for them).
// Needs a display (run under xvfb-run).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <wx/artprov.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/simplebook.h>

#include "core/config.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "core/ui_msg_server.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "measurement/measure_run_services.h"
#include "storage/project.h"
#include "storage/task.h"
#include "ui/category.h"
#include "ui/kit/art_mgr.h"
#include "ui/main_frame.h"
#include "ui/page_mgr.h"
#include "ui/pages/page_table.h"
#include "ui/zel_page.h"

#include "gui_bench_main.h"

using namespace korvalin;

namespace {

constexpr int kPoints = 1000;

void Turn()
{
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
}

struct Slowest {
    double seconds = 0;
    int id = 0;
    // Each page's total time and switches, for the pages that cost the most.
    std::map<int, std::pair<double, int>> pages;
    void Take(double s, int pageId)
    {
        if (s > seconds) {
            seconds = s;
            id = pageId;
        }
        auto& page = pages[pageId];
        page.first += s;
        ++page.second;
    }
    // "id mean ms" of the n pages with the highest mean.
    std::string Costliest(size_t n) const
    {
        std::vector<std::pair<double, int>> means;
        for (const auto& p : pages)
            means.push_back({p.second.first / p.second.second, p.first});
        std::sort(means.rbegin(), means.rend());
        std::string text;
        for (size_t i = 0; i < means.size() && i < n; ++i) {
            char one[48];
            std::snprintf(one, sizeof one, "%s%d %.2f ms", i ? ", " : "", means[i].second, 1000 * means[i].first);
            text += one;
        }
        return text;
    }
};
Slowest g_slowest;
Slowest g_slowestBare;

struct Scene {
    Scene()
    {
        char tmpl[] = "/tmp/korvalin_bench_window_XXXXXX";
        dir = mkdtemp(tmpl);
        OpenConfig(wxString::FromUTF8(dir + "/korvalin.ini"));
        WriteConfigText(wxT("/UI/ImagesDirPath"), wxT(KORVALIN_UI_IMAGES));
        WriteConfigText("/Instrument/SystemDBPath", wxString::FromUTF8(dir + "/system.db"));
        WriteConfigText("/Projects/DirectoryPath", wxString::FromUTF8(dir + "/projects"));
        wxInitAllImageHandlers();
        wxArtProvider::Push(new ZelArtProvider);
        InstallMeasureRunServices();
        PhaseObjects::CreateInstance();
        Instrument::CreateInstance();
        std::filesystem::create_directories(dir + "/projects/p");
        auto* project = new Project();
        project->SetFolder(wxString::FromUTF8(dir + "/projects/p"));
        project->CreateNewDB();
        Database& db = project->GetDB();
        db.Begin();
        db.ExecuteUpdate("INSERT INTO Tasks (Name, Active, SpacingX, SpacingY, SpacingZ, ArrayCode) "
                         "VALUES ('Line 1', 1, 1, 1, 1, 11)");
        const int taskId = int(db.GetLastRowId().GetValue());
        // Each datapoint measured once: its measure, its mark and its values
        // (self-potential, apparent resistivity, chargeability on channel 1),
        // so that the result pages have something to draw.
        wxSQLite3Statement point = db.PrepareStatement(
            "INSERT INTO DP_ABMN (TaskID, DPKEY, APosX, BPosX, MPosX, NPosX, APosY, FocusX, FocusZ, Ready) "
            "VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, 1)");
        wxSQLite3Statement measure = db.PrepareStatement("INSERT INTO Measures (StationID) VALUES (1)");
        wxSQLite3Statement mark = db.PrepareStatement("INSERT INTO DP_MEASURE (DPID, MeasureID, Ready) VALUES (?, ?, 1)");
        wxSQLite3Statement value = db.PrepareStatement(
            "INSERT INTO DPV (TaskID, MeasureID, Channel, SeqNum, DatatypeID, DataValue, DataSDev, DPID) "
            "VALUES (?, ?, 1, 0, ?, ?, 0.01, ?)");
        for (int i = 0; i < kPoints; ++i) {
            const int a = i % 61;
            const int level = i / 61;
            point.Bind(1, taskId);
            point.Bind(2, wxString::Format(wxT("%d"), i));
            point.Bind(3, double(a));
            point.Bind(4, double(a + 1));
            point.Bind(5, double(a + 2));
            point.Bind(6, double(a + 3));
            point.Bind(7, a + 1.5);
            point.Bind(8, -0.5 * (level + 1));
            point.ExecuteUpdate();
            point.Reset();
            const int dpId = int(db.GetLastRowId().GetValue());
            measure.ExecuteUpdate();
            measure.Reset();
            const int measureId = int(db.GetLastRowId().GetValue());
            mark.Bind(1, dpId);
            mark.Bind(2, measureId);
            mark.ExecuteUpdate();
            mark.Reset();
            // A smooth field of values: 100 ohm m over a layer that shows with depth.
            const double values[][2] = {{1, 0.01 * (a % 7)}, {2, 100.0 + 20.0 * level + 3.0 * (a % 11)},
                                        {3, 5.0 + 0.5 * level}};
            for (const auto& v : values) {
                value.Bind(1, taskId);
                value.Bind(2, measureId);
                value.Bind(3, int(v[0]));
                value.Bind(4, v[1]);
                value.Bind(5, dpId);
                value.ExecuteUpdate();
                value.Reset();
            }
        }
        point.Finalize();
        measure.Finalize();
        mark.Finalize();
        value.Finalize();
        db.Commit();
        {
            InstrumentLocker lock(__FILE__, __LINE__);
            Instrument::Get().SetProject(project);
            Instrument::Get().SetTask(new Task(project, taskId));
        }
        UIMessageServer::SetEvtHandler(wxTheApp);
        wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
        wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
    }
    ~Scene()
    {
        wxIdleEvent::SetMode(wxIDLE_PROCESS_ALL);
        wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_ALL);
        UIMessageServer::SetEvtHandler(nullptr);
        Instrument::DeleteInstance();
        PhaseObjects::DeleteInstance();
        RemoveMeasureRunServices();
        wxArtProvider::Pop();
        CloseConfig();
        std::filesystem::remove_all(dir);
    }

    std::string dir;
};

double Seconds(const std::function<void()>& step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PressTab(wxWindow* w)
{
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = WXK_TAB;
    key.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(key);
}

// The main window with its 26 pages, shown.
MainFrame* ShownMainFrame()
{
    auto* frame = new MainFrame(GetStr(strid::PRODUCT_NAME), BuildMainWindowPages);
    frame->Show();
    while (!frame->FirstShowDone())
        Turn();
    return frame;
}

// A frame of 640x480 holding a plain book of 26 panels, shown.
wxFrame* ShownBareBook(wxSimplebook** book)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, wxT("bench"), wxPoint(0, 0), wxSize(640, 480));
    *book = new wxSimplebook(frame);
    for (int i = 0; i < 26; ++i)
        (*book)->AddPage(new wxPanel(*book), wxString::Format(wxT("%d"), i));
    frame->Show();
    Turn();
    return frame;
}

void BM_PageSwitch(benchmark::State& state)
{
    MainFrame* frame = ShownMainFrame();
    PageMgr* mgr = frame->GetPageMgr();
    const std::vector<CategoryRow>& table = MainWindowPages();
    int switches = 0;
    for (auto _ : state) {
        for (size_t c = 0; c < table.size(); ++c) {
            // From the last page of the category before, into this one.
            const CategoryRow& row = table[c];
            state.PauseTiming();
            const CategoryRow& before = table[(c + table.size() - 1) % table.size()];
            mgr->GotoPage(before.pages.back().id);
            Turn();
            state.ResumeTiming();
            g_slowest.Take(Seconds([&] {
                               mgr->GotoPage(row.pages.front().id);
                               Turn();
                               mgr->GetActiveCategory()->Update();
                           }),
                           row.pages.front().id);
            ++switches;
            for (size_t p = 1; p < row.pages.size(); ++p) {
                g_slowest.Take(Seconds([&] {
                                   PressTab(mgr);
                                   Turn();
                                   mgr->GetActiveCategory()->Update();
                               }),
                               row.pages[p].id);
                ++switches;
                if (mgr->GetActiveCategory()->GetActivePage()->GetId() != row.pages[p].id) {
                    state.SkipWithError("Tab did not reach the next page");
                    break;
                }
            }
        }
    }
    state.SetItemsProcessed(switches);
    frame->Destroy();
    Turn();
}

void BM_PageSwitchBare(benchmark::State& state)
{
    wxSimplebook* book = nullptr;
    wxFrame* frame = ShownBareBook(&book);
    int switches = 0;
    for (auto _ : state) {
        for (int i = 0; i < 26; ++i) {
            g_slowestBare.Take(Seconds([&] {
                                   book->ChangeSelection(size_t(i));
                                   Turn();
                                   book->Update();
                               }),
                               i);
            ++switches;
        }
    }
    state.SetItemsProcessed(switches);
    frame->Destroy();
    Turn();
}

// One turn of idle (and update) events, as the event loop sends them after
// every batch of events: ProcessIdle walks the top windows and, in the mode
// in force, every window below them or only those that ask.
double IdleTurns(benchmark::State& state, wxIdleMode idle, wxUpdateUIMode update)
{
    const wxIdleMode idleBefore = wxIdleEvent::GetMode();
    const wxUpdateUIMode updateBefore = wxUpdateUIEvent::GetMode();
    wxIdleEvent::SetMode(idle);
    wxUpdateUIEvent::SetMode(update);
    const auto start = std::chrono::steady_clock::now();
    long turns = 0;
    for (auto _ : state) {
        wxTheApp->ProcessIdle();
        ++turns;
    }
    const double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / turns;
    wxIdleEvent::SetMode(idleBefore);
    wxUpdateUIEvent::SetMode(updateBefore);
    return each;
}

double g_idleEveryWindow = 0;

void BM_IdleTurn(benchmark::State& state)
{
    MainFrame* frame = ShownMainFrame();
    IdleTurns(state, wxIDLE_PROCESS_SPECIFIED, wxUPDATE_UI_PROCESS_SPECIFIED);
    frame->Destroy();
    Turn();
}

void BM_IdleTurnEveryWindow(benchmark::State& state)
{
    MainFrame* frame = ShownMainFrame();
    g_idleEveryWindow = IdleTurns(state, wxIDLE_PROCESS_ALL, wxUPDATE_UI_PROCESS_ALL);
    frame->Destroy();
    Turn();
}

void BM_IdleTurnBare(benchmark::State& state)
{
    wxSimplebook* book = nullptr;
    wxFrame* frame = ShownBareBook(&book);
    IdleTurns(state, wxIDLE_PROCESS_SPECIFIED, wxUPDATE_UI_PROCESS_SPECIFIED);
    frame->Destroy();
    Turn();
}

BENCHMARK(BM_PageSwitch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleTurn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleTurnEveryWindow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleTurnBare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageSwitchBare)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench::RunGuiBenchmarks(
        argc, argv, {"BM_PageSwitch", "BM_IdleTurn"},
        [](const char* name, double ours, double bare) {
            if (std::string(name) == "IdleTurn") {
                std::printf("idle turn over the main window %.1f us (every window %.1f us), bare book %.1f us, "
                            "main/bare %.1fx, every window/only those that ask %.1fx\n",
                            1e6 * ours, 1e6 * g_idleEveryWindow, 1e6 * bare, ours / bare,
                            g_idleEveryWindow / ours);
                return;
            }
            // Each iteration is one round of 26 switches.
            std::printf("page switch mean %.2f ms, bare book %.3f ms, mean/bare %.1fx\n", 1000 * ours / 26,
                        1000 * bare / 26, ours / bare);
            std::printf("slowest page %d: %.2f ms, slowest bare %.3f ms, slowest/bare %.1fx (aim < 50 ms)\n",
                        g_slowest.id, 1000 * g_slowest.seconds, 1000 * g_slowestBare.seconds,
                        g_slowest.seconds / g_slowestBare.seconds);
            std::printf("costliest pages (mean): %s\n", g_slowest.Costliest(6).c_str());
        },
        [](const std::function<void()>& run) {
            wxSetAssertHandler(nullptr);
            wxLog::EnableLogging(false);
            Scene scene;
            run();
        });
}
