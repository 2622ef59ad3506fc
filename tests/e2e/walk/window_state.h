#ifndef KORVALIN_TESTS_E2E_WALK_WINDOW_STATE_H
#define KORVALIN_TESTS_E2E_WALK_WINDOW_STATE_H

// What the running program's window shows, read from its widgets: the shown
// page, a page by its window id, the modal dialog in front, the main window.

#include "walk_driver.h"

#include "ui/category.h"
#include "ui/main_frame.h"
#include "ui/main_menu.h"
#include "ui/page_mgr.h"
#include "ui/pages/projects/welcome_page.h"
#include "ui/zel_page.h"

#include <wx/app.h>
#include <wx/uiaction.h>
#include <wx/treectrl.h>

#include <chrono>

namespace korvalin::test {

// One turn of a run's last guard, which ends the program whatever failed: a
// dialog in front is cancelled, then F4 is pressed once, and past `limit`
// turns the main loop is ended.
inline void EndTheProgramTurn(int& tries, int limit)
{
    if (wxDialog* d = WalkDriver::FrontModal()) {
        d->EndModal(wxID_CANCEL);
        return;
    }
    if (++tries == 1) {
        wxUIActionSimulator().Char(WXK_F4);
        return;
    }
    if (tries > limit)
        wxTheApp->ExitMainLoop();
}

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

// The program came up on the welcome page; the pointer is then put into the
// window, since without a window manager the X keyboard follows the pointer.
inline void WaitForWelcomeWithThePointerIn(WalkDriver& d)
{
    d.Wait(
         "the welcome page after start-up",
         [] {
             MainFrame* f = Frame();
             return f && f->IsShownOnScreen() && ShownPageId() == WelcomePage::kId;
         },
         std::chrono::seconds(120))
        .Check("the pointer into the window", [] {
            wxUIActionSimulator sim;
            const wxRect r = Frame()->GetScreenRect();
            sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
            return true;
        });
}

// The key that moves the navigation menu's selection towards the category of
// a page: Up or Down, 0 once that category's row is selected, -1 while the
// menu or the page cannot be found yet.
inline int MenuKeyTowardsPage(int page)
{
    wxTreeCtrl* tree = MainMenu::GetInstance() ? MainMenu::GetInstance()->GetTree() : nullptr;
    if (!tree || !PageMgr::Exists())
        return -1;
    Category* target = nullptr;
    int targetIndex = 0, shownIndex = 0, i = 0;
    for (Category* c : PageMgr::GetInstance()->GetCategories()) {
        for (ZelPage* p : c->GetPages())
            if (p->GetId() == page) {
                target = c;
                targetIndex = i;
            }
        if (c == PageMgr::GetInstance()->GetActiveCategory())
            shownIndex = i;
        ++i;
    }
    if (!target)
        return -1;
    const wxTreeItemId at = tree->GetSelection();
    if (at.IsOk() && tree->GetItemText(at) == target->GetName())
        return 0;
    return targetIndex < shownIndex ? WXK_UP : WXK_DOWN;
}

} // namespace korvalin::test

#endif
