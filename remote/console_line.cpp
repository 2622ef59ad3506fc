/*
 * Turns raw console bytes into lines, lines into words, and words into checked arguments, without
 * touching a device or a file. The line buffer keeps state between reads: Append stores or drops
 * bytes, and Take must be called until it has no more lines, or a full buffer accepts nothing
 * further. The parsers share one word splitter and leave strictness to each command. Station
 * planning and file name resolution work on their arguments alone.
 */
#include "remote/console_line.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace korvalin {

// --- The line buffer ------------------------------------------------------------

size_t ConsoleLineBuffer::Append(const char* data, size_t n)
{
    // Each pass drops bytes, skips one "\r" or copies a piece. Fewer than n bytes are taken only
    // when the buffer is full and holds a complete line; the caller then calls Take and offers the
    // rest again.
    size_t taken = 0;
    while (taken < n) {
        if (m_dropping) {
            const void* nl = std::memchr(data + taken, '\n', n - taken);
            if (!nl)
                return n;
            taken = static_cast<size_t>(static_cast<const char*>(nl) - data) + 1;
            if (taken < n && data[taken] == '\r')
                ++taken;
            m_dropping = false;
            m_reportPending = true;
            m_skipCr = taken == n;
            continue;
        }
        if (m_skipCr) {
            // The "\r" of a "\n\r" line end that arrived in the next read.
            m_skipCr = false;
            if (data[taken] == '\r') {
                ++taken;
                continue;
            }
        }
        const size_t k = std::min(Free(), n - taken);
        if (k == 0)
            break; // full of complete lines: the caller takes them first
        m_bytes.append(data + taken, k);
        taken += k;
        // A line may have 511 bytes plus its "\n". With 512 bytes and no line end among them it
        // can never be completed, so it is given up here.
        if (m_bytes.size() == kCapacity && m_bytes.find('\n') == std::string::npos) {
            // No line end in a full buffer: this line cannot be taken whole.
            m_bytes.clear();
            m_dropping = true;
        }
    }
    return taken;
}

ConsoleLineBuffer::Result ConsoleLineBuffer::Take(std::string& line)
{
    // Comes before the stored lines because dropping starts from an emptied buffer: whatever is
    // stored now arrived after the dropped line.
    if (m_reportPending) {
        m_reportPending = false;
        line.clear();
        return Result::TooLong;
    }
    const size_t nl = m_bytes.find('\n');
    if (nl == std::string::npos)
        return Result::None;
    line.assign(m_bytes, 0, nl);
    const size_t nul = line.find('\0');
    if (nul != std::string::npos)
        line.resize(nul);
    size_t end = nl + 1;
    // For "ab\n\rcd" the "\r" goes with the line and "cd" stays. If the buffer ends at "\n", the
    // flag makes the next Append discard a leading "\r", which would otherwise begin the next
    // line.
    if (end < m_bytes.size() && m_bytes[end] == '\r')
        ++end;
    else if (end == m_bytes.size())
        m_skipCr = true;
    m_bytes.erase(0, end);
    return Result::Line;
}

// --- Words and numbers -------------------------------------------------------------

std::vector<std::string> SplitWords(const std::string& text, const char* separators)
{
    // Runs of separators count as one, so "a,,b" gives two words, and text of separators alone
    // gives none.
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = text.find_first_not_of(separators, pos);
        if (start == std::string::npos)
            break;
        size_t end = text.find_first_of(separators, start);
        if (end == std::string::npos)
            end = text.size();
        words.push_back(text.substr(start, end - start));
        pos = end;
    }
    return words;
}

bool ParseConsoleDouble(const std::string& word, double& out)
{
    const char* first = word.data();
    const char* last = word.data() + word.size();
    // std::from_chars does not accept a leading "+", so it is skipped here; the next test keeps
    // "++1" and "+-1" from passing as a result.
    if (first != last && *first == '+')
        ++first;
    if (first == last || *first == '+' || (first != word.data() && *first == '-'))
        return false;
    double v = 0;
    const auto r = std::from_chars(first, last, v);
    // The end test refuses "1x", and isfinite refuses "nan" and "inf", which from_chars itself
    // would read. out is written only on success.
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

int ParseConsoleInt(const std::string& word)
{
    size_t i = 0;
    while (i < word.size() && (word[i] == ' ' || word[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-'))
        negative = word[i++] == '-';
    long long v = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
        v = v * 10 + (word[i] - '0');
        // Capping after each digit keeps v * 10 from overflowing however long the word is. The cap
        // is INT_MAX + 1 so that "-2147483648" still comes out exactly; the final clamp brings a
        // positive one down to INT_MAX.
        if (v > static_cast<long long>(INT_MAX) + 1)
            v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        v = -v;
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// --- Command arguments ---------------------------------------------------------------

namespace {
// The comma separates too, so "1,2,3" is three words and "1,5" is never a decimal number. A tab is
// not in the set.
constexpr const char* kArgSeparators = " \r\n,;";
}

ConsoleTaskParse ParseTaskArgs(const std::string& argument, ConsoleTaskArgs& out, int& badIndex,
                               std::string& badWord)
{
    const std::vector<std::string> w = SplitWords(argument, kArgSeparators);
    // Words beyond the ninth are ignored.
    if (w.size() < 9)
        return ConsoleTaskParse::TooFew;
    double v[6] = {};
    for (int i = 0; i < 6; ++i) {
        // Number i is word 3 + i: a bad w[7] gives badIndex 4, the y of the base. All six are read
        // before out is touched, so a refused command leaves it unchanged.
        if (!ParseConsoleDouble(w[3 + i], v[i])) {
            badIndex = i;
            badWord = w[3 + i];
            return ConsoleTaskParse::BadNumber;
        }
    }
    out.name = w[0];
    out.spreadFile = w[1];
    out.protocolFile = w[2];
    out.spacing = WorldPoint(v[0], v[1], v[2]);
    out.baseReference = WorldPoint(v[3], v[4], v[5]);
    return ConsoleTaskParse::Ok;
}

std::string ConsoleNameArgument(const std::string& argument)
{
    // A first non-blank character guarantees that the search from the end finds one as well. "  my
    // site \n" becomes "my site".
    const char* const space = " \t\r\n";
    const size_t first = argument.find_first_not_of(space);
    if (first == std::string::npos)
        return std::string();
    return argument.substr(first, argument.find_last_not_of(space) - first + 1);
}

bool ParseStationIndex(const std::string& argument, int& index)
{
    const std::vector<std::string> w = SplitWords(argument, kArgSeparators);
    index = kStationIndexNotGiven;
    if (w.empty())
        return true;
    const std::string& word = w[0];
    // Digits only and at most six of them, so std::stoi below can neither fail nor overflow. The
    // length counts leading zeros: "000012" is 12, "0000012" is refused.
    if (word.size() > 6 || word.find_first_not_of("0123456789") != std::string::npos)
        return false; // no spread has a million roll-along positions
    index = std::stoi(word);
    return true;
}

ConsoleSettingsArgs ParseSettingsArgs(const std::string& argument)
{
    ConsoleSettingsArgs a;
    const std::vector<std::string> w = SplitWords(argument, kArgSeparators);
    if (!w.empty())
        a.fileName = w[0];
    if (w.size() > 1)
        a.format = ParseConsoleInt(w[1]);
    return a;
}

ConsoleStationPlan PlanStation(int requested, bool hasPositions, const std::vector<GridPoint>& positions,
                               const GridPoint* lastStation)
{
    // With the last station at (10, 0, 0) and request 2, whose offset is (20, 0, 0), the new
    // station goes to (30, 0, 0).
    ConsoleStationPlan plan;
    int index = hasPositions ? requested : 0;
    if (!lastStation) {
        plan.current = GridPoint(0, 0, 0);
        // The first station starts from the origin, and any nonzero request becomes position 1.
        if (index != 0)
            index = 1;
    } else {
        plan.current = *lastStation;
    }
    // Keeps the subscript below in range: request 5 with 4 positions becomes 4, and an empty list
    // gives 0, which means no offset.
    index = std::clamp(index, 0, static_cast<int>(std::min<size_t>(positions.size(), INT_MAX)));
    plan.index = index;
    plan.offset = index > 0 ? positions[static_cast<size_t>(index - 1)] : GridPoint(0, 0, 0);
    plan.position = plan.current + plan.offset;
    return plan;
}

// --- File names ---------------------------------------------------------------------

bool ResolveInFolder(const std::string& folder, const std::string& name, std::string& out, std::string* why)
{
    namespace fs = std::filesystem;
    auto refuse = [why](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    if (name.empty())
        return refuse("empty file name");
    if (folder.empty())
        return refuse("no folder");
    // The loop variable is unsigned because a signed char would make UTF-8 bytes from 0x80 up
    // negative, and they would be refused as control characters.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f)
            return refuse("control character in file name");
    }
    // Tested on the name as typed, since normalising would fold "a/../b" into "b" and hide the
    // "..".
    for (const fs::path& part : fs::path(name)) {
        if (part == "..")
            return refuse("\"..\" in file name");
    }
    // Normalising works on the text alone, so the file need not exist yet.
    const fs::path base = fs::path(folder).lexically_normal();
    const fs::path full = (fs::path(name).is_absolute() ? fs::path(name) : base / name).lexically_normal();
    // Component-wise prefix test: /a/bc is not inside /a/b.
    auto b = base.begin();
    auto f = full.begin();
    for (; b != base.end(); ++b) {
        if (b->empty())
            continue; // the trailing "" of a folder written with "/"
        if (f == full.end() || *f != *b)
            return refuse("file name outside its folder");
        ++f;
    }
    // Something must remain after the folder's own components; a name such as "." resolves to the
    // folder and is refused.
    bool rest = false;
    for (; f != full.end(); ++f) {
        if (!f->empty() && *f != ".")
            rest = true;
    }
    if (!rest)
        return refuse("file name names the folder itself");
    out = full.string();
    return true;
}

} // namespace korvalin
