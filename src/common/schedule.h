#pragma once

// Pacing by absolute deadlines. Sleeping for an interval after each piece of
// work drifts by the work's own time and the scheduler's wake-up latency;
// deadlines counted in whole intervals from one start keep the rate over any
// length of run, whatever each wait costs.

#include <time.h>

#include <algorithm>
#include <cstdint>

namespace lumbrelle {

/// CLOCK_MONOTONIC in nanoseconds: never jumps with the wall clock.
inline std::int64_t MonotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

/// Deadlines start + k * interval (k = 1, 2, ...) on the monotonic clock.
class Schedule {
public:
    Schedule() = default;
    Schedule(std::int64_t startNs, std::int64_t intervalNs)
        : startNs_(startNs), intervalNs_(intervalNs) {}

    std::int64_t start() const { return startNs_; }
    std::int64_t interval() const { return intervalNs_; }

    /// The k-th deadline.
    std::int64_t Deadline(std::uint64_t k) const {
        return startNs_ + static_cast<std::int64_t>(k) * intervalNs_;
    }

    /// How many deadlines have passed by nowNs: the latest one a piece of work
    /// run now serves. Zero before the first deadline or with no interval.
    std::uint64_t PassedBy(std::int64_t nowNs) const {
        if (intervalNs_ <= 0 || nowNs < startNs_) return 0;
        return static_cast<std::uint64_t>((nowNs - startNs_) / intervalNs_);
    }

    /// When the tick after one that served deadline `served` and ended at
    /// nowNs is due. Deadlines missed while the thread was busy are not made
    /// up: when the next one already passed, one tick runs at once; otherwise
    /// it waits for its deadline, but no less than half an interval, so a late
    /// tick is not followed at once by an on-time one.
    std::int64_t NextAfterTick(std::uint64_t served, std::int64_t nowNs) const {
        const std::int64_t next = Deadline(served + 1);
        return next <= nowNs ? nowNs : std::max(next, nowNs + intervalNs_ / 2);
    }

private:
    std::int64_t startNs_ = 0;
    std::int64_t intervalNs_ = 0;
};

}  // namespace lumbrelle
