#ifndef KORVALIN_HW_SSPBUS_H
#define KORVALIN_HW_SSPBUS_H

// Polled serial buses: a Bus names the bus and its port and owns a worker
// (BusThread) that calls the bus's poll step again and again; an Rs232Bus
// adds the serial port the bus runs on. The selector bus is an Rs232Bus.

#include "core/zel_thread.h"
#include "hw/serial_port.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace korvalin {

class Bus;

class BusThread : public ZelThread {
public:
    // What the worker and its bus share: the bus's destructor uses it to stop
    // the worker and to wait until the worker no longer touches the bus.
    struct Link {
        std::mutex mutex;
        std::condition_variable done;
        Bus* bus = nullptr;
        bool started = false;
        bool stop = false;
        bool finished = false;
    };

    BusThread(const wchar_t* name, Bus* bus, std::shared_ptr<Link> link);

    // Creates and runs the worker; false (and a debug message) when the
    // thread cannot be created.
    static bool Start(BusThread* thread);

    bool ThreadFunc() override;
    bool GetMessage(Message** out, unsigned timeoutMs) override { return ZelThread::GetMessage(out, timeoutMs); }

private:
    std::shared_ptr<Link> m_link;
};

class Bus {
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 1000;

    // name may be null (empty name).
    Bus(const wchar_t* name, const char* devicePath);
    virtual ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // One poll step, on the worker; false asks the worker to stop.
    virtual bool ThreadCallback() = 0;

    // Valid while the worker runs (or was never started); a worker that has
    // finished has deleted itself.
    BusThread* Thread() const { return m_thread; }
    // Starts the worker once; false when it was already started (even if it
    // has since ended) or cannot be created. Never touches a finished worker.
    bool StartWorker();
    const std::wstring& Name() const { return m_name; }
    const std::wstring& PortName() const { return m_portName; }
    int Timeout() const { return m_timeout; }
    // Whether the worker has ended (after it was started).
    bool WorkerFinished() const;

protected:
    // Stops the worker and waits until it has returned from the poll step
    // for good. Every class that overrides ThreadCallback calls it first in
    // its destructor, while its own members still exist; repeated calls do
    // nothing.
    void StopWorker();

    int m_timeout = DEFAULT_TIMEOUT_MS;
    std::wstring m_name;
    std::wstring m_portName;
    BusThread* m_thread = nullptr;
    std::shared_ptr<BusThread::Link> m_link;
};

class Rs232Bus : public Bus {
public:
    Rs232Bus(const wchar_t* name, const char* devicePath);
    ~Rs232Bus() override;

    wxSerialPort& Port() { return m_port; }

protected:
    wxSerialPort m_port; // not opened here: the protocol on the bus opens it
};

} // namespace korvalin

#endif
