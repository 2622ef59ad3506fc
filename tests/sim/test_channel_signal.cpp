// Time behaviour of a receiver channel against the formulas of each effect.

#include "sim/earth/channel_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace korvalin::sim::earth {
namespace {

constexpr double kRate = 1000;

TEST(ChannelSignalIp, DebyeDecayOnSwitchOnAndSwitchOff) {
    const double r = 12.5, amps = 0.2, m = 0.08, tau = 0.25;
    ChannelEffects fx;
    fx.ipOn = true;
    // With the exponent at 1 the relaxation is a plain exponential, so each current step leaves
    // one decaying term and the expected value can be written in closed form.
    fx.ip = {m, tau, 1.0};
    CurrentWaveform cur;
    cur.Set(100, amps);
    cur.Set(600, 0.0);
    // V = R·I(t) − R·m·Σ ΔI_k e^{−(t−t_k)/τ}, written out per sample.
    auto want = [&](long n) {
        // Each edge adds its own step response from its own sample on, the edge sample included.
        // The time constant is 250 samples here.
        double v = 0;
        if (n >= 100)
            v += amps * (1 - m * std::exp(-(n - 100) / (kRate * tau)));
        if (n >= 600)
            v -= amps * (1 - m * std::exp(-(n - 600) / (kRate * tau)));
        return r * v;
    };
    ChannelSignal seq(fx, kRate);
    for (long n = 0; n < 1500; ++n)
        ASSERT_NEAR(seq.Value(n, r, cur), want(n), 1e-12) << n;
    EXPECT_NEAR(want(100), r * amps * (1 - m), 1e-15); // the jump to (1 − m)·V
    // At the switch-off 500 samples have passed, two time constants, so the remainder is 0.2·(1 −
    // e^−2), about 0.173 V.
    EXPECT_NEAR(want(600), r * amps * m * (1 - std::exp(-500 / (kRate * tau))), 1e-15);
    // A fresh object is sent backwards and forwards, from 1400 to 100 for instance, so nothing
    // remembered from an earlier call may leak into a later value.
    ChannelSignal jumps(fx, kRate); // any order gives the same values
    for (long n : {1400L, 100L, 599L, 600L, 601L, 50L, 1000L, 1001L})
        EXPECT_NEAR(jumps.Value(n, r, cur), want(n), 1e-12) << n;
}

TEST(ChannelSignalIp, ColeColeRelaxationMatchesItsClosedFormAtHalfExponent) {
    // E_{1/2}(−√x) = e^x·erfc(√x).
    for (double x : {1e-6, 1e-3, 0.1, 1.0, 3.0, 20.0, 400.0}) {
        const double want = std::exp(x) * std::erfc(std::sqrt(x));
        // The wanted value never exceeds 1, so the two factors multiply to 1 and the tolerance is
        // a plain absolute 1e-9.
        EXPECT_NEAR(ColeColeRelaxation(x, 0.5), want, 1e-9 * std::max(1.0, 1 / want) * want) << x;
    }
    EXPECT_NEAR(ColeColeRelaxation(2.0, 1.0), std::exp(-2.0), 1e-15);
    EXPECT_EQ(ColeColeRelaxation(0.0, 0.3), 1.0);
    EXPECT_THROW(ColeColeRelaxation(1.0, 0.0), std::invalid_argument);

    const double r = 4, amps = 1, m = 0.2, tau = 0.05;
    ChannelEffects fx;
    fx.ipOn = true;
    fx.ip = {m, tau, 0.5};
    CurrentWaveform cur;
    cur.Set(0, amps);
    cur.Set(400, 0);
    ChannelSignal sig(fx, kRate);
    for (long n : {1L, 10L, 399L, 400L, 401L, 450L, 900L}) {
        auto phi = [&](double t) { return std::exp(t / tau) * std::erfc(std::sqrt(t / tau)); };
        double want = amps * (1 - m * phi(n / kRate));
        if (n >= 400)
            want -= amps * (1 - m * phi((n - 400) / kRate));
        EXPECT_NEAR(sig.Value(n, r, cur), r * want, 1e-4 * r * m) << n;
    }
}

TEST(ChannelSignalBackground, SpDriftAndHumFollowTheSampleCounter) {
    ChannelEffects fx;
    fx.spOn = true;
    fx.spVolt = 0.015;
    fx.linearDriftOn = true;
    fx.driftVoltPerSec = 2e-4;
    fx.expDriftOn = true;
    fx.expDriftVolt = 0.003;
    fx.expDriftTauSec = 4;
    fx.humOn = true;
    fx.mainsHz = 50;
    fx.hum = {{1, 0.01, 0.3}, {3, 0.002, -1.0}};
    auto want = [&](long n) {
        const double t = n / kRate;
        return 0.015 + 2e-4 * t + 0.003 * std::exp(-t / 4) + 0.01 * std::sin(2 * M_PI * 50 * t + 0.3) +
               0.002 * std::sin(2 * M_PI * 150 * t - 1.0);
    };
    ChannelSignal sig(fx, kRate);
    for (long n = 0; n < 3000; ++n)
        ASSERT_NEAR(sig.Background(n), want(n), 1e-8) << n;
    // A pause in reading (a gap in the counter) does not hide the drift.
    for (long n : {100000L, 100001L, 5000000L, 7L})
        EXPECT_NEAR(sig.Background(n), want(n), 1e-8) << n;

    ChannelEffects off = fx;
    off.spOn = off.linearDriftOn = off.expDriftOn = off.humOn = false;
    ChannelSignal quiet(off, kRate);
    EXPECT_EQ(quiet.Background(1234), 0.0);
}

TEST(ChannelSignalBackground, SeededNoiseIsWhiteAndRepeatable) {
    ChannelEffects fx;
    fx.noiseOn = true;
    fx.noiseRmsVolt = 1e-3;
    fx.seed = 42;
    ChannelSignal a(fx, kRate, 3), b(fx, kRate, 3), other(fx, kRate, 4);
    // The three signals built above must keep seed 42; if they followed this change, the first
    // would match the reseeded one and the difference count would stay at zero.
    fx.seed = 43;
    ChannelSignal reseeded(fx, kRate, 3);
    const int n = 200000;
    double sum = 0, sq = 0, lag = 0, prev = 0;
    int diffSeed = 0, diffChannel = 0;
    for (int i = 0; i < n; ++i) {
        const double v = a.Background(i);
        sum += v;
        sq += v * v;
        lag += v * prev;
        prev = v;
        diffSeed += v != reseeded.Background(i);
        diffChannel += v != other.Background(i);
    }
    // Signal b has not been read before and a has gone far past 777, so equal values mean that the
    // noise depends on the index and not on the calls made.
    EXPECT_EQ(a.Background(777), b.Background(777));
    // Five standard errors of the mean, about 1.1e-5 V for 200000 samples.
    EXPECT_NEAR(sum / n, 0, 5 * 1e-3 / std::sqrt(n));
    EXPECT_NEAR(std::sqrt(sq / n), 1e-3, 0.01e-3);
    EXPECT_NEAR(lag / n / (sq / n), 0, 5 / std::sqrt(n)); // no correlation between neighbours
    EXPECT_GT(diffSeed, n - 10);
    EXPECT_GT(diffChannel, n - 10);
}

TEST(ChannelSignalBackground, SpikesAreRareFullHeightAndSeeded) {
    ChannelEffects fx;
    fx.spikesOn = true;
    fx.spikesPerSec = 2;
    fx.spikeVolt = 0.5;
    ChannelSignal sig(fx, kRate);
    const int n = 500000; // 500 s: about 1000 spikes
    int spikes = 0, up = 0;
    for (int i = 0; i < n; ++i) {
        const double v = sig.Background(i);
        if (v != 0) {
            ++spikes;
            EXPECT_EQ(std::fabs(v), 0.5);
            up += v > 0;
        }
    }
    // A random count around 1000 has a spread of about 32, so five of them allow 158 either way.
    // The sign is an even choice, with a spread of half the square root of the count.
    EXPECT_NEAR(spikes, 1000, 5 * std::sqrt(1000.0));
    EXPECT_NEAR(up, spikes / 2.0, 5 * std::sqrt(spikes / 4.0));
}

TEST(ChannelSignalBlock, BlocksGiveTheSampleBySampleValues) {
    for (double c : {1.0, 0.6}) {
        for (double rate : {1000.0, 1234.5}) { // a whole and a broken mains period
            ChannelEffects fx;
            fx.ipOn = fx.spOn = fx.linearDriftOn = fx.expDriftOn = fx.humOn = fx.noiseOn = fx.spikesOn = true;
            fx.ip = {0.1, 0.05, c};
            fx.spVolt = 0.01;
            fx.driftVoltPerSec = 1e-3;
            fx.expDriftVolt = 0.02;
            fx.hum = {{1, 0.003, 0.2}, {2, 0.001, 0}};
            fx.noiseRmsVolt = 1e-4;
            fx.spikesPerSec = 50;
            fx.spikeVolt = 0.1;
            CurrentWaveform cur;
            const long edges[] = {0, 300, 700, 1000};
            const double amps[] = {0.1, 0.0, -0.1, 0.0};
            for (int i = 0; i < 4; ++i)
                cur.Set(edges[i], amps[i]);
            ChannelSignal perSample(fx, rate), blocks(fx, rate);
            std::vector<double> out(1300);
            for (int i = 0; i < 4; ++i) {
                const long end = i + 1 < 4 ? edges[i + 1] : 1300;
                // Each block covers one stretch of constant current and passes that level along;
                // the last one runs from 1000 to 1300. A block crossing an edge would have a
                // single level for two currents.
                blocks.Block(edges[i], static_cast<int>(end - edges[i]), 3.0, amps[i], cur, out.data() + edges[i]);
            }
            // Noise and spikes are on as well, so the match needs them to be fixed by sample,
            // however the samples are grouped.
            for (long n = 0; n < 1300; ++n)
                ASSERT_NEAR(out[n], perSample.Value(n, 3.0, cur), 1e-12) << "c=" << c << " rate=" << rate << " n=" << n;
        }
    }
}

TEST(ChannelSignalSetup, RefusesImpossibleParameters) {
    ChannelEffects fx;
    EXPECT_THROW(ChannelSignal(fx, 0), std::invalid_argument);
    fx.ipOn = true;
    // Each set has one bad value among good ones: first the 1.0, then a time constant of zero,
    // then an exponent above 1.
    fx.ip = {1.0, 1, 1};
    EXPECT_THROW(ChannelSignal(fx, kRate), std::invalid_argument);
    fx.ip = {0.1, 0, 1};
    EXPECT_THROW(ChannelSignal(fx, kRate), std::invalid_argument);
    fx.ip = {0.1, 1, 1.5};
    EXPECT_THROW(ChannelSignal(fx, kRate), std::invalid_argument);
    CurrentWaveform w;
    w.Set(10, 1);
    // An edge may not go before the last one. The level holds from the edge sample itself, hence 0
    // at 9 and 1 at 10.
    EXPECT_THROW(w.Set(5, 0), std::invalid_argument);
    EXPECT_EQ(w.At(9), 0.0);
    EXPECT_EQ(w.At(10), 1.0);
}

} // namespace
} // namespace korvalin::sim::earth
