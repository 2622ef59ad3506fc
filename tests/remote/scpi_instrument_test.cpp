// The instrument's command families through a session, against the
// simulated devices: the transmitter on its simulated controller, the relay
// boards, the board's control lines, sensors and FPGA, and the acquisition
// set-up the SENSe commands fill.

#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/switch.h"
#include "devices/transmitter250w.h"
#include "hw/board_ioctl.h"
#include "hw/fpga_reg.h"
#include "hw/hw_log.h"
#include "hw/mcp3204.h"
#include "sim/sim_mcp3204.h"
#include "sim/sim_relay_board.h"
#include "sim/sim_transmitter.h"
#include "support/log_capture.h"
#include "support/tx_link_env.h"
#include "scpi_clients.h"
#include "scpi_fixture.h"

#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/log.h>

#include <cmath>
#include <fstream>
#include <future>
#include <unistd.h>

namespace korvalin {
namespace {

using Replies = std::vector<std::string>;

// Codes of the queued errors, oldest first; the queue is emptied.
std::vector<int> TakeErrors(ScpiServerState& state)
{
    std::vector<int> codes;
    for (const ScpiErrorEntry& e : state.m_errors)
        codes.push_back(e.code);
    state.m_errors.clear();
    return codes;
}

// ---- SOURce ------------------------------------------------------------------------------

class SourceTest : public ::testing::Test {
protected:
    SourceTest()
    {
        wxLog::EnableLogging(false);
        prevAssert = wxSetAssertHandler(nullptr);
        image = std::string("/tmp/korvalin-scpi-fpga-") + std::to_string(::getpid()) + ".rbf";
        std::ofstream(image, std::ios::binary) << std::string(4000, '\x33');
        {
            test::LogCapture quiet;
            fpga = std::make_unique<FPGAReg>(hw::kFpgaRegDevice, image.c_str());
            PhaseObjects::CreateInstance();
            PhaseObjects::Instance()->SetTransmitter(
                new K7Transmitter(K7Transmitter::kDevicePath, env.Transmitter().MakeReadyLine()));
        }
    }
    ~SourceTest() override
    {
        state.reset(); // joins the workers
        PhaseObjects::DeleteInstance();
        fpga.reset();
        std::remove(image.c_str());
        wxSetAssertHandler(prevAssert);
        wxLog::EnableLogging(true);
    }
    sim::SimTxState Tx()
    {
        return env.State();
    }

    test::TxLinkEnv env{false, true};
    test::FakeScpiCalls calls;
    ScopedScpiInstrumentCalls installed{calls};
    wxAssertHandler_t prevAssert = nullptr;
    std::string image;
    std::unique_ptr<FPGAReg> fpga;
    std::unique_ptr<ScpiServerState> state = std::make_unique<ScpiServerState>();
    test::TestSession s{*state};
};

TEST_F(SourceTest, TheAutoSetupRunsOnItsWorkerWithinTheLimitsSent)
{
    env.State().routedLoad = [] { return 1300.0; };
    EXPECT_TRUE(s.Line("SOUR:CURRENTMAX 0.1;CURRENTMIN 0.001;VOLTAGEMAX 400;POWERMAX 200").empty());
    EXPECT_EQ(state->m_setup.txLimits.currentHigh, 0.1);
    EXPECT_EQ(state->m_setup.txLimits.voltageHigh, 400.0);

    Replies ready;
    {
        // While the worker waits for the instrument lock the set-up is pending.
        POLocker lock(__FILE__, __LINE__);
        ready = s.Line("SOURce:DOAUTOSETUP;*OPC?;READY?");
    }
    EXPECT_EQ(ready, (Replies{"1\r\n", "0\r\n"}));
    EXPECT_EQ(s.Line("SOURce:WAITFORAUTOSETUP;*OPC?"), Replies{"1\r\n"});
    EXPECT_EQ(s.Line("SOURce:READY?"), Replies{"1\r\n"});
    EXPECT_TRUE(state->m_errors.empty());

    // min(0.1 A, 400 V / 1300 Ω, √(200 W / 1300 Ω)): the current limit holds.
    const double expected = std::min({0.1, 400.0 / 1300, std::sqrt(200.0 / 1300)});
    EXPECT_NEAR(Tx().current, expected, 1e-6);
    EXPECT_FLOAT_EQ(Tx().limitHigh[0], 0.1f);
    EXPECT_FLOAT_EQ(Tx().limitHigh[1], 400.0f);
    // The status poll is stopped for the set-up and runs again after it.
    EXPECT_EQ(calls.PollSuspends(), (std::vector<bool>{true, false}));
    // The load as the last status record gives it.
    EXPECT_EQ(s.Line("SOUR:IO? 100"), Replies{"1300\r\n"});
}

TEST_F(SourceTest, APolarityRefusedDuringTheSetUpAndAVanishedTransmitterAreSaidThroughTheLog)
{
    wxLog::EnableLogging(true); // the fixture keeps the main thread quiet
    test::LogCapture log;
    {
        // The worker waits for the lock: the set-up is pending, and the
        // transmitter goes before it gets it.
        POLocker lock(__FILE__, __LINE__);
        EXPECT_TRUE(s.Line("SOURce:DOAUTOSETUP").empty());
        EXPECT_TRUE(s.Line("SOUR:POLARITY -1").empty());
        PhaseObjects::Instance()->SetTransmitter(nullptr);
    }
    EXPECT_EQ(s.Line("SOURce:WAITFORAUTOSETUP;*OPC?"), Replies{"1\r\n"});
    EXPECT_TRUE(state->m_errors.empty());
    EXPECT_TRUE(calls.PollSuspends().empty());
    // Read on another thread, so that nothing the main thread's log queue
    // holds is taken in: the worker's line is there as it was said.
    const std::vector<test::LogCapture::Line> said =
        std::async(std::launch::async, [&] { return log.Records(); }).get();
    const auto levelOf = [&](const std::string& text) {
        int found = -1;
        for (const test::LogCapture::Line& l : said)
            if (l.text == text)
                found = found == -1 ? int(l.level) : -2; // -2: more than once
        return found;
    };
    EXPECT_EQ(levelOf("Can not change polarity if autosetup is running"), int(wxLOG_Warning)) << log.Text();
    EXPECT_EQ(levelOf("No transmitter "), int(wxLOG_Warning)) << log.Text();
}

TEST_F(SourceTest, LimitsThatCannotHoldAreRefusedBeforeAnythingIsSent)
{
    struct Case {
        const char* line;
        int code;
    };
    const Case cases[] = {
        {"SOUR:CURRENTMAX -1", SCPI_ERR_LIMITS},                               // negative: not stored
        {"SOUR:CURRENTMIN 0.5;CURRENTMAX 0.2;DOAUTOSETUP", SCPI_ERR_LIMITS},   // min above max
        {"SOUR:CURRENTMIN 0;CURRENTMAX 0;DOAUTOSETUP", SCPI_ERR_LIMITS},       // no current at all
        {"SOUR:CURRENTMAX 1;POWERMAX 1000;DOAUTOSETUP", SCPI_ERR_LIMITS},      // beyond the controller
    };
    for (const Case& c : cases) {
        s.Line(c.line);
        EXPECT_EQ(TakeErrors(*state), std::vector<int>{c.code}) << c.line;
        EXPECT_FALSE(state->m_sync.IsPending()) << c.line;
    }
    EXPECT_EQ(state->m_setup.txLimits.currentHigh, 1.0); // the -1 was never taken
    EXPECT_EQ(Tx().limitSet[0], false);
    EXPECT_TRUE(calls.PollSuspends().empty());
}

TEST_F(SourceTest, PolarityModeOnOffAndFlags)
{
    s.Line("SOUR:POLARITY -5");
    EXPECT_EQ(Tx().polarity, -1);
    s.Line("SOUR:POLARITY 0");
    EXPECT_EQ(Tx().polarity, 1);
    s.Line("SOUR:MO USBOOTMODE");
    EXPECT_TRUE(Tx().bootLoader);
    EXPECT_EQ(s.Line("SOUR:FLAGS? 7"), Replies{"0\r\n"});
    EXPECT_EQ(s.Line("SOUR:FLAGS?").size(), 1u);
    EXPECT_EQ(s.Line("SOUR:IO? 555"), Replies{"0\r\n"});
    EXPECT_TRUE(state->m_errors.empty());

    // Writing a transmitter line is not something it offers.
    EXPECT_TRUE(s.Line("SOUR:IO 5").empty());
    EXPECT_EQ(TakeErrors(*state), std::vector<int>{SCPI_ERR_NOT_SUPPORTED});
}

TEST_F(SourceTest, CommandsThatChangeTheHardwareAreRefusedWhileAMeasurementRuns)
{
    calls.measuring = true;
    s.Line("SOUR:ON");
    s.Line("SOUR:POLARITY -1");
    s.Line("SOUR:DOAUTOSETUP");
    s.Line("SOUR:MO RESET");
    EXPECT_EQ(TakeErrors(*state), std::vector<int>(4, SCPI_ERR_MEASURING));
    EXPECT_FALSE(Tx().on);
    EXPECT_EQ(Tx().polarity, 1);
    EXPECT_FALSE(state->m_sync.IsPending());
    // Reading goes on.
    EXPECT_EQ(s.Line("SOUR:READY?"), Replies{"1\r\n"});
    EXPECT_TRUE(state->m_errors.empty());
}

// ---- ROUTe ----------------------------------------------------------------------------------

using test::AdvancingClock;

class RouteTest : public ::testing::Test {
protected:
    RouteTest()
    {
        wxLog::EnableLogging(false);
        prevAssert = wxSetAssertHandler(nullptr);
        sinkFunction = [](int, const std::string&, const std::string&) {};
        prevSink = g_hwLogSinkSeam.Set(&sinkFunction);
        {
            test::LogCapture quiet;
            PhaseObjects::CreateInstance();
            PhaseObjects::Instance()->SetSwitch(new K7Switch());
        }
    }
    ~RouteTest() override
    {
        PhaseObjects::DeleteInstance();
        g_hwLogSinkSeam.Set(prevSink);
        wxSetAssertHandler(prevAssert);
        wxLog::EnableLogging(true);
    }
    std::vector<int> ClosedIndices(int b)
    {
        std::lock_guard<std::mutex> lk(board.StateMutex());
        std::vector<int> out;
        for (int i = 0; i < 175; ++i)
            if (board.Switches().boards[b].closed[i])
                out.push_back(i);
        return out;
    }
    // Clock time a line takes, from a board at rest: a settling time the
    // last line left (a matrix read's 14 µs) is waited out by the next access
    // only when it has not passed yet, and whether it has depends on how far
    // other threads' waits moved the clock in between.
    std::chrono::microseconds Took(const std::string& line)
    {
        clock.SleepUntil(clock.Now() + std::chrono::milliseconds(1));
        const auto t0 = clock.Now();
        s.Line(line);
        return std::chrono::duration_cast<std::chrono::microseconds>(clock.Now() - t0);
    }

    AdvancingClock clock;
    ScopedClock scopedClock{clock};
    sim::SimBoard board;
    std::vector<std::shared_ptr<sim::SimRelayBoard>> simBoards = sim::AddSimRelayBoards(board);
    sysio::ScopedBackend scopedBackend{board.Backend()};
    test::FakeScpiCalls calls;
    ScopedScpiInstrumentCalls installed{calls};
    wxAssertHandler_t prevAssert = nullptr;
    HwLogSink sinkFunction;
    const HwLogSink* prevSink = nullptr;
    ScpiServerState state;
    test::TestSession s{state};
};

TEST_F(RouteTest, CloseOpenAndTheHoldTime)
{
    const std::vector<int> before = ClosedIndices(0);
    // Board 0, row 1, column 2: the board counts rows from 1, so position
    // (row + 1) + 10 x column = 22, contact 21 from 0.
    const auto plain = Took("ROUTe:CLOSe (@0!1!2)");
    std::vector<int> after = ClosedIndices(0);
    ASSERT_EQ(after.size(), before.size() + 1) << ::testing::PrintToString(before) << ::testing::PrintToString(after);
    EXPECT_TRUE(std::find(after.begin(), after.end(), 21) != after.end())
        << ::testing::PrintToString(before) << ::testing::PrintToString(after);

    s.Line("OPEN (@0!1!2)");
    EXPECT_EQ(ClosedIndices(0), before);
    // 0.02 s is 20000 µs more on the one pulse; -1 is none.
    const auto held = Took("CLOSe (@0!1!2), 0.02");
    EXPECT_EQ((held - plain).count(), 20000);
    s.Line("OPEN (@0!1!2)");
    EXPECT_EQ(Took("CLOSe (@0!1!2), -1"), plain);
    EXPECT_TRUE(state.m_errors.empty());
}

TEST_F(RouteTest, BadListsAndHoldTimesSwitchNothing)
{
    s.Line("OPEN:ALL");
    const std::vector<int> before = ClosedIndices(0);
    struct Case {
        const char* line;
        int code;
    };
    const Case cases[] = {
        {"CLOSe (@0!1)", SCPI_ERR_INVALID_DIMS},
        {"CLOSe (@0!1!2!3)", SCPI_ERR_INVALID_DIMS},
        {"CLOSe (@relay)", SCPI_ERR_INVALID_VALUE},
        {"CLOSe (@0!1!2), 2", SCPI_ERR_HOLD_TIME},                 // above 1 s per pulse
        {"CLOSe (@0!0!0:3!9!17), 0.5", SCPI_ERR_HOLD_TIME},        // 720 relays: 6 minutes under the lock
        {"CLOSe (@0!1!2), 1e30", SCPI_ERR_HOLD_TIME},
    };
    for (const Case& c : cases) {
        s.Line(c.line);
        const auto errors = TakeErrors(state);
        ASSERT_EQ(errors.size(), 1u) << c.line;
        EXPECT_EQ(errors[0], c.code) << c.line;
        EXPECT_EQ(ClosedIndices(0), before) << c.line;
    }
    calls.measuring = true;
    s.Line("CLOSe (@0!1!2)");
    s.Line("CLOSE:ALL");
    EXPECT_EQ(TakeErrors(state), std::vector<int>(2, SCPI_ERR_MEASURING));
    EXPECT_EQ(ClosedIndices(0), before);
}

TEST_F(RouteTest, StatusOfEveryRelayOfThePresentBoards)
{
    // Two boards of four present (the others have no node): 2 x 175 items.
    {
        std::lock_guard<std::mutex> lk(board.StateMutex());
        board.Switches().boards[1].fitted = false;
        board.Switches().boards[3].fitted = false;
    }
    PhaseObjects::Instance()->SetSwitch(nullptr);
    {
        test::LogCapture quiet;
        PhaseObjects::Instance()->SetSwitch(new K7Switch());
    }

    const Replies r = s.Line("STAT:ALL?");
    ASSERT_EQ(r.size(), 1u);
    const std::string& text = r[0];
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    std::vector<std::string> items;
    std::istringstream in(text.substr(0, text.size() - 2));
    for (std::string item; in >> item;)
        items.push_back(item);
    ASSERT_EQ(items.size(), 350u);
    // Board 0 first, then board 2; position p gives column p mod 10, row p div 10.
    for (int i = 0; i < 350; ++i) {
        const int b = i < 175 ? 0 : 2;
        const int p = i % 175;
        const std::string head = "@" + std::to_string(b) + "!" + std::to_string(p % 10) + "!" + std::to_string(p / 10) + "=";
        EXPECT_EQ(items[size_t(i)].rfind(head, 0), 0u) << i << " " << items[size_t(i)];
    }
    // A single relay's state after it was closed, and after it was opened.
    s.Line("CLOSe (@0!1!2)");
    const Replies closed = s.Line("STAT? (@0!1!2)");
    s.Line("OPEN (@0!1!2)");
    const Replies open = s.Line("STAT? (@0!1!2)");
    ASSERT_EQ(closed.size(), 1u);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_NE(closed[0], open[0]);
    EXPECT_TRUE(state.m_errors.empty());
}

// ---- SYSTem ---------------------------------------------------------------------------------

class SystemTest : public test::ScpiIdentityFixture {
protected:
    SystemTest()
    {
        board.AddDevice(adc, {kMCP3204Device});
        image = dir.File("fpga.rbf");
        std::ofstream(image, std::ios::binary) << std::string(4000, '\x33');
        {
            test::LogCapture quiet;
            fpga = std::make_unique<FPGAReg>(hw::kFpgaRegDevice, image.c_str());
        }
    }
    ~SystemTest() override { fpga.reset(); }
    std::uint8_t Reg(int r) { return io.state->PeekRegister(r); }

    sim::SimBoard board;
    sysio::ScopedBackend scopedBackend{board.Backend()};
    sim::SimBoardIo io = sim::AddBoardIoDevices(board);
    std::shared_ptr<sim::SimMCP3204> adc = std::make_shared<sim::SimMCP3204>();
    std::string image;
    std::unique_ptr<FPGAReg> fpga;
    ScpiServerState state;
    test::TestSession s{state};
};

TEST_F(SystemTest, NamedLinesReachTheirDevices)
{
    adc->SetTemperature(23.7);
    adc->SetIntBatteryVoltage(12.6);
    // The board's scaling of the temperature pin: 0.395 V + 6.2 mV per degree.
    const int raw = adc->Raw(3);
    const double celsius = (raw * 3.3 / 4096 - 0.395) / 0.0062;
    EXPECT_EQ(s.Line("SYST:IO? 'temperature'"), Replies{std::to_string(int(celsius)) + "\n"});
    const double volts = adc->Raw(1) * 3.3 / 4096 * 11.0;
    EXPECT_EQ(s.Line("SYST:IO? 'intbat'"), Replies{std::to_string(int(volts)) + "\n"});

    // extio: the control line and the FPGA bit; a read is the control line.
    s.Line("SYST:IO 'extio', 1");
    EXPECT_EQ(io.config->LineValue(hw::BoardLineRequest(hw::kLineExtIoEn)), 1);
    EXPECT_EQ(Reg(FPGA_REG_EXT_OUT) & 0x80, 0x80);
    s.Line("SYST:IO 'relayboardpower', 1");
    EXPECT_EQ(io.config->LineValue(hw::BoardLineRequest(hw::kLineRelayEn)), 1);

    // One bit per converter group.
    s.Line("SYST:IO 'dcdc', 5");
    EXPECT_EQ(Reg(FPGA_REG_DCDC_CTRL) & 0x0F, 0x05);
    s.Line("SYST:IO 'dcdc', 8");
    EXPECT_EQ(Reg(FPGA_REG_DCDC_CTRL) & 0x0F, 0x08);

    io.state->SetExtInputs(0x0A);
    EXPECT_EQ(s.Line("SYST:IO? 'extin'"), Replies{"10\n"});
    s.Line("SYST:IO 'refvoltage', 12");
    EXPECT_EQ(s.Line("SYST:IO? 'refvoltage'"), Replies{"12\n"});
    s.Line("SENSe:INIT");
    EXPECT_EQ(state.m_setup.refVoltage, 12);
    EXPECT_EQ(s.Line("SYST:IO? 'gpsreset'"), Replies{"0\n"});
    EXPECT_TRUE(state.m_errors.empty());

    // No reading stands for a line that does not exist; case counts.
    EXPECT_TRUE(s.Line("SYST:IO? 'nosuchline'").empty());
    s.Line("SYST:IO 'ExtIO', 0");
    EXPECT_EQ(TakeErrors(state), (std::vector<int>{SCPI_ERR_UNKNOWN_LINE, SCPI_ERR_UNKNOWN_LINE}));
    EXPECT_EQ(io.config->LineValue(hw::BoardLineRequest(hw::kLineExtIoEn)), 1);
}

TEST_F(SystemTest, LinesARunningSurveyMeasuresThroughAreNotSwitchedUnderIt)
{
    s.Line("SYST:IO 'dcdc', 5");
    s.Line("SYST:IO 'relay', 1");
    const std::uint8_t extOut = Reg(FPGA_REG_EXT_OUT);
    const int relayEn = io.config->LineValue(hw::BoardLineRequest(hw::kLineRelayEn));
    const int extIoEn = io.config->LineValue(hw::BoardLineRequest(hw::kLineExtIoEn));
    calls.measuring = true;
    struct Case {
        const char* line;
        const char* named; // in the queued error
    };
    const Case cases[] = {
        {"SYST:IO 'relayboardpower', 1", "SYSTem:IO relayboardpower"},
        {"SYST:IO 'dcdc', 0", "SYSTem:IO dcdc"},
        {"SYST:IO 'relay', 0", "SYSTem:IO relay"},
        {"SYST:IO 'extio', 1", "SYSTem:IO extio"},
    };
    for (const Case& c : cases) {
        s.Line(c.line);
        ASSERT_EQ(state.m_errors.size(), 1u) << c.line;
        EXPECT_EQ(state.m_errors.front().code, SCPI_ERR_MEASURING) << c.line;
        EXPECT_EQ(state.m_errors.front().text, std::string("Refused while a measurement runs;") + c.named);
        state.m_errors.clear();
    }
    EXPECT_EQ(io.config->LineValue(hw::BoardLineRequest(hw::kLineRelayEn)), relayEn);
    EXPECT_EQ(io.config->LineValue(hw::BoardLineRequest(hw::kLineExtIoEn)), extIoEn);
    EXPECT_EQ(Reg(FPGA_REG_DCDC_CTRL) & 0x0F, 0x05);
    EXPECT_EQ(Reg(FPGA_REG_EXT_OUT), extOut);
    // Lines that do not touch the measurement are still served.
    s.Line("SYST:IO 'refvoltage', 9");
    EXPECT_EQ(s.Line("SYST:IO? 'refvoltage'"), Replies{"9\n"});
    EXPECT_TRUE(state.m_errors.empty());
}

TEST_F(SystemTest, InformationTextsAndTheClock)
{
    s.Line("SYST:INFO '/cpuboard/note', 'x ''quoted'''");
    EXPECT_EQ(s.Line("SYST:INFO? '/cpuboard/note'"), Replies{"x 'quoted'\r\n"});
    EXPECT_EQ(s.Line("SYST:INFO? '/cpuboard/none'"), Replies{"\r\n"});
    // Written to the file and read back from it.
    s.Line("SYST:WRITEINFO '/note', 'ref 1'");
    EXPECT_NE(test::ReadWholeFile(InfoPath()).find("<note>ref 1</note>"), std::string::npos);
    state.m_boardInfo.clear();
    EXPECT_EQ(s.Line("SYST:READINFO? '/note'"), Replies{"ref 1\r\n"});
    EXPECT_TRUE(state.m_errors.empty());

    // The date and time answer; setting them is refused, never silently ignored.
    const Replies date = s.Line("SYST:DATE?");
    ASSERT_EQ(date.size(), 1u);
    int y = 0, m = 0, d = 0;
    EXPECT_EQ(std::sscanf(date[0].c_str(), "%d,%d,%d", &y, &m, &d), 3);
    EXPECT_GE(y, 2024);
    EXPECT_EQ(s.Line("SYST:TIME?").size(), 1u);
    s.Line("SYST:DATE 2026, 1, 2");
    s.Line("SYST:TIME 1, 2, 3");
    s.Line("SYST:SYNC?");
    EXPECT_EQ(TakeErrors(state), std::vector<int>(3, SCPI_ERR_NOT_SUPPORTED));
}

// ---- SENSe ----------------------------------------------------------------------------------

class SenseTest : public test::ScpiIdentityFixture {
protected:
    ScpiServerState state;
    test::TestSession s{state};
};

TEST_F(SenseTest, RatesPointsAndFormat)
{
    struct Case {
        const char* line;
        double rate;
        std::uint32_t mode;
    };
    const Case cases[] = {
        {"SWE:RATE 1000", 1000, 0}, {"SWE:RATE 1200", 1200, 1},  {"SWE:RATE 30", 30, 256},
        {"SWE:RATE 30, ON", 30, 257}, {"SWE:RATE 1000, ON", 1000, 0}, {"SWE:RATE 1 kHz", 1000, 0},
        {"SWE:RATE 2.5", 2.5, 0},   {"SWE:RATE 36000", 36000, 1},
    };
    for (const Case& c : cases) {
        state.m_setup.rate = 0;
        s.Line(c.line);
        EXPECT_EQ(state.m_setup.rate, c.rate) << c.line;
        EXPECT_EQ(state.m_setup.mains60Hz, c.mode) << c.line;
    }
    EXPECT_EQ(s.Line("SWE:RATE?"), Replies{"36000\r\n"});
    s.Line("SWE:RATE 1001");
    EXPECT_EQ(TakeErrors(state), std::vector<int>{SCPI_ERR_NUM_PARAM_INVALID});
    EXPECT_EQ(state.m_setup.rate, 36000);

    s.Line("SWE:POIN 250");
    EXPECT_EQ(s.Line("SWE:POIN?"), Replies{"250\r\n"});
    // The byte budget of a collection must stay within a reply.
    s.Line("SWE:POIN 0");
    s.Line("SWE:POIN 100000000");
    EXPECT_EQ(TakeErrors(state), std::vector<int>(2, SCPI_ERR_NUM_PARAM_INVALID));
    EXPECT_EQ(state.m_setup.points, 250);

    s.Line("FORM BIN");
    EXPECT_EQ(s.Line("FORM?"), Replies{"BINARY\r\n"});
    s.Line("FORM ASC");
    EXPECT_EQ(s.Line("FORM?"), Replies{"ASCII\r\n"});
}

TEST_F(SenseTest, ChannelStatesRangesInputsAndCalibrations)
{
    s.Line("SENSe:STATE ON, (@0:2)");
    s.Line("SENSe:STATE OFF, (@0:2)");
    EXPECT_EQ(s.Line("SENSe:STATE? (@0:2,20)"), Replies{"1, 0, 0, 0\r\n"});
    EXPECT_EQ(s.Line("SENSe:RANGEID? (@3)"), Replies{"4294967295\r\n"});
    s.Line("SENSe:RANGEID 28, (@3,4)");
    EXPECT_EQ(s.Line("SENSe:RANGEID? (@4,3,99)"), Replies{"28, 28, 0\r\n"});
    s.Line("SENSe:INPUT 2, 5, (@4)");
    EXPECT_EQ(state.m_setup.channels[4].inputSet, 1);
    EXPECT_EQ(state.m_setup.channels[4].input[0], 2);
    EXPECT_EQ(state.m_setup.channels[4].input[1], 5);

    // The fake receiver has channels 0 to 2 with ranges 0x10, 0x1C and 0x1D.
    s.Line("SENSe:SCALe 28, 1.5, (@1)");
    EXPECT_EQ(calls.RangeOf(1, 0x1C).GetScale().factor, 1.5);
    EXPECT_EQ(s.Line("SENSe:SCALe? 28, (@1)"), Replies{"1.500000000000e+00\r\n"});
    s.Line("SENSe:OFFSET 16, -2, (@0)");
    EXPECT_EQ(s.Line("SENSe:OFFSET? 16, (@0,1,7)"), Replies{"-2.000000000000e+00, " +
                                                               std::string("1.160000000000e+02, \r\n")});
    EXPECT_EQ(s.Line("SENSe:OFFSET? 5, (@0,1)"), Replies{", \r\n"});
    EXPECT_TRUE(state.m_errors.empty());

    // A running survey's calibration stays as it is; reading it goes on.
    calls.measuring = true;
    s.Line("SENSe:SCALe 28, 2.5, (@1)");
    s.Line("SENS:OFFSET 16, 7, (@0)");
    EXPECT_EQ(TakeErrors(state), std::vector<int>(2, SCPI_ERR_MEASURING));
    EXPECT_EQ(calls.RangeOf(1, 0x1C).GetScale().factor, 1.5);
    EXPECT_EQ(calls.RangeOf(0, 0x10).GetScale().offset, -2);
    EXPECT_EQ(s.Line("SENSe:SCALe? 28, (@1)"), Replies{"1.500000000000e+00\r\n"});
    EXPECT_TRUE(state.m_errors.empty());
}

// A word as the receiver sends it: sequence, channel, 24-bit value.
std::uint32_t Word(unsigned seq, unsigned channel, std::int32_t value)
{
    return (seq << 28) | (channel << 24) | (std::uint32_t(value) & 0xFFFFFFu);
}

TEST_F(SenseTest, ReadOutInBinaryAndAsciiKeepsToTheBudget)
{
    // Two points of channels 0 and 1: 2 x 4 x 3 = 24 bytes; the collection
    // holds two words more than that.
    s.Line("SWE:POIN 2");
    s.Line("SENS:STATE ON, (@1)");
    const std::vector<std::uint32_t> words = {
        Word(3, 0, -5), Word(3, 1, 1234), Word(0, 14, 0x21 << 16),
        Word(4, 0, 0x7FFFFF), Word(4, 1, -0x800000), Word(1, 14, 0x22 << 16),
        Word(5, 0, 1), Word(5, 1, 2)};
    calls.collected = words;
    const Replies binary = s.Line("DATA?");
    ASSERT_EQ(binary.size(), 1u);
    ASSERT_EQ(binary[0].size(), 24u);
    for (size_t i = 0; i < 6; ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(binary[0].data()) + 4 * i;
        EXPECT_EQ(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24,
                  words[i]) << i;
    }
    // The collection is gone: a second read-out writes nothing, not even a line end.
    EXPECT_TRUE(s.Line("DATA?").empty());

    s.Line("FORM ASC");
    calls.collected = words;
    EXPECT_EQ(s.Line("SENS:DATA? \"XTIM:VOLT\""),
              Replies{"0\t3\t-5\t1\t3\t1234\t14\tp\t33\r\n0\t4\t8388607\t1\t4\t-8388608\t14\tp\t34\r\n"});
    EXPECT_TRUE(s.Line("DATA?").empty());
    EXPECT_TRUE(state.m_errors.empty());
}

TEST_F(SenseTest, TriggerAndStopRefusals)
{
    // All fourteen channels at the largest point count: far beyond what the
    // acquisition's buffers can hold while they wait for the reader.
    s.Line("SWE:POIN 65536");
    s.Line("SENS:STATE ON, (@0:13)");
    s.Line("*TRG");
    // Not over a collection that is still under way.
    calls.collectState = 2;
    s.Line("SENSe:INIT;*TRG");
    calls.collectState = 3;
    // Without a receiver nothing can be collected.
    s.Line("SENSe:INIT;*TRG");
    calls.measuring = true;
    s.Line("*TRG");
    s.Line("STOP");
    EXPECT_EQ(TakeErrors(state), (std::vector<int>{SCPI_ERR_NUM_PARAM_INVALID, SCPI_ERR_COMMAND_FAILED,
                                                   SCPI_ERR_COMMAND_FAILED, SCPI_ERR_MEASURING, SCPI_ERR_MEASURING}));
    EXPECT_TRUE(calls.collectRequests.empty());
    EXPECT_EQ(calls.stops, 0);
    calls.measuring = false;
    s.Line("STOP");
    EXPECT_EQ(calls.stops, 1);
    EXPECT_TRUE(state.m_errors.empty());
}

// ---- The whole instrument over TCP ------------------------------------------------------

class InstrumentServerTest : public test::ScpiIdentityFixture {
protected:
    InstrumentServerTest()
    {
        prevAssert = wxSetAssertHandler(nullptr);
        sinkFunction = [](int, const std::string&, const std::string&) {};
        prevSink = g_hwLogSinkSeam.Set(&sinkFunction);
        board.AddDevice(adc, {kMCP3204Device});
        {
            // Boards 0 and 2 of four are fitted.
            std::lock_guard<std::mutex> lk(board.StateMutex());
            board.Switches().boards[1].fitted = false;
            board.Switches().boards[3].fitted = false;
        }
        board.Transmitter().routedLoad = [] { return 1300.0; };
        image = dir.File("fpga.rbf");
        std::ofstream(image, std::ios::binary) << std::string(4000, '\x33');
        {
            test::LogCapture quiet;
            fpga = std::make_unique<FPGAReg>(hw::kFpgaRegDevice, image.c_str());
            PhaseObjects::CreateInstance();
            PhaseObjects::Instance()->SetSwitch(new K7Switch());
            PhaseObjects::Instance()->SetTransmitter(
                new K7Transmitter(K7Transmitter::kDevicePath, tx->MakeReadyLine()));
        }
        serving = ServeOnLoopback(port);
    }
    ~InstrumentServerTest() override
    {
        SCPI_Server::Disconnect();
        SCPI_Server::ClearPort();
        PhaseObjects::DeleteInstance();
        fpga.reset();
        g_hwLogSinkSeam.Set(prevSink);
        wxSetAssertHandler(prevAssert);
    }
    bool Closed(int b, int index)
    {
        std::lock_guard<std::mutex> lk(board.StateMutex());
        return board.Switches().boards[b].closed[index];
    }
    sim::SimTxState Tx()
    {
        std::lock_guard<std::mutex> lk(board.StateMutex());
        return board.Transmitter();
    }

    AdvancingClock clock;
    ScopedClock scopedClock{clock};
    sim::SimBoard board;
    sysio::ScopedBackend scopedBackend{board.Backend()};
    sim::SimBoardIo io = sim::AddBoardIoDevices(board);
    std::shared_ptr<sim::SimTransmitter> tx = sim::AddSimTransmitter(board, io.state.get());
    std::vector<std::shared_ptr<sim::SimRelayBoard>> simBoards = sim::AddSimRelayBoards(board);
    std::shared_ptr<sim::SimMCP3204> adc = std::make_shared<sim::SimMCP3204>();
    wxAssertHandler_t prevAssert = nullptr;
    HwLogSink sinkFunction;
    const HwLogSink* prevSink = nullptr;
    std::string image;
    std::unique_ptr<FPGAReg> fpga;
    bool serving = false;
    int port = 0;
};

TEST_F(InstrumentServerTest, PyvisaClient)
{
    if (!test::HavePyvisa())
        GTEST_SKIP() << test::kNoPyvisa;
    ASSERT_TRUE(serving);
    io.state->SetExtInputs(0x05);
    std::string out;
    ASSERT_TRUE(test::RunScpiClient("scpi_pyvisa_instrument.py", port, out)) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 14u) << out;
    EXPECT_EQ(lines[0], "1");
    EXPECT_EQ(lines[1], "350");
    EXPECT_EQ(lines[2].rfind("@0!1!2=", 0), 0u) << lines[2]; // record 21: the relay closed, as requested
    EXPECT_EQ(lines[3].rfind("17,", 0), 0u) << lines[3];    // two numbers where three belong
    EXPECT_EQ(lines[4], "1000");
    EXPECT_EQ(lines[5].rfind("230,", 0), 0u) << lines[5];
    EXPECT_EQ(lines[6], "1, 0");
    EXPECT_EQ(lines[7], "4294967295");
    EXPECT_EQ(lines[8], "1");
    EXPECT_EQ(lines[9], "1");
    EXPECT_EQ(lines[10], "1");
    // min(0.1 A, 600 V / 1300 Ω, √(250 W / 1300 Ω)): the current limit sent holds.
    EXPECT_NEAR(std::stod(lines[11]), 0.1, 1e-6);
    EXPECT_EQ(lines[12], "5");
    EXPECT_EQ(lines[13].rfind("100,", 0), 0u) << lines[13];

    EXPECT_TRUE(Closed(0, 21));
    EXPECT_EQ(Tx().polarity, -1);
    EXPECT_NEAR(Tx().current, 0.1, 1e-6);
    EXPECT_EQ(io.state->PeekRegister(FPGA_REG_DCDC_CTRL) & 0x0F, 0x05);
}

TEST_F(InstrumentServerTest, RawSocketClient)
{
    ASSERT_TRUE(serving);
    test::Client c(port);
    ASSERT_TRUE(c.Connected());
    // The hold time shows as clock time on the relay board's pulse.
    const auto t0 = clock.Now();
    EXPECT_EQ(c.Ask("CLOS (@2!3!4);*OPC?"), "1");
    const auto plain = clock.Now() - t0;
    EXPECT_EQ(c.Ask("OPEN (@2!3!4);*OPC?"), "1");
    const auto t1 = clock.Now();
    EXPECT_EQ(c.Ask("CLOS (@2!3!4), 20 ms;*OPC?"), "1");
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(clock.Now() - t1 - plain).count(), 20000);
    EXPECT_TRUE(Closed(2, 43));
    EXPECT_EQ(c.Ask("SYST:ERR?"), "0, \"No error\"");

    // While a measurement runs nothing is switched.
    calls.measuring = true;
    EXPECT_EQ(c.Ask("OPEN (@2!3!4);SOUR:ON;*OPC?"), "1");
    EXPECT_TRUE(Closed(2, 43));
    EXPECT_FALSE(Tx().on);
    EXPECT_EQ(c.Ask("SYST:ERR?"), "97, \"Refused while a measurement runs;OPEN\"");
    EXPECT_EQ(c.Ask("SYST:ERR?"), "97, \"Refused while a measurement runs;SOURce:ON\"");
}

} // namespace
} // namespace korvalin
