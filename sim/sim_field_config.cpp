/*
 * Turns two settings into a usable run setup: a refused layout or clock scale falls back to its
 * default, and the reason goes into the message instead of stopping the run.
 */
#include "sim/sim_field_config.h"

#include "core/config_keys.h"

#include <cmath>

namespace korvalin::sim {

SimRunSetup ReadSimRunSetup()
{
    SimRunSetup s;
    const std::string path = ReadConfig(keys::kSimFieldLayout).ToStdString(wxConvUTF8);
    try {
        s.layout = path.empty() ? DefaultSimFieldLayout() : LoadSimFieldLayout(path);
    } catch (const SimFieldError& e) {
        s.layout = DefaultSimFieldLayout();
        s.message = std::string(e.what()) + "; the simulated instrument stands on the default field";
    }
    const double scale = ReadConfig(keys::kSimClockScale);
    if (std::isfinite(scale) && scale >= kMinClockScale && scale <= kMaxClockScale) {
        s.clockScale = scale;
    } else {
        // Both settings can be refused in one run, so the second reason gets its own line.
        if (!s.message.empty())
            s.message += "\n";
        s.message += "clock scale " + std::to_string(scale) + " is outside 0.01 to 1000; the simulation runs in real time";
    }
    return s;
}

} // namespace korvalin::sim
