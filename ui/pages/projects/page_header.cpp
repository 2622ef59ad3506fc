/*
 * Builds the header row of a list page as a horizontal sizer and hands the title label back, so
 * that the page can change its text later.
 */
#include "ui/pages/projects/page_header.h"

#include "ui/kit/art_ids.h"

#include <wx/artprov.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace korvalin {

wxSizer* CreateFolderHeaderSizer(wxWindow* page, const wxString& title, wxStaticText** label)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddSpacer(4);
    row->Add(new wxStaticBitmap(page, wxID_ANY,
                                wxArtProvider::GetBitmap(zelART_MISC_FOLDER_NORMAL_16x16, "wxART_OTHER_C")),
             0, wxALIGN_CENTER_VERTICAL);
    // A long task name ends in an ellipsis where the row ends.
    *label = new wxStaticText(page, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
                              wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    (*label)->SetForegroundColour(wxColour(0, 32, 96));
    (*label)->SetMinSize(wxSize(0, (*label)->GetBestSize().y));
    // Proportion 1 with a minimum width of 0 lets the label take what width is left and shrink
    // below its text.
    row->Add(*label, 1, wxEXPAND | wxLEFT, 2);
    return row;
}

} // namespace korvalin
