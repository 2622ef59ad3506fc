// A whole remote collection against the simulated instrument: a pyvisa
// client routes four electrodes of a Wenner spread and a second dipole
// through the relay boards, sets the transmitter up and switches it on, sets
// the receiver channels up, triggers, waits for the operation condition and
// reads the samples back in binary and in ASCII. The acquisition and analyzer
// threads run as in the program; the words are decoded by the client itself
// and compared with the potentials of a homogeneous half-space.

#include "acquisition/acq.h"
#include "acquisition/analyzer.h"
#include "acquisition/receiver_link.h"
#include "devices/instrument_lock.h"
#include "devices/k7_receiver.h"
#include "devices/phase_objects.h"
#include "devices/switch.h"
#include "devices/transmitter250w.h"
#include "hw/board_ioctl.h"
#include "hw/fpga_reg.h"
#include "hw/hw_log.h"
#include "sim/earth/earth_model.h"
#include "sim/sim_ads1256.h"
#include "sim/sim_board_io.h"
#include "sim/sim_relay_board.h"
#include "sim/sim_transmitter.h"
#include "scpi_clients.h"
#include "scpi_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <wx/debug.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace korvalin {
namespace {

constexpr double kRho = 100.0;    // Ωm
constexpr double kSpacing = 5.0;  // m between neighbouring electrodes
constexpr double kPi = 3.14159265358979323846;

// Board electrode e stands at x = (e - 1) * spacing on the surface.
sim::earth::EarthPoint ElectrodeAt(int e) { return {(e - 1) * kSpacing, 0, 0}; }

// What the receiver's channels see of the earth: the potentials of the
// electrodes the closed relays put on each channel's inputs, with the
// current the transmitter drives between the electrodes on its lines, through
// an ideal converter at the gain its registers hold. It reads nothing but the
// simulated devices' state. (It stands in for the board's own stream from a
// field layout; the test keeps to the drivers and the public set-up.)
class EarthStream : public sim::SampleSource {
public:
    explicit EarthStream(sim::SimBoard& board) : m_board(board), m_earth(kRho) {}

    void Fill(std::uint64_t, double, const sim::SampleFrame&, std::int32_t* values) override
    {
        std::lock_guard<std::mutex> lk(m_board.StateMutex());
        const sim::SimConnectionView view = m_board.Switches().Connections();
        const sim::SimTxState& tx = m_board.Transmitter();
        const bool flowing = tx.on && !view.txA.empty() && !view.txB.empty();
        const double current = flowing ? tx.current * tx.polarity : 0.0;
        auto potential = [&](const sim::SimElectrodes& net) {
            if (!flowing || net.empty() || net[0].kind != sim::SimElectrodeRef::kBoard)
                return 0.0;
            const sim::earth::EarthPoint at = ElectrodeAt(net[0].address);
            return current * (m_earth.Potential(ElectrodeAt(view.txA[0].address), at) -
                              m_earth.Potential(ElectrodeAt(view.txB[0].address), at));
        };
        for (int c = 0; c < sim::kSampleDataChannels; ++c) {
            double volts = 0;
            if (c < sim::SimConnectionView::kChannels && view.wired[size_t(c)])
                volts = potential(view.channel[size_t(c)][0]) - potential(view.channel[size_t(c)][1]);
            // ±2.5 V reference: 2^23 codes per 5 V / gain.
            const double gain = double(1 << m_board.Converters().adc[size_t(c)].PgaCode());
            values[c] = std::int32_t(std::lround(volts * gain * 8388608.0 / 5.0));
        }
    }

private:
    sim::SimBoard& m_board;
    sim::earth::HalfSpace m_earth;
};

// The program's acquisition and analyzer threads behind the server; the
// receiver channels are those of the instrument's receiver.
class LiveCalls : public ScpiInstrumentCalls {
public:
    bool WaitReady(unsigned) override { return true; }
    Channel* GetReceiverChannel(int no) override
    {
        PhaseObjects* po = PhaseObjects::Find();
        Receiver* rx = po ? po->FindReceiver() : nullptr;
        return rx ? rx->GetChannel(no) : nullptr;
    }
    bool IsMeasuring() override { return measuring; }
    std::atomic<bool> measuring{false};
};

void IgnoreAssert(const wxString&, int, const wxString&, const wxString&, const wxString&) {}

class CollectServerTest : public test::ScpiIdentityFixture {
protected:
    CollectServerTest()
    {
        prevAssert = wxSetAssertHandler(IgnoreAssert);
        sinkFunction = [](int, const std::string&, const std::string&) {};
        prevSink = g_hwLogSinkSeam.Set(&sinkFunction);
        board.Transmitter().routedLoad = [] { return 1300.0; };
        io.stream->SetSource(&earthStream);
        image = dir.File("fpga.rbf");
        std::ofstream(image, std::ios::binary) << std::string(4000, '\x33');
        {
            test::LogCapture quiet;
            fpga = std::make_unique<FPGAReg>(hw::kFpgaRegDevice, image.c_str());
            PhaseObjects::CreateInstance();
            PhaseObjects::Instance()->SetSwitch(new K7Switch());
            PhaseObjects::Instance()->SetTransmitter(
                new K7Transmitter(K7Transmitter::kDevicePath, tx->MakeReadyLine()));
            PhaseObjects::Instance()->SetReceiver(new K7Receiver());
        }
        Analyzer::Connect(0, 0);
        Acq::Connect(0, 0);
        InstallReceiverLink(true);
        serving = ServeOnLoopback(port);
    }
    ~CollectServerTest() override
    {
        SCPI_Server::Disconnect();
        SCPI_Server::ClearPort();
        InstallReceiverLink(false);
        Acq::Disconnect();
        Analyzer::Disconnect();
        // The workers use the simulated devices until their loops have ended.
        g_threadSync.WaitUntilAllAreReady();
        PhaseObjects::DeleteInstance();
        fpga.reset();
        g_hwLogSinkSeam.Set(prevSink);
        wxSetAssertHandler(prevAssert);
    }
    sim::SimTxState Tx()
    {
        std::lock_guard<std::mutex> lk(board.StateMutex());
        return board.Transmitter();
    }

    test::AdvancingClock clock;
    ScopedClock scopedClock{clock};
    sim::SimBoard board;
    sysio::ScopedBackend scopedBackend{board.Backend()};
    sim::SimBoardIo io = sim::AddBoardIoDevices(board);
    std::shared_ptr<sim::SimAds1256Bank> converters = sim::AddSimConverters(board);
    std::shared_ptr<sim::SimTransmitter> tx = sim::AddSimTransmitter(board, io.state.get());
    std::vector<std::shared_ptr<sim::SimRelayBoard>> relayBoards = sim::AddSimRelayBoards(board);
    EarthStream earthStream{board};
    LiveCalls live;
    ScopedScpiInstrumentCalls installedLive{live};
    wxAssertHandler_t prevAssert = nullptr;
    HwLogSink sinkFunction;
    const HwLogSink* prevSink = nullptr;
    std::string image;
    std::unique_ptr<FPGAReg> fpga;
    bool serving = false;
    int port = 0;
};

// ΔV between M and N for the current I between A and B on the half-space.
double HalfSpaceVolts(double current, int a, int b, int m, int n)
{
    auto r = [](int p, int q) { return std::fabs(ElectrodeAt(p).x - ElectrodeAt(q).x); };
    return kRho * current / (2 * kPi) * (1 / r(a, m) - 1 / r(b, m) - 1 / r(a, n) + 1 / r(b, n));
}

TEST_F(CollectServerTest, TriggeredCollectionReadsBackTheEarthInBinaryAndAscii)
{
    if (!test::HavePyvisa())
        GTEST_SKIP() << test::kNoPyvisa;
    ASSERT_TRUE(serving);
    // The stream device runs at the rate the client asks the converters for.
    io.state->SetSampleRate(1000);
    std::string out;
    ASSERT_TRUE(test::RunScpiClient("scpi_pyvisa_collect.py", port, out)) << out;

    test::KeyedLines lines(out);
    auto one = [&](const std::string& key) { return lines.One(key); };
    EXPECT_EQ(one("opc"), "1");
    EXPECT_EQ(one("errors"), "0, \"No error\"") << out;
    // Wenner A=1, M=2, N=3, B=4 on channel 0; electrodes 5 and 6 on channel 1.
    const sim::SimTxState t = Tx();
    ASSERT_TRUE(t.on);
    EXPECT_NEAR(t.current, 0.1, 1e-6); // the current limit the client sent
    const double current = t.current * t.polarity;
    const double expected[2] = {HalfSpaceVolts(current, 1, 4, 2, 3), HalfSpaceVolts(current, 1, 4, 5, 6)};
    EXPECT_NEAR(expected[0], kRho * current / (2 * kPi * kSpacing), 1e-12); // the Wenner figure

    // Binary: 50 points x 4 bytes x (2 channels + 1), nothing more.
    EXPECT_EQ(one("binary-bytes"), "600");
    EXPECT_EQ(one("binary-after"), "1");  // *OPC? right behind: no stray byte
    EXPECT_EQ(one("second-read"), "1");   // DATA?;*OPC? answers the 1 alone
    const std::vector<std::string>& words = lines.All("word");
    ASSERT_EQ(words.size(), 150u) << out;
    // Scale and offset of range 0 per channel, as the client read them.
    std::istringstream cal(one("calibration"));
    double factor[2], offset[2];
    cal >> factor[0] >> factor[1] >> offset[0] >> offset[1];
    ASSERT_TRUE(cal) << one("calibration");
    // LSB and the front end's loss of under 2 ppm on this range.
    const double tolerance = 2 * factor[0] + 1e-5 * std::fabs(expected[0]);
    int lastSeq[3] = {-1, -1, -1};
    for (size_t i = 0; i < words.size(); ++i) {
        unsigned channel = 0, seq = 0;
        long value = 0, mark = 0;
        std::istringstream w(words[i]);
        w >> channel >> seq >> value >> mark;
        ASSERT_TRUE(w) << words[i];
        const unsigned want = i % 3 == 2 ? 14u : unsigned(i % 3);
        ASSERT_EQ(channel, want) << i;
        // Each channel counts its own words modulo 16.
        const size_t slot = i % 3;
        if (lastSeq[slot] >= 0) {
            EXPECT_EQ(seq, unsigned((lastSeq[slot] + 1) % 16)) << i;
        }
        lastSeq[slot] = int(seq);
        if (channel < 2) {
            EXPECT_NEAR((value - offset[channel]) * factor[channel], expected[channel], tolerance) << i;
        }
    }

    // ASCII: one line per scan, three tab-ended fields per word.
    const std::vector<std::string>& text = lines.All("ascii");
    ASSERT_EQ(text.size(), 5u) << out;
    for (const std::string& l : text) {
        std::istringstream f(l);
        std::vector<std::string> fields;
        for (std::string x; std::getline(f, x, '|');)
            fields.push_back(x);
        ASSERT_EQ(fields.size(), 9u) << l;
        EXPECT_EQ(fields[0], "0");
        EXPECT_EQ(fields[3], "1");
        EXPECT_EQ(fields[6], "14");
        EXPECT_EQ(fields[7], "p");
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR((std::stol(fields[size_t(3 * ch + 2)]) - offset[ch]) * factor[ch], expected[ch], tolerance) << l;
    }
    EXPECT_EQ(one("ascii-after"), "1");
}

TEST_F(CollectServerTest, TriggerRelaysAndTransmitterAreRefusedWhileAMeasurementRuns)
{
    if (!test::HavePyvisa())
        GTEST_SKIP() << test::kNoPyvisa;
    ASSERT_TRUE(serving);
    live.measuring = true;
    const char* script = R"(
import sys, pyvisa
rm = pyvisa.ResourceManager("@py")
i = rm.open_resource("TCPIP::127.0.0.1::%s::SOCKET" % sys.argv[1], read_termination="\r\n",
                     write_termination="\n", timeout=20000)
for q in ["*TRG;STAT:OPER:COND?", "SYST:ERR?", "CLOS (@0!1!2);SOUR:ON;*OPC?", "SYST:ERR?", "SYST:ERR?",
          "DATA?;*OPC?", "SYST:ERR?"]:
    print(i.query(q))
)";
    std::string out;
    ASSERT_TRUE(test::RunPython({test::kPython, "-c", script, std::to_string(port)}, out)) << out;
    EXPECT_EQ(out, "0\n"
                   "97, \"Refused while a measurement runs;*TRG\"\n"
                   "1\n"
                   "97, \"Refused while a measurement runs;CLOSe\"\n"
                   "97, \"Refused while a measurement runs;SOURce:ON\"\n"
                   "1\n"
                   "0, \"No error\"\n");
    std::lock_guard<std::mutex> lk(board.StateMutex());
    EXPECT_FALSE(board.Switches().boards[0].closed[21]);
    EXPECT_FALSE(board.Transmitter().on);
}

} // namespace
} // namespace korvalin
