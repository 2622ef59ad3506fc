/*
 * Runs a repeated contact test on the probe and shows its outcome as one of three pictures. Next
 * asks for the shock warning and then calls RunTest, which starts the test on the devices and a
 * timer; a tick reads one result and picks the picture. Device calls run under the POLocker, after
 * the acquisition settings were copied under the instrument lock. An exception from them is kept
 * in m_failure, the timer is stopped and the modal loop is ended, so that the caller can fetch it
 * with TakeFailure.
 */
#include "ui/pages/measure/find_water_level_dialog.h"

#include "acqbase/acqsettings.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/switch.h"
#include "devices/transmitter.h"
#include "measurement/channel_assignment.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/pause_dialog.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/pages/measure/borehole_start_calls.h"
#include "ui/zel_page.h"

#include <wx/artprov.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

namespace korvalin {

namespace {

constexpr int kLevelCheckRelay = 12;

// The settings are copied and the instrument lock is released before the caller takes the
// POLocker, so the two are not held together here. Without an instrument default settings are
// used.
void PrepareAssignment(ChannelAssignment& ca)
{
    InstrumentLocker lock(__FILE__, __LINE__);
    Instrument* ins = Instrument::Find();
    ca.SetAcqSettings(ins ? *ins->GetAcqSettings() : AcqSettings());
}

} // namespace

wxBEGIN_EVENT_TABLE(FindWaterLevelDialog, wxDialog)
    EVT_BUTTON(wxID_ANY, FindWaterLevelDialog::OnButtonPressed)
    EVT_KEY_DOWN(FindWaterLevelDialog::OnKeyDown)
wxEND_EVENT_TABLE()

FindWaterLevelDialog::FindWaterLevelDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxT("Find Fluid Level"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      m_timer(this)
{
    // The order must match enum State, whose values index this list. The first picture fixes the
    // size; a missing one is replaced by a blank bitmap so that later indexes do not shift.
    for (const char* id : {zelART_BOREHOLELOG_INFO, zelART_BOREHOLELOG_NO_FLUID, zelART_BOREHOLELOG_FLUID}) {
        const wxBitmap picture = wxArtProvider::GetBitmap(id, "wxART_OTHER_C");
        if (m_images.GetImageCount() == 0)
            m_images.Create(picture.IsOk() ? picture.GetWidth() : 16, picture.IsOk() ? picture.GetHeight() : 16,
                            true, 3);
        m_images.Add(picture.IsOk() ? picture : wxBitmap(m_images.GetSize().x, m_images.GetSize().y));
    }
    ApplyDialogLook(this);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddSpacer(12);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddSpacer(6);
    m_bitmap = new wxStaticBitmap(this, -1, m_images.GetBitmap(kInstructions), wxPoint(5, 5));
    column->Add(m_bitmap, 0);
    auto* list = new SettingsList(this, 0, 32, 170, 0, 0, 4);
    // Fixed English words, as on the instrument's other probe dialogs.
    auto* cancel = new SettingButton(list, wxID_CANCEL, wxT("Cancel"), -1, true, true);
    auto* next = new SettingButton(list, wxID_OK, wxT("Next"), -1, true, true);
    list->SetItems({cancel, next}, 0);
    column->Add(list, 1, wxEXPAND | wxRIGHT, 12);
    column->AddSpacer(6);
    row->Add(column, 1, wxEXPAND);
    SetSizer(row);
    FrameDialog(this);
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);

    Bind(wxEVT_TIMER, &FindWaterLevelDialog::OnTimer, this, m_timer.GetId());
}

FindWaterLevelDialog::~FindWaterLevelDialog()
{
    m_timer.Stop();
}

std::exception_ptr FindWaterLevelDialog::TakeFailure()
{
    std::exception_ptr f = m_failure;
    m_failure = nullptr;
    return f;
}

void FindWaterLevelDialog::ChangeState(int state)
{
    wxLogDebug("Change state: %d", state);
    m_state = state;
    if (m_bitmap)
        m_bitmap->SetBitmap(m_images.GetBitmap(state));
}

void FindWaterLevelDialog::OnButtonPressed(wxCommandEvent& event)
{
    wxLogDebug("FindWaterLevelDialog: On button Pressend %d", event.GetId());
    switch (event.GetId()) {
    case wxID_OK:
        if (m_state == kInstructions) {
            // Set directly, not through ChangeState, so the instructions stay visible until a
            // reading arrives. From now on Next closes the dialog.
            m_state = kNoFluid;
            if (ShowElectricWarningDialog(this))
                RunTest(true);
            else
                EndModal(wxID_OK);
        } else {
            EndModal(wxID_OK);
        }
        break;
    case wxID_CANCEL:
        EndModal(wxID_CANCEL);
        break;
    default:
        event.Skip();
    }
}

void FindWaterLevelDialog::OnKeyDown(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_ESCAPE:
    case kKeyCancel:
        EndModal(kKeyResult);
        break;
    case kKeyF10:
        if (Validate() && TransferDataFromWindow())
            EndModal(kKeyResult);
        break;
    default:
        event.Skip();
    }
}

void FindWaterLevelDialog::RunTest(bool run)
{
    if (!run) {
        m_timer.Stop();
        m_testRunning = false;
        return;
    }
    if (m_testRunning)
        return;
    // Set before the devices are asked, so that a failure passes through Fail and RunTest(false),
    // which clears it again; the timer is not running yet then.
    m_testRunning = true;
    try {
        StartContactTest();
    } catch (...) {
        m_failure = std::current_exception();
        Fail();
        return;
    }
    // A retest about four times a second: often enough to follow the probe,
    // without keeping the transmitter link busy all the time.
    m_timer.Start(kRetestMs);
}

void FindWaterLevelDialog::StartContactTest()
{
    ChannelAssignment ca;
    PrepareAssignment(ca);
    // One lock spans the relay and transmitter calls, so no other holder can change the switch
    // between setting the relay and starting the test.
    POLocker lock(__FILE__, __LINE__);
    PhaseObjects& po = PhaseObjects::Get();
    Switch& sw = po.RequireSwitch();
    sw.SetBoardAddressRelay(&ca, kLevelCheckRelay);
    sw.SetRelays(&ca, false);
    po.RequireTransmitter().ElectrodeTestStart(&ca);
}

void FindWaterLevelDialog::OnTimer(wxTimerEvent& event)
{
    (void)event;
    // Drops a tick that arrives after the test was stopped.
    if (!m_testRunning)
        return;
    wxLogDebug("FindWaterLevelDialog::onIdle");
    try {
        TestContact();
    } catch (...) {
        m_failure = std::current_exception();
        Fail();
    }
}

void FindWaterLevelDialog::TestContact()
{
    ChannelAssignment ca;
    PrepareAssignment(ca);
    ElectrodeTestResult result;
    {
        // Held for the device call alone; the picture and the log are handled without it.
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects::Get().RequireTransmitter().ElectrodeTestCheck(&ca, &result, nullptr);
    }
    ++m_tests;
    wxLogDebug("Test contact: R=%f status=%d current=%f txstatus=0x%0xx", result.resistance, result.code,
               result.current, unsigned(result.status));
    switch (result.code) {
    case 3:
    case 4:
        ChangeState(kFluid);
        break;
    case 2:
        ChangeState(kNoFluid);
        break;
    default:
        // No reading is no answer: the picture goes back to the
        // instructions rather than claim there is no fluid.
        if (m_bitmap)
            m_bitmap->SetBitmap(m_images.GetBitmap(kInstructions));
        // Codes 9, 9, 2, 9 write two rows: the repeated 9 is silent, but the 2 between them makes
        // the last one new again.
        if (result.code != m_lastCode)
            AddUserLogRow(ElectrodeTestText(result));
    }
    m_lastCode = result.code;
}

void FindWaterLevelDialog::Fail()
{
    // Stops the timer first so that no tick touches the devices while the dialog closes. EndModal
    // is valid just for a modal dialog; otherwise the failure waits in m_failure.
    RunTest(false);
    if (IsModal())
        EndModal(wxID_ABORT);
}

} // namespace korvalin
