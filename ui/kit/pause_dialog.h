#ifndef KORVALIN_UI_KIT_PAUSE_DIALOG_H
#define KORVALIN_UI_KIT_PAUSE_DIALOG_H

// The dialogs between the operator and the measuring hardware: the pause of
// a running measurement, the note on invalid entries, and the shock warning
// that must be accepted before the transmitter is driven.

#include <wx/dialog.h>

class wxGauge;
class wxStaticBitmap;
class wxStaticText;

namespace korvalin {

class SettingsList;
class ZelEvent;

class PauseDialog : public wxDialog {
public:
    // Ids of the rows.
    static constexpr int kResumeId = 3;
    static constexpr int kStopId = 4;

    enum State { STOPPING, PAUSED, STARTING, RUNNING };

    // Stops a running measurement at once. focusStop: once it has stopped,
    // the focus goes to Stop Measuring rather than Resume Measuring.
    PauseDialog(wxWindow* parent, bool focusStop);
    ~PauseDialog() override;

    // Continues the stopped measurement; nothing while one runs or a
    // continue is already on its way.
    void Resume();
    void SetPauseSymbol(bool pause);
    State GetState() const { return m_state; }

    bool m_focusStop;
    bool m_resumed = false;

private:
    void OnButtonPressed(wxCommandEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnMeasuringStatusChanged(ZelEvent& event);
    void OnSequencerPhaseChanged(ZelEvent& event);
    void Enter(State state, int text);
    // Stopping and Starting: the rows wait, the keys still act.
    void DisableRows();

    wxStaticText* m_text = nullptr;
    wxGauge* m_progress = nullptr;
    wxStaticBitmap* m_icon = nullptr;
    SettingsList* m_buttons = nullptr;
    wxWindow* m_keyHolder = nullptr;
    State m_state = PAUSED;
    // The handler of the worker events as it was when the dialog bound to it.
    wxEvtHandler* m_workerEvents = nullptr;
};

// True when the measurement runs again (OK), false when it was left stopped.
// The focus goes back to parent.
bool ShowPauseDialog(wxWindow* parent, bool focusStop);

class InvalidSettingsDialog : public wxDialog {
public:
    explicit InvalidSettingsDialog(wxWindow* parent);
};
bool ShowInvalidSettingsDialog(wxWindow* parent);

class ElectricWarningDialog : public wxDialog {
public:
    explicit ElectricWarningDialog(wxWindow* parent);
};
// True at once when the measure mode does not drive the transmitter; else
// true only when the operator accepted the warning.
bool ShowElectricWarningDialog(wxWindow* parent);

// The keys and rows of the two warnings: F10 accepts and the cancel keys
// reject, whichever row has the focus.
void OnOkCancelKeyDown(wxDialog* dialog, wxKeyEvent& event);
void OnOkCancelButton(wxDialog* dialog, wxCommandEvent& event);

} // namespace korvalin

#endif
