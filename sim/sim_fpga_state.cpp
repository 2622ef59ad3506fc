/*
 * Holds the registers, control lines and input levels that the simulated devices share, and tells
 * listeners about changes that shape the sample stream. Such a change takes m_changeMutex,
 * notifies with false, alters the data under m_mutex and notifies with true. m_mutex is free
 * during both calls, so listeners can read the old and then the new state through the public
 * methods. m_changeMutex is recursive, so a listener may itself make a change from its callback.
 */
#include "sim/sim_fpga_state.h"

#include <cstdio>

namespace korvalin::sim {
namespace {

constexpr int kCtrl = 0x00, kStatus = 0x01, kExtIn = 0x09, kMarkSync = 0x0A, kOutSync = 0x0B, kMark = 0x0C,
              kOut = 0x0D, kClkDiv = 0x13, kAdcEnl = 0x16, kAdcEnh = 0x17, kKeybIn = 0x1A, kKeybOut = 0x1B,
              kVer = 0x1D, kTestRd = 0x1E;

} // namespace

SimFpgaState::SimFpgaState() = default;

bool SimFpgaState::IsConfigured() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_configured;
}

// Listeners are told even when the flag stays the same, but the registers are cleared only on a
// real change, in either direction. Configuring twice therefore keeps what was written in between.
void SimFpgaState::SetConfigured(bool on) {
    std::lock_guard<std::recursive_mutex> c(m_changeMutex);
    Notify(false);
    {
        std::lock_guard<std::mutex> l(m_mutex);
        if (m_configured != on) {
            m_configured = on;
            for (auto& r : m_regs)
                r = 0;
            m_adcBusyReads = 0;
        }
    }
    Notify(true);
}

std::uint8_t SimFpgaState::ReadRegister(int reg) {
    std::lock_guard<std::mutex> l(m_mutex);
    if (!m_configured || reg < 0 || reg > 31)
        return 0xFF;
    switch (reg) {
    case kStatus: {
        // Bit 4 is computed, not stored: after SetAdcBusyReads(2), two status reads show it set
        // and the third shows it clear. Reading status therefore changes state, unlike
        // PeekRegister.
        std::uint8_t v = m_regs[kStatus] & ~0x10;
        if (m_adcBusyReads > 0) {
            --m_adcBusyReads;
            v |= 0x10;
        }
        return v;
    }
    case kExtIn:
        return m_extIn & 0x0F;
    case kKeybIn: {
        // A key shows when its row line is driven low (KEYB_OUT bits 0-2).
        std::uint8_t v = 0x1F;
        for (auto& k : m_keys)
            if (!(m_regs[kKeybOut] & (1 << k.second)))
                v &= static_cast<std::uint8_t>(~(1 << k.first));
        return v;
    }
    case kVer:
        return m_firmware;
    case kTestRd:
        return 0x95;
    case kCtrl:
    case kOut:
        return m_regs[reg] & 0x7F;
    case kOutSync:
        return m_regs[reg] & 0x3F;
    default:
        return m_regs[reg];
    }
}

void SimFpgaState::WriteRegister(int reg, std::uint8_t value) {
    // Rejected before the notification, so a bad register number does not disturb the stream.
    if (reg < 0 || reg > 31)
        return;
    std::lock_guard<std::recursive_mutex> c(m_changeMutex);
    Notify(false);
    StoreRegister(reg, value);
    Notify(true);
}

// Called between the two notifications, and holds m_mutex only for the store itself.
void SimFpgaState::StoreRegister(int reg, std::uint8_t value) {
    std::lock_guard<std::mutex> l(m_mutex);
    if (!m_configured)
        return;
    switch (reg) {
    case kStatus: case kExtIn: case kKeybIn: case kVer: case kTestRd:
        return; // read-only
    case kCtrl:
        // With a sync mark of 5, EXT_OUT 0xC3 and sync outputs 0x01, the strobe gives mark 5 and
        // EXT_OUT 0xC1: the top two bits are kept. The sync mark is not cleared, so a later strobe
        // applies it again.
        if (value & 0x80) {
            // Synchronisation strobe: a pending sync-marked mark and its
            // outputs take effect. Without one (sync mark 0) the strobe is
            // only the converters' sync pulse and the phase mark stays.
            if (m_regs[kMarkSync]) {
                m_regs[kMark] = m_regs[kMarkSync];
                m_regs[kOut] = static_cast<std::uint8_t>((m_regs[kOut] & 0xC0) | (m_regs[kOutSync] & 0x3F));
            }
        }
        // The strobe bit is an action and is not stored, so CTRL reads back without it.
        m_regs[kCtrl] = value & 0x7F;
        return;
    default:
        m_regs[reg] = value;
    }
}

// Returns the raw stored byte, without the read masks, computed values or the 0xFF of an
// unconfigured FPGA.
std::uint8_t SimFpgaState::PeekRegister(int reg) const {
    std::lock_guard<std::mutex> l(m_mutex);
    return reg >= 0 && reg < 32 ? m_regs[reg] : 0;
}

void SimFpgaState::SetFirmwareVersion(std::uint8_t v) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_firmware = v;
}

void SimFpgaState::SetExtInputs(std::uint8_t bits) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_extIn = bits;
}

void SimFpgaState::SetKey(int column, int rowLine, bool down) {
    if (column < 0 || column > 4 || rowLine < 0 || rowLine > 2)
        return;
    std::lock_guard<std::mutex> l(m_mutex);
    // Keys form a set, so pressing one twice still needs just one release.
    if (down)
        m_keys.insert({column, rowLine});
    else
        m_keys.erase({column, rowLine});
}

void SimFpgaState::SetAdcBusyReads(int n) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_adcBusyReads = n;
}

bool SimFpgaState::StreamGateOpen() const {
    std::lock_guard<std::mutex> l(m_mutex);
    // CTRL 0x04 opens the gate, 0x05 closes it again.
    return m_configured && (m_regs[kCtrl] & 0x04) && !(m_regs[kCtrl] & 0x01);
}

std::uint16_t SimFpgaState::AdcChannelMask() const {
    std::lock_guard<std::mutex> l(m_mutex);
    // ENL supplies channels 0-7 and ENH the rest: 0x03 and 0x21 give 0x2103, channels 0, 1, 8 and
    // 13.
    return static_cast<std::uint16_t>((m_regs[kAdcEnl] | m_regs[kAdcEnh] << 8) & 0x3FFF);
}

std::uint8_t SimFpgaState::Mark() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_regs[kMark];
}

std::uint8_t SimFpgaState::ExtOut() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_regs[kOut];
}

bool SimFpgaState::Is60HzClock() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_regs[kClkDiv] & 0x10;
}

void SimFpgaState::SetSampleRate(double hz) {
    std::lock_guard<std::recursive_mutex> c(m_changeMutex);
    Notify(false);
    {
        std::lock_guard<std::mutex> l(m_mutex);
        // A zero or negative rate is stored as 0.
        m_rateHz = hz > 0 ? hz : 0;
    }
    Notify(true);
}

double SimFpgaState::SampleRate() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_rateHz;
}

int SimFpgaState::Line(const std::string& name) const {
    std::lock_guard<std::mutex> l(m_mutex);
    auto it = m_lines.find(name);
    return it == m_lines.end() ? -1 : it->second;
}

// Sends no notification, as control lines do not shape the sample stream.
void SimFpgaState::SetLine(const std::string& name, int value) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_lines[name] = value;
}

// 0x16 is the one number within 0x14-0x1F that has no name.
std::string SimFpgaState::LineName(unsigned nr) {
    switch (nr) {
    case 0x14: return "rs485_sel";
    case 0x15: return "ext_io_en";
    case 0x17: return "wlan_reset";
    case 0x19: return "gprs_en";
    case 0x1F: return "relay_en";
    case 0x18: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "line_%02x", nr);
        return buf;
    }
    default:
        return {};
    }
}

bool SimFpgaState::SetSpiReady(bool ready, Clock::TimePoint busyUntil) {
    std::lock_guard<std::mutex> l(m_mutex);
    // A moved busyUntil counts as a change even if ready stays the same.
    const bool changed = ready != m_spiReady || busyUntil != m_spiBusyUntil;
    m_spiReady = ready;
    m_spiBusyUntil = busyUntil;
    return changed;
}

bool SimFpgaState::SpiReady() const {
    const Clock::TimePoint now = GetClock().Now();
    std::lock_guard<std::mutex> l(m_mutex);
    return m_spiReady && now >= m_spiBusyUntil;
}

// Agrees with SpiReady at the boundary: at busyUntil itself the line is already up and no change
// is pending. A line that is not ready has no deadline, since time alone does not raise it.
Clock::TimePoint SimFpgaState::SpiReadyChangeAt() const {
    const Clock::TimePoint now = GetClock().Now();
    std::lock_guard<std::mutex> l(m_mutex);
    return m_spiReady && now < m_spiBusyUntil ? m_spiBusyUntil : Clock::kNoDeadline;
}

void SimFpgaState::SetWakeKey(bool pressed) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_wakeKey = pressed;
}

bool SimFpgaState::WakeKey() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_wakeKey;
}

int SimFpgaState::AddListener(Listener l) {
    std::lock_guard<std::mutex> g(m_listenerMutex);
    int id = m_nextListener++;
    m_listeners[id] = std::move(l);
    return id;
}

// Notifications run under m_changeMutex, so once this returns on another thread the listener is
// not called again. A listener may remove itself from its own callback, as the mutex is recursive.
void SimFpgaState::RemoveListener(int id) {
    std::lock_guard<std::recursive_mutex> c(m_changeMutex); // not while one is being told
    std::lock_guard<std::mutex> g(m_listenerMutex);
    m_listeners.erase(id);
}

// Calls a copy of the list, so callbacks can add or remove listeners without deadlocking on
// m_listenerMutex; such edits take effect from the next notification. Listeners run in the order
// of their ids.
void SimFpgaState::Notify(bool after) {
    std::vector<Listener> ls;
    {
        std::lock_guard<std::mutex> g(m_listenerMutex);
        for (auto& e : m_listeners)
            ls.push_back(e.second);
    }
    for (auto& l : ls)
        l(after);
}

} // namespace korvalin::sim
