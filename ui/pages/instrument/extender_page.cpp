/*
 * Keeps the choice row, m_type and the stored configuration value in step. On entry the stored
 * value goes to m_type and then to the row; a pick in the row goes the other way, to m_type, the
 * configuration and then the active bus. The status text is read from the bus on entry and at
 * status notices between OnEnter and OnExit. The configuration lock is released before the
 * phase-objects lock is taken.
 */
#include "ui/pages/instrument/extender_page.h"

#include "core/config_keys.h"
#include "core/str_ids.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "hw/communication_bus.h"
#include "measurement/measuremgr.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/dialogs.h"
#include "ui/measuring_calls.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/pages/instrument/choice_text_panel.h"

#include <wx/artprov.h>
#include <wx/textctrl.h>

#include <cstdio>

namespace korvalin {

namespace {
// A device takes two items, one with its name and picture and one with an empty title and the
// text, so keep such pairs together.
HelpItems ExtenderHelpItems()
{
    return {
        {"External Devices",
         "Choose the external device that is connected to the instrument for the measurement. The choice is "
         "remembered. Without an external device it does not matter what is chosen here.",
         wxString()},
        {"DU Ruvozeve:", "", wxString(zelART_HELP_NQ_EXTENDER)},
        {"",
         "The current way of adding electrodes to the instrument. The devices of a spread may lie up to 750 m "
         "apart.",
         wxString()},
        {"VM40-96C:", "", wxString(zelART_HELP_VM4096C)},
        {"",
         "The previous generation of external switch, for earlier and current instruments. With a single switch "
         "unit it may lie up to 1500 m from the instrument.",
         wxString()},
        {"Korvalin Vane 520:", "", wxString(zelART_HELP_KORVALIN_VANE_520)},
        {"", "Sonde for resistivity, IP and temperature logging in boreholes.", wxString()},
    };
}
} // namespace

ExtenderPage::ExtenderPage(wxWindow* category)
    : ZelPage(category, kId, strid::EXTERNAL_DEVICES_LABEL,
              wxArtProvider::GetBitmap(zelART_MAIN_MENU_EQUIPMENT, "wxART_OTHER_C"),
              wxArtProvider::GetBitmap(zelART_TAB_ICONS_EQUIPMENT, "wxART_OTHER_C"), true),
      m_statusNotices(zelEVT_EXTENDER_STATUS, [this] { UpdateInfo(); })
{
    // The content comes first because LoadExtenderType looks the row up by id and uses it without
    // a null check. The choice handler is bound after the load, so an event sent while the first
    // value is being shown finds no handler here.
    CreateAndSetPageSizer(true);
    LoadExtenderType();
    Bind(wxEVT_CHOICE, &ExtenderPage::OnExtenderSelected, this, kChoiceId);
    BindHelpKey(this, ExtenderHelpItems);
}

wxWindow* ExtenderPage::CreatePageWindow()
{
    m_panel = new ChoiceTextPanel(this, kChoiceId, wxT("Extender"),
                                  {{wxT("VM 40-96C"), 0}, {wxT("Korvalin Vane 520"), 1}, {wxT("DU Ruvozeve"), 2}},
                                  kInfoTextId);
    return m_panel;
}

// Searches the page's own window tree, so an id as small as 1 has to be unique only within the
// page. The result is null when no window has the id or when it is of another class.
ChoiceSetting* ExtenderPage::GetChoiceById() const
{
    return dynamic_cast<ChoiceSetting*>(FindWindow(kChoiceId));
}

wxTextCtrl* ExtenderPage::GetInfoTextById() const
{
    return dynamic_cast<wxTextCtrl*>(FindWindow(kInfoTextId));
}

void ExtenderPage::ShowType(int value)
{
    // Covers a choice event handled during the call: OnExtenderSelected returns at once while the
    // flag is up. An event that arrived later would stop at the comparison with m_type, since both
    // callers pass m_type.
    m_showing = true;
    GetChoiceById()->SetSelectionByClientData(value, 0);
    m_showing = false;
}

void ExtenderPage::LoadExtenderType()
{
    {
        // The inner scope drops the configuration lock before the row is touched, so no event
        // handling set off by the row runs with the lock held.
        ConfigLock lock;
        m_type = ReadConfig(lock, keys::kSwitchExtenderType);
    }
    ShowType(m_type);
}

void ExtenderPage::SaveExtenderType(int value)
{
    // Write and flush share one lock, so no other holder of the lock can come between them.
    ConfigLock lock;
    WriteConfigInt(lock, keys::kSwitchExtenderType.path, value);
    FlushConfig(lock);
}

void ExtenderPage::OnEnter()
{
    ZelPage::OnEnter();
    // Read again on each entry, so a value changed in the configuration while the page was hidden
    // is shown. UpdateInfo is called directly because the binding below reports only later
    // notices.
    LoadExtenderType();
    GetChoiceById()->SetEditable(!MeasureMgr::IsRunning());
    UpdateInfo();
    m_statusNotices.Bind();
}

void ExtenderPage::OnExit()
{
    ZelPage::OnExit();
    m_statusNotices.Unbind();
}

void ExtenderPage::UpdateInfo()
{
    wxTextCtrl* text = GetInfoTextById();
    // Held from fetching the bus until its text has been read, because SelectActiveBus switches
    // buses under the same lock.
    POLocker lock(__FILE__, __LINE__);
    PhaseObjects* po = PhaseObjects::Find();
    ICommunicationBus* bus = po ? po->GetActiveBus() : nullptr;
    // Without a bus the text keeps what it showed.
    if (bus && text)
        text->ChangeValue(bus->GetStatusText());
}

void ExtenderPage::OnExtenderSelected(wxCommandEvent&)
{
    if (m_showing)
        return;
    const int value = GetChoiceById()->GetSelectedClientDataAsInt();
    // Picking the entry already in use, such as 2 when m_type is 2, costs neither a configuration
    // write nor a bus switch.
    if (value == m_type)
        return;
    // The row was editable on entry, but a measurement may have started
    // since: it must not lose its bus halfway.
    if (MeasurementBlocks(this)) {
        ShowType(m_type);
        return;
    }
    // Remembered and stored before the phase objects are looked up, so the choice is kept even
    // when there are none and the method returns early.
    m_type = value;
    SaveExtenderType(value);
    std::printf("Extenderchoice %d\n", value);
    PhaseObjects* po = PhaseObjects::Find();
    if (!po)
        return;
    // Switches the port's line and the bus; it takes the phase-objects lock itself.
    po->SelectActiveBus(value);
    // The bus is fetched anew after the switch, so the status printed is that of the bus now
    // active. The buffer from utf8_str lasts until the end of the printf statement, which is long
    // enough.
    POLocker lock(__FILE__, __LINE__);
    ICommunicationBus* bus = po->GetActiveBus();
    std::printf("GetInfo %s\n", bus ? static_cast<const char*>(bus->GetStatusText().utf8_str()) : "");
    std::fflush(stdout);
}

} // namespace korvalin
