/*
 * Owns the switch, receiver, transmitter and the two extender buses behind a single instance,
 * which CreateInstance also publishes as the bus host. During a measurement it writes the external
 * outputs and the marker number to the FPGA, first at the prepare step and then at each sync. One
 * bus at most is active; changes of bus and access to it run under the PhaseObjects lock, while
 * the RS-485 connection is started after that lock is released.
 */
#include "devices/phase_objects.h"

#include "core/config_keys.h"
#include "core/exception.h"
#include "devices/phase_timing.h"
#include "devices/receiver.h"
#include "devices/ssp_bus.h"
#include "devices/switch.h"
#include "devices/transmitter.h"
#include "hw/fpga_reg.h"
#include "hw/rs485bus.h"

#include <wx/debug.h>
#include <wx/log.h>

namespace korvalin {

PhaseObjects* PhaseObjects::s_instance = nullptr;

PhaseObjects::PhaseObjects() : m_gpio(kGpioDevice) {}

PhaseObjects::~PhaseObjects()
{
    wxLogDebug("===== DELETE PhaseObjects Switch/TX/RX/Ssp ====");
    // This pointer only borrows one of the buses below, so it is cleared before they are
    // destroyed.
    m_pActiveBus = nullptr;
    // The extender bus stops its worker before it goes.
    m_pSspBus.reset();
    m_pRs485Bus.reset();
    // The devices leave the broadcast lists before they go, so that nothing
    // is left pointing at them whatever their own destructors find.
    if (m_pReceiver)
        UnRegisterForSignal(m_pReceiver.get());
    if (m_pTransmitter)
        UnRegisterForSignal(m_pTransmitter.get());
    m_pSwitch.reset();
    m_pReceiver.reset();
    m_pTransmitter.reset();
}

// Later calls return the existing object and leave the seams as they are.
PhaseObjects* PhaseObjects::CreateInstance()
{
    if (!s_instance) {
        s_instance = new PhaseObjects();
        g_busHostSeam.Set(s_instance);
        g_cpuBoardRevisionSeam.Set(&GetCpuBoardRevision);
    }
    return s_instance;
}

PhaseObjects& PhaseObjects::Get()
{
    if (!s_instance)
        throw SoftwareException(__FILE__, __LINE__, 0, "no PhaseObjects instance");
    return *s_instance;
}

// The assertion only reports, so a caller can still receive null here; Get throws instead.
PhaseObjects* PhaseObjects::Instance()
{
    wxASSERT_MSG(s_instance != nullptr, "s_instance != __null");
    return s_instance;
}

void PhaseObjects::DeleteInstance()
{
    if (!s_instance)
        return;
    PhaseObjects* p = s_instance;
    // The seam is cleared only if it still points at this object, so a host installed by someone
    // else stays in place.
    if (GetBusHost() == p)
        g_busHostSeam.Set(nullptr);
    // Cleared before the delete, so code that runs during destruction finds no instance rather
    // than a half-destroyed one.
    s_instance = nullptr;
    delete p;
}

Switch* PhaseObjects::GetSwitch() const
{
    wxASSERT_MSG(m_pSwitch != nullptr, "m_pSwitch != __null");
    return m_pSwitch.get();
}

Receiver* PhaseObjects::GetReceiver() const
{
    wxASSERT_MSG(m_pReceiver != nullptr, "m_pReceiver != __null");
    return m_pReceiver.get();
}

Transmitter* PhaseObjects::GetTransmitter() const
{
    wxASSERT_MSG(m_pTransmitter != nullptr, "m_pTransmitter != __null");
    return m_pTransmitter.get();
}

// The Require functions throw when the device is missing, for callers that cannot go on without
// it; the Get versions above assert and may return null.
Switch& PhaseObjects::RequireSwitch() const
{
    if (!m_pSwitch)
        throw SoftwareException(__FILE__, __LINE__, 0, "no switch");
    return *m_pSwitch;
}

Receiver& PhaseObjects::RequireReceiver() const
{
    if (!m_pReceiver)
        throw SoftwareException(__FILE__, __LINE__, 0, "no receiver");
    return *m_pReceiver;
}

Transmitter& PhaseObjects::RequireTransmitter() const
{
    if (!m_pTransmitter)
        throw SoftwareException(__FILE__, __LINE__, 0, "no transmitter");
    return *m_pTransmitter;
}

void PhaseObjects::SetSwitch(Switch* s) { m_pSwitch.reset(s); }

void PhaseObjects::SetReceiver(Receiver* r)
{
    // The old receiver must leave the broadcast lists before reset deletes it. The new one is
    // owned from here on but is not registered here.
    if (m_pReceiver && m_pReceiver.get() != r)
        UnRegisterForSignal(m_pReceiver.get());
    m_pReceiver.reset(r);
}

void PhaseObjects::SetTransmitter(Transmitter* t)
{
    if (m_pTransmitter && m_pTransmitter.get() != t)
        UnRegisterForSignal(m_pTransmitter.get());
    m_pTransmitter.reset(t);
}

// Returns the first problem found. The order matters, since each device is tested for null before
// it is asked anything. With checkTxReady false, a transmitter that is not ready still passes.
int PhaseObjects::CheckDevices(bool checkTxReady)
{
    if (!m_pSwitch)
        return kNoSwitch;
    if (!m_pReceiver)
        return kNoReceiver;
    if (m_pReceiver->GetNumberOfChannels(false) == 0)
        return kNoReceiverChannels;
    if (!m_pTransmitter)
        return kNoTransmitter;
    if (checkTxReady && !m_pTransmitter->IsReady())
        return kTransmitterNotReady;
    return kDevicesOk;
}

void PhaseObjects::DoPhaseAction(ChannelAssignment*, int phaseType_)
{
    if (action != PPrepare || phaseType_ != PT_INIT)
        return;
    // Starts from the outputs that WriteMark saved last, with pol forced to 1. Both copies are
    // updated even when there is no FPGA to write to.
    m_savedExtOut.pol = 1;
    m_extOut = m_savedExtOut;
    FPGAReg* fpga = GetFPGAReg();
    if (!fpga)
        return;
    fpga->SetRegister8(0);
    fpga->SetExtMarkSyncM(0, 0, 0, 0, 0, 0, 0);
    fpga->SetExtMark(m_extOut.A, m_extOut.B, m_extOut.C, m_extOut.D, m_extOut.send, m_extOut.pol, markId & 0xFF);
}

// Uses the phase type and mark handed in by the caller, while SyncPhase uses the members; both end
// in WriteMark.
void PhaseObjects::SyncSignal(ChannelAssignment*, int phaseType_, int, int markId_)
{
    WriteMark(phaseType_, markId_, true);
}

void PhaseObjects::SyncPhase(bool withSyncMarker) { WriteMark(phaseType, markId, withSyncMarker); }

void PhaseObjects::WriteMark(int phaseType_, int markId_, bool withSyncMarker)
{
    // The mark has eight bits, so 255 is followed by 0 and an id of 300 is written as 44.
    const int mark = markId_ & 0xFF;
    wxLogTrace("Seq", "Put marker in datastream %2d ExtOut=%d%d%d%d%s%d", mark, m_extOut.A, m_extOut.B, m_extOut.C,
               m_extOut.D, m_extOut.send == 1 ? "SEND" : "", m_extOut.pol);
    // Remembered so that the next prepare step can bring the same outputs back.
    m_savedExtOut = m_extOut;
    if (FPGAReg* fpga = GetFPGAReg()) {
        // Only an IP phase with the sync marker requested gets the all-ones pattern. The other
        // branch writes zeros, so the pattern of an earlier phase is replaced.
        if (phaseType_ == PT_IP && withSyncMarker)
            fpga->SetExtMarkSyncM(1, 1, 1, 1, 1, 1, 255);
        else
            fpga->SetExtMarkSyncM(0, 0, 0, 0, 0, 0, 0);
        fpga->SetExtMark(m_extOut.A, m_extOut.B, m_extOut.C, m_extOut.D, m_extOut.send, m_extOut.pol, mark);
    }
    // The stamp follows the register writes and is taken even without an FPGA.
    if (PhaseTiming* timing = GetSequencerPhaseTiming())
        timing->Stamp();
}

void PhaseObjects::Dump(const ExtOut& e)
{
    wxLogDebug("A=%d, B=%d, C=%d, D=%d, pol=%d, send=%d", e.A, e.B, e.C, e.D, e.pol, e.send);
}

void PhaseObjects::CreateBuses()
{
    wxString device = ReadConfig(keys::kSwitchVMDevice);
    const int type = ReadConfigInt(kExtenderTypeKey, 0);
    {
        POLocker lock(__FILE__, __LINE__);
        SetBuses(std::make_unique<Rs485Bus>(), std::make_unique<SspBus>(device.utf8_str()), type);
    }
    if (type == kExtenderTypeRs485)
        Rs485Bus::Connect(0, 0);
}

void PhaseObjects::SetBuses(std::unique_ptr<Rs485Bus> rs485, std::unique_ptr<SspBus> ssp, int extenderType)
{
    LockedPO check(__FILE__, __LINE__);
    // Cleared first because the assignments below destroy the old buses it may point at.
    m_pActiveBus = nullptr;
    m_pRs485Bus = std::move(rs485);
    m_pSspBus = std::move(ssp);
    SetActive(extenderType);
}

// Every type other than RS-485 means the SSP bus. If the wanted bus does not exist, the result is
// null, not the other bus. Only the pointer changes here; SelectActiveBus switches the hardware.
void PhaseObjects::SetActive(int extenderType)
{
    if (extenderType == kExtenderTypeRs485 && m_pRs485Bus)
        m_pActiveBus = m_pRs485Bus.get();
    else if (extenderType != kExtenderTypeRs485 && m_pSspBus)
        m_pActiveBus = m_pSspBus.get();
    else
        m_pActiveBus = nullptr;
}

void PhaseObjects::SelectActiveBus(int extenderType)
{
    // Carries the decision out of the locked block, so that Connect is called without the lock.
    bool startWorker = false;
    {
        POLocker lock(__FILE__, __LINE__);
        ICommunicationBus* before = m_pActiveBus;
        SetActive(extenderType);
        // Selecting the bus that is already active touches neither ports nor selector lines.
        if (m_pActiveBus != before) {
            if (m_pActiveBus == m_pRs485Bus.get()) {
                m_pRs485Bus->SetLineActive(true); // re-opens at the extender settings, selects RS-485
                startWorker = true;
            } else if (m_pActiveBus == m_pSspBus.get()) {
                // The RS-485 line is released and the selector switched before the SSP port is
                // reopened, so the port opens with the line already on its side.
                if (m_pRs485Bus)
                    m_pRs485Bus->SetLineActive(false);
                m_gpio.SetRs485Sel(true); // back to RS-232 for the selector line
                m_pSspBus->ReopenPort();
            }
        }
    }
    if (startWorker)
        Rs485Bus::Connect(0, 0);
}

// The function may be given null when no bus is active. The lock is held while it runs, so the
// pointer should not be kept beyond the call.
void PhaseObjects::WithActiveBus(const std::function<void(ICommunicationBus*)>& fn)
{
    // A thread that already holds the lock goes straight on instead of taking it a second time.
    if (POLocker::HeldByThisThread()) {
        fn(m_pActiveBus);
        return;
    }
    POLocker lock(__FILE__, __LINE__);
    fn(m_pActiveBus);
}

void PhaseObjects::SelectRs485Line()
{
    // Shared by both paths below, so the lines are set in the same order whether or not the lock
    // was already held. Here false selects RS-485; SelectActiveBus passes true to go back.
    auto set = [this] {
        m_gpio.SetExtIoEn(true);
        m_gpio.SetRs485Sel(false);
    };
    if (POLocker::HeldByThisThread()) {
        set();
        return;
    }
    POLocker lock(__FILE__, __LINE__);
    set();
}

} // namespace korvalin
