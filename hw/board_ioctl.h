#ifndef KORVALIN_HW_BOARD_IOCTL_H
#define KORVALIN_HW_BOARD_IOCTL_H

// Request numbers and argument layouts of the instrument's own kernel drivers:
// the FPGA configuration driver (also the board's control lines) and the
// SPI-slave DMA sample stream. Both use the ioctl type letter 'k'. The drivers
// check only the number, so some size fields do not match their records; the
// values are the ones the drivers were built with and must not be "corrected".

#include <linux/ioctl.h>

#include <cstdint>

namespace korvalin::hw {

// --- FPGA configuration device "/dev/fpga_config.0" ------------------------
// Each argument points to one byte: line reads give 0 for low, non-zero for
// high; line writes take 0 or 1.
constexpr unsigned long kFpgaCfgGetNStatus  = _IOR('k', 0x05, int); // nSTATUS
constexpr unsigned long kFpgaCfgGetConfDone = _IOR('k', 0x06, int); // CONF_DONE
constexpr unsigned long kFpgaCfgSetNCe      = _IOW('k', 0x07, int); // nCE, active low
constexpr unsigned long kFpgaCfgSetNConfig  = _IOW('k', 0x08, int); // nCONFIG, active low
constexpr unsigned long kFpgaCfgSetLine9    = _IOW('k', 0x09, int);
constexpr unsigned long kFpgaCfgSetLine10   = _IOW('k', 0x0A, int);

// Board control lines on the same device: _IOW('k', nr, int), one byte 0/1.
constexpr unsigned long BoardLineRequest(unsigned nr) { return _IOW('k', 0, int) | nr; }
enum BoardLine : unsigned {
    kLineRs485Sel   = 0x14, // extender-port serial mode: 1 = RS-232, 0 = RS-485
    kLineExtIoEn    = 0x15,
    kLineWlanReset  = 0x17,
    kLineWlanDtr    = 0x18,
    kLineGprsEn     = 0x19,
    kLine1A         = 0x1A,
    kLineWlanRts    = 0x1B,
    kLineLcdLamp    = 0x1C,
    kLineLcdInverter = 0x1D,
    kLineLcdPower   = 0x1E,
    kLineRelayEn    = 0x1F,
};
constexpr unsigned long kFpgaCfgSetRs485Sel = BoardLineRequest(kLineRs485Sel);

// Pin access by port name: select the pin, then get its level.
constexpr unsigned long kBoardSelectPin = _IOW('k', 0x11, int);
constexpr unsigned long kBoardGetPin    = _IOW('k', 0x13, int);
struct BoardPinRequest {
    char name[4];      // port pin name, no terminator ("PA15")
    std::uint8_t zero; // always 0
    std::uint8_t value; // level returned by kBoardGetPin
};
static_assert(sizeof(BoardPinRequest) == 6, "pin request layout");

// Wake-up key of the CPU board: fills one byte, non-zero = pressed.
constexpr unsigned long kBoardGetWakeKey = _IOW('e', 0x86, int);

// --- SPI-slave DMA stream, older driver "/dev/atmel_spi_slave.0" ------------
constexpr unsigned long kSpiSlaveStart      = _IO('k', 6);
constexpr unsigned long kSpiSlaveSetBuffers = _IOW('k', 8, int);  // int[2]: count, bytes
constexpr unsigned long kSpiSlaveRelease    = _IO('k', 9);        // before close / re-buffering
constexpr unsigned long kSpiSlaveGetRxInfo  = _IOR('k', 13, int); // SpiSlaveRxInfo
constexpr unsigned long kSpiSlaveFlush      = _IOR('k', 14, int); // null argument
constexpr unsigned long kSpiSlaveStop       = _IOR('k', 15, int); // null argument

// Receive information of the older driver, little-endian as the ARM lays it out.
struct SpiSlaveRxInfo {
    std::uint32_t spiRxCount;  // bytes received from the SPI
    std::uint32_t userRdCount; // bytes taken by the program
    std::int32_t rdBuf;        // buffer being read
    std::int32_t rdOffs;       // read offset in that buffer
    std::uint8_t reserved[8];
    std::uint16_t dmaRpr;      // DMA receive pointer
    std::uint16_t dmaRnpr;     // DMA next-receive pointer
    std::uint32_t spiSr;       // SPI status register
};
static_assert(sizeof(SpiSlaveRxInfo) == 32, "receive information layout");

static_assert(kFpgaCfgGetNStatus == 0x80046B05UL && kFpgaCfgGetConfDone == 0x80046B06UL &&
              kFpgaCfgSetNCe == 0x40046B07UL && kFpgaCfgSetNConfig == 0x40046B08UL &&
              kFpgaCfgSetLine9 == 0x40046B09UL && kFpgaCfgSetLine10 == 0x40046B0AUL &&
              kFpgaCfgSetRs485Sel == 0x40046B14UL && kBoardSelectPin == 0x40046B11UL &&
              kBoardGetPin == 0x40046B13UL && kBoardGetWakeKey == 0x40046586UL,
              "FPGA configuration driver numbers");
static_assert(kSpiSlaveStart == 0x6B06UL && kSpiSlaveSetBuffers == 0x40046B08UL &&
              kSpiSlaveRelease == 0x6B09UL && kSpiSlaveGetRxInfo == 0x80046B0DUL &&
              kSpiSlaveFlush == 0x80046B0EUL && kSpiSlaveStop == 0x80046B0FUL,
              "SPI-slave driver numbers");

// Device paths.
constexpr const char* kFpgaConfigDevice = "/dev/fpga_config.0";
constexpr const char* kFpgaRegDevice = "/dev/spidev0.2";
constexpr const char* kSpiSlaveOldDevice = "/dev/atmel_spi_slave.0";
constexpr const char* kSpiSlaveNewDevice = "/dev/spi_slave_atmel0";
constexpr const char* kGpioSysfsDir = "/sys/devices/platform/korvalin-gpio";

} // namespace korvalin::hw

#endif
