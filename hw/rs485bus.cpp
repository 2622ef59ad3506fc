/*
 * Switches the relays of the extender units through the port and runs a worker thread that polls
 * those units. Connect finds the active bus and hands its link to the worker, which holds the
 * link's mutex while it uses the bus; the destructor clears the bus pointer under the same mutex
 * and waits for the worker to finish. A SwitchingNotice around relay work sends messages that make
 * the worker hold back its periodic measure-mode writes. Discover decides whether the bus is
 * enabled, and while it is not, the selection and electrode-test calls return 0 without switching.
 */
#include "hw/rs485bus.h"

#include "core/clock.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "core/sync.h"
#include "core/ui_msg_server.h"
#include "hw/hw_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#define wxLOG_COMPONENT "hw/rs485bus"

namespace korvalin {

namespace {

// The bus that Connect last started a worker for. Instance hands it out only while a worker
// exists.
std::atomic<Rs485Bus*> g_running{nullptr};

int AskOperator(const wxString& text, int buttons)
{
    return g_operatorQuestions.Ask(OperatorQuestion{text, buttons, MEASURE_ERROR_STOP});
}

// Brackets relay switching for every worker (the bus's own included, which
// then leaves the units' measure mode alone). The closing notice goes out
// however the switching ends: an exception or an early return would
// otherwise leave the bus thread believing a switching runs for ever.
class SwitchingNotice {
public:
    SwitchingNotice() { ZelThread::BroadcastToAll(Message(MSG_ELECTRODE_TEST_START)); }
    ~SwitchingNotice() { ZelThread::BroadcastToAll(Message(MSG_ELECTRODE_TEST_STOP)); }
    SwitchingNotice(const SwitchingNotice&) = delete;
    SwitchingNotice& operator=(const SwitchingNotice&) = delete;
};

// Compares electrode number and row alone, so entries that differ in other fields still count as
// the same relay and are merged in SelectElectrodes.
bool SameRelay(const SwitchAddress& a, const SwitchAddress& b)
{
    return a.GetElectrodeNumber() == b.GetElectrodeNumber() && a.m_row == b.m_row;
}

} // namespace

// ---------------------------------------------------------------------------
// The worker.

bool Rs485Thread::Start(int policy, int priority, std::shared_ptr<Rs485Link> link)
{
    // The link is handed over and marked started under its mutex, because the bus destructor reads
    // that flag to decide whether there is a worker to wait for.
    Launched l = Launch(policy, priority, [&] {
        Rs485Thread* t = Instance();
        t->m_link = link;
        std::lock_guard<std::mutex> lk(link->mutex);
        link->started = true;
    });
    // Takes the mark back after a failed launch; otherwise the destructor would wait for a finish
    // that no thread reports.
    if (l == Launched::Failed) {
        std::lock_guard<std::mutex> lk(link->mutex);
        link->started = false;
    }
    return l == Launched::Started;
}

bool Rs485Thread::ThreadFunc()
{
    // Reports the end however the function is left, by break, return or exception, so that a
    // waiting destructor wakes up. It holds its own reference to the link, which keeps the mutex
    // and the condition alive even after the bus is gone.
    struct Finish {
        std::shared_ptr<Rs485Link> link;
        ~Finish()
        {
            std::lock_guard<std::mutex> lk(link->mutex);
            link->finished = true;
            link->done.notify_all();
        }
    } finish{m_link};

    bool measuring = false;
    bool switching = false;
    Clock::TimePoint lastPoll{};
    while (running && !TestDestroy()) {
        Message* msg = nullptr;
        if (GetMessage(&msg, 10) && msg) {
            const int type = msg->type;
            delete msg;
            if (type == MSG_MEASURING_STARTED || type == MSG_MEASURING_STOPPED) {
                measuring = type == MSG_MEASURING_STARTED;
                // A change of measuring state goes to the units at once instead of at the next
                // poll. It is skipped when the bus is gone or the serial line is not this bus's.
                std::lock_guard<std::mutex> lk(m_link->mutex);
                if (m_link->bus && m_link->bus->IsLineActive())
                    m_link->bus->Port().SetMeasureMode(measuring);
            } else if (type == MSG_ELECTRODE_TEST_START) {
                switching = true;
            } else if (type == MSG_ELECTRODE_TEST_STOP) {
                switching = false;
            }
        }
        if (!running)
            break;
        const Clock::TimePoint now = GetClock().Now();
        // With a period of 5000 ms a poll is due once more than 4999 ms have passed since the last
        // one.
        if (now - lastPoll <= std::chrono::milliseconds(Rs485Bus::kPollPeriodMs - 1))
            continue;
        lastPoll = now;
        // Held for the whole poll, so the destructor cannot clear the pointer while the bus is in
        // use. Finding it already cleared ends the worker.
        std::lock_guard<std::mutex> lk(m_link->mutex);
        if (!m_link->bus)
            break;
        m_link->bus->Poll(measuring, switching);
    }
    return true;
}

// ---------------------------------------------------------------------------

Rs485Bus::Rs485Bus() : m_link(std::make_shared<Rs485Link>())
{
    m_portText = kExtenderPortPath;
    m_link->bus = this;
}

Rs485Bus::~Rs485Bus()
{
    // The exchange clears the pointer only if it still names this bus, so another bus's entry
    // survives. It needs a variable of its own because a failed exchange overwrites the expected
    // value.
    Rs485Bus* self = this;
    g_running.compare_exchange_strong(self, nullptr);
    std::unique_lock<std::mutex> lk(m_link->mutex);
    m_link->bus = nullptr;
    if (m_link->started && !m_link->finished) {
        // The worker may be inside a poll: ask it to end and wait until it has
        // left this bus for good (it still exists while finished is false).
        if (Rs485Thread* t = Rs485Thread::Instance())
            t->PutMessage(new Message(MSG_THREAD_QUIT));
        // Waiting releases the mutex, which the worker needs in order to see the cleared pointer
        // and to mark itself finished.
        m_link->done.wait(lk, [&] { return m_link->finished; });
    }
    m_switchedRelays.clear();
}

void Rs485Bus::Connect(int policy, int priority)
{
    wxLogTrace(Rs485Thread::kName, "Connect");
    if (Rs485Thread::Instance())
        return;
    Rs485Bus* bus = nullptr;
    // The cast gives null for another kind of bus, and then no worker is started.
    if (BusHost* host = GetBusHost())
        host->WithActiveBus([&](ICommunicationBus* active) { bus = dynamic_cast<Rs485Bus*>(active); });
    if (!bus)
        return;
    if (!Rs485Thread::Start(policy, priority, bus->m_link)) {
        wxLogError("***Exception*** Can't create thread RS485 %s:%d", __FILE__, __LINE__);
        return;
    }
    g_running = bus;
}

void Rs485Bus::Disconnect()
{
    Rs485Thread::Disconnect();
    g_running = nullptr;
}

bool Rs485Bus::WaitUntilState(int state, unsigned timeoutMs) { return Rs485Thread::WaitUntilState(state, timeoutMs); }

bool Rs485Bus::PostMessage(Message* msg) { return Rs485Thread::PostMessage(msg); }

Rs485Bus* Rs485Bus::Instance() { return Rs485Thread::Instance() ? g_running.load() : nullptr; }

void Rs485Bus::SetError(int code)
{
    // Zero is success: ReportResult passes results straight through here, and a good one leaves an
    // earlier error standing.
    if (code == 0)
        return;
    wxLogError("Rs485Bus: *** Error code %d", code);
    m_errorFlag = true;
    m_errorCode = code;
}

void Rs485Bus::ClearErrors()
{
    if (!m_errorFlag)
        return;
    std::printf("Rs485Bus: Clear errors ");
    std::fflush(stdout);
    // Drops the flag only; the last error code stays readable.
    m_errorFlag = false;
}

bool Rs485Bus::CheckReady()
{
    if (!IsEnabled() || !m_errorFlag)
        return true;
    // Cleared before the throw, so one error is reported once and the next call passes unless
    // SetError has run again. A disabled bus passes above with its flag kept.
    ClearErrors();
    throw SwitchError(SWITCH_KIND_EXTERNAL, 0, 0, "NQExtender not ready");
}

void Rs485Bus::AddHeader(const wxString& text) { SetHeaderText(wxString("NQExtender:\n") + text); }

wxString Rs485Bus::GetStatusText()
{
    std::vector<ExtenderInfo> units = m_port.ScanExtenders();
    if (units.empty())
        return wxString::Format("NQExtender:\n%s", GetStr(strid::NO_EXTENDER_UNITS_FOUND));
    wxString text = "NQExtender:\n";
    for (const ExtenderInfo& u : units)
        text += wxString::Format("ID:%2d | Batt. %d%% (%dmV)\n", u.address, u.percent, u.millivolts);
    return text;
}

void Rs485Bus::SetLineActive(bool active)
{
    m_lineActive = active;
    if (active)
        m_port.ReopenPort();
    else
        m_port.ClosePort();
}

bool Rs485Bus::Discover(const SwitchAddress& last)
{
    if (!last.IsValid(false) || last.m_address <= 0 || last.m_kind != SWITCH_KIND_EXTERNAL) {
        std::printf("RS485 no use of DU Ruvozeve no valid address\n");
        std::fflush(stdout);
        SetEnabled(false);
        return false;
    }
    SetEnabled(true);
    std::vector<ExtenderInfo> units = m_port.ScanExtenders();
    const size_t found = units.size();
    // Rounds up to whole units: with E electrodes per unit, address E needs one unit and address E
    // + 1 needs two.
    const int needed = (last.m_address - 1) / EXTENDER_ELECTRODES + 1;
    if (found < static_cast<size_t>(needed)) {
        // Not in use with units missing: nothing may be switched on a part
        // of the spread that is not there.
        SetEnabled(false);
        throw ExtenderMissingException(static_cast<int>(found), needed);
    }
    m_switchedRelays.clear();
    const wxString label = GetStr(strid::EXTENDER_UNITS);
    wxString sourceId = wxString::Format("%s: %zu found\n", label, found);
    wxString text = wxString::Format("%s: %zu (", label, found);
    // A blank follows an entry while its address is below the number found, so units 1 to 3 are
    // separated by blanks with none before the closing bracket.
    for (const ExtenderInfo& u : units)
        text += wxString::Format("#%d: %d%%%s", u.address, u.percent,
                                 static_cast<size_t>(u.address) < found ? " " : "");
    text += ")";
    AddHwLogRow(kSourceSwitch, sourceId.utf8_string(), text.utf8_string());
    return true;
}

void Rs485Bus::Prepare()
{
    std::vector<ExtenderInfo> units = m_port.ScanExtenders();
    if (units.empty()) {
        std::printf("No Extender units found, skipping preparation\n");
        std::fflush(stdout);
        return;
    }
    // An empty battery stops the preparation before the operator is asked anything, since no
    // answer could help.
    for (const ExtenderInfo& u : units)
        if (u.percent == 0)
            throw ExtenderBatteryCriticalException(u.address, u.percent);
    wxString lines;
    for (const ExtenderInfo& u : units) {
        // Zero was ruled out above, so the units listed here have 1 to 14 percent left.
        if (u.percent > kBatteryLowPercent)
            continue;
        if (!lines.empty())
            lines += "\n";
        lines += wxString::Format("%s %d: %d%%", GetStr(strid::EXTENDER_BATTERY_LOW), u.address, u.percent);
    }
    // One question covers the low units together; an answer other than stop goes on with the
    // reset.
    if (!lines.empty() && AskOperator(lines, 3) == MEASURE_ERROR_STOP)
        throw ExtenderBatteryLowException(lines);
    // Created after the question, so the worker is not held back while the operator thinks.
    SwitchingNotice notice;
    m_port.ResetExtendersOff();
}

void Rs485Bus::SetRelayOrThrow(const SwitchAddress& relay, bool withBypass)
{
    // Turns a failed command into an exception, so callers stop at the first relay that did not
    // switch and skip their bookkeeping for it.
    if (m_port.SetRelayRetry(relay, withBypass, 5, false) != 0)
        throw SwitchError(SWITCH_KIND_EXTERNAL, relay.m_address, relay.m_row,
                          RelayFailureText(relay.m_row, relay.m_address));
}

int Rs485Bus::SelectElectrodes(RelayList& relays, int /*unused*/)
{
    if (!IsEnabled())
        return 0;
    SwitchingNotice notice;
    // Sorting by electrode and then row puts duplicates side by side, as the unique call below
    // requires: electrode/row 3/1, 1/0, 3/1 becomes 1/0, 3/1, 3/1 and then 1/0, 3/1. The caller's
    // list is changed by this.
    std::stable_sort(relays.begin(), relays.end(), [](const SwitchAddress& a, const SwitchAddress& b) {
        const int ea = a.GetElectrodeNumber();
        const int eb = b.GetElectrodeNumber();
        return ea != eb ? ea < eb : a.m_row < b.m_row;
    });
    // Open the previous selection (its relays are kept with on = 0), bypass
    // paths included. What fails stays listed, to be opened next time.
    while (!m_switchedRelays.empty()) {
        SetRelayOrThrow(m_switchedRelays.front(), true);
        m_switchedRelays.erase(m_switchedRelays.begin());
    }
    // An empty list therefore means: open the previous selection and connect nothing.
    if (relays.empty())
        return 0;
    relays.erase(std::unique(relays.begin(), relays.end(), SameRelay), relays.end());
    for (SwitchAddress& relay : relays) {
        SetRelayOrThrow(relay, true);
        // Stored with on cleared, ready to be sent as the opening command next time. Recording
        // relay by relay means that after a failure halfway, those already switched are still
        // known and get opened.
        relay.m_on = false;
        m_switchedRelays.push_back(relay);
    }
    return 0;
}

int Rs485Bus::ElectrodeTestStart()
{
    if (!IsEnabled())
        return 0;
    std::printf("Rs485Bus: Electrode Test Start\n");
    std::fflush(stdout);
    SwitchingNotice notice;
    m_port.SetAllRelaysRow(1);
    return 0;
}

int Rs485Bus::ElectrodeTestStop()
{
    if (!IsEnabled())
        return 0;
    std::printf("Rs485Bus: Electrode Test Stop\n");
    std::fflush(stdout);
    m_testElectrode = -1;
    return 0;
}

void Rs485Bus::ReleaseTestElectrode()
{
    if (m_testElectrode < 1)
        return;
    const int e = m_testElectrode;
    // With C columns and B boards, electrodes 1 to C are on board 0 and C + 1 is on board 1; after
    // B times C electrodes the boards start again at 0.
    const int board = ((e - 1) / EXTENDER_COLUMNS) % EXTENDER_BOARDS;
    // Row 1 is switched on before row 0 goes off, the mirror image of what ConnectTestElectrode
    // does for a new electrode.
    SetRelayOrThrow(SwitchAddress(SWITCH_KIND_EXTERNAL, e, 1, RELAY_BOARD_ADDRESS, board, true), false);
    SetRelayOrThrow(SwitchAddress(SWITCH_KIND_EXTERNAL, e, 0, RELAY_BOARD_ADDRESS, board, false), false);
}

int Rs485Bus::ConnectTestElectrode(int mode, const SwitchAddress& electrode)
{
    if (!IsEnabled() || mode != 0)
        return 0;
    // An electrode that is not on the extender just ends the test of the previous one here.
    if (electrode.m_kind != SWITCH_KIND_EXTERNAL) {
        ReleaseTestElectrode();
        m_testElectrode = -1;
        return 0;
    }
    SwitchingNotice notice;
    ReleaseTestElectrode();
    // Between here and the new electrode's relays none is under test.
    m_testElectrode = -1;
    const int a = electrode.m_address;
    const int board = ((a - 1) / EXTENDER_COLUMNS) % EXTENDER_BOARDS;
    SetRelayOrThrow(SwitchAddress(electrode.m_kind, a, 0, RELAY_BOARD_ADDRESS, board, true), true);
    SetRelayOrThrow(SwitchAddress(electrode.m_kind, a, 1, RELAY_BOARD_ADDRESS, board, false), false);
    // Set after both relays have switched; if either throws, no electrode is recorded as under
    // test.
    m_testElectrode = a;
    return 0;
}

void Rs485Bus::Poll(bool measuring, bool switching)
{
    if (!m_lineActive)
        return;
    // Called by the worker with the link's mutex held. While measuring, the units are not scanned;
    // the measure-mode write is their only traffic from here, and it is left out during relay
    // switching.
    if (measuring) {
        if (!switching)
            m_port.SetMeasureMode(true);
        return;
    }
    wxString lines;
    for (const ExtenderInfo& u : m_port.ScanExtenders())
        lines += wxString::Format("ID: %2d|%d mV|%d%%\n", u.address, u.millivolts, u.percent);
    // The text is stored before the message goes out, so it is in place when the user interface
    // reacts.
    AddHeader(lines);
    UIMessageServer::PostMessage(new Message(MSG_EXTENDER_STATUS, 0));
}

} // namespace korvalin
