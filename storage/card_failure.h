#ifndef KORVALIN_STORAGE_CARD_FAILURE_H
#define KORVALIN_STORAGE_CARD_FAILURE_H

// Writes to the data card that fail: the project database, the raw sample
// files. A failed write is told apart by what the system said (no space, a
// card that refuses writes, a folder that is gone), said once per kind on
// standard error however many writes fail the same way, and kept until the
// measuring run looks: the run stops at the first one, before anything more
// is measured that could not be kept.

#include "core/exception.h"

#include <wx/string.h>

namespace korvalin {

// The fault from what the system said: an SQLite result code (0 for none)
// and the errno of the failed call (0 for none). kOther when they name none.
CardFault CardFaultOf(int sqliteCode, int sysErrno);

// After a write into the project folder failed: the fault (the folder gone
// comes first, then what the codes say, then a card that refuses writes
// there), kept as the pending one unless one is pending already, and one
// line on standard error per kind of fault: what failed, then why.
CardFault NoteCardWriteFailure(int sqliteCode, int sysErrno, const wxString& projectFolder, const char* what);

// A fault found without a failed write (the free space checked before a
// measure): kept and said as above.
void NoteCardFault(CardFault fault, const char* what);

// The first fault noted since the last clear (kNone: none).
CardFault PendingCardFault();
void ClearCardFault();

} // namespace korvalin

#endif
