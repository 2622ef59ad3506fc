// A page switch into another category over probe pages laid out as the main
// window's 4 categories and 26 pages (GotoPage: the target entered, the old
// page exited, the tab strip updated, the pages laid out), beside the bare
// switch of two equal panels (one hidden, the other shown) in the same run.
// Reported: milliseconds per switch of each and the ratio (the aim is under
// 3x the bare switch and under 50 ms). Needs a display (run under xvfb-run).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/sizer.h>

#include "core/config.h"
#include "support/probe_pages.h"
#include "ui/kit/art_mgr.h"

#include "seconds_reporter.h"

using namespace korvalin;

namespace {

void Turn()
{
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
}

void BM_GotoPage(benchmark::State& state)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, wxT("bench"), wxPoint(0, 0), wxSize(640, 480));
    auto* mgr = new PageMgr(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(mgr, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    test::BuildMainWindowLayout(mgr, nullptr);
    frame->Layout();
    Turn();
    // Back and forth between a Measure page and a Settings page.
    bool there = false;
    for (auto _ : state) {
        mgr->GotoPage(there ? 7024 : 7036);
        there = !there;
        mgr->GetActiveCategory()->Update();
        Turn();
    }
    frame->Destroy();
    Turn();
}

void BM_GotoPageBare(benchmark::State& state)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, wxT("bench"), wxPoint(0, 0), wxSize(640, 480));
    auto* a = new wxPanel(frame, wxID_ANY, wxPoint(0, 0), wxSize(640, 480));
    auto* b = new wxPanel(frame, wxID_ANY, wxPoint(0, 0), wxSize(640, 480));
    b->Hide();
    frame->Show();
    Turn();
    bool there = false;
    for (auto _ : state) {
        (there ? b : a)->Hide();
        wxPanel* now = there ? a : b;
        now->Show();
        there = !there;
        now->Update();
        Turn();
    }
    frame->Destroy();
    Turn();
}

BENCHMARK(BM_GotoPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GotoPageBare)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs a display: run under xvfb-run\n");
        return 1;
    }
    wxApp::SetInitializerFunction([]() -> wxAppConsole* { return new wxApp; });
    wxInitializer wx(argc, argv);
    wxSetAssertHandler(nullptr);
    char tmpl[] = "/tmp/korvalin_bench_pages_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    OpenConfig(wxString::FromUTF8(dir + "/korvalin.ini"));
    WriteConfigText(wxT("/UI/ImagesDirPath"), wxT(KORVALIN_UI_IMAGES));
    wxInitAllImageHandlers();
    wxArtProvider::Push(new ZelArtProvider);
    benchmark::Initialize(&argc, argv);
    bench::SecondsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.seconds["BM_GotoPage"];
    const double bare = reporter.seconds["BM_GotoPageBare"];
    if (ours > 0 && bare > 0)
        std::printf("page switch %.3f ms, bare panel switch %.3f ms, switch/bare %.2fx\n", 1000 * ours, 1000 * bare,
                    ours / bare);
    benchmark::Shutdown();
    wxArtProvider::Pop();
    CloseConfig();
    std::filesystem::remove_all(dir);
    return 0;
}
