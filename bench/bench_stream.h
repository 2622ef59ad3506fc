/*
 * Builds a synthetic run once and hands the same read-only stream to each caller. MakeStream lays
 * out the phase plan with sample counts partly taken from StreamSettings, then walks that plan to
 * emit the words, so phase lengths and data agree.
 */
#ifndef KORVALIN_BENCH_BENCH_STREAM_H
#define KORVALIN_BENCH_BENCH_STREAM_H

// The stream the analysis benchmarks feed: 14 channels at 30 kSPS, four
// cycles of a RES stack of +/- pulses with seeded noise, each sample followed
// by its marker word.

#include "acqbase/acqsettings.h"
#include "acqbase/phase.h"
#include "acqbase/phase_info.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace korvalin::bench {

constexpr double kRate = 30000.0;
// Not a multiple of the 15 words a sample takes: 1024 = 68 * 15 + 4, so buffers cut through
// samples.
constexpr int kBufferWords = 1024; // 4096 bytes

inline AcqSettings StreamSettings()
{
    AcqSettings s;
    s.SampleRateHz = kRate;
    s.BaseFreqHz = 50;
    s.MeasureMode = 2;
    s.Acq_DelaySec = 0.1;
    s.Acq_TimeSec = 0.4;
    s.StackLimits = {1, 100};
    s.ErrorLimit = 0; // keep stacking
    return s;
}

struct Stream {
    PhaseInfoList plan;
    std::vector<uint32_t> words;
    int64_t samples = 0;
};

inline const Stream& MakeStream()
{
    static Stream st = [] {
        Stream s;
        const AcqSettings set = StreamSettings();
        auto add = [&](int type, int pol, int n) {
            PhaseInfo p(type);
            // Ids count from 1 in plan order: PT_INIT is 1, the eight half cycles take 2 to 25 and
            // PT_DONE is 26.
            p.id = int(s.plan.size()) + 1;
            p.polarity = pol;
            p.sampleCount = n;
            p.seriesType = s.plan.size() == 1 ? 7 : 0;
            p.evaluateStacking = (type == PT_RES && p.id % 8 == 0) ? 1 : 0;
            s.plan.push_back(p);
        };
        add(PT_INIT, 0, 600);
        for (int c = 0; c < 4; ++c)
            for (int pol : {1, -1}) {
                add(PT_POLARITYSWITCH, pol, 600);
                add(PT_ACQDELAY, pol, set.GetSampleCount(PT_ACQDELAY));
                add(PT_RES, pol, set.GetSampleCount(PT_RES));
            }
        add(PT_DONE, 0, 1);
        // The fixed seed makes the noise repeat from run to run.
        std::mt19937 rng(3);
        std::normal_distribution<double> noise(0.0, 300.0);
        for (const PhaseInfo& p : s.plan)
            for (int k = 0; k < p.sampleCount; ++k) {
                const bool on = p.phaseType != PT_INIT && p.phaseType != PT_DONE;
                for (uint32_t ch = 0; ch < 14; ++ch) {
                    const double v = 20000.0 + (on ? p.polarity * 400000.0 * (ch + 1) / 14 : 0.0) + noise(rng);
                    // Bits 28-31 carry the sample number modulo 16, bits 24-27 the channel and the
                    // low 24 bits the value in two's complement; the mask keeps a negative value's
                    // upper bits out of the channel.
                    s.words.push_back((uint32_t(s.samples & 0xF) << 28) | (ch << 24) |
                                      (uint32_t(int32_t(std::lround(v))) & 0xFFFFFF));
                }
                // Channel number 14, one past the last signal channel, marks the word holding the
                // phase id in bits 16-23.
                s.words.push_back((14u << 24) | (uint32_t(p.id & 0xFF) << 16));
                ++s.samples;
            }
        return s;
    }();
    return st;
}

} // namespace korvalin::bench

#endif
