/*
 * Fills simple pages whose constructors build their own layout. TextPage reads its refresh period
 * once, then rewrites its text on entry and at each timer tick until it is left. ImagePage and
 * DummyPage have no timer and show one bitmap.
 */
#include "ui/text_page.h"

#include "core/config.h"
#include "core/config_keys.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/textbox_keys.h"
#include "ui/kit/toolkit_calls.h"

#include <wx/artprov.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>

namespace korvalin {

namespace {
// The art table has no picture for it: the stand-in page shows an empty one.
constexpr char zelART_DESIGN_VIEW_UNDER_CONSTRUCTION[] = "zelART_DESIGN_VIEW_UNDER_CONSTRUCTION";
} // namespace

TextPage::TextPage(wxWindow* category, int windowId, int titleStringId, const wxBitmap& menuIcon,
                   const wxBitmap& tabIcon)
    : ZelPage(category, windowId, titleStringId, menuIcon, tabIcon, true), m_refreshTimer(this, kTimerId)
{
    {
        // The inner block ends the lock's life before the timer and the windows are set up.
        ConfigLock lock;
        m_refreshPeriodMs = ReadConfig(lock, keys::kUITextPageUpdatePeriodMs);
    }
    // A period of zero or less would rebuild the text without pause on the
    // main thread.
    if (m_refreshPeriodMs <= 0)
        m_refreshPeriodMs = kDefaultPeriodMs;
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { UpdateInfo(); }, kTimerId);
    // Called in a constructor, so the virtual CreatePageWindow resolves to TextPage's version, not
    // to that of a class derived from it.
    CreateAndSetPageSizer(true);
}

TextPage::~TextPage()
{
    m_refreshTimer.Stop();
    if (m_infoText && m_keys) {
        // The pushed handler must come off while the text control still exists; the panel deletes
        // its children only after this body has run.
        m_infoText->RemoveEventHandler(m_keys);
        delete m_keys;
    }
}

wxWindow* TextPage::CreatePageWindow()
{
    m_infoText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxPoint(10, 10), wxSize(600, 300),
                                wxTE_MULTILINE | wxTE_READONLY);
    m_keys = new TextboxCatchMoveMenuKeysHandler(this);
    m_infoText->PushEventHandler(m_keys);
    m_infoText->SetFont(wxFont(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    ShowAsReadOnlyText(m_infoText, kReadOnlyTextMargin);
    return m_infoText;
}

// Keeps the entered flag itself and does not call ZelPage::OnEnter, whose assert would fail on a
// flag already set.
void TextPage::OnEnter()
{
    wxASSERT_MSG(!m_WasEntered, "!m_WasEntered");
    m_WasEntered = true;
    // Fills the text at once; the timer's first tick comes a full period later.
    UpdateInfo();
    m_refreshTimer.Start(m_refreshPeriodMs, wxTIMER_CONTINUOUS);
}

void TextPage::OnExit()
{
    wxASSERT_MSG(m_WasEntered, "m_WasEntered");
    m_WasEntered = false;
    m_refreshTimer.Stop();
}

void TextPage::UpdateInfo()
{
    // ChangeValue, unlike SetValue, sends no text event.
    if (m_infoText)
        m_infoText->ChangeValue(wxString::Format("TEXTPAGE\n"));
}

ImagePage::ImagePage(wxWindow* category, int windowId, int titleStringId, const wxBitmap& menuIcon,
                     const wxBitmap& tabIcon, bool flag, const wxBitmap& image)
    : ZelPage(category, windowId, titleStringId, menuIcon, tabIcon, flag), m_image(image)
{
    // Cannot move to the base constructor: there CreatePageWindow would still be ZelPage's, and
    // m_image would not be set yet.
    CreateAndSetPageSizer(false);
}

wxWindow* ImagePage::CreatePageWindow()
{
    return new wxStaticBitmap(this, wxID_ANY, m_image);
}

DummyPage::DummyPage(wxWindow* category, int windowId, int titleStringId, const wxBitmap& menuIcon,
                     const wxBitmap& tabIcon, bool flag)
    : ImagePage(category, windowId, titleStringId, menuIcon, tabIcon, flag,
                wxArtProvider::GetBitmap(zelART_DESIGN_VIEW_UNDER_CONSTRUCTION))
{
}

} // namespace korvalin
