/*
 * Stamps messages with the clock and prints them as a tab-separated table in milliseconds. Add
 * splits a stamp into whole seconds and a nanosecond rest, and Write subtracts such pairs through
 * DiffMs.
 */
#include "storage/timing_details.h"

#include <chrono>
#include <cstdio>

#include "core/clock.h"

namespace korvalin {

namespace {

double DiffMs(const TimingDetails::Entry& later, const TimingDetails::Entry& earlier)
{
    int64_t s = later.seconds - earlier.seconds;
    int64_t ns = later.nanoseconds - earlier.nanoseconds;
    // Borrows one second when the nanosecond parts run backwards: 5 s 100000000 ns less 3 s
    // 900000000 ns gives 2 s and -800000000 ns, then 1 s and 200000000 ns, so 1200 ms.
    if (ns < 0) {
        --s;
        ns += 1000000000;
    }
    return (double(s) + double(ns) / 1e9) * 1000.0;
}

} // namespace

void TimingDetails::Add(const char* message)
{
    const auto sinceEpoch = GetClock().Now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - s);
    m_entries.push_back(Entry{int64_t(s.count()), int64_t(ns.count()), message ? message : ""});
}

void TimingDetails::Write(const char* path) const
{
    const char* target = path ? path : m_defaultPath;
    FILE* out = stdout;
    if (target) {
        out = std::fopen(target, "a");
        if (!out)
            return;
    }
    if (!m_entries.empty()) {
        const Entry& first = m_entries.front();
        for (size_t k = 0; k < m_entries.size(); ++k) {
            const Entry& e = m_entries[k];
            // The last entry is its own successor, so its interval prints as 0.000.
            const Entry& next = k + 1 < m_entries.size() ? m_entries[k + 1] : e;
            std::fprintf(out, "%d\t%10.3f\t-\t%10.3f\t%10.3f\t%s\n", int(k), DiffMs(e, first), DiffMs(next, first),
                         DiffMs(next, e), e.message.c_str());
            std::fflush(out);
        }
    }
    if (out != stdout)
        std::fclose(out);
}

} // namespace korvalin
