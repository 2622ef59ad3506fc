#include "core/config.h"
#include "core/config_keys.h"

#include <wx/confbase.h>
#include <wx/convauto.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/thread.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

namespace korvalin {

namespace {

const char kVendorName[] = "Korvalin";
const char kAppName[] = "Korvalin";

wxMutex& ConfigMutex()
{
    // Built on first use (before any thread can reach the configuration) and
    // kept for the whole process.
    static wxMutex* mutex = new wxMutex(wxMUTEX_DEFAULT);
    return *mutex;
}

wxFileConfig* the_config = nullptr;

// Shortest text that reads back as the same double, independent of the locale.
wxString DoubleText(double value)
{
    char buf[64];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
    return wxString::FromAscii(buf, r.ptr - buf);
}

}  // namespace

ConfigLock::ConfigLock()
    : m_locked(false), m_mutex(&ConfigMutex())
{
    m_locked = m_mutex->Lock() == wxMUTEX_NO_ERROR;
    if (!m_locked) {
        std::fprintf(stderr, "*** configuration lock not obtained; access refused\n");
        wxFAIL_MSG("IsOk()");
    }
}

ConfigLock::~ConfigLock()
{
    if (m_locked)
        m_mutex->Unlock();
}

wxConfigBase* ConfigLock::Config() const
{
    return m_locked ? wxConfigBase::Get(true) : nullptr;
}

void OpenConfig(const wxString& localFileName)
{
    ConfigLock lock;
    if (!lock.IsOk() || the_config)
        return;
    wxString local = localFileName;
    if (!local.empty()) {
        wxFileName fn(local);
        fn.MakeAbsolute();
        local = fn.GetFullPath();
    }
    the_config = new wxFileConfig(kAppName, kVendorName, local, wxEmptyString,
                                  wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE, wxConvAuto());
    wxASSERT_MSG(the_config, "the_config");
    // An object the library made on demand before the file was opened.
    delete wxConfigBase::Set(the_config);
    the_config->SetRecordDefaults(true);
}

void CloseConfig()
{
    ConfigLock lock;
    if (!lock.IsOk())
        return;
    if (wxConfigBase::Get(false) == the_config)
        wxConfigBase::Set(nullptr);
    delete the_config;   // writes pending changes
    the_config = nullptr;
}

bool IsConfigOpen()
{
    ConfigLock lock;
    return lock.IsOk() && the_config != nullptr;
}

wxString ReadConfigText(const ConfigLock& lock, const wxString& path, const wxString& def, bool* found)
{
    wxConfigBase* cfg = lock.Config();
    wxString value = def;
    const bool ok = cfg && cfg->Read(path, &value, def);
    if (found)
        *found = ok;
    return value;
}

int ReadConfigInt(const ConfigLock& lock, const wxString& path, int def, bool* found)
{
    wxConfigBase* cfg = lock.Config();
    long value = def;
    bool ok = cfg && cfg->Read(path, &value, long(def));
    if (ok && (value < INT_MIN || value > INT_MAX)) {
        value = def;
        ok = false;
    }
    if (found)
        *found = ok;
    return int(value);
}

bool ReadConfigBool(const ConfigLock& lock, const wxString& path, bool def, bool* found)
{
    wxConfigBase* cfg = lock.Config();
    bool value = def;
    const bool ok = cfg && cfg->Read(path, &value, def);
    if (found)
        *found = ok;
    return value;
}

double ReadConfigDouble(const ConfigLock& lock, const wxString& path, double def, bool* found)
{
    wxConfigBase* cfg = lock.Config();
    double value = def;
    // Read without the library's default so that a recorded default keeps all
    // its digits (a calibration value recorded short would replace the board's).
    const bool ok = cfg && cfg->Read(path, &value);
    if (!ok) {
        value = def;
        if (cfg && cfg->IsRecordingDefaults())
            cfg->Write(path, DoubleText(def));
    }
    if (found)
        *found = ok;
    return value;
}

bool WriteConfigText(const ConfigLock& lock, const wxString& path, const wxString& value)
{
    wxConfigBase* cfg = lock.Config();
    return cfg && cfg->Write(path, value);
}

bool WriteConfigInt(const ConfigLock& lock, const wxString& path, int value)
{
    wxConfigBase* cfg = lock.Config();
    return cfg && cfg->Write(path, long(value));
}

bool WriteConfigBool(const ConfigLock& lock, const wxString& path, bool value)
{
    wxConfigBase* cfg = lock.Config();
    return cfg && cfg->Write(path, value);
}

bool WriteConfigDouble(const ConfigLock& lock, const wxString& path, double value)
{
    wxConfigBase* cfg = lock.Config();
    return cfg && cfg->Write(path, DoubleText(value));
}

bool FlushConfig(const ConfigLock& lock)
{
    wxConfigBase* cfg = lock.Config();
    return cfg && cfg->Flush(false);
}

wxString ReadConfigText(const wxString& path, const wxString& def, bool* found)
{
    ConfigLock lock;
    return ReadConfigText(lock, path, def, found);
}

int ReadConfigInt(const wxString& path, int def, bool* found)
{
    ConfigLock lock;
    return ReadConfigInt(lock, path, def, found);
}

bool ReadConfigBool(const wxString& path, bool def, bool* found)
{
    ConfigLock lock;
    return ReadConfigBool(lock, path, def, found);
}

double ReadConfigDouble(const wxString& path, double def, bool* found)
{
    ConfigLock lock;
    return ReadConfigDouble(lock, path, def, found);
}

namespace {
template <typename Write>
bool WriteAndMaybeFlush(bool flushNow, Write write)
{
    ConfigLock lock;
    if (!write(lock))
        return false;
    return !flushNow || FlushConfig(lock);
}
}  // namespace

bool WriteConfigText(const wxString& path, const wxString& value, bool flushNow)
{
    return WriteAndMaybeFlush(flushNow, [&](const ConfigLock& l) { return WriteConfigText(l, path, value); });
}

bool WriteConfigInt(const wxString& path, int value, bool flushNow)
{
    return WriteAndMaybeFlush(flushNow, [&](const ConfigLock& l) { return WriteConfigInt(l, path, value); });
}

bool WriteConfigBool(const wxString& path, bool value, bool flushNow)
{
    return WriteAndMaybeFlush(flushNow, [&](const ConfigLock& l) { return WriteConfigBool(l, path, value); });
}

bool WriteConfigDouble(const wxString& path, double value, bool flushNow)
{
    return WriteAndMaybeFlush(flushNow, [&](const ConfigLock& l) { return WriteConfigDouble(l, path, value); });
}

bool FlushConfig()
{
    ConfigLock lock;
    return FlushConfig(lock);
}

wxString DefaultXmlDirectory()
{
    return wxStandardPaths::Get().GetDocumentsDir() + "/protocols";
}

int GetConnectionBoardVersion()
{
    static int version = -1;   // guarded by the configuration lock
    ConfigLock lock;
    if (!lock.IsOk())
        return keys::kHWConnectionBoardVersion.def;
    if (version == -1) {
        version = ReadConfig(lock, keys::kHWConnectionBoardVersion);
        std::fprintf(stderr, "Connection board version=%d\n", version);
    }
    return version;
}

wxString RangeCalibrationKey(const char* base, int channel, unsigned rangeId, const char* entry)
{
    return wxString(base) + wxString::Format("/Channel%04d_Range%X/", channel, rangeId) + entry;
}

void ReadRangeCalibration(const char* base, int channel, unsigned rangeId, double& offset, double& factor)
{
    ConfigLock lock;
    offset = ReadConfigDouble(lock, RangeCalibrationKey(base, channel, rangeId, keys::kCalibrationOffset), offset);
    factor = ReadConfigDouble(lock, RangeCalibrationKey(base, channel, rangeId, keys::kCalibrationFactor), factor);
}

bool WriteRangeCalibration(const char* base, int channel, unsigned rangeId, double offset, double factor)
{
    ConfigLock lock;
    const bool a = WriteConfigDouble(lock, RangeCalibrationKey(base, channel, rangeId, keys::kCalibrationOffset), offset);
    const bool b = WriteConfigDouble(lock, RangeCalibrationKey(base, channel, rangeId, keys::kCalibrationFactor), factor);
    return a && b;
}

}  // namespace korvalin
