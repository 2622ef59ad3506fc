/*
 * Polls for serial devices and keeps the chosen source, the stored device name and the GPS reader
 * in step. Timer ticks and changes of the row both lead to CheckForChangeInGps, which reconnects
 * only when the wanted device differs from m_deviceInUse. The position text has its own path, from
 * GPS update notices to UpdateInfo. OnEnter starts both the notices and the timer, and OnExit ends
 * both.
 */
#include "ui/pages/instrument/gps_page.h"

#include "core/config_keys.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/gps.h"
#include "devices/meters.h"
#include "hw/sysio.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/pages/instrument/choice_text_panel.h"

#include <wx/artprov.h>
#include <wx/textctrl.h>

namespace korvalin {

namespace {
// These are the client data of the row's two entries, so the selection can be compared with them
// directly.
enum Source { kInternal = 0, kExternal = 1 };

// Any other stored name, an empty one included, makes the constructor select the internal source.
bool IsExternalDevice(const wxString& device)
{
    return device == GPSPage::kUsbDevice || device == GPSPage::kAcmDevice;
}

HelpItems GpsHelpItems()
{
    return {
        {"GPS",
         "Select the source of GNSS positional data: either the internal antenna or take positions from an "
         "external GNSS via the USB port on the end-panel of the instrument. This page also shows additional "
         "information about the positioning data which expands upon the information provided by the GPS icon on "
         "the status bar:",
         wxString(zelART_HELP_GPS_STATUS_ICONS)},
        {"TIP",
         "The internal receiver gives better positions when the instrument stands upright. The screen can be "
         "mirrored and controlled over Wi-Fi with a VNC viewer. An external receiver must send GGA sentences, "
         "preferably once a second. Its serial settings are found automatically; otherwise use 9600 to 115200 "
         "baud, 8 data bits, 1 stop bit, no parity and no flow control.",
         wxString()},
        {"VNC Operation",
         "Connect a VNC viewer to the address shown on the Welcome or Network tab. The connection is not "
         "encrypted.",
         wxString()},
    };
}
} // namespace

GPSPage::GPSPage(wxWindow* category)
    : ZelPage(category, kId, strid::GPS_LABEL, wxArtProvider::GetBitmap("zelART_MAIN_MENU_GPS_GLOBE", "wxART_OTHER_C"),
              wxArtProvider::GetBitmap("zelART_TAB_ICONS_GPS_GLOBE", "wxART_OTHER_C"), true),
      m_timer(this), m_updates(zelEVT_GPS_UPDATE, [this] { UpdateInfo(); })
{
    wxString stored;
    {
        ConfigLock lock;
        m_periodMs = ReadConfig(lock, keys::kUIGPSPageUpdatePeriodMs);
        stored = ReadConfig(lock, keys::kGPSDevice);
    }
    if (m_periodMs <= 0)
        m_periodMs = 1000; // a timer without pause would hold the main thread
    // GetSourceChoice gives null until CreatePageWindow has made the panel, so the content must be
    // built before the selection is set.
    CreateAndSetPageSizer(true);
    // The source shown is the one in use: an external receiver stored at the
    // last run stays chosen.
    GetSourceChoice()->SetSelectionByClientData(IsExternalDevice(stored) ? kExternal : kInternal, 0);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { CheckForChangeInGps(); });
    Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { CheckForChangeInGps(); }, kChoiceId);
    BindHelpKey(this, GpsHelpItems);
}

GPSPage::~GPSPage()
{
    // Covers a page destroyed while it is shown, when OnExit may not have stopped the timer.
    m_timer.Stop();
}

wxWindow* GPSPage::CreatePageWindow()
{
    m_panel = new ChoiceTextPanel(this, kChoiceId, wxT("GPS"),
                                  {{GetStr(strid::INTERNAL_GPS), kInternal}, {GetStr(strid::EXTERNAL_GPS), kExternal}},
                                  wxID_ANY);
    return m_panel;
}

ChoiceSetting* GPSPage::GetSourceChoice() const
{
    return m_panel ? m_panel->Choice() : nullptr;
}

wxTextCtrl* GPSPage::GetInfoText() const
{
    return m_panel ? m_panel->Text() : nullptr;
}

void GPSPage::OnEnter()
{
    ZelPage::OnEnter();
    // The reader runs on the stored device: the first check must not
    // restart it there.
    if (m_deviceInUse.empty() && GPS::Instance())
        m_deviceInUse = ReadConfig(keys::kGPSDevice);
    // Fills the text at once, so that the page does not wait for the next update notice.
    UpdateInfo();
    m_updates.Bind();
    m_timer.Start(m_periodMs, wxTIMER_CONTINUOUS);
}

void GPSPage::OnExit()
{
    ZelPage::OnExit();
    m_updates.Unbind();
    m_timer.Stop();
}

void GPSPage::UpdateInfo()
{
    // The text control has no fixed id and is reached through the panel. ChangeValue sends no text
    // event, unlike SetValue.
    GpsPosition fix;
    GPS::GetPosition(fix);
    if (wxTextCtrl* text = GetInfoText())
        text->ChangeValue(wxT("Position ") + fix.GetPositionText() + wxT("\n") + fix.GetFixText() + wxT("\n") +
                          fix.GetErrorText() + wxT("\n") + fix.GetTimeText());
}

void GPSPage::CheckForChangeInGps()
{
    // Devices are looked for only while the page is shown.
    if (!m_WasEntered)
        return;
    const int source = GetSourceChoice()->GetSelectedClientDataAsInt();
    const bool usb = sysio::Exists(kUsbDevice);
    const bool acm = sysio::Exists(kAcmDevice);
    // Runs again at each tick while no external device is present. The stored device name is left
    // alone. Clearing m_deviceInUse makes a receiver plugged in while the page stays open count as
    // a change: wanted is then /dev/ttyUSB0, the device in use is empty, and the reader connects.
    if (source == kExternal && !usb && !acm) {
        GPS::Disconnect();
        if (wxTextCtrl* text = GetInfoText())
            text->ChangeValue(GetStr(strid::NO_EXTERNAL_GPS_CONNECTED));
        Meters::Instance().Update(kMeterGps, 0);
        m_deviceInUse.clear();
        return;
    }
    // The USB name wins when both external devices exist. With the external source and only the
    // ACM device present, wanted is /dev/ttyACM0; with the internal source it is /dev/ttyS3
    // whatever is plugged in. The last fallback is not used for an external source, as that case
    // has returned above.
    const wxString external = usb ? kUsbDevice : acm ? kAcmDevice : kInternalDevice;
    const wxString wanted = source == kExternal ? external : wxString(kInternalDevice);
    if (wanted == m_deviceInUse)
        return;
    // The name is stored before the reader restarts because Connect is not given it and the reader
    // runs on the stored device. Setting m_deviceInUse afterwards keeps the next tick from
    // reconnecting to the same device.
    WriteConfig(keys::kGPSDevice, wanted);
    GPS::Disconnect();
    GPS::Connect(0, 0);
    m_deviceInUse = wanted;
}

} // namespace korvalin
