#ifndef KORVALIN_CORE_EXCEPTION_H
#define KORVALIN_CORE_EXCEPTION_H

// Failures of the measuring chain (electrode buses, transmitter, receiver,
// sequencer) are thrown by value as Exception records. The record names the
// failing part by its event source (the measuring log's source ids), carries a
// detail value, a code and a text for the user, and announces itself on
// standard error when it is made. Catchers tell the failures apart by type;
// the record itself has no virtual functions and is copied member-wise.
//
// The transmitter family (ChannelException, TxChannelException and the status
// faults) lives with the transmitter's status decoding (devices/tx_status.h);
// the electrode buses' SwitchError with the bus interface.

#include <cstdint>
#include "core/scoped_install.h"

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

// Where AddToLog writes its row. The core cannot reach the measuring log
// itself; the storage installs the writer when the log is linked in. Without
// one, AddToLog marks the record and nothing is written.
using ExceptionLogSink = void (*)(int sourceType, const wxString& text);
// Installed by the storage (null: none).
inline Seam<void(int sourceType, const wxString& text)> g_exceptionLogSinkSeam;

class Exception {
public:
    // Prints "***Exception*** <text> 0x<code>" on standard error.
    Exception(int sourceType, int value, int code, const wxString& text);

    // Writes the record into the measuring log (source type, the text as
    // both texts, event class 1 with an empty id) unless it was written
    // before: a record is logged at most once however often it is rethrown.
    void AddToLog();

    int sourceType; // event source of the failing part
    int value;      // detail number given by the thrower
    int code;       // code given by the thrower (the transmitter: its status flags)
    wxString text;  // message for the user and the log
    bool logged;    // set once the record has been written to the measuring log
};

// A state the program did not expect (the sequencer, on a phase state it
// cannot handle). Source 1, value 0, code 0.
class SoftwareException : public Exception {
public:
    // text: the string table's words for a program error, which the operator
    // sees; the source file, line and message go to standard error only, as
    // "***Software Exception*** FILE:<file> LINE:<line> <message>".
    SoftwareException(const char* file, int line, std::uint8_t flag, const char* message);

    int line;          // source line of the throw
    const char* file;  // source file of the throw (a static text)
    std::uint8_t flag; // given by the thrower
};

#define KORVALIN_PLAIN_EXCEPTION(Name)                                  \
    class Name : public Exception {                                     \
    public:                                                             \
        Name(int sourceType, int value, int code, const wxString& text) \
            : Exception(sourceType, value, code, text) {}               \
    }

// The extender bus (source 8): fewer extenders answered than expected, or an
// extender's battery is critically low, or low and the operator chose to stop.
class ExtenderMissingException : public Exception {
public:
    // count units answered, expected were needed.
    ExtenderMissingException(int count, int expected);
};

class ExtenderBatteryCriticalException : public Exception {
public:
    ExtenderBatteryCriticalException(int address, int percent);
};

class ExtenderBatteryLowException : public Exception {
public:
    // text: the low-battery lines shown to the operator.
    explicit ExtenderBatteryLowException(const wxString& text);
};

// The receiver side as the sequencer sees it while it waits for analyzer
// phase states (source 9).
// restart: the sample stream failed in a way that lets the measure be
// repeated; clear: the measurement must stop.
class AcqError : public Exception {
public:
    AcqError(int sourceType, int value, int code, const wxString& text, bool restart = false)
        : Exception(sourceType, value, code, text), restart(restart) {}
    bool restart;
};
KORVALIN_PLAIN_EXCEPTION(NegativeResistivity);
KORVALIN_PLAIN_EXCEPTION(LowMonitoredCurrent);
KORVALIN_PLAIN_EXCEPTION(LargeVariationInMonitoredCurrent);

// Too many retries of one kind in the measure loop (source 5).
KORVALIN_PLAIN_EXCEPTION(MaximumNumberOfRetries);

// What keeps the data card from taking a write.
enum class CardFault {
    kNone = 0,
    kFull,      // no space left
    kReadOnly,  // the card (or its file system) refuses writes
    kMissing,   // the card's folder is not there
    kOther,     // a write failed for another reason
};

// The card cannot take what was measured (source 5): the measurement stops
// before anything more is measured that could not be kept. text: the string
// table's words for the fault, with what the operator can do.
class DataCardFailure : public Exception {
public:
    explicit DataCardFailure(CardFault fault);
    CardFault fault;
};

// The operator's words for a fault of the card (kNone: empty).
wxString CardFaultText(CardFault fault);

#undef KORVALIN_PLAIN_EXCEPTION

} // namespace korvalin

#endif
