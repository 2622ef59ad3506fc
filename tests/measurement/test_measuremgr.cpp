// The measure manager's thread with board-less devices: start and stop
// handling, what it tells the other workers, the measuring-log lines of a
// run, and that whatever ends a run leaves the instrument able to measure.

#include "core/clock.h"
#include "support/log_capture.h"
#include "core/zel_thread.h"
#include "devices/phase_objects.h"
#include "measurement/measure_run_services.h"
#include "measurement/measurement_services.h"
#include "measurement/measuremgr.h"
#include "measurement/spread.h"
#include "core/operator_question.h"
#include "core/scoped_install.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "sim/sim_board.h"
#include "storage/log.h"
#include "support/eventually.h"

#include "mgr_fake_devices.h"
#include "protocol_test_env.h"
#include "support/slice_clocks.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <wx/log.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

namespace korvalin {
namespace {

using test::Eventually;

using test::AdvancingClock;

// A worker that records the codes of the messages it is sent.
class Listener : public ZelWorker<Listener> {
public:
    static constexpr const wchar_t* kName = L"MgrTestListener";
    Listener() : ZelWorker(kName) {}
    bool ThreadFunc() override
    {
        while (running.load() && !TestDestroy()) {
            Message* m = nullptr;
            if (GetMessage(&m, 100)) {
                std::lock_guard<std::mutex> lk(s_lock);
                s_codes.push_back(m->type);
                delete m;
            }
        }
        return true;
    }
    static int Count(int code)
    {
        std::lock_guard<std::mutex> lk(s_lock);
        return int(std::count(s_codes.begin(), s_codes.end(), code));
    }
    static void Clear()
    {
        std::lock_guard<std::mutex> lk(s_lock);
        s_codes.clear();
    }

    inline static std::mutex s_lock;
    inline static std::vector<int> s_codes;
};

// Requests that tell when they are deleted.
struct Deletions {
    std::mutex lock;
    std::vector<int> ids;
    std::vector<int> Get()
    {
        std::lock_guard<std::mutex> lk(lock);
        return ids;
    }
};
struct CountedRequest : MeasureRequest {
    CountedRequest(int id, Deletions& deleted) : MeasureRequest(1, 1, id), m_deleted(deleted) {}
    ~CountedRequest() override
    {
        std::lock_guard<std::mutex> lk(m_deleted.lock);
        m_deleted.ids.push_back(flag);
    }
    Deletions& m_deleted;
};

const char* kThreeMeasures = "<Sequence>"
                             "<Measure><Tx>1 4</Tx><Rx>2 3</Rx></Measure>"
                             "<Measure><Tx>5 8</Tx><Rx>6 7</Rx></Measure>"
                             "<Measure><Tx>9 12</Tx><Rx>10 11</Rx></Measure>"
                             "</Sequence>";

class MeasureMgrTest : public test::ProtocolTaskTest {
protected:
    void SetUp() override
    {
        // Debug lines out, as at the program's default level; a capture sees all.
        wxLog::SetLogLevel(wxLOG_Info);
        m_prevAssert = wxSetAssertHandler(nullptr);
        ProtocolTaskTest::SetUp();
        // The board's control lines are the simulated ones, not the machine's.
        m_backend = std::make_unique<sysio::ScopedBackend>(m_board.Backend());
        m_prevClock = g_clockSeam.Set(&m_clock);
        m_deviceFactory = test::FakeDeviceFactory(m_devices);
        m_prevDevices = g_measureDeviceFactorySeam.Set(&m_deviceFactory);
        InstallMeasurementServices();
        InstallMeasureRunServices();
        // The services bring their own task objects; the fixture's stay in charge.
        g_taskObjectFactorySeam.Set(&m_factory);
        Listener::Clear();
        Listener::Connect(0, 0);
    }

    void TearDown() override
    {
        StopAllZelThreads();
        Log::SetProject(nullptr);
        PhaseObjects::DeleteInstance();
        RemoveMeasureRunServices();
        RemoveMeasurementServices();
        m_backend.reset();
        g_measureDeviceFactorySeam.Set(m_prevDevices);
        g_clockSeam.Set(m_prevClock);
        ProtocolTaskTest::TearDown();
        wxSetAssertHandler(m_prevAssert);
        wxLog::SetLogLevel(wxLOG_Max);
    }

    // The task on the shipped 64-electrode line with the given measures; the
    // measuring log goes to the task's project.
    void MakeTask(const std::string& sequence, const std::string& folder = "p1")
    {
        const std::string protocol = m_dir.Write("p.xml", test::ProtocolXml(sequence));
        ASSERT_NE(StartTaskIn(folder, test::ShippedFile("line64_internal.xml"), protocol), nullptr);
        auto* logProject = new Project;
        ASSERT_TRUE(logProject->OpenFolder(wxString::FromUTF8(m_dir.File(folder))));
        Log::SetProject(logProject);
        m_logFolder = folder;
    }

    // Runs go straight to the sequencer's measures.
    void WithoutElectrodeTest()
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument::Get().GetAcqSettings()->ElectrodeTest = 0;
        Instrument::Get().SaveAcqSettings(-1);
    }

    void Connect()
    {
        MeasureMgr::Connect(0, 0);
        ASSERT_TRUE(MeasureMgr::WaitReady());
    }

    // Starts a run and waits for its end (the n-th stop message).
    void RunAndWait(int n, MeasureRequest* request = nullptr)
    {
        MeasureMgr::StartMeasuring(request ? request : new MeasureRequest(1, 1));
        ASSERT_TRUE(Eventually([&] { return Listener::Count(MSG_MEASURING_STOPPED) >= n; },
                               std::chrono::milliseconds(60000)));
        ASSERT_TRUE(Eventually([] { return !MeasureMgr::IsRunning(); }));
    }

    std::vector<std::string> LogTexts()
    {
        sqlite3* db = nullptr;
        std::vector<std::string> out;
        if (sqlite3_open_v2(m_dir.File(m_logFolder + "/project.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK)
            return out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT WhatEnglish FROM Log ORDER BY ID", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                out.push_back(t ? reinterpret_cast<const char*>(t) : "");
            }
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    bool Logged(const std::string& text)
    {
        const auto texts = LogTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    // Short slices and long steps: the idle transmitter poll comes round quickly.
    AdvancingClock m_clock{std::chrono::milliseconds(1), std::chrono::milliseconds(20)};
    sim::SimBoard m_board;
    std::unique_ptr<sysio::ScopedBackend> m_backend;
    test::FakeDeviceControl m_devices;
    Deletions m_deleted;
    std::string m_logFolder = "p1";

private:
    Clock* m_prevClock = nullptr;
    MeasureDeviceFactory m_deviceFactory;
    const MeasureDeviceFactory* m_prevDevices = nullptr;
    wxAssertHandler_t m_prevAssert = nullptr;
};

TEST_F(MeasureMgrTest, ATaskActivatedWithoutTheLockIsLoadedUnderIt)
{
    MakeTask(kThreeMeasures);
    Project* project = nullptr;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        project = Instrument::Get().GetProject();
    }
    ASSERT_NE(project, nullptr);
    const int id = project->InsertTask(wxT("second"), false, WorldPoint(1, 1, 1), 3);
    ASSERT_GT(id, 0);
    korvalin::test::LogCapture said;
    EXPECT_TRUE(project->SetActiveTask(id));
    const std::string complaints = said.Text();
    EXPECT_EQ(complaints.find("without InstrumentLocker"), std::string::npos) << complaints;
    EXPECT_FALSE(InstrumentLocker::HeldByThisThread());
    InstrumentLocker lock(__FILE__, __LINE__);
    ASSERT_NE(Instrument::Get().GetTask(), nullptr);
    EXPECT_EQ(Instrument::Get().GetTask()->GetID(), id);
}

TEST_F(MeasureMgrTest, ReadyOnceTheDevicesExistAndEveryRunIsAnnounced)
{
    MakeTask(kThreeMeasures);
    Connect();
    EXPECT_TRUE(MeasureMgr::IsReady());
    ASSERT_TRUE(Eventually([] { return Listener::Count(MSG_MEASUREMGR_READY) == 1; }));
    {
        POLocker lock(__FILE__, __LINE__);
        EXPECT_NE(PhaseObjects::Instance()->FindTransmitter(), nullptr);
        EXPECT_NE(PhaseObjects::Instance()->FindReceiver(), nullptr);
    }
    RunAndWait(1);
    EXPECT_EQ(Listener::Count(MSG_MEASURING_STARTED), 1);
    EXPECT_TRUE(Logged("Measuring Started. (3 data points requested.)"));
    // Current is off at the end of every run.
    EXPECT_GE(m_devices.standbyCalls.load(), 1);
}

TEST_F(MeasureMgrTest, ASecondStartReplacesTheFirstAndATriggerAloneMeasuresNothing)
{
    MakeTask(kThreeMeasures);
    Connect();
    // A resume before any start: nothing to resume.
    MeasureMgr::Post(new Message(MSG_TRIGGER));
    RunAndWait(1, new CountedRequest(1, m_deleted));
    EXPECT_EQ(Listener::Count(MSG_MEASURING_STARTED), 1);
    EXPECT_TRUE(m_deleted.Get().empty());
    // Everything is measured now, so this start ends quietly; it still
    // takes the place of the first request.
    MeasureMgr::StartMeasuring(new CountedRequest(2, m_deleted));
    EXPECT_TRUE(Eventually([&] { return m_deleted.Get() == std::vector<int>{1}; }));
}

TEST_F(MeasureMgrTest, StopWhileIdleOnlyEmptiesTheMailbox)
{
    MakeTask(kThreeMeasures);
    Connect();
    MeasureMgr::StopMeasuring();
    RunAndWait(1);
    EXPECT_EQ(Listener::Count(MSG_MEASURING_STARTED), 1);
}

// A fault that is none of the measuring chain's own records (an allocation
// failure, a library error) must not leave current on or the instrument
// believing it still measures.
TEST_F(MeasureMgrTest, AnUnexpectedThrowEndsTheRunCleanlyAndTheNextRunMeasures)
{
    MakeTask(kThreeMeasures);
    WithoutElectrodeTest();
    struct Case {
        const char* what;
        std::function<void()> fault;
    };
    const Case cases[] = {
        {"std::exception", [] { throw std::runtime_error("out of sockets"); }},
        {"anything else", [] { throw 42; }},
    };
    Connect();
    int runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_devices.onSetupCurrent = c.fault;
        const int standby = m_devices.standbyCalls.load();
        RunAndWait(++runs);
        EXPECT_FALSE(MeasureMgr::IsRunning());
        EXPECT_GE(m_devices.setupCalls.load(), 1) << "the sequencer never reached the transmitter";
        EXPECT_GT(m_devices.standbyCalls.load(), standby);
    }
    // Nothing was measured; the next start measures again from the start.
    m_devices.onSetupCurrent = nullptr;
    RunAndWait(++runs);
    EXPECT_EQ(Listener::Count(MSG_MEASURING_STARTED), runs);
    EXPECT_TRUE(Logged("Measuring done"));
}

TEST_F(MeasureMgrTest, AFailedContactTestEndsTheRunBeforeTheSequencerUnlessUnattended)
{
    MakeTask(kThreeMeasures);
    m_devices.testResult = 2; // no electrode has contact
    Connect();
    RunAndWait(1);
    EXPECT_EQ(m_devices.setupCalls.load(), 0);
    const auto texts = LogTexts();
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [](const std::string& t) { return t.rfind("Electrode test FAIL", 0) == 0; }),
              texts.end());
    EXPECT_FALSE(Logged("Measuring done"));

    // Unattended, the failed electrodes are excluded: every datapoint goes
    // with them, so nothing is measured and the run is done.
    MeasureMgr::s_unattendedMode = true;
    RunAndWait(2);
    MeasureMgr::s_unattendedMode = false;
    EXPECT_EQ(m_devices.setupCalls.load(), 0);
    EXPECT_TRUE(Logged("Measuring done"));
}

// Answers every question with stop and keeps what it was asked.
struct RecordingAnswerer : OperatorAnswerer {
    int AnswerQuestion(const OperatorQuestion& q) override
    {
        std::lock_guard<std::mutex> lk(lock);
        asked.push_back(q);
        return MEASURE_ERROR_STOP;
    }
    std::vector<OperatorQuestion> Asked()
    {
        std::lock_guard<std::mutex> lk(lock);
        return asked;
    }
    std::mutex lock;
    std::vector<OperatorQuestion> asked;
};

// One electrode fails the contact test: the start ends with a question that
// names it and says the way on; what the operator then chooses on the
// Electrodes page decides what the next start measures.
TEST_F(MeasureMgrTest, AFailedElectrodeIsNamedAndUseOrExcludeDecidesTheNextStart)
{
    struct Case {
        const char* what;
        int result;            // electrode 6's contact test
        int choice;            // its state chosen after the failed start
        int measures;          // transmitter set-ups of the next start
        const char* removed;   // its log line, or null
    };
    const Case cases[] = {
        {"no contact, Use", 2, EXCLUDE_USE_DESPITE_TEST, 3, nullptr},
        {"fatal, Use", 1, EXCLUDE_USE_DESPITE_TEST, 3, nullptr},
        {"bad, Use", 3, EXCLUDE_USE_DESPITE_TEST, 3, nullptr},
        {"no contact, Exclude", 2, EXCLUDE_BY_USER, 2, "Removed 1 datapoints (2 datapoints requested)"},
    };
    RecordingAnswerer answerer;
    ScopedInstall<g_operatorAnswererSeam> answering(answerer);
    Connect();
    int runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeTask(kThreeMeasures, "p" + std::to_string(runs));
        // Electrodes 1 to 12 are tested in id order: the sixth is electrode 6
        // (measure 2 receives on 6 7).
        m_devices.tested = 0;
        m_devices.failAt = 6;
        m_devices.failedResult = c.result;
        m_devices.setupCalls = 0;
        const size_t asked = answerer.Asked().size();
        RunAndWait(++runs);
        EXPECT_EQ(m_devices.setupCalls.load(), 0);
        ASSERT_EQ(answerer.Asked().size(), asked + 1);
        const OperatorQuestion q = answerer.Asked().back();
        EXPECT_EQ(q.answers, MEASURE_ERROR_STOP);
        const wxString word = GetStr(c.result == 2 ? strid::NO_CONTACT : c.result == 1 ? strid::ERROR : strid::BAD);
        EXPECT_NE(q.text.Find(wxT("E6 (") + word + wxT(")")), wxNOT_FOUND) << q.text;
        EXPECT_EQ(q.text.Find(wxT("E5")), wxNOT_FOUND) << q.text;
        for (int id : {strid::ELECTRODES_LABEL, strid::USE, strid::EXCLUDE})
            EXPECT_NE(q.text.Find(GetStr(id)), wxNOT_FOUND) << q.text;
        EXPECT_FALSE(Logged("Measuring done"));

        {
            InstrumentLocker lock(__FILE__, __LINE__);
            auto* spread = dynamic_cast<Spread*>(Instrument::Get().GetSpread());
            ASSERT_NE(spread, nullptr);
            ASSERT_EQ(spread->GetElectrode(6)->GetTestResult(), c.result);
            spread->GetElectrode(6)->SetExclude(c.choice);
        }
        RunAndWait(++runs);
        EXPECT_EQ(answerer.Asked().size(), asked + 1) << "asked again";
        EXPECT_EQ(m_devices.setupCalls.load(), c.measures);
        EXPECT_TRUE(Logged("Measuring done"));
        const auto texts = LogTexts();
        const bool removedLogged = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
            return t.rfind("Removed ", 0) == 0;
        });
        EXPECT_EQ(removedLogged, c.removed != nullptr);
        if (c.removed)
            EXPECT_TRUE(Logged(c.removed));
        if (c.choice == EXCLUDE_USE_DESPITE_TEST)
            EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                                   [](const std::string& t) { return t.find("Forced Use:1)") != std::string::npos; }),
                      texts.end());
    }
}

// Stops from another thread while the manager starts up reach it safely (a
// race checker run of this once caught the sequencer being made after the
// manager could be stopped) and leave the first run to measure everything.
TEST_F(MeasureMgrTest, StopsWhileTheManagerStartsUpSpoilNeitherItNorTheFirstRun)
{
    MakeTask(kThreeMeasures);
    WithoutElectrodeTest();
    std::atomic<int> stops{0};
    std::atomic<bool> waited{false};
    std::thread stopper([&] {
        do {
            MeasureMgr::StopMeasuring();
            ++stops;
        } while (!MeasureMgr::IsReady() && !waited.load());
        MeasureMgr::StopMeasuring();
    });
    MeasureMgr::Connect(0, 0);
    const bool ready = MeasureMgr::WaitReady();
    waited = true;
    stopper.join();
    ASSERT_TRUE(ready);
    EXPECT_GE(stops.load(), 1);
    RunAndWait(1);
    EXPECT_TRUE(Logged("Measuring done"));
}

TEST_F(MeasureMgrTest, StopFromAnotherThreadEndsTheRunWithTheRestLeftToResume)
{
    MakeTask(kThreeMeasures);
    WithoutElectrodeTest();
    Connect();
    // The operator presses stop while the first measure sets its current up.
    m_devices.onSetupCurrent = [this] {
        if (m_devices.setupCalls.load() == 1)
            std::thread([] { MeasureMgr::StopMeasuring(); }).join();
    };
    RunAndWait(1);
    const auto texts = LogTexts();
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [](const std::string& t) { return t.rfind("Measuring Stopped (", 0) == 0; }),
              texts.end());
    m_devices.onSetupCurrent = nullptr;
    RunAndWait(2);
    EXPECT_TRUE(Logged("Measuring done"));
}

// The program's exit: stop, then wait until the run has ended before the
// workers it stands on go.
TEST_F(MeasureMgrTest, WaitIdleReturnsOnceAStoppedRunHasEnded)
{
    MakeTask(kThreeMeasures);
    WithoutElectrodeTest();
    Connect();
    EXPECT_TRUE(MeasureMgr::WaitIdle(0)); // nothing runs
    // The stop comes while the first measure is under way: that measure
    // waits for it, or on a loaded machine the run could end before the
    // stop and leave nothing to stop.
    std::atomic<bool> inMeasure{false}, stopSent{false};
    m_devices.onSetupCurrent = [&] {
        if (!inMeasure.exchange(true))
            Eventually([&] { return stopSent.load(); }, std::chrono::milliseconds(60000));
    };
    MeasureMgr::StartMeasuring(new MeasureRequest(1, 1));
    ASSERT_TRUE(Eventually([&] { return inMeasure.load(); }, std::chrono::milliseconds(60000)));
    MeasureMgr::StopMeasuring();
    stopSent = true;
    // In instrument time, far more than the run needs.
    ASSERT_TRUE(MeasureMgr::WaitIdle(3600 * 1000));
    EXPECT_FALSE(MeasureMgr::IsRunning());
    EXPECT_GE(m_devices.standbyCalls.load(), 1);
    ASSERT_TRUE(Eventually([] { return Listener::Count(MSG_MEASURING_STOPPED) == 1; }));
    const auto texts = LogTexts();
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [](const std::string& t) { return t.rfind("Measuring Stopped (", 0) == 0; }),
              texts.end());
}

} // namespace
} // namespace korvalin
