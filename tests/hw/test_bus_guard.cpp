// The bus guard around a measuring run, with a recording bus, a host and a
// spread lookup standing in for the layers above.

#include "core/config_keys.h"
#include "hw/bus_guard.h"
#include "hw/communication_bus.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace korvalin {
namespace {

// Notes the order of Prepare, Disable and Discover as text, which the tests compare as a whole.
// The other calls return fixed values and leave no entry, so an extra bus step shows up as a
// longer list.
class RecordingBus : public ICommunicationBus {
public:
    bool ThreadCallback() override { return true; }
    void SetError(int) override {}
    void ReportResult(int) override {}
    void ClearErrors() override {}
    wxString GetStatusText() override { return ""; }
    void AddHeader(const wxString&) override {}
    void SetEnabled(bool e) override { enabled = e; }
    bool IsEnabled() override { return enabled; }
    bool Discover(const SwitchAddress& last) override {
        // Noted before the outcome is decided, so tries that fail or throw are listed too. Kind
        // and address are joined by a colon, as in "Discover 2:70".
        calls.push_back("Discover " + std::to_string(last.m_kind) + ":" + std::to_string(last.m_address));
        if (throwOnDiscover)
            throw SwitchError(2, 0, 0, "units missing");
        // Fails as many times as falseDiscovers says, then succeeds: from 2 the counter goes to 1,
        // 0 and -1, and only the third try is below zero.
        bool ok = --falseDiscovers < 0;
        SetEnabled(ok);
        return ok;
    }
    void Disable() override {
        calls.push_back("Disable");
        enabled = false;
    }
    int SelectElectrodes(RelayList&, int) override { return 0; }
    int ElectrodeTestStart() override { return 0; }
    int ElectrodeTestStop() override { return 0; }
    int ConnectTestElectrode(int, const SwitchAddress&) override { return 0; }
    void Prepare() override { calls.push_back("Prepare"); }
    bool CheckReady() override { return true; }
    bool IsLogDevice() override { return false; }

    bool enabled = false;
    int falseDiscovers = 0;
    bool throwOnDiscover = false;
    std::vector<std::string> calls;
};

// Installs itself as the bus host for its lifetime and puts the former one back, so a second host
// can be nested inside a test.
class Host : public BusHost {
public:
    explicit Host(ICommunicationBus* bus) : m_bus(bus), m_prev(g_busHostSeam.Set(this)) {}
    ~Host() override { g_busHostSeam.Set(m_prev); }
    // Counts one step for each time the lock is taken. The mutex is not recursive, so a step
    // started from within fn would block forever. A null bus is passed on as it is.
    void WithActiveBus(const std::function<void(ICommunicationBus*)>& fn) override {
        std::lock_guard<std::mutex> lk(m_mutex);
        ++lockedSteps;
        fn(m_bus);
    }
    void SelectRs485Line() override {}
    int lockedSteps = 0;

private:
    std::mutex m_mutex;
    ICommunicationBus* m_bus;
    BusHost* m_prev;
};

class BusGuard : public ::testing::Test {
protected:
    void SetUp() override {
        WriteConfigInt(kExtenderTypeKey, 0);
        // Reads the members at call time, so a test may change the spread or its addresses after
        // set-up. The seam is given a pointer to m_lookup, which is why it is a member and not a
        // local.
        m_lookup = [this](int kind, SwitchAddress& last) {
            if (!haveSpread)
                return false;
            last = kind == SWITCH_KIND_EXTERNAL ? external : sonde;
            return true;
        };
        m_prevLookup = g_lastAddressLookupSeam.Set(&m_lookup);
    }
    void TearDown() override {
        // The seam and the configuration outlive the fixture, so both are put back for the next
        // test.
        g_lastAddressLookupSeam.Set(m_prevLookup);
        WriteConfigInt(kExtenderTypeKey, 0);
    }

    RecordingBus bus;
    bool haveSpread = true;
    SwitchAddress external{SWITCH_KIND_EXTERNAL, 70, 0};
    SwitchAddress sonde;
    LastAddressLookup m_lookup;
    const LastAddressLookup* m_prevLookup = nullptr;
};

TEST_F(BusGuard, SelectorGuardWhenNoExtenderTypeIsSet) {
    Host host(&bus);
    {
        ExtenderBusGuard guard;
        EXPECT_TRUE(bus.enabled);
        EXPECT_TRUE(ExtenderBusGuard::IsExtenderBusReady());
    }
    // With type 0 no Prepare is made, unlike in the test for type 2 below. The final Disable
    // appears once the guard has left its block.
    EXPECT_EQ(bus.calls, (std::vector<std::string>{"Discover 2:70", "Discover 2:70", "Disable"}));
    EXPECT_FALSE(bus.enabled);
}

TEST_F(BusGuard, ExtenderGuardPreparesThenDiscovers) {
    WriteConfigInt(kExtenderTypeKey, 2);
    Host host(&bus);
    // Two failures, then success, so the guard has to try three times.
    bus.falseDiscovers = 2;
    {
        ExtenderBusGuard guard;
        EXPECT_TRUE(bus.enabled) << "true on the third try is ready";
    }
    EXPECT_EQ(bus.calls, (std::vector<std::string>{"Prepare", "Disable", "Discover 2:70", "Discover 2:70",
                                                   "Discover 2:70", "Disable"}));
    bus.calls.clear();
    bus.falseDiscovers = 0;
    EXPECT_TRUE(Rs485BusGuard(false).IsReady());
    // With false passed there is no Prepare, but the bus is still disabled before it is
    // discovered.
    EXPECT_EQ(bus.calls, (std::vector<std::string>{"Disable", "Discover 2:70"}));
}

TEST_F(BusGuard, SpreadWithoutExternalElectrodesNeedsNoBus) {
    // The lookup still succeeds but yields an empty address. That is no error: the guard is built
    // without a throw and merely reports that it is not ready.
    external = SwitchAddress();
    Host host(&bus);
    {
        ExtenderBusGuard guard;
        EXPECT_FALSE(ExtenderBusGuard::IsExtenderBusReady());
    }
    EXPECT_FALSE(bus.enabled);
    haveSpread = false;
    EXPECT_FALSE(SspBusGuard().IsReady());
    EXPECT_FALSE(SspBusGuard().IsNeeded());
}

TEST_F(BusGuard, SondeAddressWhenNoSelectorElectrode) {
    external = SwitchAddress();
    // With the external address empty, the sonde's own is used, hence 3:1 in the record.
    sonde = SwitchAddress(SWITCH_KIND_COMMAND, 1, 0);
    Host host(&bus);
    EXPECT_TRUE(SspBusGuard().IsReady());
    EXPECT_EQ(bus.calls, (std::vector<std::string>{"Discover 3:1"}));
}

TEST_F(BusGuard, BusThatNeverServesStopsTheRun) {
    Host host(&bus);
    // One more than in the test that succeeds: a fourth try would work, so the throw also shows
    // that the guard stops after three.
    bus.falseDiscovers = 3;
    try {
        ExtenderBusGuard guard;
        FAIL() << "measuring on with external electrodes unswitched";
    } catch (const SwitchError& e) {
        EXPECT_EQ(e.text, "External bus not ready");
    }
    EXPECT_FALSE(bus.enabled);
    EXPECT_EQ(bus.calls.back(), "Disable");

    // No bus at all, with external electrodes in the spread.
    Host none(nullptr);
    EXPECT_THROW(ExtenderBusGuard(), SwitchError);
}

TEST_F(BusGuard, ThrowingDiscoverLeavesTheBusOutOfUse) {
    WriteConfigInt(kExtenderTypeKey, 2);
    Host host(&bus);
    bus.throwOnDiscover = true;
    bus.enabled = true;
    EXPECT_THROW(ExtenderBusGuard(), SwitchError);
    EXPECT_FALSE(bus.enabled);
    // An object whose constructor throws does not get its own destructor run, so the guard cannot
    // leave this last Disable to ~ExtenderBusGuard.
    EXPECT_EQ(bus.calls.back(), "Disable");
}

TEST_F(BusGuard, EachStepTakesTheLockOnItsOwn) {
    WriteConfigInt(kExtenderTypeKey, 2);
    Host host(&bus);
    { ExtenderBusGuard guard; }
    // The guard sits in its own block so that its release is already counted here.
    EXPECT_EQ(host.lockedSteps, 3); // prepare+disable, discover, release
}

}  // namespace
}  // namespace korvalin
