#include "hw/hw_log.h"

#include <cstdio>
#include <mutex>

namespace korvalin {

namespace {
std::mutex g_sinkMutex;
HwLogSink g_sink;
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
