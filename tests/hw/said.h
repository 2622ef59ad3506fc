#ifndef KORVALIN_TESTS_HW_SAID_H
#define KORVALIN_TESTS_HW_SAID_H

// What a capture holds of the lines the terminal shows by default: errors,
// warnings and messages in the order they were logged, without the debug and
// trace lines that the capture also takes in.

#include "support/log_capture.h"

#include <string>
#include <vector>

namespace korvalin::test {

inline std::vector<std::string> Said(const LogCapture& log, wxLogLevel atMost = wxLOG_Message)
{
    std::vector<std::string> out;
    for (const LogCapture::Line& line : log.Records())
        if (line.level <= atMost)
            out.push_back(line.text);
    return out;
}

// The level of the first line that holds text; wxLOG_Max when none does.
inline wxLogLevel LevelOf(const LogCapture& log, const std::string& text)
{
    for (const LogCapture::Line& line : log.Records())
        if (line.text.find(text) != std::string::npos)
            return line.level;
    return wxLOG_Max;
}

} // namespace korvalin::test

#endif
