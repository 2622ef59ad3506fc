/*
 * Reads, writes, lists and compares the EEPROM of a battery's gas gauge as a byte image described
 * by a field table. Two images are kept: fileImage, filled by LoadFile or LoadDefaultImage and
 * sent by WriteEeprom, and eepromImage, filled from the device. All device traffic goes through
 * Access, which opens up the EEPROM by way of the battery address and then transfers single bytes
 * at a second address. Compare only looks at the two images, so both must be filled before it is
 * called.
 */
#include "hw/smbus_eeprom.h"

#include "core/clock.h"
#include "core/log_setup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <wx/log.h>

#define wxLOG_COMPONENT "hw/smbus_eeprom"

namespace korvalin {

namespace {

using K = SMBusEeprom::FieldKind;

// Each entry gives kind, length in bytes, offset and name. The length of a Text field includes its
// leading count byte: 11 bytes at offset 32 hold a count and up to 10 characters, and end just
// before offset 43. Bytes without an entry, such as 22 and 23, are neither listed nor compared,
// though whole-image transfers still carry them.
const std::vector<SMBusEeprom::Field> kFields = {
    {K::Byte, 1, 0, "Check Byte 1"},
    {K::Word, 2, 1, "Remaining Time Alarm"},
    {K::Word, 2, 3, "Remaining Capacity Alarm"},
    {K::Byte, 1, 5, "EDV A0 Impedance Age Factor"},
    {K::Byte, 1, 6, "EDV TC Cold Impedance Factor"},
    {K::Byte, 1, 7, "Misc Options"},
    {K::Byte, 1, 8, "Safety Overtemperature"},
    {K::Word, 2, 9, "Charging Voltage"},
    {K::Byte, 1, 11, "Reserved"},
    {K::Word, 2, 12, "Cycle Count"},
    {K::Word, 2, 14, "Reserved"},
    {K::Word, 2, 16, "Design Voltage"},
    {K::Word, 2, 18, "SpecificationInfo"},
    {K::Word, 2, 20, "Manufacture Date"},
    {K::Word, 2, 24, "Serial Number"},
    {K::Word, 2, 26, "Fast-Charging Current"},
    {K::Word, 2, 28, "Maintenance Charging Current"},
    {K::Word, 2, 30, "Pre-Charge Current"},
    {K::Text, 11, 32, "Manufacturer Name Length"},
    {K::Word, 2, 43, "Light Discharge Current"},
    {K::Byte, 1, 45, "Reserved"},
    {K::Word, 2, 46, "Maximum Overcharge"},
    {K::Text, 8, 48, "Device Name Length"},
    {K::Word, 2, 56, "Last Measured Discharge"},
    {K::Word, 2, 58, "Pack Capacity"},
    {K::Word, 2, 60, "Cycle Count Threshold"},
    {K::Byte, 1, 62, "Reserved"},
    {K::Byte, 1, 63, "Pack Configuration"},
    {K::Text, 6, 64, "Device Chemistry Length"},
    {K::Nibbles, 1, 70, "MaxT DeltaT"},
    {K::Byte, 1, 71, "Overload Current"},
    {K::Byte, 1, 72, "Overvoltage Margin"},
    {K::Byte, 1, 73, "Overcurrent Margin"},
    {K::Byte, 1, 74, "Cell Under/Over Voltage"},
    {K::Byte, 1, 75, "Fast Charge Termination %"},
    {K::Byte, 1, 76, "Fully Charged Clear %"},
    {K::Byte, 1, 77, "Charge Efficiency"},
    {K::Byte, 1, 78, "DeltaT Time"},
    {K::Byte, 1, 79, "Current Taper Qual Voltage"},
    {K::Byte, 1, 80, "Manufacturers Data Length"},
    {K::Byte, 1, 81, "Control Mode"},
    {K::Byte, 1, 82, "Digital Filter"},
    {K::Byte, 1, 83, "Self-Discharge Rate"},
    {K::Byte, 1, 84, "Battery Low %"},
    {K::Byte, 1, 85, "Near Full"},
    {K::Word, 2, 86, "Reserved"},
    {K::Word, 2, 88, "Reserved"},
    {K::Word, 2, 90, "Reserved"},
    {K::Word, 2, 92, "Reserved"},
    {K::Word, 2, 94, "VFC Offset*(1)"},
    {K::Byte, 1, 96, "VFC Offset*(1)"},
    {K::Byte, 1, 97, "Temperature Offset*(1)"},
    {K::Byte, 1, 98, "ADC Offset*(1)"},
    {K::Byte, 1, 99, "Efficiency Temperature Compensation"},
    {K::Byte, 1, 100, "Efficiency Drop Off Percentage"},
    {K::Byte, 1, 101, "Efficiency Reduction Rate"},
    {K::Word, 2, 102, "ADC Voltage Gain*(2)"},
    {K::Word, 2, 104, "ADC Sense Resistor Gain*(2)"},
    {K::Word, 2, 106, "VFC Sense Resistor Gain*(2)"},
    {K::Word, 2, 108, "VOC 25%"},
    {K::Word, 2, 110, "VOC 50%"},
    {K::Word, 2, 112, "VOC 75%"},
    {K::Word, 2, 114, "EDVF/EDV0"},
    {K::Word, 2, 116, "EMF/ EDV1"},
    {K::Word, 2, 118, "EDV T0 Factor"},
    {K::Word, 2, 120, "EDV C1/C0 Factor/EDV2"},
    {K::Word, 2, 122, "EDV R0 Factor"},
    {K::Word, 2, 124, "EDV R1 Factor"},
    {K::Byte, 1, 126, "Check Byte 2"},
};

// Words are stored low byte first: 14400 (0x3840) at offset 9 puts 0x40 in byte 9 and 0x38 in byte
// 10.
void PutWord(uint8_t* image, int offset, unsigned v)
{
    image[offset] = static_cast<uint8_t>(v & 0xFF);
    image[offset + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

void PutText(uint8_t* image, int offset, int length, const char* text)
{
    // One byte of the field is taken by the count, so longer text is cut. "BQ2060A" has 7
    // characters and exactly fills its field of 8. No terminator is written, and bytes after the
    // text keep their old content.
    int n = std::min<int>(static_cast<int>(std::strlen(text)), length - 1);
    image[offset] = static_cast<uint8_t>(n);
    std::memcpy(image + offset + 1, text, static_cast<size_t>(n));
}

// fmt must take exactly two unsigned values, as every format string in FieldValue does.
std::string Format(const char* fmt, unsigned a, unsigned b)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

} // namespace

const std::vector<SMBusEeprom::Field>& SMBusEeprom::Fields() { return kFields; }

// Matches only the first byte of a field: 9 finds "Charging Voltage", while 10, its high byte,
// gives null.
const SMBusEeprom::Field* SMBusEeprom::FindField(int offset)
{
    for (const Field& f : kFields)
        if (f.offset == offset)
            return &f;
    return nullptr;
}

SMBusEeprom::SMBusEeprom(const std::string& path, int batteryAddress) : SMBus(path, batteryAddress) {}

std::string SMBusEeprom::FieldValue(const Field& f, const uint8_t* image)
{
    // image must be a full image, since the field's offset is counted from its start.
    const uint8_t* p = image + f.offset;
    switch (f.kind) {
    case FieldKind::Byte:
        return Format("0x%04x\t%u", p[0], p[0]);
    case FieldKind::Word: {
        // Reverses PutWord: the bytes 0x40, 0x38 are shown as 0x3840 and 14400.
        unsigned w = p[0] | (static_cast<unsigned>(p[1]) << 8);
        return Format("0x%04x\t%u", w, w);
    }
    case FieldKind::Nibbles:
        // High half first: 0x63 is shown as 6 and 3.
        return Format("%u\t%u", p[0] >> 4, p[0] & 0x0F);
    case FieldKind::Text: {
        // The first byte counts the characters; never read past the field.
        size_t n = std::min<size_t>({p[0], static_cast<size_t>(f.length - 1), 24});
        return "#" + std::string(reinterpret_cast<const char*>(p + 1), n) + "#";
    }
    }
    // Reached only for a kind outside the four cases, as each of them returns.
    return std::string();
}

std::string SMBusEeprom::ListImage(const uint8_t* image)
{
    std::string out = "--------------\nEEPROM Memory:\n--------------\n";
    char head[80];
    for (const Field& f : kFields) {
        // The head takes 43 characters with the name padded to 37, which leaves room in the
        // buffer; the table's names are all shorter than that padding.
        std::snprintf(head, sizeof head, "0x%02x\t%-37s\t", f.offset, f.name);
        out += head + FieldValue(f, image) + "\n";
    }
    out += "--------------\n";
    return out;
}

void SMBusEeprom::PrintImage(const uint8_t* image) const
{
    // fputs and not printf, because field names such as "Battery Low %" contain percent signs that
    // a format string would interpret.
    std::fputs(ListImage(image).c_str(), stdout);
    std::fflush(stdout);
}

int SMBusEeprom::Compare() const
{
    std::printf("--------------\nfile vs EEPROM Memory:\n--------------\n");
    int differing = 0;
    for (const Field& f : kFields) {
        // Raw bytes are compared, so a word counts as one difference even if both its bytes
        // differ. In a Text field the bytes after the counted characters matter too, so two values
        // that print alike can still be reported.
        if (std::memcmp(fileImage + f.offset, eepromImage + f.offset, static_cast<size_t>(f.length)) == 0)
            continue;
        ++differing;
        std::printf("0x%02x\t%-37s\t%s != %s\n", f.offset, f.name, FieldValue(f, fileImage).c_str(),
                    FieldValue(f, eepromImage).c_str());
    }
    std::printf("--------------\n");
    if (differing)
        std::printf("%d items differs\n", differing);
    else
        std::printf("No differences!\n");
    std::fflush(stdout);
    return differing;
}

// image is indexed by EEPROM address, not from first, so callers pass a full-size image even for a
// single field. Addresses outside the image are skipped.
bool SMBusEeprom::Access(bool read, int first, int count, uint8_t* image)
{
    // This word goes to the battery's own address through this object's handle. The wait must come
    // before the first byte transfer, and every call pays for it, even for a single byte.
    WriteWord(smbus::kManufacturerAccess, kOpenEeprom);
    GetClock().SleepFor(std::chrono::milliseconds(900));
    // A second handle on the same bus, closed on return. If it can't be opened, the first byte
    // transfer fails and is reported below.
    SMBus eeprom(Path(), kEepromAddress);
    bool ok = true;
    for (int a = first; a < first + count && a < kImageSize; ++a) {
        if (a < 0)
            continue;
        if (read) {
            int v = eeprom.ReadByteData(a);
            if (v < 0) {
                // Saved because the first log call may change errno before the second one prints
                // it.
                int e = errno;
                wxLogError("ERROR: i2c_smbus_read_byte_data(fd, 0x%02X) failed", a);
                wxLogError("errno = %d, %s", e, ErrnoText(e).c_str());
                ok = false;
                // Stopping here leaves the bytes from this address on as they were in image, so a
                // failed read can give a mix of new and old content.
                break;
            }
            image[a] = static_cast<uint8_t>(v);
        } else {
            if (eeprom.WriteByteData(a, image[a]) < 0) {
                int e = errno;
                wxLogError("ERROR: i2c_smbus_write_byte_data(fd, 0x%02X, 0x%02X) failed", a,
                           static_cast<int>(image[a]));
                wxLogError("errno = %d, %s", e, ErrnoText(e).c_str());
                ok = false;
                // Bytes already written stay in the EEPROM; nothing is rolled back.
                break;
            }
            // An EEPROM needs time to store a byte before it takes the next one.
            GetClock().SleepFor(std::chrono::milliseconds(5));
        }
    }
    std::fflush(stdout);
    return ok;
}

bool SMBusEeprom::ReadEeprom() { return Access(true, 0, kImageSize, eepromImage); }

bool SMBusEeprom::ReadAndList()
{
    bool ok = ReadEeprom();
    // The image is listed even after a failed read, so only the result tells whether it is all
    // fresh.
    PrintImage(eepromImage);
    return ok;
}

// Sends whatever fileImage holds, so load it first. To verify, follow with ReadEeprom and Compare.
bool SMBusEeprom::WriteEeprom() { return Access(false, 0, kImageSize, fileImage); }

void SMBusEeprom::LoadDefaultImage()
{
    uint8_t* im = fileImage;
    // Clearing first makes every field not set below 0, and also the unused tail of the text
    // fields.
    std::memset(im, 0, kImageSize);
    PutWord(im, 1, 10);       // remaining time alarm, min
    PutWord(im, 3, 300);      // remaining capacity alarm, mAh
    im[7] = 0x00;
    im[8] = 60;
    PutWord(im, 9, 14400);    // charging voltage, mV
    PutWord(im, 16, 12000);   // design voltage, mV
    PutWord(im, 18, 0x0031);
    // Packed by shifts into one word: 6656 + 32 + 1 = 6689 (0x1A21), stored as 0x21 at offset 20
    // and 0x1A at 21.
    PutWord(im, 20, (13 << 9) | (1 << 5) | 1);
    PutWord(im, 24, 1);
    PutWord(im, 26, 2000);
    PutWord(im, 28, 100);
    PutWord(im, 30, 200);
    PutText(im, 32, 11, "ORVA");
    PutWord(im, 43, 64);
    PutWord(im, 46, 200);
    PutText(im, 48, 8, "BQ2060A");
    PutWord(im, 56, 7000);
    PutWord(im, 58, 7000);
    PutWord(im, 60, 6300);
    im[63] = 0x0A;
    PutText(im, 64, 6, "NiMH");
    im[70] = 0x63;
    im[75] = 100;
    im[76] = 95;
    im[77] = 95;
    im[84] = 10;
    im[85] = 200;
}

bool SMBusEeprom::LoadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reading into a local buffer keeps fileImage unchanged when the file is missing or too short.
    // Bytes beyond kImageSize are ignored.
    uint8_t buf[kImageSize];
    if (!in.read(reinterpret_cast<char*>(buf), kImageSize))
        return false;
    std::memcpy(fileImage, buf, kImageSize);
    return true;
}

bool SMBusEeprom::SaveFile(const std::string& path, const uint8_t* image)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image), kImageSize);
    // Close before testing the stream, so that an error while flushing the last data also gives
    // false.
    out.close();
    return static_cast<bool>(out);
}

bool SMBusEeprom::ProgramField(int offset, unsigned value)
{
    const Field* f = FindField(offset);
    if (!f) {
        std::printf("Unknown EEPROM offset %d 0x%02x", offset, offset);
        std::fflush(stdout);
        return false;
    }
    // Text and Nibbles fields are refused, since a plain number would not respect their count byte
    // or their two halves.
    if (f->kind != FieldKind::Byte && f->kind != FieldKind::Word) {
        std::printf("Can not change '%s'. This software only change 8 and 16 bit data values\n", f->name);
        std::fflush(stdout);
        return false;
    }
    std::printf("Program new value into '%s'\n", f->name);
    // The rest of this scratch image may stay 0 because Access sends only the field's own bytes.
    // Programming 2000 (0x07D0) at offset 26 writes 0xD0 to 26 and 0x07 to 27. Higher bits are
    // dropped, so 300 in a Byte field becomes 44. fileImage and eepromImage are not updated.
    uint8_t image[kImageSize] = {};
    image[offset] = static_cast<uint8_t>(value & 0xFF);
    if (f->kind == FieldKind::Word)
        image[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
    return Access(false, offset, f->length, image);
}

bool SMBusEeprom::SetSerialNumber(unsigned serial)
{
    uint8_t image[kImageSize] = {};
    // Only 16 bits are kept: 65537 is stored as 1.
    PutWord(image, kSerialNumberOffset, serial);
    if (!Access(false, kSerialNumberOffset, 2, image))
        return false;
    std::printf("Serial number is now:");
    // Reads the two bytes back from the device, so the number printed is what eepromImage holds
    // after the read and not the argument. The other bytes of eepromImage stay as they were.
    bool ok = Access(true, kSerialNumberOffset, 2, eepromImage);
    const Field* f = FindField(kSerialNumberOffset);
    // f is used without a null check, so the table must keep an entry that starts at
    // kSerialNumberOffset.
    std::printf("%s\n", FieldValue(*f, eepromImage).c_str());
    std::fflush(stdout);
    return ok;
}

} // namespace korvalin
