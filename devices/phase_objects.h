#ifndef KORVALIN_DEVICES_PHASE_OBJECTS_H
#define KORVALIN_DEVICES_PHASE_OBJECTS_H

// The singleton that holds the hardware of a measurement: the switch, the
// receiver and the transmitter, the two external electrode buses with the
// one that is active, and the board's control-line object. Used under
// POLocker. It is the phase-object manager of the measuring sequence: every
// phase notification passes through it, and at the start instant of each
// phase it writes the phase mark and the external-output lines to the FPGA,
// so that the receiver's sample stream carries the mark of its phase.
// It is also the buses' host: it gives them the active bus under its lock
// and switches the board's lines for the RS-485 port.

#include "acqbase/phase.h"
#include "devices/instrument_lock.h"
#include "hw/communication_bus.h"
#include "hw/gpio.h"

#include <memory>
#include <string>

namespace korvalin {

class Rs485Bus;
class SspBus;
class Switch;
class Receiver;
class Transmitter;

constexpr int kExtenderTypeRs485 = 2;

// The FPGA's six external-output bits that go with each phase mark.
struct ExtOut {
    unsigned char A = 0;
    unsigned char B = 0;
    unsigned char C = 0;
    unsigned char D = 0;
    unsigned char pol = 0;
    unsigned char send = 0;
    bool operator==(const ExtOut& o) const
    {
        return A == o.A && B == o.B && C == o.C && D == o.D && pol == o.pol && send == o.send;
    }
};

// Codes of the device checks before a measurement (as Instrument::CanStartMeasure).
enum DeviceCheckCode {
    kDevicesOk = 0,
    kNoSwitch = 6,
    kNoReceiver = 7,
    kNoReceiverChannels = 8,
    kNoTransmitter = 9,
    kTransmitterNotReady = 13,
};

class PhaseObjects : public PhaseObjectManager, public BusHost {
public:
    static constexpr const char* kGpioDevice = "/dev/fpga_config.0";

    static PhaseObjects* CreateInstance();
    // Asserts that the instance exists; null without it.
    static PhaseObjects* Instance();
    // The instance for callers that go on to use it: throws
    // SoftwareException when there is none instead of handing out null.
    static PhaseObjects& Get();
    // The instance or null, without asserting: for objects that register
    // themselves and may outlive it.
    static PhaseObjects* Find() { return s_instance; }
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

    // The devices, stored once by the measure manager's thread and owned from
    // then on. The Get forms assert and may give null (callers check); the
    // Require forms throw SoftwareException when the device is missing.
    Switch* GetSwitch() const;
    Receiver* GetReceiver() const;
    Transmitter* GetTransmitter() const;
    Switch& RequireSwitch() const;
    Receiver& RequireReceiver() const;
    Transmitter& RequireTransmitter() const;
    // The devices or null, without asserting: for callers that do without.
    Switch* FindSwitch() const { return m_pSwitch.get(); }
    Receiver* FindReceiver() const { return m_pReceiver.get(); }
    Transmitter* FindTransmitter() const { return m_pTransmitter.get(); }
    void SetSwitch(Switch* s);
    void SetReceiver(Receiver* r);
    void SetTransmitter(Transmitter* t);

    // The setting the next phase mark writes (the transmitter's, phase by phase).
    ExtOut GetExtOut() const { return m_extOut; }
    void SetExtOut(const ExtOut& e) { m_extOut = e; }
    ExtOut GetSavedExtOut() const { return m_savedExtOut; }

    // 6 no switch, 7 no receiver, 8 no usable receiver channel, 9 no
    // transmitter, 13 (with checkTxReady) transmitter not ready, else 0.
    int CheckDevices(bool checkTxReady);

    // Phase: the Init phase's prepare step re-writes the saved setting with
    // positive polarity; the start instant writes the mark.
    void DoPhaseAction(ChannelAssignment* ca, int phaseType) override;
    void SyncSignal(ChannelAssignment* ca, int phaseType, int ps, int markId) override;
    // As the start instant of the stored phase, but an IP phase sets the
    // sync marker only when withSyncMarker is set.
    void SyncPhase(bool withSyncMarker);

    static void Dump(const ExtOut& e);

    SspBus* GetSspBus() const { return m_pSspBus.get(); }
    Rs485Bus* GetRs485Bus() const { return m_pRs485Bus.get(); }
    ICommunicationBus* GetActiveBus() const { return m_pActiveBus; }
    // Makes a bus that lives elsewhere (not owned; null: none) the active
    // one, in place of the two buses (tests, service tools). Under the lock.
    void UseActiveBus(ICommunicationBus* bus) { m_pActiveBus = bus; }
    GPIO& GetGPIO() { return m_gpio; }

    // BusHost
    void WithActiveBus(const std::function<void(ICommunicationBus*)>& fn) override;
    void SelectRs485Line() override;

private:
    PhaseObjects();
    void SetActive(int extenderType);
    void WriteMark(int phaseType, int markId, bool withSyncMarker);

    static PhaseObjects* s_instance;

    ExtOut m_extOut;
    ExtOut m_savedExtOut;

    std::unique_ptr<SspBus> m_pSspBus;
    std::unique_ptr<Rs485Bus> m_pRs485Bus;
    ICommunicationBus* m_pActiveBus = nullptr; // one of the two, not owned
    GPIO m_gpio;
    std::unique_ptr<Switch> m_pSwitch;
    std::unique_ptr<Receiver> m_pReceiver;
    std::unique_ptr<Transmitter> m_pTransmitter;
};

} // namespace korvalin

#endif
