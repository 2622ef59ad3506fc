// Known-answer tests of the phase analyzer and the result building on
// streams from the simulated earth. Expected values come from closed forms
// written here (geometric factors, the Debye step response), never from the
// analyzer.

#include "stream_fixture.h"

#include "sim/earth/earth_model.h"
#include "storage/dpv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace korvalin {
namespace {

using namespace test;
namespace earth = sim::earth;

// The expected values follow from Ohm's law alone: the resistance is kRho divided by the geometric
// factor, and the voltage is that resistance times kAmps.
TEST(PhaseAnalyzerKnownAnswers, NoiseFreeHalfSpaceGivesExactResistanceAndResistivity)
{
    const AcqSettings s = BaseSettings(2);
    const PhaseInfoList plan = ResPlan(s, 4);
    PlanAnalyzer a;
    Configure(a, s, plan);
    Feed(a, Stream(plan, s, {}));

    ASSERT_TRUE(a.stored);
    DPV i;
    // Value counts channels from one, while the stream arrays count from zero, so 14 here is v[13]
    // in the tests that encode their own streams.
    ASSERT_TRUE(a.Value(14, DATATYPE_CURRENT, i));
    EXPECT_NEAR(i.DataValue, kAmps, kAmps * 1e-6);
    for (int ch = 0; ch < 3; ++ch) {
        const double K = GeometricFactor(kDipoles[ch]);
        DPV r, rho, v;
        ASSERT_TRUE(a.Value(ch + 1, DATATYPE_RESISTANCE, r)) << ch;
        ASSERT_TRUE(a.Value(ch + 1, DATATYPE_APP_RES, rho)) << ch;
        ASSERT_TRUE(a.Value(ch + 1, DATATYPE_RES_DV, v)) << ch;
        EXPECT_LT(Rel(r.DataValue, kRho / K), 1e-4) << ch;
        EXPECT_LT(Rel(rho.DataValue, kRho), 1e-4) << ch;
        EXPECT_LT(Rel(v.DataValue, kRho / K * kAmps), 1e-4) << ch;
        EXPECT_EQ(r.DataSDevType, 2);
        EXPECT_EQ(v.ADRange, 0x21);
        // The data point ids follow the zero-based channel index, so channel number 1 carries id
        // 100.
        EXPECT_EQ(v.DPID, 100 + ch);
        EXPECT_EQ(v.TaskID, 1);
        EXPECT_EQ(v.MeasureID, 7);
    }
    DPV u;
    ASSERT_TRUE(a.Value(13, DATATYPE_RES_DV, u));
    EXPECT_NEAR(u.DataValue, kAmps * kLoadOhm, 1e-6);
    // The plan measures resistance without IP windows, so asking for an IP value has to fail
    // instead of returning a zero.
    EXPECT_FALSE(a.Value(1, DATATYPE_IP, u));

    // Built (11), then finished (12): a good measure gets no warning state.
    std::vector<int> tail;
    // States below 7 also report progress through the phases. Leaving them out makes the
    // comparison independent of the number of phases in the plan.
    for (const auto& st : a.states)
        if (st.state >= 7)
            tail.push_back(st.state);
    EXPECT_EQ(tail, (std::vector<int>{11, 12}));
    EXPECT_EQ(a.largeReports + a.lowReports + a.negativeReports, 0);
}

// An offset adds the same voltage to pulses of both polarities, so half the difference of V +
// 0.035 and -V + 0.035 is V again. Drift and hum change between pulses, which is why the tolerance
// is ten times wider than in the noise-free test.
TEST(PhaseAnalyzerKnownAnswers, SpDriftAndHumAreRemovedByTheStack)
{
    const AcqSettings s = BaseSettings(2);
    const PhaseInfoList plan = ResPlan(s, 4);
    earth::ChannelEffects fx;
    fx.spOn = true;
    fx.spVolt = 0.035;
    fx.linearDriftOn = true;
    fx.driftVoltPerSec = 0.002;
    fx.humOn = true;
    fx.mainsHz = 50;
    fx.hum = {{1, 0.02, 0.3}, {3, 0.005, 1.1}};
    PlanAnalyzer a;
    Configure(a, s, plan);
    Feed(a, Stream(plan, s, fx));
    for (int ch = 0; ch < 3; ++ch) {
        DPV rho;
        ASSERT_TRUE(a.Value(ch + 1, DATATYPE_APP_RES, rho));
        EXPECT_LT(Rel(rho.DataValue, kRho), 1e-3) << ch;
    }
}

// Debye response of the plan's current at sample n: R(I(n) - m Σ ΔI_k e^{-(n-n_k)/(rate τ)}).
double DebyeVoltage(const earth::CurrentWaveform& w, int64_t n, double R, double m, double tauSamples)
{
    double prev = 0.0, decay = 0.0;
    for (const auto& step : w.Steps()) {
        // Stopping at the first later step relies on the steps being sorted by sample. A step
        // exactly at n still counts, with a factor of 1.
        if (step.sample > n)
            break;
        const double dI = step.amps - prev;
        prev = step.amps;
        decay += dI * std::exp(-double(n - step.sample) / tauSamples);
    }
    // After switch-off prev is 0 and the negative last step dominates decay, so the result keeps
    // the sign of the pulse that went before. This is the decay the IP windows record.
    return R * (prev - m * decay);
}

TEST(PhaseAnalyzerKnownAnswers, IpWindowChargeabilityMatchesTheDebyeWindowMeans)
{
    AcqSettings s = BaseSettings(1);
    s.IP_WindowSecList.Add(0.04);
    s.IP_WindowSecList.Add(0.08);
    s.IP_WindowSecList.Add(0.16);
    // The three windows take 0.28 s together, so they end well before the off time does.
    s.IP_OffTimeSec = 0.6;
    const double m = 0.12, tau = 0.15;
    // RES +, IP off, SPIP, RES -, IP off, SPIP; the IP phase carries the
    // polarity of the pulse whose decay it records.
    PlanBuilder b;
    b.Add(PT_INIT, 0, 20);
    b.Add(PT_ADSETUP, 0, 20);
    b.Add(PT_SPIP, 0, s.GetSampleCount(PT_SPIP));
    const int cycles = 4;
    for (int c = 0; c < cycles; ++c)
        for (int pol : {1, -1}) {
            b.Add(PT_TXON, pol, 20, c == 0 && pol == 1 ? PT_RES : 0);
            b.Add(PT_ACQDELAY, pol, s.GetSampleCount(PT_ACQDELAY));
            b.Add(PT_RES, pol, s.GetSampleCount(PT_RES));
            b.Add(PT_IP, pol, s.GetSampleCount(PT_IP));
            b.Add(PT_SPIP, 0, s.GetSampleCount(PT_SPIP));
        }
    b.Add(PT_DONE, 0, 1);
    const PhaseInfoList& plan = b.phases;

    earth::ChannelEffects fx;
    fx.ipOn = true;
    fx.ip.chargeability = m;
    fx.ip.tauSec = tau;
    fx.ip.c = 1.0;
    PlanAnalyzer a;
    Configure(a, s, plan);
    Feed(a, Stream(plan, s, fx));

    // Expected: window means and RES means of the Debye response, signed by
    // the pulse polarity and averaged over all pulses.
    const earth::CurrentWaveform w = test::WaveformOf(plan, kAmps);
    const double rate = s.GetEffectiveSampleRateHz();
    for (int ch = 0; ch < 3; ++ch) {
        const double R = kRho / GeometricFactor(kDipoles[ch]);
        // These sums are never divided by the number of pulses. The plan has eight RES and eight
        // IP phases, so the factor cancels in vw / vres.
        double vres = 0, vw[3] = {};
        // Index of the first sample of the current phase, counted from the start of the stream. It
        // has to advance over the phases that are not evaluated too, or the later decays would be
        // computed at the wrong time.
        int64_t n = 0;
        for (const PhaseInfo& p : plan) {
            if (p.phaseType == PT_RES) {
                double sum = 0;
                for (int k = 0; k < p.sampleCount; ++k)
                    sum += DebyeVoltage(w, n + k, R, m, tau * rate);
                // The polarity factor turns the negative pulses positive, so that both halves of a
                // cycle add up instead of cancelling.
                vres += p.polarity * sum / p.sampleCount;
            }
            if (p.phaseType == PT_IP) {
                // The windows follow each other without a gap from the first sample of the IP
                // phase: window 1 starts where the samples of window 0 end.
                int64_t start = n;
                for (int win = 0; win < 3; ++win) {
                    const int len = s.GetIpWindowSampleCount(win);
                    double sum = 0;
                    for (int k = 0; k < len; ++k)
                        sum += DebyeVoltage(w, start + k, R, m, tau * rate);
                    vw[win] += p.polarity * sum / len;
                    start += len;
                }
            }
            n += p.sampleCount;
        }
        for (int win = 0; win < 3; ++win) {
            DPV M;
            ASSERT_TRUE(a.Value(ch + 1, DATATYPE_IP, M, win)) << ch << " window " << win;
            // The chargeability is the window voltage relative to the voltage during the pulse, so
            // the unit and the resistance of the channel drop out.
            EXPECT_LT(Rel(M.DataValue, vw[win] / vres), 0.01) << ch << " window " << win;
            EXPECT_EQ(M.SeqNum, win);
        }
    }
}

// ---- broken streams ----

struct SmallStream : ::testing::Test {
    // Builds a plan of 142 samples with one pulse of each polarity, small enough to address single
    // words. The analyzer is configured but has received no data yet, so each test decides how the
    // words are cut into buffers.
    void SetUp() override
    {
        s = BaseSettings(2);
        PlanBuilder b;
        b.Add(PT_INIT, 0, 20);
        b.Add(PT_TXON, 1, 20, PT_RES);
        b.Add(PT_RES, 1, 40);
        b.Add(PT_POLARITYSWITCH, 1, 20);
        b.Add(PT_RES, -1, 40);
        b.Add(PT_DONE, 0, 2);
        plan = b.phases;
        Configure(a, s, plan);
        words = Stream(plan, s, {});
    }
    AcqSettings s;
    PhaseInfoList plan;
    PlanAnalyzer a;
    // The whole plan encoded at 15 words a sample, 14 data words and one closing word, so sample k
    // starts at word 15 * k.
    std::vector<uint32_t> words;
};

TEST_F(SmallStream, BufferSplitInsideASampleGivesTheSameSignals)
{
    PlanAnalyzer whole;
    Configure(whole, s, plan);
    Feed(whole, words, int(words.size()));
    // 15 words a sample; 7 and 1000 both split samples.
    Feed(a, words, 7);
    // A fatal check, because the loop below steps a second iterator without testing it for the
    // end.
    ASSERT_EQ(a.GetSignals().size(), whole.GetSignals().size());
    auto x = a.GetSignals().begin();
    for (const Signal* y : whole.GetSignals()) {
        // The raw sums are compared exactly and not within a tolerance, since the buffer size must
        // not change which samples go into a signal.
        for (int ch = 0; ch < kSignalChannels; ++ch)
            EXPECT_EQ((*x)->channels[ch].sum, y->channels[ch].sum);
        ++x;
    }
    EXPECT_EQ(a.GetSampleCounter(), whole.GetSampleCounter());
}

// A closing word has to arrive as the 15th word at the latest. Sixteen data words in a row break
// that rule.
TEST_F(SmallStream, SixteenthWordIsCode20AndDropsTheRestOfTheBuffer)
{
    a.NewMeasure(7);
    std::vector<uint32_t> bad;
    // The modulo keeps the channel number within 0 to 13, so the fault is the missing closing word
    // and not a wrong channel.
    for (int k = 0; k < 16; ++k)
        bad.push_back(test::DataWord(k % 14, 5));
    bad.push_back(test::ClosingWord(plan[0].id));
    bad.push_back(test::DataWord(0, 5));
    EXPECT_EQ(a.AddBuffer(bad.data(), int(bad.size())), kTooManyWordsInSample);
    // The counter stops at the word that raised the error. The closing word and the data word
    // behind it are dropped uncounted.
    EXPECT_EQ(a.GetWordCounter(), 16);
    EXPECT_EQ(a.GetHeldWords(), 0);
    EXPECT_EQ(a.GetSampleCounter(), 0);
    // The stream goes on with the next buffer.
    EXPECT_EQ(a.AddBuffer(words.data(), 15), 0);
    // One clean sample gives a count of 1, which shows that nothing of the broken one was carried
    // over.
    EXPECT_EQ(a.GetSampleCounter(), 1);
}

TEST_F(SmallStream, FlushInsideASampleDropsItsWordsAndTheStreamGoesOnWhereverItResumes)
{
    // Resumes at a sample boundary, or in the middle of one: either way no
    // sample is made of the old start and the new words.
    for (int resumeAt : {0, 6}) {
        // A fresh analyzer for each pass, because the sample counter and the held words would
        // carry over from the first one.
        PlanAnalyzer b;
        Configure(b, s, plan);
        b.NewMeasure(7);
        ASSERT_EQ(b.AddBuffer(words.data(), 15 * 3 + 9), 0); // three samples and 9 words of the fourth
        EXPECT_EQ(b.GetHeldWords(), 9);
        b.DropPartialSample();
        EXPECT_EQ(b.GetHeldWords(), 0);
        // Skips to sample 5, still inside the 20 samples of INIT, so the mark does not change.
        // From offset 0 the buffer holds four whole samples and the first is given up. From offset
        // 6 it holds nine words of a cut sample, which are given up, and three whole ones. Both
        // ways add three.
        const uint32_t* resume = words.data() + 15 * 5 + resumeAt;
        ASSERT_EQ(b.AddBuffer(resume, 15 * 4 - resumeAt), 0) << resumeAt;
        // Up to the first closing word is dropped, then whole samples count.
        EXPECT_EQ(b.GetSampleCounter(), 3 + 3) << resumeAt;
        EXPECT_EQ(b.GetHeldWords(), 0) << resumeAt;
    }
}

TEST_F(SmallStream, UnknownMarkIsCode21ThenTheNextGoodMarkStartsItsPhase)
{
    a.NewMeasure(7);
    ASSERT_EQ(a.AddBuffer(words.data(), 15 * 20), 0); // the INIT phase
    EXPECT_EQ(a.GetPhaseId(), plan[0].id);
    std::vector<uint32_t> sample(words.begin(), words.begin() + 15);
    // The data words stay valid and the closing word alone names a phase that the plan does not
    // have.
    sample.back() = test::ClosingWord(0x77);
    EXPECT_EQ(a.AddBuffer(sample.data(), 15), kUnknownPhaseMark);
    // The error closes the current phase, and -1 stands for no phase. The sample with the bad mark
    // is not counted, so the counter stays at 20.
    EXPECT_EQ(a.GetPhaseId(), -1);
    EXPECT_EQ(a.GetSampleCounter(), 20);
    // Clearing the list makes front() the first report after the error.
    a.states.clear();
    ASSERT_EQ(a.AddBuffer(words.data() + 15 * 20, 15), 0); // first sample of TXON
    EXPECT_EQ(a.GetPhaseId(), plan[1].id);
    ASSERT_FALSE(a.states.empty());
    EXPECT_EQ(a.states.front().state, AInitialized); // no phase-done report first
}

TEST_F(SmallStream, DonePhaseEndsThePreviousAndCollectsNothing)
{
    Feed(a, words);
    const size_t signals = a.GetSignals().size();
    // The Done phase has two samples with the same mark. Its setup must be reported for the first
    // one and not again for the second.
    int doneSetups = 0;
    for (const auto& st : a.states)
        if (st.phaseId == plan.back().id && st.state == AInitialized)
            ++doneSetups;
    EXPECT_EQ(doneSetups, 1);
    EXPECT_FALSE(a.IsCollecting());
    for (const Signal* sig : a.GetSignals()) {
        if (sig->phaseType == PT_DONE) {
            // The signal of the Done phase exists, but no period was ever added to its channels.
            for (const ChannelAccumulator& c : sig->channels)
                EXPECT_EQ(c.periods, 0);
        }
    }
    EXPECT_EQ(signals, 6u); // INIT, TXON, RES, POLARITYSWITCH, RES and the empty Done
}

// Comparisons with NaN are false, so stacking may end only on a comparison that is true when the
// error is small enough. Channel 5 never meets that, while channel 0 in the same stream does.
TEST(PhaseAnalyzerStacking, NanDeviationNeverEndsStacking)
{
    AcqSettings s = BaseSettings(2);
    s.ErrorLimit = 1.0;
    const PhaseInfoList plan = ResPlan(s, 4);
    PlanAnalyzer a;
    Configure(a, s, plan);
    a.datapointIds[5] = 105; // a channel that reads 0 V: its relative deviation is NaN
    a.SetRange(5, 0x21, ReceiverScale());
    Feed(a, Stream(plan, s, {}));
    EXPECT_EQ(a.GetResDoneStacks(5), 0);
    EXPECT_GT(a.GetResDoneStacks(0), 0);
    // The states reported per channel must not name the zero channel as finished either.
    for (const auto& cs : a.channelStates)
        EXPECT_NE(cs.first, 5);
}

// Both cases ask for 1 to 10 stacks. When every evaluation passes, stacking ends at 3 and not at
// 1; when none passes, it ends at 6 and not at 10.
TEST(PhaseAnalyzerStacking, FullDutyModeClampsTheStackLimits)
{
    struct Case {
        int low, high;
        double errorLimit; // 1: every evaluation passes, -1: none does
        int wantDone;
    };
    for (const Case c : {Case{1, 10, 1.0, 3}, Case{1, 10, -1.0, 6}}) {
        AcqSettings s = BaseSettings(6);
        s.StackLimits = {c.low, c.high};
        s.ErrorLimit = c.errorLimit;
        PlanBuilder b;
        b.Add(PT_INIT, 0, 20);
        b.Add(PT_TXON, 1, 20, PT_RES);
        // Forty pulses of alternating polarity leave plenty of data after the sixth stack, so the
        // limit ends the stacking and not the end of the stream.
        for (int k = 0; k < 40; ++k)
            b.Add(PT_RES, k % 2 ? -1 : 1, 40, 0, true);
        b.Add(PT_DONE, 0, 1);
        PlanAnalyzer a;
        Configure(a, s, b.phases);
        Feed(a, Stream(b.phases, s, {}));
        EXPECT_EQ(a.GetResDoneStacks(0), c.wantDone) << c.low << "-" << c.high;
    }
}

TEST(PhaseAnalyzerLevels, AutoRangeLevelsArePeriodMeanCodesAndShortChannelsAreSkipped)
{
    AcqSettings s = BaseSettings(2);
    PlanBuilder b;
    // The first phase is long enough to give levels and the second is not. The count below
    // therefore expects one level per channel, from the first phase alone.
    b.Add(PT_AGC, 0, 100);
    b.Add(PT_AGC, 0, 30); // one whole period only
    b.Add(PT_DONE, 0, 1);
    PlanAnalyzer a;
    Configure(a, s, b.phases);
    Scale sc[kSignalChannels];
    // With a factor of 1 and an offset of 0 the value fed in equals the code, so the expected
    // level can be written down directly.
    for (auto& x : sc)
        x = Scale(1.0, 0);
    const auto words = test::EncodeStream(b.phases, [](int64_t, double* v) {
        // A different value on each channel makes a mixed-up channel number show in the
        // comparison.
        for (int ch = 0; ch < kSignalChannels; ++ch)
            v[ch] = 1000 + ch;
    }, sc);
    a.NewMeasure(7);
    ASSERT_EQ(a.AddBuffer(words.data(), int(words.size())), 0);
    ASSERT_EQ(a.levels.size(), size_t(kSignalChannels));
    for (const auto& l : a.levels)
        EXPECT_EQ(l.second, 1000 + l.first);
}

// ---- result building: checks and failures ----

TEST(MeasureResult, WithoutActiveTaskTheMeasureFails)
{
    const AcqSettings s = BaseSettings(2);
    const PhaseInfoList plan = ResPlan(s, 2);
    PlanAnalyzer a;
    Configure(a, s, plan);
    // A task id of -1 means that no task is active. The data itself is good, so the missing task
    // is the sole reason for the failure.
    a.SetTaskId(-1);
    Feed(a, Stream(plan, s, {}));
    EXPECT_FALSE(a.stored);
    ASSERT_FALSE(a.states.empty());
    EXPECT_EQ(a.states.back().state, kStateMeasureFailed);
    EXPECT_EQ(a.states.back().value, kNoActiveTask);
    EXPECT_FALSE(a.HasState(kStateAnalysisFinished));
}

TEST(MeasureResult, CurrentChecksGiveOneStateEach)
{
    struct Case {
        const char* name;
        double lowLimit;
        double secondPulseAmps; // the current of every second pulse pair
        double k;               // geometric factor sign
        int wantState;          // 0: none
    };
    // Each row expects at most one warning. The third row meets two conditions at once, a low
    // current and a negative resistivity, and shows that the low current is the one reported.
    const Case cases[] = {
        {"stable", 0.001, kAmps, 1, 0},
        {"unstable current", 0.001, kAmps * 1.4, 1, kStateLargeVariation},
        {"low current and negative rho", 0.5, kAmps, -1, kStateLowCurrent},
        {"negative rho", 0.001, kAmps, -1, kStateNegativeData},
    };
    for (const Case& c : cases) {
        AcqSettings s = BaseSettings(2);
        s.CurrentLimit.Low = c.lowLimit;
        const PhaseInfoList plan = ResPlan(s, 4);
        PlanAnalyzer a;
        Configure(a, s, plan);
        // Resistivity is the geometric factor times the resistance, so turning the sign of the
        // factor makes it negative while voltages and currents stay as they are.
        for (int ch = 0; ch < 3; ++ch)
            a.geometricFactor[ch] *= c.k;
        // The current changes from one pulse pair to the next.
        EarthStream e(plan, s.GetEffectiveSampleRateHz(), {});
        // Length of a single pulse: 20 switching samples, the delay and the RES phase. Two of
        // these make a pulse pair.
        const int pairSamples = 20 + s.GetSampleCount(PT_ACQDELAY) + s.GetSampleCount(PT_RES);
        Scale sc[kSignalChannels];
        Scales(sc);
        auto words = test::EncodeStream(plan, [&](int64_t n, double* v) {
            e(n, v);
            // Takes off the 40 leading samples and numbers the pulse pairs from zero; the odd ones
            // are scaled. Inside the lead the difference is negative, but the division rounds it
            // to 0, so nothing changes there. Voltages and current get the same factor, so the
            // resistance stays constant and the current is the one thing that varies.
            if (((n - 40) / (2 * pairSamples)) % 2 == 1)
                for (double* x : {&v[0], &v[1], &v[2], &v[12], &v[13]})
                    *x *= c.secondPulseAmps / kAmps;
        }, sc);
        Feed(a, words);
        std::vector<int> warnings;
        // States 7 to 9 are the warnings of the current and data checks. The later states for a
        // built and a finished result are left out.
        for (const auto& st : a.states)
            if (st.state >= 7 && st.state <= 9)
                warnings.push_back(st.state);
        if (c.wantState)
            EXPECT_EQ(warnings, std::vector<int>{c.wantState}) << c.name;
        else
            EXPECT_TRUE(warnings.empty()) << c.name;
        // A warning does not stop the analysis: it still ends as finished.
        EXPECT_EQ(a.states.back().state, kStateAnalysisFinished) << c.name;
    }
}

TEST(MeasureResult, ZeroCurrentWritesVoltageButNoResistance)
{
    const AcqSettings s = BaseSettings(2);
    const PhaseInfoList plan = ResPlan(s, 2);
    PlanAnalyzer a;
    Configure(a, s, plan);
    EarthStream e(plan, s.GetEffectiveSampleRateHz(), {});
    Scale sc[kSignalChannels];
    Scales(sc);
    Feed(a, test::EncodeStream(plan, [&](int64_t n, double* v) {
        e(n, v);
        // Sets the measured current to zero but leaves the voltages in place, so a voltage can be
        // stored while the division for the resistance has no valid divisor.
        v[13] = 0.0;
    }, sc));
    DPV x;
    EXPECT_TRUE(a.Value(1, DATATYPE_RES_DV, x));
    EXPECT_FALSE(a.Value(1, DATATYPE_RESISTANCE, x));
    EXPECT_FALSE(a.Value(1, DATATYPE_APP_RES, x));
}

TEST(MeasureResult, DeviationCoversTheTrueErrorAt40dB)
{
    // 40 dB: white noise of 1 % of the signal on each sample.
    AcqSettings s = BaseSettings(2);
    s.ErrorLimit = 0; // never stop early
    s.StackLimits = {1, 100};
    s.Acq_TimeSec = 0.1;
    const PhaseInfoList plan = ResPlan(s, 16); // eight groups of four
    const double K = GeometricFactor(kDipoles[0]);
    // The noise-free voltage of the first channel. Noise of a hundredth of it gives an amplitude
    // ratio of 100, which is 40 dB.
    const double v0 = kRho / K * kAmps;
    int covered = 0;
    const int runs = 200;
    for (int seed = 1; seed <= runs; ++seed) {
        earth::ChannelEffects fx;
        fx.noiseOn = true;
        fx.noiseRmsVolt = 0.01 * v0;
        // The run number is the seed, so the 200 noise records differ from each other but repeat
        // on every test run.
        fx.seed = uint64_t(seed);
        PlanAnalyzer a;
        Configure(a, s, plan);
        Feed(a, Stream(plan, s, fx));
        DPV rho;
        ASSERT_TRUE(a.Value(1, DATATYPE_APP_RES, rho));
        if (std::abs(rho.DataValue - kRho) <= rho.DataSDev)
            ++covered;
    }
    // At least 180 of 200 runs have to hold the true value within the reported deviation. One
    // standard error would cover about 68 % of Gaussian results, so the reported deviation has to
    // be wider than that.
    EXPECT_GE(covered, runs * 9 / 10);
}

// A window whose pair never closed (the second IP phase ended before it)
// has no value: nothing is stored for it, never a 0; the windows with both
// halves keep theirs.
TEST(MeasureResult, AWindowWithoutACompletePairStoresNoValue)
{
    AcqSettings s = BaseSettings(1);
    s.IP_WindowSecList.Add(0.04);
    s.IP_WindowSecList.Add(0.08);
    s.IP_WindowSecList.Add(0.16);
    // Exactly the sum of the three windows, so the last window ends together with the IP phase and
    // any shortening cuts into it.
    s.IP_OffTimeSec = 0.28;
    PlanBuilder b;
    b.Add(PT_INIT, 0, 20);
    b.Add(PT_ADSETUP, 0, 20);
    b.Add(PT_SPIP, 0, s.GetSampleCount(PT_SPIP));
    for (int pol : {1, -1}) {
        b.Add(PT_TXON, pol, 20, pol == 1 ? PT_RES : 0);
        b.Add(PT_ACQDELAY, pol, s.GetSampleCount(PT_ACQDELAY));
        b.Add(PT_RES, pol, s.GetSampleCount(PT_RES));
        b.Add(PT_IP, pol, s.GetSampleCount(PT_IP));
        b.Add(PT_SPIP, 0, s.GetSampleCount(PT_SPIP));
    }
    b.Add(PT_DONE, 0, 1);
    // The stream's reversed IP phase ends inside the last window: the next
    // mark comes before the phase has all its samples.
    PhaseInfoList streamed = b.phases;
    int ipPhases = 0;
    // The counter goes up for IP phases only, because the type is tested first. The second one
    // keeps windows 0 and 1 whole and 10 samples of window 2.
    for (PhaseInfo& p : streamed)
        if (p.phaseType == PT_IP && ++ipPhases == 2)
            p.sampleCount = s.GetIpWindowSampleCount(0) + s.GetIpWindowSampleCount(1) + 10;
    earth::ChannelEffects fx;
    fx.ipOn = true;
    fx.ip.chargeability = 0.1;
    fx.ip.tauSec = 0.1;
    PlanAnalyzer a;
    // The analyzer gets the full plan while the stream follows the shortened copy. The copy keeps
    // the phase ids, so the marks still match.
    Configure(a, s, b.phases);
    Feed(a, Stream(streamed, s, fx));
    for (int ch = 0; ch < 3; ++ch) {
        for (int win = 0; win < 3; ++win) {
            DPV v;
            // Window 2 was recorded in full after the positive pulse, but its partner after the
            // negative pulse is cut short, so it has no pair.
            const bool complete = win < 2;
            EXPECT_EQ(a.Value(ch + 1, DATATYPE_IP_DV, v, win), complete) << ch << " window " << win;
            EXPECT_EQ(a.Value(ch + 1, DATATYPE_IP, v, win), complete) << ch << " window " << win;
            if (complete) {
                EXPECT_GT(v.DataValue, 0.0);
            }
        }
        DPV rho;
        // The pulses themselves are complete, so the lost window must not cost the resistivity.
        EXPECT_TRUE(a.Value(ch + 1, DATATYPE_APP_RES, rho)) << ch;
    }
}

} // namespace
} // namespace korvalin

namespace korvalin {
namespace {

using namespace test;

// Runs twelve half-cycles without an off time over an offset, a linear and an exponential drift.
// The analyzer's result is then compared with a simpler estimate made from the same RES signals.
TEST(PhaseAnalyzerKnownAnswers, FullDutyDriftRemovalBeatsAConstantSpRemoval)
{
    AcqSettings s = BaseSettings(6);
    s.IP_WindowSecList.Add(0.02);
    s.IP_WindowSecList.Add(0.04);
    s.ErrorLimit = 0;
    s.StackLimits = {1, 100};
    PlanBuilder b;
    b.Add(PT_INIT, 0, 20);
    b.Add(PT_ADSETUP, 0, 20);
    for (int k = 0; k < 12; ++k) {
        // Even half-cycles are positive and odd ones negative. The switching phase before a pulse
        // carries the opposite sign, the polarity that is being left.
        const int pol = k % 2 ? -1 : 1;
        if (k == 0)
            b.Add(PT_TXON, pol, 20, PT_RES);
        else
            b.Add(PT_POLARITYSWITCH, -pol, 20);
        b.Add(PT_ACQDELAY, pol, s.GetSampleCount(PT_ACQDELAY));
        b.Add(PT_RES, pol, s.GetSampleCount(PT_RES));
    }
    b.Add(PT_TXOFF, 0, 20);
    b.Add(PT_DONE, 0, 1);
    const PhaseInfoList& plan = b.phases;

    sim::earth::ChannelEffects fx;
    fx.spOn = true;
    fx.spVolt = 0.02;
    fx.linearDriftOn = true;
    fx.driftVoltPerSec = 0.004;
    fx.expDriftOn = true;
    fx.expDriftVolt = 0.01;
    fx.expDriftTauSec = 3.0;
    PlanAnalyzer a;
    Configure(a, s, plan);
    Feed(a, Stream(plan, s, fx));

    for (int ch = 0; ch < 3; ++ch) {
        const double K = GeometricFactor(kDipoles[ch]);
        DPV rho;
        ASSERT_TRUE(a.Value(ch + 1, DATATYPE_APP_RES, rho)) << ch;
        EXPECT_LT(Rel(rho.DataValue, kRho), 0.005) << ch;

        // A constant SP removed by signed pairs of the same RES signals.
        double sum = 0;
        int n = 0;
        for (const Signal* sig : a.GetResSum().signals) {
            // Turns the mean code into volts and adds it with the sign of its pulse. A constant
            // offset cancels between a positive and a negative pulse, but a drift does not: for
            // pulses T seconds apart, a slope of 0.004 V/s leaves an error of 0.002 T volts per
            // pair.
            sum += sig->m_polarity * (sig->channels[ch].GetMean() - kOffset) * kVoltPerCount;
            ++n;
        }
        // Fatal, because the next line divides by the number of signals.
        ASSERT_GT(n, 0);
        const double constantSp = sum / n * K / kAmps;
        EXPECT_GT(Rel(constantSp, kRho), Rel(rho.DataValue, kRho)) << ch;
        // The simple estimate has to miss the tolerance that the analyzer meets. Otherwise the
        // drift would be too weak for this test to prove anything.
        EXPECT_GT(Rel(constantSp, kRho), 0.005) << ch;
    }
}


// In full-duty mode the switching phases last no time: their marks may land
// on one sample or none. The windows start at every switching instant of the
// phase list all the same, so each window stacks one signal per half-cycle.
TEST(PhaseAnalyzerWindows, FullDutyWindowsFollowThePhaseListWhateverTheSwitchingPhasesCarry)
{
    // With 0 samples the mark of a switching phase never appears in the stream, with 1 it appears
    // once, and 20 is the length used in the other tests.
    for (const int switchSamples : {0, 1, 20}) {
        // Adds the current length to each failure message inside the loop.
        SCOPED_TRACE(switchSamples);
        AcqSettings s = BaseSettings(6);
        s.IP_WindowSecList.Add(0.02);
        s.IP_WindowSecList.Add(0.04);
        s.ErrorLimit = 0;
        s.StackLimits = {1, 100};
        const int halfCycles = 6;
        PlanBuilder b;
        b.Add(PT_INIT, 0, 20);
        b.Add(PT_ADSETUP, 0, 20);
        for (int k = 0; k < halfCycles; ++k) {
            const int pol = k % 2 ? -1 : 1;
            if (k == 0)
                b.Add(PT_TXON, pol, switchSamples, PT_RES);
            else
                b.Add(PT_POLARITYSWITCH, -pol, switchSamples);
            b.Add(PT_ACQDELAY, pol, s.GetSampleCount(PT_ACQDELAY));
            b.Add(PT_RES, pol, s.GetSampleCount(PT_RES));
        }
        b.Add(PT_TXOFF, 0, 20);
        b.Add(PT_DONE, 0, 1);
        PlanAnalyzer a;
        Configure(a, s, b.phases);
        Feed(a, Stream(b.phases, s, {}));

        const IpWindowScheduler& w = a.GetWindowScheduler();
        // Fatal, since the loop below indexes both window sums.
        ASSERT_EQ(w.windowSums.GetCount(), 2u);
        for (size_t win = 0; win < 2; ++win) {
            // Six half-cycles must give six signals in each window. A start that waited for the
            // mark of the switching phase would lose signals when that phase has no samples.
            EXPECT_EQ(w.windowSums[win].signals.size(), size_t(halfCycles)) << "window " << win;
            for (int ch = 0; ch < 3; ++ch) {
                DPV v;
                EXPECT_TRUE(a.Value(ch + 1, DATATYPE_IP_DV, v, int(win))) << ch << " window " << win;
            }
        }
    }
}

} // namespace
} // namespace korvalin
