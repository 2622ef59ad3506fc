/*
 * Runs a storage question as a modal box and returns the id it was closed with; progress text goes
 * to the global progress window, or nowhere while there is none.
 */
#include "ui/kit/dialog_upcalls.h"

#include "ui/kit/dialogs.h"
#include "ui/kit/help_dialog.h"

namespace korvalin {

int KitUserInterfaceCalls::ShowDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style,
                                      int width)
{
    ZelDialog box(parent, message, caption, style, wxDefaultPosition, wxSize(width, -1));
    return box.ShowModal();
}

void KitUserInterfaceCalls::PulseProgress(const wxString& text)
{
    ZelProgressDialog* progress = ZelProgressDialog::GetGlobal();
    if (!progress)
        return;
    progress->Pulse(text);
    progress->Fit();
}

} // namespace korvalin
