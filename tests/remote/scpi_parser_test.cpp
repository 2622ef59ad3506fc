// The SCPI line parser: header matching, the compound-header path,
// parameters of every type, error precedence and the accessors.
#include "remote/scpi_parser.h"

#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace korvalin {
namespace {

// The table is indexed by the enumerator's value, so its order must follow ScpiUnit exactly; a
// unit added in the middle of the enum needs its name at the same place here. The bound check
// keeps a stray value from reading past the table.
const char* UnitName(ScpiUnit u)
{
    static const char* const names[] = {"", "V", "A", "Ohm", "W", "dBW", "J",
                                        "F", "H", "Hz", "s", "K", "Cel", "Far"};
    return u < SCPI_UNIT_END ? names[u] : "?";
}

// A compact, hand-checkable rendering of one parameter:
// number "-15e-4/V", Boolean "b1", choice "c2", texts "str'it''s'",
// "raw(..)", "expr(..)", "nl(..)", "cl(..)"; absent "-".
std::string Render(const ScpiParam& p)
{
    switch (p.type) {
    case SCPI_PARAM_NONE:
        return "-";
    case SCPI_PARAM_NUMERIC: {
        // Number, exponent and signs are stored apart: mantissa and exponent are magnitudes, and
        // two flag bits carry their signs. The text "-1.5 mV" would thus be mantissa 15, exponent
        // 4 and both flags, shown as "-15e-4/V". A zero exponent and an absent unit are left out.
        std::string s = (p.number.flags & SCPI_NUM_NEGATIVE) ? "-" : "";
        s += std::to_string(p.number.mantissa);
        if (p.number.exponent)
            s += std::string("e") + ((p.number.flags & SCPI_NUM_EXP_NEGATIVE) ? "-" : "") +
                 std::to_string(p.number.exponent);
        if (p.unit != SCPI_UNIT_NONE)
            s += std::string("/") + UnitName(p.unit);
        return s;
    }
    case SCPI_PARAM_BOOLEAN:
        return "b" + std::to_string(p.value);
    case SCPI_PARAM_CHOICE:
        return "c" + std::to_string(p.index);
    case SCPI_PARAM_STRING:
        // The text is taken by its length, not up to a terminator, because it is a stretch of the
        // input line. The quote character is held apart from the text and put back on both sides;
        // doubled quotes inside stay doubled, so 'it''s' is shown unchanged.
        return "str" + std::string(1, char(p.quote)) + std::string(p.text, p.length) +
               std::string(1, char(p.quote));
    case SCPI_PARAM_RAW_STRING:
        return "raw(" + std::string(p.text, p.length) + ")";
    case SCPI_PARAM_EXPRESSION:
        return "expr(" + std::string(p.text, p.length) + ")";
    case SCPI_PARAM_NUMBER_LIST:
        return "nl(" + std::string(p.text, p.length) + ")";
    case SCPI_PARAM_CHANNEL_LIST:
        return "cl(" + std::string(p.text, p.length) + ")";
    }
    return "?";
}

// Everything one call of scpi_parse_next hands back. Text parameters point into the parsed line,
// so a Message must not be read after that line is gone.
struct Message {
    uint8_t code = 0;
    uint8_t index = 0;
    ScpiParam params[SCPI_MAX_PARAMS] = {};
    uint8_t suffixCount = 0;
    uint32_t suffixes[SCPI_MAX_SUFFIXES] = {};
    size_t end = 0;  // cursor offset after the call
};

// One message: "index[suffixes] params" (absent trailing parameters left
// out) or "E<code>".
std::string Render(const Message& m)
{
    // An error hides every other field, so the tables make no statement about what index,
    // parameters or suffixes hold after a failed message.
    if (m.code != SCPI_ERR_NONE)
        return "E" + std::to_string(m.code);
    std::string s = std::to_string(m.index);
    if (m.suffixCount) {
        s += "[";
        for (unsigned i = 0; i < m.suffixCount; ++i)
            s += (i ? "," : "") + std::to_string(m.suffixes[i]);
        s += "]";
    }
    unsigned last = SCPI_MAX_PARAMS;
    // Only the tail is trimmed. An absent parameter followed by a present one still shows as "-",
    // so a gap cannot be mistaken for a shorter parameter list.
    while (last > 0 && m.params[last - 1].type == SCPI_PARAM_NONE)
        --last;
    for (unsigned i = 0; i < last; ++i)
        s += " " + Render(m.params[i]);
    return s;
}

// Feeds a line as the server does: first call with `first`, then on until
// SCPI_ERR_NO_COMMAND or an error. The line lives in `buffer` so that text
// parameters stay valid.
std::vector<Message> ParseLine(const std::string& buffer)
{
    std::vector<Message> out;
    const char* cursor = buffer.c_str();
    // The cursor is passed by reference and moved on by the parser, so each round picks up where
    // the last one ended. `first` is true for the opening round alone, which starts the header
    // path at the root.
    for (bool first = true;; first = false) {
        Message m;
        m.code = scpi_parse_next(cursor, first, m.index, m.params, m.suffixCount, m.suffixes);
        // Taken before the code is looked at, so the position is known for failed messages as
        // well; MessageLengthLimit relies on that.
        m.end = size_t(cursor - buffer.c_str());
        if (m.code == SCPI_ERR_NO_COMMAND) {
            // After at least one message, SCPI_ERR_NO_COMMAND is just the end of the line and is
            // dropped. As the very first result it is kept, which is why "" and ";; ;" read "E10"
            // while "*IDN?;;*CLS" reads "4 ; 0". The result is therefore never empty.
            if (out.empty())
                out.push_back(m);
            return out;
        }
        // A failed message is stored and then ends the line, so "*IDN?;BOGUS;*CLS" gives "4 ; E70"
        // and *CLS is not tried.
        out.push_back(m);
        if (m.code != SCPI_ERR_NONE)
            return out;
    }
}

// Joins the rendered messages with " ; ". The messages point into `line`, which outlives them
// here, and the returned string holds copies, so callers may pass a temporary.
std::string Describe(const std::string& line)
{
    const std::vector<Message> messages = ParseLine(line);
    std::string s;
    for (const Message& m : messages)
        s += (s.empty() ? "" : " ; ") + Render(m);
    return s;
}

struct Case {
    const char* line;
    const char* expected;
};

// The edge cases that define the parser's behaviour.
TEST(ScpiParser, DefiningCases)
{
    // The leading number is the command's row in scpi_command_patterns, so inserting a pattern
    // shifts the expected values of all later rows. A suffix left out counts as 1, as in INP:COUP,
    // whereas a written 0 is refused. Trailing zeros of a number move into the exponent: 200 is
    // 2e2. In "cN", N is the position of the alternative, so MAX is c1 for SWE:POIN. Booleans
    // given as numbers are rounded without regard to sign: 0.4 is off, -0.6 is on.
    const Case cases[] = {
        {"syst:err?", "13"},
        {"SYST:ERR?", "13"},
        {"SYSTEM:ERROR?", "13"},
        {"SYSTem:ERRor:NEXT?", "13"},
        {"SYSTE:ERR?", "E70"},
        {"INP:COUP AC", "28[1] c0"},
        {"INP2:COUP DC", "28[2] c1"},
        {"INP0:COUP AC", "E14"},
        {"SENS:VOLT2:RANG:UPP 5;OFFS 1", "36[2] 5/V ; 32[2] 1/V"},
        {"SWE:POIN 5;:SWE:RATE 10", "38 5 ; 42 1e1/Hz"},
        {"SWE:POIN 5;*CLS;RATE 10", "38 5 ; 0 ; 42 1e1/Hz"},
        {"VOLT1:RANG 5mV", "36[1] 5e-3/V"},
        {"VOLT1:RANG 5 MAV", "36[1] 5e6/V"},
        {"VOLT1:RANG 5A", "E30"},
        {"VOLT1:RANG 1e50", "E20"},
        {"VOLT1:RANG 1e-50", "36[1] 0/V"},
        {"SWE:POIN MAX", "38 c1"},
        {"SWE:POIN 200", "38 2e2"},
        {"SWE:POIN MAXI", "E40"},
        {"*ESE #H1F", "1 31"},
        {"*ESE -#H1", "E40"},
        {"ROUT:CLOS (@1!2!3,1!1!1:1!1!5)", "90 cl(1!2!3,1!1!1:1!1!5)"},
        {"ROUT:CLOS (@1!2)", "E17"},
        {"ROUT:CLOS (@-1!2!3)", "E16"},
        {"SYST:INFO? 'it''s'", "15 str'it''s'"},
        {"SYST:INFO? 'abc", "E60"},
        {"SYST:INFO 'a'", "E50"},
        {"SYST:INFO? 'a(b'", "15 str'a(b'"},
        {"OUTP ON", "97 b1"},
        {"OUTP 0.4", "97 b0"},
        {"OUTP -0.6", "97 b1"},
        {"OUTP", "E50"},
        {"SENS:RANGEID 3", "79 3"},
        {"", "E10"},
        {";; ;", "E10"},
        {"*IDN?\r", "4"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run shows every line that differs; the
    // streamed text tells which one it was.
    for (const Case& c : cases)
        EXPECT_EQ(Describe(c.line), c.expected) << "line: " << c.line;
}

struct Conformance {
    const char* line;
    const char* expected;
    bool differs;  // deliberately not as SCPI-1999 / IEEE 488.2 would have it
};

// One line per grammar rule and its limits. Every error code the parser
// produces is a positive private code where SCPI-1999 has negative ones.
TEST(ScpiParser, ConformanceTable)
{
    // Two rules need working out. Mantissa: 429496729 times ten plus 6 exceeds 4294967295, so in
    // 4294967296 the last digit is dropped and the exponent raised, giving 429496729e1. Path: only
    // keywords really written are kept for the next message, less the last one. After VOLT3:RANG
    // the path is VOLT3, where OFFS is unknown; after VOLT3:RANG:UPP it is VOLT3:RANG, where OFFS
    // is found and takes over the suffix 3.
    const Conformance table[] = {
        // Keywords: short or complete long form, any case; optional nodes.
        {"syst:err:next?", "13", false},
        {"SYST:ERRO?", "E70", false},
        {"SYS:ERR?", "E70", false},
        {"*rst", "7", false},
        {"*IDN", "E70", false},
        {"STAT:OPER?", "19", false},
        {"STAT:OPER:EVEN?", "19", false},
        {"STATUS:OPERATION:CONDITION?", "20", false},
        {"INIT", "55", false},
        {"INIT:IMM:ALL", "55", false},
        {"INITIATE:ALL", "55", false},
        {"INIT:IMMED", "E70", false},
        {"ABORT", "56", false},
        {"SOUR:CURR:AMPL 0.5", "98 5e-1/A", false},
        {"SOURCE:CURRENT:LEVEL:IMMEDIATE:AMPLITUDE MAX", "98 c1", false},
        {"SENS:ENUM?", "76", false},
        {"ENUM?", "E70", false},
        {"CLOSE:ALL", "91", false},
        // Keywords outside SCPI's rules, kept as the command set defines them.
        {"SOUR:MO STANDBY", "109 c0", true},
        {"SOUR:MODE RESET", "109 c2", false},
        {"ROUT:CLOS:ALL", "E70", true},
        {"SOUR:CURRENTMAX 2", "100 2", true},
        {"SOUR:WAITFORAUTOSETUP", "119", true},
        // Numeric suffixes.
        {"INP3:COUP GND", "28[3] c2", false},
        {"INPUT2:COUPLING DC", "28[2] c1", false},
        {"INP:COUP?", "29[1]", false},
        {"INP4294967295:COUP AC", "28[4294967295] c0", false},
        {"INP4294967296:COUP AC", "E14", false},
        {"TRIG:SOUR INT", "63[1] c0", false},
        {"TRIG:SOUR INT7", "63[7] c0", false},
        {"DATA? \"XTIM:VOLT3\"", "44[3] c0", false},
        {"DATA? \"XTIMe:VOLTage:DC\"", "44[1] c0", false},
        {"DATA?", "44", false},
        {"DATA? 'XTIM:VOLT3'", "E40", true},
        // Compound headers.
        {"SYST:DATE 2020,1,2;:SYST:TIME 1,2,3", "68 202e1 1 2 ; 70 1 2 3", false},
        {"SYST:DATE 2020,1,2;SYST:TIME 1,2,3", "68 202e1 1 2 ; E70", false},
        {"SYST:DATE 2020,1,2;TIME 1,2,3", "68 202e1 1 2 ; 70 1 2 3", false},
        {"VOLT3:RANG 5;OFFS 1", "36[3] 5/V ; E70", false},
        {"VOLT3:RANG 5;RANG:OFFS 1", "36[3] 5/V ; 32[3] 1/V", false},
        {"SENS:VOLT2:DC:RANG:UPP 5;LOW 1;PTP 2", "36[2] 5/V ; 30[2] 1/V ; 34[2] 2/V", false},
        {"TRIG:SOUR INT2;SLOP POS", "63[2] c0 ; 61 c0", false},
        {"OUTP ON;*OPC;:SWE:RATE 10", "97 b1 ; 5 ; 42 1e1/Hz", false},
        {"VOLT123456:RANG 5;OFFS 1", "36[123456] 5/V ; E70", false},
        {"VOLT123456:RANG:UPP 5;OFFS 1", "36[123456] 5/V ; 32[123456] 1/V", false},
        // Parameter counts; optional parameters left out.
        {"SYST:DATE 2020,1", "E50", false},
        {"SYST:DATE 2020,1,2,3", "E50", false},
        {"*CLS 1", "E50", false},
        {"SENS:STATE OFF", "85 b0", false},
        {"SENS:STATE OFF,(@1,3)", "85 b0 cl(1,3)", false},
        {"SENS:INPUT 1,2,(@0:3)", "78 1 2 cl(0:3)", false},
        {"SWE:RATE 100,ON", "42 1e2/Hz b1", false},
        {"FORM:DATA BIN,32", "53 c1 32", false},
        // Decimal and non-decimal numbers.
        {"*ESE 1.5E+2", "1 15e1", false},
        {"*ESE 1.5 e 2", "1 15e1", false},
        {"*ESE .5", "1 5e-1", false},
        {"*ESE 5.", "1 5", false},
        {"*ESE -5", "1 -5", false},
        {"*ESE 0.000000000001", "1 1e-12", false},
        {"*ESE .", "E40", false},
        {"*ESE 1e", "E40", false},
        {"*ESE +", "E40", false},
        {"*ESE - 5", "E40", false},
        {"*ESE #Q17", "1 15", false},
        {"*ESE #B1010", "1 1e1", false},
        {"*ESE #hff", "1 255", false},
        {"*ESE #HFFFFFFFF", "1 4294967295", false},
        {"*ESE #H100000000", "E20", false},
        {"*ESE #X1", "E40", false},
        {"*ESE #H", "E40", false},
        // A 32-bit mantissa: digits beyond it are dropped, not rounded.
        {"*ESE 4294967296", "1 429496729e1", true},
        {"*ESE 12345678901234", "1 123456789e5", true},
        {"*ESE 1.23456789012", "1 123456789e-8", true},
        {"*ESE 429496729615", "1 429496729e3", true},  // no later digit slips back in
        // Exponents beyond +-43: overflow above, zero below.
        {"*ESE 1e43", "1 1e43", true},
        {"*ESE 1e44", "E20", true},
        {"*ESE 10e43", "E20", true},
        {"*ESE 1e-44", "1 0", true},
        {"*ESE 0e99", "1 0", false},
        {"*ESE 1e2147483648", "E20", true},
        {"*ESE 5V", "E30", false},
        // Unit suffixes: "M" milli, "MA" mega, MHZ and MOHM mega.
        {"VOLT1:RANG 2KV", "36[1] 2e3/V", false},
        {"VOLT1:RANG 3uv", "36[1] 3e-6/V", false},
        {"VOLT1:RANG 1.5 MV", "36[1] 15e-4/V", false},
        {"VOLT1:RANG 5 m V", "36[1] 5e-3/V", true},
        {"VOLT1:RANG 5 VOLT", "E30", false},
        {"VOLT1:RANG 1e-40 NV", "36[1] 0/V", true},
        {"SWE:RATE 2 KHZ", "42 2e3/Hz", false},
        {"SWE:RATE 1MHZ", "42 1e6/Hz", false},
        {"SWE:RATE 1MAHZ", "42 1e6/Hz", false},
        {"SWE:RATE 1e42 KHZ", "E20", true},
        {"SWE:TIME 20MS", "40 2e-2/s", false},
        {"SWE:TIME 5 KS", "E30", false},
        {"SOUR:CURR 2 MA", "98 2e-3/A", false},
        {"ROUT:CLOS (@1!2!3),500 MS", "90 cl(1!2!3) 5e-1/s", false},
        // Booleans.
        {"OUTP off", "97 b0", false},
        {"OUTP 0.5", "97 b1", false},
        {"OUTP -0.5", "97 b1", false},
        {"OUTP 0.49", "97 b0", false},
        {"OUTP #H1", "97 b1", false},
        {"OUTP 1e-50", "97 b0", false},
        {"OUTP ONN", "E40", false},
        {"OUTP 1V", "E40", false},
        // Choices: long or short form of an alternative, else the alternative type.
        {"SWE:POIN MINIMUM", "38 c0", false},
        {"SWE:POIN MINI", "E40", false},
        {"SWE:TIME MAX", "40 c1", false},
        {"SWE:TIME 5", "40 5/s", false},
        {"INP:COUP XX", "E40", false},
        {"TRIG:SLOP EITH", "61 c2", false},
        {"TRIG:SOUR EXT", "E40", false},
        // Quoted strings.
        {"SYST:INFO? \"a;b\"", "15 str\"a;b\"", false},
        {"SYST:INFO? \"say \"\"hi\"\"\"", "15 str\"say \"\"hi\"\"\"", false},
        {"SYST:INFO? \"it's\"", "15 str\"it's\"", false},
        {"SYST:INFO? 'a,b'", "15 str'a,b'", false},
        {"SYST:INFO? ''", "15 str''", false},
        {"SYST:INFO? 'a'b", "E40", false},
        {"SYST:INFO? abc", "E40", false},
        {"SYST:INFO \"k\", \"v\"", "16 str\"k\" str\"v\"", false},
        {"SYST:IO \"PIN\",1", "18 str\"PIN\" 1", false},
        {"SYST:INFO? \"a", "E60", false},
        // Brackets and channel lists.
        {"ROUT:CLOS (@1!2!3", "E65", false},
        {"ROUT:CLOS @1!2!3)", "E65", false},
        {"ROUT:CLOS (1!2!3)", "E40", false},
        {"ROUT:CLOS (@)", "E40", false},
        {"ROUT:CLOS (@1!2!3:1!2)", "E17", false},
        {"ROUT:CLOS (@1!2!3:4!5!6:7!8!9)", "E40", false},
        {"ROUT:CLOS (@1!2!3,)", "E40", false},
        {"ROUT:CLOS (@1.5!2!3)", "E16", false},
        {"ROUT:CLOS (@#H1!2!3)", "90 cl(#H1!2!3)", false},
        {"ROUT:CLOS (@ 1 ! 2 ! 3 )", "90 cl( 1 ! 2 ! 3 )", false},
        {"SENS:STATE ON,(@-1)", "85 b1 cl(-1)", false},
        {"SENS:STATE ON,(@1!2)", "E17", false},
        {"SENS:STATE ON,(@ch_1)", "85 b1 cl(ch_1)", false},
        {"SENS:STATE ON,(@mod(1,2))", "85 b1 cl(mod(1,2))", false},
        {"SENS:STATE ON,(@2(1:3))", "85 b1 cl(2(1:3))", false},
        {"SENS:STATE ON,(@1a)", "E40", false},
        // Lists stand for a bounded number of values once expanded.
        {"ROUT:CLOS (@0!0!0:1e6!1e6!1e6)", "E16", true},
        {"SENS:STATE ON,(@0:4095)", "85 b1 cl(0:4095)", true},
        {"SENS:STATE ON,(@0:4095,7)", "E16", true},
        // Messages and white space.
        {"*IDN?;;*CLS", "4 ; 0", false},
        {"  *IDN?  ", "4", false},
        {"*IDN?;BOGUS;*CLS", "4 ; E70", false},
        {"\t*IDN?\r\n", "4", false},
    };
    static_assert(sizeof table / sizeof table[0] >= 60, "at least 60 lines");
    for (const Conformance& c : table)
        EXPECT_EQ(Describe(c.line), c.expected) << "line: " << c.line;
}

// The header path lives inside the parser between calls, not in the arguments. It therefore
// carries over from message to message until a call with `first` set, or scpi_reset_path, takes it
// back to the root.
TEST(ScpiParser, PathIsResetForEveryLineAndKeptByFailedMessages)
{
    EXPECT_EQ(Describe("SWE:POIN 5"), "38 5");
    EXPECT_EQ(Describe("RATE 10"), "E70");  // a new line starts at the root
    // A failed message leaves the path of the one before.
    EXPECT_EQ(Describe("SENS:VOLT4:RANG:UPP 5;BOGUS 1;OFFS 2"), "36[4] 5/V ; E70");
    // ParseLine stops at the first error, so the same line is stepped through by hand to see what
    // follows the failed message.
    std::string line = "SENS:VOLT4:RANG:UPP 5;BOGUS 1;OFFS 2";
    const char* cursor = line.c_str();
    uint8_t index = 0, count = 0;
    ScpiParam params[SCPI_MAX_PARAMS];
    uint32_t suffixes[SCPI_MAX_SUFFIXES];
    ASSERT_EQ(scpi_parse_next(cursor, true, index, params, count, suffixes), SCPI_ERR_NONE);
    ASSERT_EQ(scpi_parse_next(cursor, false, index, params, count, suffixes), SCPI_ERR_INVALID_CMD);
    // The cursor rests on the separator behind the refused message, so the next call goes on with
    // OFFS 2 instead of meeting BOGUS again.
    EXPECT_EQ(*cursor, ';');
    ASSERT_EQ(scpi_parse_next(cursor, false, index, params, count, suffixes), SCPI_ERR_NONE);
    // OFFS alone names no command. Row 32 and the suffix 4 both come from the path
    // SENS:VOLT4:RANG, which shows that BOGUS left path and suffixes in place.
    EXPECT_EQ(index, 32);
    EXPECT_EQ(suffixes[0], 4u);
    // scpi_reset_path returns to the root within a line.
    line = "SWE:POIN 5;RATE 10";
    // The cursor has to be taken afresh, since assigning to the string may move or overwrite the
    // characters it pointed to.
    cursor = line.c_str();
    ASSERT_EQ(scpi_parse_next(cursor, true, index, params, count, suffixes), SCPI_ERR_NONE);
    // Without this call RATE would be looked up under SWE and found as row 42, as in
    // DefiningCases.
    scpi_reset_path();
    EXPECT_EQ(scpi_parse_next(cursor, false, index, params, count, suffixes), SCPI_ERR_INVALID_CMD);
    // The failed RATE 10 was the last message and the cursor moved past it, so the line now ends
    // normally rather than repeating the error.
    EXPECT_EQ(scpi_parse_next(cursor, false, index, params, count, suffixes), SCPI_ERR_NO_COMMAND);
}

// Matches patterns directly. SCPI_MAX_SUFFIXES slots are filled in the order of the '#' marks in
// the pattern, and one mark too many is an error rather than a write past the array.
TEST(ScpiParser, AtMostTenNumericSuffixes)
{
    uint32_t values[SCPI_MAX_SUFFIXES] = {};
    uint8_t count = 0;
    const char* ten = "A#:B#:C#:D#:E#:F#:G#:H#:I#:J#";
    const std::string input = "A1:B2:C3:D4:E5:F6:G7:H8:I9:J10";
    ASSERT_EQ(scpi_match_keywords(ten, nullptr, input.data(), input.size(), true, count, values,
                                  nullptr),
              SCPI_ERR_NONE);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(values[9], 10u);

    // Starting again from zero makes the overflow come from this pattern's own eleven marks, not
    // from the ten counted above.
    count = 0;
    // The input has no digits at all, yet each '#' still takes a slot for its default, so the
    // eleventh has no room.
    const std::string eleven = "A:B:C:D:E:F:G:H:I:J:K";
    EXPECT_EQ(scpi_match_keywords("A#:B#:C#:D#:E#:F#:G#:H#:I#:J#:K#", nullptr, eleven.data(),
                                  eleven.size(), true, count, values, nullptr),
              SCPI_ERR_TOO_MANY_NUM_SUF);
    // Suffixes of skipped optional nodes count too.
    count = 0;
    // One slot for A and ten for the marks in the skipped brackets make eleven, although the input
    // is a single letter.
    const std::string short_ = "A";
    EXPECT_EQ(scpi_match_keywords("A#[:B#:C#:D#:E#:F#:G#:H#:I#:J#:K#]", nullptr, short_.data(),
                                  short_.size(), true, count, values, nullptr),
              SCPI_ERR_TOO_MANY_NUM_SUF);
    // A suffix read inside a node that turns out absent is taken back.
    count = 0;
    const std::string partly = "X:Z";
    ASSERT_EQ(scpi_match_keywords("X[:Y#]:Z", nullptr, partly.data(), partly.size(), true, count,
                                  values, nullptr),
              SCPI_ERR_NONE);
    // The absent node still leaves its one slot, filled with the default 1. Suffixes thus keep
    // fixed positions whether or not an optional node is written, and nothing is counted twice.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(values[0], 1u);
}

TEST(ScpiParser, MessageLengthLimit)
{
    // SYST:INFO? '...' of exactly 255 characters parses; 256 is refused
    // with an error of its own and the cursor at the message's end.
    const std::string head = "SYST:INFO? '";
    // The head has 12 characters including the opening quote, so 255 - 12 - 1 = 242 fillers and
    // the closing quote give exactly the limit.
    const std::string ok = head + std::string(SCPI_MAX_MESSAGE - head.size() - 1, 'x') + "'";
    ASSERT_EQ(ok.size(), 255u);
    const std::vector<Message> accepted = ParseLine(ok);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].code, SCPI_ERR_NONE);
    // The reported length leaves out both quotes: 242 for this message.
    EXPECT_EQ(accepted[0].params[0].length, 255 - head.size() - 1);

    // One filler more, 243, brings the message to 256 characters.
    const std::string tooLong = head + std::string(SCPI_MAX_MESSAGE - head.size(), 'x') + "'";
    ASSERT_EQ(tooLong.size(), 256u);
    const std::string line = tooLong + ";*CLS";
    const std::vector<Message> refused = ParseLine(line);
    // The single entry is the refused message; ParseLine ends there, so the *CLS behind it does
    // not show up.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].code, SCPI_ERR_MESSAGE_TOO_LONG);
    // Offset 256 is the ';' before *CLS. A caller that chose to go on would find the next message
    // intact.
    EXPECT_EQ(refused[0].end, tooLong.size());
    // Codes without a text of their own share the undefined one, so the two differing proves that
    // this error has an entry.
    EXPECT_STRNE(scpi_error_text(SCPI_ERR_MESSAGE_TOO_LONG), scpi_error_text(SCPI_ERR_UNDEFINED));
    // The next line is untouched by it.
    EXPECT_EQ(Describe("*IDN?"), "4");
    // 305 characters in all, more than the limit, but the length is measured from the first
    // character that is not blank.
    EXPECT_EQ(Describe(std::string(300, ' ') + "*IDN?"), "4");  // leading blanks do not count
}

TEST(ScpiParser, ListExpansionBound)
{
    // Relay boxes: boards x rows x columns, summed over the entries.
    const Case cases[] = {
        {"ROUT:CLOS (@0!0!0:15!17!9)", "90 cl(0!0!0:15!17!9)"},  // 2880 relays
        {"ROUT:CLOS (@0!0!0:22!17!9)", "E16"},                   // 4140
        {"ROUT:CLOS (@22!17!9:0!0!0)", "E16"},                   // counted downwards too
        {"ROUT:CLOS (@0!0!0:15!17!9,0!0!0:6!17!9)", "E16"},      // 2880 + 1260
        {"SENS:STATE ON,(@4095:0)", "85 b1 cl(4095:0)"},
        {"SENS:STATE ON,(@0:2147483647)", "E16"},
        {"SENS:STATE ON,(@-2147483647:2147483647)", "E16"},
        {"SENS:STATE ON,(@m(0:4095),1)", "E16"},  // module entries count
    };
    for (const Case& c : cases)
        EXPECT_EQ(Describe(c.line), c.expected) << "line: " << c.line;

    // Number lists, which no command uses yet, are bounded alike.
    const ScpiListSpec integers{SCPI_LIST_NEGATIVE, 1, 1, 0, 0};
    // Here the last two fields are the limits, both inclusive: (0:9) passes and (10) does not.
    const ScpiListSpec bounded{SCPI_LIST_BOUNDED, 1, 1, 0, 9};
    // The codes tell two kinds of failure apart: a list that is not well formed, such as (1:2:3)
    // or (1,), is SCPI_ERR_PARAM_TYPE, while a well-formed list with a value or size that is not
    // allowed is SCPI_ERR_INVALID_VALUE.
    struct ListCase {
        const char* text;
        const ScpiListSpec* spec;
        uint8_t code;
    } lists[] = {
        {"(1,2:5,-3)", &integers, SCPI_ERR_NONE},
        {"(0:4095)", &integers, SCPI_ERR_NONE},
        {"(0:4096)", &integers, SCPI_ERR_INVALID_VALUE},
        {"(1.5)", &integers, SCPI_ERR_INVALID_VALUE},
        {"(-1)", &bounded, SCPI_ERR_INVALID_VALUE},
        {"(10)", &bounded, SCPI_ERR_INVALID_VALUE},
        {"(0:9)", &bounded, SCPI_ERR_NONE},
        {"(1:2:3)", &integers, SCPI_ERR_PARAM_TYPE},
        {"(1;2)", &integers, SCPI_ERR_PARAM_TYPE},
        {"(1,)", &integers, SCPI_ERR_PARAM_TYPE},
        {"()", &integers, SCPI_ERR_PARAM_TYPE},
    };
    for (const ListCase& c : lists) {
        ScpiParam p{};
        uint8_t count = 0;
        uint32_t suffixes[SCPI_MAX_SUFFIXES];
        EXPECT_EQ(scpi_parse_param(SCPI_PARAM_NUMBER_LIST, c.spec, c.text, std::strlen(c.text), p,
                                   count, suffixes),
                  c.code)
            << c.text;
    }
}

TEST(ScpiParser, ExpressionsAndRawStrings)
{
    // An expression must be enclosed by one pair of brackets from its first to its last character,
    // so "(1)+2" fails because the pair closes early. The brackets belong to the stored text,
    // hence the doubled ones in "expr((1+(2*3)))". A raw string takes anything, even an unpaired
    // quote or nothing at all.
    struct {
        ScpiParamType type;
        const char* text;
        uint8_t code;
        const char* rendered;
    } cases[] = {
        {SCPI_PARAM_EXPRESSION, "(1+(2*3))", SCPI_ERR_NONE, "expr((1+(2*3)))"},
        {SCPI_PARAM_EXPRESSION, "(1)+2", SCPI_ERR_PARAM_TYPE, ""},
        {SCPI_PARAM_EXPRESSION, "", SCPI_ERR_PARAM_TYPE, ""},
        {SCPI_PARAM_EXPRESSION, "((1)", SCPI_ERR_UNMATCHED_BRACKET, ""},
        {SCPI_PARAM_RAW_STRING, "any 'text", SCPI_ERR_NONE, "raw(any 'text)"},
        {SCPI_PARAM_RAW_STRING, "", SCPI_ERR_NONE, "raw()"},
    };
    for (const auto& c : cases) {
        ScpiParam p{};
        uint8_t count = 0;
        uint32_t suffixes[SCPI_MAX_SUFFIXES];
        ASSERT_EQ(scpi_parse_param(c.type, nullptr, c.text, std::strlen(c.text), p, count, suffixes),
                  c.code)
            << c.text;
        // The parameter is compared only after success; failing rows carry an empty text that is
        // not looked at.
        if (c.code == SCPI_ERR_NONE) {
            EXPECT_EQ(Render(p), c.rendered);
        }
    }
}

// Builds a numeric parameter without going through the parser: Number(25, -1, true) is -2.5, with
// magnitudes 25 and 1 and both sign flags set. The exponent must fit in 8 bits. Zeros are not
// moved into the exponent and the parser's exponent limit is not applied, so values the parser
// would not yield can be tried.
ScpiParam Number(uint32_t mantissa, int exponent, bool negative = false)
{
    ScpiParam p{};
    p.type = SCPI_PARAM_NUMERIC;
    p.number.mantissa = mantissa;
    p.number.exponent = uint8_t(exponent < 0 ? -exponent : exponent);
    p.number.flags = uint8_t((negative ? SCPI_NUM_NEGATIVE : 0) |
                             (exponent < 0 ? SCPI_NUM_EXP_NEGATIVE : 0));
    return p;
}

TEST(ScpiParser, NumericAccessors)
{
    uint32_t u = 0;
    // Scaling is checked right at the edge: 429496729 x 10 = 4294967290 still fits in 32 bits,
    // while 429496730 x 10 = 4294967300 does not and must be reported instead of wrapping round.
    EXPECT_EQ(scpi_param_to_unsigned(Number(429496729, 1), u), SCPI_ERR_NONE);
    EXPECT_EQ(u, 4294967290u);
    EXPECT_EQ(scpi_param_to_unsigned(Number(429496730, 1), u), SCPI_ERR_PARAM_OVERFLOW);
    EXPECT_EQ(scpi_param_to_unsigned(Number(1, 10), u), SCPI_ERR_PARAM_OVERFLOW);
    EXPECT_EQ(scpi_param_to_unsigned(Number(1999, -3, true), u), SCPI_ERR_NONE);
    EXPECT_EQ(u, 1u);  // truncated, sign ignored

    int32_t l = 0;
    EXPECT_EQ(scpi_param_to_long(Number(2147483647, 0, true), l), SCPI_ERR_NONE);
    EXPECT_EQ(l, -2147483647);
    // One more than the largest int32_t. The mantissa is unsigned, so this value can be stored but
    // not returned as a signed one.
    EXPECT_EQ(scpi_param_to_long(Number(2147483648u, 0), l), SCPI_ERR_PARAM_OVERFLOW);
    int i = 0;
    // -1.5 becomes -1: the fraction is cut off towards zero, not rounded down to -2.
    EXPECT_EQ(scpi_param_to_int(Number(15, -1, true), i), SCPI_ERR_NONE);
    EXPECT_EQ(i, -1);

    double d = 0;
    EXPECT_EQ(scpi_param_to_double(Number(25, -1, true), d), SCPI_ERR_NONE);
    EXPECT_DOUBLE_EQ(d, -2.5);
    EXPECT_EQ(scpi_param_to_double(Number(3, 6), d), SCPI_ERR_NONE);
    EXPECT_DOUBLE_EQ(d, 3e6);

    ScpiParamType type{};
    // Preset with all bits set, so that the 3 expected below must have been written by the call.
    // It is the two sign flags together, as both mantissa and exponent are negative.
    uint8_t flags = 0xFF;
    EXPECT_EQ(scpi_param_info(Number(25, -1, true), type, flags), SCPI_ERR_NONE);
    EXPECT_EQ(type, SCPI_PARAM_NUMERIC);
    EXPECT_EQ(flags, 3);

    // The wrong type: an error and the output left alone.
    ScpiParam boolean{};
    boolean.type = SCPI_PARAM_BOOLEAN;
    boolean.value = 1;
    // The odd starting values, 77 here and 9 for the index, make any write by a failing call
    // visible.
    u = 77;
    EXPECT_EQ(scpi_param_to_unsigned(boolean, u), SCPI_ERR_PARAM_TYPE);
    EXPECT_EQ(u, 77u);
    uint8_t index = 9;
    EXPECT_EQ(scpi_param_choice(boolean, index), SCPI_ERR_PARAM_TYPE);
    EXPECT_EQ(index, 9);
    ScpiUnit unit = SCPI_UNIT_KELVIN;
    EXPECT_EQ(scpi_param_units(boolean, unit), SCPI_ERR_PARAM_TYPE);
    const char* text = nullptr;
    uint8_t length = 0, quote = 0;
    EXPECT_EQ(scpi_param_text(Number(1, 0), text, length, quote), SCPI_ERR_PARAM_TYPE);
    uint8_t value = 0;
    EXPECT_EQ(scpi_param_bool(boolean, value), SCPI_ERR_NONE);
    EXPECT_EQ(value, 1);
}

// Parses one line and returns its first parameter set; the line must stay
// alive while the parameters are read.
struct OneMessage {
    std::string line;
    Message m;
    explicit OneMessage(const std::string& text) : line(text)
    {
        const std::vector<Message> messages = ParseLine(line);
        // ParseLine returns at least one message even for an empty line, so at(0) finds an
        // element; whether it succeeded is for the caller to check by its code.
        m = messages.at(0);
    }
};

// A parsed list is kept as text and its entries are read on demand by position, counted from 0. A
// caller walks it by asking for the kind, calling the accessor for that kind, and stopping at
// SCPI_ERR_NO_ENTRY.
TEST(ScpiParser, ChannelListWalk)
{
    OneMessage relays("ROUT:CLOS (@1!2!3,1!1!1:1!1!5)");
    ASSERT_EQ(relays.m.code, SCPI_ERR_NONE);
    const ScpiParam& list = relays.m.params[0];
    uint8_t kind = 9;
    ASSERT_EQ(scpi_chanlist_entry_kind(list, 0, kind), SCPI_ERR_NONE);
    EXPECT_EQ(kind, SCPI_CHANLIST_NUMERIC);
    ASSERT_EQ(scpi_chanlist_entry_kind(list, 1, kind), SCPI_ERR_NONE);
    // The list has entries 0 and 1; asking for 2 yields the code that ends a walk.
    EXPECT_EQ(scpi_chanlist_entry_kind(list, 2, kind), SCPI_ERR_NO_ENTRY);

    ScpiParam first[3], last[3];
    // `dims` works both ways: on entry it is the room in `first` and `last`, on return the number
    // of dimensions found. That is why it is set again before the later calls.
    uint8_t dims = 3, isRange = 9;
    ASSERT_EQ(scpi_chanlist_numeric_entry(list, 1, dims, isRange, first, last), SCPI_ERR_NONE);
    EXPECT_EQ(dims, 3);
    EXPECT_EQ(isRange, 1);
    // The start of the range goes into elements 0 to 2 and its end into 3 to 5, so 1!1!1:1!1!5
    // reads as 1, 1, 1, 1, 1, 5.
    int v[6] = {};
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(scpi_param_to_int(first[k], v[k]), SCPI_ERR_NONE);
        ASSERT_EQ(scpi_param_to_int(last[k], v[3 + k]), SCPI_ERR_NONE);
    }
    EXPECT_EQ(std::vector<int>(v, v + 6), (std::vector<int>{1, 1, 1, 1, 1, 5}));
    dims = 3;
    ASSERT_EQ(scpi_chanlist_numeric_entry(list, 0, dims, isRange, first, last), SCPI_ERR_NONE);
    EXPECT_EQ(isRange, 0);
    // With room for two, the three-dimensional entry is refused rather than cut short or written
    // past the arrays.
    dims = 2;
    EXPECT_EQ(scpi_chanlist_numeric_entry(list, 0, dims, isRange, first, last),
              SCPI_ERR_TOO_MANY_DIMS);
    dims = 3;
    EXPECT_EQ(scpi_chanlist_numeric_entry(list, 5, dims, isRange, first, last), SCPI_ERR_NO_ENTRY);

    // Four entries, not five: the comma in 2(1:3,7) is inside brackets and does not separate
    // entries. Blanks around entries are allowed.
    OneMessage mixed("SENS:STATE ON,(@ 4 ,chan_b , 2(1:3,7), x(5))");
    ASSERT_EQ(mixed.m.code, SCPI_ERR_NONE);
    // Parameter 0 is the Boolean ON; the channel list comes second.
    const ScpiParam& channels = mixed.m.params[1];
    const uint8_t kinds[] = {SCPI_CHANLIST_NUMERIC, SCPI_CHANLIST_NAME, SCPI_CHANLIST_MODULE,
                             SCPI_CHANLIST_MODULE};
    for (unsigned n = 0; n < 4; ++n) {
        ASSERT_EQ(scpi_chanlist_entry_kind(channels, n, kind), SCPI_ERR_NONE) << n;
        EXPECT_EQ(kind, kinds[n]) << n;
    }
    const char* text = nullptr;
    uint8_t length = 0;
    ASSERT_EQ(scpi_chanlist_name_entry(channels, 1, text, length), SCPI_ERR_NONE);
    EXPECT_EQ(std::string(text, length), "chan_b");
    // Entry 0 exists but is a number, so the answer is a wrong type and not SCPI_ERR_NO_ENTRY.
    EXPECT_EQ(scpi_chanlist_name_entry(channels, 0, text, length), SCPI_ERR_PARAM_TYPE);

    ScpiParam module{}, inner{};
    // A module entry splits into the module itself and the list in its brackets. The inner part is
    // again a channel list parameter, so the same accessors read it, as the call on `inner` below
    // does.
    ASSERT_EQ(scpi_chanlist_module_entry(channels, 2, module, inner), SCPI_ERR_NONE);
    EXPECT_EQ(Render(module), "2");
    EXPECT_EQ(Render(inner), "cl(1:3,7)");
    dims = 1;
    ASSERT_EQ(scpi_chanlist_numeric_entry(inner, 0, dims, isRange, first, last), SCPI_ERR_NONE);
    EXPECT_EQ(Render(first[0]) + ":" + Render(last[0]), "1:3");
    ASSERT_EQ(scpi_chanlist_module_entry(channels, 3, module, inner), SCPI_ERR_NONE);
    // A module may be given by number or by name: 2 came back as a numeric parameter, x as a raw
    // string.
    EXPECT_EQ(Render(module), "raw(x)");

    // Number lists are walked alike.
    const char* numbers = "1,-2.5:3e2";
    ScpiParam nl{};
    uint8_t count = 0;
    uint32_t suffixes[SCPI_MAX_SUFFIXES];
    // Held in a named string because the parsed list refers to its characters; a temporary would
    // be gone before the entries are read.
    const std::string wrapped = std::string("(") + numbers + ")";
    // Both flags are needed for -2.5: one admits the sign, the other the fraction.
    const ScpiListSpec any{SCPI_LIST_NON_INTEGER | SCPI_LIST_NEGATIVE, 1, 1, 0, 0};
    ASSERT_EQ(scpi_parse_param(SCPI_PARAM_NUMBER_LIST, &any, wrapped.data(), wrapped.size(), nl,
                               count, suffixes),
              SCPI_ERR_NONE);
    EXPECT_EQ(Render(nl), "nl(1,-2.5:3e2)");
    ScpiParam a{}, b{};
    ASSERT_EQ(scpi_numlist_entry(nl, 1, isRange, a, b), SCPI_ERR_NONE);
    EXPECT_EQ(isRange, 1);
    EXPECT_EQ(Render(a) + ":" + Render(b), "-25e-1:3e2");
    EXPECT_EQ(scpi_numlist_entry(nl, 2, isRange, a, b), SCPI_ERR_NO_ENTRY);
}

TEST(ScpiParser, PatternTableShape)
{
    unsigned n = 0;
    // The pattern table ends with an empty string. Counting up to it and comparing with
    // SCPI_COMMAND_COUNT catches a pattern added without raising the count, or the reverse.
    while (scpi_command_patterns[n][0])
        ++n;
    EXPECT_EQ(n, SCPI_COMMAND_COUNT);
    for (unsigned d = 0; d < SCPI_MAX_PARAMS; ++d)
        EXPECT_EQ(scpi_param_specs[SCPI_COMMAND_COUNT][d].type, SCPI_PARAM_NONE);
    // The pattern text is the registration key: the spellings the command
    // classes look up must be exactly these.
    EXPECT_STREQ(scpi_command_patterns[36], "[SENSe:]VOLTage#[:DC]:RANGe[:UPPer]");
    EXPECT_STREQ(scpi_command_patterns[91], "[ROUTe:]CLOSE:ALL");
    EXPECT_STREQ(scpi_command_patterns[109], "SOURce:MOde");
    EXPECT_STREQ(scpi_command_patterns[119], "SOURce:WAITFORAUTOSETUP");
    unsigned suffixRows = 0;
    while (scpi_unit_suffixes[suffixRows].text[0])
        ++suffixRows;
    // The exact count is pinned, so adding or removing a unit suffix means changing this number
    // too.
    EXPECT_EQ(suffixRows, 59u);

    // Every pattern matches its own long form with all optional nodes given.
    for (unsigned i = 0; i < SCPI_COMMAND_COUNT; ++i) {
        std::string longForm;
        // Drops the brackets and puts 1 for each '#', so row 36 becomes
        // "SENSe:VOLTage1:DC:RANGe:UPPer". This works because the brackets enclose the colons of
        // their optional nodes, leaving a proper header once they are removed.
        for (const char* c = scpi_command_patterns[i]; *c; ++c)
            if (*c != '[' && *c != ']')
                longForm += *c == '#' ? '1' : *c;
        uint8_t count = 0;
        uint32_t suffixes[SCPI_MAX_SUFFIXES];
        EXPECT_EQ(scpi_match_keywords(scpi_command_patterns[i], nullptr, longForm.data(),
                                      longForm.size(), true, count, suffixes, nullptr),
                  SCPI_ERR_NONE)
            << longForm;
    }
}

TEST(ScpiParser, ErrorTexts)
{
    // The leading blank is part of the text, and the comparison is exact.
    EXPECT_STREQ(scpi_error_text(SCPI_ERR_NONE), " No error");
    EXPECT_STREQ(scpi_error_text(SCPI_ERR_INVALID_CMD), "Command keywords were not recognized");
    EXPECT_STREQ(scpi_error_text(SCPI_ERR_NUM_PARAM_INVALID), "Numeric parameter not in valid range");
    // A code with no entry of its own falls back to a fixed text, so callers get a printable
    // string for it.
    EXPECT_STREQ(scpi_error_text(123), "Undefined error");
}

TEST(ScpiParser, ParsingAllocatesNothing)
{
    // The lines take in compound headers, units, quoted text, channel and module lists, and two
    // kinds of failure, so that the error paths are counted as well.
    const char* lines[] = {
        "SENS:VOLT2:RANG:UPP 5 mV;OFFS 1;*CLS;:SYST:INFO? 'a''b'",
        "ROUT:CLOS (@1!2!3,1!1!1:1!1!5),500MS;SENS:STATE ON,(@0:3,ab,2(1,3))",
        "BOGUS;SWE:POIN MAXI",
    };
    for (const char* line : lines) {
        // The parser is called directly on the literal, since ParseLine's own strings and vectors
        // would allocate and spoil the count.
        const char* cursor = line;
        uint8_t index = 0, count = 0;
        ScpiParam params[SCPI_MAX_PARAMS];
        uint32_t suffixes[SCPI_MAX_SUFFIXES];
        test::StartCountingAllocations();
        for (bool first = true;; first = false) {
            const uint8_t code = scpi_parse_next(cursor, first, index, params, count, suffixes);
            // BOGUS and MAXI fail with these two codes and the loop goes on past them, so that the
            // messages after a failure are parsed too. Any other code ends the line.
            if (code != SCPI_ERR_NONE && code != SCPI_ERR_INVALID_CMD && code != SCPI_ERR_PARAM_TYPE)
                break;
            if (*cursor == '\0')
                break;
        }
        // Counting ends as the argument is evaluated, before a failure message could be built and
        // allocate.
        EXPECT_EQ(test::StopCountingAllocations(), 0u) << line;
    }
}

}  // namespace
}  // namespace korvalin
