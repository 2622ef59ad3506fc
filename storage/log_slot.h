#ifndef KORVALIN_STORAGE_LOG_SLOT_H
#define KORVALIN_STORAGE_LOG_SLOT_H

// The measuring log's own project: a Project object with a connection of its
// own to the active project's database, so that any thread can log without
// sharing its caller's connection. One slot for the whole program, guarded by
// the log mutex, which row writers and readers hold for the whole of each
// insert or read-back.
//
// The slot is part of the Log class, declared with the row operations in
// storage/log.h; its operations are implemented in log_slot.cpp.

#include "storage/log.h"

#endif
