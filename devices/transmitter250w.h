#ifndef KORVALIN_DEVICES_TRANSMITTER250W_H
#define KORVALIN_DEVICES_TRANSMITTER250W_H

// The instrument's 250 W current source, reached over the transmitter link.
// It loads the limits, runs the controller's automatic current set-up, switches
// the current on and off and reverses it at the phase instants, turns status
// faults into exceptions, runs the electrode contact test current and reports
// the measured output for the result records. Every call comes with the
// phase-objects lock held.

#include "devices/transmitter.h"
#include "hw/txspi.h"

#include <memory>

namespace korvalin {

class K7Transmitter : public Transmitter {
public:
    static constexpr const char* kDevicePath = "/dev/spidev0.1";

    explicit K7Transmitter(const char* devicePath, std::unique_ptr<TxReadyLine> readyLine = nullptr);
    ~K7Transmitter() override;

    bool FillInfo(int dataType, int index, ChannelInfo& info) const override;
    bool IsSetupPending() override { return setupPending; }
    bool SetupCurrent(ChannelAssignment* ca) override;
    double GetMaxPower() override;
    bool HasAutoSetup() override { return true; }
    bool ElectrodeTestStart(ChannelAssignment* ca) override;
    bool ElectrodeTestStop() override;
    bool ElectrodeTestCheck(ChannelAssignment* ca, ElectrodeTestResult* result, Project* project) override;
    void Standby() override;
    void SwitchOff() override { Standby(); }
    void Restart() override;
    bool IsReady() override;
    bool Poll() override;
    wxString GetProductText() override { return link.GetProductText(); }
    wxString GetSoftwareVersionText() override { return link.GetSoftwareVersionText(); }
    bool CheckReady() override { return link.ReadReady(); }
    bool IsFastMode() override { return link.IsFastMode(); }
    void SyncSignal(ChannelAssignment* ca, int phaseType, int ps, int markId) override;
    void DoPhaseAction(ChannelAssignment* ca, int phaseType) override;

    // Sets a current up outside a sequence (remote console); the status word.
    std::uint32_t SetupCurrentFromState(const TxLimits& state);
    void ReadExtraValues();

    TxSpi& Link() { return link; }
    std::uint32_t GetSetupStatus() const { return setupStatus; }
    std::uint32_t GetFaultStatus() const { return faultStatus; }
    bool UsesMarginSetting() const override { return useMarginSetting; }
    bool UsesPowerLossSetting() const override { return usePowerLossSetting; }
    bool UsesVoltageRegulatorGain() const { return useVoltageRegulatorGain; }
    double GetVoltageRegulatorGain() const { return voltageRegulatorGain; }
    const PhaseTiming& GetSetupTiming() const { return setupTiming; }

private:
    void SendLimits(double marginLow);
    void SetExtOutKeep(unsigned char send);
    void SetExtOutIdle();
    void ReportNoCurrent(std::uint32_t status);

    TxSpi link;
    PhaseTiming setupTiming;
    std::uint32_t setupStatus = 0;
    std::uint32_t faultStatus = 0;
    bool useMarginSetting = false;
    bool usePowerLossSetting = false;
    bool useVoltageRegulatorGain = false;
    double voltageRegulatorGain = 0.6;
    std::int32_t extraRaw27 = 0, extraValue27 = 0;
    std::int32_t extraRaw28 = 0, extraValue28 = 0;
};

} // namespace korvalin

#endif
