// The service console driven through a real pseudo-terminal: the test types
// lines on the master side, the console thread reads the slave side, and the
// actions behind the keys are fakes that record what they were asked.

#include "core/message.h"
#include "core/str_ids.h"
#include "remote/console_actions.h"
#include "remote/console_input.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace korvalin {
namespace {

// The pseudo-terminal orders the test's typing before the console thread's
// reading of it, and the console's answer before the test's reading of that,
// but the race checker cannot follow an order through the two ends of a
// terminal. The same order through an atomic that it does follow: the test
// releases before it types and acquires after it has read; each fake call,
// on the console thread, acquires first and releases at its end.
std::atomic<unsigned> g_ptyTurns{0};
// Types command lines into a pseudo-terminal, lets the real console thread carry them out, and
// checks both the printed text and the calls recorded by a fake. An exchange consists of typing a
// line, reading up to the next prompt and only then looking at the error pipe and the fake. The
// prompt shows that the command is over, so the fake's fields are not read while a call still
// changes them. PtyTurn makes that order visible to the race checker for the length of one fake
// call.
struct PtyTurn {
    PtyTurn() { (void)g_ptyTurns.load(std::memory_order_acquire); }
    // Runs after the call's body, so everything the call stored is published by this release.
    ~PtyTurn() { g_ptyTurns.fetch_add(1, std::memory_order_release); }
};

// Records what the console asks for and answers with what the test has prepared. The calls come on
// the console thread while the test thread reads the fields, without a mutex, so each override has
// to open with a PtyTurn; a new one must do the same.
class FakeConsoleActions : public ConsoleActions {
public:
    bool GetUnattendedMode() override { const PtyTurn turn; return unattended; }
    void SetUnattendedMode(bool on) override { const PtyTurn turn; unattended = on; }
    ConsoleStartResult StartMeasuring() override
    {
        const PtyTurn turn;
        ++starts;
        return startResult;
    }
    void StopMeasuring() override { const PtyTurn turn; ++stops; }
    void RequestShutdown(bool withGui) override { const PtyTurn turn; shutdowns.push_back(withGui); }
    void AddLogEntry(int stringId) override { const PtyTurn turn; logEntries.push_back(stringId); }

    std::vector<ConsoleProjectRow> ListProjects() override { const PtyTurn turn; return projects; }
    bool CreateProject(const std::string& name, std::string& createdName) override
    {
        const PtyTurn turn;
        createdNames.push_back(name);
        // A request without a name gets a default, and the console learns the final name through
        // this argument.
        createdName = name.empty() ? "Project1" : name;
        return true;
    }
    bool OpenProject(const std::string& name) override
    {
        const PtyTurn turn;
        opened.push_back(name);
        // Only one project exists for this fake; other names take the not-found path.
        return name == "known";
    }
    ConsoleTaskResult CreateTask(const ConsoleTaskArgs& args) override
    {
        const PtyTurn turn;
        tasks.push_back(args);
        ConsoleTaskResult r;
        r.arrayCode = 7;
        r.id = 3;
        return r;
    }
    ConsoleStationResult CreateStation(int requestedIndex) override
    {
        const PtyTurn turn;
        // Recorded before the range check, so a refused position such as 99 appears in the list
        // too.
        requestedIndexes.push_back(requestedIndex);
        // A task without stations on a spread with three roll-along positions.
        const std::vector<GridPoint> positions = {GridPoint(8, 0, 0), GridPoint(16, 0, 0), GridPoint(24, 0, 0)};
        ConsoleStationResult r;
        r.positionCount = positions.size();
        // Three positions are known, so 3 is still accepted and 4 is the first one refused.
        if (requestedIndex > int(positions.size())) {
            r.code = ConsoleStationResult::NoSuchPosition;
            return r;
        }
        // The planning is the real code, run for a task without stations. A missing number becomes
        // 2 here, and the plan still comes out as index 1, which is what the station test expects
        // for both 2 and 3.
        r.plan = PlanStation(requestedIndex == kStationIndexNotGiven ? 2 : requestedIndex, true, positions, nullptr);
        r.id = 11;
        r.datapoints = 42;
        return r;
    }
    ConsoleSettingsResult WriteSettings(const ConsoleSettingsArgs& args) override
    {
        const PtyTurn turn;
        written.push_back(args);
        return {};
    }
    ConsoleSettingsResult ReadSettings(const ConsoleSettingsArgs& args) override
    {
        const PtyTurn turn;
        read.push_back(args);
        return {};
    }
    ConsoleValuesResult RecentValues() override { const PtyTurn turn; return values; }
    ConsoleValuesResult LatestValues(int count) override
    {
        const PtyTurn turn;
        latestCounts.push_back(count);
        return values;
    }
    ConsoleGpsInfo GetGps() override { const PtyTurn turn; return {}; }
    bool GetGpsUtc(std::string&) override { const PtyTurn turn; return false; }
    bool SetSystemTimeFromGps(int&) override { const PtyTurn turn; return false; }
    bool EnterTxBootLoader() override
    {
        const PtyTurn turn;
        ++bootLoaderCalls;
        return true;
    }
    bool ScanExtenders(std::vector<ConsoleExtender>& out) override
    {
        const PtyTurn turn;
        ++scans;
        out = extenders;
        return true;
    }
    bool ResetExtenders(bool relaysOn) override
    {
        const PtyTurn turn;
        resets.push_back(relaysOn);
        return true;
    }
    void SetExtenderMeasureMode(bool on) override { const PtyTurn turn; measureModes.push_back(on); }
    void ConsoleEnded() override { const PtyTurn turn; ++ended; }

    bool unattended = false;
    int starts = 0, stops = 0, bootLoaderCalls = 0, scans = 0, ended = 0;
    ConsoleStartResult startResult;
    std::vector<bool> shutdowns, resets, measureModes;
    std::vector<int> logEntries, requestedIndexes, latestCounts;
    std::vector<std::string> createdNames, opened;
    std::vector<ConsoleProjectRow> projects;
    std::vector<ConsoleTaskArgs> tasks;
    std::vector<ConsoleSettingsArgs> written, read;
    std::vector<ConsoleExtender> extenders;
    ConsoleValuesResult values;
};

// A failure guard only: every wait ends as soon as the console has answered.
constexpr int kGuardMs = 20000;

// Connects a console to a pseudo-terminal for each test. The fake is installed while the members
// are built, before SetUp starts the thread, and goes only after TearDown has stopped it, so the
// thread does not outlive the actions it calls.
class ConsoleInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr), 0);
        termios t{};
        // The present settings are fetched first because cfmakeraw only alters some of them.
        ASSERT_EQ(::tcgetattr(m_slave, &t), 0);
        ::cfmakeraw(&t); // no echo, no line-end translation: the bytes as typed
        ASSERT_EQ(::tcsetattr(m_slave, TCSANOW, &t), 0);
        // Non-blocking, so that Errors can empty the pipe and return instead of waiting for more.
        ASSERT_EQ(::pipe2(m_err, O_CLOEXEC | O_NONBLOCK), 0);
        // Input and output share the terminal while errors have their own pipe, which is why error
        // text does not turn up in what Run returns.
        ConsoleInput::Connect(false, 0, 0, ConsoleStreams{m_slave, m_slave, m_err[1]});
        ASSERT_TRUE(ConsoleInput::WaitUntilState(ConsoleInput::kStateRunning, kGuardMs));
        // Takes the help text and the first prompt out of the terminal. Left there, the first Run
        // would stop at that prompt and each answer would belong to the command before.
        m_banner = ReadUntil("\n>");
    }

    void TearDown() override
    {
        // The thread must have ended before its descriptors are closed below.
        ConsoleInput::Disconnect();
        // A value below 0 marks a descriptor that was not opened or that a test has already
        // closed.
        for (int fd : {m_master, m_slave, m_err[0], m_err[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    void Type(const std::string& bytes)
    {
        // Publishes what the test has prepared in the fake before the console can see the typed
        // bytes.
        g_ptyTurns.fetch_add(1, std::memory_order_release);
        size_t done = 0;
        // A terminal may accept only part of the bytes at once, so the rest is offered again.
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }

    // What the console printed on its output up to and including marker.
    std::string ReadUntil(const std::string& marker)
    {
        std::string got;
        // The whole text so far is searched each time, because a marker can be split between two
        // reads. Bytes that arrive behind the marker in the same read are returned as well.
        while (got.find(marker) == std::string::npos) {
            pollfd p{m_master, POLLIN, 0};
            // If the console stays silent, the test fails with the text received so far instead of
            // hanging.
            if (::poll(&p, 1, kGuardMs) <= 0) {
                ADD_FAILURE() << "no \"" << marker << "\" from the console; got: " << got;
                return got;
            }
            char buf[1024];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0) {
                ADD_FAILURE() << "console output closed; got: " << got;
                return got;
            }
            (void)g_ptyTurns.load(std::memory_order_acquire);
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    // Types a line and returns the output of its command, without the prompt
    // that follows it.
    std::string Run(const std::string& line)
    {
        Type(line + "\n");
        std::string out = ReadUntil("\n>");
        // Cuts off the two characters of the prompt. "measure\t0\n\n>" becomes "measure\t0\n", and
        // a command that prints nothing gives an empty string.
        out.resize(out.size() - 2);
        return out;
    }

    // What the console printed on its error stream so far (written before the
    // prompt that Run waited for).
    std::string Errors()
    {
        std::string got;
        char buf[1024];
        ssize_t n;
        // Ends when the pipe is empty, since the read then fails at once. What was read is gone,
        // so the next call returns only newer errors.
        while ((n = ::read(m_err[0], buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }

    void Post(int type)
    {
        ASSERT_TRUE(ConsoleInput::PostMessage(new Message(type)));
    }

    FakeConsoleActions m_fake;
    // Declared after the fake it refers to, so it is removed before the fake is destroyed.
    ScopedConsoleActions m_install{m_fake};
    int m_master = -1;
    int m_slave = -1;
    int m_err[2] = {-1, -1};
    std::string m_banner;
};

TEST_F(ConsoleInputTest, StartsWithTheHelpOfTheMainTableAndThePrompt)
{
    // Position 0 means that the banner begins with this text, with nothing printed before it.
    EXPECT_EQ(m_banner.find("############################################\n##     ORVA Korvalin Console \n##\n"
                            "##     Commands:\n##     g    Get\n##     s    Set\n"),
              0u)
        << m_banner;
    EXPECT_NE(m_banner.find("##     Q    Quit\n##\n############################################\n\n>"),
              std::string::npos);
    EXPECT_NE(m_banner.find("##     U    Prepare transmitter for software update\n"), std::string::npos);
}

TEST_F(ConsoleInputTest, UnknownKeysAndTheTwoTablesOfG)
{
    EXPECT_EQ(Run("x"), "*** Unknown Command (x)\nType ? for a list of known commands.\n");
    // An empty line is handled as a command with an empty key, not skipped.
    EXPECT_EQ(Run(""), "*** Unknown Command ()\nType ? for a list of known commands.\n");
    // Keys are case-sensitive.
    EXPECT_EQ(Run("M"), "*** Unknown Command (M)\nType ? for a list of known commands.\n");

    // The table stays switched until "q", so the same letters mean something else in the lines
    // that follow.
    const std::string help = Run("E");
    EXPECT_NE(help.find("##     ORVA Korvalin Console (Extender Mode)\n"), std::string::npos);
    EXPECT_NE(help.find("##     b    Broadcast measure ongoing\n##     q    Exit extender mode\n"),
              std::string::npos);

    m_fake.extenders = {{3, 12100, 80}, {17, 11950, 9}};
    // Each unit prints as id, millivolts and percent, with the id padded to two places: 3 becomes
    // " 3".
    EXPECT_EQ(Run("g"), "2 DU Ruvozeve units connected\nID:  3|12100 mV|80%\nID: 17|11950 mV|9%\n");
    EXPECT_EQ(m_fake.scans, 1);
    // "Q" is not a key of the extender table.
    EXPECT_EQ(Run("Q"), "*** Unknown Command (Q)\nType ? for a list of known commands.\n");
    // In the main table this key asks for a shutdown; here it must not get that far.
    EXPECT_TRUE(m_fake.shutdowns.empty());

    EXPECT_NE(Run("q").find("##     ORVA Korvalin Console \n"), std::string::npos);
    EXPECT_EQ(Run("g measure"), "measure\t0\n");
    // The count has not moved, so "g" went back to reading named values and did not scan again.
    EXPECT_EQ(m_fake.scans, 1);
}

TEST_F(ConsoleInputTest, GetAndSetNamedValues)
{
    // One command can ask for several names; the answers follow in the order asked, one line each.
    EXPECT_EQ(Run("g measure unattendedmode"), "measure\t0\nunattendedmode\t0\n");
    EXPECT_EQ(Run("s unattendedmode 1"), "");
    EXPECT_TRUE(m_fake.unattended);
    EXPECT_EQ(Run("g unattendedmode"), "unattendedmode\t1\n");
    // A word that is no number acts as 0, which switches off the mode turned on just before.
    EXPECT_EQ(Run("s unattendedmode abc"), "");
    EXPECT_FALSE(m_fake.unattended);
    // Tabs, repeated blanks and a carriage return all separate words, and an unknown name adds
    // nothing to the output.
    EXPECT_EQ(Run("g\tnothing  measure\r"), "measure\t0\n");
}

TEST_F(ConsoleInputTest, TaskCommandReadsItsNineWords)
{
    // Eight words where nine are needed: a name, two files, three spacings and three base
    // coordinates.
    EXPECT_EQ(Run("T name spread.xml proto.xml 1 2 3 4 5"), "");
    EXPECT_EQ(Errors(), " Too few arguments\n");
    // A number has to fill its word and be finite, so "abc", "3z" and "nan" are each refused with
    // the field's name. These messages go to the normal output, unlike the one about missing
    // words.
    EXPECT_EQ(Run("T name spread.xml proto.xml abc 2 3 4 5 6"), "Error: Electrode spaceing x =abc\n");
    EXPECT_EQ(Run("T name spread.xml proto.xml 1 2 3z 4 5 6"), "Error: Electrode spaceing z =3z\n");
    EXPECT_EQ(Run("T name spread.xml proto.xml 1 2 3 4 5 nan"), "Error: Base reference  z =nan\n");
    EXPECT_TRUE(m_fake.tasks.empty());

    // Commas and semicolons separate words just as blanks do, and a leading sign is allowed.
    EXPECT_EQ(Run("T Line,spread.xml;proto.xml 2.5 0 0 -10 0 +1.5\r"), "Task ArrayCode 7\nCreated task (ID = 3)\n");
    ASSERT_EQ(m_fake.tasks.size(), 1u);
    const ConsoleTaskArgs& u = m_fake.tasks[0];
    EXPECT_EQ(u.name, "Line");
    EXPECT_EQ(u.spreadFile, "spread.xml");
    EXPECT_EQ(u.protocolFile, "proto.xml");
    EXPECT_EQ(u.spacing.x, 2.5);
    EXPECT_EQ(u.spacing.y, 0.0);
    EXPECT_EQ(u.baseReference.x, -10.0);
    EXPECT_EQ(u.baseReference.z, 1.5);
}

TEST_F(ConsoleInputTest, StationOnATaskWithoutStationsUsesIndexOne)
{
    // The chosen position 8;0;0 is the first of the three roll-along positions the fake offers.
    EXPECT_EQ(Run("S"), "Create a new Station\nUse station index=1 of 3 PositionNow=0;0;0 Rollalong=8;0;0 \n"
                        "Created new station (ID = 11) dp=42 selection=1 pos=8;0;0 \n");
    EXPECT_EQ(Run("S 3"), "Create a new Station\nUse station index=1 of 3 PositionNow=0;0;0 Rollalong=8;0;0 \n"
                          "Created new station (ID = 11) dp=42 selection=1 pos=8;0;0 \n");
    // The console passes the typed 3 on unchanged; the index of 1 in its output comes from the
    // plan returned to it.
    EXPECT_EQ(m_fake.requestedIndexes, (std::vector<int>{kStationIndexNotGiven, 3}));
}

TEST_F(ConsoleInputTest, ArgumentsAreReadTheSameWayByEveryKey)
{
    // A project name is the whole argument, blanks inside kept, the white
    // space around it dropped: "O" opens what "P" made.
    EXPECT_EQ(Run("P my project "), "Create a new Project\nCreated project: my project\n");
    EXPECT_EQ(Run("P\tlineA"), "Create a new Project\nCreated project: lineA\n");
    EXPECT_EQ(m_fake.createdNames, (std::vector<std::string>{"my project", "lineA"}));
    Run("O known");
    Run("O my project");
    EXPECT_EQ(m_fake.opened, (std::vector<std::string>{"known", "my project"}));
    // Discards the message about the project that was not found, which would otherwise be taken
    // for the first refusal below.
    Errors();

    // A station position must be one: nothing is asked of the task otherwise.
    struct Refused {
        const char* line;
        const char* error;
    };
    const Refused refused[] = {
        {"S abc", "**** Error: 'abc' is not a station position (0 or a roll-along position of the spread). "
                  "Request cancelled!\n"},
        {"S -1", "**** Error: '-1' is not a station position (0 or a roll-along position of the spread). "
                 "Request cancelled!\n"},
        {"S 99", "**** Error: The spread has no station position 99 (0 to 3). Request cancelled!\n"},
    };
    for (const Refused& c : refused) {
        // Only the confirmation is ruled out here; the command may print its opening line before
        // it is refused.
        const std::string out = Run(c.line);
        EXPECT_EQ(out.find("Created new station"), std::string::npos) << c.line << ": " << out;
        EXPECT_EQ(Errors(), c.error) << c.line;
    }
    // "abc" and "-1" are refused by the console itself. 99 is a proper number, and only the
    // actions know how many positions the spread has, so it is passed on and refused there.
    EXPECT_EQ(m_fake.requestedIndexes, (std::vector<int>{99}));
}

TEST_F(ConsoleInputTest, KeysThatChangeStateAreRefusedWhileMeasuring)
{
    // The console learns from messages whether a measurement runs, so the test posts one instead
    // of starting anything.
    Post(MSG_MEASURING_STARTED);
    // The message is handled on the other thread. Waiting for its text makes sure the first
    // command below already meets the new state.
    ReadUntil("Measuring running!\n");
    const char* refused = "**** Error: Measurement is running. Request cancelled!\n";
    // The argument may follow the key directly, as in "Wsaved". Each of these would change
    // settings, project, task or station if it were let through.
    for (const char* line : {"Wsaved", "wsaved 2", "Pnew", "Oknown", "T a b c 1 1 1 0 0 0", "S 2"}) {
        Run(line);
        EXPECT_EQ(Errors(), refused) << line;
    }
    EXPECT_TRUE(m_fake.written.empty());
    EXPECT_TRUE(m_fake.read.empty());
    EXPECT_TRUE(m_fake.createdNames.empty());
    EXPECT_TRUE(m_fake.opened.empty());
    EXPECT_TRUE(m_fake.tasks.empty());
    EXPECT_TRUE(m_fake.requestedIndexes.empty());
    EXPECT_EQ(Run("g measure"), "measure\t1\n");
    // Reading values and stopping still work.
    EXPECT_EQ(Run("m"), "Stopping measuring process..\n");
    EXPECT_EQ(m_fake.stops, 1);
    EXPECT_EQ(m_fake.starts, 0);

    Post(MSG_MEASURING_STOPPED);
    ReadUntil("Measuring stopped!\n");
    // The first word is the file name and the second the format.
    EXPECT_EQ(Run("Wsaved 2"), "Write settings to file: saved 2\n");
    ASSERT_EQ(m_fake.written.size(), 1u);
    EXPECT_EQ(m_fake.written[0].fileName, "saved");
    EXPECT_EQ(m_fake.written[0].format, 2);
    // The quotes in the output show that the blanks and the carriage return after the name are
    // gone.
    EXPECT_EQ(Run("Oknown  \r"), "Opening project 'known'\n");
    EXPECT_EQ(Run("Oother"), "");
    EXPECT_EQ(Errors(), "Project 'other' not found!\n");
}

TEST_F(ConsoleInputTest, StartReportsTheStartChecks)
{
    m_fake.startResult.taskId = 4;
    m_fake.startResult.stationId = 9;
    // No message about a running measurement is posted, so the console still considers itself idle
    // and "m" means start each time.
    EXPECT_EQ(Run("m"), "Starting measuring process (continue)..\nStart measure TaskId=4 StationID=9\n");
    m_fake.startResult.code = ConsoleStartResult::Refused;
    // The code and the reason come from the actions and are only put into the message, so any
    // change to the wording around them breaks this comparison.
    m_fake.startResult.startCode = 23;
    m_fake.startResult.reason = "Disk space low. Can not measure.";
    EXPECT_EQ(Run("m"), "Starting measuring process (continue)..\n");
    EXPECT_EQ(Errors(),
              "**** Error: Measurement cannot start: Disk space low. Can not measure. (code 23). Request cancelled!\n");
    m_fake.startResult.code = ConsoleStartResult::NoProject;
    Run("m");
    EXPECT_EQ(Errors(), "No active project! Press P to create a new project.\n");
    // The refused attempts count as well: the console asks the actions each time and does not
    // decide by itself.
    EXPECT_EQ(m_fake.starts, 3);
    EXPECT_EQ(m_fake.stops, 0);
}

TEST_F(ConsoleInputTest, BroadcastMeasureSendsOffThenOn)
{
    Run("E");
    // The text is the same each time, so the alternation shows only in the recorded modes: off,
    // on, off.
    EXPECT_EQ(Run("b"), "Broadcasting measure ongoing\n");
    EXPECT_EQ(Run("b"), "Broadcasting measure ongoing\n");
    EXPECT_EQ(Run("b"), "Broadcasting measure ongoing\n");
    EXPECT_EQ(m_fake.measureModes, (std::vector<bool>{false, true, false}));
    // These keys reset the extenders with the relays on and off respectively.
    Run("1");
    Run("0");
    EXPECT_EQ(m_fake.resets, (std::vector<bool>{true, false}));
}

TEST_F(ConsoleInputTest, AnOverLongLineIsRefusedWholeAndTheConsoleGoesOn)
{
    // 600 bytes that would each be a task command, sent in pieces.
    const std::string longLine = "T" + std::string(599, 'a');
    Type(longLine.substr(0, 300));
    // The second piece has the line end and a further command behind it, which must still be
    // carried out after the long line is dropped.
    Type(longLine.substr(300) + "\ng measure\n");
    std::string out = ReadUntil("measure\t0\n\n>");
    // The refused line leaves a bare prompt on the output; the answer to the next command follows
    // it.
    EXPECT_EQ(out, "\n>measure\t0\n\n>");
    EXPECT_EQ(Errors(), "**** Error: Line longer than 512 bytes. Request cancelled!\n");
    EXPECT_TRUE(m_fake.tasks.empty());

    // The longest line that fits: 511 bytes and its line end.
    const std::string longest = "P" + std::string(509, ' ') + "z";
    // The key, 509 blanks and one letter make 511 bytes, and the line end brings that to the limit
    // of 512. The name is only the letter, as the blanks before it are dropped.
    EXPECT_EQ(Run(longest), "Create a new Project\nCreated project: z\n");
    EXPECT_EQ(m_fake.createdNames, (std::vector<std::string>{"z"}));
    // One blank more makes 513 bytes with the line end, so the line is refused and no second
    // project appears.
    EXPECT_EQ(Run("P" + std::string(510, ' ') + "z"), "");
    EXPECT_EQ(m_fake.createdNames.size(), 1u);
}

TEST_F(ConsoleInputTest, TransmitterUpdateNeedsExactlyYes)
{
    const char* question = "Please enter 'yes' to confirm this action\n";
    // The answer is compared as a whole line and by case; finding "yes" somewhere in it is not
    // enough.
    for (const char* answer : {"no", "yes please", "oh yes", "YES", ""}) {
        // The question is asked anew each time, because any answer ends it.
        Type("U\n");
        // Reads the question away, so that Run returns only what follows the answer.
        ReadUntil(question);
        EXPECT_EQ(Run(answer), "No action taken\n-------------------\n") << answer;
    }
    EXPECT_EQ(m_fake.bootLoaderCalls, 0);
    // Typed ahead with the command, and ended in "\r\n".
    Type("U\nyes\r\n");
    const std::string out = ReadUntil("-------------------\n\n>");
    EXPECT_NE(out.find("Action confirmed by user\nTx is in usb boot loader mode\n-------------------\n"),
              std::string::npos);
    // The line typed ahead must be kept for the question. If it were dropped the console would go
    // on waiting, and if it were taken as a command the boot loader would not be entered.
    EXPECT_EQ(m_fake.bootLoaderCalls, 1);
}

TEST_F(ConsoleInputTest, QuitLogsAndAsksForShutdown)
{
    EXPECT_EQ(Run("Q"), "############################################\n"
                        "## User requested to quit the application ##\n"
                        "############################################\n");
    EXPECT_EQ(m_fake.logEntries, (std::vector<int>{strid::QUIT_EVENT}));
    // The recorded value says that the shutdown is asked for without the GUI.
    EXPECT_EQ(m_fake.shutdowns, (std::vector<bool>{false}));
}

TEST_F(ConsoleInputTest, DisconnectEndsAConsoleWaitingForAnAnswer)
{
    Type("U\n");
    ReadUntil("Please enter 'yes' to confirm this action\n");
    // The thread is waiting inside the question, not at the prompt, and has to be woken there as
    // well. TearDown calls Disconnect again with no console left, so a second call has to be
    // accepted.
    ConsoleInput::Disconnect();
    EXPECT_EQ(ConsoleInput::Instance(), nullptr);
    EXPECT_EQ(m_fake.ended, 1);
    EXPECT_EQ(m_fake.bootLoaderCalls, 0);
}

TEST_F(ConsoleInputTest, EndOfInputLeavesTheConsoleStoppable)
{
    // The terminal hangs up: reads fail from now on.
    ::close(m_master);
    // Keeps TearDown from closing the number again, which might belong to another descriptor by
    // then.
    m_master = -1;
    // Posting must still succeed, so the end of the input does not end the handling of messages.
    Post(MSG_MEASURING_STARTED);
    ConsoleInput::Disconnect();
    EXPECT_EQ(m_fake.ended, 1);
}

TEST_F(ConsoleInputTest, ValueListings)
{
    ConsoleValueRow row;
    row.measureId = 12;
    row.channel = 3;
    row.sequence = 7;
    row.adValue = 1234.5;
    // Printed as four hexadecimal digits, 001c. The deviation of 0.25 appears with four decimals.
    row.range = 0x1c;
    row.value = 0.0;
    row.dataType = 1;
    row.typeName = "SP";
    row.deviation = 0.25;
    row.status = 1;
    m_fake.values.measureId = 12;
    m_fake.values.rows = {row};
    const std::string recent = Run("R");
    // Only the start of the listing is compared; it stops before the value column, and the
    // deviation is looked for separately.
    EXPECT_EQ(recent.find("Measure Results:\nShowing results for latest measure (id=12)\n"
                          "Ch  Seq  Type             ADValue    Range  Value   Unit  S.Dev\n"
                          "--  ---  ---------------  ---------  -----  ------  ----  -----\n"
                          " 3    7  SP                  1234.5  001c   "),
              0u)
        << recent;
    EXPECT_NE(recent.find("0.2500\n"), std::string::npos);
    // The measure in flight has its row, not yet its values: the last one
    // with values is shown, the other named.
    m_fake.values.emptyMeasureId = 13;
    const std::string inFlight = Run("R");
    EXPECT_EQ(inFlight.find("Measure Results:\nMeasure 13 has no values yet\nShowing results for latest measure (id=12)\n"),
              0u)
        << inFlight;
    // With no measure to show, the table and its heading are left out and only the notice remains.
    m_fake.values.measureId = -1;
    m_fake.values.rows.clear();
    EXPECT_EQ(Run("R"), "Measure Results:\nMeasure 13 has no values yet\n");
    m_fake.values.emptyMeasureId = -1;
    m_fake.values.measureId = 12;
    m_fake.values.rows = {row};
    // This listing is not tied to one measure, so its rows also carry the id, and the status is
    // added at the end.
    const std::string all = Run("A");
    EXPECT_EQ(all.find("Show  the latest 100 Measure Results:\n"
                       "ID     Ch  Seq  Type               ADValue     Range  Value   Unit  S.Dev Status\n"
                       "-----  --  ---  -----------------  ----------  -----  ------  ----  ----- ------\n"
                       "   12   3    7  SP                    1234.5  001c   "),
              0u)
        << all;
    EXPECT_NE(all.find("0.2500    1\n"), std::string::npos);
    EXPECT_EQ(m_fake.latestCounts, (std::vector<int>{100}));

    // Resets every field, so that the rows of the earlier cases cannot mix with the error.
    m_fake.values = ConsoleValuesResult();
    m_fake.values.code = ConsoleValuesResult::SqlError;
    m_fake.values.sqlCode = 11;
    m_fake.values.message = "database disk image is malformed";
    m_fake.values.file = "values.cpp";
    m_fake.values.line = 40;
    // The heading is printed before the result is looked at, so it stays on the output while the
    // database error goes to the error stream.
    EXPECT_EQ(Run("R"), "Measure Results:\n");
    EXPECT_EQ(Errors(), "**** wxSQLite3 EXCEPTION code=11, msg=database disk image is malformed FILE:values.cpp:40\n");
}

// Uses plain pipes in place of the terminal, because here the reading end of the output alone has
// to be closed. Errors keep a working pipe, and that is how the test sees that the console is
// still alive.
TEST(ConsoleInputStreams, AnOutputNobodyReadsDoesNotEndTheProgram)
{
    FakeConsoleActions fake;
    ScopedConsoleActions install(fake);
    int in[2], out[2], err[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    ::close(out[0]); // writes to out[1] now raise SIGPIPE / fail with EPIPE
    ConsoleInput::Connect(false, 0, 0, ConsoleStreams{in[0], out[1], err[1]});
    ASSERT_TRUE(ConsoleInput::WaitUntilState(ConsoleInput::kStateRunning, kGuardMs));
    // A task command without words is answered on the error stream, so its reply does not depend
    // on the closed output.
    ASSERT_EQ(::write(in[1], "T\n", 2), 2);
    std::string got;
    while (got.find('\n') == std::string::npos) {
        // This pipe blocks, so the wait for data is limited before each read.
        pollfd p{err[0], POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, kGuardMs), 0) << got;
        char buf[256];
        const ssize_t n = ::read(err[0], buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, " Too few arguments\n");
    // The thread is stopped before its descriptors are closed and before the fake goes out of
    // scope.
    ConsoleInput::Disconnect();
    EXPECT_EQ(fake.ended, 1);
    for (int fd : {in[0], in[1], out[1], err[0], err[1]})
        ::close(fd);
}

} // namespace
} // namespace korvalin
