/*
 * Tests DeliveryLedger, which keeps one account per run of marked messages. Each mark holds a
 * 32-bit run id, a 64-bit sequence, a send time in microseconds and, optionally, a lag.
 * RecordMessage finds a mark in message text and counts unmarked or malformed text apart; Record
 * takes a mark with its arrival time, and RecordUntimed takes one without. Report lists runs in
 * order of first appearance, with counts, missing ranges, duplicates, late arrivals and latency
 * figures. RangeSet and LatencyHistogram are tested alone, and SelectRuns with ExpectRun limit the
 * report to chosen runs.
 */
#include "delivery/ledger.h"

#include <malloc.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

// A fixed run id and a send time in microseconds; every latency below is an offset from kSentUs.
constexpr std::uint32_t kRun = 0x3fa9c2d1;
constexpr std::int64_t kSentUs = 1765569600000000;

// Feeds messages carrying these sequences of one run, each received 100 us
// after it was sent.
DeliveryLedger Stream(const std::vector<std::uint64_t>& seqs,
                      std::optional<std::uint64_t> expect = {}) {
    // With `expect` set, the run is counted against sequences 1 to expect; without it, against the
    // highest sequence seen.
    DeliveryLedger ledger(expect);
    for (const std::uint64_t seq : seqs)
        ledger.RecordMessage("<13>1 - h a - - - load " + FormatMark({kRun, seq, kSentUs}),
                             kSentUs + 100);
    return ledger;
}

// Expected follows --expect when given, or else the highest sequence seen. Received counts every
// arrival, duplicates included. In gaps_as_ranges, a highest sequence of 10 and six arrivals give
// received 6 and missing "3-4, 7-8", four in all.
struct AccountCase {
    const char* name;
    std::vector<std::uint64_t> seqs;
    std::optional<std::uint64_t> expect;
    std::uint64_t expected, received;
    const char* missing;
    std::uint64_t missingCount, duplicated, outOfOrder;
    std::uint64_t beyond;  ///< distinct sequences above --expect
};

void PrintTo(const AccountCase& c, std::ostream* os) {
    *os << c.name;
}

class AccountTable : public testing::TestWithParam<AccountCase> {};

TEST_P(AccountTable, AccountsTheStreamExactly) {
    const AccountCase& c = GetParam();
    const DeliveryLedger ledger = Stream(c.seqs, c.expect);
    const auto report = ledger.Report();
    ASSERT_EQ(report.size(), 1u);
    const RunReport& r = report[0];
    EXPECT_EQ(r.run, kRun);
    EXPECT_EQ(r.expected, c.expected);
    EXPECT_EQ(r.received, c.received);
    EXPECT_EQ(r.missing, c.missing);
    EXPECT_EQ(r.missingCount, c.missingCount);
    EXPECT_EQ(r.duplicated, c.duplicated);
    EXPECT_EQ(r.outOfOrder, c.outOfOrder);
    EXPECT_EQ(r.beyondExpected, c.beyond);
    // In this table, Shortfall must hold exactly when an --expect was given and something is
    // missing.
    EXPECT_EQ(ledger.Shortfall(), c.expect.has_value() && c.missingCount > 0);
}

// In {1,4,2,3,5}, 2 and 3 arrive below the highest seen, so outOfOrder is 2. In {1,3,2,2}, the
// second 2 is a duplicate, not another late arrival. The last case makes 2 to 2^64-2 missing,
// 2^64-3 sequences, without overflow.
INSTANTIATE_TEST_SUITE_P(
    Streams, AccountTable,
    testing::Values(
        AccountCase{"in_order", {1, 2, 3, 4}, {}, 4, 4, "", 0, 0, 0, 0},
        AccountCase{"gaps_as_ranges", {1, 2, 5, 6, 9, 10}, {}, 10, 6, "3-4, 7-8", 4, 0, 0, 0},
        AccountCase{
            "single_gap_and_tail_missing_against_expect", {1, 3, 4}, 6, 6, 3, "2, 5-6", 3, 0, 0, 0},
        AccountCase{"first_missing", {2, 3}, {}, 3, 2, "1", 1, 0, 0, 0},
        AccountCase{
            "duplicates_counted_not_received_twice", {1, 2, 2, 3, 1}, {}, 3, 5, "", 0, 2, 0, 0},
        AccountCase{"reorder_counts_late_arrivals", {1, 4, 2, 3, 5}, {}, 5, 5, "", 0, 0, 2, 0},
        AccountCase{"reordered_duplicate_is_a_duplicate", {1, 3, 2, 2}, {}, 3, 4, "", 0, 1, 1, 0},
        AccountCase{"beyond_expect_not_missing", {1, 2, 3, 4}, 2, 2, 4, "", 0, 0, 0, 2},
        AccountCase{
            "duplicate_beyond_expect_is_counted_once", {1, 2, 3, 3, 4}, 2, 2, 5, "", 0, 1, 0, 2},
        AccountCase{"highest_64_bit_sequence",
                    {1, 18446744073709551615ull},
                    {},
                    18446744073709551615ull,
                    2,
                    "2-18446744073709551614",
                    18446744073709551613ull,
                    0,
                    0,
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

// Run kRun arrives as 1,2,3 and the other run as 1,3,2, so only the second run has a late arrival.
// Both runs are complete against --expect 3.
TEST(DeliveryLedger, KeepsTwoInterleavedRunsApart) {
    DeliveryLedger ledger(3);
    const std::uint32_t other = 0x00000001;
    for (const auto& [run, seq] : std::vector<std::pair<std::uint32_t, std::uint64_t>>{
             {kRun, 1}, {other, 1}, {kRun, 2}, {other, 3}, {kRun, 3}, {other, 2}})
        ledger.Record({run, seq, kSentUs}, kSentUs);
    const auto report = ledger.Report();
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0].run, kRun);  // order of first appearance
    EXPECT_EQ(report[0].outOfOrder, 0u);
    EXPECT_EQ(report[1].run, other);
    EXPECT_EQ(report[1].outOfOrder, 1u);
    EXPECT_EQ(report[0].missingCount + report[1].missingCount, 0u);
    EXPECT_FALSE(ledger.Shortfall());
}

// Two of the six texts carry no mark. Four carry one that fails to parse: sequence 0, a sequence
// past 64 bits, and fields that do not parse. None of them opens a run, so --expect 1 is short.
TEST(DeliveryLedger, CountsUnmarkedAndMalformedWithoutTouchingTheRuns) {
    DeliveryLedger ledger(1);
    const std::string binary("\0\xff lbr", 5);
    for (const std::string_view text :
         {std::string_view("no mark here"), std::string_view("lbr=3fa9c2d1.0.1"),
          std::string_view("lbr=3fa9c2d1.18446744073709551616.1"), std::string_view("lbr=garbage"),
          std::string_view("lbr=3fa9c2d1.x.1"), std::string_view(binary)})
        ledger.RecordMessage(text, kSentUs);
    EXPECT_EQ(ledger.Unmarked(), 2u);
    EXPECT_EQ(ledger.Malformed(), 4u);
    EXPECT_EQ(ledger.RunCount(), 0u);
    EXPECT_TRUE(ledger.Shortfall());  // --expect 1 and nothing marked arrived
}

// Consecutive sequences merge into one range, so a million in-order messages keep one. The odd
// sequences 1 to 999 leave 500 ranges, with the 499 even numbers between them missing.
TEST(DeliveryLedger, BookkeepingStaysFlatForInOrderMessages) {
    DeliveryLedger ledger;
    for (std::uint64_t seq = 1; seq <= 1000000; ++seq) ledger.Record({kRun, seq, kSentUs}, kSentUs);
    EXPECT_EQ(ledger.RangeCount(), 1u);
    // Every other message lost: one range per message that arrived.
    DeliveryLedger lossy;
    for (std::uint64_t seq = 1; seq <= 1000; seq += 2) lossy.Record({kRun, seq, kSentUs}, kSentUs);
    EXPECT_EQ(lossy.RangeCount(), 500u);
    EXPECT_EQ(lossy.Report()[0].missingCount, 499u);
}

// Numbers from 1 to 3000 are inserted 20000 times at random. Insert must return true only for a
// number new to the set. The gaps up to 3500 must cover exactly what the set lacks, 3001 to 3500
// included.
TEST(RangeSet, MatchesASetOfEveryNumberOnRandomInsertions) {
    std::mt19937_64 random(7);
    RangeSet ranges;
    std::set<std::uint64_t> reference;
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t n = 1 + random() % 3000;
        EXPECT_EQ(ranges.Insert(n), reference.insert(n).second);
    }
    EXPECT_EQ(ranges.CountUpTo(2500), static_cast<std::uint64_t>(std::distance(
                                          reference.begin(), reference.upper_bound(2500))));
    std::uint64_t gapTotal = 0;
    for (const auto& [first, last] : ranges.GapsUpTo(3500)) {
        for (std::uint64_t n = first; n <= last; ++n) EXPECT_FALSE(reference.count(n)) << n;
        gapTotal += last - first + 1;
    }
    EXPECT_EQ(gapTotal + reference.size(), 3500u);
}

// Over 1 to 100000 us, the median and the 99th percentile must land within 0.8% of the true value,
// while the maximum is exact. With three small samples, the median is exactly the middle one.
TEST(LatencyHistogram, PercentilesWithinItsPrecisionAndAnExactMax) {
    LatencyHistogram histogram;
    for (std::uint64_t us = 1; us <= 100000; ++us) histogram.Add(us);
    EXPECT_NEAR(static_cast<double>(histogram.Percentile(0.50)), 50000, 50000 * 0.008);
    EXPECT_NEAR(static_cast<double>(histogram.Percentile(0.99)), 99000, 99000 * 0.008);
    EXPECT_EQ(histogram.Max(), 100000u);
    LatencyHistogram small;
    for (std::uint64_t us : {5, 7, 9}) small.Add(us);
    EXPECT_EQ(small.Percentile(0.5), 7u);  // exact below 128 us
}

// Latency is arrival minus the mark's send time, clamped at 0, so the samples are 40, 60 and 0 and
// the median is 40. The untimed record adds no sample.
TEST(DeliveryLedger, LatencyComesFromTheMarksTime) {
    DeliveryLedger ledger;
    ledger.Record({kRun, 1, kSentUs}, kSentUs + 40);
    ledger.Record({kRun, 2, kSentUs}, kSentUs + 60);
    ledger.Record({kRun, 3, kSentUs}, kSentUs - 500);  // the sender's clock ahead: counted as 0
    ledger.RecordUntimed({kRun, 4, kSentUs});          // read back: no arrival time
    const RunReport r = ledger.Report()[0];
    EXPECT_EQ(r.latencyP50Us, 40u);
    EXPECT_EQ(r.latencyMaxUs, 60u);
    EXPECT_EQ(r.latencySamples, 3u);
    EXPECT_EQ(r.firstUs, kSentUs + 40);
    EXPECT_EQ(r.lastUs, kSentUs - 500);  // the last to arrive, whatever its stamp
}

// Latencies of 1..100 us lie below the histogram's exact range, so each
// percentile of the report is one exact sample.
TEST(DeliveryLedger, ReportsEachPercentileFromItsOwnRank) {
    // Sequence i arrives i us after it was sent, which gives latencies of 1 to 100.
    DeliveryLedger ledger;
    for (std::uint64_t seq = 1; seq <= 100; ++seq)
        ledger.Record({kRun, seq, kSentUs}, kSentUs + static_cast<std::int64_t>(seq));
    const RunReport r = ledger.Report()[0];
    EXPECT_EQ(r.latencyP50Us, 50u);
    EXPECT_EQ(r.latencyP99Us, 99u);
    EXPECT_EQ(r.latencyMaxUs, 100u);
}

// The due-time latency adds how late each message left to how long it took,
// so a sender held back by its receiver shows the wait; marks without a lag
// (an unpaced run, an older sender) count only in the send-time latency.
TEST(DeliveryLedger, DueTimeLatencyAddsTheLagOfMarksThatCarryOne) {
    // The hundred marks with a lag give due latencies of seq*1000 + 10, from 1010 to 100010. Mark
    // 101 has no lag and adds no due sample. Mark 102 adds its lag of 20 to a send-time latency
    // clamped to 0, which makes 101 due samples while the send-time maximum stays at 10.
    DeliveryLedger ledger;
    for (std::uint64_t seq = 1; seq <= 100; ++seq)
        ledger.Record({kRun, seq, kSentUs, seq * 1000}, kSentUs + 10);
    ledger.Record({kRun, 101, kSentUs, {}}, kSentUs + 10);
    ledger.Record({kRun, 102, kSentUs + 50, 20}, kSentUs);  // clocks apart: sent "after" receipt
    const RunReport r = ledger.Report()[0];
    EXPECT_EQ(r.latencyMaxUs, 10u);
    EXPECT_EQ(r.dueSamples, 101u);
    EXPECT_NEAR(static_cast<double>(r.latencyDueP50Us), 50010, 50010 * 0.008);
    EXPECT_NEAR(static_cast<double>(r.latencyDueP99Us), 99010, 99010 * 0.008);
    EXPECT_EQ(r.latencyDueMaxUs, 100010u);

    DeliveryLedger unpaced;
    unpaced.Record({kRun, 1, kSentUs, {}}, kSentUs + 10);
    EXPECT_EQ(unpaced.Report()[0].dueSamples, 0u);
}

// A receiver fed marks with ever new run ids (a relay replaying old runs, or
// garbage that happens to parse) keeps one account per run; that account
// must cost a few KB, not a full latency table.
TEST(DeliveryLedger, ManyShortRunsCostLittleEach) {
    // mallinfo2's uordblks counts the bytes malloc has handed out and not freed. Its growth over
    // 10000 one-message runs, divided by 10000, is the average cost of one account.
    const std::size_t before = mallinfo2().uordblks;
    {
        DeliveryLedger ledger;
        for (std::uint32_t run = 1; run <= 10000; ++run)
            ledger.Record({run, 1, kSentUs}, kSentUs + 250);
        const std::size_t perRun = (mallinfo2().uordblks - before) / 10000;
        EXPECT_LT(perRun, 8u * 1024) << "bytes per run";
        EXPECT_EQ(ledger.Report().size(), 10000u);
    }
}

// A store holds older runs too: only the selected runs count, each against
// what its sender said it sent. A sender's failures sit somewhere among the
// sequences, so the loss is the count short of `sent`.
struct ExpectRunCase {
    // In sender_failure_is_no_loss, 3 sent and 1 failed use sequences 1 to 4; three of them
    // arrive, so nothing is lost even though 2 never came. In loss_beside_a_failure, two of the
    // three sent arrive, so one is lost, and "2-3" lists both sequences it could be.
    const char* name;
    RunExpectation expectation;
    std::vector<std::uint64_t> seqs;
    std::uint64_t missingCount;
    const char* missing;
    bool shortfall;
};

class ExpectRunTable : public testing::TestWithParam<ExpectRunCase> {};

// The older run receives the same sequences but is not selected. It is left out of the report and
// counted in OtherRuns once per record. Untimed records add no latency sample.
TEST_P(ExpectRunTable, CountsAgainstWhatTheSenderSent) {
    const ExpectRunCase& c = GetParam();
    constexpr std::uint32_t kOlder = 0x0000beef;
    DeliveryLedger ledger;
    ledger.SelectRuns({kRun});
    ledger.ExpectRun(c.expectation);
    for (const std::uint64_t seq : c.seqs) {
        ledger.RecordUntimed({kRun, seq, kSentUs});
        ledger.RecordUntimed({kOlder, seq, kSentUs});
    }
    const auto report = ledger.Report();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].expected, c.expectation.sent);
    EXPECT_EQ(report[0].missingCount, c.missingCount);
    EXPECT_EQ(report[0].missing, c.missing);
    EXPECT_EQ(report[0].latencySamples, 0u);
    EXPECT_EQ(ledger.OtherRuns(), c.seqs.size());
    EXPECT_EQ(ledger.Shortfall(), c.shortfall);
    EXPECT_EQ(ledger.ExpectationMet(), !c.shortfall);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ExpectRunTable,
    testing::Values(
        ExpectRunCase{"all_there", {kRun, 4, 0}, {1, 2, 3, 4}, 0, "", false},
        ExpectRunCase{"tail_lost", {kRun, 5, 0}, {1, 2, 3}, 2, "4-5", true},
        ExpectRunCase{"none_arrived", {kRun, 3, 0}, {}, 3, "1-3", true},
        ExpectRunCase{"sender_failure_is_no_loss", {kRun, 3, 1}, {1, 3, 4}, 0, "", false},
        ExpectRunCase{"not_attempted_tail_is_no_loss", {kRun, 2, 1, 7}, {1, 3}, 0, "", false},
        ExpectRunCase{"loss_beside_a_failure", {kRun, 3, 1}, {1, 4}, 1, "2-3", true}),
    [](const auto& info) { return info.param.name; });

// A selected run with no record still gets an account, with 1 to 2 missing against --expect 2, so
// the ledger is short.
TEST(DeliveryLedger, ASelectedRunThatNeverCameIsShortOfExpect) {
    DeliveryLedger ledger(2);
    ledger.SelectRuns({kRun, 0x1234});
    ledger.Record({kRun, 1, kSentUs}, kSentUs + 10);
    ledger.Record({kRun, 2, kSentUs}, kSentUs + 10);
    const auto report = ledger.Report();
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[1].run, 0x1234u);
    EXPECT_EQ(report[1].missing, "1-2");
    EXPECT_TRUE(ledger.Shortfall());
    EXPECT_FALSE(ledger.ExpectationMet());
}

}  // namespace
}  // namespace lumbrelle
