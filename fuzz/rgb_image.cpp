// SGI RGB images: the pseudosection font comes from a file the configuration
// names, which anyone with access to the data card can replace.
#include "results/crgbimage.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <wx/log.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reader's debug line for every refused file would dominate the run.
    wxLog::EnableLogging(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f)
        return 0;
    for (bool alpha : {false, true}) {
        korvalin::CRgbImage image;
        image.SetAlphaChannel(alpha);
        if (image.ReadStream(f)) {
            // A read that succeeds has a whole buffer of the size it claims.
            const size_t bytes = size_t(image.GetWidth()) * size_t(image.GetHeight()) * size_t(image.GetBytesPerPixel());
            volatile uint8_t sum = 0;
            for (size_t i = 0; i < bytes; ++i)
                sum = uint8_t(sum + image.GetData()[i]);
        }
    }
    std::fclose(f);
    return 0;
}
