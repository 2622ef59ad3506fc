/*
 * Answers the analyzer's queries from public members that a test fills in, and keeps what the
 * analyzer sends back. Phase type and polarity queries go through GetPhase, which scans the plan
 * from the front, so a duplicate id resolves to its first entry. The growing records share one
 * mutex, while the two signal counters are atomics. Settings, plan and channel values are read
 * without a lock, so set them before another thread starts asking.
 */
#ifndef KORVALIN_TESTS_ACQUISITION_FAKE_SEQUENCER_H
#define KORVALIN_TESTS_ACQUISITION_FAKE_SEQUENCER_H

// A sequencer for the analyzer thread: a phase list and per-channel values
// given by the test, and a record of what the analyzer told it.

#include "acquisition/analyzer_sequencer.h"
#include "acqbase/signal.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace korvalin::test {

class FakeSequencer : public AnalyzerSequencer {
public:
    struct State {
        int phaseId, state, value;
    };

    AcqSettings settings;
    PhaseInfoList plan;
    int datapointIds[kSignalChannels] = {};
    double geometricFactor[kSignalChannels] = {};
    int flags[kSignalChannels] = {};
    int arrayCode = 1;

    void GetAcqSettings(AcqSettings& out) override { out = settings; }
    int GetChannelMode(int) override { return 0; }
    int GetChannelDatapointId(int ch) override
    {
        // A negative channel selects txDatapointId. A channel past the array gets -1, so no index
        // leaves datapointIds.
        if (ch < 0)
            return txDatapointId;
        return ch < kSignalChannels ? datapointIds[ch] : -1;
    }
    int GetChannelRangeId(int) override { return -1; }
    int GetChannelFlag(int ch) override { return ch >= 0 && ch < kSignalChannels ? flags[ch] : 0; }
    double GetChannelModeValue(int ch) override
    {
        return ch >= 0 && ch < kSignalChannels ? geometricFactor[ch] : 0.0;
    }
    int GetArrayCode(int) override { return arrayCode; }
    bool GetPhase(int id, PhaseInfo& out) override
    {
        for (const PhaseInfo& p : plan)
            if (p.id == id) {
                out = p;
                return true;
            }
        return false;
    }
    int GetPhaseType(int id) override
    {
        PhaseInfo p;
        return GetPhase(id, p) ? p.phaseType : 0;
    }
    int GetPhaseValue(int id) override
    {
        PhaseInfo p;
        return GetPhase(id, p) ? p.polarity : 0;
    }
    int FindPhaseIdByMark(int currentId, int markId) override
    {
        // The mark is the low byte of an id and repeats every 256 ids, so the search takes ids
        // above the current one: from id 5, mark 4 finds 260, not 4. The plan must be in ascending
        // id order for the first hit to be the nearest.
        for (const PhaseInfo& p : plan)
            if (p.id > currentId && (p.id & 0xFF) == markId)
                return p.id;
        return -1;
    }
    void SetAnalyzerPhaseState(int phaseId, int state, int value) override
    {
        std::lock_guard<std::mutex> lk(m);
        states.push_back({phaseId, state, value});
    }
    void SignalAnalyzer() override { ++signals; }
    void TouchLock() override { ++touches; }
    void SetChannelDone(int ch) override
    {
        std::lock_guard<std::mutex> lk(m);
        doneChannels.push_back(ch);
    }
    void AddAnalyzerMessage(const wxString& text) override
    {
        std::lock_guard<std::mutex> lk(m);
        message += text;
        ++messageAdds;
    }
    void ClearAnalyzerMessage() override
    {
        std::lock_guard<std::mutex> lk(m);
        message.clear();
    }

    int Count(int state)
    {
        std::lock_guard<std::mutex> lk(m);
        int n = 0;
        for (const State& s : states)
            n += s.state == state;
        return n;
    }
    State Last()
    {
        std::lock_guard<std::mutex> lk(m);
        // Returned by value, so it stays valid when states grows after the unlock. State -1 stands
        // for an empty record.
        return states.empty() ? State{0, -1, 0} : states.back();
    }

    int txDatapointId = 100;
    // Guards states, doneChannels, message and messageAdds. Count and Last lock it themselves and
    // it is not recursive, so don't call them while holding it.
    std::mutex m;
    std::vector<State> states;
    std::vector<int> doneChannels;
    wxString message;
    int messageAdds = 0;
    std::atomic<int> signals{0};
    std::atomic<int> touches{0};
};

} // namespace korvalin::test

#endif
