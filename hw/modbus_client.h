#ifndef KORVALIN_HW_MODBUS_CLIENT_H
#define KORVALIN_HW_MODBUS_CLIENT_H

// A small Modbus master (RTU or TCP) over a context record. It builds the
// request frames, hands them to a write callback, reads and checks the answer
// through a read callback and reports every outcome as one signed code. It
// knows nothing of serial ports: the extender port supplies the transport.
//
// Not thread-safe: one request at a time per context.

#include <cstdint>

namespace korvalin {

enum MbcError : int {
    MBC_ERROR_NONE = 0,
    MBC_ERROR_INVALID_ARGUMENT = -1,
    MBC_ERROR_INVALID_RESPONSE = -2,
    MBC_ERROR_TIMEOUT = -3,
    MBC_ERROR_TRANSPORT = -4,
    MBC_ERROR_CRC = -5,
    MBC_ERROR_INVALID_TCP_MBAP = -6,
    MBC_ERROR_INVALID_UNIT_ID = -7,
    MBC_ERROR_INVALID_REQUEST = -8,
    // Exception codes a server answers with.
    MBC_EXCEPTION_ILLEGAL_FUNCTION = 1,
    MBC_EXCEPTION_ILLEGAL_DATA_ADDRESS = 2,
    MBC_EXCEPTION_ILLEGAL_DATA_VALUE = 3,
    MBC_EXCEPTION_SERVER_DEVICE_FAILURE = 4,
};

enum MbcTransport : int {
    MBC_TRANSPORT_RTU = 1,
    MBC_TRANSPORT_TCP = 2,
};

constexpr int MBC_FRAME_SIZE = 260;

using MbcReadFn = int32_t (*)(uint8_t* buf, uint16_t count, int32_t timeoutMs, void* arg);
using MbcWriteFn = int32_t (*)(const uint8_t* buf, uint16_t count, int32_t timeoutMs, void* arg);
using MbcCrcFn = uint16_t (*)(const uint8_t* data, uint32_t length, void* arg);

struct MbcPlatformConf {
    int transport;
    MbcReadFn read;
    MbcWriteFn write;
    MbcCrcFn crc;
    void* arg;
    uint32_t initialized; // set by mbc_platform_conf_init
};

struct MbcContext {
    uint8_t buf[MBC_FRAME_SIZE];
    uint16_t index;
    struct {
        uint8_t unitId;
        uint8_t fc;
        uint16_t transactionId;
        bool broadcast;
    } msg;
    int32_t byteTimeoutMs; // -1: no limit
    int32_t readTimeoutMs; // -1: no limit
    MbcPlatformConf platform;
    uint8_t destAddressRtu; // 0: broadcast
    uint16_t currentTid;
};

// The Modbus CRC-16 (polynomial 0xA001 reflected, start 0xFFFF); the frame
// carries it low byte first.
uint16_t mbc_crc16(const uint8_t* data, uint32_t length, void* arg);

void mbc_platform_conf_init(MbcPlatformConf* conf);
int mbc_client_create(MbcContext* ctx, const MbcPlatformConf* conf);
void mbc_set_read_timeout(MbcContext* ctx, int32_t ms);
void mbc_set_byte_timeout(MbcContext* ctx, int32_t ms);
void mbc_set_destination(MbcContext* ctx, uint8_t unit);
void mbc_set_platform_arg(MbcContext* ctx, void* arg);

// Bit buffers hold (quantity + 7) / 8 bytes, first bit in bit 0 of byte 0.
int mbc_read_coils(MbcContext* ctx, uint16_t address, uint16_t quantity, uint8_t* bits);
int mbc_read_discrete_inputs(MbcContext* ctx, uint16_t address, uint16_t quantity, uint8_t* bits);
int mbc_read_holding_registers(MbcContext* ctx, uint16_t address, uint16_t quantity, uint16_t* out);
int mbc_read_input_registers(MbcContext* ctx, uint16_t address, uint16_t quantity, uint16_t* out);
int mbc_write_single_coil(MbcContext* ctx, uint16_t address, bool value);
int mbc_write_single_register(MbcContext* ctx, uint16_t address, uint16_t value);
int mbc_write_multiple_coils(MbcContext* ctx, uint16_t address, uint16_t quantity, const uint8_t* bits);
int mbc_write_multiple_registers(MbcContext* ctx, uint16_t address, uint16_t quantity, const uint16_t* values);
int mbc_read_file_record(MbcContext* ctx, uint16_t file, uint16_t record, uint16_t* out, uint16_t count);
int mbc_write_file_record(MbcContext* ctx, uint16_t file, uint16_t record, const uint16_t* values,
                          uint16_t count);
int mbc_read_write_registers(MbcContext* ctx, uint16_t readAddress, uint16_t readQuantity, uint16_t* out,
                             uint16_t writeAddress, uint16_t writeQuantity, const uint16_t* values);

// Device identification (function 43, MEI 14). Each object found is copied,
// NUL-terminated and cut to bufferLength - 1 characters, into the buffer of
// its place: basic 3 objects (0..2), regular 7 (0..6). The extended read
// starts at an object id with bit 7 set and fills ids[] / buffers[] in the
// order received, at most idsLength; objectsCount gets the number received.
int mbc_read_device_id_basic(MbcContext* ctx, char* buffers[3], uint8_t bufferLength);
int mbc_read_device_id_regular(MbcContext* ctx, char* buffers[7], uint8_t bufferLength);
int mbc_read_device_id_extended(MbcContext* ctx, uint8_t firstId, uint8_t* ids, char** buffers,
                                uint8_t idsLength, uint8_t bufferLength, uint8_t* objectsCount);
int mbc_read_device_id_individual(MbcContext* ctx, uint8_t objectId, char* buffer, uint8_t bufferLength);

// Any function code: sends fc with length bytes of data; the answer's data
// part of exactly length bytes is read into data.
int mbc_send_raw_pdu(MbcContext* ctx, uint8_t fc, const uint8_t* data, uint16_t length);
int mbc_receive_raw_pdu_response(MbcContext* ctx, uint8_t* data, uint16_t length);

} // namespace korvalin

#endif
