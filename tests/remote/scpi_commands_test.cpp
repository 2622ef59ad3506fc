// The command side of the SCPI server without sockets: a line parsed whole
// and then run, the error queue and its bounds, the common commands and the
// status model, the list helpers, the sample-rate table and the acquisition
// set-up.
#include "scpi_fixture.h"

#include <cstring>

namespace korvalin {
namespace {

using test::TestSession;

// Every line a test sends goes through one session and one server state, so errors left in the
// queue by one line are still there for the next.
class ScpiCommandsTest : public test::ScpiIdentityFixture {
protected:
    // The one reply of a line (empty when there is none or more than one).
    std::string Ask(const std::string& line)
    {
        // Line returns each reply with its terminator. An empty result stands for no reply as well
        // as for several, so tests that care about the number of replies compare the whole vector
        // instead.
        const auto r = s.Line(line);
        return r.size() == 1 ? r[0] : std::string();
    }
    // Hides the fixture's function of the same name to add the line end that the replies carry.
    static std::string Identity() { return ScpiIdentityFixture::Identity() + "\r\n"; }

    // Must stay declared before s: members are built in this order, and the session is set up on
    // this state.
    ScpiServerState state;
    TestSession s{state};
};

TEST_F(ScpiCommandsTest, EveryMessageIsParsedBeforeTheFirstRunsAndRepliesComeInOrder)
{
    EXPECT_EQ(s.Line("*IDN?;SYST:ERR?"), (std::vector<std::string>{Identity(), "0, \"No error\"\r\n"}));
    // A line ending in "\r\n" is the same line.
    EXPECT_EQ(s.Line("*IDN?;SYST:ERR?\r"), (std::vector<std::string>{Identity(), "0, \"No error\"\r\n"}));

    // The error of the first message ends the line: the query never runs.
    EXPECT_TRUE(s.Line("FOO;*IDN?").empty());
    // The error text is the message, a semicolon and the whole line as received, not just the part
    // that failed.
    ASSERT_EQ(state.m_errors.size(), 1u);
    EXPECT_EQ(state.m_errors[0].code, SCPI_ERR_INVALID_CMD);
    EXPECT_EQ(state.m_errors[0].text, "Command keywords were not recognized;FOO;*IDN?");

    // A pattern without a class is an error of its own, and the line goes on.
    EXPECT_EQ(s.Line("*IDN?;STAT:PRES;*OPC?"), (std::vector<std::string>{Identity(), "1\r\n"}));
    // The error of FOO is still queued at index 0, so the new one lands behind it. The reads below
    // then take them oldest first, and the third finds the queue empty.
    ASSERT_EQ(state.m_errors.size(), 2u);
    EXPECT_EQ(state.m_errors[1].code, SCPI_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(state.m_errors[1].text, "Command not implemented;*IDN?;STAT:PRES;*OPC?");
    EXPECT_EQ(Ask("SYST:ERR?"), "70, \"Command keywords were not recognized;FOO;*IDN?\"\r\n");
    EXPECT_EQ(Ask("SYST:ERR?"), "90, \"Command not implemented;*IDN?;STAT:PRES;*OPC?\"\r\n");
    EXPECT_EQ(Ask("SYST:ERR?"), "0, \"No error\"\r\n");

    // A rejected parameter: the command's code and the line.
    EXPECT_TRUE(s.Line("*ESE 3000000000;*OPC").empty());
    // 3000000000 is above 2147483647, the largest signed 32-bit value. The three reads above
    // emptied the queue, so this error is alone in it.
    ASSERT_EQ(state.m_errors.size(), 1u);
    EXPECT_EQ(state.m_errors[0].code, SCPI_ERR_PARAM_OVERFLOW);
    EXPECT_EQ(state.m_errors[0].text, "*ESE 3000000000;*OPC");
    // *OPC would have set this to 1, so the 0 shows that nothing behind the rejected message ran.
    EXPECT_EQ(ScpiStatus::s_esr, 0);
}

TEST_F(ScpiCommandsTest, StatusModel)
{
    // A fresh server.
    const std::pair<const char*, const char*> fresh[] = {
        {"*ESR?", "0\r\n"}, {"*STB?", "0\r\n"}, {"*TST?", "0\r\n"},
        {"*OPC?", "1\r\n"}, {"SYST:ERR?", "0, \"No error\"\r\n"}, {"STAT:OPER:COND?", "0\r\n"},
    };
    for (const auto& c : fresh)
        EXPECT_EQ(Ask(c.first), c.second) << c.first;

    // *OPC sets no error: *ESR? answers from the queue only.
    EXPECT_EQ(s.Line("*OPC;*ESR?"), std::vector<std::string>{"0\r\n"});
    // The bit is set although *ESR? has just answered 0; the reply and this variable are separate
    // things.
    EXPECT_EQ(ScpiStatus::s_esr, 1);

    s.Line("BOGUS");
    // A queued error makes the answer 2. Asking does not use the error up: it still counts for
    // *STB? below and goes only when SYST:ERR? reads it.
    EXPECT_EQ(Ask("*ESR?"), "2\r\n");
    EXPECT_EQ(Ask("*STB?"), "0\r\n");
    // The same pending error reaches the status byte only now that the enable mask holds 2; one
    // line earlier the answer was still 0.
    EXPECT_EQ(Ask("*ESE 2;*STB?"), "2\r\n");
    EXPECT_EQ(Ask("*ESE 255;*ESE?"), "255\r\n");
    // The mask is kept as a signed number and comes back as sent. It stays at -3 for the *RST
    // check further down.
    EXPECT_EQ(Ask("*ESE -3;*ESE?"), "-3\r\n");
    EXPECT_EQ(Ask("SYST:ERR?"), "70, \"Command keywords were not recognized;BOGUS\"\r\n");
    EXPECT_EQ(Ask("*ESR?"), "0\r\n");

    // *RST empties the queue, resets the collection and keeps *SRE and *ESE.
    s.Line("BOGUS;*SRE 7");
    // Messages ahead of a bad one still take effect, those behind it do not. So the 7 read back
    // below comes from this line, and each of the two lines leaves one error.
    s.Line("*SRE 7;*OPC;BOGUS");
    ASSERT_EQ(state.m_errors.size(), 2u);
    // The queries run after *RST within the same line, so *ESR? already sees the emptied queue.
    EXPECT_EQ(s.Line("*RST;*SRE?;*ESE?;*ESR?"), (std::vector<std::string>{"7\r\n", "-3\r\n", "0\r\n"}));
    EXPECT_TRUE(state.m_errors.empty());
    EXPECT_EQ(ScpiStatus::s_esr, 0);
    EXPECT_EQ(calls.resets, 1);

    s.Line("BOGUS;*OPC");
    EXPECT_EQ(s.Line("*CLS;*ESR?"), std::vector<std::string>{"0\r\n"});
    EXPECT_EQ(ScpiStatus::s_esr, 0);

    // The operation condition follows the analyzer's collect state.
    for (int st = 0; st <= 5; ++st) {
        // Only states 1 and 2 count as collecting; they give 16, which is bit 4 of the condition.
        calls.collectState = st;
        EXPECT_EQ(Ask("STATus:OPERation:CONDition?"), st == 1 || st == 2 ? "16\r\n" : "0\r\n") << st;
    }
    EXPECT_EQ(Ask("SYST:VERS?"), std::string(GetVersionString()) + "\r\n");
}

TEST_F(ScpiCommandsTest, QuotesInTheErrorTextAreDoubled)
{
    s.Line("FOO \"a;b\"");
    // Each quote of the line becomes two. The last three are the doubled quote of b and the one
    // that closes the text.
    EXPECT_EQ(Ask("SYST:ERR?"), "70, \"Command keywords were not recognized;FOO \"\"a;b\"\"\"\r\n");
}

TEST_F(ScpiCommandsTest, TheErrorQueueKeepsTheOldestAndSaysItOverflowed)
{
    for (int i = 0; i < 100; ++i)
        s.Line("FOO" + std::to_string(i));
    // The last slot is given to the overflow entry. With a limit of 10, say, FOO0 to FOO8 would be
    // kept and the tenth entry would report the overflow.
    ASSERT_EQ(state.m_errors.size(), ScpiServerState::kMaxErrors);
    EXPECT_EQ(state.m_errors.front().text, "Command keywords were not recognized;FOO0");
    EXPECT_EQ(state.m_errors[ScpiServerState::kMaxErrors - 2].text,
              "Command keywords were not recognized;FOO" + std::to_string(ScpiServerState::kMaxErrors - 2));
    EXPECT_EQ(state.m_errors.back().code, SCPI_ERR_QUEUE_OVERFLOW);
    // Reading makes room again.
    s.Line("SYST:ERR?");
    s.Line("FOO");
    EXPECT_EQ(state.m_errors.back().text, "Command keywords were not recognized;FOO");
    // The overflow entry keeps its place, so a reader sees where in the sequence errors were lost.
    EXPECT_EQ(state.m_errors[state.m_errors.size() - 2].code, SCPI_ERR_QUEUE_OVERFLOW);
}

// Commands that misbehave, bound to patterns that have no class yet.
class Huge : public ScpiCmd {
    void ExecuteCommand(std::ostream& out) override
    {
        const std::string block(1 << 20, 'x');
        // Counting up to and including the quotient writes one block more than fits, so the total
        // passes the limit whatever its value is.
        for (size_t i = 0; i <= ScpiCmd::kMaxReplyBytes / block.size(); ++i)
            out << block;
        out << "\r\n";
    }
};
class Silent : public ScpiCmd {
    void ExecuteCommand(std::ostream&) override {}
};
class Throws : public ScpiCmd {
    void ExecuteCommand(std::ostream&) override { throw std::runtime_error("relay stuck"); }
};
// Fails before there is anything to run, unlike Throws, whose exception comes from the execution.
class ThrowsInParse : public ScpiCmd {
    uint8_t Parse(uint8_t, const ScpiParam*, uint8_t, const uint32_t*) override { throw std::bad_alloc(); }
};

TEST_F(ScpiCommandsTest, AQueryAlwaysGetsAnAnswerOrAnError)
{
    s.m_factories["SYSTem:CAPability?"] = [] { return new Huge; };
    s.m_factories["STATus:OPERation[:EVENt]?"] = [] { return new Silent; };
    s.m_factories["STATus:QUEStionable[:EVENt]?"] = [] { return new Throws; };
    s.m_factories["STATus:QUEStionable:CONDition?"] = [] { return new ThrowsInParse; };
    // A factory may return null; the message then counts as not implemented, just like a pattern
    // without a factory.
    s.m_factories["STATus:OPERation:ENABle?"] = [] { return nullptr; };

    // Failures while a command runs are reported with its pattern, and an exception adds its own
    // text. Failures while it is created or parsed are reported with the whole line.
    struct Case {
        const char* line;
        int code;
        const char* text;
    } cases[] = {
        {"SYST:CAP?;*OPC?", SCPI_ERR_REPLY_TOO_LONG, "Reply too long;SYSTem:CAPability?"},
        {"STAT:OPER?;*OPC?", SCPI_ERR_NO_REPLY, "Query produced no reply;STATus:OPERation[:EVENt]?"},
        {"STAT:QUES?;*OPC?", SCPI_ERR_COMMAND_FAILED, "Command failed;STATus:QUEStionable[:EVENt]?;relay stuck"},
        {"STAT:QUES:COND?;*OPC?", SCPI_ERR_COMMAND_FAILED, "Command failed;STAT:QUES:COND?;*OPC?"},
        {"STAT:OPER:ENAB?;*OPC?", SCPI_ERR_NOT_IMPLEMENTED, "Command not implemented;STAT:OPER:ENAB?;*OPC?"},
    };
    for (const Case& c : cases) {
        // The 1 of *OPC? is the only reply: the line goes on after the failure, and no part of the
        // oversized block is sent.
        EXPECT_EQ(s.Line(c.line), std::vector<std::string>{"1\r\n"}) << c.line;
        ASSERT_EQ(state.m_errors.size(), 1u) << c.line;
        EXPECT_EQ(state.m_errors[0].code, c.code) << c.line;
        EXPECT_EQ(state.m_errors[0].text, c.text) << c.line;
        // The next case expects exactly one error in the queue.
        state.m_errors.clear();
    }
}

TEST(ScpiReplyBuffer, RefusesWhatGoesBeyondItsLimit)
{
    ScpiReplyBuffer b(8);
    std::ostream out(&b);
    out << "12345";
    EXPECT_FALSE(b.Overflowed());
    out << "6789";
    // 5 + 4 = 9 bytes exceed the limit of 8. The second write is refused whole, so the buffer
    // keeps "12345" and not the first 8 characters, and the stream turns bad.
    EXPECT_TRUE(b.Overflowed());
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(b.str(), "12345");
}

TEST(ScpiRegistration, CommandsAreBoundToTheParsersPatternTexts)
{
    ScpiFactoryMap m;
    RegisterScpiCommands(m);
    // 16 common commands and 61 of the instrument's families.
    EXPECT_EQ(m.size(), 77u);
    for (const auto& [pattern, factory] : m) {
        bool known = false;
        for (unsigned i = 0; i < SCPI_COMMAND_COUNT; ++i)
            known = known || pattern == scpi_command_patterns[i];
        // The parser reports a command by its pattern, so a key that differs from the table in one
        // character would never be found.
        EXPECT_TRUE(known) << pattern;
        // The factory hands over a new object, which the caller has to delete.
        std::unique_ptr<ScpiCmd> cmd(factory());
        EXPECT_TRUE(cmd) << pattern;
    }
}

// ---- Lists -------------------------------------------------------------------------------

struct Parsed {
    // Kept together with the parameters so that the text the parser walked lives as long as they
    // do.
    std::string line;
    ScpiParam params[SCPI_MAX_PARAMS];
    // One past the last valid index, meaning that the message has no channel list.
    unsigned listAt = SCPI_MAX_PARAMS;
};

// Parses one message; listAt is the position of its channel list, if any.
std::unique_ptr<Parsed> ParseMessage(const std::string& text)
{
    auto p = std::make_unique<Parsed>();
    p->line = text;
    const char* cursor = p->line.c_str();
    uint8_t index = 0, count = 0;
    uint32_t suffixes[SCPI_MAX_SUFFIXES];
    // A non-fatal check, because the fatal kind needs a function that returns void.
    EXPECT_EQ(scpi_parse_next(cursor, true, index, p->params, count, suffixes), SCPI_ERR_NONE) << text;
    for (unsigned i = 0; i < SCPI_MAX_PARAMS; ++i)
        if (p->params[i].type == SCPI_PARAM_CHANNEL_LIST)
            p->listAt = i;
    return p;
}

TEST(ScpiLists, ChannelListsExpandInTheirOwnDirection)
{
    struct Case {
        const char* line;
        uint8_t code;
        std::vector<std::int32_t> channels;
    } cases[] = {
        {"SENS:STATE? (@0:2,5)", 0, {0, 1, 2, 5}},
        {"SENS:STATE? (@3:1)", 0, {3, 2, 1}},
        {"SENS:STATE? (@7)", 0, {7}},
        {"SENS:STATE? (@ab)", SCPI_ERR_INVALID_VALUE, {}},
        {"SENS:STATE? (@1,ab,2)", SCPI_ERR_INVALID_VALUE, {1}},
        {"SENS:STATE?", 0, {}},
    };
    for (const Case& c : cases) {
        auto p = ParseMessage(c.line);
        ScpiSenseCmd cmd;
        // Without a list the index passed is 0, which keeps the access inside the array; the
        // result is then success and an empty list. After a bad entry the channels already
        // expanded stay, as the 1 of "@1,ab,2" shows.
        EXPECT_EQ(ParseChannelList(cmd, p->params, p->listAt == SCPI_MAX_PARAMS ? 0 : p->listAt, cmd.m_channelList),
                  c.code)
            << c.line;
        EXPECT_EQ(cmd.m_channelList, c.channels) << c.line;
    }
}

TEST(ScpiLists, RelayListsGoBoardRowColumnFromFirstToLast)
{
    // Takes board, row, column as the command text does, while SwitchAddress wants the column
    // before the row.
    auto at = [](int board, int row, int column, bool on) {
        return SwitchAddress(SWITCH_KIND_BOARD, column, row, RELAY_BOARD_ADDRESS, board, on);
    };
    {
        auto p = ParseMessage("ROUT:CLOS (@0!2!3:0!3!4)");
        ScpiRouteCmd cmd;
        ASSERT_EQ(ParseRelayList(cmd, p->params, p->listAt, cmd.m_relays, true), 0);
        // Rows 2 to 3 and columns 3 to 4 make four relays, with the column changing fastest.
        EXPECT_EQ(cmd.m_relays, (RelayList{at(0, 2, 3, true), at(0, 2, 4, true), at(0, 3, 3, true), at(0, 3, 4, true)}));
    }
    {
        auto p = ParseMessage("ROUT:OPEN (@1!1!1:1!0!0,2!5!6)");
        ScpiRouteCmd cmd;
        ASSERT_EQ(ParseRelayList(cmd, p->params, p->listAt, cmd.m_relays, false), 0);
        // Row and column each count down from 1 to 0 here, and the single relay after the comma
        // follows the range.
        EXPECT_EQ(cmd.m_relays, (RelayList{at(1, 1, 1, false), at(1, 1, 0, false), at(1, 0, 1, false),
                                           at(1, 0, 0, false), at(2, 5, 6, false)}));
    }
}

TEST(ScpiLists, RelayStatusGivesColumnBeforeRow)
{
    std::ostringstream out;
    PrintRelayStatus({{1, 7, 2, 1}, {0, 0, 9, 0}}, out);
    // Each entry ends in a space, the last one too.
    EXPECT_EQ(out.str(), "@1!7!2=1 @0!0!9=0 ");
    std::ostringstream empty;
    PrintRelayStatus({}, empty);
    EXPECT_EQ(empty.str(), "");
}

TEST_F(ScpiCommandsTest, ChannelRangesAreFoundThroughTheReceiver)
{
    // Compares addresses: the result has to be the receiver's own range object and not an equal
    // copy. An unknown range or channel gives null.
    EXPECT_EQ(FindChannelRange(1, 0x1C), &calls.RangeOf(1, 0x1C));
    EXPECT_EQ(FindChannelRange(1, 0x33), nullptr);
    EXPECT_EQ(FindChannelRange(9, 0x1C), nullptr);
}

TEST(ScpiSweepRates, TheFirstRowWithinTheToleranceWins)
{
    struct Case {
        double rate;
        int row;
    } cases[] = {{2.5, 0}, {30, 9}, {60, 13}, {36000, 31}, {1000 + 1e-7, 20}, {1000 + 1e-6, -1}, {7, -1}};
    for (const Case& c : cases) {
        const ScpiSweepRate* r = FindSweepRate(c.rate);
        EXPECT_EQ(r ? int(r - scpi_sweep_rates) : -1, c.row) << c.rate;
    }
    // The 60 Hz family is the 50 Hz one times 1.2.
    for (const ScpiSweepRate& r : scpi_sweep_rates) {
        // Takes the rows whose low byte is 1 and whose bit 256 is clear. Mode 256 fails the first
        // condition and mode 257 the second.
        if ((r.mode & 0xFF) == 1 && !(r.mode & 256)) {
            EXPECT_NE(FindSweepRate(r.rate / 1.2), nullptr) << r.rate;
        }
    }
}

TEST(ScpiSetupRecord, DefaultsAndInit)
{
    ScpiSetup s;
    auto expectDefaults = [&] {
        EXPECT_EQ(s.rate, 1000.0);
        EXPECT_EQ(s.points, 100);
        EXPECT_FALSE(s.Is60Hz());
        EXPECT_EQ(s.asciiFormat, 0);
        ASSERT_EQ(s.channels.size(), 14u);
        for (int i = 0; i < 14; ++i) {
            EXPECT_EQ(s.channels[i].index, i);
            EXPECT_EQ(s.channels[i].rangeId, -1);
            EXPECT_EQ(s.channels[i].inputSet, 0);
            EXPECT_EQ(s.channels[i].enabled, i == 0 ? 1 : 0);
        }
    };
    expectDefaults();
    EXPECT_EQ(s.refVoltage, 0);
    s.rate = 30;
    s.points = 7;
    // The low byte of 257 is 1, which counts as 60 Hz; 256 alone, tried at the end, does not.
    s.mains60Hz = 257;
    s.refVoltage = 5;
    s.txLimits.currentHigh = 1.5;
    s.channels[3].enabled = 1;
    // Init has to bring the list back to 14 channels, not just reset the entries that are left.
    s.channels.pop_back();
    EXPECT_TRUE(s.Is60Hz());
    s.Init();
    expectDefaults();
    // Init leaves the reference voltage and the transmitter limits alone, which is why
    // expectDefaults does not check them.
    EXPECT_EQ(s.refVoltage, 5);
    EXPECT_EQ(s.txLimits.currentHigh, 1.5);
    // A rate of both families (mode 256) runs on the 50 Hz clock.
    s.mains60Hz = 256;
    EXPECT_FALSE(s.Is60Hz());
}

} // namespace
} // namespace korvalin
