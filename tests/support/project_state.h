#ifndef KORVALIN_TESTS_SUPPORT_PROJECT_STATE_H
#define KORVALIN_TESTS_SUPPORT_PROJECT_STATE_H

// Empties the process-wide project state (listed projects, active folder,
// kept paths, cached task id, the log's project) between tests.

#include "core/utils.h"
#include "storage/log_slot.h"
#include "storage/project.h"

namespace korvalin::test {

inline void ResetProjectState()
{
    Project::ReleaseAll();
    Project::ForgetActiveFolder();
    Project::ForgetKeptPaths();
    Project::SetCachedActiveTaskID(-1);
    Log::SetProject(nullptr);
    ClearDirCache();
}

} // namespace korvalin::test

#endif
