/*
 * Publishes the progress window of a long operation and shows help entries in a modal window. The
 * help constructor does all the building: a temporary progress window pulses while the entries
 * fill a scrolled column, then the banner goes in on top and the column is measured again. F9 on a
 * window prepared by BindHelpKey leads to ShowHelp, and the OK button and the closing keys end in
 * Close, which gives the focus back before the modal loop ends.
 */
#include "ui/kit/help_dialog.h"

#include "ui/kit/art_ids.h"
#include "ui/kit/dialogs.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/log.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <cstdlib>

namespace korvalin {

// Not an owner: MakeGlobal sets it and the published window's destructor clears it.
ZelProgressDialog* gpProgressDialog = nullptr;

ZelProgressDialog::ZelProgressDialog(const wxString& title, const wxString& message, int maximum, wxWindow* parent,
                                     int style)
    : wxProgressDialog(title, message, maximum, parent, style)
{
}

ZelProgressDialog::~ZelProgressDialog()
{
    // An unpublished window, such as the help constructor's own, must leave a published one in
    // place.
    if (m_isGlobal) {
        wxASSERT_MSG(gpProgressDialog == this, "gpProgressDialog == this");
        gpProgressDialog = nullptr;
    }
}

void ZelProgressDialog::MakeGlobal()
{
    // The slot must be free: an earlier published window has to be destroyed first.
    wxASSERT_MSG(gpProgressDialog == nullptr, "gpProgressDialog == __null");
    m_isGlobal = true;
    gpProgressDialog = this;
}

ZelProgressDialog* ZelProgressDialog::GetGlobal()
{
    return gpProgressDialog;
}

namespace {

constexpr int kHelpWidth = 600;
constexpr int kHelpHeight = 440;
constexpr int kWrapWidth = 580;

// The help texts are written narrow, in the locale's multibyte form.
wxString FromNarrow(const std::string& s)
{
    return wxString(s.c_str(), *wxConvCurrent);
}

} // namespace

int HelpGapBefore(const HelpItems& items, size_t index)
{
    // The range test stands before the first read of items[index]. The picture test wins over the
    // title: a "TIP" right after a picture gets 0, not 40.
    if (index == 0 || index >= items.size() || items[index].title.empty() || !items[index - 1].picture.empty())
        return 0;
    return items[index].title == "TIP" ? 40 : 10;
}

wxBEGIN_EVENT_TABLE(ContextualHelpDialog, wxDialog)
    EVT_BUTTON(wxID_ANY, ContextualHelpDialog::OnButton)
    EVT_KEY_DOWN(ContextualHelpDialog::OnKeyDown)
wxEND_EVENT_TABLE()

ContextualHelpDialog::ContextualHelpDialog(wxWindow* parent, const HelpItems& items, const wxPoint& pos,
                                           const wxSize&)
    : wxDialog(parent, wxID_ANY, wxT("Guidance"), pos, wxSize(kHelpWidth, kHelpHeight), kDialogStyle)
{
    // Read before the progress window can take the focus. The pointer is not owned, so that window
    // must outlive the help.
    m_prevFocus = wxWindow::FindFocus();
    m_progress = new ZelProgressDialog(wxT("Guidance"), wxT("Loading guidance..."), int(items.size()), this,
                                       wxPD_APP_MODAL | wxPD_AUTO_HIDE);
    // Pulse shows activity without a position, so the maximum is not reached and auto-hide does
    // not end the window; the delete below does.
    auto pulse = [this] {
        if (m_progress && m_progress->IsShown())
            m_progress->Pulse(wxEmptyString);
    };
    pulse();
    ApplyDialogLook(this, false);

    auto* main = new wxBoxSizer(wxVERTICAL);
    m_content = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL);
    m_content->SetBackgroundColour(*wxWHITE);
    // One column with 5 pixels between rows. A gap spacer is a row too, so a gap of 10 puts 5 + 10
    // + 5 = 20 pixels between a text and the next title.
    auto* grid = new wxFlexGridSizer(1, 5, 0);
    for (size_t i = 0; i < items.size(); ++i) {
        const HelpItem& item = items[i];
        if (!item.title.empty()) {
            if (const int gap = HelpGapBefore(items, i))
                grid->AddSpacer(gap);
            auto* title = new wxStaticText(m_content, wxID_ANY, FromNarrow(item.title));
            title->SetFont(DialogFont(true));
            // Wrap measures with the current font, so the bold one must be set first.
            title->Wrap(kWrapWidth);
            grid->Add(title);
        }
        if (!item.text.empty()) {
            auto* text = new wxStaticText(m_content, wxID_ANY, FromNarrow(item.text));
            text->Wrap(kWrapWidth);
            grid->Add(text);
        }
        if (!item.picture.empty()) {
            auto* picture =
                new wxStaticBitmap(m_content, wxID_ANY, wxArtProvider::GetBitmap(item.picture, wxART_OTHER));
            picture->SetBackgroundColour(*wxWHITE);
            picture->SetName(item.picture);
            grid->Add(picture, 0, wxALIGN_CENTRE_HORIZONTAL);
        }
        pulse();
    }
    m_content->SetSizer(grid);
    grid->FitInside(m_content);
    m_content->SetScrollRate(25, 25);
    main->Add(m_content, 1, wxEXPAND);

    auto* buttons = new wxStdDialogButtonSizer();
    buttons->AddButton(new wxButton(this, wxID_OK));
    buttons->Realize();
    main->Add(buttons, 0, wxEXPAND | wxALL, 5);

    // A long guidance gets the banner narrowed to the scrolled column.
    wxImage banner = wxArtProvider::GetBitmap(zelART_HELP_ACTIVE_GUIDANCE_BANNER, wxART_OTHER).ConvertToImage();
    // Measured while the column is still without its banner. With a client area 440 high, a column
    // of 365 or more narrows the banner and one of 364 does not.
    if (banner.IsOk() && grid->GetMinSize().y + 75 >= GetClientSize().y)
        banner.Rescale(585, 45, wxIMAGE_QUALITY_NORMAL);
    auto* bannerBitmap = new wxStaticBitmap(m_content, wxID_ANY, banner.IsOk() ? wxBitmap(banner) : wxBitmap());
    bannerBitmap->SetName(zelART_HELP_ACTIVE_GUIDANCE_BANNER);
    // Added last because the column's height decides its size; index 0 still puts it at the top.
    grid->Insert(0, bannerBitmap);

    SetSizer(main);
    // The guidance fills the dialog: the border gets room of its own.
    FrameDialog(this, kDialogBorder);
    Layout();
    // The banner came after the first FitInside; without a second one the scrollable area would be
    // too short for the last rows.
    m_content->FitInside();
    delete m_progress;
    m_progress = nullptr;
    m_content->SetFocus();
}

// Hides wxWindow::Close(bool) inside this class: the argument is the modal result, not a force
// flag.
void ContextualHelpDialog::Close(int result)
{
    delete m_progress;
    m_progress = nullptr;
    if (m_prevFocus)
        m_prevFocus->SetFocus();
    EndModal(result);
}

void ContextualHelpDialog::OnButton(wxCommandEvent& event)
{
    const int id = event.GetId();
    // Handled here rather than by wxDialog so that the focus goes back through Close.
    if (id == wxID_OK || id == wxID_CANCEL || id == wxID_YES || id == wxID_NO)
        Close(id);
    else
        event.Skip();
}

void ContextualHelpDialog::OnKeyDown(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_ESCAPE:
    case WXK_CANCEL:
    case WXK_F9:
        // Enter gives the same result as Escape; ShowHelp ignores it.
        Close(wxID_CANCEL);
        return;
    default:
        event.Skip();
    }
}

void ShowHelp(wxWindow* parent, const HelpItems& items)
{
    if (items.empty())
        return;
    ContextualHelpDialog help(parent, items);
    help.ShowModal();
}

void BindHelpKey(wxWindow* window, std::function<HelpItems()> items)
{
    // items is called at each press, so the help can follow the window's current state; whatever
    // it captures must stay valid as long as the window.
    window->Bind(wxEVT_KEY_DOWN, [window, items = std::move(items)](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_F9)
            ShowHelp(window, items());
        else
            event.Skip();
    });
}

} // namespace korvalin
