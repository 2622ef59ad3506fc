/*
 * Builds three modal dialogs, each a column of rows in a settings list, and hands what was entered
 * to the caller through public members. Each constructor creates the controls; wxWidgets then
 * calls TransferDataToWindow when the dialog is shown, which is where the rows get their values.
 * On acceptance TransferDataFromWindow copies the rows back, so the members are meaningful only
 * after wxID_OK. Rows are found again by their ids and not through stored pointers, so the ids tie
 * creation and transfer together. Only the dialog for new positions touches the instrument's data,
 * and it does so under the instrument lock.
 */
#include "ui/pages/measure/userselect_dialogs.h"

#include "core/str_mgr.h"
#include "devices/instrument_lock.h"
#include "storage/task.h"
#include "storage/task_upcalls.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/key_passing.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"

#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <limits>

namespace korvalin {

namespace {

constexpr int kDialogWidth = 560;

// Gives the three dialogs the same row geometry. The list is a child of the dialog, which deletes
// it together with its rows.
SettingsList* MakeRowList(wxWindow* parent, int id)
{
    return new SettingsList(parent, id, kAnswerRowHeight, kAnswerWidth, 10, 10, 0);
}

// The answer is kept as client data, 0 for no and 1 for yes, so the transfer code depends neither
// on the order of the choices nor on their translated labels. The row starts at no, which stands
// when no spread supplies a value.
ChoiceSetting* MakeRemoteChoice(wxWindow* list, int id, int label)
{
    auto* row = new ChoiceSetting(list, id, GetStr(label), -1);
    row->Append(GetStr(strid::WORD_NO), reinterpret_cast<void*>(0));
    row->Append(GetStr(strid::WORD_YES), reinterpret_cast<void*>(1));
    row->SetSelection(0);
    return row;
}

} // namespace

ElectrodePositionDialogBase::ElectrodePositionDialogBase(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, kDialogStyle)
{
    ApplyDialogLook(this);
}

// Call it last in CreateControls: the dialog is fitted to what the sizer holds at that moment.
void ElectrodePositionDialogBase::Finish(wxSizer* sizer)
{
    SetAffirmativeId(wxID_OK);
    // Lets wxWidgets treat its own escape handling as a press of Cancel, so callers get
    // wxID_CANCEL.
    SetEscapeId(wxID_CANCEL);
    SetSizer(sizer);
    FitDialog(this, kDialogWidth);
}

// ---- MoveElectrodeDialog ----------------------------------------------------------

wxBEGIN_EVENT_TABLE(MoveElectrodeDialog, wxDialog)
    EVT_KEY_DOWN(MoveElectrodeDialog::OnKeyDown)
wxEND_EVENT_TABLE()

MoveElectrodeDialog::MoveElectrodeDialog(wxWindow* parent, Task* task)
    : ElectrodePositionDialogBase(parent, wxString::Format(wxT("< %s >"), GetStr(strid::CREATE_ELECTRODE_POSITION))),
      m_task(task)
{
    // Only creates the rows; their values are read from the spread later, when the dialog is
    // shown.
    CreateControls();
}

void MoveElectrodeDialog::CreateControls()
{
    auto* box = new wxBoxSizer(wxVERTICAL);
    auto* legend = new wxBoxSizer(wxHORIZONTAL);
    legend->AddSpacer(22);
    auto* grid = new wxFlexGridSizer(2, 0, 10);
    // The grid has two columns and fills row by row, so A and B stand in the left one and M and N
    // in the right one.
    for (const wchar_t* t : {L"A = C1", L"M = P1", L"B = C2", L"N = P2"})
        grid->Add(new wxStaticText(this, wxID_ANY, t));
    legend->Add(grid);
    box->Add(legend);

    SettingsList* list = MakeRowList(this, kListId);
    auto* a = new NumericSetting(list, kA, wxT("A [m]:"), -1);
    auto* bRemote = MakeRemoteChoice(list, kBRemote, strid::B_REMOTE);
    auto* b = new NumericSetting(list, kB, wxT("B [m]:"), -1);
    auto* m = new NumericSetting(list, kM, wxT("M [m]:"), -1);
    auto* nRemote = MakeRemoteChoice(list, kNRemote, strid::N_REMOTE);
    auto* n = new NumericSetting(list, kN, wxT("N [m]:"), -1);
    auto* ok = new SettingButton(list, wxID_OK, GetStr(strid::WORD_OK), -1, false, true);
    auto* cancel = new SettingButton(list, wxID_CANCEL, GetStr(strid::WORD_CANCEL), -1, false, true);
    // This order is the one on screen, with each remote choice directly above the distance it
    // concerns. It matches the row ids 1 to 6.
    list->SetItems({a, bRemote, b, m, nRemote, n, ok, cancel}, 0);
    box->Add(list, 1, wxEXPAND | wxALL, 4);
    Finish(box);
}

bool MoveElectrodeDialog::TransferDataToWindow()
{
    // Indexed by electrode number: 1 is A, 2 is B, 3 is M and 4 is N. Slot 0 is a filler because
    // the numbers start at 1.
    const int positionRow[] = {0, kA, kB, kM, kN};
    // Held to the end of the function, since the spread and its electrodes belong to the task and
    // are read through plain pointers.
    InstrumentLocker lock(__FILE__, __LINE__);
    ISpread* spread = m_task ? m_task->GetSpread() : nullptr;
    // Without a task or spread the loop does not run and the rows keep the values they were
    // created with.
    for (int e = 1; spread && e <= 4; ++e) {
        IElectrode* electrode = spread->FindElectrode(e);
        if (!electrode) {
            if (e == 1)
                wxLogDebug(wxT("Can not find electrode A id=1"));
            continue;
        }
        const GridPoint grid = electrode->GetGridPoint(false);
        // A remote electrode shows 0, as it has no distance to convert. A grid point that is not
        // remote but whose world position comes out remote shows infinity instead.
        double x = 0;
        if (!grid.remote) {
            const WorldPoint world = m_task->GridToWorld(grid);
            x = world.remote ? std::numeric_limits<double>::infinity() : world.x;
        }
        if (auto* row = dynamic_cast<NumericSetting*>(FindWindow(positionRow[e])))
            row->SetValue(x);
        // Only B and N have a remote row. For electrodes 1 and 3 the id is 0, which skips the
        // lookup.
        const int remoteRow = e == 2 ? kBRemote : e == 4 ? kNRemote : 0;
        if (auto* row = remoteRow ? dynamic_cast<ChoiceSetting*>(FindWindow(remoteRow)) : nullptr)
            row->SetSelectionByClientData(grid.remote ? 1 : 0, 0);
    }
    // Relies on the ids from kA to kN being consecutive, so the two remote rows are enabled along
    // with the four distances. A new row id must keep that range whole.
    for (int id = kA; id <= kN; ++id)
        if (wxWindow* row = FindWindow(id))
            row->Enable();
    return true;
}

// Refuses nothing: a row that is not found counts as 0 or as not remote, and the result is always
// true.
bool MoveElectrodeDialog::TransferDataFromWindow()
{
    auto value = [this](int id) {
        auto* row = dynamic_cast<NumericSetting*>(FindWindow(id));
        return row ? row->GetValue() : 0.0;
    };
    auto remote = [this](int id) {
        auto* row = dynamic_cast<ChoiceSetting*>(FindWindow(id));
        return row && row->GetSelectedClientDataAsInt() != 0;
    };
    A = WorldPoint(value(kA), 0, 0, false);
    // The typed distance is passed on even for a remote electrode: 10 with "yes" gives x = 10 and
    // the remote flag set, and the reader has to test the flag first. Y and Z stay 0, as the rows
    // describe positions along a line.
    B = WorldPoint(value(kB), 0, 0, remote(kBRemote));
    M = WorldPoint(value(kM), 0, 0, false);
    N = WorldPoint(value(kN), 0, 0, remote(kNRemote));
    return true;
}

void MoveElectrodeDialog::OnKeyDown(wxKeyEvent& event)
{
    if (IsCancelKey(event)) {
        EndModal(wxID_CANCEL);
    } else if (event.GetKeyCode() == WXK_F9) {
        ShowHelp(this, GetHelpItems());
    } else if (event.GetKeyCode() == WXK_F10) {
        // EndModal alone would close the dialog without filling A, B, M and N, so the key repeats
        // the steps that wxWidgets takes for an OK button.
        if (Validate() && TransferDataFromWindow())
            EndModal(wxID_OK);
    } else {
        event.Skip();
    }
}

HelpItems MoveElectrodeDialog::GetHelpItems()
{
    return {
        {"Create'Electrode Position'",
         "Enter a position for each electrode. For a pole-dipole layout set \"B Remote\" to \"Yes\"; for pole-pole "
         "set \"N Remote\" to \"Yes\" as well. The distance typed for a remote electrode is ignored.",
         {}},
        {"", "Press OK with a position line highlighted to bring up a virtual keypad.", {}},
        {"TIP",
         "Positions centred on 0 (two electrodes at negative and two at positive positions) are easier to work with "
         "than absolute chainage.",
         {}},
    };
}

// ---- RemoveElectrodeDialog --------------------------------------------------------

wxBEGIN_EVENT_TABLE(RemoveElectrodeDialog, wxDialog)
    EVT_KEY_DOWN(RemoveElectrodeDialog::OnKeyDown)
wxEND_EVENT_TABLE()

RemoveElectrodeDialog::RemoveElectrodeDialog(wxWindow* parent, const wxString& name)
    : ElectrodePositionDialogBase(parent, GetStr(strid::REMOVE_ELECTRODE_POSITION)), m_name(name)
{
    CreateControls();
}

void RemoveElectrodeDialog::CreateControls()
{
    auto* box = new wxBoxSizer(wxVERTICAL);
    // Created empty; the question is filled in from m_name when the dialog is shown.
    box->Add(new wxStaticText(this, kTextId, wxString()), 0);
    SettingsList* list = MakeRowList(this, kListId);
    // The button says yes but carries wxID_OK, so the caller tests for wxID_OK and not for
    // wxID_YES.
    auto* yes = new SettingButton(list, wxID_OK, GetStr(strid::WORD_YES), -1, false, true);
    auto* cancel = new SettingButton(list, wxID_CANCEL, GetStr(strid::WORD_CANCEL), -1, false, true);
    list->SetItems({yes, cancel}, 0);
    box->Add(list, 1, wxEXPAND | wxALL, 4);
    Finish(box);
}

bool RemoveElectrodeDialog::TransferDataToWindow()
{
    if (auto* text = dynamic_cast<wxStaticText*>(FindWindow(kTextId)))
        text->SetLabel(FormatStr(strid::REMOVE_ENTRY_XX, wxT("name"), m_name));
    return true;
}

void RemoveElectrodeDialog::OnKeyDown(wxKeyEvent& event)
{
    if (IsCancelKey(event))
        EndModal(wxID_CANCEL);
    else
        event.Skip();
}

// ---- SaveDialog -------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(SaveDialog, wxDialog)
    EVT_KEY_DOWN(SaveDialog::OnKeyDown)
    EVT_BUTTON(SaveDialog::kClearListId, SaveDialog::OnClearList)
wxEND_EVENT_TABLE()

SaveDialog::SaveDialog(wxWindow* parent) : ElectrodePositionDialogBase(parent, GetStr(strid::SAVE_ELECTRODE_POSITIONS))
{
    CreateControls();
}

void SaveDialog::CreateControls()
{
    auto* box = new wxBoxSizer(wxVERTICAL);
    SettingsList* list = MakeRowList(this, kListId);
    auto* name = new TextSetting(list, kNameId, wxString::Format(wxT("%s:"), GetStr(strid::NAME)), -1);
    auto* save = new SettingButton(list, wxID_OK, GetStr(strid::SAVE_LABEL), -1, false, true);
    auto* clear = new SettingButton(list, kClearListId, GetStr(strid::CLEAR_LIST), -1, false, true);
    auto* cancel = new SettingButton(list, wxID_CANCEL, GetStr(strid::WORD_CANCEL), -1, false, true);
    list->SetItems({name, save, clear, cancel}, 0);
    box->Add(list, 1, wxEXPAND | wxALL, 4);
    Finish(box);
}

// The caller sets m_fileName between construction and ShowModal, so the suggested name can only be
// put into the row here and not in CreateControls.
bool SaveDialog::TransferDataToWindow()
{
    auto* name = dynamic_cast<TextSetting*>(FindWindow(kNameId));
    wxASSERT_MSG(name, "filenameInput");
    if (name)
        name->SetValue(m_fileName);
    return true;
}

// An empty name is accepted and stored as it is; the caller has to test for it.
bool SaveDialog::TransferDataFromWindow()
{
    auto* name = dynamic_cast<TextSetting*>(FindWindow(kNameId));
    wxASSERT_MSG(name, "filenameInput");
    if (name)
        m_fileName = name->GetStringValue();
    return true;
}

void SaveDialog::OnKeyDown(wxKeyEvent& event)
{
    if (IsCancelKey(event))
        EndModal(wxID_CANCEL);
    else
        event.Skip();
}

// Ends the dialog without reading the name row, so m_fileName keeps the caller's suggestion. The
// separate result lets the caller tell clearing from saving and from cancelling.
void SaveDialog::OnClearList(wxCommandEvent&)
{
    SetReturnCode(kClearListResult);
    EndModal(kClearListResult);
}

} // namespace korvalin
