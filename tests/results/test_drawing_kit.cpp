/*
 * Checks the drawing kit through its public calls: reference counting, the smart pointer, 1-D
 * functions, the envelope and the pixel image. Each test builds its own objects, so no state
 * passes between tests. The pointer tests count destructor runs through an int that the test owns.
 * The envelope tests depend on call order, since added points count only after Prepare. The image
 * tests write pixels and read them back, mostly at the edges where a wrong bound or channel count
 * would show.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "results/cbase.h"
#include "results/cdrawable.h"
#include "results/cfileimage.h"
#include "results/cfunction2d.h"
#include "results/cimage.h"

using namespace korvalin;

namespace {

// Reports its own destruction through an int owned by the test, so deletion can be checked after
// the object is gone. The int must outlive every Tracked that points to it.
struct Tracked : CDrawable {
    explicit Tracked(int* deletions) : m_deletions(deletions) {}
    ~Tracked() override { ++*m_deletions; }
    int* m_deletions;
};

TEST(DrawingKitBase, EveryObjectIsOnlyACBase)
{
    CDrawable drawable;
    CEnvelope2d envelope;
    CFileImage image("font.rgb");
    for (const CBase* o : std::vector<const CBase*>{&drawable, &envelope, &image}) {
        EXPECT_TRUE(o->IsA("CBase"));
        EXPECT_FALSE(o->IsA("CDrawable"));
        EXPECT_FALSE(o->IsA(nullptr));
        EXPECT_STREQ(o->GetClassName(), "CBase");
        char buffer[8];
        // The filler shows where the copy stops: five letters and the terminator take indexes 0 to
        // 5, so index 6 must still be 'x'.
        std::memset(buffer, 'x', sizeof buffer);
        o->CopyClassName(buffer);
        EXPECT_STREQ(buffer, "CBase");
        EXPECT_EQ(buffer[6], 'x');  // exactly six bytes
    }
    EXPECT_EQ(drawable.GetId(), 0);
    drawable.SetId(7);
    EXPECT_EQ(drawable.GetId(), 7);
    EXPECT_EQ(drawable.GetSelf(), &drawable);
    EXPECT_EQ(drawable.GetSelfAlt(), &drawable);
}

TEST(DrawingKitBase, ReferenceCountNeverBelowZero)
{
    CBase o;
    // The object is on the stack with a count of zero, so this call must neither go negative nor
    // delete it.
    o.Release();
    EXPECT_EQ(o.GetRefCount(), 0);
    EXPECT_FALSE(o.IsShared());
    o.AddRef();
    EXPECT_TRUE(o.IsShared());
}

TEST(DrawingKitPointer, SelfAssignmentKeepsCountAndNullDeletes)
{
    int deletions = 0;
    auto* raw = new Tracked(&deletions);
    CPointer<Tracked> p(raw);
    EXPECT_EQ(raw->GetRefCount(), 1);
    // If the old reference were dropped before the new one was taken, the count would go from 1 to
    // 0 and delete the object being assigned.
    p = raw;  // the object it already holds
    EXPECT_EQ(raw->GetRefCount(), 1);
    EXPECT_EQ(deletions, 0);
    {
        CPointer<Tracked> q(p);
        EXPECT_EQ(q->GetRefCount(), 2);
    }
    // Fatal on purpose: the next line reads through p, which would dangle if q had deleted the
    // object.
    ASSERT_EQ(deletions, 0);
    EXPECT_EQ(p->GetRefCount(), 1);
    p = nullptr;  // the only holder lets go
    EXPECT_EQ(deletions, 1);
    EXPECT_FALSE(p);
}

TEST(DrawingKitPointer, ReplacingAndDestroyingDeleteTheLastHeld)
{
    int deletions = 0;
    {
        CPointer<Tracked> p(new Tracked(&deletions));
        // The first object loses its only holder here, giving 1. The second goes when the scope
        // ends, giving 2, and the empty pointer adds nothing.
        p = new Tracked(&deletions);
        EXPECT_EQ(deletions, 1);
        CPointer<Tracked> empty;
        EXPECT_EQ(empty.Get(), nullptr);
    }
    EXPECT_EQ(deletions, 2);
}

TEST(DrawingKitFunctions, StepPulseAndLine)
{
    CTheta2d theta;
    EXPECT_EQ(theta.Evaluate(0), 1.0);
    // Zero belongs to the upper side of the step, while even a tiny negative number gives 0. NaN
    // compares false with everything and is expected on the upper side.
    EXPECT_EQ(theta.Evaluate(-1e-300), 0.0);
    EXPECT_EQ(theta.Evaluate(std::nan("")), 1.0);
    // Width 2 gives height 1/2, so the area is 1. The start is included and the end is not.
    CPulse2d pulse(2);
    EXPECT_EQ(pulse.Evaluate(0), 0.5);
    EXPECT_EQ(pulse.Evaluate(1.99), 0.5);
    EXPECT_EQ(pulse.Evaluate(2), 0.0);
    EXPECT_EQ(pulse.Evaluate(-0.1), 0.0);
    CLine2d line(1, 3, 3, 7);  // slope 2, intercept 1
    EXPECT_DOUBLE_EQ(line.Evaluate(10), 21);
    EXPECT_DOUBLE_EQ(CLine2d().Evaluate(4), 4);
}

TEST(DrawingKitEnvelope, TrapezoidBeforeAndAfterPrepare)
{
    // The points are added out of x order on purpose; Prepare has to sort them before a segment
    // can be found.
    CEnvelope2d e;
    e.AddPoint(0.625, 1);
    e.AddPoint(0.125, 0);
    e.AddPoint(0.875, 0);
    e.AddPoint(0.375, 1);
    const double xs[] = {0, 0.25, 0.5, 0.75, 1};
    for (double x : xs)
        EXPECT_EQ(e.Evaluate(x), 0.0) << x;
    e.Prepare();
    // 0 and 1 lie outside the points and give 0. 0.25 is halfway between 0.125 and 0.375, so it
    // gives 0.5; 0.5 lies on the flat top.
    const double expected[] = {0, 0.5, 1, 0.5, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(e.Evaluate(xs[i]), expected[i]) << xs[i];
    EXPECT_EQ(e.GetMinX(), 0.125);
    EXPECT_EQ(e.GetMaxX(), 0.875);
    EXPECT_EQ(e.Evaluate(std::nan("")), 0.0);
}

TEST(DrawingKitEnvelope, DuplicateXKeepsTheFirstAndPrepareReplaces)
{
    CEnvelope2d e;
    e.AddPoint(0.5, 1);
    e.AddPoint(0.5, 0);
    e.Prepare();
    EXPECT_EQ(e.Evaluate(0.5), 1.0);
    e.AddPoint(0, 3);
    e.AddPoint(1, 5);
    // With only (0, 3) and (1, 5) left, the middle is 4. A surviving point at 0.5 would give 1
    // instead.
    e.Prepare();  // the points of the first preparation are gone
    EXPECT_DOUBLE_EQ(e.Evaluate(0.5), 4.0);
}

TEST(DrawingKitEnvelope, BisectionAgreesWithLinearSearch)
{
    CEnvelope2d e;
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < 9; ++i) {
        const double x = i * i * 0.1 - 2;  // uneven steps
        const double y = std::sin(i * 1.3) * 10;
        pts.emplace_back(x, y);
        e.AddPoint(x, y);
    }
    e.Prepare();
    // Starting just above the first x and stopping before the last keeps x inside some segment, so
    // the search below ends before k + 1 leaves the vector.
    for (double x = pts.front().first + 1e-3; x < pts.back().first; x += 0.0137) {
        size_t k = 0;
        while (!(pts[k].first < x && x <= pts[k + 1].first))
            ++k;
        const double s = (pts[k + 1].second - pts[k].second) / (pts[k + 1].first - pts[k].first);
        EXPECT_NEAR(e.Evaluate(x), pts[k].second + (x - pts[k].first) * s, 1e-9) << x;
    }
}

TEST(DrawingKitImage, UnsizedAndRefusedSizes)
{
    CImage img;
    EXPECT_EQ(img.GetWidth(), -1);
    EXPECT_EQ(img.GetHeight(), -1);
    EXPECT_EQ(img.GetData(), nullptr);
    EXPECT_FALSE(img.IsInside(0, 0));
    EXPECT_EQ(img.GetGLFormat(), CImage::kGLRgb);
    img.SetBytesPerPixel(4);  // still no buffer
    EXPECT_EQ(img.GetData(), nullptr);
    EXPECT_EQ(img.GetGLFormat(), CImage::kGLRgba);
    img.SetSize(3, 2);
    uint8_t* buffer = img.GetData();
    // A refused size must leave the old width and the old buffer in place, not half of a change.
    img.SetSize(0, 10);
    EXPECT_EQ(img.GetWidth(), 3);
    EXPECT_EQ(img.GetData(), buffer);
}

TEST(DrawingKitImage, ClearLeavesTheNextPixelAloneAtThreeBytes)
{
    CImage img;
    img.SetSize(2, 1);
    img.Fill(9, 9, 9);
    // Writing an opaque fourth byte for pixel 0 would land on the red of pixel 1 at three bytes
    // per pixel, so pixel 1 is the one read.
    img.Clear();
    uint8_t r = 1, g = 1, b = 1;
    img.GetPixel(1, 0, &r, &g, &b);
    EXPECT_EQ(r + g + b, 0);
    EXPECT_EQ(img.GetAlpha(1, 0), 0);  // no alpha channel
    CImage rgba;
    rgba.SetBytesPerPixel(4);
    rgba.SetSize(2, 1);
    rgba.Clear();
    EXPECT_EQ(rgba.GetAlpha(1, 0), 255);
}

// A buffer with guard bytes after the image's own bytes.
uint8_t* GuardedBuffer(size_t bytes, size_t guard)
{
    auto* p = new uint8_t[bytes + guard];
    std::memset(p, 0, bytes);
    std::memset(p + bytes, 0xAB, guard);
    return p;
}

TEST(DrawingKitImage, WritesBeyondThePixelsChannelsAreIgnored)
{
    struct Case {
        int bytesPerPixel;
        int written;  // bytes the image has
    };
    for (const Case c : {Case{1, 4}, Case{2, 8}, Case{3, 12}}) {
        CImage img;
        img.SetBytesPerPixel(c.bytesPerPixel);
        img.SetSize(2, 2);
        img.SetData(GuardedBuffer(size_t(c.written), 8));
        // The last pixel ends where the guard begins. At one byte per pixel it is byte 3, so a
        // stray green or blue would hit guard bytes 4 and 5.
        img.SetPixel(1, 1, 1, 2, 3);  // the last pixel
        img.SetAlpha(1, 1, 4);
        img.SetChannel(1, 1, c.bytesPerPixel, 5);
        img.SetChannel(1, 1, -1, 5);
        img.Fill(6, 6, 6);
        img.FillAlpha(7);
        img.Invert();
        img.FillRectAlpha(0, 0, 1, 1, 8);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(img.GetData()[c.written + i], 0xAB) << c.bytesPerPixel << " bpp, guard byte " << i;
        // The image's own last byte is a colour channel: filled and inverted.
        EXPECT_EQ(img.GetData()[c.written - 1], 255 - 6);
    }
}

TEST(DrawingKitImage, RectanglesNeedBothCornersInside)
{
    CImage img;
    img.SetSize(4, 4);
    img.Fill(0, 0, 0);
    // Corners are inclusive, so 3 is the largest valid x in a width of 4.
    img.FillRect(1, 1, 4, 2, 255, 0, 0);  // x2 outside: nothing
    img.DrawRect(2, 2, 1, 1, 255, 0, 0);  // reversed: nothing
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t r, g, b;
            img.GetPixel(x, y, &r, &g, &b);
            ASSERT_EQ(r, 0);
        }
    img.DrawRect(0, 0, 3, 3, 10, 20, 30);
    uint8_t r = 0, g = 0, b = 0;
    // (3, 1) is on the right edge and takes the colour; (1, 1) is interior and stays black, since
    // DrawRect draws only the outline.
    img.GetPixel(3, 1, &r, &g, &b);
    EXPECT_EQ(b, 30);
    img.GetPixel(1, 1, &r, &g, &b);
    EXPECT_EQ(b, 0);
    // A read outside leaves the outputs as they were.
    r = 77;
    img.GetPixel(4, 0, &r, &g, &b);
    EXPECT_EQ(r, 77);
}

TEST(DrawingKitImage, CopyRectClipsToSourceAndTarget)
{
    CImage src;
    src.SetSize(3, 2);
    // The red value encodes the position, for example 21 at (2, 1), so a shifted copy shows up.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            src.SetPixel(x, y, uint8_t(10 * x + y), 0, 0);
    CImage whole;
    whole.SetSize(3, 2);
    whole.Fill(99, 99, 99);
    whole.CopyRect(src, 0, 3, 0, 2, 0, 0);  // one column and row beyond src
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t r, g, b;
            whole.GetPixel(x, y, &r, &g, &b);
            EXPECT_EQ(r, 10 * x + y);
        }
    CImage small;
    small.SetSize(2, 2);
    small.Fill(99, 99, 99);
    small.CopyRect(src, 1, 2, 0, 1, 1, 1);  // only src (1, 0) lands inside
    uint8_t r, g, b;
    small.GetPixel(1, 1, &r, &g, &b);
    EXPECT_EQ(r, 10);
    small.GetPixel(0, 0, &r, &g, &b);
    EXPECT_EQ(r, 99);
}

TEST(DrawingKitImage, AlphaFromColours)
{
    CImage img;
    img.SetBytesPerPixel(4);
    img.SetSize(2, 1);
    img.SetPixel(0, 0, 200, 100, 10);
    img.SetPixel(1, 0, 200, 200, 200);
    // (200 + 100 + 10) / 3 is 103 after truncation.
    img.AlphaFromGrey();
    EXPECT_EQ(img.GetAlpha(0, 0), 103);
    // With -1 the blue value 10 is enough to fail the threshold of 50, although the average of 103
    // would pass.
    img.AlphaFromThreshold(50, -1, 255, 0);
    EXPECT_EQ(img.GetAlpha(0, 0), 0);
    EXPECT_EQ(img.GetAlpha(1, 0), 255);
    // Green 100 is below 150, while red 200 would have passed.
    img.AlphaFromThreshold(150, 1, 255, 0);  // green
    EXPECT_EQ(img.GetAlpha(0, 0), 0);
    img.ReplaceColour(200, 200, 200, 1, 2, 3);
    uint8_t r, g, b;
    img.GetPixel(1, 0, &r, &g, &b);
    EXPECT_EQ(g, 2);
    EXPECT_EQ(img.GetAlpha(1, 0), 255);
}

} // namespace
