/*
 * Holds the rows of one (key1, key2) pair in a memory cache and writes them back to a SQLite table
 * on request. The constructor makes sure the table exists, prepares one reusable insert statement
 * and fills the cache; typed reads and writes then work on the cache alone, turning values into
 * text and back. A changed flag on each entry links the two sides: stores, recorded defaults and
 * key changes set it, and a successful save clears it. The destructor saves what is still flagged,
 * so the Database must outlive the object.
 */
#include "storage/settings.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include <sqlite3.h>
#include <wx/log.h>

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "storage/settings"

namespace korvalin {

namespace {

const wxChar* const kKnownTables[] = {wxT("AcqSettings"), wxT("TaskSettings")};

const wxChar* const kTrace = wxT("Settings");

// The leading part of text that a number parser may look at: blanks skipped,
// a leading '+' dropped (the C library's parsers accept both).
std::string NumberText(const wxString& text)
{
    std::string s(text.utf8_str());
    size_t i = s.find_first_not_of(" \t\n\r\f\v");
    // Blank or empty text becomes an empty string, which from_chars rejects, so the parsers answer
    // 0.
    if (i == std::string::npos)
        return std::string();
    // from_chars accepts no plus sign. "+5" becomes "5", while "+-5" keeps its plus and so fails
    // to parse instead of being read as -5.
    if (s[i] == '+' && i + 1 < s.size() && s[i + 1] != '-')
        ++i;
    return s.substr(i);
}

} // namespace

wxString FormatSettingBool(bool v)
{
    return v ? wxString(wxT("1")) : wxString(wxT("0"));
}

wxString FormatSettingLong(long v)
{
    // A 64-bit long needs at most 20 characters with its sign. to_chars writes no terminating
    // null, so the length is passed on explicitly.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return wxString::FromAscii(buf, r.ptr - buf);
}

wxString FormatSettingDouble(double v)
{
    // Fixed notation spells out every digit: the largest double has 309 digits before the point,
    // so with sign, point and six decimals it takes 317 characters.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return wxString::FromAscii(buf, r.ptr - buf);
}

wxString FormatSettingDefaultDouble(double v)
{
    // 0.5 gives "0.5", and 1234567 gives "1.23457e+06", where FormatSettingDouble would give
    // "1234567.000000".
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return wxString::FromAscii(buf, r.ptr - buf);
}

long ParseSettingLong(const wxString& text)
{
    const std::string s = NumberText(text);
    long v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    // from_chars leaves v untouched on overflow, so the limit is picked from the sign in the text.
    // s cannot be empty here, because overflow needs digits.
    if (r.ec == std::errc::result_out_of_range)
        return s[0] == '-' ? LONG_MIN : LONG_MAX;
    if (r.ec != std::errc())
        return 0;
    return v;
}

bool ParseSettingBool(const wxString& text)
{
    // The integer parser stops at the first character that is not a digit, so "2" is true, while
    // "0.5" and "true" are both false.
    return ParseSettingLong(text) != 0;
}

double ParseSettingDouble(const wxString& text)
{
    const std::string s = NumberText(text);
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // Text outside the range of a double, such as "1e999", also ends here and gives 0.0;
    // ParseSettingLong clamps to a limit instead.
    if (r.ec != std::errc())
        return 0.0;
    return v;
}

bool Settings::IsKnownTable(const wxString& tableName)
{
    for (const wxChar* t : kKnownTables)
        if (tableName == t)
            return true;
    return false;
}

Settings::Settings(Database& db, const wxString& tableName, int key1, int key2)
    : m_db(db), m_table(tableName), m_key1(key1), m_key2(key2)
{
    wxASSERT_MSG(m_db.IsOpen(), wxT("Database must be open!"));
    if (!IsKnownTable(m_table))
        throw wxSQLite3Exception(SQLITE_MISUSE, wxT("unknown settings table ") + m_table);

    // sqlite_master lists the tables of the database. Here the name is compared as data, so it can
    // be bound, unlike in the statements below.
    wxSQLite3Statement count = m_db.PrepareStatement(
        "select count(*) from sqlite_master where type='table' and name = ?;");
    count.Bind(1, m_table);
    if (count.ExecuteScalar() < 1) {
        wxLogDebug(wxT("Settings: Creating settings table %s"), m_table);
        GuardedCall(false, [&] {
            m_db.InTransaction([&] {
                // The primary key is what INSERT OR REPLACE conflicts on. Without it each save
                // would add another row for the same setting.
                m_db.ExecuteUpdate(wxString::Format(
                    wxT("CREATE TABLE %s ( key1 INTEGER NOT NULL, key2 INTEGER NOT NULL, "
                        "Setting TEXT NOT NULL, Value TEXT, Auto INTEGER DEFAULT 0, "
                        "CONSTRAINT %s_primary_key PRIMARY KEY (key1,key2,Setting) );"),
                    m_table, m_table));
            });
            return true;
        });
    }

    wxLogTrace(kTrace, wxT("Prepare INSERTSQL statement"));
    // A save replaces the row of the same (key1, key2, Setting); every value
    // goes in as a bound parameter.
    m_insert = m_db.PrepareStatement(wxString::Format(
        wxT("INSERT OR REPLACE INTO %s (key1, key2, Setting, Value, Auto) VALUES (?,?,?,?,?);"),
        m_table));
    LoadSettingsFromDB();
}

Settings::~Settings()
{
    // Defaults recorded by reads are flagged as well, so an object that was only read from may
    // still write rows here. The save uses m_insert and therefore comes before Finalize.
    SaveSettings(true);
    try {
        m_insert.Finalize();
    } catch (const wxSQLite3Exception& e) {
        KORVALIN_REPORT_SQL(e);
    }
}

void Settings::LoadSettingsFromDB()
{
    // Changes not yet saved are dropped: the cache is rebuilt from the table alone.
    m_cache.clear();
    m_order.clear();
    GuardedCall(false, [&] {
        wxSQLite3Statement q = m_db.PrepareStatement(wxString::Format(
            wxT("SELECT Setting,Value,Auto FROM %s WHERE key1=? AND key2=?"), m_table));
        q.Bind(1, m_key1);
        q.Bind(2, m_key2);
        wxSQLite3ResultSet rs = q.ExecuteQuery();
        while (rs.NextRow()) {
            SettingEntry e;
            e.name = rs.GetAsString(0);
            e.value = rs.GetAsString(1);
            e.autoFlag = rs.GetInt(2) != 0;
            e.changed = false;
            // A name may stand in m_order once only, or a full save would write its entry twice.
            if (m_cache.find(e.name) == m_cache.end())
                m_order.push_back(e.name);
            m_cache[e.name] = e;
        }
        wxLogTrace(kTrace, wxT("Loaded %lu settings into cache"), (unsigned long)m_cache.size());
        return true;
    });
}

bool Settings::SaveSetting(SettingEntry& entry, bool ownTransaction)
{
    bool began = false;
    // Three outcomes are kept apart: true or false tells whether a row was written, and an empty
    // optional means an exception ended the step and the clean-up below is needed.
    const std::optional<bool> saved = GuardedCall(std::optional<bool>(), [&]() -> std::optional<bool> {
        // SQLite refuses a BEGIN inside a transaction. Autocommit is off while one is open, and
        // the row then simply joins it; began records who has to commit or roll back.
        if (ownTransaction && m_db.GetAutoCommit()) {
            m_db.Begin();
            began = true;
        }
        // A statement that has been stepped must be reset before it takes new bindings.
        m_insert.Reset();
        m_insert.ClearBindings();
        m_insert.Bind(1, m_key1);
        m_insert.Bind(2, m_key2);
        m_insert.Bind(3, entry.name);
        m_insert.Bind(4, entry.value);
        m_insert.Bind(5, entry.autoFlag ? 1 : 0);
        const int rows = m_insert.ExecuteUpdate();
        // The commit comes before the flag is cleared, so that a commit that throws leaves the
        // entry flagged for the next save.
        if (began)
            m_db.Commit();
        if (rows > 0)
            entry.changed = false;
        wxLogTrace(kTrace, wxT("Updated setting %s in database."), entry.name);
        return rows > 0;
    });
    if (saved)
        return *saved;
    try {
        // Clears the failed step; its error was reported above.
        m_insert.Reset();
    } catch (const wxSQLite3Exception&) {
    }
    try {
        if (began)
            m_db.Rollback();
    } catch (const wxSQLite3Exception& e) {
        KORVALIN_REPORT_SQL(e);
    }
    return false;
}

int Settings::SaveSettings(bool onlyChanged)
{
    int written = 0;
    // The pointers stay valid, since nothing is added to or removed from the cache during the
    // save.
    std::vector<SettingEntry*> saved;
    const bool committed = GuardedCall(false, [&] {
        m_db.InTransaction([&] {
            for (const wxString& name : m_order) {
                SettingEntry& e = m_cache[name];
                if (onlyChanged && !e.changed)
                    continue;
                // Passes false because the surrounding transaction covers all rows. An entry that
                // fails is skipped and not counted, so a caller can compare the result of a full
                // save with CachedCount().
                if (SaveSetting(e, false)) {
                    ++written;
                    saved.push_back(&e);
                }
            }
        });
        wxLogTrace(kTrace, wxT("Saved %d settings"), written);
        return true;
    });
    if (committed)
        return written;
    // The transaction did not commit: what it wrote is gone, so those entries
    // still differ from the table and go with the next save.
    for (SettingEntry* e : saved)
        e->changed = true;
    return 0;
}

void Settings::BeginBatch()
{
    wxLogTrace(kTrace, wxT("BeginBatch"));
    try {
        // The lock is held until EndBatch, which must run on the same thread, as a std::mutex may
        // be unlocked only by its owner.
        m_batch.lock();
    } catch (const std::system_error&) {
        wxLogError("MUTEX error %s:%d", "settings.cpp", __LINE__);
    }
}

void Settings::EndBatch()
{
    wxLogTrace(kTrace, wxT("EndBatch: Write pending chages to database."));
    // Saving before unlocking means that a batch waiting for the lock starts after these changes
    // were handed to the database.
    SaveSettings(true);
    m_batch.unlock();
}

SettingEntry& Settings::Entry(const wxString& name, bool* existed)
{
    auto it = m_cache.find(name);
    if (existed)
        *existed = it != m_cache.end();
    if (it != m_cache.end())
        return it->second;
    // A new entry has an empty value; the caller fills in the text. The reference stays valid when
    // more names are added, because an unordered_map does not move its elements.
    SettingEntry& e = m_cache[name];
    e.name = name;
    e.changed = true;
    m_order.push_back(name);
    return e;
}

void Settings::Store(const wxString& name, const wxString& value)
{
    bool existed = false;
    // The comparison is on text. A default of 0.5 recorded by ReadDouble is "0.5", but
    // WriteDouble(0.5) stores "0.500000", so that first write counts as a change.
    SettingEntry& e = Entry(name, &existed);
    // The value it holds already, set by hand: nothing to write (a page left
    // without a change writes nothing).
    if (existed && e.value == value && !e.autoFlag)
        return;
    e.value = value;
    e.autoFlag = false;
    e.changed = true;
}

bool Settings::ReadString(const wxString& name, wxString* out, const wxString& def)
{
    bool existed;
    SettingEntry& e = Entry(name, &existed);
    if (!existed)
        e.value = def;
    *out = e.value;
    return existed;
}

wxString Settings::GetString(const wxString& name, const wxString& def)
{
    wxString v;
    ReadString(name, &v, def);
    return v;
}

bool Settings::ReadBool(const wxString& name, bool* out, bool def)
{
    bool existed;
    SettingEntry& e = Entry(name, &existed);
    if (!existed)
        e.value = FormatSettingBool(def);
    *out = ParseSettingBool(e.value);
    return existed;
}

bool Settings::GetBool(const wxString& name, bool def)
{
    bool v;
    ReadBool(name, &v, def);
    return v;
}

bool Settings::ReadLong(const wxString& name, long* out, long def)
{
    bool existed;
    SettingEntry& e = Entry(name, &existed);
    if (!existed)
        e.value = FormatSettingLong(def);
    *out = ParseSettingLong(e.value);
    return existed;
}

long Settings::GetLong(const wxString& name, long def)
{
    long v;
    ReadLong(name, &v, def);
    return v;
}

bool Settings::ReadDouble(const wxString& name, double* out, double def)
{
    bool existed;
    // Even a fresh default is parsed back from its text, so the caller gets the same number now as
    // after a reload: a default of 1234567 is returned as 1234570.
    SettingEntry& e = Entry(name, &existed);
    if (!existed)
        e.value = FormatSettingDefaultDouble(def);
    *out = ParseSettingDouble(e.value);
    return existed;
}

double Settings::GetDouble(const wxString& name, double def)
{
    double v;
    ReadDouble(name, &v, def);
    return v;
}

bool Settings::WriteString(const wxString& name, const wxString& value)
{
    Store(name, value);
    return true;
}

bool Settings::WriteBool(const wxString& name, bool value)
{
    Store(name, FormatSettingBool(value));
    return true;
}

bool Settings::WriteLong(const wxString& name, long value)
{
    Store(name, FormatSettingLong(value));
    return true;
}

bool Settings::WriteDouble(const wxString& name, double value)
{
    Store(name, FormatSettingDouble(value));
    return true;
}

void Settings::SetAuto(const wxString& name, bool on)
{
    // A name not cached yet gets an entry with an empty value, which holds just the flag.
    SettingEntry& e = Entry(name, nullptr);
    e.autoFlag = on;
    e.changed = true;
}

bool Settings::GetAuto(const wxString& name)
{
    return Entry(name, nullptr).autoFlag;
}

bool Settings::LookupString(const wxString& name, wxString* out) const
{
    // When the name is missing, out keeps its previous content; the typed look-ups behave the same
    // way.
    auto it = m_cache.find(name);
    if (it == m_cache.end())
        return false;
    *out = it->second.value;
    return true;
}

bool Settings::LookupBool(const wxString& name, bool* out) const
{
    wxString v;
    if (!LookupString(name, &v))
        return false;
    *out = ParseSettingBool(v);
    return true;
}

bool Settings::LookupLong(const wxString& name, long* out) const
{
    wxString v;
    if (!LookupString(name, &v))
        return false;
    *out = ParseSettingLong(v);
    return true;
}

bool Settings::LookupDouble(const wxString& name, double* out) const
{
    wxString v;
    if (!LookupString(name, &v))
        return false;
    *out = ParseSettingDouble(v);
    return true;
}

void Settings::SetKeys(int key1, int key2)
{
    m_key1 = key1;
    m_key2 = key2;
    // Nothing is read from or deleted for either pair. Rows under the old keys stay in the table,
    // and the next save writes the entries under the new ones.
    for (auto& kv : m_cache)
        kv.second.changed = true;
}

void Settings::AssignValues(const Settings& other)
{
    if (&other == this)
        return;
    // Database, table and keys stay those of this object, so a save then copies the values to its
    // own place. Rows already there under names that other lacks are left alone.
    m_cache = other.m_cache;
    m_order = other.m_order;
    for (auto& kv : m_cache)
        kv.second.changed = true;
}

} // namespace korvalin
