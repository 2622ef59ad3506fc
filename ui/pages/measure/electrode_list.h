#ifndef KORVALIN_UI_PAGES_MEASURE_ELECTRODE_LIST_H
#define KORVALIN_UI_PAGES_MEASURE_ELECTRODE_LIST_H

// The active task's spread item by item (spread, stations, cables,
// electrodes) with each electrode's state, and the option menu that forces
// or excludes electrodes and cables. Rows are known by the kind and id of
// their item, never by its address: the spread may be loaded again while
// the list shows it.

#include "ui/kit/help_dialog.h"
#include "ui/kit/zel_list_view.h"

#include <vector>

namespace korvalin {

class SpreadItem;
class Spread;

class ElectrodeList : public ZelListView {
public:
    // Option-menu commands.
    static constexpr int kUseCommand = 7999;
    static constexpr int kExcludeCommand = 8000;
    static constexpr int kExcludeAllBadAndFailCommand = 8001;
    static constexpr int kEnableAllCommand = 8002;
    static constexpr int kClearAllCommand = 8003;
    static constexpr int kUseBadExcludeFailCommand = 8004;
    static constexpr int kClearCommand = 8005;
    // The message that asks the table to load again.
    static constexpr int kReloadMessageType = 25;

    enum class Kind { Spread, Station, Cable, Electrode, Other };
    // An electrode is known by its id (unique in a spread, and what the
    // test notices carry); other items by their place in the spread's walk,
    // checked against kind and id (cables need not have ids of their own).
    struct RowKey {
        Kind kind = Kind::Other;
        int id = -1;
        long place = -1;
    };

    explicit ElectrodeList(wxWindow* parent);

    void ShowPopupMenu(const wxPoint& position) override;
    void InitColumns() override;

    void LoadList();
    // An electrode-test notice: the electrode's row is written again; a value
    // that names no electrode row loads the whole table.
    void UpdateElectrodeRow(int electrodeId);
    // Runs what a chosen menu command does on the selected row.
    void RunCommand(int commandId, const RowKey& selected);

    // The key of the row (Kind::Other with id -1 when out of range).
    RowKey GetRowKey(long row) const;
    const HelpItems& GetOptionHelp() const { return optionHelp; }

    static const wxColour kNoContactColour;
    static const wxColour kBadColour;

private:
    // The item of key in the spread, or null. Call under the instrument lock.
    static SpreadItem* FindKeyed(Spread* spread, const RowKey& key);
    long FindRow(const RowKey& key) const;
    void WriteCells(long row, SpreadItem* item, std::initializer_list<int> columns);
    static void PostReload();

    HelpItems optionHelp;
    std::vector<RowKey> m_keys; // item data of a row = its index here
};

} // namespace korvalin

#endif
