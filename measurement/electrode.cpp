/*
 * Implements the tree of spread items: each item owns its children and points back to its base
 * through pBase. Loading builds the tree from XML, with a cable creating its electrodes by class
 * name and also registering them with the spread; a station is read from the project database
 * instead. Positions are relative to the base and are summed up the chain on request. An electrode
 * combines its switch address, usage counts, last test result and exclude state to answer whether
 * it can be used, needs a test or is settled. The usage counts must be filled before NeedsTest is
 * asked, as an unused electrode is not tested.
 */
#include "measurement/electrode.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include <tinyxml2.h>
#include <wx/log.h>

#include "core/autodisp.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/instrument_lock.h"
#include "measurement/spread.h"
#include "storage/database.h"
#include "storage/project.h"
#include "storage/task.h"

#undef wxLOG_COMPONENT
// The logging macros below pick this name up, so it has to follow wx/log.h, and the earlier
// definition must be removed first.
#define wxLOG_COMPONENT "measurement/electrode"

namespace korvalin {

// These register the classes with wxWidgets' run-time class information. CreateSpreadItem finds a
// class by name only if it is registered this way.
wxIMPLEMENT_DYNAMIC_CLASS(SpreadItem, wxObject);
wxIMPLEMENT_DYNAMIC_CLASS(Station, SpreadItem);
wxIMPLEMENT_DYNAMIC_CLASS(Cable, SpreadItem);
wxIMPLEMENT_DYNAMIC_CLASS(Electrode, SpreadItem);

namespace {

constexpr int kResistanceType = 5;

// Matters where long is wider than int; there a plain cast of a large number would give an
// unrelated value.
int ClampToInt(long v)
{
    return int(std::clamp<long>(v, INT_MIN, INT_MAX));
}

int TruncateToInt(double v)
{
    // Converting an out-of-range double to int is undefined, so the range is tested first. The
    // test is negated so that NaN, which fails both comparisons, also lands here and becomes
    // INT_MIN. The extra 1.0 lets 2147483647.5 through, as it truncates to INT_MAX.
    if (!(v > double(INT_MIN) - 1.0 && v < double(INT_MAX) + 1.0))
        return v > 0 ? INT_MAX : INT_MIN;
    return int(v);
}

// The returned pointer refers to the bytes in keep, so it is valid only while keep lives and is
// not changed.
const char* Narrow(const wxString& s, std::string& keep)
{
    keep = std::string(s.utf8_str());
    return keep.c_str();
}

int ResultStringId(int result)
{
    switch (result) {
    case TEST_FATAL:
        return strid::ERROR;
    case TEST_FAILED:
        return strid::NO_CONTACT;
    case TEST_BAD:
        return strid::BAD;
    case TEST_OK:
        return strid::CONTACT_OK; // a state, not the button's word
    default:
        return -1;
    }
}

} // namespace

wxString ElectrodeTestResultText(int code)
{
    switch (code) {
    case TEST_NOT_TESTED:
        return wxT("?");
    case TEST_FATAL:
        return wxT("Fatal");
    case TEST_FAILED:
        return wxT("Fail");
    case TEST_BAD:
        return wxT("Bad");
    case TEST_OK:
        return wxT("OK");
    default:
        // Codes above TEST_OK are shown as an error, while other unknown codes look the same as
        // not tested.
        return code > TEST_OK ? wxString(wxT("Test error")) : wxString(wxT("?"));
    }
}

wxString ElectrodeExcludeText(int state)
{
    switch (state) {
    case EXCLUDE_NORMAL:
        return wxString();
    case EXCLUDE_USE_DESPITE_TEST:
        return GetStr(strid::USE);
    case EXCLUDE_BY_USER:
        return GetStr(strid::EXCLUDE);
    case EXCLUDE_TEST_FAILED:
        return wxT("Exclude bad");
    default:
        return state > EXCLUDE_TEST_FAILED ? wxString(wxT("? error")) : wxString(wxT("?"));
    }
}

// Returns null for an unregistered name, and for a registered class that is not a SpreadItem,
// whose object is deleted again. The caller owns the new item until it passes it to AddSpreadItem.
SpreadItem* CreateSpreadItem(const char* className)
{
    wxObject* object = wxCreateDynamicObject(wxString::FromUTF8(className));
    if (!object)
        return nullptr;
    SpreadItem* item = dynamic_cast<SpreadItem*>(object);
    if (!item)
        delete object;
    return item;
}

// --- SpreadItem --------------------------------------------------------------

SpreadItem::SpreadItem() : SpreadItem(-1, GridPoint(0, 0, 0, false)) {}

SpreadItem::SpreadItem(int id, const GridPoint& position)
    : m_position(position), m_loadedPosition(position), m_id(id)
{
}

SpreadItem::~SpreadItem()
{
    DeleteChildren();
}

void SpreadItem::DeleteChildren()
{
    for (SpreadItem* child : m_children)
        delete child;
    m_children.clear();
}

void SpreadItem::Clear()
{
    for (SpreadItem* child : m_children)
        child->Clear();
}

void SpreadItem::HandleXMLValue(const XMLTag& tag, const std::string& text)
{
    switch (tag.id) {
    case XML_TAG_NAME:
        m_name = xml::ToWide(text);
        break;
    case XML_TAG_ID:
        m_id = TruncateToInt(xml::LeadingNumber(text));
        break;
    case XML_TAG_X:
    case XML_TAG_Y:
    case XML_TAG_Z: {
        const double v = xml::LeadingNumber(text);
        if (tag.id == XML_TAG_X)
            m_position.x = v;
        else if (tag.id == XML_TAG_Y)
            m_position.y = v;
        else
            m_position.z = v;
        // The coordinates arrive one tag at a time, and any of them makes the position an ordinary
        // one. This matters for electrodes, which start out remote: one without coordinate tags
        // stays remote.
        m_position.remote = false;
        m_loadedPosition = m_position;
        break;
    }
    default:
        break;
    }
}

void SpreadItem::Dump()
{
    std::printf("Id=%d %s(subitems:%zu)\n", m_id, m_position.ToString().c_str(), m_children.size());
    for (SpreadItem* child : m_children)
        child->Dump();
}

// The base versions of the reset methods only pass the call down the tree; Electrode overrides
// them and does the resetting.
void SpreadItem::ResetStatus(bool clearExclude)
{
    for (SpreadItem* child : m_children)
        child->ResetStatus(clearExclude);
}

void SpreadItem::ResetUsage(bool clearExclude)
{
    for (SpreadItem* child : m_children)
        child->ResetUsage(clearExclude);
}

void SpreadItem::ResetCounters()
{
    for (SpreadItem* child : m_children)
        child->ResetCounters();
}

GridPoint SpreadItem::GetGridPoint(bool local) const
{
    if (local || !pBase)
        return m_position;
    // Each base adds its own position in turn, up to the item without one. Moving a base therefore
    // moves everything below it without touching the children's stored positions.
    return pBase->GetGridPoint(false) + m_position;
}

wxString SpreadItem::GetColumnData(int column, Task* task)
{
    switch (column) {
    case 1:
        return m_name;
    case 2:
        // With a task the column shows world coordinates of the full position; without one, just
        // the item's own position relative to its base.
        if (task)
            return wxString::FromUTF8(task->GridToWorld(GetGridPoint(false)).ToString());
        return GetPositionText();
    default:
        return wxString();
    }
}

wxString SpreadItem::GetLabel()
{
    return wxString();
}

// Takes ownership: the item is deleted with this one. It must come from new and must not sit in
// another item's list, or it would be deleted twice.
void SpreadItem::AddSpreadItem(SpreadItem* item)
{
    wxASSERT_MSG(item, wxT("AddSpreadItem(null)"));
    if (!item)
        return;
    item->pBase = this;
    m_children.push_back(item);
}

// Changes only the link upwards. The item is not added to the base's children, so ownership stays
// where it was.
void SpreadItem::SetBase(SpreadItem* base)
{
    if (!base)
        wxLogDebug(wxT("Setting pBase to NULL"));
    pBase = base;
}

SpreadItem* SpreadItem::FindItem(const SpreadItem* item)
{
    if (item == this)
        return this;
    for (SpreadItem* child : m_children) {
        if (SpreadItem* found = child->FindItem(item))
            return found;
    }
    return nullptr;
}

// Looks at direct children only, as do CountUsedElectrodes and GetFirstElectrode. Electrodes
// further down are reached by calling it on the item that holds them.
void SpreadItem::SetElectrodesExclude(int state)
{
    for (SpreadItem* child : m_children) {
        if (Electrode* e = dynamic_cast<Electrode*>(child))
            e->SetExclude(state);
    }
}

int SpreadItem::CountUsedElectrodes() const
{
    int n = 0;
    for (const SpreadItem* child : m_children) {
        const Electrode* e = dynamic_cast<const Electrode*>(child);
        if (e && e->GetUsageAB() + e->GetUsageMN() != 0)
            ++n;
    }
    return n;
}

Electrode* SpreadItem::GetFirstElectrode()
{
    for (SpreadItem* child : m_children) {
        if (Electrode* e = dynamic_cast<Electrode*>(child))
            return e;
    }
    return nullptr;
}

wxString SpreadItem::GetPositionText() const
{
    // The copy leaves out the remote flag, so the text is made from the coordinates even for a
    // remote item.
    const GridPoint plain(m_position.x, m_position.y, m_position.z, false);
    return wxT("<") + wxString::FromUTF8(plain.ToString()) + wxT(">");
}

// --- Station -----------------------------------------------------------------

Station::Station() = default;

void Station::Set(int id, const GridPoint& position, int spreadPositionId)
{
    m_id = id;
    m_position = position;
    m_loadedPosition = position;
    m_spreadPositionId = spreadPositionId;
}

void Station::Dump()
{
    std::printf("Station\n");
    SpreadItem::Dump();
}

// A remote position can't be shifted, so a remote station is returned as it is and a remote offset
// replaces the sum. Otherwise the spread offset is added, also when local is true.
GridPoint Station::GetGridPoint(bool local) const
{
    GridPoint p = SpreadItem::GetGridPoint(local);
    if (p.remote)
        return p;
    if (m_spreadOffset.remote)
        return m_spreadOffset;
    return p + m_spreadOffset;
}

bool Station::Load(Project* project, int id)
{
    if (id == m_id) {
        wxLogDebug(wxT("****** TRY TO LOAD SAME STATION AGAIN ***"));
        return true;
    }
    m_id = id;
    if (id == -1) {
        wxLogDebug(wxT("****** INVALID STATION ***"));
        return false;
    }
    wxASSERT_MSG(project, wxT("Station::Load without project"));
    if (!project)
        return false;
    bool read = false;
    try {
        wxSQLite3Statement q = project->GetDB().PrepareStatement(
            "SELECT   ID,  PosX,  PosY,  PosZ,  SpreadPositionID  FROM Stations WHERE ID = ? ;");
        q.Bind(1, id);
        wxSQLite3ResultSet rs = q.ExecuteQuery();
        // Result columns count from 0, while the parameter bound above counts from 1; index 0 is
        // the ID, which is not read back. If no row matches, read stays false and the old position
        // is kept.
        while (rs.NextRow()) {
            m_position = GridPoint(rs.GetDouble(1), rs.GetDouble(2), rs.GetDouble(3), false);
            m_loadedPosition = m_position;
            m_spreadPositionId = rs.GetInt(4);
            read = true;
        }
    } catch (const wxSQLite3Exception& e) {
        KORVALIN_REPORT_SQL(e);
        return false;
    } catch (...) {
        KORVALIN_REPORT_OTHER();
        return false;
    }
    // For a remote point the log shows its remote value in place of each coordinate.
    auto shown = [](const GridPoint& p, double v) { return p.remote ? p.GetRemoteValue() : v; };
    wxLogDebug(wxT("Station %d <%0.3f,%0.3f,%0.3f > Spreadoffset=<%0.3f,%0.3f,%0.3f> Loaded "), m_id,
               shown(m_position, m_position.x), shown(m_position, m_position.y), shown(m_position, m_position.z),
               shown(m_spreadOffset, m_spreadOffset.x), shown(m_spreadOffset, m_spreadOffset.y),
               shown(m_spreadOffset, m_spreadOffset.z));
    return read;
}

// --- Cable -------------------------------------------------------------------

void Cable::HandleXMLSubItem(const XMLTag& tag, const tinyxml2::XMLElement& element)
{
    if (tag.id != XML_TAG_ELECTRODE)
        return;
    SpreadItem* item = CreateSpreadItem(tag.className);
    if (!item)
        return;
    // Added before it is loaded, so the item already has its base while its own XML is read and
    // the cable owns it whatever the XML holds.
    AddSpreadItem(item);
    item->LoadFromXMLElement(element);
    Electrode* e = dynamic_cast<Electrode*>(item);
    // Done after loading, so the spread receives an electrode whose name, address and position are
    // filled in. The spread gets the same pointer the cable keeps among its children.
    if (e && pBase) {
        if (Spread* spread = dynamic_cast<Spread*>(pBase))
            spread->AddElectrode(e);
    }
}

void Cable::Dump()
{
    std::string keep;
    std::printf("Cable%s\n", Narrow(m_name, keep));
}

wxString Cable::GetColumnData(int column, Task*)
{
    return column == 1 ? m_name : wxString();
}

wxString Cable::GetLabel()
{
    // A cable none of whose electrodes is used gets no label.
    return CountUsedElectrodes() != 0 ? m_name : wxString();
}

// --- Electrode ---------------------------------------------------------------

Electrode::Electrode() : SpreadItem(-1, GridPoint(0, 0, 0, true)) {}

Electrode::Electrode(int id, const GridPoint& position) : SpreadItem(id, position) {}

void Electrode::HandleXMLValue(const XMLTag& tag, const std::string& text)
{
    switch (tag.id) {
    case XML_TAG_USAGE: {
        std::string lower(text);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
        // The two flags are treated differently: a text without "tx" clears transmit, while a text
        // without "rx" leaves receive as it was. So "Rx" gives transmit false and receive true.
        m_transmit = lower.find("tx") != std::string::npos;
        if (lower.find("rx") != std::string::npos)
            m_receive = true;
        break;
    }
    case XML_TAG_SWITCH_ID:
        m_switchAddress.m_kind = ClampToInt(xml::LeadingInteger(text));
        break;
    case XML_TAG_SWITCH_ADDRESS:
        m_switchAddress.m_address = ClampToInt(xml::LeadingInteger(text));
        break;
    default:
        SpreadItem::HandleXMLValue(tag, text);
        break;
    }
}

void Electrode::Dump()
{
    std::printf("Electrode (AB=%u MN=%u)", m_usageAB, m_usageMN);
    SpreadItem::Dump();
}

void Electrode::ResetStatus(bool clearExclude)
{
    m_testResult = TEST_NOT_TESTED;
    if (clearExclude)
        m_exclude = EXCLUDE_NORMAL;
}

// Goes further than ResetStatus, which leaves the measured values and counts, and than
// ResetCounters, which clears nothing but the counts. An exclusion survives unless clearExclude is
// set.
void Electrode::ResetUsage(bool clearExclude)
{
    m_resistance = 0;
    m_current = 0;
    m_testResult = TEST_NOT_TESTED;
    m_positionId = -1;
    m_usageAB = 0;
    m_usageMN = 0;
    if (clearExclude)
        m_exclude = EXCLUDE_NORMAL;
}

void Electrode::ResetCounters()
{
    m_usageAB = 0;
    m_usageMN = 0;
}

wxString Electrode::GetTestText() const
{
    wxString status;
    const int id = ResultStringId(m_testResult);
    if (id >= 0)
        status = wxT(" ") + wxString(GetStr(id));
    wxString unit;
    if (m_testResult == TEST_BAD || m_testResult == TEST_OK) {
        // FormatValue fills in unit, so it is called in a statement of its own before the text is
        // put together. The branch below shows the value in brackets without its unit.
        const wxString value = FormatValue(m_resistance, kResistanceType, unit, 3);
        return value + unit + status;
    }
    const wxString value = FormatValue(m_resistance, kResistanceType, unit, 2);
    return status + wxT("(") + value + wxT(")");
}

wxString Electrode::GetUsageCountText() const
{
    if (!m_transmit && !m_receive)
        return wxT("(Not active)");
    // A count appears only when its role is enabled and it is above zero: AB 3 with MN 0 gives
    // "(AB:3)". An enabled electrode that is not used yet gives an empty text.
    if (m_transmit && m_usageAB > 0) {
        if (m_receive && m_usageMN > 0)
            return wxString::Format(wxT("(AB:%u MN:%u)"), m_usageAB, m_usageMN);
        return wxString::Format(wxT("(AB:%u)"), m_usageAB);
    }
    if (m_receive && m_usageMN > 0)
        return wxString::Format(wxT("(MN:%u)"), m_usageMN);
    return wxString();
}

wxString Electrode::GetColumnData(int column, Task* task)
{
    switch (column) {
    case 0:
        // Case matters in these marks: "X" is an exclusion by the user, "x" one after a failed
        // test.
        switch (m_exclude) {
        case EXCLUDE_USE_DESPITE_TEST:
            return wxT("U");
        case EXCLUDE_BY_USER:
            return wxT("X");
        case EXCLUDE_TEST_FAILED:
            return wxT("x");
        default:
            return wxString();
        }
    case 3:
        return GetTestText();
    case 4:
        return GetUsageCountText();
    case 5:
        switch (m_exclude) {
        case EXCLUDE_NORMAL:
            return wxT("Normal");
        case EXCLUDE_USE_DESPITE_TEST:
            return GetStr(strid::USE);
        case EXCLUDE_BY_USER:
            return GetStr(strid::EXCLUDE);
        default:
            return wxString();
        }
    default:
        return SpreadItem::GetColumnData(column, task);
    }
}

bool Electrode::IsUsableAs(int role) const
{
    if (!m_switchAddress.IsValid(false) || !m_transmit)
        return false;
    if (m_switchAddress.m_kind == SWITCH_KIND_COMMAND)
        return false;
    if (m_switchAddress.m_kind != SWITCH_KIND_INSTRUMENT)
        return true;
    // On an instrument address the address number is itself the role, so such an electrode serves
    // one role between USAGE_A and USAGE_N and no other.
    if (role >= USAGE_A && role <= USAGE_N)
        return m_switchAddress.m_address == role;
    return true;
}

void Electrode::AddUse(bool currentUse, int delta)
{
    unsigned& count = currentUse ? m_usageAB : m_usageMN;
    // The counts are unsigned, so taking off more than is there must stop at 0: 2 with -3 gives 0.
    // Otherwise a negative delta wraps and the sum still comes out right: 5 with -2 gives 3.
    if (delta < 0 && count < unsigned(-delta))
        count = 0;
    else
        count += unsigned(delta);
}

bool Electrode::IsOkAs(int usage) const
{
    if (m_id == -1 || !m_switchAddress.IsValid(false))
        return false;
    if (m_exclude == EXCLUDE_BY_USER || m_exclude == EXCLUDE_TEST_FAILED)
        return false;
    // "Use" forces the electrode in whatever its test said: the operator has
    // taken the risk of bad data, so its datapoints stay in the survey.
    if (m_exclude != EXCLUDE_USE_DESPITE_TEST && (m_testResult == TEST_FATAL || m_testResult == TEST_FAILED))
        return false;
    if (m_switchAddress.m_kind == SWITCH_KIND_INSTRUMENT) {
        if (usage >= USAGE_A && usage <= USAGE_N) {
            if (m_switchAddress.m_address != usage)
                return false;
        } else if (usage == USAGE_NONE) {
            wxLogDebug(wxT("**** NOT EXPECTED %s:%d ***"), wxT(__FILE__), __LINE__);
        }
    }
    // The cast turns a negative usage into a very large number, so this one comparison passes it
    // together with those above USAGE_B. What remains, 0 to USAGE_B, needs an electrode that can
    // transmit.
    if (unsigned(usage) > unsigned(USAGE_B))
        return true;
    return m_transmit;
}

// The exclude state decides first; the test result counts only when that state neither excludes
// nor forces the electrode. ignoreTest therefore can't bring back an electrode the user has
// excluded.
bool Electrode::IsExcluded(bool ignoreTest) const
{
    if (m_exclude == EXCLUDE_BY_USER || m_exclude == EXCLUDE_TEST_FAILED)
        return true;
    if (m_exclude == EXCLUDE_USE_DESPITE_TEST)
        return false;
    return !ignoreTest && (m_testResult == TEST_FATAL || m_testResult == TEST_FAILED);
}

bool Electrode::NeedsTest() const
{
    if (!m_switchAddress.IsValid(false) || m_switchAddress.m_kind == SWITCH_KIND_COMMAND)
        return false;
    if (m_usageAB == 0 && m_usageMN == 0)
        return false;
    if (!m_transmit)
        return false;
    if (m_switchAddress.IsP1() || m_switchAddress.IsP2())
        return false;
    // A forced electrode is tested once, whatever comes out. A normal one is wanted again until it
    // is OK, so TEST_BAD leads to another test although IsOkAs accepts it.
    switch (m_exclude) {
    case EXCLUDE_USE_DESPITE_TEST:
        return m_testResult == TEST_NOT_TESTED;
    case EXCLUDE_BY_USER:
    case EXCLUDE_TEST_FAILED:
        return false;
    default:
        return m_testResult != TEST_OK;
    }
}

// Mirrors the exclude cases of NeedsTest but not its checks of address, usage and transmit. An
// unused, untested electrode thus needs no test and is still not resolved, so one can't stand in
// for the negation of the other. The two switch on the same states and should be changed together.
bool Electrode::IsTestResolved() const
{
    if (m_exclude == EXCLUDE_BY_USER || m_exclude == EXCLUDE_TEST_FAILED)
        return true;
    if (m_exclude == EXCLUDE_USE_DESPITE_TEST)
        return m_testResult != TEST_NOT_TESTED;
    return m_testResult == TEST_OK;
}

wxString Electrode::GetUsageText(Task* task)
{
    wxString text;
    if (task)
        text = task->GetElectrodeLocationText(this);
    if (m_receive)
        text += wxT("P");
    if (m_transmit)
        text += wxT("C");
    return text;
}

bool Electrode::InsertElectrodeTestData(Task* task)
{
    LockedInstrument check(__FILE__, __LINE__);
    TaskInstrumentCalls* instrument = GetTaskInstrumentCalls();
    Project* project = instrument ? instrument->GetActiveProject() : nullptr;
    if (!task || !project) {
        wxLogError("InsertElectrodeTestData: no %s", task ? "active project" : "task");
        return false;
    }
    const GridPoint p = GetGridPoint(false);
    try {
        wxSQLite3Statement q = project->GetDB().PrepareStatement(
            "INSERT INTO ElectrodeTestData (TaskID,StationID, SwitchNumber,SwitchAddress,PosX,PosY,PosZ,"
            "ResistanceValue,CurrentValue,TestStatus,UserSetting,TxStatus,PositionId) "
            " VALUES ( ?,?, ?,?,?,?,?,?,?,?,?,?,?);");
        // The parameter numbers follow the column order of the statement above, so a column added
        // in the middle shifts every number after it.
        q.Bind(1, task->GetID());
        q.Bind(2, task->GetLastStationID(false));
        q.Bind(3, m_switchAddress.m_kind);
        q.Bind(4, m_switchAddress.m_address);
        if (p.remote) {
            // A remote electrode has no coordinates to store, so PosX takes the text "R" and the
            // other two take 0. Whoever reads the table has to expect text in PosX.
            q.Bind(5, wxString(wxT("R")));
            q.Bind(6, 0.0);
            q.Bind(7, 0.0);
        } else {
            // Rounds x to three decimals: 12.34567 becomes 12345.67, then 12346, then 12.346.
            q.Bind(5, std::round(p.x * 1000.0) / 1000.0);
            q.Bind(6, p.y);
            q.Bind(7, p.z);
        }
        // The value columns have always held text.
        q.Bind(8, wxString::FromCDouble(m_resistance, 6));
        // FromCDouble writes a decimal point in any locale, here with six decimals, so 1.5 is
        // stored as "1.500000".
        q.Bind(9, wxString::FromCDouble(m_current, 6));
        q.Bind(10, m_testResult);
        q.Bind(11, m_exclude);
        q.Bind(12, m_txStatus);
        q.Bind(13, m_positionId);
        q.ExecuteUpdate();
    } catch (const wxSQLite3Exception& e) {
        // Both handlers report the error and return false, so no exception from the insert reaches
        // the caller, who must check the result.
        KORVALIN_REPORT_SQL(e);
        return false;
    } catch (...) {
        KORVALIN_REPORT_OTHER();
        return false;
    }
    return true;
}

// Equality means the same switch address and name; id, position, test result and usage are not
// compared.
bool Electrode::operator==(const Electrode& o) const
{
    return m_switchAddress.m_kind == o.m_switchAddress.m_kind &&
           m_switchAddress.m_address == o.m_switchAddress.m_address && m_name == o.m_name;
}

} // namespace korvalin
