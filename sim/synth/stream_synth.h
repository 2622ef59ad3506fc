#ifndef KORVALIN_SIM_SYNTH_STREAM_SYNTH_H
#define KORVALIN_SIM_SYNTH_STREAM_SYNTH_H

// Offline generator of a receiver sample stream with its phase list: the
// known-answer input of the analysis tests. No threads, no devices: from the
// acquisition settings, a channel set-up, the field (electrodes over an earth
// model, the current dipole) and a phase plan it writes the exact 32-bit
// sample words the FPGA would deliver — enabled channels in ascending order,
// per-channel sequence numbers, 24-bit codes from the voltage and the
// channel's full scale (saturating), each sample closed by the channel-14
// word with the phase mark — and one record per phase. Every phase gets its
// expected sample count and at least one sample, so no mark is ever missing
// from the stream.

#include "acqbase/acqsettings.h"
#include "sim/earth/channel_signal.h"
#include "sim/earth/earth_model.h"
#include "sim/synth/phase_plan.h"

#include <array>
#include <cstdint>
#include <vector>

namespace korvalin::sim::synth {

constexpr int kSynthChannels = 14; // 0–11 receiver, 12 TxU, 13 TxI

// What one converter channel measures.
struct SynthChannel {
    enum class Kind {
        Off,       // not enabled: no word in the stream
        Dipole,    // potential difference between electrodes m and n
        TxVoltage, // transmitter output voltage (current × load)
        TxCurrent, // transmitter current
    };
    Kind kind = Kind::Off;
    int m = -1, n = -1;   // Dipole: electrode indices into the field; −1 is a remote pole at infinity
    double gain = 1.0;    // channel units per volt (Dipole, TxVoltage) or per ampere (TxCurrent)
    double fsr = 5.0;     // full scale in channel units: code = round(value / fsr · 2²³)
    earth::ChannelEffects effects; // SP, drift, IP, hum, noise, spikes (in volts before the gain)
};

struct SynthField {
    const earth::EarthModel* earth = nullptr; // not owned; must outlive the call
    std::vector<earth::Electrode> electrodes;
    int a = -1, b = -1; // current electrodes (indices); a < 0: no current dipole (SP only)
    double currentAmps = 0.1; // requested; held by the transmitter's voltage limit
};

struct SynthRequest {
    AcqSettings settings;
    std::array<SynthChannel, kSynthChannels> channels;
    SynthField field;
    PlanOptions plan;
    // Sample counter of the first sample: a later measure of the same
    // session continues the drifts and the noise where the last one ended.
    std::int64_t firstSample = 0;
};

// A phase of the stream: its record and where its samples lie.
struct SynthPhase : PlannedPhase {
    std::int64_t firstSample = 0; // sample counter of its first sample
    int samples = 0;              // samples written (= sampleCount)
    double amps = 0;              // signed current flowing during the phase
};

struct SynthStream {
    std::vector<std::uint32_t> words;
    std::vector<SynthPhase> phases;
    std::uint16_t channelMask = 0;   // bit ch: channel ch sends a word
    std::int64_t firstSample = 0;
    std::int64_t samples = 0;
    double sampleRateHz = 0;
    // Truth, for the tests' expectations.
    std::array<double, kSynthChannels> transferOhm{}; // Dipole channels: ΔV per ampere
    double loadOhm = 0;     // what the transmitter drives
    double amps = 0;        // the current that flows when on (after the voltage limit)
};

// Throws std::invalid_argument for a field without earth model, electrode
// indices out of range, or a full scale that is not positive.
SynthStream Synthesize(const SynthRequest& request);

// The converter code of a value and back (FSR in the value's units).
std::int32_t ValueToCode(double value, double fsr);
double CodeToValue(std::int32_t code, double fsr);

} // namespace korvalin::sim::synth

#endif
