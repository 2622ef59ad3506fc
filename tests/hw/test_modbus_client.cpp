// The Modbus client against a scripted transport: frames, CRC, time-outs,
// the checks before sending and every way an answer can be wrong.

#include "hw/modbus_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace korvalin {
namespace {

using Bytes = std::vector<uint8_t>;

// What the client wrote and what it will read, in chunks as the line gives them.
struct ScriptedLine {
    std::vector<Bytes> written;
    Bytes pending; // answer bytes still to be read
    // Any other value is returned to the client as it stands, though the frame is still recorded
    // in written.
    int writeResult = -2; // -2: write all
    int reads = 0;

    // Hands out at most count bytes a call and fewer, down to 0, once pending runs dry, which the
    // client takes for a time-out. The callback is a plain function, so the object comes in
    // through arg.
    static int32_t Read(uint8_t* buf, uint16_t count, int32_t timeoutMs, void* arg) {
        auto* self = static_cast<ScriptedLine*>(arg);
        // Must leave pending alone: the tests load the answer before they send the request, and a
        // flush that consumed bytes would swallow it. It is not counted in reads either.
        if (timeoutMs <= 0)
            return 0; // the flush before a request
        ++self->reads;
        size_t n = std::min<size_t>(count, self->pending.size());
        std::memcpy(buf, self->pending.data(), n);
        self->pending.erase(self->pending.begin(), self->pending.begin() + static_cast<long>(n));
        return static_cast<int32_t>(n);
    }
    static int32_t Write(const uint8_t* buf, uint16_t count, int32_t, void* arg) {
        auto* self = static_cast<ScriptedLine*>(arg);
        self->written.emplace_back(buf, buf + count);
        return self->writeResult == -2 ? count : self->writeResult;
    }
};

// Appends the CRC low byte first, the order RTU frames use.
Bytes WithCrc(Bytes f) {
    uint16_t crc = mbc_crc16(f.data(), static_cast<uint32_t>(f.size()), nullptr);
    f.push_back(static_cast<uint8_t>(crc & 0xFF));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    return f;
}

class ModbusClient : public ::testing::Test {
protected:
    void SetUp() override { Create(MBC_TRANSPORT_RTU); }
    // SetUp starts every test on RTU; the TCP tests call this again to set up the same context
    // anew, with the same line behind it.
    void Create(int transport) {
        MbcPlatformConf conf;
        mbc_platform_conf_init(&conf);
        conf.transport = transport;
        conf.read = ScriptedLine::Read;
        conf.write = ScriptedLine::Write;
        conf.arg = &line;
        ASSERT_EQ(mbc_client_create(&ctx, &conf), 0);
        // The time-outs have to be above zero, because ScriptedLine::Read takes a wait of 0 or
        // less for the flush and returns nothing. A newly created context has a read time-out of
        // -1.
        mbc_set_read_timeout(&ctx, 250);
        mbc_set_byte_timeout(&ctx, 100);
        mbc_set_destination(&ctx, 1);
    }
    ScriptedLine line;
    MbcContext ctx;
};

TEST(ModbusCrc, KnownFrame) {
    // Read 10 holding registers from 0 on unit 1: the CRC goes out as C5 CD.
    Bytes f = WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A});
    EXPECT_EQ(f[6], 0xC5);
    EXPECT_EQ(f[7], 0xCD);
}

TEST(ModbusClientCreate, RefusesIncompleteConfigurations) {
    MbcContext ctx;
    MbcPlatformConf conf;
    // Zeroed memory is refused even with a transport and both callbacks filled in, so
    // mbc_platform_conf_init has to come first.
    std::memset(&conf, 0, sizeof conf);
    conf.transport = MBC_TRANSPORT_RTU;
    conf.read = ScriptedLine::Read;
    conf.write = ScriptedLine::Write;
    EXPECT_EQ(mbc_client_create(&ctx, &conf), -1) << "not initialised";
    // Initialising also clears the transport and the callbacks set above, so they have to be
    // assigned after it.
    mbc_platform_conf_init(&conf);
    EXPECT_EQ(mbc_client_create(&ctx, &conf), -1) << "no transport";
    conf.transport = MBC_TRANSPORT_RTU;
    EXPECT_EQ(mbc_client_create(&ctx, &conf), -1) << "no callbacks";
    conf.read = ScriptedLine::Read;
    conf.write = ScriptedLine::Write;
    EXPECT_EQ(mbc_client_create(&ctx, &conf), 0);
    EXPECT_EQ(ctx.readTimeoutMs, -1);
    EXPECT_EQ(mbc_client_create(nullptr, &conf), -1);
}

TEST_F(ModbusClient, ReadsHoldingRegisters) {
    line.pending = WithCrc({0x01, 0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD});
    uint16_t out[2] = {};
    ASSERT_EQ(mbc_read_holding_registers(&ctx, 20, 2, out), 0);
    ASSERT_EQ(line.written.size(), 1u);
    // Address 20 goes out as 0x0014, high byte first; the registers in the answer use the same
    // order.
    EXPECT_EQ(line.written[0], WithCrc({0x01, 0x03, 0x00, 0x14, 0x00, 0x02}));
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(out[1], 0xABCD);
}

TEST_F(ModbusClient, WritesRegistersAndChecksTheEcho) {
    uint16_t v[2] = {14, 3};
    line.pending = WithCrc({0x01, 0x10, 0x00, 0x28, 0x00, 0x02});
    ASSERT_EQ(mbc_write_multiple_registers(&ctx, 40, 2, v), 0);
    // Address 40 is 0x28. The 0x04 after the quantity is the byte count, two registers of two
    // bytes, and then come 14 and 3.
    EXPECT_EQ(line.written[0], WithCrc({0x01, 0x10, 0x00, 0x28, 0x00, 0x02, 0x04, 0x00, 0x0E, 0x00, 0x03}));

    line.pending = WithCrc({0x01, 0x10, 0x00, 0x29, 0x00, 0x02}); // wrong address echoed
    EXPECT_EQ(mbc_write_multiple_registers(&ctx, 40, 2, v), -2);
}

TEST_F(ModbusClient, ChecksArgumentsBeforeTouchingTheLine) {
    std::vector<uint16_t> v(124, 0);
    // A write takes 1 to 123 registers, and the range must stay inside the 16-bit address space:
    // 65500 + 100 = 65600 runs past it.
    EXPECT_EQ(mbc_write_multiple_registers(&ctx, 0, 124, v.data()), -1);
    EXPECT_EQ(mbc_write_multiple_registers(&ctx, 0, 0, v.data()), -1);
    EXPECT_EQ(mbc_write_multiple_registers(&ctx, 65500, 100, v.data()), -1);
    uint16_t out[126];
    EXPECT_EQ(mbc_read_holding_registers(&ctx, 0, 126, out), -1);
    // File numbers start at 1 and record numbers end at 9999.
    EXPECT_EQ(mbc_read_file_record(&ctx, 0, 1, out, 1), -1);
    EXPECT_EQ(mbc_read_file_record(&ctx, 1, 10000, out, 1), -1);
    char buf[8];
    EXPECT_EQ(mbc_read_device_id_individual(&ctx, 7, buf, sizeof buf), -1);
    EXPECT_TRUE(line.written.empty());

    // 0x7B is 123, the largest write that is accepted.
    line.pending = WithCrc({0x01, 0x10, 0x00, 0x00, 0x00, 0x7B});
    EXPECT_EQ(mbc_write_multiple_registers(&ctx, 0, 123, v.data()), 0);
    EXPECT_EQ(line.written.size(), 1u);
}

TEST_F(ModbusClient, BroadcastWriteReturnsAtOnce) {
    // Destination 0 is the broadcast address. No unit answers it, so the call must succeed without
    // a single read; waiting would end in a time-out.
    mbc_set_destination(&ctx, 0);
    uint16_t v = 1;
    EXPECT_EQ(mbc_write_multiple_registers(&ctx, 19, 1, &v), 0);
    EXPECT_EQ(line.written.size(), 1u);
    EXPECT_EQ(line.written[0][0], 0);
    EXPECT_EQ(line.reads, 0);
}

// Answers to a read of two registers from unit 1, and the code each gives.
struct BadAnswer {
    const char* what;
    Bytes answer;
    // Off for answers that stop before their CRC or carry a wrong one on purpose.
    bool addCrc;
    // Positive codes are the exception number sent by the unit, negative ones are the client's
    // own.
    int expected;
};

TEST_F(ModbusClient, WrongAnswersGiveTheirCodes) {
    // Two registers need a byte count of 4, so 2 is refused even with a good CRC. 0xFB is 251 and
    // must be refused on sight: nothing follows it, so waiting for the data would give -3 instead
    // of -2. An exception answer carries the function code with its top bit set, 0x03 | 0x80 =
    // 0x83.
    const BadAnswer cases[] = {
        {"silent unit", {}, false, -3},
        {"exception 2", {0x01, 0x83, 0x02}, true, 2},
        {"exception 9 is not a code", {0x01, 0x83, 0x09}, true, -2},
        {"byte count 2q-2", {0x01, 0x03, 0x02, 0x00, 0x01}, true, -2},
        {"byte count above 250", {0x01, 0x03, 0xFB}, false, -2},
        {"other function", {0x01, 0x04, 0x04, 0, 1, 0, 2}, true, -2},
        {"other unit", {0x02, 0x03, 0x04, 0, 1, 0, 2}, true, -7},
        {"bad crc", {0x01, 0x03, 0x04, 0, 1, 0, 2, 0x00, 0x00}, false, -5},
        {"cut short", {0x01, 0x03, 0x04, 0, 1}, false, -3},
    };
    for (const BadAnswer& c : cases) {
        line.pending = c.addCrc ? WithCrc(c.answer) : c.answer;
        uint16_t out[2] = {7, 7};
        EXPECT_EQ(mbc_read_holding_registers(&ctx, 20, 2, out), c.expected) << c.what;
        // Bytes left unread by a refused answer would otherwise be taken for the start of the next
        // one.
        line.pending.clear();
    }
    // The context stays usable.
    line.pending = WithCrc({0x01, 0x03, 0x04, 0, 1, 0, 2});
    uint16_t out[2] = {};
    EXPECT_EQ(mbc_read_holding_registers(&ctx, 20, 2, out), 0);
    EXPECT_EQ(out[1], 2);
}

TEST_F(ModbusClient, TransportFailures) {
    // Only 3 of the 8 request bytes are taken. A short write counts as a time-out, a negative
    // result as a transport error.
    line.writeResult = 3;
    uint16_t out[1];
    EXPECT_EQ(mbc_read_holding_registers(&ctx, 0, 1, out), -3);
    line.writeResult = -1;
    EXPECT_EQ(mbc_read_holding_registers(&ctx, 0, 1, out), -4);
}

TEST_F(ModbusClient, TcpChecksTheHeader) {
    Create(MBC_TRANSPORT_TCP);
    uint16_t out[1];
    // Transaction 1, protocol 0, length 5, unit 1, fc 3, 2 bytes.
    line.pending = {0, 1, 0, 0, 0, 5, 1, 3, 2, 0x00, 0x2A};
    ASSERT_EQ(mbc_read_holding_registers(&ctx, 0, 1, out), 0);
    EXPECT_EQ(out[0], 42);
    // The length 6 covers unit, function, address and quantity (1 + 1 + 2 + 2); TCP frames carry
    // no CRC.
    EXPECT_EQ(line.written[0], (Bytes{0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1}));
    line.pending = {0, 1, 0, 0, 0, 5, 1, 3, 2, 0, 1}; // stale transaction id (now 2)
    EXPECT_EQ(mbc_read_holding_registers(&ctx, 0, 1, out), -6);
    // The refused exchange above used up an id as well, so 3 matches and only the protocol field
    // is wrong.
    line.pending = {0, 3, 0, 7, 0, 5, 1, 3, 2, 0, 1}; // protocol 7
    EXPECT_EQ(mbc_read_holding_registers(&ctx, 0, 1, out), -6);
}

TEST_F(ModbusClient, TransactionIdWrapsToOne) {
    Create(MBC_TRANSPORT_TCP);
    ctx.currentTid = 0xFFFF;
    // The id after 0xFFFF is 1, not 0. No answer is loaded, so the result is ignored and only the
    // header written counts.
    mbc_write_single_register(&ctx, 1, 2);
    EXPECT_EQ(line.written[0][0], 0);
    EXPECT_EQ(line.written[0][1], 1);
}

TEST_F(ModbusClient, OtherFunctions) {
    // Nine coils need two bytes, packed from the lowest bit up: 0x05 means coils 0 and 2 are on,
    // and the 0x01 is coil 8.
    line.pending = WithCrc({0x01, 0x01, 0x02, 0x05, 0x01});
    uint8_t bits[2] = {};
    ASSERT_EQ(mbc_read_coils(&ctx, 0, 9, bits), 0);
    EXPECT_EQ(bits[0], 5);

    line.pending = WithCrc({0x01, 0x05, 0x00, 0x03, 0xFF, 0x00});
    EXPECT_EQ(mbc_write_single_coil(&ctx, 3, true), 0);

    // The inner length 5 covers the reference type 6 and four data bytes; the outer 6 adds the
    // inner length byte itself.
    line.pending = WithCrc({0x01, 0x14, 0x06, 0x05, 0x06, 0x00, 0x01, 0x00, 0x02});
    uint16_t rec[2];
    ASSERT_EQ(mbc_read_file_record(&ctx, 4, 1, rec, 2), 0);
    EXPECT_EQ(rec[1], 2);

    uint16_t regs[1] = {9};
    line.pending = WithCrc({0x01, 0x17, 0x02, 0x00, 0x07});
    ASSERT_EQ(mbc_read_write_registers(&ctx, 0, 1, rec, 10, 1, regs), 0);
    EXPECT_EQ(rec[0], 7);

    // Device id, basic: three objects in one answer.
    line.pending = WithCrc({0x01, 0x2B, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x03, 0x00, 0x02, 'A', 'B', 0x01, 0x01, 'P',
                            0x02, 0x03, '1', '.', '0'});
    // One buffer for each object, in id order. The frame carries lengths and no terminators, so
    // the client has to add the zero that the string comparisons rely on.
    char b0[8], b1[8], b2[8];
    char* bufs[3] = {b0, b1, b2};
    ASSERT_EQ(mbc_read_device_id_basic(&ctx, bufs, 8), 0);
    EXPECT_STREQ(b0, "AB");
    EXPECT_STREQ(b2, "1.0");
}
}  // namespace
}  // namespace korvalin
