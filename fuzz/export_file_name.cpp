// Export file names made from task names, which the operator types and which
// come back from project files anyone can change. Whatever the name, the file
// must land in the export folder under a name no tool reads as an option.
#include "results/export_common.h"

#include <cstddef>
#include <cstdint>

#include <wx/string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const wxString task = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    const wxDateTime time(1, wxDateTime::Jan, 2026, 0, 0, 0);
    const wxString name = korvalin::MakeExportFileName(task, time, wxT(".usf"));
    if (name.empty() || name[0] == '-' || name.Find(wxT("/")) != wxNOT_FOUND || name.Find(wxT("..")) != wxNOT_FOUND ||
        name.Find(wxUniChar(0)) != wxNOT_FOUND || !name.EndsWith(wxT("2026-01-01-000000.usf")))
        __builtin_trap();
    return 0;
}
