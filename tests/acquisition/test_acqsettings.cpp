/*
 * Checks AcqSettings in memory: the default values, the times and sample counts derived from them,
 * what each measure mode switches on, the window list, copying, comparison, dump and validation.
 * The tests build records with AcqSettings(false), change public fields directly and read the
 * effect back through the getters, which derive their results from the current fields. Validation
 * is a separate call, so a record can hold refused values until Validate() is asked. No test hands
 * a record on to another.
 */
#include "acqbase/acqsettings.h"
#include "acqbase/phase.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvalin {
namespace {

TEST(AcqSettingsRecord, DefaultsAndTheirTimings)
{
    const AcqSettings s(false);
    EXPECT_EQ(s.ElectrodeTest, 1);
    EXPECT_DOUBLE_EQ(s.CurrentLimit.Low, 0.001);
    EXPECT_DOUBLE_EQ(s.CurrentLimit.High, 0.2);
    EXPECT_DOUBLE_EQ(s.PowerLossLimit.Low, 10);
    EXPECT_DOUBLE_EQ(s.MarginLimit.Low, 1.01);
    EXPECT_DOUBLE_EQ(s.MarginLimit.High, 1.15);
    EXPECT_DOUBLE_EQ(s.ElectrodeResistanceBadLimit.High, 300000);
    EXPECT_DOUBLE_EQ(s.SampleRateHz, 1000);
    EXPECT_DOUBLE_EQ(s.BaseFreqHz, 50);
    EXPECT_EQ(s.MeasureMode, 2);
    EXPECT_EQ(s.StackLimits.Low, 1);
    EXPECT_EQ(s.StackLimits.High, 4);
    EXPECT_TRUE(s.AutoStack);
    EXPECT_TRUE(s.Fullwaveform);
    EXPECT_FALSE(s.SaveDetails);
    EXPECT_EQ(s.NumberOfPulses, 4);
    ASSERT_EQ(s.IP_WindowSecList.GetCount(), 3u);
    EXPECT_EQ(s.GetIpWindowText(), "0.01 0.02 0.02");
    ASSERT_EQ(s.m_BoreholelogSettings.size(), 16u);

    // At 50 Hz the effective rate is SampleRateHz itself, so one mains period takes 1000 / 50 = 20
    // samples.
    EXPECT_DOUBLE_EQ(s.GetEffectiveSampleRateHz(), 1000);
    EXPECT_EQ(s.GetSamplesPerPeriod(), 20);
    EXPECT_EQ(s.GetSampleCount(PT_RES), 500);      // 0.5 s * 1000 Hz
    EXPECT_EQ(s.GetSampleCount(PT_ACQDELAY), 300); // 0.3 s
    EXPECT_EQ(s.GetSampleCount(PT_AGC), 60);       // 0.06 s
    // The list holds three windows, but the default mode 2 measures no IP, so none of them counts.
    EXPECT_EQ(s.GetNumberOfIpWindows(), 0);
    EXPECT_FALSE(s.HasSNRTime());
    EXPECT_DOUBLE_EQ(s.GetTimeSec(PT_IP), 0.5); // window sum 0.05 below the off time
    // This is the sum of the two rounded phases: 300 samples of delay plus 500 of acquisition.
    EXPECT_EQ(s.GetDelayAndAcqSampleCount(), 800);
    EXPECT_TRUE(s.Validate().empty());
}

TEST(AcqSettingsRecord, SixtyHertzScalesTheRateOnlyAtExactlySixty)
{
    AcqSettings s(false);
    s.BaseFreqHz = 60;
    // The rate grows by 60 / 50, from 1000 to 1200, which keeps a period at 20 samples. Half a
    // second then takes 600 samples instead of 500.
    EXPECT_DOUBLE_EQ(s.GetEffectiveSampleRateHz(), 1200);
    EXPECT_EQ(s.GetSamplesPerPeriod(), 20);
    EXPECT_EQ(s.GetSamplesForTime(0.5), 600);
    // The comparison with 60 is exact, so even a value this close leaves the rate at 1000.
    s.BaseFreqHz = 59.999;
    EXPECT_DOUBLE_EQ(s.GetEffectiveSampleRateHz(), 1000);

    AcqSettings d(false);
    // SetDefaults60Hz stores times that are whole or half periods of 1/60 s: the AGC time is three
    // periods, the SNR time one, the first window half a period and the last one two.
    d.SetDefaults60Hz();
    EXPECT_DOUBLE_EQ(d.BaseFreqHz, 60);
    EXPECT_DOUBLE_EQ(d.SampleRateHz, 1200);
    EXPECT_DOUBLE_EQ(d.AGC_TimeSec, 0.05);
    EXPECT_DOUBLE_EQ(d.SNR_TimeSec, 1.0 / 60);
    ASSERT_EQ(d.IP_WindowSecList.GetCount(), 3u);
    EXPECT_DOUBLE_EQ(d.IP_WindowSecList[0], 1.0 / 120);
    EXPECT_DOUBLE_EQ(d.IP_WindowSecList[2], 1.0 / 30);
    // The SNR time is now above zero, whereas a plain default record reports none.
    EXPECT_TRUE(d.HasSNRTime());
}

TEST(AcqSettingsRecord, SampleCountsAndRoundingToPeriods)
{
    AcqSettings s(false);
    // Never fewer than one sample.
    EXPECT_EQ(s.GetSamplesForTime(0), 1);
    // 0.001 s * 1000 Hz is exactly one sample, the same result that zero and negative times are
    // raised to.
    EXPECT_EQ(s.GetSamplesForTime(0.001), 1);
    EXPECT_EQ(s.GetSamplesForTime(-3), 1);
    // 50 Hz periods of 20 ms; halves go away from zero.
    struct Case {
        double in, out;
    } cases[] = {{0.51, 0.52}, {0.31, 0.32}, {0.3, 0.3}, {0.5, 0.5}, {0.029, 0.02}};
    // 0.51 s is 25.5 periods and becomes 26, or 0.52 s; 0.31 s is 15.5 and becomes 16, or 0.32 s;
    // 0.029 s is 1.45 and falls to one period of 0.02 s.
    for (const Case& c : cases)
        EXPECT_NEAR(s.RoundToPeriods(c.in), c.out, 1e-12) << c.in;
    s.Acq_DelaySec = 0.31;
    EXPECT_DOUBLE_EQ(s.GetRoundedTimeSec(PT_ACQDELAY), 0.31); // the delay is never rounded
    s.Acq_TimeSec = 0.51;
    EXPECT_NEAR(s.GetRoundedTimeSec(PT_RES), 0.52, 1e-12);
    // The count follows the rounded time, 0.52 s * 1000 Hz, and not the 0.51 s in the field.
    EXPECT_EQ(s.GetSampleCount(PT_RES), 520);
    // A period now lasts 2 s, so 0.51 s is about a quarter of one. It comes back unchanged instead
    // of being rounded down to nothing.
    s.BaseFreqHz = 0.5;
    EXPECT_DOUBLE_EQ(s.RoundToPeriods(0.51), 0.51);
}

TEST(AcqSettingsRecord, BaseFrequencyOfZeroGivesSampleRateTimesSeconds)
{
    AcqSettings s(false);
    // Without a period there is nothing to round to, so the count is simply 0.5 s * 1000 Hz.
    s.BaseFreqHz = 0;
    EXPECT_EQ(s.GetSamplesForTime(0.5), 500);
    // For a negative frequency only the lower bound of one sample is required; refusing the value
    // is left to Validate().
    s.BaseFreqHz = -50;
    EXPECT_GE(s.GetSamplesForTime(0.5), 1);
    EXPECT_FALSE(s.Validate().empty());
}

TEST(AcqSettingsRecord, PhaseTimesOfModeSixAndOfTheWindowSum)
{
    AcqSettings s(false);
    s.MeasureMode = 6;
    s.IP_WindowSecList.Clear();
    for (double w : {0.25, 0.25, 0.5})
        s.IP_WindowSecList.Add(w);
    s.Acq_TimeSec = 0.5;
    // In mode 6 the delay is stretched only when the window sum exceeds Acq_TimeSec plus
    // Acq_DelaySec, here 0.75. All these numbers are exact in binary, so the equal case further
    // down is a real tie and falls back to Acq_DelaySec.
    s.Acq_DelaySec = 0.25;
    EXPECT_DOUBLE_EQ(s.GetTimeSec(PT_ACQDELAY), 0.5); // window sum 1.0 minus 0.5
    EXPECT_DOUBLE_EQ(s.GetTimeSec(PT_IP), s.IP_OffTimeSec);
    s.IP_WindowSecList.Clear();
    s.IP_WindowSecList.Add(0.25);
    s.IP_WindowSecList.Add(0.5); // sum 0.75 is not greater than 0.75
    EXPECT_DOUBLE_EQ(s.GetTimeSec(PT_ACQDELAY), 0.25);

    AcqSettings m(false);
    m.IP_WindowSecList.Clear();
    // The second argument is a number of copies: three windows of 0.25 s sum to 0.75 s. The off
    // phase lasts for the longer of that sum and IP_OffTimeSec, so 0.5 gives way to 0.75.
    m.IP_WindowSecList.Add(0.25, 3);
    m.IP_OffTimeSec = 0.5;
    EXPECT_DOUBLE_EQ(m.GetTimeSec(PT_IPOFF), 0.75);
    m.IP_OffTimeSec = 0.75;
    EXPECT_DOUBLE_EQ(m.GetTimeSec(PT_IPOFF), 0.75);

    m.SNR_TimeSec = 0.2;
    m.AGC_TimeSec = 0.07;
    EXPECT_DOUBLE_EQ(m.GetTimeSec(PT_CHECKSNR), 0.2);
    EXPECT_DOUBLE_EQ(m.GetTimeSec(PT_AGC), 0.07);
    // Phase types that have no time of their own give 0, and so does a negative type.
    for (int t : {0, 1, 2, 10, 11, 12, 13, 14, 17, 19, 20, 21, -1})
        EXPECT_EQ(m.GetTimeSec(t), 0) << t;
}

TEST(AcqSettingsRecord, MeasureModeTable)
{
    // Modes 0, 7 and -1 measure nothing but still count as injecting current, because mode 3 is
    // the only one here that does not. Windows count exactly in the rows where ip or ip100 is set.
    struct Row {
        int mode;
        bool sp, res, ip, ip100, current;
        bool windows;
    } rows[] = {
        {1, false, true, true, false, true, true},   {2, false, true, false, false, true, false},
        {3, true, false, false, false, false, false}, {4, true, true, false, false, true, false},
        {5, true, true, true, false, true, true},    {6, false, false, false, true, true, true},
        {0, false, false, false, false, true, false}, {7, false, false, false, false, true, false},
        {-1, false, false, false, false, true, false},
    };
    for (const Row& r : rows) {
        AcqSettings s(false);
        // SetMeasureMode stores what it is given, even -1 or 7; the range is checked by
        // Validate().
        s.SetMeasureMode(r.mode);
        EXPECT_EQ(s.GetMeasureMode(), r.mode);
        EXPECT_EQ(s.IsMeasureSP(), r.sp) << r.mode;
        EXPECT_EQ(s.IsMeasureRES(), r.res) << r.mode;
        EXPECT_EQ(s.IsMeasureIP(), r.ip) << r.mode;
        EXPECT_EQ(s.IsMeasureIP100(), r.ip100) << r.mode;
        EXPECT_EQ(s.IsCurrentInjected(), r.current) << r.mode;
        EXPECT_EQ(s.GetNumberOfIpWindows(), r.windows ? 3 : 0) << r.mode;
    }
}

TEST(AcqSettingsRecord, WindowIndexesBeyondTheListGiveZero)
{
    AcqSettings s(false);
    // The valid indexes are 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(s.GetIpWindowSec(3), 0);
    EXPECT_EQ(s.GetIpWindowSampleCount(3), 0);
    EXPECT_DOUBLE_EQ(s.GetIpWindowSec(1), 0.02);
    EXPECT_EQ(s.GetIpWindowSampleCount(1), 20);
    // Removing at an index past the end leaves the list alone, while a count that reaches too far
    // is cut: five from index 1 removes just the two elements that are there.
    s.IP_WindowSecList.RemoveAt(3);
    EXPECT_EQ(s.IP_WindowSecList.GetCount(), 3u);
    s.IP_WindowSecList.RemoveAt(1, 5);
    EXPECT_EQ(s.GetIpWindowText(), "0.01");
    // The arguments are value, index and number of copies.
    s.IP_WindowSecList.Insert(0.5, 0, 2);
    EXPECT_EQ(s.GetIpWindowText(), "0.5 0.5 0.01");
    // This must be a reference into the list, since Index looks for the element itself; a copy of
    // the same value would not be found.
    const double& third = s.IP_WindowSecList[2];
    EXPECT_EQ(s.IP_WindowSecList.Index(third), 2);
    const double outside = 0.5;
    EXPECT_EQ(s.IP_WindowSecList.Index(outside), -1); // by identity, not by value
}

TEST(AcqSettingsRecord, CopiesAreDeep)
{
    AcqSettings a(false);
    // Both the copy constructor and the assignment below must duplicate the window list and the
    // borehole table, or a change to b would show up in a.
    AcqSettings b(a);
    b.IP_WindowSecList[0] = 0.3;
    b.SetBoreholelogAssignment(3, 3);
    EXPECT_DOUBLE_EQ(a.IP_WindowSecList[0], 0.01);
    EXPECT_EQ(a.GetBoreholelogAssignment(3), 2);
    a = b;
    EXPECT_DOUBLE_EQ(a.IP_WindowSecList[0], 0.3);
    EXPECT_EQ(a.GetBoreholelogAssignment(3), 3);
}

TEST(AcqSettingsRecord, BoreholeAssignmentsAndExpandedDataTypes)
{
    AcqSettings s(false);
    std::vector<int> up, down, plain;
    // Type 14 expands to the modes assigned upwards and 15 to those assigned downwards, each as
    // 1000 plus the mode in rising order. Other types pass through unchanged. In an assignment, 1
    // means up, 2 down, 3 both and 0 neither.
    s.ExpandDataTypes(14, up);
    s.ExpandDataTypes(15, down);
    s.ExpandDataTypes(7, plain);
    EXPECT_EQ(up, (std::vector<int>{1007, 1008, 1009, 1010}));
    EXPECT_EQ(down, (std::vector<int>{1003, 1004}));
    EXPECT_EQ(plain, (std::vector<int>{7}));

    s.SetBoreholelogAssignment(3, 3); // up and down
    s.SetBoreholelogAssignment(8, 0);
    s.SetBoreholelogAssignment(5, 1); // not loggable: the element is not used
    up.clear();
    s.ExpandDataTypes(14, up);
    EXPECT_EQ(up, (std::vector<int>{1003, 1007, 1009, 1010}));
    // Modes past the table read as 0 and are not written.
    s.SetBoreholelogAssignment(16, 2);
    EXPECT_EQ(s.GetBoreholelogAssignment(16), 0);
    EXPECT_EQ(s.GetBoreholelogAssignment(-1), 0);
    EXPECT_EQ(AcqSettings::GetDefaultFileName(), "saved");
}

TEST(AcqSettingsRecord, CompareListsTheDifferencesOfTheOtherRecord)
{
    AcqSettings a(false), b(false);
    // The stale text shows that CompareTo empties its output even when it finds no difference.
    wxString text = "stale";
    EXPECT_EQ(a.CompareTo(b, text), 0);
    EXPECT_TRUE(text.empty());

    b.BaseFreqHz = 60;
    EXPECT_EQ(a.CompareTo(b, text), 1);
    // The line carries the value of the record passed in, 60, and not the 50 of the record it is
    // called on.
    EXPECT_EQ(text, wxString(" ") + GetStr(strid::SETTINGS_POWER_LINE_FREQUENCE) + ":60\n");

    AcqSettings c(false), d(false);
    // With both records in mode 6, differing stack limits do not count as a difference, but the
    // number of pulses does.
    c.MeasureMode = d.MeasureMode = 6;
    d.StackLimits = {2, 9};
    EXPECT_EQ(c.CompareTo(d, text), 0);
    d.NumberOfPulses = 8;
    d.Fullwaveform = false;
    d.IP_WindowSecList.Add(0.04);
    // The lines come in CompareTo's own order, windows first, although the windows were changed
    // last.
    EXPECT_EQ(c.CompareTo(d, text), 3);
    EXPECT_EQ(text, wxString(" IP:0.01 0.02 0.02 0.04\n ") + GetStr(strid::SETTINGS_NUMBER_CURRENT_PULSES) +
                        ":8\n " + GetStr(strid::SETTINGS_RECORD_FULL_WAVE_FORM) + ":Off\n");
    // Fields outside the comparison do not count.
    AcqSettings e(false);
    e.SP_TimeSec = 9;
    e.AutoStack = false;
    e.VoltageLimit.Low = 3;
    e.BoreholeStepUp = 4;
    EXPECT_EQ(a.CompareTo(e, text), 0);
}

TEST(AcqSettingsRecord, DumpWritesEveryLineWithSampleCounts)
{
    test::LogCapture log({"AcqSettings"});
    AcqSettings s(false);
    s.Dump();
    const auto logged = log.Lines();
    const auto lines = s.DumpLines();
    ASSERT_EQ(lines.size(), 32u);
    ASSERT_EQ(logged.size(), 32u);
    // The log gets the same lines as DumpLines() returns, with the component name in front.
    EXPECT_EQ(logged[4], "(AcqSettings) " + lines[4].ToStdString());
    EXPECT_EQ(lines[0], "SampleRate       [Hz] = 1000.0");
    EXPECT_EQ(lines[4], "Acq_Time          [s] = 0.500000 (500)");
    EXPECT_EQ(lines[10], "IP_Windows        [s] = 0.01 (10) 0.02 (20) 0.02 (20)");
    EXPECT_EQ(lines[19], "StackNorm             = Median");
    EXPECT_EQ(lines[31], "BoreholeStepDown      = 1");
    log.Clear();
    AcqSettings::Test();
    // Test() logs two lines of its own and four full dumps, 2 + 4 * 32 = 130 lines.
    EXPECT_EQ(log.Lines().size(), 2u + 4 * 32u);
}

TEST(AcqSettingsRecord, ValidationNamesTheRefusedValue)
{
    struct Case {
        void (*change)(AcqSettings&);
        const char* word;
    } cases[] = {
        {[](AcqSettings& s) { s.BaseFreqHz = 0; }, "base frequency"},
        {[](AcqSettings& s) { s.MeasureMode = 7; }, "measure mode"},
        {[](AcqSettings& s) { s.SampleRateHz = 1234; }, "sample rate"},
        {[](AcqSettings& s) { s.StackLimits = {5, 3}; }, "stack limits"},
    };
    // A fresh default record for each case means that only the one changed value can be the reason
    // for the refusal.
    for (const Case& c : cases) {
        AcqSettings s(false);
        c.change(s);
        EXPECT_NE(s.Validate().Find(c.word), wxNOT_FOUND) << c.word;
    }
    // Being in range is not enough: 1050 and 2.5 are accepted while 800 and 1200, which lie
    // between accepted rates, are refused. NaN is refused as well.
    for (double rate : {30000.0, 2000.0, 1000.0, 500.0, 100.0, 50.0, 2.5, 1050.0})
        EXPECT_TRUE(AcqSettings::IsSupportedSampleRate(rate)) << rate;
    for (double rate : {0.0, -1000.0, 1200.0, 800.0, 40000.0, std::nan("")})
        EXPECT_FALSE(AcqSettings::IsSupportedSampleRate(rate)) << rate;
}

} // namespace
} // namespace korvalin
