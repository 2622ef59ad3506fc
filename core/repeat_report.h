#ifndef KORVALIN_CORE_REPEAT_REPORT_H
#define KORVALIN_CORE_REPEAT_REPORT_H

// Lines that a poll can repeat without end (a device that is not there, asked
// every few milliseconds): the first goes to the log, the ones that follow
// with the same text are counted, and the count is logged with the text at
// most once a period (on the clock in force) while they keep coming. A flood
// of one line would bury everything else the program has to say, and a
// terminal that cannot keep up would hold the thread that prints.

#include <wx/log.h>

#include <chrono>

namespace korvalin {

constexpr std::chrono::seconds kRepeatReportPeriod{60};

// Where a repeatable line is logged from: its level and the calling file's
// log component.
struct LogSite {
    wxLogLevel level;
    const char* file;
    int line;
    const char* func;
    const char* component;
};

// Logs the printf-formatted text at the site, limited as above. With key
// null the text after formatting is the key; with a key, the repeats are
// counted under it instead: for a fault whose lines differ in a detail (a
// file name, a source line) but say the same thing, so that each kind of
// fault is one line.
void LogRepeatable(const LogSite& site, const char* key, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Forgets every line (tests).
void ResetRepeatReports();

} // namespace korvalin

// ZEL_LOG_REPEATABLE(wxLOG_Error, "sysfs: Can not open %s", path)
#define ZEL_LOG_REPEATABLE(level, ...)                                                                       \
    ::korvalin::LogRepeatable(::korvalin::LogSite{level, __FILE__, __LINE__, __func__, wxLOG_COMPONENT}, nullptr, \
                              __VA_ARGS__)
// ZEL_LOG_REPEATABLE_AS(wxLOG_Error, "raw-create", "Failed to create file %s", name)
#define ZEL_LOG_REPEATABLE_AS(level, key, ...)                                                               \
    ::korvalin::LogRepeatable(::korvalin::LogSite{level, __FILE__, __LINE__, __func__, wxLOG_COMPONENT}, key,  \
                              __VA_ARGS__)

#endif
