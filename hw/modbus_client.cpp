/*
 * Builds each Modbus request in the context's single frame buffer, sends it, and checks the answer
 * in that same buffer. The request functions validate their arguments, StartMessage writes the
 * header, the Put helpers append the fields and Send completes the frame; the Receive helpers then
 * refill the buffer from the answer piece by piece. Negative results are local failures, and 1 to
 * 4 are exception codes from the server, passed up unchanged. Pointers to received data point into
 * the buffer, so they hold only until the next message starts on that context.
 */
#include "hw/modbus_client.h"

#include <cstring>

namespace korvalin {

namespace {

// mbc_platform_conf_init writes this value and mbc_client_create demands it, so a configuration
// record left all zero is refused.
constexpr uint32_t kConfMarker = 0xC0DEB05Cu;
constexpr uint8_t kExceptionBit = 0x80;
constexpr uint8_t kMeiDeviceId = 14;
constexpr uint8_t kFileReference = 6;

// Bytes past the end of the frame are dropped without an error. The quantity limits in the request
// functions keep their frames within MBC_FRAME_SIZE.
void Put8(MbcContext* ctx, uint8_t v)
{
    if (ctx->index < MBC_FRAME_SIZE)
        ctx->buf[ctx->index++] = v;
}

// Fields go out high byte first: 0x1234 is sent as 0x12, 0x34. The RTU CRC has the opposite order,
// so Send appends it byte by byte.
void Put16(MbcContext* ctx, uint16_t v)
{
    Put8(ctx, static_cast<uint8_t>(v >> 8));
    Put8(ctx, static_cast<uint8_t>(v));
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

bool IsRtu(const MbcContext* ctx) { return ctx->platform.transport == MBC_TRANSPORT_RTU; }

// Has to come first in every request: it records in ctx->msg what ReceiveHeader later compares the
// answer with, and restarts the frame at index 0.
void StartMessage(MbcContext* ctx, uint8_t fc)
{
    // The id skips 0 when it wraps: 65535 is followed by 1. On TCP the changing id lets
    // ReceiveHeader reject a late answer to an earlier request.
    ctx->currentTid = static_cast<uint16_t>(ctx->currentTid == 0xFFFF ? 1 : ctx->currentTid + 1);
    // Whatever is still waiting on the line belongs to an earlier exchange.
    uint8_t junk[MBC_FRAME_SIZE];
    // The zero time-out asks only for bytes already waiting. How many arrive does not matter, so
    // the result is ignored.
    ctx->platform.read(junk, sizeof junk, 0, ctx->platform.arg);

    ctx->msg.unitId = ctx->destAddressRtu;
    ctx->msg.fc = fc;
    ctx->msg.transactionId = ctx->currentTid;
    // Unit 0 is a broadcast on RTU only. No server answers one, so the write functions return
    // right after Send when this flag is set.
    ctx->msg.broadcast = IsRtu(ctx) && ctx->msg.unitId == 0;
    ctx->index = 0;
    if (IsRtu(ctx)) {
        Put8(ctx, ctx->msg.unitId);
    } else {
        Put16(ctx, ctx->msg.transactionId);
        Put16(ctx, 0);
        Put16(ctx, 0); // length, filled in by Send
        Put8(ctx, ctx->msg.unitId);
    }
    // The function code lands at index 1 on RTU and at index 7 on TCP.
    Put8(ctx, fc);
}

// Completes the frame and writes it in one call. It may run only once per message, because on RTU
// each call appends a CRC.
int Send(MbcContext* ctx)
{
    if (IsRtu(ctx)) {
        // The CRC covers everything from the unit id to the last data byte, so it is computed
        // before index moves over its own two bytes.
        uint16_t crc = ctx->platform.crc(ctx->buf, ctx->index, ctx->platform.arg);
        Put8(ctx, static_cast<uint8_t>(crc & 0xFF));
        Put8(ctx, static_cast<uint8_t>(crc >> 8));
    } else {
        // The length counts what follows the length field, unit id included. A register read is 12
        // bytes in all, so the field holds 6.
        uint16_t len = static_cast<uint16_t>(ctx->index - 6);
        ctx->buf[4] = static_cast<uint8_t>(len >> 8);
        ctx->buf[5] = static_cast<uint8_t>(len);
    }
    int32_t n = ctx->platform.write(ctx->buf, ctx->index, ctx->byteTimeoutMs, ctx->platform.arg);
    if (n == ctx->index)
        return MBC_ERROR_NONE;
    // A short write is reported as a time-out, a negative count from the callback as a transport
    // failure.
    if (n >= 0 && n < ctx->index)
        return MBC_ERROR_TIMEOUT;
    return MBC_ERROR_TRANSPORT;
}

// Reads count bytes of the answer onto the frame. The first read of an answer
// waits with the read time-out, every later one with the byte time-out.
int Receive(MbcContext* ctx, uint16_t count, bool first)
{
    // Nothing to read is a success and leaves the line alone; this happens for an object of length
    // 0.
    if (count == 0)
        return MBC_ERROR_NONE;
    // Checked before the read, because count may come from a length byte in the answer and must
    // not carry the read past the buffer.
    if (static_cast<unsigned>(ctx->index) + count > MBC_FRAME_SIZE)
        return MBC_ERROR_INVALID_RESPONSE;
    int32_t timeout = first ? ctx->readTimeoutMs : ctx->byteTimeoutMs;
    int32_t n = ctx->platform.read(ctx->buf + ctx->index, count, timeout, ctx->platform.arg);
    // index moves only after a complete read, so the last byte received is at index - 1. The
    // callers rely on that to pick up single bytes.
    if (n == count) {
        ctx->index = static_cast<uint16_t>(ctx->index + count);
        return MBC_ERROR_NONE;
    }
    if (n >= 0 && n < count)
        return MBC_ERROR_TIMEOUT;
    return MBC_ERROR_TRANSPORT;
}

// Call it when index stands just after the last data byte: it reads two more bytes and checks them
// against everything before them. TCP frames carry no CRC, so there it succeeds at once.
int CheckCrc(MbcContext* ctx)
{
    if (!IsRtu(ctx))
        return MBC_ERROR_NONE;
    uint16_t end = ctx->index;
    int r = Receive(ctx, 2, false);
    if (r != MBC_ERROR_NONE)
        return r;
    uint16_t got = static_cast<uint16_t>(ctx->buf[end] | (ctx->buf[end + 1] << 8));
    if (got != ctx->platform.crc(ctx->buf, end, ctx->platform.arg))
        return MBC_ERROR_CRC;
    return MBC_ERROR_NONE;
}

// Header and function code of the answer. Returns 0 when the answer carries
// the request's function code; an exception answer gives its code (1..4) or -2.
int ReceiveHeader(MbcContext* ctx)
{
    // The answer overwrites the request from here on. Whatever is needed for a later comparison
    // must be in ctx->msg or copied beforehand.
    ctx->index = 0;
    int r;
    if (IsRtu(ctx)) {
        if ((r = Receive(ctx, 1, true)) != MBC_ERROR_NONE)
            return r;
        if (ctx->buf[0] != ctx->msg.unitId)
            return MBC_ERROR_INVALID_UNIT_ID;
    } else {
        // The first byte is read alone so that the longer wait for the server to respond falls
        // under the read time-out, and the rest of the header under the byte time-out.
        if ((r = Receive(ctx, 1, true)) != MBC_ERROR_NONE)
            return r;
        if ((r = Receive(ctx, 6, false)) != MBC_ERROR_NONE)
            return r;
        uint16_t tid = Get16(ctx->buf);
        uint16_t protocol = Get16(ctx->buf + 2);
        uint16_t length = Get16(ctx->buf + 4);
        // The seven header bytes are transaction id, protocol, length and unit id. The transaction
        // id must be the one the last StartMessage issued.
        if (protocol != 0 || length > 255 || tid != ctx->msg.transactionId)
            return MBC_ERROR_INVALID_TCP_MBAP;
    }
    if ((r = Receive(ctx, 1, false)) != MBC_ERROR_NONE)
        return r;
    uint8_t fc = ctx->buf[ctx->index - 1];
    if (fc == ctx->msg.fc)
        return MBC_ERROR_NONE;
    // A server signals an exception by setting the top bit of the function code: a request with 3
    // comes back as 0x83, followed by one code byte.
    if (fc == static_cast<uint8_t>(ctx->msg.fc | kExceptionBit)) {
        if ((r = Receive(ctx, 1, false)) != MBC_ERROR_NONE)
            return r;
        uint8_t code = ctx->buf[ctx->index - 1];
        // The CRC is checked before the code is interpreted, so a damaged frame is reported as a
        // CRC error and not as a server exception.
        if ((r = CheckCrc(ctx)) != MBC_ERROR_NONE)
            return r;
        if (code >= 1 && code <= 4)
            return code;
        return MBC_ERROR_INVALID_RESPONSE;
    }
    return MBC_ERROR_INVALID_RESPONSE;
}

// A byte count followed by that many bytes and the CRC; *data points at them.
int ReceiveCounted(MbcContext* ctx, const uint8_t** data, uint8_t* count)
{
    int r = ReceiveHeader(ctx);
    if (r != MBC_ERROR_NONE)
        return r;
    if ((r = Receive(ctx, 1, false)) != MBC_ERROR_NONE)
        return r;
    uint8_t bc = ctx->buf[ctx->index - 1];
    // With 250 data bytes a TCP answer takes 7 header bytes, the function code, the count and the
    // data: 259 of the 260 bytes in the buffer.
    if (bc > 250)
        return MBC_ERROR_INVALID_RESPONSE;
    // The start of the data is remembered here because index moves on over the data and the CRC.
    uint16_t at = ctx->index;
    if ((r = Receive(ctx, bc, false)) != MBC_ERROR_NONE)
        return r;
    if ((r = CheckCrc(ctx)) != MBC_ERROR_NONE)
        return r;
    *data = ctx->buf + at;
    *count = bc;
    return MBC_ERROR_NONE;
}

// A write answer: four bytes that must echo the request.
int ReceiveEcho(MbcContext* ctx, uint16_t first, uint16_t second)
{
    int r = ReceiveHeader(ctx);
    if (r != MBC_ERROR_NONE)
        return r;
    uint16_t at = ctx->index;
    if ((r = Receive(ctx, 4, false)) != MBC_ERROR_NONE)
        return r;
    if ((r = CheckCrc(ctx)) != MBC_ERROR_NONE)
        return r;
    // Single writes are echoed as address and value, multiple writes as address and quantity; the
    // caller passes whichever pair it sent.
    if (Get16(ctx->buf + at) != first || Get16(ctx->buf + at + 2) != second)
        return MBC_ERROR_INVALID_RESPONSE;
    return MBC_ERROR_NONE;
}

// The parameters are 32 bits wide so that the sum cannot wrap: address 65535 with quantity 1 gives
// 65536 and passes, with quantity 2 it gives 65537 and fails.
bool RangeOk(uint32_t address, uint32_t quantity, uint32_t max)
{
    return quantity >= 1 && quantity <= max && address + quantity <= 65536u;
}

// A read request (function, first address, quantity) and its byte-counted answer.
int ReadRequest(MbcContext* ctx, uint8_t fc, uint16_t address, uint16_t quantity, const uint8_t** data,
                uint8_t* bc)
{
    StartMessage(ctx, fc);
    Put16(ctx, address);
    Put16(ctx, quantity);
    const int r = Send(ctx);
    if (r != MBC_ERROR_NONE)
        return r;
    return ReceiveCounted(ctx, data, bc);
}

int ReadBits(MbcContext* ctx, uint8_t fc, uint16_t address, uint16_t quantity, uint8_t* bits)
{
    // 2000 bits fill exactly the 250 data bytes that ReceiveCounted accepts.
    if (!ctx || !RangeOk(address, quantity, 2000))
        return MBC_ERROR_INVALID_ARGUMENT;
    const uint8_t* data = nullptr;
    uint8_t bc = 0;
    const int r = ReadRequest(ctx, fc, address, quantity, &data, &bc);
    if (r != MBC_ERROR_NONE)
        return r;
    // The byte count must match the request exactly: 10 bits need (10 + 7) / 8 = 2 bytes. Unused
    // high bits of the last byte are copied as received.
    if (bc != (quantity + 7) / 8)
        return MBC_ERROR_INVALID_RESPONSE;
    // A null buffer is allowed: the exchange still runs and is checked, but the values are
    // dropped.
    if (bits)
        std::memcpy(bits, data, bc);
    return MBC_ERROR_NONE;
}

// Serves both register reads, which differ only in function code. out receives values in host byte
// order and stays untouched on any failure; the limit of 125 registers is again 250 bytes.
int ReadRegisters(MbcContext* ctx, uint8_t fc, uint16_t address, uint16_t quantity, uint16_t* out)
{
    if (!ctx || !RangeOk(address, quantity, 125))
        return MBC_ERROR_INVALID_ARGUMENT;
    const uint8_t* data = nullptr;
    uint8_t bc = 0;
    const int r = ReadRequest(ctx, fc, address, quantity, &data, &bc);
    if (r != MBC_ERROR_NONE)
        return r;
    if (bc != 2 * quantity)
        return MBC_ERROR_INVALID_RESPONSE;
    if (out)
        for (uint16_t i = 0; i < quantity; ++i)
            out[i] = Get16(data + 2 * i);
    return MBC_ERROR_NONE;
}

// One device-identification exchange; each object goes to store.
template <class Store>
int DeviceIdExchange(MbcContext* ctx, uint8_t readCode, uint8_t objectId, bool* more, uint8_t* nextId,
                     Store store)
{
    StartMessage(ctx, 43);
    Put8(ctx, kMeiDeviceId);
    Put8(ctx, readCode);
    Put8(ctx, objectId);
    int r = Send(ctx);
    if (r != MBC_ERROR_NONE)
        return r;
    if ((r = ReceiveHeader(ctx)) != MBC_ERROR_NONE)
        return r;
    uint16_t at = ctx->index;
    // Six fixed bytes precede the objects; the last of them is the object count that drives both
    // loops below.
    if ((r = Receive(ctx, 6, false)) != MBC_ERROR_NONE)
        return r;
    const uint8_t mei = ctx->buf[at];
    const uint8_t code = ctx->buf[at + 1];
    const uint8_t moreFollows = ctx->buf[at + 3];
    const uint8_t next = ctx->buf[at + 4];
    const uint8_t objects = ctx->buf[at + 5];
    uint16_t total = 6;
    uint16_t firstObject = ctx->index;
    // The answer has no overall byte count, so this first pass finds its end by reading each
    // object's id and length, then its value. Nothing is handed to store yet.
    for (uint8_t i = 0; i < objects; ++i) {
        if ((r = Receive(ctx, 2, false)) != MBC_ERROR_NONE)
            return r;
        uint8_t len = ctx->buf[ctx->index - 1];
        total = static_cast<uint16_t>(total + 2 + len);
        // total covers the six fixed bytes and each object with its two-byte head. Three objects
        // of 100 bytes give 108, 210, then 312, and the third is refused before its value is read.
        if (total > 250)
            return MBC_ERROR_INVALID_RESPONSE;
        if ((r = Receive(ctx, len, false)) != MBC_ERROR_NONE)
            return r;
    }
    if ((r = CheckCrc(ctx)) != MBC_ERROR_NONE)
        return r;
    if (mei != kMeiDeviceId || code != readCode || (moreFollows != 0 && moreFollows != 0xFF))
        return MBC_ERROR_INVALID_RESPONSE;
    // The second pass runs only after the CRC and the fixed fields have passed, so store sees no
    // data from a damaged frame. A false result from store ends the exchange as an invalid
    // response.
    uint16_t p = firstObject;
    for (uint8_t i = 0; i < objects; ++i) {
        uint8_t id = ctx->buf[p];
        uint8_t len = ctx->buf[p + 1];
        if (!store(id, reinterpret_cast<const char*>(ctx->buf + p + 2), len))
            return MBC_ERROR_INVALID_RESPONSE;
        p = static_cast<uint16_t>(p + 2 + len);
    }
    *more = moreFollows == 0xFF;
    *nextId = next;
    return MBC_ERROR_NONE;
}

// A null or zero-length buffer is skipped without an error, so callers can leave out objects they
// do not want.
void CopyObject(char* buffer, uint8_t bufferLength, const char* value, uint8_t len)
{
    if (!buffer || bufferLength == 0)
        return;
    // One byte is kept for the terminator: with bufferLength 5 a 9-byte value is cut to 4
    // characters.
    size_t n = len < bufferLength - 1 ? len : static_cast<size_t>(bufferLength - 1);
    std::memcpy(buffer, value, n);
    buffer[n] = '\0';
}

// Reads objects 0..count-1 (read code 1 or 2), following "more follows".
int ReadDeviceIdFixed(MbcContext* ctx, uint8_t readCode, char** buffers, uint8_t count, uint8_t bufferLength)
{
    if (!ctx || !buffers)
        return MBC_ERROR_INVALID_ARGUMENT;
    // Cleared up front so that an object the server does not report reads as an empty string.
    for (uint8_t i = 0; i < count; ++i)
        if (buffers[i] && bufferLength)
            buffers[i][0] = '\0';
    uint8_t id = 0;
    for (int round = 0; round < 256; ++round) {
        bool more = false;
        uint8_t next = 0;
        int r = DeviceIdExchange(ctx, readCode, id, &more, &next, [&](uint8_t oid, const char* v, uint8_t len) {
            if (oid >= count)
                return false;
            CopyObject(buffers[oid], bufferLength, v, len);
            return true;
        });
        if (r != MBC_ERROR_NONE)
            return r;
        if (!more)
            return MBC_ERROR_NONE;
        // The next id must rise and stay below count. That keeps the rounds finite even if the
        // server goes on announcing more objects.
        if (next <= id || next >= count)
            return MBC_ERROR_INVALID_RESPONSE;
        id = next;
    }
    return MBC_ERROR_INVALID_RESPONSE;
}

} // namespace

// Works through each byte lowest bit first. The bytes 01 03 00 00 00 0A give 0xCDC5, sent as C5
// CD. An empty input returns the start value 0xFFFF.
uint16_t mbc_crc16(const uint8_t* data, uint32_t length, void* /*arg*/)
{
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Call this before filling in the record, since it clears everything. transport, read and write
// must be set afterwards or mbc_client_create refuses the configuration.
void mbc_platform_conf_init(MbcPlatformConf* conf)
{
    if (!conf)
        return;
    std::memset(conf, 0, sizeof *conf);
    conf->crc = mbc_crc16;
    conf->initialized = kConfMarker;
}

int mbc_client_create(MbcContext* ctx, const MbcPlatformConf* conf)
{
    if (!ctx || !conf)
        return MBC_ERROR_INVALID_ARGUMENT;
    // The context is reset before the configuration is examined, so a failed call also discards
    // its former state.
    std::memset(ctx, 0, sizeof *ctx);
    ctx->byteTimeoutMs = -1;
    ctx->readTimeoutMs = -1;
    if (conf->initialized != kConfMarker)
        return MBC_ERROR_INVALID_ARGUMENT;
    if (conf->transport != MBC_TRANSPORT_RTU && conf->transport != MBC_TRANSPORT_TCP)
        return MBC_ERROR_INVALID_ARGUMENT;
    if (!conf->read || !conf->write)
        return MBC_ERROR_INVALID_ARGUMENT;
    // The configuration is copied, so the caller's record may go away, and later changes to it
    // have no effect on this context.
    ctx->platform = *conf;
    if (!ctx->platform.crc)
        ctx->platform.crc = mbc_crc16;
    return MBC_ERROR_NONE;
}

void mbc_set_read_timeout(MbcContext* ctx, int32_t ms) { ctx->readTimeoutMs = ms; }
void mbc_set_byte_timeout(MbcContext* ctx, int32_t ms) { ctx->byteTimeoutMs = ms; }
// The unit applies to TCP as well as RTU: StartMessage puts it into the header on either
// transport, from the next request on.
void mbc_set_destination(MbcContext* ctx, uint8_t unit) { ctx->destAddressRtu = unit; }
// The pointer is handed to the read, write and crc callbacks alike.
void mbc_set_platform_arg(MbcContext* ctx, void* arg) { ctx->platform.arg = arg; }

int mbc_read_coils(MbcContext* ctx, uint16_t address, uint16_t quantity, uint8_t* bits)
{
    return ReadBits(ctx, 1, address, quantity, bits);
}

int mbc_read_discrete_inputs(MbcContext* ctx, uint16_t address, uint16_t quantity, uint8_t* bits)
{
    return ReadBits(ctx, 2, address, quantity, bits);
}

int mbc_read_holding_registers(MbcContext* ctx, uint16_t address, uint16_t quantity, uint16_t* out)
{
    return ReadRegisters(ctx, 3, address, quantity, out);
}

int mbc_read_input_registers(MbcContext* ctx, uint16_t address, uint16_t quantity, uint16_t* out)
{
    return ReadRegisters(ctx, 4, address, quantity, out);
}

int mbc_write_single_coil(MbcContext* ctx, uint16_t address, bool value)
{
    if (!ctx)
        return MBC_ERROR_INVALID_ARGUMENT;
    // The protocol knows just two coil values, 0xFF00 for on and 0x0000 for off; the server must
    // echo the same one.
    const uint16_t v = value ? 0xFF00 : 0x0000;
    StartMessage(ctx, 5);
    Put16(ctx, address);
    Put16(ctx, v);
    int r = Send(ctx);
    if (r != MBC_ERROR_NONE || ctx->msg.broadcast)
        return r;
    return ReceiveEcho(ctx, address, v);
}

int mbc_write_single_register(MbcContext* ctx, uint16_t address, uint16_t value)
{
    if (!ctx)
        return MBC_ERROR_INVALID_ARGUMENT;
    StartMessage(ctx, 6);
    Put16(ctx, address);
    Put16(ctx, value);
    int r = Send(ctx);
    if (r != MBC_ERROR_NONE || ctx->msg.broadcast)
        return r;
    return ReceiveEcho(ctx, address, value);
}

int mbc_write_multiple_coils(MbcContext* ctx, uint16_t address, uint16_t quantity, const uint8_t* bits)
{
    // 1968 bits are 246 data bytes. With function code, address, quantity and count that makes a
    // 252-byte request, within the protocol's 253.
    if (!ctx || !bits || !RangeOk(address, quantity, 1968))
        return MBC_ERROR_INVALID_ARGUMENT;
    const uint8_t bc = static_cast<uint8_t>((quantity + 7) / 8);
    StartMessage(ctx, 15);
    Put16(ctx, address);
    Put16(ctx, quantity);
    Put8(ctx, bc);
    for (uint8_t i = 0; i < bc; ++i)
        Put8(ctx, bits[i]);
    int r = Send(ctx);
    if (r != MBC_ERROR_NONE || ctx->msg.broadcast)
        return r;
    return ReceiveEcho(ctx, address, quantity);
}

int mbc_write_multiple_registers(MbcContext* ctx, uint16_t address, uint16_t quantity, const uint16_t* values)
{
    // 123 registers give the same 246 data bytes as the largest coil write, and the byte count
    // still fits in one byte.
    if (!ctx || !values || !RangeOk(address, quantity, 123))
        return MBC_ERROR_INVALID_ARGUMENT;
    StartMessage(ctx, 16);
    Put16(ctx, address);
    Put16(ctx, quantity);
    Put8(ctx, static_cast<uint8_t>(2 * quantity));
    for (uint16_t i = 0; i < quantity; ++i)
        Put16(ctx, values[i]);
    int r = Send(ctx);
    if (r != MBC_ERROR_NONE || ctx->msg.broadcast)
        return r;
    return ReceiveEcho(ctx, address, quantity);
}

int mbc_read_file_record(MbcContext* ctx, uint16_t file, uint16_t record, uint16_t* out, uint16_t count)
{
    if (!ctx || file == 0 || record > 9999 || count > 124)
        return MBC_ERROR_INVALID_ARGUMENT;
    StartMessage(ctx, 20);
    // One sub-request of seven bytes follows: reference type, file, record and register count.
    Put8(ctx, 7);
    Put8(ctx, kFileReference);
    Put16(ctx, file);
    Put16(ctx, record);
    Put16(ctx, count);
    int r = Send(ctx);
    if (r != MBC_ERROR_NONE)
        return r;
    const uint8_t* data = nullptr;
    uint8_t bc = 0;
    if ((r = ReceiveCounted(ctx, &data, &bc)) != MBC_ERROR_NONE)
        return r;
    // The outer count includes the inner length byte and the reference type. For 3 registers bc
    // must be 8 and data[0] must be 7, which leaves 6 bytes of values from data + 2.
    if (bc != 2 + 2 * count || data[0] != 1 + 2 * count || data[1] != kFileReference)
        return MBC_ERROR_INVALID_RESPONSE;
    if (out)
        for (uint16_t i = 0; i < count; ++i)
            out[i] = Get16(data + 2 + 2 * i);
    return MBC_ERROR_NONE;
}

int mbc_write_file_record(MbcContext* ctx, uint16_t file, uint16_t record, const uint16_t* values,
                          uint16_t count)
{
    if (!ctx || (!values && count) || file == 0 || record > 9999 || count > 122)
        return MBC_ERROR_INVALID_ARGUMENT;
    StartMessage(ctx, 21);
    // Marks the byte count just after the function code, where the part that the server has to
    // echo begins.
    const uint16_t body = ctx->index;
    Put8(ctx, static_cast<uint8_t>(7 + 2 * count));
    Put8(ctx, kFileReference);
    Put16(ctx, file);
    Put16(ctx, record);
    Put16(ctx, count);
    for (uint16_t i = 0; i < count; ++i)
        Put16(ctx, values[i]);
    // The copy is needed because receiving the answer overwrites the request in ctx->buf.
    uint8_t sent[MBC_FRAME_SIZE];
    const uint16_t sentLength = static_cast<uint16_t>(ctx->index - body);
    std::memcpy(sent, ctx->buf + body, sentLength);
    int r = Send(ctx);
    if (r != MBC_ERROR_NONE || ctx->msg.broadcast)
        return r;
    const uint8_t* data = nullptr;
    uint8_t bc = 0;
    if ((r = ReceiveCounted(ctx, &data, &bc)) != MBC_ERROR_NONE)
        return r;
    // The answer must repeat the request byte for byte. For 2 registers 12 bytes were sent, the
    // first holding 11, so bc must be 11 and the remaining 11 bytes must match.
    if (1u + bc != sentLength || std::memcmp(data, sent + 1, bc) != 0)
        return MBC_ERROR_INVALID_RESPONSE;
    return MBC_ERROR_NONE;
}

int mbc_read_write_registers(MbcContext* ctx, uint16_t readAddress, uint16_t readQuantity, uint16_t* out,
                             uint16_t writeAddress, uint16_t writeQuantity, const uint16_t* values)
{
    // The write part is limited to 121 registers, fewer than in a plain write, because the request
    // also carries the read address and quantity.
    if (!ctx || !values || !RangeOk(readAddress, readQuantity, 125) || !RangeOk(writeAddress, writeQuantity, 121))
        return MBC_ERROR_INVALID_ARGUMENT;
    StartMessage(ctx, 23);
    Put16(ctx, readAddress);
    Put16(ctx, readQuantity);
    Put16(ctx, writeAddress);
    Put16(ctx, writeQuantity);
    Put8(ctx, static_cast<uint8_t>(2 * writeQuantity));
    for (uint16_t i = 0; i < writeQuantity; ++i)
        Put16(ctx, values[i]);
    int r = Send(ctx);
    // After a broadcast this returns success with out untouched, since no answer comes to fill it.
    if (r != MBC_ERROR_NONE || ctx->msg.broadcast)
        return r;
    const uint8_t* data = nullptr;
    uint8_t bc = 0;
    if ((r = ReceiveCounted(ctx, &data, &bc)) != MBC_ERROR_NONE)
        return r;
    if (bc != 2 * readQuantity)
        return MBC_ERROR_INVALID_RESPONSE;
    if (out)
        for (uint16_t i = 0; i < readQuantity; ++i)
            out[i] = Get16(data + 2 * i);
    return MBC_ERROR_NONE;
}

int mbc_read_device_id_basic(MbcContext* ctx, char* buffers[3], uint8_t bufferLength)
{
    return ReadDeviceIdFixed(ctx, 1, buffers, 3, bufferLength);
}

int mbc_read_device_id_regular(MbcContext* ctx, char* buffers[7], uint8_t bufferLength)
{
    return ReadDeviceIdFixed(ctx, 2, buffers, 7, bufferLength);
}

// Entries stored before a failure remain, and objectsCount tells how many of them are valid even
// when the result is an error.
int mbc_read_device_id_extended(MbcContext* ctx, uint8_t firstId, uint8_t* ids, char** buffers,
                                uint8_t idsLength, uint8_t bufferLength, uint8_t* objectsCount)
{
    if (!ctx || !ids || !buffers || !objectsCount || !(firstId & 0x80))
        return MBC_ERROR_INVALID_ARGUMENT;
    *objectsCount = 0;
    uint8_t id = firstId;
    for (int round = 0; round < 256; ++round) {
        bool more = false;
        uint8_t next = 0;
        int r = DeviceIdExchange(ctx, 3, id, &more, &next, [&](uint8_t oid, const char* v, uint8_t len) {
            // More objects than idsLength end the call with an invalid response instead of a
            // silently shortened list.
            if (*objectsCount >= idsLength)
                return false;
            ids[*objectsCount] = oid;
            CopyObject(buffers[*objectsCount], bufferLength, v, len);
            ++*objectsCount;
            return true;
        });
        if (r != MBC_ERROR_NONE)
            return r;
        if (!more)
            return MBC_ERROR_NONE;
        // Ids must rise from round to round, so a server cannot keep the loop on the same objects.
        if (next <= id)
            return MBC_ERROR_INVALID_RESPONSE;
        id = next;
    }
    return MBC_ERROR_INVALID_RESPONSE;
}

int mbc_read_device_id_individual(MbcContext* ctx, uint8_t objectId, char* buffer, uint8_t bufferLength)
{
    if (!ctx || !buffer || (objectId >= 7 && objectId <= 127))
        return MBC_ERROR_INVALID_ARGUMENT;
    bool more = false;
    uint8_t next = 0;
    int found = 0;
    int r = DeviceIdExchange(ctx, 4, objectId, &more, &next, [&](uint8_t oid, const char* v, uint8_t len) {
        // The postfix increment lets the first matching object through and refuses a second one;
        // an object with another id is refused as well.
        if (oid != objectId || found++)
            return false;
        CopyObject(buffer, bufferLength, v, len);
        return true;
    });
    if (r != MBC_ERROR_NONE)
        return r;
    // An answer that is well formed but carries no object leaves found at 0 and counts as invalid.
    return found == 1 ? MBC_ERROR_NONE : MBC_ERROR_INVALID_RESPONSE;
}

// Only sends; the answer has to be fetched with mbc_receive_raw_pdu_response before another
// request starts on this context.
int mbc_send_raw_pdu(MbcContext* ctx, uint8_t fc, const uint8_t* data, uint16_t length)
{
    if (!ctx || (!data && length) || length > MBC_FRAME_SIZE - 10)
        return MBC_ERROR_INVALID_ARGUMENT;
    StartMessage(ctx, fc);
    for (uint16_t i = 0; i < length; ++i)
        Put8(ctx, data[i]);
    return Send(ctx);
}

// ReceiveHeader compares with the function code of the last request, so this belongs directly
// after mbc_send_raw_pdu. An exception answer returns its code and leaves data unchanged.
int mbc_receive_raw_pdu_response(MbcContext* ctx, uint8_t* data, uint16_t length)
{
    if (!ctx || (!data && length) || length > MBC_FRAME_SIZE - 10)
        return MBC_ERROR_INVALID_ARGUMENT;
    int r = ReceiveHeader(ctx);
    if (r != MBC_ERROR_NONE)
        return r;
    uint16_t at = ctx->index;
    // The caller must know the exact length: asking for more than the server sends fails in the
    // read, and asking for less makes the RTU CRC check take data bytes for the CRC.
    if ((r = Receive(ctx, length, false)) != MBC_ERROR_NONE)
        return r;
    if ((r = CheckCrc(ctx)) != MBC_ERROR_NONE)
        return r;
    if (length)
        std::memcpy(data, ctx->buf + at, length);
    return MBC_ERROR_NONE;
}

} // namespace korvalin
