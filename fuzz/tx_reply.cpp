// The transmitter link's reply-frame checks and payload decoders on arbitrary
// bytes from the controller.

#include "hw/txspi.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace korvalin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    // The first bytes choose the expectation; the rest is the received frame.
    TxReplyExpectation expect;
    expect.type = data[0] % (kTxMessageCount + 2);
    expect.length = TxReplyLength(expect.type);
    expect.id = data[1];
    const std::size_t maxLength = data[2];
    const std::uint8_t* frame = data + 3;
    const std::size_t n = size - 3;

    const TxReplyCheck c = CheckTxReply(frame, n, maxLength, expect);
    (void)TxMessageName(c.type);
    (void)TxMessageName(TxReplyTypeOf(c.type));

    // The link keeps replies in 256-byte buffers, zero beyond what came in.
    std::uint8_t buf[kTxBufferSize] = {};
    std::memcpy(buf, frame, n < sizeof buf ? n : sizeof buf);
    const TxStatusRecord s = DecodeTxStatus(buf);
    const TxProductInfo i = DecodeTxProductInfo(buf);
    const TxSnapshotRecord r = DecodeTxSnapshot(buf);
    // Summed as unsigned: the fields may hold anything, and the sum only keeps them alive.
    volatile unsigned sink = static_cast<unsigned>(TxBuildNumberValue(i.buildNumber)) +
                             static_cast<unsigned>(s.faultFlags) + static_cast<unsigned>(r.cgRange) +
                             static_cast<unsigned>(i.serial.size() + i.softwareVersion.size());
    (void)sink;
    // Round trips keep every field.
    std::uint8_t again[kTxBufferSize] = {};
    EncodeTxProductInfo(i, again);
    const TxProductInfo j = DecodeTxProductInfo(again);
    if (j.product.size() > 16 || j.buildNumber.size() > 16)
        __builtin_trap();
    return 0;
}
