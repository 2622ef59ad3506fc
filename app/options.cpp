/*
 * Turns the command line into a StartOptions value. ArgumentsWantWindow parses with kOptions, then
 * passes the parser through ReadStartOptions and StartOptionsError, so it answers true only when
 * the arguments parse, no_gui is absent and the port is usable. ReadStartOptions itself neither
 * parses nor checks, so its caller must have parsed first and has to test the port separately.
 * Nothing is kept between calls; the table and the mask list are constants.
 */
#include "app/options.h"

#include <wx/tokenzr.h>

namespace korvalin {

namespace {

// Help texts are shown as written.
const wxCmdLineEntryDesc kOptions[] = {
    {wxCMD_LINE_SWITCH, "h", "help", "Show this help message", wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP},
    {wxCMD_LINE_OPTION, "t", "trace_masks", "Comma separated list of trace masks", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, nullptr, "trace_masks_all", "All known trace masks", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "v", "verbose", "Turn on verbose logging", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "d", "debug", "insert debug trap at startup", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, "c", "config_file", "Pathname to config file", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, "n", "no_gui", "No graphical user interface", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "N", "no_splash", "No startup splash screen", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, "g", "gain", "Default gain setting", wxCMD_LINE_VAL_NUMBER, 0},
    {wxCMD_LINE_SWITCH, "o", "no_sd_check", "No SD card check", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, nullptr, "scpi", "Start SCPI server at <port>", wxCMD_LINE_VAL_NUMBER, 0},
    {wxCMD_LINE_OPTION, "l", "language", "language e.g. eng swe ...", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, "m", "missing_strings", "Show missing translations as XXXXXX", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "r", "raw", "Save raw sampled data files", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "x", "remote", "Run remote command interface", wxCMD_LINE_VAL_NONE, 0},
    // Accepted for the automation tools; nothing reads them.
    {wxCMD_LINE_SWITCH, nullptr, "tasklist", "List all tasks in the current project", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, nullptr, "taskopen", "Open an existing task and make it current", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "taskcreate", "Create new task and make it current", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "spread", "Set the spread file name (create task)", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "protocol", "Set the protocol file name (create task)", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "minimumelectrodespacing", "Set the minimum electrode spacing (create task)",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "station", "Create or activate a station at position", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, nullptr, "start", "Start the measurming", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "?", "help", "Show help message", wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP},
    {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
};

} // namespace

// The pointer stays valid for the whole run, because the table has static storage.
const wxCmdLineEntryDesc* KorvalinOptionTable()
{
    return kOptions;
}

// The two literals join into one string; the comma ending the first keeps MD5 and MeasureMgr
// separate names.
const char* AllTraceMasks()
{
    // "UIMEssageServer" is the trace component's own spelling.
    return "Acq,AcqSettings,Adc,Rx,Seq,ZelArt,ConsoleInput,Enter,Device,Result,GPS,InstrumentLocker,GPSURL,MD5,"
           "MeasureMgr,Project,RawData,Analyzer,ZelThread,Messages,ExtIO,SCPI_Server,SCPI,UIMEssageServer,Fluke,Phase";
}

std::vector<wxString> SplitTraceMasks(const wxString& text)
{
    std::vector<wxString> out;
    // A comma is not white space, so the tokenizer keeps an empty name between two commas:
    // "Acq,,Rx" gives Acq, an empty string and Rx. Spaces are not trimmed, and an empty text gives
    // an empty list.
    wxStringTokenizer tokens(text, wxT(","));
    while (tokens.HasMoreTokens())
        out.push_back(tokens.GetNextToken());
    return out;
}

// 65535 passes; 70000 is refused, since 16 bits would turn it into 4464.
wxString StartOptionsError(const StartOptions& options)
{
    // 0 and below mean no server; above the port range the server would
    // listen on the port the number wraps to.
    if (options.scpiPort > kHighestScpiPort)
        return wxString::Format("--scpi %ld: a port is a number from 1 to %ld (0 or less: no SCPI server)",
                                options.scpiPort, kHighestScpiPort);
    return wxString();
}

bool ArgumentsWantWindow(int argc, char** argv)
{
    wxCmdLineParser parser(kOptions, argc, argv);
    // Parse gives 0 on success, -1 for help and a positive number for an error; the options are
    // looked up only after a 0. With --scpi 70000 the parse succeeds but the error text is not
    // empty, so the answer is false.
    return parser.Parse(false) == 0 && !parser.Found("n") && StartOptionsError(ReadStartOptions(parser)).empty();
}

StartOptions ReadStartOptions(const wxCmdLineParser& parser)
{
    StartOptions o;
    o.checkSdCardAtStart = !parser.Found("o");
    o.debug = parser.Found("d");
    o.saveRawDataFiles = parser.Found("r");
    o.verbose = parser.Found("v");
    wxString masks;
    if (parser.Found("t", &masks))
        o.traceMasks = SplitTraceMasks(masks);
    // Only the flag is recorded; the names from AllTraceMasks are not added to traceMasks here.
    o.traceMasksAll = parser.Found("trace_masks_all");
    o.gui = !parser.Found("n");
    // Found writes the value only when the option was given, so without -g the gain keeps its
    // default of 2, and gainGiven tells that apart from an explicit -g 2.
    o.gainGiven = parser.Found("g", &o.gain);
    o.remote = parser.Found("x");
    if (!parser.Found("scpi", &o.scpiPort))
        o.scpiPort = 0;
    parser.Found("c", &o.configFile);
    o.languageGiven = parser.Found("l", &o.language);
    o.missingStrings = parser.Found("m");
    // Needs gui, set above: with -n and -N together noSplash stays false.
    o.noSplash = o.gui && parser.Found("N");
    return o;
}

} // namespace korvalin
