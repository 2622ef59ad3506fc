#ifndef KORVALIN_APP_OPTIONS_H
#define KORVALIN_APP_OPTIONS_H

// The program's command-line options: one static table for the library's
// parser, and what start-up reads from it.

#include <wx/cmdline.h>
#include <wx/string.h>
#include <vector>

namespace korvalin {

// The option table, closed by its end record.
const wxCmdLineEntryDesc* KorvalinOptionTable();

// The 26 trace masks that --trace_masks_all adds, in order.
const char* AllTraceMasks();

struct StartOptions {
    bool checkSdCardAtStart = true; // no_sd_check absent
    bool debug = false;
    bool saveRawDataFiles = false;
    bool verbose = false;
    std::vector<wxString> traceMasks; // from trace_masks, then trace_masks_all
    bool traceMasksAll = false;
    bool gui = true; // no_gui absent
    bool gainGiven = false;
    long gain = 2;
    bool remote = false;
    long scpiPort = 0;
    wxString configFile; // empty: the default file
    bool languageGiven = false;
    wxString language;
    bool missingStrings = false;
    bool noSplash = false;
};

// Asks the parsed parser for every option, in the order start-up needs them.
StartOptions ReadStartOptions(const wxCmdLineParser& parser);

// The highest TCP port: a larger --scpi value would be bound as another port.
inline constexpr long kHighestScpiPort = 65535;

// What the parser cannot check of the values it accepted: empty when they
// are usable, else the one line that says why not (a command-line error).
wxString StartOptionsError(const StartOptions& options);

// Whether these arguments ask for the window: they parse and hold no
// no_gui. Help and command-line errors are left to the program without a
// window, which needs no display to say them.
bool ArgumentsWantWindow(int argc, char** argv);

// Splits a comma-separated mask list as the trace-mask options do.
std::vector<wxString> SplitTraceMasks(const wxString& text);

} // namespace korvalin

#endif
