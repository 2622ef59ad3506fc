/*
 * Plays the far end of a serial line, either as a chain of electrode switch units or as a single
 * sonde. A thread reads bytes, OnByte cuts them into frames, OnFrame decodes and records a
 * request, and Handle passes it to the global, unit or sonde handler. The handlers change state
 * and queue messages in m_outbox under m_mutex; sending follows after that lock is released.
 * m_writeMutex separately guards the descriptor and keeps messages whole when tests send
 * notifications from other threads.
 */
#include "sim/sim_selector.h"

#include "core/clock.h"
#include "core/config_keys.h"
#include "core/log_setup.h"
#include "hw/vm_ssp.h"
#include "sim/sim_board.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace korvalin::sim {

namespace {

// Status a unit answers with for a request it cannot carry out.
constexpr uint16_t STATUS_BAD_REQUEST = 3;

// Integers travel high byte first: the bytes 0x01 0x02 read as 258. The caller checks that enough
// bytes are there.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void PushBe16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}
// High half first, so the four bytes come out in the order Be32 reads them.
void PushBe32(std::vector<uint8_t>& v, uint32_t x) {
    PushBe16(v, static_cast<uint16_t>(x >> 16));
    PushBe16(v, static_cast<uint16_t>(x));
}
// Doubles travel low byte first, unlike the integers. The loop starts at byte 7, the most
// significant, and builds the bit pattern by shifts, so the result does not depend on the host's
// byte order.
double LeDouble(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | p[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
void PushLeDouble(std::vector<uint8_t>& v, double d) {
    uint64_t bits;
    // memcpy takes the bit pattern without breaking the aliasing rules. 1.0 goes out as six zero
    // bytes, then 0xF0 0x3F.
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i)
        v.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

} // namespace

SimSelectorChain::SimSelectorChain(int units) { SetUnits(units); }

// The thread uses the members, so it has to be joined before they are destroyed.
SimSelectorChain::~SimSelectorChain() { Detach(); }

// Any earlier thread is stopped first. The frame state is reset before the new thread starts,
// because that thread then uses it without a lock; a half-received frame from the previous line is
// dropped.
void SimSelectorChain::Attach(int masterFd) {
    Detach();
    m_fd = masterFd;
    m_rx.clear();
    m_inFrame = false;
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
}

// Can be called repeatedly, and without a prior Attach. It must not run on the chain's own thread,
// which would then join itself. The descriptor is forgotten here, not closed.
void SimSelectorChain::Detach() {
    if (m_thread.joinable()) {
        m_stop = true;
        m_thread.join();
    }
    // Waits for a message being written by another thread; later sends see -1 and do nothing.
    std::lock_guard<std::mutex> lk(m_writeMutex);
    m_fd = -1;
}

bool SimSelectorChain::Attached() const { return m_thread.joinable(); }

void SimSelectorChain::Run() {
    AttachThreadToLog();
    // A party of a test's manual clock: it does not move while a message is
    // being answered; waiting for the next one is idle.
    ClockParty party;
    uint8_t buf[256];
    while (!m_stop) {
        struct pollfd p = {m_fd, POLLIN, 0};
        int n;
        {
            ClockIdleScope idle;
            // The 10 ms limit bounds how long Detach waits for an idle thread to see m_stop.
            n = ::poll(&p, 1, 10);
        }
        if (n <= 0)
            continue;
        if (!(p.revents & POLLIN)) {
            // The slave side is closed for now: back off instead of spinning.
            ::poll(nullptr, 0, 5);
            continue;
        }
        ssize_t got = ReadLine(m_fd, buf, sizeof buf);
        if (got <= 0) {
            ::poll(nullptr, 0, 5);
            continue;
        }
        // One read may hold part of a frame or several frames; OnByte keeps its state between
        // calls. The flag is checked per byte so that a stop does not wait for the rest of the
        // buffer.
        for (ssize_t i = 0; i < got && !m_stop; ++i)
            OnByte(buf[i]);
    }
}

void SimSelectorChain::OnByte(uint8_t c) {
    // A start byte always begins afresh, even inside a frame, so a frame that lost its end byte
    // cannot swallow the next one.
    if (c == SSP_SOH || c == SSP_STX) {
        m_rx.clear();
        m_inFrame = true;
        return;
    }
    if (c == SSP_ETX) {
        // An end byte without a start is ignored. The text is cleared only after OnFrame has used
        // it.
        if (m_inFrame)
            OnFrame();
        m_rx.clear();
        m_inFrame = false;
        return;
    }
    if (c == SSP_ESC)
        return;
    if (!m_inFrame) {
        // Wake-up bytes count only between frames; inside a frame the same value is kept as text.
        if (c == SSP_WAKEUP) {
            std::lock_guard<std::mutex> lk(m_mutex);
            ++m_wakeUps;
        }
        return;
    }
    // Bounds the memory used when no end byte comes. Characters beyond the limit are dropped,
    // while the frame stays open until its end byte.
    if (m_rx.size() < 2 * SSP_TEXT_SIZE)
        m_rx.push_back(static_cast<char>(c));
}

void SimSelectorChain::OnFrame() {
    // Two text characters make one byte; the extra element leaves room for an odd length and keeps
    // the buffer from being empty.
    std::vector<uint8_t> bytes(m_rx.size() / 2 + 1);
    if (unformat_buffer(m_rx.data(), m_rx.size(), bytes.data()) != 0)
        return; // a unit drops a frame it cannot read
    size_t n = m_rx.size() / 2;
    // There must be a full request header plus the one trailing byte, so the fixed offsets below
    // are within the data.
    if (n < 1 + SSP_REQUEST_HEADER)
        return;
    // The trailing byte is not part of the payload, so it is left out of the length from here on.
    n -= 1;
    if (bytes[1] != FT_Request)
        return;
    Request rq;
    rq.address = bytes[0];
    rq.frameType = bytes[1];
    rq.command = Be16(&bytes[2]);
    rq.sequence = Be16(&bytes[4]);
    rq.payload.assign(bytes.begin() + SSP_REQUEST_HEADER, bytes.begin() + static_cast<long>(n));
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // Recorded before Handle decides anything, so requests to silent, failing or absent units
        // appear in Requests() too.
        m_requests.push_back(rq);
    }
    // Waiters wake before the request is carried out. A test that returns from WaitForRequests may
    // therefore still see the old switch state, or no answer yet.
    m_requestCv.notify_all();
    Handle(rq);
}

// Takes no lock itself: the caller holds m_mutex and uses the pointer only while holding it, since
// SetUnits replaces the units. Addresses count from 1, and a sonde responds only at address 1.
SimSelectorChain::Unit* SimSelectorChain::UnitAt(int address) {
    if (m_sonde)
        return address == 1 ? &m_sondeUnit : nullptr;
    if (address < 1 || address > static_cast<int>(m_units.size()))
        return nullptr;
    return &m_units[static_cast<size_t>(address - 1)];
}

void SimSelectorChain::Handle(const Request& rq) {
    std::vector<std::vector<uint8_t>> out;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_lineSilent)
            return;
        // The handlers run under the lock and only queue messages. DelayAnswer and SendMessage
        // lock m_mutex themselves, so calling them from inside this block would deadlock.
        m_outbox.clear();
        if (m_sonde) {
            // A sonde is not part of a ring, so address 0 gets no answer from it.
            if (rq.address == 1)
                HandleSonde(rq);
        } else if (rq.address == 0) {
            HandleGlobal(rq);
        } else {
            HandleUnit(rq);
        }
        out.swap(m_outbox);
    }
    if (out.empty())
        return;
    // The delay applies once per request, before its first message.
    DelayAnswer();
    for (const auto& msg : out)
        SendMessage(msg);
}

void SimSelectorChain::DelayAnswer() {
    int ms;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // Copied out so that the lock is free during the sleep; otherwise tests could not query or
        // change the chain while an answer is pending.
        ms = m_delayMs;
    }
    if (ms > 0) {
        // The busy mark covers just the sleep on the configured clock and is taken back before the
        // answer is written.
        SetBusy(true);
        GetClock().SleepFor(std::chrono::milliseconds(ms));
        SetBusy(false);
    }
}

void SimSelectorChain::HandleGlobal(const Request& rq) {
    // A global request runs through every unit and comes back to the master
    // from the last one; a silent unit breaks the ring.
    if (m_units.empty())
        return;
    std::vector<uint8_t> payload = rq.payload;
    for (Unit& u : m_units) {
        // Units before the silent one have already acted. With three units and the second silent,
        // a global disconnect clears the first, leaves the other two alone, and nothing comes
        // back.
        if (u.silent)
            return;
        // A failing unit does not act on the request but passes it on, so the ring stays whole and
        // it is still counted by the enumeration.
        if (u.failStatus != 0)
            continue;
        switch (rq.command) {
        case PD_OP_Controller_Enumerate:
            break;
        case PD_OP_VM_DisconnectAll:
        case PD_OP_Controller_MasterReset:
            std::fill(u.codes.begin(), u.codes.end(), CN_OFF);
            u.linked = false;
            break;
        case PD_OP_VM_ConnectAllToC2:
            std::fill(u.codes.begin(), u.codes.end(), CN_C2);
            break;
        case PD_OP_VM_Connect_P1C1_P2C2:
            // A payload too short for the value leaves the links as they are; the message still
            // returns, as a global request carries no status.
            if (rq.payload.size() >= 2)
                u.linked = Be16(rq.payload.data()) != 0;
            break;
        default:
            break;
        }
    }
    if (rq.command == PD_OP_Controller_Enumerate) {
        if (payload.empty())
            payload.push_back(0);
        // The count replaces the first payload byte and any further bytes return unchanged. Three
        // units give 3.
        payload[0] = static_cast<uint8_t>(m_units.size());
    }
    // What returns is the request itself, with address 0, the request type and the same sequence
    // number, not a response with a status field.
    std::vector<uint8_t> msg = {0, FT_Request};
    PushBe16(msg, rq.command);
    PushBe16(msg, rq.sequence);
    msg.insert(msg.end(), payload.begin(), payload.end());
    m_outbox.push_back(msg);
}

// Queues a response; the caller holds m_mutex. The command and sequence number are copied from the
// request so that the master can match the two, and the status comes before the payload.
void SimSelectorChain::Answer(const Request& rq, uint8_t address, uint16_t status,
                              const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> msg = {address, FT_Response};
    PushBe16(msg, rq.command);
    PushBe16(msg, rq.sequence);
    PushBe16(msg, status);
    msg.insert(msg.end(), payload.begin(), payload.end());
    m_outbox.push_back(msg);
}

void SimSelectorChain::HandleUnit(const Request& rq) {
    Unit* u = UnitAt(rq.address);
    // An absent unit and a silent one look the same to the master: no answer at all.
    if (!u || u->silent)
        return;
    // A forced status overrides every command, and the unit's state stays untouched.
    if (u->failStatus != 0) {
        Answer(rq, rq.address, u->failStatus, {});
        return;
    }
    const std::vector<uint8_t>& p = rq.payload;
    std::vector<uint8_t> reply;
    uint16_t status = 0;
    switch (rq.command) {
    case PD_OP_Controller_Enumerate:
        // Sent to one address, the enumeration still gives the size of the whole chain.
        reply.push_back(static_cast<uint8_t>(m_units.size()));
        break;
    case PD_OP_Controller_ProtocolVersion: PushBe32(reply, u->info.protocolVersion); break;
    case PD_OP_Controller_ProductType: PushBe32(reply, u->info.productType); break;
    case PD_OP_Controller_SoftwareVersion: PushBe32(reply, u->info.softwareVersion); break;
    case PD_OP_Controller_HardwareVersion: PushBe32(reply, u->info.hardwareVersion); break;
    case PD_OP_Controller_SerialNumber: PushBe32(reply, u->info.serialNumber); break;
    case PD_OP_Controller_SetSerialNumber:
        if (p.size() >= 4)
            u->info.serialNumber = Be32(p.data());
        else
            status = STATUS_BAD_REQUEST;
        break;
    case PD_OP_Controller_MasterReset:
    case PD_OP_VM_DisconnectAll:
        std::fill(u->codes.begin(), u->codes.end(), CN_OFF);
        break;
    case PD_OP_VM_Select:
        // Ten slots of two bytes each. A shorter request is refused before any connection is
        // touched.
        if (p.size() < 20) {
            status = STATUS_BAD_REQUEST;
            break;
        }
    {
        // Slot k names the electrode for line k (C1, C2, then P1 and P2 of
        // the four potential pairs); it gets that line's connection code.
        static const uint8_t kLineCode[10] = {CN_C1,  CN_C2,  CN_P11, CN_P21, CN_P12,
                                              CN_P22, CN_P13, CN_P23, CN_P14, CN_P24};
        // A selection replaces the previous one, so everything is switched off first.
        std::fill(u->codes.begin(), u->codes.end(), CN_OFF);
        for (int k = 0; k < 10; ++k) {
            int e = Be16(&p[static_cast<size_t>(2 * k)]);
            // Numbers outside 1 to 64, such as 0, leave their line unconnected. Slot 1 holding 5
            // sets codes[4] to CN_C2. If two slots name the same electrode, the later slot wins,
            // as an electrode has just one code.
            if (e >= 1 && e <= 64)
                u->codes[static_cast<size_t>(e - 1)] = kLineCode[k];
        }
        break;
    }
    // Changes a single electrode and keeps the others: two bytes for the electrode, then one for
    // its connection code, with CN_LO as the highest code accepted.
    case PD_OP_VM_Cmd: {
        if (p.size() < 3) {
            status = STATUS_BAD_REQUEST;
            break;
        }
        int e = Be16(p.data());
        if (e < 1 || e > 64 || p[2] > CN_LO) {
            status = STATUS_BAD_REQUEST;
            break;
        }
        u->codes[static_cast<size_t>(e - 1)] = p[2];
        break;
    }
    case PD_OP_VM_ConnectAllToC2:
        std::fill(u->codes.begin(), u->codes.end(), CN_C2);
        break;
    case PD_OP_VM_Connect_P1C1_P2C2:
        if (p.size() >= 2)
            u->linked = Be16(p.data()) != 0;
        else
            status = STATUS_BAD_REQUEST;
        break;
    case PD_OP_VM_Alarm:
        if (p.size() >= 2)
            u->alarm = Be16(p.data());
        else
            status = STATUS_BAD_REQUEST;
        break;
    case PD_OP_VM_Selftest:
        // Only the electrode number is checked; a valid one is answered with status 0 and changes
        // nothing.
        if (p.size() < 2 || Be16(p.data()) < 1 || Be16(p.data()) > 64)
            status = STATUS_BAD_REQUEST;
        break;
    default:
        status = STATUS_BAD_REQUEST;
        break;
    }
    Answer(rq, rq.address, status, reply);
}

// The caller holds m_mutex. The silent and failure settings come from m_sondeUnit, while the
// identity values come from m_sondeInfo, which is also what Info and SetInfo use in sonde mode.
void SimSelectorChain::HandleSonde(const Request& rq) {
    Unit* u = &m_sondeUnit;
    if (u->silent)
        return;
    if (u->failStatus != 0) {
        Answer(rq, 1, u->failStatus, {});
        return;
    }
    const std::vector<uint8_t>& p = rq.payload;
    std::vector<uint8_t> reply;
    uint16_t status = 0;
    switch (rq.command) {
    case PD_OP_Controller_ProtocolVersion: PushBe32(reply, m_sondeInfo.protocolVersion); break;
    case PD_OP_Controller_ProductType: PushBe32(reply, m_sondeInfo.productType); break;
    case PD_OP_Controller_SoftwareVersion: PushBe32(reply, m_sondeInfo.softwareVersion); break;
    case PD_OP_Controller_HardwareVersion: PushBe32(reply, m_sondeInfo.hardwareVersion); break;
    case PD_OP_Controller_SerialNumber: PushBe32(reply, m_sondeInfo.serialNumber); break;
    case PD_OP_Sond_SetMode:
        if (p.size() >= 2)
            m_sondeMode = Be16(p.data());
        else
            status = STATUS_BAD_REQUEST;
        break;
    case PD_OP_Sond_GetTemperaturScaling:
        if (m_scalingSet) {
            PushLeDouble(reply, m_factor);
            PushLeDouble(reply, m_offset);
        } else {
            // Two doubles with all bits set, which read as NaN, so a master can tell an unset
            // scaling from a real one.
            reply.assign(16, 0xFF);
        }
        break;
    case PD_OP_Sond_SetTemperaturScaling:
        // The factor comes first, then the offset, eight bytes each. A shorter request leaves both
        // values and the set flag as they were.
        if (p.size() >= 16) {
            m_factor = LeDouble(p.data());
            m_offset = LeDouble(p.data() + 8);
            m_scalingSet = true;
        } else {
            status = STATUS_BAD_REQUEST;
        }
        break;
    default:
        status = STATUS_BAD_REQUEST;
        break;
    }
    Answer(rq, 1, status, reply);
}

// Must be called without m_mutex, since it locks it here. The two locks are taken one after the
// other, never nested.
void SimSelectorChain::SendMessage(const std::vector<uint8_t>& msg) {
    char text[SSP_TEXT_SIZE];
    int len = format_buffer(msg.data(), msg.size(), text, sizeof text);
    if (len <= 0)
        return;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // Each message uses up one corruption, notifications included, even when no line is
        // attached.
        if (m_corrupt > 0) {
            --m_corrupt;
            char& digit = text[len - 2];
            // The character before the last is changed after formatting, so the text no longer
            // agrees with what was encoded. Swapping '0' for '1' and anything else for '0'
            // guarantees a real change.
            digit = digit == '0' ? '1' : '0';
        }
    }
    std::lock_guard<std::mutex> lk(m_writeMutex);
    if (m_fd < 0)
        return;
    size_t done = 0;
    // A write may take only part of the text. A full buffer or an interrupted call is retried,
    // while another error drops the rest. The lock is held throughout so that no other message
    // lands in between.
    while (done < static_cast<size_t>(len)) {
        ssize_t n = WriteLine(m_fd, text + done, static_cast<size_t>(len) - done);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                ::poll(nullptr, 0, 1);
                continue;
            }
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Builds an unsolicited message with its own running sequence number, which starts apart from the
// request numbers, and the wall-clock time in seconds. The unit number is not checked, and a
// silent or failing unit sends it as well.
void SimSelectorChain::Notify(int unit, uint16_t command, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> msg = {static_cast<uint8_t>(unit), FT_Notification};
    PushBe16(msg, command);
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        PushBe16(msg, ++m_notifySequence);
    }
    PushBe32(msg, static_cast<uint32_t>(std::time(nullptr)));
    msg.insert(msg.end(), payload.begin(), payload.end());
    SendMessage(msg);
}

void SimSelectorChain::SendPowerOn(int unit) { Notify(unit, PD_NF_Controller_PowerOn, {}); }
void SimSelectorChain::SendMasterReset(int unit) { Notify(unit, PD_NF_Controller_MasterReset, {}); }
void SimSelectorChain::SendErrorCode(int unit, uint32_t code) {
    std::vector<uint8_t> payload;
    PushBe32(payload, code);
    Notify(unit, PD_NF_VM_ErrorCode, payload);
}

// Writes the bytes as given, without framing, so a test can send broken frames or noise. It does
// not use up a pending corruption.
void SimSelectorChain::SendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> lk(m_writeMutex);
    if (m_fd < 0)
        return;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = WriteLine(m_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                ::poll(nullptr, 0, 1);
                continue;
            }
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// --- configuration and state ------------------------------------------------

void SimSelectorChain::SetUnits(int units) {
    std::lock_guard<std::mutex> lk(m_mutex);
    // Replaces every unit, so connections, links, alarms and injected faults are lost. A negative
    // count gives an empty chain.
    m_units.assign(static_cast<size_t>(units < 0 ? 0 : units), Unit());
    for (size_t i = 0; i < m_units.size(); ++i)
        m_units[i].info.serialNumber = 1000 + static_cast<uint32_t>(i) + 1;
}

int SimSelectorChain::Units() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return static_cast<int>(m_units.size());
}

void SimSelectorChain::SetSonde(bool sonde) {
    std::lock_guard<std::mutex> lk(m_mutex);
    // Only changes who answers; the state of the units is kept and applies again when the sonde is
    // switched off.
    m_sonde = sonde;
}

bool SimSelectorChain::IsSonde() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_sonde;
}

SimSelectorChain::UnitInfo SimSelectorChain::Info(int unit) const {
    std::lock_guard<std::mutex> lk(m_mutex);
    // In sonde mode the unit number is ignored. Otherwise an unknown unit gives a default
    // UnitInfo, not an error.
    if (m_sonde)
        return m_sondeInfo;
    if (unit < 1 || unit > static_cast<int>(m_units.size()))
        return UnitInfo();
    return m_units[static_cast<size_t>(unit - 1)].info;
}

void SimSelectorChain::SetInfo(int unit, const UnitInfo& info) {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_sonde)
        m_sondeInfo = info;
    else if (Unit* u = UnitAt(unit))
        u->info = info;
}

void SimSelectorChain::SetSilent(int unit, bool silent) {
    std::lock_guard<std::mutex> lk(m_mutex);
    // Unit 0 stands for the whole line and works in both modes. It is a separate flag, so clearing
    // it leaves units silenced one by one still silent.
    if (unit == 0)
        m_lineSilent = silent;
    else if (Unit* u = UnitAt(unit))
        u->silent = silent;
}

void SimSelectorChain::SetAnswerDelayMs(int ms) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_delayMs = ms;
}

void SimSelectorChain::CorruptNextFrames(int n) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_corrupt = n;
}

void SimSelectorChain::SetFailingUnit(int unit, uint16_t status) {
    std::lock_guard<std::mutex> lk(m_mutex);
    // Status 0 makes the unit work normally again; an unknown unit is ignored.
    if (Unit* u = UnitAt(unit))
        u->failStatus = status;
}

int SimSelectorChain::ElectrodeCode(int electrode) const {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (electrode < 1)
        return -1;
    // Electrodes are numbered from 1 through the whole chain, 64 to a unit: electrode 65 is index
    // 0 of the second unit. Numbers outside the chain give -1.
    size_t unit = static_cast<size_t>((electrode - 1) / 64);
    if (unit >= m_units.size())
        return -1;
    return m_units[unit].codes[static_cast<size_t>((electrode - 1) % 64)];
}

bool SimSelectorChain::PotentialLinked(int unit) const {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (unit < 1 || unit > static_cast<int>(m_units.size()))
        return false;
    return m_units[static_cast<size_t>(unit - 1)].linked;
}

int SimSelectorChain::AlarmValue(int unit) const {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (unit < 1 || unit > static_cast<int>(m_units.size()))
        return 0;
    return m_units[static_cast<size_t>(unit - 1)].alarm;
}

int SimSelectorChain::SondeMode() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_sondeMode;
}

std::vector<std::pair<int, int>> SimSelectorChain::SondeConnections() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    // Empty in chain mode, even if a sonde mode was set earlier.
    return m_sonde ? SondeWiring(m_sondeMode) : std::vector<std::pair<int, int>>{};
}

// Returns pairs of line and electrode. Lines are numbered like the slots of the select command: 0
// is C1, 1 is C2, then P1 and P2 alternate up to 9.
std::vector<std::pair<int, int>> SondeWiring(int mode) {
    enum { kA = 1, kM16 = 2, kM64 = 3, kLateralM = 4, kLateralN = 5, kB = 6, kN = 7 };
    // 0 means not connected, which works because the electrodes are numbered from 1.
    int c1 = 0, c2 = 0, p1 = 0, p2 = 0;
    switch (mode) {
    case 4: p1 = kM16; p2 = kN; break;
    case 7: c1 = kA; c2 = kB; p1 = kM16; p2 = kN; break;
    case 8: c1 = kA; c2 = kB; p1 = kM64; p2 = kN; break;
    case 9: c1 = kA; c2 = kB; p1 = kLateralM; p2 = kLateralN; break;
    default: break;
    }
    std::vector<std::pair<int, int>> out;
    if (c1)
        out.emplace_back(0, c1);
    if (c2)
        out.emplace_back(1, c2);
    // The same potential pair goes to all four channels. Mode 7 gives ten pairs, from (0,1) and
    // (1,6) to (8,2) and (9,7); mode 4 has no current electrodes and gives only the eight
    // potential ones.
    for (int line = 2; line < 10; ++line) {
        const int e = line % 2 == 0 ? p1 : p2;
        if (e)
            out.emplace_back(line, e);
    }
    return out;
}

bool SimSelectorChain::SondeScalingSet() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_scalingSet;
}

double SimSelectorChain::SondeFactor() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_factor;
}

double SimSelectorChain::SondeOffset() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_offset;
}

int SimSelectorChain::WakeUps() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_wakeUps;
}

std::vector<SimSelectorChain::Request> SimSelectorChain::Requests() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_requests;
}

void SimSelectorChain::ClearRequests() {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_requests.clear();
}

bool SimSelectorChain::WaitForRequests(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lk(m_mutex);
    // Counts the requests recorded since the last ClearRequests, in real time rather than on a
    // test's clock. Returns false if the time runs out first.
    return m_requestCv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= n; });
}

// Uses the device path from the configuration, so the chain sits where the program will look for
// it.
std::shared_ptr<SimSelectorChain> AddSelectorChain(SimBoard& board, int units) {
    return AddSelectorChain(board, units, std::string(ReadConfig(keys::kSwitchVMDevice).utf8_str()));
}

std::shared_ptr<SimSelectorChain> AddSelectorChain(SimBoard& board, int units, const std::string& path) {
    auto chain = std::make_shared<SimSelectorChain>(units);
    board.AddSerialPeer(chain, path);
    {
        // What the units connect reaches the board's lines.
        std::lock_guard<std::mutex> lk(board.StateMutex());
        board.Switches().selectors = chain;
    }
    return chain;
}

} // namespace korvalin::sim
