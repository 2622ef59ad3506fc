// The instrument locks, and the phase objects with the two electrode buses
// that share one serial device: start-up choice, switching the active bus
// and the board lines, on the simulated board.

#include "core/config.h"
#include "core/config_keys.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/ssp_bus.h"
#include "hw/extender_port.h"
#include "hw/rs485bus.h"
#include "sim/sim_extender.h"
#include "sim/sim_fpga_config.h"
#include "sim/sim_fpga_state.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/selector_line.h"
#include "support/thread_state.h"

#include <gtest/gtest.h>
#include <wx/debug.h>

#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace korvalin {
namespace {

// wxWidgets takes the assert handler as a plain function pointer, which can carry no state, so the
// count has to be global.
int g_asserts = 0;
void CountAssert(const wxString&, int, const wxString&, const wxString&, const wxString&) { ++g_asserts; }

// Counts asserts for the length of a test instead of letting them be shown. The count starts at 0
// with each object, and the destructor puts the earlier handler back.
struct AssertCounter {
    AssertCounter() : prev(wxSetAssertHandler(CountAssert)) { g_asserts = 0; }
    ~AssertCounter() { wxSetAssertHandler(prev); }
    wxAssertHandler_t prev;
};

TEST(InstrumentLocks, CheckObjectsReportAMissingLock) {
    AssertCounter asserts;
    test::LogCapture log;
    { LockedPO check(__FILE__, __LINE__); }
    EXPECT_TRUE(log.Contains("**** LockedPO without POLocker threadID=")) << log.Text();
    // The missing lock is reported twice over, by a log line and by one assert, and the program
    // goes on.
    EXPECT_EQ(g_asserts, 1);

    log.Clear();
    {
        POLocker lock(__FILE__, __LINE__);
        LockedPO check(__FILE__, __LINE__);
        EXPECT_TRUE(POLocker::HeldByThisThread());
    }
    EXPECT_EQ(log.Text(), "");
    // Still the 1 from the first part: a check made under the lock adds neither an assert nor a
    // log line.
    EXPECT_EQ(g_asserts, 1);
    EXPECT_FALSE(POLocker::HeldByThisThread());
}

TEST(InstrumentLocks, CheckFromAnotherThreadNamesTheHolder) {
    AssertCounter asserts;
    InstrumentLocker lock(__FILE__, __LINE__);
    test::LogCapture log;
    std::thread other([&] {
        // The thread is attached to the log first, because its report has to be found in the
        // capture made by the main thread.
        AttachThreadToLog();
        LockedInstrument check(__FILE__, __LINE__);
    });
    // The text may be read only after the thread has ended, or its line could still be on the way.
    other.join();
    EXPECT_TRUE(log.Contains("**** LockedInstrument but InstrumentLocker locked by other thread!")) << log.Text();
}

TEST(InstrumentLocks, NestedLockIsReportedAndLeavesTheOuterHeld) {
    AssertCounter asserts;
    // Held in an optional so that the test can release the lock midway with reset, not just at the
    // end of the scope.
    std::optional<POLocker> outer;
    outer.emplace(__FILE__, __LINE__);
    test::LogCapture log;
    { POLocker inner("nested.cpp", 7); }
    // The report names the place of the inner lock, not that of the outer one. The inner lock does
    // not block either, or the test would stop here.
    EXPECT_TRUE(log.Contains("**** MUTEX Dead lock nested.cpp:7")) << log.Text();
    EXPECT_EQ(g_asserts, 1);
    EXPECT_TRUE(POLocker::HeldByThisThread()) << "the inner release must not free the outer lock";
    // Both values are written by the other thread while this one reads them, hence atomics.
    std::atomic<bool> taken{false};
    std::atomic<pid_t> tid{0};
    std::thread other([&] {
        tid = test::ThisThreadId();
        POLocker lock(__FILE__, __LINE__);
        taken = true;
    });
    // The other thread has come to the lock and sleeps on it.
    EXPECT_TRUE(test::Eventually([&] { return tid != 0 && test::AsleepOnALock(tid); }));
    // This proves something only because the thread is known to be waiting by now; before it had
    // started, the flag would be false in any case.
    EXPECT_FALSE(taken.load());
    outer.reset();
    // The join returns only if releasing the outer lock really lets the other thread in.
    other.join();
    EXPECT_TRUE(taken.load());
}

TEST(InstrumentLocks, LockOrderInstrumentThenPhaseObjects) {
    // The instrument lock is taken first and the phase-object lock second; they are released in
    // the reverse order at the end of the scope.
    InstrumentLocker a(__FILE__, __LINE__);
    POLocker b(__FILE__, __LINE__);
    EXPECT_TRUE(InstrumentLocker::HeldByThisThread());
    EXPECT_TRUE(POLocker::HeldByThisThread());
}

// The simulated board's control-line device and one RS-485/selector line.
class Buses : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the name needs a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/korvalin_po_XXXXXX";
        dir = ::mkdtemp(tmpl);
        OpenConfig(wxString::FromUTF8((dir + "/korvalin.ini").c_str()));
        // Written before any bus is created, and with the same device name as the simulated peer
        // below, so that the buses open a line with units on it.
        WriteConfigText("/Switch/VMDevice", "/dev/ttyS2");
        config.Attach(backend);
        backend.AddSerialPeer("/dev/ttyS2", &units);
        scope.reset(new sysio::ScopedBackend(backend));
    }
    void TearDown() override {
        // The buses are deleted while the simulated system calls are still installed; after the
        // scope is gone their closing calls would go to the real system.
        PhaseObjects::DeleteInstance();
        scope.reset();
        backend.RemoveSerialPeer("/dev/ttyS2");
        CloseConfig();
        std::filesystem::remove_all(dir);
    }

    // Speed and stop bits the line is set to now.
    static std::pair<speed_t, bool> LineSettings(int fd) {
        // Zeroed first, so a failed ioctl gives speed 0 and a clear stop-bit flag instead of
        // random values. The flag is true for two stop bits.
        struct termios t {};
        ::ioctl(fd, TCGETS, &t);
        return {cfgetospeed(&t), (t.c_cflag & CSTOPB) != 0};
    }

    std::string dir;
    // The members are built in this order and destroyed in reverse: the configuration device
    // refers to the FPGA state, and the clock scope and driver refer to the clock.
    sim::SimFpgaState fpga;
    sim::SimFpgaConfig config{fpga};
    sim::SimExtenderUnits units{{1}};
    sysio::SimBackend backend;
    ManualClock clock;
    ScopedClock clockScope{clock};
    testing::ClockDriver driver{clock};
    std::unique_ptr<sysio::ScopedBackend> scope;
};

TEST_F(Buses, StartUpChoosesTheActiveBusFromTheConfiguration) {
    PhaseObjects* po = PhaseObjects::CreateInstance();
    po->CreateBuses(); // "/Switch/ExtenderType" absent: the selector bus
    {
        POLocker lock(__FILE__, __LINE__);
        ASSERT_NE(po->GetSspBus(), nullptr);
        ASSERT_NE(po->GetRs485Bus(), nullptr);
        // Both sides are compared as the interface type, since that is what GetActiveBus returns.
        EXPECT_EQ(po->GetActiveBus(), static_cast<ICommunicationBus*>(po->GetSspBus()));
    }
    // The extender bus object exists, as checked above, but it has no running instance while the
    // selector bus is active.
    EXPECT_EQ(Rs485Bus::Instance(), nullptr);
    PhaseObjects::DeleteInstance();

    WriteConfigInt(kExtenderTypeKey, 2);
    // A new instance is made so that CreateBuses chooses again with the changed key; type 2 makes
    // the extender bus active.
    po = PhaseObjects::CreateInstance();
    po->CreateBuses();
    {
        POLocker lock(__FILE__, __LINE__);
        EXPECT_EQ(po->GetActiveBus(), static_cast<ICommunicationBus*>(po->GetRs485Bus()));
    }
    EXPECT_EQ(Rs485Bus::Instance(), po->GetRs485Bus()) << "the extender bus's worker runs";
    PhaseObjects::DeleteInstance(); // stops the worker with the bus
    EXPECT_EQ(Rs485Bus::Instance(), nullptr);
}

TEST_F(Buses, SwitchingTheActiveBusReopensTheSharedPort) {
    PhaseObjects* po = PhaseObjects::CreateInstance();
    po->CreateBuses();
    // The pointers are fetched under the lock and used after it. Switching keeps both bus objects
    // and changes only which of them has the port open.
    SspBus* ssp;
    Rs485Bus* extender;
    {
        POLocker lock(__FILE__, __LINE__);
        ssp = po->GetSspBus();
        extender = po->GetRs485Bus();
    }
    ASSERT_TRUE(ssp->Port().IsOpen());
    EXPECT_EQ(LineSettings(ssp->Port().Fd()), std::make_pair(speed_t(B9600), false));

    po->SelectActiveBus(2);
    ASSERT_GE(extender->Port().Fd(), 0);
    // The same line now runs at 38400 with two stop bits, where the selectors use 9600 with one,
    // so each switch has to set the port up again.
    EXPECT_EQ(LineSettings(extender->Port().Fd()), std::make_pair(speed_t(B38400), true));
    // The select line is 0 for the extenders and 1 for the selectors, as the switch back shows
    // below.
    EXPECT_EQ(fpga.Line("rs485_sel"), 0);
    EXPECT_EQ(fpga.Line("ext_io_en"), 1);
    EXPECT_EQ(extender->Port().CountExtenders(), 1);
    EXPECT_NE(Rs485Bus::Instance(), nullptr);

    po->SelectActiveBus(0);
    EXPECT_EQ(extender->Port().Fd(), -1) << "the extender port leaves the line to the selectors";
    EXPECT_EQ(LineSettings(ssp->Port().Fd()), std::make_pair(speed_t(B9600), false));
    EXPECT_EQ(fpga.Line("rs485_sel"), 1);
    {
        POLocker lock(__FILE__, __LINE__);
        EXPECT_EQ(po->GetActiveBus(), static_cast<ICommunicationBus*>(ssp));
    }
    // Disconnects the extender bus before tear-down deletes the instance.
    Rs485Bus::Disconnect();
}

TEST_F(Buses, HostGivesTheActiveBusUnderTheLock) {
    PhaseObjects* po = PhaseObjects::CreateInstance();
    EXPECT_EQ(GetBusHost(), po);
    po->CreateBuses();
    bool held = false;
    ICommunicationBus* seen = nullptr;
    // The callback runs before WithActiveBus returns, so it may fill local variables. It must not
    // take a POLocker itself, as the lock is already held.
    po->WithActiveBus([&](ICommunicationBus* b) {
        held = POLocker::HeldByThisThread();
        seen = b;
    });
    EXPECT_TRUE(held);
    EXPECT_NE(seen, nullptr);
    // Deleting the instance also clears the bus host. Tear-down makes the same call again with no
    // instance left.
    PhaseObjects::DeleteInstance();
    EXPECT_EQ(GetBusHost(), nullptr);
}

}  // namespace
}  // namespace korvalin
