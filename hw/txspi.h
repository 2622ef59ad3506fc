#ifndef KORVALIN_HW_TXSPI_H
#define KORVALIN_HW_TXSPI_H

// The link to the current transmitter's controller, driven as SPI master over
// "/dev/spidev0.1". Every exchange is one full-duplex transfer: while a request
// frame goes out, the answer to the previous request comes in, so the reply to
// a request is fetched by the next transfer (usually an M_NULL frame sent for
// that purpose). The controller tells on a separate input line (the SPI-ready
// line) when it can take the next frame.
//
// Frame, both directions (multi-byte values little-endian):
//   0 message type, 1 rolling id of the sender, 2 protocol version,
//   3 frame length (header included), 4 acknowledged id, 5 zero,
//   6-7 checksum (16-bit byte sum with bytes 6-7 counted as 0),
//   8... payload of 32-bit words.
//
// One thread at a time drives a link; it holds no lock. The protocol table in
// force is shared by all links; GetStatusText may run on any thread.

#include "core/clock.h"
#include "core/scoped_install.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>

namespace korvalin {

// ---------------------------------------------------------------------------
// Message set

enum TxMessage : int {
    M_UNKNOWN = 0,
    M_INIT = 1,
    M_ON = 2,
    M_SETUP = 3,
    M_READY = 4,
    M_REQ_READY = 5,
    M_STATUS = 6,
    M_REQ_STATUS = 7,
    M_SETPOLARITY = 8,
    M_NULL = 9,
    M_SETMODE = 10,
    M_MODE = 11,
    M_12 = 12,
    M_REQ_MODE = 13,
    M_SET_LIMIT = 14,
    M_REQ_LIMIT = 15,
    M_SETRAW = 16,
    M_RESET = 17,
    M_AUTO_SETUP = 18,
    M_STANDBY = 19,
    M_TX_CHECK = 20,
    M_BOOT_LOAD_MODE = 21,
    M_REQ_INFO = 22,
    M_GET_INFO = 23,
    M_GET_LIMIT = 24,
    M_SET_INFO = 25,
    M_REQ_FAULTS = 26,
    M_FAULTS = 27,
    M_REQ_VALUE = 28,
    M_GET_VALUE = 29,
    M_REQ_SNAPSHOT = 30,
    M_SNAPSHOT = 31,
    M_REQ_INFO_UPPER = 32,
    M_GET_INFO_UPPER = 33,
    M_SET_INFO_UPPER = 34,
    M_SET_SETTING_INT_VALUE = 35,
    M_REQ_SETTING_INT_VALUE = 36,
    M_GET_SETTING_INT_VALUE = 37,
    M_SET_SETTING_FLOAT_VALUE = 38,
    M_REQ_SETTING_FLOAT_VALUE = 39,
    M_GET_SETTING_FLOAT_VALUE = 40,
};
constexpr int kTxMessageCount = 41;

// One record per message type; the code is the index. Delays in microseconds.
struct TxMessageInfo {
    std::int32_t code;
    const char* name;
    std::int32_t replyType;   // type the answer to this request must have
    std::int64_t minDelay;    // the next transfer waits at least this long ...
    std::int64_t fastDelay;   // ... or this long in fast mode
    std::int32_t modeChange;  // mode-changing command (not used by the exchange)
};
extern const TxMessageInfo kTxMessages[kTxMessageCount];

// "*** Unknown message ***" for a type outside the table.
const char* TxMessageName(int type);
// The reply type the table gives for a request; 0 outside the table.
int TxReplyTypeOf(int type);
// Frame length of a reply of that type (88 for a type without an entry).
std::size_t TxReplyLength(int replyType);
// One of the twelve reply types with a known length.
bool TxIsValidReplyType(int type);

constexpr std::size_t kTxHeaderSize = 8;
constexpr std::size_t kTxMaxTransfer = 200;
constexpr std::size_t kTxBufferSize = 256;
constexpr std::size_t kTxStatusSize = 76;
constexpr std::size_t kTxInfoSize = 88;
constexpr std::size_t kTxSnapshotSize = 200;

// Error flags of one exchange.
enum TxErrorFlag : int {
    kTxErrChecksum = 0x01, // reply checksum wrong
    kTxErrAck = 0x02,      // reply acknowledges another id than the pending request's
    kTxErrIoctl = 0x04,    // the transfer did not move the whole length (or was not made)
    kTxErrVersion = 0x08,  // protocol version error (never raised: every version is accepted)
    kTxErrType = 0x10,     // reply type differs from the expected one
};

// 16-bit sum of the bytes, carries discarded.
std::uint16_t TxByteSum(const std::uint8_t* bytes, std::size_t count);
// The frame checksum: the byte sum of bytes 0 ... length-1 with bytes 6-7
// counted as 0. Bytes at or beyond size count as 0.
std::uint16_t TxFrameChecksum(const std::uint8_t* frame, std::size_t size, std::size_t length);

// Little-endian payload words of a frame: w0 is bytes 8-11, w1 12-15 ...
std::uint32_t TxGetU32(const std::uint8_t* p);
void TxPutU32(std::uint8_t* p, std::uint32_t v);
float TxGetFloat(const std::uint8_t* p);
std::uint32_t TxFloatBits(float f);

// ---------------------------------------------------------------------------
// Reply checks (pure: the exchange prints and acts on the result)

struct TxReplyExpectation {
    int type = 0;              // 0: reply type not checked
    std::size_t length = 88;   // expected frame length
    int id = 0;                // 0: acknowledged id not checked
};

struct TxReplyCheck {
    int flags = 0;             // kTxErrChecksum | kTxErrAck | kTxErrType
    int type = 0;              // byte 0
    int txId = 0;              // byte 1
    int version = 0;           // byte 2
    int lengthByte = 0;        // byte 3
    int ackId = 0;             // byte 4
    bool validType = false;
    bool empty = false;        // type and length byte 0: nothing was sent back
    std::size_t tableLength = 88; // frame length of a reply of this type
    bool wrongSize = false;    // length byte differs from tableLength (or is below the header)
    bool tooLarge = false;     // length byte exceeds what the transfer could bring
    std::uint16_t computed = 0;
    std::uint16_t received = 0;
};

// Checks a received frame (size bytes of it are valid, the rest counts as 0)
// against the expectation. maxLength is the most the transfer could bring
// (the larger of the minimum reply length and the expected length).
TxReplyCheck CheckTxReply(const std::uint8_t* frame, std::size_t size, std::size_t maxLength,
                          const TxReplyExpectation& expect);

// ---------------------------------------------------------------------------
// Payload records

// M_STATUS, 76 bytes (frame offsets in the comments).
struct TxStatusRecord {
    std::uint32_t faultFlags = 0;     // 8
    float cgCurrent = 0;              // 12, A
    float vgVoltage = 0;              // 16, V
    float adValue[4] = {};            // 20 ... 32, V
    float temperature[3] = {};        // 36 ... 44, degrees C
    float reserved48 = 0;             // 48
    float estimatedLoad = 0;          // 52, ohm
    std::uint32_t updateCount = 0;    // 56
    std::int16_t adRaw[4] = {};       // 60 ... 66
    std::int16_t cgCurrentDa = 0;     // 68
    std::int16_t vgVoltageDa = 0;     // 70
    std::uint8_t isOn = 0;            // 72
    std::uint8_t switchState = 0;     // 73
    std::uint8_t cgRange = 0;         // 74
    std::uint8_t vgRange = 0;         // 75
};
TxStatusRecord DecodeTxStatus(const std::uint8_t frame[kTxStatusSize]);
void EncodeTxStatus(const TxStatusRecord& r, std::uint8_t frame[kTxStatusSize]);

// M_GET_INFO, 88 bytes: five texts of 16 bytes, each ending at its first zero
// byte (or after 16 bytes).
struct TxProductInfo {
    std::string serial;          // 8
    std::string product;         // 24
    std::string revision;        // 40
    std::string softwareVersion; // 56
    std::string buildNumber;     // 72, decimal digits
};
TxProductInfo DecodeTxProductInfo(const std::uint8_t frame[kTxInfoSize]);
void EncodeTxProductInfo(const TxProductInfo& info, std::uint8_t frame[kTxInfoSize]);
// The decimal value of a build-number text (its leading digits; 0 without any).
int TxBuildNumberValue(const std::string& text);

// M_SNAPSHOT, 200 bytes: the fields the program prints.
struct TxSnapshotRecord {
    std::uint32_t faultFlags = 0;           // 12
    std::uint32_t aggregatedFaultFlags = 0; // 16
    float requestedCurrent = 0;             // 20, A
    float requestedVoltage = 0;             // 24, V
    float estimatedLoad = 0;                // 72, ohm
    std::uint8_t cgRange = 0;               // 102
    std::uint8_t vgRange = 0;               // 103
    // (minimum, maximum) pairs from 104: measured load, output voltage, common
    // power voltage, internal isolated voltage, current, left leg voltage,
    // right leg voltage, power loss.
    float minMax[8][2] = {};
};
TxSnapshotRecord DecodeTxSnapshot(const std::uint8_t frame[kTxSnapshotSize]);
void EncodeTxSnapshot(const TxSnapshotRecord& r, std::uint8_t frame[kTxSnapshotSize]);

// Value channels of M_REQ_VALUE (1 ... 19); nullptr for any other number.
const char* TxValueChannelName(int channel);

// ---------------------------------------------------------------------------
// Protocol tables: what the status bits mean for protocol versions 4 and 5.

struct TxStatusName {
    std::uint32_t bit;
    const char* name;
};

struct TxProtocolTable {
    std::int32_t version;
    std::uint32_t faultMask;     // bits that stop transmission
    std::uint32_t fatalMask;
    std::uint32_t furtherMask;   // not used by the program
    std::uint32_t noContactMask; // bits the electrode test reads as a contact failure
    const TxStatusName* names;
    std::int32_t nameCount;
    std::int32_t reserved200;    // not used by the program
};
const TxProtocolTable& TxProtocolTableV4();
const TxProtocolTable& TxProtocolTableV5();

// The checkers that turn a status word into the transmitter exceptions belong
// to the instrument devices, which install them at start-up (see
// devices/tx_status.h). A checker throws for a fault or returns the status.
using TxStatusChecker = std::uint32_t (*)(std::uint32_t status, bool masked);
inline Seam<std::uint32_t(std::uint32_t status, bool masked)> g_txStatusCheckerV4Seam;
inline Seam<std::uint32_t(std::uint32_t status, bool masked)> g_txStatusCheckerV5Seam;

// ---------------------------------------------------------------------------
// The SPI-ready line

class TxReadyLine {
public:
    virtual ~TxReadyLine() = default;
    virtual bool IsSpiReady() = 0;
    // A line that reports its changes is waited for, not read again and again.
    virtual bool ReportsChanges() { return false; }
    // Waits until the line changes or the deadline on the program clock has
    // passed; a change since the last wait ended counts at once. True when
    // it changed.
    virtual bool WaitForChange(Clock::TimePoint deadline)
    {
        (void)deadline;
        return false;
    }
};

// The board's SPI-ready input through the control-line device.
std::unique_ptr<TxReadyLine> MakeBoardTxReadyLine(const char* controlDevice = "/dev/fpga_config.0");

// ---------------------------------------------------------------------------
// The link

// One entry of the exchange history.
struct TxExchange {
    std::uint8_t direction = 0; // 1 request sent, 0 reply received
    int type = 0;
    int myId = 0;  // reply: its acknowledged id; request: its rolling id
    int txId = 0;  // reply: its rolling id; request: the acknowledged id sent
    int flags = 0;
};

// A request as the exchange remembers it; the last three members are the
// expectation for the reply that answers it.
struct TxRequest {
    int type = 0;
    int id = 0;
    int replyType = 0;            // 0: not checked
    std::size_t replyLength = 88;
    int replyId = 0;              // 0: acknowledged id not checked
};

class TxSpi {
public:
    static constexpr const char* kDefaultDevice = "/dev/spidev0.1";
    static constexpr int kMaxRetries = 10;
    static constexpr int kMaxAutoSetupTries = 4;

    // Opens the SPI device; readyLine null: the board's ready line.
    explicit TxSpi(const char* devicePath, std::unique_ptr<TxReadyLine> readyLine = nullptr);
    ~TxSpi();
    TxSpi(const TxSpi&) = delete;
    TxSpi& operator=(const TxSpi&) = delete;

    bool IsOpen() const { return m_fd >= 0; }

    // --- exchange ---------------------------------------------------------
    void NoOp() {}
    // Sends the request whose payload the caller placed in the send buffer at
    // byte 8 and checks the reply that comes back in the same transfer (the
    // answer to the previous request). Returns the error flags, 0 for a good
    // exchange; the reply stays in the receive buffer.
    int Transfer(int type, std::size_t requestLength, std::size_t minReplyLength);
    int SendNull();
    // Up to 10 attempts of the request followed by M_NULL.
    int SendWithRetry(int type, std::size_t requestLength, std::size_t minReplyLength);
    // One SPI transfer; 0 or kTxErrIoctl. An inactive ready line is given a
    // short grace time, then warned about; the transfer is made anyway.
    int SpiTransfer(std::size_t length, const std::uint8_t* send, std::uint8_t* receive);

    std::int64_t GetMinDelayNs(int type) const;
    void StartMinDelay(int type);
    void WaitMinDelay(bool quick);
    void ClearInBuffer();
    void ClearOutBuffer();
    static std::uint16_t ByteSum(const std::uint8_t* bytes, std::size_t count) { return TxByteSum(bytes, count); }
    void PrintExchange(const TxExchange& e) const;
    // Makes the version-4 table current for version 4, the version-5 table
    // for any other version. Always true.
    bool SetProtocolVersion(int version);

    std::uint8_t* SendBuffer() { return m_out; }
    const std::uint8_t* ReceiveBuffer() const { return m_in; }
    // Payload word n of the send buffer / of the received reply.
    void PutWord(int n, std::uint32_t v) { TxPutU32(m_out + kTxHeaderSize + 4 * n, v); }
    std::uint32_t ReplyWord(int n) const { return TxGetU32(m_in + kTxHeaderSize + 4 * n); }
    float ReplyFloat(int n) const { return TxGetFloat(m_in + kTxHeaderSize + 4 * n); }

    // --- commands ---------------------------------------------------------
    int Init();
    int Setup(std::uint32_t a, std::uint32_t b, std::uint32_t c);
    int SetOn(std::uint32_t w0, std::uint32_t w1);
    int Standby();
    int SetPolarity(int polarity, std::uint32_t value);
    int SetLimit(int index, float first, float second);
    int AutoSetup(float value);
    int Reset();
    int EnterBootLoadMode();
    int WriteProductInfo(const std::uint8_t record[kTxInfoSize]);

    // --- requests with a reply ------------------------------------------------
    // The outputs are written only from a good reply of the right type; the
    // flags tell (kTxErrType when another reply type arrived).
    int GetValue(int channel, std::int32_t& raw, float& value);
    // The outputs are always written: the reply's values, or 0 when the read failed.
    int GetLimit(int index, int second, float& first, float& secondOut);
    bool ReadReady();
    std::uint32_t ReadFaults();
    void ReadStatus(bool print);
    // Stores and returns the product information only from a good M_GET_INFO
    // reply; returns the flags (kTxErrType for another reply type).
    int ReadProductInfo(std::uint8_t destination[kTxInfoSize]);
    void PrintSnapshot(int recordId, bool print);
    void PrintChannels();

    // --- waits and recovery ---------------------------------------------------
    bool WaitForModeChangeDone();
    bool WaitForAutoSetup();
    int txrxRestart();
    bool ResetToIdle();

    // --- status decoding ------------------------------------------------------
    bool IsNoContact() const;
    bool IsTransmitting() const;
    bool IsFatalError() const;
    // Runs the current table's checker, which throws the transmitter exception
    // of the first fault it recognises.
    void CheckStatus(std::uint32_t status, bool ignore, const char* file, int line);
    void ClearStatus();
    void PrintFault(std::uint32_t fault) const;
    static wxString GetStatusText(std::uint32_t status);
    wxString GetProductText() const;
    wxString GetSoftwareVersionText() const;
    TxStatusRecord Status() const { return DecodeTxStatus(m_statusArea); }
    // Status word of the last ready or status reply.
    std::uint32_t StatusWord() const { return m_statusWord; }
    // Fast mode paces the exchanges by the controller's ready line.
    bool IsFastMode() const { return m_fastMode; }
    void SetFastMode(bool on) { m_fastMode = on; }
    // Build number of the controller's software, -1 before it was read.
    int SoftwareNumber() const { return m_softwareNumber; }
    TxProductInfo ProductInfo() const { return DecodeTxProductInfo(m_productInfo); }

    // The table in force for all links; null before the first link is built.
    static const TxProtocolTable* CurrentTable();

    // --- what the exchange holds (diagnostics and tests) ----------------------
    const std::deque<TxExchange>& History() const { return m_history; }
    const TxRequest& Pending() const { return m_pending; }
    const TxRequest& Previous() const { return m_previous; }
    int AckIdToSend() const { return m_ackId; }
    int ErrorCount() const { return m_errorCount; }
    bool CheckNotRegulating() const { return m_checkNotRegulating; }

    // Read and set by the transmitter object.
    std::uint32_t m_statusWord = 0;                 // from M_READY (w1) or M_STATUS
    std::uint8_t m_statusArea[kTxStatusSize] = {};  // the last status record
    std::uint8_t m_productInfo[kTxInfoSize] = {};   // the last product information
    int m_softwareNumber = -1;                      // build number of the controller's software
    bool m_fastMode = false;                        // from build 995 on, or forced

private:
    int NextId();
    bool Verbose() const { return m_errorCount <= 10; }
    // Request, then M_NULL fetching the reply; true when that exchange was
    // good and brought replyType.
    bool RequestReply(int request, std::size_t requestLength, int replyType);
    // Waits until the ready line reads active on two reads in a row: pollUs
    // apart, or, on a line that reports its changes, with no change between
    // them (a line that is not active is then waited for, not read again).
    // False after the limit.
    bool WaitReadyLine(long pollUs, long limitUs);

    std::deque<TxExchange> m_history;
    std::uint8_t m_in[kTxBufferSize] = {};
    std::uint8_t m_out[kTxBufferSize] = {};
    std::uint8_t m_copy[kTxBufferSize] = {};
    int m_fd = -1;
    int m_idCounter = 0;
    std::unique_ptr<TxReadyLine> m_ready;
    struct timespec m_deadline = {};
    bool m_deadlineArmed = false;
    TxRequest m_pending;
    TxRequest m_previous;
    int m_ackId = 0;
    bool m_checkNotRegulating = true;
    int m_errorCount = 0;
};

} // namespace korvalin

#endif
