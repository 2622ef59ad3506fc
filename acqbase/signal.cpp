/*
 * Reduces raw samples to per-channel means and combines those means over several Signals. Samples
 * gather in a partial sum that enters the total only when a whole period closes, so means never
 * include an unfinished period. SumSignal reads these totals through pointers each time it is
 * asked and caches nothing. CompensateDrift has to run before GetStatistics if its correction is
 * to count, since it only stores a value beside each total.
 */
#include "acqbase/signal.h"

#include <wx/debug.h>
#include <wx/log.h>

#include <algorithm>

namespace korvalin {

void ChannelAccumulator::Reset()
{
    sum = 0;
    compensation = 0.0;
    periods = 0;
    partialSum = 0;
    outOfRange = 0;
    compensated = false;
    minPeriodSum = kNoMin;
    maxPeriodSum = kNoMax;
    countdown = samplesPerPeriod;
}

void ChannelAccumulator::ClosePeriod()
{
    countdown = samplesPerPeriod;
    // Adding first means periods already includes this one, so the test below leaves out just the
    // first.
    AddPeriod(partialSum);
    if (periods > 1) {
        if (partialSum < minPeriodSum)
            minPeriodSum = partialSum;
        if (partialSum > maxPeriodSum)
            maxPeriodSum = partialSum;
    }
    lastPeriodSum = partialSum;
    partialSum = 0;
}

double ChannelAccumulator::GetMean() const
{
    if (periods == 0)
        return 0.0;
    // Three periods of 20 samples with a sum of 6000 give 6000 / 60 = 100.
    const int64_t n = GetScaledN();
    wxASSERT_MSG(n != 0, "GetScaledN() != 0");
    if (n == 0)
        return 0.0;
    return static_cast<double>(sum) / static_cast<double>(n);
}

double ChannelAccumulator::GetCompensatedMean() const
{
    // Without data the result is 0, not the bare compensation.
    if (periods == 0)
        return 0.0;
    return GetMean() + compensation;
}

void ChannelAccumulator::Merge(const ChannelAccumulator& other, bool add)
{
    // Periods add up even when the sum is subtracted: +100 less -100, one single-sample period
    // each, gives 200 over 2, a mean of 100.
    periods += other.periods;
    samplesPerPeriod = other.samplesPerPeriod;
    sum = add ? sum + other.sum : sum - other.sum;
    // An accumulator that never completed a second period has only its
    // sentinels; folding those in would claim the full integer range.
    if (other.HasExtremes()) {
        minPeriodSum = std::min({minPeriodSum, other.minPeriodSum, other.maxPeriodSum});
        maxPeriodSum = std::max({maxPeriodSum, other.minPeriodSum, other.maxPeriodSum});
    }
    if (other.outOfRange)
        outOfRange = 1;
}

void Signal::ResetChannels(int samplesPerPeriod)
{
    for (auto& c : channels)
        c = ChannelAccumulator(samplesPerPeriod);
}

bool IsOffsetFreeDataType(int dataType)
{
    switch (dataType) {
    case 1:
    case 10:
    case 11:
    case 12:
        return false;
    default:
        return true;
    }
}

bool Signal::IsOffsetFree() const
{
    return IsOffsetFreeDataType(dataType);
}

SignalStatistics Signal::GetStatistics(int channel) const
{
    SignalStatistics s;
    s.stats.Add(channels[channel].GetMean());
    s.groups = 1;
    return s;
}

void SumSignal::AddSignal(Signal* pSignal, int pol)
{
    wxASSERT_MSG(pSignal, "pSignal");
    if (!pSignal)
        return;
    // A mismatch only asserts; the Signal is added all the same.
    wxASSERT_MSG(pol == pSignal->m_polarity, "pol == pSignal->m_polarity");
    signals.push_back(pSignal);
}

// Turns one channel's means into statistics, where groups counts the complete pattern repeats
// used. An unknown pattern yields an empty result.
SignalStatistics SumSignal::GetStatistics(int channel, int pattern, double reference) const
{
    SignalStatistics out;
    const size_t n = signals.size();
    auto value = [&](size_t k) {
        const ChannelAccumulator& a = signals[k]->channels[channel];
        // Pattern 4 works on the plain means and ignores any stored compensation.
        return pattern == 4 ? a.GetMean() : a.GetCompensatedMean();
    };
    auto signedValue = [&](size_t k) { return signals[k]->m_polarity == -1 ? -value(k) : value(k); };

    switch (pattern) {
    case 1:
        for (size_t k = 0; k < n; ++k) {
            out.stats.Add(value(k));
            ++out.groups;
        }
        break;
    case 2:
        // A single pair enters as two separate values, so that there is a spread to report, but
        // counts as one group.
        if (n == 2) {
            out.stats.Add(signedValue(0));
            out.stats.Add(signedValue(1));
            out.groups = 1;
            break;
        }
        // Means of 105 at polarity 1 and -95 at -1 give (105 + 95) / 2 = 100, so a shared offset
        // of 5 cancels. A Signal left without a partner is not used.
        for (size_t k = 0; k + 1 < n; k += 2) {
            out.stats.Add((signedValue(k) + signedValue(k + 1)) * 0.5);
            ++out.groups;
        }
        break;
    case 4:
        if (n == 4) {
            out.stats.Add((signedValue(0) + signedValue(1)) * 0.5);
            out.stats.Add((signedValue(2) + signedValue(3)) * 0.5);
            out.groups = 1;
            break;
        }
        for (size_t k = 0; k + 3 < n; k += 4) {
            out.stats.Add(((signedValue(k) + signedValue(k + 1)) * 0.5 + (signedValue(k + 2) + signedValue(k + 3)) * 0.5) *
                          0.5);
            ++out.groups;
        }
        break;
    case 8:
        for (size_t k = 0; k < n; ++k) {
            const int f = signals[k]->polarityFrom;
            const int t = signals[k]->polarityTo;
            if (t == f) {
                out.stats.Add(signedValue(k));
            } else if (t == 0) {
                continue;
            } else {
                // The reference takes the sign of the new polarity. From -1 to 1 with reference
                // 100 and value 80 the result is (100 - 80) / 2 = 10; the mirrored step gives 10
                // too.
                const double r = t == -1 ? -reference : reference;
                out.stats.Add((r - value(k)) / (t - f));
            }
            ++out.groups;
        }
        break;
    default:
        break;
    }
    return out;
}

int SumSignal::GetN(int channel) const
{
    int n = 0;
    for (const Signal* s : signals)
        n += s->channels[channel].periods;
    return n;
}

double SumSignal::GetAverageMean(int channel) const
{
    if (signals.empty())
        return 0.0;
    double sum = 0.0;
    for (const Signal* s : signals)
        sum += s->channels[channel].GetMean();
    // Each Signal weighs the same, however many periods it holds.
    return sum / static_cast<double>(signals.size());
}

bool SumSignal::IsOutOfRange(int channel) const
{
    for (const Signal* s : signals)
        if (s->channels[channel].outOfRange)
            return true;
    return false;
}

void SumSignal::GetSampleRange(int& first, int& last) const
{
    for (const Signal* s : signals) {
        // Both arguments are only widened, so the caller must initialise them. The start reaches
        // one period back: 1000 with 20 samples per period gives 980.
        first = std::min(first, s->startSample - s->channels[0].samplesPerPeriod);
        last = std::max(last, s->startSample + s->sampleCount);
    }
}

void SumSignal::DeleteSignals()
{
    for (Signal* s : signals)
        delete s;
    // The pointers dangle after the deletes and must not stay in the list.
    signals.clear();
}

void ReportBadIndex(const char* text)
{
    wxFAIL_MSG(text);
}

void DisposeSignal(Signal* p)
{
    delete p;
}

void DisposeSumSignal(SumSignal* p)
{
    // Unlike DisposeSignal, this needs a non-null pointer.
    p->Clear();
    delete p;
}

bool CompensateDrift(const BackgroundSignals& background, SumSignal& target)
{
    if (background.GetCount() < 2)
        return false;
    for (int c = 0; c < kSignalChannels; ++c) {
        BitwiseLinearInterpolation line;
        for (const Signal& b : background)
            line.AddPoint(b.Centre(), b.channels[c].GetMean());
        // Background means of 10 at centre 100 and 20 at centre 200 store -15 for a Signal centred
        // at 150. The value is replaced, so a repeated call does not accumulate.
        for (Signal* s : target.signals)
            s->channels[c].SetCompensation(-line.Interpolate(s->Centre()));
    }
    return true;
}

} // namespace korvalin
