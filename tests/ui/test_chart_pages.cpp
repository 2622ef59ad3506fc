// The VES curve and borehole log curve pages: one chart for the page's
// life, the data-rebuild request on every entry (shown or not), the help key
// and the navigation keys from the focused chart; and a VES sounding on the
// simulated half-space drawn where the test's own mapping puts it.

#include "e2e/sim_survey.h"
#include "tests/ui/chart_fixture.h"
#include "tests/ui/frame_fixture.h"

#include "core/ui_msg_server.h"
#include "core/zel_event.h"
#include "results/vesxydataset.h"
#include "support/log_capture.h"
#include "ui/chart/keyeventchartpanel.h"
#include "ui/pages/measure/borehole_log_chart_page.h"
#include "ui/pages/measure/chart_page.h"

#include <fstream>
#include <regex>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// The main window's part: counts the rebuild requests and has the data
// manager rebuild, as the main window does.
class Screen : public wxEvtHandler {
public:
    // The count goes up before the rebuild runs, and both happen in the same handler call, so a
    // test that sees the new count from its own event loop also finds the rebuild done.
    Screen()
    {
        Bind(zelEVT_DATA_CHANGED, [this](ZelEvent&) {
            ++requests;
            DataMgr::Instance().Update();
        });
    }
    int requests = 0;
};

// What the tests need to treat both pages alike: how to build the page, its ids and what its help
// must hold. The help text has to begin with firstHelp, while lastHelp may stand anywhere in it.
struct PageKind {
    const char* name;
    // Takes the parent window. The caller decides who deletes the result: Show hands it to the
    // category, the language test holds it in a unique_ptr.
    std::function<ZelPage*(wxWindow*)> make;
    int id;
    int titleId;
    size_t helpItems;
    const char* firstHelp;
    const char* lastHelp;
};

// The VES row has to stay first, because the sounding test takes kPages[0] and casts the page to
// ChartPage. The names are compared as text in the tests, so renaming a row changes which branch
// they take.
const PageKind kPages[] = {
    {"VES", [](wxWindow* c) { return new ChartPage(c); }, 7043, strid::VES_SECTION_LABEL, 2, "VES Curve|Graphical",
     "Data points will alternate between crosses and triangles every time a new MN (P1-P2) spacing is used."},
    {"borehole", [](wxWindow* c) { return new BoreholeLogChartPage(c); }, 7030, strid::BOREHOLELOG_CHART_LABEL, 7,
     "Borehole Log Curve|Graphical representation of measurements from the borehole logger.", "Fluid resistivity"},
};

// Any page that is not a ChartPage is taken for a BoreholeLogChartPage without a check, so a third
// kind in kPages needs its own branch here first.
chart::wxKeyEventChartPanel* PanelOf(ZelPage* page)
{
    if (auto* ves = dynamic_cast<ChartPage*>(page))
        return ves->GetPanel();
    return static_cast<BoreholeLogChartPage*>(page)->GetPanel();
}

class ChartPagesTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked for here
        // before anything is connected.
        if (IsSkipped())
            return;
        UIMessageServer::Connect(&screen, 0, 0);
    }
    // Runs after a skipped SetUp too, when survey is still null. The survey goes before the
    // threads are stopped, and the handler is detached while screen, a member of this fixture,
    // still exists.
    void TearDown() override
    {
        survey.reset();
        StopAllZelThreads();
        UIMessageServer::SetEvtHandler(nullptr);
        FrameTest::TearDown();
    }
    // The page behind a probe page of the same category, so that it can be
    // entered hidden too.
    ZelPage* Show(const PageKind& kind)
    {
        // The probe page is added first and the page under test second, so after Start the latter
        // exists but is not the one on screen. The returned pointer stays with the category and
        // must not be deleted by the test.
        CategoryWithTabs* c = MakeCategory(mgr, 7023, strid::MEASURE_LABEL, "MEASURE");
        c->AddPage(new ProbePage(&journal, c, 7300, strid::PROGRESS_LABEL));
        ZelPage* page = kind.make(c);
        c->AddPage(page);
        Add(c);
        Start();
        return page;
    }
    // Waits for at least n requests and then demands exactly n, so a doubled request fails as well
    // as a lost one. One that arrives after the return is caught by the next call, which finds the
    // count too high.
    bool RequestsReach(int n)
    {
        return Until([&] { return screen.requests >= n; }) && screen.requests == n;
    }

    Screen screen;
    std::unique_ptr<SimSurvey> survey;
};

// A separate suite because gtest does not let TEST_F and TEST_P share one. The tests on
// ChartPagesTest itself run once, not once for each page kind.
class ChartPageKindTest : public ChartPagesTest, public ::testing::WithParamInterface<PageKind> {};

TEST_P(ChartPageKindTest, OneChartRebuildOnEveryEntryHelpAndNavigationKeys)
{
    const PageKind& kind = GetParam();
    {
        // Opened before the page is built, so that the lines of every entry below are there to be
        // counted.
        LogCapture log(std::vector<std::string>{});
        ZelPage* page = Show(kind);
        EXPECT_EQ(page->GetId(), kind.id);
        EXPECT_EQ(page->GetName(), GetStr(kind.titleId));
        chart::wxKeyEventChartPanel* panel = PanelOf(page);
        ASSERT_NE(panel, nullptr);
        chart::Chart* chart = panel->GetChart();
        EXPECT_EQ(chart->GetPlot()->GetNoDataText(), GetStr(strid::LABEL_NO_DATA));
        // Whatever building and starting the frame requested is dropped here, so the counts
        // expected below are simply 1, 2 and 3.
        screen.requests = 0;

        // Entered while hidden behind the probe page: still a request.
        ASSERT_FALSE(page->IsShownOnScreen());
        // Called directly because going through the manager would show the page. The OnExit that
        // follows closes this entry, so the goto below is a fresh one.
        page->OnEnter();
        EXPECT_TRUE(RequestsReach(1));
        page->OnExit();
        // Shown, twice.
        PostGotoPage(mgr, kind.id);
        // The goto is only posted, so the events have to run before the page can be entered and
        // shown.
        Settle();
        ASSERT_TRUE(page->WasEntered());
        ASSERT_TRUE(page->IsShownOnScreen());
        EXPECT_TRUE(RequestsReach(2));
        page->OnExit();
        page->OnEnter();
        EXPECT_TRUE(RequestsReach(3));
        // Three entries later the panel and the chart are still the same objects: an entry refills
        // the chart and does not replace it.
        EXPECT_EQ(PanelOf(page), panel);
        EXPECT_EQ(panel->GetChart(), chart);
        if (std::string(kind.name) == "borehole") {
            int logged = 0;
            // By now the page has been entered once hidden and twice shown, and exactly one of
            // these entries may have logged this text.
            for (const std::string& line : log.Lines())
                logged += line.find("BoreholeLogChartPage::OnEnter 0") != std::string::npos;
            EXPECT_EQ(logged, 1);
        }

        // F9 on the focused chart: the page's help, nothing for the page base.
        panel->SetFocus();
        // The goto and the entries above may have left records, and the checks below compare the
        // whole vectors.
        codes.clear();
        gotos.clear();
        HelpShown help;
        ModalScript script;
        // The script has to be started before the key is sent: the help is a modal dialog, and
        // only the script's EndModal lets SendKey return. The text is copied out while the dialog
        // still exists and checked afterwards.
        script.Then([&](wxDialog& d) {
            help = ReadHelp(d);
            d.EndModal(wxID_OK);
        });
        script.Start();
        SendKey(panel, WXK_F9);
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(help.text.StartsWith(wxString::FromUTF8(kind.firstHelp))) << help.text;
        EXPECT_NE(help.text.Find(wxString::FromUTF8(kind.lastHelp)), wxNOT_FOUND) << help.text;
        // One side is a std::string, so the characters are compared and not the two pointers.
        EXPECT_EQ(kind.name == std::string("VES") ? ChartPage::GetHelpItems().size()
                                                  : BoreholeLogChartPage::GetHelpItems().size(),
                  kind.helpItems);
        // Posted events are let through first; otherwise the vector could be empty merely because
        // a code had not arrived yet.
        Settle();
        EXPECT_TRUE(codes.empty());

        // Tab, F8 and F10 from the chart: the page base's navigation.
        SendKey(panel, WXK_TAB);
        SendKey(panel, WXK_F8);
        SendKey(panel, WXK_F10);
        Settle();
        // The three keys together give two codes in this order and one goto. Comparing whole
        // vectors also catches a key handled twice.
        EXPECT_EQ(codes, (std::vector<int>{NAV_NEXT_PAGE, NAV_PREV_PAGE}));
        EXPECT_EQ(gotos, (std::vector<int>{kProgressPageId}));
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, ChartPageKindTest, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<PageKind>& info) {
                             // gtest accepts only letters, digits and underscores here, and the
                             // names must differ between the rows.
                             return std::string(info.param.name) == "VES" ? "VesCurve" : "BoreholeLogCurve";
                         });

// The sounding's first spacing measured over the half-space of the field file.
TEST_F(ChartPagesTest, VesSoundingIsDrawnWhereItsResistivityAndDepthBelong)
{
    const std::string field = std::string(KORVALIN_SOURCE_DIR) + "/config/field/ves.ini";
    // Read from the same file the simulator is loaded from, so editing that file does not break
    // the test. The last matching line wins; with no file or no match the value stays 0 and the
    // assertion below stops the test.
    double halfSpace = 0;
    {
        std::ifstream in(field);
        std::string line;
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_match(line, m, std::regex(R"(\s*Resistivity\s*=\s*([0-9.eE+-]+)\s*)")))
                halfSpace = std::stod(m[1]);
    }
    ASSERT_GT(halfSpace, 0);
    survey = std::make_unique<SimSurvey>(m_dir + "/survey", sim::LoadSimFieldLayout(field), 200.0);
    ASSERT_EQ(survey->MakeTask(ShippedProtocol("ves_terminals.xml"), ShippedProtocol("ves_schlumberger.xml"),
                               [](AcqSettings& s) {
                                   s.MeasureMode = 2;
                                   s.StackLimits = {2, 2};
                                   s.Acq_DelaySec = 0.1;
                                   s.Acq_TimeSec = 0.2;
                               }),
              "");
    // Connected again once the survey is set up and before its threads start, so that screen is
    // the receiver during the measurement.
    UIMessageServer::Connect(&screen, 0, 0);
    ASSERT_TRUE(survey->StartThreads());
    ASSERT_TRUE(survey->Measure());

    // The measurement is over before the page exists, so the point can reach the chart only
    // through the rebuild requested on entry.
    auto* page = static_cast<ChartPage*>(Show(kPages[0]));
    PostGotoPage(mgr, ChartPage::kWindowId);
    Settle();
    ASSERT_TRUE(Until([&] { return screen.requests > 0; }));
    Settle();

    VESXYDataset* ves = DataMgr::Instance().GetVesDataset();
    ASSERT_EQ(ves->GetSerieCount(), 1u);
    ASSERT_EQ(ves->GetCount(0), 1u);
    // In this dataset x is the resistivity and y the depth. The tolerance is relative: with 100 in
    // the field file, 95 to 105 would pass.
    const double rho = ves->GetX(0, 0);
    EXPECT_NEAR(rho, halfSpace, 0.05 * halfSpace);
    // Schlumberger at AB/2 = 1.5 m, MN/2 = 0.5 m: the stored value is what
    // the geometric factor makes of the measured ratio, so the plotted one is it.
    const std::vector<SurveyRow> stored = survey->Resistivities();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_DOUBLE_EQ(rho, stored[0].value);
    const double depth = ves->GetY(0, 0);
    // A logarithmic axis has no place for zero or less, so the mapping below needs this.
    ASSERT_GT(depth, 0);

    // Drawn where the test's mapping puts it: log axes over the dataset's
    // limits, depth downwards, 5-pixel margins on the resistivity axis.
    chart::Chart* c = page->GetChart();
    wxBitmap bitmap(600, 400, 24);
    wxRect area;
    {
        // The inner block ends the DC's hold on the bitmap before it is converted to an image. The
        // data area is asked for with the same DC, so it rests on the same text sizes as the
        // drawing.
        wxMemoryDC dc(bitmap);
        const wxRect rc(0, 0, 600, 400);
        c->Draw(dc, rc);
        area = c->GetPlot()->GetDataArea(dc, c->GetPlotRect(dc, rc));
    }
    const wxImage img = bitmap.ConvertToImage();
    const test::Scale x{ves->GetMinValue(false), ves->GetMaxValue(false), true, 5, 5};
    const test::Scale y{ves->GetMinValue(true), ves->GetMaxValue(true), true, 0, 0, true};
    // The last pixel of an area lies at its start plus width - 1: 100 pixels from 20 end at 119.
    // Rounding picks the nearest pixel rather than the one to the left or above.
    const wxPoint at(int(std::lround(x.At(area.x, area.width - 1, rho, false))),
                     int(std::lround(y.At(area.y, area.height - 1, depth, true))));
    EXPECT_EQ(MarkAt(img, at), Mark::Triangle) << at.x << "," << at.y;
    // The one point and nothing else.
    EXPECT_EQ(CountRed(img, area), CountRed(img, wxRect(at - wxPoint(6, 6), wxSize(13, 13))));
    // The picture is for looking at; the result of saving it is not checked.
    img.SaveFile(wxT("/tmp/korvalin_ves_chart.png"), wxBITMAP_TYPE_PNG);
}

TEST_F(ChartPagesTest, AxisTitlesAndNoDataFitInEveryLanguage)
{
    for (const char* lang : kAllLanguages) {
        SCOPED_TRACE(lang);
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));
        for (const PageKind& kind : kPages) {
            SCOPED_TRACE(kind.name);
            wxWindow* holder = new wxPanel(Frame(), wxID_ANY, wxPoint(0, 0), wxSize(640, 400));
            // The page has to be deleted before its parent: destroying the holder first would
            // delete the page as its child, and the unique_ptr would then delete it a second time.
            // A fresh page after each language switch also keeps titles of the previous language
            // out.
            std::unique_ptr<ZelPage> page(kind.make(holder));
            chart::Chart* c = PanelOf(page.get())->GetChart();
            wxBitmap bitmap(640, 400, 24);
            wxMemoryDC dc(bitmap);
            dc.SetFont(wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
            const wxRect rc(0, 0, 640, 400);
            const wxRect area = c->GetPlot()->GetDataArea(dc, c->GetPlotRect(dc, rc));
            auto* vertical = c->GetPlot()->GetVerticalAxis(0);
            auto* horizontal = c->GetPlot()->GetHorizontalAxis(0);
            // The vertical title runs along its axis, so the length of its text is held against
            // the height of the area.
            EXPECT_LE(dc.GetTextExtent(vertical->GetTitle()).x, area.height) << vertical->GetTitle();
            EXPECT_LE(dc.GetTextExtent(horizontal->GetTitle()).x, area.width) << horizontal->GetTitle();
            EXPECT_LE(dc.GetTextExtent(c->GetPlot()->GetNoDataText()).x, area.width);
            if (std::string(lang) == "ger" && std::string(kind.name) == "VES") {
                c->Draw(dc, rc);
                // wxWidgets wants a bitmap released from its DC before it is used elsewhere, here
                // for saving.
                dc.SelectObject(wxNullBitmap);
                bitmap.SaveFile(wxT("/tmp/korvalin_ves_chart_ger.png"), wxBITMAP_TYPE_PNG);
            }
            page.reset();
            holder->Destroy();
        }
    }
}

} // namespace
