#ifndef KORVALIN_HW_SYSFS_H
#define KORVALIN_HW_SYSFS_H

// Small readers and writers of sysfs attribute files, and of the value files of
// the platform GPIO device's pins. All return -1 on failure (after printing
// "sysfs: Can not open <path>" when the file cannot be opened).

#include <cstddef>

namespace korvalin {

int sysfs_write(const char* path, const void* bytes, size_t length);
int sysfs_read(const char* path, char* buffer, size_t size);
int sysfs_write_int(const char* path, int value);
int sysfs_read_int(const char* path);
int sysfs_write_bool(const char* path, bool flag);
int sysfs_read_bool(const char* path);

// "<gpio dir>/<pin>/value"; a path of 128 characters or more gives -1.
int sysfs_gpio_read(const char* pin);
int sysfs_gpio_write(const char* pin, bool flag);

} // namespace korvalin

#endif
