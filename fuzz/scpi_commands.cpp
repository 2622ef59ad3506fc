// Whole SCPI lines through the parser and every registered command's Parse,
// then run against faked devices (a recording switch, no transmitter, a
// receiver without channels, a collection holding the input's bytes):
// whatever a client sends, the relay lists and hold times reaching the switch
// stay within their bounds, the acquisition set-up stays consistent, every
// reply ends its line and a read-out keeps to its budget.
#include "scpi_fuzz_env.h"

#include "devices/phase_objects.h"
#include "devices/switch.h"
#include "remote/scpi_server.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace korvalin;

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

class RecordingSwitch : public Switch {
public:
    RecordingSwitch() : Switch(L"FuzzSwitch", nullptr) {}
    void SetRelays(ChannelAssignment*, bool) override {}
    void SetRelayList(RelayList& relays, unsigned extraPulseUs) override
    {
        Check(relays.size() <= SCPI_MAX_LIST_EXPANSION);
        Check(extraPulseUs <= 1000000u);
        Check(std::uint64_t(extraPulseUs) * relays.size() <= 30000000u);
    }
    void TestCheckRelays(RelayList& relays, RelayStatusList&) override
    {
        Check(relays.size() <= SCPI_MAX_LIST_EXPANSION);
    }
};

// No receiver, so a trigger never reaches the analyzer; the read-out is
// offered the input's own bytes as collected words.
class NoInstrument : public ScpiInstrumentCalls {
public:
    bool WaitReady(unsigned) override { return true; }
    int GetCollectState() override { return 0; }
    void CollectReset() override {}
    bool StartCollect(std::int32_t) override
    {
        Check(false); // there is no receiver to collect from
        return false;
    }
    void GetCollectedData(const std::function<bool(std::uint32_t)>& sink) override
    {
        for (std::uint32_t w : words)
            if (!sink(w))
                break;
    }
    void StopCollect() override {}
    Channel* GetReceiverChannel(int) override { return nullptr; }
    bool IsMeasuring() override { return measuring; }
    bool measuring = false;
    std::vector<std::uint32_t> words;
};

// A reply ends its line, except the read-out's: whole binary words, no more
// than were collected, or ASCII cut after a field where the budget ends
// inside a scan.
bool ReplyIsWhole(const std::string& r, size_t collectedWords)
{
    if (r.empty() || r.size() > ScpiCmd::kMaxReplyBytes)
        return false;
    if (r.back() == '\n' || r.back() == '\t')
        return true;
    return r.size() % 4 == 0 && r.size() <= 4 * collectedWords;
}

NoInstrument g_calls;

// Every message of the line through its command's Parse alone.
void ParseEach(const std::string& line, const ScpiFactoryMap& factories)
{
    const char* cursor = line.c_str();
    for (bool first = true;; first = false) {
        uint8_t index = 0, count = 0;
        ScpiParam params[SCPI_MAX_PARAMS];
        uint32_t suffixes[SCPI_MAX_SUFFIXES];
        const uint8_t code = scpi_parse_next(cursor, first, index, params, count, suffixes);
        if (code != SCPI_ERR_NONE)
            return;
        const auto it = factories.find(scpi_command_patterns[index]);
        if (it == factories.end())
            continue;
        std::unique_ptr<ScpiCmd> cmd(it->second());
        cmd->Parse(index, params, count, suffixes);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (fuzz::SetUpScpiFuzzing("korvalin-fuzz-scpi-commands").empty())
        return 1;
    g_scpiInstrumentCallsSeam.Set(&g_calls);
    PhaseObjects::CreateInstance();
    PhaseObjects::Instance()->SetSwitch(new RecordingSwitch());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte says whether a measurement is running.
    g_calls.measuring = (data[0] & 1) != 0;
    g_calls.words.assign(size / 4, 0);
    if (!g_calls.words.empty())
        std::memcpy(g_calls.words.data(), data, g_calls.words.size() * 4);
    ScpiFactoryMap factories;
    RegisterScpiCommands(factories);
    ScpiServerState state;
    session s(state, 1);
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        if (line.size() > SCPI_Server::kMaxLineBytes)
            continue;
        ParseEach(line, factories);
        s.HandleLine(line);
        std::vector<std::string> replies;
        s.RunCommands(replies);
        for (const std::string& r : replies)
            Check(ReplyIsWhole(r, g_calls.words.size()));
        Check(state.m_errors.size() <= ScpiServerState::kMaxErrors);
        const ScpiSetup& setup = state.m_setup;
        Check(setup.channels.size() == size_t(ScpiSetup::kChannels));
        Check(setup.points >= 1 && setup.points <= 65536);
        Check(setup.channels[0].enabled == 1);
    }
    return 0;
}
