#ifndef KORVALIN_UI_PAGES_MEASURE_VES_TABLE_PAGE_H
#define KORVALIN_UI_PAGES_MEASURE_VES_TABLE_PAGE_H

// The measured values of the active task, one line per datapoint of each
// measurement, newest measurement first: electrode positions, voltage with its deviation, apparent
// resistivity and the first IP window's chargeability. Read from the project
// database 45 value rows at a time; Down on the last line and Up on the first
// turn the pages, Left and Right sort the shown lines.

#include "storage/change_stamp.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/zel_list_view.h"
#include "ui/zel_page.h"

#include <vector>

namespace korvalin {

struct VesRow {
    int measureId = 0;
    double a = 0;
    double b = 0;
    double m = 0;
    double n = 0;
    double apparentResistivity = 0;
    double voltage = 0;
    double deviation = 0;
    double chargeability = 0;
};

class VesList : public ZelListView {
public:
    static constexpr int kWindowId = 7016;
    // Value rows read per page.
    static constexpr int kPageSize = 45;

    explicit VesList(wxWindow* parent);

    int CompareItems(long data1, long data2) override;
    void InitColumns() override;
    void Sort() override;
    // fromStart: count the rows again and show the first page; nothing is
    // read when the list shows the first page as it was read and the task's
    // database has not changed since.
    virtual void LoadPage(bool fromStart);

    static HelpItems GetHelpItems();
    // The two statements: the count of a task's rows (task id), and a page
    // of them (task id, page size, offset).
    static wxString CountSql();
    static wxString PageSql();

    const std::vector<VesRow>& GetRows() const { return m_rows; }
    int GetTotal() const { return m_total; }
    int GetOffset() const { return m_offset; }

private:
    void OnListKeyDown(wxKeyEvent& event);
    void OnRowSelected(wxListEvent& event);
    // Loads the page at the current offset and selects its first line.
    void TurnPage();

    std::vector<VesRow> m_rows;
    int m_total = 0;
    int m_offset = 0;
    long m_selected = 0;
    // The list holds the first page as read (not sorted, not turned), of
    // this task, from the database as the stamp found it.
    bool m_firstPageAsRead = false;
    int m_readTask = -1;
    ChangeStamp m_readStamp;
};

class VesTablePage : public ZelPage {
public:
    static constexpr int kPageId = 7037;

    explicit VesTablePage(wxWindow* category);

    wxWindow* CreatePageWindow() override;
    wxSizer* CreatePageHeaderSizer() override;
    void DoOnNewProject() override;
    void DoOnNewTask() override;
    void OnEnter() override;

    VesList* GetList() const { return m_tasksList; }

private:
    VesList* m_tasksList = nullptr;
};

} // namespace korvalin

#endif
