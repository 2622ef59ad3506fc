#ifndef KORVALIN_UI_CHART_REVLOGAXIS_H
#define KORVALIN_UI_CHART_REVLOGAXIS_H

// A logarithmic axis that can run the other way (a depth axis at the left
// that grows downwards) and writes short labels: fixed for values from 0.1
// to below 100000, exponents without leading zeros outside.

#include "ui/chart/axis.h"

namespace korvalin::chart {

class RevLogarithmicNumberAxis : public LogarithmicNumberAxis {
public:
    RevLogarithmicNumberAxis(AxisLocation location, bool reversed);

    bool IsReversed() const { return m_reversed; }

    DeviceScale Scale(int minCoord, int gRange) const override;
    double ToData(wxDC& dc, int minCoord, int gRange, double g) const override;
    wxString GetLabel(size_t step) const override;

    // The label of a tick value.
    static wxString FormatLabel(double value);

private:
    wxDECLARE_ABSTRACT_CLASS(RevLogarithmicNumberAxis);

    bool Grows() const { return IsVertical() != m_reversed; }

    bool m_reversed;
};

} // namespace korvalin::chart

#endif
