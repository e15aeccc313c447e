/*
 * Tests the text of an outgoing syslog line, "<PRI>Mmm dd hh:mm:ss host text", with the clock
 * replaced by a FixedClock through ScopedClockOverride. A single-digit day is padded with a space.
 * The two-reading clocks show which reading the header uses when the date changes between them.
 */
#include "syslog/line_builder.h"

#include <string>

#include <gtest/gtest.h>

#include "common/local_clock.h"

namespace lumbrelle {
namespace {

// The 29 bytes are: 4 for "<13>", 15 for the timestamp, 1 space, 5 for "HOST1", 1 space and 3 for
// "abc".
TEST(LineBuilder, WorkedExampleIsTwentyNineBytes) {
    FixedClock clock({2026, 3, 5, 14, 7, 9});
    ScopedClockOverride guard(clock);
    const std::string line = BuildLine(sfUserLevel, slNotice, "HOST1", "abc");
    EXPECT_EQ(line, "<13>Mar  5 14:07:09 HOST1 abc");
    EXPECT_EQ(line.size(), 29u);
}

TEST(LineBuilder, HeaderOnChristmasAndAtMidnight) {
    FixedClock clock({2026, 12, 25, 0, 0, 0});
    ScopedClockOverride guard(clock);
    EXPECT_EQ(BuildLineHeader("HOST1"), "Dec 25 00:00:00 HOST1");
    EXPECT_EQ(BuildLine(sfKernel, slEmergency, "HOST1", "x"), "<0>Dec 25 00:00:00 HOST1 x");
}

// Both separating spaces are written even when the host name is empty.
TEST(LineBuilder, EmptyHostNameLeavesTwoSpacesBeforeTheText) {
    FixedClock clock({2026, 3, 5, 14, 7, 9});
    ScopedClockOverride guard(clock);
    EXPECT_EQ(BuildLine(sfUserLevel, slNotice, "", "abc"), "<13>Mar  5 14:07:09  abc");
}

TEST(LineBuilder, LongTextsAndLineBreaksAreNotCutOrChanged) {
    FixedClock clock({2026, 3, 5, 14, 7, 9});
    ScopedClockOverride guard(clock);
    const std::string text = std::string(2000, 'y') + "\r\nnext \xE9";
    const std::string line = BuildLine(sfUserLevel, slNotice, "HOST1", text);
    EXPECT_EQ(line, "<13>Mar  5 14:07:09 HOST1 " + text);
}

TEST(LineBuilder, YearTurningBetweenTimeAndDateReadsTheTimeAgain) {
    // Time read at 23:59:59 on New Year's Eve, date read after midnight.
    FixedClock clock({{2026, 12, 31, 23, 59, 59}, {2027, 1, 1, 0, 0, 0}});
    ScopedClockOverride guard(clock);
    EXPECT_EQ(BuildLineHeader("H"), "Jan  1 00:00:00 H");
}

TEST(LineBuilder, SameYearKeepsTheFirstReading) {
    // The day changes between readings but the year does not, so the header keeps the first
    // reading's date and time.
    FixedClock clock({{2026, 3, 5, 23, 59, 59}, {2026, 3, 6, 0, 0, 0}});
    ScopedClockOverride guard(clock);
    EXPECT_EQ(BuildLineHeader("H"), "Mar  5 23:59:59 H");
}

}  // namespace
}  // namespace lumbrelle
