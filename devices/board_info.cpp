/*
 * Keeps a board's identity, a free text and its range calibration records in a RAM image of the
 * EEPROM. ReadEeprom loads the image and must succeed before WriteEeprom will store anything.
 * Ranges given to SetRange and the text wait outside the image until WriteEeprom has
 * PlaceCollected merge them in, then writes the part that fits the chip. A read replaces the
 * identity bytes and the text, so set those after it.
 */
#include "devices/board_info.h"

#include "core/clock.h"
#include "devices/adc1256_range.h"

#include <wx/log.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#define wxLOG_COMPONENT "devices/board_info"

namespace korvalin {

namespace {
// The key holds the range id in its low 24 bits and the converter number on top, so one comparison
// matches both. Bytes are widened before shifting because 128 or more shifted by 24 would overflow
// an int.
std::uint32_t RecordKey(const std::uint8_t* rec)
{
    return std::uint32_t(rec[12]) | std::uint32_t(rec[13]) << 8 | std::uint32_t(rec[14]) << 16 |
           std::uint32_t(rec[15]) << 24;
}
} // namespace

BoardInfo::BoardInfo(const std::string& devicePath, int boardNumber) : Adc1256(devicePath, boardNumber) {}

const char* BoardInfo::BoardName(int boardNumber)
{
    switch (boardNumber) {
    case 16: return "CPU Board";
    case 17: return "8Ch Board";
    case 18: return "Connection Board";
    default: return "*Unknown*";
    }
}

int BoardInfo::ImageBytesOnChip() const
{
    int size = GetEepromSize();
    if (size <= 0)
        size = 512; // unknown status pattern: assume the smallest chip the boards carry
    if (size >= kImageSize)
        return kImageSize;
    // Rounds down to whole records so that none is stored in part. With 512 bytes: (512 - 69) / 16
    // = 27 records, and 69 + 27 * 16 = 501 bytes.
    return kRecordsOffset + (size - kRecordsOffset) / kRecordSize * kRecordSize;
}

bool BoardInfo::ReadEeprom()
{
    std::lock_guard<std::recursive_mutex> lk(BusMutex());
    // Cleared first, so that a failure in either step below leaves WriteEeprom refusing.
    m_read = false;
    if (E2ReadStatus() < 0) {
        wxLogError("Exception: board_info:%d E2-read failed!", __LINE__);
        m_image.fill(0);
        return false;
    }
    m_image.fill(0);
    const int bytes = ImageBytesOnChip();
    if (E2Read(m_image.data(), 0, bytes) < 0) {
        wxLogError("Exception: board_info:%d E2-read failed!", __LINE__);
        m_image.fill(0);
        return false;
    }
    // Slots the chip does not have are unused.
    for (int slot = RecordSlotsOnChip(); slot < kRecordSlots; ++slot)
        std::memset(&m_image[kRecordsOffset + slot * kRecordSize], 0xFF, kRecordSize);
    // The text area holds a text only when it is one.
    m_infoText.clear();
    for (int i = 0; i < kTextSize; ++i) {
        const std::uint8_t c = m_image[kTextOffset + i];
        if (c == 0)
            break;
        if (!std::isprint(c)) {
            m_infoText.clear();
            break;
        }
        m_infoText += static_cast<char>(c);
    }
    m_read = true;
    return true;
}

int BoardInfo::PlaceCollected()
{
    int missing = 0;
    const int slots = RecordSlotsOnChip();
    for (const Record& rec : m_rangeRecords) {
        const std::uint32_t key = RecordKey(rec.data());
        int target = -1;
        // A slot with the same key is preferred over an unused one, otherwise a range would end up
        // stored twice. Only slots the chip has are searched.
        for (int s = 0; s < slots && target < 0; ++s)
            if (RecordKey(&m_image[kRecordsOffset + s * kRecordSize]) == key)
                target = s;
        for (int s = 0; s < slots && target < 0; ++s)
            if (m_image[kRecordsOffset + s * kRecordSize + 15] == 0xFF)
                target = s;
        if (target < 0) {
            ++missing;
            continue;
        }
        std::memcpy(&m_image[kRecordsOffset + target * kRecordSize], rec.data(), kRecordSize);
    }
    // An empty text leaves the text bytes of the image as they were. A longer one is cut to 64
    // bytes, which keeps the last byte NUL, and counts as one missing item.
    if (!m_infoText.empty()) {
        std::memset(&m_image[kTextOffset], 0, kTextSize);
        const size_t n = std::min(m_infoText.size(), size_t(kTextSize - 1));
        std::memcpy(&m_image[kTextOffset], m_infoText.data(), n);
        if (n < m_infoText.size())
            ++missing;
    }
    if (missing)
        wxLogDebug("Warning: Too large info");
    return missing;
}

bool BoardInfo::WriteEeprom()
{
    std::lock_guard<std::recursive_mutex> lk(BusMutex());
    if (!m_read) {
        wxLogError("Exception: board_info:%d E2-write refused: image not read", __LINE__);
        return false;
    }
    const int missing = PlaceCollected();
    const int bytes = ImageBytesOnChip();
    E2WriteEnable();
    int address = 0;
    while (address < bytes) {
        const int n = E2Write(&m_image[address], address, bytes - address);
        if (n <= 0) {
            wxLogError("Exception: board_info:%d E2-write failed!", __LINE__);
            return false;
        }
        address += n;
    }
    std::printf("\n");
    E2WriteDisable();
    GetClock().SleepFor(std::chrono::milliseconds(1));
    E2ReadStatus();
    int tries = 0;
    // Polls about once a millisecond, up to 100 times; only a chip still busy afterwards fails the
    // write.
    while ((IsEepromBusy() || IsEepromWriteEnabled()) && tries++ < 100) {
        GetClock().SleepFor(std::chrono::milliseconds(1));
        E2ReadStatus();
    }
    if (IsEepromBusy()) {
        wxLogError("Exception: board_info:%d E2-write did not finish", __LINE__);
        return false;
    }
    // By now everything that did fit has been written; false only reports the rest.
    if (missing) {
        wxLogError("BoardInfo: %d item(s) did not fit the EEPROM and were not stored", missing);
        return false;
    }
    return true;
}

void BoardInfo::SetRange(const Range& range)
{
    Record rec{};
    const double factor = range.GetScale().factor;
    const float offset = static_cast<float>(range.GetScale().offset);
    std::memcpy(rec.data(), &factor, 8);
    std::memcpy(rec.data() + 8, &offset, 4);
    // Range 5 of converter 3 gives key 0x03000005, stored as bytes 05 00 00 03. Converter number
    // 255 cannot be stored, as 0xFF in the last byte marks an unused slot.
    const std::uint32_t key = (std::uint32_t(range.GetId()) & 0xFFFFFF) | std::uint32_t(range.GetChannelId()) << 24;
    for (int i = 0; i < 4; ++i)
        rec[12 + i] = static_cast<std::uint8_t>(key >> (8 * i));
    for (Record& r : m_rangeRecords) {
        if (RecordKey(r.data()) == key) {
            r = rec;
            wxLogDebug("BoardInfo::SetRange update existing");
            return;
        }
    }
    m_rangeRecords.push_back(rec);
    wxLogDebug("BoardInfo::SetRange Add new info");
}

// Appends to the list, and the caller takes over the new objects. Call it after a successful
// ReadEeprom: the zeroed image has no 0xFF in byte 15 to mark slots unused.
bool BoardInfo::GetRanges(std::list<Range*>& out) const
{
    for (int s = 0; s < kRecordSlots; ++s) {
        const std::uint8_t* rec = &m_image[kRecordsOffset + s * kRecordSize];
        if (rec[15] == 0xFF)
            continue;
        double factor;
        float offset;
        std::memcpy(&factor, rec, 8);
        std::memcpy(&offset, rec + 8, 4);
        const int id = rec[12] | rec[13] << 8 | rec[14] << 16;
        out.push_back(new Adc1256Range(rec[15], id, Scale(factor, offset)));
    }
    return !out.empty();
}

void BoardInfo::PrintInfo() const
{
    wxLogMessage("%s:  %s%02d Rev: %d Snr:%d", BoardName(GetAdcNumber()), kArticlePrefix, GetArticle(),
                 GetRevision(), GetSerialNumber());
}

} // namespace korvalin
