#ifndef KORVALIN_UI_PAGES_MEASURE_BOREHOLE_START_CALLS_H
#define KORVALIN_UI_PAGES_MEASURE_BOREHOLE_START_CALLS_H

// What a start from the borehole logging page does besides the page itself:
// the mode list of a log start, the hand-over of a measurement to the
// measure manager, and the three probe procedures that run on the spot (the
// electrode test of the remote electrodes, the depolarize cycle of the probe
// and the level check). The procedures drive the switch and the transmitter
// under the phase-objects lock and always leave the extender bus released
// and the transmitter on standby, also when a device fails.

#include "core/clock.h"
#include "core/scoped_install.h"

#include <wx/string.h>

#include <memory>
#include <vector>

class wxWindow;

namespace korvalin {

class AcqSettings;
class Task;
class ZelProgressDialog;
struct ElectrodeTestResult;

// The measure manager's side of a start; the program's own hands a request
// to the measure manager thread. Tests install a recorder.
class BoreholeStartCalls {
public:
    virtual ~BoreholeStartCalls() = default;
    // True when the request was handed over.
    virtual bool StartMeasuring(int taskId, int stationId, int sessionId, std::unique_ptr<AcqSettings> settings);
};
inline Seam<BoreholeStartCalls> g_boreholeStartCallsSeam;
BoreholeStartCalls& GetBoreholeStartCalls();
using ScopedBoreholeStartCalls = ScopedInstall<g_boreholeStartCallsSeam>;

// The data-type codes a start of mode measures: Up (14) and Down (15) expand
// through the settings' up/down assignments, a log curve m is 1000 + m. The
// probe procedures (2, 5, 12) give an empty list. stepFactor: the spacings
// the probe level moves when the measurement ends (+step up, -step down, 0).
std::vector<int> BoreholeModeList(int mode, const AcqSettings& settings, int* stepFactor);
bool IsBoreholeProcedure(int mode);
// Gives the task's protocol the mode list and, when the task has a current
// station, makes the run start over from the station. The datapoints counted
// for the run; 0 without a station. The instrument lock is held.
int PrepareBoreholeProtocol(Task& task, const std::vector<int>& modes);

// A measuring-log row of the user (source type 4).
void AddUserLogRow(const wxString& text);

// The text of an electrode test result.
wxString ElectrodeTestText(const ElectrodeTestResult& result);

// The procedures; each shows what it needs on parent and reports failures
// there (a box) and in the measuring log.
void RunElectrodeTest(wxWindow* parent);
void RunDepolarizeCycle(wxWindow* parent);
void RunLevelCheck(wxWindow* parent);

// The progress window of the depolarize cycle. The program's own is a
// progress dialog; tests install a scripted one.
class DepolarizeProgress {
public:
    DepolarizeProgress();
    virtual ~DepolarizeProgress();
    virtual void Open(wxWindow* parent, const wxString& title, const wxString& message, int maximum);
    // Shows the elapsed seconds; false once the operator cancelled.
    virtual bool Update(int elapsed);
    virtual void Close();

private:
    std::unique_ptr<ZelProgressDialog> m_dialog;
};
inline Seam<DepolarizeProgress> g_depolarizeProgressSeam;
using ScopedDepolarizeProgress = ScopedInstall<g_depolarizeProgressSeam>;

// Each depolarize phase lasts this long on the program clock.
constexpr int kDepolarizePhaseSeconds = 300;
// How often the progress window is updated and asked for a cancel.
constexpr Clock::Duration kDepolarizePoll = std::chrono::milliseconds(250);

} // namespace korvalin

#endif
