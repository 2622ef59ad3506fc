#ifndef KORVALIN_UI_UI_EVENT_BINDING_H
#define KORVALIN_UI_UI_EVENT_BINDING_H

// A page's handler of one worker notice (extender status, GPS update, new
// data), bound on the user-interface thread's event handler while the page is
// shown.

#include "core/zel_event.h"

#include <functional>

namespace korvalin {

class UIEventBinding {
public:
    UIEventBinding(wxEventTypeTag<ZelEvent> type, std::function<void()> onEvent);
    ~UIEventBinding();
    UIEventBinding(const UIEventBinding&) = delete;
    UIEventBinding& operator=(const UIEventBinding&) = delete;

    // On the handler in force now; none installed: the notice is not followed.
    void Bind();
    void Unbind();

private:
    void OnEvent(ZelEvent& event);

    wxEventTypeTag<ZelEvent> m_type;
    std::function<void()> m_onEvent;
    wxEvtHandler* m_boundOn = nullptr;
};

} // namespace korvalin

#endif
