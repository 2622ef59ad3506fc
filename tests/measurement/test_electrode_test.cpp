// The electrode contact test over the active spread: which electrodes are
// tested and in which order, what reaches the screen and the project, and
// that the transmitter and switch leave their test mode on every way out.

#include <gtest/gtest.h>

#include "core/exception.h"
#include "devices/tx_status.h"
#include "sequencer_test_env.h"

namespace korvalin::test {
namespace {

// Runs the sequencer's electrode contact test against a scripted transmitter and a recording
// switch, then checks the order of testing, the posted messages, the stored rows and the calls
// that enter and leave test mode. A test first builds a spread with Start, which also turns the
// contact test on, then scripts results or hooks a check, and finally calls RunElectrodeTest.
// Posted and StoredRows read back what that run left behind. Settings put in place after Start
// override the ones it made.
std::string Electrodes(const std::vector<int>& ids)
{
    std::string s = "<Cable><Name>C1</Name>";
    // The id doubles as switch address and sets the position, so electrode 5 sits at x = 4 with
    // address 5, and the numbers in the switch's focus list can be compared with ids directly.
    for (int id : ids)
        s += "<Electrode><Id>" + std::to_string(id) + "</Id><Name>E" + std::to_string(id) + "</Name><X>" +
             std::to_string(id - 1) + "</X><SwitchId>1</SwitchId><SwitchAddress>" + std::to_string(id) +
             "</SwitchAddress></Electrode>";
    return s + "</Cable>";
}

class ElectrodeTestTest : public SequencerTest {
protected:
    // A spread of the given electrodes; the protocol uses every one of them.
    Task* Start(const std::vector<int>& ids)
    {
        std::string protocol;
        // Neighbours in the list are paired, so {5, 1, 2} gives the measures 5 1 and 1 2. Writing
        // i + 1 < size keeps an empty list from wrapping the unsigned size; fewer than two ids
        // give no measure.
        for (size_t i = 0; i + 1 < ids.size(); ++i)
            protocol += "<Measure><Tx>" + std::to_string(ids[i]) + " " + std::to_string(ids[i + 1]) + "</Tx><Rx>" +
                        std::to_string(ids[i]) + " " + std::to_string(ids[i + 1]) + "</Rx></Measure>";
        Task* task = StartFresh(m_dir.Write("s.xml", SpreadXml(Electrodes(ids))),
                                m_dir.Write("p.xml", ProtocolXml(protocol)));
        // A failed start leaves the settings alone and hands the null on to the caller's
        // assertion.
        if (task) {
            AcqSettings s(false);
            s.ElectrodeTest = 1;
            UseSettings(s);
        }
        return task;
    }
    std::vector<std::pair<int, int>> Posted(int type) const
    {
        std::vector<std::pair<int, int>> out;
        for (const Message& m : posted)
            if (m.type == type)
                out.emplace_back(m.intValue, int(m.doubleValue));
        // The double is cut to an int so that pairs compare exactly; a fraction in the message
        // would be lost here.
        return out;
    }
    int StoredRows()
    {
        return Instrument::Get().GetProject()->GetDB().ExecuteScalar("SELECT COUNT(*) FROM ElectrodeTestData;");
    }
    static ElectrodeTestResult Result(int code, double ohm)
    {
        ElectrodeTestResult r;
        r.code = code;
        r.resistance = ohm;
        r.current = code > 1 ? 0.02 : 0;
        r.status = 0x40;
        return r;
    }
};

using Pairs = std::vector<std::pair<int, int>>;

TEST_F(ElectrodeTestTest, ElectrodesAreTestedInIdOrderAndTheirResultsStoredAndPosted)
{
    Task* task = Start({5, 1, 2});
    ASSERT_NE(task, nullptr);
    // Results are used up in the order of testing, not in the order given to Start: electrode 1
    // gets code 4, electrode 2 gets 3 and electrode 5 gets 2.
    tx->script = {Result(4, 120), Result(3, 5000), Result(2, 1e6)};
    EXPECT_TRUE(seq->RunElectrodeTest());
    EXPECT_EQ(sw->focused, (std::vector<int>{1, 2, 5}));
    // Progress carries the position in the run and the total, so electrode 5 reports as 3 of 3.
    EXPECT_EQ(Posted(MSG_ELECTRODE_TEST_PROGRESS), (Pairs{{1, 3}, {2, 3}, {3, 3}}));
    // The result message names the electrode by its id.
    EXPECT_EQ(Posted(MSG_ELECTRODE_TEST_RESULT), (Pairs{{1, 0}, {2, 0}, {5, 0}}));
    EXPECT_EQ(StoredRows(), 3);
    EXPECT_TRUE(sw->lastSkipExternalBus); // external electrodes come through the bus's own test path
    InstrumentLocker lock(__FILE__, __LINE__);
    Spread* spread = GetSpread(task);
    EXPECT_EQ(spread->GetElectrode(1)->GetTestResult(), TEST_OK);
    EXPECT_DOUBLE_EQ(spread->GetElectrode(2)->GetResistance(), 5000);
    EXPECT_EQ(spread->GetElectrode(5)->GetTestResult(), TEST_FAILED);
    EXPECT_EQ(spread->GetElectrode(5)->GetTxStatus(), 0x40);
    EXPECT_EQ(tx->testStarts, 1);
    EXPECT_EQ(tx->testStops, 1);
    EXPECT_EQ(sw->testStarts, 1);
    EXPECT_EQ(sw->testStops, 1);
}

TEST_F(ElectrodeTestTest, ElectrodesThatNeedNoTestAreSkipped)
{
    Task* task = Start({1, 2, 3});
    ASSERT_NE(task, nullptr);
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        // One electrode has already passed and the other is excluded by the user, so the progress
        // total below is 1, not 3.
        GetSpread(task)->GetElectrode(2)->SetTestResult(TEST_OK);
        GetSpread(task)->GetElectrode(3)->SetExclude(EXCLUDE_BY_USER);
    }
    seq->RunElectrodeTest();
    EXPECT_EQ(sw->focused, (std::vector<int>{1}));
    EXPECT_EQ(Posted(MSG_ELECTRODE_TEST_PROGRESS), (Pairs{{1, 1}}));
}

TEST_F(ElectrodeTestTest, TestSwitchedOffInTheSettingsTouchesNothingButTheRestartFlag)
{
    ASSERT_NE(Start({1, 2}), nullptr);
    AcqSettings s(false);
    // This has to follow Start, which switched the test on.
    s.ElectrodeTest = 0;
    UseSettings(s);
    EXPECT_TRUE(seq->RunElectrodeTest());
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(StoredRows(), 0);
    EXPECT_EQ(tx->testStarts, 0);
    EXPECT_EQ(sw->testStarts, 0);
    EXPECT_TRUE(tx->IsRestartRequested());
}

TEST_F(ElectrodeTestTest, WithoutASpreadTheTestModeIsStillEnteredAndLeft)
{
    // Start is not called, so there is no spread and the test has to be switched on here.
    AcqSettings s(false);
    s.ElectrodeTest = 1;
    UseSettings(s);
    EXPECT_TRUE(seq->RunElectrodeTest());
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(tx->testStarts, 1);
    EXPECT_EQ(tx->testStops, 1);
    EXPECT_EQ(sw->testStarts, 1);
    EXPECT_EQ(sw->testStops, 1);
}

TEST_F(ElectrodeTestTest, AStopDuringTheThirdElectrodeStoresItAndEnds)
{
    ASSERT_NE(Start({1, 2, 3, 4, 5}), nullptr);
    // The hook receives the running count of checks, starting at 1. Clearing the running flag
    // inside the third check lets that check finish and be stored, while electrodes 4 and 5 are
    // never reached.
    tx->onCheck = [this](int n) {
        if (n == 3)
            seq->SetRunning(false);
    };
    EXPECT_TRUE(seq->RunElectrodeTest());
    EXPECT_EQ(tx->checks, 3);
    EXPECT_EQ(Posted(MSG_ELECTRODE_TEST_RESULT), (Pairs{{1, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(StoredRows(), 3);
    EXPECT_EQ(tx->testStops, 1);
    EXPECT_EQ(sw->testStops, 1);
}

TEST_F(ElectrodeTestTest, AFailingTestStillEndsTheTestModeOfTransmitterAndSwitch)
{
    ASSERT_NE(Start({1, 2, 3}), nullptr);
    tx->onCheck = [](int n) {
        if (n == 2)
            throw NoContact(kSourceTransmitter, 0, 0, wxT("No contact"));
    };
    EXPECT_THROW(seq->RunElectrodeTest(), NoContact);
    // Only electrode 1 has a row: its result outlives the throw, and the check that threw leaves
    // none.
    EXPECT_EQ(StoredRows(), 1);
    EXPECT_EQ(tx->testStops, 1);
    EXPECT_EQ(sw->testStops, 1);
}

} // namespace
} // namespace korvalin::test
