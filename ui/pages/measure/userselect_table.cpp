/*
 * Shows the active task's electrode positions as a list and lets the user choose, add, delete,
 * clear and save them. Row 0 creates a new entry; each further row carries a pointer to its entry
 * in the task's selection. A change follows one pattern: stop if a measurement blocks it, take the
 * instrument lock, alter the selection, release the lock, and rebuild the list with Reload.
 * Dialogs run without the lock, so what was looked up before them is looked up again afterwards.
 * Saving builds the protocol text under the lock but asks its questions and writes the file after
 * releasing it.
 */
#include "ui/pages/measure/userselect_table.h"

#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "measurement/measuremgr.h"
#include "measurement/protocol.h"
#include "measurement/userselect.h"
#include "storage/task.h"
#include "ui/kit/dialogs.h"
#include "ui/pages/measure/fit_labels.h"
#include "ui/measuring_calls.h"
#include "ui/pages/measure/user_protocol_file.h"
#include "ui/pages/measure/userselect_dialogs.h"

#include <wx/artprov.h>
#include <wx/filename.h>
#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <memory>

// wxWidgets attaches this name to the messages logged below, so their log level can be set
// separately.
#define wxLOG_COMPONENT "ui/pages/measure/userselect_table"

namespace korvalin {

namespace {

wxBitmap Art(const char* id)
{
    return wxArtProvider::GetBitmap(id, "wxART_OTHER_C");
}

// The selection of the instrument's active task with a spread; the caller
// holds the instrument lock.
UserSelection* ActiveSelection()
{
    Instrument* instrument = Instrument::Find();
    Task* task = instrument ? instrument->GetTask() : nullptr;
    // A result other than null therefore also proves that there is an instrument with a task;
    // callers that keep the lock use Instrument::Find()->GetTask() on the strength of it.
    if (!task || !instrument->GetSpread())
        return nullptr;
    return task->GetUserSelection();
}

// A remote point becomes "R" and any other its x with two decimals, so 1.5 reads "1.50". The
// decimal point does not follow the locale, which keeps entry names the same in every language.
wxString PositionText(const WorldPoint& p)
{
    return p.remote ? wxString(wxT("R")) : wxString::FromCDouble(p.x, 2);
}

void ShowMessage(wxWindow* parent, const wxString& text)
{
    ZelDialog box(parent, text, GetStr(strid::SAVE_ELECTRODE_POSITIONS), wxOK | wxICON_EXCLAMATION,
                  wxDefaultPosition, wxSize(300, -1));
    box.ShowModal();
}

} // namespace

// ---- UserSelectList ---------------------------------------------------------------

wxBEGIN_EVENT_TABLE(UserSelectList, ZelListView)
    EVT_KEY_DOWN(UserSelectList::OnKeyDown)
wxEND_EVENT_TABLE()

UserSelectList::UserSelectList(wxWindow* parent, int id) : ZelListView(parent, id)
{
    auto* images = new wxImageList(16, 16, true, 0);
    notCurrentImage = images->Add(Art("zelART_USERSELECT_DOT_NOFOCUS_16x16"));
    currentImage = images->Add(Art("zelART_USERSELECT_DOT_FOCUS_16x16"));
    // AssignImageList hands the images over to the control, which deletes them; SetImageList would
    // leave that to this class.
    AssignImageList(images, wxIMAGE_LIST_SMALL);
    InitColumns();
}

void UserSelectList::InitColumns()
{
    ClearAll();
    InsertColumn(0, wxT("Name"));
    SetColumnWidth(0, 600);
    ZelListView::InitColumns();
}

wxString UserSelectList::GetSpecialItemText()
{
    return wxString::Format(wxT("< %s >"), GetStr(strid::CREATE_ELECTRODE_POSITION));
}

// Rebuilds all rows from the selection. It has to follow every change to the entries, because the
// rows hold plain pointers that a removal leaves dangling. It takes the instrument lock itself,
// and the callers here release theirs first.
void UserSelectList::Reload()
{
    // Must be read before the rows are deleted, as it is the fallback for the row to select.
    const long before = GetFirstSelected();
    long select = -1;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* instrument = Instrument::Find();
        if (!instrument || !instrument->GetTask() || !instrument->GetSpread()) {
            // Without a task or spread the list stays empty and does not even offer the row for
            // creating an entry.
            DeleteAllItems();
            m_selectedData = kNoSelection;
            return;
        }
        Freeze();
        DeleteAllItems();
        m_selectedData = kNoSelection;
        UserSelection* selection = instrument->GetTask()->GetUserSelection();
        if (selection) {
            // Takes row 0, which is why the loop counts from 1: entry k - 1 of the selection
            // stands in row k.
            AddSpecialItem();
            UserSelectEntry* current = selection->GetCurrent();
            for (size_t k = 1; k <= selection->GetCount(); ++k) {
                UserSelectEntry* entry = selection->GetEntry(k - 1);
                const long row = InsertItem(long(k), wxString(), notCurrentImage);
                // The current entry gets the other dot and is also the row to be selected
                // afterwards.
                if (entry == current) {
                    SetItemImage(row, currentImage);
                    select = row;
                }
                SetItemPtrData(row, wxUIntPtr(entry));
                SetItem(row, 0, entry->name);
            }
        }
        Thaw();
    }
    if (GetItemCount() == 0)
        return;
    // The current entry wins, then the row selected before, then row 0. For example, if row 3 was
    // selected and only rows 0 to 2 remain, 3 < 3 fails and row 0 is selected.
    if (select < 0)
        select = before >= 0 && before < GetItemCount() ? before : 0;
    SelectRow(select);
    m_selectedData = long(GetItemData(select));
    SetFocus();
}

void UserSelectList::OnItemActivated()
{
    if (MeasurementBlocks(this))
        return;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        const long row = GetFirstSelected();
        wxLogDebug(wxT("ItemActivated %ld"), row >= 0 ? long(GetItemData(row)) : -1L);
        // Row 0 is the row for creating an entry and -1 means that nothing is selected; neither
        // has an entry behind it.
        auto* entry = row > 0 ? reinterpret_cast<UserSelectEntry*>(GetItemData(row)) : nullptr;
        UserSelection* selection = ActiveSelection();
        // The positions are applied only if the selection accepts the entry as its current one.
        // Both steps happen under one lock, so no other holder of it can come between them.
        if (entry && selection && selection->SetCurrent(entry))
            MeasureMgr::MakeUserSelection();
    }
    Reload();
}

void UserSelectList::OnSpecialItemActivated()
{
    if (MeasurementBlocks(this))
        return;
    Task* task = nullptr;
    {
        // A short lock just to fetch the task: the dialog takes the lock itself while it reads the
        // spread, and it may stay open for long.
        InstrumentLocker lock(__FILE__, __LINE__);
        if (!ActiveSelection())
            return;
        task = Instrument::Find()->GetTask();
    }
    MoveElectrodeDialog dialog(GetParent(), task);
    const int result = dialog.ShowModal();
    wxLogDebug(wxT("SpecialItemActivated %ld"), long(result));
    if (result != wxID_OK)
        return;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        UserSelection* selection = ActiveSelection();
        // The task may have changed while the dialog was open.
        if (!selection || Instrument::Find()->GetTask() != task)
            return;
        auto entry = std::make_unique<UserSelectEntry>();
        // The name is made from the positions as typed. A at -15, B remote, M at -5 and N at 5
        // give "A: -15.00 B: R M: -5.00 N: 5.00".
        entry->name = wxT("A: ") + PositionText(dialog.A) + wxT(" B: ") + PositionText(dialog.B) + wxT(" M: ") +
                      PositionText(dialog.M) + wxT(" N: ") + PositionText(dialog.N);
        wxLogDebug(wxT("Name: %s"), entry->name);
        // The order fixes the electrode numbers, A = 1, B = 2, M = 3 and N = 4, the same ones the
        // dialog uses when it reads the spread.
        const WorldPoint* points[] = {&dialog.A, &dialog.B, &dialog.M, &dialog.N};
        for (int e = 1; e <= 4; ++e) {
            // The actions store grid points of the station, not the distances typed, so only the
            // name still shows what the user entered.
            const WorldPoint grid = task->WorldToStationGrid(*points[e - 1]);
            if (e == 1)
                wxLogDebug(wxT("PosA: %s->%s"), points[0]->ToString(), grid.ToString());
            if (e == 2)
                wxLogDebug(wxT("PosB: %s"), grid.ToString());
            entry->actions.push_back(std::make_unique<MoveElectrodeAction>(e, grid));
        }
        // The entry now belongs to the selection and the local pointer is empty, so the returned
        // pointer is used from here on.
        UserSelectEntry* added = selection->AddEntry(std::move(entry));
        // Has to precede MakeUserSelection, so that the new entry is the current one when the
        // selection is applied. Reload then selects its row.
        selection->SetCurrent(added);
        MeasureMgr::MakeUserSelection();
    }
    Reload();
    SetFocus();
}

void UserSelectList::DeleteRow(long row)
{
    if (MeasurementBlocks(this))
        return;
    // Refuses row 0, which is no entry, and -1, which the page passes when nothing is selected.
    if (row <= 0 || row >= GetItemCount())
        return;
    RemoveElectrodeDialog dialog(GetParent(), GetItemText(row, 0));
    if (dialog.ShowModal() != wxID_OK)
        return;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        UserSelection* selection = ActiveSelection();
        // The row's own entry, wherever it stands now.
        const auto* entry = reinterpret_cast<const UserSelectEntry*>(GetItemData(row));
        // Compares addresses only and does not look into the entry from the row. If it is no
        // longer in the selection, or there is no selection, nothing is removed.
        for (size_t k = 0; selection && k < selection->GetCount(); ++k)
            if (selection->GetEntry(k) == entry) {
                // RemoveAt counts from 1 while GetEntry counts from 0. The loop must end here,
                // because the entries behind the removed one have moved up.
                selection->RemoveAt(k + 1);
                break;
            }
    }
    Reload();
    SetFocus();
}

void UserSelectList::ClearList()
{
    // The measuring thread applies the selection: it must not vanish under it.
    if (MeasurementBlocks(this))
        return;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        UserSelection* selection = ActiveSelection();
        if (!selection)
            return;
        // Removes the entries without a further question; the choice in the save dialog is the
        // only confirmation.
        selection->RemoveAll();
    }
    Reload();
    SetFocus();
}

void UserSelectList::OnKeyDown(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_F11)
        SaveOrClear();
    else
        event.Skip();
}

// Offers the task's name as the file name and then acts on one of three outcomes: clear, save, or
// nothing. An empty name counts as cancelling. The result of the write is not used, since
// WriteUserProtocol reports its own failures to the user.
void UserSelectList::SaveOrClear()
{
    SaveDialog dialog(GetParent());
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* instrument = Instrument::Find();
        if (instrument && instrument->GetTask())
            dialog.m_fileName = instrument->GetTask()->GetName();
    }
    const int result = dialog.ShowModal();
    if (result == SaveDialog::kClearListResult)
        ClearList();
    else if (result == wxID_OK && !dialog.m_fileName.empty())
        WriteUserProtocol(dialog.m_fileName);
}

// Returns true only once the file has been replaced. A missing protocol or selection, or a "no" to
// overwriting, ends it without a message; the other failures show one.
bool UserSelectList::WriteUserProtocol(const wxString& name)
{
    std::string dir;
    std::string text;
    bool built = false;
    {
        // Everything that comes from the task is copied into dir and text inside this block, so
        // the dialogs and the disk access below need no lock.
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* instrument = Instrument::Find();
        Task* task = instrument ? instrument->GetTask() : nullptr;
        auto* protocol = task ? dynamic_cast<Protocol*>(task->GetProtocol()) : nullptr;
        UserSelection* selection = ActiveSelection();
        if (!protocol || !selection)
            return false;
        dir = std::string(instrument->GetXmlDirectory().utf8_str());
        // Only the file name of the spread is stored, without its folder: "/a/b/LINE.xml" goes
        // into the protocol as "LINE.xml".
        built = BuildUserProtocolText(name, protocol->GetArrayCode(), wxFileName(task->GetSpreadFile()).GetFullName(),
                                      *selection, &text);
    }
    // Tested before built, so that a name which cannot be encoded gets the message about names and
    // not the general one about writing. It also has to precede UserProtocolPath, which does not
    // report a bad name.
    if (CheckUserProtocolName(name, dir) != ProtocolNameCheck::Ok) {
        ShowMessage(this, FormatStr(strid::PROTOCOL_NAME_REFUSED_XX, wxT("name"), name));
        return false;
    }
    if (!built) {
        ShowMessage(this, FormatStr(strid::PROTOCOL_WRITE_FAILED_XX, wxT("error"),
                                    wxT("a text cannot be written as UTF-8")));
        return false;
    }
    const std::string path = UserProtocolPath(name, dir);
    // A spread of this name has been refused already, so the question only concerns other files.
    if (wxFileName::FileExists(wxString::FromUTF8(path))) {
        ZelDialog ask(this, FormatStr(strid::FILE_EXISTS_OVERWRITE_XX, wxT("name"), name),
                      GetStr(strid::FILE_EXISTS_TITLE), wxYES | wxNO | wxICON_QUESTION, wxDefaultPosition,
                      wxSize(300, -1));
        if (ask.ShowModal() != wxID_YES)
            return false;
    }
    std::string error;
    // On failure the older file is still in place, and error names the path and the cause.
    if (!ReplaceFileContents(path, text, &error)) {
        wxLogError("Write settings error:%s", error.c_str());
        ShowMessage(this, FormatStr(strid::PROTOCOL_WRITE_FAILED_XX, wxT("error"), wxString::FromUTF8(error)));
        return false;
    }
    return true;
}

// ---- UserSelectTablePage ----------------------------------------------------------

wxBEGIN_EVENT_TABLE(UserSelectTablePage, ZelPage)
    EVT_KEY_DOWN(UserSelectTablePage::OnKeyDown)
wxEND_EVENT_TABLE()

UserSelectTablePage::UserSelectTablePage(wxWindow* category, bool flag)
    : ZelPage(category, kWindowId, strid::ELECTRODE_MOVE_LABEL, Art("zelART_MAIN_MENU_ELECTRODES_MOVE"),
              Art("zelART_TAB_ICONS_ELECTRODES_MOVE"), flag)
{
    // Creates the sizer that GetSizer returns below, so it has to come first.
    CreateAndSetPageSizer(false);
    auto* hints = new wxBoxSizer(wxHORIZONTAL);
    hints->AddSpacer(8);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddSpacer(5);
    column->Add(new wxStaticText(this, wxID_ANY, GetStr(strid::OPT_SAVE_OR_CLEAR)));
    column->Add(new wxStaticText(this, wxID_ANY, GetStr(strid::C_DELETE_AN_ENTRY)));
    hints->Add(column);
    // Position 2 puts the hints behind the first two items of the page's sizer; a change to the
    // items created before them moves the hints.
    GetSizer()->Insert(2, hints);
}

// Sets m_list, which the page's other methods use without a test, so it must have run before the
// page is entered or gets a key. The list is a child of the page, which deletes it.
wxWindow* UserSelectTablePage::CreatePageWindow()
{
    m_list = new UserSelectList(this, wxID_ANY);
    return m_list;
}

void UserSelectTablePage::OnEnter()
{
    ZelPage::OnEnter();
    FitLabels(this);
    // The task or its spread may have changed while another page was shown, so the rows are
    // rebuilt on each entry.
    m_list->Reload();
    m_list->SetFocus();
}

void UserSelectTablePage::OnExit()
{
    ZelPage::OnExit();
}

void UserSelectTablePage::OnAnalysisReady(int value)
{
    if (value != 0 && m_list->FindItem(-1, wxUIntPtr(value)) >= 0)
        return;
    m_list->Reload();
}

void UserSelectTablePage::OnKeyDown(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_ESCAPE:
    case WXK_CANCEL:
        // With nothing selected this passes -1, which DeleteRow ignores. The key is not skipped,
        // so it ends here even if no entry is deleted.
        m_list->DeleteRow(m_list->GetFirstSelected());
        break;
    case WXK_F9:
        ShowHelp(this, GetHelpItems());
        break;
    default:
        event.Skip();
    }
}

HelpItems UserSelectTablePage::GetHelpItems()
{
    return {
        {"Electrode Positions",
         "This tab is populated only for a VES spread or a custom set-up on the C1 C2 P1 P2 connectors of the end "
         "panel. Select an electrode layout from the list, or create a custom one with the first row. Press C to "
         "delete a position. Press OPT to save the custom list as a new protocol file, which can then be selected "
         "in the new-task dialog; OPT also offers \"Clear list\". Switching tasks without saving restores the list.",
         {}},
        {"TIP",
         "A predefined list can be prepared in a text or XML editor and uploaded to the instrument; the support "
         "team can help with the format.",
         wxT("zelART_HELP_CUSTOM_ELECTRODE_POSITION_EMAIL_QR")},
        {"",
         "If you need to repeat a measurement, you can manually create a new list entry with one or more of the "
         "electrode positions shifted by a very small distance (i.e. a decimal of a metre) so that the instrument "
         "sees it as a new measurement location but the apparent depth and apparent resistivity calculation remains "
         "practically the same.",
         {}},
    };
}

} // namespace korvalin
