#ifndef KORVALIN_HW_COMMUNICATION_BUS_H
#define KORVALIN_HW_COMMUNICATION_BUS_H

// The one face of the two external electrode buses (the extender units on
// RS-485 and the selector units or borehole sonde on the selector line) to
// the measuring code, the exception they throw, and the two upward hooks the
// buses need from the layers above: the phase-objects lock with the active
// bus and the board lines (installed by the instrument devices), and the
// spread's highest electrode address on a switch kind (installed by the
// measuring code).

#include "core/exception.h"
#include "core/scoped_install.h"
#include "hw/switch_records.h"

#include <functional>
#include <mutex>

#include <wx/string.h>

namespace korvalin {

// The failure of an electrode bus: (kind, 0, 0, text) for the whole bus,
// (kind, address, row, text) for one relay.
class SwitchError : public Exception {
public:
    SwitchError(int kind, int address, int row, const wxString& text);

    int kind;
    int address;
    int row;
};

// "Failed to set relay in Extender. R%d C%d\n" for a relay that could not be set.
wxString RelayFailureText(int row, int address);

class ICommunicationBus {
public:
    ICommunicationBus() = default;
    virtual ~ICommunicationBus();
    ICommunicationBus(const ICommunicationBus&) = delete;
    ICommunicationBus& operator=(const ICommunicationBus&) = delete;

    // One poll step of a bus on a polled bus thread; false stops that thread.
    virtual bool ThreadCallback() = 0;
    // A non-zero code raises the error flag and is kept.
    virtual void SetError(int code) = 0;
    virtual void ReportResult(int result) = 0;
    virtual void ClearErrors() = 0;
    // Multi-line text for the screen; its first line is the bus title.
    virtual wxString GetStatusText() = 0;
    // Stores the title line followed by text as the bus's status text.
    virtual void AddHeader(const wxString& text) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() = 0;
    // Finds the units needed for the electrodes up to last; true (bus in use)
    // when the bus serves that address, false (not in use) when it does not.
    // Throws when units are missing; the bus is then left not in use.
    virtual bool Discover(const SwitchAddress& last) = 0;
    virtual void Disable() = 0;
    // Sorts relays in place by electrode number and row and connects them.
    virtual int SelectElectrodes(RelayList& relays, int unused) = 0;
    virtual int ElectrodeTestStart() = 0;
    virtual int ElectrodeTestStop() = 0;
    virtual int ConnectTestElectrode(int mode, const SwitchAddress& electrode) = 0;
    // Prepares the units before measuring; works whether or not in use.
    virtual void Prepare() = 0;
    // True when not in use or no error is flagged; otherwise clears the flag
    // and throws SwitchError.
    virtual bool CheckReady() = 0;
    virtual bool IsLogDevice() = 0;

    const wxString& GetPortText() const { return m_portText; }
    // The text last stored by AddHeader.
    wxString GetHeaderText() const;

protected:
    void SetHeaderText(const wxString& text);

    wxString m_portText;

private:
    mutable std::mutex m_headerMutex;
    wxString m_statusText;
};

// What the buses need from the instrument devices. Installed once PhaseObjects
// exists; without it there is no active bus and the board lines stay as they are.
class BusHost {
public:
    virtual ~BusHost() = default;
    // Runs fn with the active bus (null when none) under the phase-objects lock.
    virtual void WithActiveBus(const std::function<void(ICommunicationBus*)>& fn) = 0;
    // External-I/O enable on and the serial line switched to RS-485.
    virtual void SelectRs485Line() = 0;
};

// Installed by the instrument devices (not owned); null: none.
inline Seam<BusHost> g_busHostSeam;
inline BusHost* GetBusHost() { return g_busHostSeam.Get(); }

// The highest address the active task's spread uses on switch kind, looked
// up under the instrument lock; false when there is no active task (no spread).
using LastAddressLookup = std::function<bool(int kind, SwitchAddress& last)>;
// Installed by measurement control (not owned); null: none, every guard is then not ready.
inline Seam<const LastAddressLookup> g_lastAddressLookupSeam;
bool FindLastAddressOnSwitch(int kind, SwitchAddress& last);

} // namespace korvalin

#endif
