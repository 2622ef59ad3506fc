#ifndef KORVALIN_CORE_EXCEPTION_H
#define KORVALIN_CORE_EXCEPTION_H

// Failures of the measuring chain (electrode buses, transmitter, receiver,
// sequencer) are thrown by value as Exception records. The record names the
// failing part by its event source (the measuring log's source ids), carries a
// detail value, a code and a text for the user, and announces itself on
// standard error when it is made. Catchers tell the failures apart by type;
// the record itself has no virtual functions and is copied member-wise.

#include <wx/string.h>

namespace korvalin {

// Event sources of the measuring log used by the thrown records.
enum ExceptionSource {
    kSourceInstrument = 1,
    kSourceError = 5,
    kSourceSwitch = 8,
    kSourceReceiver = 9,
    kSourceTransmitter = 10,
};

class Exception {
public:
    // Prints "***Exception*** <text> 0x<code>" on standard error.
    Exception(int sourceType, int value, int code, const wxString& text);

    int sourceType; // event source of the failing part
    int value;      // detail number given by the thrower
    int code;       // code given by the thrower (the transmitter: its status flags)
    wxString text;  // message for the user and the log
    bool logged;    // set once the record has been written to the measuring log
};

} // namespace korvalin

#endif
