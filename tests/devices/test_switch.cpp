// The relay-board switch on four simulated relay boards through the
// system-call seam: the register protocol and pulses, the coil test and
// read-back, the mapping of relay lists onto relays, channel optimisation
// through an installed placement, the contact-test routing and the service
// operations. What is connected is read from the simulated boards.

#include "core/clock.h"
#include "devices/channel.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/receiver.h"
#include "devices/relay_board.h"
#include "devices/switch.h"
#include "devices/switch_calls.h"
#include "hw/communication_bus.h"
#include "hw/hw_log.h"
#include "sim/sim_board.h"
#include "sim/sim_relay_board.h"
#include "devices/vm4096control.h"
#include "hw/vm_ssp.h"
#include "support/extender_line.h"
#include "support/selector_line.h"
#include "support/slice_clocks.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/log.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvalin {
namespace {

using sim::SimElectrodeRef;
using sim::SimElectrodes;

// wxWidgets takes a plain function as its assert handler, so the count has to be global. The
// fixture sets it back to 0 for each test, and a test that cares compares it at its end.
int g_asserts = 0;
void CountAssert(const wxString&, int, const wxString&, const wxString&, const wxString&) { ++g_asserts; }

// Sorted because the simulated connections are compared with it element by element, so the order
// in which a test names its electrodes must not matter.
SimElectrodes Board(std::initializer_list<int> addresses)
{
    SimElectrodes v;
    for (int a : addresses)
        v.push_back({SimElectrodeRef::kBoard, a});
    std::sort(v.begin(), v.end());
    return v;
}

using test::InstantSleepClock;

struct LogRow {
    int type;
    std::string source;
    std::string text;
};

// --- Fakes of the measurement side -------------------------------------------------

// A channel assignment as the switch sees it.
struct FakeAssignment {
    int mode = 0;
    RelayList relays;
    std::vector<SwitchSetup> setups;
    bool newMeasure = true;
    int expectedCycles = 0;
    int cycles = 0;
    int placed = 0, freeChannels = 0, missed = 0;
    int slotResets = 0;
    std::vector<std::tuple<int, const ChannelSetup*, bool>> channels;
    std::optional<RelayList> extra;
    // Passes this object off as the opaque type the switch expects. That holds only while
    // FakeCalls is installed through ScopedSwitchMeasureCalls, because its methods turn the
    // pointer back with Of. Code that looked into a real ChannelAssignment would read the wrong
    // memory.
    ChannelAssignment* ca() { return reinterpret_cast<ChannelAssignment*>(this); }
};

// The reverse of ca(). Valid only for a reference that ca() produced.
FakeAssignment& Of(ChannelAssignment& ca) { return reinterpret_cast<FakeAssignment&>(ca); }

// Set-ups and electrodes are identities only: made-up pointer values that may be compared but must
// not be dereferenced. The bases 0x1000 and 0x2000 keep the two kinds apart for the small numbers
// used here.
const ChannelSetup* SetupId(int n) { return reinterpret_cast<const ChannelSetup*>(static_cast<uintptr_t>(0x1000 + n)); }
const Electrode* ElectrodeId(int n) { return reinterpret_cast<const Electrode*>(static_cast<uintptr_t>(0x2000 + n)); }

// The row is -1 because the electrode has no line yet; the switch or the placement gives it one.
// With usableA or usableB false a test takes the electrode out of one role in the contact test.
SwitchElectrode BoardElectrode(int address, bool usableA = true, bool usableB = true)
{
    SwitchElectrode e;
    e.electrode = ElectrodeId(address);
    e.address = SwitchAddress(SWITCH_KIND_BOARD, address, -1);
    e.x = address * 5.0;
    e.usableA = usableA;
    e.usableB = usableB;
    return e;
}

// Channel -1 leaves the choice of channel open; any other number asks for that one. The tests pass
// doMeasure false for the pair that carries the current, which is routed directly and not given to
// a channel.
SwitchSetup MeasureSetup(int n, int u1, const SwitchElectrode& e1, int u2, const SwitchElectrode& e2, int channel = -1,
                  bool doMeasure = true)
{
    SwitchSetup s;
    s.setup = SetupId(n);
    s.usage[0] = u1;
    s.usage[1] = u2;
    s.electrode[0] = e1;
    s.electrode[1] = e2;
    s.channel = channel;
    s.doMeasure = doMeasure;
    return s;
}

// Answers the switch's questions about a measurement from the FakeAssignment behind the pointer,
// and adds up there what the switch reports back. Only the pole count and the spread belong to
// this object, so one instance can serve several assignments.
class FakeCalls : public SwitchMeasureCalls {
public:
    int Mode(ChannelAssignment& ca) override { return Of(ca).mode; }
    RelayList& Relays(ChannelAssignment& ca) override { return Of(ca).relays; }
    void ResetChannelSlots(ChannelAssignment& ca) override
    {
        ++Of(ca).slotResets;
        Of(ca).channels.clear();
    }
    void SetChannel(ChannelAssignment& ca, int ch, const ChannelSetup* s, bool reversed) override
    {
        Of(ca).channels.emplace_back(ch, s, reversed);
    }
    std::vector<SwitchSetup> Setups(ChannelAssignment& ca) override { return Of(ca).setups; }
    // True once per assignment, then false. That is how a second optimisation of the same measure
    // can be told from a new one and leaves the expected cycles alone.
    bool TakeNewMeasure(ChannelAssignment& ca) override { return std::exchange(Of(ca).newMeasure, false); }
    void AddExpectedCycles(ChannelAssignment& ca, int n) override { Of(ca).expectedCycles += n; }
    void AddCycle(ChannelAssignment& ca) override { ++Of(ca).cycles; }
    void AddTotals(ChannelAssignment& ca, int placed, int freeChannels, int missed) override
    {
        Of(ca).placed += placed;
        Of(ca).freeChannels += freeChannels;
        Of(ca).missed += missed;
    }
    bool ExtraSwitchEntries(ChannelAssignment& ca, RelayList& out) override
    {
        // Without extra entries the caller's list stays untouched; otherwise it is replaced, not
        // extended.
        if (!Of(ca).extra)
            return false;
        out = *Of(ca).extra;
        return true;
    }
    int InstrumentPoles() override { return poles; }
    std::vector<SwitchElectrode> SpreadElectrodes() override { return spread; }
    SwitchElectrode Describe(const Electrode* e) override
    {
        for (const auto& s : spread)
            if (s.electrode == e)
                return s;
        // An electrode outside the spread comes back as a default description, whose electrode
        // pointer matches nothing in the spread.
        return {};
    }

    int poles = 0;
    std::vector<SwitchElectrode> spread;
};

// A straightforward placement: dipoles in order onto allocations in order,
// first electrode on the first input, with a link relay for every board
// between an input and the electrode's own board.
struct PlacementLog {
    // -1 shows that the switch has not passed a pole mode yet.
    int poleMode = -1;
    int configuration = 0;
    int resets = 0;
    std::vector<ChannelAllocation> allocations;
    std::vector<std::pair<SwitchAddress, SwitchAddress>> dipoles;
};

// The switch gets its placement objects from a factory, so the test cannot hold on to them. What
// it wants to inspect is therefore written to a PlacementLog that belongs to the fixture and
// outlives each of them.
class StraightPlacement : public ChannelPlacement {
public:
    explicit StraightPlacement(PlacementLog& log) : m_log(log) {}
    void SetPoleMode(int m) override { m_log.poleMode = m; }
    // Drops the allocations, the dipoles and the channels placed, but keeps the pole mode and
    // configuration in the log. The old relay results stay until Optimize clears them.
    void Reset() override
    {
        ++m_log.resets;
        m_log.allocations.clear();
        m_log.dipoles.clear();
        m_setups.clear();
        m_placed.clear();
    }
    void SetConfiguration(int type) override { m_log.configuration = type; }
    void AddAllocation(const ChannelAllocation& a) override { m_log.allocations.push_back(a); }
    void AddDipole(const SwitchAddress& a, const SwitchAddress& b, const ChannelSetup* s) override
    {
        m_log.dipoles.emplace_back(a, b);
        m_setups.push_back(s);
    }
    int Optimize() override
    {
        m_results.clear();
        // The shorter list decides: six dipoles on four allocations place four, and the last two
        // are left for another cycle.
        const size_t n = std::min(m_log.dipoles.size(), m_log.allocations.size());
        for (size_t i = 0; i < n; ++i) {
            const ChannelAllocation& al = m_log.allocations[i];
            Emit(m_log.dipoles[i].first, al.rowA, al.boardA);
            Emit(m_log.dipoles[i].second, al.rowB, al.boardB);
            m_placed.emplace_back(al.channel, m_setups[i]);
        }
        return static_cast<int>(n);
    }
    void CopyResult(RelayList* list) override
    {
        // Appends, so entries that are already in the list, such as the current electrodes,
        // survive. A null list is accepted and ignored.
        if (list)
            list->insert(list->end(), m_results.begin(), m_results.end());
    }
    const ChannelSetup* FindSetupOfChannel(int ch) override
    {
        for (auto& p : m_placed)
            if (p.first == ch)
                return p.second;
        return nullptr;
    }
    bool IsChannelReversed(int) override { return false; }

private:
    void Emit(SwitchAddress a, int row, int board)
    {
        a.m_row = row;
        m_results.push_back(a);
        // Sixteen electrodes belong to a board: 20 gives (20 - 1) / 16 = 1 and 64 gives 3. From 65
        // on the result is held at 4, one past the last board, which stands for the outside.
        const int home = std::min((a.m_address - 1) / 16, 4);
        // The link on board b joins boards b and b + 1, so the higher end is left out. Electrode
        // 20 to an input on board 0 needs the link on board 0 only; electrode 64 needs those on 0,
        // 1 and 2. With both on the same board no link is added.
        for (int b = std::min(board, home); b < std::max(board, home); ++b)
            m_results.push_back(SwitchAddress(SWITCH_KIND_BOARD, b, row, RELAY_BOARD_INTERCONNECT, 0, true));
    }
    PlacementLog& m_log;
    RelayList m_results;
    std::vector<const ChannelSetup*> m_setups;
    std::vector<std::pair<int, const ChannelSetup*>> m_placed;
};

struct FakeChannel : InputChannel {
    explicit FakeChannel(int n) : InputChannel(n, L"TestChannel", 20) {}
};

struct FakeReceiver : Receiver {
    // There are twelve channel objects whatever the two counts say. The counts are only what the
    // switch is told, so a test can have more channels detected than usable.
    FakeReceiver(int detected, int usable) : Receiver(L"TestRx", nullptr), detected(detected), usable(usable)
    {
        for (int i = 0; i < 12; ++i)
            channels.push_back(std::make_unique<FakeChannel>(i));
    }
    Channel* GetChannel(int n) override { return n >= 0 && n < 12 ? channels[n].get() : nullptr; }
    // Twelve is also the limit against which a requested channel is checked, as the message
    // "max=12" shows.
    int GetMaxChannels(bool withMonitors) override { return withMonitors ? 14 : 12; }
    int GetNumberOfDetectedChannels(bool) override { return detected; }
    int GetNumberOfChannels(bool) override { return usable; }
    int detected;
    int usable;
    std::vector<std::unique_ptr<FakeChannel>> channels;
};

// An external bus that records what the switch hands it.
class RecordingBus : public ICommunicationBus {
public:
    bool ThreadCallback() override { return false; }
    void SetError(int) override {}
    void ReportResult(int) override {}
    void ClearErrors() override {}
    wxString GetStatusText() override { return "Test bus"; }
    void AddHeader(const wxString&) override {}
    void SetEnabled(bool) override {}
    bool IsEnabled() override { return true; }
    bool Discover(const SwitchAddress&) override { return true; }
    void Disable() override {}
    int SelectElectrodes(RelayList& relays, int) override
    {
        // Keeps a copy, since the caller's list changes between calls.
        selected.push_back(relays);
        return 0;
    }
    // The comma operator counts the call and then returns 0 for success.
    int ElectrodeTestStart() override { return ++testStarts, 0; }
    int ElectrodeTestStop() override { return ++testStops, 0; }
    int ConnectTestElectrode(int mode, const SwitchAddress& e) override
    {
        testElectrodes.emplace_back(mode, e);
        return 0;
    }
    void Prepare() override {}
    bool CheckReady() override
    {
        // Lets a test turn a working bus into a failing one between two ready checks.
        if (fail)
            throw SwitchError(SWITCH_KIND_EXTERNAL, 0, 0, "External bus not ready");
        return true;
    }
    bool IsLogDevice() override { return false; }

    std::vector<RelayList> selected;
    std::vector<std::pair<int, SwitchAddress>> testElectrodes;
    int testStarts = 0;
    int testStops = 0;
    bool fail = false;
};

// --- Fixture -----------------------------------------------------------------------

class SwitchTest : public ::testing::Test {
protected:
    // What the code under test says goes here, not to the terminal.
    test::LogCapture logCapture{std::vector<std::string>{}};
    // The body runs after all members exist, so the sink and the factory can capture this. The
    // seams keep pointers to the two function objects, which therefore have to be members and not
    // temporaries.
    SwitchTest()
    {
        prevAssert = wxSetAssertHandler(CountAssert);
        g_asserts = 0;
        sinkFunction = [this](int type, const std::string& source, const std::string& text) {
            // Rows() takes the same lock and returns a copy, so a report that comes in meanwhile
            // cannot disturb the rows a test is looking at.
            std::lock_guard<std::mutex> lk(logMutex);
            logRows.push_back({type, source, text});
        };
        prevSink = g_hwLogSinkSeam.Set(&sinkFunction);
        placementFactory = [this] { return std::make_unique<StraightPlacement>(placement); };
        prevFactory = g_channelPlacementFactorySeam.Set(&placementFactory);
    }
    ~SwitchTest() override
    {
        // The switch goes first, while its log sink, placement factory, simulated boards and clock
        // are still in place. After that the seams no longer need to point into this object.
        sw.reset();
        g_channelPlacementFactorySeam.Set(prevFactory);
        g_hwLogSinkSeam.Set(prevSink);
        wxSetAssertHandler(prevAssert);
    }

    // Direct access without the state lock, for preparing faults and reading results between
    // calls. View() takes the lock, because it works out the connections from several boards at
    // once.
    sim::SimRelayBoardState& B(int i) { return board.Switches().boards[i]; }
    sim::SimConnectionView View()
    {
        std::lock_guard<std::mutex> lk(board.StateMutex());
        return board.Switches().Connections();
    }
    // Faults that the start is meant to notice have to be set before this call, because the
    // constructor looks for the boards and tests their coils. What it logs meanwhile is kept in
    // startErr.
    K7Switch& Make()
    {
        logCapture.Clear(); // the boards' info lines
        sw = std::make_unique<K7Switch>();
        startErr = logCapture.Text();
        return *sw;
    }
    // The errors and warnings said since the last Clear, one a line.
    std::string Complaints() const { return logCapture.ComplaintsText(); }
    std::vector<LogRow> Rows()
    {
        std::lock_guard<std::mutex> lk(logMutex);
        return logRows;
    }
    // Every closed relay of a simulated board as (row, column).
    std::vector<std::pair<int, int>> Closed(int b)
    {
        std::vector<std::pair<int, int>> out;
        // Positions count from 1 along the ten rows, then on to the next column: 17 is row 7,
        // column 1, and 175 is row 5, column 17. The pairs thus come out ordered by column, then
        // row.
        for (int p = 1; p <= 175; ++p)
            if (B(b).closed[p - 1])
                out.emplace_back((p - 1) % 10 + 1, (p - 1) / 10);
        return out;
    }

    InstantSleepClock clock;
    ScopedClock scopedClock{clock};
    sim::SimBoard board;
    std::vector<std::shared_ptr<sim::SimRelayBoard>> simBoards = sim::AddSimRelayBoards(board);
    sysio::ScopedBackend scopedBackend{board.Backend()};
    PlacementLog placement;
    std::unique_ptr<K7Switch> sw;
    std::string startErr;
    std::mutex logMutex;
    std::vector<LogRow> logRows;
    wxAssertHandler_t prevAssert = nullptr;
    HwLogSink sinkFunction;
    const HwLogSink* prevSink = nullptr;
    ChannelPlacementFactory placementFactory;
    const ChannelPlacementFactory* prevFactory = nullptr;
};

// --- Relay board ----------------------------------------------------------------------

TEST(RelayBoardPositions, SwitchAddressAndDriverCells)
{
    struct Case {
        int row, column, position;
    };
    // The position is column * 10 + row: (10, 16) gives 170 and (5, 17) gives 175, the last relay.
    // (6, 17) would be 176 and is refused. (11, 0) would fall on 11, a relay of column 1, so the
    // row has to be checked on its own. A result of 0 means no relay.
    const Case cases[] = {{1, 0, 1}, {10, 16, 170}, {5, 17, 175}, {6, 17, 0}, {0, 3, 0}, {1, 18, 0}, {11, 0, 0}};
    test::LogCapture log;
    for (const auto& c : cases)
        EXPECT_EQ(RelayBoard::Position(c.row, c.column), c.position) << c.row << "," << c.column;
    const std::string err = log.Text();
    EXPECT_NE(err.find("Position (176) outside matrix!\n"), std::string::npos);
    EXPECT_NE(err.find("Position (0, 3) outside matrix!\n"), std::string::npos);
    EXPECT_NE(err.find("Position (1, 18) outside matrix!\n"), std::string::npos);
    // The drivers see the same positions in rows of eight: row (p - 1) % 8, column (p - 1) / 8.
    // Position 9 gives 0 and 1; position 175 gives 174 % 8 = 6 and 174 / 8 = 21.
    EXPECT_EQ(RelayBoard::DriverRow(9), 0);
    EXPECT_EQ(RelayBoard::DriverColumn(9), 1);
    EXPECT_EQ(RelayBoard::DriverRow(175), 6);
    EXPECT_EQ(RelayBoard::DriverColumn(175), 21);
}

TEST_F(SwitchTest, DriverSequencesOfRegisterZeroWithAndWithoutBoost)
{
    RelayBoard rb(L"Relayboard1", nullptr, "/dev/spidev0.4", 0);
    EXPECT_EQ(simBoards[0]->Settings().mode, SPI_MODE_1);
    EXPECT_EQ(simBoards[0]->Settings().speed, 1000000u);
    // Takes the recorded writes and leaves the record empty, so each check sees only the writes
    // since the last one.
    auto writes = [&] { return std::exchange(B(0).controlWrites, {}); };

    rb.SetBoost(true);
    // The first argument is the driver row, the second a mask of driver columns. Row 0 with bit 2
    // is position 0 + 8 * 2 + 1 = 17. The result is nonzero when the coil drew current.
    EXPECT_NE(rb.Pulse(0, 1u << 2, true), 0); // position 17 = (7, 1)
    // Boost adds 0x40 to the first three writes, and one more write, 0x0E, takes it away before
    // the drive is released. Without boost a set is 0x04, 0x06, 0x0E, 0x06, 0x00.
    EXPECT_EQ(writes(), (std::vector<std::uint8_t>{0x44, 0x46, 0x4E, 0x0E, 0x06, 0x00}));
    EXPECT_TRUE(B(0).closed[16]);

    rb.SetBoost(false);
    logCapture.Clear();
    rb.Pulse(0, 1u << 2, false);
    EXPECT_EQ(Complaints(), ""); // the reset sense shows both driver bits
    // A reset starts with 0x01 where a set has 0x04. The bits 0x02 and 0x08 are added one after
    // the other and taken away in reverse order, and the last write is 0.
    EXPECT_EQ(writes(), (std::vector<std::uint8_t>{0x01, 0x03, 0x0B, 0x03, 0x00}));
    EXPECT_FALSE(B(0).closed[16]);

    // A set pulse on a coil that draws no current says so.
    B(0).deadCoil[16] = true;
    logCapture.Clear();
    // A dead coil gives 0 and a message that names the drive: row 0 and the column mask 0x00004,
    // which is bit 2.
    EXPECT_EQ(rb.Pulse(0, 1u << 2, true), 0);
    EXPECT_NE(logCapture.Text().find(
                  "Switch relay: No current. row_en=0x00, col_en=0x00004, drive to ON, byte_sense = 0\n"),
              std::string::npos);
}

// The drivers' settling times, on the clock, between the writes of register
// 0: whatever the driver does between two writes, or however late a wait
// returns, each gap is at least what the coils and drivers need.
TEST_F(SwitchTest, DriverWritesKeepTheirSettlingTimes)
{
    using std::chrono::microseconds;
    struct Case {
        const char* name;
        bool boost, set;
        unsigned extraUs;
        std::vector<std::uint8_t> writes;
        // One entry fewer than there are writes. The long wait stands after the third write, when
        // the drive is fully on; the extra pulse time is added to that one alone, so 12000 + 3000
        // gives 15000.
        std::vector<long> minGapUs; // from each write to the next
    };
    const Case cases[] = {
        {"set with boost", true, true, 0, {0x44, 0x46, 0x4E, 0x0E, 0x06, 0x00}, {0, 0, 12000, 100, 1500}},
        {"reset without boost", false, false, 0, {0x01, 0x03, 0x0B, 0x03, 0x00}, {0, 0, 12000, 1500}},
        {"set with a longer pulse", false, true, 3000, {0x04, 0x06, 0x0E, 0x06, 0x00}, {0, 0, 15000, 1500}},
    };
    RelayBoard rb(L"Relayboard1", nullptr, "/dev/spidev0.4", 0);
    // Turns n write times into n - 1 gaps and empties the record, so the next call starts afresh.
    auto gapsUs = [&] {
        const auto times = std::exchange(B(0).controlWriteTimes, {});
        std::vector<long> out;
        for (size_t i = 1; i < times.size(); ++i)
            out.push_back(long(std::chrono::duration_cast<microseconds>(times[i] - times[i - 1]).count()));
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rb.SetBoost(c.boost);
        rb.extraPulseUs = c.extraUs;
        // Both records are cleared after the settings are made, so that they hold nothing but the
        // pulse of this case.
        B(0).controlWrites.clear();
        B(0).controlWriteTimes.clear();
        rb.Pulse(0, 1u << 2, c.set);
        EXPECT_EQ(B(0).controlWrites, c.writes);
        const std::vector<long> gaps = gapsUs();
        // A fatal check, because the loop below uses one index for both lists.
        ASSERT_EQ(gaps.size(), c.minGapUs.size());
        for (size_t i = 0; i < gaps.size(); ++i)
            EXPECT_GE(gaps[i], c.minGapUs[i]) << "after write " << i;
    }
    rb.extraPulseUs = 0;

    // The matrix read: the drivers settle between its two sense levels, and
    // after it before the board's next write.
    B(0).controlWrites.clear();
    B(0).controlWriteTimes.clear();
    rb.ReadStatusMatrix();
    // The pulse train is here only for its single write 0x0A. Without a write after the matrix
    // read, the wait at the end of that read could not be measured.
    ASSERT_EQ(rb.PulseTrain(1, 0), 0);
    EXPECT_EQ(B(0).controlWrites, (std::vector<std::uint8_t>{0x38, 0x00, 0x3C, 0x00, 0x0A}));
    const std::vector<long> gaps = gapsUs();
    ASSERT_EQ(gaps.size(), 4u);
    EXPECT_GE(gaps[1], 14) << "between the sense levels";
    EXPECT_GE(gaps[3], 14) << "after the matrix read";
}

TEST_F(SwitchTest, BoardServiceOperations)
{
    RelayBoard rb(L"Relayboard1", nullptr, "/dev/spidev0.4", 0);
    rb.ResetFlags();
    // Register 6 from both shadows.
    EXPECT_GE(rb.WriteGeneral10(0x155), 0);
    // The register holds the 16-bit part above the 10-bit part, and each write sends both. Writing
    // the lower part leaves the upper at 0xFFFF, its value after ResetFlags; writing 0x1234 above
    // then keeps 0x155 below.
    EXPECT_EQ(B(0).general, (0xFFFFu << 10) | 0x155u);
    EXPECT_GE(rb.WriteGeneral16(0x1234), 0);
    EXPECT_EQ(B(0).general, (0x1234u << 10) | 0x155u);
    std::uint32_t g = 0;
    ASSERT_TRUE(rb.ReadGeneral(g));
    EXPECT_EQ(g, (0x1234u << 10) | 0x155u);

    B(0).controlWrites.clear();
    // Three writes with the drive on, then two with it off, as the arguments 3 and 2 say.
    EXPECT_EQ(rb.PulseTrain(3, 2), 0);
    EXPECT_EQ(B(0).controlWrites, (std::vector<std::uint8_t>{0x0A, 0x0A, 0x0A, 0, 0}));

    // Four positions 8 apart move with one pulse.
    const int before = B(0).pulses;
    // Positions 3, 11, 19 and 27 all lie in driver row 2, in driver columns 0 to 3, which is why a
    // single pulse can reach them together.
    EXPECT_NE(rb.SwitchNow(3, true, true), 0);
    EXPECT_EQ(B(0).pulses, before + 1);
    for (int p : {3, 11, 19, 27})
        EXPECT_TRUE(B(0).closed[p - 1]) << p;
    int row = 0, column = 0;
    // 26 % 10 + 1 = 7 and 26 / 10 = 2.
    RelayBoard::PositionToAddress(27, row, column);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(column, 2);

    logCapture.Clear();
    EXPECT_EQ(rb.SpiTest(), 0);
    rb.PrintVersion();
    const std::string err = logCapture.Text();
    EXPECT_NE(err.find("SPI-Test: 0 errors of 256 read/wrings"), std::string::npos);
    EXPECT_NE(err.find("HW version   : 1 (1 expected)\n"), std::string::npos);
    EXPECT_NE(err.find("CPLD-version : 1\n"), std::string::npos);

    // The information memory: written, read back; a busy memory refuses.
    rb.SetInfo(9, 3, 0x0102);
    EXPECT_TRUE(rb.WriteInfo());
    EXPECT_EQ(B(0).info[0], 9);
    EXPECT_EQ(B(0).info[3], 2);
    // Empties the board object's own copy, so the values checked next can only have come from the
    // memory. The article number is 7402 followed by the variant in four digits.
    rb.SetInfo(0, 0, 0);
    rb.ReadInfo();
    EXPECT_EQ(rb.ArticleNumber(), "74020009");
    EXPECT_EQ(rb.GetSerialNumber(), 0x0102);
    B(0).infoBusy = true;
    EXPECT_FALSE(rb.InfoCommand());
}

TEST_F(SwitchTest, PresenceInfoAndFailingBoards)
{
    // One board without a device node and one that fails its scratch test: both have to end up as
    // not present. The fourth gets its own information bytes, where 0x01, 0x02 reads as serial
    // number 258.
    B(1).fitted = false;    // no device node
    B(2).scratchErrors = 1; // one wrong byte in 256 passes
    B(3).info = {7, 4, 0x01, 0x02, 0, 0, 0, 0};
    K7Switch& s = Make();
    EXPECT_TRUE(s.Board(0)->IsPresent());
    EXPECT_FALSE(s.Board(1)->IsPresent());
    EXPECT_FALSE(s.Board(2)->IsPresent());
    EXPECT_TRUE(s.Board(3)->IsPresent());
    EXPECT_EQ(s.Board(3)->state, Device::kWorking);
    EXPECT_EQ(s.Board(2)->state, Device::kNotWorking);
    EXPECT_NE(startErr.find("Relay Board #1:  74020003 Rev: 2 Snr: 4660"), std::string::npos) << startErr;
    EXPECT_NE(startErr.find("Relay Board #4:  74020007 Rev: 4 Snr: 258"), std::string::npos) << startErr;
    EXPECT_EQ(startErr.find("Relay Board #2"), std::string::npos);
    // The absent boards were never pulsed; the present ones twice per relay.
    EXPECT_EQ(B(1).pulses, 0);
    EXPECT_EQ(B(2).pulses, 0);
    // The coil test sets and resets each relay on its own: 175 * 2 = 350.
    EXPECT_EQ(B(0).pulses, 350);
    EXPECT_EQ(B(3).pulses, 350);

    const std::wstring d = s.GetDescription();
    EXPECT_NE(d.find(L"Relayboard2  not present\n"), std::wstring::npos);
    EXPECT_NE(d.find(L"Relayboard3  not present\n"), std::wstring::npos);
    EXPECT_NE(d.find(L"Relayboard1 Set matrix\n 1 - 0000.0000.0000.0000.00\n"), std::wstring::npos);
    // Row 6 ends one place earlier than row 1 and is padded with a blank, because its column 17
    // would be position 176, which does not exist.
    EXPECT_NE(d.find(L" 6 - 0000.0000.0000.0000.0 \n"), std::wstring::npos);

    // A busy information memory gives zeros and the message.
    B(0).infoBusy = true;
    logCapture.Clear();
    s.Board(0)->ReadInfo();
    EXPECT_TRUE(logCapture.Contains("ERROR: Can't read from flash, busy!")) << logCapture.Text();
    // The values read at the start do not survive a failed read, so the caller gets 0 and not
    // stale data.
    EXPECT_EQ(s.Board(0)->GetVariant(), 0);
    EXPECT_EQ(s.Board(0)->GetSerialNumber(), 0);
}

TEST_F(SwitchTest, CoilTestDisablesADeadRelayAndLogsIt)
{
    // Row 4, column 5 is position 54. It is set before the switch is built, because the coil test
    // at the start is what finds it.
    B(2).deadCoil[RelayBoard::Position(4, 5) - 1] = true;
    K7Switch& s = Make();
    for (int b = 0; b < 4; ++b)
        EXPECT_TRUE(Closed(b).empty()) << b;
    RelayBoard& rb = *s.Board(2);
    const int dead = RelayBoard::Position(4, 5);
    // The dead relay loses its mounted and coil-current flags and keeps only the reading that it
    // is off. The first relay shows what a healthy one carries.
    EXPECT_EQ(rb.flags[dead - 1], RelayBoard::kReadOff);
    EXPECT_EQ(rb.flags[0], RelayBoard::kMounted | RelayBoard::kCoilCurrent | RelayBoard::kReadOff);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, 8);
    // The log counts boards from 1, so board index 2 appears as B3. Row and column are as Position
    // takes them.
    EXPECT_EQ(rows[0].source, "B3 [4,5]");
    EXPECT_EQ(rows[0].text, "Relay error no current through the coil");
    std::wstring d = s.GetDescription();
    // The d stands at column 5 of row 4, the relay without coil current, while the others show 0.
    EXPECT_NE(d.find(L"Relayboard3 Set matrix\n 1 - 0000.0000.0000.0000.00\n 2 - 0000.0000.0000.0000.00\n 3 - "
                     L"0000.0000.0000.0000.00\n 4 - 0000.0d00.0000.0000.00\n"),
              std::wstring::npos);
}

// --- Relay lists onto relays --------------------------------------------------------------

TEST_F(SwitchTest, RelayTypesRouteToBoardsAndTheExternalList)
{
    K7Switch& s = Make();
    struct Case {
        SwitchAddress entry;
        int board, row, column; // -1: no relay of its own
        bool external;
    };
    const Case cases[] = {
        {{SWITCH_KIND_BOARD, 17, 2}, 1, 3, 1, false},
        {{SWITCH_KIND_BOARD, 64, 9}, 3, 10, 16, false},
        {{SWITCH_KIND_BOARD, 1, 4}, 0, 5, 1, false},
        {{SWITCH_KIND_INSTRUMENT, 3, 2}, -1, 0, 0, false},
        {{SWITCH_KIND_EXTERNAL, 7, 3}, -1, 0, 0, true},
        {{SWITCH_KIND_COMMAND, 2, 0}, -1, 0, 0, true},
        {{SWITCH_KIND_BOARD, 0, 0, RELAY_TEST_LOAD_CONNECT}, 0, 3, 17, false},
        {{SWITCH_KIND_BOARD, 0, 0, RELAY_LOAD1}, 0, 4, 17, false},
        {{SWITCH_KIND_BOARD, 0, 0, RELAY_LOAD3}, 0, 5, 17, false},
        {{SWITCH_KIND_BOARD, 0, 6, RELAY_TE_PLUS}, 0, 7, 16, false},
        {{SWITCH_KIND_BOARD, 0, 7, RELAY_TE_MINUS}, 0, 8, 15, false},
        {{SWITCH_KIND_BOARD, 2, 5, RELAY_BOARD_INTERCONNECT}, 2, 6, 0, false},
        {{SWITCH_KIND_BOARD, 9, 4, RELAY_BOARD_ADDRESS, 2, true}, 2, 5, 9, false},
        {{SWITCH_KIND_COMMAND, 0, 0, RELAY_BOARD_ADDRESS, 12, false}, -1, 0, 0, true},
        {{SWITCH_KIND_EXTERNAL, 5, 0, RELAY_BOARD_ADDRESS, 1, true}, -1, 0, 0, false},
        {{SWITCH_KIND_BOARD, 3, 4, RELAY_BOARD_ADDRESS, 4, true}, -1, 0, 0, false}, // board 4: ignored
    };
    POLocker lock(__FILE__, __LINE__);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.ToString());
        FakeAssignment fa;
        FakeCalls calls;
        ScopedSwitchMeasureCalls scoped(calls);
        fa.relays = {c.entry};
        // Each call replaces what the one before had set, so the relay of the previous case must
        // be open again. The second argument true keeps the external bus out of it.
        s.SetRelays(fa.ca(), true);
        std::vector<std::pair<int, int>> expected[4];
        for (int b = 0; b < 4; ++b)
            for (int r = 1; r <= 10; ++r)
                expected[b].emplace_back(r, 0); // before the first optimisation every line is joined
        // An interconnect in column 0 is among the expected joins already and must not be entered
        // twice.
        if (c.board >= 0 && c.column != 0)
            expected[c.board].emplace_back(c.row, c.column);
        for (int b = 0; b < 4; ++b) {
            // The same order as Closed() delivers: by column, then by row.
            std::sort(expected[b].begin(), expected[b].end(),
                      [](auto& x, auto& y) { return x.second != y.second ? x.second < y.second : x.first < y.first; });
            EXPECT_EQ(Closed(b), expected[b]) << "board " << b;
        }
        EXPECT_EQ(s.ExternalList().size(), c.external ? 1u : 0u);
        if (c.external) {
            EXPECT_EQ(s.ExternalList()[0], c.entry);
        }
    }
    // Where electrode 17 on line 2 and electrode 64 on line 9 arrive.
    FakeAssignment fa;
    FakeCalls calls;
    ScopedSwitchMeasureCalls scoped(calls);
    fa.relays = {{SWITCH_KIND_BOARD, 17, 2}, {SWITCH_KIND_BOARD, 64, 9}, {SWITCH_KIND_BOARD, 0, 0, RELAY_LOAD1}};
    s.SetRelays(fa.ca(), true);
    const auto v = View();
    EXPECT_EQ(v.channel[0][0], Board({17}));
    EXPECT_EQ(v.channel[3][1], Board({64}));
    EXPECT_EQ(v.channel[0][1], (SimElectrodes{{SimElectrodeRef::kTestLoad, 3}}));
    EXPECT_TRUE(v.channel[1][0].empty()); // line 4
    EXPECT_TRUE(v.outside[9]);
    EXPECT_TRUE(v.txA.empty());
    EXPECT_EQ(g_asserts, 0);
}

TEST_F(SwitchTest, TestElectrodeModesSwitchTheirColumnsAndCutTheLine)
{
    K7Switch& s = Make();
    POLocker lock(__FILE__, __LINE__);
    s.ClearAll();
    // Board numbers past either end are ignored, and the relays of the real boards stay as they
    // were.
    s.SetRelayAtBoard(4, 1, 1, true); // no such board
    s.SetRelayAtBoard(-1, 1, 1, true);
    RelayList list = {SwitchAddress(SWITCH_KIND_BOARD, 0, 3, RELAY_TE0), SwitchAddress(SWITCH_KIND_BOARD, 0, 4, RELAY_TE_NO_CURRENT)};
    s.SetRelayList(list, 0);
    EXPECT_TRUE(B(0).Closed(4, 15));
    EXPECT_FALSE(B(0).Closed(4, 0));
    EXPECT_FALSE(B(0).Closed(5, 0));
    EXPECT_TRUE(B(1).Closed(4, 0));
    // Electrode 15 now sits on line 3 of board 0 alone: channel 0's second
    // input sees it, channel 4's first input (board 2) does not.
    const auto v = View();
    EXPECT_EQ(v.channel[0][1], Board({15}));
    EXPECT_TRUE(v.channel[4][0].empty());
}

TEST_F(SwitchTest, DefaultRelaysBeforeAndAfterTheFirstOptimisation)
{
    K7Switch& s = Make();
    FakeCalls calls;
    ScopedSwitchMeasureCalls scoped(calls);
    PhaseObjects::CreateInstance();
    // The test keeps the bare pointer to look at the channel slots and leaves the object to
    // PhaseObjects, so it must not be used after DeleteInstance.
    auto* rx = new FakeReceiver(4, 4);
    {
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects::Instance()->SetReceiver(rx);
    }
    FakeAssignment fa;
    // A current pair that is not measured, then two dipoles that share electrode 3. The second
    // dipole reaches over to electrode 20 on the next board, which makes a link necessary.
    fa.setups = {MeasureSetup(1, kUsageA, BoardElectrode(1), kUsageB, BoardElectrode(8), -1, false),
                 MeasureSetup(2, kUsageM, BoardElectrode(2), kUsageN, BoardElectrode(3)),
                 MeasureSetup(3, kUsageM, BoardElectrode(3), kUsageN, BoardElectrode(20))};
    {
        POLocker lock(__FILE__, __LINE__);
        EXPECT_TRUE(s.AllDefaultRelays());
        s.ClearAll();
        s.Apply(true);
        // Ten closed relays are the ten line joins: ClearAll followed by Apply leaves nothing else
        // closed at this stage.
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(Closed(b).size(), 10u) << b;

        s.OptimizeChannelAssignment(*fa.ca());
        EXPECT_FALSE(s.AllDefaultRelays());
        s.SetRelays(fa.ca(), true);
    }
    // Only lines 0 and 1 are joined by default now; the rest is the placement's.
    for (int b = 0; b < 4; ++b) {
        EXPECT_TRUE(B(b).Closed(1, 0) && B(b).Closed(2, 0)) << b;
        for (int r = 3; r <= 10; ++r)
            EXPECT_EQ(B(b).Closed(r, 0), b == 0 && r == 6) << b << " row " << r; // the link for electrode 20
    }
    const auto v = View();
    EXPECT_EQ(v.txA, Board({1}));
    EXPECT_EQ(v.txB, Board({8}));
    EXPECT_EQ(v.channel[0][0], Board({2}));
    EXPECT_EQ(v.channel[0][1], Board({3}));
    EXPECT_EQ(v.channel[1][0], Board({3}));
    EXPECT_EQ(v.channel[1][1], Board({20}));
    EXPECT_TRUE(v.channel[2][0].empty());
    EXPECT_EQ(rx->channels[0]->GetChannelSlot().setup, SetupId(2));
    EXPECT_EQ(rx->channels[1]->GetChannelSlot().index, 1);
    // A channel that received no dipole has -1 as its slot index, which tells it from slot 0.
    EXPECT_EQ(rx->channels[2]->GetChannelSlot().index, -1);
    PhaseObjects::DeleteInstance();
}

// --- Channel optimisation --------------------------------------------------------------------

class OptimizeTest : public SwitchTest {
protected:
    void SetUp() override
    {
        Make();
        PhaseObjects::CreateInstance();
    }
    // Runs before the fixture's destructor, so the receiver is gone by the time the switch is
    // destroyed.
    void TearDown() override { PhaseObjects::DeleteInstance(); }
    // A second call within a test replaces the receiver, and pointers from earlier calls should no
    // longer be used.
    FakeReceiver* Receiver(int detected, int usable)
    {
        auto* rx = new FakeReceiver(detected, usable);
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects::Instance()->SetReceiver(rx);
        return rx;
    }
    std::string Optimize(FakeAssignment& fa)
    {
        ScopedSwitchMeasureCalls scoped(calls);
        POLocker lock(__FILE__, __LINE__);
        // Cleared just before the call, so the text returned holds only what this one optimisation
        // complained about.
        logCapture.Clear();
        sw->OptimizeChannelAssignment(*fa.ca());
        return Complaints();
    }
    FakeCalls calls;
};

TEST_F(OptimizeTest, TablesByChannelCountAndOnlyUsableChannels)
{
    struct Case {
        int detected, usable, configuration;
        std::vector<int> channels; // allocations handed over, in table order
    };
    // The number detected picks the smallest table that fits (5 takes the one for 8); the number
    // usable then drops entries from it. With 8 detected and 6 usable, channels 6 and 7 go and the
    // rest keep their order.
    const Case cases[] = {
        {3, 3, 4, {0, 1, 2}},
        {4, 4, 4, {0, 1, 2, 3}},
        {5, 5, 8, {0, 4, 1, 2, 3}},
        {8, 6, 8, {0, 4, 1, 5, 2, 3}},
        {12, 12, 12, {0, 8, 4, 1, 9, 5, 2, 10, 6, 3, 11, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detected);
        FakeReceiver* rx = Receiver(c.detected, c.usable);
        rx->channels[1]->installed = 0; // a channel that is not present takes no dipole
        calls.poles = 3;
        FakeAssignment fa;
        fa.setups = {MeasureSetup(1, kUsageM, BoardElectrode(2), kUsageN, BoardElectrode(3))};
        Optimize(fa);
        EXPECT_EQ(placement.configuration, c.configuration);
        EXPECT_EQ(placement.poleMode, 3);
        std::vector<int> got;
        for (const auto& a : placement.allocations)
            got.push_back(a.channel);
        // Channel 1 is marked as not installed in each case, so it is taken out of the listed
        // order.
        std::vector<int> want;
        for (int ch : c.channels)
            if (ch != 1)
                want.push_back(ch);
        EXPECT_EQ(got, want);
    }
    // The 8-channel table's last pair ends outside the relay boards.
    EXPECT_EQ(K7Switch::AllocationTable(8).back(), (ChannelAllocation{1, 3, 9, 4, 2, 7}));
}

TEST_F(OptimizeTest, CountsCyclesAndTotals)
{
    Receiver(4, 4);
    FakeAssignment fa;
    // Six dipoles on electrodes 1 and 2 up to 11 and 12, all on the first board, so that no links
    // swell the relay list.
    for (int i = 0; i < 6; ++i)
        fa.setups.push_back(MeasureSetup(i, kUsageM, BoardElectrode(2 * i + 1), kUsageN, BoardElectrode(2 * i + 2)));
    fa.relays = {SwitchAddress(SWITCH_KIND_BOARD, 40, 5)}; // stale entries go
    fa.extra = RelayList{SwitchAddress(SWITCH_KIND_COMMAND, 1, 0)};
    Optimize(fa);
    EXPECT_EQ(fa.expectedCycles, 2); // ceil(6 / 4)
    EXPECT_EQ(fa.cycles, 1);
    EXPECT_EQ(fa.placed, 4);
    EXPECT_EQ(fa.freeChannels, 0);
    EXPECT_EQ(fa.missed, 0); // min(0 free, 2 remaining)
    EXPECT_EQ(fa.slotResets, 1);
    // Four dipoles of two electrodes make eight entries, and the extra command makes nine. The
    // stale entry for electrode 40 would have made it ten.
    ASSERT_EQ(fa.relays.size(), 9u); // four dipoles, then the extra command
    EXPECT_EQ(fa.relays.back(), SwitchAddress(SWITCH_KIND_COMMAND, 1, 0));
    EXPECT_EQ(fa.channels.size(), 4u);
    // TakeNewMeasure now answers false, so the expected count stays at 2 while the cycles done go
    // up.
    Optimize(fa); // the same measure again: no new expected cycles
    EXPECT_EQ(fa.expectedCycles, 2);
    EXPECT_EQ(fa.cycles, 2);
}

TEST_F(OptimizeTest, InvalidChannelsNoChannelsAndMissingElectrodes)
{
    {
        // Every set-up asks for channel 20 of a 12-channel receiver.
        Receiver(12, 12);
        FakeAssignment fa;
        fa.setups = {MeasureSetup(0, kUsageA, BoardElectrode(1), kUsageB, BoardElectrode(10), -1, false),
                     MeasureSetup(1, kUsageM, BoardElectrode(2), kUsageN, BoardElectrode(3), 20),
                     MeasureSetup(2, kUsageM, BoardElectrode(4), kUsageN, BoardElectrode(5), 20)};
        fa.extra = RelayList{SwitchAddress(SWITCH_KIND_COMMAND, 1, 0)};
        const std::string out = Optimize(fa);
        EXPECT_EQ(out, "**** requested channel not valid 20 max=12\n**** requested channel not valid 20 max=12\n");
        EXPECT_EQ(fa.relays, (RelayList{SwitchAddress(SWITCH_KIND_BOARD, 1, 0), SwitchAddress(SWITCH_KIND_BOARD, 10, 1)}));
        EXPECT_EQ(fa.cycles, 0);
        EXPECT_TRUE(sw->AllDefaultRelays());
    }
    {
        Receiver(0, 0);
        FakeAssignment fa;
        fa.setups = {MeasureSetup(1, kUsageM, BoardElectrode(2), kUsageN, BoardElectrode(3))};
        EXPECT_EQ(Optimize(fa), "switch: No channels installed\n");
        // Without a single detected channel the list is left empty, and a message is the only
        // sign.
        EXPECT_TRUE(fa.relays.empty());
    }
    {
        // Channels detected but none usable, and a set-up for any channel:
        // the expected count stays as it is.
        Receiver(4, 0);
        FakeAssignment fa;
        fa.setups = {MeasureSetup(1, kUsageM, BoardElectrode(2), kUsageN, BoardElectrode(3))};
        Optimize(fa);
        EXPECT_EQ(fa.expectedCycles, 0);
        // The mark for a new measure is used up even though no expected cycles could be worked
        // out, and the cycle still counts.
        EXPECT_FALSE(fa.newMeasure);
        EXPECT_EQ(fa.cycles, 1);
    }
    {
        // A current electrode the task does not know is not routed.
        Receiver(4, 4);
        FakeAssignment fa;
        SwitchElectrode missing;
        fa.setups = {MeasureSetup(0, kUsageA, BoardElectrode(1), kUsageB, missing, -1, false)};
        const std::string out = Optimize(fa);
        EXPECT_NE(out.find("**** current electrode B not found"), std::string::npos);
        EXPECT_EQ(fa.relays, (RelayList{SwitchAddress(SWITCH_KIND_BOARD, 1, 0)}));
    }
    {
        // Counted repetitions keep only the extra commands.
        FakeAssignment fa;
        // No set-ups are given, and the receiver of the block above is still in place. The old
        // entry for electrode 1 must go, so the list is rebuilt here too.
        fa.mode = 2;
        fa.relays = {SwitchAddress(SWITCH_KIND_BOARD, 1, 0)};
        fa.extra = RelayList{SwitchAddress(SWITCH_KIND_COMMAND, 1, 0)};
        Optimize(fa);
        EXPECT_EQ(fa.relays, (RelayList{SwitchAddress(SWITCH_KIND_COMMAND, 1, 0)}));
    }
}

// --- Pulses and read-back ---------------------------------------------------------------------

TEST_F(SwitchTest, FiveRelaysOfOneDriverRowFireTwoPulses)
{
    K7Switch& s = Make();
    RelayBoard& rb = *s.Board(1);
    const int before = B(1).pulses;
    rb.Apply(); // everything is where it should be: no pulse at all
    EXPECT_EQ(B(1).pulses, before);
    for (int col = 0; col < 5; ++col)
        rb.SetWanted(1 + 8 * col, false); // driver row 0, columns 0..4
    rb.Apply();
    // Four relays fit into one pulse and the fifth needs another, although all five share a driver
    // row.
    EXPECT_EQ(B(1).pulses, before + 2);
    for (int col = 0; col < 5; ++col)
        EXPECT_TRUE(B(1).closed[8 * col]);
    // Apply reads the matrix back and updates the flags: each relay now reads as on and none
    // carries the error flag.
    for (int col = 0; col < 5; ++col)
        EXPECT_EQ(rb.flags[8 * col] & (RelayBoard::kReadOn | RelayBoard::kError), RelayBoard::kReadOn);
}

TEST_F(SwitchTest, AStuckRelayIsReportedLoggedFourTimesAndStopsTheMeasure)
{
    K7Switch& s = Make();
    const int pos = RelayBoard::Position(3, 1); // electrode 17 on line 2
    // Set only after the start. The coil still draws current, so the relay counts as mounted and
    // is expected to move; only the read-back can show that its contact did not.
    B(1).stuck[pos - 1] = true;
    FakeCalls calls;
    ScopedSwitchMeasureCalls scoped(calls);
    FakeAssignment fa;
    fa.relays = {SwitchAddress(SWITCH_KIND_BOARD, 17, 2)};
    POLocker lock(__FILE__, __LINE__);
    for (int i = 0; i < 5; ++i) {
        try {
            s.SetRelays(fa.ca(), true);
            // Does not end the test, so the remaining rounds still run and the counts below stay
            // meaningful.
            ADD_FAILURE() << "no error for the stuck relay";
        } catch (const SwitchError& e) {
            EXPECT_EQ(e.kind, SWITCH_KIND_BOARD);
            // The exception counts board and row from 0, unlike the log, which calls the same
            // relay B2 [3,1].
            EXPECT_EQ(e.address, 1);
            EXPECT_EQ(e.row, 2);
        }
    }
    // All five failures are counted, but the log takes only the first four, so a lasting fault
    // does not flood it. The exception comes every time regardless.
    EXPECT_EQ(s.Board(1)->ReportCount(pos), 5);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& r : rows) {
        EXPECT_EQ(r.text, "Relay expected ON - is OFF");
        EXPECT_EQ(r.source.substr(0, 9), "B2 [3,1] ");
    }
    // The list is made anew by each check. Otherwise the fifth round would leave five entries
    // here.
    ASSERT_EQ(s.LastFaults().size(), 1u);
    EXPECT_EQ(s.LastFaults()[0], (RelayStatus{1, 2, 1, RelayBoard::kMounted | RelayBoard::kCoilCurrent | RelayBoard::kWantedOn |
                                                        RelayBoard::kReadOff | RelayBoard::kError}));
    EXPECT_TRUE(View().channel[0][0].empty());
}

// --- Service operations ---------------------------------------------------------------------

TEST_F(SwitchTest, StatusRecordsOfThePresentBoards)
{
    // With boards 1 and 3 gone, records come from boards 0 and 2 only: 2 * 175 = 350, without gaps
    // for the absent ones.
    B(1).fitted = false;
    B(3).fitted = false;
    K7Switch& s = Make();
    POLocker lock(__FILE__, __LINE__);
    RelayList list = {SwitchAddress(SWITCH_KIND_BOARD, 33, 6)};
    s.SetRelayList(list, 0);
    RelayStatusList out;
    s.GetRelayStatus(out);
    ASSERT_EQ(out.size(), 350u);
    for (int i = 0; i < 350; ++i) {
        EXPECT_EQ(out[i].board, i < 175 ? 0 : 2);
        EXPECT_EQ(out[i].row, (i % 175) % 10);
        EXPECT_EQ(out[i].column, (i % 175) / 10);
    }
    EXPECT_EQ(out[175 + 16].state, RelayBoard::kMounted | RelayBoard::kCoilCurrent | RelayBoard::kWantedOn |
                                       RelayBoard::kReadOn); // board 2, row 6, column 1

    RelayStatusList again;
    s.TestInit(again);
    EXPECT_EQ(again.size(), 350u);
    EXPECT_TRUE(Closed(2).empty()); // the coil test leaves every relay off
}

TEST_F(SwitchTest, RelayListsAccumulateAndSingleReads)
{
    K7Switch& s = Make();
    POLocker lock(__FILE__, __LINE__);
    RelayList first = {SwitchAddress(SWITCH_KIND_BOARD, 5, 0, RELAY_BOARD_ADDRESS, 1, true)};
    RelayList second = {SwitchAddress(SWITCH_KIND_BOARD, 6, 1, RELAY_BOARD_ADDRESS, 1, true)};
    // SetRelayList adds to what is already wanted, where SetRelays starts over, so both relays are
    // closed at the end. As ClearAll was not called, the line joins of board 1 stay open too.
    s.SetRelayList(first, 2000000);
    s.SetRelayList(second, 0);
    EXPECT_EQ(Closed(1), (std::vector<std::pair<int, int>>{{1, 5}, {2, 6}}));
    // The extra pulse time holds for one call. The second call passed 0 and so replaced the long
    // time of the first.
    EXPECT_EQ(s.Board(1)->extraPulseUs, 0u);

    RelayStatusList out;
    // Only the first entry gives a record. Position 1 is passed over, board 4 does not exist, and
    // the last entry is not of the type RELAY_BOARD_ADDRESS.
    RelayList check = {SwitchAddress(SWITCH_KIND_BOARD, 5, 0, RELAY_BOARD_ADDRESS, 1),
                       SwitchAddress(SWITCH_KIND_BOARD, 0, 0, RELAY_BOARD_ADDRESS, 0), // position 1
                       SwitchAddress(SWITCH_KIND_BOARD, 1, 0, RELAY_BOARD_ADDRESS, 4),
                       SwitchAddress(SWITCH_KIND_BOARD, 6, 1, RELAY_STANDARD, 1)};
    s.TestCheckRelays(check, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (RelayStatus{1, 0, 5, RelayBoard::kMounted | RelayBoard::kCoilCurrent | RelayBoard::kWantedOn |
                                               RelayBoard::kReadOn}));

    s.SetBoost(true);
    s.TestSetAllRelays(true);
    EXPECT_EQ(Closed(3).size(), 175u);
    EXPECT_EQ(B(3).controlWrites.back(), 0);
    // 0x4E occurs only in a boosted set, so finding it shows that SetBoost reached the boards. The
    // last write is 0, which leaves the drivers switched off.
    EXPECT_NE(std::find(B(3).controlWrites.begin(), B(3).controlWrites.end(), 0x4E), B(3).controlWrites.end());
    s.TestSetAllRelays(false);
    EXPECT_TRUE(Closed(3).empty());
}

// --- External bus and contact test -------------------------------------------------------------

TEST_F(OptimizeTest, ExternalBusGetsItsListAndItsErrorsPass)
{
    RecordingBus bus;
    ScopedSwitchMeasureCalls scoped(calls);
    POLocker lock(__FILE__, __LINE__);
    // The bus is a local object that PhaseObjects only points to, so it is taken out again before
    // the test ends.
    PhaseObjects::Instance()->UseActiveBus(&bus);
    FakeAssignment fa;
    fa.relays = {SwitchAddress(SWITCH_KIND_EXTERNAL, 70, 2), SwitchAddress(SWITCH_KIND_BOARD, 3, 3),
                 SwitchAddress(SWITCH_KIND_EXTERNAL, 71, 3)};
    sw->SetRelays(fa.ca(), false);
    ASSERT_EQ(bus.selected.size(), 1u);
    EXPECT_EQ(bus.selected[0], (RelayList{SwitchAddress(SWITCH_KIND_EXTERNAL, 70, 2), SwitchAddress(SWITCH_KIND_EXTERNAL, 71, 3)}));
    // With true only the relay boards are switched, and the bus gets nothing. The count therefore
    // stays at 1 until the next call with false.
    sw->SetRelays(fa.ca(), true);
    EXPECT_EQ(bus.selected.size(), 1u);
    fa.relays.clear();
    sw->SetRelays(fa.ca(), false); // an empty list is sent too
    EXPECT_EQ(bus.selected.size(), 2u);
    EXPECT_TRUE(bus.selected[1].empty());
    EXPECT_TRUE(sw->CheckExternalBusReady());
    bus.fail = true;
    EXPECT_THROW(sw->CheckExternalBusReady(), SwitchError);

    // The number 12 travels in the board field of a command entry. Such an entry has no relay on
    // the boards and goes to the external bus with the next SetRelays.
    sw->SetBoardAddressRelay(fa.ca(), 12);
    EXPECT_EQ(fa.relays, (RelayList{SwitchAddress(SWITCH_KIND_COMMAND, 0, 0, RELAY_BOARD_ADDRESS, 12, false)}));
    sw->SetRelays(fa.ca(), false);
    EXPECT_EQ(bus.selected.back(), fa.relays);

    sw->ElectrodeTestStart(fa.ca());
    sw->ElectrodeTestStop(fa.ca());
    EXPECT_EQ(bus.testStarts, 1);
    EXPECT_EQ(bus.testStops, 1);
    PhaseObjects::Instance()->UseActiveBus(nullptr);
}

TEST_F(OptimizeTest, ContactTestRoutesTheFocusAgainstAllOthers)
{
    RecordingBus bus;
    ScopedSwitchMeasureCalls scoped(calls);
    // The instrument lock comes before the lock on the phase objects. Code that needs both should
    // keep to one order, since two threads taking them in opposite orders could block each other.
    InstrumentLocker ilock(__FILE__, __LINE__);
    POLocker lock(__FILE__, __LINE__);
    PhaseObjects::Instance()->UseActiveBus(&bus);

    SwitchElectrode c1;
    c1.electrode = ElectrodeId(100);
    c1.address = SwitchAddress(SWITCH_KIND_INSTRUMENT, TERMINAL_C1, -1);
    c1.onC1 = c1.usableA = c1.usableB = true;
    // Copied from c1, so its C1 mark has to be removed as well as the C2 mark set.
    SwitchElectrode c2 = c1;
    c2.electrode = ElectrodeId(101);
    c2.address = SwitchAddress(SWITCH_KIND_INSTRUMENT, TERMINAL_C2, -1);
    c2.onC1 = false;
    c2.onC2 = true;
    SwitchElectrode ext;
    ext.electrode = ElectrodeId(102);
    ext.address = SwitchAddress(SWITCH_KIND_EXTERNAL, 3, -1);
    ext.usableA = ext.usableB = true;
    // Electrode 6 may not serve as B, so it is missing from the list below. The external electrode
    // is missing as well, because its bus looks after it.
    calls.spread = {BoardElectrode(18), BoardElectrode(5), BoardElectrode(6, true, false), c1, c2, ext};

    FakeAssignment fa;
    sw->ElectrodeTestSetFocus(fa.ca(), const_cast<Electrode*>(ElectrodeId(18)));
    EXPECT_EQ(fa.relays, (RelayList{SwitchAddress(SWITCH_KIND_BOARD, 18, 0), SwitchAddress(SWITCH_KIND_BOARD, 5, 1),
                                    SwitchAddress(SWITCH_KIND_INSTRUMENT, TERMINAL_C1, 1),
                                    SwitchAddress(SWITCH_KIND_INSTRUMENT, TERMINAL_C2, 1),
                                    SwitchAddress(SWITCH_KIND_BOARD, 0, 0, RELAY_BOARD_ADDRESS, 1, false)}));
    ASSERT_EQ(bus.testElectrodes.size(), 1u);
    EXPECT_EQ(bus.testElectrodes[0].first, 0);
    EXPECT_EQ(bus.testElectrodes[0].second, SwitchAddress(SWITCH_KIND_BOARD, 18, 0));
    sw->SetRelays(fa.ca(), true);
    // Line 0 is cut behind the focus's board, away from the terminals.
    EXPECT_FALSE(B(1).Closed(1, 0));
    EXPECT_TRUE(B(0).Closed(1, 0));
    const auto v = View();
    EXPECT_EQ(v.txA, Board({18}));
    EXPECT_EQ(v.txB, Board({5}));

    // An external focus is connected by its bus only.
    sw->ElectrodeTestSetFocus(fa.ca(), const_cast<Electrode*>(ElectrodeId(102)));
    for (const auto& e : fa.relays)
        EXPECT_NE(e.m_kind, SWITCH_KIND_EXTERNAL);
    EXPECT_EQ(bus.testElectrodes.back().second, SwitchAddress(SWITCH_KIND_EXTERNAL, 3, 0));
    PhaseObjects::Instance()->UseActiveBus(nullptr);
}

} // namespace
} // namespace korvalin

namespace korvalin {
namespace {

// What selector units connect comes in on the outside segment of its line.
TEST(SimSwitchConnections, SelectorElectrodesArriveOnTheirLinesOutside)
{
    testing::SelectorLine line(2);
    VM4096Control vm{testing::SelectorLine::kPath, false};
    ASSERT_EQ(vm.rebootDevice(2), 0);
    ASSERT_EQ(vm.ConnectElectrode(CN_P11, 5), 0);
    ASSERT_EQ(vm.ConnectElectrode(CN_C2, 70), 0);

    sim::SimSwitchState state;
    // With eight channels, channel 7 has its second input on the outside segment, so the
    // selector's electrode can be seen without closing a board relay.
    state.receiverChannels = 8;
    // The chain belongs to line, so the shared pointer gets a deleter that does nothing. The state
    // is declared after line and is thus destroyed before it.
    state.selectors = std::shared_ptr<const sim::SimSelectorChain>(&line.chain, [](const sim::SimSelectorChain*) {});
    auto v = state.Connections();
    const SimElectrodes ext5 = {{SimElectrodeRef::kExternal, 5}};
    const SimElectrodes ext70 = {{SimElectrodeRef::kExternal, 70}};
    EXPECT_EQ(v.channel[7][1], ext5); // channel 7's second input is outside, line 2
    EXPECT_EQ(v.outsideElectrodes[1], ext70);
    EXPECT_TRUE(v.txB.empty()); // no interconnect closed yet
    for (auto& b : state.boards)
        b.closed[1] = true; // (row 2, column 0): line 1 through every board
    v = state.Connections();
    EXPECT_EQ(v.txB, ext70);
    EXPECT_TRUE(v.outside[1]);
    EXPECT_FALSE(v.outside[2]);
}

// The sonde's mode, as the driver sets it, chooses which of its electrodes
// stand on the instrument's lines: C1 line 0, C2 line 1, P1 the even and P2
// the odd lines above.
TEST(SimSwitchConnections, TheSondeModeSwitchesItsElectrodesOntoTheLines)
{
    testing::SelectorLine line(0);
    line.chain.SetSonde(true);
    VM4096Control vm{testing::SelectorLine::kPath, true};
    ASSERT_EQ(vm.rebootDevice(1), 0);
    sim::SimSwitchState state;
    state.selectors = std::shared_ptr<const sim::SimSelectorChain>(&line.chain, [](const sim::SimSelectorChain*) {});
    const auto ext = [](int e) { return SimElectrodes{{SimElectrodeRef::kExternal, e}}; };
    // Each row gives the electrode number expected on C1, C2, P1 and P2 for one mode. Modes 0 and
    // 5 connect nothing, and mode 4 only the two potential electrodes. Mode 7 comes last because
    // the check after the loop relies on it.
    const struct {
        int mode;
        int c1, c2, p1, p2; // 0: nothing on the line
    } cases[] = {
        {0, 0, 0, 0, 0}, {5, 0, 0, 0, 0}, {4, 0, 0, 2, 7}, {8, 1, 6, 3, 7}, {9, 1, 6, 4, 5}, {7, 1, 6, 2, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(vm.SetSondeMode(c.mode), 0);
        const auto v = state.Connections();
        EXPECT_EQ(v.outsideElectrodes[0], c.c1 ? ext(c.c1) : SimElectrodes{});
        EXPECT_EQ(v.outsideElectrodes[1], c.c2 ? ext(c.c2) : SimElectrodes{});
        for (int l = 2; l < 10; l += 2) {
            EXPECT_EQ(v.outsideElectrodes[l], c.p1 ? ext(c.p1) : SimElectrodes{}) << l;
            EXPECT_EQ(v.outsideElectrodes[l + 1], c.p2 ? ext(c.p2) : SimElectrodes{}) << l + 1;
        }
    }
    // The same chain as selector units, left in mode 7: the sonde's wiring is gone.
    line.chain.SetSonde(false);
    EXPECT_TRUE(state.Connections().outsideElectrodes[0].empty());
}

// Extender electrodes reach the connector only along closed bypass relays.
TEST(SimSwitchConnections, ExtenderElectrodesReachTheConnectorThroughTheirBypasses)
{
    testing::ExtenderLine line({1, 2});
    ASSERT_EQ(line.port.SetRelay(SwitchAddress(SWITCH_KIND_EXTERNAL, 70, 3), true, false), 0);  // unit 2, board 0
    ASSERT_EQ(line.port.SetRelay(SwitchAddress(SWITCH_KIND_EXTERNAL, 5, 2), false, false), 0);  // unit 1, board 0
    ASSERT_EQ(line.port.SetRelay(SwitchAddress(SWITCH_KIND_EXTERNAL, 40, 4), false, false), 0); // board 2, no path

    sim::SimSwitchState state;
    // As with the selector chain, the units belong to line, and the deleter leaves them alone.
    state.extenders = std::shared_ptr<const sim::SimExtenderUnits>(&line.units, [](const sim::SimExtenderUnits*) {});
    const auto v = state.Connections();
    EXPECT_EQ(v.outsideElectrodes[3], (SimElectrodes{{SimElectrodeRef::kExternal, 70}}));
    EXPECT_EQ(v.outsideElectrodes[2], (SimElectrodes{{SimElectrodeRef::kExternal, 5}}));
    EXPECT_TRUE(v.outsideElectrodes[4].empty());
}

} // namespace
} // namespace korvalin
