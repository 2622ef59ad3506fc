#ifndef KORVALIN_UI_KIT_PAGE_LIST_VIEW_H
#define KORVALIN_UI_KIT_PAGE_LIST_VIEW_H

// The list-control base of list pages.

#include <wx/listctrl.h>

namespace korvalin {

class PageListView : public wxListView {
public:
    PageListView(wxWindow* parent, int windowId, const wxPoint& position, const wxSize& size, long style,
                 const wxValidator& validator, const wxString& name);
};

} // namespace korvalin

#endif
