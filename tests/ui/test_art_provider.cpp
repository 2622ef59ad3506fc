// The art provider: which file each picture name loads, what it does with
// names it does not know and with files that are missing or broken, and the
// pictures the build drew for it.

#include "core/config.h"
#include "support/log_capture.h"
#include "ui/kit/art_mgr.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace korvalin;
using korvalin::test::LogCapture;

namespace {

// Every picture name, in the order the window's code knows them.
const char* const kIds[] = {
    "zelART_SPLASH_SCREEN", "zelART_EMPTY_CURSOR", "zelART_MAIN_MENU_CALIBRATION", "zelART_MAIN_MENU_DATAPOINT",
    "zelART_MAIN_MENU_ELECTRODES", "zelART_MAIN_MENU_ELECTRODES_MOVE", "zelART_MAIN_MENU_EQUIP_LIST",
    "zelART_MAIN_MENU_EQUIPMENT", "zelART_MAIN_MENU_GPS_GLOBE", "zelART_MAIN_MENU_INSTRUMENT",
    "zelART_MAIN_MENU_MEASURE", "zelART_MAIN_MENU_NETWORK", "zelART_MAIN_MENU_SYNC", "zelART_MAIN_MENU_OVERVIEW",
    "zelART_MAIN_MENU_TEMPLATE", "zelART_MAIN_MENU_POWER", "zelART_MAIN_MENU_PROGRESS",
    "zelART_MAIN_MENU_BOREHOLELOG", "zelART_MAIN_MENU_BOREHOLELOG_SETTINGS", "zelART_MAIN_MENU_BOREHOLELOG_CHART",
    "zelART_MAIN_MENU_PROJECTS", "zelART_MAIN_MENU_PROJ_LIST", "zelART_MAIN_MENU_RECEIVER",
    "zelART_MAIN_MENU_SAVE_LOAD_SETTINGS", "zelART_MAIN_MENU_REMOTE_CTRL", "zelART_MAIN_MENU_RES_BASIC",
    "zelART_MAIN_MENU_RES_IP", "zelART_MAIN_MENU_RES_PSEUDO", "zelART_MAIN_MENU_RES_VES",
    "zelART_MAIN_MENU_RES_RESIST", "zelART_MAIN_MENU_SCHEDULE", "zelART_MAIN_MENU_SETTINGS",
    "zelART_MAIN_MENU_SETTINGS_IP", "zelART_MAIN_MENU_SPREAD", "zelART_MAIN_MENU_START", "zelART_MAIN_MENU_STORAGE",
    "zelART_MAIN_MENU_SWITCH", "zelART_MAIN_MENU_TABLE", "zelART_MAIN_MENU_TRANSMITTER", "zelART_MAIN_MENU_VOLTMETER",
    "zelART_MAIN_MENU_WELCOME", "zelART_MAIN_MENU_WLAN", "zelART_MAIN_MENU_NO_ICON", "zelART_MAIN_MENU_LANGUAGE",
    "zelART_MISC_ARROW_DOWN", "zelART_MISC_ARROW_LEFT", "zelART_MISC_ARROW_RIGHT",
    "zelART_MISC_ARROW_RIGHT_GREEN_16x16", "zelART_MISC_ARROW_LEFT_RIGHT_16x16", "zelART_MISC_ARROW_UP_DOWN_16x16",
    "zelART_MISC_ARROW_UP", "zelART_MISC_DOC_SMALL_ACTIVE", "zelART_MISC_DOC_SMALL_CLOSED",
    "zelART_MISC_TEMPLATE_SMALL_CLOSED", "zelART_MISC_DOT_BLUE_16x16", "zelART_MISC_DOT_GREY_16x16",
    "zelART_USERSELECT_DOT_NOFOCUS_16x16", "zelART_USERSELECT_DOT_FOCUS_16x16", "zelART_MISC_FILE",
    "zelART_MISC_FOLDER_CLOSED_16x16", "zelART_MISC_FOLDER_CLOSED_32x32", "zelART_MISC_FOLDER_NORMAL_16x16",
    "zelART_MISC_FOLDER_NORMAL_32x32", "zelART_MISC_DIALOG_PAUSE_SYMBOL", "zelART_MISC_DIALOG_PLAY_SYMBOL",
    "zelART_MISC_PROJECT", "zelART_MISC_SIM_KEYBOARD", "zelART_MISC_TAB_BACK", "zelART_MISC_TAB_DOWN",
    "zelART_MISC_TAB_ROTATE_ARROW_LEFT_INACTIVE", "zelART_MISC_TAB_ROTATE_ARROW_LEFT",
    "zelART_MISC_TAB_ROTATE_ARROW_RIGHT_INACTIVE", "zelART_MISC_TAB_ROTATE_ARROW_RIGHT", "zelART_MISC_TAB_UP",
    "zelART_MISC_THUMBW_LEFT", "zelART_MISC_THUMBW_RIGHT", "zelART_MISC_THUMBW_KEYOK", "zelART_MISC_TREE_ARROW_DOWN",
    "zelART_MISC_TREE_ARROW_RIGHT", "zelART_MISC_WRONG_WAY_SIGN_16x16", "zelART_MISC_WARNING_ELECTR_DIALOG",
    "zelART_MISC_WARNING_GENERAL_DIALOG", "zelART_MISC_DIALOG_SIGN_QUESTION", "zelART_MISC_DIALOG_SIGN_WARNING_WHITE",
    "zelART_MISC_DIALOG_SIGN_WARNING_YELLOW", "zelART_MISC_WELCOMESCR_LOGO", "zelART_BOREHOLELOG_INFO",
    "zelART_BOREHOLELOG_WARNING", "zelART_BOREHOLELOG_NO_FLUID", "zelART_BOREHOLELOG_FLUID",
    "zelART_BOREHOLELOG_DONE", "zelART_STATUSBAR_BATTERY_1", "zelART_STATUSBAR_BATTERY_2",
    "zelART_STATUSBAR_BATTERY_3", "zelART_STATUSBAR_BATTERY_4", "zelART_STATUSBAR_BATTERY_5",
    "zelART_STATUSBAR_BATTERY_NOT_PRESENT", "zelART_STATUSBAR_BATTERY_AC", "zelART_STATUSBAR_BATTERYE_1",
    "zelART_STATUSBAR_BATTERYE_2", "zelART_STATUSBAR_BATTERYE_3", "zelART_STATUSBAR_BATTERYE_4",
    "zelART_STATUSBAR_BATTERYE_5", "zelART_STATUSBAR_BATTERYE_NOT_PRESENT", "zelART_STATUSBAR_BATTERYE_AC",
    "zelART_STATUSBAR_CLOCK", "zelART_STATUSBAR_GLOBE", "zelART_STATUSBAR_METER_1", "zelART_STATUSBAR_METER_2",
    "zelART_STATUSBAR_METER_3", "zelART_STATUSBAR_METER_4", "zelART_STATUSBAR_METER_5", "zelART_STATUSBAR_NETWORK",
    "zelART_STATUSBAR_SEPARATOR_4x32", "zelART_TAB_ICONS_CALIBRATION_DISABLED", "zelART_TAB_ICONS_CALIBRATION",
    "zelART_TAB_ICONS_DATAPOINT_DISABLED", "zelART_TAB_ICONS_DATAPOINT", "zelART_TAB_ICONS_ELECTRODES_DISABLED",
    "zelART_TAB_ICONS_ELECTRODES", "zelART_TAB_ICONS_ELECTRODES_MOVE_DISABLED", "zelART_TAB_ICONS_ELECTRODES_MOVE",
    "zelART_TAB_ICONS_EQUIP_LIST_DISABLED", "zelART_TAB_ICONS_EQUIP_LIST", "zelART_TAB_ICONS_EQUIPMENT_DISABLED",
    "zelART_TAB_ICONS_EQUIPMENT", "zelART_TAB_ICONS_GPS_GLOBE_DISABLED", "zelART_TAB_ICONS_GPS_GLOBE",
    "zelART_TAB_ICONS_INSTRUMENT_DISABLED", "zelART_TAB_ICONS_INSTRUMENT", "zelART_TAB_ICONS_MEASURE_DISABLED",
    "zelART_TAB_ICONS_MEASURE", "zelART_TAB_ICONS_NETWORK_DISABLED", "zelART_TAB_ICONS_NETWORK",
    "zelART_TAB_ICONS_SYNC_DISABLED", "zelART_TAB_ICONS_SYNC", "zelART_TAB_ICONS_LANGUAGE_DISABLED",
    "zelART_TAB_ICONS_LANGUAGE", "zelART_TAB_ICONS_OVERVIEW_DISABLED", "zelART_TAB_ICONS_OVERVIEW",
    "zelART_TAB_ICONS_TEMPLATE", "zelART_TAB_ICONS_POWER_DISABLED", "zelART_TAB_ICONS_POWER",
    "zelART_TAB_ICONS_PROGRESS_DISABLED", "zelART_TAB_ICONS_PROGRESS", "zelART_TAB_ICONS_BOREHOLELOG_DISABLED",
    "zelART_TAB_ICONS_BOREHOLELOG", "zelART_TAB_ICONS_BOREHOLELOG_SETTOMGS_DISABLED",
    "zelART_TAB_ICONS_BOREHOLELOG_SETTINGS", "zelART_TAB_ICONS_BOREHOLELOG_CHART_DISABLED",
    "zelART_TAB_ICONS_BOREHOLELOG_CHART", "zelART_TAB_ICONS_PROJECTS_DISABLED", "zelART_TAB_ICONS_PROJECTS",
    "zelART_TAB_ICONS_PROJ_LIST_DISABLED", "zelART_TAB_ICONS_PROJ_LIST", "zelART_TAB_ICONS_RECEIVER_DISABLED",
    "zelART_TAB_ICONS_RECEIVER", "zelART_TAB_ICONS_SAVE_LOAD_SETTINGS_DISABLED",
    "zelART_TAB_ICONS_SAVE_LOAD_SETTINGS", "zelART_TAB_ICONS_REMOTE_CTRL_DISABLED", "zelART_TAB_ICONS_REMOTE_CTRL",
    "zelART_TAB_ICONS_RES_BASIC_DISABLED", "zelART_TAB_ICONS_RES_BASIC", "zelART_TAB_ICONS_RES_IP_DISABLED",
    "zelART_TAB_ICONS_RES_IP", "zelART_TAB_ICONS_RES_PSEUDO_DISABLED", "zelART_TAB_ICONS_RES_PSEUDO",
    "zelART_TAB_ICONS_RES_VES", "zelART_TAB_ICONS_RES_RESIST_DISABLED", "zelART_TAB_ICONS_RES_RESIST",
    "zelART_TAB_ICONS_SCHEDULE_DISABLED", "zelART_TAB_ICONS_SCHEDULE", "zelART_TAB_ICONS_SETTINGS_DISABLED",
    "zelART_TAB_ICONS_SETTINGS", "zelART_TAB_ICONS_SETTINGS_IP_DISABLED", "zelART_TAB_ICONS_SETTINGS_IP",
    "zelART_TAB_ICONS_SPREAD_DISABLED", "zelART_TAB_ICONS_SPREAD", "zelART_TAB_ICONS_START",
    "zelART_TAB_ICONS_STORAGE_DISABLED", "zelART_TAB_ICONS_STORAGE", "zelART_TAB_ICONS_SWITCH_DISABLED",
    "zelART_TAB_ICONS_SWITCH", "zelART_TAB_ICONS_TABLE", "zelART_TAB_ICONS_TRANSMITTER_DISABLED",
    "zelART_TAB_ICONS_TRANSMITTER", "zelART_TAB_ICONS_WARNING_ELECTRICITY", "zelART_TAB_ICONS_VOLTMETER_DISABLED",
    "zelART_TAB_ICONS_VOLTMETER", "zelART_TAB_ICONS_WELCOME_DISABLED", "zelART_TAB_ICONS_WELCOME",
    "zelART_TAB_ICONS_WLAN_DISABLED", "zelART_TAB_ICONS_WLAN", "zelART_HELP_ACTIVE_GUIDANCE_BANNER",
    "zelART_HELP_ANNOTATION_ICON", "zelART_HELP_PLAY_BUTTON_ICON", "zelART_HELP_POWERLINE_FREQ_QR",
    "zelART_HELP_NQ2_RESOURCES_QR", "zelART_HELP_RES_STACK", "zelART_HELP_RES_IP100_PULSES",
    "zelART_HELP_RES_IP50_STACK", "zelART_HELP_IP_WINDOW", "zelART_HELP_FULL_WAVEFORM",
    "zelART_HELP_LOAD_VARIATION_MARGIN", "zelART_HELP_TDS_EQUATION1", "zelART_HELP_TDS_EQUATION2",
    "zelART_HELP_BOREHOLE_STEP_UP", "zelART_HELP_BOREHOLE_STEP_DOWN", "zelART_HELP_ELECTRODES",
    "zelART_HELP_CUSTOM_ELECTRODE_POSITION_EMAIL_QR", "zelART_HELP_RESISTIVITY_RESULTS_TABLE",
    "zelART_HELP_SPREAD_2X21", "zelART_HELP_SPREAD_2X24", "zelART_HELP_SPREAD_2X32_INCREASING",
    "zelART_HELP_SPREAD_2X32_MIRRORED", "zelART_HELP_SPREAD_4X12", "zelART_HELP_SPREAD_4X16",
    "zelART_HELP_SPREAD_4X21", "zelART_HELP_4X16_ROLL_ALONG_STATIONS", "zelART_HELP_ROLL_ALONG_OVERVIEW",
    "zelART_HELP_NEW_STATION_4X16_ENABLED_34", "zelART_HELP_NEW_STATION_4X16_EXCLUDED_34",
    "zelART_HELP_NEW_STATION_ROLL_FORWARD_VS_ROLL_BACKWARD", "zelART_HELP_DIRTY_CONNECTOR",
    "zelART_HELP_INTERCONNECT_DUSTCAPS", "zelART_HELP_GENERIC_LAYOUT", "zelART_HELP_GROUNDING_POINT",
    "zelART_HELP_1_CABLE_FORWARD", "zelART_HELP_2_CABLE_LAST", "zelART_HELP_3_CABLE_FIRST",
    "zelART_HELP_SHORT_NORMAL", "zelART_HELP_LONG_NORMAL", "zelART_HELP_LONG_LATERAL", "zelART_HELP_STATION_POSITION",
    "zelART_HELP_CONTACT_RESISTANCE_QR", "zelART_HELP_PRELOADED_SETTINGS_QR", "zelART_HELP_ERROR_MESSAGE_MAILOUT_QR",
    "zelART_HELP_UVB_SCAN_QR", "zelART_HELP_RECEIVER_DELAY_TIME", "zelART_HELP_RECEIVER_ACQ_TIME",
    "zelART_HELP_BATTERY_STATUS_ICONS", "zelART_HELP_GPS_STATUS_ICONS", "zelART_HELP_IP_MINIMUM_OFF_TIME",
    "zelART_HELP_IP_DELAY_TIME", "zelART_HELP_4X21_GENERAL", "zelART_HELP_GENERIC_4_CABLE",
    "zelART_HELP_GENERIC_2_CABLE", "zelART_HELP_NQ_EXTENDER", "zelART_HELP_VM4096C", "zelART_HELP_KORVALIN_VANE_520",
};

// The file a name loads, built from the naming rule and its exceptions:
// folder by prefix, the rest in lower case, a tab icon's _DISABLED as ".disabled".
std::string ExpectedFile(const std::string& id)
{
    // Whole names that the prefix rules below would get wrong or do not cover. For instance
    // zelART_STATUSBAR_BATTERY_AC would become battery_int_AC.png by the battery rule, while
    // zelART_STATUSBAR_CLOCK and zelART_SPLASH_SCREEN match no rule at all.
    static const std::map<std::string, std::string> exceptions = {
        {"zelART_SPLASH_SCREEN", "splash.png"},
        {"zelART_EMPTY_CURSOR", "emptycursor.png"},
        {"zelART_MAIN_MENU_ELECTRODES_MOVE", "Main_Menu_Icons/ves-navi_electrodes.png"},
        {"zelART_MISC_ARROW_LEFT_RIGHT_16x16", "Misc/settings_left_right_16x16.png"},
        {"zelART_MISC_ARROW_UP_DOWN_16x16", "Misc/settings_up_down_16x16.png"},
        {"zelART_USERSELECT_DOT_NOFOCUS_16x16", "Misc/dot_transp_16x16.png"},
        {"zelART_USERSELECT_DOT_FOCUS_16x16", "Misc/arrow_right.png"},
        {"zelART_MISC_TAB_ROTATE_ARROW_LEFT_INACTIVE", "Misc/tab_rotate_arrow_left.inactive.png"},
        {"zelART_MISC_TAB_ROTATE_ARROW_RIGHT_INACTIVE", "Misc/tab_rotate_arrow_right.inactive.png"},
        {"zelART_TAB_ICONS_ELECTRODES_MOVE_DISABLED", "Tab_Icons/ves-electrodes.disabled.png"},
        {"zelART_TAB_ICONS_ELECTRODES_MOVE", "Tab_Icons/ves-electrodes.png"},
        {"zelART_TAB_ICONS_BOREHOLELOG_SETTOMGS_DISABLED", "Tab_Icons/boreholelog_settings.disabled.png"},
        {"zelART_HELP_NQ2_RESOURCES_QR", "Help/korvalin_nq2_resources_qr.png"},
        {"zelART_HELP_RES_STACK", "Help/nq2_res_stack.png"},
        {"zelART_HELP_RES_IP100_PULSES", "Help/nq2_res_ip100_pulses.png"},
        {"zelART_HELP_RES_IP50_STACK", "Help/nq2_res_ip50_stack.png"},
        {"zelART_HELP_SPREAD_2X32_INCREASING", "Help/spread_2x32increasing.png"},
        {"zelART_HELP_SPREAD_2X32_MIRRORED", "Help/spread_2x32mirrored.png"},
        {"zelART_HELP_4X16_ROLL_ALONG_STATIONS", "Help/4x16_roll-along-stations.png"},
        {"zelART_HELP_ROLL_ALONG_OVERVIEW", "Help/roll-along_overview.png"},
        {"zelART_HELP_NEW_STATION_ROLL_FORWARD_VS_ROLL_BACKWARD", "Help/new_station_roll-forward_vs_roll-backward.png"},
        {"zelART_HELP_ERROR_MESSAGE_MAILOUT_QR", "Help/nq_error_meassage_mailout_qr.png"},
        {"zelART_HELP_4X21_GENERAL", "Help/4x21general.png"},
        {"zelART_HELP_GENERIC_4_CABLE", "Help/generic4cable.png"},
        {"zelART_HELP_GENERIC_2_CABLE", "Help/generic2cable.png"},
        {"zelART_STATUSBAR_BATTERY_NOT_PRESENT", "Statusbar/battery_int_not_present.png"},
        {"zelART_STATUSBAR_BATTERY_AC", "Statusbar/battery_int_charging.png"},
        {"zelART_STATUSBAR_BATTERYE_NOT_PRESENT", "Statusbar/battery_ext_not_present.png"},
        {"zelART_STATUSBAR_BATTERYE_AC", "Statusbar/battery_ext_powersupply.png"},
        {"zelART_STATUSBAR_CLOCK", "Statusbar/clock.png"},
        {"zelART_STATUSBAR_GLOBE", "Statusbar/globe.png"},
        {"zelART_STATUSBAR_NETWORK", "Statusbar/network.png"},
        {"zelART_STATUSBAR_SEPARATOR_4x32", "Statusbar/separator_4x32.png"},
    };
    // The exceptions must be looked up before any prefix rule, since most of them also start with
    // a prefix that a rule below accepts.
    if (auto it = exceptions.find(id); it != exceptions.end())
        return it->second;
    // Takes its text by value and changes the copy. The characters pass through unsigned char
    // because std::tolower is undefined for negative values.
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    // Cuts the prefix off by its length alone, without comparing it, so it is to be called after
    // starts has confirmed the same prefix.
    auto after = [&](const std::string& prefix) { return id.substr(prefix.size()); };
    // rfind with position 0 can match at the very start and nowhere else, which makes it a prefix
    // test without a search through the whole name.
    auto starts = [&](const std::string& prefix) { return id.rfind(prefix, 0) == 0; };
    // The trailing underscore keeps the kinds apart: BATTERY_ does not match a BATTERYE_ name.
    // What follows the prefix is used as it stands, without lower(), so
    // zelART_STATUSBAR_BATTERYE_3 gives Statusbar/battery_ext_3.png and zelART_STATUSBAR_METER_2
    // gives Statusbar/meter_2.png.
    for (const char* kind : {"BATTERY_", "BATTERYE_", "METER_"}) {
        const std::string prefix = std::string("zelART_STATUSBAR_") + kind;
        if (starts(prefix)) {
            const std::string n = after(prefix);
            if (std::string(kind) == "METER_")
                return "Statusbar/meter_" + n + ".png";
            return std::string("Statusbar/battery_") + (std::string(kind) == "BATTERY_" ? "int_" : "ext_") + n + ".png";
        }
    }
    if (starts("zelART_MAIN_MENU_"))
        return "Main_Menu_Icons/" + lower(after("zelART_MAIN_MENU_")) + ".png";
    // These pictures lie in the Misc folder under a longer stem: zelART_BOREHOLELOG_NO_FLUID
    // becomes Misc/borehole_level_check_no_fluid.png.
    if (starts("zelART_BOREHOLELOG_"))
        return "Misc/borehole_level_check_" + lower(after("zelART_BOREHOLELOG_")) + ".png";
    if (starts("zelART_MISC_"))
        return "Misc/" + lower(after("zelART_MISC_")) + ".png";
    if (starts("zelART_USERSELECT_"))
        return "Misc/" + lower(after("zelART_USERSELECT_")) + ".png";
    if (starts("zelART_HELP_"))
        return "Help/" + lower(after("zelART_HELP_")) + ".png";
    if (starts("zelART_TAB_ICONS_")) {
        std::string rest = after("zelART_TAB_ICONS_");
        const std::string disabled = "_DISABLED";
        // The length test comes first because the subtraction in compare would wrap around for a
        // rest shorter than the suffix. Example: RES_IP_DISABLED has 15 characters and the suffix
        // 9, so the first 6 remain and the file is Tab_Icons/res_ip.disabled.png.
        if (rest.size() > disabled.size() && rest.compare(rest.size() - disabled.size(), disabled.size(), disabled) == 0)
            return "Tab_Icons/" + lower(rest.substr(0, rest.size() - disabled.size())) + ".disabled.png";
        return "Tab_Icons/" + lower(rest) + ".png";
    }
    // A name added to kIds without a matching rule or exception ends here: the test is marked as
    // failed, and the empty result lets the caller run on.
    ADD_FAILURE() << "no rule for " << id;
    return {};
}

// Width and height from a PNG file's header (its IHDR chunk); 0 x 0 when it is not one.
std::pair<int, int> PngSize(const std::string& path)
{
    // Reads the first 24 bytes and decodes no picture: 8 of signature, 4 of chunk length, 4 of
    // chunk type, then width and height with 4 each. A missing file or one shorter than that fails
    // the read and gives 0 x 0.
    std::ifstream in(path, std::ios::binary);
    unsigned char h[24] = {};
    if (!in.read(reinterpret_cast<char*>(h), sizeof h))
        return {0, 0};
    static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The chunk type stands at offset 12, after the signature and the chunk's length. PNG requires
    // IHDR to be the first chunk, so any other type there means the size fields cannot be trusted
    // to be where they are read.
    if (!std::equal(sig, sig + 8, h) || std::string(reinterpret_cast<char*>(h + 12), 4) != "IHDR")
        return {0, 0};
    // PNG stores its numbers with the highest byte first, whatever the machine's own order. The
    // bytes 0, 0, 2, 128 give 2 * 256 + 128 = 640.
    auto be32 = [&](int at) { return int(h[at]) << 24 | int(h[at + 1]) << 16 | int(h[at + 2]) << 8 | int(h[at + 3]); };
    return {be32(16), be32(20)};
}

bool HaveGui()
{
    // The pointer is tested first because a process without an application object has wxTheApp
    // null; a console application exists but answers false to IsGUI.
    return wxTheApp && wxTheApp->IsGUI();
}

void EnsurePngHandler()
{
    // Handlers are a list global to the library, so the lookup keeps a second test from adding PNG
    // again. The library takes ownership of the new handler and deletes it.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
}

// Makes CreateBitmap callable from a test. The call then reaches this one provider directly, past
// the library's provider chain and its bitmap cache, so each request really runs the code under
// test.
class ProbeProvider : public ZelArtProvider {
public:
    using ZelArtProvider::CreateBitmap;
};

std::string MakeTempDir(const char* what)
{
    // mkdtemp replaces the six X in place, so the template has to be a writable string. The
    // pointer it returns points into that string; the conversion to std::string on return copies
    // the name before tmpl goes. On failure the test is marked as failed and the name is empty.
    std::string tmpl = std::string("/tmp/korvalin_") + what + "_XXXXXX";
    const char* d = ::mkdtemp(tmpl.data());
    EXPECT_NE(d, nullptr);
    return d ? d : "";
}

void WritePng(const std::string& path, int w, int h)
{
    // Only the last folder level is created, which is enough because a rule's file has at most one
    // folder below the test's own. The result of mkdir is ignored: for the second file of a folder
    // it fails because the folder is already there.
    const std::string dir = path.substr(0, path.rfind('/'));
    ::mkdir(dir.c_str(), 0755);
    wxImage image(w, h);
    // One plain colour is enough, as the tests that use these files tell them apart by width and
    // not by content.
    image.SetRGB(wxRect(0, 0, w, h), 10, 200, 30);
    // Saving needs the PNG handler, so EnsurePngHandler must have run. A failed ASSERT leaves this
    // helper but not the test that called it; the test goes on with the file missing.
    ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) << path;
}

// A configuration naming an images folder; the folder and the file go at the end.
class ArtProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping before anything is created leaves m_config empty, and TearDown relies on that.
        if (!HaveGui())
            GTEST_SKIP() << "no display";
        EnsurePngHandler();
        m_dir = MakeTempDir("art");
        // The configuration file lies beside the images folder rather than in it, so it has to be
        // removed separately at the end.
        m_config = m_dir + ".ini";
        OpenConfig(wxString::FromUTF8(m_config));
    }
    void TearDown() override
    {
        // TearDown also runs after a skip in SetUp. With no configuration opened and no folder
        // made, there is nothing to undo.
        if (m_config.empty())
            return;
        // Closed first, so that the configuration is no longer in use when its file is deleted.
        CloseConfig();
        std::remove(m_config.c_str());
        std::filesystem::remove_all(m_dir);
    }
    // Call this before building a provider: the constructor is what takes up the folder, as the
    // trailing slash test and the missing folder test below show. A provider that already exists
    // should not be expected to follow a later change.
    void UseFolder(const std::string& dir) { WriteConfigText("/UI/ImagesDirPath", wxString::FromUTF8(dir)); }

    // Each file the rule names, as a picture whose width tells it apart.
    std::map<std::string, int> WriteDistinctFiles()
    {
        // Maps each file to the width of its picture, so that a loaded bitmap's width says which
        // file it came from. Tests get the map back to look up the width they should see.
        std::map<std::string, int> widthOf;
        for (const char* id : kIds) {
            const std::string file = ExpectedFile(id);
            // Two names can share a file, as zelART_MISC_ARROW_RIGHT and
            // zelART_USERSELECT_DOT_FOCUS_16x16 do with Misc/arrow_right.png. Without this check
            // the second name would overwrite the picture with a new width.
            if (widthOf.count(file))
                continue;
            // Taken before the file is entered, so the widths run from 1 without gaps: splash.png
            // is 1 wide, emptycursor.png 2, Main_Menu_Icons/calibration.png 3.
            const int w = int(widthOf.size()) + 1;
            widthOf[file] = w;
            WritePng(m_dir + "/" + file, w, 3);
        }
        return widthOf;
    }

    // The images folder, written without a trailing slash; the tests add the separator themselves.
    std::string m_dir;
    // Path of the configuration file. Empty means that SetUp skipped.
    std::string m_config;
};

// Writes a picture of its own width for each file and then loads every name. If a name led to the
// wrong file, the picture would still load, but with the width of the other file.
TEST_F(ArtProviderTest, EveryNameLoadsTheFileTheRuleNames)
{
    const auto widthOf = WriteDistinctFiles();
    UseFolder(m_dir);
    ProbeProvider art;
    std::set<std::string> ids;
    for (const char* id : kIds) {
        ids.insert(id);
        const wxBitmap bmp = art.CreateBitmap(id, wxART_OTHER, wxDefaultSize);
        // Stops the test at the first null bitmap, because the size queries below need a valid
        // one.
        ASSERT_TRUE(bmp.IsOk()) << id;
        EXPECT_EQ(bmp.GetWidth(), widthOf.at(ExpectedFile(id))) << id << " -> " << ExpectedFile(id);
        EXPECT_EQ(bmp.GetHeight(), 3) << id;
    }
    // The set drops repeated names, so a name listed twice in kIds shows here as a smaller count.
    // Adding or removing a name means changing this number, and the next one too if the number of
    // files changes.
    EXPECT_EQ(ids.size(), 250u);
    EXPECT_EQ(widthOf.size(), 249u);  // one file serves two names
    // These two go through the constants of the provider's header instead of the strings in kIds,
    // and must meet in the same file.
    EXPECT_EQ(art.CreateBitmap(zelART_USERSELECT_DOT_FOCUS_16x16, wxART_OTHER, wxDefaultSize).GetWidth(),
              widthOf.at("Misc/arrow_right.png"));
    EXPECT_EQ(art.CreateBitmap(zelART_MISC_ARROW_RIGHT, wxART_OTHER, wxDefaultSize).GetWidth(),
              widthOf.at("Misc/arrow_right.png"));
}

// Checks that names are matched whole and exactly. A miss has to yield a null bitmap and one error
// line that repeats the name as it was asked for.
TEST_F(ArtProviderTest, UnknownNamesPrintOneLineAndGiveTheNullBitmap)
{
    WriteDistinctFiles();
    UseFolder(m_dir);
    ProbeProvider art;
    // Mostly near misses of known names: disabled forms of icons that have none, a capital X in
    // the size, lower case letters, a known name cut short, and one with a blank at its end. The
    // last entry is the empty name.
    const char* const unknown[] = {
        "zelART_TAB_ICONS_BOREHOLELOG_SETTINGS_DISABLED",
        "zelART_TAB_ICONS_TEMPLATE_DISABLED",
        "zelART_TAB_ICONS_RES_VES_DISABLED",
        "zelART_TAB_ICONS_START_DISABLED",
        "zelART_TAB_ICONS_TABLE_DISABLED",
        "zelART_TAB_ICONS_WARNING_ELECTRICITY_DISABLED",
        "zelART_MISC_ARROW_RIGHT_GREEN_16X16",
        "zelART_STATUSBAR_SEPARATOR_4X32",
        "zelART_help_spread_2x21",
        "zelART_DESIGN_VIEW_UNDER_CONSTRUCTION",
        "zelART_MISC_ARROW",
        "zelART_MISC_ARROW_UP ",
        "",
    };
    for (const char* id : unknown) {
        // A new capture for each name, so that the count of one line below refers to this request
        // alone.
        LogCapture log(std::vector<std::string>{});
        const wxBitmap bmp = art.CreateBitmap(id, wxART_OTHER, wxDefaultSize);
        const std::vector<LogCapture::Line> said = log.Records();
        // An ASSERT, because said[0] is read right after it and must exist.
        ASSERT_EQ(said.size(), 1u) << log.Text();
        EXPECT_EQ(said[0].text, std::string("art_mgr: can not find art_id=") + id);
        EXPECT_EQ(said[0].level, wxLOG_Error);
        EXPECT_FALSE(bmp.IsOk()) << id;
    }
    // The right spelling of the disabled borehole-settings icon is found.
    EXPECT_TRUE(art.CreateBitmap("zelART_TAB_ICONS_BOREHOLELOG_SETTOMGS_DISABLED", wxART_OTHER, wxDefaultSize).IsOk());
}

// Asks for one picture with every pairing of four clients and five sizes, 20 requests in all. Each
// must return the file's own pixels count of w x 3, neither scaled to the wished size nor refused.
TEST_F(ArtProviderTest, ClientAndSizeAreIgnored)
{
    const auto widthOf = WriteDistinctFiles();
    UseFolder(m_dir);
    ProbeProvider art;
    const int w = widthOf.at("Help/spread_2x21.png");
    const wxArtClient clients[] = {wxART_OTHER, wxART_MENU, wxART_TOOLBAR, "anything"};
    // Includes the default, the picture's true size, larger sizes and one that is narrower but
    // taller, so that scaling in either direction would show.
    const wxSize sizes[] = {wxDefaultSize, wxSize(16, 16), wxSize(640, 480), wxSize(w, 3), wxSize(1, 99)};
    for (const auto& client : clients)
        for (const auto& size : sizes) {
            const wxBitmap bmp = art.CreateBitmap(zelART_HELP_SPREAD_2X21, client, size);
            EXPECT_EQ(bmp.GetSize(), wxSize(w, 3)) << client << " " << size.x << "x" << size.y;
        }
}

TEST_F(ArtProviderTest, TheFolderIsTheSameWithAndWithoutTrailingSlash)
{
    const auto widthOf = WriteDistinctFiles();
    for (const std::string& configured : {m_dir, m_dir + "/"}) {
        UseFolder(configured);
        // The capture has to exist before the provider, since the constructor reports the folder
        // it uses.
        LogCapture log({"ZelArt"});
        ProbeProvider art;
        // Both spellings must end up with exactly one slash: the missing one is added, and the
        // next check makes sure that one already there is not doubled.
        EXPECT_TRUE(log.Contains("m_imageDirPath = " + m_dir + "/")) << configured;
        EXPECT_FALSE(log.Contains(m_dir + "//")) << configured;
        EXPECT_EQ(art.CreateBitmap(zelART_MISC_TREE_ARROW_DOWN, wxART_OTHER, wxDefaultSize).GetWidth(),
                  widthOf.at("Misc/tree_arrow_down.png"));
    }
}

TEST_F(ArtProviderTest, ThePushedProviderAnswersTheLibrarysRequests)
{
    const auto widthOf = WriteDistinctFiles();
    UseFolder(m_dir);
    // The library takes ownership of the pushed provider and asks it before those already there.
    // It must not be deleted here.
    wxArtProvider::Push(new ZelArtProvider);
    const wxBitmap mine = wxArtProvider::GetBitmap(zelART_STATUSBAR_CLOCK, wxART_OTHER);
    // A name that is not ours goes on to the library's own providers.
    const wxBitmap theirs = wxArtProvider::GetBitmap(wxART_GO_UP, wxART_OTHER, wxSize(16, 16));
    // Pop removes and deletes the provider. It comes before the checks so that the global chain is
    // back as it was; the two bitmaps hold their own data and stay valid.
    wxArtProvider::Pop();
    EXPECT_EQ(mine.GetSize(), wxSize(widthOf.at("Statusbar/clock.png"), 3));
    EXPECT_TRUE(theirs.IsOk());
}

TEST_F(ArtProviderTest, ABrokenOrMissingFileGivesAnEmptyPictureAndOneLineWithoutABox)
{
    WriteDistinctFiles();
    {
        // The inner block closes the stream, which puts the bytes into the file before the
        // provider reads it. Truncating drops the good picture that WriteDistinctFiles left there.
        std::ofstream broken(m_dir + "/Misc/arrow_right.png", std::ios::binary | std::ios::trunc);
        // The eight signature bytes are correct and the text after them is no PNG chunk. The file
        // therefore passes for a PNG by its start and fails in decoding, a different path from the
        // missing file below.
        broken << "\x89PNG\r\n\x1a\n not a picture";
    }
    // The second case: the name is known, but its file is gone.
    std::remove((m_dir + "/Statusbar/globe.png").c_str());
    UseFolder(m_dir);
    ProbeProvider art;
    struct Case {
        const char* id;
        const char* file;
    };
    for (const Case& c : {Case{zelART_MISC_ARROW_RIGHT, "Misc/arrow_right.png"},
                          Case{zelART_STATUSBAR_GLOBE, "Statusbar/globe.png"}}) {
        LogCapture log(std::vector<std::string>{});
        const wxBitmap bmp = art.CreateBitmap(c.id, wxART_OTHER, wxDefaultSize);
        EXPECT_FALSE(bmp.IsOk()) << c.id;
        // One line, the provider's own with the file's name: the library's
        // report of the bad file stays unsaid (in a window whose log were the
        // library's own, that would be a modal box at idle time).
        const std::vector<LogCapture::Line> said = log.Records();
        // Exactly one line also rules out a second report from the library's image code. The check
        // guards the access to said[0] as well.
        ASSERT_EQ(said.size(), 1u) << log.Text();
        EXPECT_NE(said[0].text.find(c.file), std::string::npos) << said[0].text;
        EXPECT_EQ(said[0].component, "ui/kit/art_mgr");
        // Runs the idle handling at which a log window would come up, so that the next check sees
        // it if there is one.
        wxTheApp->ProcessIdle();
        EXPECT_TRUE(wxTopLevelWindows.IsEmpty());
    }
}

// The threadsafe style starts the test program anew for the child, which therefore begins without
// the parent's application and reads the changed environment from its start. A plain TEST is used
// because the fixture would skip in a child that has no display.
TEST(ArtProviderFolder, AMissingFolderStopsTheProgramWithItsName)
{
    // The child runs without the GUI, where the library's fatal report goes to
    // standard error instead of a box.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* display = std::getenv("DISPLAY");
    // Copied at once, since the pointer from getenv need not stay valid after unsetenv.
    const std::string saved = display ? display : "";
    ::unsetenv("DISPLAY");
    // The block runs in the child, so the configuration opened there does not touch the parent's.
    // The pattern expects the path with the slash that the provider adds, and the escaped dot
    // stands for a real full stop.
    EXPECT_DEATH(
        {
            OpenConfig("/tmp/korvalin_art_missing_folder.ini");
            WriteConfigText("/UI/ImagesDirPath", "/tmp/korvalin_no_such_images");
            ZelArtProvider art;
        },
        "UI Images directory \"/tmp/korvalin_no_such_images/\"does not exist\\. Check UI/ImagesDirPath in configuration");
    // Restored only if it was set before: an empty DISPLAY is not the same as none, and later
    // tests share this environment.
    if (display)
        ::setenv("DISPLAY", saved.c_str(), 1);
    // Removed here by the parent, because the child ends inside the block and has no chance to
    // clean up after itself.
    std::remove("/tmp/korvalin_art_missing_folder.ini");
}

// ------------------------------------------------------------------ the drawn set

// The sizes the window's image lists and fixed layouts need.
std::pair<int, int> RequiredSize(const std::string& id, const std::string& file)
{
    // The rules are tried from top to bottom and the first match decides. The name is used for
    // nearly all of them; the file matters where a name does not tell the size.
    auto has = [&](const char* s) { return id.find(s) != std::string::npos; };
    auto starts = [&](const char* s) { return id.rfind(s, 0) == 0; };
    if (id == "zelART_SPLASH_SCREEN")
        return {640, 480};
    if (id == "zelART_HELP_ACTIVE_GUIDANCE_BANNER")
        return {585, 45};
    if (starts("zelART_MAIN_MENU_"))
        return {32, 32};
    if (starts("zelART_MISC_TREE_ARROW_"))
        return {22, 22};
    if (has("_32x32"))
        return {32, 32};
    // The file test catches zelART_MISC_ARROW_RIGHT, whose name gives no size but whose picture is
    // shared with a _16x16 name.
    if (has("_16x16") || id == "zelART_MISC_ARROW_UP" || id == "zelART_MISC_ARROW_DOWN" ||
        file == "Misc/arrow_right.png")
        return {16, 16};
    // Without an underscore at its end the prefix covers both BATTERY_ and BATTERYE_ names,
    // including the AC and NOT_PRESENT pictures.
    if (starts("zelART_STATUSBAR_BATTERY"))
        return {44, 32};
    if (starts("zelART_STATUSBAR_METER_"))
        return {21, 32};
    if (id == "zelART_STATUSBAR_SEPARATOR_4x32")
        return {4, 32};
    // Means that no size is required here, as for most help pictures. Tab icons end here too;
    // their 32 x 32 is checked in a test of their own.
    return {0, 0};
}

// Looks at the pictures in the build folder, not at files the test writes, so the image set must
// have been built before these tests run.
class DrawnImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveGui())
            GTEST_SKIP() << "no display";
        EnsurePngHandler();
    }
    static std::string PathOf(const std::string& file)
    {
        return std::string(KORVALIN_BINARY_DIR) + "/share/ui_images/" + file;
    }
    static wxImage Load(const std::string& file)
    {
        // A failed load marks the test as failed but still returns the image, which is then not
        // OK. Callers have to check that before they touch its pixels.
        wxImage image;
        EXPECT_TRUE(image.LoadFile(wxString::FromUTF8(PathOf(file)), wxBITMAP_TYPE_PNG)) << file;
        return image;
    }
};

// How many different pixels (colour and opacity) the picture has, and whether any shows.
std::pair<size_t, bool> Looks(const wxImage& image)
{
    const int n = image.GetWidth() * image.GetHeight();
    const unsigned char* rgb = image.GetData();
    const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    std::set<long> values;
    bool visible = false;
    for (int i = 0; i < n; ++i) {
        // A picture without an alpha channel counts as fully opaque.
        const int a = alpha ? alpha[i] : 255;
        visible = visible || a > 0;
        // Packs a pixel into one number, with red on top and opacity in the lowest byte: opaque
        // red (255, 0, 0, 255) becomes 0xFF0000FF. Red is widened to long first because 255 << 24
        // does not fit a 32-bit int.
        values.insert(long(rgb[3 * i]) << 24 | rgb[3 * i + 1] << 16 | rgb[3 * i + 2] << 8 | a);
    }
    // The count includes the hidden colours of transparent pixels, so it alone does not prove that
    // something shows. That is why the visible flag goes with it.
    return {values.size(), visible};
}

TEST_F(DrawnImages, EveryNamedFileExistsAtItsSizeAndShowsSomething)
{
    for (const char* id : kIds) {
        const std::string file = ExpectedFile(id);
        const auto size = PngSize(PathOf(file));
        // PngSize gives 0 x 0 for a missing file as well as for a wrong one, so this one check
        // covers both and ends the test before the picture is loaded.
        ASSERT_GT(size.first, 0) << file << " is missing or not a PNG";
        const auto need = RequiredSize(id, file);
        if (need.first) {
            EXPECT_EQ(size, need) << id << " " << file;
        }
        // Nothing is larger than the screen.
        EXPECT_LE(size.first, 640) << file;
        EXPECT_LE(size.second, 480) << file;
        const wxImage image = Load(file);
        ASSERT_TRUE(image.IsOk()) << file;
        // Compares the decoded picture with the header, so a file whose header is fine but whose
        // pixels do not load properly is noticed.
        EXPECT_EQ(std::make_pair(image.GetWidth(), image.GetHeight()), size) << file;
        const auto [values, visible] = Looks(image);
        // The one name for which the rule is turned round: every pixel must be fully transparent.
        if (std::string(id) == "zelART_EMPTY_CURSOR") {
            EXPECT_FALSE(visible) << "the cursor must not show";
        } else {
            // At least two different pixel values are needed, since a visible area of a single
            // colour would be as good as blank.
            EXPECT_TRUE(visible && values >= 2) << file << " is blank";
        }
    }
}

TEST_F(DrawnImages, TabIconsAreDistinctAndTheirDisabledFormsGrey)
{
    std::map<std::string, std::string> seen;  // pixels -> file
    for (const char* id : kIds) {
        const std::string file = ExpectedFile(id);
        if (file.rfind("Tab_Icons/", 0) != 0)
            continue;
        const wxImage image = Load(file);
        ASSERT_TRUE(image.IsOk());
        EXPECT_EQ(image.GetSize(), wxSize(32, 32)) << file;
        // The length is passed explicitly because pixel data may contain zero bytes, which would
        // otherwise end the string early.
        const std::string key(reinterpret_cast<const char*>(image.GetData()), 3 * 32 * 32);
        const std::string alpha = image.HasAlpha() ? std::string(reinterpret_cast<const char*>(image.GetAlpha()), 32 * 32) : "";
        // emplace leaves an existing entry alone, so when the pixels are already known, it->second
        // names the earlier file that looks the same.
        auto [it, fresh] = seen.emplace(key + alpha, file);
        EXPECT_TRUE(fresh) << file << " looks like " << it->second;
        const bool disabled = file.find(".disabled.png") != std::string::npos;
        bool grey = true;
        for (int i = 0; i < 32 * 32; ++i) {
            const unsigned char* p = image.GetData() + 3 * i;
            // Grey means equal red, green and blue. Fully transparent pixels are left out, as
            // their stored colour cannot be seen.
            if ((!image.HasAlpha() || image.GetAlpha()[i] > 0) && !(p[0] == p[1] && p[1] == p[2]))
                grey = false;
        }
        // Works in both directions: a disabled icon must have no coloured pixel that shows, and an
        // enabled one must have at least one.
        EXPECT_EQ(grey, disabled) << file;
    }
}

TEST_F(DrawnImages, TheTopPanelPiecesFitItsHeight)
{
    // This test reads just the file headers through PngSize; a missing file gives 0 x 0 and fails
    // the equality and minimum checks.
    const auto back = PngSize(PathOf("Misc/tab_back.png"));
    EXPECT_EQ(back.second, 50);
    EXPECT_GE(back.first, 640);
    const auto up = PngSize(PathOf("Misc/tab_up.png"));
    // The raised and the lowered tab must have the same size, so that one can take the other's
    // place without moving anything.
    EXPECT_EQ(up, PngSize(PathOf("Misc/tab_down.png")));
    EXPECT_LE(up.second, 50);
    // A tab icon sits on its tab 11 pixels in and 8 down.
    EXPECT_GE(up.first, 11 + 32);
    // With the 9 added, the arrow may be at most 41 pixels high to stay within the panel's 50. The
    // next check carries that limit over to the inactive left arrow.
    EXPECT_LE(PngSize(PathOf("Misc/tab_rotate_arrow_left.png")).second + 9, 50);
    EXPECT_EQ(PngSize(PathOf("Misc/tab_rotate_arrow_left.png")), PngSize(PathOf("Misc/tab_rotate_arrow_left.inactive.png")));
    // The two halves must match in width and height, so the limit of 32 below holds for both
    // although it is tested on the left one.
    EXPECT_EQ(PngSize(PathOf("Misc/thumbw_left.png")), PngSize(PathOf("Misc/thumbw_right.png")));
    EXPECT_LE(PngSize(PathOf("Misc/thumbw_left.png")).second, 32);
}

} // namespace
