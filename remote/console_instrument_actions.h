#ifndef KORVALIN_REMOTE_CONSOLE_INSTRUMENT_ACTIONS_H
#define KORVALIN_REMOTE_CONSOLE_INSTRUMENT_ACTIONS_H

// The console's actions on the running instrument: projects, tasks and
// stations in storage, the acquisition settings and their files, the values
// of the project database, GPS, the transmitter link and the extender bus.
// Starting and stopping a measurement and ending the program go through hooks
// that the program sets when it installs these actions.

#include "remote/console_actions.h"

#include <functional>
#include <memory>

namespace korvalin {

class AcqSettings;
class Project;

class InstrumentConsoleActions : public ConsoleActions {
public:
    struct Hooks {
        // Hands the measure manager a request for the task's station with the
        // settings stored under the session; false when it was not taken.
        std::function<bool(int taskId, int stationId, int sessionId, std::unique_ptr<AcqSettings> settings)>
            startMeasuring;
        std::function<void()> stopMeasuring;
        // Ends the program without a main window: stops and joins every
        // worker, closes log and databases. Must return at once (it runs on
        // the console thread, which is among the workers to be joined).
        // Without it the process is sent SIGTERM, which the program's shutdown
        // handles the same way.
        std::function<void()> shutdown;
    };

    InstrumentConsoleActions();
    explicit InstrumentConsoleActions(Hooks hooks);
    ~InstrumentConsoleActions() override;

    void SetHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    bool GetUnattendedMode() override;
    void SetUnattendedMode(bool on) override;
    ConsoleStartResult StartMeasuring() override;
    void StopMeasuring() override;
    void RequestShutdown(bool withGui) override;
    void AddLogEntry(int stringId) override;

    std::vector<ConsoleProjectRow> ListProjects() override;
    bool CreateProject(const std::string& name, std::string& createdName) override;
    bool OpenProject(const std::string& name) override;
    ConsoleTaskResult CreateTask(const ConsoleTaskArgs& args) override;
    ConsoleStationResult CreateStation(int requestedIndex) override;

    ConsoleSettingsResult WriteSettings(const ConsoleSettingsArgs& args) override;
    ConsoleSettingsResult ReadSettings(const ConsoleSettingsArgs& args) override;

    ConsoleValuesResult RecentValues() override;
    ConsoleValuesResult LatestValues(int count) override;

    ConsoleGpsInfo GetGps() override;
    bool GetGpsUtc(std::string& isoText) override;
    bool SetSystemTimeFromGps(int& errnoOut) override;
    bool EnterTxBootLoader() override;
    bool ScanExtenders(std::vector<ConsoleExtender>& out) override;
    bool ResetExtenders(bool relaysOn) override;
    void SetExtenderMeasureMode(bool on) override;

    void ConsoleEnded() override;

    // The settings file of a name typed at the console: inside the settings
    // folder, with the settings extension added when it is not given.
    static bool SettingsFilePath(const std::string& name, std::string& path, std::string& why);

private:
    // The console's own connection to the active project, opened on first use.
    Project* ConsoleProject();

    Hooks m_hooks;
    std::unique_ptr<Project> m_project;
};

} // namespace korvalin

#endif
