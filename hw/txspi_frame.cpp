/*
 * Turns transmitter frames into values and back, using constant tables for message names, reply
 * types, reply lengths and status bits. A request type leads through the message table to its
 * reply type, and from there to the reply length; CheckTxReply judges a received frame against
 * such an expectation. The Decode and Encode functions then map fixed byte offsets to records,
 * building on the little-endian word helpers. They look at neither type nor checksum, so a frame
 * has to be checked before it is decoded. Nothing here keeps mutable state, so the functions
 * depend only on their arguments.
 */
#include "hw/txspi.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

namespace korvalin {

// ---------------------------------------------------------------------------
// Message set

const TxMessageInfo kTxMessages[kTxMessageCount] = {
    {0, "M_UNKNOWN", 0, 0, 0, 0},
    {1, "M_INIT", 9, 175000, 0, 1},
    {2, "M_ON", 9, 0, 0, 0},
    {3, "M_SETUP", 9, 0, 0, 1},
    {4, "M_READY", 9, 1000, 0, 0},
    {5, "M_REQ_READY", 4, 4000, 0, 0},
    {6, "M_STATUS", 9, 0, 0, 0},
    {7, "M_REQ_STATUS", 6, 60000, 0, 0},
    {8, "M_SETPOLARITY", 9, 0, 0, 0},
    {9, "M_NULL", 9, 0, 0, 0},
    {10, "M_SETMODE", 9, 0, 0, 1},
    {11, "M_MODE", 9, 0, 0, 0},
    {12, "M_12", 9, 0, 0, 0},
    {13, "M_REQ_MODE", 11, 0, 0, 0},
    {14, "M_SET_LIMIT", 9, 4000, 0, 0},
    {15, "M_REQ_LIMIT", 24, 20000, 0, 0},
    {16, "M_SETRAW", 9, 0, 0, 0},
    {17, "M_RESET", 9, 5000000, 5000000, 0},
    {18, "M_AUTO_SETUP", 9, 50000, 1000, 1},
    {19, "M_STANDBY", 9, 10000, 1000, 1},
    {20, "M_TX_CHECK", 9, 0, 0, 0},
    {21, "M_BOOT_LOAD_MODE", 9, 0, 0, 0},
    {22, "M_REQ_INFO", 23, 60000, 0, 0},
    {23, "M_GET_INFO", 9, 0, 0, 0},
    {24, "M_GET_LIMIT", 9, 1000, 0, 0},
    {25, "M_SET_INFO", 9, 500000, 500000, 0},
    {26, "M_REQ_FAULTS", 27, 10000, 0, 0},
    {27, "M_FAULTS", 9, 0, 0, 0},
    {28, "M_REQ_VALUE", 29, 50000, 0, 0},
    {29, "M_GET_VALUE", 9, 10000, 0, 0},
    {30, "M_REQ_SNAPSHOT", 31, 200000, 40000, 0},
    {31, "M_SNAPSHOT", 9, 100000, 0, 0},
    {32, "M_REQ_INFO_UPPER", 33, 0, 0, 0},
    {33, "M_GET_INFO_UPPER", 9, 0, 0, 0},
    {34, "M_SET_INFO_UPPER", 9, 0, 0, 0},
    {35, "M_SET_SETTING_INT_VALUE", 9, 0, 0, 0},
    {36, "M_REQ_SETTING_INT_VALUE", 37, 0, 0, 0},
    {37, "M_GET_SETTING_INT_VALUE", 9, 0, 0, 0},
    {38, "M_SET_SETTING_FLOAT_VALUE", 9, 0, 0, 0},
    {39, "M_REQ_SETTING_FLOAT_VALUE", 40, 0, 0, 0},
    {40, "M_GET_SETTING_FLOAT_VALUE", 9, 0, 0, 0},
};

namespace {

// Guards each index into kTxMessages. The lower bound matters because types travel as signed int,
// and a received type byte can be as high as 255.
bool InTable(int type) { return type >= 0 && type < kTxMessageCount; }

// Whole frame length for each reply type, header included: M_READY is 16, the 8 header bytes plus
// two words. A type listed here also counts as valid in TxIsValidReplyType, so adding a row
// changes both answers.
struct ReplySize {
    int type;
    std::size_t length;
};
constexpr ReplySize kReplySizes[] = {
    {M_NULL, 8},          {M_READY, 16},   {M_STATUS, 76},
    {M_MODE, 12},         {M_FAULTS, 12},  {M_GET_LIMIT, 20},
    {M_GET_VALUE, 20},    {M_GET_SETTING_INT_VALUE, 16},
    {M_GET_SETTING_FLOAT_VALUE, 16},       {M_SNAPSHOT, 200},
    {M_GET_INFO, 88},     {M_GET_INFO_UPPER, 88},
};

// Frame offsets.
constexpr std::size_t kType = 0, kId = 1, kVersion = 2, kLength = 3, kAck = 4, kSumLo = 6, kSumHi = 7;

} // namespace

const char* TxMessageName(int type)
{
    return InTable(type) ? kTxMessages[type].name : "*** Unknown message ***";
}

// The result 0 is also what CheckTxReply takes as "type not checked", so M_UNKNOWN or a type
// outside the table switches that check off. Example: M_REQ_STATUS (7) gives 6, for which
// TxReplyLength gives 76.
int TxReplyTypeOf(int type) { return InTable(type) ? kTxMessages[type].replyType : 0; }

std::size_t TxReplyLength(int replyType)
{
    for (const auto& r : kReplySizes)
        if (r.type == replyType)
            return r.length;
    // 88 is also the real length of M_GET_INFO and M_GET_INFO_UPPER, so this result does not show
    // whether the type was known; TxIsValidReplyType does.
    return 88;
}

bool TxIsValidReplyType(int type)
{
    for (const auto& r : kReplySizes)
        if (r.type == type)
            return true;
    return false;
}

// Wraps modulo 65536. A full 256-byte buffer sums to at most 256 * 255 = 65280, so no carry is
// lost at that size.
std::uint16_t TxByteSum(const std::uint8_t* bytes, std::size_t count)
{
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum = static_cast<std::uint16_t>(sum + bytes[i]);
    return sum;
}

// Skipping bytes 6-7 gives the same sum before and after the checksum is stored in the frame.
// Example: type 9, id 1, version 5, length 8 and zeros elsewhere sum to 23, stored as 0x17 in byte
// 6 and 0 in byte 7.
std::uint16_t TxFrameChecksum(const std::uint8_t* frame, std::size_t size, std::size_t length)
{
    std::uint16_t sum = 0;
    const std::size_t n = std::min(size, length);
    for (std::size_t i = 0; i < n; ++i)
        if (i != kSumLo && i != kSumHi)
            sum = static_cast<std::uint16_t>(sum + frame[i]);
    return sum;
}

std::uint32_t TxGetU32(const std::uint8_t* p)
{
    // Built byte by byte, so neither the host's byte order nor the alignment of p matters: 78 56
    // 34 12 (hex) gives 0x12345678. Each byte is widened to unsigned first, because a top byte of
    // 0x80 or more would otherwise be shifted into the sign bit of an int.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void TxPutU32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

float TxGetFloat(const std::uint8_t* p)
{
    const std::uint32_t bits = TxGetU32(p);
    float f;
    // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0f. A pointer
    // cast would break the aliasing rules.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::uint32_t TxFloatBits(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// ---------------------------------------------------------------------------
// Reply checks

TxReplyCheck CheckTxReply(const std::uint8_t* frame, std::size_t size, std::size_t maxLength,
                          const TxReplyExpectation& expect)
{
    TxReplyCheck c;
    // Reads 0 beyond size without touching the buffer, so a short frame can still be examined
    // field by field.
    auto at = [&](std::size_t i) -> int { return i < size ? frame[i] : 0; };
    c.type = at(kType);
    c.txId = at(kId);
    c.version = at(kVersion);
    c.lengthByte = at(kLength);
    c.ackId = at(kAck);
    c.validType = TxIsValidReplyType(c.type);
    c.tableLength = TxReplyLength(c.type);
    // An all-zero frame passes the checksum test, since a length byte of 0 gives the sum 0 and the
    // stored sum is 0 too. This member tells such silence from a real reply; kTxErrType is added
    // only if a type was expected.
    c.empty = c.type == 0 && c.lengthByte == 0;
    c.wrongSize = static_cast<std::size_t>(c.lengthByte) != c.tableLength ||
                  static_cast<std::size_t>(c.lengthByte) < kTxHeaderSize;
    // Sets no error flag by itself. With maxLength 76, a length byte of 88 is too large, while 76
    // is not.
    c.tooLarge = static_cast<std::size_t>(c.lengthByte) > maxLength;
    // A wrong length byte is only reported (by the caller); the checksum and
    // the type decide. The sum never reaches past what was received, and a
    // frame that claims more bytes than the transfer brought cannot be
    // checked whole, so it counts as a checksum failure.
    c.computed = TxFrameChecksum(frame, size, static_cast<std::size_t>(c.lengthByte));
    c.received = static_cast<std::uint16_t>(at(kSumLo) | at(kSumHi) << 8);
    if (c.computed != c.received || static_cast<std::size_t>(c.lengthByte) > size)
        c.flags |= kTxErrChecksum;
    // Each failed test adds its own bit, so one reply can carry several: a wrong type with a wrong
    // acknowledged id gives 0x10 | 0x02 = 0x12.
    if (expect.type != 0 && expect.type != c.type)
        c.flags |= kTxErrType;
    if (expect.id != 0 && expect.id != c.ackId)
        c.flags |= kTxErrAck;
    return c;
}

// ---------------------------------------------------------------------------
// Payload records

namespace {

std::int16_t GetI16(const std::uint8_t* p)
{
    // Goes through the unsigned 16-bit value so that the top bit becomes the sign: FF FF (hex)
    // gives 65535, then -1.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
}

void PutI16(std::uint8_t* p, std::int16_t v)
{
    const auto u = static_cast<std::uint16_t>(v);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
}

void PutFloat(std::uint8_t* p, float f) { TxPutU32(p, TxFloatBits(f)); }

std::string GetText16(const std::uint8_t* p)
{
    std::size_t n = 0;
    while (n < 16 && p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Clears the whole field first so that no bytes of an earlier, longer text remain, and stores at
// most 15 characters so that a zero byte ends it. GetText16 accepts 16 characters, so a text of
// that length loses its last one when written back.
void PutText16(std::uint8_t* p, const std::string& s)
{
    std::memset(p, 0, 16);
    std::memcpy(p, s.data(), std::min<std::size_t>(s.size(), 15));
}

} // namespace

TxStatusRecord DecodeTxStatus(const std::uint8_t f[kTxStatusSize])
{
    TxStatusRecord r;
    r.faultFlags = TxGetU32(f + 8);
    r.cgCurrent = TxGetFloat(f + 12);
    r.vgVoltage = TxGetFloat(f + 16);
    for (int i = 0; i < 4; ++i)
        r.adValue[i] = TxGetFloat(f + 20 + 4 * i);
    for (int i = 0; i < 3; ++i)
        r.temperature[i] = TxGetFloat(f + 36 + 4 * i);
    r.reserved48 = TxGetFloat(f + 48);
    r.estimatedLoad = TxGetFloat(f + 52);
    r.updateCount = TxGetU32(f + 56);
    for (int i = 0; i < 4; ++i)
        r.adRaw[i] = GetI16(f + 60 + 2 * i);
    r.cgCurrentDa = GetI16(f + 68);
    r.vgVoltageDa = GetI16(f + 70);
    r.isOn = f[72];
    r.switchState = f[73];
    r.cgRange = f[74];
    r.vgRange = f[75];
    return r;
}

// Fills bytes 8-75, the complete payload. Bytes 0-7 are left as they were, so the caller supplies
// the header, and the checksum has to be computed after this call.
void EncodeTxStatus(const TxStatusRecord& r, std::uint8_t f[kTxStatusSize])
{
    TxPutU32(f + 8, r.faultFlags);
    PutFloat(f + 12, r.cgCurrent);
    PutFloat(f + 16, r.vgVoltage);
    for (int i = 0; i < 4; ++i)
        PutFloat(f + 20 + 4 * i, r.adValue[i]);
    for (int i = 0; i < 3; ++i)
        PutFloat(f + 36 + 4 * i, r.temperature[i]);
    PutFloat(f + 48, r.reserved48);
    PutFloat(f + 52, r.estimatedLoad);
    TxPutU32(f + 56, r.updateCount);
    for (int i = 0; i < 4; ++i)
        PutI16(f + 60 + 2 * i, r.adRaw[i]);
    PutI16(f + 68, r.cgCurrentDa);
    PutI16(f + 70, r.vgVoltageDa);
    f[72] = r.isOn;
    f[73] = r.switchState;
    f[74] = r.cgRange;
    f[75] = r.vgRange;
}

TxProductInfo DecodeTxProductInfo(const std::uint8_t f[kTxInfoSize])
{
    TxProductInfo i;
    i.serial = GetText16(f + 8);
    i.product = GetText16(f + 24);
    i.revision = GetText16(f + 40);
    i.softwareVersion = GetText16(f + 56);
    i.buildNumber = GetText16(f + 72);
    return i;
}

void EncodeTxProductInfo(const TxProductInfo& i, std::uint8_t f[kTxInfoSize])
{
    PutText16(f + 8, i.serial);
    PutText16(f + 24, i.product);
    PutText16(f + 40, i.revision);
    PutText16(f + 56, i.softwareVersion);
    PutText16(f + 72, i.buildNumber);
}

// Skips leading white space and stops at the first character that is not a digit: " 995b" goes 9,
// 99, 995. A sign is not accepted, so "-5" gives 0, as does an empty text.
int TxBuildNumberValue(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    long v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > 1000000000L)
            break; // far beyond any build number; keeps the value in an int
    }
    return static_cast<int>(v);
}

TxSnapshotRecord DecodeTxSnapshot(const std::uint8_t f[kTxSnapshotSize])
{
    TxSnapshotRecord r;
    r.faultFlags = TxGetU32(f + 12);
    r.aggregatedFaultFlags = TxGetU32(f + 16);
    r.requestedCurrent = TxGetFloat(f + 20);
    r.requestedVoltage = TxGetFloat(f + 24);
    r.estimatedLoad = TxGetFloat(f + 72);
    r.cgRange = f[102];
    r.vgRange = f[103];
    // Each pair takes 8 bytes, minimum first: pair 2 is at 120 and 124, and the last one, pair 7,
    // at 160 and 164.
    for (int i = 0; i < 8; ++i) {
        r.minMax[i][0] = TxGetFloat(f + 104 + 8 * i);
        r.minMax[i][1] = TxGetFloat(f + 108 + 8 * i);
    }
    return r;
}

// Writes only the fields of the record. The header and the other payload bytes, such as 8-11,
// 28-71 and 168-199, keep their old content, so the caller has to initialise the buffer, and
// decoding then encoding does not rebuild a received frame by itself.
void EncodeTxSnapshot(const TxSnapshotRecord& r, std::uint8_t f[kTxSnapshotSize])
{
    TxPutU32(f + 12, r.faultFlags);
    TxPutU32(f + 16, r.aggregatedFaultFlags);
    PutFloat(f + 20, r.requestedCurrent);
    PutFloat(f + 24, r.requestedVoltage);
    PutFloat(f + 72, r.estimatedLoad);
    f[102] = r.cgRange;
    f[103] = r.vgRange;
    for (int i = 0; i < 8; ++i) {
        PutFloat(f + 104 + 8 * i, r.minMax[i][0]);
        PutFloat(f + 108 + 8 * i, r.minMax[i][1]);
    }
}

const char* TxValueChannelName(int channel)
{
    static const char* const names[] = {
        "V5_CHANNEL_ANALOGUE_INTERNAL_BATTERY", "V5_CHANNEL_ANALOGUE_EXTERNAL_BATTERY",
        "V5_CHANNEL_ANALOGUE_COMMON_BATTERY",   "V5_CHANNEL_ANALOGUE_USB",
        "V5_CHANNEL_ANALOGUE_CURRENT_FEEDBACK", "V5_CHANNEL_ANALOGUE_LLV_FEEDBACK",
        "V5_CHANNEL_ANALOGUE_RLV_FEEDBACK",     "V5_CHANNEL_ANALOGUE_12V_REFERENCE",
        "V5_CHANNEL_TEMPERATURE_POWER_SWITCH",  "V5_CHANNEL_TEMPERATURE_BRIDGE",
        "V5_CHANNEL_TEMPERATURE_REGULATOR",     "V5_CHANNEL_DIGIO_POLARITY_SWITCH",
        "V5_CHANNEL_DIGIO_EMERGENCY_STOP",      "V5_CHANNEL_DIGIO_DC_DC_POWER_ENABLED",
        "V5_CHANNEL_DIGIO_BATTERY_ON",          "V5_CHANNEL_DIGIO_BATTERY_FAULT",
        "V5_CHANNEL_DIGIO_ISOLATED_POWER",      "V5_CHANNEL_DIGIO_PIOA",
        "V5_CHANNEL_DIGIO_PIOB",
    };
    // Channels count from 1, so channel 1 is names[0] and 19 is names[18].
    return channel >= 1 && channel <= 19 ? names[channel - 1] : nullptr;
}

// ---------------------------------------------------------------------------
// Protocol tables

namespace {

// Rows are not in bit order, so an entry has to be found by its bit and not by position. Bits 0x08
// and 0x20 share one text, so the text does not identify the bit.
const TxStatusName kNamesV4[] = {
    {0x00010000, "No contact? This load is out of range for this transmitter."},
    {0x00000001, "Tx is off"},
    {0x00000002, "Safety Switch Stop"},
    {0x00000004, "Battery and external power is low (Vcommon < 9V)"},
    {0x00000008, "Tx is too warm/hot"},
    {0x00000010, "The EXTC_OUT_POL signal must be held high to allow operation"},
    {0x00000020, "Tx is too warm/hot"},
    {0x00000040, "The calulated power loss is too high"},
    {0x00000080, "The calulated power loss*time is too high"},
    {0x00000100, "The internal isolated +12V is bad (<11.5V)"},
    {0x00020000, "Current generator is not regulating"},
    {0x00040000, "The bridge setting doesn't allow current transmission"},
    {0x00080000, "No voltage from DCDC (~0V)"},
    {0x00100000, "Tx is changeing state"},
    {0x00200000, "Tx regulator is not stable"},
    {0x00400000, "Tx current command zero (da=0)"},
};

// The same bit can mean something else than in version 4: 0x20 is "Not regulating" here but a
// temperature warning there. A status word must therefore be read with the table of its own
// protocol version.
const TxStatusName kNamesV5[] = {
    {0x00000001, "Transmission is inhibited"},
    {0x00000002, "Emergence stop function active"},
    {0x00000004, "No output voltage from main DC/DC"},
    {0x00000008, "Low input power voltage (11.8V/10.0V)"},
    {0x00000010, "Over temperature"},
    {0x00000020, "Not regulating"},
    {0x00000040, "Too high power loss"},
    {0x08000000, "Too high energy loss"},
    {0x00000080, "Internal +12V bad"},
    {0x00010000, "Unhandled command"},
    {0x00020000, "Command in wrong mode"},
    {0x00040000, "Command parameters out of range"},
    {0x01000000, "Working point valid"},
    {0x02000000, "Tx in progress"},
    {0x04000000, "Safety Switch Stop"},
    {0x10000000, "Mode change in progress"},
    {0x20000000, "Working point adjusted during transmission"},
};

// The fault mask 0x103 joins bits 0x001, 0x002 and 0x100. The contact bit 0x10000 lies outside it,
// so a missing contact alone is not a fault by this mask. The 16 is the row count of kNamesV4 and
// must change with it.
const TxProtocolTable kTableV4 = {4, 0x103, 0, 0, 0x10000, kNamesV4, 16, 200};
// 0x4FFDF covers bit 0x40000 and the low 16 bits except 0x20, so "Not regulating" does not count
// as a fault; nor do 0x10000 and 0x20000. Unlike in version 4, the contact bit 0x40000 is part of
// the fault mask. The 17 must match the rows of kNamesV5.
const TxProtocolTable kTableV5 = {5, 0x4FFDF, 0x3, 0x2, 0x40000, kNamesV5, 17, 200};

} // namespace

const TxProtocolTable& TxProtocolTableV4() { return kTableV4; }
const TxProtocolTable& TxProtocolTableV5() { return kTableV5; }

} // namespace korvalin
