#ifndef KORVALIN_UI_KIT_HELP_DIALOG_H
#define KORVALIN_UI_KIT_HELP_DIALOG_H

// The progress window of long operations (one of them may be published for
// code deep inside an operation) and the help window the help key opens.

#include <wx/dialog.h>
#include <wx/progdlg.h>

#include <functional>
#include <string>
#include <vector>

class wxScrolledWindow;

namespace korvalin {

// One entry of a help window. Empty parts are left out.
struct HelpItem {
    std::string title;
    std::string text;
    wxString picture; // an art id
};
using HelpItems = std::vector<HelpItem>;

class ZelProgressDialog : public wxProgressDialog {
public:
    ZelProgressDialog(const wxString& title, const wxString& message, int maximum, wxWindow* parent, int style);
    ~ZelProgressDialog() override;

    // Publishes this window; only one at a time.
    void MakeGlobal();
    // The published window, or null: callers then skip their progress reports.
    static ZelProgressDialog* GetGlobal();

    bool m_isGlobal = false;
};

extern ZelProgressDialog* gpProgressDialog;

class ContextualHelpDialog : public wxDialog {
public:
    // size is not used: the window is always 600 x 440.
    ContextualHelpDialog(wxWindow* parent, const HelpItems& items, const wxPoint& pos = wxDefaultPosition,
                         const wxSize& size = wxDefaultSize);

    wxScrolledWindow* GetContent() const { return m_content; }

    ZelProgressDialog* m_progress = nullptr;
    wxWindow* m_prevFocus = nullptr;

private:
    void OnButton(wxCommandEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    // The help window, on the window the help's key went in.
    void Close(int result);

    wxScrolledWindow* m_content = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// Shows items in a help window on parent, when there are any.
void ShowHelp(wxWindow* parent, const HelpItems& items);

// The gap before an entry's title: none for the first entry or after an entry
// with a picture, 40 before a "TIP", else 10.
int HelpGapBefore(const HelpItems& items, size_t index);

// The help key on a page or dialog: F9 shows what items gives, when it gives
// anything; every other key goes on to the window's other key handlers
// (bound before this one).
void BindHelpKey(wxWindow* window, std::function<HelpItems()> items);

} // namespace korvalin

#endif
