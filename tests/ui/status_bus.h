/*
 * Lets a test choose the status text a communication bus reports: the test writes the public text
 * member and GetStatusText hands it back unchanged. The other overrides do nothing or give fixed
 * answers, so the bus counts as enabled and ready, discovers no address and is not a log device.
 */
#ifndef KORVALIN_TESTS_UI_STATUS_BUS_H
#define KORVALIN_TESTS_UI_STATUS_BUS_H

#include "hw/communication_bus.h"

namespace korvalin::test {

// The status text of an external bus, as its worker publishes it.
class StatusBus : public ICommunicationBus {
public:
    // Empty until a test sets it; no method here changes it.
    wxString text;
    bool ThreadCallback() override { return false; }
    void SetError(int) override {}
    void ReportResult(int) override {}
    void ClearErrors() override {}
    wxString GetStatusText() override { return text; }
    void AddHeader(const wxString&) override {}
    void SetEnabled(bool) override {}
    bool IsEnabled() override { return true; }
    bool Discover(const SwitchAddress&) override { return false; }
    void Disable() override {}
    int SelectElectrodes(RelayList&, int) override { return 0; }
    int ElectrodeTestStart() override { return 0; }
    int ElectrodeTestStop() override { return 0; }
    int ConnectTestElectrode(int, const SwitchAddress&) override { return 0; }
    void Prepare() override {}
    bool CheckReady() override { return true; }
    bool IsLogDevice() override { return false; }
};

} // namespace korvalin::test

#endif
