/*
 * Groups (measure, datapoint) pairs under a named row and switches the Ready flags of a whole
 * group at once. The id ties the object to its row: it comes from the constructor, Load or
 * CreateNew, and SetName and SetReady use it in their WHERE clauses. The database work runs in
 * GuardedCall, so an SQL error ends as a failure value instead of reaching the caller.
 * CreateFromMeasuresAfter chains the steps: store the row, fill in its pairs, then name it after
 * what was found.
 */
#include "storage/dataset.h"

#include <wx/log.h>

#include "core/utils.h"
#include "storage/database.h"
#include "storage/log.h"
#include "storage/project.h"

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "storage/dataset"

namespace korvalin {

namespace {

constexpr int kSourceUser = 4;
// Written to the log with the dataset id as class id, so a log row can be traced back to the
// dataset it concerns.
constexpr int kDatasetEventClass = 2;

} // namespace

bool Dataset::Load(Project* const& project, int id)
{
    // The id is taken before the row is looked up and stays set when the lookup fails, so the
    // return value, not IsStored, tells whether the dataset exists.
    m_id = id;
    wxASSERT_MSG(m_id != (-1), "m_id != (-1)");
    wxCHECK_MSG(project, false, "Dataset::Load without a project");
    return GuardedCall(false, [&] {
        wxSQLite3Statement st = project->GetDB().PrepareStatement("SELECT Name FROM Datasets WHERE ID=?;");
        st.Bind(1, m_id);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        if (!rs.NextRow())
            return false;
        m_name = rs.GetString(0);
        return true;
    });
}

// Needs an object that has no id yet. The result of the guarded call is ignored because the id
// decides: it stays -1 if the insert fails or throws.
bool Dataset::CreateNew(Project* const& project)
{
    wxASSERT_MSG(m_id == (-1), "m_id == (-1)");
    wxCHECK_MSG(project, false, "Dataset::CreateNew without a project");
    GuardedCall(false, [&] {
        Database& db = project->GetDB();
        wxSQLite3Statement st = db.PrepareStatement("INSERT INTO Datasets (Name,ExcludeSet) VALUES(?,1);");
        st.Bind(1, m_name);
        if (st.ExecuteUpdate() == 1)
            m_id = static_cast<int>(db.GetLastRowId().GetValue());
        else
            wxLogDebug(wxT("SQL ERROR"));
        return true;
    });
    return m_id != -1;
}

bool Dataset::SetName(Project* const& project, const wxString& name)
{
    wxASSERT_MSG(m_id != (-1), "m_id != (-1)");
    wxCHECK_MSG(project, false, "Dataset::SetName without a project");
    // The object takes the new name before the row is updated and keeps it even if the update
    // fails.
    m_name = name;
    return GuardedCall(false, [&] {
        wxSQLite3Statement st = project->GetDB().PrepareStatement("UPDATE Datasets SET Name=? WHERE id=?;");
        st.Bind(1, m_name);
        st.Bind(2, m_id);
        return st.ExecuteUpdate() == 1;
    });
}

// The two tables differ in scope. If the dataset holds datapoint 7 with measure 3, datapoint 7
// gets the flag in DP_ABMN, but in DP_MEASURE only the row (7, 3) does; a row (7, 4) keeps its
// own.
bool Dataset::SetReady(Project* const& project, bool ready)
{
    wxCHECK_MSG(project, false, "Dataset::SetReady without a project");
    const int flag = ready ? 1 : 0;
    return GuardedCall(false, [&] {
        Database& db = project->GetDB();
        // Every datapoint of the dataset, whatever measure measured it.
        wxSQLite3Statement points = db.PrepareStatement(
            "UPDATE DP_ABMN SET Ready=?  where exists  (SELECT  MeasureID FROM DatasetItems where  "
            "DatasetItems.DPID=DP_ABMN.ID AND DatasetItems.DataSetsId=?)");
        points.Bind(1, flag);
        points.Bind(2, m_id);
        // SQLite counts the rows matched, not those whose value differs, so deleting a deleted
        // dataset again is logged again. The text uses m_name, which is empty unless the name was
        // loaded or set.
        if (points.ExecuteUpdate() > 0) {
            wxString text = ready ? wxT("Undeleted '") : wxT("Deleted '");
            text << m_name << wxT("'");
            wxString classId;
            classId << m_id;
            Log::Add(kSourceUser, wxString(), text, EventClass(kDatasetEventClass, classId));
        }
        // Only the exact (datapoint, measure) pairs of the dataset.
        wxSQLite3Statement pairs = db.PrepareStatement(
            "UPDATE DP_MEASURE SET Ready=?  where exists  (SELECT  MeasureID FROM DatasetItems where  "
            "DatasetItems.DataSetsId=? AND  DatasetItems.DPID=DP_MEASURE.DPID AND  "
            "DatasetItems.MeasureID=DP_MEASURE.MeasureID)");
        pairs.Bind(1, flag);
        pairs.Bind(2, m_id);
        return pairs.ExecuteUpdate() > 0;
    });
}

// The dataset row comes first because its id goes into every item. The limit is exclusive:
// measureId 11 takes measures from 12 on. If nothing matches, the row remains with no items and
// the result is 0.
int Dataset::CreateFromMeasuresAfter(Project* const& project, int taskId, int measureId)
{
    wxCHECK_MSG(project, 0, "Dataset::CreateFromMeasuresAfter without a project");
    if (!CreateNew(project))
        return 0;
    int added = 0;
    GuardedCall(false, [&] {
        Database& db = project->GetDB();
        // DPV holds one row per value, so a datapoint occurs many times within one measure;
        // DISTINCT reduces these to one pair.
        wxSQLite3Statement items = db.PrepareStatement(
            "INSERT INTO DatasetItems (DataSetsId,MeasureID, DPID) SELECT DISTINCT  ?,  Measures.ID,  DPV.DPID "
            "FROM   Measures,  DPV,  DP_ABMN WHERE  DPV.DPID = DP_ABMN.ID AND   DPV.MeasureID = Measures.ID AND   "
            "DP_ABMN.TaskID = ? AND   Measures.ID > ?;");
        items.Bind(1, m_id);
        items.Bind(2, taskId);
        items.Bind(3, measureId);
        added = items.ExecuteUpdate();

        wxSQLite3Statement range = db.PrepareStatement(
            "SELECT Min(measureid),max(measureid),count(dpid)  from DatasetItems WHERE DataSetsId=?;");
        range.Bind(1, m_id);
        wxSQLite3ResultSet rs = range.ExecuteQuery();
        if (rs.NextRow()) {
            // Measures 12 to 15 with 40 pairs give "Measurement M12,...,M15 n=40". The aggregate
            // query returns a row even for an empty set, where the null minimum and maximum read
            // as 0.
            const wxString name = wxString::Format(wxT("Measurement M%d,...,M%d n=%d"), rs.GetInt(0, 0),
                                                   rs.GetInt(1, 0), rs.GetInt(2, 0));
            // Ends the read before SetName runs its own UPDATE on the same database.
            rs.Finalize();
            SetName(project, name);
        }
        return true;
    });
    // The count was taken before the naming step, so it is returned even if naming fails.
    return added;
}

bool Dataset::CreateFromOtherSets(Project* const& project)
{
    (void)project;
    wxLogDebug(wxT("Not Yet Implemented"));
    return false;
}

} // namespace korvalin
