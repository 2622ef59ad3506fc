/*
 * Brackets work on the external electrode bus by choosing a guard from the configured extender
 * type. A guard looks up the spread's last external address and, if there is one, marks itself
 * needed and runs discovery on the active bus. Only needed without ready becomes an exception. The
 * bus pointer is used inside WithActiveBus callbacks and not kept, so each access runs under the
 * host's lock.
 */
#include "hw/bus_guard.h"

#include "core/config_keys.h"
#include "hw/communication_bus.h"

#include <cstdio>

namespace korvalin {

namespace {

constexpr int kDiscoverTries = 3;

bool UseRs485Bus() { return ReadConfigInt(kExtenderTypeKey, 0) == 2; }

void Say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Only a false result is tried again. An exception from Discover, such as missing units, ends the
// tries at once and passes to the caller.
bool DiscoverOnActiveBus(const SwitchAddress& last)
{
    bool ready = false;
    if (BusHost* host = GetBusHost())
        host->WithActiveBus([&](ICommunicationBus* bus) {
            if (!bus)
                return;
            for (int i = 0; i < kDiscoverTries && !ready; ++i)
                ready = bus->Discover(last);
        });
    return ready;
}

} // namespace

Rs485BusGuard::Rs485BusGuard(bool prepare)
{
    bool hasBus = false;
    if (BusHost* host = GetBusHost())
        host->WithActiveBus([&](ICommunicationBus* bus) {
            if (!bus)
                return;
            hasBus = true;
            if (prepare)
                bus->Prepare();
            // Done before the address lookup, so a spread without external electrodes leaves the
            // bus out of use and both flags false.
            bus->Disable();
        });
    SwitchAddress last;
    if (!FindLastAddressOnSwitch(SWITCH_KIND_EXTERNAL, last) || !last.IsValid(false))
        return;
    m_needed = true;
    if (hasBus)
        m_ready = DiscoverOnActiveBus(last);
}

SspBusGuard::SspBusGuard()
{
    bool hasBus = false;
    if (BusHost* host = GetBusHost())
        host->WithActiveBus([&](ICommunicationBus* bus) { hasBus = bus != nullptr; });
    SwitchAddress selectors;
    SwitchAddress sonde;
    const bool haveSelectors = FindLastAddressOnSwitch(SWITCH_KIND_EXTERNAL, selectors) && selectors.IsValid(false);
    const bool haveSonde = FindLastAddressOnSwitch(SWITCH_KIND_COMMAND, sonde) && sonde.IsValid(false);
    if (!haveSelectors && !haveSonde)
        return;
    m_needed = true;
    // Selectors win: with both kinds in the spread, discovery runs for the selector address and
    // the sonde's is not used.
    if (hasBus)
        m_ready = DiscoverOnActiveBus(haveSelectors ? selectors : sonde);
}

ExtenderBusGuard::ExtenderBusGuard()
{
    try {
        PrepareExtenderBus();
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        ReleaseExtenderBus();
        throw;
    }
}

ExtenderBusGuard::~ExtenderBusGuard() { ReleaseExtenderBus(); }

void ExtenderBusGuard::PrepareExtenderBus()
{
    bool needed;
    bool ready;
    int kind = SWITCH_KIND_EXTERNAL;
    if (UseRs485Bus()) {
        Say("**** Using rs485BusGuard");
        Rs485BusGuard g(true);
        needed = g.IsNeeded();
        ready = g.IsReady();
    } else {
        Say("**** Using sspBusGuard");
        SspBusGuard g;
        needed = g.IsNeeded();
        ready = g.IsReady();
    }
    // A spread without external electrodes has needed false, so a missing bus is no failure for
    // it.
    if (needed && !ready) {
        Say("External bus not ready");
        throw SwitchError(kind, 0, 0, "External bus not ready");
    }
}

// Also false when the spread needs no external unit, because m_ready is set only by a discovery
// that succeeded.
bool ExtenderBusGuard::IsExtenderBusReady()
{
    if (UseRs485Bus()) {
        Say("**** Using rs485BusGuard for ready check");
        return Rs485BusGuard(false).IsReady();
    }
    Say("**** Using sspBusGuard for ready check");
    return SspBusGuard().IsReady();
}

void ExtenderBusGuard::ReleaseExtenderBus()
{
    if (BusHost* host = GetBusHost())
        host->WithActiveBus([](ICommunicationBus* bus) {
            if (bus)
                bus->Disable();
        });
}

} // namespace korvalin
