#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "results/cpseudodiagram.h"
#include "results/pseudo_canvas.h"
#include "colour_map.h"
#include "results_env.h"
#include "support/log_capture.h"

using namespace korvalin;
using namespace korvalin::test;

namespace {

CPseudoDiagram::Colour MapColour(double t)
{
    const auto c = ColourMapAt(t);
    return {c[0], c[1], c[2]};
}

void ExpectColour(const CPseudoDiagram::Colour& got, const CPseudoDiagram::Colour& want, const std::string& what)
{
    EXPECT_NEAR(got.r, want.r, 1e-12) << what;
    EXPECT_NEAR(got.g, want.g, 1e-12) << what;
    EXPECT_NEAR(got.b, want.b, 1e-12) << what;
}

class PseudoLoadTest : public ResultsTest {
protected:
    // A measured datapoint at the focus (x, z) with one value of data type 2.
    void Stored(int taskId, double x, double z, double value, bool ready = true, int datatype = 2)
    {
        const int dp = AddDatapoint(taskId, StoredPos{0, 0, 0}, StoredPos{3, 0, 0}, StoredPos{1, 0, 0},
                                    StoredPos{2, 0, 0}, StoredPos{x, 0, z}, ready);
        const int measure = AddMeasure(taskId, -1);
        MarkMeasured(dp, measure, ready ? 1 : 0);
        ASSERT_GE(AddValue(taskId, measure, dp, 1, datatype, value), 0);
    }
};

TEST_F(PseudoLoadTest, NearRowsAreAveragedAndOnlyMeasuredValuesOfTheTypeCount)
{
    auto task = MakeTask();
    Stored(task->GetID(), 10, 2, 100);
    Stored(task->GetID(), 10.005, 2.004, 200);
    Stored(task->GetID(), 20, 2, 50);
    Stored(task->GetID(), 30, 2, 999, false);            // not measured
    Stored(task->GetID(), 40, 2, 999, true, 3);          // another data type
    auto other = MakeTask();
    Stored(other->GetID(), 50, 2, 999);                  // another task

    CPseudoDiagram d;
    EXPECT_EQ(d.LoadData(*m_project, task.get(), 2), 2);
    ASSERT_EQ(d.GetPoints().size(), 2u);
    EXPECT_EQ(d.GetPoints()[0][0], 10);
    EXPECT_EQ(d.GetPoints()[0][1], 2);
    EXPECT_DOUBLE_EQ(d.GetPoints()[0][2], std::log(150.0));
    EXPECT_EQ(d.GetPoints()[1][0], 20);
    EXPECT_DOUBLE_EQ(d.GetPoints()[1][2], std::log(50.0));
    EXPECT_EQ(d.GetMinLimit(), 50);
    EXPECT_EQ(d.GetMaxLimit(), 150);
    EXPECT_EQ(d.getLimit(0, true), 20);
    EXPECT_FALSE(d.canDraw()) << "one depth row";

    // Limits above 0 replace the computed value extent; the scale follows.
    EXPECT_EQ(d.LoadData(*m_project, task.get(), 2, 0, 500), 2);
    EXPECT_EQ(d.GetMinLimit(), 50);
    EXPECT_EQ(d.GetMaxLimit(), 500);
    EXPECT_DOUBLE_EQ(d.GetScaleFactor(), 1 / (std::log(500.0) - std::log(50.0)));
    EXPECT_DOUBLE_EQ(d.GetLowerLogLimit(), std::log(50.0));

    EXPECT_EQ(d.LoadData(*m_project, nullptr, 2), 0);
    EXPECT_TRUE(d.GetPoints().empty());
    EXPECT_EQ(d.GetMinLimit(), DBL_MAX);
}

TEST(PseudoDiagram, ClampAndLogScale)
{
    CPseudoDiagram d;
    d.addPoint(0, 1, -5);
    d.addPoint(1, 1, 0);
    EXPECT_DOUBLE_EQ(d.GetPoints()[0][2], std::log(0.01));
    EXPECT_DOUBLE_EQ(d.GetPoints()[1][2], std::log(0.01));
    CPseudoDiagram linear;
    linear.SetLogScale(false);
    linear.addPoint(0, 1, -5);
    EXPECT_EQ(linear.GetPoints()[0][2], 0.01);
    linear.m_clampUpper = 100;
    linear.addPoint(1, 1, 800);
    EXPECT_EQ(linear.GetPoints()[1][2], 100);
    // A duplicate widens the extents but adds no point.
    linear.addPoint(1, 1, 0.5);
    EXPECT_EQ(linear.GetPoints().size(), 2u);
    EXPECT_EQ(linear.GetMaxLimit(), 100);
}

TEST(PseudoDiagram, PointsAtLargeXStayApart)
{
    // World eastings: a single number mixing x and z would round both
    // depths to the same key.
    CPseudoDiagram d;
    d.addPoint(500000, 1.0, 10);
    d.addPoint(500000, 1.25, 20);
    d.addPoint(500000.5, 1.0, 30);
    EXPECT_EQ(d.GetPoints().size(), 3u);
    EXPECT_EQ(d.GetRows().size(), 2u);
    // Without a finite focus a point has no place on the section.
    d.addPoint(NAN, 1, 5);
    d.addPoint(1, INFINITY, 5);
    EXPECT_EQ(d.GetPoints().size(), 3u);
}

TEST(PseudoDiagram, TrianglesBetweenRows)
{
    CPseudoDiagram d;
    for (double x : {0.0, 10.0, 20.0})
        d.addPoint(x, 1, 10);
    for (double x : {5.0, 15.0})
        d.addPoint(x, 2, 20);
    d.FinishLoading(-1, -1);
    const auto t = d.BuildTriangles();
    ASSERT_EQ(t.size(), 3u);
    // From (0,1),(5,2): A's next (10,1) costs 10 + 7.07, B's next (15,2) 15.03 + 10: A first.
    auto xz = [](const CPseudoDiagram::Point& p) { return std::make_pair(p[0], p[1]); };
    using P = std::pair<double, double>;
    EXPECT_EQ(xz(t[0].a), P(0, 1));
    EXPECT_EQ(xz(t[0].b), P(5, 2));
    EXPECT_EQ(xz(t[0].c), P(10, 1));
    EXPECT_EQ(xz(t[1].a), P(10, 1));
    EXPECT_EQ(xz(t[1].c), P(15, 2)) << "a tie advances in A; here B is nearer";
    EXPECT_EQ(xz(t[2].a), P(10, 1));
    EXPECT_EQ(xz(t[2].b), P(15, 2));
    EXPECT_EQ(xz(t[2].c), P(20, 1));

    // A row of one point between them joins nothing, and cuts the two apart.
    d.addPoint(7, 1.5, 30);
    EXPECT_TRUE(d.BuildTriangles().empty());
}

TEST(PseudoDiagram, TickSpacingAndTicks)
{
    const std::pair<double, double> spacing[] = {{40, 10}, {1.5, 0.1}, {0.015, 0.001}, {2e9, 1e8}, {20, 1}, {0.001, 0.001}};
    for (const auto& [range, want] : spacing)
        EXPECT_EQ(CPseudoDiagram::TickSpacing(range), want) << range;

    CPseudoDiagram d;
    d.addPoint(-35, 1, 1);
    d.addPoint(-5, 4, 1);
    EXPECT_EQ(d.GetWidth(), 30);
    EXPECT_TRUE(d.XTicks().empty()) << "ticks are positive multiples only";
    EXPECT_EQ(d.ZTicks(), (std::vector<double>{2, 3}));

    // Far from the origin the ticks are found without counting up from zero.
    CPseudoDiagram far;
    far.addPoint(6e8, 1, 1);
    far.addPoint(6e8 + 0.0105, 1.004, 1);
    const auto ticks = far.XTicks();
    ASSERT_EQ(ticks.size(), 10u);
    EXPECT_DOUBLE_EQ(ticks.front(), 6e8 + 0.001);
}

TEST(PseudoDiagram, ColourMapLimitsAndInversion)
{
    CPseudoDiagram d;
    d.addPoint(0, 1, 10);
    d.addPoint(1, 2, 800);
    d.FinishLoading(0, 500);
    EXPECT_EQ(d.GetMinLimit(), 10);
    EXPECT_EQ(d.GetMaxLimit(), 500);
    const double lo = std::log(10.0), hi = std::log(500.0);
    ExpectColour(d.GetColour(std::log(800.0)), {0.5, 0, 0}, "above the limit: the top colour");
    ExpectColour(d.GetColour(lo), {0, 0, 0.5}, "bottom");
    for (double t : {0.1, 0.25, 0.5, 0.7, 0.95})
        ExpectColour(d.GetColour(lo + t * (hi - lo)), MapColour(t), "t=" + std::to_string(t));
    d.SetInvertedScale(true);
    ExpectColour(d.GetColour(lo + 0.3 * (hi - lo)), MapColour(0.7), "inverted");

    d.SetMinLimit(100);
    EXPECT_DOUBLE_EQ(d.GetLowerLogLimit(), std::log(100.0));
    EXPECT_DOUBLE_EQ(d.GetScaleFactor(), 1 / (hi - std::log(100.0)));
}

TEST(PseudoDiagram, ViewLegendAndLabels)
{
    CPseudoDiagram d;
    CPseudoDiagram::View v{};
    EXPECT_FALSE(d.ComputeView(800, 480, &v)) << "nothing to draw";
    d.addPoint(0, 5, 10);
    d.addPoint(100, 5, 100);
    d.addPoint(0, 25, 1000);
    d.addPoint(100, 25, 10);
    d.FinishLoading(-1, -1);
    ASSERT_TRUE(d.canDraw());
    ASSERT_TRUE(d.ComputeView(800, 480, &v));
    // Data ratio 5 > 800 / 480: x spans the data plus 20 % of the width;
    // z is centred at 15 with half-height 100 / (2 * 5 / 3) = 30, plus 4.
    EXPECT_DOUBLE_EQ(v.left, -20);
    EXPECT_DOUBLE_EQ(v.right, 120);
    EXPECT_DOUBLE_EQ(v.bottom, 15 + 30 + 4);
    EXPECT_DOUBLE_EQ(v.top, 15 - 30 - 4);
    // A window wider than the data (6 > 5): z spans the data plus 20 %,
    // x is centred with half-width 6 * 20 / 2. The 4 under the frame are
    // short of the x labels (5 % of the width), the bar and its gaps (7 %
    // of the view's height) and the bar's labels (3 %): the bottom b grows
    // until b - 25 = 5 + 3 + 0.07 (b - 1).
    ASSERT_TRUE(d.ComputeView(1200, 200, &v));
    EXPECT_NEAR(v.bottom, (25 + 8 - 0.07) / 0.93, 1e-12);
    EXPECT_DOUBLE_EQ(v.top, 1);
    EXPECT_DOUBLE_EQ(v.left, 50 - 60 - 20);
    EXPECT_DOUBLE_EQ(v.right, 50 + 60 + 20);
    EXPECT_FALSE(d.ComputeView(800, 0, &v)) << "a window without area";

    // Twenty quads from min x to max x in the margin under the data, each
    // coloured from its value step to the next.
    ASSERT_TRUE(d.ComputeView(800, 480, &v));
    const auto quads = d.LegendQuads(v);
    ASSERT_EQ(quads.size(), 20u);
    const double H = 49 + 19, h = 0.05 * H, y0 = 49 - 3 * h;
    const double vstep = (std::log(1000.0) - std::log(10.0)) / 20;
    for (size_t i = 0; i < quads.size(); ++i) {
        EXPECT_DOUBLE_EQ(quads[i].x0, 5.0 * double(i));
        EXPECT_DOUBLE_EQ(quads[i].x1, 5.0 * double(i + 1));
        EXPECT_DOUBLE_EQ(quads[i].y0, y0);
        EXPECT_DOUBLE_EQ(quads[i].y1, y0 + h);
        EXPECT_NEAR(quads[i].s0, std::log(10.0) + double(i) * vstep, 1e-12);
        EXPECT_NEAR(quads[i].s1, std::log(10.0) + double(i + 1) * vstep, 1e-12);
    }
    // A bar of 20 units would rise over the section (49 - 3 * 20): it stays
    // below the x labels (25 + 5) and its gap of 5 units.
    d.SetAbsoluteLegend(true);
    EXPECT_DOUBLE_EQ(d.LegendQuads(v)[0].y0, 25 + 5 + 5);
    d.SetAbsoluteLegend(false);
    CTextureFont legendFont;
    legendFont.SetSize(3, -3);
    const auto legendLabels = d.LegendLabels(legendFont, v);
    ASSERT_EQ(legendLabels.size(), 2u);
    EXPECT_EQ(legendLabels[0].text, "10.00");
    EXPECT_EQ(legendLabels[1].text, "1000.00");
    EXPECT_DOUBLE_EQ(legendLabels[1].x, 100 - 7 * 3 / 2.0);
    EXPECT_DOUBLE_EQ(legendLabels[1].y, y0 + 0.06 * H + 3);

    CTextureFont font;
    font.SetSize(3, -3);
    const auto labels = d.AxisLabels(font);
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[0].text, "25.00");
    EXPECT_DOUBLE_EQ(labels[0].x, 0 - 5 * 3 - 1);
    EXPECT_DOUBLE_EQ(labels[0].y, 25 + 1.5);
    EXPECT_EQ(labels[3].text, "100.00");
    EXPECT_DOUBLE_EQ(labels[3].x, 100 - 9);
    EXPECT_DOUBLE_EQ(labels[3].y, 25 + 6 - 1);

    EXPECT_EQ(DoubleToString(3.14159), "3.14");
    EXPECT_EQ(DoubleToString(100), "100.00");
    EXPECT_EQ(DoubleToString(0.005), "0.01");
    EXPECT_EQ(DoubleToString(-1.234), "-1.23");
}

// The colour bar's end labels tell apart what the bar tells apart: as many
// decimals as the smallest of its twenty steps needs, two at least.
TEST(PseudoDiagram, ColourBarLabelsCarryTheDigitsOfTheirSteps)
{
    struct Case {
        const char* what;
        double lo, hi;
        bool log;
        const char* low;
        const char* high;
    };
    // Steps worked out by hand: 99.99916 * ((100.0059 / 99.99916)^(1/20) - 1)
    // = 3.37e-4 needs 4 decimals; (1000 - 10) / 20 = 49.5 needs 2;
    // (2.0006 - 2) / 20 = 3e-5 needs 5.
    const Case cases[] = {
        {"a half-space of 100 ohm-m", 99.99916, 100.0059, true, "99.9992", "100.0059"},
        {"two decades", 10, 1000, true, "10.00", "1000.00"},
        {"linear, a tiny range", 2, 2.0006, false, "2.00000", "2.00060"},
        {"one value everywhere", 100, 100, true, "100.00", "100.00"},
        {"finer than the labels can hold", 1, 1 + 1e-12, true, "1.00000000", "1.00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPseudoDiagram d;
        d.SetLogScale(c.log);
        d.addPoint(0, 1, c.lo);
        d.addPoint(10, 1, c.hi);
        d.addPoint(0, 2, c.lo);
        d.addPoint(10, 2, c.hi);
        d.FinishLoading(-1, -1);
        CPseudoDiagram::View v{};
        ASSERT_TRUE(d.ComputeView(640, 320, &v));
        CTextureFont font;
        font.SetSize(0.3, -0.3);
        const auto labels = d.LegendLabels(font, v);
        ASSERT_EQ(labels.size(), 2u);
        EXPECT_EQ(labels[0].text, c.low);
        EXPECT_EQ(labels[1].text, c.high);
    }
}

// The section as the field line gave it (x 1.5-6 m, pseudo-depth 0.416 to
// 2.236 m, a canvas of 641 x 319): the x labels, the bar and the bar's
// labels lie one below the other, all inside the view.
TEST(PseudoDiagram, XLabelsColourBarAndItsLabelsDoNotOverlap)
{
    for (const auto& [w, h] : {std::pair<int, int>{641, 319}, {800, 480}, {320, 400}, {1200, 200}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        CPseudoDiagram d;
        d.addPoint(1.5, 0.416, 99.99916);
        d.addPoint(6, 0.416, 100.0059);
        d.addPoint(1.5, 2.236, 100);
        d.addPoint(6, 2.236, 100.001);
        d.FinishLoading(-1, -1);
        CPseudoDiagram::View v{};
        ASSERT_TRUE(d.ComputeView(w, h, &v));
        const double width = 4.5, unit = 0.01 * width;
        CTextureFont axisFont;
        axisFont.SetSize(3 * unit, -3 * unit);
        const auto axis = d.AxisLabels(axisFont);
        ASSERT_EQ(axis.size(), 4u);
        // Labels are placed by their lower-left corner and grow upwards
        // (towards smaller z) by their height.
        const double xLabelsBottom = std::max(axis[2].y, axis[3].y);
        EXPECT_GT(xLabelsBottom + 3 * unit * -1, 2.236) << "the x labels are below the frame";
        const auto quads = d.LegendQuads(v);
        ASSERT_FALSE(quads.empty());
        EXPECT_GT(quads[0].y0, xLabelsBottom) << "the bar starts below the x labels";
        CTextureFont legendFont;
        legendFont.SetSize(3 * unit, -3 * unit);
        const auto legend = d.LegendLabels(legendFont, v);
        ASSERT_EQ(legend.size(), 2u);
        EXPECT_GT(legend[0].y - 3 * unit, quads[0].y1) << "the bar's labels start below the bar";
        EXPECT_LE(legend[0].y, v.bottom) << "the bar's labels are inside the view";
    }
}

TEST(PseudoCanvasErrors, ErrorsAreDrainedAndAStuckOneIsReportedOnce)
{
    static std::vector<unsigned> s_errors;
    static size_t s_next;
    auto source = []() -> unsigned { return s_next < s_errors.size() ? s_errors[s_next++] : 0u; };

    {
        LogCapture log(std::vector<std::string>{});
        s_errors = {0x500, 0x502, 0};
        s_next = 0;
        CheckGLError(42, source);
        EXPECT_EQ(log.Lines(),
                  (std::vector<std::string>{"pseudo_canvas:42 OpenGL error 1280", "pseudo_canvas:42 OpenGL error 1282"}));
        EXPECT_EQ(s_next, 3u);

        log.Clear();
        s_errors = {0x505, 0x505, 0x505};
        s_next = 0;
        CheckGLError(7, source);
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"pseudo_canvas:7 OpenGL error 1285",
                                                         "OpenGL error state couldn't be reset."}));
        EXPECT_EQ(s_next, 2u);
    }
}

} // namespace
