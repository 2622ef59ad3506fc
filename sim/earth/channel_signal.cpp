/*
 * Computes one channel's voltage for a sample number: transfer resistance times current, less a
 * relaxation sum over past current steps, plus a background of offset, drifts, hum, noise and
 * spikes. The constructor checks the parameters and prepares the decay factors, tables and random
 * keys that the other methods read. Hum, noise and spikes depend on the sample number alone, while
 * the relaxation sum and the exponential drift keep running state to make forward reading cheap.
 * Value handles single samples; Block fills a run at constant current with the same formulas and
 * shares that state.
 */
#include "sim/earth/channel_signal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace korvalin::sim::earth {
namespace {

// Each step is reversible in wrapping 64-bit arithmetic, so different inputs never give the same
// output, and neighbouring sample numbers come out unrelated.
std::uint64_t SplitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Key of one random stream of one channel; a sample's bits are
// SplitMix(key ^ n), so any sample can be drawn on its own.
std::uint64_t StreamKey(std::uint64_t seed, std::uint64_t channel, std::uint64_t stream) {
    // The seed is mixed before the channel enters. A plain seed ^ channel would give seed 1,
    // channel 0 the same stream as seed 0, channel 1.
    return SplitMix(SplitMix(seed ^ (stream << 56)) ^ channel);
}

// sin over one turn in 1024 steps; between entries sin(a + b) =
// sin a·cos b + cos a·sin b with short series for the small b (|b| < 2π/2048):
// good to about 1e-11.
constexpr int kSinBits = 10;
const std::array<double, (1 << kSinBits)>& SinTable() {
    static const auto table = [] {
        std::array<double, (1 << kSinBits)> t{};
        for (int i = 0; i < (1 << kSinBits); ++i)
            t[i] = std::sin(2 * M_PI * i / (1 << kSinBits));
        return t;
    }();
    return table;
}

// sin of a phase given in 2⁻⁶⁴ turns.
double SinTurns(std::uint64_t phase) {
    const auto& t = SinTable();
    constexpr int kShift = 64 - kSinBits;
    // Adding half an entry rounds to the nearest one. Just below a full turn the sum wraps to
    // entry 0, and the signed cast below makes the rest a small negative angle.
    const std::uint64_t i = (phase + (1ull << (kShift - 1))) >> kShift; // nearest entry
    const std::int64_t rest = static_cast<std::int64_t>(phase - (i << kShift));
    const double b = static_cast<double>(rest) * (2 * M_PI / 18446744073709551616.0);
    const double b2 = b * b;
    // The cosine is the sine a quarter turn, 256 entries, further on. The mask wraps the index:
    // 900 + 256 becomes 132.
    const double sa = t[i & ((1 << kSinBits) - 1)], ca = t[(i + (1 << kSinBits) / 4) & ((1 << kSinBits) - 1)];
    return sa * (1 - b2 * (0.5 - b2 / 24)) + ca * b * (1 - b2 / 6);
}

// Cole–Cole relaxation by its spectral integral (a completely monotone
// function for 0 < c < 1):
//   E_c(−x^c) = (sin cπ / π) ∫₀^∞ e^{−ux} u^{c−1} / (u^{2c} + 2u^c cos cπ + 1) du,
// with u = e^s, by the trapezoidal rule, which converges geometrically here;
// the step keeps well inside the strip free of the integrand's poles
// (|Im s| < π(1 − c)/c).
double ColeColeIntegral(double x, double c) {
    const double cosc = std::cos(c * M_PI);
    const double strip = M_PI * (1 - c) / c;
    // The strip narrows as c nears 1, and the step with it: c = 0.5 gives 0.1, c = 0.9 about 0.05.
    const double h = std::min(0.1, strip / 7);
    // At s = ±45/c the factor in u has fallen to about e^-45, so the tails left out are
    // negligible.
    const double lo = -45 / c;
    double hi = 45 / c;
    // Beyond u = 50/x the factor e^(-ux) is below e^-50, so a large x ends the sum early.
    if (x > 0)
        hi = std::min(hi, std::log(50 / x));
    double sum = 0;
    for (double s = lo; s <= hi; s += h) {
        const double e = std::exp(c * s);
        sum += std::exp(-x * std::exp(s)) * e / (e * e + 2 * e * cosc + 1);
    }
    return sum * h * std::sin(c * M_PI) / M_PI;
}

constexpr double kTableLogMin = -8; // log10 x
constexpr double kTableLogMax = 6;
constexpr int kTablePerDecade = 64;

} // namespace

double ColeColeRelaxation(double x, double c) {
    if (!(c > 0 && c <= 1))
        throw std::invalid_argument("Cole-Cole exponent must lie in (0, 1]");
    if (x <= 0)
        return 1.0;
    // At c = 1 the strip and the step would be zero and the integration loop would never end. The
    // relaxation is a plain exponential there, and it stands in from 0.999 on.
    if (c >= 0.999)
        return std::exp(-x);
    return std::clamp(ColeColeIntegral(x, c), 0.0, 1.0);
}

// ---- current waveform -------------------------------------------------------------

void CurrentWaveform::Set(std::int64_t fromSample, double amps) {
    // At searches the steps by bisection and DecaySum stops at the first later one, so the samples
    // must ascend. Setting the last sample again replaces its current instead of adding a second
    // step.
    if (!m_steps.empty() && fromSample < m_steps.back().sample)
        throw std::invalid_argument("current steps must come in order");
    if (!m_steps.empty() && m_steps.back().sample == fromSample)
        m_steps.back().amps = amps;
    else
        m_steps.push_back({fromSample, amps});
}

// The step in force is the one before the first later step. With 1 A from sample 0 and 0 A from
// 100, sample 99 gives 1 and sample 100 gives 0; before the first step the current is 0.
double CurrentWaveform::At(std::int64_t n) const {
    auto it = std::upper_bound(m_steps.begin(), m_steps.end(), n,
                               [](std::int64_t v, const Step& s) { return v < s.sample; });
    return it == m_steps.begin() ? 0.0 : std::prev(it)->amps;
}

// ---- channel signal ---------------------------------------------------------------

ChannelSignal::ChannelSignal(const ChannelEffects& effects, double sampleRateHz, int channel)
    : m_fx(effects), m_rate(sampleRateHz), m_channel(channel) {
    // The negated test rejects NaN as well as zero and negative rates.
    if (!(m_rate > 0) || !std::isfinite(m_rate))
        throw std::invalid_argument("sample rate must be positive");
    const IpParams& ip = m_fx.ip;
    if (m_fx.ipOn) {
        if (!(ip.chargeability >= 0 && ip.chargeability < 1) || !(ip.tauSec > 0) || !(ip.c > 0 && ip.c <= 1))
            throw std::invalid_argument("IP: 0 <= m < 1, tau > 0, 0 < c <= 1");
        // What one sample leaves of a decay: at 1000 Hz with a time constant of 0.1 s, exp(-0.01),
        // about 0.99.
        m_decayStep = std::exp(-1.0 / (m_rate * ip.tauSec));
        // An empty table is the mark for plain exponential decay, which Relax, DecaySum and Block
        // all test.
        if (ip.c < 0.999) {
            // Fourteen decades at 64 steps each, plus the end point: 897 entries, so the costly
            // integral runs only here.
            const int n = static_cast<int>((kTableLogMax - kTableLogMin) * kTablePerDecade) + 1;
            m_tableLogMin = kTableLogMin;
            m_tableStep = 1.0 / kTablePerDecade;
            m_table.resize(n);
            for (int i = 0; i < n; ++i)
                m_table[i] = ColeColeRelaxation(std::pow(10.0, m_tableLogMin + i * m_tableStep), ip.c);
        }
    }
    if (m_fx.expDriftOn) {
        if (!(m_fx.expDriftTauSec > 0))
            throw std::invalid_argument("exponential drift needs tau > 0");
        m_expStep = std::exp(-1.0 / (m_rate * m_fx.expDriftTauSec));
    }
    if (m_fx.humOn) {
        // Phases in 2⁻⁶⁴ turns, so that n·increment wraps exactly and any
        // sample is found without accumulating anything.
        constexpr double kTurn = 18446744073709551616.0;
        for (const HumComponent& h : m_fx.hum) {
            const double turnsPerSample = h.harmonic * m_fx.mainsHz / m_rate;
            // Whole turns don't change a sine, so only the fraction is kept: 50 Hz at 1000 Hz
            // advances 0.05 turn per sample.
            const long double frac = turnsPerSample - std::floor(turnsPerSample);
            m_humInc.push_back(static_cast<std::uint64_t>(frac * static_cast<long double>(kTurn)));
            double p = h.phaseRad / (2 * M_PI);
            // Brings negative phases into the range 0 to 1 before the unsigned cast; -π/2 becomes
            // 0.75 turn.
            p -= std::floor(p);
            m_humPhase0.push_back(static_cast<std::uint64_t>(static_cast<long double>(p) * kTurn));
        }
        // At the usual rates a mains period is a whole number of samples:
        // one period tabulated serves every sample.
        const double period = m_rate / m_fx.mainsHz;
        const double whole = std::round(period);
        // 1000 Hz with 50 Hz mains gives 20 entries; 60 Hz gives 16.67 samples, so no table is
        // made. The fill must call HumDirect, since HumAt would read the table being filled.
        if (whole >= 1 && whole <= 1 << 16 && std::fabs(period - whole) < 1e-9 * period) {
            m_humPeriod.resize(static_cast<std::size_t>(whole));
            for (std::size_t i = 0; i < m_humPeriod.size(); ++i)
                m_humPeriod[i] = HumDirect(static_cast<std::int64_t>(i));
        }
    }
    m_noiseKey = StreamKey(m_fx.seed, static_cast<std::uint64_t>(m_channel), 1);
    m_spikeKey = StreamKey(m_fx.seed, static_cast<std::uint64_t>(m_channel), 2);
    // The chance of a spike in one sample; the clamp makes a spike rate above the sample rate mean
    // one in every sample.
    if (m_fx.spikesOn)
        m_spikeProbability = std::clamp(m_fx.spikesPerSec / m_rate, 0.0, 1.0);
}

double ChannelSignal::Relax(double x) const {
    if (m_table.empty())
        return std::exp(-x);
    if (x <= 0)
        return 1.0;
    const double c = m_fx.ip.c;
    const double l = std::log10(x);
    if (l < m_tableLogMin) // φ ≈ 1 − x^c/Γ(1+c)
        return 1.0 - std::pow(x, c) / std::tgamma(1 + c);
    // Position in table steps, interpolated linearly between neighbours: x = 1 gives (0 + 8) · 64
    // = 512, exactly on an entry.
    const double pos = (l - m_tableLogMin) / m_tableStep;
    const std::size_t i = static_cast<std::size_t>(pos);
    if (i + 1 >= m_table.size()) // φ ≈ x^{−c}/Γ(1−c)
        return std::pow(x, -c) / std::tgamma(1 - c);
    const double f = pos - static_cast<double>(i);
    return m_table[i] + (m_table[i + 1] - m_table[i]) * f;
}

// Sums each current change up to sample n times its relaxation since then. A single 1 A step gives
// 1 at its own sample and fades towards 0.
double ChannelSignal::DecaySum(std::int64_t n, const CurrentWaveform& current) {
    const auto& steps = current.Steps();
    const double perSample = 1.0 / (m_rate * m_fx.ip.tauSec);
    if (!m_table.empty()) { // Cole–Cole: no recursion, sum every past step
        double sum = 0, prev = 0;
        for (const auto& s : steps) {
            if (s.sample > n)
                break;
            sum += (s.amps - prev) * Relax((n - s.sample) * perSample);
            prev = s.amps;
        }
        return sum;
    }
    // Debye: advance the running sum when reading on, else start again.
    const bool sameWave = m_decayFor == &current && m_decaySteps <= steps.size() &&
                          (m_decayNext >= steps.size() || steps[m_decayNext].sample > m_decayN);
    // The running sum can go on only forwards, on the same waveform, with the next pending step
    // still ahead of the last sample read. After sample 100, sample 101 takes one multiplication,
    // while 99 or 165 starts afresh; the limit of 64 bounds the catching up.
    if (!sameWave || m_decayN < 0 || n < m_decayN || n - m_decayN > 64) {
        double sum = 0, prev = 0;
        std::size_t k = 0;
        for (; k < steps.size() && steps[k].sample <= n; ++k) {
            sum += (steps[k].amps - prev - 0.0) * std::exp(-(n - steps[k].sample) * perSample);
            prev = steps[k].amps;
        }
        m_decaySum = sum;
        m_decayNext = k;
    } else {
        // Decay comes before the new step is added, so a step counts in full at its own sample, as
        // in the direct sum above.
        for (std::int64_t m = m_decayN + 1; m <= n; ++m) {
            m_decaySum *= m_decayStep;
            while (m_decayNext < steps.size() && steps[m_decayNext].sample == m) {
                const double prev = m_decayNext > 0 ? steps[m_decayNext - 1].amps : 0.0;
                m_decaySum += steps[m_decayNext].amps - prev;
                ++m_decayNext;
            }
        }
    }
    m_decayN = n;
    m_decayFor = &current;
    m_decaySteps = steps.size();
    return m_decaySum;
}

double ChannelSignal::Response(std::int64_t n, double transferOhm, const CurrentWaveform& current) {
    return Response(n, transferOhm, current.At(n), current);
}

double ChannelSignal::Response(std::int64_t n, double transferOhm, double i, const CurrentWaveform& current) {
    if (!m_fx.ipOn || m_fx.ip.chargeability == 0)
        return transferOhm * i;
    // With 10 ohm, chargeability 0.1 and 1 A switched on, the voltage starts at 9 V and climbs to
    // 10 V. Switched off after a long time, the sum is near -1, which leaves 1 V fading to zero.
    return transferOhm * (i - m_fx.ip.chargeability * DecaySum(n, current));
}

double ChannelSignal::HumAt(std::int64_t n) const {
    // Needs n >= 0: a negative remainder would index outside the table.
    if (!m_humPeriod.empty())
        return m_humPeriod[static_cast<std::size_t>(n % static_cast<std::int64_t>(m_humPeriod.size()))];
    return HumDirect(n);
}

double ChannelSignal::HumDirect(std::int64_t n) const {
    double v = 0;
    for (std::size_t k = 0; k < m_humInc.size(); ++k) {
        // The product wraps modulo one turn, which drops whole turns exactly, so a late sample is
        // as accurate as an early one.
        const std::uint64_t phase = static_cast<std::uint64_t>(n) * m_humInc[k] + m_humPhase0[k];
        v += m_fx.hum[k].volt * SinTurns(phase);
    }
    return v;
}

double ChannelSignal::Noise(std::int64_t n) const {
    // Eight 16-bit uniforms: mean 4, variance 8/12; rescaled to unit variance.
    const std::uint64_t h1 = SplitMix(m_noiseKey ^ static_cast<std::uint64_t>(n));
    // Hashing the first word again supplies the other four 16-bit pieces.
    const std::uint64_t h2 = SplitMix(h1);
    std::uint64_t s = 0;
    for (int k = 0; k < 4; ++k)
        s += ((h1 >> (16 * k)) & 0xFFFF) + ((h2 >> (16 * k)) & 0xFFFF);
    // Each piece averages half a unit of 1/65536 below 0.5, which the added 4/65536 makes up over
    // eight pieces. The result stays within about ±4.9, so the noise has no extreme tails.
    return (static_cast<double>(s) * (1.0 / 65536.0) - 4.0 + 4.0 / 65536.0) * 1.2247448713915890; // √(12/8)
}

double ChannelSignal::Background(std::int64_t n) {
    double v = 0;
    if (m_fx.spOn)
        v += m_fx.spVolt;
    if (m_fx.linearDriftOn)
        v += m_fx.driftVoltPerSec / m_rate * static_cast<double>(n);
    if (m_fx.expDriftOn) {
        // The next sample takes one multiplication, the same sample reuses the value, and a jump
        // computes it afresh.
        if (m_expN >= 0 && n == m_expN + 1)
            m_expValue *= m_expStep;
        else if (n != m_expN)
            m_expValue = std::exp(-static_cast<double>(n) / m_rate / m_fx.expDriftTauSec);
        m_expN = n;
        v += m_fx.expDriftVolt * m_expValue;
    }
    if (m_fx.humOn)
        v += HumAt(n);
    if (m_fx.noiseOn)
        v += m_fx.noiseRmsVolt * Noise(n);
    if (m_fx.spikesOn && m_spikeProbability > 0)
        v += Spike(n);
    return v;
}

double ChannelSignal::Spike(std::int64_t n) const {
    const std::uint64_t h = SplitMix(m_spikeKey ^ static_cast<std::uint64_t>(n));
    // The top 53 bits form a number in [0, 1) for the chance; the sign comes from the lowest bit,
    // which is not among them.
    if ((h >> 11) * (1.0 / 9007199254740992.0) < m_spikeProbability)
        return (h & 1) ? m_fx.spikeVolt : -m_fx.spikeVolt;
    return 0.0;
}

// The current must hold at amps over the whole run: the caller has to split runs where the
// waveform steps, because the exponential branch looks at the steps only for the first sample.
void ChannelSignal::Block(std::int64_t n0, int count, double transferOhm, double amps,
                          const CurrentWaveform& current, double* out) {
    if (count <= 0)
        return;
    // The earth's response.
    if (!m_fx.ipOn || m_fx.ip.chargeability == 0) {
        std::fill(out, out + count, transferOhm * amps);
    } else if (m_table.empty()) {
        const double m = m_fx.ip.chargeability;
        // Brings the running state up to n0, including a step at n0 itself; after that each sample
        // is one multiplication.
        double d = DecaySum(n0, current);
        out[0] = transferOhm * (amps - m * d);
        for (int k = 1; k < count; ++k) {
            d *= m_decayStep;
            out[k] = transferOhm * (amps - m * d);
        }
        if (count > 1) { // the running state as if read sample by sample
            m_decayN = n0 + count - 1;
            m_decaySum = d;
        }
    } else {
        for (int k = 0; k < count; ++k)
            out[k] = Response(n0 + k, transferOhm, amps, current);
    }
    // The background, one effect at a time.
    if (m_fx.spOn)
        for (int k = 0; k < count; ++k)
            out[k] += m_fx.spVolt;
    if (m_fx.linearDriftOn) {
        const double perSample = m_fx.driftVoltPerSec / m_rate;
        for (int k = 0; k < count; ++k)
            out[k] += perSample * static_cast<double>(n0 + k);
    }
    if (m_fx.expDriftOn) {
        // Uses the same running value as Background, so Block and Value calls can follow one
        // another without a fresh exponential.
        for (int k = 0; k < count; ++k) {
            const std::int64_t n = n0 + k;
            if (m_expN >= 0 && n == m_expN + 1)
                m_expValue *= m_expStep;
            else if (n != m_expN)
                m_expValue = std::exp(-static_cast<double>(n) / m_rate / m_fx.expDriftTauSec);
            m_expN = n;
            out[k] += m_fx.expDriftVolt * m_expValue;
        }
    }
    if (m_fx.humOn) {
        if (!m_humPeriod.empty()) {
            const std::size_t p = m_humPeriod.size();
            // One remainder for the first sample, then a counter that wraps at the period; n0 must
            // not be negative.
            std::size_t i = static_cast<std::size_t>(n0 % static_cast<std::int64_t>(p));
            for (int k = 0; k < count; ++k) {
                out[k] += m_humPeriod[i];
                if (++i == p)
                    i = 0;
            }
        } else {
            for (int k = 0; k < count; ++k)
                out[k] += HumDirect(n0 + k);
        }
    }
    if (m_fx.noiseOn)
        for (int k = 0; k < count; ++k)
            out[k] += m_fx.noiseRmsVolt * Noise(n0 + k);
    if (m_fx.spikesOn && m_spikeProbability > 0)
        for (int k = 0; k < count; ++k)
            out[k] += Spike(n0 + k);
}

// The response is worked out first and the background added; both may move running state, so even
// reading a value changes the object.
double ChannelSignal::Value(std::int64_t n, double transferOhm, const CurrentWaveform& current) {
    return Response(n, transferOhm, current) + Background(n);
}

} // namespace korvalin::sim::earth
