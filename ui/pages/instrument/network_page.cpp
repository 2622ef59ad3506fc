/*
 * Shows the network interfaces and a mode row, and decides on leaving whether the mode has to be
 * switched. OnEnter notes in m_shownMode what the row shows, and OnExit compares the row with it,
 * so the two work as a pair. The text has its own path: it is rebuilt on entry and at each network
 * status change, without touching the row.
 */
#include "ui/pages/instrument/network_page.h"

#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "hw/network_mode.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/pages/instrument/choice_text_panel.h"

#include <wx/artprov.h>
#include <wx/log.h>
#include <wx/textctrl.h>

namespace korvalin {

namespace {
HelpItems NetworkHelpItems()
{
    return {
        {"Network",
         "Choose how the instrument connects to other computers:\n"
         "- Wifi Access Point: a wireless link to a PC, for downloading data and for maintenance with the PC "
         "software. The wireless network is named after the instrument's serial number. It also lets a VNC viewer "
         "show and control the screen.\n"
         "- LAN Server: a cable link straight to a PC; the instrument gives the PC its address.\n"
         "- LAN Client: a cable to a network port or router. Use this mode when the service asks for remote "
         "access.",
         wxString()},
        {"TIP",
         "A new mode takes effect when you move to another tab. It is working when a new \"eth0\" address is "
         "shown.",
         wxString()},
        {"VNC operation",
         "A VNC viewer on a PC or tablet can mirror and control this screen: connect it to the address shown on "
         "the Welcome or Network tab. The connection is not encrypted.",
         wxString()},
        {"Remote diagnostics and repair",
         "Set LAN Client mode and connect the instrument to an open network. Give the \"tun0\" address shown on "
         "the Network and Welcome tabs, together with the serial number, to the support engineer.",
         wxString()},
    };
}
} // namespace

// The queries pointer is kept as given and used at every UpdateInfo, so an object passed in must
// outlive the page.
NetworkPage::NetworkPage(wxWindow* category, InterfaceQueries* queries)
    : ZelPage(category, kId, strid::NETWORK_LABEL, wxArtProvider::GetBitmap("zelART_MAIN_MENU_NETWORK", "wxART_OTHER_C"),
              wxArtProvider::GetBitmap("zelART_TAB_ICONS_NETWORK", "wxART_OTHER_C"), true),
      m_queries(queries)
{
    CreateAndSetPageSizer(true);
    BindHelpKey(this, NetworkHelpItems);
}

wxWindow* NetworkPage::CreatePageWindow()
{
    wxLogDebug("NetworkPage::CreatePageWindow()");
    // The client data are the NetworkMode values, so OnExit can hand the selection to Set without
    // a lookup. The order matters too: a stored mode without an entry shows as the first one, here
    // LAN Client.
    m_panel = new ChoiceTextPanel(this, kModeId, GetStr(strid::NETWORK_MODE),
                                  {{GetStr(strid::LAN_CLIENT), NetworkMode::LanClient},
                                   {GetStr(strid::LAN_SERVER), NetworkMode::LanServer},
                                   {GetStr(strid::WIFI_ACCESS_POINT), NetworkMode::WifiAccessPoint}},
                                  wxID_ANY);
    return m_panel;
}

ChoiceSetting* NetworkPage::GetModeChoice() const
{
    return m_panel ? m_panel->Choice() : nullptr;
}

wxTextCtrl* NetworkPage::GetInfoText() const
{
    return m_panel ? m_panel->Text() : nullptr;
}

void NetworkPage::OnEnter()
{
    ZelPage::OnEnter();
    UpdateInfo();
    NetworkMode mode;
    const int stored = mode.Load();
    GetModeChoice()->SetSelectionByClientData(stored, 0);
    // Read back from the row instead of copied from stored. For a stored mode without an entry the
    // two differ, and keeping the stored value would make OnExit take an untouched row for a new
    // choice.
    m_shownMode = GetModeChoice()->GetSelectedClientDataAsInt();
}

void NetworkPage::OnExit()
{
    ZelPage::OnExit();
    const int chosen = GetModeChoice()->GetSelectedClientDataAsInt();
    // A stored mode without an entry (Wi-Fi client, not in use) shows as the
    // first entry; it stays as it is unless the operator chose another.
    if (chosen == m_shownMode)
        return;
    // The stored mode is loaded again because it may have changed since entry. If it already
    // equals the choice, nothing is set or applied, and the connection is not disturbed.
    NetworkMode mode;
    if (chosen == mode.Load())
        return;
    // Set comes first because Apply is not told the mode.
    mode.Set(chosen);
    mode.Apply(false);
}

void NetworkPage::OnNetworkStatusChange()
{
    // Leaves the row and m_shownMode alone, so a mode picked but not yet applied survives a status
    // change.
    UpdateInfo();
}

void NetworkPage::UpdateInfo()
{
    wxTextCtrl* text = GetInfoText();
    if (!text)
        return;
    // Made anew at each call, so the text shows the interfaces as they are now. FromUTF8 gives an
    // empty string if the bytes are not valid UTF-8.
    NetworkInfo info(false, m_queries);
    text->ChangeValue(wxString::FromUTF8(info.GetText()));
}

} // namespace korvalin
