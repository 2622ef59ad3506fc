// The GPS fix snapshot and its texts, and the GPS thread reading NMEA
// captures from the simulated receiver on a pseudo-terminal: fixed rates,
// the rate search, the signal meter and the hand-over at disconnect.

#include "core/config.h"
#include "core/config_keys.h"
#include "core/zel_thread.h"
#include "devices/gps.h"
#include "devices/meters.h"
#include "sim/sim_gps.h"
#include "support/eventually.h"
#include "support/selector_line.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

namespace korvalin {
namespace {

using test::Eventually;

// Builds a complete snapshot in which only fix type and quality vary, so differences between the
// expected texts come from these two alone. The year is held with two digits: 26 is printed as
// 2026.
GpsPosition Fix(int type, int quality) {
    GpsPosition p;
    p.latitude = 60.205760;
    p.longitude = 24.946483;
    p.altitude = 21.5;
    p.year = 26;
    p.month = 3;
    p.day = 15;
    p.hour = 10;
    p.minute = 15;
    p.second = 30;
    p.fixType = type;
    p.fixQuality = quality;
    p.pdop = 1.7;
    return p;
}

TEST(GpsPosition, TextsFollowTheFix) {
    struct Case {
        int type, quality;
        const char* fix;
        const char* time;
        const char* error;
        const char* position;
        // Expected GetQuality result: the fix type, provided that type and quality are both
        // accepted as non-zero, otherwise 0. Type 3 with quality 9 still gives 3, while type 0
        // with quality 4 gives 0.
        int storedQuality;
    } cases[] = {
        {3, 1, "Fix: GPS", "Time: 2026-03-15 10:15:30", "Estimated error: 8 m ",
         "Lat:  60.205760 Lon: 24.946483 Alt:   22 masl", 3},
        {2, 2, "Fix: Differential GPS", "Time: 2026-03-15 10:15:30", "Estimated error: 8 m ",
         "Lat:  60.205760 Lon: 24.946483 Alt: No altitude fix", 2},
        {1, 1, "Fix: GPS", "Time: 2026-03-15 10:15:30", "Estimated error: ---- ", "-- No position --", 1},
        // A 3D fix type with an invalid quality is no fix.
        {3, 0, "Fix: No fix", "Time: -- no time --", "Estimated error: 8 m ",
         "Lat:  60.205760 Lon: 24.946483 Alt:   22 masl", 0},
        {0, 4, "Fix: RTK", "Time: -- no time --", "Estimated error: ---- ", "-- No position --", 0},
        {3, 9, "Fix: No fix", "Time: 2026-03-15 10:15:30", "Estimated error: 8 m ",
         "Lat:  60.205760 Lon: 24.946483 Alt:   22 masl", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " quality " << c.quality);
        GpsPosition p = Fix(c.type, c.quality);
        EXPECT_EQ(p.GetFixText(), c.fix);
        EXPECT_EQ(p.GetTimeText(), c.time);
        EXPECT_EQ(p.GetErrorText(), c.error);
        EXPECT_EQ(p.GetPositionText(), c.position);
        EXPECT_EQ(p.GetQuality(), c.storedQuality);
        // The getters follow GetQuality, but the position text follows the fix type. For type 3
        // with quality 0 the getters return 0.0 while the text still prints the coordinates; for
        // type 1 with quality 1 it is the other way round.
        EXPECT_EQ(p.GetLatitude(), c.storedQuality ? p.latitude : 0.0);
        EXPECT_EQ(p.GetLongitude(), c.storedQuality ? p.longitude : 0.0);
    }
    EXPECT_EQ(GpsPosition().GetQuality(), 0);
}

TEST(GpsPosition, DateTimeIsUtcAndChecked) {
    wxDateTime dt;
    ASSERT_TRUE(Fix(3, 1).GetDateTime(dt));
    // Formatting in UTC keeps the check independent of the machine's time zone. The tick count
    // below pins the same instant: reading the fields as local time would shift it by the zone's
    // offset.
    EXPECT_EQ(dt.Format("%Y-%m-%d %H:%M:%S", wxDateTime::UTC), "2026-03-15 10:15:30");
    EXPECT_EQ(dt.GetTicks(), 1773569730); // 2026-03-15T10:15:30Z counted from the epoch

    EXPECT_FALSE(Fix(3, 0).GetDateTime(dt));
    GpsPosition noDate = Fix(3, 1);
    noDate.month = 0; // GGA came, RMC not yet
    EXPECT_FALSE(noDate.GetDateTime(dt));
    GpsPosition feb30 = Fix(3, 1);
    // Every field is within its own range here, but the day does not exist in February. It has to
    // be refused, not rolled over into March.
    feb30.month = 2;
    feb30.day = 30;
    EXPECT_FALSE(feb30.GetDateTime(dt));
}

// The GPS thread against a simulated receiver on a pseudo-terminal.
class GpsThread : public ::testing::Test {
protected:
    // The configuration is opened first because Start writes the device and rate into it. Meters
    // is a singleton, so a value left by an earlier test could satisfy a wait here; clearing it
    // prevents that.
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/korvalin_gps_XXXXXX";
        dir = ::mkdtemp(tmpl);
        OpenConfig(wxString::FromUTF8((dir + "/korvalin.ini").c_str()));
        Meters::Instance().Clear();
        scope.reset(new sysio::ScopedBackend(backend));
    }
    void TearDown() override {
        GPS::Disconnect();
        // Disconnect returns before the thread has ended. The backend, its peers and the
        // configuration may only go once the worker list is empty, since the thread could still be
        // using them.
        EXPECT_TRUE(Eventually([] {
            std::lock_guard<std::recursive_mutex> lk(g_workerThreadsLock);
            return g_workerThreads.empty();
        }));
        scope.reset();
        for (const std::string& p : peers)
            backend.RemoveSerialPeer(p);
        CloseConfig();
        std::filesystem::remove_all(dir);
    }

    // Attaches the one shared receiver to a path and remembers the path for TearDown. The helper
    // has to return void because ASSERT_TRUE leaves the function with a plain return.
    void Receiver(const std::string& path, int rate, const char* capture) {
        receiver.SetRate(rate);
        ASSERT_TRUE(receiver.LoadCapture(std::string(KORVALIN_FIXTURES_DIR) + "/" + capture));
        backend.AddSerialPeer(path, &receiver);
        peers.push_back(path);
    }
    // Device and rate reach the thread through the configuration, so both are written before
    // Connect. A rate of 0 asks for the rate search.
    void Start(const std::string& device, int rate) {
        WriteConfigText(keys::kGPSDevice.path, wxString::FromUTF8(device.c_str()));
        WriteConfigInt(keys::kGPSBaudrate.path, rate);
        GPS::Connect(0, 0);
    }
    // Starts from a default snapshot on each call. GetPosition leaves its argument alone when no
    // GPS is connected, so the result then has quality 0 and no stale fix can end a wait early.
    static GpsPosition Position() {
        GpsPosition p;
        GPS::GetPosition(p);
        return p;
    }
    static double Signal() { return Meters::Instance().GetMeter(kMeterGps).value; }
    // Returns -1 when there is no GPS instance, which keeps that case apart from 0, the rate of a
    // running GPS whose search has found nothing.
    static int RunningRate() {
        GPS* g = GPS::Instance();
        return g ? g->Rate() : -1;
    }

    std::string dir;
    sim::SimGpsReceiver receiver;
    sysio::SimBackend backend;
    std::vector<std::string> peers;
    // Declared after the backend it refers to, so it is destroyed first. The backend in turn
    // follows the receiver, whose address it is given.
    std::unique_ptr<sysio::ScopedBackend> scope;
    // The driver's read time-outs and update period pass whenever it waits
    // for the receiver's next sentence.
    ManualClock clock;
    ScopedClock clockScope{clock};
    testing::ClockDriver driver{clock};
};

TEST_F(GpsThread, SearchFindsAGnReceiverOnTheSecondRate) {
    Receiver("/dev/ttyS3", 38400, "gps_gn_3d.nmea");
    Start("/dev/ttyS3", 0);
    // NMEA spreads these values over several sentences: GGA has the quality, GSA the fix type and
    // RMC the date. Waiting for all three keeps the checks below from seeing a half-filled
    // snapshot.
    ASSERT_TRUE(Eventually([] { GpsPosition p = Position(); return p.HasFix() && p.fixType == 3 && p.year == 26; }));
    EXPECT_EQ(RunningRate(), 38400);
    EXPECT_EQ(receiver.LineRate(), 38400);
    EXPECT_GT(receiver.GarbageSent(), 0); // 9600 was tried against the noise first

    GpsPosition p = Position();
    // NMEA gives degrees and minutes run together, so 6012.3456 means 60 + 12.3456 / 60 = 60.20576
    // degrees.
    EXPECT_NEAR(p.latitude, 60 + 12.3456 / 60, 1e-4);
    EXPECT_NEAR(p.longitude, 24 + 56.7890 / 60, 1e-4);
    EXPECT_EQ(p.fixQuality, 1);
    EXPECT_EQ(p.satellitesUsed, 9);
    EXPECT_EQ(p.month, 3);
    EXPECT_EQ(p.day, 15);
    EXPECT_EQ(p.hour, 10);
    EXPECT_EQ(p.minute, 15);
    EXPECT_DOUBLE_EQ(p.pdop, 1.7);
    EXPECT_TRUE(p.GetPositionText().EndsWith(" masl"));
    // The last digit of the seconds is left open, so the check holds whichever sentence of the
    // capture was read last.
    EXPECT_TRUE(p.GetTimeText().StartsWith("Time: 2026-03-15 10:15:3"));

    Meter m;
    ASSERT_TRUE(Meters::Instance().Get(kMeterGps, m));
    EXPECT_EQ(m.name, "GPS Signal");
    EXPECT_EQ(m.label, "GPS");
    EXPECT_TRUE(Eventually([] { return Signal() == 99; }));
}

TEST_F(GpsThread, TwoDimensionalFixOfTheGpTalker) {
    Receiver("/dev/ttyS3", 9600, "gps_gp_2d.nmea");
    Start("/dev/ttyS3", 0);
    ASSERT_TRUE(Eventually([] { GpsPosition p = Position(); return p.HasFix() && p.fixType == 2 && p.year == 25; }));
    EXPECT_EQ(RunningRate(), 9600);
    GpsPosition p = Position();
    EXPECT_LT(p.latitude, 0); // south
    EXPECT_TRUE(p.GetPositionText().EndsWith("Alt: No altitude fix"));
    EXPECT_EQ(p.GetTimeText(), "Time: 2025-12-31 23:59:59");
    // The meter reads 50 for a 2D fix, against 99 for the 3D fix in the test above and 0 without a
    // fix.
    EXPECT_TRUE(Eventually([] { return Signal() == 50; }));
}

TEST_F(GpsThread, ConfiguredRateIsKeptOnTheBoardLineButSearchedOnUsb) {
    Receiver("/dev/ttyS3", 38400, "gps_gn_3d.nmea");
    Start("/dev/ttyS3", 4800);
    // The port stays at the configured rate: the receiver's bytes stay noise.
    ASSERT_TRUE(Eventually([&] { return receiver.GarbageSent() > 20; }));
    EXPECT_EQ(RunningRate(), 4800);
    EXPECT_EQ(receiver.LineRate(), 4800);
    EXPECT_EQ(Position().fixType, 0);
    // SetUp cleared the meter, so a value of 0 alone would prove nothing. Waiting for valueSet
    // shows that the thread really wrote the 0.
    EXPECT_TRUE(Eventually([] { return Meters::Instance().GetMeter(kMeterGps).valueSet; }));
    EXPECT_EQ(Signal(), 0);
    GPS::Disconnect();
    // The first thread must have ended before the same receiver object is set up again and
    // attached to a second path.
    ASSERT_TRUE(Eventually([] {
        std::lock_guard<std::recursive_mutex> lk(g_workerThreadsLock);
        return g_workerThreads.empty();
    }));

    Receiver("/dev/ttyUSB0", 38400, "gps_gn_3d.nmea");
    Start("/dev/ttyUSB0", 4800);
    ASSERT_TRUE(Eventually([] { return Position().fixType == 3; }));
    EXPECT_EQ(RunningRate(), 38400);
}

TEST_F(GpsThread, NoRateAnswersAndTheLineFallsBackToTheDefault) {
    // 2400 is neither a rate searched nor the 4800 the port opens at (a
    // receiver at 4800 may answer in the moment before the search starts):
    // every rate hears noise.
    Receiver("/dev/ttyS3", 2400, "gps_gn_3d.nmea");
    Start("/dev/ttyS3", 0);
    ASSERT_TRUE(Eventually([&] { return receiver.LineRate() == 19200; }));
    // The line stands at 19200 but the rate is still reported as 0: the fallback does not count as
    // a rate that was found.
    EXPECT_EQ(RunningRate(), 0);
    EXPECT_EQ(receiver.SentencesSent(), 0);
    EXPECT_EQ(Position().fixType, 0);
}

TEST_F(GpsThread, UnopenableDeviceEndsTheThreadAndLeavesTheSnapshot) {
    Start("/nonexistent/gps", 9600);
    // Nobody calls Disconnect here; the thread removes its own instance after the open fails. The
    // snapshot below is filled beforehand so that a reset by GetPosition would show.
    ASSERT_TRUE(Eventually([] { return GPS::Instance() == nullptr; }));
    GpsPosition p = Fix(3, 1);
    GPS::GetPosition(p);
    EXPECT_EQ(p.fixType, 3); // untouched
    EXPECT_EQ(p.latitude, 60.205760);
}

TEST_F(GpsThread, SnapshotsDuringReconnectsNeverTouchAGoneParser) {
    Receiver("/dev/ttyS3", 9600, "gps_gn_3d.nmea");
    WriteConfigInt(keys::kGPSBaudrate.path, 9600);
    std::atomic<bool> stop{false};
    std::atomic<int> snapshots{0};
    // Takes snapshots without a pause while the main thread connects and disconnects, so that some
    // may fall into the moment the parser goes away.
    std::thread reader([&] {
        while (!stop) {
            GpsPosition p;
            GPS::GetPosition(p);
            ++snapshots;
        }
    });
    for (int i = 0; i < 5; ++i) {
        GPS::Connect(0, 0);
        ASSERT_TRUE(Eventually([] { return Position().fixType == 3; }));
        GPS::Disconnect();
        // Forgotten at once: from now on a snapshot is left as it was.
        GpsPosition p = Fix(1, 7);
        // Checked before waiting for the thread to end, since Disconnect itself must cut the link.
        // Type 1 with quality 7 differs from the capture's 3 and 1, so parser data would be
        // noticed.
        GPS::GetPosition(p);
        EXPECT_EQ(p.fixType, 1);
        EXPECT_EQ(p.fixQuality, 7);
        ASSERT_TRUE(Eventually([] {
            std::lock_guard<std::recursive_mutex> lk(g_workerThreadsLock);
            return g_workerThreads.empty();
        }));
    }
    stop = true;
    reader.join();
    EXPECT_GT(snapshots.load(), 0);
}

} // namespace
} // namespace korvalin
