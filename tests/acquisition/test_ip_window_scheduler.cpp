/*
 * Drives the window scheduler sample by sample, as a measure would, and checks the two things it
 * produces: one signal per time window after a polarity change, and averaged readings for the
 * drift removal late in each half-cycle. The order is Setup, AddWindow where windows are wanted,
 * Start at each half-cycle, then for each sample AddValue on the channels followed by Step. One
 * test carries the readings on through fitting, compensation and stacking. The last test covers
 * the text forms of the signals being collected.
 */
#include "acqbase/acqsettings.h"
#include "acqbase/background_removal.h"
#include "acqbase/ip_window_scheduler.h"
#include "acqbase/phase.h"
#include "storage/dpv.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace korvalin;

TEST(IpWindowScheduler, WindowsFollowEachOtherFromTheStart)
{
    IpWindowScheduler s;
    s.Setup(10, 2);
    s.ClearWindowSums();
    const int lengths[] = {10, 20, 20};
    for (int i = 0; i < 3; ++i)
        s.AddWindow(i, lengths[i]);
    s.Start(1000, 1, -1, -1);
    // The windows take 10 + 20 + 20 = 50 samples, so the last ten steps run past the end and must
    // neither lengthen a window nor open another. Values go in before Step, because Step closes
    // the current sample and moves on; its argument becomes the id of the signals.
    for (int n = 1000; n < 1060; ++n) {
        for (int ch = 0; ch < 16; ++ch)
            s.AddValue(ch, n + ch);
        s.Step(42);
    }
    EXPECT_TRUE(s.IsIdle());
    const int wantStart[] = {1000, 1010, 1030};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(s.windowSums[i].GetCount(), 1u) << i;
        const Signal& w = *s.windowSums[i].signals[0];
        EXPECT_EQ(w.startSample, wantStart[i]);
        EXPECT_EQ(w.sampleCount, lengths[i]);
        EXPECT_EQ(w.windowId, i);
        EXPECT_EQ(w.id, 42);
        EXPECT_EQ(w.phaseType, PT_IP);
        EXPECT_EQ(w.polarityFrom, 1);
        EXPECT_EQ(w.polarityTo, -1);
        EXPECT_EQ(w.m_polarity, -1);
        EXPECT_EQ(s.windowSums[i].dataType, 9);
        EXPECT_EQ(s.windowSums[i].GetWindowId(), i);
        // Mean of n + 5 over the window's samples.
        const double want = wantStart[i] + (lengths[i] - 1) / 2.0 + 5;
        // For window 1 this is 1010 + 19 / 2 + 5 = 1024.5. A sample lost or taken twice at a
        // window edge would shift the mean.
        EXPECT_DOUBLE_EQ(w.channels[5].GetMean(), want) << i;
        EXPECT_EQ(w.channels[5].periods, lengths[i]);
    }
}

TEST(IpWindowScheduler, ZeroLengthWindowsAreSkipped)
{
    IpWindowScheduler s;
    s.Setup(10, 2);
    s.AddWindow(0, 0);
    s.AddWindow(1, 5);
    s.Start(0, 0, 1, 1);
    // Start itself passes over the empty window, so window 1 begins at sample 0 and no sample is
    // lost to window 0.
    EXPECT_EQ(s.index, 1);
    for (int n = 0; n < 5; ++n)
        s.Step(1);
    EXPECT_EQ(s.windowSums[0].GetCount(), 0u);
    ASSERT_EQ(s.windowSums[1].GetCount(), 1u);
    EXPECT_EQ(s.windowSums[1].signals[0]->startSample, 0);
    EXPECT_TRUE(s.IsIdle());
}

TEST(IpWindowScheduler, DriftFeedCoversTheLastFortyPercent)
{
    // N = 10: samples 6 to 9 after the start are fed; whole periods only.
    struct Case {
        int spp;
        std::vector<double> readings;
    };
    // With 2 samples per period, 6 and 7 average to 6.5 and 8 and 9 to 8.5. With 3, samples 6 to 8
    // give 7 and the lone sample 9 is dropped. With 5, the four fed samples never fill a period,
    // so no reading appears.
    const Case cases[] = {{1, {6, 7, 8, 9}}, {2, {6.5, 8.5}}, {3, {7}}, {5, {}}};
    for (const auto& c : cases) {
        BackgroundRemoval br;
        IpWindowScheduler s;
        s.Setup(10, c.spp);
        s.SetDrift(&br);
        EXPECT_EQ(s.feedStart, 6);
        EXPECT_EQ(s.feedLength, 4);
        // The second Start must arm the feed again and drop any partial period of the first run.
        // Only the last argument differs in sign between the runs, and it is the one the readings
        // carry as polarity.
        for (int run = 0; run < 2; ++run) {
            s.Start(100 * run, 0, 1, run == 0 ? 1 : -1);
            // Four steps beyond the half-cycle of 10 check that the feed stops by itself. No
            // windows are set, so the feed does not depend on them.
            for (int n = 0; n < 14; ++n) {
                br.currentSample = 100 * run + n + 1;
                s.AddValue(2, n);
                s.Step(1);
            }
        }
        const auto& rd = br.channels[2].readings;
        ASSERT_EQ(rd.size(), 2 * c.readings.size()) << "spp " << c.spp;
        for (size_t i = 0; i < c.readings.size(); ++i) {
            EXPECT_DOUBLE_EQ(rd[i].value, c.readings[i]) << "spp " << c.spp;
            EXPECT_EQ(rd[i].polarity, 1);
            EXPECT_DOUBLE_EQ(rd[i + c.readings.size()].value, c.readings[i]) << "spp " << c.spp;
            EXPECT_EQ(rd[i + c.readings.size()].polarity, -1);
        }
    }
}

TEST(IpWindowScheduler, SetupFromTheSettings)
{
    AcqSettings settings(false);
    settings.SetMeasureMode(6);
    IpWindowScheduler s;
    BackgroundRemoval br;
    s.Setup(settings, &br);
    // 0.3 s delay and 0.5 s acquisition at 1000 Hz; windows 10, 20, 20 ms.
    EXPECT_EQ(s.feedStart, 480);
    EXPECT_EQ(s.feedLength, 320);
    EXPECT_EQ(s.samplesPerPeriod, 20);
    EXPECT_EQ(s.windowLengths, std::vector<int>({10, 20, 20}));
    EXPECT_EQ(s.windowSums.GetCount(), 3u);
    EXPECT_EQ(s.drift, &br);
    // A second Setup must clear the windows of the first, since this mode has none.
    settings.SetMeasureMode(2);
    s.Setup(settings, &br);
    EXPECT_EQ(s.windowSums.GetCount(), 0u);
}

// A mode-6 measure on one channel: half-cycles of ACQDELAY (300 samples) and
// RES (500 samples), polarity alternating, under a linear drift. The
// scheduler feeds the drift removal, the RES phases are stacked by pattern 8
// with the removal's level as reference.
TEST(IpWindowScheduler, FullDutyDriftRemovalRemovesALinearDrift)
{
    const int ch = 4, delay = 300, acq = 500, half = delay + acq, halves = 8;
    const int V = 2500;
    // n / 4: a drift of a quarter count per sample, as whole counts.
    auto value = [&](int pol, int n) { return pol * V + 700 + n / 4; };

    BackgroundRemoval br;
    IpWindowScheduler s;
    s.Setup(half, 20);
    s.SetDrift(&br);
    // Sized once and never grown: the sum refers to these elements, and a reallocation would leave
    // it with dangling pointers.
    std::vector<Signal> res(halves);
    SumSignal resSum(7);
    int sample = 0;
    for (int h = 0; h < halves; ++h) {
        const int pol = h % 2 == 0 ? 1 : -1;
        s.Start(sample, h == 0 ? 0 : -pol, pol, pol);
        Signal& r = res[h];
        r = Signal(11, h, kSignalLowLimit, kSignalHighLimit, pol, pol);
        r.m_polarity = pol;
        r.phaseType = PT_RES;
        r.ResetChannels(20);
        for (int i = 0; i < half; ++i, ++sample) {
            if (i == delay) {
                r.startSample = sample;
                r.sampleCount = acq;
            }
            // Set before AddValue, since a reading completed by this sample takes its time from
            // currentSample.
            br.currentSample = sample + 1;
            const int v = value(pol, sample);
            if (i >= delay)
                r.AddSample(ch, v);
            s.AddValue(ch, v);
            s.Step(h);
        }
        resSum.AddSignal(&r, pol);
    }
    // Without removal the drift spreads the stacked values.
    const auto raw = resSum.GetStatistics(ch, 8, 0);
    // The drift moves by 800 / 4 = 200 counts from one half-cycle to the next.
    EXPECT_GT(raw.stats.GetStdDev(), 10.0);

    int first = INT32_MAX, last = INT32_MIN;
    resSum.GetSampleRange(first, last);
    // The order matters: Process fits the background, the level is estimated from that fit, and
    // only then is the compensation written into the signals that the second stacking reads.
    br.Process(first, last, 1000);
    EXPECT_EQ(br.channels[ch].model, 0);
    SignalStatistics levels[BackgroundRemoval::kChannels];
    br.EstimateCompensationLevel(resSum, levels);
    br.ApplyCompensation(resSum, levels);
    // Only the four -1 half-cycles contribute to the level. The background is fitted to the +1
    // readings and so contains V; subtracting it leaves 0 on the +1 half-cycles and -2V = -5000 on
    // the others, and stacking against the level brings back V.
    EXPECT_EQ(levels[ch].groups, halves / 2);
    const auto st = resSum.GetStatistics(ch, 8, levels[ch].stats.GetMean());
    EXPECT_EQ(st.groups, halves);
    EXPECT_NEAR(st.stats.GetMean(), V, 1e-6);
    EXPECT_NEAR(st.stats.GetStdDev(), 0.0, 1e-6);
}

TEST(SignalText, DiagnosticForms)
{
    test::LogCapture log;
    Signal s(11, 7, kSignalLowLimit, kSignalHighLimit, 1, 1);
    s.m_polarity = 1;
    s.phaseType = PT_RES;
    s.windowId = 2;
    s.ResetChannels(2);
    for (int v : {3, 5, 8, 8})
        s.AddSample(0, v);
    s.AddSample(1, kSignalHighLimit + 1);
    // Two samples per period: 3, 5, 8 and 8 sum to 24 over 4 samples and 2 periods, with mean 6.
    EXPECT_EQ(s.channels[0].ToString(), "6\t[V]\t24 \t0\t4\t2\t");
    // A value above the limit is not accumulated; it only marks the channel, so sum and counts
    // stay 0.
    EXPECT_EQ(s.channels[1].ToString(), "0\t[V]\t0 \t0\t0\t0\tOutOfRange");
    EXPECT_EQ(s.ToString(), wxString::Format("Signal dt=%s(id=7 w=2) phase=%s pol=%s", GetDatatypeName(11),
                                             GetPhaseTypeName(PT_RES), GetPolarityName(1)));
    SumSignal sum(9, 3);
    EXPECT_EQ(sum.ToString(), wxString::Format("Signal dt=%s(w=3)", GetDatatypeName(9)));
    s.Dump();
    // The dumped form leaves out the sum, unlike ToString.
    EXPECT_TRUE(log.Contains("6\t[V]\t0\t4\t2\t"));
    EXPECT_EQ(log.Lines().size(), 15u);
}
