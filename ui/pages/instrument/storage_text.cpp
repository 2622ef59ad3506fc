/*
 * Turns disk space figures into the storage page's text. SpaceOf fills both size strings for one
 * path, and BuildStorageText calls it twice with the same two variables, so each pair must be
 * formatted into the output before the next call.
 */
#include "ui/pages/instrument/storage_text.h"

#include "core/str_ids.h"
#include "core/str_mgr.h"

#include <wx/log.h>
#include <wx/utils.h>
#include <wx/filename.h>

namespace korvalin {

namespace {

void SpaceOf(const wxString& path, wxString& freeText, wxString& totalText)
{
    wxDiskspaceSize_t total = 0, free = 0;
    wxLogNull quiet; // a missing mount point is shown as "<?>", not as a log box
    if (!wxGetDiskSpace(path, &total, &free))
        total = free = 0;
    // Negative counts are turned into zero before the unsigned conversion, where they would become
    // huge sizes; zero is then shown as "<?>".
    freeText = FormatStorageSize(free.GetValue() < 0 ? 0 : wxULongLong(free.GetValue()));
    totalText = FormatStorageSize(total.GetValue() < 0 ? 0 : wxULongLong(total.GetValue()));
}

} // namespace

wxString FormatStorageSize(wxULongLong bytes)
{
    const wxString text = wxFileName::GetHumanReadableSize(bytes, wxT("<?>"), 1, wxSIZE_CONV_TRADITIONAL);
    // 1536 bytes give "1.5 KB", padded on the left with four blanks.
    return wxString::Format(wxT("%10s"), text);
}

wxString BuildStorageText(const wxString& dataCardPath, const wxString& systemPath, const wxString& protocolsDir)
{
    wxString freeText, totalText;
    SpaceOf(dataCardPath, freeText, totalText);
    wxString out = FormatStr(strid::INTERNAL_DATA_STORAGE_FREE, wxT("free"), freeText, wxT("total"), totalText);
    out += wxT(" \n");
    SpaceOf(systemPath, freeText, totalText);
    out += FormatStr(strid::INTERNAL_SYSTEM_STORAGE, wxT("free"), freeText, wxT("total"), totalText);
    out += wxT(" \n");
    out += FormatStr(strid::PROTOCOLS_DIRECTORY, wxT("dirname"), protocolsDir);
    out += wxT(" \n");
    return out;
}

} // namespace korvalin
