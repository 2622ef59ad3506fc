/*
 * Works out a measuring pass as a list by running the sequencer's decisions on plain counters.
 * Pass picks the programs, they call Run for each phase, and Run appends the record and moves the
 * modelled transmitter on, so the order of the Run calls is the plan. Stacking ends when m_cycles
 * reaches m_stacks. The counts carry over from one program to the next, so ResetCycleCount must
 * come before a stacking loop.
 */
#include "sim/synth/phase_plan.h"

#include "acqbase/phase.h"

#include <algorithm>

namespace korvalin::sim::synth {
namespace {

// The sequencer's phase loop with its counters, without hardware or threads.
class Planner {
public:
    Planner(const AcqSettings& s, const PlanOptions& o) : m_s(s), m_o(o), m_id(o.firstPhaseId - 1) {
        m_stacks = o.stacks;
        // Limits 1 to 10 give 1 cycle, or 3 when IsMeasureIP100 holds; limits 8 to 10 give 6
        // there, because the upper limit wins over the lower.
        if (m_stacks < 0) {
            int low = s.StackLimits.Low, high = s.StackLimits.High;
            if (s.IsMeasureIP100()) {
                low = std::max(low, 3);
                high = std::min(high, 6);
            }
            m_stacks = std::max(0, std::min(low, high));
        }
    }

    std::vector<PlannedPhase> Pass() {
        Run(PT_INIT, false);
        // Set whenever there is a current dipole, so the closing TXOff is planned unless the IP
        // branch clears the flag after its last IP phase.
        m_currentFlag = m_o.currentDipole;
        if (m_s.IsMeasureSP() || !m_o.currentDipole)
            SpProgram();
        if (m_o.currentDipole) {
            if (m_s.GetMeasureMode() == 6)
                Ip100Program();
            else if (m_s.IsMeasureRES() || m_s.IsMeasureIP())
                ResIpProgram();
        }
        if (m_currentFlag)
            Run(PT_TXOFF, false);
        Run(PT_DONE, false);
        return std::move(m_out);
    }

private:
    void Run(int type, bool record, bool cycleEnd = false) {
        PlannedPhase p;
        p.id = ++m_id;
        p.phaseType = type;
        p.polarity = record ? m_txPol : 0; // read before the phase acts
        p.durationSec = m_s.GetRoundedTimeSec(type);
        p.sampleCount = std::max(1, m_s.GetSampleCount(type));
        p.cycle = m_cycles;
        p.seriesType = m_kind;
        // The series mark belongs to one phase: the first after a reset takes it and the following
        // ones get 0.
        m_kind = 0;
        p.evaluateStacking = cycleEnd;
        // What the transmitter does at the phase.
        switch (type) {
        case PT_TXSETUP:
        case PT_TXON:
            m_on = true;
            break;
        case PT_TXOFF:
        case PT_IP:
        case PT_IPOFF:
            m_on = false;
            break;
        case PT_POLARITYSWITCH:
            m_txPol = -m_txPol;
            break;
        default:
            break;
        }
        p.currentOn = m_on;
        p.txPolarity = m_txPol;
        m_out.push_back(p);
    }

    void ResetCycleCount(int kind) {
        m_fwd = m_rev = m_cycles = 0;
        m_kind = kind;
    }
    bool StackingDone() const { return m_cycles >= m_stacks; }
    void CountHalfCycle(bool reversed) { ++(reversed ? m_rev : m_fwd); }
    // With IP a cycle closes at 1/1, 2/2 and so on; without IP the equal counts must also be even,
    // so it closes at 2/2 and 4/4, four readings per cycle.
    bool LastCycle(int fwd, int rev) const {
        return m_s.IsMeasureIP() ? fwd == rev : (fwd == rev && fwd % 2 == 0);
    }
    bool IsLastCycle() const { return LastCycle(m_fwd, m_rev); }
    // Looks one half cycle ahead, because Run needs the cycle-end flag before the reading is
    // counted: at 2 forward and 1 reverse, a reverse reading gives 2/2 and ends the cycle.
    bool IsLastCycleAfter(bool reversed) const {
        return reversed ? LastCycle(m_fwd, m_rev + 1) : LastCycle(m_fwd + 1, m_rev);
    }

    // Auto range steps, and an ADSetup when a range change is pending;
    // returns whether an ADSetup ran.
    bool AgcLoop(bool record) {
        // The counter spans the pass, so when an SP program runs first, its loop takes the range
        // change and later loops report none.
        const bool change = m_o.rangeChangeInFirstAgc && !m_agcLoopsRun;
        ++m_agcLoopsRun;
        for (int i = 0; i < m_o.autoRangeSteps; ++i)
            Run(PT_AGC, record);
        if (change)
            Run(PT_ADSETUP, record);
        return change;
    }

    int TxSetup() {
        for (int i = 0; i < m_o.txSetupSteps; ++i) {
            Run(PT_TXSETUP, true);
            m_currentFlag = true;
        }
        return m_o.txSetupSteps;
    }

    // After a range change with IP: the current off for the minimum off time,
    // the SP level between cycles, and on again.
    void OffSpOn() {
        Run(PT_IPOFF, true);
        Run(PT_SPIP, false);
        Run(PT_TXON, true);
        m_currentFlag = true;
    }

    void SpProgram() {
        ResetCycleCount(PT_SP);
        Run(PT_AGCINIT, false);
        if (m_o.rangeChangeAtStart)
            Run(PT_ADSETUP, false);
        AgcLoop(false);
        while (!StackingDone()) {
            Run(PT_SP, false, true);
            ++m_cycles;
        }
    }

    void Ip100Program() {
        if (m_o.rangeChangeAtStart)
            Run(PT_ADSETUP, false);
        TxSetup();
        Run(PT_AGCINIT, true);
        AgcLoop(true);
        Run(PT_IPOFF, false);
        if (m_s.HasSNRTime())
            Run(PT_CHECKSNR, false);
        ResetCycleCount(PT_RES);
        Run(PT_TXON, true);
        bool pol = false;
        // Each reading counts as a full cycle here, and the test follows the reading, so even a
        // stack count of 0 gives one RES phase. A count of 3 gives readings at +, −, + with two
        // switches between.
        for (;;) {
            Run(PT_ACQDELAY, true);
            Run(PT_RES, true);
            CountHalfCycle(pol);
            ++m_cycles;
            if (StackingDone())
                break;
            Run(PT_POLARITYSWITCH, true);
            pol = !pol;
        }
        if (m_s.Measure_SNR) {
            Run(PT_IP, false);
            if (m_s.HasSNRTime())
                Run(PT_CHECKSNR, false);
        } else {
            Run(PT_TXOFF, false);
        }
    }

    void ResIpProgram() {
        const bool ip = m_s.IsMeasureIP();
        ResetCycleCount(PT_RES);
        if (ip && m_o.rangeChangeAtStart)
            Run(PT_ADSETUP, false);
        const int setups = TxSetup();
        bool secondAgcDone = false;
        if (m_s.DoInitialAGC) {
            // More than one set-up step also calls for the off and SP phases, unless an AGC loop
            // changed the range; then IP alone decides.
            bool localIp = ip || setups > 1;
            ResetCycleCount(PT_RES);
            Run(PT_AGCINIT, true);
            if (AgcLoop(true)) {
                localIp = ip;
                ResetCycleCount(PT_RES);
            }
            Run(PT_ACQDELAY, true);
            if (m_s.Measure_SNR)
                Run(PT_CHECKSNR, true);
            Run(PT_POLARITYSWITCH, false);
            Run(PT_AGCINIT2, true);
            if (AgcLoop(true)) {
                localIp = ip;
                ResetCycleCount(PT_RES);
            }
            if (m_s.Measure_SNR)
                Run(PT_CHECKSNR, true);
            if (localIp)
                OffSpOn();
            // Undoes the switch before AGCINIT2, so stacking starts at the polarity of the set-up.
            Run(PT_POLARITYSWITCH, false);
            secondAgcDone = true;
        }
        bool pol = false, first = true;
        while (!StackingDone()) {
            bool agc = false;
            if (!first) {
                Run(PT_POLARITYSWITCH, false);
                if (ip) {
                    // The IP phase left the current off, so it must come on again; without IP it
                    // flows on through the switch.
                    Run(PT_TXON, true);
                    m_currentFlag = true;
                }
                pol = !pol;
                // Without an initial AGC, the first round of the loop ranges one polarity and the
                // second round the other.
                if (!secondAgcDone) {
                    Run(PT_AGCINIT2, true);
                    secondAgcDone = true;
                    agc = true;
                }
            } else if (!secondAgcDone) {
                ResetCycleCount(PT_RES);
                Run(PT_AGCINIT, true);
                agc = true;
            }
            if (agc && AgcLoop(true)) {
                // Readings taken before the range change no longer count, and the cycle starts
                // anew at the present polarity.
                ResetCycleCount(PT_RES);
                if (ip)
                    OffSpOn();
            }
            Run(PT_ACQDELAY, true);
            if (ip) {
                Run(PT_RES, true);
                Run(PT_IP, true);
                CountHalfCycle(pol);
                if (IsLastCycle()) {
                    Run(PT_SPIP, false, true);
                    ++m_cycles;
                }
                m_currentFlag = false;
            } else {
                Run(PT_RES, true, IsLastCycleAfter(pol));
                CountHalfCycle(pol);
                if (IsLastCycle())
                    ++m_cycles;
                // After the opening reading, the first reading at a polarity evens the counts and
                // the second puts that polarity ahead. One cycle runs +, −, −, +: the opening +
                // has no partner, and the last + ends stacking before a second.
                if (m_fwd + m_rev > 1 && !StackingDone()) {
                    Run(PT_RES, true, IsLastCycleAfter(pol));
                    CountHalfCycle(pol);
                }
            }
            first = false;
        }
    }

    const AcqSettings& m_s;
    const PlanOptions& m_o;
    std::vector<PlannedPhase> m_out;
    int m_id;
    int m_stacks = 0;
    int m_cycles = 0, m_fwd = 0, m_rev = 0;
    int m_kind = 0;
    int m_agcLoopsRun = 0;
    bool m_currentFlag = false; // the sequencer's "current may be on"
    bool m_on = false;          // the current actually flows
    int m_txPol = 1;
};

} // namespace

std::vector<PlannedPhase> PlanPass(const AcqSettings& settings, const PlanOptions& options) {
    return Planner(settings, options).Pass();
}

} // namespace korvalin::sim::synth
