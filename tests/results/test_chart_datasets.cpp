/*
 * Checks the series, limits and change notices of the sounding and borehole log datasets that a
 * data manager fills. A test loads a task whose kind selects the dataset, gives the manager
 * datapoints and values by hand, calls Update, and reads the series from the dataset or through
 * the manager. Update is the step that rebuilds the series, so it has to come after the data and
 * before the reads. The first two tests need no manager and cover nested updates and the rounding
 * to decades.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/boreholelog.h"
#include "support/log_capture.h"
#include "core/autodisp.h"
#include "core/str_mgr.h"
#include "results/boreholexydataset.h"
#include "results/vesxydataset.h"
#include "results_env.h"

using namespace korvalin;
using namespace korvalin::test;

namespace {

class Observer : public chart::DatasetObserver {
public:
    void DatasetChanged(chart::Dataset*) override { ++changes; }
    int changes = 0;
};

TEST(ChartDataset, UpdatesAreToldOnceWhenTheOutermostEnds)
{
    struct Empty : chart::XYDataset {
        size_t GetSerieCount() override { return 0; }
        wxString GetSerieName(size_t) override { return wxString(); }
        size_t GetCount(size_t) override { return 0; }
        double GetX(size_t, size_t) override { return 0; }
        double GetY(size_t, size_t) override { return 0; }
    } d;
    Observer o;
    d.AddObserver(&o);
    // Adding the same observer again has no effect; otherwise the counts below would be twice as
    // high.
    d.AddObserver(&o);
    d.BeginUpdate();
    d.BeginUpdate();
    // Falls inside two open updates, so the notice waits until both have ended. Outside an update,
    // as further down, it goes out at once.
    d.DatasetChanged();
    d.EndUpdate();
    EXPECT_EQ(o.changes, 0);
    d.EndUpdate();
    EXPECT_EQ(o.changes, 1);
    d.DatasetChanged();
    EXPECT_EQ(o.changes, 2);
    d.RemoveObserver(&o);
    d.DatasetChanged();
    EXPECT_EQ(o.changes, 2);
    // Without series there is no smallest x, and the answer is 0.
    EXPECT_EQ(d.GetMinX(), 0.0);
}

TEST(ChartDecades, LimitsRoundToDecades)
{
    struct Case {
        double x, lower, upper;
    };
    // Zero and negative numbers have no logarithm and give 0.1 for both limits. A number inside a
    // decade spreads to its ends, 250 to 100 and 1000, while an exact power such as 1000 is its
    // own lower and upper limit.
    for (const Case c : {Case{0, 0.1, 0.1}, Case{-5, 0.1, 0.1}, Case{250, 100, 1000}, Case{1000, 1000, 1000},
                         Case{0.03, 0.01, 0.1}}) {
        EXPECT_DOUBLE_EQ(LowerDecade(c.x), c.lower) << c.x;
        EXPECT_DOUBLE_EQ(UpperDecade(c.x), c.upper) << c.x;
    }
}

class DatasetTest : public ResultsTest {
protected:
    // The user selection makes the task a sounding and the array code can make it a borehole log.
    // With the last argument of Load false, the manager picks the dataset that belongs to the
    // task.
    void LoadTask(int arrayCode, bool userSelection)
    {
        m_task = MakeTask(arrayCode, userSelection);
        m_mgr.Load(*m_project, *m_task, false);
    }

    // A datapoint with a and n set by hand and its focus at depth z.
    std::shared_ptr<RDatapoint> Put(int id, double a, double n, double z, bool ready, double appRes,
                                    bool remoteFocus = false)
    {
        // One electrode serves as all four, because a and n are set by hand below and not taken
        // from the geometry.
        auto e = m_mgr.GetElectrodeAt(WorldPoint(id, 0, 0));
        auto dp = std::make_shared<RDatapoint>(id, e, e, e, e, WorldPoint(0, 0, z, remoteFocus), ready, 0, 0.0);
        dp->a = a;
        dp->n = n;
        // The datapoint goes in before its value, since the manager drops values of datapoints it
        // does not hold.
        m_mgr.InsertDatapoint(dp);
        DPV v;
        v.DPID = id;
        v.DatatypeID = DATATYPE_APP_RES;
        v.DataValue = appRes;
        m_mgr.AddDPV(v);
        return dp;
    }

    std::unique_ptr<Task> m_task;
};

TEST_F(DatasetTest, EmptySoundingHasNoSeriesAndResetLimits)
{
    LoadTask(-1, true);
    auto* ves = m_mgr.GetVesDataset();
    ASSERT_EQ(m_mgr.GetDataset(), ves);
    EXPECT_EQ(ves->GetSerieCount(), 0u);
    // The limits start with a huge minimum and a tiny maximum, so that the first ordinary depth
    // replaces both. Without data they stay that way.
    EXPECT_DOUBLE_EQ(ves->GetMinValue(true), 1e308);
    EXPECT_DOUBLE_EQ(ves->GetMaxValue(true), 1e-307);
}

TEST_F(DatasetTest, SoundingSeriesPerASortedByN)
{
    LoadTask(-1, true);
    Observer o;
    m_mgr.GetVesDataset()->AddObserver(&o);
    // The two points with a = 2 are put in the order n = 3, n = -1, and the series must turn them
    // round by |n|.
    Put(1, 2, 3, 1.5, true, 30);
    Put(2, 2, -1, 0.5, true, 10);
    Put(3, 5, 1, 2.5, true, 50);
    Put(4, 3, 1, 9.0, false, 250);  // not drawn, still widens the ranges
    m_mgr.Update();
    // The four insertions announce nothing to the observer; only the rebuild does, once.
    EXPECT_EQ(o.changes, 1);
    auto* ves = m_mgr.GetVesDataset();
    ASSERT_EQ(ves->GetSerieCount(), 2u);
    const auto& info = ves->GetSerieInfo();
    EXPECT_EQ(info[0].a, 2);
    // The series lie one after another in a common list: a = 2 takes places 0 and 1, and a = 5
    // begins at place 2.
    EXPECT_EQ(info[0].start, 0u);
    EXPECT_EQ(info[0].count, 2u);
    EXPECT_EQ(info[1].a, 5);
    EXPECT_EQ(info[1].start, 2u);
    EXPECT_EQ(info[1].count, 1u);
    EXPECT_EQ(ves->GetX(0, 0), 10);  // |n| = 1 first
    EXPECT_EQ(ves->GetY(0, 0), 0.5);
    EXPECT_EQ(ves->GetX(1, 0), 30);
    // The arguments are the point's index and then the series.
    EXPECT_EQ(m_mgr.GetX(0, 1), 50);
    EXPECT_EQ(m_mgr.GetSerieName(1), wxString(L"\u03A9m"));
    // Limits are rounded out to decades. The drawn values 10 to 50 alone would end at 100. The
    // depths 0.5 to 9 give 0.1 and 10.
    EXPECT_DOUBLE_EQ(ves->GetMinValue(false), 10);
    EXPECT_DOUBLE_EQ(ves->GetMaxValue(false), 1000);  // 250 of the datapoint not drawn
    EXPECT_DOUBLE_EQ(ves->GetMinValue(true), 0.1);
    EXPECT_DOUBLE_EQ(ves->GetMaxValue(true), 10);
    // The observer is local to the test and ends before the manager, which is a member of the
    // fixture.
    m_mgr.GetVesDataset()->RemoveObserver(&o);
}

TEST_F(DatasetTest, SoundingShowsTheValuesOfItsLastRebuild)
{
    LoadTask(-1, true);
    Put(1, 2, 1, 1.0, true, 100);
    m_mgr.Update();
    DPV v;
    v.DPID = 1;
    v.DatatypeID = DATATYPE_APP_RES;
    v.DataValue = -40;
    m_mgr.AddDPV(v);  // as the analyzer does while the chart paints
    // The series holds what the last Update copied, so the new value does not show yet.
    EXPECT_EQ(m_mgr.GetX(0, 0), 100);
    m_mgr.Update();
    // The rebuild takes the latest value, as a magnitude: -40 becomes 40.
    EXPECT_EQ(m_mgr.GetX(0, 0), 40);
    EXPECT_EQ(m_mgr.GetVesDataset()->GetRange(DATATYPE_APP_RES).minimum, 40);
}

TEST_F(DatasetTest, RemoteFocusIsDrawnAtInfinityWithoutWideningDepth)
{
    LoadTask(-1, true);
    Put(1, 2, 1, 3.0, true, 100);
    // If the stored depth 0 of this remote focus counted, the smallest depth would fall from 3 to
    // 0.
    Put(2, 2, 2, 0.0, true, 100, true);
    m_mgr.Update();
    EXPECT_EQ(m_mgr.GetY(1, 0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(m_mgr.GetVesDataset()->GetMinPoint().z, 3.0);
    // Unloading empties the sounding dataset, which can still be reached, and leaves none
    // selected.
    m_mgr.UnLoad();
    EXPECT_EQ(m_mgr.GetVesDataset()->GetSerieCount(), 0u);
    EXPECT_EQ(m_mgr.GetDataset(), nullptr);
}

class BoreholeTest : public DatasetTest {
protected:
    void SetUp() override
    {
        DatasetTest::SetUp();
        LoadTask(Task::kArrayCodeMode3, false);
        ASSERT_EQ(m_mgr.GetDataset(), m_mgr.GetBoreholeDataset());
        for (int i = 0; i < 3; ++i) {
            // Positions come before the measures that name them, because a measure takes its
            // position when it is added. Measure 11 thus belongs to position 2 at z = -4.
            m_mgr.AddPosition(i + 1, WorldPoint(0, 0, -2.0 * (i + 1)));
            m_mgr.AddMeasure(10 + i, i + 1);
        }
    }

    void Log(int id, int mode)
    {
        // Spaced by ten, so no two datapoints share an electrode: 10 to 13 for id 1, 20 to 23 for
        // id 2.
        const double x = id * 10;
        m_mgr.AddDatapoint(id, WorldPoint(x, 0, 0), WorldPoint(x + 1, 0, 0), WorldPoint(x + 2, 0, 0),
                           WorldPoint(x + 3, 0, 0), WorldPoint(), true, mode, 0);
    }

    // In a log the depth of a value comes from its measure, not from the focus of its datapoint.
    void Add(int id, int datatype, double value, int measure)
    {
        DPV v;
        v.DPID = id;
        v.DatatypeID = datatype;
        v.DataValue = value;
        v.MeasureID = measure;
        m_mgr.AddDPV(v);
    }
};

TEST_F(BoreholeTest, OneSeriesPerModeSortedByDepth)
{
    // The long normal is added first, yet the short normal with mode 1007 becomes series 0: the
    // order of adding does not decide.
    Log(1, 1000 + eModeLongNormal);
    Log(2, 1000 + eModeShortNormal);
    Add(1, DATATYPE_APP_RES, 80, 12);
    Add(1, DATATYPE_APP_RES, -40, 10);
    Add(2, DATATYPE_APP_RES, 20, 11);
    Add(2, DATATYPE_APP_RES, 25, 99);  // measure not held: depth 0
    m_mgr.Update();
    auto* bh = m_mgr.GetBoreholeDataset();
    ASSERT_EQ(bh->GetSerieCount(), 2u);
    EXPECT_EQ(bh->GetSerieInfo()[0].mode, 1007);
    EXPECT_EQ(bh->GetCount(0), 2u);
    EXPECT_EQ(bh->GetY(0, 0), -4.0);
    EXPECT_EQ(bh->GetY(1, 0), 0.0);
    EXPECT_EQ(bh->GetX(0, 1), 80);  // −6 m before −2 m
    EXPECT_EQ(bh->GetX(1, 1), 40);  // the magnitude of −40
    EXPECT_EQ(bh->GetY(1, 1), -2.0);
    EXPECT_EQ(bh->GetSerieName(0), wxString(GetStr(strid::BOREHOLELOG_MODE_SHORTNORMAL)) + wxT(" ") +
                                       GetDatatypeName(DATATYPE_APP_RES) + wxT(" [") + GetUnit(DATATYPE_APP_RES) +
                                       wxT("]"));
    // These are the plain extremes of the magnitudes 20, 25, 40 and 80, not rounded to decades as
    // for a sounding.
    EXPECT_EQ(bh->GetMinValue(false), 20);
    EXPECT_EQ(bh->GetMaxValue(false), 80);
    EXPECT_EQ(bh->GetMinValue(true), -6.0);
    // Depths below the surface never exceed the reset maximum, just above 0.
    EXPECT_EQ(bh->GetMaxValue(true), ValueRange::kResetMax);
}

TEST_F(BoreholeTest, ServiceModesLeaveTheDefaultValueLimits)
{
    Log(1, 1000 + eModeDepolarizing);
    Log(2, eModeFluidResistivityNegative);
    Add(1, DATATYPE_APP_RES, 5, 10);
    Add(2, DATATYPE_APP_RES, 7, 10);
    m_mgr.Update();
    auto* bh = m_mgr.GetBoreholeDataset();
    EXPECT_EQ(bh->GetSerieCount(), 2u);
    // Both modes get a series, but their values 5 and 7 do not enter the limits, which stay at 0
    // to 1.
    EXPECT_EQ(bh->GetMinValue(false), 0.0);
    EXPECT_EQ(bh->GetMaxValue(false), 1.0);
}

TEST_F(BoreholeTest, SerieBeyondTheMapFallsBackToTheFirst)
{
    Log(1, 1000 + eModeTemperature);
    Add(1, DATATYPE_TEMP, 12, 10);
    m_mgr.Update();
    auto* bh = m_mgr.GetBoreholeDataset();
    korvalin::test::LogCapture said;
    // There is one series, so index 1 is just past the end. It is logged and answered with series
    // 0.
    EXPECT_EQ(bh->MapSerie(1), 0);
    EXPECT_EQ(said.Text(), "**** index < m_map.size() fail\n");
    EXPECT_EQ(bh->GetMinValue(false), 12);
}

} // namespace
