/*
 * Shared parts of the electrode buses: their exception, the relay failure text, a status text
 * under its own mutex, and the address lookup, which answers false while no callable is installed.
 */
#include "hw/communication_bus.h"

#include <mutex>

namespace korvalin {

SwitchError::SwitchError(int k, int a, int r, const wxString& text)
    : Exception(kSourceSwitch, k, 0, text), kind(k), address(a), row(r)
{
}

wxString RelayFailureText(int row, int address)
{
    // The column counts from 0 within 16: address 17 gives C0.
    return wxString::Format("Failed to set relay in Extender. R%d C%d\n", row, (address - 1) % 16);
}

ICommunicationBus::~ICommunicationBus() = default;

wxString ICommunicationBus::GetHeaderText() const
{
    std::lock_guard<std::mutex> lk(m_headerMutex);
    return m_statusText;
}

void ICommunicationBus::SetHeaderText(const wxString& text)
{
    std::lock_guard<std::mutex> lk(m_headerMutex);
    m_statusText = text;
}

bool FindLastAddressOnSwitch(int kind, SwitchAddress& last)
{
    const LastAddressLookup* lookup = g_lastAddressLookupSeam.Get();
    if (!lookup || !*lookup)
        return false;
    return (*lookup)(kind, last);
}

} // namespace korvalin
