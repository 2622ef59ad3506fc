// The rows' texts from the string table fit their controls in every language.

#include "tests/ui/kit_fixture.h"

#include "core/str_mgr.h"
#include "ui/kit/virtual_keyboard.h"

#include <wx/stattext.h>

#include <cstdlib>
#include <fstream>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// Makes each of seven languages active in turn, builds rows under it and compares the width of
// their texts with the width of their controls. The first test asserts the fit. The second runs
// only on request, lists the answers that overflow a narrower column and saves pictures of rows
// and keyboards. The active language is shared state outside the fixture, so it is set before the
// rows are built and put back to English after each test.
const char* const kLanguages[] = {"eng", "fin", "fre", "ger", "por", "spa", "swe"};

class LanguagesTest : public RowsTest {
protected:
    void TearDown() override
    {
        // The language outlives the fixture, so a test run later would otherwise start in the last
        // language of the loop.
        SetLanguage(StringToLanguageCode(wxT("eng")));
        RowsTest::TearDown();
    }
    // Measures the label on one line in the control's own font; an exact match still fits. The
    // width is only meaningful once the list has laid the row out.
    static bool Fits(wxStaticText* t)
    {
        return t->GetTextExtent(t->GetLabel()).x <= t->GetSize().x;
    }
    std::vector<SettingsBase*> AnswerRows()
    {
        std::vector<SettingsBase*> rows;
        // GetStr is read here, so the rows keep the language active at this call and must be made
        // anew after a switch. Adding the string id gives each row its own window id.
        for (int id : {strid::WORD_YES, strid::WORD_NO, strid::WORD_OK, strid::WORD_CANCEL})
            rows.push_back(new SettingButton(page, 5100 + id, GetStr(id), -1, true, true));
        return rows;
    }
};

TEST_F(LanguagesTest, OnOffAndAnswerRowsFitInEveryLanguage)
{
    for (const char* lang : kLanguages) {
        SCOPED_TRACE(lang);
        // Going on after a failed switch would measure another language's texts under this one's
        // name.
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));

        // A choice of the settings pages' width.
        auto* onOff = new OnOffChoice(page, 1, wxT("x"), -1);
        MakeList({onOff}, 0, 120);
        for (bool on : {true, false}) {
            onOff->SetValue(on);
            // Laid out again after the value changes, so that the label and the size measured
            // below belong to the same state.
            onOff->RefreshLayout();
            EXPECT_EQ(onOff->GetChoiceText()->GetSize().x, 120);
            EXPECT_TRUE(Fits(onOff->GetChoiceText())) << onOff->GetChoiceText()->GetLabel();
        }
        list->Destroy();

        // The answers of a message box (no margins, spacing 4), in a 170-pixel column.
        std::vector<SettingsBase*> rows = AnswerRows();
        MakeList(rows, 0, 170, 4, 170, 0);
        for (SettingsBase* r : rows) {
            auto* b = static_cast<SettingButton*>(r);
            EXPECT_TRUE(Fits(b->GetButtonText())) << b->GetLabel();
        }
        list->Destroy();
    }
}

// What the rows and the keyboard look like, written as pictures when
// KORVALIN_PROBE_DIR names a folder (for a person to look at), with the
// answers that do not fit the 100-pixel answer column of the warning dialogs.
TEST_F(LanguagesTest, ProbePictures)
{
    const char* dir = std::getenv("KORVALIN_PROBE_DIR");
    if (!dir)
        GTEST_SKIP() << "KORVALIN_PROBE_DIR not set";
    // The folder must exist already: the stream creates the file, not the directories above it.
    std::ofstream misfits(std::string(dir) + "/misfits_100px.txt");
    for (const char* lang : kLanguages) {
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));
        std::vector<SettingsBase*> rows = AnswerRows();
        // The same call as in the fitting test, but with 100 in place of the second 170.
        MakeList(rows, 0, 170, 4, 100, 0);
        for (SettingsBase* r : rows) {
            auto* b = static_cast<SettingButton*>(r);
            // A misfit becomes a line with the needed and the available width; it does not fail
            // the test.
            if (!Fits(b->GetButtonText()))
                misfits << lang << " \"" << b->GetLabel().utf8_string() << "\" needs "
                        << b->GetButtonText()->GetTextExtent(b->GetLabel()).x << " px, has "
                        << b->GetButtonText()->GetSize().x << "\n";
        }
        list->Destroy();
    }
    for (const char* lang : {"eng", "ger", "fin"}) {
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));
        auto* choice = new ChoiceSetting(page, 1, wxT("Array"), -1);
        choice->Append(wxT("Wenner"));
        choice->Append(wxT("Schlumberger"));
        auto* onOff = new OnOffChoice(page, 2, wxT("Full waveform"), -1);
        onOff->SetValue(false);
        auto* text = new TextSetting(page, 3, wxT("Project"), -1);
        text->SetValue(wxT("First empty project"));
        auto* number = new NumericSetting(page, 4, wxT("Spacing"), -1);
        number->SetValue(2.5);
        auto* locked = new NumericSetting(page, 5, wxT("Current"), -1);
        locked->SetActive(false, -1.0);
        auto* ok = new SettingButton(page, 6, GetStr(strid::WORD_OK), -1, false, true);
        auto* cancel = new SettingButton(page, 7, GetStr(strid::WORD_CANCEL), -1, true, true);
        MakeList({choice, onOff, text, number, locked, ok, cancel}, 0, 170, 4);
        choice->SetSelection(1);
        ASSERT_TRUE(FocusRow(0));
        // Taken from inside a running event loop, so that the frame has been painted.
        wxDialog aside(nullptr, wxID_ANY, wxT("aside"), wxPoint(1000, 700), wxSize(10, 10));
        ModalScript script;
        // A window manager may ignore the position asked for at construction, so the move is
        // repeated once the dialog runs.
        script.Then([](wxDialog& d) { d.Move(1000, 700); });
        script.Then([&](wxDialog& d) {
            // The first picture after painting can come out blank: take one to settle.
            SaveScreenshot(list, wxString::Format(wxT("%s/rows_%s.png"), dir, lang));
            // The same path as the settling picture, which this one replaces; only this one has to
            // succeed.
            EXPECT_TRUE(SaveScreenshot(list, wxString::Format(wxT("%s/rows_%s.png"), dir, lang)));
            d.EndModal(wxID_OK);
        });
        // Started first, because ShowModal returns only after the script's last step has ended the
        // dialog.
        script.Start();
        aside.ShowModal();
        list->Destroy();
    }
    for (bool numeric : {true, false}) {
        auto* target = new wxTextCtrl(page, wxID_ANY, numeric ? wxT("12.5") : wxT("LINE"));
        ModalScript script;
        script.Then([](wxDialog& d) { d.FindWindow(VKB_DIGIT_0 + 5)->SetFocus(); });
        // A step of its own, so that the focus change is handled before the picture is taken.
        script.Then([](wxDialog&) { Settle(); });
        script.Then([&](wxDialog& d) {
            EXPECT_TRUE(
                SaveScreenshot(&d, wxString::Format(wxT("%s/keyboard_%s.png"), dir, numeric ? "numeric" : "text")));
            d.EndModal(wxID_OK);
        });
        script.Start();
        // No ShowModal call follows: the scripted steps run while the constructor does, and the
        // keyboard can be destroyed as soon as it returns.
        auto* keyboard = new VirtualKeyboard(Frame(), target, numeric);
        keyboard->Destroy();
        target->Destroy();
    }
}

} // namespace
