// Stored setting texts come back from database files that may have been
// edited or damaged; the typed readers must take any text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "storage/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    const long l = korvalin::ParseSettingLong(text);
    const bool b = korvalin::ParseSettingBool(text);
    const double d = korvalin::ParseSettingDouble(text);
    if (b != (l != 0))
        std::abort();
    // What is written reads back as the same number.
    if (korvalin::ParseSettingLong(korvalin::FormatSettingLong(l)) != l)
        std::abort();
    if (std::isfinite(d)) {
        const double back = korvalin::ParseSettingDouble(korvalin::FormatSettingDefaultDouble(d));
        if (!std::isfinite(back))
            std::abort();
    }
    return 0;
}
