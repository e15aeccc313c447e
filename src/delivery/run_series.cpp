/*
 * Builds a run's time series in bounded memory. BinLatency is a sparse log-linear histogram kept
 * as a sorted vector of (bucket, count). RunSeries maps a bin index to counters with two
 * histograms, latency and latency from the due time. Record counts an arrival in the bin of its
 * receive time, then RecordUntimed counts sends by sequence in the bins of their send times,
 * interpolating gaps, or counts a duplicate on a separate sequence axis. Points flattens the map
 * into dense vectors.
 */
#include "delivery/run_series.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace lumbrelle {

std::uint16_t BinLatency::BucketOf(std::uint64_t value) {
    // Values below 8 are their own bucket. Above that, the top bit picks the octave and the next
    // three bits the slot: 100 has its top bit at 6, so shift 3, sub (100>>3)-8 = 4, bucket
    // (4<<3)+4 = 36. The largest 64-bit value lands in bucket 495.
    if (value < (std::uint64_t{1} << kSubBits)) return static_cast<std::uint16_t>(value);
    const int exponent = 63 - std::countl_zero(value);
    const int shift = exponent - kSubBits;
    const std::uint64_t sub = (value >> shift) - (std::uint64_t{1} << kSubBits);
    return static_cast<std::uint16_t>(((shift + 1) << kSubBits) + static_cast<int>(sub));
}

std::uint64_t BinLatency::BucketTop(std::uint16_t bucket) {
    // Inverts BucketOf: bucket 36 gives shift 3, sub 4, low (8+4)<<3 = 96 and top 103, so 100 lies
    // in [96, 103].
    if (bucket < (1u << kSubBits)) return bucket;
    const int shift = (bucket >> kSubBits) - 1;
    const std::uint64_t sub = bucket & ((1u << kSubBits) - 1);
    const std::uint64_t low = ((std::uint64_t{1} << kSubBits) + sub) << shift;
    return low + ((std::uint64_t{1} << shift) - 1);
}

void BinLatency::Add(std::uint64_t microseconds) {
    const std::uint16_t bucket = BucketOf(microseconds);
    // Binary search keeps buckets_ sorted, which Merge and Percentile rely on. A full bucket stops
    // counting, but count_ and max_ still move.
    auto at = std::lower_bound(buckets_.begin(), buckets_.end(), bucket,
                               [](const auto& entry, std::uint16_t b) { return entry.first < b; });
    if (at != buckets_.end() && at->first == bucket) {
        if (at->second != UINT32_MAX) ++at->second;
    } else
        buckets_.insert(at, {bucket, 1});
    ++count_;
    max_ = std::max(max_, microseconds);
}

void BinLatency::Merge(const BinLatency& other) {
    std::vector<std::pair<std::uint16_t, std::uint32_t>> merged;
    merged.reserve(buckets_.size() + other.buckets_.size());
    auto a = buckets_.begin();
    auto b = other.buckets_.begin();
    // A two-way merge of the sorted vectors; a bucket both hold gets the sum, capped as in Add.
    while (a != buckets_.end() || b != other.buckets_.end()) {
        if (b == other.buckets_.end() || (a != buckets_.end() && a->first < b->first)) {
            merged.push_back(*a++);
        } else if (a == buckets_.end() || b->first < a->first) {
            merged.push_back(*b++);
        } else {
            const std::uint64_t sum = std::uint64_t{a->second} + b->second;
            merged.emplace_back(
                a->first, static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, UINT32_MAX)));
            ++a;
            ++b;
        }
    }
    merged.shrink_to_fit();  // a merged bin is rarely added to again
    buckets_ = std::move(merged);
    count_ += other.count_;
    max_ = std::max(max_, other.max_);
}

std::uint64_t BinLatency::Percentile(double fraction) const {
    if (count_ == 0) return 0;
    // Rank is the 1-based sample wanted, at least 1: with 10 samples, 0.99 gives ceil(9.9) = 10
    // and 0.5 gives 5. Capping the bucket top at max_ keeps any percentile from exceeding the
    // largest sample.
    const auto rank = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(count_))));
    std::uint64_t seen = 0;
    for (const auto& [bucket, count] : buckets_) {
        seen += count;
        if (seen >= rank) return std::min(BucketTop(bucket), max_);
    }
    return max_;
}

std::int64_t RunSeries::IndexOf(std::int64_t us) const {
    // Floor, not truncation: a bin index must not fold -0.5 s onto 0.
    const auto width = static_cast<std::int64_t>(binSeconds_) * 1000000;
    // With 1 s bins, -500000 gives -((500000 + 999999) / 1000000) = -1, where plain division gives
    // 0.
    return us >= 0 ? us / width : -((-us + width - 1) / width);
}

RunSeries::Bin& RunSeries::BinAt(std::int64_t us) {
    std::int64_t index = IndexOf(us);
    for (const auto& [cached, bin] : recent_)
        if (bin != nullptr && cached == index) return *bin;
    // While the new index would make the span of bins reach kMaxBins, halve the resolution and
    // recompute the index at the wider bins; a far-off time can need several halvings.
    if (!bins_.empty()) {
        for (;;) {
            const std::int64_t low = std::min(bins_.begin()->first, index);
            const std::int64_t high = std::max(bins_.rbegin()->first, index);
            if (static_cast<std::uint64_t>(high - low) < kMaxBins) break;
            Coarsen();
            index = IndexOf(us);
        }
    }
    // operator[] creates a missing bin. std::map keeps node addresses through later inserts, so
    // the cached pointer holds until Coarsen replaces the map and clears recent_.
    Bin* bin = &bins_[index];
    recent_[1] = recent_[0];
    recent_[0] = {index, bin};
    return *bin;
}

void RunSeries::Coarsen() {
    std::map<std::int64_t, Bin> merged;
    for (auto& [index, bin] : bins_) {
        Bin& into = merged[index >> 1];  // an arithmetic shift: floor, as IndexOf
        into.arrivals += bin.arrivals;
        into.sends += bin.sends;
        into.latency.Merge(bin.latency);
        into.due.Merge(bin.due);
    }
    bins_ = std::move(merged);
    binSeconds_ *= 2;
    recent_ = {};
}

void RunSeries::CountSend(std::int64_t sentUs) {
    ++BinAt(sentUs).sends;
}

void RunSeries::CountInterpolated(std::uint64_t count, std::int64_t fromUs, std::int64_t toUs) {
    if (count == 0) return;
    if (toUs < fromUs) std::swap(fromUs, toUs);
    // Make both ends' bins first: either may coarsen the series, and then
    // every index between them is inside the bound.
    BinAt(fromUs);
    BinAt(toUs);
    const std::int64_t first = IndexOf(fromUs);
    const std::int64_t last = IndexOf(toUs);
    if (first == last) {
        bins_[first].sends += count;
        return;
    }
    // Sequence k of the gap (1..count) left at from + span * k / (count + 1);
    // the sends of a bin are those of its k below its end less those below
    // its start. 128-bit products: span and count may each fill 64 bits.
    using u128 = unsigned __int128;
    const u128 span = static_cast<u128>(toUs - fromUs);
    const u128 slots = static_cast<u128>(count) + 1;
    const auto below = [&](std::int64_t timeUs) -> std::uint64_t {
        if (timeUs <= fromUs) return 0;
        const u128 offset = static_cast<u128>(timeUs - fromUs);
        const u128 k = (offset * slots + span - 1) / span;  // first k at or after timeUs
        return static_cast<std::uint64_t>(std::min<u128>(k - 1, count));
    };
    // Three missing between 0 s and 4 s with 1 s bins sit at 1, 2 and 3 s: below(2 s) =
    // ceil(2e6*4/4e6) - 1 = 1, so bins 1, 2 and 3 get one each. The last bin's upTo is count
    // itself, so rounding loses none.
    const auto width = static_cast<std::int64_t>(binSeconds_) * 1000000;
    std::uint64_t before = 0;
    for (std::int64_t index = first; index <= last; ++index) {
        const std::uint64_t upTo = index == last ? count : below((index + 1) * width);
        if (upTo > before) bins_[index].sends += upTo - before;
        before = upTo;
    }
}

void RunSeries::CountDuplicate(std::uint64_t seq) {
    // Duplicates are binned by sequence, not time. While the index would reach kMaxDupBins, pairs
    // of bins fold into one and the width doubles: at width 1, sequence 1025 folds once to width
    // 2, index 512.
    std::uint64_t index = (seq - 1) / dupSeqWidth_;
    while (index >= kMaxDupBins) {
        // Folding upward in place works because target i/2 never lies after i, so each bin is read
        // before anything is added to it.
        for (std::size_t i = 0; i < duplicatesBySeq_.size(); ++i) {
            const std::uint64_t n = duplicatesBySeq_[i];
            duplicatesBySeq_[i] = 0;
            duplicatesBySeq_[i / 2] += n;
        }
        duplicatesBySeq_.resize((duplicatesBySeq_.size() + 1) / 2);
        dupSeqWidth_ *= 2;
        index = (seq - 1) / dupSeqWidth_;
    }
    if (duplicatesBySeq_.size() <= index) duplicatesBySeq_.resize(index + 1);
    ++duplicatesBySeq_[index];
}

void RunSeries::Record(std::uint64_t seq, std::int64_t sentUs, std::int64_t receivedUs,
                       Arrival arrival, std::optional<std::uint64_t> lagUs) {
    timed_ = true;
    {
        Bin& arrived = BinAt(receivedUs);
        ++arrived.arrivals;
        if (arrival == Arrival::kFirst) {
            // Clocks of two machines may disagree; a message cannot arrive before it was sent.
            const std::int64_t latency = receivedUs - sentUs;
            arrived.latency.Add(latency > 0 ? static_cast<std::uint64_t>(latency) : 0);
            if (lagUs) {
                // The due latency adds the lag: sent at 10.000 s with a lag of 1500 µs and
                // received at 10.002 s gives 2000 + 1500 = 3500 µs.
                const std::int64_t due = latency + static_cast<std::int64_t>(*lagUs);
                arrived.due.Add(due > 0 ? static_cast<std::uint64_t>(due) : 0);
                anyDue_ = true;
            }
        }
    }
    // Duplicates count as arrivals above but add no latency sample.
    RecordUntimed(seq, sentUs, arrival);
}

void RunSeries::RecordUntimed(std::uint64_t seq, std::int64_t sentUs, Arrival arrival) {
    if (arrival == Arrival::kDuplicate)
        CountDuplicate(seq);
    else
        CountSent(seq, sentUs);
}

void RunSeries::CountSent(std::uint64_t seq, std::int64_t sentUs) {
    // Every sequence between the lowest and the highest seen counts once as
    // sent: at its own send time when it extends the range, at a time
    // interpolated from its neighbours while it is missing. A late arrival
    // inside the range was counted that way already.
    if (highSeq_ == 0) {
        lowSeq_ = highSeq_ = seq;
        lowSentUs_ = highSentUs_ = sentUs;
        CountSend(sentUs);
    } else if (seq > highSeq_) {
        CountInterpolated(seq - highSeq_ - 1, highSentUs_, sentUs);
        CountSend(sentUs);
        highSeq_ = seq;
        highSentUs_ = sentUs;
    } else if (seq < lowSeq_) {
        CountInterpolated(lowSeq_ - seq - 1, sentUs, lowSentUs_);
        CountSend(sentUs);
        lowSeq_ = seq;
        lowSentUs_ = sentUs;
    }
}

RunSeriesPoints RunSeries::Points() const {
    RunSeriesPoints points;
    points.binSeconds = binSeconds_;
    points.timed = timed_;
    points.dupSeqWidth = dupSeqWidth_;
    points.duplicatesBySeq = duplicatesBySeq_;
    // Sequences 1 to 1001 sent over 10 s give 1000 * 1e6 / 1e7 = 100 per second. A single sequence
    // or no time span leaves 0.
    if (highSeq_ > lowSeq_ && highSentUs_ > lowSentUs_)
        points.sendRate = static_cast<double>(highSeq_ - lowSeq_) * 1e6 /
                          static_cast<double>(highSentUs_ - lowSentUs_);
    if (bins_.empty()) return points;
    const std::int64_t first = bins_.begin()->first;
    const std::int64_t last = bins_.rbegin()->first;
    points.startUs = first * static_cast<std::int64_t>(binSeconds_) * 1000000;
    const auto n = static_cast<std::size_t>(last - first + 1);
    points.arrivals.assign(n, 0);
    points.sends.assign(n, 0);
    points.p50.assign(n, std::nullopt);
    points.p99.assign(n, std::nullopt);
    points.max.assign(n, std::nullopt);
    if (anyDue_) points.dueP99.assign(n, std::nullopt);
    for (const auto& [index, bin] : bins_) {
        const auto i = static_cast<std::size_t>(index - first);
        points.arrivals[i] = bin.arrivals;
        points.sends[i] = bin.sends;
        if (anyDue_ && bin.due.Count() > 0) points.dueP99[i] = bin.due.Percentile(0.99);
        // A bin with only sends or duplicates has no latency samples, so its percentiles stay
        // empty.
        if (bin.latency.Count() == 0) continue;
        points.p50[i] = bin.latency.Percentile(0.50);
        points.p99[i] = bin.latency.Percentile(0.99);
        points.max[i] = bin.latency.Max();
    }
    return points;
}

std::size_t RunSeries::MemoryBytes() const {
    // A map node is the value plus the tree's three links and its colour.
    constexpr std::size_t kNode = sizeof(std::pair<const std::int64_t, Bin>) + 4 * sizeof(void*);
    // This is an estimate: node size assumes the usual tree layout, and vectors count their
    // capacity, not their size.
    std::size_t bytes = sizeof(*this) + bins_.size() * kNode;
    for (const auto& [index, bin] : bins_) bytes += bin.latency.HeapBytes() + bin.due.HeapBytes();
    bytes += duplicatesBySeq_.capacity() * sizeof(std::uint64_t);
    return bytes;
}

}  // namespace lumbrelle
