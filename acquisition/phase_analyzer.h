#ifndef KORVALIN_ACQUISITION_PHASE_ANALYZER_H
#define KORVALIN_ACQUISITION_PHASE_ANALYZER_H

// The analysis core of a measure: follows the phase marks in the receiver's
// sample words, stacks the samples of the measuring phases into Signals,
// cuts IP windows, decides per channel when enough stacks were taken and, at
// the end of the measure, builds its result. Everything it needs of the
// sequencer, the devices and the database goes through its virtual
// operations, which the live analyzer thread and the re-analysis of stored
// raw files implement; the base answers as if nothing were connected. Runs
// on the caller's thread and takes no locks.

#include "acqbase/acqsettings.h"
#include "acqbase/background_removal.h"
#include "acqbase/ip_window_scheduler.h"
#include "acqbase/phase_info.h"
#include "acqbase/signal.h"

#include <cstdint>

namespace korvalin {

class Range;
class Result;
class TxAnalyzer;

// Codes returned by AddBuffer and handed to MeasureFail.
enum PhaseAnalyzerError {
    // The acquisition could not read the stream.
    kAcquisitionReadError = 18,
    kReceiverDataOutOfSync = 19,
    kTooManyWordsInSample = 20,
    kUnknownPhaseMark = 21,
    // A measure whose values would belong to no task.
    kNoActiveTask = 22,
};

// Analyzer states reported beside the named ones of acqbase/phase.h.
enum PhaseAnalyzerState {
    kStateMeasureFailed = 6,
    kStateNegativeData = 7,
    kStateLowCurrent = 8,
    kStateLargeVariation = 9,
    kStateResultBuilt = 11,
    kStateAnalysisFinished = 12,
};

class PhaseAnalyzer {
public:
    static constexpr int kMaxWords = 15;

    PhaseAnalyzer();
    virtual ~PhaseAnalyzer();
    PhaseAnalyzer(const PhaseAnalyzer&) = delete;
    PhaseAnalyzer& operator=(const PhaseAnalyzer&) = delete;

    // --- what the owner (live thread, sequencer, re-analysis) provides ---
    virtual bool IsSaveDetails();
    virtual void UpdateSettings(int measureId);
    virtual int GetChannelMode(int ch);
    // ch -1: the transmitter dipole.
    virtual int GetChannelDatapointId(int ch);
    virtual int GetChannelRangeId(int ch);
    virtual int GetArrayCode(int ch);
    virtual bool IsReversedPolarity(int ch);
    virtual double GetGeometricFactor(int ch);
    virtual bool NewMeasure(int measureId);
    // Prints the code and reports state 6 with it.
    virtual void MeasureFail(int code);
    virtual bool MeasureDone();
    virtual int FindPhaseIdByMark(int currentId, int markId);
    virtual bool GetPhase(int id, PhaseInfo& out);
    virtual void CreatePhaseInfoFile();
    virtual int ReceiverDataOutOfSync(int ch, int newSeq, int expected);
    virtual int FpgaSequenceNumberFail(int ch);
    virtual void ClearExternalData();
    virtual void MoveExternalDataToResult(Result* result);
    // After the values of one channel (entry ch + 1) are in the result.
    virtual void ChannelResultDone(int ch, int entry, int measureId);
    // Levels are period means in converter codes.
    virtual void MarkChannelLevels(int ch, int phaseId, int phaseType, int64_t minCode, int64_t maxCode);
    virtual void ReportChannelOverrange(int ch, int phaseId, int phaseType);
    virtual Range* GetRange(int ch) = 0;
    virtual void AddTxInfoToResult(Result* result, int transmitterDatapointId);
    virtual void AddChannelInfoToResult(Result* result, int ch);
    virtual void ReportNegativeResistivity(int ch, double rho, bool* reported, double current, double voltage);
    virtual void ReportLowMonitoredCurrent(int ch, double unused, bool* reported, double current, double lowLimit);
    virtual void ReportLargeVariationInMonitoredCurrent(TxAnalyzer& tx, bool* reported);
    virtual void StoreResult(Result* result);
    // overrange: ReportChannelOverrange; then MarkChannelLevels.
    virtual void ReportChannelLevels(int ch, int phaseId, int phaseType, int64_t minCode, int64_t maxCode,
                                     bool overrange);
    virtual void AnalysisReady(int measureId);
    virtual void ReportAnalyzerState(int phaseId, int state, int value);
    virtual void SignalSequencer();
    virtual void ReportChannelState(int ch, int state, int phaseType);

    // --- the stream ---
    // 0, or the code of the first error (the rest of the buffer is dropped).
    int AddBuffer(const uint32_t* words, int count);
    int AddSample(uint32_t closingWord);
    void ResetSampleAssembly();
    // The acquisition flushed the device in the middle of the stream: the
    // words of the sample being assembled are the start of one that will
    // never end, and the stream goes on wherever the device picks it up.
    // Both are dropped up to the next closing word, so that no sample is
    // made of two.
    void DropPartialSample();
    int UpdateFpgaSeqNumber(int ch, int seq, bool stopOnError);

    AcqSettings& GetAcqSettings() { return m_acqSettings; }
    int GetNumberOfIpWindows() const { return m_acqSettings.GetNumberOfIpWindows(); }
    bool IsMeasureIP() const { return m_acqSettings.IsMeasureIP(); }

    // Read access for the owner and the tests.
    int GetMeasureId() const { return m_measureId; }
    int GetTaskId() const { return m_taskID; }
    void SetTaskId(int id) { m_taskID = id; }
    int GetPhaseId() const { return m_phaseId; }
    int GetPhaseType() const { return m_phaseType; }
    int GetSampleCounter() const { return m_sampleCounter; }
    int64_t GetWordCounter() const { return m_wordCounter; }
    bool IsCollecting() const { return m_collect; }
    const SignalList& GetSignals() const { return m_signals; }
    const SumSignal& GetSpSum() const { return m_spSum; }
    const SumSignal& GetResSum() const { return m_resSum; }
    const SumSignalArray& GetIpWindowSums() const { return m_ipWindowSums; }
    const IpWindowScheduler& GetWindowScheduler() const { return m_windowScheduler; }
    const BackgroundRemoval& GetDrift() const { return m_drift; }
    int GetSpDoneStacks(int ch) const { return m_spDoneStacks[ch]; }
    int GetResDoneStacks(int ch) const { return m_resDoneStacks[ch]; }
    int GetHeldWords() const { return m_SampleCount; }

protected:
    bool NewPhase(int phaseId);
    void StartIpWindows(const PhaseInfo& info, int previousPolarity);
    void StartSkippedIpWindows(int fromId, int toId);
    bool PhaseReady();
    bool NextIPWindow();
    void ResetStack(int group);
    bool AllChannelsDone(int group);
    void ApplyStopRule(int group, int ch, int n, double e);
    // The stop rule for every receiver channel with a datapoint.
    void EvaluateStacking(int group, const SumSignal& sum, int pattern);
    Signal* CreateSignal(int polarityTo, double durationSec, int sampleCount, int windowId);

    AcqSettings m_acqSettings;
    IpWindowScheduler m_windowScheduler;
    int m_measureId = -1;
    int m_taskID = -1;
    int m_sampleCounter = 0;
    int64_t m_wordCounter = 0; // a session's worth of words passes 2^31
    int m_phaseSamples = 0;
    PhaseInfo m_phaseInfo;
    int m_phaseId = -1;
    bool m_collect = false;
    int m_phaseType = 0;
    int m_polarity = 0;
    int m_samplesLeft = 0;
    int m_windowId = 0;
    int m_windowSamplesLeft = 0;
    SignalList m_signals;
    Signal* m_pCurrentSignal = nullptr;
    SumSignal m_spSum{1};
    BackgroundSignals m_ipspCompensation;
    SumSignal m_resSum{7};
    SumSignalArray m_ipWindowSums;
    SumSignal m_allSum{10};
    int m_firstStackPhaseId = -1;
    BackgroundRemoval m_drift;
    uint32_t m_sample[kMaxWords] = {};
    int m_SampleCount = 0;
    bool m_skipToClosingWord = false;
    uint8_t m_fpgaSeq[16];
    int m_spDoneStacks[kMaxWords] = {};
    int m_resDoneStacks[kMaxWords] = {};

private:
    int OutOfSync(int ch, uint32_t word);
};

} // namespace korvalin

#endif
