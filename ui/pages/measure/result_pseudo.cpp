#include "ui/pages/measure/result_pseudo.h"

#include "core/config.h"
#include "core/config_keys.h"
#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "results/cpseudodiagram.h"
#include "results/pseudo_canvas.h"
#include "storage/database.h"
#include "storage/project.h"
#include "storage/task.h"
#include "ui/main_menu.h"
#include "ui/pages/measure/editpseudosectionlimitsdlg.h"
#include "ui/pages/measure/fit_labels.h"
#include "ui/measuring_calls.h"

#include <wx/artprov.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <utility>

namespace korvalin {

namespace {

wxBitmap Art(const char* id)
{
    return wxArtProvider::GetBitmap(id, "wxART_OTHER_C");
}

double AtLeastLowest(double v)
{
    return v > RESPseudoPage::kLowestLimit ? v : RESPseudoPage::kLowestLimit;
}

} // namespace

RESPseudoPage::RESPseudoPage(wxWindow* category)
    : ZelPage(category, kWindowId, strid::PSEUDO_SECTION_LABEL, Art("zelART_MAIN_MENU_RES_PSEUDO"),
              Art("zelART_TAB_ICONS_RES_PSEUDO"), true)
{
    CreateAndSetPageSizer(true);
    wxASSERT(GetSizer());
    // Bound after the page base's handler, so these keys come here first:
    // Shift with Left or Right steps a limit here, it does not change views.
    Bind(wxEVT_KEY_DOWN, &RESPseudoPage::OnKeyDown, this);
    Bind(wxEVT_ACTIVATE, [](wxActivateEvent& e) {
        wxLogDebug("RESPseudoPage::OnActivate");
        e.Skip();
    });
    Bind(wxEVT_SHOW, [](wxShowEvent&) {});
}

RESPseudoPage::~RESPseudoPage()
{
    if (m_canvas)
        m_canvas->SetContext(nullptr);
    delete m_context;
}

wxWindow* RESPseudoPage::CreatePageWindow()
{
    wxLogDebug("RESPseudoPage::createPageWindow");
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    panel->SetBackgroundColour(*wxWHITE);
    auto* box = new wxBoxSizer(wxVERTICAL);
    auto* hints = new wxBoxSizer(wxHORIZONTAL);
    hints->Add(new wxStaticBitmap(panel, wxID_ANY, Art("zelART_MISC_ARROW_LEFT_RIGHT_16x16")), 0,
               wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxTOP, 4);
    hints->Add(new wxStaticText(panel, wxID_ANY, wxT("(+Shift) Min. \u00b110 \u03a9m (\u00b1100 \u03a9m)")), 0,
               wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxTOP, 4);
    hints->AddStretchSpacer();
    hints->Add(new wxStaticBitmap(panel, wxID_ANY, Art("zelART_MISC_ARROW_UP_DOWN_16x16")), 0,
               wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxTOP, 4);
    hints->Add(new wxStaticText(panel, wxID_ANY, wxT("(+Shift) Max. \u00b110 \u03a9m (\u00b1100 \u03a9m)")), 0,
               wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxTOP, 4);
    box->Add(hints, 0, wxEXPAND);
    box->Add(new wxStaticText(panel, wxID_ANY, wxString::Format(wxT("OPT: %s"), GetStr(strid::DEFINE_VALUES))), 0,
             wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxTOP, 4);
    if (!m_canvas)
        m_canvas = new PseudoCanvas(panel, wxID_ANY);
    box->Add(m_canvas, 1, wxEXPAND);
    panel->SetSizer(box);
    panel->SetFocus();
    // The canvas hands its keys to the panel, the panel to the page.
    panel->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
        wxKeyEvent copy(e);
        copy.SetEventObject(this);
        if (!GetEventHandler()->ProcessEvent(copy))
            e.Skip();
    });
    return panel;
}

void RESPseudoPage::OnEnter()
{
    wxLogDebug("RESPseudoPage::OnEnter");
    ZelPage::OnEnter();
    FitLabels(this);
    LoadAutoScale(kDataType);
}

void RESPseudoPage::OnExit()
{
    wxLogDebug("RESPseudoPage::OnExit");
    ZelPage::OnExit();
}

void RESPseudoPage::Load(int dataType, double lower, double upper)
{
    wxLogDebug("RESPseudoPage::Load");
    if (!m_context) {
        m_context = new PseudoGLContext(m_canvas);
        m_canvas->SetContext(m_context);
    }
    if (!m_diagram) {
        m_diagram = new CPseudoDiagram;
        m_keepDiagram = m_diagram;
    }
    {
        ConfigLock lock;
        m_diagram->m_clampLower = ReadConfigDouble(lock, keys::kUIPseudoRhoaMin.path, m_diagram->m_clampLower);
        m_diagram->m_clampUpper = ReadConfigDouble(lock, keys::kUIPseudoRhoaMax.path, m_diagram->m_clampUpper);
    }
    m_context->setDiagram(m_diagram);
    // The values are read without the instrument lock, so that the
    // measuring thread, which takes it for every measure, never waits on
    // this page.
    int taskId = -1;
    Database* db = Instrument::ActiveTaskDatabase(&taskId);
    if (!db)
        return;
    // Taken before the values are read: a measure stored while they are
    // read shows in the next stamp.
    const ChangeStamp stamp = db->GetChangeStamp();
    const LoadKey key{taskId, dataType, lower, upper, m_diagram->m_clampLower, m_diagram->m_clampUpper};
    if (m_loaded && key == m_loadedKey && stamp == m_loadedStamp)
        return;
    m_loaded = m_diagram->LoadData(*db, taskId, dataType, lower, upper) >= 0;
    m_loadedKey = key;
    m_loadedStamp = stamp;
    m_context->setDiagram(m_diagram);
    Refresh(true);
    m_canvas->Refresh(true);
}

void RESPseudoPage::LoadAutoScale(int dataType)
{
    Load(dataType, -1.0, -1.0);
}

void RESPseudoPage::ApplyLimits(double lower, double upper)
{
    {
        ConfigLock lock;
        WriteConfigDouble(lock, keys::kUIPseudoRhoaMin.path, lower);
        WriteConfigDouble(lock, keys::kUIPseudoRhoaMax.path, upper);
        FlushConfig(lock);
    }
    Load(kDataType, lower, upper);
}

void RESPseudoPage::StepLimit(bool upper, double step)
{
    double lower = m_minLimit;
    double higher = m_maxLimit;
    double& limit = upper ? higher : lower;
    limit += step;
    if (step < 0 && limit <= kLowestLimit)
        limit = kLowestLimit;
    // An empty range would give a colour scale without width.
    if (lower >= higher)
        return;
    m_minLimit = lower;
    m_maxLimit = higher;
    ApplyLimits(m_minLimit, m_maxLimit);
}

void RESPseudoPage::TakeLimitsInForce()
{
    // A load that found no values leaves no scale to take.
    if (!m_diagram || m_diagram->GetMinLimit() > m_diagram->GetMaxLimit())
        return;
    m_minLimit = m_diagram->GetMinLimit();
    m_maxLimit = m_diagram->GetMaxLimit();
}

void RESPseudoPage::OnKeyDown(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    switch (key) {
    case WXK_END:
    case WXK_HOME:
    case WXK_LEFT:
    case WXK_RIGHT:
    case WXK_UP:
    case WXK_DOWN:
    case WXK_PAGEUP:
    case WXK_PAGEDOWN:
        break;
    case WXK_F9:
        ShowHelp(this, GetHelpItems());
        return;
    default:
        // Tab, Alt, F8, F10, F11 and F12 as on every page.
        event.Skip();
        return;
    }
    // Before the first load there is no scale to step.
    if (!m_diagram)
        return;
    TakeLimitsInForce();
    switch (key) {
    case WXK_END: StepLimit(false, 100); break;
    case WXK_HOME: StepLimit(false, -100); break;
    case WXK_LEFT: StepLimit(false, -10); break;
    case WXK_RIGHT: StepLimit(false, 10); break;
    case WXK_UP: StepLimit(true, 10); break;
    case WXK_DOWN: StepLimit(true, -10); break;
    case WXK_PAGEUP: StepLimit(true, 100); break;
    case WXK_PAGEDOWN: StepLimit(true, -100); break;
    default: break;
    }
}

void RESPseudoPage::OnSpecialKey(wxKeyEvent&)
{
    if (MeasurementBlocks(this))
        return;
    // The dialog opens with the scale the section shows, however the page
    // got there (entry, keys, an earlier dialog).
    TakeLimitsInForce();
    EditPseudosectionLimitsDialog dialog(this, GetStr(strid::PSEUDOSECTION_LIMITS));
    dialog.m_minValue = m_minLimit;
    dialog.m_maxValue = m_maxLimit;
    if (dialog.ShowModal() != wxID_OK)
        return;
    double lower = AtLeastLowest(dialog.m_minValue);
    double upper = AtLeastLowest(dialog.m_maxValue);
    // A pair typed the wrong way round is meant the right way round; equal
    // limits leave no scale and change nothing.
    if (lower > upper)
        std::swap(lower, upper);
    if (lower == upper)
        return;
    m_minLimit = lower;
    m_maxLimit = upper;
    ApplyLimits(m_minLimit, m_maxLimit);
}

HelpItems RESPseudoPage::GetHelpItems()
{
    return {
        {"Pseudosection",
         "Plot of raw apparent resistivity, shown by colour, against profile distance and depth. This view does not "
         "update in real-time. It refreshes each time the tab is accessed.",
         {}},
        {"TIP",
         "The colour scale and axes are both automatically set based on the limits of the data. If a negative "
         "resistivity is recorded, the colour scale will limit the lower value to 0.01 in order to minimise bias in "
         "the colours.",
         {}},
    };
}

} // namespace korvalin
