/*
 * Looks up the system database path in the configuration, with a default.
 */
#include "storage/project.h"

#include "core/config_keys.h"

namespace korvalin {

wxString Project::GetSystemDBPath()
{
    return ReadConfigText(keys::kInstrumentSystemDBPath.path, keys::kInstrumentSystemDBPath.def);
}

} // namespace korvalin
