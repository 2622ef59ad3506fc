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
// Without the window (no_gui) the object runs on the console event loop and
// never touches the display; with it, step 1 adds the art provider, the
// hidden pointer and the splash screen, step 2 makes the main window hidden
// and step 3 shows it.

#include "app/options.h"
#include "core/zel_event.h"

#include <wx/app.h>
#include <wx/timer.h>

#include <functional>

#include <memory>
#include <mutex>

namespace korvalin {

namespace sim {
class SimBoard;
struct SimInstrument;
} // namespace sim

class Clock;
class FPGAReg;
class ScaledClock;
class InstrumentConsoleActions;
class MainFrame;
class UserInterfaceCalls;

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

class KeyboardToFrontWindow;

class KorvalinApp : public wxApp {
public:
    // window: the main window is made (the library starts on the display);
    // otherwise the program runs on the console event loop alone.
    explicit KorvalinApp(bool window = false);
    ~KorvalinApp() override;

    // Without the window the library's display start-up, its main loop and
    // its idle wake-ups are the console ones.
    bool Initialize(int& argc, wxChar** argv) override;
    void CleanUp() override;
    wxAppTraits* CreateTraits() override;
    // A worker that queues an event wakes the main loop after the event is
    // in: the main loop may already have run it, ended and been deleted
    // meanwhile. The wake-up and the end of the main loop take turns, and
    // after that end a wake-up does nothing.
    void WakeUpIdle() override;
    void OnEventLoopExit(wxEventLoopBase* loop) override;

    bool OnInit() override;
    int OnExit() override;
    // Workers stop queueing events on the application first: the main loop
    // they would wake is deleted as it ends. With the window every way out
    // (exit command, signal) first ends the modal dialogs that are open and
    // then closes the window from the main loop itself.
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
    // Step 1's window part: pictures, pointer, splash screen.
    void InitWindowSystem();
    void ShowMainFrame();
    void FullCardHandling();
    void OpenLogProject(bool create);
    // The window's way out: modal dialogs end with Cancel, then, on a turn of
    // the main loop that no modal loop runs in, the frame closes.
    void RequestWindowExit();
    void CloseFrameWhenNoModalLoop();

    StartOptions m_options;
    bool m_gui = false;
    bool m_remote = false;
    bool m_checkSdCardAtStart = true;
    bool m_step3Done = false;
    bool m_projectOpened = false;
    // Step 1 unmounted a read-only card.
    bool m_cardUnmountedAtStart = false;
    const bool m_window;
    std::mutex m_wakeUpMutex;
    bool m_mainLoopEnded = false;
    MainFrame* m_frame = nullptr; // the main window, once step 2 made it
    wxWindow* m_splash = nullptr;
    bool m_artPushed = false;
    std::unique_ptr<KeyboardToFrontWindow> m_keyboardHandOver;
    bool m_exitRequested = false;
    static constexpr int kCloseRetryMs = 10;
    wxTimer m_closeRetry;
    std::unique_ptr<UserInterfaceCalls> m_dialogCalls;
    UserInterfaceCalls* m_previousDialogCalls = nullptr;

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
