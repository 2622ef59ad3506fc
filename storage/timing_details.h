#ifndef KORVALIN_STORAGE_TIMING_DETAILS_H
#define KORVALIN_STORAGE_TIMING_DETAILS_H

// A diagnostic trace of a project: short messages stamped with the program's
// monotonic clock, written on request as a table of the intervals between
// them, to see how long the steps between recorded points took.

#include <cstdint>
#include <string>
#include <vector>

namespace korvalin {

class TimingDetails {
public:
    struct Entry {
        int64_t seconds;
        int64_t nanoseconds;
        std::string message;
    };

    // Stamps message with the clock now and keeps it.
    void Add(const char* message);
    // Appends the table to path, else to the default path, else to standard
    // output. A file that cannot be opened loses the lines. Entries are kept.
    void Write(const char* path) const;

    const std::vector<Entry>& Entries() const { return m_entries; }
    void SetDefaultPath(const char* path) { m_defaultPath = path; }

private:
    std::vector<Entry> m_entries;
    const char* m_defaultPath = nullptr;
};

} // namespace korvalin

#endif
