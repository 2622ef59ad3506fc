/*
 * Turns a byte stream into a position fix with a small state machine that keeps its state between
 * calls, so a sentence may be split anywhere. Parse gathers characters into a field; a comma or
 * asterisk passes the field to HandleField, which converts it by sentence kind and field index
 * into the pending record. A carriage return compares the checksum and lets Commit copy the
 * pending values into the fix. A dollar sign restarts the cycle at any point.
 */
#include "devices/nmea.h"

#include <cstdlib>
#include <cstring>

namespace korvalin {

namespace {
// Accepts both letter cases, so the checksum digits "4F" and "4f" both combine to 4 * 16 + 15 =
// 79.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

// Reads two digits without looking at the length; callers check for at least six characters before
// they take three pairs.
std::uint8_t Pair(const char* s) { return static_cast<std::uint8_t>((s[0] - '0') * 10 + (s[1] - '0')); }

bool IsSouthOrWest(char c, char upper) { return c == upper || c == upper + ('a' - 'A'); }
} // namespace

int NmeaParser::Init()
{
    // Init also drops the last fix, while ClearState alone keeps it from one sentence to the next.
    std::memset(&m_fix, 0, sizeof m_fix);
    ClearState();
    return 1;
}

void NmeaParser::ClearState()
{
    m_kind = kOther;
    // Zeroing the whole buffer keeps the text terminated at whatever length the next field
    // reaches.
    std::memset(m_field, 0, sizeof m_field);
    m_fieldLength = 0;
    m_fieldIndex = 0;
    m_checksumSeen = 0;
    m_checksum = 0;
    std::memset(&m_pending, 0, sizeof m_pending);
}

// An empty field gives 0, because strtod finds nothing to convert.
double NmeaParser::FieldAsDouble() const
{
    const char* p = m_field;
    while (*p == ' ')
        ++p;
    return std::strtod(p, nullptr);
}

double NmeaParser::FieldAsDegrees() const
{
    const double v = FieldAsDouble();
    const long d = static_cast<long>(v) / 100;
    return d + (v - 100.0 * d) / 60.0;
}

int NmeaParser::FieldAsInt() const
{
    const char* p = m_field;
    while (*p == ' ')
        ++p;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    long v = 0;
    // At most 12 characters: the value cannot overflow a long.
    while (*p >= '0' && *p <= '9')
        v = v * 10 + (*p++ - '0');
    return static_cast<int>(negative ? -v : v);
}

int NmeaParser::HandleField()
{
    if (m_fieldIndex == 0) {
        static const struct {
            const char* address;
            int kind;
        } kKinds[] = {{"$GPGGA", kGGA}, {"$GNGGA", kGGA}, {"$GPGSA", kGSA}, {"$GNGSA", kGSA},
                      {"$GPGSV", kGSV}, {"$GNGSV", kGSV}, {"$GPRMC", kRMC}, {"$GNRMC", kRMC}};
        m_kind = kOther;
        // The length test makes the match exact: a longer address that merely begins with "$GPGGA"
        // stays kOther, and its fields are then ignored.
        for (const auto& k : kKinds)
            if (std::strncmp(m_field, k.address, 6) == 0 && m_fieldLength == 6)
                m_kind = k.kind;
        return 1;
    }
    NmeaFix& p = m_pending;
    const int i = m_fieldIndex;
    switch (m_kind) {
    case kGGA:
        // A time field that is empty or too short leaves the zeros set at the dollar sign, and
        // Commit copies those.
        if (i == 1 && m_fieldLength >= 6) {
            p.hour = Pair(m_field);
            p.minute = Pair(m_field + 2);
            p.second = Pair(m_field + 4);
        } else if (i == 2) {
            p.latitude = FieldAsDegrees();
        } else if (i == 3) {
            // The hemisphere letter follows its number, so the value is already pending and only
            // needs its sign turned.
            if (IsSouthOrWest(m_field[0], 'S'))
                p.latitude = -p.latitude;
        } else if (i == 4) {
            p.longitude = FieldAsDegrees();
        } else if (i == 5) {
            if (IsSouthOrWest(m_field[0], 'W'))
                p.longitude = -p.longitude;
        } else if (i == 6) {
            p.fixQuality = static_cast<std::uint8_t>(FieldAsInt());
        } else if (i == 7) {
            p.satellitesUsed = static_cast<std::uint8_t>(FieldAsInt());
        } else if (i == 9) {
            p.altitude = FieldAsDouble();
        } else if (i == 11) {
            p.geoidSeparation = FieldAsDouble();
        }
        break;
    case kGSA:
        // Fields 3 to 14 fill satelliteNumbers[0] to [11], exactly the size of the array; an empty
        // slot is stored as 0.
        if (i == 2)
            p.fixType = static_cast<std::uint8_t>(FieldAsInt());
        else if (i >= 3 && i <= 14)
            p.satelliteNumbers[i - 3] = static_cast<std::uint8_t>(FieldAsInt());
        else if (i == 15)
            p.pdop = FieldAsDouble();
        else if (i == 16)
            p.hdop = FieldAsDouble();
        else if (i == 17)
            p.vdop = FieldAsDouble();
        break;
    case kGSV:
        if (i == 3)
            p.satellitesInView = static_cast<std::uint8_t>(FieldAsInt());
        break;
    case kRMC:
        if (i == 2) {
            p.rmcValid = m_field[0] == 'A' ? 1 : 0;
        } else if (i == 7) {
            p.speedKnots = FieldAsDouble();
        } else if (i == 8) {
            p.course = FieldAsDouble();
        } else if (i == 9 && m_fieldLength >= 6) {
            p.day = Pair(m_field);
            p.month = Pair(m_field + 2);
            p.year = Pair(m_field + 4);
        } else if (i == 10) {
            p.magneticVariation = FieldAsDouble();
        } else if (i == 11) {
            if (IsSouthOrWest(m_field[0], 'W'))
                p.magneticVariation = -p.magneticVariation;
        }
        break;
    default:
        break;
    }
    return 1;
}

// Copies only the values that this kind of sentence carries. The pending record is zeroed for each
// sentence, so copying it whole would let a GSA sentence wipe the position a GGA sentence had just
// set.
void NmeaParser::Commit()
{
    const NmeaFix& p = m_pending;
    switch (m_kind) {
    case kGGA:
        m_fix.latitude = p.latitude;
        m_fix.longitude = p.longitude;
        m_fix.altitude = p.altitude;
        m_fix.geoidSeparation = p.geoidSeparation;
        m_fix.satellitesUsed = p.satellitesUsed;
        m_fix.fixQuality = p.fixQuality;
        m_fix.hour = p.hour;
        m_fix.minute = p.minute;
        m_fix.second = p.second;
        break;
    case kGSA:
        m_fix.hdop = p.hdop;
        m_fix.vdop = p.vdop;
        m_fix.pdop = p.pdop;
        m_fix.fixType = p.fixType;
        std::memcpy(m_fix.satelliteNumbers, p.satelliteNumbers, sizeof p.satelliteNumbers);
        break;
    case kGSV:
        m_fix.satellitesInView = p.satellitesInView;
        break;
    case kRMC:
        m_fix.rmcValid = p.rmcValid;
        m_fix.speedKnots = p.speedKnots;
        m_fix.course = p.course;
        m_fix.magneticVariation = p.magneticVariation;
        m_fix.day = p.day;
        m_fix.month = p.month;
        m_fix.year = p.year;
        break;
    default:
        break;
    }
}

int NmeaParser::Parse(const void* bytes, size_t count)
{
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (size_t n = 0; n < count; ++n) {
        const char c = static_cast<char>(b[n]);
        switch (c) {
        case '$':
            // A sentence cut off by a new dollar sign is dropped uncommitted. The sign is kept as
            // part of the address but stays out of the checksum.
            ClearState();
            m_field[0] = c;
            m_fieldLength = 1;
            break;
        case ',':
        case '*':
            // The asterisk ends the last data field, which has no comma after it. The field must
            // be handled before the buffer is cleared and the index moves on.
            HandleField();
            if (c == ',') {
                // Commas count towards the checksum, the asterisk does not.
                m_checksum ^= ',';
            } else {
                m_checksumSeen = 1;
            }
            std::memset(m_field, 0, sizeof m_field);
            m_fieldLength = 0;
            // The index stops at 255 instead of wrapping to 0, where HandleField would take a data
            // field for a new address.
            if (m_fieldIndex < 255)
                ++m_fieldIndex;
            break;
        case '\r':
            // Only a sentence that passed an asterisk and brought exactly two
            // checksum digits can commit; anything else could match by chance.
            if (m_checksumSeen && m_fieldLength == 2 &&
                ((HexDigit(m_field[0]) << 4) | HexDigit(m_field[1])) == m_checksum)
                Commit();
            // One commit per sentence: a repeated carriage return changes nothing.
            m_kind = kOther;
            m_checksumSeen = 0;
            break;
        default:
            // Characters after the asterisk are the checksum digits themselves and must not alter
            // the sum. A line feed after the carriage return does alter it, but the next dollar
            // sign clears that.
            if (!m_checksumSeen)
                m_checksum ^= static_cast<std::uint8_t>(c);
            // Characters past the twelfth are dropped from the field yet still counted in the
            // checksum, so a long number loses its last decimals without failing the sentence. The
            // thirteenth byte stays the terminator.
            if (m_fieldLength < kFieldMax)
                m_field[m_fieldLength++] = c;
            break;
        }
    }
    return 1;
}

} // namespace korvalin
