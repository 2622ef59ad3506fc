#ifndef KORVALIN_APP_KORVALIN_APP_H
#define KORVALIN_APP_KORVALIN_APP_H

// The application object: it brings the instrument up in three steps chained
// by events queued to itself, so that the main loop turns between them, and
// stops everything again in a fixed order when the main loop ends (the exit
// command, SIGINT or SIGTERM).
//
// Step 1 (OnInit): options, logging, configuration, device backend, language,
//   quick data-card check.
// Step 2 (OnInitThreads): FPGA, instrument singletons, measuring log, worker
//   threads, electrode buses, SCPI server.
// Step 3 (OnInstrumentInitialized): full data-card handling (with a screen
//   only), the console.
//
// The screen is not built yet: the object runs on the console event loop and
// every window step (art provider, splash screen, main window, showing it) is
// absent; each has its place marked in the steps.

#include "app/options.h"
#include "core/zel_event.h"

#include <wx/app.h>

#include <memory>

namespace korvalin {

namespace sim {
class SimBoard;
struct SimInstrument;
} // namespace sim

class Clock;
class FPGAReg;
class ScaledClock;
class InstrumentConsoleActions;

// The default gain of the "gain" option (2 without it).
int GetDefaultGain();
// What the program returns: 0 after help or a clean shutdown, 2 after a
// command-line error, 1 when a worker did not stop.
int GetProgramExitStatus();
// Character conversions (file and project names, texts written by the C
// library) follow LC_CTYPE. Takes the environment's character locale and,
// where it gives none (plain ASCII, as on the instrument), UTF-8; the
// numeric rules stay those of C. Called before the command line is read.
void SetCharacterLocale();

class KorvalinApp : public wxAppConsole {
public:
    KorvalinApp();
    ~KorvalinApp() override;

    bool OnInit() override;
    int OnExit() override;
    // Workers stop queueing events on the application first: the main loop
    // they would wake is deleted as it ends.
    void ExitMainLoop() override;

    void OnInitThreads(ZelEvent& event);
    void OnInstrumentInitialized(ZelEvent& event);
    void OnNewProject(ZelEvent& event);
    void OnNetworkRequest(ZelEvent& event);
    // The exit command (from the console or a worker's exit request).
    void OnExitCommand(wxCommandEvent& event);

private:
    // The device backend; on the simulated instrument also its field and clock.
    // False (with the reason on standard error) when the program cannot start.
    bool InstallBackend();
    bool LockDataCard();
    void InstallServices();
    void RemoveServices();
    void QuickCardCheck();
    void CreateBuses();
    void StartConsole();
    static void OnStopSignal(int signal);

    StartOptions m_options;
    bool m_gui = false;
    bool m_remote = false;
    bool m_checkSdCardAtStart = true;
    bool m_step3Done = false;
    bool m_projectOpened = false;
    void* m_frame = nullptr; // the main window, once there is a screen

    std::unique_ptr<FPGAReg> m_fpga;
    std::unique_ptr<sim::SimBoard> m_simBoard;
    std::unique_ptr<sim::SimInstrument> m_simInstrument;
    std::unique_ptr<InstrumentConsoleActions> m_consoleActions;
    std::unique_ptr<ScaledClock> m_scaledClock; // installed while the program runs
    Clock* m_previousClock = nullptr;
    // The data card's lock file, held (flock) while the program runs; -1 without.
    int m_cardLock = -1;
};

} // namespace korvalin

#endif
