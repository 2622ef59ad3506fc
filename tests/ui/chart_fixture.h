#ifndef KORVALIN_TESTS_UI_CHART_FIXTURE_H
#define KORVALIN_TESTS_UI_CHART_FIXTURE_H

// A chart around a table of points, drawn into a memory bitmap and read back,
// and the tests' own expectation of where a value lands in the data area.

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include "ui/chart/axis.h"
#include "ui/chart/chart.h"
#include "ui/chart/myxylinerenderer.h"
#include "ui/chart/revlogaxis.h"
#include "ui/chart/xyplot.h"

namespace korvalin::test {

using Series = std::vector<std::pair<double, double>>;

class TableDataset : public chart::XYDataset {
public:
    TableDataset() = default;
    explicit TableDataset(std::vector<Series> s) : series(std::move(s)) {}

    size_t GetSerieCount() override { return series.size(); }
    wxString GetSerieName(size_t) override { return wxT("serie"); }
    size_t GetCount(size_t serie) override { return series[serie].size(); }
    double GetX(size_t index, size_t serie) override { return series[serie][index].first; }
    double GetY(size_t index, size_t serie) override { return series[serie][index].second; }
    double GetMinValue(bool vertical) override
    {
        const auto& b = vertical ? yBounds : xBounds;
        return b ? b->first : XYDataset::GetMinValue(vertical);
    }
    double GetMaxValue(bool vertical) override
    {
        const auto& b = vertical ? yBounds : xBounds;
        return b ? b->second : XYDataset::GetMaxValue(vertical);
    }

    std::vector<Series> series;
    // Limits the dataset declares itself; without, the base scans the points.
    std::optional<std::pair<double, double>> xBounds, yBounds;
};

enum class AxisKind { Linear, Log };

// One axis as the test expects it to map: limits, margins, direction.
struct Scale {
    double lo, hi;
    bool log;
    int marginStart = 0, marginEnd = 0;
    bool growsDown = false;  // vertical scales only; horizontal ones grow rightwards

    // The device coordinate over [first, first + range].
    double At(double first, double range, double v, bool vertical) const
    {
        const double a = log ? std::log10(lo) : lo, b = log ? std::log10(hi) : hi;
        const double t = ((log ? std::log10(v) : v) - a) / (b - a);
        const double span = range - marginStart - marginEnd;
        const double start = first + marginStart;
        if (vertical && !growsDown)
            return start + span * (1 - t);
        return start + span * t;
    }
};

// The survey charts' set-up: symbol renderer, left and bottom axis (both
// logarithmic with the depth axis reversed, or both linear), bottom margins 5.
class TestChart {
public:
    TestChart(TableDataset* dataset, AxisKind kind) : m_dataset(dataset)
    {
        auto* plot = new chart::XYPlot;
        renderer = new chart::MyXYLineRenderer;
        dataset->SetRenderer(renderer);
        plot->AddDataset(dataset);
        if (kind == AxisKind::Log) {
            vertical = new chart::RevLogarithmicNumberAxis(chart::AXIS_LEFT, true);
            horizontal = new chart::RevLogarithmicNumberAxis(chart::AXIS_BOTTOM, false);
        } else {
            vertical = new chart::NumberAxis(chart::AXIS_LEFT);
            horizontal = new chart::NumberAxis(chart::AXIS_BOTTOM);
        }
        vertical->SetTitle(wxT("Depth [m]"));
        horizontal->SetTitle(wxT("App. res. [Ohm m]"));
        horizontal->SetMargins(5, 5);
        plot->AddAxis(vertical);
        plot->AddAxis(horizontal);
        plot->LinkDataVerticalAxis(0, 0);
        plot->LinkDataHorizontalAxis(0, 0);
        plot->SetNoDataText(wxT("No data"));
        chart = std::make_unique<chart::Chart>(plot, wxString());
        chart->SetMargin(20);
    }
    ~TestChart() { m_dataset->SetRenderer(nullptr); }

    // Draws the chart; area is then where the data went.
    wxImage Render(int width = 600, int height = 400)
    {
        wxBitmap bitmap(width, height, 24);
        {
            wxMemoryDC dc(bitmap);
            const wxRect rc(0, 0, width, height);
            chart->Draw(dc, rc);
            area = chart->GetPlot()->GetDataArea(dc, chart->GetPlotRect(dc, rc));
        }
        return bitmap.ConvertToImage();
    }

    // Where the test expects a point, from the scales it expects.
    wxPoint Expected(const Scale& x, const Scale& y, double vx, double vy) const
    {
        return wxPoint(int(std::lround(x.At(area.x, area.width - 1, vx, false))),
                       int(std::lround(y.At(area.y, area.height - 1, vy, true))));
    }

    std::unique_ptr<chart::Chart> chart;
    chart::MyXYLineRenderer* renderer;
    chart::Axis* vertical;
    chart::Axis* horizontal;
    wxRect area;

private:
    TableDataset* m_dataset;
};

// A pixel of red on white or on the light grid, antialiased edges included.
inline bool IsRed(const wxImage& img, int x, int y)
{
    if (x < 0 || y < 0 || x >= img.GetWidth() || y >= img.GetHeight())
        return false;
    const int r = img.GetRed(x, y), g = img.GetGreen(x, y), b = img.GetBlue(x, y);
    return r - g > 40 && std::abs(g - b) < 12;
}

// Mostly red: the middle of a stroke.
inline bool IsStrongRed(const wxImage& img, int x, int y)
{
    return IsRed(img, x, y) && img.GetGreen(x, y) < 110;
}

enum class Mark { None, Triangle, Cross, Other };

// Tells a size-9 triangle (filled, on its base) from a cross (diagonals)
// by pixels that only one of them covers; a line through the centre row does
// not touch them.
inline Mark MarkAt(const wxImage& img, wxPoint c)
{
    auto red = [&](int dx, int dy) { return IsRed(img, c.x + dx, c.y + dy); };
    if (!IsStrongRed(img, c.x, c.y))
        return Mark::None;
    const bool corners = red(-3, -3) && red(3, -3) && red(-3, 3) && red(3, 3);
    const bool base = red(-3, 3) && red(0, 3) && red(3, 3);
    if (base && !red(-3, -3) && !red(3, -3))
        return Mark::Triangle;
    if (corners && !red(0, 3) && !red(0, -3))
        return Mark::Cross;
    return Mark::Other;
}

inline int CountRed(const wxImage& img, const wxRect& rc)
{
    int n = 0;
    for (int y = rc.y; y <= rc.GetBottom(); ++y)
        for (int x = rc.x; x <= rc.GetRight(); ++x)
            n += IsRed(img, x, y);
    return n;
}

inline bool HaveDisplay()
{
    return std::getenv("DISPLAY") != nullptr;
}

} // namespace korvalin::test

#endif
