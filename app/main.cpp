// korvalin: the instrument program.
//
// The application object with its windows is not built yet. Until it is, the
// program brings up what exists — the configuration file, the device backend
// it names, and the UI message server without a window — reports it, and shuts
// every worker down again in order, as the real exit does.

#include "core/build_info.h"
#include "core/config.h"
#include "core/config_keys.h"
#include "core/ui_msg_server.h"
#include "core/zel_thread.h"
#include "sim/backend_select.h"
#include "sim/sim_board.h"

#include <wx/cmdline.h>
#include <wx/init.h>

#include <cstdio>

using namespace korvalin;

namespace {

const wxCmdLineEntryDesc kOptions[] = {
    {wxCMD_LINE_SWITCH, "h", "help", "Show this help message", wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP},
    {wxCMD_LINE_OPTION, "c", "config_file", "Pathname to config file", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
};

} // namespace

int main(int argc, char** argv)
{
    // Assertions state the callers' duties; at run time they must not stop the instrument.
    wxSetAssertHandler(nullptr);

    wxInitializer init(argc, argv);
    if (!init.IsOk()) {
        std::fprintf(stderr, "korvalin: the windowing library could not be initialised\n");
        return 1;
    }

    std::fprintf(stderr, "Release:   %s\n", GetVersionString());
    std::fprintf(stderr, "Build date:%s\n", GetBuildDate());
    std::fprintf(stderr, "Build no:  %s\n", GetBuildNumber());

    wxCmdLineParser parser(kOptions, argc, argv);
    switch (parser.Parse()) {
    case -1:
        return 0; // help shown
    case 0:
        break;
    default:
        return 2;
    }

    wxString configFile;
    parser.Found("config_file", &configFile);
    OpenConfig(configFile);

    const wxString backendName = ReadConfig(keys::kHWBackend);
    sim::SimBoard board;
    const sim::BackendChoice choice = sim::SelectBackend(backendName.ToStdString(), board);
    if (!choice.message.empty())
        std::fprintf(stderr, "%s\n", choice.message.c_str());

    UIMessageServer::Connect(nullptr, 0, 0);
    const bool serverUp = UIMessageServer::Instance() != nullptr;

    std::printf("korvalin %s: configuration \"%s\", %s backend, UI message server %s\n",
                GetVersionString(), static_cast<const char*>(configFile.utf8_str()),
                choice.kind == sim::BackendKind::Sim ? "simulated" : "device",
                serverUp ? "running" : "NOT started");
    std::printf("korvalin: the instrument start-up and the screens are not built yet; shutting down\n");
    std::fflush(stdout);

    UIMessageServer::Disconnect();
    const bool stopped = StopAllZelThreads();
    sim::ResetBackend();
    CloseConfig();

    std::printf("korvalin: all workers stopped\n");
    return serverUp && stopped ? 0 : 1;
}
