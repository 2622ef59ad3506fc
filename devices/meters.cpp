/*
 * Keeps a process-wide map from ids to sensor readings: Add puts a meter in, Update changes its
 * value and works out the running extremes, Get and GetMeter read it back. Readers receive copies,
 * not pointers into the map, so a later Add or Clear cannot pull a reading from under them.
 */
#include "devices/meters.h"

#include <wx/log.h>

#include <mutex>

namespace korvalin {

namespace {
std::mutex& RegistryMutex()
{
    static std::mutex m;
    return m;
}
} // namespace

wxString Meter::GetName(bool shortForm) const
{
    if (shortForm)
        return label;
    if (number <= -1)
        return name;
    return wxString::Format("%s:%02d", name, number);
}

Meters& Meters::Instance()
{
    // The lock ends with this call, so Update or Get on the result can take the same mutex again
    // without deadlock.
    std::lock_guard<std::mutex> lk(RegistryMutex());
    static Meters* instance = new Meters; // never deleted: producers may run until exit
    return *instance;
}

void Meters::Add(int id, const Meter& meter)
{
    std::lock_guard<std::mutex> lk(RegistryMutex());
    m_meters[id] = meter;
}

bool Meters::Update(int id, double v)
{
    std::lock_guard<std::mutex> lk(RegistryMutex());
    auto it = m_meters.find(id);
    if (it == m_meters.end())
        return false;
    Meter& m = it->second;
    wxLogTrace("Meter", "Meter: %s %f", m.GetName(), v);
    m.value = v;
    m.valueSet = true;
    // The first reading sets both extremes: if it is -5, maximum becomes -5 instead of staying at
    // the initial 0.
    if (!m.maximumSet || v > m.maximum) {
        m.maximum = v;
        m.maximumSet = true;
    }
    if (!m.minimumSet || m.minimum > v) {
        m.minimum = v;
        m.minimumSet = true;
    }
    return true;
}

bool Meters::Get(int id, Meter& out) const
{
    std::lock_guard<std::mutex> lk(RegistryMutex());
    auto it = m_meters.find(id);
    if (it == m_meters.end())
        return false;
    out = it->second;
    return true;
}

Meter Meters::GetMeter(int id) const
{
    Meter m;
    Get(id, m);
    return m;
}

void Meters::Clear()
{
    std::lock_guard<std::mutex> lk(RegistryMutex());
    m_meters.clear();
}

} // namespace korvalin
