/*
 * Drives the project list against a real folder tree in a temporary place, and checks the outcome
 * twice: through what Project answers and through the files and folders left on disk. The list,
 * the active folder and the configured paths are process-wide and kept once read, so within a test
 * the order of placing folders, reading the list and forgetting state decides what is seen. The
 * fixture empties that state before and after a test. Activations are observed from outside, by
 * the counter in the fake measure manager and by messages landing in a thread object's mailbox.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/zel_thread.h"
#include "projects_env.h"

namespace fs = std::filesystem;

namespace korvalin {
namespace {

using test::ReadTextFile;
using test::Std;
using test::WriteTextFile;
using test::Wx;

class ProjectList : public test::ProjectsEnv {
protected:
    // The result is sorted, so tests can compare it with a literal list whatever order
    // GetProjectList uses. Duplicates are kept, which makes a project listed twice show up as a
    // mismatch.
    std::vector<std::string> Names(bool includeTemplates) const
    {
        ProjectArray list;
        Project::GetProjectList(list, includeTemplates);
        std::vector<std::string> names;
        for (size_t i = 0; i < list.GetCount(); ++i)
            names.push_back(Std(list[i].GetDisplayName()));
        std::sort(names.begin(), names.end());
        return names;
    }

    // Looks at one level only and includes plain files and dot names. Directory order is
    // unspecified, hence the sort. A missing directory makes the iterator throw, which ends the
    // test as a failure.
    std::vector<std::string> EntriesOf(const std::string& dir) const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The caller owns the project. A null name asks for a generated one. A failed creation is
    // recorded but does not stop the test, so null still comes back and a caller that must not go
    // on needs its own ASSERT.
    std::unique_ptr<Project> Make(const char* name)
    {
        std::unique_ptr<Project> p(Project::CreateNew(name, "test"));
        EXPECT_TRUE(p) << (name ? name : "(unnamed)");
        return p;
    }

    std::string ActiveFileText() const { return ReadTextFile(projects + "/active_project.txt"); }
};

// A worker that is never started: broadcasts still land in its mailbox.
class Listener : public ZelThread {
public:
    Listener() : ZelThread(L"Listener", 0) {}
    bool ThreadFunc() override { return false; }
    // Empties the mailbox and takes ownership of the messages, keeping just their types. A second
    // call therefore reports what arrived since the first.
    std::vector<int> Taken()
    {
        std::vector<int> types;
        Message* m = nullptr;
        while (GetMessage(&m, 0) && m) {
            types.push_back(m->type);
            delete m;
            // Cleared so that the loop condition judges what the next GetMessage call delivers,
            // not the pointer just deleted.
            m = nullptr;
        }
        return types;
    }
};

TEST_F(ProjectList, NoProjectsFolderThenFirstProjectIsMadeAndActivated)
{
    // Reading the list creates the missing projects folder as a side effect, which the next check
    // relies on.
    EXPECT_EQ(Names(true).size(), 0u);
    EXPECT_TRUE(fs::is_directory(projects));

    // With false as second argument nothing is made: the answer is null, and the folder stays
    // empty, without even an active_project.txt.
    EXPECT_EQ(Project::OpenActive("x", false), nullptr);
    EXPECT_EQ(EntriesOf(projects).size(), 0u);

    // Has to exist before the activation, or the broadcast would find no mailbox of its own to
    // land in.
    Listener listener;
    // Any value but -1 will do; it lets the later check tell a forgotten id from one that was
    // never set.
    Project::SetCachedActiveTaskID(17);
    std::unique_ptr<Project> active(Project::OpenActive("Instrument", true));
    ASSERT_TRUE(active);
    EXPECT_EQ(Std(active->GetDisplayName()), "Project1");
    EXPECT_EQ(Std(active->GetDirectoryPath()), ProjectPath("Project1") + "/");
    EXPECT_TRUE(active->IsActive());
    EXPECT_TRUE(active->IsValid());
    EXPECT_EQ(Std(active->GetDB().GetOwner()), "Instrument");

    // The layout on the card.
    EXPECT_EQ(ActiveFileText(), ProjectPath("Project1") + "/");
    EXPECT_EQ(ReadTextFile(ProjectPath("Project1") + "/project_name.txt"), "Project1");
    EXPECT_TRUE(fs::is_directory(ProjectPath("Project1") + "/RawData"));
    test::RawDb db(ProjectPath("Project1") + "/project.db");
    EXPECT_NE(db.Scalar("SELECT max(Version) FROM ProjectSchemaVersion;"), "<none>");

    // Told everyone: measure manager, workers, measuring log; task id forgotten.
    EXPECT_EQ(mm.projectActivations, 1);
    EXPECT_EQ(listener.Taken(), std::vector<int>{MSG_PROJECT_ACTIVATED});
    EXPECT_EQ(Project::GetCachedActiveTaskID(), -1);
    Log::ProjectAccess log;
    ASSERT_NE(log.Get(), nullptr);
    EXPECT_EQ(Std(log.Get()->GetDirectoryPath()), ProjectPath("Project1") + "/");
    // The log reaches the same folder under an owner name different from the one handed to
    // OpenActive above.
    EXPECT_EQ(Std(log.Get()->GetDB().GetOwner()), "Log initial");
}

TEST_F(ProjectList, NewNamesSkipFoldersAndFilesInTheWay)
{
    // Both the plain name and its first numbered variant are taken, so the search goes Line,
    // Line_1, Line_2 and stops at the third.
    MakeFolder("Line");
    MakeFolder("Line_1");
    auto a = Make("Line");
    EXPECT_EQ(Std(a->GetDisplayName()), "Line_2");
    // A plain file blocks a name just as a folder does: with Line to Line_2 now in use and Line_3
    // a file, the next free name is Line_4.
    WriteTextFile(ProjectPath("Line_3"), "a plain file");
    auto b = Make("Line");
    EXPECT_EQ(Std(b->GetDisplayName()), "Line_4");
    EXPECT_TRUE(fs::is_regular_file(ProjectPath("Line_3")));

    // Unnamed projects count from Project1 without an underscore. The file occupies that name, so
    // the null name below yields Project2.
    WriteTextFile(ProjectPath("Project1"), "in the way");
    auto c = Make(nullptr);
    EXPECT_EQ(Std(c->GetDisplayName()), "Project2");
    EXPECT_TRUE(fs::exists(ProjectPath("Project2") + "/project.db"));
}

// The typed text survives unchanged as display name and in the name file, while the folder gets a
// cleaned form. In "../../escape" just the slashes become underscores; a name made of dots alone
// has its dots replaced too, so ".." turns into "__".
TEST_F(ProjectList, TypedNamesNeverLeaveTheProjectsFolder)
{
    struct Case {
        const char* typed;
        const char* folder;
    };
    const Case cases[] = {
        {"../../escape", ".._.._escape"},  // what the file-name cleaning makes of it
        {"a/b", "a_b"},
        {"..", "__"},
        {".", "_"},
        {"tab\tname", "tab_name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        auto p = Make(c.typed);
        ASSERT_TRUE(p);
        EXPECT_EQ(Std(p->GetDisplayName()), c.typed);
        // The directory path ends in a slash, so parent_path() here merely strips it: "x/a_b/"
        // becomes "x/a_b". The next line takes the real parent.
        const fs::path folder = fs::path(Std(p->GetDirectoryPath())).parent_path();
        // Fails if a separator or dot name had reached the path, since the folder would then sit
        // deeper or higher than directly below projects.
        EXPECT_EQ(folder.parent_path(), fs::path(projects));
        EXPECT_EQ(folder.filename().string(), c.folder);
        EXPECT_EQ(ReadTextFile(folder.string() + "/project_name.txt"), c.typed);
    }
    // Nothing beside the card's folders (and the configuration, once written).
    for (const std::string& e : EntriesOf(Root()))
        EXPECT_TRUE(e == "card" || e == "korvalin.conf") << e;
    EXPECT_EQ(EntriesOf(Root() + "/card"), std::vector<std::string>{"projects"});
}

// SetName has two effects that this test keeps apart: the display name changes for any accepted
// name, but the folder moves only when the name can serve as a folder name as it stands.
TEST_F(ProjectList, Renames)
{
    auto p = Make("Line");
    MakeFolder("Other");

    // A separator, a dot name or a control character changes the display name only.
    for (const char* name : {"North/South", "..", "bad\x01name"}) {
        SCOPED_TRACE(name);
        // Returns true although the folder stays put, so success does not mean that the directory
        // path has changed.
        EXPECT_TRUE(p->SetName(Wx(name)));
        EXPECT_EQ(Std(p->GetDirectoryPath()), ProjectPath("Line") + "/");
        EXPECT_EQ(Std(p->GetDisplayName()), name);
        EXPECT_EQ(ReadTextFile(ProjectPath("Line") + "/project_name.txt"), name);
    }
    // Neither a move nor a stray new folder came from the three renames.
    EXPECT_EQ(EntriesOf(projects), (std::vector<std::string>{"Line", "Other"}));

    // Onto an existing folder or file: nothing changes.
    WriteTextFile(ProjectPath("Plain"), "x");
    // One name is taken by a folder and one by a plain file; both refuse the rename. The display
    // name still expected is the last one set in the loop above.
    for (const char* taken : {"Other", "Plain"}) {
        EXPECT_FALSE(p->SetName(Wx(taken)));
        EXPECT_EQ(Std(p->GetDirectoryPath()), ProjectPath("Line") + "/");
        EXPECT_EQ(Std(p->GetDisplayName()), "bad\x01name");
    }
    // An empty name is refused as well.
    EXPECT_FALSE(p->SetName(wxString()));

    // A free safe name moves the folder, and the listed project follows it.
    EXPECT_TRUE(p->SetName(wxT("Moved")));
    EXPECT_EQ(Std(p->GetDirectoryPath()), ProjectPath("Moved") + "/");
    EXPECT_FALSE(fs::exists(ProjectPath("Line")));
    EXPECT_EQ(ReadTextFile(ProjectPath("Moved") + "/project_name.txt"), "Moved");
    ProjectArray list;
    Project::GetProjectList(list, true);
    ASSERT_EQ(list.GetCount(), 1u);  // Other was placed after the list was read
    EXPECT_EQ(Std(list[0].GetDirectoryPath()), ProjectPath("Moved") + "/");
    EXPECT_EQ(Std(list[0].GetDisplayName()), "Moved");

    // A display-name rename keeps the folder; the list shows it once told.
    EXPECT_TRUE(p->SetDisplayName(wxT("Shown")));
    p->UpdateListedName(wxT("Shown"));
    EXPECT_EQ(Names(true), std::vector<std::string>{"Shown"});
    EXPECT_TRUE(fs::is_directory(ProjectPath("Moved")));
}

TEST_F(ProjectList, NamesFromFoldersAndNameFiles)
{
    // Without a name file the folder name serves as display name.
    MakeFolder("Plain");
    // The name file decides, not the folder: this folder counts as an ordinary project, while T2
    // on the next line becomes the templates project.
    MakeFolder("Templates", "Ordinary");
    MakeFolder("T2", "Templates");
    MakeFolder("Bom");
    // The three leading bytes are a UTF-8 byte order mark, which must not end up in the display
    // name.
    WriteTextFile(ProjectPath("Bom") + "/project_name.txt", "\xEF\xBB\xBFJärvi");
    // An empty name file is treated like a missing one, so the name falls back to the folder's.
    MakeFolder("Empty", "");
    MakeFolder(".hidden");

    EXPECT_EQ(Names(false), (std::vector<std::string>{"Empty", "Järvi", "Ordinary", "Plain"}));
    EXPECT_EQ(Names(true), (std::vector<std::string>{"Empty", "Järvi", "Ordinary", "Plain", "Templates"}));
    // Every listed folder got its RawData; the hidden one was left alone.
    EXPECT_TRUE(fs::is_directory(ProjectPath("Plain") + "/RawData"));
    EXPECT_FALSE(fs::exists(ProjectPath(".hidden") + "/RawData"));

    // Passing false only looks for the project. It is found by display name, hence in T2.
    Project* templates = Project::GetTemplatesProject(false);
    ASSERT_NE(templates, nullptr);
    EXPECT_EQ(Std(templates->GetDirectoryPath()), ProjectPath("T2") + "/");
    EXPECT_EQ(Project::GetTemplatesProject(false), templates);  // kept

    // Looked up ignoring case, but only the whole name.
    std::unique_ptr<Project> p(Project::Open(wxT("järvi")));
    ASSERT_TRUE(p);
    EXPECT_EQ(Std(p->GetDirectoryPath()), ProjectPath("Bom") + "/");
    // A prefix or a trailing space must not match. Open gives null then and does not create a
    // project.
    EXPECT_EQ(Project::Open(wxT("Plai")), nullptr);
    EXPECT_EQ(Project::Open(wxT("Plain ")), nullptr);

    // After ReleaseAll a folder placed by hand is listed.
    MakeFolder("Later");
    // Still Empty, Järvi, Ordinary and Plain, because the list was read before Later was placed;
    // after ReleaseAll the folder is read again and the count becomes five.
    EXPECT_EQ(Names(false).size(), 4u);
    Project::ReleaseAll();
    EXPECT_EQ(Names(false).size(), 5u);
}

TEST_F(ProjectList, TemplatesProjectIsMadeOnlyWhenAsked)
{
    EXPECT_EQ(Project::GetTemplatesProject(false), nullptr);
    Project* t = Project::GetTemplatesProject(true);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Std(t->GetDisplayName()), "Templates");
    EXPECT_TRUE(fs::is_directory(ProjectPath("Templates")));
    // The only project is the templates one, and false leaves it out.
    EXPECT_TRUE(Names(false).empty());
}

TEST_F(ProjectList, SetActiveProjectByNameIgnoringCaseOrMakesIt)
{
    auto line = Make("Line");
    auto other = Make("Other");
    // "line" must find Line rather than create a second folder; the list of three names further
    // down would show a fourth otherwise.
    EXPECT_TRUE(Project::SetActiveProject(wxT("line")));
    EXPECT_TRUE(line->IsActive());
    EXPECT_FALSE(other->IsActive());
    EXPECT_EQ(ActiveFileText(), ProjectPath("Line") + "/");

    EXPECT_TRUE(Project::SetActiveProject(wxT("Fresh")));
    EXPECT_EQ(ActiveFileText(), ProjectPath("Fresh") + "/");
    EXPECT_FALSE(line->IsActive());
    EXPECT_EQ(Names(false), (std::vector<std::string>{"Fresh", "Line", "Other"}));
    // One activation for Line and one for Fresh. Creating projects with Make did not count.
    EXPECT_EQ(mm.projectActivations, 2);

    // The same rule without activating: OTHER opens the existing folder, and Third, which matches
    // nothing, is created.
    std::unique_ptr<Project> opened(Project::OpenOrCreate(wxT("OTHER")));
    ASSERT_TRUE(opened);
    EXPECT_EQ(Std(opened->GetDirectoryPath()), ProjectPath("Other") + "/");
    std::unique_ptr<Project> made(Project::OpenOrCreate(wxT("Third")));
    ASSERT_TRUE(made);
    EXPECT_EQ(Std(made->GetDirectoryPath()), ProjectPath("Third") + "/");
}

TEST_F(ProjectList, OpenActiveReadsTheRememberedFolderAndFallsBack)
{
    auto a = Make("A");
    auto b = Make("B");
    ASSERT_TRUE(b->MakeActive(true));
    // Drops the folder remembered in memory, so OpenActive has to take it from active_project.txt.
    Project::ForgetActiveFolder();
    std::unique_ptr<Project> active(Project::OpenActive("o", false));
    ASSERT_TRUE(active);
    EXPECT_EQ(Std(active->GetDirectoryPath()), ProjectPath("B") + "/");
    EXPECT_EQ(mm.projectActivations, 1);  // opening it is no new activation

    // The active project deleted: the first listed project takes its place.
    ASSERT_TRUE(b->Delete());
    EXPECT_EQ(ActiveFileText(), ProjectPath("B") + "/");  // until another is active
    // The argument is evaluated before reset frees the old object, so both Project objects exist
    // for a moment.
    active.reset(Project::OpenActive("o", false));
    ASSERT_TRUE(active);
    EXPECT_EQ(Std(active->GetDirectoryPath()), ProjectPath("A") + "/");
    EXPECT_EQ(ActiveFileText(), ProjectPath("A") + "/");
    // One for B and one for the fallback to A, which unlike a plain reopening is a real activation
    // and rewrites the file.
    EXPECT_EQ(mm.projectActivations, 2);

    // A remembered path outside the projects folder is not taken, and
    // nothing is made there.
    const std::string outside = Root() + "/elsewhere";
    // The folder really exists, so it is turned down for its location and not for being absent.
    fs::create_directories(outside);
    WriteTextFile(projects + "/active_project.txt", outside);
    Project::ForgetActiveFolder();
    active.reset(Project::OpenActive("o", false));
    ASSERT_TRUE(active);
    EXPECT_EQ(Std(active->GetDirectoryPath()), ProjectPath("A") + "/");
    EXPECT_FALSE(fs::exists(outside + "/RawData"));
}

TEST_F(ProjectList, ActivationThatCannotBeRememberedIsReported)
{
    auto p = Make("Line");
    // The replacement file cannot be made: a folder is in its way.
    fs::create_directories(projects + "/active_project.txt.new");
    // The path is written to a .new file first. That fails here, and the false result speaks of
    // the remembering alone, as the activation itself still takes effect.
    EXPECT_FALSE(p->MakeActive(true));
    EXPECT_FALSE(Project::SetActiveProject(wxT("Line")));
    // Still the project of this run, for everyone.
    EXPECT_TRUE(p->IsActive());
    // Both calls notified the measure manager despite returning false.
    EXPECT_EQ(mm.projectActivations, 2);
    EXPECT_FALSE(fs::exists(projects + "/active_project.txt"));
}

TEST_F(ProjectList, MissingRawDataIsReportedButTheFolderStaysListed)
{
    MakeFolder("Broken");
    WriteTextFile(ProjectPath("Broken") + "/RawData", "a file where the folder belongs");
    Project p;
    // RawData cannot be made where a file has its name, so opening fails, yet reading the list
    // tolerates the same folder. A folder that does not exist is refused by both OpenFolder and
    // AddToList.
    EXPECT_FALSE(p.OpenFolder(Wx(ProjectPath("Broken"))));
    EXPECT_EQ(Names(false), std::vector<std::string>{"Broken"});
    EXPECT_FALSE(p.OpenFolder(Wx(ProjectPath("Missing"))));
    EXPECT_FALSE(Project::AddToList(Wx(ProjectPath("Missing"))));
}

TEST_F(ProjectList, FolderWithoutOrWithEmptyDatabaseGetsTheSchema)
{
    MakeFolder("NoDb");
    MakeFolder("EmptyDb");
    // SQLite accepts a zero-byte file as a valid empty database, so it opens without error and the
    // missing tables have to be noticed separately.
    WriteTextFile(ProjectPath("EmptyDb") + "/project.db", "");
    for (const char* name : {"NoDb", "EmptyDb"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<Project> p(Project::Open(Wx(name)));
        ASSERT_TRUE(p);
        Database& db = p->GetDB();
        ASSERT_TRUE(db.IsOpen());
        EXPECT_GT(db.ExecuteScalar("SELECT count(*) FROM ProjectSchemaVersion;"), 0);
        EXPECT_GT(db.ExecuteScalar("SELECT count(*) FROM sqlite_master WHERE name='Tasks';"), 0);
    }
}

TEST_F(ProjectList, ArrayAndPaths)
{
    ProjectArray a;
    Project p;
    // Given without a trailing slash and without existing on disk: the paths below are built from
    // text alone.
    p.SetFolder(wxT("/card/projects/Line"));
    a.Add(p);
    EXPECT_EQ(Std(a[0].GetRawDataDirPath()), "/card/projects/Line/RawData/");
    EXPECT_EQ(Std(a[0].GetDebugDumpDirPath()), "/card/projects/Line/m/");
    EXPECT_EQ(Std(a[0].GetFilePath(wxT("timingdetails.log"))), "/card/projects/Line/timingdetails.log");
    a.RemoveAt(0);
    EXPECT_TRUE(a.IsEmpty());

    EXPECT_EQ(Std(Project::GetProjectsDirectoryPath()), projects);
    // Kept once read, until told to forget it.
    WriteConfig(keys::kProjectsDirectoryPath, wxT("/elsewhere"));
    // The new setting is not seen yet, because the path was read by the check before it;
    // ForgetKeptPaths makes the next call read the configuration again.
    EXPECT_EQ(Std(Project::GetProjectsDirectoryPath()), projects);
    Project::ForgetKeptPaths();
    EXPECT_EQ(Std(Project::GetProjectsDirectoryPath()), "/elsewhere");
    EXPECT_EQ(Std(Project::GetExportDirectoryPath()), "/media/sda1");
    EXPECT_EQ(Std(Project::GetSyncDBPath()), "/media/mmcblk0p1/sync.db");
}

TEST_F(ProjectList, DiskSizeIsKeptForInactiveProjects)
{
    auto p = Make("Line");
    const uint64_t first = p->GetDiskSize();
    EXPECT_GT(first, 0u);
    WriteTextFile(ProjectPath("Line") + "/RawData/r.bin", std::string(1000, 'x'));
    // Unchanged although 1000 bytes were added: an inactive project answers with the size it
    // measured first.
    EXPECT_EQ(p->GetDiskSize(), first);
    ASSERT_TRUE(p->MakeActive(true));
    // An active project is measured anew. The exact sum also requires that activating adds nothing
    // to the folder; active_project.txt lies beside it, in the projects folder.
    EXPECT_EQ(p->GetDiskSize(), first + 1000);
}

} // namespace
} // namespace korvalin
