#include "app/korvalin_app.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

#include "core/log_setup.h"

#include "acquisition/acq.h"
#include "acquisition/acquisition_services.h"
#include "acquisition/analyzer.h"
#include "acquisition/raw_file_writer.h"
#include "app/measure_mgr_link.h"
#include "app/program_seams.h"
#include "core/build_info.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/config_keys.h"
#include "core/message.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "core/system_actions.h"
#include "core/ui_msg_server.h"
#include "core/zel_thread.h"
#include "devices/extio.h"
#include "devices/fluke.h"
#include "devices/gps.h"
#include "devices/instrument.h"
#include "devices/phase_objects.h"
#include "devices/tx_analyzer.h"
#include "devices/tx_status.h"
#include "hw/fpga_reg.h"
#include "hw/monitor_network.h"
#include "hw/network_mode.h"
#include "measurement/measurement_services.h"
#include "measurement/spread_index.h"
#include "remote/console_input.h"
#include "remote/console_instrument_actions.h"
#include "remote/scpi_instrument_link.h"
#include "remote/scpi_server.h"
#include "results/results_services.h"
#include "sim/backend_select.h"
#include "sim/sim_board.h"
#include "sim/sim_field.h"
#include "sim/sim_field_source.h"
#include "sim/sim_instrument.h"
#include "storage/log.h"
#include "storage/project.h"
#include "storage/sdcard.h"
#include "storage/upcalls.h"
#include "ui/kit/art_mgr.h"
#include "ui/kit/dialog_upcalls.h"
#include "ui/kit/keyboard_focus.h"
#include "ui/main_frame.h"
#include "ui/pages/page_table.h"

#include <wx/apptrait.h>
#include <wx/cmdline.h>
#include <wx/cursor.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/splash.h>
#include <wx/settings.h>
#include <wx/sysopt.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/wxsqlite3.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <unistd.h>

#define wxLOG_COMPONENT "app/korvalin_app"

namespace korvalin {

namespace {

int g_defaultGain = 2;
int g_exitStatus = -1; // not decided yet

constexpr char kFpgaRegDevice[] = "/dev/spidev0.2";
// How long the exit waits for a running measurement's measure in flight, in
// instrument time: a datapoint of many stacks with long pulses fits.
constexpr unsigned kExitMeasureWaitMs = 60000;
// In the data card's folder: held by the program that uses the card.
constexpr char kCardLockName[] = ".korvalin.lock";

void ReleaseCardLock(int& fd)
{
    if (fd >= 0)
        ::close(fd); // closing the only descriptor drops the lock
    fd = -1;
}

// A project database, with its journal or its log.
bool IsDatabaseFile(const std::string& path)
{
    const auto endsWith = [&path](const char* tail) {
        const std::string t(tail);
        return path.size() >= t.size() && path.compare(path.size() - t.size(), t.size(), t) == 0;
    };
    return endsWith(".db") || endsWith(".db-journal") || endsWith(".db-wal") || endsWith(".db-shm");
}

// The databases this process still holds open; after shutdown there must be none.
std::vector<std::string> OpenDatabaseFiles()
{
    std::vector<std::string> out;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return out;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[4096];
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (IsDatabaseFile(target))
            out.emplace_back(target);
    }
    ::closedir(dir);
    return out;
}

// On the instrument a card folder that is not there means no card: what the
// program made in its place would be on internal storage.
void ReportMissingDataCard(const wxString& folder)
{
    if (wxDirExists(folder))
        return;
    wxLogWarning("Korvalin: the data card folder \"%s\" (%s) does not exist: no project and no system database is "
                 "made until the card is there",
                 folder, keys::kInstrumentDataCardPath.path);
}

} // namespace

int GetDefaultGain()
{
    return g_defaultGain;
}

int GetProgramExitStatus()
{
    return g_exitStatus;
}

void SetCharacterLocale()
{
    const char* name = std::setlocale(LC_CTYPE, "");
    const char* codeset = name ? nl_langinfo(CODESET) : nullptr;
    // "C" and "POSIX" know ASCII only: a name in Finnish or French would not
    // convert at all.
    if (!codeset || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

KorvalinApp::KorvalinApp(bool window) : m_window(window)
{
    Bind(zelEVT_PROJECT_ACTIVATED, &KorvalinApp::OnNewProject, this, ZelEvent::kId);
    Bind(zelEVT_INIT_THREADS, &KorvalinApp::OnInitThreads, this, ZelEvent::kId);
    Bind(zelEVT_INSTRUMENT_INITIALIZED, &KorvalinApp::OnInstrumentInitialized, this, ZelEvent::kId);
    Bind(zelEVT_NETWORK_REQUEST, &KorvalinApp::OnNetworkRequest, this, ZelEvent::kId);
    Bind(wxEVT_MENU, &KorvalinApp::OnExitCommand, this, UIMessageServer::kExitCommandId);
    m_closeRetry.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { CloseFrameWhenNoModalLoop(); }, m_closeRetry.GetId());
}

KorvalinApp::~KorvalinApp() = default;

bool KorvalinApp::Initialize(int& argc, wxChar** argv)
{
    if (!m_window)
        return wxAppConsole::Initialize(argc, argv);
    if (!wxApp::Initialize(argc, argv)) {
        wxLogError("Korvalin: the display cannot be opened; start with --no_gui (-n) to run without the window");
        g_exitStatus = 1;
        return false;
    }
    // The toolkit took the whole locale from the environment as it started:
    // numbers are read and written in the C form again.
    SetCharacterLocale();
    std::setlocale(LC_NUMERIC, "C");
    return true;
}

void KorvalinApp::CleanUp()
{
    if (m_window)
        wxApp::CleanUp();
    else
        wxAppConsole::CleanUp();
}

wxAppTraits* KorvalinApp::CreateTraits()
{
    if (m_window)
        return wxApp::CreateTraits();
    return new wxConsoleAppTraits;
}

void KorvalinApp::WakeUpIdle()
{
    std::lock_guard<std::mutex> lk(m_wakeUpMutex);
    if (m_mainLoopEnded)
        return;
    if (m_window)
        wxApp::WakeUpIdle();
    else
        wxAppConsole::WakeUpIdle();
}

void KorvalinApp::OnEventLoopExit(wxEventLoopBase* loop)
{
    if (loop && loop == GetMainLoop()) {
        std::lock_guard<std::mutex> lk(m_wakeUpMutex);
        m_mainLoopEnded = true;
    }
    wxApp::OnEventLoopExit(loop);
}

// ---- Step 1 -----------------------------------------------------------------

bool KorvalinApp::OnInit()
{
    // The library's start deletes the log target it found once the
    // application object is up, and would make its own on the next line: a
    // time-stamped one on the console, message boxes in the window. The door
    // main() opened (or the target in force, a test's capture) is put back
    // before anything is said; a program without one gets the terminal's.
    wxLog* const target = GetLogTarget();
    SetLogTarget(target ? target : TerminalLog());
    wxLogMessage("Release:   %s", GetVersionString());
    wxLogMessage("Build date:%s", GetBuildDate());
    if (*GetBuildNumber() != '\0')
        wxLogMessage("Build no:  %s", GetBuildNumber());
    wxLogMessage("####### INITIALIZATION STEP 1 (basic stuff, splash screen)");

    m_frame = nullptr;
    m_splash = nullptr;

    wxCmdLineParser parser(KorvalinOptionTable(), argc, argv);
    switch (parser.Parse(true)) {
    case 0:
        break;
    case -1:
        g_exitStatus = 0; // the usage was asked for and shown
        return false;
    default:
        g_exitStatus = 2;
        return false;
    }
    m_options = ReadStartOptions(parser);
    m_options.gui = m_options.gui && m_window;
    const wxString optionsError = StartOptionsError(m_options);
    if (!optionsError.empty()) {
        wxLogError("Korvalin: %s", optionsError);
        g_exitStatus = 2;
        return false;
    }

    // Stopping by signal takes the same road as the exit command; the handler
    // runs on the main loop, never inside the signal.
    SetSignalHandler(SIGINT, &KorvalinApp::OnStopSignal);
    SetSignalHandler(SIGTERM, &KorvalinApp::OnStopSignal);

    m_checkSdCardAtStart = m_options.checkSdCardAtStart;
    if (m_options.debug)
        wxLogDebug("continue...");
    RawFileWriter::SetSaveRawFiles(m_options.saveRawDataFiles);
    if (m_options.saveRawDataFiles)
        wxLogDebug("Save raw datafiles");
    wxLog::SetVerbose(m_options.verbose);
    // Debug lines only with --verbose, trace lines only for the masks asked for.
    LogOptions logOptions;
    logOptions.verbose = m_options.verbose;
    for (const wxString& mask : m_options.traceMasks)
        logOptions.traceMasks.push_back(mask.ToStdString());
    std::vector<wxString> allMasks;
    if (m_options.traceMasksAll)
        allMasks = SplitTraceMasks(AllTraceMasks());
    for (const wxString& mask : allMasks)
        logOptions.traceMasks.push_back(mask.ToStdString());
    ApplyLogOptions(logOptions);
    // Said once the log options hold, so only --verbose shows it.
    for (const wxString& mask : allMasks)
        wxLogDebug("Add trace: %s", mask);
    m_gui = m_options.gui;
    if (m_options.gainGiven) {
        g_defaultGain = static_cast<int>(m_options.gain);
        wxLogMessage("Default setting %d", g_defaultGain);
    }
    m_remote = m_options.remote;
    if (m_options.scpiPort > 0)
        SCPI_Server::SetPort(static_cast<int>(m_options.scpiPort));
    else
        SCPI_Server::ClearPort();

    wxSQLite3Database::InitializeSQLite();
    OpenConfig(m_options.configFile);
    if (!LockDataCard() || !InstallBackend()) {
        // Nothing runs yet: undo step 1 so far and end the program.
        CloseConfig();
        wxSQLite3Database::ShutdownSQLite();
        ReleaseCardLock(m_cardLock);
        g_exitStatus = 1;
        return false;
    }
    TxAnalyzer::ClearStatics();

    wxString language;
    {
        ConfigLock lock;
        language = ReadConfigText(lock, keys::kUILanguageCode.path, keys::kUILanguageCode.def);
    }
    if (m_options.languageGiven) {
        language = m_options.language;
        std::string first;
        for (size_t i = 0; i < language.length() && i < 3; ++i)
            first += static_cast<char>(static_cast<wxUint32>(language[i].GetValue()) & 0xFF);
        wxLogMessage("Language setting %s", first.c_str());
    }
    SetLanguage(StringToLanguageCode(language)); // an unknown code keeps the language in force
    SetMarkMissingStrings(m_options.missingStrings);

    if (m_gui)
        InitWindowSystem();

    if (m_checkSdCardAtStart)
        QuickCardCheck();

    wxLogMessage("STEP1 Ready");
    QueueEvent(new ZelEvent(zelEVT_INIT_THREADS, 0));
    return true;
}

bool KorvalinApp::LockDataCard()
{
    wxString cardFolder, backend;
    {
        ConfigLock lock;
        cardFolder = ReadConfigText(lock, keys::kInstrumentDataCardPath.path, keys::kInstrumentDataCardPath.def);
        backend = ReadConfigText(lock, keys::kHWBackend.path, keys::kHWBackend.def);
    }
    // Two programs measuring into one project database at once would mix
    // their surveys: the first one holds the card. The system drops the lock
    // when the holder dies, so a crash never locks the card out.
    const std::string folder = cardFolder.ToStdString();
    const std::string path = folder + "/" + kCardLockName;
    if (sim::ParseBackendName(backend.ToStdString()).kind == sim::BackendKind::Sim)
        sim::EnsureSimDataCardFolder(folder);
    // A card folder that is not there holds nothing to guard; on the
    // instrument nothing is made in its place (the card check says so).
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return true;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // A card that cannot be written to is the card check's business;
        // no second program can store on it either.
        wxLogWarning("Korvalin: data card lock %s: %s", path.c_str(), ErrnoText(errno).c_str());
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            wxLogError("Korvalin: cannot start: another korvalin is running on the data card %s",
                       folder.c_str());
        else
            wxLogError("Korvalin: cannot start: data card lock %s: %s", path.c_str(), ErrnoText(err).c_str());
        return false;
    }
    m_cardLock = fd;
    return true;
}

bool KorvalinApp::InstallBackend()
{
    wxString backend, vmDevice, gpsDevice, cardFolder, fieldLayout;
    int extenderType = 0;
    double clockScale = 1.0;
    {
        ConfigLock lock;
        backend = ReadConfigText(lock, keys::kHWBackend.path, keys::kHWBackend.def);
        vmDevice = ReadConfigText(lock, keys::kSwitchVMDevice.path, keys::kSwitchVMDevice.def);
        gpsDevice = ReadConfigText(lock, keys::kGPSDevice.path, keys::kGPSDevice.def);
        extenderType = ReadConfigInt(lock, keys::kSwitchExtenderType.path, keys::kSwitchExtenderType.def);
        cardFolder = ReadConfigText(lock, keys::kInstrumentDataCardPath.path, keys::kInstrumentDataCardPath.def);
    }
    // A file that gives no settings of its own leaves the program on the
    // defaults, the device backend among them: said first, in one line, so
    // that what follows (device errors on a PC) has its reason above it.
    const wxString problem = ConfigFileProblem();
    if (!problem.empty())
        wxLogWarning("Korvalin: configuration file \"%s\" %s: the \"%s\" backend is used", ConfigFilePath(), problem,
                     backend);
    if (sim::ParseBackendName(backend.ToStdString()).kind != sim::BackendKind::Sim) {
        sim::SimBoard unused;
        sim::SelectBackend(backend.ToStdString(), unused);
        ReportMissingDataCard(cardFolder);
        return true;
    }
    {
        ConfigLock lock;
        fieldLayout = ReadConfigText(lock, keys::kSimFieldLayout.path, keys::kSimFieldLayout.def);
        clockScale = ReadConfigDouble(lock, keys::kSimClockScale.path, keys::kSimClockScale.def);
    }
    // Beyond the supported factors a run hangs: at 1e300 every time-out has
    // passed before it is set, at 1e-300 none ever passes.
    if (!ScaledClock::IsSupportedFactor(clockScale)) {
        wxLogError("Korvalin: cannot start: %s must be a number from %g to %g, not %g",
                   keys::kSimClockScale.path, ScaledClock::kMinFactor, ScaledClock::kMaxFactor, clockScale);
        return false;
    }
    // A survey on a field other than the one configured would look right and
    // be wrong: without a usable layout the instrument does not start.
    sim::SimFieldLayout layout;
    try {
        layout = sim::LoadSimFieldLayout(fieldLayout.ToStdString());
    } catch (const std::exception& e) {
        wxLogError("Korvalin: cannot start: simulated field layout \"%s\" (%s): %s",
                   fieldLayout.ToStdString().c_str(), keys::kSimFieldLayout.path, e.what());
        return false;
    }

    m_simBoard = std::make_unique<sim::SimBoard>();
    sim::SimInstrumentSetup setup;
    setup.extenderType = extenderType;
    setup.externalLinePath = vmDevice.ToStdString();
    setup.gpsPath = gpsDevice.ToStdString();
    setup.dataCardFolder = cardFolder.ToStdString();
    m_simInstrument = std::make_unique<sim::SimInstrument>(sim::AssembleSimInstrument(*m_simBoard, setup));
    try {
        sim::AttachSimField(*m_simBoard, m_simInstrument->io, *m_simInstrument->converters, std::move(layout));
    } catch (const std::exception& e) {
        wxLogError("Korvalin: cannot start: simulated field layout \"%s\" (%s): %s",
                   fieldLayout.ToStdString().c_str(), keys::kSimFieldLayout.path, e.what());
        m_simInstrument.reset();
        m_simBoard.reset();
        return false;
    }
    sim::SelectBackend(backend.ToStdString(), *m_simBoard);
    if (clockScale != 1.0) {
        m_scaledClock = std::make_unique<ScaledClock>(clockScale);
        m_previousClock = g_clockSeam.Set(m_scaledClock.get());
    }
    wxLogMessage("Simulated instrument (%s) on field layout %s, clock x%g",
                 extenderType == kExtenderTypeRs485 ? "extender units" : "selector units",
                 fieldLayout.ToStdString().c_str(), clockScale);
    return true;
}

void KorvalinApp::QuickCardCheck()
{
    if (!SDCard::IsMounted()) {
        wxLogDebug("SDCard:: not mounted\n");
        return;
    }
    wxLogDebug("SDCard:: mounted\n");
    if (SDCard::GetAccessMode() == SD_ACCESS_READ_ONLY) {
        wxLogWarning("SD card is in read-only state. umount sdcard");
        SDCard::Unmount();
        m_cardUnmountedAtStart = true;
    } else {
        wxLogDebug("SDCard:: no read-only\n");
    }
}

void KorvalinApp::InitWindowSystem()
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxArtProvider::Push(new ZelArtProvider);
    m_artPushed = true;
    m_keyboardHandOver = std::make_unique<KeyboardToFrontWindow>();
    const wxBitmap empty = wxArtProvider::GetBitmap(zelART_EMPTY_CURSOR, "wxART_OTHER_C");
    if (empty.IsOk())
        wxSetCursor(wxCursor(empty.ConvertToImage()));
    if (m_options.noSplash)
        return;
    bool show = true;
    {
        ConfigLock lock;
        show = ReadConfigBool(lock, keys::kUISplashScreenShow.path, keys::kUISplashScreenShow.def);
    }
    if (!show)
        return;
    const wxBitmap splash = wxArtProvider::GetBitmap(zelART_SPLASH_SCREEN, "wxART_OTHER_C");
    if (!splash.IsOk())
        return;
    m_splash = new wxSplashScreen(splash, wxSPLASH_NO_CENTRE | wxSPLASH_NO_TIMEOUT, 0, nullptr, wxID_ANY,
                                  wxDefaultPosition, wxDefaultSize, wxSTAY_ON_TOP);
    Yield(true);
}

// ---- Step 2 -----------------------------------------------------------------

void KorvalinApp::InstallServices()
{
    InstallProgramSeams();
}

void KorvalinApp::RemoveServices()
{
    RemoveProgramSeams();
}

void KorvalinApp::OnInitThreads(ZelEvent&)
{
    wxLogMessage("####### INITIALIZATION STEP 2 (start threads, init GUI)");

    // Creating the register file configures the FPGA from its image first.
    m_fpga = std::make_unique<FPGAReg>(kFpgaRegDevice, nullptr);
    m_fpga->Init(true);
    spdb_init();
    InstallServices();
    PhaseObjects::CreateInstance();
    Instrument::CreateInstance();

    // A card that step 1 took away because it was read-only has no projects:
    // one made now would lie under the bare mount point.
    OpenLogProject(!m_cardUnmountedAtStart);
    Log::Add(1, wxEmptyString, strid::STARTED_EVENT, wxEmptyString);

    NetworkMode().Apply(true);

    UIMessageServer::Connect(this, 0, 0);
    ConnectMeasureMgr();
    GPS::Connect(0, 0);
    Fluke::Connect(0, 0);
    Acq::Connect(1, 25);
    Analyzer::Connect(1, 15);
    MonitorNetwork::Connect(0, 0);

    if (!m_remote)
        CreateBuses();

    if (SCPI_Server::GetPort() > 0)
        SCPI_Server::Connect(0, 0);

    if (m_gui) {
        wxLogDebug("MeasureMgr::WaitInitiated()...\n");
        wxSystemOptions::SetOption("gtk.window.force-background-colour", 0);
        // Idle and update events only to the windows that ask for them:
        // sending them to every window of all the pages after each event
        // cost a tenth of a core during a survey.
        wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
        wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
        if (WaitMeasureMgrReady()) {
            wxLogDebug("ok");
        } else {
            wxLogDebug("MeasureMgr::WaitInitiated() fails\n");
            wxLogWarning("KorvalinApp: the measure manager did not become ready in time; starting anyway");
        }
        m_frame = new MainFrame(GetStr(strid::PRODUCT_NAME), BuildMainWindowPages);
        m_frame->SetExitRoad([this] { RequestWindowExit(); });
        m_frame->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
            if (e.GetEventObject() == m_frame)
                m_frame = nullptr;
            e.Skip();
        });
        // The card check and the storage ask the operator from now on.
        m_dialogCalls = std::make_unique<KitUserInterfaceCalls>();
        m_previousDialogCalls = g_userInterfaceSeam.Set(m_dialogCalls.get());
    }

    if (m_projectOpened) {
        if (MeasureManagerCalls* mm = GetMeasureManagerCalls())
            mm->MakeProjectActive();
        ZelThread::BroadcastToAll(Message(MSG_PROJECT_ACTIVATED, 0));
    }

    ExtIO::Connect(0, 0);

    wxLogMessage("KorvalinApp: Waiting for all threads to be initialized...");
    // Step 3 follows the measure manager's ready message (UIMessageServer
    // turns it into zelEVT_INSTRUMENT_INITIALIZED).
}

void KorvalinApp::OpenLogProject(bool create)
{
    Project* logProject = Project::OpenActive("LOG", create);
    m_projectOpened = logProject != nullptr;
    if (logProject)
        Log::SetProject(logProject);
}

void KorvalinApp::CreateBuses()
{
    {
        // The device path is flushed into the file before the buses open it.
        ConfigLock lock;
        ReadConfigText(lock, keys::kSwitchVMDevice.path, keys::kSwitchVMDevice.def);
        FlushConfig(lock);
    }
    // Takes the configuration and phase-objects locks itself, and starts the
    // extender bus's worker only after releasing the latter.
    PhaseObjects::Get().CreateBuses();
}

// ---- Step 3 -----------------------------------------------------------------

void KorvalinApp::OnInstrumentInitialized(ZelEvent&)
{
    if (m_step3Done)
        return;
    m_step3Done = true;
    wxLogMessage("####### INITIALIZATION STEP 3 (show GUI) ");
    if (m_frame) {
        ShowMainFrame();
        if (m_splash) {
            m_splash->Hide();
            Yield(true);
            m_splash->Destroy();
            m_splash = nullptr;
        }
        SetTopWindow(m_frame);
        // The full handling asks the operator: with no_sd_check, and after
        // step 1 took a read-only card away.
        if (!m_checkSdCardAtStart || m_cardUnmountedAtStart)
            FullCardHandling();
    }
    StartConsole();
}

void KorvalinApp::ShowMainFrame()
{
    const wxSize screen = wxGetDisplaySize();
    const int type = wxSystemSettings::GetScreenType();
    wxLogDebug("Screen size: %dx%d (ScreenType=%d)", screen.x, screen.y, type);
    if (type >= wxSYS_SCREEN_NONE && type <= wxSYS_SCREEN_SMALL) {
        wxLogDebug("ShowFullScreen -start");
        m_frame->ShowFullScreen(true, wxFULLSCREEN_NOMENUBAR | wxFULLSCREEN_NOTOOLBAR | wxFULLSCREEN_NOBORDER |
                                          wxFULLSCREEN_NOCAPTION);
        wxLogDebug("ShowFullScreen -stop");
    } else if (type == wxSYS_SCREEN_DESKTOP) {
        m_frame->SetMinSize(wxSize(640, 480));
        m_frame->Show();
    }
}

void KorvalinApp::FullCardHandling()
{
    bool remounted = false;
    if (!SDCard::IsMounted()) {
        wxLogWarning("SD card is not mounted");
        SDCard::Mount();
        if (SDCard::GetAccessMode() == SD_ACCESS_READ_WRITE) {
            wxLogMessage("Sdcard is read-write mode");
            remounted = true;
        } else {
            wxLogWarning("SD card: is not in read-write mode");
        }
    }
    const int result = SDCard::CheckAndValidate(m_frame);
    if (result == 3) {
        // The operator chose to shut down and replace the card: the program
        // ends as the exit command ends it, then the power goes off.
        wxLogMessage("## SHUT DOWN ##");
        SystemActions& system = GetSystemActions();
        system.EndProgram();
        system.PowerOff();
        return;
    }
    if (result == 2 || remounted) {
        wxLogMessage("SD Card re-mounted");
        Project::ReleaseAll();
        OpenLogProject(true);
        if (MeasureManagerCalls* mm = GetMeasureManagerCalls())
            mm->MakeProjectActive();
        ZelThread::BroadcastToAll(Message(MSG_PROJECT_ACTIVATED, 0));
    }
}

void KorvalinApp::StartConsole()
{
    InstrumentConsoleActions::Hooks hooks;
    hooks.startMeasuring = &StartMeasuringOnMeasureMgr;
    hooks.stopMeasuring = &StopMeasuringOnMeasureMgr;
    // "Q" without a window: the same road as a signal, on the main loop.
    hooks.shutdown = [this] { QueueEvent(new wxCommandEvent(wxEVT_MENU, UIMessageServer::kExitCommandId)); };
    m_consoleActions = std::make_unique<InstrumentConsoleActions>(hooks);
    g_consoleActionsSeam.Set(m_consoleActions.get());
    ConsoleInput::Connect(m_frame != nullptr, 0, 0);
}

// ---- Events -----------------------------------------------------------------

void KorvalinApp::OnNewProject(ZelEvent& event)
{
    if (m_frame)
        m_frame->OnNewProject(event);
}

void KorvalinApp::OnNetworkRequest(ZelEvent& event)
{
    const int action = (event.GetInt() >> 16) & 0xFFFF;
    const int network = event.GetInt() & 0xFFFF;
    switch (action) {
    case 1:
        std::printf("Count: \n");
        break;
    case 2:
        std::printf("Request network: %d\n", network);
        StartProgram({"/usr/bin/pon"});
        break;
    case 3:
        std::printf("Check network: %d\n", network);
        break;
    case 4:
        std::printf("Disconnect network: %d\n", network);
        StartProgram({"/usr/bin/poff"});
        break;
    default:
        break;
    }
    std::fflush(stdout);
}

void KorvalinApp::OnExitCommand(wxCommandEvent&)
{
    ExitMainLoop();
}

void KorvalinApp::ExitMainLoop()
{
    if (m_frame) {
        RequestWindowExit();
        return;
    }
    UIMessageServer::SetEvtHandler(nullptr);
    wxApp::ExitMainLoop();
}

void KorvalinApp::RequestWindowExit()
{
    if (m_exitRequested)
        return;
    m_exitRequested = true;
    CloseFrameWhenNoModalLoop();
}

void KorvalinApp::CloseFrameWhenNoModalLoop()
{
    if (!m_frame) {
        ExitMainLoop();
        return;
    }
    // Deleting the frame under a running ShowModal, or leaving the main loop
    // from inside a modal one, breaks the program: the modal loops end first
    // (a measuring thread's question answered Stop, its worker released).
    bool modal = false;
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal()) {
            d->EndModal(wxID_CANCEL);
            modal = true;
        }
    if (modal || wxEventLoopBase::GetActive() != GetMainLoop()) {
        // Asked again once the loops have had their turn. Not CallAfter: a
        // call queued from a queued call runs in the same pass over the
        // pending calls, so the modal loop would never get to end.
        m_closeRetry.StartOnce(kCloseRetryMs);
        return;
    }
    UIMessageServer::SetEvtHandler(nullptr);
    m_frame->ExitNow();
}

void KorvalinApp::OnStopSignal(int)
{
    if (wxTheApp)
        wxTheApp->ExitMainLoop();
}

// ---- Shutdown ---------------------------------------------------------------

int KorvalinApp::OnExit()
{
    std::printf("Korvalin exit...\n");
    std::fflush(stdout);

    // Returns once the console's thread has left its loop: nothing calls the
    // actions after this.
    ConsoleInput::Disconnect();
    g_consoleActionsSeam.Set(nullptr);
    m_consoleActions.reset(); // closes the console's own project connection
    if (SCPI_Server::GetPort() > 0)
        SCPI_Server::Disconnect();
    // Nothing can start a run now. One under way ends before the workers it
    // stands on go: its measure in flight is finished and stored whole, then
    // the transmitter goes to standby. Stopping the acquisition under it
    // would leave that measure without its values.
    if (!StopMeasuringForExit(kExitMeasureWaitMs))
        wxLogWarning("Korvalin exit: the measurement did not end within %u s; stopping under it",
                     kExitMeasureWaitMs / 1000);
    Acq::Disconnect();
    ExtIO::Disconnect();
    Fluke::Disconnect();
    GPS::Disconnect();
    DisconnectMeasureMgr();
    UIMessageServer::Disconnect();

    // The analyzer, the network monitor and the extender bus get the quit
    // message here, and every worker is waited for.
    const bool stopped = StopAllZelThreads();
    if (!stopped)
        wxLogError("Korvalin exit: not every worker thread stopped");

    Instrument::DeleteInstance();
    PhaseObjects::DeleteInstance();
    CloseConfig();
    Project::ReleaseAll();
    Log::SetProject(nullptr);
    RemoveServices();
    wxSQLite3Database::ShutdownSQLite();
    if (m_dialogCalls) {
        g_userInterfaceSeam.Set(m_previousDialogCalls);
        m_dialogCalls.reset();
    }
    m_keyboardHandOver.reset();
    if (m_artPushed)
        wxArtProvider::Pop();
    m_artPushed = false;
    m_fpga.reset();

    sim::ResetBackend();
    m_simInstrument.reset();
    m_simBoard.reset();
    // Last: every thread that slept on the simulation's clock has gone.
    if (m_scaledClock) {
        g_clockSeam.Set(m_previousClock);
        m_scaledClock.reset();
    }

    for (const std::string& path : OpenDatabaseFiles())
        wxLogError("Korvalin exit: database still open: %s", path.c_str());
    // Last of all: nothing of this program writes on the card any more.
    ReleaseCardLock(m_cardLock);
    // A power-off asked for from the keypad comes only now, with everything closed.
    CarryOutPendingSystemAction();
    std::fflush(stderr);
    g_exitStatus = stopped ? 0 : 1;
    return wxApp::OnExit();
}

} // namespace korvalin
