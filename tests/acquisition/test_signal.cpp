/*
 * Checks how samples become stacked values, from the bottom up. A ChannelAccumulator adds samples
 * into whole mains periods, a Signal holds one accumulator per channel for one stretch of samples,
 * and a SumSignal combines the period means of several Signals according to a stacking pattern.
 * CompensateDrift sits between the last two: it writes a correction into the Signals a SumSignal
 * points to, and statistics taken afterwards use it. SumSignals refer to Signals without owning
 * them, so the tests keep the Signals alive and in place for as long as a sum is used.
 */
#include "acqbase/signal.h"

#include <gtest/gtest.h>
#include <wx/debug.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

using namespace korvalin;

namespace {

// A global because wxWidgets takes a plain function as its assert handler, which cannot carry
// state of its own.
int g_asserts = 0;
void CountAssert(const wxString&, int, const wxString&, const wxString&, const wxString&)
{
    ++g_asserts;
}
// Counts wxWidgets assertions for the length of a scope, starting from zero, and puts the previous
// handler back at the end. Tests that provoke an assertion on purpose need it so that the normal
// handler does not step in.
struct AssertCounter {
    AssertCounter() : prev(wxSetAssertHandler(CountAssert)) { g_asserts = 0; }
    ~AssertCounter() { wxSetAssertHandler(prev); }
    wxAssertHandler_t prev;
};

// The period length goes to all channels through ResetChannels. With spp = 1 each sample is a
// period of its own, so a single value already gives a mean.
Signal MakeSignal(int pol, int spp = 20, int from = 0, int to = 0)
{
    Signal s(11, 1, kSignalLowLimit, kSignalHighLimit, from, to);
    s.m_polarity = pol;
    s.ResetChannels(spp);
    return s;
}

// Feeds count samples of value f(n), n = the measure's sample index from start.
void Feed(Signal& s, int ch, int start, int count, const std::function<int32_t(int)>& f)
{
    // The stretch is set anew, not extended, and it holds for the Signal as a whole, not for one
    // channel. Since f receives the index in the measure, Signals fed one after the other can
    // continue the same curve.
    s.startSample = start;
    s.sampleCount = count;
    for (int n = start; n < start + count; ++n)
        s.AddSample(ch, f(n));
}

// A Signal whose channel 0 has exactly this plain mean (one period of one sample).
Signal WithMean(int pol, double mean, int from = 0, int to = 0)
{
    Signal s = MakeSignal(pol, 1, from, to);
    // The cast drops any fraction, so the means passed in have to be whole numbers.
    s.channels[0].AddPeriod(static_cast<int64_t>(mean));
    return s;
}

} // namespace

// With 20 samples a period, 39 samples close one period (20 x 100 = 2000) and leave 19 in the
// partial sum (1900), one short of the next. The mean uses the closed period only. The first
// period does not count for the extremes, so they appear with the 40th sample, which closes the
// second.
TEST(ChannelAccumulator, OnlyWholePeriodsReachTheSum)
{
    ChannelAccumulator a(20);
    for (int i = 0; i < 39; ++i)
        a.Add(100, kSignalLowLimit, kSignalHighLimit);
    EXPECT_EQ(a.periods, 1);
    EXPECT_EQ(a.sum, 2000);
    EXPECT_EQ(a.GetMean(), 100.0);
    EXPECT_EQ(a.partialSum, 1900);
    EXPECT_EQ(a.countdown, 1);
    EXPECT_EQ(a.lastPeriodSum, 2000);
    EXPECT_FALSE(a.HasExtremes());
    a.Add(100, kSignalLowLimit, kSignalHighLimit);
    EXPECT_EQ(a.minPeriodSum, 2000);
    EXPECT_EQ(a.maxPeriodSum, 2000);

    ChannelAccumulator empty(20);
    empty.SetCompensation(5.0);
    // Without a whole period the mean is 0, and the compensation of 5 is not added to it, although
    // the accumulator is marked as compensated.
    EXPECT_EQ(empty.GetMean(), 0.0);
    EXPECT_EQ(empty.GetCompensatedMean(), 0.0);
    EXPECT_TRUE(empty.compensated);

    a.SetCompensation(-30.0);
    // The compensation is added with its sign: 100 + (-30) = 70.
    EXPECT_EQ(a.GetCompensatedMean(), 70.0);
    a.Reset();
    EXPECT_EQ(a.periods, 0);
    EXPECT_EQ(a.sum, 0);
    EXPECT_EQ(a.countdown, 20);
    EXPECT_FALSE(a.compensated);
    EXPECT_FALSE(a.HasExtremes());
}

TEST(ChannelAccumulator, FullScaleAtHighRateDoesNotOverflow)
{
    // 30 kSPS at 50 Hz: 600 samples per period at the saturation limit.
    const int spp = 600;
    ChannelAccumulator hi(spp), lo(spp);
    // Three periods are needed, since the first does not enter the extremes. Each period sum must
    // be 64 bits wide, not just the total: the check below confirms that a single period at the
    // limit already exceeds INT32_MAX.
    for (int i = 0; i < 3 * spp; ++i) {
        hi.Add(kSignalHighLimit, kSignalLowLimit, kSignalHighLimit);
        lo.Add(kSignalLowLimit, kSignalLowLimit, kSignalHighLimit);
    }
    const int64_t period = int64_t(spp) * kSignalHighLimit;
    EXPECT_GT(period, int64_t(INT32_MAX));
    EXPECT_EQ(hi.sum, 3 * period);
    EXPECT_EQ(hi.lastPeriodSum, period);
    EXPECT_EQ(hi.minPeriodSum, period);
    EXPECT_EQ(hi.maxPeriodSum, period);
    EXPECT_EQ(hi.GetMean(), double(kSignalHighLimit));
    EXPECT_EQ(lo.sum, 3 * int64_t(spp) * kSignalLowLimit);
    EXPECT_EQ(lo.GetMean(), double(kSignalLowLimit));
    EXPECT_FALSE(hi.outOfRange);
    EXPECT_FALSE(lo.outOfRange);
}

TEST(ChannelAccumulator, LimitsThemselvesAreInRange)
{
    const struct {
        int32_t v;
        bool out;
    } cases[] = {{kSignalLowLimit, false},      {kSignalHighLimit, false}, {kSignalLowLimit - 1, true},
                 {kSignalHighLimit + 1, true}, {0, false},               {-8388608, true}};
    // One sample of a four-sample period is enough to set the flag; it does not wait for the
    // period to close. Both limits belong to the valid range.
    for (auto c : cases) {
        ChannelAccumulator a(4);
        a.Add(c.v, kSignalLowLimit, kSignalHighLimit);
        EXPECT_EQ(bool(a.outOfRange), c.out) << c.v;
    }
}

// An accumulator with fewer than two periods has only placeholder extremes, and merging must not
// let them or its lone period sum of 1000 into the result. The 40 and 60 of the longer one remain.
TEST(ChannelAccumulator, MergeIgnoresSentinelsOfShortAccumulators)
{
    ChannelAccumulator total(2), longOne(2), shortOne(2);
    for (int v : {10, 10, 30, 30, 20, 20}) // period sums 20, 60, 40: extremes 40 and 60
        longOne.Add(v, kSignalLowLimit, kSignalHighLimit);
    for (int v : {500, 500}) // one period only: no extremes yet
        shortOne.Add(v, kSignalLowLimit, kSignalHighLimit);

    total.Merge(longOne, true);
    total.Merge(shortOne, true);
    EXPECT_EQ(total.periods, 4);
    EXPECT_EQ(total.sum, 120 + 1000);
    EXPECT_EQ(total.minPeriodSum, 40);
    EXPECT_EQ(total.maxPeriodSum, 60);

    ChannelAccumulator diff(2);
    // With false the sum is subtracted, 120 - 1000 = -880, while the extremes are neither negated
    // nor changed.
    diff.Merge(longOne, true);
    diff.Merge(shortOne, false);
    EXPECT_EQ(diff.sum, 120 - 1000);
    EXPECT_EQ(diff.minPeriodSum, 40);
    EXPECT_EQ(diff.maxPeriodSum, 60);

    ChannelAccumulator none(2);
    none.Merge(shortOne, true);
    EXPECT_FALSE(none.HasExtremes());
    ChannelAccumulator flagged(2);
    flagged.Add(kSignalHighLimit + 5, kSignalLowLimit, kSignalHighLimit);
    // The flagged accumulator has no closed period, yet its out-of-range mark still passes to the
    // target.
    none.Merge(flagged, true);
    EXPECT_TRUE(none.outOfRange);
}

TEST(ChannelAccumulator, WholePeriodSumsCancelMainsHum)
{
    // 500 counts of signal under a 50 Hz hum of 20000 counts, 20 samples a period.
    const int spp = 20;
    auto f = [&](int n) { return int32_t(std::lround(500.0 + 20000.0 * std::sin(2 * M_PI * n / spp + 0.3))); };
    Signal s = MakeSignal(1, spp);
    // Makes 110 samples, five periods and a half. The ten left over stay in the partial sum; in a
    // plain average they add about 126500 counts of hum, which shifts it by some 1150 counts.
    const int count = 5 * spp + spp / 2; // ends half-way through a period
    Feed(s, 0, 0, count, f);
    double naive = 0;
    for (int n = 0; n < count; ++n)
        naive += f(n);
    naive /= count;
    EXPECT_EQ(s.channels[0].periods, 5);
    // Each sample is rounded by at most half a count.
    EXPECT_NEAR(s.channels[0].GetMean(), 500.0, 0.5);
    EXPECT_GT(std::fabs(naive - 500.0), 100.0);
}

// Each case lists the values the pattern should produce and the number of groups it should count.
// Only count, sum and deviation are compared, not the order of the values.
TEST(SumSignal, StackingPatterns)
{
    struct Sig {
        int pol;
        double mean;
        int from, to;
    };
    struct Case {
        const char* name;
        std::vector<Sig> sigs;
        int pattern;
        // Used by pattern 8 for a change of polarity, where the value is (to x reference - mean) /
        // (to - from). From 1 to -1 with mean 3 and reference 10 this is (-10 - 3) / -2 = 6.5. A
        // steady signal gives its mean times its polarity, and one that ends at 0 is left out.
        double reference;
        std::vector<double> values;
        int groups;
    };
    // Pattern 2 halves the polarity-weighted sum of each pair: 6 and -2 give 4. Pattern 4 takes a
    // quarter over four: 6, 2, 4 and 8 give 5. With a single group the parts are kept so that a
    // deviation can still be formed: one pair gives two values, and exactly four signals give two
    // pair values. Incomplete groups are ignored.
    const Case cases[] = {
        {"pattern 1 ignores polarity", {{1, 5, 0, 0}, {-1, -3, 0, 0}}, 1, 0, {5, -3}, 2},
        {"pattern 2, one pair", {{1, 5, 0, 0}, {-1, -3, 0, 0}}, 2, 0, {5, 3}, 1},
        {"pattern 2, unpaired third", {{1, 5, 0, 0}, {-1, -3, 0, 0}, {1, 5, 0, 0}}, 2, 0, {4}, 1},
        {"pattern 2, two pairs", {{1, 6, 0, 0}, {-1, -2, 0, 0}, {1, 8, 0, 0}, {-1, -4, 0, 0}}, 2, 0, {4, 6}, 2},
        {"pattern 4, exactly four", {{1, 6, 0, 0}, {-1, -2, 0, 0}, {-1, -4, 0, 0}, {1, 8, 0, 0}}, 4, 0, {4, 6}, 1},
        {"pattern 4, eight",
         {{1, 6, 0, 0}, {-1, -2, 0, 0}, {-1, -4, 0, 0}, {1, 8, 0, 0}, {1, 2, 0, 0}, {-1, -2, 0, 0}, {-1, -2, 0, 0}, {1, 2, 0, 0}},
         4, 0, {5, 2}, 2},
        {"pattern 4, odd count ignores the rest",
         {{1, 6, 0, 0}, {-1, -2, 0, 0}, {-1, -4, 0, 0}, {1, 8, 0, 0}, {1, 2, 0, 0}, {-1, -2, 0, 0}, {-1, -2, 0, 0}},
         4, 0, {5}, 1},
        {"pattern 4, three", {{1, 6, 0, 0}, {-1, -2, 0, 0}, {-1, -4, 0, 0}}, 4, 0, {}, 0},
        {"pattern 8, steady, step and switch-off",
         {{1, 5, 1, 1}, {1, 3, 1, -1}, {1, 7, 1, 0}, {-1, -4, -1, -1}, {0, 2, -1, 1}},
         8, 10, {5, (-10 - 3) / -2.0, 4, (10 - 2) / 2.0}, 4},
        {"pattern 8, switch-off alone", {{1, 5, 1, 0}}, 8, 10, {}, 0},
        {"unknown pattern", {{1, 5, 0, 0}, {-1, -3, 0, 0}}, 3, 0, {}, 0},
    };
    for (const auto& c : cases) {
        std::vector<Signal> store;
        for (auto& g : c.sigs)
            store.push_back(WithMean(g.pol, g.mean, g.from, g.to));
        SumSignal sum(7);
        // The sum keeps pointers, so the vector must be complete before this loop; a later
        // push_back could move the Signals.
        for (auto& s : store)
            sum.AddSignal(&s, s.m_polarity);
        const SignalStatistics st = sum.GetStatistics(0, c.pattern, c.reference);
        double want = 0;
        for (double v : c.values)
            want += v;
        EXPECT_EQ(st.stats.GetCount(), c.values.size()) << c.name;
        EXPECT_NEAR(st.stats.GetSum(), want, 1e-12) << c.name;
        EXPECT_EQ(st.groups, c.groups) << c.name;
        if (c.values.size() == 2) {
            // The sample deviation (n - 1) of two values is |d| / sqrt(2): 5 and 3 give 1.414.
            const double d = c.values[0] - c.values[1];
            EXPECT_NEAR(st.stats.GetStdDev(), std::sqrt(d * d / 2), 1e-12) << c.name;
        }
    }
}

TEST(SumSignal, CompensationEntersAllPatternsButFour)
{
    Signal a = WithMean(1, 10), b = WithMean(-1, -6);
    a.channels[0].SetCompensation(-2);
    b.channels[0].SetCompensation(-2);
    SumSignal sum(7);
    sum.AddSignal(&a, 1);
    sum.AddSignal(&b, -1);
    // Compensated: 8 and -8; plain: 10 and -6.
    EXPECT_DOUBLE_EQ(sum.GetStatistics(0, 2, 0).stats.GetMean(), 8.0);
    // This pattern tells the two kinds of mean apart: the compensated 8 and -8 average to 0, the
    // plain 10 and -6 would give 2.
    EXPECT_DOUBLE_EQ(sum.GetStatistics(0, 1, 0).stats.GetMean(), 0.0);
    Signal c = WithMean(-1, -6), d = WithMean(1, 10);
    sum.AddSignal(&c, -1);
    sum.AddSignal(&d, 1);
    EXPECT_DOUBLE_EQ(sum.GetStatistics(0, 4, 0).stats.GetMean(), 8.0);
}

// The drift raises the block means by 25 counts each: 3052, -2923, -2898, 3127. Weighted by
// polarity they add up to 12000, and a quarter of that is 3000 again. Plus, minus, minus, plus is
// what makes the steps cancel.
TEST(SumSignal, PatternFourRemovesALinearDrift)
{
    // Primary voltage 3000 counts on a drift of 40 + 0.25 counts per sample;
    // half-cycles plus, minus, minus, plus, 100 samples each, back to back.
    const int spp = 20, len = 100, V = 3000;
    const int pols[] = {1, -1, -1, 1, 1, -1, -1, 1};
    std::vector<Signal> store;
    for (int k = 0; k < 8; ++k) {
        Signal s = MakeSignal(pols[k], spp);
        Feed(s, 3, k * len, len, [&](int n) { return int32_t(pols[k] * V + 40 + n / 4); });
        store.push_back(s);
    }
    SumSignal sum(7);
    for (auto& s : store)
        sum.AddSignal(&s, s.m_polarity);
    const auto st = sum.GetStatistics(3, 4, 0);
    ASSERT_EQ(st.stats.GetCount(), 2u);
    // n / 4 is a stair of four equal samples: its mean over each whole
    // 100-sample block is exact, so the drift cancels to the count.
    EXPECT_DOUBLE_EQ(st.stats.GetMean(), V);
    EXPECT_DOUBLE_EQ(st.stats.GetStdDev(), 0.0);
    // Pairs alone keep half the drift step between neighbouring half-cycles.
    const auto pairs = sum.GetStatistics(3, 2, 0);
    EXPECT_GT(pairs.stats.GetStdDev(), 1.0);
}

TEST(SumSignal, CountsRangesAndOutOfRange)
{
    Signal a = MakeSignal(1, 20), b = MakeSignal(-1, 20);
    Feed(a, 2, 1000, 40, [](int) { return 100; });
    Feed(b, 2, 1100, 60, [](int) { return 300; });
    b.AddSample(5, kSignalHighLimit + 1);
    SumSignal sum(7);
    int first = INT32_MAX, last = INT32_MIN;
    // Without signals the arguments stay as the caller set them, so these start values show that
    // nothing was found.
    sum.GetSampleRange(first, last);
    EXPECT_EQ(first, INT32_MAX);
    EXPECT_EQ(last, INT32_MIN);
    EXPECT_EQ(sum.GetAverageMean(2), 0.0);
    EXPECT_EQ(sum.GetN(2), 0);
    sum.AddSignal(&a, 1);
    sum.AddSignal(&b, -1);
    // N counts whole periods, 40 / 20 + 60 / 20 = 5. The average mean weighs the signals equally,
    // (100 + 300) / 2 = 200; weighting by periods would give 220. Polarity plays no part in it.
    EXPECT_EQ(sum.GetN(2), 5);
    EXPECT_DOUBLE_EQ(sum.GetAverageMean(2), 200.0);
    EXPECT_TRUE(sum.IsOutOfRange(5));
    EXPECT_FALSE(sum.IsOutOfRange(2));
    sum.GetSampleRange(first, last);
    // The range opens 20 samples before the first signal, at 1000 - 20, and closes at 1100 + 60,
    // just past the last sample of the second.
    EXPECT_EQ(first, 980);
    EXPECT_EQ(last, 1160);
    sum.Clear();
    EXPECT_EQ(sum.GetCount(), 0u);
}

// A polarity that differs from the Signal's own raises an assertion but the Signal is still added.
// A null pointer raises one and is not added.
TEST(SumSignal, AddSignalChecksPolarity)
{
    AssertCounter asserts;
    Signal a = WithMean(1, 5);
    SumSignal sum(7);
    sum.AddSignal(&a, -1);
    EXPECT_EQ(g_asserts, 1);
    EXPECT_EQ(sum.GetCount(), 1u); // kept all the same
    sum.AddSignal(nullptr, 0);
    EXPECT_EQ(g_asserts, 2);
    EXPECT_EQ(sum.GetCount(), 1u);
}

TEST(Signal, OffsetFreeDataTypes)
{
    for (int dt : {1, 10, 11, 12})
        EXPECT_FALSE(Signal(dt, 0, 0, 0, 0, 0).IsOffsetFree()) << dt;
    for (int dt : {2, 3, 5, 7, 9, 16})
        EXPECT_TRUE(Signal(dt, 0, 0, 0, 0, 0).IsOffsetFree()) << dt;
    EXPECT_FALSE(SumSignal(1).IsOffsetFree());
    EXPECT_TRUE(SumSignal(9, 2).IsOffsetFree());
    EXPECT_EQ(SumSignal(9, 2).GetWindowId(), 2);
}

// The background level is taken on the line between the centres of two background phases. The
// target's centre 600 lies half-way from 100 to 1100, so the level is half-way from 10 to 20, and
// the compensation is its negative, -15.
TEST(CompensateDrift, InterpolatesTheBackgroundAtEachCentre)
{
    BackgroundSignals bg;
    Signal target = MakeSignal(1, 1);
    target.startSample = 500;
    target.sampleCount = 200; // centre 600
    target.channels[4].AddPeriod(100);
    SumSignal sum(7);
    sum.AddSignal(&target, 1);

    Signal b1 = MakeSignal(0, 1), b2 = MakeSignal(0, 1);
    b1.startSample = 50;
    b1.sampleCount = 100; // centre 100
    b1.channels[4].AddPeriod(10);
    b2.startSample = 1000;
    b2.sampleCount = 200; // centre 1100
    b2.channels[4].AddPeriod(20);

    bg.Add(b1);
    // One background phase is not enough to interpolate: the call returns false and leaves the
    // signals untouched.
    EXPECT_FALSE(CompensateDrift(bg, sum));
    EXPECT_FALSE(target.channels[4].compensated);
    bg.Add(b2);
    EXPECT_TRUE(CompensateDrift(bg, sum));
    EXPECT_DOUBLE_EQ(target.channels[4].compensation, -15.0);
    EXPECT_DOUBLE_EQ(target.channels[4].GetCompensatedMean(), 85.0);
    // Channel 0 received no samples, yet it is marked as compensated like channel 4.
    EXPECT_TRUE(target.channels[0].compensated);

    // A signal before the first background phase gets the first one's level,
    // a signal after the last the last one's.
    Signal early = MakeSignal(1, 1), late = MakeSignal(-1, 1);
    // The centre is 20, ahead of the first background centre. Extending the line would give 9.2;
    // the level is held at 10 instead. The late signal, centred on 1350, likewise gets 20 and not
    // 22.5.
    early.startSample = 0;
    early.sampleCount = 40;
    late.startSample = 1300;
    late.sampleCount = 100;
    sum.AddSignal(&early, 1);
    sum.AddSignal(&late, -1);
    EXPECT_TRUE(CompensateDrift(bg, sum));
    EXPECT_DOUBLE_EQ(early.channels[4].compensation, -10.0);
    EXPECT_DOUBLE_EQ(late.channels[4].compensation, -20.0);
}

TEST(Containers, OwnershipRules)
{
    AssertCounter asserts;
    SignalArray arr;
    Signal s = WithMean(1, 5);
    arr.Add(s);
    s.id = 99;
    EXPECT_EQ(arr[0].id, 1); // a copy
    SignalArray copy(arr);
    copy[0].id = 7;
    EXPECT_EQ(arr[0].id, 1);
    // An index past the end raises an assertion and removes nothing.
    arr.RemoveAt(1);
    EXPECT_EQ(g_asserts, 1);
    EXPECT_EQ(arr.GetCount(), 1u);
    arr.RemoveAt(0);
    EXPECT_EQ(arr.GetCount(), 0u);

    Signal shared = WithMean(1, 5);
    SumSignalArray sums;
    SumSignal one(9, 1);
    one.AddSignal(&shared, 1);
    sums.Add(one);
    SumSignalArray sumsCopy = sums;
    // Copying a SumSignal copies its pointers, whereas a copied SignalArray above has Signals of
    // its own. A Signal must therefore outlive every copy of the sums that refer to it.
    EXPECT_EQ(sumsCopy[0].signals[0], &shared); // the Signals are shared
    EXPECT_EQ(sumsCopy[0].GetWindowId(), 1);

    SignalList list;
    // From here on the list deletes what is erased or cleared, so only objects made with new may
    // be appended.
    list.DeleteContents(true);
    list.Append(new Signal(WithMean(1, 1)));
    list.Append(new Signal(WithMean(1, 2)));
    list.Erase(list.begin());
    EXPECT_EQ(list.size(), 1u);
    list.Clear();
    EXPECT_TRUE(list.empty());

    SumSignalList slist;
    slist.DeleteContents(true);
    auto* owned = new SumSignal(7);
    owned->AddSignal(&shared, 1);
    slist.Append(owned);
    slist.Clear(); // the SumSignal goes, its Signal stays
    EXPECT_EQ(shared.channels[0].periods, 1);

    BackgroundSignals bg;
    bg.Add(shared);
    EXPECT_EQ(bg.GetCount(), 1u);
    bg.Clear();
    EXPECT_EQ(bg.GetCount(), 0u);
}
