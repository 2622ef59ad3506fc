/*
 * Connects measurement control to the seams of the lower layers and disconnects it again. The
 * objects handed over have static storage, as the seams are given only their addresses.
 */
#include "measurement/measurement_services.h"

#include "devices/measure_views.h"
#include "devices/switch_calls.h"
#include "hw/communication_bus.h"
#include "measurement/measure_views.h"
#include "measurement/optimizer_placement.h"
#include "measurement/spread.h"
#include "storage/task_upcalls.h"

#include <memory>

namespace korvalin {

namespace {

MeasurementTaskObjects g_taskObjects;
const ChannelPlacementFactory g_placementFactory = [] { return std::make_unique<OptimizerPlacement>(); };

} // namespace

void InstallMeasurementServices()
{
    InstallMeasureViews();
    g_channelPlacementFactorySeam.Set(&g_placementFactory);
    g_taskObjectFactorySeam.Set(&g_taskObjects);
    InstallSpreadLastAddressLookup();
}

void RemoveMeasurementServices()
{
    g_lastAddressLookupSeam.Set(nullptr);
    // A factory that someone else has installed since stays in place; the other seams are cleared
    // whoever set them.
    if (GetTaskObjectFactory() == &g_taskObjects)
        g_taskObjectFactorySeam.Set(nullptr);
    g_channelPlacementFactorySeam.Set(nullptr);
    g_measureViewsSeam.Set(nullptr);
}

} // namespace korvalin
