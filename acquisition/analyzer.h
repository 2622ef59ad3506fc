#ifndef KORVALIN_ACQUISITION_ANALYZER_H
#define KORVALIN_ACQUISITION_ANALYZER_H

// The analyzer thread: the live phase analyzer. It takes the sample buffers
// and stream markers of the acquisition thread, the start and end of each
// measure from the receiver and multimeter readings from their link, feeds
// every buffer to the phase analysis and hands the buffer back. Its answers
// to the analysis come from the sequencer (AnalyzerSequencer), the receiver
// channels and the transmitter (under the phase-objects lock), the project
// (under the instrument lock) and the user interface (message 27).

#include "acquisition/phase_analyzer.h"
#include "acquisition/raw_collector.h"
#include "acquisition/raw_file_writer.h"
#include "core/fluke_reading.h"
#include "core/zel_thread.h"

#include <list>
#include <memory>

namespace korvalin {

struct ExternalDataEntry {
    std::unique_ptr<FlukeReading> reading;
    int phaseType = 0;
    int polarity = 0;
    int measureId = 0;
};

class Analyzer : public ZelWorker<Analyzer>, public PhaseAnalyzer {
public:
    static constexpr const wchar_t* kName = L"Analyzer";
    enum State { IDLE = 0, ANALYZING = 1, COLLECT = 2 };
    static constexpr int kMessageWaitMs = 250;
    // Buffers one turn takes at most from those waiting.
    static constexpr int kBatchBuffers = 16;

    Analyzer();
    ~Analyzer() override;

    bool ThreadFunc() override;
    wxString GetStateName(int state) override;

    // Queues msg on the analyzer; without one it is deleted, and a sample
    // buffer lost that way is reported. True when queued.
    static bool PostMessage(Message* msg);
    // True when the state is reached within timeoutMs; false without a thread.
    static bool WaitUntilState(int state, int timeoutMs);

    // One turn of the loop (a test may run it): takes a message, waiting up to
    // waitMs, and handles it with its buffer; then, in the same way and in
    // order, what else waits already, up to kBatchBuffers buffers. The
    // buffers go back to the pool together at the end of the turn. False
    // once the running flag is clear.
    bool Turn(unsigned waitMs = kMessageWaitMs);
    void Analyze(RawData* buf);
    int GetState() const { return m_state; }
    const std::list<ExternalDataEntry>& ExternalData() const { return m_externalData; }

    // Raw-data collection for remote control, on the running analyzer (none: nothing collected).
    static void GetCollectedData(const std::function<bool(std::uint32_t)>& sink);
    static void CollectReset();
    static int GetCollectState(unsigned& collected);
    static signed char CollectWait(unsigned timeoutMs);
    RawCollector& Collector() { return m_collector; }
    RawFileWriter& RawWriter() { return m_rawWriter; }

    // --- the phase analyzer's answers ---
    bool IsSaveDetails() override;
    void UpdateSettings(int measureId) override;
    int GetChannelMode(int ch) override;
    int GetChannelDatapointId(int ch) override;
    int GetChannelRangeId(int ch) override;
    int GetArrayCode(int ch) override;
    bool IsReversedPolarity(int ch) override;
    double GetGeometricFactor(int ch) override;
    bool NewMeasure(int measureId) override;
    void MeasureFail(int code) override;
    int FindPhaseIdByMark(int currentId, int markId) override;
    bool GetPhase(int id, PhaseInfo& out) override;
    int ReceiverDataOutOfSync(int ch, int newSeq, int expected) override;
    int FpgaSequenceNumberFail(int ch) override;
    void ClearExternalData() override;
    void MoveExternalDataToResult(Result* result) override;
    void MarkChannelLevels(int ch, int phaseId, int phaseType, int64_t minCode, int64_t maxCode) override;
    void ReportChannelOverrange(int ch, int phaseId, int phaseType) override;
    Range* GetRange(int ch) override;
    void AddTxInfoToResult(Result* result, int transmitterDatapointId) override;
    void AddChannelInfoToResult(Result* result, int ch) override;
    void ReportNegativeResistivity(int ch, double rho, bool* reported, double current, double voltage) override;
    void ReportLowMonitoredCurrent(int ch, double unused, bool* reported, double current, double lowLimit) override;
    void ReportLargeVariationInMonitoredCurrent(TxAnalyzer& tx, bool* reported) override;
    void StoreResult(Result* result) override;
    void AnalysisReady(int measureId) override;
    void ReportAnalyzerState(int phaseId, int state, int value) override;
    void SignalSequencer() override;
    void ReportChannelState(int ch, int state, int phaseType) override;
    void CreatePhaseInfoFile() override;

private:
    void Handle(Message* msg, RawData*& buf);
    // The buffer of a message by the thread state; false when it is kept.
    bool Use(RawData* buf);
    void SetState(int state);

    std::list<ExternalDataEntry> m_externalData;
    RawFileWriter m_rawWriter;
    RawCollector m_collector;
    bool m_rawSaving = false; // raw files for the current measure
    int m_state = IDLE;
};

} // namespace korvalin

#endif
