// Every dialog and menu of the window by the keypad's keys, from every kind of
// row it has, idle and during a survey: the program's own start-up on a copy
// of the run configuration, its window on a 640x480 screen of its own with no
// window manager, every key an X key event (walk_driver.h). After each key the
// test reads what the widgets show: the dialog closed or still there, which
// row is highlighted, and that the page under it answers Tab again.
//
// One program start per group of cases: the cases of a group follow each
// other on the same window.

#include "../walk/run_folder.h"
#include "../walk/walk_driver.h"
#include "../walk/window_state.h"

#include "app/korvalin_app.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "measurement/measuremgr.h"
#include "ui/category.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/edittextdlg.h"
#include "ui/kit/kit_colours.h"
#include "ui/kit/pause_dialog.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/virtual_keyboard.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/main_frame.h"
#include "ui/main_menu.h"
#include "ui/opt_menu.h"
#include "ui/page_mgr.h"
#include "ui/pages/measure/editpseudosectionlimitsdlg.h"
#include "ui/pages/measure/progress_list.h"
#include "ui/pages/measure/progress_page.h"
#include "ui/pages/measure/start_row_kind.h"
#include "ui/pages/measure/userselect_dialogs.h"
#include "ui/pages/projects/new_station_dlg.h"
#include "ui/pages/projects/task_dialog.h"
#include "ui/pages/projects/tasks_list.h"
#include "ui/pages/projects/tasks_page.h"
#include "storage/task.h"
#include "ui/pages/projects/welcome_page.h"
#include "ui/zel_page.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <wx/treectrl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace korvalin {
namespace {

using test::LayOutRunFolderWithField;
using test::MenuKeyTowardsPage;
using test::WaitForWelcomeWithThePointerIn;
using test::Frame;
using test::Modal;
using test::ShownPage;
using test::ShownPageId;
using test::WalkDriver;
using test::WalkKey;

constexpr int kProgressPage = 7028;
constexpr int kProjectListPage = 7019;
constexpr int kTaskListPage = 7020;
constexpr int kPseudosectionPage = 7042;
constexpr int kElectrodePositionsPage = 7036;
constexpr int kResultsPage = 7040;
// The window's 26 pages in its order.
const std::vector<int> kPages = {7017, 7019, 7020, 7021, 7026, 7024, 7025, 7027, 7031, 7028, 7040, 7042, 7030,
                                 7029, 7036, 7037, 7043, 7033, 7058, 7059, 7061, 7062, 7064, 7065, 7066, 7071};
// Fast enough for a survey of a few minutes, slow enough for every page's
// pause to find it running.
constexpr int kClockScale = 20;
constexpr const char* kProtocolFile = "line64_dipole_dipole.xml";

std::string Utf8(const wxString& s)
{
    return s.utf8_string();
}

// ---- What the window shows -------------------------------------------------------

// The pages in the window's order.
std::vector<int> AllPages()
{
    std::vector<int> ids;
    for (Category* c : PageMgr::GetInstance()->GetCategories())
        for (ZelPage* p : c->GetPages())
            ids.push_back(p->GetId());
    return ids;
}

SettingsList* ListIn(wxWindow* w)
{
    if (!w)
        return nullptr;
    for (wxWindow* child : w->GetChildren()) {
        if (auto* list = dynamic_cast<SettingsList*>(child))
            return list;
        if (SettingsList* inner = ListIn(child))
            return inner;
    }
    return nullptr;
}

SettingsList* FrontList()
{
    return ListIn(WalkDriver::FrontModal());
}

// The row the operator sees highlighted: the one yellow row of the list;
// -1 when none is, -2 when more than one is.
int Highlighted(SettingsList* list)
{
    int found = -1;
    for (int i = 0; list && i < list->GetCount(); ++i) {
        if (list->GetItem(i)->GetBackgroundColour() == kFocusYellow)
            found = found == -1 ? i : -2;
    }
    return found;
}

bool Focusable(SettingsList* list, int i)
{
    SettingsBase* row = list->GetItem(i);
    return row && row->IsShown() && row->IsEnabled();
}

// The row one key away from `from`, over the rows that can take the focus
// (wrapping), as the operator counts them on the screen.
int Neighbour(SettingsList* list, int from, int step)
{
    const int n = list->GetCount();
    for (int i = 1; i <= n; ++i) {
        const int at = ((from + step * i) % n + n) % n;
        if (Focusable(list, at))
            return at;
    }
    return from;
}

int FirstFocusable(SettingsList* list)
{
    for (int i = 0; list && i < list->GetCount(); ++i)
        if (Focusable(list, i))
            return i;
    return -1;
}

// The first row of a kind (SettingsBase kinds: 1 choice, 2 text, 3 number,
// 4 button), -1 when the list has none.
int FirstOfKind(SettingsList* list, int kind)
{
    for (int i = 0; list && i < list->GetCount(); ++i)
        if (list->GetItem(i)->GetKind() == kind && Focusable(list, i))
            return i;
    return -1;
}

int RowWithId(SettingsList* list, int id)
{
    for (int i = 0; list && i < list->GetCount(); ++i)
        if (list->GetItem(i)->GetId() == id)
            return i;
    return -1;
}

std::string Describe()
{
    ZelPage* p = ShownPage();
    wxDialog* d = WalkDriver::FrontModal();
    SettingsList* list = FrontList();
    wxWindow* focus = wxWindow::FindFocus();
    return "page " + std::to_string(p ? p->GetId() : 0) + ", dialog " +
           (d ? "\"" + Utf8(d->GetTitle()) + "\"" : std::string("none")) +
           (MainMenu::IsMenuShown() ? ", the menu open" : "") +
           (list ? ", focus index " + std::to_string(list->GetFocusIndex()) + ", highlighted " +
                       std::to_string(Highlighted(list))
                 : std::string()) +
           ", focus " +
           (focus ? Utf8(focus->GetClassInfo()->GetClassName()) + " " + std::to_string(focus->GetId())
                  : std::string("none"));
}

// ---- The cases ---------------------------------------------------------------------

enum class Outcome {
    Closed,   // the dialog is gone and the page has the keys again
    Stays,    // the dialog is open, the highlighted row unchanged
    Down,     // one row down (wrapping over rows that take no focus)
    Up,       // one row up
    Keyboard, // the on-screen keyboard opened on the row's field
};

const char* Name(Outcome o)
{
    switch (o) {
    case Outcome::Closed:
        return "closes";
    case Outcome::Stays:
        return "stays";
    case Outcome::Down:
        return "one row down";
    case Outcome::Up:
        return "one row up";
    case Outcome::Keyboard:
        return "opens the keyboard";
    }
    return "?";
}

std::string KeyName(int key)
{
    switch (key) {
    case WXK_ESCAPE:
        return "Escape";
    case WXK_F10:
        return "F10";
    case WXK_RETURN:
        return "Return";
    case WXK_UP:
        return "Up";
    case WXK_DOWN:
        return "Down";
    default:
        return std::to_string(key);
    }
}

// A row kind to put the focus on before the key; kAnyRow keeps the row the
// dialog opened on.
constexpr int kAnyRow = 0;
// A row by its window id instead of its kind.
struct Row {
    int kind = kAnyRow;
    int id = wxID_ANY;
};

struct KeyCase {
    Row row;
    int key;
    Outcome outcome;
    // Closed: the page the program goes on to by itself once the dialog is
    // gone (0: it stays on its page). Tab is tried only there.
    int pageAfter = 0;
};

// A dialog of the matrix: opened from a page by keys, recognised by its class.
struct DialogRoad {
    std::string name;
    int page;                       // where it opens
    std::function<int(int n)> opening; // the n-th key on that page that opens it; 0: none more
    std::function<bool()> isOpen;   // the dialog is in front
    std::vector<KeyCase> cases;
    std::function<bool()> onOpen;   // what holds once it is open, if anything
};

// An opening by fixed keys, pressed in turn.
std::function<int(int)> Keys(std::vector<int> keys)
{
    return [keys](int n) { return n < int(keys.size()) ? keys[size_t(n)] : 0; };
}

constexpr int kChoice = 1;
constexpr int kText = 2;
constexpr int kNumber = 3;
constexpr int kButton = 4;

class Keypad {
public:
    explicit Keypad(std::function<void(bool)> done) : m_driver(std::move(done))
    {
        m_driver.SetDescription(Describe);
    }

    WalkDriver& D() { return m_driver; }

    // Up on the welcome page, the pointer in the window.
    void ToWelcome()
    {
        WaitForWelcomeWithThePointerIn(D());
    }

    // The navigation menu to a page's category, then Tab to the page.
    void ToPage(int page)
    {
        const std::string what = "to page " + std::to_string(page);
        D().Step(what + ": already there?", [this, page] {
            // A dialog of the page in front: it is there. A page of the shown
            // category is reached by Tab alone.
            bool shownCategory = false;
            if (Category* c = PageMgr::GetInstance()->GetActiveCategory())
                for (ZelPage* p : c->GetPages())
                    shownCategory = shownCategory || p->GetId() == page;
            m_skipMenu = shownCategory || WalkDriver::FrontModal() != nullptr;
            return WalkDriver::kDone;
        });
        D().Step(what + ": Alt", [this, pressed = std::make_shared<bool>(false)] {
            if (m_skipMenu || *pressed)
                return WalkDriver::kDone;
            *pressed = true;
            return WalkKey{WXK_ALT};
        });
        D().Step(what + ": the category's row", [this, page, chosen = std::make_shared<bool>(false)] {
            if (m_skipMenu || *chosen)
                return WalkDriver::kDone;
            if (!MainMenu::IsMenuShown())
                return WalkDriver::kNotYet;
            const int key = MenuKeyTowardsPage(page);
            if (key < 0)
                return WalkDriver::kNotYet;
            if (key == 0) {
                *chosen = true;
                return WalkKey{WXK_RETURN};
            }
            return WalkKey{key};
        });
        D().Step(what + ": Tab to it", [page, from = std::make_shared<int>(0)] {
            const int shown = ShownPageId();
            if (shown == page || (WalkDriver::FrontModal() && !MainMenu::IsMenuShown()))
                return WalkDriver::kDone;
            if (shown == 0 || shown == *from)
                return WalkDriver::kNotYet;
            *from = shown;
            return WalkKey{WXK_TAB};
        });
    }

    // The page answers Tab (the next page is shown) and Shift+Tab brings it
    // back. page 0: the page shown when the step comes.
    void AnswersTab(int page, const std::string& what)
    {
        auto at = std::make_shared<int>(page);
        D().Check(what + ": the page", [at] {
               if (*at == 0)
                   *at = ShownPageId();
               return *at != 0;
           })
            .Press(what + ": Tab", WXK_TAB)
            .Wait(what + ": the page answered Tab", [at] { return ShownPageId() != 0 && ShownPageId() != *at; },
                  std::chrono::seconds(10))
            .Press(what + ": Shift+Tab back", WXK_TAB, wxMOD_SHIFT)
            .Wait(what + ": back on the page", [at] { return ShownPageId() == *at; }, std::chrono::seconds(10));
    }

    // Opens the dialog from its page, unless it is open already.
    void Open(const DialogRoad& road, const std::string& what)
    {
        ToPage(road.page);
        auto open = road.isOpen;
        auto opening = road.opening;
        auto presses = std::make_shared<int>(0);
        D().Step(what + ": open", [open, opening, presses] {
            if (open())
                return WalkDriver::kDone;
            if (*presses > 12)
                return WalkDriver::kNotYet;
            const int key = opening((*presses)++);
            return key ? WalkKey{key} : WalkDriver::kNotYet;
        });
        // The toolkit tells the row of its focus once the dialog is shown.
        D().Wait(
            what + ": one row highlighted, the one with the focus",
            [] {
                SettingsList* list = FrontList();
                return !list || (Highlighted(list) >= 0 && Highlighted(list) == list->GetFocusIndex());
            },
            std::chrono::seconds(10));
        // As it opens (not when a case before left it open).
        if (road.onOpen)
            D().Check(what + ": as it opens", [presses, check = road.onOpen] { return *presses == 0 || check(); });
    }

    // Moves the focus to the row by Down, one key at a time; each Down moves
    // exactly one row.
    void FocusRow(Row row, const std::string& what)
    {
        if (row.kind == kAnyRow && row.id == wxID_ANY)
            return;
        D().Step(what + ": down to the row", [row, what, presses = std::make_shared<int>(0)] {
            SettingsList* list = FrontList();
            if (!list)
                return WalkDriver::kNotYet;
            const int want = row.id != wxID_ANY ? RowWithId(list, row.id) : FirstOfKind(list, row.kind);
            if (want < 0) {
                ADD_FAILURE() << what << ": the dialog has no such row";
                return WalkDriver::kDone;
            }
            const int at = Highlighted(list);
            if (at == want)
                return WalkDriver::kDone;
            if (++*presses > list->GetCount() + 1) {
                ADD_FAILURE() << what << ": Down never reached the row; " << Describe();
                return WalkDriver::kDone;
            }
            return WalkKey{WXK_DOWN};
        });
    }

    // One case: the dialog open, the row focused, the key, the outcome.
    void Case(const DialogRoad& road, const KeyCase& c)
    {
        const std::string what = road.name + ", " + KeyName(c.key) + " " + Name(c.outcome);
        Open(road, what);
        FocusRow(c.row, what);
        auto before = std::make_shared<int>(-1);
        auto dialog = std::make_shared<wxDialog*>(nullptr);
        D().Check(what + ": before", [before, dialog] {
            *before = Highlighted(FrontList());
            *dialog = WalkDriver::FrontModal();
            return true;
        });
        D().Press(what + ": the key", c.key, wxMOD_NONE);
        const Outcome outcome = c.outcome;
        const int pageAfter = c.pageAfter;
        D().Wait(
            what + ": the outcome",
            [=] {
                SettingsList* list = FrontList();
                switch (outcome) {
                case Outcome::Closed:
                    return !road.isOpen() && ShownPageId() != 0 && (pageAfter == 0 || ShownPageId() == pageAfter);
                case Outcome::Stays:
                    return road.isOpen() && Highlighted(list) == *before;
                case Outcome::Down:
                case Outcome::Up: {
                    if (!road.isOpen() || !list)
                        return false;
                    const int expected = Neighbour(list, *before, outcome == Outcome::Down ? 1 : -1);
                    return Highlighted(list) == expected && list->GetFocusIndex() == expected;
                }
                case Outcome::Keyboard:
                    return Modal<VirtualKeyboard>() != nullptr;
                }
                return false;
            },
            std::chrono::seconds(10));
        if (outcome == Outcome::Keyboard) {
            // The keyboard closes by its own cancel key; the dialog has the keys again.
            D().Press(what + ": Escape closes the keyboard", WXK_ESCAPE)
                .Wait(what + ": the dialog again, its row highlighted",
                      [=] { return road.isOpen() && Highlighted(FrontList()) == *before; }, std::chrono::seconds(10));
        }
        if (outcome == Outcome::Closed)
            AnswersTab(0, what);
    }

    void Cases(const DialogRoad& road)
    {
        for (const KeyCase& c : road.cases)
            Case(road, c);
        // Whatever a case left open is closed before the next dialog.
        D().Step(road.name + ": closed", [road] {
            if (!road.isOpen())
                return WalkDriver::kDone;
            return WalkKey{WXK_ESCAPE};
        });
    }

private:
    WalkDriver m_driver;
    bool m_skipMenu = false;
};

// ---- The program -------------------------------------------------------------------

class KeypadApp : public KorvalinApp {
public:
    using Script = std::function<void(Keypad&)>;
    explicit KeypadApp(Script script) : KorvalinApp(true), m_script(std::move(script)) {}

    bool OnInit() override
    {
        if (!KorvalinApp::OnInit())
            return false;
        m_keypad = std::make_unique<Keypad>([this](bool ok) { Done(ok); });
        m_script(*m_keypad);
        m_keypad->D().Press("F4 ends the program", WXK_F4);
        m_keypad->D().Start();
        return true;
    }

private:
    void Done(bool ok)
    {
        m_guard.Bind(wxEVT_TIMER, [this, ok](wxTimerEvent&) {
            if (ok && ++m_endTries < 600)
                return; // F4 was the last key: the program ends by itself
            if (ok)
                ADD_FAILURE() << "F4 did not end the program";
            test::EndTheProgramTurn(m_endTries, 1200);
        });
        m_guard.Start(100);
    }

    Script m_script;
    std::unique_ptr<Keypad> m_keypad;
    wxTimer m_guard;
    int m_endTries = 0;
};

int RunProgram(KeypadApp::Script script)
{
    auto* app = new KeypadApp(std::move(script));
    wxApp::SetInstance(app);
    std::string a0 = "korvalin", a1 = "--config_file=korvalin-sim.ini";
    char* argv[] = {a0.data(), a1.data(), nullptr};
    int argc = 2;
    return wxEntry(argc, argv);
}

// The run folder as scripts/run lays it out, with the project "survey": a
// task on the relay-board line over a 100 ohm-m half-space and its station,
// made by the program's own console before the window's start.
void LayOutRunFolder(const fs::path& dir)
{
    LayOutRunFolderWithField(dir, kClockScale,
                             "[Earth]\nModel = halfspace\nResistivity = 100\n[Signal]\nNoise = 0\n"
                             "[Electrodes]\nContact = 300\nBoard 1-64 = 0 0 0 / 1 0 0\n");
}

bool MakeSurveyProject(const fs::path& dir)
{
    const std::string line = std::string("cd '") + dir.string() + "' && printf 'P survey\\nT line1 line64_internal.xml " +
                             kProtocolFile + " 1 0 0 0 0 0\\nS 0\\nQ\\n' | '" + KORVALIN_PROGRAM +
                             "' --config_file=korvalin-sim.ini -n > console.log 2>&1";
    if (std::system(line.c_str()) != 0)
        return false;
    std::ifstream log(dir / "console.log");
    const std::string out((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return out.find("Created new station (ID = ") != std::string::npos;
}

int Count(const fs::path& db, const std::string& sql)
{
    sqlite3* h = nullptr;
    int n = -1;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(h);
    return n;
}

class KeypadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the keypad runs on a display (xvfb-run)";
        char tmpl[] = "/tmp/korvalin_keypad_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        LayOutRunFolder(m_dir);
        ASSERT_TRUE(MakeSurveyProject(m_dir)) << "the console made no survey project in " << m_dir;
        ASSERT_EQ(::chdir(m_dir.c_str()), 0);
    }
    void TearDown() override
    {
        std::error_code ec;
        if (::chdir("/") == 0 && !HasFailure())
            fs::remove_all(m_dir, ec);
        else if (HasFailure())
            std::fprintf(stderr, "keypad: the run folder is left in %s\n", m_dir.c_str());
    }
    void Run(KeypadApp::Script script)
    {
        EXPECT_EQ(RunProgram(std::move(script)), 0);
        EXPECT_EQ(GetProgramExitStatus() > 0 ? GetProgramExitStatus() : 0, 0);
    }
    fs::path ProjectDb() const { return m_dir / "media/mmcblk0p1/projects/survey/project.db"; }

    fs::path m_dir;
};

// The keys of the dialogs with settings rows, idle. Escape and the keypad's
// Cancel close from every kind of row (a number or name field included),
// Up and Down move one row over the rows that take the focus, Return opens
// the keyboard on a field and presses a button.
std::vector<DialogRoad> IdleDialogs()
{
    std::vector<DialogRoad> roads;
    // Escape from every row kind the dialog has. The keypad's cancel key
    // arrives as Escape (its key layer); the toolkit's own Cancel key code
    // has no key on this display, the widget tests send it.
    const auto cancels = [](std::vector<int> kinds) {
        std::vector<KeyCase> cases;
        for (int kind : kinds)
            cases.push_back({{kind}, WXK_ESCAPE, Outcome::Closed});
        return cases;
    };
    const auto moves = [](std::vector<int> kinds) {
        std::vector<KeyCase> cases;
        for (int kind : kinds)
            for (int key : {WXK_DOWN, WXK_UP})
                cases.push_back({{kind}, key, key == WXK_DOWN ? Outcome::Down : Outcome::Up});
        return cases;
    };
    const auto join = [](std::vector<KeyCase> a, const std::vector<KeyCase>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    // The active task's options: "Open" does not apply to the active task
    // (disabled), the menu opens on the first entry that does.
    const auto activeTaskThen = [](int key) {
        return [key](int) {
            auto* page = dynamic_cast<TasksPage*>(ShownPage());
            if (!page || WalkDriver::FrontModal())
                return key == WXK_RETURN && Modal<OptMenu>() ? int(WXK_RETURN) : 0;
            Task* task = page->GetList()->GetSelectedTask();
            return task && task->IsActive() ? int(WXK_F11) : int(WXK_DOWN);
        };
    };
    roads.push_back({"task options", kTaskListPage, activeTaskThen(WXK_F11),
                     [] { return Modal<OptMenu>() != nullptr; },
                     join(join(moves({kAnyRow}), cancels({kButton})), {{{kAnyRow}, WXK_F10, Outcome::Closed}}),
                     [] {
                         // Disabled entries first: the first enabled one is highlighted.
                         SettingsList* list = FrontList();
                         const int first = FirstFocusable(list);
                         EXPECT_GT(first, 0) << "the active task's menu starts with a disabled entry";
                         EXPECT_EQ(Highlighted(list), first) << Describe();
                         EXPECT_EQ(list->GetFocusIndex(), first);
                         return first > 0 && Highlighted(list) == first;
                     }});
    // Return on "Rename" (the first enabled entry) opens the name entry.
    roads.push_back({"name entry", kTaskListPage, activeTaskThen(WXK_RETURN),
                     [] { return Modal<EditTextDialog>() != nullptr; },
                     join(join(cancels({kText, kButton}), moves({kText, kButton})),
                          {{{kText}, WXK_RETURN, Outcome::Keyboard},
                           {{kButton, wxID_CANCEL}, WXK_RETURN, Outcome::Closed}}),
                     {}});
    roads.push_back({"power-off box", kProjectListPage, Keys({WXK_F12}), [] { return Modal<ZelDialog>() != nullptr; },
                     join(join(cancels({kButton}), moves({kButton})),
                          {{{kButton, wxID_NO}, WXK_RETURN, Outcome::Closed}}),
                     {}});
    roads.push_back({"new station", kProgressPage,
                     [](int) {
                         auto* page = dynamic_cast<ProgressPage*>(ShownPage());
                         if (!page || WalkDriver::FrontModal())
                             return 0;
                         return page->GetList()->GetSelectedKind() == ROW_NEW_STATION ? int(WXK_RETURN) : int(WXK_DOWN);
                     },
                     [] { return Modal<NewStationDlg>() != nullptr; },
                     join(join(cancels({kNumber, kButton}), moves({kNumber, kButton})),
                          {{{kNumber}, WXK_RETURN, Outcome::Keyboard},
                           {{kButton, wxID_CANCEL}, WXK_RETURN, Outcome::Closed},
                           {{kNumber}, WXK_F10, Outcome::Closed}}),
                     {}});
    roads.push_back({"pseudosection limits", kPseudosectionPage, Keys({WXK_F11}),
                     [] { return Modal<EditPseudosectionLimitsDialog>() != nullptr; },
                     join(join(cancels({kNumber, kButton}), moves({kNumber, kButton})),
                          {{{kNumber}, WXK_RETURN, Outcome::Keyboard},
                           {{kButton, wxID_CANCEL}, WXK_RETURN, Outcome::Closed},
                           {{kButton, wxID_OK}, WXK_RETURN, Outcome::Closed}}),
                     {}});
    roads.push_back({"save positions", kElectrodePositionsPage, Keys({WXK_F11}),
                     [] { return Modal<SaveDialog>() != nullptr; },
                     join(join(cancels({kText, kButton}), moves({kText, kButton})),
                          {{{kText}, WXK_RETURN, Outcome::Keyboard},
                           {{kButton, wxID_CANCEL}, WXK_RETURN, Outcome::Closed}}),
                     {}});
    // Home: the list's first row, "< Create New Task >". F10 takes the task
    // (last: the new task becomes the active one, and its receiver settings
    // are shown).
    roads.push_back({"task dialog", kTaskListPage, Keys({WXK_HOME, WXK_RETURN}),
                     [] { return Modal<TaskDialog>() != nullptr; },
                     join(join(cancels({kChoice, kNumber, kButton}), moves({kChoice, kNumber, kButton})),
                          {{{kNumber}, WXK_RETURN, Outcome::Keyboard},
                           {{kButton, wxID_CANCEL}, WXK_RETURN, Outcome::Closed},
                           {{kNumber}, WXK_F10, Outcome::Closed, TasksList::kReceiverSettingsPageId}}),
                     {}});
    return roads;
}

TEST_F(KeypadTest, EveryDialogAnswersEveryKeyFromEveryRowKindIdle)
{
    Run([](Keypad& k) {
        k.ToWelcome();
        // The navigation menu: Down and Up move one entry, F9's help closes on
        // Escape and the menu has the keys at once, Escape closes the menu.
        auto selected = std::make_shared<wxTreeItemId>();
        const auto menuItem = [] {
            return MainMenu::GetInstance() ? MainMenu::GetInstance()->GetTree()->GetSelection() : wxTreeItemId();
        };
        k.D().Press("Alt opens the menu", WXK_ALT)
            .Wait("the menu", [] { return MainMenu::IsMenuShown() && WalkDriver::FrontModal(); })
            .Check("the menu: its entry", [=] {
                *selected = menuItem();
                return selected->IsOk();
            })
            .Press("the menu: Down", WXK_DOWN)
            .Wait("the menu: one entry down",
                  [=] {
                      wxTreeCtrl* tree = MainMenu::GetInstance()->GetTree();
                      return menuItem() == tree->GetNextVisible(*selected);
                  })
            .Press("the menu: Up", WXK_UP)
            .Wait("the menu: back", [=] { return menuItem() == *selected; })
            .Press("the menu: F10 does nothing", WXK_F10)
            .Check("the menu: still open", [=] { return MainMenu::IsMenuShown() && menuItem() == *selected; })
            .Press("the menu: F9 help", WXK_F9)
            .Wait("the help in front",
                  [] { return WalkDriver::FrontModal() && WalkDriver::FrontModal() != MainMenu::GetInstance(); })
            .Press("the help: Escape", WXK_ESCAPE)
            .Wait("the menu in front again", [] { return WalkDriver::FrontModal() == MainMenu::GetInstance(); })
            .Press("the menu: Down at once", WXK_DOWN)
            .Wait("the menu answered the first key",
                  [=] { return menuItem() == MainMenu::GetInstance()->GetTree()->GetNextVisible(*selected); })
            .Press("the menu: Escape", WXK_ESCAPE)
            .Wait("the menu closed", [] { return !MainMenu::IsMenuShown() && ShownPageId() == WelcomePage::kId; });
        k.AnswersTab(WelcomePage::kId, "after the menu");
        k.D().Press("Alt again", WXK_ALT)
            .Wait("the menu again", [] { return MainMenu::IsMenuShown() && WalkDriver::FrontModal(); })
            .Press("the menu: Return on the shown page", WXK_RETURN)
            .Wait("the menu closed on its page",
                  [] { return !MainMenu::IsMenuShown() && ShownPageId() == WelcomePage::kId; });
        k.AnswersTab(WelcomePage::kId, "after Return in the menu");

        for (const DialogRoad& road : IdleDialogs())
            k.Cases(road);
    });
}

// F10 on each of the window's pages during a survey: the pause box takes the
// keys at once (Escape cancels even while the measurement is being stopped),
// shows the row that has the focus, and F10 resumes; the survey ends with
// every datapoint stored once.
TEST_F(KeypadTest, PauseFromEveryPageDuringASurvey)
{
    auto pages = std::make_shared<int>(0);
    Run([pages](Keypad& k) {
        k.ToWelcome();
        k.D().Press("F10 to the progress page", WXK_F10)
            .Wait("the progress page", [] { return ShownPageId() == kProgressPage; })
            .Wait("the start row", [] {
                auto* list = dynamic_cast<ProgressPage*>(ShownPage())->GetList();
                return list->GetSelectedKind() == ROW_START_MEASURING;
            });
        // The shock warning: Escape leaves the survey unstarted, Up and Down
        // move between its rows, F10 accepts.
        const auto warning = [] { return Modal<ElectricWarningDialog>() != nullptr; };
        DialogRoad start{"electric warning", kProgressPage, Keys({WXK_F10}), warning,
                         {{{kAnyRow}, WXK_ESCAPE, Outcome::Closed},
                          {{kAnyRow}, WXK_DOWN, Outcome::Down},
                          {{kAnyRow}, WXK_UP, Outcome::Up}},
                         {}};
        for (const KeyCase& c : start.cases)
            k.Case(start, c);
        // The last case left the warning open.
        k.D().Check("no survey yet", [] { return !MeasureMgr::IsRunning(); })
            .Wait("the warning", warning)
            .Press("F10 accepts the warning", WXK_F10)
            .Wait("the survey runs", [] { return !WalkDriver::FrontModal() && MeasureMgr::IsRunning(); },
                  std::chrono::seconds(60));

        // The box in front of what must not run during a survey: its one row
        // highlighted from the start; Escape, F10 and Return close it.
        DialogRoad running{"measurement running box", kPseudosectionPage, Keys({WXK_F11}),
                           [] {
                               wxDialog* d = WalkDriver::FrontModal();
                               return d && d->GetTitle() == GetStr(strid::ERROR_MEASUREMENT_RUNNING_DIALOG_TITLE);
                           },
                           {{{kAnyRow}, WXK_DOWN, Outcome::Down},
                            {{kAnyRow}, WXK_ESCAPE, Outcome::Closed},
                            {{kAnyRow}, WXK_F10, Outcome::Closed},
                            {{kButton, wxID_OK}, WXK_RETURN, Outcome::Closed}},
                           {}};
        k.Cases(running);

        // The page where the box once stayed dead: Escape at once, while the
        // measurement is still being stopped, cancels; the survey stays
        // stopped until started again.
        k.ToPage(kResultsPage);
        k.D().Press("Results: F10", WXK_F10)
            .Wait("Results: the pause box", [] { return Modal<PauseDialog>() != nullptr; })
            .Press("Results: Escape at once", WXK_ESCAPE)
            .Wait("Results: the box closed, the page shown", [] { return ShownPageId() == kResultsPage; });
        k.AnswersTab(kResultsPage, "Results after Escape");
        k.D().Wait("Results: the survey stopped", [] { return !MeasureMgr::IsRunning(); }, std::chrono::seconds(60))
            .Press("Results: F10 to the progress page", WXK_F10)
            .Wait("the progress page", [] { return ShownPageId() == kProgressPage; })
            .Wait("the start row again", [] {
                auto* list = dynamic_cast<ProgressPage*>(ShownPage())->GetList();
                return list->GetSelectedKind() == ROW_START_MEASURING;
            })
            .Press("F10 continues", WXK_F10)
            .Wait("the warning again", warning)
            .Press("F10 accepts", WXK_F10)
            .Wait("the survey runs again", [] { return !WalkDriver::FrontModal() && MeasureMgr::IsRunning(); },
                  std::chrono::seconds(60));

        k.D().Check("the window's pages", [pages] {
            *pages = int(AllPages().size());
            EXPECT_EQ(AllPages(), kPages);
            return true;
        });
        for (int page : kPages) {
            const std::string what = "page " + std::to_string(page);
            // The progress page's own pause puts the focus on Stop Measuring.
            const int first = page == kProgressPage ? PauseDialog::kStopId : PauseDialog::kResumeId;
            const int other = page == kProgressPage ? PauseDialog::kResumeId : PauseDialog::kStopId;
            k.D().Wait(what + ": the survey runs", [] { return MeasureMgr::IsRunning(); }, std::chrono::seconds(60));
            k.ToPage(page);
            k.D().Press(what + ": F10", WXK_F10)
                .Wait(what + ": the pause box", [] { return Modal<PauseDialog>() != nullptr; })
                .Wait(what + ": paused, its first row highlighted",
                      [first] {
                          PauseDialog* d = Modal<PauseDialog>();
                          SettingsList* list = FrontList();
                          return d && d->GetState() == PauseDialog::PAUSED &&
                                 Highlighted(list) == RowWithId(list, first) &&
                                 list->GetFocusIndex() == Highlighted(list);
                      },
                      std::chrono::seconds(60))
                .Press(what + ": Down", WXK_DOWN)
                .Wait(what + ": the other row highlighted",
                      [other] { return Highlighted(FrontList()) == RowWithId(FrontList(), other); })
                .Press(what + ": Up", WXK_UP)
                .Wait(what + ": the first row again",
                      [first] { return Highlighted(FrontList()) == RowWithId(FrontList(), first); })
                .Press(what + ": F10 resumes", WXK_F10)
                .Wait(what + ": running, its OK row highlighted, or closed by itself",
                      [] {
                          PauseDialog* d = Modal<PauseDialog>();
                          if (!d)
                              return MeasureMgr::IsRunning();
                          return d->GetState() == PauseDialog::RUNNING &&
                                 Highlighted(FrontList()) == RowWithId(FrontList(), wxID_OK);
                      },
                      std::chrono::seconds(60))
                .Step(what + ": Return on OK", [] {
                    if (!Modal<PauseDialog>())
                        return WalkDriver::kDone;
                    return WalkKey{WXK_RETURN};
                })
                .Wait(what + ": the progress page", [] { return ShownPageId() == kProgressPage; },
                      std::chrono::seconds(30));
            k.AnswersTab(kProgressPage, what);
        }
        k.D().Wait("the survey ends", [] { return !MeasureMgr::IsRunning() && !WalkDriver::FrontModal(); },
                   std::chrono::seconds(900));
    });
    EXPECT_EQ(*pages, 26);
    // Every datapoint of the protocol measured and stored once: one row per
    // datapoint, each ready, each channel's apparent resistivity once.
    const fs::path db = ProjectDb();
    const int points = Count(db, "SELECT COUNT(*) FROM DP_ABMN");
    EXPECT_GT(points, 0);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM DP_ABMN WHERE Ready <> 0"), points);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM (SELECT DPID, Channel FROM DPV WHERE DatatypeID = 2 "
                        "GROUP BY DPID, Channel HAVING COUNT(*) > 1)"),
              0);
    EXPECT_EQ(Count(db, "SELECT COUNT(DISTINCT DPID) FROM DPV WHERE DatatypeID = 2"), points);
}

} // namespace
} // namespace korvalin

int main(int argc, char** argv)
{
    return korvalin::test::RunWindowTests(argc, argv);
}
