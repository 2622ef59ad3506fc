// Synthesised sample streams: the sample word layout, the phase program of
// each measure mode and the voltages the words carry, checked against the
// word format, the phase order and closed-form potentials written out here.

#include "sim/synth/stream_synth.h"

#include "acqbase/phase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace korvalin::sim::synth {
namespace {

using earth::EarthPoint;
using Kind = SynthChannel::Kind;

struct Word {
    unsigned seq, ch;
    std::int32_t value;
};
struct Sample {
    std::vector<Word> data;
    unsigned mark = 0;
};

// The stream cut into samples by its closing words, straight from the bits.
std::vector<Sample> Decode(const std::vector<std::uint32_t>& words) {
    std::vector<Sample> out;
    Sample cur;
    for (std::uint32_t w : words) {
        const unsigned ch = (w >> 24) & 0xF, seq = w >> 28;
        std::int32_t v = static_cast<std::int32_t>(w & 0xFFFFFF);
        if (v & 0x800000)
            v -= 0x1000000;
        if (ch == 14) {
            cur.mark = (w >> 16) & 0xFF;
            cur.data.push_back({seq, ch, 0});
            out.push_back(cur);
            cur = Sample{};
        } else {
            cur.data.push_back({seq, ch, v});
        }
    }
    EXPECT_TRUE(cur.data.empty()) << "stream ends inside a sample";
    return out;
}

std::vector<int> Types(const SynthStream& s) {
    std::vector<int> t;
    for (const SynthPhase& p : s.phases)
        t.push_back(p.phaseType);
    return t;
}

// A 100 Ωm half-space, a Wenner array of 5 m on electrodes 0..3 (A M N B),
// channels: 0 on M–N, 12 the transmitter voltage, 13 the current.
struct Fixture {
    earth::HalfSpace hs{100};
    SynthRequest rq;
    Fixture(int mode) {
        rq.settings.SetMeasureMode(mode);
        for (int i = 0; i < 4; ++i)
            rq.field.electrodes.push_back({EarthPoint{5.0 * i, 0, 0}, 1000, true});
        rq.field.earth = &hs;
        rq.field.a = 0;
        rq.field.b = 3;
        rq.field.currentAmps = 0.05;
        rq.channels[0] = {Kind::Dipole, 1, 2, 1.0, 5.0, {}};
        rq.channels[12] = {Kind::TxVoltage, -1, -1, 0.1, 50.0, {}};
        rq.channels[13] = {Kind::TxCurrent, -1, -1, 1.0, 5.0, {}};
    }
};

TEST(StreamSynth, WordsFollowTheSampleLayoutAndDecodeToTheVoltages) {
    Fixture f(2);
    const SynthStream s = Synthesize(f.rq);
    EXPECT_EQ(s.channelMask, (1u << 0) | (1u << 12) | (1u << 13));
    const std::vector<Sample> samples = Decode(s.words);
    ASSERT_EQ(static_cast<std::int64_t>(samples.size()), s.samples);

    // Wenner, a = 5 m: ΔV = ρI/(2πa) per ampere; the load is both contacts
    // less twice the mutual potential of A and B (15 m apart).
    const double rho = 100, a = 5;
    const double transfer = rho / (2 * M_PI * a);
    const double load = 2000 - 2 * rho / (2 * M_PI * 15);
    EXPECT_NEAR(s.transferOhm[0], transfer, 1e-12);
    EXPECT_NEAR(s.loadOhm, load, 1e-9);

    unsigned seq[15] = {};
    std::size_t i = 0;
    for (const SynthPhase& p : s.phases) {
        ASSERT_GE(p.samples, 1);
        EXPECT_EQ(p.samples, p.sampleCount);
        for (int k = 0; k < p.samples; ++k, ++i) {
            const Sample& smp = samples[i];
            ASSERT_EQ(smp.data.size(), 4u);
            EXPECT_EQ(smp.mark, static_cast<unsigned>(p.id & 0xFF));
            const unsigned order[4] = {0, 12, 13, 14};
            for (int j = 0; j < 4; ++j) {
                EXPECT_EQ(smp.data[j].ch, order[j]);
                EXPECT_EQ(smp.data[j].seq, seq[order[j]]);
                seq[order[j]] = (seq[order[j]] + 1) & 0xF;
            }
            const double amps = p.currentOn ? 0.05 * p.txPolarity : 0.0;
            // Within one code of the voltage, the transmitter voltage (×0.1) and the current.
            EXPECT_NEAR(smp.data[0].value * 5.0 / 8388608, transfer * amps, 5.0 / 8388608);
            EXPECT_NEAR(smp.data[1].value * 50.0 / 8388608, 0.1 * load * amps, 50.0 / 8388608);
            EXPECT_NEAR(smp.data[2].value * 5.0 / 8388608, amps, 5.0 / 8388608);
        }
    }
    EXPECT_EQ(i, samples.size());
}

TEST(StreamSynth, ResModePhaseProgramAsTheSequencerRunsIt) {
    // Mode 2, no initial AGC, stacking done at the first full cycle.
    Fixture f(2);
    f.rq.settings.StackLimits = {1, 4};
    const SynthStream s = Synthesize(f.rq);
    const std::vector<int> want = {PT_INIT,   PT_TXSETUP, PT_AGCINIT,  PT_AGC,           PT_ACQDELAY,
                                   PT_RES,    PT_POLARITYSWITCH, PT_AGCINIT2, PT_AGC,     PT_ACQDELAY,
                                   PT_RES,    PT_RES,     PT_POLARITYSWITCH, PT_ACQDELAY, PT_RES,
                                   PT_TXOFF,  PT_DONE};
    EXPECT_EQ(Types(s), want);
    // Polarity: + for the first half-cycle, − for the next two, + again; the
    // last RES closes the cycle.
    const std::vector<int> resPol = {1, -1, -1, 1};
    std::vector<int> got;
    for (const SynthPhase& p : s.phases) {
        EXPECT_EQ(p.id, static_cast<int>(&p - &s.phases[0]) + 1);
        if (p.phaseType == PT_RES)
            got.push_back(p.polarity);
    }
    EXPECT_EQ(got, resPol);
    EXPECT_TRUE(s.phases[14].evaluateStacking);
    EXPECT_FALSE(s.phases[5].evaluateStacking);
    EXPECT_EQ(s.phases[1].seriesType, PT_RES); // first phase after the RES series opened
    EXPECT_EQ(s.phases[2].seriesType, PT_RES); // AGCInit reopens it
    EXPECT_EQ(s.phases[3].seriesType, 0);
    // Defaults: RES 0.5 s of 1000 Hz, ACQDELAY 0.3 s, switching phases 0 s but one sample.
    EXPECT_EQ(s.phases[5].sampleCount, 500);
    EXPECT_DOUBLE_EQ(s.phases[5].durationSec, 0.5);
    EXPECT_EQ(s.phases[4].sampleCount, 300);
    EXPECT_EQ(s.phases[6].sampleCount, 1);
    EXPECT_DOUBLE_EQ(s.phases[6].durationSec, 0.0);
}

TEST(StreamSynth, PhaseProgramsOfTheOtherModes) {
    struct Case {
        const char* name;
        int mode;
        bool snr;
        bool current;
        std::vector<int> want;
        bool initialAgc = false;
    } cases[] = {
        // Initial AGC over both polarities, then the half-cycles + − − +.
        {"RES with initial AGC", 2, false, true,
         {PT_INIT, PT_TXSETUP, PT_AGCINIT, PT_AGC, PT_ACQDELAY, PT_POLARITYSWITCH, PT_AGCINIT2, PT_AGC,
          PT_POLARITYSWITCH, PT_ACQDELAY, PT_RES, PT_POLARITYSWITCH, PT_ACQDELAY, PT_RES, PT_RES,
          PT_POLARITYSWITCH, PT_ACQDELAY, PT_RES, PT_TXOFF, PT_DONE},
         true},
        {"RES, IP", 1, false, true,
         {PT_INIT, PT_TXSETUP, PT_AGCINIT, PT_AGC, PT_ACQDELAY, PT_RES, PT_IP, PT_POLARITYSWITCH, PT_TXON,
          PT_AGCINIT2, PT_AGC, PT_ACQDELAY, PT_RES, PT_IP, PT_SPIP, PT_DONE}},
        // Full duty: the program's own TXOff leaves the flag set, so a second follows.
        {"RES, IP100%", 6, false, true,
         {PT_INIT, PT_TXSETUP, PT_AGCINIT, PT_AGC, PT_IPOFF, PT_TXON, PT_ACQDELAY, PT_RES, PT_POLARITYSWITCH,
          PT_ACQDELAY, PT_RES, PT_POLARITYSWITCH, PT_ACQDELAY, PT_RES, PT_TXOFF, PT_TXOFF, PT_DONE}},
        {"RES, IP100% with tail check", 6, true, true,
         {PT_INIT, PT_TXSETUP, PT_AGCINIT, PT_AGC, PT_IPOFF, PT_TXON, PT_ACQDELAY, PT_RES, PT_POLARITYSWITCH,
          PT_ACQDELAY, PT_RES, PT_POLARITYSWITCH, PT_ACQDELAY, PT_RES, PT_IP, PT_TXOFF, PT_DONE}},
        // SP with a current dipole: only the SP program, still closed by TXOff.
        {"SP", 3, false, true, {PT_INIT, PT_AGCINIT, PT_AGC, PT_SP, PT_TXOFF, PT_DONE}},
        {"RES, IP without current dipole", 1, false, false, {PT_INIT, PT_AGCINIT, PT_AGC, PT_SP, PT_DONE}},
    };
    for (const Case& c : cases) {
        Fixture f(c.mode);
        f.rq.settings.StackLimits = {1, 4};
        f.rq.settings.Measure_SNR = c.snr;
        f.rq.settings.DoInitialAGC = c.initialAgc;
        if (!c.current) {
            f.rq.field.a = f.rq.field.b = -1;
            f.rq.channels[12].kind = f.rq.channels[13].kind = Kind::Off;
        }
        const SynthStream s = Synthesize(f.rq);
        EXPECT_EQ(Types(s), c.want) << c.name;
        // Every sample carries the mark of its phase, and every mark is there.
        std::set<unsigned> marks;
        for (const Sample& smp : Decode(s.words))
            marks.insert(smp.mark);
        EXPECT_EQ(marks.size(), s.phases.size()) << c.name;
    }
}

TEST(StreamSynth, IpModeRecordsPolarityAndSwitchesTheCurrentOff) {
    Fixture f(1);
    f.rq.settings.StackLimits = {1, 4};
    const SynthStream s = Synthesize(f.rq);
    std::map<int, std::vector<std::pair<int, bool>>> byType; // type → (polarity, current on)
    for (const SynthPhase& p : s.phases)
        byType[p.phaseType].push_back({p.polarity, p.currentOn});
    using V = std::vector<std::pair<int, bool>>;
    EXPECT_EQ(byType[PT_RES], (V{{1, true}, {-1, true}}));
    EXPECT_EQ(byType[PT_IP], (V{{1, false}, {-1, false}}));
    EXPECT_EQ(byType[PT_POLARITYSWITCH], (V{{0, false}})); // not recorded; the current is off
    EXPECT_EQ(byType[PT_TXON], (V{{-1, true}}));
    EXPECT_EQ(byType[PT_SPIP], (V{{0, false}}));
    EXPECT_TRUE(s.phases[14].evaluateStacking); // the SPIP that closes the cycle
}

TEST(StreamSynth, ZeroLengthPhasesGetOneSampleEachWithTheirMark) {
    Fixture f(2);
    f.rq.settings.StackLimits = {2, 4};
    f.rq.plan.rangeChangeInFirstAgc = true;
    f.rq.plan.txSetupSteps = 2;
    f.rq.plan.firstPhaseId = 250; // the marks wrap past 255
    const SynthStream s = Synthesize(f.rq);
    const std::vector<Sample> samples = Decode(s.words);
    std::size_t i = 0;
    int zeroLength = 0;
    std::set<int> seen;
    for (const SynthPhase& p : s.phases) {
        if (p.durationSec == 0) {
            ++zeroLength;
            EXPECT_EQ(p.samples, 1) << p.id;
        }
        seen.insert(p.phaseType);
        for (int k = 0; k < p.samples; ++k, ++i)
            ASSERT_EQ(samples[i].mark, static_cast<unsigned>(p.id % 256)) << p.id;
    }
    EXPECT_TRUE(seen.count(PT_ADSETUP) && seen.count(PT_POLARITYSWITCH) && seen.count(PT_TXSETUP));
    EXPECT_GE(zeroLength, 6);
    EXPECT_EQ(s.phases.front().id, 250);
    EXPECT_GT(s.phases.back().id, 256);
}

TEST(StreamSynth, IpDecayAndDriftReachTheWords) {
    Fixture f(1);
    f.rq.settings.StackLimits = {1, 4};
    const double m = 0.1, tau = 0.2, sp = 0.004, drift = 1e-4;
    f.rq.channels[0].effects.ipOn = true;
    f.rq.channels[0].effects.ip = {m, tau, 1.0};
    f.rq.channels[0].effects.spOn = true;
    f.rq.channels[0].effects.spVolt = sp;
    f.rq.channels[0].effects.linearDriftOn = true;
    f.rq.channels[0].effects.driftVoltPerSec = drift;
    f.rq.firstSample = 123456; // a later measure of the session
    const SynthStream s = Synthesize(f.rq);
    const std::vector<Sample> samples = Decode(s.words);
    const double v0 = 100 / (2 * M_PI * 5) * 0.05; // Wenner primary voltage
    const double rate = 1000;
    // The current steps (sample counter, amps), read from the phase records.
    std::vector<std::pair<double, double>> steps;
    double last = 0;
    for (const SynthPhase& p : s.phases) {
        const double amps = p.currentOn ? 0.05 * p.txPolarity : 0.0;
        if (amps != last)
            steps.push_back({static_cast<double>(p.firstSample), amps - last});
        last = amps;
    }
    // V(n) = Σ ΔI_k R (1 − m e^{−(n−n_k)/(rate τ)}) + SP + drift·n/rate.
    auto want = [&](double n) {
        double v = 0;
        for (auto [nk, di] : steps)
            if (n >= nk)
                v += di / 0.05 * v0 * (1 - m * std::exp(-(n - nk) / (rate * tau)));
        return v + sp + drift * n / rate;
    };
    int checked = 0;
    for (const SynthPhase& p : s.phases)
        if (p.phaseType == PT_IP || p.phaseType == PT_RES)
            for (int k = 0; k < p.samples; k += 37, ++checked) {
                const double n = static_cast<double>(p.firstSample + k);
                const double got = samples[static_cast<std::size_t>(n - s.firstSample)].data[0].value * 5.0 / 8388608;
                ASSERT_NEAR(got, want(n), 5.0 / 8388608) << "phase " << p.id << " sample " << k;
            }
    EXPECT_GT(checked, 40);
}

TEST(StreamSynth, SaturationNoContactAndVoltageLimit) {
    Fixture f(2);
    f.rq.channels[0].fsr = 0.01; // far below the dipole voltage
    SynthStream s = Synthesize(f.rq);
    std::set<std::int32_t> ends;
    for (const Sample& smp : Decode(s.words))
        if (smp.data[0].value != 0)
            ends.insert(smp.data[0].value);
    EXPECT_EQ(ends, (std::set<std::int32_t>{-8388608, 8388607}));

    Fixture open(2);
    open.rq.field.electrodes[3].contact = false;
    s = Synthesize(open.rq);
    EXPECT_TRUE(std::isinf(s.loadOhm));
    EXPECT_EQ(s.amps, 0.0);
    for (const Sample& smp : Decode(s.words)) {
        EXPECT_EQ(smp.data[0].value, 0);
        EXPECT_EQ(smp.data[2].value, 0);
    }

    Fixture limited(2);
    limited.rq.settings.VoltageLimit.High = 20; // 0.05 A into ~2 kΩ would need ~100 V
    s = Synthesize(limited.rq);
    EXPECT_NEAR(s.amps * s.loadOhm, 20, 1e-9);

    Fixture bad(2);
    bad.rq.channels[0].m = 9;
    EXPECT_THROW(Synthesize(bad.rq), std::invalid_argument);
    bad.rq.channels[0].m = 1;
    bad.rq.field.earth = nullptr;
    EXPECT_THROW(Synthesize(bad.rq), std::invalid_argument);
}

} // namespace
} // namespace korvalin::sim::synth
