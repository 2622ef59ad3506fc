// The extender bus against simulated extender units: discovery, battery
// checks before measuring, relay selections, the contact-test arrangement,
// the switching notices, and the worker's measure-mode keep-alive.

#include "core/sync.h"
#include "hw/hw_log.h"
#include "hw/rs485bus.h"
#include "support/extender_line.h"
#include "support/fake_answerer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace korvalin {
namespace {

using testing::ControlWrites;
using testing::ExtenderLine;
using Place = sim::SimExtenderUnits::Place;

// Idle for the line's clock driver while it waits: the bus worker's clock
// waits then pass.
template <class F>
bool Eventually(F cond, int ms = 5000) {
    ClockIdleScope idle;
    // The limit is real time, not the simulated clock. The condition is tested before the limit,
    // so it is tried at least once, and a success during the last sleep still counts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

SwitchAddress Ext(int n, int row, bool on = true) { return SwitchAddress(SWITCH_KIND_EXTERNAL, n, row, 0, 0, on); }

// Gives the buses their active bus as the phase objects would.
class FakeHost : public BusHost {
public:
    // m_prev is the last member, so the host is published in the seam only after the mutex and
    // m_bus are ready; a worker calling in at once finds both set up.
    explicit FakeHost(ICommunicationBus* bus) : m_bus(bus), m_prev(g_busHostSeam.Set(this)) {}
    ~FakeHost() override { g_busHostSeam.Set(m_prev); }
    void WithActiveBus(const std::function<void(ICommunicationBus*)>& fn) override {
        // Held for the whole call, so uses of the bus through the host are serialised. It is
        // recursive so that fn may come back in on the same thread.
        std::lock_guard<std::recursive_mutex> lk(m_mutex);
        fn(m_bus);
    }
    void SelectRs485Line() override { ++lineSelections; }
    std::atomic<int> lineSelections{0};

private:
    std::recursive_mutex m_mutex;
    ICommunicationBus* m_bus;
    BusHost* m_prev;
};

// A worker that notes the switching notices every worker gets.
class NoticeRecorder : public ZelWorker<NoticeRecorder> {
public:
    static constexpr const wchar_t* kName = L"NoticeRecorder";
    NoticeRecorder() : ZelWorker(kName) {}
    bool ThreadFunc() override {
        // Its destructor sets the flag on whichever way ThreadFunc is left. The thread is then
        // still on its way out, which is why NoticeScope waits for the worker list too.
        struct Done {
            ~Done() { s_finished = true; }
        } done;
        while (running) {
            Message* m = nullptr;
            // The short wait lets the loop look at running again when no message comes, so a stop
            // is noticed in a quiet bus.
            if (GetMessage(&m, 10) && m) {
                if (m->type == MSG_ELECTRODE_TEST_START || m->type == MSG_ELECTRODE_TEST_STOP) {
                    std::lock_guard<std::mutex> lk(s_mutex);
                    s_seen.push_back(m->type);
                }
                // A message taken from the queue belongs to the worker, so those of other types
                // are deleted as well.
                delete m;
            }
        }
        return true;
    }
    static std::vector<int> Seen() {
        std::lock_guard<std::mutex> lk(s_mutex);
        return s_seen;
    }
    static void Clear() {
        std::lock_guard<std::mutex> lk(s_mutex);
        s_seen.clear();
    }
    // Static, so the notes can be read without reaching the worker object and survive its
    // deletion; the price is that each run has to clear them first.
    inline static std::mutex s_mutex;
    inline static std::vector<int> s_seen;
    inline static std::atomic<bool> s_finished{false};
};

// Runs the recorder for a scope; it waits on the clock in force, so it lives
// inside the test's line and ends before it.
struct NoticeScope {
    NoticeScope() {
        NoticeRecorder::Clear();
        // Reset before the worker starts: a true left from an earlier run would end the
        // destructor's first wait at once.
        NoticeRecorder::s_finished = false;
        NoticeRecorder::Connect(0, 0);
    }
    ~NoticeScope() {
        NoticeRecorder::Disconnect();
        Eventually([] { return NoticeRecorder::s_finished.load(); });
        // Gone from the worker list: the object is deleted and waits on no clock.
        Eventually([] {
            std::lock_guard<std::recursive_mutex> lk(g_workerThreadsLock);
            for (const ZelThread* t : g_workerThreads)
                if (t->GetName() == NoticeRecorder::kName)
                    return false;
            return true;
        });
    }
};

class ExtenderBus : public ::testing::Test {
protected:
    void SetUp() override {
        NoticeRecorder::Clear();
        // Answers each question with the current value of answer, so a test chooses accept or stop
        // by setting that field before it calls the bus.
        answerer = std::make_unique<test::FakeAnswerer>([this](const wxString& text, int buttons) {
            questions.push_back(text);
            EXPECT_EQ(buttons, 3);
            return answer;
        });
    }
    // The answerer's lambda writes to questions, which is destroyed before answerer in member
    // order, so it is removed here while the fixture is still whole.
    void TearDown() override { answerer.reset(); }

    // The notices seen once the recorder has taken them all.
    std::vector<int> Notices(size_t expected) {
        // If too few notices arrive, the wait runs out and the short list is returned, so the
        // caller's comparison shows what is missing.
        Eventually([&] { return NoticeRecorder::Seen().size() >= expected; }, 2000);
        return NoticeRecorder::Seen();
    }

    std::unique_ptr<test::FakeAnswerer> answerer;
    std::vector<wxString> questions;
    int answer = MEASURE_ERROR_ACCEPT;
};

TEST_F(ExtenderBus, DiscoverNeedsAUnitPer64Electrodes) {
    // One unit covers electrodes 1 to 64, so 65 is the first number that needs two.
    ExtenderLine line({1});
    Rs485Bus bus;
    try {
        bus.Discover(Ext(65, 0));
        FAIL() << "one unit passed for electrode 65";
    } catch (const ExtenderMissingException& e) {
        EXPECT_TRUE(e.text.StartsWith("DU Ruvozeve missing. 1 of 2 unit(s) found")) << e.text;
    }
    EXPECT_FALSE(bus.IsEnabled()) << "a bus with units missing must not be used";

    // Addresses that aren't on the extender are no error: Discover just returns false and leaves
    // the bus disabled.
    EXPECT_FALSE(bus.Discover(SwitchAddress(SWITCH_KIND_BOARD, 5, 0)));
    EXPECT_FALSE(bus.IsEnabled());
    EXPECT_FALSE(bus.Discover(SwitchAddress()));
}

TEST_F(ExtenderBus, DiscoverLogsTheUnitsFound) {
    ExtenderLine line({1, 2});
    // Only unit 2 is given a charge; the 80% expected for unit 1 is what the simulated unit starts
    // with.
    line.units.SetBattery(2, 12000, 55);
    std::vector<std::pair<std::string, std::string>> rows;
    const HwLogSink sink = [&](int type, const std::string& id, const std::string& text) {
        EXPECT_EQ(type, 8);
        rows.emplace_back(id, text);
    };
    const HwLogSink* prev = g_hwLogSinkSeam.Set(&sink);
    Rs485Bus bus;
    EXPECT_TRUE(bus.Discover(Ext(65, 0)));
    // Restored before the first ASSERT, which would return from the test and leave the seam
    // pointing at a local that is gone.
    g_hwLogSinkSeam.Set(prev);
    EXPECT_TRUE(bus.IsEnabled());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, "DU Ruvozeve units: 2 found\n");
    EXPECT_EQ(rows[0].second, "DU Ruvozeve units: 2 (#1: 80% #2: 55%)");
}

struct BatteryCase {
    std::vector<int> charges; // per unit, from 1
    bool asked;
    bool critical;
};

TEST_F(ExtenderBus, BatteryThresholdsBeforeMeasuring) {
    // The question starts below 15%: 15 passes silently and 14 asks. A unit at 0% is critical
    // wherever it stands in the list.
    const BatteryCase cases[] = {
        {{15}, false, false},
        {{14}, true, false},
        {{50, 14}, true, false},
        {{10, 0}, false, true},
        {{0, 10}, false, true},
    };
    for (const BatteryCase& c : cases) {
        std::vector<int> addresses;
        for (size_t i = 0; i < c.charges.size(); ++i)
            addresses.push_back(static_cast<int>(i + 1));
        // A new line for each case, so the reset counts start from zero.
        ExtenderLine line(addresses);
        for (size_t i = 0; i < c.charges.size(); ++i)
            line.units.SetBattery(static_cast<int>(i + 1), 12000, c.charges[i]);
        questions.clear();
        Rs485Bus bus;
        if (c.critical) {
            try {
                bus.Prepare();
                ADD_FAILURE() << "no critical exception";
            } catch (const ExtenderBatteryCriticalException& e) {
                // Each critical case has exactly one empty unit, and units are numbered from 1:
                // {10, 0} must name unit 2 and {0, 10} unit 1.
                const int unit = c.charges[0] == 0 ? 1 : 2;
                EXPECT_EQ(e.value, unit);
                EXPECT_EQ(e.text, wxString::Format("Battery critically low for Extender unit %d: 0%%", unit));
            }
            // The exception comes before any unit has been reset.
            EXPECT_EQ(line.units.Resets(1), 0);
        } else {
            bus.Prepare();
            EXPECT_EQ(line.units.Resets(1), 1) << "accepted: the units are reset";
        }
        // Critical cases expect no question either: with {10, 0} the 10% alone would ask, but the
        // empty unit ends the check first.
        ASSERT_EQ(questions.size(), c.asked ? 1u : 0u) << c.charges[0];
        if (c.asked) {
            EXPECT_NE(questions[0].find("Battery low for Extender unit"), wxString::npos);
        }
    }
}

TEST_F(ExtenderBus, RefusedLowBatteryStopsBeforeTheReset) {
    ExtenderLine line({1, 2});
    line.units.SetBattery(1, 11000, 3);
    line.units.SetBattery(2, 11000, 12);
    // Both units are below the limit, yet they share one text, in unit order and without a line
    // break at the end. Refusing turns that text into the exception.
    answer = MEASURE_ERROR_STOP;
    Rs485Bus bus;
    try {
        bus.Prepare();
        FAIL() << "no exception";
    } catch (const ExtenderBatteryLowException& e) {
        EXPECT_EQ(e.text, "Battery low for Extender unit 1: 3%\nBattery low for Extender unit 2: 12%");
    }
    EXPECT_EQ(line.units.Resets(1), 0);
}

TEST_F(ExtenderBus, SelectionsOpenThePreviousOneFirst) {
    ExtenderLine line({1});
    Rs485Bus bus;
    ASSERT_TRUE(bus.Discover(Ext(20, 0)));
    // The list is changed in place: sorted by electrode, freed of duplicates, and returned with
    // m_on false, as the bus would need it to open the same relays later.
    RelayList relays = {Ext(17, 3), Ext(5, 2), Ext(5, 2)};
    bus.SelectElectrodes(relays, 0);
    ASSERT_EQ(relays.size(), 2u) << "the duplicate is set once";
    EXPECT_EQ(relays[0].m_address, 5);
    for (const SwitchAddress& r : relays)
        EXPECT_FALSE(r.m_on);
    // Places are board, column, row. Electrode 5 on row 2 is one relay, {0, 2, 5}. Electrode 17 is
    // the first on board 1, so besides its own relay {1, 3, 1} it needs the path relay {0, 3, 0}
    // in the same column.
    const std::vector<Place> closed = {{0, 2, 5}, {0, 3, 0}, {1, 3, 1}};
    // Both sides are sorted because the order in which the unit lists its closed relays doesn't
    // matter here.
    auto sorted = [](std::vector<Place> v) {
        std::sort(v.begin(), v.end(), [](const Place& a, const Place& b) {
            return std::tie(a.board, a.column, a.row) < std::tie(b.board, b.column, b.row);
        });
        return v;
    };
    EXPECT_EQ(sorted(line.units.ClosedRelays(1)), sorted(closed));

    // Forgets the requests of the first selection, so that only those of the second are counted.
    line.units.ClearRequests();
    RelayList again = {Ext(17, 3), Ext(5, 2)};
    bus.SelectElectrodes(again, 0);
    EXPECT_EQ(sorted(line.units.ClosedRelays(1)), sorted(closed));
    std::vector<int> controls = ControlWrites(line.units.Requests(), 1);
    // Open e5, open e17's path and e17, then close them again.
    std::vector<int> firsts;
    // Keeps just the two values that tell opening from closing. Three relays give three 11s before
    // three 14s: even an identical selection is opened completely before it is closed again.
    for (int c : controls)
        if (c == 11 || c == 14)
            firsts.push_back(c);
    EXPECT_EQ(firsts, (std::vector<int>{11, 11, 11, 14, 14, 14}));

    RelayList none;
    // With nothing to close, the call still opens the previous relays and forgets them.
    bus.SelectElectrodes(none, 0);
    EXPECT_TRUE(line.units.ClosedRelays(1).empty());
    EXPECT_TRUE(bus.SwitchedRelays().empty());
}

TEST_F(ExtenderBus, SwitchingNoticesAlwaysClose) {
    ExtenderLine line({1});
    NoticeScope scope;
    Rs485Bus bus;
    ASSERT_TRUE(bus.Discover(Ext(3, 0)));
    RelayList none;
    bus.SelectElectrodes(none, 0); // ends early: still closed
    // The recorder keeps only the start and stop notices, so these are exactly that pair, in
    // order.
    EXPECT_EQ(Notices(2), (std::vector<int>{53, 54}));

    // Both earlier notices have arrived by now, so none can slip into the second check. There the
    // relay fails to switch and the call throws, but the stop notice must follow all the same;
    // otherwise listeners would stay paused.
    NoticeRecorder::Clear();
    line.units.SetStuckRelay(1, 0, 1, 3);
    RelayList relays = {Ext(3, 1)};
    try {
        bus.SelectElectrodes(relays, 0);
        FAIL() << "a stuck relay passed";
    } catch (const SwitchError& e) {
        EXPECT_EQ(e.kind, 2);
        EXPECT_EQ(e.address, 3);
        EXPECT_EQ(e.row, 1);
        EXPECT_EQ(e.text, "Failed to set relay in Extender. R1 C2\n");
    }
    EXPECT_EQ(Notices(2), (std::vector<int>{53, 54}));
}

TEST_F(ExtenderBus, DisabledBusDoesNothing) {
    ExtenderLine line({1});
    NoticeScope scope;
    Rs485Bus bus;
    // Discover hasn't been called, so the bus is off: the calls report success, nothing goes over
    // the line and no notice is sent.
    RelayList relays = {Ext(3, 1)};
    EXPECT_EQ(bus.SelectElectrodes(relays, 0), 0);
    EXPECT_EQ(bus.ElectrodeTestStart(), 0);
    EXPECT_EQ(bus.ConnectTestElectrode(0, Ext(3, 0)), 0);
    EXPECT_TRUE(bus.CheckReady());
    EXPECT_TRUE(line.units.Requests().empty());
    EXPECT_TRUE(NoticeRecorder::Seen().empty());
}

TEST_F(ExtenderBus, CheckReadyThrowsOncePerError) {
    Rs485Bus bus;
    // Enabled by hand, as the test is only about the stored error and needs no units on a line.
    bus.SetEnabled(true);
    bus.SetError(0);
    EXPECT_TRUE(bus.CheckReady());
    // The stored result is handed out once: the first check throws and clears it, so the next one
    // passes.
    bus.ReportResult(-3);
    EXPECT_THROW(bus.CheckReady(), SwitchError);
    EXPECT_TRUE(bus.CheckReady());
}

TEST_F(ExtenderBus, ContactTestArrangement) {
    ExtenderLine line({1});
    Rs485Bus bus;
    ASSERT_TRUE(bus.Discover(Ext(3, 0)));
    bus.ElectrodeTestStart();
    // 68 relays: 4 boards with 17 places each, the 16 electrodes of a board and its row 0. This
    // puts all electrodes on the common line.
    EXPECT_EQ(line.units.ClosedRelays(1).size(), 4u * 17u);

    // The tested electrode changes from column 1, the common line, to column 0; the others stay
    // where they are.
    bus.ConnectTestElectrode(0, Ext(3, 0));
    EXPECT_EQ(bus.TestElectrode(), 3);
    EXPECT_TRUE(line.units.RelayClosed(1, 0, 0, 3));
    EXPECT_FALSE(line.units.RelayClosed(1, 0, 1, 3));

    // Moving on first returns electrode 3 to the common line, so only one electrode is under test
    // at a time.
    bus.ConnectTestElectrode(0, Ext(4, 0));
    EXPECT_TRUE(line.units.RelayClosed(1, 0, 1, 3)) << "back on the common line";
    EXPECT_FALSE(line.units.RelayClosed(1, 0, 0, 3));
    EXPECT_TRUE(line.units.RelayClosed(1, 0, 0, 4));

    line.units.ClearRequests();
    bus.ConnectTestElectrode(1, Ext(5, 0));
    EXPECT_TRUE(line.units.Requests().empty()) << "other modes belong to the selector bus";
    EXPECT_EQ(bus.TestElectrode(), 4);

    // In mode 0 an address that isn't on the extender means that no extender electrode is tested:
    // 4 goes back to the common line and the number becomes -1.
    bus.ConnectTestElectrode(0, SwitchAddress(SWITCH_KIND_BOARD, 4, 0));
    EXPECT_EQ(bus.TestElectrode(), -1);
    EXPECT_TRUE(line.units.RelayClosed(1, 0, 1, 4));

    bus.ElectrodeTestStop();
    EXPECT_EQ(line.units.ClosedRelays(1).size(), 4u * 17u) << "stop switches nothing";
    bus.Prepare();
    EXPECT_TRUE(line.units.ClosedRelays(1).empty()) << "the reset opens them";
}

TEST_F(ExtenderBus, StatusTexts) {
    {
        // The inner scope ends this line before the one without units is set up.
        ExtenderLine line({1});
        line.units.SetBattery(1, 12600, 80);
        Rs485Bus bus;
        EXPECT_EQ(bus.GetStatusText(), "NQExtender:\nID: 1 | Batt. 80% (12600mV)\n");
        bus.AddHeader("x");
        EXPECT_EQ(bus.GetHeaderText(), "NQExtender:\nx");
        EXPECT_EQ(bus.GetPortText(), "/dev/ttyS2");
    }
    ExtenderLine line(std::vector<int>{});
    Rs485Bus bus;
    EXPECT_EQ(bus.GetStatusText(), "NQExtender:\nNo DU Ruvozeve units found");
}

TEST_F(ExtenderBus, WorkerKeepsMeasureModeAliveAndPollsWhenIdle) {
    ExtenderLine line({1});
    {
        Rs485Bus bus;
        // The host is installed before the worker starts and, being declared after the bus, is
        // gone before the bus is destroyed.
        FakeHost host(&bus);
        Rs485Bus::Connect(0, 0);
        ASSERT_EQ(Rs485Bus::Instance(), &bus);
        // Idle: the first poll scans at once and publishes the status lines.
        ASSERT_TRUE(Eventually([&] { return !bus.GetHeaderText().empty(); }));
        EXPECT_EQ(bus.GetHeaderText(), "NQExtender:\nID:  1|12600 mV|80%\n");

        Rs485Bus::PostMessage(new Message(MSG_MEASURING_STARTED));
        ASSERT_TRUE(Eventually([&] { return line.units.MeasureMode(1) == 1; }));
        // Two more writes are awaited, since the first could belong to the start of measuring and
        // would not prove a repeat.
        const int before = line.units.MeasureModeWrites();
        ASSERT_TRUE(Eventually([&] { return line.units.MeasureModeWrites() >= before + 2; }, 10000))
            << "no keep-alive every 5 s";

        // While relays are switched the measure mode is left alone.
        // The line's driver moves the clock only while the worker waits on it
        // again, so a move after a post or a jump shows that the worker has
        // taken the message or run through the time (with nothing left on the line).
        auto movedOn = [&] {
            const auto from = line.clock.Now();
            return Eventually([&] { return line.clock.Now() > from; });
        };
        Rs485Bus::PostMessage(new Message(MSG_ELECTRODE_TEST_START));
        ASSERT_TRUE(movedOn());
        const int paused = line.units.MeasureModeWrites();
        // Eleven seconds cover two keep-alive periods of 5 s. At most one further write is
        // allowed, for one that was already due when the count was taken.
        line.clock.Advance(std::chrono::seconds(11));
        ASSERT_TRUE(movedOn());
        EXPECT_LE(line.units.MeasureModeWrites(), paused + 1);
        Rs485Bus::PostMessage(new Message(MSG_ELECTRODE_TEST_STOP));
        // The count is taken after the post, so a write may already be in it; waiting for another
        // one works either way because the keep-alive repeats.
        const int resumed = line.units.MeasureModeWrites();
        ASSERT_TRUE(Eventually([&] { return line.units.MeasureModeWrites() > resumed; }, 10000));

        Rs485Bus::PostMessage(new Message(MSG_MEASURING_STOPPED));
        ASSERT_TRUE(Eventually([&] { return line.units.MeasureMode(1) == 0; }));
        Rs485Bus::Disconnect();
        EXPECT_EQ(Rs485Bus::Instance(), nullptr);
    }
}

TEST_F(ExtenderBus, BusGoesSafelyWhileItsWorkerRuns) {
    ExtenderLine line({1});
    // On the heap so that it can be destroyed in mid-test, while the line and the host are still
    // there and Disconnect hasn't been called.
    auto bus = std::make_unique<Rs485Bus>();
    FakeHost host(bus.get());
    Rs485Bus::Connect(0, 0);
    ASSERT_TRUE(Eventually([&] { return !bus->GetHeaderText().empty(); }));
    bus.reset(); // stops the worker and waits for it
    EXPECT_TRUE(Eventually([] { return Rs485Thread::Instance() == nullptr; }));
}

}  // namespace
}  // namespace korvalin
