#ifndef KORVALIN_FUZZ_SCPI_FUZZ_ENV_H
#define KORVALIN_FUZZ_SCPI_FUZZ_ENV_H

// What the SCPI server's fuzz targets need before the first input: the
// windowing library's base, a configuration of their own in a temporary
// folder, and standard output silenced (the server traces every line).

#include "core/config.h"
#include "core/config_keys.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace korvalin::fuzz {

// The board information file's path in the target's folder; empty on failure.
inline std::string SetUpScpiFuzzing(const char* folder)
{
    wxInitialize();
    wxLog::EnableLogging(false);
    if (!std::freopen("/dev/null", "w", stdout))
        return std::string();
    const auto dir = std::filesystem::temp_directory_path() / folder;
    std::filesystem::create_directories(dir);
    const std::string info = (dir / "info").string();
    OpenConfig(wxString::FromUTF8((dir / "korvalin.ini").string()));
    WriteConfig(keys::kInstrumentBoardInfoFileName, wxString::FromUTF8(info));
    return info;
}

} // namespace korvalin::fuzz

#endif
