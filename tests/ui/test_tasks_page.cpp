// The Task List page on a project of a temporary card: its rows, sizes and
// sorting, the option menu, opening, deleting, renaming and copying tasks,
// the new-task dialog over the shipped spread and protocol files, and the
// exports onto a USB stick that a mount table of the test names.

#include "core/config.h"
#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "measurement/spread_index.h"
#include "results/export_common.h"
#include "results/export_readers.h"
#include "storage/dpv.h"
#include "storage/project.h"
#include "storage/task.h"
#include "storage/upcalls.h"
#include "support/log_capture.h"
#include "ui/frame_fixture.h"
#include "tests/ui/lock_watch.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/edittextdlg.h"
#include "ui/kit/pause_dialog.h"
#include "ui/measuring_calls.h"
#include "ui/opt_menu.h"
#include "ui/pages/projects/task_dialog.h"
#include "ui/pages/projects/tasks_list.h"
#include "ui/pages/projects/tasks_page.h"

#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using namespace korvalin::test;
using namespace strid;

// Drives the Task List page against real SQLite projects in a temporary directory. A test inserts
// tasks and datapoints, sends keys or menu commands to the list, answers the dialogs that open,
// and then compares the rows shown, the database, the recorded activations and page changes, and
// the files on the stick. Dialogs are answered from inside their modal loops, by script steps or
// by a timer. The instrument, the cached active task id and the spread index are shared by the
// whole process, so the fixture sets them up before the page is built and releases them
// afterwards.
const std::string kShipped = std::string(KORVALIN_SOURCE_DIR) + "/config/protocols";

// Loads the activated task into the instrument as the measure manager does,
// under its own lock, and notes whether the caller held the lock.
class TaskActivations : public MeasureManagerCalls {
public:
    void MakeProjectActive() override {}
    void MakeTaskActive(int id) override
    {
        // Noted before this function takes the lock itself; one line further down the answer would
        // be true whatever the caller did.
        heldByCaller.push_back(InstrumentLocker::HeldByThisThread());
        tasks.push_back(id);
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument& instrument = Instrument::Get();
        instrument.SetTask(new Task(instrument.GetProject(), id));
    }
    void MakeStationActive(int) override {}
    std::vector<int> tasks;
    std::vector<bool> heldByCaller;
};

// Reports a running measurement when a test sets the flag. StopMeasuring leaves the flag alone, so
// a refused command cannot end the pretended measurement.
class Measuring : public MeasuringCalls {
public:
    bool IsRunning() override { return running; }
    void StopMeasuring() override {}
    bool running = false;
};

// One row of the Tasks table as read straight from the database. The doubles are compared exactly,
// which holds because both sides are read from the same stored values.
struct TaskRow {
    int id;
    std::string name;
    bool active;
    double sx, sy, sz;
    int arrayCode;
    bool operator==(const TaskRow& o) const
    {
        return id == o.id && name == o.name && active == o.active && sx == o.sx && sy == o.sy && sz == o.sz &&
               arrayCode == o.arrayCode;
    }
};

// One electrode of a stored datapoint, in grid steps.
struct E {
    // Coordinates left out are 0, so E{3} lies on the x axis and E{1, 5} in the x-y plane.
    double x = 0, y = 0, z = 0;
};

// Answers the next modal dialog other than current: one that opens after
// current has closed, or inside a step, where no script step can reach it.
// A timer looks every few milliseconds (timers run inside modal loops) and
// gives up after ten seconds.
class NextDialogAnswer : public wxTimer {
public:
    // Has to be created with new, because Notify deletes the object once it has answered or given
    // up.
    NextDialogAnswer(wxDialog* current, std::function<void(wxDialog&)> answer)
        : m_current(current), m_answer(std::move(answer))
    {
        Start(5);
    }
    void Notify() override
    {
        // While a step of current runs, current itself is still the active modal dialog, so it has
        // to be passed over until another one is on top.
        wxDialog* d = ActiveModal();
        if (d && d != m_current) {
            // Stopped before the answer runs: the answer may process events, and a further tick
            // would then answer a second time.
            Stop();
            m_answer(*d);
            // The deletion is put off until the timer call has returned, since the object is still
            // executing its own method here.
            wxTheApp->CallAfter([this] { delete this; });
            return;
        }
        // At 5 ms a tick, 2000 ticks make the ten seconds. The failure is recorded here, because
        // the code that started the timer may be waiting for something else.
        if (++m_ticks > 2000) {
            Stop();
            ADD_FAILURE() << "no dialog came";
            wxTheApp->CallAfter([this] { delete this; });
        }
    }

private:
    wxDialog* m_current;
    std::function<void(wxDialog&)> m_answer;
    int m_ticks = 0;
};

// Call this before the action that opens the dialog, as that action may not return until the
// dialog is closed. What the answer captures by reference must live until then.
void AnswerNext(wxDialog* current, std::function<void(wxDialog&)> answer)
{
    new NextDialogAnswer(current, std::move(answer));
}

void Type(NumericSetting* row, const char* text)
{
    // ChangeValue sets the text without sending a text event, so handlers of that event do not
    // run; the dialog sees the new value when it reads the control.
    row->GetTextCtrl()->ChangeValue(wxString::FromUTF8(text));
}

wxString MessageOf(wxDialog& d)
{
    // The message is the static text with window id 1. Line breaks become blanks, so the expected
    // texts do not depend on where a message was wrapped. A dialog without such a text gives an
    // empty string.
    auto* text = wxDynamicCast(d.FindWindow(1), wxStaticText);
    if (!text)
        return wxString();
    wxString s = text->GetLabelText();
    s.Replace(wxT("\n"), wxT(" "));
    return s;
}

class TasksPageTest : public FrameTest {
public:
    void SetUp() override
    {
        FrameTest::SetUp();
        if (IsSkipped())
            return;
        // The folders and settings come first, because the instrument, the project and the spread
        // index made further down work from these paths.
        dir = m_dir;
        fs::create_directories(dir + "/projects");
        fs::create_directories(Stick());
        WriteConfigText("/Instrument/SystemDBPath", wxString::FromUTF8(dir + "/system.db"));
        WriteConfigText("/Projects/DirectoryPath", wxString::FromUTF8(dir + "/projects"));
        WriteConfigText("/Projects/DirectoryPathRawDataFiles", wxString::FromUTF8(dir + "/projects"));
        WriteConfigText("/Instrument/xml_directory", wxString::FromUTF8(kShipped));
        WriteConfigText("/Instrument/MediaDirPath", wxString::FromUTF8(dir + "/media"));
        WriteConfigText("/Instrument/MountsFilePath", wxString::FromUTF8(dir + "/mounts"));
        WriteConfigText("/Export/DirectoryPath", wxString::FromUTF8(Stick()));
        Mount(true);
        // Clears what Project holds statically from an earlier test, so that no open database or
        // active task id points into a directory of another test.
        Project::ForgetKeptPaths();
        Project::ReleaseAll();
        Project::SetCachedActiveTaskID(-1);
        // The index is built from the xml directory, so this call has to follow the setting of
        // that path.
        spdb_init();
        wxLog::EnableLogging(false);
        {
            test::LogCapture quiet;
            Instrument::CreateInstance();
        }
        // The project is in the instrument before the page and its list exist. The tests add their
        // tasks later, and Start or Fill then brings them into the list.
        UseNewProject("survey");
        category = MakeCategory(mgr, 7018, PROJECTS_LABEL, "PROJECTS");
        page = new TasksPage(category);
        category->AddPage(page);
        Add(category);
        list = page->GetList();
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            // A failed test can leave dialogs open. They are ended from the innermost outwards
            // before the objects they use go away.
            while (wxDialog* d = ActiveModal())
                d->EndModal(wxID_CANCEL);
            // The instrument refers to the project, so it is deleted before the projects are
            // released.
            Instrument::DeleteInstance();
            Project::ReleaseAll();
            Project::ForgetKeptPaths();
            Project::SetCachedActiveTaskID(-1);
            // Run again after the test, because a test may have pointed the index at another
            // directory.
            spdb_init();
            wxLog::EnableLogging(true);
        }
        FrameTest::TearDown();
    }

    std::string Stick() const { return dir + "/media/sda1"; }
    void Mount(bool stick)
    {
        // Rewrites the whole table. The line of the internal card is there in both cases, and just
        // the sda1 line comes and goes. The stick's folder stays on disk, so the table alone
        // decides whether a stick counts as present.
        std::ofstream(dir + "/mounts") << "/dev/mmcblk0p1 /media/mmcblk0p1 ext4 rw 0 0\n"
                                       << (stick ? "/dev/sda1 " + Stick() + " vfat rw 0 0\n" : std::string());
    }

    void UseNewProject(const std::string& name)
    {
        auto* p = new Project();
        p->SetFolder(wxString::FromUTF8(dir + "/projects/" + name));
        // The folder must exist before the database can be created in it.
        fs::create_directories(dir + "/projects/" + name);
        ASSERT_TRUE(p->CreateNewDB());
        Project::SetCachedActiveTaskID(-1);
        // The instrument is shared with code that runs under this lock, so its project is
        // exchanged under it as well. The cached task id is reset first, as it belongs to the
        // previous project.
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument::Get().SetProject(p);
        project = p;
    }

    // Inserts a task and returns its id. Since the name is written by a separate update, a test
    // can store names exactly as it needs them, including two equal ones.
    int AddTask(const wxString& name, WorldPoint spacing = WorldPoint(1, 1, 1), bool active = false, int code = 11)
    {
        Task task(project, -1);
        task.SetName(name);
        task.SetSpacing(spacing);
        task.SetArrayCode(code);
        const int id = project->InsertTask(task, active);
        EXPECT_GT(id, 0);
        // Stored under its own name: the insert always makes it name_N.
        wxSQLite3Statement st = Db().PrepareStatement("UPDATE Tasks SET Name=? WHERE ID=?;");
        st.Bind(1, name);
        st.Bind(2, id);
        st.ExecuteUpdate();
        // The task is loaded from the database only after the update, so the instrument's object
        // carries the final name and not the numbered one.
        if (active) {
            InstrumentLocker lock(__FILE__, __LINE__);
            Instrument::Get().SetTask(new Task(project, id));
        }
        return id;
    }
    Database& Db() { return project->GetDB(); }

    // A datapoint with its electrodes; a ready one also gets a measure and a
    // resistance value.
    int AddPoint(int taskId, E a, E b, E m, E n, bool ready = true)
    {
        // The counter is shared by every call in the process, so the keys differ between tasks and
        // tests.
        static int s_key;
        wxString sql = wxString::Format(wxT("INSERT INTO DP_ABMN (TaskID, DPKEY, APosX,APosY,APosZ, BPosX,BPosY,BPosZ, "
                                            "MPosX,MPosY,MPosZ, NPosX,NPosY,NPosZ, FocusX,FocusY,FocusZ, Ready) "
                                            "VALUES (%d, 'k%d'"),
                                        taskId, ++s_key);
        // Seventeen significant digits bring a double back unchanged, so the extents computed from
        // the stored positions match those the test computes.
        for (const E* e : {&a, &b, &m, &n})
            sql += wxString::Format(wxT(", %.17g, %.17g, %.17g"), e->x, e->y, e->z);
        // The focus lies midway between A and N: electrodes from 0 to 3 give 1.5.
        sql += wxString::Format(wxT(", %.17g, 0, -1, %d);"), (a.x + n.x) / 2, ready ? 1 : 0);
        Db().ExecuteUpdate(sql);
        // Has to be read before the next insert, which would replace it with the id of another
        // table's row.
        const int dp = int(Db().GetLastRowId().GetValue());
        if (ready) {
            // The first ready point of a task opens its session, and the later ones share it.
            if (!m_sessions.count(taskId))
                m_sessions[taskId] = project->InsertSession(taskId);
            Db().ExecuteUpdate(wxString::Format(
                wxT("INSERT INTO Measures (StationID, SessionID, PositionId) VALUES (1, %d, -1);"), m_sessions[taskId]));
            const int measure = int(Db().GetLastRowId().GetValue());
            Db().ExecuteUpdate(wxString::Format(
                wxT("INSERT INTO DP_MEASURE (DPID, MeasureID, Ready) VALUES (%d, %d, 1);"), dp, measure));
            // The value ties together the task, the measure and the datapoint, so the ids of the
            // two rows inserted above are needed first.
            DPV v;
            v.TaskID = taskId;
            v.MeasureID = measure;
            v.DPID = dp;
            v.Channel = 1;
            v.DatatypeID = 5;
            v.DataValue = 12.5;
            EXPECT_GT(v.AppendToDatabase(project, true, false), 0);
        }
        return dp;
    }
    // A line of points along x: electrodes at 0..3 shifted by i.
    void AddLine(int taskId, int count)
    {
        // Neighbouring points overlap by three electrodes, so count points cover count + 2 steps:
        // three points reach from 0 to 5.
        for (int i = 0; i < count; ++i)
            AddPoint(taskId, E{double(i)}, E{i + 1.0}, E{i + 2.0}, E{i + 3.0});
    }

    std::vector<TaskRow> Rows()
    {
        std::vector<TaskRow> rows;
        // Ordered by id, so two calls can be compared as whole vectors and the last element is the
        // task inserted last.
        wxSQLite3ResultSet rs =
            Db().ExecuteQuery("SELECT ID, Name, Active, SpacingX, SpacingY, SpacingZ, ArrayCode FROM Tasks ORDER BY ID;");
        while (rs.NextRow())
            rows.push_back({rs.GetInt(0), rs.GetAsString(1).utf8_string(), rs.GetInt(2) != 0, rs.GetDouble(3),
                            rs.GetDouble(4), rs.GetDouble(5), rs.GetInt(6)});
        return rows;
    }
    // Needs at least one task: back() on an empty vector is undefined.
    TaskRow Newest() { return Rows().back(); }

    std::vector<std::string> Column(int col)
    {
        std::vector<std::string> out;
        // Starts at row 1, because row 0 is the entry for creating a task and not a task.
        for (long i = 1; i < list->GetItemCount(); ++i)
            out.push_back(list->GetItemText(i, col).utf8_string());
        return out;
    }
    long RowOf(const wxString& name)
    {
        // Gives the first row shown under that name, or -1 without one. With equal names the
        // current sorting decides which task this is.
        for (long i = 1; i < list->GetItemCount(); ++i)
            if (list->GetItemText(i, 0) == name)
                return i;
        return -1;
    }
    void Select(const wxString& name)
    {
        const long row = RowOf(name);
        // A failed assertion leaves this helper alone and not the test that called it, so the test
        // goes on with the old selection.
        ASSERT_GE(row, 0) << name;
        list->SelectRow(row);
        // The row's data is compared as well, to be sure that the list reports the task of the row
        // just selected.
        ASSERT_EQ(list->GetSelectedData(), list->GetItemData(row));
    }
    std::string SelectedName() { return list->GetItemText(list->GetFirstSelected(), 0).utf8_string(); }
    void ListKey(int code)
    {
        // Hands the list event to the handler directly, so the reaction has run when this returns.
        wxListEvent e(wxEVT_LIST_KEY_DOWN, list->GetId());
        e.SetKeyCode(code);
        e.SetEventObject(list);
        list->GetEventHandler()->ProcessEvent(e);
    }
    void Command(int id)
    {
        // Sends the command without opening the menu, so whether its entry is enabled plays no
        // part. This reaches the checks in the command itself.
        wxCommandEvent e(wxEVT_MENU, id);
        e.SetEventObject(list);
        list->GetEventHandler()->ProcessEvent(e);
    }
    std::vector<std::string> StickFiles()
    {
        std::vector<std::string> names;
        // Looks through the whole media folder and its subfolders, so a file written beside the
        // export folder would be noticed too. Names are sorted because the directory order is not
        // defined.
        for (const auto& entry : fs::recursive_directory_iterator(dir + "/media"))
            if (entry.is_regular_file())
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string ActiveTaskName()
    {
        // The name is copied while the lock is held; afterwards another thread may replace the
        // task.
        InstrumentLocker lock(__FILE__, __LINE__);
        Task* t = Instrument::Get().GetTask();
        return t ? t->GetName().utf8_string() : std::string();
    }

    std::string dir;
    Project* project = nullptr; // the instrument's
    CategoryWithTabs* category = nullptr;
    TasksPage* page = nullptr;
    TasksList* list = nullptr;
    TaskActivations activations;
    // Members are destroyed in reverse order, so each scoped install ends before the object it
    // points to. The recorder and the measuring flag must therefore stay declared ahead of their
    // scopes.
    ScopedInstall<g_measureManagerSeam> activationsScope{activations};
    Measuring measuring;
    ScopedMeasuringCalls measuringScope{measuring};
    // The session opened for each task, keyed by the task's id.
    std::map<int, int> m_sessions;
};

// --- rows, sizes, sorting ------------------------------------------------------

// The extent the page must show: per axis the spread of the electrodes of
// the ready points (remote ones left out) times the spacing.
std::string SizeText(const std::vector<std::vector<E>>& readyPoints, const WorldPoint& spacing)
{
    // The limits start far outside any position, so the first coordinate of an axis sets both.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const auto& point : readyPoints)
        for (const E& e : point) {
            const double c[3] = {e.x, e.y, e.z};
            // Each coordinate is judged by itself: one of 100000 or more marks a remote electrode
            // and is left out of that axis.
            for (int a = 0; a < 3; ++a)
                if (c[a] < 100000) {
                    lo[a] = std::min(lo[a], c[a]);
                    hi[a] = std::max(hi[a], c[a]);
                }
        }
    const double s[3] = {spacing.x, spacing.y, spacing.z};
    char buf[64];
    std::string text;
    for (int a = 0; a < 3; ++a) {
        // Without points the limits are still at their start values, so the length is set to 0
        // instead of being computed.
        const double len = readyPoints.empty() ? 0 : (hi[a] - lo[a]) * s[a];
        // The x length is always written, while y and z are left out when flat. The grid task runs
        // from 0 to 9 in x at 5 m and from 0 to 5 in y at 2 m: "45.0m X 10.0m".
        if (a > 0 && std::fabs(len) < 1e-6)
            continue;
        std::snprintf(buf, sizeof buf, "%s%.1fm", a ? " X " : "", len);
        text += buf;
    }
    return text + " / " + std::to_string(readyPoints.size()) + " Measures";
}

// The four tasks are built so that each column gives another order. Their names differ in case,
// their dates do not follow the ids, and two have the same extent with different point counts.
TEST_F(TasksPageTest, RowsShowNameDateAndSizeAndSortByEachColumn)
{
    struct Spec {
        const char* name;
        WorldPoint spacing;
        std::vector<std::vector<E>> ready;
        int unready;
        const char* created; // UTC
    };
    const E remote{100000};
    const std::vector<Spec> specs = {
        {"beta", {2, 1, 1}, {{E{0}, E{1}, E{2}, E{3}}, {E{2}, E{3}, E{4}, E{5}}, {E{4}, E{5}, E{6}, E{7}},
                              {E{6}, E{7}, E{8}, E{9}}, {E{7}, E{8}, E{9}, E{10}}}, 1, "2026-11-02 08:00:00"},
        // The same 20 m, from more datapoints, one with a remote electrode.
        {"Alpha", {1, 1, 1}, {}, 0, "2026-11-03 08:00:00"},
        {"Gamma", {1, 1, 1}, {}, 3, "2026-11-01 08:00:00"},
        {"grid", {5, 2, 1}, {{E{0, 0}, E{9, 0}, E{1, 5}, E{2, 5}}, {E{3, 1}, E{4, 1}, E{5, 2}, E{6, 2}}}, 0,
         "2026-11-04 08:00:00"},
    };
    std::vector<Spec> all = specs;
    // The nine points of Alpha run along x with B of the first one remote. If that electrode
    // counted, the line would be about 100 km long.
    for (int i = 0; i < 9; ++i)
        all[1].ready.push_back({E{i * 2.0}, i == 0 ? remote : E{i * 2.0 + 1}, E{i * 2.0 + 1.5}, E{i * 2.0 + 2}});
    // The last N goes from 18 to 20, so Alpha spans 20 steps of 1 m, the same as beta with 10
    // steps of 2 m. Just the counts, 9 and 5, then tell them apart.
    all[1].ready.back()[3] = E{20};
    for (const Spec& s : all) {
        const int id = AddTask(wxString::FromUTF8(s.name), s.spacing, std::string(s.name) == "grid");
        for (const auto& p : s.ready)
            AddPoint(id, p[0], p[1], p[2], p[3]);
        for (int i = 0; i < s.unready; ++i)
            AddPoint(id, E{50}, E{60}, E{70}, E{80}, false);
        // The creation times are overwritten, because tasks inserted within the same second could
        // not be sorted by date.
        Db().ExecuteUpdate(wxString::Format(wxT("UPDATE Tasks SET Time='%s' WHERE ID=%d;"), s.created, id));
    }
    Start();
    ASSERT_EQ(ShownId(), TasksPage::kWindowId);
    ASSERT_EQ(list->GetItemCount(), 5);
    EXPECT_EQ(list->GetItemText(0), wxT("< Create New Task >"));
    EXPECT_EQ(list->GetItemData(0), ZelListView::kSpecialItemData);
    EXPECT_EQ(list->GetFirstSelected(), 0);
    for (const Spec& s : all) {
        SCOPED_TRACE(s.name);
        const long row = RowOf(wxString::FromUTF8(s.name));
        ASSERT_GT(row, 0);
        EXPECT_EQ(list->GetItemText(row, 2).utf8_string(), SizeText(s.ready, s.spacing));
        wxDateTime created;
        // The database holds UTC and the list shows local time. Converting here keeps the
        // expectation right in whichever time zone the test runs.
        created.ParseISOCombined(wxString::FromUTF8(s.created), ' ');
        created.MakeFromUTC();
        EXPECT_EQ(list->GetItemText(row, 1), list->FormatDateText(created));
        // The active task in the active font with its own icon.
        wxListItem item;
        item.SetId(row);
        item.SetMask(wxLIST_MASK_IMAGE);
        list->GetItem(item);
        const bool active = std::string(s.name) == "grid";
        EXPECT_EQ(item.GetImage(), active ? 1 : 0);
        EXPECT_EQ(list->GetItemFont(row).GetStyle() == wxFONTSTYLE_ITALIC, active);
    }
    // Fixed texts beside the computed ones, so an error in SizeText itself would not go unnoticed.
    EXPECT_EQ(list->GetItemText(RowOf("grid"), 2), wxT("45.0m X 10.0m / 2 Measures"));
    EXPECT_EQ(list->GetItemText(RowOf("Gamma"), 2), wxT("0.0m / 0 Measures"));

    using Names = std::vector<std::string>;
    struct Step {
        int key; // 0: as entered
        int column;
        bool ascending;
        Names names;
    };
    // Each step builds on the state the previous one left. Left turns the direction of the current
    // column; Right goes to the next column, keeps the direction and wraps from 2 to 0. Names are
    // ordered without regard to case.
    const Step steps[] = {
        {0, 0, true, {"Alpha", "beta", "Gamma", "grid"}},
        {WXK_LEFT, 0, false, {"grid", "Gamma", "beta", "Alpha"}},
        {WXK_RIGHT, 1, false, {"grid", "Alpha", "beta", "Gamma"}},
        {WXK_LEFT, 1, true, {"Gamma", "beta", "Alpha", "grid"}},
        // Equal extents: the datapoint count decides.
        {WXK_RIGHT, 2, true, {"Gamma", "beta", "Alpha", "grid"}},
        {WXK_LEFT, 2, false, {"grid", "Alpha", "beta", "Gamma"}},
        {WXK_RIGHT, 0, false, {"grid", "Gamma", "beta", "Alpha"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.column);
        if (s.key)
            ListKey(s.key);
        EXPECT_EQ(list->GetSortColumn(), s.column);
        EXPECT_EQ(list->IsSortAscending(), s.ascending);
        EXPECT_EQ(Column(0), s.names);
        // The entry for creating a task stays on top in both directions; it takes no part in the
        // sorting.
        EXPECT_EQ(list->GetItemData(0), ZelListView::kSpecialItemData);
        EXPECT_EQ(list->GetColumnImage(s.column), s.ascending ? 2 : 3);
    }
}

TEST_F(TasksPageTest, ProjectWithoutTasksShowsTheCreateRowSelected)
{
    Start();
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(list->GetFirstSelected(), 0);
    // The special value tells this row apart from one that carries a task's id.
    EXPECT_EQ(list->GetSelectedData(), ZelListView::kSpecialItemData);
    // Delete on it asks nothing.
    ModalScript none;
    none.Start();
    ListKey(WXK_DELETE);
    Settle();
    EXPECT_TRUE(none.Done());
}

// The list reads the tasks with their sizes (a query of every task's
// datapoints) only when a row changed since it read them, and never under
// the instrument lock, which the measuring thread takes for every measure. A
// cell marked here survives only a fill that read nothing.
TEST_F(TasksPageTest, RefillsReadOnlyAfterAChangeAndNeverUnderTheInstrumentLock)
{
    const int line = AddTask("line", WorldPoint(1, 1, 1), true);
    AddTask("other");
    Start();
    LockWatch watch(Db());
    // Puts a mark into the size cell, enters the page again and returns what the cell holds then.
    // The mark comes back if the row was not filled anew. The row is looked up again afterwards,
    // since a fill may move it.
    const auto fill = [&] {
        list->SetItem(RowOf("line"), 2, wxT("mark"));
        watch.Clear();
        page->OnEnter();
        EXPECT_EQ(watch.underLock, 0);
        return list->GetItemText(RowOf("line"), 2);
    };
    EXPECT_EQ(fill(), wxT("mark")) << "nothing changed, nothing read";
    // The new points go into the datapoint and measure tables and leave the row in Tasks as it
    // was, so a change there has to be noticed as well.
    AddLine(line, 3);
    const wxString size = fill();
    // Shows that the watch does see the statements of a fill; without this, the zero under the
    // lock would prove little.
    EXPECT_GT(watch.steps, 100) << "read again";
    EXPECT_NE(size, wxT("mark"));
    EXPECT_NE(size.Find(wxT("3")), wxNOT_FOUND) << size;
    EXPECT_EQ(fill(), wxT("mark"));
}

TEST_F(TasksPageTest, SelectionSurvivesRefillsByNameAndDeletionsByRow)
{
    for (const char* name : {"a", "b", "c", "d"})
        AddTask(name, WorldPoint(1, 1, 1), std::string(name) == "a");
    Start();
    // The row is found again by name: after the refill b is still selected, and once b is called x
    // no row fits and the selection falls to row 0.
    Select("b");
    list->Fill();
    EXPECT_EQ(SelectedName(), "b");
    // Gone by that name: the create row.
    Db().ExecuteUpdate("UPDATE Tasks SET Name='x' WHERE Name='b';");
    list->Fill();
    EXPECT_EQ(list->GetFirstSelected(), 0);

    // The cases share one list that shrinks, so each starts from the rows the previous one left.
    // Their order must be kept.
    struct Case {
        const char* select;
        bool confirm;
        std::vector<std::string> left;
        std::string selectedAfter;
    };
    const Case cases[] = {
        {"c", false, {"a", "c", "d", "x"}, "c"},   // No: nothing deleted
        {"c", true, {"a", "d", "x"}, "d"},         // a middle row: the next one
        {"x", true, {"a", "d"}, "d"},              // the last row: the new last
        {"a", false, {"a", "d"}, "a"},             // the active task: not asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        Select(c.select);
        ModalScript script;
        // No step is scripted for the active task, as no question is expected for it.
        if (std::string(c.select) != "a")
            script.Then([&](wxDialog& d) {
                EXPECT_EQ(MessageOf(d), wxString::Format(wxT("Do you really want to delete the %s task?"), c.select));
                Press(&d, c.confirm ? WXK_RETURN : WXK_ESCAPE);
            });
        script.Start();
        ListKey(WXK_DELETE);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(Column(0), c.left);
        EXPECT_EQ(SelectedName(), c.selectedAfter);
        std::vector<std::string> stored;
        for (const TaskRow& r : Rows())
            stored.push_back(r.name);
        // Rows come ordered by id and the list by name, so the stored names are sorted before they
        // are compared.
        std::sort(stored.begin(), stored.end());
        EXPECT_EQ(stored, c.left);
    }
}

// --- the option menu ---------------------------------------------------------

TEST_F(TasksPageTest, MenuEntriesFollowTheTaskTheProjectAndTheStick)
{
    const std::vector<int> order = {7074, 7082, 7083, 7072, 7076, 7077, 7078, 7079, 7084, 7073};
    struct Case {
        bool active;
        bool twoTasks;
        bool stick;
        bool open, del, exports;
    };
    // Three rules cover the table. Opening needs a task that is not active; deleting needs that
    // and a second task in the project; the exports depend on the stick alone.
    const Case cases[] = {
        {false, false, false, true, false, false}, {false, false, true, true, false, true},
        {false, true, false, true, true, false},   {false, true, true, true, true, true},
        {true, false, false, false, false, false}, {true, false, true, false, false, true},
        {true, true, false, false, false, false},  {true, true, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.active << c.twoTasks << c.stick);
        // Each case starts from an empty table. The cached id goes as well, since it would
        // otherwise name a task that has just been deleted.
        Db().ExecuteUpdate("DELETE FROM Tasks;");
        Project::SetCachedActiveTaskID(-1);
        AddTask("one", WorldPoint(1, 1, 1), c.active);
        if (c.twoTasks)
            AddTask("two", WorldPoint(1, 1, 1), false);
        Mount(c.stick);
        list->Fill();
        Select("one");
        // The menu is built without being shown, and the test owns it.
        std::unique_ptr<OptMenu> menu(list->BuildPopupMenu());
        EXPECT_EQ(menu->GetTitle(), wxT("Task Options"));
        EXPECT_EQ(menu->GetItemLabel(7074), wxT("< Open one >"));
        EXPECT_EQ(menu->GetItemLabel(7084), wxT("< New from one >"));
        EXPECT_EQ(menu->IsItemEnabled(7074), c.open);
        EXPECT_EQ(menu->IsItemEnabled(7072), c.del);
        for (int id : {7076, 7077, 7078, 7079})
            EXPECT_EQ(menu->IsItemEnabled(id), c.exports) << id;
        for (int id : {7082, 7083, 7084, 7073})
            EXPECT_TRUE(menu->IsItemEnabled(id)) << id;
    }
    // The menu as F11 shows it, in order; on the create row only creating.
    for (bool createRow : {false, true}) {
        if (createRow)
            list->SelectRow(0);
        else
            Select("one");
        ModalScript script;
        script.Then([&](wxDialog& d) {
            auto* menu = dynamic_cast<OptMenu*>(&d);
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(RowIds(&d, menu->GetList()->GetId()), createRow ? std::vector<int>{7073} : order);
            d.EndModal(wxID_CANCEL);
        });
        script.Start();
        SendKey(list, WXK_F11);
        EXPECT_TRUE(script.Done());
    }
}

TEST_F(TasksPageTest, RenameFromTheMenuRunsAfterItClosedAndRefusesABlankName)
{
    AddTask("other");
    const int id = AddTask("line", WorldPoint(1, 1, 1), true);
    Start();
    Select("line");
    // Both names are tried on the same task. The blank one must leave "line" in place, or the
    // second pass would not find its row.
    const std::string typed[] = {"   ", "other"};
    for (const std::string& name : typed) {
        SCOPED_TRACE(name);
        bool answered = false;
        ModalScript script;
        // Two steps, because the name dialog belongs to a second modal loop that starts after the
        // menu has ended its own.
        script.Then([](wxDialog& d) {
                  auto* menu = dynamic_cast<OptMenu*>(&d);
                  ASSERT_NE(menu, nullptr);
                  Choose(d, TasksList::CMD_RENAME, menu->GetList()->GetId());
              })
            .Then([&](wxDialog& d) {
                EXPECT_EQ(d.GetTitle(), wxT("Task Name"));
                auto* row = dynamic_cast<TextSetting*>(d.FindWindow(EditTextDialog::kNameId));
                ASSERT_NE(row, nullptr);
                EXPECT_EQ(row->GetStringValue(), wxT("line"));
                row->SetValue(wxString::FromUTF8(name));
                // Just the blank name leads to a message. Its answer is prepared before OK is
                // chosen, because the message can open while this step is still running.
                if (name == "   ")
                    AnswerNext(&d, [&](wxDialog& box) {
                        EXPECT_EQ(MessageOf(box), wxT("The task name must not be empty."));
                        answered = true;
                        Press(&box, WXK_RETURN);
                    });
                Choose(d, wxID_OK, EditTextDialog::kListId);
            });
        script.Start();
        SendKey(list, WXK_F11);
        // The end of the script is not enough: the message may still be on its way or open, so
        // this also waits for its answer and for the last dialog to close.
        EXPECT_TRUE(Until([&] { return script.Done() && !ActiveModal() && (answered || name != "   "); }));
        Settle();
        if (name == "   ") {
            EXPECT_EQ(list->GetItemText(RowOf("line")), wxT("line"));
            EXPECT_EQ(ActiveTaskName(), "line");
            Select("line");
        }
    }
    // A name another task has is taken; the instrument's task follows.
    for (const TaskRow& r : Rows())
        EXPECT_EQ(r.name, "other") << r.id;
    EXPECT_EQ(ActiveTaskName(), "other");
    EXPECT_EQ(Column(0), (std::vector<std::string>{"other", "other"}));
    (void)id;
}

// --- opening, creating and copying --------------------------------------------

TEST_F(TasksPageTest, OpenActivatesWithoutTheLockAndGoesToTheReceiverSettings)
{
    const int first = AddTask("first", WorldPoint(1, 1, 1), true);
    const int second = AddTask("second");
    Start();
    // Forgets what happened while the page was starting, so the lists below hold just what Return
    // does.
    activations.tasks.clear();
    activations.heldByCaller.clear();
    Select("second");
    SendKey(list, WXK_RETURN);
    Settle();
    EXPECT_EQ(activations.tasks, std::vector<int>{second});
    // The callback takes the instrument lock itself, so the page is expected to call it without
    // holding that lock.
    EXPECT_EQ(activations.heldByCaller, std::vector<bool>{false});
    EXPECT_EQ(gotos, std::vector<int>{7024});
    // The task change refills the shown page: second is the active one now.
    list->Fill();
    EXPECT_EQ(list->GetItemFont(RowOf("second")).GetStyle(), wxFONTSTYLE_ITALIC);
    // The active task is not activated again, but the page still changes.
    Select("second");
    Command(TasksList::CMD_OPEN);
    Settle();
    EXPECT_EQ(activations.tasks, std::vector<int>{second});
    // A second page change without a second activation: the two are decided separately.
    EXPECT_EQ(gotos, (std::vector<int>{7024, 7024}));
    // A task whose row went meanwhile is not opened, and the page stays.
    Db().ExecuteUpdate(wxString::Format(wxT("DELETE FROM Tasks WHERE ID=%d;"), first));
    Select("first");
    ModalScript script;
    script.Then([](wxDialog& d) {
        EXPECT_EQ(MessageOf(d), wxT("The task could not be opened!"));
        Press(&d, WXK_RETURN);
    });
    script.Start();
    SendKey(list, WXK_RETURN);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(activations.tasks, std::vector<int>{second});
    EXPECT_EQ(gotos, (std::vector<int>{7024, 7024}));
}

TEST_F(TasksPageTest, GuardedCommandsAreRefusedWhileMeasuring)
{
    const int active = AddTask("active", WorldPoint(1, 1, 1), true);
    AddLine(active, 2);
    AddTask("idle");
    Start();
    // Set after Start, so that the page comes up normally and just the commands meet a running
    // measurement.
    measuring.running = true;
    const std::vector<TaskRow> before = Rows();
    struct Case {
        const char* what;
        const char* select; // null: the create row
        std::function<void(TasksPageTest&)> run;
    };
    // The same command is reached by key and by menu where both exist, since each way has to end
    // in the refusal.
    const Case cases[] = {
        {"Return opens", "idle", [](TasksPageTest& t) { SendKey(t.list, WXK_RETURN); }},
        {"Return creates", nullptr, [](TasksPageTest& t) { SendKey(t.list, WXK_RETURN); }},
        {"Delete key", "idle", [](TasksPageTest& t) { t.ListKey(WXK_DELETE); }},
        {"menu open", "idle", [](TasksPageTest& t) { t.Command(TasksList::CMD_OPEN); }},
        {"menu delete", "idle", [](TasksPageTest& t) { t.Command(TasksList::CMD_DELETE); }},
        {"menu create", "idle", [](TasksPageTest& t) { t.Command(TasksList::CMD_CREATE); }},
        {"menu new from", "idle", [](TasksPageTest& t) { t.Command(TasksList::CMD_NEW_FROM); }},
        {"export", "active", [](TasksPageTest& t) { t.Command(TasksList::CMD_EXPORT_DAT); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.select)
            Select(c.select);
        else
            list->SelectRow(0);
        ModalScript script;
        script.Then([](wxDialog& d) {
            EXPECT_EQ(d.GetTitle(), GetStr(ERROR_MEASUREMENT_RUNNING_DIALOG_TITLE));
            Press(&d, WXK_RETURN);
        });
        script.Start();
        c.run(*this);
        Settle();
        EXPECT_TRUE(script.Done());
        // Whole rows are compared, so a changed name, spacing or active flag would show as well as
        // an added or deleted task.
        EXPECT_EQ(Rows(), before);
        EXPECT_TRUE(gotos.empty());
        EXPECT_TRUE(StickFiles().empty());
    }
    // Saving as a template is not refused.
    Select("idle");
    ModalScript none;
    none.Start();
    Command(TasksList::CMD_SAVE_AS_TEMPLATE);
    Settle();
    EXPECT_TRUE(none.Done());
    Project* templates = Project::GetTemplatesProject(false);
    ASSERT_NE(templates, nullptr);
    // The copy is looked for in the templates project's own database and not in the survey's.
    wxSQLite3ResultSet rs = templates->GetDB().ExecuteQuery("SELECT Name FROM Tasks;");
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ(rs.GetAsString(0), wxT("idle"));
}

TEST_F(TasksPageTest, NewFromCopiesActivatesAndSaveAsTemplateFillsTheTemplates)
{
    AddTask("line", WorldPoint(2.5, 1, 1), true, 7);
    // Takes the first numbered name, so the copy of "line" has to go on to "line_2".
    AddTask("line_1");
    Start();
    Select("line");
    Command(TasksList::CMD_NEW_FROM);
    Settle();
    const TaskRow copy = Newest();
    EXPECT_EQ(copy.name, "line_2");
    EXPECT_TRUE(copy.active);
    EXPECT_EQ(copy.sx, 2.5);
    EXPECT_EQ(copy.arrayCode, 7);
    // The copy is activated through the same callback as an opened task, again without the lock,
    // and the page changes to 7024 as it does there.
    EXPECT_EQ(activations.tasks.back(), copy.id);
    EXPECT_EQ(activations.heldByCaller.back(), false);
    EXPECT_EQ(gotos, std::vector<int>{7024});

    // Twice into the templates: the second copy gets a free name there.
    for (int i = 0; i < 2; ++i) {
        Select("line");
        Command(TasksList::CMD_SAVE_AS_TEMPLATE);
    }
    Project* templates = Project::GetTemplatesProject(false);
    ASSERT_NE(templates, nullptr);
    EXPECT_EQ(templates->GetDirectoryPath(), wxString::FromUTF8(dir + "/projects/Templates/"));
    std::vector<std::string> names;
    wxSQLite3ResultSet rs = templates->GetDB().ExecuteQuery("SELECT Name, Active FROM Tasks ORDER BY ID;");
    while (rs.NextRow()) {
        // The source "line" may be in any state in the survey; a copy in the templates is stored
        // as not active.
        names.push_back(rs.GetAsString(0).utf8_string());
        EXPECT_EQ(rs.GetInt(1), 0);
    }
    // Free names are looked for within the templates alone. The survey has a "line_1" already, yet
    // the second template still gets that name.
    EXPECT_EQ(names, (std::vector<std::string>{"line", "line_1"}));
}

TEST_F(TasksPageTest, FailedCopiesAreToldAndChangeNothing)
{
    AddTask("line", WorldPoint(1, 1, 1), true);
    Start();
    // The trigger aborts each insert into Tasks, so reading goes on working while every way of
    // adding a task fails in the database.
    const char* refuse = "CREATE TRIGGER refuse BEFORE INSERT ON Tasks BEGIN SELECT RAISE(ABORT, 'full'); END;";
    // The templates project is obtained before the commands run, because the trigger has to be in
    // its database when the first copy is tried.
    Project* templates = Project::GetTemplatesProject(true);
    ASSERT_NE(templates, nullptr);
    templates->GetDB().ExecuteUpdate(refuse);
    Db().ExecuteUpdate(refuse);
    const std::vector<TaskRow> before = Rows();
    struct Case {
        int command;
        const char* text;
    };
    const Case cases[] = {
        {TasksList::CMD_SAVE_AS_TEMPLATE, "The task could not be saved as a template!"},
        {TasksList::CMD_NEW_FROM, "The task could not be copied!"},
        {TasksList::CMD_CREATE, "The task could not be created!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Select("line");
        bool told = false;
        // Shared by both ways to the message: as a script step where it comes first, and as the
        // timer's answer where the task dialog comes before it.
        auto tell = [&](wxDialog& d) {
            EXPECT_EQ(MessageOf(d), wxString::FromUTF8(c.text));
            told = true;
            Press(&d, WXK_RETURN);
        };
        ModalScript script;
        if (c.command == TasksList::CMD_CREATE)
            script.Then([&](wxDialog& d) {
                ASSERT_NE(dynamic_cast<TaskDialog*>(&d), nullptr);
                // Prepared before OK is chosen. The creation fails only after the dialog has been
                // accepted, so the message opens where this step can no longer reach it.
                AnswerNext(&d, tell);
                Choose(d, wxID_OK, TaskDialog::ID_LIST);
            });
        else
            script.Then(tell);
        script.Start();
        {
            // The refused inserts are intended, so the log lines they cause are caught here.
            test::LogCapture quiet;
            Command(c.command);
        }
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(told);
        EXPECT_EQ(Rows(), before);
        EXPECT_TRUE(gotos.empty());
    }
    wxSQLite3ResultSet rs = templates->GetDB().ExecuteQuery("SELECT COUNT(*) FROM Tasks;");
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ(rs.GetInt(0), 0);
}

// --- the task dialog -----------------------------------------------------------

int SpreadId(const char* file)
{
    // The index is asked by full path, so the file has to lie in the directory from which the
    // index was built.
    return spdb_find_spread(wxString::FromUTF8(kShipped + "/" + file));
}

TEST_F(TasksPageTest, TaskDialogOverEachShippedSpread)
{
    // One row per shipped spread. An axis the spread does not use is stored with a fixed value:
    // for the line, typing 2.5 gives 2.5, 0 and 1, since y becomes 0 and z becomes 1. The last
    // spread uses no axis and stores 1 for each.
    struct Case {
        const char* spread;
        bool enabled[3];
        const char* typed[3];
        const char* protocol; // the first of the spread's protocols by name
        const char* protocolFile;
        int arrayCode;
        double stored[3];
    };
    const Case cases[] = {
        {"line64_internal.xml", {true, false, false}, {"2.5", nullptr, nullptr}, "Dipole-dipole 64 electrodes",
         "line64_dipole_dipole.xml", 3, {2.5, 0, 1}},
        {"grid3d_8x8.xml", {true, true, false}, {"2", "1.5", nullptr}, "3D dipole-dipole 8 x 8",
         "grid3d_dipole_dipole.xml", 11, {2, 1.5, 1}},
        {"crosshole_2x16.xml", {false, false, true}, {nullptr, nullptr, "0.75"}, "Cross-hole bipole 2 x 16",
         "crosshole_bipole.xml", 11, {0, 0, 0.75}},
        {"ves_terminals.xml", {false, false, false}, {nullptr, nullptr, nullptr}, "VES Schlumberger AB/2 1.5-200 m",
         "ves_schlumberger.xml", 7, {1, 1, 1}},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spread);
        gotos.clear();
        list->SelectRow(0);
        ModalScript script;
        script.Then([&](wxDialog& d) {
            auto* dialog = dynamic_cast<TaskDialog*>(&d);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(d.GetTitle(), wxT("Create New Task"));
            EXPECT_EQ(d.GetSize().x, 560);
            EXPECT_EQ(RowIds(&d, TaskDialog::ID_LIST), (std::vector<int>{0, 1, 2, 3, 4, 5100, 5101}));
            ASSERT_GT(SpreadId(c.spread), 0);
            // Choosing the spread also fills the protocol choice and puts it on the first entry,
            // so the protocol is checked without being chosen.
            dialog->GetSpreadChoice()->SetSelectionByClientData(SpreadId(c.spread), 0);
            EXPECT_EQ(dialog->GetProtocolChoice()->GetSelection(), 0);
            EXPECT_EQ(dialog->GetProtocolChoice()->GetString(0), wxString::FromUTF8(c.protocol));
            for (int a = 0; a < 3; ++a) {
                NumericSetting* row = dialog->GetSpacingRow(a);
                EXPECT_EQ(row->IsEditable(), c.enabled[a]) << a;
                // A row that cannot be edited shows a dash, except for the spread whose file name
                // begins with "ves", where it shows 1.
                if (!c.enabled[a])
                    EXPECT_EQ(row->GetStringValue(), std::string(c.spread).rfind("ves", 0) == 0 ? wxT("1") : wxT("-"));
                if (c.typed[a])
                    Type(row, c.typed[a]);
            }
            // OK is put off until this step has returned, so the dialog does not end while its own
            // step is still running.
            Later([&d] { Choose(d, wxID_OK, TaskDialog::ID_LIST); });
        });
        script.Start();
        SendKey(list, WXK_RETURN);
        EXPECT_TRUE(script.Done());
        Settle();
        const TaskRow row = Newest();
        // The task gets the protocol's name, and the insert adds the number.
        EXPECT_EQ(row.name, std::string(c.protocol) + "_1");
        EXPECT_TRUE(row.active);
        EXPECT_EQ(row.arrayCode, c.arrayCode);
        EXPECT_EQ(row.sx, c.stored[0]);
        EXPECT_EQ(row.sy, c.stored[1]);
        EXPECT_EQ(row.sz, c.stored[2]);
        // Loaded anew from the database, so the paths checked are the stored ones and not those
        // the dialog held.
        Task stored(project, row.id);
        EXPECT_EQ(stored.GetSpreadFile(), wxString::FromUTF8(kShipped + "/" + c.spread));
        EXPECT_EQ(stored.GetProtocolFile(), wxString::FromUTF8(kShipped + "/" + c.protocolFile));
        EXPECT_EQ(activations.tasks.back(), row.id);
        EXPECT_EQ(activations.heldByCaller.back(), false);
        EXPECT_EQ(gotos, std::vector<int>{7024});
    }
}

// A fresh card's first task: the rows show the spread and protocol the task
// is then made on, before any key changes them.
TEST_F(TasksPageTest, TaskDialogOnAFreshTaskShowsTheSpreadItWillGet)
{
    // Shown as the row shows it: whole, or cut with an ellipsis at its end.
    auto shows = [](ChoiceSetting* row, const std::string& name) {
        wxString shown = row->GetChoiceText()->GetLabel();
        // EndsWith also writes the text before the ellipsis into shown, which then has to begin
        // the full name. An empty rest is refused, as it would fit any name.
        if (shown.EndsWith(wxT("..."), &shown) || shown.EndsWith(wxString::FromUTF8("\u2026"), &shown))
            return !shown.empty() && wxString::FromUTF8(name).StartsWith(shown);
        return shown == wxString::FromUTF8(name);
    };
    Start();
    list->SelectRow(0);
    ModalScript script;
    script.Then([&](wxDialog& d) {
        auto* dialog = dynamic_cast<TaskDialog*>(&d);
        ASSERT_NE(dialog, nullptr);
        // The index offers its spreads by name: the 128-electrode line first.
        EXPECT_TRUE(shows(dialog->GetSpreadChoice(), "2D line 128 electrodes selectors"))
            << dialog->GetSpreadChoice()->GetChoiceText()->GetLabel();
        EXPECT_TRUE(shows(dialog->GetProtocolChoice(), "Dipole-dipole 128 electrodes"))
            << dialog->GetProtocolChoice()->GetChoiceText()->GetLabel();
        EXPECT_TRUE(dialog->GetSpacingRow(0)->IsEditable());
        // F10 accepts the dialog without a choice having been touched, so what is stored can come
        // from nothing but the initial state.
        Press(&d, WXK_F10, TaskDialog::ID_LIST);
    });
    script.Start();
    SendKey(list, WXK_RETURN);
    EXPECT_TRUE(script.Done());
    Settle();
    Task stored(project, Newest().id);
    EXPECT_EQ(stored.GetSpreadFile(), wxString::FromUTF8(kShipped + "/line128_selectors.xml"));
    EXPECT_EQ(stored.GetProtocolFile(), wxString::FromUTF8(kShipped + "/line128_dipole_dipole.xml"));
}

TEST_F(TasksPageTest, TaskDialogRemembersTypedSpacingOverSpreadChanges)
{
    Task task(project, -1);
    // Three different values, so a row that took the wrong axis would be noticed.
    task.SetSpacing(WorldPoint(4, 5, 6));
    TaskDialog dialog(Frame(), &task);
    ModalScript script;
    script.Then([&](wxDialog&) {
        // Opened on no known spread: every row takes the task's spacing.
        ChoiceSetting* spread = dialog.GetSpreadChoice();
        spread->SetSelectionByClientData(SpreadId("grid3d_8x8.xml"), 0);
        // The y row goes through 5 from the task, 3 as typed, a dash while the line spread
        // disables it, and 3 again. The typed value has to be kept apart from the text shown, or
        // the dash would replace it.
        EXPECT_EQ(dialog.GetSpacingRow(1)->GetStringValue(), wxT("5"));
        Type(dialog.GetSpacingRow(1), "3");
        spread->SetSelectionByClientData(SpreadId("line64_internal.xml"), 0);
        EXPECT_FALSE(dialog.GetSpacingRow(1)->IsEditable());
        EXPECT_EQ(dialog.GetSpacingRow(1)->GetStringValue(), wxT("-"));
        spread->SetSelectionByClientData(SpreadId("grid3d_8x8.xml"), 0);
        EXPECT_TRUE(dialog.GetSpacingRow(1)->IsEditable());
        EXPECT_EQ(dialog.GetSpacingRow(1)->GetStringValue(), wxT("3"));
        // Z was never enabled: it keeps what the task had.
        spread->SetSelectionByClientData(SpreadId("crosshole_2x16.xml"), 0);
        EXPECT_EQ(dialog.GetSpacingRow(2)->GetStringValue(), wxT("6"));
        dialog.EndModal(wxID_CANCEL);
    });
    script.Start();
    dialog.ShowModal();
    EXPECT_TRUE(script.Done());
}

TEST_F(TasksPageTest, TaskDialogRefusesSpacingsNotAboveZeroWithOkAndF10)
{
    Task task(project, -1);
    TaskDialog dialog(Frame(), &task);
    struct Try {
        const char* text;
        bool f10;
    };
    // Each text is tried with both ways of accepting, since OK in the list and F10 reach the check
    // by different paths.
    const Try tries[] = {{"", false}, {"0", false}, {"-1", false}, {"", true}, {"0", true}, {"-1", true}};
    ModalScript script;
    script.Then([&](wxDialog&) { dialog.GetSpreadChoice()->SetSelectionByClientData(SpreadId("line64_internal.xml"), 0); });
    for (const Try& t : tries) {
        // The steps run inside ShowModal, after this loop has ended, so each takes its own copy of
        // the try.
        script.Then([&dialog, t](wxDialog& d) {
            // The dialog on top must be the task dialog again, which shows that the previous
            // refusal was closed and did not take it along.
            EXPECT_EQ(&d, &dialog) << t.text;
            Type(dialog.GetSpacingRow(0), t.text);
            bool refused = false;
            // Works on a local flag of this step, so the box has to be answered before Press or
            // Choose returns; the check right after them relies on it.
            AnswerNext(&dialog, [&refused](wxDialog& box) {
                refused = dynamic_cast<InvalidSettingsDialog*>(&box) != nullptr;
                box.EndModal(wxID_OK);
            });
            if (t.f10)
                Press(&dialog, WXK_F10, TaskDialog::ID_LIST);
            else
                Choose(dialog, wxID_OK, TaskDialog::ID_LIST);
            EXPECT_TRUE(refused) << t.text << (t.f10 ? " F10" : " OK");
            EXPECT_TRUE(dialog.IsModal());
        });
    }
    // After six refusals a valid value still gets through, so the dialog was left usable.
    script.Then([&](wxDialog& d) {
        EXPECT_EQ(&d, &dialog);
        Type(dialog.GetSpacingRow(0), "0.5");
        Press(&dialog, WXK_F10, TaskDialog::ID_LIST);
    });
    script.Start();
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(task.GetSpacing().x, 0.5);
    // The line spread has no z spacing, and z keeps the value 1.
    EXPECT_EQ(task.GetSpacing().z, 1.0);
}

TEST_F(TasksPageTest, EmptyIndexCreatesANamedTaskWithoutFiles)
{
    fs::create_directories(dir + "/empty");
    WriteConfigText("/Instrument/xml_directory", wxString::FromUTF8(dir + "/empty"));
    // The index still holds the shipped files until it is built again from the empty directory.
    spdb_init();
    Start();
    list->SelectRow(0);
    ModalScript script;
    script.Then([](wxDialog& d) {
        auto* dialog = dynamic_cast<TaskDialog*>(&d);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->GetSpreadChoice()->GetCount(), 0u);
        EXPECT_EQ(dialog->GetProtocolChoice()->GetCount(), 0u);
        for (int a = 0; a < 3; ++a)
            EXPECT_FALSE(dialog->GetSpacingRow(a)->IsEditable());
        Later([&d] { Choose(d, wxID_OK, TaskDialog::ID_LIST); });
    });
    script.Start();
    SendKey(list, WXK_RETURN);
    EXPECT_TRUE(script.Done());
    const TaskRow row = Newest();
    // Without a protocol there is no name to take, so the translated template is used. The number
    // goes in with a blank before it, as the first task of this project is numbered 1.
    wxString expected = GetStr(NEW_TASK_NAME_TEMPLATE);
    expected.Replace(wxT("[unique_number]"), wxT(" 1"));
    EXPECT_EQ(row.name, expected.utf8_string());
    // With no spread every axis is disabled and is stored as 0, 0 and 1, the same values the
    // unused axes of the line spread get.
    EXPECT_EQ(row.sx, 0);
    EXPECT_EQ(row.sy, 0);
    EXPECT_EQ(row.sz, 1);
    EXPECT_EQ(row.arrayCode, -1);
    Task stored(project, row.id);
    EXPECT_TRUE(stored.GetSpreadFile().empty());
    EXPECT_TRUE(stored.GetProtocolFile().empty());
}

// --- exports -------------------------------------------------------------------

class TaskExportTest : public TasksPageTest {
protected:
    // Runs the menu command, answers Yes (after prepare) and returns the
    // outcome's text.
    wxString RunExport(int command, std::function<void()> prepare = {})
    {
        // Both variables are captured by the answer to the second dialog. This function waits
        // until that one is closed, so they outlive it.
        wxString outcome;
        bool told = false;
        ModalScript script;
        script.Then([&](wxDialog& d) {
            EXPECT_EQ(d.GetTitle(), wxT("Export Task"));
            EXPECT_NE(MessageOf(d).Find(wxT("USB")), wxNOT_FOUND);
            // Runs while the question is open and before Yes, so a test can change the world
            // between the question and the writing.
            if (prepare)
                prepare();
            // The outcome comes in a box of its own after the question, where the script has no
            // step for it.
            AnswerNext(&d, [&](wxDialog& box) {
                EXPECT_EQ(box.GetTitle(), wxT("Export Task"));
                outcome = MessageOf(box);
                told = true;
                Press(&box, WXK_RETURN);
            });
            Press(&d, WXK_RETURN); // Yes
        });
        script.Start();
        {
            test::LogCapture quiet;
            Command(command);
            // Told is set before the box is closed, so the wait also asks for no dialog to be
            // open; otherwise the next command could start under the old box.
            EXPECT_TRUE(Until([&] { return told && !ActiveModal(); }));
        }
        EXPECT_TRUE(script.Done());
        return outcome;
    }
};

TEST_F(TaskExportTest, WrittenFileReadsBackAndEachResultHasItsText)
{
    // Three tasks for three kinds of result: a line that can be written, a grid that has
    // electrodes off the x axis, and one without points.
    const int line = AddTask("line", WorldPoint(2, 1, 1), true, 11);
    AddLine(line, 3);
    const int grid = AddTask("grid", WorldPoint(1, 1, 1), false, 11);
    AddPoint(grid, E{0, 0}, E{1, 0}, E{0, 1}, E{1, 1});
    AddTask("empty");
    Start();

    Select("line");
    const wxString success = RunExport(TasksList::CMD_EXPORT_DAT);
    ASSERT_EQ(StickFiles().size(), 1u);
    // The file's name contains the time of the export, so it is taken from the stick and then
    // looked for in the message.
    const std::string written = Stick() + "/" + StickFiles()[0];
    EXPECT_EQ(success, wxT("The task was successfully exported to ") + wxString::FromUTF8(written) + wxT("."));
    EXPECT_EQ(StickFiles()[0].rfind("line-", 0), 0u);
    std::ifstream in(written, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Res2DInvFile file;
    std::string error;
    // Read with the program's own reader, which checks the content as a whole; three points in the
    // line have to give three data.
    ASSERT_TRUE(ReadRes2DInv(text.str(), file, error)) << error;
    EXPECT_EQ(file.data.size(), 3u);

    struct Case {
        const char* task;
        int command;
        const char* text;
    };
    const Case cases[] = {
        {"empty", TasksList::CMD_EXPORT_TXT, "Failed to export the task! No data points found."},
        {"line", TasksList::CMD_EXPORT_LAS, "Failed to export the task! Wrong type of data."},
        {"grid", TasksList::CMD_EXPORT_DAT,
         "Failed to export the task! A 3D grid cannot be written to a Res2DInv file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Select(c.task);
        EXPECT_EQ(RunExport(c.command), wxString::FromUTF8(c.text));
        // Still the one file of the first export: a failed export must not leave an empty or
        // half-written file behind.
        EXPECT_EQ(StickFiles().size(), 1u);
    }
    // A folder on the stick that is not there: the file cannot be opened.
    WriteConfigText("/Export/DirectoryPath", wxString::FromUTF8(Stick() + "/missing"));
    Select("line");
    EXPECT_EQ(RunExport(TasksList::CMD_EXPORT_TXT), GetStr(EXPORT_TASK_ERROR_DIALOG_TEXT));
}

TEST_F(TaskExportTest, AnExportNeverReplacesAFile)
{
    // Slash and colon cannot stay in a file name on the stick. They become underscores, so the
    // files begin with "a_b_c-".
    const int id = AddTask("a/b:c", WorldPoint(1, 1, 1), true, 11);
    AddLine(id, 2);
    Start();
    Select("a/b:c");
    // Files of this second and the next two exist already.
    const wxDateTime now = wxDateTime::Now();
    // The name has a resolution of one second. Three seconds are occupied, so an export that
    // starts a little after now still meets a name that is taken.
    std::vector<std::string> taken;
    for (int s = 0; s < 3; ++s) {
        const wxString name = MakeExportFileName(wxT("a/b:c"), now + wxTimeSpan::Seconds(s), wxT(".txt"));
        taken.push_back(name.utf8_string());
        std::ofstream(Stick() + "/" + taken.back()) << "earlier";
    }
    const wxString first = RunExport(TasksList::CMD_EXPORT_TXT);
    const wxString second = RunExport(TasksList::CMD_EXPORT_TXT);
    const std::vector<std::string> files = StickFiles();
    // Three files from before and two new ones; fewer would mean that an export had written over
    // one of them.
    ASSERT_EQ(files.size(), 5u);
    for (const std::string& f : files)
        EXPECT_EQ(f.rfind("a_b_c-", 0), 0u) << f;
    for (const std::string& f : taken) {
        std::ifstream in(Stick() + "/" + f);
        std::string content;
        std::getline(in, content);
        EXPECT_EQ(content, "earlier");
    }
    // Each message names its file, so different messages mean different files.
    EXPECT_NE(first, second);
    for (const wxString& outcome : {first, second}) {
        const std::string prefix = "The task was successfully exported to " + Stick() + "/";
        const std::string text = outcome.utf8_string();
        ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
        // Cuts off the fixed beginning and the full stop at the end, which leaves the bare file
        // name.
        const std::string name = text.substr(prefix.size(), text.size() - prefix.size() - 1);
        // Normally the name got a number because its second was taken. On a slow run the export
        // may fall after the three occupied seconds, and then a name that was not among them is
        // right too.
        EXPECT_EQ(name.find("_1.txt") != std::string::npos || name.find("_2.txt") != std::string::npos ||
                      std::find(taken.begin(), taken.end(), name) == taken.end(),
                  true)
            << name;
        EXPECT_GT(fs::file_size(Stick() + "/" + name), 0u);
    }
}

TEST_F(TaskExportTest, NothingIsWrittenOffTheStick)
{
    const int id = AddTask("line", WorldPoint(1, 1, 1), true, 11);
    AddLine(id, 2);
    Start();
    // Pulled while the question was open.
    Select("line");
    // The folder of the stick is still there and could be written to. The mount table alone says
    // that the stick has gone, so it has to be looked at again after the question.
    EXPECT_EQ(RunExport(TasksList::CMD_EXPORT_DAT, [this] { Mount(false); }), GetStr(EXPORT_TASK_ERROR_DIALOG_TEXT));
    EXPECT_TRUE(StickFiles().empty());
    // A stick is in, but the export folder is internal storage.
    Mount(true);
    fs::create_directories(dir + "/internal");
    // This folder exists and can be written to, so the refusal has to come from comparing it with
    // the mounted stick.
    WriteConfigText("/Export/DirectoryPath", wxString::FromUTF8(dir + "/internal"));
    Select("line");
    EXPECT_EQ(RunExport(TasksList::CMD_EXPORT_TXT), GetStr(EXPORT_TASK_ERROR_DIALOG_TEXT));
    EXPECT_TRUE(fs::is_empty(dir + "/internal"));
    EXPECT_TRUE(StickFiles().empty());
    // Without a stick the command does nothing at all.
    Mount(false);
    ModalScript none;
    none.Start();
    Command(TasksList::CMD_EXPORT_DAT);
    Settle();
    EXPECT_TRUE(none.Done());
}

// --- every language ----------------------------------------------------------

TEST_F(TasksPageTest, NothingIsCutInAnyLanguage)
{
    AddTask("line", WorldPoint(5, 2, 1), true);
    const int other = AddTask("other");
    AddPoint(other, E{0, 0}, E{9, 0}, E{1, 5}, E{2, 5});
    Start();
    // Pictures are saved only when this variable names a folder, and then for English and German.
    const char* shots = std::getenv("KORVALIN_SCREENSHOTS");
    for (const char* lang : kAllLanguages) {
        SCOPED_TRACE(lang);
        // The language is set before the page and the dialogs are built, so that they come up with
        // its texts.
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString::FromUTF8(lang))));
        const bool shoot = shots && (std::string(lang) == "eng" || std::string(lang) == "ger");
        auto shot = [&](wxWindow* w, const char* what) {
            if (shoot)
                SaveScreenshot(w, wxString::FromUTF8(std::string(shots) + "/tasks_" + what + "_" + lang + ".png"));
        };
        // A new page for each language, given the size of the category's client area, so the
        // widths measured are those of the real layout.
        auto* p = new TasksPage(category);
        p->SetSize(category->GetClientSize());
        p->Show();
        p->Layout();
        p->GetList()->Fill();
        TasksList* l = p->GetList();
        wxClientDC dc(l);
        // Measured in the list's own font; the device context's default font would give other
        // widths.
        dc.SetFont(l->GetFont());
        for (int col = 0; col < 3; ++col) {
            wxListItem item;
            item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
            l->GetColumn(col, item);
            // The sort arrow takes 16 pixels and a margin.
            EXPECT_LE(dc.GetTextExtent(item.GetText()).x + 24, item.GetWidth()) << item.GetText();
            // Names are the operator's; the other cells are the program's texts.
            for (long r = col == 0 ? 0 : 1; r < (col == 0 ? 1 : l->GetItemCount()); ++r)
                EXPECT_LE(dc.GetTextExtent(l->GetItemText(r, col)).x + 8, item.GetWidth()) << l->GetItemText(r, col);
        }
        // The title is measured in the header's font against the width its label got from the
        // layout.
        wxClientDC hdc(p->GetHeaderLabel());
        hdc.SetFont(p->GetHeaderLabel()->GetFont());
        EXPECT_LE(hdc.GetTextExtent(p->GetPageTitle()).x, p->GetHeaderLabel()->GetSize().x);
        shot(p, "list");

        // Row 1 is the first task, so F11 opens the full menu and not the short one of the create
        // row.
        l->SelectRow(1);
        ModalScript menu;
        menu.Then([&](wxDialog& d) {
            EXPECT_EQ(Clipped(&d), std::vector<std::string>{});
            shot(&d, "menu");
            d.EndModal(wxID_CANCEL);
        });
        menu.Start();
        SendKey(l, WXK_F11);
        EXPECT_TRUE(menu.Done());

        Task task(project, -1);
        TaskDialog dialog(Frame(), &task);
        ModalScript script;
        // The names of the spread and protocol files are the files' own: one
        // longer than the value column ends in an ellipsis on its one line.
        script.Then([&](wxDialog& d) {
            EXPECT_EQ(d.GetSize().x, TaskDialog::kWidth);
            // Checked once as the dialog opens and again after the spread with the long names is
            // chosen.
            EXPECT_EQ(Clipped(&d), std::vector<std::string>{});
            dialog.GetSpreadChoice()->SetSelectionByClientData(SpreadId("crosshole_2x16.xml"), 0);
            int shortened = 0;
            for (ChoiceSetting* c : {dialog.GetSpreadChoice(), dialog.GetProtocolChoice()}) {
                const wxString full = c->GetString(unsigned(c->GetSelection()));
                const wxString shown = c->GetChoiceText()->GetLabel();
                // A name that fits is shown whole. Otherwise the part before the three dots has to
                // be the beginning of the full name.
                if (shown == full)
                    continue;
                ++shortened;
                EXPECT_TRUE(shown.EndsWith(wxT("...")) && full.StartsWith(shown.Left(shown.length() - 3)))
                    << shown << " for " << full;
            }
            // Guards the check itself: if both names fitted, the ellipsis would not have been
            // tested in this language.
            EXPECT_GE(shortened, 1) << "the cross-hole names are wider than the value column";
            EXPECT_EQ(Clipped(&d), std::vector<std::string>{});
            shot(&d, "dialog");
            d.EndModal(wxID_CANCEL);
        });
        script.Start();
        dialog.ShowModal();
        EXPECT_TRUE(script.Done());
        // The page goes before the next language is set, and Settle lets the pending deletion
        // happen, so pages do not pile up under the category.
        p->Destroy();
        Settle();
    }
}

} // namespace
} // namespace korvalin
