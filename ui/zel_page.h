#ifndef KORVALIN_UI_ZEL_PAGE_H
#define KORVALIN_UI_ZEL_PAGE_H

// The base of every page: a full-size panel inside its category with a header
// row (title, and arrows with a view name that stay hidden but keep their
// space), one content window, the entered state, the hooks through which the
// shown page hears worker news, and the keypad keys common to all pages.
// Pages never change the page themselves: they post a request that climbs to
// the page manager, which acts on it after the key handler has returned.

#include <wx/bitmap.h>
#include <wx/panel.h>
#include <wx/treectrl.h>

class wxBoxSizer;
class wxImageList;
class wxSizer;
class wxStaticBitmap;
class wxStaticText;

namespace korvalin {

// Navigation requests a page posts to itself for the page manager.
enum NavigationCode {
    NAV_NEXT_PAGE = 7004,
    NAV_PREV_PAGE = 7005,
    NAV_PROGRESS_PAGE = 7006,
    NAV_NEXT_VIEW = 7007,
    NAV_PREV_VIEW = 7008,
};

// The window id of the measuring progress page, where F10 leads.
constexpr int kProgressPageId = 7028;

// The keypad's function keys as the key events carry them.
constexpr int kKeyF8 = WXK_F8;
constexpr int kKeyF9 = WXK_F9;
constexpr int kKeyF10 = WXK_F10;
constexpr int kKeyF11 = WXK_F11;
constexpr int kKeyF12 = WXK_F12;
constexpr int kKeyCancel = WXK_CANCEL;

// The look shared by pages and page views.
void ApplyPageLook(wxWindow* w);

// Posts navigation request code to w (it climbs to the page manager).
void PostNavigation(wxWindow* w, int code);
// Posts a go-to-page request for windowId to the handler of target.
void PostGotoPage(wxWindow* target, int windowId);

// F10: while a measurement runs, the pause dialog first (nothing more unless
// the measurement runs on from it); then the progress page is asked for.
void GotoProgressPage(wxWindow* parent);
// Stops a running measurement and waits for it: at most 40 polls, one
// second apart on the program clock, with a progress window.
void StopMeasuringBounded(wxWindow* parent);
// F12: confirm; stop a running measurement and wait for it (at most 40 polls,
// one second apart on the program clock, with a progress window); end the
// program as the exit command does; ask for the power-off. False when the
// operator answered No.
bool PowerOffSequence(wxWindow* parent);

class ZelPage : public wxPanel {
public:
    ZelPage(wxWindow* category, int windowId, int titleStringId, const wxBitmap& menuIcon,
            const wxBitmap& tabIcon, bool flag);
    ~ZelPage() override;

    // The translated title.
    wxString GetName() const override;

    virtual void CreateAndSetPageSizer(bool withLine);
    virtual wxWindow* CreatePageWindow();
    virtual wxSizer* CreatePageHeaderSizer();
    virtual wxString GetPageTitle();
    virtual void DoOnNewProject() {}
    virtual void DoOnNewTask() {}
    virtual void GotoPrevView() {}
    virtual void GotoNextView() {}
    virtual bool GotoId(int windowId) { return windowId == GetId(); }
    virtual void UpdatePageHeaderLabel();
    virtual void OnEnter();
    virtual void OnExit();
    virtual wxTreeItemId GetTreeItemId() { return m_treeItemId; }
    virtual wxTreeItemId PopulateTreeView(wxTreeCtrl* tree, const wxTreeItemId& parentItem,
                                          wxImageList* imageList);
    virtual void OnSpecialKey(wxKeyEvent& event) { (void)event; }
    virtual void OnMeasuringStatusChanged(int status) { (void)status; }
    virtual void OnEmergencyStopStatus(bool active) { (void)active; }
    virtual void OnMeasuringLogAdded() {}
    virtual void OnAnalysisReady(int value) { (void)value; }
    virtual void OnNetworkStatusChange() {}

    bool WasEntered() const { return m_WasEntered; }
    const wxBitmap& GetMenuIcon() const { return m_menuIcon; }
    const wxBitmap& GetTabIcon() const { return m_tabIcon; }
    bool GetFlag() const { return m_flag; }
    wxWindow* GetPageWindow() const { return m_pageWindow; }
    wxStaticText* GetHeaderLabel() const { return m_PageHeaderLabel; }
    // The hidden arrows and view-name text at the header's right end.
    wxWindow* GetViewNameText() const;

    void OnKeyDown(wxKeyEvent& event);

protected:
    void SetTreeItemId(const wxTreeItemId& id) { m_treeItemId = id; }

    int m_titleStringId;
    wxBitmap m_menuIcon;
    wxBitmap m_tabIcon;
    wxStaticText* m_PageHeaderLabel = nullptr;
    wxStaticText* m_viewName = nullptr;
    wxStaticBitmap* m_l_Arr = nullptr;
    wxStaticBitmap* m_r_Arr = nullptr;
    wxTreeItemId m_treeItemId;
    bool m_WasEntered = false;
    bool m_flag;
    wxWindow* m_pageWindow = nullptr;
};

} // namespace korvalin

#endif
