/*
 * Builds the dipoles and channel set-ups of a measure and decides which of them still need
 * measuring. The free functions judge a single dipole or set-up; Measure applies them over its
 * list, where one unusable current dipole rules out the whole measure in the checked counts.
 * GetAllDatapoints ties potential set-ups to datapoints shared through the caller's map, and the
 * later checks read done state and mode through that link. AddElectrodeUsage and
 * ReleaseCurrentElectrodes keep the use counts of the electrodes, so for the current dipoles they
 * belong in pairs.
 */
#include "measurement/measure.h"

#include <cstdio>

#include <wx/log.h>

#include "storage/task.h"

namespace korvalin {

namespace {

// The usage value itself is the index, so the table must keep the order of the enum; a value
// outside the range gives an empty text.
const wchar_t* UsageLetter(int usage)
{
    static const wchar_t* const letters[] = {L"G", L"A", L"B", L"M", L"N"};
    return usage >= USAGE_NONE && usage <= USAGE_N ? letters[usage] : L"";
}

wxString ChannelMark(int channel)
{
    // The named requests are negative as well, so they are tested before the general test below 0,
    // which leaves CHANNEL_AUTOMATIC (-2) without a mark.
    if (channel == CHANNEL_ALL)
        return wxT("(*)");
    if (channel == CHANNEL_REMAINING)
        return wxT("+");
    if (channel < 0)
        return wxString();
    return wxString::Format(wxT("(#%d)"), channel);
}

// A set-up not yet linked to a datapoint counts as not done.
bool IsDone(const ChannelSetup& setup)
{
    return setup.datapoint && Task::IsDatapointDone(*setup.datapoint);
}

} // namespace

Dipole MakeDipole(int e1, int e2, bool isCurrent, int channel)
{
    Dipole d;
    d.firstElectrodeId = e1;
    d.firstUsage = isCurrent ? USAGE_A : USAGE_M;
    d.secondElectrodeId = e2;
    d.secondUsage = isCurrent ? USAGE_B : USAGE_N;
    d.channel = channel;
    // While rangeIdSet is false the receiver view passes -1 and no lock, whatever rangeId holds.
    d.rangeId = -1;
    d.rangeIdSet = false;
    return d;
}

ChannelSetup MakeChannelSetup(int e1, int e2, bool isCurrent, int channel)
{
    ChannelSetup s;
    s.dipole = MakeDipole(e1, e2, isCurrent, channel);
    return s;
}

bool DipoleElectrodesOk(const Dipole& dipole, Task* task)
{
    return (dipole.IsCurrent() || dipole.IsPotential()) && dipole.ElectrodesOk(task);
}

bool IsStatusDoMeasure(const ChannelSetup& setup, Task* task)
{
    if (!setup.dipole.IsPotential() || setup.skip || !DipoleElectrodesOk(setup.dipole, task))
        return false;
    // Without a linked datapoint there is no state or mode to object, so the dipole and the skip
    // flag alone decide.
    if (!setup.datapoint)
        return true;
    if (!setup.datapoint->IsMeasurable(task))
        return false;
    if (!setup.datapoint->IsModeInProtocol(task)) {
        wxLogDebug(wxT("ChannelSetup::IsStatusDoMeasure !pDatapoint->IsValidMode()"));
        return false;
    }
    return true;
}

wxString ChannelSetupText(const ChannelSetup& setup, Task* task)
{
    const Dipole& d = setup.dipole;
    wxString text = wxT("(CS ");
    // An unnamed M3/N4 dipole on channel 2, not skipped and without a datapoint, gives "(CS (Wait)
    // M3 N4(#2) Name:)".
    text += setup.skip ? wxT("Skip ") : wxT("(Wait) ");
    text += wxString::Format(wxT(" %ls%d"), UsageLetter(d.firstUsage), d.firstElectrodeId);
    text += wxString::Format(wxT(" %ls%d"), UsageLetter(d.secondUsage), d.secondElectrodeId);
    text += ChannelMark(d.channel);
    text += wxT(" Name:") + d.name + wxT(")");
    if (setup.datapoint)
        text += wxT(" -->") + setup.datapoint->GetDescriptionText(task);
    return text;
}

void DumpChannelSetup(const ChannelSetup& setup, Task* task)
{
    std::fputs(ChannelSetupText(setup, task).utf8_str().data(), stdout);
}

// --- Measure -------------------------------------------------------------------

void Measure::SetExtraSetup(std::unique_ptr<ExtraSetup> extra)
{
    m_extraSetup = std::move(extra);
}

void Measure::Clear()
{
    // Datapoints linked by GetAllDatapoints hold the addresses of these set-ups, so their links
    // must not be followed after this.
    setups.clear();
    m_extraSetup.reset();
}

bool Measure::HasCurrentDipole() const
{
    for (const ChannelSetup& s : setups)
        if (s.dipole.IsCurrent())
            return true;
    return false;
}

// Also true when the measure has no current dipole at all; callers that need one ask
// HasCurrentDipole.
bool Measure::CurrentDipolesOk(Task* task) const
{
    for (const ChannelSetup& s : setups)
        if (s.dipole.IsCurrent() && !DipoleElectrodesOk(s.dipole, task))
            return false;
    return true;
}

int Measure::CountDipolesToMeasure(Task* task, bool check) const
{
    int count = 0;
    if (!check) {
        for (const ChannelSetup& s : setups)
            if (s.dipole.IsPotential())
                ++count;
        return count;
    }
    if (!CurrentDipolesOk(task))
        return 0;
    // The skip flag and the datapoint's mode are not looked at, so this count can be higher than
    // the number AddElectrodeUsage returns for the same measure.
    for (const ChannelSetup& s : setups)
        if (s.dipole.IsPotential() && DipoleElectrodesOk(s.dipole, task) && !IsDone(s))
            ++count;
    return count;
}

bool Measure::HasUndoneDipoles(Task* task) const
{
    if (setups.empty() || !CurrentDipolesOk(task))
        return false;
    for (const ChannelSetup& s : setups)
        if (IsStatusDoMeasure(s, task) && !IsDone(s))
            return true;
    return false;
}

int Measure::AddElectrodeUsage(Task* task)
{
    if (setups.empty() || !CurrentDipolesOk(task))
        return 0;
    int count = 0;
    for (const ChannelSetup& s : setups) {
        // The electrodes are checked before the datapoint is read.
        if (s.dipole.IsPotential() && DipoleElectrodesOk(s.dipole, task) && !IsDone(s) && IsStatusDoMeasure(s, task)) {
            s.dipole.ElectrodeUsage(task, +1);
            ++count;
        }
    }
    // The current electrodes get one use per measure, not one per potential dipole: with three
    // set-ups to measure, each M/N pair gets one use and the A/B pair also just one. This needs
    // the finished count, hence the second pass; a measure with nothing left to do adds no use.
    if (count > 0)
        for (const ChannelSetup& s : setups)
            if (s.dipole.IsCurrent())
                s.dipole.ElectrodeUsage(task, +1);
    return count;
}

// Takes back one use per current dipole without asking whether AddElectrodeUsage had added it; the
// potential electrodes are left as they are.
bool Measure::ReleaseCurrentElectrodes(Task* task)
{
    for (const ChannelSetup& s : setups)
        if (s.dipole.IsCurrent())
            s.dipole.ElectrodeUsage(task, -1);
    return true;
}

wxString Measure::DumpText(Task* task) const
{
    wxString text = wxT(" M:");
    for (const ChannelSetup& s : setups)
        text += ChannelSetupText(s, task);
    return text + wxT("\n");
}

void Measure::Dump(Task* task) const
{
    std::fputs(DumpText(task).utf8_str().data(), stdout);
}

// With a current dipole 1-2 and potential dipoles 3-4 and 4-5, the first datapoint gets 1-2 and
// 3-4, the second 1-2 and 4-5. The current dipoles are collected first, so their place in the list
// does not matter.
void Measure::GetAllDatapoints(Measure& measure, IDatapointProtocol::DatapointMap& map, Task* task)
{
    std::vector<Dipole> current;
    for (const ChannelSetup& s : measure.setups)
        if (s.dipole.IsCurrent())
            current.push_back(s.dipole);
    for (ChannelSetup& s : measure.setups) {
        if (!s.dipole.IsPotential())
            continue;
        std::vector<Dipole> dipoles = current;
        dipoles.push_back(s.dipole);
        auto fresh = std::make_unique<Datapoint>(std::move(dipoles));
        fresh->SetReady(0);
        fresh->SetEnabled(true);
        fresh->SetID(0);
        // The key text is storage's, so that rows of existing projects match.
        const std::string key = fresh->GetKey(task);
        Datapoint* dp = nullptr;
        auto it = map.find(key);
        if (it != map.end() && it->second) {
            dp = it->second;
            wxLogDebug(wxT("Reuse datapoint %s"), Datapoint::GetDipolesText(dp->GetDipoles(), task));
        } else {
            // The map now holds the only pointer to the new datapoint, as a plain one. On reuse,
            // fresh is deleted at the end of the pass instead.
            dp = fresh.release();
            map[key] = dp;
        }
        // The link is an address inside the vector, so set-ups must not be added or removed once
        // they are linked.
        dp->GetLinks().push_back(&s);
        s.datapoint = dp;
    }
}

void DumpMeasures(const MeasureList& measures, Task* task)
{
    for (const auto& m : measures)
        m->Dump(task);
}

int CountDipolesOfMeasures(const MeasureList& measures, Task* task, bool check)
{
    int sum = 0;
    for (const auto& m : measures)
        sum += m->CountDipolesToMeasure(task, check);
    return sum;
}

} // namespace korvalin
