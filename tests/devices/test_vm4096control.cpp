// The electrode selector driver against the simulated selector chain and
// sonde on the simulated selector line (a real pseudo-terminal), on a manual
// clock moved along by a ticker.

#include "devices/vm4096control.h"
#include "support/selector_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace korvalin {
namespace {

using Request = sim::SimSelectorChain::Request;
using testing::SelectorLine;

// Joins payload bytes into 16-bit words, high byte first, so {0, 5, 1, 2} gives {5, 258}. Testing
// i + 1 against the size keeps an empty payload from underflowing the unsigned count, and drops a
// last odd byte.
std::vector<int> Words(const Request& r) {
    std::vector<int> w;
    for (size_t i = 0; i + 1 < r.payload.size(); i += 2)
        w.push_back((r.payload[i] << 8) | r.payload[i + 1]);
    return w;
}

// Returns copies in the order they were sent, so a result stays usable after ClearRequests and its
// indexes still show which unit was addressed first.
std::vector<Request> Of(const std::vector<Request>& all, uint16_t command) {
    std::vector<Request> out;
    for (const Request& r : all)
        if (r.command == command)
            out.push_back(r);
    return out;
}

// Two units unless a subclass asks for more, which gives electrodes 1-64 on unit 1 and 65-128 on
// unit 2. Boot clears the recorded requests, so a test counts only the traffic of its own calls
// and not the enumeration.
class SelectorDriver : public ::testing::Test {
protected:
    explicit SelectorDriver(int units = 2) : line(units) {}
    void Boot(int expected) {
        ASSERT_EQ(vm.rebootDevice(expected), 0);
        line.chain.ClearRequests();
    }

    // Declared before the driver on purpose: members are built in this order and destroyed in
    // reverse, so the simulated line is there for the driver's whole life.
    SelectorLine line;
    VM4096Control vm{SelectorLine::kPath, false};
};

class ThreeUnits : public SelectorDriver {
protected:
    ThreeUnits() : SelectorDriver(3) {}
};

TEST_F(ThreeUnits, RebootEnumeratesTheChainAndClearsIt) {
    EXPECT_EQ(vm.GetNumberOfUnits(), 0);
    ASSERT_EQ(vm.rebootDevice(3), 0);
    EXPECT_EQ(vm.GetNumberOfUnits(), 3);
    // 64 electrodes to a unit: 3 * 64 = 192.
    EXPECT_EQ(vm.GetNumberOfElectrodes(), 192);
    EXPECT_EQ(line.chain.WakeUps(), 1);

    std::vector<Request> rq = line.chain.Requests();
    // One enumeration, one unlink to address 0, then one DisconnectAll for each of the three
    // units. The per-unit requests therefore start at index 2, which is why unit u is looked up at
    // u + 1 below.
    ASSERT_EQ(rq.size(), 5u);
    EXPECT_EQ(rq[0].address, 0);
    EXPECT_EQ(rq[0].command, PD_OP_Controller_Enumerate);
    EXPECT_EQ(rq[0].payload, std::vector<uint8_t>{0});
    EXPECT_EQ(rq[1].address, 0); // potential lines unlinked on every unit at once
    EXPECT_EQ(rq[1].command, PD_OP_VM_Connect_P1C1_P2C2);
    EXPECT_EQ(Words(rq[1]), std::vector<int>{0});
    for (int u = 1; u <= 3; ++u) {
        EXPECT_EQ(rq[static_cast<size_t>(u + 1)].address, u);
        EXPECT_EQ(rq[static_cast<size_t>(u + 1)].command, PD_OP_VM_DisconnectAll);
    }

    // Information: five queries to every unit, one line each.
    line.chain.ClearRequests();
    EXPECT_EQ(vm.ReadDeviceInfo(), 0);
    EXPECT_EQ(line.chain.Requests().size(), 15u);
    EXPECT_NE(vm.Link().infoText.find(L"Info: 3 SerialNumber= 1003\n"), std::wstring::npos);
    EXPECT_NE(vm.Link().infoText.find(L"Info: 1 ProductType= 4096\n"), std::wstring::npos);
}

TEST_F(ThreeUnits, RebootWithoutAnsweringUnitsFindsNone) {
    Boot(3);
    // Enumeration goes out on address 0, so silencing that address leaves the reboot without an
    // answer although the units are still simulated.
    line.chain.SetSilent(0, true);
    auto t0 = line.clock.Now();
    EXPECT_EQ(vm.rebootDevice(3), SSP_RESPONSE_TIMEOUT);
    EXPECT_GE(line.clock.Now() - t0, std::chrono::milliseconds(VM4096Control::TIMEOUT_LONG));
    // The earlier count must not stand for units that are gone.
    EXPECT_EQ(vm.GetNumberOfUnits(), 0);
    EXPECT_EQ(vm.GetNumberOfElectrodes(), 0);
    line.chain.SetSilent(0, false);
    line.chain.ClearRequests();
    // With a unit count of zero the call succeeds without sending anything; a count left over from
    // the first boot would show up here as requests.
    EXPECT_EQ(vm.DisconnectAll(), 0);
    EXPECT_TRUE(line.chain.Requests().empty());
}

TEST_F(SelectorDriver, SelectsElectrodesAcrossTwoUnits) {
    Boot(2);
    // A set-up on the selector lines 0-3 (C1, C2, P1 and P2 of the first
    // pair): C1 5, C2 70, P11 10, P21 80. Each slot of a Select is a line.
    SwitchCommand cmd;
    ASSERT_TRUE(cmd.Add(0, 5));
    ASSERT_TRUE(cmd.Add(1, 70));
    ASSERT_TRUE(cmd.Add(2, 10));
    ASSERT_TRUE(cmd.Add(3, 80));
    ASSERT_EQ(vm.Select(cmd), 0);
    std::vector<Request> sel = Of(line.chain.Requests(), PD_OP_VM_Select);
    ASSERT_EQ(sel.size(), 2u);
    EXPECT_EQ(sel[0].address, 1);
    // Ten slots are sent to each unit, and 0 means no electrode of this unit on that line.
    // Electrodes 5 and 10 belong to unit 1 and stay in slots 0 and 2.
    EXPECT_EQ(Words(sel[0]), (std::vector<int>{5, 0, 10, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sel[1].address, 2);
    // Units number their electrodes from 1, so 70 becomes 70 - 64 = 6 in slot 1 and 80 becomes 16
    // in slot 3.
    EXPECT_EQ(Words(sel[1]), (std::vector<int>{0, 6, 0, 16, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(line.chain.ElectrodeCode(5), CN_C1);
    EXPECT_EQ(line.chain.ElectrodeCode(10), CN_P11);
    EXPECT_EQ(line.chain.ElectrodeCode(70), CN_C2);
    EXPECT_EQ(line.chain.ElectrodeCode(80), CN_P21);
    EXPECT_FALSE(vm.PotentialLinesLinked());
}

// When P1 equals C1 and P2 equals C2, the driver joins the lines instead of giving one electrode
// two connections. Slots 2 and 3 are therefore sent as 0, and the electrodes keep their current
// codes.
TEST_F(SelectorDriver, TwoElectrodeSetupLinksThePotentialLines) {
    Boot(2);
    SwitchCommand cmd;
    cmd.Add(0, 5);
    cmd.Add(1, 70);
    cmd.Add(2, 5);
    cmd.Add(3, 70);
    ASSERT_EQ(vm.Select(cmd), 0);
    std::vector<Request> rq = line.chain.Requests();
    // The link comes first, then one Select for each of the two units.
    ASSERT_EQ(rq.size(), 3u);
    EXPECT_EQ(rq[0].command, PD_OP_VM_Connect_P1C1_P2C2);
    EXPECT_EQ(rq[0].address, 2); // the last unit
    EXPECT_EQ(Words(rq[0]), std::vector<int>{1});
    EXPECT_EQ(Words(rq[1]), (std::vector<int>{5, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rq[2].address, 2);
    EXPECT_EQ(Words(rq[2]), (std::vector<int>{0, 6, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(vm.PotentialLinesLinked());
    EXPECT_TRUE(line.chain.PotentialLinked(2));
    EXPECT_EQ(line.chain.ElectrodeCode(5), CN_C1);
    EXPECT_EQ(line.chain.ElectrodeCode(70), CN_C2);

    // The next ordinary connection unlinks them again, once.
    line.chain.ClearRequests();
    ASSERT_EQ(vm.ConnectElectrode(CN_C1, 3), 0);
    ASSERT_EQ(vm.DisconnectElectrode(3), 0);
    std::vector<Request> after = line.chain.Requests();
    // Two calls but three requests: the unlink follows the first command, and the second call
    // finds the lines unlinked and adds nothing.
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].command, PD_OP_VM_Cmd);
    EXPECT_EQ(after[1].command, PD_OP_VM_Connect_P1C1_P2C2);
    EXPECT_EQ(Words(after[1]), std::vector<int>{0});
    EXPECT_EQ(after[2].command, PD_OP_VM_Cmd);
    EXPECT_EQ(line.chain.ElectrodeCode(3), CN_OFF);
}

// The unit that links the potential lines stops answering: a selection that
// needs them unlinked is refused, not made on lines still linked, and the
// unlink is tried again with the next selection.
TEST_F(SelectorDriver, UnconfirmedUnlinkFailsTheSelection) {
    Boot(2);
    SwitchCommand two;
    two.Add(0, 5);
    two.Add(1, 70);
    two.Add(2, 5);
    two.Add(3, 70);
    ASSERT_EQ(vm.Select(two), 0);
    ASSERT_TRUE(vm.PotentialLinesLinked());

    // Unit 2, the last one, holds the link. The four electrodes selected next are all on unit 1,
    // which still answers, so a timeout can only come from the unlink.
    line.chain.SetSilent(2, true);
    line.chain.ClearRequests();
    SwitchCommand four;
    four.Add(CN_C1, 3);
    four.Add(CN_C2, 4);
    four.Add(CN_P11, 5);
    four.Add(CN_P21, 6);
    EXPECT_EQ(vm.Select(four), SSP_RESPONSE_TIMEOUT);
    EXPECT_TRUE(vm.PotentialLinesLinked()) << "not known to be unlinked";
    EXPECT_TRUE(Of(line.chain.Requests(), PD_OP_VM_Select).empty()) << "nothing selected on linked lines";
    EXPECT_NE(vm.ConnectElectrode(CN_C1, 3), 0) << "the failed unlink is passed on";

    line.chain.SetSilent(2, false);
    line.chain.ClearRequests();
    EXPECT_EQ(vm.Select(four), 0);
    EXPECT_FALSE(vm.PotentialLinesLinked());
    EXPECT_FALSE(line.chain.PotentialLinked(2));
    EXPECT_EQ(Of(line.chain.Requests(), PD_OP_VM_Connect_P1C1_P2C2).size(), 1u);
}

TEST_F(ThreeUnits, SelectSkipsUnitsWithoutEntries) {
    Boot(3);
    SwitchCommand cmd;
    cmd.Add(CN_C1, 130);
    cmd.Add(CN_C2, 192);
    ASSERT_EQ(vm.Select(cmd), 0);
    std::vector<Request> sel = Of(line.chain.Requests(), PD_OP_VM_Select);
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0].address, 3);
    // The first argument of Add is the slot: CN_C1 lands in slot 1 and CN_C2 in slot 4. Unit 3
    // starts after electrode 128, so 130 becomes 2 and 192 becomes 64.
    EXPECT_EQ(Words(sel[0]), (std::vector<int>{0, 2, 0, 0, 64, 0, 0, 0, 0, 0}));

    SwitchCommand empty;
    line.chain.ClearRequests();
    EXPECT_EQ(vm.Select(empty), 0);
    EXPECT_TRUE(line.chain.Requests().empty());
}

TEST_F(SelectorDriver, ContactTestMovesOneElectrodeOntoC1) {
    Boot(2);
    ASSERT_EQ(vm.ConnectAllToC2(false), 0);
    // -2 marks all electrodes on C2 with none under test yet; after a failure or a stop the value
    // is -1 instead.
    EXPECT_EQ(vm.GetTestedElectrode(), -2);
    EXPECT_EQ(line.chain.ElectrodeCode(1), CN_C2);
    EXPECT_EQ(line.chain.ElectrodeCode(128), CN_C2);

    ASSERT_EQ(vm.ElectrodeTestSelect(10), 0);
    line.chain.ClearRequests();
    ASSERT_EQ(vm.ElectrodeTestSelect(75), 0);
    std::vector<Request> rq = line.chain.Requests();
    // The old electrode goes back to C2 before the new one is put on C1, so the two are not on C1
    // together. The payload is the electrode number within its unit in two bytes, then the line
    // code: 75 is sent as 11 to unit 2.
    ASSERT_EQ(rq.size(), 2u);
    EXPECT_EQ(rq[0].address, 1);
    EXPECT_EQ(rq[0].payload, (std::vector<uint8_t>{0, 10, CN_C2}));
    EXPECT_EQ(rq[1].address, 2);
    EXPECT_EQ(rq[1].payload, (std::vector<uint8_t>{0, 11, CN_C1}));
    EXPECT_EQ(vm.GetTestedElectrode(), 75);
    EXPECT_EQ(line.chain.ElectrodeCode(10), CN_C2);
    EXPECT_EQ(line.chain.ElectrodeCode(75), CN_C1);

    line.chain.SetSilent(1, true);
    EXPECT_EQ(vm.ElectrodeTestSelect(3), SSP_RESPONSE_TIMEOUT);
    EXPECT_EQ(vm.GetTestedElectrode(), -1);
    line.chain.SetSilent(1, false);

    // The failed step already reset the tested electrode to -1, yet the stop must still release
    // the electrodes.
    EXPECT_EQ(vm.ElectrodeTestStop(), 0);
    EXPECT_EQ(vm.GetTestedElectrode(), -1);
    EXPECT_EQ(line.chain.ElectrodeCode(75), CN_OFF);
}

TEST_F(SelectorDriver, ConnectAllWithStopsAtTheFirstUnansweredElectrode) {
    Boot(2);
    line.chain.SetSilent(2, true);
    EXPECT_EQ(vm.ConnectAllWith(1), SSP_RESPONSE_TIMEOUT);
    std::vector<Request> cmds = Of(line.chain.Requests(), PD_OP_VM_Cmd);
    // Electrodes 1 to 64 are answered by unit 1; the 65th command is the first to silent unit 2
    // and ends the loop.
    ASSERT_EQ(cmds.size(), 65u);
    for (size_t i = 0; i < cmds.size(); ++i) {
        int e = static_cast<int>(i) + 1;
        EXPECT_EQ(cmds[i].address, e <= 64 ? 1 : 2);
        // Subtracting 1 before the modulo keeps the range at 1-64: electrode 64 stays 64, where a
        // plain modulo would give 0, and 65 becomes 1.
        EXPECT_EQ(cmds[i].payload, (std::vector<uint8_t>{0, static_cast<uint8_t>((e - 1) % 64 + 1), CN_C2}));
    }
    EXPECT_EQ(line.chain.ElectrodeCode(64), CN_C2);
}

TEST_F(SelectorDriver, FailingUnitIsReportedNotHidden) {
    Boot(2);
    // A failing unit gives SSP_UNIT_FAILED, a different result from the timeout of a silent one.
    line.chain.SetFailingUnit(2, 5);
    SwitchCommand cmd;
    cmd.Add(CN_C1, 1);
    cmd.Add(CN_C2, 65);
    EXPECT_EQ(vm.Select(cmd), SSP_UNIT_FAILED);
    EXPECT_EQ(vm.ConnectElectrode(CN_C1, 66), SSP_UNIT_FAILED);

    // A per-unit loop goes on after the failing unit but still reports it.
    line.chain.SetFailingUnit(2, 0);
    line.chain.SetFailingUnit(1, 7);
    line.chain.ClearRequests();
    EXPECT_EQ(vm.DisconnectAll(), SSP_UNIT_FAILED);
    EXPECT_EQ(Of(line.chain.Requests(), PD_OP_VM_DisconnectAll).size(), 2u);
    EXPECT_EQ(vm.ConnectAllToC2(false), SSP_UNIT_FAILED);
    EXPECT_EQ(vm.SetAlarm(1), SSP_UNIT_FAILED);
    // Unit 1 is the failing one, so the value on unit 2 proves that the loop went on past it.
    EXPECT_EQ(line.chain.AlarmValue(2), 1);
}

TEST_F(SelectorDriver, ErrorCodeNotificationsAreKept) {
    Boot(2);
    EXPECT_EQ(vm.SelfTest(70), 0);
    line.chain.SendErrorCode(2, 0x01020304);
    EXPECT_EQ(vm.DisconnectAll(), 0); // notifications are read during the next wait
    uint32_t code = 0;
    int unit = 0;
    EXPECT_EQ(vm.GetErrorCode(code, unit), 1);
    // Four different bytes, so a swapped byte order would be noticed.
    EXPECT_EQ(code, 0x01020304u);
    EXPECT_EQ(unit, 2);
}

// The line has no selector units, only the sonde, which answers as unit 1. The driver's second
// constructor argument is true here and false for the selector chain.
class Sonde : public ::testing::Test {
protected:
    Sonde() : line(0) { line.chain.SetSonde(true); }
    SelectorLine line;
    VM4096Control vm{SelectorLine::kPath, true};
};

TEST_F(Sonde, BootModeInformationAndScaling) {
    ASSERT_EQ(vm.rebootDevice(1), 0);
    EXPECT_EQ(vm.GetNumberOfUnits(), 1);
    std::vector<Request> rq = line.chain.Requests();
    // The sonde is found by its product type rather than by enumeration, and no wake-up is sent.
    ASSERT_EQ(rq.size(), 2u);
    EXPECT_EQ(rq[0].command, PD_OP_Controller_ProductType);
    EXPECT_EQ(rq[1].command, PD_OP_Sond_SetMode);
    EXPECT_EQ(line.chain.WakeUps(), 0);

    ASSERT_EQ(vm.SetSondeMode(3), 0);
    EXPECT_EQ(line.chain.SondeMode(), 3);
    line.chain.ClearRequests();
    // For the sonde, disconnecting means setting mode 0.
    EXPECT_EQ(vm.DisconnectAll(), 0);
    rq = line.chain.Requests();
    ASSERT_EQ(rq.size(), 1u);
    EXPECT_EQ(rq[0].command, PD_OP_Sond_SetMode);
    EXPECT_EQ(Words(rq[0]), std::vector<int>{0});
    EXPECT_EQ(line.chain.SondeMode(), 0);

    EXPECT_EQ(vm.ReadDeviceInfo(), 0);
    EXPECT_NE(vm.Link().infoText.find(L"Info: 1 SerialNumber= 501\n"), std::wstring::npos);

    // No scaling in the sonde (all 0xFF): the built-in one stays.
    double offset = 0, factor = 0;
    EXPECT_EQ(vm.GetTemperatureScaling(offset, factor), 0);
    EXPECT_DOUBLE_EQ(offset, 31.7);
    EXPECT_DOUBLE_EQ(factor, 53.81204495);

    ASSERT_EQ(vm.SaveCalibrationData(30.5, 50.25), 0);
    EXPECT_TRUE(vm.ScalingValid());
    EXPECT_TRUE(line.chain.SondeScalingSet());
    EXPECT_DOUBLE_EQ(line.chain.SondeFactor(), 50.25);
    EXPECT_DOUBLE_EQ(line.chain.SondeOffset(), 30.5);
    vm.SetSondeMode(3);
    // In mode 3 the saved scaling applies: 2.0 * 50.25 + 30.5 = 131. In mode 1 the value passes
    // through unchanged.
    EXPECT_DOUBLE_EQ(vm.ConvertTemperature(2.0), 2.0 * 50.25 + 30.5);
    vm.SetSondeMode(1);
    EXPECT_DOUBLE_EQ(vm.ConvertTemperature(2.0), 2.0);
}

TEST_F(Sonde, SilentSondeIsNotFound) {
    line.chain.SetSilent(1, true);
    EXPECT_EQ(vm.rebootDevice(1), SSP_RESPONSE_TIMEOUT);
    EXPECT_EQ(vm.GetNumberOfUnits(), 0);
    // Without a found sonde, reading the information must report an error.
    EXPECT_NE(vm.ReadDeviceInfo(), 0);
}

} // namespace
} // namespace korvalin
