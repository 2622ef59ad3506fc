// The task templates page on real project databases: the Templates project
// made on the first visit, the option menu, a new task of the active project
// from a template, renaming and deleting templates, and what is refused.

#include "core/str_mgr.h"
#include "support/log_capture.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/edittextdlg.h"
#include "ui/opt_menu.h"
#include "ui/pages/projects/templates_page.h"
#include "ui/survey_db_fixture.h"

#include <wx/filename.h>

#include <cstdlib>
#include <fstream>

namespace korvalin::test {
namespace {

// Enter on the menu row of command id.
void ChooseEntry(wxDialog& d, int id)
{
    // An ASSERT leaves just this helper, so the step that called it goes on after a failure; the
    // messages say which entry or dialog was not met.
    auto* menu = dynamic_cast<OptMenu*>(&d);
    ASSERT_NE(menu, nullptr) << "not the option menu: " << d.GetTitle();
    SettingButton* row = menu->FindItem(id);
    ASSERT_NE(row, nullptr) << "no entry " << id;
    // The list gets its focus on the entry's own index before Return is sent, so the key meets the
    // row that FindItem found and not the one focused when the menu opened.
    menu->GetList()->SetFocusTo(row->GetIndex());
    SendKey(row, WXK_RETURN);
}

class TemplatesPageTest : public SurveyDbTest {
protected:
    // Sets the page and list that the other helpers use, so it has to run before any of them. The
    // tests open their project first, since the page is entered here.
    void StartPage()
    {
        page = ShowPage<TemplatesPage>(7018, strid::PROJECTS_LABEL, "PROJECTS");
        list = page->GetList();
    }
    // Enters the page again, which lists the templates anew.
    void Reenter()
    {
        page->OnExit();
        page->OnEnter();
    }
    // The names come in the order of the rows, so comparing them with a vector checks the sorting
    // as well as the content.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (long r = 0; r < list->GetItemCount(); ++r)
            names.push_back(list->GetItemText(r).utf8_string());
        return names;
    }
    // GetFirstSelected gives -1 when no row is selected; the "(none)" text lets a table of cases
    // state that result like any other name.
    std::string SelectedName() const
    {
        const long r = list->GetFirstSelected();
        return r < 0 ? std::string("(none)") : list->GetItemText(r).utf8_string();
    }
    // The search starts before the first row (-1) and gives -1 for an unknown name. Where two
    // templates share a name, the first row is the one found.
    long RowOf(const std::string& name) const
    {
        return list->FindItem(-1, wxString::FromUTF8(name));
    }
    // The template's row selected, then F11 answered by step.
    void MenuOn(const std::string& name, ModalScript::Step step)
    {
        list->SelectRow(RowOf(name));
        ModalScript script;
        // The script must be running before F11 goes out, because the menu it opens is answered
        // while SendKey is still at work. The step is moved in, so it serves for one menu.
        script.Then(std::move(step)).Start();
        SendKey(list, WXK_F11);
        EXPECT_TRUE(script.Done());
        Settle();
    }
    std::string Scalar(Project* p, const std::string& sql)
    {
        return p->GetDB().ExecuteScalar(wxString::FromUTF8(sql)) >= 0
                   ? std::to_string(p->GetDB().ExecuteScalar(wxString::FromUTF8(sql)))
                   : "";
    }
    // Joins the first column of the result rows with commas: two tasks give "Dipole,Wenner", no
    // row gives an empty string. The order is whatever the query asks for.
    std::string Text(Project* p, const std::string& sql)
    {
        wxSQLite3ResultSet rs = p->GetDB().ExecuteQuery(wxString::FromUTF8(sql));
        std::string out;
        while (rs.NextRow())
            out += (out.empty() ? "" : ",") + rs.GetAsString(0).utf8_string();
        return out;
    }

    TemplatesPage* page = nullptr;
    TemplatesList* list = nullptr;
};

TEST_F(TemplatesPageTest, FirstVisitMakesAnEmptyTemplatesProjectAndOffersNoMenu)
{
    UseNewProject("Survey");
    // Checked before the page is shown, so that finding the project file afterwards proves the
    // visit made it.
    EXPECT_FALSE(std::filesystem::exists(projectsDir + "/Templates"));
    StartPage();
    ASSERT_NE(page->GetTemplatesProject(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(projectsDir + "/Templates/project.db"));
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(list->GetColumnCount(), 1);
    EXPECT_EQ(Names(), std::vector<std::string>{});
    // Nothing to offer: an open menu would fail the empty script.
    ModalScript none;
    none.Start();
    SendKey(list, WXK_F11);
    Settle();
    EXPECT_TRUE(none.Done());
    // The same project is kept on the next visit.
    Project* kept = page->GetTemplatesProject();
    Reenter();
    EXPECT_EQ(page->GetTemplatesProject(), kept);
}

TEST_F(TemplatesPageTest, TemplatesAreListedByNameAndTheSelectionFollowsTheTemplate)
{
    UseNewProject("Survey");
    StartPage();
    Project* templates = page->GetTemplatesProject();
    for (const char* name : {"wenner", "Dipole", "Schlumberger"})
        AddTask(templates, name);
    Reenter();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Dipole", "Schlumberger", "wenner"}));
    // Nothing was selected while the list was empty, so the fill put the selection on the first
    // row.
    EXPECT_EQ(SelectedName(), "Dipole");
    // Left reverses the order, Right stays on the one column.
    list->SelectRow(RowOf("Schlumberger"));
    ListKey(list, WXK_LEFT);
    EXPECT_EQ(Names(), (std::vector<std::string>{"wenner", "Schlumberger", "Dipole"}));
    ListKey(list, WXK_RIGHT);
    EXPECT_EQ(list->GetSortColumn(), 0);
    // A refill keeps the template selected, wherever it now sorts.
    list->SelectRow(RowOf("wenner"));
    // This changes just the database; the row shows up after the refill below, which lists the
    // templates although it is given a null project.
    AddTask(templates, "Zeta");
    list->FillFromProject(nullptr);
    // The order is still the reversed one and ignores case. Compared by character code, the small
    // w of "wenner" would rank above the Z of "Zeta" and come first here.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Zeta", "wenner", "Schlumberger", "Dipole"}));
    EXPECT_EQ(SelectedName(), "wenner");
}

TEST_F(TemplatesPageTest, NewFromCopiesTheTemplateIntoTheActiveProjectAndGoesToTheReceiverSettings)
{
    Project* survey = UseNewProject("Survey");
    // The name is taken in the active project beforehand, which forces the first copy of the
    // Dipole template to become Dipole_1.
    AddTask(survey, "Dipole");
    StartPage();
    Project* templates = page->GetTemplatesProject();
    Task wenner;
    // Values set here are looked for in the copy at the end of the test, to show that more than
    // the name was carried over.
    wenner.SetSpreadFile("/xml/line64.xml");
    wenner.SetSpacing(WorldPoint(5, 1, 1));
    ASSERT_GT(templates->InsertTask(wenner, false), 0);
    wenner.SetName("Wenner");
    ASSERT_TRUE(wenner.Rename(templates));
    AddTask(templates, "Dipole");
    Reenter();

    const struct {
        const char* templateName;
        const char* newName; // free in the active project, or with the next number
    } cases[] = {{"Wenner", "Wenner"}, {"Dipole", "Dipole_1"}, {"Dipole", "Dipole_2"}};
    // The cases build on each other and must keep their order: Dipole exists from the start, so
    // the second case makes Dipole_1, and with both names taken the third makes Dipole_2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newName);
        // Emptied for each case, or the wait below would be satisfied by the page change of the
        // case before.
        gotos.clear();
        MenuOn(c.templateName, [&](wxDialog& d) {
            auto* menu = dynamic_cast<OptMenu*>(&d);
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(d.GetTitle(), GetStr(strid::OPT_MENU_TASKS_TITLE));
            EXPECT_EQ(menu->GetItemLabel(TemplatesList::kCmdNewFrom).utf8_string(),
                      std::string("< New from ") + c.templateName + " >");
            // The whole list of ids is compared, so an extra, missing or moved entry fails too.
            EXPECT_EQ(RowIds(&d, menu->GetList()->GetId()),
                      (std::vector<int>{TemplatesList::kCmdNewFrom, TemplatesList::kCmdRename,
                                        TemplatesList::kCmdDelete}));
            ChooseEntry(d, TemplatesList::kCmdNewFrom);
        });
        // The page change may arrive after the menu has closed, so it is waited for instead of
        // being read at once.
        ASSERT_TRUE(Until([&] { return !gotos.empty(); }));
        EXPECT_EQ(gotos, std::vector<int>{7024});
        const std::string id = Text(survey, std::string("SELECT ID FROM Tasks WHERE Name='") + c.newName + "';");
        ASSERT_FALSE(id.empty());
        // Text would join two active tasks as "1,2", so equality also shows that the task made
        // active before has been switched off.
        EXPECT_EQ(Text(survey, "SELECT ID FROM Tasks WHERE Active<>0;"), id);
        ASSERT_FALSE(measureMgr.tasks.empty());
        // The new task must also be the last one in the measuring list; the check for an empty id
        // above keeps stoi from throwing.
        EXPECT_EQ(measureMgr.tasks.back(), std::stoi(id));
    }
    // The template's settings went with it; the templates stay as they were.
    Task copy(survey, std::stoi(Text(survey, "SELECT ID FROM Tasks WHERE Name='Wenner';")));
    // The copy is read back from the survey database by its id, so these values were stored and
    // are not left over from the object filled above.
    EXPECT_EQ(copy.GetSpreadFile(), wxT("/xml/line64.xml"));
    EXPECT_DOUBLE_EQ(copy.GetSpacing().x, 5);
    // Three copies were made, yet the templates project still holds its two tasks under their own
    // names.
    EXPECT_EQ(Text(templates, "SELECT Name FROM Tasks ORDER BY Name;"), "Dipole,Wenner");
}

TEST_F(TemplatesPageTest, NewFromIsRefusedWhileMeasuringAndAFailedCopyIsSaid)
{
    Project* survey = UseNewProject("Survey");
    StartPage();
    AddTask(page->GetTemplatesProject(), "Wenner");
    Reenter();
    measuring.running = true;
    {
        ModalScript script;
        script
            .Then([](wxDialog& d) {
                EXPECT_NE(BoxText(d).Find(GetStr(strid::ERROR_MEASUREMENT_RUNNING_DIALOG_TEXT)), wxNOT_FOUND);
                Choose(d, wxID_OK);
            })
            .Start();
        // The handler is called directly, without the menu, so the refusal is the one dialog the
        // script has to answer. It works on the Wenner row, selected when the page was entered
        // again.
        list->OnAddMenu();
        EXPECT_TRUE(script.Done());
    }
    // Must be cleared before the second half, which would otherwise meet the same refusal and
    // never get as far as the failing insert.
    measuring.running = false;
    EXPECT_EQ(Text(survey, "SELECT COUNT(*) FROM Tasks;"), "0");
    EXPECT_EQ(list->GetItemCount(), 1);

    // A project that cannot take the copy: the operator is told, nothing moves.
    survey->GetDB().ExecuteUpdate("CREATE TRIGGER NoTasks BEFORE INSERT ON Tasks BEGIN SELECT RAISE(ABORT, 'full'); END;");
    gotos.clear();
    {
        ModalScript script;
        script
            .Then([](wxDialog& d) {
                EXPECT_NE(BoxText(d).Find(wxT("No task could be made from the Wenner template")), wxNOT_FOUND);
                Choose(d, wxID_OK);
            })
            .Start();
        {
            // The capture spans just the call that is meant to fail, so log output from the rest
            // of the test is not swallowed.
            test::LogCapture quiet;
            list->OnAddMenu();
        }
        EXPECT_TRUE(script.Done());
    }
    // Lets pending events run first; a page change still in the queue would otherwise escape the
    // check that none was made.
    Settle();
    EXPECT_TRUE(gotos.empty());
    EXPECT_EQ(Text(survey, "SELECT COUNT(*) FROM Tasks;"), "0");
}

TEST_F(TemplatesPageTest, RenameRefusesAnEmptyNameAndTakesADuplicate)
{
    UseNewProject("Survey");
    StartPage();
    Project* templates = page->GetTemplatesProject();
    AddTask(templates, "Dipole");
    AddTask(templates, "Wenner");
    Reenter();

    // Renames the Wenner row through the dialog and expects the warning box only if refused is
    // set. It needs a row named Wenner: the refused call leaves it in place, the accepted one uses
    // it up, so that call has to come last.
    auto rename = [&](const wxString& typed, bool refused) {
        list->SelectRow(RowOf("Wenner"));
        DialogChain chain;
        chain.On(wxT("Edit name"), [typed](wxDialog& d) {
            auto* name = dynamic_cast<TextSetting*>(d.FindWindow(EditTextDialog::kNameId));
            ASSERT_NE(name, nullptr);
            // The field must open with the present name, which shows that the dialog was made for
            // the selected row.
            EXPECT_EQ(name->GetStringValue(), wxT("Wenner"));
            name->SetValue(typed);
            Choose(d, wxID_OK, EditTextDialog::kListId);
        });
        if (refused)
            chain.On(GetStr(strid::TASK_TEMPLATES_LABEL), [](wxDialog& d) {
                EXPECT_NE(BoxText(d).Find(GetStr(strid::TEMPLATE_NAME_EMPTY)), wxNOT_FOUND);
                Choose(d, wxID_OK);
            });
        chain.Start();
        list->OnRename();
        EXPECT_TRUE(chain.Done());
    };
    // Two blanks count as an empty name; neither the database nor the list may change.
    rename(wxT("  "), true);
    EXPECT_EQ(Text(templates, "SELECT Name FROM Tasks ORDER BY Name;"), "Dipole,Wenner");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Dipole", "Wenner"}));

    // A rename may repeat a name, and the text is stored as typed. This differs from a new task
    // made from a template, where a taken name gets a number.
    rename(wxT("Dipole"), false);
    EXPECT_EQ(Text(templates, "SELECT Name FROM Tasks ORDER BY Name;"), "Dipole,Dipole");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Dipole", "Dipole"}));
}

TEST_F(TemplatesPageTest, DeletingTemplatesMovesTheSelectionToTheRowThatTookItsPlace)
{
    UseNewProject("Survey");
    StartPage();
    Project* templates = page->GetTemplatesProject();
    for (const char* name : {"A", "B", "C", "D"})
        AddTask(templates, name);
    Reenter();

    const struct {
        const char* deleted;
        std::vector<std::string> left;
        const char* selected;
    } cases[] = {
        {"B", {"A", "C", "D"}, "C"},  // the middle: the next row
        {"D", {"A", "C"}, "C"},       // the last: the new last row
        {"A", {"C"}, "C"},
        {"C", {}, "(none)"},          // the only one
    };
    // Each case deletes from what the one before left: A B C D, then A C D, A C, C and nothing.
    // The rows of the table can't be reordered or dropped alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deleted);
        list->SelectRow(RowOf(c.deleted));
        ModalScript script;
        script
            .Then([&](wxDialog& d) {
                EXPECT_NE(BoxText(d).Find(wxString::Format("Do you really want do delete the %s template?", c.deleted)),
                          wxNOT_FOUND);
                Choose(d, wxID_YES);
            })
            .Start();
        // Goes through the Delete key, so the key binding, the question and the refill are tested
        // together.
        ListKey(list, WXK_DELETE);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(Names(), c.left);
        EXPECT_EQ(SelectedName(), c.selected);
    }
    EXPECT_EQ(Text(templates, "SELECT COUNT(*) FROM Tasks;"), "0");
}

TEST_F(TemplatesPageTest, AFailedDeleteIsSaidAndKeepsTheRow)
{
    UseNewProject("Survey");
    StartPage();
    Project* templates = page->GetTemplatesProject();
    AddTask(templates, "Wenner");
    // The trigger aborts any DELETE on Tasks, so the confirmed deletion fails in the database
    // itself while reading still works.
    templates->GetDB().ExecuteUpdate(
        "CREATE TRIGGER KeepTasks BEFORE DELETE ON Tasks BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    Reenter();
    list->SelectRow(0);
    DialogChain chain;
    // Two dialogs are expected in turn: the question, answered with Yes, and then the error box
    // that names the template.
    chain.On(GetStr(strid::CONFIRM_DELETE_TEMPLATE_DIALOG_TITLE), [](wxDialog& d) { Choose(d, wxID_YES); })
        .On(GetStr(strid::ERROR_DELETE_TEMPLATE_DIALOG_TITLE),
            [](wxDialog& d) {
                EXPECT_NE(BoxText(d).Find(wxT("Error when deleting Wenner template")), wxNOT_FOUND);
                Choose(d, wxID_OK);
            })
        .Start();
    {
        test::LogCapture quiet;
        list->OnDelete();
    }
    EXPECT_TRUE(chain.Done());
    EXPECT_EQ(Names(), std::vector<std::string>{"Wenner"});
}

TEST_F(TemplatesPageTest, ACardThatCannotHoldTheTemplatesGivesAnEmptyPage)
{
    // Survey is made while the projects folder is still usable; after the path is changed below,
    // no project could be created.
    UseNewProject("Survey");
    // The projects folder lies below a file: nothing can be made there.
    std::ofstream(m_dir + "/blocked") << "x";
    WriteConfigText("/Projects/DirectoryPath", wxString::FromUTF8(m_dir + "/blocked/projects"));
    // Paths already worked out are dropped, so that the next use reads the folder just written to
    // the configuration. It has to come before the page is shown.
    Project::ForgetKeptPaths();
    {
        test::LogCapture quiet;
        StartPage();
    }
    EXPECT_EQ(page->GetTemplatesProject(), nullptr);
    EXPECT_EQ(list->GetItemCount(), 0);
    // With no steps in the script, a dialog from any of the calls below would fail the test. The
    // handlers are called directly because F11 offers no menu through which to reach them, and
    // each must cope with a null templates project.
    ModalScript none;
    none.Start();
    SendKey(list, WXK_F11);
    list->OnAddMenu();
    list->OnRename();
    list->OnDelete();
    page->DoOnNewTask();
    Settle();
    EXPECT_TRUE(none.Done());
}

TEST_F(TemplatesPageTest, FitsTheScreenInEveryLanguage)
{
    UseNewProject("Survey");
    StartPage();
    AddTask(page->GetTemplatesProject(), "Wenner long-offset sounding");
    AddTask(page->GetTemplatesProject(), "Dipole-dipole 4x16");
    Reenter();
    // Null unless the variable is set; the pictures are then skipped and just the layout checks
    // run.
    const char* probe = std::getenv("KORVALIN_PROBE_DIR");
    for (const char* lang : kAllLanguages) {
        SCOPED_TRACE(lang);
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));
        // The page stays open across the languages, so its header has to be renewed after each
        // switch, and events must settle before the clipping is measured.
        page->UpdatePageHeaderLabel();
        Settle();
        EXPECT_EQ(Clipped(page), std::vector<std::string>{});
        if (probe)
            SaveScreenshot(Frame(), wxString::Format("%s/templates_%s.png", probe, lang));
        list->SelectRow(0);
        ModalScript script;
        script
            .Then([&](wxDialog& d) {
                EXPECT_EQ(Clipped(&d), std::vector<std::string>{});
                if (probe)
                    SaveScreenshot(&d, wxString::Format("%s/templates_menu_%s.png", probe, lang));
                // Escape closes the menu without running an entry, so both templates are still
                // there for the next language.
                SendKey(&d, WXK_ESCAPE);
            })
            .Start();
        SendKey(list, WXK_F11);
        EXPECT_TRUE(script.Done());
        // The two new messages.
        for (int id : {strid::TEMPLATE_NEW_FROM_FAILED, strid::TEMPLATE_NAME_EMPTY}) {
            ModalScript box;
            box.Then([&](wxDialog& d) {
                   EXPECT_EQ(Clipped(&d), std::vector<std::string>{});
                   Choose(d, wxID_OK);
               })
                .Start();
            // Both messages get the same two arguments, with a long template name to make the text
            // wide. The box is answered by the script started before it.
            ShowWarningBox(Frame(), id, strid::TASK_TEMPLATES_LABEL, wxT("name"), wxT("Wenner long-offset sounding"));
            EXPECT_TRUE(box.Done());
        }
    }
}

} // namespace
} // namespace korvalin::test
