#ifndef KORVALIN_UI_KIT_DIALOG_UPCALLS_H
#define KORVALIN_UI_KIT_DIALOG_UPCALLS_H

// What the storage asks of the screen, answered with the kit's dialogs: its
// questions become keypad message boxes, its progress goes to the published
// progress window. The application window installs one.

#include "storage/upcalls.h"

namespace korvalin {

class KitUserInterfaceCalls : public UserInterfaceCalls {
public:
    int ShowDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style,
                   int width = -1) override;
    void PulseProgress(const wxString& text) override;
};

} // namespace korvalin

#endif
