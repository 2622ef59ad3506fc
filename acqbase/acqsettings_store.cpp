// Where AcqSettings are kept: the "AcqSettings" settings table of a project
// or of the system database, and named settings files (property trees under
// "Settings" in XML, JSON or INFO form).

#include "acqbase/acqsettings.h"

#include "core/config.h"
#include "core/config_keys.h"
#include "storage/database.h"
#include "storage/project.h"
#include "storage/settings.h"
#include "storage/system.h"

#include <boost/property_tree/info_parser.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <wx/log.h>

#include <cctype>
#include <cmath>
#include <climits>
#include <cstdio>
#include <fstream>
#include <locale>
#include <sstream>

// Messages logged below carry this component name, so wxLog can set their level separately from
// the rest.
#define wxLOG_COMPONENT "acqbase/acqsettings_store"

namespace korvalin {

namespace pt = boost::property_tree;

// Built once, on the first call, and kept for the life of the program, so the returned reference
// stays valid. The list must follow the order in SaveSettings and WriteToText; a key added there
// belongs here and in ReadAll as well.
const std::vector<std::string>& AcqSettingsKeys()
{
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k = {
            "SampleRateHz", "BaseFreqHz", "SP_TimeSec", "Acq_DelaySec", "Acq_TimeSec", "IPSP_TimeSec",
            "IP_OffTimeSec", "IP_MinOffTimeSec", "AGC_TimeSec", "SNR_TimeSec", "ErrorLimit", "IP_WindowSecList",
            "MeasureMode", "Measure_SNR", "DoInitialAGC", "AutoStack", "StackLimitsLow", "StackLimitsHigh",
            "NumberOfPulses", "StackNorm", "CurrentLimitLowAmpere", "CurrentLimitHighAmpere",
            "VoltageLimitLowVolt", "VoltageLimitHighVolt", "PowerLimitLowWatt", "PowerLimitHighWatt",
            "PowerLossLimitHighWatt", "MarginLimitHigh", "ElectrodeResistanceBadLimitLowOhm",
            "ElectrodeResistanceBadLimitHighOhm", "ElectrodeTestCurrentAmpere", "ElectrodeTest", "Fullwaveform"};
        std::vector<BoreholeModeAssignment> modes;
        GetLoggableBoreholeModes(modes);
        for (const BoreholeModeAssignment& m : modes)
            k.push_back(GetBoreholeModeName(m.mode).ToStdString());
        k.push_back("BoreholeStepUp");
        k.push_back("BoreholeStepDown");
        return k;
    }();
    return keys;
}

namespace {

// Matters where long has 64 bits: 3000000000 becomes INT_MAX instead of wrapping to a negative
// number. With a 32-bit long neither test can hold.
int ToInt(long v)
{
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// Reads from an open settings-table accessor. With adding set a missing key
// is cached with the default and written back when the accessor closes;
// without it nothing is added (used to check the stored values first).
class TableSource {
public:
    // Keeps a reference to the accessor, which must outlive this object.
    TableSource(Settings& t, bool adding) : m_t(t), m_adding(adding) {}
    // The four readers have the same names and parameters as those of FileSource, because ReadAll
    // is a template that calls either class. Without adding, the lookup's result decides between
    // the stored value and the default.
    double Real(const char* key, double def)
    {
        double v = def;
        if (m_adding)
            return m_t.GetDouble(key, def);
        return m_t.LookupDouble(key, &v) ? v : def;
    }
    wxString Text(const char* key, const wxString& def)
    {
        wxString v = def;
        if (m_adding)
            return m_t.GetString(key, def);
        return m_t.LookupString(key, &v) ? v : def;
    }
    long Integer(const char* key, long def)
    {
        long v = def;
        if (m_adding)
            return m_t.GetLong(key, def);
        return m_t.LookupLong(key, &v) ? v : def;
    }
    bool Flag(const char* key, bool def)
    {
        bool v = def;
        if (m_adding)
            return m_t.GetBool(key, def);
        return m_t.LookupBool(key, &v) ? v : def;
    }

private:
    Settings& m_t;
    // False for the checking pass of Load, true for the pass that fills the record.
    bool m_adding;
};

std::string Trimmed(const std::string& s)
{
    // The range from b to e shrinks from both ends; for text of white space only they meet and the
    // result is empty. The casts are needed because isspace is undefined for negative char values.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Converts the whole text (surrounding white space allowed), independent of
// the process locale.
template <typename T>
bool ParseWhole(const std::string& text, T& out)
{
    // The text is trimmed first since a trailing blank would keep the stream from reaching its
    // end, which the test below requires.
    std::istringstream in(Trimmed(text));
    in.imbue(std::locale::classic());
    T v{};
    in >> v;
    // The end must be reached as well, so "12x" is refused, and so is "12.5" when T is an integer.
    // Empty text fails to convert. out is written only on success.
    if (in.fail() || !in.eof())
        return false;
    out = v;
    return true;
}

// Reads from a parsed settings file: a key that is missing or does not
// convert leaves the current value.
class FileSource {
public:
    // Refers to the caller's tree without copying it, so the tree must live as long as this
    // object.
    explicit FileSource(const pt::ptree& tree) : m_tree(tree) {}
    double Real(const char* key, double def)
    {
        double v = def;
        const auto s = Get(key);
        return (s && ParseWhole(*s, v) && std::isfinite(v)) ? v : def;
    }
    wxString Text(const char* key, const wxString& def)
    {
        // A key that is present but empty is returned as empty text, so an empty window list in a
        // file clears the windows, while a missing key keeps them.
        const auto s = Get(key);
        return s ? wxString::FromUTF8(s->c_str()) : def;
    }
    long Integer(const char* key, long def)
    {
        // Read as long long so that a value beyond int is still recognised where long has 32 bits.
        // Such a value leaves the default in force; it is not clamped as ToInt does for table
        // values.
        long long v = 0;
        const auto s = Get(key);
        if (s && ParseWhole(*s, v) && v >= INT_MIN && v <= INT_MAX)
            return static_cast<long>(v);
        return def;
    }
    bool Flag(const char* key, bool def)
    {
        const auto s = Get(key);
        if (!s)
            return def;
        // Only these four spellings count, in lower case; "True" or "yes" leaves the default.
        const std::string t = Trimmed(*s);
        if (t == "true" || t == "1")
            return true;
        if (t == "false" || t == "0")
            return false;
        return def;
    }

private:
    // Looks up the same dotted path that WriteToText writes, for example Settings.SampleRateHz. A
    // missing node gives an empty optional rather than an exception.
    boost::optional<std::string> Get(const char* key) const
    {
        return m_tree.get_optional<std::string>(pt::ptree::path_type(std::string("Settings.") + key, '.'));
    }
    const pt::ptree& m_tree;
};

// Sixteen significant digits keep the text short, 0.3 instead of 0.29999999999999999, at the price
// that the last bit of some values may change on the way through a file.
std::string FileReal(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.16g", v);
    return buf;
}

void ReportRefused(const wxString& why, std::string* error)
{
    const std::string text = "settings refused: " + why.ToStdString();
    // The reason is passed as an argument, not as the format, so a percent sign in it is printed
    // as it stands.
    wxLogError("**** AcqSettings %s", text.c_str());
    if (error)
        *error = text;
}

// Settings files are small; a larger one is not a settings file, and the
// parsers must not be handed unbounded input.
constexpr size_t kMaxSettingsFileBytes = 256 * 1024;
// Deeper nesting than this is no settings file either; the parsers recurse
// once per level.
constexpr int kMaxNesting = 64;

// Counts levels on the raw text, before a parser sees it. The 64th open level is still accepted,
// the 65th returns true. In JSON and INFO both kinds of bracket count alike, without matching them
// in pairs.
bool NestingTooDeep(const std::string& text, int format)
{
    int depth = 0;
    if (format == kSettingsFileJson || format == kSettingsFileInfo) {
        for (char c : text) {
            if (c == '{' || c == '[') {
                if (++depth > kMaxNesting)
                    return true;
            } else if ((c == '}' || c == ']') && depth > 0) {
                // Only reached with depth above 0, so surplus closing brackets cannot push the
                // count below zero and make room for extra levels later.
                --depth;
            }
        }
        return false;
    }
    // XML: count elements that open without closing themselves.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '<')
            continue;
        const char n = text[i + 1];
        if (n == '/') {
            if (depth > 0)
                --depth;
        } else if (n != '?' && n != '!') {
            // A tag that is never closed ends the count without a verdict; rejecting the broken
            // XML is left to the parser.
            const size_t close = text.find('>', i);
            if (close == std::string::npos)
                return false;
            // The character before '>' tells a self-closing element: for <a/> the test stops there
            // and the depth is not raised.
            if (text[close - 1] != '/' && ++depth > kMaxNesting)
                return true;
        }
    }
    return false;
}

} // namespace

// One reading routine for the settings table and for files; Source supplies Real, Text, Integer
// and Flag. Each read offers the current field as default, so a missing key changes nothing, apart
// from the borehole-log modes. The fields are overwritten one by one and nothing is validated
// here, so a caller that may refuse the values has to run this on a copy first.
template <typename Source>
void AcqSettings::ReadAll(Source& src)
{
    SampleRateHz = src.Real("SampleRateHz", SampleRateHz);
    BaseFreqHz = src.Real("BaseFreqHz", BaseFreqHz);
    SP_TimeSec = src.Real("SP_TimeSec", SP_TimeSec);
    Acq_DelaySec = src.Real("Acq_DelaySec", Acq_DelaySec);
    Acq_TimeSec = src.Real("Acq_TimeSec", Acq_TimeSec);
    IPSP_TimeSec = src.Real("IPSP_TimeSec", IPSP_TimeSec);
    IP_OffTimeSec = src.Real("IP_OffTimeSec", IP_OffTimeSec);
    IP_MinOffTimeSec = src.Real("IP_MinOffTimeSec", IP_MinOffTimeSec);
    AGC_TimeSec = src.Real("AGC_TimeSec", AGC_TimeSec);
    SNR_TimeSec = src.Real("SNR_TimeSec", SNR_TimeSec);
    ErrorLimit = src.Real("ErrorLimit", ErrorLimit);

    // The argument is evaluated before SetIpWindowText clears the list, so the current windows can
    // serve as the default. They pass through text even when the key is missing.
    SetIpWindowText(src.Text("IP_WindowSecList", GetIpWindowText()));

    // Only brought into the int range here; whether it lies within 1 to 6 is for Validate to
    // decide.
    MeasureMode = ToInt(src.Integer("MeasureMode", MeasureMode));
    Measure_SNR = src.Flag("Measure_SNR", Measure_SNR);
    DoInitialAGC = src.Flag("DoInitialAGC", DoInitialAGC);
    AutoStack = src.Flag("AutoStack", AutoStack);

    StackLimits.Low = ToInt(src.Integer("StackLimitsLow", StackLimits.Low));
    StackLimits.High = ToInt(src.Integer("StackLimitsHigh", StackLimits.High));
    NumberOfPulses = ToInt(src.Integer("NumberOfPulses", NumberOfPulses));
    StackNorm = ToInt(src.Integer("StackNorm", StackNorm));

    CurrentLimit.Low = src.Real("CurrentLimitLowAmpere", CurrentLimit.Low);
    CurrentLimit.High = src.Real("CurrentLimitHighAmpere", CurrentLimit.High);
    VoltageLimit.Low = src.Real("VoltageLimitLowVolt", VoltageLimit.Low);
    VoltageLimit.High = src.Real("VoltageLimitHighVolt", VoltageLimit.High);
    PowerLimit.Low = src.Real("PowerLimitLowWatt", PowerLimit.Low);
    PowerLimit.High = src.Real("PowerLimitHighWatt", PowerLimit.High);
    PowerLossLimit.High = src.Real("PowerLossLimitHighWatt", PowerLossLimit.High);
    MarginLimit.High = src.Real("MarginLimitHigh", MarginLimit.High);

    ElectrodeResistanceBadLimit.Low = src.Real("ElectrodeResistanceBadLimitLowOhm", ElectrodeResistanceBadLimit.Low);
    ElectrodeResistanceBadLimit.High =
        src.Real("ElectrodeResistanceBadLimitHighOhm", ElectrodeResistanceBadLimit.High);
    ElectrodeTestCurrentAmpere = src.Real("ElectrodeTestCurrentAmpere", ElectrodeTestCurrentAmpere);
    ElectrodeTest = ToInt(src.Integer("ElectrodeTest", ElectrodeTest));
    // Kept as a number, not as a flag: SaveSettings and WriteToText store 1 or 0, and
    // FileSource::Integer would not accept "true". The three places have to change together.
    Fullwaveform = src.Integer("Fullwaveform", Fullwaveform ? 1 : 0) != 0;

    // A borehole-log key that is missing goes back to the mode's own default,
    // not to the current assignment.
    std::vector<BoreholeModeAssignment> modes;
    GetLoggableBoreholeModes(modes);
    for (const BoreholeModeAssignment& m : modes) {
        // Held in a variable because the pointer from c_str() must stay valid during the read
        // below.
        const std::string name = GetBoreholeModeName(m.mode).ToStdString();
        SetBoreholelogAssignment(m.mode, ToInt(src.Integer(name.c_str(), m.assignment)));
    }

    BoreholeStepUp = ToInt(src.Integer("BoreholeStepUp", BoreholeStepUp));
    BoreholeStepDown = ToInt(src.Integer("BoreholeStepDown", BoreholeStepDown));

    // Comes last, since it derives values from limits read above, and before the caller's
    // Validate, which then judges the corrected limits.
    ApplyLoadFixups();
}

void AcqSettings::ApplyLoadFixups()
{
    // Capping can bring the limits out of order: 350 to 500 becomes 350 to 300, which Validate
    // then refuses.
    if (StackLimits.High > kMaxStackHigh)
        StackLimits.High = kMaxStackHigh;
    // The low power-loss limit has no key of its own and is derived as the smaller of 10 and the
    // high limit: 25 gives 10, 6 gives 6.
    PowerLossLimit.Low = PowerLossLimit.High < 10 ? PowerLossLimit.High : 10;
    // Not stored either, so after a load this replaces the 1.01 set by SetDefaults.
    MarginLimit.Low = 0;
}

// Reads the table twice: once into a copy that is validated, then into the record itself. A
// refusal therefore happens before anything is changed.
bool AcqSettings::Load(Settings& table)
{
    // First look at what is stored without adding rows: refused values
    // leave both the record and the table as they are.
    AcqSettings checked(*this);
    TableSource look(table, false);
    checked.ReadAll(look);
    const wxString why = checked.Validate();
    if (!why.empty()) {
        ReportRefused(wxString::Format("in table %s (%d, %d): %s", table.TableName(), table.Key1(), table.Key2(), why),
                      nullptr);
        return false;
    }
    // This pass adds the missing keys, using the values this record holds at the moment, or the
    // mode's own default for a borehole-log key. Calling Load on a different starting record can
    // thus leave different rows behind.
    TableSource fill(table, true);
    ReadAll(fill);
    return true;
}

// Puts the values into the accessor without validating them; the callers then commit them through
// the accessor's own SaveSettings. The low power-loss and margin limits are not written because
// loading sets them anew, and SaveDetails is not written either.
void AcqSettings::SaveSettings(Settings& t) const
{
    t.WriteDouble("SampleRateHz", SampleRateHz);
    t.WriteDouble("BaseFreqHz", BaseFreqHz);
    t.WriteDouble("SP_TimeSec", SP_TimeSec);
    t.WriteDouble("Acq_DelaySec", Acq_DelaySec);
    t.WriteDouble("Acq_TimeSec", Acq_TimeSec);
    t.WriteDouble("IPSP_TimeSec", IPSP_TimeSec);
    t.WriteDouble("IP_OffTimeSec", IP_OffTimeSec);
    t.WriteDouble("IP_MinOffTimeSec", IP_MinOffTimeSec);
    t.WriteDouble("AGC_TimeSec", AGC_TimeSec);
    t.WriteDouble("SNR_TimeSec", SNR_TimeSec);
    t.WriteDouble("ErrorLimit", ErrorLimit);
    t.WriteString("IP_WindowSecList", GetIpWindowText());
    t.WriteLong("MeasureMode", MeasureMode);
    t.WriteBool("Measure_SNR", Measure_SNR);
    t.WriteBool("DoInitialAGC", DoInitialAGC);
    t.WriteBool("AutoStack", AutoStack);
    t.WriteLong("StackLimitsLow", StackLimits.Low);
    t.WriteLong("StackLimitsHigh", StackLimits.High);
    t.WriteLong("NumberOfPulses", NumberOfPulses);
    t.WriteLong("StackNorm", StackNorm);
    t.WriteDouble("CurrentLimitLowAmpere", CurrentLimit.Low);
    t.WriteDouble("CurrentLimitHighAmpere", CurrentLimit.High);
    t.WriteDouble("VoltageLimitLowVolt", VoltageLimit.Low);
    t.WriteDouble("VoltageLimitHighVolt", VoltageLimit.High);
    t.WriteDouble("PowerLimitLowWatt", PowerLimit.Low);
    t.WriteDouble("PowerLimitHighWatt", PowerLimit.High);
    t.WriteDouble("PowerLossLimitHighWatt", PowerLossLimit.High);
    t.WriteDouble("MarginLimitHigh", MarginLimit.High);
    t.WriteDouble("ElectrodeResistanceBadLimitLowOhm", ElectrodeResistanceBadLimit.Low);
    t.WriteDouble("ElectrodeResistanceBadLimitHighOhm", ElectrodeResistanceBadLimit.High);
    t.WriteDouble("ElectrodeTestCurrentAmpere", ElectrodeTestCurrentAmpere);
    t.WriteLong("ElectrodeTest", ElectrodeTest);
    t.WriteLong("Fullwaveform", Fullwaveform ? 1 : 0);
    std::vector<BoreholeModeAssignment> modes;
    GetLoggableBoreholeModes(modes);
    // One row per loggable mode under the mode's name, the same name ReadAll looks up.
    for (const BoreholeModeAssignment& m : modes) {
        const wxString name = GetBoreholeModeName(m.mode);
        const int a = GetBoreholelogAssignment(m.mode);
        wxLogDebug("Write setting %s  action=%d ", name, a);
        t.WriteLong(name, a);
    }
    t.WriteLong("BoreholeStepUp", BoreholeStepUp);
    t.WriteLong("BoreholeStepDown", BoreholeStepDown);
}

// The configuration can switch SaveDetails on but not off: once it is true in the record, the
// configuration is no longer read.
void AcqSettings::SaveDetailsFromConfig()
{
    if (SaveDetails)
        return;
    ConfigLock lock;
    SaveDetails = ReadConfig(lock, keys::kDBSaveDetails);
}

// A null project gives false without touching the database.
bool AcqSettings::LoadFromProjectDB(Project* project, int taskId, int sessionId)
{
    const bool ok = project && GuardedCall(false, [&] {
        // The accessor lives only inside this call; when it closes, the keys added by Load are
        // written back.
        Settings table(project->GetDB(false), "AcqSettings", taskId, sessionId);
        return Load(table);
    });
    // Runs after a failed load too, so SaveDetails may change even when the result is false.
    SaveDetailsFromConfig();
    return ok;
}

bool AcqSettings::SaveToProjectDB(Project* project, int taskID, int sessionId)
{
    wxASSERT_MSG(taskID > 0, "taskID > 0");
    if (!project)
        return false;
    return GuardedCall(false, [&] {
        Settings table(project->GetDB(false), "AcqSettings", taskID, sessionId);
        SaveSettings(table);
        // A negative result means failure; 0 counts as success.
        return table.SaveSettings(true) >= 0;
    });
}

// Also called by the constructor, on a record that already holds the defaults. With a database
// that is not open it returns before reading anything.
bool AcqSettings::LoadFromSystemDB()
{
    return GuardedCall(false, [&] {
        System system;
        if (!system.GetDB().IsOpen())
            return false;
        // The pair -1, -1 marks the system defaults, where a project uses task and session;
        // SaveToSystemDB must use the same pair. The System object is declared first so that it is
        // destroyed after the accessor.
        Settings table(system.GetDB(), "AcqSettings", -1, -1);
        return Load(table);
    });
}

bool AcqSettings::SaveToSystemDB()
{
    return GuardedCall(false, [&] {
        System system;
        if (!system.GetDB().IsOpen())
            return false;
        Settings table(system.GetDB(), "AcqSettings", -1, -1);
        SaveSettings(table);
        return table.SaveSettings(true) >= 0;
    });
}

// Collects the values as text in a tree and writes it in the chosen form at the end. out is
// assigned only after the writer has finished, so an exception leaves it as it was.
bool AcqSettings::WriteToText(std::string& out, int format, std::string* error) const
{
    try {
        pt::ptree tree;
        auto put = [&tree](const std::string& key, const std::string& value) {
            tree.put(pt::ptree::path_type("Settings." + key, '.'), value);
        };
        auto real = [&](const char* k, double v) { put(k, FileReal(v)); };
        auto integer = [&](const char* k, long v) { put(k, std::to_string(v)); };
        // The spellings have to be among those FileSource::Flag knows.
        auto flag = [&](const char* k, bool v) { put(k, v ? "true" : "false"); };
        real("SampleRateHz", SampleRateHz);
        real("BaseFreqHz", BaseFreqHz);
        real("SP_TimeSec", SP_TimeSec);
        real("Acq_DelaySec", Acq_DelaySec);
        real("Acq_TimeSec", Acq_TimeSec);
        real("IPSP_TimeSec", IPSP_TimeSec);
        real("IP_OffTimeSec", IP_OffTimeSec);
        real("IP_MinOffTimeSec", IP_MinOffTimeSec);
        real("AGC_TimeSec", AGC_TimeSec);
        real("SNR_TimeSec", SNR_TimeSec);
        real("ErrorLimit", ErrorLimit);
        put("IP_WindowSecList", GetIpWindowText().ToStdString());
        integer("MeasureMode", MeasureMode);
        flag("Measure_SNR", Measure_SNR);
        flag("DoInitialAGC", DoInitialAGC);
        flag("AutoStack", AutoStack);
        integer("StackLimitsLow", StackLimits.Low);
        integer("StackLimitsHigh", StackLimits.High);
        integer("NumberOfPulses", NumberOfPulses);
        integer("StackNorm", StackNorm);
        real("CurrentLimitLowAmpere", CurrentLimit.Low);
        real("CurrentLimitHighAmpere", CurrentLimit.High);
        real("VoltageLimitLowVolt", VoltageLimit.Low);
        real("VoltageLimitHighVolt", VoltageLimit.High);
        real("PowerLimitLowWatt", PowerLimit.Low);
        real("PowerLimitHighWatt", PowerLimit.High);
        real("PowerLossLimitHighWatt", PowerLossLimit.High);
        real("MarginLimitHigh", MarginLimit.High);
        real("ElectrodeResistanceBadLimitLowOhm", ElectrodeResistanceBadLimit.Low);
        real("ElectrodeResistanceBadLimitHighOhm", ElectrodeResistanceBadLimit.High);
        real("ElectrodeTestCurrentAmpere", ElectrodeTestCurrentAmpere);
        integer("ElectrodeTest", ElectrodeTest);
        integer("Fullwaveform", Fullwaveform ? 1 : 0);
        std::vector<BoreholeModeAssignment> modes;
        GetLoggableBoreholeModes(modes);
        for (const BoreholeModeAssignment& m : modes)
            integer(GetBoreholeModeName(m.mode).ToStdString().c_str(), GetBoreholelogAssignment(m.mode));
        integer("BoreholeStepUp", BoreholeStepUp);
        integer("BoreholeStepDown", BoreholeStepDown);

        std::ostringstream s;
        s.imbue(std::locale::classic());
        // The JSON writer puts every value in quotes, numbers too; that does no harm since
        // FileSource converts from text in all three forms.
        if (format == kSettingsFileJson)
            pt::write_json(s, tree, true);
        else if (format == kSettingsFileInfo)
            pt::write_info(s, tree, pt::info_writer_make_settings(' ', 4));
        else
            pt::write_xml(s, tree, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
        out = s.str();
        return true;
    } catch (const std::exception& e) {
        wxLogError("Write settings error:%s", e.what());
        if (error)
            *error = e.what();
    }
    return false;
}

// The tests on the raw text come before parsing, then the values go into a copy that is validated,
// and only an accepted copy replaces this record. Each way out with false leaves the record
// unchanged.
bool AcqSettings::ReadFromText(const std::string& text, int format, std::string* error)
{
    // Returns false so that a caller can log, pass on the reason and leave in one statement.
    auto fail = [error](const std::string& why) {
        wxLogError("Read settings error:%s", why.c_str());
        if (error)
            *error = why;
        return false;
    };
    if (text.size() > kMaxSettingsFileBytes)
        return fail("settings file too large");
    if (NestingTooDeep(text, format))
        return fail("settings file nested too deeply");
    // An INFO file may name other files to include; a settings file never
    // reads anything beside itself.
    if (format == kSettingsFileInfo && text.find("#include") != std::string::npos)
        return fail("include directive in settings file");
    pt::ptree tree;
    try {
        std::istringstream in(text);
        if (format == kSettingsFileJson)
            pt::read_json(in, tree);
        else if (format == kSettingsFileInfo)
            pt::read_info(in, tree);
        else
            pt::read_xml(in, tree);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // Starting from the present record rather than from the defaults means that a file with a few
    // keys changes just those and the borehole-log assignments.
    AcqSettings read(*this);
    FileSource src(tree);
    read.ReadAll(src);
    const wxString why = read.Validate();
    if (!why.empty()) {
        ReportRefused(why, error);
        return false;
    }
    *this = read;
    return true;
}

bool AcqSettings::WriteToFile(const std::string& path, int format) const
{
    std::string text;
    // The text is complete before a file is opened, so a failed conversion leaves no temporary
    // file.
    if (!WriteToText(text, format))
        return false;
    // Written beside and renamed, so a full card or a crash never leaves a
    // half-written file in place of a good one.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) {
            wxLogError("Write settings error:%s: cannot open file", path.c_str());
            return false;
        }
        f << text;
        // Pushes buffered data out so that a write error shows in the test that follows, not
        // unnoticed in the destructor.
        f.flush();
        if (!f) {
            // Closed first because some platforms refuse to remove an open file.
            f.close();
            std::remove(tmp.c_str());
            wxLogError("Write settings error:%s: write failed", path.c_str());
            return false;
        }
    }
    // The block above has ended, so the stream is closed by now. On POSIX systems rename replaces
    // an existing target in one step.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        wxLogError("Write settings error:%s: cannot replace file", path.c_str());
        return false;
    }
    return true;
}

bool AcqSettings::ReadFromFile(const std::string& path, int format)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        wxLogError("Read settings error:%s: cannot open file", path.c_str());
        return false;
    }
    std::string text;
    char buf[4096];
    // The last, short block makes read fail, but gcount is still above 0 and its bytes are kept:
    // 5000 bytes arrive as 4096 and 904, and the next attempt delivers 0 and ends the loop.
    while (f.read(buf, sizeof buf) || f.gcount() > 0) {
        text.append(buf, static_cast<size_t>(f.gcount()));
        // Stops at the first block beyond the limit, so little more than the limit is held in
        // memory; ReadFromText then refuses the text for its size.
        if (text.size() > kMaxSettingsFileBytes)
            break;
    }
    return ReadFromText(text, format);
}

bool AcqSettings::GetSettingsFilePath(const wxString& name, std::string& path, wxString* why)
{
    auto refuse = [why](const wxString& text) {
        if (why)
            *why = text;
        return false;
    };
    if (name.empty())
        return refuse("empty settings name");
    // Contains refuses two dots anywhere, so "a..b" is rejected as well, while a single dot inside
    // a name is allowed.
    if (name == "." || name == ".." || name.Contains(".."))
        return refuse("settings name must not contain \"..\"");
    for (wxUniChar c : name) {
        const wxUint32 u = c.GetValue();
        // Both separators are refused on every platform, so a name valid on one is valid on the
        // others in this respect.
        if (u == '/' || u == '\\')
            return refuse("settings name must not contain a path separator");
        if (u < 0x20 || u == 0x7f)
            return refuse("settings name must not contain control characters");
    }
    wxString dir = ReadConfig(keys::kInstrumentSettingsDirPath);
    if (!dir.EndsWith("/"))
        dir += '/';
    // path is set only here, after all tests, as UTF-8: folder /data and name field1 give
    // /data/field1.settings. Whether the file exists is not checked.
    path = (dir + name + "." + kSettingsFileExtension).utf8_string();
    return true;
}

} // namespace korvalin
