#ifndef KORVALIN_UI_KIT_DIALOGS_H
#define KORVALIN_UI_KIT_DIALOGS_H

// The keypad's message boxes. The answers are settings rows (no push
// buttons): the operator moves between them and presses Enter, or uses the
// accept key F10 and the cancel keys Escape / C. ZelDialog holds a short
// message, ZelTextMessageDialog a long scrollable one. The one-call wrappers
// below ask a fixed question with texts from the string table.

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <functional>
#include <utility>
#include <vector>

class wxBoxSizer;

namespace korvalin {

class SettingsList;

// The look every dialog of the kit shares.
constexpr long kDialogStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;
constexpr int kAnswerRowHeight = 32;
constexpr int kAnswerWidth = 170;
constexpr int kAnswerSpacing = 4;
// A dialog never grows past the screen.
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;

// The frame every dialog draws round itself, and the padding round its
// title.
constexpr int kDialogBorder = 2;
constexpr int kDialogTitlePadding = 4;

// "DejaVu" 10 point, bold unless said otherwise.
wxFont DialogFont(bool bold = true);
// White background, the look's text colour and the dialog font.
void ApplyDialogLook(wxWindow* w, bool bold = true);
// The height of the title band a dialog draws at its top: 0 where a window
// manager shows the title instead, or before FrameDialog.
int DialogTitleHeight(const wxWindow* d);
// Puts the dialog's sizer inside its frame, both drawn by the dialog: a
// border all round, margin pixels from the content (the content's own
// margins hold it when 0) and, where no window manager shows titles, a band
// with the title at the top (not with titleBand false: a dialog whose own
// header names it). Once per dialog, after its sizer is set; FitDialog
// does it.
void FrameDialog(wxDialog* d, int margin = 0, bool titleBand = true);

// One answer row: its id (also the dialog's result) and its label.
using Answer = std::pair<int, wxString>;
// The answer rows as SettingButton rows in a list of the common layout, the
// first focused.
SettingsList* MakeAnswerList(wxWindow* parent, int listId, const std::vector<Answer>& answers,
                             int leftMargin = 0, int rightMargin = 0, int spacing = kAnswerSpacing);

// The art id of the icon the style's icon bits ask for (exclamation before
// question before error); null when none does.
const char* DialogIconArt(long style);

// The icon, when the style asks for one, with the spacer after it, into row.
void AddDialogIcon(wxWindow* parent, wxBoxSizer* row, long style);

// The frame of the answer dialogs: spacer, icon by style, and a column of the
// message (added by addMessage) over the answer list (id 0). Sets the sizer.
void BuildAnswerDialog(wxDialog* d, long style, const std::vector<Answer>& answers,
                       const std::function<void(wxBoxSizer* column)>& addMessage);

// A read-only text box that leaves the keyboard focus to the rows.
class UnfocusableTextCtrl : public wxTextCtrl {
public:
    using wxTextCtrl::wxTextCtrl;
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }
};

// Fits the dialog to its sizer, applies width (-1: the fitted one), keeps it
// on the screen and centres it.
void FitDialog(wxDialog* dialog, int width);

// Height of text in w's font when its lines are wrapped at blanks within
// width pixels (a word wider than that stands on a line of its own).
int WrappedTextHeight(wxWindow* w, const wxString& text, int width);

// A read-only message control that cannot be scrolled from the keypad is
// made tall enough for its whole text, as far as the screen lets the dialog
// grow, and the dialog as wide as the screen when that is not enough.
void FitMessageControl(wxDialog* dialog, wxWindow* control, const wxString& text);

// What the accept key ends a box of this style with: Yes, else OK, else 0
// (it stays open). The cancel keys: Cancel, else No, else Cancel.
int AcceptResult(long style);
int CancelResult(long style);
// The answer rows of a style: Yes and No (for either bit), OK, Cancel.
std::vector<Answer> StyleAnswers(long style);

class ZelDialog : public wxDialog {
public:
    ZelDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style,
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

    long m_style;

private:
    void OnButton(wxCommandEvent& event);
    void OnKeyDown(wxKeyEvent& event);

    wxDECLARE_EVENT_TABLE();
};

class ZelTextMessageDialog : public wxDialog {
public:
    ZelTextMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style,
                         const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

    long m_style;

private:
    void OnButton(wxCommandEvent& event);
    void OnKeyDown(wxKeyEvent& event);

    wxDECLARE_EVENT_TABLE();
};

// The one-call boxes: true only when the operator answered Yes.
bool ShowConfirmRebootDialog(wxWindow* parent);
bool ShowConfirmPowerOffDialog(wxWindow* parent);
bool ShowConfirmStopMeasuringDialog(wxWindow* parent);
bool ShowConfirmStartMeasuringDialog(wxWindow* parent);
bool ShowConfirmCalibrationResetDialog(wxWindow* parent);
bool ShowConfirmCalibrationSaveDialog(wxWindow* parent);
void ShowErrorDeleteTemplateDialog(wxWindow* parent, const wxString& templateName);
bool ShowConfirmDeleteTemplateDialog(wxWindow* parent, const wxString& templateName);
void ShowErrorDeleteTaskDialog(wxWindow* parent, const wxString& taskName);
bool ShowConfirmDeleteTaskDialog(wxWindow* parent, const wxString& taskName);
bool ShowConfirmOverwriteProjectDialog(wxWindow* parent, const wxString& targetDir);
void ShowErrorCopyProjectRunningDialog(wxWindow* parent);
void ShowErrorDeleteProjectDialog(wxWindow* parent, const wxString& projectName);
bool ShowConfirmDeleteProjectDialog(wxWindow* parent, const wxString& projectName);
// The box of what must not run while measuring; the guard that asks first
// is MeasurementBlocks (ui/measuring_calls.h).
void ShowMeasurementRunningBox(wxWindow* parent);
// A warning with an OK row: the text of message, its placeholder (when
// given) filled with name.
void ShowWarningBox(wxWindow* parent, int message, int caption, const wxString& placeholder = wxString(),
                    const wxString& name = wxString());

} // namespace korvalin

#endif
