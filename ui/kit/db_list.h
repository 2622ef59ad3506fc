#ifndef KORVALIN_UI_KIT_DB_LIST_H
#define KORVALIN_UI_KIT_DB_LIST_H

// A report list filled from one SQL query: the headings are the query's
// column names, each result row a list row, floating-point cells with three
// decimals, and a value column shown with its unit when its data-type column
// is named. The result set is finalized as soon as the fill ends, so that no
// read lock outlives it; a query that fails leaves a last row saying the list
// is incomplete, with the database's message.

#include "ui/kit/zel_list_view.h"

#include <wx/wxsqlite3.h>

#include <functional>

namespace korvalin {

class DBList : public ZelListView {
public:
    using Binder = std::function<void(wxSQLite3Statement&)>;

    DBList(wxWindow* parent, int id);
    ~DBList() override;

    void InitColumns() override;

    // A constant query (no value from outside in the text).
    virtual void FillFromDB(wxSQLite3Database& db, const wxString& sql, int valueColumn, int typeColumn);
    // A query with parameters: bind sets them on the prepared statement.
    void FillFromDB(wxSQLite3Database& db, const wxString& sql, const Binder& bind, int valueColumn,
                    int typeColumn);

    static wxString CleanText(const wxString& text);

    const wxString& GetSql() const { return m_sql; }

protected:
    wxSQLite3ResultSet m_resultSet;
    wxString m_sql;

private:
    void Fill(wxSQLite3Database& db, const wxString& sql, const Binder* bind, int valueColumn, int typeColumn);
    void AddRows(int valueColumn, int typeColumn);
    void AddIncompleteRow(const wxString& why);
    void FitColumns();
};

} // namespace korvalin

#endif
