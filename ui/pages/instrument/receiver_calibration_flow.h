#ifndef KORVALIN_UI_PAGES_INSTRUMENT_RECEIVER_CALIBRATION_FLOW_H
#define KORVALIN_UI_PAGES_INSTRUMENT_RECEIVER_CALIBRATION_FLOW_H

// The calibration page's Start: the guard, the fit, and the operator's two
// confirmations before anything is saved. No lock is held while a question
// waits for the operator.

#include <wx/datetime.h>

#include <functional>

class wxWindow;

namespace korvalin {

enum class CalibrationFlowEnd {
    kRefusedMeasuring, // a measurement runs: the common message, nothing changed
    kNoTask,           // no active task: the "No Task" message
    kSaved,            // report file and configuration written
    kSaveFailed,       // saved in part: the operator was told what failed
    kDiscarded,        // declined: everything as it was before Start
};

// now gives the moment of saving (the report file's name).
CalibrationFlowEnd RunReceiverCalibration(wxWindow* parent,
                                          const std::function<wxDateTime()>& now = [] { return wxDateTime::Now(); });

} // namespace korvalin

#endif
