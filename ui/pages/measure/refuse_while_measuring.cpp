/*
 * Gives commands one shared check; the caller has to drop its command on true, since the message
 * has already been shown.
 */
#include "ui/pages/measure/refuse_while_measuring.h"

#include "core/str_mgr.h"
#include "ui/kit/dialogs.h"
#include "ui/measuring_calls.h"

namespace korvalin {

bool RefuseWhileMeasuring(wxWindow* parent)
{
    if (!GetMeasuringCalls().IsRunning())
        return false;
    // The width is 300; -1 leaves the height to the default.
    ZelDialog box(parent, GetStr(strid::ERROR_MEASUREMENT_RUNNING_DIALOG_TEXT),
                  GetStr(strid::ERROR_MEASUREMENT_RUNNING_DIALOG_TITLE), wxOK | wxICON_EXCLAMATION,
                  wxDefaultPosition, wxSize(300, -1));
    box.ShowModal();
    return true;
}

} // namespace korvalin
