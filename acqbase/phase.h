#ifndef KORVALIN_ACQUISITION_BASE_PHASE_H
#define KORVALIN_ACQUISITION_BASE_PHASE_H

// A measurement is a timed sequence of phases. Every hardware object that
// acts at a phase boundary implements Phase and is registered with the
// PhaseObjectManager, which broadcasts each of the four steps of a phase to
// them: PPrepare, PSync (the start instant, sync objects only), PStarted and
// PFinish. Registration and broadcasts run under the phase-objects lock.

#include <vector>

namespace korvalin {

// The sequencer's current measure set-up, handed through every broadcast.
class ChannelAssignment;

enum PhaseType {
    PT_UNKNOWN = 0,
    PT_INIT = 1,
    PT_DONE = 2,
    PT_STARTRX = 3,
    PT_STOPRX = 4,
    PT_SP = 5,
    PT_SPIP = 6,
    PT_RES = 7,
    PT_IP = 8,
    PT_IPOFF = 9,
    PT_TXSETUP = 10,
    PT_TXON = 11,
    PT_TXOFF = 12,
    PT_POLARITYSWITCH = 13,
    PT_TXSTANDBY = 14,
    PT_ACQDELAY = 15,
    PT_CHECKSNR = 16,
    PT_AGCINIT = 17,
    PT_AGC = 18,
    PT_AGCINIT2 = 19,
    PT_ADSETUP = 20,
    PT_COUNT = 21,
};

enum PhaseAction {
    PPrepare = 0,
    PSync = 1,
    PStarted = 2,
    PFinish = 3,
};

// States the phase analyzer reports; only 0..9 have names.
enum AnalyzerState {
    ANotStarted = 0,
    ABegins = 1,
    AInitialized = 2,
    APhaseReady = 3,
    APhaseDone = 4,
    APhaseRequestFail = 5,
    APhaseRequestRestart = 6,
    APhaseReportNegativeData = 7,
    APhaseReportErrorLimitOk = 8,
    AEnd = 9,
};

const char* GetPhaseTypeName(unsigned type);
const char* GetPhaseTypeShortName(unsigned type);
bool IsPhaseTypeDisplayed(unsigned type);
const char* GetAnalyzerStateName(unsigned state);
const char* GetPolarityName(int polarity);

class Phase {
public:
    Phase() = default;
    virtual ~Phase() = default;
    Phase(const Phase&) = default;
    Phase& operator=(const Phase&) = default;

    // The start instant of a phase (ps is always PSync). Stores nothing.
    virtual void SyncSignal(ChannelAssignment* ca, int phaseType, int ps, int markId);
    // Stores the step, then runs DoPhaseAction.
    virtual void OnPhase(ChannelAssignment* ca, int phaseType, int action, int markId);
    // The object's own work for the stored phase and action.
    virtual void DoPhaseAction(ChannelAssignment* ca, int phaseType);

    int GetMarkId() const { return markId; }
    int GetPhaseType() const { return phaseType; }
    int GetAction() const { return action; }

protected:
    int markId = 0;
    int phaseType = 0;
    int action = 0;
};

// Not owning: registered objects belong to their creators.
using PhaseList = std::vector<Phase*>;

class PhaseObjectManager : public Phase {
public:
    PhaseObjectManager() = default;
    ~PhaseObjectManager() override = default;
    PhaseObjectManager(const PhaseObjectManager&) = delete;
    PhaseObjectManager& operator=(const PhaseObjectManager&) = delete;

    // No duplicate check: an object registered twice is signalled twice.
    void RegisterForSignal(Phase* p, bool sync);
    // Removes the first occurrence from each list; absence is no error.
    void UnRegisterForSignal(Phase* p);

    // The broadcast: the manager's own DoPhaseAction, then at PSync
    // SyncSignal on the sync list and the manager, else OnPhase on every
    // registered object, in registration order.
    void OnPhase(ChannelAssignment* ca, int phaseType, int action, int markId) override;

    const PhaseList& GetRegistered() const { return m_registered; }
    const PhaseList& GetSyncList() const { return m_sync; }

private:
    PhaseList m_registered;
    PhaseList m_sync;
};

} // namespace korvalin

#endif
