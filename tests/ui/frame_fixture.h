#ifndef KORVALIN_TESTS_UI_FRAME_FIXTURE_H
#define KORVALIN_TESTS_UI_FRAME_FIXTURE_H

// A probe frame: the test frame with a page manager filling it, categories of
// probe pages, the main window's go-to-page handler (recorded) and the
// navigation requests recorded where they pass the categories.

#include "core/ui_msg_server.h"
#include "core/zel_event.h"
#include "support/log_capture.h"
#include "support/probe_pages.h"
#include "ui/dialog_fixture.h"
#include "ui/main_menu.h"

#include <wx/log.h>
#include <wx/sizer.h>

#include <map>

namespace korvalin::test {

class FrameTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        if (IsSkipped())
            return;
        mgr = new PageMgr(Frame());
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(mgr, 1, wxEXPAND);
        Frame()->SetSizer(sizer);
        Frame()->Bind(zelEVT_GOTO_PAGE, [this](ZelEvent& e) {
            gotos.push_back(e.GetInt());
            mgr->OnGotoPage(e);
        });
    }
    void TearDown() override
    {
        delete MainMenu::GetInstance();
        DialogTest::TearDown();
    }

    // A category of plain probe pages with ids first, first + 1, ...
    CategoryWithTabs* AddCategory(int id, int pages, int first)
    {
        CategoryWithTabs* c = MakeCategory(mgr, id, strid::MEASURE_LABEL, "MEASURE");
        for (int i = 0; i < pages; ++i)
            c->AddPage(new ProbePage(&journal, c, first + i, strid::PROGRESS_LABEL));
        Add(c);
        return c;
    }
    void Add(Category* c)
    {
        c->Bind(zelEVT_PAGEMGR_NAVIGATE, [this](ZelEvent& e) {
            codes.push_back(e.GetInt());
            e.Skip();
        });
        mgr->AddCategory(c);
    }
    // Lays the frame out and shows the first category.
    void Start()
    {
        Frame()->Layout();
        mgr->RefreshLayout();
        mgr->SelectCategory(nullptr);
        Settle();
        journal.clear();
    }
    // The page alone in a category of the probe frame, shown and entered.
    template <class P>
    P* ShowPage(int categoryId, int titleId, const char* icon)
    {
        CategoryWithTabs* c = MakeCategory(mgr, categoryId, titleId, icon);
        auto* p = new P(c);
        c->AddPage(p);
        Add(c);
        Start();
        return p;
    }
    ZelPage* Shown() const
    {
        Category* c = mgr->GetActiveCategory();
        return c ? c->GetActivePage() : nullptr;
    }
    int ShownId() const { return Shown() ? Shown()->GetId() : -1; }
    // The ids of every page in the entered state.
    std::vector<int> Entered() const
    {
        std::vector<int> ids;
        for (Category* c : mgr->GetCategories())
            for (ZelPage* p : c->GetPages())
                if (p->WasEntered())
                    ids.push_back(p->GetId());
        return ids;
    }

    PageMgr* mgr = nullptr;
    Journal journal;
    std::vector<int> gotos;
    std::vector<int> codes;
};

// The probe frame for real pages: no log boxes, and a user-interface event
// handler installed (ui), on which the pages bind their worker notices.
class PageFrameTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        if (IsSkipped())
            return;
        wxLog::EnableLogging(false);
        UIMessageServer::SetEvtHandler(&ui);
    }
    void TearDown() override
    {
        UIMessageServer::SetEvtHandler(nullptr);
        FrameTest::TearDown();
        wxLog::EnableLogging(true);
    }

    wxEvtHandler ui;
};

} // namespace korvalin::test

#endif
