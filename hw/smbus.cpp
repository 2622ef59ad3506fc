/*
 * Talks to the smart batteries, their selector and the charger by sending SMBus word and byte
 * transfers through the I2C_SMBUS ioctl. Every read and write ends in Transfer, which works on the
 * one descriptor the constructor opened for a device address. Battery readings need an order of
 * calls: ReadSelectorState and then a SelectBattery call on the selector's handle, then the Update
 * calls on the battery's handle, because both packs answer at the same battery address.
 */
#include "hw/smbus.h"
#include "core/repeat_report.h"

#include "core/config_keys.h"
#include "core/log_setup.h"
#include "hw/sysio.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#define wxLOG_COMPONENT "hw/smbus"

namespace korvalin {

// Failures here are logged whatever the debug setting; m_debug is read last and governs only
// Diagnostic.
SMBus::SMBus(const std::string& path, int address, bool force) : m_path(path), m_address(address)
{
    m_fd = sysio::Open(m_path, O_RDWR);
    if (m_fd < 0) {
        ZEL_LOG_REPEATABLE(wxLOG_Error, "Error: Can't open device %s", m_path.c_str());
    } else if (sysio::Ioctl(m_fd, force ? I2C_SLAVE_FORCE : I2C_SLAVE, static_cast<unsigned long>(address)) < 0) {
        // Keep errno before the logging calls, which may overwrite it.
        int e = errno;
        wxLogError("Error: Can not i2c slave address %s %d %s", m_path.c_str(), address, ErrnoText(e).c_str());
    }
    m_debug = ReadConfig(keys::kDebugSMBus);
}

SMBus::~SMBus()
{
    if (m_fd >= 0)
        sysio::Close(m_fd);
}

int SMBus::Transfer(int readWrite, int command, int size, int* value)
{
    // Setting EBADF gives callers that print errno a reason when the device could not be opened.
    if (m_fd < 0) {
        errno = EBADF;
        return -1;
    }
    union i2c_smbus_data data;
    std::memset(&data, 0, sizeof data);
    // Only the low 16 or 8 bits go out: the word value 0x12345 is sent as 0x2345.
    if (readWrite == I2C_SMBUS_WRITE && value) {
        if (size == I2C_SMBUS_WORD_DATA)
            data.word = static_cast<uint16_t>(*value);
        else
            data.byte = static_cast<uint8_t>(*value);
    }
    struct i2c_smbus_ioctl_data args;
    std::memset(&args, 0, sizeof args);
    args.read_write = static_cast<uint8_t>(readWrite);
    args.command = static_cast<uint8_t>(command);
    args.size = static_cast<uint32_t>(size);
    args.data = &data;
    int r = sysio::Ioctl(m_fd, I2C_SMBUS, &args);
    // On failure value stays untouched and errno is still the one the ioctl set, which the callers
    // report.
    if (r < 0)
        return r;
    // Both union members are unsigned, so a good read is never negative and -1 stays free to mean
    // failure.
    if (readWrite == I2C_SMBUS_READ && value)
        *value = size == I2C_SMBUS_WORD_DATA ? data.word : data.byte;
    return r;
}

void SMBus::Diagnostic(int line, int err)
{
    if (m_debug)
        wxLogError("%s:%d i2c %s %d %d %s ******", "smbus.cpp", line, m_path.c_str(), m_address, err,
                   ErrnoText(err).c_str());
}

int SMBus::ReadWordOnce(int command, int line)
{
    int value = 0;
    if (Transfer(I2C_SMBUS_READ, command, I2C_SMBUS_WORD_DATA, &value) < 0) {
        Diagnostic(line, errno);
        return -1;
    }
    return value;
}

int SMBus::ReadWord(int command)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        int value = 0;
        if (Transfer(I2C_SMBUS_READ, command, I2C_SMBUS_WORD_DATA, &value) >= 0)
            return value;
        // Each failed attempt is reported, so one diagnostic followed by a normal reading means
        // that the retry worked.
        Diagnostic(__LINE__, errno);
        std::fflush(stdout);
    }
    return -1;
}

int SMBus::WriteWord(int command, int value)
{
    int r = Transfer(I2C_SMBUS_WRITE, command, I2C_SMBUS_WORD_DATA, &value);
    if (r < 0)
        Diagnostic(__LINE__, errno);
    return r;
}

int SMBus::ReadWordInRange(int command, int min, int max)
{
    // The cast restores the sign: the word 0xFF38 (65336) becomes -200. The word 0xFFFF also gives
    // -1, the same as a failed transfer.
    auto readSigned = [this, command]() {
        int w = ReadWord(command);
        return w < 0 ? -1 : static_cast<int>(static_cast<int16_t>(w));
    };
    int v = readSigned();
    // The second result is not checked against the limits. As ReadWord itself tries twice, one
    // call can make up to four transfers.
    if (v < min || v > max) {
        Diagnostic(__LINE__, errno);
        std::fflush(stdout);
        v = readSigned();
    }
    return v;
}

// These wrappers pass their own __LINE__, so a diagnostic shows which register read failed and not
// a line in the shared helper.
int SMBus::ReadChargerSpecInfo() { return ReadWordOnce(smbus::kChargerSpecInfo, __LINE__); }
int SMBus::ReadChargerStatus() { return ReadWordOnce(smbus::kChargerStatus, __LINE__); }
int SMBus::ReadRegister3C() { return ReadWordOnce(smbus::kRegister3C, __LINE__); }
int SMBus::WriteChargerMode(int value) { return WriteWord(smbus::kChargerMode, value); }
int SMBus::WriteChargingCurrent(int value) { return WriteWord(smbus::kChargingCurrent, value); }
int SMBus::WriteChargingVoltage(int value) { return WriteWord(smbus::kChargingVoltage, value); }
int SMBus::WriteAlarmWarning(int value) { return WriteWord(smbus::kAlarmWarning, value); }

// Byte transfers call no Diagnostic; the caller finds the cause in errno.
int SMBus::ReadByteData(int command)
{
    int value = 0;
    if (Transfer(I2C_SMBUS_READ, command, I2C_SMBUS_BYTE_DATA, &value) < 0)
        return -1;
    return value;
}

int SMBus::WriteByteData(int command, int value)
{
    return Transfer(I2C_SMBUS_WRITE, command, I2C_SMBUS_BYTE_DATA, &value);
}

void SMBus::ReadSelectorState(SmartBatteryStatus& status)
{
    int s = ReadWordOnce(smbus::kSelectorState, __LINE__);
    if (s < 0)
        return;
    // A word of 0x0011, for example, marks pack A as present and charging and pack B as neither.
    status.A.present = (s & smbus::kPresentA) != 0;
    status.A.charging = (s & smbus::kChargingA) != 0;
    status.B.present = (s & smbus::kPresentB) != 0;
    status.B.charging = (s & smbus::kChargingB) != 0;
}

void SMBus::SelectBatteryA(const SmartBatteryStatus& status)
{
    // Presence comes from the record passed in, not from the bus, so it is only as fresh as the
    // last ReadSelectorState.
    if (status.A.present)
        WriteWord(smbus::kSelectorState, smbus::kSelectA);
}

void SMBus::SelectBatteryB(const SmartBatteryStatus& status)
{
    if (status.B.present)
        WriteWord(smbus::kSelectorState, smbus::kSelectB);
}

void SMBus::UpdateVoltage(SmartBatteryStatus::Pack& p)
{
    if (!p.present)
        return;
    int v = ReadWord(smbus::kVoltage);
    if (v != -1)
        p.voltage = v;
}

void SMBus::UpdateCurrent(SmartBatteryStatus::Pack& p)
{
    // The limits cover the whole signed 16-bit range, so the range check never causes a second
    // read here.
    if (p.present)
        p.current = ReadWordInRange(smbus::kCurrent, -32768, 32767);
}

void SMBus::UpdateCharge(SmartBatteryStatus::Pack& p)
{
    if (!p.present)
        return;
    int c = ReadWord(smbus::kRelativeStateOfCharge);
    // One test drops both the -1 of a failed read and impossible values such as 101.
    if (c >= 0 && c <= 100)
        p.charge = c;
}

} // namespace korvalin
