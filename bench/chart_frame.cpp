// One frame of a sounding chart: 2 000 points in 4 series (and 2 000 in each
// of 4), the resistivity on a logarithmic axis, the depth on a linear one,
// drawn with the survey charts' symbol renderer into a 600 x 400 memory
// bitmap; beside it in the same run the bare polyline of the same device
// points: the background and one DrawLines per series. A third figure, the
// bare polyline with the symbol drawn anew at every point, shows what the
// symbols cost when each is drawn on its own.
// Reported: milliseconds per frame of the chart and the polyline and their
// ratio (the aim is under 3x the polyline and under 10 ms). Needs a display
// (run under xvfb-run).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/init.h>

#include "ui/chart/axis.h"
#include "ui/chart/chart.h"
#include "ui/chart/myxylinerenderer.h"
#include "ui/chart/revlogaxis.h"
#include "ui/chart/xyplot.h"

#include "gui_bench_main.h"

using namespace korvalin;

namespace {

constexpr int kSeries = 4;
constexpr int kWidth = 600;
constexpr int kHeight = 400;

class Curves : public chart::XYDataset {
public:
    explicit Curves(int perSerie)
    {
        // Sounding-like curves: resistivity over four decades, depth growing.
        for (int s = 0; s < kSeries; ++s) {
            std::vector<std::pair<double, double>> points;
            for (int i = 0; i < perSerie; ++i) {
                const double t = double(i) / (perSerie - 1);
                points.push_back({std::pow(10.0, 0.5 + 3 * t + 0.3 * std::sin(20 * t + s)), 1 + 99 * t + 5 * s});
            }
            m_series.push_back(points);
        }
    }
    size_t GetSerieCount() override { return m_series.size(); }
    wxString GetSerieName(size_t) override { return wxT("Ohm m"); }
    size_t GetCount(size_t serie) override { return m_series[serie].size(); }
    double GetX(size_t index, size_t serie) override { return m_series[serie][index].first; }
    double GetY(size_t index, size_t serie) override { return m_series[serie][index].second; }

private:
    std::vector<std::vector<std::pair<double, double>>> m_series;
};

struct Scene {
    explicit Scene(int perSerie) : curves(perSerie), bitmap(kWidth, kHeight, 24)
    {
        auto* plot = new chart::XYPlot;
        curves.SetRenderer(renderer = new chart::MyXYLineRenderer);
        plot->AddDataset(&curves);
        auto* depth = new chart::NumberAxis(chart::AXIS_LEFT);
        depth->SetTickFormat(wxT("%.1f"));
        depth->SetTitle(wxT("Probe depth [m]"));
        auto* res = new chart::RevLogarithmicNumberAxis(chart::AXIS_BOTTOM, false);
        res->SetMargins(5, 5);
        res->SetTitle(wxT("App. res. [Ohm m]"));
        plot->AddAxis(depth);
        plot->AddAxis(res);
        plot->LinkDataVerticalAxis(0, 0);
        plot->LinkDataHorizontalAxis(0, 0);
        plot->SetNoDataText(wxT("No data"));
        chart = std::make_unique<chart::Chart>(plot, wxString());
        chart->SetMargin(20);
        dc.SelectObject(bitmap);

        // The device points of the same frame, for the bare drawing.
        const wxRect rc(0, 0, kWidth, kHeight);
        chart->Draw(dc, rc);
        const wxRect area = plot->GetDataArea(dc, chart->GetPlotRect(dc, rc));
        for (size_t s = 0; s < curves.GetSerieCount(); ++s) {
            std::vector<wxPoint> points;
            for (size_t i = 0; i < curves.GetCount(s); ++i)
                points.push_back(wxPoint(wxRound(res->ToDevice(dc, area, curves.GetX(i, s))),
                                         wxRound(depth->ToDevice(dc, area, curves.GetY(i, s)))));
            device.push_back(points);
        }
    }
    ~Scene() { dc.SelectObject(wxNullBitmap); }

    Curves curves;
    chart::MyXYLineRenderer* renderer;
    std::unique_ptr<chart::Chart> chart;
    wxBitmap bitmap;
    wxMemoryDC dc;
    std::vector<std::vector<wxPoint>> device;
};

void RunChart(benchmark::State& state, int perSerie)
{
    Scene scene(perSerie);
    const wxRect rc(0, 0, kWidth, kHeight);
    for (auto _ : state)
        scene.chart->Draw(scene.dc, rc);
}

void RunBare(benchmark::State& state, int perSerie, bool symbols)
{
    Scene scene(perSerie);
    const wxRect rc(0, 0, kWidth, kHeight);
    const wxPen pen(wxColour(255, 0, 0));
    const wxColour red(255, 0, 0);
    for (auto _ : state) {
        scene.dc.SetBrush(*wxWHITE_BRUSH);
        scene.dc.SetPen(*wxWHITE_PEN);
        scene.dc.DrawRectangle(rc);
        for (size_t s = 0; s < scene.device.size(); ++s) {
            const std::vector<wxPoint>& points = scene.device[s];
            scene.dc.SetPen(pen);
            scene.dc.DrawLines(int(points.size()), points.data());
            if (!symbols)
                continue;
            chart::Symbol* symbol = scene.renderer->GetSerieSymbol(s);
            for (const wxPoint& p : points)
                symbol->Draw(scene.dc, p.x, p.y, red);
        }
    }
}

void BM_Chart2000(benchmark::State& s) { RunChart(s, 2000 / kSeries); }
void BM_Chart2000Bare(benchmark::State& s) { RunBare(s, 2000 / kSeries, false); }
void BM_Chart2000EachSymbol(benchmark::State& s) { RunBare(s, 2000 / kSeries, true); }
void BM_Chart8000(benchmark::State& s) { RunChart(s, 2000); }
void BM_Chart8000Bare(benchmark::State& s) { RunBare(s, 2000, false); }
void BM_Chart8000EachSymbol(benchmark::State& s) { RunBare(s, 2000, true); }

BENCHMARK(BM_Chart2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chart2000Bare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chart2000EachSymbol)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chart8000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chart8000Bare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chart8000EachSymbol)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench::RunGuiBenchmarks(argc, argv, {"BM_Chart2000", "BM_Chart8000"},
                                   [](const char* name, double ours, double bare) {
                                       std::printf("%-13s %.2f ms per frame, bare polyline %.2f ms, chart/polyline %.2fx\n",
                                                   name, 1000 * ours, 1000 * bare, ours / bare);
                                   });
}
