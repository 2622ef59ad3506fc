// The Modbus client's answer parsing with arbitrary replies (any length, any
// CRC, TCP and RTU), and the decoding of the extender units' status block and
// test-result words.

#include "hw/extender_port.h"
#include "hw/modbus_client.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace korvalin;

// A cursor over the fuzz input that plays the line: pos counts the bytes already handed out and
// never passes size.
struct Reply {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// Hands out at most count bytes and may return fewer. Once the input is used up, or when no time
// is left, it returns 0, so the client sees a reply that breaks off.
int32_t ReplyRead(uint8_t* buf, uint16_t count, int32_t timeoutMs, void* arg)
{
    auto* r = static_cast<Reply*>(arg);
    if (timeoutMs <= 0)
        return 0;
    size_t n = r->size - r->pos;
    if (n > count)
        n = count;
    std::memcpy(buf, r->data + r->pos, n);
    r->pos += n;
    return static_cast<int32_t>(n);
}

// Reports the whole request as sent and drops it, so that a call can go on to read its answer.
int32_t SinkWrite(const uint8_t*, uint16_t count, int32_t, void*) { return count; }

void CheckCode(int code)
{
    if (code < -8 || code > 4)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Four bytes steer the run; with exactly four, the reply is empty.
    if (size < 4)
        return 0;
    const uint8_t op = data[0];
    const uint8_t flags = data[1];
    // Gives 1 to 125, the size of regs: a byte of 124 gives 125, and 125 wraps round to 1.
    const uint16_t quantity = static_cast<uint16_t>(1 + (data[2] % 125));
    const uint8_t unit = data[3];

    // Status decoding from the first bytes, as 16-bit words.
    uint16_t status[extender_reg::kStatusCount] = {};
    // The bound tests the low byte's index, so half a word is never read. With size 7, word 0
    // takes bytes 4 and 5, byte 6 is left over and the remaining words stay zero.
    for (size_t i = 0; i < extender_reg::kStatusCount && 4 + 2 * i + 1 < size; ++i)
        status[i] = static_cast<uint16_t>((data[4 + 2 * i] << 8) | data[5 + 2 * i]);
    ExtenderInfo info = modbus_decode_status(unit, status);
    if (info.percent < status[5] || info.percent < status[8] || info.millivolts < status[3])
        std::abort();
    const uint16_t words[EXTENDER_BOARDS] = {status[0], status[1], status[2], status[3]};
    int tr = modbus_decode_test_results(words, static_cast<int>(flags % 6) - 1, static_cast<int>(op % 6));
    if (tr < 0 || tr > 2 || modbus_decode_test_result(status[4]) > 2)
        std::abort();
    RelayName rn = modbus_relay_name(op % 5, static_cast<int>(flags % 13) - 1, static_cast<int>(unit % 20) - 1);
    // The limits hold only for a named relay; a name of "-" is let through with whatever numbers
    // it carries.
    if (rn.name != "-" && (rn.mux > 21 || rn.row_sel > 7))
        std::abort();

    // The same bytes that gave the status words are replayed as the answer.
    Reply reply{data + 4, size - 4, 0};
    MbcPlatformConf conf;
    mbc_platform_conf_init(&conf);
    conf.transport = (flags & 1) ? MBC_TRANSPORT_TCP : MBC_TRANSPORT_RTU;
    conf.read = ReplyRead;
    conf.write = SinkWrite;
    conf.arg = &reply;
    MbcContext ctx;
    if (mbc_client_create(&ctx, &conf) != 0)
        std::abort();
    mbc_set_read_timeout(&ctx, 250);
    mbc_set_byte_timeout(&ctx, 100);
    mbc_set_destination(&ctx, (flags & 2) ? unit : 1);

    uint16_t regs[125];
    uint8_t bits[256];
    char b[7][16];
    char* buffers[7] = {b[0], b[1], b[2], b[3], b[4], b[5], b[6]};
    uint8_t ids[8];
    uint8_t objects = 0;
    const uint16_t values[123] = {};
    switch (op % 12) {
    case 0: CheckCode(mbc_read_holding_registers(&ctx, 20, quantity, regs)); break;
    case 1: CheckCode(mbc_read_input_registers(&ctx, 0, quantity, regs)); break;
    case 2: CheckCode(mbc_write_multiple_registers(&ctx, 40, static_cast<uint16_t>(quantity % 123 + 1), values)); break;
    // At most 125 * 16 = 2000 coils, which pack into 250 bytes and fit bits.
    case 3: CheckCode(mbc_read_coils(&ctx, 0, static_cast<uint16_t>(quantity * 16), bits)); break;
    case 4: CheckCode(mbc_write_single_register(&ctx, 92, 2)); break;
    case 5: CheckCode(mbc_write_single_coil(&ctx, 1, true)); break;
    case 6: CheckCode(mbc_read_file_record(&ctx, 1, 2, regs, static_cast<uint16_t>(quantity % 124))); break;
    case 7: CheckCode(mbc_write_file_record(&ctx, 1, 2, values, static_cast<uint16_t>(quantity % 122))); break;
    case 8: CheckCode(mbc_read_write_registers(&ctx, 0, quantity, regs, 5, 3, values)); break;
    case 9: CheckCode(mbc_read_device_id_regular(&ctx, buffers, sizeof b[0])); break;
    case 10: CheckCode(mbc_read_device_id_extended(&ctx, 0x80, ids, buffers, 7, sizeof b[0], &objects)); break;
    case 11: {
        const uint8_t pdu[3] = {1, 2, 3};
        CheckCode(mbc_send_raw_pdu(&ctx, flags, pdu, 3));
        CheckCode(mbc_receive_raw_pdu_response(&ctx, bits, static_cast<uint16_t>(quantity)));
        break;
    }
    }
    // Only the extended identification call is given objects; otherwise it is still 0. Seven
    // buffers were offered, so a higher count is wrong.
    if (objects > 7)
        std::abort();
    return 0;
}
