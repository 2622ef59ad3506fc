#ifndef KORVALIN_DEVICES_GPS_H
#define KORVALIN_DEVICES_GPS_H

// The worker that reads the GPS receiver: it opens the receiver's serial
// line, finds its rate when none is configured, feeds every byte to the NMEA
// parser and keeps the "GPS Signal" meter and the GPS page up to date. Other
// threads take snapshots of the latest fix through GPS::GetPosition.

#include "core/zel_thread.h"
#include "devices/nmea.h"

#include <wx/datetime.h>
#include <wx/string.h>

#include <memory>
#include <mutex>

namespace korvalin {

class wxSerialPort;

// A snapshot of the fix, a plain value; all zero means no fix.
struct GpsPosition {
    double longitude = 0, latitude = 0, altitude = 0;
    int year = 0, month = 0, day = 0; // two-digit year, from RMC
    int hour = 0, minute = 0, second = 0; // UTC, from GGA
    int satellitesUsed = 0, satellitesInView = 0;
    int fixType = 0;    // 1 none, 2 2D, 3 3D
    int fixQuality = 0; // 0 invalid
    double hdop = 0, pdop = 0, vdop = 0;

    bool HasFix() const { return fixType >= 1 && fixQuality >= 1; }
    // The fix type when there is a fix, else 0 (stored with log and measure rows).
    int GetQuality() const { return HasFix() ? fixType : 0; }
    double GetLatitude() const { return HasFix() ? latitude : 0; }
    double GetLongitude() const { return HasFix() ? longitude : 0; }
    // UTC date and time; false without a fix or when the date is not valid.
    bool GetDateTime(wxDateTime& out) const;
    wxString GetFixText() const;
    wxString GetTimeText() const;
    wxString GetErrorText() const;
    wxString GetPositionText() const;
};

class GPS : public ZelWorker<GPS> {
public:
    static constexpr const wchar_t* kName = L"GPS";
    // Rates tried, in order, when none is configured.
    static constexpr int kSearchRates[] = {9600, 38400, 57600, 115200};
    static constexpr int kReadTimeoutMs = 1000;
    // A read of a silent line waits in slices of this, looking at the mailbox
    // between them.
    static constexpr int kReadSliceMs = 50;
    // Reads that return bytes before a searched rate is given up.
    static constexpr int kReadsPerRate = 3;
    static constexpr int kUpdatePeriodMs = 2000;

    GPS();
    ~GPS() override;

    // Creates and runs the thread when none exists; also installs the fix as
    // the position source of the measuring log.
    static void Connect(int policy, int priority);
    // Forgets the thread (which ends by itself within a read time-out); the
    // snapshot source is dropped under the GPS mutex first, so a snapshot in
    // progress never meets a parser being deleted.
    static void Disconnect();
    // Copies the latest fix; without a GPS thread out is left as it was.
    static void GetPosition(GpsPosition& out);
    static bool SetSystemTime(const wxDateTime& when);
    static wxString EmptyText() { return wxString(); }
    static int WaitUntilState(int state, unsigned timeoutMs);

    bool ThreadFunc() override;

    // The rate in use (0 while searching or when none answered).
    int Rate() const { return m_rate; }

private:
    bool OpenPort();
    int ChooseRate();
    void DrainMailbox();
    // Bytes read within kReadTimeoutMs of the line's silence; 0 also when the
    // worker was told to quit meanwhile.
    int ReadOrQuit(char* buf, size_t size);
    void UpdateSignal();

    wxString m_device;
    int m_rate = 0;
    int m_updatePeriodSec = 1;
    bool m_setSystemClock = false;
    std::unique_ptr<NmeaParser> m_parser;
    std::unique_ptr<wxSerialPort> m_port;
};

// Serialises the parser between the GPS thread and every snapshot.
std::mutex& GpsMutex();

} // namespace korvalin

#endif
