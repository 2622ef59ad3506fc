#ifndef KORVALIN_UI_PAGES_MEASURE_USERSELECT_DIALOGS_H
#define KORVALIN_UI_PAGES_MEASURE_USERSELECT_DIALOGS_H

// The electrode positions page's dialogs: typing the four positions of a new
// entry, confirming the removal of one, and naming the protocol file the list
// is saved as (or clearing the list).

#include "core/points.h"
#include "ui/kit/help_dialog.h"

#include <wx/dialog.h>

namespace korvalin {

class Task;

// The common frame: rows in a settings list of the page kit's layout.
class ElectrodePositionDialogBase : public wxDialog {
public:
    ElectrodePositionDialogBase(wxWindow* parent, const wxString& title);

protected:
    // Applies the sizer, fits the dialog, 560 pixels wide, centred.
    void Finish(wxSizer* sizer);
};

class MoveElectrodeDialog : public ElectrodePositionDialogBase {
public:
    // Row ids.
    enum {
        kA = 1,
        kBRemote = 2,
        kB = 3,
        kM = 4,
        kNRemote = 5,
        kN = 6,
        kListId = 9,
    };

    // The task's spread gives the rows their first values (the caller holds
    // no lock; the dialog takes it while it reads).
    MoveElectrodeDialog(wxWindow* parent, Task* task);

    void CreateControls();
    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;
    static HelpItems GetHelpItems();

    WorldPoint A, B, M, N;

private:
    void OnKeyDown(wxKeyEvent& event);

    Task* m_task;

    wxDECLARE_EVENT_TABLE();
};

class RemoveElectrodeDialog : public ElectrodePositionDialogBase {
public:
    enum { kTextId = 11, kListId = 0 };

    RemoveElectrodeDialog(wxWindow* parent, const wxString& name);

    void CreateControls();
    bool TransferDataToWindow() override;

    wxString m_name;

private:
    void OnKeyDown(wxKeyEvent& event);

    wxDECLARE_EVENT_TABLE();
};

class SaveDialog : public ElectrodePositionDialogBase {
public:
    enum { kNameId = 10, kClearListId = 12, kListId = 0 };
    // What the dialog ends with for "Clear list".
    static constexpr int kClearListResult = 10004;

    explicit SaveDialog(wxWindow* parent);

    void CreateControls();
    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;

    wxString m_fileName;

private:
    void OnKeyDown(wxKeyEvent& event);
    void OnClearList(wxCommandEvent& event);

    wxDECLARE_EVENT_TABLE();
};

} // namespace korvalin

#endif
