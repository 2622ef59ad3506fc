// Bytes from the GPS receiver's serial line, fed in arbitrary pieces.
#include "devices/nmea.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    korvalin::NmeaParser whole;
    whole.Parse(data, size);
    // The same bytes in pieces of varying size must give the same fix.
    korvalin::NmeaParser pieces;
    size_t at = 0, step = 1;
    while (at < size) {
        const size_t n = step < size - at ? step : size - at;
        pieces.Parse(data + at, n);
        at += n;
        step = step % 7 + 1;
    }
    const korvalin::NmeaFix& a = whole.Fix();
    const korvalin::NmeaFix& b = pieces.Fix();
    auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    if (!same(a.latitude, b.latitude) || !same(a.longitude, b.longitude) || a.satellitesUsed != b.satellitesUsed ||
        a.day != b.day || !same(a.speedKnots, b.speedKnots))
        __builtin_trap();
    return 0;
}
