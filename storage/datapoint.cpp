/*
 * Answers what a datapoint's dipoles mean for a task: where A, B, M and N lie, which mode applies,
 * whether it can be measured and under which key it is filed. Dipole does the work for one
 * electrode pair, and Datapoint loops over its dipoles and combines the answers. The two usages of
 * a dipole decide whether it counts as current or potential, and most of the branches here follow
 * from that. The linked channel set-ups hold dipoles of their own, so use counts and the focus
 * point go through those links as well as, or instead of, the datapoint's own list.
 */
#include "storage/datapoint.h"

#include <algorithm>
#include <cstdio>

#include <wx/log.h>

#include "storage/data_mgr_updates.h"
#include "storage/task.h"
#include "storage/task_upcalls.h"

namespace korvalin {

namespace {

bool IsCurrentUsage(int usage)
{
    return usage == USAGE_A || usage == USAGE_B;
}

bool IsPotentialUsage(int usage)
{
    return usage == USAGE_M || usage == USAGE_N;
}

// USAGE_NONE has a letter of its own, G, while a value outside the enum gives empty text, so the
// description then shows the bare electrode id.
const wchar_t* UsageLetter(int usage)
{
    switch (usage) {
    case USAGE_NONE:
        return L"G";
    case USAGE_A:
        return L"A";
    case USAGE_B:
        return L"B";
    case USAGE_M:
        return L"M";
    case USAGE_N:
        return L"N";
    default:
        return L"";
    }
}

// The two marks are negative and must be tested before the general negative case, which gives no
// text. Channel 3 gives "(#3)", and channel 0 still prints as "(#0)".
wxString ChannelMark(int channel)
{
    if (channel == CHANNEL_MARK_STAR)
        return wxT("(*)");
    if (channel == CHANNEL_MARK_PLUS)
        return wxT("+");
    if (channel < 0)
        return wxString();
    return wxString::Format(wxT("(#%d)"), channel);
}

// A null electrode would pass here, because the cast then gives null as well. ElectrodesOk
// therefore tests both electrodes for null before it calls this.
bool CanServe(IElectrode* electrode, int usage)
{
    auto* roles = dynamic_cast<IElectrodeRoles*>(electrode);
    return !roles || roles->CanServeAs(usage);
}

} // namespace

// --- Dipole --------------------------------------------------------------------

bool Dipole::IsCurrent() const
{
    // Both ends have to be current roles. A mixed pair such as A with M is neither a current nor a
    // potential dipole.
    return IsCurrentUsage(firstUsage) && IsCurrentUsage(secondUsage);
}

bool Dipole::IsPotential() const
{
    return IsPotentialUsage(firstUsage) && IsPotentialUsage(secondUsage);
}

IElectrode* Dipole::GetElectrode(const Dipole& dipole, Task* task, bool first)
{
    if (!task)
        return nullptr;
    return task->FindElectrode(first ? dipole.firstElectrodeId : dipole.secondElectrodeId);
}

bool Dipole::ElectrodesOk(Task* task) const
{
    if (!task)
        return false;
    IElectrode* e1 = GetElectrode(*this, task, true);
    IElectrode* e2 = GetElectrode(*this, task, false);
    if (!e1 || !e2)
        return false;
    if (IsCurrent())
        return CanServe(e1, USAGE_A) && CanServe(e2, USAGE_B);
    if (IsPotential())
        return CanServe(e1, USAGE_M) && CanServe(e2, USAGE_N);
    // A dipole that is neither current nor potential has no roles to check, so it is enough that
    // both electrodes exist.
    return true;
}

void Dipole::ElectrodeUsage(Task* task, int delta) const
{
    if (!task)
        return;
    const bool current = IsCurrent();
    if (!current && !IsPotential()) {
        wxLogTrace(wxT("Datapoint"), wxT("Not AB or MN Dipole"));
        return;
    }
    // Ids and trace texts share the index, so each end is handled on its own: when the first
    // electrode is missing, that is traced and the second one is still counted.
    const int ids[2] = {firstElectrodeId, secondElectrodeId};
    const wchar_t* failed[2] = {current ? L"ElectrodeA %d failed" : L"ElectrodeM %d failed",
                                current ? L"ElectrodeB %d failed" : L"ElectrodeN %d failed"};
    for (int end = 0; end < 2; ++end) {
        IElectrode* electrode = task->FindElectrode(ids[end]);
        if (!electrode) {
            wxLogTrace(wxT("Datapoint"), failed[end], ids[end]);
            continue;
        }
        if (auto* roles = dynamic_cast<IElectrodeRoles*>(electrode))
            roles->AddUse(current, delta);
    }
}

// The parts are joined without separators. Location texts "x1" and "x2" on channel 3 with range 2
// give "x1x23@2" for a potential dipole, and "x1x2@2" for a current one, whose channel is left
// out.
wxString Dipole::GetKey(Task* task) const
{
    if (!task)
        return wxString();
    wxString key = task->GetElectrodeLocationText(firstElectrodeId);
    key += task->GetElectrodeLocationText(secondElectrodeId);
    if (IsPotential())
        key += wxString::Format(wxT("%d"), channel);
    if (rangeIdSet)
        key += wxString::Format(wxT("@%d"), rangeId);
    return key;
}

// --- Datapoint -----------------------------------------------------------------

void Datapoint::GetABMN(Task* task, GridPoint& a, GridPoint& b, GridPoint& m, GridPoint& n) const
{
    if (!task) {
        wxLogDebug(wxT("Datapoint::GetABMN - NO TASK"));
        return;
    }
    IStation* station = task->GetCurrentStation();
    if (!station) {
        wxLogDebug(wxT("Datapoint::GetABMN - NO STATION"));
        return;
    }
    // Electrode positions are relative to the station, so its position is added once to each
    // point: 5 with the station at 20 gives 25.
    const GridPoint offset = station->GetPosition();
    auto place = [&](int electrodeId, GridPoint& out) {
        if (IElectrode* e = task->FindElectrode(electrodeId))
            out = e->GetGridPoint(true) + offset;
    };
    // Only the first dipole of each kind counts. Its flag is set even when an electrode was not
    // found, so a later dipole of that kind never fills the gap and the caller's value stays.
    bool currentDone = false;
    bool potentialDone = false;
    for (const Dipole& d : m_dipoles) {
        if (currentDone && potentialDone)
            break;
        if (!currentDone && d.IsCurrent()) {
            place(d.firstElectrodeId, a);
            place(d.secondElectrodeId, b);
            currentDone = true;
        } else if (!potentialDone && d.IsPotential()) {
            place(d.firstElectrodeId, m);
            place(d.secondElectrodeId, n);
            potentialDone = true;
        }
    }
}

int Datapoint::GetMode() const
{
    for (const Dipole& d : m_dipoles)
        if (d.IsPotential() && d.mode != 0)
            return d.mode;
    return 0;
}

// Potential dipoles with (mode, value) of (0, 1.5), (2, 3.0) and (0, 4.0) give 3.0, the first one
// with a mode. Were all three modes 0, the result would be 4.0, the last value seen.
double Datapoint::GetModeValue() const
{
    double value = 0.0;
    for (const Dipole& d : m_dipoles) {
        if (!d.IsPotential())
            continue;
        if (d.mode != 0)
            return d.modeValue;
        value = d.modeValue;
    }
    return value;
}

// A datapoint without a mode is tested as mode 0, so a protocol that lists modes 1 and 4 turns it
// down unless 0 is in the list too.
bool Datapoint::IsModeInProtocol(Task* task) const
{
    if (!task)
        return false;
    // A protocol that has no mode list of its own restricts nothing.
    auto* protocol = dynamic_cast<IDatapointProtocol*>(task->GetProtocol());
    return !protocol || protocol->HasMode(GetMode());
}

// A nonzero Ready means there is nothing left to measure. A null task always ends in false:
// through ElectrodesOk if there are dipoles, otherwise through the mode test.
bool Datapoint::IsMeasurable(Task* task) const
{
    if (!m_enabled || m_ready != 0)
        return false;
    for (const Dipole& d : m_dipoles)
        if (!d.ElectrodesOk(task))
            return false;
    return IsModeInProtocol(task);
}

// The counts are lowered through the dipoles of the set-ups, not through m_dipoles. Each call
// subtracts again, whatever Ready was before, so it must be made once per use that was counted.
void Datapoint::SetReadyAndRelease(Task* task, int value)
{
    m_ready = value;
    for (ChannelSetup* setup : m_links)
        if (setup && !setup->skip)
            setup->dipole.ElectrodeUsage(task, -1);
}

void Datapoint::MarkElectrodesUsed(Task* task)
{
    m_ready = 0;
    for (ChannelSetup* setup : m_links)
        if (setup && setup->skip)
            setup->dipole.ElectrodeUsage(task, +1);
}

// The position is kept in two places, so both are written. Linked set-ups get it whether skipped
// or not, and the loop over the own dipoles stops at the first potential one because GetFocusPoint
// reads no other.
void Datapoint::SetFocusPoint(Task*, const WorldPoint& focus)
{
    for (ChannelSetup* setup : m_links)
        if (setup)
            setup->dipole.position = focus;
    for (Dipole& d : m_dipoles) {
        if (d.IsPotential()) {
            d.position = focus;
            break;
        }
    }
}

WorldPoint Datapoint::GetFocusPoint(Task*) const
{
    for (const Dipole& d : m_dipoles)
        if (d.IsPotential())
            return d.position;
    return WorldPoint();
}

wxString Datapoint::GetDipolesText(const std::vector<Dipole>& dipoles, Task* task)
{
    wxString text;
    for (const Dipole& d : dipoles)
        text += d.GetKey(task);
    return text;
}

// The key follows the order of the dipoles and their electrodes, channels and ranges. Changing one
// of these while the datapoint is in the protocol's map leaves it filed under the old key.
std::string Datapoint::GetKey(Task* task) const
{
    const wxString key = GetDipolesText(m_dipoles, task);
    const wxCharBuffer narrow = key.mb_str(wxConvLibc);
    // The pointer is tested because a std::string must not be built from null; a conversion
    // without a result gives an empty key.
    return narrow.data() ? std::string(narrow.data()) : std::string();
}

wxString Datapoint::GetNote() const
{
    wxString note;
    for (const Dipole& d : m_dipoles)
        note += d.name;
    return note;
}

wxString Datapoint::GetDescriptionText(Task* task) const
{
    wxString text = wxT(" (DP ");
    for (const Dipole& d : m_dipoles) {
        text += wxT(" ");
        text += UsageLetter(d.firstUsage);
        text += wxString::Format(wxT("%d"), d.firstElectrodeId);
        text += wxT(" ");
        text += UsageLetter(d.secondUsage);
        text += wxString::Format(wxT("%d"), d.secondElectrodeId);
        text += ChannelMark(d.channel);
        text += wxT(" Name:") + d.name;
    }
    text += wxString::Format(wxT(" (%d links)"), int(m_links.size()));
    text += wxString::Format(wxT("DP:(ID%d) #"), m_id);
    text += GetDipolesText(m_dipoles, task);
    text += wxString::Format(wxT("# Status:%d"), m_ready);
    text += wxT("Focus:") + wxString::FromUTF8(GetFocusPoint(task).ToString());
    text += m_enabled ? wxT("Enabled") : wxT("Disabled");
    text += wxT(")\n");
    return text;
}

void Datapoint::GetDescription(Task* task) const
{
    const wxString text = GetDescriptionText(task);
    // The temporary UTF-8 buffer lives until the end of the full expression, so the pointer is
    // valid for the whole fputs call. The text brings its own line end, which fputs does not add.
    std::fputs(text.utf8_str().data(), stdout);
}

// --- Protocol ------------------------------------------------------------------

bool IDatapointProtocol::HasMode(int mode) const
{
    const std::vector<int>& modes = GetModes();
    return modes.empty() || std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// Null when there is no data manager or when it does not implement the update interface, so the
// result has to be tested.
IDataMgrUpdates* GetDataMgrUpdates()
{
    return dynamic_cast<IDataMgrUpdates*>(GetDataMgrInstance());
}

} // namespace korvalin
