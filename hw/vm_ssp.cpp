/*
 * Runs the master end of a framed serial protocol on one port. Send numbers a request, notes it as
 * pending with its send time and writes the encoded frame. The waits then poll ReadInput, whose
 * bytes pass through ReceiveByte, FrameEnd and HandleMessage until a matching frame takes the
 * number off the pending list. The failed list feeds the log, while the rejected list lets a wait
 * tell a refusal from success. Nothing here locks, so calls on one object must not overlap between
 * threads.
 */
#include "hw/vm_ssp.h"

#include "core/clock.h"
#include "core/repeat_report.h"
#include "hw/serial_port.h"

#include <wx/log.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#define wxLOG_COMPONENT "hw/vm_ssp"

namespace korvalin {

namespace {

// Text beyond 511 characters is cut. Trailing newlines are stripped because some callers end their
// text with one and others do not.
void SspDebug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void SspDebug(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    size_t len = std::strlen(buf);
    while (len > 0 && buf[len - 1] == '\n')
        buf[--len] = 0;
    wxLogDebug("%s", buf);
}

const char kHex[] = "0123456789ABCDEF";

// Lower-case digits give -1 as well, which makes unformat_buffer reject the whole text.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Assembling the value byte by byte works for any host byte order and any alignment: 04 65 gives
// 0x0465.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void PutBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void PutBe32(uint8_t* p, uint32_t v) {
    PutBe16(p, static_cast<uint16_t>(v >> 16));
    PutBe16(p + 2, static_cast<uint16_t>(v));
}

char Printable(uint8_t c) { return std::isprint(c) ? static_cast<char>(c) : '.'; }

// Keeps the low byte of each character, so the result is exact only for characters up to 255.
// ReceiveResponse appends nothing else to infoText.
std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w)
        s.push_back(static_cast<char>(c));
    return s;
}

// FindOp returns the first matching row, so order matters where two codes are equal: 0x046E is
// both PD_OP_Controller_SetHardwareVersion and PD_NF_Controller_NewId, and is reported under the
// first name.
const SspOpName kOpTable[] = {
    {PD_OP_GetVersion, "PD_OP_GetVersion"},
    {PD_OP_GetCapacityAvailableAndUsed, "PD_OP_GetCapacityAvailableAndUsed"},
    {PD_OP_GetState, "PD_OP_GetState"},
    {PD_OP_GetStatus, "PD_OP_GetStatus"},
    {PD_OP_Controller_Enumerate, "PD_OP_Controller_Enumerate"},
    {PD_OP_Controller_ProtocolVersion, "ProtocolVersion"},
    {PD_OP_Controller_ProductType, "ProductType"},
    {PD_OP_Controller_SoftwareVersion, "SoftwareVersion"},
    {PD_OP_Controller_HardwareVersion, "HardwareVersion"},
    {PD_OP_Controller_SerialNumber, "SerialNumber"},
    {PD_OP_Controller_MasterReset, "PD_OP_Controller_MasterReset"},
    {PD_OP_Controller_SetHardwareVersion, "PD_OP_Controller_SetHardwareVersion"},
    {PD_OP_Controller_SetSerialNumber, "PD_OP_Controller_SetSerialNumber"},
    {PD_OP_Controller_TestModeON, "PD_OP_Controller_TestModeON"},
    {PD_OP_Log_NotificationReceived, "PD_OP_Log_NotificationReceived"},
    {PD_OP_Relay_SetState, "PD_OP_Relay_SetState"},
    {PD_OP_Relay_ClearAll, "PD_OP_Relay_ClearAll"},
    {PD_OP_Sond_SetMode, "PD_OP_Sond_SetMode"},
    {PD_OP_Sond_GetTemperaturScaling, "PD_OP_Sond_GetTemperaturScaling"},
    {PD_OP_Sond_SetTemperaturScaling, "PD_OP_Sond_SetTemperaturScaling"},
    {PD_OP_VM_Select, "PD_OP_VM_Select"},
    {PD_OP_VM_DisconnectAll, "PD_OP_VM_DisconnectAll"},
    {PD_OP_VM_Cmd, "PD_OP_VM_Cmd"},
    {PD_OP_VM_ContactTest, "PD_OP_VM_ContactTest"},
    {PD_OP_VM_Selftest, "PD_OP_VM_Selftest"},
    {PD_OP_VM_Alarm, "PD_OP_VM_Alarm"},
    {PD_OP_VM_Connect_P1C1_P2C2, "PD_OP_VM_Connect_P1C1_P2C2"},
    {PD_OP_VM_ConnectAllToC2, "PD_OP_VM_ConnectAllToC2"},
    {PD_OP_VM_ConnectOneToC1, "PD_OP_VM_ConnectOneToC1"},
    {PD_NF_Controller_PowerOn, "PD_NF_Controller_PowerOn"},
    {PD_NF_Controller_MasterReset, "PD_NF_Controller_MasterReset"},
    {PD_NF_Controller_CRCFault, "PD_NF_Controller_CRCFault"},
    {PD_NF_Controller_NewId, "PD_NF_Controller_NewId"},
    {PD_NF_Relay, "PD_NF_Relay"},
    {PD_NF_Sond, "PD_NF_Sond"},
    {PD_NF_VM_ErrorCode, "PD_NF_VM_ErrorCode"},
};
const SspOpName kUnknownOp = {0, "Unknown operation/Notification"};

// Numbers answered with a non-zero status (or refused before sending) are
// kept here until the wait for them has reported the failure; bounded so
// that failures nobody waits for cannot pile up.
constexpr size_t kMaxRejected = 64;

} // namespace

// The code is the index into the table, so the names must stay in the order of SspConnection.
const char* SspConnectionName(int code) {
    static const char* const kNames[] = {
        "CN_OFF", "CN_C1", "CN_P11", "CN_P21", "CN_C2", "CN_P12", "CN_P22", "CN_P13",
        "CN_P23", "CN_P14", "CN_P24", "CN_P11_TO_BUS", "CN_P12_TO_BUS", "CN_P13_TO_BUS",
        "CN_P14_TO_BUS", "CN_P21_TO_BUS", "CN_P22_TO_BUS", "CN_P23_TO_BUS", "CN_P24_TO_BUS",
        "CN_TESTPATH1", "CN_TESTPATH2", "CN_HI", "CN_LO",
    };
    if (code < 0 || code >= static_cast<int>(sizeof kNames / sizeof kNames[0]))
        return "?";
    return kNames[code];
}

int format_buffer(const uint8_t* msg, size_t n, char* out, size_t outSize) {
    // This only logs. Messages of 38 bytes or more are still encoded as long as outSize allows.
    if (2 * n > 75)
        SspDebug("SSP:Buffer overflow format_buffer\n");
    // The 5 extra bytes are STX, two checksum digits, ETX and the NUL.
    if (!out || outSize < 2 * n + 5 || (n > 0 && !msg))
        return -1;
    size_t k = 0;
    uint8_t sum = 0;
    out[k++] = static_cast<char>(SSP_STX);
    for (size_t i = 0; i < n; ++i) {
        out[k++] = kHex[msg[i] >> 4];
        out[k++] = kHex[msg[i] & 0x0F];
        sum = static_cast<uint8_t>(sum + msg[i]);
    }
    // The checksum makes the byte sum zero modulo 256. Message 01 03 has the sum 04, so the
    // checksum is FC and the text between STX and ETX is 0103FC, giving a frame length of 8.
    uint8_t check = static_cast<uint8_t>(-sum);
    out[k++] = kHex[check >> 4];
    out[k++] = kHex[check & 0x0F];
    out[k++] = static_cast<char>(SSP_ETX);
    out[k] = 0;
    return static_cast<int>(k);
}

// An empty text returns 0 like a correct frame, so the caller has to check the length itself.
// Bytes decoded before a bad digit have already been written to out.
int unformat_buffer(const char* text, size_t m, uint8_t* out) {
    if (m % 2 != 0) {
        SspDebug("SSP: error message length = %u\n", static_cast<unsigned>(m));
        return -1;
    }
    uint8_t sum = 0;
    for (size_t i = 0; i < m; i += 2) {
        int hi = HexValue(text[i]);
        int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return -1;
        uint8_t b = static_cast<uint8_t>((hi << 4) | lo);
        out[i / 2] = b;
        sum = static_cast<uint8_t>(sum + b);
    }
    return sum;
}

uint16_t ssp_swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

uint32_t ssp_swap32(uint32_t v) {
    return ((v & 0xFF) << 24) | ((v & 0xFF00) << 8) | ((v >> 8) & 0xFF00) | (v >> 24);
}

// ---------------------------------------------------------------------------

VMSimpleSerialProtocol::VMSimpleSerialProtocol(wxSerialPort* port, SspNotificationReceiver* owner)
    : m_owner(owner), m_port(port) {
    ResetReceiver();
    if (m_port) {
        const std::string path = Narrow(m_port->Name());
        SspDebug("****** Open PORT %s ***", path.c_str());
        static const SerialSettings kLine{9600, 0, 8, 1, 0, 0};
        // A failed open is only logged and construction goes on; callers can ask PortOpen for the
        // outcome.
        if (m_port->Open(path.c_str(), &kLine) < 0) {
            wxLogError("SSP: Error opening port %s, error code= %d", path.c_str(), errno);
        } else {
            m_port->RaiseLines(SERIAL_LINE_DTR);
            m_port->RaiseLines(SERIAL_LINE_DSR);
            SspDebug("SSP: Open port %s OK\n", path.c_str());
        }
    }
    unitCount = 0;
    ClearPending();
}

VMSimpleSerialProtocol::~VMSimpleSerialProtocol() {
    if (m_port && m_port->IsOpen())
        m_port->Close();
}

bool VMSimpleSerialProtocol::PortOpen() const { return m_port && m_port->IsOpen(); }

// The returned reference points to static data and stays valid. For an unlisted code the log
// splits the number into its parts: 0x0465 would show class 1 and operation 101.
const SspOpName& VMSimpleSerialProtocol::FindOp(uint16_t command) {
    for (const SspOpName& row : kOpTable)
        if (row.command == command)
            return row;
    wxLogWarning("UNKNOWN %d Class=%d ,Op=%d 0x%x", static_cast<int>(command), SspCommandClass(command),
                 SspCommandOp(command), static_cast<unsigned>(SspCommandOp(command)));
    return kUnknownOp;
}

// Requests and notifications take a new number. A response echoes answeredSequence and, like a
// NACK, leaves the counter alone, so the return value is then the number of an earlier message.
uint16_t VMSimpleSerialProtocol::Send(uint8_t address, uint16_t command, uint8_t frameType,
                                      const void* payload, size_t payloadLength,
                                      uint16_t answeredSequence) {
    uint8_t msg[SSP_MAX_MESSAGE];
    size_t header = SSP_NACK_HEADER;
    switch (frameType) {
    case FT_Request: header = SSP_REQUEST_HEADER; break;
    case FT_Response: header = SSP_RESPONSE_HEADER; break;
    case FT_Notification: header = SSP_NOTIFICATION_HEADER; break;
    default: break;
    }
    // The number is taken before the size check, so that even a refused request has one of its own
    // to wait for.
    const bool numbered = frameType == FT_Request || frameType == FT_Notification;
    if (numbered)
        ++m_lastSequence; // wraps from 65535 to 0

    // Subtracting on the right keeps a huge payloadLength from overflowing the sum. The limits are
    // 119 payload bytes for a request, 117 for a response and 115 for a notification.
    if (payloadLength > SSP_MAX_MESSAGE - header || (payloadLength > 0 && !payload)) {
        wxLogError("SSP: message of %zu bytes refused, at most %zu fit a frame", header + payloadLength,
                   static_cast<size_t>(SSP_MAX_MESSAGE));
        // A refused request never becomes pending, and a wait takes a number that is not pending
        // as answered. The entry in m_rejected is what turns that result into SSP_UNIT_FAILED; the
        // one in m_failed is for the log of ClearFail.
        if (frameType == FT_Request) {
            m_failed.push_back(m_lastSequence);
            m_rejected.push_back(m_lastSequence);
            if (m_rejected.size() > kMaxRejected)
                m_rejected.pop_front();
        }
        return m_lastSequence;
    }

    msg[0] = address;
    msg[1] = frameType;
    if (frameType != FT_NACK && frameType <= FT_Notification)
        PutBe16(msg + 2, command);
    if (frameType == FT_Request || frameType == FT_Notification)
        PutBe16(msg + 4, m_lastSequence);
    if (frameType == FT_Response) {
        PutBe16(msg + 4, answeredSequence);
        // Responses sent from here carry status 0, which the receiving code in ReceiveResponse
        // takes as success.
        PutBe16(msg + 6, 0);
    }
    if (frameType == FT_Notification)
        PutBe32(msg + 6, static_cast<uint32_t>(std::time(nullptr)));
    if (payloadLength > 0)
        std::memcpy(msg + header, payload, payloadLength);

    // The number becomes pending whether or not the write below succeeds, so a lost frame ends in
    // a time-out and not in a false success.
    if (frameType == FT_Request)
        m_pending.push_back(m_lastSequence);

    // The longest message needs 2 * 125 + 5 = 255 bytes, so format_buffer always has room here.
    char text[SSP_TEXT_SIZE];
    int len = format_buffer(msg, header + payloadLength, text, sizeof text);
    if (len > 0)
        WriteRaw(text, static_cast<size_t>(len));
    if (frameType == FT_Request) {
        // Taken after the write, so time spent blocked in the port does not count against the
        // answer.
        m_lastSendTime = GetClock().NowMs();
        m_sentAt[m_lastSequence] = m_lastSendTime;
    }
    return m_lastSequence;
}

// A missing or closed port leaves written at -1 and gets an errno of its own, so it is reported
// through the same message as a short write.
void VMSimpleSerialProtocol::WriteRaw(const void* bytes, size_t count) {
    int written = -1;
    if (m_port && m_port->IsOpen()) {
        written = m_port->Write(bytes, count);
    } else {
        errno = EBADF;
    }
    // A port that is gone fails every send: said once and counted.
    if (written < 0 || static_cast<size_t>(written) < count)
        ZEL_LOG_REPEATABLE(wxLOG_Error, "Not all char sent req=%zd sent=%d errno=%d", static_cast<ssize_t>(count),
                           written, errno);
}

// Blocks for 300 ms in all around a single unframed byte. The result is true whether or not that
// byte went out.
bool VMSimpleSerialProtocol::WakeUp() {
    Clock& clock = GetClock();
    clock.SleepFor(std::chrono::milliseconds(200));
    const uint8_t space = SSP_WAKEUP;
    WriteRaw(&space, 1);
    clock.SleepFor(std::chrono::milliseconds(100));
    return true;
}

long long VMSimpleSerialProtocol::SentAt(uint16_t sequence) const {
    auto it = m_sentAt.find(sequence);
    return it != m_sentAt.end() ? it->second : GetClock().NowMs();
}

bool VMSimpleSerialProtocol::IsPending(uint16_t sequence) const {
    return std::find(m_pending.begin(), m_pending.end(), sequence) != m_pending.end();
}

// Taking the entry out reports a refusal once, and keeps it from sticking to a later request that
// gets the same number after the counter wraps.
bool VMSimpleSerialProtocol::TakeRejected(uint16_t sequence) {
    auto it = std::find(m_rejected.begin(), m_rejected.end(), sequence);
    if (it == m_rejected.end())
        return false;
    m_rejected.erase(it);
    return true;
}

// A port that cannot tell its queue length counts as empty, so the wait keeps the start it already
// has.
bool VMSimpleSerialProtocol::OutputQueued() const {
    int queued = 0;
    return m_port && m_port->IsOpen() && m_port->Control(SERIAL_CTRL_OUTQUEUE, &queued) == 0 && queued > 0;
}

// How long a wait has waited for its answer: from the request's send, or
// later while bytes are still in the port's output queue (a unit cannot
// answer what has not reached it yet). That later start moves by at most one
// more time-out, so a line that never empties still ends the wait.
long long VMSimpleSerialProtocol::AnswerTime(long long& start, long long sentAt, int timeoutMs) const {
    const long long now = GetClock().NowMs();
    // With sentAt 1000 and a time-out of 500, bytes still queued at 1300 move start to 1300 and
    // the elapsed time to 0. Still queued at 1700, start is capped at 1500 and 200 ms have
    // elapsed, so the wait gives up soon after 2000 at the latest.
    if (OutputQueued())
        start = std::min(std::max(start, now), sentAt + timeoutMs);
    return now - start;
}

// A wait ends only on the answer to its own request. Its time counts from
// that request's send (from the start of the wait for a number never sent),
// so a later request on the line neither extends nor shortens it.
int VMSimpleSerialProtocol::WaitForResponse(int timeoutMs, uint16_t sequence) {
    const long long sentAt = SentAt(sequence);
    long long start = sentAt;
    long long elapsed = 0;
    do {
        // Reading before looking at the clock picks up an answer that already lies in the port,
        // even if the time-out has passed since the send.
        ReadInput(10);
        // Not pending means answered, refused, cleared or never sent. Only an entry in m_rejected
        // makes that a failure, so an unknown number returns 0.
        if (!IsPending(sequence)) {
            const bool rejected = TakeRejected(sequence);
            // This logs and drops the failures of other requests too, not just the one waited for.
            ClearFail();
            return rejected ? SSP_UNIT_FAILED : 0;
        }
        elapsed = AnswerTime(start, sentAt, timeoutMs);
    } while (elapsed <= timeoutMs);
    // The number leaves the pending list here, so an answer that comes later is logged by
    // AckSequence as unknown.
    MarkFailed(sequence);
    SspDebug("SSP:Respons timeout TIMEOUT %.3f\n", elapsed / 1000.0);
    return SSP_RESPONSE_TIMEOUT;
}

// Works like WaitForResponse but leaves the failed list alone. A global command can also be
// answered by its own request frame coming back, since HandleMessage acknowledges requests by
// number.
int VMSimpleSerialProtocol::WaitForGlobalCommand(int timeoutMs, uint16_t sequence) {
    const long long sentAt = SentAt(sequence);
    long long start = sentAt;
    long long elapsed = 0;
    do {
        ReadInput(10);
        if (!IsPending(sequence))
            return TakeRejected(sequence) ? SSP_UNIT_FAILED : 0;
        elapsed = AnswerTime(start, sentAt, timeoutMs);
    } while (elapsed <= timeoutMs);
    MarkFailed(sequence);
    SspDebug("SSP:Global Respons timeout TIMEOUT %.3f", elapsed / 1000.0);
    return SSP_GLOBAL_TIMEOUT;
}

int VMSimpleSerialProtocol::WaitForPowerOn(int expected, int timeoutMs) {
    // Starting from zero means that units which reported before this call do not count.
    m_powerOnCount = 0;
    m_masterResetCount = 0;
    std::printf("SSP:Wait for poweron...\n");
    // Power-on notifications answer no request: the whole time counts from now.
    const long long start = GetClock().NowMs();
    long long elapsed = 0;
    do {
        ReadInput(10);
        // A positive expected waits for that many notifications, while 0 is content with the first
        // one.
        if (expected > 0 && m_powerOnCount >= expected) {
            std::printf("SSP: Power on OK %d>=%d\n", m_powerOnCount, expected);
            break;
        }
        if (expected == 0 && m_powerOnCount > 0) {
            std::printf("SSP: Power on OK %d\n", m_powerOnCount);
            break;
        }
        elapsed = GetClock().NowMs() - start;
    } while (elapsed <= timeoutMs);
    // Outstanding requests are forgotten together with all recorded failures, so a later wait for
    // one of their numbers finds it not pending and returns 0.
    ClearPending();
    // One notification is enough for success even if more were expected: with expected 3 and only
    // 2 seen at the time-out the result is 0, and the caller must compare PowerOnCount itself.
    if (m_powerOnCount > 0)
        return 0;
    SspDebug("SSP:Wait for power on timeout TIMEOUT %.3f\n", elapsed / 1000.0);
    return SSP_POWERON_TIMEOUT;
}

// Keeps m_pending and m_sentAt in step; a send time left behind would outlive its request.
bool VMSimpleSerialProtocol::RemovePending(uint16_t sequence) {
    auto it = std::find(m_pending.begin(), m_pending.end(), sequence);
    if (it == m_pending.end())
        return false;
    m_pending.erase(it);
    m_sentAt.erase(sequence);
    return true;
}

// False means a late, repeated or foreign number. ReceiveResponse then leaves the failure lists
// alone but still evaluates the payload.
bool VMSimpleSerialProtocol::AckSequence(uint16_t sequence) {
    if (RemovePending(sequence))
        return true;
    wxLogError("**** Unknown sequence number received *** SEQ=%d qs=%zd", static_cast<int>(sequence),
               static_cast<ssize_t>(m_pending.size()));
    return false;
}

bool VMSimpleSerialProtocol::MarkFailed(uint16_t sequence) {
    if (!RemovePending(sequence))
        return false;
    m_failed.push_back(sequence);
    return true;
}

// The failed numbers are only logged and dropped; nothing is sent again.
void VMSimpleSerialProtocol::ClearFail() {
    if (!m_failed.empty()) {
        std::string list;
        for (uint16_t s : m_failed)
            list += " " + std::to_string(s);
        wxLogError("*** ClearFail %zd messages:%s", static_cast<ssize_t>(m_failed.size()), list.c_str());
    }
    m_failed.clear();
}

void VMSimpleSerialProtocol::ClearPending() {
    m_pending.clear();
    m_sentAt.clear();
    m_failed.clear();
    m_rejected.clear();
}

void VMSimpleSerialProtocol::ResetReceiver() {
    std::memset(m_rxText, 0, sizeof m_rxText);
    m_rxCount = 0;
    m_inFrame = false;
}

void VMSimpleSerialProtocol::ClearPowerOnCount() {
    m_powerOnCount = 0;
    m_masterResetCount = 0;
}

void VMSimpleSerialProtocol::ClearErrorCodes() {
    errorCodeCount = 0;
    lastErrorCode = 0;
    lastErrorUnit = 0;
}

void VMSimpleSerialProtocol::ReadInput(int timeoutMs) {
    if (!m_port || !m_port->IsOpen()) {
        // Nothing can come in; still let the wait's slice pass.
        GetClock().SleepFor(std::chrono::milliseconds(timeoutMs));
        return;
    }
    // The time-out applies to each byte, so the loop goes on while bytes keep coming. A wait looks
    // at its clock only when the line pauses or a stray byte ends the call.
    for (;;) {
        uint8_t c;
        if (m_port->Read(&c, 1, timeoutMs) <= 0)
            return;
        if (!ReceiveByte(c))
            return;
    }
}

bool VMSimpleSerialProtocol::ReceiveByte(uint8_t c) {
    // A start byte inside a frame discards what was collected, so the receiver finds its place
    // again after a lost ETX.
    if (c == SSP_SOH || c == SSP_STX) {
        m_rxCount = 0;
        m_inFrame = true;
        return true;
    }
    if (c == SSP_ETX) {
        // A count of 255 still leaves room for the NUL in the 256-byte buffer. A text that filled
        // the buffer fails this test and is dropped.
        if (m_inFrame && m_rxCount <= SSP_MAX_RX_TEXT) {
            m_rxText[m_rxCount] = 0;
            FrameEnd();
        }
        ResetReceiver();
        return true;
    }
    // Skipped inside and outside a frame, without ending the read.
    if (c == SSP_ESC)
        return true;
    if (!m_inFrame) {
        // Noise on the line arrives byte by byte: one kind of line, counted.
        ZEL_LOG_REPEATABLE_AS(wxLOG_Warning, "ssp-stray-byte", "SSP: <0x%02x(%c)>", c, Printable(c));
        // Returning false gives control back to the wait, so steady noise cannot keep it from
        // checking its time-out.
        return false;
    }
    // The buffer is full at 256 characters. Further ones are refused, and the count stays above
    // the limit so that ETX discards the frame.
    if (m_rxCount > SSP_MAX_RX_TEXT) {
        ZEL_LOG_REPEATABLE_AS(wxLOG_Error, "ssp-overflow", "SSP: Input buffer overflow %c", Printable(c));
        return false;
    }
    m_rxText[m_rxCount++] = static_cast<char>(c);
    return true;
}

void VMSimpleSerialProtocol::FrameEnd() {
    m_inFrame = false;
    // Holds 128 bytes. At most 255 characters arrive here and an odd length is rejected, so no
    // more than 127 are written.
    uint8_t bytes[SSP_TEXT_SIZE / 2];
    int sum = unformat_buffer(m_rxText, m_rxCount, bytes);
    // Covers both a wrong checksum and the -1 for text that is not valid hex. The request stays
    // pending and its wait runs into the time-out.
    if (sum != 0) {
        SspDebug("SSP: CRC error\n");
        return;
    }
    const size_t total = m_rxCount / 2;
    // The smallest frame has 3 bytes: address, frame type and checksum. HandleMessage relies on
    // this when it reads msg[1].
    if (total < 1 + SSP_NACK_HEADER)
        return; // empty frame or no header: nothing to act on
    // The checksum byte is left out, so n counts header and payload only.
    HandleMessage(bytes, total - 1);
}

// Each case checks the header length for its frame type before reading the fields, since a correct
// checksum says nothing about the length. Frames that are too short are dropped without an
// acknowledgement.
void VMSimpleSerialProtocol::HandleMessage(const uint8_t* msg, size_t n) {
    switch (msg[1]) {
    case FT_Request:
        if (n < SSP_REQUEST_HEADER)
            return;
        // A request coming in with one of our own pending numbers counts as its answer; this is
        // what ends WaitForGlobalCommand.
        AckSequence(Be16(msg + 4));
        DispatchRequest(msg, n);
        return;
    case FT_Response: {
        if (n < SSP_RESPONSE_HEADER)
            return;
        bool answered = AckSequence(Be16(msg + 4));
        ReceiveResponse(answered, msg, n);
        return;
    }
    case FT_Notification:
        if (n < SSP_NOTIFICATION_HEADER)
            return;
        ReceiveNotification(msg, n);
        return;
    // The two header bytes of a NACK hold no sequence number, so no request can be matched to it
    // and the wait runs until its time-out.
    case FT_NACK:
        return;
    default:
        SspDebug("SSP: *** Unkown framtype received %i\n", msg[1]);
        return;
    }
}

// Only the enumeration changes state: its first payload byte becomes unitCount. The response form
// of the same command is merely logged.
void VMSimpleSerialProtocol::DispatchRequest(const uint8_t* msg, size_t n) {
    const uint8_t* payload = msg + SSP_REQUEST_HEADER;
    const size_t plen = n - SSP_REQUEST_HEADER;
    switch (Be16(msg + 2)) {
    case PD_OP_Controller_Enumerate:
        if (plen >= 1) {
            unitCount = payload[0];
            SspDebug("SSP: Device count %i\n", unitCount);
        }
        break;
    case PD_OP_Controller_MasterReset:
        SspDebug("SSP: Receved global master reset command\n");
        break;
    case PD_OP_VM_DisconnectAll:
        SspDebug("SSP: Receved global disconnect ALL\n");
        break;
    case PD_OP_VM_Connect_P1C1_P2C2:
    case PD_OP_VM_ConnectAllToC2:
        break;
    default:
        SspDebug("SSP: **** Unknown request\n");
        break;
    }
}

void VMSimpleSerialProtocol::ReceiveResponse(bool answered, const uint8_t* msg, size_t n) {
    const uint16_t sequence = Be16(msg + 4);
    const uint16_t status = Be16(msg + 6);
    const uint16_t command = Be16(msg + 2);
    const uint8_t address = msg[0];
    const uint8_t* payload = msg + SSP_RESPONSE_HEADER;
    const size_t plen = n - SSP_RESPONSE_HEADER;

    if (answered) {
        // The number is already off the pending list, so without the entry in m_rejected the wait
        // would report success. The oldest entry goes once there are more than 64.
        if (status != 0) {
            m_failed.push_back(sequence);
            m_rejected.push_back(sequence);
            if (m_rejected.size() > kMaxRejected)
                m_rejected.pop_front();
        } else {
            // Older time-outs are not printed any more; requests still
            // waiting for their own answers stay pending.
            m_failed.clear();
        }
    }

    // The payload is evaluated whatever the status was, and also for responses nobody was waiting
    // for.
    switch (command) {
    case PD_OP_Controller_Enumerate:
        if (plen >= 1)
            SspDebug("SSP: Response device count %i\n", payload[0]);
        break;
    case PD_OP_Controller_ProtocolVersion:
    case PD_OP_Controller_ProductType:
    case PD_OP_Controller_SoftwareVersion:
    case PD_OP_Controller_HardwareVersion:
    case PD_OP_Controller_SerialNumber: {
        if (plen < 4)
            break;
        char line[96];
        // A payload of 00 00 04 D2 from unit 5 for the serial number adds "Info: 5 SerialNumber=
        // 1234" to infoText. The text grows with each such response and is not cleared here.
        std::snprintf(line, sizeof line, "Info: %d %s= %d\n", address, FindOp(command).name,
                      static_cast<int>(Be32(payload)));
        for (const char* p = line; *p; ++p)
            infoText.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
        SspDebug("%s", Narrow(infoText).c_str());
        break;
    }
    // Counted as in the notification form, but m_owner is called only for notifications.
    case PD_NF_Controller_PowerOn:
        ++m_powerOnCount;
        std::printf("PowerOnCount=%d\n", m_powerOnCount);
        break;
    case PD_OP_Sond_GetTemperaturScaling:
        if (plen >= 16 && std::all_of(payload, payload + 16, [](uint8_t b) { return b == 0xFF; }))
            SspDebug("Receiveing temperature scaling: Uninitialized (All 0xFF)\n");
        break;
    case PD_NF_VM_ErrorCode:
        // The code starts at message byte 10, two bytes into the payload of a response and the
        // same place as in a notification, so 10 + 4 = 14 bytes are needed.
        if (n >= 14) {
            ++errorCodeCount;
            lastErrorCode = Be32(msg + 10);
            lastErrorUnit = address;
        }
        break;
    // For these the status handled above is all that matters; they are listed to keep them out of
    // the unknown responses.
    case PD_OP_Controller_MasterReset:
    case PD_NF_Controller_MasterReset:
    case PD_OP_Controller_SetHardwareVersion:
    case PD_OP_Controller_SetSerialNumber:
    case PD_OP_Sond_SetMode:
    case PD_OP_Sond_SetTemperaturScaling:
    case PD_OP_VM_Select:
    case PD_OP_VM_DisconnectAll:
    case PD_OP_VM_Cmd:
    case PD_OP_VM_ContactTest:
    case PD_OP_VM_Selftest:
    case PD_OP_VM_Alarm:
    case PD_OP_VM_Connect_P1C1_P2C2:
    case PD_OP_VM_ConnectAllToC2:
    case PD_OP_VM_ConnectOneToC1:
        break;
    default:
        SspDebug("SSP: *** Unknown response\n");
        break;
    }
}

// Notifications acknowledge nothing, so the pending list is untouched. The owner is called from
// inside ReadInput, and so possibly in the middle of a wait.
void VMSimpleSerialProtocol::ReceiveNotification(const uint8_t* msg, size_t n) {
    const uint16_t command = Be16(msg + 2);
    const uint8_t address = msg[0];
    const uint8_t* payload = msg + SSP_NOTIFICATION_HEADER;
    const size_t plen = n - SSP_NOTIFICATION_HEADER;
    switch (command) {
    case PD_OP_Controller_Enumerate:
        std::printf("SSP: Enumerate as Notification\n");
        break;
    case PD_NF_Controller_PowerOn:
        // Raised before the callback, so an owner that asks PowerOnCount already sees this unit
        // included.
        ++m_powerOnCount;
        if (m_owner)
            m_owner->OnPowerOn(address);
        std::printf("PowerOnCount=%d\n", m_powerOnCount);
        break;
    case PD_NF_Controller_MasterReset:
        ++m_masterResetCount;
        if (m_owner)
            m_owner->OnMasterReset(address);
        break;
    // Shares its value with PD_OP_Controller_SetHardwareVersion; the frame type decides which of
    // the two is meant.
    case PD_NF_Controller_NewId:
        break;
    case PD_NF_VM_ErrorCode:
        // The code takes four bytes. A shorter payload is ignored without being counted.
        if (plen >= 4) {
            ++errorCodeCount;
            lastErrorCode = Be32(payload);
            lastErrorUnit = address;
        }
        break;
    default:
        SspDebug("Unknown notification %i \n", command);
        break;
    }
}

} // namespace korvalin
