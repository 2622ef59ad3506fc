// The key conventions of the survey pages and dialogs (help key, dialog keys,
// go to page n) on probe windows, as one table of bindings: every window that
// binds them gets its rows here.

#include "tests/ui/dialog_fixture.h"

#include "core/zel_event.h"
#include "ui/survey_keys.h"

#include <wx/dialog.h>
#include <wx/timer.h>

using namespace korvalin;
using namespace korvalin::test;

namespace {

const HelpItems kRowHelp = {{"Row", "Help of the focused row", wxString()}};

// A dialog with the dialog keys; Validate as the test says.
class ProbeDialog : public wxDialog {
public:
    ProbeDialog(wxWindow* parent, bool valid, bool transfers)
        : wxDialog(parent, wxID_ANY, wxT("probe"), wxDefaultPosition, wxSize(300, 200)), m_valid(valid),
          m_transfers(transfers)
    {
        Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) { OnDialogKeys(this, e, [] { return kRowHelp; }); });
    }
    bool Validate() override { return m_valid; }
    bool TransferDataFromWindow() override
    {
        ++transfers;
        return m_transfers;
    }
    int transfers = 0;

private:
    bool m_valid;
    bool m_transfers;
};

// What a key did to the window that binds the conventions.
enum class Outcome { Ok, Cancel, HelpThenOpen, Open };

// Ended by the test when the dialog stayed open.
constexpr int kStillOpen = 4242;

class SurveyKeysTest : public DialogTest {
protected:
    // Shows d modally, sends key from inside and reports what happened; a
    // dialog that is expected to stay open is closed by the test.
    Outcome Run(wxDialog& d, int key, bool staysOpen)
    {
        // A help window opened from inside a step is answered by a timer: the
        // script's next step would wait behind the step that opened it.
        bool helpShown = false;
        wxTimer helpAnswer;
        helpAnswer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (auto* help = dynamic_cast<ContextualHelpDialog*>(ActiveModal())) {
                helpShown = true;
                help->EndModal(wxID_OK);
            }
        });
        helpAnswer.Start(10);
        ModalScript script;
        script.Then([key](wxDialog& top) { SendKey(&top, key); });
        if (staysOpen)
            script.Then([](wxDialog& top) { top.EndModal(kStillOpen); });
        script.Start();
        const int result = d.ShowModal();
        helpAnswer.Stop();
        Settle();
        EXPECT_TRUE(script.Done());
        if (result == wxID_OK)
            return Outcome::Ok;
        if (result == wxID_CANCEL)
            return Outcome::Cancel;
        return helpShown ? Outcome::HelpThenOpen : Outcome::Open;
    }
};

} // namespace

TEST_F(SurveyKeysTest, DialogKeysTable)
{
    struct Row {
        const char* window;
        int key;
        bool valid;
        bool transfers;
        Outcome outcome;
    };
    const Row rows[] = {
        {"dialog", WXK_ESCAPE, true, true, Outcome::Cancel},
        {"dialog", WXK_CANCEL, true, true, Outcome::Cancel},
        {"dialog", WXK_F10, true, true, Outcome::Ok},
        {"dialog, invalid entry", WXK_F10, false, true, Outcome::Open},
        {"dialog, values refused", WXK_F10, true, false, Outcome::Open},
        {"dialog", WXK_F9, true, true, Outcome::HelpThenOpen},
        {"dialog", WXK_DOWN, true, true, Outcome::Open},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.window) + " key " + std::to_string(r.key));
        // F10 takes the values out only once the entries are valid.
        auto* d = new ProbeDialog(Frame(), r.valid, r.transfers);
        const bool staysOpen = r.outcome == Outcome::Open || r.outcome == Outcome::HelpThenOpen;
        EXPECT_EQ(Run(*d, r.key, staysOpen), r.outcome);
        if (r.key == WXK_F10) {
            EXPECT_EQ(d->transfers, r.valid ? 1 : 0);
        }
        d->Destroy();
    }
}

TEST_F(SurveyKeysTest, HelpKeyShowsTheHelpAndLetsOtherKeysGoOn)
{
    auto* w = new wxPanel(Frame());
    int helps = 0;
    w->Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent& e) {
        OnHelpKey(w, e, [&] {
            ++helps;
            return kRowHelp;
        });
    });
    struct Row {
        int key;
        bool consumed;
        int helps;
    };
    for (const Row& r : {Row{WXK_F9, true, 1}, Row{WXK_F10, false, 1}, Row{WXK_TAB, false, 1}}) {
        ModalScript script;
        if (r.key == WXK_F9)
            script.Then([](wxDialog& d) {
                EXPECT_NE(dynamic_cast<ContextualHelpDialog*>(&d), nullptr);
                d.EndModal(wxID_OK);
            });
        script.Start();
        EXPECT_EQ(SendKey(w, r.key), r.consumed) << r.key;
        Settle();
        EXPECT_EQ(helps, r.helps);
        if (r.key == WXK_F9) {
            EXPECT_TRUE(script.Done());
        }
    }
}

TEST_F(SurveyKeysTest, GoToPageRisesToTheMainWindow)
{
    auto* panel = new wxPanel(Frame());
    auto* inner = new wxPanel(panel);
    int id = 0, value = 0;
    double number = -1;
    bool got = false;
    Frame()->Bind(zelEVT_GOTO_PAGE, [&](ZelEvent& e) {
        id = e.GetId();
        value = e.GetInt();
        number = e.GetDouble();
        got = true;
        e.Skip();
    });
    for (int page : {7028, 7019, 7020}) {
        got = false;
        GoToPage(inner, page);
        Settle();
        ASSERT_TRUE(got) << page;
        EXPECT_EQ(id, 6999);
        EXPECT_EQ(value, page);
        EXPECT_EQ(number, 0.0);
    }
}
