#ifndef KORVALIN_UI_PAGES_PROJECTS_WELCOME_PAGE_H
#define KORVALIN_UI_PAGES_PROJECTS_WELCOME_PAGE_H

// The first screen after start-up: the product line, the instrument's
// identity (serial number, software, channels, transmitter, wired and tunnel
// addresses) and the "Recent Activities" rows that lead to the current
// task's progress page, the task list or the project list.

#include "ui/kit/help_dialog.h"
#include "ui/zel_page.h"

namespace korvalin {

class InterfaceQueries;
class SettingsList;

class WelcomePage : public ZelPage {
public:
    static constexpr int kId = 7017;
    static constexpr int kWelcomeTextId = 8592;
    static constexpr int kOptionsListId = 8595;
    static constexpr int kProjectListRowId = 8597;
    static constexpr int kRecentListId = 8598;
    static constexpr int kNoTaskRowId = 8599;
    static constexpr int kFirstTaskRowId = 8600;
    static constexpr int kLastTaskRowId = 8610;
    static constexpr int kSerialNumberId = 8611;
    static constexpr int kSoftwareVersionId = 8612;
    static constexpr int kChannelsId = 8613;
    static constexpr int kTransmitterId = 8614;
    static constexpr int kEth0Id = 8615;
    static constexpr int kTun0Id = 8616;

    // queries: not owned; null asks the kernel.
    explicit WelcomePage(wxWindow* category, InterfaceQueries* queries = nullptr);

    void CreateAndSetPageSizer(bool withLine) override;
    void DoOnNewProject() override;
    void DoOnNewTask() override;
    void OnEnter() override;
    void OnExit() override;
    void OnNetworkStatusChange() override;

    void GetInstrumentInfo();
    void FillRecentTasksList();
    static HelpItems GetHelpItems(int rowIndex);
    void FocusTopButton();
    void FocusBottomButton();

    SettingsList* GetRecentList() const { return m_recentList; }
    // The info line with this window id.
    wxString InfoLine(int id) const;

private:
    void RefreshInfoAndRows();
    // The rows (and with withInfo the info lines) again, the keyboard focus
    // left where it was unless it was on an old row.
    void RefreshKeepingFocus(bool withInfo);
    void OnRowPressed(wxCommandEvent& event);

    SettingsList* m_recentList = nullptr;
    InterfaceQueries* m_queries;
};

} // namespace korvalin

#endif
