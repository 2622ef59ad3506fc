#ifndef KORVALIN_TESTS_RESULTS_RESULTS_ENV_H
#define KORVALIN_TESTS_RESULTS_RESULTS_ENV_H

// A project in a temporary folder (with the storage fakes installed) and a
// data manager that counts its data-changed notices instead of posting them.
// Rows are written with the project's own connection and storage calls.

#include <memory>
#include <string>

#include <wx/string.h>

#include "results/dp.h"
#include "storage/database.h"
#include "storage/dpv.h"
#include "storage/project.h"
#include "storage/task.h"
#include "storage/task_test_env.h"

namespace korvalin::test {

class CountingDataMgr : public DataMgr {
public:
    void NotifyDataChanged() override { ++notices; }
    int notices = 0;
};

// One stored electrode position: grid coordinates, or "R" in X.
struct StoredPos {
    double x = 0, y = 0, z = 0;
    bool remote = false;
};

class ResultsTest : public TaskStorageTest {
protected:
    // A task row and its object; arrayCode 1001 makes a borehole log, a user
    // selection a sounding.
    std::unique_ptr<Task> MakeTask(int arrayCode = -1, bool userSelection = false)
    {
        const int id = m_project->InsertTask(wxT("T"), true, WorldPoint(1, 1, 1), arrayCode);
        EXPECT_GT(id, 0);
        auto task = std::make_unique<Task>(m_project.get(), id);
        if (userSelection) {
            // Only tested against null: any address will do.
            static int s_selection;
            static_cast<FakeProtocol*>(task->GetProtocol())->userSelection =
                reinterpret_cast<UserSelection*>(&s_selection);
        }
        return task;
    }

    Database& Db() { return m_project->GetDB(); }

    static wxString Col(const StoredPos& p, double v) { return p.remote ? wxString(wxT("'R'")) : wxString::Format(wxT("%.17g"), v); }

    int AddDatapoint(int taskId, StoredPos a, StoredPos b, StoredPos m, StoredPos n, StoredPos focus, bool ready,
                     int mode = 0, double modeValue = 0)
    {
        static int s_key;
        wxString sql = wxT("INSERT INTO DP_ABMN (TaskID, DPKEY, APosX,APosY,APosZ, BPosX,BPosY,BPosZ, MPosX,MPosY,MPosZ, "
                           "NPosX,NPosY,NPosZ, FocusX,FocusY,FocusZ, Ready, Mode, ModeValue) VALUES (");
        sql += wxString::Format(wxT("%d, 'k%d'"), taskId, ++s_key);
        for (const StoredPos* p : {&a, &b, &m, &n, &focus})
            sql += wxT(", ") + Col(*p, p->x) + wxString::Format(wxT(", %.17g, %.17g"), p->y, p->z);
        sql += wxString::Format(wxT(", %d, %d, %.17g);"), ready ? 1 : 0, mode, modeValue);
        Db().ExecuteUpdate(sql);
        return int(Db().GetLastRowId().GetValue());
    }

    // A session of the task and a measure in it at the position row.
    int AddMeasure(int taskId, int positionId)
    {
        if (m_sessionTask != taskId) {
            m_session = m_project->InsertSession(taskId);
            m_sessionTask = taskId;
        }
        Db().ExecuteUpdate(wxString::Format(
            wxT("INSERT INTO Measures (StationID, SessionID, PositionId) VALUES (1, %d, %d);"), m_session, positionId));
        return int(Db().GetLastRowId().GetValue());
    }

    void MarkMeasured(int dpid, int measureId, int ready = 1)
    {
        Db().ExecuteUpdate(wxString::Format(wxT("INSERT INTO DP_MEASURE (DPID, MeasureID, Ready) VALUES (%d, %d, %d);"),
                                            dpid, measureId, ready));
    }

    int AddValue(int taskId, int measureId, int dpid, int channel, int datatype, double value, int seq = 0)
    {
        DPV v;
        v.TaskID = taskId;
        v.MeasureID = measureId;
        v.DPID = dpid;
        v.Channel = channel;
        v.DatatypeID = datatype;
        v.DataValue = value;
        v.SeqNum = seq;
        return v.AppendToDatabase(m_project.get(), true, false);
    }

    CountingDataMgr m_mgr;
    int m_session = -1;
    int m_sessionTask = -1;
};

} // namespace korvalin::test

#endif
