#include "devices/phase_objects.h"

#include "core/config_keys.h"
#include "devices/ssp_bus.h"
#include "hw/rs485bus.h"

#include <wx/debug.h>
#include <wx/log.h>

namespace korvalin {

PhaseObjects* PhaseObjects::s_instance = nullptr;

PhaseObjects::PhaseObjects() : m_gpio(kGpioDevice) {}

PhaseObjects::~PhaseObjects()
{
    wxLogDebug("===== DELETE PhaseObjects Switch/TX/RX/Ssp ====");
    m_pActiveBus = nullptr;
    // The extender bus stops its worker before it goes.
    m_pSspBus.reset();
    m_pRs485Bus.reset();
}

PhaseObjects* PhaseObjects::CreateInstance()
{
    if (!s_instance) {
        s_instance = new PhaseObjects();
        InstallBusHost(s_instance);
    }
    return s_instance;
}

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
    if (GetBusHost() == p)
        InstallBusHost(nullptr);
    s_instance = nullptr;
    delete p;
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
    m_pActiveBus = nullptr;
    m_pRs485Bus = std::move(rs485);
    m_pSspBus = std::move(ssp);
    SetActive(extenderType);
}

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
    bool startWorker = false;
    {
        POLocker lock(__FILE__, __LINE__);
        ICommunicationBus* before = m_pActiveBus;
        SetActive(extenderType);
        if (m_pActiveBus != before) {
            if (m_pActiveBus == m_pRs485Bus.get()) {
                m_pRs485Bus->SetLineActive(true); // re-opens at the extender settings, selects RS-485
                startWorker = true;
            } else if (m_pActiveBus == m_pSspBus.get()) {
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

void PhaseObjects::WithActiveBus(const std::function<void(ICommunicationBus*)>& fn)
{
    if (POLocker::HeldByThisThread()) {
        fn(m_pActiveBus);
        return;
    }
    POLocker lock(__FILE__, __LINE__);
    fn(m_pActiveBus);
}

void PhaseObjects::SelectRs485Line()
{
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
