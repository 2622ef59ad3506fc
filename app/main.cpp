// korvalin: the instrument program.

#include "app/korvalin_app.h"
#include "core/log_setup.h"
#include "core/output_relay.h"

#include "app/options.h"

#include <wx/log.h>

#include <cstdlib>

#define wxLOG_COMPONENT "app/main"

int main(int argc, char** argv)
{
    // A reader of the output that stalls must not stall the instrument.
    korvalin::StartOutputRelay();
    // Every diagnostic of every thread to the terminal as it is said, never a
    // dialog of the library's own.
    korvalin::SetLogTarget(korvalin::TerminalLog());
    // Assertions state the callers' duties; at run time they must not stop the instrument.
    wxSetAssertHandler(nullptr);
    // Information and above: the modules' debug and trace messages stay filtered out.
    wxLog::SetLogLevel(wxLOG_Info);
    korvalin::SetCharacterLocale();
    const bool window = korvalin::ArgumentsWantWindow(argc, argv);
    const char* display = std::getenv("DISPLAY");
    if (window && (!display || !*display)) {
        // Before the library starts: the terminal's sink writes it all the same.
        wxLogError("Korvalin: no display to show the window on (DISPLAY is not set); start with --no_gui (-n) to run "
                   "without it");
        korvalin::StopOutputRelay(std::chrono::seconds(2));
        return 1;
    }
    wxApp::SetInstance(new korvalin::KorvalinApp(window));
    const int loop = wxEntry(argc, argv);
    const int status = korvalin::GetProgramExitStatus();
    korvalin::StopOutputRelay(std::chrono::seconds(2));
    return status >= 0 ? status : (loop != 0 ? 1 : 0);
}
