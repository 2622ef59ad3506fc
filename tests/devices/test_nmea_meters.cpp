// The NMEA sentence parser and the meters registry.

#include "devices/meters.h"
#include "devices/nmea.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace korvalin {
namespace {

// A sentence with its checksum: the exclusive-or of every character between
// "$" and "*", as two hexadecimal digits.
std::string Sentence(const std::string& body, bool lowerCase = false, int corrupt = 0)
{
    unsigned sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    // A nonzero corrupt value flips bits of the right sum: 0x10 turns 47 into 57, while 0 leaves
    // the sum as it is.
    sum ^= static_cast<unsigned>(corrupt);
    // Two digits and the terminating zero. The exclusive-or of bytes stays within 0xFF, so a
    // corrupt value within 0xFF fits as well.
    char hex[3];
    std::snprintf(hex, sizeof hex, lowerCase ? "%02x" : "%02X", sum);
    return "$" + body + "*" + hex + "\r\n";
}

const std::string kGga = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";

TEST(NmeaParser, TheTextbookGgaSentence)
{
    NmeaParser p;
    const std::string s = Sentence(kGga);
    EXPECT_EQ(s, "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
    p.Parse(s.data(), s.size());
    const NmeaFix& f = p.Fix();
    // The field is degrees and minutes run together: 4807.038 is 48 degrees and 7.038 minutes,
    // about 48.1173 degrees. Longitude has three degree digits, so 01131.000 is 11 degrees and 31
    // minutes.
    EXPECT_NEAR(f.latitude, 48 + 7.038 / 60, 1e-12);
    EXPECT_NEAR(f.longitude, 11 + 31.0 / 60, 1e-12);
    EXPECT_DOUBLE_EQ(f.altitude, 545.4);
    EXPECT_DOUBLE_EQ(f.geoidSeparation, 46.9);
    EXPECT_EQ(f.fixQuality, 1);
    EXPECT_EQ(f.satellitesUsed, 8);
    EXPECT_EQ(f.hour, 12);
    EXPECT_EQ(f.minute, 35);
    EXPECT_EQ(f.second, 19);
    EXPECT_EQ(f.hdop, 0.0); // GGA's dilution is not taken
}

// One input stream and whether it must end in a changed fix; the name also picks out the two cases
// that need special handling in the loop.
struct Feed {
    const char* name;
    std::string bytes;
    bool changesFix;
};

TEST(NmeaParser, OnlyWholeSentencesWithTheirChecksumCount)
{
    const std::string good = Sentence(kGga);
    // Each rejected feed breaks one thing. Dropping the last 6 characters removes the line end,
    // the checksum, the asterisk and one comma. The GLGGA sentence carries a correct checksum, so
    // its talker is the reason it is refused.
    const Feed feeds[] = {
        {"wrong checksum", Sentence(kGga, false, 0x10), false},
        {"lower-case digits", Sentence(kGga, true), true},
        {"no asterisk", "$" + kGga + "\r\n", false},
        {"one checksum digit", "$" + kGga + "*4\r\n", false},
        {"cut off by a new sentence", good.substr(0, 30) + good, true},
        {"cut off, nothing after", good.substr(0, good.size() - 6), false},
        {"other talker", Sentence("GLGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), false},
        {"one byte at a time", good, true},
    };
    for (const Feed& f : feeds) {
        SCOPED_TRACE(f.name);
        // A new parser for each feed, so that an accepted sentence cannot make the next, rejected
        // one look accepted.
        NmeaParser p;
        if (std::string(f.name) == "one byte at a time") {
            // The parser has to keep its partial sentence between calls, as no single call sees
            // more than one character.
            for (char c : f.bytes)
                p.Parse(&c, 1);
        } else {
            p.Parse(f.bytes.data(), f.bytes.size());
        }
        // The 8 satellites of the sentence stand for the whole fix: the count differs from 8 as
        // long as no sentence has been accepted.
        EXPECT_EQ(p.Fix().satellitesUsed == 8, f.changesFix);
        if (std::string(f.name) == "cut off by a new sentence") {
            // The 30 characters before the second "$" must be dropped; left in place they would
            // shift the fields, and the hour would not come from the new sentence.
            EXPECT_EQ(p.Fix().hour, 12);
        }
    }
}

TEST(NmeaParser, HemispheresFieldLengthsAndTheOtherSentences)
{
    NmeaParser p;
    // Four sentences in one buffer, all read by a single call. Lower-case hemisphere letters count
    // too: 1000.000,s is 10 degrees south and gives -10, and 02000.000,w gives -20.
    std::string s = Sentence("GNGGA,000001,1000.000,s,02000.000,w,2,12,1.0,10.0,M,0.0,M,,") +
                    Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W") +
                    Sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1") + Sentence("GPGSV,2,1,08,01,40,083,46");
    p.Parse(s.data(), s.size());
    const NmeaFix& f = p.Fix();
    EXPECT_DOUBLE_EQ(f.latitude, -10.0);
    EXPECT_DOUBLE_EQ(f.longitude, -20.0);
    EXPECT_EQ(f.second, 1);
    EXPECT_EQ(f.rmcValid, 1);
    EXPECT_DOUBLE_EQ(f.speedKnots, 22.4);
    EXPECT_DOUBLE_EQ(f.course, 84.4);
    // West makes the variation negative, as it does for a longitude.
    EXPECT_DOUBLE_EQ(f.magneticVariation, -3.1);
    EXPECT_EQ(f.day, 23);
    EXPECT_EQ(f.month, 3);
    // The date 230394 is split into pairs of digits, and the year stays at two digits.
    EXPECT_EQ(f.year, 94);
    EXPECT_EQ(f.hour, 0); // the time of day comes from GGA only
    EXPECT_EQ(f.fixType, 3);
    EXPECT_EQ(f.satelliteNumbers[0], 4);
    // An empty field keeps its place in the list and reads as 0, so satellite 24 is found at index
    // 7, after three empty fields.
    EXPECT_EQ(f.satelliteNumbers[2], 0);
    EXPECT_EQ(f.satelliteNumbers[7], 24);
    EXPECT_DOUBLE_EQ(f.pdop, 2.5);
    EXPECT_DOUBLE_EQ(f.hdop, 1.3);
    EXPECT_DOUBLE_EQ(f.vdop, 2.1);
    EXPECT_EQ(f.satellitesInView, 8);

    // A lower-case status is not "valid"; a 15-character field is read as its first 12.
    s = Sentence("GPRMC,123519,a,,,,,1234567890123.45,,,,");
    p.Parse(s.data(), s.size());
    EXPECT_EQ(p.Fix().rmcValid, 0);
    EXPECT_DOUBLE_EQ(p.Fix().speedKnots, 123456789012.0);
}

TEST(MetersRegistry, RegisterUpdateReadAndNames)
{
    Meters& m = Meters::Instance();
    // The registry is one shared instance, so meters left by other tests would spoil the checks
    // for an unknown meter.
    m.Clear();
    EXPECT_FALSE(m.Update(kMeterLight, 40));
    Meter out("keep", "k", "");
    EXPECT_FALSE(m.Get(kMeterLight, out));
    // A failed Get leaves the caller's object as it was.
    EXPECT_EQ(out.name, "keep");
    // GetMeter has no failure result; an unknown meter comes back with number -1 and no value set.
    EXPECT_EQ(m.GetMeter(kMeterLight).number, -1);
    EXPECT_FALSE(m.GetMeter(kMeterLight).valueSet);

    m.Add(kMeterLight, Meter("Light", "Light", "%"));
    EXPECT_TRUE(m.Update(kMeterLight, 40));
    Meter l = m.GetMeter(kMeterLight);
    // The first value becomes both extremes, so the minimum is not held down by a starting 0.
    EXPECT_EQ(l.minimum, 40);
    EXPECT_EQ(l.maximum, 40);
    EXPECT_EQ(l.value, 40);
    m.Update(kMeterLight, 10);
    m.Update(kMeterLight, 70);
    l = m.GetMeter(kMeterLight);
    EXPECT_EQ(l.minimum, 10);
    EXPECT_EQ(l.maximum, 70);
    EXPECT_EQ(l.value, 70);
    m.Add(kMeterLight, Meter("Light", "Light", "%")); // fresh extremes
    EXPECT_FALSE(m.GetMeter(kMeterLight).maximumSet);

    // A meter number is appended with two digits, 3 as ":03"; the short name and a meter without a
    // number get no suffix.
    EXPECT_EQ(Meter("Battery voltage", "Int 2", "V", 3).GetName(), "Battery voltage:03");
    EXPECT_EQ(Meter("Battery voltage", "Int 2", "V", 3).GetName(true), "Int 2");
    EXPECT_EQ(Meter("Temperature", "Temp", "C").GetName(), "Temperature");
    m.Clear();
}

} // namespace
} // namespace korvalin
