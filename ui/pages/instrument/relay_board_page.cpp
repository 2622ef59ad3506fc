/*
 * Replaces the page's whole text with a fresh BuildRelayBoardText result at each UpdateInfo;
 * without a switch that result is empty and clears the control. ChangeValue sets the text without
 * sending a text-changed event.
 */
#include "ui/pages/instrument/relay_board_page.h"

#include "core/str_ids.h"
#include "ui/kit/help_dialog.h"
#include "ui/pages/instrument/instrument_help.h"
#include "ui/pages/instrument/relay_text.h"

#include <wx/artprov.h>
#include <wx/textctrl.h>

namespace korvalin {

RelayBoardPage::RelayBoardPage(wxWindow* category)
    : TextPage(category, kId, strid::ELECTRODE_SWITCH_LABEL,
               wxArtProvider::GetBitmap("zelART_MAIN_MENU_SWITCH", "wxART_OTHER_C"),
               wxArtProvider::GetBitmap("zelART_TAB_ICONS_SWITCH", "wxART_OTHER_C"))
{
    BindHelpKey(this, RelayBoardHelpItems);
}

void RelayBoardPage::UpdateInfo()
{
    if (m_infoText)
        m_infoText->ChangeValue(BuildRelayBoardText());
}

} // namespace korvalin
