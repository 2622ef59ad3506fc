#ifndef KORVALIN_STORAGE_CHANGE_STAMP_H
#define KORVALIN_STORAGE_CHANGE_STAMP_H

// What a reader of a database keeps beside what it read, to learn later,
// without reading again, whether the file may have changed: the opening of
// the connection, SQLite's data version (it moves when another connection,
// of this process or another, commits) and the rows the connection has
// changed itself (its own commits, and any other thread's writes on the
// shared connection, leave the data version as it is). Two equal stamps mean
// no row changed in between; a stamp that could not be taken equals none.
// Taken with Database::GetChangeStamp.

#include <cstdint>

namespace korvalin {

struct ChangeStamp {
    std::uint64_t opening = 0;
    std::int64_t dataVersion = -1;
    std::int64_t ownChanges = -1;

    bool Known() const { return opening != 0; }
    bool operator==(const ChangeStamp& o) const
    {
        return Known() && opening == o.opening && dataVersion == o.dataVersion && ownChanges == o.ownChanges;
    }
    bool operator!=(const ChangeStamp& o) const { return !(*this == o); }
};

} // namespace korvalin

#endif
