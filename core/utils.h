#ifndef KORVALIN_CORE_UTILS_H
#define KORVALIN_CORE_UTILS_H

// Small services shared across the program: file-name cleaning, cached
// directory creation, the converter-count scale, the event-class record of
// measuring-log rows and two diagnostic aids.

#include "core/build_info.h"

#include <wx/buffer.h>
#include <wx/string.h>

class wxFileName;

namespace korvalin {

// Makes a name the user typed safe as one file-name component, in place.
// Every character forbidden in DOS-style file names (* ? \ / : " < > |) and
// every control character becomes "_"; a name that is empty or made of dots
// only ("." / "..", which would name the folder itself or its parent) has each
// dot replaced, or becomes "_" when empty. Returns true when anything changed.
bool FixFileName(wxString& name);

// Creates dir with all missing parents (0777 before the umask) unless a
// previous call already did. True when the directory exists and is readable
// (and writable, with checkWritable). The answer is remembered only on
// success, and a remembered directory is not checked again until
// ClearDirCache, so removing it behind the cache's back goes unnoticed.
bool EnsureDirExists(const wxString& dir, bool checkWritable);
// The same for the directory part of fileName; a bare file name means the
// working directory.
bool EnsureFileDirExists(const wxFileName& fileName, bool checkWritable);
// Forgets every remembered directory (before a project folder is deleted).
void ClearDirCache();

// Linear scale between converter counts and physical values.
class Scale {
public:
    Scale(double factor = 1.0, double offset = 0.0) : factor(factor), offset(offset) {}

    void SetFactor(double value) { factor = value; }
    void SetOffset(double value) { offset = value; }

    // (raw - offset) * factor, or raw * factor with noOffset.
    double ToPhysical(double raw, bool noOffset = false) const;
    double ToPhysical(int raw, bool noOffset = false) const { return ToPhysical(double(raw), noOffset); }
    // physical / factor (+ offset unless noOffset), truncated towards zero and
    // limited to the signed 24-bit range of the converters. A value that is
    // not a number (for instance 0/0 with a zero factor) gives 0.
    int ToRaw(double physical, bool noOffset = false) const;

    double factor;   // physical units per count
    double offset;   // count that corresponds to physical zero
};

// Event class, event class id and data bytes of one measuring-log row.
// The data buffer is reference-counted: copies share it.
struct EventClass {
    EventClass(int eventClass = 0, const wxString& eventClassId = wxString())
        : eventClass(eventClass), eventClassId(eventClassId) {}

    int eventClass;
    wxString eventClassId;
    wxMemoryBuffer data;   // starts empty with the library's default capacity
};

// Process memory in pages, in the order of /proc/self/statm.
struct MemoryReport {
    long size = 0;       // total program size
    long resident = 0;   // resident set
    long shared = 0;     // shared pages
    long text = 0;       // code
    long lib = 0;        // library
    long data = 0;       // data and stack
    long dirty = 0;      // dirty pages
};

// Fills report from the statm file; on a missing file or a short read prints
// the C library's error text for the file and keeps what was read. True when
// all seven numbers were read.
bool ReadMemoryReport(MemoryReport& report, const char* statmPath = "/proc/self/statm");
// Prints "Mem: ..." with the seven numbers on standard output.
void PrintMemoryReport(const MemoryReport& report);

// A lap timer for diagnostic time stamps; times are milliseconds of the
// program clock (GetClock().NowMs()), passed in by the caller.
struct LapTimer {
    explicit LapTimer(long long nowMs = 0) : startMs(nowMs), lastMarkMs(nowMs) {}
    void Mark(long long nowMs) { lastMarkMs = nowMs; }

    long long startMs;
    long long lastMarkMs;
};

// "dt=%4dms t=%4d": milliseconds since the last mark, then since the start.
wxString LapTimeText(const LapTimer& timer, long long nowMs);

}  // namespace korvalin

#endif
