#ifndef KORVALIN_DEVICES_TRANSMITTER_H
#define KORVALIN_DEVICES_TRANSMITTER_H

// The output channel that drives current into the ground through the current
// electrodes, with what every transmitter has: the requested state and limit
// windows, the output-current bookkeeping, the on-time stopwatch, fixed
// currents and current ranges. One transmitter exists at a time; PhaseObjects
// holds it and every user reaches it under the phase-objects lock.

#include "devices/channel.h"
#include "devices/phase_timing.h"

#include <wx/string.h>

#include <list>
#include <vector>

namespace korvalin {

class Project;

// Limit types shared with the transmitter link's limit indexes.
enum TxLimitType { kLimitCurrent = 0, kLimitVoltage = 1, kLimitPower = 2, kLimitPowerLoss = 4, kLimitMargin = 5,
                   kLimitRegulatorGain = 6 };

struct TxLimits {
    double requestedCurrent = 0.001;
    double autoSetupValue = 0.0;
    int polarity = 1;
    double voltageLow = 0, voltageHigh = 600;
    double currentLow = 0.0005, currentHigh = 2.5;
    double powerLow = 0, powerHigh = 250;
    double powerLossLow = 10, powerLossHigh = 25;
    double marginLow = 1.0, marginHigh = 1.12;
    double measuredVoltage = 0;
    double measuredCurrent = 0;

    double GetLimit(int type, bool low) const;
    void SetLimit(int type, bool low, double value);
    void Init(double requested);
    wxString Dump() const;
    void SetPolarity(int p) { polarity = p; }
};

struct FixedCurrent {
    double current;
    int rangeId;
};
using FixedCurrentList = std::vector<FixedCurrent>;

class CurrentRange : public Range {
public:
    CurrentRange(int rangeId, double maxCurrent, double maxVoltage, double maxPower, double fsr);
    double GetFsr() const override { return fsr; }
    void ResetConfig() override {}
    wxString GetConfigBasePath() const override { return "/Transmitter"; }
    bool IsTransmitterRange() const { return true; }
    double GetMaxCurrent(double load) const;
    double GetVoltageLimitedCurrent(double load) const { return maxVoltage / load; }

    double maxCurrent;
    double fsr;
    double maxVoltage;
    double maxPower;
};

// Contact-test result of one electrode: the codes of the test records,
// 1 "Fatal", 2 "Fail", 3 "Bad", 4 "OK".
struct ElectrodeTestResult {
    std::uint32_t status = 0;
    int code = 0;
    double resistance = 0;
    double current = 0;
    int positionId = -1;
};

class Transmitter : public OutputChannel {
public:
    explicit Transmitter(const wchar_t* name);
    ~Transmitter() override;

    virtual bool IsSetupPending();
    virtual bool SetupCurrent(ChannelAssignment* ca);
    virtual double GetMaxPower() { return 10.0; }
    virtual bool HasCurrentMonitor() { return false; }
    virtual bool HasAutoSetup() { return false; }
    virtual void GetCurrentRanges(std::list<ChannelRangeRecord>& out) const { out.push_back(MakeRangeRecord()); }
    virtual bool ElectrodeTestStart(ChannelAssignment* ca) { (void)ca; return true; }
    virtual bool ElectrodeTestStop() { return true; }
    virtual bool ElectrodeTestCheck(ChannelAssignment* ca, ElectrodeTestResult* result, Project* project)
    {
        (void)ca; (void)result; (void)project;
        return true;
    }
    virtual void Standby() {}
    virtual void SwitchOff() {}
    virtual void Restart() {}
    virtual bool IsReady() { return true; }
    virtual bool Poll() { return true; }
    virtual wxString GetProductText() { return wxString(); }
    virtual wxString GetSoftwareVersionText() { return wxString(); }
    virtual bool CheckReady() { return true; }
    virtual bool IsFastMode() { return false; }
    // Whether the load-variation-margin and the allowed-power-loss limits
    // are in use on this transmitter (the settings pages show their rows).
    virtual bool UsesMarginSetting() const { return false; }
    virtual bool UsesPowerLossSetting() const { return false; }

    TxLimits& Limits() { return limits; }
    const TxLimits& Limits() const { return limits; }
    double GetOutputCurrent() const { return outputCurrent; }
    int GetSelectedCurrentId() const { return selectedCurrentId; }
    bool IsOn() const { return isOn; }
    void SetOnState(bool on);
    long GetOnTimeMs() const;
    long GetOffTimeMs() const;
    Clock::TimePoint GetTxOnTimeMsDelay(double ms) const;
    double GetMaxCurrent(double load, int& rangeId) const;
    bool ClampCurrent(double& current, bool clampHigh, bool raiseLow) const;
    int FindValidCurrentRange(double& current, double load) const;
    bool SelectCurrentFromList(double request, bool exact);
    FixedCurrentList& FixedCurrents() { return fixedCurrents; }
    void RequestRestart() { restartRequested = true; }
    bool IsRestartRequested() const { return restartRequested; }

protected:
    TxLimits limits;
    double outputCurrent = 0.0;
    int selectedCurrentId = 0;
    Clock::TimePoint stopwatchStart{};
    PhaseTiming onTimeStamps;
    bool isOn = false;
    bool restartRequested = false;
    bool setupPending = false;
    bool reloadLimits = false;
    FixedCurrentList fixedCurrents;
};

// Puts the transmitter of PhaseObjects to standby when the scope ends, unless
// released: a measurement that ends by an exception never leaves current on.
class TransmitterOffGuard {
public:
    TransmitterOffGuard() = default;
    ~TransmitterOffGuard();
    TransmitterOffGuard(const TransmitterOffGuard&) = delete;
    TransmitterOffGuard& operator=(const TransmitterOffGuard&) = delete;
    void Release() { released = true; }

private:
    bool released = false;
};

} // namespace korvalin

#endif
