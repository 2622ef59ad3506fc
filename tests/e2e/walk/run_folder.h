#ifndef KORVALIN_TESTS_E2E_WALK_RUN_FOLDER_H
#define KORVALIN_TESTS_E2E_WALK_RUN_FOLDER_H

// What the window runs share around the program itself: the run folder as
// scripts/run lays it out, on a field the test writes, and the runs' main().

#include "app/korvalin_app.h"

#include <gtest/gtest.h>

#include <wx/debug.h>
#include <wx/string.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace korvalin::test {

// The shipped simulation configuration at the given clock scale, the FPGA
// image, fonts, pictures, protocols and serial number, and the field layout
// the test gives (field/line.ini).
inline void LayOutRunFolderWithField(const std::filesystem::path& dir, int clockScale, const std::string& field)
{
    namespace fs = std::filesystem;
    const fs::path src = KORVALIN_SOURCE_DIR;
    const fs::path bin = KORVALIN_BINARY_DIR;
    std::ifstream in(src / "config/korvalin-sim.ini");
    std::stringstream config;
    config << in.rdbuf();
    const std::string text =
        std::regex_replace(config.str(), std::regex("ClockScale=\\d+"), "ClockScale=" + std::to_string(clockScale));
    std::ofstream(dir / "korvalin-sim.ini") << text;
    fs::create_directories(dir / "share/data");
    fs::copy_file(KORVALIN_SIM_FPGA_IMAGE, dir / "share/data/fpga_k7.rbf");
    if (fs::exists(bin / "share/data/font.rgb"))
        fs::copy_file(bin / "share/data/font.rgb", dir / "share/data/font.rgb");
    if (fs::exists(bin / "share/ui_images"))
        fs::copy(bin / "share/ui_images", dir / "share/ui_images", fs::copy_options::recursive);
    fs::copy(src / "config/protocols", dir / "protocols", fs::copy_options::recursive);
    fs::create_directories(dir / "instrument");
    fs::copy_file(src / "config/instrument/serial_number", dir / "instrument/serial_number");
    fs::create_directories(dir / "field");
    std::ofstream(dir / "field/line.ini") << field;
}

// As in the program: an assertion must not stop the instrument (here: a
// modal assert dialog would hold the start-up); it is printed instead.
inline int RunWindowTests(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg) {
        std::fprintf(stderr, "wx assertion %s:%d %s: %s %s\n", file.utf8_str().data(), line,
                     func.utf8_str().data(), cond.utf8_str().data(), msg.utf8_str().data());
    });
    SetCharacterLocale();
    return RUN_ALL_TESTS();
}

} // namespace korvalin::test

#endif
