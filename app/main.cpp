// korvalin: the instrument program.

#include "app/korvalin_app.h"

#include <wx/log.h>

int main(int argc, char** argv)
{
    // Assertions state the callers' duties; at run time they must not stop the instrument.
    wxSetAssertHandler(nullptr);
    // Information and above: the modules' debug and trace messages stay filtered out.
    wxLog::SetLogLevel(wxLOG_Info);
    korvalin::SetCharacterLocale();
    wxApp::SetInstance(new korvalin::KorvalinApp);
    const int loop = wxEntry(argc, argv);
    const int status = korvalin::GetProgramExitStatus();
    return status >= 0 ? status : (loop != 0 ? 1 : 0);
}
