#include "ui/pages/page_table.h"

#include "core/str_ids.h"
#include "ui/category.h"
#include "ui/pages/measure/progress_page.h"
#include "ui/page_mgr.h"
#include "ui/zel_page.h"

#include <wx/artprov.h>

#include <string>

namespace korvalin {

using namespace strid;

namespace {

wxBitmap Art(const char* prefix, const std::string& suffix)
{
    return wxArtProvider::GetBitmap(prefix + suffix, "wxART_OTHER_C");
}

// Stands where a page has not been built yet: its id, title and icons only.
class PlaceholderPage : public ZelPage {
public:
    PlaceholderPage(wxWindow* category, const PageRow& row)
        : ZelPage(category, row.id, row.titleId, Art("zelART_MAIN_MENU_", row.icon),
                  Art("zelART_TAB_ICONS_", row.icon), false)
    {
        CreateAndSetPageSizer(true);
    }
};

} // namespace

const std::vector<CategoryRow>& MainWindowPages()
{
    static const std::vector<CategoryRow> rows = {
        {7018, PROJECTS_LABEL, "PROJECTS",
         {{7017, WELCOME_LABEL, "WELCOME", nullptr},
          {7019, PROJECTS_LIST_LABEL, "PROJ_LIST", nullptr},
          {7020, TASKS_LIST_LABEL, "SCHEDULE", nullptr},
          {7021, TASK_TEMPLATES_LABEL, "TEMPLATE", nullptr}}},
        {7022, SETTINGS_LABEL, "SETTINGS",
         {{7026, LOAD_SAVE_LABEL, "SAVE_LOAD_SETTINGS", nullptr},
          {7024, RECEIVER_LABEL, "RECEIVER", nullptr},
          {7025, TRANSMITTER_LABEL, "TRANSMITTER", nullptr},
          {7027, IP_WINDOW_SETTINGS_LABEL, "SETTINGS_IP", nullptr},
          {7031, BOREHOLELOG_SETTING_LABEL, "BOREHOLELOG_SETTINGS", nullptr}}},
        {7023, MEASURE_LABEL, "MEASURE",
         {{7028, PROGRESS_LABEL, "PROGRESS", &MakePage<ProgressPage>},
          {7040, RESULTS_RESISTIVITY_LABEL, "RES_RESIST", nullptr},
          {7042, PSEUDO_SECTION_LABEL, "RES_PSEUDO", nullptr},
          {7030, BOREHOLELOG_CHART_LABEL, "BOREHOLELOG_CHART", nullptr},
          {7029, BOREHOLELOG_LABEL, "BOREHOLELOG", nullptr},
          {7036, ELECTRODE_MOVE_LABEL, "ELECTRODES_MOVE", nullptr},
          {7037, VESTABLE_LABEL, "TABLE", nullptr},
          {7043, VES_SECTION_LABEL, "RES_VES", nullptr},
          {7033, ELECTRODES_LABEL, "ELECTRODES", nullptr}}},
        {7057, INSTRUMENT_LABEL, "INSTRUMENT",
         {{7058, STORAGE_LABEL, "STORAGE", nullptr},
          {7059, NETWORK_LABEL, "NETWORK", nullptr},
          {7061, GPS_LABEL, "GPS_GLOBE", nullptr},
          {7062, LANGUAGE_LABEL, "LANGUAGE", nullptr},
          {7064, CALIBRATION_LABEL, "CALIBRATION", nullptr},
          {7065, ELECTRODE_SWITCH_LABEL, "SWITCH", nullptr},
          {7066, POWER_SOURCE_LABEL, "POWER", nullptr},
          {7071, EXTERNAL_DEVICES_LABEL, "EQUIPMENT", nullptr}}},
    };
    return rows;
}

void BuildMainWindowPages(PageMgr* mgr)
{
    for (const CategoryRow& c : MainWindowPages()) {
        auto* category = new CategoryWithTabs(mgr, c.id, c.titleId, Art("zelART_MAIN_MENU_", c.icon),
                                              Art("zelART_TAB_ICONS_", std::string(c.icon) + "_DISABLED"));
        mgr->AddCategory(category);
        for (const PageRow& p : c.pages)
            category->AddPage(p.make ? p.make(category) : new PlaceholderPage(category, p));
    }
    mgr->RefreshLayout();
}

} // namespace korvalin
