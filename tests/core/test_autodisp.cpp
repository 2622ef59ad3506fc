/*
 * Checks the text shown for measured values: the formatters return the number as a string and
 * write the unit, with any SI prefix, through a reference, while FormatValue does the same from a
 * data type number. The helpers that choose decimals and prefixes are also tested by themselves,
 * so a wrong text can be traced to its step. Cases sit in tables walked by a loop, and the row's
 * name or value is added to the failure message. The last test repeats some of the earlier cases
 * under a decimal-comma locale and expects the same text.
 */
#include "core/autodisp.h"

#include "test_utils_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace korvalin;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Takes a wide literal so that the ohm, micro, per mille and sigma signs do not pass through a
// narrow, locale-dependent conversion.
wxString W(const wchar_t* s) { return wxString(s); }

using UnitFormatter = wxString (*)(double, wxString&, int);

struct UnitCase {
    const char* name;
    UnitFormatter format;
    double value;
    int digits;
    const wchar_t* number;
    const wchar_t* unit;
};

TEST(Autodisp, UnitFormatters)
{
    // 1234.5 becomes 1.2345 with k, and three digits leave two decimals: 1.23. The prefix and
    // decimals are settled before rounding, so 999.9 stays without a prefix, gets no decimals and
    // prints as 1000 rather than 1.00 k. 5e15 lies beyond the last prefix and is written out in
    // full.
    const UnitCase cases[] = {
        { "resistance kilo", FormatResistance, 1234.5, 3, L"1.23", L"k\u03A9" },
        { "voltage milli", FormatVoltage, 0.05, 3, L"50.0", L"mV" },
        { "rounding by the format", FormatResistance, 999.9, 3, L"1000", L"\u03A9" },
        { "distance km", FormatDistance, 2500.0, 3, L"2.50", L"km" },
        { "distance below 1000 m", FormatDistance, 0.5, 3, L"0.50", L"m" },
        { "distance tiny", FormatDistance, 0.0001, 3, L"0.000", L"m" },
        { "voltage zero", FormatVoltage, 0.0, 3, L"0", L"\u03BCV" },
        { "voltage negative micro", FormatVoltage, -0.0000123, 3, L"-12.3", L"\u03BCV" },
        { "current", FormatCurrent, 0.25, 4, L"250.0", L"mA" },
        { "power mega", FormatPower, 2.5e6, 2, L"2.5", L"MW" },
        { "resistance tera", FormatResistance, 3e12, 3, L"3.00", L"T\u03A9" },
        { "beyond the table", FormatResistance, 5e15, 3, L"5000000000000000", L"\u03A9" },
    };
    for (const UnitCase& c : cases) {
        // The unit is an output only: old text in it must be replaced, not kept or appended to.
        wxString unit = "stale";
        EXPECT_EQ(c.format(c.value, unit, c.digits), W(c.number)) << c.name;
        EXPECT_EQ(unit, W(c.unit)) << c.name;
    }

    wxString unit;
    // These three take no digit count. Resistivity is expected with two decimals, temperature with
    // one and no prefix even at -1234.04.
    EXPECT_EQ(FormatApparentResistivity(123.456, unit), "123.46");
    EXPECT_EQ(unit, W(L"\u03A9m"));
    EXPECT_EQ(FormatTime(0.0123, unit), "12.3");
    EXPECT_EQ(unit, "ms");
    EXPECT_EQ(FormatTemperature(21.55, unit), "21.6");   // 21.55 is stored just above
    EXPECT_EQ(unit, W(L"\u00B0C"));
    EXPECT_EQ(FormatTemperature(-1234.04, unit), "-1234.0");
    EXPECT_EQ(unit, W(L"\u00B0C"));
}

TEST(Autodisp, FormatValueByDataType)
{
    // Types 1, 7 and 11 give the same voltage text. Types 3 and 16 hold fractions shown as
    // percent, so 0.0123 is 1.23 % and prints with one decimal as 1.2. Type 12 and numbers outside
    // the known types must clear both the number and the unit.
    struct { double value; int type; const wchar_t* number; const wchar_t* unit; } cases[] = {
        { 0.0123, 3, L"1.2", L"%" },
        { 0.5, 16, L"50.0", L"%" },
        { 12.345, 4, L"12.35", L"dB" },
        { 0.05, 1, L"50.0", L"mV" },
        { 0.05, 7, L"50.0", L"mV" },
        { 0.05, 11, L"50.0", L"mV" },
        { 1234.5, 2, L"1.2345", L"k\u03A9m" },
        { 1234.5, 5, L"1.23", L"k\u03A9" },
        { 0.1, 6, L"100", L"mA" },
        { 0.0123, 8, L"12.3", L"ms" },
        { 21.0, 13, L"21.0", L"\u00B0C" },
        { 250.0, 14, L"250", L"W" },
        { 2500.0, 15, L"2.50", L"km" },
        { 1.0, 12, L"", L"" },
        { 1.0, 17, L"", L"" },
        { 1.0, 0, L"", L"" },
        { 1.0, -1, L"", L"" },
    };
    for (const auto& c : cases) {
        wxString unit = "stale";
        EXPECT_EQ(FormatValue(c.value, c.type, unit, 3), W(c.number)) << "type " << c.type;
        EXPECT_EQ(unit, W(c.unit)) << "type " << c.type;
    }
}

TEST(Autodisp, DecimalCounts)
{
    // The digits before the point are taken off the wanted count: 50.0 has two, so one decimal is
    // left of three. Small values are capped at the count itself, so 0.05 and 1e-9 both get three,
    // and the result does not go below zero. NaN and the infinities have fixed answers.
    struct { double x; int digits; int decimals; } sig[] = {
        { 0.0, 3, 0 }, { kNaN, 3, 2 }, { kInf, 3, 0 }, { -kInf, 3, 0 },
        { 1.2345, 3, 2 }, { 50.0, 3, 1 }, { 999.9, 3, 0 }, { 0.5, 3, 2 },
        { 0.05, 3, 3 }, { 1e-9, 3, 3 }, { 1e9, 3, 0 }, { -12.3, 3, 1 }, { 5.0, 0, 0 },
    };
    for (const auto& c : sig)
        EXPECT_EQ(DecimalsForSignificantDigits(c.x, c.digits), c.decimals) << c.x;

    // Here the whole text has to fit a width: 0.5 in six characters leaves four decimals after
    // "0.", and 5000 in four leaves none.
    struct { double x; int width; int decimals; } wid[] = {
        { 0.5, 6, 4 }, { 5.0, 6, 3 }, { 50.0, 6, 2 }, { 500.0, 6, 1 }, { 5000.0, 6, 0 },
        { 5000.0, 4, 0 }, { 10000.0, 6, 1 }, { 1e9, 2, 1 }, { 0.5, 1, 0 },
    };
    for (const auto& c : wid)
        EXPECT_EQ(DecimalsForWidth(c.x, c.width), c.decimals) << c.x << " width " << c.width;
}

TEST(Autodisp, PrefixSelection)
{
    // Prefix limits belong to the larger prefix: 0.001 is already 1 m and 1000 is already 1 k. The
    // choice goes by magnitude, so -0.5 becomes -500 m. Zero takes the micro sign, and 5e15 comes
    // back unscaled with no prefix.
    struct { double x; const wchar_t* prefix; double scaled; } single[] = {
        { 0.0, L"\u03BC", 0.0 }, { 0.0005, L"\u03BC", 500.0 }, { 0.001, L"m", 1.0 },
        { -0.5, L"m", -500.0 }, { 1.0, L"", 1.0 }, { 999.0, L"", 999.0 }, { 1000.0, L"k", 1.0 },
        { 2e6, L"M", 2.0 }, { 3e9, L"G", 3.0 }, { 4e12, L"T", 4.0 }, { 5e15, L"", 5e15 },
    };
    for (const auto& c : single) {
        // No row expects -1, so a call that leaves the output untouched fails.
        double scaled = -1;
        EXPECT_EQ(SelectSIPrefix(c.x, scaled), W(c.prefix)) << c.x;
        EXPECT_DOUBLE_EQ(scaled, c.scaled) << c.x;
    }
    double scaled = -1;
    EXPECT_EQ(SelectSIPrefix(kNaN, scaled), "");
    // NaN compares unequal to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(scaled));

    // The reference lets two numbers share one prefix: 500 beside 2000 is shown as 0.5 k. With a
    // reference of 0 the value decides alone. This table reaches P and E, where the single form
    // stops at T.
    struct { double x, ref; const wchar_t* prefix; double scaled; } pair[] = {
        { 0.0005, 0.5, L"m", 0.5 },          // the reference keeps it out of micro
        { 0.0005, 0.0005, L"\u03BC", 500.0 },
        { 0.5, 1.0, L"", 0.5 },
        { 500.0, 2000.0, L"k", 0.5 },
        { 2e6, 0.0, L"M", 2.0 },
        { 2e15, 0.0, L"P", 2.0 },
        { 3e18, 0.0, L"E", 3.0 },
        { 1e21, 0.0, L"", 1e21 },
    };
    for (const auto& c : pair) {
        double s = -1;
        EXPECT_EQ(SelectSIPrefixPair(c.x, s, c.ref), W(c.prefix)) << c.x << " ref " << c.ref;
        EXPECT_DOUBLE_EQ(s, c.scaled) << c.x << " ref " << c.ref;
    }
}

TEST(Autodisp, Statistics)
{
    // The deviation is shown relative to the size of the mean: 0.005 / 10 is 0.0005, or 0.5 per
    // mille, and 5 against -10 is 50%. Exactly 100% is still printed, above it only ">100%". A
    // zero mean cannot be divided by, so sigma itself is shown. A single reading puts the
    // percentage in brackets, and a count of zero or a NaN deviation leaves just the n part.
    struct { double mean, dev; int count; bool show; const wchar_t* text; } cases[] = {
        { 10, 0.005, 4, true, L"0.5\u2030 n=4" },
        { 10, 0.05, 4, false, L"5\u2030" },
        { 10, 20, 4, false, L">100% n=4" },
        { 0, 0.003, 4, false, L"\u03C3=0.003 n=4" },
        { 10, 0.005, 0, true, L"n=0" },
        { 10, kNaN, 4, true, L"n=4" },
        { 10, 0.25, 1, true, L"(2.5%) n=1" },
        { 10, 0.25, 1, false, L"(2.5%)" },
        { -10, 5, 4, true, L"50% n=4" },
        { 10, 10, 4, true, L"100% n=4" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatStatistics(c.mean, c.dev, c.count, c.show), W(c.text)) << c.mean << " " << c.dev;
}

TEST(Autodisp, UnitsOfDataTypes)
{
    struct { int type; const wchar_t* unit; } cases[] = {
        { 1, L"V" }, { 12, L"V" }, { 2, L"\u03A9m" }, { 3, L"%" }, { 16, L"%" }, { 4, L"dB" },
        { 5, L"\u03A9" }, { 6, L"A" }, { 8, L"s" }, { 13, L"\u00B0C" }, { 14, L"W" }, { 15, L"m" },
        { 0, L"" }, { 17, L"" }, { 18, L"" }, { -3, L"" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetUnit(c.type), W(c.unit)) << c.type;

    // Type 12 has the unit V in the table above, yet FormatValue must give an empty number and
    // unit for it.
    wxString unit = "stale";
    EXPECT_EQ(FormatValue(1.0, 12, unit, 3), "");
    EXPECT_EQ(unit, "");
}

TEST(Autodisp, NumbersIgnoreTheProcessLocale)
{
    korvalin::test::CommaNumericLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no locale with a decimal comma available";
    // Shows that plain formatting really writes a comma now. Without this check the expectations
    // below could pass with the locale never having taken effect.
    ASSERT_EQ(wxString::Format("%.1f", 1.5), "1,5") << "the locale should be in force";

    wxString unit;
    EXPECT_EQ(FormatResistance(1234.5, unit, 3), "1.23");
    EXPECT_EQ(FormatValue(0.0123, 3, unit, 3), "1.2");
    EXPECT_EQ(FormatValue(12.345, 4, unit, 3), "12.35");
    EXPECT_EQ(FormatTemperature(21.55, unit), "21.6");
    EXPECT_EQ(FormatStatistics(10, 0.005, 4, true), W(L"0.5\u2030 n=4"));
    EXPECT_EQ(FormatStatistics(0, 0.003, 4, false), W(L"\u03C3=0.003 n=4"));
}

}  // namespace
