/*
 * Writes log rows into the active project's database and reads single ones back. The public Add
 * overloads reduce text or string ids to an English and a local text plus an event class, and all
 * end in the private add. That function holds the project lock throughout, gathers task, measure,
 * position and meter readings, inserts the row and then announces it. The position and meter
 * sources are guarded by the same lock, and errors are reported and turned into a false or empty
 * result.
 */
#include "storage/log.h"

#include <cmath>
#include <cstring>

#include <wx/log.h>

#include "core/exception.h"
#include "core/message.h"
#include "core/str_mgr.h"
#include "core/ui_msg_server.h"
#include "core/zel_event.h"
#include "storage/database.h"
#include "storage/project.h"

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "storage/log"

namespace korvalin {

namespace {

// A log row is one entry of a table: line ends after its text (messages
// written for a console) are not part of it.
wxString WithoutTrailingBreaks(const wxString& text)
{
    // Only breaks at the very end go: "a\nb\r\n" becomes "a\nb", and a text made only of breaks
    // becomes empty.
    size_t end = text.length();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r'))
        --end;
    return text.substr(0, end);
}

// Guarded by the log mutex (held through Log::ProjectAccess), like the
// project. Function-local, so they exist before the first user.
Log::GpsFixSource& GpsSource()
{
    static Log::GpsFixSource s;
    return s;
}

Log::MeterSource& Meters()
{
    static Log::MeterSource s;
    return s;
}

// Has the signature of the exception sink, which InstallHooks registers so that reported
// exceptions become log rows too.
void LogException(int sourceType, const wxString& text)
{
    Log::Add(sourceType, wxString(), text, wxString());
}

// Other connections to the same file (the instrument's, the pages') hold the
// write lock for the length of one short transaction; a row waits for it
// rather than being dropped.
constexpr int kBusyTimeoutMs = 1000;

const wchar_t* const kNoProject = L"Warning! Log::Add Called without any active project!";

EventClass ClassWithData(int eventClass, const wxString& eventClassId, const wxString& data)
{
    EventClass record(eventClass, eventClassId);
    if (!data.empty()) {
        const wxScopedCharBuffer bytes = data.utf8_str();
        // The extra byte stores the terminating zero, so "abc" is kept as 4 bytes and can be read
        // as a C string.
        record.data.AppendData(bytes.data(), bytes.length() + 1);
    }
    return record;
}

// Binds the reading of meterId, or SQL NULL when it is not registered.
void BindMeter(wxSQLite3Statement& st, int param, int meterId, bool asInteger)
{
    // NULL also stands for a missing meter source and for a NaN or infinite reading, so it is
    // never confused with a real 0. Integer meters are cut towards zero: 12.9 is stored as 12.
    double value = 0.0;
    const Log::MeterSource& meters = Meters();
    if (!meters || !meters(meterId, value) || !std::isfinite(value)) {
        st.BindNull(param);
        return;
    }
    if (asInteger)
        st.Bind(param, static_cast<wxLongLong>(static_cast<long long>(std::trunc(value))));
    else
        st.Bind(param, value);
}

} // namespace

wxString LogEntry::GetTimeText() const
{
    if (!m_time.IsValid())
        return wxString();
    return m_time.Format(wxT("%X"));
}

void LogEntry::Dump() const
{
    wxLogDebug(wxT("Log: %3d %s %d %s"), m_id, GetTimeText(), m_measureId, m_what);
}

bool Log::InstallHooks()
{
    SetExceptionLogSink(&LogException);
    return true;
}

void Log::SetGpsFixSource(GpsFixSource source)
{
    // The lock keeps add from calling the source while it is being replaced. As add calls it with
    // the lock held, a slow source also delays everyone waiting for the project.
    ProjectAccess lock;
    GpsSource() = std::move(source);
}

void Log::SetMeterSource(MeterSource source)
{
    ProjectAccess lock;
    Meters() = std::move(source);
}

bool Log::Add(int sourceType, const wxString& sourceId, const wxString& text, const wxString& data)
{
    return add(sourceType, sourceId, text, text, ClassWithData(1, wxString(), data));
}

// The string number becomes the event class id, so string 120 is stored with class id "120" and
// the row can be recognised in any language.
bool Log::Add(int sourceType, const wxString& sourceId, int stringId, const wxString& data)
{
    wxString classId;
    classId << stringId;
    return Add(sourceType, sourceId, stringId, ClassWithData(1, classId, data));
}

bool Log::Add(int sourceType, const wxString& sourceId, int stringId, const EventClass& record)
{
    const wchar_t* english = GetEnglishStr(stringId);
    const wchar_t* local = GetStr(stringId);
    // A missing string is logged as empty text, so the row is still written.
    return add(sourceType, sourceId, english ? english : L"", local ? local : L"", record);
}

bool Log::Add(int sourceType, const wxString& sourceId, const wxString& text, const EventClass& record)
{
    return add(sourceType, sourceId, text, text, record);
}

bool Log::add(int sourceType, const wxString& sourceId, const wxString& whatEnglish, const wxString& what,
              const EventClass& record)
{
    wxLogDebug(wxT("LOG: %s"), whatEnglish);
    bool stored = false;
    // Held until the function returns, so the project cannot be exchanged between reading its ids
    // and inserting the row.
    ProjectAccess access;
    Project* project = access.Get();
    if (!project) {
        wxLogDebug(kNoProject);
        return false;
    }
    try {
        Database& db = project->GetDB();
        // Said when the file was found damaged, or the card read-only.
        if ((!db.IsOpen() && project->IsDamaged()) || (db.IsOpen() && db.IsReadOnly()))
            return false;
        db.SetBusyTimeout(kBusyTimeoutMs);
        // The project in the slot is the log's own, on its own connection.
        const int taskId = project->GetActiveTaskID();
        const int measureId = project->GetLastMeasureID();

        // Without a source the default values of LogGpsFix are stored.
        LogGpsFix fix;
        if (const GpsFixSource& gps = GpsSource())
            fix = gps();

        // The binds below follow this column list by position. ID and Time are not listed, so the
        // database fills them in.
        wxSQLite3Statement st = db.PrepareStatement(
            "INSERT INTO Log (PosLatitude,PosLongitude,PosQuality,intPowerVolt,extPowerVolt,Temp,Light,"
            "SourceTypeID,SourceID,TaskID,MeasureID,WhatEnglish,What,EventClass,EventClassId)"
            "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);");
        st.Bind(1, fix.latitude);
        st.Bind(2, fix.longitude);
        st.Bind(3, fix.quality);
        BindMeter(st, 4, kMeterIntPower, false);
        BindMeter(st, 5, kMeterExtPower, false);
        BindMeter(st, 6, kMeterTemperature, false);
        BindMeter(st, 7, kMeterLight, true);
        st.Bind(8, sourceType);
        st.Bind(9, sourceId);
        st.Bind(10, taskId);
        st.Bind(11, measureId);
        st.Bind(12, WithoutTrailingBreaks(whatEnglish));
        st.Bind(13, WithoutTrailingBreaks(what));
        st.Bind(14, record.eventClass);
        st.Bind(15, record.eventClassId);
        stored = st.ExecuteUpdate() > 0;
    } catch (const wxSQLite3Exception& e) {
        KORVALIN_REPORT_SQL(e);
    } catch (...) {
        KORVALIN_REPORT_OTHER();
    }
    // Posted only once the row is in the table, so whoever reacts to the message can read it.
    if (stored)
        UIMessageServer::PostMessage(new Message(MSG_LOG_ADDED));
    return stored;
}

LogEntry Log::GetLogEntry(int id)
{
    LogEntry entry;
    ProjectAccess access;
    Project* project = access.Get();
    if (!project) {
        wxLogDebug(kNoProject);
        return entry;
    }
    try {
        Database& db = project->GetDB();
        wxSQLite3Statement st = db.PrepareStatement("SELECT " + GetColumns() + " FROM Log WHERE ID=?");
        st.Bind(1, id);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        if (!rs.NextRow())
            return entry;
        // Filled separately and copied at the end, so the caller gets either a complete entry or a
        // default one. The column numbers follow the order in GetColumns.
        LogEntry read;
        read.m_id = rs.GetInt(0, 0);
        const wxString time = rs.GetString(1);
        // SQLite's datetime() puts a blank between date and time, hence the separator. A time that
        // cannot be parsed, or a NULL one, is made invalid, and GetTimeText then returns empty
        // text.
        if (!read.m_time.ParseISOCombined(time, ' '))
            read.m_time = wxDateTime();
        read.m_what = rs.GetString(2);
        read.m_measureId = rs.GetInt(3, 0);
        read.m_sourceTypeId = rs.GetInt(4, 0);
        read.m_sourceId = rs.GetString(5);
        read.m_eventClass.eventClass = rs.GetInt(6, 0);
        read.m_eventClass.eventClassId = rs.GetString(7);
        entry = read;
    } catch (const wxSQLite3Exception& e) {
        KORVALIN_REPORT_SQL(e);
        return LogEntry();
    } catch (...) {
        KORVALIN_REPORT_OTHER();
        return LogEntry();
    }
    return entry;
}

// GetLogEntry reads these columns by index, 0 for ID up to 7 for the class id, so a new column
// belongs at the end. The time is converted from UTC to local time in the query.
wxString Log::GetColumns()
{
    return wxT("ID,datetime(Time,'localtime'), What,MeasureID,SourceTypeID,SourceID,eventclass,eventclassid  ");
}

} // namespace korvalin
