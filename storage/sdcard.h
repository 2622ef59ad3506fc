#ifndef KORVALIN_STORAGE_SDCARD_H
#define KORVALIN_STORAGE_SDCARD_H

// The instrument's internal data card (block device mmcblk0p1), on which all
// projects and the system database live. Before any project is opened the
// start-up makes sure it is there, mounted and writable, leading the operator
// through error check, format, card replacement or shutdown when it is not.
//
// The card tools are run as programs (never through a shell) through the
// process runner in force; on a machine that is not the instrument the real
// runner refuses the destructive ones, and the simulation scripts them.

#include <string>

class wxWindow;

namespace korvalin {

enum SDAccessMode {
    SD_ACCESS_READ_ONLY = 0,
    SD_ACCESS_READ_WRITE = 1,
    SD_ACCESS_NONE = 2,
};

enum SDCheckResult {
    SD_CHECK_READ_WRITE = 1,      // read-write at the first look; nothing shown or done
    SD_CHECK_READ_WRITE_NOW = 2,  // read-write after at least one step of the procedure
    SD_CHECK_SHUTDOWN = 3,        // shut down: the card must be replaced (or nobody can be asked)
};

class SDCard {
public:
    static constexpr const char* kDeviceName = "mmcblk0p1";
    static std::string DevicePath() { return std::string("/dev/") + kDeviceName; }

    // The output of "df" names the card's device.
    static bool IsMounted();
    // The card's device file is listed.
    static bool InDev();
    // From the first line of "mount" naming the device: read-only, read-write,
    // or none (no such line, or neither).
    static int GetAccessMode();
    static void Unmount();
    static void Mount();
    // Unmounts when mounted, then checks and repairs the file system.
    static void Check();
    static void Format();

    // Loops until the card is mounted read-write or the operator chose to
    // shut down (SDCheckResult). Dialogs go through the user-interface calls
    // with parent; without a user interface nobody can agree to a repair, so
    // a card that is not read-write at once gives SD_CHECK_SHUTDOWN.
    static int CheckAndValidate(wxWindow* parent);

    // Whether text names the device as a whole word (not mmcblk0p10).
    static bool NamesDevice(const std::string& text);
};

} // namespace korvalin

#endif
