#ifndef KORVALIN_UI_PAGES_MEASURE_USER_PROTOCOL_FILE_H
#define KORVALIN_UI_PAGES_MEASURE_USER_PROTOCOL_FILE_H

// The protocol file the electrode positions page writes from a task's
// user-selection list: one four-electrode measure (Tx "1 2", Rx "3 4") whose
// electrode positions come from the chosen entry. The file goes into the
// instrument's XML folder, where the new-task dialog finds protocols, and
// replaces an older file of the name only once the new one is whole.

#include <string>

#include <wx/string.h>

namespace korvalin {

class UserSelection;

enum class ProtocolNameCheck {
    Ok,
    NotPlain,   // empty, "." or "..", a path separator or a control character
    SpreadFile, // the folder holds a spread file of that name
};

// Whether name can name a protocol file "<name>.xml" in folder dir.
ProtocolNameCheck CheckUserProtocolName(const wxString& name, const std::string& dir);

// The full path of the protocol file of that name in dir.
std::string UserProtocolPath(const wxString& name, const std::string& dir);

// The file's text: the declaration line, then the whole tree on one line.
// False (out untouched) when a text cannot be written as UTF-8.
bool BuildUserProtocolText(const wxString& name, int arrayCode, const wxString& spreadFile,
                           const UserSelection& selection, std::string* out);

// Writes text to path through a temporary file in the same folder that is
// renamed over the old file; on failure the old file is untouched and error
// says what failed (with the path).
bool ReplaceFileContents(const std::string& path, const std::string& text, std::string* error);

} // namespace korvalin

#endif
