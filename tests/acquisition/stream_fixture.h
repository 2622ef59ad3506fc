/*
 * Turns a phase plan into the words a receiver would send for it and feeds them to an analyzer
 * that holds the same plan. Stream derives the current from the plan, computes the channel
 * voltages and encodes them with the same scales that Configure gives the analyzer's ranges, so
 * decoding recovers the volts up to rounding. Call Configure before Feed, because the analyzer's
 * overrides answer from what Configure stored. The outcome is then read from the analyzer's
 * recorded states, levels, report counts and stored result.
 */
#ifndef KORVALIN_TESTS_ACQUISITION_STREAM_FIXTURE_H
#define KORVALIN_TESTS_ACQUISITION_STREAM_FIXTURE_H

// Phase plans, receiver sample streams from the simulated earth, and a phase
// analyzer that answers its callbacks from the plan and records what it is
// told. The streams are encoded here word by word (channel, 24-bit code,
// closing word with the phase mark) from voltages the earth model gives.

#include "acqbase/phase.h"
#include "acquisition/phase_analyzer.h"
#include "devices/adc1256_range.h"
#include "sim/earth/channel_signal.h"
#include "sim/earth/earth_model.h"
#include "storage/result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace korvalin::test {

// Current-carrying phases drive the transmitter with their polarity.
inline bool DrivesCurrent(int type)
{
    return type == PT_TXON || type == PT_ACQDELAY || type == PT_RES || type == PT_POLARITYSWITCH;
}

struct PlanBuilder {
    PhaseInfoList phases;
    int nextId = 1;

    // Ids count up from 1 in the order of the calls. Finish with the returned reference before the
    // next Add, which may move the entries.
    PhaseInfo& Add(int type, int polarity, int samples, int series = 0, bool evaluate = false)
    {
        PhaseInfo p(type);
        p.id = nextId++;
        p.polarity = polarity;
        p.sampleCount = samples;
        p.durationSec = 0.0;
        p.seriesType = series;
        p.evaluateStacking = evaluate ? 1 : 0;
        phases.push_back(p);
        return phases.back();
    }
};

inline uint32_t DataWord(int ch, int32_t code, int seq = 0)
{
    // Sequence in bits 28-31, channel in 24-27, code in two's complement below. DataWord(2, -1,
    // 17) gives 0x12FFFFFF. A code beyond 24 bits loses its upper bits without notice.
    return (uint32_t(seq & 0xF) << 28) | (uint32_t(ch & 0xF) << 24) | (uint32_t(code) & 0xFFFFFF);
}
// Channel 14 tells this word from data. The mark keeps the low byte of the id, so phase 257 closes
// with mark 1, the same as phase 1.
inline uint32_t ClosingWord(int mark) { return (14u << 24) | (uint32_t(mark & 0xFF) << 16); }

// The transmitted current over the samples of a plan.
inline sim::earth::CurrentWaveform WaveformOf(const PhaseInfoList& phases, double amps)
{
    sim::earth::CurrentWaveform w;
    int64_t n = 0;
    double last = 0.0;
    w.Set(0, 0.0);
    for (const PhaseInfo& p : phases) {
        // A polarity switch carries the polarity it switches from.
        const int pol = p.phaseType == PT_POLARITYSWITCH ? -p.polarity : p.polarity;
        const double i = DrivesCurrent(p.phaseType) ? pol * amps : 0.0;
        // An entry is made where the current changes, at the first sample of that phase. In a
        // ResPlan the 20 samples each of init and setup put +0.1 A at sample 40; the first switch
        // carries +1 and so sets -0.1 A from its own first sample.
        if (i != last) {
            w.Set(n, i);
            last = i;
        }
        n += p.sampleCount;
    }
    return w;
}

// Channel values (volts, amperes for the current monitor) by sample.
using ChannelValues = std::function<void(int64_t n, double* values)>;

// Gives channels + 1 words per sample. The channel count must not exceed kSignalChannels, and the
// scale factors must not be zero.
inline std::vector<uint32_t> EncodeStream(const PhaseInfoList& phases, const ChannelValues& values,
                                          const Scale scales[kSignalChannels], int channels = kSignalChannels)
{
    std::vector<uint32_t> words;
    int64_t n = 0;
    double v[kSignalChannels] = {};
    for (const PhaseInfo& p : phases) {
        for (int k = 0; k < p.sampleCount; ++k, ++n) {
            // n runs on across phases, so the callback sees stream time. v is not cleared between
            // samples: a channel the callback leaves alone repeats its last value.
            values(n, v);
            for (int ch = 0; ch < channels; ++ch) {
                // The inverse of scaling a count to volts: 1e-6 V at 1e-7 V per count with offset
                // 37 becomes 10 + 37 = 47.
                const double code = std::lround(v[ch] / scales[ch].factor + scales[ch].offset);
                words.push_back(DataWord(ch, int32_t(code), int(n)));
            }
            words.push_back(ClosingWord(p.id));
        }
    }
    return words;
}

// A phase analyzer whose sequencer is the plan.
class PlanAnalyzer : public PhaseAnalyzer {
public:
    struct State {
        int phaseId, state, value;
    };

    PhaseInfoList plan;
    // The braces give kSignalChannels null pointers, not one element, as an int does not convert
    // to unique_ptr. GetRange therefore returns null for a channel without SetRange.
    std::vector<std::unique_ptr<Adc1256Range>> ranges{kSignalChannels};
    int datapointIds[kSignalChannels] = {};
    int txDatapointId = -1;
    double geometricFactor[kSignalChannels] = {};
    int arrayCode = 1;
    int channelModes[kSignalChannels] = {};
    bool saveDetails = false;
    AcqSettings settings;
    std::vector<State> states;
    std::vector<std::pair<int, int>> channelStates; // (channel, group)
    std::vector<std::pair<int, int64_t>> levels;    // (channel, max level)
    std::unique_ptr<Result> stored;
    int lowReports = 0, largeReports = 0, negativeReports = 0;

    void SetRange(int ch, int rangeId, Scale s) { ranges[ch] = std::make_unique<Adc1256Range>(ch, rangeId, s); }

    bool IsSaveDetails() override { return saveDetails; }
    // Copies the settings into the base class, so a later change to the member has no effect until
    // the next call.
    void UpdateSettings(int) override { m_acqSettings = settings; }
    int GetChannelMode(int ch) override { return ch >= 0 && ch < kSignalChannels ? channelModes[ch] : 0; }
    int GetChannelDatapointId(int ch) override
    {
        if (ch < 0)
            return txDatapointId;
        return ch < kSignalChannels ? datapointIds[ch] : -1;
    }
    int GetArrayCode(int) override { return arrayCode; }
    double GetGeometricFactor(int ch) override { return ch >= 0 && ch < kSignalChannels ? geometricFactor[ch] : 0; }
    int FindPhaseIdByMark(int currentId, int markId) override
    {
        // With -1 the search starts at the first phase. Otherwise the post-increment leaves the
        // iterator one past the current phase, which is thus not found again: in a plan 1, 2, 3
        // the search from 2 starts at 3. An id not in the plan runs to the end and gives -1.
        auto it = plan.begin();
        if (currentId != -1)
            while (it != plan.end() && (it++)->id != currentId) {
            }
        for (; it != plan.end(); ++it)
            if ((it->id & 0xFF) == markId)
                return it->id;
        return -1;
    }
    bool GetPhase(int id, PhaseInfo& out) override
    {
        for (const PhaseInfo& p : plan)
            if (p.id == id) {
                out = p;
                return true;
            }
        return false;
    }
    Range* GetRange(int ch) override { return ch >= 0 && ch < kSignalChannels ? ranges[ch].get() : nullptr; }
    void ReportAnalyzerState(int phaseId, int state, int value) override { states.push_back({phaseId, state, value}); }
    void ReportChannelState(int ch, int, int group) override { channelStates.push_back({ch, group}); }
    void MarkChannelLevels(int ch, int, int, int64_t, int64_t maxCode) override { levels.push_back({ch, maxCode}); }
    // Keeps a copy and leaves r alone. A later result replaces an earlier one.
    void StoreResult(Result* r) override { stored = std::make_unique<Result>(*r); }
    void ReportLowMonitoredCurrent(int, double, bool* reported, double, double) override
    {
        ++lowReports;
        *reported = true;
    }
    void ReportLargeVariationInMonitoredCurrent(TxAnalyzer&, bool* reported) override
    {
        ++largeReports;
        *reported = true;
    }
    void ReportNegativeResistivity(int, double, bool* reported, double, double) override
    {
        ++negativeReports;
        *reported = true;
    }

    bool HasState(int s) const
    {
        for (const State& x : states)
            if (x.state == s)
                return true;
        return false;
    }
    // The value of the first record of the type on a result entry.
    bool Value(int entry, int type, DPV& out, int seq = 0) const
    {
        // Before any result is stored this gives false and leaves out untouched.
        return stored && stored->FindChannelValue(entry, type, out, seq);
    }
};

namespace earth = sim::earth;

constexpr double kAmps = 0.1;
constexpr double kRho = 100.0;
constexpr double kVoltPerCount = 1e-7;
constexpr double kAmpPerCount = 1e-7;
constexpr double kTxVoltPerCount = 1e-5;
constexpr double kLoadOhm = 500.0;
constexpr int kOffset = 37; // calibration offset of the receiver channels, counts

// Current electrodes at 0 and 60 m; three potential dipoles between them.
struct Dipole {
    double m, n;
};
inline const Dipole kDipoles[3] = {{20, 30}, {30, 40}, {10, 20}};
constexpr double kA = 0.0, kB = 60.0;

inline double GeometricFactor(const Dipole& d)
{
    const double am = std::abs(d.m - kA), bm = std::abs(d.m - kB), an = std::abs(d.n - kA), bn = std::abs(d.n - kB);
    // For the dipole at 20 and 30 m: 1/20 - 1/40 - 1/30 + 1/30 = 0.025, so the factor is about
    // 251.3 m. A potential electrode on a current electrode would divide by zero.
    return 2 * M_PI / (1 / am - 1 / bm - 1 / an + 1 / bn);
}

inline AcqSettings BaseSettings(int mode)
{
    AcqSettings s;
    s.SampleRateHz = 1000;
    s.BaseFreqHz = 50;
    s.MeasureMode = mode;
    s.Acq_DelaySec = 0.1;
    s.Acq_TimeSec = 0.4;
    s.StackLimits = {1, 8};
    s.ErrorLimit = 0.001;
    s.SaveDetails = false;
    s.CurrentLimit = {0.001, 0.2};
    s.MarginLimit = {0, 1.15};
    s.IP_WindowSecList.Clear();
    return s;
}

// RES-only plan: pulses + - - + in cycles of two, every fourth RES evaluates.
inline PhaseInfoList ResPlan(const AcqSettings& s, int cycles)
{
    PlanBuilder b;
    b.Add(PT_INIT, 0, 20);
    b.Add(PT_ADSETUP, 0, 20);
    int res = 0, last = 0;
    for (int c = 0; c < cycles; ++c) {
        for (int pol : {1, -1}) {
            // Odd cycles run in reverse, so the polarity stays the same from one cycle to the next
            // and no switch is needed there.
            if (c % 2)
                pol = -pol;
            // The first pulse is entered by switching on, later ones by a switch if the polarity
            // changes. The switch carries the old polarity, which WaveformOf negates. Two cycles
            // give ids 1-2 for init and setup, 3-5 for the first pulse, 6-8 for the switch and
            // second pulse, 9-10 for the third, 11-13 for the switch and fourth, then 14 and 15.
            if (res == 0)
                b.Add(PT_TXON, pol, 20, PT_RES);
            else if (pol != last)
                b.Add(PT_POLARITYSWITCH, last, 20);
            last = pol;
            b.Add(PT_ACQDELAY, pol, s.GetSampleCount(PT_ACQDELAY));
            ++res;
            // res is already counted up here, so the fourth RES evaluates. One cycle has just two
            // and evaluates nothing; three cycles evaluate once and leave two pulses over.
            b.Add(PT_RES, pol, s.GetSampleCount(PT_RES), 0, res % 4 == 0);
        }
    }
    b.Add(PT_TXOFF, 0, 20);
    b.Add(PT_DONE, 0, 1);
    return b.phases;
}

// The earth's channel voltages (and the two monitors) over a plan.
struct EarthStream {
    earth::HalfSpace model{kRho};
    earth::CurrentWaveform current;
    std::vector<earth::ChannelSignal> signals;
    double transfer[3] = {};
    double rate;

    EarthStream(const PhaseInfoList& plan, double rate_, const earth::ChannelEffects& fx) : rate(rate_)
    {
        current = WaveformOf(plan, kAmps);
        for (int ch = 0; ch < 3; ++ch) {
            // Over a half-space this is resistivity divided by geometric factor: 100 / 251.3 is
            // about 0.398 ohm for the first dipole, or 39.8 mV at 0.1 A.
            transfer[ch] = earth::TransferResistance(model, earth::EarthPoint{kA, 0, 0}, earth::EarthPoint{kB, 0, 0},
                                                     earth::EarthPoint{kDipoles[ch].m, 0, 0},
                                                     earth::EarthPoint{kDipoles[ch].n, 0, 0});
            earth::ChannelEffects e = fx;
            // Gives the channels different seeds that repeat from run to run: seed 2 becomes 62,
            // 63 and 64.
            e.seed = fx.seed * 31 + ch;
            signals.emplace_back(e, rate, ch);
        }
    }
    void operator()(int64_t n, double* v)
    {
        // Channels without a signal must read 0 V; with the receiver scale they encode as the bare
        // offset, 37.
        for (int ch = 0; ch < kSignalChannels; ++ch)
            v[ch] = 0.0;
        for (int ch = 0; ch < 3; ++ch)
            v[ch] = signals[ch].Value(n, transfer[ch], current);
        // 0.1 A into 500 ohm is 50 V, or 5,000,000 counts at 1e-5 V each, which still fits a
        // signed 24-bit code (up to 8,388,607). Larger currents or loads need a coarser scale.
        v[12] = current.At(n) * kLoadOhm;
        v[13] = current.At(n);
    }
};

inline Scale ReceiverScale() { return Scale(kVoltPerCount, kOffset); }

inline void Configure(PlanAnalyzer& a, const AcqSettings& s, const PhaseInfoList& plan)
{
    a.settings = s;
    a.plan = plan;
    for (int ch = 0; ch < 3; ++ch) {
        a.SetRange(ch, 0x21, ReceiverScale());
        a.datapointIds[ch] = 100 + ch;
        a.geometricFactor[ch] = GeometricFactor(kDipoles[ch]);
    }
    // The monitor channels have no offset. These scales must match those in Scales, or the
    // analyzer decodes other values than were encoded.
    a.SetRange(12, 0x01, Scale(kTxVoltPerCount, 0));
    a.SetRange(13, 0x01, Scale(kAmpPerCount, 0));
    // The same id as receiver channel 0.
    a.txDatapointId = 100;
    a.SetTaskId(1);
}

inline void Scales(Scale out[kSignalChannels])
{
    for (int ch = 0; ch < kSignalChannels; ++ch)
        out[ch] = ReceiverScale();
    // Must come after the loop, which gives these two channels the receiver scale as well.
    out[12] = Scale(kTxVoltPerCount, 0);
    out[13] = Scale(kAmpPerCount, 0);
}

inline std::vector<uint32_t> Stream(const PhaseInfoList& plan, const AcqSettings& s, const earth::ChannelEffects& fx)
{
    EarthStream e(plan, s.GetEffectiveSampleRateHz(), fx);
    Scale sc[kSignalChannels];
    Scales(sc);
    // The lambda refers to e, so std::function does not copy the whole stream object with its
    // signals.
    return EncodeStream(plan, [&](int64_t n, double* v) { e(n, v); }, sc);
}

// Returns void because ASSERT_EQ needs it: a failed buffer leaves at once, without MeasureDone,
// and the calling test goes on unless it checks for the failure. bufferWords must be positive, as
// 0 would loop forever.
inline void Feed(PlanAnalyzer& a, const std::vector<uint32_t>& words, int bufferWords = 1024)
{
    a.NewMeasure(7);
    for (size_t i = 0; i < words.size(); i += bufferWords) {
        // The last buffer takes the rest: 2500 words go as 1024, 1024 and 452. Buffers are cut by
        // word count, so a sample may straddle two of them.
        const int n = int(std::min<size_t>(bufferWords, words.size() - i));
        ASSERT_EQ(0, a.AddBuffer(words.data() + i, n)) << "at word " << i;
    }
    a.MeasureDone();
}

// The expected value must not be zero, since the error is relative to it.
inline double Rel(double got, double want) { return std::abs(got - want) / std::abs(want); }

} // namespace korvalin::test

#endif
