#ifndef KORVALIN_HW_SMBUS_EEPROM_H
#define KORVALIN_HW_SMBUS_EEPROM_H

// Service tool for the gas-gauge EEPROM inside a smart battery pack: read,
// list, compare and program its 128-byte image. The EEPROM answers at its own
// address once the battery has been told to open it (ManufacturerAccess
// 0x0606). Every operation prints what it does on standard output.

#include "hw/smbus.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvalin {

class SMBusEeprom : public SMBus {
public:
    static constexpr int kImageSize = 128;
    static constexpr int kEepromAddress = 0x50;
    static constexpr int kOpenEeprom = 0x0606;
    static constexpr int kSerialNumberOffset = 24;

    enum class FieldKind { Byte = 0, Nibbles = 1, Word = 2, Text = 3 };
    struct Field {
        FieldKind kind;
        int length; // bytes
        int offset;
        const char* name;
    };
    // The image layout, in offset order.
    static const std::vector<Field>& Fields();
    // The field at offset, or null.
    static const Field* FindField(int offset);

    // A handle on the battery (its ManufacturerAccess opens the EEPROM).
    explicit SMBusEeprom(const std::string& path, int batteryAddress = kSmartBatteryAddress);

    uint8_t fileImage[kImageSize] = {};
    uint8_t eepromImage[kImageSize] = {};

    // The whole EEPROM into eepromImage; false when a transfer failed.
    bool ReadEeprom();
    // ReadEeprom, then the listing of eepromImage.
    bool ReadAndList();
    // The whole of fileImage into the EEPROM.
    bool WriteEeprom();
    // The built-in default image into fileImage.
    void LoadDefaultImage();
    // fileImage from a 128-byte binary file; a shorter or unreadable file
    // leaves it unchanged.
    bool LoadFile(const std::string& path);
    static bool SaveFile(const std::string& path, const uint8_t* image);

    // The listing of an image, as printed.
    static std::string ListImage(const uint8_t* image);
    void PrintImage(const uint8_t* image) const;
    // Prints the fields in which fileImage and eepromImage differ; returns their number.
    int Compare() const;
    // Writes value into the 8- or 16-bit field at offset.
    bool ProgramField(int offset, unsigned value);
    // Writes the serial number and reads it back into eepromImage.
    bool SetSerialNumber(unsigned serial);

    // A field's value as listed.
    static std::string FieldValue(const Field& f, const uint8_t* image);

private:
    // Opens the EEPROM and reads (read true) or writes count bytes from first.
    bool Access(bool read, int first, int count, uint8_t* image);
};

} // namespace korvalin

#endif
