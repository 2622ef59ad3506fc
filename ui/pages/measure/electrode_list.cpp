/*
 * Shows the items of the active spread as list rows and runs the menu that excludes, forces or
 * clears electrodes. Rows hold no item pointers: LoadList gives each row a RowKey in m_keys, and
 * later calls use that key to find the item again under the instrument lock. A command on one
 * electrode rewrites its cells in place, while commands on a cable or on the whole spread post a
 * reload message. The row data are indexes into m_keys, so rows and keys must be cleared and
 * filled together.
 */
#include "ui/pages/measure/electrode_list.h"

#include "core/message.h"
#include "core/str_mgr.h"
#include "core/ui_msg_server.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "measurement/electrode.h"
#include "measurement/spread.h"
#include "ui/opt_menu.h"

#include <wx/log.h>

#define wxLOG_COMPONENT "ui/pages/measure/electrode_list"

namespace korvalin {

using namespace strid;

const wxColour ElectrodeList::kNoContactColour(245, 59, 59);
const wxColour ElectrodeList::kBadColour(245, 166, 59);

namespace {

// Must match the number of columns InitColumns inserts, as LoadList fills cells 0 to kColumns - 1.
constexpr int kColumns = 5;

// Gives null without an instrument and also when its spread is not a Spread. Callers here hold the
// instrument lock for as long as they use the result.
Spread* ActiveSpread()
{
    Instrument* instrument = Instrument::Find();
    return instrument ? dynamic_cast<Spread*>(instrument->GetSpread()) : nullptr;
}

Task* ActiveTask()
{
    Instrument* instrument = Instrument::Find();
    return instrument ? instrument->GetTask() : nullptr;
}

// A null item ends up as Other, since dynamic_cast of a null pointer yields null.
ElectrodeList::Kind KindOf(SpreadItem* item)
{
    if (dynamic_cast<Electrode*>(item))
        return ElectrodeList::Kind::Electrode;
    if (dynamic_cast<Cable*>(item))
        return ElectrodeList::Kind::Cable;
    if (dynamic_cast<Station*>(item))
        return ElectrodeList::Kind::Station;
    if (dynamic_cast<Spread*>(item))
        return ElectrodeList::Kind::Spread;
    return ElectrodeList::Kind::Other;
}

// Keeps only the electrodes, in the order of the spread's items. A null spread gives an empty
// vector, so the commands that loop over it change nothing.
std::vector<Electrode*> AllElectrodes(Spread* spread)
{
    std::vector<Electrode*> out;
    if (!spread)
        return out;
    std::vector<SpreadItem*> items;
    GetSpreadItems(spread, items);
    for (SpreadItem* item : items)
        if (auto* e = dynamic_cast<Electrode*>(item))
            out.push_back(e);
    return out;
}

HelpItems OptionHelp()
{
    return {
        {"Cable / Electrode options",
         "This menu is used to edit which electrodes are active (in case of obstacles or lack of space to fit the "
         "whole cable spread) and to deal with problematic electrodes after testing. The available options are "
         "different if a cable is highlighted instead of an electrode; options from both scenarios are included "
         "below. Options selected will be reset when a new station is created.",
         wxString()},
        {"Use",
         "Forces the instrument to use the highlighted electrode regardless of the Electrode Test result. This "
         "risks collecting bad data whenever this electrode is part of a measurement cycle.",
         wxString()},
        {"Use cable",
         "Forces the instrument to use all electrodes on the highlighted cable regardless of the Electrode Test "
         "result. Risks collecting bad data.",
         wxString()},
        {"Exclude", "Removes the highlighted electrode from the next phase of measurement. ", wxString()},
        {"Exclude cable", "Removes all electrodes on the highlighted cable from the next phase of measurement. ",
         wxString()},
        {"Clear", "Removes \"exclude\" (X) or \"use\" (U) flags from the highlighted electrode.", wxString()},
        {"Use all bad, exclude all fail",
         "Allows electrodes classified as \"bad\" in the electrode test to be used without changing the settings "
         "and doing a retest. This can be a useful time-saver if there are a number of \"bad\" electrodes that are "
         "only slightly above the chosen threshold.",
         wxString()},
        {"Exclude all bad and fail",
         "The next phase of measurement will exclude all electrodes that did not pass the electrode test.",
         wxString()},
        {"Enable all",
         "This removes any \"exclude\" flags (X), re-enabling those electrodes, but retains the \"Use\" (U) flags.",
         wxString()},
        {"Clear all", "Removes any \"exclude\" (X) or \"Use\" (U) flags from all electrodes.", wxString()},
    };
}

} // namespace

ElectrodeList::ElectrodeList(wxWindow* parent) : ZelListView(parent, wxID_ANY), optionHelp(OptionHelp())
{
    InitColumns();
}

void ElectrodeList::InitColumns()
{
    // ClearAll removes the rows along with the columns, so the keys they point to have to go too.
    ClearAll();
    m_keys.clear();
    InsertColumn(0, wxT("S"), wxLIST_FORMAT_LEFT, 40);
    InsertColumn(1, GetStr(TAKEOUT), wxLIST_FORMAT_LEFT, 130);
    InsertColumn(2, wxT("Pos"), wxLIST_FORMAT_LEFT, 100);
    InsertColumn(3, wxT("Ohm"), wxLIST_FORMAT_LEFT, 160);
    InsertColumn(4, GetStr(STATUS), wxLIST_FORMAT_LEFT, 120);
    ZelListView::InitColumns();
}

// Goes through the row's item data rather than using the row number as the index. A row outside
// the list, such as the -1 of an empty selection, gives a default key.
ElectrodeList::RowKey ElectrodeList::GetRowKey(long row) const
{
    if (row < 0 || row >= GetItemCount())
        return RowKey();
    const long index = long(GetItemData(row));
    if (index < 0 || size_t(index) >= m_keys.size())
        return RowKey();
    return m_keys[size_t(index)];
}

// An electrode matches on its id alone, which lets UpdateElectrodeRow search with a key that has
// no place. Other kinds must match on place as well. The index found in m_keys is then turned into
// a row by searching for the item data; -1 means no such row.
long ElectrodeList::FindRow(const RowKey& key) const
{
    for (size_t i = 0; i < m_keys.size(); ++i)
        if (m_keys[i].kind == key.kind && m_keys[i].id == key.id &&
            (key.kind == Kind::Electrode || m_keys[i].place == key.place))
            return const_cast<ElectrodeList*>(this)->FindItem(-1, wxUIntPtr(i));
    return -1;
}

// The caller holds the instrument lock. Electrodes are looked up by id; any other item must still
// stand at its old place with the same kind and id. A key for cable 2 at place 5, for instance,
// gives null once place 5 holds a station or another cable.
SpreadItem* ElectrodeList::FindKeyed(Spread* spread, const RowKey& key)
{
    if (!spread)
        return nullptr;
    if (key.kind == Kind::Electrode)
        return spread->GetElectrode(key.id);
    std::vector<SpreadItem*> items;
    GetSpreadItems(spread, items);
    if (key.place < 0 || size_t(key.place) >= items.size())
        return nullptr;
    SpreadItem* item = items[size_t(key.place)];
    return item && KindOf(item) == key.kind && item->GetItemId() == key.id ? item : nullptr;
}

// Changes cell texts only, never the row's colour. The caller holds the instrument lock, because
// both the item and the task are read here.
void ElectrodeList::WriteCells(long row, SpreadItem* item, std::initializer_list<int> columns)
{
    Task* task = ActiveTask();
    for (int column : columns)
        SetItem(row, column, item->GetColumnData(column, task));
}

void ElectrodeList::LoadList()
{
    // Read before DeleteAllItems, which drops the selection.
    long selected = GetFirstSelected();
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Spread* spread = ActiveSpread();
        // With no spread the rows, their keys and the focus stay as they were.
        if (!spread)
            return;
        std::vector<SpreadItem*> items;
        GetSpreadItems(spread, items);
        Task* task = ActiveTask();

        Freeze();
        DeleteAllItems();
        m_keys.clear();
        long rows = 0;
        // place counts all spread items, rows only those inserted. If the item at place 1 is null,
        // the one at place 2 gets row 1 and key index 1, but its key still records place 2, which
        // FindKeyed needs.
        for (size_t place = 0; place < items.size(); ++place) {
            SpreadItem* item = items[place];
            if (!item) {
                wxLogError("*** si==NULL***");
                continue;
            }
            const long row = InsertItem(rows, item->GetColumnData(0, task));
            if (row < 0) {
                wxLogError("*** index <0 ***");
                continue;
            }
            ++rows;
            // Stored before the push_back, so the present size is the index the new key is about
            // to get.
            SetItemData(row, long(m_keys.size()));
            m_keys.push_back({KindOf(item), item->GetItemId(), long(place)});
            for (int column = 1; column < kColumns; ++column)
                SetItem(row, column, item->GetColumnData(column, task));
            wxColour colour = m_textColour;
            if (auto* e = dynamic_cast<Electrode*>(item)) {
                if (e->GetTestResult() == TEST_FAILED)
                    colour = kNoContactColour;
                else if (e->GetTestResult() == TEST_BAD)
                    colour = kBadColour;
            }
            SetItemTextColour(row, colour);
        }
        const long count = GetItemCount();
        // The selection is kept by row number, not by item. With row 12 selected, a reload that
        // gives 8 rows selects row 0, and an empty list selects none; row 5 would stay selected.
        if (count == 0)
            selected = -1;
        else if (selected < 0 || selected >= count)
            selected = 0;
        Thaw();
    }
    // Selecting and focusing come after the lock's scope has closed, so their event handlers do
    // not run under the lock taken here.
    if (selected >= 0)
        SelectRow(selected);
    SetFocus();
}

void ElectrodeList::UpdateElectrodeRow(int electrodeId)
{
    const RowKey key{Kind::Electrode, electrodeId};
    // Id 0 asks for a full load, and so does an electrode that has no row yet. LoadList takes the
    // instrument lock itself, which is why it is called before this method locks.
    const long row = electrodeId != 0 ? FindRow(key) : -1;
    if (row < 0) {
        LoadList();
        return;
    }
    InstrumentLocker lock(__FILE__, __LINE__);
    // Cells only: the colour follows at the next full load.
    if (SpreadItem* item = FindKeyed(ActiveSpread(), key))
        WriteCells(row, item, {3, 2, 4});
}

// RunCommand calls this while it holds the instrument lock, and LoadList takes that lock itself,
// so the reload is requested by message instead of being called directly.
void ElectrodeList::PostReload()
{
    UIMessageServer::PostMessage(new Message(kReloadMessageType, 0, 0.0));
}

// The lock covers only the reading of the selected item and is released before Popup, so an open
// menu does not hold it. What passes from here to RunCommand is the key taken before the menu
// opened, not the item pointer.
void ElectrodeList::ShowPopupMenu(const wxPoint&)
{
    OptMenu menu(this, GetStr(ELECTRODE_OPTIONS), optionHelp);
    const RowKey selected = GetRowKey(GetFirstSelected());
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        SpreadItem* item = FindKeyed(ActiveSpread(), selected);
        if (auto* e = dynamic_cast<Electrode*>(item)) {
            // Options that would repeat the present state are left out. An electrode excluded by
            // the user is offered Use and Clear; one already forced into use is offered Exclude
            // and Clear.
            const int state = e->GetExclude();
            if (state != EXCLUDE_USE_DESPITE_TEST)
                menu.Append(kUseCommand, GetStr(USE));
            if (state != EXCLUDE_BY_USER && state != EXCLUDE_TEST_FAILED)
                menu.Append(kExcludeCommand, GetStr(EXCLUDE));
            menu.Append(kClearCommand, GetStr(CLEAR));
        } else if (dynamic_cast<Cable*>(item)) {
            menu.SetTitle(wxT("Cable options"));
            menu.Append(kUseCommand, wxT("Use cable"));
            menu.Append(kExcludeCommand, wxT("Exclude cable"));
        }
    }
    // These four act on the whole spread, so they are offered for every selection, even an empty
    // one.
    menu.Append(kUseBadExcludeFailCommand, GetStr(USE_ALL_BAD_EXCLUDE_ALL_FAIL));
    menu.Append(kExcludeAllBadAndFailCommand, GetStr(EXCLUDE_ALL_BAD_AND_FAIL));
    menu.Append(kEnableAllCommand, GetStr(ENABLE_ALL));
    menu.Append(kClearAllCommand, GetStr(CLEAR_ALL));
    const int chosen = menu.Popup();
    RunCommand(chosen, selected);
}

void ElectrodeList::RunCommand(int commandId, const RowKey& selected)
{
    // The measuring thread may have loaded another spread while the menu was
    // open: the item is looked up again, and a gone item changes nothing.
    InstrumentLocker lock(__FILE__, __LINE__);
    Spread* spread = ActiveSpread();
    SpreadItem* item = FindKeyed(spread, selected);
    auto* electrode = dynamic_cast<Electrode*>(item);
    auto* cable = dynamic_cast<Cable*>(item);
    // May be -1 although the item exists. The electrode is then still changed, and only the
    // rewriting of its cells is skipped.
    const long row = FindRow(selected);
    switch (commandId) {
    case kUseCommand:
    case kExcludeCommand: {
        const int state = commandId == kUseCommand ? EXCLUDE_USE_DESPITE_TEST : EXCLUDE_BY_USER;
        // One electrode needs just its flag cell rewritten. A cable changes the flags of its
        // electrodes, which have rows of their own, hence the reload. For any other item both
        // pointers are null and nothing happens.
        if (electrode) {
            electrode->SetExclude(state);
            if (row >= 0)
                WriteCells(row, electrode, {0});
        } else if (cable) {
            cable->SetElectrodesExclude(state);
            PostReload();
        }
        break;
    }
    case kClearCommand:
        if (electrode) {
            // The reset touches more than the flag, so cell 3 is rewritten together with cell 0;
            // the row keeps its colour until the next LoadList.
            electrode->ResetStatus(true);
            if (row >= 0)
                WriteCells(row, electrode, {0, 3});
        }
        break;
    case kUseBadExcludeFailCommand:
        // Goes by the test result alone and does not look at the present flag, so a bad electrode
        // the user had excluded is set to be used. Electrodes with other results keep their flag.
        for (Electrode* e : AllElectrodes(spread)) {
            const int r = e->GetTestResult();
            if (r == TEST_FATAL || r == TEST_FAILED)
                e->SetExclude(EXCLUDE_TEST_FAILED);
            else if (r == TEST_BAD)
                e->SetExclude(EXCLUDE_USE_DESPITE_TEST);
        }
        PostReload();
        break;
    case kExcludeAllBadAndFailCommand:
        // Here a bad result counts like a failed one. The flag set is the one for a failed test,
        // not the user's own, and ShowPopupMenu leaves out Exclude for both.
        for (Electrode* e : AllElectrodes(spread)) {
            const int r = e->GetTestResult();
            if (r == TEST_FATAL || r == TEST_FAILED || r == TEST_BAD)
                e->SetExclude(EXCLUDE_TEST_FAILED);
        }
        PostReload();
        break;
    case kEnableAllCommand:
        // Clears the "U" flags too, although its help says they stay: kept
        // as the operators know it.
        for (Electrode* e : AllElectrodes(spread))
            e->SetExclude(EXCLUDE_NORMAL);
        PostReload();
        break;
    case kClearAllCommand:
        // Does for each electrode what Clear does for one, then reloads since many rows may
        // change.
        for (Electrode* e : AllElectrodes(spread))
            e->ResetStatus(true);
        PostReload();
        break;
    default:
        break;
    }
}

} // namespace korvalin
