/*
 * Turns the merged period sums of the two monitor inputs into current, voltage and load figures.
 * AddPhaseResult fills one accumulator per channel and polarity; the getters work upward from
 * there: period means as unsigned codes, the extremes over both polarities, the conversion through
 * the range given to SetRange, and last the load bounds for the text and the report line. Signals
 * and ranges must be in before a getter is called; nothing derived is cached, so a getter reflects
 * the state at the moment of the call. ReadResultValues brings in the figures to compare with.
 */
#include "devices/tx_analyzer.h"

#include "devices/adc1256_range.h"
#include "storage/dpv.h"
#include "storage/result.h"

#include <wx/debug.h>
#include <wx/log.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#define wxLOG_COMPONENT "devices/tx_analyzer"

namespace korvalin {

namespace {

constexpr double kNoLoad = 1000000.0;

// The report file: a module value that nothing in the program sets yet.
struct ReportFileSetting {
    bool set = false;
    std::string path;
    int level = 0;
};
ReportFileSetting& ReportFile()
{
    static ReportFileSetting s;
    return s;
}

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

} // namespace

// Bit 0 picks the channel and bit 1 the polarity, so channel 13 with ePolNegative gives 1 | 2 = 3.
// With asserts off, another channel counts as 12 and another polarity as positive.
int map_to_index(int channel, int polarity)
{
    wxASSERT_MSG(channel == 12 || channel == 13, "channel == 12 || channel == 13");
    wxASSERT_MSG((polarity == ePolPositive) || (polarity == ePolNegative),
                 "(pol == ePolPositive) || (pol == ePolNegative)");
    int index = channel == 13 ? 1 : 0;
    if (polarity == ePolNegative)
        index |= 2;
    return index;
}

TxAnalyzer::TxAnalyzer()
{
    for (auto& a : accumulators)
        a = ChannelAccumulator(1);
}

// Stands here and not in the header because unique_ptr needs the complete Adc1256Range to delete
// it, and the header only forward-declares that class.
TxAnalyzer::~TxAnalyzer() = default;

// The floor of 1 keeps the divisor of the period means above zero. AddPhaseResult later replaces
// the value in the two accumulators it fills.
void TxAnalyzer::SetSamplesPerPeriod(int spp)
{
    for (auto& a : accumulators)
        a.samplesPerPeriod = spp > 0 ? spp : 1;
}

// Stores a copy, not the pointer. Null removes the range, after which conversions for that channel
// give 0.
void TxAnalyzer::SetRange(int channel, const Adc1256Range* pRange)
{
    wxASSERT_MSG(pRange == nullptr || (pRange->GetChannelId() == channel),
                 "pRange == __null || (pRange->GetChannelId() == channel)");
    if (channel != 12 && channel != 13) {
        wxASSERT_MSG(false, "channel == 12 || channel == 13");
        return;
    }
    monitorRanges[channel - 12].reset(pRange ? new Adc1256Range(*pRange) : nullptr);
}

const Adc1256Range* TxAnalyzer::GetRange(int channel) const
{
    if (channel != 12 && channel != 13)
        return nullptr;
    return monitorRanges[channel - 12].get();
}

void TxAnalyzer::AddPhaseResult(const Signal& signal)
{
    if (signal.dataType != DATATYPE_SIGNAL)
        return;
    if (signal.phaseType != 7 && signal.phaseType != 15)
        return;
    // Tested before map_to_index is called, which would file an unknown polarity under positive.
    const int pol = signal.m_polarity;
    if (pol != ePolPositive && pol != ePolNegative)
        return;
    // The per-polarity accumulators take the signal's period length: the
    // period means below divide by it.
    for (int ch = 12; ch <= 13; ++ch) {
        ChannelAccumulator& a = accumulators[map_to_index(ch, pol)];
        a.samplesPerPeriod = signal.channels[ch].samplesPerPeriod;
        a.Merge(signal.channels[ch], true);
    }
}

// A value the result lacks leaves its field as it was. foundCount grows by up to 3 per call and is
// not reset here.
void TxAnalyzer::ReadResultValues(const Result& result)
{
    DPV v;
    if (result.FindChannelValue(0, DATATYPE_CURRENT, v, 0)) {
        ++foundCount;
        resultCurrent = v.DataValue;
        currentAdValue = v.ADValue;
        currentAdRange = v.ADRange;
    }
    if (result.FindChannelValue(0, DATATYPE_SP, v, 0)) {
        ++foundCount;
        resultVoltage = v.DataValue;
    }
    if (result.FindChannelValue(0, DATATYPE_RESISTANCE, v, 0)) {
        ++foundCount;
        resultLoad = v.DataValue;
    }
}

double TxAnalyzer::GetMeanCode(int channel, int polarity) const
{
    return std::abs(accumulators[map_to_index(channel, polarity)].GetMean());
}

// An accumulator without two whole periods has no extremes; it counts as 0
// rather than passing its sentinels on.
int64_t TxAnalyzer::GetMaxPeriodMean(int channel, int polarity) const
{
    const ChannelAccumulator& a = accumulators[map_to_index(channel, polarity)];
    if (!a.HasExtremes() || a.samplesPerPeriod <= 0)
        return 0;
    // Magnitudes are compared because negative sums turn the order round: sums of -5000 and -4000
    // at 100 samples per period give 50 here and 40 in GetMinPeriodMean. The integer division
    // drops the fraction.
    return std::max(Abs64(a.minPeriodSum), Abs64(a.maxPeriodSum)) / a.samplesPerPeriod;
}

int64_t TxAnalyzer::GetMinPeriodMean(int channel, int polarity) const
{
    const ChannelAccumulator& a = accumulators[map_to_index(channel, polarity)];
    if (!a.HasExtremes() || a.samplesPerPeriod <= 0)
        return 0;
    return std::min(Abs64(a.minPeriodSum), Abs64(a.maxPeriodSum)) / a.samplesPerPeriod;
}

// Needs no test for a missing polarity, unlike the minimum: such a polarity yields 0, which cannot
// exceed a magnitude.
int64_t TxAnalyzer::MaxOverPolarities(int channel) const
{
    return std::max(GetMaxPeriodMean(channel, ePolPositive), GetMaxPeriodMean(channel, ePolNegative));
}

int64_t TxAnalyzer::MinOverPolarities(int channel) const
{
    const bool pos = accumulators[map_to_index(channel, ePolPositive)].HasExtremes();
    const bool neg = accumulators[map_to_index(channel, ePolNegative)].HasExtremes();
    // A polarity that never ran does not make the minimum 0.
    if (pos && !neg)
        return GetMinPeriodMean(channel, ePolPositive);
    if (neg && !pos)
        return GetMinPeriodMean(channel, ePolNegative);
    return std::min(GetMinPeriodMean(channel, ePolPositive), GetMinPeriodMean(channel, ePolNegative));
}

double TxAnalyzer::Converted(int channel, double code, bool raw) const
{
    const Adc1256Range* r = GetRange(channel);
    return r ? r->ToPhysical(code, raw) : 0.0;
}

double TxAnalyzer::GetCurrentChange() const
{
    if (!GetRange(13))
        return 0.0;
    // A span has no zero point: the calibration offset does not apply.
    return Converted(13, double(GetCurrentMaxCode() - GetCurrentMinCode()), true);
}

double TxAnalyzer::GetCurrentMin() const { return Converted(13, double(GetCurrentMinCode()), true); }
double TxAnalyzer::GetCurrentMax() const { return Converted(13, double(GetCurrentMaxCode()), true); }

// Highest voltage over lowest current, the same bound as rmax in RMinMax. The negated test also
// sends a NaN current to kNoLoad.
double TxAnalyzer::GetLoad() const
{
    const double i = GetCurrentMin();
    if (!(i > 0.0))
        return kNoLoad;
    return Converted(12, double(GetVoltageMaxCode()), true) / i;
}

// Pairs opposite extremes, so the two results enclose the load even if voltage and current peaked
// at different times. With 90 to 100 V and 2 to 2.5 A, rmax is 100 / 2 = 50 and rmin is 90 / 2.5 =
// 36. A current that is not above 0 gives kNoLoad for its own bound only.
void TxAnalyzer::RMinMax(double& rmin, double& rmax) const
{
    const double imin = GetCurrentMin(), imax = GetCurrentMax();
    const double umax = Converted(12, double(GetVoltageMaxCode()), true);
    const double umin = Converted(12, double(GetVoltageMinCode()), true);
    rmax = imin > 0 ? umax / imin : kNoLoad;
    rmin = imax > 0 ? umin / imax : kNoLoad;
}

void TxAnalyzer::GetMinMaxText(wxString& out) const
{
    const double imin = GetCurrentMin(), imax = GetCurrentMax();
    const double umax = Converted(12, double(GetVoltageMaxCode()), true);
    const double umin = Converted(12, double(GetVoltageMinCode()), true);
    const double umean = Converted(12, GetMeanCode(12, ePolPositive), true);
    double rmin = 0, rmax = 0;
    RMinMax(rmin, rmax);
    wxLogMessage("MINMAX I=[%.3f %.3f] U=%.0f [%.0f %.0f] R=[%.0f %.0f] ", imin, imax, umean, umin, umax, rmin, rmax);
    wxString load;
    // The percentages divide by resultLoad, so they are left out when it is not positive. A
    // reported load of 40 with bounds 36 and 50 shows -10% and 25%.
    if (resultLoad > 0)
        load = wxString::Format("Load %.0f [%.0f %.0f%%]\n Change %.0f%%  %.0f%%\n", resultLoad, rmin, rmax,
                                (rmin - resultLoad) / resultLoad * 100.0, (rmax - resultLoad) / resultLoad * 100.0);
    else
        load = wxString::Format("Load %.0f [%.0f %.0f%%]\n", resultLoad, rmin, rmax);
    out = load + wxString::Format("Volt=[ %3.0f %3.0f]", umin, umax);
}

void TxAnalyzer::ClearStatics() { ReportFile() = ReportFileSetting(); }

void TxAnalyzer::AppendReportLine(int measureId) const
{
    const ReportFileSetting& s = ReportFile();
    if (!s.set || s.level < 1)
        return;
    std::FILE* f = std::fopen(s.path.c_str(), "a");
    if (!f)
        return;
    double rmin = 0, rmax = 0;
    RMinMax(rmin, rmax);
    // The columns are known by position alone; the two constant zeros hold places six and seven.
    std::fprintf(f, "%d\t%d\t%g\t%g\t%g\t0\t0\t%g\t%g\t%g\n", measureId, currentAdRange, resultCurrent, GetCurrentMax(),
                 GetCurrentChange(), resultLoad, rmin, rmax);
    std::fclose(f);
}

} // namespace korvalin
