// Loading a task's stored results into the data manager.

#include <cstdio>

#include <wx/log.h>
#include <wx/wxsqlite3.h>

#include "core/boreholelog.h"
#include "results/boreholexydataset.h"
#include "results/dp.h"
#include "results/vesxydataset.h"
#include "storage/database.h"
#include "storage/dpv.h"
#include "storage/project.h"
#include "storage/task.h"

#undef wxLOG_COMPONENT
// The log macros pick up this name where they are expanded, so it is set after wx/log.h, which
// brings a default of its own, and before the first log call.
#define wxLOG_COMPONENT "results/dp"

namespace korvalin {

namespace {

// A loader keeps the rows read before an error; the next loader still runs.
template <class Fn>
void RunLoader(int line, Fn&& fn)
{
    try {
        fn();
    } catch (const wxSQLite3Exception& e) {
        // The line is the caller's __LINE__, so the report leads to the loader that failed and not
        // to this helper.
        ReportSQLiteException(e, __FILE__, line);
    } catch (...) {
        wxLogError("Exception: dp:%d", line);
    }
}

bool IsRemoteText(wxSQLite3ResultSet& rs, int column)
{
    return rs.GetAsString(column) == wxT("R");
}

// A stored electrode position (grid units, "R" in X for a remote one) in
// world coordinates: origin + position * spacing, under the remote rule.
WorldPoint StoredGridToWorld(wxSQLite3ResultSet& rs, int column, const Task& task)
{
    // The column passed in is that of x; y and z must follow it directly in the select list.
    // Column 4, for example, reads columns 4, 5 and 6.
    const WorldPoint p(rs.GetDouble(column), rs.GetDouble(column + 1), rs.GetDouble(column + 2));
    // SQLite reads the text "R" as the number 0, so the number alone cannot tell a remote
    // electrode from one at grid position 0. A remote point also skips GridToWorld, because origin
    // and spacing would give it a place on the grid.
    if (IsRemoteText(rs, column))
        return WorldPoint(p.x, p.y, p.z, true);
    return task.GridToWorld(p);
}

wxSQLite3ResultSet QueryOfTask(Project& project, const char* sql, int taskId, wxSQLite3Statement& st)
{
    // The statement goes into the caller's variable, which the loaders declare before their result
    // set. It therefore lives until the last row has been read.
    st = project.GetDB(false).PrepareStatement(sql);
    st.Bind(1, taskId);
    return st.ExecuteQuery();
}

} // namespace

void DataMgr::UnLoad()
{
    // Load already holds m_mutex when it clears the manager and calls UnLoadLocked directly; a
    // std::mutex must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    UnLoadLocked();
}

void DataMgr::UnLoadLocked()
{
    wxLogDebug("DataMgr::Unload %p", static_cast<void*>(this));
    // Just a pointer to one of the two datasets emptied below, or null. The dataset objects
    // themselves stay, so Load can point at them again.
    m_dataset = nullptr;
    m_electrodes.clear();
    m_measures.clear();
    m_positions.clear();
    m_datapoints.clear();
    m_values.clear();
    m_taskId = -1;
    m_changes = 0;
    m_boreholeDataset->clear();
    m_vesDataset->clear();
}

void DataMgr::Load(Project& project, Task& task, bool loadAll)
{
    // The user interface hears of the load whatever happens below.
    struct NotifyAtEnd {
        DataMgr& mgr;
        // Being declared before the locked block, the notifier fires when Load returns: after the
        // mutex is released and after UpdateDataSeries, and also when an exception leaves the
        // function.
        ~NotifyAtEnd() { mgr.NotifyDataChanged(); }
    } notify{*this};

    // Asked before the lock: making the task's protocol may add datapoints
    // to this manager.
    const bool ves = task.HasUserSelection();
    // A user selection takes precedence, so at most one of the two flags is true and one dataset
    // at the most is chosen.
    const bool borehole = !ves && task.GetArrayCode() == Task::kArrayCodeMode3;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        UnLoadLocked();
        m_taskId = task.GetID();
        if (ves) {
            m_loaded = true;
            m_dataset = m_vesDataset.get();
        } else if (borehole) {
            m_loaded = true;
            m_dataset = m_boreholeDataset.get();
        } else {
            // The two cases above read their rows whatever loadAll says. Here loadAll decides:
            // with false the manager holds just the task id, and m_loaded stays false.
            m_loaded = loadAll;
            m_dataset = nullptr;
        }
        if (m_loaded) {
            // The order matters: LoadValues looks up the datapoint of each value and skips the
            // value when there is none, so the datapoints must be in place first. LoadMeasures
            // runs before LoadValues so that the measures have their positions when the values
            // refer to them.
            LoadABMN(project, task);
            LoadElectrodeTestData(project, task);
            LoadPositions(project, task);
            LoadMeasures(project, task);
            LoadValues(project, task);
        }
    }
    // The block above has ended, so m_mutex is free here. Moving this call inside would run it
    // under the lock.
    UpdateDataSeries();
}

void DataMgr::LoadABMN(Project& project, Task& task)
{
    RunLoader(__LINE__, [&] {
        wxSQLite3Statement st;
        // Columns by index: 0 the id, 1 to 3 A, 4 to 6 B, 7 to 9 M, 10 to 12 N, 13 to 15 the
        // focus, 16 ready, 17 the note, which is not read, 18 the mode and 19 its value. A column
        // added in the middle shifts the indexes after it.
        wxSQLite3ResultSet rs = QueryOfTask(project,
                                            "SELECT ID,  APosX,APosY,APosZ,   BPosX,BPosY,BPosZ,   MPosX,MPosY,MPosZ,   "
                                            "NPosX,NPosY,NPosZ,  FocusX, FocusY, FocusZ,  Ready, Note, Mode, ModeValue  "
                                            "FROM DP_ABMN WHERE TaskID = ? ;",
                                            task.GetID(), st);
        while (rs.NextRow()) {
            const int id = rs.GetInt(0);
            // A, B, M and N in this order: each may add an electrode record.
            std::shared_ptr<RElectrode> ea = GetElectrodeAtLocked(StoredGridToWorld(rs, 1, task));
            std::shared_ptr<RElectrode> eb = GetElectrodeAtLocked(StoredGridToWorld(rs, 4, task));
            std::shared_ptr<RElectrode> em = GetElectrodeAtLocked(StoredGridToWorld(rs, 7, task));
            std::shared_ptr<RElectrode> en = GetElectrodeAtLocked(StoredGridToWorld(rs, 10, task));
            // Focus points are stored in world coordinates.
            const WorldPoint focus(rs.GetDouble(13), rs.GetDouble(14), rs.GetDouble(15), IsRemoteText(rs, 13));
            InsertDatapointLocked(std::make_shared<RDatapoint>(id, ea, eb, em, en, focus, rs.GetInt(16) != 0,
                                                               rs.GetInt(18), rs.GetDouble(19)));
        }
    });
}

void DataMgr::LoadElectrodeTestData(Project& project, Task& task)
{
    RunLoader(__LINE__, [&] {
        wxSQLite3Statement st;
        wxSQLite3ResultSet rs = QueryOfTask(project,
                                            "SELECT ID, PosX,PosY,PosZ, StationID, SwitchNumber,SwitchAddress, "
                                            "ResistanceValue,CurrentValue, TestStatus,UserSetting,TxStatus  "
                                            "FROM ElectrodeTestData WHERE TaskID = ? ;",
                                            task.GetID(), st);
        while (rs.NextRow()) {
            // Uses the same lookup by world position as LoadABMN, so a test is attached to the
            // electrode at that place. Several rows for one electrode append one entry each.
            std::shared_ptr<RElectrode> electrode = GetElectrodeAtLocked(StoredGridToWorld(rs, 1, task));
            RElectrodeTest t;
            t.id = rs.GetInt(0);
            t.stationId = rs.GetInt(4);
            t.switchNumber = rs.GetInt(5);
            t.switchAddress = rs.GetInt(6);
            t.resistance = rs.GetDouble(7);
            t.current = rs.GetDouble(8);
            t.testStatus = rs.GetInt(9);
            t.userSetting = rs.GetInt(10);
            t.txStatus = rs.GetInt(11);
            electrode->tests.push_back(t);
        }
    });
}

void DataMgr::LoadPositions(Project& project, Task& task)
{
    TaskPosition* position = task.GetPosition();
    Position::LoadAll(&project, task.GetID(), POSITION_TOWED, m_positions);
    // A task may have no position object; the towed positions above are requested all the same,
    // and just the fluid level and the latest towed position are left out.
    if (position) {
        position->LoadFluidLevel(&project);
        position->GetTowed().LoadLatest(&project);
    }
}

void DataMgr::LoadMeasures(Project& project, Task& task)
{
    wxLogDebug("----------------------");
    wxLogDebug("DataMgr:: LoadMeasures");
    RunLoader(__LINE__, [&] {
        wxSQLite3Statement st;
        wxSQLite3ResultSet rs = QueryOfTask(project,
                                            "Select measures.id, PositionID from measures, sessions where "
                                            "(sessions.id=measures.sessionid) and sessions.taskid= ?;",
                                            task.GetID(), st);
        while (rs.NextRow()) {
            std::shared_ptr<RMeasure> measure = FindMeasureLocked(rs.GetInt(0), true);
            // A NULL PositionID reads as -1 and not as 0, which could be mistaken for a stored id.
            PlaceMeasureLocked(*measure, rs.GetInt(1, -1));
        }
    });
}

void DataMgr::LoadValues(Project& project, Task& task)
{
    RunLoader(__LINE__, [&] {
        wxSQLite3Statement st;
        // The value's ready flag comes from the DP_MEASURE row with the same datapoint and
        // measure, so a value without such a row is not loaded. The query also limits the rows to
        // channels 1 to 12 and to data types 1, 2, 3 and 13.
        wxSQLite3ResultSet rs = QueryOfTask(
            project,
            "SELECT dpv.ID, dpv.DPID, dpv.MeasureID, channel, SeqNum, DatatypeID, DataValue, DataSDev, "
            "dp_measure.ready, dpv.dpid, dpv.status, dpv.ADRange FROM DPV , DP_MEASURE WHERE TaskID = ? AND  "
            "(DatatypeID=2 OR DATATYPEID=3 OR DATATYPEID=1 OR DATATYPEID=13) AND  (channel>=1 AND channel<=12) AND  "
            "(dpv.DPID=dp_measure.DPID AND dpv.MeasureID=dp_measure.MeasureID);",
            task.GetID(), st);
        while (rs.NextRow()) {
            std::shared_ptr<RDatapoint> dp = FindDatapointLocked(rs.GetInt(1));
            // The measure is known afterwards even when its value is skipped.
            FindMeasureLocked(rs.GetInt(2), true);
            if (!dp)
                continue;
            const int datatype = rs.GetInt(5);
            // A temperature datapoint takes temperature values only; its rows of the other
            // selected types are passed over.
            if (dp->mode == eModeTemperatureDatapoint && datatype != DATATYPE_TEMP)
                continue;
            RValue v;
            v.id = rs.GetInt(0);
            v.measureId = rs.GetInt(2);
            v.channel = rs.GetInt(3);
            v.seqNum = rs.GetInt(4);
            v.datatype = datatype;
            v.value = rs.GetDouble(6);
            v.sdev = rs.GetDouble(7);
            v.ready = rs.GetInt(8) != 0;
            v.dpid = rs.GetInt(9);
            v.status = rs.GetInt(10);
            // An accepted value goes both to its datapoint and to m_values. The two are filled
            // together here and emptied together in UnLoadLocked.
            dp->AddValue(v);
            m_values.push_back(v);
        }
    });
}

} // namespace korvalin
