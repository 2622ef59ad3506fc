// The electrode positions, results and pseudosection pages and their
// dialogs in every language: on the 640 x 480 screen with no text cut.

#include "tests/ui/grid_labels.h"
#include "tests/ui/measure_pages_fixture.h"

#include "ui/kit/dialogs.h"
#include "ui/pages/measure/editpseudosectionlimitsdlg.h"
#include "ui/pages/measure/result_page.h"
#include "ui/pages/measure/result_pseudo.h"
#include "ui/pages/measure/userselect_dialogs.h"
#include "ui/pages/measure/userselect_table.h"

#include <cstdlib>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// Holds the two checks the test runs on pages and dialogs alike. LookAtDialog goes through Look,
// so a rule added to Look applies to both kinds of window.
class MeasurePagesLanguagesTest : public MeasurePageTest {
protected:
    // The window is shown and settled first, since the checks read the sizes the layout gave it.
    // Findings are reported with ADD_FAILURE, which does not stop the test, so one run lists the
    // cut texts of all languages.
    void Look(const std::string& lang, const std::string& name, wxWindow* w)
    {
        SCOPED_TRACE(lang + " " + name);
        w->Show();
        Settle();
        for (const std::string& c : Clipped(w))
            ADD_FAILURE() << "clipped: " << c;
        for (const std::string& c : ClippedGridLabels(w))
            ADD_FAILURE() << "column header cut: " << c;
        for (const std::string& c : ColumnsPastRightEdge(w))
            ADD_FAILURE() << "columns past the right edge: " << c;
        if (const char* shots = std::getenv("KORVALIN_DIALOG_SHOTS"))
            SaveScreenshot(w, wxString::FromUTF8(std::string(shots) + "/" + lang + "_" + name + ".png"));
    }
    void LookAtDialog(const std::string& lang, const std::string& name, wxDialog& d)
    {
        EXPECT_LE(d.GetSize().x, 640) << lang << " " << name;
        EXPECT_LE(d.GetSize().y, 480) << lang << " " << name;
        // Brings the values the caller set in the dialog's members into its controls, so that the
        // texts are measured with real content instead of empty fields.
        d.TransferDataToWindow();
        Look(lang, name, &d);
        d.Hide();
    }
};

} // namespace

TEST_F(MeasurePagesLanguagesTest, PagesAndDialogsFitTheScreenInEveryLanguage)
{
    ASSERT_EQ(MakeTask("ves_terminals.xml", "ves_schlumberger.xml"), "");
    Task* task = nullptr;
    {
        // The lock covers only the fetching of the pointer. It is released at the end of this
        // block, before a window is built.
        InstrumentLocker lock(__FILE__, __LINE__);
        task = Instrument::Get().GetTask();
    }
    for (const char* lang : kAllLanguages) {
        // The language is set before this pass creates its windows, so that texts fetched in a
        // constructor are already in it.
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));
        // The pages as the main window lays them out below its header.
        auto* holder = new wxPanel(Frame(), wxID_ANY, wxPoint(0, 0), wxSize(640, 420));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        holder->SetSizer(sizer);
        // The pages are children of holder, which deletes them when it is destroyed below.
        ZelPage* pages[] = {new UserSelectTablePage(holder), new ResultPage(holder), new RESPseudoPage(holder)};
        const char* names[] = {"electrode_positions", "results", "pseudosection"};
        for (int i = 0; i < 3; ++i) {
            for (ZelPage* p : pages)
                p->Hide();
            // Clear without an argument only detaches the page of the previous round. Deleting it
            // here would leave a dangling pointer in pages.
            sizer->Clear();
            sizer->Add(pages[i], 1, wxEXPAND);
            pages[i]->Show();
            holder->Layout();
            pages[i]->OnEnter();
            Look(lang, names[i], pages[i]);
            pages[i]->OnExit();
        }
        holder->Destroy();

        MoveElectrodeDialog move(Frame(), task);
        LookAtDialog(lang, "create_position", move);
        RemoveElectrodeDialog remove(Frame(), wxT("A: -100.00 B: R M: -10.00 N: R"));
        LookAtDialog(lang, "remove_position", remove);
        SaveDialog save(Frame());
        save.m_fileName = wxT("Line 1");
        LookAtDialog(lang, "save_positions", save);
        EditPseudosectionLimitsDialog limits(Frame(), GetStr(strid::PSEUDOSECTION_LIMITS));
        // The limits lie far apart, 0.01 and 1000000, so that the fields are measured with a
        // fraction and with a long number.
        limits.m_minValue = 0.01;
        limits.m_maxValue = 1e6;
        LookAtDialog(lang, "pseudosection_limits", limits);

        const wxString messages[] = {
            FormatStr(strid::FILE_EXISTS_OVERWRITE_XX, wxT("name"), wxT("Line 1")),
            FormatStr(strid::PROTOCOL_NAME_REFUSED_XX, wxT("name"), wxT("ves_terminals")),
            FormatStr(strid::PROTOCOL_WRITE_FAILED_XX, wxT("error"),
                      wxT("/home/root/xml/Line 1.xml.new: cannot write file: No space left on device")),
        };
        for (size_t m = 0; m < 3; ++m) {
            // The width is held at 300 and the height left to the box, so a longer translation
            // makes it taller. LookAtDialog then checks that it stays within 480.
            ZelDialog box(Frame(), messages[m], GetStr(strid::FILE_EXISTS_TITLE), wxYES | wxNO | wxICON_QUESTION,
                          wxDefaultPosition, wxSize(300, -1));
            LookAtDialog(lang, "message" + std::to_string(m), box);
        }
    }
}
