/*
 * Puts a bold info line above the action and log list and keeps both in step with the instrument.
 * Construction builds the two widgets but leaves the info line empty; entering the page or an
 * event hook fills it. Each hook reloads the list, refreshes the info line, or does both. The info
 * text is composed from the active task, its station and the spread while the instrument lock is
 * held, and is put on screen after the lock is released.
 */
#include "ui/pages/measure/progress_page.h"

#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "measurement/measure.h"
#include "measurement/spread.h"
#include "measurement/xml_protocol.h"
#include "storage/project.h"
#include "storage/task.h"
#include "ui/kit/art_ids.h"
#include "ui/pages/measure/progress_list.h"

#include <wx/artprov.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <algorithm>
#include <set>

namespace korvalin {

ProgressPage::ProgressPage(wxWindow* category)
    : ZelPage(category, kProgressPageId, strid::PROGRESS_LABEL,
              wxArtProvider::GetBitmap(zelART_MAIN_MENU_PROGRESS, wxART_OTHER),
              wxArtProvider::GetBitmap(zelART_TAB_ICONS_PROGRESS, wxART_OTHER), true)
{
    CreateAndSetPageSizer(false);
}

// Meant to run once per page: a second call would create another info panel and another list as
// children of the same window.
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
    // Proportion 1 gives the list all height left over; the header and the info panel keep their
    // own.
    sizer->Add(m_pageWindow, 1, wxEXPAND);
    SetSizer(sizer);
}

// Sets m_progressList, which the hooks below rely on. The page, as wx parent, destroys the list.
wxWindow* ProgressPage::CreatePageWindow()
{
    m_progressList = new ProgressList(this);
    return m_progressList;
}

void ProgressPage::DoOnNewTask()
{
    // A hidden page skips the work, since OnEnter refreshes both parts when it is next entered.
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
    // The info line shows nothing that depends on the emergency stop, so only the list is
    // reloaded.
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

namespace {

// The cables the task's protocol measures on, its datapoints done or not:
// the spread's own label names only the cables with uses still to come, which
// leaves the line empty once a run is done and after a restart.
wxString CablesInUse(Task& task, Spread& spread)
{
    auto* protocol = dynamic_cast<XMLProtocol*>(task.GetProtocol());
    // Also taken when the task has no protocol, as the cast of a null pointer gives null.
    if (!protocol)
        return spread.GetLabel();
    std::set<int> used;
    for (const auto& measure : protocol->GetMeasures())
        for (const ChannelSetup& setup : measure->setups) {
            used.insert(setup.dipole.firstElectrodeId);
            used.insert(setup.dipole.secondElectrodeId);
        }
    // Id 0 stands for whichever remote electrode serves in the role.
    if (used.count(0))
        for (int role = USAGE_A; role <= USAGE_N; ++role)
            if (Electrode* remote = spread.FindElectrode(ElectrodeRef{0, role}))
                used.insert(remote->GetItemId());
    wxString label;
    for (SpreadItem* child : spread.GetChildren()) {
        auto* cable = dynamic_cast<Cable*>(child);
        if (!cable)
            continue;
        const auto& items = cable->GetChildren();
        // One used electrode that is not excluded is enough to list the cable; if all its used
        // electrodes are excluded, it is left out.
        const bool inUse = std::any_of(items.begin(), items.end(), [&used](SpreadItem* item) {
            auto* e = dynamic_cast<Electrode*>(item);
            return e && used.count(e->GetItemId()) && !e->IsExcluded(true);
        });
        if (inUse)
            label << cable->GetName() << wxT(" ");
    }
    return label;
}

} // namespace

// Reads the instrument, task and spread through plain pointers, so the caller must hold the
// instrument lock. Each lookup is made only if the one before it succeeded.
wxString ProgressPage::SpreadInfoText()
{
    Instrument* ins = Instrument::Find();
    Project* project = ins ? ins->GetProject() : nullptr;
    Task* task = project ? ins->GetTask() : nullptr;
    auto* spread = task ? dynamic_cast<Spread*>(ins->GetSpread()) : nullptr;
    if (!spread)
        return wxT("No spread info");
    wxString text;
    // Without a station the text is just the cable line.
    if (task->GetLastStationID(false) > 0) {
        if (IStation* station = task->GetStation()) {
            const GridPoint pos = station->GetPosition();
            const WorldPoint wp = task->GridToWorld(pos);
            GridPoint min, max;
            spread->GetExtent(min, max);
            // The extent is relative to the station, so the position is added before the
            // conversion to world coordinates: with pos.x 20 and an extent of 0 to 80, the corners
            // lie at x 20 and 100.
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
    text << GetStr(strid::CABLES_IN_USE) << wxT(": ") << CablesInUse(*task, *spread);
    return text;
}

void ProgressPage::UpdateSpreadInfo()
{
    if (!m_SpreadInfo)
        return;
    wxString text;
    {
        // The block ends the lock before the label and layout work, so the instrument is not held
        // up by drawing.
        InstrumentLocker lock(__FILE__, __LINE__);
        text = SpreadInfoText();
    }
    m_SpreadInfo->SetLabel(text);
    // Wrap works by putting line breaks into the current label, so it must be repeated after each
    // SetLabel. Layout follows because the number of lines may have changed.
    m_SpreadInfo->Wrap(630);
    Layout();
}

} // namespace korvalin
