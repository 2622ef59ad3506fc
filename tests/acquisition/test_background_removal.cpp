#include "acqbase/background_removal.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <wx/debug.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace korvalin;

namespace {

constexpr double kRate = 1000.0;

// A mode-6 half-cycle train: half-cycles of `half` samples alternating +1/-1,
// one reading per 20-sample period over the last 40 % of each half-cycle, at
// the period's centre, with the exact value of the signal there.
template <class F>
void FeedHalfCycles(BackgroundRemoval& br, int ch, int halfCycles, int half, F value)
{
    const int feedStart = static_cast<int>(std::lround(0.6 * half));
    for (int h = 0; h < halfCycles; ++h) {
        const int pol = h % 2 == 0 ? 1 : -1;
        for (int s = feedStart; s + 20 <= half; s += 20) {
            const double t = h * half + s + 10.0;
            br.AddReading_internal(ch, t, value(pol, t), pol);
        }
    }
}

// Mean over [t1, t2) of a * e^(-t / tc) (times in samples).
double ExpMean(double a, double tc, double t1, double t2)
{
    return a * tc * (std::exp(-t1 / tc) - std::exp(-t2 / tc)) / (t2 - t1);
}

} // namespace

TEST(BackgroundRemoval, ReadingsRunsAndTimes)
{
    BackgroundRemoval br;
    br.AddReading_internal(0, 100, 5, 1);
    auto& c = br.channels[0];
    EXPECT_EQ(c.runStarts, std::vector<int>({0}));
    EXPECT_EQ(c.runCount, 1);
    EXPECT_EQ(c.minSpacing, 10000000.0);
    br.FinalizeReading(0);
    EXPECT_DOUBLE_EQ(c.timeScale, 1e-7);

    const int pols[] = {1, 1, -1, -1, 1};
    for (int i = 0; i < 5; ++i)
        br.AddReading_internal(1, 20.0 * i, 1.0 + i, pols[i]);
    auto& d = br.channels[1];
    EXPECT_EQ(d.runStarts, std::vector<int>({0, 2, 4}));
    EXPECT_EQ(d.runCount, 3);
    br.FinalizeReading(1);
    EXPECT_EQ(d.runStarts, std::vector<int>({0, 2, 4, 5}));
    br.FinalizeReading(1); // a second fit of the same readings
    EXPECT_EQ(d.runStarts, std::vector<int>({0, 2, 4, 5}));
    EXPECT_DOUBLE_EQ(d.timeScale, 1.0 / 20);
    EXPECT_EQ(d.times, std::vector<double>({0, 1, 2, 3, 4}));
    EXPECT_DOUBLE_EQ(d.meanPos, (1 + 2 + 5) / 3.0);
    EXPECT_DOUBLE_EQ(d.meanNeg, (3 + 4) / 2.0);
    EXPECT_DOUBLE_EQ(d.meanZero, 3.0); // no zero readings: the overall mean
    EXPECT_EQ(d.runMeans, std::vector<double>({1.5, 3.5, 5}));
    EXPECT_DOUBLE_EQ(d.limit, 8.0);
    EXPECT_DOUBLE_EQ(d.threshold, 4e-6);

    br.currentSample = 1000;
    br.AddReading(2, 7, 100, 1);
    br.AddReading(2, 7, 101, 1);
    EXPECT_EQ(br.channels[2].readings[0].t, 950);
    EXPECT_EQ(br.channels[2].readings[1].t, 950);
    br.FinalizeReading(2);
    EXPECT_EQ(br.channels[2].threshold, 1e-6);
    EXPECT_EQ(br.channels[2].limit, 0.0);
}

TEST(BackgroundRemoval, DecayBaseBounds)
{
    BackgroundRemoval br;
    EXPECT_DOUBLE_EQ(br.pMin, 0.9900498337491681);
    EXPECT_DOUBLE_EQ(br.pMax, 0.9999990000005);
    EXPECT_DOUBLE_EQ(br.pStart, 0.9950244168748341);
    // Readings one sample apart: one step of scaled time is one sample.
    for (int i = 0; i < 4; ++i)
        br.AddReading_internal(0, i, i, 1);
    br.ProcessChannel(0, 1, false, 0, 3, 1200);
    EXPECT_DOUBLE_EQ(br.pMin, std::exp(-1.0 / 120));
    EXPECT_DOUBLE_EQ(br.pMax, std::exp(-1.0 / 1200000));
    // Readings a 20-sample period apart: the bounds follow the spacing.
    for (int i = 0; i < 4; ++i)
        br.AddReading_internal(1, 20.0 * i, i, 1);
    br.ProcessChannel(1, 1, false, 0, 60, 1000);
    EXPECT_DOUBLE_EQ(br.pMin, std::exp(-20.0 / 100));
    EXPECT_DOUBLE_EQ(br.pMax, std::exp(-20.0 / 1000000));
}

TEST(BackgroundRemoval, LineModelAndMonitorChannels)
{
    BackgroundRemoval br;
    // Channel 3: +1 readings exactly on a line, -1 readings elsewhere.
    FeedHalfCycles(br, 3, 6, 800, [](int pol, double t) { return pol * 2000.0 + 50.0 + 0.01 * t; });
    // Channel 12: residual patterns +a, -a, -a, +a (orthogonal to any line)
    // of 1 count on the +1 half-cycles and 2 counts on the -1 ones; four
    // readings per half-cycle, one half-cycle of each.
    const double pat[] = {1, -1, -1, 1};
    for (int i = 0; i < 4; ++i)
        br.AddReading_internal(12, 20.0 * i, 100 + 3.0 * i + pat[i], 1);
    for (int i = 0; i < 4; ++i)
        br.AddReading_internal(12, 80 + 20.0 * i, -100 + 2 * pat[i], -1);
    int calls = 0;
    br.SetSignalSequencer([&] { ++calls; });
    br.Process(0, 4800, kRate);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(br.channels[3].model, 0);
    EXPECT_NEAR(br.channels[3].channelResidual, 0.0, 1e-9);
    // The line's mean over [1000, 1400) from the +1 readings.
    EXPECT_NEAR(br.EvaluateBackground(3, 1000, 1400), 2050.0 + 0.01 * 1200, 1e-9);
    EXPECT_EQ(br.channels[12].model, 0);
    // sqrt(4 * 2^2) / 4 on the -1 line beats sqrt(4 * 1^2) / 4 on the +1 line.
    EXPECT_NEAR(br.channels[12].channelResidual, 1.0, 1e-12);
    EXPECT_NEAR(br.EvaluateBackground(12, 0, 60), 100 + 3.0 * 1.5, 1e-9);
    EXPECT_EQ(br.channels[5].model, -1);
}

TEST(BackgroundRemoval, DegenerateReadingsGiveNoCompensation)
{
    test::LogCapture log;
    BackgroundRemoval br;
    br.AddReading_internal(0, 500, 1234, 1); // one +1 reading: no slope
    br.AddReading_internal(1, 500, 10, -1);  // no +1 reading at all
    br.AddReading_internal(1, 520, 12, -1);
    br.Process(0, 1000, kRate);
    EXPECT_EQ(br.channels[0].model, -1);
    EXPECT_EQ(br.channels[1].model, -1);
    EXPECT_EQ(br.channels[0].channelResidual, 0.0);
    EXPECT_TRUE(log.Contains("no background line"));

    Signal s(11, 1, kSignalLowLimit, kSignalHighLimit, -1, -1);
    s.m_polarity = -1;
    s.startSample = 100;
    s.sampleCount = 200;
    s.channels[0].AddPeriod(500);
    s.channels[0].SetCompensation(-7.0); // from an earlier step
    SumSignal sum(7);
    sum.AddSignal(&s, -1);
    SignalStatistics levels[BackgroundRemoval::kChannels];
    br.EstimateCompensationLevel(sum, levels);
    br.ApplyCompensation(sum, levels);
    EXPECT_EQ(levels[0].stats.GetCount(), 0u);
    EXPECT_EQ(s.channels[0].compensation, -7.0);
    for (int ch = 0; ch < BackgroundRemoval::kChannels; ++ch)
        EXPECT_TRUE(std::isfinite(s.channels[ch].GetCompensatedMean())) << ch;
}

TEST(BackgroundRemoval, EvaluateExponentialModelOverAnInterval)
{
    BackgroundRemoval br;
    auto& c = br.channels[0];
    c.model = 2;
    c.t0 = 100;
    c.timeScale = 0.05;
    c.valueSign = -1;
    c.valueOffset = 30;
    c.bestA = 4;
    c.bestB = -0.1;
    c.bestC = 10;
    // Raw background: -(4 e^(-0.1 tau) + 10 - 30), tau = (t - 100) / 20.
    auto raw = [](double tau) { return -(4 * std::exp(-0.1 * tau) - 20); };
    EXPECT_NEAR(br.EvaluateBackground(0, 300, 300), raw(10), 1e-12);
    // Mean over tau 0..10 by the trapezoid rule on a fine grid.
    double m = 0;
    const int steps = 100000;
    for (int i = 0; i < steps; ++i)
        m += (raw(10.0 * i / steps) + raw(10.0 * (i + 1) / steps)) / 2;
    m /= steps;
    EXPECT_NEAR(br.EvaluateBackground(0, 100, 300), m, 1e-8);
    c.bestB = 0; // a flat exponential is its own mean
    EXPECT_NEAR(br.EvaluateBackground(0, 100, 300), -(4 - 20.0), 1e-12);
}

TEST(BackgroundRemoval, ExponentialDriftIsRecovered)
{
    // A decaying electrode drift under a 2000-count primary voltage; the
    // time constants span the range the fit must cover.
    const double V = 2000, D0 = 300, A = 1500;
    for (double tcSec : {0.3, 2.0, 20.0}) {
        const double tc = tcSec * kRate; // in samples
        auto f = [&](int pol, double t) { return pol * V + D0 + A * std::exp(-t / tc); };
        BackgroundRemoval br;
        const int half = 800, halves = 8;
        FeedHalfCycles(br, 0, halves, half, f);
        br.Process(0, halves * half, kRate);
        const auto& c = br.channels[0];
        EXPECT_GT(c.model, 0) << tcSec;
        EXPECT_NEAR(br.TimeConstantSec(0, kRate), tcSec, 0.01 * tcSec) << tcSec;
        // The background of the +1 half-cycles, over the acquisition part of
        // a late +1 half-cycle [300, 800) and an early one.
        for (int h : {0, 6}) {
            const double t1 = h * half + 300, t2 = (h + 1) * half;
            const double truth = V + D0 + ExpMean(A, tc, t1, t2);
            const double drift = ExpMean(A, tc, t1, t2);
            EXPECT_NEAR(br.EvaluateBackground(0, t1, t2), truth, 0.01 * drift + 0.5) << tcSec << " h=" << h;
        }
    }
}

TEST(BackgroundRemoval, ConstantBackgroundFailsWhereTheFitHolds)
{
    // The same data, compensated by the constant mean of the +1 readings
    // (what a fixed SP value does) and by the fitted model.
    const double V = 2000, D0 = 300, A = 1500, tc = 2.0 * kRate;
    auto f = [&](int pol, double t) { return pol * V + D0 + A * std::exp(-t / tc); };
    BackgroundRemoval br;
    const int half = 800, halves = 8;
    FeedHalfCycles(br, 0, halves, half, f);
    double constant = 0;
    int n = 0;
    for (const auto& r : br.channels[0].readings)
        if (r.polarity == 1) {
            constant += r.value;
            ++n;
        }
    constant /= n;
    br.Process(0, halves * half, kRate);

    double worstFit = 0, worstConst = 0;
    for (int h = 0; h < halves; h += 2) {
        const double t1 = h * half + 300, t2 = (h + 1) * half;
        const double truth = V + D0 + ExpMean(A, tc, t1, t2);
        worstFit = std::max(worstFit, std::fabs(br.EvaluateBackground(0, t1, t2) - truth));
        worstConst = std::max(worstConst, std::fabs(constant - truth));
    }
    EXPECT_LT(worstFit, 0.01 * A);
    EXPECT_GT(worstConst, 0.2 * A);
}

TEST(BackgroundRemoval, ExponentialSteps)
{
    BackgroundRemoval br;
    // A rising trend: the values are flipped so that the trend falls, and
    // shifted so that the smallest lies 20 % of the range above zero.
    const double vals[] = {10, 14, 19, 30};
    for (int i = 0; i < 4; ++i)
        br.AddReading_internal(0, 20.0 * i, vals[i], 1);
    br.FinalizeReading(0);
    br.LinearRegression(0, BackgroundRemoval::kAllReadingsLine);
    auto& c = br.channels[0];
    EXPECT_GT(c.slopeAll, 0);
    br.NormalizeForExponential(0);
    EXPECT_EQ(c.valueSign, -1.0);
    EXPECT_LE(c.slopeAll, 0);
    double smallest = 1e300;
    for (double v : c.values)
        smallest = std::min(smallest, v);
    EXPECT_DOUBLE_EQ(smallest, 0.2 * (30 - 10));
    EXPECT_DOUBLE_EQ(c.valueOffset, 0.2 * 20 + 30);

    // The closed-form amplitude is capped to the change `limit` allows.
    c.sum_t = 6;
    c.sum_t2 = 14;
    c.tauStart = 0;
    c.tauEnd = 3;
    c.limit = 1.0;
    // ln y = 2 - 0.5 tau at tau = 0..3.
    c.sum_log = 0;
    c.sum_tlog = 0;
    for (int i = 0; i < 4; ++i) {
        c.sum_log += 2 - 0.5 * i;
        c.sum_tlog += i * (2 - 0.5 * i);
    }
    br.CalculateInitialExponential(0);
    EXPECT_NEAR(c.B, -0.5, 1e-12);
    EXPECT_NEAR(std::fabs(c.A * (std::exp(c.B * 0) - std::exp(c.B * 3))), 1.0, 1e-12);
}

TEST(BackgroundRemoval, OverflowOfAGuardedSumIsReported)
{
    BackgroundRemoval br;
    const wxAssertHandler_t prev = wxSetAssertHandler(nullptr); // the assertion is expected
    test::LogCapture log;
    br.AddReading_internal(3, 0, 1e308, 1);
    br.AddReading_internal(3, 20, 1e308, 1);
    wxSetAssertHandler(prev);
    const std::vector<std::string> lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Overflow :: sum_x[3] = 1e+308 + sample = 1e+308 "), lines.end())
        << log.Text();
    EXPECT_TRUE(log.Contains("Overflow :: std_numeric_limits_double_highest95 = 1.7078")) << log.Text();
    EXPECT_EQ(log.Records().front().level, wxLOG_Error);
}

TEST(BackgroundRemoval, LevelWithoutNegativeSignalsIsZero)
{
    BackgroundRemoval br;
    for (int i = 0; i < 4; ++i)
        br.AddReading_internal(0, 20.0 * i, 100 + i, 1);
    br.Process(0, 80, kRate);
    Signal s(11, 1, kSignalLowLimit, kSignalHighLimit, 1, 1);
    s.m_polarity = 1;
    s.startSample = 0;
    s.sampleCount = 40;
    s.channels[0].AddPeriod(120);
    SumSignal sum(7);
    sum.AddSignal(&s, 1);
    SignalStatistics levels[BackgroundRemoval::kChannels];
    br.EstimateCompensationLevel(sum, levels);
    EXPECT_EQ(levels[0].stats.GetCount(), 0u);
    br.ApplyCompensation(sum, levels);
    // Background over [0, 40): the line 100 + t/20 at t = 20.
    EXPECT_NEAR(s.channels[0].compensation, -101.0, 1e-9);
}
