#ifndef KORVALIN_REMOTE_CONSOLE_LINE_H
#define KORVALIN_REMOTE_CONSOLE_LINE_H

// What the service console makes of the bytes it reads, without any I/O: the
// bounded line buffer, the word splitting of the command arguments, the
// argument records of the task, station and settings commands, the choice of
// a new station's roll-along position, and the check that keeps a file name
// typed at the console inside its folder. Everything here is plain data and
// free of locks, so the fuzz target drives it directly.

#include "core/points.h"

#include <cstddef>
#include <string>
#include <vector>

namespace korvalin {

// The input line buffer. Bytes are appended as they arrive; a complete line
// (up to its "\n") is taken out whole. A line whose bytes, line end included,
// do not fit into the buffer is refused whole: its bytes are dropped up to and
// including its line end, and the caller learns of it once.
class ConsoleLineBuffer {
public:
    static constexpr size_t kCapacity = 512;

    enum class Result {
        None,     // no complete line yet
        Line,     // a line was taken out (without its "\n")
        TooLong,  // a line longer than the buffer ended and was dropped
    };

    // Appends what fits of data; returns how many bytes were taken. While an
    // over-long line is being dropped, its bytes are taken and discarded.
    size_t Append(const char* data, size_t n);
    // Free space for the next read.
    size_t Free() const { return kCapacity - m_bytes.size(); }

    // Takes the next complete line out, with its "\n" and one "\r" directly
    // after it (terminals that end lines in "\n\r"), also when that "\r"
    // comes with the next read. A NUL byte ends the
    // line's text: what follows it up to the line end is not part of it.
    Result Take(std::string& line);

    // Whether bytes of an over-long line are being dropped.
    bool Dropping() const { return m_dropping; }
    size_t Size() const { return m_bytes.size(); }

private:
    std::string m_bytes;
    bool m_dropping = false;       // inside an over-long line
    bool m_reportPending = false;  // the dropped line ended: report it once
    bool m_skipCr = false;         // a line end was the last byte: a "\r" may follow
};

// Non-empty words of text separated by any of the characters of separators.
std::vector<std::string> SplitWords(const std::string& text, const char* separators);

// A whole word as a finite decimal number in the C locale (a leading "+" or
// "-" allowed); false for anything else, "abc", "1x", "nan" and "inf" included.
bool ParseConsoleDouble(const std::string& word, double& out);
// A leading decimal integer as the console reads it (0 when there is none);
// values beyond int are clamped.
int ParseConsoleInt(const std::string& word);

// The nine words of the task command.
struct ConsoleTaskArgs {
    std::string name;
    std::string spreadFile;
    std::string protocolFile;
    WorldPoint spacing;
    WorldPoint baseReference;
};

enum class ConsoleTaskParse {
    Ok,
    TooFew,     // fewer than nine words
    BadNumber,  // badIndex: 0..2 spacing x, y, z, 3..5 base x, y, z; badWord the word
};

// Splits the argument at " \r\n,;" and reads the nine words in order.
ConsoleTaskParse ParseTaskArgs(const std::string& argument, ConsoleTaskArgs& out, int& badIndex,
                               std::string& badWord);

// The argument text of a key that takes one name (projects): without the
// white space around it; blanks inside stay, so a name is never cut.
std::string ConsoleNameArgument(const std::string& argument);

// The station command's roll-along index: the first word (split at
// " \r\n,;"), kStationIndexNotGiven without a word. False when the word is
// not a whole decimal number of 0 or more ("abc", "-1", "2x", "1.5").
inline constexpr int kStationIndexNotGiven = -1;
bool ParseStationIndex(const std::string& argument, int& index);

// The settings-file commands: file name and format number (0 when missing
// or not a number). An empty name means there is nothing to do.
struct ConsoleSettingsArgs {
    std::string fileName;
    int format = 0;
};
ConsoleSettingsArgs ParseSettingsArgs(const std::string& argument);

// Where a new station goes.
struct ConsoleStationPlan {
    int index = 0;        // spread position used (0: none)
    GridPoint current;    // the position the spread stands at now
    GridPoint offset;     // the roll-along offset of that spread position
    GridPoint position;   // current + offset
};

// requested: the index asked for; positions: the spread's roll-along
// positions in order (position 1 first); hasPositions: whether the spread
// has roll-along positions at all; lastStation: the position of the task's
// newest station, null when the task has none yet.
ConsoleStationPlan PlanStation(int requested, bool hasPositions, const std::vector<GridPoint>& positions,
                               const GridPoint* lastStation);

// Resolves a file name typed at the console against folder: a relative name
// is taken below folder; an absolute one only when it lies below folder.
// Refused (false, why filled): empty names, control characters, any ".."
// component, and whatever would end outside folder. out gets the full,
// normalised path.
bool ResolveInFolder(const std::string& folder, const std::string& name, std::string& out,
                     std::string* why = nullptr);

} // namespace korvalin

#endif
