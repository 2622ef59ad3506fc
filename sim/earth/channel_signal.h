#ifndef KORVALIN_SIM_EARTH_CHANNEL_SIGNAL_H
#define KORVALIN_SIM_EARTH_CHANNEL_SIGNAL_H

// The time behaviour of one receiver channel: what its dipole sees at sample n
// beside the static earth response. Every effect is a function of the sample
// counter n (time t = n / sample rate), not of wall time, so a paused stream
// still shows the drift it would have had; each has its own switch.
//
//   primary   transfer resistance R times the injected current I(n)
//   IP        the polarisable earth's step response: a current step ΔI at n_k
//             gives R·ΔI·(1 − m·φ((t − t_k)/τ)), φ(x) = e^{−x} (Debye) or the
//             Cole–Cole relaxation E_c(−x^c) (Mittag-Leffler); so the voltage
//             jumps to (1 − m)·R·I at switch-on and creeps to R·I, and at
//             switch-off falls to m·R·I and decays
//   SP        constant offset
//   drift     linear (V/s) and exponential (V₀·e^{−t/τd})
//   hum       mains at 50/60 Hz with harmonics (amplitude and phase each)
//   noise     white, seeded, the same value for the same (seed, n)
//   spikes    rare single-sample spikes, seeded like the noise
//
// Sequential reads (n, n+1, ...) are cheap: the Debye decay and the
// exponential drift advance by one multiplication. Any other order is
// answered too, from scratch.

#include <cstdint>
#include <vector>

namespace korvalin::sim::earth {

// The injected current as a function of the sample counter: piecewise
// constant, changing at the listed samples (ascending), 0 before the first.
class CurrentWaveform {
public:
    struct Step {
        std::int64_t sample;
        double amps; // the current from this sample on
    };
    void Set(std::int64_t fromSample, double amps); // appends; fromSample ≥ the last one
    double At(std::int64_t n) const;
    const std::vector<Step>& Steps() const { return m_steps; }
    void Clear() { m_steps.clear(); }

private:
    std::vector<Step> m_steps;
};

struct IpParams {
    double chargeability = 0.0; // m, 0 ≤ m < 1 (V/V)
    double tauSec = 1.0;        // τ
    double c = 1.0;             // Cole–Cole exponent, 0 < c ≤ 1; 1 is the Debye decay
};

struct HumComponent {
    int harmonic = 1;   // multiple of the mains frequency
    double volt = 0;    // amplitude
    double phaseRad = 0;
};

struct ChannelEffects {
    bool ipOn = false;
    IpParams ip;

    bool spOn = false;
    double spVolt = 0;

    bool linearDriftOn = false;
    double driftVoltPerSec = 0;

    bool expDriftOn = false;
    double expDriftVolt = 0;
    double expDriftTauSec = 10;

    bool humOn = false;
    double mainsHz = 50;
    std::vector<HumComponent> hum;

    bool noiseOn = false;
    double noiseRmsVolt = 0;

    bool spikesOn = false;
    double spikesPerSec = 0; // mean rate
    double spikeVolt = 0;    // height; the sign is random

    std::uint64_t seed = 1; // noise and spikes
};

// The Cole–Cole relaxation φ(x) = E_c(−x^c), x ≥ 0 (E_c the one-parameter
// Mittag-Leffler function); c = 1 gives e^{−x}.
double ColeColeRelaxation(double x, double c);

class ChannelSignal {
public:
    // Throws std::invalid_argument for a rate that is not positive, m outside
    // [0, 1), τ ≤ 0 or c outside (0, 1].
    ChannelSignal(const ChannelEffects& effects, double sampleRateHz, int channel = 0);

    // Voltage of sample n for a channel whose transfer resistance is
    // transferOhm, under the current waveform.
    double Value(std::int64_t n, double transferOhm, const CurrentWaveform& current);

    // The parts, for callers that combine them themselves.
    // R·(I(n) − m·Σ ΔI_k φ(...)): the earth's response to the current.
    double Response(std::int64_t n, double transferOhm, const CurrentWaveform& current);
    // The same when the caller knows the current of sample n (= current.At(n)).
    double Response(std::int64_t n, double transferOhm, double ampsNow, const CurrentWaveform& current);
    // Everything that does not depend on the current.
    double Background(std::int64_t n);
    // Value() of the samples n0 … n0+count−1 into out, for a stretch in which
    // the current does not change after n0 (within one phase): the same
    // numbers, computed effect by effect over the block.
    void Block(std::int64_t n0, int count, double transferOhm, double amps, const CurrentWaveform& current,
               double* out);

    // The waveform read from was rebuilt: its running sums start again.
    void Forget()
    {
        m_decayN = -1;
        m_decayFor = nullptr;
    }

    // Unit-variance white noise of (seed, channel, n).
    double Noise(std::int64_t n) const;

    const ChannelEffects& Effects() const { return m_fx; }
    double SampleRate() const { return m_rate; }

private:
    double Relax(double x) const; // φ
    double DecaySum(std::int64_t n, const CurrentWaveform& current);
    double HumAt(std::int64_t n) const;
    double HumDirect(std::int64_t n) const;
    double Spike(std::int64_t n) const;

    ChannelEffects m_fx;
    double m_rate;
    int m_channel;

    // Cole–Cole: φ tabulated on a log grid of x.
    std::vector<double> m_table;
    double m_tableLogMin = 0, m_tableStep = 1;

    // Debye running state: Σ ΔI_k e^{−(n−n_k)/(rate·τ)} as of sample m_decayN,
    // covering the steps before m_decayNext.
    std::int64_t m_decayN = -1;
    std::size_t m_decayNext = 0;
    double m_decaySum = 0;
    double m_decayStep = 0; // e^{−1/(rate·τ)}
    const CurrentWaveform* m_decayFor = nullptr;
    std::size_t m_decaySteps = 0;

    // exponential drift running value
    std::int64_t m_expN = -1;
    double m_expValue = 0;
    double m_expStep = 0;

    // hum phase increments in 2⁻⁶⁴ turns per sample
    std::vector<std::uint64_t> m_humInc;
    std::vector<std::uint64_t> m_humPhase0;
    std::vector<double> m_humPeriod; // one mains period, when it is whole samples
    double m_spikeProbability = 0;
    std::uint64_t m_noiseKey = 0, m_spikeKey = 0;
};

} // namespace korvalin::sim::earth

#endif
