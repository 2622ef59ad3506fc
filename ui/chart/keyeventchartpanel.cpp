#include "ui/chart/keyeventchartpanel.h"

#include "ui/kit/key_passing.h"

namespace korvalin::chart {

wxBEGIN_EVENT_TABLE(wxKeyEventChartPanel, wxChartPanel)
    EVT_KEY_DOWN(wxKeyEventChartPanel::OnKeyDown)
    EVT_SET_FOCUS(wxKeyEventChartPanel::OnSetFocus)
wxEND_EVENT_TABLE()

wxKeyEventChartPanel::wxKeyEventChartPanel(wxWindow* parent, wxWindowID id, Chart* chart, const wxPoint& pos,
                                           const wxSize& size)
    : wxChartPanel(parent, id, chart, pos, size)
{
}

void wxKeyEventChartPanel::OnKeyDown(wxKeyEvent& event)
{
    // The page decides; a key it leaves goes on to the default processing.
    PassKeyToParent(this, event);
}

void wxKeyEventChartPanel::OnSetFocus(wxFocusEvent& event)
{
    event.Skip();
}

} // namespace korvalin::chart
