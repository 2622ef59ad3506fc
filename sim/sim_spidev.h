#ifndef KORVALIN_SIM_SIM_SPIDEV_H
#define KORVALIN_SIM_SIM_SPIDEV_H

// The line settings every simulated spidev node keeps: mode, word size and
// clock, set and read back by the drivers with the standard spidev ioctls.

#include <linux/spi/spidev.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvalin::sim {

struct SimSpiSettings {
    std::uint8_t mode = 0;
    std::uint8_t bits = 8;
    std::uint32_t speed = 500000;

    // Handles request when it is one of the settings ioctls: sets *result
    // (0) and returns true. Any other request is left to the device.
    bool Handle(unsigned long request, void* arg, int* result)
    {
        switch (request) {
        case SPI_IOC_WR_MODE: mode = *static_cast<std::uint8_t*>(arg); break;
        case SPI_IOC_RD_MODE: *static_cast<std::uint8_t*>(arg) = mode; break;
        case SPI_IOC_WR_BITS_PER_WORD: bits = *static_cast<std::uint8_t*>(arg); break;
        case SPI_IOC_RD_BITS_PER_WORD: *static_cast<std::uint8_t*>(arg) = bits; break;
        case SPI_IOC_WR_MAX_SPEED_HZ: speed = *static_cast<std::uint32_t*>(arg); break;
        case SPI_IOC_RD_MAX_SPEED_HZ: *static_cast<std::uint32_t*>(arg) = speed; break;
        default: return false;
        }
        *result = 0;
        return true;
    }
};

// Serves one ioctl of a simulated spidev node: the settings requests, then
// (unless the node is failing: EIO) one message as one chip-select period.
// The bytes sent in all its transfers form one stream handed to exchange(tx,
// rx), with rx prefilled with rxFill; rx is scattered back into the
// transfers' receive buffers. Returns the byte count or -errno (-ENOTTY for
// other requests, -EMSGSIZE for a transfer longer than maxLen).
template <class Exchange>
int ServeSpiIoctl(SimSpiSettings& spi, bool failing, unsigned long request, void* arg, size_t maxLen,
                  std::uint8_t rxFill, Exchange&& exchange)
{
    if (!arg)
        return -EFAULT;
    int result = 0;
    if (spi.Handle(request, arg, &result))
        return result;
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC || _IOC_NR(request) != 0 || _IOC_DIR(request) != _IOC_WRITE)
        return -ENOTTY;
    if (failing)
        return -EIO;
    const size_t n = _IOC_SIZE(request) / sizeof(spi_ioc_transfer);
    if (n == 0 || _IOC_SIZE(request) % sizeof(spi_ioc_transfer) != 0)
        return -EINVAL;
    auto* tr = static_cast<spi_ioc_transfer*>(arg);
    std::vector<std::uint8_t> tx;
    for (size_t i = 0; i < n; ++i) {
        if (tr[i].len > maxLen)
            return -EMSGSIZE;
        const auto* src = reinterpret_cast<const std::uint8_t*>(static_cast<uintptr_t>(tr[i].tx_buf));
        for (unsigned k = 0; k < tr[i].len; ++k)
            tx.push_back(src ? src[k] : 0);
    }
    std::vector<std::uint8_t> rx(tx.size(), rxFill);
    exchange(tx, rx);
    size_t pos = 0;
    for (size_t i = 0; i < n; ++i) {
        if (tr[i].rx_buf)
            std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(tr[i].rx_buf)), rx.data() + pos, tr[i].len);
        pos += tr[i].len;
    }
    return static_cast<int>(pos);
}

} // namespace korvalin::sim

#endif
