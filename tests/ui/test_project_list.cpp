// The project list page on a data card in a temporary folder with real
// projects: rows, the option menu's rules, open/rename/delete acting on the
// selected folder, sorting by time, export to a USB stick of a test mount
// table in the background, and the measurement guard.

#include "tests/ui/frame_fixture.h"
#include "tests/ui/page_helpers.h"

#include "core/config_keys.h"
#include "core/utils.h"
#include "storage/log_slot.h"
#include "storage/project.h"
#include "storage/removable.h"
#include "support/file_size_limit.h"
#include "support/project_state.h"
#include "support/storage_fakes.h"
#include "ui/kit/edittextdlg.h"
#include "ui/measuring_calls.h"
#include "ui/opt_menu.h"
#include "ui/pages/projects/all_projects_page.h"
#include "ui/pages/projects/proj_list.h"

#include <utime.h>

#include <filesystem>
#include <fstream>

using namespace korvalin;
using namespace korvalin::test;

namespace fs = std::filesystem;

namespace {

// Stands in for the measuring side and reports a running measurement for as long as it is
// installed. StopMeasuring does nothing, so an action that tried to stop the measurement first
// would still find it running.
class Measuring : public MeasuringCalls {
public:
    bool IsRunning() override { return true; }
    void StopMeasuring() override {}
};

// The last name of a folder path (with or without its separator).
std::string Leaf(const std::string& path)
{
    // A path ending in a separator has an empty filename, so its parent is used instead:
    // "/card/projects/Line/" gives "/card/projects/Line" and then "Line", the same result as
    // without the separator.
    fs::path p(path);
    return (p.has_filename() ? p : p.parent_path()).filename().string();
}

// Builds a watcher step that answers a dialog with one button. The id is captured by value because
// the step runs later, after this function has returned.
ModalWatcher::Step Answer(int id)
{
    return [id](wxDialog& d) { Choose(d, id); };
}

// Gives each test its own data card folder, mount table and stick folder under m_dir. Projects are
// normally made before Show, which creates the page and its list; a test that changes folders or
// the mount table afterwards has to call list->Fill itself. Rows are addressed by project folder,
// because display names may repeat.
class ProjectListTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so each derived SetUp has to
        // ask again before it touches anything.
        if (IsSkipped())
            return;
        card = m_dir + "/card/projects";
        stick = m_dir + "/media/sda1";
        mounts = m_dir + "/mounts";
        // The project, mount table, media and export paths point into m_dir. The data card path is
        // a literal that has to match the mount point in the table row written below.
        WriteConfig(keys::kProjectsDirectoryPath, wxString::FromUTF8(card));
        WriteConfig(keys::kInstrumentMountsFilePath, wxString::FromUTF8(mounts));
        WriteConfig(keys::kInstrumentMediaDirPath, wxString::FromUTF8(m_dir + "/media"));
        WriteConfig(keys::kInstrumentDataCardPath, wxT("/media/mmcblk0p1"));
        WriteConfig(keys::kExportDirectoryPath, wxString::FromUTF8(stick));
        fs::create_directories(card);
        // The table starts with the data card alone and the stick folder does not exist yet, so a
        // test has no export medium until it calls MountStick. The temporary stream closes at the
        // end of the statement, which puts the row on disk before anything reads it.
        std::ofstream(mounts) << "/dev/mmcblk0p1 /media/mmcblk0p1 vfat rw 0 0\n";
        ResetState();
        // The earlier manager is kept because mm is a member of the fixture: the seam must not
        // point at it once the test object is gone.
        previousMM = g_measureManagerSeam.Set(&mm);
    }
    void TearDown() override
    {
        // Copies are waited for first, since a background copy would otherwise still be using
        // folders while the fixture is taken down. The fake manager stays installed until the base
        // TearDown has finished. After a skip, previousMM was never taken from the seam, so
        // putting it back would install null; that path therefore runs the base TearDown alone.
        if (!IsSkipped()) {
            Project::WaitForCopies();
            FrameTest::TearDown();
            g_measureManagerSeam.Set(previousMM);
            ResetState();
            return;
        }
        FrameTest::TearDown();
    }
    static void ResetState() { ResetProjectState(); }
    // Creates the stick folder and appends its row, keeping the data card's row. A second call
    // would add a second row, so a caller that repeats it rewrites the table first.
    void MountStick()
    {
        fs::create_directories(stick);
        std::ofstream(mounts, std::ios::app) << "/dev/sda1 " << stick << " vfat rw 0 0\n";
    }
    // A project made as the list makes one (folder named after name).
    std::string Make(const char* name)
    {
        // The folder path is the handle the other helpers take. A failure is recorded without
        // ending the test, and the caller gets an empty string.
        std::unique_ptr<Project> p(Project::CreateNew(name, "test"));
        EXPECT_TRUE(p);
        return p ? std::string(p->GetDirectoryPath().utf8_str()) : std::string();
    }
    // The Project object is local and goes away on return. What lasts is the active mark, which
    // ActiveFolder reads back through a new object.
    void Activate(const std::string& folder)
    {
        Project p;
        p.SetFolder(wxString::FromUTF8(folder));
        p.ReadName();
        ASSERT_TRUE(p.MakeActive(true));
    }
    std::string ActiveFolder()
    {
        // Returns an empty string when no active project can be opened, so comparing with a folder
        // fails cleanly instead of reading through null.
        std::unique_ptr<Project> p(Project::OpenActive("test", false));
        return p ? std::string(p->GetDirectoryPath().utf8_str()) : std::string();
    }
    // page and list are null until this has run, so Select, RowOf and Column must come after it.
    void Show()
    {
        page = ShowPage<AllProjectsPage>(7018, strid::PROJECTS_LABEL, "PROJECTS");
        list = page->GetList();
    }
    // The row whose project lives in folder (-1: none).
    long RowOf(const std::string& folder)
    {
        // Item data holds an index into GetProjects, which need not equal the row number once the
        // list is sorted. Negative data marks a row without a project and is tested before it is
        // used as an index.
        for (long r = 0; r < list->GetItemCount(); ++r) {
            const long data = long(list->GetItemData(r));
            if (data >= 0 && list->GetProjects()[size_t(data)].GetDirectoryPath().utf8_str() == folder)
                return r;
        }
        return -1;
    }
    // The assertion leaves this helper alone, not the calling test. Settle lets the selection
    // events be handled before the next key is sent.
    void Select(const std::string& folder)
    {
        const long r = RowOf(folder);
        ASSERT_GE(r, 0) << folder;
        list->SelectRow(r);
        Settle();
    }
    std::vector<wxString> Column(int col)
    {
        std::vector<wxString> out;
        for (long r = 0; r < list->GetItemCount(); ++r)
            out.push_back(list->GetItemText(r, col));
        return out;
    }
    // Reads the whole file, so a comparison with "Ridge" would also notice a trailing line break.
    // A missing file reads as an empty string.
    static std::string NameFile(const std::string& folder)
    {
        std::ifstream in(folder + "/project_name.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string card, stick, mounts;
    FakeMeasureManager mm;
    MeasureManagerCalls* previousMM = nullptr;
    AllProjectsPage* page = nullptr;
    ProjList* list = nullptr;
};

TEST_F(ProjectListTest, EmptyCardOffersOnlyCreateAndEnterMakesProject1Active)
{
    Show();
    EXPECT_EQ(Column(0), (std::vector<wxString>{wxT("< Create New Project >")}));
    SendKey(list, WXK_RETURN);
    Settle();
    EXPECT_EQ(gotos, (std::vector<int>{7020}));
    // Reading the file shows that the activation reached the card. Only the last folder name is
    // compared, since the path before it is a temporary one.
    std::ifstream activeFile(card + "/active_project.txt");
    const std::string made(std::istreambuf_iterator<char>(activeFile), {});
    EXPECT_EQ(Leaf(made), "Project1") << made;
    // The activation notice refills every page.
    page->DoOnNewProject();
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(list->GetItemText(1), wxT("Project1"));
    // GetItem fills in just the fields named by the mask, so the row and the image mask have to be
    // set before the call.
    wxListItem item;
    item.SetId(1);
    item.SetMask(wxLIST_MASK_IMAGE);
    list->GetItem(item);
    EXPECT_EQ(item.GetImage(), ProjList::kActiveProjectImage);
    EXPECT_EQ(list->GetItemFont(1).GetStyle(), wxFONTSTYLE_ITALIC);
    EXPECT_FALSE(list->GetItemText(1, 1).empty());
}

TEST_F(ProjectListTest, MenuEntriesFollowActiveCountAndMedium)
{
    struct Case {
        bool selectActive;
        int projects;
        bool medium;
        // open, delete, export, rename, create
        std::vector<bool> enabled;
    };
    // Rename and create stay enabled throughout. Open and delete need a project that is not
    // active, and export needs a mounted medium as well: Beta without a stick gives open and
    // delete but no export, while Alpha with a stick still gives none of the three.
    const Case cases[] = {
        {true, 1, false, {false, false, false, true, true}},
        {true, 2, true, {false, false, false, true, true}},
        {false, 2, false, {true, true, false, true, true}},
        {false, 2, true, {true, true, true, true, true}},
    };
    // The order matters twice: it matches the flags in Case::enabled, and it is the order in which
    // the menu is expected to list its rows.
    const int ids[] = {ProjList::kOpenCommand, ProjList::kDeleteCommand, ProjList::kExportCommand,
                       ProjList::kRenameCommand, ProjList::kCreateCommand};
    const std::string a = Make("Alpha");
    const std::string b = Make("Beta");
    Activate(a);
    Show();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.selectActive << " " << c.projects << " " << c.medium);
        // Cases run on what the previous one left. The first removes Beta from disk; the second
        // finds the folder missing and puts back a bare folder, registered through AddToList, so
        // that two projects are listed again.
        if (c.projects == 1)
            fs::remove_all(b), Project::ReleaseAll();
        else if (!fs::exists(b))
            fs::create_directories(b), Project::AddToList(wxString::FromUTF8(b));
        // Opening without append empties the table, which unmounts the stick of the case before.
        // Its folder stays on disk, so the third case also shows that the mount table decides
        // about export, not the existence of the folder.
        std::ofstream(mounts) << "/dev/mmcblk0p1 /media/mmcblk0p1 vfat rw 0 0\n";
        if (c.medium)
            MountStick();
        // Beta may have gone or come back since the last fill, and Select looks rows up in the
        // filled list.
        list->Fill();
        Select(c.selectActive ? a : b);
        std::vector<bool> enabled;
        std::vector<int> rows;
        ModalScript script;
        // The entries are read while the menu is open, because the dialog is usable only inside
        // this step. Escape then closes it without running a command, so the case changes nothing
        // for the next one.
        script.Then([&](wxDialog& d) {
            auto& menu = dynamic_cast<OptMenu&>(d);
            EXPECT_EQ(d.GetTitle(), wxT("Project Options"));
            rows = MenuRows(d);
            for (int id : ids)
                enabled.push_back(menu.IsItemEnabled(id));
            Press(&d, WXK_ESCAPE);
        });
        script.Start();
        SendKey(list, WXK_F11);
        Settle();
        // Disabled entries are still listed: the five rows are the same in each case and only
        // their enabled state differs.
        EXPECT_EQ(rows, std::vector<int>(std::begin(ids), std::end(ids)));
        EXPECT_EQ(enabled, c.enabled);
    }
    // On the create row only create is offered.
    list->SelectRow(0);
    std::vector<int> rows;
    ModalScript script;
    script.Then([&](wxDialog& d) {
        rows = MenuRows(d);
        Press(&d, WXK_ESCAPE);
    });
    script.Start();
    SendKey(list, WXK_F11);
    Settle();
    // Here the other four entries are missing altogether, not merely disabled as they are for an
    // active project.
    EXPECT_EQ(rows, (std::vector<int>{ProjList::kCreateCommand}));
}

TEST_F(ProjectListTest, EqualNamesOpenRenameAndDeleteTheSelectedFolder)
{
    const std::string first = Make("Line");
    const std::string second = Make("Line"); // folder Line_1, the same display name
    // This name differs from the others in case alone. Three projects and the create row make the
    // four rows expected below.
    const std::string third = Make("line");
    ASSERT_NE(first, second);
    Show();
    ASSERT_EQ(list->GetItemCount(), 4);

    // Two rows read "Line", so an action that looked its project up by name could open the first
    // one. The check therefore compares folders.
    Select(second);
    SendKey(list, WXK_RETURN);
    Settle();
    EXPECT_EQ(ActiveFolder(), second);
    EXPECT_EQ(gotos, (std::vector<int>{7020}));
    // Refilled, the selection stays on the folder opened.
    EXPECT_EQ(list->GetFirstSelected(), RowOf(second));
    EXPECT_EQ(list->GetItemFont(RowOf(second)).GetStyle(), wxFONTSTYLE_ITALIC);
    EXPECT_NE(list->GetItemFont(RowOf(first)).GetStyle(), wxFONTSTYLE_ITALIC);

    Select(third);
    // One step answers one dialog, in order: first the option menu, then the name dialog it opens.
    // The script starts before the key is sent because a modal dialog holds up the code that
    // opened it.
    ModalScript rename;
    rename.Then([](wxDialog& d) { ChooseInMenu(d, ProjList::kRenameCommand); });
    rename.Then([](wxDialog& d) {
        auto* name = dynamic_cast<TextSetting*>(d.FindWindow(EditTextDialog::kNameId));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->GetStringValue(), wxT("line"));
        name->SetValue(wxT("Ridge"));
        Choose(d, wxID_OK, EditTextDialog::kListId);
    });
    rename.Start();
    SendKey(list, WXK_F11);
    Settle();
    EXPECT_TRUE(rename.Done());
    // Renaming rewrites the name file and leaves the folder alone, which is why RowOf(third) still
    // finds the row under its new text.
    EXPECT_EQ(NameFile(third), "Ridge");
    EXPECT_EQ(NameFile(first), "Line");
    EXPECT_TRUE(fs::exists(third)); // the folder keeps its name
    EXPECT_EQ(list->GetItemText(RowOf(third)), wxT("Ridge"));

    Select(first);
    ModalScript del;
    del.Then([](wxDialog& d) { Choose(d, wxID_YES); });
    del.Start();
    ListKey(list, WXK_DELETE);
    Settle();
    EXPECT_TRUE(del.Done());
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_TRUE(fs::exists(third));
    // Four rows less the deleted project leave three: the create row, the second "Line" and
    // "Ridge".
    EXPECT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(RowOf(first), -1);
}

TEST_F(ProjectListTest, BlankRenameKeepsTheNameAndNoKeepsTheProject)
{
    const std::string a = Make("Alpha");
    const std::string b = Make("Beta");
    Activate(a);
    Show();
    Select(b);
    ModalScript rename;
    rename.Then([](wxDialog& d) { ChooseInMenu(d, ProjList::kRenameCommand); });
    rename.Then([](wxDialog& d) {
        // A name made of blanks counts as no name: OK closes the dialog, but both the name file
        // and the row keep "Beta".
        dynamic_cast<TextSetting*>(d.FindWindow(EditTextDialog::kNameId))->SetValue(wxT("   "));
        Choose(d, wxID_OK, EditTextDialog::kListId);
    });
    rename.Start();
    SendKey(list, WXK_F11);
    Settle();
    EXPECT_TRUE(rename.Done());
    EXPECT_EQ(NameFile(b), "Beta");
    EXPECT_EQ(list->GetItemText(RowOf(b)), wxT("Beta"));

    // Delete by the keypad's Cancel key, answered No.
    wxString asked;
    // The question has to contain the project's name, so that the user can see what would be
    // deleted, and No must leave the folder in place.
    ModalScript no;
    no.Then([&](wxDialog& d) {
        asked = MessageOf(d);
        Choose(d, wxID_NO);
    });
    no.Start();
    ListKey(list, WXK_CANCEL);
    Settle();
    EXPECT_TRUE(no.Done());
    EXPECT_NE(asked.Find(wxT("Beta")), wxNOT_FOUND);
    EXPECT_TRUE(fs::exists(b));
    // The active project is never deleted, and nothing is asked.
    Select(a);
    ListKey(list, WXK_DELETE);
    Settle();
    // No script is running here, so a question would still be open as the active modal dialog.
    // Null shows that the key was ignored without asking.
    EXPECT_EQ(ActiveModal(), nullptr);
    EXPECT_TRUE(fs::exists(a));
}

TEST_F(ProjectListTest, SortsByTimeWithAnUnreadableDatabaseAmongEquals)
{
    const std::string older = Make("Bravo");
    const std::string newer = Make("Alpha");
    const std::string broken = Make("Charlie");
    // The time column follows the modification time of project.db. Projects made within one test
    // could share the same second, so explicit times are set; these lie 50,000,000 seconds apart,
    // more than a year and a half.
    auto setTime = [](const std::string& folder, time_t t) {
        utimbuf times{t, t};
        ASSERT_EQ(::utime((folder + "/project.db").c_str(), &times), 0);
    };
    setTime(older, 1700000000);
    setTime(newer, 1750000000);
    // Without its database file the project is still listed, with an empty time cell.
    fs::remove(broken + "/project.db");
    Show();
    const wxString create = wxT("< Create New Project >");
    // The first fill sorts by name although Bravo was made before Alpha, and the create row stays
    // on top outside the sorting.
    EXPECT_EQ(Column(0), (std::vector<wxString>{create, wxT("Alpha"), wxT("Bravo"), wxT("Charlie")}));
    EXPECT_TRUE(list->GetItemText(RowOf(broken), 1).empty());

    // Right: sort by the second column; Left: the other direction.
    ListKey(list, WXK_RIGHT);
    ASSERT_EQ(list->GetSortColumn(), 1);
    const std::vector<wxString> up = Column(0);
    EXPECT_EQ(up.front(), create);
    // Compares positions only. The place of Charlie, which has no time, is deliberately left open
    // in both directions; a name that is absent counts as standing at the end.
    auto before = [&](const std::vector<wxString>& rows, const wxString& a, const wxString& b) {
        return std::find(rows.begin(), rows.end(), a) < std::find(rows.begin(), rows.end(), b);
    };
    EXPECT_TRUE(before(up, wxT("Bravo"), wxT("Alpha")));
    ListKey(list, WXK_LEFT);
    const std::vector<wxString> down = Column(0);
    EXPECT_EQ(down.front(), create);
    EXPECT_TRUE(before(down, wxT("Alpha"), wxT("Bravo")));
    EXPECT_EQ(list->GetColumnImage(1), list->GetSortDownImage());
}

// Starts each test in the state where export is allowed: the project Line is selected, a different
// one is active and the stick is mounted. The mounting comes before Show, and the selection after
// it, because Select needs the filled list.
class ProjectExportTest : public ProjectListTest {
protected:
    void SetUp() override
    {
        ProjectListTest::SetUp();
        if (IsSkipped())
            return;
        active = Make("Active");
        line = Make("Line");
        Activate(active);
        // The file lies two folders deep, so a copy that did not descend into subfolders would
        // miss it.
        fs::create_directories(line + "/RawData/1");
        std::ofstream(line + "/RawData/1/raw.bin", std::ios::binary) << std::string(kRawSize, 'r');
        MountStick();
        Show();
        Select(line);
        // The copy is expected on the stick under the project's folder name, not under its display
        // name.
        target = stick + "/" + Leaf(line);
    }
    // Export through the menu with the watcher's answers; waits for the end
    // of the background copy while the window keeps turning.
    void Export(ModalWatcher& watcher)
    {
        // The caller has already queued its answers, so the menu choice has to go in front of
        // them. The watcher must be running before the key opens the first dialog.
        watcher.First([](wxDialog& d) { ChooseInMenu(d, ProjList::kExportCommand); });
        watcher.Start();
        SendKey(list, WXK_F11);
        // Both conditions are needed: IsExporting is also false before the copy begins, and the
        // watcher is done only once the closing message has been answered. The time limit turns a
        // hanging copy into a failure.
        EXPECT_TRUE(Until([&] { return watcher.Done() && !list->IsExporting(); }, std::chrono::seconds(60)));
        Settle();
    }
    // 4 << 20 is 4,194,304 bytes, and the failure test halves it to 2,097,152 so that this one
    // file cannot be written in full.
    static constexpr size_t kRawSize = 4 << 20;
    std::string active, line, target;
};

TEST_F(ProjectExportTest, CopiesInTheBackgroundAndSaysWhere)
{
    wxString question, told;
    bool progressShown = false;
    bool loopTurned = false;
    ModalWatcher watcher;
    watcher.Then([&](wxDialog& d) {
        question = MessageOf(d);
        Choose(d, wxID_YES);
        // Queued now, handled while the copy runs: the window is not blocked.
        wxTheApp->CallAfter([&] {
            loopTurned = true;
            // A fast disk may finish the copy before this runs, so a finished export is accepted
            // in place of a visible progress display.
            progressShown = list->GetExportProgress() != nullptr || !list->IsExporting();
        });
    });
    watcher.Then([&](wxDialog& d) {
        told = MessageOf(d);
        Choose(d, wxID_OK);
    });
    Export(watcher);
    EXPECT_EQ(question, GetStr(strid::EXPORT_PROJECT_CONFIRM_DIALOG_TEXT));
    EXPECT_TRUE(loopTurned);
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(told, FormatStr(strid::EXPORT_PROJECT_SUCCESS_DIALOG_TEXT, wxT("filename"),
                              wxString::FromUTF8(target)));
    EXPECT_EQ(fs::file_size(target + "/RawData/1/raw.bin"), kRawSize);
    EXPECT_TRUE(fs::exists(target + "/project.db"));
}

TEST_F(ProjectExportTest, OverwriteLeavesNoStaleFileAndNoKeepsTheOldCopy)
{
    // The earlier copy holds a file the project does not have. Merging the new copy into it would
    // leave that file behind.
    fs::create_directories(target + "/old");
    std::ofstream(target + "/old/stale.txt") << "stale";
    {
        // No: nothing copied, the path forgotten.
        wxString asked;
        // An existing target brings a second question after the export question, so two answers
        // are queued and no closing message is expected.
        ModalWatcher watcher;
        watcher.Then(Answer(wxID_YES));
        watcher.Then([&](wxDialog& d) {
            asked = MessageOf(d);
            Choose(d, wxID_NO);
        });
        Export(watcher);
        EXPECT_EQ(asked, FormatStr(strid::EXPORT_PROJECT_CONFIRM_OVERWRITE_DIALOG_TEXT, wxT("filename"),
                                   wxString::FromUTF8(target)));
        EXPECT_TRUE(list->GetExportPath().empty());
        EXPECT_TRUE(fs::exists(target + "/old/stale.txt"));
        // The missing database shows that the copying does not begin before the overwrite question
        // has been answered.
        EXPECT_FALSE(fs::exists(target + "/project.db"));
    }
    ModalWatcher watcher;
    // The three answers go to the export question, the overwrite question and the closing message.
    watcher.Then(Answer(wxID_YES)).Then(Answer(wxID_YES)).Then(Answer(wxID_OK));
    Export(watcher);
    EXPECT_FALSE(fs::exists(target + "/old"));
    EXPECT_EQ(fs::file_size(target + "/RawData/1/raw.bin"), kRawSize);
    // The target must be the sole entry on the stick, so a temporary or set-aside folder used
    // during the replacement has to be gone by the end.
    for (const auto& entry : fs::directory_iterator(stick))
        EXPECT_EQ(entry.path(), target) << "left beside the copy";
}

TEST_F(ProjectExportTest, FailedCopyKeepsTheOldCopyAndSaysSo)
{
    fs::create_directories(target);
    std::ofstream(target + "/keep.txt") << "old copy";
    wxString told;
    ModalWatcher watcher;
    watcher.Then(Answer(wxID_YES)).Then(Answer(wxID_YES)).Then([&](wxDialog& d) {
        told = MessageOf(d);
        Choose(d, wxID_OK);
    });
    {
        // The limit holds for this block alone. Export returns after the background copy has
        // ended, so the whole copy runs under it and the checks below do not.
        FileSizeLimit full(kRawSize / 2);
        Export(watcher);
    }
    EXPECT_EQ(told, GetStr(strid::EXPORT_PROJECT_ERROR_DIALOG_TEXT));
    // The overwrite was agreed to, yet the old copy must survive: it may be given up only once the
    // new one is complete.
    EXPECT_TRUE(fs::exists(target + "/keep.txt"));
    EXPECT_FALSE(fs::exists(target + "/RawData"));
    for (const auto& entry : fs::directory_iterator(stick))
        EXPECT_EQ(entry.path(), target) << "left beside the copy";
}

TEST_F(ProjectListTest, RunningMeasurementBlocksEveryAction)
{
    const std::string a = Make("Alpha");
    const std::string b = Make("Beta");
    Activate(a);
    MountStick();
    Show();
    Measuring measuring;
    // measuring is declared first, so it outlives the scope that hands it out.
    ScopedMeasuringCalls scope(measuring);
    struct Action {
        const char* name;
        long row; // -1: the project Beta
        std::function<void()> run;
    };
    // Rename and export are called directly, without the menu, so the guard has to sit in the
    // actions themselves.
    const Action actions[] = {
        {"create", 0, [&] { SendKey(list, WXK_RETURN); }},
        {"open", -1, [&] { SendKey(list, WXK_RETURN); }},
        {"delete", -1, [&] { ListKey(list, WXK_DELETE); }},
        {"rename", -1, [&] { list->OnRename(); }},
        {"export", -1, [&] { list->OnExport(); }},
    };
    for (const Action& action : actions) {
        SCOPED_TRACE(action.name);
        // Beta is not active and the stick is mounted, so the running measurement is the one
        // reason left for refusing these actions.
        if (action.row == 0)
            list->SelectRow(0);
        else
            Select(b);
        wxString said;
        ModalWatcher watcher;
        watcher.Then([&](wxDialog& d) {
            said = MessageOf(d);
            Choose(d, wxID_OK);
        });
        watcher.Start();
        action.run();
        Settle();
        EXPECT_TRUE(watcher.Done());
        EXPECT_EQ(said, GetStr(strid::ERROR_MEASUREMENT_RUNNING_DIALOG_TEXT));
    }
    // Nothing may have happened behind the messages: Alpha is still active, Beta is neither
    // deleted, renamed nor exported, and the count of two shows that no project was created.
    EXPECT_EQ(ActiveFolder(), a);
    EXPECT_TRUE(fs::exists(b));
    EXPECT_EQ(NameFile(b), "Beta");
    EXPECT_FALSE(fs::exists(stick + "/" + Leaf(b)));
    ProjectArray all;
    EXPECT_EQ(Project::GetProjectList(all, false), 2);
    EXPECT_TRUE(gotos.empty());
}

TEST_F(ProjectListTest, HelpKeyShowsTheTwoPagesAndHeadersFitInEveryLanguage)
{
    Show();
    wxString shown;
    ModalScript script;
    script.Then([&](wxDialog& d) {
        shown = ReadHelp(d).text;
        d.EndModal(wxID_OK);
    });
    script.Start();
    SendKey(list, WXK_F9);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(shown.StartsWith(wxT("Projects|Data are organised")));
    EXPECT_NE(shown.Find(wxT("|TIP|Use the left arrow key")), wxNOT_FOUND);

    // Each language gets a newly built list, so its headings and create row are made after the
    // switch.
    for (const char* lang : kAllLanguages) {
        SCOPED_TRACE(lang);
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));
        ProjList fresh(Frame());
        fresh.Fill();
        wxClientDC dc(&fresh);
        // A device context does not measure with the list's font by itself, and another font would
        // give widths that say nothing about the columns.
        dc.SetFont(fresh.GetFont());
        // A heading 100 pixels wide needs a column of at least 124.
        for (int col = 0; col < fresh.GetColumnCount(); ++col) {
            wxListItem item;
            item.SetMask(wxLIST_MASK_TEXT);
            fresh.GetColumn(col, item);
            // Room for the sort arrow beside the heading.
            EXPECT_LE(dc.GetTextExtent(item.GetText()).x + 24, fresh.GetColumnWidth(col)) << item.GetText();
        }
        EXPECT_LE(dc.GetTextExtent(fresh.GetItemText(0)).x + 8, fresh.GetColumnWidth(0));
        if (std::string(lang) == "ger") {
            fresh.SetSize(Frame()->GetClientSize());
            fresh.Raise();
            SaveScreenshot(&fresh, wxT("/tmp/korvalin_project_list_ger.png"));
        }
    }
    // The language outlasts this list, so it is set back to English before the second picture and
    // for the tests that follow.
    SetLanguage(StringToLanguageCode(wxT("eng")));
    Make("Line 12 roll-along");
    list->Fill();
    SaveScreenshot(Frame(), wxT("/tmp/korvalin_project_list.png"));
}

} // namespace
