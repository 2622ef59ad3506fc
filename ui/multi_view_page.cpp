/*
 * Shows one of several sibling panels inside a page and keeps track of which is active. A change
 * of view goes through SelectView, which hides and exits the old one, moves m_activeView, then
 * shows, enters and focuses the new one; stepping, jumping by id and the navigation tree all end
 * there. Status notices are forwarded to the active view alone. Views must be added before the
 * tree is built, since PopulateTreeView makes items just for those in the list.
 */
#include "ui/multi_view_page.h"

#include "core/str_mgr.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/toolkit_calls.h"
#include "ui/page_mgr.h"

#include <wx/artprov.h>
#include <wx/imaglist.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <algorithm>

namespace korvalin {

namespace {
const wxColour kPageText(0, 32, 96);
// The navigation tree is built once: its views share one no-icon picture.
int g_noIconIndex = -1;
} // namespace

// ---- PageView -------------------------------------------------------------------

PageView::PageView(MultiViewPage* page, int windowId, int titleStringId)
    : wxPanel(page, windowId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE),
      m_titleStringId(titleStringId), m_page(page)
{
    ApplyPageLook(this);
    Hide();
    // F11 stops here, and the default OnSpecialKey drops it; other keys are skipped so that
    // further handlers still get them.
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == kKeyF11)
            OnSpecialKey(e);
        else
            e.Skip();
    });
}

wxString PageView::GetName() const
{
    return GetStr(m_titleStringId);
}

void PageView::CreateAndSetViewSizer(bool withLine)
{
    // Call this after construction: from the PageView constructor the virtual
    // CreateViewHeaderSizer and CreateViewWindow would resolve to the base versions, not to a
    // derived view's.
    wxASSERT_MSG(!GetSizer(), "A sizer has already been set.");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(4);
    sizer->Add(CreateViewHeaderSizer(), 0, wxEXPAND);
    sizer->AddSpacer(4);
    if (withLine)
        sizer->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND);
    sizer->Add(CreateViewWindow(), 1, wxEXPAND);
    SetSizer(sizer);
}

wxWindow* PageView::CreateViewWindow()
{
    return new wxStaticText(this, wxID_ANY, wxT("VIEW NOT YET IMPLEMENTED"));
}

wxSizer* PageView::CreateViewHeaderSizer()
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The fixed width and wxST_NO_AUTORESIZE keep the row steady when OnShow writes a longer or
    // shorter title.
    m_pageHeaderLabel = new wxStaticText(this, wxID_ANY, m_page->GetPageTitle(), wxDefaultPosition,
                                         wxSize(300, -1), wxST_NO_AUTORESIZE);
    m_pageHeaderLabel->SetForegroundColour(kPageText);
    row->Add(m_pageHeaderLabel, 0, wxLEFT, 8);
    row->AddStretchSpacer(1);
    m_viewHeaderLabel = new wxStaticText(this, wxID_ANY, GetViewTitle(), wxDefaultPosition, wxSize(150, -1),
                                         wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    m_viewHeaderLabel->SetForegroundColour(kPageText);
    row->Add(m_viewHeaderLabel, 0, wxRIGHT, 5);
    return row;
}

wxString PageView::GetViewTitle()
{
    return GetName();
}

void PageView::OnShow()
{
    // The labels stay null unless this class's CreateViewHeaderSizer ran, hence the checks. Titles
    // are read again at each call because they may have changed since the header was built.
    if (m_pageHeaderLabel)
        m_pageHeaderLabel->SetLabel(m_page->GetPageTitle());
    if (m_viewHeaderLabel)
        m_viewHeaderLabel->SetLabel(GetViewTitle());
    SetFocus();
}

void PageView::OnEnter()
{
    wxASSERT_MSG(!m_WasEntered, "!m_WasEntered");
    // An override has to call the base version: otherwise WasEntered stays false and
    // DoActiveViewEnter enters the view a second time.
    m_WasEntered = true;
}

void PageView::OnExit()
{
    wxASSERT_MSG(m_WasEntered, "m_WasEntered");
    m_WasEntered = false;
}

// ---- MultiViewPage ------------------------------------------------------------------

MultiViewPage::MultiViewPage(wxWindow* category, int windowId, int titleStringId, const wxBitmap& menuIcon,
                             const wxBitmap& tabIcon, bool flag)
    : ZelPage(category, windowId, titleStringId, menuIcon, tabIcon, flag)
{
    // The end iterator means that no view is active. In a std::list it stays the end when AddView
    // appends, so that meaning holds.
    m_activeView = m_views.end();
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        const wxSize size = GetClientSize();
        for (PageView* view : m_views)
            view->SetSize(0, 0, size.x, size.y);
        e.Skip();
    });
}

int MultiViewPage::NoIconIndex()
{
    return g_noIconIndex;
}

void MultiViewPage::AddView(PageView* view)
{
    view->Hide();
    m_views.push_back(view);
}

PageView* MultiViewPage::GetActiveView() const
{
    return m_activeView == m_views.end() ? nullptr : *m_activeView;
}

void MultiViewPage::SelectView(PageView* view)
{
    // A null view means the first one. With an empty list that is also the end, so nothing
    // happens, as for a view this page does not hold.
    auto pos = view ? std::find(m_views.begin(), m_views.end(), view) : m_views.begin();
    if (pos == m_views.end())
        return;
    // Choosing the active view again does not hide or show it; it is only entered if it had been
    // exited.
    if (pos == m_activeView) {
        DoActiveViewEnter();
        return;
    }
    // The exit must come before m_activeView moves, because DoActiveViewExit works on whichever
    // view is active at that moment.
    if (PageView* old = GetActiveView()) {
        old->Hide();
        DoActiveViewExit();
        old->Lower();
    }
    m_activeView = pos;
    PageView* now = *pos;
    now->SetSize(0, 0, GetClientSize().x, GetClientSize().y);
    now->Show();
    DoActiveViewEnter();
    now->Raise();
    now->SetFocus();
    PlaceShownWindowsNow(now);
    IgnorePointerCrossings(now);
}

void MultiViewPage::SelectActiveView()
{
    // With no active view this passes null and so selects the first one.
    SelectView(GetActiveView());
}

void MultiViewPage::DoActiveViewEnter()
{
    if (PageView* v = GetActiveView(); v && !v->WasEntered())
        v->OnEnter();
}

void MultiViewPage::DoActiveViewExit()
{
    if (PageView* v = GetActiveView(); v && v->WasEntered())
        v->OnExit();
}

void MultiViewPage::GotoPrevView()
{
    if (m_views.empty())
        return;
    // Stepping wraps around: with three views and the first active, this selects the third. With
    // none active it also takes the third, while GotoNextView takes the first.
    if (m_activeView == m_views.end() || m_activeView == m_views.begin())
        SelectView(m_views.back());
    else
        SelectView(*std::prev(m_activeView));
}

void MultiViewPage::GotoNextView()
{
    if (m_views.empty())
        return;
    if (m_activeView == m_views.end() || std::next(m_activeView) == m_views.end())
        SelectView(m_views.front());
    else
        SelectView(*std::next(m_activeView));
}

bool MultiViewPage::GotoId(int windowId)
{
    // The page's own id counts as found and leaves the active view alone. A view's id also selects
    // that view, so a search that hits here has already changed it.
    if (windowId == GetId())
        return true;
    for (PageView* view : m_views) {
        if (view->GetId() == windowId) {
            SelectView(view);
            return true;
        }
    }
    return false;
}

void MultiViewPage::UpdatePageHeaderLabel()
{
    ZelPage::UpdatePageHeaderLabel();
    // Refreshing the header also makes sure that a view is up: the first is selected if none was.
    SelectActiveView();
}

wxTreeItemId MultiViewPage::GetTreeItemId()
{
    if (PageView* v = GetActiveView())
        return v->GetTreeItemId();
    return ZelPage::GetTreeItemId();
}

wxTreeItemId MultiViewPage::PopulateTreeView(wxTreeCtrl* tree, const wxTreeItemId& parentItem,
                                             wxImageList* imageList)
{
    const wxTreeItemId pageItem = ZelPage::PopulateTreeView(tree, parentItem, imageList);
    for (PageView* view : m_views) {
        // The picture is added for the first view item only; later views, of other pages too,
        // reuse its index.
        if (g_noIconIndex < 0)
            g_noIconIndex = imageList->Add(wxArtProvider::GetBitmap(zelART_MAIN_MENU_NO_ICON));
        view->SetTreeItemId(tree->AppendItem(pageItem, view->GetName(), g_noIconIndex, -1, new PageViewRef(view)));
    }
    return GetTreeItemId();
}

void MultiViewPage::OnMeasuringStatusChanged(int status)
{
    if (PageView* v = GetActiveView())
        v->OnMeasuringStatusChanged(status);
}

void MultiViewPage::OnEmergencyStopStatus(bool active)
{
    if (PageView* v = GetActiveView())
        v->OnEmergencyStopStatus(active);
}

void MultiViewPage::OnMeasuringLogAdded()
{
    if (PageView* v = GetActiveView())
        v->OnMeasuringLogAdded();
}

void MultiViewPage::OnAnalysisReady(int value)
{
    if (PageView* v = GetActiveView())
        v->OnAnalysisReady(value);
}

void MultiViewPage::OnNetworkStatusChange()
{
    if (PageView* v = GetActiveView())
        v->OnNetworkStatusChange();
}

} // namespace korvalin
