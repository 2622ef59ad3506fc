#ifndef KORVALIN_TESTS_UI_LOCK_WATCH_H
#define KORVALIN_TESTS_UI_LOCK_WATCH_H

// A watch on a project connection for the pages that read it from the main
// thread: SQLite asks it at every step of every statement, and it counts the
// steps and those taken while this thread held the instrument lock (which
// the measuring thread takes for every measure). Installed for its scope.

#include "devices/instrument_lock.h"
#include "storage/database.h"

namespace korvalin::test {

class LockWatch : public DatabaseProgressHandler {
public:
    explicit LockWatch(Database& db) : m_db(db) { m_db.SetProgressHandler(this, 1); }
    ~LockWatch() { m_db.SetProgressHandler(nullptr, 0); }
    LockWatch(const LockWatch&) = delete;
    LockWatch& operator=(const LockWatch&) = delete;

    int OnProgress() override
    {
        ++steps;
        if (InstrumentLocker::HeldByThisThread())
            ++underLock;
        return 0;
    }
    void Clear() { steps = underLock = 0; }

    int steps = 0;
    int underLock = 0;

private:
    Database& m_db;
};

} // namespace korvalin::test

#endif
