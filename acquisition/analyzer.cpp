/*
 * Runs the analysis thread, which takes sample buffers, stream markers and requests from its
 * mailbox and lets its state decide whether a buffer is analysed, collected for a reader or
 * returned unused. The buffers belong to the acquisition pool, so a turn gives them back once the
 * raw file writer has finished with them. The phase analyzer base class does the arithmetic and
 * calls back into the overrides here, which get phase and channel settings from the sequencer,
 * read the device objects under locks and pass results and messages on. A measure begins with
 * NEW_MEASURE and ends at END_OF_DATA or with a failure code.
 */
#include "acquisition/analyzer.h"

#include "acquisition/acq.h"
#include "acquisition/analyzer_sequencer.h"
#include "core/autodisp.h"
#include "core/repeat_report.h"
#include "core/ui_msg_server.h"
#include "devices/channel.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/receiver.h"
#include "devices/transmitter.h"
#include "devices/tx_analyzer.h"
#include "storage/data_mgr_updates.h"
#include "storage/log.h"
#include "storage/project.h"
#include "storage/result.h"

#include <wx/log.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#define wxLOG_COMPONENT "acquisition/analyzer"

namespace korvalin {

namespace {

constexpr const char* kTrace = "Analyzer";

bool Tracing()
{
    // Built once and kept, so that asking for every buffer does not construct a new string each
    // time.
    static const wxString mask(kTrace);
    return wxLog::IsAllowedTraceMask(mask);
}
constexpr int kLogSourceReceiver = 9;

// Receiver channel ch; the caller holds the phase-objects lock.
Channel* ReceiverChannel(int ch)
{
    PhaseObjects* po = PhaseObjects::Find();
    Receiver* rx = po ? po->GetReceiver() : nullptr;
    return rx ? rx->GetChannel(ch) : nullptr;
}

// Null without phase objects or a transmitter. As with ReceiverChannel, the caller holds the
// phase-objects lock for as long as it uses the pointer.
Transmitter* TheTransmitter()
{
    PhaseObjects* po = PhaseObjects::Find();
    return po ? po->GetTransmitter() : nullptr;
}

// The dipole the channel is switched to, as a result entry keeps it (none
// when the channel measures nothing); the caller holds the phase-objects lock.
ChannelDipole DipoleOf(const Channel& channel)
{
    ChannelDipole d;
    if (const ChannelSetup* setup = channel.GetChannelSlot().setup) {
        d.dipole = setup->dipole;
        d.set = true;
    }
    return d;
}

wxString CurrentText(double amps)
{
    wxString unit;
    // The unit is filled in by this call, so the call has to be complete before the unit is
    // appended; joining both in one expression would leave that order open.
    wxString value = FormatCurrent(amps, unit, 3);
    return value + unit;
}

wxString VoltageText(double volts)
{
    wxString unit;
    wxString value = FormatVoltage(volts, unit, 4);
    return value + unit;
}

void AddSequencerMessage(const wxString& text)
{
    if (AnalyzerSequencer* seq = GetAnalyzerSequencer())
        seq->AddAnalyzerMessage(text);
}

} // namespace

Analyzer::Analyzer() : ZelWorker(kName, IDLE) {}

Analyzer::~Analyzer()
{
    m_rawWriter.Close();
    ClearExternalData();
}

wxString Analyzer::GetStateName(int state)
{
    switch (state) {
    case IDLE: return "IDLE";
    case ANALYZING: return "ANALYZING";
    case COLLECT: return "COLLECT";
    default: return wxString();
    }
}

bool Analyzer::PostMessage(Message* msg)
{
    // Found out before the post, because the message is handed over there and may no longer be
    // read afterwards. The type is tested first, since the cast is valid for MSG_RAW_DATA only.
    const bool carriesBuffer = msg && msg->type == MSG_RAW_DATA && static_cast<RawDataMessage*>(msg)->buffer;
    if (ZelWorker::PostMessage(msg))
        return true;
    if (carriesBuffer) {
        // The pool is never refilled: say that it has shrunk.
        ZEL_LOG_REPEATABLE(wxLOG_Error, "Analyzer: no analyzer thread, a sample buffer was lost");
    }
    return false;
}

bool Analyzer::WaitUntilState(int state, int timeoutMs)
{
    wxLogTrace(kTrace, "WaitUnitlState");
    // A negative time-out counts as zero; cast directly, -1 would become a wait of 4294967295 ms.
    return WaitForState(state, timeoutMs > 0 ? static_cast<unsigned>(timeoutMs) : 0u);
}

void Analyzer::SetState(int state)
{
    // Stored before the change is announced, so that whoever reacts to the announcement finds the
    // new state.
    m_state = state;
    StateChanged(state);
}

// ---- the loop ----

bool Analyzer::ThreadFunc()
{
    if (!IsRunning())
        return true;
    while (!TestDestroy())
        if (!Turn())
            break;
    return true;
}

bool Analyzer::Turn(unsigned waitMs)
{
    // A stream at its own pace brings one buffer a turn, analysed and handed
    // back at once. A backlog is taken a run at a time: each thread then wakes
    // once per run rather than once per buffer.
    std::vector<RawData*> done;
    Message* msg = nullptr;
    int taken = 0;
    // The caller's wait applies to the first message only. After that it is zero, so the run takes
    // what is already queued and ends when the mailbox is empty or kBatchBuffers buffers are in.
    // With two buffers and a marker waiting, one turn handles all three; the marker does not count
    // towards the limit.
    unsigned wait = waitMs;
    while (taken < kBatchBuffers && GetMessage(&msg, wait)) {
        wait = 0;
        wxASSERT_MSG(msg, "msg");
        RawData* buf = nullptr;
        Handle(msg, buf);
        delete msg;
        // The running flag can be cleared while a message is being handled. The buffer in hand
        // then goes back to the pool without being analysed, instead of getting lost.
        if (!IsRunning()) {
            if (buf)
                done.push_back(buf);
            break;
        }
        if (buf) {
            ++taken;
            // False means that the collector has kept the buffer; adding it to the list as well
            // would let the pool refill it while a reader still needs it.
            if (Use(buf))
                done.push_back(buf);
        }
    }
    // Has to come before the return: the acquisition thread may refill a returned buffer at once,
    // and the writer would then save the wrong samples.
    m_rawWriter.EndBuffer();
    Acq::ReturnBuffers(done);
    return IsRunning();
}

// Tells whether the buffer may go back to the pool at the end of the turn. The state is looked up
// for each buffer, so a marker or a failure in the middle of a run already applies to the next
// buffer of that run.
bool Analyzer::Use(RawData* buf)
{
    switch (m_state) {
    case ANALYZING:
        Analyze(buf);
        return true;
    case IDLE:
        wxLogTrace(kTrace, "Databuffert not used (IDLE state).");
        return true;
    case COLLECT:
        m_collector.Collect(buf); // kept until the reader takes it
        return false;
    default:
        return true;
    }
}

// Acts on markers and requests directly, but only passes a sample buffer out through buf, which
// stays null for other messages. Turn then deletes the message and checks the running flag before
// the buffer is used.
void Analyzer::Handle(Message* msg, RawData*& buf)
{
    switch (msg->type) {
    case MSG_RAW_DATA: {
        if (Tracing())
            wxLogTrace(kTrace, "Got RawData");
        auto* raw = static_cast<RawDataMessage*>(msg);
        buf = raw->buffer;
        // Taken out of the message, which Turn deletes next, so that the buffer has one owner from
        // here on.
        raw->buffer = nullptr;
        break;
    }
    case START_OF_DATA:
        wxLogTrace(kTrace, "Got START_OF_DATA");
        // Words held from before a pause are a sample cut off by it.
        if (GetHeldWords() > 0)
            DropPartialSample();
        break;
    case PAUS_OF_DATA:
        wxLogTrace(kTrace, "Got PAUS_OF_DATA");
        // The state is kept on a pause, unlike at the end of the data: buffers that follow the
        // next START_OF_DATA still belong to the same measure or collection.
        if (m_state == ANALYZING)
            m_rawWriter.Close();
        else if (m_state == COLLECT)
            m_collector.Pause();
        break;
    case END_OF_DATA:
        wxLogTrace(kTrace, "Got END_OF_DATA");
        if (m_state == ANALYZING) {
            // The raw file is closed (its last bytes written) before the
            // measure is reported done: a write the card refused is then
            // known when the sequencer decides whether the measure is kept.
            m_rawWriter.Close();
            MeasureDone();
        } else if (m_state == COLLECT) {
            m_collector.End();
        }
        break;
    case NEW_MEASURE:
        wxLogTrace(kTrace, "Got NEW_MEASURE");
        // Set before the measure is prepared, so that a change back to IDLE made during the
        // preparation would not be overwritten.
        SetState(ANALYZING);
        NewMeasure(msg->intValue);
        break;
    case COLLECT_DATA:
        wxLogTrace(kTrace, "Got COLLECT_DATA");
        SetState(COLLECT);
        // The byte count comes from the network: a negative one is a huge request and is refused.
        m_collector.Start(static_cast<std::uint32_t>(msg->intValue));
        break;
    case SYNC_PHASE:
        wxLogTrace(kTrace, "Got SYNC_PHASE");
        break;
    case MSG_ACQ_FLUSH:
        wxLogTrace(kTrace, "Got MSG_ACQ_FLUSH");
        // The stream is cut at a flush, so the words held from before it must not be joined with
        // the words that follow into one sample.
        DropPartialSample();
        break;
    case MEASURE_DONE:
        wxLogTrace(kTrace, "Got MEASURE_DONE");
        break;
    case MSG_ACQ_READ_ERROR:
        // When idle, a read error concerns nobody here and is dropped.
        if (m_state == ANALYZING)
            MeasureFail(kAcquisitionReadError);
        else if (m_state == COLLECT)
            m_collector.Error();
        break;
    case FLUKE_MEASUREMENT_DONE: {
        wxLogTrace(kTrace, "Got FLUKE_MEASUREMENT_DONE");
        auto* fm = static_cast<FlukeMeasurementMessage*>(msg);
        if (fm->reading) {
            ExternalDataEntry e;
            // The entry becomes the owner, and the message's pointer is cleared so that the
            // reading is not held twice.
            e.reading.reset(fm->reading);
            fm->reading = nullptr;
            AnalyzerSequencer* seq = GetAnalyzerSequencer();
            // Phase type and polarity are looked up on arrival and kept with the reading, as the
            // sequencer may have moved on by the time the result is made. Without a sequencer both
            // are 0.
            e.phaseType = seq ? seq->GetPhaseType(e.reading->phaseId) : 0;
            e.polarity = seq ? seq->GetPhaseValue(e.reading->phaseId) : 0;
            e.measureId = m_measureId;
            m_externalData.push_back(std::move(e));
        }
        break;
    }
    default:
        break;
    }
}

namespace {
// The instrument's project, taken under the instrument lock.
Project* CurrentProject()
{
    InstrumentLocker lock(__FILE__, __LINE__);
    Instrument* inst = Instrument::Find();
    return inst ? inst->GetProject() : nullptr;
}
} // namespace

// Saves and analyses one buffer. The project is looked up, under the instrument lock, only while
// the writer has no stretch open, which spares the other buffers that lock.
void Analyzer::Analyze(RawData* buf)
{
    if (!buf) {
        wxLogDebug("*** Analyze: No data!");
        return;
    }
    // The raw file is written on the writer's thread while this one analyses
    // the same bytes; the buffer goes back only after both are done (the
    // turn waits for the writes of its buffers at its end).
    if (m_rawSaving)
        m_rawWriter.BeginBuffer(m_rawWriter.HasStretch() ? nullptr : CurrentProject(), m_phaseId, *buf);
    SignalSequencer();
    // The count is in bytes and a word has four, so 4096 bytes give 1024 words. The division loses
    // nothing, because the acquisition thread holds back an unfinished word and puts it in front
    // of the next read.
    const int r = AddBuffer(reinterpret_cast<const uint32_t*>(buf->data), static_cast<int>(buf->count / 4));
    // A failure sets the state to IDLE, so the remaining buffers of this run are returned without
    // analysis.
    if (r != 0)
        MeasureFail(r);
}

void Analyzer::CreatePhaseInfoFile()
{
    if (!RawFileWriter::IsRawSavingOn(m_acqSettings))
        return;
    PhaseInfoList phases;
    PhaseInfo p;
    AnalyzerSequencer* seq = GetAnalyzerSequencer();
    // Runs up to and including the current phase: with m_phaseId 3 it asks for phases 0 to 3. A
    // phase the sequencer does not know is left out of the list.
    for (int id = 0; id <= m_phaseId; ++id)
        if (seq && seq->GetPhase(id, p))
            phases.push_back(p);
    RawFileWriter::WritePhaseListFile(CurrentProject(), m_taskID, m_measureId,
                                      [&](std::FILE* f) { DumpPhaseInfoList(phases, f); });
}

// This and the three functions below run on the caller's thread and go straight to the collector
// instead of through the mailbox. Without an analyzer thread this one returns without calling the
// sink.
void Analyzer::GetCollectedData(const std::function<bool(std::uint32_t)>& sink)
{
    if (Analyzer* a = Instance())
        a->m_collector.GetCollectedData(sink);
}

void Analyzer::CollectReset()
{
    if (Analyzer* a = Instance())
        a->m_collector.Reset();
}

int Analyzer::GetCollectState(unsigned& collected)
{
    // Cleared first, so that the caller has a defined count even without an analyzer thread.
    collected = 0;
    Analyzer* a = Instance();
    return a ? a->m_collector.GetState(collected) : kCollectNone;
}

signed char Analyzer::CollectWait(unsigned timeoutMs)
{
    Analyzer* a = Instance();
    // Without an analyzer thread the answer is -2, at once and without waiting.
    return a ? a->m_collector.Wait(timeoutMs) : -2;
}

// ---- the phase analyzer's answers ----

bool Analyzer::IsSaveDetails() { return !m_externalData.empty() || m_acqSettings.SaveDetails; }

void Analyzer::UpdateSettings(int)
{
    // Without a sequencer the settings from the last update stay in force.
    if (AnalyzerSequencer* seq = GetAnalyzerSequencer())
        seq->GetAcqSettings(m_acqSettings);
}

// These answers are fetched from the sequencer on each call and not kept here. Without one, the
// mode is 0, the ids and the array code are -1, the polarity is not reversed and the geometric
// factor is 0.0.
int Analyzer::GetChannelMode(int ch) { AnalyzerSequencer* seq = GetAnalyzerSequencer(); return seq ? seq->GetChannelMode(ch) : 0; }
int Analyzer::GetChannelDatapointId(int ch) { AnalyzerSequencer* seq = GetAnalyzerSequencer(); return seq ? seq->GetChannelDatapointId(ch) : -1; }
int Analyzer::GetChannelRangeId(int ch) { AnalyzerSequencer* seq = GetAnalyzerSequencer(); return seq ? seq->GetChannelRangeId(ch) : -1; }
int Analyzer::GetArrayCode(int ch) { AnalyzerSequencer* seq = GetAnalyzerSequencer(); return seq ? seq->GetArrayCode(ch) : -1; }
bool Analyzer::IsReversedPolarity(int ch) { AnalyzerSequencer* seq = GetAnalyzerSequencer(); return seq && seq->GetChannelFlag(ch) != 0; }
double Analyzer::GetGeometricFactor(int ch) { AnalyzerSequencer* seq = GetAnalyzerSequencer(); return seq ? seq->GetChannelModeValue(ch) : 0.0; }

bool Analyzer::NewMeasure(int measureId)
{
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* inst = Instrument::Find();
        Project* project = inst ? inst->GetProject() : nullptr;
        // Read in a scope of its own, so that the instrument lock is released before the rest of
        // the set-up. The task id stays fixed for the measure and goes into its values and files;
        // -1 means there is no project.
        m_taskID = project ? project->GetActiveTaskID() : -1;
    }
    wxASSERT_MSG(m_taskID >= 0, "Project has no active task");
    PhaseAnalyzer::NewMeasure(measureId);
    // Decided once per measure: Analyze looks at this flag only, so a setting changed halfway does
    // not start or stop the raw file.
    m_rawSaving = RawFileWriter::IsRawSavingOn(m_acqSettings);
    m_rawWriter.NewMeasure(m_taskID, measureId);
    ReportAnalyzerState(m_phaseId, ABegins, 0);
    if (AnalyzerSequencer* seq = GetAnalyzerSequencer())
        seq->ClearAnalyzerMessage();
    return true;
}

// Ends the measure with a code; 0 means no failure and changes nothing. IDLE is set last, so that
// a thread waiting for that state finds the raw file closed and the multimeter readings cleared.
void Analyzer::MeasureFail(int code)
{
    if (code == 0)
        return;
    PhaseAnalyzer::MeasureFail(code);
    m_rawWriter.Close();
    ClearExternalData();
    SetState(IDLE);
}

int Analyzer::FindPhaseIdByMark(int currentId, int markId)
{
    AnalyzerSequencer* seq = GetAnalyzerSequencer();
    if (!seq) {
        wxLogError("**** Error: Can not find correct phaseid (now=%d markid=%d)", currentId, markId);
        return -1;
    }
    return seq->FindPhaseIdByMark(currentId, markId);
}

bool Analyzer::GetPhase(int id, PhaseInfo& out) { AnalyzerSequencer* seq = GetAnalyzerSequencer(); return seq && seq->GetPhase(id, out); }

// Does not end the measure itself: it logs the mismatch and leaves the returned code to its
// caller.
int Analyzer::ReceiverDataOutOfSync(int ch, int newSeq, int expected)
{
    wxLogError("**** Receiver data out of sync CH%d new=%d expect=%d", ch, newSeq, expected);
    Log::Add(kLogSourceReceiver, wxString(),
             wxString::Format("Receiver data out of sync Ch%d new=%d expect=%d", ch, newSeq, expected), wxString());
    return kReceiverDataOutOfSync;
}

int Analyzer::FpgaSequenceNumberFail(int ch)
{
    wxLogDebug("**** Unexpected channel number %d", ch);
    Log::Add(kLogSourceReceiver, wxString(), wxString::Format("Unexpected channel id=%d ", ch), wxString());
    return kTooManyWordsInSample;
}

void Analyzer::ClearExternalData() { m_externalData.clear(); }

// Copies the readings and leaves the entries in place; ClearExternalData is what removes them.
void Analyzer::MoveExternalDataToResult(Result* result)
{
    // The result gets its own copies: it (and the published last result) may
    // outlive the entries, which go with the next measure.
    for (const ExternalDataEntry& e : m_externalData) {
        auto r = std::make_unique<MultimeterReading>();
        if (e.reading) {
            r->instrumentId = e.reading->identity;
            r->value = e.reading->value;
            r->datatypeId = e.reading->dataType;
            r->phaseId = e.reading->phaseId;
            r->n = e.reading->count;
            r->good = e.reading->ok != 0;
        }
        result->AddExternal(ExternalReading(std::move(r), e.phaseType, e.polarity, e.measureId));
    }
}

void Analyzer::MarkChannelLevels(int ch, int, int, int64_t minCode, int64_t maxCode)
{
    POLocker lock(__FILE__, __LINE__);
    Channel* channel = ReceiverChannel(ch);
    if (!channel)
        return;
    // The codes have 64 bits but the channel takes an int. Limiting keeps the sign right:
    // 3000000000 becomes 2147483647, where a plain cast would typically turn it negative.
    auto clamp = [](int64_t v) {
        return static_cast<int>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
    };
    channel->MarkMaxValue(m_phaseId, m_phaseType, clamp(minCode), clamp(maxCode));
}

void Analyzer::ReportChannelOverrange(int, int, int)
{
    if (AnalyzerSequencer* seq = GetAnalyzerSequencer())
        seq->TouchLock();
}

Range* Analyzer::GetRange(int ch)
{
    POLocker lock(__FILE__, __LINE__);
    Channel* channel = ReceiverChannel(ch);
    wxASSERT_MSG(channel != nullptr, "pChannel != __null");
    // The assertion above does not stop a release build, so a caller has to expect null for a
    // missing channel.
    return channel ? channel->GetCurrentRange() : nullptr;
}

// Fills channel 0 of the result, which stands for the transmitter; receiver channels follow from
// 1.
void Analyzer::AddTxInfoToResult(Result* result, int transmitterDatapointId)
{
    double amps = 0.0;
    int rangeId = -1;
    {
        // The instrument lock is taken before the phase-objects lock here and in the functions
        // below that need both. Keep this order: two threads taking them in opposite order could
        // block each other for good.
        InstrumentLocker ilock(__FILE__, __LINE__);
        POLocker plock(__FILE__, __LINE__);
        result->SetChannelDPID(0, transmitterDatapointId);
        if (Transmitter* tx = TheTransmitter()) {
            amps = tx->GetOutputCurrent();
            rangeId = tx->GetRangeId();
            const ChannelDipole d = DipoleOf(*tx);
            result->SetChannelDipole(0, &d);
        }
    }
    // The datapoint and the dipole are already in the result by now; a current too small to matter
    // only leaves out the values.
    if (std::abs(amps) < kSmallestSignificant)
        return;
    wxLogTrace(kTrace, "TX I=%4.1fmA range=%d", amps * 1000.0, rangeId);
    // Only type 6 starts from the measured current. At 0.05 A it begins with value 0.05, the
    // transmitter's range and N = 1, while the other three begin with zeros and rely on FillInfo.
    for (int type : {6, 5, 1, 13}) {
        DPV v;
        v.ID = -1;
        v.TaskID = m_taskID;
        v.MeasureID = m_measureId;
        v.DPID = transmitterDatapointId;
        v.Channel = 0;
        v.SeqNum = 0;
        v.DatatypeID = type;
        v.DataValue = type == 6 ? amps : 0.0;
        v.ADRange = type == 6 ? rangeId : 0;
        v.N = type == 6 ? 1 : 0;
        v.DataSDevType = 1;
        ChannelInfo info;
        info.channel = 0;
        info.dataType = type;
        info.value = v.DataValue;
        info.adRange = v.ADRange;
        bool filled = false;
        {
            POLocker plock(__FILE__, __LINE__);
            // Looked up again, because the lock was released since the first look and the earlier
            // pointer may no longer hold.
            if (Transmitter* tx = TheTransmitter())
                filled = tx->FillInfo(type, 0, info);
        }
        if (!filled)
            continue;
        // What FillInfo left in info replaces the starting values; N and DataSDevType stay as set
        // above.
        v.DataValue = info.value;
        v.DataSDev = info.sdev;
        v.ADValue = info.adValue;
        v.ADRange = info.adRange;
        v.Status = info.status;
        result->AddChannelValue(0, v);
    }
}

void Analyzer::AddChannelInfoToResult(Result* result, int ch)
{
    InstrumentLocker ilock(__FILE__, __LINE__);
    POLocker plock(__FILE__, __LINE__);
    if (Channel* channel = ReceiverChannel(ch)) {
        const ChannelDipole d = DipoleOf(*channel);
        // Shifted by one because channel 0 is the transmitter: receiver channel 0 is stored as
        // channel 1.
        result->SetChannelDipole(ch + 1, &d);
        result->SetChannelMode(ch + 1, GetChannelMode(ch));
    }
}

void Analyzer::ReportNegativeResistivity(int ch, double rho, bool* reported, double current, double voltage)
{
    wxLogDebug("Analyzer::ReportNegativeResistivity %f %d", rho, *reported ? 1 : 0);
    if (rho >= 0)
        return;
    wxString text;
    {
        InstrumentLocker ilock(__FILE__, __LINE__);
        POLocker plock(__FILE__, __LINE__);
        Channel* channel = ReceiverChannel(ch);
        // The flag belongs to the caller and is shared between calls. The first negative channel
        // writes the heading with the transmitter and its current, later ones add just their own
        // line.
        if (!*reported) {
            Transmitter* tx = TheTransmitter();
            text << "NEGATIVE RESISTIVITY\n" << (tx ? tx->GetChannelText() : wxString()) << " "
                 << CurrentText(current) << "\n";
            *reported = true;
        }
        if (channel && channel->GetChannelSlot().setup) {
            text << channel->GetChannelText() << " dV=" << VoltageText(voltage) << " (";
            if (Range* range = channel->GetCurrentRange())
                for (const Signal* s : m_signals)
                    if (s->dataType == 11 && (s->phaseType == PT_SPIP || s->phaseType == PT_RES)) {
                        // The mean is cut to a whole code before the range converts it to volts. A
                        // channel connected the other way round has its sign turned, so 0.012 V is
                        // shown as -0.012 V.
                        double v = range->CodeToPhysical(static_cast<int>(s->channels[ch].GetMean()));
                        if (IsReversedPolarity(ch))
                            v = -v;
                        text << " " << VoltageText(v);
                    }
            text << ")\n";
        }
    }
    // Sent after both locks are released; they are needed only while the text is put together from
    // the device objects.
    AddSequencerMessage(text);
}

void Analyzer::ReportLowMonitoredCurrent(int, double, bool* reported, double current, double lowLimit)
{
    wxString text;
    {
        InstrumentLocker ilock(__FILE__, __LINE__);
        POLocker plock(__FILE__, __LINE__);
        // The text is made only while the caller's flag is clear, so the caller decides by
        // resetting it when the warning may appear again.
        if (!*reported) {
            Transmitter* tx = TheTransmitter();
            text << "TX LOW MONITORED CURRENT\n" << (tx ? tx->GetChannelText() : wxString()) << " "
                 << CurrentText(current) << "\n"
                 << "Minimum Current Setting " << CurrentText(lowLimit) << "\n";
        }
        *reported = true;
    }
    AddSequencerMessage(text);
    wxLogDebug("LowMonitoredCurrent: %s", text);
}

void Analyzer::ReportLargeVariationInMonitoredCurrent(TxAnalyzer& tx, bool* reported)
{
    wxString text;
    {
        InstrumentLocker ilock(__FILE__, __LINE__);
        POLocker plock(__FILE__, __LINE__);
        if (!*reported) {
            wxString minMax;
            tx.GetMinMaxText(minMax);
            // Not to be confused with tx: that one supplies the measured minimum and maximum, this
            // one is the device and gives only its channel text.
            Transmitter* t = TheTransmitter();
            text << "Transmitted current is not stable \n"
                 << "Increase Load Variation Margin? \n"
                 << minMax << "\n"
                 << (t ? t->GetChannelText() : wxString());
        }
        *reported = true;
    }
    AddSequencerMessage(text);
    wxLogDebug("%s", text);
}

void Analyzer::StoreResult(Result* result)
{
    // A measure is stored with its datapoints by the sequencer that accepts
    // it, so that a failed pass leaves nothing behind.
    AnalyzerSequencer* seq = GetAnalyzerSequencer();
    // When the sequencer takes the result, storing is left to it. Without a sequencer, or when it
    // declines, the result is written to the database right here, provided there is a project.
    if (!seq || !seq->HoldResult(*result)) {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* inst = Instrument::Find();
        if (Project* project = inst ? inst->GetProject() : nullptr)
            result->AppendToDatabase(project, m_taskID, GetDataMgrUpdates(), false);
    }
    // Published either way, even if there was no project to store it in.
    result->Publish();
}

void Analyzer::AnalysisReady(int measureId)
{
    // Set before the message goes out, so that a receiver of MSG_ANALYSIS_READY already finds the
    // analyzer idle.
    SetState(IDLE);
    UIMessageServer::PostMessage(new Message(MSG_ANALYSIS_READY, measureId));
}

void Analyzer::ReportAnalyzerState(int phaseId, int state, int value)
{
    if (AnalyzerSequencer* seq = GetAnalyzerSequencer())
        seq->SetAnalyzerPhaseState(phaseId, state, value);
}

void Analyzer::SignalSequencer()
{
    if (AnalyzerSequencer* seq = GetAnalyzerSequencer())
        seq->SignalAnalyzer();
}

// The last two arguments are not used: a call marks the channel as done whatever they hold.
void Analyzer::ReportChannelState(int ch, int, int)
{
    if (AnalyzerSequencer* seq = GetAnalyzerSequencer())
        seq->SetChannelDone(ch);
}

} // namespace korvalin
