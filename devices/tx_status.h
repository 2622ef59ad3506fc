#ifndef KORVALIN_DEVICES_TX_STATUS_H
#define KORVALIN_DEVICES_TX_STATUS_H

// What the 250 W transmitter's status word means, per protocol version, and
// the exceptions a faulty status word raises. The bit tables and masks are the
// link's (hw/txspi.h); the checkers here turn a status word into the
// transmitter exception of its first fault. The transmitter link calls them
// through TxSpi::CheckStatus once InstallTxStatusDecoding has run.

#include "core/exception.h"
#include "hw/txspi.h"

#include <cstdint>

namespace korvalin {

// Base of the failures of a measuring channel; never thrown itself.
class ChannelException : public Exception {
public:
    ChannelException(int sourceType, int value, int code, const wxString& text)
        : Exception(sourceType, value, code, text) {}
};

// Transmitter faults of the channel kind: catch this for all of them.
class TxChannelException : public ChannelException {
public:
    TxChannelException(int sourceType, int value, int code, const wxString& text)
        : ChannelException(sourceType, value, code, text) {}
};

class Overheat : public TxChannelException {
public:
    Overheat(int sourceType, int value, int code, const wxString& text)
        : TxChannelException(sourceType, value, code, text) {}
    std::uint32_t words[2] = {};
};

class PowerSourceLow : public TxChannelException {
public:
    PowerSourceLow(int sourceType, int value, int code, const wxString& text)
        : TxChannelException(sourceType, value, code, text) {}
    std::uint32_t words[4] = {};
};

class PowerSourceLowCapacity : public TxChannelException {
public:
    PowerSourceLowCapacity(int sourceType, int value, int code, const wxString& text)
        : TxChannelException(sourceType, value, code, text) {}
    std::uint32_t words[6] = {};
};

#define KORVALIN_TX_EXCEPTION(Name, Base)                                   \
    class Name : public Base {                                              \
    public:                                                                 \
        Name(int sourceType, int value, int code, const wxString& text)     \
            : Base(sourceType, value, code, text) {}                        \
    }

KORVALIN_TX_EXCEPTION(NotStableTransmission, TxChannelException);
KORVALIN_TX_EXCEPTION(NoContact, TxChannelException);
KORVALIN_TX_EXCEPTION(NoWorkingPoint, TxChannelException);
KORVALIN_TX_EXCEPTION(HighPowerLoss, TxChannelException);
KORVALIN_TX_EXCEPTION(EmergencyStop, Exception);
KORVALIN_TX_EXCEPTION(InternalSensorError, Exception);
KORVALIN_TX_EXCEPTION(BadParameter, Exception);

#undef KORVALIN_TX_EXCEPTION

// One constant table per protocol version.
using TxStatusTable = TxProtocolTable;
inline const TxStatusTable& TxStatusTableV4() { return TxProtocolTableV4(); }
inline const TxStatusTable& TxStatusTableV5() { return TxProtocolTableV5(); }

// The checkers: each throws the exception of the first fault it recognises
// (source 10, value 0) or returns the status word. With masked set, version 4
// counts only the bits 0x103 (and returns them) and version 5 only 0x4FFFF.
std::uint32_t CheckTxStatusV4(std::uint32_t status, bool masked);
std::uint32_t CheckTxStatusV5(std::uint32_t status, bool masked);

// Makes the two checkers the ones TxSpi::CheckStatus runs. Called by the
// transmitter object before it checks a status; calling it again is harmless.
void InstallTxStatusDecoding();
// Takes them away again (shut-down).
void RemoveTxStatusDecoding();

} // namespace korvalin

#endif
