// Bytes from a network client as the server's sessions take them: split into
// lines, each parsed whole and run, with the replies, the error queue and the
// channel and relay lists of every parsed message checked.
#include "scpi_fuzz_env.h"

#include "remote/scpi_server.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

using namespace korvalin;

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// The list helpers on every channel list of the line's messages.
void WalkLists(const std::string& line)
{
    const char* cursor = line.c_str();
    for (bool first = true;; first = false) {
        uint8_t index = 0, count = 0;
        ScpiParam params[SCPI_MAX_PARAMS];
        uint32_t suffixes[SCPI_MAX_SUFFIXES];
        const uint8_t code = scpi_parse_next(cursor, first, index, params, count, suffixes);
        if (code == SCPI_ERR_NO_COMMAND)
            return;
        if (code != SCPI_ERR_NONE)
            return;
        for (unsigned i = 0; i < SCPI_MAX_PARAMS; ++i) {
            ScpiCmd cmd;
            std::vector<std::int32_t> channels;
            RelayList relays;
            ParseChannelList(cmd, params, i, channels);
            ParseRelayList(cmd, params, i, relays, true);
            Check(channels.size() <= SCPI_MAX_LIST_EXPANSION);
            Check(relays.size() <= SCPI_MAX_LIST_EXPANSION);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return fuzz::SetUpScpiFuzzing("korvalin-fuzz-scpi-session").empty() ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ScpiServerState state;
    session s(state, 1);
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        if (line.size() > SCPI_Server::kMaxLineBytes)
            continue;
        s.HandleLine(line);
        std::vector<std::string> replies;
        s.RunCommands(replies);
        for (const std::string& r : replies) {
            // Every reply ends its line ("\n" alone for the service lines' readings).
            Check(!r.empty() && r.back() == '\n');
            Check(r.size() <= ScpiCmd::kMaxReplyBytes);
        }
        Check(state.m_errors.size() <= ScpiServerState::kMaxErrors);
        WalkLists(line);
    }
    return 0;
}
