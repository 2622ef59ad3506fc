/*
 * Gives names to phase types, analyzer states and polarities, and passes the steps of a phase on
 * to registered objects. A step enters through the manager's OnPhase, which stores it, does the
 * manager's own work and then calls the objects. Their OnPhase ends in DoPhaseAction, the place
 * for a derived class's work, whereas PSync reaches sync objects through SyncSignal instead.
 */
#include "acqbase/phase.h"

#include <wx/debug.h>

#include <algorithm>

namespace korvalin {

namespace {

// The row's position is the PhaseType value, so a new type needs its row at the matching place:
// index 18, PT_AGC, gives "Auto range".
struct PhaseTypeRow {
    const char* name;
    const char* shortName;
    bool displayed;
};

// "Auto range" is the only name with a blank; the phase-list reader relies on it.
const PhaseTypeRow kPhaseTypes[PT_COUNT] = {
    {"---", "unknown", false},
    {"Init", "init", false},
    {"Done", "stop", true},
    {"StartRx", "rxstart", true},
    {"StopRx", "rxstop", true},
    {"SP", "sp", true},
    {"SPIP", "spip", true},
    {"RES", "res", true},
    {"IP", "ip", true},
    {"IPOff", "ipminoff", true},
    {"TXSetup", "txSetup", true},
    {"TXOn", "txon", true},
    {"TXOff", "txoff", true},
    {"POLARITYSWITCH", "polswitch", false},
    {"TXStandby", "txstandby", false},
    {"ACQDELAY", "acqdelay", false},
    {"CheckSNR", "snr", false},
    {"AGCInit", "agcinit1", false},
    {"Auto range", "agc", true},
    {"AGCInit2", "agcinit2", false},
    {"ADSetup", "adcstop", false},
};

// Same order as AnalyzerState. The lookup takes its bound from the array's own size.
const char* const kAnalyzerStates[] = {
    "Analyze not started",
    "Analyze begins",
    "Analyze initialized",
    "APhaseReady",
    "APhaseDone",
    "APhaseRequestFail",
    "APhaseRequestRestart",
    "APhaseReportNegativeData",
    "APhaseReportErrorLimitOk",
    "AEnd",
};

void RemoveFirst(PhaseList& list, Phase* p)
{
    auto it = std::find(list.begin(), list.end(), p);
    if (it != list.end())
        list.erase(it);
}

} // namespace

// A negative value turns into a huge unsigned one, so a single comparison catches both ends of the
// range.
const char* GetPhaseTypeName(unsigned type) { return type < PT_COUNT ? kPhaseTypes[type].name : "Unknown"; }

const char* GetPhaseTypeShortName(unsigned type) { return type < PT_COUNT ? kPhaseTypes[type].shortName : "phase"; }

bool IsPhaseTypeDisplayed(unsigned type) { return type < PT_COUNT && kPhaseTypes[type].displayed; }

const char* GetAnalyzerStateName(unsigned state)
{
    return state < sizeof(kAnalyzerStates) / sizeof(kAnalyzerStates[0]) ? kAnalyzerStates[state]
                                                                          : "Unknown analyzer state";
}

const char* GetPolarityName(int polarity)
{
    switch (polarity) {
    case -1:
        return "Neg";
    case 0:
        return "-0-";
    case 1:
        return "Pos";
    default:
        return "Pol error";
    }
}

void Phase::SyncSignal(ChannelAssignment*, int, int, int) {}

void Phase::OnPhase(ChannelAssignment* ca, int phaseType_, int action_, int markId_)
{
    // Stored first, because DoPhaseAction is handed neither the action nor the mark and can only
    // read them from the members.
    phaseType = phaseType_;
    action = action_;
    markId = markId_;
    DoPhaseAction(ca, phaseType_);
}

void Phase::DoPhaseAction(ChannelAssignment*, int) {}

void PhaseObjectManager::RegisterForSignal(Phase* p, bool sync)
{
    wxASSERT_MSG(p, "p");
    if (!p)
        return;
    // A sync object enters both lists: it gets SyncSignal at PSync and OnPhase at the other steps.
    if (sync)
        m_sync.push_back(p);
    m_registered.push_back(p);
}

void PhaseObjectManager::UnRegisterForSignal(Phase* p)
{
    wxASSERT_MSG(p, "p");
    if (!p)
        return;
    // Undoes one registration per call, so an object registered twice is still signalled once
    // afterwards.
    RemoveFirst(m_registered, p);
    RemoveFirst(m_sync, p);
}

void PhaseObjectManager::OnPhase(ChannelAssignment* ca, int phaseType_, int action_, int markId_)
{
    phaseType = phaseType_;
    action = action_;
    markId = markId_;
    DoPhaseAction(ca, phaseType_);
    if (action_ == PSync) {
        // Looping over a copy lets an object register or unregister during the broadcast without
        // upsetting the iteration. One removed meanwhile is still called in this round, so it must
        // stay alive until the broadcast ends.
        for (Phase* p : PhaseList(m_sync))
            p->SyncSignal(ca, phaseType_, PSync, markId_);
        SyncSignal(ca, phaseType_, PSync, markId_);
        return;
    }
    for (Phase* p : PhaseList(m_registered))
        p->OnPhase(ca, phaseType_, action_, markId_);
}

} // namespace korvalin
