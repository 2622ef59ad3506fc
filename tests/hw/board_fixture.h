/*
 * A gtest fixture base that puts a simulated board under the real drivers. One FPGA state is
 * shared by the configuration, register and GPIO simulations, a simulated backend maps device
 * paths to them, and a layer above it hides chosen paths. A derived test attaches the devices it
 * needs before it constructs a driver.
 */
#ifndef KORVALIN_TESTS_HW_BOARD_FIXTURE_H
#define KORVALIN_TESTS_HW_BOARD_FIXTURE_H

// The simulated board's FPGA side behind the system-call seam, on a manual
// clock that runs through the drivers' waits. The instrument's device paths
// that a test has not attached do not exist.

#include "core/clock.h"
#include "hw/board_ioctl.h"
#include "hw/sysio.h"
#include "sim/sim_fpga_config.h"
#include "sim/sim_fpga_reg.h"
#include "sim/sim_fpga_state.h"
#include "sim/sim_gpio.h"
#include "sim/sim_spi_slave.h"
#include "support/absent_paths_backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace korvalin::test {

class BoardTest : public ::testing::Test {
protected:
    BoardTest() {
        clock.SetAutoAdvance(true);
    }

    // Both steps are needed: the first puts a device behind the path, the second lifts the absence
    // the path was given when backend was constructed.
    void AttachConfig() { sim.AddDevice(hw::kFpgaConfigDevice, &cfg); backend.SetAbsent(hw::kFpgaConfigDevice, false); }
    void AttachReg() { sim.AddDevice(hw::kFpgaRegDevice, &reg); backend.SetAbsent(hw::kFpgaRegDevice, false); }
    void AttachGpio() { gpio.Attach(sim); }
    void AttachStream(sim::SimSpiSlave& s) { s.Attach(sim); backend.SetAbsent(s.Path(), false); }

    // A file of n pseudo-random bytes in the test's own folder.
    std::string MakeFile(const std::string& name, size_t n) {
        std::string path = (Dir() / name).string();
        std::ofstream f(path, std::ios::binary);
        // The seed is fixed, so a given n yields the same bytes in every run.
        std::mt19937 rng(7);
        for (size_t i = 0; i < n; ++i)
            f.put(static_cast<char>(rng()));
        return path;
    }
    const std::filesystem::path& Dir() {
        if (m_dir.empty()) {
            // The info is null outside a running test, so the first call has to come from a test
            // or its fixture. The process id in the name keeps parallel runs apart.
            auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            m_dir = std::filesystem::temp_directory_path() /
                    ("korvalin_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                     std::to_string(::getpid()));
            std::filesystem::create_directories(m_dir);
        }
        return m_dir;
    }
    ~BoardTest() override {
        if (!m_dir.empty()) {
            // With an error code a failed removal does not throw out of the destructor.
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
        }
    }

    // The order of these members matters. Each is built from ones above it, and destruction in
    // reverse releases the scoped clock and backend before the objects they refer to.
    ManualClock clock;
    ScopedClock scopedClock{clock};
    sysio::SimBackend sim;
    sim::SimFpgaState state;
    sim::SimFpgaConfig cfg{state};
    sim::SimFpgaReg reg{state};
    sim::SimGpio gpio{state};
    AbsentPathsBackend backend{sim, {hw::kFpgaConfigDevice, hw::kFpgaRegDevice, hw::kSpiSlaveOldDevice,
                                     hw::kSpiSlaveNewDevice}};
    sysio::ScopedBackend scopedBackend{backend};

private:
    std::filesystem::path m_dir;
};

} // namespace korvalin::test

#endif
