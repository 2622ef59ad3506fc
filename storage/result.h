#ifndef KORVALIN_STORAGE_RESULT_H
#define KORVALIN_STORAGE_RESULT_H

// The values of one measure, collected channel by channel by the analysis
// together with readings of an external multimeter, stored in one
// transaction and published as the latest result for the result pages.

#include <list>
#include <memory>
#include <vector>

#include <wx/string.h>

#include "storage/datapoint.h"
#include "storage/dpv.h"

namespace korvalin {

class IDataMgrUpdates;
class Project;

// A reading of the external multimeter that goes with a measure.
struct MultimeterReading {
    wxString instrumentId;
    double value = 0.0;
    int datatypeId = 0;
    int phaseId = 0;
    int n = 0;  // samples behind the value
    bool good = false;
};

// One entry of a result's external list. Copies copy the reading.
struct ExternalReading {
    ExternalReading() = default;
    ExternalReading(std::unique_ptr<MultimeterReading> r, int type, int polarity, int mid)
        : reading(std::move(r)), phaseType(type), phasePolarity(polarity), measureId(mid)
    {
    }
    ExternalReading(const ExternalReading& other);
    ExternalReading& operator=(const ExternalReading& other);
    ExternalReading(ExternalReading&&) = default;
    ExternalReading& operator=(ExternalReading&&) = default;

    std::unique_ptr<MultimeterReading> reading;  // may be null
    int phaseType = 0;
    int phasePolarity = 0;
    int measureId = 0;
};

// The dipole of a receiver or transmitter channel as the channel holds it;
// set tells whether the channel has electrodes at all.
struct ChannelDipole {
    Dipole dipole;
    bool set = false;
};

struct ChannelResult {
    int DPID = 0;
    int mode = 0;
    wxString electrode1Name;
    wxString electrode2Name;
    ChannelDipole dipole;
    std::vector<DPV> values;

    // The first value of the data type and sequence number, into out.
    bool FindValue(int datatype, DPV& out, int seqNum) const;
    void Print(int index) const;
};

class Result {
public:
    explicit Result(int mid = -1) : m_mid(mid) {}

    void SetMeasureID(int mid) { m_mid = mid; }
    int GetMeasureID() const { return m_mid; }
    int GetChannelCount() const { return int(m_channels.size()); }
    const ChannelResult* GetChannel(int i) const;

    // Grows the entries to i + 1 when needed. False (nothing changed) for a
    // negative index.
    bool SetChannelDPID(int i, int dpid);
    // 0 for an entry that does not exist.
    int GetChannelDPID(int i) const;
    // The setters below refuse (false, nothing changed) an entry that
    // SetChannelDPID has not made.
    bool SetChannelMode(int i, int mode);
    // Copies the channel's dipole and names its electrodes from the active
    // task's spread. Nothing for a null channel.
    bool SetChannelDipole(int i, const ChannelDipole* channel);
    bool HasChannelDipole(int i) const;
    wxString GetChannelElectrode1Name(int i) const;
    wxString GetChannelElectrode2Name(int i) const;
    bool AddChannelValue(int i, const DPV& value);
    bool FindChannelValue(int i, int datatype, DPV& out, int seqNum) const;

    void AddExternal(ExternalReading reading) { m_externals.push_back(std::move(reading)); }
    const std::list<ExternalReading>& GetExternals() const { return m_externals; }

    void Finalize() {}

    // Stores the external readings and every value in one transaction of the
    // project's database, then hands the values to the data manager (when
    // given). The stored readings leave the external list and each stored
    // value gets its row id. False when the measure could not be stored: the
    // transaction is rolled back, the failure logged, the external list and
    // the value ids are left as before and the data manager is not told.
    bool AppendToDatabase(Project* project, int taskID, IDataMgrUpdates* dataMgr, bool recalc);

    // The same in steps, for a caller that stores more in the same
    // transaction: WriteInTransaction inside the caller's open transaction
    // (false or an exception: the caller rolls back and calls NotStored);
    // Stored once the caller has committed.
    bool WriteInTransaction(Project* project, int taskID, bool recalc);
    void NotStored(int taskID);
    // NotStored without its log line: for a caller that says itself why.
    void Forget();
    void Stored(IDataMgrUpdates* dataMgr);

    // Copies this result into the global last result, under its mutex.
    void Publish() const;
    // Copies the global last result into this one, under its mutex.
    void GetLast();

    void Print() const;

private:
    bool HasEntry(int i) const { return i >= 0 && i < int(m_channels.size()); }
    void CopyFrom(const Result& other);

    int m_mid;
    std::vector<ChannelResult> m_channels;
    std::list<ExternalReading> m_externals;
    std::vector<std::vector<int>> m_idsBefore; // value ids before a write, while it is open
};

} // namespace korvalin

#endif
