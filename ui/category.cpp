/*
 * Pages are kept in one ordered list, and an index says which of them is shown. Each switch goes
 * through SelectPage: the old page is exited and hidden, the index moves, the strip is redrawn,
 * and the new page is placed, shown, focused and at last entered. A tabbed category first settles
 * which slot of the strip the target takes and then calls SelectPage, because UpdateTabs works out
 * the pages of the slots from the active page and the active slot together. Size events lay out
 * the strip and give the pages the room below it. Project and task changes reach the pages first
 * and then the two name labels.
 */
#include "ui/category.h"

#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "storage/project.h"
#include "storage/task.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/toolkit_calls.h"
#include "ui/page_mgr.h"
#include "ui/zel_page.h"

#include <wx/artprov.h>
#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace korvalin {

namespace {
const wxColour kTopPanelBack(0, 85, 160);
// Besides being shown, this text tells UpdateProjectLabels that no project is open.
const wxString kNoProject = wxT("<project>");
const wxString kNoTask = wxT("<task>");

// An id that no art provider knows gives an empty bitmap, not an error.
wxBitmap Art(const char* id)
{
    return wxArtProvider::GetBitmap(id);
}

// The toolkit resizes the whole window for every picture set, the same one
// too: the strip is set anew on every page switch, mostly with what it shows.
void SetPicture(wxStaticBitmap* w, const wxBitmap& picture)
{
    // IsSameAs compares the bitmaps' shared data and not their pixels, so copies of one bitmap
    // count as the same picture.
    if (!w->GetBitmap().IsSameAs(picture))
        w->SetBitmap(picture);
}
} // namespace

// ---- Category ----------------------------------------------------------------

Category::Category(wxWindow* pageManager, int windowId, int titleStringId, const wxBitmap& icon)
    : wxPanel(pageManager, windowId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE),
      m_titleStringId(titleStringId), m_icon(icon), m_warningIcon(Art(zelART_TAB_ICONS_WARNING_ELECTRICITY))
{
    SetBackgroundColour(pageManager->GetBackgroundColour());
    SetForegroundColour(pageManager->GetForegroundColour());
    SetFont(pageManager->GetFont());
    // RefreshLayout is virtual and called when the event comes, so a tabbed category places its
    // strip here while the plain one does nothing.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        RefreshLayout();
        e.Skip();
    });
    // The category has no use for the focus itself: it hands it to the shown page. With no active
    // page it keeps it.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        if (ZelPage* page = GetActivePage())
            page->SetFocus();
        e.Skip();
    });
    Bind(wxEVT_NAVIGATION_KEY, &Category::OnNavigationKey, this);
}

wxString Category::GetName() const
{
    return GetStr(m_titleStringId);
}

// A window change key steps through the pages. Other navigation goes to the parent's handler with
// this category named as the current focus, so the parent moves on from here and not from a
// control inside the page. The event is not skipped in either case.
void Category::OnNavigationKey(wxNavigationKeyEvent& event)
{
    if (event.IsWindowChange()) {
        if (event.GetDirection())
            GotoNextPage();
        else
            GotoPrevPage();
        return;
    }
    event.SetCurrentFocus(this);
    if (GetParent())
        GetParent()->GetEventHandler()->ProcessEvent(event);
}

// The order of the calls gives the pages their indices. The page must already be a child of this
// category: nothing here reparents it, and the destructor destroys it as a child. It stays hidden,
// and the strip does not show it until UpdateTabs next runs.
void Category::AddPage(ZelPage* page)
{
    wxASSERT_MSG(page, "pageP");
    if (!page)
        return;
    page->Hide();
    m_pages.push_back(page);
    m_broadcast.push_back(page);
    // A page destroyed before its category leaves no pointer behind (a
    // focus hand-over queued for the next loop turn would reach it).
    page->Bind(wxEVT_DESTROY, &Category::OnPageDestroyed, this);
}

Category::~Category()
{
    // The window base would destroy the pages after this object's members
    // are gone, while their destroy notices and the focus moving off them
    // still come here: destroy them now, while the category is whole.
    DestroyChildren();
}

void Category::OnPageDestroyed(wxWindowDestroyEvent& event)
{
    event.Skip();
    // Only the page itself, not a window inside it.
    const auto it = std::find(m_pages.begin(), m_pages.end(), event.GetEventObject());
    if (it == m_pages.end())
        return;
    // The index is taken before the erase, as the active index is corrected against it below.
    const int index = int(it - m_pages.begin());
    // The pointer is only compared from here on, never followed, since the page is being
    // destroyed.
    ZelPage* page = *it;
    m_pages.erase(it);
    m_broadcast.erase(std::remove(m_broadcast.begin(), m_broadcast.end(), page), m_broadcast.end());
    // The active index keeps meaning the same page: with page 3 active, the loss of page 1 makes
    // it 2. If the active page itself goes, none is active.
    if (m_activePage == index)
        m_activePage = -1;
    else if (m_activePage > index)
        --m_activePage;
}

ZelPage* Category::GetActivePage() const
{
    return ValidIndex(m_activePage) ? m_pages[m_activePage] : nullptr;
}

int Category::IndexOf(const ZelPage* page) const
{
    const auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return it == m_pages.end() ? -1 : int(it - m_pages.begin());
}

// Works on the page the index names at this moment, so SelectPage has to call it before it moves
// the index. A page that was not entered gets no OnExit.
void Category::ExitActivePage()
{
    if (ZelPage* page = GetActivePage(); page && page->WasEntered())
        page->OnExit();
}

// The test for WasEntered lets SelectPage call this even when the page did not change: a page
// already entered is not entered twice.
void Category::EnterActivePage()
{
    if (ZelPage* page = GetActivePage(); page && !page->WasEntered())
        page->OnEnter();
}

// A page that is not in this category is ignored.
void Category::SelectPageByPointer(ZelPage* page)
{
    const int i = IndexOf(page);
    if (i >= 0)
        SelectPage(i);
}

void Category::SelectPage(int index)
{
    // Before any choice the active index is -1, so SelectActivePage arrives here with it and gets
    // the first page.
    if (index == -1)
        index = 0;
    if (index != m_activePage) {
        if (ZelPage* old = GetActivePage()) {
            // Exited while it is still shown and still the active page.
            ExitActivePage();
            old->Hide();
            old->Lower();
        }
        m_activePage = index;
        // After the index has moved, as the strip is worked out from it.
        UpdateTabs();
        wxASSERT_MSG(ValidIndex(m_activePage), "m_activePage >= 0 && m_activePage < (int)(m_pages.GetCount())");
        if (ZelPage* page = GetActivePage()) {
            // A page added since the last size event has not had the page rectangle yet.
            page->SetSize(m_pageX, m_pageY, m_pageWidth, m_pageHeight);
            // The page painted anew (a drawn section does not come back by
            // itself); the strip repaints the pictures it changes.
            page->Refresh();
            page->Show();
            page->Raise();
            page->SetFocus();
            // Placed before the screen is painted: a page shown for the
            // first time has no place of the toolkit's yet.
            PlaceShownWindowsNow(page);
            IgnorePointerCrossings(page);
        }
        // The constructor takes any window as parent, so the manager is asked only where there is
        // one.
        if (auto* mgr = dynamic_cast<PageMgr*>(GetParent()))
            mgr->KeepFocusOnPage();
    }
    // Last, so that OnEnter finds the page placed and shown. It also runs when the index stayed
    // the same, which enters an active page that had been exited in the meantime.
    EnterActivePage();
}

// The rectangle is kept for SelectPage as well. Hidden pages are resized too.
void Category::SetPageRect(int x, int y, int width, int height)
{
    m_pageX = x;
    m_pageY = y;
    m_pageWidth = width;
    m_pageHeight = height;
    for (ZelPage* page : m_pages)
        page->SetSize(x, y, width, height);
}

// Goes to the hidden pages too, unlike the measuring and status hooks below. A page must not add
// or destroy pages of this category in its hook, because the loop walks the list that would
// change.
void Category::DoOnNewProject()
{
    for (ZelPage* page : m_broadcast)
        page->DoOnNewProject();
}

void Category::DoOnNewTask()
{
    for (ZelPage* page : m_broadcast)
        page->DoOnNewTask();
}

// This hook and the four after it reach the active page only. A hidden page is not told later what
// it missed.
void Category::OnMeasuringLogAdded()
{
    if (ZelPage* page = GetActivePage())
        page->OnMeasuringLogAdded();
}

void Category::OnMeasuringStatusChanged(int status)
{
    if (ZelPage* page = GetActivePage())
        page->OnMeasuringStatusChanged(status);
}

void Category::OnEmergencyStopStatus(bool active)
{
    if (ZelPage* page = GetActivePage())
        page->OnEmergencyStopStatus(active);
}

void Category::OnAnalysisReady(int value)
{
    if (ZelPage* page = GetActivePage())
        page->OnAnalysisReady(value);
}

void Category::OnNetworkStatusChange()
{
    if (ZelPage* page = GetActivePage())
        page->OnNetworkStatusChange();
}

// Returns the item that stands for what is shown: the active page's, or the category's own when no
// page is active. The tree takes ownership of the CategRef.
wxTreeItemId Category::PopulateTreeView(wxTreeCtrl* tree, const wxTreeItemId& rootItem, wxImageList* imageList)
{
    const int image = imageList->Add(m_icon);
    m_treeItemId = tree->AppendItem(rootItem, GetName(), image, -1, new CategRef(this));
    for (ZelPage* page : m_pages)
        page->PopulateTreeView(tree, m_treeItemId, imageList);
    if (ZelPage* page = GetActivePage())
        return page->GetTreeItemId();
    return m_treeItemId;
}

// ---- Tab ---------------------------------------------------------------------

Tab::Tab(wxWindow* topPanel, CategoryWithTabs* owner, int index)
    : wxStaticBitmap(topPanel, wxID_ANY, Art(zelART_MISC_TAB_DOWN)),
      m_overlay(new wxStaticBitmap(topPanel, wxID_ANY, wxNullBitmap)), m_owner(owner), m_index(index)
{
    (void)m_owner;
    (void)m_index;
    // The keypad has no pointer; a click on a tab is swallowed.
    Bind(wxEVT_LEFT_UP, [](wxMouseEvent&) {});
}

// The overlay is a child of the strip and not of the tab, so it would outlive the tab if it were
// not destroyed here.
Tab::~Tab()
{
    m_overlay->Destroy();
}

// ---- CategoryWithTabs ----------------------------------------------------------

CategoryWithTabs::CategoryWithTabs(PageMgr* pageManager, int windowId, int titleStringId, const wxBitmap& icon,
                                   const wxBitmap& tabPanelIcon)
    : Category(pageManager, windowId, titleStringId, icon),
      m_rotLeft(Art(zelART_MISC_TAB_ROTATE_ARROW_LEFT)),
      m_rotLeftInactive(Art(zelART_MISC_TAB_ROTATE_ARROW_LEFT_INACTIVE)),
      m_rotRight(Art(zelART_MISC_TAB_ROTATE_ARROW_RIGHT)),
      m_rotRightInactive(Art(zelART_MISC_TAB_ROTATE_ARROW_RIGHT_INACTIVE)), m_tabUp(Art(zelART_MISC_TAB_UP)),
      m_tabDown(Art(zelART_MISC_TAB_DOWN)), m_tabPanelIcon(tabPanelIcon)
{
    // The strip gets its real size from RefreshLayout.
    m_topPanel = new wxPanel(this, wxID_ANY, wxPoint(0, 0), wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
                             GetName() + wxT("_TAB_PANEL"));
    m_topPanel->SetBackgroundColour(kTopPanelBack);
    m_topPanel->SetForegroundColour(*wxWHITE);
    m_topPanel->SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("DejaVu")));

    // Kept out of the sizer, so that it stays at the corner as the background while the row is
    // laid out over it.
    auto* back = new wxStaticBitmap(m_topPanel, wxID_ANY, Art(zelART_MISC_TAB_BACK), wxPoint(0, 0));
    back->Disable();

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_categoryImage = new wxStaticBitmap(m_topPanel, wxID_ANY, m_tabPanelIcon);
    row->Add(m_categoryImage, 0, wxTOP, 6);
    m_leftArrow = new wxStaticBitmap(m_topPanel, wxID_ANY, m_rotLeft);
    row->Add(m_leftArrow, 0, wxTOP, 9);
    for (int i = 0; i < kTabs; ++i) {
        m_tabs[i] = new Tab(m_topPanel, this, i);
        // The tab's sizer item is kept because the overlay is in no sizer: PlaceOverlays reads the
        // tab's place from it.
        m_tabs[i]->SetSizerItem(row->Add(m_tabs[i], 0));
    }
    m_rightArrow = new wxStaticBitmap(m_topPanel, wxID_ANY, m_rotRight);
    row->Add(m_rightArrow, 0, wxTOP, 9);
    // Takes the spare width, which pushes the names to the right end.
    row->AddStretchSpacer(1);

    auto* names = new wxBoxSizer(wxVERTICAL);
    names->AddSpacer(5);
    auto* projectRow = new wxBoxSizer(wxHORIZONTAL);
    projectRow->Add(new wxStaticBitmap(m_topPanel, wxID_ANY, Art(zelART_MISC_PROJECT)));
    m_projectLabel = new wxStaticText(m_topPanel, wxID_ANY, wxEmptyString);
    m_projectLabel->SetFont(m_topPanel->GetFont());
    m_projectLabel->SetLabel(kNoProject);
    projectRow->Add(m_projectLabel, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
    names->Add(projectRow, 0, wxEXPAND);
    auto* taskRow = new wxBoxSizer(wxHORIZONTAL);
    taskRow->AddSpacer(10);
    taskRow->Add(new wxStaticBitmap(m_topPanel, wxID_ANY, Art(zelART_MISC_FILE)));
    m_taskLabel = new wxStaticText(m_topPanel, wxID_ANY, wxEmptyString);
    m_taskLabel->SetFont(m_topPanel->GetFont());
    m_taskLabel->SetLabel(kNoTask);
    taskRow->Add(m_taskLabel, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
    names->Add(taskRow, 0, wxEXPAND);
    row->Add(names, 0);
    m_topPanel->SetSizer(row);
}

void CategoryWithTabs::RefreshLayout()
{
    const wxPoint pos = GetPosition();
    const wxSize size = GetSize();
    // The pages and the top panel are children of the category: they are
    // placed in its own client area.
    (void)pos;
    // The strip is laid out before the overlays are placed, since they follow the tabs' new
    // places. A category of 640 x 480 gives a strip of 640 x 50 and pages of 640 x 430 at y 50.
    m_topPanel->SetSize(0, 0, size.x, kTopHeight);
    m_topPanel->Layout();
    PlaceOverlays();
    SetPageRect(0, kTopHeight, size.x, size.y - kTopHeight);
}

void CategoryWithTabs::PlaceOverlays()
{
    for (Tab* tab : m_tabs) {
        if (wxSizerItem* item = tab->GetSizerItem()) {
            const wxRect r = item->GetRect();
            // The icon keeps the tab's size but is moved in from its corner: a tab at (100, 0) has
            // its overlay at (111, 8). Both are children of the strip, so the sizer's coordinates
            // fit.
            tab->GetOverlay()->SetSize(r.x + 11, r.y + 8, r.width, r.height);
            tab->GetOverlay()->Raise();
        }
    }
}

void CategoryWithTabs::UpdateTabs()
{
    const int count = int(m_pages.size());
    // The same limit as Rotates: more pages than the five tabs.
    m_arrowsActive = count >= 6;
    SetPicture(m_leftArrow, m_arrowsActive ? m_rotLeft : m_rotLeftInactive);
    SetPicture(m_rightArrow, m_arrowsActive ? m_rotRight : m_rotRightInactive);
    if (count == 0)
        return;
    const wxBitmap& up = m_tabUp;
    const wxBitmap& down = m_tabDown;
    for (int i = 0; i < kTabs; ++i) {
        Tab* tab = m_tabs[i];
        // The active page stands in the active slot and the others follow round it. With 7 pages,
        // page 0 active in slot 3, slot 0 comes to -3 and wraps to 4, so the strip shows 4, 5, 6,
        // 0, 1.
        int page = i + m_activePage - m_activeTab;
        page = page < 0 ? page + count : page % count;
        tab->SetActiveTab(i == m_activeTab);
        SetPicture(tab, i == m_activeTab ? up : down);
        // With fewer pages than tabs, the slots past the last page are hidden.
        if (i < count) {
            tab->SetShownPage(page);
            SetPicture(tab->GetOverlay(), m_pages[page]->GetTabIcon());
            tab->Show();
            tab->GetOverlay()->Show();
        } else {
            tab->SetShownPage(-1);
            SetPicture(tab->GetOverlay(), wxNullBitmap);
            tab->Hide();
            tab->GetOverlay()->Hide();
        }
    }
    // Tabs shown or hidden change the row, and the overlays follow only after the new layout.
    m_topPanel->Layout();
    PlaceOverlays();
}

// Goes round from the last page to the first. When the strip rotates, the active tab moves right
// as far as slot 3 and then stays while the pages move under it: from page 3 in slot 3, the next
// is page 4 in slot 3, with pages 1 to 5 shown. Otherwise the slot is the page's index.
void CategoryWithTabs::GotoNextPage()
{
    const int count = int(m_pages.size());
    if (count == 0)
        return;
    const int target = m_activePage + 1 < count ? m_activePage + 1 : 0;
    if (Rotates()) {
        if (m_activeTab < kTabs - 2)
            ++m_activeTab;
    } else {
        m_activeTab = target;
    }
    SelectPage(target);
}

// The mirror of GotoNextPage: from the first page to the last, and in a rotating strip the active
// tab moves left no further than slot 1, so the page before it stays in view.
void CategoryWithTabs::GotoPrevPage()
{
    const int count = int(m_pages.size());
    if (count == 0)
        return;
    const int target = m_activePage > 0 ? m_activePage - 1 : count - 1;
    if (Rotates()) {
        if (m_activeTab > 1)
            --m_activeTab;
    } else {
        m_activeTab = target;
    }
    SelectPage(target);
}

// In a rotating strip the tab moves as far as the page does, within slots 1 to 3. With 7 pages and
// page 2 in slot 2, page 6 would need slot 6 and gets slot 3, so the strip shows 3, 4, 5, 6, 0.
void CategoryWithTabs::SelectPageByPointer(ZelPage* page)
{
    const int i = IndexOf(page);
    if (i < 0)
        return;
    // The active page again keeps its slot: the strip would otherwise move
    // under a page that stays shown, since it is not redrawn for it.
    if (i != m_activePage)
        m_activeTab = Rotates() ? std::clamp(m_activeTab + i - m_activePage, 1, kTabs - 2) : i;
    SelectPage(i);
}

// Only the picture in the strip changes; the icon used in the tree stays.
void CategoryWithTabs::ShowElectricalWarning(bool show)
{
    m_showsWarning = show;
    m_categoryImage->SetBitmap(show ? m_warningIcon : m_tabPanelIcon);
}

// An open task gives its own name; without one, the project's active task name is shown. With
// withProject false the project label is left alone while a project is open.
void CategoryWithTabs::UpdateProjectLabels(bool withProject, bool logTask)
{
    wxString project = kNoProject;
    wxString task = kNoTask;
    {
        // The names are copied out inside this block, so the lock is let go before any widget is
        // touched.
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* instrument = Instrument::Find();
        Project* active = instrument ? instrument->GetProject() : nullptr;
        if (active) {
            project = active->GetDisplayName();
            if (Task* t = instrument->GetTask()) {
                task = t->GetName();
                if (logTask)
                    wxLogDebug("Update task name %s", task);
            } else {
                task = active->GetActiveTaskName();
            }
        }
    }
    // Without an open project neither name is left standing from the last one.
    if (withProject || project == kNoProject)
        m_projectLabel->SetLabel(project);
    m_taskLabel->SetLabel(task);
    // The width of the names' column comes from its texts.
    m_topPanel->Layout();
}

// The pages are told before the strip's labels are read anew.
void CategoryWithTabs::DoOnNewProject()
{
    Category::DoOnNewProject();
    UpdateProjectLabels(true, false);
}

void CategoryWithTabs::DoOnNewTask()
{
    Category::DoOnNewTask();
    UpdateProjectLabels(false, false);
}

void CategoryWithTabs::DoOnUpdateName()
{
    UpdateProjectLabels(true, true);
}

} // namespace korvalin
