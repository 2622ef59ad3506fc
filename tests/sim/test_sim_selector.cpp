// The simulated selector chain's injections as the protocol link sees them
// over the simulated backend's pseudo-terminal.

#include "core/config.h"
#include "hw/serial_port.h"
#include "hw/vm_ssp.h"
#include "sim/sim_board.h"
#include "sim/sim_selector.h"
#include "support/selector_line.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace korvalin {
namespace {

using testing::SelectorLine;

class SimSelector : public ::testing::Test {
protected:
    SimSelector() : line(2), port(SelectorLine::kPath), link(&port, nullptr) {}

    // Sends a request without data and waits for the answer with the same sequence number. Gives 0
    // on success, otherwise one of the SSP_ codes.
    int Ask(int unit, uint16_t command, int timeoutMs = 5000) {
        uint16_t seq = link.Send(static_cast<uint8_t>(unit), command, FT_Request, nullptr, 0);
        return link.WaitForResponse(timeoutMs, seq);
    }

    // The order matters: members are built from the top down and destroyed in reverse, so the line
    // exists before the port is made on its path, and the link never outlives the port it points
    // to.
    SelectorLine line;
    wxSerialPort port;
    VMSimpleSerialProtocol link;
};

TEST_F(SimSelector, AnswersUnitsAndIgnoresAddressesBeyondTheChain) {
    ASSERT_TRUE(line.chain.Attached());
    EXPECT_EQ(Ask(1, PD_OP_VM_DisconnectAll), 0);
    EXPECT_EQ(Ask(2, PD_OP_Controller_HardwareVersion), 0);
    // The chain has two units, so nobody answers for address 3 and the wait runs out. An existing
    // unit that gets a foreign command does answer, with a failure.
    EXPECT_EQ(Ask(3, PD_OP_VM_DisconnectAll), SSP_RESPONSE_TIMEOUT);
    EXPECT_EQ(Ask(1, PD_OP_Sond_SetMode), SSP_UNIT_FAILED); // not a selector command
}

TEST_F(SimSelector, CorruptedChecksumIsDroppedAndTheNextAnswerIsRead) {
    // The count is used up by one frame, so the second request gets through without any reset.
    line.chain.CorruptNextFrames(1);
    EXPECT_EQ(Ask(1, PD_OP_VM_DisconnectAll), SSP_RESPONSE_TIMEOUT);
    EXPECT_EQ(Ask(1, PD_OP_VM_DisconnectAll), 0);
}

TEST_F(SimSelector, LateAnswersLandInsideOrOutsideTheWait) {
    line.chain.SetAnswerDelayMs(2000);
    // Time is taken from the line's clock, and the 2000 ms delay fits in the default wait of 5000
    // ms.
    auto t0 = line.clock.Now();
    EXPECT_EQ(Ask(1, PD_OP_VM_DisconnectAll), 0);
    EXPECT_GE(line.clock.Now() - t0, std::chrono::milliseconds(2000));

    // The answer comes 7000 ms after the 5000 ms wait has ended, which falls within the 15000 ms
    // allowed to the next request.
    line.chain.SetAnswerDelayMs(12000);
    EXPECT_EQ(Ask(1, PD_OP_Controller_SerialNumber), SSP_RESPONSE_TIMEOUT);
    EXPECT_EQ(link.infoText, L"");
    line.chain.SetAnswerDelayMs(0);
    // The late answer arrives during the next wait and is still taken in.
    EXPECT_EQ(Ask(2, PD_OP_VM_DisconnectAll, 15000), 0);
    line.chain.WaitForRequests(2, 100);
    // Bounded polling: at most 100 reads, ending as soon as the text is there.
    for (int i = 0; i < 100 && link.infoText.empty(); ++i)
        link.ReadInput(10);
    EXPECT_EQ(link.infoText, L"Info: 1 SerialNumber= 1001\n");
}

TEST_F(SimSelector, PowerOnAndGlobalEcho) {
    uint8_t zero = 0;
    // Address 0 speaks to the whole chain. The data byte goes out as 0, and once the request has
    // come round, unitCount holds the number of units.
    uint16_t seq = link.Send(0, PD_OP_Controller_Enumerate, FT_Request, &zero, 1);
    EXPECT_EQ(link.WaitForGlobalCommand(15000, seq), 0);
    EXPECT_EQ(link.unitCount, 2);

    line.chain.SendPowerOn(1);
    line.chain.SendPowerOn(2);
    link.Send(1, PD_OP_VM_DisconnectAll, FT_Request, nullptr, 0); // the wait's time starts here
    EXPECT_EQ(link.WaitForPowerOn(2, 5000), 0);
    EXPECT_EQ(link.PowerOnCount(), 2);

    // A silent unit breaks the ring: the global request does not come back.
    line.chain.SetSilent(2, true);
    seq = link.Send(0, PD_OP_Controller_Enumerate, FT_Request, &zero, 1);
    EXPECT_EQ(link.WaitForGlobalCommand(15000, seq), SSP_GLOBAL_TIMEOUT);
}

TEST(SimSelectorBoard, ChainServesTheConfiguredSelectorLine) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/korvalin-simsel-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/korvalin.ini";
    {
        std::ofstream ini(file);
        ini << "[Switch]\nVMDevice=/dev/ttyKV7\n";
    }
    // The configuration has to be open while the chain is added, as the device path comes from it.
    // After that it can be closed and its file removed.
    OpenConfig(file);
    sim::SimBoard board;
    auto chain = sim::AddSelectorChain(board, 3);
    CloseConfig();
    std::remove(file.c_str());
    ::rmdir(dir);
    // Must be in place before the port is made, so that the path resolves to the board.
    sysio::ScopedBackend scope(board.Backend());
    EXPECT_TRUE(sysio::Exists("/dev/ttyKV7"));
    ManualClock clock;
    ScopedClock clockScope(clock);
    testing::ClockDriver driver(clock);
    wxSerialPort port("/dev/ttyKV7");
    VMSimpleSerialProtocol link(&port, nullptr);
    ASSERT_TRUE(link.PortOpen());
    EXPECT_TRUE(chain->Attached());
    uint16_t seq = link.Send(3, PD_OP_VM_ConnectAllToC2, FT_Request, nullptr, 0);
    EXPECT_EQ(link.WaitForResponse(15000, seq), 0);
    // Electrode 129 lies on unit 3, which got the command; electrode 1 does not and stays off.
    EXPECT_EQ(chain->ElectrodeCode(129), CN_C2);
    EXPECT_EQ(chain->ElectrodeCode(1), CN_OFF);
}

} // namespace
} // namespace korvalin
