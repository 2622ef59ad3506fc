#ifndef KORVALIN_CORE_CONFIG_H
#define KORVALIN_CORE_CONFIG_H

// The instrument's configuration file: installation choices (device files,
// folders, hardware options, network mode, language, display limits and range
// calibrations). One file, opened at start-up and closed at exit; every access
// goes through one non-recursive mutex.
//
// Keys and their defaults are listed once, in core/config_keys.h; read them
// through the typed helpers there so every call site uses the same name and
// default. Reading a missing key records its default in the file.

#include <wx/string.h>

class wxConfigBase;
class wxMutex;

namespace korvalin {

// The external electrode device type (0 selector, 1 logging probe, 2 the
// RS-485 extender units); shared by start-up, the measure manager and the bus guard.
inline constexpr char kExtenderTypeKey[] = "/Switch/ExtenderType";

// Scoped lock on the configuration mutex. Hold one for the whole of one
// access sequence (reads, writes, flush). The mutex is not recursive: while
// holding a lock, call only the helpers that take it as an argument.
class ConfigLock {
public:
    ConfigLock();
    ~ConfigLock();
    ConfigLock(const ConfigLock&) = delete;
    ConfigLock& operator=(const ConfigLock&) = delete;

    // False when the mutex could not be taken (for example when this thread
    // already holds it). Then Config() is null and no access must happen.
    bool IsOk() const { return m_locked; }

    // The global configuration object (the library's default one, created on
    // demand, when no file is open), or null without the lock. Never keep it
    // beyond the lock.
    wxConfigBase* Config() const;

private:
    bool m_locked;
    wxMutex* m_mutex;
};

// Opens localFileName (empty: the library's per-user file for "Korvalin"; a
// relative path is taken from the working directory) as the global
// configuration, with defaults recorded as they are read. Does nothing while
// a file is open.
void OpenConfig(const wxString& localFileName);
// Writes pending changes, deletes the configuration object and installs none.
void CloseConfig();
// True between OpenConfig and CloseConfig.
bool IsConfigOpen();
// While a file is open: its full path, and why it gives the program no
// settings of its own, or empty: "does not exist", "cannot be read (...)",
// "is empty", "has no [HW] section". A file that exists but cannot be read is
// never written: defaults are not recorded and flushes are refused.
wxString ConfigFilePath();
wxString ConfigFileProblem();

// Single accesses by key path. The forms without a lock argument take the lock
// themselves; the forms with one run under a lock the caller holds. Without
// the lock a read gives its default (found = false) and a write or flush
// returns false, and the configuration is not touched.
// Reads: a missing key gives the default, which is then recorded; a key whose
// text does not parse as the type gives the default as well, is reported once
// on standard error (key, text and default) and keeps its text in the file.
wxString ReadConfigText(const ConfigLock& lock, const wxString& path, const wxString& def, bool* found = nullptr);
int ReadConfigInt(const ConfigLock& lock, const wxString& path, int def, bool* found = nullptr);
bool ReadConfigBool(const ConfigLock& lock, const wxString& path, bool def, bool* found = nullptr);
double ReadConfigDouble(const ConfigLock& lock, const wxString& path, double def, bool* found = nullptr);

bool WriteConfigText(const ConfigLock& lock, const wxString& path, const wxString& value);
bool WriteConfigInt(const ConfigLock& lock, const wxString& path, int value);
bool WriteConfigBool(const ConfigLock& lock, const wxString& path, bool value);
// Doubles are stored with all the digits needed to read back the same value.
bool WriteConfigDouble(const ConfigLock& lock, const wxString& path, double value);
// Makes the changes survive a power cut now.
bool FlushConfig(const ConfigLock& lock);

wxString ReadConfigText(const wxString& path, const wxString& def, bool* found = nullptr);
int ReadConfigInt(const wxString& path, int def, bool* found = nullptr);
bool ReadConfigBool(const wxString& path, bool def, bool* found = nullptr);
double ReadConfigDouble(const wxString& path, double def, bool* found = nullptr);

// flushNow: the change must survive a power cut at once.
bool WriteConfigText(const wxString& path, const wxString& value, bool flushNow = false);
bool WriteConfigInt(const wxString& path, int value, bool flushNow = false);
bool WriteConfigBool(const wxString& path, bool value, bool flushNow = false);
bool WriteConfigDouble(const wxString& path, double value, bool flushNow = false);
bool FlushConfig();

}  // namespace korvalin

#endif
