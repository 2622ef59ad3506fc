// The instrument's connection pages on real widgets: the network listing
// and the mode applied on leaving, the external device choice switching the
// simulated port and buses, the GPS source following the device nodes with
// the reader on a simulated receiver, and the language buttons with the
// reboot question.

#include "core/config_keys.h"
#include "core/process.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "core/system_actions.h"
#include "core/ui_msg_server.h"
#include "core/zel_event.h"
#include "core/zel_thread.h"
#include "devices/gps.h"
#include "devices/instrument_lock.h"
#include "devices/meters.h"
#include "devices/phase_objects.h"
#include "devices/ssp_bus.h"
#include "hw/rs485bus.h"
#include "sim/sim_extender.h"
#include "sim/sim_fpga_config.h"
#include "sim/sim_fpga_state.h"
#include "sim/sim_gps.h"
#include "support/fake_interfaces.h"
#include "support/log_capture.h"
#include "ui/frame_fixture.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/pages/instrument/extender_page.h"
#include "ui/pages/instrument/gps_page.h"
#include "ui/pages/instrument/language_page.h"
#include "ui/pages/instrument/network_page.h"

#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/log.h>
#include <wx/textctrl.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvalin {
namespace {

using namespace korvalin::test;
using Argv = std::vector<std::string>;

// The place Leave goes to; it must differ from the id of every page hosted here.
constexpr int kOtherPage = 7300;

// One page of the Instrument category and a page to leave it for.
class ConnectionPageTest : public PageFrameTest {
protected:
    // Builds the category with the page under test and the probe page, starts the frame and goes
    // to the page, so the caller gets it already entered. Extra arguments follow the category into
    // the page's constructor; they are copied, so an object passed by pointer must outlive the
    // page.
    template <class Page, class... Args>
    Page* Host(Args... args)
    {
        category = MakeCategory(mgr, 7057, strid::INSTRUMENT_LABEL, "INSTRUMENT");
        auto* page = new Page(category, args...);
        category->AddPage(page);
        category->AddPage(new ProbePage(&journal, category, kOtherPage, strid::PROGRESS_LABEL));
        Add(category);
        Start();
        mgr->GotoPage(page->GetId());
        Settle();
        return page;
    }
    // Settles after the goto, so whatever the page does on being left has happened when this
    // returns.
    void Leave()
    {
        mgr->GotoPage(kOtherPage);
        Settle();
    }
    void Enter(int id)
    {
        mgr->GotoPage(id);
        Settle();
    }
    static void Key(ChoiceSetting* row, int key)
    {
        SendKey(row, key);
        Settle();
    }
    // The configuration file as written to disk.
    std::string ConfigFile() const
    {
        // Read from disk and not from the configuration object, so a value is found only once it
        // has been flushed. A missing file gives an empty text, in which no search succeeds.
        std::ifstream in(m_dir + "/korvalin.ini");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Null until Host has run; the window belongs to the frame, not to the fixture.
    CategoryWithTabs* category = nullptr;
};

// ---- Network ----------------------------------------------------------------------

class NetworkPageTest : public ConnectionPageTest {
protected:
    void SetUp() override
    {
        ConnectionPageTest::SetUp();
        if (IsSkipped())
            return;
        command = m_dir + "/korvalin-dhcp";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the configuration names it. The runner below takes the calls, and the tests compare
        // their arguments.
        std::ofstream(command) << "#!/bin/sh\n";
        WriteConfig(keys::kNetworkCommand, wxString::FromUTF8(command));
    }

    FakeInterfaces fake;
    std::string command;
    ScriptedProcessRunner programs;
    // Declared after programs, which it refers to, and therefore destroyed before it.
    ScopedProcessRunner runnerScope{programs};
};

TEST_F(NetworkPageTest, ListingOnEntryAndOnEveryNetworkChange)
{
    const unsigned char mac[6] = {0x00, 0x50, 0xc2, 0x8a, 0x0b, 0xff};
    // Builds the port with the same hardware address every time, so the cases differ only in its
    // flags and its IP address.
    auto eth0 = [&](short flags, const char* address) {
        FakeInterfaces::If i{{}, flags, address};
        std::copy(mac, mac + 6, i.mac);
        return std::make_pair(std::string("eth0"), i);
    };
    const FakeInterfaces::If tun0{{0, 0, 0, 0, 0, 0}, IFF_UP | IFF_POINTOPOINT | IFF_RUNNING, "10.8.0.6"};
    // The texts are compared whole. The hardware address is listed even when the port is down, but
    // its IP address is not; the tunnel adds an address line and no MAC line; loopback alone
    // counts as no connection.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, FakeInterfaces::If>> ifs;
        bool failSocket;
        const char* text;
    } cases[] = {
        {"only loopback", {{"lo", kLo}}, false, "Ethernet:\nNo active network connection\n"},
        {"the port up", {{"lo", kLo}, eth0(kEthFlags, "192.168.23.4")}, false,
         "Ethernet:\n(MAC 00:50:c2:8a:0b:ff)\n      eth0: 192.168.23.4\n"},
        {"the port and the tunnel", {eth0(kEthFlags, "192.168.23.4"), {"tun0", tun0}}, false,
         "Ethernet:\n(MAC 00:50:c2:8a:0b:ff)\n      eth0: 192.168.23.4\n      tun0: 10.8.0.6\n"},
        {"the port down: its hardware address only", {eth0(IFF_BROADCAST, "192.168.23.4")}, false,
         "Ethernet:\n(MAC 00:50:c2:8a:0b:ff)\n"},
        {"no socket", {eth0(kEthFlags, "192.168.23.4")}, true, "Ethernet:\nNo active network connection\n"},
    };
    auto* page = Host<NetworkPage>(&fake);
    {
        // The page frame keeps the log off; here what the listing says is read.
        const bool logging = wxLog::EnableLogging(true);
        test::LogCapture log;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            fake.ifs = c.ifs;
            fake.failSocket = c.failSocket;
            // The text is checked with no Settle in between, so the listing has to be made within
            // this call.
            mgr->OnNetworkStatusChange();
            EXPECT_EQ(page->GetInfoText()->GetValue(), wxString::FromUTF8(c.text));
        }
        // One of the five cases fails to open a socket, so the message has to appear once in the
        // whole run.
        EXPECT_EQ(log.Count("new socket failed"), 1u) << log.Text();
        wxLog::EnableLogging(logging);
    }
    // Entering lists again.
    Leave();
    fake.ifs = {{"lo", kLo}};
    fake.failSocket = false;
    Enter(NetworkPage::kId);
    EXPECT_EQ(page->GetInfoText()->GetValue(), wxT("Ethernet:\nNo active network connection\n"));
    EXPECT_EQ(page->GetModeChoice()->GetLabelText()->GetLabel(), wxString(GetStr(strid::NETWORK_MODE)));
}

TEST_F(NetworkPageTest, AChangedModeIsStoredAndAppliedOnceWhenThePageIsLeft)
{
    // shown is the choice on entry, before the keys; storedAfter and started are what leaving
    // gives. Stored 3 has no entry of its own and is shown as 0: without a key it stays 3, while
    // one step right goes from the shown 0 to 1, which is stored and starts "server". The "@"
    // stands for the command's path, known only at run time.
    struct Case {
        const char* what;
        int stored;
        std::vector<int> keys;
        int shown;
        int storedAfter;
        std::vector<Argv> started;
    } cases[] = {
        {"untouched", 0, {}, 0, 0, {}},
        {"to LAN Server", 0, {WXK_RIGHT}, 0, 1, {{"@", "server"}}},
        {"away and back", 0, {WXK_RIGHT, WXK_LEFT}, 0, 0, {}},
        {"to the access point", 1, {WXK_RIGHT}, 1, 2, {{"@", "wifiap"}}},
        {"a Wi-Fi client mode shows as LAN Client and stays", 3, {}, 0, 3, {}},
        {"a Wi-Fi client mode changed by the operator", 3, {WXK_RIGHT}, 0, 1, {{"@", "server"}}},
    };
    auto* page = Host<NetworkPage>(&fake);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stored value has to change while the page is away, because it is the entry that
        // reads it. The lock covers the write alone and is gone before the page is entered.
        Leave();
        {
            ConfigLock lock;
            lock.Config()->Write(keys::kNetworkDHCP.path, c.stored);
        }
        // Cleared after leaving, so a command started by the case before is not counted in this
        // one.
        programs.Clear();
        Enter(NetworkPage::kId);
        EXPECT_EQ(page->GetModeChoice()->GetSelectedClientDataAsInt(), c.shown);
        for (int key : c.keys)
            Key(page->GetModeChoice(), key);
        EXPECT_TRUE(programs.Calls().empty()) << "nothing before the page is left";
        // The decision falls here, on the mode finally chosen: right and then left from 0 ends at
        // 0 again and starts nothing, although the choice changed twice.
        Leave();
        EXPECT_EQ(ReadConfig(keys::kNetworkDHCP), c.storedAfter);
        // A copy, so that the path can be filled in without touching the table.
        std::vector<Argv> expected = c.started;
        for (Argv& argv : expected)
            argv[0] = command;
        std::vector<Argv> started;
        for (const auto& call : programs.Calls())
            started.push_back(call.argv);
        EXPECT_EQ(started, expected);
        if (!expected.empty()) {
            EXPECT_NE(ConfigFile().find("DHCP=" + std::to_string(c.storedAfter)), std::string::npos)
                << "flushed at once";
        }
    }
}

// ---- External devices -------------------------------------------------------------

class ExtenderPageTest : public ConnectionPageTest {
protected:
    void SetUp() override
    {
        ConnectionPageTest::SetUp();
        if (IsSkipped())
            return;
        // The same path as the serial peer below; the bus reaches the simulated units only if the
        // two agree.
        WriteConfigText("/Switch/VMDevice", "/dev/ttyS2");
        fpgaConfig.Attach(backend);
        backend.AddSerialPeer("/dev/ttyS2", &units);
        // Put in force last, when the FPGA configuration and the units are already attached to it.
        scope = std::make_unique<sysio::ScopedBackend>(backend);
    }
    void TearDown() override
    {
        // The bus and the phase objects go while the simulated backend is still in force, so that
        // closing their ports ends there and not at the real devices. The peer is taken out before
        // units, which it points to, is destroyed.
        Rs485Bus::Disconnect();
        PhaseObjects::DeleteInstance();
        scope.reset();
        backend.RemoveSerialPeer("/dev/ttyS2");
        ConnectionPageTest::TearDown();
    }
    // Kept out of SetUp because one test needs the page to work without phase objects. The capture
    // keeps the start-up messages of the buses out of the test's output.
    PhaseObjects* MakeBuses()
    {
        test::LogCapture quiet;
        PhaseObjects* po = PhaseObjects::CreateInstance();
        po->CreateBuses();
        return po;
    }
    static ICommunicationBus* Active()
    {
        // The lock covers only the reading of the pointer. The tests compare the result and do not
        // call through it.
        POLocker lock(__FILE__, __LINE__);
        return PhaseObjects::Instance()->GetActiveBus();
    }
    // Chooses the entry with this value as the operator does, by stepping.
    void Choose(ExtenderPage* page, int value)
    {
        // Three steps at most, so a value that is not in the list ends the loop instead of hanging
        // the test; the caller's checks then fail.
        for (int i = 0; i < 3 && page->GetChoiceById()->GetSelectedClientDataAsInt() != value; ++i)
            Key(page->GetChoiceById(), WXK_RIGHT);
    }

    sim::SimFpgaState fpga;
    sim::SimFpgaConfig fpgaConfig{fpga};
    sim::SimExtenderUnits units{{1}};
    sysio::SimBackend backend;
    // Declared last and so destroyed first, before the backend it refers to.
    std::unique_ptr<sysio::ScopedBackend> scope;
};

TEST_F(ExtenderPageTest, TheExtendersChoiceSwitchesPortAndBusAndIsStoredAtOnce)
{
    // The buses have to exist before the page is hosted, since its choices switch between them.
    PhaseObjects* po = MakeBuses();
    auto* page = Host<ExtenderPage>();
    EXPECT_EQ(page->GetChoiceById()->GetString(page->GetChoiceById()->GetSelection()), wxT("VM 40-96C"));
    EXPECT_EQ(Active(), static_cast<ICommunicationBus*>(po->GetSspBus()));

    ::testing::internal::CaptureStdout();
    // Stepping from 0 to 2 passes 1, and each step takes effect at once: the output has to begin
    // with choice 1, then bring choice 2, and only after that the GetInfo of the new bus.
    Choose(page, 2);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Extenderchoice 1\n", 0), 0u) << printed;
    const size_t second = printed.find("Extenderchoice 2\n");
    EXPECT_NE(second, std::string::npos) << printed;
    EXPECT_NE(printed.find("GetInfo ", second), std::string::npos) << printed;
    // The line is 0 while the RS-485 bus is the active one and 1 again after the return to the SSP
    // bus.
    EXPECT_EQ(fpga.Line("rs485_sel"), 0);
    EXPECT_EQ(Active(), static_cast<ICommunicationBus*>(po->GetRs485Bus()));
    EXPECT_NE(ConfigFile().find("ExtenderType=2"), std::string::npos) << ConfigFile();
    EXPECT_EQ(page->GetExtenderType(), 2);

    // The status text comes with the bus's notices while the page is shown.
    wxString status;
    // The notice is sent anew on every try, because the bus may not have its status ready at the
    // first. A text that is not empty and differs from the SSP bus's own shows that the page now
    // asks the other bus.
    ASSERT_TRUE(Until([&] {
        ZelEvent notice(zelEVT_EXTENDER_STATUS, 0);
        ui.ProcessEvent(notice);
        status = page->GetInfoTextById()->GetValue();
        return !status.empty() && status != wxString(po->GetSspBus()->GetStatusText());
    })) << status;

    // The value already chosen again: nothing is written, the bus stays.
    const std::string before = ConfigFile();
    ::testing::internal::CaptureStdout();
    page->GetChoiceById()->SetSelectionByClientData(2, 0);
    Settle();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ConfigFile(), before);

    // Back to the borehole sonde: the selector line again.
    {
        test::LogCapture quiet;
        // One step left, from 2 to 1, not back to the first entry.
        Key(page->GetChoiceById(), WXK_LEFT);
    }
    EXPECT_EQ(fpga.Line("rs485_sel"), 1);
    EXPECT_EQ(Active(), static_cast<ICommunicationBus*>(po->GetSspBus()));
    EXPECT_NE(ConfigFile().find("ExtenderType=1"), std::string::npos);
}

TEST_F(ExtenderPageTest, AStoredValueWithoutEntryShowsTheFirstAndNoBusLeavesTheTextAlone)
{
    // No entry has the value 7. The list falls back to the first, but GetExtenderType still gives
    // 7: merely showing the page does not overwrite the stored value.
    WriteConfig(keys::kSwitchExtenderType, 7);
    auto* page = Host<ExtenderPage>();
    EXPECT_EQ(page->GetChoiceById()->GetSelectedClientDataAsInt(), 0);
    EXPECT_EQ(page->GetExtenderType(), 7);
    page->GetInfoTextById()->ChangeValue(wxT("kept"));
    ZelEvent notice(zelEVT_EXTENDER_STATUS, 0);
    ui.ProcessEvent(notice);
    EXPECT_EQ(page->GetInfoTextById()->GetValue(), wxT("kept")) << "no phase objects, no bus";

    // Choosing the entry shown stores it, without phase objects to switch.
    ::testing::internal::CaptureStdout();
    // Entry 0 is already the one shown, yet it is stored, because the stored value is still 7. In
    // the test above, choosing 2 with 2 stored writes nothing.
    page->GetChoiceById()->SetSelectionByClientData(0, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Extenderchoice 0\n");
    EXPECT_NE(ConfigFile().find("ExtenderType=0"), std::string::npos);
}

// ---- GPS ---------------------------------------------------------------------------

// NMEA with its checksum.
std::string Sentence(const std::string& body)
{
    // The checksum is the exclusive or of the characters between "$" and "*": for the body "AB" it
    // is 41 xor 42 hex, giving "$AB*03". The cast keeps a negative char from setting bits above
    // the low byte, so two hex digits suffice and the tail needs 6 of its 8 bytes.
    unsigned sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

// Counts how often a device is opened, which tells the tests where the reader went and whether it
// was started again. The counter is atomic because the test polls it while the reader works in its
// own thread.
class CountingReceiver : public sim::SimGpsReceiver {
public:
    void Attach(int fd) override
    {
        ++attaches;
        SimGpsReceiver::Attach(fd);
    }
    std::atomic<int> attaches{0};
};

class GpsPageTest : public ConnectionPageTest {
protected:
    void SetUp() override
    {
        ConnectionPageTest::SetUp();
        if (IsSkipped())
            return;
        // The test ticks itself.
        WriteConfig(keys::kUIGPSPageUpdatePeriodMs, 1000000);
        WriteConfig(keys::kGPSBaudrate, 9600);
        Meters::Instance().Clear();
        Meters::Instance().Add(kMeterGps, Meter(wxT("GPS Signal"), wxT("GPS"), wxT("")));
        // A value other than 0, so that the 0 expected once the reader has stopped shows that the
        // signal was really reset.
        Meters::Instance().Update(kMeterGps, 7);
        // One position told by three sentences: GNRMC brings the date 150326 and the time, GNGGA
        // the altitude 21.4, and GNGSA the fix type 3. The reader has the full picture only after
        // all of them.
        const std::string fix = Sentence("GNRMC,101530.00,A,6012.3456,N,02456.7890,E,0.02,,150326,,,A") +
                                Sentence("GNGGA,101530.00,6012.3456,N,02456.7890,E,1,09,0.8,21.4,M,17.2,M,,") +
                                Sentence("GNGSA,A,3,02,05,12,15,18,21,24,25,29,,,,1.6,0.8,1.4");
        for (CountingReceiver* r : {&internal, &usb, &acm})
            r->SetCapture(fix);
        // Only the internal receiver is there from the start; the tests plug in the others when
        // they need them.
        backend.AddSerialPeer(GPSPage::kInternalDevice, &internal);
        scope = std::make_unique<sysio::ScopedBackend>(backend);
    }
    void TearDown() override
    {
        GPS::Disconnect();
        // Disconnecting does not prove that the reader's thread has ended. The backend and the
        // receivers may go only when the list of worker threads is empty, as the thread may still
        // be using them.
        EXPECT_TRUE(Until([] {
            std::lock_guard<std::recursive_mutex> lk(g_workerThreadsLock);
            return g_workerThreads.empty();
        }));
        scope.reset();
        for (const char* path : {GPSPage::kInternalDevice, GPSPage::kUsbDevice, GPSPage::kAcmDevice})
            backend.RemoveSerialPeer(path);
        Meters::Instance().Clear();
        ConnectionPageTest::TearDown();
    }
    static wxString StoredDevice() { return ReadConfig(keys::kGPSDevice); }
    static double Signal() { return Meters::Instance().GetMeter(kMeterGps).value; }
    // The choice's client data is 1 for the external source and 0 for the internal one.
    void ChooseExternal(GPSPage* page, bool external)
    {
        page->GetSourceChoice()->SetSelectionByClientData(external ? 1 : 0, 0);
        Settle();
    }

    CountingReceiver internal, usb, acm;
    sysio::SimBackend backend;
    std::unique_ptr<sysio::ScopedBackend> scope;
};

TEST_F(GpsPageTest, TheReaderFollowsTheChosenSourceAndItsDevice)
{
    auto* page = Host<GPSPage>();
    EXPECT_EQ(page->GetSourceChoice()->GetSelectedClientDataAsInt(), 0);
    // The timer runs, but with the period of 1000000 ms set above, nearly 17 minutes, it does not
    // fire during the test. Every check below is a direct call.
    EXPECT_TRUE(page->GetCheckTimer().IsRunning());
    // The first check after a start moves the reader onto the internal receiver.
    page->CheckForChangeInGps();
    EXPECT_EQ(StoredDevice(), wxT("/dev/ttyS3"));
    // The device is opened some time after the check returns, so the count has to be waited for.
    ASSERT_TRUE(Until([&] { return internal.attaches.load() == 1; }));
    // The address of the instance serves as a mark: the same pointer after a further check means
    // that the reader was left running.
    GPS* reader = GPS::Instance();
    page->CheckForChangeInGps();
    EXPECT_EQ(GPS::Instance(), reader) << "same device, no restart";

    // External, nothing plugged in: the reader stops and the text says so, every period.
    ChooseExternal(page, true);
    // The state is examined right after the choice and again after one more check, so a repeated
    // check with no device must neither start a reader nor change the text.
    for (int tick = 0; tick < 2; ++tick) {
        EXPECT_EQ(GPS::Instance(), nullptr);
        EXPECT_EQ(page->GetInfoText()->GetValue(), wxString(GetStr(strid::NO_EXTERNAL_GPS_CONNECTED)));
        EXPECT_EQ(Signal(), 0);
        EXPECT_EQ(page->DeviceInUse(), wxString());
        page->CheckForChangeInGps();
    }

    // Plugged in: both nodes present, the USB one wins.
    backend.AddSerialPeer(GPSPage::kAcmDevice, &acm);
    backend.AddSerialPeer(GPSPage::kUsbDevice, &usb);
    page->CheckForChangeInGps();
    EXPECT_EQ(StoredDevice(), wxT("/dev/ttyUSB0"));
    ASSERT_TRUE(Until([&] { return usb.attaches.load() == 1; }));
    EXPECT_EQ(acm.attaches.load(), 0);
    // The fix lines follow the reader's notices.
    ASSERT_TRUE(Until([] {
        GpsPosition p;
        GPS::GetPosition(p);
        // The sentences come one after another. Waiting for both the type from GNGSA and the year
        // from GNRMC keeps the text below from being made of a half-filled position.
        return p.HasFix() && p.fixType == 3 && p.year == 26;
    }));
    ZelEvent update(zelEVT_GPS_UPDATE, 0);
    ui.ProcessEvent(update);
    // NMEA gives degrees and minutes: 6012.3456 is 60 + 12.3456 / 60 = 60.205760, and 02456.7890
    // is 24 + 56.7890 / 60 = 24.946483. The altitude 21.4 is shown as 21, and 150326 with 101530
    // becomes 2026-03-15 10:15:30.
    EXPECT_EQ(page->GetInfoText()->GetValue().utf8_string(), "Position Lat:  60.205760 Lon: 24.946483 Alt:   21 masl\n"
                                                             "Fix: GPS\nEstimated error: 8 m \nTime: 2026-03-15 10:15:30");

    // Back to the internal receiver: stored and restarted once.
    reader = GPS::Instance();
    ChooseExternal(page, false);
    EXPECT_EQ(StoredDevice(), wxT("/dev/ttyS3"));
    EXPECT_NE(GPS::Instance(), reader);
    // Two openings in all: the one at the start and this one.
    ASSERT_TRUE(Until([&] { return internal.attaches.load() == 2; }));
    reader = GPS::Instance();
    page->CheckForChangeInGps();
    EXPECT_EQ(GPS::Instance(), reader);

    // Hidden, the page neither checks nor follows the notices.
    Leave();
    EXPECT_FALSE(page->GetCheckTimer().IsRunning());
    // A text the page would not write itself, so any reaction to the notice would show.
    page->GetInfoText()->ChangeValue(wxT("kept"));
    ZelEvent later(zelEVT_GPS_UPDATE, 0);
    ui.ProcessEvent(later);
    EXPECT_EQ(page->GetInfoText()->GetValue(), wxT("kept"));
}

TEST_F(GpsPageTest, AStartWithAnExternalReceiverStoredKeepsItRunning)
{
    backend.AddSerialPeer(GPSPage::kUsbDevice, &usb);
    WriteConfig(keys::kGPSDevice, wxString(GPSPage::kUsbDevice));
    // The reader is running before the page is built. The page has to recognise the stored device
    // as the external source and leave that reader alone, never opening the internal receiver.
    GPS::Connect(0, 0); // as start-up does
    ASSERT_TRUE(Until([&] { return usb.attaches.load() == 1; }));
    GPS* reader = GPS::Instance();
    auto* page = Host<GPSPage>();
    EXPECT_EQ(page->GetSourceChoice()->GetSelectedClientDataAsInt(), 1) << "the stored external receiver";
    page->CheckForChangeInGps();
    EXPECT_EQ(GPS::Instance(), reader);
    EXPECT_EQ(StoredDevice(), wxT("/dev/ttyUSB0"));
    EXPECT_EQ(internal.attaches.load(), 0);
}

// ---- Language ----------------------------------------------------------------------

class RecordedSystem : public SystemActions {
public:
    void EndProgram() override { calls.push_back("end"); }
    void PowerOff() override { calls.push_back("power-off"); }
    void Reboot() override { calls.push_back("reboot"); }
    std::vector<std::string> calls;
};

class LanguagePageTest : public ConnectionPageTest {
protected:
    RecordedSystem system;
    // Declared after system, so the replacement ends before the object it points to is destroyed.
    ScopedSystemActions systemScope{system};
};

TEST_F(LanguagePageTest, EachButtonStoresItsCodeThenAsksForTheReboot)
{
    auto* page = Host<LanguagePage>();
    SettingsList* list = page->GetLanguageList();
    // The loop below runs over the same six rows, so a language added to the page needs a row here
    // and a new count in both places.
    ASSERT_EQ(list->GetCount(), 6);
    // Yes has to end the program first and then reboot; no has to call nothing, though the code is
    // stored either way.
    const struct {
        const char* label;
        const char* code;
        int answer;
        std::vector<std::string> calls;
    } rows[] = {
        {"English", "eng", wxID_NO, {}},     {"Francais", "fre", wxID_YES, {"end", "reboot"}},
        {"Espanol", "spa", wxID_NO, {}},     {"Portugues", "por", wxID_NO, {}},
        {"Deutsch", "ger", wxID_YES, {"end", "reboot"}}, {"Svenska", "swe", wxID_NO, {}},
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(rows[i].label);
        system.calls.clear();
        EXPECT_EQ(list->GetItem(i)->GetLabel(), wxT("< ") + wxString::FromUTF8(rows[i].label) + wxT(" >"));
        wxString question;
        ModalScript script;
        // The check runs inside the dialog because that is the only moment that shows the code on
        // disk while the question is still unanswered.
        script.Then([&](wxDialog& d) {
            question = d.GetTitle();
            // Stored before the question, whatever the answer.
            EXPECT_NE(ConfigFile().find(std::string("LanguageCode=") + rows[i].code), std::string::npos);
            d.EndModal(rows[i].answer);
        });
        script.Start();
        // The entry gets the focus before the key, as it would when the operator steps to it.
        list->SetFocusTo(i);
        SendKey(list->GetItem(i), WXK_RETURN);
        Settle();
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(question, wxString(GetStr(strid::CONFIRM_REBOOT_DIALOG_TITLE)));
        EXPECT_EQ(ReadConfig(keys::kUILanguageCode), wxString::FromUTF8(rows[i].code));
        EXPECT_EQ(system.calls, rows[i].calls);
    }
    EXPECT_EQ(page->GetHeaderLabel()->GetLabel(), wxString(GetStr(strid::LANGUAGE_LABEL)));
}

} // namespace
} // namespace korvalin
