/*
 * Passes every argument unchanged to wxListView, which creates the control at once; no behaviour
 * is added here.
 */
#include "ui/kit/page_list_view.h"

namespace korvalin {

PageListView::PageListView(wxWindow* parent, int windowId, const wxPoint& position, const wxSize& size,
                           long style, const wxValidator& validator, const wxString& name)
    : wxListView(parent, windowId, position, size, style, validator, name)
{
}

} // namespace korvalin
