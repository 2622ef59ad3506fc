#ifndef KORVALIN_ACQUISITION_BASE_IP_WINDOW_SCHEDULER_H
#define KORVALIN_ACQUISITION_BASE_IP_WINDOW_SCHEDULER_H

// Cutting of the IP windows in the full-duty IP mode: from a start sample
// (each switching of the current) it sums every channel over each window and
// stacks the finished windows as Signals per window; over the later part of
// each half-cycle it also hands per-period means to the drift removal. Driven
// sample by sample by the phase analyzer's thread.

#include "acqbase/signal.h"

#include <cstdint>
#include <vector>

namespace korvalin {

class AcqSettings;
class BackgroundRemoval;

class IpWindowScheduler {
public:
    struct ChannelSum {
        int64_t sum = 0;
        int32_t n = 0;
    };

    IpWindowScheduler() = default;
    IpWindowScheduler(const IpWindowScheduler&) = delete;
    IpWindowScheduler& operator=(const IpWindowScheduler&) = delete;
    // The window Signals belong to the scheduler's stacks.
    ~IpWindowScheduler() { ClearWindowSums(); }

    // Everything of a RES stack reset: feed span, period length, drift
    // removal and one empty stack per IP window of the settings.
    void Setup(const AcqSettings& settings, BackgroundRemoval* driftRemoval);
    void Setup(int delayAndAcqSamples, int samplesPerPeriod_);
    void SetDrift(BackgroundRemoval* driftRemoval) { drift = driftRemoval; }
    void ClearWindowSums();
    void AddWindow(int window, int sampleCount);
    // Idle again, as at a new measure.
    void Reset();

    void Start(int startSample_, int previousPolarity_, int polarity_, int startPolarity_);
    // One data word of channel 0-13; other channels are not summed.
    void AddValue(int channel, int32_t v);
    // After every sample.
    void Step(int currentPhaseId);

    bool IsIdle() const { return index < 0; }

    int index = -1;
    int count = 0;
    std::vector<int> windowLengths;
    ChannelSum channelSums[kSignalChannels];
    bool driftFeed = false;
    int feedStart = 0;
    int feedLength = 0;
    int feedCounter = 0;
    int samplesPerPeriod = 1;
    ChannelSum periodSums[kSignalChannels];
    BackgroundRemoval* drift = nullptr;
    SumSignalArray windowSums;
    int startPolarity = 0;
    int previousPolarity = 0;
    int polarity = 0;
    int startSample = -1;

private:
    void AdvanceWindow();
    void BuildWindowSignal(int currentPhaseId);
    int NextWindowFrom(int i) const;
    void ClearPeriodSums();
};

} // namespace korvalin

#endif
