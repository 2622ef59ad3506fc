// The field road through the window, by keys alone: the program's own start-up
// on a copy of the run configuration, its window on this process's display,
// every key an X key event (as a keypad's would arrive), every check a read of
// the real widgets against the two-layer earth the test lays under the line.
//
// The walk runs on the program's main loop (walk_driver.h): each step waits
// for what the screen shows, then presses the next key; dialogs are answered
// from inside their own loops, by keys as well.

#include "run_folder.h"
#include "walk_driver.h"
#include "window_state.h"

#include "../../results/export_readers.h"
#include "../two_layer_earth.h"

#include "app/korvalin_app.h"
#include "core/str_ids.h"
#include "core/operator_question.h"
#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "measurement/measuremgr.h"
#include "results/cpseudodiagram.h"
#include "results/dp.h"
#include "results/vesxydataset.h"
#include "storage/project.h"
#include "ui/category.h"
#include "ui/kit/measure_error_dialog.h"
#include "ui/kit/pause_dialog.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/main_frame.h"
#include "ui/main_menu.h"
#include "ui/opt_menu.h"
#include "ui/page_mgr.h"
#include "ui/pages/measure/editpseudosectionlimitsdlg.h"
#include "ui/pages/measure/electrode_list.h"
#include "ui/pages/measure/electrode_table_page.h"
#include "ui/pages/measure/progress_list.h"
#include "ui/pages/measure/progress_page.h"
#include "ui/pages/measure/result_page.h"
#include "ui/pages/measure/result_pseudo.h"
#include "ui/pages/measure/start_row_kind.h"
#include "ui/pages/measure/ves_table_page.h"
#include "ui/pages/page_table.h"
#include "ui/pages/projects/all_projects_page.h"
#include "ui/pages/projects/new_station_dlg.h"
#include "ui/pages/projects/proj_list.h"
#include "ui/pages/projects/task_dialog.h"
#include "ui/pages/projects/tasks_list.h"
#include "ui/pages/projects/tasks_page.h"
#include "ui/pages/projects/welcome_page.h"
#include "ui/zel_page.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <wx/debug.h>
#include <wx/grid.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

// Drives the whole program in this process by queued key presses, then judges what it left on
// disk. FieldWalk lays out a run folder and RunProgram enters wx with a WalkApp, whose OnInit
// builds a Walk; the Walk queues steps on its WalkDriver, and their lambdas run later, on the main
// loop. What the steps learn goes into a Seen owned by the test, which outlives the application.
// Screen, database and exports are held against the same image-series values, computed from
// electrode positions. Last, the test starts its own binary again on the same folder to see that
// the project is still there.
extern char** environ;

namespace fs = std::filesystem;

namespace korvalin {
namespace {

using test::Frame;
using test::Modal;
using test::Page;
using test::ShownPage;
using test::ShownPageId;
using test::LayOutRunFolderWithField;
using test::MenuKeyTowardsPage;
using test::WaitForWelcomeWithThePointerIn;
using test::WalkDriver;
using test::WalkKey;

// The two-layer earth under the relay-board line (electrodes 1-64 at x = 0..63 m).
constexpr double kRho1 = 40;  // ohm-m
// With 40 over 250 the image coefficient is (250 - 40) / (250 + 40) = 0.724, so the terms of the
// series are positive and shrink steadily. The contrast makes the apparent resistivity depend on
// the array, so a value given to the wrong electrodes shows up. LayOutRunFolder writes these same
// constants into the simulated field; the two must not be set apart.
constexpr double kRho2 = 250; // ohm-m
constexpr double kTop = 3;    // m, the upper layer's thickness
// Counted from 1, so on a line that starts at x = 0 it stands at 22 m. It goes into the field as
// the electrode without contact and into DatapointsWithout for the expected count. It has to lie
// within 1-64, and datapoints of the protocol must use it, or the exclusion takes nothing away.
constexpr int kDeadElectrode = 23;
// Fast enough for a few minutes on two cores, slow enough for the
// simulation to keep up.
constexpr int kClockScale = 40;

// Compared whole with the text the task dialog's choices show, so a spread or protocol renamed in
// its file has to be renamed here too; otherwise the walk presses Right without ever meeting it.
constexpr const char* kSpreadName = "2D line 64 electrodes internal";
constexpr const char* kProtocolName = "Dipole-dipole 64 electrodes";
// Has to be the file behind kProtocolName: the walk picks the protocol by its name, but the
// expected number of datapoints is counted from this file.
constexpr const char* kProtocolFile = "line64_dipole_dipole.xml";

std::string Utf8(const wxString& s)
{
    return s.utf8_string();
}

// ---- The expected values ------------------------------------------------------

struct Geometry {
    // Positions in metres as x, y, z. An electrode or coordinate that a source does not give stays
    // 0, which suits a line lying along x on the surface.
    double a[3] = {}, b[3] = {}, m[3] = {}, n[3] = {};
    // The comparison is exact, which works because the positions on this line are whole metres and
    // so have exact doubles. Only x is looked at: a dead electrode at x = 22 is found whatever its
    // y and z.
    bool Uses(double x) const { return a[0] == x || b[0] == x || m[0] == x || n[0] == x; }
};

// Takes positions rather than electrode numbers, so that one function judges the grid, the
// database and the exports. A or B must not share a place with M or N: a distance of 0 makes both
// the potential and the geometric factor's terms infinite.
double Expected(const Geometry& g)
{
    return test::TwoLayerApparent(g.a, g.b, g.m, g.n, kRho1, kRho2, kTop);
}

// A line electrode's geometry from its number (1 m apart from x = 0).
Geometry LineGeometry(int a, int b, int m, int n)
{
    Geometry g;
    g.a[0] = a - 1;
    g.b[0] = b - 1;
    g.m[0] = m - 1;
    g.n[0] = n - 1;
    return g;
}

// The datapoints of the shipped protocol that do not use the electrode
// without contact, read from the protocol file itself.
int DatapointsWithout(int electrode, int* all)
{
    // A file that cannot be read gives an empty text and so 0 for both counts, which the later
    // comparisons with the survey's total do not accept.
    std::ifstream in(std::string(KORVALIN_SOURCE_DIR) + "/config/protocols/" + kProtocolFile);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    // In this regex grammar the dot does not match a line break, so a measure is found when it
    // stands on one line of the file. The lazy quantifier stops at the nearest closing tag; a
    // greedy one would swallow several measures on the same line as one.
    const std::regex measure("<Measure>(.*?)</Measure>");
    const std::regex tx("<Tx>\\s*(\\d+)\\s+(\\d+)\\s*</Tx>");
    const std::regex rx("<Rx>\\s*(\\d+)\\s+(\\d+)\\s*</Rx>");
    int kept = 0;
    *all = 0;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), measure); it != std::sregex_iterator(); ++it) {
        // A named copy is needed: the match results and the receiver iterator below keep iterators
        // into this string, and a temporary would be gone before they are used.
        const std::string body = (*it)[1];
        std::smatch t;
        // A measure without a transmitter pair is passed over whole and adds to neither count.
        if (!std::regex_search(body, t, tx))
            continue;
        // If the electrode feeds the current, all datapoints of the measure are lost; if it only
        // receives, just the pairs that name it are.
        const bool txUses = std::stoi(t[1]) == electrode || std::stoi(t[2]) == electrode;
        for (auto r = std::sregex_iterator(body.begin(), body.end(), rx); r != std::sregex_iterator(); ++r) {
            // Each receiver pair is one datapoint. For electrode 23, a measure with Tx 1 2 and Rx
            // 3 4, 22 23 and 23 24 adds 3 to the total and 1 to the kept; one with Tx 22 23 and
            // three pairs adds 3 and 0.
            ++*all;
            if (!txUses && std::stoi((*r)[1]) != electrode && std::stoi((*r)[2]) != electrode)
                ++kept;
        }
    }
    return kept;
}

// A shown number against the expected value: within 0.5 %, beside half a
// unit of its last shown digit.
bool ShownNear(const std::string& text, double expected, std::string* why)
{
    // The number is read from the front of the text and may be followed by something else, such as
    // a unit. The reason goes to why in both failing cases, so why must point to a string; on
    // success it is left as it was.
    const char* begin = text.c_str();
    char* end = nullptr;
    const double shown = std::strtod(begin, &end);
    // strtod reports that it read nothing by leaving end at the start. Without this test an empty
    // cell would count as a shown 0.
    if (end == begin) {
        *why = "\"" + text + "\" is no number";
        return false;
    }
    const std::string number(begin, static_cast<const char*>(end));
    const size_t dot = number.find('.');
    // The rounding allowance follows from the digits shown. \"41.3\" has one decimal, so half a
    // unit is 0.05; against 41.25 the tolerance is 0.206 + 0.05 = 0.256. \"117\" has none and is
    // allowed 0.5 beside its 0.5 %.
    const int decimals = dot == std::string::npos ? 0 : int(number.size() - dot - 1);
    const double halfUnit = 0.5 * std::pow(10.0, -decimals);
    if (std::fabs(shown - expected) <= 0.005 * std::fabs(expected) + halfUnit)
        return true;
    *why = "\"" + text + "\" shown, " + std::to_string(expected) + " expected";
    return false;
}

// For values kept with their full digits, so without ShownNear's rounding allowance: 100 accepts
// 99.5 to 100.5. The tolerance is purely relative, so an expected 0 accepts 0 alone. A NaN
// compares false and therefore fails, which Number relies on.
bool Near(double value, double expected)
{
    return std::fabs(value - expected) <= 0.005 * std::fabs(expected);
}

// ---- The project database, read with plain SQLite ----------------------------

struct StoredPoint {
    int dpid = 0;
    Geometry g;
    // The place of the datapoint in the section. CheckPseudosection groups the datapoints by this
    // pair, since several arrays can share a focus point.
    double focusX = 0, focusZ = 0;
    double rho = 0;
};

// Opens the file for a query and closes it after, read-only. So it can look at the database while
// the program still runs, as CheckPseudosection does, and holds no lock on it between two queries.
class Database {
public:
    explicit Database(std::string path) : m_path(std::move(path)) {}

    // Errors are recorded as test failures rather than thrown. The callback is then simply not
    // called, so callers end with an empty result, or -1 from Count.
    void ForEach(const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) const
    {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << m_path;
            // SQLite usually hands out a handle even when opening fails, and it has to be closed
            // as well; closing a null handle does nothing.
            sqlite3_close(db);
            return;
        }
        // The program may be writing at the moment of the query; SQLite then retries for up to 5
        // seconds before it reports the database as busy.
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql;
        else
            while (sqlite3_step(st) == SQLITE_ROW)
                row(st);
        // The statement goes before the connection: sqlite3_close refuses to close while a
        // statement is still open. After a failed prepare the statement is null, and finalizing
        // null does nothing.
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    int Count(const std::string& sql) const
    {
        // Stays -1 if no row comes back, which a failed query can thus not pass off as a count of
        // 0.
        int n = -1;
        ForEach(sql, [&](sqlite3_stmt* st) { n = sqlite3_column_int(st, 0); });
        return n;
    }
    // The stored apparent resistivities with their datapoints, in the order
    // they were stored.
    std::vector<StoredPoint> Points(const std::string& where = std::string()) const
    {
        // The condition is appended behind an existing WHERE, so a caller's text has to begin with
        // AND. The join leaves out values without a datapoint row, and a datapoint that holds
        // several matching values comes back once for each, so that a duplicate shows in the size.
        std::vector<StoredPoint> out;
        ForEach("SELECT d.ID, d.APosX, d.APosY, d.APosZ, d.BPosX, d.BPosY, d.BPosZ, d.MPosX, d.MPosY, d.MPosZ, "
                "d.NPosX, d.NPosY, d.NPosZ, d.FocusX, d.FocusZ, v.DataValue FROM DPV v JOIN DP_ABMN d ON d.ID = "
                "v.DPID WHERE v.DatatypeID = 2 AND v.Channel BETWEEN 1 AND 12 " +
                    where + " ORDER BY v.ID",
                [&](sqlite3_stmt* st) {
                    StoredPoint p;
                    p.dpid = sqlite3_column_int(st, 0);
                    // Maps the twelve position columns onto the four electrodes: electrode e, axis
                    // i is column 1 + 3 * e + i. The x of M (e = 2, i = 0) is column 7 and the z
                    // of N is 12, so the focus starts at 13. A change to the SELECT list must keep
                    // this order.
                    double* at[4] = {p.g.a, p.g.b, p.g.m, p.g.n};
                    for (int e = 0; e < 4; ++e)
                        for (int i = 0; i < 3; ++i)
                            at[e][i] = sqlite3_column_double(st, 1 + 3 * e + i);
                    p.focusX = sqlite3_column_double(st, 13);
                    p.focusZ = sqlite3_column_double(st, 14);
                    p.rho = sqlite3_column_double(st, 15);
                    out.push_back(p);
                });
        return out;
    }

private:
    std::string m_path;
};

// ---- The window's state ----------------------------------------------------------

wxString StatusText()
{
    // Empty while there is no frame or status bar, so it can be polled at any moment of the
    // start-up or the end.
    MainFrame* f = Frame();
    return f && f->GetStatusBar() ? f->GetStatusBar()->GetStatusText(0) : wxString();
}

// The texts a window shows, for a failure's message.
std::string Texts(wxWindow* w)
{
    // Walks the children depth first, so nested panels are covered. The brackets keep neighbouring
    // labels apart. Besides failure messages, the walk uses it to search the text of the electrode
    // test's question.
    std::string out;
    for (wxWindow* child : w->GetChildren()) {
        if (auto* t = wxDynamicCast(child, wxStaticText))
            out += "[" + Utf8(t->GetLabel()) + "]";
        else if (auto* t = wxDynamicCast(child, wxTextCtrl))
            out += "[" + Utf8(t->GetValue()) + "]";
        out += Texts(child);
    }
    return out;
}

// The focused row's text of a settings list (a menu, a dialog).
wxString FocusedRowText(SettingsList* list)
{
    if (!list)
        return wxString();
    // A null row passes through the cast as null and ends as an empty text. That contains none of
    // the labels looked for, so a PressUntil on it just goes on pressing.
    SettingsBase* row = list->GetItem(list->GetFocusIndex());
    if (auto* button = dynamic_cast<SettingButton*>(row))
        return button->GetLabel();
    return row ? row->GetLabel() : wxString();
}

// Empty as well for a missing choice or one with nothing selected, because GetString must not be
// asked for the index wxNOT_FOUND.
wxString ChoiceText(ChoiceSetting* c)
{
    return c && c->GetSelection() != wxNOT_FOUND ? c->GetString(unsigned(c->GetSelection())) : wxString();
}

// The number in an electrode's name ("23", "E23").
int ElectrodeNumber(const wxString& name)
{
    // Gives -1 for a text without a digit, such as an empty grid cell; callers take anything below
    // 1 as no electrode.
    const std::string s = Utf8(name);
    const size_t digit = s.find_first_of("0123456789");
    return digit == std::string::npos ? -1 : std::atoi(s.c_str() + digit);
}

// The row has to be searched for, since the list also holds rows of other kinds and so a row's
// index does not follow from the electrode's number. Without a list, or without such a row, the
// answer is -1.
long ElectrodeRow(ElectrodeList* list, int electrode)
{
    for (long r = 0; list && r < list->GetItemCount(); ++r) {
        const ElectrodeList::RowKey key = list->GetRowKey(r);
        if (key.kind == ElectrodeList::Kind::Electrode && key.id == electrode)
            return r;
    }
    return -1;
}

// ---- The walk --------------------------------------------------------------------

class FieldWalk;

// What the walk learns on its way, for the checks after the program ended.
struct Seen {
    // Set as soon as the new project is open. If it is still empty when the program has ended, the
    // walk never got that far and there is nothing to check.
    std::string projectDb;
    std::string projectFolder;
    std::string taskName;
    int progressTotal = -1; // the survey's count on the progress line
    int progressReady = -1;
    // In the order .dat, .txt, .usf; CheckExports takes them by index.
    std::vector<fs::path> exports;
    // Set by the last step of RefusedWhileRunning. The test asks for it afterwards, so a walk from
    // which those steps were dropped does not pass unnoticed.
    bool refusedChecked = false;
    int triedAgain = 0; // measuring errors answered "Try again"
    bool restart = false; // the next start: only what it shows
    // Where the electrode without contact stands: the station's x beside its
    // place on the line.
    double deadX = kDeadElectrode - 1;
};

// The functions that build the walk run at once and only queue steps; the lambdas they pass run
// later. Whatever depends on the screen must therefore be read inside a lambda: a widget looked up
// while queuing would be one from before the first key. The lambdas hold this object's address, so
// it has to stay in place as long as the driver runs. Where a check records a failure with EXPECT
// and still returns true, the walk goes on and can report more.
class Walk {
public:
    Walk(const fs::path& folder, Seen& seen, std::function<void(bool)> done)
        : m_folder(folder), m_seen(seen), m_driver(std::move(done))
    {
        // Counted before the program starts and from the protocol alone, so the expected number
        // owes nothing to what the survey does.
        m_expectedCount = DatapointsWithout(kDeadElectrode, &m_protocolCount);
        // A measure the transmitter could not hold steady is measured again,
        // as an operator would choose.
        m_driver.AnswerWhenever([] { return Modal<MeasureErrorDialog>() != nullptr && OffersTryAgain(); },
                        [this] {
                            // One key is given per call, after looking where the focus is now.
                            // With the focus two rows above \"Try again\" the answers are Down,
                            // Down, Return. The condition above keeps this from answering the
                            // electrode test's question, which has no such row and which Survey
                            // handles itself.
                            auto* list = dynamic_cast<SettingsList*>(Modal<MeasureErrorDialog>()->FindWindow(0));
                            SettingsBase* row = list ? list->GetItem(list->GetFocusIndex()) : nullptr;
                            if (row && row->GetId() == MEASURE_ERROR_TRY_AGAIN) {
                                ++m_seen.triedAgain;
                                return WalkKey{WXK_RETURN};
                            }
                            return WalkKey{WXK_DOWN};
                        });
        // Composed from the live state when it is asked for. That can be at any moment, so the
        // page, the dialog and the focus may each be missing and are tested for null.
        m_driver.SetDescription([] {
            ZelPage* p = ShownPage();
            wxDialog* d = WalkDriver::FrontModal();
            wxWindow* focus = wxWindow::FindFocus();
            return "page " + std::to_string(p ? p->GetId() : 0) + (p && p->IsShownOnScreen() ? " shown" : "") +
                   ", dialog " + (d ? "\"" + Utf8(d->GetTitle()) + "\" " + Texts(d) : std::string("none")) +
                   (MainMenu::IsMenuShown() ? ", the menu open" : "") + ", focus " +
                   (focus ? Utf8(focus->GetClassInfo()->GetClassName()) + " " + std::to_string(focus->GetId())
                          : std::string("none")) +
                   ", status \"" + Utf8(StatusText()) + "\"";
        });
    }

    void Start()
    {
        // The folder already holds a surveyed project, so nothing is created or measured. Seen
        // then carries just the task's name and the count handed over by the first process.
        if (m_seen.restart) {
            ToWelcome();
            ShowsTheSurveyedProject();
            m_driver.Start();
            return;
        }
        // The order is part of the test: the survey needs the task made before it, results and
        // exports need the finished survey, and F4 has to be the last key because nothing can be
        // pressed after it.
        ToWelcome();
        NewProjectAndTask();
        Survey();
        Results();
        Exports();
        WelcomeAndExit();
        m_driver.Start();
    }

    bool Failed() const { return m_driver.Failed(); }
    std::string Where() const { return m_driver.Current(); }

private:
    WalkDriver& D() { return m_driver; }

    // Pairs a key with a wait for the page it should bring. Without the wait the next key could
    // still reach the old page and do something else there.
    void PageStep(const std::string& what, int key, int page, int modifiers = wxMOD_NONE)
    {
        D().Press(what, key, modifiers).Wait(what + ": page " + std::to_string(page) + " shown",
                                             [page] { return ShownPageId() == page; });
    }

    // The navigation menu (Alt) to a page's category (which shows the page
    // shown there last), then Tab to the page.
    void ToPage(int page)
    {
        const std::string what = "menu to page " + std::to_string(page);
        D().Press(what, WXK_ALT)
            .Wait(what + ": the menu", [] { return MainMenu::IsMenuShown() && MainMenu::GetInstance(); })
            .Step(what + ": the category's row", [page] {
                // Asked again after each key, since the way depends on the row the menu stands on
                // now: a negative answer means it cannot be told yet, 0 that the row is reached,
                // and anything else is the next key to press.
                const int key = MenuKeyTowardsPage(page);
                if (key < 0)
                    return WalkDriver::kNotYet;
                if (key == 0)
                    return WalkDriver::kDone;
                return WalkKey{key};
            })
            .Press(what + ": Return", WXK_RETURN)
            .Wait(what + ": its category shown", [page] {
                // Return brings up whichever page of the category was shown last, not necessarily
                // the wanted one. So the wait accepts any page of the right category and leaves
                // the rest to TabTo.
                Category* c = PageMgr::GetInstance()->GetActiveCategory();
                if (!c || ShownPageId() == 0)
                    return false;
                for (ZelPage* p : c->GetPages())
                    if (p->GetId() == page)
                        return true;
                return false;
            });
        TabTo(page);
    }

    // Tab until the page is shown, each Tab once the one before it arrived.
    void TabTo(int page, int modifiers = wxMOD_NONE)
    {
        // Remembers the page on which Tab was last pressed. It is shared because the lambda
        // outlives this call and may be copied, and all copies must see the same value.
        auto from = std::make_shared<int>(0);
        D().Step("Tab to page " + std::to_string(page), [page, from, modifiers] {
            const int shown = ShownPageId();
            if (shown == page)
                return WalkDriver::kDone;
            // While the page is still the one Tab was pressed on, the key has not taken effect.
            // From page 7037 one Tab is sent; polls that still see 7037 wait, and the next Tab
            // follows once another page is up. Otherwise a slow page change would collect extra
            // Tabs and run past the target.
            if (shown == 0 || shown == *from)
                return WalkDriver::kNotYet;
            *from = shown;
            return WalkKey{WXK_TAB, modifiers};
        });
    }

    // Step 0: the program came up on the welcome page.
    void ToWelcome()
    {
        WaitForWelcomeWithThePointerIn(D());
    }

    // Step 1: Welcome -> Project List -> new project -> Task List -> a new
    // task on the shipped line, dipole-dipole, spacing 1 m -> Receiver
    // Settings.
    void NewProjectAndTask()
    {
        PageStep("Tab to the project list", WXK_TAB, AllProjectsPage::kWindowId);
        D().Check("the projects before", [this] {
               // Counts the row \"< Create New Project >\" as well, so at least 1 is expected even
               // without any project. The later check needs just the difference of one.
               ProjList* list = Page<AllProjectsPage>(AllProjectsPage::kWindowId)->GetList();
               m_projectRows = list->GetItemCount();
               return m_projectRows >= 1;
           })
            .PressUntil(
                "up to \"< Create New Project >\"",
                [] {
                    ProjList* list = Page<AllProjectsPage>(AllProjectsPage::kWindowId)->GetList();
                    return list->GetSelectedData() == ZelListView::kSpecialItemData;
                },
                WXK_UP, 40)
            .Press("create the project", WXK_RETURN)
            .Wait("the task list of a project without tasks",
                  [] {
                      // One row which is also the special one means that the list holds no task.
                      // This tells the new project's list from that of an older project.
                      auto* page = Page<TasksPage>(TasksPage::kWindowId);
                      return ShownPageId() == TasksPage::kWindowId && page->GetList()->GetItemCount() == 1 &&
                             page->GetList()->GetSelectedData() == ZelListView::kSpecialItemData;
                  })
            .Check("a project more", [this] {
                EXPECT_EQ(Page<AllProjectsPage>(AllProjectsPage::kWindowId)->GetList()->GetItemCount(),
                          m_projectRows + 1);
                // The project is reached and read under the instrument's lock, and its path is
                // copied into Seen before the lock goes; the pointer itself is not kept.
                InstrumentLocker lock(__FILE__, __LINE__);
                Project* p = Instrument::Get().GetProject();
                if (!p)
                    return false;
                m_seen.projectFolder = Utf8(p->GetDirectoryPath());
                m_seen.projectDb = (fs::path(m_seen.projectFolder) / "project.db").string();
                return true;
            })
            .Press("\"< Create New Task >\"", WXK_RETURN)
            .Wait("the task dialog", [] { return Modal<TaskDialog>() != nullptr; })
            .PressUntil(
                "the spread",
                [] { return Utf8(ChoiceText(Modal<TaskDialog>()->GetSpreadChoice())) == kSpreadName; }, WXK_RIGHT,
                60)
            .Press("down to the protocol", WXK_DOWN)
            .Wait("the protocol row", [] { return Modal<TaskDialog>()->GetList()->GetFocusIndex() == 1; })
            .PressUntil(
                "the protocol",
                [] { return Utf8(ChoiceText(Modal<TaskDialog>()->GetProtocolChoice())) == kProtocolName; },
                WXK_RIGHT, 60)
            .Check("spacing 1 m",
                   [] {
                       // The expected positions are whole metres from x = 0, so with another
                       // spacing every later comparison would fail for the wrong reason. That is
                       // why the check also returns false here instead of recording a failure and
                       // going on.
                       NumericSetting* x = Modal<TaskDialog>()->GetSpacingRow(0);
                       EXPECT_TRUE(x->IsEditable());
                       EXPECT_EQ(x->GetValue(), 1.0);
                       return x->GetValue() == 1.0;
                   })
            .Press("F10 takes the task", WXK_F10)
            .Wait("the receiver settings", [] { return ShownPageId() == 7024; })
            .Check("the new task is the active one", [this] {
                InstrumentLocker lock(__FILE__, __LINE__);
                Task* t = Instrument::Get().GetTask();
                if (!t)
                    return false;
                m_seen.taskName = Utf8(t->GetName());
                // Searching backwards from position 0 can match at the start alone, so this asks
                // whether the name begins with the protocol's; a suffix is allowed.
                EXPECT_EQ(m_seen.taskName.rfind(kProtocolName, 0), 0u) << m_seen.taskName;
                return true;
            });
    }

    // The measuring-error question offers "Try again" (a measure's error),
    // or only the stop (the electrode test ended the start).
    static bool OffersTryAgain()
    {
        // A MeasureErrorDialog has to be open, as it is used without a test for null; both callers
        // ask Modal for it first.
        auto* list = dynamic_cast<SettingsList*>(Modal<MeasureErrorDialog>()->FindWindow(0));
        if (!list)
            return false;
        for (int i = 0; i < list->GetCount(); ++i)
            if (list->GetItem(i)->GetId() == MEASURE_ERROR_TRY_AGAIN)
                return true;
        return false;
    }

    static ProgressList* Progress() { return Page<ProgressPage>(7028)->GetList(); }

    static bool HasRow(int kind)
    {
        ProgressList* list = Progress();
        for (int i = 0; i < list->GetRowCount(); ++i)
            if (list->GetRowKind(i) == kind)
                return true;
        return false;
    }

    ElectrodeList* Electrodes() { return Page<ElectrodeTablePage>(ElectrodeTablePage::kWindowId)->GetList(); }

    // The progress page's spread line names the line's four cables, whether
    // or not anything is left to measure on them.
    static bool CablesInUseListed()
    {
        // The texts come from the program's own string table, so the check does not hang on the
        // wording in front of the cables. A wrong line is recorded and the walk goes on.
        const std::string line = Utf8(Page<ProgressPage>(7028)->GetSpreadInfo()->GetLabel());
        EXPECT_NE(line.find(Utf8(GetStr(strid::CABLES_IN_USE)) + ": Cable 1 Cable 2 Cable 3 Cable 4"),
                  std::string::npos)
            << line;
        return true;
    }

    wxString ElectrodeCell(int electrode, int column)
    {
        // Column 0 holds the mark, \"x\" for an excluded electrode, and column 3 the outcome of
        // the contact test. An electrode without a row gives an empty text, which matches neither.
        ElectrodeList* list = Electrodes();
        const long row = ElectrodeRow(list, electrode);
        return row < 0 ? wxString() : list->GetItemText(row, column);
    }

    // The start: F10 on the progress page and the warning answered.
    void StartSurvey(const std::string& what)
    {
        // The start row is awaited first because the page is shown again after a stopped start,
        // and F10 is meant for a page that offers to start. Closing the warning is awaited too, so
        // that what follows does not take it for the next dialog.
        D().Wait(what + ": the start row", [] { return HasRow(ROW_START_MEASURING); })
            .Press(what + ": F10 starts", WXK_F10)
            .Wait(what + ": the electric warning", [] { return Modal<ElectricWarningDialog>() != nullptr; })
            .Press(what + ": F10 takes the warning", WXK_F10)
            .Wait(what + ": the warning closed", [] { return !WalkDriver::FrontModal(); });
    }

    // Step 2: F10 -> Progress -> new station -> start -> the electrode test
    // fails on the electrode without contact -> excluded on the Electrodes
    // page -> start again -> "Measuring done!".
    void Survey()
    {
        // The survey is started twice on purpose. The first start has to fail on the dead
        // electrode and the second has to run without it, so the steps between them may not be
        // reordered.
        PageStep("F10 to the progress page", WXK_F10, 7028);
        D().PressUntil(
               "down to \"< Create New Station >\"",
               [] { return Progress()->GetSelectedKind() == ROW_NEW_STATION; }, WXK_DOWN, 10)
            .Press("Return opens the new station", WXK_RETURN)
            .Wait("the new-station dialog", [] { return Modal<NewStationDlg>() != nullptr; })
            .Check("the station's place",
                   [this] {
                       // The first station lies where the spread file lays the line.
                       EXPECT_EQ(Modal<NewStationDlg>()->GetField(0)->GetValue(), 0.0);
                       // Taken from the dialog rather than assumed: with the station at 0 the dead
                       // electrode stands at 0 + 23 - 1 = 22 m. Later checks of stored positions
                       // use this value.
                       m_seen.deadX = Modal<NewStationDlg>()->GetField(0)->GetValue() + kDeadElectrode - 1;
                       return true;
                   })
            .Press("F10 takes the station", WXK_F10)
            .Wait("the dialog closed", [] { return !WalkDriver::FrontModal() && ShownPageId() == 7028; });
        StartSurvey("first start");
        // A question without \"Try again\" is the one expected here. A measure's own error would
        // offer it and be answered by the rule set in the constructor, so the two cannot be mixed
        // up.
        D().Wait(
               "the electrode test ends the start with a question",
               [] { return Modal<MeasureErrorDialog>() != nullptr && !OffersTryAgain(); },
               std::chrono::seconds(300))
            .Check("it names the electrode without contact and the way on",
                   [] {
                       const std::string text = Texts(Modal<MeasureErrorDialog>());
                       const std::string name = "E" + std::to_string(kDeadElectrode);
                       EXPECT_NE(text.find(name + " (" + Utf8(GetStr(strid::NO_CONTACT)) + ")"), std::string::npos)
                           << text;
                       for (int id : {strid::ELECTRODES_LABEL, strid::USE, strid::EXCLUDE})
                           EXPECT_NE(text.find(Utf8(GetStr(id))), std::string::npos) << text;
                       return true;
                   })
            .Press("Return: the start stops", WXK_RETURN)
            .Wait("the question closed and the start ended",
                  [] { return !WalkDriver::FrontModal() && !MeasureMgr::IsRunning(); })
            .Wait("the status bar says the start stopped",
                  [] { return StatusText() == GetStr(strid::MEASURING_PAUSED_DIALOG_TEXT); });
        PageStep("Shift+Tab to the electrodes", WXK_TAB, ElectrodeTablePage::kWindowId, wxMOD_SHIFT);
        D().Wait(
               "the electrode test ended with the electrode without contact failed",
               [this] {
                   // Both conditions are needed: while the test still runs, the failed mark may
                   // already be there with other electrodes not yet tested, and the count in the
                   // next step would be too early.
                   return !MeasureMgr::IsRunning() &&
                          ElectrodeCell(kDeadElectrode, 3).Contains(GetStr(strid::NO_CONTACT));
               },
               std::chrono::seconds(300))
            .Check("only that electrode failed",
                   [this] {
                       // Looks at the whole line, because an instrument that reported no contact
                       // everywhere would also pass the check for electrode 23 alone.
                       int failed = 0;
                       for (int e = 1; e <= 64; ++e)
                           if (ElectrodeCell(e, 3).Contains(GetStr(strid::NO_CONTACT)))
                               ++failed;
                       EXPECT_EQ(failed, 1);
                       return true;
                   })
            .Press("F11: the electrode options", WXK_F11)
            .Wait("the options", [] { return Modal<OptMenu>() != nullptr; })
            .PressUntil(
                "down to \"Use all bad, exclude all fail\"",
                [] {
                    return FocusedRowText(Modal<OptMenu>()->GetList()).Contains(
                        GetStr(strid::USE_ALL_BAD_EXCLUDE_ALL_FAIL));
                },
                WXK_DOWN, 20)
            .Press("Return excludes it", WXK_RETURN)
            .Wait("the electrode excluded on the page",
                  [this] { return !WalkDriver::FrontModal() && ElectrodeCell(kDeadElectrode, 0) == wxT("x"); });
        PageStep("F10 to the progress page", WXK_F10, 7028);
        StartSurvey("second start");
        // The refusals below make sense only during a run. Pressed too early, the same keys would
        // open the dialogs that should be refused.
        D().Wait("the survey runs", [] { return MeasureMgr::IsRunning(); }, std::chrono::seconds(60));
        RefusedWhileRunning();
        D().Step(
               "the survey until \"Measuring done!\"",
               [this] {
                   // The step is polled many times, so the status is printed just when it changes;
                   // the log then shows the course of the survey without repeats.
                   const std::string status = Utf8(StatusText());
                   if (status != m_lastStatus) {
                       std::fprintf(stderr, "walk: status \"%s\"%s\n", status.c_str(),
                                    MeasureMgr::IsRunning() ? " (running)" : "");
                       m_lastStatus = status;
                   }
                   int ready = 0, total = 0;
                   // A status such as \"Measuring: 120/480\" fills both numbers. Any other text
                   // converts fewer than two and leaves the last counts in Seen, so the total is
                   // still known after the status has turned to done.
                   if (std::sscanf(status.c_str(), "Measuring: %d/%d", &ready, &total) == 2) {
                       m_seen.progressReady = std::max(m_seen.progressReady, ready);
                       m_seen.progressTotal = total;
                   }
                   // The text alone is not enough: the pages and the database are to be read after
                   // the run has really ended.
                   return status == Utf8(GetStr(strid::STATUSBAR_MEASUREMENT_DONE)) && !MeasureMgr::IsRunning()
                              ? WalkDriver::kDone
                              : WalkDriver::kNotYet;
               },
               std::chrono::seconds(900))
            .Check("the progress count", [this] {
                // The total on the screen must equal the count taken from the protocol file. If
                // the excluded electrode still counted, it would be the larger m_protocolCount.
                EXPECT_EQ(m_seen.progressTotal, m_expectedCount) << "of " << m_protocolCount << " datapoints";
                return m_seen.progressTotal > 0;
            })
            .Check("the cables in use after the run", [] { return CablesInUseListed(); });
    }

    // While the survey runs, what changes the measurement is refused: the
    // pseudosection's limits and a new task (each with the running box).
    void RefusedWhileRunning()
    {
        // Queues the three steps that belong to one refused action. The box is recognised by its
        // title, so the dialog that should have been refused does not pass for the refusal. It has
        // to be closed again, as an open dialog would take the keys that follow.
        auto refusal = [this](const std::string& what) {
            D().Wait(what + ": the running box",
                     [] {
                         wxDialog* d = WalkDriver::FrontModal();
                         return d && d->GetTitle() == GetStr(strid::ERROR_MEASUREMENT_RUNNING_DIALOG_TITLE);
                     })
                .Press(what + ": F10 closes it", WXK_F10)
                .Wait(what + ": closed", [] { return !WalkDriver::FrontModal(); });
        };
        PageStep("running: Tab to the results", WXK_TAB, ResultPage::kWindowId);
        PageStep("running: Tab to the pseudosection", WXK_TAB, RESPseudoPage::kWindowId);
        D().Press("running: F11 on the pseudosection", WXK_F11);
        refusal("running: the limits");
        ToPage(TasksPage::kWindowId);
        D().PressUntil(
               "running: up to \"< Create New Task >\"",
               [] {
                   return Page<TasksPage>(TasksPage::kWindowId)->GetList()->GetSelectedData() ==
                          ZelListView::kSpecialItemData;
               },
               WXK_UP, 10)
            .Press("running: Return on \"< Create New Task >\"", WXK_RETURN);
        refusal("running: a new task");
        D().Check("running: no task dialog, one task", [this] {
            // Two rows are \"< Create New Task >\" and the task being measured; a third would be a
            // task made in spite of the refusal.
            EXPECT_EQ(Page<TasksPage>(TasksPage::kWindowId)->GetList()->GetItemCount(), 2);
            m_seen.refusedChecked = true;
            return true;
        });
        // (F10 would offer to pause the survey.)
        ToPage(7028);
    }

    // Step 3: Resistivity Results -> Pseudosection (a limit key, then F11
    // limits) -> VES Curve -> VES Table -> Electrodes, each against the earth.
    void Results()
    {
        PageStep("Tab to the results", WXK_TAB, ResultPage::kWindowId);
        D().Check("the results grid", [this] { return CheckResultsGrid(); });
        PageStep("Tab to the pseudosection", WXK_TAB, RESPseudoPage::kWindowId);
        D().Wait("the pseudosection loaded",
                 [] {
                     // The page can be shown before its diagram has points. The next check
                     // compares the numbers of points, so it must not run on an empty one.
                     CPseudoDiagram* d = Page<RESPseudoPage>(RESPseudoPage::kWindowId)->GetDiagram();
                     return d && !d->GetPoints().empty();
                 })
            .Check("the pseudosection's points and scale", [this] { return CheckPseudosection(); })
            .Press("Up raises the upper limit", WXK_UP)
            .Wait("the upper limit 10 higher",
                  [this] {
                      // Measured against the limit that CheckPseudosection noted just before the
                      // key, so that check has to stay ahead of this step.
                      return std::fabs(Page<RESPseudoPage>(RESPseudoPage::kWindowId)->GetMaxLimit() -
                                       (m_pseudoMax + 10)) < 1e-9;
                  })
            .Press("F11: the limits", WXK_F11)
            .Wait("the limits dialog", [] { return Modal<EditPseudosectionLimitsDialog>() != nullptr; })
            .PressUntil(
                "down to OK",
                [] {
                    // The walk goes by the row's id instead of a fixed number of Downs, so rows
                    // added to the dialog do not make Return fall on a number field.
                    auto* list = dynamic_cast<SettingsList*>(
                        Modal<EditPseudosectionLimitsDialog>()->FindWindow(EditPseudosectionLimitsDialog::kListId));
                    SettingsBase* row = list ? list->GetItem(list->GetFocusIndex()) : nullptr;
                    return row && row->GetId() == wxID_OK;
                },
                WXK_DOWN, 5)
            .Press("Return keeps them", WXK_RETURN)
            .Wait("the limits as they were",
                  [this] {
                      auto* p = Page<RESPseudoPage>(RESPseudoPage::kWindowId);
                      // As the dialog's number rows show them.
                      return !WalkDriver::FrontModal() && Near(p->GetMaxLimit(), m_pseudoMax + 10) &&
                             Near(p->GetMinLimit(), m_pseudoMin);
                  });
        TabTo(7043);
        D().Check("the VES curve's points", [this] { return CheckVesCurve(); });
        PageStep("Shift+Tab to the VES table", WXK_TAB, 7037, wxMOD_SHIFT);
        // The table is read while walking through it, a line at a time; it is judged in the step
        // after, once all its pages are collected.
        D().Step("every page of the VES table", [this] { return ReadVesTable(); }, std::chrono::seconds(300))
            .Check("the VES table's lines", [this] { return CheckVesTable(); });
        PageStep("Tab to the VES curve", WXK_TAB, 7043);
        PageStep("Tab to the electrodes", WXK_TAB, ElectrodeTablePage::kWindowId);
        D().Check("the electrode without contact failed", [this] {
            EXPECT_TRUE(ElectrodeCell(kDeadElectrode, 3).Contains(GetStr(strid::NO_CONTACT)))
                << Utf8(ElectrodeCell(kDeadElectrode, 3));
            EXPECT_EQ(ElectrodeCell(kDeadElectrode, 0), wxT("x"));
            return true;
        });
    }

    bool CheckResultsGrid()
    {
        // The rows above kTxRow are the receiver channels, with M and N in columns 1 and 2 and the
        // apparent resistivity in column 6. The transmitter's A and B stand once, in the same
        // columns of kTxRow, and hold for all channels.
        wxGrid* grid = Page<ResultPage>(ResultPage::kWindowId)->GetFrame()->GetGrid();
        const int a = ElectrodeNumber(grid->GetCellValue(ResultFrame::kTxRow, 1));
        const int b = ElectrodeNumber(grid->GetCellValue(ResultFrame::kTxRow, 2));
        int rows = 0;
        for (int r = 0; r < ResultFrame::kTxRow; ++r) {
            const int m = ElectrodeNumber(grid->GetCellValue(r, 1));
            const int n = ElectrodeNumber(grid->GetCellValue(r, 2));
            // A channel without a pair is left out. If A or B cannot be read, all rows are, and
            // the count below then reports it instead of letting an empty grid pass.
            if (m < 1 || n < 1 || a < 1 || b < 1)
                continue;
            ++rows;
            // Turns numbers into places on the assumption that electrode 1 is at x = 0, which the
            // check of the new station's position has established.
            const Geometry g = LineGeometry(a, b, m, n);
            EXPECT_TRUE(a != kDeadElectrode && b != kDeadElectrode && m != kDeadElectrode && n != kDeadElectrode);
            std::string why;
            EXPECT_TRUE(ShownNear(Utf8(grid->GetCellValue(r, 6)), Expected(g), &why))
                << "channel " << r + 1 << " " << a << " " << b << " " << m << " " << n << ": " << why;
        }
        // One row per receiver channel of the last measure.
        EXPECT_GT(rows, 0) << "heading \"" << Utf8(Page<ResultPage>(ResultPage::kWindowId)->GetFrame()->GetHeading()->GetLabel())
                           << "\", transmitter \"" << Utf8(grid->GetCellValue(ResultFrame::kTxRow, 1)) << "\" \""
                           << Utf8(grid->GetCellValue(ResultFrame::kTxRow, 2)) << "\"";
        return true;
    }

    bool CheckPseudosection()
    {
        auto* page = Page<RESPseudoPage>(RESPseudoPage::kWindowId);
        CPseudoDiagram* d = page->GetDiagram();
        const Database db(m_seen.projectDb);
        // The expected value at each focus point: the mean of its datapoints'.
        std::map<std::pair<double, double>, std::vector<double>> atFocus;
        // Starting from the wrong ends, the first datapoint sets both. They span the single
        // expected values, not the means per focus point, as the diagram's own limits are compared
        // with them below.
        double low = 1e300, high = -1e300;
        for (const StoredPoint& p : db.Points()) {
            EXPECT_FALSE(p.g.Uses(m_seen.deadX)) << "datapoint " << p.dpid;
            const double e = Expected(p.g);
            atFocus[{p.focusX, p.focusZ}].push_back(e);
            low = std::min(low, e);
            high = std::max(high, e);
        }
        // Together with the search below this works both ways: a diagram point without a datapoint
        // fails there, and a focus point the diagram left out shows in the number.
        EXPECT_EQ(d->GetPoints().size(), atFocus.size());
        int off = 0;
        for (const CPseudoDiagram::Point& pt : d->GetPoints()) {
            // A plain lookup in the map would need bit-equal coordinates. The diagram's may differ
            // from the database's in their last digits, so the place is searched with a tolerance
            // far below the electrode spacing.
            auto it = atFocus.end();
            for (auto i = atFocus.begin(); i != atFocus.end(); ++i)
                if (std::fabs(i->first.first - pt[0]) < 1e-6 && std::fabs(i->first.second - pt[1]) < 1e-6)
                    it = i;
            if (it == atFocus.end()) {
                ADD_FAILURE() << "a point at " << pt[0] << ", " << pt[1] << " without a datapoint";
                continue;
            }
            // Two arrays at one focus point with 60 and 70 expected give 65. Dividing each term by
            // the count gives the same as dividing the sum.
            double mean = 0;
            for (double e : it->second)
                mean += e / double(it->second.size());
            // A diagram on a log scale keeps the logarithms of its values.
            const double value = d->IsLogScale() ? d->fromLog(pt[2]) : pt[2];
            // The counter rises for each deviation, but only the first five are printed, so one
            // systematic error does not bury the log; the total is checked after the loop. The
            // other comparisons in this test use the same pattern.
            if (!Near(value, mean) && ++off <= 5)
                ADD_FAILURE() << "point at " << pt[0] << ", " << pt[1] << ": " << value << " expected " << mean;
        }
        EXPECT_EQ(off, 0);
        m_pseudoMin = page->GetMinLimit();
        m_pseudoMax = page->GetMaxLimit();
        // Two zeros are taken to mean that the page has no limits of its own; the diagram's then
        // serve as the start for the key test that follows.
        if (m_pseudoMin == 0 && m_pseudoMax == 0) {
            m_pseudoMin = d->GetMinLimit();
            m_pseudoMax = d->GetMaxLimit();
        }
        EXPECT_TRUE(Near(d->GetMinLimit(), low)) << d->GetMinLimit() << " expected " << low;
        EXPECT_TRUE(Near(d->GetMaxLimit(), high)) << d->GetMaxLimit() << " expected " << high;
        return true;
    }

    // An electrode the datapoint lacks is skipped and stays at the origin. The pointers in at lead
    // into g, so filling them fills the result.
    static Geometry GeometryOf(const RDatapoint& dp)
    {
        Geometry g;
        const RElectrode* e[4] = {dp.electrodeA.get(), dp.electrodeB.get(), dp.electrodeM.get(), dp.electrodeN.get()};
        double* at[4] = {g.a, g.b, g.m, g.n};
        for (int i = 0; i < 4; ++i) {
            if (!e[i])
                continue;
            at[i][0] = e[i]->position.x;
            at[i][1] = e[i]->position.y;
            at[i][2] = e[i]->position.z;
        }
        return g;
    }

    bool CheckVesCurve()
    {
        // The curve is a sounding's: a profile's task leaves it without
        // points (the page says there is no data), a sounding's fills it.
        VESXYDataset* ds = DataMgr::Instance().GetVesDataset();
        // The number is printed because an empty curve passes the loop without a single
        // comparison; the log tells the two cases apart.
        std::fprintf(stderr, "walk: the VES curve holds %zu points\n", ds->GetOrderedDatapoints().size());
        int off = 0;
        for (const VESXYDataset::Shown& s : ds->GetOrderedDatapoints()) {
            const Geometry g = GeometryOf(*s.datapoint);
            EXPECT_FALSE(g.Uses(m_seen.deadX)) << "datapoint " << s.datapoint->id;
            if (!Near(s.resistivity, Expected(g)) && ++off <= 5)
                ADD_FAILURE() << "curve point of datapoint " << s.datapoint->id << ": " << s.resistivity
                              << " expected " << Expected(g);
        }
        EXPECT_EQ(off, 0);
        return true;
    }

    // One drive of the VES table: reads the page shown, then Down to the
    // next one, until the last.
    WalkKey ReadVesTable()
    {
        VesList* list = Page<VesTablePage>(7037)->GetList();
        // Down is pressed many times within one page and this runs each time. The offset changes
        // only with the page, so each page is collected once; the start value -1 differs from the
        // first page's offset.
        if (list->GetOffset() != m_vesReadOffset) {
            m_vesReadOffset = list->GetOffset();
            std::fprintf(stderr, "walk: VES table rows %d of %d, %d lines\n", list->GetOffset(), list->GetTotal(),
                         list->GetItemCount());
            for (long r = 0; r < list->GetItemCount(); ++r) {
                VesLine line;
                for (int c = 0; c < 4; ++c)
                    line.x[c] = std::atof(Utf8(list->GetItemText(r, 1 + c)).c_str());
                // Kept as text, since ShownNear derives its rounding allowance from the digits
                // shown. The table's blank rows have no value here and are dropped.
                line.rho = Utf8(list->GetItemText(r, 7));
                if (!line.rho.empty())
                    m_vesLines.push_back(line);
            }
        }
        // The last page is reached when it covers the end: with pages of 10 and 25 rows in all,
        // offset 20 ends the walk because 30 >= 25. An empty table ends it at once.
        if (list->GetOffset() + VesList::kPageSize >= list->GetTotal())
            return WalkDriver::kDone;
        // Down line by line; on the last line it turns the page.
        return WalkKey{WXK_DOWN};
    }

    bool CheckVesTable()
    {
        EXPECT_EQ(int(m_vesLines.size()), m_expectedCount);
        // A line read twice while another was missed would leave the number of lines right. The
        // set of distinct arrays would then be one too small, which is why both are compared with
        // the expected count.
        std::set<std::vector<double>> arrays;
        int off = 0;
        for (const VesLine& l : m_vesLines) {
            Geometry g;
            g.a[0] = l.x[0];
            g.b[0] = l.x[1];
            g.m[0] = l.x[2];
            g.n[0] = l.x[3];
            EXPECT_FALSE(g.Uses(m_seen.deadX));
            arrays.insert({l.x[0], l.x[1], l.x[2], l.x[3]});
            std::string why;
            if (!ShownNear(l.rho, Expected(g), &why) && ++off <= 5)
                ADD_FAILURE() << "VES line " << l.x[0] << " " << l.x[1] << " " << l.x[2] << " " << l.x[3] << ": "
                              << why;
        }
        EXPECT_EQ(off, 0);
        EXPECT_EQ(int(arrays.size()), m_expectedCount) << "each datapoint on one line";
        return true;
    }

    // The task list's task row selected, F11, the export's row, the question
    // and the outcome answered.
    void ExportAs(int textId, const std::string& extension)
    {
        const std::string what = "export " + extension;
        D().PressUntil(
               what + ": the task's row",
               [] {
                   // Data of 0 or more marks a task's row; the row for a new task has to be left,
                   // because the options must apply to the task.
                   TasksList* list = Page<TasksPage>(TasksPage::kWindowId)->GetList();
                   return list->GetSelectedData() >= 0;
               },
               WXK_DOWN, 5)
            .Press(what + ": F11", WXK_F11)
            .Wait(what + ": the options", [] { return Modal<OptMenu>() != nullptr; })
            .PressUntil(
                what + ": its row",
                [textId] { return FocusedRowText(Modal<OptMenu>()->GetList()).Contains(GetStr(textId)); }, WXK_DOWN,
                20)
            .Press(what + ": Return", WXK_RETURN)
            .Wait(what + ": the question",
                  [] {
                      // Any dialog in front other than the options menu is taken for the question,
                      // as its wording differs from export to export.
                      wxDialog* d = WalkDriver::FrontModal();
                      return d && !dynamic_cast<OptMenu*>(d);
                  })
            .Press(what + ": F10 says yes", WXK_F10)
            .Wait(what + ": the outcome",
                  [this, extension] {
                      // The question and the outcome both pass as a dialog that is not the menu.
                      // The file on the stick tells them apart: it is there only after the yes, so
                      // F10 is not pressed on the wrong one.
                      wxDialog* d = WalkDriver::FrontModal();
                      return d && !dynamic_cast<OptMenu*>(d) && !StickFile(extension).empty();
                  })
            .Press(what + ": F10 closes it", WXK_F10)
            .Wait(what + ": closed", [] { return !WalkDriver::FrontModal(); });
    }

    fs::path StickFile(const std::string& extension) const
    {
        // With the error code, a folder that cannot be opened gives an empty range instead of an
        // exception. The extension is compared with its dot, and the first match is taken, so one
        // file per kind is assumed on the stick.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(m_folder / "media/sda1", ec))
            if (e.path().extension() == extension)
                return e.path();
        return fs::path();
    }

    // Step 4: the task list exports DAT, TXT and USF to the stick.
    void Exports()
    {
        // The three exports follow one another on the same page, with the task's row found anew
        // each time.
        ToPage(TasksPage::kWindowId);
        ExportAs(strid::EXPORT_TASK_AS_DAT, ".dat");
        ExportAs(strid::EXPORT_TASK_AS_TXT, ".txt");
        ExportAs(strid::EXPORT_TASK_AS_USF, ".usf");
        D().Check("the files on the stick", [this] {
            for (const char* e : {".dat", ".txt", ".usf"})
                m_seen.exports.push_back(StickFile(e));
            return true;
        });
    }

    // Step 5: back to the welcome page, whose task row names the new task;
    // F4 ends the program.
    void WelcomeAndExit()
    {
        // Tab goes round the pages, so the walk reaches the welcome page by going forward past the
        // last one.
        PageStep("Tab to the templates", WXK_TAB, 7021);
        PageStep("Tab round to the welcome page", WXK_TAB, WelcomePage::kId);
        WelcomeNamesTheTask();
        D().Press("F4 ends the program", WXK_F4);
    }

    // The next start: the welcome page's task row, the project active on the
    // project list, its task with every measure on the task list; F4.
    void ShowsTheSurveyedProject()
    {
        WelcomeNamesTheTask();
        PageStep("Tab to the project list", WXK_TAB, AllProjectsPage::kWindowId);
        D().Check("the project is the active one", [] {
            // Both looks at the project happen under one lock, so they see the same state.
            InstrumentLocker lock(__FILE__, __LINE__);
            EXPECT_NE(Instrument::Get().GetProject(), nullptr);
            return Instrument::Get().GetProject() != nullptr;
        });
        PageStep("Tab to the task list", WXK_TAB, TasksPage::kWindowId);
        D().Check("the task with every measure", [this] {
               TasksList* list = Page<TasksPage>(TasksPage::kWindowId)->GetList();
               bool found = false;
               for (long r = 0; r < list->GetItemCount(); ++r)
                   if (Utf8(list->GetItemText(r, 0)) == m_seen.taskName) {
                       found = true;
                       // The blanks around the number matter: looking for \"/ 48 \" does not find
                       // \"/ 480 \", so a total that merely begins with the same digits is not
                       // accepted.
                       const wxString size = list->GetItemText(r, 2);
                       EXPECT_TRUE(size.Contains(wxString::Format(wxT("/ %d "), m_seen.progressTotal)))
                           << Utf8(size);
                   }
               EXPECT_TRUE(found) << "no row of " << m_seen.taskName;
               return found;
           });
        PageStep("F10 to the progress page", WXK_F10, 7028);
        D().Check("the cables in use after the restart", [] { return CablesInUseListed(); })
            .Press("F4 ends the program", WXK_F4);
    }

    void WelcomeNamesTheTask()
    {
        D().Check("the welcome page names the task", [this] {
            auto* page = Page<WelcomePage>(WelcomePage::kId);
            auto* button = dynamic_cast<SettingButton*>(page->FindWindow(WelcomePage::kFirstTaskRowId));
            EXPECT_NE(button, nullptr);
            if (button) {
                // The name was stored as UTF-8 bytes and is turned back before comparing. The
                // label may say more than the name.
                EXPECT_TRUE(button->GetLabel().Contains(wxString::FromUTF8(m_seen.taskName)))
                    << Utf8(button->GetLabel());
            }
            return button != nullptr;
        });
    }

    struct VesLine {
        double x[4] = {};
        std::string rho;
    };

    fs::path m_folder;
    // Refers to the test's object, which must outlive the program; its contents are read after
    // wxEntry has returned and this Walk is gone.
    Seen& m_seen;
    WalkDriver m_driver;
    int m_protocolCount = 0;
    int m_expectedCount = 0;
    long m_projectRows = 0;
    // The limits noted by CheckPseudosection, before Up is pressed. The later steps add the 10 of
    // that key to the upper one.
    double m_pseudoMin = 0, m_pseudoMax = 0;
    int m_vesReadOffset = -1;
    std::vector<VesLine> m_vesLines;
    std::string m_lastStatus;
};

// The application with the walk queued on its main loop.
class WalkApp : public KorvalinApp {
public:
    WalkApp(const fs::path& folder, Seen& seen) : KorvalinApp(true), m_folder(folder), m_seen(seen) {}

    // The program's own start comes first, because the walk works on what it sets up. Starting the
    // walk here is early enough to catch the first screen: the main loop begins after this
    // function returns, and the steps run on it. If the base fails, false ends the program without
    // a walk.
    bool OnInit() override
    {
        if (!KorvalinApp::OnInit())
            return false;
        m_walk = std::make_unique<Walk>(m_folder, m_seen, [this](bool ok) { Done(ok); });
        m_walk->Start();
        return true;
    }

private:
    // Called by the driver when the walk is over. In either case the program must come to an end,
    // as the test waits inside wxEntry and would otherwise hang.
    void Done(bool ok)
    {
        if (ok) {
            // F4 was the last key: the program ends by itself.
            m_guard.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
                ADD_FAILURE() << "F4 did not end the program";
                wxTheApp->ExitMainLoop();
            });
            // One shot after 60 seconds. If F4 works, the application and this timer are gone long
            // before; if not, the failure is recorded and the loop is left by force.
            m_guard.StartOnce(60000);
            return;
        }
        // Whatever failed, the program ends: dialogs closed, then its own way out.
        m_guard.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            test::EndTheProgramTurn(m_endTries, 200);
        });
        // Repeats every 100 ms, because closing nested dialogs and then the program takes several
        // turns of the loop. The count of tries is a member so that it lasts from one turn to the
        // next.
        m_guard.Start(100);
    }

    fs::path m_folder;
    Seen& m_seen;
    // Owned by the application because its steps run long after OnInit has returned.
    std::unique_ptr<Walk> m_walk;
    wxTimer m_guard;
    int m_endTries = 0;
};

// The run folder as scripts/run lays it out, on a field the test writes.
void LayOutRunFolder(const fs::path& dir)
{
    // Gives \"Layers = 40/3, 250\": the lower layer has no thickness and reaches down without end,
    // as in the image series. The electrodes start at x = 0 and advance by 1 m, so number 64 is at
    // 63 m. Noise is 0, which leaves the 0.5 % tolerance to the program's own errors.
    std::ostringstream field;
    field << "[Earth]\nModel = layered\nLayers = " << kRho1 << "/" << kTop << ", " << kRho2 << "\n\n[Signal]\nNoise = 0\n\n"
          << "[Electrodes]\nContact = 300\nBoard 1-64 = 0 0 0 / 1 0 0\n"
          << "NoContact = Board " << kDeadElectrode << "\n";
    LayOutRunFolderWithField(dir, kClockScale, field.str());
    // The USB stick: a folder and its line in the mount table.
    fs::create_directories(dir / "media/sda1");
    // Written in the form of a Linux mount table, with device, folder, file system and options, so
    // that the plain folder can stand for a mounted stick. ExportAs later waits for its files in
    // that folder.
    std::ofstream(dir / "media/mounts") << "/dev/sda1 " << (dir / "media/sda1").string() << " vfat rw 0 0\n";
}

int RunProgram(const fs::path& dir, Seen& seen)
{
    // Not deleted here: wx takes over the application set as its instance and destroys it while
    // wxEntry cleans up.
    auto* app = new WalkApp(dir, seen);
    wxApp::SetInstance(app);
    // The configuration is named relative to the current folder, so the caller must have changed
    // to dir before. The strings are local variables because argv needs writable characters that
    // live until wxEntry returns.
    std::string a0 = "korvalin", a1 = "--config_file=korvalin-sim.ini";
    char* argv[] = {a0.data(), a1.data(), nullptr};
    int argc = 2;
    return wxEntry(argc, argv);
}

std::string ReadAll(const fs::path& path)
{
    // Binary, so that the line ends reach the format readers as they were written. A file that
    // cannot be opened gives an empty text, which the readers then have to judge.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The data table of the text report as Python's csv module reads it
// (TAB-delimited, UTF-8): its header, then its rows, fields trimmed.
const char kReportScript[] = R"PY(
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f, delimiter='\t'))
table = False
for r in rows:
    if r and r[0].strip() == 'N' and len(r) > 5:
        table = True
        print('\x1f'.join(c.strip() for c in r))
        continue
    if not table:
        continue
    if not r or r[0].strip() == '' or r[0].startswith('---'):
        table = False
        continue
    print('\x1f'.join(c.strip() for c in r))
)PY";

std::vector<std::vector<std::string>> ReportTable(const fs::path& report)
{
    // Two steps up from media/sda1 is the media folder, so the script does not lie among the
    // exported files.
    const fs::path script = report.parent_path().parent_path() / "read_report.py";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before Python opens it.
    std::ofstream(script) << kReportScript;
    std::vector<std::vector<std::string>> rows;
    FILE* pipe = popen(("python3 '" + script.string() + "' '" + report.string() + "'").c_str(), "r");
    if (!pipe)
        return rows;
    // Each read is taken as one row, so a line of the report must fit in 16383 characters with its
    // line end.
    char buffer[16384];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        std::vector<std::string> fields;
        size_t from = 0;
        // Splits at the unit separator the script prints, which unlike a comma or blank is not
        // expected inside a field. Empty fields are kept: a text with two separators in a row
        // gives an empty string between them. So the columns stay in step with the header.
        for (size_t at; (at = line.find('\x1f', from)) != std::string::npos; from = at + 1)
            fields.push_back(line.substr(from, at - from));
        fields.push_back(line.substr(from));
        rows.push_back(fields);
    }
    // Closing the pipe waits for Python and returns its status. Without this check, a script that
    // failed halfway would look like a short table.
    EXPECT_EQ(pclose(pipe), 0) << "python could not read " << report;
    return rows;
}

double Number(const std::string& text)
{
    // Starts as NaN so that a text from which no number is set cannot pass for a value: Near fails
    // on NaN.
    double v = std::nan("");
    test::ParseNumber(text, v);
    return v;
}

// Every data row of the three exports against the earth.
void CheckExports(const Seen& seen, const std::vector<StoredPoint>& points)
{
    // A failed ASSERT leaves this whole function, so an unreadable file also ends the checks of
    // the exports after it. The trace set in each block adds the file's path to the failures
    // reported there.
    const int count = int(points.size());
    std::string error;
    {
        SCOPED_TRACE(seen.exports[0].string());
        const std::string text = ReadAll(seen.exports[0]);
        test::Res2DInvFile f;
        ASSERT_TRUE(test::ReadRes2DInv(text, f, error)) << error;
        // The header's measurement type: 0 apparent resistivity, 1 resistance.
        std::vector<std::string> lines;
        test::SplitCrLf(text, lines, error);
        int type = -1;
        // The value stands on the line after its title, so the search stops one line before the
        // end. Writing i + 1 keeps the comparison right for an empty list, where subtracting 1
        // from the unsigned size would wrap.
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i].find("Type of measurement") != std::string::npos)
                type = std::atoi(lines[i + 1].c_str());
        ASSERT_TRUE(type == 0 || type == 1) << "no measurement type";
        EXPECT_EQ(int(f.data.size()), count);
        int off = 0;
        for (const test::Res2DInvDatum& d : f.data) {
            // Asserted before the four electrodes are taken by index below.
            ASSERT_EQ(d.electrodes.size(), 4u);
            Geometry g;
            double* at[4] = {g.a, g.b, g.m, g.n};
            for (int e = 0; e < 4; ++e) {
                at[e][0] = d.electrodes[size_t(e)].x;
                at[e][2] = d.electrodes[size_t(e)].z;
            }
            EXPECT_FALSE(g.Uses(seen.deadX));
            // A resistance is the apparent resistivity without the geometric factor, sign
            // included. For electrodes at 0, 1, 2 and 3 m the factor is 2 pi / (1/2 - 1 - 1/3 +
            // 1/2) = -18.85, so 60 ohm-m corresponds to -3.18 ohm.
            const double expected = type == 0 ? Expected(g) : Expected(g) / test::GeometricFactor(g.a, g.b, g.m, g.n);
            if (!Near(d.value, expected) && ++off <= 5)
                ADD_FAILURE() << "data line " << d.electrodes[0].x << " " << d.electrodes[1].x << " "
                              << d.electrodes[2].x << " " << d.electrodes[3].x << ": " << d.value << " expected "
                              << expected;
        }
        EXPECT_EQ(off, 0);
    }
    {
        SCOPED_TRACE(seen.exports[1].string());
        const auto table = ReportTable(seen.exports[1]);
        ASSERT_FALSE(table.empty());
        const std::vector<std::string>& header = table.front();
        // Columns are found by their heading, so the report may gain or reorder columns without
        // harm to this check.
        auto column = [&](const std::string& name) {
            const auto it = std::find(header.begin(), header.end(), name);
            EXPECT_NE(it, header.end()) << "no column " << name;
            return size_t(it - header.begin());
        };
        const size_t ax = column("A(x)"), bx = column("B(x)"), mx = column("M(x)"), nx = column("N(x)");
        const size_t rho = column("App.R(Ohmm)");
        int rows = 0, off = 0;
        for (size_t r = 1; r < table.size(); ++r) {
            const auto& row = table[r];
            // Tested before the cells are taken by the header's positions: a short row would be
            // read past its end, and a shifted one would give another column's value.
            if (row.size() != header.size()) {
                ADD_FAILURE() << "row " << r << " has " << row.size() << " fields of " << header.size();
                continue;
            }
            // Rows without an apparent resistivity are not counted, so the comparison with the
            // number of stored points covers exactly the rows that carry a value.
            if (row[rho].empty())
                continue;
            ++rows;
            const Geometry g = [&] {
                Geometry x;
                x.a[0] = Number(row[ax]);
                x.b[0] = Number(row[bx]);
                x.m[0] = Number(row[mx]);
                x.n[0] = Number(row[nx]);
                return x;
            }();
            EXPECT_FALSE(g.Uses(seen.deadX));
            if (!Near(Number(row[rho]), Expected(g)) && ++off <= 5)
                ADD_FAILURE() << "report row " << r << ": " << row[rho] << " expected " << Expected(g);
        }
        EXPECT_EQ(rows, count);
        EXPECT_EQ(off, 0);
    }
    {
        SCOPED_TRACE(seen.exports[2].string());
        test::UsfFile u;
        ASSERT_TRUE(test::ReadUsf(ReadAll(seen.exports[2]), u, error)) << error;
        // The sounding's columns are looked up by name as well, and both must exist before their
        // positions are used.
        const auto rhoAt = std::find(u.columns.begin(), u.columns.end(), "RESISTIVITY");
        const auto dipoleAt = std::find(u.columns.begin(), u.columns.end(), "DIPOLE_LENGTH");
        ASSERT_NE(rhoAt, u.columns.end());
        ASSERT_NE(dipoleAt, u.columns.end());
        ASSERT_EQ(int(u.rows.size()), count);
        // The sounding's rows name the dipole length, not the place: over a
        // layered earth that with the value binds a row to its datapoint.
        std::vector<bool> used(points.size(), false);
        int off = 0;
        for (size_t i = 0; i < u.rows.size(); ++i) {
            const double written = Number(u.rows[i][size_t(rhoAt - u.columns.begin())]);
            const double dipole = Number(u.rows[i][size_t(dipoleAt - u.columns.begin())]);
            bool found = false;
            // Takes the first free datapoint with the same dipole length and a fitting value, and
            // marks it as used. Two equal rows thus need two datapoints, and one datapoint written
            // twice is noticed. The length is the distance from A to B along x, without its sign.
            for (size_t k = 0; k < points.size() && !found; ++k) {
                const Geometry& g = points[k].g;
                if (!used[k] && std::fabs(std::fabs(g.b[0] - g.a[0]) - dipole) < 1e-9 && Near(written, Expected(g)))
                    used[k] = found = true;
            }
            if (!found && ++off <= 5)
                ADD_FAILURE() << "sounding row " << i + 1 << ": " << written << " with dipole length " << dipole
                              << " is no datapoint's";
        }
        EXPECT_EQ(off, 0);
    }
}

// The next start is a process of its own and shares no memory with this one, so the folder, the
// task's name and the count travel in the environment.
constexpr const char* kRestartFolderVar = "KORVALIN_WALK_FOLDER";
constexpr const char* kRestartTaskVar = "KORVALIN_WALK_TASK";
constexpr const char* kRestartCountVar = "KORVALIN_WALK_COUNT";

// The program started once more on the same folder, in a process of its own:
// it shows the project and its task with every measure.
void RestartShowsTheProject(const fs::path& dir, const Seen& seen)
{
    // The link gives the absolute path of the running binary. The path it was called by may be
    // relative and no longer hold after the change to the run folder.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // The test is disabled so that an ordinary run of the binary leaves it out: it needs a
    // surveyed folder. Both options are required to run it, one to select it and one to allow it.
    std::vector<std::string> args = {self, "--gtest_filter=FieldWalkRestart.DISABLED_ShowsTheSurveyedProject",
                                     "--gtest_also_run_disabled_tests"};
    std::vector<std::string> vars = {std::string(kRestartFolderVar) + "=" + dir.string(),
                                     std::string(kRestartTaskVar) + "=" + seen.taskName,
                                     std::string(kRestartCountVar) + "=" + std::to_string(seen.progressTotal)};
    // These hold pointers into the strings of args and vars, so neither may change once the
    // pointers are taken. Both lists must end with a null pointer, by which the new process finds
    // their end.
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The present environment is passed on in full, since the child needs DISPLAY as much as the
    // first run did.
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    for (auto& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    // posix_spawn returns the error number itself instead of setting errno, so 0 is the one good
    // result.
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so a normal exit is asked for first. The code
    // is 0 only if its test passed; the details of a failure stand in the child's own output.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the next start: status " << status;
}

class FieldWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/korvalin_walk_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        LayOutRunFolder(m_dir);
        // The program names its configuration relative to the current folder. A failed ASSERT in
        // SetUp keeps the test body from running.
        ASSERT_EQ(::chdir(m_dir.c_str()), 0);
    }

    void TearDown() override
    {
        std::error_code ec;
        // The process steps out of the folder before it is removed. After a failure the folder is
        // kept with its database, exports and configuration, and its path is printed for a look at
        // what happened.
        if (::chdir("/") == 0 && !HasFailure())
            fs::remove_all(m_dir, ec);
        else if (HasFailure())
            std::fprintf(stderr, "walk: the run folder is left in %s\n", m_dir.c_str());
    }

    fs::path m_dir;
};

TEST_F(FieldWalk, SurveyByKeysAlone)
{
    // Asked first, because without a display the program would fail in its start-up with a less
    // helpful message.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the walk runs on a display (xvfb-run)";
    Seen seen;
    const int loop = RunProgram(m_dir, seen);
    EXPECT_EQ(loop, 0);
    // Only a positive status is held against the program; a negative one is read as 0.
    EXPECT_EQ(GetProgramExitStatus() > 0 ? GetProgramExitStatus() : 0, 0);
    ASSERT_FALSE(seen.projectDb.empty());

    // The project database after the program ended, with plain SQLite: every
    // measure the progress page counted, none with the electrode without
    // contact.
    int all = 0;
    const int expected = DatapointsWithout(kDeadElectrode, &all);
    const Database db(seen.projectDb);
    const std::vector<StoredPoint> points = db.Points();
    // Two independent counts: what the progress line promised and what the protocol file leaves
    // without the dead electrode. If both fail alike, values were lost on the way to the database;
    // if one does, the counts themselves disagree.
    EXPECT_EQ(int(points.size()), seen.progressTotal);
    EXPECT_EQ(int(points.size()), expected);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM DP_ABMN WHERE Ready <> 0"), seen.progressTotal);
    // The measuring log says what the exclusion took away.
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Log WHERE WhatEnglish = '1 electrodes excluded'"), 1);
    // The text is put together from the protocol's counts: with 500 datapoints, 440 of them
    // without the electrode, the log must say \"Removed 60 datapoints (440 datapoints
    // requested)\", and say it once.
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Log WHERE WhatEnglish = 'Removed " + std::to_string(all - expected) +
                       " datapoints (" + std::to_string(expected) + " datapoints requested)'"),
              1);
    int off = 0;
    for (const StoredPoint& p : points) {
        EXPECT_FALSE(p.g.Uses(seen.deadX)) << "datapoint " << p.dpid;
        if (!Near(p.rho, Expected(p.g)) && ++off <= 5)
            ADD_FAILURE() << "stored datapoint " << p.dpid << ": " << p.rho << " expected " << Expected(p.g);
    }
    EXPECT_EQ(off, 0);
    EXPECT_TRUE(seen.refusedChecked);
    // Printed and not judged: measuring again is allowed, but a rising number in the log is worth
    // seeing.
    std::fprintf(stderr, "walk: %d measuring errors answered \"Try again\"\n", seen.triedAgain);

    // The exports on the stick, by readers of their formats.
    ASSERT_EQ(seen.exports.size(), 3u);
    // Gets the stored points, not the bare count, because the sounding's rows can be matched to
    // their datapoints only through these.
    CheckExports(seen, points);

    // The next start shows the project with every measure.
    RestartShowsTheProject(m_dir, seen);
}

// The next start, run by the walk in a process of its own.
TEST(FieldWalkRestart, DISABLED_ShowsTheSurveyedProject)
{
    const char* folder = std::getenv(kRestartFolderVar);
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(::chdir(folder), 0);
    Seen seen;
    // A string must not be built from a null pointer, so a missing variable becomes an empty name.
    // A missing count stays at -1, which no task row shows.
    seen.taskName = std::getenv(kRestartTaskVar) ? std::getenv(kRestartTaskVar) : "";
    seen.progressTotal = std::getenv(kRestartCountVar) ? std::atoi(std::getenv(kRestartCountVar)) : -1;
    seen.restart = true;
    // The folder is already the current one at this point, as RunProgram needs it. The restart
    // flag has to be set before, because Start reads it to choose the short walk.
    EXPECT_EQ(RunProgram(folder, seen), 0);
    EXPECT_EQ(GetProgramExitStatus() > 0 ? GetProgramExitStatus() : 0, 0);
}

} // namespace
} // namespace korvalin

int main(int argc, char** argv)
{
    return korvalin::test::RunWindowTests(argc, argv);
}
