/*
 * Routes each device path to a simulated device or serial peer by handing the backend a raw
 * pointer, while the board's own lists hold the shared ownership that keeps that pointer valid
 * until the backend is gone.
 */
#include "sim/sim_board.h"

namespace korvalin::sim {

SimBoard::SimBoard() : m_backend(std::make_unique<sysio::SimBackend>()) {}

SimBoard::~SimBoard()
{
    // Never leave the program calling into a board that is gone.
    if (&sysio::Get() == m_backend.get())
        sysio::g_backendSeam.Set(nullptr);
    // Compared by address, so a runner that something else has installed since stays in place.
    if (&GetProcessRunner() == &m_programs)
        g_processRunnerSeam.Set(nullptr);
    m_backend.reset();
}

void SimBoard::AddDevice(std::shared_ptr<sysio::SimDevice> dev, const std::vector<std::string>& paths)
{
    if (!dev)
        return;
    std::lock_guard<std::mutex> lk(m_regMutex);
    m_devices.push_back(dev);
    // A device with several paths is kept once, and each path leads to the same object.
    for (const auto& p : paths) {
        m_backend->AddDevice(p, dev.get());
        m_paths.push_back(p);
    }
}

void SimBoard::AddDeviceTree(std::shared_ptr<sysio::SimDevice> dev, const std::string& prefix)
{
    if (!dev)
        return;
    std::lock_guard<std::mutex> lk(m_regMutex);
    m_devices.push_back(dev);
    m_backend->AddDevicePrefix(prefix, dev.get());
    m_paths.push_back(prefix);
}

void SimBoard::AddSerialPeer(std::shared_ptr<sysio::SerialPeer> peer, const std::string& path)
{
    if (!peer)
        return;
    std::lock_guard<std::mutex> lk(m_regMutex);
    m_peers.push_back(peer);
    m_backend->AddSerialPeer(path, peer.get());
    m_paths.push_back(path);
}

void SimBoard::Keep(std::shared_ptr<void> object)
{
    // A lock apart from the state mutex, so registering never waits for a device at work.
    std::lock_guard<std::mutex> lk(m_regMutex);
    m_kept.push_back(std::move(object));
}

std::vector<std::string> SimBoard::Paths() const
{
    std::lock_guard<std::mutex> lk(m_regMutex);
    return m_paths;
}

} // namespace korvalin::sim
