#ifndef KORVALIN_SIM_SIM_SPIDEV_H
#define KORVALIN_SIM_SIM_SPIDEV_H

// The line settings every simulated spidev node keeps: mode, word size and
// clock, set and read back by the drivers with the standard spidev ioctls.

#include <linux/spi/spidev.h>

#include <cstdint>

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

} // namespace korvalin::sim

#endif
