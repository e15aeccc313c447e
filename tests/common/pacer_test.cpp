#include "common/pacer.h"

#include <algorithm>
#include <deque>
#include <random>
#include <utility>

#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

// Drives a pacer over simulated time the way the sender does: wake, send
// what is due, sleep until the next time, with wake-up latency and
// occasional stalls of the thread. A send itself now and then finishes late
// (the thread lost the CPU inside it), and a receiver sees the messages
// when it finishes. Returns those arrival times and counts.
std::vector<std::pair<std::int64_t, std::uint64_t>> Simulate(double rate, std::int64_t lengthNs,
                                                             std::int64_t stallEveryNs,
                                                             std::int64_t stallNs) {
    constexpr std::int64_t kStart = 1'000'000'000;
    Pacer pacer(rate, kStart);
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int64_t> latency(2'000, 80'000);
    // A busy machine: now and then a wake-up comes 2 ms late.
    std::uniform_int_distribution<int> late(0, 49);
    std::vector<std::pair<std::int64_t, std::uint64_t>> sends;
    std::int64_t now = kStart;
    std::int64_t nextStall = kStart + stallEveryNs;
    std::int64_t nextSlowSend = kStart + 50'000'000;
    while (now < kStart + lengthNs) {
        const std::uint64_t due = pacer.Due(now);
        if (due > 0) {
            // Every 200 ms a send takes 3 ms instead of 5 us.
            now += 5'000;
            if (now >= nextSlowSend) {
                now += 3'000'000;
                nextSlowSend += 200'000'000;
            }
            pacer.Take(due, now);
            sends.emplace_back(now - kStart, due);
        }
        now = std::max(pacer.NextNs(), now + 1) + latency(random) +
              (late(random) == 0 ? 2'000'000 : 0);
        if (stallNs > 0 && now >= nextStall) {
            now += stallNs;
            nextStall += stallEveryNs;
        }
    }
    return sends;
}

// The most messages any closed 10 ms window (sliding, from the start) holds.
std::uint64_t BusiestWindow(const std::vector<std::pair<std::int64_t, std::uint64_t>>& sends) {
    std::uint64_t most = 0, inWindow = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < sends.size(); ++i) {
        inWindow += sends[i].second;
        while (sends[i].first - sends[first].first > 10'000'000) inWindow -= sends[first++].second;
        most = std::max(most, inWindow);
    }
    return most;
}

struct PaceCase {
    const char* name;
    double rate;
    std::int64_t stallNs;  // one stall per second of this length
};
void PrintTo(const PaceCase& c, std::ostream* os) {
    *os << c.name;
}

class PacerTest : public testing::TestWithParam<PaceCase> {};

TEST_P(PacerTest, HoldsTheRateAndBoundsEveryTenMillisecondWindow) {
    const PaceCase& c = GetParam();
    const auto sends = Simulate(c.rate, 10'000'000'000, 1'000'000'000, c.stallNs);
    std::uint64_t total = 0;
    for (const auto& send : sends) total += send.second;
    const double expected = c.rate * 10;
    // A run cut at 10 s may miss the deadline that falls on its very end.
    EXPECT_NEAR(static_cast<double>(total), expected, std::max(expected * 0.005, 1.0));
    const double share = c.rate * 0.010;
    // 1.08, counted from when each send finished, leaves the rest of the goal's 1.1 to the
    // delay between release and arrival.
    EXPECT_LE(static_cast<double>(BusiestWindow(sends)), 1.08 * share + 1);
    // The first window too: nothing goes before the first deadline.
    EXPECT_GE(sends.front().first, static_cast<std::int64_t>(1e9 / c.rate));
}

INSTANTIATE_TEST_SUITE_P(Rates, PacerTest,
                         testing::Values(PaceCase{"OneThousand", 1'000, 0},
                                         PaceCase{"TenThousand", 10'000, 0},
                                         PaceCase{"HundredThousand", 100'000, 0},
                                         PaceCase{"OneThousandWithStalls", 1'000, 30'000'000},
                                         PaceCase{"TenThousandWithStalls", 10'000, 30'000'000},
                                         PaceCase{"HundredThousandWithStalls", 100'000, 30'000'000},
                                         PaceCase{"ThreePerSecond", 3, 0}),
                         [](const testing::TestParamInfo<PaceCase>& info) {
                             return info.param.name;
                         });

TEST(PacerBoundTest, DeadlinesAloneWouldBurstAfterAStallTheBucketDoesNot) {
    Pacer pacer(10'000, 0);
    // 50 ms asleep: 500 messages are behind schedule.
    EXPECT_LE(pacer.Due(50'000'000), 26u);  // bucket: a quarter of 100 + 1
    pacer.Take(pacer.Due(50'000'000), 50'000'000);
    EXPECT_EQ(pacer.Due(50'000'000), 0u);
    EXPECT_GT(pacer.NextNs(), 50'000'000);
    // Working the backlog off, no 10 ms holds more than 1.08 x 100 + 1.
    std::deque<std::pair<std::int64_t, std::uint64_t>> window;
    std::uint64_t inWindow = 0;
    for (std::int64_t now = pacer.NextNs(); now < 1'200'000'000; now = pacer.NextNs()) {
        const std::uint64_t due = pacer.Due(now);
        pacer.Take(due, now);
        window.emplace_back(now, due);
        inWindow += due;
        while (window.front().first < now - 10'000'000) {
            inWindow -= window.front().second;
            window.pop_front();
        }
        ASSERT_LE(inWindow, 109u) << now;
    }
    // At 5% above the rate the 50 ms are made up within a second: by 1.2 s
    // all 12,000 due are sent, bar the last deadline's.
    EXPECT_GE(pacer.taken(), 11999u);
}

}  // namespace
}  // namespace lumbrelle
