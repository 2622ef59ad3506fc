/*
 * Maps the shared keys to help, cancel and accept actions, returning true for a consumed key and
 * skipping the event for the rest.
 */
#include "ui/survey_keys.h"

#include "ui/zel_page.h"

#include <wx/dialog.h>
#include <wx/log.h>

namespace korvalin {

bool OnHelpKey(wxWindow* window, wxKeyEvent& event, const HelpSource& help)
{
    if (event.GetKeyCode() != kKeyF9) {
        event.Skip();
        return false;
    }
    // F9 is consumed even without a help source, so no later handler sees it.
    if (help)
        ShowHelp(window, help());
    return true;
}

bool OnDialogKeys(wxDialog* dialog, wxKeyEvent& event, const HelpSource& focusedHelp, const char* acceptLog,
                  const std::function<void()>& accept)
{
    switch (event.GetKeyCode()) {
    case WXK_ESCAPE:
    case kKeyCancel:
        dialog->EndModal(wxID_CANCEL);
        return true;
    case kKeyF9:
        if (focusedHelp)
            ShowHelp(dialog, focusedHelp());
        return true;
    case kKeyF10:
        // When the check or the transfer fails the dialog stays open, and F10 is still consumed.
        if (accept)
            accept();
        else if (dialog->Validate() && dialog->TransferDataFromWindow()) {
            if (acceptLog)
                wxLogDebug("%s", acceptLog);
            dialog->EndModal(wxID_OK);
        }
        return true;
    default:
        event.Skip();
        return false;
    }
}

void GoToPage(wxWindow* window, int pageId)
{
    PostGotoPage(window, pageId);
}

} // namespace korvalin
