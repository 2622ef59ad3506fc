// The field road through the window, by keys alone: the program's own start-up
// on a copy of the run configuration, its window on this process's display,
// every key an X key event (as a keypad's would arrive), every check a read of
// the real widgets.
//
// The walk runs on the program's main loop: the application object queues it
// once its start-up has begun, and the walk lets the loop turn while it waits
// for what it expects to see.

#include "app/korvalin_app.h"
#include "ui/category.h"
#include "ui/main_frame.h"
#include "ui/page_mgr.h"
#include "ui/pages/page_table.h"
#include "ui/zel_page.h"

#include <gtest/gtest.h>

#include <wx/debug.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace korvalin {
namespace {

// The two-layer earth under the relay-board line (electrodes 1-64 at x = 0..63 m).
constexpr double kRho1 = 40;   // ohm-m
constexpr double kRho2 = 250;  // ohm-m
constexpr double kTop = 3;     // m, the upper layer's thickness
constexpr int kDeadElectrode = 23;

// Lets the main loop turn until done is true; false when the deadline passed.
bool Until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
    return true;
}

ZelPage* ShownPage()
{
    if (!PageMgr::Exists())
        return nullptr;
    Category* c = PageMgr::GetInstance()->GetActiveCategory();
    return c ? c->GetActivePage() : nullptr;
}

int ShownPageId()
{
    ZelPage* p = ShownPage();
    return p && p->IsShownOnScreen() ? p->GetId() : 0;
}

// The pages in the order Tab walks them: category after category.
std::vector<int> PagesInTabOrder()
{
    std::vector<int> ids;
    for (const CategoryRow& c : MainWindowPages())
        for (const PageRow& p : c.pages)
            ids.push_back(p.id);
    return ids;
}

class Walk {
public:
    explicit Walk(wxWindow* frame) : m_frame(frame) {}

    // A key press and release as the X server delivers them.
    void Key(int key, int modifiers = wxMOD_NONE)
    {
        wxUIActionSimulator sim;
        sim.Char(key, modifiers);
        wxTheApp->Yield(true);
    }

    void PointIntoFrame()
    {
        // Without a window manager the X keyboard follows the pointer.
        wxUIActionSimulator sim;
        const wxRect r = m_frame->GetScreenRect();
        sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
        wxTheApp->Yield(true);
    }

    // Start-up to the welcome page, then Tab through every page of the table
    // and back to the first; Shift+Tab walks the same road backwards.
    void Pages()
    {
        const std::vector<int> order = PagesInTabOrder();
        ASSERT_EQ(order.size(), 26u);
        ASSERT_TRUE(Until([&] { return ShownPageId() == order.front(); })) << "shown: " << ShownPageId();
        PointIntoFrame();
        for (std::size_t i = 1; i <= order.size(); ++i) {
            const int expected = order[i % order.size()];
            Key(WXK_TAB);
            ASSERT_TRUE(Until([&] { return ShownPageId() == expected; }))
                << "Tab " << i << ": expected page " << expected << ", shown " << ShownPageId();
        }
        for (std::size_t i = order.size(); i-- > 0;) {
            Key(WXK_TAB, wxMOD_SHIFT);
            ASSERT_TRUE(Until([&] { return ShownPageId() == order[i]; }))
                << "Shift+Tab to " << order[i] << ", shown " << ShownPageId();
        }
    }

    // F4: the program's own way out.
    void Leave() { Key(WXK_F4); }

private:
    wxWindow* m_frame;
};

// The application with the walk queued on its main loop.
class WalkApp : public KorvalinApp {
public:
    WalkApp() : KorvalinApp(true) {}

    bool OnInit() override
    {
        if (!KorvalinApp::OnInit())
            return false;
        // The start-up's later steps run on the main loop itself; the walk
        // begins once they have shown the window.
        m_begun = std::chrono::steady_clock::now();
        m_poll.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Poll(); });
        m_poll.Start(50);
        return true;
    }

private:
    void Poll()
    {
        auto* frame = wxDynamicCast(wxTheApp->GetTopWindow(), MainFrame);
        if (frame && frame->IsShown() && ShownPage() != nullptr) {
            m_poll.Stop();
            RunWalk(frame);
        } else if (std::chrono::steady_clock::now() - m_begun > std::chrono::seconds(90)) {
            m_poll.Stop();
            ADD_FAILURE() << "the main window did not come up";
            wxTheApp->ExitMainLoop();
        }
    }

    void RunWalk(MainFrame* frame)
    {
        Walk walk(frame);
        walk.Pages();
        walk.Leave();
        // Whatever failed, the program ends.
        if (!Until([] { return !wxTheApp->IsMainLoopRunning(); }, std::chrono::seconds(30))) {
            ADD_FAILURE() << "F4 did not end the program";
            wxTheApp->ExitMainLoop();
        }
    }

    wxTimer m_poll;
    std::chrono::steady_clock::time_point m_begun;
};

class FieldWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvalin_walk_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        const fs::path src = KORVALIN_SOURCE_DIR;
        const fs::path bin = KORVALIN_BINARY_DIR;
        // As scripts/run lays out its run folder.
        fs::copy_file(src / "config/korvalin-sim.ini", m_dir / "korvalin-sim.ini");
        fs::create_directories(m_dir / "share/data");
        fs::copy_file(KORVALIN_SIM_FPGA_IMAGE, m_dir / "share/data/fpga_k7.rbf");
        if (fs::exists(bin / "share/data/font.rgb"))
            fs::copy_file(bin / "share/data/font.rgb", m_dir / "share/data/font.rgb");
        if (fs::exists(bin / "share/ui_images"))
            fs::copy(bin / "share/ui_images", m_dir / "share/ui_images", fs::copy_options::recursive);
        fs::create_directories(m_dir / "protocols");
        for (const auto& e : fs::directory_iterator(src / "config/protocols"))
            fs::copy_file(e.path(), m_dir / "protocols" / e.path().filename());
        fs::create_directories(m_dir / "instrument");
        fs::copy_file(src / "config/instrument/serial_number", m_dir / "instrument/serial_number");
        // The field this walk stands on.
        fs::create_directories(m_dir / "field");
        std::ofstream(m_dir / "field/line.ini") << "[Earth]\nModel = layered\nLayers = " << kRho1 << "/" << kTop
                                                << ", " << kRho2 << "\n\n[Signal]\nNoise = 0\n\n"
                                                << "[Electrodes]\nContact = 300\nBoard 1-64 = 0 0 0 / 1 0 0\n"
                                                << "NoContact = Board " << kDeadElectrode << "\n";
        ASSERT_EQ(::chdir(m_dir.c_str()), 0);
    }

    void TearDown() override
    {
        std::error_code ec;
        if (::chdir("/") == 0)
            fs::remove_all(m_dir, ec);
    }

    fs::path m_dir;
};

TEST_F(FieldWalk, SurveyByKeysAlone)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the walk runs on a display (xvfb-run)";
    auto* app = new WalkApp;
    wxApp::SetInstance(app);
    std::string a0 = "korvalin", a1 = "--config_file=korvalin-sim.ini";
    char* argv[] = {a0.data(), a1.data(), nullptr};
    int argc = 2;
    const int loop = wxEntry(argc, argv);
    EXPECT_EQ(loop, 0);
    EXPECT_EQ(GetProgramExitStatus() > 0 ? GetProgramExitStatus() : 0, 0);
}

} // namespace
} // namespace korvalin

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // As in the program: an assertion must not stop the instrument (here: a
    // modal assert dialog would hold the start-up); it is printed instead.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg) {
        std::fprintf(stderr, "wx assertion %s:%d %s: %s %s\n", file.utf8_str().data(), line,
                     func.utf8_str().data(), cond.utf8_str().data(), msg.utf8_str().data());
    });
    korvalin::SetCharacterLocale();
    return RUN_ALL_TESTS();
}
