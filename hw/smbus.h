#ifndef KORVALIN_HW_SMBUS_H
#define KORVALIN_HW_SMBUS_H

// Smart battery packs, their selector and the charger on the board's I2C bus,
// reached with SMBus word transfers through i2c-dev. A handle is short-lived:
// callers make one for one device address, use it within one operation and
// drop it. Nothing here throws; failed reads give -1 or keep the previous
// reading, and diagnostics are printed only when "/Debug/SMBus" is set.

#include <string>

namespace korvalin {

// The adapter and the addresses the instrument uses.
inline constexpr char kSMBusDevice[] = "/dev/i2c-0";
inline constexpr int kSmartBatteryAddress = 0x0B;
inline constexpr int kBatterySelectorAddress = 0x0A;

// Command codes of the smart battery, selector and charger registers.
namespace smbus {
inline constexpr int kManufacturerAccess = 0x00;
inline constexpr int kSelectorState = 0x01;
inline constexpr int kBatteryMode = 0x03;
inline constexpr int kVoltage = 0x09;
inline constexpr int kCurrent = 0x0A;
inline constexpr int kRelativeStateOfCharge = 0x0D;
inline constexpr int kChargerSpecInfo = 0x11;
inline constexpr int kChargerMode = 0x12;
inline constexpr int kChargerStatus = 0x13;
inline constexpr int kChargingCurrent = 0x14;
inline constexpr int kChargingVoltage = 0x15;
inline constexpr int kAlarmWarning = 0x16;
inline constexpr int kRegister3C = 0x3C;

// Selector state bits.
inline constexpr int kPresentA = 0x01;
inline constexpr int kPresentB = 0x02;
inline constexpr int kChargingA = 0x10;
inline constexpr int kChargingB = 0x20;
// Selector commands routing the battery address to one pack.
inline constexpr int kSelectA = 0x1000;
inline constexpr int kSelectB = 0x2000;
// Charger status: a battery is present.
inline constexpr int kChargerBatteryPresent = 0x4000;
} // namespace smbus

struct SmartBatteryStatus {
    struct Pack {
        bool present = false;  // the selector reports the pack
        bool charging = false; // the selector reports it on the charger
        int voltage = 0;       // mV
        int current = 0;       // mA, negative while discharging
        int charge = 0;        // relative state of charge, %
    };
    Pack A;
    Pack B;
};

class SMBus {
public:
    // Opens path and binds address (I2C_SLAVE_FORCE when force is set). The
    // handle exists in any case; when opening failed every transfer fails.
    SMBus(const std::string& path, int address, bool force = false);
    virtual ~SMBus();
    SMBus(const SMBus&) = delete;
    SMBus& operator=(const SMBus&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }
    int Address() const { return m_address; }

    // The word (0 to 65535) or -1; up to two attempts.
    int ReadWord(int command);
    // One attempt; 0 or a negative result.
    int WriteWord(int command, int value);
    // The word as a signed 16-bit value (-1 when the transfer fails); a value
    // outside [min, max] is read once more and the second result returned.
    int ReadWordInRange(int command, int min, int max);

    // One attempt each: the word or -1.
    int ReadChargerSpecInfo();
    int ReadChargerStatus();
    int ReadRegister3C();
    // One word write each: the transfer's result, negative on failure.
    int WriteChargerMode(int value);
    int WriteChargingCurrent(int value);
    int WriteChargingVoltage(int value);
    int WriteAlarmWarning(int value);

    // Byte transfers (the gas gauge's EEPROM): the byte or -1; 0 or negative.
    int ReadByteData(int command);
    int WriteByteData(int command, int value);

    // On the selector's handle: present and charging bits of both packs; a
    // failed read leaves the record as it was.
    void ReadSelectorState(SmartBatteryStatus& status);
    // On the selector's handle: routes the battery address to a present pack;
    // an absent pack is left alone.
    void SelectBatteryA(const SmartBatteryStatus& status);
    void SelectBatteryB(const SmartBatteryStatus& status);

    // On the battery's handle, for a present pack. A failed voltage read, and
    // a failed or impossible (above 100 %) charge read, keep the previous value.
    void UpdateVoltageA(SmartBatteryStatus& status) { UpdateVoltage(status.A); }
    void UpdateVoltageB(SmartBatteryStatus& status) { UpdateVoltage(status.B); }
    void UpdateCurrentA(SmartBatteryStatus& status) { UpdateCurrent(status.A); }
    void UpdateCurrentB(SmartBatteryStatus& status) { UpdateCurrent(status.B); }
    void UpdateChargeA(SmartBatteryStatus& status) { UpdateCharge(status.A); }
    void UpdateChargeB(SmartBatteryStatus& status) { UpdateCharge(status.B); }

protected:
    // One transfer: read 1 / write 0, size 2 byte data / 3 word data.
    int Transfer(int readWrite, int command, int size, int* value);
    void Diagnostic(int line, int err);

private:
    int ReadWordOnce(int command, int line);
    void UpdateVoltage(SmartBatteryStatus::Pack& p);
    void UpdateCurrent(SmartBatteryStatus::Pack& p);
    void UpdateCharge(SmartBatteryStatus::Pack& p);

    std::string m_path;
    int m_address;
    int m_fd = -1;
    bool m_debug = false;
};

} // namespace korvalin

#endif
