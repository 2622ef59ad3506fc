#include "hw/hw_log.h"

#include <cstdio>
#include <mutex>

#include <wx/string.h>

#include "storage/log.h"

namespace korvalin {

namespace {
std::mutex g_sinkMutex;
HwLogSink g_sink;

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
    HwLogSink sink;
    {
        std::lock_guard<std::mutex> lk(g_sinkMutex);
        sink = g_sink;
    }
    if (sink) {
        sink(sourceType, sourceId, text);
        return;
    }
    if (Log::Add(sourceType, FromText(sourceId), FromText(text), wxString()))
        return;
    // No log project (or the row could not be written): keep the event on
    // standard output rather than lose it.
    std::printf("LOG %d [%s] %s\n", sourceType, sourceId.c_str(), text.c_str());
    std::fflush(stdout);
}

HwLogSink SetHwLogSink(HwLogSink sink)
{
    std::lock_guard<std::mutex> lk(g_sinkMutex);
    HwLogSink prev = std::move(g_sink);
    g_sink = std::move(sink);
    return prev;
}

} // namespace korvalin
