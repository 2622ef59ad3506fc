// The Task side of the datapoint tables DP_ABMN and DP_MEASURE.

#include <cstdio>
#include <stdexcept>

#include <wx/log.h>

#include "core/geometric_factor.h"
#include "core/repeat_report.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "storage/card_failure.h"
#include "storage/data_mgr_updates.h"
#include "storage/datapoint.h"
#include "storage/project.h"
#include "storage/result.h"
#include "storage/task.h"
#include "storage/upcalls.h"

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "storage/task_datapoints"

namespace korvalin {

namespace {

// Slots in the project's statement cache, handed to Prepared. Each slot has to stay with one SQL
// text: once a slot is filled, Prepared reuses its statement and ignores the text passed in.
constexpr int kTempInsertStatement = 2;
constexpr int kReadyUpdateStatement = 3;
constexpr int kMeasureInsertStatement = 4;

// Run before the create as well as at the end, because a build that failed midway leaves the table
// on the connection and a plain CREATE would then fail.
const char kDropTemp[] = "DROP TABLE IF EXISTS TDP_ABMN;";
// The UNIQUE pair makes the insert below skip a second datapoint with the same key. The position
// columns are REAL, yet SQLite still keeps the text "R" in them, since affinity converts only text
// that looks like a number.
const char kCreateTemp[] =
    "CREATE TEMPORARY TABLE TDP_ABMN (ID INTEGER PRIMARY KEY AUTOINCREMENT,TaskID INTEGER, DPKEY TEXT,APosX REAL "
    "DEFAULT 0, APosY REAL DEFAULT 0, APosZ REAL DEFAULT 0, BPosX REAL DEFAULT 0, BPosY REAL DEFAULT 0, BPosZ REAL "
    "DEFAULT 0, MPosX REAL DEFAULT 0, MPosY REAL DEFAULT 0, MPosZ REAL DEFAULT 0, NPosX REAL DEFAULT 0, NPosY REAL "
    "DEFAULT 0, NPosZ REAL DEFAULT 0, FocusX REAL,     FocusY REAL,     FocusZ REAL ,     Note TEXT DEFAULT NULL ,  "
    "   Mode INTEGER DEFAULT 0, ModeValue REAL DEFAULT NULL, CONSTRAINT 'DATAPOINT_UNIQUE_' UNIQUE(TaskID, DPKEY));";
// Positional: NULL lets SQLite assign the ID, and the 20 parameters follow the table's column
// order from TaskID to ModeValue. A column added to the table above needs its parameter here and
// its Bind in Build_ABMN.
const char kInsertTemp[] =
    "INSERT OR IGNORE INTO \"TDP_ABMN\" VALUES(NULL,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);";
// ID is left out so that new rows get ids of DP_ABMN itself, not those of the temporary table.
// Ready is not named either, so a new row starts with that column's default.
const char kMergeTemp[] =
    "INSERT OR IGNORE INTO DP_ABMN (TaskID, DPKEY,APosX, APosY, APosZ,BPosX, BPosY, BPosZ,MPosX, MPosY, MPosZ,NPosX, "
    "NPosY, NPosZ,FocusX, FocusY,FocusZ, Note, Mode, ModeValue  ) SELECT TaskID, DPKEY,APosX, APosY, APosZ,BPosX, "
    "BPosY, BPosZ,MPosX, MPosY, MPosZ,NPosX, NPosY, NPosZ,FocusX, FocusY,FocusZ, Note, Mode, ModeValue  from "
    "TDP_ABMN;";
// The join limits the result to keys of the current build; other rows the task has in DP_ABMN do
// not come back. Build_ABMN reads the columns by index: 0 id, 1 key, 2 ready.
const char kReadBack[] =
    "SELECT dp_abmn.id,dp_abmn.dpkey,dp_abmn.ready  from dp_abmn, tdp_abmn where dp_abmn.taskid=? AND "
    "tdp_abmn.taskid=dp_abmn.taskid  and tdp_abmn.dpkey=dp_abmn.dpkey ;";
const char kUpdateReady[] = "UPDATE DP_ABMN SET Ready = ? WHERE ID=?;";
// A pair already recorded (the same measure marked twice) is kept as it is
// instead of failing the whole list.
const char kInsertMeasure[] = "INSERT OR IGNORE INTO DP_MEASURE VALUES(NULL,?,?,1);";

// Prepares the statement on first use and afterwards resets it. Clearing the bindings turns every
// parameter into NULL, so no value of the previous row can slip into the next. The reference
// points into the project's cache: another call with the same index resets the same statement.
wxSQLite3Statement& Prepared(Project& project, int index, const char* sql)
{
    CachedStatement& cached = project.GetCachedStatement(index);
    if (cached.IsInitated()) {
        cached.Reset();
        cached.ClearBindings();
    } else {
        cached.Set(project.GetDB().PrepareStatement(sql));
    }
    return cached.Statement();
}

void PulseProgress(const wxString& text)
{
    if (UserInterfaceCalls* ui = GetUserInterfaceCalls())
        ui->PulseProgress(text);
}

// x as "R" for a remote point; y and z as the point holds them.
void BindPoint(wxSQLite3Statement& st, int first, const GridPoint& p)
{
    if (p.remote)
        st.Bind(first, wxString(wxT("R")));
    else
        st.Bind(first, p.x);
    st.Bind(first + 1, p.y);
    st.Bind(first + 2, p.z);
}

} // namespace

// Any nonzero flag counts as done, including values with bit 2 set, for which
// SetDatapointsMeasured writes no DP_MEASURE row.
bool Task::IsDatapointDone(const Datapoint& datapoint)
{
    return datapoint.GetReady() != 0;
}

// Sends positions as grid times spacing, without the base reference: grid x 3 at spacing 2 goes
// out as 6. The id and focus point are read from the datapoint, so callers set both first.
void Task::AddDatapointToDataMgr(IDataMgrUpdates& dataMgr, const Datapoint& datapoint)
{
    GridPoint a, b, m, n;
    datapoint.GetABMN(this, a, b, m, n);
    dataMgr.AddDatapoint(datapoint.GetID(), WorldPoint(a) * m_spacing, WorldPoint(b) * m_spacing,
                         WorldPoint(m) * m_spacing, WorldPoint(n) * m_spacing, datapoint.GetFocusPoint(this),
                         datapoint.GetReady() != 0, datapoint.GetMode(), datapoint.GetModeValue());
}

// Works in three steps: each datapoint goes into a temporary table, one statement merges that
// table into DP_ABMN, and a join reads ids and Ready flags back into the map's datapoints. The
// returned count is the map's size taken beforehand, null entries included, so it says nothing
// about whether the rows were stored.
int Task::Build_ABMN(IDatapointProtocol* protocol)
{
    wxASSERT_MSG(protocol, wxT("protocol"));
    wxASSERT_MSG(m_pStation, wxT("m_pStation"));
    if (!protocol)
        return 0;
    wxLogDebug(wxT("Task::Build_ABMN"));
    IDatapointProtocol::DatapointMap& map = protocol->GetDatapointMap();
    const int count = int(map.size());
    PulseProgress(wxT("Initialize"));

    CheckLock(__FILE__, __LINE__);
    Project* project = ActiveProject();
    if (!project) {
        wxLogDebug(wxT("Task::Build_ABMN: no active project"));
        return count;
    }
    Database& db = project->GetDB();
    IDataMgrUpdates* dataMgr = GetDataMgrUpdates();
    bool batchOpen = false;
    const bool built = GuardedCall(false, [&] {
        // The temporary table is committed on its own; a later rollback therefore undoes the rows
        // and the merge but leaves the table, which the next build drops.
        db.Begin();
        db.ExecuteUpdate(kDropTemp);
        db.ExecuteUpdate(kCreateTemp);
        db.Commit();
        db.Begin();

        PulseProgress(FormatStr(strid::PROGRESS_CREATE_DATA_POINTS_COUNT, wxT("count"), count));
        for (auto& entry : map) {
            Datapoint* dp = entry.second;
            if (!dp)
                continue;
            const std::string key = dp->GetKey(this);
            // Cleared so that only the read-back below can supply them. A datapoint whose row does
            // not come back keeps id 0, which SetDatapointsMeasured treats as having no row.
            dp->SetID(0);
            dp->SetReady(0);
            GridPoint a, b, m, n;
            dp->GetABMN(this, a, b, m, n);
            dp->SetGeometricFactor(CalcGeometricFactor(a, b, m, n, m_spacing));
            const wxString note = dp->GetNote();
            const int mode = dp->GetMode();
            const WorldPoint focus = CalcFocusPoint(a, b, m, n, m_spacing);
            dp->SetFocusPoint(this, focus);

            wxSQLite3Statement& st = Prepared(*project, kTempInsertStatement, kInsertTemp);
            st.Bind(1, m_id);
            // The read-back converts with the same wxConvLibc, so the text turns into the same
            // bytes again and can be looked up in the map.
            st.Bind(2, wxString(key.c_str(), wxConvLibc));
            BindPoint(st, 3, a);
            // Each point fills three parameters: A 3 to 5, B 6 to 8, M 9 to 11, N 12 to 14.
            BindPoint(st, 6, b);
            BindPoint(st, 9, m);
            BindPoint(st, 12, n);
            st.Bind(15, focus.x);
            st.Bind(16, focus.y);
            st.Bind(17, focus.z);
            if (note.empty())
                st.BindNull(18);
            else
                st.Bind(18, note);
            st.Bind(19, mode);
            if (mode == 0)
                st.BindNull(20);
            else
                st.Bind(20, dp->GetModeValue());
            st.ExecuteUpdate();
        }

        PulseProgress(GetStr(strid::INSERT_INTO_PROJECT));
        // Counts only rows really inserted; ignored ones do not add to it, so repeating an
        // unchanged build reports 0.
        const int added = db.ExecuteUpdate(kMergeTemp);
        PulseProgress(FormatStr(strid::SYNCHRONIZE_WITH_CURRENT_TASK, wxT("count"), added));

        // The row ids are read back whether or not a data manager listens:
        // the measures record values under them.
        {
            wxSQLite3Statement q = db.PrepareStatement(kReadBack);
            q.Bind(1, m_id);
            wxSQLite3ResultSet rs = q.ExecuteQuery();
            if (dataMgr) {
                dataMgr->BeginUpdate();
                batchOpen = true;
            }
            while (rs.NextRow()) {
                const wxString rowKey = rs.GetString(1);
                const wxCharBuffer narrow = rowKey.mb_str(wxConvLibc);
                auto it = map.find(narrow.data() ? std::string(narrow.data()) : std::string());
                if (it == map.end()) {
                    ZEL_LOG_REPEATABLE(wxLOG_Error, "**Key not found"); // one a row: counted
                    continue;
                }
                Datapoint* dp = it->second;
                if (!dp) {
                    ZEL_LOG_REPEATABLE(wxLOG_Error, "** no pointer");
                    continue;
                }
                dp->SetID(rs.GetInt(0));
                const int ready = rs.GetInt(2);
                if (ready != 0)
                    dp->SetReady(ready);
                if (dataMgr)
                    AddDatapointToDataMgr(*dataMgr, *dp);
            }
            // Both are closed before the drop below, because SQLite refuses to drop a table while
            // a SELECT on it is still open.
            rs.Finalize();
            q.Finalize();
        }
        if (batchOpen) {
            // Cleared before the call, so that an exception from EndUpdate does not lead to a
            // second EndUpdate after the guarded block.
            batchOpen = false;
            dataMgr->EndUpdate();
        }
        db.ExecuteUpdate(kDropTemp);
        db.Commit();
        return true;
    });
    if (!built)
        db.RollbackQuietly();
    // Reached with an open batch only when an exception interrupted the read-back; the data
    // manager still gets its matching EndUpdate.
    if (batchOpen)
        dataMgr->EndUpdate();
    return count;
}

// Factors and focus points depend on m_spacing, so they are outdated after a spacing change until
// this runs again.
void Task::UpdateFactors()
{
    wxLogDebug(wxT("Task::UpdateFactors() "));
    // The cast gives null both for a missing protocol and for one that has no datapoint map.
    auto* protocol = dynamic_cast<IDatapointProtocol*>(GetProtocol());
    if (!protocol)
        return;
    if (protocol->GetDatapointMap().empty())
        protocol->RebuildDatapoints(*this);
    IDataMgrUpdates* dataMgr = GetDataMgrUpdates();
    for (auto& entry : protocol->GetDatapointMap()) {
        Datapoint* dp = entry.second;
        if (!dp)
            continue;
        GridPoint a, b, m, n;
        dp->GetABMN(this, a, b, m, n);
        dp->SetGeometricFactor(CalcGeometricFactor(a, b, m, n, m_spacing));
        dp->SetFocusPoint(this, CalcFocusPoint(a, b, m, n, m_spacing));
        if (dataMgr)
            AddDatapointToDataMgr(*dataMgr, *dp);
    }
}

// The measure's row, its values and the marks share one transaction, and memory follows only after
// the commit. A datapoint without a row does not stop the others: they are committed and marked,
// but the result is 0.
int Task::SetDatapointsMeasured(const std::vector<Datapoint*>& list, int ready, int measureId, Result* values)
{
    if (list.empty())
        return 1;
    CheckLock(__FILE__, __LINE__);

    Project* project = ActiveProject();
    if (!project) {
        wxLogError(wxT("Measure %d: datapoints marked measured, but no project to record it in"), measureId);
        // Without a project the marks are still set in memory and in the data manager, although
        // the result is 0.
        MarkDatapointsInMemory(list, ready, measureId);
        return 0;
    }
    Database& db = project->GetDB();
    bool allRecorded = true;
    int sqliteCode = 0;
    int sysErrno = 0;
    bool recorded = false;
    try {
        db.Begin();
        // The measure's own row comes with its values and marks.
        project->WriteReservedMeasure(measureId);
        if (values && !values->WriteInTransaction(project, m_id, false))
            throw std::runtime_error("a value row could not be written");
        for (Datapoint* dp : list) {
            if (!dp)
                continue;
            // A datapoint without its row (the tables were never built for
            // it) has nothing to mark; a DP_MEASURE row for id 0 would only
            // mislead.
            if (dp->GetID() <= 0) {
                wxLogError(wxT("Measure %d: a measured datapoint has no row in the project"), measureId);
                allRecorded = false;
                continue;
            }
            wxSQLite3Statement& update = Prepared(*project, kReadyUpdateStatement, kUpdateReady);
            update.Bind(1, ready);
            update.Bind(2, dp->GetID());
            update.ExecuteUpdate();
            // Ready 1 writes the flag and a DP_MEASURE row; 2 or 3 has bit 2 set and writes the
            // flag alone.
            if (!(ready & 2)) {
                wxSQLite3Statement& insert = Prepared(*project, kMeasureInsertStatement, kInsertMeasure);
                insert.Bind(1, dp->GetID());
                insert.Bind(2, measureId);
                insert.ExecuteUpdate();
            }
        }
        db.Commit();
        recorded = true;
    } catch (const wxSQLite3Exception& e) {
        // Both codes are saved before the rollback, which runs statements of its own and could
        // replace them.
        sqliteCode = e.GetErrorCode();
        sysErrno = db.SystemErrno();
    } catch (...) {
        // A value row's own failure was caught below; the connection still
        // holds what SQLite said.
        sqliteCode = db.LastErrorCode();
        sysErrno = db.SystemErrno();
    }
    if (recorded) {
        project->ReservedMeasureWritten(measureId);
        if (values)
            values->Stored(GetDataMgrUpdates());
        // Only what the project holds counts as measured: a datapoint whose
        // marks did not reach the card stays to be measured.
        MarkDatapointsInMemory(list, ready, measureId);
        return allRecorded ? 1 : 0;
    }
    db.RollbackQuietly();
    if (values)
        values->Forget();
    NoteCardWriteFailure(sqliteCode, sysErrno, project->GetFolder().GetPath(),
                         wxString::Format("measure %d and its datapoints not stored", measureId).utf8_str());
    return 0;
}

// Runs no SQL; null entries are skipped in both passes. Every datapoint has its new flag before
// the data manager hears of the first one, and the manager gets the whole list as one batch.
void Task::MarkDatapointsInMemory(const std::vector<Datapoint*>& list, int ready, int measureId)
{
    for (Datapoint* dp : list)
        if (dp)
            dp->SetReadyAndRelease(this, ready);
    if (IDataMgrUpdates* dataMgr = GetDataMgrUpdates()) {
        dataMgr->MarkReadyBegin();
        for (Datapoint* dp : list)
            if (dp)
                dataMgr->MarkReady(dp->GetID(), measureId, ready);
        dataMgr->MarkReadyEnd();
    }
}

} // namespace korvalin
