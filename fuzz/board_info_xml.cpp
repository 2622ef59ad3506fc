// The board information file as the server reads it at start-up: any bytes
// in the file, read against receiver channels with real converter ranges. A
// file that is refused must leave every calibration as it was.
#include "scpi_fuzz_env.h"

#include "devices/adc1256_range.h"
#include "devices/channel.h"
#include "remote/scpi_server.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace korvalin;

namespace {

void Check(bool ok)
{
    // A trap kills the process by a signal, so libFuzzer keeps the input as a crash.
    if (!ok)
        __builtin_trap();
}

class Calls : public ScpiInstrumentCalls {
public:
    bool WaitReady(unsigned) override { return true; }
    int GetCollectState() override { return 0; }
    void CollectReset() override {}
    Channel* GetReceiverChannel(int no) override
    {
        // Looking up with find leaves the map as it is for an unknown number; the caller then gets
        // nullptr, and the map keeps ownership of a channel that is found.
        auto it = channels.find(no);
        return it == channels.end() ? nullptr : it->second.get();
    }
    std::map<int, std::unique_ptr<InputChannel>> channels;
};

Calls g_calls;
std::string g_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_path = fuzz::SetUpScpiFuzzing("korvalin-fuzz-board-info");
    if (g_path.empty())
        return 1;
    for (int ch = 0; ch < 2; ++ch) {
        auto c = std::make_unique<InputChannel>(ch, L"FuzzChannel", 20);
        c->AddRange(new Adc1256Range(ch, 0x1C, Scale(1, 0)), 4);
        c->AddRange(new Adc1256Range(ch, 0x10, Scale(1, 0)), 4);
        g_calls.channels[ch] = std::move(c);
    }
    // The address handed over stays good for later inputs because g_calls has static storage.
    g_scpiInstrumentCallsSeam.Set(&g_calls);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    // The channels outlive one input, and an accepted file may have changed their scales. Setting
    // each range back to factor 1 and offset 0 makes the comparison after a refusal tell about
    // this input alone.
    for (auto& [no, c] : g_calls.channels)
        for (int i = 0; i < c->GetNumberOfRanges(false); ++i)
            c->GetRange(unsigned(i))->SetScale(Scale(1, 0));
    ScpiServerState state;
    if (!state.LoadBoardInfo()) {
        Check(state.m_boardInfo.empty());
        for (auto& [no, c] : g_calls.channels)
            for (int i = 0; i < c->GetNumberOfRanges(false); ++i) {
                const Scale& s = c->GetRange(unsigned(i))->GetScale();
                // Exact comparison works here because 1 and 0 have exact floating-point forms.
                Check(s.factor == 1 && s.offset == 0);
            }
    }
    return 0;
}
