#ifndef KORVALIN_HW_HW_LOG_H
#define KORVALIN_HW_HW_LOG_H

// Measuring-log rows raised by the hardware access (the network mode, for
// one). The project's measuring log takes these rows once it exists; until
// then they are printed on standard output. Tests install a sink to see them.

#include "core/scoped_install.h"

#include <functional>
#include <string>

namespace korvalin {

// sourceType: the event source class of the row (1: the instrument itself).
void AddHwLogRow(int sourceType, const std::string& sourceId, const std::string& text);

using HwLogSink = std::function<void(int sourceType, const std::string& sourceId, const std::string& text)>;
// The receiver of the rows a test installs (not owned); null: the log.
inline Seam<const HwLogSink> g_hwLogSinkSeam;

} // namespace korvalin

#endif
