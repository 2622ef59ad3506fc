#ifndef KORVALIN_CORE_RAW_DATA_H
#define KORVALIN_CORE_RAW_DATA_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <wx/debug.h>

namespace korvalin {

// One buffer of the acquisition path as read from the sample stream: the bytes
// and how many of them are filled. It travels by pointer (RawDataMessage) from
// the acquisition thread to the analyzer and back, never copied.
struct RawData {
    static constexpr std::size_t kCapacity = 4096;

    std::uint8_t data[kCapacity];
    std::uint32_t count = 0; // bytes of data in use

    void Clear() { count = 0; }
    // Puts the 1 to 3 bytes of a word left unfinished by the previous read in
    // front of the next one.
    void AppendUnalignedData(const std::uint8_t* bytes, std::size_t alignSize)
    {
        wxASSERT_MSG(alignSize <= 3, "align_size <= 3");
        if (alignSize > 3 || count + alignSize > kCapacity)
            return;
        std::memcpy(data + count, bytes, alignSize);
        count += static_cast<std::uint32_t>(alignSize);
    }
};

} // namespace korvalin

#endif
