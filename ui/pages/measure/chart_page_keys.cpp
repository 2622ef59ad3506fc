#include "ui/pages/measure/chart_page_keys.h"

#include "core/message.h"
#include "core/ui_msg_server.h"
#include "ui/kit/key_passing.h"
#include "ui/zel_page.h"

#include <wx/event.h>

namespace korvalin {

void HandleChartPageKey(wxWindow* page, wxKeyEvent& event, const HelpItems& help)
{
    if (event.GetKeyCode() == kKeyF9) {
        ContextualHelpDialog dialog(page, help);
        dialog.ShowModal();
        return;
    }
    // Unused there, it goes on to the page base's navigation keys.
    PassKeyToParent(page, event);
}

void RequestChartDataRebuild()
{
    UIMessageServer::PostMessage(new Message(MSG_DATA_CHANGED, 0, 0.0));
}

} // namespace korvalin
