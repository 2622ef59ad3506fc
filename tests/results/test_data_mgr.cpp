/*
 * Checks how a data manager keeps electrodes, datapoints, values, positions and measures, and when
 * it reports a change. Most tests start from a loaded task, because an idle manager ignores
 * updates. Datapoints have to be added before the values and ready marks that name them, and
 * positions before their measures. Two numbers are followed: the change count, which
 * UpdateDataSeries sets back to zero, and the notices, which the test's manager counts when a
 * batch ends. The electrode key tests use a bare manager and look at how positions are matched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "results/dp.h"
#include "results/vesxydataset.h"
#include "results_env.h"
#include "storage/result.h"

using namespace korvalin;
using namespace korvalin::test;

namespace {

DPV Value(int dpid, int datatype, double v, int seq = 0, int measure = 1)
{
    DPV d;
    d.ID = 100 + dpid;
    d.DPID = dpid;
    d.DatatypeID = datatype;
    d.DataValue = v;
    d.SeqNum = seq;
    d.MeasureID = measure;
    d.Channel = 1;
    return d;
}

class DataMgrTest : public ResultsTest {
protected:
    // An ordinary task loaded with loadAll: the manager collects without a chart.
    void SetUp() override
    {
        ResultsTest::SetUp();
        m_task = MakeTask();
        m_mgr.Load(*m_project, *m_task, true);
        ASSERT_TRUE(m_mgr.IsLoaded());
        // Notices given while loading are not part of what the tests count.
        m_mgr.notices = 0;
    }

    void Line(int id, double x0, int mode = 0, double modeValue = 0, bool ready = false)
    {
        // The electrodes are passed in the order A, B, M, N and stand at x0, x0 + 3, x0 + 1 and x0
        // + 2: a Wenner line of spacing 1 with its focus in the middle.
        m_mgr.AddDatapoint(id, WorldPoint(x0, 0, 0), WorldPoint(x0 + 3, 0, 0), WorldPoint(x0 + 1, 0, 0),
                           WorldPoint(x0 + 2, 0, 0), WorldPoint(x0 + 1.5, 0, 0.5), ready, mode, modeValue);
    }

    std::unique_ptr<Task> m_task;
};

TEST_F(DataMgrTest, FindDatapointNeedsAPositiveHeldId)
{
    Line(1, 0);
    EXPECT_EQ(m_mgr.FindDatapoint(0), nullptr);
    EXPECT_EQ(m_mgr.FindDatapoint(-1), nullptr);
    // A valid id that is not held gives null just as 0 and -1 do, so callers have one result to
    // test.
    EXPECT_EQ(m_mgr.FindDatapoint(2), nullptr);
    ASSERT_NE(m_mgr.FindDatapoint(1), nullptr);
    EXPECT_EQ(m_mgr.FindDatapoint(1)->electrodeN->position.x, 2);
}

TEST_F(DataMgrTest, IdleManagerTakesNoUpdates)
{
    // This manager was never loaded. AddDatapoint is refused before it makes electrodes, although
    // GetElectrodeAt itself works on an unloaded manager, as the electrode key tests show.
    CountingDataMgr idle;
    idle.AddDatapoint(1, WorldPoint(), WorldPoint(1, 0, 0), WorldPoint(2, 0, 0), WorldPoint(3, 0, 0), WorldPoint(),
                      false, 0, 0);
    idle.AddDPV(Value(1, DATATYPE_APP_RES, 10));
    idle.MarkReady(1, 1, 1);
    EXPECT_EQ(idle.GetDatapointCount(), 0u);
    EXPECT_EQ(idle.GetElectrodeCount(), 0u);
    EXPECT_EQ(idle.GetChangeCount(), 0);
    std::vector<RValue> values;
    EXPECT_EQ(idle.GetValues(values), 0);
}

TEST_F(DataMgrTest, ADatapointIdIsAddedOnce)
{
    Line(5, 0);
    const int changes = m_mgr.GetChangeCount();
    EXPECT_EQ(changes, 4 + 1 + 1);  // four new electrodes, the insertion, the addition
    // The whole call is ignored for an id already held: position, mode and ready flag stay as
    // first given, and no change is counted.
    Line(5, 10, 1003, 1.0, true);
    EXPECT_EQ(m_mgr.GetChangeCount(), changes);
    EXPECT_EQ(m_mgr.FindDatapoint(5)->electrodeA->position.x, 0);
    EXPECT_EQ(m_mgr.FindDatapoint(5)->mode, 0);
    Line(6, 1);  // shares three electrode positions with datapoint 5
    // Datapoint 5 stands at 0, 1, 2, 3 and datapoint 6 at 1, 2, 3, 4, so only x = 4 is new.
    EXPECT_EQ(m_mgr.GetElectrodeCount(), 5u);
}

TEST_F(DataMgrTest, TemperatureLogKeepsOnlyTemperatures)
{
    // For mode 1003 other kinds of value are thrown away without a trace, so the change count does
    // not move for them.
    Line(1, 0, 1003);
    const int changes = m_mgr.GetChangeCount();
    m_mgr.AddDPV(Value(1, DATATYPE_SP, 0.1));
    m_mgr.AddDPV(Value(1, DATATYPE_APP_RES, 50));
    EXPECT_EQ(m_mgr.GetChangeCount(), changes);
    m_mgr.AddDPV(Value(1, DATATYPE_TEMP, 11.5));
    EXPECT_EQ(m_mgr.GetChangeCount(), changes + 1);
    auto dp = m_mgr.FindDatapoint(1);
    ASSERT_EQ(dp->values.size(), 1u);
    EXPECT_EQ(dp->values[0].datatype, DATATYPE_TEMP);
}

TEST_F(DataMgrTest, ValuesOfUnknownDatapointsAreDroppedOthersKeptInOrder)
{
    Line(1, 0);
    m_mgr.BeginUpdate();
    m_mgr.AddDPV(Value(1, DATATYPE_APP_RES, -120.0));
    m_mgr.AddDPV(Value(9, DATATYPE_APP_RES, 5.0));
    m_mgr.AddDPV(Value(1, DATATYPE_IP, 3.5, 1));
    m_mgr.AddDPV(Value(1, DATATYPE_IP, 7.0, 2));
    m_mgr.AddDPV(Value(1, DATATYPE_APP_RES, 80.0));
    m_mgr.EndUpdate();
    std::vector<RValue> values;
    // Four of the five values remain, -120, 3.5, 7 and 80, because datapoint 9 is not held. This
    // list keeps the sign, while the datapoint's own figures below are magnitudes.
    ASSERT_EQ(m_mgr.GetValues(values), 4);
    EXPECT_EQ(values[0].value, -120.0);
    EXPECT_EQ(values[3].value, 80.0);
    EXPECT_FALSE(values[0].ready);
    EXPECT_EQ(values[0].dpid, 1);
    auto dp = m_mgr.FindDatapoint(1);
    EXPECT_EQ(dp->GetValue(DATATYPE_APP_RES), 120.0);  // the first, as a magnitude
    EXPECT_EQ(dp->resistivity, 80.0);                 // the latest
    EXPECT_EQ(dp->ip, 3.5);                           // first window only
    // A kind that was never added reads as 0, not as an error.
    EXPECT_EQ(dp->GetValue(DATATYPE_TEMP), 0.0);
}

TEST_F(DataMgrTest, AppResMagnitudeAndModeGeometricFactor)
{
    Line(1, 0);
    m_mgr.AddDPV(Value(1, DATATYPE_APP_RES, -120.0));
    EXPECT_EQ(m_mgr.FindDatapoint(1)->GetValue(DATATYPE_APP_RES), 120.0);
    EXPECT_EQ(m_mgr.FindDatapoint(1)->resistivity, 120.0);
    // Has the same electrodes as datapoint 1, but in mode 1010 the factor is the given mode value.
    // For datapoint 1 it comes from the distances: 2π / (1 - 1/2 - 1/2 + 1) = 2π.
    Line(2, 0, 1010, 12.5);
    EXPECT_EQ(m_mgr.FindDatapoint(2)->GetGeometricFactor(), 12.5);
    // An ordinary Wenner quadrupole of spacing 1: K = 2π a.
    EXPECT_NEAR(m_mgr.FindDatapoint(1)->GetGeometricFactor(), 2 * M_PI, 1e-9);
}

TEST_F(DataMgrTest, BatchesNotifyAndReadyMarksCount)
{
    m_mgr.BeginUpdate();
    m_mgr.EndUpdate();
    EXPECT_EQ(m_mgr.notices, 1);  // an empty batch is announced too

    // Added outside a batch, so it sends no notice: the count is still 1 further down.
    Line(1, 0, 0, 0, true);
    // Sets the change count back to zero, so that the next batch has only its own changes to
    // report.
    m_mgr.UpdateDataSeries();
    EXPECT_EQ(m_mgr.GetChangeCount(), 0);
    m_mgr.MarkReadyBegin();
    m_mgr.MarkReady(99, 1, 1);  // not held: nothing changes
    m_mgr.MarkReadyEnd();
    EXPECT_EQ(m_mgr.notices, 1);
    m_mgr.MarkReadyBegin();
    // A mark for a held datapoint counts as a change even when the flag stays the same, which is
    // why this batch sends a notice and the one before did not.
    m_mgr.MarkReady(1, 1, 1);  // already ready, still refreshes the charts
    m_mgr.MarkReadyEnd();
    EXPECT_EQ(m_mgr.notices, 2);
    // The last argument is the new state, so 0 takes the mark away again. It also works outside a
    // batch.
    m_mgr.MarkReady(1, 1, 0);
    EXPECT_FALSE(m_mgr.FindDatapoint(1)->ready);
}

TEST_F(DataMgrTest, MeasuresTakeKnownPositions)
{
    m_mgr.AddPosition(3, WorldPoint(1, 2, -7.5));
    m_mgr.AddPosition(3, WorldPoint(9, 9, 9));  // the first stays
    m_mgr.AddMeasure(10, 3);
    m_mgr.AddMeasure(11, 4);  // no such position
    auto known = m_mgr.FindMeasure(10, false);
    auto unknown = m_mgr.FindMeasure(11, false);
    ASSERT_TRUE(known && unknown);
    EXPECT_EQ(known->position.z, -7.5);
    // The measure is kept with the unknown position's id, while its coordinates stay at their
    // defaults.
    EXPECT_EQ(unknown->positionId, 4);
    EXPECT_EQ(unknown->position.x, 0);
    EXPECT_FALSE(unknown->position.remote);
    // With false the call only looks; with true it adds the missing measure, which raises the
    // count from 2 to 3.
    EXPECT_EQ(m_mgr.FindMeasure(12, false), nullptr);
    EXPECT_EQ(m_mgr.GetMeasureCount(), 2u);
    EXPECT_NE(m_mgr.FindMeasure(12, true), nullptr);
    EXPECT_EQ(m_mgr.GetMeasureCount(), 3u);
}

TEST_F(DataMgrTest, StoredMeasuresReachTheInstalledManager)
{
    // Storage code reaches the manager through this seam, so it must be set before the rows are
    // written.
    g_dataMgrSeam.Set(&m_mgr);  // the fixture puts the previous one back
    ASSERT_EQ(GetDataMgrUpdates(), &m_mgr);
    Line(7, 0);
    Line(8, 1);
    // Asking for the position's id also tells the installed manager about the position, which the
    // check below relies on.
    const int positionId = m_task->GetPosition()->GetPositionID(m_project.get());
    ASSERT_GT(positionId, 0);
    EXPECT_EQ(m_mgr.GetPositions().count(positionId), 1u);
    Result r(42);
    for (int ch = 1; ch <= 2; ++ch) {
        // Channels 1 and 2 belong to datapoints 7 and 8, the two held above. With other ids the
        // values would be dropped.
        r.SetChannelDPID(ch, 6 + ch);
        DPV v = Value(6 + ch, DATATYPE_APP_RES, 10.0 * ch, 0, 42);
        v.TaskID = m_task->GetID();
        r.AddChannelValue(ch, v);
    }
    // Clears earlier notices so that only those of the append are counted.
    m_mgr.notices = 0;
    ASSERT_TRUE(r.AppendToDatabase(m_project.get(), m_task->GetID(), GetDataMgrUpdates(), false));
    EXPECT_EQ(m_mgr.notices, 2);  // one batch per channel
    EXPECT_EQ(m_mgr.FindDatapoint(7)->resistivity, 10.0);
    EXPECT_EQ(m_mgr.FindDatapoint(8)->resistivity, 20.0);
    std::vector<RValue> values;
    ASSERT_EQ(m_mgr.GetValues(values), 2);
    EXPECT_GT(values[0].id, 0);  // the stored row's id
}

// The first case by hand: 500000.25 * 121314 = 60657030328.5, plus 7000000 * 12 = 84000000, gives
// 60741030328.5, and the fraction is cut off.
TEST(ElectrodeKey, CodesAreSixtyFourBitTruncations)
{
    // Computed here from the rule: x * 121314 + y * 12 + z toward zero.
    EXPECT_EQ(ElectrodeKeyCode(WorldPoint(500000.25, 7000000, 0)), 60741030328LL);
    // Here the product is a whole number, -1.5 * 121314 = -181971.
    EXPECT_EQ(ElectrodeKeyCode(WorldPoint(-1.5, 0, 0)), -181971LL);
    const double inf = std::numeric_limits<double>::infinity();
    // C++ leaves the conversion of infinities and NaN to an integer undefined, so fixed results
    // are required: the ends of the range for infinities, 0 for NaN.
    EXPECT_EQ(ElectrodeKeyCode(WorldPoint(inf, 0, 0)), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(ElectrodeKeyCode(WorldPoint(-inf, 0, 0)), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(ElectrodeKeyCode(WorldPoint(std::nan(""), 0, 0)), 0);
}

TEST(ElectrodeKey, PositionsOfFiveHundredKilometres)
{
    DataMgr mgr;
    // Times 121314 this moves a code by about 0.012. At x = 500000.25 the code's fraction is one
    // half, so it stays the same; at x = 500000 the product is whole, and a step down changes the
    // integer.
    const double eps = 1e-7;  // below 2^-22
    // Same code: one record.
    auto a = mgr.GetElectrodeAt(WorldPoint(500000.25, 6000, 10));
    EXPECT_EQ(mgr.GetElectrodeAt(WorldPoint(500000.25 + eps, 6000, 10)), a);
    // Other remote flag: a record of its own.
    EXPECT_NE(mgr.GetElectrodeAt(WorldPoint(500000.25, 6000, 10, true)), a);
    // Closer than 2^-22 but on two sides of an integer code: two records.
    const WorldPoint below(500000 - eps, 0, 0), above(500000 + eps, 0, 0);
    // Guards the case itself: the codes are 60656999999 and 60657000000, although the points are
    // only 2e-7 apart.
    ASSERT_NE(ElectrodeKeyCode(below), ElectrodeKeyCode(above));
    EXPECT_NE(mgr.GetElectrodeAt(below), mgr.GetElectrodeAt(above));
    // The four are the first position, its remote twin, and the two on either side of 500000.
    EXPECT_EQ(mgr.GetElectrodeCount(), 4u);
}

TEST(ElectrodeKey, InfinitiesAndNaNFindTheirOwnRecord)
{
    DataMgr mgr;
    const double inf = std::numeric_limits<double>::infinity();
    // NaN is unequal even to itself, so a plain comparison of coordinates would never find this
    // record again and would add another on each call.
    const WorldPoint far(inf, 0, 0), odd(std::nan(""), 1, 2);
    auto f = mgr.GetElectrodeAt(far);
    auto o = mgr.GetElectrodeAt(odd);
    EXPECT_EQ(mgr.GetElectrodeAt(far), f);
    EXPECT_EQ(mgr.GetElectrodeAt(odd), o);
    EXPECT_NE(mgr.GetElectrodeAt(WorldPoint(0, 1, 2)), o);
    EXPECT_EQ(mgr.GetElectrodeCount(), 3u);
}

TEST_F(DataMgrTest, ChartQueriesWithoutDatasetAnswerDefaults)
{
    // The datapoint is held and ready, but an ordinary task loaded this way has no dataset. The
    // queries then answer with zeros and an empty name.
    Line(1, 0, 0, 0, true);
    EXPECT_EQ(m_mgr.GetDataset(), nullptr);
    EXPECT_EQ(m_mgr.GetSerieCount(), 0u);
    EXPECT_EQ(m_mgr.GetCount(0), 0u);
    EXPECT_EQ(m_mgr.GetX(0, 0), 0.0);
    EXPECT_EQ(m_mgr.GetY(0, 0), 0.0);
    EXPECT_EQ(m_mgr.GetMinValue(true), 0.0);
    EXPECT_EQ(m_mgr.GetMaxValue(false), 0.0);
    EXPECT_TRUE(m_mgr.GetSerieName(0).empty());
}

} // namespace
