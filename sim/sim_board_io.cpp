/*
 * Builds the FPGA-side devices around one new shared state and registers them on the board. Each
 * returned device pointer also keeps that state alive, so it does not matter whether the board or
 * the caller lets go first.
 */
#include "sim/sim_board_io.h"

#include "hw/board_ioctl.h"

namespace korvalin::sim {
namespace {

// A device that keeps the shared state alive for as long as the board holds it.
template <class D, class... Args>
std::shared_ptr<D> WithState(const std::shared_ptr<SimFpgaState>& state, Args&&... args) {
    struct Holder {
        Holder(std::shared_ptr<SimFpgaState> s, Args&&... a) : state(std::move(s)), dev(*state, std::forward<Args>(a)...) {}
        std::shared_ptr<SimFpgaState> state; // declared first: outlives dev
        D dev;
    };
    auto h = std::make_shared<Holder>(state, std::forward<Args>(args)...);
    // Points at the device but counts references to the whole holder, so the state goes only with
    // the device's last user.
    return std::shared_ptr<D>(h, &h->dev);
}

} // namespace

SimBoardIo AddBoardIoDevices(SimBoard& board, SimSpiSlave::Driver streamDriver) {
    SimBoardIo io;
    io.state = std::make_shared<SimFpgaState>();
    io.config = WithState<SimFpgaConfig>(io.state);
    io.registers = WithState<SimFpgaReg>(io.state);
    io.gpio = WithState<SimGpio>(io.state);
    io.stream = WithState<SimSpiSlave>(io.state, streamDriver);
    board.AddDevice(io.config, {hw::kFpgaConfigDevice});
    board.AddDevice(io.registers, {hw::kFpgaRegDevice});
    // The closing slash keeps the prefix from matching a sibling whose name merely begins alike.
    board.AddDeviceTree(io.gpio, std::string(hw::kGpioSysfsDir) + "/");
    board.AddDevice(io.stream, {io.stream->Path()});
    return io;
}

} // namespace korvalin::sim
