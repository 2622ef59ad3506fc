#include "core/config.h"
#include "core/config_keys.h"
#include "core/log_setup.h"

#include <wx/confbase.h>
#include <wx/convauto.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/thread.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "core/config"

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
// The local file in use, and what was wrong with it when it was opened.
wxString g_localFile;
wxString g_fileProblem;
// A file that exists but could not be read is never written over: what the
// operator wrote may still be in it.
bool g_keepFile = false;

// What keeps the local file from giving the program its settings, or empty.
wxString LocalFileProblem(const wxString& path, bool* keep)
{
    *keep = false;
    const std::string name(path.fn_str());
    struct stat st{};
    if (::stat(name.c_str(), &st) != 0)
        return errno == ENOENT ? wxString("does not exist") : wxString("cannot be read (") + ErrnoText(errno).c_str() + ")";
    *keep = true;
    if (S_ISDIR(st.st_mode))
        return "cannot be read (it is a folder)";
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return wxString("cannot be read (") + ErrnoText(errno).c_str() + ")";
    char buf[4096];
    bool blank = true;
    ssize_t n = 0;
    while (blank && (n = ::read(fd, buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n && blank; ++i)
            blank = buf[i] == ' ' || buf[i] == '\t' || buf[i] == '\r' || buf[i] == '\n';
    const int readError = n < 0 ? errno : 0;
    ::close(fd);
    if (readError != 0)
        return wxString("cannot be read (") + ErrnoText(readError).c_str() + ")";
    *keep = false;
    return blank ? wxString("is empty") : wxString();
}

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
        wxLogError("*** configuration lock not obtained; access refused");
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
    g_localFile = local.empty() ? wxFileConfig::GetLocalFileName(kAppName) : local;
    g_fileProblem = LocalFileProblem(g_localFile, &g_keepFile);
    {
        // The library's own complaint about a file it cannot read would come
        // before the program's one line about it; its complaints about the
        // lines of a file it reads are the operator's to see.
        std::unique_ptr<wxLogNull> quiet;
        if (!g_fileProblem.empty())
            quiet = std::make_unique<wxLogNull>();
        the_config = new wxFileConfig(kAppName, kVendorName, local, wxEmptyString,
                                      wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE, wxConvAuto());
    }
    wxASSERT_MSG(the_config, "the_config");
    // An object the library made on demand before the file was opened.
    delete wxConfigBase::Set(the_config);
    the_config->SetRecordDefaults(!g_keepFile);
    if (g_keepFile)
        the_config->DisableAutoSave();
    if (g_fileProblem.empty() && !the_config->HasGroup("/HW"))
        g_fileProblem = "has no [HW] section";
}

wxString ConfigFilePath()
{
    ConfigLock lock;
    return lock.IsOk() && the_config ? g_localFile : wxString();
}

wxString ConfigFileProblem()
{
    ConfigLock lock;
    return lock.IsOk() && the_config ? g_fileProblem : wxString();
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
    g_localFile.clear();
    g_fileProblem.clear();
    g_keepFile = false;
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

namespace {

// Reads a typed value: a missing key gives the default, which is recorded; a
// key whose text does not parse as the type gives the default too, but the
// operator's text stays in the file and is reported once (a setting that is
// silently replaced looks like a setting that is honoured).
template <class T, class Parse>
T ReadTyped(const ConfigLock& lock, const wxString& path, T def, const char* typeName, const wxString& defText,
            bool* found, Parse parse)
{
    wxConfigBase* cfg = lock.Config();
    T value = def;
    bool ok = false;
    wxString text;
    if (cfg && cfg->Read(path, &text)) {
        ok = parse(*cfg, value);
        if (!ok) {
            value = def;
            // Guarded by the configuration lock the caller holds.
            static std::set<std::pair<wxString, wxString>> reported;
            if (reported.emplace(path, text).second)
                wxLogWarning("Configuration: %s = \"%s\" is not %s; the default %s is used", path, text, typeName,
                             defText);
        }
    } else if (cfg && cfg->IsRecordingDefaults()) {
        cfg->Write(path, defText);
    }
    if (found)
        *found = ok;
    return value;
}

}  // namespace

int ReadConfigInt(const ConfigLock& lock, const wxString& path, int def, bool* found)
{
    return ReadTyped(lock, path, def, "a whole number", wxString::Format("%d", def), found,
                     [&path](wxConfigBase& cfg, int& out) {
                         long v = 0;
                         if (!cfg.Read(path, &v) || v < INT_MIN || v > INT_MAX)
                             return false;
                         out = int(v);
                         return true;
                     });
}

bool ReadConfigBool(const ConfigLock& lock, const wxString& path, bool def, bool* found)
{
    return ReadTyped(lock, path, def, "0 or 1", wxString(def ? "1" : "0"), found,
                     [&path](wxConfigBase& cfg, bool& out) { return cfg.Read(path, &out); });
}

double ReadConfigDouble(const ConfigLock& lock, const wxString& path, double def, bool* found)
{
    // The default is recorded with all its digits (a calibration value
    // recorded short would replace the board's).
    return ReadTyped(lock, path, def, "a number", DoubleText(def), found,
                     [&path](wxConfigBase& cfg, double& out) { return cfg.Read(path, &out); });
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
    if (cfg && cfg == the_config && g_keepFile)
        return false;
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
        wxLogMessage("Connection board version=%d", version);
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
