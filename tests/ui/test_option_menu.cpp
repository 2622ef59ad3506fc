// The option menu: what each closing key ends it with, the choice returned
// and queued to the window that opened it, disabled rows, help, and look-ups
// of ids it has no row for.

#include "tests/ui/dialog_fixture.h"

#include "ui/kit/help_dialog.h"
#include "ui/opt_menu.h"

#include <wx/evtloop.h>

#include <chrono>
#include <functional>
#include <memory>

using namespace korvalin;
using namespace korvalin::test;

namespace {

constexpr int kOpen = 7101;
constexpr int kRename = 7102;
constexpr int kDelete = 7103;

class OptMenuTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        if (IsSkipped())
            return;
        invoker = new wxPanel(Frame());
        invoker->Bind(wxEVT_COMMAND_MENU_SELECTED, [this](wxCommandEvent& e) {
            received.push_back(e.GetId());
            whileModal.push_back(ActiveModal() != nullptr);
        });
    }
    std::unique_ptr<OptMenu> MakeMenu(const HelpItems& help = {})
    {
        auto menu = std::make_unique<OptMenu>(invoker, wxT("Project"), help);
        menu->Append(kOpen, wxT("Open"));
        menu->Append(kRename, wxT("Rename"));
        menu->Append(kDelete, wxT("Delete"));
        return menu;
    }
    wxPanel* invoker = nullptr;
    std::vector<int> received;
    std::vector<bool> whileModal; // for each command: was a menu still open
};

OptMenu& MenuOf(wxDialog& d)
{
    return static_cast<OptMenu&>(d);
}

// A key as the keypad sends it: to the focused row (or the menu without rows).
void PressInMenu(wxDialog& d, int key)
{
    SettingsList* list = MenuOf(d).GetList();
    SettingsBase* row = list->GetItem(list->GetFocusIndex());
    SendKey(row ? static_cast<wxWindow*>(row) : static_cast<wxWindow*>(&d), key);
}

ModalScript::Step Keys(std::vector<int> keys)
{
    return [keys](wxDialog& d) {
        for (int k : keys)
            PressInMenu(d, k);
    };
}

ModalScript::Step ExpectOpenThenCancel()
{
    return [](wxDialog& d) {
        EXPECT_TRUE(d.IsModal());
        d.EndModal(-1);
    };
}

TEST_F(OptMenuTest, EnterOnTheSecondRowReturnsItsIdAndQueuesItToTheInvoker)
{
    auto menu = MakeMenu();
    ModalScript script;
    script.Then([](wxDialog& d) {
        SettingsList* list = MenuOf(d).GetList();
        ASSERT_EQ(list->GetCount(), 3);
        EXPECT_EQ(list->GetFocusIndex(), 0);
        PressInMenu(d, WXK_DOWN);
        EXPECT_EQ(list->GetFocusIndex(), 1);
        PressInMenu(d, WXK_RETURN);
    });
    script.Start();
    EXPECT_EQ(menu->Popup(), kRename);
    EXPECT_TRUE(script.Done());
    Settle();
    EXPECT_EQ(received, std::vector<int>{kRename});
    // Queued: handled after the menu closed, not from inside it.
    EXPECT_EQ(whileModal, std::vector<bool>{false});
}

TEST_F(OptMenuTest, ClosingKeysEndWithCancelAndNoChoice)
{
    struct Case {
        const char* name;
        std::vector<int> keys;
        bool withRows;
    };
    const Case cases[] = {
        {"F10", {WXK_F10}, true},
        {"Escape", {WXK_ESCAPE}, true},
        {"keypad Cancel", {WXK_CANCEL}, true},
        {"F11 twice", {WXK_F11, WXK_F11}, true},
        {"F10 on an empty menu", {WXK_F10}, false},
        {"Enter on an empty menu, then F10", {WXK_RETURN, WXK_F10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        auto menu = c.withRows ? MakeMenu() : std::make_unique<OptMenu>(invoker, wxT("Empty"));
        ModalScript script;
        script.Then(Keys(c.keys));
        script.Start();
        EXPECT_EQ(menu->Popup(), wxID_CANCEL);
        EXPECT_TRUE(script.Done());
        Settle();
        EXPECT_TRUE(received.empty());
    }
}

TEST_F(OptMenuTest, FirstF11IsIgnoredOtherKeysLeaveItOpen)
{
    auto menu = MakeMenu();
    ModalScript script;
    script.Then(Keys({WXK_F11, WXK_LEFT, WXK_RIGHT, WXK_F1})).Then(ExpectOpenThenCancel());
    script.Start();
    EXPECT_EQ(menu->Popup(), -1);
    EXPECT_TRUE(script.Done());
}

TEST_F(OptMenuTest, DisabledRowChoosesNothing)
{
    auto menu = MakeMenu();
    menu->EnableItem(kOpen, false);
    EXPECT_FALSE(menu->IsItemEnabled(kOpen));
    EXPECT_TRUE(menu->IsItemEnabled(kRename));
    ModalScript script;
    // A command from the disabled row (no key reaches it) chooses nothing.
    script.Then([&](wxDialog& d) {
        wxCommandEvent click(wxEVT_BUTTON, kOpen);
        click.SetEventObject(menu->FindItem(kOpen));
        d.GetEventHandler()->ProcessEvent(click);
        EXPECT_TRUE(d.IsModal());
    }).Then(ExpectOpenThenCancel());
    script.Start();
    EXPECT_EQ(menu->Popup(), -1);
    EXPECT_TRUE(script.Done());
    Settle();
    EXPECT_TRUE(received.empty());
}

// Disabled first entries: the menu opens on the first enabled one (the
// operator sees where he is), each Down moves to the next enabled one, and
// Return chooses the one highlighted.
TEST_F(OptMenuTest, DisabledFirstEntriesOpenOnTheFirstEnabledOne)
{
    auto menu = std::make_unique<OptMenu>(Frame(), wxT("Options"));
    const int ids[] = {7201, 7202, 7203, 7204, 7205};
    for (int id : ids)
        menu->Append(id, wxString::Format(wxT("Entry %d"), id));
    menu->EnableItem(7201, false);
    menu->EnableItem(7202, false);
    menu->EnableItem(7204, false);
    ModalScript script;
    script.Then([&](wxDialog& d) {
        SettingsList* list = MenuOf(d).GetList();
        EXPECT_EQ(list->GetFocusIndex(), 2);
        PressInMenu(d, WXK_DOWN);
        EXPECT_EQ(list->GetFocusIndex(), 4) << "one Down, one enabled entry";
        PressInMenu(d, WXK_DOWN);
        EXPECT_EQ(list->GetFocusIndex(), 2) << "round to the first enabled entry";
        PressInMenu(d, WXK_UP);
        EXPECT_EQ(list->GetFocusIndex(), 4);
        PressInMenu(d, WXK_RETURN);
    });
    script.Start();
    EXPECT_EQ(menu->Popup(), 7205);
    EXPECT_TRUE(script.Done());
}

TEST_F(OptMenuTest, F9ShowsHelpOnlyWhenThereIsSome)
{
    {
        auto menu = MakeMenu();
        ModalScript script;
        script.Then([](wxDialog& d) {
            PressInMenu(d, WXK_F9);
            EXPECT_EQ(ActiveModal(), &d); // no help window came up
            d.EndModal(-1);
        });
        script.Start();
        EXPECT_EQ(menu->Popup(), -1);
        EXPECT_TRUE(script.Done());
    }
    auto menu = MakeMenu({{"Open", "Opens the project.", wxString()}});
    OptMenu* shown = menu.get();
    bool helpSeen = false;
    bool openAfterHelp = false;
    // The help window builds itself with a progress window that lets events
    // run: it is closed from inside its own loop once that runs, looked for
    // within a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    wxEventLoopBase* menuLoop = nullptr;
    std::function<void()> closeHelp = [&] {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* help = dynamic_cast<ContextualHelpDialog*>(w);
                help && help->IsModal() && wxEventLoopBase::GetActive() != menuLoop) {
                helpSeen = true;
                help->EndModal(wxID_CANCEL);
                return;
            }
        if (std::chrono::steady_clock::now() < deadline)
            wxTheApp->CallAfter(closeHelp);
    };
    wxTheApp->CallAfter([&] {
        menuLoop = wxEventLoopBase::GetActive();
        wxTheApp->CallAfter(closeHelp);
        PressInMenu(*shown, WXK_F9); // returns when the help window closed
        openAfterHelp = shown->IsModal();
        shown->EndModal(-1);
    });
    EXPECT_EQ(menu->Popup(), -1);
    EXPECT_TRUE(helpSeen);
    EXPECT_TRUE(openAfterHelp);
}

TEST_F(OptMenuTest, IdsWithoutARowAreIgnored)
{
    auto menu = MakeMenu();
    menu->EnableItem(4242, false);
    menu->SetItemLabel(4242, wxT("x"));
    EXPECT_EQ(menu->FindItem(4242), nullptr);
    EXPECT_FALSE(menu->IsItemEnabled(4242));
    EXPECT_TRUE(menu->GetItemLabel(4242).empty());
    for (int id : {kOpen, kRename, kDelete})
        EXPECT_TRUE(menu->IsItemEnabled(id));
    menu->SetItemLabel(kDelete, wxT("Remove"));
    EXPECT_EQ(menu->GetItemLabel(kDelete), wxT("< Remove >"));
}

TEST_F(OptMenuTest, SecondPopupReturnsCancelWithoutShowing)
{
    auto menu = MakeMenu();
    ModalScript script;
    script.Then(Keys({WXK_RETURN}));
    script.Start();
    EXPECT_EQ(menu->Popup(), kOpen);
    EXPECT_EQ(menu->Popup(), wxID_CANCEL);
    EXPECT_EQ(menu->GetList()->GetCount(), 3);
}

TEST_F(OptMenuTest, MenuIsAsLargeAsItsEntriesNeedAndFitsInEveryLanguage)
{
    // The project list's menu, with a long project name in the open entry.
    for (const char* lang : kAllLanguages) {
        SCOPED_TRACE(lang);
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));
        OptMenu menu(invoker, GetStr(strid::OPT_MENU_PROJECTS_TITLE));
        menu.Append(7074, FormatStr(strid::OPEN_PROJECT_LABEL, wxT("projectname"), wxT("Line 12 roll-along 2026")));
        menu.Append(7072, GetStr(strid::DELETE_PROJECT_LABEL));
        menu.Append(7076, GetStr(strid::EXPORT_PROJECT_LABEL));
        menu.Append(7082, GetStr(strid::RENAME));
        menu.Append(7073, GetStr(strid::CREATE_NEW_PROJECT_LABEL));
        menu.EnableItem(7072, false);
        std::vector<std::string> clipped;
        ModalScript script;
        script.Then([&](wxDialog& d) {
            clipped = Clipped(&d);
            // Every row shown whole: the list is as large as its rows need.
            SettingsList* list = MenuOf(d).GetList();
            EXPECT_GE(list->GetClientSize().y, 32 * list->GetCount());
            for (int i = 0; i < list->GetCount(); ++i) {
                auto* row = static_cast<SettingButton*>(list->GetItem(i));
                EXPECT_GE(row->GetSize().x, row->GetButtonText()->GetTextExtent(row->GetLabel()).x);
            }
        });
        script.Then([](wxDialog& d) {
            d.Refresh();
            Settle();
        });
        script.Then([&](wxDialog& d) {
            // For a person to look at: the menu once it has been drawn.
            if (std::string(lang) == "eng" || std::string(lang) == "ger") {
                Until([&] { return d.IsShownOnScreen(); });
                d.Refresh();
                // Over the page it was opened on, as the operator sees it; the
                // display draws a new dialog late, so the second picture is the one kept.
                const wxString png = wxString::Format(wxT("/tmp/korvalin_optmenu_%s.png"), lang);
                SaveScreenshot(Frame(), png);
                SaveScreenshot(Frame(), png);
            }
            d.EndModal(-1);
        });
        script.Start();
        menu.Popup();
        EXPECT_TRUE(clipped.empty()) << clipped.front();
        EXPECT_LE(menu.GetSize().x, 640);
        EXPECT_LE(menu.GetSize().y, 480);
    }
}

} // namespace
