#include "common/local_clock.h"

#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

TEST(LocalClock, OverrideIsScopedAndRestoresTheSystemClock) {
    const LocalClock* system = &CurrentClock();
    {
        FixedClock fixed({2026, 3, 5, 14, 7, 9});
        ScopedClockOverride guard(fixed);
        EXPECT_EQ(CurrentClock().Now(), (LocalDateTime{2026, 3, 5, 14, 7, 9}));
    }
    EXPECT_EQ(&CurrentClock(), system);
}

TEST(LocalClock, FixedClockReplaysItsReadingsThenRepeatsTheLast) {
    FixedClock clock({{2026, 12, 31, 23, 59, 59}, {2027, 1, 1, 0, 0, 0}});
    EXPECT_EQ(clock.Now().year, 2026);
    EXPECT_EQ(clock.Now().year, 2027);
    EXPECT_EQ(clock.Now().year, 2027);
}

TEST(LocalClock, SystemClockGivesAPlausibleDate) {
    const LocalDateTime now = SystemClock().Now();
    EXPECT_GE(now.year, 2024);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.day, 1);
    EXPECT_LE(now.day, 31);
}

}  // namespace
}  // namespace lumbrelle
