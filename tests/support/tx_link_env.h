#ifndef KORVALIN_TESTS_SUPPORT_TX_LINK_ENV_H
#define KORVALIN_TESTS_SUPPORT_TX_LINK_ENV_H

// What a transmitter-link test runs in: a manual clock that jumps through the
// link's sleeps, a configuration file of its own in a temporary folder, and a
// simulated board with the simulated transmitter on "/dev/spidev0.1" (and,
// when asked, the board's control-line devices carrying its ready line).

#include "core/clock.h"
#include "core/config_keys.h"
#include "hw/sysio.h"
#include "hw/txspi.h"
#include "sim/sim_board.h"
#include "sim/sim_board_io.h"
#include "sim/sim_transmitter.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace korvalin::test {

class TxLinkEnv {
public:
    explicit TxLinkEnv(bool checkNotRegulating = false, bool boardIo = false)
        : m_scopedClock(m_clock), m_scopedBackend(m_board.Backend())
    {
        m_clock.SetAutoAdvance(true);
        char tmpl[] = "/tmp/korvalin_txlink_XXXXXX";
        if (const char* d = ::mkdtemp(tmpl))
            m_dir = d;
        m_config = m_dir + "/korvalin.ini";
        OpenConfig(m_config);
        WriteConfig(keys::kTXCheckNotRegulating, checkNotRegulating);
        if (boardIo)
            m_io = sim::AddBoardIoDevices(m_board);
        m_tx = sim::AddSimTransmitter(m_board, m_io.state.get());
    }
    ~TxLinkEnv()
    {
        CloseConfig();
        ::unlink(m_config.c_str());
        ::rmdir(m_dir.c_str());
    }

    // A link on the simulated transmitter, reading its ready line.
    std::unique_ptr<TxSpi> MakeLink()
    {
        return std::make_unique<TxSpi>(TxSpi::kDefaultDevice, m_tx->MakeReadyLine());
    }

    sim::SimTxState& State() { return m_board.Transmitter(); }
    sim::SimTransmitter& Transmitter() { return *m_tx; }
    ManualClock& Clock() { return m_clock; }
    sim::SimBoardIo& Io() { return m_io; }
    sim::SimBoard& Board() { return m_board; }

private:
    ManualClock m_clock;
    ScopedClock m_scopedClock;
    sim::SimBoard m_board;
    sysio::ScopedBackend m_scopedBackend;
    sim::SimBoardIo m_io;
    std::shared_ptr<sim::SimTransmitter> m_tx;
    std::string m_dir;
    std::string m_config;
};

} // namespace korvalin::test

#endif
