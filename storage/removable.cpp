/*
 * Recognises USB memory and the data card by comparing paths from the configuration with the mount
 * table's text, and copies or deletes project folders. The table is read afresh for every
 * question, so answers follow a stick being plugged in or pulled. Copies run down from whole trees
 * to single files, sharing one state record that carries progress up and the failure text back. A
 * copy with an observer runs on its own thread, kept in a process-wide list until
 * Project::WaitForCopies joins it.
 */
#include "storage/removable.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/log.h>

#include "core/log_setup.h"
#include "core/utils.h"
#include "storage/project.h"

#undef wxLOG_COMPONENT
// Log calls below carry this component name. The redefinition has to stay after the includes,
// since wx/log.h supplies its own default.
#define wxLOG_COMPONENT "storage/removable"

namespace fs = std::filesystem;

namespace korvalin {

namespace {

// Trace mask: wxLogTrace lines with it appear only where the mask has been enabled.
const wxChar* const kTrace = wxT("Project");

// The renames of a replaced copy are on the medium too.
void SyncDir(const fs::path& dir)
{
    // Best effort: a folder that cannot be opened or synced is passed over without a message, and
    // the caller's result does not change.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool IsWordChar(char c)
{
    // Plain ASCII ranges keep the answer independent of the locale and of whether char is signed.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool ReadWholeFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Reads to the end of the stream without asking for a size first, because files under /proc
    // report a length of zero.
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

std::string ReadMountTable()
{
    // A failed read leaves the text empty, which callers see as a table without mount points.
    std::string text;
    ReadWholeFile(std::string(GetMountsFilePath().fn_str()), text);
    return text;
}

std::string WithoutTrailingSeparators(std::string path)
{
    // The size check keeps the root folder: "/media//" becomes "/media", but "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string Narrow(const wxString& s)
{
    return std::string(s.fn_str());
}

std::string ErrnoText(const std::string& what, int err)
{
    // The qualified name reaches the one-argument function of the outer namespace, which this
    // helper's name hides here.
    return what + ": " + ::korvalin::ErrnoText(err);
}

// Returns true only when all bytes are written; on false, errno holds the reason for the caller to
// report.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // write may take less than it was given: if 4096 of 65536 bytes go out, the next round
        // offers the remaining 61440.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            // A write of zero bytes sets no errno and would repeat forever, so it is turned into a
            // "no space" failure.
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// One record serves a whole tree copy, passed by reference through the recursion. observer may be
// null. total is measured before copying starts, so copied can end up different from it if files
// change meanwhile.
struct CopyState {
    CopyObserver* observer;
    uint64_t total;
    uint64_t copied;
    std::string error;
};

bool CopyOneFile(const fs::path& src, const fs::path& dst, CopyState& state)
{
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        state.error = ErrnoText(src.string(), errno);
        return false;
    }
    // O_TRUNC empties an existing file of the same name, so no tail of a longer old version
    // survives. A failure later on leaves the partial file in place.
    const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        state.error = ErrnoText(dst.string(), errno);
        ::close(in);
        return false;
    }
    static constexpr size_t kChunk = 64 * 1024;
    // Progress is reported once per chunk read: with full reads, a file of 150000 bytes adds
    // 65536, 65536 and 18928.
    std::vector<char> buffer(kChunk);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            state.error = ErrnoText(src.string(), errno);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!WriteAll(out, buffer.data(), size_t(n))) {
            state.error = ErrnoText(dst.string(), errno);
            ok = false;
            break;
        }
        state.copied += uint64_t(n);
        if (state.observer)
            state.observer->OnCopyProgress(state.copied, state.total);
    }
    // A file counts as copied only once it is on the medium: the stick may be
    // pulled as soon as the copy is reported done.
    if (ok && ::fsync(out) != 0) {
        state.error = ErrnoText(dst.string(), errno);
        ok = false;
    }
    // close can still report a write error, so it counts as a failure too, but it must not
    // overwrite an earlier error text.
    if (::close(out) != 0 && ok) {
        state.error = ErrnoText(dst.string(), errno);
        ok = false;
    }
    ::close(in);
    return ok;
}

bool EnsureCopyDir(const fs::path& dir, CopyState& state)
{
    std::error_code ec;
    // symlink_status does not follow links, so a link standing at the destination is refused as
    // "not a directory" even when it points to one.
    const fs::file_status st = fs::symlink_status(dir, ec);
    if (fs::is_directory(st))
        return true;
    if (fs::exists(st)) {
        state.error = ErrnoText(dir.string(), ENOTDIR);
        return false;
    }
    // create_directories also returns false, without an error, when the folder is already there;
    // only a set ec is a failure.
    if (!fs::create_directories(dir, ec) && ec) {
        state.error = dir.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Depth first, stopping at the first failure; the level that failed has already filled
// state.error, so the levels above just return false.
bool CopyTree(const fs::path& src, const fs::path& dst, CopyState& state)
{
    if (!EnsureCopyDir(dst, state))
        return false;
    std::error_code ec;
    fs::directory_iterator it(src, ec), end;
    if (ec) {
        state.error = src.string() + ": " + ec.message();
        return false;
    }
    for (; it != end; it.increment(ec)) {
        const fs::path from = it->path();
        const fs::path to = dst / from.filename();
        const fs::file_status st = it->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_directory(st)) {
            if (!CopyTree(from, to, state))
                return false;
        } else if (fs::is_regular_file(st)) {
            if (!CopyOneFile(from, to, state))
                return false;
        } else {
            // Links and special files are no part of a project's data.
            wxLogTrace(kTrace, wxT("Copy: skipped %s"), wxString(from.c_str()));
        }
    }
    // A failed increment turns the iterator into the end iterator, which would look like a
    // finished folder. This check after the loop tells the two apart.
    if (ec) {
        state.error = src.string() + ": " + ec.message();
        return false;
    }
    return true;
}

uint64_t TreeSize(const fs::path& dir)
{
    // Counts regular files only, as CopyTree copies them. Unreadable sizes are left out and a walk
    // error ends the count early, so the result serves progress display and does not decide
    // success.
    uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (fs::is_regular_file(it->symlink_status(sec))) {
            const auto size = it->file_size(sec);
            if (!sec)
                total += size;
        }
    }
    return total;
}

// Guards the list in Copies(); hold it for every access.
std::mutex& CopiesMutex()
{
    static std::mutex m;
    return m;
}

std::vector<std::thread>& Copies()
{
    // Finished threads stay here until joined. Destroying a joinable std::thread terminates the
    // process, so WaitForCopies has to run before the program exits.
    static std::vector<std::thread> v;
    return v;
}

} // namespace

wxString GetDataCardPath()
{
    return ReadConfig(keys::kInstrumentDataCardPath);
}

namespace {

fs::path AbsoluteNormal(const wxString& path)
{
    // Works on the text of the path alone: "/a/../b" becomes "/b", links are not resolved and the
    // path need not exist. If the working directory cannot be had, the path is normalised as
    // given.
    std::error_code ec;
    const fs::path p = fs::absolute(fs::path(Narrow(path)), ec);
    return (ec ? fs::path(Narrow(path)) : p).lexically_normal();
}

// Whether path is the data card's folder or lies below it.
bool IsInDataCardFolder(const wxString& path)
{
    const std::string c = WithoutTrailingSeparators(AbsoluteNormal(GetDataCardPath()).string());
    const std::string t = WithoutTrailingSeparators(AbsoluteNormal(path).string());
    // The separator check keeps siblings out: with the card at "/mnt/card", "/mnt/card/x" is
    // inside but "/mnt/card2" is not.
    return t == c || (t.size() > c.size() && t.compare(0, c.size(), c) == 0 && t[c.size()] == '/');
}

// True the first time text is given (a bounded memory of what was said).
bool FirstTime(const std::string& text)
{
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(mutex);
    // Once 1024 texts are remembered every further call gives false, so new messages are then
    // suppressed as well.
    return said.size() < 1024 && said.insert(text).second;
}

} // namespace

bool IsOnMissingDataCard(const wxString& path)
{
    std::error_code ec;
    return IsInDataCardFolder(path) && !fs::is_directory(AbsoluteNormal(GetDataCardPath()), ec);
}

bool NoteDataCardReadOnly(const wxString& path)
{
    if (!IsInDataCardFolder(path))
        return false;
    // What refuses a write is the nearest part of the path that is there.
    std::error_code ec;
    // Climbs to the nearest existing ancestor: for "/card/a/b" with only "/card" present, "/card"
    // is tested. The climb ends at the root.
    fs::path at = AbsoluteNormal(path);
    while (!fs::exists(at, ec) && at.has_relative_path())
        at = at.parent_path();
    if (::access(at.c_str(), W_OK) == 0)
        return false;
    // Saved at once, as the calls that follow may change errno. Errors other than these three are
    // not a refusal by the card.
    const int err = errno;
    if (err != EROFS && err != EACCES && err != EPERM)
        return false;
    // The key is the existing ancestor, so several failed paths below one folder give a single
    // message; the result is true even when nothing is said.
    if (FirstTime("read-only " + at.string()))
        wxLogError("Storage: data card is read-only: %s cannot be written (%s)", at.c_str(), ::korvalin::ErrnoText(err).c_str());
    return true;
}

bool EnsureStorageDirExists(const wxString& dir)
{
    // Has to come before EnsureDirExists, which would otherwise create the missing card folder
    // along with the rest.
    if (IsOnMissingDataCard(dir)) {
        if (FirstTime("missing " + Narrow(dir)))
            wxLogError("Storage: %s not made: the data card folder %s does not exist", dir, GetDataCardPath());
        return false;
    }
    if (EnsureDirExists(dir, true))
        return true;
    NoteDataCardReadOnly(dir);
    return false;
}

wxString GetMountsFilePath()
{
    return ReadConfig(keys::kInstrumentMountsFilePath);
}

wxString GetMediaDirPath()
{
    return ReadConfig(keys::kInstrumentMediaDirPath);
}

void FindUsbMountPointsInText(const std::string& text, const std::string& mediaDir, std::vector<std::string>& list)
{
    // With the media folder "/media/" the prefix is "/media/sd"; "/media/sda1/x" then yields
    // "/media/sda1", since the match stops at the first character that is no word character.
    const std::string prefix = WithoutTrailingSeparators(mediaDir) + "/sd";
    size_t pos = 0;
    while ((pos = text.find(prefix, pos)) != std::string::npos) {
        size_t end = pos + prefix.size();
        while (end < text.size() && IsWordChar(text[end]))
            ++end;
        if (end == pos + prefix.size()) {
            ++pos;  // "sd" needs at least one more word character
            continue;
        }
        list.push_back(text.substr(pos, end - pos));
        pos = end;
    }
}

std::vector<std::string> ParseMountPoints(const std::string& text)
{
    std::vector<std::string> points;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, point;
        // Lines with fewer than two fields are skipped. Splitting at blanks works because blanks
        // inside a mount point are escaped.
        if (!(fields >> device >> point))
            continue;
        std::string decoded;
        for (size_t i = 0; i < point.size(); ++i) {
            // Takes a backslash with three octal digits, the first at most 3 so that the value
            // fits a byte (377 is 255). For \040: 0*64 + 4*8 + 0 = 32, a space. Anything else is
            // kept literally.
            if (point[i] == '\\' && i + 3 < point.size() && point[i + 1] >= '0' && point[i + 1] <= '3' &&
                point[i + 2] >= '0' && point[i + 2] <= '7' && point[i + 3] >= '0' && point[i + 3] <= '7') {
                decoded += char((point[i + 1] - '0') * 64 + (point[i + 2] - '0') * 8 + (point[i + 3] - '0'));
                i += 3;
            } else {
                decoded += point[i];
            }
        }
        points.push_back(decoded);
    }
    return points;
}

bool IsUsbMountPoint(const std::string& mountPoint, const std::string& mediaDir)
{
    std::vector<std::string> found;
    FindUsbMountPointsInText(mountPoint, mediaDir, found);
    // Comparing the match with the whole path rejects deeper mounts: "/media/sda1/x" yields
    // "/media/sda1", which differs.
    return found.size() == 1 && found[0] == WithoutTrailingSeparators(mountPoint);
}

int FindRemovableMediaList(std::vector<std::string>& list)
{
    // Searches the raw text, without splitting it into fields or decoding escapes. Entries the
    // caller already had in list are kept and counted.
    FindUsbMountPointsInText(ReadMountTable(), Narrow(GetMediaDirPath()), list);
    return int(list.size());
}

int FindRemovableMedia()
{
    std::vector<std::string> scratch;
    return FindRemovableMediaList(scratch);
}

bool IsDataCardMounted()
{
    // The whole mount point must be the card's: a mount at a shorter path
    // that merely begins the card's path is some other medium.
    const std::string card = WithoutTrailingSeparators(Narrow(GetDataCardPath()));
    for (const std::string& point : ParseMountPoints(ReadMountTable()))
        if (WithoutTrailingSeparators(point) == card)
            return true;
    return false;
}

bool IsOnRemovableMedium(const wxString& path)
{
    // Relative paths (the run configuration's) lie below the working directory.
    const fs::path target = AbsoluteNormal(path);
    const std::string t = WithoutTrailingSeparators(target.string());
    const std::string media = AbsoluteNormal(GetMediaDirPath()).string();
    for (const std::string& point : ParseMountPoints(ReadMountTable())) {
        if (!IsUsbMountPoint(point, media))
            continue;
        // Both sides are normalised before the prefix test, which ends at a separator so that
        // "/media/sda10" does not count as below "/media/sda1".
        const std::string p = WithoutTrailingSeparators(fs::path(point).lexically_normal().string());
        if (t == p || (t.size() > p.size() && t.compare(0, p.size(), p) == 0 && t[p.size()] == '/'))
            return true;
    }
    return false;
}

bool CopyFolderTree(const std::string& source, const std::string& destination, CopyObserver* observer,
                    std::string* error)
{
    // The source is walked once for its size before any byte is copied, so the observer has a
    // total from the first call.
    CopyState state{observer, TreeSize(source), 0, std::string()};
    const bool ok = CopyTree(fs::path(source), fs::path(destination), state);
    if (error)
        *error = state.error;
    return ok;
}

bool ReplaceFolderTree(const std::string& source, const std::string& destination, CopyObserver* observer,
                       std::string* error)
{
    std::error_code ec;
    // symlink_status makes a dangling link count as existing. With nothing there, the copy goes
    // straight to its final name, and a failure leaves the partial copy behind.
    if (!fs::exists(fs::symlink_status(destination, ec)))
        return CopyFolderTree(source, destination, observer, error);
    // The new copy arrives beside the old one and takes its place only when
    // all of it is there: a failed copy leaves the old destination as it was.
    const std::string fresh = destination + ".korvalin-new";
    const std::string old = destination + ".korvalin-old";
    // Clears what an interrupted run left, so stale files cannot mix into the new copy.
    fs::remove_all(fresh, ec);
    fs::remove_all(old, ec);
    std::string failure;
    bool ok = CopyFolderTree(source, fresh, observer, &failure);
    if (ok) {
        fs::rename(destination, old, ec);
        if (ec) {
            failure = "cannot move " + destination + " aside: " + ec.message();
            ok = false;
        } else {
            fs::rename(fresh, destination, ec);
            if (ec) {
                failure = "cannot move " + fresh + " to " + destination + ": " + ec.message();
                std::error_code back;
                // Puts the old copy back under its name when the new one cannot take it.
                fs::rename(old, destination, back);
                ok = false;
            }
        }
    }
    if (ok) {
        fs::remove_all(old, ec);
        SyncDir(fs::path(destination).parent_path());
    } else {
        fs::remove_all(fresh, ec);
    }
    if (error)
        *error = failure;
    return ok;
}

// out is written only on success; on false it keeps its value.
bool Project::GetDBModificationTime(wxDateTime& out) const
{
    const wxFileName db = GetDBFileName();
    if (!db.FileExists())
        return false;
    const wxDateTime t = db.GetModificationTime();
    if (!t.IsValid())
        return false;
    out = t;
    return true;
}

// Without an observer the result is that of the finished copy. With one, true means only that the
// thread was started, and the outcome comes through OnCopyEnded; a false return makes no observer
// call.
bool Project::CopyTo(const wxString& target, CopyObserver* observer, bool replace)
{
    const wxFileName targetDir = wxFileName::DirName(target);
    if (m_folder.GetPath().empty()) {
        wxLogError("Copy project: no project folder");
        return false;
    }
    // An unmounted stick leaves its mount point as a plain folder of the
    // instrument's own file system: a copy there would look done and be lost.
    if (!IsOnRemovableMedium(targetDir.GetPath())) {
        wxLogError("Copy project: %s is not on a mounted removable medium", target);
        return false;
    }
    if (!wxFileName::Mkdir(targetDir.GetPath(), 0777, wxPATH_MKDIR_FULL) ||
        !wxFileName::IsDirWritable(targetDir.GetPath())) {
        wxLogError("Copy project: cannot create %s", target);
        return false;
    }
    wxFileName parent(targetDir);
    parent.RemoveLastDir();
    wxLogTrace(kTrace, wxT("Copy project %s to %s"), GetDirectoryPath(), parent.GetPath());
    // The database is closed before its files are copied, and this function does not open it
    // again.
    CloseDB();

    const std::string source = Narrow(m_folder.GetPath());
    // The copy takes the source folder's own name beside target's last component: with source
    // "/data/p1" and target "/media/sda1/p1", it goes to "/media/sda1/p1".
    const std::string destination = (fs::path(Narrow(parent.GetPath())) / fs::path(source).filename()).string();
    if (!observer) {
        std::string error;
        const bool ok = replace ? ReplaceFolderTree(source, destination, nullptr, &error)
                                : CopyFolderTree(source, destination, nullptr, &error);
        if (!ok)
            wxLogError("Copy project failed: %s", error.c_str());
        return ok;
    }
    std::lock_guard<std::mutex> lock(CopiesMutex());
    // Captures the paths by value and not the Project, which may go away during the copy. The
    // observer is a plain pointer and must live until OnCopyEnded returns.
    Copies().emplace_back([source, destination, observer, replace] {
        AttachThreadToLog();
        std::string error;
        const bool ok = replace ? ReplaceFolderTree(source, destination, observer, &error)
                                : CopyFolderTree(source, destination, observer, &error);
        if (!ok)
            wxLogError("Copy project failed: %s", error.c_str());
        observer->OnCopyEnded(ok, wxString(error.c_str(), wxConvLibc));
    });
    return true;
}

void Project::WaitForCopies()
{
    std::vector<std::thread> copies;
    {
        std::lock_guard<std::mutex> lock(CopiesMutex());
        // Takes the list under the lock but joins outside it, so CopyTo is not blocked meanwhile;
        // copies started after the swap are not waited for. Must not be called from an observer
        // callback, as a thread cannot join itself.
        copies.swap(Copies());
    }
    for (std::thread& t : copies)
        if (t.joinable())
            t.join();
}

bool Project::Delete()
{
    wxLogTrace(kTrace, wxT("Delete project %s"), GetDirectoryPath());
    const wxString dir = m_folder.GetPath();
    const wxString projects = wxFileName::DirName(GetProjectsDirectoryPath()).GetPath();
    // Removal is recursive, so an unset folder, the root and the projects folder itself are
    // refused before anything is touched.
    if (dir.empty() || dir == wxT("/") || wxFileName::DirName(dir).SameAs(wxFileName::DirName(projects))) {
        wxLogError("Delete project: refused to remove %s", dir);
        return false;
    }
    CloseDB();
    ClearDirCache();
    std::error_code ec;
    fs::remove_all(fs::path(Narrow(dir)), ec);
    // What is left on disk decides, not ec. On failure the project stays registered and keeps its
    // folder, though part of the contents may be gone and the database is closed.
    if (wxFileName::DirExists(dir) || wxFileName::Exists(dir)) {
        wxLogError("Delete project: %s could not be removed completely (%s)", dir, ec.message().c_str());
        return false;
    }
    Unregister();
    m_folder.Clear();
    m_displayName.clear();
    return true;
}

} // namespace korvalin
