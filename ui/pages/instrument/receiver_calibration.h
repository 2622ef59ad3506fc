#ifndef KORVALIN_UI_PAGES_INSTRUMENT_RECEIVER_CALIBRATION_H
#define KORVALIN_UI_PAGES_INSTRUMENT_RECEIVER_CALIBRATION_H

// One recalibration of the receiver's input ranges from the readings of
// known references stored in the active (calibration) task: the fit, then
// either saving (a report file in the project folder and every range's
// factor and offset in the configuration) or putting back what the ranges
// and channels held before the fit. The operator's questions come between
// the steps, so no step keeps a lock for the next one.

#include "devices/range.h"

#include <wx/datetime.h>
#include <wx/string.h>

#include <vector>

namespace korvalin {

class Receiver;

// "<project folder>calibration_YYYY-MM-DD_HH_MM_SS.txt" for the moment given.
wxString CalibrationReportPath(const wxString& projectDir, const wxDateTime& when);

class ReceiverCalibration {
public:
    enum Outcome { kNoTask, kCalibrated };

    struct SaveResult {
        wxString reportPath;
        bool reportWritten = false;
        bool rangesWritten = false; // every range's factor and offset
        bool flushed = false;       // the configuration file
        bool Ok() const { return reportWritten && rangesWritten && flushed; }
    };

    // Under the instrument lock and then the phase-objects lock: keeps what
    // every range and channel holds now, then fits every range of every
    // converter channel to the active task's readings. Without a receiver
    // the texts stay empty.
    Outcome Run();

    const CalibrationReport& Report() const { return m_report; }
    // What the operator is shown before deciding: the rejected ranges, then the report.
    wxString ShownText() const;

    // The report file (report lines, then point lines), then every present
    // channel's ranges into the configuration, then the flush; the
    // configuration is written even when the report file cannot be.
    SaveResult Save(const wxDateTime& when);

    // Puts back every range's factor and offset and every channel's range
    // and range mode as Run found them.
    void Discard();

private:
    struct RangeState {
        int channel;
        int rangeId;
        Scale scale;
    };
    struct ChannelState {
        int channel;
        int currentRangeId; // -1: none in use
        int selectedRangeId;
        int mode;
    };
    void Snapshot(Receiver& rx);

    CalibrationReport m_report;
    wxString m_projectDir;
    std::vector<RangeState> m_ranges;
    std::vector<ChannelState> m_channels;
};

} // namespace korvalin

#endif
