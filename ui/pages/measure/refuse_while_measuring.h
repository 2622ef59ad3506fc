#ifndef KORVALIN_UI_PAGES_MEASURE_REFUSE_WHILE_MEASURING_H
#define KORVALIN_UI_PAGES_MEASURE_REFUSE_WHILE_MEASURING_H

class wxWindow;

namespace korvalin {

// The guard of the commands that must not run while a measurement runs,
// asked through the page keys' measuring calls: false at once when none
// runs; otherwise the measurement-running message, then true.
bool RefuseWhileMeasuring(wxWindow* parent);

} // namespace korvalin

#endif
