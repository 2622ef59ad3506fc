// The whole window at the instrument's 640 x 480 in each of the seven
// languages: every one of the 26 pages as the window shows it, the boxes the
// keypad opens on it (its help, its option menu) and the field road's boxes
// that need no task cut no text: no label narrower than its text, no column
// header narrower than its name, no tab outside the strip (and, as in every
// widget test, no sizer flag the library ignores). KORVALIN_WINDOW_SHOTS=<folder>
// also writes every page and box as a picture there, for a person to look at.

#include "tests/ui/main_frame_fixture.h"

#include "tests/ui/grid_labels.h"
#include "ui/pages/measure/editpseudosectionlimitsdlg.h"
#include "ui/pages/measure/start_measure_dlg.h"

#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include <cstdlib>
#include <map>
#include <memory>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// Report lists whose column header is narrower than its name, with the room
// the header's sort picture and margins take.
std::vector<std::string> ClippedListHeaders(wxWindow* top)
{
    std::vector<std::string> out;
    std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
        if (auto* list = wxDynamicCast(w, wxListCtrl); list && list->IsShownOnScreen() && list->InReportView()) {
            wxClientDC dc(list);
            dc.SetFont(list->GetFont());
            for (int c = 0; c < list->GetColumnCount(); ++c) {
                wxListItem item;
                item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH | wxLIST_MASK_IMAGE);
                list->GetColumn(c, item);
                if (item.GetWidth() <= 0)
                    continue;
                int needed = dc.GetTextExtent(item.GetText()).x + 8;
                if (item.GetImage() >= 0)
                    needed += 16 + 4;
                if (needed > item.GetWidth())
                    out.push_back(item.GetText().utf8_string() + " (" + std::to_string(needed) + " in " +
                                  std::to_string(item.GetWidth()) + ")");
            }
        }
        for (wxWindow* child : w->GetChildren())
            walk(child);
    };
    walk(top);
    return out;
}

// Every modal box shown while it lives is checked as it opens and closed
// again, whatever opened it and however late.
class BoxCatcher {
public:
    BoxCatcher() { wxTheApp->Bind(wxEVT_IDLE, &BoxCatcher::OnIdle, this); }
    ~BoxCatcher() { wxTheApp->Unbind(wxEVT_IDLE, &BoxCatcher::OnIdle, this); }
    // Before the next key: a box made later may take the address of one
    // closed before.
    void Expect() { m_closing = nullptr; }
    // Where the boxes' pictures go (a path's beginning), when not empty.
    wxString shots;
    // Titles of the boxes caught, and what each cut.
    std::vector<std::pair<std::string, std::vector<std::string>>> caught;

private:
    void OnIdle(wxIdleEvent& e)
    {
        e.Skip();
        wxDialog* d = ActiveModal();
        if (!d || d == m_closing)
            return;
        m_closing = d;
        caught.emplace_back(d->GetTitle().utf8_string() + " [" + d->GetClassInfo()->GetClassName() + "]",
                            Clipped(d));
        if (!shots.empty())
            SaveScreenshot(d, shots + wxT(".png"));
        d->EndModal(wxID_CANCEL);
    }
    wxDialog* m_closing = nullptr;
};

class WindowLanguagesTest : public InstrumentWindowTest, public ::testing::WithParamInterface<const char*> {
protected:
    std::function<void(PageMgr*)> Pages() override
    {
        // The pages take their texts as they are made.
        SetLanguage(StringToLanguageCode(wxString(GetParam())));
        return InstrumentWindowTest::Pages();
    }

    // Tabs (and the strip's arrows) that do not lie wholly inside the strip,
    // or that lie under the names beside it.
    static std::vector<std::string> TabsOutside(CategoryWithTabs* c)
    {
        std::vector<std::string> out;
        wxPanel* strip = c->GetTopPanel();
        const wxRect inside(wxPoint(0, 0), strip->GetClientSize());
        for (int i = 0; i < CategoryWithTabs::kTabs; ++i) {
            Tab* tab = c->GetTab(i);
            if (!tab || !tab->IsShown() || tab->GetShownPage() < 0)
                continue;
            const wxString name = c->GetPages()[size_t(tab->GetShownPage())]->GetName();
            if (!inside.Contains(tab->GetRect()))
                out.push_back("tab " + name.utf8_string() + " outside the strip");
            for (wxStaticText* label : {c->GetProjectLabel(), c->GetTaskLabel()})
                if (label && label->IsShown() && !label->GetLabel().empty() &&
                    label->GetRect().Intersects(tab->GetRect()))
                    out.push_back("tab " + name.utf8_string() + " under \"" + label->GetLabel().utf8_string() + "\"");
        }
        return out;
    }
};

TEST_P(WindowLanguagesTest, NoTextIsCutOnAnyPageOrTheBoxesItOpens)
{
    const char* shots = std::getenv("KORVALIN_WINDOW_SHOTS");
    m_main->SetSize(640, 480);
    ShowMain();
    m_main->SetSize(640, 480);
    m_main->Layout();
    Settle();
    ASSERT_EQ(m_main->GetSize(), wxSize(640, 480));

    BoxCatcher boxes;
    std::map<std::string, int> boxesSeen;
    int pages = 0;
    for (const CategoryRow& row : MainWindowPages()) {
        for (const PageRow& page : row.pages) {
            SCOPED_TRACE(std::string(GetParam()) + " page " + std::to_string(page.id));
            Send(zelEVT_GOTO_PAGE, page.id);
            ASSERT_TRUE(Until([&] { return Shown() && Shown()->GetId() == page.id && Shown()->IsShownOnScreen(); }));
            // Rows and lists are laid out once the page is in: a text cut
            // for good stays cut.
            Until([&] { return Clipped(m_main).empty(); }, std::chrono::seconds(2));
            ++pages;
            for (const std::string& c : Clipped(m_main))
                ADD_FAILURE() << "cut: " << c;
            for (const std::string& c : ClippedGridLabels(Shown()))
                ADD_FAILURE() << "grid header cut: " << c;
            for (const std::string& c : ClippedListHeaders(Shown()))
                ADD_FAILURE() << "list header cut: " << c;
            if (auto* tabs = dynamic_cast<CategoryWithTabs*>(m_main->GetPageMgr()->GetActiveCategory()))
                for (const std::string& c : TabsOutside(tabs))
                    ADD_FAILURE() << c;
            if (shots) {
                m_main->Refresh();
                Settle();
                SaveScreenshot(m_main, wxString::Format("%s/%s_%d.png", shots, GetParam(), page.id));
            }

            // The page's help and its option menu, as the keypad opens them
            // on the focused control.
            for (const int key : {WXK_F9, WXK_F11}) {
                const size_t before = boxes.caught.size();
                boxes.Expect();
                if (shots)
                    boxes.shots = wxString::Format("%s/%s_%d_%s", shots, GetParam(), page.id,
                                                   key == WXK_F9 ? "help" : "menu");
                // Before the first key the focus may still be outside the page.
                wxWindow* focus = wxWindow::FindFocus();
                bool onPage = false;
                for (wxWindow* w = focus; w && !onPage; w = w->GetParent())
                    onPage = w == Shown();
                // What the focused control leaves goes on to its parents, up
                // to the page, as the toolkit passes a key event on.
                wxWindow* to = onPage ? focus : Shown();
                bool taken = false;
                for (wxWindow* w = to; w && !taken; w = w == Shown() ? nullptr : w->GetParent())
                    taken = SendKey(w, key);
                Settle();
                if (key == WXK_F9 && boxes.caught.size() == before)
                    ADD_FAILURE() << "no help";
                for (size_t i = before; i < boxes.caught.size(); ++i) {
                    ++boxesSeen[key == WXK_F9 ? "help" : "menu"];
                    for (const std::string& c : boxes.caught[i].second)
                        ADD_FAILURE() << boxes.caught[i].first << " cut: " << c;
                }
                ASSERT_TRUE(Until([&] { return ActiveModal() == nullptr; }));
            }
        }
    }
    EXPECT_EQ(pages, 26);

    // The boxes of the field road that need no surveyed task: the start of a
    // measuring and the pseudosection's limits (F11).
    for (const int box : {0, 1}) {
        const size_t before = boxes.caught.size();
        boxes.Expect();
        if (shots)
            boxes.shots = wxString::Format("%s/%s_box%d", shots, GetParam(), box);
        std::unique_ptr<wxDialog> d;
        if (box == 0)
            d = std::make_unique<StartMesaureDialog>(m_main);
        else
            d = std::make_unique<EditPseudosectionLimitsDialog>(m_main, GetStr(strid::PSEUDOSECTION_LIMITS));
        d->ShowModal();
        ASSERT_EQ(boxes.caught.size(), before + 1);
        for (const std::string& c : boxes.caught.back().second)
            ADD_FAILURE() << boxes.caught.back().first << " cut: " << c;
    }

    // The operator's long names beside the tabs leave the tabs whole.
    for (Category* c : m_main->GetPageMgr()->GetCategories()) {
        auto* tabs = dynamic_cast<CategoryWithTabs*>(c);
        if (!tabs)
            continue;
        tabs->GetProjectLabel()->SetLabel(wxT("Kiesgrube Nordfeld Erweiterung 2026"));
        tabs->GetTaskLabel()->SetLabel(wxT("Profil 12 Dipol-Dipol 64 Elektroden"));
        tabs->GetTopPanel()->Layout();
        for (const std::string& t : TabsOutside(tabs))
            ADD_FAILURE() << c->GetName() << ": " << t;
        if (shots) {
            m_main->GetPageMgr()->GotoPage(c->GetPages().back()->GetId());
            Settle();
            SaveScreenshot(m_main, wxString::Format("%s/%s_names_%d.png", shots, GetParam(), c->GetId()));
        }
    }
    // Every page has its help; the menus are the pages' own.
    EXPECT_EQ(boxesSeen["help"], 26);
    EXPECT_GT(boxesSeen["menu"], 0);
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, WindowLanguagesTest, ::testing::ValuesIn(kAllLanguages),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
