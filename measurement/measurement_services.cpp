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

} // namespace

void InstallMeasurementServices()
{
    InstallMeasureViews();
    SetChannelPlacementFactory([] { return std::make_unique<OptimizerPlacement>(); });
    g_taskObjectFactorySeam.Set(&g_taskObjects);
    InstallSpreadLastAddressLookup();
}

void RemoveMeasurementServices()
{
    InstallLastAddressLookup(LastAddressLookup());
    if (GetTaskObjectFactory() == &g_taskObjects)
        g_taskObjectFactorySeam.Set(nullptr);
    SetChannelPlacementFactory(ChannelPlacementFactory());
    g_measureViewsSeam.Set(nullptr);
}

} // namespace korvalin
