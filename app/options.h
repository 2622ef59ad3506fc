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

// Splits a comma-separated mask list as the trace-mask options do.
std::vector<wxString> SplitTraceMasks(const wxString& text);

} // namespace korvalin

#endif
