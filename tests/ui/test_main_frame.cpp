// The main window: it takes the workers' events from its first show on, and
// writes measuring progress into its status bar's first field.

#include "tests/ui/dialog_fixture.h"

#include "acqbase/phase.h"
#include "core/str_ids.h"
#include "core/ui_msg_server.h"
#include "measurement/measuremgr.h"
#include "ui/main_frame.h"
#include "ui/status_bar.h"

#include <wx/evtloop.h>

using namespace korvalin;
using namespace korvalin::test;

namespace {

class MainFrameTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        if (IsSkipped())
            return;
        m_previous = UIMessageServer::GetEvtHandler();
        UIMessageServer::SetEvtHandler(wxTheApp);
        m_main = new MainFrame(GetStr(strid::PRODUCT_NAME));
    }
    void TearDown() override
    {
        if (m_main)
            m_main->Destroy();
        m_main = nullptr;
        Settle();
        UIMessageServer::SetEvtHandler(m_previous);
        DialogTest::TearDown();
    }
    void Send(const wxEventType type, int value, double number = 0)
    {
        ZelEvent e(type, value);
        e.doubleValue = number;
        m_main->GetEventHandler()->ProcessEvent(e);
    }
    wxString Field0() const { return m_main->GetZelStatusBar()->GetStatusText(0); }
    void ShowMain()
    {
        m_main->Show();
        ASSERT_TRUE(Until([&] { return m_main->FirstShowDone(); }));
    }

    MainFrame* m_main = nullptr;
    wxEvtHandler* m_previous = nullptr;
};

TEST_F(MainFrameTest, WorkerEventsReachTheWindowFromItsFirstShowOn)
{
    EXPECT_EQ(UIMessageServer::GetEvtHandler(), wxTheApp) << "made hidden, the application still takes them";
    ShowMain();
    EXPECT_EQ(UIMessageServer::GetEvtHandler(), m_main);

    // A later show changes nothing.
    UIMessageServer::SetEvtHandler(wxTheApp);
    m_main->Hide();
    m_main->Show();
    Settle();
    EXPECT_EQ(UIMessageServer::GetEvtHandler(), wxTheApp);

    // Closed, it takes nothing any more.
    UIMessageServer::SetEvtHandler(m_main);
    m_main->Close(true);
    m_main = nullptr;
    Settle();
    EXPECT_EQ(UIMessageServer::GetEvtHandler(), nullptr);
}

TEST_F(MainFrameTest, ProgressAndPhaseTextsInTheFirstField)
{
    ShowMain();
    MeasureMgr::SetSequencerPhase(2);
    MeasureMgr::SetCycleCount(4);
    const wxString phase = wxString(" ") + GetPhaseTypeName(2) + " n=4";

    struct Case {
        wxEventType type;
        int value;
        double number;
        const char* text;
    };
    for (const Case& c : {Case{zelEVT_MEASURE_PROGRESS, 0, 10.0, "Measuring done!"},
                          Case{zelEVT_MEASURE_PROGRESS, 3, 10.0, "Measuring: 7/10"},
                          Case{zelEVT_ELECTRODE_TEST_PROGRESS, 2, 48.0, "Test electrode 2/48"}}) {
        Send(c.type, c.value, c.number);
        EXPECT_EQ(Field0(), c.text);
        // The phase follows the progress text, which stays as it was.
        Send(zelEVT_SEQUENCER_PHASE, 0);
        EXPECT_EQ(Field0(), wxString(c.text) + phase);
        EXPECT_EQ(m_main->GetStoredStatusText(), c.text);
    }

    // A page change clears the text; the phase then starts with the blank.
    Send(zelEVT_GOTO_PAGE, 7019);
    EXPECT_EQ(Field0(), " ");
    Send(zelEVT_SEQUENCER_PHASE, 0);
    EXPECT_EQ(Field0(), phase);
}

TEST_F(MainFrameTest, ProgressTextsInEveryLanguageFitTheFirstField)
{
    ShowMain();
    m_main->SetSize(640, 480);
    Settle();
    wxRect field;
    ASSERT_TRUE(m_main->GetZelStatusBar()->GetFieldRect(0, field));
    for (const char* language : kAllLanguages) {
        SetLanguage(StringToLanguageCode(language));
        for (const auto& [type, value, number] : std::vector<std::tuple<wxEventType, int, double>>{
                 {zelEVT_MEASURE_PROGRESS, 0, 0}, {zelEVT_MEASURE_PROGRESS, 1, 9999}, {zelEVT_ELECTRODE_TEST_PROGRESS, 99, 128}}) {
            Send(type, value, number);
            const wxString text = Field0();
            EXPECT_FALSE(text.empty()) << language;
            EXPECT_LE(m_main->GetZelStatusBar()->GetTextExtent(text).x, field.width) << language << ": " << text;
        }
    }
}

TEST_F(MainFrameTest, TheExitCommandTakesTheProgramsRoad)
{
    int roads = 0;
    m_main->SetExitRoad([&] { ++roads; });
    ShowMain();
    wxCommandEvent exit(wxEVT_MENU, UIMessageServer::kExitCommandId);
    m_main->GetEventHandler()->ProcessEvent(exit);
    // F4 posts the command to the frame itself.
    EXPECT_TRUE(SendKey(m_main, WXK_F4));
    Settle();
    EXPECT_EQ(roads, 2);
    EXPECT_TRUE(m_main->IsShown()) << "the road decides when the window goes";
}

} // namespace
