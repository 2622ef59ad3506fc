#ifndef KORVALIN_UI_PAGES_INSTRUMENT_GPS_PAGE_H
#define KORVALIN_UI_PAGES_INSTRUMENT_GPS_PAGE_H

// The GPS page: where positions come from (the internal receiver or one on
// the end panel's USB port) and the last fix. While shown, it checks once a
// period which serial device belongs to the chosen source and moves the GPS
// reader there when that changes.

#include "ui/ui_event_binding.h"
#include "ui/zel_page.h"

#include <wx/timer.h>

class wxTextCtrl;

namespace korvalin {

class ChoiceSetting;
class ChoiceTextPanel;

class GPSPage : public ZelPage {
public:
    static constexpr int kId = 7061;
    static constexpr int kChoiceId = 1;
    static constexpr const char* kInternalDevice = "/dev/ttyS3";
    static constexpr const char* kUsbDevice = "/dev/ttyUSB0";
    static constexpr const char* kAcmDevice = "/dev/ttyACM0";

    explicit GPSPage(wxWindow* category);
    ~GPSPage() override;

    wxWindow* CreatePageWindow() override;
    void OnEnter() override;
    void OnExit() override;

    void UpdateInfo();
    void CheckForChangeInGps();

    ChoiceSetting* GetSourceChoice() const;
    wxTextCtrl* GetInfoText() const;
    const wxString& DeviceInUse() const { return m_deviceInUse; }
    const wxTimer& GetCheckTimer() const { return m_timer; }
    int GetUpdatePeriodMs() const { return m_periodMs; }

private:
    ChoiceTextPanel* m_panel = nullptr;
    wxTimer m_timer;
    int m_periodMs = 1000;
    wxString m_deviceInUse;
    UIEventBinding m_updates;
};

} // namespace korvalin

#endif
