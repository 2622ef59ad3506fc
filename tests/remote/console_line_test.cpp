// The console's input handling without a thread: line buffer bounds, word
// splitting, numbers, station placement and the folder check of file names.

#include "remote/console_line.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace korvalin {
namespace {

// Checks the console's parsing helpers directly, with no instrument or config set up. Bytes enter
// a ConsoleLineBuffer through Append and leave through Take one line at a time; TakeAll drains it
// until None and puts a marker where a line was refused, so order and refusals show in one list.
// The other tests cover words, numbers, station plans and file paths, mostly as tables of input
// and expected result. Only the line buffer keeps state between calls.
std::vector<std::string> TakeAll(ConsoleLineBuffer& b, int* tooLong = nullptr)
{
    std::vector<std::string> lines;
    std::string line;
    for (;;) {
        const auto r = b.Take(line);
        if (r == ConsoleLineBuffer::Result::None)
            return lines;
        if (r == ConsoleLineBuffer::Result::TooLong) {
            if (tooLong)
                ++*tooLong;
            lines.push_back("<too long>");
        } else {
            lines.push_back(line);
        }
    }
}

TEST(ConsoleLineBuffer, LinesEndAtNewlineWithOneCarriageReturnAfterIt)
{
    ConsoleLineBuffer b;
    // The length 6 is given explicitly because a string built from the bare literal would stop at
    // the NUL. The bytes "def" after it are dropped up to the newline, and the final newline alone
    // yields an empty line.
    const std::string in = std::string("g measure\n\rx\r\nab") + std::string("c\0def\n", 6) + "\n";
    EXPECT_EQ(b.Append(in.data(), in.size()), in.size());
    // "\n\r" is one line end; "\r\n" leaves the "\r" in the line; a NUL ends the text.
    EXPECT_EQ(TakeAll(b), (std::vector<std::string>{"g measure", "x\r", "abc", ""}));
    EXPECT_EQ(b.Size(), 0u);
}

TEST(ConsoleLineBuffer, TheLongestLineFitsAndOneByteMoreIsRefusedWhole)
{
    // 511 is the longest line that fits and 512 the first that does not; 1000 and 5000 make the
    // refused line span several reads.
    for (size_t len : {size_t(511), size_t(512), size_t(1000), size_t(5000)}) {
        ConsoleLineBuffer b;
        const std::string line = std::string(len, 'T') + "\n\rnext\n";
        size_t done = 0;
        std::vector<std::string> lines;
        int tooLong = 0;
        // In reads no larger than the free space, as the console reads.
        while (done < line.size()) {
            // While a long line is being dropped there may be no free space, so a fixed size is
            // used instead; a chunk of 0 would keep this loop from ending.
            const size_t chunk = std::min(b.Dropping() ? size_t(512) : b.Free(), line.size() - done);
            ASSERT_GT(chunk, 0u);
            // Append returns the number of bytes it took, and the rest is offered again in the
            // next round. Draining after each read makes room for it.
            done += b.Append(line.data() + done, chunk);
            for (const std::string& l : TakeAll(b, &tooLong))
                lines.push_back(l);
        }
        if (len <= 511)
            EXPECT_EQ(lines, (std::vector<std::string>{std::string(len, 'T'), "next"})) << len;
        else
            EXPECT_EQ(lines, (std::vector<std::string>{"<too long>", "next"})) << len;
        // One refusal per long line, however many reads it took: its tail must not appear as
        // another line.
        EXPECT_EQ(tooLong, len <= 511 ? 0 : 1);
    }
}

TEST(ConsoleLineBuffer, ALongLineWithoutLineEndNeverOverflows)
{
    ConsoleLineBuffer b;
    const std::string junk(100000, 'x');
    size_t done = 0;
    // Nothing is taken out here, so the buffer fills up and starts dropping. From then on Append
    // must still count the dropped bytes as taken, or the loop would not finish.
    while (done < junk.size())
        done += b.Append(junk.data() + done, std::min<size_t>(b.Free() ? b.Free() : 512, junk.size() - done));
    EXPECT_LE(b.Size(), ConsoleLineBuffer::kCapacity);
    EXPECT_TRUE(b.Dropping());
    std::string line;
    // The refusal is reported only once the line's newline has arrived; until then there is
    // nothing to take.
    EXPECT_EQ(b.Take(line), ConsoleLineBuffer::Result::None);
    EXPECT_EQ(b.Append("\nQ\n", 3), 3u);
    EXPECT_EQ(TakeAll(b), (std::vector<std::string>{"<too long>", "Q"}));
}

TEST(ConsoleWords, SplittingAndNumbers)
{
    // Neighbouring separators produce no empty words, and text made only of separators gives an
    // empty list.
    EXPECT_EQ(SplitWords(" a,,b;c \r\n", " \r\n,;"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(SplitWords(" ;,", " \r\n,;").empty());

    struct Case {
        const char* word;
        bool ok;
        double value;
    };
    // The whole word must be one finite number with at most one sign. That rules out trailing
    // letters, a decimal comma, nan and inf, and 1e999, which is too large for a double.
    for (const Case& c : {Case{"2.5", true, 2.5}, Case{"-10", true, -10}, Case{"+1.5", true, 1.5},
                          Case{"1e2", true, 100}, Case{"0", true, 0}, Case{"abc", false, 0}, Case{"1x", false, 0},
                          Case{"", false, 0}, Case{"+", false, 0}, Case{"++1", false, 0}, Case{"+-1", false, 0},
                          Case{"nan", false, 0}, Case{"inf", false, 0}, Case{"1e999", false, 0},
                          Case{"1,5", false, 0}}) {
        // No case expects -99, so a parser that reports success without setting the value is
        // caught.
        double v = -99;
        EXPECT_EQ(ParseConsoleDouble(c.word, v), c.ok) << c.word;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.word;
        }
    }
    // Unlike ParseConsoleDouble this one does not fail: it reads the leading digits, gives 0 when
    // there are none and stops at the limits of int.
    EXPECT_EQ(ParseConsoleInt("12abc"), 12);
    EXPECT_EQ(ParseConsoleInt("abc"), 0);
    EXPECT_EQ(ParseConsoleInt("-3"), -3);
    EXPECT_EQ(ParseConsoleInt("99999999999999999999"), 2147483647);
    // The lowest int is written as a subtraction because 2147483648 does not fit in an int.
    EXPECT_EQ(ParseConsoleInt("-99999999999999999999"), -2147483647 - 1);
    struct Index {
        const char* argument;
        bool ok;
        int index;
    };
    // Only the first word counts, so "12 7" gives 12. An empty argument succeeds with
    // kStationIndexNotGiven, which keeps it apart from a typed 0; a negative or partly numeric
    // word is refused.
    for (const Index& c : {Index{"", true, kStationIndexNotGiven}, Index{" ,5;", true, 5}, Index{" 0", true, 0},
                           Index{"12 7", true, 12}, Index{"abc", false, 0}, Index{"-1", false, 0},
                           Index{"2x", false, 0}, Index{"1.5", false, 0}, Index{"99999999999", false, 0}}) {
        int index = -99;
        EXPECT_EQ(ParseStationIndex(c.argument, index), c.ok) << c.argument;
        if (c.ok)
            EXPECT_EQ(index, c.index) << c.argument;
    }
    // Blanks are trimmed at the ends but kept inside the name. The first pair spells out its type
    // so that the type of the list can be deduced.
    for (const auto& [argument, name] : {std::pair<const char*, const char*>{" lineA", "lineA"},
                                         {"my project \r", "my project"},
                                         {"\tline 2\t", "line 2"},
                                         {"  ", ""}})
        EXPECT_EQ(ConsoleNameArgument(argument), name) << argument;
    const ConsoleSettingsArgs s = ParseSettingsArgs(" field,3\r");
    EXPECT_EQ(s.fileName, "field");
    EXPECT_EQ(s.format, 3);
    // A format that is not a number reads as 0.
    EXPECT_EQ(ParseSettingsArgs("x json").format, 0);
}

TEST(ConsoleStation, IndexAndPositionOfTheNewStation)
{
    // Index 1 stands for the first entry, so index 2 means an offset of 16.
    const std::vector<GridPoint> three = {GridPoint(8, 0, 0), GridPoint(16, 0, 0), GridPoint(24, 0, 0)};
    const GridPoint last(40, 2, 0);
    const GridPoint remote(0, 0, 0, true);
    struct Case {
        int requested;
        bool hasPositions;
        const GridPoint* lastStation;
        int index;
        GridPoint position;
    };
    // With a last station the offset is added to it: 40 + 16 = 56 for index 2, and 40 + 24 = 64
    // for 9, which is limited to 3; y stays 2. Index 0 adds nothing. The first station has nothing
    // to add to and takes the entry itself.
    for (const Case& c : {
             Case{2, true, nullptr, 1, GridPoint(8, 0, 0)},       // first station: index 1
             Case{0, true, nullptr, 0, GridPoint(0, 0, 0)},       // index 0 stays 0
             Case{-4, true, nullptr, 1, GridPoint(8, 0, 0)},      // non-zero becomes 1, then limited
             Case{2, true, &last, 2, GridPoint(56, 2, 0)},        // from the last station
             Case{9, true, &last, 3, GridPoint(64, 2, 0)},        // limited to the positions
             Case{-1, true, &last, 0, GridPoint(40, 2, 0)},       // and to at least 0
             Case{2, false, &last, 0, GridPoint(40, 2, 0)},       // no roll-along positions
             Case{2, true, &remote, 2, GridPoint(0, 0, 0, true)}, // a remote point stays remote
         }) {
        const ConsoleStationPlan p = PlanStation(c.requested, c.hasPositions, three, c.lastStation);
        EXPECT_EQ(p.index, c.index) << c.requested;
        EXPECT_EQ(p.position.ToString(), c.position.ToString()) << c.requested;
    }
    // A spread that claims positions but lists none.
    EXPECT_EQ(PlanStation(2, true, {}, &last).index, 0);
}

TEST(ConsoleFileNames, NamesStayInsideTheirFolder)
{
    struct Case {
        const char* folder;
        const char* name;
        const char* resolved; // null: refused
    };
    // The result must lie below the folder, so names that end at the folder itself, such as
    // "sub/..", are refused too. "/data/xmlother" begins with the same text but is another folder,
    // so comparing plain prefixes would not do. An empty folder refuses even a simple name.
    for (const Case& c : {
             Case{"/data/xml", "spread.xml", "/data/xml/spread.xml"},
             Case{"/data/xml/", "sub/./p.xml", "/data/xml/sub/p.xml"},
             Case{"/data/xml", "/data/xml/p.xml", "/data/xml/p.xml"},
             Case{"/data/xml", "../etc/passwd", nullptr},
             Case{"/data/xml", "sub/../../x", nullptr},
             Case{"/data/xml", "sub/..", nullptr},
             Case{"/data/xml", "/etc/passwd", nullptr},
             Case{"/data/xml", "/data/xmlother/p.xml", nullptr},
             Case{"/data/xml", "/data/xml", nullptr},
             Case{"/data/xml", ".", nullptr},
             Case{"/data/xml", "", nullptr},
             Case{"/data/xml", "a\tb.xml", nullptr},
             Case{"", "p.xml", nullptr},
         }) {
        std::string out;
        std::string why;
        const bool ok = ResolveInFolder(c.folder, c.name, out, &why);
        EXPECT_EQ(ok, c.resolved != nullptr) << c.folder << " " << c.name << " " << out;
        // Checking c.resolved as well avoids comparing with a null pointer when a name is accepted
        // unexpectedly.
        if (ok && c.resolved) {
            EXPECT_EQ(out, c.resolved);
        }
        // Each refusal has to give a reason.
        if (!ok) {
            EXPECT_FALSE(why.empty());
        }
    }
}

} // namespace
} // namespace korvalin
