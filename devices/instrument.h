#ifndef KORVALIN_DEVICES_INSTRUMENT_H
#define KORVALIN_DEVICES_INSTRUMENT_H

// The active project, the active task and the acquisition settings in force.
// Every member except the static ones is used under InstrumentLocker; the
// members do not take it themselves, except that CanStartMeasure takes the
// phase-objects lock around its device checks.
//
// What the instrument needs of measurement control (the running sequence,
// spreads, protocols, user selections) and of the user-interface framework
// (progress dialogs) reaches it through interfaces those layers install.

#include "core/scoped_install.h"

#include <wx/string.h>

#include <cstdint>
#include <memory>

namespace korvalin {

class AcqSettings;
class Database;
class IProtocol;
class ISpread;
class IStation;
class Project;
class Task;
class UserSelection;

// Measurement control's part, installed at start-up.
class InstrumentMeasureCalls {
public:
    virtual ~InstrumentMeasureCalls() = default;
    // Whether a measuring sequence runs now.
    virtual bool IsMeasureRunning() = 0;
    // Whether the spread has roll-along positions.
    virtual bool SpreadHasPositions(ISpread& spread) = 0;
    virtual void ResetSpreadStatus(ISpread& spread, bool all) = 0;
    // Loads and parses the protocol file; false on a parse error.
    virtual bool InitProtocol(IProtocol& protocol) = 0;
    // Rewinds the selection and, unless it is empty, applies its current
    // entry to the spread.
    virtual void ApplyUserSelection(UserSelection& selection, ISpread& spread) = 0;
    // Brings the protocol's data points in line with the task's stored
    // state, reporting to the global progress dialog when one is published.
    virtual void SyncronizeProtocolWithTask(IProtocol& protocol, Task& task) = 0;
};

// The user-interface framework's progress dialogs, installed at start-up.
class InstrumentProgressCalls {
public:
    class Dialog {
    public:
        virtual ~Dialog() = default;
        virtual void Pulse(const wxString& message) = 0;
        virtual void Fit() = 0;
        virtual void Destroy() = 0;
        // Publishes it as the one global progress dialog while it lives.
        virtual void MakeGlobal() = 0;
    };
    virtual ~InstrumentProgressCalls() = default;
    // An application-modal dialog that hides itself when done; no parent.
    virtual std::unique_ptr<Dialog> CreateProgressDialog(const wxString& title, const wxString& message,
                                                         int maximum) = 0;
};

// Installed by the measuring road and the window (not owned); null: none.
inline Seam<InstrumentMeasureCalls> g_instrumentMeasureCallsSeam;
inline Seam<InstrumentProgressCalls> g_instrumentProgressCallsSeam;
inline InstrumentMeasureCalls* GetInstrumentMeasureCalls() { return g_instrumentMeasureCallsSeam.Get(); }
inline InstrumentProgressCalls* GetInstrumentProgressCalls() { return g_instrumentProgressCallsSeam.Get(); }
using ScopedInstrumentMeasureCalls = ScopedInstall<g_instrumentMeasureCallsSeam>;
using ScopedInstrumentProgressCalls = ScopedInstall<g_instrumentProgressCallsSeam>;

// Free bytes of the file system that holds path; false when it cannot be
// asked. Replaceable (tests); none installed: the statvfs query.
using FreeSpaceQuery = bool (*)(const wxString& path, std::int64_t* freeBytes);
inline Seam<bool(const wxString& path, std::int64_t* freeBytes)> g_freeSpaceQuerySeam;
bool QueryFreeSpace(const wxString& path, std::int64_t* freeBytes);

// Results of Instrument::CanStartMeasure, in the order they are checked.
enum StartCheckCode {
    kStartOk = 0,
    kStartMeasureRunning = 16,
    kStartNoSwitch = 6,
    kStartNoReceiver = 7,
    kStartNoReceiverChannels = 8,
    kStartNoTransmitter = 9,
    kStartTransmitterNotReady = 13,
    kStartNoProject = 10,
    kStartNoTask = 11,
    kStartNoStation = 12,
    kStartWrongMeasuringMode = 17,
    kStartNoDatapointsLeft = 15,
    kStartNoProtocol = 14,
    kStartDiskSpaceLow = 23,
};

// A refusal of CanStartMeasure in words: the string table's text where the
// start pages show one, in the current language; plain English otherwise.
wxString CanStartMeasureText(int code);

// The data card must hold at least this much before a measurement starts.
constexpr std::int64_t kMinFreeDataCardBytes = 209715200; // 200 MiB

class Instrument {
public:
    static Instrument* CreateInstance();
    // Asserts that the instance exists; null without it.
    static Instrument* Instance();
    // The instance or null, without asserting.
    static Instrument* Find() { return s_instance; }
    // For callers that go on to use it: throws SoftwareException when there
    // is none instead of handing out null.
    static Instrument& Get();
    static void DeleteInstance();
    // The active task's id and its project's connection, asked under the
    // instrument lock (taken here) for a window that reads them without it:
    // only the window replaces the project and the task, so both stay while
    // it reads. Null (and -1) without an instrument, a project or a task.
    static Database* ActiveTaskDatabase(int* taskId);

    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    // Asserts a project; null without one.
    Project* GetProject();
    // The project or null, without asserting.
    Project* FindProject() { return m_pProject.get(); }
    // Throws SoftwareException without a project.
    Project& RequireProject();
    Task* GetTask() { return m_pTask.get(); }
    ISpread* GetSpread();
    IStation* GetStation();

    // Takes the project over (not null). Its active task, if any, becomes
    // the instrument's task.
    void SetProject(Project* project);
    // Takes the task over (not null) and makes it ready to measure: its
    // protocol, newest station, spread and user selection.
    void SetTask(Task* task);
    // Makes the station current in the active task. Requires the lock.
    void SetStation(int stationId);

    // Never null: loaded on first use.
    AcqSettings* GetAcqSettings();
    void LoadAcqSettings();
    void DeleteAcqSettings();
    // Session -1 also writes the system defaults.
    void SaveAcqSettings(int sessionId);
    bool UsesTransmitter();

    // The first failing start check (StartCheckCode), kStartOk when none.
    int CanStartMeasure(bool requireDatapoints, int requiredMode);

    // The instrument's serial number from its file, trailing white space
    // removed; empty (and read again next time) while the file is missing.
    static wxString GetSerialNumber();
    // Forgets the cached number (tests, a changed file).
    static void ForgetSerialNumber();
    wxString GetSoftwareVersion(bool full = false);
    wxString GetXmlDirectory();

private:
    Instrument() = default;
    ~Instrument();
    bool HasStation();

    static Instrument* s_instance;

    std::unique_ptr<AcqSettings> m_acqSettings;
    // The task refers to the project: it is declared after it so that it
    // also goes first when the instrument goes.
    std::unique_ptr<Project> m_pProject;
    std::unique_ptr<Task> m_pTask;
};

} // namespace korvalin

#endif
