#include "core/clock.h"
#include "core/repeat_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace korvalin;
using namespace std::chrono_literals;

namespace {

std::string Printed(const std::function<void()>& fn)
{
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

TEST(RepeatReport, ALineThatComesAgainIsCountedAndSaidOncePerPeriod)
{
    ManualClock clock;
    ScopedClock scope(clock);
    ResetRepeatReports();
    auto poll = [] { PrintRepeatable(stderr, "sysfs: Can not open %s\n", "/sys/x/value"); };

    EXPECT_EQ(Printed([&] {
                  for (int i = 0; i < 1000; ++i)
                      poll();
              }),
              "sysfs: Can not open /sys/x/value\n");
    // Another text is a line of its own.
    EXPECT_EQ(Printed([] { PrintRepeatable(stderr, "sysfs: Can not open %s\n", "/sys/y/value"); }),
              "sysfs: Can not open /sys/y/value\n");

    clock.Advance(kRepeatReportPeriod - 1ms);
    EXPECT_EQ(Printed(poll), "");
    clock.Advance(1ms);
    // 999 after the first, one just before the period ended, and this one.
    EXPECT_EQ(Printed(poll), "sysfs: Can not open /sys/x/value (1001 times since it was last printed)\n");
    EXPECT_EQ(Printed(poll), "");
    clock.Advance(kRepeatReportPeriod);
    EXPECT_EQ(Printed(poll), "sysfs: Can not open /sys/x/value (2 times since it was last printed)\n");
}

// Lines that differ in a detail but name one fault are one line under their
// key; a key never stands for a plain line of the same text.
TEST(RepeatReport, LinesOfOneKeyAreSaidOnceWhateverTheirDetail)
{
    ManualClock clock;
    ScopedClock scope(clock);
    ResetRepeatReports();
    auto write = [](int file) { PrintRepeatableAs(stderr, "raw", "Failed to create file %d.raw\n", file); };
    EXPECT_EQ(Printed([&] {
                  for (int i = 0; i < 50; ++i)
                      write(i);
              }),
              "Failed to create file 0.raw\n");
    EXPECT_EQ(Printed([] { PrintRepeatableAs(stderr, "sql", "Failed to create file 0.raw\n"); }),
              "Failed to create file 0.raw\n");
    EXPECT_EQ(Printed([] { PrintRepeatable(stderr, "raw"); }), "raw");
    clock.Advance(kRepeatReportPeriod);
    EXPECT_EQ(Printed([&] { write(77); }), "Failed to create file 77.raw (50 times since it was last printed)\n");
}

} // namespace
