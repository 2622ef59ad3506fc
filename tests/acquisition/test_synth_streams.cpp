// The analyzer on the offline synthesiser's streams: the sequencer's own
// phase programmes of each measure mode over a Wenner spread on a
// half-space. The expected resistivity is the model's; the resistance is
// ρ / K with K = 2πa written out here.

#include "stream_fixture.h"

#include "sim/synth/stream_synth.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvalin {
namespace {

using namespace test;
namespace synth = sim::synth;

// Each case takes one measure mode from settings to finished values: the synthesiser turns the
// request into phases and words, the phases become the analyzer's plan, and Feed plays the words
// in. The plan, ranges, geometric factor and task id are set before Feed, since the values are
// read only after the whole stream has gone through. Synthesiser and analyzer share the same
// settings, and their full scales have to match channel by channel.
struct ModeCase {
    int mode;
    const char* name;
    // Whether the model earth is given chargeability, not whether the mode has IP windows: mode 6
    // gets windows below, yet stays uncharged and is held to the strict tolerance.
    bool ip;
};

class SynthModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SynthModes, WennerHalfSpaceGivesTheModelResistivity)
{
    const ModeCase c = GetParam();
    const double rho = 150.0, a = 5.0, m = 0.08, tau = 0.2;
    AcqSettings s = BaseSettings(c.mode);
    s.IP_WindowSecList.Clear();
    if (c.mode == 1 || c.mode == 6) {
        s.IP_WindowSecList.Add(0.02);
        s.IP_WindowSecList.Add(0.04);
        s.IP_WindowSecList.Add(0.08);
    }
    s.IP_OffTimeSec = 0.6;
    s.StackLimits = {2, 4};

    earth::HalfSpace model(rho);
    synth::SynthRequest req;
    req.settings = s;
    req.field.earth = &model;
    // Electrodes stand at 0, 5, 10 and 15 m. Current goes through the outer two (indices 0 and 3)
    // and the dipole reads the inner two, which is what makes K = 2πa hold.
    for (int e = 0; e < 4; ++e)
        req.field.electrodes.push_back({earth::EarthPoint{a * e, 0, 0}, 500.0, true});
    req.field.a = 0;
    req.field.b = 3;
    req.field.currentAmps = kAmps;
    synth::SynthChannel& ch0 = req.channels[0];
    ch0.kind = synth::SynthChannel::Kind::Dipole;
    ch0.m = 1;
    ch0.n = 2;
    ch0.fsr = 2.5;
    if (c.ip) {
        ch0.effects.ipOn = true;
        ch0.effects.ip.chargeability = m;
        ch0.effects.ip.tauSec = tau;
    }
    req.channels[12].kind = synth::SynthChannel::Kind::TxVoltage;
    req.channels[12].fsr = 600;
    req.channels[13].kind = synth::SynthChannel::Kind::TxCurrent;
    req.channels[13].fsr = 0.5;
    const synth::SynthStream st = synth::Synthesize(req);

    PlanAnalyzer an;
    an.settings = s;
    for (const synth::SynthPhase& p : st.phases) {
        PhaseInfo info(p.phaseType);
        info.id = p.id;
        info.polarity = p.polarity;
        info.durationSec = p.durationSec;
        info.sampleCount = p.samples;
        info.cycle = p.cycle;
        info.seriesType = p.seriesType;
        info.evaluateStacking = p.evaluateStacking;
        an.plan.push_back(info);
    }
    // Each scale is full range over 2^23 counts, so channel 0 gets 2.5 / 8388608, about 2.98e-7
    // per count. The numerators repeat the fsr values of the request; changing one alone skews the
    // results.
    const double counts = double(1 << 23);
    an.SetRange(0, 0x21, Scale(2.5 / counts, 0));
    an.SetRange(12, 0x01, Scale(600 / counts, 0));
    an.SetRange(13, 0x01, Scale(0.5 / counts, 0));
    an.datapointIds[0] = 100;
    an.txDatapointId = 100;
    const double K = 2 * M_PI * a;
    an.geometricFactor[0] = K;
    an.SetTaskId(1);
    Feed(an, st.words);

    // Value counts channels from one: the dipole on channel 0 is read as 1, the current on channel
    // 13 as 14.
    DPV rho_, r, i;
    ASSERT_TRUE(an.Value(14, DATATYPE_CURRENT, i)) << c.name;
    ASSERT_TRUE(an.Value(1, DATATYPE_RESISTANCE, r)) << c.name;
    ASSERT_TRUE(an.Value(1, DATATYPE_APP_RES, rho_)) << c.name;
    EXPECT_NEAR(i.DataValue, st.amps, st.amps * 1e-4) << c.name;
    if (!c.ip) {
        // With a = 5, K is about 31.4 m, so 150 ohm-m should give about 4.77 ohm.
        EXPECT_LT(Rel(r.DataValue, rho / K), 1e-4) << c.name;
        EXPECT_LT(Rel(rho_.DataValue, rho), 1e-4) << c.name;
    } else {
        // The decay of earlier pulses still sits in a RES pulse: within m.
        EXPECT_LT(Rel(rho_.DataValue, rho), m) << c.name;
        // Index 0 is the 0.02 s window and index 2 the 0.08 s one, the last added above.
        DPV ip0, ip2;
        ASSERT_TRUE(an.Value(1, DATATYPE_IP, ip0, 0)) << c.name;
        ASSERT_TRUE(an.Value(1, DATATYPE_IP, ip2, 2)) << c.name;
        // Chargeability decays from window to window and stays below m.
        EXPECT_GT(std::abs(ip0.DataValue), std::abs(ip2.DataValue)) << c.name;
        EXPECT_LT(std::abs(ip0.DataValue), m) << c.name;
    }
    EXPECT_EQ(an.states.back().state, kStateAnalysisFinished) << c.name;
    EXPECT_EQ(an.largeReports + an.lowReports + an.negativeReports, 0) << c.name;
}

// The names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Modes, SynthModes,
                         ::testing::Values(ModeCase{2, "RES", false}, ModeCase{4, "SP_RES", false},
                                           ModeCase{5, "SP_RES_IP", false}, ModeCase{1, "RES_IP", true}, ModeCase{6, "RES_IP100", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace korvalin
