// The mount table and the card tools' listings are read as they come; any
// text must give sound mount points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "storage/removable.h"
#include "storage/sdcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> usb;
    korvalin::FindUsbMountPointsInText(text, "/media", usb);
    for (const std::string& point : usb) {
        // Each match is a USB mount point as a whole and lies in the text.
        if (!korvalin::IsUsbMountPoint(point, "/media") || text.find(point) == std::string::npos)
            std::abort();
    }
    for (const std::string& point : korvalin::ParseMountPoints(text)) {
        if (point.size() > text.size())
            std::abort();
        korvalin::IsUsbMountPoint(point, "/media");
    }
    korvalin::SDCard::NamesDevice(text);
    return 0;
}
