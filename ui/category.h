/*
 * Declares a window that holds an ordered list of pages with one active index, and a tabbed kind
 * whose strip shows a part of that list. Pages are added first and then chosen by index, by
 * pointer or by stepping; where the choice takes effect it goes through SelectPage, which exits
 * and enters them. The base class gives the stepping, tab and warning calls empty bodies, so
 * either kind can be driven through a Category pointer. Pages and strip parts are child windows,
 * so the raw pointers kept here do not own them.
 */
#ifndef KORVALIN_UI_CATEGORY_H
#define KORVALIN_UI_CATEGORY_H

// A category groups pages and shows one at a time: it keeps the active page,
// enters and exits pages in order and passes the shown page its hooks.
// CategoryWithTabs adds the 50-pixel top panel with the category's icon, five
// tabs between rotate arrows and the active project's and task's names; with
// more pages than tabs the strip rotates round the active tab.

#include <wx/bitmap.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/treectrl.h>

#include <array>
#include <vector>

class wxImageList;
class wxSizerItem;
class wxStaticText;

namespace korvalin {

class PageMgr;
class ZelPage;
class CategoryWithTabs;

class Category : public wxPanel {
public:
    Category(wxWindow* pageManager, int windowId, int titleStringId, const wxBitmap& icon);
    ~Category() override;

    wxString GetName() const override;

    virtual void GotoPrevPage() {}
    virtual void GotoNextPage() {}
    // Before any choice this selects the first page; later it only enters the active page if it is
    // not entered.
    virtual void SelectActivePage() { SelectPage(m_activePage); }
    virtual void DoOnNewProject();
    virtual void DoOnNewTask();
    virtual void RefreshLayout() {}
    virtual void UpdateTabs() {}
    virtual void SelectPageByPointer(ZelPage* page);
    virtual void SelectPage(int index);
    virtual void ShowElectricalWarning(bool show) { (void)show; }
    virtual void OnMeasuringLogAdded();
    virtual void OnMeasuringStatusChanged(int status);
    virtual void OnEmergencyStopStatus(bool active);
    virtual void OnAnalysisReady(int value);
    virtual void OnNetworkStatusChange();
    virtual void DoOnUpdateName() {}

    void AddPage(ZelPage* page);
    // Null when no page is active.
    ZelPage* GetActivePage() const;
    int GetActivePageIndex() const { return m_activePage; }
    const std::vector<ZelPage*>& GetPages() const { return m_pages; }
    int IndexOf(const ZelPage* page) const;
    void ExitActivePage();
    void EnterActivePage();
    wxTreeItemId PopulateTreeView(wxTreeCtrl* tree, const wxTreeItemId& rootItem, wxImageList* imageList);
    wxTreeItemId GetTreeItemId() const { return m_treeItemId; }
    const wxBitmap& GetIcon() const { return m_icon; }
    wxRect GetPageRect() const { return wxRect(m_pageX, m_pageY, m_pageWidth, m_pageHeight); }

protected:
    void SetPageRect(int x, int y, int width, int height);
    // Also turns down the -1 that stands for no page.
    bool ValidIndex(int i) const { return i >= 0 && i < int(m_pages.size()); }

    int m_titleStringId;
    // In tab order; a page's index here is what SelectPage takes. Pages leave the list as they are
    // destroyed.
    std::vector<ZelPage*> m_pages;
    // The same pages, walked for the new project and new task hooks.
    std::vector<ZelPage*> m_broadcast;
    wxBitmap m_icon;
    wxBitmap m_warningIcon;
    // In the category's own client coordinates; empty until SetPageRect is called.
    int m_pageX = 0, m_pageY = 0, m_pageWidth = 0, m_pageHeight = 0;
    // Index into m_pages, or -1 for none.
    int m_activePage = -1;
    // Set by PopulateTreeView and of use only with the tree it was given.
    wxTreeItemId m_treeItemId;

private:
    void OnNavigationKey(wxNavigationKeyEvent& event);
    void OnPageDestroyed(wxWindowDestroyEvent& event);
};

class Tab : public wxStaticBitmap {
public:
    Tab(wxWindow* topPanel, CategoryWithTabs* owner, int index);
    ~Tab() override;

    // The page's icon, lying over the tab picture as a window of its own beside it on the strip.
    wxStaticBitmap* GetOverlay() const { return m_overlay; }
    wxSizerItem* GetSizerItem() const { return m_sizerItem; }
    void SetSizerItem(wxSizerItem* item) { m_sizerItem = item; }
    // The page this tab shows, set by UpdateTabs; -1 when hidden.
    int GetShownPage() const { return m_shownPage; }
    void SetShownPage(int page) { m_shownPage = page; }
    bool IsActiveTab() const { return m_active; }
    void SetActiveTab(bool active) { m_active = active; }

private:
    wxStaticBitmap* m_overlay;
    // Belongs to the strip's sizer; it tells where the tab was laid out.
    wxSizerItem* m_sizerItem = nullptr;
    CategoryWithTabs* m_owner;
    int m_index;
    int m_shownPage = -1;
    bool m_active = false;
};

class CategoryWithTabs : public Category {
public:
    // The rotating strip keeps its active tab within slots 1 to kTabs - 2, so the count also sets
    // those limits.
    static constexpr int kTabs = 5;
    static constexpr int kTopHeight = 50;

    CategoryWithTabs(PageMgr* pageManager, int windowId, int titleStringId, const wxBitmap& icon,
                     const wxBitmap& tabPanelIcon);

    void GotoPrevPage() override;
    void GotoNextPage() override;
    void DoOnNewProject() override;
    void DoOnNewTask() override;
    void RefreshLayout() override;
    void UpdateTabs() override;
    void SelectPageByPointer(ZelPage* page) override;
    void ShowElectricalWarning(bool show) override;
    void DoOnUpdateName() override;

    int GetActiveTabSlot() const { return m_activeTab; }
    // The slot is not checked: it must be from 0 to kTabs - 1.
    Tab* GetTab(int slot) const { return m_tabs[slot]; }
    wxPanel* GetTopPanel() const { return m_topPanel; }
    wxStaticText* GetProjectLabel() const { return m_projectLabel; }
    wxStaticText* GetTaskLabel() const { return m_taskLabel; }
    bool ShowsWarning() const { return m_showsWarning; }
    // Whether the rotate arrows show their active pictures.
    bool ArrowsActive() const { return m_arrowsActive; }

private:
    // With kTabs pages or fewer a page's slot is its index; only beyond that do the two part.
    bool Rotates() const { return int(m_pages.size()) > kTabs; }
    // Reads the names under the instrument lock; pages untouched.
    void UpdateProjectLabels(bool withProject, bool logTask);

    // To be called after each layout of the strip, as it reads the places the sizer gave the tabs.
    void PlaceOverlays();

    wxBitmap m_rotLeft, m_rotLeftInactive, m_rotRight, m_rotRightInactive;
    wxBitmap m_tabUp, m_tabDown;
    wxBitmap m_tabPanelIcon;
    wxPanel* m_topPanel = nullptr;
    wxStaticText* m_projectLabel = nullptr;
    wxStaticText* m_taskLabel = nullptr;
    wxStaticBitmap* m_categoryImage = nullptr;
    wxStaticBitmap* m_leftArrow = nullptr;
    wxStaticBitmap* m_rightArrow = nullptr;
    // Filled in the constructor and destroyed with the strip.
    std::array<Tab*, kTabs> m_tabs{};
    // The slot of the active page. It has to be set before SelectPage is called, since UpdateTabs
    // counts the other slots from it.
    int m_activeTab = 0;
    bool m_showsWarning = false;
    bool m_arrowsActive = false;
};

} // namespace korvalin

#endif
