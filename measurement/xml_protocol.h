#ifndef KORVALIN_MEASUREMENT_XML_PROTOCOL_H
#define KORVALIN_MEASUREMENT_XML_PROTOCOL_H

// The protocol read from a task's protocol file: its measures in file order,
// array code, user selection and survey type; then the walk over it that
// ties the measures to the task's datapoints, keeps the counts and the
// electrodes' usage up to date and hands the sequencer one measure after
// the other. All calls come under the instrument lock.

#include <atomic>
#include <memory>
#include <string>

#include <wx/filename.h>
#include <wx/string.h>

#include "core/points.h"
#include "measurement/measure.h"
#include "measurement/protocol.h"

namespace tinyxml2 {
class XMLElement;
}

namespace korvalin {

struct XMLTag;

struct SurveyType {
    wxString type;
    wxString towed;  // the TowedArray texts, concatenated
    WorldPoint direction{0, 0, 0, false};

    void Dump() const;
};

// The protocol file's tags, in table order (39 rows).
extern const XMLTag g_protocolTags[];
extern const size_t g_protocolTagCount;

class XMLProtocol : public Protocol {
public:
    explicit XMLProtocol(const wxString& fileName);
    ~XMLProtocol() override;

    // Reads the file. Always true: a file that cannot be read or parsed is
    // reported, and what was read before the fault stays.
    bool Init() override;
    // True when the last Init read its file without an error.
    bool IsLoaded() const { return m_loaded; }
    bool IsValid(Spread*) override { return true; }
    int UpdateElectrodeAndDatapointStatus(Task* task) override;
    void Restart() override;
    bool SyncronizeWithCurrentTask(Task* task) override;
    // The caller holds the instrument lock; the task is the active one.
    bool GetNextChannelAssignments(ChannelAssignment& ca) override;
    int GetTotalDatapoints() override { return m_totalDatapoints.load(); }
    int GetRemainingDatapoints() override { return m_remainingDatapoints.load(); }
    using Protocol::Dump;
    void Dump(Task* task) override;

    void UpdateDatapointCount(Task& task, bool reset) override;
    void ResetDatapoints(Task* task);
    void RebuildDatapoints(Task& task) override;
    DatapointMap& GetDatapointMap() override { return m_datapoints; }

    const MeasureList& GetMeasures() const { return m_measures; }
    const SurveyType& GetSurveyType() const { return m_surveyType; }
    const wxFileName& GetFileName() const { return m_fileName; }
    int GetRxDipoleCount() const { return m_rxDipoleCount.load(); }

    // The element walk (public for the fuzz target and tests).
    void ParsXMLNode(const tinyxml2::XMLElement& element);
    static std::unique_ptr<ExtraSetup> ReadExtraSetup(const tinyxml2::XMLElement& element);
    static std::unique_ptr<UserSelection> ReadUserSelect(const tinyxml2::XMLElement& element);
    static std::unique_ptr<UserSelectEntry> ReadSelect(const tinyxml2::XMLElement& element);
    static std::unique_ptr<MoveElectrodeAction> ReadMove(const tinyxml2::XMLElement& element);
    void ReadSurveyType(const tinyxml2::XMLElement& element);

private:
    void HandleElement(int code, const tinyxml2::XMLElement& element);
    void CloseMeasure();
    void DeleteDatapoints();
    int CountMeasurable(Task* task) const;

    std::atomic<int> m_totalDatapoints{0};
    std::atomic<int> m_remainingDatapoints{0};
    std::atomic<int> m_rxDipoleCount{0};
    wxFileName m_fileName;
    MeasureList m_measures;
    bool m_restartPending = false;
    bool m_loaded = false;
    // Index of the measure handed out last; -1 before the first, the list
    // size at its end.
    long m_current = -1;
    Measure m_pending;
    DatapointMap m_datapoints;
    SurveyType m_surveyType;
};

} // namespace korvalin

#endif
