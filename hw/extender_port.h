#ifndef KORVALIN_HW_EXTENDER_PORT_H
#define KORVALIN_HW_EXTENDER_PORT_H

// The RS-485 port to the extender relay units and their register protocol,
// spoken over the Modbus RTU client. The port and the board's line selection
// are set up on first use; the commands count and scan the units, reset them,
// switch their measure mode and set relays, each relay step checked by
// reading the units' test result back.
//
// Every command holds its port's lock for its whole sequence of exchanges, so
// the bus thread's polls never interleave with commands from other threads.
// Lock order: the phase-objects lock (if any) before this one.

#include "hw/modbus_client.h"
#include "hw/switch_records.h"

#include <atomic>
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

// The RS-485 port to the extender units with its Modbus client and the
// commands spoken over it. One object per port, owned by its bus; tests make
// their own. Every command holds the port's lock for its whole sequence of
// exchanges.
class ExtenderPort {
public:
    explicit ExtenderPort(std::string path = kExtenderPortPath);
    ~ExtenderPort();  // closes the port
    ExtenderPort(const ExtenderPort&) = delete;
    ExtenderPort& operator=(const ExtenderPort&) = delete;

    // Port and set-up. Setup returns the descriptor (-1 when the port could
    // not be set up); every command sets the port up first when needed.
    int Setup();
    // Opens and configures path; the descriptor is taken only once the line
    // settings are applied. 0 or -1 (nothing kept open).
    int OpenPort(const char* path, int baud);
    // Closes the port; the next command sets it up again. (The selector line
    // shares the device at other settings: switching buses re-opens it.)
    void ClosePort();
    // Closes and sets the port up again now; the descriptor or -1.
    int ReopenPort();
    int Fd() const { return m_fd.load(); }
    // Device path ("/dev/ttyS2" by default); a change applies at the next set-up.
    void SetPortPath(const std::string& path);
    std::string PortPath();
    // The lock every command holds; recursive, as commands build on each other.
    std::recursive_mutex& Lock() { return m_lock; }
    // The client context, for the command steps (under Lock).
    MbcContext* Context() { return &m_ctx; }

    // Commands.
    int CountExtenders();
    std::vector<ExtenderInfo> ScanExtenders();
    int SetMeasureMode(bool on);
    // A unit that never answers during the reset is skipped and logged.
    // Throws SwitchError for a unit that stays in the boost state.
    int ResetExtenders(bool on);
    int ResetExtendersOn();
    int ResetExtendersOff();
    int SetRelay(const SwitchAddress& relay, bool withBypass, bool verbose);
    int SetRelayRetry(const SwitchAddress& relay, bool withBypass, int minTries, bool verbose);
    int SetColumnRelays(int unit, const SwitchAddress& relay, bool verbose);
    int SetColumnRelaysRetry(int unit, const SwitchAddress& relay, int minTries, bool verbose);
    // Throws SwitchError for a column that could not be set.
    void SetAllRelaysRow(int row);

private:
    void EnsureSetup();

    std::recursive_mutex m_lock;
    std::atomic<int> m_fd{-1};
    std::string m_path;
    MbcContext m_ctx{};
    bool m_clientReady = false;
    std::atomic<bool> m_rs485NoticeGiven{false};
};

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
