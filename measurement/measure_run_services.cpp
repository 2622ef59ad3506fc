/*
 * Adapts measurement control to the interfaces through which the switch, the receiver, the
 * instrument and storage call into it. Four stateless objects translate these calls: two present
 * the channel assignment and the active spread as plain records, the other two pass requests on to
 * the protocol, the spread and the measure manager. InstallMeasureRunServices puts their addresses
 * into the seams, which must happen before a run needs them, and RemoveMeasureRunServices takes
 * them out. The active task and spread are looked up anew in the calls that need them, so nothing
 * is remembered here when the task changes.
 */
#include "measurement/measure_run_services.h"

#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/receiver.h"
#include "devices/switch_calls.h"
#include "measurement/active_task.h"
#include "measurement/channel_assignment.h"
#include "measurement/measuremgr.h"
#include "measurement/protocol.h"
#include "measurement/spread.h"
#include "measurement/userselect.h"
#include "storage/task.h"
#include "storage/upcalls.h"

namespace korvalin {

namespace {

// The switch's view of the channel assignment and of the active spread.
// The switch calls it under the phase-objects lock, and for the spread and
// the measure's set-ups also under the instrument lock.
class AssignmentSwitchCalls : public SwitchMeasureCalls {
public:
    int Mode(ChannelAssignment& ca) override { return ca.GetMode(); }
    RelayList& Relays(ChannelAssignment& ca) override { return ca.SwitchCommands(); }
    void ResetChannelSlots(ChannelAssignment& ca) override { ca.ClearChannels(); }
    void SetChannel(ChannelAssignment& ca, int channel, const ChannelSetup* setup, bool reversed) override
    {
        // Setups hands out addresses of the measure's own non-const set-ups; the cast restores
        // that access for the slot.
        ca.SetChannel(channel, const_cast<ChannelSetup*>(setup), reversed);
    }

    // Gives one record per set-up in the order of the measure, current dipoles included, or an
    // empty list without a measure. The records point into the measure's list and hold only as
    // long as that list is unchanged.
    std::vector<SwitchSetup> Setups(ChannelAssignment& ca) override
    {
        std::vector<SwitchSetup> out;
        Measure* m = ca.GetMeasure();
        if (!m)
            return out;
        Task* task = GetActiveTask();
        Spread* spread = GetActiveSpread();
        for (ChannelSetup& s : m->setups) {
            SwitchSetup w;
            w.setup = &s;
            w.usage[0] = s.dipole.firstUsage;
            w.usage[1] = s.dipole.secondUsage;
            const int ids[2] = {s.dipole.firstElectrodeId, s.dipole.secondElectrodeId};
            for (int k = 0; k < 2; ++k) {
                // The role goes into the search along with the id, because id 0 names any remote
                // electrode that can serve in that role. Without a spread or a match, Describe
                // gets null and returns a default record.
                Electrode* e = spread ? spread->FindElectrode(ElectrodeRef{ids[k], w.usage[k]}) : nullptr;
                w.electrode[k] = Describe(e);
            }
            w.channel = s.dipole.channel;
            w.doMeasure = !s.dipole.IsCurrent() && IsStatusDoMeasure(s, task);
            out.push_back(w);
        }
        return out;
    }

    // Reads and clears the change flag in one step, so a change is reported once; a second call
    // answers false until the flag is set again.
    bool TakeNewMeasure(ChannelAssignment& ca) override
    {
        const bool changed = ca.IsChanged();
        ca.SetChanged(false);
        return changed;
    }
    void AddExpectedCycles(ChannelAssignment& ca, int cycles) override { ca.minimumCycles += cycles; }
    void AddCycle(ChannelAssignment& ca) override { ca.AddCycle(); }
    // Adds to the running totals instead of replacing them; the missed dipoles go into spareCount.
    void AddTotals(ChannelAssignment& ca, int placed, int freeChannels, int missed) override
    {
        ca.placedCount += placed;
        ca.freeChannelCount += freeChannels;
        ca.spareCount += missed;
    }
    // Appends to the commands already in out. The answer tells whether there is an extra set-up,
    // so it is true even when its device list is empty.
    bool ExtraSwitchEntries(ChannelAssignment& ca, RelayList& out) override
    {
        Measure* m = ca.GetMeasure();
        ExtraSetup* extra = m ? m->GetExtraSetup() : nullptr;
        if (!extra)
            return false;
        out.insert(out.end(), extra->switchDevices.begin(), extra->switchDevices.end());
        return true;
    }
    int InstrumentPoles() override
    {
        Spread* spread = GetActiveSpread();
        return spread ? spread->GetInstrumentPoles() : 0;
    }
    std::vector<SwitchElectrode> SpreadElectrodes() override
    {
        std::vector<SwitchElectrode> out;
        Spread* spread = GetActiveSpread();
        if (!spread)
            return out;
        // The index may have gaps; ids without an electrode are left out, so a position in the
        // result is not an electrode id.
        for (size_t id = 0; id < spread->GetIndexSize(); ++id)
            if (Electrode* e = spread->GetElectrode(int(id)))
                out.push_back(Describe(e));
        return out;
    }
    SwitchElectrode Describe(const Electrode* e) override
    {
        SwitchElectrode d;
        if (!e)
            return d;
        d.electrode = e;
        d.address = e->GetSwitchAddress();
        // The absolute position, with those of the station and cable above it added in, so that
        // electrodes on different cables can be compared.
        d.x = e->GetGridPoint(false).x;
        d.onC1 = e->IsOnInstrumentC1();
        d.onC2 = e->IsOnInstrumentC2();
        // This is the rule for connecting an electrode in a contact test, not IsOkAs, which
        // decides whether it may serve in a dipole.
        d.usableA = e->IsUsableAs(USAGE_A);
        d.usableB = e->IsUsableAs(USAGE_B);
        return d;
    }
};

// What the receiver reads of the assignment it sets itself up for.
class AssignmentReceiverView : public ReceiverMeasureView {
public:
    // Without an assignment out stays untouched and the answer is false; otherwise out is reset
    // first, so nothing of an earlier measure remains in it.
    bool Read(const ChannelAssignment* ca, ReceiverMeasureSetup& out) override
    {
        if (!ca)
            return false;
        const AcqSettings& s = ca->GetAcqSettings();
        out = ReceiverMeasureSetup();
        out.measureId = ca->GetMeasureId();
        out.baseFreqHz = s.BaseFreqHz;
        out.effectiveSampleRateHz = s.GetEffectiveSampleRateHz();
        out.currentLimitHigh = s.CurrentLimit.High;
        for (size_t i = 0; i < ca->GetSlotCount(); ++i) {
            const AssignmentSlot& slot = ca->GetSlot(i);
            if (!slot.setup)
                continue;
            ReceiverMeasureSetup::Slot r;
            // A slot without a channel of its own takes its position: slot 3 with channel -1
            // becomes index 3.
            r.index = slot.channel >= 0 ? slot.channel : int(i);
            // A range given by the protocol is kept; otherwise the channel
            // starts at its default range and ranges itself.
            r.rangeId = slot.setup->dipole.rangeIdSet ? slot.setup->dipole.rangeId : -1;
            r.lock = slot.setup->dipole.rangeIdSet;
            out.slots.push_back(r);
        }
        ExtraSetupData extra;
        ca->GetExtraSetup(extra);
        out.connectionBits = extra.connectionFlags;
        // The flag decides, not the id: with hasRangeId12 false, -1 goes out unlocked even if
        // rangeId12 holds a number. The current monitor below follows the same rule.
        out.txURangeId = extra.hasRangeId12 ? extra.rangeId12 : -1;
        out.txULock = extra.hasRangeId12;
        out.txIRangeId = extra.hasRangeId13 ? extra.rangeId13 : -1;
        out.txILock = extra.hasRangeId13;
        if (Measure* m = ca->GetMeasure())
            if (ExtraSetup* e = m->GetExtraSetup()) {
                // Set for an extra set-up without texts too, so an empty text list does not mean
                // that there is none.
                out.measureHasExtraSetup = true;
                for (const std::string& t : e->externTexts)
                    out.externTexts.push_back(wxString::FromUTF8(t));
            }
        return true;
    }
    void SetMultimeterMode(ChannelAssignment*, int) override {}
};

// Storage's interfaces are cast to the concrete classes of measurement. An object of another class
// is not an error: the queries and Init answer false and the other calls do nothing.
class ProtocolInstrumentCalls : public InstrumentMeasureCalls {
public:
    bool IsMeasureRunning() override { return MeasureMgr::IsRunning(); }
    bool SpreadHasPositions(ISpread& spread) override
    {
        auto* s = dynamic_cast<Spread*>(&spread);
        return s && s->HasPositions();
    }
    void ResetSpreadStatus(ISpread& spread, bool all) override
    {
        if (auto* s = dynamic_cast<Spread*>(&spread))
            s->ResetStatus(all);
    }
    bool InitProtocol(IProtocol& protocol) override
    {
        auto* p = dynamic_cast<Protocol*>(&protocol);
        return p && p->Init();
    }
    void ApplyUserSelection(UserSelection& selection, ISpread& spread) override
    {
        // Done before the tests, so the selection is rewound even when nothing can be applied.
        // After that one entry, the current one, is applied and not the whole selection.
        selection.Rewind();
        auto* s = dynamic_cast<Spread*>(&spread);
        if (selection.IsEmpty() || !s)
            return;
        if (UserSelectEntry* entry = selection.GetCurrent())
            s->ApplyAction(*entry);
    }
    void SyncronizeProtocolWithTask(IProtocol& protocol, Task& task) override
    {
        if (auto* p = dynamic_cast<Protocol*>(&protocol))
            p->SyncronizeWithCurrentTask(&task);
    }
};

class ManagerCalls : public MeasureManagerCalls {
public:
    void MakeProjectActive() override { MeasureMgr::MakeProjectActive(); }
    // Storage activates a task with the instrument lock free (its callers,
    // the window among them, may not hold it across the activation): the
    // new task goes into the instrument under the lock taken here.
    void MakeTaskActive(int taskId) override
    {
        // A thread that already holds the instrument lock goes straight on under it; any other
        // takes it here and keeps it until the activation has returned.
        if (InstrumentLocker::HeldByThisThread()) {
            MeasureMgr::MakeTaskActive(taskId);
            return;
        }
        InstrumentLocker lock(__FILE__, __LINE__);
        MeasureMgr::MakeTaskActive(taskId);
    }
    void MakeStationActive(int stationId) override { MeasureMgr::MakeStationActive(stationId); }
};

// The seams keep plain addresses of these objects, so they must live as long as the program and
// not inside a function.
AssignmentSwitchCalls g_switchCalls;
AssignmentReceiverView g_receiverView;
ProtocolInstrumentCalls g_instrumentCalls;
ManagerCalls g_managerCalls;

} // namespace

// Replaces whatever the seams held before; calling it again only sets the same addresses.
void InstallMeasureRunServices()
{
    g_switchMeasureCallsSeam.Set(&g_switchCalls);
    g_receiverMeasureViewSeam.Set(&g_receiverView);
    g_instrumentMeasureCallsSeam.Set(&g_instrumentCalls);
    g_measureManagerSeam.Set(&g_managerCalls);
}

// Each seam is compared first, so a replacement set by someone else since the installation stays
// in place. The seams are emptied in the reverse order of installation.
void RemoveMeasureRunServices()
{
    if (GetMeasureManagerCalls() == &g_managerCalls)
        g_measureManagerSeam.Set(nullptr);
    if (GetInstrumentMeasureCalls() == &g_instrumentCalls)
        g_instrumentMeasureCallsSeam.Set(nullptr);
    if (GetReceiverMeasureView() == &g_receiverView)
        g_receiverMeasureViewSeam.Set(nullptr);
    if (GetSwitchMeasureCalls() == &g_switchCalls)
        g_switchMeasureCallsSeam.Set(nullptr);
}

} // namespace korvalin
