/*
 * Shows the pages as a tree in a modal dialog and asks the page manager's window for the page
 * whose item was chosen. One instance is built ahead and stays hidden between uses; the static
 * Show runs it and takes the chosen id from the modal result, with wxID_CANCEL meaning no change.
 * Keys reach HandleKey from the dialog or from the tree, and each way out goes through EndWith.
 * The tree is refilled only by a rebuild, while every showing selects the active page afresh.
 */
#include "ui/main_menu.h"

#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/help_dialog.h"
#include "ui/page_mgr.h"
#include "ui/zel_page.h"

#include <wx/artprov.h>
#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/sizer.h>

namespace korvalin {

MainMenu* MainMenu::s_instance = nullptr;
bool MainMenu::s_isShown = false;

namespace {

wxImageList* NewItemImages()
{
    return new wxImageList(32, 32, true);
}

const HelpItems& MenuHelp()
{
    static const HelpItems items = {
        {"Navigation Menu",
         "Use this for direct access to any tab within the four main menu pages.\nThe menu pages are as follows:", ""},
        {"Projects", "File management tabs.", ""},
        {"Settings", "Tabs for configuring the measurement parameters.", ""},
        {"Measure", "Data collection and results tabs.", ""},
        {"Instrument", "Administrative tools and instrument status information.", ""},
        {"TIP", "Use the right arrow key to see individual tabs beneath the other pages.", ""},
    };
    return items;
}

} // namespace

void MainMenu::CreateInstance(PageMgr* parent)
{
    // Later calls keep the existing menu and ignore their parent argument.
    if (!s_instance)
        s_instance = new MainMenu(parent);
}

MainMenu::MainMenu(PageMgr* parent)
    : wxDialog(parent, wxID_ANY, GetStr(strid::MAIN_MENU_TITLE), wxDefaultPosition, wxSize(408, 480)),
      m_pageMgr(parent)
{
    SetMinSize(wxSize(408, 480));
    m_tree = new wxTreeCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_HIDE_ROOT | wxTR_FULL_ROW_HIGHLIGHT);
    m_tree->SetFont(wxFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("DejaVu")));
    m_tree->SetBackgroundColour(wxColour(79, 129, 189));
    m_tree->SetForegroundColour(*wxWHITE);
    m_tree->SetOwnBackgroundColour(wxColour(79, 129, 189));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_tree, 1, wxEXPAND);
    SetSizer(sizer);

    auto* buttons = new wxImageList(22, 22, true);
    const wxBitmap right = wxArtProvider::GetBitmap(zelART_MISC_TREE_ARROW_RIGHT, wxT("wxART_OTHER_C"));
    const wxBitmap down = wxArtProvider::GetBitmap(zelART_MISC_TREE_ARROW_DOWN, wxT("wxART_OTHER_C"));
    // The tree control expects four button images in the order closed, closed and selected, open,
    // open and selected. Each arrow is added twice because selection does not change it.
    buttons->Add(right);
    buttons->Add(right);
    buttons->Add(down);
    buttons->Add(down);
    m_tree->AssignButtonsImageList(buttons);

    // Needs both the tree and m_pageMgr, which supplies the items.
    FillTree();

    Bind(wxEVT_SHOW, &MainMenu::OnShowEvent, this);
    Bind(wxEVT_KEY_DOWN, &MainMenu::OnKeyDown, this);
    m_tree->Bind(wxEVT_TREE_KEY_DOWN, &MainMenu::OnTreeKeyDown, this);
    m_tree->Bind(wxEVT_TREE_ITEM_ACTIVATED, &MainMenu::OnItemActivated, this);
    m_tree->Bind(wxEVT_TREE_SEL_CHANGING, [](wxTreeEvent& e) { e.Skip(); });
    m_tree->Bind(wxEVT_TREE_SEL_CHANGED, [](wxTreeEvent& e) { e.Skip(); });
    // The class's own Show takes no argument and hides the inherited one, so the base must be
    // named here.
    wxDialog::Show(false);
}

MainMenu::~MainMenu()
{
    // Clearing the pointer lets the static functions see that the menu is gone and lets
    // CreateInstance build another.
    if (s_instance == this) {
        s_instance = nullptr;
        s_isShown = false;
    }
}

void MainMenu::FillTree()
{
    // Each fill needs a new list: AssignImageList gives it to the tree, which deletes the one
    // assigned before.
    wxImageList* images = NewItemImages();
    const wxTreeItemId root = m_tree->AddRoot(wxT("Root"));
    const wxTreeItemId active = m_pageMgr->PopulateTreeView(m_tree, root, images);
    m_tree->AssignImageList(images);
    if (active.IsOk()) {
        m_tree->SelectItem(active);
        m_tree->EnsureVisible(active);
    }
    SetTmpDefaultItem(m_tree);
    m_tree->SetFocus();
}

void MainMenu::RebuildTree()
{
    wxLogDebug("Rebuild menu tree");
    // Deletes the items along with their data, so item ids from the previous fill must not be used
    // afterwards.
    m_tree->DeleteAllItems();
    FillTree();
}

void MainMenu::RebuildMenu()
{
    if (s_instance)
        s_instance->RebuildTree();
}

void MainMenu::SelectAndShowActivePage()
{
    m_tree->UnselectAll();
    const wxTreeItemId root = m_tree->GetRootItem();
    if (root.IsOk()) {
        wxTreeItemIdValue cookie;
        // Closes the branches left open by the last use. This has to precede the selection below,
        // where EnsureVisible opens just the branch that holds the active page.
        for (wxTreeItemId c = m_tree->GetFirstChild(root, cookie); c.IsOk(); c = m_tree->GetNextChild(root, cookie))
            m_tree->CollapseAllChildren(c);
    }
    // Without an active category the id stays invalid and nothing is selected.
    const wxTreeItemId active = m_pageMgr->GetActiveCategory() ? m_pageMgr->GetActiveTreeItemId() : wxTreeItemId();
    if (active.IsOk()) {
        m_tree->SelectItem(active);
        m_tree->EnsureVisible(active);
    }
    SetFocus();
}

void MainMenu::Show()
{
    if (!s_instance)
        return;
    // A second call while the menu is up closes it. The first call, still waiting in ShowModal,
    // then gets wxID_CANCEL and changes no page.
    if (s_isShown) {
        s_instance->EndWith(wxID_CANCEL);
        return;
    }
    s_isShown = true;
    const int result = s_instance->ShowModal();
    s_isShown = false;
    // Page ids share their number range with this value, so a page with the id wxID_CANCEL could
    // not be opened from the menu.
    if (result == wxID_CANCEL)
        return;
    // Reached after ShowModal has returned, so the menu is already closed when the page change is
    // requested.
    PostGotoPage(s_instance->m_pageMgr, result);
}

void MainMenu::EndWith(int result)
{
    s_isShown = false;
    // EndModal is valid only inside a modal loop; outside one just the flag is cleared.
    if (IsModal())
        EndModal(result);
}

void MainMenu::OnShowEvent(wxShowEvent& event)
{
    if (event.IsShown())
        SelectAndShowActivePage();
}

void MainMenu::ActivateSelection()
{
    // Stays the result when nothing is selected or the item's data is no PageMgrRef, so Enter on
    // such an item closes the menu without a page change.
    int result = wxID_CANCEL;
    const wxTreeItemId item = m_tree->GetSelection();
    if (item.IsOk())
        if (auto* ref = dynamic_cast<PageMgrRef*>(m_tree->GetItemData(item)))
            result = ref->GetId();
    EndWith(result);
}

void MainMenu::OnItemActivated(wxTreeEvent&)
{
    ActivateSelection();
}

// Returns true when the key is used up; on false both callers skip the event so that default
// handling follows.
bool MainMenu::HandleKey(const wxKeyEvent& key, bool fromTree)
{
    switch (key.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        ActivateSelection();
        return true;
    case WXK_ESCAPE:
    case kKeyCancel:
    case WXK_ALT:
        // The menu is ended, yet the key still counts as unused and travels on.
        EndWith(wxID_CANCEL);
        return false;
    case WXK_LEFT: {
        wxLogDebug("MainMenu LEFT key");
        // Collapses the selected item here and then leaves the key to the tree's own handling as
        // well.
        const wxTreeItemId item = m_tree->GetSelection();
        if (item.IsOk())
            m_tree->Collapse(item);
        return false;
    }
    case kKeyF9:
        // Help opens only for the key reported by the tree; from the dialog the same key is passed
        // on.
        if (fromTree) {
            ContextualHelpDialog help(this, MenuHelp());
            help.ShowModal();
            return true;
        }
        return false;
    default:
        return false;
    }
}

void MainMenu::OnKeyDown(wxKeyEvent& event)
{
    if (!HandleKey(event, false))
        event.Skip();
}

void MainMenu::OnTreeKeyDown(wxTreeEvent& event)
{
    if (!HandleKey(event.GetKeyEvent(), true))
        event.Skip();
}

} // namespace korvalin
