#ifndef KORVALIN_DEVICES_SWITCH_H
#define KORVALIN_DEVICES_SWITCH_H

// The switch that connects the spread's electrodes to the instrument's
// current and potential lines. The measure manager's thread makes the
// instrument's implementation and hands it to PhaseObjects, which owns it.

#include "hw/device.h"

namespace korvalin {

class Switch : public Device {
public:
    Switch(const wchar_t* name, Device* parent) : Device(name, parent) {}
    ~Switch() override = default;
};

} // namespace korvalin

#endif
