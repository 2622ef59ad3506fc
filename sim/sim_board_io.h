#ifndef KORVALIN_SIM_SIM_BOARD_IO_H
#define KORVALIN_SIM_SIM_BOARD_IO_H

// The FPGA side of the simulated board in one call: the shared FPGA state, the
// configuration device, the register file, the sysfs GPIO pins and the
// SPI-slave stream device, registered on a SimBoard, which then owns them.

#include "sim/sim_board.h"
#include "sim/sim_fpga_config.h"
#include "sim/sim_fpga_reg.h"
#include "sim/sim_fpga_state.h"
#include "sim/sim_gpio.h"
#include "sim/sim_spi_slave.h"

#include <memory>

namespace korvalin::sim {

struct SimBoardIo {
    std::shared_ptr<SimFpgaState> state;
    std::shared_ptr<SimFpgaConfig> config;
    std::shared_ptr<SimFpgaReg> registers;
    std::shared_ptr<SimGpio> gpio;
    std::shared_ptr<SimSpiSlave> stream;
};

// The stream device appears under the node of the given driver generation only
// (the newer one by default), as on a board with that kernel.
SimBoardIo AddBoardIoDevices(SimBoard& board, SimSpiSlave::Driver streamDriver = SimSpiSlave::Driver::New);

} // namespace korvalin::sim

#endif
