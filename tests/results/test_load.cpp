/*
 * Checks how the results manager fills itself from the project database. Each test writes a task
 * with its datapoints, and where needed measures and values, through the fixture's helpers, calls
 * Load, and then looks the content up by id or position. The rows must be in place before Load
 * runs, and anything looked up earlier has to be fetched again after a repeated Load. The cases
 * cover dataset choice, grid conversion, value filtering, electrode tests and a failing table.
 */
#include <gtest/gtest.h>

#include "core/boreholelog.h"
#include "support/log_capture.h"
#include "results/boreholexydataset.h"
#include "results/vesxydataset.h"
#include "results_env.h"
#include "storage/position.h"

using namespace korvalin;
using namespace korvalin::test;

namespace {

// The last member marks the position as remote. The nonzero 4 and 5 let a test see whether scaling
// or an offset touched them.
const StoredPos R{0, 4, 5, true};

StoredPos P(double x, double y = 0, double z = 0)
{
    return StoredPos{x, y, z, false};
}

class LoadTest : public ResultsTest {};

TEST_F(LoadTest, DatasetChoiceAndCollecting)
{
    struct Case {
        int arrayCode;
        bool userSelection;
        bool loadAll;
        int dataset;  // 0 none, 1 sounding, 2 borehole log
        bool loaded;
    };
    // The same array code 1001 gives the sounding or the borehole log depending only on the user
    // selection. Code -1 has no dataset, so its data is loaded only when loadAll is set.
    for (const Case c : {Case{1001, true, false, 1, true}, Case{1001, false, false, 2, true},
                         Case{-1, false, true, 0, true}, Case{-1, false, false, 0, false}}) {
        auto task = MakeTask(c.arrayCode, c.userSelection);
        const int dp = AddDatapoint(task->GetID(), P(0), P(3), P(1), P(2), P(1.5, 0, 0.5), true);
        // The manager is shared by all four cases, so the counter is cleared to count the notices
        // of this Load alone.
        m_mgr.notices = 0;
        m_mgr.Load(*m_project, *task, c.loadAll);
        XYDataMgrDataset* expected[] = {nullptr, m_mgr.GetVesDataset(), m_mgr.GetBoreholeDataset()};
        EXPECT_EQ(m_mgr.GetDataset(), expected[c.dataset]) << c.arrayCode << c.userSelection << c.loadAll;
        EXPECT_EQ(m_mgr.IsLoaded(), c.loaded);
        EXPECT_EQ(m_mgr.FindDatapoint(dp) != nullptr, c.loaded);
        // Task id and the single notice are expected even in the last case, where nothing is
        // loaded.
        EXPECT_EQ(m_mgr.GetTaskId(), task->GetID());
        EXPECT_EQ(m_mgr.GetChangeCount(), 0);
        EXPECT_EQ(m_mgr.notices, 1);
    }
}

TEST_F(LoadTest, GridPositionsBecomeWorldPositions)
{
    auto task = MakeTask();
    task->SetSpacing(WorldPoint(2, 1, 1));
    task->SetBaseReference(WorldPoint(100, 0, 0));
    const int dp = AddDatapoint(task->GetID(), P(3), R, P(1, 2, 3), P(2), StoredPos{0, 6, 7, true}, false, 1007, 2.5);
    m_mgr.Load(*m_project, *task, true);
    auto d = m_mgr.FindDatapoint(dp);
    ASSERT_NE(d, nullptr);
    const WorldPoint& a = d->electrodeA->position;
    // Grid x times spacing plus base reference: 3 * 2 + 100 = 106.
    EXPECT_EQ(a.x, 106);
    EXPECT_EQ(a.y, 0);
    EXPECT_FALSE(a.remote);
    const WorldPoint& b = d->electrodeB->position;  // "R": as stored, whatever spacing and origin
    EXPECT_TRUE(b.remote);
    EXPECT_EQ(b.x, 0);
    EXPECT_EQ(b.y, 4);
    EXPECT_EQ(b.z, 5);
    EXPECT_EQ(d->electrodeM->position.x, 102);
    EXPECT_EQ(d->electrodeM->position.y, 2);
    EXPECT_EQ(d->electrodeM->position.z, 3);
    EXPECT_TRUE(d->focus.remote);  // focus points are not converted
    EXPECT_EQ(d->focus.y, 6);
    EXPECT_EQ(d->focus.z, 7);
    EXPECT_EQ(d->mode, 1007);
    EXPECT_EQ(d->modeValue, 2.5);
    EXPECT_FALSE(d->ready);

    // A remote base reference replaces the converted position altogether: A gets x 50, not 3 * 2 +
    // 50 = 56, and N gets z 70.
    task->SetBaseReference(WorldPoint(50, 60, 70, true));
    m_mgr.Load(*m_project, *task, true);
    d = m_mgr.FindDatapoint(dp);
    EXPECT_TRUE(d->electrodeA->position.remote);
    EXPECT_EQ(d->electrodeA->position.x, 50);
    EXPECT_EQ(d->electrodeN->position.z, 70);
}

TEST_F(LoadTest, OnlyMeasuredValuesOfTheShownKindsAreLoaded)
{
    auto task = MakeTask();
    const int id = task->GetID();
    const int dp = AddDatapoint(id, P(0), P(3), P(1), P(2), P(1.5, 0, 0.5), true);
    const int temp = AddDatapoint(id, P(10), P(13), P(11), P(12), P(1.5, 0, 0.5), true, 1003);
    const int m = AddMeasure(id, -1);
    const int other = AddMeasure(id, -1);
    MarkMeasured(dp, m);
    // The 0 comes back as ready == false on the value loaded for this pair, while the pair above
    // yields true.
    MarkMeasured(temp, m, 0);
    MarkMeasured(999, other);  // no such datapoint
    const int kept = AddValue(id, m, dp, 1, DATATYPE_APP_RES, 120);
    AddValue(id, m, dp, 13, DATATYPE_APP_RES, 1);
    AddValue(id, m, dp, 14, DATATYPE_CURRENT, 0.5);
    AddValue(id, m, dp, 2, DATATYPE_RESISTANCE, 3);
    AddValue(id, m, dp, 12, DATATYPE_IP, 4.5, 1);
    AddValue(id, other, dp, 1, DATATYPE_APP_RES, 77);  // no DP_MEASURE row for this pair
    AddValue(id, m, temp, 1, DATATYPE_SP, 0.2);
    AddValue(id, m, temp, 1, DATATYPE_TEMP, 11);
    AddValue(id, other, 999, 1, DATATYPE_APP_RES, 5);

    m_mgr.Load(*m_project, *task, true);
    std::vector<RValue> values;
    // The three survivors are 120, the IP value 4.5 and the temperature 11. A matching datatype is
    // not enough: the second DATATYPE_APP_RES row, numbered 13, is dropped.
    ASSERT_EQ(m_mgr.GetValues(values), 3);
    EXPECT_EQ(values[0].id, kept);
    EXPECT_TRUE(values[0].ready);
    EXPECT_EQ(values[0].measureId, m);
    EXPECT_EQ(m_mgr.FindDatapoint(dp)->resistivity, 120);
    EXPECT_EQ(m_mgr.FindDatapoint(dp)->ip, 4.5);
    ASSERT_EQ(m_mgr.FindDatapoint(temp)->values.size(), 1u);
    EXPECT_EQ(m_mgr.FindDatapoint(temp)->values[0].datatype, DATATYPE_TEMP);
    EXPECT_FALSE(m_mgr.FindDatapoint(temp)->values[0].ready);
    // A measure is kept even when none of its values are.
    EXPECT_NE(m_mgr.FindMeasure(other, false), nullptr);

    // Loading again gives the same content.
    m_mgr.Load(*m_project, *task, true);
    // Still three and not six, so Load replaces the earlier content instead of adding to it.
    EXPECT_EQ(m_mgr.GetValues(values), 3);
    EXPECT_EQ(m_mgr.GetDatapointCount(), 2u);
}

TEST_F(LoadTest, MeasuresElectrodeTestsAndPositions)
{
    auto task = MakeTask(Task::kArrayCodeMode3);
    const int id = task->GetID();
    const int pos = Position::WritePosition(m_project.get(), WorldPoint(0, 0, -12.5), POSITION_TOWED);
    ASSERT_GT(pos, 0);
    const int m = AddMeasure(id, pos);
    const int dp = AddDatapoint(id, P(0), P(1), P(2), P(3), P(0), true, 1000 + eModeShortNormal, 0);
    MarkMeasured(dp, m);
    AddValue(id, m, dp, 1, DATATYPE_APP_RES, 33);
    // Text 'R' in PosX marks a remote position, with PosY and PosZ kept as 1 and 2. That is why
    // the second row is found below at (0, 1, 2, remote).
    Db().ExecuteUpdate(wxString::Format(
        wxT("INSERT INTO ElectrodeTestData (TaskID, StationID, SwitchNumber, SwitchAddress, PosX, PosY, PosZ, "
            "ResistanceValue, CurrentValue, TestStatus, UserSetting, TxStatus) VALUES "
            "(%d, 4, 1, 17, 9, 0, 0, 1500.5, 0.02, 4, 0, 0), (%d, 4, 1, 18, 'R', 1, 2, 0, 0, 2, 3, 1);"),
        id, id));

    // loadAll is false, so the rows come in only because this array code selects a dataset.
    m_mgr.Load(*m_project, *task, false);
    auto measure = m_mgr.FindMeasure(m, false);
    ASSERT_NE(measure, nullptr);
    EXPECT_EQ(measure->positionId, pos);
    EXPECT_EQ(measure->position.z, -12.5);
    EXPECT_EQ(m_mgr.GetPositions().count(pos), 1u);
    EXPECT_EQ(task->GetPosition()->GetTowed().Id, pos);

    auto tested = m_mgr.GetElectrodeAt(WorldPoint(9, 0, 0));
    ASSERT_EQ(tested->tests.size(), 1u);
    EXPECT_EQ(tested->tests[0].switchAddress, 17);
    EXPECT_EQ(tested->tests[0].resistance, 1500.5);
    EXPECT_EQ(tested->tests[0].testStatus, 4);
    auto remote = m_mgr.GetElectrodeAt(WorldPoint(0, 1, 2, true));
    ASSERT_EQ(remote->tests.size(), 1u);
    EXPECT_EQ(remote->tests[0].userSetting, 3);
    EXPECT_EQ(m_mgr.GetElectrodeCount(), 6u);  // four of the datapoint, two tested elsewhere

    auto* bh = m_mgr.GetBoreholeDataset();
    ASSERT_EQ(bh->GetSerieCount(), 1u);
    // All electrodes lie at z 0, so -12.5 can only come from the measure's towed position. The
    // apparent resistivity goes on the x axis.
    EXPECT_EQ(bh->GetY(0, 0), -12.5);
    EXPECT_EQ(bh->GetX(0, 0), 33);
}

TEST_F(LoadTest, ABrokenTableEndsOnlyItsOwnLoader)
{
    auto task = MakeTask();
    const int dp = AddDatapoint(task->GetID(), P(0), P(3), P(1), P(2), P(1.5), true);
    // Dropped after the datapoint is written, so only the query for electrode tests fails during
    // Load.
    Db().ExecuteUpdate(wxT("DROP TABLE ElectrodeTestData;"));
    // Must exist before Load to catch what it logs.
    korvalin::test::LogCapture said;
    m_mgr.Load(*m_project, *task, true);
    const std::string err = said.Text();
    EXPECT_NE(err.find("**** wxSQLite3 EXCEPTION code="), std::string::npos) << err;
    // The exception is logged and does not leave Load, and the datapoint is still there.
    EXPECT_NE(m_mgr.FindDatapoint(dp), nullptr);
}

} // namespace
