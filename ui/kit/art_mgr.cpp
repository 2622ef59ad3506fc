/*
 * Finds a picture by its art id in a fixed table and loads the file named there. The constructor
 * settles the images folder once, from the configuration, and stores it with a closing separator.
 * CreateBitmap, which the toolkit calls when a picture is wanted, reads only that folder and the
 * table, so it depends on the constructor having finished. No picture file is opened before its
 * picture is asked for, so a missing one shows in the log at its first use and not at start-up.
 * Each failed request writes one error line and returns a bitmap that is not OK.
 */
#include "ui/kit/art_mgr.h"

#include "core/config_keys.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>

#include <cstdio>
#include <cstring>

#undef wxLOG_COMPONENT
// wx/log.h gives this macro a default value, hence the #undef before it. The log macros read it
// where they are expanded, so setting it after the includes labels the messages written below with
// this component, and their level or target can then be chosen by that name.
#define wxLOG_COMPONENT "ui/kit/art_mgr"

namespace {

// One row ties an id to its file. Both members point at string literals, which live as long as the
// program, so nothing here is copied or freed. The file name cannot be worked out from the id:
// zelART_MISC_ARROW_UP_DOWN_16x16, for example, is drawn from Misc/settings_up_down_16x16.png. A
// new picture therefore needs a row of its own.
struct ArtRow {
    // Compared byte for byte with the id asked for, so it has to be spelt exactly as the asking
    // code spells it, upper and lower case included.
    const char* id;
    // Written with forward slashes and without a leading one, because it is appended as it stands
    // to a folder that already ends in a separator. Two ids may share a file:
    // zelART_MISC_ARROW_RIGHT and zelART_USERSELECT_DOT_FOCUS_16x16 both give
    // Misc/arrow_right.png, so a change to that picture shows in both places.
    const char* file;  // relative to the images folder
};

// Searched in this order; the first row with the id wins. scripts/make-ui-images
// reads these rows to draw every file they name.
const ArtRow kArtTable[] = {
    {"zelART_SPLASH_SCREEN", "splash.png"},
    {"zelART_EMPTY_CURSOR", "emptycursor.png"},
    {"zelART_MAIN_MENU_CALIBRATION", "Main_Menu_Icons/calibration.png"},
    {"zelART_MAIN_MENU_DATAPOINT", "Main_Menu_Icons/datapoint.png"},
    {"zelART_MAIN_MENU_ELECTRODES", "Main_Menu_Icons/electrodes.png"},
    {"zelART_MAIN_MENU_ELECTRODES_MOVE", "Main_Menu_Icons/ves-navi_electrodes.png"},
    {"zelART_MAIN_MENU_EQUIP_LIST", "Main_Menu_Icons/equip_list.png"},
    {"zelART_MAIN_MENU_EQUIPMENT", "Main_Menu_Icons/equipment.png"},
    {"zelART_MAIN_MENU_GPS_GLOBE", "Main_Menu_Icons/gps_globe.png"},
    {"zelART_MAIN_MENU_INSTRUMENT", "Main_Menu_Icons/instrument.png"},
    {"zelART_MAIN_MENU_MEASURE", "Main_Menu_Icons/measure.png"},
    {"zelART_MAIN_MENU_NETWORK", "Main_Menu_Icons/network.png"},
    {"zelART_MAIN_MENU_SYNC", "Main_Menu_Icons/sync.png"},
    {"zelART_MAIN_MENU_OVERVIEW", "Main_Menu_Icons/overview.png"},
    {"zelART_MAIN_MENU_TEMPLATE", "Main_Menu_Icons/template.png"},
    {"zelART_MAIN_MENU_POWER", "Main_Menu_Icons/power.png"},
    {"zelART_MAIN_MENU_PROGRESS", "Main_Menu_Icons/progress.png"},
    {"zelART_MAIN_MENU_BOREHOLELOG", "Main_Menu_Icons/boreholelog.png"},
    {"zelART_MAIN_MENU_BOREHOLELOG_SETTINGS", "Main_Menu_Icons/boreholelog_settings.png"},
    {"zelART_MAIN_MENU_BOREHOLELOG_CHART", "Main_Menu_Icons/boreholelog_chart.png"},
    {"zelART_MAIN_MENU_PROJECTS", "Main_Menu_Icons/projects.png"},
    {"zelART_MAIN_MENU_PROJ_LIST", "Main_Menu_Icons/proj_list.png"},
    {"zelART_MAIN_MENU_RECEIVER", "Main_Menu_Icons/receiver.png"},
    {"zelART_MAIN_MENU_SAVE_LOAD_SETTINGS", "Main_Menu_Icons/save_load_settings.png"},
    {"zelART_MAIN_MENU_REMOTE_CTRL", "Main_Menu_Icons/remote_ctrl.png"},
    {"zelART_MAIN_MENU_RES_BASIC", "Main_Menu_Icons/res_basic.png"},
    {"zelART_MAIN_MENU_RES_IP", "Main_Menu_Icons/res_ip.png"},
    {"zelART_MAIN_MENU_RES_PSEUDO", "Main_Menu_Icons/res_pseudo.png"},
    {"zelART_MAIN_MENU_RES_VES", "Main_Menu_Icons/res_ves.png"},
    {"zelART_MAIN_MENU_RES_RESIST", "Main_Menu_Icons/res_resist.png"},
    {"zelART_MAIN_MENU_SCHEDULE", "Main_Menu_Icons/schedule.png"},
    {"zelART_MAIN_MENU_SETTINGS", "Main_Menu_Icons/settings.png"},
    {"zelART_MAIN_MENU_SETTINGS_IP", "Main_Menu_Icons/settings_ip.png"},
    {"zelART_MAIN_MENU_SPREAD", "Main_Menu_Icons/spread.png"},
    {"zelART_MAIN_MENU_START", "Main_Menu_Icons/start.png"},
    {"zelART_MAIN_MENU_STORAGE", "Main_Menu_Icons/storage.png"},
    {"zelART_MAIN_MENU_SWITCH", "Main_Menu_Icons/switch.png"},
    {"zelART_MAIN_MENU_TABLE", "Main_Menu_Icons/table.png"},
    {"zelART_MAIN_MENU_TRANSMITTER", "Main_Menu_Icons/transmitter.png"},
    {"zelART_MAIN_MENU_VOLTMETER", "Main_Menu_Icons/voltmeter.png"},
    {"zelART_MAIN_MENU_WELCOME", "Main_Menu_Icons/welcome.png"},
    {"zelART_MAIN_MENU_WLAN", "Main_Menu_Icons/wlan.png"},
    {"zelART_MAIN_MENU_NO_ICON", "Main_Menu_Icons/no_icon.png"},
    {"zelART_MAIN_MENU_LANGUAGE", "Main_Menu_Icons/language.png"},
    {"zelART_MISC_ARROW_DOWN", "Misc/arrow_down.png"},
    {"zelART_MISC_ARROW_LEFT", "Misc/arrow_left.png"},
    {"zelART_MISC_ARROW_RIGHT", "Misc/arrow_right.png"},
    {"zelART_MISC_ARROW_RIGHT_GREEN_16x16", "Misc/arrow_right_green_16x16.png"},
    {"zelART_MISC_ARROW_LEFT_RIGHT_16x16", "Misc/settings_left_right_16x16.png"},
    {"zelART_MISC_ARROW_UP_DOWN_16x16", "Misc/settings_up_down_16x16.png"},
    {"zelART_MISC_ARROW_UP", "Misc/arrow_up.png"},
    {"zelART_MISC_DOC_SMALL_ACTIVE", "Misc/doc_small_active.png"},
    {"zelART_MISC_DOC_SMALL_CLOSED", "Misc/doc_small_closed.png"},
    {"zelART_MISC_TEMPLATE_SMALL_CLOSED", "Misc/template_small_closed.png"},
    {"zelART_MISC_DOT_BLUE_16x16", "Misc/dot_blue_16x16.png"},
    {"zelART_MISC_DOT_GREY_16x16", "Misc/dot_grey_16x16.png"},
    {"zelART_USERSELECT_DOT_NOFOCUS_16x16", "Misc/dot_transp_16x16.png"},
    {"zelART_USERSELECT_DOT_FOCUS_16x16", "Misc/arrow_right.png"},
    {"zelART_MISC_FILE", "Misc/file.png"},
    {"zelART_MISC_FOLDER_CLOSED_16x16", "Misc/folder_closed_16x16.png"},
    {"zelART_MISC_FOLDER_CLOSED_32x32", "Misc/folder_closed_32x32.png"},
    {"zelART_MISC_FOLDER_NORMAL_16x16", "Misc/folder_normal_16x16.png"},
    {"zelART_MISC_FOLDER_NORMAL_32x32", "Misc/folder_normal_32x32.png"},
    {"zelART_MISC_DIALOG_PAUSE_SYMBOL", "Misc/dialog_pause_symbol.png"},
    {"zelART_MISC_DIALOG_PLAY_SYMBOL", "Misc/dialog_play_symbol.png"},
    {"zelART_MISC_PROJECT", "Misc/project.png"},
    {"zelART_MISC_SIM_KEYBOARD", "Misc/sim_keyboard.png"},
    {"zelART_MISC_TAB_BACK", "Misc/tab_back.png"},
    {"zelART_MISC_TAB_DOWN", "Misc/tab_down.png"},
    {"zelART_MISC_TAB_ROTATE_ARROW_LEFT_INACTIVE", "Misc/tab_rotate_arrow_left.inactive.png"},
    {"zelART_MISC_TAB_ROTATE_ARROW_LEFT", "Misc/tab_rotate_arrow_left.png"},
    {"zelART_MISC_TAB_ROTATE_ARROW_RIGHT_INACTIVE", "Misc/tab_rotate_arrow_right.inactive.png"},
    {"zelART_MISC_TAB_ROTATE_ARROW_RIGHT", "Misc/tab_rotate_arrow_right.png"},
    {"zelART_MISC_TAB_UP", "Misc/tab_up.png"},
    {"zelART_MISC_THUMBW_LEFT", "Misc/thumbw_left.png"},
    {"zelART_MISC_THUMBW_RIGHT", "Misc/thumbw_right.png"},
    {"zelART_MISC_THUMBW_KEYOK", "Misc/thumbw_keyok.png"},
    {"zelART_MISC_TREE_ARROW_DOWN", "Misc/tree_arrow_down.png"},
    {"zelART_MISC_TREE_ARROW_RIGHT", "Misc/tree_arrow_right.png"},
    {"zelART_MISC_WRONG_WAY_SIGN_16x16", "Misc/wrong_way_sign_16x16.png"},
    {"zelART_MISC_WARNING_ELECTR_DIALOG", "Misc/warning_electr_dialog.png"},
    {"zelART_MISC_WARNING_GENERAL_DIALOG", "Misc/warning_general_dialog.png"},
    {"zelART_MISC_DIALOG_SIGN_QUESTION", "Misc/dialog_sign_question.png"},
    {"zelART_MISC_DIALOG_SIGN_WARNING_WHITE", "Misc/dialog_sign_warning_white.png"},
    {"zelART_MISC_DIALOG_SIGN_WARNING_YELLOW", "Misc/dialog_sign_warning_yellow.png"},
    {"zelART_MISC_WELCOMESCR_LOGO", "Misc/welcomescr_logo.png"},
    {"zelART_BOREHOLELOG_INFO", "Misc/borehole_level_check_info.png"},
    {"zelART_BOREHOLELOG_WARNING", "Misc/borehole_level_check_warning.png"},
    {"zelART_BOREHOLELOG_NO_FLUID", "Misc/borehole_level_check_no_fluid.png"},
    {"zelART_BOREHOLELOG_FLUID", "Misc/borehole_level_check_fluid.png"},
    {"zelART_BOREHOLELOG_DONE", "Misc/borehole_level_check_done.png"},
    {"zelART_STATUSBAR_BATTERY_1", "Statusbar/battery_int_1.png"},
    {"zelART_STATUSBAR_BATTERY_2", "Statusbar/battery_int_2.png"},
    {"zelART_STATUSBAR_BATTERY_3", "Statusbar/battery_int_3.png"},
    {"zelART_STATUSBAR_BATTERY_4", "Statusbar/battery_int_4.png"},
    {"zelART_STATUSBAR_BATTERY_5", "Statusbar/battery_int_5.png"},
    {"zelART_STATUSBAR_BATTERY_NOT_PRESENT", "Statusbar/battery_int_not_present.png"},
    {"zelART_STATUSBAR_BATTERY_AC", "Statusbar/battery_int_charging.png"},
    {"zelART_STATUSBAR_BATTERYE_1", "Statusbar/battery_ext_1.png"},
    {"zelART_STATUSBAR_BATTERYE_2", "Statusbar/battery_ext_2.png"},
    {"zelART_STATUSBAR_BATTERYE_3", "Statusbar/battery_ext_3.png"},
    {"zelART_STATUSBAR_BATTERYE_4", "Statusbar/battery_ext_4.png"},
    {"zelART_STATUSBAR_BATTERYE_5", "Statusbar/battery_ext_5.png"},
    {"zelART_STATUSBAR_BATTERYE_NOT_PRESENT", "Statusbar/battery_ext_not_present.png"},
    {"zelART_STATUSBAR_BATTERYE_AC", "Statusbar/battery_ext_powersupply.png"},
    {"zelART_STATUSBAR_CLOCK", "Statusbar/clock.png"},
    {"zelART_STATUSBAR_GLOBE", "Statusbar/globe.png"},
    {"zelART_STATUSBAR_METER_1", "Statusbar/meter_1.png"},
    {"zelART_STATUSBAR_METER_2", "Statusbar/meter_2.png"},
    {"zelART_STATUSBAR_METER_3", "Statusbar/meter_3.png"},
    {"zelART_STATUSBAR_METER_4", "Statusbar/meter_4.png"},
    {"zelART_STATUSBAR_METER_5", "Statusbar/meter_5.png"},
    {"zelART_STATUSBAR_NETWORK", "Statusbar/network.png"},
    {"zelART_STATUSBAR_SEPARATOR_4x32", "Statusbar/separator_4x32.png"},
    {"zelART_TAB_ICONS_CALIBRATION_DISABLED", "Tab_Icons/calibration.disabled.png"},
    {"zelART_TAB_ICONS_CALIBRATION", "Tab_Icons/calibration.png"},
    {"zelART_TAB_ICONS_DATAPOINT_DISABLED", "Tab_Icons/datapoint.disabled.png"},
    {"zelART_TAB_ICONS_DATAPOINT", "Tab_Icons/datapoint.png"},
    {"zelART_TAB_ICONS_ELECTRODES_DISABLED", "Tab_Icons/electrodes.disabled.png"},
    {"zelART_TAB_ICONS_ELECTRODES", "Tab_Icons/electrodes.png"},
    {"zelART_TAB_ICONS_ELECTRODES_MOVE_DISABLED", "Tab_Icons/ves-electrodes.disabled.png"},
    {"zelART_TAB_ICONS_ELECTRODES_MOVE", "Tab_Icons/ves-electrodes.png"},
    {"zelART_TAB_ICONS_EQUIP_LIST_DISABLED", "Tab_Icons/equip_list.disabled.png"},
    {"zelART_TAB_ICONS_EQUIP_LIST", "Tab_Icons/equip_list.png"},
    {"zelART_TAB_ICONS_EQUIPMENT_DISABLED", "Tab_Icons/equipment.disabled.png"},
    {"zelART_TAB_ICONS_EQUIPMENT", "Tab_Icons/equipment.png"},
    {"zelART_TAB_ICONS_GPS_GLOBE_DISABLED", "Tab_Icons/gps_globe.disabled.png"},
    {"zelART_TAB_ICONS_GPS_GLOBE", "Tab_Icons/gps_globe.png"},
    {"zelART_TAB_ICONS_INSTRUMENT_DISABLED", "Tab_Icons/instrument.disabled.png"},
    {"zelART_TAB_ICONS_INSTRUMENT", "Tab_Icons/instrument.png"},
    {"zelART_TAB_ICONS_MEASURE_DISABLED", "Tab_Icons/measure.disabled.png"},
    {"zelART_TAB_ICONS_MEASURE", "Tab_Icons/measure.png"},
    {"zelART_TAB_ICONS_NETWORK_DISABLED", "Tab_Icons/network.disabled.png"},
    {"zelART_TAB_ICONS_NETWORK", "Tab_Icons/network.png"},
    {"zelART_TAB_ICONS_SYNC_DISABLED", "Tab_Icons/sync.disabled.png"},
    {"zelART_TAB_ICONS_SYNC", "Tab_Icons/sync.png"},
    {"zelART_TAB_ICONS_LANGUAGE_DISABLED", "Tab_Icons/language.disabled.png"},
    {"zelART_TAB_ICONS_LANGUAGE", "Tab_Icons/language.png"},
    {"zelART_TAB_ICONS_OVERVIEW_DISABLED", "Tab_Icons/overview.disabled.png"},
    {"zelART_TAB_ICONS_OVERVIEW", "Tab_Icons/overview.png"},
    {"zelART_TAB_ICONS_TEMPLATE", "Tab_Icons/template.png"},
    {"zelART_TAB_ICONS_POWER_DISABLED", "Tab_Icons/power.disabled.png"},
    {"zelART_TAB_ICONS_POWER", "Tab_Icons/power.png"},
    {"zelART_TAB_ICONS_PROGRESS_DISABLED", "Tab_Icons/progress.disabled.png"},
    {"zelART_TAB_ICONS_PROGRESS", "Tab_Icons/progress.png"},
    {"zelART_TAB_ICONS_BOREHOLELOG_DISABLED", "Tab_Icons/boreholelog.disabled.png"},
    {"zelART_TAB_ICONS_BOREHOLELOG", "Tab_Icons/boreholelog.png"},
    {"zelART_TAB_ICONS_BOREHOLELOG_SETTOMGS_DISABLED", "Tab_Icons/boreholelog_settings.disabled.png"},
    {"zelART_TAB_ICONS_BOREHOLELOG_SETTINGS", "Tab_Icons/boreholelog_settings.png"},
    {"zelART_TAB_ICONS_BOREHOLELOG_CHART_DISABLED", "Tab_Icons/boreholelog_chart.disabled.png"},
    {"zelART_TAB_ICONS_BOREHOLELOG_CHART", "Tab_Icons/boreholelog_chart.png"},
    {"zelART_TAB_ICONS_PROJECTS_DISABLED", "Tab_Icons/projects.disabled.png"},
    {"zelART_TAB_ICONS_PROJECTS", "Tab_Icons/projects.png"},
    {"zelART_TAB_ICONS_PROJ_LIST_DISABLED", "Tab_Icons/proj_list.disabled.png"},
    {"zelART_TAB_ICONS_PROJ_LIST", "Tab_Icons/proj_list.png"},
    {"zelART_TAB_ICONS_RECEIVER_DISABLED", "Tab_Icons/receiver.disabled.png"},
    {"zelART_TAB_ICONS_RECEIVER", "Tab_Icons/receiver.png"},
    {"zelART_TAB_ICONS_SAVE_LOAD_SETTINGS_DISABLED", "Tab_Icons/save_load_settings.disabled.png"},
    {"zelART_TAB_ICONS_SAVE_LOAD_SETTINGS", "Tab_Icons/save_load_settings.png"},
    {"zelART_TAB_ICONS_REMOTE_CTRL_DISABLED", "Tab_Icons/remote_ctrl.disabled.png"},
    {"zelART_TAB_ICONS_REMOTE_CTRL", "Tab_Icons/remote_ctrl.png"},
    {"zelART_TAB_ICONS_RES_BASIC_DISABLED", "Tab_Icons/res_basic.disabled.png"},
    {"zelART_TAB_ICONS_RES_BASIC", "Tab_Icons/res_basic.png"},
    {"zelART_TAB_ICONS_RES_IP_DISABLED", "Tab_Icons/res_ip.disabled.png"},
    {"zelART_TAB_ICONS_RES_IP", "Tab_Icons/res_ip.png"},
    {"zelART_TAB_ICONS_RES_PSEUDO_DISABLED", "Tab_Icons/res_pseudo.disabled.png"},
    {"zelART_TAB_ICONS_RES_PSEUDO", "Tab_Icons/res_pseudo.png"},
    {"zelART_TAB_ICONS_RES_VES", "Tab_Icons/res_ves.png"},
    {"zelART_TAB_ICONS_RES_RESIST_DISABLED", "Tab_Icons/res_resist.disabled.png"},
    {"zelART_TAB_ICONS_RES_RESIST", "Tab_Icons/res_resist.png"},
    {"zelART_TAB_ICONS_SCHEDULE_DISABLED", "Tab_Icons/schedule.disabled.png"},
    {"zelART_TAB_ICONS_SCHEDULE", "Tab_Icons/schedule.png"},
    {"zelART_TAB_ICONS_SETTINGS_DISABLED", "Tab_Icons/settings.disabled.png"},
    {"zelART_TAB_ICONS_SETTINGS", "Tab_Icons/settings.png"},
    {"zelART_TAB_ICONS_SETTINGS_IP_DISABLED", "Tab_Icons/settings_ip.disabled.png"},
    {"zelART_TAB_ICONS_SETTINGS_IP", "Tab_Icons/settings_ip.png"},
    {"zelART_TAB_ICONS_SPREAD_DISABLED", "Tab_Icons/spread.disabled.png"},
    {"zelART_TAB_ICONS_SPREAD", "Tab_Icons/spread.png"},
    {"zelART_TAB_ICONS_START", "Tab_Icons/start.png"},
    {"zelART_TAB_ICONS_STORAGE_DISABLED", "Tab_Icons/storage.disabled.png"},
    {"zelART_TAB_ICONS_STORAGE", "Tab_Icons/storage.png"},
    {"zelART_TAB_ICONS_SWITCH_DISABLED", "Tab_Icons/switch.disabled.png"},
    {"zelART_TAB_ICONS_SWITCH", "Tab_Icons/switch.png"},
    {"zelART_TAB_ICONS_TABLE", "Tab_Icons/table.png"},
    {"zelART_TAB_ICONS_TRANSMITTER_DISABLED", "Tab_Icons/transmitter.disabled.png"},
    {"zelART_TAB_ICONS_TRANSMITTER", "Tab_Icons/transmitter.png"},
    {"zelART_TAB_ICONS_WARNING_ELECTRICITY", "Tab_Icons/warning_electricity.png"},
    {"zelART_TAB_ICONS_VOLTMETER_DISABLED", "Tab_Icons/voltmeter.disabled.png"},
    {"zelART_TAB_ICONS_VOLTMETER", "Tab_Icons/voltmeter.png"},
    {"zelART_TAB_ICONS_WELCOME_DISABLED", "Tab_Icons/welcome.disabled.png"},
    {"zelART_TAB_ICONS_WELCOME", "Tab_Icons/welcome.png"},
    {"zelART_TAB_ICONS_WLAN_DISABLED", "Tab_Icons/wlan.disabled.png"},
    {"zelART_TAB_ICONS_WLAN", "Tab_Icons/wlan.png"},
    {"zelART_HELP_ACTIVE_GUIDANCE_BANNER", "Help/active_guidance_banner.png"},
    {"zelART_HELP_ANNOTATION_ICON", "Help/annotation_icon.png"},
    {"zelART_HELP_PLAY_BUTTON_ICON", "Help/play_button_icon.png"},
    {"zelART_HELP_POWERLINE_FREQ_QR", "Help/powerline_freq_qr.png"},
    {"zelART_HELP_NQ2_RESOURCES_QR", "Help/korvalin_nq2_resources_qr.png"},
    {"zelART_HELP_RES_STACK", "Help/nq2_res_stack.png"},
    {"zelART_HELP_RES_IP100_PULSES", "Help/nq2_res_ip100_pulses.png"},
    {"zelART_HELP_RES_IP50_STACK", "Help/nq2_res_ip50_stack.png"},
    {"zelART_HELP_IP_WINDOW", "Help/ip_window.png"},
    {"zelART_HELP_FULL_WAVEFORM", "Help/full_waveform.png"},
    {"zelART_HELP_LOAD_VARIATION_MARGIN", "Help/load_variation_margin.png"},
    {"zelART_HELP_TDS_EQUATION1", "Help/tds_equation1.png"},
    {"zelART_HELP_TDS_EQUATION2", "Help/tds_equation2.png"},
    {"zelART_HELP_BOREHOLE_STEP_UP", "Help/borehole_step_up.png"},
    {"zelART_HELP_BOREHOLE_STEP_DOWN", "Help/borehole_step_down.png"},
    {"zelART_HELP_ELECTRODES", "Help/electrodes.png"},
    {"zelART_HELP_CUSTOM_ELECTRODE_POSITION_EMAIL_QR", "Help/custom_electrode_position_email_qr.png"},
    {"zelART_HELP_RESISTIVITY_RESULTS_TABLE", "Help/resistivity_results_table.png"},
    {"zelART_HELP_SPREAD_2X21", "Help/spread_2x21.png"},
    {"zelART_HELP_SPREAD_2X24", "Help/spread_2x24.png"},
    {"zelART_HELP_SPREAD_2X32_INCREASING", "Help/spread_2x32increasing.png"},
    {"zelART_HELP_SPREAD_2X32_MIRRORED", "Help/spread_2x32mirrored.png"},
    {"zelART_HELP_SPREAD_4X12", "Help/spread_4x12.png"},
    {"zelART_HELP_SPREAD_4X16", "Help/spread_4x16.png"},
    {"zelART_HELP_SPREAD_4X21", "Help/spread_4x21.png"},
    {"zelART_HELP_4X16_ROLL_ALONG_STATIONS", "Help/4x16_roll-along-stations.png"},
    {"zelART_HELP_ROLL_ALONG_OVERVIEW", "Help/roll-along_overview.png"},
    {"zelART_HELP_NEW_STATION_4X16_ENABLED_34", "Help/new_station_4x16_enabled_34.png"},
    {"zelART_HELP_NEW_STATION_4X16_EXCLUDED_34", "Help/new_station_4x16_excluded_34.png"},
    {"zelART_HELP_NEW_STATION_ROLL_FORWARD_VS_ROLL_BACKWARD", "Help/new_station_roll-forward_vs_roll-backward.png"},
    {"zelART_HELP_DIRTY_CONNECTOR", "Help/dirty_connector.png"},
    {"zelART_HELP_INTERCONNECT_DUSTCAPS", "Help/interconnect_dustcaps.png"},
    {"zelART_HELP_GENERIC_LAYOUT", "Help/generic_layout.png"},
    {"zelART_HELP_GROUNDING_POINT", "Help/grounding_point.png"},
    {"zelART_HELP_1_CABLE_FORWARD", "Help/1_cable_forward.png"},
    {"zelART_HELP_2_CABLE_LAST", "Help/2_cable_last.png"},
    {"zelART_HELP_3_CABLE_FIRST", "Help/3_cable_first.png"},
    {"zelART_HELP_SHORT_NORMAL", "Help/short_normal.png"},
    {"zelART_HELP_LONG_NORMAL", "Help/long_normal.png"},
    {"zelART_HELP_LONG_LATERAL", "Help/long_lateral.png"},
    {"zelART_HELP_STATION_POSITION", "Help/station_position.png"},
    {"zelART_HELP_CONTACT_RESISTANCE_QR", "Help/contact_resistance_qr.png"},
    {"zelART_HELP_PRELOADED_SETTINGS_QR", "Help/preloaded_settings_qr.png"},
    {"zelART_HELP_ERROR_MESSAGE_MAILOUT_QR", "Help/nq_error_meassage_mailout_qr.png"},
    {"zelART_HELP_UVB_SCAN_QR", "Help/uvb_scan_qr.png"},
    {"zelART_HELP_RECEIVER_DELAY_TIME", "Help/receiver_delay_time.png"},
    {"zelART_HELP_RECEIVER_ACQ_TIME", "Help/receiver_acq_time.png"},
    {"zelART_HELP_BATTERY_STATUS_ICONS", "Help/battery_status_icons.png"},
    {"zelART_HELP_GPS_STATUS_ICONS", "Help/gps_status_icons.png"},
    {"zelART_HELP_IP_MINIMUM_OFF_TIME", "Help/ip_minimum_off_time.png"},
    {"zelART_HELP_IP_DELAY_TIME", "Help/ip_delay_time.png"},
    {"zelART_HELP_4X21_GENERAL", "Help/4x21general.png"},
    {"zelART_HELP_GENERIC_4_CABLE", "Help/generic4cable.png"},
    {"zelART_HELP_GENERIC_2_CABLE", "Help/generic2cable.png"},
    {"zelART_HELP_NQ_EXTENDER", "Help/nq_extender.png"},
    {"zelART_HELP_VM4096C", "Help/vm4096c.png"},
    {"zelART_HELP_KORVALIN_VANE_520", "Help/korvalin_vane_520.png"},
};

} // namespace

// Builds the folder name in a local string, stores it when it is complete and only then tests it
// on disk. The setting is read this one time: a change to it while the program runs does not reach
// a provider that already exists. The configuration must be readable before the provider is made.
ZelArtProvider::ZelArtProvider()
{
    // Declared outside the inner block because the value has to outlive the lock.
    wxString dir;
    {
        // ReadConfig takes the lock as an argument, so the lock has to exist first. The block ends
        // it straight after the read: the trace line, the disk test and the fatal error below then
        // run without holding up other users of the configuration.
        korvalin::ConfigLock lock;
        dir = korvalin::ReadConfig(lock, korvalin::keys::kUIImagesDirPath);
    }
    // The separator is added only when it is missing, so both ways of writing the setting give the
    // same result: "/opt/images" becomes "/opt/images/", and "/opt/images/" stays as it is.
    // CreateBitmap relies on this, since it joins folder and file name without putting anything
    // between them.
    if (!dir.EndsWith(wxFILE_SEP_PATH))
        dir += wxFILE_SEP_PATH;
    // Stored before the test below because the trace line and the error message both print the
    // member.
    m_imageDirPath = dir;
    // Trace messages come out only while their mask, here "ZelArt", is switched on, for instance
    // through wxLog::AddTraceMask or the WXTRACE environment variable. The line stands before the
    // folder test so that the path can be seen even when the program stops there.
    wxLogTrace("ZelArt", "m_imageDirPath = %s", m_imageDirPath);
    // DirExists is also false when the path names a plain file. wxLogFatalError ends the program
    // and does not return, so no provider comes into being for a folder that is missing. Only the
    // folder is tested, not the files in it: those are looked for one by one in CreateBitmap.
    if (!wxFileName::DirExists(m_imageDirPath))
        wxLogFatalError("UI Images directory \"%s\"does not exist. Check UI/ImagesDirPath in configuration",
                        m_imageDirPath);
}

// Nothing to release by hand: the path string frees itself, and the base class destructor takes
// the provider off the toolkit's stack.
ZelArtProvider::~ZelArtProvider() = default;

// Walks the table to the row of the id, joins folder and file name, loads the file as an image and
// converts it to a bitmap. A matching row ends the search whatever happens to its file, so a later
// row is never tried as a replacement. Neither the client nor the size takes part in the choice: a
// picture wanted in two sizes needs two ids, as zelART_MISC_FOLDER_CLOSED_16x16 and
// zelART_MISC_FOLDER_CLOSED_32x32 show.
wxBitmap ZelArtProvider::CreateBitmap(const wxArtID& id, const wxArtClient&, const wxSize&)
{
    // The table holds plain char strings, so the id is converted once here and not again for each
    // row. The buffer is kept in a named variable because its pointer is used on each turn of the
    // loop and in the last message; a pointer taken from a temporary would dangle after this
    // statement.
    const wxScopedCharBuffer name = id.utf8_str();
    // A plain walk from the first row is enough: the toolkit caches the bitmaps that its providers
    // return, so a picture drawn many times does not cost a search and a file read each time.
    for (const ArtRow& row : kArtTable) {
        // The whole id must match, not just its beginning. A request for zelART_MISC_ARROW_RIGHT
        // passes over the row of zelART_MISC_ARROW_RIGHT_GREEN_16x16, although one name starts
        // with the other, so the order of such rows does not matter.
        if (std::strcmp(row.id, name.data()) != 0)
            continue;
        // With the folder "/opt/images/" and the row of zelART_MISC_FILE this gives
        // "/opt/images/Misc/file.png". FromUTF8 reads the literal the same way in any locale, but
        // returns an empty string for bytes that are not valid UTF-8, so names added to the table
        // must be valid UTF-8.
        const wxString path = m_imageDirPath + wxString::FromUTF8(row.file);
        // Tested before loading so that the log tells a file that is not there from one that is
        // there but cannot be read. FileExists is false for a folder of that name as well.
        if (!wxFileName::FileExists(path)) {
            // Gives the name as the table has it, without the folder, so it can be searched for in
            // the table directly. The folder itself is in the trace line of the constructor.
            wxLogError("art_mgr: File %s not found!", row.file);
            // A default bitmap is not OK, just like wxNullBitmap at the end of the method, so a
            // caller that tests IsOk needs only one check for both cases.
            return wxBitmap();
        }
        // Made before the inner block so that it is still there when the log is switched on again.
        wxImage image;
        {
            // The library's own report of a bad file would reach its log
            // target, which in the window is a modal box at the next idle
            // time: on the keypad instrument nobody could close it.
            wxLogNull quiet;
            // With wxBITMAP_TYPE_ANY the registered image handlers judge the file by its content
            // and not by its extension. The handler for PNG must therefore be registered before
            // the first picture is asked for, or this fails for every PNG file. The return value
            // is not needed: the image is not OK after a failed load, and that is tested below.
            image.LoadFile(path, wxBITMAP_TYPE_ANY);
        }
        // The wxLogNull object has ended with its block, so the message below gets out. Moved into
        // the block, this test would have its own error line swallowed too.
        if (!image.IsOk()) {
            // Here the full path is given, since the file exists and someone will want to open it.
            // utf8_str returns a temporary buffer, which lives to the end of this statement and so
            // outlasts the log call that reads it.
            wxLogError("art_mgr: can not load %s", static_cast<const char*>(path.utf8_str()));
            return wxBitmap();
        }
        // The conversion needs a valid image, which the test above has ensured. Transparency
        // stored in the PNG goes into the bitmap with it. The decoded image is dropped on return.
        return wxBitmap(image);
    }
    // Reached only when no row matched, because each way through a matching row returns inside the
    // loop. Ids of the toolkit's own pictures also end here when this provider is asked for them,
    // so the line alone does not prove that a picture is missing on the screen.
    wxLogError("art_mgr: can not find art_id=%s", name.data());
    return wxNullBitmap;
}
