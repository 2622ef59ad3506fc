#ifndef KORVALIN_RESULTS_CPSEUDODIAGRAM_H
#define KORVALIN_RESULTS_CPSEUDODIAGRAM_H

// A task's measured values of one data type as a colour pseudosection: each
// measured datapoint at its focus point (FocusX, pseudo-depth FocusZ), rows
// of equal depth joined by smoothly shaded triangles, a frame with ticks and
// the extreme coordinates, and a 20-step colour bar with the value limits.
// Values pass through an optional natural-log scale and a colour map from
// dark blue through blue, cyan, yellow and red to dark red.
//
// The geometry (points, rows, triangles, ticks, legend, view) is computed
// without OpenGL; drawing needs the canvas's context current.

#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "results/cdrawable.h"
#include "results/cfunction2d.h"
#include "results/crgbimage.h"
#include "results/ctexturefont.h"

namespace korvalin {

class Database;
class Project;
class Task;

// Fixed notation with 2 decimals: 3.14159 gives "3.14".
std::string DoubleToString(double v);
// A colour-bar value with two decimals, or as many more (up to eight) as
// a step of smallestStep needs to show.
std::string LegendValueText(double v, double smallestStep);

class CPseudoDiagram : public CDrawable {
public:
    // x (FocusX), z (FocusZ), stored value.
    using Point = std::array<double, 3>;
    struct Triangle {
        Point a, b, c;
    };
    struct Colour {
        double r, g, b;
    };
    struct View {
        double left, right, bottom, top;
    };
    struct Quad {
        double x0, x1, y0, y1;  // y0 the bar's top (the smaller view y)
        double s0, s1;          // stored values at x0 and x1
    };
    struct Label {
        std::string text;
        double x, y;  // lower-left corner
    };

    CPseudoDiagram();

    // The points of the task's ready datapoints of that type; the number of
    // points (0 without a task, or after a database error, which is said
    // on standard error).
    int LoadData(Project& project, const Task* task, int dataTypeId, double minLimit, double maxLimit);
    // The same from a connection; -1 after a database error.
    int LoadData(Database& db, int taskId, int dataTypeId, double minLimit, double maxLimit);
    int LoadData(Project& project, const Task* task, int dataTypeId) { return LoadData(project, task, dataTypeId, -1.0, -1.0); }

    double GetMinLimit() const { return m_min[2]; }
    double GetMaxLimit() const { return m_max[2]; }
    void SetMinLimit(double v);
    void SetMaxLimit(double v);
    // axis 0 x, 1 z, 2 value.
    double getLimit(int axis, bool maximum) const;

    void setFont(CTextureFont* font);
    CTextureFont* GetFont() const { return m_font.Get(); }
    void doView(int width, int height);
    void DoDraw() override;

    // The value clamp applied when points are added (lower 0.01, upper the
    // largest double); the result page sets both before loading.
    double m_clampLower = 0.01;
    double m_clampUpper;

    void SetBlackForeground(bool on) { m_blackForeground = on; }
    bool IsBlackForeground() const { return m_blackForeground; }
    void SetInvertedScale(bool on) { m_invertedScale = on; }
    bool IsInvertedScale() const { return m_invertedScale; }
    void SetLogScale(bool on) { m_logScale = on; }
    bool IsLogScale() const { return m_logScale; }
    void SetLegendHeight(double v) { m_legendHeight = v; }
    double GetLegendHeight() const { return m_legendHeight; }
    void SetLegendGap(double v) { m_legendGap = v; }
    double GetLegendGap() const { return m_legendGap; }
    void SetLegendOffset(double v) { m_legendOffset = v; }
    double GetLegendOffset() const { return m_legendOffset; }
    void SetAbsoluteLegend(bool on) { m_absoluteLegend = on; }
    bool IsAbsoluteLegend() const { return m_absoluteLegend; }
    void SetLegendHeightUnits(int v) { m_legendHeightUnits = v; }
    int GetLegendHeightUnits() const { return m_legendHeightUnits; }
    void SetLegendGapUnits(int v) { m_legendGapUnits = v; }
    int GetLegendGapUnits() const { return m_legendGapUnits; }
    void SetLegendOffsetUnits(int v) { m_legendOffsetUnits = v; }
    int GetLegendOffsetUnits() const { return m_legendOffsetUnits; }

    // Geometry.
    void clearData();
    void resetLimits();
    void resetValueLimits();
    void addPoint(double x, double z, double value);
    void updatePoint(double x, double z, double value);
    // Sorts every row by x and sets the colour scale from the value extent.
    void FinishLoading(double minLimit, double maxLimit);
    double toLog(double v) const;
    double fromLog(double v) const;
    static bool isNear(double a, double b);
    static double distance(const Point& p, const Point& q);
    bool canDraw() const;
    Colour GetColour(double s) const;
    double getRed(double s) const { return GetColour(s).r; }
    double getGreen(double s) const { return GetColour(s).g; }
    double getBlue(double s) const { return GetColour(s).b; }
    std::vector<Triangle> BuildTriangles() const;
    static double TickSpacing(double range);
    std::vector<double> XTicks() const;
    std::vector<double> ZTicks() const;
    // The four coordinate labels, laid out for the font's current text size.
    std::vector<Label> AxisLabels(const CTextureFont& font) const;
    // The colour bar and its two labels in the view rectangle given.
    std::vector<Quad> LegendQuads(const View& view) const;
    std::vector<Label> LegendLabels(const CTextureFont& font, const View& view) const;
    // The rectangle doView sets for a window of w x h pixels; false when it
    // sets none.
    bool ComputeView(int w, int h, View* view) const;
    const View& GetView() const { return m_view; }

    const std::vector<Point>& GetPoints() const { return m_points; }
    const std::map<double, std::vector<Point>>& GetRows() const { return m_rows; }
    double GetWidth() const { return m_width; }
    double GetHeight() const { return m_height; }
    double GetScaleFactor() const { return m_scaleFactor; }
    double GetLowerLogLimit() const { return m_lowerLog; }

private:
    void updateExtents(double x, double z, double value);
    void UpdateScale();
    void PrintLimits() const;
    void drawTriangles() const;
    void drawAxis();
    void drawLegend();
    double LegendBarTop(const View& view, double* barHeight) const;
    double LegendGap(const View& view) const;
    double AxisLabelsBottom() const;
    double LegendValueStep() const;

    std::array<double, 3> m_min;
    std::array<double, 3> m_max;
    double m_width = 0;
    double m_height = 0;
    View m_view{0, 0, 0, 0};
    double m_scaleFactor = 1;
    double m_lowerLog = 0;
    double m_legendHeight = 0.05;
    double m_legendGap = 0.01;
    double m_legendOffset = 0.0;
    int m_legendHeightUnits = 20;
    int m_legendGapUnits = 5;
    int m_legendOffsetUnits = 0;
    bool m_absoluteLegend = false;
    std::vector<Point> m_points;
    std::map<double, std::vector<Point>> m_rows;
    // A point is known by its exact (x, z): a single number mixing both
    // would merge distinct points once x is large.
    std::set<std::pair<double, double>> m_keys;
    CPointer<CEnvelope2d> m_red, m_green, m_blue;
    CPointer<CRgbImage> m_image;
    CPointer<CTextureFont> m_font;
    bool m_hasFont = false;
    bool m_blackForeground = false;
    bool m_invertedScale = false;
    bool m_logScale = true;
};

} // namespace korvalin

#endif
