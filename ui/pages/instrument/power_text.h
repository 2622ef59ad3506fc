#ifndef KORVALIN_UI_PAGES_INSTRUMENT_POWER_TEXT_H
#define KORVALIN_UI_PAGES_INSTRUMENT_POWER_TEXT_H

// What the Power Source page shows, built without widgets: the supply and
// temperature readings of the meter registry with their extremes, the
// batteries and the charger read over SMBus at the moment of the call, and
// the last status text of the external electrode bus.

#include <wx/string.h>

#include <vector>

namespace korvalin {

// One meter's line: "<name>: value [min - max]" with units and the name
// padded to nameWidth, "<name> (No information)" before its first reading,
// empty for an id nobody registered.
wxString PowerMeterLine(int meterId, int nameWidth = 30);

// The pad that holds the longest name of these meters, 30 at least.
int PowerMeterNameWidth(const std::vector<int>& meterIds);

// The charger status word's flags that are set, in table order, each text
// followed by a blank (bit 0x2000 marks the word invalid and is not listed).
wxString ChargerFlagsText(int word);

// The whole page text. smartBatteries: two packs behind the battery selector
// (meters 5 to 10), else one pack read directly next to its charger.
wxString BuildPowerText(bool smartBatteries, const wxString& extenderStatus);

// Copies the active external bus's status text into kept, under the
// phase-objects lock; without phase objects or an active bus kept stays as
// it was and the result is false.
bool ReadExtenderStatus(wxString& kept);

} // namespace korvalin

#endif
