#ifndef KORVALIN_HW_EXTENDER_PORT_H
#define KORVALIN_HW_EXTENDER_PORT_H

// The RS-485 port to the extender relay units and their register protocol,
// spoken over the Modbus RTU client. The port and the board's line selection
// are set up on first use; the commands count and scan the units, reset them,
// switch their measure mode and set relays, each relay step checked by
// reading the units' test result back.
//
// Every command holds one process-wide lock for its whole sequence of
// exchanges, so the bus thread's polls never interleave with commands from
// other threads. Lock order: the phase-objects lock (if any) before this one.

#include "hw/switch_records.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace korvalin {

struct ExtenderInfo {
    uint8_t address = 0;      // Modbus unit address
    uint16_t millivolts = 0;  // battery voltage
    uint16_t percent = 0;     // battery charge
};

struct RelayName {
    std::string name; // "k<number>", or "-" for a position that does not exist
    uint8_t board = 0;
    uint8_t mux = 0;
    uint8_t row_sel = 0;
};

// The units' holding registers.
namespace extender_reg {
constexpr uint16_t kMeasureMode = 19;
constexpr uint16_t kStatus = 20;      // 9 registers
constexpr uint16_t kStatusCount = 9;
constexpr uint16_t kRelayBlock = 40;  // 5 per board
constexpr uint16_t kRelayBlockSize = 5;
constexpr uint16_t kTestResult = 60;  // 4, one per board
constexpr uint16_t kReset = 92;
constexpr uint16_t kResetStatus = 93;
// Control values of a relay command block.
constexpr uint16_t kCtrlClose = 14;
constexpr uint16_t kCtrlOpen = 11;
constexpr uint16_t kCtrlTestClosed = 40;
constexpr uint16_t kCtrlTestOpened = 28;
constexpr uint16_t kCtrlRelease = 0;
// Reset commands and the status asking for the boost retry.
constexpr uint16_t kResetOff = 1;
constexpr uint16_t kResetOn = 2;
constexpr uint16_t kResetBoostOff = 3;
constexpr uint16_t kResetBoostOn = 4;
constexpr uint16_t kResetNeedsBoost = 3;
} // namespace extender_reg

constexpr int EXTENDER_BOARDS = 4;
constexpr int EXTENDER_COLUMNS = 16;   // per board, plus the bypass column 0
constexpr int EXTENDER_ROWS = 10;
constexpr int EXTENDER_ELECTRODES = 64;
constexpr int EXTENDER_MAX_UNIT = 254;
constexpr int EXTENDER_BAUD = 38400;
constexpr const char* kExtenderPortPath = "/dev/ttyS2";

// Pure decoding of what the units answer (also fed to the fuzzer).
// The status block: voltage = reg 23 + reg 26, charge = reg 25 + reg 28
// (sums beyond 16 bits saturate).
ExtenderInfo modbus_decode_status(uint8_t address, const uint16_t regs[extender_reg::kStatusCount]);
// A test-result word: 1 closed (bits 7..6 = 10), 2 open (01), 0 no result.
int modbus_decode_test_result(uint16_t word);
// The agreed result of the bridged boards 0..boards-1 (0 when they differ).
int modbus_decode_test_results(const uint16_t words[EXTENDER_BOARDS], int firstBoard, int boards);

// Port and set-up.
int modbus_setup();
int modbus_open_port(const char* path, int baud);
// Closes the port; the next command sets it up again. (The selector line
// shares the device at other settings: switching buses re-opens it.)
void modbus_close_port();
// Closes and sets the port up again now; the descriptor or -1.
int modbus_reopen_port();
int modbus_port_fd();
// Device path of the port ("/dev/ttyS2"); a change applies at the next set-up.
void modbus_set_port_path(const std::string& path);
std::string modbus_port_path();
// The lock every command holds; recursive, as commands build on each other.
std::recursive_mutex& modbus_lock();

// Commands.
int modbus_count_extenders();
std::vector<ExtenderInfo> modbus_scan_extenders();
int modbus_set_measure_mode(bool on);
// Throws SwitchError for a unit that stays in the boost state or that never
// answered.
int modbus_reset_extenders(bool on);
int modbus_reset_extenders_on();
int modbus_reset_extenders_off();
int modbus_set_relay(const SwitchAddress& relay, bool withBypass, bool verbose);
int modbus_set_relay_retry(const SwitchAddress& relay, bool withBypass, int minTries, bool verbose);
int modbus_set_column_relays(int unit, const SwitchAddress& relay, bool verbose);
int modbus_set_column_relays_retry(int unit, const SwitchAddress& relay, int minTries, bool verbose);
// Throws SwitchError for a column that could not be set.
void modbus_set_all_relays_row(int row);

RelayName modbus_relay_name(int board, int row, int column);
const char* modbus_error_text(int code);
void modbus_report_error(int code, const std::string& context);
// With "/Debug/DumpModbus" on: the text on standard output and, time-stamped,
// in the day's "modbus_dump_YYYY-MM-DD.log" in the configured dump folder.
void modbus_dump(const std::string& text);
// The day's dump file path (empty when no folder is configured).
std::string modbus_dump_file_path();


} // namespace korvalin

#endif
