#include "common/local_clock.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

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

// Pins TZ for a scope and makes the C library read it again.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

// The calendar time `offset` seconds east of UTC at `t`, worked out without
// the time-zone machinery under test.
LocalDateTime ShiftedUtc(std::time_t t, long offset) {
    const std::time_t shifted = t + offset;
    std::tm tm{};
    ::gmtime_r(&shifted, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

struct ZoneCase {
    const char* name;
    const char* tz;  // POSIX form: the offset is west of UTC, so its sign is flipped
    long eastOfUtc;  // seconds
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ZoneCase& c, std::ostream* os) {
    *os << c.name;
}

class SystemClockZoneTest : public ::testing::TestWithParam<ZoneCase> {};

// A fixed-offset zone with a half hour in it: a clock that reads UTC, the
// wrong zone, or counts months from 0 is off by a known amount.
TEST_P(SystemClockZoneTest, ReadsTheLocalTimeOfTheZoneExactly) {
    ScopedTimeZone zone(GetParam().tz);
    const std::time_t before = std::time(nullptr);
    const LocalDateTime now = SystemClock().Now();
    const std::time_t after = std::time(nullptr);
    // A second may tick between the readings; the clock must match one of
    // the seconds it was read within.
    bool matched = false;
    for (std::time_t t = before; t <= after && !matched; ++t) {
        matched = now == ShiftedUtc(t, GetParam().eastOfUtc);
    }
    const LocalDateTime expected = ShiftedUtc(before, GetParam().eastOfUtc);
    EXPECT_TRUE(matched) << "clock " << now.year << "-" << now.month << "-" << now.day << " "
                         << now.hour << ":" << now.minute << ":" << now.second << ", expected "
                         << expected.year << "-" << expected.month << "-" << expected.day << " "
                         << expected.hour << ":" << expected.minute << ":" << expected.second;
}

INSTANTIATE_TEST_SUITE_P(Zones, SystemClockZoneTest,
                         ::testing::Values(ZoneCase{"FiveAndAHalfEast", "<+0530>-5:30", 19800},
                                           ZoneCase{"NineAndAHalfWest", "<-0930>9:30", -34200}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumbrelle
