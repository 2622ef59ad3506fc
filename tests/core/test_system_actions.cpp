// What the program asks of the machine on its way out: nothing unless asked,
// a reboot or a power-off once, and on the simulated instrument only a line
// saying that the program ends instead.

#include "core/process.h"
#include "support/log_capture.h"
#include "core/system_actions.h"

#include <gtest/gtest.h>

#include <string>

namespace korvalin {
namespace {

class Asked : public SystemActions {
public:
    void EndProgram() override {}
    void PowerOff() override {}
};

TEST(SystemActions, PendingRequestsAreCarriedOutOnceAndNeverReachThePcInSimulation)
{
    ASSERT_FALSE(IsDeviceBackendActive());
    Asked asked; // the base class's own reboot request
    SystemActions& program = GetSystemActions();
    const struct {
        const char* what;
        bool powerOff, reboot;
        bool carried;
        const char* line;
    } cases[] = {
        {"nothing asked", false, false, false, ""},
        {"a reboot", false, true, true, "Reboot asked for: the simulated instrument ends the program instead\n"},
        {"a power-off", true, false, true, "Power-off asked for: the simulated instrument ends the program instead\n"},
        {"both: the instrument stays off", true, true, true,
         "Power-off asked for: the simulated instrument ends the program instead\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.powerOff)
            program.PowerOff();
        if (c.reboot)
            asked.Reboot();
        korvalin::test::LogCapture said;
        EXPECT_EQ(CarryOutPendingSystemAction(), c.carried);
        EXPECT_FALSE(CarryOutPendingSystemAction()) << "once";
        EXPECT_EQ(said.Text(), c.line);
    }
}

} // namespace
} // namespace korvalin
