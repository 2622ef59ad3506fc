// The help and progress windows, the text-entry dialog, the settings-file
// choice and the two warnings.

#include "tests/ui/dialog_fixture.h"

#include "acqbase/acqsettings.h"
#include "core/config_keys.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/edittextdlg.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/pause_dialog.h"
#include "ui/kit/select_file_dialog.h"

#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <fstream>

using namespace korvalin;
using namespace korvalin::test;

namespace {

using KitDialogTest = DialogTest;

// The heights of the spacers of the help's column, in order.
std::vector<int> HelpSpacers(ContextualHelpDialog& help)
{
    // Looks at the direct children of the content's sizer, so a spacer inside a nested sizer would
    // not be counted.
    std::vector<int> gaps;
    for (wxSizerItem* item : help.GetContent()->GetSizer()->GetChildren())
        if (item->IsSpacer())
            gaps.push_back(item->GetSize().y);
    return gaps;
}

wxStaticBitmap* Banner(ContextualHelpDialog& help)
{
    // The banner is the first item of the column. size_t(0) picks the overload by index, since a
    // plain 0 could also be read as a null window or sizer pointer. The result is null if that
    // item is no static bitmap.
    return wxDynamicCast(help.GetContent()->GetSizer()->GetItem(size_t(0))->GetWindow(), wxStaticBitmap);
}

} // namespace

// A gap needs two things: the item has a title, and the item before it ended with text and not
// with a picture. A "TIP" title then gets 40 and any other title here 10.
TEST_F(KitDialogTest, HelpGapsComeBeforeTitlesAfterTextOnly)
{
    const HelpItems items = {
        {"TIP", "First, never a gap.", {}},
        {"", "Text only.", {}},
        {"TIP", "After text: 40.", {}},
        {"Heading", "After text: 10.", zelART_HELP_PRELOADED_SETTINGS_QR},
        {"TIP", "After a picture: none.", {}},
        {"", "No title: no gap.", {}},
    };
    const int want[] = {0, 0, 40, 10, 0, 0};
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(HelpGapBefore(items, i), want[i]) << i;
    ContextualHelpDialog help(Frame(), items);
    // Zero gaps add no spacer at all, so six items leave just two. The spacers can be read without
    // showing the window.
    EXPECT_EQ(HelpSpacers(help), (std::vector<int>{40, 10}));
    EXPECT_EQ(help.GetTitle(), wxT("Guidance"));
    EXPECT_EQ(help.GetSize(), wxSize(600, 440));
    EXPECT_EQ(help.m_progress, nullptr);
}

TEST_F(KitDialogTest, TheBannerIsNarrowedOnlyForALongHelp)
{
    // Asked from the art provider, so the comparison holds whatever size the artwork has.
    const wxSize natural = wxArtProvider::GetBitmap(zelART_HELP_ACTIVE_GUIDANCE_BANNER, wxART_OTHER).GetSize();
    ContextualHelpDialog shortHelp(Frame(), {{"Title", "One line.", {}}});
    EXPECT_EQ(Banner(shortHelp)->GetBitmap().GetSize(), natural);
    // Forty sections make the help long enough for the narrowed banner; the one-line help above
    // keeps the natural size.
    HelpItems many;
    for (int i = 0; i < 40; ++i)
        many.push_back({"Title", "A line of help.", {}});
    ContextualHelpDialog longHelp(Frame(), many);
    EXPECT_EQ(Banner(longHelp)->GetBitmap().GetSize(), wxSize(585, 45));
}

// The four keys, Return among them, end the help with wxID_CANCEL; the push button alone gives
// wxID_OK here.
TEST_F(KitDialogTest, HelpClosesOnItsKeysAndGivesTheFocusBack)
{
    // Owned by the frame, which deletes its children, so there is no delete here.
    auto* before = new wxTextCtrl(Frame(), wxID_ANY);
    for (int key : {int(WXK_RETURN), int(WXK_ESCAPE), int(WXK_CANCEL), int(WXK_F9)}) {
        before->SetFocus();
        // Focus may arrive late, and the dialog notes the focused window while it is constructed,
        // as m_prevFocus shows before ShowModal. Without this wait it could note another window.
        Until([&] { return wxWindow::FindFocus() == before; });
        ContextualHelpDialog help(Frame(), {{"Title", "Text.", {}}});
        EXPECT_EQ(help.m_prevFocus, before);
        ModalScript script;
        // Started before ShowModal, which does not return until the dialog ends; the step has to
        // run from inside the modal loop.
        script.Then([key](wxDialog& d) { SendKey(&d, key); }).Start();
        EXPECT_EQ(help.ShowModal(), wxID_CANCEL) << key;
        EXPECT_TRUE(Until([&] { return wxWindow::FindFocus() == before; })) << key;
    }
    // The push button ends it with its id.
    ContextualHelpDialog help(Frame(), {{"Title", "Text.", {}}});
    ModalScript script;
    script.Then([](wxDialog& d) { Click(&d, wxID_OK); }).Start();
    EXPECT_EQ(help.ShowModal(), wxID_OK);
}

TEST_F(KitDialogTest, OneProgressWindowIsPublishedAtATime)
{
    EXPECT_EQ(ZelProgressDialog::GetGlobal(), nullptr);
    {
        ZelProgressDialog unpublished(wxT("Export"), wxT("Exporting"), 5, Frame(), wxPD_AUTO_HIDE);
        EXPECT_EQ(ZelProgressDialog::GetGlobal(), nullptr);
        ZelProgressDialog task(wxT("Task"), wxT("Loading"), 5, Frame(), wxPD_AUTO_HIDE);
        task.MakeGlobal();
        EXPECT_EQ(ZelProgressDialog::GetGlobal(), &task);
        EXPECT_EQ(gpProgressDialog, &task);
    }
    // Leaving the scope destroys the published window, which must withdraw itself, or the global
    // would point to a dead object.
    EXPECT_EQ(ZelProgressDialog::GetGlobal(), nullptr);
}

// ---- Text entry

TEST_F(KitDialogTest, TextEntryCarriesTheNameInAndOut)
{
    // Covers what comes back in m_value: the typed text after OK, an empty one included, and the
    // old value after Cancel. A null typed leaves the field alone, while "" clears it.
    struct Case {
        const char* preset;
        const char* typed; // null: untouched
        int row;
        const char* expect;
    } cases[] = {
        {"Line 1", nullptr, wxID_OK, "Line 1"},
        {"Line 1", "Line 2", wxID_CANCEL, "Line 1"},
        {"Line 1", "First empty project", wxID_OK, "First empty project"},
        {"Line 1", "", wxID_OK, ""},
        {"", nullptr, wxID_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.preset << " / " << (c.typed ? c.typed : "untouched"));
        EditTextDialog dialog(Frame(), wxT("New project name"));
        // Set after construction, so the dialog has to copy it into the field when it is shown;
        // the script finds it there.
        dialog.m_value = wxString::FromUTF8(c.preset);
        EXPECT_EQ(RowIds(&dialog, EditTextDialog::kListId), (std::vector<int>{0, wxID_OK, wxID_CANCEL}));
        EXPECT_EQ(dialog.GetSize().x, 560);
        ModalScript script;
        script.Then([&](wxDialog& d) {
            auto* name = dynamic_cast<TextSetting*>(d.FindWindow(EditTextDialog::kNameId));
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->GetLabelText()->GetLabel(), wxT("Name:"));
            EXPECT_EQ(name->GetStringValue(), wxString::FromUTF8(c.preset));
            EXPECT_EQ(ListOf(&d, EditTextDialog::kListId)->GetFocusIndex(), 0);
            if (c.typed)
                name->SetValue(wxString::FromUTF8(c.typed));
            // Choosing a row ends the dialog with that row's id, which is why c.row is also the
            // expected result of ShowModal.
            Choose(d, c.row, EditTextDialog::kListId);
        });
        script.Start();
        EXPECT_EQ(dialog.ShowModal(), c.row);
        EXPECT_EQ(dialog.m_value, wxString::FromUTF8(c.expect));
    }
}

// The two dialogs differ in their title alone, so the title decides whether F9 opens a help.
TEST_F(KitDialogTest, TextEntryHelpOnlyForTheSettingsName)
{
    EditTextDialog project(Frame(), wxT("New project name"));
    ModalScript quiet;
    quiet.Then([](wxDialog& d) {
             EXPECT_TRUE(SendKey(&d, WXK_F9));
             // The same dialog is still the active modal one, so the key opened nothing on top of
             // it.
             EXPECT_EQ(ActiveModal(), &d);
             d.EndModal(wxID_CANCEL);
         })
        .Start();
    project.ShowModal();
    EXPECT_TRUE(quiet.Done());

    EditTextDialog settings(Frame(), GetStr(strid::SET_SETTINGS_NAME));
    bool helpShown = false;
    Later([&] {
        // Has to be arranged before F9 is sent: the help is modal, so SendKey does not return
        // until the help has been read and closed by the escape key. EndModal below then reaches
        // the settings dialog with nothing on top.
        InTheHelp(
            [&](wxDialog& help) {
                helpShown = true;
                const HelpShown shown = ReadHelp(help);
                EXPECT_NE(shown.text.Find(wxT("create a settings file")), wxNOT_FOUND);
                EXPECT_NE(shown.text.Find(wxT("TIP")), wxNOT_FOUND);
            },
            WXK_ESCAPE);
        SendKey(&settings, WXK_F9);
        settings.EndModal(wxID_CANCEL);
    });
    settings.ShowModal();
    // The checks on the help's text run inside the callback; if no help opened they would be
    // passed over, and this flag shows it.
    EXPECT_TRUE(helpShown);
}

// ---- Settings files

class SettingsFilesTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it is asked for here
        // before the test directory is used.
        if (IsSkipped())
            return;
        folder = m_dir + "/settings";
        std::filesystem::create_directories(folder);
        // The dialogs are not given a folder by the cases; they find it through this setting. Both
        // paths must be written before LoadFromSystemDB, which depends on the database one.
        WriteConfigText(keys::kInstrumentSettingsDirPath.path, wxString::FromUTF8(folder));
        WriteConfigText(keys::kInstrumentSystemDBPath.path, wxString::FromUTF8(m_dir + "/system.db"));
        present.LoadFromSystemDB();
    }
    std::string PathOf(const std::string& name) const { return folder + "/" + name; }
    // The changes box after selecting entry index.
    static wxString Select(wxDialog& d, int index)
    {
        auto* list = wxDynamicCast(d.FindWindow(SelectFileDialog::kListId), wxListBox);
        // SetSelection changes the list but sends no event, so the event a user's click would
        // cause is built and processed by hand. ProcessEvent returns after the handlers have run,
        // so the changes box can be read at once.
        list->SetSelection(index);
        wxCommandEvent selected(wxEVT_LISTBOX, SelectFileDialog::kListId);
        selected.SetEventObject(list);
        selected.SetInt(index);
        list->GetEventHandler()->ProcessEvent(selected);
        auto* changes = wxDynamicCast(d.FindWindow(SelectFileDialog::kChangesId), wxTextCtrl);
        // Tells a dialog without the box from one whose box is empty.
        return changes ? changes->GetValue() : wxString("(no box)");
    }

    std::string folder;
    AcqSettings present;
};

// Upper case sorts before lower case by code, B (66) before a (97), so Beta leads. The text file,
// the hidden file and the directory with a matching name must all be left out.
TEST_F(SettingsFilesTest, ListsRegularSettingsFilesByCharacterCode)
{
    for (const char* name : {"alpha.settings", "Beta.settings", "zeta.settings", "notes.txt", ".hidden.settings"})
        std::ofstream(PathOf(name)) << "x";
    std::filesystem::create_directories(PathOf("folder.settings"));
    // The folder is read during construction, so the files have to exist by now.
    SelectFileDialog dialog(Frame(), wxEmptyString, GetStr(strid::SELECT_FILE), 1, 3, 20);
    auto* list = wxDynamicCast(dialog.FindWindow(SelectFileDialog::kListId), wxListBox);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetStrings(), wxArrayString(3, std::vector<wxString>{"Beta", "alpha", "zeta"}.data()));
    EXPECT_EQ(list->GetSelection(), wxNOT_FOUND);
    ASSERT_EQ(dialog.m_files.size(), 3u);
    // m_files runs in the order of the list, with the full path where the list shows the bare
    // name.
    EXPECT_EQ(dialog.m_files[0].GetFullPath(), wxString::FromUTF8(PathOf("Beta.settings")));
}

TEST_F(SettingsFilesTest, AnEmptyFolderAcceptsWithNoFile)
{
    // wxID_OK does not prove that a file was chosen: with an empty list both keys accept, and
    // GetSelectedFile returns false. A caller has to check both.
    for (int key : {int(WXK_RETURN), int(WXK_F10)}) {
        SelectFileDialog dialog(Frame(), wxEmptyString, GetStr(strid::SELECT_FILE), 1, 3, 20);
        ModalScript script;
        script.Then([key](wxDialog& d) { SendKey(d.FindWindow(SelectFileDialog::kListId), key); }).Start();
        EXPECT_EQ(dialog.ShowModal(), wxID_OK);
        wxFileName chosen;
        EXPECT_FALSE(dialog.GetSelectedFile(chosen));
    }
    // A folder that is not there lists nothing either.
    WriteConfigText(keys::kInstrumentSettingsDirPath.path, wxString::FromUTF8(m_dir + "/none"));
    SelectFileDialog missing(Frame(), wxEmptyString, GetStr(strid::SELECT_FILE), 1, 3, 20);
    EXPECT_TRUE(missing.m_files.empty());
}

TEST_F(SettingsFilesTest, PreviewShowsWhatLoadingWouldChange)
{
    ASSERT_TRUE(present.WriteToFile(PathOf("same.settings"), 1));
    AcqSettings longer(present);
    longer.Acq_TimeSec = present.Acq_TimeSec * 2;
    // An empty result means valid; a doubled time out of range would spoil the comparison.
    ASSERT_TRUE(longer.Validate().empty());
    ASSERT_TRUE(longer.WriteToFile(PathOf("longer.settings"), 1));
    std::ofstream(PathOf("broken.settings")) << "this is no settings file";

    SelectFileDialog dialog(Frame(), wxEmptyString, GetStr(strid::SELECT_FILE), 1, 3, 20);
    ASSERT_EQ(dialog.m_files.size(), 3u); // broken, longer, same
    ModalScript script;
    script.Then([&](wxDialog& d) {
        // Written from the present settings, so loading it would alter nothing.
        EXPECT_EQ(Select(d, 2), wxT("<No changes>"));
        const wxString changed = Select(d, 1);
        EXPECT_NE(changed.Find(GetStr(strid::SETTINGS_INTEGRATION_TIME_LABEL)), wxNOT_FOUND) << changed;
        // One line end means one listed change: the integration time and nothing else.
        EXPECT_EQ(changed.Freq('\n'), 1u) << changed;
        EXPECT_EQ(Select(d, 0), wxT("<The settings file could not be read>"));
        // Entry 0 was selected last, so entry 1 is chosen again before F10 accepts the current
        // selection.
        Select(d, 1);
        SendKey(d.FindWindow(SelectFileDialog::kListId), WXK_F10);
    });
    script.Start();
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    wxFileName chosen;
    ASSERT_TRUE(dialog.GetSelectedFile(chosen));
    EXPECT_EQ(chosen.GetFullName(), wxT("longer.settings"));
}

// With 0 as the fourth argument, where the other use passes 1, the dialog has no changes box. The
// choice is still recorded in m_selection.
TEST_F(SettingsFilesTest, DeleteUseOnlyRecordsTheSelection)
{
    for (const char* name : {"a.settings", "b.settings"})
        std::ofstream(PathOf(name)) << "x";
    SelectFileDialog dialog(Frame(), GetStr(strid::DELETE_SETTINGS), GetStr(strid::SELECT_FILE), 0, 3, 20);
    EXPECT_EQ(dialog.FindWindow(SelectFileDialog::kChangesId), nullptr);
    ModalScript script;
    script.Then([&](wxDialog& d) {
        EXPECT_EQ(Select(d, 1), wxT("(no box)"));
        EXPECT_EQ(static_cast<SelectFileDialog&>(d).m_selection, 1);
        // The arrows stay with the list; the cancel key reaches the dialog.
        EXPECT_FALSE(SendKey(d.FindWindow(SelectFileDialog::kListId), WXK_DOWN));
        SendKey(d.FindWindow(SelectFileDialog::kListId), WXK_ESCAPE);
    });
    script.Start();
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
}

TEST_F(SettingsFilesTest, HelpFitsTheUse)
{
    WriteConfigText(keys::kUIResourceCentreAddress.path, wxT("https://resources.field-unit.test"));
    struct Case {
        wxString text;
        const char* expect;
        // True for the load use, whose help also names the resource address and holds a second
        // picture.
        bool picture;
    } cases[] = {
        {wxEmptyString, "show what changes will be made", true},
        {GetStr(strid::DELETE_SETTINGS), "remove a settings file", false},
    };
    for (const Case& c : cases) {
        // An empty text stands for the load use, so the same test also supplies the flag for the
        // changes box.
        SelectFileDialog dialog(Frame(), c.text, GetStr(strid::SELECT_FILE), c.text.empty(), 3, 20);
        bool helpShown = false;
        Later([&] {
            InTheHelp(
                [&](wxDialog& help) {
                    helpShown = true;
                    const HelpShown shown = ReadHelp(help);
                    EXPECT_NE(shown.text.Find(wxString(c.expect)), wxNOT_FOUND) << shown.text;
                    EXPECT_EQ(shown.text.Find(wxT("resources.field-unit.test")) != wxNOT_FOUND, c.picture);
                    EXPECT_EQ(shown.pictures.size(), c.picture ? 2u : 1u);
                },
                WXK_ESCAPE);
            SendKey(dialog.FindWindow(SelectFileDialog::kListId), WXK_F9);
            dialog.EndModal(wxID_CANCEL);
        });
        dialog.ShowModal();
        EXPECT_TRUE(helpShown);
    }
}

// ---- The warnings

// The electric warning's text, as the operator accepts it: four paragraphs,
// the last the acceptance in capitals; in English word for word.
TEST_F(KitDialogTest, TheElectricWarningSaysItsFourParagraphsInEveryLanguage)
{
    const wxString english =
        wxT("Always consider all cables and electrodes connected directly or indirectly to the instrument to carry "
            "current.\n\n"
            "Stay away from cables and electrodes while the system is operating. Wear electrically insulating boots "
            "and gloves during field work. Disconnect cables from ORVA Korvalin / Electrode Selector before "
            "connecting / disconnecting electrodes to / from cables.\n\n"
            "To avoid accidents, You must always keep all parts of the equipment including ORVA Korvalin, electrode "
            "selector, electrode cables, electrodes etc. under control for unauthorized persons and stray animals "
            "while the system is operating!\n\n"
            "I HAVE UNDERSTOOD THIS MESSAGE AND I ACCEPT FULL RESPONSIBILITY.");
    // What the dialog shows, its line breaks from wrapping taken out.
    auto shown = [](wxDialog& d) {
        // Gathers the static texts that are direct children of the dialog, then turns line breaks
        // into blanks.
        wxString all;
        for (wxWindow* c : d.GetChildren())
            if (auto* t = wxDynamicCast(c, wxStaticText))
                all << t->GetLabel() << wxT("\n");
        all.Replace(wxT("\n"), wxT(" "));
        // Replace returns the number of replacements, and one pass over four blanks leaves two, so
        // it repeats until nothing is found.
        while (all.Replace(wxT("  "), wxT(" ")))
            ;
        return all;
    };
    for (const char* lang : kAllLanguages) {
        SCOPED_TRACE(lang);
        // Must come before GetStr and before the dialog is built, as both take their text in the
        // current language.
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));
        const wxString text = GetStr(strid::WARNING_TEXT_LONG);
        if (std::string(lang) == "eng")
            EXPECT_EQ(text, english);
        // The null character switches off wxSplit's escape handling, which by default would treat
        // a backslash before a separator specially.
        const wxArrayString paragraphs = wxSplit(text, '\n', '\0');
        // Paragraph, blank line, paragraph ...: seven lines.
        ASSERT_EQ(paragraphs.size(), 7u) << text;
        for (size_t i = 1; i < paragraphs.size(); i += 2)
            EXPECT_TRUE(paragraphs[i].empty()) << i;
        EXPECT_EQ(paragraphs[6], paragraphs[6].Upper());
        // The capitals mark the acceptance; a text written in capitals throughout would pass the
        // check above but not this one.
        EXPECT_NE(paragraphs[0], paragraphs[0].Upper());
        ElectricWarningDialog warning(Frame());
        // Flattened just as the shown text is, so that the wrapping and the blank lines do not
        // count in the comparison.
        wxString flat = text;
        flat.Replace(wxT("\n"), wxT(" "));
        while (flat.Replace(wxT("  "), wxT(" ")))
            ;
        EXPECT_NE(shown(warning).Find(flat), wxNOT_FOUND) << shown(warning);
    }
    // The language is shared state, so English is put back for the tests that follow.
    SetLanguage(StringToLanguageCode(wxT("eng")));
}

// F10 must accept even with the cancel row focused, and the cancel keys must reject even with the
// accept row focused, so both rows are tried with the three keys.
TEST_F(KitDialogTest, WarningsAcceptOnF10AndRejectOnCancelWhicheverRowIsFocused)
{
    for (int focus : {0, 1}) {
        for (auto [key, want] : {std::pair{int(WXK_F10), wxID_OK}, std::pair{int(WXK_ESCAPE), wxID_CANCEL},
                                 std::pair{int(WXK_CANCEL), wxID_CANCEL}}) {
            SCOPED_TRACE(testing::Message() << "focus " << focus << " key " << key);
            ElectricWarningDialog warning(Frame());
            EXPECT_EQ(RowIds(&warning), (std::vector<int>{wxID_OK, wxID_CANCEL}));
            ModalScript script;
            // A structured binding cannot be captured by its plain name in C++17, so key is copied
            // through an initializer.
            script.Then([focus, key = key](wxDialog& d) {
                ListOf(&d)->SetFocusTo(focus);
                Press(&d, key);
            });
            script.Start();
            EXPECT_EQ(warning.ShowModal(), want);
        }
    }
    for (int row : {wxID_OK, wxID_CANCEL}) {
        ElectricWarningDialog warning(Frame());
        ModalScript script;
        script.Then([row](wxDialog& d) { Choose(d, row); }).Start();
        EXPECT_EQ(warning.ShowModal(), row);
    }
    ModalScript script;
    script.Then([](wxDialog& d) {
        // This warning offers no rejection: a single row, which Return accepts.
        EXPECT_EQ(RowIds(&d), std::vector<int>{wxID_OK});
        Press(&d, WXK_RETURN);
    });
    script.Start();
    // Builds and runs its own dialog, so the script gets at it through the argument d; true means
    // accepted.
    EXPECT_TRUE(ShowInvalidSettingsDialog(Frame()));
}
