/*
 * Builds the start screen and keeps two things current: the instrument's info lines and the rows
 * that lead on to other pages. CreateAndSetPageSizer makes the widgets with fixed window ids;
 * GetInstrumentInfo later finds the info lines by those ids, and FillRecentTasksList rebuilds the
 * rows only when they differ. Showing or entering the page and the notices of a new project or
 * task lead to one or both of these methods, so they must bear being run several times in a row. A
 * pressed row comes back as a button event, and its id decides the page.
 */
#include "ui/pages/projects/welcome_page.h"

#include "core/build_info.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/receiver.h"
#include "devices/transmitter.h"
#include "hw/network_mode.h"
#include "storage/project.h"
#include "storage/task.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/page_mgr.h"

#include <wx/artprov.h>
#include <wx/log.h>
#include <wx/regex.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <utility>
#include <vector>

namespace korvalin {

namespace {

const wxColour kPageText(0, 32, 96);
const wxColour kInfoBackground(239, 235, 231);
constexpr int kProgressPage = 7028;
// The value of TasksPage::kWindowId, repeated here; the two must stay equal for the no-task row to
// reach that page.
constexpr int kTaskListPage = 7020;
constexpr int kProjectListPage = 7019;
constexpr int kNotePicture = 50;
// 444 pixels: the 640 of the screen less the logo's 156, the 24 to the left of the text and 16
// more.
constexpr int kWelcomeTextWidth = 640 - 156 - 24 - 16;
// With wxRE_NEWLINE the dot stops at a line end, so a pattern such as "(eth0:.*)" takes one line
// out of the network summary and not the rest of it.
constexpr int kRegexFlags = wxRE_EXTENDED | wxRE_ICASE | wxRE_NEWLINE;

wxBitmap Art(const char* id)
{
    return wxArtProvider::GetBitmap(id, "wxART_OTHER_C");
}

wxBitmap Scaled(const char* id, int side)
{
    wxImage image = Art(id).ConvertToImage();
    if (!image.IsOk())
        return wxBitmap();
    image.Rescale(side, side, wxIMAGE_QUALITY_HIGH);
    return wxBitmap(image);
}

wxFont PageFont(int points, wxFontWeight weight)
{
    return wxFont(points, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, weight, false, wxT("DejaVu"));
}

// Whether the line changed: a text set anew, the same one too, has the
// toolkit measure the whole window again.
bool SetLabelOf(wxWindow* page, int id, const wxString& text)
{
    // FindWindow searches the children's children too, which is how the lines inside the
    // instrument panel are reached from the page. An id without a static text counts as unchanged.
    auto* label = wxDynamicCast(page->FindWindow(id), wxStaticText);
    if (!label || label->GetLabel() == text)
        return false;
    label->SetLabel(text);
    return true;
}

// Whether the list holds these rows (id and text), in this order.
bool HoldsRows(const SettingsList* list, const std::vector<std::pair<int, wxString>>& rows)
{
    if (list->GetCount() != int(rows.size()))
        return false;
    for (int i = 0; i < list->GetCount(); ++i) {
        const SettingsBase* row = list->GetItem(i);
        if (row->GetId() != rows[i].first || row->GetLabel() != rows[i].second)
            return false;
    }
    return true;
}

// A guidance note: a picture beside its title and text.
void AddNote(wxWindow* page, wxFlexGridSizer* grid, const wxBitmap& picture, int titleId, int messageId)
{
    // A note adds exactly three items, spacer, picture and texts, to fill one row of the
    // three-column grid; another item here would shift the cells of the note that follows.
    grid->AddSpacer(10);
    grid->Add(new wxStaticBitmap(page, wxID_ANY, picture), 0, wxALIGN_CENTER_HORIZONTAL);
    auto* texts = new wxBoxSizer(wxVERTICAL);
    auto* title = new wxStaticText(page, wxID_ANY, GetStr(titleId));
    title->SetForegroundColour(*wxBLACK);
    title->SetFont(page->GetFont());
    texts->Add(title);
    auto* message = new wxStaticText(page, wxID_ANY, GetStr(messageId));
    message->SetForegroundColour(*wxBLACK);
    message->SetFont(PageFont(10, wxFONTWEIGHT_NORMAL));
    // As wide as the row leaves beside the resources picture: two lines in
    // the long-worded languages too.
    message->Wrap(420);
    texts->Add(message);
    grid->Add(texts);
}

} // namespace

WelcomePage::WelcomePage(wxWindow* category, InterfaceQueries* queries)
    : ZelPage(category, kId, strid::WELCOME_LABEL, Art("zelART_MAIN_MENU_WELCOME"), Art("zelART_TAB_ICONS_WELCOME"),
              true),
      m_queries(queries)
{
    WelcomePage::CreateAndSetPageSizer(true);
    Bind(wxEVT_BUTTON, &WelcomePage::OnRowPressed, this);
    // The notices of a new project or task are ignored while the page is hidden, so it catches up
    // when it is shown. Skip lets other handlers of the event run.
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        if (e.IsShown())
            RefreshInfoAndRows();
        e.Skip();
    });
    // The help is chosen by the row that has the focus when the key is pressed, so it is worked
    // out in the lambda and not once here.
    BindHelpKey(this, [this] { return GetHelpItems(m_recentList ? m_recentList->GetFocusIndex() : -1); });
}

void WelcomePage::CreateAndSetPageSizer(bool)
{
    // Set before the children are made: AddNote takes the page's font for its titles.
    SetBackgroundColour(*wxWHITE);
    SetForegroundColour(kPageText);
    SetFont(PageFont(12, wxFONTWEIGHT_BOLD));

    auto* mainSizer = new wxBoxSizer(wxVERTICAL);

    auto* infBarSizer = new wxBoxSizer(wxHORIZONTAL);
    auto* infSizer = new wxBoxSizer(wxVERTICAL);
    auto* welcTextSizer = new wxBoxSizer(wxVERTICAL);
    // 52 here, 56 for the panel and the 52-pixel spacer under it add up to 160, the height kept
    // for the logo, so both sides end level as long as the text needs no more than its 52 pixels.
    welcTextSizer->SetMinSize(-1, 52);
    welcTextSizer->AddStretchSpacer();
    auto* welcText = new wxStaticText(this, kWelcomeTextId, GetStr(strid::WELCOME_MESSAGE));
    // Beside the logo on a 640-pixel screen; a longer translation takes two lines.
    welcText->Wrap(kWelcomeTextWidth);
    // Centred in its 52 pixels by the spacers around it.
    welcTextSizer->Add(welcText, 0, wxLEFT, 24);
    welcTextSizer->AddStretchSpacer();
    infSizer->Add(welcTextSizer, 0, wxEXPAND);

    auto* instrument = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    instrument->SetFont(PageFont(10, wxFONTWEIGHT_BOLD));
    instrument->SetMinSize(wxSize(-1, 56));
    instrument->SetBackgroundColour(kInfoBackground);
    instrument->SetForegroundColour(kPageText);
    auto* panelSizer = new wxBoxSizer(wxHORIZONTAL);
    panelSizer->AddSpacer(25);
    // Two columns, filled row by row: serial number and transmitter, software version and eth0,
    // channels and tun0. The order of the cells below is therefore the order on the screen.
    auto* grid = new wxFlexGridSizer(2, 0, 10);
    const wxString colon = wxT(": ");
    const std::pair<int, wxString> cells[] = {
        {kSerialNumberId, GetStr(strid::WELCOME_INFO_SERIALNUMBER)},
        {kTransmitterId, GetStr(strid::WELCOME_INFO_TRANSMITTERPOWER) + colon},
        {kSoftwareVersionId, GetStr(strid::WELCOME_INFO_SOFTWAREVERSION) + colon},
        {kEth0Id, wxString()},
        {kChannelsId, GetStr(strid::WELCOME_INFO_AVAILABLECHANNELS) + colon},
        {kTun0Id, wxString()},
    };
    for (const auto& [id, text] : cells)
        grid->Add(new wxStaticText(instrument, id, text));
    panelSizer->Add(grid, 0, wxALIGN_CENTER_VERTICAL);
    instrument->SetSizer(panelSizer);
    infSizer->Add(instrument, 1, wxEXPAND);
    infSizer->AddSpacer(52);
    infBarSizer->Add(infSizer, 1, wxEXPAND);
    auto* logo = new wxStaticBitmap(this, wxID_ANY, Art(zelART_MISC_WELCOMESCR_LOGO));
    logo->SetMinSize(wxSize(156, 160));
    // Last in the row, after the part that stretches: at its right end.
    infBarSizer->Add(logo, 0);
    mainSizer->Add(infBarSizer, 0, wxEXPAND);

    mainSizer->Add(new wxStaticText(this, wxID_ANY, GetStr(strid::RECENT_ACTIVITIES_LABEL)), 0, wxLEFT, 24);
    m_recentList = new SettingsList(this, kRecentListId, 32, 640, 10, 0, 0);
    mainSizer->Add(m_recentList, 0, wxEXPAND);
    mainSizer->AddSpacer(20);

    // The notes' pictures at one size, the resources picture as tall as both
    // notes: what fits below the list on a 640 x 480 screen.
    auto* helpRow = new wxBoxSizer(wxHORIZONTAL);
    auto* helpSizer = new wxFlexGridSizer(3, 10, 10);
    AddNote(this, helpSizer, Scaled(zelART_HELP_ANNOTATION_ICON, kNotePicture), strid::CONTEXT_HELP_TITLE,
            strid::CONTEXT_HELP_MESSAGE);
    AddNote(this, helpSizer, Scaled(zelART_HELP_UVB_SCAN_QR, kNotePicture), strid::CONTEXT_RESOURCE_QR_TITLE,
            strid::CONTEXT_RESOURCE_QR_MESSAGE);
    helpRow->Add(helpSizer);
    helpRow->AddStretchSpacer();
    // 2 * 50 + 10 is 110 pixels: two note pictures and the 10-pixel gap between the grid's rows.
    helpRow->Add(new wxStaticBitmap(this, wxID_ANY, Scaled(zelART_HELP_NQ2_RESOURCES_QR, 2 * kNotePicture + 10)), 0,
                 wxRIGHT, 10);
    mainSizer->Add(helpRow, 0, wxEXPAND);

    // Filled before SetSizeHints, so that the page is measured with its rows in place.
    FillRecentTasksList();
    mainSizer->SetSizeHints(this);
    SetSizer(mainSizer);
    m_pageWindow = m_recentList;
}

wxString WelcomePage::InfoLine(int id) const
{
    auto* label = wxDynamicCast(FindWindow(id), wxStaticText);
    return label ? label->GetLabel() : wxString();
}

void WelcomePage::RefreshInfoAndRows()
{
    GetInstrumentInfo();
    FillRecentTasksList();
}

void WelcomePage::GetInstrumentInfo()
{
    bool changed = false;
    // The second group is what follows the prefix, in capitals or not: "NQ0042" is shown as
    // "0042". A serial number without such a prefix leaves the line untouched.
    wxRegEx serialForm(wxT("(VES|NQ)(.*)"), kRegexFlags);
    const wxString serial = Instrument::GetSerialNumber();
    if (serialForm.Matches(serial))
        changed |= SetLabelOf(this, kSerialNumberId,
                              wxString(GetStr(strid::WELCOME_INFO_SERIALNUMBER)) + wxT(": ") +
                                  serialForm.GetMatch(serial, 2));
    Instrument* in = Instrument::Find();
    const wxString software = in ? in->GetSoftwareVersion(false) : wxString::FromUTF8(GetVersionString());
    changed |= SetLabelOf(this, kSoftwareVersionId,
                          wxString(GetStr(strid::WELCOME_INFO_SOFTWAREVERSION)) + wxT(": ") + software);

    // At start-up the devices may not be made yet: these lines wait for the
    // main window to show.
    wxWindow* frame = PageMgr::Exists() ? PageMgr::GetInstance()->GetParent() : nullptr;
    if (!frame || !frame->IsShown())
        return;
    {
        // The receiver is found through the phase objects, so its pointer is looked up and used
        // within one lock scope. When there is none the line keeps its text.
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects* po = PhaseObjects::Find();
        if (Receiver* rx = po ? po->FindReceiver() : nullptr)
            changed |= SetLabelOf(this, kChannelsId,
                                  wxString(GetStr(strid::WELCOME_INFO_AVAILABLECHANNELS)) +
                                      wxString::Format(": %u", unsigned(rx->GetNumberOfChannels(false))));
    }
    {
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects* po = PhaseObjects::Find();
        if (Transmitter* tx = po ? po->FindTransmitter() : nullptr)
            changed |= SetLabelOf(this, kTransmitterId,
                                  wxString(GetStr(strid::WELCOME_INFO_TRANSMITTERPOWER)) + wxT(": ") +
                                      tx->GetSoftwareVersionText());
    }
    // Built after both lock scopes have ended, so the phase objects are not held locked during the
    // network queries.
    NetworkInfo info(true, m_queries);
    const wxString summary = wxString::FromUTF8(info.GetText());
    wxRegEx none(wxT("No network"), kRegexFlags);
    // The first network cell carries the message and the second is cleared, so that no old tunnel
    // address stays beside it.
    if (none.Matches(summary)) {
        changed |= SetLabelOf(this, kEth0Id, none.GetMatch(summary));
        changed |= SetLabelOf(this, kTun0Id, wxString());
    }
    // For a summary with the lines "eth0: a" and "tun0: b" this cell gets "eth0: a" whole, prefix
    // included, and the tun0 pattern below finds the other line.
    wxRegEx eth0(wxT("(eth0:.*)"), kRegexFlags);
    if (eth0.Matches(summary))
        changed |= SetLabelOf(this, kEth0Id, eth0.GetMatch(summary));
    wxRegEx tun0(wxT("(tun0:.*)"), kRegexFlags);
    if (tun0.Matches(summary))
        changed |= SetLabelOf(this, kTun0Id, tun0.GetMatch(summary));
    if (changed)
        Layout();
}

void WelcomePage::FillRecentTasksList()
{
    if (!m_recentList)
        return;
    wxString taskName;
    {
        // The name is copied into taskName while the lock is held; the task and project pointers
        // are not used after the scope. The instrument's task comes first, and without one its
        // project is asked for the active task's name.
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* in = Instrument::Find();
        if (Task* task = in ? in->GetTask() : nullptr)
            taskName = task->GetName();
        else if (Project* project = in ? in->FindProject() : nullptr)
            taskName = project->GetActiveTaskName();
    }
    // The current task, not a history: at most one name today.
    std::vector<std::pair<int, wxString>> wanted;
    // An empty name, which is also the result without an instrument or a project, gives the
    // no-task row, so there is a first row in either case.
    if (!taskName.empty())
        wanted.push_back({kFirstTaskRowId, taskName});
    else
        wanted.push_back({kNoTaskRowId, GetStr(strid::ERROR_NO_TASK_LABEL)});
    // Always second: GetHelpItems takes index 0 for the task row and 1 for this one, so a row put
    // between them needs new help cases.
    wanted.push_back({kProjectListRowId, GetStr(strid::SHOW_LIST_OF_PROJECTS_LABEL)});
    // The rows it shows already (the page is filled when it shows and when
    // it is entered): only the focus goes back to the first, as a new
    // filling puts it.
    if (HoldsRows(m_recentList, wanted)) {
        m_recentList->SetFocusTo(0);
        return;
    }
    m_recentList->Clear();
    std::vector<SettingsBase*> rows;
    for (const auto& [id, text] : wanted)
        rows.push_back(new SettingButton(m_recentList, id, text, -1, true, true));
    m_recentList->SetItems(rows, 0);
    m_recentList->Layout();
    Layout();
}

void WelcomePage::DoOnNewProject()
{
    wxLogDebug("WelcomePage::DoOnNewProject():enter");
    if (IsShownOnScreen())
        RefreshKeepingFocus(true);
}

void WelcomePage::DoOnNewTask()
{
    // A task made or chosen elsewhere (the console, the task list) while
    // this page is shown: its row names the task at once. A hidden page
    // refreshes when it is shown.
    if (IsShownOnScreen())
        RefreshKeepingFocus(false);
}

void WelcomePage::RefreshKeepingFocus(bool withInfo)
{
    // The new rows take the focus as the page's rows always do, but not
    // from a window outside the page (a menu or a dialog over it).
    wxWindow* focus = wxWindow::FindFocus();
    const bool outside = focus && focus != this && !IsDescendant(focus);
    if (withInfo)
        RefreshInfoAndRows();
    else
        FillRecentTasksList();
    // Only a window outside the page is focused again: refilling the rows does not touch it, while
    // a window inside may have been a row that was just replaced. The comparison leaves a focus
    // that did not move alone.
    if (outside && focus != wxWindow::FindFocus())
        focus->SetFocus();
}

void WelcomePage::OnEnter()
{
    ZelPage::OnEnter();
    if (!IsShownOnScreen())
        return;
    RefreshInfoAndRows();
    m_recentList->SetFocusTo(0);
}

void WelcomePage::OnExit()
{
    ZelPage::OnExit();
}

void WelcomePage::OnNetworkStatusChange()
{
    // The other info lines are read again along with the network ones; the rows stay, and with
    // them the focus.
    GetInstrumentInfo();
}

void WelcomePage::FocusTopButton()
{
    if (auto* list = dynamic_cast<SettingsList*>(FindWindow(kRecentListId)))
        list->SetFocusToFirst();
}

void WelcomePage::FocusBottomButton()
{
    if (auto* list = dynamic_cast<SettingsList*>(FindWindow(kOptionsListId)))
        list->SetFocusToLast();
}

void WelcomePage::OnRowPressed(wxCommandEvent& event)
{
    const int id = event.GetId();
    // 8600 to 8610 are task rows, though FillRecentTasksList makes just 8600. So 8600 leads to
    // page 7028, 8597 to 7019 and 8599 to 7020.
    if (id >= kFirstTaskRowId && id <= kLastTaskRowId)
        PostGotoPage(this, kProgressPage);
    else if (id == kProjectListRowId)
        PostGotoPage(this, kProjectListPage);
    else if (id == kNoTaskRowId)
        PostGotoPage(this, kTaskListPage);
}

HelpItems WelcomePage::GetHelpItems(int rowIndex)
{
    // Index 0 gets the same help whether the row names a task or says that there is none. An item
    // with an empty heading goes on with the section before it, and the last string of an item
    // names its picture, if it has one.
    if (rowIndex == 0)
        return {
            {"Last task", "", wxString(zelART_HELP_PLAY_BUTTON_ICON)},
            {"", "Use Play/Pause button to jump to the Progress tab and continue measurement on the active task.\n",
             wxString()},
            {"GENERAL SURVEY PROCEDURE",
             "For additional information check the Active Guidance notes on all screens and menu items and consult "
             "the Quick Guides and User Manual via the QR code on the Welcome screen.",
             wxString()},
            {"To undertake an imaging (ERT) survey",
             "1. Roll the cables out starting with the low-numbered end at the instrument. Cables with a sealed end "
             "lie mirrored on the other side of the instrument.",
             wxString(zelART_HELP_GENERIC_2_CABLE)},
            {"",
             "2. When more than one cable lies on one side, join them so that the stripes of each joint point "
             "towards the instrument.",
             wxString(zelART_HELP_GENERIC_4_CABLE)},
            {"", "3. If it is a 21 take-out cable set, overlap first/last takeouts at each cable change.",
             wxString(zelART_HELP_4X21_GENERAL)},
            {"",
             "4. Drive in the electrodes and connect each take-out to its electrode with a jumper.\n"
             "5. Create a new project.\n"
             "6. Create a new task: choose the spread file, the protocol and the electrode spacing.\n"
             "7. Load the default settings from the Load/Save Settings tab.\n"
             "8. Press Play/Pause to go to the measurement page.\n"
             "9. Create a new station.\n"
             "10. Start the measurement.\n"
             "11. Check the electrode test results and improve bad contacts.\n"
             "12. Watch the \"SDev\" value while the measurement runs: a high value points to noisy data.",
             wxString()},
            {"To undertake a sounding (VES) survey",
             "1. Create a new project.\n"
             "2. Create a new task with the \"VES C1C2P1P2\" spread file.\n"
             "3. Load the default settings from the Load/Save Settings tab.\n"
             "4. Press Play/Pause to go to the measurement page.\n"
             "5. Choose the electrode positions of the next reading.\n"
             "6. Place C1, C2, P1 and P2 at the distances shown.\n"
             "7. Start the measurement.\n"
             "8. Review the results and go on to the next positions.",
             wxString()},
        };
    if (rowIndex == 1)
        return {
            {"Show List of Projects", "Shortcut to the Projects tab", wxString()},
            {"TIP",
             "The TAB key (two interlocking squares) will also take you from the Welcome screen to the Projects "
             "list",
             wxString()},
        };
    // Reached with -1, as from a page without a list, or with an index past the second row: the
    // help is then empty.
    return {};
}

} // namespace korvalin
