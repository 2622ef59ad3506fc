#ifndef KORVALIN_TESTS_E2E_WALK_WINDOW_STATE_H
#define KORVALIN_TESTS_E2E_WALK_WINDOW_STATE_H

// What the running program's window shows, read from its widgets: the shown
// page, a page by its window id, the modal dialog in front, the main window.

#include "walk_driver.h"

#include "ui/category.h"
#include "ui/main_frame.h"
#include "ui/main_menu.h"
#include "ui/page_mgr.h"
#include "ui/zel_page.h"

#include <wx/app.h>

namespace korvalin::test {

inline ZelPage* ShownPage()
{
    if (!PageMgr::Exists())
        return nullptr;
    Category* c = PageMgr::GetInstance()->GetActiveCategory();
    return c ? c->GetActivePage() : nullptr;
}

// The shown page's id while nothing covers it (a dialog, the menu); else 0.
inline int ShownPageId()
{
    ZelPage* p = ShownPage();
    return p && p->IsShownOnScreen() && !WalkDriver::FrontModal() && !MainMenu::IsMenuShown() ? p->GetId() : 0;
}

template <class P>
P* Page(int id)
{
    if (!PageMgr::Exists())
        return nullptr;
    for (Category* c : PageMgr::GetInstance()->GetCategories())
        for (ZelPage* p : c->GetPages())
            if (p->GetId() == id)
                return dynamic_cast<P*>(p);
    return nullptr;
}

template <class D>
D* Modal()
{
    return dynamic_cast<D*>(WalkDriver::FrontModal());
}

inline MainFrame* Frame()
{
    return wxDynamicCast(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, MainFrame);
}

} // namespace korvalin::test

#endif
