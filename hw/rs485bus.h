#ifndef KORVALIN_HW_RS485BUS_H
#define KORVALIN_HW_RS485BUS_H

// The electrode bus of the extender relay units on RS-485. The bus operations
// become extender-port commands; a worker named "RS485" keeps the units'
// measure mode alive while measuring and publishes their battery status every
// 5 s while idle.
//
// Ownership: the bus object belongs to PhaseObjects for the program's life.
// The worker is a separate detached thread that reaches the bus through a
// shared link; the bus's destructor stops it and waits until it has left the
// bus, so the bus is deleted exactly once and never while in use.

#include "core/exception.h"
#include "core/zel_thread.h"
#include "hw/communication_bus.h"
#include "hw/extender_port.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace korvalin {

class Rs485Bus;

// What the worker and its bus share.
struct Rs485Link {
    std::mutex mutex;
    std::condition_variable done;
    Rs485Bus* bus = nullptr;
    bool started = false;
    bool finished = false;
};

class Rs485Thread : public ZelWorker<Rs485Thread> {
public:
    static constexpr const wchar_t* kName = L"RS485";
    Rs485Thread() : ZelWorker(kName) {}
    bool ThreadFunc() override;

    // Creates and runs the worker for the bus behind link unless one runs.
    static bool Start(int policy, int priority, std::shared_ptr<Rs485Link> link);

private:
    std::shared_ptr<Rs485Link> m_link;
};

class Rs485Bus : public ICommunicationBus {
public:
    // Charge at or below which a unit's battery counts as low (0 is critical).
    static constexpr int kBatteryLowPercent = 14;
    // Time between two status polls (or measure-mode writes) of the worker.
    static constexpr int kPollPeriodMs = 5000;

    Rs485Bus();
    ~Rs485Bus() override;

    // The worker-thread class operations. Connect takes the active bus of the
    // phase objects as the instance and starts its worker.
    static void Connect(int policy, int priority);
    static void Disconnect();
    static bool WaitUntilState(int state, unsigned timeoutMs);
    static bool PostMessage(Message* msg);
    // The bus whose worker runs, null when none.
    static Rs485Bus* Instance();

    bool ThreadCallback() override { return true; }
    void SetError(int code) override;
    void ReportResult(int result) override { SetError(result); }
    void ClearErrors() override;
    wxString GetStatusText() override;
    void AddHeader(const wxString& text) override;
    void SetEnabled(bool enabled) override { m_enabled = enabled; }
    bool IsEnabled() override { return m_enabled; }
    bool Discover(const SwitchAddress& last) override;
    void Disable() override { SetEnabled(false); }
    int SelectElectrodes(RelayList& relays, int unused) override;
    int ElectrodeTestStart() override;
    int ElectrodeTestStop() override;
    int ConnectTestElectrode(int mode, const SwitchAddress& electrode) override;
    void Prepare() override;
    bool CheckReady() override;
    bool IsLogDevice() override { return false; }

    // The shared serial device is this bus's (true: the port is opened again
    // at its own settings) or the selector line's (false: the port is closed
    // and the worker's polls pause).
    void SetLineActive(bool active);
    bool IsLineActive() const { return m_lineActive; }

    const RelayList& SwitchedRelays() const { return m_switchedRelays; }
    int TestElectrode() const { return m_testElectrode; }
    bool ErrorFlag() const { return m_errorFlag; }
    int ErrorCode() const { return m_errorCode; }

    // One pass of the worker's periodic work (public for the worker).
    void Poll(bool measuring, bool switching);

    // The bus's own port to the units.
    ExtenderPort& Port() { return m_port; }

private:
    void ReleaseTestElectrode();
    void SetRelayOrThrow(const SwitchAddress& relay, bool withBypass);

    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_errorFlag{false};
    std::atomic<int> m_errorCode{0};
    RelayList m_switchedRelays;
    int m_testElectrode = -1;
    std::atomic<bool> m_lineActive{true};
    ExtenderPort m_port;
    std::shared_ptr<Rs485Link> m_link;
};

} // namespace korvalin

#endif
