#ifndef KORVALIN_DEVICES_SWITCH_CALLS_H
#define KORVALIN_DEVICES_SWITCH_CALLS_H

// What the relay-board switch needs of the measurement subsystem: the
// channel assignment of the running measure (its relay list, channel slots,
// counters, the current Measure's set-ups with their electrodes), the spread's
// electrodes for the contact test, and the allocation optimizer that places
// potential dipoles on receiver channels. The measurement subsystem installs
// both at start-up; tests install fakes. The switch sees the measurement
// objects only as opaque pointers.

#include "core/scoped_install.h"
#include "hw/switch_records.h"

#include <functional>
#include <memory>
#include <vector>

namespace korvalin {

class ChannelAssignment;
struct ChannelSetup;
class Electrode;

// One receiver channel's two inputs on the relay matrix (board 4: no relay board).
struct ChannelAllocation {
    int enabled = 1;
    int boardA = 0;
    int rowA = 0;
    int boardB = 0;
    int rowB = 0;
    int channel = 0;
    bool operator==(const ChannelAllocation& o) const
    {
        return enabled == o.enabled && boardA == o.boardA && rowA == o.rowA && boardB == o.boardB && rowB == o.rowB &&
               channel == o.channel;
    }
};

// The allocation optimizer, one per switch, called once per optimised cycle
// in the order of its operations below.
class ChannelPlacement {
public:
    virtual ~ChannelPlacement() = default;
    // The spread's instrument-pole state, set before every Reset.
    virtual void SetPoleMode(int poleMode) = 0;
    virtual void Reset() = 0;
    // 4, 8 or 12: the class of channel orderings to try.
    virtual void SetConfiguration(int type) = 0;
    virtual void AddAllocation(const ChannelAllocation& allocation) = 0;
    virtual void AddDipole(const SwitchAddress& first, const SwitchAddress& second, const ChannelSetup* setup) = 0;
    // Number of placements made.
    virtual int Optimize() = 0;
    // Appends the relay entries of the placement (nothing for null).
    virtual void CopyResult(RelayList* list) = 0;
    virtual const ChannelSetup* FindSetupOfChannel(int channel) = 0;
    virtual bool IsChannelReversed(int channel) = 0;
};

using ChannelPlacementFactory = std::function<std::unique_ptr<ChannelPlacement>()>;
// The factory the switch makes its optimizer with (not owned); null: none.
inline Seam<const ChannelPlacementFactory> g_channelPlacementFactorySeam;
std::unique_ptr<ChannelPlacement> MakeChannelPlacement();

// Electrode usages of a set-up.
enum ElectrodeUsage { kUsageA = 1, kUsageB = 2, kUsageM = 3, kUsageN = 4 };

// An electrode as the switch sees it.
struct SwitchElectrode {
    const Electrode* electrode = nullptr; // null: not found in the task
    SwitchAddress address;
    double x = 0;
    bool onC1 = false;
    bool onC2 = false;
    bool usableA = false;
    bool usableB = false;
    bool UsableAs(int usage) const { return usage == kUsageA ? usableA : usage == kUsageB ? usableB : false; }
};

// One channel set-up of the current Measure.
struct SwitchSetup {
    const ChannelSetup* setup = nullptr;
    int usage[2] = {0, 0};
    SwitchElectrode electrode[2];
    int channel = -1; // requested receiver channel; negative: any
    bool doMeasure = true;
};

class SwitchMeasureCalls {
public:
    virtual ~SwitchMeasureCalls() = default;
    // 0 protocol measure, 1..3 counted repetitions, other values: no switching.
    virtual int Mode(ChannelAssignment& ca) = 0;
    virtual RelayList& Relays(ChannelAssignment& ca) = 0;
    // All 14 channel slots to index -1, no set-up, flags 0.
    virtual void ResetChannelSlots(ChannelAssignment& ca) = 0;
    virtual void SetChannel(ChannelAssignment& ca, int channel, const ChannelSetup* setup, bool reversed) = 0;
    // The current Measure's set-ups in order (empty without a Measure).
    virtual std::vector<SwitchSetup> Setups(ChannelAssignment& ca) = 0;
    // The new-measure flag; cleared by the call.
    virtual bool TakeNewMeasure(ChannelAssignment& ca) = 0;
    virtual void AddExpectedCycles(ChannelAssignment& ca, int cycles) = 0;
    virtual void AddCycle(ChannelAssignment& ca) = 0;
    virtual void AddTotals(ChannelAssignment& ca, int placed, int freeChannels, int missed) = 0;
    // The switch entries of the current Measure's extra set-up; false without one.
    virtual bool ExtraSwitchEntries(ChannelAssignment& ca, RelayList& out) = 0;
    // Spread::GetInstrumentPoles of the active spread (0 without one).
    virtual int InstrumentPoles() = 0;
    // The active spread's electrodes in spread order.
    virtual std::vector<SwitchElectrode> SpreadElectrodes() = 0;
    virtual SwitchElectrode Describe(const Electrode* electrode) = 0;
};

// Installed by the measuring road (not owned); null: none.
inline Seam<SwitchMeasureCalls> g_switchMeasureCallsSeam;
inline SwitchMeasureCalls* GetSwitchMeasureCalls() { return g_switchMeasureCallsSeam.Get(); }
using ScopedSwitchMeasureCalls = ScopedInstall<g_switchMeasureCallsSeam>;

} // namespace korvalin

#endif
