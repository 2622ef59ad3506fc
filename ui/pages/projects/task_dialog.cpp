/*
 * Lets the operator choose spread, protocol and electrode spacing for a new task and writes the
 * choice into the Task it was given. CreateControls() brings the spread and protocol index up to
 * date before listing the spreads. The chosen spread then decides, in FillProtocols(), which
 * protocols are offered and which spacing rows can be edited. OK and the accept key both go
 * through Accept(), which checks the spacing before TransferDataFromWindow() changes the task;
 * cancelling leaves the task as it was.
 */
#include "ui/pages/projects/task_dialog.h"

#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "measurement/spread_index.h"
#include "storage/task.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/pause_dialog.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/survey_keys.h"

#include <wx/progdlg.h>
#include <wx/sizer.h>

#include <cstdint>

namespace korvalin {

using namespace strid;

// The index rebuild's progress window while the dialog is being built.
class IndexProgress : public SpdbProgress {
public:
    explicit IndexProgress(wxWindow* parent)
        : m_dialog(new ZelProgressDialog(wxT("Create task"), wxT("Reading protocol and spread files"), 100, parent,
                                         wxPD_APP_MODAL | wxPD_AUTO_HIDE))
    {
        // The window is pulsed only if it is already on screen.
        if (m_dialog->IsShown())
            m_dialog->Pulse(wxEmptyString);
    }
    ~IndexProgress() override { Destroy(); }
    void Pulse(const wxString& message) override
    {
        if (m_dialog)
            m_dialog->Pulse(message);
    }
    void Fit() override
    {
        if (m_dialog)
            m_dialog->Fit();
    }
    // May be called more than once: the pointer is nulled, so the destructor's own call and later
    // Pulse(), Fit() or MakeGlobal() calls do nothing.
    void Destroy() override
    {
        delete m_dialog;
        m_dialog = nullptr;
    }
    void MakeGlobal() override
    {
        if (m_dialog)
            m_dialog->MakeGlobal();
    }

private:
    ZelProgressDialog* m_dialog;
};

wxBEGIN_EVENT_TABLE(TaskDialog, wxDialog)
    EVT_CHOICE(TaskDialog::ID_SPREAD, TaskDialog::OnSpreadSelected)
    EVT_BUTTON(wxID_ANY, TaskDialog::OnButton)
    EVT_KEY_DOWN(TaskDialog::OnKeyDown)
wxEND_EVENT_TABLE()

namespace {

// The id itself is stored in the pointer-sized client data. It is never an address, must not be
// dereferenced and owns nothing.
void* AsClientData(int id)
{
    return reinterpret_cast<void*>(std::intptr_t(id));
}

void FillChoice(ChoiceSetting* choice, const SpdbList& entries)
{
    // The name is shown translated while the id stays attached, so later lookups do not depend on
    // the language.
    for (const auto& [name, id] : entries)
        choice->Append(TranslateStr(name), AsClientData(id));
}

wxString SpacingLabel(const wxChar* axis)
{
    return FormatStr(MIN_ELECTRODE_SPACING_LABEL, wxT("dimension"), axis) + wxT(" [m]:");
}

} // namespace

TaskDialog::TaskDialog(wxWindow* parent, Task* task)
    : wxDialog(parent, wxID_ANY, GetStr(NEW_TASK_DIALOG_TITLE), wxDefaultPosition, wxDefaultSize, kDialogStyle),
      m_task(task)
{
    ApplyDialogLook(this);
    CreateControls();
}

TaskDialog::~TaskDialog()
{
    // CreateControls() nulls the pointer after its own delete, so normally nothing is left to free
    // here.
    delete m_progress;
}

void TaskDialog::CreateControls()
{
    // The reload must come before spdb_list_spreads() below, or the choice would be filled from
    // the outdated index.
    if (spdb_needs_reload()) {
        m_progress = new IndexProgress(this);
        spdb_reload(m_progress);
        delete m_progress;
        m_progress = nullptr;
    }
    auto* box = new wxBoxSizer(wxVERTICAL);
    m_list = new SettingsList(this, ID_LIST, 32, kSettingWidth, 10, 10, 0);
    m_spread = new ChoiceSetting(m_list, ID_SPREAD, wxString(GetStr(SPREAD_LABEL)) + wxT(":"), -1);
    SpdbList spreads;
    spdb_list_spreads(spreads);
    FillChoice(m_spread, spreads);
    m_protocol = new ChoiceSetting(m_list, ID_PROTOCOL, wxString(GetStr(MEASURING_SEQUENCE_LABEL)) + wxT(":"), -1);
    // The loop relies on the ids for Y and Z following ID_SPACE_X directly. The same order X, Y, Z
    // holds for m_space and m_remembered.
    const wxChar* axes[3] = {wxT("X"), wxT("Y"), wxT("Z")};
    for (int i = 0; i < 3; ++i)
        m_space[i] = new NumericSetting(m_list, ID_SPACE_X + i, SpacingLabel(axes[i]), -1);
    auto* ok = new SettingButton(m_list, wxID_OK, GetStr(WORD_OK), -1, false, true);
    auto* cancel = new SettingButton(m_list, wxID_CANCEL, GetStr(WORD_CANCEL), -1, false, true);
    SetAffirmativeId(wxID_OK);
    SetEscapeId(wxID_CANCEL);
    // The order here fixes the row numbers that GetHelpItems() switches on: 0 spread, 1 protocol,
    // 2 to 4 spacing, then the two buttons.
    m_list->SetItems({m_spread, m_protocol, m_space[0], m_space[1], m_space[2], ok, cancel}, 0);
    box->Add(m_list, 1, wxEXPAND | wxALL, 4);
    SetSizer(box);
    FitDialog(this, kWidth);
}

bool TaskDialog::TransferDataToWindow()
{
    // The spacing rows are filled below: the change of spread must not take
    // their empty texts for typed values.
    m_fillingSpread = true;
    // A task without a spread the index knows (a fresh card's first task)
    // gets the first spread offered: the row shows it, as the task would be
    // made on it.
    const int spreadId = spdb_find_spread(m_task->GetSpreadFile());
    m_spread->SetSelectionByClientData(spreadId, 0);
    m_fillingSpread = false;
    // All three rows are made editable and filled before FillProtocols() runs, because it
    // remembers values only from editable rows. The task's spacing is thus kept even for an axis
    // that the current spread does not use.
    const WorldPoint& spacing = m_task->GetSpacing();
    const double values[3] = {spacing.x, spacing.y, spacing.z};
    for (int i = 0; i < 3; ++i) {
        m_space[i]->SetActive(true, 0);
        m_space[i]->SetValue(values[i]);
    }
    FillProtocols();
    // Has to follow FillProtocols(), which clears the list and preselects its first entry. The
    // task's own protocol replaces that choice if the index knows it.
    const int protocolId = spdb_find_protocol(m_task->GetProtocolFile());
    if (protocolId > 0)
        m_protocol->SetSelectionByClientData(protocolId, m_protocol->GetCount());
    return true;
}

void TaskDialog::OnSpreadSelected(wxCommandEvent&)
{
    if (!m_fillingSpread)
        FillProtocols();
}

// Rebuilds all that depends on the chosen spread. An id of 0 stands for no selection and leaves
// the protocol list empty.
void TaskDialog::FillProtocols()
{
    const int spreadId = m_spread->GetSelection() == wxNOT_FOUND ? 0 : m_spread->GetSelectedClientDataAsInt();
    m_protocol->Clear();
    SpdbList protocols;
    if (spreadId > 0)
        spdb_list_protocols(spreadId, protocols);
    FillChoice(m_protocol, protocols);
    if (m_protocol->GetCount() > 0)
        m_protocol->SetSelection(0);

    SpdbSpreadFlags flags;
    if (spreadId > 0)
        spdb_get_spread_flags(spreadId, flags);
    // Typed values are saved before the rows are switched off. With X 2.5 and Y 1, a change to an
    // X-only spread greys Y out but keeps 1 in m_remembered; a later X and Y spread brings it
    // back, since a greyed row never overwrites what was remembered.
    for (int i = 0; i < 3; ++i) {
        if (m_space[i]->IsEditable())
            m_remembered[i] = m_space[i]->GetValue();
        m_space[i]->SetActive(false, -1);
    }
    // The cases exclude each other in this order: VES locks all three rows at 1, a spread with Z
    // opens Z alone, and only without Z are X and Y opened as the flags say.
    if (flags.isVES) {
        for (NumericSetting* row : m_space)
            row->SetActive(false, 1);
    } else if (flags.hasZ) {
        m_space[2]->SetActive(true, m_remembered[2]);
    } else {
        if (flags.hasX)
            m_space[0]->SetActive(true, m_remembered[0]);
        if (flags.hasY)
            m_space[1]->SetActive(true, m_remembered[1]);
    }
}

bool TaskDialog::ValidateSpacing()
{
    // Greyed rows are skipped because they hold fill-in values, not input. An editable row must
    // have text and a value above 0, so 0 and -2 are refused; the negated comparison refuses a NaN
    // as well. The first bad row ends the check with one message.
    for (NumericSetting* row : m_space) {
        if (!row->IsEditable())
            continue;
        if (row->GetStringValue().Strip(wxString::both).empty() || !(row->GetValue() > 0)) {
            ShowInvalidSettingsDialog(this);
            return false;
        }
    }
    return true;
}

// Writes to the task without checking the spacing, so ValidateSpacing() has to come first, as in
// Accept(). A missing selection, or an id the index has no file for, stores an empty file name.
bool TaskDialog::TransferDataFromWindow()
{
    const int spreadId = m_spread->GetSelection() == wxNOT_FOUND ? 0 : m_spread->GetSelectedClientDataAsInt();
    const int protocolId = m_protocol->GetSelection() == wxNOT_FOUND ? 0 : m_protocol->GetSelectedClientDataAsInt();
    wxString file;
    if (spreadId <= 0 || !spdb_get_spread_file(spreadId, file))
        file.clear();
    m_task->SetSpreadFile(file);
    file.clear();
    if (protocolId <= 0 || !spdb_get_protocol_file(protocolId, file))
        file.clear();
    m_task->SetProtocolFile(file);
    if (protocolId > 0) {
        // The task is named after the protocol as the list shows it, in the current language.
        // Without a protocol the task keeps its name.
        const wxString name = m_protocol->GetString(unsigned(m_protocol->GetSelection()));
        if (!name.empty())
            m_task->SetName(name);
    }
    // -1 marks a task without a protocol.
    m_task->SetArrayCode(protocolId > 0 ? spdb_get_protocol_arraycode(protocolId) : -1);
    m_task->SetSpacing(WorldPoint(m_space[0]->GetValue(), m_space[1]->GetValue(), m_space[2]->GetValue(), false));
    m_task->SetBaseReference(WorldPoint(0, 0, 0, false));
    return true;
}

void TaskDialog::Accept()
{
    // F10 checks the spacing as OK does: a task with no spacing would place
    // every electrode at the origin.
    if (!ValidateSpacing())
        return;
    // The dialog ends with wxID_OK only after the task has been written, so the caller can use it
    // as soon as ShowModal() returns.
    if (Validate() && TransferDataFromWindow())
        EndModal(wxID_OK);
}

void TaskDialog::OnButton(wxCommandEvent& event)
{
    // Handles OK and Cancel here instead of in wxDialog's default handling, so that OK cannot get
    // past the spacing check. Other buttons are passed on.
    switch (event.GetId()) {
    case wxID_OK:
        Accept();
        break;
    case wxID_CANCEL:
        EndModal(wxID_CANCEL);
        break;
    default:
        event.Skip();
    }
}

void TaskDialog::OnKeyDown(wxKeyEvent& event)
{
    // The help is looked up when asked for, so it fits the row that has the focus at that moment.
    OnDialogKeys(this, event, [this] { return GetHelpItems(m_list->GetFocusIndex()); }, nullptr, [this] { Accept(); });
}

HelpItems TaskDialog::GetHelpItems(int rowIndex)
{
    struct Layout {
        const char* title;
        const char* picture;
        const char* overlap;
        int electrodes;
        int lengthPercent;
    };
    // Electrodes counts a shared take-out once: 4x21 has 84 take-outs, and three joints sharing
    // one each leave 81; 2x21 has 42 and one joint, which leaves 41.
    static const Layout layouts[] = {
        {"\nSpread: 4x16", zelART_HELP_SPREAD_4X16, "No", 64, 100},
        {"\nSpread: 2x32 increasing", zelART_HELP_SPREAD_2X32_INCREASING, "No", 64, 100},
        {"\nSpread: 2x32 mirrored", zelART_HELP_SPREAD_2X32_MIRRORED, "No", 64, 100},
        {"\nSpread: 4x21", zelART_HELP_SPREAD_4X21, "Yes", 81, 125},
        {"\nSpread: 2x21", zelART_HELP_SPREAD_2X21, "Yes", 41, 64},
        {"\nSpread: 4x12", zelART_HELP_SPREAD_4X12, "No", 48, 75},
        {"\nSpread: 2x24", zelART_HELP_SPREAD_2X24, "No", 48, 75},
    };
    switch (rowIndex) {
    case 0: {
        HelpItems items = {
            {"Spread",
             "The spread file gives the number of cables and electrodes and their relative positions: \"4x16\" means "
             "4 cables with 16 take-outs each. The minimum electrode spacing turns the positions into distances.",
             {}},
            {"",
             "Cables may overlap, sharing take-outs at their joints, and two-cable spreads may run increasing (both "
             "cables numbered the same way) or mirrored (numbered from the middle outwards).",
             {}},
        };
        // Adds one entry with a picture for each layout after the general text, so a new spread
        // needs only a new line in the table.
        for (const Layout& l : layouts)
            items.push_back({l.title,
                             std::string("Overlap between cables?  ") + l.overlap +
                                 "\nTotal number of unique Electrodes:  " + std::to_string(l.electrodes) +
                                 "\nLength factor:  " + std::to_string(l.lengthPercent) + "%",
                             l.picture});
        return items;
    }
    case 1:
        return {
            {"Protocol",
             "A protocol is the measurement sequence: which electrodes carry the current (A, B) and which measure the "
             "potential (M, N). The depth factor Df tells how deep a protocol sees relative to the spread length.",
             {}},
            {"Dipole-Dipole   [AB___NM]",
             "Good for vertical or laterally confined features. Poor signal-to-noise ratio. Multi-channel. Df 0.22.",
             {}},
            {"Wenner   [A__M__N__B]",
             "Good for horizontal layers. Best signal-to-noise ratio. Single-channel and slow. Df 0.173.",
             {}},
            {"Schlumberger   [A___M_N___B]",
             "Good for horizontal layers. Second-best signal-to-noise ratio. Single-channel. Df 0.191.",
             {}},
            {"Multiple Gradient   [A_M_N>______B]",
             "Recommended for most 2D ERT surveys as a compromise between resolution, signal and speed. "
             "Multi-channel. Df 0.191.",
             {}},
            {"TIP",
             "Pole-dipole and pole-pole protocols need one or two remote electrodes placed far away from the spread.",
             {}},
        };
    // The three spacing rows share one text.
    case 2:
    case 3:
    case 4:
        return {
            {"Minimum Electrode Spacing",
             "The spacing is given in metres. A 2D line needs X only, a 3D grid X and Y, borehole ERT the downhole Z; "
             "borehole logging surveys use Z as the measurement spacing.",
             {}},
            {"TIP",
             "Pressing OK on a spacing brings up the virtual number pad. Spacings the chosen spread does not need are "
             "greyed out.",
             {}},
        };
    // The button rows and an unknown index have no guidance and return an empty list.
    default:
        return {};
    }
}

} // namespace korvalin
