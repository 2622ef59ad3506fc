#include "measurement/userselect.h"

#include <wx/log.h>

#include "core/message.h"
#include "core/ui_msg_server.h"

namespace korvalin {

wxIMPLEMENT_DYNAMIC_CLASS(Action, wxObject);
wxIMPLEMENT_DYNAMIC_CLASS(MoveElectrodeAction, Action);

UserSelectEntry* UserSelection::AddEntry(std::unique_ptr<UserSelectEntry> entry)
{
    if (!entry)
        return nullptr;
    m_entries.push_back(std::move(entry));
    return m_entries.back().get();
}

void UserSelection::Rewind()
{
    m_current = m_entries.empty() ? -1 : 0;
}

UserSelectEntry* UserSelection::GetCurrent()
{
    if (m_entries.empty())
        return nullptr;
    if (m_current < 0)
        m_current = 0;
    return m_entries[size_t(m_current)].get();
}

bool UserSelection::SetCurrent(const UserSelectEntry* entry)
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].get() == entry) {
            m_current = int(i);
            return true;
        }
    }
    return false;
}

void UserSelection::Move(int step)
{
    if (m_entries.empty())
        return;
    const int n = int(m_entries.size());
    if (step >= 1) {
        if (m_current < 0)
            m_current = 0;
        m_current = (m_current + 1) % n;
        wxLogDebug(wxT("select iterator ++ New:%s"), m_entries[size_t(m_current)]->name);
    } else {
        m_current = m_current <= 0 ? n - 1 : m_current - 1;
        wxLogDebug(wxT("select iterator -- New:%s"), m_entries[size_t(m_current)]->name);
    }
}

bool UserSelection::RemoveAt(size_t position)
{
    if (position < 1 || position > m_entries.size())
        return false;
    const int removed = int(position - 1);
    m_entries.erase(m_entries.begin() + removed);
    if (removed == m_current)
        Rewind();
    else if (removed < m_current)
        --m_current;
    return true;
}

void UserSelection::RemoveAll()
{
    m_entries.clear();
    m_current = -1;
}

void UserSelection::PostCurrent()
{
    if (!m_entries.empty() && m_current < 0)
        m_current = 0;
    UIMessageServer::PostMessage(new Message(MSG_USER_SELECTION, m_current));
}

} // namespace korvalin
