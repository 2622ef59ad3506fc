#ifndef KORVALIN_HW_BUS_GUARD_H
#define KORVALIN_HW_BUS_GUARD_H

// The scope of a measuring run, an electrode test or a borehole-log start on
// the external electrode bus: construction prepares the active bus and
// discovers the units the spread needs, destruction takes the bus out of use
// again, also when an exception leaves the scope.

namespace korvalin {

// The extender bus: optionally prepares (battery check and reset), takes the
// bus out of use, then discovers the units for the spread's highest
// extender electrode (up to three tries).
class Rs485BusGuard {
public:
    explicit Rs485BusGuard(bool prepare);
    bool IsReady() const { return m_ready; }
    // The spread has electrodes on the external units.
    bool IsNeeded() const { return m_needed; }

private:
    bool m_ready = false;
    bool m_needed = false;
};

// The selector bus: discovers the selector units for the spread's highest
// external electrode, or else the sonde for its highest sonde address.
class SspBusGuard {
public:
    SspBusGuard();
    bool IsReady() const { return m_ready; }
    bool IsNeeded() const { return m_needed; }

private:
    bool m_ready = false;
    bool m_needed = false;
};

class ExtenderBusGuard {
public:
    // Prepares the bus chosen by "/Switch/ExtenderType". The bus's failures
    // (missing units, batteries, reset) pass to the caller, and so does
    // SwitchError "External bus not ready" when the spread has electrodes on
    // external units but no bus could take them: measuring on with those
    // electrodes unswitched would store wrong values. The bus is then
    // already out of use again.
    ExtenderBusGuard();
    ~ExtenderBusGuard();
    ExtenderBusGuard(const ExtenderBusGuard&) = delete;
    ExtenderBusGuard& operator=(const ExtenderBusGuard&) = delete;

    static void PrepareExtenderBus();
    // Discovers again without preparing; true when the bus serves the spread.
    static bool IsExtenderBusReady();
    // Takes the active bus out of use.
    static void ReleaseExtenderBus();
};

} // namespace korvalin

#endif
