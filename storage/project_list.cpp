// The process-wide side of projects: paths, names and folders on the card,
// the list of known projects and the active project.

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/convauto.h>
#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/log.h>

#include "core/config_keys.h"
#include "core/message.h"
#include "core/str_mgr.h"
#include "core/utils.h"
#include "core/zel_thread.h"
#include "storage/log_slot.h"
#include "storage/project.h"
#include "storage/removable.h"
#include "storage/upcalls.h"

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "storage/project_list"

namespace fs = std::filesystem;

namespace korvalin {

namespace {

const wxChar* const kTrace = wxT("Project");
// Lies in the projects folder and holds the full path of the active project's folder, written on
// activation and on a rename of the active project.
const wxChar* const kActiveProjectFile = wxT("active_project.txt");
// Lies in each project's own folder; its text takes precedence over the folder name as display
// name.
const wxChar* const kNameFile = wxT("project_name.txt");
const wxChar* const kRawDataDir = wxT("RawData");
const wxChar* const kDebugDumpDir = wxT("m");

// List entries are copies of Project objects and are matched by folder, not by object, so a change
// to one Project reaches the list only through code that looks up its folder. The mutex is
// recursive because GetTemplatesProject() holds it while calling Open() and CreateNew(), which
// lock it again.
struct ListState {
    std::recursive_mutex mutex;  // the list, the active folder, the templates project
    ProjectArray list;
    // An empty path means that no active project is known yet; OpenActive() then looks in the
    // remembered file.
    wxFileName activeFolder;
    // Owned here and deleted by ReleaseAll(); callers of GetTemplatesProject() share this one
    // object.
    Project* templates = nullptr;
};

ListState& State()
{
    static ListState s;
    return s;
}

std::recursive_mutex g_taskIdMutex;
// -1 means unknown, and GetActiveTaskID() then asks the database. The id belongs to the active
// project of the process, not to one Project object.
int g_cachedActiveTaskId = -1;

std::mutex g_pathMutex;
wxString g_projectsDir;
wxString g_rawDataDir;

// Reads the configuration on first use and keeps the value. An empty value does not count as kept,
// so it is read again on the next call. The caller's value is made while the lock is still held.
wxString KeptPath(wxString& kept, const TextKey& key)
{
    std::lock_guard<std::mutex> lock(g_pathMutex);
    if (kept.empty())
        kept = ReadConfig(key);
    return kept;
}

// The returned pointer points into keep, so the caller's buffer has to live as long as the pointer
// is used.
const char* Fn(const wxString& s, wxCharBuffer& keep)
{
    keep = s.fn_str();
    return keep.data();
}

// lstat: a dangling link or any file of that name is in the way too.
bool AnythingAt(const wxString& path)
{
    struct stat st;
    return ::lstat(path.fn_str(), &st) == 0;
}

wxString FileInProjectsFolder(const wxString& name)
{
    // DirName() takes the whole string as a folder; a plain wxFileName would treat the last
    // component as a file name.
    wxFileName f = wxFileName::DirName(Project::GetProjectsDirectoryPath());
    f.SetFullName(name);
    return f.GetFullPath();
}

wxString FolderInProjectsFolder(const wxString& name)
{
    wxFileName f = wxFileName::DirName(Project::GetProjectsDirectoryPath());
    f.AppendDir(name);
    // GetPath() gives the folder without a trailing separator.
    return f.GetPath();
}

// Whole file read with the encoding told by a byte-order mark, UTF-8 otherwise.
bool ReadTextFile(const wxString& path, wxString& text)
{
    wxFFile f(path, wxT("r"));
    if (!f.IsOpened())
        return false;
    return f.ReadAll(&text, wxConvAuto());
}

// Writes text as UTF-8 without a line end through a temporary file and a
// rename, so that a power cut leaves either the old or the new content.
bool WriteFileReplacing(const wxString& path, const wxString& text)
{
    // The temporary file lies beside the target, so the rename stays within one file system and
    // can replace the target in one step.
    const wxString tmp = path + wxT(".new");
    wxCharBuffer tmpName, finalName;
    FILE* f = std::fopen(Fn(tmp, tmpName), "w");
    if (!f)
        return false;
    const wxScopedCharBuffer utf8 = text.utf8_str();
    bool ok = std::fwrite(utf8.data(), 1, utf8.length(), f) == utf8.length();
    // Here and below, ok stands on the right of && so that the call is still made after an earlier
    // failure; otherwise a failed write would leave the file open.
    ok = std::fflush(f) == 0 && ok;
    // The data must be on the disk before the rename, or a power cut could leave the new name with
    // missing content.
    ok = ::fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok)
        ok = std::rename(tmpName.data(), Fn(path, finalName)) == 0;
    if (!ok)
        std::remove(tmpName.data());
    return ok;
}

// Whether folder lies directly in the projects folder: only such folders are
// taken from outside (a remembered active path) as projects.
bool IsInProjectsFolder(const wxFileName& folder)
{
    if (!folder.IsOk() || folder.GetDirCount() == 0)
        return false;
    wxFileName parent(folder);
    const wxString last = parent.GetDirs().Last();
    if (!Project::IsSafeFolderName(last))
        return false;
    // The rest of the path is compared as text after normalising, which does not resolve links.
    // With a projects folder /p, /p/Line1 leaves /p and passes, while /p/a/b leaves /p/a and
    // fails.
    parent.RemoveLastDir();
    const fs::path a = fs::path(std::string(parent.GetPath().fn_str())).lexically_normal();
    const fs::path b = fs::path(std::string(wxFileName::DirName(Project::GetProjectsDirectoryPath()).GetPath().fn_str()))
                           .lexically_normal();
    return a == b;
}

// The caller must hold the list lock. Entries are appended to out, which is not cleared here, and
// the templates project is recognised by its display name.
void CopyListWithoutTemplates(ProjectArray& out, bool includeTemplates)
{
    ListState& s = State();
    for (size_t i = 0; i < s.list.GetCount(); ++i) {
        const Project& p = s.list[i];
        if (!includeTemplates && p.GetDisplayName() == Project::GetTemplatesName())
            continue;
        out.Add(p);
    }
}

bool SameName(const wxString& a, const wxString& b)
{
    // Case is ignored, so "line" finds "Line".
    return a.length() == b.length() && a.IsSameAs(b, false);
}

// Everything of an activation after the active folder was set; never under
// the list lock, since the measure manager and the workers it reaches may
// need it (and the instrument lock) themselves.
bool FinishActivation(const Project& project, const wxFileName& folder)
{
    // A failed write does not stop the activation: the rest still runs and only the result tells
    // that the path was not remembered.
    const bool remembered = WriteFileReplacing(FileInProjectsFolder(kActiveProjectFile), folder.GetFullPath());
    if (!remembered)
        wxLogError("Failed to write %s", FileInProjectsFolder(kActiveProjectFile));
    // The cached id belongs to the previous project, so it is dropped before the measure manager
    // and the workers are told and may ask for it.
    Project::SetCachedActiveTaskID(-1);
    if (MeasureManagerCalls* mm = GetMeasureManagerCalls())
        mm->MakeProjectActive();
    ZelThread::BroadcastToAll(Message(MSG_PROJECT_ACTIVATED, 0));
    // The log gets a Project object of its own, since the caller's may be short-lived:
    // SetActiveProject() deletes its object right after the activation.
    Project* forLog = new Project(project);
    forLog->SetDBOwner("Log initial");
    Log::SetProject(forLog);
    return remembered;
}

} // namespace

// A bad index asserts in debug builds and otherwise does nothing. Later entries move down by one,
// so an index held across the call no longer names the same entry.
void ProjectArray::RemoveAt(size_t index)
{
    wxASSERT_MSG(index < m_items.size(), wxT("bad index in ProjectArray::RemoveAt()"));
    if (index < m_items.size())
        m_items.erase(m_items.begin() + long(index));
}

// --- Paths -------------------------------------------------------------------

wxString Project::GetProjectsDirectoryPath()
{
    return KeptPath(g_projectsDir, keys::kProjectsDirectoryPath);
}

wxString Project::GetRawDataFilesPath()
{
    return KeptPath(g_rawDataDir, keys::kProjectsDirectoryPathRawDataFiles);
}

wxString Project::GetSyncDBPath()
{
    // Read from the configuration on each call, unlike the two paths above, so ForgetKeptPaths()
    // has no effect on it.
    return ReadConfig(keys::kInstrumentSyncDBPath);
}

wxString Project::GetExportDirectoryPath()
{
    return ReadConfig(keys::kExportDirectoryPath);
}

// To be called after the configured folders change; until then the two kept paths go on giving the
// old values.
void Project::ForgetKeptPaths()
{
    std::lock_guard<std::mutex> lock(g_pathMutex);
    g_projectsDir.clear();
    g_rawDataDir.clear();
}

wxString Project::GetRawDataDirPath() const
{
    wxFileName f(m_folder);
    f.AppendDir(kRawDataDir);
    // With no file name set, GetFullPath() ends in a separator.
    return f.GetFullPath();
}

wxString Project::GetDebugDumpDirPath() const
{
    wxFileName f(m_folder);
    f.AppendDir(kDebugDumpDir);
    return f.GetFullPath();
}

// Decides whether a name can be one folder directly below the projects folder. A slash would lead
// to another level, and "." and ".." name existing folders. The ranges leave out control
// characters, including 0x80 to 0x9f, while accented letters such as 0xe9 pass.
bool Project::IsSafeFolderName(const wxString& name)
{
    if (name.empty() || name == wxT(".") || name == wxT(".."))
        return false;
    for (wxUniChar c : name) {
        const wxUint32 v = c.GetValue();
        if (v == '/' || v < 0x20 || v == 0x7f || (v >= 0x80 && v < 0xa0))
            return false;
    }
    return true;
}

// --- Identity and state ------------------------------------------------------

bool Project::IsActive() const
{
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    const wxFileName& active = State().activeFolder;
    // While no active folder is known, no project counts as active, not even one whose own folder
    // is empty.
    return !active.GetPath().empty() && m_folder.SameAs(active);
}

// Asks the disk on each call. A project on a read-only card is not valid in this sense, although
// GetProjectList() still lists it.
bool Project::IsValid() const
{
    const wxString dir = m_folder.GetPath();
    return !dir.empty() && wxFileName::DirExists(dir) && wxFileName::IsDirWritable(dir) && !m_displayName.empty();
}

uint64_t Project::GetDiskSize()
{
    // Only an inactive project reuses its size; the active one is walked on each call. A size of 0
    // stands for not measured yet, so an empty project is walked again too.
    if (!IsActive() && m_diskSize != 0)
        return m_diskSize;
    uint64_t total = 0;
    std::error_code ec;
    // An error while stepping ends the walk, and the total so far is returned and kept. Links to
    // folders are not followed.
    for (fs::recursive_directory_iterator it(std::string(m_folder.GetPath().fn_str()), ec), end; !ec && it != end;
         it.increment(ec)) {
        // The separate error code keeps a file that vanishes during the walk from ending it.
        // symlink_status() does not follow links, so a link is not counted as the file it points
        // to.
        std::error_code sec;
        if (fs::is_regular_file(it->symlink_status(sec))) {
            const auto size = it->file_size(sec);
            if (!sec)
                total += size;
        }
    }
    m_diskSize = total;
    return total;
}

// --- Names -------------------------------------------------------------------

void Project::ReadName()
{
    // A name already set is kept; Reset() has to clear it before the file is read again.
    if (!m_displayName.empty())
        return;
    // The folder name is the fallback and stays when the name file is absent, unreadable or empty.
    if (m_folder.GetDirCount() > 0)
        m_displayName = m_folder.GetDirs().Last();
    const wxString file = GetFilePath(kNameFile);
    if (!wxFileName::FileExists(file))
        return;
    wxString text;
    if (ReadTextFile(file, text) && !text.empty())
        m_displayName = text;
}

bool Project::WriteName()
{
    const wxString path = GetFilePath(kNameFile);
    wxCharBuffer name;
    FILE* f = std::fopen(Fn(path, name), "w");
    if (!f) {
        wxLogTrace(kTrace, wxT("Failed to create file %s"), path);
        return false;
    }
    // No line end is added, because ReadName() takes the whole file as the name.
    const wxScopedCharBuffer utf8 = m_displayName.utf8_str();
    bool ok = std::fwrite(utf8.data(), 1, utf8.length(), f) == utf8.length();
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        wxLogTrace(kTrace, wxT("Failed to write file %s"), path);
    return ok;
}

// Changes this object and its name file only. The folder keeps its name, and the listed copy needs
// UpdateListedName().
bool Project::SetDisplayName(const wxString& name)
{
    m_displayName = name;
    return WriteName();
}

// Renames the folder where the name allows it, then sets the display name. False comes back for an
// empty name, a target that is already taken, or a name file that could not be written. In the
// first two cases folder and name stay as they were, but the database is closed.
bool Project::SetName(const wxString& name)
{
    CloseDB();
    if (name.empty())
        return false;
    // A name that cannot be a folder of the projects folder (a separator, a
    // dot name, control characters) only becomes the display name.
    if (IsSafeFolderName(name)) {
        const wxString target = FolderInProjectsFolder(name);
        const wxFileName targetDir = wxFileName::DirName(target);
        // Nothing is moved when the folder already has this name; MakeNew() relies on that to
        // store the name of the folder it has just made.
        if (!targetDir.SameAs(m_folder)) {
            if (AnythingAt(target))
                return false;
            // Kept because m_folder changes below, while the list and the active folder are still
            // to be searched for the old path.
            const wxFileName oldFolder = m_folder;
            const wxString from = m_folder.GetPath();
            wxCharBuffer a, b;
            // The kernel itself refuses an existing target here, which covers a folder that
            // appears after the check above.
            int rc = ::renameat2(AT_FDCWD, Fn(from, a), AT_FDCWD, Fn(target, b), RENAME_NOREPLACE);
            // EINVAL comes from a file system that does not know the flag, ENOSYS from a kernel
            // without the call. Both names were already converted into a and b by the first
            // attempt.
            if (rc != 0 && (errno == EINVAL || errno == ENOSYS))
                rc = std::rename(a.data(), b.data());  // file systems without the no-replace flag
            if (rc == 0) {
                m_folder = targetDir;
                wxLogTrace(kTrace, wxT("Renamed %s to %s"), from, target);
                // The directory cache still knows the old path as existing.
                ClearDirCache();
                // Listed and active entries follow the folder they stand for.
                ListState& s = State();
                std::unique_lock<std::recursive_mutex> lock(s.mutex);
                for (size_t i = 0; i < s.list.GetCount(); ++i) {
                    if (s.list[i].GetFolder().SameAs(oldFolder)) {
                        s.list[i].SetFolder(target);
                        s.list[i].m_displayName = name;
                        break;
                    }
                }
                // Has to be tested under the lock and against the old folder, before activeFolder
                // is replaced.
                const bool wasActive = !s.activeFolder.GetPath().empty() && s.activeFolder.SameAs(oldFolder);
                if (wasActive) {
                    s.activeFolder = targetDir;
                    // The file write waits for the disk, so the lock is given up first.
                    lock.unlock();
                    // The remembered path still names the old folder; without this write the next
                    // start would not find the active project there.
                    if (!WriteFileReplacing(FileInProjectsFolder(kActiveProjectFile), targetDir.GetFullPath()))
                        wxLogError("Failed to write %s", FileInProjectsFolder(kActiveProjectFile));
                }
            } else {
                wxLogTrace(kTrace, wxT("Failed to rename %s to %s"), from, target);
            }
        }
    }
    m_displayName = name;
    return WriteName();
}

// Brings the listed copy in line with a name given to this object; does nothing if the folder is
// not listed.
void Project::UpdateListedName(const wxString& name)
{
    ListState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    for (size_t i = 0; i < s.list.GetCount(); ++i) {
        if (s.list[i].GetFolder().SameAs(m_folder)) {
            s.list[i].m_displayName = name;
            return;
        }
    }
}

// --- Creating and opening ----------------------------------------------------

void Project::Reset()
{
    CloseDB();
    m_folder.Clear();
    m_displayName.clear();
    // -1 stands for not counted and 0 in the size for not measured, so both are worked out anew
    // for the next folder.
    m_taskCount = -1;
    m_diskSize = 0;
}

// NoFolder leaves the object reset. NoRawData leaves folder and name set, so the object can still
// show its data; GetProjectList() and OpenActive() count on this difference.
Project::OpenStatus Project::OpenFolderStatus(const wxString& path)
{
    Reset();
    if (path.empty())
        return OpenStatus::NoFolder;
    const wxFileName dir = wxFileName::DirName(path);
    if (dir.GetPath().empty() || !wxFileName::DirExists(dir.GetPath()))
        return OpenStatus::NoFolder;
    m_folder = dir;
    ReadName();
    if (!EnsureDirExists(GetRawDataDirPath(), true)) {
        wxLogError("Failed to create raw data directory (%s)", GetRawDataDirPath());
        NoteDataCardReadOnly(GetRawDataDirPath());
        return OpenStatus::NoRawData;
    }
    return OpenStatus::Ok;
}

bool Project::OpenFolder(const wxString& path)
{
    // Stricter than the status: a project without a raw-data folder counts as not opened.
    return OpenFolderStatus(path) == OpenStatus::Ok;
}

// Finds a free folder name, creates the folder with its database and raw-data folder, stores the
// name and lists the project. A null name asks for a numbered name from the language template.
bool Project::MakeNew(const char* name)
{
    wxLogTrace(kTrace, wxT("MakeNew"));
    Reset();
    const wxString projectsDir = GetProjectsDirectoryPath();
    if (!EnsureStorageDirExists(projectsDir)) {
        wxLogError("Failed to create projects directory (%s)", projectsDir);
        return false;
    }

    // The typed text is kept apart from base, which FixFileName() may change, so that it can still
    // become the display name at the end.
    const wxString typed = name ? wxString::FromUTF8(name) : wxString();
    wxString base = typed;
    if (name && !IsSafeFolderName(base))
        FixFileName(base);

    static constexpr int kMaxCandidates = 100000;
    wxString chosen, path;
    // The first free candidate ends the loop. If "Line" and "Line_1" exist, n = 0 and n = 1 are
    // refused and n = 2 gives "Line_2". Without a name the count starts at 1. The upper bound ends
    // the search when no candidate is usable.
    for (int n = 0; n <= kMaxCandidates && chosen.empty(); ++n) {
        wxString candidate;
        if (name)
            candidate = n == 0 ? base : wxString::Format(wxT("%s_%d"), base, n);
        else if (n > 0)
            candidate = FormatStr(strid::NEW_PROJECT_NAME_TEMPLATE, wxT("unique_number"), n);
        else
            continue;
        if (!IsSafeFolderName(candidate))
            continue;
        const wxString candidatePath = FolderInProjectsFolder(candidate);
        if (!AnythingAt(candidatePath)) {
            chosen = candidate;
            path = candidatePath;
        }
    }
    if (chosen.empty()) {
        wxLogError("Failed to create project directory (%s): no free name", projectsDir);
        return false;
    }
    wxLogTrace(kTrace, wxT("Name (%s) is available"), path);
    wxLogDebug(wxT("Project Create Dir %s"), path);

    if (!EnsureDirExists(path, true)) {
        wxLogError("Failed to create project directory (%s)", path);
        return false;
    }
    // Has to come first, since GetRawDataDirPath() builds on m_folder.
    m_folder = wxFileName::DirName(path);
    if (!CreateNewDB() || !EnsureDirExists(GetRawDataDirPath(), true)) {
        wxLogError("Failed to set up project directory (%s)", path);
        Delete();
        return false;
    }
    SetName(chosen);
    // A typed name that could not name the folder is still what the user sees.
    if (name && typed != chosen && !IsSafeFolderName(typed))
        SetDisplayName(typed);
    // Comes last, because the list takes a copy: the names must be final, and a project whose
    // set-up failed must not be listed.
    Register();
    return true;
}

// The caller owns the returned project; null means that it could not be created.
Project* Project::CreateNew(const char* name, const char* owner)
{
    wxLogTrace(kTrace, wxT("CreateNew"));
    Project* p = new Project;
    p->SetDBOwner(owner);
    if (p->MakeNew(name))
        return p;
    delete p;
    wxLogTrace(kTrace, wxT("Error! CreateNew Failed!"));
    return nullptr;
}

// The folder is scanned only while the list is empty; later calls copy the list. The caller gets
// copies and can use them without the lock.
int Project::GetProjectList(ProjectArray& out, bool includeTemplates)
{
    out.Clear();
    ListState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.list.IsEmpty()) {
        const wxString projectsDir = GetProjectsDirectoryPath();
        // A folder that is there but cannot be written (a read-only card) is
        // still listed: its projects are there to be seen and copied.
        if (!EnsureStorageDirExists(projectsDir) && !wxFileName::DirExists(projectsDir)) {
            wxLogError("Failed to create projects directory (%s)", projectsDir);
            return 0;
        }
        wxDir dir(projectsDir);
        wxString sub;
        // Hidden folders are left out, since wxDIR_HIDDEN is not given.
        for (bool more = dir.IsOpened() && dir.GetFirst(&sub, wxEmptyString, wxDIR_DIRS); more;
             more = dir.GetNext(&sub)) {
            Project p;
            // A folder whose RawData cannot be made is still listed: its
            // data are there to be seen and copied.
            if (p.OpenFolderStatus(FolderInProjectsFolder(sub)) == OpenStatus::NoFolder)
                continue;
            p.ReadName();
            s.list.Add(p);
        }
    }
    CopyListWithoutTemplates(out, includeTemplates);
    return int(out.GetCount());
}

// Returns a new copy that the caller must delete, or null. The first entry with that name wins,
// and the templates project is searched too.
Project* Project::Open(const wxString& name)
{
    wxLogTrace(kTrace, wxT("Open %s"), name);
    ProjectArray list;
    GetProjectList(list, true);
    for (size_t i = 0; i < list.GetCount(); ++i)
        if (SameName(list[i].GetDisplayName(), name))
            return new Project(list[i]);
    return nullptr;
}

Project* Project::OpenOrCreate(const wxString& name)
{
    wxLogTrace(kTrace, wxT("OpenOrCreate %s"), name);
    if (Project* p = Open(name))
        return p;
    // Created under a generated name and then renamed, so a name that cannot be a folder still
    // ends up as the display name.
    Project* p = CreateNew(nullptr, "OpenOrCreate");
    if (p)
        p->SetName(name);
    return p;
}

// The caller must not delete the result. Without create it may be null, and the next call searches
// again.
Project* Project::GetTemplatesProject(bool create)
{
    ListState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.templates)
        return s.templates;
    s.templates = Open(GetTemplatesName());
    if (!s.templates && create)
        s.templates = CreateNew("Templates", nullptr);
    return s.templates;
}

bool Project::AddToList(const wxString& path)
{
    ListState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // A path that is already listed counts as success and is not added twice.
    for (size_t i = 0; i < s.list.GetCount(); ++i)
        if (s.list[i].GetDirectoryPath() == path)
            return true;
    Project p;
    if (!p.OpenFolder(path))
        return false;
    p.ReadName();
    s.list.Add(p);
    return true;
}

bool Project::Register()
{
    ListState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.list.Add(*this);
    return true;
}

void Project::Unregister()
{
    ClearDirCache();
    ListState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    for (size_t i = 0; i < s.list.GetCount(); ++i) {
        if (s.list[i].GetFolder().SameAs(m_folder)) {
            s.list.RemoveAt(i);
            return;
        }
    }
}

// Pointers handed out by GetTemplatesProject() are invalid afterwards. The emptied list makes the
// next GetProjectList() scan the folder again; the active folder is not touched.
void Project::ReleaseAll()
{
    ListState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.list.Clear();
    delete s.templates;
    s.templates = nullptr;
}

// --- The active project ------------------------------------------------------

bool ProjectMgr::MakeActive(bool lock, const Project& project)
{
    wxLogDebug(wxT("ProjectMgr::MakeActive"));
    ListState& s = State();
    const wxFileName folder = project.GetFolder();
    {
        // The guard lives only in this block, so the lock taken here is released before
        // FinishActivation() runs.
        std::unique_lock<std::recursive_mutex> guard(s.mutex, std::defer_lock);
        if (lock)
            guard.lock();
        s.activeFolder = folder;
    }
    return FinishActivation(project, folder);
}

bool Project::MakeActive(bool lock)
{
    return ProjectMgr::MakeActive(lock, *this);
}

bool Project::SetActiveProject(const wxString& name)
{
    wxLogTrace(kTrace, wxT("SetActiveProject %s"), name);
    // Working on a copy means that the list lock is not held when MakeActive() is called.
    ProjectArray list;
    GetProjectList(list, false);
    for (size_t i = 0; i < list.GetCount(); ++i)
        if (SameName(list[i].GetDisplayName(), name))
            return ProjectMgr::MakeActive(true, list[i]);
    Project* p = CreateNew(nullptr, "Set active project");
    if (!p)
        return false;
    p->SetName(name);
    const bool ok = p->MakeActive(true);
    delete p;
    return ok;
}

// Tries the known active folder, then the remembered file, then the first listed project, and last
// a new one if create is set. The caller owns the result. A project found by its active folder is
// returned without the activation steps; the fallbacks go through FinishActivation().
Project* Project::OpenActive(const char* owner, bool create)
{
    ListState& s = State();
    std::unique_lock<std::recursive_mutex> lock(s.mutex);
    if (s.activeFolder.GetPath().empty()) {
        const wxString file = FileInProjectsFolder(kActiveProjectFile);
        wxString text;
        if (wxFileName::FileExists(file) && ReadTextFile(file, text) && !text.empty())
            s.activeFolder = wxFileName::DirName(text);
    }

    Project* p = new Project;
    p->SetDBOwner(owner);
    // Only a folder of the projects folder is taken: the remembered path may
    // come from another card or configuration.
    // A project whose raw-data folder cannot be made (a read-only card)
    // stays the active one: its values are there to be seen.
    if (IsInProjectsFolder(s.activeFolder) && p->OpenFolderStatus(s.activeFolder.GetPath()) != OpenStatus::NoFolder)
        return p;
    delete p;
    p = nullptr;

    ProjectArray list;
    GetProjectList(list, false);
    if (list.IsEmpty()) {
        if (!create)
            return nullptr;
        p = CreateNew(nullptr, "First empty project");
        if (!p)
            return nullptr;
    } else {
        p = new Project(list[0]);
    }
    // Set again because p is now another object, copied from the list or created under a different
    // owner.
    p->SetDBOwner(owner);
    s.activeFolder = p->GetFolder();
    // FinishActivation() must not run under the list lock, so this hold on it ends here.
    lock.unlock();
    FinishActivation(*p, p->GetFolder());
    return p;
}

void Project::ForgetActiveFolder()
{
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    // Only the memory is cleared. The remembered file stays, and the next OpenActive() reads it
    // again.
    State().activeFolder.Clear();
}

int Project::GetCachedActiveTaskID()
{
    std::lock_guard<std::recursive_mutex> lock(g_taskIdMutex);
    return g_cachedActiveTaskId;
}

void Project::SetCachedActiveTaskID(int id)
{
    std::lock_guard<std::recursive_mutex> lock(g_taskIdMutex);
    g_cachedActiveTaskId = id;
}

// --- Timing trace ------------------------------------------------------------

void Project::AddTimingDetail(const char* format, ...)
{
    if (!m_timingOn)
        return;
    char buffer[256];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 255 characters plus the terminating zero.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    m_timingDetails.Add(buffer);
}

void Project::WriteTimingDetails()
{
    if (!m_timingOn)
        return;
    wxCharBuffer path;
    m_timingDetails.Write(Fn(GetFilePath(wxT("timingdetails.log")), path));
}

void Project::CloseTimingDetails()
{
    // Must come before the flag is cleared, since WriteTimingDetails() does nothing once timing is
    // off.
    WriteTimingDetails();
    m_timingOn = false;
}

} // namespace korvalin
