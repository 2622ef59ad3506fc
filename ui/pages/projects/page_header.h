#ifndef KORVALIN_UI_PAGES_PROJECTS_PAGE_HEADER_H
#define KORVALIN_UI_PAGES_PROJECTS_PAGE_HEADER_H

// The header row of the list pages: a small folder picture before the title.

class wxSizer;
class wxStaticText;
class wxString;
class wxWindow;

namespace korvalin {

// The row, with the title label made into *label (a child of page).
wxSizer* CreateFolderHeaderSizer(wxWindow* page, const wxString& title, wxStaticText** label);

} // namespace korvalin

#endif
