/*
 * Stands in for the spidev driver: settings requests are stored and read back, and a two-transfer
 * message becomes one register read or write on the shared SimFpgaState. A message passes the
 * injected faults, the SPI mode check and the format checks before it touches a register, and is
 * logged last. m_mutex guards settings, faults and log, but is not held during the register
 * access, because a write runs the state's listeners.
 */
#include "sim/sim_fpga_reg.h"

#include "hw/board_ioctl.h"

#include <linux/spi/spidev.h>

#include <cerrno>
#include <cstring>

namespace korvalin::sim {
namespace {

// The log only serves tests; keep it from growing without end in long runs.
constexpr std::size_t kMaxLog = 1 << 16;

} // namespace

SimFpgaReg::SimFpgaReg(SimFpgaState& state) : m_state(state) {}

void SimFpgaReg::Attach(sysio::SimBackend& backend) { backend.AddDevice(hw::kFpgaRegDevice, this); }
void SimFpgaReg::Detach(sysio::SimBackend& backend) { backend.RemoveDevice(hw::kFpgaRegDevice); }

// FailTransfers(EIO, 2) fails two messages and then lets them through again; a negative count
// holds until the next call.
void SimFpgaReg::FailTransfers(int err, int count) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_failErr = err;
    m_failCount = count;
}

void SimFpgaReg::SetRefuseOpen(int err) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_refuseOpen = err;
}

std::vector<SimFpgaReg::Access> SimFpgaReg::Log() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_log;
}

void SimFpgaReg::ClearLog() {
    std::lock_guard<std::mutex> l(m_mutex);
    m_log.clear();
}

std::uint8_t SimFpgaReg::Mode() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_mode;
}

std::uint32_t SimFpgaReg::MaxSpeedHz() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_speed;
}

int SimFpgaReg::OnOpen(const std::string&, int) {
    std::lock_guard<std::mutex> l(m_mutex);
    if (m_refuseOpen)
        return -m_refuseOpen;
    return m_nextHandle++;
}

int SimFpgaReg::OnIoctl(int, unsigned long request, void* arg) {
    if (!arg)
        return -EFAULT;
    // Dispatched before the lock is taken, as Message locks the same non-recursive mutex itself.
    if (request == SPI_IOC_MESSAGE(2))
        return Message(arg);
    std::lock_guard<std::mutex> l(m_mutex);
    switch (request) {
    case SPI_IOC_WR_MODE: m_mode = *static_cast<std::uint8_t*>(arg); return 0;
    case SPI_IOC_RD_MODE: *static_cast<std::uint8_t*>(arg) = m_mode; return 0;
    case SPI_IOC_WR_BITS_PER_WORD: m_bits = *static_cast<std::uint8_t*>(arg); return 0;
    case SPI_IOC_RD_BITS_PER_WORD: *static_cast<std::uint8_t*>(arg) = m_bits; return 0;
    case SPI_IOC_WR_MAX_SPEED_HZ: m_speed = *static_cast<std::uint32_t*>(arg); return 0;
    case SPI_IOC_RD_MAX_SPEED_HZ: *static_cast<std::uint32_t*>(arg) = m_speed; return 0;
    default: return -ENOTTY;
    }
}

int SimFpgaReg::Message(const void* arg) {
    spi_ioc_transfer x[2];
    std::memcpy(x, arg, sizeof x);
    {
        std::lock_guard<std::mutex> l(m_mutex);
        // Counted before any check, so a malformed message uses up one failure too.
        if (m_failCount != 0) {
            if (m_failCount > 0)
                --m_failCount;
            return -m_failErr;
        }
        // The FPGA samples in SPI mode 1 only; other modes shift garbage.
        if (m_mode != SPI_MODE_1)
            return -EINVAL;
    }
    for (auto& t : x)
        if (t.len != 1 || (t.bits_per_word != 0 && t.bits_per_word != 8) || !t.tx_buf || t.cs_change)
            return -EINVAL;
    // spidev carries buffer addresses as 64-bit integers, hence the cast through uintptr_t.
    std::uint8_t cmd = *reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(x[0].tx_buf));
    std::uint8_t out = *reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(x[1].tx_buf));
    // The low five bits give the register, the top three the operation: 0x4D reads register 0x0D,
    // 0x8D writes it. The register is thus within 0-31.
    int reg = cmd & 0x1F;
    bool write;
    if ((cmd & 0xE0) == 0x40)
        write = false;
    else if ((cmd & 0xE0) == 0x80)
        write = true;
    else
        return -EINVAL;
    std::uint8_t value;
    // A write is logged with the byte sent, even if the state ignores it; a read with the byte
    // returned.
    if (write) {
        m_state.WriteRegister(reg, out);
        value = out;
    } else {
        value = m_state.ReadRegister(reg);
    }
    if (x[0].rx_buf)
        *reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(x[0].rx_buf)) = 0;
    if (x[1].rx_buf)
        *reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(x[1].rx_buf)) = write ? 0 : value;
    std::lock_guard<std::mutex> l(m_mutex);
    // Once full, the log keeps its oldest entries and takes no new ones until ClearLog.
    if (m_log.size() < kMaxLog)
        m_log.push_back({write, reg, value});
    // spidev returns the number of bytes transferred, here one per transfer.
    return 2;
}

} // namespace korvalin::sim
