/*
 * Turns data values into pixels and back for a chart's axes, and draws their ticks, labels, titles
 * and grid lines. UpdateBounds comes first after a change of data: it joins the datasets' limits,
 * widens or replaces them where they span nothing, and works out the ticks. A usable window then
 * stands in for those limits in the scale, the visibility tests and the ticks. The number and
 * logarithmic axes supply what differs: the values they accept, the scale, the spare bounds and
 * the tick steps. Measured texts and their layouts are kept from frame to frame, for one font at a
 * time.
 */
#include "ui/chart/axis.h"

#include <algorithm>
#include <cmath>

#include <wx/dc.h>
#include <wx/fontutil.h>
#include <wx/graphics.h>

#include "results/dataset.h"
#include "ui/chart/look.h"
#include "ui/kit/toolkit_calls.h"

namespace korvalin::chart {

namespace {

constexpr int kTickLength = 4;
// Wider than a tick is long, so that labels stay clear of the ticks.
constexpr int kLabelGap = 6;
constexpr int kTitleGap = 4;

// A text of the axis, angle degrees anticlockwise. Straight through the dc's
// graphics context when the dc would only hand it on: the dc measures every
// text once more to widen the bounds of what it drew, which nobody asks of a
// chart's dc, and a frame has a dozen texts.
bool ContextDrawsText(wxDC& dc, const wxString& text)
{
    // A dc splits lines and fills a text's background itself, so such texts have to go through it.
    return dc.GetFont().IsOk() && !text.empty() && text.find('\n') == wxString::npos &&
           dc.GetBackgroundMode() == wxBRUSHSTYLE_TRANSPARENT && dc.GetLogicalFunction() == wxCOPY;
}

void DrawAxisText(wxDC& dc, const wxString& text, wxCoord x, wxCoord y, double angle)
{
    // Null for a dc that does not draw through a graphics context.
    wxGraphicsContext* gc = dc.GetGraphicsContext();
    if (!gc || !ContextDrawsText(dc, text)) {
        if (angle == 0)
            dc.DrawText(text, x, y);
        else
            dc.DrawRotatedText(text, x, y, angle);
        return;
    }
    // The graphics context takes the angle in radians, the dc in degrees.
    if (angle == 0)
        gc->DrawText(text, x, y);
    else
        gc->DrawText(text, x, y, wxDegToRad(angle));
}

using Ptr = void*;

// The text library's calls the graphics context makes for a text.
struct TextCalls {
    Ptr (*createLayout)(Ptr context) = nullptr;                                    // pango_cairo_create_layout
    void (*setFontDescription)(Ptr layout, const PangoFontDescription*) = nullptr; // pango_layout_set_font_description
    void (*setText)(Ptr layout, const char* text, int length) = nullptr;           // pango_layout_set_text
    void (*updateLayout)(Ptr context, Ptr layout) = nullptr;                       // pango_cairo_update_layout
    void (*showLayout)(Ptr context, Ptr layout) = nullptr;                         // pango_cairo_show_layout
    void (*unref)(Ptr object) = nullptr;                                           // g_object_unref
    void (*moveTo)(Ptr context, double x, double y) = nullptr;                     // cairo_move_to
    void (*setSourceRgba)(Ptr context, double r, double g, double b, double a) = nullptr; // cairo_set_source_rgba
    bool ok = false;

    TextCalls()
    {
        // The search ends at the first name not found. Then ok stays false, and DrawLabel uses
        // none of the pointers.
        ok = FindToolkitCall(createLayout, "pango_cairo_create_layout") &&
             FindToolkitCall(setFontDescription, "pango_layout_set_font_description") &&
             FindToolkitCall(setText, "pango_layout_set_text") &&
             FindToolkitCall(updateLayout, "pango_cairo_update_layout") &&
             FindToolkitCall(showLayout, "pango_cairo_show_layout") && FindToolkitCall(unref, "g_object_unref") &&
             FindToolkitCall(moveTo, "cairo_move_to") && FindToolkitCall(setSourceRgba, "cairo_set_source_rgba");
    }
};

} // namespace

// Pixels grow downwards, so a vertical axis counts from the far end: 2.5 in 0 to 10 over 100
// pixels from 10 gives 35 across, but 85 down. Bounds that span nothing put the value in the
// middle. Values outside the bounds are not clamped.
double ToGraphics(int minCoord, int gRange, double minValue, double maxValue, int margin, bool vertical,
                  double value)
{
    const double start = minCoord + margin;
    const double range = std::max(0, gRange - 2 * margin);
    const double t = maxValue > minValue ? (value - minValue) / (maxValue - minValue) : 0.5;
    return vertical ? start + range * (1 - t) : start + range * t;
}

// The inverse of ToGraphics: 85 down gives 2.5 again. A pixel beyond the range gives a value
// beyond the bounds. With no pixels to divide by, the lower bound is returned.
double ToData(int minCoord, int gRange, double minValue, double maxValue, int margin, bool vertical, double g)
{
    const double start = minCoord + margin;
    const double range = std::max(0, gRange - 2 * margin);
    if (range <= 0)
        return minValue;
    double t = (g - start) / range;
    if (vertical)
        t = 1 - t;
    return minValue + t * (maxValue - minValue);
}

wxIMPLEMENT_ABSTRACT_CLASS(Axis, wxObject);

// Start is the end with the smaller coordinate, which is the top of a vertical axis.
void Axis::SetMargins(int start, int end)
{
    m_marginStart = std::max(0, start);
    m_marginEnd = std::max(0, end);
}

// Null and a dataset already held are ignored. The bounds do not change until UpdateBounds, which
// follows the pointer, so the dataset must still exist then.
void Axis::AddDataset(Dataset* dataset)
{
    if (dataset && std::find(m_datasets.begin(), m_datasets.end(), dataset) == m_datasets.end())
        m_datasets.push_back(dataset);
}

// The outputs are written only when the result is true. On a logarithmic axis, points of -3, 2 and
// 100 give the bounds 2 to 100.
bool Axis::DatasetBounds(Dataset* dataset, double* lo, double* hi) const
{
    // A dataset's own limits stand when the axis can show them; otherwise
    // (log10 of a negative reading, an infinite depth) the points decide.
    const bool vertical = IsVertical();
    const double dmin = dataset->GetMinValue(vertical);
    const double dmax = dataset->GetMaxValue(vertical);
    if (AcceptsValue(dmin) && AcceptsValue(dmax) && dmin <= dmax) {
        *lo = dmin;
        *hi = dmax;
        return true;
    }
    // A dataset without single points to look through adds nothing to the bounds.
    auto* xy = dynamic_cast<XYDataset*>(dataset);
    if (!xy)
        return false;
    bool any = false;
    for (size_t s = 0, series = xy->GetSerieCount(); s < series; ++s) {
        for (size_t i = 0, count = xy->GetCount(s); i < count; ++i) {
            const double v = vertical ? xy->GetY(i, s) : xy->GetX(i, s);
            if (!AcceptsValue(v))
                continue;
            *lo = any ? std::min(*lo, v) : v;
            *hi = any ? std::max(*hi, v) : v;
            any = true;
        }
    }
    return any;
}

void Axis::UpdateBounds()
{
    m_hasBounds = false;
    double lo = 0, hi = 0;
    for (Dataset* d : m_datasets) {
        double dlo, dhi;
        if (!DatasetBounds(d, &dlo, &dhi))
            continue;
        lo = m_hasBounds ? std::min(lo, dlo) : dlo;
        hi = m_hasBounds ? std::max(hi, dhi) : dhi;
        m_hasBounds = true;
    }
    // Data of one single value would leave no range to divide by: 50 becomes 45 to 55 on a number
    // axis and 5 to 500 on a logarithmic one.
    if (!m_hasBounds)
        DefaultBounds(&lo, &hi);
    else if (!(hi > lo))
        WidenEqualBounds(lo, &lo, &hi);
    m_min = lo;
    m_max = hi;
    m_ticks.clear();
    // The ticks are for the range visible now, so another window needs another call.
    CalcTicks(GetVisibleMin(), GetVisibleMax(), &m_ticks);
}

bool Axis::IsWindowUsed() const
{
    // A window the axis cannot place is ignored rather than mapped to NaN.
    return m_useWindow && m_windowWidth > 0 && AcceptsValue(m_windowPosition) &&
           AcceptsValue(m_windowPosition + m_windowWidth);
}

double Axis::GetVisibleMin() const
{
    return IsWindowUsed() ? m_windowPosition : m_min;
}

double Axis::GetVisibleMax() const
{
    return IsWindowUsed() ? m_windowPosition + m_windowWidth : m_max;
}

// Both ends of the range count as visible.
bool Axis::IsVisible(double value) const
{
    return AcceptsValue(value) && value >= GetVisibleMin() && value <= GetVisibleMax();
}

// The values may come in either order, and a span that crosses the whole window counts though both
// its ends lie outside: 25 to 5 meets a window of 10 to 20.
bool Axis::IntersectsWindow(double v0, double v1) const
{
    if (!AcceptsValue(v0) || !AcceptsValue(v1))
        return false;
    return std::max(v0, v1) >= GetVisibleMin() && std::min(v0, v1) <= GetVisibleMax();
}

void Axis::ApplyMargins(int* minCoord, int* gRange) const
{
    *minCoord += m_marginStart;
    *gRange = std::max(0, *gRange - m_marginStart - m_marginEnd);
}

double Axis::ToDevice(wxDC&, const wxRect& dataArea, double value) const
{
    return ScaleIn(dataArea).ToDevice(value);
}

// An area 200 high from y 50 gives a range of 199, so the ends fall on pixels 50 and 249. The -1
// of an empty area becomes 0 in ApplyMargins.
DeviceScale Axis::ScaleIn(const wxRect& dataArea) const
{
    // The scale spans the data area's pixels from the first to the last.
    return IsVertical() ? Scale(dataArea.y, dataArea.height - 1) : Scale(dataArea.x, dataArea.width - 1);
}

wxSize Axis::TextExtent(wxDC& dc, const wxString& text) const
{
    // Labels follow the data: the texts of ranges long gone are let go.
    constexpr size_t kKept = 64;
    // Another font makes both the sizes and the layouts wrong, so all are dropped together.
    if (!(dc.GetFont() == m_measuredFont) || m_measured.size() > kKept) {
        m_measured.clear();
        m_measuredFont = dc.GetFont();
    }
    const auto it = m_measured.find(text);
    if (it != m_measured.end())
        return it->second.size;
    const wxSize size = dc.GetTextExtent(text);
    // The layout is made when the text is first drawn, as many texts are only measured before
    // that.
    m_measured.emplace(text, Measured{size, nullptr});
    return size;
}

void Axis::DrawLabel(wxDC& dc, const wxString& text, wxCoord x, wxCoord y) const
{
    // What the graphics context does for a text, less making a new layout
    // each time: a frame's labels are the last frame's as long as the range
    // stays, and laying them out anew is most of their cost.
    static const TextCalls calls;
    wxGraphicsContext* gc = dc.GetGraphicsContext();
    // The native context is a cairo context, which the layout calls need, only under the Cairo
    // renderer.
    Ptr context = gc && gc->GetRenderer() == wxGraphicsRenderer::GetCairoRenderer() ? gc->GetNativeContext() : nullptr;
    if (!calls.ok || !context || !ContextDrawsText(dc, text)) {
        DrawAxisText(dc, text, x, y, 0);
        return;
    }
    // Drops what belongs to another font and makes sure the text has a measured entry. It has to
    // come before the reference is taken, since clearing the map would leave that dangling.
    TextExtent(dc, text);
    Measured& m = m_measured[text];
    const wxFont font = dc.GetFont();
    if (!m.layout) {
        Ptr layout = calls.createLayout(context);
        calls.setFontDescription(layout, font.GetNativeFontInfo()->description);
        const wxScopedCharBuffer utf8 = text.utf8_str();
        // The length is in bytes of UTF-8, not in characters.
        calls.setText(layout, utf8.data(), int(utf8.length()));
        // Underline and strike-through are not part of the font description.
        font.GTKSetPangoAttrs(static_cast<PangoLayout*>(layout));
        // The layout is released when its entry is cleared from the map.
        m.layout = std::shared_ptr<void>(layout, calls.unref);
    } else {
        // The layout follows the context it is drawn in now.
        calls.updateLayout(context, m.layout.get());
    }
    // The colour is no part of the kept layout, so a new colour needs no new one. Cairo takes each
    // channel from 0 to 1.
    const wxColour colour = dc.GetTextForeground();
    calls.setSourceRgba(context, colour.Red() / 255.0, colour.Green() / 255.0, colour.Blue() / 255.0,
                        colour.Alpha() / 255.0);
    // The layout's upper left corner goes to this point.
    calls.moveTo(context, x, y);
    calls.showLayout(context, m.layout.get());
}

// The room needed beside the data area: across for a vertical axis, down for a horizontal one.
// Labels 30 wide and a title 14 high need 6 + 30 + 18 + 4 = 58. The title counts by its height on
// both, because a vertical axis turns it.
wxCoord Axis::GetExtent(wxDC& dc) const
{
    wxCoord labels = 0;
    for (size_t i = 0; i < GetTickCount(); ++i) {
        const wxSize size = TextExtent(dc, GetLabel(i));
        labels = std::max(labels, IsVertical() ? size.x : size.y);
    }
    // A horizontal axis without labels still keeps one line's height.
    if (labels == 0)
        labels = IsVertical() ? 0 : dc.GetCharHeight();
    const wxCoord title = m_title.empty() ? 0 : TextExtent(dc, m_title).y + kTitleGap;
    return kLabelGap + labels + title + kTitleGap;
}

void Axis::Draw(wxDC& dc, const wxRect& rc, const wxRect& dataArea) const
{
    dc.SetPen(wxPen(ChartTextColour()));
    // A new text colour makes the context set up its font anew.
    if (dc.GetTextForeground() != ChartTextColour())
        dc.SetTextForeground(ChartTextColour());
    for (size_t i = 0; i < GetTickCount(); ++i) {
        const double v = GetValue(i);
        if (!IsVisible(v))
            continue;
        const int at = wxRound(ToDevice(dc, dataArea, v));
        const wxString label = GetLabel(i);
        const wxSize size = TextExtent(dc, label);
        if (IsVertical()) {
            dc.DrawLine(dataArea.x - kTickLength, at, dataArea.x, at);
            // Ends kLabelGap before the area and is centred on the tick: a label 30 x 14 for a
            // tick at 100 beside an area at x 60 starts at (24, 93).
            DrawLabel(dc, label, dataArea.x - kLabelGap - size.x, at - size.y / 2);
        } else {
            dc.DrawLine(at, dataArea.GetBottom(), at, dataArea.GetBottom() + kTickLength + 1);
            DrawLabel(dc, label, at - size.x / 2, dataArea.GetBottom() + kLabelGap);
        }
    }
    if (m_title.empty())
        return;
    const wxSize size = TextExtent(dc, m_title);
    // Turned by 90 degrees the text runs upwards, so it starts at its lower end: a title 80 wide
    // beside an area 200 high at y 50 starts at 190 and ends at 110. DrawLabel only draws level
    // text.
    if (IsVertical())
        DrawAxisText(dc, m_title, rc.x, dataArea.y + (dataArea.height + size.x) / 2, 90);
    else
        DrawLabel(dc, m_title, dataArea.x + (dataArea.width - size.x) / 2, rc.GetBottom() - size.y);
}

// Uses the same ticks and the same rounding as Draw, so each line meets its tick mark.
void Axis::DrawGridLines(wxDC& dc, const wxRect& dataArea) const
{
    dc.SetPen(wxPen(ChartGridColour()));
    for (size_t i = 0; i < GetTickCount(); ++i) {
        const double v = GetValue(i);
        if (!IsVisible(v))
            continue;
        const int at = wxRound(ToDevice(dc, dataArea, v));
        if (IsVertical())
            dc.DrawLine(dataArea.x, at, dataArea.GetRight(), at);
        else
            dc.DrawLine(at, dataArea.y, at, dataArea.GetBottom());
    }
}

wxIMPLEMENT_ABSTRACT_CLASS(NumberAxis, Axis);

NumberAxis::NumberAxis(AxisLocation location) : Axis(location), m_tickFormat(wxT("%.2f")) {}

bool NumberAxis::AcceptsValue(double value) const
{
    return std::isfinite(value);
}

// The false at the end marks a linear scale; LogScale gives true and the logarithms of the ends.
DeviceScale NumberAxis::Scale(int minCoord, int gRange) const
{
    ApplyMargins(&minCoord, &gRange);
    return DeviceScale{minCoord, gRange, GetVisibleMin(), GetVisibleMax(), IsVertical(), false};
}

double NumberAxis::ToData(wxDC&, int minCoord, int gRange, double g) const
{
    ApplyMargins(&minCoord, &gRange);
    // The margin is 0 here because ApplyMargins has already taken both margins off.
    return chart::ToData(minCoord, gRange, GetVisibleMin(), GetVisibleMax(), 0, IsVertical(), g);
}

wxString NumberAxis::GetLabel(size_t step) const
{
    // The format must take exactly one double.
    return wxString::Format(m_tickFormat, GetValue(step));
}

// A tenth of the value to each side, or 1 around zero, where a tenth would still be nothing. The
// absolute value keeps the order for negatives: -50 gives -55 to -45. The value is passed as a
// copy, so UpdateBounds can have its own variable overwritten.
void NumberAxis::WidenEqualBounds(double value, double* lo, double* hi) const
{
    const double half = value == 0 ? 1 : std::fabs(value) * 0.1;
    *lo = value - half;
    *hi = value + half;
}

void NumberAxis::DefaultBounds(double* lo, double* hi) const
{
    *lo = 0;
    *hi = 1;
}

void NumberAxis::CalcTicks(double lo, double hi, std::vector<double>* ticks) const
{
    // About five ticks on steps of 1, 2 or 5 times a power of ten.
    const double raw = (hi - lo) / 5;
    // No ticks for a range that is empty, reversed or not finite.
    if (!(raw > 0) || !std::isfinite(raw))
        return;
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    // Goes up while the raw step is more than one and a half times the step so far. For 0 to 47
    // the raw step is 9.4 and the decade 1, so the step climbs through 2 and 5 to 10, with ticks
    // at 0, 10, 20, 30 and 40.
    double step = decade;
    for (double f : {2.0, 5.0, 10.0})
        if (raw > step * 1.5)
            step = decade * f;
    // The small allowance keeps a tick on the lower end when the division comes out a hair above a
    // whole number.
    const double first = std::ceil(lo / step - 1e-9) * step;
    // Bounded: a step below the values' resolution would not advance.
    for (int i = 0; i < 1000; ++i) {
        // Multiplied and not added up, so that rounding errors do not grow along the axis.
        double v = first + i * step;
        if (v > hi + step * 1e-9)
            break;
        // Rounding can leave a tiny or negative zero, which would be labelled -0.00.
        if (std::fabs(v) < step * 1e-9)
            v = 0;
        ticks->push_back(v);
    }
}

wxIMPLEMENT_ABSTRACT_CLASS(LogarithmicNumberAxis, NumberAxis);

LogarithmicNumberAxis::LogarithmicNumberAxis(AxisLocation location) : NumberAxis(location)
{
    // Decades need a format that suits small and large values alike: two fixed decimals would show
    // 0.001 as 0.00.
    SetTickFormat(wxT("%g"));
}

bool LogarithmicNumberAxis::AcceptsValue(double value) const
{
    return std::isfinite(value) && value > 0;
}

// Each end's logarithm is kept with the value it was taken from, end 0 for the lower and 1 for the
// upper. ToDevice builds a scale for every tick, which would otherwise take both logarithms each
// time.
double LogarithmicNumberAxis::LogOfEnd(int end, double value) const
{
    // A value that is not a number is never equal to the one kept: taken anew.
    if (!(value == m_endValue[end])) {
        m_endValue[end] = value;
        m_endLog[end] = std::log10(value);
    }
    return m_endLog[end];
}

DeviceScale LogarithmicNumberAxis::LogScale(int minCoord, int gRange, bool vertical) const
{
    ApplyMargins(&minCoord, &gRange);
    return DeviceScale{minCoord, gRange, LogOfEnd(0, GetVisibleMin()), LogOfEnd(1, GetVisibleMax()), vertical, true};
}

// Goes evenly between the logarithms and then back to a value: halfway along 1 to 100 lies 10.
double LogarithmicNumberAxis::LogToData(int minCoord, int gRange, double g, bool vertical) const
{
    ApplyMargins(&minCoord, &gRange);
    return std::pow(10.0, chart::ToData(minCoord, gRange, std::log10(GetVisibleMin()),
                                        std::log10(GetVisibleMax()), 0, vertical, g));
}

DeviceScale LogarithmicNumberAxis::Scale(int minCoord, int gRange) const
{
    return LogScale(minCoord, gRange, IsVertical());
}

double LogarithmicNumberAxis::ToData(wxDC&, int minCoord, int gRange, double g) const
{
    return LogToData(minCoord, gRange, g, IsVertical());
}

// A factor of ten to each side keeps the lower bound above zero, given a value the axis accepts.
void LogarithmicNumberAxis::WidenEqualBounds(double value, double* lo, double* hi) const
{
    *lo = value / 10;
    *hi = value * 10;
}

// Zero cannot be shown here, so the bounds without data are one decade from 1.
void LogarithmicNumberAxis::DefaultBounds(double* lo, double* hi) const
{
    *lo = 1;
    *hi = 10;
}

void LogarithmicNumberAxis::CalcTicks(double lo, double hi, std::vector<double>* ticks) const
{
    const double llo = std::log10(lo), lhi = std::log10(hi);
    // Also ends the work for a bound of zero or below, whose logarithm is not finite.
    if (!std::isfinite(llo) || !std::isfinite(lhi) || !(lhi > llo))
        return;
    // The whole decades inside the range. The allowance keeps a bound that is itself a power of
    // ten when its logarithm is slightly off.
    const int e0 = int(std::ceil(llo - 1e-9));
    const int e1 = int(std::floor(lhi + 1e-9));
    // With two or more decades inside, only powers of ten are marked. Up to 9 decades apart each
    // one is; 12 apart gives (12 + 10) / 10 = 2, so every second one, 7 ticks in all.
    if (e1 - e0 >= 1) {
        // At most about ten decade labels.
        const int every = std::max(1, (e1 - e0 + 10) / 10);
        for (int e = e0; e <= e1; e += every)
            ticks->push_back(std::pow(10.0, e));
        return;
    }
    // A short range is marked at 1, 2 and 5 times each decade, beginning one decade lower since
    // the lower bound may lie below the first whole one. For 3 to 40 that leaves 5, 10 and 20.
    for (int e = e0 - 1; e <= e1; ++e)
        for (double f : {1.0, 2.0, 5.0}) {
            const double v = f * std::pow(10.0, e);
            if (v >= lo * (1 - 1e-12) && v <= hi * (1 + 1e-12))
                ticks->push_back(v);
        }
}

} // namespace korvalin::chart
