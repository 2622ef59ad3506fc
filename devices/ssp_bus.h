#ifndef KORVALIN_DEVICES_SSP_BUS_H
#define KORVALIN_DEVICES_SSP_BUS_H

// The electrode bus of the external selector units and of the borehole
// sonde on the selector line. It owns the selector driver (which owns the
// protocol link and opens the port) and runs on a polled serial bus whose
// worker only serves the bus's mailbox. Which device hangs on the line is
// learnt from the spread: kind 2 addresses mean selector units, kind 3 the
// sonde. Unit commands never throw: a failure is flagged and surfaces as
// SwitchError at the next CheckReady.
//
// It lives with the instrument devices because the selector driver does;
// the hardware layer knows it only as an ICommunicationBus.

#include "devices/vm4096control.h"
#include "hw/communication_bus.h"
#include "hw/sspbus.h"

namespace korvalin {

class SspBus : public ICommunicationBus, public Rs232Bus {
public:
    explicit SspBus(const char* devicePath);
    ~SspBus() override;

    bool ThreadCallback() override;
    void SetError(int code) override;
    void ReportResult(int result) override { SetError(result); }
    void ClearErrors() override;
    wxString GetStatusText() override;
    void AddHeader(const wxString& text) override;
    void SetEnabled(bool enabled) override { m_enabled = enabled; }
    bool IsEnabled() override { return m_enabled; }
    bool Discover(const SwitchAddress& last) override;
    void Disable() override;
    int SelectElectrodes(RelayList& relays, int unused) override;
    int ElectrodeTestStart() override;
    int ElectrodeTestStop() override;
    int ConnectTestElectrode(int mode, const SwitchAddress& electrode) override;
    void Prepare() override {}
    bool CheckReady() override;
    bool IsLogDevice() override { return m_device.m_kind == SWITCH_KIND_COMMAND; }

    // With the sonde: sets its mode, waits 50 ms, true. Otherwise false, nothing sent.
    bool SetSondeMode(int mode);

    // Opens the shared serial device again at the selector line's settings
    // (the extender port uses it at others).
    void ReopenPort();

    bool IsSonde() const { return m_device.m_kind == SWITCH_KIND_COMMAND; }
    const SwitchAddress& Device() const { return m_device; }
    bool ErrorFlag() const { return m_errorFlag; }
    int ErrorCode() const { return m_errorCode; }
    VM4096Control& Selector() { return m_selector; }

private:
    std::string PortPath() const;

    bool m_enabled = false;
    bool m_errorFlag = false;
    int m_errorCode = 0;
    SwitchAddress m_device{SWITCH_KIND_UNSET, -1, -1, 0, 0, true};
    VM4096Control m_selector;
};

} // namespace korvalin

#endif
