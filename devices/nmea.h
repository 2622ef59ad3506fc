#ifndef KORVALIN_DEVICES_NMEA_H
#define KORVALIN_DEVICES_NMEA_H

// An allocation-free parser of the NMEA 0183 sentences of a GPS receiver.
// Bytes are fed in whatever pieces the serial port delivers; each sentence is
// checked against its checksum and only then are its values copied into the
// fix record. GGA, GSA, GSV and RMC of the GP and GN talkers are understood;
// everything else is read and ignored. No threads or locks of its own.

#include <cstddef>
#include <cstdint>

namespace korvalin {

struct NmeaFix {
    double latitude;   // decimal degrees, negative south
    double longitude;  // decimal degrees, negative west
    double altitude;   // metres above mean sea level
    double geoidSeparation;
    std::uint8_t satellitesUsed;
    std::uint8_t fixQuality;
    std::uint8_t hour, minute, second; // UTC
    double hdop, vdop, pdop;
    std::uint8_t fixType; // 1 none, 2 2D, 3 3D
    std::uint8_t satelliteNumbers[12];
    std::uint8_t satellitesInView;
    std::uint8_t rmcValid;
    double speedKnots;
    double course;
    double magneticVariation; // negative west
    std::uint8_t day, month, year; // two-digit year
};

class NmeaParser {
public:
    static constexpr int kFieldMax = 12;
    enum Kind { kOther = 0, kGGA = 1, kGSA = 2, kGSV = 3, kRMC = 4 };

    NmeaParser() { Init(); }
    int Init();
    int Parse(const void* bytes, size_t count);
    const NmeaFix& Fix() const { return m_fix; }

    // Conversions of the field text just ended (public for tests).
    double FieldAsDouble() const;
    double FieldAsDegrees() const;
    int FieldAsInt() const;

private:
    int HandleField();
    void Commit();
    void ClearState();

    NmeaFix m_fix;
    // Parse state, cleared at every "$".
    int m_kind;
    char m_field[kFieldMax + 1];
    std::uint8_t m_fieldLength;
    std::uint8_t m_fieldIndex;
    std::uint8_t m_checksumSeen;
    std::uint8_t m_checksum;
    // Values of the current sentence, kept apart until its checksum matched.
    NmeaFix m_pending;
};

} // namespace korvalin

#endif
