/*
 * Recomputes measures from stored raw files by driving the phase analyzer without live hardware.
 * OnFile sorts file names into one RRecalcMeasure per measure id; Recalculate then takes the
 * measures in id order and runs a new PostAnalyzer on each. That analyzer answers the questions of
 * the analysis from the measure's phase list, the stored settings and a RecalcTaskData object,
 * which is shared by successive measures of one task. MeasureDone ends each run and hands its
 * values to StoreResult.
 */
#include "acquisition/file_analyzer.h"

#include "acqbase/phase.h"
#include "core/geometric_factor.h"
#include "devices/channel.h"
#include "storage/project.h"
#include "storage/result.h"
#include "storage/task.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>

namespace korvalin {

// ---- FileAnalyzer ----

double FileAnalyzer::GetGeometricFactor(int) { return 1.0; }
// Both stream checks only return their fault code; nothing is reported to a user or a sequencer
// here.
int FileAnalyzer::ReceiverDataOutOfSync(int, int, int) { return kReceiverDataOutOfSync; }
int FileAnalyzer::FpgaSequenceNumberFail(int) { return kTooManyWordsInSample; }
Range* FileAnalyzer::GetRange(int) { return nullptr; }

// These three reports leave the caller's reported flag untouched. MeasureDone therefore sends none
// of its low-current, large-variation or negative-data states during re-analysis.
void FileAnalyzer::ReportNegativeResistivity(int, double, bool*, double, double)
{
    wxLogDebug("ReportNegativeResistivity");
}

void FileAnalyzer::ReportLowMonitoredCurrent(int, double, bool*, double, double)
{
    wxLogDebug("ReportLowMonitoredCurrent");
}

void FileAnalyzer::ReportLargeVariationInMonitoredCurrent(TxAnalyzer&, bool*)
{
    wxLogDebug("ReportLargeVariationInMonitoredCurrent");
}

// ---- stored task data ----

namespace {

class StoredTaskData : public RecalcTaskData {
public:
    StoredTaskData(Project* project, int taskId) : m_project(project), m_task(project, taskId) {}

    bool GetGeometricFactor(int datapointId, double& k) override
    {
        // PostAnalyzer passes -1 when it finds no range record for a channel, so such ids are
        // refused before any query is made.
        if (!m_project || datapointId <= 0)
            return false;
        try {
            wxSQLite3Statement st = m_project->GetDB().PrepareStatement(
                "SELECT APosX,APosY,APosZ,BPosX,BPosY,BPosZ,MPosX,MPosY,MPosZ,NPosX,NPosY,NPosZ FROM DP_ABMN "
                "WHERE ID=?;");
            st.Bind(1, datapointId);
            wxSQLite3ResultSet rs = st.ExecuteQuery();
            if (!rs.NextRow())
                return false;
            // Reads three neighbouring columns as one point, so 0, 3, 6 and 9 are A, B, M and N.
            // The column order in the SELECT must stay in step with these offsets.
            auto point = [&](int c) { return GridPoint(rs.GetDouble(c), rs.GetDouble(c + 1), rs.GetDouble(c + 2)); };
            k = CalcGeometricFactor(point(0), point(3), point(6), point(9), m_task.GetSpacing());
            return true;
        } catch (const wxSQLite3Exception& e) {
            // A database error is reported and then counts as a missing datapoint; k keeps the
            // caller's value.
            KORVALIN_REPORT_SQL(e);
        }
        return false;
    }

    // With this data PostAnalyzer::IsReversedPolarity answers false for every channel.
    bool GetChannelAllocation(int, int, int&) override { return false; }
    int GetArrayCode() const override { return m_task.GetArrayCode(); }

private:
    Project* m_project;
    Task m_task;
};

// Text after the second number is ignored and leading zeros are harmless: "0012-000345" gives 12
// and 345.
bool ReadNumbers(const wxString& name, int& a, int& b)
{
    return std::sscanf(name.utf8_str().data(), "%d-%d", &a, &b) == 2;
}

} // namespace

std::unique_ptr<RecalcTaskData> MakeStoredTaskData(Project* project, int taskId)
{
    return std::make_unique<StoredTaskData>(project, taskId);
}

// ---- RRecalcMeasure ----

RRecalcMeasure::RRecalcMeasure(int t, int m) : taskId(t), measureId(m)
{
    wxASSERT_MSG(t != -1, "t != (-1)");
    wxASSERT_MSG(m != -1, "m != (-1)");
}

// Replaces any list read before. A file that cannot be opened leaves the list empty, and then no
// phase or range is found for the measure.
void RRecalcMeasure::ReadPhaseList(const wxString& file)
{
    phaseListFile = file;
    phases.clear();
    std::FILE* f = std::fopen(file.utf8_str().data(), "r");
    if (!f)
        return;
    ReadPhaseInfoList(phases, f);
    std::fclose(f);
}

void RRecalcMeasure::Recalculate(Project* project, RecalcTaskData* data)
{
    // A new analyzer for each measure keeps stream state and stacks from carrying over to the next
    // one.
    PostAnalyzer analyzer(this, project);
    // The files are fed as consecutive parts of one measure, while folder traversal promises no
    // order. Sorting by number puts file 2 before file 10.
    std::sort(rawFiles.begin(), rawFiles.end(),
              [](const RawFileRecord& a, const RawFileRecord& b) { return a.number < b.number; });
    analyzer.SetTaskData(data);
    // Without task data the array code is 0, which makes MeasureDone leave out the apparent
    // resistivity.
    analyzer.SetArrayCode(data ? data->GetArrayCode() : 0);
    analyzer.NewMeasure(measureId);
    for (const RawFileRecord& r : rawFiles)
        analyzer.AddFile(r.name);
    analyzer.MeasureDone();
}

// ---- PostAnalyzer ----

PostAnalyzer::PostAnalyzer(RRecalcMeasure* measure, Project* project) : m_pMeasure(measure), m_project(project) {}

// Loads the settings of the session in which the measure was taken. It relies on m_taskID, which
// NewMeasure has to set first; without a project the settings stay as they are.
void PostAnalyzer::UpdateSettings(int measureId)
{
    if (!m_project)
        return;
    const int session = m_project->GetMeasureSessionID(measureId);
    m_acqSettings.LoadFromProjectDB(m_project, m_taskID, session);
    wxLogDebug("UpdateSettings: task=%d session=%d ", m_taskID, session);
}

// Channels missing from the chosen list are not looked up in earlier phases. The result points
// into the measure's phase list and is valid only while that list is unchanged.
const PhaseRangeRecord* PostAnalyzer::FindRangeInfo(int ch) const
{
    if (!m_pMeasure)
        return nullptr;
    // The ranges in force are those of the last phase that lists any.
    const std::vector<PhaseRangeRecord>* list = nullptr;
    for (const PhaseInfo& p : m_pMeasure->phases)
        if (!p.ranges.empty())
            list = &p.ranges;
    if (!list) {
        wxLogDebug("**** No range list found");
        return nullptr;
    }
    for (const PhaseRangeRecord& r : *list)
        if (r.channel == ch)
            return &r;
    wxLogDebug("*****Range info not found measureid=%d ch=%d phaseid=%d", m_measureId, ch, -1);
    return nullptr;
}

int PostAnalyzer::GetChannelDatapointId(int ch)
{
    // MeasureDone passes -1 to ask for the datapoint under which transmitter values are filed. The
    // first signal channel with a positive id supplies it.
    if (ch == -1) {
        for (int c = 0; c < kSignalChannels; ++c) {
            const PhaseRangeRecord* r = FindRangeInfo(c);
            if (r && r->datapointId > 0)
                return r->datapointId;
        }
        return -1;
    }
    const PhaseRangeRecord* r = FindRangeInfo(ch);
    return r ? r->datapointId : -1;
}

int PostAnalyzer::GetChannelRangeId(int ch)
{
    const Range* r = GetRange(ch);
    return r ? r->GetId() : -1;
}

bool PostAnalyzer::IsReversedPolarity(int ch)
{
    // Channels above 11 never count as reversed. Stored entries are numbered from 1, hence ch + 1
    // below, and bit value 2 of the flags marks a reversed dipole.
    if (ch > 11 || !m_data)
        return false;
    int flags = 0;
    if (!m_data->GetChannelAllocation(m_measureId, ch + 1, flags)) {
        wxLogDebug("** Can not find channel allocation MID=%d CH%d", m_measureId, ch + 1);
        return false;
    }
    return (flags & 2) != 0;
}

// A missing factor gives 0.0, not the 1.0 of the base class, so the apparent resistivity becomes
// zero instead of looking like a real value.
double PostAnalyzer::GetGeometricFactor(int ch)
{
    if (!m_data)
        return 0.0;
    double k = 0.0;
    return m_data->GetGeometricFactor(GetChannelDatapointId(ch), k) ? k : 0.0;
}

bool PostAnalyzer::NewMeasure(int measureId)
{
    wxASSERT_MSG(m_pMeasure, "m_pMeasure");
    // The task id must be in place before the base class starts the measure, since loading
    // settings and building the result both use it.
    if (m_pMeasure)
        m_taskID = m_pMeasure->taskId;
    return PhaseAnalyzer::NewMeasure(measureId);
}

// The stream carries only the low byte of a phase id, so the search runs forward from the current
// phase and does not wrap. With ids 260, 261 and 516, mark 4 gives 260 while 260 is current, but
// 516 once 261 is.
int PostAnalyzer::FindPhaseIdByMark(int currentId, int markId)
{
    if (!m_pMeasure)
        return -1;
    const PhaseInfoList& list = m_pMeasure->phases;
    auto it = list.begin();
    if (currentId != -1) {
        it = std::find_if(list.begin(), list.end(), [&](const PhaseInfo& p) { return p.id == currentId; });
        if (it != list.end()) {
            // A repeated mark stays in the current phase; otherwise it would jump to a later phase
            // with the same low byte.
            if ((it->id & 0xFF) == markId) {
                std::printf("**** Info: same mark id again (now=%d markid=%d)\n", currentId, markId);
                return it->id;
            }
            ++it;
        } else {
            // An unknown current phase restarts the search at the head of the list.
            it = list.begin();
        }
    }
    for (; it != list.end(); ++it)
        if ((it->id & 0xFF) == markId)
            return it->id;
    return -1;
}

bool PostAnalyzer::GetPhase(int id, PhaseInfo& out)
{
    if (m_pMeasure)
        for (const PhaseInfo& p : m_pMeasure->phases)
            if (p.id == id) {
                out = p;
                return true;
            }
    wxLogDebug("*****Can not find phase info phasenumber=%d", id);
    return false;
}

Range* PostAnalyzer::GetRange(int ch)
{
    const PhaseRangeRecord* r = FindRangeInfo(ch);
    if (!r) {
        std::printf("No range info CH%d phaseid=%d\n", ch, -1);
        return nullptr;
    }
    // The returned pointer refers to this member, which the analyzer owns and refills on each
    // successful call.
    range = FromPhaseRange(*r).range;
    return &range;
}

// Without a project the analysis still runs, but its result is dropped.
void PostAnalyzer::StoreResult(Result* result)
{
    if (m_project && result)
        result->AppendToDatabase(m_project, m_taskID, nullptr, true);
}

bool PostAnalyzer::AddFile(const wxString& path)
{
    std::FILE* f = std::fopen(path.utf8_str().data(), "rb");
    if (!f)
        return false;
    uint32_t word = 0;
    // A trailing partial word is dropped; errors leave the stream going.
    while (std::fread(&word, sizeof word, 1, f) == 1)
        AddBuffer(&word, 1);
    // Clears a half-assembled sample so that its words are not joined to the first words of the
    // next file.
    ResetSampleAssembly();
    std::fclose(f);
    return true;
}

// ---- RawFileTraverser ----

RawFileTraverser::RawFileTraverser() : m_taskData(&MakeStoredTaskData) {}

// The measure id alone decides; the task number comes from whichever file created the entry.
RRecalcMeasure* RawFileTraverser::Find(int measureId)
{
    for (auto& m : m_measures)
        if (m->measureId == measureId)
            return m.get();
    return nullptr;
}

// Phase list and raw files may arrive in either order, and the first one creates the measure.
// "0012-000345-007.raw" is noted as number 7 of measure 345 and is not opened until Recalculate.
// Names that do not fit the pattern are skipped.
void RawFileTraverser::OnFile(const wxString& path)
{
    const wxFileName fn(path);
    const wxString name = fn.GetName();
    const wxString ext = fn.GetExt();
    if (ext == "txt") {
        int task = 0, measure = 0;
        if (!ReadNumbers(name, task, measure) || task <= 0 || measure <= 0)
            return;
        RRecalcMeasure* m = Find(measure);
        if (!m) {
            m_measures.push_back(std::make_unique<RRecalcMeasure>(task, measure));
            m = m_measures.back().get();
        }
        m->ReadPhaseList(path);
    } else if (ext == "raw") {
        int task = 0, measure = 0, number = 0;
        if (std::sscanf(name.utf8_str().data(), "%d-%d-%d", &task, &measure, &number) != 3 || task < 0 ||
            measure < 0)
            return;
        RRecalcMeasure* m = Find(measure);
        if (!m) {
            m_measures.push_back(std::make_unique<RRecalcMeasure>(task, measure));
            m = m_measures.back().get();
        }
        m->rawFiles.push_back({path, number});
    }
}

void RawFileTraverser::OnDir(const wxString& path) { wxLogDebug("TRAVERSE: %s", path); }

void RawFileTraverser::SortMeasures()
{
    std::sort(m_measures.begin(), m_measures.end(),
              [](const auto& a, const auto& b) { return a->measureId < b->measureId; });
}

void RawFileTraverser::Recalculate(Project* project)
{
    // The table is emptied before the first measure stores anything, so values of an earlier run
    // do not mix with the new ones.
    if (project)
        project->MakeEmptyDPVRecalcTable();
    SortMeasures();
    std::unique_ptr<RecalcTaskData> data;
    int task = -1;
    bool first = true;
    for (auto& m : m_measures) {
        // Task data is kept while the task stays the same. The order is by measure id, so tasks 5,
        // 6, 5 in a row build it three times.
        if (first || m->taskId != task) {
            task = m->taskId;
            first = false;
            data = m_taskData ? m_taskData(project, task) : nullptr;
        }
        m->Recalculate(project, data.get());
    }
    std::printf("Total: %d\n", static_cast<int>(m_measures.size()));
}

void RawFileTraverser::Dump() const
{
    // Sorts a list of pointers because this const method must not reorder the measures themselves.
    std::vector<const RRecalcMeasure*> sorted;
    for (const auto& m : m_measures)
        sorted.push_back(m.get());
    std::sort(sorted.begin(), sorted.end(), [](auto a, auto b) { return a->measureId < b->measureId; });
    for (const RRecalcMeasure* m : sorted) {
        int res = 0, ip = 0, spip = 0;
        for (const PhaseInfo& p : m->phases) {
            res += p.phaseType == PT_RES;
            ip += p.phaseType == PT_IP;
            spip += p.phaseType == PT_SPIP;
        }
        std::printf("%d\t%d\t%d\t%d\n", m->measureId, res, ip, spip);
    }
    std::printf("Total: %d\n", static_cast<int>(sorted.size()));
}

void InstallRawFileTraverser()
{
    // The seam receives the factory's address, so the object has to be static to outlive this
    // call.
    static const RawFileCollectorFactory factory = [] { return std::unique_ptr<RawFileCollector>(new RawFileTraverser()); };
    g_rawFileCollectorFactorySeam.Set(&factory);
}

} // namespace korvalin
