#ifndef KORVALIN_UI_CHART_AXIS_H
#define KORVALIN_UI_CHART_AXIS_H

// Axes of an XY plot: where a value lands on the screen and back, the value
// range they show (the limits of the datasets linked to them, or a window of
// it), and their ticks, labels and title.
//
// An axis shows only values it can place: a linear axis skips values that are
// not finite, a logarithmic one also values that are not positive. Limits come
// from such values alone; when all of them are equal the axis shows a range
// around that value, so that a mapping never divides by zero.

#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/object.h>
#include <wx/string.h>

class wxDC;

namespace korvalin::chart {

class Dataset;

enum AxisLocation {
    AXIS_LEFT,
    AXIS_BOTTOM,
};

// Device coordinate of value on a scale from minValue to maxValue laid over
// gRange pixels from minCoord, with margin pixels kept free at both ends. A
// vertical scale grows towards smaller coordinates (upwards). Equal limits put
// every value in the middle.
double ToGraphics(int minCoord, int gRange, double minValue, double maxValue, int margin, bool vertical,
                  double value);
// The inverse of ToGraphics over the same scale.
double ToData(int minCoord, int gRange, double minValue, double maxValue, int margin, bool vertical, double g);

// An axis's placing of values over one device span, taken once and used for
// every point of a series: the same figures ToGraphics gives, without asking
// the axis for its range at each point.
struct DeviceScale {
    int minCoord = 0;
    int gRange = 0;
    double minValue = 0; // ends of the shown range, as log10 on a logarithmic axis
    double maxValue = 1;
    bool vertical = false;
    bool logarithmic = false;

    double ToDevice(double value) const
    {
        return ToGraphics(minCoord, gRange, minValue, maxValue, 0, vertical, logarithmic ? std::log10(value) : value);
    }
};

class Axis : public wxObject {
public:
    explicit Axis(AxisLocation location) : m_location(location) {}
    ~Axis() override = default;
    Axis(const Axis&) = delete;
    Axis& operator=(const Axis&) = delete;

    AxisLocation GetLocation() const { return m_location; }
    bool IsVertical() const { return m_location == AXIS_LEFT; }

    void SetTitle(const wxString& title) { m_title = title; }
    const wxString& GetTitle() const { return m_title; }

    // Pixels kept free at the start and at the end of the axis's device range.
    void SetMargins(int start, int end);
    int GetMarginStart() const { return m_marginStart; }
    int GetMarginEnd() const { return m_marginEnd; }

    // Datasets whose values set the limits (not owned; the plot links them).
    void AddDataset(Dataset* dataset);
    size_t GetDatasetCount() const { return m_datasets.size(); }

    // Takes the limits from the linked datasets and lays the ticks out.
    void UpdateBounds();
    // False when no linked dataset holds a value the axis can show.
    bool HasBounds() const { return m_hasBounds; }
    double GetMinValue() const { return m_min; }
    double GetMaxValue() const { return m_max; }

    // A window of the value range: the axis shows [position, position + width].
    void SetWindowPosition(double position) { m_windowPosition = position; }
    void SetWindowWidth(double width) { m_windowWidth = width; }
    void SetUseWindow(bool use) { m_useWindow = use; }
    bool IsWindowUsed() const;
    double GetVisibleMin() const;
    double GetVisibleMax() const;

    // Whether the axis can place a value at all.
    virtual bool AcceptsValue(double value) const = 0;
    // The value lies in the shown range.
    bool IsVisible(double value) const;
    // [v0, v1] (either order) meets the shown range.
    bool IntersectsWindow(double v0, double v1) const;

    // How the axis places values over gRange pixels from minCoord, the
    // axis's margins kept free.
    virtual DeviceScale Scale(int minCoord, int gRange) const = 0;
    // Device coordinate of a value over gRange pixels from minCoord; and back.
    double ToGraphics(wxDC&, int minCoord, int gRange, double value) const
    {
        return Scale(minCoord, gRange).ToDevice(value);
    }
    virtual double ToData(wxDC& dc, int minCoord, int gRange, double g) const = 0;

    // Ticks of the shown range, in increasing value.
    size_t GetTickCount() const { return m_ticks.size(); }
    virtual double GetValue(size_t step) const { return m_ticks[step]; }
    virtual wxString GetLabel(size_t step) const = 0;

    // Room the axis needs beside the data area (width of a vertical axis,
    // height of a horizontal one), with the dc's font.
    wxCoord GetExtent(wxDC& dc) const;
    // Ticks, labels and title in rc, the strip beside the data area dataArea.
    void Draw(wxDC& dc, const wxRect& rc, const wxRect& dataArea) const;
    void DrawGridLines(wxDC& dc, const wxRect& dataArea) const;

    // The device coordinate of a value inside the data area; the scale that
    // gives it, for the thousands of points of a series.
    double ToDevice(wxDC& dc, const wxRect& dataArea, double value) const;
    DeviceScale ScaleIn(const wxRect& dataArea) const;

    // What a text of the axis takes in the dc's font. A frame measures its
    // labels and title several times, and the next frame the same ones: a
    // text is measured once while the font stays.
    wxSize TextExtent(wxDC& dc, const wxString& text) const;

protected:
    // Limits that are all equal are widened to a range around the value.
    virtual void WidenEqualBounds(double value, double* lo, double* hi) const = 0;
    // Limits to use without any value.
    virtual void DefaultBounds(double* lo, double* hi) const = 0;
    virtual void CalcTicks(double lo, double hi, std::vector<double>* ticks) const = 0;

    // minCoord and gRange after the margins.
    void ApplyMargins(int* minCoord, int* gRange) const;

private:
    wxDECLARE_ABSTRACT_CLASS(Axis);

    // Limits of one dataset over the values the axis accepts; false without any.
    bool DatasetBounds(Dataset* dataset, double* lo, double* hi) const;

    AxisLocation m_location;
    wxString m_title;
    int m_marginStart = 0;
    int m_marginEnd = 0;
    std::vector<Dataset*> m_datasets;
    bool m_hasBounds = false;
    double m_min = 0;
    double m_max = 1;
    bool m_useWindow = false;
    double m_windowPosition = 0;
    double m_windowWidth = 0;
    std::vector<double> m_ticks;
    // A text in the dc's font at x, y: laid out once, like its measure.
    void DrawLabel(wxDC& dc, const wxString& text, wxCoord x, wxCoord y) const;
    struct Measured {
        wxSize size;
        std::shared_ptr<void> layout; // the text laid out by the toolkit's text library
    };
    mutable wxFont m_measuredFont;
    mutable std::map<wxString, Measured> m_measured;
};

class NumberAxis : public Axis {
public:
    explicit NumberAxis(AxisLocation location);

    // printf format of a tick's value ("%.2f" unless set).
    void SetTickFormat(const wxString& format) { m_tickFormat = format; }
    const wxString& GetTickFormat() const { return m_tickFormat; }

    bool AcceptsValue(double value) const override;
    DeviceScale Scale(int minCoord, int gRange) const override;
    double ToData(wxDC& dc, int minCoord, int gRange, double g) const override;
    wxString GetLabel(size_t step) const override;

protected:
    void WidenEqualBounds(double value, double* lo, double* hi) const override;
    void DefaultBounds(double* lo, double* hi) const override;
    void CalcTicks(double lo, double hi, std::vector<double>* ticks) const override;

private:
    wxDECLARE_ABSTRACT_CLASS(NumberAxis);

    wxString m_tickFormat;
};

// Base-10 logarithmic scale: ticks on the decades (and on 2 and 5 times them
// when the range spans less than two decades).
class LogarithmicNumberAxis : public NumberAxis {
public:
    explicit LogarithmicNumberAxis(AxisLocation location);

    bool AcceptsValue(double value) const override;
    DeviceScale Scale(int minCoord, int gRange) const override;
    double ToData(wxDC& dc, int minCoord, int gRange, double g) const override;

protected:
    // The mapping over log10 of the shown range, growing like a vertical axis
    // (upwards) when vertical is set.
    DeviceScale LogScale(int minCoord, int gRange, bool vertical) const;
    double LogToData(int minCoord, int gRange, double g, bool vertical) const;

    void WidenEqualBounds(double value, double* lo, double* hi) const override;
    void DefaultBounds(double* lo, double* hi) const override;
    void CalcTicks(double lo, double hi, std::vector<double>* ticks) const override;

private:
    wxDECLARE_ABSTRACT_CLASS(LogarithmicNumberAxis);

    // log10 of the shown range's ends, taken once per range rather than at
    // every point of a frame.
    double LogOfEnd(int end, double value) const;
    mutable double m_endValue[2] = {0, 0};
    mutable double m_endLog[2] = {-HUGE_VAL, -HUGE_VAL};
};

} // namespace korvalin::chart

#endif
