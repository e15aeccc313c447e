#include "delivery/run_series.h"

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

constexpr std::int64_t kT0 = 1765569600000000;  // a whole second
constexpr std::int64_t kSecond = 1000000;

using Arrival = RunSeries::Arrival;

std::uint64_t Sum(const std::vector<std::uint64_t>& values) {
    return std::accumulate(values.begin(), values.end(), std::uint64_t{0});
}

// One message as a test writes it: sequence, send and receive time as
// offsets from kT0 in milliseconds.
struct Msg {
    std::uint64_t seq;
    std::int64_t sentMs;
    std::int64_t receivedMs;
    Arrival arrival = Arrival::kFirst;
};

RunSeries Feed(const std::vector<Msg>& messages) {
    RunSeries series;
    for (const Msg& m : messages)
        series.Record(m.seq, kT0 + m.sentMs * 1000, kT0 + m.receivedMs * 1000, m.arrival);
    return series;
}

// Ten messages a second for `seconds`, each 5 ms on the way, leaving out the
// sequences in [skipFrom, skipTo].
std::vector<Msg> Paced(int seconds, std::uint64_t skipFrom = 0, std::uint64_t skipTo = 0) {
    std::vector<Msg> messages;
    for (std::uint64_t seq = 1; seq <= static_cast<std::uint64_t>(seconds) * 10; ++seq) {
        if (seq >= skipFrom && seq <= skipTo) continue;
        const auto sent = static_cast<std::int64_t>(seq - 1) * 100;
        messages.push_back({seq, sent, sent + 5});
    }
    return messages;
}

TEST(RunSeries, CountsArrivalsAndLatencyPerSecondWithZerosWhereNothingArrived) {
    auto messages = Paced(2);
    // A third second without traffic, then one late message in the fourth.
    messages.push_back({21, 3000, 3700});
    const RunSeriesPoints p = Feed(messages).Points();
    EXPECT_EQ(p.startUs, kT0);
    EXPECT_EQ(p.binSeconds, 1u);
    EXPECT_EQ(p.arrivals, (std::vector<std::uint64_t>{10, 10, 0, 1}));
    EXPECT_EQ(p.sends, (std::vector<std::uint64_t>{10, 10, 0, 1}));
    ASSERT_EQ(p.max.size(), 4u);
    EXPECT_EQ(p.max[0], 5000u);
    EXPECT_FALSE(p.p50[2].has_value()) << "a second with no arrival has no latency, not 0";
    EXPECT_EQ(p.max[3], 700000u);
    // Within the histogram's 12.5%, never below the truth, never above the max.
    EXPECT_GE(*p.p99[3], 700000u * 7 / 8);
    EXPECT_LE(*p.p99[3], 700000u);
}

struct InterpolationCase {
    const char* name;
    std::vector<Msg> messages;
    std::vector<std::uint64_t> arrivals;
    std::vector<std::uint64_t> sends;
};

class Interpolation : public testing::TestWithParam<InterpolationCase> {};

TEST_P(Interpolation, SendsCountEverySequenceOnceAtItsOwnOrAnInterpolatedTime) {
    const auto& c = GetParam();
    const RunSeriesPoints p = Feed(c.messages).Points();
    EXPECT_EQ(p.arrivals, c.arrivals);
    EXPECT_EQ(p.sends, c.sends);
}

std::vector<Msg> Reversed(std::vector<Msg> messages) {
    return {messages.rbegin(), messages.rend()};
}

std::vector<Msg> WithLateArrivals() {
    // Sequences 11-20 held back and delivered after 30.
    auto messages = Paced(3, 11, 20);
    for (std::uint64_t seq = 11; seq <= 20; ++seq)
        messages.push_back({seq, static_cast<std::int64_t>(seq - 1) * 100, 2990});
    return messages;
}

std::vector<Msg> WithDuplicates() {
    auto messages = Paced(2);
    messages.push_back({3, 200, 1500, Arrival::kDuplicate});
    messages.push_back({4, 300, 1500, Arrival::kDuplicate});
    return messages;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Interpolation,
    testing::Values(
        InterpolationCase{"in_order", Paced(3), {10, 10, 10}, {10, 10, 10}},
        // The sender went on; the loss shows as arrivals below sends.
        InterpolationCase{"lost_second", Paced(3, 11, 20), {10, 0, 10}, {10, 10, 10}},
        InterpolationCase{"lost_across_seconds", Paced(4, 6, 35), {5, 0, 0, 5}, {10, 10, 10, 10}},
        // Nothing before the first sequence seen tells when it left.
        InterpolationCase{"lost_head", Paced(2, 1, 10), {10}, {10}},
        InterpolationCase{
            "late_arrivals_count_once", WithLateArrivals(), {10, 0, 20}, {10, 10, 10}},
        // Lower sequences arriving later extend the range downwards.
        InterpolationCase{
            "reversed_with_gap", Reversed(Paced(3, 11, 20)), {10, 0, 10}, {10, 10, 10}},
        InterpolationCase{
            "duplicates_arrive_but_are_not_sent_again", WithDuplicates(), {10, 12}, {10, 10}},
        // Two gaps of one sequence each between messages that left together.
        InterpolationCase{"same_send_time", {{1, 0, 1}, {3, 0, 1}, {5, 0, 1}}, {3}, {5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunSeries, AHugeGapCostsNoTimeAndSumsToTheSequenceSpan) {
    // A mark whose sequence jumped to near 2^64: the series must not walk it.
    RunSeries series;
    series.Record(1, kT0, kT0 + 10, Arrival::kFirst);
    const std::uint64_t high = ~std::uint64_t{0} - 1;
    series.Record(high, kT0 + 3 * kSecond, kT0 + 3 * kSecond + 10, Arrival::kFirst);
    const RunSeriesPoints p = series.Points();
    // high sequences in all: 1 and high themselves plus high - 2 between them.
    unsigned __int128 total = 0;
    for (const auto n : p.sends) total += n;
    EXPECT_TRUE(total == static_cast<unsigned __int128>(high));
    // Spread evenly: each whole second holds a third, give or take one.
    ASSERT_EQ(p.sends.size(), 4u);
    EXPECT_NEAR(static_cast<double>(p.sends[1]), static_cast<double>(high) / 3, 2.0);
}

struct BoundCase {
    const char* name;
    std::int64_t seconds;
    std::uint64_t binSeconds;
};

class Bound : public testing::TestWithParam<BoundCase> {};

// A long run at one message per second: the bins stay within their cap, the
// width doubles as needed, and no count or maximum is lost on the way.
TEST_P(Bound, ALongRunMergesBinsAndKeepsEveryCount) {
    const auto& c = GetParam();
    RunSeries series;
    for (std::int64_t s = 0; s < c.seconds; ++s) {
        // One slow message an hour, so the merged maxima can be checked.
        const std::int64_t latency = s % 3600 == 1800 ? 2 * kSecond : 1000;
        series.Record(static_cast<std::uint64_t>(s + 1), kT0 + s * kSecond,
                      kT0 + s * kSecond + latency, Arrival::kFirst);
    }
    EXPECT_LE(series.BinCount(), RunSeries::kMaxBins);
    EXPECT_EQ(series.BinSeconds(), c.binSeconds);
    const RunSeriesPoints p = series.Points();
    EXPECT_EQ(p.arrivals.size(), p.sends.size());
    EXPECT_LE(p.arrivals.size(), RunSeries::kMaxBins);
    EXPECT_EQ(Sum(p.arrivals), static_cast<std::uint64_t>(c.seconds));
    EXPECT_EQ(Sum(p.sends), static_cast<std::uint64_t>(c.seconds));
    std::uint64_t slow = 0;
    for (const auto& m : p.max)
        if (m && *m == 2 * kSecond) ++slow;
    EXPECT_EQ(slow, static_cast<std::uint64_t>((c.seconds + 1800) / 3600));
    // What a day costs, bounded whatever the length.
    EXPECT_LT(series.MemoryBytes(), 512u * 1024);
}

INSTANTIATE_TEST_SUITE_P(Durations, Bound,
                         testing::Values(BoundCase{"one_minute", 60, 1},
                                         BoundCase{"an_hour", 3600, 1},
                                         BoundCase{"two_hours", 7200, 2},
                                         BoundCase{"a_day", 86400, 32},
                                         BoundCase{"a_week", 7 * 86400, 256}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunSeries, ASendTimeFarFromTheRestCoarsensInsteadOfGrowing) {
    // A sender whose clock said 1970: the span is decades, the bins stay few.
    RunSeries series;
    series.Record(1, kT0, kT0 + 100, Arrival::kFirst);
    series.Record(2, 0, kT0 + 200, Arrival::kFirst);
    EXPECT_LE(series.BinCount(), RunSeries::kMaxBins);
    const RunSeriesPoints p = series.Points();
    EXPECT_LE(p.arrivals.size(), RunSeries::kMaxBins);
    EXPECT_EQ(Sum(p.arrivals), 2u);
    EXPECT_EQ(Sum(p.sends), 2u);
}

TEST(RunSeries, DuplicatesAreBinnedAlongTheSequenceWithinTheirCap) {
    RunSeries series;
    series.Record(1, kT0, kT0, Arrival::kFirst);
    for (const std::uint64_t seq : {1u, 5u, 5u, 2000u, 4096u})
        series.Record(seq, kT0, kT0, Arrival::kDuplicate);
    const RunSeriesPoints p = series.Points();
    EXPECT_EQ(Sum(p.duplicatesBySeq), 5u);
    EXPECT_LE(p.duplicatesBySeq.size(), RunSeries::kMaxDupBins);
    // 4096 needs bins of 4: 1 and 5 fall in the first two, 2000 in 500, 4096 in the last.
    EXPECT_EQ(p.dupSeqWidth, 4u);
    EXPECT_EQ(p.duplicatesBySeq[0], 1u);
    EXPECT_EQ(p.duplicatesBySeq[1], 2u);
    EXPECT_EQ(p.duplicatesBySeq[(2000 - 1) / 4], 1u);
    EXPECT_EQ(p.duplicatesBySeq[(4096 - 1) / 4], 1u);
}

TEST(RunSeries, AMarksLagAddsTheLatencyFromWhenTheMessageWasDue) {
    RunSeries paced;
    // Left 300 ms after it was due, 5 ms on the way.
    paced.Record(1, kT0, kT0 + 5000, Arrival::kFirst, 300000);
    paced.Record(2, kT0 + 1500000, kT0 + 1505000, Arrival::kFirst, 0);
    const RunSeriesPoints p = paced.Points();
    ASSERT_EQ(p.dueP99.size(), 2u);
    EXPECT_GE(*p.dueP99[0], 305000u * 7 / 8);
    EXPECT_LE(*p.dueP99[0], 305000u);
    EXPECT_EQ(*p.max[0], 5000u);
    EXPECT_EQ(*p.dueP99[1], *p.p99[1]);
    EXPECT_TRUE(Feed(Paced(2)).Points().dueP99.empty()) << "no lag, no due-time series";
}

TEST(RunSeries, UntimedArrivalsCountAsSentButNotAsArrived) {
    RunSeries series;
    for (const Msg& m : Paced(3, 11, 20))
        series.RecordUntimed(m.seq, kT0 + m.sentMs * 1000, m.arrival);
    series.RecordUntimed(5, kT0 + 400000, Arrival::kDuplicate);
    const RunSeriesPoints p = series.Points();
    EXPECT_FALSE(p.timed);
    EXPECT_EQ(p.sends, (std::vector<std::uint64_t>{10, 10, 10}));
    EXPECT_EQ(Sum(p.arrivals), 0u);
    EXPECT_EQ(Sum(p.duplicatesBySeq), 1u);
    for (const auto& m : p.max) EXPECT_FALSE(m.has_value());
    EXPECT_TRUE(Feed(Paced(1)).Points().timed);
}

TEST(RunSeries, SendRateComesFromTheFirstAndLastSendTimes) {
    EXPECT_NEAR(Feed(Paced(3)).Points().sendRate, 10.0, 0.01);
    EXPECT_EQ(Feed({{1, 0, 1}}).Points().sendRate, 0.0);
}

TEST(BinLatency, PercentilesStayWithinAnEighthAndMergeExactly) {
    BinLatency a, b, both;
    for (std::uint64_t v = 1; v <= 1000; ++v) {
        (v % 2 ? a : b).Add(v * 997);
        both.Add(v * 997);
    }
    a.Merge(b);
    EXPECT_EQ(a.Count(), 1000u);
    EXPECT_EQ(a.Max(), 997000u);
    for (const double f : {0.5, 0.9, 0.99}) {
        const double truth = f * 1000 * 997;
        EXPECT_EQ(a.Percentile(f), both.Percentile(f)) << f;
        EXPECT_GE(static_cast<double>(a.Percentile(f)), truth) << f;
        EXPECT_LE(static_cast<double>(a.Percentile(f)), truth * 1.125) << f;
    }
    EXPECT_EQ(BinLatency().Percentile(0.5), 0u);
    EXPECT_EQ(BinLatency::BucketOf(~std::uint64_t{0}) >> 3, 61);  // fits 16 bits
}

}  // namespace
}  // namespace lumbrelle
