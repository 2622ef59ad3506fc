/*
 * Hosts the electrode list as a page and keeps its rows current while the page is shown. Entering
 * loads the whole table and subscribes to two electrode notices on the handler that
 * GetUIEvtHandler returns at that moment; leaving or destroying the page unsubscribes from that
 * same handler, remembered in m_boundTo. A notice rewrites the one row its value names, while a
 * finished analysis loads the table again.
 */
#include "ui/pages/measure/electrode_table_page.h"

#include "core/str_ids.h"
#include "core/ui_msg_server.h"
#include "core/zel_event.h"
#include "ui/kit/art_ids.h"
#include "ui/pages/measure/electrode_list.h"

#include <wx/artprov.h>

namespace korvalin {

ElectrodeTablePage::ElectrodeTablePage(wxWindow* category, bool flag)
    : ZelPage(category, kWindowId, strid::ELECTRODES_LABEL,
              wxArtProvider::GetBitmap(zelART_MAIN_MENU_ELECTRODES, "wxART_OTHER_C"),
              wxArtProvider::GetBitmap(zelART_TAB_ICONS_ELECTRODES, "wxART_OTHER_C"), flag)
{
    Bind(wxEVT_KEY_DOWN, &ElectrodeTablePage::OnKey, this);
    CreateAndSetPageSizer(false);
}

ElectrodeTablePage::~ElectrodeTablePage()
{
    // Covers a page destroyed while it is still entered. After an OnExit m_boundTo is null and the
    // call does nothing.
    Unbind();
}

wxWindow* ElectrodeTablePage::CreatePageWindow()
{
    // The page is the list's parent, so wxWidgets destroys the list with it. OnEnter and the
    // notice handlers use m_list unchecked, so the list must exist before the page is entered.
    m_list = new ElectrodeList(this);
    return m_list;
}

void ElectrodeTablePage::OnEnter()
{
    ZelPage::OnEnter();
    m_list->LoadList();
    m_list->SetFocus();
    // Entering twice without an OnExit between would otherwise bind the handlers twice and write
    // the row twice for one notice.
    Unbind();
    // Kept for Unbind, which must address the handler that was bound here even if GetUIEvtHandler
    // would return another by then.
    m_boundTo = GetUIEvtHandler();
    if (m_boundTo) {
        m_boundTo->Bind(zelEVT_ELECTRODE_TEST_RESULT, &ElectrodeTablePage::OnElectrodeEvent, this);
        m_boundTo->Bind(zelEVT_ELECTRODE_STATUS, &ElectrodeTablePage::OnElectrodeEvent, this);
    }
}

void ElectrodeTablePage::OnExit()
{
    ZelPage::OnExit();
    Unbind();
}

void ElectrodeTablePage::Unbind()
{
    if (!m_boundTo)
        return;
    m_boundTo->Unbind(zelEVT_ELECTRODE_TEST_RESULT, &ElectrodeTablePage::OnElectrodeEvent, this);
    m_boundTo->Unbind(zelEVT_ELECTRODE_STATUS, &ElectrodeTablePage::OnElectrodeEvent, this);
    m_boundTo = nullptr;
}

void ElectrodeTablePage::OnElectrodeEvent(ZelEvent& event)
{
    m_list->UpdateElectrodeRow(event.GetInt());
    // Skipped so that other handlers of the same notice still see it.
    event.Skip();
}

void ElectrodeTablePage::OnAnalysisReady(int)
{
    // Its value is a measure id, never an electrode's.
    m_list->LoadList();
}

HelpItems ElectrodeTablePage::GetHelpItems()
{
    return {
        {"Electrodes",
         "This tab provides information on the station position [A], electrode locations [B] in metres (X,Y,Z) "
         "across each cable [C] in the spread, the results of the electrode test [D] how many times they will be "
         "used as current (AB) and voltage (MN) electrodes [E], and whether they will be force-used (U) or "
         "excluded (X) during the measurement [F].",
         zelART_HELP_ELECTRODES},
        {"",
         "The OPT button gives options for excluding or force-using either individual electrodes or complete "
         "cables depending upon where the cursor is positioned.",
         wxString()},
        {"", "Shift + Up Arrow /  Shift + Down Arrow will act as a 'page up' / 'page down' command.", wxString()},
        {"TIP",
         "The best results will always be obtained when contact resistances are as low as possible on a given "
         "site. However, the most important thing to avoid is any large spikes in contact resistance, so start by "
         "concentrating on electrodes with considerably higher resistance than the average. Sometimes the ground "
         "conditions cause contact resistance to be generally higher; do your best to reduce resistance across "
         "the spread and, again, concentrate on improving any extreme electrodes first. Contact resistance can be "
         "lowered by hammering electrodes deeper, watering the electrodes, adding more electrodes (in parallel) to "
         "the same take-out, or using conductive materials such as bentonite clay around the end of the "
         "electrode. Scan the QR code below for more guidance on improving contact resistance.\n\nIn a VES "
         "measurement it is only possible to test contact resistance on C1 and C2.",
         zelART_HELP_CONTACT_RESISTANCE_QR},
    };
}

void ElectrodeTablePage::OnKey(wxKeyEvent& event)
{
    // F9 is used up here, without Skip; other keys go on to the default handling.
    if (event.GetKeyCode() == kKeyF9) {
        ContextualHelpDialog help(this, GetHelpItems());
        help.ShowModal();
        return;
    }
    event.Skip();
}

} // namespace korvalin
