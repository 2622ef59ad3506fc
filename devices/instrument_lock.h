#ifndef KORVALIN_DEVICES_INSTRUMENT_LOCK_H
#define KORVALIN_DEVICES_INSTRUMENT_LOCK_H

// The two process-wide scoped locks of the instrument's shared state: the
// Instrument lock (project, task, settings) and the phase-objects lock
// (devices, electrode buses, the phases' FPGA writes). A thread that needs
// both takes the Instrument lock first. Neither is re-entrant: a nested lock
// by the holder is reported as a dead lock and goes on without blocking,
// leaving the outer holder's lock in place. The check objects report a
// caller that does not hold the lock; they take nothing.

namespace korvalin {

class InstrumentLocker {
public:
    InstrumentLocker(const char* file, int line);
    ~InstrumentLocker();
    InstrumentLocker(const InstrumentLocker&) = delete;
    InstrumentLocker& operator=(const InstrumentLocker&) = delete;

    // Whether the calling thread holds the lock.
    static bool HeldByThisThread();

private:
    const char* m_file;
    int m_line;
    bool m_locked;
};

class POLocker {
public:
    POLocker(const char* file, int line);
    ~POLocker();
    POLocker(const POLocker&) = delete;
    POLocker& operator=(const POLocker&) = delete;

    static bool HeldByThisThread();

private:
    const char* m_file;
    int m_line;
    bool m_locked;
};

class LockedInstrument {
public:
    LockedInstrument(const char* file, int line);
};

class LockedPO {
public:
    LockedPO(const char* file, int line);
};

} // namespace korvalin

#endif
