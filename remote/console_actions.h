#ifndef KORVALIN_REMOTE_CONSOLE_ACTIONS_H
#define KORVALIN_REMOTE_CONSOLE_ACTIONS_H

// What the service console does to the rest of the program. The console
// itself reads the lines, checks the arguments, guards the keys while a
// measurement runs and prints every text; each action here does the work
// behind one key against projects, tasks, values, settings, the devices and
// measurement control, taking the instrument and phase-objects locks itself,
// and reports back in plain records. The program installs one at start-up
// (InstrumentConsoleActions), tests install fakes.
//
// Every call comes from the console thread, one at a time. The installed
// object must outlive the console thread: the program disconnects the console
// before it removes the actions.

#include "core/scoped_install.h"
#include "remote/console_line.h"

#include <string>
#include <vector>

namespace korvalin {

struct ConsoleProjectRow {
    std::string name;
    bool active = false;
    std::string modified; // "%Y-%m-%d %H:%M:%S" local time, empty when unknown
};

struct ConsoleTaskResult {
    enum Code { Ok, NoProject, BadSpreadFile, BadProtocolFile, ProtocolFailed, CreateFailed };
    Code code = Ok;
    std::string why; // the refusal of a file name
    int arrayCode = 0;
    int id = -1;
};

struct ConsoleStationResult {
    // NoSuchPosition: an index given that is neither 0 nor one of the
    // spread's roll-along positions (positionCount says how many there are).
    enum Code { Ok, NoProject, NoTaskId, NoTask, NoSpread, NoSuchPosition, InsertFailed };
    Code code = Ok;
    ConsoleStationPlan plan;
    size_t positionCount = 0; // the spread's roll-along positions
    int id = -1;              // the new station
    int datapoints = 0;       // datapoints of the task once the station is in
};

struct ConsoleSettingsResult {
    enum Code { Ok, BadFileName, Failed };
    Code code = Ok;
    std::string path; // the file in the settings folder
    std::string why;
};

// One DPV row as the value listings show it.
struct ConsoleValueRow {
    int measureId = 0;
    int channel = 0;
    int sequence = 0;
    double adValue = 0;
    int range = 0;
    double value = 0;
    int dataType = 0;
    std::string typeName;
    double deviation = 0;
    int status = 0;
};

struct ConsoleValuesResult {
    enum Code { Ok, NoProject, SqlError, OtherError };
    Code code = Ok;
    int measureId = -1;  // the measure of the rows (recent values: the latest that has values)
    int emptyMeasureId = -1; // recent values: the latest measure, when it has none (yet)
    std::vector<ConsoleValueRow> rows;
    int sqlCode = 0;
    std::string message;
    std::string file;  // where the failure was caught
    int line = 0;
};

struct ConsoleStartResult {
    // startCode: the instrument's start check (0 when the checks passed).
    enum Code { Started, NoProject, Refused, Failed };
    Code code = Started;
    int startCode = 0;
    std::string reason; // the start check's refusal in words
    int taskId = -1;
    int stationId = -1;
};

struct ConsoleGpsInfo {
    std::string position, fix, time, error, satellites;
};

struct ConsoleExtender {
    int address = 0;
    int millivolts = 0;
    int percent = 0;
};

class ConsoleActions {
public:
    virtual ~ConsoleActions() = default;

    // --- Measurement control ----------------------------------------------------
    virtual bool GetUnattendedMode() = 0;
    virtual void SetUnattendedMode(bool on) = 0;
    // Runs the instrument's start checks for the active task and, when they
    // pass, opens a measuring session, stores the system's acquisition
    // settings under it and hands the measure manager the request for the
    // task's newest station.
    virtual ConsoleStartResult StartMeasuring() = 0;
    virtual void StopMeasuring() = 0;
    // Asks the program to end; returns at once. With a main window the
    // window closes the application; without one the program's own shutdown
    // stops and joins every worker (the console among them).
    virtual void RequestShutdown(bool withGui) = 0;
    // Enters the string's text in the measuring log with the console as source.
    virtual void AddLogEntry(int stringId) = 0;

    // --- Projects, tasks, stations ------------------------------------------------
    // The projects of the projects folder, templates left out.
    virtual std::vector<ConsoleProjectRow> ListProjects() = 0;
    // A new project made active; name empty: a unique default name. The name
    // goes through the same folder-name check as every project name. False
    // when none could be made; createdName gets the project's name.
    virtual bool CreateProject(const std::string& name, std::string& createdName) = 0;
    // Makes the listed project of exactly that name (case-sensitive) active;
    // false when there is none.
    virtual bool OpenProject(const std::string& name) = 0;
    // A task in the instrument's active project from a spread and a protocol
    // of the instrument's XML folder, made the active task.
    virtual ConsoleTaskResult CreateTask(const ConsoleTaskArgs& args) = 0;
    // A new station of the active task (see PlanStation), made current;
    // requestedIndex kStationIndexNotGiven: roll-along position 2.
    virtual ConsoleStationResult CreateStation(int requestedIndex) = 0;

    // --- Settings files (in the settings folder) ------------------------------------
    virtual ConsoleSettingsResult WriteSettings(const ConsoleSettingsArgs& args) = 0;
    // Reads the file into the instrument's settings and saves them (also as
    // the system's defaults).
    virtual ConsoleSettingsResult ReadSettings(const ConsoleSettingsArgs& args) = 0;

    // --- Values of the console's own project ------------------------------------------
    // The rows of the latest measure of the active task that has values; a
    // later measure without any (the one being measured) is named beside them.
    virtual ConsoleValuesResult RecentValues() = 0;
    // The newest count rows of the active task.
    virtual ConsoleValuesResult LatestValues(int count) = 0;

    // --- Devices ----------------------------------------------------------------------
    virtual ConsoleGpsInfo GetGps() = 0;
    // The fix's UTC date and time as "YYYY-MM-DD HH:MM:SS"; false without one.
    virtual bool GetGpsUtc(std::string& isoText) = 0;
    // Sets the system clock to the fix's time; false with errnoOut set.
    virtual bool SetSystemTimeFromGps(int& errnoOut) = 0;
    // Puts the transmitter into its boot-loader mode; false when it failed.
    virtual bool EnterTxBootLoader() = 0;
    // The extender units on the extender bus. False when the bus reported a
    // switch error.
    virtual bool ScanExtenders(std::vector<ConsoleExtender>& out) = 0;
    virtual bool ResetExtenders(bool relaysOn) = 0;
    virtual void SetExtenderMeasureMode(bool on) = 0;

    // The console thread ends: whatever the actions opened for it goes.
    virtual void ConsoleEnded() {}
};

// Installed by start-up (not owned); null: none.
inline Seam<ConsoleActions> g_consoleActionsSeam;
inline ConsoleActions* GetConsoleActions() { return g_consoleActionsSeam.Get(); }
using ScopedConsoleActions = ScopedInstall<g_consoleActionsSeam>;

} // namespace korvalin

#endif
