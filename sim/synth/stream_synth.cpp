/*
 * Turns a request into the converter words of a whole measuring pass, together with the values a
 * test can expect to find in them. The work runs in a fixed order: indices and full scales are
 * checked, the transmitter current and transfer resistances are solved from the earth model, the
 * phase plan is laid out on the sample counter, and only then are voltages generated and packed.
 * Current, load and transfer resistances are stored in the result first and read back from there
 * by the sample loop, so the reported truth and the stream share one source.
 */
#include "sim/synth/stream_synth.h"

#include "sim/sample_words.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>

namespace korvalin::sim::synth {
namespace {

constexpr double kCodeScale = 8388608.0; // 2²³

// A negative index gives an empty position, which stands for a pole at infinity. The upper bound
// must have been checked by CheckIndex before, as the vector access here does not check it.
earth::Pole PoleOf(const SynthField& f, int i) {
    if (i < 0)
        return std::nullopt;
    return f.electrodes[static_cast<std::size_t>(i)].position;
}

// Rejects only indices past the end; negative ones pass because they mean a remote pole or no
// current dipole.
void CheckIndex(const SynthField& f, int i, const char* what) {
    if (i >= static_cast<int>(f.electrodes.size()))
        throw std::invalid_argument(what);
}

} // namespace

namespace {

// The code of a value given in full scales (the converter saturates).
inline std::int32_t UnitToCode(double unit) {
    const double c = unit * kCodeScale;
    // Only NaN differs from itself. It would fail both limit comparisons below and reach the
    // integer cast, where the result is undefined.
    if (!(c == c))
        return 0;
    if (c >= kSampleValueMax)
        return kSampleValueMax;
    if (c <= kSampleValueMin)
        return kSampleValueMin;
    // The cast truncates toward zero, so half a code is added away from zero first: 2.5 becomes 3
    // and -2.5 becomes -3.
    return static_cast<std::int32_t>(c >= 0 ? c + 0.5 : c - 0.5); // to the nearest code
}

} // namespace

std::int32_t ValueToCode(double value, double fsr) { return UnitToCode(value / fsr); }

// One code at a full scale of 5 is about 0.6 millionths of a unit. The way back from a saturated
// code gives the limit, not the original value.
double CodeToValue(std::int32_t code, double fsr) { return code * (fsr / kCodeScale); }

SynthStream Synthesize(const SynthRequest& rq) {
    const SynthField& field = rq.field;
    const bool current = field.a >= 0;
    CheckIndex(field, field.a, "current electrode A out of range");
    CheckIndex(field, field.b, "current electrode B out of range");
    // Channels that measure only the transmitter need the earth model too, since its load comes
    // from there.
    bool needEarth = current;
    for (const SynthChannel& ch : rq.channels) {
        if (ch.kind == SynthChannel::Kind::Off)
            continue;
        // Written as a negated comparison so that NaN is refused as well. Channels that are off
        // were skipped above, so their full scale may hold anything.
        if (!(ch.fsr > 0) || !std::isfinite(ch.fsr))
            throw std::invalid_argument("channel full scale must be positive");
        if (ch.kind == SynthChannel::Kind::Dipole) {
            CheckIndex(field, ch.m, "dipole electrode M out of range");
            CheckIndex(field, ch.n, "dipole electrode N out of range");
            needEarth = true;
        }
    }
    if (needEarth && !field.earth)
        throw std::invalid_argument("the field needs an earth model");

    SynthStream out;
    out.sampleRateHz = rq.settings.GetEffectiveSampleRateHz();
    out.firstSample = rq.firstSample;

    // The transmitter: the requested current unless its voltage limit holds
    // it back; an open circuit (no contact) takes no current at all.
    double openVolts = 0;
    if (current) {
        const earth::Electrode ideal{std::nullopt, 0.0, true};
        const earth::Electrode& ea = field.electrodes[static_cast<std::size_t>(field.a)];
        const earth::Electrode& eb = field.b >= 0 ? field.electrodes[static_cast<std::size_t>(field.b)] : ideal;
        out.loadOhm = earth::LoadResistance(*field.earth, ea, eb);
        const double vmax = rq.settings.VoltageLimit.High;
        out.amps = field.currentAmps;
        // With a limit of 400 V, 0.1 A into 5000 ohms would need 500 V, so 0.08 A flows. The
        // negated test also catches the NaN of zero current times an infinite load, which ends as
        // 0 A. A limit of zero or less leaves the request as it is.
        if (vmax > 0 && !(out.amps * out.loadOhm <= vmax))
            out.amps = std::isfinite(out.loadOhm) && out.loadOhm > 0 ? vmax / out.loadOhm : 0.0;
        if (!std::isfinite(out.loadOhm))
            openVolts = vmax;
    }
    for (int c = 0; c < kSynthChannels; ++c) {
        const SynthChannel& ch = rq.channels[c];
        if (ch.kind == SynthChannel::Kind::Off)
            continue;
        out.channelMask |= static_cast<std::uint16_t>(1u << c);
        if (ch.kind == SynthChannel::Kind::Dipole && current)
            out.transferOhm[c] = earth::TransferResistance(*field.earth, PoleOf(field, field.a),
                                                           PoleOf(field, field.b), PoleOf(field, ch.m),
                                                           PoleOf(field, ch.n));
    }

    // Phases, their samples and the current waveform.
    PlanOptions plan = rq.plan;
    // Overrides the caller's plan option, so that the phases agree with the field's current
    // dipole.
    plan.currentDipole = current;
    earth::CurrentWaveform wave;
    std::int64_t n = rq.firstSample;
    for (const PlannedPhase& p : PlanPass(rq.settings, plan)) {
        SynthPhase sp;
        static_cast<PlannedPhase&>(sp) = p;
        // Phases follow each other without a gap: each starts at the counter where the one before
        // ended. The waveform gets the same start, and is complete before the first block is
        // generated.
        sp.firstSample = n;
        sp.samples = p.sampleCount;
        sp.amps = current && p.currentOn ? p.txPolarity * out.amps : 0.0;
        wave.Set(n, sp.amps);
        n += sp.samples;
        out.phases.push_back(sp);
    }
    out.samples = n - rq.firstSample;

    // Entries of channels that are off stay null; the sample loop leaves its switch before
    // touching them.
    std::vector<std::unique_ptr<earth::ChannelSignal>> signals(kSynthChannels);
    for (int c = 0; c < kSynthChannels; ++c)
        if (rq.channels[c].kind != SynthChannel::Kind::Off)
            signals[c] = std::make_unique<earth::ChannelSignal>(rq.channels[c].effects, out.sampleRateHz, c);

    int enabled = 0;
    for (int c = 0; c < kSynthChannels; ++c)
        enabled += (out.channelMask >> c) & 1;
    // Each sample takes one word per enabled channel plus the closing mark word: 3 channels and
    // 1000 samples give 4000 words. The writing pointer is not checked against this size, so both
    // must change together.
    out.words.resize(static_cast<std::size_t>(out.samples) * static_cast<std::size_t>(enabled + 1));
    std::uint32_t* w = out.words.data();

    // Channel by channel over blocks of a phase, then word by word.
    constexpr int kBlock = 512;
    // Laid out channel after channel: sample 5 of channel 2 lies at 2 · 512 + 5 = 1029.
    std::vector<double> values(static_cast<std::size_t>(kSynthChannels) * kBlock);
    SampleWordGenerator gen;
    SampleFrame frame;
    frame.channelMask = out.channelMask;
    std::int32_t codes[kSampleDataChannels] = {};
    for (const SynthPhase& p : out.phases) {
        // The mark holds the low eight bits of the phase id, so id 300 is sent as 44.
        frame.mark = static_cast<std::uint8_t>(p.id & 0xFF);
        const double txVolts = p.currentOn && !std::isfinite(out.loadOhm) ? p.txPolarity * openVolts : 0.0;
        for (std::int64_t n0 = p.firstSample; n0 < p.firstSample + p.samples; n0 += kBlock) {
            // The last block of a phase is cut short, so no block spans two phases or two
            // currents: 1200 samples give 512, 512 and 176.
            const int count = static_cast<int>(std::min<std::int64_t>(kBlock, p.firstSample + p.samples - n0));
            for (int c = 0; c < kSynthChannels; ++c) {
                const SynthChannel& ch = rq.channels[c];
                double* v = values.data() + static_cast<std::size_t>(c) * kBlock;
                switch (ch.kind) {
                case SynthChannel::Kind::Off:
                    // Continues the channel loop, not just the switch, and so also skips the
                    // scaling by an unchecked full scale.
                    continue;
                case SynthChannel::Kind::Dipole:
                    signals[c]->Block(n0, count, out.transferOhm[c], p.amps, wave, v);
                    break;
                case SynthChannel::Kind::TxVoltage:
                    if (std::isfinite(out.loadOhm)) {
                        signals[c]->Block(n0, count, out.loadOhm, p.amps, wave, v);
                    } else {
                        // An infinite load times zero current would be NaN. The signal is
                        // generated with zeros instead, and the open-circuit voltage is added
                        // afterwards.
                        signals[c]->Block(n0, count, 0.0, 0.0, wave, v);
                        for (int k = 0; k < count; ++k)
                            v[k] += txVolts;
                    }
                    break;
                case SynthChannel::Kind::TxCurrent:
                    signals[c]->Block(n0, count, 1.0, p.amps, wave, v);
                    break;
                }
                // Brings the values to full scales, as UnitToCode expects: 1.25 V at gain 2 and
                // full scale 5 is 0.5, which is code 4194304.
                const double scale = ch.gain / ch.fsr;
                for (int k = 0; k < count; ++k)
                    v[k] *= scale;
            }
            for (int k = 0; k < count; ++k) {
                for (int c = 0; c < kSynthChannels; ++c)
                    if (rq.channels[c].kind != SynthChannel::Kind::Off)
                        codes[c] = UnitToCode(values[static_cast<std::size_t>(c) * kBlock + k]);
                // The generator lives across all phases, and the pointer moves on by the number of
                // words it reports.
                w += gen.MakeSample(w, frame, codes);
            }
        }
    }
    return out;
}

} // namespace korvalin::sim::synth
