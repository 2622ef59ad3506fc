#ifndef KORVALIN_STORAGE_UPCALLS_H
#define KORVALIN_STORAGE_UPCALLS_H

// What the storage asks of higher layers. The measure manager and the user
// interface install their implementation at start-up; until then (and in a
// program without them) the storage does without: no instrument project is
// opened, and no operator can be asked.

#include "core/scoped_install.h"
#include <wx/defs.h>
#include <wx/string.h>

class wxWindow;

namespace korvalin {

// The measure manager's part in making projects, tasks and stations current.
// Each call runs under the instrument lock on the caller's thread.
class MeasureManagerCalls {
public:
    virtual ~MeasureManagerCalls() = default;
    // Opens the active project for the instrument and makes it the
    // instrument's project.
    virtual void MakeProjectActive() = 0;
    // Makes the task with the project's active task id the instrument's task.
    virtual void MakeTaskActive(int taskId) = 0;
    // Makes the station with this id the current station of the instrument's task.
    virtual void MakeStationActive(int stationId) = 0;
};

// Installed by the measure manager's start-up (not owned); null: none.
inline Seam<MeasureManagerCalls> g_measureManagerSeam;
inline MeasureManagerCalls* GetMeasureManagerCalls() { return g_measureManagerSeam.Get(); }

// Styles of the modal message dialog: buttons and icon bits.
enum DialogStyle : long {
    DIALOG_YES_NO_ERROR = wxYES_NO | wxNO_DEFAULT | wxICON_ERROR,        // No is the default
    DIALOG_OK_ERROR = wxOK | wxICON_ERROR,
    DIALOG_YES_NO_QUESTION = wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION,  // No is the default
    DIALOG_OK_CANCEL_ERROR = wxOK | wxCANCEL | wxICON_ERROR,
};
static_assert(DIALOG_YES_NO_ERROR == 650 && DIALOG_OK_ERROR == 516 && DIALOG_YES_NO_QUESTION == 1162 &&
              DIALOG_OK_CANCEL_ERROR == 532, "dialog styles of the user-interface framework");

// Results of a dialog: the id of the pressed button.
enum DialogResult : int {
    DIALOG_ID_OK = wxID_OK,
    DIALOG_ID_CANCEL = wxID_CANCEL,
    DIALOG_ID_YES = wxID_YES,
    DIALOG_ID_NO = wxID_NO,
};
static_assert(DIALOG_ID_OK == 5100 && DIALOG_ID_CANCEL == 5101 && DIALOG_ID_YES == 5103 && DIALOG_ID_NO == 5104,
              "button ids of the user-interface framework");

// The user-interface framework's dialogs, for storage code that must ask the
// operator. Called on the main thread.
class UserInterfaceCalls {
public:
    virtual ~UserInterfaceCalls() = default;
    // Shows a modal message dialog (parent may be null) and returns the id of
    // the pressed button. width < 0: the dialog's own size.
    virtual int ShowDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style,
                           int width = -1) = 0;
    // Shows text without a value on the published progress dialog and fits
    // the dialog to it; nothing when none is published.
    virtual void PulseProgress(const wxString& text) = 0;
};

// Installed by the window (not owned); null: none.
inline Seam<UserInterfaceCalls> g_userInterfaceSeam;
inline UserInterfaceCalls* GetUserInterfaceCalls() { return g_userInterfaceSeam.Get(); }

// RAII installation of both kinds (tests, start-up).
using ScopedMeasureManagerCalls = ScopedInstall<g_measureManagerSeam>;
using ScopedUserInterfaceCalls = ScopedInstall<g_userInterfaceSeam>;

} // namespace korvalin

#endif
