// The query-backed report list with 10 000 rows of 5 columns from one
// prepared query on a database file: the fill (the kit's cleaning and number
// formatting included) and a sort by the rows' key, each beside a bare list
// control filled from the same prepared query and sorted by the same key,
// its selected row kept in view as ours keeps it.
// Reported: milliseconds of each and the ratio (the aim is within 2x). Needs
// a display (run under xvfb-run).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/listctrl.h>
#include <wx/wupdlock.h>

#include "ui/kit/db_list.h"

#include "gui_bench_main.h"

using namespace korvalin;

namespace {

constexpr int kRows = 10000;
const wxString kQuery = wxT("SELECT name, id, rho, current, note FROM dp WHERE id > ? ORDER BY id");

// The rows' key is their position after the fill; the sort flips its direction each time.
class KeyedList : public DBList {
public:
    explicit KeyedList(wxWindow* parent) : DBList(parent, wxID_ANY) {}
    void Key()
    {
        for (long i = 0; i < GetItemCount(); ++i)
            SetItemData(i, i);
    }
    void Flip() { m_sortAscending = !m_sortAscending; }
    int CompareItems(long a, long b) override
    {
        if (int base = ZelListView::CompareItems(a, b))
            return base;
        const int r = a < b ? -1 : a > b ? 1 : 0;
        return m_sortAscending ? r : -r;
    }
};

struct Scene {
    Scene()
    {
        char tmpl[] = "/tmp/korvalin_bench_lists_XXXXXX";
        dir = mkdtemp(tmpl);
        db.Open(wxString::FromUTF8(dir + "/results.db"));
        db.ExecuteUpdate("CREATE TABLE dp (id INTEGER PRIMARY KEY, name TEXT, rho REAL, current REAL, note TEXT)");
        db.Begin();
        wxSQLite3Statement insert = db.PrepareStatement("INSERT INTO dp VALUES (?, ?, ?, ?, ?)");
        for (int i = 1; i <= kRows; ++i) {
            insert.Bind(1, i);
            insert.Bind(2, wxString::Format(wxT("Line 3 station %d"), i));
            insert.Bind(3, 100.0 + i * 0.37);
            insert.Bind(4, 0.001 * (i % 97));
            insert.Bind(5, wxString(i % 3 ? wxT("ok") : wxT("noisy\tcontact")));
            insert.ExecuteUpdate();
            insert.Reset();
        }
        insert.Finalize();
        db.Commit();
        frame = new wxFrame(nullptr, wxID_ANY, wxT("bench"), wxPoint(0, 0), wxSize(640, 480));
        frame->Show();
    }
    ~Scene()
    {
        frame->Destroy();
        wxTheApp->ProcessPendingEvents();
        db.Close();
        std::remove((dir + "/results.db").c_str());
        rmdir(dir.c_str());
    }

    std::string dir;
    wxSQLite3Database db;
    wxFrame* frame = nullptr;
};

Scene* g_scene = nullptr;

void FillOurs(KeyedList& list)
{
    list.FillFromDB(g_scene->db, kQuery, [](wxSQLite3Statement& s) { s.Bind(1, 0); }, -1, -1);
}

// The same query into a plain list control: every cell as the database's text.
void FillBare(wxListView& list)
{
    wxWindowUpdateLocker frozen(&list);
    list.DeleteAllItems();
    list.DeleteAllColumns();
    wxSQLite3Statement statement = g_scene->db.PrepareStatement(kQuery);
    statement.Bind(1, 0);
    wxSQLite3ResultSet rows = statement.ExecuteQuery();
    const int columns = rows.GetColumnCount();
    for (int i = 0; i < columns; ++i)
        list.InsertColumn(i, rows.GetColumnName(i));
    for (long row = 0; rows.NextRow(); ++row) {
        list.InsertItem(row, rows.GetAsString(0));
        for (int i = 1; i < columns; ++i)
            list.SetItem(row, i, rows.GetAsString(i));
    }
    rows.Finalize();
    statement.Finalize();
}

void BM_DBListFill(benchmark::State& state)
{
    KeyedList list(g_scene->frame);
    for (auto _ : state)
        FillOurs(list);
    if (list.GetItemCount() != kRows)
        state.SkipWithError("wrong row count");
}

void BM_DBListFillBare(benchmark::State& state)
{
    wxListView list(g_scene->frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL);
    for (auto _ : state)
        FillBare(list);
    if (list.GetItemCount() != kRows)
        state.SkipWithError("wrong row count");
}

void BM_DBListSort(benchmark::State& state)
{
    KeyedList list(g_scene->frame);
    FillOurs(list);
    list.Key();
    for (auto _ : state) {
        list.Flip();
        list.Sort();
    }
}

bool g_bareAscending = true;
int wxCALLBACK BareCompare(wxIntPtr a, wxIntPtr b, wxIntPtr)
{
    const int r = a < b ? -1 : a > b ? 1 : 0;
    return g_bareAscending ? r : -r;
}

void BM_DBListSortBare(benchmark::State& state)
{
    wxListView list(g_scene->frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL);
    FillBare(list);
    for (long i = 0; i < list.GetItemCount(); ++i)
        list.SetItemData(i, i);
    // As in ours, the first row is selected and kept in view after the sort
    // (which lays the rows out at once rather than at the next idle time).
    list.Select(0);
    for (auto _ : state) {
        g_bareAscending = !g_bareAscending;
        list.SortItems(BareCompare, 0);
        list.EnsureVisible(list.GetFirstSelected());
    }
}

BENCHMARK(BM_DBListFill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DBListFillBare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DBListSort)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DBListSortBare)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench::RunGuiBenchmarks(
        argc, argv, {"BM_DBListFill", "BM_DBListSort"},
        [](const char* name, double ours, double bare) {
            std::printf("%-13s %.2f ms, bare list %.2f ms, ours/bare %.2fx\n", name, 1000 * ours, 1000 * bare,
                        ours / bare);
        },
        [](const std::function<void()>& run) {
            // No art provider here: the header arrows are left out, which changes no timing that matters.
            wxSetAssertHandler(nullptr);
            Scene scene;
            g_scene = &scene;
            run();
            g_scene = nullptr;
        });
}
