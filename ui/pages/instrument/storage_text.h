#ifndef KORVALIN_UI_PAGES_INSTRUMENT_STORAGE_TEXT_H
#define KORVALIN_UI_PAGES_INSTRUMENT_STORAGE_TEXT_H

// What the Storage page shows, built without widgets: free and total space
// of the data card and of the system storage, and the folder of the
// protocol and spread files.

#include <wx/longlong.h>
#include <wx/string.h>

namespace korvalin {

// A byte count in 1024-based units with one decimal, "<?>" for zero (an
// unknown size), right-aligned in ten characters.
wxString FormatStorageSize(wxULongLong bytes);

// The three lines, each ending with a blank and a line end. A path whose
// file system cannot be asked shows "<?>" for both of its sizes.
wxString BuildStorageText(const wxString& dataCardPath, const wxString& systemPath, const wxString& protocolsDir);

} // namespace korvalin

#endif
