#include "hw/hw_log.h"

#include <cstdio>
#include <mutex>

#include <wx/string.h>

#include "storage/log.h"

namespace korvalin {

namespace {
wxString FromText(const std::string& s)
{
    // Hardware texts are ASCII or UTF-8; bytes that are neither still arrive,
    // through the locale's conversion, rather than as an empty text.
    wxString w = wxString::FromUTF8(s.c_str(), s.size());
    if (w.empty() && !s.empty())
        w = wxString(s.c_str(), wxConvLibc);
    return w;
}
} // namespace

void AddHwLogRow(int sourceType, const std::string& sourceId, const std::string& text)
{
    const HwLogSink* sink = g_hwLogSinkSeam.Get();
    if (sink && *sink) {
        (*sink)(sourceType, sourceId, text);
        return;
    }
    if (Log::Add(sourceType, FromText(sourceId), FromText(text), wxString()))
        return;
    // No log project (or the row could not be written): keep the event on
    // standard output rather than lose it.
    std::printf("LOG %d [%s] %s\n", sourceType, sourceId.c_str(), text.c_str());
    std::fflush(stdout);
}

} // namespace korvalin
