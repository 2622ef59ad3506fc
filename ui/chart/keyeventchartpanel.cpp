/*
 * Offers each key press to the parent window first and falls back to default processing when the
 * parent does not handle it.
 */
#include "ui/chart/keyeventchartpanel.h"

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
    wxWindow* parent = GetParent();
    if (parent) {
        // The copy can name the parent as its source while the original event stays unchanged for
        // the Skip below.
        wxKeyEvent copy(event);
        copy.SetEventObject(parent);
        if (parent->GetEventHandler()->ProcessEvent(copy))
            return;
    }
    event.Skip();
}

void wxKeyEventChartPanel::OnSetFocus(wxFocusEvent& event)
{
    // Keeps the toolkit's own focus handling running.
    event.Skip();
}

} // namespace korvalin::chart
