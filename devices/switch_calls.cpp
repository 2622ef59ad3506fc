#include "devices/switch_calls.h"

#include <mutex>

namespace korvalin {

namespace {
std::mutex g_mutex;
ChannelPlacementFactory g_factory;
} // namespace

ChannelPlacementFactory SetChannelPlacementFactory(ChannelPlacementFactory factory)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    std::swap(g_factory, factory);
    return factory;
}

std::unique_ptr<ChannelPlacement> MakeChannelPlacement()
{
    ChannelPlacementFactory f;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        f = g_factory;
    }
    return f ? f() : nullptr;
}

} // namespace korvalin
