#ifndef KORVALIN_DEVICES_MEASURE_VIEWS_H
#define KORVALIN_DEVICES_MEASURE_VIEWS_H

// What the devices need to know of the measurement subsystem's objects: a
// channel asks for the datapoint and electrodes of the set-up placed on it,
// the transmitter for the settings and the current dipole of the measure it
// drives. The measurement subsystem installs the implementation at start-up;
// tests install fakes. Devices see those objects only as opaque pointers.

#include <wx/string.h>
#include "core/scoped_install.h"

namespace korvalin {

class AcqSettings;
class ChannelAssignment;
class ChannelSetup;

class MeasureViews {
public:
    virtual ~MeasureViews() = default;
    // Datapoint id of a set-up, -1 when it has none.
    virtual int DatapointId(const ChannelSetup* setup) = 0;
    // Names of the set-up's two electrodes in the active task (empty when not found).
    virtual void ElectrodeNames(const ChannelSetup* setup, wxString& first, wxString& second) = 0;
    // Whether the measure drives current (it has a current dipole).
    virtual bool HasCurrentDipole(const ChannelAssignment* ca) = 0;
    // The acquisition settings the measure carries; null when none.
    virtual const AcqSettings* GetSettings(const ChannelAssignment* ca) = 0;
};

// Installed by the measuring road (not owned); null: none.
inline Seam<MeasureViews> g_measureViewsSeam;
inline MeasureViews* GetMeasureViews() { return g_measureViewsSeam.Get(); }

} // namespace korvalin

#endif
