#include "ui/pages/measure/progress_page.h"

#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "measurement/spread.h"
#include "storage/project.h"
#include "storage/task.h"
#include "ui/kit/art_ids.h"
#include "ui/pages/measure/progress_list.h"

#include <wx/artprov.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

namespace korvalin {

ProgressPage::ProgressPage(wxWindow* category)
    : ZelPage(category, kProgressPageId, strid::PROGRESS_LABEL,
              wxArtProvider::GetBitmap(zelART_MAIN_MENU_PROGRESS, wxART_OTHER),
              wxArtProvider::GetBitmap(zelART_TAB_ICONS_PROGRESS, wxART_OTHER), true)
{
    CreateAndSetPageSizer(false);
}

void ProgressPage::CreateAndSetPageSizer(bool withLine)
{
    wxASSERT_MSG(!GetSizer(), "A sizer has already been set.");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(4);
    sizer->Add(CreatePageHeaderSizer(), 0, wxEXPAND, 0);
    sizer->AddSpacer(4);
    if (withLine)
        sizer->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxLEFT | wxRIGHT);

    auto* info = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    info->SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("DejaVu")));
    info->SetMinSize(wxSize(-1, 56));
    info->SetBackgroundColour(wxColour(239, 235, 231));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->SetMinSize(wxSize(-1, 52));
    m_SpreadInfo = new wxStaticText(info, kSpreadInfoId, wxString());
    row->Add(m_SpreadInfo, 0, wxEXPAND);
    m_SpreadInfo->Wrap(630);
    info->SetSizer(row);
    sizer->Add(info, 0, wxEXPAND);

    m_pageWindow = CreatePageWindow();
    sizer->Add(m_pageWindow, 1, wxEXPAND);
    SetSizer(sizer);
}

wxWindow* ProgressPage::CreatePageWindow()
{
    m_progressList = new ProgressList(this);
    return m_progressList;
}

void ProgressPage::DoOnNewTask()
{
    if (!IsShownOnScreen())
        return;
    m_progressList->LoadAndFocus();
    UpdateSpreadInfo();
}

void ProgressPage::OnEnter()
{
    ZelPage::OnEnter();
    UpdateSpreadInfo();
    m_progressList->LoadAndFocus();
}

void ProgressPage::OnMeasuringStatusChanged(int /*status*/)
{
    wxASSERT_MSG(m_progressList, "m_progressList");
    m_progressList->OnMeasuringStatusChanged();
    UpdateSpreadInfo();
}

void ProgressPage::OnEmergencyStopStatus(bool /*active*/)
{
    wxASSERT_MSG(m_progressList, "m_progressList");
    m_progressList->OnEmergencyStopStatus();
}

void ProgressPage::OnMeasuringLogAdded()
{
    wxASSERT_MSG(m_progressList, "m_progressList");
    m_progressList->OnMeasuringLogAdded();
    UpdateSpreadInfo();
}

void ProgressPage::OnAnalysisReady(int /*value*/)
{
    wxLogDebug("ProgressPage::OnAnalysisReady");
    UpdateSpreadInfo();
}

wxString ProgressPage::SpreadInfoText()
{
    Instrument* ins = Instrument::Find();
    Project* project = ins ? ins->GetProject() : nullptr;
    Task* task = project ? ins->GetTask() : nullptr;
    auto* spread = task ? dynamic_cast<Spread*>(ins->GetSpread()) : nullptr;
    if (!spread)
        return wxT("No spread info");
    wxString text;
    if (task->GetLastStationID(false) > 0) {
        if (IStation* station = task->GetStation()) {
            const GridPoint pos = station->GetPosition();
            const WorldPoint wp = task->GridToWorld(pos);
            GridPoint min, max;
            spread->GetExtent(min, max);
            const WorldPoint wpmin = task->GridToWorld(GridPoint(min.x + pos.x, min.y + pos.y, min.z + pos.z));
            const WorldPoint wpmax = task->GridToWorld(GridPoint(max.x + pos.x, max.y + pos.y, max.z + pos.z));
            wxString line = GetStr(strid::STATION_AT_SPREAD_EXTENT);
            line.Replace(wxT("[pos]"), wxString::FromUTF8(pos.ToString()));
            line.Replace(wxT("[wpmin]"), wxString::FromUTF8(wpmin.ToString()));
            line.Replace(wxT("[wpmax]"), wxString::FromUTF8(wpmax.ToString()));
            line.Replace(wxT("[wp]"), wxString::FromUTF8(wp.ToString()));
            text << line << wxT("\n");
        }
    }
    text << GetStr(strid::CABLES_IN_USE) << wxT(": ") << spread->GetLabel();
    return text;
}

void ProgressPage::UpdateSpreadInfo()
{
    if (!m_SpreadInfo)
        return;
    wxString text;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        text = SpreadInfoText();
    }
    m_SpreadInfo->SetLabel(text);
    m_SpreadInfo->Wrap(630);
    Layout();
}

} // namespace korvalin
