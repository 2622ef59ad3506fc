/*
 * Stores and reads back typed points in the Positions table, and keeps a task's towed position and
 * fluid level in memory on top of those rows. The static Position methods each run one bound
 * statement inside GuardedCall, whose first argument is the result of a failure. In TaskPosition
 * an Id of -1 means that the point has no row yet; the first write fills it in, and later calls
 * reuse that row. Changing the fluid level and storing it are separate steps: SetFluidLevel
 * touches memory only, SaveFluidLevel the database.
 */
#include "storage/position.h"

#include <climits>
#include <cmath>

#include <wx/log.h>

#include "storage/project.h"
#include "storage/task_upcalls.h"

namespace korvalin {

namespace {

constexpr double kLevelEpsilon = 2.384185791015625e-7;  // 2^-22

// A remote point carries its remote value (+infinity) in all three
// coordinates; readers go by IsRemote alone. The value is bound, so SQLite
// stores it as a real rather than failing on the bare word a formatted
// statement would contain.
void BindPoint(wxSQLite3Statement& st, int first, const WorldPoint& p)
{
    // Fills four consecutive placeholders from first on: 6 to 9 in the INSERT, 1 to 4 in the
    // UPDATE, where the id follows as 5.
    const double rv = p.GetRemoteValue();
    st.Bind(first, p.remote ? rv : p.x);
    st.Bind(first + 1, p.remote ? rv : p.y);
    st.Bind(first + 2, p.remote ? rv : p.z);
    st.Bind(first + 3, p.remote ? 1 : 0);
}

// Reads by column index, so the SELECT lists in LoadRows and LoadByID must keep the same six
// columns in the same order.
Position ReadRow(wxSQLite3ResultSet& rs)
{
    Position p;
    p.Id = rs.GetInt(0);
    p.PositionType = rs.GetInt(1);
    p.point = WorldPoint(rs.GetDouble(2), rs.GetDouble(3), rs.GetDouble(4), rs.GetInt(5) != 0);
    return p;
}

template <class Sink>
void LoadRows(Project* project, int taskID, int type, Sink sink)
{
    if (!project)
        return;
    // The result is dropped: rows already handed to sink stay with the caller even if a later one
    // fails, and a failure looks like a shorter list.
    GuardedCall(false, [&] {
        wxSQLite3Statement q = project->GetDB().PrepareStatement(
            "SELECT Id,PositionType,PosX,PosY,PosZ,IsRemote FROM Positions WHERE TaskID=? and positiontype=?");
        q.Bind(1, taskID);
        q.Bind(2, type);
        wxSQLite3ResultSet rs = q.ExecuteQuery();
        while (rs.NextRow())
            sink(ReadRow(rs));
        return true;
    });
}

} // namespace

int Position::WritePosition(Project* project, const WorldPoint& point, int type)
{
    wxASSERT_MSG(project, wxT("lockedproject"));
    if (!project)
        return -1;
    return GuardedCall(-1, [&] {
        const int taskId = project->GetActiveTaskID();
        Database& db = project->GetDB();
        wxSQLite3Statement st = db.PrepareStatement(
            "INSERT INTO Positions (TaskID,MeasureID,MeasurePhase,MeasureTime,PositionType,PosX,PosY,PosZ,IsRemote) "
            "VALUES (?,?,?,?,?,?,?,?,?);");
        st.Bind(1, taskId);
        // The row is tied to the task alone; measure and phase get -1 and the time 0.
        st.Bind(2, -1);
        st.Bind(3, -1);
        st.Bind(4, 0.0);
        st.Bind(5, type);
        BindPoint(st, 6, point);
        st.ExecuteUpdate();
        const wxLongLong id = db.GetLastRowId();
        wxASSERT(id >= LONG_MIN && id <= LONG_MAX);
        return int(id.GetValue());
    });
}

bool Position::UpdatePosition(Project* project, const WorldPoint& point, int id)
{
    wxASSERT_MSG(project, wxT("lockedproject"));
    if (!project)
        return false;
    return GuardedCall(false, [&] {
        wxSQLite3Statement st = project->GetDB().PrepareStatement(
            "UPDATE Positions SET PosX=?, PosY=?, PosZ=?, IsRemote=? WHERE id=?;");
        BindPoint(st, 1, point);
        st.Bind(5, id);
        // The count of changed rows is 0 for an unknown id, which therefore gives false without an
        // error.
        return st.ExecuteUpdate() > 0;
    });
}

void Position::LoadList(Project* project, int taskID, int type, std::vector<Position>& list)
{
    LoadRows(project, taskID, type, [&](const Position& p) { list.push_back(p); });
}

void Position::LoadAll(Project* project, int taskID, int type, PositionContainer& container)
{
    LoadRows(project, taskID, type, [&](const Position& p) { container.emplace(p.Id, p); });
}

int Position::GetLatestID(Project* project, int taskID, int type)
{
    if (!project)
        return -1;
    return GuardedCall(-1, [&] {
        wxSQLite3Statement q =
            project->GetDB().PrepareStatement("SELECT max(Id) FROM Positions WHERE TaskID=? and positiontype=?");
        q.Bind(1, taskID);
        q.Bind(2, type);
        wxSQLite3ResultSet rs = q.ExecuteQuery();
        if (!rs.NextRow())
            return -1;
        // max() yields one row even when nothing matches, with NULL in it; that becomes 0, which
        // keeps "no rows" apart from the -1 of an error.
        return rs.IsNull(0) ? 0 : rs.GetInt(0);
    });
}

bool Position::LoadByID(Project* project, int id, Position& out)
{
    if (!project)
        return false;
    return GuardedCall(false, [&] {
        wxSQLite3Statement q = project->GetDB().PrepareStatement(
            "SELECT Id,PositionType,PosX,PosY,PosZ,IsRemote FROM Positions WHERE ID=?");
        q.Bind(1, id);
        wxSQLite3ResultSet rs = q.ExecuteQuery();
        if (!rs.NextRow())
            return false;
        // Assigned only once a row was found, so out keeps its old content otherwise.
        out = ReadRow(rs);
        return true;
    });
}

bool Position::LoadLatestOfType(Project* project, int type, Position& out)
{
    if (!project)
        return false;
    const int id = GetLatestID(project, project->GetActiveTaskID(), type);
    // Only an error stops here. The 0 for "no rows" goes on to LoadByID, whose lookup decides the
    // result.
    if (id == -1)
        return false;
    return LoadByID(project, id, out);
}

bool Position::LoadLatest(Project* project)
{
    // The record passes itself as the output, so a hit replaces its id, type and point together.
    if (LoadLatestOfType(project, POSITION_TOWED, *this))
        return true;
    *this = Position();
    return false;
}

TaskPosition::TaskPosition()
{
    m_towed.PositionType = POSITION_TOWED;
    m_fluidLevel.PositionType = POSITION_FLUID_LEVEL;
}

int TaskPosition::GetPositionID(Project* project)
{
    // The id is kept after the first write, so repeated calls add no rows. A point changed through
    // GetTowed gets a new row only if its Id is set back to -1 as well.
    if (m_towed.Id != -1)
        return m_towed.Id;
    m_towed.Id = Position::WritePosition(project, m_towed.point, POSITION_TOWED);
    if (IDataMgr* dm = GetDataMgrInstance())
        dm->AddPosition(m_towed.Id, m_towed.point);
    return m_towed.Id;
}

bool TaskPosition::GetFluidLevel(double* out) const
{
    // Goes by the id, not the point: a level that was set but not yet saved still reads as absent.
    if (m_fluidLevel.Id == -1) {
        *out = 0;
        return false;
    }
    *out = m_fluidLevel.point.remote ? m_fluidLevel.point.GetRemoteValue() : m_fluidLevel.point.z;
    return true;
}

bool TaskPosition::SetFluidLevel(double depth)
{
    // The comparison counts only for a stored level; before that, even a depth of 0 is accepted.
    // With 12.5 stored, 12.5000001 differs by 1e-7 and is ignored, while 12.501 replaces it.
    if (m_fluidLevel.Id != -1 && std::fabs(depth - m_fluidLevel.point.z) < kLevelEpsilon)
        return false;
    m_fluidLevel.PositionType = POSITION_FLUID_LEVEL;
    // The Id stays as it is, so the next save updates the existing row instead of inserting
    // another.
    m_fluidLevel.point = WorldPoint(0, 0, depth, false);
    return true;
}

void TaskPosition::SaveFluidLevel(Project* project)
{
    // A failed insert leaves the Id at -1, and the next save tries to insert again.
    if (m_fluidLevel.Id == -1)
        m_fluidLevel.Id = Position::WritePosition(project, m_fluidLevel.point, POSITION_FLUID_LEVEL);
    else
        Position::UpdatePosition(project, m_fluidLevel.point, m_fluidLevel.Id);
}

void TaskPosition::LoadFluidLevel(Project* project)
{
    if (!project)
        return;
    std::vector<Position> list;
    Position::LoadList(project, project->GetActiveTaskID(), POSITION_FLUID_LEVEL, list);
    // With no row, or after a failed read, the level held in memory stays unchanged.
    if (list.empty())
        return;
    // Taking the Id along with the point makes later saves update this row.
    m_fluidLevel.Id = list.front().Id;
    m_fluidLevel.point = list.front().point;
    wxLogDebug(wxT("PL %d %s"), m_fluidLevel.Id, wxString(m_fluidLevel.point.ToString()));
}

} // namespace korvalin
