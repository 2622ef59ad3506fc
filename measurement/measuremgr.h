#ifndef KORVALIN_MEASUREMENT_MEASUREMGR_H
#define KORVALIN_MEASUREMENT_MEASUREMGR_H

// The measure manager: the worker thread that owns a measuring run. When it
// first runs it makes the instrument's switch, transmitter and receiver and
// hands them to PhaseObjects, then makes the sequencer. A start message runs
// one measuring session on this thread (electrode test, exclusion of failed
// electrodes, the sequencer's measure loop, the measuring-log entries, the
// transmitter back to standby); while idle it polls the transmitter's ready
// state twice a second and tells the screen when it changes.
//
// Besides the thread the class holds the class-wide measuring status: the
// phase and cycle that the sequencer reports, the datapoint progress of the
// run and the unattended flag, with the two screen messages their setters
// send (MSG_MEASURE_PROGRESS, MSG_SEQUENCER_PHASE). The setters run on the
// measuring thread and the getters on the main thread; the counters are
// atomic so that a reader on another thread never sees a torn value.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "acqbase/acqsettings.h"
#include "core/measure_request.h"
#include "core/scoped_install.h"
#include "core/zel_thread.h"

namespace korvalin {

class Protocol;
class Receiver;
class Sequencer;
class Switch;
class Transmitter;

// The start request of the start paths that carry the acquisition settings
// with it (the console copies the instrument's settings in). The measure
// manager keeps the last request only as the sign that a start was asked for.
struct MeasureSettingsRequest : MeasureRequest {
    MeasureSettingsRequest() : MeasureRequest(0, 0) {}
    void SetTaskAndStation(int task, int station)
    {
        taskId = task;
        stationId = station;
    }
    void SetAcqSettings(const AcqSettings& settings) { acqSettings = settings; }

    AcqSettings acqSettings;
};

// The devices the thread makes when it first runs.
struct MeasureDevices {
    MeasureDevices();
    ~MeasureDevices();
    MeasureDevices(MeasureDevices&&) noexcept;
    MeasureDevices& operator=(MeasureDevices&&) noexcept;

    std::unique_ptr<Switch> sw;
    std::unique_ptr<Transmitter> transmitter;
    std::unique_ptr<Receiver> receiver;
};
// The instrument's own by default; tests and service tools put others.
using MeasureDeviceFactory = std::function<MeasureDevices()>;
// Installed by a test or a service tool (not owned); null: the instrument's own.
inline Seam<const MeasureDeviceFactory> g_measureDeviceFactorySeam;

class MeasureMgr : public ZelWorker<MeasureMgr> {
public:
    static constexpr const wchar_t* kName = L"MeasureMgr";
    // How long WaitReady waits for the devices.
    static constexpr unsigned kReadyWaitMs = 40000;
    // Idle poll period of the transmitter's ready state.
    static constexpr unsigned kIdlePollMs = 500;
    // Id of the emergency-stop event queued on the screen.
    static constexpr int kEmergencyStopEventId = 6999;

    MeasureMgr();
    ~MeasureMgr() override;

    bool ThreadFunc() override;
    void OnExit() override {}

    // ---- The thread (any thread). Connect(policy, priority) and Disconnect
    // come with the worker base.
    // 0 without an instance; else whether the state was reached.
    static int WaitUntilState(int state, unsigned timeoutMs);
    // True as soon as the devices exist; false when no ready signal comes
    // within kReadyWaitMs (or there is no instance).
    static bool WaitReady();
    static bool IsReady();
    // Whether a start is being handled or a measuring run is under way.
    static bool IsRunning();
    static void Post(Message* msg);
    // Wraps the request (owned from then on) in a start message and posts it.
    static void StartMeasuring(MeasureRequest* request);
    // Stops from the caller's thread: drops a start still waiting, clears the
    // sequencer's run flag (the loops end between steps) and queues the stop
    // message.
    void Stop();
    static void StopMeasuring();
    // Waits until no start is being handled: a run under way has ended (its
    // measure in flight finished, the transmitter on standby). True at once
    // without an instance; false when timeoutMs of the clock passed first.
    static bool WaitIdle(unsigned timeoutMs);
    // Stops the idle transmitter poll for good (the remote auto set-up drives
    // the transmitter itself).
    static void SuspendTxStatusPoll();
    void SetSuspendTxStatusPoll(bool on) { m_suspendTxStatusPoll.store(on); }
    bool GetLastTxReady() const { return m_lastTxReady.load(); }

    // ---- Active project, task, station, user selection (caller's thread).
    // Takes the instrument lock itself.
    static void MakeProjectActive();
    // These three require the caller to hold the instrument lock.
    static void MakeTaskActive(int taskId);
    static void MakeStationActive(int stationId);
    static void MakeUserSelection();

    // ---- The measuring status.
    static bool SetProgressTotal(int n);
    // Stores n and sends (n, total) to the screen.
    static bool SetProgressRemaining(int n);
    // May go below 0; the screen gets what is left.
    static bool DecreaseProgressRemaining(int n);
    static int GetProgressTotal() { return s_progressTotal.load(); }
    static int GetProgressRemaining() { return s_progressRemaining.load(); }

    // Sends the phase to the screen only when the screen has read the last
    // one; true when a message went out.
    static bool SetSequencerPhase(int code);
    // The newest phase; re-arms the notification.
    static int GetSequencerPhase();
    static void SetCycleCount(int n);
    static int GetCycleCount();

    // Failed electrodes and measuring errors are settled without asking.
    static std::atomic<bool> s_unattendedMode;

    // Back to the start-up state (tests, a new run of the program).
    static void ResetStatus();

protected:
    static std::mutex s_mutex;
    static std::condition_variable s_condition;

private:
    void CreateDevices();
    void PollTxStatus();
    void HandleMessage(Message* msg);
    void HandleStart();
    // One measuring run; false when it ended before the sequencer ran
    // (electrode test not passed).
    bool Measure(Protocol& protocol, int count);
    bool RunElectrodeTestStep();
    void AskStop(const wxString& text);
    void TellElectrodeTestFailed();

    std::unique_ptr<MeasureRequest> m_request;
    std::unique_ptr<Sequencer> m_sequencer;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_lastTxReady{false};
    bool m_forceTxStatus = true;
    bool m_ready = false; // under s_mutex
    bool m_handlingStart = false; // under s_mutex
    // Stops asked for so far, and their count when the start in hand was
    // taken: a stop that came before the sequencer's run began still ends it.
    std::atomic<unsigned> m_stops{0};
    unsigned m_stopsAtStart = 0;
    std::atomic<bool> m_suspendTxStatusPoll{false};

    static int s_sequencerPhase;
    static bool s_phaseNotifyArmed;
    static int s_cycleCount;
    static std::atomic<int> s_progressTotal;
    static std::atomic<int> s_progressRemaining;
};

} // namespace korvalin

#endif
