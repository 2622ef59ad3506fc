#ifndef KORVALIN_ACQUISITION_ANALYZER_SEQUENCER_H
#define KORVALIN_ACQUISITION_ANALYZER_SEQUENCER_H

// What the live analyzer needs of the measuring sequencer: the current
// channel assignment's values, its phase list, and the handshake through
// which the sequencer waits for the analysis. The measurement layer installs
// its sequencer here; each call takes the sequencer's own lock.

#include "acqbase/acqsettings.h"
#include "acqbase/phase_info.h"
#include "core/scoped_install.h"

#include <wx/string.h>

namespace korvalin {
class Result;

class AnalyzerSequencer {
public:
    virtual ~AnalyzerSequencer() = default;

    virtual void GetAcqSettings(AcqSettings& out) = 0;
    virtual int GetChannelMode(int ch) = 0;
    virtual int GetChannelDatapointId(int ch) = 0;
    virtual int GetChannelRangeId(int ch) = 0;
    // Non-zero when the channel's dipole is reversed.
    virtual int GetChannelFlag(int ch) = 0;
    // The channel's geometric factor.
    virtual double GetChannelModeValue(int ch) = 0;
    virtual int GetArrayCode(int ch) = 0;

    virtual bool GetPhase(int id, PhaseInfo& out) = 0;
    virtual int GetPhaseType(int id) = 0;
    // The phase's polarity.
    virtual int GetPhaseValue(int id) = 0;
    // The phase after currentId whose low byte is markId; -1 when none.
    virtual int FindPhaseIdByMark(int currentId, int markId) = 0;

    virtual void SetAnalyzerPhaseState(int phaseId, int state, int value) = 0;
    virtual void SignalAnalyzer() = 0;
    virtual void TouchLock() = 0;
    virtual void SetChannelDone(int ch) = 0;
    virtual void AddAnalyzerMessage(const wxString& text) = 0;
    virtual void ClearAnalyzerMessage() = 0;
    // Takes a copy of the measure's result, to be stored with its datapoints
    // once the measure is accepted (and dropped with a failed pass). False:
    // not taken, the analyzer stores it at once.
    virtual bool HoldResult(const Result&) { return false; }
};

// Installs the sequencer (not owned); returns the one before. Null: none.
AnalyzerSequencer* SetAnalyzerSequencer(AnalyzerSequencer* seq);
AnalyzerSequencer* GetAnalyzerSequencer();
using ScopedAnalyzerSequencer = ScopedInstall<AnalyzerSequencer, SetAnalyzerSequencer>;

} // namespace korvalin

#endif
