/*
 * Answers the device layer's questions about a measure from the set-up or channel assignment it
 * passes in. A null argument gives a neutral answer: -1, empty names, false or a null pointer.
 */
#include "measurement/measure_views.h"

#include "measurement/active_task.h"
#include "measurement/channel_assignment.h"
#include "storage/task.h"

namespace korvalin {

namespace {

wxString NameOf(Task* task, int electrodeId)
{
    if (!task)
        return wxString();
    // An electrode that is not found, or that does not offer the roles interface, has no name
    // here.
    auto* roles = dynamic_cast<IElectrodeRoles*>(task->FindElectrode(electrodeId));
    return roles ? roles->GetName() : wxString();
}

} // namespace

int MeasurementMeasureViews::DatapointId(const ChannelSetup* setup)
{
    return setup && setup->datapoint ? setup->datapoint->GetID() : -1;
}

void MeasurementMeasureViews::ElectrodeNames(const ChannelSetup* setup, wxString& first, wxString& second)
{
    first.clear();
    second.clear();
    if (!setup)
        return;
    Task* task = GetActiveTask();
    first = NameOf(task, setup->dipole.firstElectrodeId);
    second = NameOf(task, setup->dipole.secondElectrodeId);
}

bool MeasurementMeasureViews::HasCurrentDipole(const ChannelAssignment* ca)
{
    return ca && ca->HasCurrentDipole();
}

const AcqSettings* MeasurementMeasureViews::GetSettings(const ChannelAssignment* ca)
{
    return ca ? &ca->GetAcqSettings() : nullptr;
}

MeasureViews* InstallMeasureViews()
{
    // The seam is given only this address, so the object must outlive every device call.
    static MeasurementMeasureViews views;
    return g_measureViewsSeam.Set(&views);
}

} // namespace korvalin
