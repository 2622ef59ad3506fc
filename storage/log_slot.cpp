#include "storage/log_slot.h"

#include <memory>

#include "storage/project.h"

namespace korvalin {

namespace {

// Function-local, so they exist before the first user whatever the order in
// which the program's statics are made.
std::mutex& LogMutex()
{
    static std::mutex m;
    return m;
}

std::unique_ptr<Project>& LogProject()
{
    static std::unique_ptr<Project> p;
    return p;
}

} // namespace

void Log::SetProject(Project* project)
{
    // The old project is destroyed under the lock: no row access can start on
    // its connection while it closes.
    std::lock_guard<std::mutex> lock(LogMutex());
    if (LogProject().get() != project)
        LogProject().reset(project);
}

Log::ProjectAccess::ProjectAccess() : m_lock(LogMutex()) {}

Project* Log::ProjectAccess::Get() const
{
    return LogProject().get();
}

} // namespace korvalin
