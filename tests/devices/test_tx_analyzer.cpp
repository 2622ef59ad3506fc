// The transmitter monitor analysis: per-polarity stacks of the two monitor
// channels, their period-mean extremes, and the load texts.

#include "devices/tx_analyzer.h"

#include "acqbase/phase.h"
#include "devices/adc1256_range.h"
#include "storage/dpv.h"
#include "storage/result.h"

#include <gtest/gtest.h>

namespace korvalin {
namespace {

// A phase signal whose monitor channels hold whole periods of the given
// per-sample codes (one value per period, 10 samples a period).
Signal MonitorSignal(int phaseType, int polarity, std::initializer_list<int> uCodes, std::initializer_list<int> iCodes)
{
    Signal s(DATATYPE_SIGNAL, 1, kSignalLowLimit, kSignalHighLimit, polarity, polarity);
    s.ResetChannels(10);
    s.phaseType = phaseType;
    s.m_polarity = polarity;
    for (int code : uCodes)
        for (int k = 0; k < 10; ++k)
            s.AddSample(12, code);
    for (int code : iCodes)
        for (int k = 0; k < 10; ++k)
            s.AddSample(13, code);
    return s;
}

TEST(TxAnalyzer, OnlyPolarisedResAndDelaySignalsAreStacked)
{
    TxAnalyzer tx;
    tx.AddPhaseResult(MonitorSignal(PT_SP, 1, {5, 5}, {5, 5}));
    tx.AddPhaseResult(MonitorSignal(PT_RES, 0, {5, 5}, {5, 5}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tx.Accumulator(i).periods, 0) << i;

    tx.AddPhaseResult(MonitorSignal(PT_RES, 1, {5000, 5100, 5050}, {1000, 1003, 999}));
    tx.AddPhaseResult(MonitorSignal(PT_ACQDELAY, -1, {-4900, -5000}, {-990, -1010}));
    EXPECT_EQ(tx.Accumulator(map_to_index(12, ePolPositive)).periods, 3);
    EXPECT_EQ(tx.Accumulator(map_to_index(13, ePolNegative)).periods, 2);
    EXPECT_EQ(map_to_index(13, ePolNegative), 3);
    EXPECT_EQ(map_to_index(12, ePolNegative), 2);

    // The first period of a signal stays out of its extremes.
    EXPECT_EQ(tx.GetCurrentMaxCode(), 1010);
    EXPECT_EQ(tx.GetCurrentMinCode(), 999);
    EXPECT_EQ(tx.GetVoltageMaxCode(), 5100);
    EXPECT_EQ(tx.GetVoltageMinCode(), 5000);
    EXPECT_DOUBLE_EQ(tx.GetMeanCode(13, ePolNegative), 1000.0);
}

TEST(TxAnalyzer, ConvertedValuesLoadsAndTexts)
{
    TxAnalyzer tx;
    // Without ranges nothing converts and the load is the no-load value.
    tx.AddPhaseResult(MonitorSignal(PT_RES, 1, {5000, 5000, 5000}, {1000, 1000, 1200}));
    EXPECT_EQ(tx.GetCurrentChange(), 0.0);
    EXPECT_EQ(tx.GetLoad(), 1000000.0);

    const Adc1256Range u(12, 0x01, Scale(0.01, 3));  // V per code
    const Adc1256Range i(13, 0x01, Scale(1e-4, 3)); // A per code
    tx.SetRange(12, &u);
    tx.SetRange(13, &i);
    ASSERT_NE(tx.GetRange(13), nullptr);
    EXPECT_DOUBLE_EQ(tx.GetCurrentMin(), 0.1);
    EXPECT_DOUBLE_EQ(tx.GetCurrentMax(), 0.12);
    EXPECT_NEAR(tx.GetCurrentChange(), 0.02, 1e-12); // a span: no offset
    EXPECT_NEAR(tx.GetLoad(), 500.0, 1e-9);

    wxString text;
    tx.GetMinMaxText(text);
    EXPECT_EQ(text, "Load 0 [417 500%]\nVolt=[  50  50]");

    Result r(3);
    r.SetChannelDPID(0, 1);
    DPV v;
    v.DatatypeID = DATATYPE_CURRENT;
    v.DataValue = 0.11;
    v.ADRange = 17;
    r.AddChannelValue(0, v);
    v.DatatypeID = DATATYPE_RESISTANCE;
    v.DataValue = 450;
    r.AddChannelValue(0, v);
    tx.ReadResultValues(r);
    EXPECT_EQ(tx.GetFoundCount(), 2);
    tx.GetMinMaxText(text);
    EXPECT_EQ(text, "Load 450 [417 500%]\n Change -7%  11%\nVolt=[  50  50]");
}

TEST(TxAnalyzer, NoCurrentGivesTheNoLoadResistance)
{
    TxAnalyzer tx;
    const Adc1256Range u(12, 0x01, Scale(0.01, 0));
    const Adc1256Range i(13, 0x01, Scale(1e-4, 0));
    tx.SetRange(12, &u);
    tx.SetRange(13, &i);
    tx.AddPhaseResult(MonitorSignal(PT_RES, -1, {-100, -100, -100}, {0, 0, 0}));
    wxString text;
    tx.GetMinMaxText(text);
    EXPECT_EQ(text, "Load 0 [1000000 1000000%]\nVolt=[   1   1]");
}

} // namespace
} // namespace korvalin
