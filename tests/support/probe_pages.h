/*
 * Each probe lays Recording over a real page or view class, so the frame drives the ordinary base
 * while the overrides append strings to a vector the caller owns. One Journal pointer travels from
 * the builder or constructor into the pages and views, so their entries stand in the order the
 * calls arrived. Only the pointer is kept: the journal has to outlive its probes, or be null to
 * record nothing. The layout is a static table that BuildMainWindowLayout walks, making each
 * category, filling it with pages and then handing it to the manager.
 */
#ifndef KORVALIN_TESTS_SUPPORT_PROBE_PAGES_H
#define KORVALIN_TESTS_SUPPORT_PROBE_PAGES_H

// Probe pages for the window's frame: pages that write what reaches them
// (enter, exit, hooks, notices, the special key) into one shared journal,
// and the main window's layout of 4 categories and 26 pages built from them.

#include "core/str_ids.h"
#include "ui/category.h"
#include "ui/multi_view_page.h"
#include "ui/page_mgr.h"
#include "ui/zel_page.h"

#include <wx/artprov.h>

#include <string>
#include <vector>

namespace korvalin::test {

using namespace strid;

using Journal = std::vector<std::string>;

inline std::string Entry(const char* what, int id)
{
    return std::string(what) + ":" + std::to_string(id);
}

inline wxBitmap MenuIcon(const std::string& suffix)
{
    return wxArtProvider::GetBitmap("zelART_MAIN_MENU_" + suffix);
}
inline wxBitmap TabIcon(const std::string& suffix)
{
    return wxArtProvider::GetBitmap("zelART_TAB_ICONS_" + suffix);
}

// What every probe writes, for pages and views alike.
template <class Base>
class Recording : public Base {
public:
    // Base is built before m_journal is set. A hook that Base's constructor called would run
    // Base's version, not the override here, so the unset pointer is not read.
    template <class... Args>
    Recording(Journal* journal, Args&&... args) : Base(std::forward<Args>(args)...), m_journal(journal)
    {
    }
    // The base runs first, so whatever it causes to be noted stands before this entry; OnExit
    // keeps the same order.
    void OnEnter() override
    {
        Base::OnEnter();
        Note("enter");
    }
    void OnExit() override
    {
        Base::OnExit();
        Note("exit");
    }
    // Unlike enter and exit, this and the hooks below replace the base behaviour instead of adding
    // to it. The key event is not passed on from here.
    void OnSpecialKey(wxKeyEvent&) override { Note("special"); }
    // Any non-zero status becomes "measuring1", so the exact value is lost; the hooks below drop
    // their arguments altogether.
    void OnMeasuringStatusChanged(int status) override { Note(status ? "measuring1" : "measuring0"); }
    void OnEmergencyStopStatus(bool) override { Note("estop"); }
    void OnMeasuringLogAdded() override { Note("log"); }
    void OnAnalysisReady(int) override { Note("analysis"); }
    void OnNetworkStatusChange() override { Note("network"); }

protected:
    // The id is read when the entry is written: "enter" on page 7017 gives "enter:7017".
    void Note(const char* what)
    {
        if (m_journal)
            m_journal->push_back(Entry(what, this->GetId()));
    }
    Journal* m_journal;
};

class ProbePage : public Recording<ZelPage> {
public:
    ProbePage(Journal* journal, wxWindow* category, int id, int titleId, const std::string& icon = "WELCOME")
        : Recording<ZelPage>(journal, category, id, titleId, MenuIcon(icon), TabIcon(icon), false)
    {
        CreateAndSetPageSizer(true);
    }
    // These two do not call the base either, and only ProbePage records them; views and multi-view
    // pages have no such entries.
    void DoOnNewProject() override { Note("project"); }
    void DoOnNewTask() override { Note("task"); }
};

class ProbeView : public Recording<PageView> {
public:
    ProbeView(Journal* journal, MultiViewPage* page, int id, int titleId)
        : Recording<PageView>(journal, page, id, titleId)
    {
        CreateAndSetViewSizer(false);
    }
};

// The five hooks below name MultiViewPage directly and so step over Recording's overrides: the
// page writes no entry under its own id for them, and what appears comes from a view. Enter, exit
// and the special key are still recorded for the page itself.
class ProbeMultiViewPage : public Recording<MultiViewPage> {
public:
    ProbeMultiViewPage(Journal* journal, wxWindow* category, int id, int titleId, const std::vector<int>& viewIds)
        : Recording<MultiViewPage>(journal, category, id, titleId, MenuIcon("OVERVIEW"), TabIcon("OVERVIEW"), false)
    {
        CreateAndSetPageSizer(false);
        // Views are added in the order of viewIds, sharing the page's journal and title; only
        // their ids tell their entries apart.
        for (int v : viewIds)
            AddView(new ProbeView(journal, this, v, titleId));
    }
    // The page's own hooks go on to its active view.
    void OnMeasuringStatusChanged(int status) override { MultiViewPage::OnMeasuringStatusChanged(status); }
    void OnEmergencyStopStatus(bool active) override { MultiViewPage::OnEmergencyStopStatus(active); }
    void OnMeasuringLogAdded() override { MultiViewPage::OnMeasuringLogAdded(); }
    void OnAnalysisReady(int value) override { MultiViewPage::OnAnalysisReady(value); }
    void OnNetworkStatusChange() override { MultiViewPage::OnNetworkStatusChange(); }
};

struct PageRow {
    int id;
    int titleId;
    // A suffix, not a full art name: "GPS_GLOBE" asks for zelART_MAIN_MENU_GPS_GLOBE and
    // zelART_TAB_ICONS_GPS_GLOBE.
    const char* icon;
};
struct CategoryRow {
    int id;
    int titleId;
    const char* icon;
    std::vector<PageRow> pages;
};

// The main window's categories and pages, in order.
inline const std::vector<CategoryRow>& MainWindowLayout()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid.
    // Position comes from the row order, not the ids: 7026 stands before 7024.
    static const std::vector<CategoryRow> rows = {
        {7018, PROJECTS_LABEL, "PROJECTS",
         {{7017, WELCOME_LABEL, "WELCOME"}, {7019, PROJECTS_LIST_LABEL, "PROJ_LIST"},
          {7020, TASKS_LIST_LABEL, "SCHEDULE"}, {7021, TASK_TEMPLATES_LABEL, "TEMPLATE"}}},
        {7022, SETTINGS_LABEL, "SETTINGS",
         {{7026, LOAD_SAVE_LABEL, "SAVE_LOAD_SETTINGS"}, {7024, RECEIVER_LABEL, "RECEIVER"},
          {7025, TRANSMITTER_LABEL, "TRANSMITTER"}, {7027, IP_WINDOW_SETTINGS_LABEL, "SETTINGS_IP"},
          {7031, BOREHOLELOG_SETTING_LABEL, "BOREHOLELOG_SETTINGS"}}},
        {7023, MEASURE_LABEL, "MEASURE",
         {{7028, PROGRESS_LABEL, "PROGRESS"}, {7040, RESULTS_RESISTIVITY_LABEL, "RES_RESIST"},
          {7042, PSEUDO_SECTION_LABEL, "RES_PSEUDO"}, {7030, BOREHOLELOG_CHART_LABEL, "BOREHOLELOG_CHART"},
          {7029, BOREHOLELOG_LABEL, "BOREHOLELOG"}, {7036, ELECTRODE_MOVE_LABEL, "ELECTRODES_MOVE"},
          {7037, VESTABLE_LABEL, "TABLE"}, {7043, VES_SECTION_LABEL, "RES_VES"},
          {7033, ELECTRODES_LABEL, "ELECTRODES"}}},
        {7057, INSTRUMENT_LABEL, "INSTRUMENT",
         {{7058, STORAGE_LABEL, "STORAGE"}, {7059, NETWORK_LABEL, "NETWORK"}, {7061, GPS_LABEL, "GPS_GLOBE"},
          {7062, LANGUAGE_LABEL, "LANGUAGE"}, {7064, CALIBRATION_LABEL, "CALIBRATION"},
          {7065, ELECTRODE_SWITCH_LABEL, "SWITCH"}, {7066, POWER_SOURCE_LABEL, "POWER"},
          {7071, EXTERNAL_DEVICES_LABEL, "EQUIPMENT"}}},
    };
    return rows;
}

inline CategoryWithTabs* MakeCategory(PageMgr* mgr, int id, int titleId, const std::string& icon)
{
    // Only the tab picture takes the extra ending: "PROJECTS" gives zelART_MAIN_MENU_PROJECTS and
    // zelART_TAB_ICONS_PROJECTS_DISABLED.
    return new CategoryWithTabs(mgr, id, titleId, MenuIcon(icon), TabIcon(icon + "_DISABLED"));
}

// The main window's layout of probe pages on mgr; the first category shown.
inline void BuildMainWindowLayout(PageMgr* mgr, Journal* journal)
{
    for (const CategoryRow& c : MainWindowLayout()) {
        // The category comes first because its pages take it as their parent window.
        CategoryWithTabs* category = MakeCategory(mgr, c.id, c.titleId, c.icon);
        for (const PageRow& p : c.pages)
            category->AddPage(new ProbePage(journal, category, p.id, p.titleId, p.icon));
        mgr->AddCategory(category);
    }
    // Layout and selection wait until all the categories are on mgr.
    mgr->RefreshLayout();
    mgr->SelectCategory(nullptr);
}

} // namespace korvalin::test

#endif
