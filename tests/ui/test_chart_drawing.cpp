// The chart kit drawn into a memory bitmap and read back: symbols, colours and
// lines where the tests' own mapping puts them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "chart_fixture.h"
#include "ui/chart/symbol.h"

using namespace korvalin;
using namespace korvalin::test;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class ChartDrawing : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveDisplay())
            GTEST_SKIP() << "no display";
    }
};

// Two sounding curves on log axes, the depth axis reversed: series 0 marked
// with triangles, series 1 with crosses, all red, lines in the pen of series 0.
TEST_F(ChartDrawing, TwoSeriesTrianglesAndCrossesAtMappedPositions)
{
    struct Case {
        const char* name;
        bool setPen;  // series 0 gets a pen of its own: every line takes it
        wxColour line;
        int width;
    };
    const Case cases[] = {
        {"default pen", false, wxColour(255, 0, 0), 1},
        {"pen of series 0", true, wxColour(0, 0, 255), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableDataset ds({{{1, 10}, {10, 10}, {100, 10}}, {{1, 1000}, {10, 1000}, {100, 1000}}});
        ds.xBounds = {{0.1, 1000}};
        ds.yBounds = {{1, 10000}};
        TestChart tc(&ds, AxisKind::Log);
        if (c.setPen)
            tc.renderer->SetSeriePen(0, wxPen(c.line, c.width));
        const wxImage img = tc.Render();
        const Scale x{0.1, 1000, true, 5, 5};
        const Scale y{1, 10000, true, 0, 0, true};

        for (int s = 0; s < 2; ++s) {
            const double depth = s == 0 ? 10 : 1000;
            for (double res : {1.0, 10.0, 100.0})
                EXPECT_EQ(MarkAt(img, tc.Expected(x, y, res, depth)), s == 0 ? Mark::Triangle : Mark::Cross)
                    << "serie " << s << " at " << res;
            // Midway between two symbols: the line, in the pen of series 0.
            const wxPoint a = tc.Expected(x, y, 1, depth), b = tc.Expected(x, y, 10, depth);
            const int mx = (a.x + b.x) / 2;
            EXPECT_EQ(img.GetRed(mx, a.y), c.line.Red());
            EXPECT_EQ(img.GetGreen(mx, a.y), c.line.Green());
            EXPECT_EQ(img.GetBlue(mx, a.y), c.line.Blue());
            const int beyond = c.width / 2 + 1;
            EXPECT_FALSE(img.GetRed(mx, a.y + beyond) == c.line.Red() &&
                         img.GetBlue(mx, a.y + beyond) == c.line.Blue())
                << "line wider than " << c.width;
        }
        // The depth axis grows downwards: the shallow curve above the deep one.
        EXPECT_LT(tc.Expected(x, y, 1, 10).y, tc.Expected(x, y, 1, 1000).y);
    }
}

// A segment leaving the shown window ends on its edge, with its symbol there,
// and nothing is drawn beyond; on a log scale the cut follows the line as drawn.
TEST_F(ChartDrawing, SegmentCrossingTheWindowEndsAtItsEdge)
{
    struct Case {
        AxisKind kind;
        double x0, x1;        // segment from (x0, x0) to (x1, x1)
        double wPos, wWidth;  // horizontal window
        double edge;          // where the segment leaves it
        double inside;        // a point on the kept part
    };
    const Case cases[] = {
        {AxisKind::Linear, 0, 10, 0, 5, 5, 2.5},
        {AxisKind::Log, 1, 100, 1, 9, 10, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind == AxisKind::Log ? "log" : "linear");
        TableDataset ds({{{c.x0, c.x0}, {c.x1, c.x1}}});
        TestChart tc(&ds, c.kind);
        tc.horizontal->SetWindowPosition(c.wPos);
        tc.horizontal->SetWindowWidth(c.wWidth);
        tc.horizontal->SetUseWindow(true);
        const wxImage img = tc.Render();
        const bool log = c.kind == AxisKind::Log;
        const Scale x{c.wPos, c.wPos + c.wWidth, log, 5, 5};
        const Scale y{c.x0, c.x1, log, 0, 0, log};  // the log depth axis grows downwards

        const wxPoint edge = tc.Expected(x, y, c.edge, c.edge);
        EXPECT_EQ(MarkAt(img, edge), Mark::Triangle);
        EXPECT_EQ(MarkAt(img, tc.Expected(x, y, c.x0, c.x0)), Mark::Triangle);
        const wxPoint in = tc.Expected(x, y, c.inside, c.inside);
        // A sloping line shares its ink between neighbouring rows.
        EXPECT_TRUE(IsRed(img, in.x, in.y) || IsRed(img, in.x, in.y - 1) || IsRed(img, in.x, in.y + 1));
        // Right of the edge's symbol the plot is free of red.
        const wxRect beyond(edge.x + 5, tc.area.y, tc.area.GetRight() - edge.x - 4, tc.area.height);
        EXPECT_EQ(CountRed(img, beyond), 0);
    }
}

// A series of one point is a lone symbol in the middle of the range the axes
// open around it; an empty dataset draws nothing and says so.
TEST_F(ChartDrawing, OnePointIsALoneSymbolAndEmptyDrawsNothing)
{
    for (AxisKind kind : {AxisKind::Linear, AxisKind::Log}) {
        const bool log = kind == AxisKind::Log;
        SCOPED_TRACE(log ? "log" : "linear");
        {
            TableDataset ds({{{50, 20}}});
            TestChart tc(&ds, kind);
            const wxImage img = tc.Render();
            // The test's own widening: a decade either side, or a tenth of the value.
            const Scale x = log ? Scale{5, 500, true, 5, 5} : Scale{45, 55, false, 5, 5};
            const Scale y = log ? Scale{2, 200, true, 0, 0, true} : Scale{18, 22, false};
            const wxPoint p = tc.Expected(x, y, 50, 20);
            EXPECT_EQ(p, wxPoint(int(std::lround(tc.area.x + 5 + (tc.area.width - 11) / 2.0)),
                                 int(std::lround(tc.area.y + (tc.area.height - 1) / 2.0))))
                << "the middle";
            EXPECT_EQ(MarkAt(img, p), Mark::Triangle);
            const wxRect box(p.x - 5, p.y - 5, 11, 11);
            EXPECT_EQ(CountRed(img, tc.area), CountRed(img, box)) << "red outside the symbol";
        }
        for (auto series : {std::vector<Series>{}, std::vector<Series>{{}, {}}}) {
            TableDataset ds(series);
            TestChart tc(&ds, kind);
            const wxImage img = tc.Render();
            EXPECT_EQ(CountRed(img, wxRect(0, 0, img.GetWidth(), img.GetHeight())), 0);
            EXPECT_FALSE(tc.chart->GetPlot()->HasData());
        }
    }
}

// Values an axis cannot place draw nothing, and the rest is drawn as without
// them: the same picture as the clean dataset, bit for bit.
TEST_F(ChartDrawing, ValuesOffTheScaleAreLeftOut)
{
    struct Case {
        const char* name;
        AxisKind kind;
        std::vector<Series> mixed;
        std::optional<std::pair<double, double>> mixedX, mixedY;  // limits the dataset declares
    };
    const std::vector<Series> clean = {{{1, 10}, {10, 20}, {100, 30}}, {{2, 5}, {20, 50}}};
    const Case cases[] = {
        {"log: non-positive and non-finite points",
         AxisKind::Log,
         {{{-5, 10}, {0, 10}, {1, 10}, {10, 20}, {100, 30}, {kNaN, 20}, {5, kInf}, {5, -kInf}},
          {{7, 0}, {2, 5}, {20, 50}, {30, -1}},
          {{0, 0}, {-1, -2}, {kInf, kInf}}},
         {},
         {}},
        {"log: declared limits zero and infinite", AxisKind::Log, clean, {{0, 100}}, {{5, kInf}}},
        {"log: declared limits NaN and negative", AxisKind::Log, clean, {{kNaN, kNaN}}, {{-10, -1}}},
        {"linear: non-finite points",
         AxisKind::Linear,
         {{{kNaN, 10}, {1, 10}, {10, 20}, {100, 30}, {kInf, 10}},
          {{2, -kInf}, {2, 5}, {20, 50}, {kNaN, kNaN}},
          {{kInf, kInf}}},
         {},
         {}},
        {"linear: declared limits infinite", AxisKind::Linear, clean, {{-kInf, kInf}}, {{kNaN, 50}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableDataset reference(clean);
        reference.series.push_back({});
        TableDataset mixed(c.mixed);
        mixed.xBounds = c.mixedX;
        mixed.yBounds = c.mixedY;
        if (mixed.series.size() < 3)
            mixed.series.push_back({});
        wxImage want, got;
        {
            TestChart tc(&reference, c.kind);
            want = tc.Render();
        }
        {
            TestChart tc(&mixed, c.kind);
            got = tc.Render();
        }
        ASSERT_EQ(got.GetWidth(), want.GetWidth());
        EXPECT_EQ(0, std::memcmp(got.GetData(), want.GetData(), size_t(want.GetWidth()) * want.GetHeight() * 3));
    }
}

// A point left out between two drawn ones breaks the line; only left-out
// points mean no data.
TEST_F(ChartDrawing, LeftOutPointBreaksTheLine)
{
    TableDataset ds({{{1, 10}, {-3, 10}, {100, 10}}});
    TestChart tc(&ds, AxisKind::Log);
    const wxImage img = tc.Render();
    const Scale x{1, 100, true, 5, 5};
    const Scale y{1, 100, true, 0, 0, true};
    const wxPoint a = tc.Expected(x, y, 1, 10), b = tc.Expected(x, y, 100, 10);
    EXPECT_EQ(MarkAt(img, a), Mark::Triangle);
    EXPECT_EQ(MarkAt(img, b), Mark::Triangle);
    EXPECT_FALSE(IsRed(img, (a.x + b.x) / 2, a.y));

    TableDataset bad({{{-1, 10}, {0, 3}}, {{5, -2}}});
    TestChart none(&bad, AxisKind::Log);
    const wxImage empty = none.Render();
    EXPECT_FALSE(none.chart->GetPlot()->HasData());
    EXPECT_EQ(CountRed(empty, wxRect(0, 0, empty.GetWidth(), empty.GetHeight())), 0);
}

// Without data the plot shows its text in the middle; with data it does not.
TEST_F(ChartDrawing, NoDataTextInTheMiddle)
{
    TableDataset ds(std::vector<Series>(1));
    TestChart tc(&ds, AxisKind::Log);
    auto inkAround = [](const wxImage& img, wxPoint c) {
        int n = 0;
        for (int y = c.y - 8; y <= c.y + 8; ++y)
            for (int x = c.x - 40; x <= c.x + 40; ++x)
                n += img.GetBlue(x, y) < 200 && img.GetRed(x, y) < 150;
        return n;
    };
    const wxPoint middle(300, 200);
    EXPECT_GT(inkAround(tc.Render(), middle), 20);
    tc.chart->GetPlot()->SetNoDataText(wxString());
    EXPECT_EQ(inkAround(tc.Render(), middle), 0);
}

// The renderer's legend sample: line through the middle, the series' symbol on it.
TEST_F(ChartDrawing, LegendSymbolOfEachSeries)
{
    chart::MyXYLineRenderer renderer;
    wxBitmap bitmap(60, 20, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        renderer.DrawLegendSymbol(dc, wxRect(0, 0, 30, 20), 0);
        renderer.DrawLegendSymbol(dc, wxRect(30, 0, 30, 20), 1);
    }
    const wxImage img = bitmap.ConvertToImage();
    EXPECT_EQ(MarkAt(img, wxPoint(15, 10)), Mark::Triangle);
    EXPECT_EQ(MarkAt(img, wxPoint(45, 10)), Mark::Cross);
    EXPECT_TRUE(IsStrongRed(img, 2, 10));
    EXPECT_TRUE(IsStrongRed(img, 57, 10));
}

TEST(SegmentClipping, CutsToTheStripAndRejectsWhatLiesOutside)
{
    struct Case {
        wxRealPoint a, b;
        bool kept;
        wxRealPoint wantA, wantB;
    };
    // Strip 10 <= x <= 20 (ClipHoriz), the same cases turned for 10 <= y <= 20 (ClipVert).
    const Case cases[] = {
        {{12, 0}, {18, 6}, true, {12, 0}, {18, 6}},   // inside
        {{0, 0}, {15, 5}, true, {10, 10.0 / 3}, {15, 5}},  // enters
        {{15, 5}, {30, 20}, true, {15, 5}, {20, 10}},  // leaves
        {{0, 0}, {30, 30}, true, {10, 10}, {20, 20}},  // crosses both edges
        {{30, 0}, {0, 30}, true, {20, 10}, {10, 20}},  // the other way
        {{0, 0}, {5, 30}, false, {}, {}},              // left of it
        {{25, 0}, {25, 30}, false, {}, {}},            // parallel, beside it
        {{15, 0}, {15, 30}, true, {15, 0}, {15, 30}},  // parallel, within
    };
    for (const Case& c : cases) {
        wxRealPoint a = c.a, b = c.b;
        ASSERT_EQ(chart::XYLineRenderer::ClipHoriz(10, 20, &a, &b), c.kept) << c.a.x << "," << c.a.y;
        wxRealPoint ta(c.a.y, c.a.x), tb(c.b.y, c.b.x);
        ASSERT_EQ(chart::XYLineRenderer::ClipVert(10, 20, &ta, &tb), c.kept);
        if (!c.kept)
            continue;
        for (auto [got, want] : {std::pair{a, c.wantA}, std::pair{b, c.wantB},
                                 std::pair{wxRealPoint(ta.y, ta.x), c.wantA}, std::pair{wxRealPoint(tb.y, tb.x), c.wantB}}) {
            EXPECT_NEAR(got.x, want.x, 1e-12);
            EXPECT_NEAR(got.y, want.y, 1e-12);
        }
    }
}

} // namespace

namespace {

// Every symbol of a series set at once shows what drawing each on its own
// shows, where they overlap too; a point on the pixel of the one before it
// adds nothing.
TEST_F(ChartDrawing, SymbolsOfASeriesAtOnceLookAsEachDrawnAlone)
{
    const std::vector<wxPoint> points = {{20, 20}, {23, 21}, {26, 20}, {26, 20}, {40, 35}, {44, 39}, {5, 55}};
    const std::vector<wxPoint> once = {{20, 20}, {23, 21}, {26, 20}, {40, 35}, {44, 39}, {5, 55}};
    chart::CrossSymbol cross;
    chart::TriangleSymbol triangle;
    for (chart::Symbol* symbol : std::initializer_list<chart::Symbol*>{&cross, &triangle}) {
        SCOPED_TRACE(symbol == &cross ? "cross" : "triangle");
        auto draw = [&](bool atOnce) {
            wxBitmap bitmap(64, 64, 24);
            {
                wxMemoryDC dc(bitmap);
                dc.SetBackground(*wxWHITE_BRUSH);
                dc.Clear();
                if (atOnce) {
                    symbol->DrawAll(dc, points, wxColour(255, 0, 0));
                } else {
                    for (const wxPoint& p : once)
                        symbol->Draw(dc, p.x, p.y, wxColour(255, 0, 0));
                }
            }
            return bitmap.ConvertToImage();
        };
        const wxImage alone = draw(false), together = draw(true);
        int differing = 0, marked = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const int d = std::abs(alone.GetRed(x, y) - together.GetRed(x, y)) +
                              std::abs(alone.GetGreen(x, y) - together.GetGreen(x, y)) +
                              std::abs(alone.GetBlue(x, y) - together.GetBlue(x, y));
                differing += d > 3;
                marked += alone.GetGreen(x, y) < 128;
            }
        EXPECT_GT(marked, 6 * 9) << "the symbols are there";
        EXPECT_EQ(differing, 0);
    }
}

} // namespace
