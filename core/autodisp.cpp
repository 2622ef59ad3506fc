/*
 * Turns measured values into a number text and a separate unit text. Apart from temperature, the
 * unit formatters first pick an SI prefix from the magnitude and then count decimals on the scaled
 * number, so the order of the two steps matters. FormatValue selects a formatter by data type,
 * while FormatStatistics expresses a spread relative to its mean. No call leaves state behind:
 * results go out as return values and through the caller's references.
 */
#include "core/autodisp.h"

#include <wx/log.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace korvalin {

namespace {

const wxString kMicro(L"\u03BC");
const wxString kOhm(L"\u03A9");
const wxString kDegreeC(L"\u00B0C");
const wxString kSigma(L"\u03C3");
const wxString kPerMille(L"\u2030");

// printf("%*.*f") without the locale's decimal separator.
wxString Fixed(double value, int decimals, int width = 0)
{
    // DecimalsForSignificantDigits yields -1 for NaN with digits 0, and by printf's rules a
    // negative precision counts as none given.
    decimals = std::max(0, decimals);
    std::string buf(size_t(decimals) + 330, '\0');   // room for 1e308 in full
    const std::to_chars_result r = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                                 std::chars_format::fixed, decimals);
    std::string text(buf.data(), r.ec == std::errc() ? r.ptr : buf.data());
    if (int(text.size()) < width)
        text.insert(0, size_t(width) - text.size(), ' ');
    return wxString::FromAscii(text.c_str());
}

// printf("%.*g") without the locale's decimal separator.
wxString General(double value, int precision)
{
    char buf[64];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value,
                                                 std::chars_format::general, precision);
    return wxString::FromAscii(buf, r.ec == std::errc() ? r.ptr - buf : 0);
}

wxString FormatWithPrefix(double value, wxString& unit, int digits, const wxString& symbol)
{
    // With digits 4, 0.01234 V becomes 12.34 with prefix "m"; two integer digits leave two
    // decimals, giving "12.34" and "mV".
    double scaled = value;
    unit = SelectSIPrefix(value, scaled) + symbol;
    return Fixed(scaled, DecimalsForSignificantDigits(scaled, digits));
}

}  // namespace

int DecimalsForSignificantDigits(double x, int digits)
{
    if (std::isnan(x))
        return digits - 1;
    // log10 or its result is infinite for these, and converting an infinity to int is undefined.
    if (x == 0.0 || std::isinf(x))
        return 0;
    // Truncation goes towards zero, so 0.5 still counts one integer digit: log10 is -0.3, cut to
    // 0, plus 1. With digits 3 it gets 2 decimals, and 12.3 gets 1. For 0.005 the count is -1, and
    // the inner limit holds the result at 3 instead of 4.
    const int intDigits = int(std::trunc(std::log10(std::fabs(x)))) + 1;
    return std::max(0, std::min(digits - intDigits, digits));
}

int DecimalsForWidth(double x, int width)
{
    int d;
    // For width 6, 0.5 gets 4 decimals and "0.5000" fills the width, while 5 gets 3 and "5.000"
    // leaves one character spare.
    if (x < 1)
        d = width - 2;
    else if (x < 10)
        d = width - 3;
    else if (x < 100)
        d = width - 4;
    else if (x < 1000)
        d = width - 5;
    else if (x < 10000)
        d = width - 6;
    else
        return 1;
    return std::max(0, d);
}

wxString SelectSIPrefix(double x, double& scaled)
{
    const double m = std::fabs(x);
    if (m < 0.001) { scaled = x * 1000000.0; return kMicro; }
    if (m < 1) { scaled = x * 1000.0; return "m"; }
    if (m < 1000) { scaled = x; return wxString(); }
    if (m < 1e6) { scaled = x * 0.001; return "k"; }
    if (m < 1e9) { scaled = x * 1e-6; return "M"; }
    if (m < 1e12) { scaled = x * 1e-9; return "G"; }
    if (m < 1e15) { scaled = x * 1e-12; return "T"; }
    // Reached from 1e15 up and for NaN, which fails every comparison above; the value stays
    // unscaled.
    scaled = x;
    return wxString();
}

wxString SelectSIPrefixPair(double x, double& scaled, double reference)
{
    const double d = std::fabs(x);
    const double e = std::fabs(reference);
    if (d < 0.001 && e < 0.001) { scaled = x * 1000000.0; return kMicro; }
    if (d < 1 && e < 1) { scaled = x * 1000.0; return "m"; }
    if (d < 1000 && e < 1000) { scaled = x; return wxString(); }
    if (d < 1e6 && e < 1e6) { scaled = x * 0.001; return "k"; }
    // From here on only x decides: with a reference of 2e6, an x of 5000 misses "k" and becomes
    // 0.005 with "M".
    if (d < 1e9) { scaled = x * 1e-6; return "M"; }
    if (d < 1e12) { scaled = x * 1e-9; return "G"; }
    if (d < 1e15) { scaled = x * 1e-12; return "T"; }
    if (d < 1e18) { scaled = x * 1e-15; return "P"; }
    if (d < 1e21) { scaled = x * 1e-18; return "E"; }
    scaled = x;
    return wxString();
}

wxString FormatResistance(double value, wxString& unit, int digits) { return FormatWithPrefix(value, unit, digits, kOhm); }
wxString FormatPower(double value, wxString& unit, int digits) { return FormatWithPrefix(value, unit, digits, "W"); }
wxString FormatVoltage(double value, wxString& unit, int digits) { return FormatWithPrefix(value, unit, digits, "V"); }
wxString FormatCurrent(double value, wxString& unit, int digits) { return FormatWithPrefix(value, unit, digits, "A"); }

wxString FormatDistance(double value, wxString& unit, int digits)
{
    double scaled = value;
    // A reference of 1.0 fails both small-prefix tests, so 0.5 stays 0.5 m, while 1500 becomes 1.5
    // km.
    unit = SelectSIPrefixPair(value, scaled, 1.0) + "m";
    return Fixed(scaled, DecimalsForSignificantDigits(scaled, digits));
}

wxString FormatApparentResistivity(double value, wxString& unit) { return FormatWithPrefix(value, unit, 5, kOhm + "m"); }
wxString FormatTime(double value, wxString& unit) { return FormatWithPrefix(value, unit, 3, "s"); }

wxString FormatTemperature(double value, wxString& unit)
{
    unit = kDegreeC;
    return Fixed(value, 1);
}

wxString FormatValue(double value, int dataType, wxString& unit, int digits)
{
    // The digits argument reaches only the voltage, resistance, current, power and length
    // formatters; the other types have a fixed precision.
    switch (dataType) {
    case 1: case 7: case 9: case 10: case 11:
        return FormatVoltage(value, unit, digits);
    case 2:
        return FormatApparentResistivity(value, unit);
    case 3: case 16:
        unit = "%";
        return Fixed(value * 100.0, 1, 3);
    case 4:
        unit = "dB";
        return Fixed(value, 2, 4);
    case 5:
        return FormatResistance(value, unit, digits);
    case 6:
        return FormatCurrent(value, unit, digits);
    case 8:
        return FormatTime(value, unit);
    case 13:
        return FormatTemperature(value, unit);
    case 14:
        return FormatPower(value, unit, digits);
    case 15:
        return FormatDistance(value, unit, digits);
    default:   // 12 (SP compensation) and unknown types have no display form
        unit.clear();
        return wxString();
    }
}

wxString FormatStatistics(double mean, double deviation, int count, bool showCount)
{
    const wxString countText = wxString::Format("n=%d", count);
    // This and the next two early returns carry the count even when showCount is false.
    if (count == 0 || std::isnan(deviation))
        return countText;
    const double m = std::fabs(mean);
    // The absolute deviation is shown instead: mean 0, deviation 1e-8 and count 4 give "σ=1e-08
    // n=4".
    if (m < 2.384185791015625e-7)   // 2^-22: a relative spread means nothing
        return kSigma + "=" + General(deviation, 1) + " " + countText;
    if (deviation > m)
        return ">100% " + countText;

    const double r = deviation / m;
    wxString number;
    wxString unit;
    // The unit changes at 1%, and the decimal goes away in the upper part of either unit's range:
    // 0.0005 gives "0.5‰", 0.005 "5‰", 0.025 "2.5%" and 0.25 "25%".
    if (r < 0.001) { number = Fixed(r * 1000.0, 1); unit = kPerMille; }
    else if (r < 0.01) { number = Fixed(r * 1000.0, 0); unit = kPerMille; }
    else if (r < 0.1) { number = Fixed(r * 100.0, 1); unit = "%"; }
    else { number = Fixed(r * 100.0, 0); unit = "%"; }

    wxString text = number + unit;
    if (count == 1)
        text = "(" + text + ")";
    if (showCount)
        text += " " + countText;
    return text;
}

wxString GetUnit(int dataType)
{
    switch (dataType) {
    // Type 12 has a unit here, although FormatValue gives it neither number nor unit.
    case 1: case 7: case 9: case 10: case 11: case 12: return "V";
    case 2: return kOhm + "m";
    case 3: case 16: return "%";
    case 4: return "dB";
    case 5: return kOhm;
    case 6: return "A";
    case 8: return "s";
    case 13: return kDegreeC;
    case 14: return "W";
    case 15: return "m";
    case 0: case 17: return wxString();
    default:
        wxLogDebug("*** No unit known for data_type_e");
        return wxString();
    }
}

}  // namespace korvalin
