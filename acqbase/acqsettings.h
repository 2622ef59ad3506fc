#ifndef KORVALIN_ACQUISITION_BASE_ACQSETTINGS_H
#define KORVALIN_ACQUISITION_BASE_ACQSETTINGS_H

// Every parameter of one acquisition: base frequency and sample rate, the
// phase times, the measure mode, stacking rules, the transmitter's limits,
// the electrode test, full-waveform recording and the borehole-log up/down
// assignments. Passed around by value; the Instrument owns the current record
// and every worker takes its own copy when a measurement starts.
//
// The record is kept in the "AcqSettings" table of a project database (per
// task and session) or of the system database, and in named settings files
// (XML, JSON or INFO property trees under "Settings").

#include "core/boreholelog.h"

#include <wx/string.h>

#include <cstddef>
#include <string>
#include <vector>

namespace korvalin {

class Project;
class Settings;

// An array of values with the operations the settings pages and exporters
// use; copies are deep. Index looks an element up by identity (address).
template <typename T>
class ValueArray {
public:
    size_t GetCount() const { return m_items.size(); }
    size_t size() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }
    // Precondition: i below the count.
    T& Item(size_t i);
    const T& Item(size_t i) const;
    T& operator[](size_t i) { return Item(i); }
    const T& operator[](size_t i) const { return Item(i); }
    void Add(T value, size_t n = 1) { m_items.insert(m_items.end(), n, value); }
    void Insert(T value, size_t index, size_t n = 1);
    // Changes nothing when index is not below the count.
    void RemoveAt(size_t index, size_t n = 1);
    int Index(const T& element, bool fromEnd = false) const;
    void Clear() { m_items.clear(); }
    void Empty() { m_items.clear(); }
    bool operator==(const ValueArray& o) const { return m_items == o.m_items; }
    bool operator!=(const ValueArray& o) const { return m_items != o.m_items; }

protected:
    virtual const char* RemoveAtMessage() const = 0;
    ValueArray() = default;
    ValueArray(const ValueArray&) = default;
    ValueArray& operator=(const ValueArray&) = default;
    virtual ~ValueArray() = default;

private:
    std::vector<T> m_items;
};

class SignalTimeArray : public ValueArray<double> {
public:
    SignalTimeArray() = default;
    SignalTimeArray(const SignalTimeArray&) = default;
    SignalTimeArray& operator=(const SignalTimeArray&) = default;
    ~SignalTimeArray() override = default;

protected:
    const char* RemoveAtMessage() const override { return "bad index in SignalTimeArray::RemoveAt()"; }
};

class SampleCountArray : public ValueArray<int> {
public:
    SampleCountArray() = default;
    SampleCountArray(const SampleCountArray&) = default;
    SampleCountArray& operator=(const SampleCountArray&) = default;
    ~SampleCountArray() override = default;

protected:
    const char* RemoveAtMessage() const override { return "bad index in SampleCountArray::RemoveAt()"; }
};

template <typename T>
struct LimitPair {
    T Low;
    T High;
};

// Element of the borehole-log assignment vector, indexed by mode.
class BoreholelogSetting {
public:
    BoreholelogSetting() = default;
    BoreholelogSetting(bool used, int mode, int assignment) : m_used(used), m_mode(mode), m_assignment(assignment) {}
    bool IsUsed() const { return m_used; }
    int GetModeInt() const { return m_mode; }
    int GetAssignment() const { return m_assignment; }
    void SetAssignment(int a) { m_assignment = a; }

private:
    bool m_used = false;
    int m_mode = 0;
    int m_assignment = 0; // 0 none, 1 up, 2 down, 3 up and down
};

// Settings-file forms by format number; any other number is XML.
enum SettingsFileFormat {
    kSettingsFileXml = 1,
    kSettingsFileJson = 2,
    kSettingsFileInfo = 3,
};

class AcqSettings {
public:
    // The defaults, then (when asked) the system defaults of the system
    // database over them. The timing operations take the phase types of
    // acqbase/phase.h.
    explicit AcqSettings(bool loadSystemDefaults = false);
    AcqSettings(const AcqSettings&) = default;
    AcqSettings& operator=(const AcqSettings&) = default;
    ~AcqSettings() = default;

    int GetMeasureMode() const { return MeasureMode; }
    void SetMeasureMode(int mode) { MeasureMode = mode; }

    // A mode of 16 or more reads as 0 and is not written.
    int GetBoreholelogAssignment(int mode) const;
    void SetBoreholelogAssignment(int mode, int assignment);
    const std::vector<BoreholelogSetting>& GetBoreholelogSettings() const { return m_BoreholelogSettings; }

    // Appends data-type codes; 14 (log up) and 15 (log down) expand to
    // 1000 + mode for every used mode assigned to that direction.
    void ExpandDataTypes(int code, std::vector<int>& list) const;
    static std::string GetDefaultFileName() { return "saved"; }

    // Timing
    double GetEffectiveSampleRateHz() const;
    int GetSamplesPerPeriod() const;
    int GetSamplesForTime(double seconds) const;
    double RoundToPeriods(double seconds) const;
    double GetTimeSec(int phaseType) const;
    double GetRoundedTimeSec(int phaseType) const;
    int GetSampleCount(int phaseType) const;
    double GetIpWindowSec(unsigned i) const;
    int GetIpWindowSampleCount(unsigned i) const;
    int GetDelayAndAcqSampleCount() const;
    int GetNumberOfIpWindows() const;
    bool HasSNRTime() const { return SNR_TimeSec > 0; }
    double GetIpWindowSum() const;

    bool IsMeasureSP() const;
    bool IsMeasureRES() const;
    bool IsMeasureIP() const;
    bool IsMeasureIP100() const;
    bool IsCurrentInjected() const;

    // Lines " label:value\n" for every compared setting in which other
    // differs from this record; returns their count.
    int CompareTo(const AcqSettings& other, wxString& out) const;
    void DumpStdout() const;
    void Dump() const;
    // The dump lines, in order (shared by the two dumps).
    std::vector<wxString> DumpLines() const;

    // The window durations as "%g" texts separated by single spaces.
    wxString GetIpWindowText() const;
    // Clears the window list and appends every token of text (split at
    // blanks, tabs, CR, LF) that is a number; other tokens are skipped.
    void SetIpWindowText(const wxString& text);

    void SetDefaults60Hz();
    static void Test();

    // Why a record cannot be measured with; empty when it can. Checked on
    // every load so that a damaged table or file never reaches the
    // converters or the sequencer.
    wxString Validate() const;
    // Whether the converters can run the nominal sample rate.
    static bool IsSupportedSampleRate(double sampleRateHz);

    // Persistence. The loads return false when the stored values were
    // refused (the record is then unchanged) or could not be read.
    bool LoadFromProjectDB(Project* project, int taskId, int sessionId);
    bool SaveToProjectDB(Project* project, int taskID, int sessionId);
    bool LoadFromSystemDB();
    bool SaveToSystemDB();
    bool Load(Settings& table);
    void SaveSettings(Settings& table) const;
    bool WriteToFile(const std::string& path, int format) const;
    bool ReadFromFile(const std::string& path, int format);

    // The stored forms without a file: used by the file operations and by
    // the console. Text is the whole file content.
    bool WriteToText(std::string& out, int format, std::string* error = nullptr) const;
    bool ReadFromText(const std::string& text, int format, std::string* error = nullptr);

    // The path of a named settings file in the settings folder. A name typed
    // by the user never leaves that folder: empty names, path separators,
    // ".." and control characters are refused (false, with the reason).
    static bool GetSettingsFilePath(const wxString& name, std::string& path, wxString* why = nullptr);
    static constexpr const char* kSettingsFileExtension = "settings";

    // Fields, in the record's order.
    int ElectrodeTest;
    LimitPair<double> CurrentLimit;
    double ErrorLimit;
    LimitPair<double> PowerLimit;
    LimitPair<double> PowerLossLimit;
    LimitPair<double> VoltageLimit;
    LimitPair<double> MarginLimit;
    LimitPair<double> ElectrodeResistanceBadLimit;
    double ElectrodeTestCurrentAmpere;
    double SampleRateHz;
    double BaseFreqHz;
    double SP_TimeSec;
    double Acq_DelaySec;
    double Acq_TimeSec;
    double IPSP_TimeSec;
    double IP_OffTimeSec;
    double IP_MinOffTimeSec;
    SignalTimeArray IP_WindowSecList;
    double AGC_TimeSec;
    double SNR_TimeSec;
    int MeasureMode;
    bool Measure_SNR;
    bool DoInitialAGC;
    bool AutoStack;
    LimitPair<int> StackLimits;
    int StackNorm;
    bool SaveDetails;
    bool Fullwaveform;
    std::vector<BoreholelogSetting> m_BoreholelogSettings;
    int BoreholeStepUp;
    int BoreholeStepDown;
    int NumberOfPulses;

    static constexpr int kMaxStackHigh = 300;

private:
    void SetDefaults();
    template <typename Source>
    void ReadAll(Source& src);
    void ApplyLoadFixups();
    void SaveDetailsFromConfig();
};

// Names of the settings in the table and in files, in the order written.
const std::vector<std::string>& AcqSettingsKeys();

} // namespace korvalin

#endif
