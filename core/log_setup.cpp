#include "core/log_setup.h"

#include <wx/log.h>

namespace korvalin {

std::vector<std::string> ParseTraceMasks(const std::string& list)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : list + ",") {
        if (c == ',' || c == ';' || c == ' ' || c == '\t') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    return out;
}

void ApplyLogOptions(const LogOptions& options)
{
    wxLog::ClearTraceMasks();
    for (const std::string& mask : options.traceMasks)
        wxLog::AddTraceMask(wxString::FromUTF8(mask.c_str()));
    if (!options.traceMasks.empty())
        wxLog::SetLogLevel(wxLOG_Trace);
    else if (options.verbose)
        wxLog::SetLogLevel(wxLOG_Debug);
    else
        wxLog::SetLogLevel(wxLOG_Info);
}

} // namespace korvalin
