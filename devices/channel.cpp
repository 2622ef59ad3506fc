/*
 * Holds the ranges of one channel and decides which one it works in. A choice takes effect in two
 * steps: SetNextRange notes the range, and ApplyRange later makes it current; until then
 * IsRangeChangePending is true. Auto-ranging starts with StartAutoRange, after which MarkMaxValue
 * judges the peak codes of each auto-range phase and picks the next range, until the mode is
 * settled. A locked mode keeps auto-ranging from changing the choice. The rest converts range
 * records and supplies history and display text.
 */
#include "devices/channel.h"

#include "devices/instrument_lock.h"

#include <wx/log.h>

#include <algorithm>
#include <atomic>
#include <wx/debug.h>
#include <cstdio>
#include <cstdlib>

#define wxLOG_COMPONENT "devices/channel"

namespace korvalin {

void RangeList::Clear()
{
    if (m_owns)
        for (Range* r : m_items)
            delete r;
    m_items.clear();
}

Channel::Channel(int channelNo, const wchar_t* name, int historyLimit)
    : Device(name, nullptr), channelNo(channelNo), historyLimit(historyLimit)
{
}

Channel::~Channel()
{
    // The active list only borrows ranges that allRanges owns, so it lets go of its pointers
    // before they are deleted.
    activeRanges.Clear();
    allRanges.Clear();
}

// The order of calls matters: searches take the first match, and the last active range is the
// fallback when none accepts a value. Flags 6, for example, adds a range that is both active and
// preferred.
void Channel::AddRange(Range* pRange, int flags)
{
    wxASSERT_MSG(pRange, "pRange");
    if (!pRange)
        return;
    if (flags & 4)
        activeRanges.Append(pRange);
    if (flags & 2)
        preferredRangeId = pRange->GetId();
    allRanges.Append(pRange);
}

int Channel::GetNumberOfRanges(bool active) const
{
    return static_cast<int>(active ? activeRanges.size() : allRanges.size());
}

Range* Channel::GetRange(unsigned index) const { return index < allRanges.size() ? allRanges[index] : nullptr; }

Range* Channel::FindRange(int id) const
{
    if (id == -1)
        id = GetDefaultRangeId();
    for (Range* r : allRanges)
        if (r->GetId() == id)
            return r;
    return nullptr;
}

Range* Channel::FindRangeFor(double value) const
{
    for (Range* r : activeRanges)
        if (r->Holds(value))
            return r;
    return nullptr;
}

int Channel::GetDatapointId() const
{
    MeasureViews* info = GetMeasureViews();
    if (!slot.setup || !info)
        return -1;
    return info->DatapointId(slot.setup);
}

// Without force a locked channel stays locked.
void Channel::SetRangeMode(int mode, bool force)
{
    if (force || rangeMode != kRangeModeLocked)
        rangeMode = mode;
}

void Channel::SetNextRange(Range* r, bool lock, bool applyNow)
{
    if (r) {
        nextRange = r;
        selectedRangeId = r->GetId();
        if (lock && rangeMode != kRangeModeLocked)
            rangeMode = kRangeModeLocked;
        // A range already tested needs no further trial, so choosing it ends auto-ranging. An
        // untested one leaves the mode as it was.
        if ((r->GetState() == kRangeTestedOK || r->GetState() == kRangeTestedAccept) && rangeMode != kRangeModeLocked)
            rangeMode = kRangeModeSettled;
    } else {
        wxLogDebug("*******SetRange: No range Set to INVALID_RANGE_ID");
        nextRange = nullptr;
    }
    if (applyNow)
        ApplyRange(-1);
}

bool Channel::ApplyRange(int id)
{
    // The id kept here gates MarkMaxValue: after ApplyRange(7), peaks of phase 7 are ignored and
    // those of phase 8 count. The value -1 lets phase 0 count as well.
    m_pRange = nextRange;
    phaseId = id;
    return true;
}

void Channel::SetRangeId(int id, bool lock, bool clearOnMiss)
{
    selectedRangeId = id == -1 ? GetDefaultRangeId() : id;
    phaseId = -1;
    rangeMode = lock ? kRangeModeLocked : kRangeModeOpen;
    for (Range* r : activeRanges) {
        if (r->GetId() == selectedRangeId) {
            SetNextRange(r, lock, true);
            return;
        }
    }
    for (Range* r : allRanges) {
        if (r->GetId() == selectedRangeId) {
            // Locked whatever the caller asked, because auto-ranging picks only from the active
            // list and would move the channel off this range.
            SetNextRange(r, true, true);
            wxLogDebug("chrange: use range from rangelistall");
            return;
        }
    }
    wxLogDebug("*** CH%02d No valid range found for range id=%d", channelNo, selectedRangeId);
    if (clearOnMiss) {
        nextRange = nullptr;
        m_pRange = nullptr;
    } else {
        // The last active range becomes the next one but is not applied yet, and its id replaces
        // the requested one. With an empty active list this passes null, which SetNextRange
        // accepts.
        SetNextRange(activeRanges.back(), lock, false);
    }
}

void Channel::StartAutoRange(int markId)
{
    if (!inUse)
        return;
    // Start values beyond which no code can lie, so the first pair of codes replaces both.
    minCode = 0x7FFFFFFF;
    maxCode = INT32_MIN;
    // With no current range, MarkMaxValue ignores peaks and a change stays pending until
    // ApplyRange is called.
    m_pRange = nullptr;
    phaseId = markId;
    for (Range* r : activeRanges)
        r->SetState(kRangeNotTested);
    if (rangeMode == kRangeModeLocked)
        return;
    if (activeRanges.empty()) {
        rangeMode = kRangeModeSettled;
    } else if (activeRanges.size() == 1) {
        rangeMode = kRangeModeSettled;
        activeRanges[0]->SetState(kRangeTestedAccept);
    } else {
        rangeMode = kRangeModeOpen;
    }
}

void Channel::MarkMaxValue(int markId, int phaseType, int code1, int code2)
{
    constexpr int kAutoRangePhase = 18;
    if (!inUse || phaseType != kAutoRangePhase || !GetCurrentRange() || phaseId >= markId)
        return;
    minCode = std::min({minCode, std::int32_t(code1), std::int32_t(code2)});
    maxCode = std::max({maxCode, std::int32_t(code1), std::int32_t(code2)});
    Range* current = GetCurrentRange();
    // |INT_MIN| does not exist in 32 bits: take the magnitudes in 64.
    const long long peak64 = std::max(std::llabs(static_cast<long long>(minCode)), std::llabs(static_cast<long long>(maxCode)));
    // The peak is limited to what an int can hold: a code of -2147483648 has the magnitude
    // 2147483648 and is passed on as 2147483647.
    const int peak = static_cast<int>(std::min<long long>(peak64, INT32_MAX));
    const double value = current->CodeToPhysical(peak);
    if (!current->IsOutside(peak))
        current->SetState(kRangeTestedOK);
    // A locked channel leaves before the reset below, so its extremes keep accumulating over
    // phases.
    if (rangeMode == kRangeModeLocked)
        return;
    Range* choice = nullptr;
    for (Range* r : activeRanges) {
        // Every range is asked: the test marks those that cannot hold the value.
        if (r->Accepts(value) && !choice)
            choice = r;
    }
    // No range accepts the value, so the last active one is taken as it is. Marking it accepted
    // makes SetNextRange settle the mode instead of trying on.
    if (!choice) {
        choice = activeRanges.back();
        if (choice)
            choice->SetState(kRangeTestedAccept);
        else
            wxLogDebug("*** NoWorking range CH%d!", channelNo);
    }
    // Only noted, not applied: the current range stays in use until ApplyRange. Raising phaseId
    // keeps the same phase from being judged twice.
    SetNextRange(choice, false, false);
    phaseId = std::max(phaseId, markId);
    minCode = 0x7FFFFFFF;
    maxCode = INT32_MIN;
}

void Channel::RestartAutoRange(int markId)
{
    if (!inUse || rangeMode == kRangeModeLocked)
        return;
    Range* current = GetCurrentRange();
    // On the last active range, the fallback, there is nothing further to try, so nothing is
    // restarted. Otherwise the test state is cleared, or SetNextRange would settle on this range
    // again at once.
    if (current && current != activeRanges.back()) {
        current->SetState(kRangeNotTested);
        phaseId = markId;
        rangeMode = kRangeModeOpen;
        minCode = 0x7FFFFFFF;
        maxCode = INT32_MIN;
    }
}

bool Channel::IsAutoRanging() const { return inUse && rangeMode == kRangeModeOpen && activeRanges.size() > 1; }

bool Channel::IsRangeChangePending() const
{
    if (!inUse)
        return false;
    Range* current = GetCurrentRange();
    if (nextRange != current)
        return true;
    if (current)
        return false;
    wxLogError("NULL m_pRange");
    return true;
}

PhaseRangeRecord ToPhaseRange(const ChannelRangeRecord& r)
{
    PhaseRangeRecord p;
    p.channel = r.range.GetChannelId();
    p.output = r.range.GetKind() != 0;
    p.rangeId = r.range.GetId();
    p.scale = r.range.GetScale();
    p.datapointId = r.datapointId;
    return p;
}

ChannelRangeRecord FromPhaseRange(const PhaseRangeRecord& p)
{
    ChannelRangeRecord r;
    r.range = Adc1256Range(p.channel, p.rangeId, p.scale);
    // Only output or not is recorded, so any non-zero kind comes back as 1.
    r.range.SetKind(p.output ? 1 : 0);
    r.datapointId = p.datapointId;
    return r;
}

ChannelRangeRecord Channel::MakeRangeRecord() const
{
    ChannelRangeRecord rec;
    Range* current = GetCurrentRange();
    // The id is that of the selected range and the scale that of the current one, so they belong
    // together once the selection is applied. Without a current range the scale is the neutral 1.0
    // and 0.0.
    rec.range = Adc1256Range(channelNo, selectedRangeId, current ? current->GetScale() : Scale(1.0, 0.0));
    rec.range.SetKind(IsOutput() ? 1 : 0);
    rec.datapointId = GetDatapointId();
    return rec;
}

void Channel::CalibrateRanges(CalibrationReport& report)
{
    for (Range* r : allRanges)
        r->Calibrate(report);
}

void Channel::AddHistory(const ChannelHistoryRecord& r)
{
    // Newest first, so trimming at the back drops the oldest records.
    history.push_front(r);
    while (static_cast<int>(history.size()) > historyLimit)
        history.pop_back();
}

bool Channel::FillInfo(int, int, ChannelInfo& info) const
{
    info.channel = channelNo;
    info.rangeId = selectedRangeId;
    // False because only the channel and range id are filled in, not a value.
    return false;
}

wxString Channel::GetChannelText() const
{
    if (!slot.setup)
        return wxString(name);
    LockedInstrument check(__FILE__, __LINE__);
    wxString first, second;
    if (MeasureViews* info = GetMeasureViews())
        info->ElectrodeNames(slot.setup, first, second);
    // The electrode order follows the set-up unless the slot swapped it.
    const wxString& a = slot.swapped ? first : second;
    const wxString& b = slot.swapped ? second : first;
    return wxString::Format("%-4s:%s %s", wxString(name), a, b);
}

void Channel::PrintRangeId(int id)
{
    if (id >= 0)
        std::printf("(#%d)", id);
    else if (id == -4)
        std::printf("(*)");
    else if (id == -3)
        std::printf("+");
}

} // namespace korvalin
