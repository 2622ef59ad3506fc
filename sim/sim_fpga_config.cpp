/*
 * Plays the FPGA's side of being loaded: nCONFIG is pulled low and released, nSTATUS rises after a
 * delay, writes count image bytes, and CONF_DONE tells whether the image was taken. The handshake
 * and the injected faults live here under m_mutex, while the configured flag belongs to the shared
 * SimFpgaState. That flag is changed only after m_mutex is released, because the change runs
 * listeners. A program has to pulse nCONFIG first, since without a release nSTATUS stays low and
 * written bytes do not count.
 */
#include "sim/sim_fpga_config.h"

#include "hw/board_ioctl.h"

#include <cerrno>
#include <cstring>

namespace korvalin::sim {

SimFpgaConfig::SimFpgaConfig(SimFpgaState& state) : m_state(state) {}

void SimFpgaConfig::Attach(sysio::SimBackend& backend) { backend.AddDevice(hw::kFpgaConfigDevice, this); }
void SimFpgaConfig::Detach(sysio::SimBackend& backend) { backend.RemoveDevice(hw::kFpgaConfigDevice); }

void SimFpgaConfig::SetImageSize(std::size_t bytes) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_imageSize = bytes;
}

// The delay is added when nSTATUS is asked for, so a new value also applies to a release already
// under way.
void SimFpgaConfig::SetNStatusDelay(Clock::Duration d) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_nStatusDelay = d;
}

void SimFpgaConfig::SetFaults(const Faults& f) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_faults = f;
}

int SimFpgaConfig::LineValue(unsigned long request) const {
    std::lock_guard<std::mutex> l(m_mutex);
    auto it = m_lineValues.find(request);
    return it == m_lineValues.end() ? -1 : it->second;
}

std::vector<std::size_t> SimFpgaConfig::WriteSizes() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_writeSizes;
}

std::size_t SimFpgaConfig::ImageBytes() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_imageBytes;
}

int SimFpgaConfig::OpenHandles() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_openHandles;
}

// Handle numbers count up from 0 and are not reused after a close; a refused open uses none up.
int SimFpgaConfig::OnOpen(const std::string&, int) {
    std::lock_guard<std::mutex> l(m_mutex);
    if (m_faults.refuseOpenErrno)
        return -m_faults.refuseOpenErrno;
    ++m_openHandles;
    return m_nextHandle++;
}

void SimFpgaConfig::OnClose(int) {
    std::lock_guard<std::mutex> l(m_mutex);
    --m_openHandles;
}

bool SimFpgaConfig::NStatusLocked() const {
    if (m_nConfigLow)
        return m_faults.nStatusHighInReset;
    // m_released starts false, so a fresh device reads low here until nCONFIG has gone low and
    // high once.
    if (!m_released || m_faults.nStatusNeverHigh || m_nStatusDropped)
        return false;
    return GetClock().Now() >= m_releaseTime + m_nStatusDelay;
}

// Testing the nCONFIG level first makes CONF_DONE read low at once in reset, even before OnIoctl
// has cleared the shared configured flag.
bool SimFpgaConfig::ConfDoneLocked() const {
    if (m_nConfigLow)
        return m_faults.confDoneHighInReset;
    return m_state.IsConfigured();
}

bool SimFpgaConfig::ImageCompleteLocked() const {
    if (m_nConfigLow || !m_released || m_nStatusDropped || m_faults.confDoneNeverHigh)
        return false;
    // With a size of 1000, byte 1000 completes the image and surplus bytes do no harm; with size 0
    // a single byte is enough.
    return m_imageSize == 0 ? m_imageBytes > 0 : m_imageBytes >= m_imageSize;
}

ssize_t SimFpgaConfig::OnWrite(int, const void*, size_t count) {
    bool complete = false;
    ssize_t taken;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        if (m_faults.writeErrno)
            return -m_faults.writeErrno;
        taken = static_cast<ssize_t>(count);
        // A short write: with a limit of 4096, a write of 10000 returns 4096 and the caller has to
        // send the rest.
        if (m_faults.maxWriteBytes && count > m_faults.maxWriteBytes)
            taken = static_cast<ssize_t>(m_faults.maxWriteBytes);
        // Logged before the readiness check, so WriteSizes also lists writes whose bytes are then
        // lost.
        m_writeSizes.push_back(static_cast<std::size_t>(taken));
        // Bytes clocked in while the FPGA is in reset or not yet ready are lost.
        if (m_nConfigLow || !NStatusLocked())
            return taken;
        m_imageBytes += static_cast<std::size_t>(taken);
        // Checked after the whole write is counted: with a limit of 100 and writes of 64, the
        // second one (128) trips it. The drop lasts until the next reset and also keeps this same
        // write from completing the image.
        if (m_faults.nStatusDropAfter >= 0 && m_imageBytes >= static_cast<std::size_t>(m_faults.nStatusDropAfter))
            m_nStatusDropped = true;
        // With an unknown size, completion is left to the CONF_DONE query, as more data may still
        // follow.
        complete = m_imageSize != 0 && ImageCompleteLocked();
    }
    // Outside the lock, so that a listener may query this device without deadlocking on m_mutex.
    if (complete)
        m_state.SetConfigured(true);
    return taken;
}

int SimFpgaConfig::OnIoctl(int, unsigned long request, void* arg) {
    bool enterReset = false;
    bool enterConfigured = false;
    int result = 0;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        if (m_faults.failRequest == request && m_faults.failErrno)
            return -m_faults.failErrno;
        if (!arg)
            return -EFAULT;
        auto* byte = static_cast<std::uint8_t*>(arg);
        switch (request) {
        case hw::kFpgaCfgGetNStatus:
            *byte = NStatusLocked() ? 1 : 0;
            return 0;
        case hw::kFpgaCfgGetConfDone:
            // Without a known image size the image counts as whole once the
            // program stops sending and asks.
            if (!m_nConfigLow && !m_state.IsConfigured() && ImageCompleteLocked())
                enterConfigured = true;
            *byte = (ConfDoneLocked() || enterConfigured) ? 1 : 0;
            break;
        case hw::kFpgaCfgSetNConfig: {
            bool low = *byte == 0;
            // Only edges act: a repeated low does not clear the counters again, and a repeated
            // high does not restart the nSTATUS delay.
            if (low && !m_nConfigLow) {
                enterReset = true;
                m_imageBytes = 0;
                m_writeSizes.clear();
                m_nStatusDropped = false;
                m_released = false;
            } else if (!low && m_nConfigLow) {
                m_released = true;
                m_releaseTime = GetClock().Now();
            }
            m_nConfigLow = low;
            m_lineValues[request] = *byte;
            break;
        }
        case hw::kFpgaCfgSetNCe:
        case hw::kFpgaCfgSetLine9:
        case hw::kFpgaCfgSetLine10:
            m_lineValues[request] = *byte;
            break;
        case hw::kBoardSelectPin:
            break;
        case hw::kBoardGetPin: {
            auto* req = static_cast<hw::BoardPinRequest*>(arg);
            if (std::memcmp(req->name, "PA15", 4) != 0)
                return -EINVAL;
            req->value = m_state.SpiReady() ? 0 : 1; // active low
            break;
        }
        case hw::kBoardGetWakeKey:
            *byte = m_state.WakeKey() ? 1 : 0;
            break;
        default: {
            // The low byte of a line request is the line number: 0x1C sets "line_1c". A number
            // without a name ends in ENOTTY.
            if ((request & ~0xFFUL) == hw::BoardLineRequest(0)) {
                std::string name = SimFpgaState::LineName(static_cast<unsigned>(request & 0xFF));
                if (!name.empty()) {
                    m_state.SetLine(name, *byte ? 1 : 0);
                    m_lineValues[request] = *byte;
                    break;
                }
            }
            return -ENOTTY;
        }
        }
    }
    // Dropping the configured flag also clears the FPGA's registers. One request sets at most one
    // of the two flags.
    if (enterReset)
        m_state.SetConfigured(false);
    if (enterConfigured)
        m_state.SetConfigured(true);
    return result;
}

} // namespace korvalin::sim
