/*
 * Exercises Settings against a real SQLite file: a test writes through a Settings object on the
 * wrapper connection, lets its scope end so that the destructor stores what is pending, and then
 * reads the result through a new Settings or a separate raw connection. The inner braces are
 * therefore part of the tests, since they decide when rows reach the file. Texts and row counts
 * are compared exactly, so a change in number formatting or in what counts as changed shows up
 * here. The last test needs no database and checks the conversions between values and text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "storage/settings.h"
#include "support/log_capture.h"
#include "storage_test_util.h"

namespace korvalin {
namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = m_dir.File("settings.db");
        m_db.OpenFile(wxString::FromUTF8(m_path));
    }

    // The rows of the table as "key1|key2|Setting|Value|Auto", sorted.
    std::vector<std::string> Rows(const std::string& table = "AcqSettings")
    {
        // A second connection to the same file sees committed rows only, so a value still pending
        // in a Settings object or in an open transaction does not appear here.
        test::RawDb raw(m_path);
        std::vector<std::string> out;
        // The table name is pasted into the statement as it stands, so callers pass a plain
        // identifier. Sorting by the three key columns makes the result independent of the order
        // of insertion.
        for (auto& r : raw.Rows("SELECT key1,key2,Setting,Value,Auto FROM " + table +
                                " ORDER BY key1,key2,Setting"))
            out.push_back(r[0] + "|" + r[1] + "|" + r[2] + "|" + r[3] + "|" + r[4]);
        return out;
    }

    // Declared before the database because members are destroyed in reverse order: the folder is
    // removed after m_db is gone.
    test::TempDir m_dir;
    std::string m_path;
    Database m_db;
};

TEST_F(SettingsTest, CreatesTableOnceWithCompositeKey)
{
    { Settings a(m_db, wxT("AcqSettings"), 1, 2); }
    { Settings b(m_db, wxT("AcqSettings"), 1, 2); }
    test::RawDb raw(m_path);
    EXPECT_EQ(raw.Scalar("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='AcqSettings'"), "1");
    // key1, key2, Setting make the primary key, in that order.
    auto cols = raw.Rows("PRAGMA table_info(AcqSettings)");
    // Stops the test here on a wrong count, because the loop below indexes five columns.
    ASSERT_EQ(cols.size(), 5u);
    // Name, type, not-null flag and place in the primary key, which table_info returns in its
    // columns 1, 2, 3 and 5. The place counts from 1, and 0 means that the column is outside the
    // key.
    const char* expected[][4] = {{"key1", "INTEGER", "1", "1"},
                                 {"key2", "INTEGER", "1", "2"},
                                 {"Setting", "TEXT", "1", "3"},
                                 {"Value", "TEXT", "0", "0"},
                                 {"Auto", "INTEGER", "0", "0"}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(cols[i][1], expected[i][0]);
        EXPECT_EQ(cols[i][2], expected[i][1]);
        EXPECT_EQ(cols[i][3], expected[i][2]);
        EXPECT_EQ(cols[i][5], expected[i][3]);
    }
    // Column 4 of table_info is the default value: a row inserted without Auto gets 0.
    EXPECT_EQ(cols[4][4], "0");
    // table_info does not give the name of a constraint, so it is looked up in the stored CREATE
    // statement.
    EXPECT_NE(raw.Scalar("SELECT sql FROM sqlite_master WHERE name='AcqSettings'").find("AcqSettings_primary_key"),
              std::string::npos);
}

TEST_F(SettingsTest, UnknownTableNameNeverReachesSql)
{
    // SQLite treats table names without regard to case, but the check in Settings does not:
    // "acqsettings" is refused although "AcqSettings" is accepted.
    for (const wxChar* name : {wxT("Users"), wxT("AcqSettings; DROP TABLE Users"), wxT("acqsettings"), wxT("")}) {
        EXPECT_THROW(Settings(m_db, name, 1, 1), wxSQLite3Exception) << name;
    }
    // An empty schema shows that the constructor threw before it created a table.
    test::RawDb raw(m_path);
    EXPECT_EQ(raw.Scalar("SELECT count(*) FROM sqlite_master"), "0");
}

TEST_F(SettingsTest, MissingBoolDefaultIsRecorded)
{
    {
        Settings s(m_db, wxT("TaskSettings"), 7, -1);
        // Starts as the opposite of the default, so a true value afterwards proves that the
        // default was handed out.
        bool v = false;
        EXPECT_FALSE(s.ReadBool(wxT("UseGps"), &v, true));  // was missing
        EXPECT_TRUE(v);
        wxString text;
        ASSERT_TRUE(s.LookupString(wxT("UseGps"), &text));
        EXPECT_EQ(text, wxT("1"));
        // The default is now false, so a true result can come from the recorded value only.
        EXPECT_TRUE(s.ReadBool(wxT("UseGps"), &v, false));  // now cached
        EXPECT_TRUE(v);
    }
    EXPECT_EQ(Rows("TaskSettings"), std::vector<std::string>{"7|-1|UseGps|1|0"});
}

// WriteDouble stores six digits after the point, while a default recorded by GetDouble gets six
// significant digits. Both lose precision: 0.0000001 written becomes "0.000000", and 1234567.0 as
// a default becomes "1.23457e+06".
TEST_F(SettingsTest, WrittenDoublesKeepSixDecimalsDefaultsSixDigits)
{
    const struct {
        bool write;
        double value;
        const char* text;
    } cases[] = {
        {true, 0.5, "0.500000"},      {false, 0.5, "0.5"},
        {true, 0.0000001, "0.000000"}, {false, 0.0000001, "1e-07"},
        {true, -12.25, "-12.250000"}, {false, 1234567.0, "1.23457e+06"},
        {true, 100.0, "100.000000"},  {false, 100.0, "100"},
    };
    {
        Settings s(m_db, wxT("AcqSettings"), 1, 1);
        int n = 0;
        for (const auto& c : cases) {
            // Cases are stored as v0 to v7 by their index, which the checks after the reload rely
            // on: v0 is the written 0.5 and v5 the default 1234567.0.
            const wxString name = wxString::Format(wxT("v%d"), n++);
            // GetDouble is called for its side effect: the name is missing, so the passed default
            // is recorded under it.
            if (c.write)
                s.WriteDouble(name, c.value);
            else
                s.GetDouble(name, c.value);
            wxString text;
            ASSERT_TRUE(s.LookupString(name, &text));
            EXPECT_EQ(text, wxString::FromAscii(c.text)) << c.value;
        }
    }
    // A new object has to load the values from the table. The default 9.0 matches no stored value,
    // so falling back to it would be noticed.
    Settings again(m_db, wxT("AcqSettings"), 1, 1);
    EXPECT_DOUBLE_EQ(again.GetDouble(wxT("v0"), 9.0), 0.5);
    // The value comes back from its text, so 1234567 has become 1234570.
    EXPECT_DOUBLE_EQ(again.GetDouble(wxT("v5"), 9.0), 1234570.0);
    EXPECT_EQ(again.CachedCount(), 8u);
}

TEST_F(SettingsTest, UnparsableTextsReadAsZeroAndStayStored)
{
    {
        Settings s(m_db, wxT("AcqSettings"), 1, 1);
        s.WriteString(wxT("a"), wxT("abc"));
        s.WriteString(wxT("b"), wxT("  42 ms"));
        s.WriteString(wxT("c"), wxT("+3.5e2x"));
    }
    Settings s(m_db, wxT("AcqSettings"), 1, 1);
    // The name exists, so the default 5 is not used: a text without a leading number gives 0, and
    // false as a bool.
    EXPECT_EQ(s.GetLong(wxT("a"), 5), 0);
    EXPECT_FALSE(s.GetBool(wxT("a"), true));
    EXPECT_EQ(s.GetDouble(wxT("a"), 5.0), 0.0);
    // A leading number counts, as with the C library's parsers.
    EXPECT_EQ(s.GetLong(wxT("b"), 0), 42);
    EXPECT_TRUE(s.GetBool(wxT("b"), false));
    // Sign, fraction and exponent are taken, and parsing stops at the x: 3.5e2 is 350.
    EXPECT_DOUBLE_EQ(s.GetDouble(wxT("c"), 0), 350.0);
    EXPECT_EQ(s.SaveSettings(true), 0);  // reads changed nothing
    EXPECT_EQ(s.GetString(wxT("a"), wxT("zzz")), wxT("abc"));
}

TEST_F(SettingsTest, KeyPairsAreIsolated)
{
    {
        // Both objects hold pending values for the same table at once, and each stores its rows
        // under its own key pair when the scope ends.
        Settings a(m_db, wxT("AcqSettings"), 1, 2);
        Settings b(m_db, wxT("AcqSettings"), 1, 3);
        a.WriteLong(wxT("Stacks"), 4);
        b.WriteLong(wxT("Stacks"), 8);
        b.WriteString(wxT("OnlyB"), wxT("x"));
    }
    Settings a(m_db, wxT("AcqSettings"), 1, 2);
    Settings b(m_db, wxT("AcqSettings"), 1, 3);
    // Shares key2 with the first pair but not key1, so rows found here would mean that key1 was
    // ignored in the lookup.
    Settings c(m_db, wxT("AcqSettings"), 2, 2);
    EXPECT_EQ(a.GetLong(wxT("Stacks"), 0), 4);
    EXPECT_EQ(b.GetLong(wxT("Stacks"), 0), 8);
    wxString dummy;
    EXPECT_FALSE(a.LookupString(wxT("OnlyB"), &dummy));
    EXPECT_EQ(c.CachedCount(), 0u);
}

TEST_F(SettingsTest, QuotesAndSqlInNamesAndValuesRoundTrip)
{
    // The last name is split into two literals because a hex escape takes in every hex digit that
    // follows: without the break, the "a" of "app" would become part of \x81.
    const wxString names[] = {wxT("it's"), wxT("x'); DROP TABLE AcqSettings;--"), wxT("\"q\""),
                              wxString::FromUTF8("\xCF\x81" "app \xCE\xA9m")};
    // The doubled quotes have to come back doubled, so escaping must not be undone once too often.
    const wxString value = wxT("O'Brien's ''value''");
    {
        Settings s(m_db, wxT("AcqSettings"), 3, 4);
        for (const wxString& n : names)
            s.WriteString(n, value);
    }
    Settings s(m_db, wxT("AcqSettings"), 3, 4);
    EXPECT_EQ(s.CachedCount(), 4u);
    for (const wxString& n : names) {
        wxString v;
        ASSERT_TRUE(s.LookupString(n, &v)) << n;
        EXPECT_EQ(v, value);
    }
}

TEST_F(SettingsTest, AssignValuesAndSetKeysWriteUnderNewKeys)
{
    {
        Settings from(m_db, wxT("TaskSettings"), 1, -1);
        from.WriteString(wxT("Name"), wxT("Line 1"));
        from.WriteLong(wxT("Count"), 3);
        from.SetAuto(wxT("Count"), true);
    }
    {
        Settings from(m_db, wxT("TaskSettings"), 1, -1);
        Settings to(m_db, wxT("TaskSettings"), 2, -1);
        // The values and their automatic flags are taken over, but the keys of the target stay:
        // its destructor writes the rows under 2.
        to.AssignValues(from);
    }
    {
        Settings moved(m_db, wxT("TaskSettings"), 1, -1);
        // Nothing was changed since loading, yet both values are written under the new keys. The
        // rows under 1 stay, so this makes a copy rather than renaming the old rows.
        moved.SetKeys(5, -1);
    }
    EXPECT_EQ(Rows("TaskSettings"), (std::vector<std::string>{
                                        "1|-1|Count|3|1", "1|-1|Name|Line 1|0",
                                        "2|-1|Count|3|1", "2|-1|Name|Line 1|0",
                                        "5|-1|Count|3|1", "5|-1|Name|Line 1|0"}));
    Settings s(m_db, wxT("TaskSettings"), 2, -1);
    EXPECT_TRUE(s.GetAuto(wxT("Count")));
    EXPECT_FALSE(s.GetAuto(wxT("Name")));
}

// A save writes what differs from the table: the same values written again
// (as a settings page does when it is left) write no row.
TEST_F(SettingsTest, OnlyChangedValuesAreWritten)
{
    {
        Settings s(m_db, wxT("AcqSettings"), 1, 1);
        s.WriteLong(wxT("Stacks"), 2);
        s.WriteDouble(wxT("Delay"), 0.5);
        s.WriteBool(wxT("Snr"), true);
        s.WriteString(wxT("Windows"), wxT("0.1 0.2"));
        s.SetAuto(wxT("Range"), true);
        s.WriteLong(wxT("Range"), 3);
        // WriteLong clears the automatic flag, so it has to be set again after the value is
        // written.
        s.SetAuto(wxT("Range"), true);
        // Five names give five rows, however often a name was touched before the save.
        EXPECT_EQ(s.SaveSettings(true), 5);
    }
    // The trigger is added after the first save, so it notes later inserts only. A changed value
    // has to appear in Written too, which holds as long as saves use an INSERT form and not a
    // plain UPDATE.
    test::RawDb(m_path).Exec("CREATE TABLE Written (Setting TEXT);"
                             "CREATE TRIGGER noted AFTER INSERT ON AcqSettings BEGIN "
                             "INSERT INTO Written VALUES (NEW.Setting); END;");
    // The cases run in order on one table and build on each other: Stacks stays 4 after the second
    // case. The new name has the value 0, which must be stored like any other number.
    struct Case {
        const char* what;
        std::function<void(Settings&)> write;
        std::vector<std::string> written;
    } cases[] = {
        {"the same values",
         [](Settings& s) {
             s.WriteLong(wxT("Stacks"), 2);
             s.WriteDouble(wxT("Delay"), 0.5);
             s.WriteBool(wxT("Snr"), true);
             s.WriteString(wxT("Windows"), wxT("0.1 0.2"));
         },
         {}},
        {"one value changed", [](Settings& s) { s.WriteLong(wxT("Stacks"), 4); }, {"Stacks"}},
        {"the same value, no longer automatic", [](Settings& s) { s.WriteLong(wxT("Range"), 3); }, {"Range"}},
        {"a new name", [](Settings& s) { s.WriteLong(wxT("Pulses"), 0); }, {"Pulses"}},
    };
    for (const Case& c : cases) {
        test::RawDb(m_path).Exec("DELETE FROM Written;");
        {
            Settings s(m_db, wxT("AcqSettings"), 1, 1);
            c.write(s);
            EXPECT_EQ(s.SaveSettings(true), int(c.written.size())) << c.what;
        }
        // Read after the Settings object is gone, so a row that its destructor wrote a second time
        // would show up as well.
        std::vector<std::string> written;
        for (auto& r : test::RawDb(m_path).Rows("SELECT Setting FROM Written ORDER BY Setting;"))
            written.push_back(r[0]);
        EXPECT_EQ(written, c.written) << c.what;
    }
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|1|Delay|0.500000|0", "1|1|Pulses|0|0", "1|1|Range|3|0",
                                                "1|1|Snr|1|0", "1|1|Stacks|4|0", "1|1|Windows|0.1 0.2|0"}));
}

TEST_F(SettingsTest, SaveJoinsTransactionOfCaller)
{
    { Settings s(m_db, wxT("AcqSettings"), 1, 1); }  // table exists before the caller's transaction
    m_db.Begin();
    {
        Settings s(m_db, wxT("AcqSettings"), 1, 1);
        s.WriteLong(wxT("Stacks"), 2);
        // The count tells what was written inside the transaction, and the rollback below still
        // takes it back.
        EXPECT_EQ(s.SaveSettings(true), 1);
        // Autocommit is off while a transaction is open. Had the save committed by itself, it
        // would be on again and the rollback would have nothing to undo.
        EXPECT_FALSE(m_db.GetAutoCommit());  // still the caller's transaction
    }
    m_db.Rollback();
    EXPECT_TRUE(Rows().empty());

    // The same without an explicit save: the destructor writes into the open transaction, so the
    // scope must end before Commit.
    m_db.Begin();
    {
        Settings s(m_db, wxT("AcqSettings"), 1, 1);
        s.WriteLong(wxT("Stacks"), 2);
    }
    m_db.Commit();
    EXPECT_EQ(Rows(), std::vector<std::string>{"1|1|Stacks|2|0"});
}

TEST_F(SettingsTest, FailedSaveReportsNothingWritten)
{
    { Settings s(m_db, wxT("AcqSettings"), 1, 1); }
    // The table was created through the writable connection first, because the read-only one that
    // follows cannot create it.
    m_db.Close();
    Database ro;
    ro.OpenFile(wxString::FromUTF8(m_path), WXSQLITE_OPEN_READONLY);
    korvalin::test::LogCapture said;
    {
        Settings s(ro, wxT("AcqSettings"), 1, 1);
        s.WriteLong(wxT("Stacks"), 2);
        EXPECT_EQ(s.SaveSettings(true), 0);
        // Still pending: the destructor tries again (and fails again).
    }
    // Taken after the scope, so it holds the messages of both attempts. Getting here also shows
    // that no exception left the destructor, since that would end the program.
    const std::string err = said.Text();
    // Code 8 is SQLITE_READONLY.
    EXPECT_NE(err.find("**** wxSQLite3 EXCEPTION code=8"), std::string::npos) << err;
    EXPECT_NE(err.find("FILE:settings.cpp:"), std::string::npos) << err;
    ro.Close();
    EXPECT_TRUE(Rows().empty());
}

TEST(SettingValues, TextForms)
{
    EXPECT_EQ(FormatSettingBool(true), wxT("1"));
    EXPECT_EQ(FormatSettingBool(false), wxT("0"));
    // Written as a subtraction because 2147483648 does not fit a 32-bit long, and the minus sign
    // is not part of the literal.
    EXPECT_EQ(FormatSettingLong(-2147483647L - 1), wxT("-2147483648"));
    EXPECT_EQ(ParseSettingLong(wxT("-17")), -17);
    EXPECT_EQ(ParseSettingLong(wxT("")), 0);
    EXPECT_EQ(ParseSettingLong(wxT("+")), 0);
    // Two signs do not start a number, so the 3 behind them is not read.
    EXPECT_EQ(ParseSettingLong(wxT("+-3")), 0);
    EXPECT_FALSE(ParseSettingBool(wxT("0")));
    // Any number other than zero counts as true, also a negative one.
    EXPECT_TRUE(ParseSettingBool(wxT("-1")));
    EXPECT_DOUBLE_EQ(ParseSettingDouble(wxT("0.500000")), 0.5);
    EXPECT_DOUBLE_EQ(ParseSettingDouble(wxT("1e-07")), 1e-7);
    // The decimal separator is a point: with a comma the text gives 0.0 and not 0.5.
    EXPECT_EQ(ParseSettingDouble(wxT("0,5")), 0.0);
}

} // namespace
} // namespace korvalin
