// The pseudosection page over a task of 5 000 datapoints of apparent
// resistivity on a project database file: entering the page (the load, the
// first frame painted, glFinish) and one limit key (the limits stored, the
// reload, the frame, glFinish). Beside them, a bare run that reads the same
// rows with one statement through the plain sqlite3 interface and paints as
// many coloured quads in a plain wxGLCanvas. Reported: milliseconds of each
// and the ratios (the aim is within 1.5x). Needs a display (run under
// xvfb-run; Mesa draws).

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/sizer.h>

#include "core/config.h"
#include "core/config_keys.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "results/pseudo_canvas.h"
#include "storage/project.h"
#include "storage/task.h"
#include "ui/pages/measure/result_pseudo.h"

#include "gui_bench_main.h"

// After the wrapper's header, whose enumerators share the C interface's macro names.
#include <sqlite3.h>

using namespace korvalin;

namespace {

constexpr int kColumns = 100;
constexpr int kLevels = 50; // kColumns * kLevels datapoints

struct Scene {
    Scene()
    {
        char tmpl[] = "/tmp/korvalin_bench_pseudo_XXXXXX";
        dir = mkdtemp(tmpl);
        OpenConfig(wxString::FromUTF8(dir + "/korvalin.ini"));
        WriteConfigText("/Instrument/SystemDBPath", wxString::FromUTF8(dir + "/system.db"));
        WriteConfigText(keys::kUIPseudoFontFilePath.path, wxT(KORVALIN_FONT_RGB));
        std::filesystem::create_directories(dir + "/p");
        project = new Project();
        project->SetFolder(wxString::FromUTF8(dir + "/p"));
        project->CreateNewDB();
        Task t;
        t.SetName("Line 1");
        taskId = project->InsertTask(t, false);
        Database& db = project->GetDB();
        db.Begin();
        wxSQLite3Statement dp = db.PrepareStatement(
            "INSERT INTO DP_ABMN (ID, TaskID, DPKEY, FocusX, FocusY, FocusZ, Ready) VALUES (?, ?, ?, ?, 0, ?, 1)");
        wxSQLite3Statement link = db.PrepareStatement("INSERT INTO DP_MEASURE (DPID, MeasureID, Ready) VALUES (?, ?, 1)");
        wxSQLite3Statement value = db.PrepareStatement(
            "INSERT INTO DPV (TaskID, MeasureID, DPID, Channel, SeqNum, DatatypeID, DataValue, DataSDev) "
            "VALUES (?, ?, ?, 1, 0, ?, ?, 0.001)");
        int id = 0;
        for (int level = 1; level <= kLevels; ++level)
            for (int c = 0; c < kColumns; ++c) {
                ++id;
                const double x = c + 0.5 * level;
                const double z = 0.5 * level;
                // A resistive body in a conductive host: three decades.
                const double rho = 10 * std::pow(100.0, std::exp(-((x - 40) * (x - 40) + (z - 8) * (z - 8)) / 100));
                dp.Bind(1, id);
                dp.Bind(2, taskId);
                dp.Bind(3, wxString::Format("dp%d", id));
                dp.Bind(4, x);
                dp.Bind(5, z);
                dp.ExecuteUpdate();
                dp.Reset();
                link.Bind(1, id);
                link.Bind(2, id);
                link.ExecuteUpdate();
                link.Reset();
                // The voltage and the resistance beside the resistivity, as a measure stores them.
                const double values[3][2] = {{7, 0.01 * rho}, {5, rho / 6.28}, {2, rho}};
                for (const auto& v : values) {
                    value.Bind(1, taskId);
                    value.Bind(2, id);
                    value.Bind(3, id);
                    value.Bind(4, int(v[0]));
                    value.Bind(5, v[1]);
                    value.ExecuteUpdate();
                    value.Reset();
                }
            }
        db.Commit();
        PhaseObjects::CreateInstance();
        Instrument::CreateInstance();
        {
            InstrumentLocker lock(__FILE__, __LINE__);
            Instrument::Get().SetProject(project);
            Instrument::Get().SetTask(new Task(project, taskId));
        }
    }
    ~Scene()
    {
        Instrument::DeleteInstance();
        PhaseObjects::DeleteInstance();
        CloseConfig();
        std::filesystem::remove_all(dir);
    }

    std::string dir;
    Project* project = nullptr; // the instrument's
    int taskId = -1;
};

Scene* g_scene = nullptr;

// A frame of the 640x480 screen holding one window that fills it.
struct Holder {
    Holder() : frame(new wxFrame(nullptr, wxID_ANY, wxT("bench"), wxPoint(0, 0), wxSize(640, 480)))
    {
        frame->SetSizer(new wxBoxSizer(wxVERTICAL));
    }
    ~Holder()
    {
        frame->Destroy();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle(); // the frame goes now, not in the next run
    }
    void Show(wxWindow* w)
    {
        frame->GetSizer()->Add(w, 1, wxEXPAND);
        frame->Show();
        frame->Layout();
        wxTheApp->Yield(true);
    }
    wxFrame* frame;
};

// Paints canvas now and waits until its paint handler has run and the
// drawing is done.
void Frame(wxGLCanvas* canvas, const int& paints)
{
    const int before = paints;
    canvas->Refresh(false);
    canvas->Update();
    while (paints == before)
        wxTheApp->Yield(true);
    glFinish();
}

// The canvas's paints counted before its own handler paints; the count
// lives with the canvas (a paint may come after the benchmark is over).
const int& CountPaints(wxGLCanvas* canvas)
{
    auto count = std::make_shared<int>(0);
    canvas->Bind(wxEVT_PAINT, [count](wxPaintEvent& e) {
        ++*count;
        e.Skip();
    });
    return *count;
}

void BM_PseudoEnter(benchmark::State& state)
{
    Holder holder;
    auto* page = new RESPseudoPage(holder.frame);
    page->Show();
    holder.Show(page);
    const int& paints = CountPaints(page->GetCanvas());
    for (auto _ : state) {
        page->OnEnter();
        Frame(page->GetCanvas(), paints);
        state.PauseTiming();
        page->OnExit();
        state.ResumeTiming();
    }
    if (!page->GetDiagram() || page->GetDiagram()->GetPoints().size() != size_t(kColumns * kLevels))
        state.SkipWithError("the page did not load every datapoint");
}

void BM_PseudoLimitKey(benchmark::State& state)
{
    Holder holder;
    auto* page = new RESPseudoPage(holder.frame);
    page->Show();
    holder.Show(page);
    const int& paints = CountPaints(page->GetCanvas());
    page->OnEnter();
    Frame(page->GetCanvas(), paints);
    const double lower = page->GetDiagram()->GetMinLimit();
    bool up = true;
    for (auto _ : state) {
        // Right and Left by turns: the lower limit 10 ohm-m up and down again.
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = up ? WXK_RIGHT : WXK_LEFT;
        key.SetEventObject(page->GetCanvas());
        page->GetCanvas()->GetEventHandler()->ProcessEvent(key);
        Frame(page->GetCanvas(), paints);
        up = !up;
    }
    if (std::abs(page->GetDiagram()->GetMinLimit() - lower) > 10.001)
        state.SkipWithError("the keys did not step the lower limit");
    page->OnExit();
}

// The bare side: the rows read with one statement, each drawn as a quad
// coloured along a blue-to-red ramp of its logarithm.
class BareCanvas : public wxGLCanvas {
public:
    explicit BareCanvas(wxWindow* parent) : wxGLCanvas(parent, wxID_ANY, nullptr), context(this)
    {
        Bind(wxEVT_PAINT, &BareCanvas::OnPaint, this);
    }
    void Read(sqlite3* db)
    {
        rows.clear();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT FocusX, FocusZ, DataValue FROM DPV, DP_ABMN, DP_MEASURE WHERE "
                           "DP_ABMN.ID = DP_MEASURE.DPID AND DP_MEASURE.MeasureID = DPV.MeasureID AND "
                           "DP_MEASURE.DPID = DPV.DPID AND DP_MEASURE.Ready <> 0 AND DPV.DatatypeID = ? AND "
                           "DP_ABMN.TaskID = ? ORDER BY FocusX, FocusZ",
                           -1, &st, nullptr);
        sqlite3_bind_int(st, 1, 2);
        sqlite3_bind_int(st, 2, g_scene->taskId);
        while (sqlite3_step(st) == SQLITE_ROW)
            rows.push_back({sqlite3_column_double(st, 0), sqlite3_column_double(st, 1), sqlite3_column_double(st, 2)});
        sqlite3_finalize(st);
    }
    void OnPaint(wxPaintEvent&)
    {
        wxPaintDC dc(this);
        const wxSize size = GetClientSize();
        context.SetCurrent(*this);
        glViewport(0, 0, size.x, size.y);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, kColumns + 0.5 * kLevels, 0.5 * kLevels + 1, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(1, 1, 1, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glBegin(GL_QUADS);
        for (const Row& r : rows) {
            const double t = std::log10(r.value) / 3;
            glColor3d(t, 0.2, 1 - t);
            glVertex2d(r.x - 0.5, r.z - 0.25);
            glVertex2d(r.x + 0.5, r.z - 0.25);
            glVertex2d(r.x + 0.5, r.z + 0.25);
            glVertex2d(r.x - 0.5, r.z + 0.25);
        }
        glEnd();
        SwapBuffers();
        ++paints;
    }

    struct Row {
        double x, z, value;
    };
    wxGLContext context;
    std::vector<Row> rows;
    int paints = 0;
};

void RunBare(benchmark::State& state)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2((g_scene->dir + "/p/project.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    Holder holder;
    auto* canvas = new BareCanvas(holder.frame);
    holder.Show(canvas);
    for (auto _ : state) {
        canvas->Read(db);
        Frame(canvas, canvas->paints);
    }
    if (canvas->rows.size() != size_t(kColumns * kLevels))
        state.SkipWithError("the bare read missed rows");
    sqlite3_close(db);
}

// The one bare run beside each of ours, the same work for both.
void BM_PseudoEnterBare(benchmark::State& state) { RunBare(state); }
void BM_PseudoLimitKeyBare(benchmark::State& state) { RunBare(state); }

BENCHMARK(BM_PseudoEnter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PseudoEnterBare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PseudoLimitKey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PseudoLimitKeyBare)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench::RunGuiBenchmarks(
        argc, argv, {"BM_PseudoEnter", "BM_PseudoLimitKey"},
        [](const char* name, double ours, double bare) {
            std::printf("%-14s %.2f ms, bare sqlite3 and GL quads %.2f ms, ours/bare %.2fx\n", name, 1000 * ours,
                        1000 * bare, ours / bare);
        },
        [](const std::function<void()>& run) {
            wxSetAssertHandler(nullptr);
            Scene scene;
            g_scene = &scene;
            run();
            g_scene = nullptr;
        });
}
