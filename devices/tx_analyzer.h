#ifndef KORVALIN_DEVICES_TX_ANALYZER_H
#define KORVALIN_DEVICES_TX_ANALYZER_H

// The transmitter's output as the receiver saw it during one measure: the two
// monitor inputs (channel 12 output voltage, channel 13 output current) of the
// stacked phase signals, kept apart by polarity, give the smallest and largest
// current, voltage and load of the measure, to compare with what the
// transmitter itself reported. Lives for one result building.

#include "acqbase/acqsettings.h"
#include "acqbase/signal.h"

#include <wx/string.h>

#include <memory>

namespace korvalin {

class Adc1256Range;
class Result;

enum TxPolarity { ePolPositive = 1, ePolNegative = -1 };

// 0 TxU+, 1 TxI+, 2 TxU-, 3 TxI-; anything else asserts and maps into 0..3.
int map_to_index(int channel, int polarity);

class TxAnalyzer {
public:
    TxAnalyzer();
    ~TxAnalyzer();
    TxAnalyzer(const TxAnalyzer&) = delete;
    TxAnalyzer& operator=(const TxAnalyzer&) = delete;

    void SetSettings(const AcqSettings& s) { settings = s; }
    void SetSamplesPerPeriod(int spp);
    void SetRange(int channel, const Adc1256Range* pRange);
    const Adc1256Range* GetRange(int channel) const;

    void AddPhaseResult(const Signal& signal);
    void ReadResultValues(const Result& result);

    double GetMeanCode(int channel, int polarity) const;
    int64_t GetMaxPeriodMean(int channel, int polarity) const;
    int64_t GetMinPeriodMean(int channel, int polarity) const;
    int64_t GetCurrentMaxCode() const { return MaxOverPolarities(13); }
    int64_t GetCurrentMinCode() const { return MinOverPolarities(13); }
    int64_t GetVoltageMaxCode() const { return MaxOverPolarities(12); }
    int64_t GetVoltageMinCode() const { return MinOverPolarities(12); }

    double GetCurrentChange() const;
    // Smallest converted current (offset skipped); 0 without a current range.
    double GetCurrentMin() const;
    double GetCurrentMax() const;
    double GetLoad() const;
    bool IsReportEnabled() const { return true; }
    void GetMinMaxText(wxString& out) const;

    static void ClearStatics();
    void AppendReportLine(int measureId) const;

    const ChannelAccumulator& Accumulator(int index) const { return accumulators[index & 3]; }
    int GetFoundCount() const { return foundCount; }
    double GetResultCurrent() const { return resultCurrent; }
    double GetResultVoltage() const { return resultVoltage; }
    double GetResultLoad() const { return resultLoad; }

private:
    int64_t MaxOverPolarities(int channel) const;
    int64_t MinOverPolarities(int channel) const;
    double Converted(int channel, double code, bool raw) const;
    void RMinMax(double& rmin, double& rmax) const;

    AcqSettings settings;
    std::unique_ptr<Adc1256Range> monitorRanges[2];
    ChannelAccumulator accumulators[4];
    int foundCount = 0;
    double resultCurrent = 0.0;
    double resultVoltage = 0.0;
    double resultLoad = 0.0;
    int currentAdRange = 0;
    double currentAdValue = 0.0;
};

} // namespace korvalin

#endif
