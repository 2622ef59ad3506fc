/*
 * Runs the base class's logarithmic mapping in the direction Grows() gives and shortens the tick
 * labels. Scale and ToData must pass the same direction, or a pixel would read back as a value
 * from elsewhere on the axis.
 */
#include "ui/chart/revlogaxis.h"

#include <cmath>

namespace korvalin::chart {

wxIMPLEMENT_ABSTRACT_CLASS(RevLogarithmicNumberAxis, LogarithmicNumberAxis);

RevLogarithmicNumberAxis::RevLogarithmicNumberAxis(AxisLocation location, bool reversed)
    : LogarithmicNumberAxis(location), m_reversed(reversed)
{
}

DeviceScale RevLogarithmicNumberAxis::Scale(int minCoord, int gRange) const
{
    return LogScale(minCoord, gRange, Grows());
}

double RevLogarithmicNumberAxis::ToData(wxDC&, int minCoord, int gRange, double g) const
{
    return LogToData(minCoord, gRange, g, Grows());
}

wxString RevLogarithmicNumberAxis::GetLabel(size_t step) const
{
    return FormatLabel(GetValue(step));
}

wxString RevLogarithmicNumberAxis::FormatLabel(double value)
{
    const double a = std::fabs(value);
    wxString text;
    if (value == 0 || a < 0.1 || a >= 100000)
        text = wxString::Format(wxT("%.1e"), value);
    else if (a <= 1)
        text = wxString::Format(wxT("%.1f"), value);
    else
        text = wxString::Format(wxT("%.0f"), value);
    // 100000 comes out as 1.0e+05 and becomes 1.0e+5; an exponent such as e+12 has no zero to
    // lose.
    text.Replace(wxT("e+0"), wxT("e+"));
    text.Replace(wxT("e-0"), wxT("e-"));
    return text;
}

} // namespace korvalin::chart
