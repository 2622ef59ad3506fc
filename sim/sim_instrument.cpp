/*
 * Builds the simulated devices, registers them with the board and hands them back in one
 * structure, through which a caller can steer them. The board's I/O devices have to come first,
 * because the transmitter is given their state. The answers of the card tools are scripted last;
 * they describe a folder of this machine as a mounted card, or no card when the folder name is
 * empty.
 */
#include "sim/sim_instrument.h"

#include "hw/mcp3204.h"
#include "hw/smbus.h"
#include "sim/sim_ads1256.h"
#include "sim/sim_extender.h"
#include "sim/sim_gps.h"
#include "sim/sim_mcp3204.h"
#include "sim/sim_relay_board.h"
#include "sim/sim_selector.h"
#include "sim/sim_smbus.h"
#include "sim/sim_transmitter.h"
#include "sim/sim_uinput.h"

#include <wx/log.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#define wxLOG_COMPONENT "sim/sim_instrument"

namespace korvalin::sim {

namespace {

constexpr char kCardDevice[] = "/dev/mmcblk0p1";

} // namespace

void EnsureSimDataCardFolder(const std::string& folder)
{
    // The simulated card is a folder of this machine: one that is not there
    // yet is made, and the operator is told where the data go.
    std::error_code ec;
    // The error_code overloads put a failure into ec instead of throwing, so a bad path ends in
    // the log message below.
    if (folder.empty() || std::filesystem::is_directory(folder, ec))
        return;
    if (std::filesystem::create_directories(folder, ec))
        wxLogMessage("Simulated data card: the folder %s did not exist and was made", folder.c_str());
    else
        wxLogError("Simulated data card: the folder %s does not exist and cannot be made (%s)",
                   folder.c_str(), ec.message().c_str());
}

void ScriptDataCard(SimBoard& board, const std::string& folder)
{
    ScriptedProcessRunner& programs = board.Programs();
    if (folder.empty()) {
        // Without a card df prints its heading alone, mount lists nothing, and ls ends with 2, the
        // status GNU ls gives for an operand it cannot access.
        programs.Expect({"df"}, 0, "Filesystem     1K-blocks    Used Available Use% Mounted on\n");
        programs.Expect({"mount"}, 0, "");
        programs.Expect({"ls", kCardDevice}, 2, "");
        return;
    }
    EnsureSimDataCardFolder(folder);
    std::error_code ec;
    // The tools show absolute paths, so "./card" seen from /tmp has to appear as "/tmp/card" in
    // both answers.
    const std::string mountPoint = std::filesystem::absolute(folder, ec).lexically_normal().string();
    // The figures agree with each other: 1048576 used and 30106112 available make up the 31154688
    // blocks.
    programs.Expect({"df"}, 0,
                    "Filesystem     1K-blocks    Used Available Use% Mounted on\n" + std::string(kCardDevice) +
                        "  31154688 1048576  30106112   4% " + mountPoint + "\n");
    programs.Expect({"mount"}, 0,
                    std::string(kCardDevice) + " on " + mountPoint +
                        " type vfat (rw,relatime,fmask=0022,dmask=0022,codepage=437,iocharset=iso8859-1)\n");
    programs.Expect({"ls", kCardDevice}, 0, std::string(kCardDevice) + "\n");
    // The card stays mounted read-write whatever the tools are asked to do.
    programs.Expect({"mount", kCardDevice}, 0, "");
    programs.Expect({"umount", kCardDevice}, 0, "");
}

SimInstrument AssembleSimInstrument(SimBoard& board, const SimInstrumentSetup& setup)
{
    SimInstrument s;
    s.io = AddBoardIoDevices(board);
    s.converters = AddSimConverters(board);
    s.transmitter = AddSimTransmitter(board, s.io.state.get());
    s.relayBoards = AddSimRelayBoards(board);
    s.sensors = std::make_shared<SimMCP3204>();
    board.AddDevice(s.sensors, {kMCP3204Device});
    s.batteries = std::make_shared<SimSmbus>();
    board.AddDevice(s.batteries, {kSMBusDevice});
    s.keypad = AttachKeypadSink(board);
    s.gps = std::make_shared<SimGpsReceiver>();
    board.AddSerialPeer(s.gps, setup.gpsPath);
    // One serial line serves both kinds of external units, as on the instrument.
    if (setup.extenderType == 2)
        s.extenders = AddExtenderUnits(board, setup.extenderAddresses, setup.externalLinePath);
    else
        s.selectors = AddSelectorChain(board, setup.selectorUnits, setup.externalLinePath);
    // Type 1 runs on the selector chain object too, switched over to the sonde; with type 2 no
    // chain was made and the pointer is null.
    if (s.selectors && setup.extenderType == 1)
        s.selectors->SetSonde(true);
    ScriptDataCard(board, setup.dataCardFolder);
    return s;
}

} // namespace korvalin::sim
