#ifndef KORVALIN_HW_FPGA_H
#define KORVALIN_HW_FPGA_H

// Loads the FPGA with its configuration image through the configuration
// device, driving the FPGA's configuration handshake lines. A short-lived
// device object: the register file makes one, configures, and destroys it.

#include "hw/device.h"

namespace korvalin {

// Results of fpga_config besides the negative results of failed line requests.
enum FpgaConfigError {
    kFpgaNStatusHighInReset = -101,
    kFpgaConfDoneHighInReset = -102,
    kFpgaNStatusTimeout = -103,
    kFpgaConfDoneTimeout = -104,
    kFpgaWriteFailed = -105,
    kFpgaNStatusLowInData = -106,
    kFpgaNoBuffer = -107,
    kFpgaImageReadFailed = -108,
};

// Bytes of the image clocked in per write.
constexpr int kFpgaChunkBytes = 1024;

class FPGA : public Device {
public:
    FPGA();
    ~FPGA() override;

    // Configures from imagePath, or from the configured image when null.
    // Returns the negative code of a failed open or configuration; after a
    // successful configuration the result of setting the extender-port line.
    int Configure(const char* devicePath, const char* imagePath);
};

// The handshake and image transfer on open descriptors: >= 0 on success,
// a negative code (FpgaConfigError or a failed request's result) otherwise.
int fpga_config(int configFd, int imageFd);

} // namespace korvalin

#endif
