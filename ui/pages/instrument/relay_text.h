#ifndef KORVALIN_UI_PAGES_INSTRUMENT_RELAY_TEXT_H
#define KORVALIN_UI_PAGES_INSTRUMENT_RELAY_TEXT_H

// What the Electrode Switch page shows: the relay matrix of every board of
// the internal switch as the boards last reported it.

#include <wx/string.h>

namespace korvalin {

// The switch's description, taken under the phase-objects lock; empty when
// there is no switch (remote mode, or the devices are not made yet).
wxString BuildRelayBoardText();

} // namespace korvalin

#endif
