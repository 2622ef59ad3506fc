#ifndef KORVALIN_UI_MULTI_VIEW_PAGE_H
#define KORVALIN_UI_MULTI_VIEW_PAGE_H

// A page that shows one of several views of one subject. Views are stepped
// with Shift+Left/Right (or Ctrl+Tab at the page manager) and chosen in the
// navigation tree; only view selection enters and exits a view, entering the
// page itself does not.

#include "ui/zel_page.h"

#include <list>

namespace korvalin {

class MultiViewPage;

class PageView : public wxPanel {
public:
    PageView(MultiViewPage* page, int windowId, int titleStringId);

    wxString GetName() const override;

    virtual void CreateAndSetViewSizer(bool withLine);
    virtual wxWindow* CreateViewWindow();
    virtual wxSizer* CreateViewHeaderSizer();
    virtual wxString GetViewTitle();
    virtual void OnShow();
    virtual void OnEnter();
    virtual void OnExit();
    virtual void OnSpecialKey(wxKeyEvent& event) { (void)event; }
    virtual void OnMeasuringStatusChanged(int status) { (void)status; }
    virtual void OnEmergencyStopStatus(bool active) { (void)active; }
    virtual void OnMeasuringLogAdded() {}
    virtual void OnAnalysisReady(int value) { (void)value; }
    virtual void OnNetworkStatusChange() {}

    bool WasEntered() const { return m_WasEntered; }
    wxTreeItemId GetTreeItemId() const { return m_treeItemId; }
    void SetTreeItemId(const wxTreeItemId& id) { m_treeItemId = id; }

protected:
    bool m_WasEntered = false;
    int m_titleStringId;
    wxTreeItemId m_treeItemId;
    wxStaticText* m_pageHeaderLabel = nullptr;
    wxStaticText* m_viewHeaderLabel = nullptr;
    MultiViewPage* m_page;
};

using PageViewList = std::list<PageView*>;

class MultiViewPage : public ZelPage {
public:
    MultiViewPage(wxWindow* category, int windowId, int titleStringId, const wxBitmap& menuIcon,
                  const wxBitmap& tabIcon, bool flag);

    // Appends a view (a child of this page) in display order, before the
    // navigation tree is built.
    void AddView(PageView* view);
    const PageViewList& GetViews() const { return m_views; }
    PageView* GetActiveView() const;
    // nullptr: the first view.
    void SelectView(PageView* view);

    virtual void SelectActiveView();
    virtual void DoActiveViewEnter();
    virtual void DoActiveViewExit();

    void GotoPrevView() override;
    void GotoNextView() override;
    bool GotoId(int windowId) override;
    void UpdatePageHeaderLabel() override;
    wxTreeItemId GetTreeItemId() override;
    wxTreeItemId PopulateTreeView(wxTreeCtrl* tree, const wxTreeItemId& parentItem,
                                  wxImageList* imageList) override;
    void OnMeasuringStatusChanged(int status) override;
    void OnEmergencyStopStatus(bool active) override;
    void OnMeasuringLogAdded() override;
    void OnAnalysisReady(int value) override;
    void OnNetworkStatusChange() override;

    // The image-list index of the views' shared no-icon picture, -1 before
    // the first view item was made.
    static int NoIconIndex();

private:
    PageViewList m_views;
    PageViewList::iterator m_activeView;
};

} // namespace korvalin

#endif
