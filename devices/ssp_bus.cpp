/*
 * Switches electrodes over a serial port, on external selector units or on a sonde, which share
 * one selector object. Discover comes first: it stores the address, picks the form by its kind,
 * reboots the hardware and leaves the bus enabled only when enough units answer. The selection and
 * electrode-test calls return 0 without switching while the bus is disabled; on a sonde they
 * become mode changes instead of relay settings. Failures met while switching are reported as
 * codes, and a recorded error surfaces later as an exception from CheckReady. A worker thread
 * drains the message queue meanwhile.
 */
#include "devices/ssp_bus.h"

#include "core/clock.h"
#include "core/message.h"
#include "hw/hw_log.h"

#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#define wxLOG_COMPONENT "devices/ssp_bus"

namespace korvalin {

namespace {

constexpr int kCodeOff = 0;
constexpr int kCodeC1 = 1;

// Keeps only the low byte of each character, so ASCII device paths pass unchanged.
std::string Narrow(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w)
        s.push_back(static_cast<char>(c));
    return s;
}

} // namespace

// The selector holds a pointer to the port of the base class, which is constructed before it. The
// worker starts in the body, once the members exist.
SspBus::SspBus(const char* devicePath) : Rs232Bus(L"SspBus", devicePath), m_selector(&Port(), false)
{
    StartWorker();
}

SspBus::~SspBus()
{
    // The worker calls ThreadCallback: it must have left before the members go.
    StopWorker();
}

std::string SspBus::PortPath() const { return Narrow(PortName()); }

// Waits for one message with a timeout and returns true on every path, timeout and missing thread
// included. A received message belongs to this method, which deletes it whatever its type.
bool SspBus::ThreadCallback()
{
    Message* msg = nullptr;
    BusThread* t = Thread();
    if (!t || !t->GetMessage(&msg, 500))
        return true;
    if (msg && msg->type == MSG_ANALYSIS_READY)
        wxLogTrace(wxString(Name()), "Got Analyzer is ready message");
    delete msg;
    return true;
}

// Zero is ignored, so a later success does not wipe an earlier error; a second error overwrites
// the code of the first.
void SspBus::SetError(int code)
{
    if (code == 0)
        return;
    wxLogError("SspBus: *** Error code %d", code);
    m_errorFlag = true;
    m_errorCode = code;
}

// Drops the flag alone; m_errorCode keeps the last code.
void SspBus::ClearErrors()
{
    if (!m_errorFlag)
        return;
    std::printf("SspBus: Clear errors ");
    std::fflush(stdout);
    m_errorFlag = false;
}

void SspBus::AddHeader(const wxString& text) { SetHeaderText(wxString::Format("%s%s", "VM40-96C:\n", text)); }

wxString SspBus::GetStatusText()
{
    const std::string path = PortPath();
    const size_t units = static_cast<size_t>(m_selector.GetNumberOfUnits());
    const int electrodes = m_selector.GetNumberOfElectrodes();
    if (IsSonde())
        return wxString::Format("DUROLOG:\n%s", path);
    if (m_device.m_kind == SWITCH_KIND_EXTERNAL)
        return wxString::Format("VM40-96:\n%s %zu unit(s), %d addresses. (Spread max address %d)\n", path, units,
                                electrodes, m_device.m_address);
    return wxString::Format("VM40-96:\n%s %zu unit(s), %d addresses.\n", path, units, electrodes);
}

bool SspBus::Discover(const SwitchAddress& last)
{
    // Stored even when the address is then rejected, since GetStatusText reads the kind and
    // address from it.
    m_device = last;
    if (!last.IsValid(false) || last.m_address <= 0 ||
        (last.m_kind != SWITCH_KIND_EXTERNAL && last.m_kind != SWITCH_KIND_COMMAND)) {
        SetEnabled(false);
        return false;
    }
    SetEnabled(true);
    m_selector.SetSonde(last.m_kind == SWITCH_KIND_COMMAND);
    const std::string path = PortPath();
    if (IsSonde()) {
        const int rebooted = m_selector.rebootDevice(1);
        if (m_selector.GetNumberOfUnits() == 0) {
            // Not in use without its device: nothing may be switched on it.
            SetEnabled(false);
            throw SwitchError(SWITCH_KIND_COMMAND, -1, -1, "DUROLOG missing. No device found");
        }
        // Old errors go before the reboot result is reported; in the other order, an error raised
        // by that report would be lost.
        ClearErrors();
        // A device that did not confirm its rest state after the reboot is
        // not ready to measure.
        ReportResult(rebooted);
        wxString title = wxString::Format("DUROLOG: %s", path);
        m_selector.ReadDeviceInfo();
        double offset = 0, factor = 0;
        m_selector.GetTemperatureScaling(offset, factor);
        wxString report = wxString("DUROLOG Connected\n") + wxString(m_selector.Link().infoText);
        AddHwLogRow(8, title.utf8_string(), report.utf8_string());
        return true;
    }
    // Rounds up to whole units, with addresses counted from 1: an address equal to
    // SELECTOR_UNIT_ELECTRODES still needs one unit, the next address needs two.
    const int needed = (last.m_address - 1) / SELECTOR_UNIT_ELECTRODES + 1;
    const int rebooted = m_selector.rebootDevice(needed);
    const size_t found = static_cast<size_t>(m_selector.GetNumberOfUnits());
    if (found < static_cast<size_t>(needed)) {
        wxString text = wxString::Format("VM40-96 missing. %zu of %d unit(s) found\n", found, needed);
        if (found > 0) {
            m_selector.ReadDeviceInfo();
            text += wxString(m_selector.Link().infoText);
        }
        // Disabled before the throw, so a caller that catches the exception cannot switch on an
        // incomplete chain.
        SetEnabled(false);
        throw SwitchError(SWITCH_KIND_EXTERNAL, static_cast<int>(found), needed, text);
    }
    ClearErrors();
    ReportResult(rebooted);
    wxString report = wxString::Format("VM40-96 %zu unit(s) found\n", found);
    wxString title = wxString::Format("VM40-96: %s Units=%zu", path, found);
    m_selector.ReadDeviceInfo();
    report += wxString(m_selector.Link().infoText);
    AddHwLogRow(8, title.utf8_string(), report.utf8_string());
    return true;
}

// Disconnects first, then disables; errors are cleared last, so nothing from the shutdown stays
// pending for CheckReady.
void SspBus::Disable()
{
    m_selector.DisconnectAll();
    SetEnabled(false);
    ClearErrors();
}

// Sorts the caller's list in place and, for the external units, also removes its duplicates. An
// empty list disconnects the units but leaves a sonde in its present mode.
int SspBus::SelectElectrodes(RelayList& relays, int /*unused*/)
{
    if (!IsEnabled())
        return 0;
    // Equal entries must be neighbours for the unique step below: electrode/row pairs 5/2, 3/1,
    // 5/2 become 3/1, 5/2, 5/2 and then 3/1, 5/2.
    std::stable_sort(relays.begin(), relays.end(), [](const SwitchAddress& a, const SwitchAddress& b) {
        const int ea = a.GetElectrodeNumber();
        const int eb = b.GetElectrodeNumber();
        return ea != eb ? ea < eb : a.m_row < b.m_row;
    });
    if (IsSonde()) {
        if (relays.empty())
            return 0;
        // The first board-type entry in sorted order supplies the mode; without one, mode 0 is
        // set.
        int mode = 0;
        for (const SwitchAddress& r : relays)
            if (r.m_type == RELAY_BOARD_ADDRESS) {
                mode = r.m_board;
                break;
            }
        SetSondeMode(mode);
        return 0;
    }
    relays.erase(std::unique(relays.begin(), relays.end(),
                             [](const SwitchAddress& a, const SwitchAddress& b) {
                                 return a.GetElectrodeNumber() == b.GetElectrodeNumber() && a.m_row == b.m_row;
                             }),
                 relays.end());
    // The old selection is released before the new one is checked, so a refused list does not
    // leave the previous connections requested.
    int r = m_selector.DisconnectAll();
    ReportResult(r);
    if (relays.empty())
        return r;
    SwitchCommand command;
    size_t wanted = 0;
    size_t invalid = 0;
    for (const SwitchAddress& e : relays) {
        // Rows 0 to 9 are connection lines. One entry outside them is enough to refuse the whole
        // list.
        if (e.m_row < 0 || e.m_row > 9) {
            ++invalid;
            continue;
        }
        ++wanted;
        command.Add(e.m_row, e.m_address);
    }
    // A selection the units cannot take whole is not sent in part: measuring
    // on it would put values on electrodes that were never connected.
    if (wanted > static_cast<size_t>(SwitchCommand::MAX_ENTRIES) || invalid > 0) {
        wxLogError("SspBus: *** %zu relay entries (%zu without a connection line); at most %d can be set",
                   wanted + invalid, invalid, SwitchCommand::MAX_ENTRIES);
        SetError(-8);
        return -8;
    }
    r = m_selector.Select(command);
    ReportResult(r);
    return r;
}

int SspBus::ElectrodeTestStart()
{
    if (!IsEnabled())
        return 0;
    if (IsSonde()) {
        SetSondeMode(0);
        return 0;
    }
    int r = m_selector.ConnectAllToC2(false);
    ReportResult(r);
    return r;
}

int SspBus::ElectrodeTestStop()
{
    if (!IsEnabled())
        return 0;
    if (IsSonde()) {
        SetSondeMode(0);
        return 0;
    }
    int r = m_selector.ElectrodeTestStop();
    ReportResult(r);
    return r;
}

int SspBus::ConnectTestElectrode(int mode, const SwitchAddress& electrode)
{
    if (!IsEnabled())
        return 0;
    if (IsSonde()) {
        SetSondeMode(2);
        return 0;
    }
    // A nonzero mode sets the electrodes one by one: with 96 electrodes and external address 7,
    // the seventh call passes kCodeC1 and the other 95 pass kCodeOff. An address of another kind
    // matches none, so all are set off. Results are reported per call and the return value is 0
    // regardless.
    if (mode != 0) {
        ReportResult(m_selector.DisconnectAll());
        const int n = m_selector.GetNumberOfElectrodes();
        for (int i = 1; i <= n; ++i) {
            const bool on = i == electrode.m_address && electrode.m_kind == SWITCH_KIND_EXTERNAL;
            ReportResult(m_selector.ConnectElectrode(on ? kCodeC1 : kCodeOff, i));
        }
        return 0;
    }
    // In mode 0 an electrode that is not on the external units has nothing to select here, so all
    // external ones go to C2.
    int r = electrode.m_kind == SWITCH_KIND_EXTERNAL ? m_selector.ElectrodeTestSelect(electrode.m_address)
                                                     : m_selector.ConnectAllToC2(false);
    ReportResult(r);
    return r;
}

// Clears the flag before throwing, so one error stops the caller once; the next call passes unless
// a new error was recorded. While disabled, a pending error is kept and not thrown.
bool SspBus::CheckReady()
{
    if (!IsEnabled() || !m_errorFlag)
        return true;
    ClearErrors();
    if (IsSonde())
        throw SwitchError(SWITCH_KIND_COMMAND, 0, 0, "DUROLOG not ready");
    throw SwitchError(SWITCH_KIND_EXTERNAL, 0, 0, "VM40-96 not ready");
}

bool SspBus::SetSondeMode(int mode)
{
    if (!IsSonde())
        return false;
    ReportResult(m_selector.SetSondeMode(mode));
    // The pause follows a failed command too, so each mode change blocks the caller for at least
    // 50 ms.
    GetClock().SleepFor(std::chrono::milliseconds(50));
    return true;
}

void SspBus::ReopenPort()
{
    static const SerialSettings kLine{9600, 0, 8, 1, 0, 0};
    const std::string path = PortPath();
    // A failed open is logged and ends here, before the control lines are touched.
    if (Port().Open(path.c_str(), &kLine) < 0) {
        wxLogError("SSP: Error opening port %s", path.c_str());
        return;
    }
    Port().RaiseLines(SERIAL_LINE_DTR);
    Port().RaiseLines(SERIAL_LINE_DSR);
}

} // namespace korvalin
