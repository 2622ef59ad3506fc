// The selector bus against the simulated selector chain and sonde on a real
// pseudo-terminal: discovery, selections, the sonde's modes, and errors that
// surface at the next ready check.

#include "devices/ssp_bus.h"
#include "hw/hw_log.h"
#include "support/selector_line.h"

#include <gtest/gtest.h>

namespace korvalin {
namespace {

using testing::SelectorLine;

SwitchAddress Ext(int n, int row) { return SwitchAddress(SWITCH_KIND_EXTERNAL, n, row); }

size_t Count(const std::vector<sim::SimSelectorChain::Request>& rq, uint16_t command) {
    size_t n = 0;
    for (const auto& r : rq)
        n += r.command == command;
    return n;
}

// Collects what the bus reports to the hardware log in rows, as (source, text) pairs, and insists
// that each report has type 8. The tests build the bus themselves, so a test can first silence the
// chain or change what is on it.
class SelectorBus : public ::testing::Test {
protected:
    explicit SelectorBus(int units = 2) : line(units) {
        sinkFunction = [this](int type, const std::string& id, const std::string& text) {
            EXPECT_EQ(type, 8);
            rows.emplace_back(id, text);
        };
        prevSink = g_hwLogSinkSeam.Set(&sinkFunction);
    }
    // The sink captures this and writes to rows, so the previous one goes back before the members
    // are destroyed.
    ~SelectorBus() override { g_hwLogSinkSeam.Set(prevSink); }

    SelectorLine line;
    std::vector<std::pair<std::string, std::string>> rows;
    HwLogSink sinkFunction;
    const HwLogSink* prevSink = nullptr;
};

TEST_F(SelectorBus, DiscoverFindsTheUnitsTheSpreadNeeds) {
    SspBus bus(SelectorLine::kPath);
    EXPECT_TRUE(bus.Discover(Ext(100, 0)));
    EXPECT_TRUE(bus.IsEnabled());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, "VM40-96: /dev/ttyS2 Units=2");
    EXPECT_EQ(rows[0].second.rfind("VM40-96 2 unit(s) found\n", 0), 0u);
    // Each unit covers 64 addresses: two make 128, enough for the spread's highest address 100.
    EXPECT_EQ(bus.GetStatusText(), "VM40-96:\n/dev/ttyS2 2 unit(s), 128 addresses. (Spread max address 100)\n");

    // Electrode 130 needs a third unit, since two end at 128. The exception carries the units
    // found in address (2) and the units needed in row (3).
    try {
        bus.Discover(Ext(130, 0));
        FAIL() << "two units passed for electrode 130";
    } catch (const SwitchError& e) {
        EXPECT_EQ(e.address, 2);
        EXPECT_EQ(e.row, 3);
        EXPECT_TRUE(e.text.StartsWith("VM40-96 missing. 2 of 3 unit(s) found\nInfo: 1 ")) << e.text;
    }
    EXPECT_FALSE(bus.IsEnabled()) << "units missing: not in use";

    // A board address needs no selector units, so Discover answers false instead of throwing, yet
    // it still takes the address over as its device.
    EXPECT_FALSE(bus.Discover(SwitchAddress(SWITCH_KIND_BOARD, 5, 0)));
    EXPECT_FALSE(bus.IsEnabled());
    EXPECT_EQ(bus.Device().m_kind, SWITCH_KIND_BOARD);
}

TEST_F(SelectorBus, SelectionsAreSortedAndSetOnce) {
    SspBus bus(SelectorLine::kPath);
    ASSERT_TRUE(bus.Discover(Ext(70, 0)));
    line.chain.ClearRequests();
    // Out of order and with a duplicate on purpose: SelectElectrodes sorts the caller's own list
    // and removes repeats, so three entries become two.
    RelayList relays = {Ext(70, 4), Ext(3, 1), Ext(3, 1)};
    EXPECT_EQ(bus.SelectElectrodes(relays, 0), 0);
    ASSERT_EQ(relays.size(), 2u);
    EXPECT_EQ(relays[0].m_address, 3);
    // Rows are the selector lines: 3 on line 1 (C2), 70 on line 4 (P12).
    EXPECT_EQ(line.chain.ElectrodeCode(3), 4);
    // Electrode 70 lies on the second unit (65 to 128) and electrode 3 on the first, hence two
    // select commands.
    EXPECT_EQ(line.chain.ElectrodeCode(70), 5);
    EXPECT_EQ(Count(line.chain.Requests(), PD_OP_VM_Select), 2u); // one per unit touched
    EXPECT_TRUE(bus.CheckReady());
}

TEST_F(SelectorBus, SelectionTheUnitsCannotTakeIsReported) {
    SspBus bus(SelectorLine::kPath);
    ASSERT_TRUE(bus.Discover(Ext(64, 0)));
    RelayList relays;
    for (int i = 1; i <= 11; ++i)
        relays.push_back(Ext(i, i % 10));
    line.chain.ClearRequests();
    EXPECT_NE(bus.SelectElectrodes(relays, 0), 0);
    EXPECT_EQ(Count(line.chain.Requests(), PD_OP_VM_Select), 0u) << "no part of it is sent";
    EXPECT_THROW(bus.CheckReady(), SwitchError);

    RelayList badRow = {Ext(2, 12)};
    EXPECT_NE(bus.SelectElectrodes(badRow, 0), 0);
    EXPECT_THROW(bus.CheckReady(), SwitchError);
}

TEST_F(SelectorBus, FailedCommandSurfacesOnceAtTheReadyCheck) {
    SspBus bus(SelectorLine::kPath);
    ASSERT_TRUE(bus.Discover(Ext(10, 0)));
    line.chain.SetSilent(0, true);
    RelayList relays = {Ext(3, 1)};
    // The silent unit only raises the error flag here. CheckReady throws it and clears it, so the
    // second check passes.
    bus.SelectElectrodes(relays, 0);
    EXPECT_TRUE(bus.ErrorFlag());
    try {
        bus.CheckReady();
        FAIL();
    } catch (const SwitchError& e) {
        EXPECT_EQ(e.text, "VM40-96 not ready");
    }
    EXPECT_TRUE(bus.CheckReady());
}

TEST_F(SelectorBus, DisabledBusSendsNothing) {
    // Without Discover the bus stays disabled: its commands answer 0, a reported error is dropped
    // and the ready check passes.
    SspBus bus(SelectorLine::kPath);
    line.chain.ClearRequests();
    RelayList relays = {Ext(3, 1)};
    EXPECT_EQ(bus.SelectElectrodes(relays, 0), 0);
    EXPECT_EQ(bus.ElectrodeTestStart(), 0);
    EXPECT_EQ(bus.ElectrodeTestStop(), 0);
    EXPECT_EQ(bus.ConnectTestElectrode(0, Ext(3, 0)), 0);
    bus.ReportResult(-3);
    EXPECT_TRUE(bus.CheckReady());
    EXPECT_TRUE(line.chain.Requests().empty());
    EXPECT_EQ(bus.GetStatusText(), "VM40-96:\n/dev/ttyS2 0 unit(s), 0 addresses.\n");
}

TEST_F(SelectorBus, ElectrodeTestOnSelectors) {
    SspBus bus(SelectorLine::kPath);
    ASSERT_TRUE(bus.Discover(Ext(64, 0)));
    bus.ElectrodeTestStart();
    EXPECT_EQ(line.chain.ElectrodeCode(5), 4) << "all on C2";
    bus.ConnectTestElectrode(0, Ext(5, 0));
    EXPECT_EQ(line.chain.ElectrodeCode(5), 1);
    bus.ElectrodeTestStop();
    EXPECT_EQ(line.chain.ElectrodeCode(5), 0);
    EXPECT_TRUE(bus.CheckReady());
}

class SondeBus : public SelectorBus {
protected:
    SondeBus() : SelectorBus(1) { line.chain.SetSonde(true); }
};

TEST_F(SondeBus, ModesFromTheRelayList) {
    SspBus bus(SelectorLine::kPath);
    ASSERT_TRUE(bus.Discover(SwitchAddress(SWITCH_KIND_COMMAND, 1, 0)));
    EXPECT_TRUE(bus.IsLogDevice());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().first, "DUROLOG: /dev/ttyS2");
    EXPECT_EQ(rows.back().second.rfind("DUROLOG Connected\n", 0), 0u);
    // The sonde's mode travels in the board field of the RELAY_BOARD_ADDRESS entry, here 5. The
    // standard command entry does not disturb it.
    RelayList relays = {SwitchAddress(SWITCH_KIND_COMMAND, 1, 0, RELAY_STANDARD, 0),
                        SwitchAddress(SWITCH_KIND_COMMAND, 2, 0, RELAY_BOARD_ADDRESS, 5)};
    bus.SelectElectrodes(relays, 0);
    EXPECT_EQ(line.chain.SondeMode(), 5);
    bus.ConnectTestElectrode(0, Ext(1, 0));
    EXPECT_EQ(line.chain.SondeMode(), 2);
    EXPECT_TRUE(bus.SetSondeMode(0));
    EXPECT_EQ(line.chain.SondeMode(), 0);
    EXPECT_EQ(bus.GetStatusText(), "DUROLOG:\n/dev/ttyS2");
}

TEST_F(SondeBus, MissingSonde) {
    // Silenced before Discover, so the sonde is missing from the first request on.
    line.chain.SetSilent(0, true);
    SspBus bus(SelectorLine::kPath);
    try {
        bus.Discover(SwitchAddress(SWITCH_KIND_COMMAND, 1, 0));
        FAIL();
    } catch (const SwitchError& e) {
        EXPECT_EQ(e.text, "DUROLOG missing. No device found");
        EXPECT_EQ(e.kind, 3);
    }
    EXPECT_FALSE(bus.IsEnabled());
}

}  // namespace
}  // namespace korvalin
