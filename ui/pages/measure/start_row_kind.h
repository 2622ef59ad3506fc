#ifndef KORVALIN_UI_PAGES_MEASURE_START_ROW_KIND_H
#define KORVALIN_UI_PAGES_MEASURE_START_ROW_KIND_H

namespace korvalin {

// What a start row would do: the rows of the progress list and the Start row
// of the borehole page say it with the same values.
enum StartRowKind {
    ROW_START_MEASURING = -1000,
    ROW_STOP_MEASURING = -999,
    ROW_NEW_STATION = -997,
    ROW_NO_TASK = -996,
    ROW_ELECTRODE_SELECTION = -995,
    ROW_SAFETY_STOP = -994,
    ROW_NOT_READY = -993,
    ROW_PLAIN = 0,
};

} // namespace korvalin

#endif
