#ifndef KORVALIN_HW_FPGA_REG_H
#define KORVALIN_HW_FPGA_REG_H

// The FPGA's file of 32 byte-wide registers on the SPI device "/dev/spidev0.2".
// One instance lives for the program's life (GetFPGAReg). It keeps a shadow
// copy of every register: setters build the new value from the shadow, so the
// FPGA is only ever written through this object. Every read-modify-write and
// every multi-register sequence holds the register lock (not recursive).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace korvalin {

enum FpgaRegister : int {
    FPGA_REG_FPGA_CTRL = 0x00,
    FPGA_REG_FPGA_STATUS = 0x01,
    FPGA_REG_INT_MASK = 0x02,
    FPGA_REG_INT_SRC = 0x03,
    FPGA_REG_AUX_CTRL = 0x08,
    FPGA_REG_EXT_IN = 0x09,
    FPGA_REG_EXT_MARK_SYNCM = 0x0A,
    FPGA_REG_EXT_OUT_SYNCM = 0x0B,
    FPGA_REG_EXT_MARK = 0x0C,
    FPGA_REG_EXT_OUT = 0x0D,
    FPGA_REG_DCDC_CTRL = 0x12,
    FPGA_REG_CLK_DIV = 0x13,
    FPGA_REG_ADC_CTRL = 0x14,
    FPGA_REG_ADC_ENL = 0x16,
    FPGA_REG_ADC_ENH = 0x17,
    FPGA_REG_KEYB_IN = 0x1A,
    FPGA_REG_KEYB_OUT = 0x1B,
    FPGA_REG_GPS_GPRS = 0x1C,
    FPGA_REG_FPGA_VER = 0x1D,
    FPGA_REG_TEST_RD = 0x1E,
    FPGA_REG_TEST_WR = 0x1F,
};

constexpr int kFpgaRegCount = 32;
constexpr std::uint8_t kFpgaTestPattern = 0x95; // what FPGA_REG_TEST_RD reads on a working FPGA
constexpr std::uint8_t kFpgaNoKey = 0x1F;       // FPGA_REG_KEYB_IN with no key down

// SPI address byte: 0x40 + register reads it, 0x80 + register writes it.
constexpr std::uint8_t kFpgaReadCmd = 0x40;
constexpr std::uint8_t kFpgaWriteCmd = 0x80;

class FPGAReg {
public:
    // Configures the FPGA (imagePath null: the configured image), then opens
    // the register device.
    FPGAReg(const char* devicePath, const char* imagePath);
    ~FPGAReg();
    FPGAReg(const FPGAReg&) = delete;
    FPGAReg& operator=(const FPGAReg&) = delete;

    int Init(bool powerDown);

    // One SPI exchange each; the request's result (2, or negative). Register
    // numbers above 31 are refused (-1, nothing sent).
    int ReadReg(int reg, std::uint8_t& value);
    int WriteReg(int reg, int value);
    int ReadAllRegs();
    int WriteAllRegs();
    void DumpRegs();

    int EnableAdcs(bool on);
    int SetCtrlMode(bool flag, int value);
    int PulseAdcSync();
    int SetDcdcCtrl(int g0, int g1, int g2, int g3);
    int SetAdcPower(int g0, int g1, int g2, int g3);
    int SetAdcCtrlHigh(int g0, int g1, int g2, int g3);
    int SetAdcEnable(unsigned mask16);
    int SetClock50Hz();
    int SetClock60Hz();
    int SetExtIo(bool on);
    int SetRelay(bool on);
    int SetExtOutOverride(int value);
    int SetExtMark(int o1, int o2, int o3, int o4, int send, int flag2, int mark);
    int SetExtMarkSyncM(int o1, int o2, int o3, int o4, int send, int flag2, int mark);
    int SetRegister8(int n);
    int SetGpsReset(bool on);
    int SetGprsIgt(bool on);
    int SetGprsEmerg(bool on);

    std::uint8_t GetFirmwareVersion();
    bool Is60HzClock() const { return m_is60Hz; }
    int GetExtIn(bool& in1, bool& in2, bool& in3, bool& in4);
    bool IsAdcReady();
    bool WaitReady(int mask, int tries);

    // Called with the lock held (by ScanKeypad).
    int SetKeybOut(int value);
    int ReadKeybIn(std::uint8_t& value);

    // The sample-stream gate: run (true) or stop.
    int Spi1(bool on);

    // (column, row) of every key down.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> ScanKeypad();

    // Number of failed accesses of a register self-test (0: access works).
    int TestRegisterAccess();
    bool CheckWrite(int reg, int written, int readBack);

    // Shadow value of a register (tests and diagnostics).
    std::uint8_t Shadow(int reg) const { return m_shadow[reg & 31]; }
    bool IsOpen() const { return m_fd > 0; }
    // Result of the configuration that the constructor ran.
    int ConfigResult() const { return m_configResult; }

private:
    int Transfer(std::uint8_t cmd, std::uint8_t out, std::uint8_t* in);
    int WriteShadow(int reg, int value); // stores and writes
    int SetBits(int reg, int mask, int bits);

    std::mutex m_lock;
    int m_fd = -1;
    std::atomic<int> m_lastResult{0}; // also read by the lock-free WaitReady
    bool m_is60Hz = false;
    const char* m_path;
    std::uint8_t m_shadow[kFpgaRegCount] = {};
    int m_overrideValue = 0;
    bool m_override = false;
    int m_prevSyncMark = 0; // previous written value seen by CheckWrite for 0x0A
    int m_prevMark = 0;     // ... and for 0x0C
    int m_configResult = 0;
};

// The instance; a missing one is noted in the debug log and null returned.
FPGAReg* GetFPGAReg();
// The instance or null, without a word: for callers on boards (or simulated
// set-ups) where none need exist.
FPGAReg* FindFPGAReg();

} // namespace korvalin

#endif
