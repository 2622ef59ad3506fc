// The project's tasks, stations, sessions and measures, and the names of the
// files a measure's raw samples go to.

#include "storage/project.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include <wx/log.h>

#include "core/message.h"
#include "core/str_mgr.h"
#include "core/utils.h"
#include "core/zel_thread.h"
#include "storage/task.h"
#include "storage/task_upcalls.h"
#include "storage/upcalls.h"

#include <sqlite3.h>  // after the wrapper, whose names its macros would hide

namespace korvalin {

namespace {

// Measures per raw-data folder.
constexpr int kMeasuresPerGroup = 500;

// Counts dumps over the whole process, so projects and threads share one series of numbers.
std::atomic<int> g_dumpCounter{0};

// The statement must have one placeholder. gotRow is false for no row and also for NULL, which is
// what MAX() gives over no rows, so a returned 0 counts only together with gotRow.
int QueryInt(Database& db, const char* sql, int bound, bool* gotRow)
{
    wxSQLite3Statement q = db.PrepareStatement(sql);
    q.Bind(1, bound);
    wxSQLite3ResultSet rs = q.ExecuteQuery();
    *gotRow = rs.NextRow() && !rs.IsNull(0);
    return *gotRow ? rs.GetInt(0) : 0;
}

bool NameIsFree(Database& db, const wxString& name)
{
    wxSQLite3Statement q = db.PrepareStatement("SELECT COUNT(*) FROM Tasks WHERE Name=?");
    q.Bind(1, name);
    wxSQLite3ResultSet rs = q.ExecuteQuery();
    return rs.NextRow() && rs.GetInt(0) == 0;
}

// N_1, N_2, ... for a name N; "Task 1", "Task 2", ... in the user's language
// without one. The bare name itself is never taken.
wxString ChooseTaskName(Database& db, const wxString& name)
{
    // Runs until a name is free. With "Line_1" and "Line_2" stored, "Line" becomes "Line_3". Both
    // InsertTask() versions call this inside the transaction that inserts the row.
    for (int n = 1;; ++n) {
        const wxString candidate =
            name.empty() ? FormatStr(strid::NEW_TASK_NAME_TEMPLATE, wxT("unique_number"), wxString::Format(wxT(" %d"), n))
                         : wxString::Format(wxT("%s_%d"), name, n);
        if (NameIsFree(db, candidate))
            return candidate;
    }
}

int InsertTaskRow(Database& db, const wxString& name, bool active, const WorldPoint& spacing, int arrayCode)
{
    wxSQLite3Statement st = db.PrepareStatement(
        "INSERT INTO Tasks (Name,Active,SpacingX,SpacingY,SpacingZ,ArrayCode) VALUES(?,?,?,?,?,?);");
    st.Bind(1, name);
    st.Bind(2, active ? 1 : 0);
    st.Bind(3, Project::SixDecimals(spacing.x));
    st.Bind(4, Project::SixDecimals(spacing.y));
    st.Bind(5, Project::SixDecimals(spacing.z));
    st.Bind(6, arrayCode);
    st.ExecuteUpdate();
    // The last row id belongs to the connection, so it has to be read before anything else is
    // inserted through it.
    return int(db.GetLastRowId().GetValue());
}

// Keeps one task active at a time; callers run it in the same transaction that switches the given
// task on.
void DeactivateOthers(Database& db, int id)
{
    wxSQLite3Statement st = db.PrepareStatement("UPDATE Tasks SET Active=0 WHERE ID<>?;");
    st.Bind(1, id);
    st.ExecuteUpdate();
}

} // namespace

// Rounds by way of text, so the result is the double that the six-decimal text stands for:
// 0.12345678 becomes "0.123457" and then 0.123457. The conversions do not depend on the locale.
double Project::SixDecimals(double v)
{
    // Infinity and NaN have no decimal form to round.
    if (!std::isfinite(v))
        return v;
    // Large enough for the largest double: a sign, 309 digits, the point and 6 decimals make 317
    // characters.
    char buf[512];
    auto w = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    if (w.ec != std::errc())
        return v;
    double r = v;
    std::from_chars(buf, w.ptr, r);
    return r;
}

// The cache is set first, so that the manager and the workers already find the new id when they
// are told. Callers do this only after their transaction has succeeded.
void Project::TellTaskActivated(int id)
{
    SetCachedActiveTaskID(id);
    if (MeasureManagerCalls* mm = GetMeasureManagerCalls())
        mm->MakeTaskActive(id);
    ZelThread::BroadcastToAll(Message(MSG_TASK_ACTIVATED, id));
}

// --- Tasks ---------------------------------------------------------------------

int Project::GetTasks(TaskArray& out, bool withExtent)
{
    out.Clear();
    GuardedCall(0, [&] {
        wxSQLite3ResultSet rs = GetDB().ExecuteQuery(
            "SELECT ID,Name,datetime(Time,'localtime'),Active,PosX,PosY,PosZ,SpacingX,SpacingY,SpacingZ,ArrayCode "
            "FROM Tasks;");
        while (rs.NextRow()) {
            Task task;
            task.SetID(rs.GetInt(0));
            task.SetName(rs.GetAsString(1));
            wxDateTime time;
            // datetime() puts a space between date and time, hence the separator in place of the
            // usual T.
            time.ParseISOCombined(rs.GetAsString(2), ' ');
            task.SetTime(time);
            task.SetActive(rs.GetInt(3) != 0);
            task.SetBaseReference(WorldPoint(rs.GetDouble(4), rs.GetDouble(5), rs.GetDouble(6), false));
            task.SetSpacing(WorldPoint(rs.GetDouble(7), rs.GetDouble(8), rs.GetDouble(9), false));
            task.SetArrayCode(rs.GetInt(10));
            // Optional, since it means further work for each task.
            if (withExtent)
                task.UpdateExtent(*this);
            out.Add(task);
        }
        return 0;
    });
    return int(out.GetCount());
}

int Project::GetTaskCount()
{
    // An inactive project reuses its count, with -1 meaning not counted yet; the active project
    // asks the database on each call.
    if (!IsActive() && m_taskCount >= 0)
        return m_taskCount;
    return GuardedCall(0, [&] {
        wxSQLite3ResultSet rs = GetDB().ExecuteQuery("SELECT COUNT(*) FROM Tasks;");
        if (!rs.NextRow())
            return 0;
        m_taskCount = rs.GetInt(0);
        return m_taskCount;
    });
}

int Project::GetActiveTaskID()
{
    const int cached = GetCachedActiveTaskID();
    if (cached != -1)
        return cached;
    return GuardedCall(-1, [&] {
        Database& db = GetDB();
        wxSQLite3ResultSet count = db.ExecuteQuery("SELECT COUNT(*) FROM Tasks WHERE Active <> 0;");
        if (!count.NextRow() || count.GetInt(0) <= 0)
            return -1;
        count.Finalize();
        // If several rows are marked active, the highest id wins.
        wxSQLite3ResultSet max = db.ExecuteQuery("SELECT MAX(ID) FROM Tasks WHERE Active <> 0;");
        if (!max.NextRow() || max.IsNull(0))
            return -1;
        const int id = max.GetInt(0);
        SetCachedActiveTaskID(id);
        return id;
    });
}

wxString Project::GetActiveTaskName()
{
    const int id = GetActiveTaskID();
    if (id == -1)
        return wxString();
    return GuardedCall(wxString(), [&] {
        wxSQLite3Statement q = GetDB().PrepareStatement("SELECT Name FROM Tasks WHERE ID=?;");
        q.Bind(1, id);
        wxSQLite3ResultSet rs = q.ExecuteQuery();
        return rs.NextRow() ? rs.GetAsString(0) : wxString();
    });
}

bool Project::SetActiveTask(int id)
{
    Database& db = GetDB();
    const bool done = GuardedCall(false, [&] {
        return db.InTransaction([&] {
            // Switched on first because the number of changed rows shows whether the task exists,
            // before the other tasks are switched off.
            wxSQLite3Statement on = db.PrepareStatement("UPDATE Tasks SET Active=1 WHERE ID=?;");
            on.Bind(1, id);
            if (on.ExecuteUpdate() == 0)
                return false;  // no such task: nothing changes
            DeactivateOthers(db, id);
            return true;
        });
    });
    // Nobody is told of a change that was not stored.
    if (done)
        TellTaskActivated(id);
    return done;
}

// The caller's object is marked active only once the database agrees.
bool Project::SetActiveTask(Task& task)
{
    if (!SetActiveTask(task.GetID()))
        return false;
    task.SetActive(true);
    return true;
}

int Project::InsertTask(Task& task, bool makeActive)
{
    Database& db = GetDB();
    // Kept so that a failed insert can give the caller's task its former id back.
    const int oldId = task.GetID();
    // The row, its settings and the switching off of the other tasks are one
    // transaction: a task is either stored as asked, active included, or not
    // at all, so a failure result never leaves a stored task behind.
    const int id = GuardedCall(-1, [&] {
        int newId = -1;
        db.InTransaction([&] {
            const wxString name = ChooseTaskName(db, task.GetName());
            SetCachedActiveTaskID(-1);
            newId = InsertTaskRow(db, name, makeActive, task.GetSpacing(), task.GetArrayCode());
            task.SetID(newId);
            // A false result is turned into an exception, so it takes the same way out as a failed
            // statement and the row inserted above is not kept.
            if (!task.SaveToProjectDB(*this))
                throw wxSQLite3Exception(SQLITE_ERROR, wxT("task settings not written"));
            if (makeActive)
                DeactivateOthers(db, newId);
        });
        return newId;
    });
    if (id < 0) {
        task.SetID(oldId);
        return -1;
    }
    ForgetTaskCount();
    // Reached only for a stored task, so a failed insert does not change the defaults for later
    // ones.
    task.SaveDefaultsToSystemDB();
    if (makeActive)
        TellTaskActivated(id);
    return id;
}

// Writes only the row. Unlike the version taking a Task, it stores no task settings and no
// defaults.
int Project::InsertTask(const wxString& name, bool makeActive, const WorldPoint& spacing, int arrayCode)
{
    Database& db = GetDB();
    const int id = GuardedCall(-1, [&] {
        int newId = -1;
        db.InTransaction([&] {
            newId = InsertTaskRow(db, ChooseTaskName(db, name), makeActive, spacing, arrayCode);
            if (makeActive)
                DeactivateOthers(db, newId);
        });
        return newId;
    });
    if (id < 0)
        return -1;
    ForgetTaskCount();
    if (makeActive)
        TellTaskActivated(id);
    return id;
}

int Project::CreateNewTask(const wxString& name, const wxString& spreadFile, const wxString& protocolFile,
                           bool makeActive, const WorldPoint& spacing, int arrayCode,
                           const WorldPoint& baseReference)
{
    Task task(this, -1);
    // Has to come before the setters, so that the arguments override the defaults and not the
    // other way round.
    task.LoadDefaultsFromSystemDB();
    task.SetSpreadFile(spreadFile);
    task.SetProtocolFile(protocolFile);
    task.SetName(name);
    task.SetSpacing(spacing);
    task.SetBaseReference(baseReference);
    task.SetArrayCode(arrayCode);
    const int id = InsertTask(task, makeActive);
    if (id >= 0)
        wxLogDebug(wxT("New task created id=%d"), id);
    return id;
}

// True only if a row was really removed; an unknown id gives false just as a database failure
// does.
bool Project::DeleteTask(Task& task)
{
    Database& db = GetDB();
    const int deleted = GuardedCall(-1, [&] {
        int n = 0;
        db.InTransaction([&] {
            wxSQLite3Statement st = db.PrepareStatement("DELETE FROM Tasks WHERE ID=?;");
            st.Bind(1, task.GetID());
            n = st.ExecuteUpdate();
        });
        return n;
    });
    if (deleted < 0)
        return false;
    // An unknown count of -1 is left alone. A known count is lowered without a new query: 3 less 1
    // deleted gives 2.
    if (m_taskCount > 0)
        m_taskCount = std::max(0, m_taskCount - deleted);
    // A deleted task must not stay the active one: the next question asks
    // the database again.
    if (deleted > 0 && GetCachedActiveTaskID() == task.GetID())
        SetCachedActiveTaskID(-1);
    return deleted > 0;
}

// --- Stations, sessions, measures ---------------------------------------------

int Project::InsertStation(int taskId, int spreadPositionId, const GridPoint& position)
{
    Database& db = GetDB();
    const int id = GuardedCall(-1, [&] {
        int newId = -1;
        db.InTransaction([&] {
            wxSQLite3Statement st = db.PrepareStatement(
                "INSERT INTO Stations (TaskID,SpreadPositionID,PosX,PosY,PosZ) VALUES(?,?,?,?,?);");
            st.Bind(1, taskId);
            st.Bind(2, spreadPositionId);
            // Rounded like the spacing of a task, so stored coordinates carry six decimals.
            st.Bind(3, SixDecimals(position.x));
            st.Bind(4, SixDecimals(position.y));
            st.Bind(5, SixDecimals(position.z));
            st.ExecuteUpdate();
            newId = int(db.GetLastRowId().GetValue());
        });
        return newId;
    });
    if (id < 0)
        return -1;
    // The new station becomes the active one only after its row is stored.
    if (MeasureManagerCalls* mm = GetMeasureManagerCalls())
        mm->MakeStationActive(id);
    return id;
}

int Project::InsertSession(int taskId)
{
    if (RefuseWriteIfDamaged("Session"))
        return -1;
    wxString serial, software, txProduct, txSoftware;
    TaskInstrumentCalls* instrument = GetTaskInstrumentCalls();
    return GuardedCall(-1, [&] {
        // Without an instrument the four texts stay empty and the session is stored all the same.
        if (instrument) {
            instrument->ReadTransmitterTexts(&txProduct, &txSoftware);
            serial = instrument->GetSerialNumber();
            software = instrument->GetSoftwareVersion();
        }
        Database& db = GetDB();
        int id = -1;
        db.InTransaction([&] {
            wxSQLite3Statement st = db.PrepareStatement(
                "INSERT INTO Sessions (TaskID,InstrumentSerial,InstrumentSoftware,TransmitterSerial,"
                "TransmitterSoftware) VALUES(?,?,?,?,?);");
            st.Bind(1, taskId);
            st.Bind(2, serial);
            st.Bind(3, software);
            st.Bind(4, txProduct);
            st.Bind(5, txSoftware);
            st.ExecuteUpdate();
            id = int(db.GetLastRowId().GetValue());
        });
        // Remembered after the transaction, so GetLastSessionID() can answer for this task without
        // a query.
        RememberSession(id, taskId);
        return id;
    });
}

// Gives -1 when the task has no session. That answer is not remembered, so the next call asks the
// database again.
int Project::GetLastSessionID(int taskId)
{
    // The remembered session answers only for its own task.
    if (m_lastSessionId > 0 && m_sessionOfTask == m_lastSessionId && m_lastSessionTaskId == taskId)
        return m_lastSessionId;
    return GuardedCall(-1, [&] {
        Database& db = GetDB();
        bool got = false;
        const int count = QueryInt(db, "SELECT COUNT(*) FROM Sessions WHERE TaskID=?;", taskId, &got);
        if (!got || count <= 0)
            return -1;
        const int id = QueryInt(db, "SELECT MAX(ID) FROM Sessions WHERE TaskID=?;", taskId, &got);
        if (!got)
            return -1;
        RememberSession(id, taskId);
        return id;
    });
}

namespace {

// The measure reserved in each project file, for the connections of the
// same file (the log's own among them) that ask for the newest measure.
std::mutex g_reservedLock;
// Keyed by the full path of the database file, so separate Project objects on one file see the
// same entry. It is set by ReserveMeasure() and removed by ReservedMeasureWritten(); a later
// reservation replaces it.
std::map<wxString, int> g_reservedByFile;

} // namespace

// Chooses the id and gathers the row's values without inserting anything. WriteReservedMeasure()
// inserts the row later, and ReservedMeasureWritten() ends the reservation. The result is the
// reserved id or -1.
int Project::ReserveMeasure(int stationId, Task& task)
{
    if (RefuseWriteIfDamaged("Measure"))
        return -1;
    TaskInstrumentCalls* instrument = GetTaskInstrumentCalls();
    const GpsFix fix = instrument ? instrument->GetGpsFix() : GpsFix();
    const int positionId = task.GetPosition()->GetPositionID(this);
    // The session of the task being measured.
    const int taskId = task.GetID() != -1 ? task.GetID() : GetActiveTaskID();
    // A missing instrument or a meter that cannot be read gives 0.0, so the measure is still
    // taken.
    auto meter = [instrument](int meterId) {
        double v = 0.0;
        if (!instrument || !instrument->GetMeterValue(meterId, &v))
            return 0.0;
        return v;
    };
    ReservedMeasure row;
    row.latitude = fix.latitude;
    row.longitude = fix.longitude;
    row.quality = fix.quality;
    row.intPower = meter(METER_INTERNAL_SUPPLY);
    row.extPower = meter(METER_EXTERNAL_SUPPLY);
    row.temperature = meter(METER_TEMPERATURE);
    row.light = int(meter(METER_LIGHT));
    row.stationId = stationId;
    row.positionId = positionId;

    Database& db = GetDB();
    const int id = GuardedCall(-1, [&] {
        row.sessionId = GetLastSessionID(taskId);
        // Past every row and every id the table handed out before.
        int next = 1;
        {
            // sqlite_sequence remembers the highest id handed out even after its row was deleted.
            // With 40 as the highest stored id and 42 in the sequence, next becomes 43.
            wxSQLite3ResultSet rs = db.ExecuteQuery(
                "SELECT max(ifnull((SELECT max(ID) FROM Measures), 0), "
                "ifnull((SELECT seq FROM sqlite_sequence WHERE name = 'Measures'), 0));");
            if (rs.NextRow() && !rs.IsNull(0))
                next = rs.GetInt(0) + 1;
        }
        // An id reserved through this object but not yet written is in neither table: if 43 was
        // reserved last, next moves from 43 to 44.
        next = std::max(next, m_lastReservedMeasureId + 1);
        // The time the row would have taken as its default at the start.
        wxSQLite3ResultSet now = db.ExecuteQuery("SELECT CURRENT_TIMESTAMP;");
        if (now.NextRow())
            row.time = now.GetAsString(0);
        return next;
    });
    if (id < 0)
        return -1;
    row.id = id;
    // The object holds one reservation, so a new one replaces a row that was not written.
    m_reservedMeasure = row;
    m_lastReservedMeasureId = id;
    {
        std::lock_guard<std::mutex> lk(g_reservedLock);
        g_reservedByFile[GetDBFileName().GetFullPath()] = id;
    }
    // The measure is known; a failure of the view of the results does not
    // turn that into a failure result.
    if (IDataMgr* dm = Task::GetDataMgr())
        GuardedCall(0, [&] {
            dm->AddMeasure(id, positionId);
            return 0;
        });
    return id;
}

// Opens no transaction and catches nothing, so that it can be part of a caller's transaction, as
// in InsertMeasure(). An id other than the reserved one is ignored.
void Project::WriteReservedMeasure(int measureId)
{
    const ReservedMeasure& row = m_reservedMeasure;
    if (measureId < 1 || row.id != measureId)
        return;
    Database& db = GetDB();
    // The statement is prepared once and reused for later measures. SQLite needs the reset before
    // new values can be bound, and clearing the bindings keeps values of the previous measure out
    // of the new row.
    CachedStatement& cached = GetCachedStatement(5);
    if (cached.IsInitated()) {
        cached.Reset();
        cached.ClearBindings();
    } else {
        cached.Set(db.PrepareStatement(
            "INSERT INTO Measures (ID,Time,PosLatitude,PosLongitude,PosQuality,IntPowerVolt,ExtPowerVolt,Temp,Light,"
            "SessionID, StationID, PositionID) VALUES(?,?,?,?,?,?,?,?,?,?,?,?);"));
    }
    wxSQLite3Statement& st = cached.Statement();
    st.Bind(1, row.id);
    // An unknown time is stored as NULL, not as empty text.
    if (row.time.empty())
        st.BindNull(2);
    else
        st.Bind(2, row.time);
    st.Bind(3, row.latitude);
    st.Bind(4, row.longitude);
    st.Bind(5, row.quality);
    st.Bind(6, row.intPower);
    st.Bind(7, row.extPower);
    st.Bind(8, row.temperature);
    st.Bind(9, row.light);
    st.Bind(10, row.sessionId);
    st.Bind(11, row.stationId);
    st.Bind(12, row.positionId);
    st.ExecuteUpdate();
}

// To be called after the transaction has succeeded, since it discards the values needed to write
// the row. Calls for any other id change nothing.
void Project::ReservedMeasureWritten(int measureId)
{
    if (m_reservedMeasure.id != measureId)
        return;
    m_reservedMeasure.id = -1;
    std::lock_guard<std::mutex> lk(g_reservedLock);
    const auto it = g_reservedByFile.find(GetDBFileName().GetFullPath());
    // Another connection to the same file may have reserved a newer measure meanwhile; that entry
    // must stay.
    if (it != g_reservedByFile.end() && it->second == measureId)
        g_reservedByFile.erase(it);
}

// Reserves and writes in one go, for callers that need the row at once.
int Project::InsertMeasure(int stationId, Task& task)
{
    const int id = ReserveMeasure(stationId, task);
    if (id < 0)
        return -1;
    Database& db = GetDB();
    const bool written = GuardedCall(false, [&] {
        db.InTransaction([&] { WriteReservedMeasure(id); });
        return true;
    });
    if (!written)
        return -1;
    ReservedMeasureWritten(id);
    return id;
}

int Project::GetLastMeasureID()
{
    const int stored = GuardedCall(-1, [&] {
        wxSQLite3ResultSet rs = GetDB().ExecuteQuery("SELECT MAX(ID) FROM Measures;");
        return rs.NextRow() && !rs.IsNull(0) ? rs.GetInt(0) : -1;
    });
    std::lock_guard<std::mutex> lk(g_reservedLock);
    const auto it = g_reservedByFile.find(GetDBFileName().GetFullPath());
    // A reserved measure counts as the newest before its row exists: with 42 stored and 43
    // reserved the answer is 43. With neither it is -1.
    return it != g_reservedByFile.end() ? std::max(stored, it->second) : stored;
}

int Project::GetMeasureSessionID(int measureId)
{
    return GuardedCall(-1, [&] {
        bool got = false;
        const int id = QueryInt(GetDB(), "SELECT SessionID FROM Measures WHERE ID=?;", measureId, &got);
        // -1 stands for an unknown measure as well as for a measure stored without a session.
        return got ? id : -1;
    });
}

// --- Raw files -------------------------------------------------------------------

wxString Project::GetMeasureGroupName(int measureId)
{
    // The integer division gives the group, and the factor 5 makes the name the group's first id
    // divided by 100. Measures 0 to 499 go to 00000, 500 to 999 to 00005, and 1234 gives 2 * 5, so
    // 00010.
    return wxString::Format(wxT("%05d"), (measureId / kMeasuresPerGroup) * 5);
}

// The raw-data folders are made below the project's folder, never the
// project's folder itself: when it is gone (the card pulled, a mount point
// left behind) nothing is made where it was, and the file's open fails.
void Project::EnsureRawDataDir(const wxFileName& file) const
{
    if (wxFileName::DirExists(m_folder.GetPath()))
        EnsureFileDirExists(file, true);
}

// Also makes the folder, if the project's folder is there. Task 3, measure 1234 and n = 0 give
// RawData/00010/0003-001234-000.raw; a negative n counts as 0.
wxFileName Project::GetRawFileName(int taskId, int measureId, int n)
{
    wxFileName f(m_folder);
    f.AppendDir(wxT("RawData"));
    f.AppendDir(GetMeasureGroupName(measureId));
    f.SetFullName(wxString::Format(wxT("%04d-%06d-%03d.raw"), taskId, measureId, n < 0 ? 0 : n));
    EnsureRawDataDir(f);
    return f;
}

// Shares folder and number pattern with the raw files, so a measure's text file lies beside its
// samples.
wxFileName Project::GetTextFileName(int taskId, int measureId)
{
    wxFileName f(m_folder);
    f.AppendDir(wxT("RawData"));
    f.AppendDir(GetMeasureGroupName(measureId));
    f.SetFullName(wxString::Format(wxT("%04d-%06d.txt"), taskId, measureId));
    EnsureRawDataDir(f);
    return f;
}

wxFileName Project::GetDebugDumpFileName(const wxString& text, int firstNumber, int measureId, int channel)
{
    // The counter keeps repeated dumps of the same measure and channel from getting the same name
    // within one run.
    const int counter = ++g_dumpCounter;
    wxFileName f(m_folder);
    f.AppendDir(wxT("m"));
    f.AppendDir(GetMeasureGroupName(measureId));
    // With 7, measure 1234, channel 2, counter 1 and the text "a.txt" the name is
    // 0007-001234-CH02-1-a.txt.
    f.SetFullName(wxString::Format(wxT("%04d-%06d-CH%02d-%d-%s"), firstNumber, measureId, channel, counter, text));
    EnsureFileDirExists(f, true);
    return f;
}

} // namespace korvalin
