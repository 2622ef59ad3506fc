// Field layouts are files a user edits: any text either loads into a layout
// whose numbers the simulation can use, or fails with a line-numbered error.
#include "sim/sim_field.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const korvalin::sim::SimFieldLayout f = korvalin::sim::ParseSimFieldLayout(text);
        for (const auto& [ref, e] : f.electrodes) {
            if (!(e.contactOhm > 0) || !std::isfinite(e.contactOhm))
                std::abort();
            if (e.position && (!(e.position->z >= 0) || !std::isfinite(e.position->x)))
                std::abort();
        }
        try {
            (void)f.earth.Build();
        } catch (const std::invalid_argument&) {
        }
    } catch (const korvalin::sim::SimFieldError&) {
    }
    return 0;
}
