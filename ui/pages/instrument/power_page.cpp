/*
 * Shows the text of BuildPowerText, which gets two values kept here: the battery mode, read from
 * the configuration in the constructor, and the last external bus status. A status event only
 * replaces that kept status through ReadExtenderStatus; the text control changes when UpdateInfo
 * runs.
 */
#include "ui/pages/instrument/power_page.h"

#include "core/config_keys.h"
#include "core/str_ids.h"
#include "ui/kit/help_dialog.h"
#include "ui/pages/instrument/instrument_help.h"
#include "ui/pages/instrument/power_text.h"

#include <wx/artprov.h>
#include <wx/textctrl.h>

namespace korvalin {

PowerPage::PowerPage(wxWindow* category)
    : TextPage(category, kId, strid::POWER_SOURCE_LABEL, wxArtProvider::GetBitmap("zelART_MAIN_MENU_POWER", "wxART_OTHER_C"),
               wxArtProvider::GetBitmap("zelART_TAB_ICONS_POWER", "wxART_OTHER_C")),
      m_statusNotices(zelEVT_EXTENDER_STATUS, [this] { ReadExtenderStatus(m_extenderStatus); })
{
    {
        ConfigLock lock;
        m_smartBatteries = ReadConfig(lock, keys::kHWSmartBatteries) == 1;
    }
    BindHelpKey(this, PowerHelpItems);
}

void PowerPage::OnEnter()
{
    TextPage::OnEnter();
    // Status events are handled between OnEnter and OnExit only.
    m_statusNotices.Bind();
}

void PowerPage::OnExit()
{
    TextPage::OnExit();
    m_statusNotices.Unbind();
}

void PowerPage::UpdateInfo()
{
    if (m_infoText)
        m_infoText->ChangeValue(BuildPowerText(m_smartBatteries, m_extenderStatus));
}

} // namespace korvalin
