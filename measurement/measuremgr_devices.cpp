/*
 * Carries the instrument's device objects from creation into the shared PhaseObjects and passes
 * single commands on to the hardware. MakeInstrumentDevices builds a set that its holder owns;
 * StoreInPhaseObjects gives that ownership away, creating PhaseObjects if need be. The GPIO and
 * transmitter calls look the object up afresh under a POLocker, and do nothing or answer false
 * when it is absent.
 */
#include "measurement/measuremgr_devices.h"

#include "devices/instrument_lock.h"
#include "devices/k7_receiver.h"
#include "devices/phase_objects.h"
#include "devices/switch.h"
#include "devices/transmitter250w.h"
#include "hw/fpga_reg.h"

namespace korvalin {

// Defaulted in this source because the device headers are included here: deleting through the
// smart pointers needs the complete types.
MeasureDevices::MeasureDevices() = default;
MeasureDevices::~MeasureDevices() = default;
MeasureDevices::MeasureDevices(MeasureDevices&&) noexcept = default;
MeasureDevices& MeasureDevices::operator=(MeasureDevices&&) noexcept = default;

namespace measuremgr {

MeasureDevices MakeInstrumentDevices()
{
    MeasureDevices d;
    d.sw = std::make_unique<K7Switch>();
    d.transmitter = std::make_unique<K7Transmitter>(K7Transmitter::kDevicePath);
    d.receiver = std::make_unique<K7Receiver>();
    return d;
}

void EnsurePhaseObjects()
{
    if (!PhaseObjects::Find())
        PhaseObjects::CreateInstance();
}

void StoreInPhaseObjects(MeasureDevices d)
{
    POLocker lock(__FILE__, __LINE__);
    PhaseObjects* po = PhaseObjects::Find();
    if (!po)
        po = PhaseObjects::CreateInstance();
    // release() empties d, so its destructor no longer deletes a device that has been handed over.
    po->SetSwitch(d.sw.release());
    po->SetTransmitter(d.transmitter.release());
    po->SetReceiver(d.receiver.release());
}

void SetExtIoFpgaOnly(bool on)
{
    if (FPGAReg* fpga = FindFPGAReg())
        fpga->SetExtIo(on);
}

void SetExtIo(bool on)
{
    // The FPGA is switched before the lock is taken, whether or not PhaseObjects exists.
    SetExtIoFpgaOnly(on);
    POLocker lock(__FILE__, __LINE__);
    if (PhaseObjects* po = PhaseObjects::Find())
        po->GetGPIO().SetExtIoEn(on);
}

void SetRs485Select(bool on)
{
    POLocker lock(__FILE__, __LINE__);
    if (PhaseObjects* po = PhaseObjects::Find())
        po->GetGPIO().SetRs485Sel(on);
}

void TransmitterStandby()
{
    POLocker lock(__FILE__, __LINE__);
    PhaseObjects* po = PhaseObjects::Find();
    if (Transmitter* tx = po ? po->FindTransmitter() : nullptr)
        tx->Standby();
}

bool TransmitterIsReady()
{
    POLocker lock(__FILE__, __LINE__);
    PhaseObjects* po = PhaseObjects::Find();
    Transmitter* tx = po ? po->FindTransmitter() : nullptr;
    return tx && tx->IsReady();
}

} // namespace measuremgr
} // namespace korvalin
