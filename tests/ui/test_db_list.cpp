// The query-backed list on a real database file: headings and cells from the
// result, the text cleaning, three-decimal floats, the value with its unit,
// the first row selected, a query failing half-way, bound parameters, and
// the database free for other connections and for closing after every fill.

#include "tests/ui/dialog_fixture.h"

#include "core/autodisp.h"
#include "core/str_mgr.h"
#include "ui/kit/db_list.h"

#include <sqlite3.h>

#include <filesystem>

using namespace korvalin;
using namespace korvalin::test;

namespace {

class DBListTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        if (IsSkipped())
            return;
        path = m_dir + "/results.db";
        db.Open(wxString::FromUTF8(path));
        db.ExecuteUpdate("CREATE TABLE dp (id INTEGER PRIMARY KEY, name TEXT, rho REAL, value REAL, type INTEGER)");
        db.ExecuteUpdate("INSERT INTO dp VALUES (1, 'a\tb\r\nc  d', 3.14159, 0.0125, 6)");
        db.ExecuteUpdate("INSERT INTO dp VALUES (2, 'O''Brien', -12.5, 1234.5, 5)");
        db.ExecuteUpdate("INSERT INTO dp VALUES (3, ' x ', 100.0, 2.5, 2)");
        list = new DBList(Frame(), wxID_ANY);
        list->SetSize(640, 480);
    }
    void TearDown() override
    {
        if (db.IsOpen())
            db.Close();
        DialogTest::TearDown();
    }
    wxString Cell(long row, int col) const { return list->GetItemText(row, col); }
    // Another connection writes at once (no waiting for a lock): SQLITE_OK
    // when the list left the database free.
    int InsertFromAnotherConnection() const
    {
        sqlite3* other = nullptr;
        sqlite3_open(path.c_str(), &other);
        sqlite3_busy_timeout(other, 0);
        const int rc = sqlite3_exec(other, "INSERT INTO dp (name) VALUES ('late')", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        return rc;
    }

    // Whether this process still holds the database file open (a connection
    // "closed" with statements left unfinalized lives on until they go).
    bool FileStillOpen() const
    {
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(fd.path(), ec) == path)
                return true;
        }
        return false;
    }

    std::string path;
    wxSQLite3Database db;
    DBList* list = nullptr;
};

TEST_F(DBListTest, CellsFromTheResult)
{
    list->FillFromDB(db, wxT("SELECT name AS Name, id AS Nr, rho AS Rho, value, type FROM dp ORDER BY id"), -1, -1);
    ASSERT_EQ(list->GetColumnCount(), 5);
    wxListItem heading;
    heading.SetMask(wxLIST_MASK_TEXT);
    list->GetColumn(2, heading);
    EXPECT_EQ(heading.GetText(), wxT("Rho"));
    ASSERT_EQ(list->GetItemCount(), 3);
    struct Case {
        long row;
        int col;
        const wchar_t* text;
    };
    const Case cases[] = {
        {0, 0, L"a b c d"}, // tab, CR LF and two blanks each give one blank
        {2, 0, L" x "},     // single blanks at the ends stay
        {0, 1, L"1"},       // integers as their text
        {0, 2, L" 3.142"},  // floats with three decimals in six characters
        {1, 2, L"-12.500"},
        {2, 2, L"100.000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Cell(c.row, c.col), wxString(c.text)) << c.row << "," << c.col;
    // The columns are as wide as their widest cell.
    for (int col = 0; col < 5; ++col)
        for (long row = 0; row < 3; ++row)
            EXPECT_GE(list->GetColumnWidth(col), list->GetTextExtent(Cell(row, col)).x) << row << "," << col;
    // The first row is selected, the others are not.
    EXPECT_TRUE(list->IsSelected(0));
    EXPECT_EQ(list->GetSelectedItemCount(), 1);
}

TEST_F(DBListTest, ValueWithItsUnitAndColumnZeroAlwaysText)
{
    list->FillFromDB(db, wxT("SELECT id, value, type FROM dp ORDER BY id"), 1, 2);
    ASSERT_EQ(list->GetItemCount(), 3);
    const double values[] = {0.0125, 1234.5, 2.5};
    const int types[] = {6, 5, 2};
    for (long row = 0; row < 3; ++row) {
        wxString unit;
        const wxString value = FormatValue(values[row], types[row], unit, 5);
        EXPECT_EQ(Cell(row, 1), value);
        EXPECT_EQ(Cell(row, 2), unit.Strip(wxString::both));
        EXPECT_FALSE(Cell(row, 2).empty());
    }
    // A value column 0 does not replace the first column's text.
    list->FillFromDB(db, wxT("SELECT value, type, name FROM dp ORDER BY id"), 0, 1);
    EXPECT_EQ(Cell(0, 0), wxT("0.0125"));
    // Only one of the two named: that column is empty.
    list->FillFromDB(db, wxT("SELECT id, value FROM dp ORDER BY id"), 1, -1);
    EXPECT_EQ(Cell(0, 1), wxString());
}

TEST_F(DBListTest, NoRowsGivesTheColumnsAlone)
{
    list->FillFromDB(db, wxT("SELECT id, name FROM dp WHERE id > 99"), -1, -1);
    EXPECT_EQ(list->GetColumnCount(), 2);
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(list->GetSelectedItemCount(), 0);
}

TEST_F(DBListTest, BoundParametersTakeAnyText)
{
    list->FillFromDB(db, wxT("SELECT id, name FROM dp WHERE name = ?"),
                     [](wxSQLite3Statement& s) { s.Bind(1, wxString(wxT("O'Brien"))); }, -1, -1);
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(Cell(0, 0), wxT("2"));
    // A text made to change the query's meaning is just a name nobody has.
    list->FillFromDB(db, wxT("SELECT id, name FROM dp WHERE name = ?"),
                     [](wxSQLite3Statement& s) { s.Bind(1, wxString(wxT("x' OR '1'='1"))); }, -1, -1);
    EXPECT_EQ(list->GetItemCount(), 0);
}

TEST_F(DBListTest, AQueryFailingHalfWayKeepsTheRowsAndSaysSoInALastRow)
{
    ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxT("eng"))));
    // abs() of the smallest integer fails when the third row is stepped.
    list->FillFromDB(db, wxT("SELECT id, CASE WHEN id < 3 THEN id ELSE abs(-9223372036854775807 - 1) END FROM dp "
                             "ORDER BY id"),
                     -1, -1);
    ASSERT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(Cell(0, 0), wxT("1"));
    EXPECT_EQ(Cell(1, 0), wxT("2"));
    EXPECT_TRUE(Cell(2, 0).StartsWith(GetStr(strid::LIST_INCOMPLETE))) << Cell(2, 0);
    EXPECT_TRUE(Cell(2, 0).Contains(wxT("integer overflow"))) << Cell(2, 0);
    EXPECT_EQ(long(list->GetItemData(2)), ZelListView::kIncompleteItemData);
    // Sorting keeps it last.
    list->Sort();
    EXPECT_EQ(long(list->GetItemData(2)), ZelListView::kIncompleteItemData);

    // A query that does not even prepare: the row alone.
    list->FillFromDB(db, wxT("SELECT nosuch FROM dp"), -1, -1);
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_TRUE(Cell(0, 0).Contains(wxT("nosuch"))) << Cell(0, 0);
}

TEST_F(DBListTest, EveryFillLeavesTheDatabaseFreeAndClosable)
{
    struct Case {
        const char* what;
        std::function<void(DBList&, wxSQLite3Database&)> fill;
    };
    const Case cases[] = {
        {"text query",
         [](DBList& l, wxSQLite3Database& d) { l.FillFromDB(d, wxT("SELECT id, name FROM dp"), -1, -1); }},
        {"bound query",
         [](DBList& l, wxSQLite3Database& d) {
             l.FillFromDB(d, wxT("SELECT id FROM dp WHERE id > ?"), [](wxSQLite3Statement& s) { s.Bind(1, 0); },
                          -1, -1);
         }},
        {"failing query",
         [](DBList& l, wxSQLite3Database& d) {
             l.FillFromDB(d, wxT("SELECT CASE WHEN id < 2 THEN id ELSE abs(-9223372036854775807 - 1) END FROM dp"),
                          -1, -1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!db.IsOpen())
            db.Open(wxString::FromUTF8(path));
        c.fill(*list, db);
        EXPECT_GT(list->GetItemCount(), 0);
        EXPECT_EQ(InsertFromAnotherConnection(), SQLITE_OK);
        EXPECT_NO_THROW(db.Close());
        EXPECT_FALSE(db.IsOpen());
        EXPECT_FALSE(FileStillOpen());
    }
    // A closed database leaves the list as it was.
    const int rows = list->GetItemCount();
    list->FillFromDB(db, wxT("SELECT 1"), -1, -1);
    EXPECT_EQ(list->GetItemCount(), rows);
}

TEST_F(DBListTest, HeaderArrowsAreTheKitsPictures)
{
    list->FillFromDB(db, wxT("SELECT id, name FROM dp"), -1, -1);
    list->Sort();
    EXPECT_GE(list->GetSortUpImage(), 0);
    EXPECT_NE(list->GetSortUpImage(), list->GetSortDownImage());
    EXPECT_EQ(list->GetColumnImage(0), list->GetSortUpImage());
    EXPECT_EQ(list->GetColumnImage(1), -1);
    wxImageList* images = list->GetImageList(wxIMAGE_LIST_SMALL);
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(images->GetImageCount(), 2);
    EXPECT_EQ(images->GetBitmap(list->GetSortUpImage()).GetWidth(), 16);
    SaveScreenshot(Frame(), wxT("/tmp/korvalin_dblist.png"));
}

TEST(DBListText, CleanText)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"a\tb", L"a b"},      {L"a\r\nb", L"a b"}, {L"a  b", L"a b"},     {L" a ", L" a "},
        {L"  a  ", L" a "},     {L"\t\n", L" "},     {L"", L""},            {L"a \t b", L"a b"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(DBList::CleanText(in), wxString(out)) << wxString(in).utf8_string();
}

} // namespace
