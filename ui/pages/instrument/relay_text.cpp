/*
 * Copies the switch's description into a wxString while the phase-objects lock is held, so callers
 * can use it without locking.
 */
#include "ui/pages/instrument/relay_text.h"

#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/switch.h"

namespace korvalin {

wxString BuildRelayBoardText()
{
    POLocker lock(__FILE__, __LINE__);
    PhaseObjects* po = PhaseObjects::Find();
    Switch* sw = po ? po->FindSwitch() : nullptr;
    if (!sw)
        return wxString();
    return wxString(sw->GetDescription());
}

} // namespace korvalin
