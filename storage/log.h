#ifndef KORVALIN_STORAGE_LOG_H
#define KORVALIN_STORAGE_LOG_H

// The measuring log: the record of operational events (measuring start and
// stop, device errors, operator decisions, remote commands, power events) in
// the Log table of the active project's database.
//
// Any thread may log. Rows are written through a Project object that the log
// owns, with a connection of its own, and only while the log mutex is held;
// that mutex covers the whole insert, including the reads of the active task,
// the last measure, the GPS fix and the sensor readings. Each stored row is
// announced to the user interface (MSG_LOG_ADDED through the UI message
// server). Without a project nothing is stored.
//
// Every text reaches SQLite as a bound UTF-8 parameter.
//
// The project slot (SetProject, ProjectAccess) is implemented in log_slot.cpp;
// the rows here reach the project only through ProjectAccess.

#include <functional>
#include <mutex>

#include <wx/datetime.h>
#include <wx/string.h>

#include "core/scoped_install.h"
#include "core/utils.h"

namespace korvalin {

class Project;

// The last GPS fix as the log stamps it: degrees, and the fix mode (2: 2D,
// 3: 3D), all 0 without a fix.
struct LogGpsFix {
    double latitude = 0.0;
    double longitude = 0.0;
    int quality = 0;
};

// One row read back.
class LogEntry {
public:
    LogEntry() = default;

    int GetID() const { return m_id; }
    const wxDateTime& GetTime() const { return m_time; }
    const wxString& GetWhat() const { return m_what; }
    int GetMeasureID() const { return m_measureId; }
    int GetSourceTypeID() const { return m_sourceTypeId; }
    const wxString& GetSourceID() const { return m_sourceId; }
    const EventClass& GetEventClass() const { return m_eventClass; }

    // The time of day in the locale's form ("%X"), local time.
    wxString GetTimeText() const;
    // "Log: %3d %s %d %s" (id, time, measure, what) at debug level.
    void Dump() const;

private:
    friend class Log;

    int m_id = -1;
    wxDateTime m_time;  // invalid when nothing was read
    wxString m_what;
    int m_measureId = -1;
    int m_sourceTypeId = 0;
    wxString m_sourceId;
    EventClass m_eventClass;
};

class Log {
public:
    // Sensor ids of the live readings stamped on each row.
    enum MeterId { kMeterTemperature = 2, kMeterLight = 3, kMeterExtPower = 4, kMeterIntPower = 5 };

    // What the instrument devices lend the log. Both are called with the log
    // mutex held, so they must not log themselves.
    using GpsFixSource = std::function<LogGpsFix()>;
    // True, with the last value, when a reading is registered under meterId.
    using MeterSource = std::function<bool(int meterId, double& lastValue)>;

    // Destroys the project held (closing its connection) and takes ownership
    // of project (null allowed). Waits for a row access in progress.
    static void SetProject(Project* project);

    // Holds the log mutex for its lifetime and gives access to the project
    // held, null when there is none (then nothing must be logged).
    class ProjectAccess {
    public:
        ProjectAccess();
        ~ProjectAccess() = default;
        ProjectAccess(const ProjectAccess&) = delete;
        ProjectAccess& operator=(const ProjectAccess&) = delete;

        Project* Get() const;

    private:
        std::lock_guard<std::mutex> m_lock;
    };

    // The entry points. Each returns whether a row was stored; callers may
    // ignore it (a failure has been printed already).
    //
    // text as both texts, event class 1 with an empty id. A non-empty data
    // text goes into the record's data buffer (with its NUL), not the row.
    static bool Add(int sourceType, const wxString& sourceId, const wxString& text, const wxString& data);
    // The string's English and current-language texts, event class 1 with the
    // string id in decimal as class id.
    static bool Add(int sourceType, const wxString& sourceId, int stringId, const wxString& data);
    static bool Add(int sourceType, const wxString& sourceId, int stringId, const EventClass& record);
    static bool Add(int sourceType, const wxString& sourceId, const wxString& text, const EventClass& record);
    // Writes one row.
    static bool add(int sourceType, const wxString& sourceId, const wxString& whatEnglish, const wxString& what,
                    const EventClass& record);

    // The row with this id; an empty entry (id -1) when there is none.
    static LogEntry GetLogEntry(int id);
    // The column list GetLogEntry reads.
    static wxString GetColumns();

    // Makes exceptions write their rows through the log; run once at static
    // initialisation by every file that includes this header.
    static bool InstallHooks();
};

// Installed by the instrument devices (not owned); null: none, and the row's
// position or reading stays empty.
inline Seam<const Log::GpsFixSource> g_logGpsFixSourceSeam;
inline Seam<const Log::MeterSource> g_logMeterSourceSeam;

namespace detail {
inline const bool g_logHooksInstalled = Log::InstallHooks();
} // namespace detail

} // namespace korvalin

#endif
