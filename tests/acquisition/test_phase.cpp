/*
 * Checks the phase name tables and the way a PhaseObjectManager passes phase steps on to the
 * phases registered with it. The recording subclasses override the two signal hooks and append one
 * line of text per call to a shared Journal, so a test can compare calls and their order across
 * objects as plain strings. Steps go in through OnPhase, on the manager or directly on a phase,
 * and the getters then show what was stored. The recorders hold a reference to the journal, so it
 * has to outlive them.
 */
#include "acqbase/phase.h"

#include <gtest/gtest.h>
#include <wx/debug.h>

#include <string>
#include <vector>

namespace korvalin {
namespace {

// Records every call with the stored step, in one journal shared by all.
struct Journal {
    std::vector<std::string> calls;
};

class Recorder : public Phase {
public:
    Recorder(const char* name, Journal& j) : m_name(name), m_j(j) {}
    void SyncSignal(ChannelAssignment*, int type, int ps, int mark) override
    {
        // Writes the arguments and not the stored members, for example tx.sync7/1/7 for type 7,
        // step 1 and mark 7.
        m_j.calls.push_back(std::string(m_name) + ".sync" + std::to_string(type) + "/" + std::to_string(ps) + "/" +
                            std::to_string(mark));
    }
    void DoPhaseAction(ChannelAssignment*, int type) override
    {
        // The step and the mark come from the inherited members, so the text shows whether they
        // were stored before this call.
        m_j.calls.push_back(std::string(m_name) + ".do" + std::to_string(type) + "/" + std::to_string(action) + "/" +
                            std::to_string(markId));
    }

private:
    const char* m_name;
    Journal& m_j;
};

class RecordingManager : public PhaseObjectManager {
public:
    explicit RecordingManager(Journal& j) : m_j(j) {}
    void SyncSignal(ChannelAssignment*, int type, int, int) override
    {
        m_j.calls.push_back("mgr.sync" + std::to_string(type));
    }
    void DoPhaseAction(ChannelAssignment*, int type) override
    {
        m_j.calls.push_back("mgr.do" + std::to_string(type) + "/" + std::to_string(action));
    }

private:
    Journal& m_j;
};

TEST(PhaseTables, NamesAndOutOfRangeTexts)
{
    // Indexed by the number of the phase type, so the order of the entries matters: RES stands at
    // 7 and IP at 8.
    const char* names[PT_COUNT] = {"---",     "Init",  "Done",    "StartRx",        "StopRx",    "SP",
                                   "SPIP",    "RES",   "IP",      "IPOff",          "TXSetup",   "TXOn",
                                   "TXOff",   "POLARITYSWITCH",   "TXStandby",      "ACQDELAY",  "CheckSNR",
                                   "AGCInit", "Auto range",       "AGCInit2",       "ADSetup"};
    const char* shorts[PT_COUNT] = {"unknown", "init",      "stop",      "rxstart",  "rxstop", "sp",      "spip",
                                    "res",     "ip",        "ipminoff",  "txSetup",  "txon",   "txoff",   "polswitch",
                                    "txstandby", "acqdelay", "snr",      "agcinit1", "agc",    "agcinit2", "adcstop"};
    const bool shown[PT_COUNT] = {false, false, true, true, true, true, true, true, true, true, true,
                                  true,  true,  false, false, false, false, false, true, false, false};
    for (unsigned t = 0; t < PT_COUNT; ++t) {
        EXPECT_STREQ(GetPhaseTypeName(t), names[t]);
        EXPECT_STREQ(GetPhaseTypeShortName(t), shorts[t]);
        EXPECT_EQ(IsPhaseTypeDisplayed(t), shown[t]) << t;
    }
    // 21 is the first number past the tables, and -1 becomes the largest unsigned value, so one
    // upper bound covers both.
    EXPECT_STREQ(GetPhaseTypeName(21), "Unknown");
    EXPECT_STREQ(GetPhaseTypeName(static_cast<unsigned>(-1)), "Unknown");
    EXPECT_STREQ(GetPhaseTypeShortName(21), "phase");
    EXPECT_FALSE(IsPhaseTypeDisplayed(99));
    EXPECT_STREQ(GetAnalyzerStateName(3), "APhaseReady");
    EXPECT_STREQ(GetAnalyzerStateName(9), "AEnd");
    EXPECT_STREQ(GetAnalyzerStateName(12), "Unknown analyzer state");
    EXPECT_STREQ(GetPolarityName(-1), "Neg");
    EXPECT_STREQ(GetPolarityName(0), "-0-");
    EXPECT_STREQ(GetPolarityName(1), "Pos");
    EXPECT_STREQ(GetPolarityName(2), "Pol error");
}

TEST(PhaseObjectManager, BroadcastsInRegistrationOrderAndSyncOnlyToTheSyncList)
{
    Journal j;
    RecordingManager mgr(j);
    Recorder tx("tx", j), rx("rx", j);
    // The flag decides whether a phase joins the sync list as well as the registered list: tx
    // does, rx does not.
    mgr.RegisterForSignal(&tx, true);
    mgr.RegisterForSignal(&rx, false);

    mgr.OnPhase(nullptr, PT_RES, PPrepare, 7);
    // The manager's own action comes first, then the phases in the order they registered.
    EXPECT_EQ(j.calls, (std::vector<std::string>{"mgr.do7/0", "tx.do7/0/7", "rx.do7/0/7"}));
    j.calls.clear();

    mgr.OnPhase(nullptr, PT_RES, PSync, 7);
    // On PSync the phases get no DoPhaseAction. The sync list gets SyncSignal instead, and the
    // manager's own SyncSignal comes last.
    EXPECT_EQ(j.calls, (std::vector<std::string>{"mgr.do7/1", "tx.sync7/1/7", "mgr.sync7"}));
    EXPECT_EQ(rx.GetAction(), PPrepare); // the receiver keeps the prepare step until PStarted
    EXPECT_EQ(tx.GetAction(), PPrepare);
    j.calls.clear();

    mgr.OnPhase(nullptr, PT_RES, PStarted, 7);
    mgr.OnPhase(nullptr, PT_RES, PFinish, 7);
    // Two steps times three receivers: the manager, tx and rx.
    EXPECT_EQ(j.calls.size(), 6u);
    EXPECT_EQ(rx.GetAction(), PFinish);
    EXPECT_EQ(rx.GetMarkId(), 7);
    EXPECT_EQ(rx.GetPhaseType(), PT_RES);
}

TEST(PhaseObjectManager, RegistrationKeepsDuplicatesAndIgnoresNullAndAbsent)
{
    Journal j;
    PhaseObjectManager mgr;
    Recorder a("a", j), b("b", j);
    // With a null handler wxWidgets reports no failed asserts, so the two null calls can be
    // checked by their effect. The old handler goes back at once to keep later asserts active.
    wxAssertHandler_t old = wxSetAssertHandler(nullptr);
    mgr.RegisterForSignal(nullptr, true);
    mgr.UnRegisterForSignal(nullptr);
    wxSetAssertHandler(old);
    EXPECT_TRUE(mgr.GetRegistered().empty());

    mgr.RegisterForSignal(&a, true);
    mgr.RegisterForSignal(&a, false);
    mgr.RegisterForSignal(&b, false);
    mgr.OnPhase(nullptr, PT_SP, PPrepare, 1);
    EXPECT_EQ(j.calls, (std::vector<std::string>{"a.do5/0/1", "a.do5/0/1", "b.do5/0/1"}));
    mgr.UnRegisterForSignal(&a);
    // One call takes out one of the two entries for this phase, but its place in the sync list is
    // already gone.
    EXPECT_EQ(mgr.GetRegistered(), (PhaseList{&a, &b}));
    EXPECT_TRUE(mgr.GetSyncList().empty());
    mgr.UnRegisterForSignal(&a);
    mgr.UnRegisterForSignal(&a); // not registered any more: nothing happens
    EXPECT_EQ(mgr.GetRegistered(), (PhaseList{&b}));
}

TEST(PhaseObjectManager, BaseStoresTheStepBeforeItsAction)
{
    Journal j;
    Recorder r("r", j);
    r.OnPhase(nullptr, PT_IP, PStarted, 300);
    EXPECT_EQ(j.calls, (std::vector<std::string>{"r.do8/2/300"}));
    r.SyncSignal(nullptr, PT_AGC, PSync, 301);
    EXPECT_EQ(r.GetPhaseType(), PT_IP); // a sync signal stores nothing
}

} // namespace
} // namespace korvalin
