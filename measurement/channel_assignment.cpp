/*
 * Keeps the state of a measuring cycle in slots indexed by channel number. Questions about a
 * channel's datapoint run through one chain, from GetDatapoint to GetChannelSetup to SlotOf, so
 * the bounds check and the meaning of -1 sit in one place. Results flow the other way:
 * SetChannelDone marks slots, IsAllErrorLimitOk looks for unfinished ones, and MarkReady hands
 * datapoints to the active task. The slots hold plain pointers and delete nothing, so the set-ups
 * must stay alive until the slots are cleared or overwritten.
 */
#include "measurement/channel_assignment.h"

#include <algorithm>

#include <wx/log.h>

#include "devices/instrument_lock.h"
#include "measurement/active_task.h"
#include "storage/result.h"
#include "storage/task.h"

namespace korvalin {

ChannelAssignment::ChannelAssignment()
{
    Reset();
    // Reset leaves the slots alone, so the constructor gives them their first size itself.
    m_slots.assign(kChannelCount, AssignmentSlot());
}

void ChannelAssignment::Reset()
{
    m_measureId = -1;
    m_attempts = 0;
    m_measure = nullptr;
    m_switchCommands.clear();
    m_extraSetup.connectionFlags = 0;
    m_changed = false;
}

void ChannelAssignment::SetMeasure(Measure* measure)
{
    m_measure = measure;
    // Raised even when the same measure is set again. Reset lowers it, so a Reset has to come
    // before SetMeasure, not after.
    m_changed = true;
}

bool ChannelAssignment::IncrementAttempts()
{
    return ++m_attempts > 2;
}

void ChannelAssignment::ClearStatistics()
{
    spareCount = placedCount = freeChannelCount = minimumCycles = cycleCount = 0;
}

bool ChannelAssignment::NotAllDone()
{
    bool more = false;
    if (m_mode == ASSIGNMENT_PROTOCOL) {
        if (m_measure) {
            InstrumentLocker lock(__FILE__, __LINE__);
            more = m_measure->HasUndoneDipoles(GetActiveTask());
        }
    } else if (m_mode >= ASSIGNMENT_REPEAT_1 && m_mode <= ASSIGNMENT_REPEAT_3) {
        // Asking uses up one repeat: with a count of 2 the answers are true, true, false. An extra
        // call would therefore cost a cycle.
        if (m_repeatCount > 0) {
            --m_repeatCount;
            more = true;
        }
    }
    wxLogDebug(more ? wxT("........CA Measure not done") : wxT("--------CA Measure DONE"));
    return more;
}

int ChannelAssignment::GetRemainingCount()
{
    if (m_mode == ASSIGNMENT_PROTOCOL) {
        if (!m_measure)
            return 0;
        InstrumentLocker lock(__FILE__, __LINE__);
        Task* task = GetActiveTask();
        return task ? m_measure->CountDipolesToMeasure(task, true) : 0;
    }
    if (m_mode >= ASSIGNMENT_REPEAT_1 && m_mode <= ASSIGNMENT_REPEAT_3)
        return m_repeatCount;
    return 0;
}

bool ChannelAssignment::HasCurrentDipole() const
{
    return m_measure && m_measure->HasCurrentDipole();
}

void ChannelAssignment::AddCycle()
{
    // Counted before the log line divides by it, so the divisor is at least 1 after
    // ClearStatistics. A minimum of 3 in the 4th cycle logs 75%.
    ++cycleCount;
    wxLogDebug(wxT("==== Cycle counter %d %d %3.0f%%"), cycleCount, minimumCycles,
               double(minimumCycles) / cycleCount * 100.0);
}

void ChannelAssignment::GetExtraSetup(ExtraSetupData& out) const
{
    out = m_extraSetup;
    if (m_measure && m_measure->GetExtraSetup())
        out = m_measure->GetExtraSetup()->data;
    // Set last, because either copy above replaces the whole structure and would overwrite the
    // limits.
    out.SetCurrentLimit(m_acqSettings.CurrentLimit.Low, m_acqSettings.CurrentLimit.High);
}

void ChannelAssignment::ClearChannels()
{
    for (AssignmentSlot& slot : m_slots)
        slot = AssignmentSlot();
}

void ChannelAssignment::SetChannel(int ch, ChannelSetup* setup, bool reversed)
{
    if (ch < 0)
        return;
    // Grows the list for a channel beyond its end: channel 15 with 14 slots makes 16, and the one
    // skipped stays free. Growing may move the slots, so pointers from SlotOf don't survive it.
    if (m_slots.size() < size_t(ch) + 1)
        m_slots.resize(size_t(ch) + 1);
    m_slots[size_t(ch)] = AssignmentSlot{ch, setup, reversed, false};
}

const AssignmentSlot* ChannelAssignment::SlotOf(int ch) const
{
    if (ch == -1) {
        for (const AssignmentSlot& slot : m_slots)
            if (slot.setup)
                return &slot;
        return nullptr;
    }
    if (ch < 0 || size_t(ch) >= m_slots.size())
        return nullptr;
    return &m_slots[size_t(ch)];
}

ChannelSetup* ChannelAssignment::GetChannelSetup(int ch) const
{
    const AssignmentSlot* slot = SlotOf(ch);
    return slot ? slot->setup : nullptr;
}

Datapoint* ChannelAssignment::GetDatapoint(int ch) const
{
    ChannelSetup* setup = GetChannelSetup(ch);
    return setup ? setup->datapoint : nullptr;
}

int ChannelAssignment::GetDatapointId(int ch) const
{
    Datapoint* dp = GetDatapoint(ch);
    return dp ? dp->GetID() : -1;
}

int ChannelAssignment::GetMode(int ch) const
{
    Datapoint* dp = GetDatapoint(ch);
    return dp ? dp->GetMode() : 0;
}

double ChannelAssignment::GetModeValue(int ch) const
{
    Datapoint* dp = GetDatapoint(ch);
    if (!dp)
        return 0.0;
    if (dp->GetMode() != 0)
        return dp->GetModeValue();
    // Without a mode the value is the datapoint's own geometric factor, which
    // the task sets from the electrode positions; 1 until it is set.
    const double k = dp->GetGeometricFactor();
    return k != 0.0 ? k : 1.0;
}

int ChannelAssignment::GetRangeId(int ch) const
{
    ChannelSetup* setup = GetChannelSetup(ch);
    return setup ? setup->dipole.rangeId : -1;
}

bool ChannelAssignment::GetChannelFlag(int ch) const
{
    // Checks the index itself instead of using SlotOf, so -1 gives false here and not the flag of
    // the first occupied slot.
    return ch >= 0 && size_t(ch) < m_slots.size() && m_slots[size_t(ch)].reversed;
}

void ChannelAssignment::SetChannelDone(int ch)
{
    if (ch >= 0 && size_t(ch) < m_slots.size())
        m_slots[size_t(ch)].done = true;
}

int ChannelAssignment::GetArrayCode() const
{
    InstrumentLocker lock(__FILE__, __LINE__);
    Task* task = GetActiveTask();
    return task ? task->GetArrayCode() : 0;
}

bool ChannelAssignment::IsAllErrorLimitOk() const
{
    bool ok = true;
    // Runs through the whole list without stopping early, so each unfinished channel gets its log
    // line. With no set-up placed the answer is true.
    for (const AssignmentSlot& slot : m_slots) {
        if (slot.setup && !slot.done) {
            wxLogDebug(wxT("Error limit not ok ch%d"), slot.channel);
            ok = false;
        }
    }
    return ok;
}

void ChannelAssignment::MarkReady(std::vector<Datapoint*> list, int status, Result* values)
{
    InstrumentLocker lock(__FILE__, __LINE__);
    if (Task* task = GetActiveTask())
        task->SetDatapointsMeasured(list, status, m_measureId, values);
}

int ChannelAssignment::SetAllDatapointsReady(int status, Result* values)
{
    std::vector<Datapoint*> list;
    for (const AssignmentSlot& slot : m_slots)
        if (slot.setup && slot.setup->datapoint)
            list.push_back(slot.setup->datapoint);
    // Two channels may share a datapoint. Sorting brings equal pointers together, which
    // std::unique needs to drop the repeats.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    if (list.empty())
        return 0;
    // Taken before the list is moved into MarkReady, since its size can't be relied on afterwards.
    const int count = int(list.size());
    MarkReady(std::move(list), status, values);
    return count;
}

void ChannelAssignment::SetDatapointReady(int ch, int status)
{
    if (Datapoint* dp = GetDatapoint(ch))
        MarkReady({dp}, status);
}

void ChannelAssignment::Dump() const
{
    wxLogDebug(wxT("ChannelAssignment"));
    wxLogDebug(wxT("Datapoints"));
    wxLogDebug(wxT("Acq settings"));
}

} // namespace korvalin
