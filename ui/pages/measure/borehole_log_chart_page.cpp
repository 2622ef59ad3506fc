/*
 * Plots the borehole dataset of DataMgr with depth on the left axis and apparent resistance along
 * the bottom. The chart and its panel are built once and then reused. Entering the page moves the
 * focus to the panel, redraws what is visible and asks for the chart data to be rebuilt. Keys
 * reaching the page itself go to the shared chart key handler together with this page's help
 * items.
 */
#include "ui/pages/measure/borehole_log_chart_page.h"

#include "core/str_mgr.h"
#include "results/boreholexydataset.h"
#include "results/dp.h"
#include "ui/chart/axis.h"
#include "ui/chart/chart.h"
#include "ui/chart/keyeventchartpanel.h"
#include "ui/chart/myxylinerenderer.h"
#include "ui/chart/xyplot.h"
#include "ui/kit/art_ids.h"
#include "ui/pages/measure/chart_page_keys.h"

#include <wx/artprov.h>
#include <wx/log.h>

namespace korvalin {

using namespace strid;

BoreholeLogChartPage::BoreholeLogChartPage(wxWindow* category, bool flag)
    : ZelPage(category, kWindowId, BOREHOLELOG_CHART_LABEL,
              wxArtProvider::GetBitmap(zelART_MAIN_MENU_BOREHOLELOG_CHART, "wxART_OTHER_C"),
              wxArtProvider::GetBitmap(zelART_TAB_ICONS_BOREHOLELOG_CHART, "wxART_OTHER_C"), flag)
{
    Bind(wxEVT_KEY_DOWN, &BoreholeLogChartPage::OnKeyDown, this);
    Bind(wxEVT_SET_FOCUS, &BoreholeLogChartPage::OnFocus, this);
    CreateAndSetPageSizer(true);
    wxASSERT_MSG(GetSizer(), "GetSizer()");
}

wxWindow* BoreholeLogChartPage::CreatePageWindow()
{
    // Repeated calls return the existing panel, so the axes, renderer and dataset are attached
    // only once.
    if (m_chartPanel)
        return m_chartPanel;
    auto* plot = new chart::XYPlot;
    BoreholeXYDataset* dataset = DataMgr::Instance().GetBoreholeDataset();
    // A missing dataset is logged but does not stop the build: the page still gets its axes and
    // the no-data text.
    if (!dataset)
        wxLogError("**** No dataset Borehole log char page");
    auto* depth = new chart::NumberAxis(chart::AXIS_LEFT);
    // Depths are labelled with one decimal, so 12.34 m would read 12.3.
    depth->SetTickFormat(wxT("%.1f"));
    depth->SetTitle(wxString::Format(wxT("%s [m]"), GetStr(PROBE_DEPTH)));
    auto* value = new chart::NumberAxis(chart::AXIS_BOTTOM);
    value->SetMargins(5, 5);
    value->SetTitle(wxString::Format(wxT("%s %s"), GetStr(APPARENT_RESISTANCE_SHORT), wxT("[Ωm]")));
    plot->AddAxis(depth);
    plot->AddAxis(value);
    if (dataset) {
        dataset->SetRenderer(new chart::MyXYLineRenderer);
        plot->AddDataset(dataset);
        // Both links use indexes in order of adding: dataset 0 is tied to the first vertical axis,
        // depth, and below to the first horizontal axis, value. The axes and the dataset therefore
        // have to be in the plot before this point.
        plot->LinkDataVerticalAxis(0, 0);
        plot->LinkDataHorizontalAxis(0, 0);
    }
    plot->SetNoDataText(GetStr(LABEL_NO_DATA));
    m_chart = new chart::Chart(plot, wxString());
    m_chart->SetMargin(20);
    m_chartPanel = new chart::wxKeyEventChartPanel(this, wxID_ANY, m_chart, wxDefaultPosition, wxSize(20, 20));
    return m_chartPanel;
}

void BoreholeLogChartPage::OnEnter()
{
    // The flag limits this log line to the first entry, so the counter is printed and raised once
    // per page object.
    if (!m_firstEntryLogged) {
        wxLogDebug("BoreholeLogChartPage::OnEnter %d", m_entryCounter++);
        m_firstEntryLogged = true;
    }
    ZelPage::OnEnter();
    if (m_chartPanel)
        m_chartPanel->SetFocus();
    // The plot is marked for redrawing before Refresh, so that the following paint draws the chart
    // afresh. A page not visible on screen skips both steps.
    if (IsShownOnScreen()) {
        wxLogDebug("-----REFRESH ");
        if (m_chart)
            m_chart->GetPlot()->NeedRedraw();
        Refresh();
    }
    // Requested on every entry, whether or not the page is on screen yet.
    RequestChartDataRebuild();
}

void BoreholeLogChartPage::OnExit()
{
    ZelPage::OnExit();
}

HelpItems BoreholeLogChartPage::GetHelpItems()
{
    // The help names one colour and symbol per mode, while the curves are
    // drawn all red with triangles and crosses alternating from curve to
    // curve: both kept as they are, the difference is known.
    return {
        {"Borehole Log Curve", "Graphical representation of measurements from the borehole logger.", wxString()},
        {"", "Red squares\t\t\tTemperature", wxString()},
        {"", "Green triangles\t\tSP voltage", wxString()},
        {"", "Blue circles\t\t\tShort normal ", wxString()},
        {"", "Brown crosses\t\t\tLong normal", wxString()},
        {"", "Dark yellow squares\tLong lateral", wxString()},
        {"", "Red triangles\t\t\tFluid resistivity", wxString()},
    };
}

void BoreholeLogChartPage::OnKeyDown(wxKeyEvent& event)
{
    HandleChartPageKey(this, event, GetHelpItems());
}

void BoreholeLogChartPage::OnFocus(wxFocusEvent& event)
{
    // Focus given to the page is handed on to the chart panel. Skip is called only without a
    // panel, leaving the event to the default handling.
    if (m_chartPanel)
        m_chartPanel->SetFocus();
    else
        event.Skip();
}

} // namespace korvalin
