#pragma once

// A run seen over time: per second, how many of its messages arrived, how
// many its sender sent (by sequence), and how long they took. The ledger
// keeps one per run; the report's charts and the JSON "series" read it.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace lumbrelle {

/// Latency percentiles of one time bin, coarse and small: 8 buckets per power
/// of two (a percentile is at most 12.5% above the truth, the maximum is
/// exact), and only the buckets that were hit take memory.
class BinLatency {
public:
    void Add(std::uint64_t microseconds);
    void Merge(const BinLatency& other);
    std::uint64_t Count() const { return count_; }
    /// The value at or below which `fraction` of the samples lie; 0 when empty.
    std::uint64_t Percentile(double fraction) const;
    std::uint64_t Max() const { return max_; }
    std::size_t HeapBytes() const { return buckets_.capacity() * sizeof(buckets_[0]); }

    static constexpr int kSubBits = 3;
    static std::uint16_t BucketOf(std::uint64_t value);
    static std::uint64_t BucketTop(std::uint16_t bucket);

private:
    // Sorted by bucket; a second's latencies fall in a handful of buckets,
    // so a search of this short vector is cheaper than any tree.
    // 32-bit counts, saturating: a bin of a week-long run holds 256 s, so
    // only above 16 million messages a second could one fill.
    std::vector<std::pair<std::uint16_t, std::uint32_t>> buckets_;
    std::uint64_t count_ = 0;
    std::uint64_t max_ = 0;
};

/// The points of a run's series, dense from its first bin to its last: bins
/// without traffic are there with zeros, so a dip shows as one.
struct RunSeriesPoints {
    std::int64_t startUs = 0;      ///< the start of the first bin, microseconds since the epoch
    std::uint64_t binSeconds = 1;  ///< each bin's width; 1 until a long run coarsens it
    /// False when no arrival had a time of its own: arrivals and latency are
    /// then unknown, not 0.
    bool timed = false;
    std::vector<std::uint64_t> arrivals;  ///< messages received in the bin, duplicates included
    std::vector<std::uint64_t> sends;     ///< sequences sent in the bin, lost ones interpolated
    /// Latency of the first arrivals received in the bin; empty where none.
    std::vector<std::optional<std::uint64_t>> p50, p99, max;
    /// p99 of the latency from when each message was due; empty unless some
    /// mark carried a lag.
    std::vector<std::optional<std::uint64_t>> dueP99;
    /// Duplicated arrivals along the sequence: bin i covers sequences
    /// [1 + i*dupSeqWidth, (i+1)*dupSeqWidth].
    std::uint64_t dupSeqWidth = 1;
    std::vector<std::uint64_t> duplicatesBySeq;
    /// Messages per second the sender sent at, from the first and last
    /// sequences seen and their send times; 0 when they do not tell.
    double sendRate = 0;
};

/// The per-second counters of one run, in bounded memory: at most kMaxBins
/// bins span the run from its earliest to its latest time. When a run
/// outgrows them (after 68 minutes at one-second bins) neighbouring bins
/// merge, doubling their width, so a run of any length costs the same.
class RunSeries {
public:
    static constexpr std::size_t kMaxBins = 4096;
    static constexpr std::size_t kMaxDupBins = 1024;

    /// How the ledger took a message.
    enum class Arrival {
        kFirst,      ///< a sequence seen for the first time
        kDuplicate,  ///< a sequence seen before
    };

    /// One marked message: its sequence, when it left (the mark's time) and
    /// when it arrived, both in microseconds since the epoch.
    /// A paced sender's mark also says how late the message left (lagUs):
    /// its latency from when it was due is then counted too.
    void Record(std::uint64_t seq, std::int64_t sentUs, std::int64_t receivedUs, Arrival arrival,
                std::optional<std::uint64_t> lagUs = std::nullopt);
    /// One whose arrival time says nothing of its delivery (read back from a
    /// store): it counts as sent, and a duplicate as one, but not as arrived.
    void RecordUntimed(std::uint64_t seq, std::int64_t sentUs, Arrival arrival);

    RunSeriesPoints Points() const;
    std::uint64_t BinSeconds() const { return binSeconds_; }
    std::size_t BinCount() const { return bins_.size(); }
    /// The heap and object bytes this series holds: what a long run costs.
    std::size_t MemoryBytes() const;

private:
    struct Bin {
        std::uint64_t arrivals = 0;
        std::uint64_t sends = 0;
        BinLatency latency;
        BinLatency due;
    };
    std::int64_t IndexOf(std::int64_t us) const;
    Bin& BinAt(std::int64_t us);
    void Coarsen();
    void CountSend(std::int64_t sentUs);
    void CountInterpolated(std::uint64_t count, std::int64_t fromUs, std::int64_t toUs);
    void CountDuplicate(std::uint64_t seq);
    void CountSent(std::uint64_t seq, std::int64_t sentUs);

    std::uint64_t binSeconds_ = 1;
    std::map<std::int64_t, Bin> bins_;  // bin index (time / width) -> counters
    // Messages come in streaks within a second: the bin of the last one is
    // the likely bin of the next.
    // Two, because the bin a message arrived in and the bin it left in differ
    // whenever its latency crosses a second.
    std::array<std::pair<std::int64_t, Bin*>, 2> recent_{};
    // The lowest and highest sequences seen and when they left: the gaps
    // between them get send times interpolated from these neighbours.
    std::uint64_t lowSeq_ = 0;
    std::int64_t lowSentUs_ = 0;
    std::uint64_t highSeq_ = 0;
    std::int64_t highSentUs_ = 0;
    std::uint64_t dupSeqWidth_ = 1;
    std::vector<std::uint64_t> duplicatesBySeq_;
    bool timed_ = false;
    bool anyDue_ = false;
};

}  // namespace lumbrelle
