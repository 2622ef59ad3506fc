/*
 * Cleans typed file names, creates folders and remembers them, converts between counts and
 * physical values, and reads or formats two diagnostics. The two folder functions and
 * ClearDirCache share one process-wide map behind one non-recursive mutex; each holds the lock for
 * its whole run, so none of them may call another. The scale, memory and lap-time code works only
 * on the objects its caller passes.
 */
#include "core/utils.h"

#include "core/log_setup.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "core/utils"

namespace korvalin {

namespace {

bool IsControlChar(wxUniChar c)
{
    // A line feed (0x0a) and 0x85 match, while a space (0x20) and 0xa0 do not.
    const wxUint32 v = c.GetValue();
    return v < 0x20 || (v >= 0x7f && v <= 0x9f);
}

// Directory cache: narrow path -> created and known. The mutex is held across
// the creation too, so two threads never build the same tree at once.
std::mutex& DirCacheMutex()
{
    static std::mutex m;
    return m;
}

// The map has no locking of its own, so callers hold DirCacheMutex for as long as they use the
// returned reference.
std::map<std::string, bool>& DirCache()
{
    static std::map<std::string, bool> cache;
    return cache;
}

std::string CacheKey(const wxString& path)
{
    // The conversion follows the current locale and yields a null pointer for a character it can't
    // represent. Building a std::string from null is undefined, so such a path is keyed by its
    // UTF-8 bytes instead.
    const wxCharBuffer narrow = path.mb_str(wxConvLibc);
    return narrow.data() ? std::string(narrow.data()) : std::string(path.utf8_str().data());
}

bool IsUsableDir(const wxString& dir, bool checkWritable)
{
    if (checkWritable)
        return wxFileName::IsDirReadable(dir) && wxFileName::IsDirWritable(dir);
    return wxFileName::IsDirReadable(dir);
}

}  // namespace

bool FixFileName(wxString& name)
{
    bool replaced = false;
    const wxString forbidden = wxFileName::GetForbiddenChars(wxPATH_DOS);
    // The replacement is not itself a forbidden character, so later rounds leave it alone: "a:b?"
    // becomes "a_b_".
    for (wxString::const_iterator it = forbidden.begin(); it != forbidden.end(); ++it) {
        const wxString ch(*it);
        if (name.Find(ch) != wxNOT_FOUND) {
            name.Replace(ch, "_", true);
            wxLogDebug("Exclude: %s-> _", ch);
            replaced = true;
        }
    }

    // Control characters (line ends, tabs, escapes) have no place in a name
    // shown in lists and passed to tools.
    bool control = false;
    for (wxString::iterator it = name.begin(); it != name.end(); ++it) {
        if (IsControlChar(*it)) {
            *it = '_';
            control = true;
        }
    }
    if (control) {
        wxLogDebug("Exclude: control characters-> _");
        replaced = true;
    }

    // "", "." and ".." would make the name point at the folder it is put in
    // or at its parent.
    if (name.empty()) {
        name = "_";
        replaced = true;
    } else if (name.find_first_not_of('.') == wxString::npos) {
        // ".." becomes "__", while a name with other characters between or beside its dots, such
        // as "a..b", is left as it is.
        name.Replace(".", "_", true);
        replaced = true;
    }

    wxLogDebug("fix Filename: %s", name);
    return replaced;
}

bool EnsureDirExists(const wxString& dir, bool checkWritable)
{
    std::lock_guard<std::mutex> lock(DirCacheMutex());
    const std::string key = CacheKey(dir);
    auto& cache = DirCache();
    auto found = cache.find(key);
    if (found != cache.end() && found->second)
        return true;
    // With wxPATH_MKDIR_FULL an existing directory counts as success. A failure returns before the
    // map is written, so the next call tries again.
    if (!wxFileName::Mkdir(dir, 0777, wxPATH_MKDIR_FULL))
        return false;
    cache[key] = true;
    return IsUsableDir(dir, checkWritable);
}

bool EnsureFileDirExists(const wxFileName& fileName, bool checkWritable)
{
    std::lock_guard<std::mutex> lock(DirCacheMutex());
    wxString withSep = fileName.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
    wxString dir = fileName.GetPath(wxPATH_GET_VOLUME);
    if (dir.empty()) {
        withSep = "./";
        dir = ".";
    }
    // The key ends in a separator, so "logs/" here and "logs" given to EnsureDirExists are
    // separate entries for one folder.
    const std::string key = CacheKey(withSep);
    auto& cache = DirCache();
    auto found = cache.find(key);
    if (found != cache.end() && found->second)
        return true;
    if (!wxFileName::Mkdir(dir, 0777, wxPATH_MKDIR_FULL))
        return false;
    cache[key] = true;
    return IsUsableDir(dir, checkWritable);
}

void ClearDirCache()
{
    std::lock_guard<std::mutex> lock(DirCacheMutex());
    DirCache().clear();
}

double Scale::ToPhysical(double raw, bool noOffset) const
{
    // With factor 0.5 and offset 10, raw 30 gives 10, or 15 with noOffset.
    return noOffset ? raw * factor : (raw - offset) * factor;
}

int Scale::ToRaw(double physical, bool noOffset) const
{
    double raw = physical / factor;
    if (!noOffset)
        raw += offset;
    // Not-a-number fails both comparisons below and converting it to int is undefined, so it is
    // caught first. The limits come before the cast for the same reason; they also catch the
    // infinity that a zero factor gives. With factor 0.5 and offset 10, physical -7.25 becomes
    // -14.5, then -4.5, and returns -4.
    if (std::isnan(raw))
        return 0;
    if (raw > 8388607.0)
        return 8388607;
    if (raw < -8388608.0)
        return -8388608;
    return static_cast<int>(raw);   // truncates towards zero
}

bool ReadMemoryReport(MemoryReport& report, const char* statmPath)
{
    FILE* f = std::fopen(statmPath, "r");
    if (!f) {
        wxLogError("%s: %s", statmPath, ErrnoText(errno).c_str());
        return false;
    }
    long v[7];
    const int n = std::fscanf(f, "%ld %ld %ld %ld %ld %ld %ld", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
    std::fclose(f);
    long* fields[7] = { &report.size, &report.resident, &report.shared, &report.text,
                        &report.lib, &report.data, &report.dirty };
    // n is negative when the file ends before the first number, and then nothing is copied.
    // Entries of v from n on are uninitialised and must not be read.
    for (int i = 0; i < n && i < 7; ++i)
        *fields[i] = v[i];
    if (n < 7) {
        wxLogError("%s: %s", statmPath, ErrnoText(errno).c_str());
        return false;
    }
    return true;
}

void PrintMemoryReport(const MemoryReport& r)
{
    std::printf("Mem: %ld %ld %ld %ld %ld %ld %ld\n", r.size, r.resident, r.shared, r.text, r.lib, r.data, r.dirty);
}

wxString LapTimeText(const LapTimer& timer, long long nowMs)
{
    // The differences are taken in long long and only then narrowed, so a large clock value does
    // no harm. Start 1000, mark 1200 and now 1250 give "dt=  50ms t= 250".
    return wxString::Format("dt=%4dms t=%4d", int(nowMs - timer.lastMarkMs), int(nowMs - timer.startMs));
}

}  // namespace korvalin
