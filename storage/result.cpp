/*
 * Gathers the channel values and external readings of a measure and carries them to the database,
 * the data manager and one shared last result. SetChannelDPID makes the channel entries; the other
 * accessors check the index and refuse or give a default. A write first remembers the value ids,
 * then inserts the readings and after them the values. Success drops the remembered ids and the
 * readings, failure puts the ids back, so the same result can be written again. Publish and
 * GetLast lock only the shared copy: a Result used by several threads needs its own protection.
 */
#include "storage/result.h"

#include <cstdio>
#include <mutex>

#include <wx/log.h>

#include "storage/data_mgr_updates.h"
#include "storage/project.h"
#include "storage/task_upcalls.h"

namespace korvalin {

namespace {

// The measure last published, for the result pages. Lives for the whole run.
struct LastResult {
    std::mutex mutex;
    // Until the first Publish, GetLast gives an empty result with measure id -1.
    Result result{-1};
};

// The first call builds the object; C++ runs the initialisation of a function's static once, even
// when two threads arrive together.
LastResult& Last()
{
    static LastResult* last = new LastResult;  // never destroyed: read until exit
    return *last;
}

// Eleven columns and eleven placeholders: the bindings 1 to 11 in WriteInTransaction follow this
// order, so change both together. ID is left out for SQLite to assign.
const char kInsertExternal[] =
    "INSERT INTO ExternalData (TaskID,InstrID,MeasureID,PhaseID,PhaseType,PhasePolarity,DatatypeID,DataValue,"
    "DataSDev,Status,N) VALUES (?,?,?,?,?,?,?,?,?,?,?);";

// The instrument id as the C library's multibyte conversion gives it; a text
// it cannot convert is stored empty.
wxString InstrumentIdText(const wxString& id)
{
    const wxCharBuffer narrow = id.mb_str(wxConvLibc);
    // Nothing out of a text that was not empty means the conversion failed; an id that was empty
    // from the start passes on to the last line.
    if (!narrow.data() || (narrow.length() == 0 && !id.empty()))
        return wxString();
    return wxString(narrow.data(), wxConvLibc);
}

} // namespace

// --- External readings ---------------------------------------------------------

ExternalReading::ExternalReading(const ExternalReading& other)
    : reading(other.reading ? std::make_unique<MultimeterReading>(*other.reading) : nullptr),
      phaseType(other.phaseType),
      phasePolarity(other.phasePolarity),
      measureId(other.measureId)
{
}

ExternalReading& ExternalReading::operator=(const ExternalReading& other)
{
    if (this != &other) {
        // The new reading is made before the old one is released, so an allocation that throws
        // leaves this entry unchanged.
        reading = other.reading ? std::make_unique<MultimeterReading>(*other.reading) : nullptr;
        phaseType = other.phaseType;
        phasePolarity = other.phasePolarity;
        measureId = other.measureId;
    }
    return *this;
}

// --- Channel entries -----------------------------------------------------------

bool ChannelResult::FindValue(int datatype, DPV& out, int seqNum) const
{
    for (const DPV& v : values) {
        if (v.DatatypeID == datatype && v.SeqNum == seqNum) {
            out = v;
            return true;
        }
    }
    // Without a match, out keeps what the caller had in it.
    return false;
}

void ChannelResult::Print(int index) const
{
    std::printf("DPID channel=%d %d:\n", index, DPID);
    for (const DPV& v : values)
        std::printf("  CH%02d:%02d:%2d\t%10.5g\t%.2g\n", v.Channel, v.SeqNum, v.DatatypeID, v.DataValue, v.DataSDev);
}

// --- Result --------------------------------------------------------------------

const ChannelResult* Result::GetChannel(int i) const
{
    // The pointer leads into m_channels: it dangles once SetChannelDPID grows the vector or
    // GetLast replaces it.
    return HasEntry(i) ? &m_channels[size_t(i)] : nullptr;
}

bool Result::SetChannelDPID(int i, int dpid)
{
    if (i < 0)
        return false;
    // Index 3 on a result with one entry makes four; entries 1 and 2 then exist with DPID 0 and no
    // values.
    if (int(m_channels.size()) < i + 1)
        m_channels.resize(size_t(i) + 1);
    m_channels[size_t(i)].DPID = dpid;
    return true;
}

int Result::GetChannelDPID(int i) const
{
    return HasEntry(i) ? m_channels[size_t(i)].DPID : 0;
}

bool Result::SetChannelMode(int i, int mode)
{
    if (!HasEntry(i)) {
        wxLogDebug(wxT("Result::SetChannelMode: no channel entry %d"), i);
        return false;
    }
    m_channels[size_t(i)].mode = mode;
    return true;
}

bool Result::SetChannelDipole(int i, const ChannelDipole* channel)
{
    if (!channel)
        return false;
    if (!HasEntry(i)) {
        wxLogDebug(wxT("Result::SetChannelDipole: no channel entry %d"), i);
        return false;
    }
    ChannelResult& entry = m_channels[size_t(i)];
    entry.dipole = *channel;
    if (!channel->set)
        return true;
    // Cleared before the lookups, so names of an earlier dipole do not stay when there is no
    // instrument or spread. The call still succeeds then, as the dipole itself is stored.
    entry.electrode1Name.clear();
    entry.electrode2Name.clear();
    TaskInstrumentCalls* instrument = GetTaskInstrumentCalls();
    if (!instrument)
        return true;
    instrument->CheckLock(__FILE__, __LINE__);
    ISpread* spread = instrument->GetCurrentSpread();
    if (!spread)
        return true;
    auto nameOf = [spread](int electrodeId) {
        // dynamic_cast keeps a null pointer null, so an electrode that is not found and one
        // without roles both give an empty name.
        auto* roles = dynamic_cast<IElectrodeRoles*>(spread->FindElectrode(electrodeId));
        return roles ? roles->GetName() : wxString();
    };
    entry.electrode1Name = nameOf(channel->dipole.firstElectrodeId);
    entry.electrode2Name = nameOf(channel->dipole.secondElectrodeId);
    return true;
}

bool Result::HasChannelDipole(int i) const
{
    return HasEntry(i) && m_channels[size_t(i)].dipole.set;
}

wxString Result::GetChannelElectrode1Name(int i) const
{
    return HasEntry(i) ? m_channels[size_t(i)].electrode1Name : wxString();
}

wxString Result::GetChannelElectrode2Name(int i) const
{
    return HasEntry(i) ? m_channels[size_t(i)].electrode2Name : wxString();
}

bool Result::AddChannelValue(int i, const DPV& value)
{
    if (!HasEntry(i)) {
        wxLogError(wxT("Result: value of data type %d for channel entry %d refused, the result has %d entries"),
                   value.DatatypeID, i, int(m_channels.size()));
        return false;
    }
    // Nothing is replaced: when the data type and sequence number are already there, FindValue
    // goes on giving the older value.
    m_channels[size_t(i)].values.push_back(value);
    return true;
}

bool Result::FindChannelValue(int i, int datatype, DPV& out, int seqNum) const
{
    return HasEntry(i) && m_channels[size_t(i)].FindValue(datatype, out, seqNum);
}

bool Result::WriteInTransaction(Project* project, int taskID, bool recalc)
{
    Database& db = project->GetDB();
    // Ids as they were, so that a rolled-back measure does not keep ids of
    // rows that no longer exist.
    m_idsBefore.assign(m_channels.size(), {});
    // Position [c][k] belongs to value k of channel c. A channel without values keeps its empty
    // list, so the positions stay matched for Forget.
    for (size_t c = 0; c < m_channels.size(); ++c)
        for (const DPV& v : m_channels[c].values)
            m_idsBefore[c].push_back(v.ID);

    bool haveExternal = false;
    for (const ExternalReading& e : m_externals)
        haveExternal = haveExternal || e.reading;
    if (haveExternal) {
        wxSQLite3Statement st = db.PrepareStatement(kInsertExternal);
        for (const ExternalReading& e : m_externals) {
            if (!e.reading)
                continue;
            // One statement serves all the readings. SQLite takes new bindings only after a reset,
            // and a reset alone would keep the old ones.
            st.Reset();
            st.ClearBindings();
            st.Bind(1, taskID);
            st.Bind(2, InstrumentIdText(e.reading->instrumentId));
            st.Bind(3, e.measureId);
            st.Bind(4, e.reading->phaseId);
            st.Bind(5, e.phaseType);
            st.Bind(6, e.phasePolarity);
            st.Bind(7, e.reading->datatypeId);
            st.Bind(8, e.reading->value);
            st.Bind(9, 0.0);
            // Status 0 stands for a good reading, 1 for one that is not.
            st.Bind(10, e.reading->good ? 0 : 1);
            st.Bind(11, e.reading->n);
            st.ExecuteUpdate();
        }
    }
    // Stops at the first value that reports a negative result; the rows inserted before it stay in
    // the open transaction until the caller rolls back.
    for (ChannelResult& entry : m_channels)
        for (DPV& v : entry.values)
            if (v.AppendToDatabase(project, false, recalc) < 0)
                return false;
    return true;
}

void Result::NotStored(int taskID)
{
    Forget();
    wxLogError(wxT("Measure %d of task %d could not be stored; its values are kept in memory only"), m_mid, taskID);
}

void Result::Forget()
{
    // Both bounds are checked, so a call with no write open changes nothing, and values added
    // since the ids were taken keep their own.
    for (size_t c = 0; c < m_channels.size() && c < m_idsBefore.size(); ++c) {
        std::vector<DPV>& values = m_channels[c].values;
        for (size_t k = 0; k < values.size() && k < m_idsBefore[c].size(); ++k)
            values[k].ID = m_idsBefore[c][k];
    }
    m_idsBefore.clear();
}

void Result::Stored(IDataMgrUpdates* dataMgr)
{
    // Once these are gone, a later Forget cannot take the ids of committed rows away from the
    // values.
    m_idsBefore.clear();
    // The readings are stored: their entries go.
    m_externals.clear();
    if (!dataMgr)
        return;
    for (const ChannelResult& entry : m_channels) {
        if (entry.values.empty())
            continue;
        // One update bracket for each channel that has values. By now the values carry their row
        // ids.
        dataMgr->BeginUpdate();
        for (const DPV& v : entry.values)
            dataMgr->AddDPV(v);
        dataMgr->EndUpdate();
    }
}

bool Result::AppendToDatabase(Project* project, int taskID, IDataMgrUpdates* dataMgr, bool recalc)
{
    if (!project) {
        wxLogError(wxT("Measure %d not stored: no project"), m_mid);
        return false;
    }
    Database& db = project->GetDB();
    bool stored = false;
    try {
        db.Begin(WXSQLITE_TRANSACTION_DEFERRED);
        if (WriteInTransaction(project, taskID, recalc)) {
            db.Commit();
            // Set only after Commit has returned: when Commit throws, stored is still false and
            // the rollback below runs.
            stored = true;
        }
    } catch (const wxSQLite3Exception& e) {
        KORVALIN_REPORT_SQL(e);
    } catch (...) {
        KORVALIN_REPORT_OTHER();
    }
    if (!stored) {
        db.RollbackQuietly();
        NotStored(taskID);
        return false;
    }
    // Outside the try block because the rows are committed: an exception from the data manager
    // must not lead into the rollback.
    Stored(dataMgr);
    return true;
}

void Result::CopyFrom(const Result& other)
{
    // m_idsBefore is left out, since it belongs to a write on the other result. The external
    // readings are duplicated, so the two results share none.
    m_mid = other.m_mid;
    m_channels = other.m_channels;
    m_externals = other.m_externals;
}

void Result::Publish() const
{
    LastResult& last = Last();
    std::lock_guard<std::mutex> lock(last.mutex);
    last.result.CopyFrom(*this);
}

void Result::GetLast()
{
    LastResult& last = Last();
    std::lock_guard<std::mutex> lock(last.mutex);
    CopyFrom(last.result);
}

void Result::Print() const
{
    std::printf("Results  MID:%d\n", m_mid);
    for (size_t i = 0; i < m_channels.size(); ++i)
        if (!m_channels[i].values.empty())
            m_channels[i].Print(int(i));
    std::printf("==============\n");
}

} // namespace korvalin
