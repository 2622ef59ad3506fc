#ifndef KORVALIN_DEVICES_VM4096CONTROL_H
#define KORVALIN_DEVICES_VM4096CONTROL_H

// The driver of the external electrode selector units ("VM40-96", 64
// electrodes each, chained and addressed 1, 2, 3 ...) and of the borehole
// logging sonde on the selector line. Electrode-level operations become
// selector-protocol requests, each waited for with a fixed time-out.
// A result of 0 means success throughout.

#include "hw/switch_records.h"
#include "hw/vm_ssp.h"

#include <cstdint>
#include <memory>

namespace korvalin {

class wxSerialPort;

class ElectrodeSwitcher {
public:
    virtual void Open() {}
    virtual int rebootDevice(int expectedUnits) { (void)expectedUnits; return 0; }
    virtual void ResetLink() {}
    virtual int Reset() { return 0; }
    virtual int GetNumberOfElectrodes() { return 0; }
    virtual void Close() {}
    virtual void Refresh() {}
    virtual int GetNumberOfUnits() { return 0; }
    virtual int GetState() { return 0; }
    virtual int ConnectAllWith(int lineIndex) { (void)lineIndex; return 0; }
    virtual int ResetConnections() { return DisconnectAll(); }
    virtual int Select(SwitchCommand& command) { (void)command; return 0; }
    virtual int ConnectElectrode(int code, int electrode) { (void)code; (void)electrode; return 0; }
    virtual int DisconnectAll() { return 0; }
    virtual int DisconnectElectrode(int electrode) { (void)electrode; return 0; }
    virtual int ConnectAllToC2(bool linkPotentialLines) { (void)linkPotentialLines; return 0; }
    virtual int ElectrodeTestSelect(int electrode) { (void)electrode; return 0; }
    virtual int ElectrodeTestStop() { return 0; }
    virtual ~ElectrodeSwitcher() = default;
};

class VM4096Control : public ElectrodeSwitcher, public SspNotificationReceiver {
public:
    // Time-outs of the requests, in milliseconds.
    static constexpr int TIMEOUT_UNIT = 5000;
    static constexpr int TIMEOUT_LONG = 15000;   // enumerate, sonde information, all-to-C2, self-test
    static constexpr int TIMEOUT_SONDE_MODE = 2000;
    static constexpr int TIMEOUT_SAVE = 4000;    // serial number, temperature scaling
    static constexpr double DEFAULT_TEMPERATURE_FACTOR = 53.81204495;
    static constexpr double DEFAULT_TEMPERATURE_OFFSET = 31.7;

    // On a device path: the driver makes and owns its port; the link opens it.
    VM4096Control(const char* devicePath, bool sonde);
    // On a port owned by the caller (the selector bus); the link opens it.
    VM4096Control(wxSerialPort* port, bool sonde);
    ~VM4096Control() override;
    VM4096Control(const VM4096Control&) = delete;
    VM4096Control& operator=(const VM4096Control&) = delete;

    int rebootDevice(int expectedUnits) override;
    void ResetLink() override;
    int Reset() override;
    int GetNumberOfElectrodes() override { return m_unitsFound * SELECTOR_UNIT_ELECTRODES; }
    void Refresh() override {}
    int GetNumberOfUnits() override { return m_unitsFound; }
    int ConnectAllWith(int lineIndex) override;
    int Select(SwitchCommand& command) override;
    int ConnectElectrode(int code, int electrode) override;
    int DisconnectAll() override;
    int DisconnectElectrode(int electrode) override;
    int ConnectAllToC2(bool linkPotentialLines) override;
    int ElectrodeTestSelect(int electrode) override;
    int ElectrodeTestStop() override;
    virtual int SetAlarm(int value);

    int ReadDeviceInfo();
    int SetSondeMode(int mode);
    int GetSondeMode() const { return m_sondeMode; }
    int GetTemperatureScaling(double& offset, double& factor);
    int SaveCalibrationData(double offset, double factor);
    double ConvertTemperature(double raw);

    int SelfTest(int electrode);
    int SetPotentialLink(int value);
    int GetErrorCode(uint32_t& code, int& unit) const;
    int SetSerialNumber(uint32_t value);

    // 0 or the failure of the unit command (the link state stays unknown).
    int LinkPotentialLines(bool force);
    int UnlinkPotentialLines(bool broadcast, bool force);

    void OnPowerOn(int address) override;
    void OnMasterReset(int address) override;

    bool IsSonde() const { return m_sonde; }
    void SetSonde(bool sonde) { m_sonde = sonde; }
    int GetTestedElectrode() const { return m_testedElectrode; }
    bool PotentialLinesLinked() const { return m_potentialLinked; }
    int ExpectedUnits() const { return m_expectedUnits; }
    bool ScalingValid() const { return m_scalingValid; }
    VMSimpleSerialProtocol& Link() { return *m_link; }

    // Connection code for each switch line 0..9.
    static const uint8_t kLineCodes[SELECTOR_LINES];

private:
    int Request(int unit, uint16_t command, const void* payload, size_t length, int timeoutMs);
    int Request16(int unit, uint16_t command, uint16_t value, int timeoutMs);
    int SendElectrodeCommand(int electrode, uint8_t code);

    std::unique_ptr<wxSerialPort> m_ownPort;
    const uint8_t* m_lineCodes = kLineCodes;
    int m_expectedUnits = 0;
    std::unique_ptr<VMSimpleSerialProtocol> m_link;
    int m_unitsFound = 0;
    bool m_potentialLinked = false;
    int m_testedElectrode = -1; // -1 none, -2 all on C2, else the electrode on C1
    bool m_sonde = false;
    int m_sondeMode = 0;
    double m_temperatureFactor = DEFAULT_TEMPERATURE_FACTOR;
    double m_temperatureOffset = DEFAULT_TEMPERATURE_OFFSET;
    bool m_scalingValid = false;
};

} // namespace korvalin

#endif
