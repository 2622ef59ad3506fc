#ifndef KORVALIN_HW_VM_SSP_H
#define KORVALIN_HW_VM_SSP_H

// The selector serial protocol: the framed ASCII protocol of the external
// electrode selectors and the borehole sonde, and its master end
// VMSimpleSerialProtocol (numbering, sending, the pending and failed lists,
// the receive side and the waits).
//
// Frame on the line: STX (SOH accepted on reception), the message bytes as
// upper-case hex digit pairs, the checksum (two's complement of the byte sum)
// as a hex pair, ETX. Multi-byte header and payload fields are big-endian.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace korvalin {

class wxSerialPort;

enum SspFrameType : uint8_t {
    FT_Request = 0,
    FT_Response = 1,
    FT_Notification = 2,
    FT_NACK = 3,
};

enum SspCommand : uint16_t {
    PD_OP_GetVersion = 0x000A,
    PD_OP_GetCapacityAvailableAndUsed = 0x0014,
    PD_OP_GetState = 0x001E,
    PD_OP_GetStatus = 0x0028,
    PD_OP_Controller_Enumerate = 0x0464,
    PD_OP_Controller_ProtocolVersion = 0x0465,
    PD_OP_Controller_ProductType = 0x0466,
    PD_OP_Controller_SoftwareVersion = 0x0467,
    PD_OP_Controller_HardwareVersion = 0x0468,
    PD_OP_Controller_SerialNumber = 0x0469,
    PD_OP_Controller_MasterReset = 0x046A,
    PD_OP_Controller_SetHardwareVersion = 0x046E,
    PD_OP_Controller_SetSerialNumber = 0x046F,
    PD_OP_Controller_TestModeON = 0x0470,
    PD_OP_Log_NotificationReceived = 0x0864,
    PD_OP_Relay_SetState = 0x0C65,
    PD_OP_Relay_ClearAll = 0x0C66,
    PD_OP_Sond_SetMode = 0x1065,
    PD_OP_Sond_GetTemperaturScaling = 0x1066,
    PD_OP_Sond_SetTemperaturScaling = 0x1067,
    PD_OP_VM_Select = 0x1465,
    PD_OP_VM_DisconnectAll = 0x1466,
    PD_OP_VM_Cmd = 0x1467,
    PD_OP_VM_ContactTest = 0x1468,
    PD_OP_VM_Selftest = 0x1469,
    PD_OP_VM_Alarm = 0x146A,
    PD_OP_VM_Connect_P1C1_P2C2 = 0x146B,
    PD_OP_VM_ConnectAllToC2 = 0x146D,
    PD_OP_VM_ConnectOneToC1 = 0x146E,
    PD_NF_Controller_PowerOn = 0x046B,
    PD_NF_Controller_MasterReset = 0x046C,
    PD_NF_Controller_CRCFault = 0x046D,
    PD_NF_Controller_NewId = 0x046E,
    PD_NF_Relay = 0x0C67,
    PD_NF_Sond = 0x1068,
    PD_NF_VM_ErrorCode = 0x146C,
};

constexpr int SspCommandClass(uint16_t command) { return command >> 10; }
constexpr int SspCommandOp(uint16_t command) { return command & 0x3FF; }

// Connection codes: the state of one electrode's relays in a selector unit.
enum SspConnection : uint8_t {
    CN_OFF = 0,
    CN_C1 = 1,
    CN_P11 = 2,
    CN_P21 = 3,
    CN_C2 = 4,
    CN_P12 = 5,
    CN_P22 = 6,
    CN_P13 = 7,
    CN_P23 = 8,
    CN_P14 = 9,
    CN_P24 = 10,
    CN_P11_TO_BUS = 11,
    CN_P12_TO_BUS = 12,
    CN_P13_TO_BUS = 13,
    CN_P14_TO_BUS = 14,
    CN_P21_TO_BUS = 15,
    CN_P22_TO_BUS = 16,
    CN_P23_TO_BUS = 17,
    CN_P24_TO_BUS = 18,
    CN_TESTPATH1 = 19,
    CN_TESTPATH2 = 20,
    CN_HI = 21,
    CN_LO = 22,
};
const char* SspConnectionName(int code); // "CN_..." or "?"

constexpr uint8_t SSP_SOH = 0x01;
constexpr uint8_t SSP_STX = 0x02;
constexpr uint8_t SSP_ETX = 0x03;
constexpr uint8_t SSP_ESC = 0x1B;
constexpr uint8_t SSP_WAKEUP = 0x20;

// A message (header and payload) fits the 256-byte transmit text with its
// frame bytes and a terminating NUL.
constexpr size_t SSP_MAX_MESSAGE = 125;
constexpr size_t SSP_TEXT_SIZE = 256;
// A received frame text longer than this is discarded.
constexpr size_t SSP_MAX_RX_TEXT = 255;

// Header sizes, i.e. where the payload starts, per frame type.
constexpr size_t SSP_REQUEST_HEADER = 6;
constexpr size_t SSP_RESPONSE_HEADER = 8;
constexpr size_t SSP_NOTIFICATION_HEADER = 10;
constexpr size_t SSP_NACK_HEADER = 2;

// Results of the waits.
constexpr int SSP_RESPONSE_TIMEOUT = -3;
constexpr int SSP_UNIT_FAILED = -4; // answered, but with a non-zero status
constexpr int SSP_GLOBAL_TIMEOUT = -7;
constexpr int SSP_POWERON_TIMEOUT = -8;

struct SspOpName {
    uint16_t command;
    const char* name;
};

// Encodes n message bytes as a frame into out (outSize bytes): STX, hex pairs,
// checksum pair, ETX, NUL. Returns the frame length 2n + 4, or -1 (nothing
// written) when the frame and its NUL do not fit outSize.
int format_buffer(const uint8_t* msg, size_t n, char* out, size_t outSize);
// Decodes m hex characters into m / 2 bytes at out (room for m / 2 bytes).
// Returns the 8-bit sum of all bytes (0 for a correct frame including its
// checksum), or -1 for an odd length or a character that is not an upper-case
// hex digit.
int unformat_buffer(const char* text, size_t m, uint8_t* out);

uint16_t ssp_swap16(uint16_t v);
uint32_t ssp_swap32(uint32_t v);

// Receives the units' power-on and master-reset notifications (the selector
// driver above this layer installs itself).
class SspNotificationReceiver {
public:
    virtual ~SspNotificationReceiver() = default;
    virtual void OnPowerOn(int address) = 0;
    virtual void OnMasterReset(int address) = 0;
};

class VMSimpleSerialProtocol {
public:
    // port: the line, not owned; opened here (9600 8N1) and closed by the
    // destructor. port may be null: the object then sends and receives nothing.
    VMSimpleSerialProtocol(wxSerialPort* port, SspNotificationReceiver* owner);
    ~VMSimpleSerialProtocol();
    VMSimpleSerialProtocol(const VMSimpleSerialProtocol&) = delete;
    VMSimpleSerialProtocol& operator=(const VMSimpleSerialProtocol&) = delete;

    static const SspOpName& FindOp(uint16_t command);

    // Sends one message; returns lastSequence after the call (the number a
    // request carries). A request longer than SSP_MAX_MESSAGE is refused: it
    // still gets its number, which goes straight to the failed list, so that
    // the wait for it reports a failure instead of success.
    uint16_t Send(uint8_t address, uint16_t command, uint8_t frameType, const void* payload,
                  size_t payloadLength, uint16_t answeredSequence = 0);
    void WriteRaw(const void* bytes, size_t count);
    bool WakeUp();

    int WaitForResponse(int timeoutMs, uint16_t sequence);
    int WaitForGlobalCommand(int timeoutMs, uint16_t sequence);
    int WaitForPowerOn(int expected, int timeoutMs);

    bool RemovePending(uint16_t sequence);
    bool AckSequence(uint16_t sequence);
    bool MarkFailed(uint16_t sequence);
    void ClearFail();
    void ClearPending();
    void ResetReceiver();
    void ClearPowerOnCount();
    void ClearErrorCodes();

    // Reads bytes from the port (timeoutMs for each) until a read yields
    // nothing or a stray byte ends the call; complete frames are handled.
    void ReadInput(int timeoutMs);
    // One received byte; false when ReadInput should return.
    bool ReceiveByte(uint8_t c);

    // Fields the driver reads.
    uint8_t unitCount = 0;
    int errorCodeCount = 0;
    uint32_t lastErrorCode = 0;
    uint8_t lastErrorUnit = 0;
    std::wstring infoText;

    const std::list<uint16_t>& Pending() const { return m_pending; }
    const std::list<uint16_t>& Failed() const { return m_failed; }
    uint16_t LastSequence() const { return m_lastSequence; }
    void SetLastSequence(uint16_t s) { m_lastSequence = s; }
    int PowerOnCount() const { return m_powerOnCount; }
    int MasterResetCount() const { return m_masterResetCount; }
    bool PortOpen() const;

private:
    void FrameEnd();
    void HandleMessage(const uint8_t* msg, size_t n);
    void DispatchRequest(const uint8_t* msg, size_t n);
    void ReceiveResponse(bool answered, const uint8_t* msg, size_t n);
    void ReceiveNotification(const uint8_t* msg, size_t n);
    bool IsPending(uint16_t sequence) const;
    bool TakeRejected(uint16_t sequence);
    // When the request went out, or now for a number not sent.
    long long SentAt(uint16_t sequence) const;
    // Whether bytes written to the port are still in its output queue.
    bool OutputQueued() const;
    // What a wait has waited so far; moves start while the request is queued.
    long long AnswerTime(long long& start, long long sentAt, int timeoutMs) const;

    std::list<uint16_t> m_pending;
    std::list<uint16_t> m_failed;
    std::list<uint16_t> m_rejected; // answered with a non-zero status, not yet reported
    SspNotificationReceiver* m_owner;
    wxSerialPort* m_port;
    char m_rxText[SSP_TEXT_SIZE];
    size_t m_rxCount = 0;
    bool m_inFrame = false;
    int m_powerOnCount = 0;
    int m_masterResetCount = 0;
    uint16_t m_lastSequence = 0;
    long long m_lastSendTime = 0;
    std::map<uint16_t, long long> m_sentAt; // send time of each pending request
};

} // namespace korvalin

#endif
