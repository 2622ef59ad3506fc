#ifndef KORVALIN_DEVICES_PHASE_OBJECTS_H
#define KORVALIN_DEVICES_PHASE_OBJECTS_H

// The singleton that holds the hardware of a measurement: for now the two
// external electrode buses with the one that is active, and the board's
// control-line object. Used under POLocker. It is the buses' host: it gives
// them the active bus under its lock and switches the board's lines for the
// RS-485 port.

#include "devices/instrument_lock.h"
#include "hw/communication_bus.h"
#include "hw/gpio.h"

#include <memory>
#include <string>

namespace korvalin {

class Rs485Bus;
class SspBus;

constexpr int kExtenderTypeRs485 = 2;

class PhaseObjects : public BusHost {
public:
    static constexpr const char* kGpioDevice = "/dev/fpga_config.0";

    static PhaseObjects* CreateInstance();
    // Asserts that the instance exists; null without it.
    static PhaseObjects* Instance();
    static void DeleteInstance();

    ~PhaseObjects() override;

    // Start-up: under the lock creates the extender bus and the selector bus
    // on "/Switch/VMDevice", makes one active from "/Switch/ExtenderType" and,
    // for the extender bus, starts its worker. Must be called without the lock.
    void CreateBuses();
    // Takes ownership of both buses (either may be null) and makes the one of
    // extenderType active. Under the lock.
    void SetBuses(std::unique_ptr<Rs485Bus> rs485, std::unique_ptr<SspBus> ssp, int extenderType);

    // The extender page's choice (0 or 1: selector bus, 2: extender bus).
    // The two buses share one serial device at different settings: the
    // device is re-opened for the bus that becomes active, the board's line
    // is switched, and the extender bus's worker runs whenever it is active.
    // Must be called without the lock.
    void SelectActiveBus(int extenderType);

    SspBus* GetSspBus() const { return m_pSspBus.get(); }
    Rs485Bus* GetRs485Bus() const { return m_pRs485Bus.get(); }
    ICommunicationBus* GetActiveBus() const { return m_pActiveBus; }
    GPIO& GetGPIO() { return m_gpio; }

    // BusHost
    void WithActiveBus(const std::function<void(ICommunicationBus*)>& fn) override;
    void SelectRs485Line() override;

private:
    PhaseObjects();
    void SetActive(int extenderType);

    static PhaseObjects* s_instance;

    std::unique_ptr<SspBus> m_pSspBus;
    std::unique_ptr<Rs485Bus> m_pRs485Bus;
    ICommunicationBus* m_pActiveBus = nullptr; // one of the two, not owned
    GPIO m_gpio;
};

} // namespace korvalin

#endif
