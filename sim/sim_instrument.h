#ifndef KORVALIN_SIM_SIM_INSTRUMENT_H
#define KORVALIN_SIM_SIM_INSTRUMENT_H

// The whole simulated instrument on one board, as the program runs on it on a
// PC: the FPGA side (configuration device, registers, control lines, sample
// stream), the receiver's converters, the transmitter, the four relay boards,
// the sensor converter, the battery bus, the keypad sink, the GPS receiver,
// the external electrode line and the internal data card. The external line
// carries the selector chain, the borehole sonde or the RS-485 extender
// units, as the board's extender type says; the data card is a folder that the card tools report
// as mounted read-write.

#include "sim/sim_board.h"
#include "sim/sim_board_io.h"

#include <memory>
#include <string>
#include <vector>

namespace korvalin::sim {

class SimAds1256Bank;
class SimTransmitter;
class SimRelayBoard;
class SimMCP3204;
class SimSmbus;
class SimUInputSink;
class SimGpsReceiver;
class SimSelectorChain;
class SimExtenderUnits;

struct SimInstrumentSetup {
    // 2: extender units on the external line; 1: the borehole logging sonde
    // (behind its surface box); any other value: a selector chain.
    int extenderType = 0;
    std::string externalLinePath = "/dev/ttyS2";
    std::string gpsPath = "/dev/ttyS3";
    int selectorUnits = 2;
    std::vector<int> extenderAddresses = {1, 2};
    // Folder that stands for the mounted internal data card; created when missing.
    // Empty: no card is inserted.
    std::string dataCardFolder;
};

struct SimInstrument {
    SimBoardIo io;
    std::shared_ptr<SimAds1256Bank> converters;
    std::shared_ptr<SimTransmitter> transmitter;
    std::vector<std::shared_ptr<SimRelayBoard>> relayBoards;
    std::shared_ptr<SimMCP3204> sensors;
    std::shared_ptr<SimSmbus> batteries;
    std::shared_ptr<SimUInputSink> keypad; // null when a real uinput device takes the keys
    std::shared_ptr<SimGpsReceiver> gps;
    std::shared_ptr<SimSelectorChain> selectors; // one of these two
    std::shared_ptr<SimExtenderUnits> extenders;
};

// Registers every device on board (which owns them) and scripts the card tools
// on the board's program runner.
SimInstrument AssembleSimInstrument(SimBoard& board, const SimInstrumentSetup& setup);

// The answers of "df", "mount" and "ls" for a card mounted read-write (an
// empty folder: no card), on the board's program runner.
// Makes the simulated card's folder when it is not there yet, and says so.
void EnsureSimDataCardFolder(const std::string& folder);
void ScriptDataCard(SimBoard& board, const std::string& folder);

} // namespace korvalin::sim

#endif
