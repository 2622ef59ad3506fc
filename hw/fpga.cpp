/*
 * Loads an FPGA image by pulsing the chip's reset line, streaming the file in chunks through the
 * configuration device and checking the status lines between steps. FPGA::Configure picks the
 * image path, opens both descriptors and hands them to fpga_config, which supplies the buffer,
 * runs Transfer and then puts the control lines in their resting state. Transfer holds the order
 * that matters: reset, confirm reset, release, wait for ready, send data, wait for done. Negative
 * codes travel back up unchanged, so a caller can tell which step failed.
 */
#include "hw/fpga.h"

#include "core/clock.h"
#include "core/config.h"
#include "core/config_keys.h"
#include "hw/board_ioctl.h"
#include "hw/sysio.h"

#include <fcntl.h>
#include <wx/log.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#define wxLOG_COMPONENT "hw/fpga"

namespace korvalin {
namespace {

// The handshake's debug messages name fpga_config as their source, whichever
// helper reports them.
#define FPGA_CONFIG_LOG(...) \
    wxLogger(wxLOG_Debug, __FILE__, __LINE__, "fpga_config", wxLOG_COMPONENT).Log(__VA_ARGS__)

void WaitUs(int us) { GetClock().SleepFor(std::chrono::microseconds(us)); }

int WriteLine(int fd, unsigned long request, int value) {
    unsigned char v = static_cast<unsigned char>(value);
    return sysio::Ioctl(fd, request, &v);
}

// Line level into *high; the request's result.
int ReadLine(int fd, unsigned long request, bool* high) {
    // Starting from 0 makes a request that stores nothing read as low; callers test the result
    // before trusting the level.
    unsigned char v = 0;
    int res = sysio::Ioctl(fd, request, &v);
    *high = v != 0;
    return res;
}

// Writes all of a chunk; a driver that takes part of it gets the rest next.
bool WriteChunk(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = sysio::Write(fd, p, n);
        // A result of 0 counts as failure too, since retrying without progress could loop forever.
        // After a partial write, say 600 of 1024 bytes, the next pass sends the remaining 424 from
        // p + 600.
        if (w < 1)
            return false;
        if (static_cast<size_t>(w) < n)
            FPGA_CONFIG_LOG("FPGA_CONFIG: short write, %zd of %zu bytes taken", w, n);
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The chunk buffer must hold kFpgaChunkBytes. Early returns leave the lines as they stand, relying
// on fpga_config to restore them.
int Transfer(int cfg, int img, unsigned char* chunk) {
    bool high = false;
    int res;
    WriteLine(cfg, hw::kFpgaCfgSetNCe, 0);
    if ((res = WriteLine(cfg, hw::kFpgaCfgSetNCe, 0)) < 0) {
        FPGA_CONFIG_LOG("FPGA_CONFIG: Can't write NCE!");
        return res;
    }
    if ((res = WriteLine(cfg, hw::kFpgaCfgSetNConfig, 0)) < 0) {
        FPGA_CONFIG_LOG("FPGA_CONFIG: Can't write NCONFIG!");
        return res;
    }
    // Gives the chip time to react to nCONFIG going low before its status lines are sampled.
    WaitUs(50);
    if ((res = ReadLine(cfg, hw::kFpgaCfgGetNStatus, &high)) < 0) {
        FPGA_CONFIG_LOG("FPGA_CONFIG: Can't read NSTATUS!");
        return res;
    }
    if (high) {
        FPGA_CONFIG_LOG("FPGA_CONFIG: nSTATUS high when nConfig released!");
        return kFpgaNStatusHighInReset;
    }
    // CONF_DONE must have dropped here; a level left high from an earlier load would let the final
    // poll report success regardless of the new data.
    if ((res = ReadLine(cfg, hw::kFpgaCfgGetConfDone, &high)) < 0) {
        FPGA_CONFIG_LOG("FPGA_CONFIG: Can't read CONFDONE!");
        return res;
    }
    if (high) {
        FPGA_CONFIG_LOG("FPGA_CONFIG: CONFDONE high when nConfig released!");
        return kFpgaConfDoneHighInReset;
    }
    if ((res = WriteLine(cfg, hw::kFpgaCfgSetNConfig, 1)) < 0) {
        FPGA_CONFIG_LOG("FPGA_CONFIG: Can't write NCONFIG!");
        return res;
    }
    high = false;
    // Polls up to six times, 10 us apart, so the timeout comes after at least 60 us of requested
    // waiting.
    for (int i = 0; i < 6 && !high; ++i) {
        WaitUs(10);
        if ((res = ReadLine(cfg, hw::kFpgaCfgGetNStatus, &high)) < 0) {
            FPGA_CONFIG_LOG("FPGA_CONFIG: Can't read NSTATUS!");
            return res;
        }
    }
    if (!high) {
        FPGA_CONFIG_LOG("FPGA_CONFIG: nSTATUS high timeout!");
        return kFpgaNStatusTimeout;
    }
    WaitUs(50);
    // End of file ends the loop. A 2500-byte image read in full chunks goes out as 1024, 1024 and
    // 452 bytes; an empty one sends nothing and goes straight to the CONF_DONE poll.
    for (;;) {
        ssize_t n = sysio::Read(img, chunk, kFpgaChunkBytes);
        if (n == 0)
            break;
        if (n < 0) {
            // Sending what was read so far would leave a half-loaded FPGA
            // looking like a bad image; say what went wrong instead.
            FPGA_CONFIG_LOG("FPGA_CONFIG: Error reading RBF file! errno=%d", errno);
            return kFpgaImageReadFailed;
        }
        if (!WriteChunk(cfg, chunk, static_cast<size_t>(n))) {
            FPGA_CONFIG_LOG("FPGA_CONFIG_FAILED:Error writing data!");
            return kFpgaWriteFailed;
        }
        // Checking after each chunk stops the load soon after the chip signals an error, instead
        // of sending the rest of the image.
        if ((res = ReadLine(cfg, hw::kFpgaCfgGetNStatus, &high)) < 0) {
            FPGA_CONFIG_LOG("FPGA_CONFIG: Can't read NSTATUS!");
            return res;
        }
        if (!high) {
            FPGA_CONFIG_LOG("FPGA_CONFIG: nSTATUS low when shifting data!");
            return kFpgaNStatusLowInData;
        }
    }
    for (int i = 0; i < 6; ++i) {
        WaitUs(10);
        if ((res = ReadLine(cfg, hw::kFpgaCfgGetConfDone, &high)) < 0) {
            FPGA_CONFIG_LOG("FPGA_CONFIG: Can't read CONFDONE!");
            return res;
        }
        // The returned value is the last read's result, already known to be non-negative.
        if (high)
            return res;
    }
    FPGA_CONFIG_LOG("FPGA_CONFIG: CONFDONE high timeout!");
    return kFpgaConfDoneTimeout;
}

std::string ConfiguredImagePath() {
    ConfigLock lock;
    // Copies the text into a string of its own while the configuration lock is still held.
    return std::string(ReadConfig(lock, keys::kFPGARbfFilePath).mb_str());
}

} // namespace

// Reads the image from the descriptor's current position and closes neither descriptor; both stay
// with the caller.
int fpga_config(int configFd, int imageFd) {
    // The non-throwing form turns an allocation failure into a code, so the line restoration below
    // still runs.
    unsigned char* chunk = new (std::nothrow) unsigned char[kFpgaChunkBytes];
    int res;
    if (!chunk) {
        FPGA_CONFIG_LOG("FPGA_CONFIG: Can't allocate buffer");
        res = kFpgaNoBuffer;
    } else {
        res = Transfer(configFd, imageFd, chunk);
        delete[] chunk;
    }
    // Leave the FPGA out of reset and its lines idle whatever happened.
    WriteLine(configFd, hw::kFpgaCfgSetNConfig, 1);
    // The results of these writes are dropped so that res keeps the outcome of the transfer.
    WriteLine(configFd, hw::kFpgaCfgSetNCe, 0);
    WriteLine(configFd, hw::kFpgaCfgSetLine10, 0);
    WriteLine(configFd, hw::kFpgaCfgSetLine9, 0);
    return res;
}

FPGA::FPGA() : Device(L"FPGA", nullptr) {}

FPGA::~FPGA() = default;

int FPGA::Configure(const char* devicePath, const char* imagePath) {
    std::string image;
    if (imagePath) {
        wxLogMessage("FPGA: Use RBF file: %s", imagePath);
        image = imagePath;
    } else {
        image = ConfiguredImagePath();
    }
    int cfg = sysio::Open(devicePath, O_RDWR);
    if (cfg < 0) {
        wxLogError("***** FPGA::Configure: Open %s failed!", devicePath);
        return -1;
    }
    int img = sysio::Open(image, O_RDONLY);
    if (img < 0) {
        wxLogError("*****FPGA: Can't open RBF file %s", image.c_str());
        sysio::Close(cfg);
        return -1;
    }
    int res = fpga_config(cfg, img);
    if (res < 0)
        wxLogError("******FPGA config failed. Error code = %d", res);
    else
        wxLogMessage("FPGA configuration success!");
    // Runs after a failed load as well, and needs cfg still open. With res = -106 and sel = 0 the
    // caller gets -106; after a good load, a negative sel is what comes back.
    int sel = WriteLine(cfg, hw::kFpgaCfgSetRs485Sel, 1);
    sysio::Close(cfg);
    sysio::Close(img);
    // A failed configuration must reach the caller, not hide behind the line result.
    return res < 0 ? res : sel;
}

#undef FPGA_CONFIG_LOG

} // namespace korvalin
