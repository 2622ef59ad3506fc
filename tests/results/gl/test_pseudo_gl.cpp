// The pseudosection of a stored task drawn into a real OpenGL canvas and read
// back pixel by pixel. The expected colours come from the colour map's
// table, evaluated by the tests on their own.

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "results/colour_map.h"
#include "results/pseudo_canvas.h"
#include "results/results_env.h"
#include "support/gui_harness.h"
#include "support/log_capture.h"

using namespace korvalin;
using namespace korvalin::test;

namespace {

// The suite's library set-up makes a GUI application when there is a display.
const bool g_gui = UseGuiApp();

struct Rgb {
    int r, g, b;
};

// Scales the map's 0 to 1 components to bytes, rounding to the nearest: 0.5 gives 127.5 and so
// 128. Here t = 0 is the low end of the colour scale and t = 1 the high end.
Rgb MapColour(double t)
{
    const auto c = ColourMapAt(t);
    return {int(std::lround(255 * c[0])), int(std::lround(255 * c[1])), int(std::lround(255 * c[2]))};
}

// A top-level window with the canvas as its child. Both live on the heap and belong to wxWidgets:
// destroying the frame deletes the canvas too. Destroy only schedules the deletion of a top-level
// window, so the destructor also lets the event loop run.
class Frame {
public:
    Frame(int w, int h)
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, wxT("pseudosection"));
        canvas = new PseudoCanvas(m_frame, wxID_ANY);
        m_frame->SetClientSize(w, h);
        m_frame->Show();
        Until([&] { return canvas->IsShownOnScreen() && canvas->GetClientSize() == wxSize(w, h); });
    }
    ~Frame() { m_frame->Destroy(); wxTheApp->Yield(true); }

    wxFrame* m_frame;
    PseudoCanvas* canvas;
};

class PseudoGLTest : public ResultsTest {
protected:
    // A skip returns from here at once, and GoogleTest then leaves out the test body but still
    // calls TearDown.
    void SetUp() override
    {
        ResultsTest::SetUp();
        if (!wxTheApp || !wxTheApp->IsGUI())
            GTEST_SKIP() << "no display";
        wxLog::EnableLogging(false);
        // The fixture's rows need not survive a power cut.
        Db().ExecuteUpdate("PRAGMA synchronous=OFF;");
    }
    void TearDown() override
    {
        wxLog::EnableLogging(true);
        ResultsTest::TearDown();
    }

    // The four electrodes are the same for every datapoint; only the focus (x, 0, z) and the value
    // differ, so a point's place in the section comes from its stored focus. The function is void
    // because ASSERT_GE returns without a value.
    void Stored(int taskId, double x, double z, double value)
    {
        const int dp = AddDatapoint(taskId, StoredPos{0, 0, 0}, StoredPos{3, 0, 0}, StoredPos{1, 0, 0},
                                    StoredPos{2, 0, 0}, StoredPos{x, 0, z}, true);
        // The first call makes the measure and later calls share it. GoogleTest builds a new
        // fixture for each test, so it starts at -1 again.
        if (m_measure < 0)
            m_measure = AddMeasure(taskId, -1);
        const int measure = m_measure;
        MarkMeasured(dp, measure);
        ASSERT_GE(AddValue(taskId, measure, dp, 1, 2, value), 0);
    }

    int m_measure = -1;

    // 11 x 7 datapoints: 10 Ωm up to x = 40, 1000 Ωm from x = 60.
    CPseudoDiagram* LoadSection()
    {
        // The task ends with this function while the diagram lives on. The tests hand the returned
        // pointer to setDiagram and do not delete it themselves.
        auto task = MakeTask();
        for (double z = 2; z <= 20; z += 3)
            for (double x = 0; x <= 100; x += 10)
                Stored(task->GetID(), x, z, x <= 40 ? 10 : x >= 60 ? 1000 : 100);
        auto* d = new CPseudoDiagram;
        // The 2 is the number Stored writes as the datatype. Depths 2, 5, ... 20 give 7 rows and x
        // = 0, 10, ... 100 gives 11 columns, hence 77.
        EXPECT_EQ(d->LoadData(*m_project, task.get(), 2), 77);
        return d;
    }

    // Call this before the first draw: the font is made once, and a later change of the path has
    // no effect on it.
    void SetFontPath(const std::string& path)
    {
        ASSERT_TRUE(WriteConfigText(wxT("/UI/Pseudo/FontFilePath"), wxString::FromUTF8(path)));
    }

    // The back buffer after one frame, bottom row first.
    std::vector<uint8_t> DrawAndRead(PseudoGLContext& context, int w, int h)
    {
        // The draw comes first and must leave the context current, since the gl calls below act on
        // the current one. The pixels are read before a buffer swap, after which OpenGL leaves the
        // back buffer undefined.
        context.DrawDiagram(w, h);
        glFinish();
        std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
        // OpenGL pads rows to 4 bytes by default. A width of 101 would then take 304 bytes a row
        // instead of 303 and run past the end of the vector.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
};

// Keeps a reference to the pixel vector, which must outlive it, but its own copy of the view, so a
// later resize does not move the points being checked.
struct Pixels {
    const std::vector<uint8_t>& px;
    int w, h;
    CPseudoDiagram::View v;

    // The window pixel of the view point (x, z); z grows downwards.
    std::pair<int, int> At(double x, double z) const
    {
        // Row 0 is the bottom row, as glReadPixels delivers it. With bottom = 30, top = -10 and h
        // = 300, z = 20 gives -10 / -40 * 300 = row 75.
        return {int(std::floor((x - v.left) / (v.right - v.left) * w)),
                int(std::floor((z - v.bottom) / (v.top - v.bottom) * h))};
    }
    // Takes a pixel, which must lie inside the image as nothing is checked here. For w = 400,
    // pixel (2, 1) starts at byte (400 + 2) * 3 = 1206.
    Rgb Get(int x, int y) const
    {
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
        return {px[i], px[i + 1], px[i + 2]};
    }
    // Takes a view point. The argument types alone choose between the two overloads, so the tests
    // write 20.0 and 11.0: Get(20, 11) would read the pixel in column 20, row 11.
    Rgb Get(double x, double z) const
    {
        const auto [i, j] = At(x, z);
        return Get(i, j);
    }
    // Whether some pixel within radius of (x, z) passes test.
    bool Near(double x, double z, int radius, const std::function<bool(Rgb)>& test) const
    {
        // Searches a square of 2 * radius + 1 pixels a side, 9 pixels for radius 1, because a thin
        // line may be rasterised one pixel beside its computed place. Positions off the image are
        // passed over.
        const auto [i, j] = At(x, z);
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx)
                if (i + dx >= 0 && i + dx < w && j + dy >= 0 && j + dy < h && test(Get(i + dx, j + dy)))
                    return true;
        return false;
    }
};

::testing::AssertionResult Close(Rgb got, Rgb want, int tolerance = 4)
{
    // The tolerance holds for each channel on its own, so a large error in one is not hidden by
    // two good ones. A tolerance of 0 asks for the exact colour.
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << "," << got.g << "," << got.b << ") want (" << want.r
                                         << "," << want.g << "," << want.b << ")";
}

bool IsBlack(Rgb c)
{
    return c.r < 60 && c.g < 60 && c.b < 60;
}

void SaveScreenshot(const std::vector<uint8_t>& px, int w, int h, const std::string& name)
{
    // wxImage keeps its top row first and OpenGL its bottom row, so rows are copied in reverse:
    // for h = 300, image row 0 comes from buffer row 299.
    wxImage image(w, h);
    for (int y = 0; y < h; ++y)
        std::copy_n(&px[size_t(h - 1 - y) * size_t(w) * 3], size_t(w) * 3, image.GetData() + size_t(y) * size_t(w) * 3);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    image.SaveFile(wxString::FromUTF8(std::string(KORVALIN_ARTEFACT_DIR) + "/" + name), wxBITMAP_TYPE_PNG);
}

TEST_F(PseudoGLTest, StoredTaskDrawsColoursFrameLegendAndLabels)
{
    SetFontPath(KORVALIN_FONT_RGB);
    const int w = 400, h = 300;
    Frame frame(w, h);
    // Painted before it has a context: black, no OpenGL.
    frame.canvas->Refresh();
    frame.canvas->Update();
    wxTheApp->Yield(true);

    // Declared after the frame and so destroyed before it, while the canvas still exists.
    PseudoGLContext context(frame.canvas);
    frame.canvas->SetContext(&context);
    CPseudoDiagram* diagram = LoadSection();
    context.setDiagram(diagram);
    ASSERT_TRUE(diagram->canDraw());

    const auto px = DrawAndRead(context, w, h);
    SaveScreenshot(px, w, h, "pseudosection.png");
    ASSERT_NE(context.GetFont(), nullptr);
    EXPECT_EQ(diagram->GetFont(), context.GetFont());
    EXPECT_TRUE(diagram->IsBlackForeground());
    EXPECT_TRUE(context.GetFont()->ListsBuilt());
    // Taken after the draw, because painting sets the view for the current size.
    const Pixels p{px, w, h, diagram->GetView()};

    // Where the data lie: the two blocks in the colours of the ends of the map.
    EXPECT_TRUE(Close(p.Get(20.0, 11.0), MapColour(0))) << "10 Ωm block";
    EXPECT_TRUE(Close(p.Get(80.0, 11.0), MapColour(1))) << "1000 Ωm block";
    // The scale is logarithmic: 100 lies halfway between 10 and 1000, while a linear scale would
    // put it at 90 / 990, about 0.09. The colour runs through the whole map between x = 40 and x =
    // 60, so a fraction of a pixel already shows and the tolerance is wider.
    EXPECT_TRUE(Close(p.Get(50.0, 11.0), MapColour(0.5), 12)) << "100 Ωm column";
    // Outside the data and the legend: the white background.
    EXPECT_TRUE(Close(p.Get(110.0, -20.0), Rgb{255, 255, 255}, 0));
    // The frame: black lines along the data's extent.
    for (double z : {5.0, 11.0, 17.0}) {
        EXPECT_TRUE(p.Near(0, z, 1, IsBlack)) << "left edge at z=" << z;
        EXPECT_TRUE(p.Near(100, z, 1, IsBlack)) << "right edge at z=" << z;
    }
    // The frame follows the first and last depth rows, z = 2 and z = 20.
    EXPECT_TRUE(p.Near(30, 2, 1, IsBlack)) << "top edge";
    EXPECT_TRUE(p.Near(30, 20, 1, IsBlack)) << "bottom edge";
    // The legend: twenty steps across the data's width, each a linear blend
    // of the colours of its two ends.
    const auto quads = diagram->LegendQuads(diagram->GetView());
    ASSERT_EQ(quads.size(), 20u);
    for (size_t i = 0; i < quads.size(); ++i) {
        // The centre of a step shows the mean of its end colours, not the map's own colour there:
        // step 10 blends t = 0.5 and t = 0.55. The integer division may drop half a level, which
        // the tolerance covers.
        const Rgb a = MapColour(double(i) / 20), b = MapColour(double(i + 1) / 20);
        const Rgb want{(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2};
        EXPECT_TRUE(Close(p.Get((quads[i].x0 + quads[i].x1) / 2, (quads[i].y0 + quads[i].y1) / 2), want, 5))
            << "legend step " << i;
    }
    // The labels: dark glyphs on light cells below the data's lower right corner ("100.00").
    int dark = 0, light = 0;
    // Six characters, each 3 * kAdvance wide in view units. The steps of 0.2 are finer than a
    // pixel, so the counts are of samples, not of distinct pixels.
    for (double x = 91; x < 91 + 6 * 3 * CTextureFont::kAdvance; x += 0.2)
        for (double z = 22.2; z < 24.8; z += 0.2) {
            const Rgb c = p.Get(x, z);
            dark += IsBlack(c);
            light += c.r > 200 && c.g > 200 && c.b > 200;
        }
    // Both are needed: a cell filled with one flat colour, as without a glyph texture, would fail
    // one of the two.
    EXPECT_GT(dark, 10);
    EXPECT_GT(light, 10);

    // Repeated texture creation keeps exactly two texture names.
    CTextureFont* font = context.GetFont();
    const unsigned before[2] = {font->GetTexture(), font->GetInvertedTexture()};
    font->CreateTextures();
    // Fails only if the first name has changed while both old textures still exist, which means
    // the old pair was leaked. Reusing the same names passes.
    EXPECT_FALSE(glIsTexture(before[0]) && glIsTexture(before[1]) && before[0] != font->GetTexture());
    EXPECT_TRUE(glIsTexture(font->GetTexture()));
    EXPECT_TRUE(glIsTexture(font->GetInvertedTexture()));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Painting through the window, and a resize: the projection follows the new size.
    frame.m_frame->SetClientSize(600, 300);
    // Worked out without drawing, as the view the next paint has to arrive at.
    CPseudoDiagram::View wanted{};
    ASSERT_TRUE(diagram->ComputeView(600, 300, &wanted));
    frame.canvas->Refresh();
    // Refresh only marks the window as dirty; the paint comes through the event loop, so the view
    // is polled.
    EXPECT_TRUE(Until([&] { return diagram->GetView().left == wanted.left && diagram->GetView().bottom == wanted.bottom; }))
        << "the paint after the resize sets the projection for 600 x 300";
    // The context is destroyed before the frame, and the canvas must not keep a pointer to it.
    frame.canvas->SetContext(nullptr);
}

TEST_F(PseudoGLTest, MissingFontFileStillDrawsAndConfigurationIsReadOnce)
{
    const std::string missing = m_dir.File("no-font.rgb");
    SetFontPath(missing);
    const int w = 320, h = 240;
    Frame frame(w, h);
    PseudoGLContext context(frame.canvas);
    frame.canvas->SetContext(&context);
    CPseudoDiagram* diagram = LoadSection();
    context.setDiagram(diagram);

    // SetUp turned logging off, and the capture below needs the messages.
    wxLog::EnableLogging(true);
    LogCapture log(std::vector<std::string>{});
    const auto px = DrawAndRead(context, w, h);
    EXPECT_TRUE(log.Contains("Font file not found! " + missing));
    EXPECT_TRUE(log.Contains("fontImage->read fail"));
    const Pixels p{px, w, h, diagram->GetView()};
    EXPECT_TRUE(Close(p.Get(80.0, 11.0), MapColour(1)));
    EXPECT_TRUE(p.Near(0, 11, 1, IsBlack));

    // Drops the messages of the first draw. The new path does not exist either, so reading the
    // setting again would log the same complaint again.
    log.Clear();
    SetFontPath("/elsewhere/font.rgb");
    DrawAndRead(context, w, h);
    EXPECT_FALSE(log.Contains("Font file not found!")) << "the font is made once";
    frame.canvas->SetContext(nullptr);
}

TEST_F(PseudoGLTest, DiagramThatCannotBeDrawnGivesAWhiteView)
{
    SetFontPath(KORVALIN_FONT_RGB);
    const int w = 200, h = 100;
    Frame frame(w, h);
    PseudoGLContext context(frame.canvas);
    frame.canvas->SetContext(&context);
    // Both points lie at z = 3, so the section has no height to fill.
    auto* flat = new CPseudoDiagram;
    flat->addPoint(0, 3, 10);
    flat->addPoint(10, 3, 20);  // one depth row
    context.setDiagram(flat);
    const auto px = DrawAndRead(context, w, h);
    size_t notWhite = 0;
    // Looks at all 200 * 100 * 3 bytes, so even a single frame line or label would be found.
    for (uint8_t v : px)
        notWhite += v != 255;
    EXPECT_EQ(notWhite, 0u);
    frame.canvas->SetContext(nullptr);
}

// wxWidgets does not pass key events up to the parent window by itself, so the canvas has to
// forward them.
TEST_F(PseudoGLTest, KeysGoToTheParentWindow)
{
    Frame frame(100, 100);
    wxObject* seen = nullptr;
    bool handle = true;
    frame.m_frame->Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent& e) {
        seen = e.GetEventObject();
        if (!handle)
            e.Skip();
    });
    // The parent's answer must come back in the original event: when its handler skips, the event
    // given to the canvas counts as skipped too.
    for (bool handled : {true, false}) {
        handle = handled;
        seen = nullptr;
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = WXK_LEFT;
        // The event starts out naming the canvas, so seeing the frame in the handler proves that
        // the forwarding changed the event object.
        key.SetEventObject(frame.canvas);
        frame.canvas->GetEventHandler()->ProcessEvent(key);
        EXPECT_EQ(seen, frame.m_frame);
        EXPECT_EQ(key.GetSkipped(), !handled);
    }
}

} // namespace
