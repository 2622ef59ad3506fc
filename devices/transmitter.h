#ifndef KORVALIN_DEVICES_TRANSMITTER_H
#define KORVALIN_DEVICES_TRANSMITTER_H

// The output channel that drives current into the ground. It acts at phase
// boundaries and at the start instant of each phase (registered with
// PhaseObjects with the sync flag); PhaseObjects owns it.

#include "acquisition/base/phase.h"
#include "hw/device.h"

namespace korvalin {

class Transmitter : public Device, public Phase {
public:
    Transmitter(const wchar_t* name, Device* parent) : Device(name, parent) {}
    ~Transmitter() override = default;

    // Whether current may be switched on now (safety switch, link). A
    // transmitter without such checks is always ready.
    virtual bool IsReady() { return true; }
};

} // namespace korvalin

#endif
