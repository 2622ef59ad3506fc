#include "hw/sspbus.h"

#include "core/message.h"

#include <wx/log.h>

namespace korvalin {

BusThread::BusThread(const wchar_t* name, Bus* bus, std::shared_ptr<Link> link)
    : ZelThread(name, 0), m_link(std::move(link)) {
    m_link->bus = bus;
}

bool BusThread::Start(BusThread* thread) {
    if (!thread)
        return false;
    std::shared_ptr<Link> link = thread->m_link;
    std::lock_guard<std::mutex> lk(link->mutex);
    if (link->started || !link->bus)
        return false;
    if (thread->Create() != wxTHREAD_NO_ERROR) {
        wxLogDebug("Can't create thread: %s", thread->GetName());
        return false;
    }
    link->started = true;
    thread->Run();
    return true;
}

bool BusThread::ThreadFunc() {
    // However the loop ends, the bus learns that its worker has left it.
    struct Finish {
        std::shared_ptr<Link> link;
        ~Finish() {
            std::lock_guard<std::mutex> lk(link->mutex);
            link->finished = true;
            link->done.notify_all();
        }
    } finish{m_link};

    bool result = true;
    while (running) {
        if (TestDestroy() || !result)
            break;
        Bus* bus;
        {
            std::lock_guard<std::mutex> lk(m_link->mutex);
            bus = m_link->stop ? nullptr : m_link->bus;
        }
        result = bus ? bus->ThreadCallback() : false;
    }
    return result;
}

Bus::Bus(const wchar_t* name, const char* devicePath)
    : m_name(name ? name : L""), m_link(std::make_shared<BusThread::Link>()) {
    if (devicePath)
        for (const char* p = devicePath; *p; ++p)
            m_portName.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    m_thread = new BusThread(m_name.c_str(), this, m_link);
}

Bus::~Bus() { StopWorker(); }

bool Bus::StartWorker() {
    {
        std::lock_guard<std::mutex> lk(m_link->mutex);
        if (m_link->started || !m_thread)
            return false;
    }
    return BusThread::Start(m_thread);
}

void Bus::StopWorker() {
    if (!m_thread)
        return;
    std::unique_lock<std::mutex> lk(m_link->mutex);
    if (!m_link->started) {
        // Never run: the worker object is ours to free.
        m_link->bus = nullptr;
        lk.unlock();
        delete m_thread;
        m_thread = nullptr;
        return;
    }
    if (!m_link->finished) {
        // The worker may be inside the poll step: ask it to quit and wait
        // until it has returned from the bus for good. While finished is
        // false the detached worker object still exists.
        m_link->stop = true;
        m_thread->PutMessage(new Message(MSG_THREAD_QUIT));
        m_link->done.wait(lk, [&] { return m_link->finished; });
    }
    m_link->bus = nullptr;
    m_thread = nullptr; // the detached worker deletes itself
}

bool Bus::WorkerFinished() const {
    std::lock_guard<std::mutex> lk(m_link->mutex);
    return m_link->finished;
}

Rs232Bus::Rs232Bus(const wchar_t* name, const char* devicePath) : Bus(name, devicePath), m_port(devicePath) {}

Rs232Bus::~Rs232Bus() { StopWorker(); }

} // namespace korvalin
