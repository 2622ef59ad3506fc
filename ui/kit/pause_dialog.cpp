/*
 * Shows three modal dialogs around a measurement: one pauses it and offers to resume or stop, two
 * are warnings to confirm. The pause dialog is a small state machine: it asks the measuring side
 * to stop or start, then waits for a status event, which sets the text, symbol and rows. While it
 * waits, the rows are disabled and a tiny helper window holds the focus so that keys still arrive.
 * After a resume, the sequencer's done phase closes it without a key press. The warnings share one
 * builder and one pair of handlers, and all three return true only for OK.
 */
#include "ui/kit/pause_dialog.h"

#include "core/message.h"
#include "core/str_mgr.h"
#include "core/ui_msg_server.h"
#include "core/zel_event.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "measurement/measuremgr.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/key_passing.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"

#include <wx/artprov.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace korvalin {

namespace {

constexpr long kWarningStyle = kDialogStyle | wxFRAME_NO_TASKBAR;
// The warning's text within the screen's width, less the borders.
constexpr int kWarningTextWidth = 560;
constexpr int kInvalidTextWidth = 400;

// The sequencer's phase shown as "Done".
constexpr int kPhaseDone = 2;

bool ShowAndRefocus(wxDialog& dialog, wxWindow* parent)
{
    // The focus goes back only after ShowModal has returned, because the parent is disabled while
    // the dialog is modal.
    const int result = dialog.ShowModal();
    if (parent)
        parent->SetFocus();
    return result == wxID_OK;
}

// The OK (and Cancel) rows of the warnings, as wide as their texts.
SettingsList* NarrowAnswers(wxWindow* parent, bool withCancel)
{
    std::vector<Answer> answers{{wxID_OK, GetStr(strid::WORD_OK)}};
    if (withCancel)
        answers.emplace_back(wxID_CANCEL, GetStr(strid::WORD_CANCEL));
    return MakeAnswerList(parent, 0, answers);
}

// The rest of both warnings: the text, the answers, the frame and the keys.
void FinishWarning(wxDialog* d, wxBoxSizer* top, int textId, int textWidth, bool withCancel)
{
    auto* box = new wxBoxSizer(wxVERTICAL);
    top->Add(box, 0, wxEXPAND | wxALL, 5);
    auto* text = new wxStaticText(d, wxID_ANY, GetStr(textId));
    text->Wrap(textWidth);
    box->Add(text, 1, wxEXPAND | wxTOP | wxBOTTOM, 5);
    box->Add(NarrowAnswers(d, withCancel), 0, wxALIGN_CENTRE);
    d->SetSizer(top);
    // The warning with Cancel carries its own large header: no title band
    // over it (the screen has no height to spare).
    FrameDialog(d, 0, !withCancel);
    // The sizer is asked for again instead of using top, so this holds whichever sizer FrameDialog
    // leaves in place.
    d->GetSizer()->Fit(d);
    d->GetSizer()->SetSizeHints(d);
    if (d->GetParent())
        d->Centre(wxBOTH);
    // Both lambdas keep the bare pointer d; they are bound to d itself and go away with it.
    d->Bind(wxEVT_KEY_DOWN, [d](wxKeyEvent& e) { OnOkCancelKeyDown(d, e); });
    d->Bind(wxEVT_BUTTON, [d](wxCommandEvent& e) { OnOkCancelButton(d, e); });
}

// Holds the keyboard while the rows are disabled. A disabled row loses the
// toolkit's focus for real, and a dialog with no focused child hears no key
// at all (its window takes no focus of its own): Escape could not cancel.
// The holder's keys go to the dialog.
class KeyHolder : public wxWindow {
public:
    // One pixel in the corner: the window has to be shown to take the focus, but it need not be
    // noticed.
    explicit KeyHolder(wxWindow* parent) : wxWindow(parent, wxID_ANY, wxPoint(0, 0), wxSize(1, 1))
    {
        SetBackgroundColour(*wxWHITE);
        Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) { PassKeyToParent(this, e); });
    }
    bool AcceptsFocus() const override { return true; }
};

} // namespace

// ---- PauseDialog

PauseDialog::PauseDialog(wxWindow* parent, bool focusStop)
    : wxDialog(parent, wxID_ANY, GetStr(strid::MEASURING_PAUSE_DIALOG_TITLE), wxDefaultPosition, wxSize(600, 200),
               kWarningStyle),
      m_focusStop(focusStop)
{
    ApplyDialogLook(this);
    auto* main = new wxBoxSizer(wxHORIZONTAL);
    main->AddSpacer(12);
    m_icon = new wxStaticBitmap(this, 0, wxArtProvider::GetBitmap(zelART_MISC_DIALOG_PAUSE_SYMBOL, wxART_OTHER));
    main->Add(m_icon, 0, wxTOP, 6);

    auto* right = new wxBoxSizer(wxVERTICAL);
    right->AddSpacer(16);
    m_text = new wxStaticText(this, 2, GetStr(strid::MEASUREMENT_STOPPING_PROGRESS_DIALOG_TEXT));
    right->Add(m_text, 0, wxEXPAND);
    right->AddSpacer(16);
    // A range of 1 is enough, since the gauge is pulsed and not set to values.
    m_progress = new wxGauge(this, 1, 1);
    // The reserved space keeps the rows in place when the gauge is hidden or shown.
    right->Add(m_progress, 0, wxEXPAND | wxRESERVE_SPACE_EVEN_IF_HIDDEN);
    right->AddSpacer(16);
    // Resume comes first and Stop last; SetFocusToFirst and SetFocusToLast in the status handler
    // rely on this order.
    m_buttons = MakeAnswerList(this, 5,
                               {{kResumeId, GetStr(strid::RESUME_MEASURING_LABEL)},
                                {kStopId, GetStr(strid::STOP_MEASURING_LABEL)}});
    right->AddStretchSpacer(50);
    right->Add(m_buttons, 0, wxEXPAND);

    main->AddSpacer(24);
    main->Add(right, 1, wxEXPAND | wxRIGHT, 12);
    main->AddSpacer(12);
    SetSizer(main);
    FrameDialog(this);
    Layout();
    if (parent)
        Centre(wxBOTH);

    Bind(wxEVT_KEY_DOWN, &PauseDialog::OnKeyDown, this);
    Bind(wxEVT_BUTTON, &PauseDialog::OnButtonPressed, this);
    // The handler changes when the main window is first shown: unbind from
    // the one bound to here, not from whatever it is by then.
    m_workerEvents = GetUIEvtHandler();
    // Bound before StopMeasuring is called below, so that the report of the stop finds its
    // handler.
    if (m_workerEvents) {
        m_workerEvents->Bind(zelEVT_MEASURING_STATUS, &PauseDialog::OnMeasuringStatusChanged, this);
        m_workerEvents->Bind(zelEVT_SEQUENCER_PHASE, &PauseDialog::OnSequencerPhaseChanged, this);
    }

    // Must exist before DisableRows, which moves the focus to it. The dialog owns it as its
    // parent.
    m_keyHolder = new KeyHolder(this);
    SetPauseSymbol(true);
    // A running measurement needs time to stop, so the dialog waits in STOPPING for the status
    // event. With nothing running no such event is due, and the dialog starts in PAUSED with
    // usable rows.
    if (MeasureMgr::IsRunning()) {
        MeasureMgr::StopMeasuring();
        m_progress->Show();
        DisableRows();
        // Set without Enter, as the label was created with the stopping text.
        m_state = STOPPING;
    } else {
        Enter(PAUSED, strid::MEASURING_PAUSED_DIALOG_TEXT);
        m_progress->Hide();
        m_buttons->Enable();
        m_buttons->SetFocusToFirst();
    }
}

void PauseDialog::DisableRows()
{
    // The order matters: the holder takes the focus over while the rows are still enabled.
    // Disabling first would lose it.
    m_keyHolder->SetFocus();
    m_buttons->Disable();
}

PauseDialog::~PauseDialog()
{
    if (m_workerEvents) {
        // Unbind finds a binding only by the same event type, method and object as in the
        // constructor. A null pointer here means nothing was bound then.
        m_workerEvents->Unbind(zelEVT_MEASURING_STATUS, &PauseDialog::OnMeasuringStatusChanged, this);
        m_workerEvents->Unbind(zelEVT_SEQUENCER_PHASE, &PauseDialog::OnSequencerPhaseChanged, this);
    }
}

void PauseDialog::Enter(State state, int text)
{
    // State and label change together here; rows, gauge and symbol are left to the caller.
    m_state = state;
    m_text->SetLabel(GetStr(text));
}

void PauseDialog::Resume()
{
    // Only from Paused: while stopping, starting or running a continue is
    // either already on its way or would start a run being stopped.
    if (m_state != PAUSED || MeasureMgr::IsRunning())
        return;
    // The message is handed over by pointer and not deleted here.
    MeasureMgr::Post(new Message(MSG_TRIGGER, 0, 0.0));
    m_progress->Show();
    // Leaving PAUSED also blocks repeats: if F10 is pressed twice, the second call finds STARTING
    // and returns, so one trigger is posted.
    Enter(STARTING, strid::MEASUREMENT_STARTING_PROGRESS_DIALOG_TEXT);
    DisableRows();
}

void PauseDialog::SetPauseSymbol(bool pause)
{
    const char* art = pause ? zelART_MISC_DIALOG_PAUSE_SYMBOL : zelART_MISC_DIALOG_PLAY_SYMBOL;
    m_icon->SetBitmap(wxArtProvider::GetBitmap(art, wxART_OTHER));
    // The name records which symbol is shown, which the bitmap alone does not tell.
    m_icon->SetName(wxString(art));
}

void PauseDialog::OnMeasuringStatusChanged(ZelEvent& event)
{
    // The value 1 means measuring has started; any other value is handled as paused.
    if (event.intValue == 1) {
        SetPauseSymbol(false);
        Enter(RUNNING, strid::MEASUREMENT_RUNNING_DIALOG_TEXT);
        // Enabled first: a row made in a disabled list cannot take the focus.
        m_buttons->Enable();
        // With the measurement running there is nothing left to choose, so Resume and Stop give
        // way to a single OK row.
        m_buttons->Clear();
        m_buttons->SetItems({new SettingButton(m_buttons, wxID_OK, GetStr(strid::WORD_OK), -1, true, true)}, 0);
        m_buttons->Layout();
        m_buttons->SetFocusToFirst();
        // From here on a done phase may close the dialog. Until then, a done phase from the run
        // being stopped leaves it open.
        m_resumed = true;
    } else {
        SetPauseSymbol(true);
        Enter(PAUSED, strid::MEASURING_PAUSED_DIALOG_TEXT);
        m_buttons->Enable();
        if (m_focusStop)
            m_buttons->SetFocusToLast();
        else
            m_buttons->SetFocusToFirst();
    }
    m_progress->Hide();
    Layout();
    // Skipped so that other handlers bound to the same event still get it.
    event.Skip();
}

void PauseDialog::OnSequencerPhaseChanged(ZelEvent& event)
{
    // Each phase event moves the gauge a little: it shows activity, not how much is done.
    if (m_progress->IsShown())
        m_progress->Pulse();
    // EndModal is valid only inside the modal loop, and a phase event can still arrive when the
    // loop is not running.
    if (m_resumed && event.intValue == kPhaseDone && IsModal())
        EndModal(wxID_OK);
    event.Skip();
}

void PauseDialog::OnButtonPressed(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case kStopId:
        // Stop is reported as wxID_CANCEL, which makes ShowPauseDialog return false.
        EndModal(wxID_CANCEL);
        break;
    case wxID_OK:
        EndModal(wxID_OK);
        break;
    case kResumeId:
        Resume();
        break;
    default:
        event.Skip();
    }
}

void PauseDialog::OnKeyDown(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_ESCAPE:
    case WXK_CANCEL:
        // Works in every state: while the rows are disabled, the key comes here through the key
        // holder.
        EndModal(wxID_CANCEL);
        break;
    case WXK_F10:
        // Resume checks the state itself, so F10 does nothing while stopping, starting or running.
        Resume();
        break;
    default:
        event.Skip();
    }
}

bool ShowPauseDialog(wxWindow* parent, bool focusStop)
{
    PauseDialog dialog(parent, focusStop);
    return ShowAndRefocus(dialog, parent);
}

// ---- The warnings

void OnOkCancelKeyDown(wxDialog* dialog, wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_ESCAPE:
    case WXK_CANCEL:
        // This also applies to the warning that has only an OK row, whose caller then gets false.
        dialog->EndModal(wxID_CANCEL);
        break;
    case WXK_F10:
        dialog->EndModal(wxID_OK);
        break;
    default:
        event.Skip();
    }
}

void OnOkCancelButton(wxDialog* dialog, wxCommandEvent& event)
{
    if (event.GetId() == wxID_OK || event.GetId() == wxID_CANCEL)
        dialog->EndModal(event.GetId());
    else
        event.Skip();
}

// The width of 50 is only a start: Fit in FinishWarning sizes the dialog to its contents, with the
// text wrapped at 400.
InvalidSettingsDialog::InvalidSettingsDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, GetStr(strid::INVALID_SETTINGS), wxDefaultPosition, wxSize(50, -1), kWarningStyle)
{
    SetAffirmativeId(wxID_OK);
    ApplyDialogLook(this);
    auto* top = new wxBoxSizer(wxVERTICAL);
    FinishWarning(this, top, strid::PLEASE_ENTER_NONZERO, kInvalidTextWidth, false);
}

bool ShowInvalidSettingsDialog(wxWindow* parent)
{
    InvalidSettingsDialog dialog(parent);
    return ShowAndRefocus(dialog, parent);
}

ElectricWarningDialog::ElectricWarningDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, GetStr(strid::WARNING_DIALOG_TITLE), wxDefaultPosition, wxSize(600, -1),
               kWarningStyle)
{
    SetAffirmativeId(wxID_OK);
    SetEscapeId(wxID_CANCEL);
    ApplyDialogLook(this);
    // The header goes in before FinishWarning adds the long text and the rows, which puts it above
    // them.
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* header = new wxBoxSizer(wxHORIZONTAL);
    top->Add(header, 0, wxALL, 5);
    header->Add(new wxStaticBitmap(this, wxID_ANY,
                                   wxArtProvider::GetBitmap(zelART_MISC_WARNING_GENERAL_DIALOG, wxART_OTHER)));
    auto* headerText = new wxBoxSizer(wxVERTICAL);
    header->Add(headerText, 0, wxLEFT, 5);
    auto* title = new wxStaticText(this, wxID_ANY, GetStr(strid::WARNING_TEXT_LONG_HEADER));
    title->SetFont(wxFont(28, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("DejaVu")));
    headerText->Add(title);
    headerText->AddSpacer(5);
    headerText->Add(new wxStaticText(this, wxID_ANY, GetStr(strid::WARNING_TEXT_LONG_INTRO)), 0, wxTOP, 5);

    FinishWarning(this, top, strid::WARNING_TEXT_LONG, kWarningTextWidth, true);
}

bool ShowElectricWarningDialog(wxWindow* parent)
{
    // Starts as true so that the warning is shown when no instrument is found.
    bool usesTransmitter = true;
    {
        // The lock ends with this block, before the dialog opens. Held through the modal loop, it
        // would block others for as long as the operator takes to answer.
        InstrumentLocker lock(__FILE__, __LINE__);
        if (Instrument* instrument = Instrument::Find())
            usesTransmitter = instrument->UsesTransmitter();
    }
    // Without a transmitter there is no question to put, so the caller gets the same true as after
    // OK.
    if (!usesTransmitter)
        return true;
    ElectricWarningDialog dialog(parent);
    return ShowAndRefocus(dialog, parent);
}

} // namespace korvalin
