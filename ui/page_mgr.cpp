/*
 * Holds the categories, shows one at a time and steers keys, focus and notices to it and its
 * active page. Jumps by id, tree references and stepping all end in SelectCategory, which exits
 * the old category's page, moves m_activeCategory and selects the new one's page. Where a jump
 * names a page or view, that is selected inside its category first. Measuring, network and
 * analysis notices go to the active category alone, while project, task and name changes go to all
 * of them. Focus is put back on the page by a queued call, after the events at hand.
 */
#include "ui/page_mgr.h"

#include "ui/kit/key_passing.h"
#include "ui/kit/keyboard_focus.h"
#include "ui/kit/toolkit_calls.h"

#include "core/zel_event.h"
#include "ui/category.h"
#include "ui/main_menu.h"
#include "ui/multi_view_page.h"
#include "ui/zel_page.h"

#include <wx/log.h>
#include <wx/toplevel.h>

#include <algorithm>

namespace korvalin {

PageMgr* PageMgr::s_instance = nullptr;

// ---- References of the navigation tree ----------------------------------------------

int PageMgrRef::GetId() const
{
    return m_target->GetId();
}

CategRef::CategRef(Category* category) : PageMgrRef(category) {}

void CategRef::Select()
{
    // A category whose parent is not a PageMgr is left alone.
    if (auto* mgr = dynamic_cast<PageMgr*>(m_target->GetParent()))
        mgr->SelectCategory(static_cast<Category*>(m_target));
}

PageRef::PageRef(ZelPage* page) : PageMgrRef(page) {}

void PageRef::Select()
{
    auto* category = dynamic_cast<Category*>(m_target->GetParent());
    if (!category)
        return;
    // The page is chosen before the category, so that SelectCategory brings the category up with
    // this page. If the category is already active, SelectCategory returns early and this call
    // alone makes the change.
    category->SelectPageByPointer(static_cast<ZelPage*>(m_target));
    if (auto* mgr = dynamic_cast<PageMgr*>(category->GetParent()))
        mgr->SelectCategory(category);
}

PageViewRef::PageViewRef(PageView* view) : PageMgrRef(view) {}

void PageViewRef::Select()
{
    auto* page = dynamic_cast<MultiViewPage*>(m_target->GetParent());
    if (!page)
        return;
    // Selection goes from the inside out: view, page, category. A missing page or category in the
    // parent chain ends it there, with the steps already done left in place.
    page->SelectView(static_cast<PageView*>(m_target));
    auto* category = dynamic_cast<Category*>(page->GetParent());
    if (!category)
        return;
    category->SelectPageByPointer(page);
    if (auto* mgr = dynamic_cast<PageMgr*>(category->GetParent()))
        mgr->SelectCategory(category);
}

// ---- PageMgr -----------------------------------------------------------------------

PageMgr::PageMgr(wxWindow* parent) : wxPanel(parent, kId, wxDefaultPosition, wxDefaultSize, 0)
{
    // The end iterator stands for no active category; GetActiveCategory turns it into null.
    m_activeCategory = m_categories.end();
    s_instance = this;
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        RefreshLayout();
        e.Skip();
    });
    // The keypad has no pointer: clicks and moves on the bare panel do nothing.
    for (const wxEventTypeTag<wxMouseEvent>& t : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP,
                          wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, wxEVT_RIGHT_DCLICK,
                          wxEVT_AUX1_DOWN, wxEVT_AUX1_UP, wxEVT_AUX1_DCLICK, wxEVT_AUX2_DOWN, wxEVT_AUX2_UP,
                          wxEVT_AUX2_DCLICK, wxEVT_MOTION, wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW,
                          wxEVT_MOUSEWHEEL})
        Bind(t, [](wxMouseEvent&) {});
    Bind(wxEVT_SET_FOCUS, &PageMgr::OnSetFocus, this);
    Bind(wxEVT_NAVIGATION_KEY, &PageMgr::OnNavigationKey, this);
    Bind(wxEVT_KEY_DOWN, &PageMgr::OnKeyDown, this);
    // Show events of the panel are consumed here, as they are not skipped.
    Bind(wxEVT_SHOW, [](wxShowEvent&) {});
    Bind(zelEVT_PAGEMGR_NAVIGATE, &PageMgr::OnPageMgrNavigate, this, ZelEvent::kId);
    // The frame comes back in front when a dialog over it closes.
    m_frame = wxGetTopLevelParent(parent);
    if (m_frame)
        m_frame->Bind(wxEVT_ACTIVATE, &PageMgr::OnFrameActivate, this);
}

PageMgr::~PageMgr()
{
    // The handler is taken off the frame because the frame can outlive this panel and would
    // otherwise call into a destroyed object.
    if (m_frame)
        m_frame->Unbind(wxEVT_ACTIVATE, &PageMgr::OnFrameActivate, this);
    // Only the instance that is still registered clears the pointer, so destroying an older
    // manager does not unregister a newer one.
    if (s_instance == this)
        s_instance = nullptr;
}

PageMgr* PageMgr::GetInstance()
{
    wxASSERT_MSG(s_instance, "PageMgr::s_instance != __null");
    return s_instance;
}

void PageMgr::AddCategory(Category* category)
{
    wxASSERT_MSG(category, "catP");
    if (!category)
        return;
    category->Hide();
    // A list's end stays its end: no category is active yet, none becomes it.
    m_categories.push_back(category);
}

Category* PageMgr::GetActiveCategory() const
{
    return m_activeCategory == m_categories.end() ? nullptr : *m_activeCategory;
}

ZelPage* PageMgr::ActivePage() const
{
    Category* c = GetActiveCategory();
    return c ? c->GetActivePage() : nullptr;
}

void PageMgr::SelectCategory(Category* category)
{
    // Null means the first category. An unknown category, an empty list or the category already
    // active changes nothing, so the old page is not exited and entered again.
    auto pos = category ? std::find(m_categories.begin(), m_categories.end(), category) : m_categories.begin();
    if (pos == m_categories.end() || pos == m_activeCategory)
        return;
    // The old category is taken down while m_activeCategory still points to it; its warning is
    // switched off first, since ShowElectricalWarning of this class reaches only the active one.
    if (Category* old = GetActiveCategory()) {
        old->ShowElectricalWarning(false);
        old->Hide();
        old->Lower();
        old->ExitActivePage();
    }
    m_activeCategory = pos;
    Category* now = *pos;
    // The size is set before Show, so the category does not appear at an outdated size.
    now->SetSize(0, 0, GetClientSize().x, GetClientSize().y);
    Refresh();
    now->Show();
    now->Raise();
    now->SetFocus();
    now->SelectActivePage();
    // A category shown for the first time, and its page, are placed
    // before the screen is painted.
    PlaceShownWindowsNow(now);
    IgnorePointerCrossings(now);
    // SetFocus above acts at once, but events still waiting may move the focus again; the queued
    // check runs after this call has returned.
    KeepFocusOnPage();
}

void PageMgr::SelectNextCategory()
{
    if (m_activeCategory == m_categories.end())
        return;
    auto next = std::next(m_activeCategory);
    // Stepping wraps around: with three categories, next from the third is the first, and previous
    // from the first is the third. With none active both steps do nothing.
    SelectCategory(next == m_categories.end() ? m_categories.front() : *next);
}

void PageMgr::SelectPrevCategory()
{
    if (m_activeCategory == m_categories.end())
        return;
    SelectCategory(m_activeCategory == m_categories.begin() ? m_categories.back() : *std::prev(m_activeCategory));
}

void PageMgr::GotoNextPage()
{
    if (Category* c = GetActiveCategory())
        c->GotoNextPage();
}

void PageMgr::GotoPrevPage()
{
    if (Category* c = GetActiveCategory())
        c->GotoPrevPage();
}

bool PageMgr::GotoPage(int windowId)
{
    for (Category* category : m_categories) {
        // Categories are searched in the order they were added, each one's own id before its
        // pages, and the first match ends the search.
        if (category->GetId() == windowId) {
            SelectCategory(category);
            return true;
        }
        for (ZelPage* page : category->GetPages()) {
            // For a page with views, GotoId also selects the view that has this id, so only the
            // page and the category are left to choose.
            if (page->GotoId(windowId)) {
                // The page first: the target is entered before the old page
                // of another category is exited.
                category->SelectPageByPointer(page);
                SelectCategory(category);
                return true;
            }
        }
    }
    return false;
}

void PageMgr::OnGotoPage(ZelEvent& event)
{
    GotoPage(event.GetInt());
}

void PageMgr::RefreshLayout()
{
    // The categories are children of this panel: each fills its client area.
    const wxSize size = GetClientSize();
    for (Category* category : m_categories)
        category->SetSize(0, 0, size.x, size.y);
}

void PageMgr::OnMeasuringLogAdded()
{
    if (Category* c = GetActiveCategory())
        c->OnMeasuringLogAdded();
}

void PageMgr::OnMeasuringStatusChanged(int status)
{
    if (Category* c = GetActiveCategory())
        c->OnMeasuringStatusChanged(status);
}

void PageMgr::OnEmergencyStopStatus(bool active)
{
    if (Category* c = GetActiveCategory())
        c->OnEmergencyStopStatus(active);
}

void PageMgr::OnAnalysisReady(int value)
{
    if (Category* c = GetActiveCategory())
        c->OnAnalysisReady(value);
}

void PageMgr::OnNetworkStatusChange()
{
    if (Category* c = GetActiveCategory())
        c->OnNetworkStatusChange();
}

void PageMgr::DoOnNewProject(wxEvent& event)
{
    // All categories are told, not just the active one, and a new project counts as a new task
    // too: each gets both calls, project first.
    for (Category* c : m_categories) {
        c->DoOnNewProject();
        c->DoOnNewTask();
    }
    event.Skip();
}

void PageMgr::DoOnNewTask(wxEvent& event)
{
    for (Category* c : m_categories)
        c->DoOnNewTask();
    event.Skip();
}

void PageMgr::DoOnUpdateName()
{
    for (Category* c : m_categories)
        c->DoOnUpdateName();
    Refresh();
}

void PageMgr::ShowElectricalWarning(bool show)
{
    if (Category* c = GetActiveCategory())
        c->ShowElectricalWarning(show);
}

wxTreeItemId PageMgr::PopulateTreeView(wxTreeCtrl* tree, const wxTreeItemId& rootItem, wxImageList* imageList)
{
    // Every category adds its items, but only the active one's result is kept; with none active
    // the returned id is invalid.
    wxTreeItemId active;
    for (Category* c : m_categories) {
        const wxTreeItemId item = c->PopulateTreeView(tree, rootItem, imageList);
        if (c == GetActiveCategory())
            active = item;
    }
    return active;
}

wxTreeItemId PageMgr::GetActiveTreeItemId() const
{
    Category* c = GetActiveCategory();
    wxASSERT(c);
    if (!c)
        return wxTreeItemId();
    // The page's item comes first, and for a page with views that is the active view's item; the
    // category's own is used when it has no active page.
    if (ZelPage* page = c->GetActivePage())
        return page->GetTreeItemId();
    return c->GetTreeItemId();
}

void PageMgr::KeepFocusOnPage()
{
    // Several requests before the queue runs give a single call: the first sets the flag, the
    // others return here.
    if (m_focusQueued)
        return;
    m_focusQueued = true;
    CallAfter(&PageMgr::FocusActivePage);
}

void PageMgr::FocusActivePage()
{
    // Cleared before the early returns below, or a call that finds nothing to do would block all
    // later requests.
    m_focusQueued = false;
    ZelPage* page = ActivePage();
    // A dialog or menu in front keeps the keys.
    if (!page || !page->IsShownOnScreen() || FrontWindow() != wxGetTopLevelParent(this))
        return;
    // Walks up from the focused window. If the page is met, the focus is already inside it, say in
    // one of its input fields, and must stay there.
    for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
        if (w == page)
            return;
    page->SetFocus();
}

void PageMgr::OnFrameActivate(wxActivateEvent& event)
{
    if (event.GetActive())
        KeepFocusOnPage();
    event.Skip();
}

void PageMgr::OnSetFocus(wxFocusEvent& event)
{
    // The panel does not keep the focus itself but hands it to the active page, if there is one.
    if (ZelPage* page = ActivePage())
        page->SetFocus();
    event.Skip();
}

void PageMgr::OnNavigationKey(wxNavigationKeyEvent& event)
{
    // A window change steps through the categories and ends here. Plain navigation goes to the
    // parent with this panel named as the current focus, so the parent continues from the panel
    // and not from a child deep inside it.
    if (event.IsWindowChange()) {
        if (event.GetDirection())
            SelectNextCategory();
        else
            SelectPrevCategory();
        return;
    }
    event.SetCurrentFocus(this);
    if (GetParent())
        GetParent()->GetEventHandler()->ProcessEvent(event);
}

void PageMgr::OnKeyDown(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    // Tab and F8 act alike: alone they go to the next page, with Shift to the previous one; Ctrl
    // steps through the active page's views instead, with Shift backwards. The key is consumed
    // even when there is no page to step.
    if (key == WXK_TAB || key == kKeyF8) {
        if (event.ControlDown()) {
            if (ZelPage* page = ActivePage())
                event.ShiftDown() ? page->GotoPrevView() : page->GotoNextView();
        } else {
            event.ShiftDown() ? GotoPrevPage() : GotoNextPage();
        }
        return;
    }
    // Consumed here, so the Alt that opens the menu is not passed on to the frame.
    if (key == WXK_ALT) {
        MainMenu::Show();
        return;
    }
    // The frame's keys (exit, progress, power off) are the frame's.
    PassKeyToParent(this, event);
}

void PageMgr::OnPageMgrNavigate(ZelEvent& event)
{
    const int code = event.GetInt();
    wxLogDebug("ONGOTOPAGEEVENT code %d", code);
    switch (code) {
    case NAV_NEXT_PAGE:
        GotoNextPage();
        break;
    case NAV_PREV_PAGE:
        GotoPrevPage();
        break;
    case NAV_PROGRESS_PAGE:
        // The progress page is requested by a posted event, unlike the steps above and below,
        // which are carried out within this handler.
        PostGotoPage(this, kProgressPageId);
        break;
    case NAV_NEXT_VIEW:
        if (ZelPage* page = ActivePage())
            page->GotoNextView();
        break;
    case NAV_PREV_VIEW:
        if (ZelPage* page = ActivePage())
            page->GotoPrevView();
        break;
    // An unknown code changes nothing.
    default:
        break;
    }
}

} // namespace korvalin
