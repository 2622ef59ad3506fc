// The transmitter action of the console, apart from the measurement headers
// (their electrode-test result and the transmitter's share a name).

#include "remote/console_instrument_actions.h"

#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/transmitter250w.h"

namespace korvalin {

bool InstrumentConsoleActions::EnterTxBootLoader()
{
    POLocker lock(__FILE__, __LINE__);
    PhaseObjects* po = PhaseObjects::Find();
    auto* tx = po ? dynamic_cast<K7Transmitter*>(po->FindTransmitter()) : nullptr;
    return tx && tx->Link().EnterBootLoadMode() >= 0;
}

} // namespace korvalin
