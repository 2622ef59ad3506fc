#ifndef KORVALIN_REMOTE_SCPI_SETUP_H
#define KORVALIN_REMOTE_SCPI_SETUP_H

// How the receiver acquires raw samples for a remote client, independent of
// any project, task or protocol. The SCPI server owns one; the SENSe, SWEep,
// FORMat, SYSTem:IO and SOURce-limit commands fill it and the trigger hands it
// to the receiver.

#include "devices/transmitter.h"

#include <cstdint>
#include <vector>

namespace korvalin {

struct ScpiChannelSetup {
    std::int32_t index = 0;
    std::int32_t rangeId = -1;       // -1: none chosen
    std::uint8_t inputSet = 0;       // 1: `input` was given explicitly
    std::int32_t input[2] = {0, 0};
    std::uint8_t enabled = 0;
};

class ScpiSetup {
public:
    static constexpr int kChannels = 14;

    ScpiSetup();
    // The defaults again; refVoltage and txLimits stay as they are.
    void Init();
    void Dump() const;
    // Whether the receiver is to run on the 60 Hz converter clock: only the
    // low byte of the rate table's mode word says so.
    bool Is60Hz() const { return (mains60Hz & 0xFF) != 0; }

    double rate = 1000.0;
    std::int32_t points = 100;
    std::uint32_t mains60Hz = 0;
    std::int32_t refVoltage = 0;
    std::vector<ScpiChannelSetup> channels;
    TxLimits txLimits;
    std::int32_t asciiFormat = 0;
};

} // namespace korvalin

#endif
