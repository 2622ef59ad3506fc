#ifndef KORVALIN_STORAGE_SETTINGS_H
#define KORVALIN_STORAGE_SETTINGS_H

// Name/value settings of a task or of the instrument's defaults, kept in one
// SQLite table per kind ("AcqSettings", "TaskSettings") of a project database
// or of the system database, one row per (key1, key2, Setting).
//
// The store sits with the storage code rather than with the rest of the
// runtime core because it is built on the database wrapper.

#include <mutex>
#include <unordered_map>
#include <vector>

#include <wx/string.h>
#include <wx/hashmap.h>

#include "storage/database.h"

namespace korvalin {

struct SettingEntry {
    wxString name;
    wxString value;
    bool autoFlag = false;
    bool changed = false;  // differs from the table; written by the next save
};

class Settings {
public:
    // The settings tables the program knows. Table names cannot be bound as
    // SQL parameters, so only these ever reach a statement text.
    static bool IsKnownTable(const wxString& tableName);

    // db must be open. Creates the table on first use, prepares the row
    // writer and loads the rows of (key1, key2). Throws wxSQLite3Exception
    // for an unknown table name or when the table cannot be used.
    Settings(Database& db, const wxString& tableName, int key1, int key2);
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Reads. A missing name is cached with the default's text and marked
    // changed, so the next save records the default. The Read forms return
    // whether the name was cached before the call.
    bool ReadString(const wxString& name, wxString* out, const wxString& def);
    wxString GetString(const wxString& name, const wxString& def);
    bool ReadBool(const wxString& name, bool* out, bool def);
    bool GetBool(const wxString& name, bool def);
    bool ReadLong(const wxString& name, long* out, long def);
    long GetLong(const wxString& name, long def);
    bool ReadDouble(const wxString& name, double* out, double def);
    double GetDouble(const wxString& name, double def);

    // Writes reach the table at the next save.
    bool WriteString(const wxString& name, const wxString& value);
    bool WriteBool(const wxString& name, bool value);
    bool WriteLong(const wxString& name, long value);
    bool WriteDouble(const wxString& name, double value);

    void SetAuto(const wxString& name, bool on);
    bool GetAuto(const wxString& name);

    // Cache look-ups that add nothing; false when the name is not cached.
    bool LookupString(const wxString& name, wxString* out) const;
    bool LookupBool(const wxString& name, bool* out) const;
    bool LookupLong(const wxString& name, long* out) const;
    bool LookupDouble(const wxString& name, double* out) const;

    // Moves the object to another owner pair; every entry is written there
    // by the next save.
    void SetKeys(int key1, int key2);
    // Replaces the cache by a copy of other's; every entry is marked changed.
    void AssignValues(const Settings& other);

    void LoadSettingsFromDB();
    bool SaveSetting(SettingEntry& entry, bool ownTransaction);
    // Returns the number of rows written. Joins a transaction the caller
    // holds on the connection, else runs in one of its own.
    int SaveSettings(bool onlyChanged);
    int Save(bool onlyChanged) { return SaveSettings(onlyChanged); }

    void BeginBatch();
    void EndBatch();

    int Key1() const { return m_key1; }
    int Key2() const { return m_key2; }
    const wxString& TableName() const { return m_table; }
    size_t CachedCount() const { return m_cache.size(); }

private:
    SettingEntry& Entry(const wxString& name, bool* existed);
    void Store(const wxString& name, const wxString& value);

    Database& m_db;
    wxString m_table;
    int m_key1;
    int m_key2;
    wxSQLite3Statement m_insert;
    std::unordered_map<wxString, SettingEntry, wxStringHash, wxStringEqual> m_cache;
    // Names in the order they first came (table order, then first use), so
    // that new rows reach the table in the order their writer gave them.
    std::vector<wxString> m_order;
    std::mutex m_batch;
};

// Text forms of typed values. Numbers never depend on the process locale.
// Parsing takes the leading number of the text (after blanks); a text that
// does not start with one gives false/0/0.0.
wxString FormatSettingBool(bool v);
wxString FormatSettingLong(long v);
wxString FormatSettingDouble(double v);         // "%f": six decimals
wxString FormatSettingDefaultDouble(double v);  // "%g": six significant digits
bool ParseSettingBool(const wxString& text);
long ParseSettingLong(const wxString& text);
double ParseSettingDouble(const wxString& text);

} // namespace korvalin

#endif
