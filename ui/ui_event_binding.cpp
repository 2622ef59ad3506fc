#include "ui/ui_event_binding.h"

#include "core/ui_msg_server.h"

namespace korvalin {

UIEventBinding::UIEventBinding(wxEventTypeTag<ZelEvent> type, std::function<void()> onEvent)
    : m_type(type), m_onEvent(std::move(onEvent))
{
}

UIEventBinding::~UIEventBinding()
{
    Unbind();
}

void UIEventBinding::Bind()
{
    Unbind();
    m_boundOn = GetUIEvtHandler();
    if (m_boundOn)
        m_boundOn->Bind(m_type, &UIEventBinding::OnEvent, this);
}

void UIEventBinding::Unbind()
{
    // Only while the handler it was bound on is still the one in force: a
    // replaced one may be gone.
    if (m_boundOn && m_boundOn == GetUIEvtHandler())
        m_boundOn->Unbind(m_type, &UIEventBinding::OnEvent, this);
    m_boundOn = nullptr;
}

void UIEventBinding::OnEvent(ZelEvent& event)
{
    m_onEvent();
    event.Skip(); // other pages may follow the same notice
}

} // namespace korvalin
