/*
 * Configures the FPGA, then drives its registers over SPI. The constructor loads the image before
 * it opens the register device. Init waits for the test pattern and fills the shadow from the
 * chip, which must happen before the setters can preserve bits they do not own. Setters go through
 * SetBits or WriteShadow down to WriteReg and Transfer, while input readers refresh their shadow
 * entry first. A method holding the lock must not call another that takes it, so the shared
 * helpers underneath leave locking to their caller.
 */
#include "hw/fpga_reg.h"
#include "core/repeat_report.h"

#include "core/clock.h"
#include "hw/board_ioctl.h"
#include "hw/fpga.h"
#include "hw/sysio.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <wx/log.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#define wxLOG_COMPONENT "hw/fpga_reg"

namespace korvalin {
namespace {

std::atomic<FPGAReg*> gpFPGAReg{nullptr};

const char* const kTraceAcq = "Acq";

constexpr std::uint32_t kSpiSpeedHz = 800000;

// Reduces any nonzero argument to 1, so that a caller's 2 cannot spill into the next line's bit
// when it is shifted: Bit(2) << 1 is 2, not 4.
int Bit(int v) { return v ? 1 : 0; }

} // namespace

FPGAReg* FindFPGAReg() { return gpFPGAReg; }

FPGAReg* GetFPGAReg() {
    FPGAReg* r = gpFPGAReg;
    if (!r)
        wxLogDebug("GetFPGAReg: no FPGA register file");
    return r;
}

FPGAReg::FPGAReg(const char* devicePath, const char* imagePath) : m_path(devicePath) {
    wxLogMessage("Initialize FPGA");
    {
        // The configuration object lives only in this block, so it is gone before the register
        // device is opened.
        FPGA fpga;
        m_configResult = fpga.Configure(hw::kFpgaConfigDevice, imagePath);
        // A failed configuration is not fatal: ConfigResult() keeps the code, and the pause and
        // the open follow in either case.
        if (m_configResult < 0)
            wxLogDebug("FPGA configuration failed (%d); the register file may not answer", m_configResult);
        GetClock().SleepFor(std::chrono::milliseconds(30));
    }
    // Published before the open, so the lookups find this instance even when its device is
    // missing; IsOpen() tells the two cases apart.
    gpFPGAReg = this;

    int fd = sysio::Open(m_path, O_RDWR);
    if (fd < 0) {
        ZEL_LOG_REPEATABLE(wxLOG_Error, "fpga_reg:*** Error: Can not open device %s ErrNo=%d", m_path, errno);
        return;
    }
    m_fd = fd;
    // SPI mode 1: the clock idles low and data is sampled on its falling edge.
    std::uint8_t mode = SPI_MODE_1;
    sysio::Ioctl(m_fd, SPI_IOC_WR_MODE, &mode);
    std::uint8_t bits = 0;
    if (sysio::Ioctl(m_fd, SPI_IOC_RD_MODE, &mode) >= 0 &&
        sysio::Ioctl(m_fd, SPI_IOC_RD_BITS_PER_WORD, &bits) >= 0) {
        std::uint32_t speed = kSpiSpeedHz;
        sysio::Ioctl(m_fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed);
        sysio::Ioctl(m_fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed);
    }
}

FPGAReg::~FPGAReg() {
    if (m_fd > 0)
        sysio::Close(m_fd);
    m_fd = -1;
    FPGAReg* self = this;
    // Clears the global pointer only if it still names this object; an instance published later
    // stays reachable.
    gpFPGAReg.compare_exchange_strong(self, nullptr);
}

// Sends the command byte and the data byte as two segments of one SPI message. The zeroed
// cs_change field keeps the chip selected between them, and the zeroed speed falls back to the
// device's configured maximum. The register's answer arrives while the second byte is clocked out,
// hence rx1. On success the result is the byte count, 2.
int FPGAReg::Transfer(std::uint8_t cmd, std::uint8_t out, std::uint8_t* in) {
    std::uint8_t tx0 = cmd, tx1 = out, rx0 = 0, rx1 = 0;
    struct spi_ioc_transfer xfer[2];
    std::memset(xfer, 0, sizeof xfer);
    xfer[0].tx_buf = reinterpret_cast<std::uintptr_t>(&tx0);
    xfer[0].rx_buf = reinterpret_cast<std::uintptr_t>(&rx0);
    xfer[0].len = 1;
    xfer[0].bits_per_word = 8;
    xfer[1].tx_buf = reinterpret_cast<std::uintptr_t>(&tx1);
    xfer[1].rx_buf = reinterpret_cast<std::uintptr_t>(&rx1);
    xfer[1].len = 1;
    xfer[1].bits_per_word = 8;
    m_lastResult = sysio::Ioctl(m_fd, SPI_IOC_MESSAGE(2), xfer);
    if (in)
        *in = rx1;
    return m_lastResult;
}

// Reading register 0x1D sends 0x5D, then a dummy 0. With the device closed nothing is sent, value
// keeps what it held, and the result is that of the last transfer, or 0 if there was none.
int FPGAReg::ReadReg(int reg, std::uint8_t& value) {
    if (reg < 0 || reg >= kFpgaRegCount) {
        wxLogError("Exception: fpga_reg:%d FPGAReg::ReadReg register %d out of range", __LINE__, reg);
        return -1;
    }
    if (m_fd <= 0)
        return m_lastResult;
    int res = Transfer(static_cast<std::uint8_t>(kFpgaReadCmd + reg), 0, &value);
    if (res < 0)
        ZEL_LOG_REPEATABLE(wxLOG_Error, "Exception: fpga_reg:%d FPGAReg::ReadReg failed", __LINE__);
    return res;
}

int FPGAReg::WriteReg(int reg, int value) {
    if (reg < 0 || reg >= kFpgaRegCount) {
        wxLogError("Exception: fpga_reg:%d FPGAReg::WriteReg register %d out of range", __LINE__, reg);
        return -1;
    }
    if (m_fd <= 0)
        return m_lastResult;
    // Register 0x0D goes out as 0x8D. Only the low byte of value is sent.
    int res = Transfer(static_cast<std::uint8_t>(kFpgaWriteCmd + reg), static_cast<std::uint8_t>(value), nullptr);
    if (res < 0)
        ZEL_LOG_REPEATABLE(wxLOG_Error, "Exception: fpga_reg:%d FPGAReg::WriteReg failed", __LINE__);
    return res;
}

// Overwrites the shadow with what the chip holds, in register order, and stops at the first
// failure, so later entries keep their old values. It takes no lock itself; Init calls it with the
// lock held.
int FPGAReg::ReadAllRegs() {
    int res = m_lastResult;
    for (int r = 0; r < kFpgaRegCount; ++r) {
        res = ReadReg(r, m_shadow[r]);
        if (res < 0) {
            ZEL_LOG_REPEATABLE(wxLOG_Error, "Exception: fpga_reg:%d FPGAReg::ReadAllRegs() Failed!", __LINE__);
            break;
        }
    }
    return res;
}

// Sends the shadow to the chip in register order up to the first failure. It takes no lock either.
int FPGAReg::WriteAllRegs() {
    int res = m_lastResult;
    for (int r = 0; r < kFpgaRegCount; ++r) {
        res = WriteReg(r, m_shadow[r]);
        if (res < 0) {
            ZEL_LOG_REPEATABLE(wxLOG_Error, "Exception: fpga_reg:%d FPGAReg::WriteAllRegs() Failed!", __LINE__);
            break;
        }
    }
    return res;
}

// Prints the shadow without any transfer, so status and input registers show their last value read
// into it, not the present one.
void FPGAReg::DumpRegs() {
    static const struct { int reg; const char* fmt; } kLines[] = {
        {0x00, "FPGA_REG_FPGA_CTRL   = %02x"}, {0x01, "FPGA_REG_FPGA_STATUS = %02x"},
        {0x02, "FPGA_REG_INT_MASK    = %02x"}, {0x03, "FPGA_REG_INT_SRC     = %02x"},
        {0x12, "FPGA_REG_DCDC_CTRL   = %02x"}, {0x13, "FPGA_REG_CLK_DIV     = %02x"},
        {0x14, "FPGA_REG_ADC_CTRL    = %02x"}, {0x16, "FPGA_REG_ADC_ENL     = %02x"},
        {0x17, "FPGA_REG_ADC_ENH     = %02x"}, {0x09, "FPGA_REG_EXT_IN      = %02x"},
        {0x0D, "FPGA_REG_EXT_OUT     = %02x"}, {0x1A, "FPGA_REG_KEYB_IN     = %02x"},
        {0x1B, "FPGA_REG_KEYB_OUT    = %02x"}, {0x1D, "FPGA_REG_FPGA_VER    = %02x"},
        {0x1E, "FPGA_REG_TEST_RD     = %02x"}, {0x1F, "FPGA_REG_TEST_WR     = %02x"},
    };
    for (const auto& l : kLines)
        wxLogMessage(l.fmt, static_cast<int>(m_shadow[l.reg]));
}

// Indexes the shadow before WriteReg tests the range, so reg must already be 0 to 31. The caller
// holds the lock. The shadow keeps the new value even if the transfer fails.
int FPGAReg::WriteShadow(int reg, int value) {
    m_shadow[reg] = static_cast<std::uint8_t>(value);
    return WriteReg(reg, m_shadow[reg]);
}

// Replaces just the bits in mask. With the shadow at 0xC5, mask 0x40 and bits 0, the register
// becomes 0x85.
int FPGAReg::SetBits(int reg, int mask, int bits) {
    std::lock_guard<std::mutex> lock(m_lock);
    return WriteShadow(reg, (m_shadow[reg] & ~mask) | (bits & mask));
}

int FPGAReg::EnableAdcs(bool on) { return SetBits(FPGA_REG_FPGA_CTRL, 0x02, on ? 0x02 : 0); }

// Bits 3 to 5 take value modulo 8 and bit 6 takes the flag: true with 5 gives 0x28 | 0x40 = 0x68.
int FPGAReg::SetCtrlMode(bool flag, int value) {
    return SetBits(FPGA_REG_FPGA_CTRL, 0x78, (flag ? 0x40 : 0) | ((value & 7) << 3));
}

int FPGAReg::PulseAdcSync() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Bit 7 is set only in the byte sent, never in the shadow, so the next setter of this register
    // writes it back as 0.
    m_shadow[FPGA_REG_FPGA_CTRL] &= 0x7F;
    WriteReg(FPGA_REG_FPGA_CTRL, m_shadow[FPGA_REG_FPGA_CTRL] | 0x80);
    return 0;
}

// Each argument owns one bit, g0 the lowest: (1, 0, 1, 0) writes 0x05 into the low half.
int FPGAReg::SetDcdcCtrl(int g0, int g1, int g2, int g3) {
    return SetBits(FPGA_REG_DCDC_CTRL, 0x0F, Bit(g0) | Bit(g1) << 1 | Bit(g2) << 2 | Bit(g3) << 3);
}

int FPGAReg::SetAdcPower(int g0, int g1, int g2, int g3) {
    return SetBits(FPGA_REG_ADC_CTRL, 0x0F, Bit(g0) | Bit(g1) << 1 | Bit(g2) << 2 | Bit(g3) << 3);
}

// Shares its register with SetAdcPower but owns the upper half, and its sense is inverted: a
// nonzero argument clears the bit. (1, 0, 0, 0) gives 0xE0.
int FPGAReg::SetAdcCtrlHigh(int g0, int g1, int g2, int g3) {
    return SetBits(FPGA_REG_ADC_CTRL, 0xF0,
                   (!g0) << 4 | (!g1) << 5 | (!g2) << 6 | (!g3) << 7);
}

// Splits the mask over two registers under one lock: 0x1234 writes 0x34 to the low one, then 0x12
// to the high one.
int FPGAReg::SetAdcEnable(unsigned mask16) {
    std::lock_guard<std::mutex> lock(m_lock);
    WriteShadow(FPGA_REG_ADC_ENL, mask16 & 0xFF);
    return WriteShadow(FPGA_REG_ADC_ENH, (mask16 >> 8) & 0xFF);
}

// Bit 4 of the divider register selects the clock, 0 here and 1 for 60 Hz; m_is60Hz follows it.
int FPGAReg::SetClock50Hz() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_is60Hz = false;
    return WriteShadow(FPGA_REG_CLK_DIV, m_shadow[FPGA_REG_CLK_DIV] & ~0x10);
}

int FPGAReg::SetClock60Hz() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_is60Hz = true;
    return WriteShadow(FPGA_REG_CLK_DIV, m_shadow[FPGA_REG_CLK_DIV] | 0x10);
}

int FPGAReg::SetExtIo(bool on) { return SetBits(FPGA_REG_EXT_OUT, 0x80, on ? 0x80 : 0); }
int FPGAReg::SetRelay(bool on) { return SetBits(FPGA_REG_EXT_OUT, 0x40, on ? 0x40 : 0); }

// Forces the four low outputs. The override stays in force afterwards: SetExtMark then uses this
// value in place of its o1 to o4.
int FPGAReg::SetExtOutOverride(int value) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_override = true;
    m_overrideValue = value;
    return WriteShadow(FPGA_REG_EXT_OUT, (m_shadow[FPGA_REG_EXT_OUT] & 0xF0) | (value & 0x0F));
}

// Writes the mark before the outputs. Bits 6 and 7 come from the shadow, because SetRelay and
// SetExtIo own them. With both set, o1, o3 and send on and no override, the output byte is 0xC0 |
// 0x05 | 0x20 = 0xE5.
int FPGAReg::SetExtMark(int o1, int o2, int o3, int o4, int send, int flag2, int mark) {
    std::lock_guard<std::mutex> lock(m_lock);
    WriteShadow(FPGA_REG_EXT_MARK, mark & 0xFF);
    int outs = m_override ? (m_overrideValue & 0x0F) : (Bit(o1) | Bit(o2) << 1 | Bit(o3) << 2 | Bit(o4) << 3);
    int v = (m_shadow[FPGA_REG_EXT_OUT] & 0xC0) | outs | Bit(flag2) << 4 | Bit(send) << 5;
    return WriteShadow(FPGA_REG_EXT_OUT, v);
}

int FPGAReg::SetExtMarkSyncM(int o1, int o2, int o3, int o4, int send, int flag2, int mark) {
    std::lock_guard<std::mutex> lock(m_lock);
    WriteShadow(FPGA_REG_EXT_MARK_SYNCM, mark & 0xFF);
    // The two upper bits are copied from EXT_OUT's shadow, not from this register's own entry.
    int v = (m_shadow[FPGA_REG_EXT_OUT] & 0xC0) | Bit(o1) | Bit(o2) << 1 | Bit(o3) << 2 | Bit(o4) << 3 |
            Bit(flag2) << 4 | Bit(send) << 5;
    return WriteShadow(FPGA_REG_EXT_OUT_SYNCM, v);
}

int FPGAReg::SetRegister8(int n) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Bit 7 accompanies every nonzero n, and the number is stored less one: 1 gives 0x80, 3 gives
    // 0x82.
    return WriteShadow(FPGA_REG_AUX_CTRL, n == 0 ? 0 : 0x80 + n - 1);
}

int FPGAReg::SetGpsReset(bool on) { return SetBits(FPGA_REG_GPS_GPRS, 0x01, on ? 0x01 : 0); }
int FPGAReg::SetGprsIgt(bool on) { return SetBits(FPGA_REG_GPS_GPRS, 0x02, on ? 0x02 : 0); }
int FPGAReg::SetGprsEmerg(bool on) { return SetBits(FPGA_REG_GPS_GPRS, 0x04, on ? 0x04 : 0); }

// Answers from the shadow, so it is 0 until the registers have been read, as Init does.
std::uint8_t FPGAReg::GetFirmwareVersion() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_shadow[FPGA_REG_FPGA_VER];
}

// Refreshes the shadow entry and unpacks its low four bits: 0x0A means in2 and in4 are on.
int FPGAReg::GetExtIn(bool& in1, bool& in2, bool& in3, bool& in4) {
    std::lock_guard<std::mutex> lock(m_lock);
    int res = ReadReg(FPGA_REG_EXT_IN, m_shadow[FPGA_REG_EXT_IN]);
    std::uint8_t v = m_shadow[FPGA_REG_EXT_IN];
    in1 = v & 1;
    in2 = v & 2;
    in3 = v & 4;
    in4 = v & 8;
    return res;
}

bool FPGAReg::IsAdcReady() {
    std::lock_guard<std::mutex> lock(m_lock);
    ReadReg(FPGA_REG_FPGA_STATUS, m_shadow[FPGA_REG_FPGA_STATUS]);
    // Status bit 4 is active low for this purpose: 0 means ready.
    return (m_shadow[FPGA_REG_FPGA_STATUS] & 0x10) == 0;
}

// Polls until all bits in mask read 0. It runs without the lock, so it reads into a local instead
// of the shadow. There is no pause between reads, so tries bounds their number, not a time.
bool FPGAReg::WaitReady(int mask, int tries) {
    std::uint8_t status = 0, last = 0;
    for (int i = 0; i < tries; ++i) {
        ReadReg(FPGA_REG_FPGA_STATUS, status);
        if ((status & mask) == 0)
            return true;
        last = status;
    }
    ZEL_LOG_REPEATABLE(wxLOG_Error, "*** FPGAReg::WaitReady TIMEOUT 0x%02x 0x%02x", mask, last);
    return false;
}

int FPGAReg::SetKeybOut(int value) { return WriteShadow(FPGA_REG_KEYB_OUT, value); }

int FPGAReg::ReadKeybIn(std::uint8_t& value) {
    int res = ReadReg(FPGA_REG_KEYB_IN, m_shadow[FPGA_REG_KEYB_IN]);
    value = m_shadow[FPGA_REG_KEYB_IN];
    return res;
}

int FPGAReg::Spi1(bool on) {
    wxLogTrace(kTraceAcq, "---- SPI1 FRPGA %s -----", on ? "START" : "STOP");
    std::lock_guard<std::mutex> lock(m_lock);
    // Exactly one of bits 0 and 2 is left set, so both are cleared first: from 0x03, start gives
    // 0x06 and stop gives 0x03.
    return WriteShadow(FPGA_REG_FPGA_CTRL, (m_shadow[FPGA_REG_FPGA_CTRL] & ~0x05) | (on ? 0x04 : 0x01));
}

// The first read decides whether any key is down; only then are the rows driven one at a time.
// Keys and rows are active low.
std::vector<std::pair<std::uint8_t, std::uint8_t>> FPGAReg::ScanKeypad() {
    std::vector<std::pair<std::uint8_t, std::uint8_t>> keys;
    std::lock_guard<std::mutex> lock(m_lock);
    std::uint8_t in = 0;
    ReadKeybIn(in);
    if (in == kFpgaNoKey)
        return keys;
    // Each drive value has a single 0 among its three bits, which selects one row. A read of 0x1B
    // while 5 is driven has bit 2 clear and so yields (2, 1).
    static const struct { int drive; std::uint8_t row; } kRows[] = {{6, 2}, {5, 1}, {3, 0}};
    for (const auto& r : kRows) {
        SetKeybOut(r.drive);
        ReadKeybIn(in);
        if (in == kFpgaNoKey)
            continue;
        for (std::uint8_t col = 0; col < 5; ++col)
            if ((in & (1 << col)) == 0)
                keys.emplace_back(col, r.row);
    }
    // Drives all rows low again, so that the first read of the next scan sees a key in any of
    // them.
    SetKeybOut(0);
    return keys;
}

// Makes 256 reads of the fixed pattern and 256 write and read-back pairs, so the count runs from 0
// to 512. The writes bypass the shadow.
int FPGAReg::TestRegisterAccess() {
    std::lock_guard<std::mutex> lock(m_lock);
    int errors = 0;
    std::uint8_t v = 0;
    for (int i = 0; i < 256; ++i) {
        ReadReg(FPGA_REG_TEST_RD, v);
        if (v != kFpgaTestPattern)
            ++errors;
    }
    for (int w = 0; w < 256; ++w) {
        WriteReg(FPGA_REG_TEST_WR, w);
        // Preset to the complement, so a read that leaves v untouched counts as an error.
        v = static_cast<std::uint8_t>(~w);
        ReadReg(FPGA_REG_TEST_WR, v);
        if (v != w)
            ++errors;
    }
    return errors;
}

// For the two mark registers the previous mark is accepted as well as the new one, and a mismatch
// is only logged. After 0x03 then 0x04, a read of either passes silently.
bool FPGAReg::CheckWrite(int reg, int written, int readBack) {
    if (reg == FPGA_REG_EXT_MARK_SYNCM || reg == FPGA_REG_EXT_MARK) {
        int& prev = reg == FPGA_REG_EXT_MARK ? m_prevMark : m_prevSyncMark;
        if (readBack != written && readBack != prev) {
            if (reg == FPGA_REG_EXT_MARK)
                wxLogDebug("Read %02Xh EXT_MARK(%02Xh or %02Xh expected) from register %02Xh",
                           readBack, prev, written, reg);
            else
                wxLogDebug("Read %02Xh EXT_MARK_SYNCM(%02Xh or %02Xh expected) from register %02Xh",
                           readBack, prev, written, reg);
        }
        prev = written;
        return true;
    }
    // Bits left out of the comparison are expected to read 0: writing 0x82 to FPGA_CTRL expects
    // 0x02, and 0xE5 to EXT_OUT_SYNCM expects 0x25.
    int expect = written;
    if (reg == FPGA_REG_FPGA_CTRL || reg == FPGA_REG_EXT_OUT)
        expect &= 0x7F;
    else if (reg == FPGA_REG_EXT_OUT_SYNCM)
        expect &= 0x3F;
    if (readBack == expect)
        return true;
    wxLogDebug("Read %02Xh (%02Xh expected) from register %02Xh", readBack, expect, reg);
    return false;
}

int FPGAReg::Init(bool powerDown) {
    {
        // This block ends before the version is fetched, because GetFirmwareVersion and
        // SetDcdcCtrl take the same non-recursive lock.
        std::lock_guard<std::mutex> lock(m_lock);
        bool ok = false;
        // Ten tries with 100 ms after each failure, so about a second at most; a timeout is logged
        // and the start continues.
        for (int i = 0; i < 10 && !ok; ++i) {
            std::uint8_t v = 0;
            ReadReg(FPGA_REG_TEST_RD, v);
            ok = v == kFpgaTestPattern;
            if (!ok)
                GetClock().SleepFor(std::chrono::milliseconds(100));
        }
        if (!ok)
            wxLogError("FPGAReg::Init timeout");
        ReadAllRegs();
    }
    int version = GetFirmwareVersion();
    wxLogDebug("FPGA firmware version: %d", version);
    // The length of the line as the terminal shows it, its newline included.
    const wxString line = wxString::Format("FPGA firmware version: %d", version);
    wxLogMessage("%s", line);
    // Version 7 makes a line of 24 characters, so the result is 25. With powerDown the result is
    // that of the register write instead.
    const int printed = static_cast<int>(line.length()) + 1;
    if (powerDown)
        return SetDcdcCtrl(0, 0, 0, 0);
    return printed;
}

} // namespace korvalin
