#include "ui/pages/instrument/power_page.h"

#include "core/config_keys.h"
#include "core/str_ids.h"
#include "core/ui_msg_server.h"
#include "core/zel_event.h"
#include "ui/kit/help_dialog.h"
#include "ui/pages/instrument/instrument_help.h"
#include "ui/pages/instrument/power_text.h"

#include <wx/artprov.h>
#include <wx/textctrl.h>

namespace korvalin {

PowerPage::PowerPage(wxWindow* category)
    : TextPage(category, kId, strid::POWER_SOURCE_LABEL, wxArtProvider::GetBitmap("zelART_MAIN_MENU_POWER", "wxART_OTHER_C"),
               wxArtProvider::GetBitmap("zelART_TAB_ICONS_POWER", "wxART_OTHER_C"))
{
    {
        ConfigLock lock;
        m_smartBatteries = ReadConfig(lock, keys::kHWSmartBatteries) == 1;
    }
    BindHelpKey(this, PowerHelpItems);
}

PowerPage::~PowerPage()
{
    UnbindStatus();
}

void PowerPage::OnEnter()
{
    TextPage::OnEnter();
    UnbindStatus();
    m_boundOn = GetUIEvtHandler();
    if (m_boundOn)
        m_boundOn->Bind(zelEVT_EXTENDER_STATUS, &PowerPage::OnExtenderStatus, this);
}

void PowerPage::OnExit()
{
    TextPage::OnExit();
    UnbindStatus();
}

void PowerPage::UnbindStatus()
{
    // Only while the handler it was bound on is still the one in force: a
    // replaced one may be gone.
    if (m_boundOn && m_boundOn == GetUIEvtHandler())
        m_boundOn->Unbind(zelEVT_EXTENDER_STATUS, &PowerPage::OnExtenderStatus, this);
    m_boundOn = nullptr;
}

void PowerPage::OnExtenderStatus(ZelEvent& event)
{
    ReadExtenderStatus(m_extenderStatus);
    event.Skip(); // other pages may follow the same notice
}

void PowerPage::UpdateInfo()
{
    if (m_infoText)
        m_infoText->ChangeValue(BuildPowerText(m_smartBatteries, m_extenderStatus));
}

} // namespace korvalin
