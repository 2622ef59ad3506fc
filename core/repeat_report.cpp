#include "core/repeat_report.h"

#include "core/clock.h"

#include <cstdarg>
#include <map>
#include <mutex>
#include <string>

namespace korvalin {

namespace {

struct Seen {
    Clock::TimePoint said;
    long count = 0; // not printed since said
};

// Bounded: a text that varies at every call (a counter in it) is printed
// every time once the table is full, as any other line.
constexpr std::size_t kMaxTexts = 256;

std::mutex g_mutex;
std::map<std::string, Seen> g_seen;

void LogKeyed(const LogSite& site, const std::string* key, const char* format, va_list args)
{
    // A line its level or component keeps out is neither logged nor counted.
    if (!wxLog::IsLevelEnabled(site.level, wxASCII_STR(site.component ? site.component : "")))
        return;
    char buf[512];
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    if (n < 0)
        return;
    std::string text(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    const std::string& k = key ? *key : text;
    const Clock::TimePoint now = GetClock().Now();
    long repeats = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_seen.find(k);
        if (it == g_seen.end()) {
            if (g_seen.size() < kMaxTexts)
                g_seen.emplace(k, Seen{now, 0});
        } else {
            ++it->second.count;
            if (now - it->second.said < kRepeatReportPeriod)
                return;
            repeats = it->second.count;
            it->second = Seen{now, 0};
        }
    }
    wxLogger logger(site.level, site.file, site.line, site.func, site.component ? site.component : "");
    if (repeats == 0)
        logger.Log("%s", wxString::FromUTF8(text.c_str()));
    else
        logger.Log("%s (%ld times since it was last printed)", wxString::FromUTF8(text.c_str()), repeats);
}

} // namespace

void LogRepeatable(const LogSite& site, const char* key, const char* format, ...)
{
    std::string k;
    if (key)
        k = std::string("\x01") + key; // never equal to a logged text
    va_list args;
    va_start(args, format);
    LogKeyed(site, key ? &k : nullptr, format, args);
    va_end(args);
}

void ResetRepeatReports()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_seen.clear();
}

} // namespace korvalin
