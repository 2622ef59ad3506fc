#ifndef KORVALIN_DEVICES_RECEIVER_H
#define KORVALIN_DEVICES_RECEIVER_H

// The measuring front end as the rest of the program sees it: converter
// channels for the potential dipoles plus the two transmitter monitors. It
// acts at phase boundaries (registered with PhaseObjects without the sync
// flag); PhaseObjects owns it.

#include "acquisition/base/phase.h"
#include "hw/device.h"

namespace korvalin {

class Channel;

class Receiver : public Device, public Phase {
public:
    Receiver(const wchar_t* name, Device* parent) : Device(name, parent) {}
    ~Receiver() override = default;

    // The converter channel n (0..13), null when there is none.
    virtual Channel* GetChannel(int n) { (void)n; return nullptr; }
    // 14 with the monitor channels, else 12.
    virtual int GetMaxChannels(bool withMonitors) { return withMonitors ? 14 : 12; }
    // Channels found on the board; withMonitors counts the monitors found too.
    virtual int GetNumberOfDetectedChannels(bool withMonitors) { return GetNumberOfChannels(withMonitors); }
    // Usable channels; withMonitors counts the two transmitter monitors too.
    virtual int GetNumberOfChannels(bool withMonitors) = 0;

    bool multimeterRequested = false; // the current measure also reads the multimeter
};

} // namespace korvalin

#endif
