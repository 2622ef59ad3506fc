// The suite's windows need a GUI application: the library's start-up in the
// shared test environment makes one when there is a display (scripts/test runs
// the suites under Xvfb). Without a display the window tests skip.

#include <cstdlib>

#include <wx/app.h>

namespace {

const bool g_gui = [] {
    if (std::getenv("DISPLAY"))
        wxApp::SetInitializerFunction([]() -> wxAppConsole* { return new wxApp; });
    return true;
}();

} // namespace
