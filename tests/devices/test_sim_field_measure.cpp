// Whole measures on the simulated instrument standing on a simulated field,
// through the real drivers: relay boards route the electrodes, the converter
// driver sets each channel up, the FPGA register driver opens the stream, the
// 250 W transmitter driver sets the current up and switches it on. The
// apparent resistivity comes from the codes read off the stream (scaled by
// the converter ranges) and the current from the TxI monitor, and is checked
// against the geometric factor of the electrode positions.

#include "acqbase/acqsettings.h"
#include "acqbase/phase.h"
#include "devices/adc1256.h"
#include "devices/adc1256_range.h"
#include "devices/measure_views.h"
#include "devices/phase_objects.h"
#include "devices/relay_board.h"
#include "devices/transmitter250w.h"
#include "devices/tx_status.h"
#include "hw/board_ioctl.h"
#include "hw/fpga_reg.h"
#include "hw/spi1dma.h"
#include "sim/sample_words.h"
#include "sim/sim_ads1256.h"
#include "sim/sim_field_source.h"
#include "sim/sim_relay_board.h"
#include "support/tx_link_env.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/log.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace korvalin {
namespace {

constexpr double kPi = 3.14159265358979323846;

class FakeViews : public MeasureViews {
public:
    int DatapointId(const ChannelSetup*) override { return -1; }
    void ElectrodeNames(const ChannelSetup*, wxString&, wxString&) override {}
    bool HasCurrentDipole(const ChannelAssignment*) override { return true; }
    const AcqSettings* GetSettings(const ChannelAssignment*) override { return &settings; }
    AcqSettings settings;
};

ChannelAssignment* const kMeasure = reinterpret_cast<ChannelAssignment*>(0x1000);

// Potential of 1 A at distance r on the surface of a two-layer earth (top
// resistivity rho1, thickness h, reflection k), by the image series.
double TwoLayerGreen(double rho1, double rho2, double h, double r)
{
    const double k = (rho2 - rho1) / (rho2 + rho1);
    double sum = 1 / r;
    double kn = 1;
    for (int n = 1; n < 20000; ++n) {
        kn *= k;
        const double term = 2 * kn / std::sqrt(r * r + 4.0 * n * n * h * h);
        sum += term;
        if (std::fabs(term) < 1e-16 * sum)
            break;
    }
    return rho1 / (2 * kPi) * sum;
}

class FieldMeasureTest : public ::testing::Test {
protected:
    // What the code under test says goes here, not to the terminal.
    test::LogCapture logCapture{std::vector<std::string>{}};
    FieldMeasureTest()
    {
        prevAssert = wxSetAssertHandler(nullptr);
        prevViews = g_measureViewsSeam.Set(&views);
        views.settings.CurrentLimit = {0.001, 0.1};
        views.settings.VoltageLimit = {0, 600};
        views.settings.PowerLimit = {0, 250};
        image = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/korvalin-field-fpga-" +
                std::to_string(::getpid()) + ".rbf";
        std::ofstream(image, std::ios::binary) << std::string(4000, '\x33');
        fpga = std::make_unique<FPGAReg>(hw::kFpgaRegDevice, image.c_str());
        PhaseObjects::CreateInstance();
        tx = std::make_unique<K7Transmitter>(K7Transmitter::kDevicePath, env.Transmitter().MakeReadyLine());
        for (int b = 0; b < 4; ++b) {
            relays.push_back(std::make_unique<RelayBoard>(L"Relayboard", nullptr,
                                                          "/dev/spidev0." + std::to_string(4 + b), b));
            relays.back()->ResetFlags();
        }
    }
    ~FieldMeasureTest() override
    {
        tx.reset();
        adcs.clear();
        PhaseObjects::DeleteInstance();
        fpga.reset();
        std::remove(image.c_str());
        g_measureViewsSeam.Set(prevViews);
        wxSetAssertHandler(prevAssert);
    }

    void Stand(sim::SimFieldLayout layout)
    {
        field = sim::AttachSimField(env.Board(), env.Io(), *bank, std::move(layout));
    }

    // Board electrode address onto line (0..9) of its own board.
    void Route(int address, int line)
    {
        const int b = (address - 1) / 16;
        relays[b]->SetRelay(line + 1, (address - 1) % 16 + 1, true);
    }
    void ApplyRelays()
    {
        for (auto& r : relays)
            r->Apply();
    }

    // Every converter on its default range (or the receiver channels on
    // rxRange) at 1000 samples per second.
    void SetUpConverters(int rxRange = -1)
    {
        for (int ch = 0; ch < 14; ++ch) {
            auto a = std::make_unique<Adc1256>(Adc1256::kDevicePath, ch);
            a->SetSampleRate(1000);
            ranges[size_t(ch)] = ch < 12 && rxRange >= 0 ? rxRange : a->GetDefaultRangeId();
            a->SetRangeId(ranges[size_t(ch)], true, false);
            a->PrepareRegisters();
            EXPECT_TRUE(a->WriteAdcConfig(true)) << ch;
            adcs.push_back(std::move(a));
        }
        fpga->SetAdcEnable(0x3FFF);
    }

    // Current on through the transmitter's own set-up, as the phase program
    // does it; false when the set-up found no contact.
    bool CurrentOn()
    {
        bool contact = true;
        try {
            for (int type : {PT_INIT, PT_TXSETUP}) {
                if (type == PT_TXSETUP)
                    tx->SetupCurrent(kMeasure);
                POLocker lock(__FILE__, __LINE__);
                PhaseObjects* po = PhaseObjects::Instance();
                po->OnPhase(kMeasure, type, PPrepare, type);
                po->OnPhase(kMeasure, type, PSync, type);
                po->OnPhase(kMeasure, type, PStarted, type);
                po->OnPhase(kMeasure, type, PFinish, type);
            }
        } catch (const NoContact&) {
            contact = false;
        }
        return contact;
    }

    // Mean converter code per channel over a second of stream.
    std::array<double, 14> MeanCodes()
    {
        Spi1DMA_LINUX35 reader("/dev/spi_slave_atmel0");
        OpenStream(reader);
        env.Clock().Advance(std::chrono::seconds(1));
        fpga->Spi1(false);
        std::array<double, 14> sum{};
        std::array<int, 14> count{};
        std::vector<std::uint8_t> buf(1 << 20);
        for (;;) {
            const int n = reader.Read(buf.data(), int(buf.size()), 0);
            if (n <= 0)
                break;
            for (int i = 0; i + 4 <= n; i += 4) {
                std::uint32_t w;
                std::memcpy(&w, &buf[size_t(i)], 4);
                const unsigned ch = sim::SampleWordChannel(w);
                if (ch < 14) {
                    sum[ch] += sim::SampleWordValue(w);
                    ++count[ch];
                }
            }
        }
        reader.Close();
        for (int ch = 0; ch < 14; ++ch) {
            EXPECT_GT(count[ch], 900) << ch;
            sum[ch] = count[ch] ? sum[ch] / count[ch] : 0;
        }
        return sum;
    }
    // Opens the stream device and the FPGA's stream gate; the gate's instant.
    Clock::TimePoint OpenStream(Spi1DMA_LINUX35& reader)
    {
        EXPECT_GE(reader.Open(), 0);
        reader.Flush();
        fpga->Spi1(true);
        return env.Clock().Now();
    }
    // Appends what the stream device holds now.
    static void Drain(Spi1DMA_LINUX35& reader, std::vector<std::uint8_t>& bytes)
    {
        std::vector<std::uint8_t> buf(1 << 16);
        for (int n; (n = reader.Read(buf.data(), int(buf.size()), 0)) > 0;)
            bytes.insert(bytes.end(), buf.begin(), buf.begin() + n);
    }
    // Physical value of a mean code on the channel's range.
    double Physical(int ch, double code) const
    {
        return Adc1256Range(ch, ranges[size_t(ch)]).ToPhysical(code);
    }
    // One code of the channel's range.
    double CodeStep(int ch) const { return Adc1256Range(ch, ranges[size_t(ch)]).ToPhysical(1.0); }

    test::TxLinkEnv env{false, true};
    std::shared_ptr<sim::SimAds1256Bank> bank = sim::AddSimConverters(env.Board());
    std::vector<std::shared_ptr<sim::SimRelayBoard>> simRelays = sim::AddSimRelayBoards(env.Board());
    FakeViews views;
    MeasureViews* prevViews = nullptr;
    wxAssertHandler_t prevAssert = nullptr;
    std::string image;
    std::unique_ptr<FPGAReg> fpga;
    std::unique_ptr<K7Transmitter> tx;
    std::vector<std::unique_ptr<RelayBoard>> relays;
    std::vector<std::unique_ptr<Adc1256>> adcs;
    std::array<int, 14> ranges{};
    std::shared_ptr<sim::SimField> field;
};

TEST_F(FieldMeasureTest, WennerOnAHalfSpaceGivesItsResistivity)
{
    Stand(sim::DefaultSimFieldLayout()); // 100 ohm-m, electrodes 1 m apart
    // A M N B = electrodes 1 6 11 16: a = 5 m.
    Route(1, 0);
    Route(16, 1);
    Route(6, 2);
    Route(11, 3);
    ApplyRelays();
    SetUpConverters();
    CurrentOn();
    ASSERT_TRUE(env.State().on);
    const auto codes = MeanCodes();
    const double dv = Physical(0, codes[0]);
    const double amps = Physical(13, codes[13]);
    ASSERT_GT(amps, 0.001);
    const double a = 5;
    const double rhoA = 2 * kPi * a * dv / amps;
    EXPECT_NEAR(rhoA, 100.0, 0.1);
}

TEST_F(FieldMeasureTest, DipoleDipoleOnTwelveChannelsGivesEachChannelItsOwnValue)
{
    // A two-layer earth: the apparent resistivity changes with the spacing.
    sim::SimFieldLayout layout = sim::DefaultSimFieldLayout();
    layout.earth.model = sim::SimEarthSpec::Model::Layered;
    layout.earth.layers = {{50, 3}, {400, 0}};
    Stand(layout);
    // The current dipole at 1-2; the channels' inputs by the 12-channel wiring:
    // channels 0-3 on board 0 lines 2-9, 4-7 on board 2 (7 ends on board 3
    // line 2), 8-11 on board 3.
    Route(1, 0);
    Route(2, 1);
    struct Dipole {
        int m, n;
    };
    const Dipole dipoles[12] = {{3, 4},   {5, 6},   {7, 8},   {9, 10},  {33, 34}, {35, 36},
                                {37, 38}, {39, 49}, {49, 50}, {51, 52}, {53, 54}, {55, 56}};
    const int lines[12][2] = {{2, 3}, {4, 5}, {6, 7}, {8, 9}, {3, 4}, {5, 6},
                              {7, 8}, {9, 2}, {2, 3}, {4, 5}, {6, 7}, {8, 9}};
    for (int ch = 0; ch < 12; ++ch) {
        Route(dipoles[ch].m, lines[ch][0]);
        Route(dipoles[ch].n, lines[ch][1]);
    }
    ApplyRelays();
    SetUpConverters(0x0); // 5 V full scale: small far dipoles
    CurrentOn();
    ASSERT_TRUE(env.State().on);
    const auto codes = MeanCodes();
    const double amps = Physical(13, codes[13]);
    ASSERT_GT(amps, 0.001);
    auto x = [](int address) { return double(address - 1); }; // the default layout's positions
    for (int ch = 0; ch < 12; ++ch) {
        SCOPED_TRACE(ch);
        const double xm = x(dipoles[ch].m), xn = x(dipoles[ch].n);
        const double am = xm - x(1), bm = xm - x(2), an = xn - x(1), bn = xn - x(2);
        const double g = 1 / am - 1 / bm - 1 / an + 1 / bn;
        const double k = 2 * kPi / g;
        const double expected =
            k * (TwoLayerGreen(50, 400, 3, am) - TwoLayerGreen(50, 400, 3, bm) - TwoLayerGreen(50, 400, 3, an) +
                 TwoLayerGreen(50, 400, 3, bn));
        const double dv = Physical(ch, codes[size_t(ch)]);
        // Within 0.2 % and the rounding of the codes (no noise to average it out).
        EXPECT_NEAR(k * dv / amps, expected, expected * 2e-3 + std::fabs(k) * CodeStep(ch) / amps);
    }
    // The transmitter monitor: current times the load it set up on.
    EXPECT_NEAR(Physical(12, codes[12]), amps * env.State().loadOhm, amps * env.State().loadOhm * 2e-3);
}

TEST_F(FieldMeasureTest, SwappingTheElectrodesInTheLayoutSwapsWhatTheChannelsSee)
{
    auto measure = [&](sim::SimFieldLayout layout) {
        Stand(std::move(layout));
        Route(1, 0);
        Route(2, 1);
        Route(3, 2);
        Route(4, 3);
        Route(9, 8);
        Route(10, 9);
        ApplyRelays();
        SetUpConverters(0x0);
        CurrentOn();
        const auto codes = MeanCodes();
        return std::make_pair(Physical(0, codes[0]), Physical(3, codes[3]));
    };
    const auto straight = measure(sim::DefaultSimFieldLayout());
    // The same relays, with electrodes 3/4 and 9/10 standing in each other's places.
    sim::SimFieldLayout swapped = sim::DefaultSimFieldLayout();
    using sim::SimElectrodeRef;
    std::swap(swapped.electrodes[{SimElectrodeRef::kBoard, 3}], swapped.electrodes[{SimElectrodeRef::kBoard, 9}]);
    std::swap(swapped.electrodes[{SimElectrodeRef::kBoard, 4}], swapped.electrodes[{SimElectrodeRef::kBoard, 10}]);
    tx->Standby();
    const auto crossed = measure(swapped);
    EXPECT_GT(std::fabs(straight.first), 10 * std::fabs(straight.second));
    EXPECT_NEAR(crossed.first, straight.second, std::fabs(straight.second) * 2e-3);
    EXPECT_NEAR(crossed.second, straight.first, std::fabs(straight.first) * 2e-3);
}

TEST_F(FieldMeasureTest, TheLoadAndTheMissingContactComeFromTheRoutedElectrodes)
{
    sim::SimFieldLayout layout = sim::DefaultSimFieldLayout();
    layout.electrodes[{sim::SimElectrodeRef::kBoard, 6}].contact = false;
    layout.electrodes[{sim::SimElectrodeRef::kBoard, 5}].contactOhm = 2500;
    layout.electrodes[{sim::SimElectrodeRef::kBoard, 1}].contactOhm = 1000;
    Stand(layout);
    // Electrode 5 on A, electrode 1 (1 kohm) on B: both contacts and the
    // earth between, 2.5 k + 1 k - 2 rho / (2 pi 4 m).
    Route(5, 0);
    Route(1, 1);
    ApplyRelays();
    EXPECT_TRUE(CurrentOn());
    EXPECT_TRUE(env.State().on);
    const double expected = 2500 + 1000 - 2 * 100 / (2 * kPi * 4);
    EXPECT_NEAR(env.State().loadOhm, expected, expected * 1e-9);
    tx->Standby();

    // The dead electrode as a current electrode: no current can flow.
    for (auto& r : relays)
        r->SetAllWanted(false);
    Route(6, 0);
    Route(1, 1);
    ApplyRelays();
    EXPECT_FALSE(CurrentOn()); // the measure stops with "no contact"
    EXPECT_FALSE(env.State().on);
    EXPECT_TRUE(env.State().OpenCircuit());
}

TEST_F(FieldMeasureTest, TheInstrumentTerminalsAndARemoteElectrodeComeInOutside)
{
    // Lines 0-3 through every board's interconnect relays to the outside,
    // where C1, C2, P1 and P2 are plugged in.
    auto throughToOutside = [&] {
        for (auto& r : relays)
            for (int line = 0; line < 4; ++line)
                r->SetRelay(line + 1, 0, true);
        ApplyRelays();
    };
    struct Case {
        bool remoteB;
        double k; // geometric factor of A M N B at -1.5, -0.5, 0.5, 1.5 m (B at infinity when remote)
    };
    const Case cases[] = {
        {false, 2 * kPi / (1 / 1.0 - 1 / 2.0 - 1 / 2.0 + 1 / 1.0)},
        {true, 2 * kPi / (1 / 1.0 - 1 / 2.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remoteB);
        // The terminals as the VES spread lays them out.
        sim::SimFieldLayout layout;
        const double x[4] = {-1.5, 1.5, -0.5, 0.5};
        for (int t = 0; t < 4; ++t)
            layout.electrodes[{sim::kSimTerminalKind, t + 1}].position = sim::earth::EarthPoint{x[t], 0, 0};
        if (c.remoteB)
            layout.electrodes[{sim::kSimTerminalKind, sim::kTerminalC2}].position.reset();
        Stand(layout);
        throughToOutside();
        SetUpConverters();
        ASSERT_TRUE(CurrentOn());
        const auto codes = MeanCodes();
        const double amps = Physical(13, codes[13]);
        ASSERT_GT(amps, 0.001);
        EXPECT_NEAR(c.k * Physical(0, codes[0]) / amps, 100.0, 0.1);
        tx->Standby();
    }
}

TEST_F(FieldMeasureTest, TheContactTestFindsTheElectrodeWithoutContact)
{
    sim::SimFieldLayout layout = sim::DefaultSimFieldLayout();
    layout.electrodes[{sim::SimElectrodeRef::kBoard, 6}].contact = false;
    layout.electrodes[{sim::SimElectrodeRef::kBoard, 5}].contactOhm = 2500;
    layout.electrodes[{sim::SimElectrodeRef::kBoard, 1}].contactOhm = 1000;
    Stand(layout);
    views.settings.ElectrodeResistanceBadLimit = {5000, 300000};
    struct Case {
        int focus;
        int code; // 4 "OK", 2 "Fail"
    };
    // The focus on A, electrode 1 (1 kohm) on B.
    for (const Case c : {Case{5, 4}, Case{6, 2}}) {
        SCOPED_TRACE(c.focus);
        for (auto& r : relays)
            r->SetAllWanted(false);
        Route(c.focus, 0);
        Route(1, 1);
        ApplyRelays();
        ElectrodeTestResult result;
        bool started = false;
        {
            POLocker lock(__FILE__, __LINE__);
            started = tx->ElectrodeTestStart(kMeasure);
            tx->ElectrodeTestCheck(kMeasure, &result, nullptr);
            tx->ElectrodeTestStop();
        }
        EXPECT_TRUE(started);
        EXPECT_EQ(result.code, c.code);
        if (c.code == 4) {
            // Both contacts and the earth between: 2.5 k + 1 k - 2 rho / (2 pi 4 m).
            const double expected = 2500 + 1000 - 2 * 100 / (2 * kPi * 4);
            EXPECT_NEAR(result.resistance, expected, expected * 1e-6);
        }
    }
}

TEST_F(FieldMeasureTest, SamplesCarryTheCurrentOfTheirOwnInstant)
{
    Stand(sim::DefaultSimFieldLayout());
    Route(1, 0);
    Route(16, 1);
    Route(6, 2);
    Route(11, 3);
    ApplyRelays();
    SetUpConverters();
    Spi1DMA_LINUX35 reader("/dev/spi_slave_atmel0");
    const Clock::TimePoint gate = OpenStream(reader);
    env.Clock().Advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(CurrentOn()); // the set-up's own wait runs on the clock
    ASSERT_TRUE(env.State().on);
    const Clock::TimePoint on = env.State().autoSetupDone;
    env.Clock().Advance(std::chrono::milliseconds(500));
    fpga->Spi1(false);
    // Nothing was read while the current came on: the stream is computed
    // afterwards and must still switch at the right sample.
    std::vector<std::uint8_t> bytes;
    Drain(reader, bytes);
    reader.Close();
    long sample = -1, firstOn = -1;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t w;
        std::memcpy(&w, &bytes[i], 4);
        if (sim::SampleWordChannel(w) == 13 && ++sample >= 0 && firstOn < 0 && sim::SampleWordValue(w) != 0)
            firstOn = sample;
    }
    const double expected = std::chrono::duration<double>(on - gate).count() * 1000.0;
    EXPECT_GT(expected, 500);
    EXPECT_NEAR(double(firstOn), expected, 1.0);
}


// The earth's IP answers to the current where it flowed: after one pair has
// carried the current and the lines are switched to another pair and dipole,
// the decay the new dipole sees is the old path's (its transfer resistance to
// the new dipole), not the new path's.
TEST_F(FieldMeasureTest, TheIpDecayFollowsThePathThatCarriedTheCurrent)
{
    const double m = 0.2, tau = 1.0, rho = 100.0;
    sim::SimFieldLayout layout = sim::DefaultSimFieldLayout(); // electrode k at x = k - 1
    layout.effects.ipOn = true;
    layout.effects.ip.chargeability = m;
    layout.effects.ip.tauSec = tau;
    Stand(layout);
    Route(1, 0);
    Route(2, 1);
    Route(3, 2);
    Route(4, 3);
    ApplyRelays();
    SetUpConverters();
    Spi1DMA_LINUX35 reader("/dev/spi_slave_atmel0");
    const Clock::TimePoint gate = OpenStream(reader);
    std::vector<std::uint8_t> bytes;
    auto drain = [&] { Drain(reader, bytes); };
    ASSERT_TRUE(CurrentOn());
    const Clock::TimePoint on = env.State().autoSetupDone;
    const double amps = env.State().current;
    for (int k = 0; k < 8; ++k) { // charged up: 8 tau
        env.Clock().Advance(std::chrono::seconds(1));
        drain();
    }
    {
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects* po = PhaseObjects::Instance();
        for (int action : {PPrepare, PSync, PStarted, PFinish})
            po->OnPhase(kMeasure, PT_TXOFF, action, 40);
    }
    ASSERT_FALSE(env.State().on);
    const Clock::TimePoint off = env.State().currentChanges.back().at;
    // The next measure's wiring: current lines on 10 and 5, the dipole stays.
    for (int line : {0, 1})
        relays[0]->SetRelay(line + 1, line + 1, false);
    Route(10, 0);
    Route(5, 1);
    ApplyRelays();
    const Clock::TimePoint from = env.Clock().Now();
    env.Clock().Advance(std::chrono::milliseconds(500));
    fpga->Spi1(false);
    drain();
    reader.Close();

    // Transfer resistance of current electrodes at xa, xb to the dipole at 2, 3 m.
    auto transfer = [&](double xa, double xb) {
        auto inv = [](double p, double q) { return 1.0 / std::fabs(p - q); };
        return rho / (2 * kPi) * (inv(xa, 2) - inv(xb, 2) - inv(xa, 3) + inv(xb, 3));
    };
    const double oldPath = transfer(0, 1), newPath = transfer(9, 4);
    ASSERT_LT(oldPath * newPath, 0.0); // the two paths answer with opposite signs
    const double rate = 1000.0;
    double sum = 0, expected = 0;
    int count = 0;
    long sample = -1;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t w;
        std::memcpy(&w, &bytes[i], 4);
        if (sim::SampleWordChannel(w) != 0)
            continue;
        ++sample;
        const Clock::TimePoint t = gate + std::chrono::duration_cast<Clock::Duration>(
                                              std::chrono::duration<double>(double(sample) / rate));
        if (t < from)
            continue;
        const double sinceOff = std::chrono::duration<double>(t - off).count();
        const double sinceOn = std::chrono::duration<double>(t - on).count();
        sum += Physical(0, sim::SampleWordValue(w));
        expected += oldPath * amps * m * (std::exp(-sinceOff / tau) - std::exp(-sinceOn / tau));
        ++count;
    }
    ASSERT_GT(count, 400);
    EXPECT_NEAR(sum / count, expected / count, 0.005 * std::fabs(expected / count));
}

// A converter given a new range mid-stream: the samples taken before the
// instant of the change keep the old range, those after it have the new one
// (both read as the same voltage on their own range).
TEST_F(FieldMeasureTest, ARangeChangeTakesEffectAtItsInstant)
{
    Stand(sim::DefaultSimFieldLayout());
    Route(1, 0);
    Route(16, 1);
    Route(6, 2);
    Route(11, 3);
    ApplyRelays();
    SetUpConverters();
    ASSERT_TRUE(CurrentOn());
    Spi1DMA_LINUX35 reader("/dev/spi_slave_atmel0");
    const Clock::TimePoint gate = OpenStream(reader);
    env.Clock().Advance(std::chrono::milliseconds(500));
    const int oldRange = ranges[0];
    // Another range on the same inputs, finer but far above the third of a
    // volt this spread gives (other input switches, another attenuation).
    int newRange = -1;
    double newFsr = 0;
    for (const Range* r : adcs[0]->AllRanges()) {
        const bool sameInputs = (r->GetId() & ~0xF00) == (oldRange & ~0xF00);
        if (sameInputs && r->GetId() != oldRange && r->GetFsr() > 10 && (newRange < 0 || r->GetFsr() < newFsr)) {
            newRange = r->GetId();
            newFsr = r->GetFsr();
        }
    }
    ASSERT_GE(newRange, 0);
    const Clock::TimePoint before = env.Clock().Now();
    adcs[0]->SetRangeId(newRange, true, false);
    adcs[0]->PrepareRegisters();
    EXPECT_TRUE(adcs[0]->WriteAdcConfig(true));
    ASSERT_EQ(adcs[0]->GetCurrentRange()->GetId(), newRange);
    const Clock::TimePoint after = env.Clock().Now();
    env.Clock().Advance(std::chrono::milliseconds(500));
    fpga->Spi1(false);
    std::vector<std::uint8_t> bytes;
    Drain(reader, bytes);
    reader.Close();
    std::vector<double> codes;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t w;
        std::memcpy(&w, &bytes[i], 4);
        if (sim::SampleWordChannel(w) == 0)
            codes.push_back(sim::SampleWordValue(w));
    }
    ASSERT_GT(codes.size(), 900u);
    const Adc1256Range oldOne(0, oldRange), newOne(0, newRange);
    const double volts = Physical(0, codes.front());
    ASSERT_GT(std::fabs(volts), 0.01);
    ASSERT_LT(2 * std::fabs(volts), newOne.GetFsr());
    // Each sample read on the range it was taken on: the first on the old,
    // the last on the new; count those that read right on the old one.
    EXPECT_NEAR(newOne.ToPhysical(codes.back()), volts, 1e-3 * std::fabs(volts));
    long onOld = 0;
    for (double c : codes)
        if (std::fabs(oldOne.ToPhysical(c) - volts) < 1e-3 * std::fabs(volts))
            ++onOld;
    const double from = std::chrono::duration<double>(before - gate).count() * 1000.0;
    const double to = std::chrono::duration<double>(after - gate).count() * 1000.0;
    EXPECT_GE(double(onOld), from - 1);
    EXPECT_LE(double(onOld), to + 1);
}

} // namespace
} // namespace korvalin
