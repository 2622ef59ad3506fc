// The contact test on the simulated instrument through the real drivers:
// the relay-board switch routes each electrode onto the transmitter's test
// path, the 250 W transmitter driver drives the test current into the
// simulated field, and the electrode's class comes from the load that the
// field's contacts and earth give. Expected loads are computed here from
// the contacts and the half-space formula.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include <wx/log.h>

#include "core/message.h"
#include "support/log_capture.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/switch.h"
#include "devices/switch_calls.h"
#include "devices/transmitter250w.h"
#include "measurement/active_task.h"
#include "measurement/channel_assignment.h"
#include "measurement/measure_views.h"
#include "measurement/measuremgr.h"
#include "measurement/sequencer.h"
#include "measurement/spread.h"
#include "measurement/xml_protocol.h"
#include "protocol_test_env.h"
#include "sim/sim_ads1256.h"
#include "sim/sim_field_source.h"
#include "sim/sim_relay_board.h"
#include "storage/project.h"
#include "storage/task.h"
#include "support/tx_link_env.h"
#include "support/slice_clocks.h"

namespace korvalin::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// What the relay-board switch reads of the contact test: the relay list it
// fills for the assignment and the active spread's electrodes.
class ContactTestCalls : public SwitchMeasureCalls {
public:
    int Mode(ChannelAssignment&) override { return 0; }
    RelayList& Relays(ChannelAssignment&) override { return relays; }
    void ResetChannelSlots(ChannelAssignment&) override {}
    void SetChannel(ChannelAssignment&, int, const ChannelSetup*, bool) override {}
    std::vector<SwitchSetup> Setups(ChannelAssignment&) override { return {}; }
    bool TakeNewMeasure(ChannelAssignment&) override { return false; }
    void AddExpectedCycles(ChannelAssignment&, int) override {}
    void AddCycle(ChannelAssignment&) override {}
    void AddTotals(ChannelAssignment&, int, int, int) override {}
    bool ExtraSwitchEntries(ChannelAssignment&, RelayList&) override { return false; }
    int InstrumentPoles() override { return 0; }
    std::vector<SwitchElectrode> SpreadElectrodes() override
    {
        std::vector<SwitchElectrode> out;
        Task* task = GetActiveTask();
        Spread* spread = task ? dynamic_cast<Spread*>(task->GetSpread()) : nullptr;
        if (spread)
            for (size_t i = 0; i < spread->GetIndexSize(); ++i)
                if (const Electrode* e = spread->GetElectrode(int(i)))
                    out.push_back(Describe(e));
        return out;
    }
    SwitchElectrode Describe(const Electrode* e) override
    {
        SwitchElectrode s;
        if (!e)
            return s;
        s.electrode = e;
        s.address = e->GetSwitchAddress();
        s.x = e->GetGridPoint(false).x;
        s.onC1 = e->IsOnInstrumentC1();
        s.onC2 = e->IsOnInstrumentC2();
        s.usableA = e->IsUsableAs(kUsageA);
        s.usableB = e->IsUsableAs(kUsageB);
        return s;
    }
    RelayList relays;
};

class SimContactTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wxLog::EnableLogging(false);
        m_env = std::make_unique<TxLinkEnv>(false, true);
        ASSERT_TRUE(WriteConfigText(wxT("/Instrument/SystemDBPath"), wxString::FromUTF8(m_dir.File("system.db"))));
        Project::SetCachedActiveTaskID(-1);
        MeasureMgr::ResetStatus();
        m_prevFactory = g_taskObjectFactorySeam.Set(&m_factory);
        Instrument::CreateInstance();
        m_prevViews = InstallMeasureViews();
        m_prevCalls = g_switchMeasureCallsSeam.Set(&m_calls);
        m_simRelays = sim::AddSimRelayBoards(m_env->Board());
        m_bank = sim::AddSimConverters(m_env->Board());
        PhaseObjects* po = PhaseObjects::CreateInstance();
        korvalin::test::LogCapture said;
        // The boards' start-up check is a rendezvous with their workers; the
        // manual clock jumping through its timed wait would keep the waiter
        // spinning on the rendezvous lock, so it runs on a clock whose waits
        // let go of the lock.
        K7Switch* sw = nullptr;
        {
            InstantSleepClock startClock;
            ScopedClock scoped(startClock);
            sw = new K7Switch;
        }
        auto* tx = new K7Transmitter(K7Transmitter::kDevicePath, m_env->Transmitter().MakeReadyLine());
        {
            POLocker lock(__FILE__, __LINE__);
            po->SetSwitch(sw);
            po->SetTransmitter(tx);
        }
        m_seq = std::make_unique<Sequencer>();
        m_seq->SetUiPost([](Message* m) { delete m; });
    }

    void TearDown() override
    {
        m_seq.reset();
        PhaseObjects::DeleteInstance();
        m_field.reset();
        g_switchMeasureCallsSeam.Set(m_prevCalls);
        g_measureViewsSeam.Set(m_prevViews);
        Instrument::DeleteInstance();
        g_taskObjectFactorySeam.Set(m_prevFactory);
        Project::SetCachedActiveTaskID(-1);
        m_env.reset();
        wxLog::EnableLogging(true);
    }

    // Board electrodes 1 and 2 of the field in the spread, one metre apart,
    // both used as current electrodes.
    Task* Start()
    {
        const std::string spread = m_dir.Write(
            "s.xml", SpreadXml("<Cable><Name>C1</Name>"
                               "<Electrode><Id>1</Id><Name>E1</Name><X>0</X><SwitchId>1</SwitchId>"
                               "<SwitchAddress>1</SwitchAddress></Electrode>"
                               "<Electrode><Id>2</Id><Name>E2</Name><X>1</X><SwitchId>1</SwitchId>"
                               "<SwitchAddress>2</SwitchAddress></Electrode></Cable>"));
        const std::string protocol =
            m_dir.Write("p.xml", ProtocolXml("<Measure><Tx>1 2</Tx><Rx>1 2</Rx></Measure>"));
        return StartTaskIn(m_dir, "p" + std::to_string(++m_projects), spread, protocol);
    }

    void Stand(const sim::SimFieldLayout& layout)
    {
        m_field = sim::AttachSimField(m_env->Board(), m_env->Io(), *m_bank, layout);
    }

    SpreadDir m_dir;
    std::unique_ptr<TxLinkEnv> m_env;
    MeasurementTaskObjects m_factory;
    TaskObjectFactory* m_prevFactory = nullptr;
    MeasureViews* m_prevViews = nullptr;
    ContactTestCalls m_calls;
    SwitchMeasureCalls* m_prevCalls = nullptr;
    std::vector<std::shared_ptr<sim::SimRelayBoard>> m_simRelays;
    std::shared_ptr<sim::SimAds1256Bank> m_bank;
    std::shared_ptr<sim::SimField> m_field;
    std::unique_ptr<Sequencer> m_seq;
    int m_projects = 0;
};

TEST_F(SimContactTest, LowHighAndOpenContactsGetTheirClasses)
{
    struct Case {
        double contact1, contact2;
        bool open2;
        int code;
    };
    const Case cases[] = {
        {200, 300, false, TEST_OK},
        {20000, 300, false, TEST_BAD},
        {400000, 300, false, TEST_FAILED},
        {200, 300, true, TEST_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contact1);
        Task* task = Start();
        ASSERT_NE(task, nullptr);
        sim::SimFieldLayout layout = sim::DefaultSimFieldLayout();
        // Nothing is plugged into the instrument's own terminals.
        for (int t : {sim::kTerminalC1, sim::kTerminalC2, sim::kTerminalP1, sim::kTerminalP2})
            layout.electrodes.erase({sim::kSimTerminalKind, t});
        layout.electrodes[{sim::SimElectrodeRef::kBoard, 1}].contactOhm = c.contact1;
        layout.electrodes[{sim::SimElectrodeRef::kBoard, 2}].contactOhm = c.contact2;
        layout.electrodes[{sim::SimElectrodeRef::kBoard, 2}].contact = !c.open2;
        Stand(layout);
        AcqSettings s(false);
        s.ElectrodeTest = 1;
        s.ElectrodeResistanceBadLimit = {1000, 300000};
        m_seq->GetCA()->SetAcqSettings(s);

        korvalin::test::LogCapture said;
        EXPECT_TRUE(m_seq->RunElectrodeTest());

        // Each test drives the current from the focus electrode to the other
        // one: both contacts plus the earth between, 100 ohm-m, 1 m apart
        // (the field stands electrode address n at x = n - 1).
        const double load = c.contact1 + c.contact2 - 2 * 100.0 / (2 * kPi * 1.0);
        InstrumentLocker lock(__FILE__, __LINE__);
        Spread* spread = dynamic_cast<Spread*>(task->GetSpread());
        for (int id : {1, 2}) {
            const Electrode* e = spread->GetElectrode(id);
            EXPECT_EQ(e->GetTestResult(), c.code) << "electrode " << id;
            if (!c.open2 && c.code != TEST_FAILED) {
                EXPECT_NEAR(e->GetResistance(), load, load * 1e-4) << "electrode " << id;
            }
        }
        POLocker po(__FILE__, __LINE__);
        EXPECT_FALSE(m_env->State().on); // the test current is off afterwards
    }
}

} // namespace
} // namespace korvalin::test
