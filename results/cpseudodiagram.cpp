/*
 * Turns database rows into a coloured section in two stages. Loading averages rows that share a
 * focus, clamps and scales the values, files the points by depth, and then sorts the rows and
 * fixes the colour scale. Drawing rebuilds triangles, ticks, labels and colour bar from those
 * points and extents, and sends them to OpenGL. doView must run before DoDraw, because the colour
 * bar is placed inside the view rectangle it stores. View y grows downwards with depth, so the
 * bottom of a view is its larger y.
 */
#include "results/cpseudodiagram.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <wx/log.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "storage/database.h"
#include "storage/project.h"
#include "storage/task.h"

namespace korvalin {

namespace {

// The first placeholder takes the data type, the second the task. LoadData depends on the
// ordering, because it merges only neighbouring rows, and on the column order x, z, value.
const char kQuery[] =
    " SELECT     FocusX,    FocusZ,    DataValue AS 'Value',   dpv.measureid   FROM DPV, DP_ABMN, DP_MEASURE  WHERE "
    "   dp_abmn.id = dp_measure.dpid and   dp_measure.measureid = dpv.measureid and  dp_measure.dpid = dpv.dpid and "
    "    dp_measure.ready <> 0 and   (DPV.DatatypeID = ? ) AND   (DP_ABMN.TaskID = ?)  ORDER BY FocusX, FocusZ;";

// The source name the loader's error lines carry.
const char kSource[] = "PseudoDiagram";

// Legend steps below this are not worth drawing (2^-22).
constexpr double kMinLegendStep = 2.384185791015625e-07;
constexpr int kLegendSteps = 20;
// Text sizes and gaps of the frame's labels, as a share of the width.
constexpr double kAxisUnit = 0.01;
// Beyond this the bar's labels would not fit beside each other.
constexpr int kMaxLegendDecimals = 8;

} // namespace

// The buffer holds 63 characters, and snprintf cuts longer text instead of overrunning it.
std::string DoubleToString(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

std::string LegendValueText(double v, double smallestStep)
{
    // Two decimals unless the bar's steps are finer: then as many as tell
    // one step from the next (a nearly uniform section must not read
    // "100.00" at both ends while its colours span the whole map).
    int decimals = 2;
    // A step of 0.004 gives -log10 = 2.4, rounded up to 3 decimals; a step of 5 gives a negative
    // number, which the clamp raises to 2. A zero step, from equal limits, skips this, as its
    // logarithm is not finite.
    if (smallestStep > 0 && std::isfinite(smallestStep))
        decimals = std::clamp(int(std::ceil(-std::log10(smallestStep))), 2, kMaxLegendDecimals);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

CPseudoDiagram::CPseudoDiagram() : m_clampUpper(DBL_MAX)
{
    resetLimits();
    // Holds a reference to the member, so the loop below fills m_red, m_green and m_blue
    // themselves. Each point is a position on the 0..1 scale and the channel's intensity there.
    struct Channel {
        CPointer<CEnvelope2d>& envelope;
        std::array<std::pair<double, double>, 4> points;
    };
    // Position 0 gives (0, 0, 0.5), position 1 gives (0.5, 0, 0). Halfway, at 0.5, red and blue
    // are each at 0.5 and green is 1.
    Channel channels[] = {
        {m_red, {{{0.375, 0}, {0.625, 1}, {0.875, 1}, {1.0, 0.5}}}},
        {m_green, {{{0.125, 0}, {0.375, 1}, {0.625, 1}, {0.875, 0}}}},
        {m_blue, {{{0.0, 0.5}, {0.125, 1}, {0.375, 1}, {0.625, 0}}}},
    };
    for (auto& c : channels) {
        c.envelope = new CEnvelope2d;
        for (const auto& p : c.points)
            c.envelope->AddPoint(p.first, p.second);
        // Added points have no effect until Prepare; without it the channel would evaluate to 0.
        c.envelope->Prepare();
    }
}

// Leaves the extents alone; with the rows gone canDraw is false, so a width and height left from
// earlier points are not used for drawing.
void CPseudoDiagram::clearData()
{
    m_points.clear();
    m_rows.clear();
    m_keys.clear();
}

// The limits start reversed, so the first value given to updateExtents becomes both minimum and
// maximum.
void CPseudoDiagram::resetLimits()
{
    m_min.fill(DBL_MAX);
    m_max.fill(-DBL_MAX);
}

void CPseudoDiagram::resetValueLimits()
{
    m_min[2] = DBL_MAX;
    m_max[2] = -DBL_MAX;
}

double CPseudoDiagram::getLimit(int axis, bool maximum) const
{
    if (axis < 0 || axis > 2)
        return 0;
    return maximum ? m_max[size_t(axis)] : m_min[size_t(axis)];
}

// On the log scale values of 0 or less, and NaN, become 0, the same as a value of 1.
double CPseudoDiagram::toLog(double v) const
{
    if (!m_logScale)
        return v;
    return v > 0 ? std::log(v) : 0;
}

double CPseudoDiagram::fromLog(double v) const
{
    return std::exp(v);
}

bool CPseudoDiagram::isNear(double a, double b)
{
    return std::fabs(a - b) < 0.01;
}

double CPseudoDiagram::distance(const Point& p, const Point& q)
{
    return std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]));
}

void CPseudoDiagram::updateExtents(double x, double z, double value)
{
    // A NaN value fails both comparisons and leaves the value limits as they were.
    const double v[3] = {x, z, value};
    for (size_t i = 0; i < 3; ++i) {
        m_min[i] = std::min(m_min[i], v[i]);
        m_max[i] = std::max(m_max[i], v[i]);
    }
    m_width = m_max[0] - m_min[0];
    m_height = m_max[1] - m_min[1];
}

// Stores the value already scaled by toLog, while the limits keep the unscaled one. The log
// setting must therefore be chosen before loading: changing it later does not convert the stored
// points.
void CPseudoDiagram::addPoint(double x, double z, double value)
{
    // A point without a place on the section (no finite focus) is not drawn.
    if (!std::isfinite(x) || !std::isfinite(z))
        return;
    double v = value;
    if (v > m_clampUpper)
        v = m_clampUpper;
    if (v < m_clampLower)
        v = m_clampLower;
    // Runs before the duplicate check, so a repeated position still widens the value limits
    // although its point is not stored.
    updateExtents(x, z, v);
    if (!m_keys.insert({x, z}).second)
        return;
    const Point p{x, z, toLog(v)};
    m_points.push_back(p);
    m_rows[z].push_back(p);
}

void CPseudoDiagram::updatePoint(double x, double z, double value)
{
    // Only an exact (x, z) that was added before is accepted. This also keeps m_rows[z] below from
    // creating an empty row.
    if (!m_keys.count({x, z}))
        return;
    updateExtents(x, z, value);
    for (Point& p : m_rows[z])
        if (p[0] == x)
            p[2] = toLog(value);
}

// Maps the stored values to 0..1 for GetColour. For limits 10 and 1000 on the log scale the factor
// is 1 / (6.908 - 2.303) = 0.217. Equal limits, or no data at all, give the factor 1 instead of a
// division by zero.
void CPseudoDiagram::UpdateScale()
{
    const double upper = toLog(m_max[2]);
    const double lower = toLog(m_min[2]);
    m_scaleFactor = m_max[2] - m_min[2] > 0 ? 1 / (upper - lower) : 1.0;
    m_lowerLog = lower;
}

// BuildTriangles needs each row in ascending x. A limit of 0 or less, such as the default -1,
// keeps the limit found in the data. The scale comes last because it reads the final limits.
void CPseudoDiagram::FinishLoading(double minLimit, double maxLimit)
{
    for (auto& row : m_rows)
        std::sort(row.second.begin(), row.second.end(),
                  [](const Point& a, const Point& b) { return a[0] < b[0]; });
    if (minLimit > 0)
        m_min[2] = minLimit;
    if (maxLimit > 0)
        m_max[2] = maxLimit;
    UpdateScale();
}

int CPseudoDiagram::LoadData(Project& project, const Task* task, int dataTypeId, double minLimit, double maxLimit)
{
    if (!task) {
        // Without a task the previous section is emptied too, and the scale is set again from the
        // reset limits.
        clearData();
        resetLimits();
        FinishLoading(minLimit, maxLimit);
        return 0;
    }
    const int n = LoadData(project.GetDB(), task->GetID(), dataTypeId, minLimit, maxLimit);
    // The -1 for a database error becomes 0 here, so callers of this overload cannot tell an error
    // from an empty result.
    return n < 0 ? 0 : n;
}

int CPseudoDiagram::LoadData(Database& db, int taskId, int dataTypeId, double minLimit, double maxLimit)
{
    clearData();
    resetLimits();
    bool failed = false;
    try {
        wxSQLite3Statement st = db.PrepareStatement(kQuery);
        st.Bind(1, dataTypeId);
        st.Bind(2, taskId);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        bool inRun = false;
        double runX = 0, runZ = 0, sum = 0;
        int count = 0;
        while (rs.NextRow()) {
            const double x = rs.GetDouble(0, 0.0);
            const double z = rs.GetDouble(1, 0.0);
            const double v = rs.GetDouble(2, 0.0);
            // Compares with the first row of the run, not the previous one, so a chain of small
            // steps cannot drift on. With the run at x = 5.000 and equal z, 5.004 and 5.008 join
            // it and 5.012 starts a new one. The point gets the mean value at the first row's
            // position.
            if (inRun && isNear(x, runX) && isNear(z, runZ)) {
                sum += v;
                ++count;
                continue;
            }
            if (inRun)
                addPoint(runX, runZ, sum / count);
            inRun = true;
            runX = x;
            runZ = z;
            sum = v;
            count = 1;
        }
        // The loop stores a run only when the next one begins, so the last run is stored here.
        if (inRun)
            addPoint(runX, runZ, sum / count);
    } catch (const wxSQLite3Exception& e) {
        ReportSQLiteException(e, kSource, __LINE__);
        failed = true;
    } catch (...) {
        ReportOtherException(kSource, __LINE__);
        failed = true;
    }
    // Also runs after an error, so points stored before it are sorted and scaled like a complete
    // load.
    FinishLoading(minLimit, maxLimit);
    return failed ? -1 : int(m_points.size());
}

void CPseudoDiagram::PrintLimits() const
{
    std::printf("LIMITS\nmin: %lf minlog: %lf\nmax: %lf maxlog: %lf\n", m_min[2], toLog(m_min[2]), m_max[2],
                toLog(m_max[2]));
}

// Changes only the colour mapping; the stored points stay as they are. A later load resets the
// limit.
void CPseudoDiagram::SetMinLimit(double v)
{
    m_min[2] = v;
    UpdateScale();
    PrintLimits();
}

void CPseudoDiagram::SetMaxLimit(double v)
{
    m_max[2] = v;
    UpdateScale();
    PrintLimits();
}

void CPseudoDiagram::setFont(CTextureFont* font)
{
    m_font = font;
    m_hasFont = font != nullptr;
    wxLogDebug("CPseudoDiagram::setFont %s ", font ? "not null" : "NULL");
}

// Triangles need two depths, and the layout divides by both the width and the height of the
// section.
bool CPseudoDiagram::canDraw() const
{
    return m_rows.size() >= 2 && m_width > 0 && m_height > 0;
}

CPseudoDiagram::Colour CPseudoDiagram::GetColour(double s) const
{
    // Values outside the limits give t below 0 or above 1, where the envelopes stay constant, so
    // they take the colour of the nearer end. Inverting mirrors t, and 0.2 reads the map at 0.8.
    double t = (s - m_lowerLog) * m_scaleFactor;
    if (m_invertedScale)
        t = 1 - t;
    return Colour{m_red->Evaluate(t), m_green->Evaluate(t), m_blue->Evaluate(t)};
}

// Joins each row to the next deeper one with a strip of triangles. i and j mark the current edge
// between the rows; every step adds one triangle and advances one of them, so rows of m and n
// points give m + n - 2 triangles. A row with a single point gets no strip to either neighbour.
std::vector<CPseudoDiagram::Triangle> CPseudoDiagram::BuildTriangles() const
{
    std::vector<Triangle> out;
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
        auto next = std::next(it);
        if (next == m_rows.end())
            break;
        const std::vector<Point>& A = it->second;
        const std::vector<Point>& B = next->second;
        if (A.size() < 2 || B.size() < 2)
            continue;
        size_t i = 0, j = 0;
        while (i + 1 < A.size() || j + 1 < B.size()) {
            const Point& a = A[i];
            const Point& b = B[j];
            bool fromA;
            if (i + 1 < A.size() && j + 1 < B.size()) {
                // Compares the two candidate corners by the summed length of the new sides and
                // takes the shorter, which avoids long thin triangles where the rows are spaced
                // differently. A tie goes to the upper row.
                const double dA = distance(a, A[i + 1]) + distance(b, A[i + 1]);
                const double dB = distance(a, B[j + 1]) + distance(b, B[j + 1]);
                fromA = dA <= dB;
            } else {
                // One row is used up, so the other supplies the remaining corners.
                fromA = i + 1 < A.size();
            }
            const Point& c = fromA ? A[i + 1] : B[j + 1];
            out.push_back(Triangle{a, b, c});
            if (fromA)
                ++i;
            else
                ++j;
        }
    }
    return out;
}

void CPseudoDiagram::drawTriangles() const
{
    if (!canDraw())
        return;
    glBegin(GL_TRIANGLES);
    for (const Triangle& t : BuildTriangles())
        for (const Point* p : {&t.a, &t.b, &t.c}) {
            const Colour c = GetColour((*p)[2]);
            glColor3d(c.r, c.g, c.b);
            glVertex2d((*p)[0], (*p)[1]);
        }
    glEnd();
}

// Takes the largest power of ten that fits more than twice into the range: 250 gives 100, while
// 200 gives 10 because exactly two is not enough.
double CPseudoDiagram::TickSpacing(double range)
{
    static const double kPowers[] = {1e8, 1e7, 1e6, 1e5, 1e4, 1e3, 1e2, 1e1, 1e0, 1e-1, 1e-2};
    for (double p : kPowers)
        if (range / p > 2)
            return p;
    return 1e-3;
}

namespace {

// The positive multiples of spacing strictly between lo and hi. Counting
// starts next to lo, so far-off coordinates (world eastings) do not walk
// through every multiple from zero.
std::vector<double> Multiples(double spacing, double lo, double hi)
{
    std::vector<double> out;
    // For spacing 10 between 500003 and 500045, k starts at 50000; 500000 is skipped as not above
    // lo, and 500010 to 500040 are returned. The floor of 1 leaves out zero and negative
    // multiples.
    double k = std::max(1.0, std::floor(lo / spacing));
    for (double v = k * spacing; v < hi; v = (++k) * spacing)
        if (v > lo)
            out.push_back(v);
    return out;
}

} // namespace

std::vector<double> CPseudoDiagram::XTicks() const
{
    return Multiples(TickSpacing(m_width), m_min[0], m_max[0]);
}

std::vector<double> CPseudoDiagram::ZTicks() const
{
    return Multiples(TickSpacing(m_height), m_min[1], m_max[1]);
}

std::vector<CPseudoDiagram::Label> CPseudoDiagram::AxisLabels(const CTextureFont& font) const
{
    const double d = kAxisUnit * m_width;
    auto width = [&](const std::string& text) { return double(text.size()) * font.GetSizeX(); };
    const double ys = font.GetSizeY();
    std::vector<Label> out;
    // The depth labels end one unit left of the frame, centred on its bottom and top edges.
    // drawAxis uses a negative text height because view y grows downwards, so subtracting ys moves
    // a label down.
    for (double z : {m_max[1], m_min[1]}) {
        const std::string t = DoubleToString(z);
        out.push_back(Label{t, m_min[0] - width(t) - d, z - ys / 2});
    }
    for (double x : {m_min[0], m_max[0]}) {
        const std::string t = DoubleToString(x);
        out.push_back(Label{t, x - width(t) / 2, m_max[1] - 2 * ys - d});
    }
    return out;
}

void CPseudoDiagram::drawAxis()
{
    wxLogDebug("drawAxis");
    if (!canDraw())
        return;
    glLineWidth(1);
    if (m_blackForeground)
        glColor3d(0, 0, 0);
    else
        glColor3d(1, 1, 1);
    glBegin(GL_LINE_STRIP);
    glVertex2d(m_min[0], m_min[1]);
    glVertex2d(m_max[0], m_min[1]);
    glVertex2d(m_max[0], m_max[1]);
    glVertex2d(m_min[0], m_max[1]);
    glVertex2d(m_min[0], m_min[1]);
    glEnd();

    glBegin(GL_LINES);
    for (double x : XTicks()) {
        glVertex2d(x, m_max[1]);
        glVertex2d(x, m_max[1] + 0.005 * m_width);
    }
    for (double z : ZTicks()) {
        glVertex2d(m_min[0], z);
        glVertex2d(m_min[0] - 0.01 * m_width, z);
    }
    glEnd();

    if (!m_hasFont)
        return;
    const double d = kAxisUnit * m_width;
    // The size must be set before AxisLabels, which reads it from the font to place the text.
    m_font->SetSize(3 * d, -3 * d);
    for (const Label& l : AxisLabels(*m_font)) {
        m_font->SetText(l.text);
        m_font->SetPosition(l.x, l.y);
        m_font->Draw();
    }
}

double CPseudoDiagram::AxisLabelsBottom() const
{
    // The x labels' row (drawAxis): lower edge 2 label heights (3 units
    // each) and one unit below the frame, the unit 1 % of the width.
    return m_max[1] + 5 * kAxisUnit * m_width;
}

// Relative gaps are a share of the view height, absolute ones are plain view units, not pixels.
double CPseudoDiagram::LegendGap(const View& view) const
{
    return m_absoluteLegend ? m_legendGapUnits : m_legendGap * (view.bottom - view.top);
}

double CPseudoDiagram::LegendBarTop(const View& view, double* barHeight) const
{
    const double H = view.bottom - view.top;
    const double h = m_absoluteLegend ? m_legendHeightUnits : m_legendHeight * H;
    const double o = m_absoluteLegend ? m_legendOffsetUnits : m_legendOffset;
    *barHeight = h;
    // Never over the x labels: the bar goes below them when the margin is
    // short (ComputeView leaves room for it there).
    return std::max(view.bottom - 3 * h - o, AxisLabelsBottom() + LegendGap(view));
}

double CPseudoDiagram::LegendValueStep() const
{
    // The smallest difference between neighbouring values of the bar's
    // steps; on the log scale the first step is the smallest.
    if (!(m_max[2] > m_min[2]))
        return 0;
    // For limits 10 and 1000 on the log scale the step is 4.605 / 20 = 0.230, and the next value
    // is exp(2.533) = 12.59, a difference of 2.59.
    const double lower = toLog(m_min[2]);
    const double step = (toLog(m_max[2]) - lower) / kLegendSteps;
    const double next = m_logScale ? fromLog(lower + step) : lower + step;
    return next - m_min[2];
}

std::vector<CPseudoDiagram::Quad> CPseudoDiagram::LegendQuads(const View& view) const
{
    std::vector<Quad> out;
    if (!canDraw())
        return out;
    const double step = (m_max[0] - m_min[0]) / kLegendSteps;
    if (step < kMinLegendStep)
        return out;
    double h = 0;
    const double y0 = LegendBarTop(view, &h);
    const double valueStep = (toLog(m_max[2]) - toLog(m_min[2])) / kLegendSteps;
    // By index: adding the step twenty times may fall short of the end and
    // drop the last quad.
    for (int i = 0; i < kLegendSteps; ++i) {
        const double x = m_min[0] + i * step;
        // The quads carry stored values, not positions on the colour map, so drawLegend colours
        // them through GetColour exactly like the section.
        const double s = m_lowerLog + i * valueStep;
        out.push_back(Quad{x, x + step, y0, y0 + h, s, s + valueStep});
    }
    return out;
}

std::vector<CPseudoDiagram::Label> CPseudoDiagram::LegendLabels(const CTextureFont& font, const View& view) const
{
    double h = 0;
    const double y0 = LegendBarTop(view, &h);
    const double H = view.bottom - view.top;
    const double ys = font.GetSizeY();
    // The labels sit one gap below the bar. Each is centred on an end of the bar and shows the
    // unscaled limit, even on the log scale.
    const double y = m_absoluteLegend ? y0 + m_legendHeightUnits + m_legendGapUnits - ys
                                      : y0 + (m_legendHeight + m_legendGap) * H - ys;
    const double xs = font.GetSizeX();
    std::vector<Label> out;
    const double valueStep = LegendValueStep();
    for (const auto& [x, v] : {std::pair<double, double>{m_min[0], m_min[2]}, {m_max[0], m_max[2]}}) {
        const std::string t = LegendValueText(v, valueStep);
        out.push_back(Label{t, x - double(t.size()) * xs / 2, y});
    }
    return out;
}

void CPseudoDiagram::drawLegend()
{
    const std::vector<Quad> quads = LegendQuads(m_view);
    if (quads.empty())
        return;
    glBegin(GL_QUADS);
    for (const Quad& q : quads) {
        const Colour c0 = GetColour(q.s0);
        // Each quad blends from its left to its right colour, and neighbours share the value at
        // their common edge, so the bar shows no jumps.
        const Colour c1 = GetColour(q.s1);
        glColor3d(c0.r, c0.g, c0.b);
        glVertex2d(q.x0, q.y0);
        glVertex2d(q.x0, q.y1);
        glColor3d(c1.r, c1.g, c1.b);
        glVertex2d(q.x1, q.y1);
        glVertex2d(q.x1, q.y0);
    }
    glEnd();
    if (!m_hasFont)
        return;
    m_font->SetSize(3 * kAxisUnit * m_width, -3 * kAxisUnit * m_width);
    for (const Label& l : LegendLabels(*m_font, m_view)) {
        m_font->SetText(l.text);
        m_font->SetPosition(l.x, l.y);
        m_font->Draw();
    }
}

bool CPseudoDiagram::ComputeView(int w, int h, View* view) const
{
    // A window without area (minimised) has no projection to set.
    if (!canDraw() || w < 1 || h < 1)
        return false;
    const double g = double(w) / double(h);
    const double ratio = m_width > 0 && m_height > 0 ? m_width / m_height : 1;
    const double mx = 0.2 * m_width;
    const double mz = 0.2 * m_height;
    wxLogDebug("size[%f,%f] x[%f-%f] y[%f-%f] ratio=%f %f", m_width, m_height, m_min[0], m_max[0], m_min[1], m_max[1],
               ratio, g);
    // A section wider in proportion than the window fills the width and gets extra height,
    // otherwise the reverse. For a 100 x 20 section in an 800 x 400 window, 5 > 2, so the half
    // height is 100 / 4 = 25 before the margins.
    if (ratio > g) {
        const double cz = (m_max[1] + m_min[1]) / 2;
        const double half = m_width / (2 * g);
        *view = View{m_min[0] - mx, m_max[0] + mx, cz + half + mz, cz - half - mz};
    } else {
        const double cx = (m_max[0] + m_min[0]) / 2;
        const double half = g * m_height / 2;
        *view = View{cx - half - mx, cx + half + mx, m_max[1] + mz, m_min[1] - mz};
    }
    // Under the frame go the x labels, the bar and its labels, one below
    // the other: a margin too short for them grows downwards.
    const double labelHeight = 3 * kAxisUnit * m_width;
    const double below = view->bottom - m_max[1];
    double grow = 0;
    if (m_absoluteLegend) {
        grow = AxisLabelsBottom() - m_max[1] + m_legendHeightUnits + 2 * m_legendGapUnits + labelHeight - below;
    } else {
        const double k = m_legendHeight + 2 * m_legendGap;
        // Relative sizes grow with the view, so the shortfall is divided by 1 - k. For a 100 x 20
        // section in a 1000 x 100 window the view is 28 high with 4 below the frame; the need is 5
        // + 3 + 0.07 * 28 = 9.96, so it grows by 5.96 / 0.93 = 6.41. With k of 1 or more no growth
        // would suffice, and none is made.
        if (k < 1)
            grow = (AxisLabelsBottom() - m_max[1] + labelHeight + k * (view->bottom - view->top) - below) / (1 - k);
    }
    if (grow > 0)
        view->bottom += grow;
    return true;
}

void CPseudoDiagram::doView(int width, int height)
{
    // A failed ComputeView leaves the projection and the stored view from the last usable window
    // size in place.
    View v{};
    if (!ComputeView(width, height, &v))
        return;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    m_view = v;
    wxLogDebug("gluOrtho2D left=%f right=%f bottom=%f top=%f", v.left, v.right, v.bottom, v.top);
    // Bottom is the larger y, which flips the axis so that greater depths appear lower in the
    // window.
    gluOrtho2D(v.left, v.right, v.bottom, v.top);
    glMatrixMode(GL_MODELVIEW);
}

void CPseudoDiagram::DoDraw()
{
    if (m_hasFont) {
        // The font's textures and inversion are set up before drawAxis and drawLegend draw text.
        // The triangles go first, so the frame lines are drawn over them.
        m_font->CreateTextures();
        m_font->SetInverted(m_blackForeground);
    }
    drawTriangles();
    drawAxis();
    drawLegend();
}

} // namespace korvalin
