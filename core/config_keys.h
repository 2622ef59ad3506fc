#ifndef KORVALIN_CORE_CONFIG_KEYS_H
#define KORVALIN_CORE_CONFIG_KEYS_H

// Every key of the configuration file, with its type and default. Call sites
// read and write through the helpers below, so a key's name and default live
// here only. Keys whose default is only known where they are read (the
// pseudosection's current limits, the transmitter's margin option, the range
// calibrations) carry no default; their readers pass one.
//
// A new key goes into the constants and into kConfigCatalogue.

#include "core/config.h"

#include <cfloat>

namespace korvalin {

template <typename T>
struct ConfigKey {
    const char* path;
    T def;
};
using TextKey = ConfigKey<const char*>;
using IntKey = ConfigKey<int>;
using BoolKey = ConfigKey<bool>;
using DoubleKey = ConfigKey<double>;

// A key whose default comes from the caller.
template <typename T>
struct CallerDefaultKey {
    const char* path;
};

namespace keys {

// User interface
inline constexpr TextKey kUILanguageCode{"/UI/LanguageCode", "eng"};
inline constexpr TextKey kUIImagesDirPath{"/UI/ImagesDirPath", "/usr/share/korvalin/ui_images"};
inline constexpr BoolKey kUISplashScreenShow{"/UI/SplashScreen/Show", true};
inline constexpr IntKey kUIGPSPageUpdatePeriodMs{"/UI/GPSPage/UpdatePeriodMs", 1000};
inline constexpr IntKey kUITextPageUpdatePeriodMs{"/UI/TextPage/UpdatePeriodMs", 1000};
// Default: the pseudosection's current limits.
inline constexpr CallerDefaultKey<double> kUIPseudoRhoaMin{"/UI/Pseudo/rhoamin"};
inline constexpr CallerDefaultKey<double> kUIPseudoRhoaMax{"/UI/Pseudo/rhoamax"};
// Written (and flushed) whenever a task is made current.
inline constexpr double kPseudoRhoaMinReset = 0.01;
inline constexpr double kPseudoRhoaMaxReset = DBL_MAX;
inline constexpr TextKey kUIPseudoFontFilePath{"/UI/Pseudo/FontFilePath", "/usr/share/korvalin/data/font.rgb"};
inline constexpr IntKey kUIResultRESTableSQLLimit{"/UI/ResultRESTable/SQLLimit", 50};
// Where the help of the measure-error and settings-file dialogs sends the
// operator; set per delivery, nothing built in.
inline constexpr TextKey kUISupportMail{"/UI/SupportMail", "your supplier's support"};
inline constexpr TextKey kUIResourceCentreAddress{"/UI/ResourceCentreAddress", "your supplier's resource centre"};

// 250 W transmitter and its link
// Default: true when the transmitter reports a software number above 996.
inline constexpr CallerDefaultKey<bool> kTXUseMarginSetting{"/TX/UseMarginSetting"};
constexpr bool UseMarginSettingDefault(int transmitterSoftwareNumber) { return transmitterSoftwareNumber > 996; }
inline constexpr BoolKey kTXForceUseSpiReady{"/TX/ForceUseSpiReady", false};
inline constexpr BoolKey kTXUsePowerLossSetting{"/TX/UsePowerLossSetting", false};
inline constexpr BoolKey kTXUseVoltageRegulatorGain{"/TX/UseVoltageRegulatorGain", false};
inline constexpr DoubleKey kTXVoltageRegulatorGain{"/TX/VoltageRegulatorGain", 0.6};
inline constexpr BoolKey kTXCheckNotRegulating{"/TX/CheckNotRegulating", false};

// Network mode: 0 LAN client, 1 LAN server, 2 Wi-Fi access point, 3 Wi-Fi client, 4 not in use.
inline constexpr IntKey kNetworkDHCP{"/Network/DHCP", 0};
inline constexpr TextKey kNetworkCommand{"/Network/Command", "/usr/bin/korvalin-dhcp"};
inline constexpr TextKey kNetworkDHCPStart{"/Network/DHCP_Start", "/etc/init.d/networkmode.sh dhcpserver"};
inline constexpr TextKey kNetworkDHCPStop{"/Network/DHCP_Stop", "/etc/init.d/networkmode.sh dynamic"};

// Instrument files and folders
inline constexpr TextKey kInstrumentSerialNumberFileName{"/Instrument/SerialNumberFileName", "/etc/hostname"};
// Default: DefaultXmlDirectory().
inline constexpr CallerDefaultKey<const char*> kInstrumentXmlDirectory{"/Instrument/xml_directory"};
inline constexpr TextKey kInstrumentSystemDBPath{"/Instrument/SystemDBPath", "/media/mmcblk0p1/system.db"};
inline constexpr TextKey kInstrumentSyncDBPath{"/Instrument/SyncDBPath", "/media/mmcblk0p1/sync.db"};
// Mount point of the internal data card (free-space checks, mount state).
inline constexpr TextKey kInstrumentDataCardPath{"/Instrument/DataCardPath", "/media/mmcblk0p1"};
// Folder of the named acquisition-settings files.
inline constexpr TextKey kInstrumentSettingsDirPath{"/Instrument/SettingsDirPath", "/home/root/settings"};
// Board information file kept by the SCPI server.
inline constexpr TextKey kInstrumentBoardInfoFileName{"/Instrument/BoardInfoFileName", "/home/root/info"};
// The built-in service user of the system database: its password digest (MD5,
// 32 lowercase hex digits) and user level.
inline constexpr TextKey kInstrumentServicePasswordDigest{"/Instrument/ServicePasswordDigest", "7b1e38d5f0a9c6e4b2d7130f8e5a9c64"};
inline constexpr IntKey kInstrumentServiceUserLevel{"/Instrument/ServiceUserLevel", 3};
// The kernel's mount table.
inline constexpr TextKey kInstrumentMountsFilePath{"/Instrument/MountsFilePath", "/proc/mounts"};
// The folder in which the system mounts the data card and USB memory.
inline constexpr TextKey kInstrumentMediaDirPath{"/Instrument/MediaDirPath", "/media"};

// SCPI server: the IPv4 address it listens on, the peers it takes
// connections from (IPv4 addresses or networks "a.b.c.d/n", separated by
// commas or blanks; any other peer is refused), and the most sessions open at once.
inline constexpr TextKey kSCPIBindAddress{"/SCPI/BindAddress", "127.0.0.1"};
inline constexpr TextKey kSCPIAllowedPeers{"/SCPI/AllowedPeers", "127.0.0.1"};
inline constexpr IntKey kSCPIMaxSessions{"/SCPI/MaxSessions", 8};

// GPS receiver
inline constexpr TextKey kGPSDevice{"/GPS/Device", "/dev/ttyS3"};
inline constexpr IntKey kGPSBaudrate{"/GPS/Baudrate", 0};   // 0: try the known speeds
inline constexpr IntKey kGPSTraceAndUIUpdatePeriodSec{"/GPS/TraceAndUIUpdatePeriodSec", 1};
inline constexpr IntKey kGPSSetSystemSlock{"/GPS/SetSystemSlock", 0};

// Hardware
// "device" on the instrument, "sim" for the simulated instrument.
inline constexpr TextKey kHWBackend{"/HW/Backend", "device"};
// Read once per process: GetConnectionBoardVersion().
inline constexpr IntKey kHWConnectionBoardVersion{"/HW/ConnectionBoardVersion", 2};
inline constexpr IntKey kHWSmartBatteries{"/HW/SmartBatteries", 0};

// Simulated instrument: the field layout file it stands on, and the factor by
// which its clock runs faster than real time (1: real time).
inline constexpr TextKey kSimFieldLayout{"/Sim/FieldLayout", "field/default.ini"};
inline constexpr DoubleKey kSimClockScale{"/Sim/ClockScale", 1.0};

// Networked multimeter
inline constexpr BoolKey kFlukeIsEnabled{"/Fluke/isEnabled", false};
inline constexpr TextKey kFlukeHostname{"/Fluke/Hostname", "192.168.1.250"};
inline constexpr IntKey kFlukePort{"/Fluke/Port", 3490};

// External electrode devices
inline constexpr TextKey kSwitchVMDevice{"/Switch/VMDevice", "/dev/ttyS2"};
inline constexpr IntKey kSwitchExtenderType{kExtenderTypeKey, 0};

// Measuring
// How a measuring error is settled when no screen can ask the operator:
// "accept" marks the datapoints accepted and goes on, "stop" ends the run.
inline constexpr TextKey kMeasureHeadlessErrorAnswer{"/Measure/HeadlessErrorAnswer", "accept"};

// Project storage and export
inline constexpr TextKey kProjectsDirectoryPath{"/Projects/DirectoryPath", "/media/mmcblk0p1/projects"};
inline constexpr TextKey kProjectsDirectoryPathRawDataFiles{"/Projects/DirectoryPathRawDataFiles", "/media/mmcblk0p1/projects"};
inline constexpr TextKey kExportDirectoryPath{"/Export/DirectoryPath", "/media/sda1"};

// Keypad
inline constexpr IntKey kKeyPadBounceFilterMs{"/KeyPad/BounceFilterMs", 20};
inline constexpr TextKey kKeyPadUinputDevice{"/KeyPad/uinputdevice", "/dev/input/uinput"};

// Diagnostics
inline constexpr BoolKey kDebugDumpModbus{"/Debug/DumpModbus", false};
// Folder of the daily Modbus dump files.
inline constexpr TextKey kDebugDumpModbusDirPath{"/Debug/DumpModbusDirPath", "/home/root/logs"};
inline constexpr BoolKey kDebugSMBus{"/Debug/SMBus", false};

// FPGA and database
inline constexpr TextKey kFPGARbfFilePath{"/FPGA/rbfFilePath", "/usr/share/korvalin/data/fpga_k7.rbf"};
inline constexpr BoolKey kDBSaveDetails{"/DB/SaveDetails", false};

// Range calibrations: base + "/Channel%04d_Range%X/" + entry (RangeCalibrationKey).
inline constexpr char kReceiverCalibrationBase[] = "/Receiver";
inline constexpr char kTransmitterCalibrationBase[] = "/Transmitter";
inline constexpr char kCalibrationOffset[] = "Offset";
inline constexpr char kCalibrationFactor[] = "Factor";

}  // namespace keys

// One row of the catalogue, for tools and checks that go over every key.
enum class ConfigType { Text, Int, Bool, Double };
enum class ConfigKind {
    Setting,   // an option or number
    Path,      // a file or folder of the file system (not a device node)
    Device,    // a device node
    Command,   // a program or command line
    Address,   // a network address
};
struct ConfigCatalogueEntry {
    const char* path;
    ConfigType type;
    ConfigKind kind;
    bool hasDefault;
    const char* textDefault;
    double numberDefault;   // int, bool (0/1) and double defaults
};

namespace detail {
constexpr ConfigCatalogueEntry Entry(const TextKey& k, ConfigKind kind = ConfigKind::Setting)
{ return {k.path, ConfigType::Text, kind, true, k.def, 0.0}; }
constexpr ConfigCatalogueEntry Entry(const IntKey& k, ConfigKind kind = ConfigKind::Setting)
{ return {k.path, ConfigType::Int, kind, true, nullptr, double(k.def)}; }
constexpr ConfigCatalogueEntry Entry(const BoolKey& k, ConfigKind kind = ConfigKind::Setting)
{ return {k.path, ConfigType::Bool, kind, true, nullptr, k.def ? 1.0 : 0.0}; }
constexpr ConfigCatalogueEntry Entry(const DoubleKey& k, ConfigKind kind = ConfigKind::Setting)
{ return {k.path, ConfigType::Double, kind, true, nullptr, k.def}; }
constexpr ConfigCatalogueEntry Entry(const CallerDefaultKey<const char*>& k, ConfigKind kind = ConfigKind::Setting)
{ return {k.path, ConfigType::Text, kind, false, nullptr, 0.0}; }
constexpr ConfigCatalogueEntry Entry(const CallerDefaultKey<bool>& k, ConfigKind kind = ConfigKind::Setting)
{ return {k.path, ConfigType::Bool, kind, false, nullptr, 0.0}; }
constexpr ConfigCatalogueEntry Entry(const CallerDefaultKey<double>& k, ConfigKind kind = ConfigKind::Setting)
{ return {k.path, ConfigType::Double, kind, false, nullptr, 0.0}; }
}  // namespace detail

// Every fixed key (the range calibrations are built per range).
inline constexpr ConfigCatalogueEntry kConfigCatalogue[] = {
    detail::Entry(keys::kUILanguageCode),
    detail::Entry(keys::kUIImagesDirPath, ConfigKind::Path),
    detail::Entry(keys::kUISplashScreenShow),
    detail::Entry(keys::kUIGPSPageUpdatePeriodMs),
    detail::Entry(keys::kUITextPageUpdatePeriodMs),
    detail::Entry(keys::kUIPseudoRhoaMin),
    detail::Entry(keys::kUIPseudoRhoaMax),
    detail::Entry(keys::kUIPseudoFontFilePath, ConfigKind::Path),
    detail::Entry(keys::kUIResultRESTableSQLLimit),
    detail::Entry(keys::kUISupportMail, ConfigKind::Address),
    detail::Entry(keys::kUIResourceCentreAddress, ConfigKind::Address),
    detail::Entry(keys::kTXUseMarginSetting),
    detail::Entry(keys::kTXForceUseSpiReady),
    detail::Entry(keys::kTXUsePowerLossSetting),
    detail::Entry(keys::kTXUseVoltageRegulatorGain),
    detail::Entry(keys::kTXVoltageRegulatorGain),
    detail::Entry(keys::kTXCheckNotRegulating),
    detail::Entry(keys::kNetworkDHCP),
    detail::Entry(keys::kNetworkCommand, ConfigKind::Command),
    detail::Entry(keys::kNetworkDHCPStart, ConfigKind::Command),
    detail::Entry(keys::kNetworkDHCPStop, ConfigKind::Command),
    detail::Entry(keys::kInstrumentSerialNumberFileName, ConfigKind::Path),
    detail::Entry(keys::kInstrumentXmlDirectory, ConfigKind::Path),
    detail::Entry(keys::kInstrumentSystemDBPath, ConfigKind::Path),
    detail::Entry(keys::kInstrumentSyncDBPath, ConfigKind::Path),
    detail::Entry(keys::kInstrumentDataCardPath, ConfigKind::Path),
    detail::Entry(keys::kInstrumentSettingsDirPath, ConfigKind::Path),
    detail::Entry(keys::kInstrumentBoardInfoFileName, ConfigKind::Path),
    detail::Entry(keys::kInstrumentServicePasswordDigest),
    detail::Entry(keys::kInstrumentServiceUserLevel),
    detail::Entry(keys::kInstrumentMountsFilePath, ConfigKind::Path),
    detail::Entry(keys::kInstrumentMediaDirPath, ConfigKind::Path),
    detail::Entry(keys::kSCPIBindAddress, ConfigKind::Address),
    detail::Entry(keys::kSCPIAllowedPeers, ConfigKind::Address),
    detail::Entry(keys::kSCPIMaxSessions),
    detail::Entry(keys::kGPSDevice, ConfigKind::Device),
    detail::Entry(keys::kGPSBaudrate),
    detail::Entry(keys::kGPSTraceAndUIUpdatePeriodSec),
    detail::Entry(keys::kGPSSetSystemSlock),
    detail::Entry(keys::kHWBackend),
    detail::Entry(keys::kHWConnectionBoardVersion),
    detail::Entry(keys::kHWSmartBatteries),
    detail::Entry(keys::kSimFieldLayout, ConfigKind::Path),
    detail::Entry(keys::kSimClockScale),
    detail::Entry(keys::kFlukeIsEnabled),
    detail::Entry(keys::kFlukeHostname, ConfigKind::Address),
    detail::Entry(keys::kFlukePort),
    detail::Entry(keys::kSwitchVMDevice, ConfigKind::Device),
    detail::Entry(keys::kSwitchExtenderType),
    detail::Entry(keys::kMeasureHeadlessErrorAnswer),
    detail::Entry(keys::kProjectsDirectoryPath, ConfigKind::Path),
    detail::Entry(keys::kProjectsDirectoryPathRawDataFiles, ConfigKind::Path),
    detail::Entry(keys::kExportDirectoryPath, ConfigKind::Path),
    detail::Entry(keys::kKeyPadBounceFilterMs),
    detail::Entry(keys::kKeyPadUinputDevice, ConfigKind::Device),
    detail::Entry(keys::kDebugDumpModbus),
    detail::Entry(keys::kDebugDumpModbusDirPath, ConfigKind::Path),
    detail::Entry(keys::kDebugSMBus),
    detail::Entry(keys::kFPGARbfFilePath, ConfigKind::Path),
    detail::Entry(keys::kDBSaveDetails),
};

// Typed access by catalogue key; each call is one access under its own lock,
// or under the caller's lock when one is passed.
inline wxString ReadConfig(const TextKey& k, bool* found = nullptr) { return ReadConfigText(k.path, k.def, found); }
inline int ReadConfig(const IntKey& k, bool* found = nullptr) { return ReadConfigInt(k.path, k.def, found); }
inline bool ReadConfig(const BoolKey& k, bool* found = nullptr) { return ReadConfigBool(k.path, k.def, found); }
inline double ReadConfig(const DoubleKey& k, bool* found = nullptr) { return ReadConfigDouble(k.path, k.def, found); }
inline wxString ReadConfig(const CallerDefaultKey<const char*>& k, const wxString& def, bool* found = nullptr)
{ return ReadConfigText(k.path, def, found); }
inline bool ReadConfig(const CallerDefaultKey<bool>& k, bool def, bool* found = nullptr)
{ return ReadConfigBool(k.path, def, found); }
inline double ReadConfig(const CallerDefaultKey<double>& k, double def, bool* found = nullptr)
{ return ReadConfigDouble(k.path, def, found); }

inline wxString ReadConfig(const ConfigLock& l, const TextKey& k, bool* found = nullptr) { return ReadConfigText(l, k.path, k.def, found); }
inline int ReadConfig(const ConfigLock& l, const IntKey& k, bool* found = nullptr) { return ReadConfigInt(l, k.path, k.def, found); }
inline bool ReadConfig(const ConfigLock& l, const BoolKey& k, bool* found = nullptr) { return ReadConfigBool(l, k.path, k.def, found); }
inline double ReadConfig(const ConfigLock& l, const DoubleKey& k, bool* found = nullptr) { return ReadConfigDouble(l, k.path, k.def, found); }
inline wxString ReadConfig(const ConfigLock& l, const CallerDefaultKey<const char*>& k, const wxString& def, bool* found = nullptr)
{ return ReadConfigText(l, k.path, def, found); }
inline bool ReadConfig(const ConfigLock& l, const CallerDefaultKey<bool>& k, bool def, bool* found = nullptr)
{ return ReadConfigBool(l, k.path, def, found); }
inline double ReadConfig(const ConfigLock& l, const CallerDefaultKey<double>& k, double def, bool* found = nullptr)
{ return ReadConfigDouble(l, k.path, def, found); }

inline bool WriteConfig(const TextKey& k, const wxString& v, bool flushNow = false) { return WriteConfigText(k.path, v, flushNow); }
inline bool WriteConfig(const CallerDefaultKey<const char*>& k, const wxString& v, bool flushNow = false) { return WriteConfigText(k.path, v, flushNow); }
inline bool WriteConfig(const IntKey& k, int v, bool flushNow = false) { return WriteConfigInt(k.path, v, flushNow); }
inline bool WriteConfig(const BoolKey& k, bool v, bool flushNow = false) { return WriteConfigBool(k.path, v, flushNow); }
inline bool WriteConfig(const CallerDefaultKey<bool>& k, bool v, bool flushNow = false) { return WriteConfigBool(k.path, v, flushNow); }
inline bool WriteConfig(const DoubleKey& k, double v, bool flushNow = false) { return WriteConfigDouble(k.path, v, flushNow); }
inline bool WriteConfig(const CallerDefaultKey<double>& k, double v, bool flushNow = false) { return WriteConfigDouble(k.path, v, flushNow); }

// The user's documents folder followed by "/protocols".
wxString DefaultXmlDirectory();

// "/HW/ConnectionBoardVersion", read from the configuration only once per
// process (each read is logged on standard error).
int GetConnectionBoardVersion();

// Key of one range's calibration entry: base ("/Receiver" or "/Transmitter")
// + "/Channel%04d_Range%X/" + entry ("Offset" or "Factor").
wxString RangeCalibrationKey(const char* base, int channel, unsigned rangeId, const char* entry);
// Reads both entries of a range under one lock; an entry that is found
// replaces the value passed in, which is also its default.
void ReadRangeCalibration(const char* base, int channel, unsigned rangeId, double& offset, double& factor);
// Writes both entries under one lock; the caller flushes after the last range.
bool WriteRangeCalibration(const char* base, int channel, unsigned rangeId, double offset, double factor);

}  // namespace korvalin

#endif
