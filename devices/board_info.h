#ifndef KORVALIN_DEVICES_BOARD_INFO_H
#define KORVALIN_DEVICES_BOARD_INFO_H

// Identity and range calibration records of a board, kept in its SPI EEPROM:
// the CPU board (16), the 8-channel board (17) and the connection board (18).
// Reached like a converter, through the receiver's shared SPI node with the
// board's select word.
//
// Image (little-endian, at EEPROM address 0):
//   0  article byte   1 revision   2..3 serial number
//   4..68 free text given with an update (NUL-terminated, at most 64 bytes)
//   69 + 16*k  range record k: double factor, float offset, 24-bit range id,
//              converter number (0xFF = unused)
// The image has room for 32 records (581 bytes), but the boards carry 512-byte
// chips: only what fits is read and written, records 0..26 (up to byte 501);
// nothing is ever written at an address the chip does not have.

#include "devices/adc1256.h"

#include <array>
#include <list>
#include <vector>

namespace korvalin {

class BoardInfo : public Adc1256 {
public:
    static constexpr int kImageSize = 581;
    static constexpr int kRecordsOffset = 69;
    static constexpr int kRecordSize = 16;
    static constexpr int kRecordSlots = 32;
    static constexpr int kTextOffset = 4;
    static constexpr int kTextSize = 65;

    BoardInfo(const std::string& devicePath, int boardNumber);

    bool ReadEeprom();
    // Writes the identity, the collected range records and the text. Refused
    // unless the image was read first, so a failed read never puts a cleared
    // image over what the chip holds. False when a collected record or the
    // text did not fit.
    bool WriteEeprom();

    std::uint8_t GetArticle() const { return m_image[0]; }
    void SetArticle(std::uint8_t v) { m_image[0] = v; }
    std::uint8_t GetRevision() const { return m_image[1]; }
    void SetRevision(std::uint8_t v) { m_image[1] = v; }
    std::uint16_t GetSerialNumber() const { return static_cast<std::uint16_t>(m_image[2] | m_image[3] << 8); }
    void SetSerialNumber(std::uint16_t v)
    {
        m_image[2] = static_cast<std::uint8_t>(v & 0xFF);
        m_image[3] = static_cast<std::uint8_t>(v >> 8);
    }
    void SetInfoText(const std::string& text) { m_infoText = text; }
    const std::string& GetInfoText() const { return m_infoText; }
    void SetRange(const Range& range);
    // New converter ranges for every used record of the image; true when any.
    bool GetRanges(std::list<Range*>& out) const;
    void PrintInfo() const;

    static const char* BoardName(int boardNumber);
    static constexpr const char* kArticlePrefix = "740100";
    // Bytes of the image the chip holds (581 on chips of 2 KiB).
    int ImageBytesOnChip() const;
    int RecordSlotsOnChip() const { return (ImageBytesOnChip() - kRecordsOffset) / kRecordSize; }
    const std::array<std::uint8_t, kImageSize>& Image() const { return m_image; }
    size_t CollectedRecords() const { return m_rangeRecords.size(); }

private:
    using Record = std::array<std::uint8_t, kRecordSize>;
    // Puts the collected records and the text into the image; returns how
    // many items did not fit.
    int PlaceCollected();

    std::array<std::uint8_t, kImageSize> m_image{};
    std::string m_infoText;
    std::vector<Record> m_rangeRecords;
    bool m_read = false;
};

} // namespace korvalin

#endif
