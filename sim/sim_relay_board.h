#ifndef KORVALIN_SIM_SIM_RELAY_BOARD_H
#define KORVALIN_SIM_SIM_RELAY_BOARD_H

// One simulated relay board on its spidev node: the register protocol (a
// command byte, then the data, in one message), latching relays that move on
// a fired coil pulse, the sense register that shows coil current and, in the
// read-back modes, the state of the selected relay, the scratch register of
// the presence test and the information memory. Its state lives in the
// board's switch state (SimBoard::Switches()), under the board's state lock.

#include "hw/sysio.h"
#include "sim/sim_spidev.h"
#include "sim/sim_switch_state.h"

#include <memory>
#include <mutex>
#include <vector>

namespace korvalin::sim {

class SimBoard;

class SimRelayBoard : public sysio::SimDevice {
public:
    SimRelayBoard(SimRelayBoardState& state, std::mutex& mutex);

    int OnOpen(const std::string& path, int flags) override;
    int OnIoctl(int handle, unsigned long request, void* arg) override;

    SimSpiSettings Settings() const;

private:
    void Read(int reg, std::uint8_t* data, unsigned n);
    void Write(int reg, const std::uint8_t* data, unsigned n);
    void WriteControl(std::uint8_t v);
    std::uint8_t Sense() const;

    SimRelayBoardState& m_state;
    std::mutex& m_mutex;
    SimSpiSettings m_spi{0, 8, 500000};
};

// The four boards on /dev/spidev0.4 .. /dev/spidev0.7, on the board's switch state.
std::vector<std::shared_ptr<SimRelayBoard>> AddSimRelayBoards(SimBoard& board);

} // namespace korvalin::sim

#endif
