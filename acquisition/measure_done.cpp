// Result building at the end of a measure: stacked signals to physical
// values with deviations, the checks of the transmitted current and of the
// sign of the resistivity, and the hand-over of the result.

#include "acquisition/phase_analyzer.h"

#include "acqbase/phase.h"
#include "devices/adc1256_range.h"
#include "devices/tx_analyzer.h"
#include "storage/dpv.h"
#include "storage/log.h"
#include "storage/result.h"

#include <wx/log.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#define wxLOG_COMPONENT "acquisition/measure_done"

namespace korvalin {

namespace {

// Magnitudes below this count as zero before a division or a relative deviation.
constexpr double kSmallest = 2.384185791015625e-07; // 2^-22
// A temperature is this slope times the SP value plus the offset, so an SP value of 0 gives 31.7.
constexpr double kTempSlope = 53.81204495;
constexpr double kTempOffset = 31.7;
constexpr int kTempChannelMode = 1003;
constexpr int kDatatypeDriftResidual = 17;
constexpr int kReceiverSource = 9; // measuring-log event source
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Relative deviations propagated through a quotient a / b.
double QuotientDeviation(double q, double a, double da, double b, double db)
{
    // A relative deviation means nothing for a numerator near zero, so the result is NaN. The
    // divisor b is not tested here; callers must rule out zero first.
    if (std::abs(a) < kSmallest)
        return kNaN;
    const double ra = da / a, rb = db / b;
    // With a = 2 ± 0.02 and b = 4 ± 0.04, both relative deviations are 0.01 and q = 0.5, which
    // gives about 0.0071.
    return std::abs(q) * std::sqrt(ra * ra + rb * rb);
}

// Borrows a sum owned by the analyzer and adds the kind that decides how it is evaluated.
struct Stack {
    SumSignal* sum;
    int kind; // PT_SP, PT_RES or PT_IP
};

} // namespace

// Builds and stores the result in dependent steps: drift compensation, details, transmitted
// current, then the other channels. The current on channel 13 must come first because the
// resistances divide by it. The return value is true even when the measure fails; the failure
// travels through MeasureFail.
bool PhaseAnalyzer::MeasureDone()
{
    ReportAnalyzerState(m_phaseId, APhaseDone, 0);
    if (m_taskID < 0) {
        // Values of no task could never be found again: fail the measure.
        wxLogDebug("MeasureDone: no active task for measure %d", m_measureId);
        MeasureFail(kNoActiveTask);
        return true;
    }

    const int spp = m_acqSettings.GetSamplesPerPeriod();
    TxAnalyzer tx;
    tx.SetSettings(m_acqSettings);
    tx.SetSamplesPerPeriod(spp);
    tx.SetRange(12, dynamic_cast<const Adc1256Range*>(GetRange(12)));
    tx.SetRange(13, dynamic_cast<const Adc1256Range*>(GetRange(13)));

    const bool full = m_acqSettings.IsMeasureIP100();
    const int windows = GetNumberOfIpWindows();
    SignalStatistics levels[kSignalChannels];
    double driftResidual = 0.0;
    if (full) {
        // These start values mean "no signal": if both sums are empty, first stays above last and
        // the drift steps are skipped.
        int first = INT_MAX, last = INT_MIN;
        auto span = [&](const SumSignal& sum) {
            for (const Signal* s : sum.signals) {
                // The span opens one period before each signal. A start at sample 5000 with 200
                // samples per period gives 4800.
                first = std::min(first, s->startSample - spp);
                last = std::max(last, s->startSample + s->sampleCount);
            }
        };
        span(m_resSum);
        for (size_t i = 0; i < m_windowScheduler.windowSums.GetCount(); ++i)
            span(m_windowScheduler.windowSums[i]);
        if (first <= last) {
            // The order matters: the drift is processed first, then the levels are estimated from
            // the RES stack, and those same levels are applied to RES and to every IP window.
            m_drift.Process(first, last, m_acqSettings.GetEffectiveSampleRateHz());
            m_drift.EstimateCompensationLevel(m_resSum, levels);
            m_drift.ApplyCompensation(m_resSum, levels);
            for (size_t i = 0; i < m_windowScheduler.windowSums.GetCount(); ++i)
                m_drift.ApplyCompensation(m_windowScheduler.windowSums[i], levels);
        }
        // A negative residual is not stored further down. Outside the full mode the value stays
        // 0.0 and is stored as such.
        driftResidual = m_drift.channels[13].channelResidual;
    }

    SignalSequencer();
    std::vector<const Signal*> details;
    // The type test is a range check, so it depends on PT_SP and PT_IP enclosing the wanted types
    // in the enumeration. The list borrows the signals.
    if (IsSaveDetails())
        for (const Signal* s : m_signals)
            if (s->dataType == DATATYPE_SIGNAL && s->phaseType >= PT_SP && s->phaseType <= PT_IP)
                details.push_back(s);

    // Phases up to and including the first stack phase id are kept out of the current's minimum
    // and maximum, which the stability test uses.
    for (const Signal* s : m_signals)
        if (s->id > m_firstStackPhaseId)
            tx.AddPhaseResult(*s);

    // The order is relied upon: index 1 is read as RES for the current, and RES must precede the
    // IP windows, which divide by its voltage.
    std::vector<Stack> stacks{{&m_spSum, PT_SP}, {&m_resSum, PT_RES}};
    SumSignalArray& windowStacks = full ? m_windowScheduler.windowSums : m_ipWindowSums;
    for (size_t i = 0; i < windowStacks.GetCount(); ++i)
        stacks.push_back({&windowStacks[i], PT_IP});
    // The pattern is 8 for full mode with windows, 2 for windows without full mode and 4 without
    // windows. SP stacks ignore it and use 1 with no level.
    const int stackPattern = (full && windows > 0) ? 8 : (windows > 0 ? 2 : 4);
    auto statistics = [&](const Stack& st, int ch) {
        if (st.kind == PT_SP)
            return st.sum->GetStatistics(ch, 1, 0.0);
        return st.sum->GetStatistics(ch, stackPattern, levels[ch].stats.GetMean());
    };

    Result result(m_measureId);
    MoveExternalDataToResult(&result);
    CreatePhaseInfoFile();
    const int txDpid = GetChannelDatapointId(-1);

    // Fills the identity fields shared by all values. The id -1 marks a value without a database
    // row yet, and entry is the channel number plus one.
    auto makeValue = [&](int entry, int dpid, int seq, int type) {
        DPV v;
        v.ID = -1;
        v.TaskID = m_taskID;
        v.MeasureID = m_measureId;
        v.DPID = dpid;
        v.Channel = entry;
        v.SeqNum = seq;
        v.DatatypeID = type;
        return v;
    };

    // Per-phase details.
    for (int entry = 1; entry <= kSignalChannels; ++entry) {
        const int ch = entry - 1;
        // Channels from 12 up have no datapoint of their own and use the transmitter's.
        const int dpid = ch >= 12 ? txDpid : GetChannelDatapointId(ch);
        if (dpid < 1) {
            wxLogDebug("Not valid dpid ch%d dpid=%d", ch, dpid);
            continue;
        }
        for (const Signal* s : details) {
            const ChannelAccumulator& a = s->channels[ch];
            if (a.periods <= 0)
                continue;
            result.SetChannelDPID(entry, dpid);
            AddChannelInfoToResult(&result, ch);
            const Range* range = GetRange(ch);
            const bool reversed = IsReversedPolarity(ch);
            DPV v = makeValue(entry, dpid, s->id, DATATYPE_SIGNAL);
            const double mean = a.GetMean();
            v.DataValue = range ? range->ToPhysical(mean, false) : 0.0;
            if (reversed)
                v.DataValue = -v.DataValue;
            v.DataSDev = 0.0;
            v.ADValue = mean;
            v.ADRange = range ? range->GetId() : 0;
            // Bit 0 means out of range and bit 1 reversed polarity, so a reversed channel that
            // left its range gets 3.
            v.Status = (a.outOfRange ? 1 : 0) | (reversed ? 2 : 0);
            v.N = a.periods;
            v.MCycles = 1;
            v.DataSDevType = 0;
            result.AddChannelValue(entry, v);
        }
    }

    AddTxInfoToResult(&result, txDpid);
    tx.ReadResultValues(result);

    // One converted stack value of a channel.
    struct Converted {
        double value = 0.0, sdev = 0.0, mean = 0.0;
        int groups = 0, n = 0, status = 0, adRange = 0;
    };
    auto convert = [&](const Stack& st, int ch) {
        Converted c;
        const SignalStatistics s = statistics(st, ch);
        const Range* range = GetRange(ch);
        const bool reversed = IsReversedPolarity(ch);
        c.mean = s.stats.GetMean();
        // The mean is converted without the range's offset when stacking has already cancelled it;
        // adding it again would shift the value.
        c.value = range ? range->ToPhysical(c.mean, st.sum->IsOffsetFree()) : 0.0;
        if (reversed)
            c.value = -c.value;
        // A deviation is a difference, so the offset must stay out. With scale 2 and offset 10, a
        // deviation of 0.5 becomes 1, not 11.
        c.sdev = range ? std::abs(range->ToPhysical(s.stats.GetStdDev(), true)) : 0.0;
        c.groups = s.groups;
        c.n = st.sum->GetN(ch);
        c.status = (st.sum->IsOutOfRange(ch) ? 1 : 0) | (reversed ? 2 : 0);
        c.adRange = range ? range->GetId() : 0;
        return c;
    };
    auto stackValue = [&](int entry, int dpid, const Stack& st, int type, const Converted& c) {
        // For stacks the sequence number is the window id, whereas per-phase details carry the
        // phase id there.
        DPV v = makeValue(entry, dpid, st.sum->GetWindowId(), type);
        v.DataValue = c.value;
        v.DataSDev = c.sdev;
        v.ADValue = c.mean;
        v.ADRange = c.adRange;
        v.Status = c.status;
        v.N = c.n;
        v.MCycles = c.groups;
        v.DataSDevType = 0;
        return v;
    };

    // A stack without one complete group of signals (a window whose pair
    // never closed, a pass cut short) has no value: none is stored, and the
    // measuring log says which is missing.
    auto complete = [&](const Stack& st, int ch, const Converted& c) {
        if (c.groups > 0)
            return true;
        const wxString what = st.kind == PT_IP ? wxString::Format("IP window %d", st.sum->GetWindowId())
                                               : wxString(st.kind == PT_SP ? "SP" : "RES");
        Log::Add(kReceiverSource, wxString(),
                 wxString::Format("Measure %d CH%02d: %s without a complete pair of signals, no value stored",
                                  m_measureId, ch + 1, what),
                 wxString());
        return false;
    };

    bool lowReported = false, largeReported = false, negativeReported = false;
    double I = 0.0, dI = 0.0;
    if (txDpid >= 1) {
        const Stack& res = stacks[1];
        Converted c;
        // The conversion runs inside the condition, after the count test, so c is filled when the
        // block is entered.
        if (res.sum->GetN(13) > 0 && complete(res, 13, c = convert(res, 13))) {
            result.SetChannelDPID(14, txDpid);
            result.AddChannelValue(14, stackValue(14, txDpid, res, DATATYPE_CURRENT, c));
            if (driftResidual >= 0) {
                DPV r = makeValue(14, txDpid, 0, kDatatypeDriftResidual);
                r.DataValue = driftResidual;
                r.MCycles = 0;
                result.AddChannelValue(14, r);
            }
            I = c.value;
            dI = c.sdev;
            if (tx.IsReportEnabled()) {
                const double lowLimit = m_acqSettings.CurrentLimit.Low;
                // Five percent below the limit is tolerated: with a limit of 0.1, reporting starts
                // under 0.095. A low current is not tested for stability as well.
                if (std::abs(I) < 0.95 * lowLimit) {
                    ReportLowMonitoredCurrent(13, 0.0, &lowReported, I, lowLimit);
                } else {
                    // The current is called unstable when its period means
                    // spread wider than the load-variation margin allows.
                    const double imin = std::abs(tx.GetCurrentMin());
                    const double imax = std::abs(tx.GetCurrentMax());
                    const double margin = m_acqSettings.MarginLimit.High;
                    // A margin of 1 or less switches the test off. With margin 1.2, a spread from
                    // 0.8 to 1.0 has the ratio 1.25 and is unstable; a zero minimum counts as
                    // unstable without dividing.
                    const bool unstable =
                        margin > 1.0 && imax > 0.0 && (imin <= 0.0 ? imax > 0.0 : imax / imin > margin);
                    if (unstable) {
                        ReportLargeVariationInMonitoredCurrent(tx, &largeReported);
                        wxString text;
                        tx.GetMinMaxText(text);
                        wxLogWarning("Transmitted current is not stable \n#%d Load resistance may change too mutch.\n"
                                     "Increase Load Variation Margin? %g[A]\n%s",
                                     m_measureId, I, static_cast<const char*>(text.utf8_str()));
                    }
                }
            }
        }
        // Called even when no current value was stored, so the channel is still marked as done.
        ChannelResultDone(13, 14, m_measureId);
    }

    for (int ch = 0; ch <= 12; ++ch) {
        const int entry = ch + 1;
        const int dpid = ch == 12 ? txDpid : GetChannelDatapointId(ch);
        if (dpid < 1)
            continue;
        result.SetChannelDPID(entry, dpid);
        AddChannelInfoToResult(&result, ch);
        // Reset for each channel, so that an IP window is never divided by the RES voltage of
        // another channel.
        double V = 0.0, dV = 0.0;
        for (const Stack& st : stacks) {
            if (st.kind == PT_IP && ch > 11)
                continue;
            if (st.sum->GetN(ch) <= 0)
                continue;
            const Converted c = convert(st, ch);
            if (!complete(st, ch, c))
                continue;
            if (st.kind == PT_SP) {
                result.AddChannelValue(entry, stackValue(entry, dpid, st, DATATYPE_SP, c));
                if (GetChannelMode(ch) == kTempChannelMode) {
                    DPV t = stackValue(entry, dpid, st, DATATYPE_TEMP, c);
                    // An SP value of 0.01 becomes about 32.24. The deviation takes the slope
                    // alone, as a constant offset adds no spread.
                    t.DataValue = kTempSlope * c.value + kTempOffset;
                    t.DataSDev = kTempSlope * c.sdev;
                    result.AddChannelValue(entry, t);
                }
            } else if (st.kind == PT_RES) {
                result.AddChannelValue(entry, stackValue(entry, dpid, st, DATATYPE_RES_DV, c));
                V = c.value;
                dV = c.sdev;
                // V and dV are already set at this point, so the IP windows can still be evaluated
                // when the current is missing.
                if (ch > 11 || std::abs(I) < kSmallest)
                    continue;
                const double R = V / I;
                const double dR = QuotientDeviation(R, V, dV, I, dI);
                DPV r = stackValue(entry, dpid, st, DATATYPE_RESISTANCE, c);
                r.DataValue = R;
                r.DataSDev = dR;
                // Type 2 marks a deviation propagated through a quotient; values taken straight
                // from the stack statistics carry 0.
                r.DataSDevType = 2;
                result.AddChannelValue(entry, r);
                if (GetArrayCode(ch) != 0) {
                    const double K = GetGeometricFactor(ch);
                    DPV rho = r;
                    rho.DatatypeID = DATATYPE_APP_RES;
                    // With V = 0.5, I = 0.1 and K = 12, R is 5 and the apparent resistivity 60. K
                    // counts as exact, so the deviation is just dR scaled by its magnitude.
                    rho.DataValue = V * K / I;
                    rho.DataSDev = std::abs(dR * K);
                    result.AddChannelValue(entry, rho);
                    // A current already reported as low explains a doubtful sign, so the negative
                    // value is stored without a second report.
                    if (rho.DataValue < 0 && !lowReported)
                        ReportNegativeResistivity(ch, rho.DataValue, &negativeReported, I, V);
                }
            } else {
                result.AddChannelValue(entry, stackValue(entry, dpid, st, DATATYPE_IP_DV, c));
                // Without a usable RES voltage the window keeps its plain voltage value and gets
                // no ratio.
                if (std::abs(V) < kSmallest)
                    continue;
                const double M = c.value / V;
                DPV m = stackValue(entry, dpid, st, DATATYPE_IP, c);
                m.DataValue = M;
                m.DataSDev = QuotientDeviation(M, c.value, c.sdev, V, dV);
                m.DataSDevType = 2;
                result.AddChannelValue(entry, m);
            }
        }
        ChannelResultDone(ch, entry, m_measureId);
    }

    SignalSequencer();
    // Comes after the last value has been added and before the result is handed to StoreResult.
    result.Finalize();
    ReportAnalyzerState(m_phaseId, kStateResultBuilt, 0);
    StoreResult(&result);

    // At most one warning state is sent, with large variation first, then low current, then
    // negative data. The flags are set by the report methods through their pointer argument.
    if (largeReported) {
        wxLogDebug("analyzer: Report largevariation...");
        ReportAnalyzerState(m_phaseId, kStateLargeVariation, 0);
        wxLogDebug("analyzer: done");
    } else if (lowReported) {
        wxLogDebug("analyzer: Report lowmonitoredcurrent...");
        ReportAnalyzerState(m_phaseId, kStateLowCurrent, 0);
        wxLogDebug("analyzer: done");
    } else if (negativeReported) {
        wxLogDebug("analyzer: Report negativ data...");
        ReportAnalyzerState(m_phaseId, kStateNegativeData, 0);
        wxLogDebug("analyzer: done");
    }
    // Sent after StoreResult, so whoever reacts to the finished state finds the result already
    // handed over.
    ReportAnalyzerState(m_phaseId, kStateAnalysisFinished, 0);
    AnalysisReady(m_measureId);
    return true;
}

} // namespace korvalin
