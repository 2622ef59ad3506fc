// Point texts as they come back from stored task settings (ElectrodeSpacing,
// BaseReference), which anyone with the project file can change.
#include "core/points.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    korvalin::WorldPoint w;
    if (w.FromString(text)) {
        // What parses prints again and parses back to the same numbers.
        korvalin::WorldPoint again;
        const std::string printed = w.ToString();
        if (!again.FromString(printed) || again.ToString() != printed)
            __builtin_trap();
    }
    korvalin::GridPoint g;
    g.FromString(text);
    return 0;
}
