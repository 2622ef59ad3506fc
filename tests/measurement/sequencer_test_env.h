#ifndef KORVALIN_TESTS_MEASUREMENT_SEQUENCER_TEST_ENV_H
#define KORVALIN_TESTS_MEASUREMENT_SEQUENCER_TEST_ENV_H

// A sequencer over a real task (spread, protocol, project database) with
// stand-in devices in the phase objects: a switch that puts every set-up
// still to measure on a channel, a receiver that ranges once after each
// range-initialising phase, a transmitter whose current set-up takes a given
// number of steps and whose contact test answers from a script. A recorder
// registered with the phase objects sees every phase step, and a hook on it
// plays the analyzer or injects faults. The program clock is a manual clock
// that moves to each sleep's deadline, so phase timing takes no real time.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/message.h"
#include "core/sync.h"
#include "hw/communication_bus.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/receiver.h"
#include "devices/switch.h"
#include "devices/transmitter.h"
#include "measurement/active_task.h"
#include "measurement/channel_assignment.h"
#include "measurement/sequencer.h"
#include "protocol_test_env.h"
#include "storage/task.h"
#include "support/fake_answerer.h"

namespace korvalin::test {

struct PhaseStep {
    int type;
    int action;
    int id;
    Clock::TimePoint at;
};

class PhaseRecorder : public Phase {
public:
    void OnPhase(ChannelAssignment*, int type, int action, int id) override { Record(type, action, id); }
    void SyncSignal(ChannelAssignment*, int type, int, int id) override { Record(type, PSync, id); }

    // The phase types in run order (one per phase).
    std::vector<int> Types() const
    {
        std::vector<int> out;
        for (const PhaseStep& s : steps)
            if (s.action == PPrepare)
                out.push_back(s.type);
        return out;
    }
    // Start instants of the phases of a type, in run order.
    std::vector<Clock::TimePoint> SyncTimes(int type) const
    {
        std::vector<Clock::TimePoint> out;
        for (const PhaseStep& s : steps)
            if (s.action == PSync && s.type == type)
                out.push_back(s.at);
        return out;
    }
    int Count(int type) const
    {
        int n = 0;
        for (int t : Types())
            n += t == type;
        return n;
    }

    std::vector<PhaseStep> steps;
    std::function<void(int type, int action, int id)> hook;

private:
    void Record(int type, int action, int id)
    {
        steps.push_back({type, action, id, GetClock().Now()});
        if (hook)
            hook(type, action, id);
    }
};

class FakeSwitch : public Switch {
public:
    FakeSwitch() : Switch(L"TestSwitch", nullptr) {}

    // Caller holds the instrument and phase-object locks.
    void OptimizeChannelAssignment(ChannelAssignment& ca) override
    {
        ++optimizeCalls;
        ca.ClearChannels();
        Measure* m = ca.GetMeasure();
        if (ca.GetMode() != ASSIGNMENT_PROTOCOL || !m)
            return;
        Task* task = GetActiveTask();
        int ch = 0;
        for (ChannelSetup& s : m->setups) {
            if (ch >= maxPerGroup)
                break;
            if (IsStatusDoMeasure(s, task) && !(s.datapoint && Task::IsDatapointDone(*s.datapoint)))
                ca.SetChannel(ch++, &s, false);
        }
    }
    void SetRelays(ChannelAssignment*, bool skipExternalBus) override
    {
        ++setRelaysCalls;
        lastSkipExternalBus = skipExternalBus;
        if (throwOnSetRelays > 0) {
            --throwOnSetRelays;
            throw SwitchError(SWITCH_KIND_BOARD, 1, 2, wxT("relay stuck"));
        }
    }
    void ElectrodeTestStart(ChannelAssignment*) override { ++testStarts; }
    void ElectrodeTestStop(ChannelAssignment*) override { ++testStops; }
    void ElectrodeTestSetFocus(ChannelAssignment*, Electrode* e) override { focused.push_back(e ? e->GetItemId() : -1); }

    int maxPerGroup = 12;
    int optimizeCalls = 0;
    int setRelaysCalls = 0;
    bool lastSkipExternalBus = false;
    int throwOnSetRelays = 0;
    int testStarts = 0;
    int testStops = 0;
    std::vector<int> focused;
};

class FakeReceiver : public Receiver {
public:
    FakeReceiver() : Receiver(L"TestReceiver") {}
    int GetNumberOfChannels(bool withMonitors) override { return withMonitors ? 14 : 12; }
    void SetupMeasure(ChannelAssignment*) override { ++setups; }
    bool IsAnyChannelAutoRanging() override { return ranging; }
    bool IsAnyRangeChangePending() override { return changePending; }
    void DoPhaseAction(ChannelAssignment*, int type) override
    {
        if (action != PPrepare)
            return;
        if (type == PT_AGCINIT || type == PT_AGCINIT2)
            ranging = true;
        else if (type == PT_AGC) {
            ranging = false;
            changePending = rangeChanges > 0;
            if (rangeChanges > 0)
                --rangeChanges;
        } else if (type == PT_ADSETUP)
            changePending = false;
    }

    bool ranging = false;
    bool changePending = false;
    int rangeChanges = 0; // Auto range steps that end with a range change
    int setups = 0;
};

class FakeTransmitter : public Transmitter {
public:
    FakeTransmitter() : Transmitter(L"TestTransmitter") {}
    bool SetupCurrent(ChannelAssignment*) override
    {
        pendingSetups = setupSteps;
        return true;
    }
    bool IsSetupPending() override { return pendingSetups > 0; }
    void DoPhaseAction(ChannelAssignment*, int type) override
    {
        if (action == PPrepare && type == PT_TXSETUP && pendingSetups > 0)
            --pendingSetups;
    }
    bool Poll() override
    {
        ++polls;
        return true;
    }
    void Standby() override { ++standbys; }
    bool ElectrodeTestStart(ChannelAssignment*) override
    {
        ++testStarts;
        return true;
    }
    bool ElectrodeTestStop() override
    {
        ++testStops;
        return true;
    }
    bool ElectrodeTestCheck(ChannelAssignment*, ElectrodeTestResult* r, Project*) override
    {
        ++checks;
        if (onCheck)
            onCheck(checks);
        if (r && !script.empty()) {
            *r = script.front();
            script.pop_front();
        }
        return true;
    }

    int setupSteps = 2;
    int pendingSetups = 0;
    int polls = 0;
    int standbys = 0;
    int testStarts = 0;
    int testStops = 0;
    int checks = 0;
    std::deque<ElectrodeTestResult> script;
    std::function<void(int check)> onCheck;
};

class SequencerTest : public ProtocolTaskTest {
protected:
    void SetUp() override
    {
        ProtocolTaskTest::SetUp();
        m_clock.SetAutoAdvance(true);
        m_scopedClock = std::make_unique<ScopedClock>(m_clock);
        PhaseObjects* po = PhaseObjects::CreateInstance();
        rx = new FakeReceiver;
        tx = new FakeTransmitter;
        sw = new FakeSwitch;
        {
            POLocker lock(__FILE__, __LINE__);
            po->SetReceiver(rx);
            po->SetTransmitter(tx);
            po->SetSwitch(sw);
            po->RegisterForSignal(&recorder, true);
        }
        seq = std::make_unique<Sequencer>();
        seq->SetUiPost([this](Message* m) {
            posted.push_back(*m);
            delete m;
        });
        answerer = std::make_unique<test::FakeAnswerer>([this](const wxString& text, int buttons) {
            questions.push_back(text);
            EXPECT_EQ(buttons, Sequencer::kAllAnswers);
            if (answers.empty())
                return int(MEASURE_ERROR_STOP);
            const int a = answers.front();
            if (answers.size() > 1)
                answers.pop_front();
            return a;
        });
    }

    void TearDown() override
    {
        seq.reset();
        answerer.reset();
        {
            POLocker lock(__FILE__, __LINE__);
            PhaseObjects::Get().UnRegisterForSignal(&recorder);
        }
        PhaseObjects::DeleteInstance();
        m_scopedClock.reset();
        MeasureMgr::s_unattendedMode = false;
        ProtocolTaskTest::TearDown();
    }

    // As StartTask, each time in a project of its own, so that a test can
    // start from fresh datapoints more than once.
    Task* StartFresh(const std::string& spreadFile, const std::string& protocolFile)
    {
        return StartTaskIn("p" + std::to_string(++m_projects), spreadFile, protocolFile);
    }

    // Settings for the protocol and the sequencer's assignment.
    void UseSettings(const AcqSettings& s)
    {
        seq->GetCA()->SetAcqSettings(s);
        if (m_protocol)
            m_protocol->SetAcqSettings(s);
    }

    // The analyzer's part at the end of each pass: every channel within
    // its error limit once a RES or SP phase is analysed, and the measure
    // finished when the pass is done.
    void AnalyzerMeetsLimits()
    {
        recorder.hook = [this](int type, int action, int id) { PlayAnalyzer(type, action, id); };
    }
    void PlayAnalyzer(int type, int action, int id)
    {
        if (action == PFinish && (type == PT_RES || type == PT_SP))
            for (int ch = 0; ch < 12; ++ch)
                seq->SetChannelDone(ch);
        if (action == PFinish && type == PT_DONE)
            seq->SetAnalyzerPhaseState(id, 12, 0);
    }

    // Ready values of the task's datapoints in the project, in id order.
    std::vector<int> ReadyValues()
    {
        std::vector<int> out;
        wxSQLite3ResultSet rs = Instrument::Get().GetProject()->GetDB().ExecuteQuery(
            "SELECT Ready FROM DP_ABMN ORDER BY ID;");
        while (rs.NextRow())
            out.push_back(rs.GetInt(0));
        return out;
    }
    int MeasureRows()
    {
        return Instrument::Get().GetProject()->GetDB().ExecuteScalar("SELECT COUNT(*) FROM Measures;");
    }

    int m_projects = 0;
    ManualClock m_clock;
    std::unique_ptr<ScopedClock> m_scopedClock;
    PhaseRecorder recorder;
    FakeReceiver* rx = nullptr;
    FakeTransmitter* tx = nullptr;
    FakeSwitch* sw = nullptr;
    std::unique_ptr<Sequencer> seq;
    std::unique_ptr<test::FakeAnswerer> answerer;
    std::vector<Message> posted;
    std::vector<wxString> questions;
    std::deque<int> answers;
};

} // namespace korvalin::test

#endif
