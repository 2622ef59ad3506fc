// The instrument pages while the measure manager runs a survey on the
// simulated instrument: the calibration's Start and a new external device
// are refused with the common message, the device choice cannot be changed
// when the page is entered during the measurement, and the reboot after a
// new language waits for the measurement to stop.

#include "e2e/sim_survey.h"
#include "tests/ui/frame_fixture.h"

#include "core/config_keys.h"
#include "core/system_actions.h"
#include "core/ui_msg_server.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/pages/instrument/extender_page.h"
#include "ui/pages/instrument/language_page.h"
#include "ui/pages/instrument/rx_calibration_page.h"

#include <wx/log.h>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// What the reboot request found when it came.
class RebootRecorder : public SystemActions {
public:
    void EndProgram() override { calls.push_back(MeasureMgr::IsRunning() ? "end while measuring" : "end"); }
    void PowerOff() override { calls.push_back("power-off"); }
    void Reboot() override { calls.push_back("reboot"); }
    std::vector<std::string> calls;
};

class MeasuringGuardTest : public FrameTest {
protected:
    void TearDown() override
    {
        survey.reset();
        UIMessageServer::SetEvtHandler(nullptr);
        FrameTest::TearDown();
    }
    void StartSurvey()
    {
        survey = std::make_unique<SimSurvey>(m_dir + "/survey", sim::DefaultSimFieldLayout(), 200.0);
        ASSERT_EQ(survey->MakeTask(ShippedProtocol("line64_internal.xml"), ShippedProtocol("line64_wenner.xml"),
                                   QuickSurveySettings),
                  "");
        ASSERT_TRUE(survey->StartThreads());
        MeasureMgr::StartMeasuring(new MeasureRequest(survey->TaskId(), 1));
        ASSERT_TRUE(Until([] { return MeasureMgr::IsRunning(); }, std::chrono::seconds(60)));
    }
    void Goto(int id)
    {
        mgr->GotoPage(id);
        Settle();
    }
    // Expects the running-measurement message from what the next action opens.
    static void ExpectRefusal(ModalScript& script)
    {
        script.Then([](wxDialog& d) {
            EXPECT_EQ(d.GetTitle(), wxString(GetStr(strid::ERROR_MEASUREMENT_RUNNING_DIALOG_TITLE)));
            d.EndModal(wxID_OK);
        });
        script.Start();
    }

    std::unique_ptr<SimSurvey> survey;
    RebootRecorder system;
    ScopedSystemActions systemScope{system};
};

} // namespace

TEST_F(MeasuringGuardTest, RunningMeasurementRefusesCalibrationAndDeviceChangesAndStopsBeforeTheReboot)
{
    CategoryWithTabs* c = MakeCategory(mgr, 7057, strid::INSTRUMENT_LABEL, "INSTRUMENT");
    auto* extender = new ExtenderPage(c);
    auto* calibration = new RxCalibrationPage(c);
    auto* language = new LanguagePage(c);
    for (ZelPage* p : std::initializer_list<ZelPage*>{extender, calibration, language})
        c->AddPage(p);
    Add(c);
    Start();
    ASSERT_EQ(ShownId(), ExtenderPage::kId);
    ChoiceSetting* choice = extender->GetChoiceById();
    EXPECT_TRUE(choice->IsEditable()) << "entered before the measurement";

    StartSurvey();
    if (HasFatalFailure())
        return;
    const int stored = ReadConfig(keys::kSwitchExtenderType);
    {
        // A measurement that started after the page was entered keeps its bus.
        ModalScript script;
        ExpectRefusal(script);
        SendKey(choice, WXK_RIGHT);
        Settle();
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(choice->GetSelectedClientDataAsInt(), stored);
        EXPECT_EQ(ReadConfig(keys::kSwitchExtenderType), stored);
    }

    Goto(RxCalibrationPage::kId);
    {
        // Only the common message: no task question follows.
        ModalScript script;
        ExpectRefusal(script);
        Press(calibration, WXK_RETURN, RxCalibrationPage::kListId);
        Settle();
        EXPECT_TRUE(script.Done());
    }

    Goto(ExtenderPage::kId);
    EXPECT_FALSE(choice->IsEditable()) << "entered while measuring";
    SendKey(choice, WXK_RIGHT);
    Settle();
    EXPECT_EQ(choice->GetSelectedClientDataAsInt(), stored);

    Goto(LanguagePage::kId);
    {
        ModalScript script;
        script.Then([](wxDialog& d) {
            EXPECT_EQ(d.GetTitle(), wxString(GetStr(strid::CONFIRM_REBOOT_DIALOG_TITLE)));
            d.EndModal(wxID_YES);
        });
        script.Start();
        SettingsList* list = language->GetLanguageList();
        list->SetFocusTo(4); // Deutsch
        SendKey(list->GetItem(4), WXK_RETURN);
        Settle();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(system.calls, (std::vector<std::string>{"end", "reboot"}));
    EXPECT_FALSE(MeasureMgr::IsRunning());
    EXPECT_EQ(ReadConfig(keys::kUILanguageCode), wxT("ger"));
}
