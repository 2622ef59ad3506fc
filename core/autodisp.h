#ifndef KORVALIN_CORE_AUTODISP_H
#define KORVALIN_CORE_AUTODISP_H

// Measured values as a number with a unit: decimals from a count of
// significant digits, an SI prefix chosen by magnitude, one formatter per
// physical unit and one per measured-value data type (1 SP, 2 apparent
// resistivity, 3 IP, 4 SNR, 5 resistance, 6 current, 7 resistivity delta
// voltage, 8 chargeability, 9 IP delta voltage, 10 average, 11 signal,
// 12 SP compensation, 13 temperature, 14 power, 15 length, 16 relative
// max-min spread).
//
// Number texts always use a decimal point, whatever the process locale.
// Unit formatters return the number and write prefix + unit symbol to unit.

#include <wx/string.h>

namespace korvalin {

// digits - (trunc(log10|x|) + 1), limited to 0..digits; 0 for x = 0 or an
// infinite x, digits - 1 for a value that is not a number.
int DecimalsForSignificantDigits(double x, int digits);
// Decimals that fit x into width characters.
int DecimalsForWidth(double x, int width);

// SI prefix for x by magnitude ("μ" below 0.001, including 0, up to "T");
// scaled receives x in that prefix's unit.
wxString SelectSIPrefix(double x, double& scaled);
// Like SelectSIPrefix, but a small prefix is taken only when reference is as
// small too, and "k" only when reference is below 1e6.
wxString SelectSIPrefixPair(double x, double& scaled, double reference);

wxString FormatResistance(double value, wxString& unit, int digits);
wxString FormatPower(double value, wxString& unit, int digits);
wxString FormatVoltage(double value, wxString& unit, int digits);
wxString FormatCurrent(double value, wxString& unit, int digits);
// Plain metres below 1000 m, then "km" and up.
wxString FormatDistance(double value, wxString& unit, int digits);
wxString FormatApparentResistivity(double value, wxString& unit);   // 5 digits
wxString FormatTime(double value, wxString& unit);                  // 3 digits
wxString FormatTemperature(double value, wxString& unit);           // "°C", 1 decimal

// By measured-value data type; empty number and unit for types without a
// display form.
wxString FormatValue(double value, int dataType, wxString& unit, int digits);

// Spread of a value relative to its mean, for example "0.5‰ n=4" or "(2.5%) n=1".
wxString FormatStatistics(double mean, double deviation, int count, bool showCount);

// Unit symbol of a data type without prefix; empty when it has none.
wxString GetUnit(int dataType);

}  // namespace korvalin

#endif
