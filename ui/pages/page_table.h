#ifndef KORVALIN_UI_PAGES_PAGE_TABLE_H
#define KORVALIN_UI_PAGES_PAGE_TABLE_H

// The main window's four categories and 26 pages, in the order they are built
// and shown. Each page class chooses its own window id and title; the table
// repeats them so that the order can be checked against the pages built.

#include <vector>

class wxWindow;

namespace korvalin {

class PageMgr;
class ZelPage;

using PageFactory = ZelPage* (*)(wxWindow* category);

template <class Page>
ZelPage* MakePage(wxWindow* category)
{
    return new Page(category);
}

struct PageRow {
    int id;
    int titleId;
    // The art ids' suffix: zelART_MAIN_MENU_<icon> and zelART_TAB_ICONS_<icon>.
    const char* icon;
    PageFactory make; // builds the page onto its category
};

struct CategoryRow {
    int id;
    int titleId;
    const char* icon;
    std::vector<PageRow> pages;
};

const std::vector<CategoryRow>& MainWindowPages();

// Builds every category and page once onto mgr, in the table's order.
void BuildMainWindowPages(PageMgr* mgr);

} // namespace korvalin

#endif
