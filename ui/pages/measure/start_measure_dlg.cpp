/*
 * Builds the dialog's form and fills its two position texts when it is shown. The constructor sets
 * the look and calls CreateControls, which lays out all controls in a two-column grid. No control
 * is kept in a member: TransferDataToWindow finds the two texts again by their ids, so the ids
 * must match in both places.
 */
#include "ui/pages/measure/start_measure_dlg.h"

#include "core/str_ids.h"
#include "core/str_mgr.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace korvalin {

namespace {

// Turns "Spacing[dimension]" into "Spacing:"; a text without the placeholder just gets the colon.
wxString WithoutDimension(int stringId)
{
    wxString text = GetStr(stringId);
    text.Replace(wxT("[dimension]"), wxString());
    return text + wxT(":");
}

} // namespace

StartMesaureDialog::StartMesaureDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, GetStr(strid::START_MEASURE_DIALOG_TITLE), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
{
    SetBackgroundColour(*wxWHITE);
    // Set before the controls are made, because child windows take over their parent's font when
    // they are created.
    SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("DejaVu")));
    CreateControls();
}

void StartMesaureDialog::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    // Cells fill from left to right in the order of the Add calls, so each caption must be
    // followed directly by its control.
    auto* grid = new wxFlexGridSizer(2, 0, 0);
    grid->AddGrowableCol(0);
    grid->AddGrowableCol(1);
    const wxSize width(200, -1);
    const int label = wxALL | wxALIGN_CENTER_VERTICAL;

    grid->Add(new wxStaticText(this, kLabelId, WithoutDimension(strid::MIN_ELECTRODE_SPACING_LABEL)), 1, label, 5);
    grid->Add(new wxStaticText(this, kSpacingId, wxString(), wxDefaultPosition, width), 0,
              wxALL | wxALIGN_RIGHT, 5);
    grid->Add(new wxStaticText(this, kLabelId, WithoutDimension(strid::TASK_REFERENCE_POINT_LABEL)), 1, label, 5);
    grid->Add(new wxStaticText(this, kMidpointId, wxString(), wxDefaultPosition, width), 0,
              wxALL | wxALIGN_RIGHT, 5);

    grid->Add(new wxStaticText(this, kLabelId, GetStr(strid::ELECTRODE_TEST_LABEL)), 1, label, 5);
    wxArrayString tests;
    tests.Add(GetStr(strid::WORD_NO));
    tests.Add(GetStr(strid::ELECTRODE_PAIR_CHOICE));
    tests.Add(GetStr(strid::FOCUS_ONE_CHOICE));
    wxArrayString translated;
    TranslateStrArray(tests, translated);
    auto* test = new wxChoice(this, kElectrodeTestId, wxDefaultPosition, width, translated);
    // A wxChoice starts with nothing selected; this preselects "no".
    test->SetSelection(0);
    grid->Add(test, 0, wxALL | wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL, 5);

    grid->Add(new wxStaticText(this, kLabelId, GetStr(strid::MIN_CURRENT_LABEL)), 1, label, 5);
    wxArrayString currents;
    // The number is padded on the right to four places, so 5 gives "5    mA" and 2500 gives "2500
    // mA".
    for (int mA : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 2500})
        currents.Add(wxString::Format(wxT("%-4d mA"), mA));
    grid->Add(new wxChoice(this, kMinCurrentId, wxDefaultPosition, width, currents), 0,
              wxALL | wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL, 5);

    // An empty cell under the captions; without it the button would slip into the first column.
    grid->Add(1, 1, 0, wxALL, 5);
    grid->Add(new wxButton(this, wxID_OK, GetStr(strid::START_MEASURING_LABEL), wxDefaultPosition, width), 0,
              wxALL | wxALIGN_RIGHT, 5);
    grid->Add(1, 1, 0, wxALL, 5);
    grid->Add(new wxButton(this, wxID_CANCEL, GetStr(strid::WORD_CANCEL), wxDefaultPosition, width), 0,
              wxALL | wxALIGN_RIGHT, 5);

    top->Add(grid, 0, wxEXPAND | wxALL, 5);
    SetSizer(top);
    top->Fit(this);
    // Makes the fitted size the smallest one, as the border lets the user resize the dialog.
    top->SetSizeHints(this);
    Centre(wxBOTH);
}

bool StartMesaureDialog::TransferDataToWindow()
{
    auto* spacing = wxDynamicCast(FindWindow(kSpacingId), wxStaticText);
    auto* midpoint = wxDynamicCast(FindWindow(kMidpointId), wxStaticText);
    wxASSERT_MSG(spacing, "spacing");
    wxASSERT_MSG(midpoint, "midpoint");
    // The asserts above vanish in release builds, so a text that was not found is skipped here.
    if (spacing)
        spacing->SetLabel(wxT("X:   10  Y:  110 [m]"));
    if (midpoint)
        midpoint->SetLabel(wxT("X: 3500  Y: 2700 [m]"));
    return true;
}

bool StartMesaureDialog::TransferDataFromWindow()
{
    // wxDialog asks this on OK; false would keep the dialog open.
    return true;
}

} // namespace korvalin
