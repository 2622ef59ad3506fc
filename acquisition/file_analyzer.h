#ifndef KORVALIN_ACQUISITION_FILE_ANALYZER_H
#define KORVALIN_ACQUISITION_FILE_ANALYZER_H

// Re-analysis of stored raw sample files: the phase analyzer run again over
// a measure's raw files and phase list, with the values going to the
// re-analysis table. The traverser collects the files of a project folder
// (raw files "TTTT-MMMMMM-NNN.raw", phase lists "TTTT-MMMMMM.txt") and then
// recalculates measure by measure on the calling thread.

#include "acquisition/phase_analyzer.h"
#include "devices/adc1256_range.h"
#include "storage/raw_file_collector.h"

#include <wx/string.h>

#include <memory>
#include <vector>

namespace korvalin {

class Project;

// A phase analyzer without a live sequencer.
class FileAnalyzer : public PhaseAnalyzer {
public:
    double GetGeometricFactor(int ch) override;
    int ReceiverDataOutOfSync(int ch, int newSeq, int expected) override;
    int FpgaSequenceNumberFail(int ch) override;
    Range* GetRange(int ch) override;
    void ReportNegativeResistivity(int ch, double rho, bool* reported, double current, double voltage) override;
    void ReportLowMonitoredCurrent(int ch, double unused, bool* reported, double current, double lowLimit) override;
    void ReportLargeVariationInMonitoredCurrent(TxAnalyzer& tx, bool* reported) override;
};

struct RawFileRecord {
    wxString name;
    int number = 0;
};

// What the re-analysis needs of a task's stored datapoints and measures.
class RecalcTaskData {
public:
    virtual ~RecalcTaskData() = default;
    // The datapoint's geometric factor; false when there is no such datapoint.
    virtual bool GetGeometricFactor(int datapointId, double& k) = 0;
    // The allocation flags the measure stored for a channel entry.
    virtual bool GetChannelAllocation(int measureId, int entry, int& flags) = 0;
    virtual int GetArrayCode() const = 0;
};

// The stored task: geometric factors from the datapoint rows and the task's
// spacing. Channel allocations are not stored per measure, so none is found.
std::unique_ptr<RecalcTaskData> MakeStoredTaskData(Project* project, int taskId);

struct RRecalcMeasure {
    RRecalcMeasure(int t, int m);
    void ReadPhaseList(const wxString& file);
    // Runs the analysis and stores the result for re-analysis.
    void Recalculate(Project* project, RecalcTaskData* data);

    wxString phaseListFile;
    int taskId;
    int measureId;
    std::vector<RawFileRecord> rawFiles;
    PhaseInfoList phases;
};

class PostAnalyzer : public FileAnalyzer {
public:
    PostAnalyzer(RRecalcMeasure* measure, Project* project);

    void SetTaskData(RecalcTaskData* data) { m_data = data; }
    void SetArrayCode(int code) { m_arrayCode = code; }

    bool IsSaveDetails() override { return false; }
    void UpdateSettings(int measureId) override;
    int GetChannelDatapointId(int ch) override;
    int GetChannelRangeId(int ch) override;
    int GetArrayCode(int) override { return m_arrayCode; }
    bool IsReversedPolarity(int ch) override;
    double GetGeometricFactor(int ch) override;
    bool NewMeasure(int measureId) override;
    int FindPhaseIdByMark(int currentId, int markId) override;
    bool GetPhase(int id, PhaseInfo& out) override;
    Range* GetRange(int ch) override;
    void StoreResult(Result* result) override;

    // Feeds a raw file word by word; false when it cannot be opened.
    bool AddFile(const wxString& path);

private:
    const PhaseRangeRecord* FindRangeInfo(int ch) const;

    RRecalcMeasure* m_pMeasure;
    Project* m_project;
    RecalcTaskData* m_data = nullptr;
    int m_arrayCode = 0;
    Adc1256Range range{0, -1, Scale(1.0, 0.0)};
};

class RawFileTraverser : public RawFileCollector {
public:
    // Builds the task data of each task; the stored rows by default.
    using TaskDataFactory = std::function<std::unique_ptr<RecalcTaskData>(Project*, int taskId)>;

    RawFileTraverser();
    void OnFile(const wxString& path) override;
    void OnDir(const wxString& path) override;
    void Recalculate(Project* project) override;
    void Dump() const;

    void SetTaskDataFactory(TaskDataFactory f) { m_taskData = std::move(f); }
    const std::vector<std::unique_ptr<RRecalcMeasure>>& Measures() const { return m_measures; }

private:
    RRecalcMeasure* Find(int measureId);
    void SortMeasures();

    std::vector<std::unique_ptr<RRecalcMeasure>> m_measures;
    TaskDataFactory m_taskData;
};

// Makes every project collect with a RawFileTraverser (start-up).
void InstallRawFileTraverser();

} // namespace korvalin

#endif
