/*
 * Carries out the work behind a start of borehole logging once the page has chosen a mode. For a
 * measurement it supplies the mode list, restarts the protocol from the current station and passes
 * the request on through a replaceable object. The three probe procedures run in the calling
 * thread instead: scope guards cover the devices in use, a device fault arrives as an exception,
 * and handlers outside the guards' scope turn the known types into a log row and a box. Because of
 * that nesting the guards have already let go when a box waits for the operator.
 */
#include "ui/pages/measure/borehole_start_calls.h"

#include "acqbase/acqsettings.h"
#include "core/boreholelog.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/ssp_bus.h"
#include "devices/switch.h"
#include "devices/transmitter.h"
#include "devices/tx_status.h"
#include "hw/bus_guard.h"
#include "hw/communication_bus.h"
#include "hw/txspi.h"
#include "measurement/channel_assignment.h"
#include "measurement/measure_start.h"
#include "measurement/measuremgr.h"
#include "measurement/protocol.h"
#include "measurement/spread.h"
#include "storage/log.h"
#include "storage/task.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/pause_dialog.h"
#include "ui/pages/measure/find_water_level_dialog.h"

#include <wx/log.h>

#define wxLOG_COMPONENT "ui/pages/measure/borehole_start_calls"

namespace korvalin {

namespace {

constexpr int kLogSourceUser = 4;
constexpr int kElectrodeTestRelay = 2;

// Used when nothing is installed in the seam; it has no state, so one shared object is enough.
BoreholeStartCalls g_programStartCalls;

void ShowBox(wxWindow* parent, const wxString& message, const wxString& caption, long style)
{
    ZelDialog box(parent, message, caption, style, wxDefaultPosition, wxSize(300, -1));
    box.ShowModal();
}

// A switch fault stops the procedure; the operator is told and the log
// keeps it.
void ReportSwitchError(wxWindow* parent, SwitchError& e)
{
    // The log row comes first, since the box blocks until the operator closes it.
    e.AddToLog();
    ShowBox(parent, e.text, wxT("Switch error"), wxOK | wxICON_EXCLAMATION);
}

void ReportTransmitterError(wxWindow* parent, TxChannelException& e)
{
    e.AddToLog();
    ShowBox(parent, e.text, wxT("Transmitter error"), wxOK | wxICON_EXCLAMATION);
}

// The sonde's mode on the selector bus, when there is one.
void SetSondeMode(int mode)
{
    POLocker lock(__FILE__, __LINE__);
    PhaseObjects* po = PhaseObjects::Find();
    // Without phase objects or a selector bus the mode change is skipped without an error.
    if (SspBus* bus = po ? po->GetSspBus() : nullptr)
        bus->SetSondeMode(mode);
}

// The sonde depolarizes while this lives; it is set back to mode 0 on
// every way out.
class DepolarizingSonde {
public:
    DepolarizingSonde() { SetSondeMode(eModeDepolarizing); }
    ~DepolarizingSonde()
    {
        // A destructor is noexcept by default, so a fault that escaped here would end the program,
        // even while another exception unwinds.
        try {
            SetSondeMode(eModeNothing);
        } catch (...) {
            wxLogError("**** sonde mode 0 failed %s:%d", __FILE__, __LINE__);
        }
    }
    DepolarizingSonde(const DepolarizingSonde&) = delete;
    DepolarizingSonde& operator=(const DepolarizingSonde&) = delete;
};

// One phase of the depolarize cycle on the program clock: false when the
// operator cancelled it.
bool RunDepolarizePhase(DepolarizeProgress& progress)
{
    Clock& clock = GetClock();
    const Clock::TimePoint start = clock.Now();
    for (;;) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock.Now() - start).count();
        // The cast drops fractions, so 12.9 s shows as 12; a late poll at 301 s is held to 300,
        // the maximum given to Open.
        const int e = elapsed > kDepolarizePhaseSeconds ? kDepolarizePhaseSeconds : int(elapsed);
        // Updating before the end test lets the window reach its full 300 and makes a cancel on
        // that last turn count.
        if (!progress.Update(e))
            return false;
        if (e >= kDepolarizePhaseSeconds)
            return true;
        clock.SleepFor(kDepolarizePoll);
    }
}

// Returns a copy, so the caller can use the settings after the instrument lock is gone; without an
// instrument they are the defaults.
AcqSettings InstrumentSettings()
{
    InstrumentLocker lock(__FILE__, __LINE__);
    Instrument* ins = Instrument::Find();
    return ins ? *ins->GetAcqSettings() : AcqSettings();
}

} // namespace

bool BoreholeStartCalls::StartMeasuring(int taskId, int stationId, int sessionId,
                                        std::unique_ptr<AcqSettings> settings)
{
    return HandStartToMeasureMgr(taskId, stationId, sessionId, std::move(settings));
}

BoreholeStartCalls& GetBoreholeStartCalls()
{
    BoreholeStartCalls* calls = g_boreholeStartCallsSeam.Get();
    return calls ? *calls : g_programStartCalls;
}

bool IsBoreholeProcedure(int mode)
{
    return mode == eModeElectrodeCheckCurrent || mode == eModeDepolarizing || mode == eModeLevelCheckCurrent;
}

std::vector<int> BoreholeModeList(int mode, const AcqSettings& settings, int* stepFactor)
{
    std::vector<int> list;
    int factor = 0;
    if (mode == eModeUp || mode == eModeDown) {
        settings.ExpandDataTypes(mode, list);
        // The sign gives the direction: a BoreholeStepDown of 2 yields -2, which at a spacing of
        // 0.5 m takes 1 m off the probe level when the log ends.
        factor = mode == eModeUp ? settings.BoreholeStepUp : -settings.BoreholeStepDown;
    } else if (!IsBoreholeProcedure(mode)) {
        list.push_back(kBoreholeDatapointModeBase + mode);
    }
    if (stepFactor)
        *stepFactor = factor;
    return list;
}

int PrepareBoreholeProtocol(Task& task, const std::vector<int>& modes)
{
    auto* protocol = dynamic_cast<Protocol*>(task.GetProtocol());
    wxASSERT_MSG(protocol, "pProtocol");
    if (!protocol)
        return 0;
    // The list is set before the station test, so the protocol holds the new modes even when the
    // result is 0.
    protocol->SetModes(modes);
    if (task.GetLastStationID(false) < 1)
        return 0;
    IStation* station = task.GetStation();
    if (!station)
        return 0;
    if (auto* spread = dynamic_cast<Spread*>(task.GetSpread())) {
        // The spread is reset and based on the station before the electrode and datapoint statuses
        // are updated. The count is taken after that update and the restart, so it belongs to the
        // new run.
        spread->ResetStatus(true);
        spread->SetBase(station);
    }
    task.UpdateElectrodeAndDatapointStatus(true);
    protocol->Restart();
    const int count = protocol->GetTotalDatapoints();
    wxLogDebug("Set Modelist  %d data points", count);
    protocol->Dump(&task);
    return count;
}

void AddUserLogRow(const wxString& text)
{
    Log::Add(kLogSourceUser, wxString(), text, wxString());
}

wxString ElectrodeTestText(const ElectrodeTestResult& r)
{
    switch (r.code) {
    case 1:
        return wxT("Error: ") + TxSpi::GetStatusText(r.status);
    case 2:
        return wxString::Format(wxT("Electrode contact fail. Resistance C to P is %.0f Ohm"), r.resistance);
    case 3:
        return wxString::Format(wxT("Electrode bad. Resistance C to P is %.0f Ohm"), r.resistance);
    case 4:
        return wxString::Format(wxT("Electrode OK. Resistance C to P is %.0f Ohm"), r.resistance);
    default:
        return wxT("Unknown result");
    }
}

void RunElectrodeTest(wxWindow* parent)
{
    ShowBox(parent, wxT("Connectect C and P electrode. Isolate probe takeouts. "), wxT("Electrode test"),
            wxOK | wxICON_EXCLAMATION);
    // A refusal ends the test here, before the bus is claimed or a relay is set.
    if (!ShowElectricWarningDialog(parent))
        return;
    wxString text;
    try {
        // The bus goes out of use first, then the transmitter to standby.
        TransmitterOffGuard transmitterOff;
        ExtenderBusGuard bus;
        ChannelAssignment ca;
        ca.SetAcqSettings(InstrumentSettings());
        ElectrodeTestResult result;
        {
            // One lock spans the relay setup, the current start and the check, so no other holder
            // of the lock can change the switch between them. The relays are set before the
            // transmitter starts.
            POLocker lock(__FILE__, __LINE__);
            PhaseObjects& po = PhaseObjects::Get();
            Switch& sw = po.RequireSwitch();
            Transmitter& tx = po.RequireTransmitter();
            sw.SetBoardAddressRelay(&ca, kElectrodeTestRelay);
            sw.SetRelays(&ca, false);
            tx.ElectrodeTestStart(&ca);
            tx.ElectrodeTestCheck(&ca, &result, nullptr);
        }
        wxLogDebug("Test contact: R=%f status=%d current=%f txstatus=0x%0xx", result.resistance, result.code,
                   result.current, unsigned(result.status));
        text = ElectrodeTestText(result);
        AddUserLogRow(text);
    } catch (SwitchError& e) {
        // Unwinding has already destroyed both guards at this point, so the devices are released
        // before the box waits.
        ReportSwitchError(parent, e);
        return;
    } catch (TxChannelException& e) {
        ReportTransmitterError(parent, e);
        return;
    } catch (...) {
        wxLogError("**** unknow exception catched %s:%d", __FILE__, __LINE__);
        return;
    }
    // Shown once the current is off and the bus is free again.
    ShowBox(parent, text, wxT("Electrode test"), wxOK);
}

DepolarizeProgress::DepolarizeProgress() = default;
DepolarizeProgress::~DepolarizeProgress() = default;

void DepolarizeProgress::Open(wxWindow* parent, const wxString& title, const wxString& message, int maximum)
{
    m_dialog = std::make_unique<ZelProgressDialog>(
        title, message, maximum, parent, wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME);
}

bool DepolarizeProgress::Update(int elapsed)
{
    // With no window open this reports no cancel, and the phase runs on to its end.
    return !m_dialog || m_dialog->Update(elapsed, wxEmptyString);
}

void DepolarizeProgress::Close()
{
    // A second close has no effect; the handlers in RunDepolarizeCycle rely on that, as they can't
    // tell whether a window is open.
    m_dialog.reset();
}

void RunDepolarizeCycle(wxWindow* parent)
{
    // The probe's take-outs carry current during the cycle.
    if (!ShowElectricWarningDialog(parent))
        return;
    DepolarizeProgress own;
    DepolarizeProgress* installed = g_depolarizeProgressSeam.Get();
    DepolarizeProgress& progress = installed ? *installed : own;
    try {
        progress.Open(parent, wxT("Depolarizing"), wxT("Connect remote C with remote P. (5 minutes)"),
                      kDepolarizePhaseSeconds);
        bool cancelled;
        {
            // Destruction runs in reverse, so the sonde goes back to mode 0 while the bus is still
            // held. Both are gone before the second phase, which merely waits.
            ExtenderBusGuard bus;
            DepolarizingSonde sonde;
            // The result is kept in a variable so that the sonde is switched back before the
            // window closes and a cancel is logged.
            cancelled = !RunDepolarizePhase(progress);
        }
        progress.Close();
        if (cancelled) {
            AddUserLogRow(wxT("Cancel depolarize in connect remote C to P phase\n"));
            return;
        }
        progress.Open(parent, wxT("Depolarization"), wxT("Wait to make Remote P stable (5 minutes)"),
                      kDepolarizePhaseSeconds);
        // Two phases of 300 s make the full cycle 10 minutes; a cancel here comes after the first
        // phase has been completed.
        const bool done = RunDepolarizePhase(progress);
        progress.Close();
        AddUserLogRow(done ? wxT("Depolarize done\n") : wxT("Cancel depolarize in normalize phase\n"));
    } catch (SwitchError& e) {
        // The progress window is application modal, so it goes before the error box opens.
        progress.Close();
        ReportSwitchError(parent, e);
    } catch (...) {
        progress.Close();
        wxLogError("**** unknow exception catched %s:%d", __FILE__, __LINE__);
    }
}

void RunLevelCheck(wxWindow* parent)
{
    try {
        TransmitterOffGuard transmitterOff;
        ExtenderBusGuard bus;
        std::exception_ptr failure;
        {
            FindWaterLevelDialog dialog(parent);
            dialog.ShowModal();
            // The dialog hands over a fault it met instead of throwing it, so the dialog is
            // destroyed before the fault travels on.
            failure = dialog.TakeFailure();
        }
        // Rethrown inside the try, the fault releases both guards on its way out and reaches the
        // handler for its type.
        if (failure)
            std::rethrow_exception(failure);
    } catch (TxChannelException& e) {
        ReportTransmitterError(parent, e);
    } catch (SwitchError& e) {
        ReportSwitchError(parent, e);
    } catch (...) {
        wxLogError("**** not handled exception catched %s:%d", __FILE__, __LINE__);
    }
}

} // namespace korvalin
