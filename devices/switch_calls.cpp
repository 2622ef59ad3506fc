/*
 * Builds the optimizer with the installed factory; a missing or empty factory gives null.
 */
#include "devices/switch_calls.h"

namespace korvalin {

std::unique_ptr<ChannelPlacement> MakeChannelPlacement()
{
    const ChannelPlacementFactory* f = g_channelPlacementFactorySeam.Get();
    return f && *f ? (*f)() : nullptr;
}

} // namespace korvalin
