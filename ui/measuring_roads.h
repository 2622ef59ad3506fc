#ifndef KORVALIN_UI_MEASURING_ROADS_H
#define KORVALIN_UI_MEASURING_ROADS_H

// The window's start and pause of a measurement, shared by the main window
// and the progress list. The start asks for the electric warning first (only
// when the settings drive the transmitter) and then takes the instrument's
// one start road, whose request goes to the measure manager through
// MeasuringCalls.

#include <functional>

class wxWindow;

namespace korvalin {

// False when the operator declined the warning or the start did not happen
// (no project, a start check refused, the session could not be stored).
// confirmed runs once the warning was accepted, before the start road.
bool StartMeasuringFromWindow(wxWindow* parent, const std::function<void()>& confirmed = {});

// The pause dialog (its focus on Stop once stopped); afterwards the instrument
// lock is taken once, with underLock run while it is held, so that the caller
// goes on only when the measuring threads have let go of the instrument.
void PauseMeasuringFromWindow(wxWindow* parent, const std::function<void()>& underLock = {});

} // namespace korvalin

#endif
