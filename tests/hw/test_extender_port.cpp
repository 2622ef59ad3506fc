// The extender port against simulated extender units on a real
// pseudo-terminal: counting, relay steps with read-back and bypass paths,
// resets, the dump, and exchanges from several threads at once.

#include "core/config_keys.h"
#include "hw/communication_bus.h"
#include "hw/extender_port.h"
#include "hw/hw_log.h"
#include "hw/modbus_client.h"
#include "said.h"
#include "support/extender_line.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace korvalin {
namespace {

using testing::ControlWrites;
using testing::ExtenderLine;
using Place = sim::SimExtenderUnits::Place;

// Builds the address of an external electrode; passing false for on asks for the relay to be
// opened.
SwitchAddress Electrode(int n, int row, bool on = true) {
    return SwitchAddress(SWITCH_KIND_EXTERNAL, n, row, RELAY_STANDARD, 0, on);
}

struct CountCase {
    std::vector<int> addresses;
    int count;
};

// Found by the test library through the namespace of CountCase; it makes a failing case readable
// instead of printing raw bytes.
void PrintTo(const CountCase& c, std::ostream* os)
{
    *os << c.addresses.size() << " units, count " << c.count;
}

class ExtenderCount : public ::testing::TestWithParam<CountCase> {};

// Counting stops at the first address that does not answer, so a gap hides everything behind it:
// units 1, 2 and 4 count as 2, and a lone unit 2 counts as 0.
TEST_P(ExtenderCount, CountsAndScansUpToTheFirstSilentAddress) {
    ExtenderLine line(GetParam().addresses);
    line.units.SetBattery(1, 12400, 77);
    EXPECT_EQ(line.port.CountExtenders(), GetParam().count);
    std::vector<ExtenderInfo> units = line.port.ScanExtenders();
    ASSERT_EQ(units.size(), static_cast<size_t>(GetParam().count));
    for (size_t i = 0; i < units.size(); ++i)
        EXPECT_EQ(units[i].address, i + 1);
    if (!units.empty()) {
        EXPECT_EQ(units[0].millivolts, 12400);
        EXPECT_EQ(units[0].percent, 77);
    }
    // The silent address itself has to be asked, hence the + 1. With units 1, 2 and 4, address 3
    // may be polled but 4 may not.
    for (const auto& r : line.units.Requests())
        EXPECT_LE(r.unit, GetParam().count + 1) << "a unit beyond the first silent one was polled";
}

INSTANTIATE_TEST_SUITE_P(Units, ExtenderCount,
                         ::testing::Values(CountCase{{1}, 1}, CountCase{{1, 2}, 2}, CountCase{{1, 2, 3, 4}, 4},
                                           CountCase{{1, 2, 4}, 2}, CountCase{{2}, 0}));

TEST(ExtenderPort, RelayNames) {
    RelayName k = modbus_relay_name(2, 3, 5);
    EXPECT_EQ(k.name, "k54");
    EXPECT_EQ(k.mux, 6);
    EXPECT_EQ(k.row_sel, 5);
    EXPECT_EQ(k.board, 2);
    // The board in the result can differ from the one passed: 3 goes in and 0 comes out.
    EXPECT_EQ(modbus_relay_name(3, 4, 17).board, 0);
    // Positions without a relay give the name "-" instead of failing: the pair 5 and 17, the
    // second argument at 10 or -1, and the third at 18.
    EXPECT_EQ(modbus_relay_name(0, 5, 17).name, "-");
    EXPECT_EQ(modbus_relay_name(0, 10, 1).name, "-");
    EXPECT_EQ(modbus_relay_name(0, 0, 18).name, "-");
    EXPECT_EQ(modbus_relay_name(0, -1, 1).name, "-");
}

TEST(ExtenderPort, DecodesStatusAndTestResults) {
    // Voltage and charge are each the sum of two registers: 6000 + 6100 = 12100 and 40 + 39 = 79.
    uint16_t regs[9] = {0, 0, 0, 6000, 0, 40, 6100, 0, 39};
    ExtenderInfo i = modbus_decode_status(3, regs);
    EXPECT_EQ(i.millivolts, 12100);
    EXPECT_EQ(i.percent, 79);
    // 0xFFFF + 1 is 65536, which would be 0 in 16 bits. The sum is held at 0xFFFF instead.
    uint16_t big[9] = {0, 0, 0, 0xFFFF, 0, 0xFFFF, 2, 0, 1};
    EXPECT_EQ(modbus_decode_status(1, big).percent, 0xFFFF) << "a sum beyond 16 bits must not wrap to empty";
    // Exactly one of the two bits must be set: 0x80 reads as 1 and 0x40 as 2. Both or neither is
    // no valid reading and gives 0.
    EXPECT_EQ(modbus_decode_test_result(0x80), 1);
    EXPECT_EQ(modbus_decode_test_result(0x40), 2);
    EXPECT_EQ(modbus_decode_test_result(0xC0), 0);
    EXPECT_EQ(modbus_decode_test_result(0x00), 0);
    const uint16_t words[4] = {0x80, 0x80, 0x40, 0x80};
    // Several boards give a result only if they agree. The first two words are both 0x80 and give
    // 1; the third, 0x40, disagrees and turns the answer into 0.
    EXPECT_EQ(modbus_decode_test_results(words, 0, 2), 1);
    EXPECT_EQ(modbus_decode_test_results(words, 0, 3), 0);
}

// Electrode, the bypass blocks written before the electrode's own (unit,
// first register, quantity), and the relays closed afterwards.
struct BypassCase {
    int electrode;
    std::vector<std::tuple<int, int, int>> bypassWrites;
    std::vector<std::pair<int, Place>> closed;
};

TEST(ExtenderPort, BypassPathsThroughEarlierBoards) {
    // A board carries 16 electrodes and a unit four boards. Electrode 17 is column 1 on board 1,
    // reached through column 0 of board 0. Electrode 65 is the first of unit 2, so all four boards
    // of unit 1 are bypassed. Each board has a block of 5 registers from 40 on, so those four go
    // out in one write of 20.
    const BypassCase cases[] = {
        {1, {}, {{1, {0, 2, 1}}}},
        {17, {{1, 40, 5}}, {{1, {0, 2, 0}}, {1, {1, 2, 1}}}},
        {65,
         {{1, 40, 20}},
         {{1, {0, 2, 0}}, {1, {1, 2, 0}}, {1, {2, 2, 0}}, {1, {3, 2, 0}}, {2, {0, 2, 1}}}},
    };
    for (const BypassCase& c : cases) {
        ExtenderLine line({1, 2});
        ASSERT_EQ(line.port.SetRelay(Electrode(c.electrode, 2), true, false), 0) << c.electrode;
        std::vector<std::tuple<int, int, int>> firstWrites;
        // Keeps only the writes that close relays; the other control writes of each step would
        // hide the order of the path.
        for (const auto& r : line.units.Requests())
            if (r.fc == 16 && !r.values.empty() && r.values[0] == extender_reg::kCtrlClose)
                firstWrites.emplace_back(r.unit, r.address, r.quantity);
        ASSERT_FALSE(firstWrites.empty());
        // The path is closed before the electrode, so the last closing write is the electrode's
        // and what remains is the bypass.
        firstWrites.pop_back(); // the electrode's own relay
        EXPECT_EQ(firstWrites, c.bypassWrites) << c.electrode;
        std::vector<std::pair<int, Place>> closed;
        for (int u = 1; u <= 2; ++u)
            for (const Place& p : line.units.ClosedRelays(u))
                closed.emplace_back(u, p);
        EXPECT_EQ(closed, c.closed) << c.electrode;

        // Off opens the bypass path too.
        ASSERT_EQ(line.port.SetRelay(Electrode(c.electrode, 2, false), true, false), 0);
        // Both units are checked because the path for electrode 65 lies in unit 1 while its own
        // relay is in unit 2.
        EXPECT_TRUE(line.units.ClosedRelays(1).empty());
        EXPECT_TRUE(line.units.ClosedRelays(2).empty());
    }
}

TEST(ExtenderPort, RelayStepSequence) {
    ExtenderLine line({1});
    // Electrode 20 lies on board (20 - 1) / 16 = 1 in column (20 - 1) % 16 + 1 = 4. The first
    // false leaves out the bypass path, so only this one relay is switched.
    ASSERT_EQ(line.port.SetRelay(Electrode(20, 3), false, false), 0);
    // The closing write comes first and the release with 0 last. The read-back is the third of the
    // four requests, so the release is sent only after the result has been read.
    EXPECT_EQ(ControlWrites(line.units.Requests(), 1), (std::vector<int>{14, 40, 0}));
    const auto rq = line.units.Requests();
    ASSERT_EQ(rq.size(), 4u);
    // Blocks start at register 40 and are 5 long, so board 1 begins at 40 + 5 = 45.
    EXPECT_EQ(rq[0].address, 45); // board 1's block
    EXPECT_EQ(rq[2].fc, 3);
    EXPECT_EQ(rq[2].address, 60);
    EXPECT_TRUE(line.units.RelayClosed(1, 1, 3, 4));
}

TEST(ExtenderPort, ReadBackFailures) {
    {
        // A test word with both bits set: the step fails without a release write.
        ExtenderLine line({1});
        line.units.SetTestResultOverride(1, 0, 0xC0);
        EXPECT_EQ(line.port.SetRelay(Electrode(2, 0), false, false), -1);
        EXPECT_EQ(ControlWrites(line.units.Requests(), 1), (std::vector<int>{14, 40}));
    }
    {
        // A stuck relay reads back open after closing.
        ExtenderLine line({1});
        line.units.SetStuckRelay(1, 0, 0, 2);
        test::LogCapture log;
        EXPECT_EQ(line.port.SetRelay(Electrode(2, 0), false, false), -1);
        // 64 is 0x40, which decodes to 2, while a closed relay has to read as 1.
        EXPECT_EQ(test::LevelOf(log, "error: 100 | Test result expected: 1 got: [64, 0, 0, 0]"), wxLOG_Error)
            << log.Text();
    }
    {
        // A bypass board that disagrees fails the bypass step.
        ExtenderLine line({1});
        // Electrode 40 is column 8 on board 2, so its path runs through column 0 of boards 0 and
        // 1. The stuck relay is the one on board 1.
        line.units.SetStuckRelay(1, 1, 1, 0);
        EXPECT_EQ(line.port.SetRelay(Electrode(40, 1), true, false), -1);
        EXPECT_FALSE(line.units.RelayClosed(1, 2, 1, 8)) << "the electrode goes on only after its path";
    }
    {
        // Corrupted answers count as failures; the retry gets through.
        ExtenderLine line({1});
        // Two bad answers are fewer than the retries can absorb, so the call still ends in success
        // and the relay is closed.
        line.units.CorruptNextAnswers(2);
        EXPECT_EQ(line.port.SetRelayRetry(Electrode(3, 0), false, 5, false), 0);
        EXPECT_TRUE(line.units.RelayClosed(1, 0, 0, 3));
    }
}

TEST(ExtenderPort, RetryGivesUpAfterItsWindow) {
    ExtenderLine line({1});
    // The relay never closes, so each try fails and only the end of the window can stop the loop.
    line.units.SetStuckRelay(1, 0, 0, 2);
    const auto start = line.clock.Now();
    test::LogCapture log;
    EXPECT_EQ(line.port.SetRelayRetry(Electrode(2, 0), false, 5, false), -1);
    // Measured on the line's own clock, the one the retry window runs on.
    EXPECT_GE(line.clock.Now() - start, std::chrono::seconds(30));
    // Thousands of tries inside the window, one line: the terminal is not
    // flooded while the bus keeps trying.
    EXPECT_EQ(log.Count("error: 100 | Test result expected: 1 got: [64, 0, 0, 0]"), 1u);
}

TEST(ExtenderPort, InvalidPositionIsRefusedWithoutTraffic) {
    ExtenderLine line({1});
    EXPECT_EQ(line.port.SetRelay(Electrode(5, 10), true, false), MBC_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(line.port.SetRelay(Electrode(0, 1), false, false), MBC_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(line.port.SetRelayRetry(Electrode(5, -1), false, 5, false), MBC_ERROR_INVALID_ARGUMENT);
    // Covers all three calls, the retrying one included: a bad row or electrode number is turned
    // down before anything is sent.
    EXPECT_TRUE(line.units.Requests().empty());
}

TEST(ExtenderPort, AllRelaysOfARowAndColumnCommands) {
    ExtenderLine line({1, 2});
    line.port.SetAllRelaysRow(1);
    for (int u = 1; u <= 2; ++u) {
        std::vector<Place> closed = line.units.ClosedRelays(u);
        // Four boards with 17 relays in the row: columns 1 to 16 for electrodes and column 0 for
        // the bypass.
        EXPECT_EQ(closed.size(), 4u * 17u) << u;
        for (const Place& p : closed)
            EXPECT_EQ(p.row, 1);
    }
}

TEST(ExtenderPort, AllRelaysRowReportsTheFailingColumn) {
    ExtenderLine line({1});
    // 0xC0 has both result bits set, so board 3 never gives a valid reading and the row command
    // cannot get past its check.
    line.units.SetTestResultOverride(1, 3, 0xC0);
    try {
        line.port.SetAllRelaysRow(4);
        FAIL() << "no throw";
    } catch (const SwitchError& e) {
        // The error carries address 0, while its text counts one lower and says C-1.
        EXPECT_EQ(e.address, 0);
        EXPECT_EQ(e.row, 4);
        EXPECT_EQ(e.text, "Failed to set relay in Extender. R4 C-1\n");
    }
}

TEST(ExtenderPort, AllRelaysRowWithoutUnitsOnlyCounts) {
    ExtenderLine line(std::vector<int>{});
    line.port.SetAllRelaysRow(1);
    // Function 3 is a read. With no unit found, no write may follow the count.
    for (const auto& r : line.units.Requests())
        EXPECT_EQ(r.fc, 3);
}

TEST(ExtenderPort, MeasureModeIsABroadcast) {
    ExtenderLine line({1, 2});
    EXPECT_EQ(line.port.SetMeasureMode(true), 0);
    // Nobody answers a broadcast, so the call returns without knowing whether the units have
    // received it. The wait is needed before the request and the mode are looked at.
    ASSERT_TRUE(line.units.WaitForRequests(1, 1000));
    EXPECT_EQ(line.units.Requests()[0].unit, 0);
    EXPECT_EQ(line.units.MeasureMode(1), 1);
}

TEST(ExtenderPort, ResetOpensEveryRelayAndRetriesWithBoost) {
    ExtenderLine line({1, 2});
    ASSERT_EQ(line.port.SetRelayRetry(Electrode(3, 0), false, 5, false), 0);
    // Unit 2 opens its relays only after one boost, so the first reset is not enough for it and
    // the retry has to be taken.
    line.units.SetBoostsNeeded(2, 1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(line.port.ResetExtendersOff(), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[BROADCAST RESET OFF] EXTENDERS: 2"), std::string::npos);
    EXPECT_NE(out.find("Retry Extender 2 with boost"), std::string::npos);
    EXPECT_TRUE(line.units.ClosedRelays(1).empty());
    bool boosted = false;
    // Looks for the boost as a write to register 92 of unit 2. Each match sets the flag anew, so
    // the last such write has to carry the single value 3.
    for (const auto& r : line.units.Requests())
        if (r.unit == 2 && r.fc == 16 && r.address == 92)
            boosted = r.values == std::vector<uint16_t>{3};
    EXPECT_TRUE(boosted);
}

TEST(ExtenderPort, ResetFailures) {
    {
        ExtenderLine line({1});
        // More boosts than the reset will try, so it has to give up and throw.
        line.units.SetBoostsNeeded(1, 100);
        EXPECT_THROW(
            {
                try {
                    line.port.ResetExtendersOn();
                } catch (const SwitchError& e) {
                    EXPECT_EQ(e.text, "Failed prepare Extender.\n");
                    // Thrown again so that the enclosing EXPECT_THROW still sees the exception
                    // after its text has been checked.
                    throw;
                }
            },
            SwitchError);
    }
    {
        // A unit that never answers during the reset is skipped with a
        // measuring-log row, and the others still get theirs.
        ExtenderLine line({1, 2});
        line.units.SetSilentDuringReset(1, true);
        std::vector<std::string> rows;
        const HwLogSink sink = [&](int type, const std::string& id, const std::string& text) {
            EXPECT_EQ(type, 8);
            rows.push_back(id + ": " + text);
        };
        // The seam keeps a pointer to the local sink, so the former one has to be put back before
        // the block ends.
        const HwLogSink* previous = g_hwLogSinkSeam.Set(&sink);
        ::testing::internal::CaptureStdout();
        // A skipped unit does not make the reset fail: the result is still 0 and the only trace is
        // the log row.
        EXPECT_EQ(line.port.ResetExtendersOff(), 0);
        ::testing::internal::GetCapturedStdout();
        g_hwLogSinkSeam.Set(previous);
        EXPECT_EQ(line.units.Resets(2), 1);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], "Extender 1: Extender 1 did not answer during reset OFF; skipped");
    }
}

// A relay exchange that times out leaves a measuring-log row naming the
// failure, the unit and the register, with the dump switched off.
TEST(ExtenderPort, RelayTimeoutLeavesAMeasuringLogRow) {
    ExtenderLine line({1});
    // The unit answers the count first and goes silent afterwards, so the row below belongs to the
    // relay exchange and not to a failed count.
    ASSERT_EQ(line.port.CountExtenders(), 1);
    line.units.SetSilent(1, true);
    std::vector<std::string> rows;
    const HwLogSink sink = [&](int, const std::string&, const std::string& text) { rows.push_back(text); };
    const HwLogSink* previous = g_hwLogSinkSeam.Set(&sink);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(line.port.SetRelay(Electrode(2, 0), false, false), MBC_ERROR_TIMEOUT);
    const std::string out = ::testing::internal::GetCapturedStdout();
    g_hwLogSinkSeam.Set(previous);
    ASSERT_EQ(rows.size(), 1u);
    // Compares only the beginning of the row: rfind from position 0 gives 0 just when the text
    // starts with this. Electrode 2 is on board 0, hence register 40.
    EXPECT_EQ(rows[0].rfind("Extender unit 1 register 40: Timeout error (code: -3) | Failed to set relay - REL Name: k", 0),
              0u)
        << rows[0];
    EXPECT_EQ(out.find("[RS485]"), std::string::npos) << "the dump stays off";
}

// An exchange is a request and its answer on a shared line. If two threads mixed them, one would
// read the other's answer; that would show up as a wrong unit count or a failed relay step.
TEST(ExtenderPort, ExchangesFromSeveralThreadsDoNotInterleave) {
    ExtenderLine line({1, 2});
    std::atomic<bool> stop{false};
    std::atomic<int> pollFailures{0};
    std::thread poller([&] {
        // The port's lines reach the log at once, not in a later test.
        AttachThreadToLog();
        while (!stop) {
            // Both units have to be found on every scan, even while relays are being switched.
            if (line.port.ScanExtenders().size() != 2)
                ++pollFailures;
            line.port.SetMeasureMode(true);
        }
    });
    // A plain int is enough, as only this thread touches it; pollFailures is written by the poller
    // and is therefore atomic.
    int failures = 0;
    for (int i = 1; i <= 16; ++i)
        if (line.port.SetRelay(Electrode(i, 0), false, false) != 0)
            ++failures;
    stop = true;
    poller.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(pollFailures.load(), 0);
    // Electrodes 1 to 16 fill board 0 of unit 1, and without bypass no other relay is closed.
    EXPECT_EQ(line.units.ClosedRelays(1).size(), 16u);
}

TEST(ExtenderPort, DumpGoesToTheConfiguredFolderOnly) {
    namespace fs = std::filesystem;
    // The process number keeps test runs side by side from sharing a folder. It is removed first,
    // so that finding it later means the dump created it.
    const fs::path dir = fs::temp_directory_path() / ("korvalin_dump_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    WriteConfig(keys::kDebugDumpModbus, false);
    WriteConfig(keys::kDebugDumpModbusDirPath, wxString::FromUTF8(dir.string().c_str()));
    ::testing::internal::CaptureStdout();
    modbus_report_error(-3, "quiet");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // With the dump off, not even the folder may be created.
    EXPECT_FALSE(fs::exists(dir));

    WriteConfig(keys::kDebugDumpModbus, true);
    ::testing::internal::CaptureStdout();
    modbus_report_error(-3, "context text");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[RS485] Error: Timeout error (code: -3) | context text\n");
    const std::string path = modbus_dump_file_path();
    EXPECT_EQ(fs::path(path).parent_path(), dir);
    EXPECT_EQ(fs::path(path).filename().string().rfind("modbus_dump_", 0), 0u);
    std::ifstream in(path);
    std::string row;
    std::getline(in, row);
    EXPECT_EQ(row.front(), '[');
    // The file row holds the same text as the terminal, behind a bracketed part whose content is
    // left unchecked.
    EXPECT_NE(row.find("], [RS485] Error: Timeout error (code: -3) | context text"), std::string::npos);

    // Without a folder nothing lands in the working directory.
    const fs::path cwdFile = fs::current_path() / fs::path(path).filename();
    WriteConfig(keys::kDebugDumpModbusDirPath, "");
    ::testing::internal::CaptureStdout();
    modbus_report_error(-5, "x");
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(cwdFile));
    EXPECT_EQ(modbus_dump_file_path(), "");

    // The configuration outlives the test, so the dump is switched off again for those that
    // follow.
    WriteConfig(keys::kDebugDumpModbus, false);
    fs::remove_all(dir);
}

TEST(ExtenderPort, ErrorTexts) {
    EXPECT_STREQ(modbus_error_text(-1), "Invalid argument error");
    EXPECT_STREQ(modbus_error_text(-5), "CRC error");
    EXPECT_STREQ(modbus_error_text(-8), "Invalid request error");
    // A code without a text of its own still gives a usable string, never a null pointer.
    EXPECT_STREQ(modbus_error_text(2), "Unknown error");
}

TEST(ExtenderPort, PortWithoutRs485ModeIsUsedAndSaysSoOnce) {
    // A line whose RS-485 ioctls fail, as on a plain UART.
    testing::ExtenderLine line({1});
    line.backend.SetSerialRs485(line.kPath, false);
    ExtenderPort& port = line.port;
    test::LogCapture log;
    EXPECT_EQ(port.CountExtenders(), 1);
    port.ReopenPort();
    // Counting has to work again after the reopen, where the mode is refused a second time. The
    // notice is still expected only once.
    EXPECT_EQ(port.CountExtenders(), 1);
    const std::string notice = std::string("RS485 mode not available on ") + line.kPath;
    EXPECT_EQ(log.Count(notice), 1u) << log.Text();
    EXPECT_EQ(test::LevelOf(log, notice), wxLOG_Warning);
    EXPECT_FALSE(log.Contains("RS485 mode enabled")) << log.Text();
}

// A line whose settings cannot be applied is not used: the open fails and no
// descriptor is published.
TEST(ExtenderPort, PortWhoseLineCannotBeSetIsNotUsed) {
    test::LogCapture log;
    // tcgetattr on /dev/null fails with ENOTTY, so the open itself succeeds and the failure comes
    // from setting up the line.
    ExtenderPort port("/dev/null"); // opens, but is no terminal
    EXPECT_EQ(port.OpenPort("/dev/null", EXTENDER_BAUD), -1);
    // Callers reading Fd() must not find a number for a line that was never set up.
    EXPECT_EQ(port.Fd(), -1);
    // The call that failed, with the system's text.
    EXPECT_EQ(test::LevelOf(log, "tcgetattr: " + ErrnoText(ENOTTY)), wxLOG_Error) << log.Text();
}

}  // namespace
}  // namespace korvalin
