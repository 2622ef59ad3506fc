/*
 * Runs measurements and electrode tests as sequences of timed phases on transmitter, receiver and
 * switch. Work flows down from MeasureAll, which fetches assignments from the protocol, through
 * Measure and MeasureGroup to RunPass, whose programs issue one RunPhase after another. The
 * analyzer answers from its side through SetAnalyzerPhaseState, and WaitForAnalyzerPhaseState
 * turns its failure reports into exceptions that MeasureGroup maps to an Outcome. Phase list,
 * analyzer state and held result are shared under m_mutex. Locks are taken in the order
 * instrument, phase objects, m_mutex. BeginSession has to come before a run, because the loops
 * stop while m_running is false.
 */
#include "measurement/sequencer.h"

#include "acquisition/acq.h"
#include "acquisition/analyzer.h"
#include "acqbase/phase.h"
#include "core/autodisp.h"
#include "core/config.h"
#include "core/sync.h"
#include "core/config_keys.h"
#include "core/exception.h"
#include "core/message.h"
#include "core/ui_msg_server.h"
#include "devices/channel.h"
#include "devices/fluke.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/receiver.h"
#include "devices/switch.h"
#include "devices/transmitter.h"
#include "devices/tx_status.h"
#include "hw/bus_guard.h"
#include "hw/communication_bus.h"
#include "hw/txspi.h"
#include "measurement/active_task.h"
#include "storage/result.h"
#include "measurement/channel_assignment.h"
#include "measurement/electrode.h"
#include "measurement/measuremgr.h"
#include "measurement/protocol.h"
#include "measurement/spread.h"
#include "storage/card_failure.h"
#include "storage/log.h"
#include "storage/project.h"
#include "storage/task.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <cstdio>
#include <list>
#include <utility>
#include <vector>

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "measurement/sequencer"

namespace korvalin {

namespace {

Sequencer* s_sequencer = nullptr;

constexpr int kSourceUser = 4;
// Has to stay above kPollPeriod: a poll begun with at least 3 s left and a 2 s pause still leaves
// about 1 s for the exact sleep to the deadline.
constexpr double kPollWhileRemainingSec = 3.0;
constexpr auto kPollPeriod = std::chrono::milliseconds(2000);
constexpr int kAnalyzerIdleWaitMs = 5000;
// These two numbers are compared directly with m_analyzerState, so they have to agree with the
// states the analyzer reports.
constexpr int kStateResultsStoring = 11;
constexpr int kStateMeasureFinished = 12;

// A range test over the enumeration, both ends included, so it depends on the order in which the
// phase types are declared. A phase type inserted between the two ends would start to move
// m_txPhaseSync, from which PT_ACQDELAY is timed.
bool IsTransmitterPhaseType(int type) { return type >= PT_IP && type <= PT_POLARITYSWITCH; }

// Takes fractional milliseconds, which survive as far as the clock's own tick allows; the cast
// drops what is smaller than a tick.
Clock::TimePoint AddMs(Clock::TimePoint t, double ms)
{
    return t + std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double, std::milli>(ms));
}

// The electrode-test mode of transmitter and switch ends with the scope,
// also when a test throws: a transmitter left in test mode would drive the
// test current into whatever is connected next.
class ElectrodeTestModeGuard {
public:
    explicit ElectrodeTestModeGuard(ChannelAssignment* ca) : m_ca(ca) {}
    ElectrodeTestModeGuard(const ElectrodeTestModeGuard&) = delete;
    ElectrodeTestModeGuard& operator=(const ElectrodeTestModeGuard&) = delete;
    // To be called once the device's ElectrodeTestStart has returned. Until then the matching stop
    // does nothing, so a device that was never started is not told to stop.
    void TransmitterStarted() { m_tx = true; }
    void SwitchStarted() { m_switch = true; }
    // The normal end: failures pass to the caller.
    void Stop()
    {
        StopTransmitter();
        StopSwitch();
    }
    // Each stop has its own try block, so that a failing transmitter does not keep the switch in
    // test mode. Nothing may leave the destructor: it can run while another exception unwinds, and
    // a second one would end the program.
    ~ElectrodeTestModeGuard()
    {
        try {
            StopTransmitter();
        } catch (const Exception& e) {
            wxLogDebug("Electrode test: ending the transmitter's test mode failed: %s", e.text);
        } catch (...) {
            wxLogDebug("Electrode test: ending the transmitter's test mode failed");
        }
        try {
            StopSwitch();
        } catch (const Exception& e) {
            wxLogDebug("Electrode test: ending the switch's test mode failed: %s", e.text);
        } catch (...) {
            wxLogDebug("Electrode test: ending the switch's test mode failed");
        }
    }

private:
    void StopTransmitter()
    {
        if (!m_tx)
            return;
        // Cleared before the call, so a stop that throws out of Stop() is not tried again by the
        // destructor. The switch's flag is still set at that moment, so the destructor goes on to
        // stop the switch.
        m_tx = false;
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects::Get().RequireTransmitter().ElectrodeTestStop();
    }
    void StopSwitch()
    {
        if (!m_switch)
            return;
        m_switch = false;
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects::Get().RequireSwitch().ElectrodeTestStop(m_ca);
    }

    ChannelAssignment* m_ca;
    bool m_tx = false;
    bool m_switch = false;
};

// The external electrode bus is prepared for a run and taken out of use
// again however the run ends.
class ExtenderBusUse {
public:
    ExtenderBusUse() { ExtenderBusGuard::PrepareExtenderBus(); }
    ~ExtenderBusUse()
    {
        try {
            ExtenderBusGuard::ReleaseExtenderBus();
        } catch (...) {
            wxLogDebug("Releasing the external bus failed");
        }
    }
    ExtenderBusUse(const ExtenderBusUse&) = delete;
    ExtenderBusUse& operator=(const ExtenderBusUse&) = delete;
};

// The multimeter is taken under remote control for a measuring run and
// handed back to local control however the run ends.
class FlukeLinkGuard {
public:
    // Whether the meter is active is sampled once here. The destructor uses the stored answer, so
    // the connect and local messages stay paired even if the meter's activity changes during the
    // run.
    FlukeLinkGuard() : m_active(Fluke::IsActive())
    {
        if (m_active)
            Fluke::PostMessage(new Message(MSG_FLUKE_CONNECT));
    }
    ~FlukeLinkGuard()
    {
        if (m_active)
            Fluke::PostMessage(new Message(MSG_FLUKE_LOCAL));
    }
    FlukeLinkGuard(const FlukeLinkGuard&) = delete;
    FlukeLinkGuard& operator=(const FlukeLinkGuard&) = delete;

private:
    bool m_active;
};

} // namespace

// ============================================================ life cycle

Sequencer::Sequencer() : m_ca(std::make_unique<ChannelAssignment>())
{
    wxASSERT_MSG(s_sequencer == nullptr, "seq == __null");
    s_sequencer = this;
    // The seam hands back the sequencer it held before, and the destructor puts that one back.
    // Nested sequencers therefore have to be destroyed in the reverse order of their creation.
    m_previousAnalyzerSequencer = g_analyzerSequencerSeam.Set(this);
    m_uiPost = [](Message* msg) { UIMessageServer::PostMessage(msg); };
}

Sequencer::~Sequencer()
{
    g_analyzerSequencerSeam.Set(m_previousAnalyzerSequencer);
    // The pointer is cleared only if it still names this object, so destroying an older sequencer
    // does not unregister a newer one.
    if (s_sequencer == this)
        s_sequencer = nullptr;
}

Sequencer* Sequencer::GetSequencer()
{
    wxASSERT_MSG(s_sequencer, "seq");
    return s_sequencer;
}

// May return null, unlike GetSequencer, which asserts that a sequencer exists.
Sequencer* Sequencer::Find() { return s_sequencer; }

// HandleQuestion sets one of these when the operator accepts all errors of a kind. They outlive
// single passes and groups, and BeginSession is what takes the decision back.
void Sequencer::ClearSkipAllFlags()
{
    m_skipAllNoContact = false;
    m_skipAllNegativeResistivity = false;
    m_skipAllLowMonitoredCurrent = false;
    m_skipAllLargeVariation = false;
    m_skipAllTxChannel = false;
}

void Sequencer::BeginSession()
{
    ClearSkipAllFlags();
    // A card fault left from an earlier session would make CheckDataCard throw before the first
    // group was measured.
    ClearCardFault();
    m_running = true;
}

void Sequencer::PostToUi(int type, int intValue, double doubleValue)
{
    if (m_uiPost)
        m_uiPost(new Message(type, intValue, doubleValue));
}

// ============================================================ set-up reads

void Sequencer::GetAcqSettings(AcqSettings& out)
{
    // The settings are copied out under the mutex because MeasureAll refills the same assignment
    // under it; a reference handed out here could change while the caller reads it.
    std::lock_guard<std::mutex> lk(m_mutex);
    out = m_ca->GetAcqSettings();
}

int Sequencer::GetChannelMode(int ch)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_ca->GetMode(ch);
}

int Sequencer::GetChannelDatapointId(int ch)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_ca->GetDatapointId(ch);
}

int Sequencer::GetChannelRangeId(int ch)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_ca->GetRangeId(ch);
}

int Sequencer::GetChannelFlag(int ch)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    // A channel outside the slots answers 0, the same as a channel whose flag is not set.
    if (ch < 0 || ch >= int(m_ca->GetSlotCount()))
        return 0;
    return m_ca->GetChannelFlag(ch) ? 1 : 0;
}

double Sequencer::GetChannelModeValue(int ch)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_ca->GetModeValue(ch);
}

int Sequencer::GetArrayCode(int)
{
    // The code is the active task's and is read under the instrument lock,
    // which is taken before the sequencer mutex, never inside it.
    return m_ca->GetArrayCode();
}

void Sequencer::SetChannelDone(int ch)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_ca->SetChannelDone(ch);
}

// Takes m_mutex, which is not recursive, so neither this method nor IsStackingDone may be called
// with the mutex already held.
bool Sequencer::IsAllErrorLimitOk()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_ca->IsAllErrorLimitOk();
}

ChannelSetup Sequencer::GetChannelSetup(int ch)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (const ChannelSetup* setup = m_ca->GetChannelSetup(ch))
        return *setup;
    wxLogDebug("ERROR Sequencer::GetChannelSetup ch=%d", ch);
    // A channel without a set-up yields a recognisable dummy instead of a null: both electrodes
    // are -1 and the channel is -2.
    ChannelSetup none;
    none.dipole.firstElectrodeId = -1;
    none.dipole.secondElectrodeId = -1;
    none.dipole.channel = -2;
    return none;
}

// ============================================================ phase list

bool Sequencer::FindPhase(int id, PhaseInfo& out) const
{
    // The id -1 means no phase. The caller has to hold m_mutex during the search, and out is left
    // untouched when the answer is false.
    if (id == -1)
        return false;
    for (const PhaseInfo& p : m_phases)
        if (p.id == id) {
            out = p;
            return true;
        }
    return false;
}

bool Sequencer::GetPhase(int id, PhaseInfo& out)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return FindPhase(id, out);
}

// An unknown id gives 0, so callers that must tell it from a real value should use GetPhase, which
// reports success separately. GetPhaseValue behaves in the same way.
int Sequencer::GetPhaseType(int id)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    PhaseInfo p;
    return FindPhase(id, p) ? p.phaseType : 0;
}

int Sequencer::GetPhaseValue(int id)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    PhaseInfo p;
    return FindPhase(id, p) ? p.polarity : 0;
}

// A mark carries only the low eight bits of a phase id, so it repeats every 256 phases, and the
// search starts behind currentId to find the next match. With currentId 45, mark 44 gives phase
// 300 (300 - 256 = 44) and not phase 44. With currentId -1 the search starts at the front. A
// currentId that is not in the list runs to the end and gives -1.
int Sequencer::FindPhaseIdByMark(int currentId, int markId)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    auto it = m_phases.begin();
    if (currentId != -1) {
        while (it != m_phases.end() && it->id != currentId)
            ++it;
        if (it != m_phases.end())
            ++it;
    }
    for (; it != m_phases.end(); ++it)
        if ((it->id & 0xFF) == markId)
            return it->id;
    wxLogError("**** Error: Can not find correct phaseid (now=%d markid=%d)", currentId, markId);
    return -1;
}

void Sequencer::WritePhasesToFile(std::FILE* f)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (f)
        DumpPhaseInfoList(m_phases, f);
}

PhaseInfoList Sequencer::GetPhases()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_phases;
}

// ============================================================ analyzer rendezvous

void Sequencer::SetAnalyzerPhaseState(int phaseId, int state, int errorCode)
{
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_analyzerPhaseId = phaseId;
        m_analyzerState = state;
        m_analyzerErrorCode = errorCode;
        // These three states are also latched in flags, because a later report may overwrite
        // m_analyzerState before the sequencer wakes up. The flags are what CheckAnalyzerFailures
        // relies on then, and they stay set until ResetPass or ResetCycleCount clears them. Going
        // by the exceptions thrown for them, APhaseReportErrorLimitOk reports a low monitored
        // current and AEnd a large variation.
        if (state == APhaseReportNegativeData)
            m_negativeResistivity = true;
        else if (state == APhaseReportErrorLimitOk)
            m_lowMonitoredCurrent = true;
        else if (state == AEnd)
            m_largeVariation = true;
    }
    m_condition.notify_all();
}

void Sequencer::AddAnalyzerMessage(const wxString& text)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_analyzerMessage += text;
}

void Sequencer::ClearAnalyzerMessage()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_analyzerMessage.clear();
    wxLogDebug("CLEAR ANALYZER MESSAGE");
}

// The mutex is taken and released before notifying. A waiter that has just checked its condition
// still holds it until it sleeps, so the notification cannot fall into the gap between check and
// sleep and be lost.
void Sequencer::SignalAnalyzer()
{
    { std::lock_guard<std::mutex> lk(m_mutex); }
    m_condition.notify_all();
}

bool Sequencer::HoldResult(const Result& result)
{
    // The copy is made before locking, so the mutex is not held while the result is duplicated. A
    // result that was still held is replaced.
    auto copy = std::make_unique<Result>(result);
    std::lock_guard<std::mutex> lk(m_mutex);
    m_heldResult = std::move(copy);
    return true;
}

// Empties the slot, so a second call without a new HoldResult gives null. If the assignment is at
// measure 8 and the held result belongs to measure 7, the result is destroyed and null comes back.
std::unique_ptr<Result> Sequencer::TakeHeldResult()
{
    std::unique_ptr<Result> held;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        held = std::move(m_heldResult);
    }
    // A late result of an earlier pass is not this measure's.
    if (held && (!m_ca || held->GetMeasureID() != m_ca->GetMeasureId()))
        held.reset();
    return held;
}

// Returns once whoever holds the mutex at the moment has let it go; it changes no state.
void Sequencer::TouchLock() { std::lock_guard<std::mutex> lk(m_mutex); }

// The caller holds m_mutex. Requests about the data stream are looked at before the latched
// measuring errors. The last argument of AcqError decides what follows: with true MeasureGroup may
// repeat the pass, with false it logs the error and lets it end the run.
void Sequencer::CheckAnalyzerFailures(int state)
{
    if (state == APhaseRequestFail) {
        wxLogDebug("**** Sequencer::WaitForAnalyzerPhaseState request fail");
        throw AcqError(kSourceReceiver, 0, 0, wxT("A/D data read error, Stop"), false);
    }
    if (state == APhaseRequestRestart) {
        wxLogDebug("**** Sequencer::WaitForAnalyzerPhaseState APhaseRequestRestart");
        throw AcqError(kSourceReceiver, 0, 0, wxT("A/D data read error, Restart"), true);
    }
    if (m_negativeResistivity || state == APhaseReportNegativeData) {
        wxLogError("throw NegativeResistivity exception %s", m_analyzerMessage);
        throw NegativeResistivity(kSourceReceiver, 0, 0, m_analyzerMessage);
    }
    if (m_lowMonitoredCurrent || state == APhaseReportErrorLimitOk) {
        wxLogError("throw LowMonitoredCurrent  exception %s", m_analyzerMessage);
        throw LowMonitoredCurrent(kSourceReceiver, 13, 0, m_analyzerMessage);
    }
    if (m_largeVariation || state == AEnd) {
        wxLogError("throw LargeVariaitionInMonitoredCurrent  exception %s", m_analyzerMessage);
        throw LargeVariationInMonitoredCurrent(kSourceReceiver, 13, 0, m_analyzerMessage);
    }
}

// Returns once the analyzer has reached the wanted state and otherwise throws, either the failure
// it reported or a SoftwareException on timeout. Two limits apply: m_singleWaitMs since the last
// change in its reports and m_overallWaitMs for the whole call. With 5 s and 60 s, for example, a
// report after 4 s moves the single limit to 9 s, while the overall one stays at 60 s.
bool Sequencer::WaitForAnalyzerPhaseState(int phaseId, int wantedState)
{
    Clock& clock = GetClock();
    std::unique_lock<std::mutex> lk(m_mutex);
    const int startId = m_analyzerPhaseId;
    const int startState = m_analyzerState;
    const Clock::TimePoint limit = AddMs(clock.Now(), double(m_overallWaitMs));
    // The single wait counts from the last change the analyzer reported, so
    // that wake-ups without news do not stretch it.
    int seenId = m_analyzerPhaseId;
    int seenState = m_analyzerState;
    Clock::TimePoint waitEnd = AddMs(clock.Now(), double(m_singleWaitMs));
    for (;;) {
        const int state = m_analyzerState;
        CheckAnalyzerFailures(state);
        bool done;
        // The finished state needs an exact match here, not "at least". An analyzer already back
        // at ANotStarted is also taken as finished, with a warning, so the wait does not run into
        // its timeout.
        if (wantedState == kStateMeasureFinished) {
            done = state == kStateMeasureFinished;
            if (state == ANotStarted) {
                wxLogWarning("Last analyzer state =%d id=%d errorcode=%d", state, m_analyzerPhaseId, m_analyzerErrorCode);
                done = true;
            }
        } else if (phaseId == -1 || phaseId == 0) {
            done = state >= wantedState;
        } else {
            // An analyzer that is already at a later phase has passed this one, whatever its
            // state. Waiting for phase 5, a report for phase 6 is enough, while a report for phase
            // 5 counts only from wantedState upwards.
            done = m_analyzerPhaseId > phaseId || (m_analyzerPhaseId == phaseId && state >= wantedState);
        }
        if (done)
            return true;

        const Clock::TimePoint now = clock.Now();
        if (m_analyzerPhaseId != seenId || state != seenState) {
            seenId = m_analyzerPhaseId;
            seenState = state;
            waitEnd = AddMs(now, double(m_singleWaitMs));
        }
        const bool overLimit = now >= limit;
        if (!overLimit && now < waitEnd) {
            // Sleeps to the nearer of the two limits. Waking proves nothing by itself, so the loop
            // checks failures, target and times again each time.
            clock.WaitUntil(m_condition, lk, waitEnd < limit ? waitEnd : limit);
            continue;
        }
        if (!overLimit && state == kStateResultsStoring) {
            // The results are being stored: that may take a while, but not
            // for ever (the overall limit still holds).
            waitEnd = AddMs(now, double(m_singleWaitMs));
            continue;
        }
        wxLogError("**** Wait for analyzer state: %d %s Start: %d %s Now: %d %s TIMEOUT%s", phaseId,
                   GetAnalyzerStateName(unsigned(wantedState)), startId, GetAnalyzerStateName(unsigned(startState)),
                   m_analyzerPhaseId, GetAnalyzerStateName(unsigned(state)), overLimit ? " (overall limit)" : "");
        throw SoftwareException(__FILE__, __LINE__, 1, GetAnalyzerStateName(unsigned(wantedState)));
    }
}

// ============================================================ phases

void Sequencer::SleepUntil(Clock::TimePoint t) { GetClock().SleepUntil(t); }

namespace {
// Program-wide totals: seconds the phases asked to last, seconds still left when the wait for a
// phase began, and seconds spent on the analyzer after ranging phases. A phase that asks for 2 s
// and has 1.7 s left when it is waited for has had 0.3 s used by work done meanwhile.
std::atomic<double> g_askedPhaseSeconds{0.0};
std::atomic<double> g_leftPhaseSeconds{0.0};
std::atomic<double> g_autoRangeWaitSeconds{0.0};

void AddSeconds(std::atomic<double>& sum, double s)
{
    double was = sum.load();
    // A failed exchange reloads was with the current sum, so an addition made by another thread in
    // between is kept.
    while (!sum.compare_exchange_weak(was, was + s)) {
    }
}

void AddLeft(Clock::TimePoint deadline)
{
    const double left = std::chrono::duration<double>(deadline - GetClock().Now()).count();
    // A deadline already passed adds nothing; a negative value would lower the total.
    if (left > 0)
        AddSeconds(g_leftPhaseSeconds, left);
}
} // namespace

double Sequencer::AskedPhaseSeconds() { return g_askedPhaseSeconds.load(); }
double Sequencer::LeftPhaseSeconds() { return g_leftPhaseSeconds.load(); }
double Sequencer::AutoRangeWaitSeconds() { return g_autoRangeWaitSeconds.load(); }

// Waits out the phase started by the previous RunPhase. During long waits the transmitter is
// polled about every 2 s, with the phase-objects lock released in between. With 7.5 s left it
// polls at 7.5, 5.5 and 3.5 s, and then sleeps the last 1.5 s in one piece.
void Sequencer::FinishPendingPhase()
{
    if (!m_waitPending)
        return;
    AddLeft(m_phaseDeadline);
    Clock& clock = GetClock();
    for (;;) {
        const Clock::TimePoint now = clock.Now();
        const double remainingSec = std::chrono::duration<double>(m_phaseDeadline - now).count();
        if (remainingSec < kPollWhileRemainingSec)
            break;
        {
            POLocker lock(__FILE__, __LINE__);
            if (Transmitter* tx = PhaseObjects::Get().FindTransmitter())
                tx->Poll();
        }
        // Counted from the time read before the poll, so the time the poll takes is part of the 2
        // s and not added to it.
        clock.SleepUntil(now + kPollPeriod);
    }
    clock.SleepUntil(m_phaseDeadline);
    m_waitPending = false;
}

// Takes the devices through PPrepare, PSync, PStarted and PFinish, but usually does not wait for
// the phase to end: it stores a deadline, and the next RunPhase waits for it. The following phase
// can so be prepared while this one still runs. cycleEnd marks the phase that closes a stacking
// cycle. The phase-objects lock is taken anew for each step, so others can use the devices during
// the waits.
void Sequencer::RunPhase(int phaseType, bool recordPolarity, bool cycleEnd)
{
    const int id = ++m_phaseCounter;
    const std::string label = std::string(wxString::Format("%02d %s", id, GetPhaseTypeName(unsigned(phaseType))).utf8_str());
    // Points into label, which has to live as long as the lockers that are given it as their
    // holder's name.
    const char* holder = label.c_str();
    PhaseObjects& po = PhaseObjects::Get();
    ChannelAssignment* ca = m_ca.get();

    PhaseInfo info(phaseType);
    info.id = id;
    // Read before this phase acts on the devices, so it is the polarity the phase begins with.
    // Without a transmitter, or when not asked for, PhaseInfo keeps its initial value.
    if (recordPolarity) {
        POLocker lock(holder, __LINE__);
        if (Transmitter* tx = po.FindTransmitter())
            info.polarity = tx->Limits().polarity;
    }
    const AcqSettings& settings = ca->GetAcqSettings();
    info.durationSec = settings.GetRoundedTimeSec(phaseType);
    info.sampleCount = settings.GetSampleCount(phaseType);
    info.cycle = m_cycleCount;
    info.seriesType = m_sequenceKind;
    // The kind is handed to one phase only: the first phase after ResetCycleCount carries it and
    // the following ones carry 0, which marks where a new series begins in the phase list.
    m_sequenceKind = 0;
    info.evaluateStacking = cycleEnd ? 1 : 0;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // Entered before the first device action, so GetPhase and FindPhaseIdByMark can already
        // find the id when something asks for it during the phase.
        m_phases.push_back(info);
    }

    PhaseActionStatus& status = PhaseActionStatus::Instance();
    status.Reset();
    // The planned duration is the starting value. The status object is shared, and its delay and
    // analyzer request are read back after PStarted, so what stands there by then decides.
    status.SetDelay(info.durationSec, false);

    {
        POLocker lock(holder, __LINE__);
        po.OnPhase(ca, phaseType, PPrepare, id);
    }
    if (IsPhaseTypeDisplayed(unsigned(phaseType)))
        MeasureMgr::SetSequencerPhase(phaseType);

    // Stands between preparing and synchronising: the previous phase gets its full time, and the
    // new one begins right at its end with its preparation already done.
    FinishPendingPhase();

    {
        POLocker lock(holder, __LINE__);
        po.OnPhase(ca, phaseType, PSync, id);
        m_lastSync = GetClock().Now();
    }
    if (IsTransmitterPhaseType(phaseType))
        m_txPhaseSync = m_lastSync;
    {
        POLocker lock(holder, __LINE__);
        po.OnPhase(ca, phaseType, PStarted, id);
    }

    const double delayMs = status.delayMs;
    status.delayMs = 0;
    if (delayMs > 0) {
        // The acquisition delay counts from the last transmitter phase and not from its own start.
        // If the current was switched at 10.0 s and a delay of 500 ms synchronises at 10.2 s, it
        // ends at 10.5 s, so time lost between the two phases does not lengthen the settling.
        const Clock::TimePoint base = phaseType == PT_ACQDELAY ? m_txPhaseSync : m_lastSync;
        m_phaseDeadline = AddMs(base, delayMs);
        m_waitPending = true;
        AddSeconds(g_askedPhaseSeconds, delayMs / 1000.0);
    } else {
        m_waitPending = false;
    }

    if (status.waitForAnalyzer) {
        status.waitForAnalyzer = false;
        const bool autoRange = phaseType == PT_AGC;
        // Ranging is the case in which the phase is waited out here: the analyzer needs the whole
        // phase's samples, and they have to be flushed before it can report. For other phases the
        // deadline stays pending, so the analyzer works while the phase time runs on.
        if (autoRange) {
            AddLeft(m_phaseDeadline);
            SleepUntil(m_phaseDeadline);
            m_waitPending = false;
        }
        const Clock::TimePoint phaseEnd = GetClock().Now();
        if (autoRange) {
            // The phase's last samples sit in the block the device is still
            // filling, a whole block time at the slow rates: the flush makes
            // the device hand that block over, the stream up to here with it
            // (the end of the phase before too, the first IP phase ahead of
            // the ranging after the polarity switch), and drops only what
            // follows. It is over before the next phase begins, so that none
            // of that phase's samples goes with it. The converters' clock is
            // not the program's: the phase's last sample may come a little
            // after its end, so the stream is cut two sample periods later.
            const double rate = settings.GetEffectiveSampleRateHz();
            // 2000 / rate is two sample periods in milliseconds, 20 ms at 100 Hz. The test keeps a
            // rate of zero out of the division.
            if (rate > 0)
                SleepUntil(AddMs(m_phaseDeadline, 2000.0 / rate));
            Acq::Flush();
        }
        WaitForAnalyzerPhaseState(status.markId, APhaseReady);
        if (autoRange)
            AddSeconds(g_autoRangeWaitSeconds, std::chrono::duration<double>(GetClock().Now() - phaseEnd).count());
    }

    {
        POLocker lock(holder, __LINE__);
        po.OnPhase(ca, phaseType, PFinish, id);
    }

    if (phaseType == PT_ADSETUP) {
        // The ranges are read first and recorded after: the analyzer takes
        // the sequencer mutex while it holds the phase-objects lock, so the
        // two are never held together here.
        std::list<ChannelRangeRecord> ranges;
        {
            POLocker lock(holder, __LINE__);
            if (Receiver* rx = po.FindReceiver())
                rx->GetCurrentRanges(ranges);
        }
        std::lock_guard<std::mutex> lk(m_mutex);
        // The last entry is the one this call pushed, since phases run one after another and only
        // ResetPass empties the list.
        if (!m_phases.empty())
            for (const ChannelRangeRecord& r : ranges)
                m_phases.back().ranges.push_back(ToPhaseRange(r));
    }
}

// Has to run before the first phase of a pass. Counter and list are cleared together, so ids start
// again at 1 and stay unique within the list. The held result is dropped before the lock is taken,
// because TakeHeldResult locks m_mutex itself.
void Sequencer::ResetPass()
{
    TakeHeldResult(); // a result of an earlier pass is never stored with this one
    m_waitPending = false;
    m_lastSync = GetClock().Now();
    m_txPhaseSync = m_lastSync;
    std::lock_guard<std::mutex> lk(m_mutex);
    m_phaseCounter = 0;
    m_analyzerPhaseId = -1;
    m_analyzerState = 0;
    m_analyzerErrorCode = 0;
    m_negativeResistivity = false;
    m_lowMonitoredCurrent = false;
    m_largeVariation = false;
    m_phases.clear();
}

// ============================================================ counters

void Sequencer::ResetCycleCount(int sequenceKind)
{
    // Starts the stacking afresh. The programs call this after the converter ranges have changed,
    // so readings taken before do not count towards the new stack. The latched failure flags go
    // too, so a failure reported for discarded readings does not end the pass.
    m_reversedHalfCycles = 0;
    m_forwardHalfCycles = 0;
    m_cycleCount = 0;
    m_sequenceKind = sequenceKind;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_negativeResistivity = false;
        m_lowMonitoredCurrent = false;
        m_largeVariation = false;
    }
    MeasureMgr::SetCycleCount(0);
}

void Sequencer::IncrementCycleCount() { MeasureMgr::SetCycleCount(++m_cycleCount); }

void Sequencer::CountHalfCycle(bool reversed)
{
    if (reversed)
        ++m_reversedHalfCycles;
    else
        ++m_forwardHalfCycles;
}

namespace {
// Says whether a cycle is complete. With IP one half-cycle of each polarity is enough (1 and 1).
// Without it the equal counts must also be even: 1 and 1 is not complete, 2 and 2 is. Zero and
// zero passes as well, so the test is meant for use after a half-cycle has been counted.
bool LastCycleTest(bool ip, int reversed, int forward)
{
    if (ip)
        return reversed == forward;
    return reversed == forward && forward % 2 == 0;
}
} // namespace

bool Sequencer::IsLastCycle()
{
    return LastCycleTest(m_ca->GetAcqSettings().IsMeasureIP(), m_reversedHalfCycles, m_forwardHalfCycles);
}

// Answers in advance, because RunPhase must be told at its start whether the phase closes a cycle.
// With two forward half-cycles, one reversed and a reversed one next, the counts become 2 and 2
// and the answer is true.
bool Sequencer::IsLastCycleAfter(bool reversed)
{
    return LastCycleTest(m_ca->GetAcqSettings().IsMeasureIP(), m_reversedHalfCycles + (reversed ? 1 : 0),
                         m_forwardHalfCycles + (reversed ? 0 : 1));
}

// Below the low limit stacking goes on, from the high limit it stops whatever the error, and in
// between the channels' error limits decide. For IP100 the limits are narrowed first: 1 and 10
// become 3 and 6. Should low exceed high, low wins, because it is tested first.
bool Sequencer::IsStackingDone()
{
    const AcqSettings& s = m_ca->GetAcqSettings();
    int low = s.StackLimits.Low;
    int high = s.StackLimits.High;
    if (s.IsMeasureIP100()) {
        if (low < 3)
            low = 3;
        if (high > 6)
            high = 6;
    }
    const int n = m_cycleCount;
    if (n < low)
        return false;
    if (n >= high)
        return true;
    return IsAllErrorLimitOk();
}

void Sequencer::SetRestartTx()
{
    wxLogDebug("Set tx in restart mode");
    POLocker lock(__FILE__, __LINE__);
    // Find and not Get: the restart request is quietly dropped when there are no phase objects or
    // no transmitter.
    if (PhaseObjects* po = PhaseObjects::Find())
        if (Transmitter* tx = po->FindTransmitter())
            tx->RequestRestart();
}

void Sequencer::LogUserAction(int answer)
{
    wxString text;
    switch (answer) {
    case MEASURE_ERROR_STOP: text = wxT("User action: cancel"); break;
    case MEASURE_ERROR_ACCEPT: text = wxT("User action: skip and continue"); break;
    case MEASURE_ERROR_TRY_AGAIN: text = wxT("User action: try again"); break;
    case MEASURE_ERROR_ACCEPT_ALL: text = wxT("User action: skip all similar and continue"); break;
    default: text = wxString::Format(wxT("User action: %d"), answer); break;
    }
    Log::Add(kSourceUser, wxString(), text, wxString());
}

// ============================================================ measure loop

struct Sequencer::PassState {
    // Passes started for this group. RunPass raises it, and a value above 1 means that no further
    // automatic pass is made.
    int tries = 0;
    bool errorSeen = false;
    // When a group is given up after an error, this value plus 1 becomes the ready mark of its
    // datapoints: 2 from HandleRetry gives 3.
    int statusBits = 0;
    bool accepted = false;
    // Whether the pass still has to be closed with PT_TXOFF. The programs keep it up to date so
    // that RunPass can shut down from whatever point an exception left them.
    bool currentOn = false;
    bool polarity = false;
    bool firstPass = true;
    // Set once ranging has been done at both polarities; the RES/IP program then leaves it out of
    // its stacking loop.
    bool secondAgcDone = false;
};

// Again repeats the pass and drops its values, while the other three end the group. GiveUp marks
// datapoints only if an error was seen on the way.
enum class Sequencer::Outcome { Measured, GiveUp, Accepted, Again };

// The set-ups of every group measured in one channel assignment are not
// placed again by the switch until the assignment is done: a group given up
// without marks would otherwise be offered again and again. Their own skip
// state comes back at the end, so a later run measures what is left.
class Sequencer::GroupsDone {
public:
    explicit GroupsDone(ChannelAssignment& ca) : m_ca(ca) {}
    ~GroupsDone()
    {
        if (m_held.empty())
            return;
        InstrumentLocker lock(__FILE__, __LINE__);
        for (auto it = m_held.rbegin(); it != m_held.rend(); ++it)
            it->first->skip = it->second;
    }
    GroupsDone(const GroupsDone&) = delete;
    GroupsDone& operator=(const GroupsDone&) = delete;

    void Hold()
    {
        // Only assignments in this mode are filled from set-ups that would be offered again; for
        // the others nothing is held and the destructor has nothing to restore.
        if (m_ca.GetMode() != ASSIGNMENT_PROTOCOL)
            return;
        InstrumentLocker lock(__FILE__, __LINE__);
        for (size_t i = 0; i < m_ca.GetSlotCount(); ++i) {
            ChannelSetup* setup = m_ca.GetSlot(i).setup;
            // A set-up that is already skipped is left alone. A skip made elsewhere is therefore
            // not undone at the end, and a set-up found in several slots or groups is recorded
            // once.
            if (!setup || setup->skip)
                continue;
            m_held.emplace_back(setup, setup->skip);
            setup->skip = true;
        }
    }

private:
    ChannelAssignment& m_ca;
    std::vector<std::pair<ChannelSetup*, bool>> m_held;
};

bool Sequencer::MeasureAll()
{
    // The two guards end in reverse order: the external bus is released first, then the meter goes
    // back to local control, also when an exception leaves the loop.
    FlukeLinkGuard fluke;
    ExtenderBusUse bus;
    if (!ExtenderBusGuard::IsExtenderBusReady()) {
        wxLogWarning("External bus not ready");
    }
    SetRestartTx();
    for (;;) {
        bool more = false;
        {
            InstrumentLocker lock(__FILE__, __LINE__);
            if (Protocol* protocol = GetActiveProtocol()) {
                // The assignment is refilled while both locks are held, so readers such as
                // GetChannelMode see either the old assignment or the new one, not a mixture.
                std::lock_guard<std::mutex> lk(m_mutex);
                more = protocol->GetNextChannelAssignments(*m_ca);
            } else {
                wxLogDebug("MeasureAll: the active task has no protocol");
            }
        }
        // A stop request that arrives while the protocol is being asked is seen here, before the
        // new assignment is started.
        if (!more || !m_running)
            break;
        Measure(m_ca.get());
    }
    return true;
}

void Sequencer::Optimize()
{
    InstrumentLocker il(__FILE__, __LINE__);
    // The phase-objects lock before the sequencer's own: the analyzer asks
    // for channel modes under the phase-objects lock.
    POLocker pl(__FILE__, __LINE__);
    std::lock_guard<std::mutex> lk(m_mutex);
    PhaseObjects::Get().RequireSwitch().OptimizeChannelAssignment(*m_ca);
}

// Places a group, measures it and places the next, until the assignment is done or the session is
// stopped. The argument is ignored; the work is done on m_ca.
void Sequencer::Measure(ChannelAssignment* ca)
{
    (void)ca;
    wxASSERT_MSG(GetCA(), "GetCA() != __null");
    GroupsDone groups(*m_ca);
    Optimize();
    if (!m_running)
        return;
    while (m_ca->NotAllDone()) {
        PassState ps;
        const int marked = MeasureGroup(ps);
        // Has to come before Optimize, which would otherwise find the set-ups just measured still
        // free to be placed.
        groups.Hold();
        MeasureMgr::DecreaseProgressRemaining(marked);
        Optimize();
        if (!m_running)
            return;
    }
}

// Runs before each pass and throws DataCardFailure if the card cannot take another measure. A
// fault already noted is used without looking at the disk; without a project folder there is
// nothing to check.
void Sequencer::CheckDataCard()
{
    CardFault fault = PendingCardFault();
    if (fault == CardFault::kNone) {
        wxString folder;
        {
            // Only the path is read under the instrument lock. The disk queries come after it is
            // released, so a slow card does not hold up other users of the instrument.
            InstrumentLocker lock(__FILE__, __LINE__);
            Instrument* inst = Instrument::Find();
            if (Project* project = inst ? inst->GetProject() : nullptr)
                folder = project->GetFolder().GetPath();
        }
        if (folder.empty())
            return;
        // The start's own limit: the measure stops here, before the card
        // is so full that the database or the raw files fail on it.
        std::int64_t freeBytes = 0;
        if (!wxFileName::DirExists(folder)) {
            NoteCardFault(CardFault::kMissing, "the project folder is gone");
        } else if (!QueryFreeSpace(folder, &freeBytes) || freeBytes < kMinFreeDataCardBytes) {
            // A query that fails counts as a full card, since measuring without knowing the free
            // space could run into a write error halfway.
            NoteCardFault(CardFault::kFull,
                          wxString::Format("%lld bytes free, %lld needed to measure", static_cast<long long>(freeBytes),
                                           static_cast<long long>(kMinFreeDataCardBytes))
                              .utf8_str());
        }
        fault = PendingCardFault();
    }
    if (fault != CardFault::kNone)
        throw DataCardFailure(fault);
}

// Repeats RunPass until the outcome is final and returns the number of datapoints marked.
// Exceptions of other types, DataCardFailure among them, pass through and end the run, as do those
// thrown by the handlers themselves.
int Sequencer::MeasureGroup(PassState& ps)
{
    for (;;) {
        CheckDataCard();
        Outcome outcome;
        try {
            outcome = RunPass(ps);
        } catch (NotStableTransmission& e) {
            outcome = HandleRetry(e, ps, "Too many not stable transmission", true);
        } catch (NoContact& e) {
            outcome = HandleQuestion(e, ps, m_skipAllNoContact, "No contact result=0x%x", true, false);
        } catch (AcqError& e) {
            if (!e.restart) {
                e.AddToLog();
                throw;
            }
            outcome = HandleRetry(e, ps, "Too many AcqError", false);
        } catch (SwitchError& e) {
            outcome = HandleRetry(e, ps, "Too many Switch errors", false);
        } catch (SoftwareException& e) {
            outcome = HandleRetry(e, ps, "Too many software exception", false);
        } catch (TxChannelException& e) {
            outcome = HandleQuestion(e, ps, m_skipAllTxChannel, "TxChannelErrors result=0x%x", true, false);
        } catch (NegativeResistivity& e) {
            outcome = HandleQuestion(e, ps, m_skipAllNegativeResistivity, "negativ resistivity result=0x%x", false, true);
        } catch (LowMonitoredCurrent& e) {
            outcome = HandleQuestion(e, ps, m_skipAllLowMonitoredCurrent, "Lowmonitoredcurrent result=0x%x", false, false);
        } catch (LargeVariationInMonitoredCurrent& e) {
            outcome = HandleQuestion(e, ps, m_skipAllLargeVariation, "Largevariation in  result=0x%x", false, false);
        }
        // The values of the pass go into the project with its datapoints,
        // in one transaction, or not at all (a pass that is repeated). A
        // card that refused the measure's raw file, or refuses the values,
        // ends the run here: what it did not take stays to be measured. A
        // card that only ran low on space still takes this measure; the
        // next one is not begun.
        std::unique_ptr<Result> values = TakeHeldResult();
        if (outcome != Outcome::Again && PendingCardFault() != CardFault::kNone)
            throw DataCardFailure(PendingCardFault());
        int marked = 0;
        switch (outcome) {
        case Outcome::Measured: marked = m_ca->SetAllDatapointsReady(READY_MEASURED, values.get()); break;
        case Outcome::Accepted: marked = m_ca->SetAllDatapointsReady(READY_ACCEPTED, values.get()); break;
        // Without an error, giving up means that the stack did not finish in two passes; nothing
        // is marked, so the datapoints stay to be measured by a later run.
        case Outcome::GiveUp: marked = ps.errorSeen ? m_ca->SetAllDatapointsReady(ps.statusBits + 1, values.get()) : 0; break;
        // Goes on with the enclosing for loop, not with the switch, and destroys the values of the
        // repeated pass on the way.
        case Outcome::Again: continue;
        }
        // Asked a second time because storing the values just above can itself raise a card fault.
        if (PendingCardFault() != CardFault::kNone)
            throw DataCardFailure(PendingCardFault());
        return marked;
    }
}

// Called from catch blocks that rethrow afterwards. Failures are caught here so that the original
// error is the one that reaches MeasureGroup, and PT_DONE is still tried when PT_TXOFF fails.
void Sequencer::EndSequence(bool currentOn)
{
    // The error that ended the pass is the one handled; a failure of the
    // closing phases is only logged.
    if (currentOn) {
        try {
            RunPhase(PT_TXOFF, false, false);
        } catch (const Exception& e) {
            wxLogDebug("Closing TXOff failed: %s", e.text);
        } catch (...) {
            wxLogDebug("Closing TXOff failed");
        }
    }
    try {
        RunPhase(PT_DONE, false, false);
    } catch (const Exception& e) {
        wxLogDebug("Closing Done failed: %s", e.text);
    } catch (...) {
        wxLogDebug("Closing Done failed");
    }
}

Sequencer::Outcome Sequencer::RunPass(PassState& ps)
{
    // The analyzer has to be idle before the measure id changes, or it could still be working on
    // the preceding pass under the new id.
    Analyzer::WaitUntilState(ANotStarted, kAnalyzerIdleWaitMs);
    m_ca->SetMeasureId(-1);
    ++ps.tries;
    // Assumed on from the start when there is a current dipole, so that an early failure also ends
    // with PT_TXOFF.
    ps.currentOn = m_ca->HasCurrentDipole();
    ps.polarity = false;
    ps.firstPass = true;
    ps.secondAgcDone = false;
    try {
        {
            InstrumentLocker lock(__FILE__, __LINE__);
            Task* task = GetActiveTask();
            Instrument* inst = Instrument::Find();
            Project* project = inst ? inst->GetProject() : nullptr;
            // The measure's row is written with its values, when the
            // measure is accepted; a pass that is repeated leaves none.
            const int id = task && project ? project->ReserveMeasure(task->GetLastStationID(false), *task) : -1;
            // Values analysed without a measure could not be stored.
            if (id < 0)
                throw SoftwareException(__FILE__, __LINE__, 1, "No measure row could be stored");
            m_ca->SetMeasureId(id);
            wxLogDebug("MEASUREID:%d", id);
        }
        ResetPass();
        {
            POLocker lock(__FILE__, __LINE__);
            // The electrodes are connected before the receiver is set up and before PT_INIT, the
            // first phase, runs on them.
            PhaseObjects::Get().RequireSwitch().SetRelays(m_ca.get(), false);
        }
        {
            POLocker lock(__FILE__, __LINE__);
            PhaseObjects::Get().RequireReceiver().SetupMeasure(m_ca.get());
        }
        RunPhase(PT_INIT, false, false);
        {
            POLocker lock(__FILE__, __LINE__);
            if (!PhaseObjects::Get().RequireSwitch().CheckExternalBusReady())
                wxLogDebug("*** Switch ERRROR");
        }
        const AcqSettings& s = m_ca->GetAcqSettings();
        const bool hasCurrent = m_ca->HasCurrentDipole();
        // Without a current dipole SP is the one program that can run, so it runs even when SP was
        // not selected.
        if (s.IsMeasureSP() || !hasCurrent)
            RunSpProgram(ps);
        if (hasCurrent) {
            // IP100 is asked first because it replaces the ordinary RES/IP program; the two do not
            // run in the same pass.
            if (s.IsMeasureIP100())
                RunIp100Program(ps);
            else if (s.IsMeasureRES() || s.IsMeasureIP())
                RunResIpProgram(ps);
        }
    } catch (...) {
        EndSequence(ps.currentOn);
        throw;
    }
    try {
        if (ps.currentOn)
            RunPhase(PT_TXOFF, false, false);
    } catch (...) {
        // PT_TXOFF has just failed, so it is not tried again; false makes EndSequence run PT_DONE
        // alone.
        EndSequence(false);
        throw;
    }
    RunPhase(PT_DONE, false, false);
    // The last results may still be in work when PT_DONE ends. The stacking verdict below needs
    // their error limits, and MeasureGroup needs the held result.
    WaitForAnalyzerPhaseState(-1, kStateMeasureFinished);
    if (IsStackingDone())
        return Outcome::Measured;
    // An unfinished stack gets one more pass: at tries 1 the answer is Again, at 2 it is GiveUp.
    return ps.tries > 1 ? Outcome::GiveUp : Outcome::Again;
}

// Without a receiver this is false, as is AnyRangeChangePending, so the ranging loops end at once
// instead of spinning.
bool Sequencer::AnyAutoRanging()
{
    POLocker lock(__FILE__, __LINE__);
    Receiver* rx = PhaseObjects::Get().FindReceiver();
    return rx && rx->IsAnyChannelAutoRanging();
}

bool Sequencer::AnyRangeChangePending()
{
    POLocker lock(__FILE__, __LINE__);
    Receiver* rx = PhaseObjects::Get().FindReceiver();
    return rx && rx->IsAnyRangeChangePending();
}

bool Sequencer::TxSetupPending()
{
    POLocker lock(__FILE__, __LINE__);
    return PhaseObjects::Get().RequireTransmitter().IsSetupPending();
}

void Sequencer::SetupCurrent()
{
    POLocker lock(__FILE__, __LINE__);
    PhaseObjects::Get().RequireTransmitter().SetupCurrent(m_ca.get());
}

// Repeats ranging until no channel asks for it any more. PT_ADSETUP runs only when a range really
// changed, and afterAdSetup, which may be empty, then lets the caller discard readings made with
// the old ranges.
void Sequencer::AgcLoop(bool record, const std::function<void()>& afterAdSetup)
{
    while (AnyAutoRanging()) {
        RunPhase(PT_AGC, record, false);
        if (AnyRangeChangePending()) {
            RunPhase(PT_ADSETUP, record, false);
            if (afterAdSetup)
                afterAdSetup();
        }
    }
}

void Sequencer::RunSpProgram(PassState&)
{
    ResetCycleCount(SEQUENCE_SP);
    RunPhase(PT_AGCINIT, false, false);
    if (AnyRangeChangePending())
        RunPhase(PT_ADSETUP, false, false);
    AgcLoop(false, nullptr);
    bool externalMeter = false;
    {
        POLocker lock(__FILE__, __LINE__);
        Receiver* rx = PhaseObjects::Get().FindReceiver();
        externalMeter = rx && rx->multimeterRequested;
    }
    if (externalMeter) {
        // The meter's first reading settles; it is not a stack.
        RunPhase(PT_SP, false, false);
        // Sets the count back to zero, so the settling reading just made does not count towards
        // the stacking limits.
        ResetCycleCount(SEQUENCE_SP);
    }
    while (!IsStackingDone()) {
        // Without current there are no polarities to pair, so each SP reading is a complete cycle
        // of its own.
        RunPhase(PT_SP, false, true);
        IncrementCycleCount();
    }
}

// Here each half-cycle counts as a full cycle, unlike in the RES/IP program. With a limit of 3 the
// readings are forward, reversed, forward.
void Sequencer::RunIp100Program(PassState& ps)
{
    const AcqSettings& s = m_ca->GetAcqSettings();
    if (AnyRangeChangePending())
        RunPhase(PT_ADSETUP, false, false);
    SetupCurrent();
    while (TxSetupPending()) {
        RunPhase(PT_TXSETUP, true, false);
        // Set again for each set-up phase, since the transmitter may drive current from the first
        // one on and a failure must then switch it off.
        ps.currentOn = true;
    }
    RunPhase(PT_AGCINIT, true, false);
    AgcLoop(true, nullptr);
    RunPhase(PT_IPOFF, false, false);
    if (s.HasSNRTime())
        RunPhase(PT_CHECKSNR, false, false);
    // Placed after ranging and the current-off phases, so the stack count and the series mark
    // begin with the phases around the first PT_RES.
    ResetCycleCount(SEQUENCE_RES);
    RunPhase(PT_TXON, true, false);
    ps.polarity = false;
    for (;;) {
        RunPhase(PT_ACQDELAY, true, false);
        RunPhase(PT_RES, true, false);
        CountHalfCycle(ps.polarity);
        IncrementCycleCount();
        // Tested before the polarity switch, so the program does not reverse the current once more
        // after its last reading.
        if (IsStackingDone())
            break;
        RunPhase(PT_POLARITYSWITCH, true, false);
        ps.polarity = !ps.polarity;
    }
    if (s.Measure_SNR) {
        RunPhase(PT_IP, false, false);
        if (s.HasSNRTime())
            RunPhase(PT_CHECKSNR, false, false);
    } else {
        RunPhase(PT_TXOFF, false, false);
    }
}

// Sets up the current, optionally ranges at both polarities first, and then stacks half-cycles of
// alternating polarity. Any range change restarts the stack, because readings made with different
// ranges are not combined.
void Sequencer::RunResIpProgram(PassState& ps)
{
    const AcqSettings& s = m_ca->GetAcqSettings();
    const bool ip = s.IsMeasureIP();
    ResetCycleCount(SEQUENCE_RES);
    if (ip && AnyRangeChangePending())
        RunPhase(PT_ADSETUP, false, false);
    SetupCurrent();
    int txSetups = 0;
    while (TxSetupPending()) {
        RunPhase(PT_TXSETUP, true, false);
        ++txSetups;
        ps.currentOn = true;
    }

    if (s.DoInitialAGC) {
        // Decides whether the current is switched off for a PT_SPIP reading before stacking: for
        // IP, or when the transmitter needed more than one set-up phase. A range change sets it
        // back to ip, so a RES measure then goes without it.
        bool ipFlag = ip || txSetups > 1;
        auto afterAdSetup = [&] {
            ipFlag = ip;
            ResetCycleCount(SEQUENCE_RES);
        };
        ResetCycleCount(SEQUENCE_RES);
        RunPhase(PT_AGCINIT, true, false);
        AgcLoop(true, afterAdSetup);
        RunPhase(PT_ACQDELAY, true, false);
        if (s.Measure_SNR)
            RunPhase(PT_CHECKSNR, true, false);
        RunPhase(PT_POLARITYSWITCH, false, false);
        // Ranging is repeated after the reversal, since a range that suits one polarity may not
        // suit the other when a self-potential is added to the signal.
        RunPhase(PT_AGCINIT2, true, false);
        AgcLoop(true, afterAdSetup);
        if (s.Measure_SNR)
            RunPhase(PT_CHECKSNR, true, false);
        if (ipFlag) {
            RunPhase(PT_IPOFF, true, false);
            RunPhase(PT_SPIP, false, false);
            RunPhase(PT_TXON, true, false);
            ps.currentOn = true;
        }
        // Goes back to the starting polarity, which is why ps.polarity can begin as false below.
        RunPhase(PT_POLARITYSWITCH, false, false);
        ps.secondAgcDone = true;
    }

    ps.polarity = false;
    ps.firstPass = true;
    while (!IsStackingDone()) {
        bool agc = false;
        if (!ps.firstPass) {
            RunPhase(PT_POLARITYSWITCH, false, false);
            if (ip) {
                // PT_IP ended the last half-cycle with the current off, so it has to be switched
                // on again after the polarity change. A RES measure keeps its current running and
                // skips this.
                RunPhase(PT_TXON, true, false);
                ps.currentOn = true;
            }
            ps.polarity = !ps.polarity;
            // Reached when the initial ranging was left out: the second polarity is then ranged
            // during the second half-cycle of the stack, once.
            if (!ps.secondAgcDone) {
                RunPhase(PT_AGCINIT2, true, false);
                ps.secondAgcDone = true;
                agc = true;
            }
        } else if (!ps.secondAgcDone) {
            ResetCycleCount(SEQUENCE_RES);
            RunPhase(PT_AGCINIT, true, false);
            agc = true;
        }
        if (agc) {
            bool adSetup = false;
            AgcLoop(true, [&] {
                ResetCycleCount(SEQUENCE_RES);
                adSetup = true;
            });
            // A changed range makes the earlier PT_SPIP reading outdated, so for IP the current is
            // interrupted to take a new one before PT_RES.
            if (adSetup && ip) {
                RunPhase(PT_IPOFF, true, false);
                RunPhase(PT_SPIP, false, false);
                RunPhase(PT_TXON, true, false);
                ps.currentOn = true;
            }
        }
        RunPhase(PT_ACQDELAY, true, false);
        if (ip) {
            RunPhase(PT_RES, true, false);
            RunPhase(PT_IP, true, false);
            CountHalfCycle(ps.polarity);
            // PT_SPIP closes a cycle only when both polarities are present. After the first
            // forward half-cycle (1 and 0) it is left out; after the reversed one (1 and 1) it
            // runs and the cycle count becomes 1.
            if (IsLastCycle()) {
                RunPhase(PT_SPIP, false, true);
                IncrementCycleCount();
            }
            // PT_IP leaves the current off, so RunPass has no need for a closing PT_TXOFF if the
            // loop ends here.
            ps.currentOn = false;
        } else {
            RunPhase(PT_RES, true, IsLastCycleAfter(ps.polarity));
            CountHalfCycle(ps.polarity);
            if (IsLastCycle())
                IncrementCycleCount();
            // From the second half-cycle on, each polarity is read twice before switching. The
            // readings run F, R R, F F, R R: the third polarity period begins with counts 2 and 2,
            // which completes cycle 1, and the fifth with 4 and 4, cycle 2. Once stacking is done
            // the second reading is left out. After a restart by ranging the total is 1, so that
            // period has a single reading.
            if (m_reversedHalfCycles + m_forwardHalfCycles > 1 && !IsStackingDone()) {
                RunPhase(PT_RES, true, IsLastCycleAfter(ps.polarity));
                CountHalfCycle(ps.polarity);
                if (IsLastCycle())
                    IncrementCycleCount();
            }
        }
        ps.firstPass = false;
    }
}

// ------------------------------------------------------------ errors of a pass

Sequencer::Outcome Sequencer::Accept(PassState& ps)
{
    ps.statusBits = 16;
    ps.accepted = true;
    // Puts the group beyond the automatic retry, as if both passes had been used.
    ps.tries = 2;
    return Outcome::Accepted;
}

// Allows one repetition. An error in pass 1 records status 2 and answers Again; in pass 2 it
// throws MaximumNumberOfRetries, which leaves MeasureGroup, because an exception thrown in a
// handler is not caught by the handlers beside it.
Sequencer::Outcome Sequencer::HandleRetry(Exception& e, PassState& ps, const char* tooMany, bool restartTx)
{
    e.AddToLog();
    if (restartTx)
        SetRestartTx();
    if (ps.tries > 1)
        throw MaximumNumberOfRetries(kSourceError, 0, 0, wxString::FromUTF8(tooMany));
    ps.errorSeen = true;
    ps.statusBits = 2;
    ps.accepted = false;
    return Outcome::Again;
}

// Builds the transmitter part of the operator's question. Without a transmitter the text is empty,
// and a value that FillInfo cannot supply is left out instead of being shown as zero.
wxString Sequencer::TransmitterDetails(unsigned code)
{
    InstrumentLocker il(__FILE__, __LINE__);
    POLocker pl(__FILE__, __LINE__);
    wxString text;
    Transmitter* tx = PhaseObjects::Get().FindTransmitter();
    if (!tx)
        return text;
    text << wxT("\n") << tx->GetChannelText() << wxT("\n");
    ChannelInfo info;
    wxString unit;
    if (tx->FillInfo(5, 0, info)) {
        const wxString value = FormatResistance(info.value, unit, 5);
        text << wxT("Estimated load: ") << value << wxT(" ") << unit;
    }
    if (tx->FillInfo(6, 0, info)) {
        const wxString value = FormatCurrent(info.value, unit, 3);
        text << wxT("\nCurrent:") << value << wxT(" ") << unit;
    }
    text << wxT("\n Status code:\n") << TxSpi::GetStatusText(code);
    return text;
}

int Sequencer::AnswerQuestion(const wxString& text, int buttons)
{
    // When nobody can be asked (no screen) the configuration decides, and
    // the run never waits for an answer that cannot come.
    const wxString how = ReadConfig(keys::kMeasureHeadlessErrorAnswer);
    // Case and surrounding blanks do not matter, so " Stop" counts as stop. Any other setting, an
    // empty one included, accepts the error and lets the run continue.
    const bool stop = how.Lower().Trim().Trim(false) == wxT("stop");
    bool answered = false;
    const int answer = g_operatorQuestions.Ask(
        OperatorQuestion{text, buttons, stop ? MEASURE_ERROR_STOP : MEASURE_ERROR_ACCEPT}, &answered);
    if (!answered)
        wxLogWarning("Measuring error without a screen to ask, %s: %s", stop ? "stopping" : "accepted", text);
    return answer;
}

// Must be called from inside a catch block: the stop answer rethrows the exception being handled,
// and without one the program would terminate. skipAll refers to the session flag of this kind of
// error, so setting it affects later groups too.
Sequencer::Outcome Sequencer::HandleQuestion(Exception& e, PassState& ps, std::atomic<bool>& skipAll,
                                             const char* debugText, bool transmitterKind, bool negativeResistivity)
{
    SetRestartTx();
    if (skipAll || MeasureMgr::s_unattendedMode) {
        e.AddToLog();
        if (transmitterKind) {
            wxLogDebug("Skip all 0x%x", unsigned(m_lastAnswer));
            GetClock().SleepFor(std::chrono::milliseconds(100));
        }
        return Accept(ps);
    }
    wxString question = e.text;
    if (transmitterKind)
        question += TransmitterDetails(unsigned(e.code));
    // Written back into the exception, so the log entry, and the error passed on after a stop,
    // carry the transmitter details as well.
    e.text = question + wxT(" ");
    e.AddToLog();
    const int answer = AnswerQuestion(question, kAllAnswers);
    m_lastAnswer = answer;
    LogUserAction(answer);
    wxLogDebug(debugText, unsigned(answer));
    switch (answer) {
    case MEASURE_ERROR_STOP: throw;
    case MEASURE_ERROR_ACCEPT: return Accept(ps);
    case MEASURE_ERROR_ACCEPT_ALL:
        skipAll = true;
        return Accept(ps);
    case MEASURE_ERROR_TRY_AGAIN:
        // RunPass raises this to 1, so the operator's wish for another try gives the group its
        // automatic repetition anew.
        ps.tries = 0;
        if (negativeResistivity) {
            POLocker lock(__FILE__, __LINE__);
            if (ICommunicationBus* bus = PhaseObjects::Get().GetActiveBus())
                if (bus->IsEnabled())
                    bus->Prepare();
        }
        break;
    default:
        // Support, or an answer this version does not know: nothing of its own.
        break;
    }
    // After "try again" tries is 0 and the pass is repeated. For any other answer that gets here
    // it depends on whether the second pass has already been used.
    return ps.tries > 1 ? Outcome::GiveUp : Outcome::Again;
}

// ============================================================ electrode test

bool Sequencer::RunElectrodeTest()
{
    ExtenderBusUse bus;
    std::printf("===================== Electrode test start\n");
    std::fflush(stdout);
    SetRestartTx();
    ChannelAssignment* ca = m_ca.get();
    // With the electrode test switched off there is nothing to do, which counts as success.
    if (ca->GetAcqSettings().ElectrodeTest == 0)
        return true;

    // Declared after the bus guard and so destroyed before it: test mode ends while the external
    // bus is still in use.
    ElectrodeTestModeGuard mode(ca);
    {
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects::Get().RequireTransmitter().ElectrodeTestStart(ca);
        mode.TransmitterStarted();
    }
    {
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects::Get().RequireSwitch().ElectrodeTestStart(ca);
        mode.SwitchStarted();
    }

    // Counted beforehand so the progress messages can give a total. The spread may change later,
    // so the total is for display and does not control the loop.
    int total = 0;
    size_t indexSize = 0;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        if (Spread* spread = GetActiveSpread()) {
            indexSize = spread->GetIndexSize();
            for (size_t i = 0; i < indexSize; ++i) {
                Electrode* e = spread->GetElectrode(int(i));
                if (e && e->NeedsTest())
                    ++total;
            }
        }
    }

    bool result = true;
    int count = 0;
    for (size_t i = 0; i < indexSize; ++i) {
        // Taken anew for each electrode, so other threads get at the instrument between two tests.
        // The electrode pointer is valid only while this lock is held.
        InstrumentLocker lock(__FILE__, __LINE__);
        // The spread may have changed between two electrodes.
        Spread* spread = GetActiveSpread();
        if (!spread || i >= spread->GetIndexSize())
            break;
        Electrode* e = spread->GetElectrode(int(i));
        if (!e || !e->NeedsTest())
            continue;
        ++count;
        PostToUi(MSG_ELECTRODE_TEST_PROGRESS, count, double(total));
        if (!ElectrodeTest(ca, e)) {
            result = false;
            break;
        }
        e->InsertElectrodeTestData(GetActiveTask());
        PostToUi(MSG_ELECTRODE_TEST_RESULT, e->GetItemId(), 0.0);
        // A stop request ends the loop after the current electrode's data has been stored. The
        // result stays true, since no test failed.
        if (!m_running)
            break;
    }

    // The explicit stop lets a failure reach the caller. It clears the guard's flags, so the
    // destructor then has nothing left to do.
    mode.Stop();
    return result;
}

bool Sequencer::ElectrodeTest(ChannelAssignment* ca, Electrode* electrode)
{
    wxASSERT_MSG(ca, "ca != __null");
    if (!ca || !electrode)
        return true;
    // Held from choosing the electrode until the check is over, so nobody can move the relays
    // while the test current flows. The caller should already hold the instrument lock, as
    // RunElectrodeTest does, to keep the lock order.
    POLocker lock(__FILE__, __LINE__);
    PhaseObjects& po = PhaseObjects::Get();
    Switch& sw = po.RequireSwitch();
    sw.ElectrodeTestSetFocus(ca, electrode);
    sw.SetRelays(ca, true);
    if (!sw.CheckExternalBusReady())
        wxLogDebug("*** Switch ERRROR");
    LockedInstrument locked(__FILE__, __LINE__);
    Instrument* inst = Instrument::Find();
    Project* project = inst ? inst->GetProject() : nullptr;
    ElectrodeTestResult r;
    po.RequireTransmitter().ElectrodeTestCheck(ca, &r, project);
    electrode->SetTestResult(r.code);
    electrode->SetResistance(r.resistance);
    electrode->SetCurrent(r.current);
    electrode->SetPositionId(r.positionId);
    electrode->SetTxStatus(int(r.status));
    return true;
}

} // namespace korvalin
