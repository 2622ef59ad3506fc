/*
 * Asks for the position and type of a new station. The constructor takes the last station as the
 * base and picks a default type; TransferDataToWindow selects that type and lets ApplyPosition
 * fill the three fields with base plus offset. While the dialog is open, OnNewPos runs from idle
 * time, applies a newly chosen type and keeps the station and extent lines up to date. Accept
 * reads the fields back into m_position and m_positionIndex and closes the dialog only if they all
 * hold numbers.
 */
#include "ui/pages/projects/new_station_dlg.h"

#include "core/str_mgr.h"
#include "measurement/spread.h"
#include "storage/task.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/survey_keys.h"

#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace korvalin {

namespace {

constexpr int kRowHeight = 32;
// Narrower than the kit's 170 pixels: the position labels are long in the
// Romance languages, and the fields hold short numbers.
constexpr int kRowWidth = 140;
constexpr int kDialogWidth = 560;

wxString PointText(const Point3D<double>& p)
{
    return wxString::FromUTF8(p.ToString());
}

// The typed value, or false when the field holds no number.
bool FieldNumber(const NumericSetting* field, double* value)
{
    // Spaces at both ends are dropped before the test. ToCDouble takes a point as the decimal sign
    // whatever the locale and wants the whole text to be a number: " 1.5 " passes, "1,5" and "12x"
    // do not.
    wxString text = field->GetStringValue();
    text.Trim(true).Trim(false);
    return !text.empty() && text.ToCDouble(value);
}

} // namespace

// The button entry takes every id, and OnButtonPressed sorts them out. The update entry is bound
// to the station text alone, so OnNewPos runs once per update of that control.
wxBEGIN_EVENT_TABLE(NewStationDlg, wxDialog)
    EVT_KEY_DOWN(NewStationDlg::OnKeyDown)
    EVT_BUTTON(wxID_ANY, NewStationDlg::OnButtonPressed)
    EVT_UPDATE_UI(NewStationDlg::kStationTextId, NewStationDlg::OnNewPos)
wxEND_EVENT_TABLE()

NewStationDlg::NewStationDlg(wxWindow* parent, Task* task, bool firstStation, const std::vector<IStation*>& stations)
    : wxDialog(parent, wxID_ANY, GetStr(strid::CREATE_NEW_STATION_DIALOG_TITLE), wxDefaultPosition, wxDefaultSize,
               kDialogStyle),
      m_position(0, 0, 0, false),
      m_basePosition(0, 0, 0, false),
      m_defaultPositionIndex(firstStation ? 1 : 2),
      m_task(task),
      m_stations(stations)
{
    ApplyDialogLook(this);
    // Has to come before the first TransferDataToWindow, which uses the fields and the type choice
    // made here.
    CreateControls();
    // With no stations the base stays at 0, 0, 0 and the default is entry 1 or 2, as firstStation
    // says. Otherwise the last station decides both.
    if (!m_stations.empty()) {
        const IStation* last = m_stations.back();
        m_basePosition = last->GetPosition();
        // A valid id leads to the spread's own successor for it; without a spread the same id is
        // offered again.
        const int id = last->GetSpreadPositionId();
        // A station stored without a known position (none in the spread, or
        // made from the console) has no successor: start from the first entry.
        if (id < 1)
            m_defaultPositionIndex = 1;
        else if (Spread* spread = GetSpread())
            m_defaultPositionIndex = spread->GetNextRollalong(id);
        else
            m_defaultPositionIndex = id;
    }
}

NewStationDlg::~NewStationDlg()
{
    // Drops the pointers only; the stations themselves are not deleted here.
    m_stations.clear();
}

Spread* NewStationDlg::GetSpread() const
{
    // Null without a task, without a spread, or when the spread is of another class, so each
    // caller tests the result.
    return m_task ? dynamic_cast<Spread*>(m_task->GetSpread()) : nullptr;
}

void NewStationDlg::CreateControls()
{
    auto* box = new wxBoxSizer(wxVERTICAL);
    m_list = new SettingsList(this, kListId, kRowHeight, kRowWidth, 10, 10, 0);
    const wxString position = GetStr(strid::STATION_DIALOG_POSITION_LABEL);
    m_fields[0] = new NumericSetting(m_list, kPosXId, position + wxT("[X]:"), -1);
    m_fields[1] = new NumericSetting(m_list, kPosYId, position + wxT("[Y] :"), -1);
    m_fields[2] = new NumericSetting(m_list, kPosZId, position + wxT("[Z] :"), -1);
    m_type = new ChoiceSetting(m_list, kTypeId, wxString(GetStr(strid::STATION_DIALOG_TYPE_OF_STATION_LABEL)) + wxT(":"), -1);
    // Position numbers count from 1, and each entry carries its number as client data, cast into
    // the pointer. Nothing is allocated for it, so there is nothing to free. Without a spread the
    // choice stays empty.
    if (Spread* spread = GetSpread()) {
        for (int n = 1; n <= spread->GetPositionCount(); ++n)
            m_type->Append(spread->GetPositionName(n), reinterpret_cast<void*>(std::intptr_t(n)));
    }
    auto* ok = new SettingButton(m_list, wxID_OK, GetStr(strid::WORD_OK), -1, false, true);
    auto* cancel = new SettingButton(m_list, wxID_CANCEL, GetStr(strid::WORD_CANCEL), -1, false, true);
    auto* help =
        new SettingButton(m_list, kHelpButtonId, GetStr(strid::CREATE_NEW_STATION_4X21_ADDITIONAL_HELP), -1, true, true);
    // The three position fields must stay first and in this order: TransferDataFromWindow passes
    // the axis number to SetFocusTo, and the help is chosen by the focused index.
    m_list->SetItems({m_fields[0], m_fields[1], m_fields[2], m_type, ok, cancel, help}, kRowOk);
    SetAffirmativeId(wxID_OK);
    SetEscapeId(wxID_CANCEL);

    // Without wxST_NO_AUTORESIZE the control would shrink or grow to each new label and the text
    // would no longer be centred across the dialog.
    m_stationText = new wxStaticText(this, kStationTextId, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                     wxST_NO_AUTORESIZE | wxALIGN_CENTRE_HORIZONTAL);
    // The station line follows the fields from idle time (the program sends
    // update events only to the windows that ask for them).
    m_stationText->SetExtraStyle(m_stationText->GetExtraStyle() | wxWS_EX_PROCESS_UI_UPDATES);
    m_extentText = new wxStaticText(this, kExtentTextId, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxST_NO_AUTORESIZE | wxALIGN_CENTRE_HORIZONTAL);
    box->AddSpacer(12);
    box->Add(m_stationText, 0, wxEXPAND, 0);
    box->Add(m_extentText, 0, wxEXPAND, 0);
    box->AddSpacer(12);
    box->Add(m_list, 1, wxEXPAND | wxALL, 4);
    SetSizer(box);
    FitDialog(this, kDialogWidth);
}

// Fills the fields for entry n, replacing whatever was typed. The offset is added to the base and
// not to the current position, so trying several types does not add up: with the base at 16 and an
// offset of 16, x is 32 however often the type is chosen.
void NewStationDlg::ApplyPosition(int n)
{
    Spread* spread = GetSpread();
    // Without a spread the offset is zero and the fields show the base position itself.
    const GridPoint offset = spread ? spread->GetPosition(n) : GridPoint(0, 0, 0, false);
    wxLogDebug("Rollalong %s", PointText(offset));
    // Recorded so that OnNewPos sees the choice as already applied and leaves the fields alone
    // afterwards.
    m_positionIndex = n;
    m_position = m_basePosition + offset;
    for (int axis = 0; axis < 3; ++axis)
        m_fields[axis]->SetValue(axis == 0 ? m_position.x : axis == 1 ? m_position.y : m_position.z);
}

bool NewStationDlg::TransferDataToWindow()
{
    int index = m_defaultPositionIndex;
    // The default may lie past the entries on offer: 2 with a single entry becomes 1. With an
    // empty choice it becomes 0.
    if (index > int(m_type->GetCount()))
        index = int(m_type->GetCount());
    m_type->SetSelectionByClientData(index, 0);
    ApplyPosition(index);
    // The chosen entry may need a wider row than the dialog was fitted to;
    // fitted again, it stays centred with its border on the screen.
    FitDialog(this, kDialogWidth);
    return true;
}

bool NewStationDlg::TransferDataFromWindow()
{
    double v[3] = {};
    for (int axis = 0; axis < 3; ++axis) {
        // The first field without a number gets the focus. Nothing has been stored by then, so
        // m_position and m_positionIndex keep their earlier values.
        if (!FieldNumber(m_fields[axis], &v[axis])) {
            m_list->SetFocusTo(axis);
            return false;
        }
    }
    m_positionIndex = m_type->GetSelectedClientDataAsInt();
    // The typed numbers count, even where they differ from the offset of the chosen type. The
    // remote flag has no field and is carried over.
    m_position = GridPoint(v[0], v[1], v[2], m_position.remote);
    return true;
}

void NewStationDlg::OnNewPos(wxUpdateUIEvent&)
{
    const int chosen = m_type->GetSelectedClientDataAsInt();
    // Applied only when the choice has changed, so numbers typed by hand survive the idle updates.
    // Values below 1 name no entry, and an index of -1 also holds the fields as they are.
    if (chosen != m_positionIndex && chosen >= 1 && m_positionIndex != -1)
        ApplyPosition(chosen);

    // Taken from the fields and not from m_position, so the lines below follow the typing before
    // anything is accepted.
    const GridPoint p(m_fields[0]->GetValue(), m_fields[1]->GetValue(), m_fields[2]->GetValue(), m_position.remote);
    GridPoint min = p;
    GridPoint max = p;
    if (Spread* spread = GetSpread()) {
        GridPoint lo(0, 0, 0, false), hi(0, 0, 0, false);
        // The extent is relative to the station: if it runs from 0 to 63 along x, a station at 16
        // covers 16 to 79. Without a spread both ends are the station itself.
        spread->GetExtent(lo, hi);
        min = lo + p;
        max = hi + p;
    }
    // Each point appears in grid and in world coordinates; without a task there is no conversion
    // and the grid values are shown twice.
    const wxString station = FormatStr(strid::STATION_AT, wxT("origo"), PointText(p), wxT("wporigo"),
                                       m_task ? PointText(m_task->GridToWorld(p)) : PointText(p));
    const wxString extent =
        FormatStr(strid::SPREAD_EXTENT, wxT("smin"), PointText(min), wxT("smax"), PointText(max), wxT("wpmin"),
                  m_task ? PointText(m_task->GridToWorld(min)) : PointText(min), wxT("wpmax"),
                  m_task ? PointText(m_task->GridToWorld(max)) : PointText(max));
    // Setting an unchanged label would lay the dialog out at every idle turn.
    if (m_stationText->GetLabel() != station)
        m_stationText->SetLabel(station);
    if (m_extentText->GetLabel() != extent)
        m_extentText->SetLabel(extent);
}

bool NewStationDlg::Accept()
{
    // On failure the dialog stays open, with the focus moved to the bad field if one held no
    // number.
    if (!Validate() || !TransferDataFromWindow())
        return false;
    wxLogDebug("KEY_PLAY_PAUSE");
    EndModal(wxID_OK);
    return true;
}

// The event is not skipped, so wxDialog's own handling of OK and Cancel does not run as well, and
// OK closes the dialog only through Accept.
void NewStationDlg::OnButtonPressed(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case wxID_OK:
        Accept();
        break;
    case wxID_CANCEL:
        EndModal(wxID_CANCEL);
        break;
    case kHelpButtonId:
        // Asks for the help button's own row, whichever row has the focus.
        ShowHelp(this, GetHelpItems(kRowHelp));
        break;
    default:
        break;
    }
}

void NewStationDlg::OnKeyDown(wxKeyEvent& event)
{
    // The help is wrapped in a lambda so that the focused row is read when the help is asked for.
    // The last lambda leads to the same Accept as the OK button, so both ways check the fields
    // alike.
    OnDialogKeys(this, event, [this] { return GetHelpItems(m_list->GetFocusIndex()); }, nullptr, [this] { Accept(); });
}

// The three axes share one text. Row numbers come from the focus index or, for the help button,
// from OnButtonPressed.
HelpItems NewStationDlg::GetHelpItems(int row)
{
    switch (row) {
    case kRowX:
    case kRowY:
    case kRowZ:
        return {
            {"Station Position",
             "The station position adds a constant offset to the relative electrode positions of the spread. "
             "Use OK to bring up the virtual number pad.",
             {}},
            {"", "The first electrode of the spread file defines the station: its position is the station position.",
             zelART_HELP_STATION_POSITION},
            {"",
             "Positions are given in relative electrode positions (electrode distances); the distance in metres is "
             "computed from the electrode spacing of the task.",
             {}},
            {"",
             "Example: with a 4x16 cable set the stations of a roll-along lie at 0, 16, 32 and so on: each roll "
             "moves the spread one cable forward.",
             zelART_HELP_ROLL_ALONG_OVERVIEW},
            {"", "", zelART_HELP_4X16_ROLL_ALONG_STATIONS},
            {"NOTE",
             "NOTE: This window is not used for VES; VES positions are defined for each electrode individually "
             "during the measurement.",
             {}},
            {"TIP",
             "In 2D, X is the position along the line; a negative X places the station before the start of the "
             "line. Use Y for cross-line offsets (2.5D) and 3D grids, and Z for borehole spreads.",
             {}},
        };
    case kRowType:
        return {
            {"Type of Station",
             "This option allows you to populate the \"Station Position\" boxes with a predefined set of positions "
             "instead of having to type in the numbers manually.",
             {}},
            {"", "A station is where the spread lies on the ground for one round of measurement.", {}},
            {"", "The three standard station types are No Move, 1 Cable Forward and 1 Cable Backward.",
             zelART_HELP_NEW_STATION_ROLL_FORWARD_VS_ROLL_BACKWARD},
            {"No Move", "The spread stays where it is: the new station lies at the last station's position.", {}},
            {"1 Cable Forward",
             "Adds the length of one cable to the last station: 16 for a 4x16 set, 32 for a 2x32 set, 20 for the "
             "2x21 and 4x21 sets.",
             {}},
            {"1 Cable Backward ", "Subtracts the length of one cable from the last station (the same amounts).", {}},
            {"3 Cable First / 2 Cable Last",
             "The two special stations of the 4x21 cable set, at the start and at the end of the survey.", {}},
            {"Roll Up / Roll Down / Roll Left / Roll Right",
             "For 3D spreads: the grid moves by half its size in that direction (50% overlap).", {}},
            {"TIP",
             "A roll-along can start with two of the four cables connected: the missing cables are excluded until "
             "they are laid out.",
             zelART_HELP_NEW_STATION_4X16_EXCLUDED_34},
            {"", "When the spread rolls forward the cables join in as they are connected.",
             zelART_HELP_NEW_STATION_4X16_ENABLED_34},
            {"", "Watch \"Cables In Use\" on the progress page to see when cable 1 can be released and moved.", {}},
        };
    case kRowHelp:
        return {
            {"4x21 Cable Set",
             "The 4x21 cable set is an extended set of 81 electrodes: only the odd take-outs of cables 1 and 4 are "
             "switched, which reaches about 25% deeper than a 4x16 set.",
             {}},
            {"Survey Procedure for 4x21", "1. Lay out cables 1 to 3 and start with the station \"3 Cable First\".",
             zelART_HELP_3_CABLE_FIRST},
            {"",
             "2. Move the free cable ahead of the spread. 3. Create the station \"1 Cable Forward\". 4. Measure, "
             "and repeat for each cable.",
             zelART_HELP_1_CABLE_FORWARD},
            {"",
             "5. At the end of the line create the station \"2 Cable Last\". 6. Collect the unused cable. 7. Measure "
             "the last round.",
             zelART_HELP_2_CABLE_LAST},
            {"", "6. Begin the final round of measurement and collect in the unused cables.", {}},
            {"TIP", "The two special stations may be skipped when the deeper ends of the line are not needed.", {}},
        };
    // Rows with no case of their own, such as OK, have no help and give an empty list.
    default:
        return {};
    }
}

} // namespace korvalin
