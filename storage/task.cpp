/*
 * Loads, stores and copies one measuring task of a project and gives access to the objects it
 * works with. Plain values come from the Tasks row and from a settings table, with (id, -1) as the
 * key pair of a task and (-1, -1) for the defaults in the system database. Spread, protocol,
 * station and position are created on first request, the first three by a factory and then filled
 * from the file names or station id held here. Calls without a project argument work on the active
 * project and do nothing useful when there is none. The last part converts points between station
 * grid, grid and world coordinates.
 */
#include "storage/task.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include <wx/log.h>

#include "storage/project.h"
#include "storage/settings.h"
#include "storage/system.h"

#include <sqlite3.h>  // after the wrapper, whose names its macros would hide

namespace korvalin {

namespace {

// Spacings closer to zero than this count as no z spacing in ApplyZRule.
constexpr double kZSpacingEpsilon = 2.384185791015625e-7;  // 2^-22
const wxChar* const kTaskSettingsTable = wxT("TaskSettings");
const wxChar* const kAcqSettingsTable = wxT("AcqSettings");

std::string Utf8(const wxString& s)
{
    return std::string(s.utf8_str());
}

// Copies the rows of one settings table from (fromKey, -1) of one database to
// (toKey, -1) of another. Throws when not every row was written, so that the
// caller's transaction is rolled back. The target object goes before the
// caller commits or rolls back: a retry of its destructor stays inside the
// transaction.
void CopySettingsRows(Database& from, int fromKey, Database& to, int toKey, const wxString& table,
                      Settings* alreadyRead = nullptr)
{
    // Owns the source object when the caller passed none. SaveObject passes objects it has read
    // beforehand, so that the source is not read again while the target's transaction is open.
    std::unique_ptr<Settings> own;
    Settings* source = alreadyRead;
    if (!source) {
        own.reset(new Settings(from, table, fromKey, -1));
        source = own.get();
    }
    Settings target(to, table, toKey, -1);
    // Takes over the values but keeps the target's own keys, so the save writes them under toKey.
    target.AssignValues(*source);
    const size_t expected = target.CachedCount();
    // A full save returns the rows written: with 12 cached entries and 11 written the copy counts
    // as failed.
    const int written = target.Save(false);
    if (size_t(written) != expected)
        throw wxSQLite3Exception(SQLITE_ERROR, wxT("settings not copied: ") + table);
}

} // namespace

Task::Task(Project* project, int id) : m_id(id)
{
    // The result is not kept. When no row is found the task has its id but otherwise the default
    // values of its members.
    LoadObject(project);
}

// Copies plain values only. The owned spread, protocol, station and position, the grid extent and
// the two file names are left at their defaults, so two tasks never share an owned object. A new
// plain member must be added here and in the assignment operator.
Task::Task(const Task& other)
    : m_id(other.m_id),
      m_name(other.m_name),
      m_time(other.m_time),
      m_active(other.m_active),
      m_readyCount(other.m_readyCount),
      m_extent(other.m_extent),
      m_stationId(other.m_stationId),
      m_spacing(other.m_spacing),
      m_baseReference(other.m_baseReference),
      m_arrayCode(other.m_arrayCode)
{
}

Task& Task::operator=(const Task& other)
{
    if (this == &other)
        return *this;
    // The copy is made before anything in this task is changed, so a failure while copying leaves
    // the task as it was.
    Task copy(other);
    // Released in the order the destructor uses, because the spread may point to the station.
    m_pProtocol.reset();
    m_pSpread.reset();
    m_pStation.reset();
    m_pPosition.reset();
    m_id = copy.m_id;
    m_name = copy.m_name;
    m_time = copy.m_time;
    m_active = copy.m_active;
    m_gridExtent = WorldPoint();
    m_readyCount = copy.m_readyCount;
    m_extent = copy.m_extent;
    m_stationId = copy.m_stationId;
    // Cleared, not copied, so that an assigned task ends in the same state as a copy-constructed
    // one.
    m_spreadFile.clear();
    m_protocolFile.clear();
    m_spacing = copy.m_spacing;
    m_baseReference = copy.m_baseReference;
    m_arrayCode = copy.m_arrayCode;
    return *this;
}

Task::~Task()
{
    // The spread may refer to the station as its base: it goes first.
    m_pProtocol.reset();
    m_pSpread.reset();
    m_pStation.reset();
    m_pPosition.reset();
}

void Task::SetSpacing(const WorldPoint& spacing)
{
    m_spacing = spacing;
    ApplyZRule();
}

void Task::ApplyZRule()
{
    // A survey without z spacing gets 1, so (5, 5, 0) becomes (5, 5, 1). WorldToGrid divides by
    // the spacing and would otherwise divide by zero in z.
    if (std::fabs(m_spacing.z) < kZSpacingEpsilon)
        m_spacing.z = 1.0;
}

IDataMgr* Task::GetDataMgr()
{
    return GetDataMgrInstance();
}

Project* Task::ActiveProject()
{
    // The instrument interface may be absent; callers take that as no active project.
    TaskInstrumentCalls* instrument = GetTaskInstrumentCalls();
    return instrument ? instrument->GetActiveProject() : nullptr;
}

void Task::CheckLock(const char* file, int line)
{
    if (TaskInstrumentCalls* instrument = GetTaskInstrumentCalls())
        instrument->CheckLock(file, line);
}

// --- Loading and storing -----------------------------------------------------

bool Task::LoadObject(Project* project)
{
    // An id of -1 stands for a task without a row, so there is nothing to look up.
    if (!project || m_id == -1)
        return false;
    wxLogDebug(wxT("Task::LoadObject ID=%d Load this task"), m_id);
    // A missing row and a database error both give false, and the settings are then not read.
    const bool loaded = GuardedCall(false, [&] {
        wxSQLite3Statement q = project->GetDB().PrepareStatement(
            "SELECT ID,Name,datetime(Time,'localtime'),Active,PosX,PosY,PosZ,SpacingX,SpacingY,SpacingZ,ArrayCode "
            "FROM Tasks WHERE ID = ?;");
        q.Bind(1, m_id);
        wxSQLite3ResultSet rs = q.ExecuteQuery();
        if (!rs.NextRow())
            return false;
        m_id = rs.GetInt(0);
        m_name = rs.GetAsString(1);
        // Starting from an invalid date means that an empty or unreadable time does not leave the
        // old one in place. SQLite's datetime() puts a blank between date and time, hence the
        // separator.
        m_time = wxDateTime();
        m_time.ParseISOCombined(rs.GetAsString(2), ' ');
        m_active = rs.GetInt(3) != 0;
        m_baseReference = WorldPoint(rs.GetDouble(4), rs.GetDouble(5), rs.GetDouble(6), false);
        // Goes through SetSpacing so that a z spacing of 0 in the row is replaced by 1.
        SetSpacing(WorldPoint(rs.GetDouble(7), rs.GetDouble(8), rs.GetDouble(9), false));
        m_arrayCode = rs.GetInt(10);
        rs.Finalize();
        q.Finalize();
        return true;
    });
    if (!loaded)
        return false;
    // Runs after the row is read, so spacing and base reference parsed from the settings have the
    // last word.
    LoadFromProjectDB(*project);
    return true;
}

void Task::LoadFromProjectDB(Project& project)
{
    wxASSERT(GetID() != (-1));
    GuardedCall(0, [&] {
        // Names without a row are answered with defaults, which the destructor of this object
        // saves. Loading a task can therefore write to the project database.
        Settings settings(project.GetDB(), kTaskSettingsTable, m_id, -1);
        ReadSettings(settings);
        return 0;
    });
}

void Task::SaveToProjectDB()
{
    CheckLock(__FILE__, __LINE__);
    if (Project* project = ActiveProject())
        SaveToProjectDB(*project);
}

bool Task::SaveToProjectDB(Project& project)
{
    return GuardedCall(false, [&] {
        Database& db = project.GetDB();
        return db.InTransaction([&] {
            // Lives inside the transaction body, so that its destructor, which retries entries not
            // yet saved, runs before the transaction ends.
            Settings settings(db, kTaskSettingsTable, m_id, -1);
            WriteSettings(settings);
            // True only if each cached entry was written, including settings that other code keeps
            // under the same keys.
            return size_t(settings.Save(false)) == settings.CachedCount();
        });
    });
}

bool Task::SaveDefaultsToSystemDB()
{
    return GuardedCall(false, [&] {
        // Declared before the settings object and so destroyed after it: the connection is still
        // open when the settings destructor saves.
        System system;
        if (!system.GetDB().IsOpen())
            return false;
        Settings settings(system.GetDB(), kTaskSettingsTable, -1, -1);
        WriteSettings(settings);
        return size_t(settings.Save(false)) == settings.CachedCount();
    });
}

void Task::LoadDefaultsFromSystemDB()
{
    GuardedCall(0, [&] {
        System system;
        // Without a system database the members keep their present values.
        if (!system.GetDB().IsOpen())
            return 0;
        Settings settings(system.GetDB(), kTaskSettingsTable, -1, -1);
        ReadSettings(settings);
        return 0;
    });
}

void Task::WriteSettings(Settings& settings)
{
    // The names and text forms here must match those in ReadSettings; a name changed on one side
    // would silently be read back as its default.
    settings.WriteString(wxT("ElectrodeSpacing"), wxString::FromUTF8(m_spacing.ToString()));
    settings.WriteString(wxT("BaseReference"), wxString::FromUTF8(m_baseReference.ToString()));
    settings.WriteString(wxT("SpreadFile"), m_spreadFile);
    settings.WriteString(wxT("ProtocolFile"), m_protocolFile);
}

void Task::ReadSettings(Settings& settings)
{
    const wxString spacing =
        settings.GetString(wxT("ElectrodeSpacing"), wxString::FromUTF8(WorldPoint(1, 1, 1).ToString()));
    const wxString base = settings.GetString(wxT("BaseReference"), wxString::FromUTF8(WorldPoint().ToString()));
    // Only the names change. A spread or protocol object that already exists is kept, and a new
    // name takes effect when the object is next created.
    m_spreadFile = settings.GetString(wxT("SpreadFile"), wxString());
    m_protocolFile = settings.GetString(wxT("ProtocolFile"), wxString());
    m_spacing.FromString(Utf8(spacing));
    m_baseReference.FromString(Utf8(base));
}

bool Task::Rename(Project* project)
{
    if (!project)
        return false;
    return GuardedCall(false, [&] {
        wxSQLite3Statement st = project->GetDB().PrepareStatement("UPDATE Tasks SET Name=? WHERE ID=?; ");
        // Stores the name the task holds now, so the caller sets it first. True means that the
        // statement ran; whether a row had this id is not looked at.
        st.Bind(1, m_name);
        st.Bind(2, m_id);
        st.ExecuteUpdate();
        return true;
    });
}

int Task::SaveObject(Project* target, Project* source)
{
    // Return values: -1 for a missing project, 0 when copying failed, else the id of the new task.
    if (!target || !source)
        return -1;
    wxLogDebug(wxT("Task::SaveObject ID=%d To new db"), m_id);

    Database& from = source->GetDB();
    Database& to = target->GetDB();
    bool savepointOpen = false;
    const std::optional<int> saved = GuardedCall(std::optional<int>(), [&]() -> std::optional<int> {
        // Read what is copied before the target's transaction begins: the two
        // may be connections to the same file.
        Settings sourceTask(from, kTaskSettingsTable, m_id, -1);
        wxLogDebug(wxT("Old settings"));
        ReadSettings(sourceTask);
        // Saving now leaves nothing flagged, so the destructor has nothing left to write to the
        // source once the savepoint is open.
        sourceTask.Save(true);  // defaults that reading recorded
        Settings sourceAcq(from, kAcqSettingsTable, m_id, -1);

        // One savepoint: a transaction of its own, or a part of the caller's
        // that goes back alone.
        to.Savepoint(wxT("SaveObject"));
        savepointOpen = true;

        wxString name = m_name;
        // The suffix is put on the original name in each round: if "Line" and "Line_1" are taken,
        // the result is "Line_2" and not "Line_1_1".
        for (int n = 1;; ++n) {
            wxSQLite3Statement q = to.PrepareStatement("SELECT Name From Tasks WHERE Name=?; ");
            q.Bind(1, name);
            wxSQLite3ResultSet rs = q.ExecuteQuery();
            if (!rs.NextRow())
                break;
            name = wxString::Format(wxT("%s_%d"), m_name, n);
        }

        wxSQLite3Statement insert = to.PrepareStatement(
            "INSERT INTO Tasks (Name,Active,SpacingX,SpacingY,SpacingZ,ArrayCode) VALUES(?,?,?,?,?,?);");
        insert.Bind(1, name);
        // The copy starts as not active, whatever the state of this task.
        insert.Bind(2, 0);
        // The base reference is not part of this row; it travels with the copied task settings.
        insert.Bind(3, Project::SixDecimals(m_spacing.x));
        insert.Bind(4, Project::SixDecimals(m_spacing.y));
        insert.Bind(5, Project::SixDecimals(m_spacing.z));
        insert.Bind(6, m_arrayCode);
        insert.ExecuteUpdate();
        // Must be read before the settings are copied, since their inserts change the last row id
        // of the connection.
        const int newId = int(to.GetLastRowId().GetValue());

        wxLogDebug(wxT("New settings"));
        CopySettingsRows(from, m_id, to, newId, kTaskSettingsTable, &sourceTask);
        CopySettingsRows(from, m_id, to, newId, kAcqSettingsTable, &sourceAcq);

        // Ends the transaction if the savepoint started it; inside a transaction of the caller the
        // rows wait for the caller's commit.
        to.ReleaseSavepoint(wxT("SaveObject"));
        savepointOpen = false;
        // A row was added to Tasks, so a count remembered by the project would be out of date.
        target->ForgetTaskCount();
        return newId;
    });
    if (saved)
        return *saved;
    if (savepointOpen) {
        try {
            // Rolling back to a savepoint undoes its changes but leaves it open. The release that
            // follows removes it, and would keep the changes if it came first.
            to.Rollback(wxT("SaveObject"));
            to.ReleaseSavepoint(wxT("SaveObject"));
        } catch (const wxSQLite3Exception& e) {
            KORVALIN_REPORT_SQL(e);
        }
    }
    return 0;
}

void Task::UpdateExtent()
{
    CheckLock(__FILE__, __LINE__);
    if (Project* project = ActiveProject())
        UpdateExtent(*project);
}

void Task::UpdateExtent(Project& project)
{
    GuardedCall(false, [&] {
        wxSQLite3Statement q = project.GetDB().PrepareStatement(
            " SELECT Count(*),   Min(APosX),   Max(APosX),   Min(APosY),   Max(APosY),   Min(APosZ),   Max(APosZ),"
            "   Min(BPosX),   Max(BPosX),   Min(BPosY),   Max(BPosY),   Min(BPosZ),   Max(BPosZ),"
            "   Min(MPosX),   Max(MPosX),   Min(MPosY),   Max(MPosY),   Min(MPosZ),   Max(MPosZ),"
            "   Min(NPosX),   Max(NPosX),   Min(NPosY),   Max(NPosY),   Min(NPosZ),   Max(NPosZ)"
            "  FROM DP_ABMN WHERE TaskID=? AND Ready<>0;");
        q.Bind(1, m_id);
        wxSQLite3ResultSet rs = q.ExecuteQuery();
        if (!rs.NextRow())
            return false;
        // The query gives one row even when no data point is ready. The count is then 0 and the
        // limits are NULL, which read as 0, so both extents become zero.
        m_readyCount = rs.GetInt(0);
        double lo[3], hi[3];
        for (int axis = 0; axis < 3; ++axis) {
            for (int e = 0; e < 4; ++e) {
                // Column 0 is the count, followed by six columns for each electrode A, B, M, N:
                // minimum and maximum for x, y and z. For M (e = 2) and y (axis = 1) this gives 1
                // + 12 + 2 = 15, with the maximum in column 16. The order of the SELECT list must
                // not change without this formula.
                const int col = 1 + 6 * e + 2 * axis;
                const double mn = rs.GetDouble(col);
                double mx = rs.GetDouble(col + 1);
                // Remote electrodes sit far out on x; they do not widen the area.
                if (axis == 0 && mx >= 100000)
                    mx = 0;
                // The first electrode starts the range and the other three can only widen it:
                // maxima of 40, 45, 60 and 55 give 60.
                lo[axis] = e == 0 ? mn : std::min(lo[axis], mn);
                hi[axis] = e == 0 ? mx : std::max(hi[axis], mx);
            }
        }
        // This is a size in grid steps, not a position, so only the spacing is applied: 60 steps
        // with a spacing of 5 give an extent of 300. The base reference plays no part.
        m_gridExtent = WorldPoint(std::fabs(hi[0] - lo[0]), std::fabs(hi[1] - lo[1]), std::fabs(hi[2] - lo[2]), false);
        m_extent = m_gridExtent * m_spacing;
        return true;
    });
}

// --- Protocol, spread and modes ------------------------------------------------

ISpread* Task::GetSpread()
{
    if (m_pSpread)
        return m_pSpread.get();
    TaskObjectFactory* factory = GetTaskObjectFactory();
    if (!factory)
        return nullptr;
    m_pSpread.reset(factory->CreateSpread());
    if (!m_pSpread)
        return nullptr;
    // The base is set before the spread file is loaded. The spread gets a plain pointer to a
    // station that the task keeps owning.
    if (m_pStation) {
        wxLogDebug(wxT("Task::GetSpread station already exist **** NOT EXPECTED ****"));
        m_pSpread->SetBase(m_pStation.get());
    }
    m_pSpread->LoadSpread(m_spreadFile);
    return m_pSpread.get();
}

IProtocol* Task::GetProtocol()
{
    if (m_pProtocol)
        return m_pProtocol.get();
    TaskObjectFactory* factory = GetTaskObjectFactory();
    if (!factory)
        return nullptr;
    // If the factory returns nothing, the pointer stays empty and the next call tries again.
    m_pProtocol.reset(factory->CreateProtocol(m_protocolFile));
    return m_pProtocol.get();
}

bool Task::HasProtocol(bool datapointsNeeded)
{
    // When no data points are needed the answer is true at once, and no protocol is created to
    // find out.
    return !datapointsNeeded || GetDatapointCount() != 0;
}

int Task::GetDatapointCount()
{
    IProtocol* protocol = GetProtocol();
    return protocol ? protocol->GetDatapointCount() : 0;
}

bool Task::HasUserSelection()
{
    return GetUserSelection() != nullptr;
}

UserSelection* Task::GetUserSelection()
{
    // Asking for the selection creates the protocol if it does not exist yet, so HasUserSelection
    // and GetMeasuringMode can do so too.
    IProtocol* protocol = GetProtocol();
    return protocol ? protocol->GetUserSelection() : nullptr;
}

int Task::GetMeasuringMode()
{
    // The user selection is tested first and wins over the array code: a task with both is in mode
    // 2, not 3.
    if (HasUserSelection())
        return 2;
    if (m_arrayCode == kArrayCodeMode3)
        return 3;
    return 1;
}

long Task::GetProtocolMode()
{
    CheckLock(__FILE__, __LINE__);
    Project* project = ActiveProject();
    if (!project)
        return 0;
    return GuardedCall(0, [&] {
        Settings settings(project->GetDB(), kTaskSettingsTable, m_id, -1);
        // The mode is not held in a member but read from the project each time. A task without a
        // stored mode gets 0, which is then recorded.
        return settings.GetLong(wxT("ProtocolMode"), 0);
    });
}

void Task::SetProtocolMode(long mode)
{
    CheckLock(__FILE__, __LINE__);
    Project* project = ActiveProject();
    if (!project)
        return;
    GuardedCall(false, [&] {
        Settings settings(project->GetDB(), kTaskSettingsTable, m_id, -1);
        // Writing the mode that is already stored changes nothing, so the save then writes no row
        // for it.
        settings.WriteLong(wxT("ProtocolMode"), mode);
        settings.Save(true);
        return true;
    });
}

void Task::UpdateElectrodeAndDatapointStatus(bool resetFirst)
{
    if (IProtocol* protocol = GetProtocol())
        protocol->UpdateDatapointCount(*this, resetFirst);
}

void Task::LoadResults()
{
    CheckLock(__FILE__, __LINE__);
    IDataMgr* dm = GetDataMgr();
    Project* project = ActiveProject();
    if (!dm || !project)
        return;
    try {
        dm->Load(*project, *this, true);
    } catch (...) {
        // The result views show what they have; the task stays usable.
    }
}

TaskPosition* Task::GetPosition()
{
    if (!m_pPosition)
        m_pPosition.reset(new TaskPosition);
    return m_pPosition.get();
}

void Task::Dump()
{
    wxLogDebug(wxT("Task %d Name=%s %s"), m_id, m_name, m_active ? wxT("Active") : wxT("Not active"));
    wxLogDebug(wxT("Spread File=%s Object=<%p>"), m_spreadFile, static_cast<void*>(m_pSpread.get()));
    if (m_pSpread)
        m_pSpread->Dump();
    wxLogDebug(wxT("Protocol File=%s Object=<%p>, array code %d"), m_protocolFile,
               static_cast<void*>(m_pProtocol.get()), m_arrayCode);
    if (m_pProtocol)
        m_pProtocol->Dump(*this);
    // Prints the cached id; if none is cached this looks in the database.
    wxLogDebug(wxT("Station ID=%d Object=<%p>"), GetLastStationID(false), static_cast<void*>(m_pStation.get()));
    if (m_pStation)
        m_pStation->Dump();
}

// --- Stations ----------------------------------------------------------------

int Task::GetLastStationID(bool refresh)
{
    CheckLock(__FILE__, __LINE__);
    // Only a real id is served from the cache. While it is -1 every call asks the database again,
    // so a first station is noticed without a refresh.
    if (!refresh && m_stationId != -1)
        return m_stationId;
    int id = -1;
    Project* project = ActiveProject();
    if (project) {
        id = GuardedCall(-1, [&] {
            Database& db = project->GetDB();
            wxSQLite3Statement count = db.PrepareStatement("SELECT COUNT(*) FROM Stations WHERE TaskID=?;");
            count.Bind(1, m_id);
            wxSQLite3ResultSet rc = count.ExecuteQuery();
            // MAX over no rows gives one row holding NULL, not an empty result. The count and the
            // NULL test keep that from being taken for an id of 0.
            if (rc.NextRow() && rc.GetInt(0) >= 1) {
                wxSQLite3Statement max = db.PrepareStatement("SELECT MAX(ID) FROM Stations WHERE TaskID=?;");
                max.Bind(1, m_id);
                wxSQLite3ResultSet rm = max.ExecuteQuery();
                if (rm.NextRow() && !rm.IsNull(0))
                    id = rm.GetInt(0);
            }
            return id;
        });
    }
    // The cached id is replaced even when the query failed or no project is active; it is then -1.
    m_stationId = id;
    return id;
}

int Task::GetStations(std::vector<IStation*>& list)
{
    CheckLock(__FILE__, __LINE__);
    Project* project = ActiveProject();
    TaskObjectFactory* factory = GetTaskObjectFactory();
    // The result is the length of the list, so entries the caller had already put there are
    // counted too.
    if (!project || !factory)
        return int(list.size());
    GuardedCall(false, [&] {
        wxSQLite3Statement q = project->GetDB().PrepareStatement(
            "SELECT   ID,  PosX,  PosY,  PosZ,  SpreadPositionID  FROM Stations WHERE TaskID = ? ORDER BY ID;");
        q.Bind(1, m_id);
        wxSQLite3ResultSet rs = q.ExecuteQuery();
        while (rs.NextRow()) {
            // The task keeps no pointer to these objects; they are handed over in the list. If the
            // query fails midway, those already added stay in it.
            IStation* station = factory->CreateStation();
            if (!station)
                break;
            station->Set(rs.GetInt(0), GridPoint(rs.GetDouble(1), rs.GetDouble(2), rs.GetDouble(3), false),
                         rs.GetInt(4));
            list.push_back(station);
        }
        return true;
    });
    return int(list.size());
}

IStation* Task::GetStation()
{
    CheckLock(__FILE__, __LINE__);
    if (!m_pSpread)
        wxLogDebug(wxT("Get station No spread *** NOT EXPECTED *** %s:%d"), wxT("task.cpp"), __LINE__);
    if (m_pStation)
        return m_pStation.get();
    TaskObjectFactory* factory = GetTaskObjectFactory();
    if (!factory)
        return nullptr;
    m_pStation.reset(factory->CreateStation());
    if (m_pStation) {
        // Without an active project the station is returned as created, with nothing loaded into
        // it.
        if (Project* project = ActiveProject())
            m_pStation->Load(*project, m_stationId);
    }
    return m_pStation.get();
}

void Task::UpdateStation(int id)
{
    CheckLock(__FILE__, __LINE__);
    wxLogDebug(wxT("Task -- Update Station %d"), id);
    TaskInstrumentCalls* instrument = GetTaskInstrumentCalls();
    ISpread* currentSpread = instrument ? instrument->GetCurrentSpread() : nullptr;

    // -1 asks for the latest station of the task. Other ids are taken as they are.
    if (id == -1) {
        id = GetLastStationID(true);
        if (id == -1) {
            m_stationId = -1;
            if (currentSpread)
                currentSpread->SetSpreadPosition(-1);
            return;
        }
        // The latest station does not replace a station already in use; the
        // cached id stays that of the station object, so that a later call
        // with the newer id does load it.
        if (m_pStation && m_pStation->GetId() != -1) {
            // GetLastStationID(true) has just cached the latest id, so it is put back. With
            // station 7 in use and 9 the latest, m_stationId returns to 7, and UpdateStation(9)
            // still loads station 9.
            m_stationId = m_pStation->GetId();
            return;
        }
    }
    if (m_pStation) {
        // The station in use already has this id, so it is neither loaded again nor passed to the
        // spread.
        if (id == m_pStation->GetId()) {
            m_stationId = id;
            return;
        }
        m_stationId = id;
        if (Project* project = ActiveProject())
            m_pStation->Load(*project, id);
    } else {
        // Must be set before GetStation, which loads the station with this id.
        m_stationId = id;
        GetStation();
    }
    // The instrument's current spread follows the station's stored position. This comes last
    // because the position id is known only after loading.
    if (currentSpread && m_pStation)
        currentSpread->SetSpreadPosition(m_pStation->GetSpreadPositionId());
}

// --- Electrodes ----------------------------------------------------------------

IElectrode* Task::FindElectrode(const int& electrodeId)
{
    // Does not create the spread, unlike GetSpread: until something else has asked for it, no
    // electrode is found.
    if (!m_pSpread) {
        wxLogDebug(wxT("Task::FindElectrode No spread!"));
        return nullptr;
    }
    return m_pSpread->FindElectrode(electrodeId);
}

wxString Task::GetElectrodeLocationText(const IElectrode* electrode)
{
    if (!electrode)
        return wxT("(NOT IN SPREAD)");
    if (!m_pStation)
        return wxT("(NO STATION)");
    // The electrode's point is relative to the station, so the station position is added. The null
    // tests above return a readable text instead of a location.
    const GridPoint p = electrode->GetGridPoint(true) + m_pStation->GetPosition();
    return wxString::FromUTF8(p.ToString()) + wxT(";");
}

wxString Task::GetElectrodeLocationText(const int& electrodeId)
{
    // An unknown id gives a null electrode and so the text "(NOT IN SPREAD)".
    return GetElectrodeLocationText(FindElectrode(electrodeId));
}

// --- Coordinates ---------------------------------------------------------------

WorldPoint Task::StationGridToGrid(const WorldPoint& p) const
{
    // Without a station the offset counts as zero. With the station at 10, a point at 3 becomes
    // 13.
    if (!m_pStation)
        return p;
    return p + WorldPoint(m_pStation->GetPosition());
}

GridPoint Task::StationGridToGrid(const GridPoint& p) const
{
    if (!m_pStation)
        return p;
    return p + m_pStation->GetPosition();
}

WorldPoint Task::GridToStationGrid(const WorldPoint& p) const
{
    if (!m_pStation)
        return p;
    return p - WorldPoint(m_pStation->GetPosition());
}

WorldPoint Task::GridToWorld(const WorldPoint& p) const
{
    // A remote point has no place in the grid and passes through unscaled, here and in
    // WorldToGrid.
    if (p.remote)
        return p;
    // With base reference 100 and spacing 5, grid 13 becomes 100 + 13 * 5 = 165.
    return m_baseReference + p * m_spacing;
}

WorldPoint Task::GridToWorld(const GridPoint& p) const
{
    return GridToWorld(WorldPoint(p));
}

WorldPoint Task::WorldToGrid(const WorldPoint& p) const
{
    if (p.remote)
        return p;
    // Exact reverse of GridToWorld: (165 - 100) / 5 = 13. The base must be subtracted before
    // dividing.
    return (p - m_baseReference) / m_spacing;
}

WorldPoint Task::StationGridToWorld(const WorldPoint& p) const
{
    // The station offset is in grid steps, so it is added before scaling: 3 becomes 13 and then
    // 165.
    return GridToWorld(StationGridToGrid(p));
}

WorldPoint Task::WorldToStationGrid(const WorldPoint& p) const
{
    // Undoes the two steps in reverse order: 165 becomes 13 and then 3.
    return GridToStationGrid(WorldToGrid(p));
}

void TaskArray::RemoveAt(size_t index)
{
    // A bad index returns without removing anything. After a removal the later items move down by
    // one, so a loop that removes several should run from the end.
    wxCHECK_RET(index < m_items.size(), wxT("bad index in TaskArray::RemoveAt()"));
    m_items.erase(m_items.begin() + long(index));
}

} // namespace korvalin
