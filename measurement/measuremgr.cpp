/*
 * Runs measuring on one worker thread that takes its orders as messages. A start goes from
 * HandleMessage through HandleStart, which loads settings and counts datapoints, to Measure, which
 * runs the electrode test and then the sequencer. Other threads reach the worker through g_live
 * under g_liveMutex, while the ready and start-handling flags lie under s_mutex and s_condition
 * wakes those who wait for them. Code that needs both mutexes takes s_mutex first and g_liveMutex
 * second; the reverse order could deadlock with the waits.
 */
#include "measurement/measuremgr.h"
#include "measurement/measuremgr_devices.h"

#include "core/clock.h"
#include "core/config.h"
#include "core/exception.h"
#include "core/message.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "core/sync.h"
#include "core/ui_msg_server.h"
#include "core/zel_event.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "measurement/active_task.h"
#include "measurement/channel_assignment.h"
#include "measurement/protocol.h"
#include "measurement/sequencer.h"
#include "measurement/spread.h"
#include "measurement/userselect.h"
#include "storage/log.h"
#include "storage/project.h"
#include "storage/task.h"

#include <wx/log.h>

#include <sys/prctl.h>

#include <cstdio>
#include <exception>

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "measurement/measuremgr"

namespace korvalin {

// Guards the ready and start-handling flags, the sequencer phase with its notify flag, and the
// cycle count. The progress figures and the unattended flag are atomic and do without it.
std::mutex MeasureMgr::s_mutex;
std::condition_variable MeasureMgr::s_condition;
int MeasureMgr::s_sequencerPhase = 0;
// Armed from the beginning, so that the first phase of the program is sent without anyone having
// read one before.
bool MeasureMgr::s_phaseNotifyArmed = true;
int MeasureMgr::s_cycleCount = 0;
std::atomic<int> MeasureMgr::s_progressTotal{0};
std::atomic<int> MeasureMgr::s_progressRemaining{0};
std::atomic<bool> MeasureMgr::s_unattendedMode{false};

namespace {

constexpr int kLogSourceMeasure = 1;

// The thread object while its loop runs. Callers on other threads (Stop,
// IsRunning) use it under the lock, and the thread clears it under the lock
// before it ends, so they never touch an object that is being deleted.
std::mutex g_liveMutex;
MeasureMgr* g_live = nullptr;

// The message carries what is left as its integer and the total as its floating-point value.
void PostProgress(int remaining, int total)
{
    UIMessageServer::PostMessage(new Message(MSG_MEASURE_PROGRESS, remaining, double(total)));
}

// A measuring-log row (source 1) of a string-table text with its
// placeholders filled, in the current language and in English.
void LogText(int stringId, std::initializer_list<std::pair<const wchar_t*, wxString>> values)
{
    const wchar_t* english = GetEnglishStr(stringId);
    const wchar_t* local = GetStr(stringId);
    // A text missing from the string table becomes an empty one, and the row is still written.
    wxString e = english ? english : L"";
    wxString l = local ? local : L"";
    for (const auto& v : values) {
        // The caller gives the bare name: for num_datapoints with the value 12, every
        // "[num_datapoints]" in both texts becomes "12".
        const wxString tag = wxString::Format(L"[%s]", v.first);
        e.Replace(tag, v.second, true);
        l.Replace(tag, v.second, true);
    }
    // The string id, written as decimal digits, is the class text of the event, so rows of the
    // same kind share it whatever their values are.
    wxString classId;
    classId << stringId;
    Log::add(kLogSourceMeasure, wxString(), e, l, EventClass(1, classId));
}

// For texts that are not in the string table: the text goes in as it stands, the last text stays
// empty, and there is no event class.
void LogPlain(const wxString& text)
{
    Log::Add(kLogSourceMeasure, wxString(), text, wxString());
}

} // namespace

MeasureMgr::MeasureMgr() : ZelWorker(kName, 0) {}

MeasureMgr::~MeasureMgr() = default;

// ---- Thread ------------------------------------------------------------------------

void MeasureMgr::CreateDevices()
{
    measuremgr::SetExtIoFpgaOnly(false);
    GetClock().SleepFor(std::chrono::milliseconds(10));

    // Both the pointer and the function behind it are tested, because calling an empty
    // std::function throws.
    const MeasureDeviceFactory* factory = g_measureDeviceFactorySeam.Get();
    // The phase objects must exist before the devices can be stored in them.
    measuremgr::EnsurePhaseObjects();
    measuremgr::StoreInPhaseObjects(factory && *factory ? (*factory)() : measuremgr::MakeInstrumentDevices());

    measuremgr::SetExtIo(true);
    {
        ConfigLock config;
        // A configuration without the key reads as 0, which turns the RS-485 select on; only type
        // 2 turns it off.
        const int type = ReadConfigInt(config, kExtenderTypeKey, 0);
        // Type 2 is the RS-485 extender line.
        measuremgr::SetRs485Select(type != 2);
    }
}

bool MeasureMgr::ThreadFunc()
{
    // The drivers' waits on this thread are short and many (relay pulses,
    // the transmitter's delay between transfers, a few hundred a
    // datapoint): the kernel's default slack of 50 us on each would add
    // milliseconds to every datapoint.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Even so each wakes some tens of microseconds late, about 90 times a
    // datapoint: the last stretch of each is spun instead.
    PunctualSleepScope punctual;
    // The sequencer exists before anybody can reach this manager: a stop
    // from another thread reads it as soon as the manager is live.
    m_sequencer = std::make_unique<Sequencer>();
    {
        // Live comes before ready: from here a stop gets through even while the devices are still
        // being made, whereas WaitReady goes on waiting for m_ready.
        std::lock_guard<std::mutex> lk(g_liveMutex);
        g_live = this;
    }
    CreateDevices();
    {
        // Set under the mutex that WaitReady holds between its check and its wait; otherwise the
        // notify could fall into that gap and be missed.
        std::lock_guard<std::mutex> lk(s_mutex);
        m_ready = true;
    }
    s_condition.notify_all();
    BroadcastToOthers(Message(MSG_MEASUREMGR_READY));

    while (running.load() && !TestDestroy()) {
        Message* msg = nullptr;
        // False means that no message came within the period, so the transmitter is polled only
        // while the queue is quiet and not during a run, which keeps this thread inside
        // HandleMessage.
        if (!GetMessage(&msg, kIdlePollMs)) {
            PollTxStatus();
            continue;
        }
        HandleMessage(msg);
        // The message dies here. A start request survives because HandleMessage has moved it to
        // m_request by then.
        delete msg;
    }

    measuremgr::SetExtIo(false);
    {
        std::lock_guard<std::mutex> lk(g_liveMutex);
        g_live = nullptr;
    }
    return true;
}

void MeasureMgr::PollTxStatus()
{
    if (m_suspendTxStatusPoll.load())
        return;
    const bool ready = measuremgr::TransmitterIsReady();
    // The force flag makes the first poll report the state even when it equals the initial false;
    // after that only a change is reported.
    if (ready != m_lastTxReady.load() || m_forceTxStatus) {
        m_forceTxStatus = false;
        if (UIMessageServer::GetEvtHandler()) {
            ZelEvent event(zelEVT_EMERGENCY_STOP_STATUS, ready ? 1 : 0);
            event.SetId(kEmergencyStopEventId);
            event.doubleValue = 0;
            wxLogMessage("POST EVENT");
            // A heap copy is queued, since the local event is gone at the end of this block while
            // the screen handles its event later.
            UIMessageServer::QueueEvent(event.Clone());
        }
    }
    m_lastTxReady.store(ready);
}

void MeasureMgr::HandleMessage(Message* msg)
{
    const bool start = msg->type == MSG_START_MEASURING || msg->type == MSG_TRIGGER;
    if (start) {
        // Noted before anything else is done for the start, so that Measure can tell a stop that
        // arrives during the preparations from the stops of earlier runs.
        m_stopsAtStart = m_stops.load();
        std::lock_guard<std::mutex> lk(s_mutex);
        m_handlingStart = true;
    }
    // Clears the flag on every way out of this function, a thrown exception included; without it
    // WaitIdle would wait until its timeout. The notify comes after the mutex is released, so a
    // woken waiter does not block on it at once.
    struct Handled {
        MeasureMgr* self;
        bool start;
        ~Handled()
        {
            if (!start)
                return;
            {
                std::lock_guard<std::mutex> lk(s_mutex);
                self->m_handlingStart = false;
            }
            s_condition.notify_all();
        }
    } handled{this, start};
    switch (msg->type) {
    case MSG_START_MEASURING: {
        // A plain message of this type carries no request; the one kept from an earlier start then
        // serves again.
        auto* trigger = dynamic_cast<TriggMessage*>(msg);
        if (trigger && trigger->request) {
            // A second start before the first was taken replaces it.
            m_request.reset(trigger->request);
            // Leaves m_request as the only owner, as the message is deleted after handling.
            trigger->request = nullptr;
        }
        HandleStart();
        break;
    }
    case MSG_TRIGGER:
        // A trigger brings no request of its own. It begins a run if an earlier start left one,
        // otherwise HandleStart returns at once.
        HandleStart();
        break;
    case MSG_STOP_MEASURING:
        // Nothing is left to do: Stop has already cleared the sequencer's run flag from the
        // caller's thread before queuing this message.
        wxLogTrace("Seq", "Measuring was stopped");
        break;
    default:
        break;
    }
}

void MeasureMgr::HandleStart()
{
    // Set before the checks, so IsRunning answers true from the first moment of a start; each
    // early return below has to clear it again.
    m_running.store(true);
    wxLogDebug("Got TRIG!");
    // Only the presence of the request counts. The settings used for the run are loaded from the
    // instrument below, not taken from the request.
    if (!m_request) {
        m_running.store(false);
        return;
    }
    wxASSERT_MSG(m_sequencer, "m_sequencer");
    bool started = false;
    // Whatever is thrown on the way (a database or allocation failure, a
    // fault in a lower layer), the instrument must be left able to measure
    // again: current off, the running flag clear, the others told.
    try {
        int count = 0;
        Protocol* protocol = nullptr;
        {
            // One lock covers the loading of the settings, their copies to the sequencer's channel
            // assignment and to the protocol, and the count, so that all of them belong to the
            // same active task.
            InstrumentLocker lock(__FILE__, __LINE__);
            Instrument* instrument = Instrument::Find();
            if (!instrument || !instrument->GetTask()) {
                m_running.store(false);
                return;
            }
            instrument->LoadAcqSettings();
            if (m_sequencer)
                m_sequencer->GetCA()->SetAcqSettings(*instrument->GetAcqSettings());
            protocol = GetActiveProtocol();
            wxASSERT_MSG(protocol, "pProtocol");
            if (!protocol) {
                m_running.store(false);
                return;
            }
            protocol->SetAcqSettings(*instrument->GetAcqSettings());
            count = protocol->GetRemainingDatapoints();
            wxLogTrace("Seq", "Start measuring %d data points", count);
            LogText(strid::MEASURE_START_DATAPOINTS_XX_EVENT, {{L"num_datapoints", wxString::Format("%d", count)}});
            // Ends the start before the project hears of it, so neither OnMeasuringStarted nor
            // OnMeasuringFinished is called for an empty run.
            if (count == 0) {
                m_running.store(false);
                wxLogDebug("MeasureMgr: No datapoints");
                return;
            }
        }
        {
            InstrumentLocker lock(__FILE__, __LINE__);
            if (Project* project = Instrument::Get().GetProject())
                project->OnMeasuringStarted();
        }
        // Set only after OnMeasuringStarted has returned; if that call throws, the end of this
        // function skips OnMeasuringFinished.
        started = true;
        // On false, Measure has already broadcast the stopped message itself, so returning here
        // avoids sending it twice.
        if (!Measure(*protocol, count)) {
            m_running.store(false);
            return;
        }
        m_running.store(false);
        {
            InstrumentLocker lock(__FILE__, __LINE__);
            // The protocol is looked up again under the new lock, because the lock was free during
            // the run. With none active the remaining count is 0 and the run is logged as
            // complete.
            Protocol* p = GetActiveProtocol();
            const int remaining = p ? p->GetRemainingDatapoints() : 0;
            if (remaining < 1) {
                LogText(strid::MEASURE_STOPPED_READY_EVENT, {});
            } else {
                // With, say, 15 datapoints left, the protocol is restarted so that a later start
                // can take them up, and the log row names the 15.
                p->Restart();
                LogText(strid::MEASURE_STOPPED_DATAPOINTS_XX_EVENT,
                        {{L"num_datapoints", wxString::Format("%d", remaining)}});
            }
        }
    } catch (std::exception& e) {
        // Measure deals with the errors of its own measuring steps, so what arrives here comes
        // mostly from the preparations above or from the closing log and restart.
        wxLogError("Exception: %s:%d %s", __FILE__, __LINE__, e.what());
        wxLogDebug("MeasureMgr: measuring ended by an unexpected error: %s", e.what());
        measuremgr::TransmitterStandby();
    } catch (...) {
        wxLogError("Exception: %s:%d", __FILE__, __LINE__);
        wxLogDebug("MeasureMgr: measuring ended by an unexpected error");
        measuremgr::TransmitterStandby();
    }
    m_running.store(false);
    // Sent after the running flag is cleared, so a receiver that asks IsRunning in response gets
    // false. An exception caught above leads here too.
    BroadcastToOthers(Message(MSG_MEASURING_STOPPED));
    if (!started)
        return;
    // A failure while finishing the project is only logged; let through, it would leave
    // HandleMessage and end the thread's loop.
    try {
        InstrumentLocker lock(__FILE__, __LINE__);
        Project* project = Instrument::Get().GetProject();
        wxASSERT_MSG(project, "instrument.Instance()->GetProject()");
        if (project)
            project->OnMeasuringFinished();
    } catch (...) {
        wxLogError("Exception: %s:%d", __FILE__, __LINE__);
    }
}

bool MeasureMgr::RunElectrodeTestStep()
{
    bool due = false;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        const AcqSettings* s = Instrument::Get().GetAcqSettings();
        due = s && s->ElectrodeTest && s->IsCurrentInjected();
    }
    // A test that is switched off, or settings without injected current, counts as passed.
    if (!due)
        return true;
    // The instrument lock is not held by this function during the test; it is taken again below to
    // read the results.
    m_sequencer->RunElectrodeTest();

    InstrumentLocker lock(__FILE__, __LINE__);
    Spread* spread = GetActiveSpread();
    if (!spread)
        return true;
    if (s_unattendedMode.load()) {
        // Done before the failures are looked up, so the verdict and the logged counts describe
        // the spread as the exclusion left it.
        const int n = spread->ApplyUnattendedExclusion();
        if (n > 0)
            LogPlain(wxString::Format("Unattended mode: Use or Exclude %d electrodes", n));
    }
    const bool ok = !spread->HasTestFailures();
    ElectrodeTestSummary summary;
    spread->CountTestResults(summary);
    // The verdict comes from HasTestFailures, not from these counts. Results 1 and 2 are logged as
    // one figure: 2 of the first and 3 of the second give a failnum of 5.
    LogText(strid::ELECTRODE_TEST_RESULT,
            {{L"status", ok ? wxString("OK") : wxString("FAIL")},
             {L"oknum", wxString::Format("%d", summary.resultCount[4])},
             {L"badnum", wxString::Format("%d", summary.resultCount[3])},
             {L"failnum", wxString::Format("%d", summary.resultCount[1] + summary.resultCount[2])},
             {L"forcednum", wxString::Format("%d", summary.forcedCount)}});
    return ok;
}

namespace {

// What the operator reads when the electrode test ends the start: which
// electrodes hold it up, by name with their test word, and the keys that
// lead on. Called under the instrument lock.
wxString ElectrodeTestFailureText(const Spread& spread)
{
    constexpr int kNamed = 8; // more would not fit the question: the rest are counted
    wxString names;
    int unresolved = 0;
    for (size_t id = 0; id < spread.GetIndexSize(); ++id) {
        // Only what the test found: electrodes a stop left untested are none
        // of the operator's to mend.
        const Electrode* e = spread.GetElectrode(int(id));
        if (!e || !e->NeedsTest() || e->GetTestResult() == TEST_NOT_TESTED)
            continue;
        // Counts past the limit without naming: with 11 unresolved electrodes, eight names are
        // listed and the text ends in "(+3)".
        if (++unresolved > kNamed)
            continue;
        // An electrode without a name is shown by its index in the spread.
        wxString name = e->GetName().empty() ? wxString::Format("%zu", id) : e->GetName();
        const int result = e->GetTestResult();
        // Any other result has no word, and the electrode is then listed by its name alone.
        const int word = result == TEST_FATAL    ? strid::ERROR
                         : result == TEST_FAILED ? strid::NO_CONTACT
                         : result == TEST_BAD    ? strid::BAD
                                                 : -1;
        if (word >= 0)
            name << wxT(" (") << GetStr(word) << wxT(")");
        names << (names.empty() ? wxT("") : wxT(", ")) << name;
    }
    // The empty text tells the caller that there is nothing to ask about.
    if (unresolved == 0)
        return wxString();
    if (unresolved > kNamed)
        names << wxString::Format(L" \u2026 (+%d)", unresolved - kNamed);
    return FormatStr(strid::ELECTRODE_TEST_FAILED_XX, wxT("page"), GetStr(strid::ELECTRODES_LABEL), wxT("use"),
                     GetStr(strid::USE), wxT("exclude"), GetStr(strid::EXCLUDE), wxT("electrodes"), names);
}

} // namespace

void MeasureMgr::TellElectrodeTestFailed()
{
    // Unattended nobody reads it (the log holds the test's result); after a
    // stop the operator knows why the start ended.
    if (s_unattendedMode.load() || !m_sequencer->IsRunning())
        return;
    wxString text;
    {
        // The text is built under the lock but the question is put after its release, so the
        // instrument is not held while the operator reads.
        InstrumentLocker lock(__FILE__, __LINE__);
        if (Spread* spread = GetActiveSpread())
            text = ElectrodeTestFailureText(*spread);
    }
    if (text.empty())
        return;
    // Only the stop button: the start has ended, the way on is on the
    // Electrodes page.
    const int answer = g_operatorQuestions.Ask(OperatorQuestion{text, MEASURE_ERROR_STOP, MEASURE_ERROR_STOP});
    wxLogDebug("MeasureMgr: electrode test failure answered %d", answer);
}

void MeasureMgr::AskStop(const wxString& text)
{
    // Only the stop button: the answer changes nothing, but the operator
    // sees why the run ended before it does.
    const int answer = g_operatorQuestions.Ask(OperatorQuestion{text, MEASURE_ERROR_STOP, MEASURE_ERROR_STOP});
    wxLogDebug("MeasureMgr: stop answered %d", answer);
}

// Returns false only for a failed electrode test. A run cut short by an error that is caught below
// still returns true, so HandleStart counts what is left and finishes the project as usual.
bool MeasureMgr::Measure(Protocol& protocol, int count)
{
    m_sequencer->BeginSession();
    // A stop during the preparations came before BeginSession, so its effect on the run flag is
    // applied again here. If the count was 3 when the start was taken and is 4 now, one stop came
    // in between.
    if (m_stops.load() != m_stopsAtStart)
        m_sequencer->SetRunning(false); // asked to stop while the run was being set up
    BroadcastToOthers(Message(MSG_MEASURING_STARTED));
    // Puts the transmitter on standby when the function is left early: by the return after a
    // failed test, or by an exception thrown from one of the catch blocks. It swallows its own
    // errors, because an exception leaving a destructor during unwinding would end the program.
    struct OffGuard {
        bool released = false;
        ~OffGuard()
        {
            if (released)
                return;
            try {
                measuremgr::TransmitterStandby();
            } catch (...) {
                wxLogError("Exception: %s:%d", __FILE__, __LINE__);
            }
        }
    } guard;

    try {
        bool tested = false;
        {
            InstrumentLocker lock(__FILE__, __LINE__);
            const AcqSettings* s = Instrument::Get().GetAcqSettings();
            // The same condition as in RunElectrodeTestStep, kept because the protocol needs
            // updating further down only if a test really ran.
            tested = s && s->ElectrodeTest && s->IsCurrentInjected();
        }
        if (tested && !RunElectrodeTestStep()) {
            TellElectrodeTestFailed();
            // Cleared before the broadcast, as at the normal end of a run, so that receivers find
            // the manager no longer running.
            m_running.store(false);
            wxLogDebug("MeasureMgr: Electrode test not OK");
            BroadcastToOthers(Message(MSG_MEASURING_STOPPED));
            return false;
        }
        {
            InstrumentLocker lock(__FILE__, __LINE__);
            Spread* spread = GetActiveSpread();
            if (tested) {
                protocol.IsValid(spread);
                // Electrodes excluded by the test take their datapoints with
                // them: the count that follows must say so.
                protocol.UpdateElectrodeAndDatapointStatus(GetActiveTask());
            }
            // Exclusions are logged whether or not a test ran just now, since the spread can carry
            // them from earlier.
            if (spread) {
                ElectrodeTestSummary summary;
                spread->CountTestResults(summary);
                const int n = summary.excludeCount[2] + summary.excludeCount[3];
                if (n > 0)
                    LogPlain(wxString::Format("%d electrodes excluded", n));
            }
            const int t = protocol.GetRemainingDatapoints();
            // With 120 datapoints counted at the start and 112 left, the row says 8 removed and
            // 112 requested, and 112 becomes the count. A count that did not fall stays as it is.
            if (t < count) {
                LogPlain(wxString::Format("Removed %d datapoints (%d datapoints requested)", count - t, t));
                count = t;
            }
        }
        // Still a completed run: the function goes on to return true, and HandleStart then logs
        // the result from the remaining count.
        if (count < 1) {
            wxLogDebug("MeasureMgr:No datapoints left after remove excluded datapoints");
        } else {
            m_sequencer->MeasureAll();
            wxLogDebug("MeasureMgr:Done");
        }
    } catch (ExtenderMissingException& e) {
        AskStop(e.text);
    } catch (ExtenderBatteryCriticalException& e) {
        AskStop(e.text);
    } catch (DataCardFailure& e) {
        // A stop, not an end: the datapoints the card did not take stay to
        // be measured, and the operator is told once what to do.
        wxLogDebug("MeasureMgr: the data card cannot take the measures (fault %d)", static_cast<int>(e.fault));
        e.AddToLog();
        AskStop(e.text);
    } catch (Exception& e) {
        // Other errors of the measuring chain go to the log without a question to the operator.
        wxLogDebug("Catch exception in measure mgr: %s", e.text);
        e.AddToLog();
    } catch (std::exception& e) {
        // Not one of the measuring chain's records: still a finished run, so
        // the datapoints measured so far stand and the rest can be resumed.
        wxLogError("Exception: %s:%d %s", __FILE__, __LINE__, e.what());
        LogPlain(wxString::Format("Measuring ended by an unexpected error: %s", e.what()));
    } catch (...) {
        wxLogError("Exception: %s:%d", __FILE__, __LINE__);
        LogPlain(wxString("Measuring ended by an unexpected error"));
    }

    // Reached after the normal end and after each error caught above. The guard is released only
    // once this call has returned, so if it throws, the guard tries once more.
    measuremgr::TransmitterStandby();
    guard.released = true;
    return true;
}

// ---- Class services ---------------------------------------------------------------

int MeasureMgr::WaitUntilState(int state, unsigned timeoutMs)
{
    wxLogTrace(kName, "WaitUnitlState");
    return ZelWorker::WaitUntilState(state, timeoutMs) ? 1 : 0;
}

bool MeasureMgr::WaitReady()
{
    std::unique_lock<std::mutex> lk(s_mutex);
    for (;;) {
        {
            // Without a live manager the wait simply goes on, as the thread may still be on its
            // way up.
            std::lock_guard<std::mutex> live(g_liveMutex);
            if (g_live && g_live->m_ready)
                return true;
        }
        const Clock::TimePoint deadline = GetClock().Now() + std::chrono::milliseconds(kReadyWaitMs);
        if (GetClock().WaitUntil(s_condition, lk, deadline) == std::cv_status::timeout) {
            // One last look after the timeout, because the ready flag may have been set just as
            // the time ran out.
            std::lock_guard<std::mutex> live(g_liveMutex);
            return g_live && g_live->m_ready;
        }
    }
}

bool MeasureMgr::WaitIdle(unsigned timeoutMs)
{
    std::unique_lock<std::mutex> lk(s_mutex);
    // Fixed once before the loop, so wake-ups for other reasons, such as the ready signal on the
    // same condition, do not lengthen the wait.
    const Clock::TimePoint deadline = GetClock().Now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> live(g_liveMutex);
            // The flag is set when the thread takes a start from the queue; a start that is posted
            // but not yet taken does not count as being handled.
            if (!g_live || !g_live->m_handlingStart)
                return true;
        }
        if (GetClock().WaitUntil(s_condition, lk, deadline) == std::cv_status::timeout) {
            std::lock_guard<std::mutex> live(g_liveMutex);
            return !g_live || !g_live->m_handlingStart;
        }
    }
}

bool MeasureMgr::IsReady()
{
    // Both locks are needed: this one for the ready flag, the next to keep the thread object alive
    // while it is read.
    std::lock_guard<std::mutex> lk(s_mutex);
    std::lock_guard<std::mutex> live(g_liveMutex);
    return g_live && g_live->m_ready;
}

bool MeasureMgr::IsRunning()
{
    // The flag is atomic, so the lock serves only to keep the object from going away during the
    // read.
    std::lock_guard<std::mutex> live(g_liveMutex);
    return g_live && g_live->m_running.load();
}

void MeasureMgr::Post(Message* msg)
{
    PostMessage(msg);
}

void MeasureMgr::StartMeasuring(MeasureRequest* request)
{
    PostMessage(new TriggMessage(request));
}

void MeasureMgr::Stop()
{
    // Counted before the run flag is touched: if the thread is just between taking a start and
    // beginning its session, Measure sees the changed count and ends the run.
    ++m_stops;
    ClearMessages();
    if (m_sequencer) {
        wxLogTrace("Seq", "Stopping sequencer");
        m_sequencer->SetRunning(false);
    }
    PutMessage(new Message(MSG_STOP_MEASURING));
}

void MeasureMgr::StopMeasuring()
{
    // Held throughout Stop, so the thread cannot clear g_live and end while its queue and
    // sequencer are in use here.
    std::lock_guard<std::mutex> live(g_liveMutex);
    if (g_live)
        g_live->Stop();
}

void MeasureMgr::SuspendTxStatusPoll()
{
    std::lock_guard<std::mutex> live(g_liveMutex);
    // Acts on the live manager alone; without one the wish is not remembered for a manager made
    // later.
    if (g_live)
        g_live->m_suspendTxStatusPoll.store(true);
}

// ---- Active project, task, station and selection --------------------------------

void MeasureMgr::MakeProjectActive()
{
    wxLogDebug("#####################");
    wxLogDebug("# PROJECT ACTIVATED #");
    wxLogDebug("#####################");
    InstrumentLocker lock(__FILE__, __LINE__);
    // If no active project can be opened, the instrument keeps the one it has.
    if (Project* project = Project::OpenActive("MeasureMgr", false))
        Instrument::Get().SetProject(project);
}

void MeasureMgr::MakeTaskActive(int taskId)
{
    wxLogDebug("#####################");
    wxLogDebug("# TASK ACTIVATED    #");
    wxLogDebug("#####################");
    LockedInstrument check(__FILE__, __LINE__);
    Instrument& instrument = Instrument::Get();
    // Asking for the task that is already active changes nothing, so the loaded task object and
    // its state are kept.
    if (Task* task = instrument.GetTask())
        if (task->GetID() == taskId)
            return;
    Project* project = instrument.GetProject();
    if (!project)
        return;
    instrument.SetTask(new Task(project, project->GetActiveTaskID()));
}

void MeasureMgr::MakeStationActive(int stationId)
{
    wxLogDebug("#####################");
    wxLogDebug("# STATION  ACTIVE   #");
    wxLogDebug("#####################");
    LockedInstrument check(__FILE__, __LINE__);
    Instrument& instrument = Instrument::Get();
    // A station is set only with a task in place; otherwise the call has no effect.
    if (instrument.GetTask())
        instrument.SetStation(stationId);
}

void MeasureMgr::MakeUserSelection()
{
    wxLogDebug("#######################");
    wxLogDebug("# Make User Selection #");
    wxLogDebug("#######################");
    LockedInstrument check(__FILE__, __LINE__);
    Task* task = GetActiveTask();
    if (!task || !task->HasUserSelection())
        return;
    UserSelection* selection = task->GetUserSelection();
    UserSelectEntry* entry = selection ? selection->GetCurrent() : nullptr;
    Spread* spread = dynamic_cast<Spread*>(Instrument::Get().GetSpread());
    // Everything needed is checked before the first change, so a missing entry or spread leaves
    // the electrodes' statuses as they were.
    if (!entry || !spread)
        return;
    // The reset comes first so that the selection acts on a fresh status and not on top of the
    // previous one. Factors and protocol follow last, since they have to reflect the electrodes as
    // the selection leaves them.
    spread->ResetStatus(true);
    spread->ApplyAction(*entry);
    task->UpdateFactors();
    wxASSERT_MSG(task->GetProtocol(), "task->GetProtocol()");
    if (Protocol* protocol = dynamic_cast<Protocol*>(task->GetProtocol()))
        protocol->SyncronizeWithCurrentTask(task);
}

// ---- Measuring status -------------------------------------------------------------

bool MeasureMgr::SetProgressTotal(int n)
{
    // Sends nothing by itself: the screen learns the total with the next remaining count, so set
    // the total first.
    s_progressTotal.store(n);
    return true;
}

bool MeasureMgr::SetProgressRemaining(int n)
{
    s_progressRemaining.store(n);
    PostProgress(n, s_progressTotal.load());
    return true;
}

bool MeasureMgr::DecreaseProgressRemaining(int n)
{
    // fetch_sub returns the value before the subtraction: from 50, taking 4 off stores 46 and
    // posts 46. A separate load could already contain another thread's change.
    const int left = s_progressRemaining.fetch_sub(n) - n;
    PostProgress(left, s_progressTotal.load());
    return true;
}

bool MeasureMgr::SetSequencerPhase(int code)
{
    bool armed;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_sequencerPhase = code;
        // Takes the armed state and disarms in one locked step, so one reading allows one message.
        // If phases 3, 4 and 5 are set without a read between them, only 3 is posted, and the
        // reader then gets 5.
        armed = s_phaseNotifyArmed;
        s_phaseNotifyArmed = false;
    }
    // Posted after the mutex is released, so the message server is never called with the status
    // locked.
    if (armed)
        UIMessageServer::PostMessage(new Message(MSG_SEQUENCER_PHASE, code));
    return armed;
}

int MeasureMgr::GetSequencerPhase()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // Re-armed under the same lock as the read: a phase set after this one is returned is certain
    // to send a new message.
    s_phaseNotifyArmed = true;
    return s_sequencerPhase;
}

void MeasureMgr::SetCycleCount(int n)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // Unlike the phase, a new cycle count sends no message; readers have to fetch it.
    s_cycleCount = n;
}

int MeasureMgr::GetCycleCount()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_cycleCount;
}

void MeasureMgr::ResetStatus()
{
    {
        // Resets only the class-wide status and posts no message; a live manager's own flags,
        // request and sequencer stay as they are.
        std::lock_guard<std::mutex> lock(s_mutex);
        s_sequencerPhase = 0;
        s_phaseNotifyArmed = true;
        s_cycleCount = 0;
    }
    s_progressTotal.store(0);
    s_progressRemaining.store(0);
    s_unattendedMode.store(false);
}

} // namespace korvalin
