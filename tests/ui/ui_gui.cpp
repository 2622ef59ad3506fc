// The ui suite runs real widgets: its library start-up makes a GUI application.

#include "support/gui_harness.h"

namespace {
const bool g_gui = korvalin::test::UseGuiApp();
}
