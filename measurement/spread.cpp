/*
 * Loads a spread file with tinyxml2 and answers questions about its electrodes, cables and
 * positions. LoadSpread drops the old content and runs the XML walk, whose handlers take the pole
 * mode, create the cables and collect the positions; the positions are put in order once the walk
 * is over. Electrodes are reached through a vector indexed by electrode id, which may have null
 * gaps and does not own what it points to. Filters, moves and test results then change the
 * electrodes in place.
 */
#include "measurement/spread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include <re2/re2.h>
#include <tinyxml2.h>
#include <wx/log.h>

#include "devices/instrument_lock.h"
#include "hw/communication_bus.h"
#include "measurement/userselect.h"

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "measurement/spread"

namespace korvalin {

namespace {

struct PoleModeName {
    const char* name;
    int code;
};

// Longer names first: "P1P2Half" holds "P1".
const PoleModeName kPoleModes[] = {
    {"P1P2Half", POLE_P1P2_HALF}, {"P1Half", POLE_P1_HALF}, {"P2Half", POLE_P2_HALF},
    {"P1All", POLE_P1_ALL},       {"P2All", POLE_P2_ALL},   {"NoPol", POLE_NOPOL},
    {"P1P2", POLE_P1P2},          {"P1", POLE_P1},          {"P2", POLE_P2},
};

// Compiled programs of exclude expressions stay small; RE2 matches in time
// linear in the name, so no expression can stall the load.
constexpr int64_t kFilterProgramMemory = 1 << 20;

} // namespace

// The table order decides when several names occur: "P2 P1" gives POLE_P1, because P1 stands
// before P2 in the table. The search is case-sensitive. *name points into the static table, so it
// stays valid; on -1 it is left as it was.
int ParsePoleMode(const std::string& text, const char** name)
{
    for (const PoleModeName& m : kPoleModes) {
        if (text.find(m.name) != std::string::npos) {
            if (name)
                *name = m.name;
            return m.code;
        }
    }
    return -1;
}

// Appends to out without clearing it and goes two levels down. Children must not be null, since
// each is dereferenced after the assertion.
void GetSpreadItems(SpreadItem* item, std::vector<SpreadItem*>& out)
{
    out.push_back(item);
    for (SpreadItem* child : item->GetChildren()) {
        wxASSERT_MSG(child, wxT("null spread item"));
        out.push_back(child);
        for (SpreadItem* grandChild : child->GetChildren())
            out.push_back(grandChild);
    }
}

Spread::Spread() = default;

Spread::~Spread()
{
    m_positions.clear();
    m_electrodes.clear();
}

void Spread::SetBase(IStation* station)
{
    SpreadItem::SetBase(dynamic_cast<Station*>(station));
}

void Spread::Dump()
{
    SpreadItem::Dump();
}

void Spread::Clear()
{
    DeleteChildren();
    m_electrodes.clear();
    m_positions.clear();
    m_file.Clear();
    m_loaded = false;
    // Another file's pole mode must not outlive it.
    m_poleModeSet = false;
    m_poleMode = POLE_NOPOL;
    m_id = -1;
}

void Spread::LoadSpread(const wxFileName& file)
{
    // m_file stays set only after a load without error, so an equal path means the content is
    // already here. Call Clear first to read a file that changed on disk.
    if (m_file.IsOk() && file.GetFullPath() == m_file.GetFullPath())
        return;
    Clear();
    m_file = file;
    const wxString path = file.GetFullPath();
    wxLogDebug(wxT("LoadSpread %s"), path);
    const std::string narrow(path.fn_str());
    tinyxml2::XMLDocument doc;
    std::string error;
    if (doc.LoadFile(narrow.c_str()) != tinyxml2::XML_SUCCESS) {
        error = doc.ErrorStr() ? doc.ErrorStr() : "cannot read the file";
    } else if (const tinyxml2::XMLElement* root = doc.FirstChildElement("Spread")) {
        LoadFromXMLElement(*root);
    } else {
        error = "no Spread element";
    }
    if (!error.empty()) {
        wxLogError("Load spread exception %s %s", path, wxString::FromUTF8(error));
        // Forget the file so that a retry (the card re-inserted, the file
        // copied again) reads it instead of keeping a broken spread.
        m_file.Clear();
    }
    m_loaded = error.empty();
    wxLogDebug(wxT("Loaded spread with [0..%zu] address "), m_electrodes.size());
    SettlePositions();
}

void Spread::HandleXMLValue(const XMLTag& tag, const std::string& text)
{
    if (tag.id != XML_TAG_POLE_MODE)
        return;
    const char* name = nullptr;
    const int code = ParsePoleMode(text, &name);
    // An unknown name changes neither field, so without an earlier valid name GetInstrumentPoles
    // works the mode out from the electrodes.
    if (code < 0) {
        wxLogWarning("*** PoleMode not valid: %s", wxString::FromUTF8(text));
        return;
    }
    m_poleMode = code;
    m_poleModeSet = true;
    std::printf("Spread uses PoleMode:%s\n", name);
}

void Spread::HandleXMLSubItem(const XMLTag& tag, const tinyxml2::XMLElement& element)
{
    switch (tag.id) {
    case XML_TAG_CABLE: {
        SpreadItem* item = CreateSpreadItem(tag.className);
        if (!item)
            return;
        AddSpreadItem(item);
        item->LoadFromXMLElement(element);
        return;
    }
    case XML_TAG_ROLLALONG:
        ReadPosition(element, true);
        return;
    case XML_TAG_CREATE_STATION:
        ReadPosition(element, false);
        return;
    default:
        if ((tag.id >= 0 && tag.id <= 13) || tag.id == XML_TAG_POLE_MODE)
            return;
        wxLogDebug(wxT("** Not valid spread xml node"));
        return;
    }
}

// An entry needs at least one coordinate to be kept, and missing ones stay 0: an element with only
// X = 20 gives the offset (20, 0, 0), while one with just a Name is dropped.
void Spread::ReadPosition(const tinyxml2::XMLElement& element, bool isRollalong)
{
    SpreadPosition pos;
    pos.isRollalong = isRollalong;
    pos.offset = GridPoint(0, 0, 0, false);
    bool valid = false;
    std::string text;
    if (xml::ChildText(&element, "X", &text)) {
        pos.offset.x = xml::LeadingNumber(text);
        valid = true;
    }
    if (xml::ChildText(&element, "Y", &text)) {
        pos.offset.y = xml::LeadingNumber(text);
        valid = true;
    }
    if (xml::ChildText(&element, "Z", &text)) {
        pos.offset.z = xml::LeadingNumber(text);
        valid = true;
    }
    if (xml::ChildText(&element, "Name", &text))
        pos.name = text;
    for (const tinyxml2::XMLElement* c = element.FirstChildElement("Exclude"); c;
         c = c->NextSiblingElement("Exclude")) {
        text = xml::ElementText(c);
        // The first empty Exclude ends the list, so filters after it are not read. An empty
        // expression would match every name in Filter.
        if (text.empty())
            break;
        pos.excludeFilters.push_back(text);
    }
    if (xml::ChildText(&element, "NextRollalong", &text)) {
        const long n = xml::LeadingInteger(text);
        // Clamping happens while the value is still a long, so the cast to int cannot overflow:
        // 100000 becomes 65535, and -7 becomes -1, the value for which GetNextRollalong stays
        // where it is.
        pos.nextRollalong = int(std::clamp<long>(n, -1, kMaxElectrodeId));
    }
    if (valid)
        m_positions.push_back(pos);
}

// Fixes the order that position numbers refer to. In a mixed list the roll-alongs come first in
// reverse file order, then the stations in file order: S1, R1, R2, S2 becomes R2, R1, S1, S2. Must
// run once per load, since a second run on a mixed list would reverse the roll-alongs again.
void Spread::SettlePositions()
{
    if (m_positions.empty())
        return;
    const bool allRollalong = std::all_of(m_positions.begin(), m_positions.end(),
                                          [](const SpreadPosition& p) { return p.isRollalong; });
    if (allRollalong) {
        for (SpreadPosition& p : m_positions) {
            if (p.name.empty())
                p.name = "Move " + p.offset.ToString();
        }
        // A lone move gets a zero-offset partner to go to. With the default nextRollalong of 2,
        // position 1 leads to 2, and position 2 leads to itself.
        if (m_positions.size() == 1) {
            SpreadPosition none;
            none.name = "No MOVE";
            none.offset = GridPoint(0, 0, 0, false);
            m_positions.push_back(none);
        }
        return;
    }
    std::vector<SpreadPosition> ordered;
    for (auto it = m_positions.rbegin(); it != m_positions.rend(); ++it) {
        if (it->isRollalong)
            ordered.push_back(*it);
    }
    for (const SpreadPosition& p : m_positions) {
        if (!p.isRollalong)
            ordered.push_back(p);
    }
    m_positions.swap(ordered);
}

// Grows the index to reach the id and fills the gap with null: id 5 in an empty index makes six
// entries, 0 to 4 null. A later electrode with the same id replaces the earlier entry.
void Spread::AddElectrode(Electrode* e)
{
    const int id = e->GetItemId();
    if (id < 0)
        return;
    if (id > kMaxElectrodeId) {
        wxLogWarning("Electrode id %d above %d not indexed", id, kMaxElectrodeId);
        return;
    }
    if (m_electrodes.size() < size_t(id) + 1)
        m_electrodes.resize(size_t(id) + 1, nullptr);
    m_electrodes[size_t(id)] = e;
}

Electrode* Spread::GetElectrode(int id) const
{
    if (id < 0 || size_t(id) >= m_electrodes.size())
        return nullptr;
    return m_electrodes[size_t(id)];
}

IElectrode* Spread::FindElectrode(const int& electrodeId)
{
    if (electrodeId != 0)
        return GetElectrode(electrodeId);
    // Any remote electrode stands for "remote" where no role is asked.
    for (Electrode* e : m_electrodes) {
        if (e && e->GetItemPosition().remote)
            return e;
    }
    return nullptr;
}

// A non-zero id is returned whatever its role; the usage is checked only for id 0. Null means an
// id outside the index, a gap in it, or no suitable remote electrode.
Electrode* Spread::FindElectrode(const ElectrodeRef& ref)
{
    if (ref.id < 0 || size_t(ref.id) >= m_electrodes.size())
        return nullptr;
    Electrode* found = nullptr;
    if (ref.id == 0) {
        for (Electrode* e : m_electrodes) {
            if (e && e->GetItemPosition().remote && e->IsOkAs(ref.usage)) {
                found = e;
                break;
            }
        }
    } else {
        found = m_electrodes[size_t(ref.id)];
    }
    if (!found) {
        wxLogDebug(wxT("**** Spread::FindElectrode NOT FOUND ElecrodeId [0-%zu] refid=%d!"), m_electrodes.size(),
                   ref.id);
        return nullptr;
    }
    if (found->GetItemId() == -1)
        wxLogDebug(wxT("**** Spread::FindElectrode NOT VALID ElecrodeId [0-%zu] refid=%d!"), m_electrodes.size(),
                   ref.id);
    return found;
}

wxString Spread::GetLabel()
{
    wxString label;
    for (SpreadItem* child : m_children) {
        if (Cable* c = dynamic_cast<Cable*>(child))
            label += c->GetLabel() + wxT(" ");
    }
    return label;
}

// A mode named in the file wins. Otherwise it is derived from the electrodes once and kept until
// Clear, so the first call belongs after the load; electrodes added later do not change it.
int Spread::GetInstrumentPoles()
{
    if (!m_poleModeSet) {
        bool p1 = false;
        bool p2 = false;
        for (const Electrode* e : m_electrodes) {
            if (!e)
                continue;
            p1 = p1 || e->IsOnInstrumentP1();
            p2 = p2 || e->IsOnInstrumentP2();
        }
        m_poleMode = p1 && p2 ? POLE_P1P2 : p1 ? POLE_P1 : p2 ? POLE_P2 : POLE_NOPOL;
        m_poleModeSet = true;
    }
    return m_poleMode;
}

// The first non-remote electrode sets both corners, so (0, 0, 0) and (10, -2, 0) give min (0, -2,
// 0) and max (10, 0, 0). With no such electrode min and max stay untouched.
void Spread::GetExtent(GridPoint& min, GridPoint& max) const
{
    bool first = true;
    for (const Electrode* e : m_electrodes) {
        if (!e)
            continue;
        const GridPoint p = e->GetItemPosition();
        if (p.remote)
            continue;
        if (first) {
            min = GridPoint(p.x, p.y, p.z, false);
            max = min;
            first = false;
            continue;
        }
        min.x = std::min(min.x, p.x);
        min.y = std::min(min.y, p.y);
        min.z = std::min(min.z, p.z);
        max.x = std::max(max.x, p.x);
        max.y = std::max(max.y, p.y);
        max.z = std::max(max.z, p.z);
    }
}

// An m_kind of -1 in the result means that no electrode in use sits on that switch kind.
SwitchAddress Spread::FindLastAddressOnSwitch(int kind) const
{
    SwitchAddress last(-1, -1, -1, RELAY_STANDARD, 0, true);
    for (const Electrode* e : m_electrodes) {
        if (!e || e->IsExcluded(true))
            continue;
        const SwitchAddress& a = e->GetSwitchAddress();
        if (a.m_kind != kind)
            continue;
        if (last.m_kind == -1 || a.m_address > last.m_address)
            last = a;
    }
    return last;
}

int Spread::CountCables() const
{
    return int(std::count_if(m_children.begin(), m_children.end(),
                             [](const SpreadItem* c) { return dynamic_cast<const Cable*>(c) != nullptr; }));
}

// Position numbers start at 1, and anything below counts as 1, so the initial m_positionInUse of
// -1 selects the first entry. With three positions, n = 3 gives entry 2 and n = 4 gives null.
const SpreadPosition* Spread::PositionAt(int n) const
{
    if (m_positions.empty())
        return nullptr;
    const size_t i = n <= 1 ? 0 : size_t(n - 1);
    return i < m_positions.size() ? &m_positions[i] : nullptr;
}

GridPoint Spread::GetPosition(int n) const
{
    const SpreadPosition* p = PositionAt(n);
    return p ? p->offset : GridPoint(0, 0, 0, false);
}

wxString Spread::GetPositionName(int n) const
{
    const SpreadPosition* p = PositionAt(n);
    return p ? xml::ToWide(p->name) : wxString();
}

int Spread::GetNextRollalong(int n) const
{
    const SpreadPosition* p = PositionAt(n);
    if (!p || p->nextRollalong == -1)
        return n;
    return p->nextRollalong;
}

void Spread::ResetStatus(bool clearExclude)
{
    wxLogDebug(wxT("***** SPREAD RESET STATUS *****"));
    for (SpreadItem* child : m_children)
        child->ResetUsage(clearExclude);
    if (!clearExclude)
        return;
    if (const SpreadPosition* p = PositionAt(m_positionInUse)) {
        for (const std::string& f : p->excludeFilters)
            Filter(xml::ToWide(f));
    }
}

// Excludes accumulate: a filter sets them but does not lift those of an earlier one. The match may
// lie anywhere in the name, so "E1" also hits "E12" unless it is anchored as "^E1$".
bool Spread::Filter(const wxString& expression)
{
    const std::string pattern(expression.utf8_str());
    if (pattern.size() > kMaxFilterLength) {
        wxLogWarning("Exclude filter longer than %zu characters ignored", kMaxFilterLength);
        return false;
    }
    RE2::Options options;
    options.set_posix_syntax(true);
    options.set_longest_match(true);
    options.set_log_errors(false);
    options.set_max_mem(kFilterProgramMemory);
    const RE2 re(pattern, options);
    if (!re.ok()) {
        wxLogError("Exclude filter %s not valid: %s", expression, wxString::FromUTF8(re.error()));
        return false;
    }
    wxLogDebug(wxT("Apply exclude filter: %s"), expression);
    std::vector<SpreadItem*> items;
    GetSpreadItems(this, items);
    for (SpreadItem* item : items) {
        const std::string name(item->GetName().utf8_str());
        if (!RE2::PartialMatch(name, re))
            continue;
        if (Electrode* e = dynamic_cast<Electrode*>(item))
            e->SetExclude(EXCLUDE_BY_USER);
        else if (Cable* c = dynamic_cast<Cable*>(item))
            c->SetElectrodesExclude(EXCLUDE_BY_USER);
    }
    return true;
}

void Spread::ApplyAction(const UserSelectEntry& entry)
{
    // Restoring first keeps the moves of an earlier entry from lingering; an entry without moves
    // just restores. When two moves name one electrode, the later one wins.
    for (Electrode* e : m_electrodes) {
        if (e)
            e->RestorePosition();
    }
    for (const auto& action : entry.actions) {
        const auto* move = dynamic_cast<const MoveElectrodeAction*>(action.get());
        if (!move)
            continue;
        const int i = move->electrode;
        if (i < 0 || size_t(i) >= m_electrodes.size()) {
            wxLogDebug(wxT("Spread::FindElectrode ElecrodeId [0-%zu] refid=%d!"), m_electrodes.size(), i);
            continue;
        }
        Electrode* e = m_electrodes[size_t(i)];
        if (!e)
            continue;
        if (e->GetItemId() == -1)
            wxLogDebug(wxT("Spread::FindElectrode  Not Valid!"));
        e->SetPosition(GridPoint(move->position.x, move->position.y, move->position.z, move->position.remote));
    }
}

// Adds to the counts already in s, so clear it first for a fresh total. Values outside the array
// ranges are skipped.
void Spread::CountTestResults(ElectrodeTestSummary& s) const
{
    for (const Electrode* e : m_electrodes) {
        if (!e)
            continue;
        const int r = e->GetTestResult();
        const int x = e->GetExclude();
        if (r >= 0 && r <= 4)
            ++s.resultCount[r];
        if (x >= 0 && x <= 3)
            ++s.excludeCount[x];
        if (x == EXCLUDE_USE_DESPITE_TEST && r >= TEST_FATAL && r <= TEST_BAD)
            ++s.forcedCount;
    }
}

bool Spread::HasTestFailures() const
{
    return std::any_of(m_electrodes.begin(), m_electrodes.end(),
                       [](const Electrode* e) { return e && e->NeedsTest(); });
}

// Decides by the test result alone, whatever the current exclude state. The return value counts
// the electrodes set, including those that already had that state.
int Spread::ApplyUnattendedExclusion()
{
    int changed = 0;
    for (Electrode* e : m_electrodes) {
        if (!e)
            continue;
        const int r = e->GetTestResult();
        if (r == TEST_FATAL || r == TEST_FAILED) {
            e->SetExclude(EXCLUDE_TEST_FAILED);
            ++changed;
        } else if (r == TEST_BAD) {
            e->SetExclude(EXCLUDE_USE_DESPITE_TEST);
            ++changed;
        }
    }
    return changed;
}

void Spread::ExcludeFailedElectrodes()
{
    for (Electrode* e : m_electrodes) {
        if (!e)
            continue;
        const int r = e->GetTestResult();
        const int x = e->GetExclude();
        // Only the two states named here are overwritten, so an exclude by the user stays as it
        // is.
        if ((r == TEST_FATAL || r == TEST_FAILED) && (x == EXCLUDE_NORMAL || x == EXCLUDE_USE_DESPITE_TEST))
            e->SetExclude(EXCLUDE_TEST_FAILED);
    }
}

const LastAddressLookup* InstallSpreadLastAddressLookup()
{
    static const LastAddressLookup lookup = [](int kind, SwitchAddress& last) {
        // The guards may run inside a caller's instrument lock.
        std::optional<InstrumentLocker> lock;
        // The lock is taken only when this thread does not hold it, and lives in the optional
        // until the lambda returns, so it covers both fetching the spread and searching it.
        if (!InstrumentLocker::HeldByThisThread())
            lock.emplace(__FILE__, __LINE__);
        TaskInstrumentCalls* instrument = GetTaskInstrumentCalls();
        Spread* spread = instrument ? dynamic_cast<Spread*>(instrument->GetCurrentSpread()) : nullptr;
        if (!spread)
            return false;
        // True means that a spread was found, not that the switch is used: last.m_kind is -1 when
        // nothing sits on it.
        last = spread->FindLastAddressOnSwitch(kind);
        return true;
    };
    return g_lastAddressLookupSeam.Set(&lookup);
}

} // namespace korvalin
