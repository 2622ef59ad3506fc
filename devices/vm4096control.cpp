/*
 * Switches electrodes by sending requests to numbered selector units over a serial link and
 * waiting for each answer, with 0 meaning success. rebootDevice has to run first, because it finds
 * the number of units that the per-unit loops run over. Two remembered states steer later calls:
 * whether the potential lines are linked, and which electrode the contact test has on C1. A sonde
 * is handled as a single unit 1 with modes and a temperature scaling in place of electrode lines.
 */
#include "devices/vm4096control.h"

#include "core/clock.h"
#include "hw/serial_port.h"

#include <wx/log.h>

#include <chrono>
#include <cstring>

namespace korvalin {

const uint8_t VM4096Control::kLineCodes[SELECTOR_LINES] = {
    CN_C1, CN_C2, CN_P11, CN_P21, CN_P12, CN_P22, CN_P13, CN_P23, CN_P14, CN_P24,
};

namespace {

// Keeps the first failure of a per-unit loop that goes on with the next
// unit: one unit that did not do what it was told must not be hidden by the
// units after it that did.
void KeepFirstFailure(int& result, int r) {
    if (result == 0)
        result = r;
}

// Most significant byte first, whatever the host's byte order: 0x0123 goes out as 01 23.
void PutBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// The scaling pair travels as two IEEE-754 doubles, least significant byte first.
void PutLeDouble(uint8_t* p, double d) {
    uint64_t bits;
    // Copying the bits avoids reading a double through an integer pointer, and the shifts fix the
    // byte order on any host: 1.0 is sent as six zero bytes, then F0 3F.
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

} // namespace

// The link is built on the owned port, so m_ownPort has to be declared before m_link: members are
// initialised in declaration order.
VM4096Control::VM4096Control(const char* devicePath, bool sonde)
    : m_ownPort(new wxSerialPort(devicePath)),
      m_link(new VMSimpleSerialProtocol(m_ownPort.get(), this)),
      m_sonde(sonde) {}

// The port stays the caller's and has to outlive this object, because the link still closes it on
// destruction.
VM4096Control::VM4096Control(wxSerialPort* port, bool sonde)
    : m_link(new VMSimpleSerialProtocol(port, this)), m_sonde(sonde) {}

VM4096Control::~VM4096Control() {
    m_link.reset(); // closes the port before an owned port goes
}

// Blocks for up to timeoutMs. The sequence number from Send ties the wait to this request, so an
// answer to an earlier one is not taken for it.
int VM4096Control::Request(int unit, uint16_t command, const void* payload, size_t length, int timeoutMs) {
    uint16_t seq = m_link->Send(static_cast<uint8_t>(unit), command, FT_Request, payload, length);
    return m_link->WaitForResponse(timeoutMs, seq);
}

int VM4096Control::Request16(int unit, uint16_t command, uint16_t value, int timeoutMs) {
    uint8_t payload[2];
    PutBe16(payload, value);
    return Request(unit, command, payload, sizeof payload, timeoutMs);
}

int VM4096Control::SendElectrodeCommand(int electrode, uint8_t code) {
    uint8_t payload[3];
    PutBe16(payload, static_cast<uint16_t>(SelectorLocal(electrode)));
    payload[2] = code;
    return Request(SelectorUnit(electrode), PD_OP_VM_Cmd, payload, sizeof payload, TIMEOUT_UNIT);
}

// The remembered link state changes only when a unit confirmed the change;
// after a failure the next call sends the command again.
int VM4096Control::LinkPotentialLines(bool force) {
    if (m_potentialLinked && !force)
        return 0;
    // Addressed to the unit whose number equals the unit count, so with three units found it goes
    // to unit 3.
    const int r = Request16(m_unitsFound, PD_OP_VM_Connect_P1C1_P2C2, 1, TIMEOUT_UNIT);
    if (r == 0)
        m_potentialLinked = true;
    return r;
}

int VM4096Control::UnlinkPotentialLines(bool broadcast, bool force) {
    if (!m_potentialLinked && !force)
        return 0;
    int r = 0;
    if (broadcast) {
        uint8_t payload[2];
        PutBe16(payload, 0);
        uint16_t seq = m_link->Send(0, PD_OP_VM_Connect_P1C1_P2C2, FT_Request, payload, sizeof payload);
        r = m_link->WaitForGlobalCommand(TIMEOUT_UNIT, seq);
    } else {
        r = Request16(m_unitsFound, PD_OP_VM_Connect_P1C1_P2C2, 0, TIMEOUT_UNIT);
    }
    if (r == 0)
        m_potentialLinked = false;
    else
        m_potentialLinked = true; // not known to be unlinked: unlink again next time
    return r;
}

int VM4096Control::rebootDevice(int expectedUnits) {
    wxLogDebug("-------------Reboot VM4096");
    m_expectedUnits = expectedUnits;
    m_link->ClearPowerOnCount();
    Clock& clock = GetClock();
    int found = 0;
    if (m_sonde) {
        clock.SleepFor(std::chrono::milliseconds(500));
        if (Request(1, PD_OP_Controller_ProductType, nullptr, 0, TIMEOUT_LONG) == 0)
            found = 1;
    } else {
        m_link->ResetReceiver();
        clock.SleepFor(std::chrono::milliseconds(200));
        m_link->WakeUp();
        // A count left from an earlier enumeration must not stand for units
        // that no longer answer.
        m_link->unitCount = 0;
        // The wait's own result is not used; the count, cleared just before, decides whether the
        // reboot succeeded.
        const uint8_t zero = 0;
        uint16_t seq = m_link->Send(0, PD_OP_Controller_Enumerate, FT_Request, &zero, 1);
        m_link->WaitForGlobalCommand(TIMEOUT_LONG, seq);
        found = m_link->unitCount;
    }
    if (found < 1) {
        wxLogDebug("\n*** Reboot fail ***\n");
        // With a count of 0 the later per-unit loops send nothing.
        m_unitsFound = 0;
        return SSP_RESPONSE_TIMEOUT;
    }
    wxLogDebug("\nReboot Ok\n");
    m_unitsFound = found;
    if (m_sonde)
        return SetSondeMode(0);
    // Forced, since the remembered link state may not match units that have just restarted. If
    // this broadcast fails, the state stays linked, so DisconnectAll tries once more with an
    // addressed request; the first failure is still the one returned.
    int result = UnlinkPotentialLines(true, true);
    KeepFirstFailure(result, DisconnectAll());
    return result;
}

void VM4096Control::ResetLink() { m_link->ResetReceiver(); }

int VM4096Control::Reset() { return rebootDevice(0); }

int VM4096Control::ReadDeviceInfo() {
    static const uint16_t kQueries[] = {
        PD_OP_Controller_ProtocolVersion, PD_OP_Controller_ProductType, PD_OP_Controller_SoftwareVersion,
        PD_OP_Controller_HardwareVersion, PD_OP_Controller_SerialNumber,
    };
    m_link->infoText.clear();
    if (m_sonde) {
        for (int i = 0; i < 4; ++i) {
            int r = Request(1, kQueries[i], nullptr, 0, TIMEOUT_LONG);
            if (r != 0)
                return r;
        }
        // The serial number is optional for a sonde: its failure is ignored, while a failure of
        // the four queries before it ends the read.
        Request(1, PD_OP_Controller_SerialNumber, nullptr, 0, TIMEOUT_LONG);
        return 0;
    }
    int result = 0;
    // Queries form the outer loop, so all units are asked for one item before the next. A unit
    // that fails does not stop the others.
    for (uint16_t q : kQueries)
        for (int u = 1; u <= m_unitsFound; ++u)
            KeepFirstFailure(result, Request(u, q, nullptr, 0, TIMEOUT_UNIT));
    return result;
}

// Sets the potential lines first, even for a command without electrodes, then sends each unit that
// takes part one slot number per line. It stops at the first failure, so units before that one
// have already switched.
int VM4096Control::Select(SwitchCommand& command) {
    // Selecting on potential lines in the wrong state would measure on other
    // electrodes than those asked for.
    const int linked = command.IsTwoElectrode() ? LinkPotentialLines(false) : UnlinkPotentialLines(false, false);
    if (linked != 0)
        return linked;
    if (command.count == 0)
        return 0;
    const int n = command.GetMaxUnit();
    for (int u = 1; u <= n; ++u) {
        int slots[SELECTOR_LINES];
        if (!command.GetUnitSlots(u, slots))
            continue;
        uint8_t payload[2 * SELECTOR_LINES];
        for (int i = 0; i < SELECTOR_LINES; ++i)
            PutBe16(payload + 2 * i, static_cast<uint16_t>(slots[i]));
        int r = Request(u, PD_OP_VM_Select, payload, sizeof payload, TIMEOUT_UNIT);
        if (r != 0)
            return r;
    }
    return 0;
}

// A negative electrode means none and counts as success. The unlink is attempted even if the
// electrode command failed, and the earlier failure is kept.
int VM4096Control::ConnectElectrode(int code, int electrode) {
    if (electrode < 0)
        return 0;
    int r = SendElectrodeCommand(electrode, static_cast<uint8_t>(code));
    KeepFirstFailure(r, UnlinkPotentialLines(false, false));
    return r;
}

int VM4096Control::DisconnectElectrode(int electrode) { return ConnectElectrode(CN_OFF, electrode); }

int VM4096Control::DisconnectAll() {
    if (m_sonde) {
        SetSondeMode(0);
        return 0;
    }
    int result = UnlinkPotentialLines(false, false);
    for (int u = 1; u <= m_unitsFound; ++u)
        KeepFirstFailure(result, Request(u, PD_OP_VM_DisconnectAll, nullptr, 0, TIMEOUT_UNIT));
    return result;
}

int VM4096Control::ConnectAllToC2(bool linkPotentialLines) {
    m_testedElectrode = -1;
    int result = linkPotentialLines ? LinkPotentialLines(false) : UnlinkPotentialLines(false, false);
    for (int u = 1; u <= m_unitsFound; ++u) {
        KeepFirstFailure(result, Request(u, PD_OP_VM_ConnectAllToC2, nullptr, 0, TIMEOUT_LONG));
        // Both -1 and -2 mean that no single electrode is under test, so the next
        // ElectrodeTestSelect has none to move back to C2. -2 records that at least one unit was
        // addressed.
        m_testedElectrode = -2;
    }
    return result;
}

// Without electrodes this returns 0 before the index is looked at; otherwise an index outside the
// line table gives -1. It stops at the first electrode that fails.
int VM4096Control::ConnectAllWith(int lineIndex) {
    const int electrodes = GetNumberOfElectrodes();
    if (electrodes == 0)
        return 0;
    if (lineIndex < 0 || lineIndex >= SELECTOR_LINES)
        return -1;
    const uint8_t code = m_lineCodes[lineIndex];
    for (int e = 1; e <= electrodes; ++e) {
        int r = ConnectElectrode(code, e);
        if (r != 0)
            return r;
    }
    return 0;
}

// Moves the previous electrode back to C2 before the new one takes C1, so that one electrode at a
// time is tested against the rest. After electrode 4, selecting 5 sends 4 to CN_C2 and 5 to CN_C1.
// The new electrode is tried even if the first move failed, and it is remembered only once
// confirmed.
int VM4096Control::ElectrodeTestSelect(int electrode) {
    int result = 0;
    if (m_testedElectrode > 0)
        result = SendElectrodeCommand(m_testedElectrode, CN_C2);
    const int r = SendElectrodeCommand(electrode, CN_C1);
    m_testedElectrode = (r == 0) ? electrode : -1;
    KeepFirstFailure(result, r);
    return result;
}

int VM4096Control::ElectrodeTestStop() {
    int r = DisconnectAll();
    m_testedElectrode = -1;
    return r;
}

int VM4096Control::SetAlarm(int value) {
    int result = 0;
    for (int u = 1; u <= m_unitsFound; ++u)
        KeepFirstFailure(result, Request16(u, PD_OP_VM_Alarm, static_cast<uint16_t>(value), TIMEOUT_UNIT));
    return result;
}

int VM4096Control::SetSondeMode(int mode) {
    m_sondeMode = mode;
    return Request16(1, PD_OP_Sond_SetMode, static_cast<uint16_t>(mode), TIMEOUT_SONDE_MODE);
}

// Asks the unit only while no valid pair is held. The outputs are filled on failure too, with the
// remembered pair, so the return value has to be checked.
int VM4096Control::GetTemperatureScaling(double& offset, double& factor) {
    int r = 0;
    if (!m_scalingValid)
        r = Request(1, PD_OP_Sond_GetTemperaturScaling, nullptr, 0, TIMEOUT_SONDE_MODE);
    offset = m_temperatureOffset;
    factor = m_temperatureFactor;
    return r;
}

int VM4096Control::SaveCalibrationData(double offset, double factor) {
    m_temperatureOffset = offset;
    m_temperatureFactor = factor;
    wxLogDebug("Save temperature scaling o=%f f=%f\n", offset, factor);
    uint8_t payload[16];
    // The factor travels first, the reverse of the parameter order.
    PutLeDouble(payload, factor);
    PutLeDouble(payload + 8, offset);
    int r = Request(1, PD_OP_Sond_SetTemperaturScaling, payload, sizeof payload, TIMEOUT_SAVE);
    // If the unit did not confirm the save, the next GetTemperatureScaling asks it for the pair
    // again.
    m_scalingValid = (r == 0);
    return r;
}

// Scales in mode 3 only; other modes get the raw value back. A factor of 0.5 and an offset of -10
// turn 80 into 30. If the pair cannot be fetched, the remembered one is used.
double VM4096Control::ConvertTemperature(double raw) {
    if (m_sondeMode != 3)
        return raw;
    if (!m_scalingValid) {
        double offset, factor;
        GetTemperatureScaling(offset, factor);
    }
    return raw * m_temperatureFactor + m_temperatureOffset;
}

int VM4096Control::SelfTest(int electrode) {
    // Cleared first so that GetErrorCode afterwards tells of this test alone.
    m_link->ClearErrorCodes();
    return Request16(SelectorUnit(electrode), PD_OP_VM_Selftest, static_cast<uint16_t>(SelectorLocal(electrode)),
                     TIMEOUT_LONG);
}

int VM4096Control::SetPotentialLink(int value) {
    m_testedElectrode = -1;
    int result = 0;
    for (int u = 1; u <= m_unitsFound; ++u)
        KeepFirstFailure(result,
                         Request16(u, PD_OP_VM_Connect_P1C1_P2C2, static_cast<uint16_t>(value), TIMEOUT_UNIT));
    return result;
}

// Gives the latest code and its unit; the returned count shows whether there were others before
// it.
int VM4096Control::GetErrorCode(uint32_t& code, int& unit) const {
    code = m_link->lastErrorCode;
    unit = m_link->lastErrorUnit;
    return m_link->errorCodeCount;
}

int VM4096Control::SetSerialNumber(uint32_t value) {
    // Most significant byte first, unlike the scaling doubles: 0x01020304 is sent as 01 02 03 04.
    uint8_t payload[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return Request(1, PD_OP_Controller_SetSerialNumber, payload, sizeof payload, TIMEOUT_SAVE);
}

void VM4096Control::OnPowerOn(int) {}
void VM4096Control::OnMasterReset(int) {}

} // namespace korvalin
