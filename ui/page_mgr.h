#ifndef KORVALIN_UI_PAGE_MGR_H
#define KORVALIN_UI_PAGE_MGR_H

// The one panel in the main window's client area: it holds the categories,
// shows one of them, carries out the navigation requests the pages post, finds
// pages by window id, and passes worker news on to the shown page (status
// hooks) or to every page (new project, new task).

#include <wx/panel.h>
#include <wx/treectrl.h>

#include <list>

class wxImageList;

namespace korvalin {

class Category;
class MultiViewPage;
class PageView;
class ZelEvent;
class ZelPage;

using CategoryList = std::list<Category*>;

// The navigation tree's item data: what an item stands for.
class PageMgrRef : public wxTreeItemData {
public:
    explicit PageMgrRef(wxWindow* target) : m_target(target) {}
    virtual void Select() = 0;
    virtual int GetId() const;

protected:
    wxWindow* m_target;
};

class CategRef : public PageMgrRef {
public:
    explicit CategRef(Category* category);
    void Select() override;
};

class PageRef : public PageMgrRef {
public:
    explicit PageRef(ZelPage* page);
    void Select() override;
};

class PageViewRef : public PageMgrRef {
public:
    explicit PageViewRef(PageView* view);
    void Select() override;
};

class PageMgr : public wxPanel {
public:
    static constexpr int kId = 7010;

    explicit PageMgr(wxWindow* parent);
    ~PageMgr() override;

    static PageMgr* GetInstance();
    static bool Exists() { return s_instance != nullptr; }

    void AddCategory(Category* category);
    const CategoryList& GetCategories() const { return m_categories; }
    // Null while none has been selected.
    Category* GetActiveCategory() const;

    // nullptr: the first category.
    void SelectCategory(Category* category);
    void SelectNextCategory();
    void SelectPrevCategory();
    void GotoNextPage();
    void GotoPrevPage();
    bool GotoPage(int windowId);
    void OnGotoPage(ZelEvent& event);
    void RefreshLayout();

    // On the next turn of the loop, when this window is the one in front,
    // puts the keyboard focus on the visible page unless a control of it has
    // it already: GTK may leave the focus on the frame after a page change or
    // a closed dialog, and there no key reaches a page.
    void KeepFocusOnPage();

    void OnMeasuringLogAdded();
    void OnMeasuringStatusChanged(int status);
    void OnEmergencyStopStatus(bool active);
    virtual void OnAnalysisReady(int value);
    virtual void OnNetworkStatusChange();

    void DoOnNewProject(wxEvent& event);
    void DoOnNewTask(wxEvent& event);
    void DoOnUpdateName();
    void ShowElectricalWarning(bool show);

    wxTreeItemId PopulateTreeView(wxTreeCtrl* tree, const wxTreeItemId& rootItem, wxImageList* imageList);
    wxTreeItemId GetActiveTreeItemId() const;

private:
    void OnKeyDown(wxKeyEvent& event);
    void OnNavigationKey(wxNavigationKeyEvent& event);
    void OnPageMgrNavigate(ZelEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnFrameActivate(wxActivateEvent& event);
    void FocusActivePage();
    ZelPage* ActivePage() const;

    CategoryList m_categories;
    CategoryList::iterator m_activeCategory;
    wxWindow* m_frame = nullptr;
    bool m_focusQueued = false;

    static PageMgr* s_instance;
};

} // namespace korvalin

#endif
