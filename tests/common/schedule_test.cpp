#include "common/schedule.h"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

// A schedule from 1000 ns at 100 ns: deadlines at 1100, 1200, 1300, ...
constexpr std::int64_t kStart = 1000;
constexpr std::int64_t kInterval = 100;

struct TickCase {
    const char* name;
    std::int64_t tickAt;     // when the tick runs
    std::int64_t endsAt;     // when its work is done
    std::uint64_t served;    // the deadline it serves
    std::int64_t nextDueAt;  // when the tick after it is due
};

void PrintTo(const TickCase& c, std::ostream* os) {
    *os << c.name;
}

class ScheduleTickTest : public ::testing::TestWithParam<TickCase> {};

TEST_P(ScheduleTickTest, ServesTheLatestPassedDeadlineAndSetsTheNext) {
    const Schedule schedule(kStart, kInterval);
    const TickCase& c = GetParam();
    EXPECT_EQ(schedule.PassedBy(c.tickAt), c.served);
    EXPECT_EQ(schedule.NextAfterTick(c.served, c.endsAt), c.nextDueAt);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, ScheduleTickTest,
    ::testing::Values(
        // Work done well before the next deadline: the next tick keeps time.
        TickCase{"OnTime", 1100, 1110, 1, 1200},
        TickCase{"ExactlyOnTheDeadline", 1200, 1200, 2, 1300},
        // Late by 30: the next deadline is still 70 away, more than half an interval.
        TickCase{"SlightlyLate", 1130, 1130, 1, 1200},
        // Late by 80: the next deadline is 20 away, so it waits half an interval.
        TickCase{"LateCloseToTheNext", 1180, 1180, 1, 1230},
        // Three deadlines passed while busy: one tick serves the latest, no burst.
        TickCase{"AfterMissedDeadlines", 1420, 1425, 4, 1500},
        // The work itself ran past the next deadline: the pending tick is due at once.
        TickCase{"WorkRanPastTheNextDeadline", 1100, 1250, 1, 1250}),
    [](const ::testing::TestParamInfo<TickCase>& info) { return std::string(info.param.name); });

TEST(ScheduleTest, DeadlinesLieAtWholeIntervalsFromTheStart) {
    const Schedule schedule(kStart, kInterval);
    EXPECT_EQ(schedule.Deadline(1), 1100);
    EXPECT_EQ(schedule.Deadline(1000000), kStart + 1000000 * kInterval);
    // A 49.7-day interval in nanoseconds, a million deadlines out, does not overflow.
    const std::int64_t longest = std::int64_t{4294967295} * 1000000;
    EXPECT_EQ(Schedule(0, longest).Deadline(1000), longest * 1000);
}

TEST(ScheduleTest, NothingHasPassedBeforeTheFirstDeadlineOrWithoutAnInterval) {
    EXPECT_EQ(Schedule(kStart, kInterval).PassedBy(kStart - 5), 0u);
    EXPECT_EQ(Schedule(kStart, kInterval).PassedBy(kStart + kInterval - 1), 0u);
    EXPECT_EQ(Schedule(kStart, 0).PassedBy(kStart + 1000000), 0u);
}

// Tests and callers compare its deadlines with std::chrono::steady_clock.
TEST(ScheduleTest, MonotonicNsReadsTheSteadyClock) {
    using std::chrono::nanoseconds;
    using std::chrono::steady_clock;
    const auto before = steady_clock::now().time_since_epoch();
    const nanoseconds now{MonotonicNs()};
    const auto after = steady_clock::now().time_since_epoch();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

}  // namespace
}  // namespace lumbrelle
