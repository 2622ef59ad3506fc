/*
 * Turns a measure's electrode choice into relay states and drives them. OptimizeChannelAssignment
 * writes relay entries into the assignment, and SetRelays later maps them to wanted states and
 * calls Apply, which switches the present boards first and then sends the external list to the
 * active bus. Wanted states live in the boards and in m_externalList and outlast a call, so a
 * fresh connection has to begin with ClearAll. Entries and status records count rows from 0, while
 * the boards' relay calls count them from 1. Coil tests run on the worker's threads.
 */
#include "devices/switch.h"

#include "core/log_setup.h"
#include "core/sync.h"
#include "devices/channel.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/receiver.h"
#include "devices/relay_board.h"
#include "devices/switch_calls.h"
#include "devices/transmitter.h"
#include "hw/communication_bus.h"

#include <wx/debug.h>
#include <wx/log.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#define wxLOG_COMPONENT "devices/switch"

namespace korvalin {

namespace {

// Trace mask: wxLogTrace prints these lines only once the mask has been enabled in wxLog.
constexpr const char* kTrace = "Switch";

const char* OnOff(bool on) { return on ? "ON" : "OFF"; }

// Null without phase objects or without an active bus, so callers test it. They hold LockedPO for
// as long as they use the pointer.
ICommunicationBus* ActiveBus()
{
    PhaseObjects* po = PhaseObjects::Find();
    return po ? po->GetActiveBus() : nullptr;
}

Receiver* FindReceiver()
{
    PhaseObjects* po = PhaseObjects::Find();
    return po ? po->FindReceiver() : nullptr;
}

} // namespace

// The job queue of the coil tests: four threads that run posted jobs in turn
// until the queue is stopped.
class K7Switch::Worker {
public:
    explicit Worker(int threads)
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { Run(); });
    }
    // Jobs still queued are run before the threads end, because Run returns only on an empty
    // queue. The flag is set under the mutex so that a thread between testing it and going to
    // sleep cannot miss the wake-up.
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        for (auto& t : m_threads)
            t.join();
    }
    // The job runs later on one of the pool's threads, so whatever it captures by pointer or
    // reference must live until then.
    void Post(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_cv.notify_one();
    }

private:
    void Run()
    {
        AttachThreadToLog();
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lk(m_mutex);
                m_cv.wait(lk, [this] { return m_stop || !m_jobs.empty(); });
                // The wait ended with nothing queued, so the stop flag must be set.
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Called with the mutex released, so jobs can run side by side and may post others. An
            // exception leaving the job would end the process, so each job has to catch its own.
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// The tables are built once and the returned reference stays valid for the whole run. Sizes
// between the steps go up to the next table: 6 gets the one for 8 channels, anything above 8 the
// one for 12.
const std::vector<ChannelAllocation>& K7Switch::AllocationTable(int configuration)
{
    static const std::vector<ChannelAllocation> t4 = {
        {1, 0, 2, 0, 3, 0}, {1, 0, 4, 0, 5, 1}, {1, 0, 6, 0, 7, 2}, {1, 0, 8, 0, 9, 3}};
    static const std::vector<ChannelAllocation> t8 = {{1, 0, 2, 0, 3, 0}, {1, 3, 3, 3, 4, 4}, {1, 0, 4, 0, 5, 1},
                                                      {1, 3, 5, 3, 6, 5}, {1, 0, 6, 0, 7, 2}, {1, 3, 7, 3, 8, 6},
                                                      {1, 0, 8, 0, 9, 3}, {1, 3, 9, 4, 2, 7}};
    static const std::vector<ChannelAllocation> t12 = {
        {1, 0, 2, 0, 3, 0}, {1, 3, 2, 3, 3, 8},  {1, 2, 3, 2, 4, 4}, {1, 0, 4, 0, 5, 1},
        {1, 3, 4, 3, 5, 9}, {1, 2, 5, 2, 6, 5},  {1, 0, 6, 0, 7, 2}, {1, 3, 6, 3, 7, 10},
        {1, 2, 7, 2, 8, 6}, {1, 0, 8, 0, 9, 3},  {1, 3, 8, 3, 9, 11}, {1, 2, 9, 3, 2, 7}};
    return configuration <= 4 ? t4 : configuration <= 8 ? t8 : t12;
}

K7Switch::K7Switch() : Switch(L"NQSwitch", nullptr)
{
    // Must exist before InitBoards, which posts to it. One thread for each board lets all coil
    // tests run at the same time.
    m_worker = std::make_unique<Worker>(kBoards);
    static const char* const paths[kBoards] = {"/dev/spidev0.4", "/dev/spidev0.5", "/dev/spidev0.6",
                                               "/dev/spidev0.7"};
    static const wchar_t* const names[kBoards] = {L"Relayboard1", L"Relayboard2", L"Relayboard3", L"Relayboard4"};
    // The index decides which electrodes a board serves: board 0 has 1 to 16, board 3 has 49 to
    // 64. It also has to equal the position in m_boards, since AppendStatus looks boards up by it.
    for (int i = 0; i < kBoards; ++i)
        m_boards.push_back(std::make_unique<RelayBoard>(names[i], this, paths[i], i));
    InitBoards("K7Switch::K7Switch()", __LINE__);
    m_optimizer = MakeChannelPlacement();
}

K7Switch::~K7Switch()
{
    // The worker goes first: its destructor joins the threads, and their jobs hold plain pointers
    // to the boards destroyed next.
    m_worker.reset();
    m_boards.clear();
    m_optimizer.reset();
}

// Detects the boards one after another on the calling thread and tests the coils of those present
// in parallel. An absent board keeps its reset flags and is passed over. The two arguments serve
// only to name the caller in the log.
void K7Switch::InitBoards(const char* where, int line)
{
    Sync sync;
    for (auto& b : m_boards) {
        wxLogTrace(kTrace, "Init Relay board");
        b->ResetFlags();
        b->DetectBoard();
        if (!b->IsPresent())
            continue;
        b->ReadInfo();
        b->PrintInfo();
        sync.NeedSync(kCoilTestTimeoutMs);
        // The job copies this pointer, because the loop variable has moved on to the next board by
        // the time the job runs.
        RelayBoard* board = b.get();
        m_worker->Post([board, &sync] {
            // Both handlers are needed: an escaping exception would end the process, and a failed
            // test must still reach IAmReady, or the wait below would run into its timeout.
            try {
                board->TestCoils();
            } catch (const std::exception& e) {
                wxLogError("Switch apply error:%s", e.what());
            } catch (...) {
                wxLogError("Switch apply error: Unknown error");
            }
            sync.IAmReady();
        });
    }
    if (!sync.WaitUntilAllAreReady())
        wxLogError("%s %d %s", "switch.cpp", line, where);
}

std::wstring K7Switch::GetDescription()
{
    std::wstring out;
    for (auto& b : m_boards)
        out += b->GetDescription();
    return out;
}

// --- Wanted states -------------------------------------------------------------

void K7Switch::SetRelayAtBoard(int board, int column, int row, bool on)
{
    // An index without a board is dropped silently, and ElectrodeTestSetFocus relies on this for
    // addresses beyond the boards. The call only notes the wanted state; Apply does the switching.
    if (board < 0 || board >= static_cast<int>(m_boards.size()))
        return;
    m_boards[board]->SetRelay(row, column, on);
    wxLogTrace(kTrace, "Relay: [B%d C%d R%d] %s", board, column, row, OnOff(on));
}

// Resets the wanted states to the resting connection, not to all open: column 0, which holds the
// interconnect relays, is switched back on for some or all rows. Nothing moves before Apply.
void K7Switch::ClearAll()
{
    for (auto& b : m_boards) {
        if (!b->IsPresent())
            continue;
        b->SetAllWanted(false);
        wxLogTrace(kTrace, "Relay: [B%d] CLEAR ALL", b->GetIndex());
        for (int i = 0; i < RelayBoard::kRows; ++i) {
            // Rows 0 and 1, the A and B lines, are joined on each present board. The potential
            // lines are joined too until OptimizeChannelAssignment first places dipoles and clears
            // the flag.
            if (i < 2 || m_allDefaultRelays) {
                wxLogTrace(kTrace, "Relay: [B%d C%d R%d] ON DEFAULT RELAY", b->GetIndex(), 0, i);
                b->SetRelay(i + 1, 0, true);
            }
        }
    }
    // This is the one place that empties the list. Apply leaves it filled, so without ClearAll the
    // same entries go to the bus again.
    m_externalList.clear();
}

// Translates one entry into a board relay or an external list item. The meaning of m_address
// depends on the type: an electrode number, a board index or a column.
void K7Switch::MapEntry(const SwitchAddress& e)
{
    const int row = e.m_row + 1;
    switch (e.m_type) {
    case RELAY_STANDARD:
        if (e.m_kind == SWITCH_KIND_BOARD) {
            // Address 0 or beyond 64 has no relay; without this check it
            // would land on an interconnect relay of some board.
            if (e.m_address < 1 || e.m_address > 64) {
                wxLogError("Switch: no board electrode %d", e.m_address);
                return;
            }
            // Sixteen electrodes a board, in columns 1 to 16: address 16 is board 0 column 16,
            // address 17 is board 1 column 1, address 20 is board 1 column 4.
            SetRelayAtBoard((e.m_address - 1) / 16, (e.m_address - 1) % 16 + 1, row, true);
        } else if (e.m_kind == SWITCH_KIND_EXTERNAL || e.m_kind == SWITCH_KIND_COMMAND) {
            m_externalList.push_back(e);
        }
        break;
    // The next three types have a fixed place in column 17 of board 0; the entry's own row and
    // address are ignored.
    case RELAY_TEST_LOAD_CONNECT: SetRelayAtBoard(0, 17, 3, true); break;
    case RELAY_LOAD1: SetRelayAtBoard(0, 17, 4, true); break;
    case RELAY_LOAD3: SetRelayAtBoard(0, 17, 5, true); break;
    // Columns 16 and 15 of board 0 are also the columns of electrodes 16 and 15, so these types
    // close the same relays as those electrodes would.
    case RELAY_TE_PLUS: SetRelayAtBoard(0, 16, row, true); break;
    case RELAY_TE_MINUS: SetRelayAtBoard(0, 15, row, true); break;
    case RELAY_TE0:
        SetRelayAtBoard(0, 15, row, true);
        // Opens the interconnect that ClearAll closed for this row, which is why the entries have
        // to be mapped after ClearAll.
        SetRelayAtBoard(0, 0, row, false);
        break;
    case RELAY_TE_NO_CURRENT: SetRelayAtBoard(0, 0, row, false); break;
    case RELAY_BOARD_INTERCONNECT:
        if (e.m_kind == SWITCH_KIND_BOARD)
            SetRelayAtBoard(e.m_address, 0, row, true);
        break;
    case RELAY_BOARD_ADDRESS:
        // Here m_address is the column, and m_on is obeyed, so such an entry can also open a relay
        // that an earlier one closed.
        if (e.m_kind == SWITCH_KIND_BOARD)
            SetRelayAtBoard(e.m_board, e.m_address, row, e.m_on);
        else if (e.m_kind == SWITCH_KIND_COMMAND)
            m_externalList.push_back(e);
        break;
    default: break;
    }
}

int K7Switch::Apply(bool skipExternalBus)
{
    // The fault list describes the latest Apply alone. Faults are collected without stopping, so
    // the other boards and the bus are still served.
    m_lastFaults.clear();
    for (auto& b : m_boards) {
        if (!b->IsPresent())
            continue;
        b->Apply();
        for (int i = 0; i < RelayBoard::kPositions; ++i) {
            const std::uint8_t f = b->flags[i];
            const bool known = f & (RelayBoard::kReadOn | RelayBoard::kReadOff);
            // A relay that read back neither on nor off counts as a fault as well, since its state
            // is unproven. Positions run row by row within a column: with ten rows, i = 23 is row
            // 3 of column 2.
            if ((f & RelayBoard::kError) || !known)
                m_lastFaults.push_back({b->GetIndex(), i % RelayBoard::kRows, i / RelayBoard::kRows, f});
        }
    }
    LockedPO locked(__FILE__, __LINE__);
    ICommunicationBus* bus = ActiveBus();
    // The list is sent even when it is empty.
    if (bus && !skipExternalBus)
        return bus->SelectElectrodes(m_externalList, 0);
    return 0;
}

// Replaces the whole connection. Without an assignment or the measure calls it returns before
// touching any wanted state. The board faults are thrown after the external list has gone out; the
// bus's result code is not evaluated here.
void K7Switch::SetRelays(ChannelAssignment* ca, bool skipExternalBus)
{
    wxASSERT_MSG(ca, "ca");
    SwitchMeasureCalls* calls = GetSwitchMeasureCalls();
    if (!ca || !calls)
        return;
    ClearAll();
    for (const auto& e : calls->Relays(*ca))
        MapEntry(e);
    Apply(skipExternalBus);
    if (!m_lastFaults.empty()) {
        // A relay that is not where it should be connects other electrodes
        // than the measure believes: the measure must not be taken.
        const RelayStatus& f = m_lastFaults.front();
        // Only the first fault is named, with the total behind it. The text counts board and row
        // from 1 but leaves the column as stored: board 0, row 2, column 5 reads "B1 [3,5]".
        throw SwitchError(SWITCH_KIND_BOARD, f.column, f.row,
                          wxString::Format("Relay B%d [%d,%d] is not in the wanted state (%zu relays)", f.board + 1,
                                           f.row + 1, f.column, m_lastFaults.size()));
    }
}

bool K7Switch::CheckExternalBusReady()
{
    // The bus's return value is not passed on: a failure reaches the caller as the exception
    // CheckReady throws.
    LockedPO locked(__FILE__, __LINE__);
    if (ICommunicationBus* bus = ActiveBus())
        bus->CheckReady();
    return true;
}

// --- Channel optimisation -------------------------------------------------------

void K7Switch::OptimizeChannelAssignment(ChannelAssignment& ca)
{
    // Mode 0 rebuilds the relay list: the current electrodes first, then the measured dipoles
    // through the optimizer. Modes 1 to 3 just empty it, and other modes keep it. Extra entries
    // are then appended, except after an early return in mode 0, which leaves the list with the
    // current electrodes alone.
    wxLogTrace(kTrace, "OptimizeChannelAssignment:");
    LockedPO locked(__FILE__, __LINE__);
    SwitchMeasureCalls* calls = GetSwitchMeasureCalls();
    if (!calls)
        return;
    RelayList& relays = calls->Relays(ca);
    const int mode = calls->Mode(ca);
    if (mode == 0) {
        relays.clear();
        calls->ResetChannelSlots(ca);
        const std::vector<SwitchSetup> setups = calls->Setups(ca);
        for (const auto& s : setups) {
            // A setup feeds current when both its ends are A or B. The first one found is routed
            // and the loop ends there.
            const bool current = (s.usage[0] == kUsageA || s.usage[0] == kUsageB) &&
                                 (s.usage[1] == kUsageA || s.usage[1] == kUsageB);
            if (!current)
                continue;
            PhaseObjects* po = PhaseObjects::Find();
            if (Transmitter* tx = po ? po->FindTransmitter() : nullptr)
                tx->SetChannelSlot(ChannelSlot{0, s.setup, 0, 0});
            for (int k = 0; k < 2; ++k) {
                const SwitchElectrode& e = s.electrode[k];
                if (!e.electrode) {
                    // Routing a missing electrode would connect nothing on
                    // the current line; say so and leave the line open.
                    wxLogError("**** current electrode %c not found", k == 0 ? 'A' : 'B');
                    continue;
                }
                SwitchAddress a = e.address;
                a.m_row = k;
                relays.push_back(a);
                wxLogTrace(kTrace, k == 0 ? "Switch A:%2d, Address:%3d, Row:%2d:, XPos:%0.3f"
                           : "Switch B:%2d, Address:%3d, Row:%2d:, XPos:%0.3f",
                           a.m_kind, a.m_address, a.m_row, e.x);
            }
            break;
        }

        Receiver* rx = FindReceiver();
        const int n = rx ? rx->GetNumberOfDetectedChannels(false) : 0;
        // The count is 0 without a receiver too, so rx is not null after this return.
        if (n == 0) {
            wxLogError("switch: No channels installed");
            return;
        }
        if (!m_optimizer) {
            wxLogError("switch: No channel optimizer");
            return;
        }
        m_optimizer->SetPoleMode(calls->InstrumentPoles());
        m_optimizer->Reset();
        // Rounds the detected count up to a table size, while usable keeps the real limit. With 12
        // detected but 8 reported by the second count, the table for 12 is used and its channels 8
        // to 11 are skipped.
        const int configuration = n <= 4 ? 4 : n <= 8 ? 8 : 12;
        m_optimizer->SetConfiguration(configuration);
        const int usable = std::min(n, rx->GetNumberOfChannels(false));
        for (const auto& a : AllocationTable(configuration)) {
            if (!a.enabled || a.channel >= usable)
                continue;
            Channel* ch = rx->GetChannel(a.channel);
            if (ch && ch->installed == 1)
                m_optimizer->AddAllocation(a);
        }
        // Counts the dipoles handed to the optimizer. The expected cycles round up from it: 10
        // dipoles on 4 usable channels need (10 + 3) / 4 = 3.
        int count = 0;
        for (const auto& s : setups) {
            if (!s.doMeasure)
                continue;
            // A negative channel means no particular one is asked for. With 8 usable channels a
            // request for 7 passes, while 8 is logged and left out.
            if (s.channel < 0 || s.channel < usable) {
                // A missing electrode is passed as an empty address, so the dipole still takes
                // part and is counted.
                const SwitchAddress first = s.electrode[0].electrode ? s.electrode[0].address : SwitchAddress();
                const SwitchAddress second = s.electrode[1].electrode ? s.electrode[1].address : SwitchAddress();
                m_optimizer->AddDipole(first, second, s.setup);
                ++count;
            } else {
                wxLogError("**** requested channel not valid %d max=%d", s.channel, usable);
            }
        }
        if (count == 0) {
            wxLogDebug("**** No more valid dipoles found in the measure ***!");
            return;
        }
        // Without a usable channel the measure needs no cycles of its own:
        // the expected count stays as it is rather than dividing by zero.
        if (calls->TakeNewMeasure(ca) && usable > 0)
            calls->AddExpectedCycles(ca, (count + usable - 1) / usable);
        calls->AddCycle(ca);
        const int placed = m_optimizer->Optimize();
        // With 8 usable channels, 10 dipoles and 6 placed, 2 channels are free and 4 dipoles
        // remain, so 2 chances were missed. When dipoles and usable channels are equal in number,
        // the result is 0.
        const int freeChannels = usable - placed;
        const int remaining = count - placed;
        const int missed = freeChannels != remaining ? std::max(0, std::min(freeChannels, remaining)) : 0;
        calls->AddTotals(ca, placed, freeChannels, missed);
        m_optimizer->CopyResult(&relays);
        m_allDefaultRelays = false;
        const int maxChannels = rx->GetMaxChannels(false);
        for (int i = 0; i < maxChannels; ++i) {
            Channel* ch = rx->GetChannel(i);
            if (!ch)
                continue;
            // Emptied before the checks, so a channel that gets no dipole this time does not keep
            // its previous setup.
            ch->SetChannelSlot(ChannelSlot{});
            if (ch->installed != 1)
                continue;
            if (const ChannelSetup* setup = m_optimizer->FindSetupOfChannel(i)) {
                const bool reversed = m_optimizer->IsChannelReversed(i);
                calls->SetChannel(ca, i, setup, reversed);
                ch->SetChannelSlot(ChannelSlot{i, setup, static_cast<std::uint8_t>(reversed), 0});
            }
        }
    } else if (mode >= 1 && mode <= 3) {
        relays.clear();
    }
    RelayList extra;
    // Appended last on purpose of order: MapEntry works through the list from the front, so an
    // extra entry overrides an earlier one for the same relay.
    if (calls->ExtraSwitchEntries(ca, extra)) {
        wxLogDebug("Copy extra swith commands %zd+%zd", relays.size(), extra.size());
        relays.insert(relays.end(), extra.begin(), extra.end());
    }
}

// --- Service operations ------------------------------------------------------------

void K7Switch::SetBoost(bool on)
{
    for (auto& b : m_boards)
        b->SetBoost(on);
}

// Adds to the wanted states already there, since ClearAll is not called. Board faults are left in
// LastFaults and not thrown.
void K7Switch::SetRelayList(RelayList& relays, unsigned extraPulseUs)
{
    for (const auto& e : relays)
        MapEntry(e);
    struct PulseTime {
        std::vector<std::unique_ptr<RelayBoard>>& boards;
        PulseTime(std::vector<std::unique_ptr<RelayBoard>>& b, unsigned us) : boards(b)
        {
            for (auto& x : boards)
                x->extraPulseUs = us;
        }
        // Runs when the scope is left, also through an exception from Apply, so the longer pulse
        // cannot stay in force for later switching.
        ~PulseTime()
        {
            for (auto& x : boards)
                x->extraPulseUs = 0;
        }
    } pulseTime(m_boards, extraPulseUs);
    Apply(false);
}

// Unlike ClearAll, switching off opens the interconnect relays as well. The external list is not
// changed, and Apply sends what it holds.
void K7Switch::TestSetAllRelays(bool on)
{
    for (auto& b : m_boards) {
        if (!b->IsPresent())
            continue;
        b->SetAllWanted(on);
        wxLogTrace(kTrace, "Relay: [B%d] CLEAR ALL", b->GetIndex());
    }
    Apply(false);
}

// The row counts from 1, as the boards do. Without such a board the result is false and flags
// stays untouched.
bool K7Switch::ReadRelayState(int board, int column, int row, std::uint8_t& flags)
{
    if (board < 0 || board >= static_cast<int>(m_boards.size()))
        return false;
    return m_boards[board]->ReadRelayStatusAt(row, column, flags);
}

// Depends on the numeric order of the relay types. Only board entries addressed by column are
// read, and a failed read adds nothing, so out can grow by fewer records than there are relays.
void K7Switch::TestCheckRelays(RelayList& relays, RelayStatusList& out)
{
    for (const auto& e : relays) {
        if (e.m_type <= RELAY_STANDARD)
            continue;
        if (e.m_type < RELAY_BOARD_ADDRESS) {
            wxLogDebug("Not implemented K7Switch::TestCheckRelays");
            continue;
        }
        if (e.m_type == RELAY_BOARD_ADDRESS && e.m_kind == SWITCH_KIND_BOARD) {
            std::uint8_t flags = 0;
            if (ReadRelayState(e.m_board, e.m_address, e.m_row + 1, flags))
                out.push_back({e.m_board, e.m_row, e.m_address, flags});
        }
    }
}

// Copies the flags the board object holds without reading the hardware, so callers refresh them
// first. The index is not checked.
void K7Switch::AppendStatus(int board, RelayStatusList& out)
{
    const RelayBoard& b = *m_boards[board];
    for (int i = 0; i < RelayBoard::kPositions; ++i)
        out.push_back({board, i % RelayBoard::kRows, i / RelayBoard::kRows, b.flags[i]});
}

void K7Switch::GetRelayStatus(RelayStatusList& out)
{
    for (auto& b : m_boards) {
        if (!b->IsPresent())
            continue;
        b->ReadStatusMatrix();
        AppendStatus(b->GetIndex(), out);
    }
}

// Repeats detection and coil tests, so it switches relays and blocks until the tests end or time
// out. The flags reported are those left afterwards.
void K7Switch::TestInit(RelayStatusList& out)
{
    InitBoards("virtual void K7Switch::TestInit(RelayStatusList&)", __LINE__);
    for (auto& b : m_boards)
        if (b->IsPresent())
            AppendStatus(b->GetIndex(), out);
}

// --- Contact test --------------------------------------------------------------------

void K7Switch::ElectrodeTestStart(ChannelAssignment*)
{
    LockedPO locked(__FILE__, __LINE__);
    if (ICommunicationBus* bus = ActiveBus())
        bus->ElectrodeTestStart();
}

void K7Switch::ElectrodeTestStop(ChannelAssignment*)
{
    LockedPO locked(__FILE__, __LINE__);
    if (ICommunicationBus* bus = ActiveBus())
        bus->ElectrodeTestStop();
}

// Connects the focus electrode to one current line and each other usable electrode to the opposite
// one. Board relays are only listed in the assignment, for a later SetRelays to switch; the
// external bus is told at once.
void K7Switch::ElectrodeTestSetFocus(ChannelAssignment* ca, Electrode* focus)
{
    LockedInstrument lockedInstrument(__FILE__, __LINE__);
    SwitchMeasureCalls* calls = GetSwitchMeasureCalls();
    if (!ca || !calls)
        return;
    RelayList& relays = calls->Relays(*ca);
    relays.clear();
    const std::vector<SwitchElectrode> spread = calls->SpreadElectrodes();
    bool c1 = false;
    bool c2 = false;
    for (const auto& e : spread) {
        c1 = c1 || e.onC1;
        c2 = c2 || e.onC2;
    }
    const bool bothOccupied = c1 && c2;
    const SwitchElectrode f = calls->Describe(focus);

    // An electrode on C2 is tried on line B, any other on line A. If it cannot be used that way,
    // the two roles are swapped as a pair, so focus and the rest never share a line.
    int focusUsage = f.onC2 ? kUsageB : kUsageA;
    int focusRow = f.onC2 ? 1 : 0;
    int otherUsage = f.onC2 ? kUsageA : kUsageB;
    int otherRow = f.onC2 ? 0 : 1;
    if (!f.UsableAs(focusUsage)) {
        wxLogDebug("Test remote electrode!");
        std::swap(focusUsage, otherUsage);
        std::swap(focusRow, otherRow);
    }
    int cutRow = -1;
    // When both C1 and C2 are occupied and the focus electrode is not the one on its own line,
    // that line must be cut at its board. A focus on neither C1 nor C2 that is usable as A gives
    // row 0.
    if (bothOccupied) {
        if (focusUsage == kUsageA && !f.onC1)
            cutRow = 0;
        else if (focusUsage == kUsageB && !f.onC2)
            cutRow = 1;
    }
    // Tested again because the swap may have changed the usage. If this fails too, the focus
    // electrode gets no relay and the bus receives an empty address.
    const bool focusUsable = f.UsableAs(focusUsage);
    if (!focusUsable)
        wxLogDebug("*** Focus electrode can not be used as mode %d!", focusUsage);

    SwitchAddress focusAddress = focusUsable ? f.address : SwitchAddress();
    focusAddress.m_row = focusRow;
    for (const auto& e : spread) {
        // External electrodes are left out of the list; the bus is given the focus through
        // ConnectTestElectrode.
        if (e.address.m_kind == SWITCH_KIND_EXTERNAL)
            continue;
        const bool isFocus = focus && e.electrode == focus;
        if (isFocus && !focusUsable)
            continue;
        if (!isFocus && !e.UsableAs(otherUsage))
            continue;
        SwitchAddress a = e.address;
        a.m_row = isFocus ? focusRow : otherRow;
        relays.push_back(a);
    }
    {
        LockedPO locked(__FILE__, __LINE__);
        if (ICommunicationBus* bus = ActiveBus())
            bus->ConnectTestElectrode(focusRow, focusAddress);
    }
    if (cutRow >= 0) {
        // Electrode 20 gives 19 / 16 = board 1. Electrode 100 would give 6 and is capped at 4, an
        // index SetRelayAtBoard ignores.
        const int board = focusAddress.m_type == RELAY_BOARD_ADDRESS ? focusAddress.m_board
                                                                      : std::min((focusAddress.m_address - 1) / 16, 4);
        // Column 0 with m_on false opens the interconnect of that row on the focus board. It
        // stands last and so overrides the default set by ClearAll.
        relays.push_back(SwitchAddress(SWITCH_KIND_BOARD, 0, cutRow, RELAY_BOARD_ADDRESS, board, false));
    }
}

// The wanted states are reset even when the assignment is null. Otherwise the list is left with
// one command entry, which carries the value as its board number and which MapEntry passes to the
// external list.
void K7Switch::SetBoardAddressRelay(ChannelAssignment* ca, int value)
{
    ClearAll();
    SwitchMeasureCalls* calls = GetSwitchMeasureCalls();
    if (!ca || !calls)
        return;
    RelayList& relays = calls->Relays(*ca);
    relays.clear();
    calls->ResetChannelSlots(*ca);
    relays.push_back(SwitchAddress(SWITCH_KIND_COMMAND, 0, 0, RELAY_BOARD_ADDRESS, value, false));
}

} // namespace korvalin
