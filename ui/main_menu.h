#ifndef KORVALIN_UI_MAIN_MENU_H
#define KORVALIN_UI_MAIN_MENU_H

// The navigation menu: a modal tree of every category, page and view, through
// which the operator jumps to any page. Alt opens it and closes it again; the
// choice is posted as a go-to-page request that the main window carries out.

#include <wx/dialog.h>
#include <wx/treectrl.h>

namespace korvalin {

class PageMgr;

class MainMenu : public wxDialog {
public:
    // Creates the one instance (parent: the page manager); later calls do nothing.
    static void CreateInstance(PageMgr* parent);
    static MainMenu* GetInstance() { return s_instance; }
    // Opens the menu and posts the choice; while it is open, closes it.
    // Nothing before CreateInstance (a page's Alt before the main window
    // was first shown).
    static void Show();
    static bool IsMenuShown() { return s_isShown; }
    static void RebuildMenu();

    ~MainMenu() override;

    bool AcceptsFocus() const override { return true; }
    bool AcceptsFocusRecursively() const override { return true; }

    void RebuildTree();
    void SelectAndShowActivePage();
    wxTreeCtrl* GetTree() const { return m_tree; }

private:
    explicit MainMenu(PageMgr* parent);

    void FillTree();
    void OnShowEvent(wxShowEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnTreeKeyDown(wxTreeEvent& event);
    void OnItemActivated(wxTreeEvent& event);
    // True when the key was one of the menu's.
    bool HandleKey(const wxKeyEvent& key, bool fromTree);
    void EndWith(int result);
    void ActivateSelection();

    wxTreeCtrl* m_tree = nullptr;
    PageMgr* m_pageMgr;

    static MainMenu* s_instance;
    static bool s_isShown;
};

} // namespace korvalin

#endif
