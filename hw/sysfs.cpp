/*
 * Reads and writes small text attributes, opening and closing the file on each call so that no
 * descriptor is kept. The integer, flag and GPIO helpers format or parse text and end in the same
 * raw read and write functions, which report failure as -1.
 */
#include "hw/sysfs.h"
#include "core/repeat_report.h"

#include "hw/board_ioctl.h"
#include "hw/sysio.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>

#define wxLOG_COMPONENT "hw/sysfs"

namespace korvalin {
namespace {

int OpenAttr(const char* path, int flags) {
    int fd = sysio::Open(path, flags);
    if (fd < 0)
        ZEL_LOG_REPEATABLE(wxLOG_Error, "sysfs: Can not open %s", path);
    return fd;
}

// Builds the pin's value path into buf; false when it does not fit.
bool PinPath(const char* pin, char (&buf)[128]) {
    int n = std::snprintf(buf, sizeof buf, "%s/%s/value", hw::kGpioSysfsDir, pin);
    return n >= 0 && n < static_cast<int>(sizeof buf);
}

} // namespace

// The value goes out in a single write, and a partial write counts as failure.
int sysfs_write(const char* path, const void* bytes, size_t length) {
    int fd = OpenAttr(path, O_WRONLY);
    if (fd < 0)
        return -1;
    ssize_t n = sysio::Write(fd, bytes, length);
    sysio::Close(fd);
    return n >= 0 && static_cast<size_t>(n) == length ? 0 : -1;
}

int sysfs_read(const char* path, char* buffer, size_t size) {
    if (size == 0)
        return -1;
    int fd = OpenAttr(path, O_RDONLY);
    if (fd < 0)
        return -1;
    // One byte is held back for the terminator. After a failed read the buffer is an empty string,
    // but when the open fails it is left untouched.
    ssize_t n = sysio::Read(fd, buffer, size - 1);
    sysio::Close(fd);
    if (n < 0) {
        buffer[0] = '\0';
        return -1;
    }
    buffer[n] = '\0';
    return static_cast<int>(n);
}

int sysfs_write_int(const char* path, int value) {
    char text[32];
    int n = std::snprintf(text, sizeof text, "%d", value);
    return sysfs_write(path, text, static_cast<size_t>(n));
}

int sysfs_read_int(const char* path) {
    char text[32];
    // An empty attribute counts as failure too. A stored value of -1 cannot be told from an error.
    if (sysfs_read(path, text, sizeof text) <= 0)
        return -1;
    return std::atoi(text);
}

int sysfs_write_bool(const char* path, bool flag) {
    char c = flag ? '1' : '0';
    return sysfs_write(path, &c, 1);
}

int sysfs_read_bool(const char* path) {
    char text[2];
    if (sysfs_read(path, text, sizeof text) <= 0)
        return -1;
    // Only the first character is read and judged: "0" gives 0 and any other character gives 1.
    return text[0] == '0' ? 0 : 1;
}

int sysfs_gpio_read(const char* pin) {
    char path[128];
    // A path cut short could name a different file, so nothing is opened.
    if (!PinPath(pin, path))
        return -1;
    return sysfs_read_bool(path);
}

int sysfs_gpio_write(const char* pin, bool flag) {
    char path[128];
    if (!PinPath(pin, path))
        return -1;
    return sysfs_write_bool(path, flag);
}

} // namespace korvalin
