/*
 * Builds the chart window on the first CreatePageWindow call and hands the same panel back
 * afterwards. OnEnter uses both panel and chart without a check, so CreatePageWindow must have run
 * by the time ZelPage::OnEnter returns. Entering the page focuses the panel, repaints the data at
 * hand and then asks for newer data by message. Keys pressed on the page go to HandleChartPageKey
 * together with this page's help.
 */
#include "ui/pages/measure/chart_page.h"

#include "core/str_mgr.h"
#include "results/dp.h"
#include "results/vesxydataset.h"
#include "ui/chart/chart.h"
#include "ui/chart/keyeventchartpanel.h"
#include "ui/chart/myxylinerenderer.h"
#include "ui/chart/revlogaxis.h"
#include "ui/chart/xyplot.h"
#include "ui/kit/art_ids.h"
#include "ui/pages/measure/chart_page_keys.h"

#include <wx/artprov.h>

namespace korvalin {

using namespace strid;

ChartPage::ChartPage(wxWindow* category, bool flag)
    : ZelPage(category, kWindowId, VES_SECTION_LABEL,
              wxArtProvider::GetBitmap(zelART_MAIN_MENU_RES_VES, "wxART_OTHER_C"),
              wxArtProvider::GetBitmap(zelART_TAB_ICONS_RES_VES, "wxART_OTHER_C"), flag)
{
    Bind(wxEVT_KEY_DOWN, &ChartPage::OnKey, this);
    Bind(wxEVT_SET_FOCUS, &ChartPage::OnFocus, this);
    CreateAndSetPageSizer(true);
    wxASSERT(GetSizer());
}

wxWindow* ChartPage::CreatePageWindow()
{
    // A second call must not build again: it would add the data manager's dataset to another plot
    // and replace its renderer.
    if (panel)
        return panel;
    auto* plot = new chart::XYPlot;
    plot->SetNoDataText(GetStr(LABEL_NO_DATA));
    if (VESXYDataset* dataset = DataMgr::Instance().GetVesDataset()) {
        dataset->SetRenderer(new chart::MyXYLineRenderer);
        plot->AddDataset(dataset);
    }
    auto* depth = new chart::RevLogarithmicNumberAxis(chart::AXIS_LEFT, true);
    depth->SetTitle(wxString::Format(wxT("%s [m]"), GetStr(PSEUDO_FOCUS_DEPTH)));
    auto* resistivity = new chart::RevLogarithmicNumberAxis(chart::AXIS_BOTTOM, false);
    resistivity->SetMargins(5, 5);
    resistivity->SetTitle(wxString::Format(wxT("%s %s"), GetStr(APPARENT_RESISTANCE_SHORT), wxT("[Ωm]")));
    plot->AddAxis(depth);
    plot->AddAxis(resistivity);
    // Without a dataset the plot still gets its axes and the no-data text, but there is nothing to
    // link. Otherwise dataset 0 is tied to axis 0 in both directions.
    if (plot->GetDatasetCount() > 0) {
        plot->LinkDataVerticalAxis(0, 0);
        plot->LinkDataHorizontalAxis(0, 0);
    }
    chart = new chart::Chart(plot, wxString());
    chart->SetMargin(20);
    panel = new chart::wxKeyEventChartPanel(this, wxID_ANY, chart, wxDefaultPosition, wxSize(20, 20));
    return panel;
}

void ChartPage::OnEnter()
{
    ZelPage::OnEnter();
    panel->SetFocus();
    // A page already on screen repaints with the present dataset; the rebuild is only requested
    // below.
    if (IsShownOnScreen()) {
        chart->GetPlot()->NeedRedraw();
        Refresh(true);
    }
    RequestChartDataRebuild();
}

HelpItems ChartPage::GetHelpItems()
{
    return {
        {"VES Curve", "Graphical representation of the VES measurements.", wxString()},
        {"TIP",
         "Data points will alternate between crosses and triangles every time a new MN (P1-P2) spacing is used.",
         wxString()},
    };
}

void ChartPage::OnKey(wxKeyEvent& event)
{
    HandleChartPageKey(this, event, GetHelpItems());
}

void ChartPage::OnFocus(wxFocusEvent& event)
{
    // Focus is handed on to the panel; before the panel exists, the event takes its default
    // course.
    if (panel)
        panel->SetFocus();
    else
        event.Skip();
}

} // namespace korvalin
