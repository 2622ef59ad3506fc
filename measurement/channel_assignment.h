#ifndef KORVALIN_MEASUREMENT_CHANNEL_ASSIGNMENT_H
#define KORVALIN_MEASUREMENT_CHANNEL_ASSIGNMENT_H

// The working record of one measuring cycle: the measure being measured,
// which set-up sits on which receiver channel and with which polarity, the
// relay commands of the cycle and the acquisition settings. The sequencer
// owns one for the whole run; the protocol loads the next measure into it,
// the switch places the dipoles, the receiver and transmitter set themselves
// up from it and the analyzer asks it per channel for datapoint, mode, range
// and polarity. No lock of its own; calls that reach the task take the
// instrument lock.

#include <vector>

#include "acqbase/acqsettings.h"
#include "hw/switch_records.h"
#include "measurement/measure.h"

namespace korvalin {

struct AssignmentSlot {
    int channel = -1;  // -1: free
    ChannelSetup* setup = nullptr;
    bool reversed = false;  // first electrode on the channel's second input
    bool done = false;      // the error limit is reached in this cycle
};

// Modes of an assignment.
enum AssignmentMode {
    ASSIGNMENT_PROTOCOL = 0,  // placed by the optimizer until nothing is undone
    ASSIGNMENT_REPEAT_1 = 1,  // 1 to 3: repeat as set up, repeatCount times
    ASSIGNMENT_REPEAT_2 = 2,
    ASSIGNMENT_REPEAT_3 = 3,
};

class ChannelAssignment {
public:
    static constexpr int kChannelCount = 14;

    ChannelAssignment();
    virtual ~ChannelAssignment() = default;

    // Forgets the measure, the relay commands, the attempts and the
    // connection flags; mode, repeat count, slots, statistics and settings stay.
    void Reset();
    void SetAcqSettings(const AcqSettings& settings) { m_acqSettings = settings; }
    const AcqSettings& GetAcqSettings() const { return m_acqSettings; }
    void SetMode(int mode) { m_mode = mode; }
    int GetMode() const { return m_mode; }
    void SetRepeatCount(int n) { m_repeatCount = n; }
    int GetRepeatCount() const { return m_repeatCount; }
    void SetMeasure(Measure* measure);
    Measure* GetMeasure() const { return m_measure; }
    void SetExtraSetup(const ExtraSetupData& data) { m_extraSetup = data; }
    // True on the third call since the last reset.
    bool IncrementAttempts();
    int GetAttempts() const { return m_attempts; }
    void SetMeasureId(int id) { m_measureId = id; }
    int GetMeasureId() const { return m_measureId; }
    bool IsChanged() const { return m_changed; }
    void SetChanged(bool changed) { m_changed = changed; }

    // Once per cycle: whether another cycle is to run.
    bool NotAllDone();
    int GetRemainingCount();
    bool HasCurrentDipole() const;
    void AddCycle();
    // The measure's extra set-up (or the default one) with the current
    // window of the acquisition settings.
    void GetExtraSetup(ExtraSetupData& out) const;

    // Switch side.
    void ClearSwitchCommands() { m_switchCommands.clear(); }
    void AddSwitchCommand(const SwitchAddress& address) { m_switchCommands.push_back(address); }
    const std::vector<SwitchAddress>& GetSwitchCommands() const { return m_switchCommands; }
    // The switch fills and reads the list in place.
    RelayList& SwitchCommands() { return m_switchCommands; }
    void ClearChannels();
    void SetChannel(int ch, ChannelSetup* setup, bool reversed);
    size_t GetSlotCount() const { return m_slots.size(); }
    const AssignmentSlot& GetSlot(size_t i) const { return m_slots[i]; }

    // Per channel; ch = -1 means the first slot that holds a set-up.
    ChannelSetup* GetChannelSetup(int ch) const;
    Datapoint* GetDatapoint(int ch) const;
    int GetDatapointId(int ch) const;
    int GetMode(int ch) const;
    double GetModeValue(int ch) const;
    int GetRangeId(int ch) const;
    // Only 0 <= ch < slots.
    bool GetChannelFlag(int ch) const;
    void SetChannelDone(int ch);
    int GetArrayCode() const;

    bool IsAllErrorLimitOk() const;
    // Marks the datapoints of the set-up slots (each once) with status in
    // the active task; their number.
    // the active task; their number. values: the measure's result, stored in
    // the same transaction (may be null).
    int SetAllDatapointsReady(int status, class Result* values = nullptr);
    void SetDatapointReady(int ch, int status);
    void Dump() const;

    // Switch statistics.
    int spareCount = 0;
    int placedCount = 0;
    int freeChannelCount = 0;
    int minimumCycles = 0;
    int cycleCount = 0;
    void ClearStatistics();

private:
    const AssignmentSlot* SlotOf(int ch) const;
    void MarkReady(std::vector<Datapoint*> list, int status, class Result* values = nullptr);

    int m_measureId = -1;
    int m_attempts = 0;
    Measure* m_measure = nullptr;
    int m_repeatCount = 0;
    std::vector<SwitchAddress> m_switchCommands;
    int m_mode = ASSIGNMENT_PROTOCOL;
    ExtraSetupData m_extraSetup;
    bool m_changed = false;
    AcqSettings m_acqSettings;
    std::vector<AssignmentSlot> m_slots;
};

} // namespace korvalin

#endif
