/*
 * Fills the acquisition set-up with its defaults, at construction and again on demand, and writes
 * it to the debug log.
 */
#include "remote/scpi_setup.h"

#include <wx/log.h>


namespace korvalin {

ScpiSetup::ScpiSetup()
{
    Init();
}

void ScpiSetup::Init()
{
    rate = 1000.0;
    points = 100;
    mains60Hz = 0;
    asciiFormat = 0;
    // Init may run again; without this the list would grow by kChannels entries each time.
    channels.clear();
    for (int i = 0; i < kChannels; ++i) {
        ScpiChannelSetup c;
        c.index = i;
        c.enabled = i == 0 ? 1 : 0;
        channels.push_back(c);
    }
}

void ScpiSetup::Dump() const
{
    wxLogDebug("SCPI Setup:");
    wxLogDebug("Rate:%.1f (%s)", rate, Is60Hz() ? "60Hz mode" : "50Hz mode");
    wxLogDebug("Count:%d", points);
    for (const ScpiChannelSetup& c : channels)
        wxLogDebug("Channel %2d: %d 0x%04x", c.index, int(c.enabled), unsigned(c.rangeId));
}

} // namespace korvalin
