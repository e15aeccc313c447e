#pragma once

// What a receiver makes of the marks it finds: per sending run, which
// sequences arrived, which are missing, duplicated or late, and how long
// they took.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delivery/mark.h"
#include "delivery/run_series.h"

namespace lumbrelle {

/// A set of unsigned numbers kept as disjoint, non-adjacent closed ranges, so
/// numbers that arrive in order cost one range in total.
class RangeSet {
public:
    /// Adds n; false when it was already there.
    bool Insert(std::uint64_t n);
    bool Contains(std::uint64_t n) const;
    /// How many numbers of [1, upTo] the set holds.
    std::uint64_t CountUpTo(std::uint64_t upTo) const;
    /// The ranges of [1, upTo] that are not in the set.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> GapsUpTo(std::uint64_t upTo) const;
    std::size_t RangeCount() const { return ranges_.size(); }

private:
    std::map<std::uint64_t, std::uint64_t> ranges_;  // first -> last
};

/// Latency percentiles in bounded memory: a log-linear histogram with 128
/// buckets per power of two, so any percentile is within 0.8% of the true
/// value; the maximum is exact.
class LatencyHistogram {
public:
    void Add(std::uint64_t microseconds);
    std::uint64_t Count() const { return count_; }
    /// The value at or below which `fraction` of the samples lie; 0 when empty.
    std::uint64_t Percentile(double fraction) const;
    std::uint64_t Max() const { return max_; }

private:
    static constexpr int kSubBits = 7;
    static constexpr int kBuckets = (64 - kSubBits + 1) << kSubBits;
    static constexpr int kGroups = kBuckets >> kSubBits;
    static std::size_t BucketOf(std::uint64_t value);
    static std::uint64_t BucketTop(std::size_t bucket);

    // One group of counters per power of two, made when a sample first lands
    // in it: a run's latencies span a few powers of two, so a run costs a few
    // KB, and a stream of many short runs does not cost a full table each.
    using Group = std::array<std::uint64_t, std::size_t{1} << kSubBits>;
    std::array<std::unique_ptr<Group>, kGroups> groups_;
    std::uint64_t count_ = 0;
    std::uint64_t max_ = 0;
};

/// The account of one run.
struct RunReport {
    std::uint32_t run = 0;
    std::uint64_t expected = 0;  ///< --expect N, else the highest sequence seen
    std::uint64_t received = 0;  ///< every message of the run, duplicates included
    std::string missing;         ///< "1201-1250, 9001", empty when none
    std::vector<std::pair<std::uint64_t, std::uint64_t>> missingRanges;  ///< the same, as numbers
    std::uint64_t missingCount = 0;
    std::uint64_t duplicated = 0;      ///< arrivals of a sequence already seen
    std::uint64_t outOfOrder = 0;      ///< first arrivals below the highest sequence seen before
    std::uint64_t beyondExpected = 0;  ///< distinct sequences above --expect
    std::uint64_t failedAtSender = 0;  ///< what the sender's summary counted as failed
    std::uint64_t latencySamples = 0;  ///< 0: no arrival time said when it was delivered
    std::int64_t firstUs = 0;  ///< first and last timed arrival (us since the epoch; 0: none),
    std::int64_t lastUs = 0;   ///< so that a run's arrival rate can be read off
    std::uint64_t latencyP50Us = 0;
    std::uint64_t latencyP99Us = 0;
    std::uint64_t latencyMaxUs = 0;
    RunSeriesPoints series;  ///< per second: arrivals, sends, latency
    /// Latency from when each message was due, for the marks that carry a
    /// lag; dueSamples is how many did, 0 for a run that was not paced.
    std::uint64_t dueSamples = 0;
    std::uint64_t latencyDueP50Us = 0;
    std::uint64_t latencyDueP99Us = 0;
    std::uint64_t latencyDueMaxUs = 0;
};

/// What a sender's own summary says of one of its runs.
struct RunExpectation {
    std::uint32_t run = 0;
    std::uint64_t sent = 0;
    std::uint64_t failed = 0;        ///< tried and not delivered, by the sender's account
    std::uint64_t notAttempted = 0;  ///< the run ended before trying them
};

/// Accounts every received message. Memory grows with the number of runs and
/// with the gaps and reorderings seen, never with in-order messages.
class DeliveryLedger {
public:
    /// expected: the --expect count every run is measured against, if any.
    explicit DeliveryLedger(std::optional<std::uint64_t> expected = std::nullopt);

    /// One message with a well-formed mark, received at receivedUs
    /// (microseconds since the epoch, the clock the sender stamped TIME with).
    void Record(const DeliveryMark& mark, std::int64_t receivedUs);
    /// A message whose arrival time says nothing about its delivery (read
    /// back from a store): accounted, but no latency.
    void RecordUntimed(const DeliveryMark& mark);
    /// Only these runs count; the marks of any other run are counted in
    /// OtherRuns() and left out of the report. Empty: every run counts.
    void SelectRuns(const std::vector<std::uint32_t>& runs);
    /// Expects exactly what a sender counted as sent for this run, instead
    /// of --expect. The run is reported even when none of it arrived, and a
    /// loss at its tail shows. Call after SelectRuns.
    void ExpectRun(const RunExpectation& expectation);
    /// Scans a message for its mark and records it, or counts it as unmarked
    /// or malformed.
    void RecordMessage(std::string_view message, std::int64_t receivedUs);
    void CountUnmarked() { ++unmarked_; }
    void CountMalformed() { ++malformed_; }

    std::uint64_t Unmarked() const { return unmarked_; }
    std::uint64_t Malformed() const { return malformed_; }
    /// Marked messages of runs that were not selected.
    std::uint64_t OtherRuns() const { return otherRuns_; }
    std::size_t RunCount() const { return runs_.size(); }
    /// Ranges held for all runs together: the bookkeeping's size.
    std::size_t RangeCount() const;

    /// The account of every run, in the order the runs first appeared.
    std::vector<RunReport> Report() const;
    /// True when --expect was given and some run lacks messages, or no run
    /// arrived at all.
    bool Shortfall() const;
    /// True when something was expected and every expected message arrived.
    bool ExpectationMet() const;

    /// "1201-1250, 9001".
    static std::string RangesText(
        const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges);

private:
    struct Run {
        std::uint32_t id = 0;
        RangeSet seen;
        std::uint64_t highest = 0;
        std::uint64_t received = 0;
        std::uint64_t duplicated = 0;
        std::uint64_t outOfOrder = 0;
        LatencyHistogram latency;
        std::int64_t firstUs = 0;
        std::int64_t lastUs = 0;
        std::optional<RunExpectation> expectation;
        RunSeries series;
        LatencyHistogram dueLatency;
    };
    Run& RunFor(std::uint32_t id);
    // receivedUs: nullopt for a message whose arrival time says nothing.
    Run* Accept(const DeliveryMark& mark, std::optional<std::int64_t> receivedUs);
    // How many distinct sequences the run should hold, and among how many.
    std::uint64_t ExpectedOf(const Run& run) const;
    std::uint64_t SpanOf(const Run& run) const;
    std::uint64_t Lacking(const Run& run) const;

    std::optional<std::uint64_t> expected_;
    std::vector<std::unique_ptr<Run>> runs_;
    std::map<std::uint32_t, Run*> byId_;
    Run* last_ = nullptr;  // messages of one run come in streaks
    std::uint64_t unmarked_ = 0;
    std::uint64_t malformed_ = 0;
    std::uint64_t otherRuns_ = 0;
    std::vector<std::uint32_t> selected_;  // sorted
};

}  // namespace lumbrelle
