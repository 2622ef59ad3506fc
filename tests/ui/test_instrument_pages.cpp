// The Instrument category's pages as the main window builds them from its
// table: the order Tab walks them in, the text pages' refresh on entry and on
// their timer, the power page's extender status, the calibration page's rows
// and Start, the guidance key, and every page in the seven languages at
// 640 x 480.

#include "core/config_keys.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "core/ui_msg_server.h"
#include "core/zel_event.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "sim/sim_board.h"
#include "support/log_capture.h"
#include "ui/frame_fixture.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/toolkit_calls.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/pages/instrument/power_page.h"
#include "ui/pages/instrument/relay_board_page.h"
#include "ui/pages/instrument/rx_calibration_page.h"
#include "ui/pages/instrument/storage_page.h"
#include "ui/pages/page_table.h"
#include "ui/status_bus.h"

#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

namespace korvalin {
namespace {

using namespace korvalin::test;

// Tests write the settings they depend on first, then call BuildInstrument(), because pages read
// some of them when built or entered.
class InstrumentPagesTest : public PageFrameTest {
protected:
    void SetUp() override
    {
        PageFrameTest::SetUp();
        // A skip in the base SetUp() returns from that function alone, so it has to be checked
        // here before going on.
        if (IsSkipped())
            return;
        // A 20 ms period lets tests see several timer refreshes without long waits.
        WriteConfig(keys::kUITextPageUpdatePeriodMs, 20);
    }

    // The Instrument category from the main window's table, shown.
    void BuildInstrument()
    {
        // Taking the pages from the program's own table means that a page added, dropped or moved
        // there changes what these tests see.
        for (const korvalin::CategoryRow& row : korvalin::MainWindowPages()) {
            if (row.id != 7057)
                continue;
            CategoryWithTabs* c = MakeCategory(mgr, row.id, row.titleId, row.icon);
            // A row without a make function has no page to build and is passed over; the language
            // test applies the same condition.
            for (const korvalin::PageRow& p : row.pages)
                if (p.make)
                    c->AddPage(p.make(c));
            Add(c);
        }
        // Comes after the category is added, as the first page is shown and entered from here.
        Start();
    }
    ZelPage* PageOf(int id) const
    {
        // Finds a page whether or not it is showing, unlike Shown(); null if no category holds
        // that id.
        for (Category* c : mgr->GetCategories())
            for (ZelPage* p : c->GetPages())
                if (p->GetId() == id)
                    return p;
        return nullptr;
    }
    void Show(int id)
    {
        mgr->GotoPage(id);
        Settle();
    }
    static wxString TextOf(ZelPage* page)
    {
        // The marker text keeps a page with no text control apart from one whose text is empty,
        // which the relay page test expects.
        auto* text = dynamic_cast<wxTextCtrl*>(page->GetPageWindow());
        return text ? text->GetValue() : wxString("<no text>");
    }
};

TEST_F(InstrumentPagesTest, TabWalksThePagesInTheirOrderWithTheirTitles)
{
    BuildInstrument();
    // Expected ids and titles in Tab order; the position in this array is part of what is tested.
    const struct {
        int id;
        int titleId;
    } pages[] = {
        {7058, strid::STORAGE_LABEL},          {7059, strid::NETWORK_LABEL},
        {7061, strid::GPS_LABEL},              {7062, strid::LANGUAGE_LABEL},
        {7064, strid::CALIBRATION_LABEL},      {7065, strid::ELECTRODE_SWITCH_LABEL},
        {7066, strid::POWER_SOURCE_LABEL},     {7071, strid::EXTERNAL_DEVICES_LABEL},
    };
    // Gathered over the whole walk and compared at the end, so a failure prints the complete order
    // and not just the first wrong step.
    std::vector<int> seen;
    for (const auto& p : pages) {
        SCOPED_TRACE(p.id);
        seen.push_back(ShownId());
        ASSERT_NE(Shown(), nullptr);
        EXPECT_EQ(Shown()->GetName(), wxString(GetStr(p.titleId)));
        // Exactly one page may be entered per step; a page passed through on the way would add a
        // second id.
        EXPECT_EQ(Entered(), std::vector<int>{p.id});
        // Sent after the checks, so the first round looks at the page Start() showed and the last
        // round's Tab wraps back to 7058.
        SendKey(Shown(), WXK_TAB);
        Settle();
    }
    std::vector<int> expected;
    for (const auto& p : pages)
        expected.push_back(p.id);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(ShownId(), 7058) << "Tab after the last page comes round to the first";
}

TEST_F(InstrumentPagesTest, StorageTextOnEntryThenOnEveryTick)
{
    // Nothing creates this directory, so its sizes cannot be read and the first line has to show
    // <?> for both figures.
    WriteConfig(keys::kInstrumentDataCardPath, wxString::FromUTF8(m_dir + "/no-card"));
    WriteConfigText(keys::kInstrumentXmlDirectory.path, wxT("/data/protocols"));
    BuildInstrument();
    auto* page = dynamic_cast<StoragePage*>(PageOf(StoragePage::kId));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(ShownId(), StoragePage::kId);
    // The '\0' turns off wxSplit's escape character, so a backslash in the text would not join two
    // lines.
    const wxArrayString lines = wxSplit(TextOf(page), '\n', '\0');
    ASSERT_EQ(lines.size(), 4u) << TextOf(page);
    EXPECT_EQ(lines[0], wxT("Internal Data Storage Free:       <?> Total:       <?> "));
    // Only the beginning is compared, because the figures after it depend on the machine running
    // the test.
    EXPECT_TRUE(lines[1].StartsWith(wxT("Internal System Storage "))) << lines[1];
    EXPECT_EQ(lines[2], wxT("Protocols directory: /data/protocols "));
    EXPECT_EQ(page->GetRefreshPeriodMs(), 20);

    WriteConfigText(keys::kInstrumentXmlDirectory.path, wxT("/data/other"));
    // No key or event is sent after the setting changes, so the new path can reach the text only
    // through the timer.
    EXPECT_TRUE(Until([&] { return TextOf(page).Contains(wxT("Protocols directory: /data/other ")); }));

    Show(RelayBoardPage::kId);
    // Leaving the page must stop its timer, while the page now showing runs its own.
    EXPECT_FALSE(page->GetRefreshTimer().IsRunning());
    EXPECT_TRUE(dynamic_cast<TextPage*>(Shown())->GetRefreshTimer().IsRunning());
}

// The first multi-line text inside w, depth first.
wxTextCtrl* MultiLineText(wxWindow* w)
{
    // Tests w itself before its children and skips single-line fields, so on pages with entry
    // fields the text box below them is found. Null means there is none.
    if (auto* text = dynamic_cast<wxTextCtrl*>(w); text && text->IsMultiLine())
        return text;
    for (wxWindow* child : w->GetChildren())
        if (wxTextCtrl* text = MultiLineText(child))
            return text;
    return nullptr;
}

// A text that is only read shows no caret over its first letter, and its
// letters keep off the box's edges; read back from the toolkit's text view.
TEST_F(InstrumentPagesTest, ReadOnlyTextsHaveNoCaretAndAMargin)
{
    // Declared with void* in place of the toolkit's widget type, so no GTK header is needed; the
    // functions are looked up by name at run time.
    int (*cursorVisible)(void*) = nullptr;
    int (*leftMargin)(void*) = nullptr;
    int (*rightMargin)(void*) = nullptr;
    int (*topMargin)(void*) = nullptr;
    // Must stop the test on a miss, since the pointers are called below without another check.
    ASSERT_TRUE(FindToolkitCall(cursorVisible, "gtk_text_view_get_cursor_visible") &&
                FindToolkitCall(leftMargin, "gtk_text_view_get_left_margin") &&
                FindToolkitCall(rightMargin, "gtk_text_view_get_right_margin") &&
                FindToolkitCall(topMargin, "gtk_text_view_get_top_margin"));
    BuildInstrument();
    // The three text pages, and the texts under the choice of the network,
    // GPS and external-device pages.
    for (int id : {StoragePage::kId, 7065, PowerPage::kId, 7059, 7061, 7071}) {
        SCOPED_TRACE(id);
        Show(id);
        // If the change of page failed, the checks below would quietly measure the previous page's
        // text.
        ASSERT_EQ(ShownId(), id);
        wxTextCtrl* text = MultiLineText(Shown());
        ASSERT_NE(text, nullptr);
        // For a multi-line control this is the inner GTK text view, which is what the looked-up
        // functions take; the control's outer widget is a scrolled window.
        void* view = text->GetConnectWidget();
        EXPECT_FALSE(cursorVisible(view));
        EXPECT_GE(leftMargin(view), 4);
        EXPECT_GE(rightMargin(view), 4);
        EXPECT_GE(topMargin(view), 4);
    }
}

TEST_F(InstrumentPagesTest, RelayPageShowsTheSwitchOrNothing)
{
    BuildInstrument();
    Show(RelayBoardPage::kId);
    EXPECT_EQ(TextOf(Shown()), wxString()) << "no phase objects, no switch";
}

TEST_F(InstrumentPagesTest, PowerPageShowsTheExtenderStatusOfTheLastNoticeWhileShown)
{
    // Declared before the backend that refers to it, so it is destroyed after that backend has
    // been taken out of use.
    sim::SimBoard board; // no SMBus device on it
    sysio::ScopedBackend backend{board.Backend()};
    test::LogCapture quiet; // the missing devices' lines
    // Must be paired with DeleteInstance() at the end, or the objects would still exist for tests
    // that expect none, such as the relay page's.
    PhaseObjects::CreateInstance();
    // A local object whose address is handed to the phase objects, so it has to be withdrawn again
    // before this test returns.
    StatusBus bus;
    bus.text = wxT("Extender 3: 12.4 V 80 %\n");
    {
        // The phase objects are reached under their lock, here and when the bus is withdrawn; the
        // block keeps it from being held while pages are built.
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects::Instance()->UseActiveBus(&bus);
    }
    BuildInstrument();
    Show(PowerPage::kId);
    auto* page = dynamic_cast<PowerPage*>(Shown());
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->SmartBatteries());
    const wxString batteries = wxT("\nBattery status:\nNo valid battery status received\n\nCharger status:\n\n"
                                   "No valid charger status received\n");
    // The bus already has a text at this point, so its absence shows that the page takes the
    // status from a notice and not on entry.
    EXPECT_EQ(TextOf(page), batteries + wxT("\n\n")) << "no status before the bus's first notice";

    ZelEvent notice(zelEVT_EXTENDER_STATUS, 0);
    // The notice is handled within this call, but the text control follows at the page's next
    // refresh, hence the wait.
    ui.ProcessEvent(notice);
    EXPECT_TRUE(Until([&] { return TextOf(page) == batteries + wxT("\n\n") + bus.text; })) << TextOf(page);

    // Hidden, the page no longer follows the notices and keeps the last text.
    Show(StoragePage::kId);
    bus.text = wxT("Extender 3: 11.0 V 20 %\n");
    ZelEvent later(zelEVT_EXTENDER_STATUS, 0);
    ui.ProcessEvent(later);
    // Asks the page for its stored status, since a hidden page's text is not refreshed and would
    // look unchanged either way. ProcessEvent() has returned, so no wait is needed.
    EXPECT_EQ(page->ExtenderStatus(), wxT("Extender 3: 12.4 V 80 %\n"));
    {
        POLocker lock(__FILE__, __LINE__);
        // Takes back the pointer to the local bus before the phase objects are deleted and the bus
        // goes out of scope.
        PhaseObjects::Instance()->UseActiveBus(nullptr);
    }
    PhaseObjects::DeleteInstance();
}

TEST_F(InstrumentPagesTest, CalibrationPageFocusesStartWhichAsksForATask)
{
    BuildInstrument();
    Show(RxCalibrationPage::kId);
    auto* page = dynamic_cast<RxCalibrationPage*>(Shown());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(RowIds(page, RxCalibrationPage::kListId),
              (std::vector<int>{RxCalibrationPage::kUnlockId, RxCalibrationPage::kStartId}));
    // Focus lands on the second row, so Return starts the calibration without first moving past
    // the unlock number.
    EXPECT_EQ(wxWindow::FindFocus(), page->FindWindow(RxCalibrationPage::kStartId));
    EXPECT_EQ(page->GetSettingsList()->GetItem(0)->GetLabelText()->GetLabel(), wxT("Unlock calibration function"));

    // Whatever number is typed in, Start goes on to the task check.
    static_cast<NumericSetting*>(page->FindWindow(RxCalibrationPage::kUnlockId))->SetValue(1234);
    ModalScript script;
    script.Then([](wxDialog& d) {
        // This fixture makes no task, so the task check is where Start has to stop; cancelling
        // ends it there.
        EXPECT_EQ(d.GetTitle(), wxT("No Task"));
        d.EndModal(wxID_CANCEL);
    });
    script.Start();
    Press(page, WXK_RETURN, RxCalibrationPage::kListId);
    Settle();
    EXPECT_TRUE(script.Done());
}

TEST_F(InstrumentPagesTest, F9OpensEachPagesGuidance)
{
    BuildInstrument();
    // The first heading of each help text; the bar after it makes sure the whole title matches and
    // not just its beginning.
    const struct {
        int id;
        const char* firstTitle;
    } pages[] = {
        {StoragePage::kId, "Storage|"},
        {RxCalibrationPage::kId, "Calibration|"},
        {RelayBoardPage::kId, "Electrode Switch|"},
        {PowerPage::kId, "Power Source|"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.id);
        Show(p.id);
        // Stays empty if no help opens, so the check on the title fails together with the one on
        // the script.
        wxString shown;
        ModalScript script;
        script.Then([&](wxDialog& d) {
            shown = ReadHelp(d).text;
            d.EndModal(wxID_CANCEL);
        });
        script.Start();
        // Where the key lands: the page's content window, or the focused row.
        wxWindow* target = wxWindow::FindFocus();
        // Focus may be null or on a window outside the page; then the key goes to the page's
        // content window instead.
        SendKey(target && Shown()->IsDescendant(target) ? target : Shown()->GetPageWindow(), WXK_F9);
        Settle();
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(shown.StartsWith(p.firstTitle)) << shown;
    }
}

// Adds the language parameter to the fixture above, so each language gets a freshly built frame
// and category.
class InstrumentPagesLanguageTest : public InstrumentPagesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InstrumentPagesLanguageTest, EveryPageFitsTheScreen)
{
    // Held as a string so that the comparisons with "eng" and "ger" below compare text and not
    // pointers.
    const std::string language = GetParam();
    // Titles and labels are read when a page is built, as in the program.
    SetLanguage(StringToLanguageCode(wxString::FromUTF8(language)));
    // Set before the pages are built, so they are laid out at the size they are checked at.
    Frame()->SetSize(640, 480);
    BuildInstrument();
    for (const korvalin::CategoryRow& row : korvalin::MainWindowPages())
        for (const korvalin::PageRow& p : row.pages)
            if (row.id == 7057 && p.make) {
                SCOPED_TRACE(p.id);
                Show(p.id);
                ASSERT_EQ(ShownId(), p.id);
                // The toolkit gives the rows their sizes a moment after the page shows.
                Until([&] { return Clipped(Frame()).empty(); }, std::chrono::seconds(5));
                // The result of the wait is ignored on purpose: measuring again here makes a
                // failure print which texts are cut off.
                EXPECT_EQ(Clipped(Frame()), std::vector<std::string>{});
                // Every language is checked, but pictures are kept for these two alone.
                if (language == "eng" || language == "ger")
                    SaveScreenshot(Frame(), wxString::Format("%s/instrument_%d_%s.png", KORVALIN_BINARY_DIR, p.id,
                                                             language));
            }
}

INSTANTIATE_TEST_SUITE_P(Languages, InstrumentPagesLanguageTest, ::testing::ValuesIn(kAllLanguages));

} // namespace
} // namespace korvalin
