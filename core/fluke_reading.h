#ifndef KORVALIN_CORE_FLUKE_READING_H
#define KORVALIN_CORE_FLUKE_READING_H

// One reading of the external multimeter, as its link hands it to the
// analyzer inside a FlukeMeasurementMessage.

#include <wx/string.h>

namespace korvalin {

struct FlukeReading {
    wxString identity;  // the meter's identity
    double value = 0.0; // mean of the values read (0 when none)
    int dataType = 6;   // 1 DC voltage, else 6 current
    int phaseId = 0;    // phase of the request
    int count = 0;      // values summed
    int ok = 0;         // 1 when the last exchange with the meter succeeded
};

} // namespace korvalin

#endif
