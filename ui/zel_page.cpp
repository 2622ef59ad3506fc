/*
 * Builds the common page layout, keeps the entered state and turns the shared keys into actions.
 * The ZelPage constructor makes neither header nor content: a derived class calls
 * CreateAndSetPageSizer, which asks virtual methods for the parts, header first. OnEnter and
 * OnExit must then alternate. Page changes are queued events and take effect after the key handler
 * has returned, whereas the pause dialog, the wait for a measurement and the power-off run inside
 * the handler and hold it until they end.
 */
#include "ui/zel_page.h"

#include "core/clock.h"
#include "core/str_mgr.h"
#include "core/system_actions.h"
#include "core/zel_event.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/pause_dialog.h"
#include "ui/main_menu.h"
#include "ui/measuring_calls.h"
#include "ui/page_mgr.h"

#include <wx/artprov.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <chrono>

namespace korvalin {

namespace {
const wxColour kPageText(0, 32, 96);
const wxColour kFocusYellow(252, 232, 82);
// The wait for a measurement to stop before the power-off.
constexpr int kStopPolls = 40;
constexpr std::chrono::seconds kStopPollInterval(1);
} // namespace

void ApplyPageLook(wxWindow* w)
{
    w->SetBackgroundColour(*wxWHITE);
    w->SetForegroundColour(kPageText);
    w->SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("DejaVu")));
}

void PostNavigation(wxWindow* w, int code)
{
    // wxQueueEvent takes ownership of the event and returns at once, so w may still finish its own
    // handler first.
    wxQueueEvent(w->GetEventHandler(), new ZelEvent(zelEVT_PAGEMGR_NAVIGATE, code));
}

void PostGotoPage(wxWindow* target, int windowId)
{
    wxQueueEvent(target->GetEventHandler(), new ZelEvent(zelEVT_GOTO_PAGE, windowId));
}

void GotoProgressPage(wxWindow* parent)
{
    // The dialog is asked only while a measurement runs; when it returns false, no request is
    // posted.
    if (GetMeasuringCalls().IsRunning() && !ShowPauseDialog(parent, false))
        return;
    // Sent straight to the page manager when there is one; otherwise the request starts at parent.
    PostGotoPage(PageMgr::Exists() ? static_cast<wxWindow*>(PageMgr::GetInstance()) : parent, kProgressPageId);
}

void StopMeasuringBounded(wxWindow* parent)
{
    MeasuringCalls& measuring = GetMeasuringCalls();
    if (!measuring.IsRunning())
        return;
    measuring.StopMeasuring();
    ZelProgressDialog progress(wxT("Stop measure"), wxT("Wait for measuring to stop"), kStopPolls, parent,
                               wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME);
    // Bounded: what follows comes even when the measurement does not stop.
    for (int i = 0; i < kStopPolls; ++i) {
        // Tested before the sleep, so a measurement that has already stopped costs no wait. One
        // that never stops holds the caller for 40 polls of one second, 40 seconds in all.
        if (!measuring.IsRunning())
            break;
        GetClock().SleepFor(kStopPollInterval);
        // Keeps the progress window alive between polls; it shows activity, not a share done.
        progress.Pulse(wxEmptyString);
    }
}

bool PowerOffSequence(wxWindow* parent)
{
    wxWindow* askOn = PageMgr::Exists() ? static_cast<wxWindow*>(PageMgr::GetInstance()) : parent;
    // Asked before anything is touched: after a No the measurement runs on.
    if (!ShowConfirmPowerOffDialog(askOn))
        return false;
    StopMeasuringBounded(parent);
    wxLogDebug("## SHUT DOWN ##");
    // The program closes its databases and configuration first; the power-off
    // is carried out after that.
    SystemActions& system = GetSystemActions();
    system.EndProgram();
    system.PowerOff();
    return true;
}

ZelPage::ZelPage(wxWindow* category, int windowId, int titleStringId, const wxBitmap& menuIcon,
                 const wxBitmap& tabIcon, bool flag)
    : wxPanel(category, windowId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE),
      m_titleStringId(titleStringId), m_menuIcon(menuIcon), m_tabIcon(tabIcon), m_flag(flag)
{
    ApplyPageLook(this);
    // Pages start hidden, so a new one does not appear before it is chosen.
    Hide();
    Bind(wxEVT_KEY_DOWN, &ZelPage::OnKeyDown, this);
    Bind(wxEVT_SET_FOCUS, [](wxFocusEvent& e) { e.Skip(); });
}

ZelPage::~ZelPage() = default;

wxString ZelPage::GetName() const
{
    // Looked up at each call and not stored, so the name follows the string table.
    return GetStr(m_titleStringId);
}

wxWindow* ZelPage::GetViewNameText() const
{
    return m_viewName;
}

wxString ZelPage::GetPageTitle()
{
    return GetName();
}

// Must run once per page, from a derived constructor or later: called in the ZelPage constructor,
// the virtual calls would reach only the base versions.
void ZelPage::CreateAndSetPageSizer(bool withLine)
{
    wxASSERT_MSG(!GetSizer(), "A sizer has already been set.");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(4);
    sizer->Add(CreatePageHeaderSizer(), 0, wxEXPAND);
    sizer->AddSpacer(4);
    if (withLine)
        sizer->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND);
    // The new window must have this page as its parent, since the page's sizer places it.
    // Proportion 1 below gives it all the height that the header leaves.
    m_pageWindow = CreatePageWindow();
    wxASSERT(m_pageWindow);
    sizer->Add(m_pageWindow, 1, wxEXPAND);
    SetSizer(sizer);
}

wxWindow* ZelPage::CreatePageWindow()
{
    // Placeholder content for a page that does not override this method.
    return new wxStaticText(this, wxID_ANY, wxT("NOT YET IMPLEMENTED"));
}

wxSizer* ZelPage::CreatePageHeaderSizer()
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // No auto-resize and no minimum of its own: the row decides the width, so
    // a long title is cut before the reserved space instead of pushing into it.
    m_PageHeaderLabel = new wxStaticText(this, wxID_ANY, GetPageTitle(), wxDefaultPosition, wxDefaultSize,
                                         wxST_NO_AUTORESIZE);
    m_PageHeaderLabel->SetForegroundColour(kPageText);
    // The height is fixed from the best size, while a minimum width of 0 lets the row shrink the
    // title.
    m_PageHeaderLabel->SetMinSize(wxSize(0, m_PageHeaderLabel->GetBestSize().y));
    // The title may use the whole row up to the reserved space: long titles
    // in some languages need more than half the row.
    row->Add(m_PageHeaderLabel, 1, wxLEFT, 8);
    row->AddStretchSpacer(0);

    const wxBitmap left = wxArtProvider::GetBitmap(zelART_MISC_THUMBW_LEFT);
    const wxBitmap right = wxArtProvider::GetBitmap(zelART_MISC_THUMBW_RIGHT);
    m_l_Arr = new wxStaticBitmap(this, 101, left);
    m_viewName = new wxStaticText(this, wxID_ANY, wxT("<- TESTTEXT ->"), wxDefaultPosition, wxDefaultSize,
                                  wxALIGN_RIGHT);
    m_r_Arr = new wxStaticBitmap(this, 102, right);
    // A missing picture gives width 0, so the arrow takes no room of its own.
    const int arrowWidth = left.IsOk() ? left.GetWidth() : 0;
    for (wxWindow* w : {static_cast<wxWindow*>(m_l_Arr), static_cast<wxWindow*>(m_viewName),
                        static_cast<wxWindow*>(m_r_Arr)})
        w->SetBackgroundColour(kFocusYellow);
    // Equal minimum and maximum fix the width; -1 leaves the height free.
    for (wxStaticBitmap* arrow : {m_l_Arr, m_r_Arr}) {
        arrow->SetMinSize(wxSize(arrowWidth, -1));
        arrow->SetMaxSize(wxSize(arrowWidth, -1));
    }
    // The reserve flag keeps room for the arrows and the view name while they are hidden, so
    // showing them later does not shift the title.
    row->Add(m_l_Arr, 0, wxALIGN_CENTER | wxRIGHT | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 8);
    row->Add(m_viewName, 0, wxRESERVE_SPACE_EVEN_IF_HIDDEN);
    row->Add(m_r_Arr, 0, wxALIGN_CENTER | wxLEFT | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 8);
    // Hidden after they join the row; a page with several views has to show them itself.
    m_l_Arr->Hide();
    m_viewName->Hide();
    m_r_Arr->Hide();
    return row;
}

void ZelPage::UpdatePageHeaderLabel()
{
    // Pages set their title on every entry: the same text set again would
    // have the toolkit measure the window anew.
    if (m_PageHeaderLabel && m_PageHeaderLabel->GetLabel() != GetPageTitle())
        m_PageHeaderLabel->SetLabel(GetPageTitle());
}

// An override that sets the flag itself must not call this too, or the assert fails.
void ZelPage::OnEnter()
{
    wxASSERT_MSG(!m_WasEntered, "!m_WasEntered");
    m_WasEntered = true;
}

void ZelPage::OnExit()
{
    wxASSERT_MSG(m_WasEntered, "m_WasEntered");
    m_WasEntered = false;
}

wxTreeItemId ZelPage::PopulateTreeView(wxTreeCtrl* tree, const wxTreeItemId& parentItem, wxImageList* imageList)
{
    // Add returns the picture's index in the list, which the tree item refers to, so imageList
    // must be the list that the tree uses.
    const int image = imageList->Add(m_menuIcon);
    // The tree owns the PageRef and deletes it with the item. The -1 means no separate picture for
    // the selected state.
    m_treeItemId = tree->AppendItem(parentItem, GetName(), image, -1, new PageRef(this));
    return m_treeItemId;
}

// A key that is not skipped ends here. Derived pages change the F11 case through OnSpecialKey and
// hear of view changes by posted requests.
void ZelPage::OnKeyDown(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_TAB:
        PostNavigation(this, event.ShiftDown() ? NAV_PREV_PAGE : NAV_NEXT_PAGE);
        break;
    case kKeyF8:
        PostNavigation(this, NAV_PREV_PAGE);
        break;
    case WXK_LEFT:
    case WXK_RIGHT:
        // Plain arrows go on to other handlers; only with Shift do they change the view.
        if (!event.ShiftDown()) {
            event.Skip();
            break;
        }
        PostNavigation(this, event.GetKeyCode() == WXK_LEFT ? NAV_PREV_VIEW : NAV_NEXT_VIEW);
        break;
    case WXK_ALT:
        MainMenu::Show();
        break;
    case kKeyF10:
        GotoProgressPage(this);
        break;
    case kKeyF11:
        // Consumed even when the page does not override OnSpecialKey, whose base version does
        // nothing.
        OnSpecialKey(event);
        break;
    case kKeyF12:
        // The result is not needed: after a No the page simply stays as it is.
        PowerOffSequence(this);
        break;
    default:
        event.Skip();
    }
}

} // namespace korvalin
