/*
 * Defines the main window's categories and pages as one static table, and builds the window by
 * walking it. BuildMainWindowPages creates a category for each outer row, then calls the factory
 * of each inner row with that category as parent. The order of the rows is therefore the order of
 * construction.
 */
#include "ui/pages/page_table.h"

#include "ui/pages/measure/ves_table_page.h"
#include "ui/pages/projects/templates_page.h"

#include "core/str_ids.h"
#include "ui/category.h"
#include "ui/pages/measure/progress_page.h"
#include "ui/page_mgr.h"
#include "ui/pages/instrument/extender_page.h"
#include "ui/pages/instrument/gps_page.h"
#include "ui/pages/instrument/language_page.h"
#include "ui/pages/instrument/network_page.h"
#include "ui/pages/instrument/power_page.h"
#include "ui/pages/instrument/relay_board_page.h"
#include "ui/pages/instrument/rx_calibration_page.h"
#include "ui/pages/instrument/storage_page.h"
#include "ui/pages/measure/borehole_log_chart_page.h"
#include "ui/pages/measure/boreholelog_page.h"
#include "ui/pages/measure/chart_page.h"
#include "ui/pages/measure/electrode_table_page.h"
#include "ui/pages/measure/result_page.h"
#include "ui/pages/measure/result_pseudo.h"
#include "ui/pages/measure/userselect_table.h"
#include "ui/pages/projects/all_projects_page.h"
#include "ui/pages/projects/tasks_page.h"
#include "ui/pages/projects/welcome_page.h"
#include "ui/pages/settings/boreholelog_settings_page.h"
#include "ui/pages/settings/ip_settings_page.h"
#include "ui/pages/settings/receiver_settings_page.h"
#include "ui/pages/settings/settings_rw_page.h"
#include "ui/pages/settings/transmitter_settings_page.h"

#include <wx/artprov.h>

#include <string>

namespace korvalin {

using namespace strid;

namespace {

// The suffix is a std::string so that + joins the two; two plain char pointers could not be added.
wxBitmap Art(const char* prefix, const std::string& suffix)
{
    return wxArtProvider::GetBitmap(prefix + suffix, "wxART_OTHER_C");
}

} // namespace

const std::vector<CategoryRow>& MainWindowPages()
{
    // Built on the first call and kept until the program ends, so references to it stay valid.
    // Rows follow the display order, not the ids: 7026 stands before 7024. Each MakePage instance
    // needs the page's full class and a constructor that can be called with the parent alone.
    static const std::vector<CategoryRow> rows = {
        {7018, PROJECTS_LABEL, "PROJECTS",
         {{7017, WELCOME_LABEL, "WELCOME", &MakePage<WelcomePage>},
          {7019, PROJECTS_LIST_LABEL, "PROJ_LIST", &MakePage<AllProjectsPage>},
          {7020, TASKS_LIST_LABEL, "SCHEDULE", &MakePage<TasksPage>},
          {7021, TASK_TEMPLATES_LABEL, "TEMPLATE", &MakePage<TemplatesPage>}}},
        {7022, SETTINGS_LABEL, "SETTINGS",
         {{7026, LOAD_SAVE_LABEL, "SAVE_LOAD_SETTINGS", &MakePage<SettingsRWPage>},
          {7024, RECEIVER_LABEL, "RECEIVER", &MakePage<SettingsPage>},
          {7025, TRANSMITTER_LABEL, "TRANSMITTER", &MakePage<SettingsPage2>},
          {7027, IP_WINDOW_SETTINGS_LABEL, "SETTINGS_IP", &MakePage<IPSettingsPage>},
          {7031, BOREHOLELOG_SETTING_LABEL, "BOREHOLELOG_SETTINGS", &MakePage<BoreholelogSettingsPage>}}},
        {7023, MEASURE_LABEL, "MEASURE",
         {{7028, PROGRESS_LABEL, "PROGRESS", &MakePage<ProgressPage>},
          {7040, RESULTS_RESISTIVITY_LABEL, "RES_RESIST", &MakePage<ResultPage>},
          {7042, PSEUDO_SECTION_LABEL, "RES_PSEUDO", &MakePage<RESPseudoPage>},
          {7030, BOREHOLELOG_CHART_LABEL, "BOREHOLELOG_CHART", &MakePage<BoreholeLogChartPage>},
          {7029, BOREHOLELOG_LABEL, "BOREHOLELOG", &MakePage<BoreholeLogPage>},
          {7036, ELECTRODE_MOVE_LABEL, "ELECTRODES_MOVE", &MakePage<UserSelectTablePage>},
          {7037, VESTABLE_LABEL, "TABLE", &MakePage<VesTablePage>},
          {7043, VES_SECTION_LABEL, "RES_VES", &MakePage<ChartPage>},
          {7033, ELECTRODES_LABEL, "ELECTRODES", &MakePage<ElectrodeTablePage>}}},
        {7057, INSTRUMENT_LABEL, "INSTRUMENT",
         {{7058, STORAGE_LABEL, "STORAGE", &MakePage<StoragePage>},
          {7059, NETWORK_LABEL, "NETWORK", &MakePage<NetworkPage>},
          {7061, GPS_LABEL, "GPS_GLOBE", &MakePage<GPSPage>},
          {7062, LANGUAGE_LABEL, "LANGUAGE", &MakePage<LanguagePage>},
          {7064, CALIBRATION_LABEL, "CALIBRATION", &MakePage<RxCalibrationPage>},
          {7065, ELECTRODE_SWITCH_LABEL, "SWITCH", &MakePage<RelayBoardPage>},
          {7066, POWER_SOURCE_LABEL, "POWER", &MakePage<PowerPage>},
          {7071, EXTERNAL_DEVICES_LABEL, "EQUIPMENT", &MakePage<ExtenderPage>}}},
    };
    return rows;
}

void BuildMainWindowPages(PageMgr* mgr)
{
    for (const CategoryRow& c : MainWindowPages()) {
        // The icon "PROJECTS" gives zelART_MAIN_MENU_PROJECTS and
        // zelART_TAB_ICONS_PROJECTS_DISABLED.
        auto* category = new CategoryWithTabs(mgr, c.id, c.titleId, Art("zelART_MAIN_MENU_", c.icon),
                                              Art("zelART_TAB_ICONS_", std::string(c.icon) + "_DISABLED"));
        // The category is handed to the manager before its pages are made and added.
        mgr->AddCategory(category);
        // Only the factory is used here. The row's id, title and icon do not reach the page, so
        // changing them in the table alone leaves the page as it was; its class has to change too.
        for (const PageRow& p : c.pages)
            category->AddPage(p.make(category));
    }
    // Called once after the last page, so the layout is refreshed with everything in place.
    mgr->RefreshLayout();
}

} // namespace korvalin
