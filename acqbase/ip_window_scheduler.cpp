/*
 * Sums converter values into IP windows and into period means, one sample at a time. Setup
 * supplies the window lengths and the feed span, and Start opens a half-cycle. For each sample
 * AddValue then runs for the channels before Step, because Step moves the counters that AddValue
 * tests. Window sums leave as a Signal on the stack of their window, while period means go to the
 * drift removal.
 */
#include "acqbase/ip_window_scheduler.h"

#include "acqbase/acqsettings.h"
#include "acqbase/background_removal.h"
#include "acqbase/phase.h"
#include "storage/dpv.h"

#include <cmath>
#include <new>

namespace korvalin {

void IpWindowScheduler::Setup(const AcqSettings& settings, BackgroundRemoval* driftRemoval)
{
    Setup(settings.GetDelayAndAcqSampleCount(), settings.GetSamplesPerPeriod());
    drift = driftRemoval;
    ClearWindowSums();
    // Windows are added in ascending order so that position i in both windowLengths and windowSums
    // is window i; BuildWindowSignal relies on this.
    const int windows = settings.GetNumberOfIpWindows();
    for (int i = 0; i < windows; ++i)
        AddWindow(i, settings.GetIpWindowSampleCount(static_cast<unsigned>(i)));
}

void IpWindowScheduler::Setup(int delayAndAcqSamples, int samplesPerPeriod_)
{
    // The feed covers about the last 40 percent of the span: 100 samples give feedStart 60 and
    // feedLength 40.
    feedStart = static_cast<int>(std::lround(0.6 * delayAndAcqSamples));
    feedLength = delayAndAcqSamples - feedStart;
    samplesPerPeriod = samplesPerPeriod_;
}

void IpWindowScheduler::ClearWindowSums()
{
    for (size_t i = 0; i < windowSums.GetCount(); ++i)
        windowSums[i].DeleteSignals();
    windowSums.Clear();
    windowLengths.clear();
}

void IpWindowScheduler::AddWindow(int window, int sampleCount)
{
    windowLengths.push_back(sampleCount);
    windowSums.Add(SumSignal(DATATYPE_IP_DV, window));
}

// Drops the window lengths but keeps the stacks with their finished Signals. A later Start finds
// no window until the lengths have been added again.
void IpWindowScheduler::Reset()
{
    index = -1;
    count = 0;
    windowLengths.clear();
    for (auto& s : channelSums)
        s = ChannelSum();
    ClearPeriodSums();
    feedCounter = 0;
    driftFeed = false;
}

void IpWindowScheduler::ClearPeriodSums()
{
    for (auto& s : periodSums)
        s = ChannelSum();
}

// Windows of length zero are passed over but keep their number; -1 means that none is left and the
// scheduler is idle.
int IpWindowScheduler::NextWindowFrom(int i) const
{
    for (; i < static_cast<int>(windowLengths.size()); ++i)
        if (windowLengths[i] != 0)
            return i;
    return -1;
}

void IpWindowScheduler::Start(int startSample_, int previousPolarity_, int polarity_, int startPolarity_)
{
    startSample = startSample_;
    previousPolarity = previousPolarity_;
    polarity = polarity_;
    startPolarity = startPolarity_;
    count = 0;
    index = NextWindowFrom(0);
    for (auto& s : channelSums)
        s = ChannelSum();
    // A period begun in the previous half-cycle must not be completed by
    // samples of this one.
    ClearPeriodSums();
    driftFeed = true;
    feedCounter = 0;
}

void IpWindowScheduler::AddValue(int channel, int32_t v)
{
    if (channel < 0 || channel >= kSignalChannels)
        return;
    if (driftFeed && feedCounter >= feedStart) {
        ChannelSum& p = periodSums[channel];
        p.sum += v;
        p.n += 1;
        // One reading per full period: a feed of 40 samples with samplesPerPeriod 20 yields two
        // for a channel that gets a value in every sample.
        if (p.n >= samplesPerPeriod) {
            if (drift)
                drift->AddReading(channel, static_cast<double>(p.sum) / p.n, p.n, startPolarity);
            p = ChannelSum();
        }
    }
    if (index >= 0) {
        channelSums[channel].sum += v;
        channelSums[channel].n += 1;
    }
}

void IpWindowScheduler::Step(int currentPhaseId)
{
    if (index >= 0) {
        count += 1;
        // BuildWindowSignal reads index and count, so both may change only after it.
        if (count >= windowLengths[index]) {
            BuildWindowSignal(currentPhaseId);
            AdvanceWindow();
            count = 0;
        }
    }
    const int before = feedCounter;
    feedCounter += 1;
    // With feedStart 60 and feedLength 40 the feed ends at before = 99, after exactly 40 samples.
    // A period still incomplete then is dropped.
    if (driftFeed && before - feedStart + 1 >= feedLength) {
        driftFeed = false;
        ClearPeriodSums();
    }
}

void IpWindowScheduler::AdvanceWindow()
{
    index = NextWindowFrom(index + 1);
}

void IpWindowScheduler::BuildWindowSignal(int currentPhaseId)
{
    Signal* s = new (std::nothrow) Signal(DATATYPE_SIGNAL, currentPhaseId, kSignalLowLimit, kSignalHighLimit,
                                          previousPolarity, polarity);
    if (!s)
        return;
    s->m_polarity = startPolarity;
    s->phaseType = PT_IP;
    s->windowId = index;
    s->duration = 0.0;
    s->sampleCount = count;
    // Window starts follow from the lengths before them: 0, 20, 30 put window 2 at startSample +
    // 20.
    int offset = 0;
    for (int i = 0; i < index; ++i)
        offset += windowLengths[i];
    s->startSample = startSample + offset;
    s->ResetChannels(1);
    // The raw total is stored with its number of values in periods, not as a mean. Clearing the
    // sum here lets the next window begin at zero.
    for (int ch = 0; ch < kSignalChannels; ++ch) {
        s->channels[ch].sum = channelSums[ch].sum;
        s->channels[ch].periods = channelSums[ch].n;
        channelSums[ch] = ChannelSum();
    }
    windowSums[static_cast<size_t>(index)].AddSignal(s, startPolarity);
}

} // namespace korvalin
