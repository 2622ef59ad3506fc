/*
 * Lays out the calibration page around a settings list and passes a press of Start to
 * RunReceiverCalibration, which does all the work and shows its own dialogs. The constructor
 * builds the sizer and list first, then binds the button by its id. The measuring callbacks only
 * print to standard output and change nothing on the page.
 */
#include "ui/pages/instrument/rx_calibration_page.h"

#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "measurement/measuremgr.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/pages/instrument/instrument_help.h"
#include "ui/pages/instrument/receiver_calibration_flow.h"

#include <wx/artprov.h>
#include <wx/sizer.h>
#include <wx/statline.h>

#include <cstdio>

namespace korvalin {

namespace {
// Asks MeasureMgr at the moment of printing; the status passed to the callback is not used.
const char* RunningWord()
{
    return MeasureMgr::IsRunning() ? "Running" : "Not Running";
}
} // namespace

RxCalibrationPage::RxCalibrationPage(wxWindow* category)
    : ZelPage(category, kId, strid::CALIBRATION_LABEL,
              wxArtProvider::GetBitmap("zelART_MAIN_MENU_CALIBRATION", "wxART_OTHER_C"),
              wxArtProvider::GetBitmap("zelART_TAB_ICONS_CALIBRATION", "wxART_OTHER_C"), true)
{
    // The call is qualified because virtual dispatch in a constructor does not reach a derived
    // class's override.
    RxCalibrationPage::CreateAndSetPageSizer(true);
    // The button is a descendant of the page, and its command event travels up the window tree to
    // this handler.
    Bind(wxEVT_BUTTON, &RxCalibrationPage::OnStart, this, kStartId);
    BindHelpKey(this, CalibrationHelpItems);
}

void RxCalibrationPage::CreateAndSetPageSizer(bool withLine)
{
    wxASSERT_MSG(!GetSizer(), "A sizer has already been set.");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(4);
    sizer->Add(CreatePageHeaderSizer(), 0, wxEXPAND | wxALL, 0);
    sizer->AddSpacer(4);
    if (withLine)
        sizer->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxLEFT | wxRIGHT, 0);
    sizer->AddSpacer(30);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_list = CreateSettingsList();
    row->Add(m_list, 1, wxEXPAND | wxALL, 0);
    // Proportion 1 gives the list the height left over by the header and the fixed spacers.
    sizer->Add(row, 1, wxEXPAND | wxALL, 0);
    sizer->AddSpacer(20);
    m_pageWindow = m_list;
    SetSizer(sizer);
}

SettingsList* RxCalibrationPage::CreateSettingsList()
{
    auto* list = new SettingsList(this, kListId, 20, 100, 0, 0, 0);
    // The number is not evaluated: the two confirmations guard the save.
    auto* unlock = new NumericSetting(list, kUnlockId, wxT("Unlock calibration function"), -1);
    auto* start = new SettingButton(list, kStartId, GetStr(strid::START), -1, true, true);
    list->SetItems({unlock, start}, 1);
    return list;
}

void RxCalibrationPage::OnEnter()
{
    ZelPage::OnEnter();
    // The button is looked up by id among the page's descendants, as no pointer to it is kept. The
    // check after the assertion covers builds in which assertions are disabled.
    wxWindow* start = FindWindow(kStartId);
    wxASSERT(start);
    if (start)
        start->SetFocus();
}

void RxCalibrationPage::OnExit()
{
    ZelPage::OnExit();
    m_analysisCount = 0;
}

void RxCalibrationPage::OnMeasuringStatusChanged(int)
{
    std::printf("count=%d %s\n", m_analysisCount, RunningWord());
}

void RxCalibrationPage::OnAnalysisReady(int measureId)
{
    std::printf("measureID=%d count=%d %s\n", measureId, m_analysisCount, RunningWord());
}

void RxCalibrationPage::OnStart(wxCommandEvent&)
{
    // The flow's end value is dropped, since the operator has already been told the outcome where
    // a message is due.
    RunReceiverCalibration(this, m_now);
}

} // namespace korvalin
