/*
 * Turns the receiver's stream of 32-bit words into stacked signals and stop decisions for a
 * measure. AddBuffer gathers words until a closing word completes a sample, and AddSample compares
 * that word's phase mark with the current phase, calling NewPhase when it changes. Samples go into
 * the current Signal, which NextIPWindow or PhaseReady adds to the running sums before
 * EvaluateStacking judges the channels. Signals belong to m_signals while the sums are handed
 * plain pointers, so sums are cleared before the list. NewMeasure has to prepare the settings and
 * stacks before words are fed in.
 */
#include "acquisition/phase_analyzer.h"

#include "acqbase/phase.h"
#include "storage/dpv.h"
#include "storage/log.h"

#include <wx/log.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#define wxLOG_COMPONENT "acquisition/phase_analyzer"

namespace korvalin {

namespace {

constexpr int kReceiverSource = 9;
// The word on this channel ends a sample. It carries the phase mark and no measured value.
constexpr int kClosingChannel = 14;

// Bits 24 to 27 hold the channel and the low 24 bits a signed value. WordValue shifts the sign bit
// up to bit 31 and back down to extend it: 0x05FFFFFE is channel 5, value -2.
inline int WordChannel(uint32_t w) { return static_cast<int>((w >> 24) & 0xF); }
inline int32_t WordValue(uint32_t w) { return static_cast<int32_t>(w << 8) >> 8; }

} // namespace

PhaseAnalyzer::PhaseAnalyzer()
{
    // 0xFF means no number seen yet; it cannot collide with a real sequence number, which is
    // compared in four bits.
    std::memset(m_fpgaSeq, 0xFF, sizeof m_fpgaSeq);
    // The list owns the signals, so clearing it deletes them and any pointer kept elsewhere dies
    // with it.
    m_signals.DeleteContents(true);
    // The callback goes through the virtual operation, so a derived class receives the signal once
    // it is constructed. It captures this, which the deleted copy operations keep from being
    // duplicated.
    m_drift.SetSignalSequencer([this] { SignalSequencer(); });
}

PhaseAnalyzer::~PhaseAnalyzer()
{
    // The current signal is only borrowed from m_signals. It and the sums are let go before the
    // list deletes the objects they were given.
    m_pCurrentSignal = nullptr;
    m_spSum.Clear();
    m_resSum.Clear();
    m_allSum.Clear();
    for (size_t i = 0; i < m_ipWindowSums.GetCount(); ++i)
        m_ipWindowSums[i].Clear();
    m_signals.Clear();
}

// ---- the base answers: nothing connected ----

bool PhaseAnalyzer::IsSaveDetails() { return m_acqSettings.SaveDetails; }
void PhaseAnalyzer::UpdateSettings(int) {}
int PhaseAnalyzer::GetChannelMode(int) { return 0; }
// Only ids above 0 count as connected. With this answer AllChannelsDone finds no channel left to
// wait for, so PhaseReady stacks nothing.
int PhaseAnalyzer::GetChannelDatapointId(int) { return -1; }
int PhaseAnalyzer::GetChannelRangeId(int) { return -1; }
int PhaseAnalyzer::GetArrayCode(int) { return -1; }
bool PhaseAnalyzer::IsReversedPolarity(int) { return false; }
double PhaseAnalyzer::GetGeometricFactor(int) { return 0.0; }

void PhaseAnalyzer::MeasureFail(int code)
{
    wxLogError("MeasureFail %d", code);
    ReportAnalyzerState(m_phaseId, kStateMeasureFailed, code);
}

// With -1 for every mark, the first complete sample ends in kUnknownPhaseMark; an owner has to
// override this for analysis to proceed.
int PhaseAnalyzer::FindPhaseIdByMark(int, int) { return -1; }
// Reports success and leaves the caller's PhaseInfo with its default values.
bool PhaseAnalyzer::GetPhase(int, PhaseInfo&) { return true; }
void PhaseAnalyzer::CreatePhaseInfoFile() {}

int PhaseAnalyzer::ReceiverDataOutOfSync(int ch, int newSeq, int expected)
{
    wxLogError("**** Unexpected channel number %d", ch);
    Log::Add(kReceiverSource, wxString(),
             wxString::Format("Receiver data out of sync id=%d new=%d expect=%d", ch, newSeq, expected), wxString());
    // A nonzero result is what makes a caller stop; an override returning 0 would let the stream
    // go on.
    return kReceiverDataOutOfSync;
}

int PhaseAnalyzer::FpgaSequenceNumberFail(int ch)
{
    wxLogDebug("**** Unexpected channel number %d", ch);
    Log::Add(kReceiverSource, wxString(), wxString::Format("Unexpected channel id=%d ", ch), wxString());
    return kTooManyWordsInSample;
}

void PhaseAnalyzer::ClearExternalData() {}
void PhaseAnalyzer::MoveExternalDataToResult(Result*) {}
void PhaseAnalyzer::ChannelResultDone(int, int, int) {}
void PhaseAnalyzer::MarkChannelLevels(int, int, int, int64_t, int64_t) {}
void PhaseAnalyzer::ReportChannelOverrange(int, int, int) {}
void PhaseAnalyzer::AddTxInfoToResult(Result*, int) {}
void PhaseAnalyzer::AddChannelInfoToResult(Result*, int) {}
void PhaseAnalyzer::ReportNegativeResistivity(int, double, bool*, double, double) {}
void PhaseAnalyzer::ReportLowMonitoredCurrent(int, double, bool*, double, double) {}
void PhaseAnalyzer::ReportLargeVariationInMonitoredCurrent(TxAnalyzer&, bool*) {}
void PhaseAnalyzer::StoreResult(Result*) {}

void PhaseAnalyzer::ReportChannelLevels(int ch, int phaseId, int phaseType, int64_t minCode, int64_t maxCode,
                                        bool overrange)
{
    if (overrange)
        ReportChannelOverrange(ch, phaseId, phaseType);
    MarkChannelLevels(ch, phaseId, phaseType, minCode, maxCode);
}

void PhaseAnalyzer::AnalysisReady(int) {}
void PhaseAnalyzer::ReportAnalyzerState(int, int, int) {}
void PhaseAnalyzer::SignalSequencer() {}
void PhaseAnalyzer::ReportChannelState(int, int, int) {}

// ---- the stream ----

void PhaseAnalyzer::ResetSampleAssembly()
{
    m_SampleCount = 0;
    m_skipToClosingWord = false;
    std::memset(m_sample, 0, sizeof m_sample);
    std::memset(m_fpgaSeq, 0xFF, sizeof m_fpgaSeq);
}

void PhaseAnalyzer::DropPartialSample()
{
    ResetSampleAssembly();
    // Must follow the reset, which clears this flag.
    m_skipToClosingWord = true;
}

int PhaseAnalyzer::OutOfSync(int ch, uint32_t word)
{
    wxLogError("PhaseAnalyzer: Data out of sync Too many channels CH%d: 0x%08x , reading in this sample %u",
               ch, static_cast<unsigned>(WordValue(word)), static_cast<unsigned>(m_SampleCount));
    wxLogDebug("*** Data out of sync Too many channels CH%d: 0x%08x", ch, static_cast<unsigned>(WordValue(word)));
    // The held words can no longer be trusted to belong to one sample, so assembly restarts empty.
    // The phase state is kept.
    ResetSampleAssembly();
    return kTooManyWordsInSample;
}

// A sample may be spread over several calls, since the held words and the skip flag live in
// members. For words on channels 0, 1 and 14, the third closes the sample and AddSample sees
// m_SampleCount 3, two of them data. An error returns at once, leaving the remaining words unread
// and uncounted.
int PhaseAnalyzer::AddBuffer(const uint32_t* words, int count)
{
    for (int i = 0; i < count; ++i) {
        const uint32_t w = words[i];
        ++m_wordCounter;
        const int ch = WordChannel(w);
        // The closing word that ends the skip is itself discarded, because the sample it closes is
        // incomplete. Skipped words still count in m_wordCounter.
        if (m_skipToClosingWord) {
            if (ch == kClosingChannel)
                m_skipToClosingWord = false;
            continue;
        }
        if (ch != kClosingChannel) {
            if (m_SampleCount > kMaxWords - 1)
                return OutOfSync(ch, w);
            m_sample[m_SampleCount++] = w;
        } else {
            // The closing word needs a slot too, so a valid sample has at most 14 data words.
            // Fifteen data words still fit in the array, but the closing word after them is
            // refused here.
            if (m_SampleCount >= kMaxWords)
                return OutOfSync(ch, w);
            m_sample[m_SampleCount++] = w;
            const int r = AddSample(w);
            if (r != 0) {
                ResetSampleAssembly();
                return r;
            }
        }
    }
    return 0;
}

int PhaseAnalyzer::UpdateFpgaSeqNumber(int ch, int seq, bool stopOnError)
{
    if (ch < 0 || ch > 15)
        return stopOnError ? FpgaSequenceNumberFail(ch) : 0;
    const uint8_t last = m_fpgaSeq[ch];
    int result = 0;
    if (last != 0xFF && ((last + 1) & 0xF) != (seq & 0xF)) {
        wxLogDebug("**** CH%2d FpgaSeqNumber out of sync Expect=%d New=%d sampleno=%d", ch, (last + 1) & 0xF, seq,
                   m_sampleCounter);
        if (stopOnError)
            result = ReceiverDataOutOfSync(ch, seq, (last + 1) & 0xF);
    }
    // How the FPGA numbers its words is not settled: the number is not
    // carried from one comparison to the next.
    m_fpgaSeq[ch] = 0xFF;
    return result;
}

// Handles one complete sample: phase change first, then data, then the countdowns, then the end of
// a phase or window. The sample that brings a new mark is therefore already the first sample of
// the new phase.
int PhaseAnalyzer::AddSample(uint32_t closingWord)
{
    const int mark = static_cast<int>((closingWord >> 16) & 0xFF);
    // The mark holds only the low eight bits of the phase id. Phase 300 (0x12C) matches mark 44
    // (0x2C); FindPhaseIdByMark has to turn a differing mark back into a full id.
    if (m_phaseId < 0 || mark != (m_phaseId & 0xFF)) {
        const int id = FindPhaseIdByMark(m_phaseId, mark);
        if (id == -1) {
            wxLogError("PhaseAnalyzer: Invalid mark id. (Now=%d new markid=%d data=0x%08x)", m_phaseId, mark,
                       closingWord);
            // With no current phase, the next sample looks its mark up again, and no APhaseDone is
            // reported for the phase that was lost.
            m_phaseId = -1;
            return kUnknownPhaseMark;
        }
        if (m_phaseId != -1) {
            ReportAnalyzerState(m_phaseId, APhaseDone, 0);
            // Runs before NewPhase, while m_phaseId still names the old phase and m_sampleCounter
            // is the index of the new phase's first sample.
            StartSkippedIpWindows(m_phaseId, id);
        }
        NewPhase(id);
        // NewPhase switches collecting on, so it can only be switched off for the final phase
        // afterwards.
        if (m_phaseType == PT_DONE)
            m_collect = false;
    }

    ++m_sampleCounter;
    ++m_phaseSamples;
    m_drift.currentSample = m_sampleCounter;

    // The last held word is the closing one and carries no value.
    const int dataWords = m_SampleCount - 1;
    // Data is added before the countdown below, so a phase of 10 samples takes exactly 10: the
    // tenth enters with m_samplesLeft 1.
    if (m_pCurrentSignal && m_collect && m_samplesLeft > 0) {
        Signal& s = *m_pCurrentSignal;
        for (int k = 0; k < dataWords; ++k) {
            const int ch = WordChannel(m_sample[k]);
            if (ch < kSignalChannels)
                s.AddSample(ch, WordValue(m_sample[k]));
        }
    }
    // The scheduler sees the sample whatever the phase and whether or not it is collected. Values
    // have to be in before Step moves it on.
    if (!m_windowScheduler.IsIdle() || m_windowScheduler.driftFeed) {
        for (int k = 0; k < dataWords; ++k)
            m_windowScheduler.AddValue(WordChannel(m_sample[k]), WordValue(m_sample[k]));
    }
    if (m_samplesLeft > 0)
        --m_samplesLeft;
    if (m_windowSamplesLeft > 0)
        --m_windowSamplesLeft;
    m_windowScheduler.Step(m_phaseId);
    m_SampleCount = 0;

    // PhaseReady clears m_collect, so a phase is finished once. A phase cut short by a new mark
    // never gets here with its count at zero; its open signal stays in m_signals but is not added
    // to the sums.
    if (m_collect) {
        switch (m_phaseType) {
        case PT_AGCINIT:
        case PT_AGCINIT2:
            PhaseReady();
            break;
        case PT_SP:
        case PT_SPIP:
        case PT_RES:
        case PT_IP:
        case PT_IPOFF:
        case PT_CHECKSNR:
        case PT_AGC:
            // The end of the phase is tested before the end of the window. When both fall on the
            // same sample, PhaseReady stacks the last window and NextIPWindow is not called.
            if (m_samplesLeft == 0)
                PhaseReady();
            else if (m_phaseType == PT_IP && m_windowSamplesLeft == 0)
                NextIPWindow();
            break;
        default:
            break;
        }
    }
    return 0;
}

// Returns a pointer borrowed from m_signals, or null when memory runs out; callers then log and go
// on without a signal. Polarity and phase come from the members, so NewPhase sets those first.
Signal* PhaseAnalyzer::CreateSignal(int polarityTo, double durationSec, int sampleCount, int windowId)
{
    Signal* s = new (std::nothrow)
        Signal(DATATYPE_SIGNAL, m_phaseId, kSignalLowLimit, kSignalHighLimit, m_polarity, polarityTo);
    if (!s)
        return nullptr;
    s->ResetChannels(m_acqSettings.GetSamplesPerPeriod());
    s->phaseType = m_phaseType;
    s->m_polarity = m_polarity;
    s->windowId = windowId;
    s->duration = durationSec;
    s->sampleCount = sampleCount;
    // The counter equals the number of finished samples and so the zero-based index of the
    // signal's first one: after 100 samples, the signal starts at 100. This holds from NewPhase,
    // before the count goes up, and from NextIPWindow, after it.
    s->startSample = m_sampleCounter;
    m_signals.Append(s);
    return s;
}

// Starts the scheduler at the current sample with the polarity before and after the switching.
// Switching on starts from 0 and PT_IP goes to 0. A polarity switch or PT_IP needs a nonzero
// previous polarity; otherwise no windows are started.
void PhaseAnalyzer::StartIpWindows(const PhaseInfo& info, int previousPolarity)
{
    // Only the full-duty mode cuts its windows from the switching instants.
    if (!m_acqSettings.IsMeasureIP100()) {
    } else if (info.phaseType == PT_TXON) {
        m_windowScheduler.Start(m_sampleCounter, 0, info.polarity, info.polarity);
    } else if (info.phaseType == PT_POLARITYSWITCH && previousPolarity != 0) {
        // The phase's own polarity is turned round to get the one after the switch: 1 gives -1,
        // another nonzero value gives 1, and 0 stays 0.
        const int mapped = info.polarity == 1 ? -1 : (info.polarity != 0 ? 1 : 0);
        m_windowScheduler.Start(m_sampleCounter, previousPolarity, mapped, mapped);
    } else if (info.phaseType == PT_IP && previousPolarity != 0) {
        m_windowScheduler.Start(m_sampleCounter, previousPolarity, 0, 0);
    }
}

void PhaseAnalyzer::StartSkippedIpWindows(int fromId, int toId)
{
    // A switching phase lasts no time: its mark often lands on no sample at
    // all. Its instant is still in the phase list, at the sample where the
    // next marked phase begins, and the windows start from it all the same.
    if (!m_acqSettings.IsMeasureIP100())
        return;
    // Both ends are left out: going from phase 4 to 7 looks at 5 and 6, while NewPhase handles 7
    // itself. Adjacent phases or a step back give no passes.
    for (int id = fromId + 1; id < toId; ++id) {
        PhaseInfo info;
        if (!GetPhase(id, info))
            continue;
        PhaseInfo previous;
        const int previousPolarity = GetPhase(id - 1, previous) ? previous.polarity : 0;
        StartIpWindows(info, previousPolarity);
    }
}

// Makes phaseId current, resets the stacks it asks for and opens its first signal. Returns false
// when the phase cannot be read; the id and the cleared counters are already in place by then.
bool PhaseAnalyzer::NewPhase(int phaseId)
{
    // Has to come before the members are overwritten, since it describes the phase being left.
    if (m_samplesLeft > 0 && m_phaseType != PT_ACQDELAY)
        wxLogDebug("Note missing samples for phase %02d %s left=%d total=%d expected=%d", m_phaseId,
                   GetPhaseTypeName(static_cast<unsigned>(m_phaseType)), m_samplesLeft, m_phaseSamples,
                   m_phaseInfo.sampleCount);
    m_samplesLeft = 0;
    m_phaseSamples = 0;
    m_windowId = 0;
    m_windowSamplesLeft = 0;
    m_phaseId = phaseId;

    PhaseInfo info;
    if (!GetPhase(phaseId, info)) {
        wxLogError("**** ERROR PhaseAnalyzer can not get phaseinfo markid=%d", phaseId);
        return false;
    }
    int previousPolarity = 0;
    if (phaseId > 0) {
        PhaseInfo previous;
        if (GetPhase(phaseId - 1, previous))
            previousPolarity = previous.polarity;
    }
    m_collect = true;
    m_phaseInfo = info;

    // The setup phase restarts both stacks; other phases restart only the one named by their
    // series type. ResetStack records m_phaseId as the first phase of the stack, so the id is set
    // above.
    if (info.phaseType == PT_ADSETUP) {
        ResetStack(PT_SP);
        ResetStack(PT_RES);
    }
    StartIpWindows(info, previousPolarity);
    if (info.seriesType == PT_SP || info.seriesType == PT_RES)
        ResetStack(info.seriesType);

    m_phaseType = info.phaseType;
    m_polarity = info.polarity;
    m_samplesLeft = info.sampleCount;

    if (m_phaseType == PT_IP) {
        // Without windows there is nowhere to put the samples, so the phase passes uncollected.
        if (GetNumberOfIpWindows() <= 0)
            m_collect = false;
        else
            m_windowSamplesLeft = m_acqSettings.GetIpWindowSampleCount(0);
    }
    if (m_collect) {
        const bool ip = m_phaseType == PT_IP;
        // An IP signal covers one window and goes to polarity 0; any other signal covers the whole
        // phase and keeps its polarity.
        m_pCurrentSignal = CreateSignal(ip ? 0 : m_polarity, ip ? m_acqSettings.GetIpWindowSec(0) : info.durationSec,
                                        ip ? m_windowSamplesLeft : info.sampleCount, 0);
        if (!m_pCurrentSignal)
            wxLogError("***** Fail to create new signal storage");
    }
    ReportAnalyzerState(m_phaseId, AInitialized, 0);
    return true;
}

// A zero in the done array means the channel still needs stacks. Channels without a datapoint are
// ignored, so with none connected the answer is true and PhaseReady adds nothing.
bool PhaseAnalyzer::AllChannelsDone(int group)
{
    if (m_phaseType == PT_DONE)
        return true;
    const int* done = group == PT_SP ? m_spDoneStacks : m_resDoneStacks;
    for (int ch = 0; ch < 12; ++ch)
        if (GetChannelDatapointId(ch) > 0 && done[ch] == 0)
            return false;
    return true;
}

// Marks a channel done by storing its stack count n. Below the minimum nothing is decided; at the
// maximum it is done whatever the error; between them the error must be within the limit. With
// limits 3 and 6 and an error limit of 1, n=3 with e=0.8 stops, while e=5 goes on until n=6.
void PhaseAnalyzer::ApplyStopRule(int group, int ch, int n, double e)
{
    const bool full = m_acqSettings.IsMeasureIP100();
    int minimum = m_acqSettings.StackLimits.Low;
    // Full-duty mode raises the minimum to at least 3 and cuts the maximum to at most 6. The
    // minimum is tested first, so a low limit of 8 still holds the channel until n=8.
    if (full && minimum < 3)
        minimum = 3;
    int maximum = m_acqSettings.StackLimits.High;
    if (full && maximum > 6)
        maximum = 6;
    int* done = group == PT_SP ? m_spDoneStacks : m_resDoneStacks;
    if (n < minimum)
        return;
    // Reaching the maximum sends no report, unlike meeting the error limit.
    if (n >= maximum) {
        done[ch] = n;
        return;
    }
    if (m_acqSettings.ErrorLimit >= e) { // false for a NaN deviation
        done[ch] = n;
        ReportChannelState(ch, APhaseReportErrorLimitOk, group);
    }
}

// Channels already done are judged again while others keep stacking, so their stored count can
// grow and the limit report can repeat. Nothing here sets a count back to 0; only ResetStack and
// NewMeasure do.
void PhaseAnalyzer::EvaluateStacking(int group, const SumSignal& sum, int pattern)
{
    for (int ch = 0; ch < 12; ++ch) {
        if (GetChannelDatapointId(ch) <= 0)
            continue;
        const SignalStatistics st = sum.GetStatistics(ch, pattern, 0.0);
        const double e = st.stats.GetRelStdDev();
        ApplyStopRule(group, ch, st.groups, e);
        if (group == PT_RES && pattern != 2 && e < m_acqSettings.ErrorLimit)
            wxLogDebug("CH%02d:RES Error %.3f N=%d M=%d", ch, e, sum.GetN(ch), st.groups);
    }
}

// Closes the current phase: stacks its signal by phase type, reports levels and announces
// APhaseReady, even when there was no signal. Once every connected channel is done, further
// signals of that group are no longer added to the sums.
bool PhaseAnalyzer::PhaseReady()
{
    m_collect = false;
    Signal* s = m_pCurrentSignal;
    if (s) {
        switch (m_phaseType) {
        case PT_SP:
            if (!AllChannelsDone(PT_SP)) {
                m_spSum.AddSignal(s, s->m_polarity);
                EvaluateStacking(PT_SP, m_spSum, 1);
            }
            break;
        case PT_SPIP:
            if (!AllChannelsDone(PT_RES)) {
                // The new background signal must be in the compensation set before the sums are
                // corrected with it, and the correction must precede the evaluation. Full-duty
                // mode skips this correction.
                m_ipspCompensation.Add(*s);
                m_allSum.AddSignal(s, s->m_polarity);
                if (!m_acqSettings.IsMeasureIP100()) {
                    CompensateDrift(m_ipspCompensation, m_resSum);
                    for (size_t i = 0; i < m_ipWindowSums.GetCount(); ++i)
                        CompensateDrift(m_ipspCompensation, m_ipWindowSums[i]);
                }
                if (m_phaseInfo.evaluateStacking)
                    EvaluateStacking(PT_RES, m_resSum, 2);
            }
            break;
        case PT_RES:
            if (!AllChannelsDone(PT_RES)) {
                m_resSum.AddSignal(s, s->m_polarity);
                m_allSum.AddSignal(s, s->m_polarity);
                // When IP is measured, the resistivity stack is not judged here but in the PT_SPIP
                // branch.
                if (m_phaseInfo.evaluateStacking && !IsMeasureIP())
                    EvaluateStacking(PT_RES, m_resSum,
                                     (m_acqSettings.IsMeasureIP100() && GetNumberOfIpWindows() > 0) ? 8 : 4);
            }
            break;
        case PT_IP:
            if (!AllChannelsDone(PT_RES)) {
                const size_t w = static_cast<size_t>(s->windowId);
                // A window id outside the array skips only the window sum; the signal still goes
                // into m_allSum.
                if (w < m_ipWindowSums.GetCount())
                    m_ipWindowSums[w].AddSignal(s, s->m_polarity);
                m_allSum.AddSignal(s, s->m_polarity);
            }
            break;
        default:
            break;
        }
        const bool always = m_phaseType == PT_AGC;
        const bool measuring = m_phaseType == PT_SP || m_phaseType == PT_SPIP || m_phaseType == PT_RES ||
                               m_phaseType == PT_IP || m_phaseType == PT_IPOFF || m_phaseType == PT_CHECKSNR;
        for (int ch = 0; ch < kSignalChannels; ++ch) {
            const ChannelAccumulator& a = s->channels[ch];
            const bool over = a.outOfRange != 0;
            // PT_AGC reports levels for each channel. The measuring phases report only channels
            // that had values out of range, and other phases report none.
            if (!always && !(measuring && over))
                continue;
            // Levels go out as codes (period means); a channel without two
            // whole periods has no levels to give.
            if (!a.HasExtremes() || a.samplesPerPeriod <= 0) {
                if (over)
                    ReportChannelOverrange(ch, m_phaseId, m_phaseType);
                continue;
            }
            // Dividing the period sums gives mean codes: a minimum sum of 2000 over 20 samples is
            // level 100.
            ReportChannelLevels(ch, m_phaseId, m_phaseType, a.minPeriodSum / a.samplesPerPeriod,
                                a.maxPeriodSum / a.samplesPerPeriod, over);
        }
        // Only the borrowed pointer is dropped; the signal lives on in m_signals.
        m_pCurrentSignal = nullptr;
    }
    ReportAnalyzerState(m_phaseId, APhaseReady, 0);
    return true;
}

// Stacks the finished window and opens the next within the same phase. After the last window
// collecting stops, so with three windows of 10 samples in a phase of 40, the final 10 samples are
// not collected and PhaseReady is not reached for that phase.
bool PhaseAnalyzer::NextIPWindow()
{
    if (!m_collect)
        return false;
    if (m_pCurrentSignal && m_windowId < GetNumberOfIpWindows()) {
        const size_t w = static_cast<size_t>(m_pCurrentSignal->windowId);
        if (w < m_ipWindowSums.GetCount())
            m_ipWindowSums[w].AddSignal(m_pCurrentSignal, m_pCurrentSignal->m_polarity);
        m_allSum.AddSignal(m_pCurrentSignal, m_pCurrentSignal->m_polarity);
    }
    m_pCurrentSignal = nullptr;
    ++m_windowId;
    if (m_windowId < GetNumberOfIpWindows()) {
        const unsigned i = static_cast<unsigned>(m_windowId);
        m_windowSamplesLeft = m_acqSettings.GetIpWindowSampleCount(i);
        m_pCurrentSignal = CreateSignal(0, m_acqSettings.GetIpWindowSec(i), m_windowSamplesLeft, m_windowId);
        if (!m_pCurrentSignal)
            wxLogError("***** Fail to create new signal");
    } else {
        m_collect = false;
    }
    return true;
}

// Starts a stack afresh and sets its done counts to 0, so its channels are measured again. Any
// group other than PT_RES or PT_SP is ignored. The signals themselves stay in m_signals until the
// next measure.
void PhaseAnalyzer::ResetStack(int group)
{
    if (group == PT_RES) {
        m_firstStackPhaseId = m_phaseId;
        m_resSum.Clear();
        m_ipspCompensation.Clear();
        for (size_t i = 0; i < m_ipWindowSums.GetCount(); ++i)
            m_ipWindowSums[i].Clear();
        // The array is rebuilt from the current settings with one sum per window, so that a
        // signal's windowId is also its index here.
        m_ipWindowSums.Clear();
        const int windows = GetNumberOfIpWindows();
        for (int i = 0; i < windows; ++i)
            m_ipWindowSums.Add(SumSignal(DATATYPE_IP_DV, i));
        m_windowScheduler.Setup(m_acqSettings, &m_drift);
        m_allSum.Clear();
        ClearExternalData();
        std::memset(m_resDoneStacks, 0, sizeof m_resDoneStacks);
        m_drift.ResetAll();
    } else if (group == PT_SP) {
        m_spSum.Clear();
        ClearExternalData();
        std::memset(m_spDoneStacks, 0, sizeof m_spDoneStacks);
    }
}

// Discards the previous measure and prepares the next. An id below 1 is logged but the setup still
// goes on. m_wordCounter is left alone, as it counts across measures.
bool PhaseAnalyzer::NewMeasure(int measureId)
{
    ResetSampleAssembly();
    m_pCurrentSignal = nullptr;
    m_spSum.Clear();
    m_resSum.Clear();
    m_allSum.Clear();
    for (size_t i = 0; i < m_ipWindowSums.GetCount(); ++i)
        m_ipWindowSums[i].Clear();
    // Deletes the signals, so the current pointer and the sums are cleared above first.
    m_signals.Clear();
    m_phaseType = 0;
    m_phaseId = -1;
    m_collect = false;
    m_samplesLeft = 0;
    m_sampleCounter = 0;
    ClearExternalData();
    std::memset(m_spDoneStacks, 0, sizeof m_spDoneStacks);
    std::memset(m_resDoneStacks, 0, sizeof m_resDoneStacks);
    m_windowScheduler.Reset();
    m_measureId = measureId;
    if (measureId < 1)
        wxLogError("*** ERROR New measureID %d", measureId);
    // Must come before the stack resets, which take the number of windows and the scheduler setup
    // from these settings.
    UpdateSettings(measureId);
    // The scheduler stays idle (reset above) until the first switching of
    // the current; the stack reset only sets up its windows.
    ResetStack(PT_SP);
    ResetStack(PT_RES);
    return true;
}

} // namespace korvalin
