#ifndef KORVALIN_UI_PAGES_MEASURE_USERSELECT_TABLE_H
#define KORVALIN_UI_PAGES_MEASURE_USERSELECT_TABLE_H

// The electrode positions page: the active task's user-selection entries
// (named layouts of the four electrodes A, B, M, N on C1, C2, P1, P2) under a
// row that creates one. Enter makes an entry current and places the spread's
// electrodes there; C deletes an entry; OPT saves the list as a new protocol
// file or clears it. The entries live in the task's protocol in memory: the
// task's own protocol file is never rewritten.

#include "ui/kit/help_dialog.h"
#include "ui/kit/zel_list_view.h"
#include "ui/zel_page.h"

namespace korvalin {

class UserSelectList : public ZelListView {
public:
    UserSelectList(wxWindow* parent, int id);

    void OnItemActivated() override;
    void OnSpecialItemActivated() override;
    void ShowPopupMenu(const wxPoint& position) override { (void)position; }
    void InitColumns() override;
    wxString GetSpecialItemText() override;

    void Reload();
    // Removes entry row (counting from 1) after asking; the spread stays.
    void DeleteRow(long row);
    // Removes every entry; the spread stays.
    void ClearList();
    // Writes the list as the protocol file of that name; true when written.
    bool WriteUserProtocol(const wxString& name);

    int GetNotCurrentImage() const { return notCurrentImage; }
    int GetCurrentImage() const { return currentImage; }

private:
    void OnKeyDown(wxKeyEvent& event);
    void SaveOrClear();

    int notCurrentImage = -1;
    int currentImage = -1;

    wxDECLARE_EVENT_TABLE();
};

class UserSelectTablePage : public ZelPage {
public:
    static constexpr int kWindowId = 7036;

    UserSelectTablePage(wxWindow* category, bool flag = false);

    wxWindow* CreatePageWindow() override;
    void OnEnter() override;
    void OnExit() override;
    void OnAnalysisReady(int value) override;

    static HelpItems GetHelpItems();
    UserSelectList* GetList() const { return m_list; }

private:
    void OnKeyDown(wxKeyEvent& event);

    UserSelectList* m_list = nullptr;

    wxDECLARE_EVENT_TABLE();
};

} // namespace korvalin

#endif
