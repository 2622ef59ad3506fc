#ifndef KORVALIN_MEASUREMENT_MEASURE_VIEWS_H
#define KORVALIN_MEASUREMENT_MEASURE_VIEWS_H

// The devices' view of the measure records (devices/measure_views.h),
// answered from this subsystem's set-ups and channel assignments.

#include "devices/measure_views.h"

namespace korvalin {

class MeasurementMeasureViews : public MeasureViews {
public:
    int DatapointId(const ChannelSetup* setup) override;
    // Callers hold the instrument lock: the names come from the active task's spread.
    void ElectrodeNames(const ChannelSetup* setup, wxString& first, wxString& second) override;
    bool HasCurrentDipole(const ChannelAssignment* ca) override;
    const AcqSettings* GetSettings(const ChannelAssignment* ca) override;
};

// Installs one program-wide instance for the devices (start-up calls it);
// returns the views installed before.
MeasureViews* InstallMeasureViews();

} // namespace korvalin

#endif
