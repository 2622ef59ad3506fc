/*
 * Builds, sizes and runs the message boxes of a screen that is worked by keys. BuildAnswerDialog
 * puts an icon, a message and a list of answer rows into a dialog; FitDialog then frames it, holds
 * it to the screen and centres it, so the sizer must be set before FitDialog is called. Buttons
 * and keys both end in EndModal with an answer id, and Confirm turns that id into a yes or no for
 * the wrappers at the end. The one shared state is a map of framed dialogs, which keeps a dialog
 * from being framed twice.
 */
#include "ui/kit/dialogs.h"

#include "core/str_mgr.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/kit_colours.h"
#include "ui/kit/window_manager.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"

#include <wx/artprov.h>
#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/arrstr.h>
#include <wx/dcclient.h>

#include <algorithm>
#include <map>

namespace korvalin {

namespace {

constexpr int kMessageMinHeight = 48;

bool IsAnswerId(int id)
{
    return id == wxID_OK || id == wxID_CANCEL || id == wxID_YES || id == wxID_NO;
}

// Both boxes share the frame; only the message control differs.
template <typename Message>
void BuildMessageBox(wxDialog* d, long style, Message makeMessage)
{
    BuildAnswerDialog(d, style, StyleAnswers(style), makeMessage);
}

void HandleAnswerButton(wxDialog* d, wxCommandEvent& event)
{
    // Only the four answer ids close the box. The event of another button is skipped, so that it
    // goes on to whoever handles it.
    if (IsAnswerId(event.GetId()))
        d->EndModal(event.GetId());
    else
        event.Skip();
}

// The keys give the same results as the answer rows, worked out from the style. For a box with
// wxYES and wxNO, Escape returns wxID_NO and F10 returns wxID_YES; with wxOK alone they return
// wxID_CANCEL and wxID_OK.
void HandleAnswerKey(wxDialog* d, long style, wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_ESCAPE:
    case WXK_CANCEL:
        d->EndModal(CancelResult(style));
        return;
    case WXK_F10:
        // Input that does not validate or transfer keeps the box open, with the key used up.
        if (!d->Validate() || !d->TransferDataFromWindow())
            return;
        // AcceptResult gives 0 for a style with neither Yes nor OK. EndModal is then not called,
        // and the box stays open with a debug line in the log.
        if (const int result = AcceptResult(style))
            d->EndModal(result);
        else
            wxLogGeneric(wxLOG_Debug, "Warning: Dialog accepts none of wxYES and wxOK");
        return;
    default:
        event.Skip();
    }
}

// Runs a box 300 wide and returns the id it was closed with. The name is used only together with a
// placeholder: when that is empty, the text of message is shown unformatted and name is ignored.
int ShowBox(wxWindow* parent, int message, int caption, long style, const wxString& name = wxString(),
            const wxString& placeholder = wxString())
{
    const wxString text = placeholder.empty() ? wxString(GetStr(message)) : FormatStr(message, placeholder, name);
    ZelDialog box(parent, text, GetStr(caption), style, wxDefaultPosition, wxSize(300, -1));
    return box.ShowModal();
}

constexpr long kQuestion = wxYES | wxNO | wxICON_QUESTION;
constexpr long kError = wxOK | wxICON_ERROR;
constexpr long kWarning = wxOK | wxICON_EXCLAMATION;

// True for the answer Yes alone. kQuestion has no wxCANCEL, so Escape comes back as wxID_NO and
// counts as a refusal.
bool Confirm(wxWindow* parent, int message, int caption, const wxString& name = wxString(),
             const wxString& placeholder = wxString())
{
    return ShowBox(parent, message, caption, kQuestion, name, placeholder) == wxID_YES;
}

} // namespace

wxFont DialogFont(bool bold)
{
    return wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL, false,
                  wxT("DejaVu"));
}

void ApplyDialogLook(wxWindow* w, bool bold)
{
    w->SetFont(DialogFont(bold));
    w->SetBackgroundColour(*wxWHITE);
    // The children made after this inherit it.
    w->SetForegroundColour(kLookText);
}

namespace {

// The title band of each framed dialog while it lives (0: none).
std::map<const wxWindow*, int>& FramedDialogs()
{
    // Made at the first use. The keys are addresses, so each dialog has to leave the map when it
    // is destroyed, or a later dialog at the same address would be taken for one already framed.
    static std::map<const wxWindow*, int> framed;
    return framed;
}

} // namespace

int DialogTitleHeight(const wxWindow* d)
{
    // An unframed dialog and one framed without a band both give 0.
    const auto it = FramedDialogs().find(d);
    return it == FramedDialogs().end() ? 0 : it->second;
}

void PaintDialogFrame(wxDialog* d, wxDC& dc, int title)
{
    const wxSize size = d->GetClientSize();
    if (title > 0) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(kPanelBlue));
        dc.DrawRectangle(0, 0, size.x, title);
        dc.SetFont(DialogFont(true));
        dc.SetTextForeground(*wxWHITE);
        // The text keeps the same distance from both sides. On a very narrow dialog this can go
        // below zero, which is why 0 is the least width handed to Ellipsize.
        const int room = size.x - 2 * (kDialogBorder + kDialogTitlePadding);
        const wxString text = wxControl::Ellipsize(d->GetTitle(), dc, wxELLIPSIZE_END, std::max(room, 0));
        dc.DrawText(text, kDialogBorder + kDialogTitlePadding, (title - dc.GetCharHeight()) / 2);
    }
    // Drawn after the band so that the border lies on top of its edges. The transparent brush
    // leaves the inside as it is.
    dc.SetPen(wxPen(kLookText, kDialogBorder));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    // A pen of width w is centred on the rectangle's edge: inset by half of it.
    const int half = kDialogBorder / 2;
    // With a border of 2 and a client width of 300, the rectangle starts at 1 and is 299 wide.
    dc.DrawRectangle(half, half, size.x - kDialogBorder + 1, size.y - kDialogBorder + 1);
}

void FrameDialog(wxDialog* d, int margin, bool titleBand)
{
    wxSizer* content = d->GetSizer();
    // Framed once: a dialog fitted again keeps its one frame.
    if (!content || FramedDialogs().count(d))
        return;
    int title = 0;
    // A dialog that the title band would push past the screen's height
    // goes without it: its own text says what it is.
    if (titleBand && !WindowManagerDrawsFrames()) {
        const int band = d->GetCharHeight() + 2 * kDialogTitlePadding;
        if (content->CalcMin().y + 2 * margin + band <= kScreenHeight)
            title = band;
    }
    // Entered even when the height is 0: the test at the top asks whether the dialog is in the
    // map, not how tall its band is.
    FramedDialogs()[d] = title;
    // Destroy events of child windows travel up to the dialog too, so the entry goes only when the
    // dialog itself is the one being destroyed.
    d->Bind(wxEVT_DESTROY, [d](wxWindowDestroyEvent& e) {
        if (e.GetEventObject() == d)
            FramedDialogs().erase(d);
        e.Skip();
    });
    auto* outer = new wxBoxSizer(wxVERTICAL);
    if (title > 0)
        outer->AddSpacer(title);
    // The dialog's own sizer becomes a part of the new one, with the margin around it and the
    // band's height above it.
    outer->Add(content, 1, wxEXPAND | wxALL, margin);
    // The false keeps SetSizer from deleting the old sizer, which is now inside outer and still in
    // use.
    d->SetSizer(outer, false);
    d->Bind(wxEVT_PAINT, [d, title](wxPaintEvent&) {
        wxPaintDC dc(d);
        PaintDialogFrame(d, dc, title);
    });
    // The title and the border move with the size.
    d->Bind(wxEVT_SIZE, [d](wxSizeEvent& e) {
        // The whole window is painted again: repainting just the newly uncovered strip would leave
        // the old border standing inside. The event is skipped so that the normal layout still
        // runs.
        d->Refresh();
        e.Skip();
    });
}

SettingsList* MakeAnswerList(wxWindow* parent, int listId, const std::vector<Answer>& answers, int leftMargin,
                             int rightMargin, int spacing)
{
    auto* list = new SettingsList(parent, listId, kAnswerRowHeight, kAnswerWidth, leftMargin, rightMargin, spacing);
    std::vector<SettingsBase*> rows;
    // The rows appear in the order of the answers, and each button carries the answer's id, which
    // is what HandleAnswerButton later passes to EndModal.
    for (const Answer& a : answers)
        rows.push_back(new SettingButton(list, a.first, a.second, -1, true, true));
    list->SetItems(rows, 0);
    // The rows' own height: a scrolled window would ask for more.
    list->SetMinSize(wxSize(-1, int(rows.size()) * (kAnswerRowHeight + spacing)));
    return list;
}

// The first match wins, so a style with several icon bits shows the exclamation sign before the
// question sign and that before the error sign. Any other style gives no picture, and the box then
// keeps no room for one.
const char* DialogIconArt(long style)
{
    if (style & wxICON_EXCLAMATION)
        return zelART_MISC_DIALOG_SIGN_WARNING_WHITE;
    if (style & wxICON_QUESTION)
        return zelART_MISC_DIALOG_SIGN_QUESTION;
    if (style & wxICON_ERROR)
        return zelART_MISC_DIALOG_SIGN_WARNING_YELLOW;
    return nullptr;
}

void AddDialogIcon(wxWindow* parent, wxBoxSizer* row, long style)
{
    const char* art = DialogIconArt(style);
    if (!art)
        return;
    auto* icon = new wxStaticBitmap(parent, wxID_ANY, wxArtProvider::GetBitmap(art, wxART_OTHER));
    // Named after its art id, so the icon can be found by name among the dialog's children.
    icon->SetName(wxString(art));
    row->Add(icon, 0, wxTOP, 6);
    // The ZelDialog constructor counts this gap of 12 in its iconWidth; the two have to change
    // together.
    row->AddSpacer(12);
}

void BuildAnswerDialog(wxDialog* d, long style, const std::vector<Answer>& answers,
                       const std::function<void(wxBoxSizer* column)>& addMessage)
{
    ApplyDialogLook(d);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // This 12 on the left and the 12 on the right of the message are also subtracted in the
    // ZelDialog constructor.
    row->AddSpacer(12);
    AddDialogIcon(d, row, style);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddSpacer(6);
    // Called once and at once, before the answers are made. The message therefore stands above
    // them, and the callback may capture local variables of its caller by reference.
    addMessage(column);
    column->Add(MakeAnswerList(d, 0, answers), 1, wxEXPAND | wxRIGHT, 12);
    column->AddSpacer(6);
    row->Add(column, 1, wxEXPAND);
    d->SetSizer(row);
}

void FitDialog(wxDialog* dialog, int width)
{
    // Framing comes first so that the margin and the title band are part of the size measured
    // next.
    FrameDialog(dialog);
    wxSizer* sizer = dialog->GetSizer();
    sizer->Fit(dialog);
    sizer->SetSizeHints(dialog);
    wxSize size = dialog->GetSize();
    const wxSize least(std::min(size.x, kScreenWidth), std::min(size.y, kScreenHeight));
    // SetSizeHints has just made the content's full size the minimum. Lowering it to the screen
    // lets SetSize below shrink a dialog that is too large.
    dialog->SetMinSize(least);
    // A width below what the rows need would be widened by the toolkit after
    // the dialog is centred, and its right side would leave the screen.
    if (width > 0)
        size.x = std::max(width, least.x);
    size.x = std::min(size.x, kScreenWidth);
    size.y = std::min(size.y, kScreenHeight);
    dialog->SetSize(size);
    dialog->Centre(wxBOTH);
}

// Counts lines the way a word-wrapping control breaks them. In a width of 100, words of 40, 45 and
// 50, the last two with their leading blank, reach 40, 85 and 135, so the third starts line two. A
// blank paragraph counts as a line, and a word wider than the width still counts as one.
int WrappedTextHeight(wxWindow* w, const wxString& text, int width)
{
    wxClientDC dc(w);
    dc.SetFont(w->GetFont());
    int lines = 0;
    int lineHeight = dc.GetCharHeight();
    // The '\0' switches off wxSplit's escape character, by default the backslash, so a backslash
    // in the text is measured like any other character.
    for (const wxString& paragraph : wxSplit(text, '\n', '\0')) {
        ++lines;
        int x = 0;
        for (const wxString& word : wxSplit(paragraph, ' ', '\0')) {
            wxCoord wWord = 0, h = 0;
            dc.GetTextExtent(x == 0 ? word : wxT(" ") + word, &wWord, &h);
            lineHeight = std::max(lineHeight, int(h));
            if (x > 0 && x + wWord > width) {
                ++lines;
                // Measured again without the leading blank, since the word now starts a line.
                dc.GetTextExtent(word, &wWord, &h);
                x = 0;
            }
            x += wWord;
        }
    }
    return lines * lineHeight;
}

// Enlarges a text control until its text fits, in two steps: first taller at the present width,
// then, if that is not enough, as wide as the screen and taller again. A text too long even for
// that is left to the control's own scrolling. The dialog must already have its sizer.
void FitMessageControl(wxDialog* dialog, wxWindow* control, const wxString& text)
{
    // The control's own border and the text view's margins around the text.
    constexpr int kMargin = 12;
    // Computed afresh at each call, because a wider control needs fewer lines.
    auto needed = [&] { return WrappedTextHeight(control, text, control->GetClientSize().x - kMargin) + kMargin; };
    auto grow = [&](int width) {
        // What the dialog needs besides the control: with 100 around it and a screen 240 high, a
        // text that needs 200 gets 140.
        const int around = dialog->GetSize().y - control->GetSize().y;
        const int height = std::min(needed(), kScreenHeight - around);
        // The control only ever grows here; it is not shrunk to a short text.
        if (height > control->GetSize().y) {
            control->SetMinSize(wxSize(control->GetMinSize().x, height));
            FitDialog(dialog, width);
            dialog->Layout();
        }
    };
    // The control's client size is right only after a layout, and the measuring depends on it.
    dialog->Layout();
    if (needed() <= control->GetClientSize().y)
        return;
    grow(dialog->GetSize().x);
    if (needed() <= control->GetClientSize().y || dialog->GetSize().x >= kScreenWidth)
        return;
    FitDialog(dialog, kScreenWidth);
    dialog->Layout();
    grow(kScreenWidth);
}

int AcceptResult(long style)
{
    if (style & wxYES)
        return wxID_YES;
    if (style & wxOK)
        return wxID_OK;
    return 0;
}

int CancelResult(long style)
{
    // Cancel comes before No: with Yes, No and Cancel all offered, Escape means Cancel. A style
    // with neither still gives wxID_CANCEL, so Escape closes a box that has only OK.
    if (style & wxCANCEL)
        return wxID_CANCEL;
    if (style & wxNO)
        return wxID_NO;
    return wxID_CANCEL;
}

std::vector<Answer> StyleAnswers(long style)
{
    std::vector<Answer> answers;
    // Either bit brings both rows, so a question cannot be shown with half of its answers.
    if (style & (wxYES | wxNO)) {
        answers.emplace_back(wxID_YES, GetStr(strid::WORD_YES));
        answers.emplace_back(wxID_NO, GetStr(strid::WORD_NO));
    }
    if (style & wxOK)
        answers.emplace_back(wxID_OK, GetStr(strid::WORD_OK));
    if (style & wxCANCEL)
        answers.emplace_back(wxID_CANCEL, GetStr(strid::WORD_CANCEL));
    return answers;
}

// ---- ZelDialog

wxBEGIN_EVENT_TABLE(ZelDialog, wxDialog)
    EVT_BUTTON(wxID_ANY, ZelDialog::OnButton)
    EVT_KEY_DOWN(ZelDialog::OnKeyDown)
wxEND_EVENT_TABLE()

ZelDialog::ZelDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style,
                     const wxPoint& pos, const wxSize& size)
    : wxDialog(parent, wxID_ANY, caption, pos, wxDefaultSize, kDialogStyle), m_style(style)
{
    wxStaticText* text = nullptr;
    // The callback runs inside this call, so text is set before it is measured below.
    BuildMessageBox(this, style, [&](wxBoxSizer* column) {
        text = new wxStaticText(this, 1, message);
        column->Add(text, 1, wxALIGN_CENTRE_HORIZONTAL | wxRIGHT, 12);
    });
    // A message wider than the box is wrapped to the box (the keypad cannot
    // scroll a label): what is around the text stays, the text gets the rest.
    GetSizer()->Fit(this);
    const char* icon = DialogIconArt(style);
    const int iconWidth = icon ? wxArtProvider::GetBitmap(icon, wxART_OTHER).GetWidth() + 12 : 0;
    const int frame = GetSize().x - GetClientSize().x;
    int boxWidth = std::min(size.x > 0 ? size.x : GetSize().x, kScreenWidth);
    // For a box of 300, no frame and an icon 32 wide, iconWidth is 44 and the text gets 300 - 12 -
    // 44 - 12 = 232.
    int textWidth = boxWidth - frame - 12 - iconWidth - 12;
    // A word is never broken: a box too narrow for its longest word grows
    // to it (up to the screen).
    int longestWord = 0;
    for (const wxString& word : wxSplit(message, ' ', '\0'))
        for (const wxString& part : wxSplit(word, '\n', '\0'))
            longestWord = std::max(longestWord, text->GetTextExtent(part).x);
    if (longestWord > textWidth) {
        // In the same box a longest word of 260 widens the text to 260 and the box to 260 + 12 +
        // 44 + 12 = 328.
        textWidth = std::min(longestWord, kScreenWidth - frame - 12 - iconWidth - 12);
        boxWidth = textWidth + frame + 12 + iconWidth + 12;
    }
    if (text->GetBestSize().x > textWidth) {
        text->Wrap(textWidth);
        // Wrap has put line breaks into the label, so the size remembered from before no longer
        // holds for the height test below.
        text->InvalidateBestSize();
    }
    if (text->GetBestSize().y < kMessageMinHeight)
        text->SetMinSize(wxSize(-1, kMessageMinHeight));
    // Without a width asked for, -1 lets the content decide.
    FitDialog(this, size.x > 0 ? boxWidth : -1);
}

void ZelDialog::OnButton(wxCommandEvent& event)
{
    HandleAnswerButton(this, event);
}

void ZelDialog::OnKeyDown(wxKeyEvent& event)
{
    HandleAnswerKey(this, m_style, event);
}

// ---- ZelTextMessageDialog

wxBEGIN_EVENT_TABLE(ZelTextMessageDialog, wxDialog)
    EVT_BUTTON(wxID_ANY, ZelTextMessageDialog::OnButton)
    EVT_KEY_DOWN(ZelTextMessageDialog::OnKeyDown)
wxEND_EVENT_TABLE()

ZelTextMessageDialog::ZelTextMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                                           long style, const wxPoint& pos, const wxSize& size)
    : wxDialog(parent, wxID_ANY, caption, pos, wxDefaultSize, kDialogStyle), m_style(style)
{
    BuildMessageBox(this, style, [&](wxBoxSizer* column) {
        // The control scrolls in both directions, so nothing is wrapped or measured here.
        // wxFIXED_MINSIZE below makes the sizer keep these 600 by 250 as the least size.
        auto* text = new wxTextCtrl(this, 1, message, wxDefaultPosition, wxSize(600, 250),
                                    wxTE_READONLY | wxTE_MULTILINE | wxHSCROLL);
        column->Add(text, 1, wxEXPAND | wxFIXED_MINSIZE | wxRIGHT, 12);
    });
    FitDialog(this, size.x);
}

void ZelTextMessageDialog::OnButton(wxCommandEvent& event)
{
    HandleAnswerButton(this, event);
}

void ZelTextMessageDialog::OnKeyDown(wxKeyEvent& event)
{
    HandleAnswerKey(this, m_style, event);
}

// ---- The wrappers

bool ShowConfirmRebootDialog(wxWindow* parent)
{
    return Confirm(parent, strid::CONFIRM_REBOOT_DIALOG_TEXT, strid::CONFIRM_REBOOT_DIALOG_TITLE);
}

bool ShowConfirmPowerOffDialog(wxWindow* parent)
{
    return Confirm(parent, strid::CONFIRM_POWER_OFF_DIALOG_TEXT, strid::CONFIRM_POWER_OFF_DIALOG_TITLE);
}

bool ShowConfirmStopMeasuringDialog(wxWindow* parent)
{
    return Confirm(parent, strid::STOP_MEASURING_DIALOG_TEXT, strid::STOP_MEASURING_DIALOG_TEXT_TITLE);
}

bool ShowConfirmStartMeasuringDialog(wxWindow* parent)
{
    return Confirm(parent, strid::START_MEASURING_DIALOG_TEXT, strid::START_MEASURING_DIALOG_TEXT_TITLE);
}

bool ShowConfirmCalibrationResetDialog(wxWindow* parent)
{
    return Confirm(parent, strid::CALIBRATION_RESET_DIALOG_TEXT, strid::CALIBRATION_DIALOG_TITLE);
}

bool ShowConfirmCalibrationSaveDialog(wxWindow* parent)
{
    return Confirm(parent, strid::CALIBRATION_SAVE_DIALOG_TEXT, strid::CALIBRATION_DIALOG_TITLE);
}

void ShowErrorDeleteTemplateDialog(wxWindow* parent, const wxString& templateName)
{
    // The literal is the placeholder handed to FormatStr, with templateName as its value.
    ShowBox(parent, strid::ERROR_DELETE_TEMPLATE_DIALOG_TEXT, strid::ERROR_DELETE_TEMPLATE_DIALOG_TITLE, kError,
            templateName, wxT("templatename"));
}

bool ShowConfirmDeleteTemplateDialog(wxWindow* parent, const wxString& templateName)
{
    return Confirm(parent, strid::CONFIRM_DELETE_TEMPLATE_DIALOG_TEXT, strid::CONFIRM_DELETE_TEMPLATE_DIALOG_TITLE,
                   templateName, wxT("templatename"));
}

void ShowErrorDeleteTaskDialog(wxWindow* parent, const wxString& taskName)
{
    ShowBox(parent, strid::ERROR_DELETE_TASK_DIALOG_TEXT, strid::ERROR_DELETE_TASK_DIALOG_TITLE, kError, taskName,
            wxT("taskname"));
}

bool ShowConfirmDeleteTaskDialog(wxWindow* parent, const wxString& taskName)
{
    return Confirm(parent, strid::CONFIRM_DELETE_TASK_DIALOG_TEXT, strid::CONFIRM_DELETE_TASK_DIALOG_TITLE, taskName,
                   wxT("taskname"));
}

bool ShowConfirmOverwriteProjectDialog(wxWindow* parent, const wxString& targetDir)
{
    // This placeholder has a capital letter, unlike the others here.
    return Confirm(parent, strid::OVERWRITE_PROJECT_XX_DIALOG_TEXT, strid::OVERWRITE_PROJECT_DIALOG_TITLE, targetDir,
                   wxT("targetDir"));
}

void ShowErrorCopyProjectRunningDialog(wxWindow* parent)
{
    ShowBox(parent, strid::COPY_PROJECT_RUNNING_ERROR_DIALOG_TEXT, strid::COPY_PROJECT_RUNNING_ERROR_DIALOG_TITLE,
            kError);
}

void ShowErrorDeleteProjectDialog(wxWindow* parent, const wxString& projectName)
{
    ShowBox(parent, strid::ERROR_DELETE_PROJECT_DIALOG_TEXT, strid::ERROR_DELETE_PROJECT_DIALOG_TITLE, kError,
            projectName, wxT("projectname"));
}

bool ShowConfirmDeleteProjectDialog(wxWindow* parent, const wxString& projectName)
{
    return Confirm(parent, strid::CONFIRM_DELETE_PROJECT_DIALOG_TEXT, strid::CONFIRM_DELETE_PROJECT_DIALOG_TITLE,
                   projectName, wxT("projectname"));
}

void ShowMeasurementRunningBox(wxWindow* parent)
{
    ShowBox(parent, strid::ERROR_MEASUREMENT_RUNNING_DIALOG_TEXT, strid::ERROR_MEASUREMENT_RUNNING_DIALOG_TITLE,
            kWarning);
}

void ShowWarningBox(wxWindow* parent, int message, int caption, const wxString& placeholder, const wxString& name)
{
    // ShowBox takes the name before the placeholder, the reverse of this function's own order.
    // Both are strings, so a swap would still compile.
    ShowBox(parent, message, caption, kWarning, name, placeholder);
}

} // namespace korvalin
