// Measures tied to a real task: datapoint keys and sharing, the electrode
// counts, the walk that hands out measures, the channel assignment's marks
// in the project, and the datapoint counts of the shipped protocols.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "measurement/channel_assignment.h"
#include "measurement/measure.h"
#include "measurement/measure_views.h"
#include "protocol_test_env.h"
#include "storage/database.h"
#include "support/log_capture.h"

namespace korvalin::test {
namespace {

const std::string kLine64 = ShippedFile("line64_internal.xml");

// Location text of electrode id of the 64-electrode line (x = id - 1) seen
// from a station at the origin.
std::string At(int id)
{
    return std::to_string(id - 1) + ";0;0;";
}

class ProtocolWalkTest : public ProtocolTaskTest {
protected:
    Task* Start(const std::string& body) { return StartTask(kLine64, m_dir.Write("p.xml", ProtocolXml(body))); }

    Measure& MeasureAt(size_t i) { return *m_protocol->GetMeasures().at(i); }

    std::set<std::string> StoredKeys(Task* task)
    {
        std::set<std::string> keys;
        Project* project = Instrument::Get().GetProject();
        wxSQLite3ResultSet rs = project->GetDB().ExecuteQuery(
            wxString::Format("SELECT DPKEY FROM DP_ABMN WHERE TaskID=%d;", task->GetID()));
        while (rs.NextRow())
            keys.insert(std::string(rs.GetString(0).utf8_str()));
        return keys;
    }

    // The sequencer asks for the next measure under the instrument lock.
    bool Next(ChannelAssignment& ca)
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        return m_protocol->GetNextChannelAssignments(ca);
    }

    // Places every potential set-up of the assignment's measure on a channel
    // and marks the cycle measured.
    int MeasureCycle(ChannelAssignment& ca)
    {
        ca.ClearChannels();
        int ch = 0;
        for (ChannelSetup& s : ca.GetMeasure()->setups)
            if (s.dipole.IsPotential())
                ca.SetChannel(ch++, &s, false);
        ca.SetMeasureId(1);
        return ca.SetAllDatapointsReady(1);
    }
};

TEST_F(ProtocolWalkTest, KeysFollowTheElectrodePositionsChannelAndRangeAndSharedDatapointsCountOnce)
{
    Task* task = Start(
        "<Measure><Tx>1 2</Tx><Rx>3 4</Rx><Rx>3 4</Rx><Channel>3</Channel><Rx>5 6</Rx><RangeId>6</RangeId></Measure>"
        "<Measure><Tx>1 2</Tx><Rx>3 4</Rx></Measure>"
        "<Measure><Rx>7 8</Rx></Measure>");
    ASSERT_NE(task, nullptr);
    const std::string tx = At(1) + At(2);
    const std::set<std::string> expected = {
        tx + At(3) + At(4) + "-2",
        tx + At(3) + At(4) + "2",
        tx + At(5) + At(6) + "-2@6",
        At(7) + At(8) + "-2",  // self-potential: its own dipole only
    };
    std::set<std::string> keys;
    for (const auto& entry : m_protocol->GetDatapointMap())
        keys.insert(entry.first);
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(StoredKeys(task), expected);
    EXPECT_EQ(m_protocol->GetTotalDatapoints(), 4);
    EXPECT_EQ(m_protocol->GetRemainingDatapoints(), 4);
    EXPECT_EQ(MeasureMgr::GetProgressTotal(), 4);

    // The shared datapoint lists both set-ups that measure it.
    Datapoint* shared = MeasureAt(0).setups[1].datapoint;
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(MeasureAt(1).setups[1].datapoint, shared);
    EXPECT_EQ(shared->GetLinks().size(), 2u);
    EXPECT_GT(shared->GetID(), 0);
    EXPECT_EQ(MeasureAt(0).setups[0].datapoint, nullptr);  // current dipoles link to none

    Measure& sp = MeasureAt(2);
    EXPECT_FALSE(sp.HasCurrentDipole());
    EXPECT_EQ(sp.setups[0].datapoint->GetDipoles().size(), 1u);
    InstrumentLocker lock(__FILE__, __LINE__);
    EXPECT_TRUE(sp.HasUndoneDipoles(task));
    EXPECT_EQ(sp.CountDipolesToMeasure(task, true), 1);
}

TEST_F(ProtocolWalkTest, ElectrodeUsageCountsWhatIsStillToMeasure)
{
    Task* task = Start(
        "<Measure><Tx>1 2</Tx><Rx>3 4</Rx><Rx>4 5</Rx></Measure>"
        "<Measure><Tx>1 2</Tx><Rx>6 7</Rx></Measure>"
        "<Measure><Rx>3 4</Rx></Measure>");
    ASSERT_NE(task, nullptr);
    Spread* spread = GetSpread(task);
    InstrumentLocker lock(__FILE__, __LINE__);
    auto usage = [&](int id) {
        Electrode* e = spread->FindElectrode(ElectrodeRef{id, USAGE_M});
        return std::make_pair(e->GetUsageAB(), e->GetUsageMN());
    };
    EXPECT_EQ(m_protocol->GetRxDipoleCount(), 4);
    EXPECT_EQ(usage(1), std::make_pair(2u, 0u));
    EXPECT_EQ(usage(4), std::make_pair(0u, 3u));
    EXPECT_EQ(usage(3), std::make_pair(0u, 2u));
    // Counting again starts from zero.
    EXPECT_EQ(m_protocol->UpdateElectrodeAndDatapointStatus(task), 4);
    EXPECT_EQ(usage(1), std::make_pair(2u, 0u));
    // Releasing more than was counted stops at zero.
    for (int i = 0; i < 3; ++i)
        MeasureAt(0).ReleaseCurrentElectrodes(task);
    EXPECT_EQ(usage(1), std::make_pair(0u, 0u));

    // Reading the file again drops the datapoints, which point into the old measures.
    m_protocol->Init();
    EXPECT_TRUE(m_protocol->GetDatapointMap().empty());
    m_protocol->RebuildDatapoints(*task);
    EXPECT_EQ(m_protocol->GetDatapointMap().size(), 4u);
    EXPECT_NE(MeasureAt(2).setups[0].datapoint, nullptr);
}

TEST_F(ProtocolWalkTest, UnusableElectrodesKeepTheirDipolesFromBeingMeasured)
{
    Task* task = Start(
        "<Measure><Tx>1 99</Tx><Rx>3 4</Rx><Rx>5 6</Rx></Measure>"
        "<Measure><Tx>1 2</Tx><Rx>3 4</Rx><Rx>3 98</Rx></Measure>");
    ASSERT_NE(task, nullptr);
    InstrumentLocker lock(__FILE__, __LINE__);
    Measure& noCurrent = MeasureAt(0);
    EXPECT_FALSE(noCurrent.HasUndoneDipoles(task));
    EXPECT_EQ(noCurrent.AddElectrodeUsage(task), 0);
    EXPECT_EQ(noCurrent.CountDipolesToMeasure(task, true), 0);
    EXPECT_EQ(noCurrent.CountDipolesToMeasure(task, false), 2);
    Measure& partly = MeasureAt(1);
    EXPECT_EQ(partly.CountDipolesToMeasure(task, true), 1);
    EXPECT_FALSE(IsStatusDoMeasure(partly.setups[2], task));
    EXPECT_TRUE(IsStatusDoMeasure(partly.setups[1], task));
    EXPECT_FALSE(IsStatusDoMeasure(partly.setups[0], task));  // a current dipole is not read on a channel

    // A skipped set-up is never measured but still counted without check.
    partly.setups[1].skip = true;
    EXPECT_FALSE(partly.HasUndoneDipoles(task));
    EXPECT_EQ(partly.CountDipolesToMeasure(task, false), 2);

    // A dipole that is neither kind: no use counted, never measured.
    ChannelSetup odd = MakeChannelSetup(3, 1, false, -2);
    odd.dipole.secondUsage = USAGE_A;
    LogCapture log({"Datapoint"});
    odd.dipole.ElectrodeUsage(task, +1);
    EXPECT_TRUE(log.Contains("Not AB or MN Dipole"));
    EXPECT_FALSE(IsStatusDoMeasure(odd, task));
    EXPECT_FALSE(DipoleElectrodesOk(odd.dipole, task));

    // An excluded electrode fails its role.
    GetSpread(task)->FindElectrode(ElectrodeRef{4, USAGE_M})->SetExclude(EXCLUDE_BY_USER);
    EXPECT_EQ(partly.CountDipolesToMeasure(task, true), 0);
}

TEST_F(ProtocolWalkTest, WalkHandsOutMeasuresOnceAndRestartSkipsTheDoneOnes)
{
    Task* task = Start(
        "<Measure><Tx>1 2</Tx><Rx>3 4</Rx><Rx>4 5</Rx></Measure>"
        "<Measure><Tx>2 3</Tx><Rx>4 5</Rx></Measure>"
        "<Measure><Tx>3 4</Tx><Rx>5 6</Rx></Measure>");
    ASSERT_NE(task, nullptr);
    ChannelAssignment ca;
    ca.cycleCount = 5;
    ASSERT_TRUE(Next(ca));
    EXPECT_EQ(ca.GetMeasure(), &MeasureAt(0));
    EXPECT_EQ(ca.cycleCount, 0);  // the first call after a start clears the statistics
    EXPECT_TRUE(ca.IsChanged());
    EXPECT_EQ(ca.GetMode(), 0);
    EXPECT_EQ(MeasureMgr::GetProgressRemaining(), 4);
    EXPECT_EQ(MeasureCycle(ca), 2);

    ASSERT_TRUE(Next(ca));
    EXPECT_EQ(ca.GetMeasure(), &MeasureAt(1));
    EXPECT_EQ(m_protocol->GetRemainingDatapoints(), 2);
    EXPECT_EQ(MeasureMgr::GetProgressRemaining(), 2);
    // Measure 1 is left undone.
    ASSERT_TRUE(Next(ca));
    EXPECT_EQ(ca.GetMeasure(), &MeasureAt(2));
    EXPECT_FALSE(Next(ca));
    EXPECT_EQ(ca.GetMeasure(), nullptr);

    // Called again without a restart: from the first measure on, past the done one.
    ASSERT_TRUE(Next(ca));
    EXPECT_EQ(ca.GetMeasure(), &MeasureAt(1));

    m_protocol->Restart();
    ASSERT_TRUE(Next(ca));
    EXPECT_EQ(ca.GetMeasure(), &MeasureAt(1));
    EXPECT_EQ(MeasureCycle(ca), 1);
    ASSERT_TRUE(Next(ca));
    EXPECT_EQ(MeasureCycle(ca), 1);
    EXPECT_FALSE(Next(ca));

    // Every datapoint ready: the first call after a restart ends at once.
    m_protocol->Restart();
    EXPECT_FALSE(Next(ca));
    EXPECT_EQ(MeasureMgr::GetProgressRemaining(), 0);

    // The marks reached the project: a new protocol on the same task sees them.
    Project* project = Instrument::Get().GetProject();
    EXPECT_EQ(project->GetDB().ExecuteScalar("SELECT COUNT(*) FROM DP_ABMN WHERE Ready<>0;"), 4);
    InstrumentLocker lock(__FILE__, __LINE__);
    EXPECT_TRUE(m_protocol->SyncronizeWithCurrentTask(task));
    EXPECT_EQ(m_protocol->GetTotalDatapoints(), 0);
}

TEST_F(ProtocolWalkTest, AProtocolWithoutMeasuresEndsAtOnce)
{
    ASSERT_NE(Start("<Name>empty</Name>"), nullptr);
    ChannelAssignment ca;
    InstrumentLocker lock(__FILE__, __LINE__);
    LogCapture log({"Protocol"});
    EXPECT_FALSE(m_protocol->GetNextChannelAssignments(ca));
    EXPECT_TRUE(log.Contains("No more data points available"));
    EXPECT_EQ(m_protocol->GetTotalDatapoints(), 0);
}

TEST_F(ProtocolWalkTest, AssignmentAsksTheTaskUnderTheLock)
{
    Task* task = Start("<Measure><Tx>1 2</Tx><Rx>3 4</Rx><Rx>5 6</Rx></Measure>");
    ASSERT_NE(task, nullptr);
    ChannelAssignment ca;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        ASSERT_TRUE(m_protocol->GetNextChannelAssignments(ca));
    }
    EXPECT_TRUE(ca.NotAllDone());
    EXPECT_EQ(ca.GetRemainingCount(), 2);
    EXPECT_TRUE(ca.HasCurrentDipole());
    EXPECT_EQ(ca.GetArrayCode(), task->GetArrayCode());
    Measure& m = MeasureAt(0);
    ca.SetChannel(0, &m.setups[1], false);
    ca.SetChannel(1, &m.setups[1], true);  // one datapoint read on two channels
    ca.SetChannel(2, &m.setups[2], false);
    EXPECT_EQ(ca.GetDatapointId(1), m.setups[1].datapoint->GetID());
    EXPECT_EQ(ca.GetDatapointId(-1), m.setups[1].datapoint->GetID());
    EXPECT_TRUE(ca.GetChannelFlag(1));
    EXPECT_EQ(ca.SetAllDatapointsReady(1), 2);
    EXPECT_FALSE(ca.NotAllDone());
    EXPECT_EQ(ca.GetRemainingCount(), 0);

    // What the devices see of it.
    MeasurementMeasureViews views;
    EXPECT_EQ(views.DatapointId(&m.setups[2]), m.setups[2].datapoint->GetID());
    EXPECT_EQ(views.DatapointId(&m.setups[0]), -1);
    EXPECT_TRUE(views.HasCurrentDipole(&ca));
    EXPECT_EQ(views.GetSettings(&ca), &ca.GetAcqSettings());
    wxString first, second;
    InstrumentLocker lock(__FILE__, __LINE__);
    views.ElectrodeNames(&m.setups[2], first, second);
    EXPECT_EQ(first, wxT("E5"));
    EXPECT_EQ(second, wxT("E6"));
    ChannelSetup unknown = MakeChannelSetup(3, 200, false, -2);
    views.ElectrodeNames(&unknown, first, second);
    EXPECT_EQ(first, wxT("E3"));
    EXPECT_EQ(second, wxString());
}

TEST_F(ProtocolWalkTest, ShippedProtocolsGiveTheDatapointsOfTheirArrays)
{
    // Counted from the arrays' geometry on 64 electrodes.
    auto sum = [](int aFrom, int aTo, int nFrom, int nTo, auto span) {
        int n = 0;
        for (int a = aFrom; a <= aTo; ++a)
            for (int k = nFrom; k <= nTo; ++k)
                n += std::max(0, 64 - span(a, k));
        return n;
    };
    struct Case {
        const char* spread;
        const char* protocol;
        int datapoints;
    } cases[] = {
        // Wenner: A M N B at a spacings, span 3a.
        {"line64_internal.xml", "line64_wenner.xml", sum(1, 10, 1, 1, [](int a, int) { return 3 * a; })},
        // Schlumberger: MN = a, AM = NB = n a, span (2n + 1) a.
        {"line64_internal.xml", "line64_schlumberger.xml", sum(1, 3, 1, 6, [](int a, int n) { return (2 * n + 1) * a; })},
        // Dipole-dipole: AB = MN = a, BM = n a, span (n + 2) a.
        {"line64_internal.xml", "line64_dipole_dipole.xml", sum(1, 3, 1, 8, [](int a, int n) { return (n + 2) * a; })},
        // Pole-dipole forward and reverse: AM = n a, MN = a, span (n + 1) a each way.
        {"line64_internal.xml", "line64_pole_dipole.xml", 2 * sum(1, 2, 1, 8, [](int a, int n) { return (n + 1) * a; })},
        {"ves_terminals.xml", "ves_schlumberger.xml", 1},
    };
    EXPECT_EQ(cases[0].datapoints, 475);
    EXPECT_EQ(cases[1].datapoints, 864);
    EXPECT_EQ(cases[2].datapoints, 1224);
    EXPECT_EQ(cases[3].datapoints, 1784);
    for (const Case& c : cases) {
        Instrument::DeleteInstance();
        std::filesystem::remove_all(m_dir.File("p1"));
        Instrument::CreateInstance();
        Task* task = StartTask(ShippedFile(c.spread), ShippedFile(c.protocol));
        ASSERT_NE(task, nullptr) << c.protocol;
        EXPECT_EQ(m_protocol->GetTotalDatapoints(), c.datapoints) << c.protocol;
        EXPECT_EQ(int(m_protocol->GetDatapointMap().size()), c.datapoints) << c.protocol;
        EXPECT_EQ(int(StoredKeys(task).size()), c.datapoints) << c.protocol;
    }
}

} // namespace
} // namespace korvalin::test
