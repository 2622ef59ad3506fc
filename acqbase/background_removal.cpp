/*
 * Fits a background curve over time to the readings of each channel and turns it into compensation
 * values for the signals. Readings are collected first, grouped into runs of equal polarity;
 * Process then fits a line per channel and, below channel 12, also tries an exponential A * exp(B
 * * tau) + C when the line is not close enough. The chosen model, its parameters and its time
 * scale stay in the channel after the working arrays are cleared, and EvaluateBackground reads
 * them. Readings must therefore be added before Process, and Process must run before the
 * compensation level is estimated and applied. The limits pMin, pMax and pStart are shared members
 * rewritten for each channel, so channels are fitted one after another.
 */
#include "acqbase/background_removal.h"

#include <wx/debug.h>
#include <wx/log.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <limits>

#define wxLOG_COMPONENT "acqbase/background_removal"

namespace korvalin {

namespace {

// Marks a result that cannot be determined. ProcessChannel and ApplyCompensation test for it with
// std::isfinite before a result is used.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares x with the room left instead of adding first, since the sum itself might already be
// infinite. Terms of opposite sign cannot overflow, so only equal signs are tested.
bool Overflows(double s, double x, double highest, double lowest)
{
    return (s > 0 && x > 0 && x > highest - s) || (s < 0 && x < 0 && x < lowest - s);
}

// Adds x to s; when the sum would leave the guarded range, the sum's own line
// (printed by firstLine) and the limit go to standard output first. The term
// is added in every case; the caller raises its debug assertion on true.
template <class F>
bool GuardedAdd(double& s, double x, double highest, double lowest, F firstLine)
{
    const bool over = Overflows(s, x, highest, lowest);
    if (over) {
        firstLine(s, x);
        if (s > 0)
            wxLogError("Overflow :: std_numeric_limits_double_highest95 = %g ", highest);
        else
            wxLogError("Overflow :: std_numeric_limits_double_lowest95 = %g ", lowest);
    }
    s += x;
    return over;
}

// Holds a falling sum at lowest instead of letting it run to minus infinity. Only the negative
// side is guarded: the logarithms summed here come from values that may be as small as 1e-6, about
// -13.8 each.
void ClampedLogAdd(double& s, double y, double lowest)
{
    if (s < 0 && y < 0 && y < lowest - s)
        s = lowest;
    else
        s += y;
}

void ReportFloatingPointFlags()
{
    if (std::fetestexcept(FE_OVERFLOW))
        wxLogError("*** FE_OVERFLOW***");
    if (std::fetestexcept(FE_INVALID))
        wxLogError("*** FE_INVALID***");
}

// The zero of a least-squares denominator n*S2 - S1^2 is the difference of
// two nearly equal numbers when all times coincide; it is taken as zero
// within rounding.
bool IsDegenerate(double denominator, double scale)
{
    // The comparison is negated so that a NaN denominator also counts as degenerate, as does a
    // zero denominator with a zero scale. A single reading always ends here, because 1 * t^2 - t^2
    // is 0.
    return !(std::fabs(denominator) > 1e-12 * std::fabs(scale));
}

} // namespace

BackgroundRemoval::BackgroundRemoval()
{
    ResetAll();
}

void BackgroundRemoval::ResetAll()
{
    for (int ch = 0; ch < kChannels; ++ch) {
        ResetChannel(ch, false);
        channels[ch].channelResidual = 0.0;
    }
    // These starting limits assume 1000 steps per second, giving about 0.99005 and 0.999999.
    // ProcessChannel replaces them once the spacing of the readings is known.
    pMin = std::exp(-1.0 / (0.1 * 1000.0));
    pMax = std::exp(-1.0 / (1000.0 * 1000.0));
    pStart = (pMin + pMax) / 2.0;
    highest95 = 0.95 * std::numeric_limits<double>::max();
    lowest95 = -highest95;
}

// With keepResults the readings, runs, raw sums, time base and chosen model survive, which is what
// a second fit and EvaluateBackground need. channelResidual is left alone in both cases, so that
// it can gather the larger residual of two passes.
void BackgroundRemoval::ResetChannel(int channel, bool keepResults)
{
    Channel& c = channels[channel];
    c.sum_t = c.sum_t2 = c.sum_tx = c.sum_log = c.sum_tlog = 0.0;
    c.meanValue = c.meanPos = c.meanZero = c.meanNeg = 0.0;
    c.slopeAll = c.interceptAll = 0.0;
    c.margin = c.limit = 0.0;
    c.A = c.B = c.C = c.residual = c.p = 0.0;
    c.nA = c.nB = c.nC = 0.0;
    c.fitCount = 0;
    c.iterations = 0;
    c.tauStart = c.tauEnd = 1.0;
    c.threshold = 1e-6;
    c.times.clear();
    c.values.clear();
    c.runMeans.clear();
    c.runOffsets.clear();
    if (keepResults)
        return;
    c.readings.clear();
    c.numberOfSamples = 0;
    c.runStarts.clear();
    c.runCount = 0;
    c.sum_x = c.minValue = c.maxValue = 0.0;
    c.tFirst = c.tLast = c.minSpacing = c.t0 = c.timeScale = c.valueSign = 1.0;
    c.valueOffset = c.slopePol = c.interceptPol = 0.0;
    c.bestA = c.bestB = c.bestC = 0.0;
    // A negative residual means that no fit has been stored yet, and model -1 that the channel has
    // no usable background.
    c.bestResidual = -1.0;
    c.model = -1;
}

void BackgroundRemoval::AddReading(int channel, double value, int blockLength, int polarity)
{
    // The reading is dated half a block before currentSample, in whole samples: with currentSample
    // 1000 and blockLength 101 the time is 1000 - 50 = 950.
    AddReading_internal(channel, static_cast<double>(currentSample - blockLength / 2), value, polarity);
}

void BackgroundRemoval::AddReading_internal(int channel, double t, double x, int polarity)
{
    Channel& c = channels[channel];
    c.readings.push_back(Reading{t, x, polarity});
    if (c.numberOfSamples == 0) {
        c.minValue = c.maxValue = x;
        c.tFirst = c.tLast = t;
        c.runStarts.assign(1, 0);
        c.runCount = 1;
        // Starts high so that the first real spacing replaces it. With a single reading it stays
        // at this value.
        c.minSpacing = 10000000.0;
    } else {
        if (x < c.minValue)
            c.minValue = x;
        else if (x > c.maxValue)
            c.maxValue = x;
        if (t < c.tFirst)
            c.tFirst = t;
        else if (t > c.tLast)
            c.tLast = t;
        const Reading& prev = c.readings[c.readings.size() - 2];
        // A run starts wherever the polarity changes. Polarities 1, 1, 0, -1 give runStarts 0, 2,
        // 3 and runCount 3; the closing index 4 is added only by FinalizeReading.
        if (polarity != prev.polarity) {
            c.runStarts.push_back(c.numberOfSamples);
            c.runCount += 1;
        }
        // Times are expected in rising order. A repeated or earlier time gives a spacing of zero
        // or less, and FinalizeReading then uses a time scale of 1.
        const double d = t - prev.t;
        if (d < c.minSpacing)
            c.minSpacing = d;
    }
    c.numberOfSamples += 1;
    if (GuardedAdd(c.sum_x, x, highest95, lowest95, [&](double s, double v) {
            wxLogError("Overflow :: sum_x[%d] = %g + sample = %g ", channel, s, v);
        }))
        wxASSERT_MSG(false, "AddReading_internal");
}

// Derives everything the fits share from the raw readings: scaled times, sums, means per run and
// per polarity, and the tolerances. It needs at least one reading, because the mean divides by n,
// and tFirst and tLast must already hold the interval the model has to cover.
void BackgroundRemoval::FinalizeReading(int channel)
{
    Channel& c = channels[channel];
    const int n = c.numberOfSamples;
    c.sum_tx = c.sum_t = c.sum_t2 = 0.0;
    c.t0 = c.readings.empty() ? 1.0 : c.readings.front().t;
    // Scaled time counts in units of the smallest spacing, which keeps the powers and squares of
    // time small. Readings at samples 1000, 1500 and 2000 give a scale of 0.002 and scaled times
    // 0, 1 and 2.
    c.timeScale = c.minSpacing > 1.0 ? 1.0 / c.minSpacing : 1.0;
    c.times.clear();
    for (const Reading& r : c.readings) {
        const double tau = (r.t - c.t0) * c.timeScale;
        c.times.push_back(tau);
        c.sum_t += tau;
        c.sum_t2 += tau * tau;
        if (GuardedAdd(c.sum_tx, tau * r.value, highest95, lowest95, [&](double s, double v) {
                wxLogError("Overflow :: sum_tx[%d] = %g + tx = %g ", channel, s, v);
            }))
            wxASSERT_MSG(false, "FinalizeReading");
    }
    c.meanValue = c.sum_x / n;
    // A second fit of the same readings closes the runs afresh.
    c.runStarts.resize(static_cast<size_t>(c.runCount));
    // The extra entry closes the last run, so run k always spans runStarts[k] up to, but not
    // including, runStarts[k + 1].
    c.runStarts.push_back(n);

    c.runMeans.clear();
    double tot[3] = {0, 0, 0};
    int cnt[3] = {0, 0, 0};
    for (int k = 0; k < c.runCount; ++k) {
        const int b = c.runStarts[k], e = c.runStarts[k + 1];
        double s = 0.0;
        for (int j = b; j < e; ++j)
            s += c.readings[j].value;
        c.runMeans.push_back(e > b ? s / (e - b) : 0.0);
        const int pol = c.readings[b].polarity;
        const int cls = pol == 1 ? 0 : pol == 0 ? 1 : 2;
        tot[cls] += s;
        cnt[cls] += e - b;
    }
    // An empty class has no mean (the quiet NaN, without raising the invalid flag).
    c.meanPos = cnt[0] ? tot[0] / cnt[0] : kNaN;
    c.meanNeg = cnt[2] ? tot[2] / cnt[2] : kNaN;
    c.meanZero = cnt[1] ? tot[1] / cnt[1] : c.meanValue;

    // A fit counts as good enough when its residual is below one millionth of the spread of the
    // values. A flat channel has no spread and takes the fixed 1e-6, as a threshold of zero could
    // never be undercut.
    c.threshold = (c.maxValue - c.minValue) * 1e-6;
    if (!(c.threshold > 0))
        c.threshold = 1e-6;
    c.limit = 2.0 * (c.maxValue - c.minValue);
    // Taken from tFirst and tLast rather than from the readings, so tauStart is negative when the
    // interval begins before the first reading.
    c.tauStart = (c.tFirst - c.t0) * c.timeScale;
    c.tauEnd = (c.tLast - c.t0) * c.timeScale;
}

bool BackgroundRemoval::IsSelected(const Channel& c, int run, int selector) const
{
    // A selector other than 1, 0 or -1 takes in every run. Looking at the first reading of a run
    // is enough, since all its readings share one polarity.
    if (selector != 1 && selector != 0 && selector != -1)
        return true;
    return c.readings[c.runStarts[run]].polarity == selector;
}

template <class F>
void BackgroundRemoval::ForSelected(const Channel& c, int selector, F f) const
{
    for (int k = 0; k < c.runCount; ++k) {
        if (!IsSelected(c, k, selector))
            continue;
        for (int j = c.runStarts[k]; j < c.runStarts[k + 1]; ++j)
            f(static_cast<size_t>(j));
    }
}

// Has two uses with different results. For kAllReadingsLine it fills slopeAll and interceptAll
// from the stored sums and returns -1 even on failure, so the caller must test slopeAll. Otherwise
// it fits the selected polarity into slopePol and interceptPol, sets fitCount, and returns the
// residual, or NaN when no line can be told.
double BackgroundRemoval::LinearRegression(int channel, int selector)
{
    Channel& c = channels[channel];
    if (selector == kAllReadingsLine) {
        const double n = c.numberOfSamples;
        const double den = n * c.sum_t2 - c.sum_t * c.sum_t;
        if (n < 1 || IsDegenerate(den, n * c.sum_t2)) {
            wxLogDebug("BackgroundRemoval CH%02d: readings share one time, no line through them", channel);
            c.slopeAll = kNaN;
            c.interceptAll = kNaN;
            return -1.0;
        }
        c.slopeAll = (n * c.sum_tx - c.sum_t * c.sum_x) / den;
        c.interceptAll = (c.sum_x - c.sum_t * c.slopeAll) / n;
        return -1.0;
    }
    double st = 0, st2 = 0, sx = 0, stx = 0;
    int count = 0;
    ForSelected(c, selector, [&](size_t j) {
        const double tau = c.times[j], v = c.readings[j].value;
        ++count;
        st += tau;
        st2 += tau * tau;
        if (GuardedAdd(sx, v, highest95, lowest95, [&](double s, double x) {
                wxLogError("Overflow :: temp_sum_x = %g + x = %g ", s, x);
            }))
            wxASSERT_MSG(false, "LinearRegression");
        if (GuardedAdd(stx, tau * v, highest95, lowest95, [&](double s, double x) {
                wxLogError("Overflow :: temp_sum_tx = %g + tx = %g ", s, x);
            }))
            wxASSERT_MSG(false, "LinearRegression");
    });
    c.fitCount = count;
    const double den = count * st2 - st * st;
    if (count == 0 || IsDegenerate(den, count * st2)) {
        // One reading, or all at one time: no slope can be told, and a guess
        // would be stored into every Signal as if it were measured.
        wxLogDebug("BackgroundRemoval CH%02d: %d readings of polarity %d at one time, no background line", channel,
                   count, selector);
        return kNaN;
    }
    c.slopePol = (count * stx - st * sx) / den;
    c.interceptPol = (sx - st * c.slopePol) / count;
    double ss = 0.0;
    ForSelected(c, selector, [&](size_t j) {
        const double r = c.readings[j].value - (c.interceptPol + c.slopePol * c.times[j]);
        ss += r * r;
    });
    // The root is taken before dividing by the count, so this is not the usual root mean square:
    // four residuals of 2 give sqrt(16) / 4 = 1. The exponential fits use the same measure, which
    // is what makes the residuals comparable in ProcessChannel.
    return std::sqrt(ss) / count;
}

// Mirrors a rising channel so that it falls, then shifts it so that the smallest value equals a
// margin of 20% of the spread, which keeps the values positive for the logarithm. Rising values
// from 10 to 20 become -10 to -20, get margin 2 and offset 22, and end as 12 down to 2. The sums
// and means are carried along, but slopePol and interceptPol stay in raw units.
void BackgroundRemoval::NormalizeForExponential(int channel)
{
    Channel& c = channels[channel];
    c.valueSign = c.slopeAll > 0 ? -1.0 : 1.0;
    c.values.clear();
    for (const Reading& r : c.readings)
        c.values.push_back(c.valueSign * r.value);
    if (c.valueSign < 0) {
        const double mn = c.minValue;
        c.minValue = -c.maxValue;
        c.maxValue = -mn;
    }
    c.margin = 0.2 * (c.maxValue - c.minValue);
    c.valueOffset = c.margin - c.minValue;
    c.slopeAll = c.valueSign * c.slopeAll;
    c.interceptAll = c.valueSign * c.interceptAll + c.valueOffset;
    c.maxValue += c.valueOffset;
    c.minValue = c.margin;
    // The sums are rebuilt from the shifted values and no longer match the raw readings. A further
    // fit of the same readings would start from a wrong sum_x, since FinalizeReading does not
    // recompute it.
    c.sum_x = c.sum_tx = 0.0;
    for (size_t i = 0; i < c.values.size(); ++i) {
        c.values[i] += c.valueOffset;
        c.sum_x += c.values[i];
        c.sum_tx += c.times[i] * c.values[i];
    }
    c.meanValue = c.sum_x / c.numberOfSamples;
    for (double& m : c.runMeans)
        m = c.valueSign * m + c.valueOffset;
    c.meanPos = c.valueSign * c.meanPos + c.valueOffset;
    c.meanZero = c.valueSign * c.meanZero + c.valueOffset;
    c.meanNeg = c.valueSign * c.meanNeg + c.valueOffset;
}

// Subtracts C and the step of each run from the values, then gathers the sums for the logarithmic
// fit. It changes values and runOffsets in place, so both must be loaded afresh before another
// call, or the offsets are taken off twice.
void BackgroundRemoval::StepCorrectedSums(int channel)
{
    Channel& c = channels[channel];
    c.sum_x = c.sum_log = c.sum_tx = c.sum_tlog = 0.0;
    for (int k = 0; k < c.runCount; ++k) {
        c.runOffsets[k] += c.C;
        for (int j = c.runStarts[k]; j < c.runStarts[k + 1]; ++j) {
            double& v = c.values[j];
            v -= c.runOffsets[k];
            // The logarithm needs a positive argument, so values at or below the offset are raised
            // to a small floor.
            if (v < 1e-6)
                v = 1e-6;
            c.sum_x += v;
            const double y = std::log(v);
            ClampedLogAdd(c.sum_log, y, lowest95);
            ClampedLogAdd(c.sum_tlog, c.times[j] * y, lowest95);
            c.sum_tx += c.times[j] * v;
        }
    }
}

void BackgroundRemoval::CalculateInitialValuesForNewton_step1(int channel)
{
    Channel& c = channels[channel];
    c.runOffsets.assign(static_cast<size_t>(c.runCount), 0.0);
    for (int k = 0; k < c.runCount; ++k) {
        const int j = std::max(c.runStarts[k + 1] - 1, 0);
        // The step of a run is its mean minus the overall line at its last reading. Runs of
        // polarity 0 are the reference and keep a step of 0.
        if (c.readings[j].polarity != 0)
            c.runOffsets[k] = c.runMeans[k] - (c.slopeAll * c.times[j] + c.interceptAll);
    }
    const int last = c.numberOfSamples - 1;
    wxASSERT_MSG(last >= 0, "numberOfSamples[ch] - 1 >= 0");
    wxASSERT_MSG(static_cast<size_t>(last) < c.readings.size(), "numberOfSamples[ch] - 1 < readings[ch].size()");
    // Chosen so that the overall line, once C is subtracted, stands exactly at margin at the last
    // reading and so stays above zero there.
    c.C = (c.slopeAll * c.times[last] + c.interceptAll) - c.margin;
    StepCorrectedSums(channel);
    c.meanValue = c.sum_x / c.numberOfSamples;
}

// Limits the change of the exponential between tauStart and tauEnd to c.limit, twice the spread of
// the readings. With a limit of 20 and a change of 50, a is divided by 2.5. Without this a steep b
// could give a huge amplitude outside the readings.
void BackgroundRemoval::CapAmplitude(const Channel& c, double& a, double b) const
{
    const double d = std::fabs(a * (std::exp(b * c.tauStart) - std::exp(b * c.tauEnd)));
    if (d > c.limit)
        a = a / (d / c.limit);
}

// Since ln(A * exp(B * tau)) = ln(A) + B * tau, a straight line through the logarithms gives B as
// its slope and A from its intercept. It works on the sums left by StepCorrectedSums, which must
// run first, and covers all readings whatever the selector.
void BackgroundRemoval::CalculateInitialExponential(int channel)
{
    Channel& c = channels[channel];
    const double n = c.numberOfSamples;
    const double d = n * c.sum_t2 - c.sum_t * c.sum_t;
    if (IsDegenerate(d, n * c.sum_t2)) {
        c.A = c.B = kNaN;
        return;
    }
    c.B = (n * c.sum_tlog - c.sum_log * c.sum_t) / d;
    c.A = std::exp((c.sum_t2 * c.sum_log - c.sum_t * c.sum_tlog) / d);
    CapAmplitude(c, c.A, c.B);
}

// Returns the offset at which the mean of the curve over the selected readings equals their
// measured mean. It divides by fitCount, which must be the number of readings for the same
// selector. When all readings are selected, the given offset is returned unchanged.
double BackgroundRemoval::PolarityMatchedOffset(int channel, int selector, double a, double b, double cOffset) const
{
    const Channel& ch = channels[channel];
    double mean;
    switch (selector) {
    case 1:
        mean = ch.meanPos;
        break;
    case 0:
        mean = ch.meanZero;
        break;
    case -1:
        mean = ch.meanNeg;
        break;
    default:
        return cOffset;
    }
    double s = 0.0;
    ForSelected(ch, selector, [&](size_t j) { s += std::exp(b * ch.times[j]); });
    return mean - a * s / ch.fitCount;
}

double BackgroundRemoval::MeanModelOverPolarity(int channel, int selector) const
{
    const Channel& c = channels[channel];
    double s = 0.0;
    ForSelected(c, selector, [&](size_t j) { s += std::exp(c.B * c.times[j]); });
    return c.A * s / c.fitCount;
}

// Improves the first estimate once: it measures the residuals of all readings, shifts C towards
// the side with the larger squared sum, and repeats the logarithmic fit with the new offset.
void BackgroundRemoval::RefineExponentialOffset(int channel, int selector)
{
    Channel& c = channels[channel];
    const int n = c.numberOfSamples;
    double sPos = 0.0, sNeg = 0.0;
    int kPos = 0;
    for (int i = 0; i < n; ++i) {
        // StepCorrectedSums has left the values reduced by the offsets, so they are reloaded
        // before the residuals are taken.
        c.values[i] = Transformed(c, i);
        const double r = c.values[i] - (c.A * std::exp(c.B * c.times[i]) + c.C);
        if (r > 0) {
            sPos += r * r;
            ++kPos;
        } else {
            sNeg += r * r;
        }
    }
    for (int k = 0; k < c.runCount; ++k) {
        const int j = std::max(c.runStarts[k + 1] - 1, 0);
        c.runOffsets[k] =
            c.readings[j].polarity != 0 ? c.runMeans[k] - (c.C + c.A * std::exp(c.B * c.times[j])) : 0.0;
    }
    c.meanValue += c.C;
    c.residual = std::sqrt(sPos + sNeg) / n;
    if (c.bestResidual < 0 || c.residual < c.bestResidual) {
        c.bestResidual = c.residual;
        c.bestA = c.A;
        c.bestB = c.B;
        c.bestC = PolarityMatchedOffset(channel, selector, c.A, c.B, c.C);
    }
    // Residuals 3, 4 and -1 give sPos = 25 and sNeg = 1, so C rises by 5 / 2 = 2.5. The count on
    // the chosen side cannot be zero: sPos exceeds sNeg only with a positive residual, and the
    // other branch tests for it.
    if (sPos > sNeg)
        c.C += std::sqrt(sPos) / kPos;
    else if (n > kPos)
        c.C -= std::sqrt(sNeg) / (n - kPos);
    c.meanValue -= c.C;
    // The mean above the offset has to stay positive for the logarithms, so C is lowered by what
    // is missing.
    if (c.meanValue < 1e-6)
        c.C -= 1e-6 - c.meanValue;
    StepCorrectedSums(channel);
    c.meanValue = c.sum_x / n;
    CalculateInitialExponential(channel);
}

void BackgroundRemoval::EvaluateExponentialFit(int channel, int selector)
{
    Channel& c = channels[channel];
    double ss = 0.0;
    int count = 0;
    ForSelected(c, selector, [&](size_t j) {
        c.values[j] = Transformed(c, j);
        const double r = c.values[j] - (c.A * std::exp(c.B * c.times[j]) + c.C);
        ss += r * r;
        ++count;
    });
    c.fitCount = count;
    c.residual = std::sqrt(ss) / count;
    // Overwrites the best fit without comparing. The earlier value may come from another pass or
    // from a measure over all readings, and neither may compete with the residual of the selected
    // polarity.
    c.bestResidual = c.residual;
    c.bestA = c.A;
    c.bestB = c.B;
    c.bestC = PolarityMatchedOffset(channel, selector, c.A, c.B, c.C);
}

// Prepares the search, which works on p = exp(B), the decay factor per step of scaled time. The
// negated test also sends a NaN to pStart. sum_x is rebuilt over the selected readings only,
// because the iterations pair it with fitCount.
void BackgroundRemoval::StartNewton(int channel, int selector)
{
    Channel& c = channels[channel];
    c.p = std::exp(c.B);
    if (!(c.p > pMin && c.p < pMax))
        c.p = pStart;
    c.sum_x = 0.0;
    ForSelected(c, selector, [&](size_t j) { c.sum_x += Transformed(c, j); });
}

// Searches for the p with the smallest residual. For a given p the model is linear in A and C, so
// both follow directly from sums and only p is iterated. The first pass takes a Newton step, and
// later passes halve it until the residual is no worse than at entry. Returns 1 once the best
// residual is below the threshold, otherwise 0. counter runs on across calls and caps the total
// work.
int BackgroundRemoval::ExponentialNewtonRaphson_iterations(int channel, int& counter, bool finalOnly, int selector)
{
    Channel& c = channels[channel];
    const double p0 = c.p;
    const double r0 = c.residual;
    const double n = c.fitCount;
    const double sx = c.sum_x;
    for (int pass = 0; pass < 200; ++pass) {
        const double p = c.p;
        double q1 = 0, q2s = 0, sxp = 0, sxtp = 0, sxt2p = 0, stp = 0, st2p = 0, stp2 = 0, st2p2 = 0;
        ForSelected(c, selector, [&](size_t j) {
            const double tau = c.times[j];
            const double x = Transformed(c, j);
            const double q = std::pow(p, tau);
            const double q2 = q * q;
            q1 += q;
            q2s += q2;
            sxp += x * q;
            sxtp += x * tau * q;
            if (GuardedAdd(sxt2p, x * tau * tau * q, highest95, lowest95, [&](double s, double v) {
                    wxLogError("Overflow :: sum_xt2pt = %g + xt2pt = %g ", s, v);
                }))
                wxASSERT_MSG(false, "ExponentialNewtonRaphson_iterations");
            stp += tau * q;
            st2p += tau * tau * q;
            stp2 += tau * q2;
            if (GuardedAdd(st2p2, tau * tau * q2, highest95, lowest95, [&](double s, double v) {
                    wxLogError("Overflow :: sum_t2p2t = %g + t2p2t = %g ", s, v);
                }))
                wxASSERT_MSG(false, "ExponentialNewtonRaphson_iterations");
        });
        const double d = n * q2s - q1 * q1;
        const double na = n * sxp - q1 * sx;
        const double nc = sx * q2s - sxp * q1;
        const bool solvable = !IsDegenerate(d, n * q2s);
        if (solvable) {
            c.nA = na / d;
            c.nC = nc / d;
            c.nB = std::log(p);
            CapAmplitude(c, c.nA, c.nB);
            double ss = 0.0;
            ForSelected(c, selector, [&](size_t j) {
                const double r = Transformed(c, j) - (c.nA * std::exp(c.nB * c.times[j]) + c.nC);
                ss += r * r;
            });
            c.residual = std::sqrt(ss) / n;
            if (c.residual < c.bestResidual) {
                c.bestResidual = c.residual;
                c.bestA = c.nA;
                c.bestB = c.nB;
                c.bestC = c.nC;
            }
        }
        if (c.bestResidual < c.threshold)
            return 1;
        // The closing call only lets the current p compete for the best fit and must not move it.
        if (finalOnly)
            return 0;
        counter += 1;
        if (counter > 200)
            return 0;
        if (pass == 0) {
            const double dd = 2.0 * (n * stp2 - q1 * stp) / p;
            const double nad = (n * sxtp - stp * sx) / p;
            const double ncd = (2.0 * sx * stp2 - sxp * stp - sxtp * q1) / p;
            const double ad = (d * nad - na * dd) / (d * d);
            const double cd = (d * ncd - nc * dd) / (d * d);
            const double f = c.nA * stp2 + c.nC * stp - sxtp;
            const double fd = ad * stp2 + cd * stp + (2.0 * c.nA * st2p2 + c.nC * st2p - sxt2p) / p;
            // f is proportional to the slope of the squared error over p. Dividing by the absolute
            // derivative makes the step go against the sign of f even where the derivative is
            // negative. A zero derivative gives an infinite step, which the bounds check below
            // catches.
            c.p = p - f / std::fabs(fd);
        } else {
            if (r0 >= c.residual)
                return 0;
            // Goes halfway back to the starting point: from p0 = 0.990 a step to 0.998 is
            // shortened to 0.994, then 0.992.
            c.p = (p0 + c.p) / 2.0;
        }
        // A step that leaves the bounds (or the numbers) restarts from a
        // point that walks across the allowed range as the count grows.
        if (!(c.p > pMin && c.p < pMax))
            c.p = pMin + counter * (pMax - pMin) / 199.0;
    }
    return 0;
}

// Repeats the iterations from the last p until it moves by no more than 1e-10 or the count is used
// up, then evaluates the final p once more. A result of 0 is not a failure, as the best fit so far
// is kept in the channel.
int BackgroundRemoval::ExponentialNewtonRaphson(int channel, int selector)
{
    Channel& c = channels[channel];
    int counter = 0;
    double pPrev = c.p;
    for (;;) {
        const int r = ExponentialNewtonRaphson_iterations(channel, counter, false, selector);
        c.iterations = counter;
        if (r != 0)
            return r;
        counter += 1;
        if (std::fabs(pPrev - c.p) <= 1e-10 || counter > 199)
            break;
        pPrev = c.p;
    }
    counter = 0;
    return ExponentialNewtonRaphson_iterations(channel, counter, true, selector);
}

int BackgroundRemoval::ProcessChannel(int channel, int selector, bool lineOnly, double tStart, double tEnd,
                                      double sampleRateHz)
{
    Channel& c = channels[channel];
    // Must precede FinalizeReading, which turns these two times into the range used by
    // CapAmplitude.
    c.tFirst = tStart;
    c.tLast = tEnd;
    FinalizeReading(channel);
    // The decay base multiplies per step of scaled time, one reading spacing,
    // so the bounds (time constants of 0.1 s to 1000 s) are taken per spacing.
    const double stepsPerSecond = sampleRateHz * c.timeScale;
    // At 1000 Hz and a smallest spacing of 500 samples there are 2 steps per second, so pMin =
    // exp(-5), about 0.0067, and pMax = exp(-0.0005), about 0.9995.
    pMin = std::exp(-1.0 / (0.1 * stepsPerSecond));
    pMax = std::exp(-1.0 / (1000.0 * stepsPerSecond));
    pStart = (pMin + pMax) / 2.0;

    const double e = LinearRegression(channel, selector);
    if (!std::isfinite(e)) {
        c.model = -1;
        c.bestResidual = -1.0;
        return 0;
    }
    if (lineOnly || e < c.threshold) {
        c.bestResidual = e;
        c.model = 0;
        return 1;
    }
    const int fitCount = c.fitCount;
    auto fallBackToLine = [&](const char* step) {
        wxLogDebug("BackgroundRemoval CH%02d: exponential fit failed in %s, the line is used", channel, step);
        c.fitCount = fitCount;
        c.bestResidual = e;
        c.model = 0;
        return 1;
    };
    LinearRegression(channel, kAllReadingsLine);
    if (!std::isfinite(c.slopeAll))
        return fallBackToLine("the overall line");
    NormalizeForExponential(channel);
    CalculateInitialValuesForNewton_step1(channel);
    CalculateInitialExponential(channel);
    RefineExponentialOffset(channel, selector);
    EvaluateExponentialFit(channel, selector);
    const double g = c.bestResidual;
    if (!std::isfinite(g) || !std::isfinite(c.bestA) || !std::isfinite(c.bestB) || !std::isfinite(c.bestC))
        return fallBackToLine("the estimate");
    if (g < c.threshold) {
        c.model = 1;
        return 1;
    }
    StartNewton(channel, selector);
    int counter = 0;
    int result = ExponentialNewtonRaphson_iterations(channel, counter, false, selector);
    if (result == 0)
        result = ExponentialNewtonRaphson(channel, selector);
    const double h = c.bestResidual;
    // Here e is the residual of the line, g of the estimate and h of the best fit after the
    // search. Values 0.5, 0.3, 0.2 choose model 2; 0.5, 0.3, 0.3 choose model 1; 0.2, 0.3, 0.25
    // keep the line. Models 1 and 2 are evaluated alike and differ only in where their parameters
    // came from.
    if (e > h && g > h)
        c.model = 2;
    else if (g <= h && e > g)
        c.model = 1;
    else
        c.model = 0;
    return result;
}

void BackgroundRemoval::Process(int tStart, int tEnd, double sampleRateHz)
{
    for (auto& c : channels)
        c.channelResidual = 0.0;
    for (int ch = 0; ch < kChannels; ++ch) {
        Channel& c = channels[ch];
        if (c.numberOfSamples < 1)
            continue;
        std::feclearexcept(FE_ALL_EXCEPT);
        SignalSequencer();
        const bool monitor = ch >= 12;
        if (monitor) {
            // This first pass must stay a plain line: an exponential attempt would rewrite sum_x
            // and the extremes, which ResetChannel keeps for the second pass. Only its residual is
            // retained, as the polarity 1 pass below replaces the line itself.
            ProcessChannel(ch, -1, true, tStart, tEnd, sampleRateHz);
            if (c.model >= 0)
                c.channelResidual = c.bestResidual;
            ResetChannel(ch, true);
        }
        ProcessChannel(ch, 1, monitor, tStart, tEnd, sampleRateHz);
        if (c.model >= 0 && c.bestResidual > c.channelResidual)
            c.channelResidual = c.bestResidual;
        ResetChannel(ch, true);
        ReportFloatingPointFlags();
    }
}

// Returns the mean background between two sample times, in raw units. The caller must have checked
// that model is not negative.
double BackgroundRemoval::EvaluateBackground(int channel, double t1, double t2) const
{
    const Channel& c = channels[channel];
    const double tau1 = (t1 - c.t0) * c.timeScale;
    const double tau2 = (t2 - c.t0) * c.timeScale;
    // The mean of a line equals its value at the midpoint: slope 2 and intercept 1 between scaled
    // times 3 and 5 give 9.
    if (c.model == 0)
        return c.slopePol * (tau1 + tau2) * 0.5 + c.interceptPol;
    const double a = c.valueSign * c.bestA;
    // Undoes the mirroring and shift of NormalizeForExponential: with sign -1, offset 22 and bestC
    // 2 the raw offset is -(2 - 22) = 20.
    const double off = c.valueSign * (c.bestC - c.valueOffset);
    // The mean of the exponential is its integral divided by the length. An empty interval or a
    // zero exponent would divide by zero, so those cases use the value at the midpoint.
    if (tau1 < tau2 && c.bestB != 0.0)
        return (std::exp(c.bestB * tau2) - std::exp(c.bestB * tau1)) * a / ((tau2 - tau1) * c.bestB) + off;
    return std::exp(c.bestB * (tau1 + tau2) * 0.5) * a + off;
}

double BackgroundRemoval::EvaluateBackgroundChecked(int channel, int t1, int t2) const
{
    std::feclearexcept(FE_ALL_EXCEPT);
    const double b = EvaluateBackground(channel, static_cast<double>(t1), static_cast<double>(t2));
    ReportFloatingPointFlags();
    return b;
}

// Averages, over the signals of polarity -1, half the distance between background and signal mean:
// a background of 100 and a mean of 60 contribute 20. Entries of channels without a usable model
// are left untouched.
void BackgroundRemoval::EstimateCompensationLevel(const SumSignal& sum, SignalStatistics levels[kChannels])
{
    for (int ch = 0; ch < kChannels; ++ch) {
        if (channels[ch].numberOfSamples < 1 || channels[ch].model < 0)
            continue;
        levels[ch] = SignalStatistics();
        for (const Signal* s : sum.signals) {
            SignalSequencer();
            if (s->m_polarity != -1)
                continue;
            const double b = EvaluateBackgroundChecked(ch, s->startSample, s->startSample + s->sampleCount);
            levels[ch].stats.Add((b - s->channels[ch].GetMean()) * 0.5);
            levels[ch].groups += 1;
        }
    }
}

void BackgroundRemoval::ApplyCompensation(SumSignal& sum, const SignalStatistics levels[kChannels])
{
    for (int ch = 0; ch < kChannels; ++ch) {
        if (channels[ch].numberOfSamples < 1 || channels[ch].model < 0)
            continue;
        const double level = levels[ch].stats.GetMean();
        for (Signal* s : sum.signals) {
            SignalSequencer();
            // Cleared first, so that a signal whose background turns out not finite ends with zero
            // rather than an earlier compensation.
            s->channels[ch].SetCompensation(0.0);
            const double b = EvaluateBackgroundChecked(ch, s->startSample, s->startSample + s->sampleCount);
            const double comp = level - b;
            if (std::isfinite(comp))
                s->channels[ch].SetCompensation(comp);
            else
                wxLogDebug("BackgroundRemoval CH%02d: no finite background for signal %d, not compensated", ch, s->id);
        }
    }
}

// The exponent per second is bestB * sampleRateHz * timeScale, so bestB = -0.5 at 1000 Hz and
// scale 0.002 gives 1 second. It is meaningful only for models 1 and 2; a bestB of 0 yields minus
// infinity.
double BackgroundRemoval::TimeConstantSec(int channel, double sampleRateHz) const
{
    const Channel& c = channels[channel];
    return -1.0 / (c.bestB * sampleRateHz * c.timeScale);
}

} // namespace korvalin
