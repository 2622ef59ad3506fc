/*
 * Drives the relays of one board over SPI, with short coil pulses to switch them and a sense
 * register to read them back. Callers first mark what they want in the per-position flags; Apply
 * then pulses the relays whose last read state differs, and reads the whole matrix so that the
 * flags are right for the next call. All register traffic goes through Message, which also waits
 * out a settling time left over from the previous access. The drivers' timing hangs on the moment
 * register 0 was last written, which WriteReg records and HoldDrivers measures from. Relay faults
 * go to the hardware log, limited per relay.
 */
#include "devices/relay_board.h"
#include "core/repeat_report.h"

#include "core/clock.h"
#include "hw/hw_log.h"
#include "hw/sysio.h"

#include <linux/spi/spidev.h>
#include <wx/debug.h>
#include <wx/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#define wxLOG_COMPONENT "devices/relay_board"

namespace korvalin {

namespace {

// The fixed part of the boards' article number; the variant follows it.
constexpr const char* kArticlePrefix = "740200";
// Source type of measuring-log rows raised by the switch.
constexpr int kLogSourceSwitch = 8;

void SleepUs(unsigned us)
{
    if (us > 0)
        GetClock().SleepFor(std::chrono::microseconds(us));
}

} // namespace

// The board starts as not working, and stays so until DetectBoard has passed. When the device
// cannot be opened, fd stays negative and each later transfer fails with -EBADF, so the object can
// still be used without checks by its callers.
RelayBoard::RelayBoard(const wchar_t* name, Device* parent, const std::string& path, int index)
    : Device(name, parent), devicePath(path), boardIndex(index)
{
    std::memset(flags, 0, sizeof flags);
    std::memset(errorCounts, 0, sizeof errorCounts);
    installed = 0;
    state = kNotWorking;
    fd = sysio::Open(devicePath, O_RDWR);
    if (fd < 0) {
        ZEL_LOG_REPEATABLE(wxLOG_Error, "relay_board:*** Error: Can not open device %s ErrNo=%d", devicePath.c_str(), errno);
        return;
    }
    std::uint8_t mode = SPI_MODE_1;
    std::uint8_t bits = 0;
    sysio::Ioctl(fd, SPI_IOC_WR_MODE, &mode);
    const bool modeRead = sysio::Ioctl(fd, SPI_IOC_RD_MODE, &mode) >= 0;
    const bool bitsRead = sysio::Ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, &bits) >= 0;
    // The speed is set only once the driver has answered both reads; otherwise the device keeps
    // its own setting.
    if (modeRead && bitsRead) {
        std::uint32_t speed = kSpeedHz;
        if (sysio::Ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0)
            wxLogError("can't set max speed hz");
        sysio::Ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed);
    }
}

RelayBoard::~RelayBoard()
{
    if (fd >= 0)
        sysio::Close(fd);
}

// --- Positions ----------------------------------------------------------------

int RelayBoard::Position(int row, int column)
{
    if (row < 1 || row > kRows || column < 0 || column >= kColumns) {
        wxLogError("Position (%d, %d) outside matrix!", row, column);
        return 0;
    }
    // Rows count from 1 and columns from 0, so row 3 of column 0 is position 3 and position 0 is
    // free to mean an error. Flags and error counts are indexed with position - 1.
    const int pos = row + kRows * column;
    if (pos > kPositions) {
        wxLogError("Position (%d) outside matrix!", pos);
        return 0;
    }
    return pos;
}

bool RelayBoard::ValidPosition(int position) const
{
    if (position < 1 || position > kPositions) {
        wxLogError("Position (%d) outside matrix!", position);
        return false;
    }
    return true;
}

// Takes each relay as mounted and working, wanted off and with its state unknown, so the next
// Apply pulses them all off. Only memory changes; the general registers' copies are set to all
// ones without a write to the board.
void RelayBoard::ResetFlags()
{
    std::memset(flags, kCoilCurrent | kMounted, sizeof flags);
    boost = 0;
    gp16 = 0xFFFF;
    gp10 = 0x3FF;
}

// Only the flag changes; the relay moves at the next Apply. With clearStatus the read state is
// forgotten too, which makes Apply pulse the relay even if it was last read as on.
void RelayBoard::SetWanted(int position, bool clearStatus)
{
    if (!ValidPosition(position))
        return;
    flags[position - 1] |= kWantedOn;
    if (clearStatus)
        ClearStatus(position);
}

void RelayBoard::ClearWanted(int position, bool clearStatus)
{
    if (!ValidPosition(position))
        return;
    flags[position - 1] &= static_cast<std::uint8_t>(~kWantedOn);
    if (clearStatus)
        ClearStatus(position);
}

void RelayBoard::ClearStatus(int position)
{
    wxASSERT_MSG(position - 1 >= 0 && position - 1 < kPositions, "pos - 1 >= 0 && pos - 1 < 175");
    if (position < 1 || position > kPositions)
        return;
    flags[position - 1] &= static_cast<std::uint8_t>(~(kReadOff | kReadOn));
}

void RelayBoard::SetMounted(int position)
{
    if (!ValidPosition(position))
        return;
    flags[position - 1] = static_cast<std::uint8_t>((flags[position - 1] & ~(kReadOff | kReadOn)) | kMounted);
}

// Apply passes over a position without the mounted flag, while its wanted flag is kept for when it
// is mounted again. The matrix read still covers it.
void RelayBoard::SetDisabled(int position)
{
    if (!ValidPosition(position))
        return;
    flags[position - 1] &= static_cast<std::uint8_t>(~kMounted);
}

void RelayBoard::SetRelay(int row, int column, bool on)
{
    const int pos = Position(row, column);
    if (pos == 0)
        return;
    if (on)
        SetWanted(pos, false);
    else
        ClearWanted(pos, false);
}

// The read state is kept, so the next Apply pulses only the relays that are not already known to
// be where they are wanted.
void RelayBoard::SetAllWanted(bool on)
{
    for (int p = 1; p <= kPositions; ++p) {
        if (on)
            flags[p - 1] |= kWantedOn;
        else
            flags[p - 1] &= static_cast<std::uint8_t>(~kWantedOn);
    }
}

// --- Registers ----------------------------------------------------------------

int RelayBoard::Message(std::uint8_t cmd, const std::uint8_t* tx, std::uint8_t* rx, int nBytes)
{
    // The command byte and the data go out as two transfers of one SPI message, which keeps the
    // chip selected between them; as two separate calls the data would lose its command.
    spi_ioc_transfer tr[2];
    std::memset(tr, 0, sizeof tr);
    tr[0].tx_buf = reinterpret_cast<uintptr_t>(&cmd);
    tr[0].len = 1;
    tr[0].bits_per_word = 8;
    tr[1].tx_buf = reinterpret_cast<uintptr_t>(tx);
    tr[1].rx_buf = reinterpret_cast<uintptr_t>(rx);
    tr[1].len = static_cast<std::uint32_t>(nBytes);
    tr[1].bits_per_word = 8;
    // ReadStatusMatrix leaves its last settling time here instead of sleeping through it. It is
    // served once, before the next transfer, and a default time point means that nothing is owed.
    if (quietUntil != Clock::TimePoint{}) {
        GetClock().SleepUntil(quietUntil);
        quietUntil = {};
    }
    return lastResult = fd < 0 ? -EBADF : sysio::Ioctl(fd, SPI_IOC_MESSAGE(2), tr);
}

// Waits until the given time has passed since the last write of register 0, not from now on. If
// 400 us of a 1500 us hold went by in transfers, only 1100 us are slept.
void RelayBoard::HoldDrivers(unsigned us)
{
    Clock& clock = GetClock();
    const Clock::TimePoint until = Clock::Later(driversWritten, std::chrono::microseconds(us));
    if (clock.Now() < until)
        clock.SleepUntil(until);
}

// The caller's data is left untouched when the read fails, which is why callers preset their
// buffers.
int RelayBoard::ReadReg(int reg, std::uint8_t* data, int nBytes)
{
    std::uint8_t writedata[4] = {0, 0, 0, 0};
    wxASSERT_MSG(nBytes <= static_cast<int>(sizeof(writedata)), "n_bytes <= sizeof(writedata)");
    if (nBytes > static_cast<int>(sizeof(writedata)) || nBytes < 1)
        return lastResult = -EINVAL;
    std::uint8_t readdata[4] = {0, 0, 0, 0};
    // The register number sits in bits 2 to 5, with 0x40 for a read and 0x80 for a write: register
    // 12 is read with 0x70 and written with 0xB0.
    if (Message(static_cast<std::uint8_t>(((reg & 0x0F) << 2) | 0x40), writedata, readdata, nBytes) < 0) {
        wxLogError("Exception: relay_board.cpp:%d RelayBoard::ReadReg failed", __LINE__);
        return lastResult;
    }
    std::memcpy(data, readdata, static_cast<size_t>(nBytes));
    return lastResult;
}

int RelayBoard::WriteReg(int reg, const std::uint8_t* data, int nBytes)
{
    std::uint8_t writedata[4] = {0, 0, 0, 0};
    wxASSERT_MSG(nBytes <= static_cast<int>(sizeof(writedata)), "n_bytes <= sizeof(writedata)");
    if (nBytes > static_cast<int>(sizeof(writedata)) || nBytes < 1)
        return lastResult = -EINVAL;
    std::memcpy(writedata, data, static_cast<size_t>(nBytes));
    if (Message(static_cast<std::uint8_t>(((reg & 0x0F) << 2) | 0x80), writedata, nullptr, nBytes) < 0)
        wxLogError("Exception: relay_board.cpp:%d RelayBoard::WriteReg failed", __LINE__);
    // Register 0 holds the driver lines, so its writes are the reference point for HoldDrivers.
    // The time is taken after the transfer, when the new levels are out.
    if (reg == 0)
        driversWritten = GetClock().Now();
    return lastResult;
}

// The row takes three bits of the first byte, and 22 column bits follow with the lowest byte
// first. Column 17 alone is mask 0x20000 and is sent as 0, 0, 0x02.
int RelayBoard::SetRowColEn(int driverRow, std::uint32_t columnMask)
{
    const std::uint8_t data[4] = {static_cast<std::uint8_t>(driverRow & 7), static_cast<std::uint8_t>(columnMask & 0xFF),
                                  static_cast<std::uint8_t>((columnMask >> 8) & 0xFF),
                                  static_cast<std::uint8_t>((columnMask >> 16) & 0x3F)};
    const int r = WriteReg(2, data, 4);
    if (r < 0)
        wxLogError("Exception: relay_board.cpp:%d RelayBoard::SetRowColEn failed", __LINE__);
    return r;
}

// Switches the driver lines in steps, one register write per change, and reads the register back
// at the end. setDirection counts only when switching on. Returns 0, a negative transfer result,
// or -1 when the value read back differs.
int RelayBoard::SetRelayDrivers(bool on, bool setDirection)
{
    auto failed = [](int r) {
        wxLogError("Exception: relay_board.cpp:%d RelayBoard::SetRelayDrivers failed", __LINE__);
        return r;
    };
    std::uint8_t rd = 0;
    int r = ReadReg(0, &rd, 1);
    if (r < 0)
        return failed(r);
    std::uint8_t v = 0;
    auto write = [&]() { return WriteReg(0, &v, 1); };
    if (on) {
        // Direction comes first, then enable, then fire, so that the pulse begins with the other
        // lines already in place.
        v = static_cast<std::uint8_t>(boost | (setDirection ? kSetDirection : kResetDirection));
        if ((r = write()) < 0)
            return failed(r);
        v |= kEnable;
        if ((r = write()) < 0)
            return failed(r);
        v |= kFire;
        if ((r = write()) < 0)
            return failed(r);
    } else {
        // Drivers already off cost one read and no waiting, which matters because Pulse asks for
        // off both before and after each pulse.
        if (!(rd & (kEnable | kFire)))
            return 0;
        v = rd;
        if (v & kBoost) {
            v &= static_cast<std::uint8_t>(~kBoost);
            if ((r = write()) < 0)
                return failed(r);
        }
        // The boost discharges for 100 us before the fire line drops; without
        // a boost the last change was the fire edge itself, long past.
        HoldDrivers(100);
        v &= static_cast<std::uint8_t>(~kFire);
        if ((r = write()) < 0)
            return failed(r);
        // Enable and direction stay up for 1500 us after the fire line has dropped; only then is
        // the whole register cleared.
        HoldDrivers(1500);
        v = 0;
        if ((r = write()) < 0)
            return failed(r);
    }
    if ((r = ReadReg(0, &rd, 1)) < 0)
        return failed(r);
    if (rd != v) {
        wxLogError("Exception: relay_board.cpp:%d RelayBoard::SetRelayDrivers failed! wr_data != rd_data",
                   __LINE__);
        return -1;
    }
    return 0;
}

// Sends one pulse through the coils of one driver row, chosen by the column mask. Row and columns
// are changed only with the drivers off. The result is non-zero when the sense register showed
// coil current.
int RelayBoard::Pulse(int driverRow, std::uint32_t mask, bool setDirection)
{
    SetRelayDrivers(false, setDirection);
    SetRowColEn(driverRow, mask);
    SetRelayDrivers(true, setDirection);
    // The coil pulse runs from the fire edge, the drivers' last write.
    HoldDrivers(extraPulseUs + kCoilPulseUs);
    std::uint8_t sense = 0;
    // The sense must be read before the drivers go off, because it reports the current of the
    // running pulse.
    ReadReg(1, &sense, 1);
    SetRelayDrivers(false, setDirection);
    SetRowColEn(0, 0);
    if (setDirection && !(sense & 0x04)) {
        wxLogError("Switch relay: No current. row_en=0x%02x, col_en=0x%05x, drive to %s, byte_sense = %0x",
                   driverRow, mask, "ON", sense);
        if (sense & 0x30)
            wxLogError("Switch relay: Column driver voltage higher than expected. row_en=0x%02x, col_en=0x%05x, "
                       "drive to %s, byte_sense = %0x",
                       driverRow, mask, "ON", sense);
    }
    // For the off direction both bits of 0x18 must be set: a sense of 0x1C passes, while 0x0C is
    // logged as a low column voltage.
    if (!setDirection && (sense & 0x18) != 0x18)
        wxLogError("**Driver error. Column driver voltage low. row_en=0x%02x, col_en=0x%05x, drive to %s, "
                   "byte_sense = %0x",
                   driverRow, mask, "OFF", sense);
    return sense & 0x04;
}

// --- Presence, information -----------------------------------------------------

void RelayBoard::DetectBoard()
{
    // A node that did not open answers nothing: not present, without 256
    // failed transfers on the error stream.
    int errors = fd < 0 ? 256 : 0;
    // Register 4 gives back what was written to it. The XOR still runs through all 256 byte
    // values, only in another order, and a single mismatch is enough to count the board as absent.
    for (int i = 0; i < 256 && fd >= 0; ++i) {
        const std::uint8_t w = static_cast<std::uint8_t>(i ^ 0xAD);
        std::uint8_t r = 0;
        if (WriteReg(4, &w, 1) < 0 || ReadReg(4, &r, 1) < 0 || r != w)
            ++errors;
    }
    installed = errors == 0 ? 1 : 0;
    state = errors == 0 ? kWorking : kNotWorking;
}

// Counts echo errors on register 4 as DetectBoard does, but leaves the board's installed flag and
// state alone.
int RelayBoard::SpiTest()
{
    int errors = 0;
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t w = static_cast<std::uint8_t>(i);
        std::uint8_t r = 0;
        if (WriteReg(4, &w, 1) < 0 || ReadReg(4, &r, 1) < 0 || r != w)
            ++errors;
    }
    wxLogMessage("SPI-Test: %d errors of %d read/wrings", errors, 256);
    return errors;
}

void RelayBoard::PrintVersion()
{
    std::uint8_t v = 0;
    ReadReg(15, &v, 1);
    // One byte carries both versions: 0x45 is hardware version 1 and CPLD version 5. A failed read
    // prints zeros.
    wxLogMessage("HW version   : %d (%d expected)", v >> 6, 1);
    wxLogMessage("CPLD-version : %d", v & 0x3F);
}

// Reading a byte takes a fixed sequence: the address with 0x10 goes to register 12, the busy bit
// 0x40 must be clear, a second status read must show 0x80, and only then does register 13 hold the
// value.
bool RelayBoard::ReadInfoByte(int address, std::uint8_t& value)
{
    const std::uint8_t ctrl = static_cast<std::uint8_t>((address & 7) | 0x10);
    std::uint8_t st = 0;
    if (WriteReg(12, &ctrl, 1) < 0 || ReadReg(12, &st, 1) < 0)
        return false;
    if (st & 0x40) {
        wxLogError("ERROR: Can't read from flash, busy!");
        return false;
    }
    if (ReadReg(12, &st, 1) < 0)
        return false;
    if (!(st & 0x80)) {
        wxLogError("ERROR: Can't read from flash!");
        return false;
    }
    return ReadReg(13, &value, 1) >= 0;
}

void RelayBoard::ReadInfo()
{
    // A byte that cannot be read counts as 0: the line then shows a blank
    // board rather than the previous board's identity.
    std::uint8_t b[4];
    for (int a = 0; a < 4; ++a)
        if (!ReadInfoByte(a, b[a]))
            b[a] = 0;
    variant = b[0];
    revision = b[1];
    // The serial number is stored with its high byte first: bytes 1 and 44 give 300. WriteInfo
    // uses the same layout, so the two must change together.
    serialNumber = static_cast<std::uint16_t>(b[2] * 256 + b[3]);
}

bool RelayBoard::WriteInfo()
{
    const std::uint8_t bytes[4] = {variant, revision, static_cast<std::uint8_t>(serialNumber >> 8),
                                   static_cast<std::uint8_t>(serialNumber & 0xFF)};
    for (int a = 0; a < 4; ++a) {
        std::uint8_t st = 0;
        if (ReadReg(12, &st, 1) < 0)
            return false;
        if (st & 0x40) {
            wxLogError("ERROR: Can't write to flash, busy!");
            return false;
        }
        const std::uint8_t ctrl = static_cast<std::uint8_t>((a & 7) | 0x20);
        // The value has to be in register 13 before register 12 gets the address with the write
        // bit 0x20. A failure part way leaves the bytes already sent in place.
        if (WriteReg(13, &bytes[a], 1) < 0 || WriteReg(12, &ctrl, 1) < 0)
            return false;
    }
    return true;
}

// Sends two command codes to register 12, the second only after the busy bit of the first has
// cleared. Each wait polls up to 20 times at 100 ms, so about two seconds pass before it gives up
// and returns false.
bool RelayBoard::InfoCommand()
{
    auto waitReady = [this] {
        for (int i = 0; i < 20; ++i) {
            std::uint8_t st = 0;
            if (ReadReg(12, &st, 1) < 0)
                return false;
            if (!(st & 0x40))
                return true;
            SleepUs(100000);
        }
        return false;
    };
    const std::uint8_t first = 0x08;
    const std::uint8_t second = 0x0C;
    return WriteReg(12, &first, 1) >= 0 && waitReady() && WriteReg(12, &second, 1) >= 0 && waitReady();
}

bool RelayBoard::ReadGeneral(std::uint32_t& value)
{
    std::uint8_t b[4] = {0, 0, 0, 0};
    if (ReadReg(6, b, 4) < 0)
        return false;
    // The lowest byte comes first. The low 10 bits go to gp10 and the next 16 to gp16: 0x00000C01
    // gives gp10 = 1 and gp16 = 3. Refreshing these copies lets a later write of one field keep
    // the other.
    value = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    gp10 = static_cast<std::uint16_t>(value & 0x3FF);
    gp16 = static_cast<std::uint16_t>((value >> 10) & 0xFFFF);
    return true;
}

// Both fields share register 6, so the write is put together from the new 10 bits and the
// remembered 16. WriteGeneral16 changes its own copy and then comes through here.
int RelayBoard::WriteGeneral10(unsigned value)
{
    gp10 = static_cast<std::uint16_t>(value & 0x3FF);
    const std::uint32_t v = std::uint32_t(gp16) << 10 | gp10;
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    return WriteReg(6, b, 4);
}

int RelayBoard::WriteGeneral16(unsigned value)
{
    gp16 = static_cast<std::uint16_t>(value & 0xFFFF);
    return WriteGeneral10(gp10);
}

// Repeats the same register value without any pause, so the counts set the length of the on and
// off times through the duration of the transfers. At least one off write is needed to release the
// drivers.
int RelayBoard::PulseTrain(int onCount, int offCount)
{
    const std::uint8_t on = kEnable | kFire;
    const std::uint8_t off = 0;
    for (int i = 0; i < onCount; ++i) {
        const int r = WriteReg(0, &on, 1);
        if (r < 0) {
            wxLogError("Exception: relay_board.cpp:%d RelayBoard::SetRelayDrivers failed", __LINE__);
            return r;
        }
    }
    for (int i = 0; i < offCount; ++i) {
        const int r = WriteReg(0, &off, 1);
        if (r < 0) {
            wxLogError("Exception: relay_board.cpp:%d RelayBoard::SetRelayDrivers failed", __LINE__);
            return r;
        }
    }
    return 0;
}

void RelayBoard::SleepMicroseconds(unsigned us) { SleepUs(us); }

void RelayBoard::DiagnosticPulse(int driverRow, std::uint32_t mask, bool setDirection)
{
    SetRelayDrivers(false, setDirection);
    SetRowColEn(driverRow, mask);
    SetRelayDrivers(true, setDirection);
    // The coil stays driven during this loop, so the pulse lasts over ten seconds, with the third
    // byte of the sense register logged once a second.
    for (int i = 0; i < 10; ++i) {
        SleepUs(1000000);
        std::uint8_t b[3] = {0, 0, 0};
        ReadReg(1, b, 3);
        wxLogMessage("Status = 0x%x", b[2]);
    }
    SleepUs(kCoilPulseUs);
    SetRelayDrivers(false, setDirection);
    SleepUs(1500);
    SetRowColEn(driverRow, 0);
}

// Switches one relay, or four that lie 8 positions apart, in a single pulse: position 5 with four
// takes 5, 13, 21 and 29. The flags for the read state are not updated here. Returns -1 for a
// position outside the matrix, else the result of Pulse.
int RelayBoard::SwitchNow(int position, bool on, bool four)
{
    const int count = four ? 4 : 1;
    // Checking the first and the last position covers those between them.
    if (!ValidPosition(position) || !ValidPosition(position + 8 * (count - 1)))
        return -1;
    std::uint32_t mask = 0;
    for (int k = 0; k < count; ++k) {
        const int p = position + 8 * k;
        if (on)
            SetWanted(p, false);
        else
            ClearWanted(p, false);
        mask |= 1u << DriverColumn(p);
    }
    return Pulse(DriverRow(position), mask, on);
}

void RelayBoard::PositionToAddress(int position, int& row, int& column)
{
    row = RowOf(position);
    column = ColumnOf(position);
}

void RelayBoard::PrintMatrix(bool driverMatrix)
{
    wxLogMessage("%c=Relay disabled. %c=Unknown state. %c=Incorrect state. ", 'd', 'x', 'E');
    wxLogMessage("%c=Relay mounted. %c=Relay ON. %c=Relay OFF. ", '0', '1', '0');
    const int rows = driverMatrix ? kDriverRows : kRows;
    const int cols = driverMatrix ? kDriverColumns : kColumns;
    // The same positions can be laid out by driver rows and columns or by the relay matrix; cells
    // beyond the last position are printed as blanks.
    auto positionAt = [&](int r, int c) { return driverMatrix ? r + kDriverRows * c + 1 : r + 1 + kRows * c; };
    wxLogMessage("Set matrix");
    for (int r = 0; r < rows; ++r) {
        std::string line;
        for (int c = 0; c < cols; ++c) {
            const int p = positionAt(r, c);
            char ch = ' ';
            if (p <= kPositions)
                ch = !(flags[p - 1] & kMounted) ? 'd' : (flags[p - 1] & kWantedOn) ? '1' : '0';
            line += ch;
        }
        wxLogMessage("%s", line.c_str());
    }
    wxLogMessage("Status matrix (kontroll matris)    Error matrix");
    for (int r = 0; r < rows; ++r) {
        std::string line;
        for (int c = 0; c < cols; ++c) {
            const int p = positionAt(r, c);
            char ch = ' ';
            if (p <= kPositions)
                ch = (flags[p - 1] & kReadOn) ? '1' : (flags[p - 1] & kReadOff) ? '0' : 'x';
            line += ch;
        }
        line += "    ";
        for (int c = 0; c < cols; ++c) {
            const int p = positionAt(r, c);
            line += p <= kPositions ? ((flags[p - 1] & kError) ? 'E' : '_') : ' ';
        }
        wxLogMessage("%s", line.c_str());
    }
}

std::string RelayBoard::ArticleNumber() const
{
    char buf[16];
    // The variant is padded to two digits, so variant 5 gives "74020005".
    std::snprintf(buf, sizeof buf, "%s%02d", kArticlePrefix, variant);
    return buf;
}

void RelayBoard::PrintInfo()
{
    wxLogMessage("Relay Board #%d:  %s Rev: %d Snr: %d", boardIndex + 1, ArticleNumber().c_str(), revision,
                 serialNumber);
}

// --- Coil test, driving, read-back ------------------------------------------------

int RelayBoard::TestCoils()
{
    // Each relay is pulsed on and off again, and the current seen during the on pulse decides
    // whether it counts as mounted. The test therefore discards any earlier setting: all relays
    // end up wanted off.
    for (int pos = 1; pos <= kPositions; ++pos) {
        const std::uint32_t mask = 1u << DriverColumn(pos);
        if (Pulse(DriverRow(pos), mask, true)) {
            flags[pos - 1] |= kCoilCurrent;
            SetMounted(pos);
        } else {
            flags[pos - 1] &= static_cast<std::uint8_t>(~kCoilCurrent);
            SetDisabled(pos);
            ReportRelayError(pos, "Relay error no current through the coil");
        }
        Pulse(DriverRow(pos), mask, false);
        ClearWanted(pos, false);
    }
    // The pulses have moved the relays without updating their read state, so the matrix is read
    // once more before Apply relies on it.
    ReadStatusMatrix();
    return 0;
}

// Brings the relays to their wanted state. It returns 0 in any case; a relay that did not follow
// shows up in the flags and in the log through the final matrix read.
int RelayBoard::Apply()
{
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass releases and the second sets, so no new connection is closed while an old
        // one that should go is still waiting for its pulse.
        const bool set = pass == 1;
        for (int row = 0; row < kDriverRows; ++row) {
            std::uint32_t mask = 0;
            int collected = 0;
            for (int col = 0; col < kDriverColumns; ++col) {
                const int pos = row + kDriverRows * col + 1;
                if (pos > kPositions)
                    continue;
                const std::uint8_t f = flags[pos - 1];
                if (!(f & kMounted))
                    continue;
                // A relay whose state is unknown has neither read flag and is therefore pulsed in
                // the direction it is wanted.
                const bool need = set ? ((f & kWantedOn) && !(f & kReadOn)) : (!(f & kWantedOn) && !(f & kReadOff));
                if (!need)
                    continue;
                mask |= 1u << col;
                // At most four coils share a pulse. Six relays to change in one row give a pulse
                // of four and, after the loop, one of two.
                if (++collected == 4) {
                    Pulse(row, mask, set);
                    mask = 0;
                    collected = 0;
                }
            }
            if (collected > 0)
                Pulse(row, mask, set);
        }
    }
    ReadStatusMatrix();
    return 0;
}

// Reads up to 11 times to give the sense lines time to reach the expected pattern. When they
// don't, the last reading is handed on and Evaluate decides what it means.
int RelayBoard::ReadSense(std::uint8_t expected, std::uint8_t& sense)
{
    int r = 0;
    for (int i = 0; i < 11; ++i) {
        r = ReadReg(1, &sense, 1);
        if (r >= 0 && (sense & 0x38) == expected)
            break;
    }
    return r;
}

// Judges a relay from its sense bits at two driver settings: 0x00 then 0x30 is off, 0x20 then 0x38
// is on, and other pairs are unknown. An unknown relay is reported but gets no error flag, and
// since both read flags stay clear, the next Apply pulses it again.
std::uint8_t RelayBoard::Evaluate(int position, std::uint8_t b, std::uint8_t c, const char* const texts[3],
                                  int* reports)
{
    std::uint8_t f = static_cast<std::uint8_t>(flags[position - 1] & ~(kError | kReadOff | kReadOn));
    const bool wantOn = f & kWantedOn;
    const char* text = nullptr;
    if ((b & 0x38) == 0x00 && (c & 0x38) == 0x30) {
        f |= kReadOff;
        if (wantOn) {
            f |= kError;
            text = texts[0];
        }
    } else if ((b & 0x38) == 0x20 && (c & 0x38) == 0x38) {
        f |= kReadOn;
        if (!wantOn) {
            f |= kError;
            text = texts[1];
        }
    } else {
        text = texts[2];
    }
    flags[position - 1] = f;
    if (text) {
        // The logged value packs the first sense byte lowest, then the second, then the new flags:
        // 0x20 and 0x38 end in 3820.
        ReportRelayErrorExtended(position, text, unsigned(b) | unsigned(c) << 8 | unsigned(f) << 16);
        if (reports)
            ++*reports;
    }
    return f;
}

// Reads all relays at one driver setting and then at the other, so the driver register changes
// only between passes and not for each relay. Returns the number of relays that were reported.
int RelayBoard::ReadStatusMatrix()
{
    static const char* const texts[3] = {"Relay expected ON - is OFF", "Relay expected OFF - is ON",
                                         "Relay unknown state"};
    std::uint8_t sense[2][kPositions];
    for (int pass = 0; pass < 2; ++pass) {
        std::uint8_t v = pass == 0 ? 0x38 : 0x3C;
        WriteReg(0, &v, 1);
        HoldDrivers(14);
        for (int k = 0; k < kPositions; ++k) {
            // The column mask is sent only when a new column begins. For the other rows a one-byte
            // write changes the row and leaves the columns as they are.
            if (k % kDriverRows == 0) {
                SetRowColEn(0, 1u << (k / kDriverRows));
            } else {
                const std::uint8_t row = static_cast<std::uint8_t>(k % kDriverRows);
                WriteReg(2, &row, 1);
            }
            const bool on = flags[k] & kWantedOn;
            const std::uint8_t expected = pass == 0 ? (on ? 0x20 : 0x00) : (on ? 0x38 : 0x30);
            // Zeroed first, so that a failed transfer is judged as a reading of 0 and not as
            // leftover memory.
            sense[pass][k] = 0;
            ReadSense(expected, sense[pass][k]);
        }
        v = 0;
        WriteReg(0, &v, 1);
        // Between the passes the drivers settle before the next sense level;
        // after the last one, before the board's next access, whenever that comes.
        if (pass == 0)
            HoldDrivers(14);
        else
            quietUntil = Clock::Later(driversWritten, std::chrono::microseconds(14));
    }
    int reports = 0;
    for (int k = 0; k < kPositions; ++k)
        Evaluate(k + 1, sense[0][k], sense[1][k], texts, &reports);
    return reports;
}

bool RelayBoard::ReadRelayStatus(int position, std::uint8_t& out)
{
    static const char* const texts[3] = {"(C) Relay expected ON - is off ", "(C) Relay expected OFF - is on",
                                         "(C) Relay unknown state"};
    // Position 1 shares its driver cell with the column select of the
    // matrix read and cannot be read on its own.
    if (position < 2 || position > kPositions)
        return false;
    // Unlike the matrix read, the relay's own driver row is selected together with its column, and
    // both driver settings are run through for this one relay.
    const int row = DriverRow(position);
    SetRowColEn(row, 1u << DriverColumn(position));
    const bool on = flags[position - 1] & kWantedOn;
    auto write0 = [this](std::uint8_t v) {
        WriteReg(0, &v, 1);
        HoldDrivers(14);
    };
    std::uint8_t b = 0;
    std::uint8_t c = 0;
    write0(0x38);
    ReadSense(on ? 0x20 : 0x00, b);
    // Bit 0x08 is taken away before 0x3C sets it again together with 0x04, and each of these
    // levels gets its 14 us to settle.
    write0(0x30);
    write0(0x3C);
    ReadSense(on ? 0x38 : 0x30, c);
    write0(0x34);
    const std::uint8_t zero = 0;
    WriteReg(0, &zero, 1);
    SetRowColEn(row, 0);
    out = Evaluate(position, b, c, texts, nullptr);
    return true;
}

bool RelayBoard::ReadRelayStatusAt(int row, int column, std::uint8_t& out)
{
    // Bounds are checked here and not through Position, which would log an error. Outside the
    // matrix out becomes 0; for row 1, column 0 the call also returns false but leaves out as it
    // was.
    if (row < 1 || row > kRows || column < 0 || column >= kColumns || row + kRows * column > kPositions) {
        out = 0;
        return false;
    }
    return ReadRelayStatus(row + kRows * column, out);
}

// --- Reports, description ---------------------------------------------------------

void RelayBoard::ReportRelayError(int position, const char* text)
{
    const int row = RowOf(position);
    const int col = ColumnOf(position);
    wxLogDebug("*** Relay error B%d [%d,%d] %s", boardIndex + 1, row, col, text);
    // Each relay gets a limited number of log rows, so one broken relay can't fill the log on
    // every matrix read. The debug line above is written regardless.
    if (errorCounts[position - 1] < kLogRowsPerRelay) {
        char source[32];
        std::snprintf(source, sizeof source, "B%d [%d,%d]", boardIndex + 1, row, col);
        AddHwLogRow(kLogSourceSwitch, source, text);
    }
    // The count stops at the top of its range; if it wrapped round, the relay would start logging
    // rows again.
    if (errorCounts[position - 1] < INT16_MAX)
        ++errorCounts[position - 1];
}

// As ReportRelayError, with the packed sense and flag bytes added to the source text. Both count
// on the same counter, so they share the limit of rows.
void RelayBoard::ReportRelayErrorExtended(int position, const char* text, unsigned value)
{
    const int row = RowOf(position);
    const int col = ColumnOf(position);
    wxLogDebug("*** Relay error B%d [%d,%d] %s", boardIndex + 1, row, col, text);
    if (errorCounts[position - 1] < kLogRowsPerRelay) {
        char source[48];
        std::snprintf(source, sizeof source, "B%d [%d,%d] 0x%06x", boardIndex + 1, row, col, value);
        AddHwLogRow(kLogSourceSwitch, source, text);
    }
    if (errorCounts[position - 1] < INT16_MAX)
        ++errorCounts[position - 1];
}

std::wstring RelayBoard::GetDescription()
{
    std::wstring out = name;
    if (!IsPresent())
        return out + L"  not present\n";
    out += L" Set matrix\n";
    for (int r = 1; r <= kRows; ++r) {
        wchar_t head[16];
        std::swprintf(head, 16, L"%2d - ", r);
        out += head;
        for (int c = 0; c < kColumns; ++c) {
            const int pos = r + kRows * c;
            wchar_t ch = L' ';
            if (pos <= kPositions)
                ch = !(flags[pos - 1] & kMounted) ? L'd' : (flags[pos - 1] & kWantedOn) ? L'1' : L'0';
            out += ch;
            // A dot after each fourth column splits the row into groups that are easier to count.
            if (c == 3 || c == 7 || c == 11 || c == 15)
                out += L'.';
        }
        out += L'\n';
    }
    return out;
}

} // namespace korvalin
