/*
 * Runs a query and shows its result as list rows. Both FillFromDB forms lead to Fill, which
 * empties the list, runs the statement, lets InitColumns make the headings from the open result
 * set and lets AddRows read it to the end. Columns must stand before cells can be set, and the
 * widths are measured last, when the cells are there. An exception on the way keeps the rows read
 * so far and adds the incomplete row under them.
 */
#include "ui/kit/db_list.h"

#include "core/autodisp.h"
#include "core/str_mgr.h"
#include "ui/kit/art_ids.h"

#include <wx/artprov.h>
#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/wupdlock.h>

#define wxLOG_COMPONENT "ui/kit/db_list"

namespace korvalin {

DBList::DBList(wxWindow* parent, int id) : ZelListView(parent, id)
{
    auto* images = new wxImageList(16, 16, true);
    m_sortUpImage = images->Add(wxArtProvider::GetBitmap(zelART_MISC_ARROW_UP, wxART_OTHER));
    m_sortDownImage = images->Add(wxArtProvider::GetBitmap(zelART_MISC_ARROW_DOWN, wxART_OTHER));
    // Assigning, unlike SetImageList, hands the image list to the control, which then deletes it.
    AssignImageList(images, wxIMAGE_LIST_SMALL);
}

DBList::~DBList()
{
    m_resultSet.Finalize();
}

void DBList::InitColumns()
{
    DeleteAllItems();
    DeleteAllColumns();
    // Without an open result set the count is 0, and no column is made from a query.
    const int count = m_resultSet.IsOk() ? m_resultSet.GetColumnCount() : 0;
    for (int i = 0; i < count; ++i) {
        InsertColumn(i, m_resultSet.GetColumnName(i), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
        SetColumnWidth(i, wxLIST_AUTOSIZE);
    }
    ZelListView::InitColumns();
}

// Makes text fit a one-line cell: tabs and line breaks become blanks, and a run of blanks becomes
// one. "a", tab, newline, "b" gives "a b". A blank at either end is kept.
wxString DBList::CleanText(const wxString& text)
{
    wxString out;
    out.reserve(text.length());
    bool blank = false;
    for (wxUniChar c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
        if (c == ' ' && blank)
            continue;
        blank = c == ' ';
        out += c;
    }
    return out;
}

void DBList::FillFromDB(wxSQLite3Database& db, const wxString& sql, int valueColumn, int typeColumn)
{
    Fill(db, sql, nullptr, valueColumn, typeColumn);
}

void DBList::FillFromDB(wxSQLite3Database& db, const wxString& sql, const Binder& bind, int valueColumn,
                        int typeColumn)
{
    Fill(db, sql, &bind, valueColumn, typeColumn);
}

void DBList::Fill(wxSQLite3Database& db, const wxString& sql, const Binder* bind, int valueColumn, int typeColumn)
{
    wxWindowUpdateLocker frozen(this);
    // A closed database leaves the old rows standing.
    if (!db.IsOpen())
        return;
    // The statement lives until the fill ends, whatever way it ends: finalized
    // then, it holds no lock that would stop another connection writing.
    wxSQLite3Statement statement;
    try {
        m_sql = sql;
        m_resultSet.Finalize();
        // What the last query showed goes, also when this one fails at once.
        DeleteAllItems();
        DeleteAllColumns();
        if (bind) {
            // Values are bound between preparing and running. The result set reads through this
            // statement, which must therefore outlive AddRows.
            statement = db.PrepareStatement(m_sql);
            (*bind)(statement);
            m_resultSet = statement.ExecuteQuery();
        } else {
            m_resultSet = db.ExecuteQuery(m_sql);
        }
        InitColumns();
        AddRows(valueColumn, typeColumn);
    } catch (const wxSQLite3Exception& e) {
        wxLogError("**** wxSQLite3 EXCEPTION code=%d, msg=%s FILE:%s:%d", e.GetErrorCode(),
                   static_cast<const char*>(e.GetMessage().utf8_str()), __FILE__, __LINE__);
        AddIncompleteRow(e.GetMessage());
    } catch (...) {
        wxLogError("Exception: %s:%d", __FILE__, __LINE__);
        AddIncompleteRow(wxString());
    }
    m_resultSet.Finalize();
    statement.Finalize();
}

void DBList::AddRows(int valueColumn, int typeColumn)
{
    const int columns = m_resultSet.GetColumnCount();
    if (columns < 1)
        return;
    const bool withUnit = valueColumn >= 0 && typeColumn >= 0;
    for (long row = 0; m_resultSet.NextRow(); ++row) {
        // The first column is shown as text whatever its type; the number and unit rules start at
        // the second.
        InsertItem(row, CleanText(m_resultSet.GetAsString(0)), -1);
        SetItemFont(row, m_font);
        wxString valueText, unitText;
        // Worked out before the cells, since the unit column may stand left of the value column.
        if (withUnit)
            valueText = FormatValue(m_resultSet.GetDouble(valueColumn), m_resultSet.GetInt(typeColumn), unitText, 5);
        for (int i = 1; i < columns; ++i) {
            // A floating-point 12.34567 becomes "12.346".
            wxString cell;
            if (i == valueColumn)
                cell = valueText;
            else if (i == typeColumn)
                cell = unitText.Strip(wxString::both);
            else if (m_resultSet.GetColumnType(i) == WXSQLITE_FLOAT)
                cell = wxString::Format(wxT("%6.3f"), m_resultSet.GetDouble(i));
            else
                cell = CleanText(m_resultSet.GetAsString(i));
            SetItem(row, i, cell);
        }
        if (row == 0)
            SelectRow(0);
    }
    FitColumns();
}

void DBList::FitColumns()
{
    // Made before the rows, the columns are as wide as nothing: now they get
    // the wider of their heading and their cells.
    for (int i = 0; i < GetColumnCount(); ++i) {
        SetColumnWidth(i, wxLIST_AUTOSIZE);
        const int cells = GetColumnWidth(i);
        // With cells 120 wide and a heading of 80, this gives 80, and the width then goes back to
        // 120.
        SetColumnWidth(i, wxLIST_AUTOSIZE_USEHEADER);
        if (GetColumnWidth(i) < cells)
            SetColumnWidth(i, cells);
    }
}

void DBList::AddIncompleteRow(const wxString& why)
{
    wxString text = GetStr(strid::LIST_INCOMPLETE);
    if (!why.empty())
        text += wxT(" ") + CleanText(why);
    // The query may have failed before any heading was made, and the row needs a column to show
    // in.
    if (GetColumnCount() == 0)
        InsertColumn(0, wxEmptyString, wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
    const long row = InsertItem(GetItemCount(), text, -1);
    SetItemData(row, kIncompleteItemData);
    SetItemFont(row, m_font);
    SetItemTextColour(row, *wxRED);
    FitColumns();
}

} // namespace korvalin
