/*
 * Keeps, per sending run, a RangeSet of distinct sequences, a latency histogram and a due-time
 * histogram, fed by RecordMessage or Record through Accept. Runs live in runs_ in first-seen order
 * and are found through byId_, with a one-entry cache for streaks. Report, Shortfall and
 * ExpectationMet judge each run by ExpectedOf and SpanOf. These use the sender's own summary when
 * given, else --expect, else the highest sequence seen.
 */
#include "delivery/ledger.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace lumbrelle {

// Ranges stay disjoint and non-adjacent: n extends a neighbour, bridges two into one, or starts a
// single range. With {1-3, 5-9}, inserting 4 extends 1-3 to 1-4 and then absorbs 5-9, leaving
// {1-9}.
bool RangeSet::Insert(std::uint64_t n) {
    // The common case: the next number of the last range.
    if (!ranges_.empty()) {
        auto last = std::prev(ranges_.end());
        // The max check keeps last->second + 1 from wrapping to 0.
        if (last->second != std::numeric_limits<std::uint64_t>::max() && last->second + 1 == n) {
            last->second = n;
            return true;
        }
    }
    // upper_bound finds the first range starting after n; only the range before it can hold n or
    // end at n-1.
    auto next = ranges_.upper_bound(n);
    if (next != ranges_.begin()) {
        auto previous = std::prev(next);
        if (n <= previous->second) return false;
        if (previous->second + 1 == n) {
            previous->second = n;
            if (next != ranges_.end() && next->first == n + 1) {
                previous->second = next->second;
                ranges_.erase(next);
            }
            return true;
        }
    }
    // n can also join the range starting at n+1. Its first is the map key, so that range is
    // re-inserted under n instead of edited.
    if (next != ranges_.end() && n != std::numeric_limits<std::uint64_t>::max() &&
        next->first == n + 1) {
        const std::uint64_t last = next->second;
        ranges_.erase(next);
        ranges_.emplace(n, last);
        return true;
    }
    ranges_.emplace(n, n);
    return true;
}

bool RangeSet::Contains(std::uint64_t n) const {
    auto next = ranges_.upper_bound(n);
    return next != ranges_.begin() && n <= std::prev(next)->second;
}

// Ranges are clipped to [1, upTo], so a stored 0 never counts. {0-4, 8-20} up to 10 gives 4 + 3 =
// 7.
std::uint64_t RangeSet::CountUpTo(std::uint64_t upTo) const {
    std::uint64_t count = 0;
    for (const auto& [first, last] : ranges_) {
        if (first > upTo) break;
        const std::uint64_t low = std::max<std::uint64_t>(first, 1);
        const std::uint64_t high = std::min(last, upTo);
        if (low <= high) count += high - low + 1;
    }
    return count;
}

// from tracks the first number not yet covered. {3-5, 9-12} up to 10 gives 1-2 and 6-8, then stops
// at 9-12 because it reaches upTo.
std::vector<std::pair<std::uint64_t, std::uint64_t>> RangeSet::GapsUpTo(std::uint64_t upTo) const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
    std::uint64_t from = 1;  // first number not yet accounted for
    bool done = upTo == 0;
    for (const auto& [first, last] : ranges_) {
        if (done || first > upTo) break;
        if (first > from) gaps.emplace_back(from, first - 1);
        if (last >= upTo) {
            done = true;
            break;
        }
        from = std::max(from, last + 1);
    }
    if (!done && from <= upTo) gaps.emplace_back(from, upTo);
    return gaps;
}

// Values below 128 get a bucket each. Above that, the top eight significant bits choose the
// bucket: 300 has shift 1, 300 >> 1 = 150 and sub 22, so it lands in 2 * 128 + 22 = 278.
std::size_t LatencyHistogram::BucketOf(std::uint64_t value) {
    if (value < (std::uint64_t{1} << kSubBits)) return static_cast<std::size_t>(value);
    const int exponent = 63 - std::countl_zero(value);
    const int shift = exponent - kSubBits;
    const std::uint64_t sub = (value >> shift) - (std::uint64_t{1} << kSubBits);
    return (static_cast<std::size_t>(shift + 1) << kSubBits) + static_cast<std::size_t>(sub);
}

// Inverts BucketOf to a bucket's largest value: bucket 278 covers 300 and 301, so its top is 301.
std::uint64_t LatencyHistogram::BucketTop(std::size_t bucket) {
    if (bucket < (std::size_t{1} << kSubBits)) return bucket;
    const int shift = static_cast<int>(bucket >> kSubBits) - 1;
    const std::uint64_t sub = bucket & ((std::size_t{1} << kSubBits) - 1);
    const std::uint64_t low = ((std::uint64_t{1} << kSubBits) + sub) << shift;
    return low + ((std::uint64_t{1} << shift) - 1);
}

void LatencyHistogram::Add(std::uint64_t microseconds) {
    const std::size_t bucket = BucketOf(microseconds);
    // The high bits of the bucket pick its power-of-two group, and the low seven bits pick the
    // counter inside it.
    auto& group = groups_[bucket >> kSubBits];
    if (!group) group = std::make_unique<Group>();
    ++(*group)[bucket & ((std::size_t{1} << kSubBits) - 1)];
    ++count_;
    max_ = std::max(max_, microseconds);
}

// Walks the counters in value order until rank samples are covered, so 100 samples at 0.5 stop at
// the 50th. The bucket's top is then capped at the exact maximum, which a bucket may reach past.
std::uint64_t LatencyHistogram::Percentile(double fraction) const {
    if (count_ == 0) return 0;
    const auto rank = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(count_))));
    std::uint64_t seen = 0;
    for (std::size_t g = 0; g < kGroups; ++g) {
        if (!groups_[g]) continue;
        for (std::size_t i = 0; i < groups_[g]->size(); ++i) {
            seen += (*groups_[g])[i];
            if (seen >= rank) return std::min(BucketTop((g << kSubBits) + i), max_);
        }
    }
    return max_;
}

DeliveryLedger::DeliveryLedger(std::optional<std::uint64_t> expected) : expected_(expected) {}

// runs_ owns each Run through unique_ptr, so the pointers in byId_ and last_ stay valid as runs_
// grows.
DeliveryLedger::Run& DeliveryLedger::RunFor(std::uint32_t id) {
    if (last_ != nullptr && last_->id == id) return *last_;
    auto found = byId_.find(id);
    if (found == byId_.end()) {
        runs_.push_back(std::make_unique<Run>());
        runs_.back()->id = id;
        found = byId_.emplace(id, runs_.back().get()).first;
    }
    last_ = found->second;
    return *last_;
}

void DeliveryLedger::SelectRuns(const std::vector<std::uint32_t>& runs) {
    selected_ = runs;
    std::sort(selected_.begin(), selected_.end());
    // A selected run that never arrives is reported, not passed over.
    for (const std::uint32_t id : runs) RunFor(id);
}

void DeliveryLedger::ExpectRun(const RunExpectation& expectation) {
    RunFor(expectation.run).expectation = expectation;
}

DeliveryLedger::Run* DeliveryLedger::Accept(const DeliveryMark& mark,
                                            std::optional<std::int64_t> receivedUs) {
    // With a selection, a mark of another run is counted and dropped before any Run is made for
    // it.
    if (!selected_.empty() && !std::binary_search(selected_.begin(), selected_.end(), mark.run)) {
        ++otherRuns_;
        return nullptr;
    }
    Run& run = RunFor(mark.run);
    ++run.received;
    // Insert returns false for a sequence already held; that is what makes this arrival a
    // duplicate.
    const bool first = run.seen.Insert(mark.seq);
    const auto arrival = first ? RunSeries::Arrival::kFirst : RunSeries::Arrival::kDuplicate;
    if (receivedUs) {
        // Only a first arrival carries the due time of its send.
        run.series.Record(mark.seq, mark.timeUs, *receivedUs, arrival,
                          first ? mark.lagUs : std::nullopt);
    } else {
        run.series.RecordUntimed(mark.seq, mark.timeUs, arrival);
    }
    if (!first) {
        ++run.duplicated;
        return nullptr;
    }
    // A first arrival below the highest so far was overtaken, such as 7 arriving after 9.
    if (mark.seq < run.highest) ++run.outOfOrder;
    run.highest = std::max(run.highest, mark.seq);
    return &run;
}

void DeliveryLedger::RecordUntimed(const DeliveryMark& mark) {
    Accept(mark, std::nullopt);
}

void DeliveryLedger::Record(const DeliveryMark& mark, std::int64_t receivedUs) {
    Run* accepted = Accept(mark, receivedUs);
    if (accepted == nullptr) return;
    Run& run = *accepted;
    // Clocks of two machines may disagree; a message cannot arrive before it was sent.
    const std::int64_t latency = receivedUs - mark.timeUs;
    run.latency.Add(latency > 0 ? static_cast<std::uint64_t>(latency) : 0);
    if (run.firstUs == 0) run.firstUs = receivedUs;
    run.lastUs = receivedUs;
    if (mark.lagUs) {
        // Adding the lag measures latency from the due time, which lies lagUs before the stamped
        // TIME.
        const std::int64_t due = latency + static_cast<std::int64_t>(*mark.lagUs);
        run.dueLatency.Add(due > 0 ? static_cast<std::uint64_t>(due) : 0);
    }
}

void DeliveryLedger::RecordMessage(std::string_view message, std::int64_t receivedUs) {
    const MarkScanResult scan = FindMark(message);
    switch (scan.kind) {
        case MarkScan::kFound:
            Record(scan.mark, receivedUs);
            break;
        case MarkScan::kMalformed:
            CountMalformed();
            break;
        case MarkScan::kNone:
            CountUnmarked();
            break;
    }
}

std::size_t DeliveryLedger::RangeCount() const {
    std::size_t count = 0;
    for (const auto& run : runs_) count += run->seen.RangeCount();
    return count;
}

// {(3, 3), (7, 9)} gives "3, 7-9"; a one-number range prints once.
std::string DeliveryLedger::RangesText(
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
    std::string text;
    for (const auto& [first, last] : ranges) {
        if (!text.empty()) text += ", ";
        text += std::to_string(first);
        if (last != first) text += "-" + std::to_string(last);
    }
    return text;
}

// The highest sequence seen, the last fallback, cannot show a loss at the run's tail.
std::uint64_t DeliveryLedger::ExpectedOf(const Run& run) const {
    if (run.expectation) return run.expectation->sent;
    return expected_.value_or(run.highest);
}

std::uint64_t DeliveryLedger::SpanOf(const Run& run) const {
    // Which sequences the sender failed or left is not known here, only how
    // many: the sent ones are somewhere among all it numbered.
    if (run.expectation)
        return run.expectation->sent + run.expectation->failed + run.expectation->notAttempted;
    return ExpectedOf(run);
}

// Only distinct sequences inside the span count. With sent 90 and failed 10 the span is 100, and
// 88 distinct arrivals in 1-100 leave 2 lacking.
std::uint64_t DeliveryLedger::Lacking(const Run& run) const {
    const std::uint64_t expected = ExpectedOf(run);
    const std::uint64_t have = run.seen.CountUpTo(SpanOf(run));
    return have < expected ? expected - have : 0;
}

std::vector<RunReport> DeliveryLedger::Report() const {
    std::vector<RunReport> reports;
    for (const auto& run : runs_) {
        RunReport r;
        r.run = run->id;
        r.expected = ExpectedOf(*run);
        r.received = run->received;
        const std::uint64_t span = SpanOf(*run);
        r.missingCount = Lacking(*run);
        // Gaps that the sender's own failures explain are no loss; with a
        // loss beside them, the gaps hold both, and the count is the loss.
        if (r.missingCount > 0) {
            r.missingRanges = run->seen.GapsUpTo(span);
            r.missing = RangesText(r.missingRanges);
        }
        r.failedAtSender = run->expectation ? run->expectation->failed : 0;
        r.duplicated = run->duplicated;
        r.outOfOrder = run->outOfOrder;
        // Distinct arrivals minus those inside the span: sequences numbered above all the sender
        // accounted for.
        r.beyondExpected = (run->received - run->duplicated) - run->seen.CountUpTo(span);
        r.latencySamples = run->latency.Count();
        r.firstUs = run->firstUs;
        r.lastUs = run->lastUs;
        r.latencyP50Us = run->latency.Percentile(0.50);
        r.latencyP99Us = run->latency.Percentile(0.99);
        r.latencyMaxUs = run->latency.Max();
        r.series = run->series.Points();
        r.dueSamples = run->dueLatency.Count();
        r.latencyDueP50Us = run->dueLatency.Percentile(0.50);
        r.latencyDueP99Us = run->dueLatency.Percentile(0.99);
        r.latencyDueMaxUs = run->dueLatency.Max();
        reports.push_back(std::move(r));
    }
    return reports;
}

// Fails on the first run that has something to meet and lacks it. The last line catches --expect
// with no run at all. When runs_ is empty, expecting can only come from expected_, so the
// dereference happens only when expected_ is set.
bool DeliveryLedger::Shortfall() const {
    bool expecting = expected_.has_value();
    for (const auto& run : runs_) {
        if (run->expectation) expecting = true;
        if ((run->expectation || expected_) && Lacking(*run) > 0) return true;
    }
    if (!expecting) return false;
    return runs_.empty() && *expected_ > 0;
}

// No run at all is never a success, and with nothing expected there is nothing to have met.
bool DeliveryLedger::ExpectationMet() const {
    if (runs_.empty()) return false;
    bool expecting = expected_.has_value();
    for (const auto& run : runs_) {
        if (run->expectation) expecting = true;
        if ((run->expectation || expected_) && Lacking(*run) > 0) return false;
    }
    return expecting;
}

}  // namespace lumbrelle
