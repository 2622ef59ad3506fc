// The multimeter link against the simulated SCPI meter on a loopback port:
// enabling, connecting with its retries, the initialisation and function
// commands, readings and their mean, and meters that refuse, fall silent,
// answer half, never finish or close the connection.

#include "core/capture_fd.h"
#include "core/config.h"
#include "core/config_keys.h"
#include "core/zel_thread.h"
#include "devices/fluke.h"
#include "sim/sim_scpi_meter.h"
#include "storage/log.h"
#include "storage/project.h"
#include "storage/storage_test_util.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/selector_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

namespace korvalin {
namespace {

using test::CaptureFd;
using test::Eventually;

// Points an enabled link at the simulated meter's loopback port and collects the readings it
// delivers. Configuration and HOME live in a temporary folder, so a test neither sees nor changes
// the user's own files.
class FlukeLink : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("HOME");
        m_home = home ? home : "";
        ::setenv("HOME", dir.Path().c_str(), 1);
        OpenConfig(wxString::FromUTF8(dir.File("korvalin.ini").c_str()));
        WriteConfigBool(keys::kFlukeIsEnabled.path, true);
        WriteConfigText(keys::kFlukeHostname.path, "127.0.0.1");
        WriteConfigInt(keys::kFlukePort.path, meter.Port());
        // The sink owns each message: it copies the reading out and deletes the message. The lock
        // is needed because the test polls the list from its own thread. The seam holds only the
        // address of m_sink, so the member has to stay alive while a worker can still deliver.
        m_sink = [this](FlukeMeasurementMessage* m) {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_readings.push_back(*m->reading);
            delete m;
        };
        g_flukeReadingSinkSeam.Set(&m_sink);
    }
    void TearDown() override {
        // The worker must be gone before the sink is unset and the configuration closed, since
        // until then it may still use both.
        Fluke::Disconnect();
        EXPECT_TRUE(Eventually([] {
            std::lock_guard<std::recursive_mutex> lk(g_workerThreadsLock);
            return g_workerThreads.empty();
        }));
        g_flukeReadingSinkSeam.Set(nullptr);
        Log::SetProject(nullptr);
        CloseConfig();
        ::setenv("HOME", m_home.c_str(), 1);
    }

    // Gives -1 when there is no instance, so a polling test can call it at any time.
    static int State() {
        Fluke* f = Fluke::Instance();
        return f ? f->GetSyncState() : -1;
    }
    static void Post(int type, int value = 0) { Fluke::PostMessage(new Message(type, value)); }
    // Brings the link to IDLE and then waits for the last initialisation command. IDLE alone is
    // not enough: the meter may still be reading, and a late command would turn up after a test
    // has called ClearCommands. A failed ASSERT in here ends only this helper, not the calling
    // test.
    void ConnectIdle() {
        Fluke::Connect(0, 0);
        Post(MSG_FLUKE_CONNECT);
        ASSERT_TRUE(Eventually([] { return State() == Fluke::IDLE; }));
        // The meter has read the whole initialisation.
        ASSERT_TRUE(Eventually([this] {
            auto c = meter.Commands();
            return !c.empty() && c.back() == "TRIG:COUN 1";
        }));
    }
    std::vector<FlukeReading> Readings() {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_readings;
    }
    // Here n counts from one over the whole test, not from the previous call. On a time-out the
    // failure is recorded and a default reading returned, so the test continues without indexing
    // past the end.
    FlukeReading NextReading(size_t n) {
        EXPECT_TRUE(Eventually([&] { return Readings().size() >= n; }));
        auto r = Readings();
        return r.size() >= n ? r[n - 1] : FlukeReading{};
    }
    size_t Count(const std::string& command) {
        size_t n = 0;
        // Adds one for each command that equals the text in full; a longer command with the same
        // beginning does not count.
        for (const std::string& c : meter.Commands())
            n += c == command;
        return n;
    }
    // The mailbox has been emptied (a dropped request leaves no other trace).
    static void Settle() {
        // The pointer is fetched once and used throughout the polling, so call this only while the
        // worker stays connected.
        Fluke* f = Fluke::Instance();
        ASSERT_TRUE(f);
        ASSERT_TRUE(Eventually([f] { return f->GetMessageCount() == 0; }));
    }

    // Members are destroyed in reverse order, so the driver goes before the clock it moves, and
    // the readings and sink before the meter.
    test::TempDir dir;
    sim::SimScpiMeter meter;
    ManualClock clock;
    ScopedClock clockScope{clock};
    // Moves the clock when the link, the meter and the test all wait: an
    // answer time-out passes only when no answer is on its way.
    testing::ClockDriver driver{clock};
    std::string m_home;
    std::mutex m_mutex;
    std::vector<FlukeReading> m_readings;
    Fluke::ReadingSink m_sink;
};

TEST_F(FlukeLink, DisabledLinkDropsEveryRequest) {
    WriteConfigBool(keys::kFlukeIsEnabled.path, false);
    Fluke::Connect(0, 0);
    ASSERT_TRUE(Fluke::Instance());
    // Read without polling: the state is already settled when Connect returns.
    EXPECT_EQ(State(), Fluke::DISABLED);
    EXPECT_FALSE(Fluke::IsActive());
    EXPECT_EQ(Fluke::Instance()->GetStateName(State()), "DISABLED");
    Post(MSG_FLUKE_CONNECT);
    Post(MSG_FLUKE_MEASURE, 5);
    ASSERT_TRUE(Eventually([] { return Fluke::Instance()->GetMessageCount() == 0; }));
    EXPECT_EQ(meter.Connections(), 0);
    EXPECT_TRUE(Readings().empty());
    EXPECT_EQ(State(), Fluke::DISABLED);
}

TEST_F(FlukeLink, MarkerFileInTheDocumentsFolderEnablesTheLink) {
    WriteConfigBool(keys::kFlukeIsEnabled.path, false);
    // The file has to exist before Connect. With the configuration switch off, it alone makes the
    // difference between DISABLED and NOTINIT.
    std::ofstream(dir.File("fluke_active")).put('\n');
    Fluke::Connect(0, 0);
    EXPECT_EQ(State(), Fluke::NOTINIT);
    EXPECT_TRUE(Fluke::IsActive());
}

TEST_F(FlukeLink, InvalidHostOrPortMakesNoTraffic) {
    struct Case {
        const char* host;
        int port;
    } cases[] = {{"", 3490}, {"127.0.0.1", 0}};
    Fluke::Connect(0, 0);
    // Host and port are changed while the worker is running, so the link must read them on each
    // connect request and not just once at the start. Each case spoils one of the two values, and
    // both are reported with the same words.
    for (const Case& c : cases) {
        WriteConfigText(keys::kFlukeHostname.path, c.host);
        WriteConfigInt(keys::kFlukePort.path, c.port);
        // A new capture for each case, so the line from the first cannot satisfy the second.
        test::LogCapture log;
        Post(MSG_FLUKE_CONNECT);
        ASSERT_TRUE(Eventually([&] { return log.Contains("Invalid hostname"); })) << log.Text();
        EXPECT_EQ(State(), Fluke::NOTINIT);
    }
    EXPECT_EQ(meter.Connections(), 0);
}

TEST_F(FlukeLink, RefusingMeterLeavesNotInitAfterThreeAttempts) {
    meter.Refuse();
    Fluke::Connect(0, 0);
    const Clock::TimePoint start = clock.Now();
    CaptureFd out(1); // the progress lines stay on standard output
    test::LogCapture log;
    Post(MSG_FLUKE_CONNECT);
    ASSERT_TRUE(Eventually([&] { return log.Contains("Connection to remote instrument failed."); })) << log.Text();
    // Three attempts have two pauses between them, which is why the retry line is expected twice
    // and the elapsed time is at least two retry waits. That time is the manual clock's, moved on
    // by the driver.
    EXPECT_EQ(log.Count("failed to connect socket"), 3u) << log.Text();
    EXPECT_TRUE(out.WaitFor("Trying again.", 2));
    EXPECT_EQ(out.Count("Trying again."), 2);
    EXPECT_GE(clock.Now() - start, std::chrono::milliseconds(2 * Fluke::kRetryWaitMs));
    EXPECT_EQ(State(), Fluke::NOTINIT);
    Post(MSG_FLUKE_MEASURE, 3);
    Settle();
    EXPECT_TRUE(Readings().empty()); // not connected: no reply
}

TEST_F(FlukeLink, ConnectInitialisesTheMeterAndLogsItsIdentityVerbatim) {
    Project project;
    project.SetFolder(wxString::FromUTF8(dir.Path().c_str()));
    ASSERT_TRUE(project.CreateNewDB());
    project.CloseDB();
    Log::SetProject(new Project(project));
    // An identity is outside input: it must land in the row as text.
    const std::string identity = "ACME,8846A,O'Neil'); DROP TABLE Log; --,1.0";
    // The quote would end an SQL string and the two dashes would start a comment if the identity
    // were pasted into the statement. Finding it unchanged in the single row rules that out.
    meter.SetIdentity(identity);
    ConnectIdle();
    EXPECT_EQ(meter.Commands(),
              (std::vector<std::string>{":SYST:REM", "*CLS", "*IDN?", ":SYST:VERS?", "ZERO:AUTO ON",
                                        "TRIG:SOUR IMM", "TRIG:DEL 0", "TRIG:COUN 1"}));
    EXPECT_EQ(Fluke::Instance()->Identity(), identity);
    EXPECT_TRUE(Fluke::IsActive());
    // The log gives up the project before the test opens the same database file itself.
    Log::SetProject(nullptr);
    test::RawDb db(dir.File("project.db"));
    EXPECT_EQ(db.Rows("SELECT SourceTypeID, WhatEnglish FROM Log ORDER BY ID;"),
              (std::vector<std::vector<std::string>>{
                  {"14", "Fluke connected to 127.0.0.1 port " + std::to_string(meter.Port()) + ": " + identity +
                             "."}}));
}

TEST_F(FlukeLink, FunctionsAreSetOnceAndReadingsCarryTheirType) {
    ConnectIdle();
    meter.ClearCommands();
    // The second request names the function already set and must send nothing, so the command is
    // counted once for two messages.
    Post(MSG_FLUKE_VOLTAGE);
    Post(MSG_FLUKE_VOLTAGE);
    Post(MSG_FLUKE_MEASURE, 11);
    FlukeReading v = NextReading(1);
    EXPECT_EQ(Count(":CONF:VOLT:DC DEF, DEF"), 1u);
    EXPECT_EQ(v.dataType, 1);
    EXPECT_EQ(v.phaseId, 11);

    // A current range takes two commands, the range and then the configuration. The number posted
    // with a measure request returns as the reading's phaseId.
    Post(MSG_FLUKE_CURRENT_LOW);
    Post(MSG_FLUKE_MEASURE, 12);
    FlukeReading lo = NextReading(2);
    EXPECT_EQ(Count("CURR:DC:RANG 0.1"), 1u);
    EXPECT_EQ(Count(":CONF:CURR:DC 0.1, MIN"), 1u);
    EXPECT_EQ(lo.dataType, 6);

    Post(MSG_FLUKE_CURRENT_HIGH);
    Post(MSG_FLUKE_MEASURE, 13);
    NextReading(3);
    EXPECT_EQ(Count("CURR:DC:RANG 10"), 1u);
    EXPECT_EQ(Count(":CONF:CURR:DC 10, MIN"), 1u);
    EXPECT_EQ(Fluke::Instance()->CurrentFunction(), Fluke::kDcCurrentHigh);
}

TEST_F(FlukeLink, OneReplyPerMeasureWithTheMeanOfTheFetchedValues) {
    meter.SetReadings({"+1.50000000E+00", "+2.50000000E+00"});
    ConnectIdle();
    meter.ClearCommands();
    Post(MSG_FLUKE_MEASURE, 40);
    FlukeReading r = NextReading(1);
    EXPECT_EQ(meter.Commands(), (std::vector<std::string>{"SAMP:COUN 2", "INIT", "*OPC?", ":FETCH?"}));
    // The mean of the two values: (1.5 + 2.5) / 2 = 2.0.
    EXPECT_DOUBLE_EQ(r.value, 2.0);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.phaseId, 40);
    EXPECT_EQ(r.identity, "SIMULATED,BENCH-DMM,0001,1.0");

    // Two samples are requested but one value comes back. The mean divides by the values found,
    // giving -0.325 with a count of 1; dividing by the block size would give -0.1625.
    meter.SetFetchAnswer("-3.25000000E-01");
    Post(MSG_FLUKE_MEASURE, 41);
    FlukeReading one = NextReading(2);
    EXPECT_DOUBLE_EQ(one.value, -0.325);
    EXPECT_EQ(one.count, 1);
    EXPECT_EQ(one.ok, 1);
    // Once the mailbox is empty, the list must still hold exactly one reply per request.
    Settle();
    EXPECT_EQ(Readings().size(), 2u);
}

TEST_F(FlukeLink, MetersThatFailToAnswerGiveAFailedReply) {
    struct Case {
        const char* name;
        // A measurement asks two queries, *OPC? and then :FETCH?. With 0 the first already goes
        // unanswered, with 1 only the fetch does, and -1 sets no limit.
        int answered; // queries answered after the two of the initialisation
        bool prompt;
    } cases[] = {
        {"silent", 0, false},
        {"half-answering", 1, false},
        {"prompt", -1, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lifts the limits of the previous round first, because the initialisation needs its own
        // two queries answered.
        meter.AnswerOnly(-1);
        meter.PromptOnFetch(c.prompt);
        ConnectIdle();
        meter.AnswerOnly(c.answered);
        Post(MSG_FLUKE_MEASURE, 50 + n);
        // n goes up here, after the post: the first round posts 50, waits for reading 1 and then
        // expects 50 + 1 - 1.
        FlukeReading r = NextReading(static_cast<size_t>(++n));
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(r.value, 0.0);
        EXPECT_EQ(r.phaseId, 50 + n - 1);
        EXPECT_EQ(State(), Fluke::IDLE); // the link stays; the next reading may work
        Post(MSG_FLUKE_LOCAL);
        ASSERT_TRUE(Eventually([] { return State() == Fluke::NOTINIT; }));
        // Waits until the old worker has left, so that the next round's Connect starts a new one.
        Fluke::Disconnect();
        ASSERT_TRUE(Eventually([] {
            std::lock_guard<std::recursive_mutex> lk(g_workerThreadsLock);
            return g_workerThreads.empty();
        }));
    }
}

TEST_F(FlukeLink, NotDoneAnswersRepeatTheBlockOnlyABoundedNumberOfTimes) {
    meter.OpcNotDone(-1);
    ConnectIdle();
    meter.ClearCommands();
    Post(MSG_FLUKE_MEASURE, 7);
    FlukeReading r = NextReading(1);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.count, 0);
    // One first run plus the permitted repeats. Giving up happens before the fetch, so no :FETCH?
    // may be seen.
    EXPECT_EQ(Count("INIT"), static_cast<size_t>(Fluke::kMaxOpcRepeats + 1));
    EXPECT_EQ(Count(":FETCH?"), 0u);

    // Two "not done" answers, then done: the block is taken after all.
    meter.OpcNotDone(2);
    // The third run gets its "done", so the reply is a normal one with both values. This needs a
    // repeat limit of at least two.
    Post(MSG_FLUKE_MEASURE, 8);
    FlukeReading late = NextReading(2);
    EXPECT_EQ(late.ok, 1);
    EXPECT_EQ(late.count, 2);
}

TEST_F(FlukeLink, MeterClosingTheConnectionLeavesNotInit) {
    ConnectIdle();
    meter.CloseOn("*OPC?");
    Post(MSG_FLUKE_MEASURE, 9);
    FlukeReading r = NextReading(1);
    EXPECT_EQ(r.ok, 0);
    // Read straight after the reading arrives, so the link must leave its connected state before
    // it hands out the failed reply.
    EXPECT_EQ(State(), Fluke::NOTINIT);
    // Further requests are dropped until the next connect.
    Post(MSG_FLUKE_VOLTAGE);
    Post(MSG_FLUKE_MEASURE, 10);
    Settle();
    EXPECT_EQ(Readings().size(), 1u);

    meter.CloseOn("");
    // The same worker can connect again; no Disconnect is needed after a lost connection.
    Post(MSG_FLUKE_CONNECT);
    ASSERT_TRUE(Eventually([] { return State() == Fluke::IDLE; }));
    Post(MSG_FLUKE_MEASURE, 11);
    EXPECT_EQ(NextReading(2).ok, 1);
}

TEST_F(FlukeLink, BrokenPipeWhileSendingLeavesNotInit) {
    ConnectIdle();
    meter.CloseOn(":CONF:VOLT:DC DEF, DEF");
    test::LogCapture log;
    Post(MSG_FLUKE_VOLTAGE);
    // The later requests must not be posted until the meter has really closed, or they could still
    // reach it.
    ASSERT_TRUE(Eventually([this] { return meter.Closed() == 1; }));
    // The meter has gone: the first write after it may still be taken by
    // the kernel, the next ones fail with a reset or a broken pipe.
    Post(MSG_FLUKE_CURRENT_LOW);
    // Low and high alternate because a request for the function already set sends nothing, and
    // only an actual write can uncover the broken connection.
    Post(MSG_FLUKE_CURRENT_HIGH);
    Post(MSG_FLUKE_CURRENT_LOW);
    ASSERT_TRUE(Eventually([] { return State() == Fluke::NOTINIT; }));
    EXPECT_TRUE(Eventually([&] { return log.Contains("fluke: write fail"); })) << log.Text();
    Post(MSG_FLUKE_MEASURE, 4);
    Settle();
    // The connection was already known to be lost when the measure request came, so it is dropped
    // without a reply. A loss during a measurement gives a failed reading instead.
    EXPECT_TRUE(Readings().empty());
}

TEST_F(FlukeLink, BackToLocalHandsTheMeterBack) {
    ConnectIdle();
    Post(MSG_FLUKE_LOCAL);
    ASSERT_TRUE(Eventually([] { return State() == Fluke::NOTINIT; }));
    // The initialisation sends eight commands, so the ninth is the one that returns the meter to
    // local control.
    ASSERT_TRUE(meter.WaitForCommands(9, 5000));
    EXPECT_EQ(meter.Commands().back(), ":SYST:LOC");
    Post(MSG_FLUKE_MEASURE, 1);
    Settle();
    EXPECT_TRUE(Readings().empty());
}

// Checks the two parsing helpers directly, without a link or a meter. SumValues returns how many
// numbers it found and passes their sum back through its last argument; entries that are not
// numbers are skipped, as "abc,+1.0" gives one value with the sum 1.0.
TEST(FlukeReplies, FetchValuesAndAnswerLines) {
    struct Case {
        const char* text;
        size_t block;
        int found;
        double sum;
    } cases[] = {
        {"+1.0E+00,+3.0E+00", 2, 2, 4.0},
        {"+1.0E+00,+3.0E+00,+5.0E+00", 2, 2, 4.0}, // no more than the block
        {"+2.5E-01", 2, 1, 0.25},
        {"", 2, 0, 0.0},
        {"abc,+1.0", 2, 1, 1.0},
        {",,", 16, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double sum = 0;
        EXPECT_EQ(Fluke::SumValues(c.text, c.block, sum), c.found);
        EXPECT_DOUBLE_EQ(sum, c.sum);
    }
    // An answer is good only if its line end has arrived and it is not a prompt: "1" without a
    // newline is refused, while a bare newline is a complete, empty answer. The line end is cut
    // off in either case.
    struct Line {
        const char* raw;
        bool ok;
        const char* text;
    } lines[] = {{"1\r\n", true, "1"}, {"1\n", true, "1"}, {"?>\r\n", false, "?>"},
                 {"=>\n", false, "=>"}, {"1", false, "1"}, {"\n", true, ""}};
    for (const Line& l : lines) {
        // AnswerLine shortens the text in place, so it gets a writable copy and not the literal.
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s", l.raw);
        EXPECT_EQ(Fluke::AnswerLine(buf), l.ok) << l.raw;
        EXPECT_STREQ(buf, l.text);
    }
}

} // namespace
} // namespace korvalin
