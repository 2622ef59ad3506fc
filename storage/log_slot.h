#ifndef KORVALIN_STORAGE_LOG_SLOT_H
#define KORVALIN_STORAGE_LOG_SLOT_H

// The measuring log's own project: a Project object with a connection of its
// own to the active project's database, so that any thread can log without
// sharing its caller's connection. One slot for the whole program, guarded by
// the log mutex, which row writers and readers hold for the whole of each
// insert or read-back.

#include <mutex>

namespace korvalin {

class Project;

class Log {
public:
    // Destroys the project held (closing its connection) and takes ownership
    // of project (null allowed). Waits for a row access in progress.
    static void SetProject(Project* project);

    // Holds the log mutex for its lifetime and gives access to the project
    // held, null when there is none (then nothing must be logged).
    class ProjectAccess {
    public:
        ProjectAccess();
        ~ProjectAccess() = default;
        ProjectAccess(const ProjectAccess&) = delete;
        ProjectAccess& operator=(const ProjectAccess&) = delete;

        Project* Get() const;

    private:
        std::lock_guard<std::mutex> m_lock;
    };
};

} // namespace korvalin

#endif
