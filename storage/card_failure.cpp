/*
 * Sorts failed card writes into a few kinds of fault, logs them and holds the first one in a
 * single process-wide slot. NoteCardWriteFailure decides the kind and hands it to NoteCardFault,
 * which fills the slot and logs; a later fault cannot replace the held one until ClearCardFault
 * empties the slot.
 */
#include "storage/card_failure.h"

#include "core/log_setup.h"
#include "core/repeat_report.h"
#include "storage/removable.h"

#include <sqlite3.h>
#include <wx/filename.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#define wxLOG_COMPONENT "storage/card_failure"

namespace korvalin {

namespace {

// Holds the enum as an int; being atomic, it can be set and read from different threads without a
// lock.
std::atomic<int> g_pending{static_cast<int>(CardFault::kNone)};

const char* FaultWords(CardFault fault)
{
    switch (fault) {
    case CardFault::kFull: return "the data card is full";
    case CardFault::kReadOnly: return "the data card cannot be written";
    case CardFault::kMissing: return "the data card is missing";
    default: return "a write to the data card failed";
    }
}

// The repeat key depends on the kind alone, so failures of different files share one key.
const char* FaultKey(CardFault fault)
{
    switch (fault) {
    case CardFault::kFull: return "card:full";
    case CardFault::kReadOnly: return "card:read-only";
    case CardFault::kMissing: return "card:missing";
    default: return "card:other";
    }
}

} // namespace

// The mask drops the extended part of the SQLite code: 778, a failed write, counts as SQLITE_IOERR
// (10), and the errno then decides.
CardFault CardFaultOf(int sqliteCode, int sysErrno)
{
    // SQLite's own code first: it keeps the errno only of I/O and open
    // failures, so beside another code the errno may be an older call's.
    switch (sqliteCode & 0xff) {
    case SQLITE_FULL: return CardFault::kFull;
    case SQLITE_READONLY: return CardFault::kReadOnly;
    case SQLITE_OK:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN: break;
    default: return CardFault::kOther;
    }
    switch (sysErrno) {
    case ENOSPC:
    case EDQUOT: return CardFault::kFull;
    case EROFS:
    case EACCES:
    case EPERM: return CardFault::kReadOnly;
    default: break;
    }
    return CardFault::kOther;
}

CardFault NoteCardWriteFailure(int sqliteCode, int sysErrno, const wxString& projectFolder, const char* what)
{
    CardFault fault = CardFault::kOther;
    // A missing folder overrides whatever the codes say. An empty folder name skips this check.
    if (!projectFolder.empty() && !wxFileName::DirExists(projectFolder))
        fault = CardFault::kMissing;
    else
        fault = CardFaultOf(sqliteCode, sysErrno);
    // Asked only when the codes gave no answer, so a full card is never turned into a read-only
    // one.
    if (fault == CardFault::kOther && NoteDataCardReadOnly(projectFolder))
        fault = CardFault::kReadOnly;
    const std::string why = sqliteCode ? sqlite3_errstr(sqliteCode) : sysErrno ? ErrnoText(sysErrno) : "no reason given";
    NoteCardFault(fault, (std::string(what ? what : "") + " (" + why + ")").c_str());
    return fault;
}

void NoteCardFault(CardFault fault, const char* what)
{
    if (fault == CardFault::kNone)
        return;
    int none = static_cast<int>(CardFault::kNone);
    // Stores the fault only if the slot is still empty, in one atomic step, so of two threads
    // failing together exactly one wins. If the card is full and then goes missing, full stays
    // pending, yet both are passed to the log.
    g_pending.compare_exchange_strong(none, static_cast<int>(fault));
    ZEL_LOG_REPEATABLE_AS(wxLOG_Error, FaultKey(fault), "Storage: %s: %s", FaultWords(fault), what ? what : "");
}

CardFault PendingCardFault() { return static_cast<CardFault>(g_pending.load()); }

void ClearCardFault() { g_pending.store(static_cast<int>(CardFault::kNone)); }

} // namespace korvalin
