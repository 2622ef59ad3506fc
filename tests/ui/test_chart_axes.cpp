// Axes of the chart kit: the mapping against the tests' own formula and back,
// limits from what the axis can show, tick labels; the plot's redraw requests
// and its link to the datasets; the chart panel's key forwarding.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "chart_fixture.h"
#include "support/gui_harness.h"
#include "ui/chart/keyeventchartpanel.h"

using namespace korvalin;
using namespace korvalin::test;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

enum class Kind { Number, Log, RevLog, RevLogReversed };

std::unique_ptr<chart::Axis> MakeAxis(Kind kind, chart::AxisLocation at)
{
    switch (kind) {
    case Kind::Number:
        return std::make_unique<chart::NumberAxis>(at);
    case Kind::Log:
        return std::make_unique<chart::LogarithmicNumberAxis>(at);
    case Kind::RevLog:
        return std::make_unique<chart::RevLogarithmicNumberAxis>(at, false);
    case Kind::RevLogReversed:
        return std::make_unique<chart::RevLogarithmicNumberAxis>(at, true);
    }
    return nullptr;
}

// The tests' own mapping over [first, first + range]: log10 on the log kinds,
// margins off both ends, a vertical axis growing upwards unless reversed (a
// reversed horizontal one grows leftwards).
double Expected(Kind kind, bool vertical, double lo, double hi, int ms, int me, int first, int range, double v)
{
    const bool log = kind != Kind::Number;
    const double a = log ? std::log10(lo) : lo, b = log ? std::log10(hi) : hi;
    const double t = ((log ? std::log10(v) : v) - a) / (b - a);
    const bool up = vertical != (kind == Kind::RevLogReversed);
    const double start = first + ms, span = range - ms - me;
    return up ? start + span * (1 - t) : start + span * t;
}

// The mapping draws nothing, but takes the dc it would draw on.
class ChartAxis : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveDisplay())
            GTEST_SKIP() << "no display";
        m_dc = std::make_unique<wxMemoryDC>();
    }
    wxDC& dc() { return *m_dc; }

private:
    std::unique_ptr<wxMemoryDC> m_dc;
};

TEST_F(ChartAxis, MapsLikeTheFormulaAndBack)
{
    struct Case {
        Kind kind;
        chart::AxisLocation at;
        double lo, hi;        // the dataset's limits
        int ms, me;           // margins
        bool window;
        double wPos, wWidth;  // shown window when set
        std::vector<double> values;
    };
    const Case cases[] = {
        {Kind::Number, chart::AXIS_BOTTOM, -20, 80, 0, 0, false, 0, 0, {-20, 0, 33.3, 80, 120}},
        {Kind::Number, chart::AXIS_LEFT, 0.5, 0.75, 5, 5, false, 0, 0, {0.5, 0.6, 0.75, 1e-3}},
        {Kind::Number, chart::AXIS_LEFT, 0, 1000, 3, 11, true, 200, 100, {200, 250, 300, 0, 1000}},
        {Kind::Log, chart::AXIS_BOTTOM, 0.1, 1000, 5, 5, false, 0, 0, {0.1, 1, 31.6, 1000, 1e5}},
        {Kind::Log, chart::AXIS_LEFT, 1, 1e6, 0, 7, true, 10, 990, {10, 100, 1000, 1, 1e6}},
        {Kind::RevLog, chart::AXIS_LEFT, 2, 5000, 0, 0, false, 0, 0, {2, 7.5, 5000}},
        {Kind::RevLog, chart::AXIS_BOTTOM, 0.01, 1e5, 5, 5, true, 1, 99, {1, 10, 100, 0.01, 1e5}},
        {Kind::RevLogReversed, chart::AXIS_LEFT, 1, 1000, 0, 0, false, 0, 0, {1, 3, 10, 999, 1000}},
        {Kind::RevLogReversed, chart::AXIS_LEFT, 0.3, 300, 4, 9, true, 1, 9, {1, 5, 10, 0.3, 300}},
        {Kind::RevLogReversed, chart::AXIS_BOTTOM, 10, 1e4, 5, 5, false, 0, 0, {10, 100, 1e4}},
    };
    for (const Case& c : cases) {
        TableDataset ds(std::vector<Series>(1));
        const bool vertical = c.at == chart::AXIS_LEFT;
        (vertical ? ds.yBounds : ds.xBounds) = {{c.lo, c.hi}};
        auto axis = MakeAxis(c.kind, c.at);
        axis->SetMargins(c.ms, c.me);
        axis->AddDataset(&ds);
        if (c.window) {
            axis->SetWindowPosition(c.wPos);
            axis->SetWindowWidth(c.wWidth);
            axis->SetUseWindow(true);
        }
        axis->UpdateBounds();
        ASSERT_TRUE(axis->HasBounds());
        const double lo = c.window ? c.wPos : c.lo, hi = c.window ? c.wPos + c.wWidth : c.hi;
        for (int first : {0, 37})
            for (int range : {1, 250, 599})
                for (double v : c.values) {
                    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " range " << range << " v " << v);
                    const double g = axis->ToGraphics(dc(), first, range, v);
                    const double want = Expected(c.kind, vertical, lo, hi, std::min(c.ms, range),
                                                 std::min(c.me, std::max(0, range - c.ms)), first, range, v);
                    if (range > c.ms + c.me) {
                        EXPECT_NEAR(g, want, 1e-9 * std::max(1.0, std::fabs(want)));
                        EXPECT_NEAR(axis->ToData(dc(), first, range, g), v, 1e-9 * std::fabs(v) + 1e-12);
                    }
                    EXPECT_TRUE(std::isfinite(g));
                }
    }
}

// The axis keeps what it worked out for one frame (the logarithms of the
// shown range's ends, the sizes of its texts) for the next: a new range or a
// new font is taken at the next call, not the old one's.
TEST_F(ChartAxis, ANewRangeOrFontIsTakenAtOnce)
{
    TableDataset ds(std::vector<Series>(1));
    ds.xBounds = {{1, 1e4}};
    chart::LogarithmicNumberAxis axis(chart::AXIS_BOTTOM);
    axis.AddDataset(&ds);
    axis.UpdateBounds();
    const double v = 50;
    for (const auto& [pos, width] : std::vector<std::pair<double, double>>{{1, 1e4 - 1}, {10, 990}, {1, 99}, {20, 80}}) {
        axis.SetWindowPosition(pos);
        axis.SetWindowWidth(width);
        axis.SetUseWindow(true);
        const double want = 100 * (std::log10(v) - std::log10(pos)) / (std::log10(pos + width) - std::log10(pos));
        EXPECT_NEAR(axis.ToGraphics(dc(), 0, 100, v), want, 1e-9) << pos << "+" << width;
    }

    const wxString label = wxT("1000");
    for (int points : {9, 14, 9, 20}) {
        dc().SetFont(wxFont(wxFontInfo(points).Family(wxFONTFAMILY_SWISS)));
        EXPECT_EQ(axis.TextExtent(dc(), label), dc().GetTextExtent(label)) << points;
        EXPECT_EQ(axis.TextExtent(dc(), wxT("10")), dc().GetTextExtent(wxT("10"))) << points;
    }
}

TEST_F(ChartAxis, ReversedDepthAxisPutsTheSmallDepthOnTop)
{
    TableDataset ds(std::vector<Series>(1));
    ds.yBounds = {{1, 1000}};
    ds.xBounds = {{1, 1000}};
    struct Case {
        Kind kind;
        chart::AxisLocation at;
        bool smallFirst;  // the smaller value at the smaller coordinate (top or left)
    };
    const Case cases[] = {
        {Kind::RevLogReversed, chart::AXIS_LEFT, true},
        {Kind::RevLog, chart::AXIS_LEFT, false},
        {Kind::Log, chart::AXIS_LEFT, false},
        {Kind::Number, chart::AXIS_LEFT, false},
        {Kind::RevLog, chart::AXIS_BOTTOM, true},
        {Kind::RevLogReversed, chart::AXIS_BOTTOM, false},
    };
    for (const Case& c : cases) {
        auto axis = MakeAxis(c.kind, c.at);
        axis->AddDataset(&ds);
        axis->UpdateBounds();
        EXPECT_EQ(axis->ToGraphics(dc(), 0, 400, 2) < axis->ToGraphics(dc(), 0, 400, 500), c.smallFirst)
            << int(c.kind) << " at " << int(c.at);
    }
}

// Limits come from values the axis can place; equal ones open a range around
// the value; none at all leaves the axis without limits.
TEST_F(ChartAxis, LimitsFromValuesTheAxisCanShow)
{
    struct Case {
        Kind kind;
        std::vector<double> values;  // vertical coordinates of one series
        std::optional<std::pair<double, double>> declared;
        bool has;
        double lo, hi;
    };
    const Case cases[] = {
        {Kind::Number, {3, -2, kNaN, 7, kInf}, {}, true, -2, 7},
        {Kind::Number, {4, 4, 4}, {}, true, 3.6, 4.4},
        {Kind::Number, {0}, {}, true, -1, 1},
        {Kind::Number, {-50}, {}, true, -55, -45},
        // The dataset base answers 0 and 0 without a finite value; the plot
        // then finds no point to draw and says so.
        {Kind::Number, {kNaN, kInf, -kInf}, {}, true, -1, 1},
        {Kind::Number, {1, 2}, {{kNaN, 2}}, true, 1, 2},
        {Kind::Log, {-5, 0, 20, kInf, 0.5, kNaN}, {}, true, 0.5, 20},
        {Kind::Log, {30}, {}, true, 3, 300},
        {Kind::Log, {-1, 0, kInf}, {}, false, 0, 0},
        {Kind::Log, {2, 40}, {{0.1, kInf}}, true, 2, 40},   // an infinite depth among the limits
        {Kind::Log, {2, 40}, {{-3, 100}}, true, 2, 40},
        {Kind::Log, {2, 40}, {{1, 100}}, true, 1, 100},     // sound limits of its own stand
        {Kind::Log, {}, {{100, 1}}, false, 0, 0},            // reset limits of an empty dataset
    };
    for (const Case& c : cases) {
        Series points;
        for (double v : c.values)
            points.push_back({1, v});
        TableDataset ds({points});
        ds.yBounds = c.declared;
        auto axis = MakeAxis(c.kind, chart::AXIS_LEFT);
        axis->AddDataset(&ds);
        axis->UpdateBounds();
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " first " << (c.values.empty() ? 0 : c.values[0]));
        ASSERT_EQ(axis->HasBounds(), c.has);
        EXPECT_TRUE(std::isfinite(axis->ToGraphics(dc(), 0, 300, c.has ? c.lo : 1)));
        if (!c.has)
            continue;
        EXPECT_NEAR(axis->GetMinValue(), c.lo, 1e-12);
        EXPECT_NEAR(axis->GetMaxValue(), c.hi, 1e-12);
        for (size_t i = 0; i < axis->GetTickCount(); ++i)
            EXPECT_TRUE(axis->IsVisible(axis->GetValue(i)));
    }
}

TEST_F(ChartAxis, CompactLabels)
{
    const std::pair<double, const char*> cases[] = {
        {0.2, "0.2"},      {1, "1.0"},          {30, "30"},         {99999, "99999"},
        {100000, "1.0e+5"}, {0.01, "1.0e-2"},    {1e10, "1.0e+10"},  {0, "0.0e+0"},
        {0.05, "5.0e-2"},   {2.5e5, "2.5e+5"},   {0.1, "0.1"},       {-30, "-30"},
        {1e-10, "1.0e-10"}, {1e100, "1.0e+100"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(chart::RevLogarithmicNumberAxis::FormatLabel(value), wxString(text)) << value;

    // The ticks of a sounding's range, labelled so.
    TableDataset ds(std::vector<Series>(1));
    ds.xBounds = {{0.01, 1e5}};
    chart::RevLogarithmicNumberAxis axis(chart::AXIS_BOTTOM, false);
    axis.AddDataset(&ds);
    axis.UpdateBounds();
    std::vector<wxString> labels;
    for (size_t i = 0; i < axis.GetTickCount(); ++i)
        labels.push_back(axis.GetLabel(i));
    EXPECT_EQ(labels, (std::vector<wxString>{"1.0e-2", "0.1", "1.0", "10", "100", "1000", "10000", "1.0e+5"}));
}

TEST_F(ChartAxis, NumberTicksInStepsWithTheTickFormat)
{
    TableDataset ds(std::vector<Series>(1));
    ds.yBounds = {{0, 23}};
    chart::NumberAxis axis(chart::AXIS_LEFT);
    axis.SetTickFormat(wxT("%.1f"));
    axis.AddDataset(&ds);
    axis.UpdateBounds();
    std::vector<wxString> labels;
    for (size_t i = 0; i < axis.GetTickCount(); ++i)
        labels.push_back(axis.GetLabel(i));
    EXPECT_EQ(labels, (std::vector<wxString>{"0.0", "5.0", "10.0", "15.0", "20.0"}));
}

TEST_F(ChartAxis, IsAWxObjectRegisteredByName)
{
    const wxClassInfo* info = wxClassInfo::FindClass(wxT("RevLogarithmicNumberAxis"));
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->IsKindOf(wxCLASSINFO(chart::LogarithmicNumberAxis)));
    EXPECT_FALSE(info->IsDynamic());
    chart::RevLogarithmicNumberAxis axis(chart::AXIS_LEFT, true);
    EXPECT_TRUE(axis.IsKindOf(wxCLASSINFO(chart::Axis)));
}

class ChartPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveDisplay())
            GTEST_SKIP() << "no display";
        frame = new wxFrame(nullptr, wxID_ANY, wxT("chart"));
        page = new wxPanel(frame, wxID_ANY);
        page->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
            seen.push_back(e.GetKeyCode());
            objects.push_back(e.GetEventObject());
            if (e.GetKeyCode() != WXK_F9)
                e.Skip();
        });
    }
    void TearDown() override
    {
        if (frame) {
            frame->Destroy();
            wxTheApp->Yield(true);
        }
    }

    chart::wxKeyEventChartPanel* MakePanel()
    {
        auto* tc = new TestChart(&ds, AxisKind::Log);
        m_charts.emplace_back(tc);
        chart::Chart* c = tc->chart.release();
        return new chart::wxKeyEventChartPanel(page, wxID_ANY, c, wxDefaultPosition, wxSize(300, 200));
    }

    // Outlives the panel and its plot, as the data manager's datasets do.
    TableDataset ds{{{{1, 1}, {10, 10}}}};
    wxFrame* frame = nullptr;
    wxPanel* page = nullptr;
    std::vector<int> seen;
    std::vector<wxObject*> objects;
    std::vector<std::unique_ptr<TestChart>> m_charts;
};

// Every key reaches the page with the page as event object; what the page
// leaves goes on (skipped) from the panel.
TEST_F(ChartPanelTest, KeysGoToThePage)
{
    auto* panel = MakePanel();
    EXPECT_TRUE(panel->AcceptsFocus());
    const struct {
        int code;
        bool handled;
    } keys[] = {{WXK_F9, true}, {WXK_TAB, false}, {WXK_F10, false}, {WXK_ALT, false}, {'A', false}};
    for (const auto& k : keys) {
        seen.clear();
        objects.clear();
        wxKeyEvent e(wxEVT_KEY_DOWN);
        e.m_keyCode = k.code;
        e.SetEventObject(panel);
        const bool processed = panel->GetEventHandler()->ProcessEvent(e);
        EXPECT_EQ(processed, k.handled) << k.code;
        EXPECT_EQ(e.GetSkipped(), !k.handled) << k.code;
        ASSERT_EQ(seen, std::vector<int>{k.code});
        EXPECT_EQ(objects[0], page);
    }
}

// A dataset change repaints the panel showing it, once per update; a plot
// leaves its datasets' observers when it goes.
TEST_F(ChartPanelTest, DatasetChangeRepaintsAndPlotLetsGo)
{
    auto* panel = MakePanel();
    int paints = 0;
    panel->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
        ++paints;
        e.Skip();
    });
    frame->SetClientSize(320, 220);
    frame->Show();
    ASSERT_TRUE(Until([&] { return panel->IsShownOnScreen() && paints > 0; }));
    EXPECT_EQ(ds.GetObserverCount(), 1u);

    for (int round = 0; round < 2; ++round) {
        const int before = paints;
        ds.BeginUpdate();
        ds.series[0].push_back({100, 100});
        ds.EndUpdate();
        EXPECT_TRUE(Until([&] { return paints > before; })) << "round " << round;
    }

    panel->Destroy();
    wxTheApp->Yield(true);
    EXPECT_EQ(ds.GetObserverCount(), 0u);
    ds.DatasetChanged();  // nobody left to tell

    auto plot = std::make_unique<chart::XYPlot>();
    plot->AddDataset(&ds);
    EXPECT_EQ(ds.GetObserverCount(), 1u);
    plot.reset();
    EXPECT_EQ(ds.GetObserverCount(), 0u);
}

} // namespace
