#ifndef KORVALIN_MEASUREMENT_MEASURE_H
#define KORVALIN_MEASUREMENT_MEASURE_H

// The records that carry one measure of a protocol through the system: its
// dipoles (storage's Dipole and ChannelSetup, which the datapoint tables
// share), the measure with its set-ups in file order and its optional extra
// set-up of receiver, switch and external-meter overrides. Every operation
// that needs the spread takes the active task and does nothing, or answers
// false, without one.

#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "hw/switch_records.h"
#include "storage/datapoint.h"

namespace korvalin {

class Task;

// Channel requests of a dipole besides a fixed zero-based channel.
enum ChannelRequest {
    CHANNEL_AUTOMATIC = -2,   // the optimizer chooses
    CHANNEL_REMAINING = -3,
    CHANNEL_ALL = -4,
};

// A dipole as the protocol gives it: A/B when isCurrent, else M/N; no range
// id, no name, no mode.
Dipole MakeDipole(int e1, int e2, bool isCurrent, int channel);
ChannelSetup MakeChannelSetup(int e1, int e2, bool isCurrent, int channel);

// Both electrodes found and able to serve in the roles of their positions
// (A/B or M/N); false for a dipole that is neither kind.
bool DipoleElectrodesOk(const Dipole& dipole, Task* task);

// A potential set-up, not skipped, with usable electrodes and a datapoint
// (if linked) that is measurable and of a mode the protocol runs.
bool IsStatusDoMeasure(const ChannelSetup& setup, Task* task);
// "(CS Wait)  M3 N4(#2) Name:...)" and the datapoint's description.
wxString ChannelSetupText(const ChannelSetup& setup, Task* task);
void DumpChannelSetup(const ChannelSetup& setup, Task* task);

struct LimitWindow {
    double low = 0.0;
    double high = 0.0;
};

// Connection flags of the external meter.
enum ConnectionFlag {
    CONNECTION_4096 = 1,
    CONNECTION_125 = 2,
    CONNECTION_REF = 8,
};

struct ExtraSetupData {
    double expectedValue = 0.0;
    int connectionFlags = 0;
    int rangeId12 = -1;  // receiver channel 12: transmitter voltage monitor
    bool hasRangeId12 = false;
    int rangeId13 = -1;  // receiver channel 13: transmitter current monitor
    bool hasRangeId13 = false;
    LimitWindow currentLimit;

    const LimitWindow& GetCurrentLimit() const { return currentLimit; }
    void SetCurrentLimit(double low, double high) { currentLimit = LimitWindow{low, high}; }
};

struct ExtraSetup {
    std::vector<SwitchAddress> switchDevices;  // appended to the measure's relay commands
    ExtraSetupData data;
    std::vector<std::string> externTexts;  // the receiver looks for "voltmeter", "current", "low"
};

class Measure {
public:
    Measure() = default;
    Measure(Measure&&) = default;
    Measure& operator=(Measure&&) = default;
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;

    // Takes ownership; a measure holds one extra set-up, and a second one
    // replaces the first.
    void SetExtraSetup(std::unique_ptr<ExtraSetup> extra);
    ExtraSetup* GetExtraSetup() const { return m_extraSetup.get(); }
    // Empties the set-ups and drops the extra set-up.
    void Clear();

    bool HasCurrentDipole() const;
    // Without check every potential set-up; with check 0 when a current
    // dipole cannot be used, else the potential set-ups with usable
    // electrodes whose datapoint is not done.
    int CountDipolesToMeasure(Task* task, bool check) const;
    bool HasUndoneDipoles(Task* task) const;
    // One use on the electrodes of every potential set-up still to measure
    // and, when there is one, on the current electrodes; their number.
    int AddElectrodeUsage(Task* task);
    bool ReleaseCurrentElectrodes(Task* task);
    wxString DumpText(Task* task) const;
    void Dump(Task* task) const;

    // Links every potential set-up to the datapoint of the current dipoles
    // followed by its own, made here or shared through map by its key.
    static void GetAllDatapoints(Measure& measure, IDatapointProtocol::DatapointMap& map, Task* task);

    std::vector<ChannelSetup> setups;

private:
    bool CurrentDipolesOk(Task* task) const;

    std::unique_ptr<ExtraSetup> m_extraSetup;
};

using MeasureList = std::vector<std::unique_ptr<Measure>>;

void DumpMeasures(const MeasureList& measures, Task* task);
int CountDipolesOfMeasures(const MeasureList& measures, Task* task, bool check);

} // namespace korvalin

#endif
