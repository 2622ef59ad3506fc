#ifndef KORVALIN_MEASUREMENT_MEASUREMGR_H
#define KORVALIN_MEASUREMENT_MEASUREMGR_H

// The class-wide measuring status of the measure manager: the phase and
// cycle that the sequencer reports, the datapoint progress of the run and
// the unattended flag, with the two screen messages their setters send
// (MSG_MEASURE_PROGRESS, MSG_SEQUENCER_PHASE). None of it needs the measure
// manager's thread. The setters run on the measuring thread and the getters
// on the main thread; the counters are atomic so that a reader on another
// thread never sees a torn or stale-forever value.

#include <atomic>
#include <mutex>

namespace korvalin {

class MeasureMgr {
public:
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

private:
    static int s_sequencerPhase;
    static bool s_phaseNotifyArmed;
    static int s_cycleCount;
    static std::atomic<int> s_progressTotal;
    static std::atomic<int> s_progressRemaining;
};

} // namespace korvalin

#endif
