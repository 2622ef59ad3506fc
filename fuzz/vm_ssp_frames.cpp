// Arbitrary bytes from the selector line into the frame decoder and the
// exchange layer of the selector protocol, plus an encode/decode round trip.

#include "hw/vm_ssp.h"

#include <wx/log.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace korvalin;

namespace {

class Sink : public SspNotificationReceiver {
public:
    void OnPowerOn(int) override { ++count; }
    void OnMasterReset(int) override { ++count; }
    int count = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The link prints its diagnostics; keep the fuzzer's own output readable.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    wxLog::EnableLogging(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Round trip: whatever fits a frame decodes back to itself with sum 0.
    {
        size_t n = size < SSP_MAX_MESSAGE ? size : SSP_MAX_MESSAGE;
        char text[SSP_TEXT_SIZE];
        int len = format_buffer(data, n, text, sizeof text);
        if (len != static_cast<int>(2 * n + 4))
            std::abort();
        uint8_t back[SSP_TEXT_SIZE / 2];
        if (unformat_buffer(text + 1, 2 * n + 2, back) != 0 || std::memcmp(back, data, n) != 0)
            std::abort();
    }
    // The decoder on raw text.
    {
        size_t m = size < SSP_TEXT_SIZE ? size : SSP_TEXT_SIZE;
        uint8_t out[SSP_TEXT_SIZE / 2];
        unformat_buffer(reinterpret_cast<const char*>(data), m, out);
    }
    // The receive side and the exchange bookkeeping, with a few requests
    // outstanding so that answers find something to acknowledge.
    Sink sink;
    VMSimpleSerialProtocol link(nullptr, &sink);
    const int requests = size > 0 ? data[0] % 4 : 0;
    for (int i = 0; i < requests; ++i) {
        const uint8_t payload[3] = {0, static_cast<uint8_t>(i + 1), 1};
        link.Send(static_cast<uint8_t>(i), PD_OP_VM_Cmd, FT_Request, payload, sizeof payload);
    }
    for (size_t i = 0; i < size; ++i)
        link.ReceiveByte(data[i]);
    if (link.Pending().size() > static_cast<size_t>(requests))
        std::abort();
    link.ClearFail();
    link.ResetReceiver();
    return 0;
}
