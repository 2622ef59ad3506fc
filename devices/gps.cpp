/*
 * Reads NMEA text from a serial GPS receiver on a worker thread and lets other threads copy the
 * latest fix. ThreadFunc opens the port, publishes its parser through g_published, settles the bit
 * rate and then feeds what it reads to the parser, refreshing the signal meter periodically.
 * GetPosition copies the published fix into a GpsPosition, whose methods turn it into a date or
 * display text. GpsMutex guards both the published pointer and the parser's contents, so either
 * may be touched only while holding it.
 */
#include "devices/gps.h"

#include "core/clock.h"
#include "core/config.h"
#include "core/config_keys.h"
#include "core/message.h"
#include "core/repeat_report.h"
#include "core/ui_msg_server.h"
#include "devices/meters.h"
#include "hw/fpga_reg.h"
#include "hw/serial_port.h"
#include "storage/log.h"

#include <wx/log.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#define wxLOG_COMPONENT "devices/gps"

namespace korvalin {

namespace {

// The parser whose fix snapshots copy; set by the running thread, dropped by
// Disconnect and by the thread's end, always under GpsMutex.
const NmeaParser* g_published = nullptr;

// Indexed by fix quality 0 to 8; GetFixText checks that same range, so the two must change
// together.
const char* const kFixNames[] = {"No fix", "GPS", "Differential GPS", "PPS", "RTK",
                                 "Float RTK", "No fix", "Manual", "Simulated"};

// A sentence start of a talker the parser reads.
bool HasTalker(const char* p, int n) {
    // The bound keeps all three characters inside the n bytes, which need no terminator. A
    // sentence start split over two reads is missed, one reason for ChooseRate to judge a rate on
    // several reads.
    for (int i = 0; i + 2 < n; ++i)
        if (p[i] == '$' && p[i + 1] == 'G' && (p[i + 2] == 'P' || p[i + 2] == 'N' || p[i + 2] == 'L'))
            return true;
    return false;
}

// Matches exactly these two paths; /dev/ttyUSB1, for example, is treated as an ordinary port.
bool IsUsbDevice(const wxString& d) { return d == "/dev/ttyACM0" || d == "/dev/ttyUSB0"; }

} // namespace

// The local static is constructed on first use, so it is ready even during static initialisation.
// The mutex is not recursive: calling GetPosition while holding it would deadlock.
std::mutex& GpsMutex() {
    static std::mutex m;
    return m;
}

// ---------------------------------------------------------------------------
// GpsPosition

bool GpsPosition::GetDateTime(wxDateTime& out) const {
    if (!HasFix())
        return false;
    // The month must be checked before it is converted and used to look up the days of the month.
    // Second 60 is let through for a leap second.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60)
        return false;
    const int y = 2000 + year;
    // The two-digit year decides about leap years: 29 February is refused for year 23, taken as
    // 2023, and accepted for 24.
    if (day > wxDateTime::GetNumberOfDays(static_cast<wxDateTime::Month>(month - 1), y))
        return false;
    // A leap second is held at 59, so 23:59:60 becomes 23:59:59.
    wxDateTime dt(static_cast<wxDateTime::wxDateTime_t>(day), static_cast<wxDateTime::Month>(month - 1), y,
                  static_cast<wxDateTime::wxDateTime_t>(hour), static_cast<wxDateTime::wxDateTime_t>(minute),
                  static_cast<wxDateTime::wxDateTime_t>(second > 59 ? 59 : second), 0);
    if (!dt.IsValid())
        return false;
    // The fields are UTC; wxDateTime's constructor takes local time.
    out = dt.FromTimezone(wxDateTime::UTC);
    return out.IsValid();
}

wxString GpsPosition::GetFixText() const {
    const char* name = (fixQuality >= 0 && fixQuality <= 8) ? kFixNames[fixQuality] : "No fix";
    return wxString::Format("Fix: %s", name);
}

wxString GpsPosition::GetTimeText() const {
    if (!HasFix())
        return "Time: -- no time --";
    return wxString::Format("Time: %d-%02d-%02d %02d:%02d:%02d", 2000 + year, month, day, hour, minute, second);
}

// Takes 5 m per unit of PDOP: a value of 2.0 shows as 10 m. Below a two-dimensional fix no figure
// is given.
wxString GpsPosition::GetErrorText() const {
    if (fixType >= 2)
        return wxString::Format("Estimated error: %.0f m ", pdop * 5);
    return "Estimated error: ---- ";
}

wxString GpsPosition::GetPositionText() const {
    if (fixType == 3)
        return wxString::Format("Lat: %10.6f Lon:%10.6f Alt: %4.0f masl", latitude, longitude, altitude);
    if (fixType == 2)
        return wxString::Format("Lat: %10.6f Lon:%10.6f Alt: No altitude fix", latitude, longitude);
    return "-- No position --";
}

// ---------------------------------------------------------------------------
// GPS

GPS::GPS() : ZelWorker(kName, 0), m_parser(new NmeaParser) {
    // Held to the end of the constructor, so the settings are read as one consistent set. A baud
    // rate of 0 makes ChooseRate search for it.
    ConfigLock lock;
    m_device = ReadConfigText(lock, keys::kGPSDevice.path, keys::kGPSDevice.def);
    m_rate = ReadConfigInt(lock, keys::kGPSBaudrate.path, keys::kGPSBaudrate.def);
    m_updatePeriodSec = ReadConfigInt(lock, keys::kGPSTraceAndUIUpdatePeriodSec.path,
                                      keys::kGPSTraceAndUIUpdatePeriodSec.def);
    m_setSystemClock = ReadConfigInt(lock, keys::kGPSSetSystemSlock.path, keys::kGPSSetSystemSlock.def) > 0;
    FlushConfig(lock);
}

GPS::~GPS() {
    // Unpublishing and freeing happen under one lock, so GetPosition cannot copy from a freed
    // parser. The comparison leaves a parser published by another GPS object alone.
    std::lock_guard<std::mutex> lk(GpsMutex());
    if (g_published == m_parser.get())
        g_published = nullptr;
    m_parser.reset();
}

void GPS::Connect(int policy, int priority) {
    // Static because the log keeps a pointer to it beyond this call. With no parser published, the
    // position keeps its default values.
    static const Log::GpsFixSource source = [] {
        GpsPosition p;
        GetPosition(p);
        return LogGpsFix{p.GetLatitude(), p.GetLongitude(), p.GetQuality()};
    };
    g_logGpsFixSourceSeam.Set(&source);
    wxLogTrace(kName, "Connect");
    Launch(policy, priority);
}

void GPS::Disconnect() {
    {
        // The lock covers only the pointer and is released before the base class call, since the
        // running thread needs the same mutex to finish its pass.
        std::lock_guard<std::mutex> lk(GpsMutex());
        g_published = nullptr;
    }
    ZelWorker::Disconnect();
}

// Leaves out unchanged when nothing is published, so callers should pass a fresh object or accept
// old values. Copying under the lock keeps the parser from changing the fix halfway.
void GPS::GetPosition(GpsPosition& out) {
    std::lock_guard<std::mutex> lk(GpsMutex());
    if (!g_published)
        return;
    const NmeaFix& f = g_published->Fix();
    out.longitude = f.longitude;
    out.latitude = f.latitude;
    out.altitude = f.altitude;
    out.year = f.year;
    out.month = f.month;
    out.day = f.day;
    out.hour = f.hour;
    out.minute = f.minute;
    out.second = f.second;
    out.satellitesUsed = f.satellitesUsed;
    out.satellitesInView = f.satellitesInView;
    out.fixType = f.fixType;
    out.fixQuality = f.fixQuality;
    out.hdop = f.hdop;
    out.pdop = f.pdop;
    out.vdop = f.vdop;
}

// Sets whole seconds; the fraction is zero. The system refuses the call to a process without the
// right to set the clock, which shows as false.
bool GPS::SetSystemTime(const wxDateTime& when) {
    if (!when.IsValid())
        return false;
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(when.GetTicks());
    return ::clock_settime(CLOCK_REALTIME, &ts) == 0;
}

int GPS::WaitUntilState(int state, unsigned timeoutMs) {
    wxLogTrace(kName, "WaitUnitlState");
    if (!Instance())
        return 0;
    return ZelWorker::WaitUntilState(state, timeoutMs) ? 1 : 0;
}

// Messages carry no work for this thread and are just freed. Each one taken starts a new short
// wait for the next.
void GPS::DrainMailbox() {
    Message* m = nullptr;
    while (GetMessage(&m, 10))
        delete m;
}

// The line's time-out is the kernel's, on the wall clock; the program's exit
// waits for this worker on the program's clock, which runs faster on the
// simulated instrument. A whole second of a silent line made the worker late
// there: it now sees its quit message within a slice.
int GPS::ReadOrQuit(char* buf, size_t size) {
    // Data and errors return at once. A result of 0 means either a silent line or a request to
    // quit, so callers check running and TestDestroy before drawing conclusions.
    for (int waited = 0; waited < kReadTimeoutMs; waited += kReadSliceMs) {
        const int n = m_port->Read(buf, size, std::min(kReadSliceMs, kReadTimeoutMs - waited));
        if (n != 0)
            return n;
        DrainMailbox();
        if (!running || TestDestroy())
            return 0;
    }
    return 0;
}

bool GPS::OpenPort() {
    m_port.reset(new wxSerialPort(m_device.utf8_str()));
    SerialSettings s;
    // Merely a starting rate; ThreadFunc replaces it with the result of ChooseRate.
    s.bitRate = 4800;
    s.dataBits = 8;
    s.stopBits = 1;
    if (m_port->Open(m_device.utf8_str(), &s) < 0) {
        wxLogError("*** GPS Can't open %s", static_cast<const char*>(m_device.utf8_str()));
        // A port that failed to open is dropped, and ThreadFunc leaves before anything uses
        // m_port.
        m_port.reset();
        return false;
    }
    return true;
}

// A configured rate is trusted without listening, except on the two USB devices, which are
// searched regardless. Returns 0 when no rate showed a known talker or the thread has to stop.
int GPS::ChooseRate() {
    if (m_rate != 0 && !IsUsbDevice(m_device))
        return m_rate;
    m_rate = 0;
    char buf[100];
    for (int rate : kSearchRates) {
        if (!running || TestDestroy())
            break;
        m_port->SetRate(rate);
        // Bytes that came in before the change were framed at the old rate.
        m_port->FlushInput();
        // The first bytes after the change may still be ones framed at the
        // old rate that were in flight: a rate is judged on a few reads.
        for (int tries = 0; tries < kReadsPerRate; ++tries) {
            int n = 0;
            // Silence says nothing about the rate, so the wait goes on until bytes, an error or a
            // quit request arrive.
            while (running && !TestDestroy()) {
                DrainMailbox();
                n = ReadOrQuit(buf, sizeof buf);
                if (n != 0)
                    break;
            }
            if (n <= 0)
                break;
            std::lock_guard<std::mutex> lk(GpsMutex());
            if (HasTalker(buf, n))
                return rate;
        }
    }
    return 0;
}

void GPS::UpdateSignal() {
    // The two values are copied out together under the lock, which is released before the meters
    // and the user interface are called.
    int fixType, fixQuality;
    {
        std::lock_guard<std::mutex> lk(GpsMutex());
        fixType = m_parser->Fix().fixType;
        fixQuality = m_parser->Fix().fixQuality;
    }
    double signal = 0;
    // Both values must agree: a three-dimensional fix type with quality 0 still gives signal 0.
    if (fixQuality != 0 && fixType == 3)
        signal = 99;
    else if (fixQuality != 0 && fixType == 2)
        signal = 50;
    Meters::Instance().Update(kMeterGps, signal);
    UIMessageServer::PostMessage(new Message(MSG_GPS_UPDATE, 0, 0.0));
}

bool GPS::ThreadFunc() {
    wxLogTrace(kName, "Thread entry.");
    if (FPGAReg* fpga = FindFPGAReg())
        fpga->SetGpsReset(true);
    if (!OpenPort())
        return false;
    {
        // A thread already told to stop does not publish its parser.
        std::lock_guard<std::mutex> lk(GpsMutex());
        g_published = running ? m_parser.get() : nullptr;
    }

    m_rate = ChooseRate();
    m_port->SetRate(m_rate);
    m_port->FlushInput();
    wxLogDebug("GPS: %s %d", m_device, m_rate);
    char info[41] = {};
    m_port->FormatSettings(info, sizeof info);
    std::printf("GPS: (ttyinfo) %s\n", info);
    std::fflush(stdout);

    // Added before the loop, whose first pass already updates it.
    Meters::Instance().Add(kMeterGps, Meter("GPS Signal", "GPS", ""));

    // The period runs on the monotonic clock: setting the system clock (from
    // the GPS time, say) neither stops nor floods the updates.
    bool first = true;
    Clock::TimePoint last{};
    char buf[100];
    while (running) {
        if (TestDestroy())
            break;
        DrainMailbox();
        int n = ReadOrQuit(buf, sizeof buf);
        if (!running || TestDestroy())
            break;
        if (n > 0) {
            // Locked for the parsing alone, not for the read, so GetPosition never waits for a
            // silent line. The pieces are up to 100 bytes and may begin or end inside a sentence.
            std::lock_guard<std::mutex> lk(GpsMutex());
            m_parser->Parse(buf, static_cast<size_t>(n));
        } else if (n < 0) {
            ZEL_LOG_REPEATABLE(wxLOG_Error, "Exception: gps.cpp:%d", 511);
        } else {
            m_port->SetRate(m_rate);
        }
        const Clock::TimePoint now = GetClock().Now();
        // The first pass updates at once. Later updates come after the period at the earliest, and
        // can be late by the length of a read.
        if (first || now - last >= std::chrono::milliseconds(kUpdatePeriodMs)) {
            first = false;
            last = now;
            UpdateSignal();
        }
    }
    m_port.reset();
    {
        // The parser itself lives until the destructor; withdrawing the pointer stops a last fix
        // from being handed out as current after the thread has ended.
        std::lock_guard<std::mutex> lk(GpsMutex());
        if (g_published == m_parser.get())
            g_published = nullptr;
    }
    return true;
}

} // namespace korvalin
