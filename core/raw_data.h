#ifndef KORVALIN_CORE_RAW_DATA_H
#define KORVALIN_CORE_RAW_DATA_H

#include <cstddef>
#include <cstdint>

namespace korvalin {

// One buffer of the acquisition path as read from the sample stream: the bytes
// and how many of them are filled. It travels by pointer (RawDataMessage) from
// the acquisition thread to the analyzer and back, never copied.
struct RawData {
    static constexpr std::size_t kCapacity = 4096;

    std::uint8_t data[kCapacity];
    std::uint32_t count = 0; // bytes of data in use
};

} // namespace korvalin

#endif
