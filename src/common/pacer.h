#pragma once

// A rate held over the whole run and within every short window. Deadlines
// counted from the start keep the long-run rate whatever each wait costs;
// after a stall of the thread they would release the whole backlog at once.
// A token bucket that refills a little faster than the rate bounds that
// catch-up: with refill 1.05 x rate and a bucket of 5% of a 10 ms window's
// share plus one, no 10 ms window holds more than 1.1 x its share + 1, and
// a backlog is worked off at 5% above the rate.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/schedule.h"

namespace lumbrelle {

class Pacer {
public:
    /// ratePerSecond > 0; nothing is due before start + one interval.
    Pacer(double ratePerSecond, std::int64_t startNs)
        : schedule_(startNs, std::max<std::int64_t>(1, std::llround(1e9 / ratePerSecond))),
          refillPerNs_(1.05 * ratePerSecond / 1e9),
          capacity_(0.05 * ratePerSecond * 0.010 + 1.0),
          tokens_(capacity_),
          lastRefillNs_(startNs) {}

    /// How many messages may go now, the ones already taken deducted. Take
    /// them with Take().
    std::uint64_t Due(std::int64_t nowNs) {
        Refill(nowNs);
        const std::uint64_t scheduled = schedule_.PassedBy(nowNs);
        const std::uint64_t behind = scheduled > taken_ ? scheduled - taken_ : 0;
        return std::min<std::uint64_t>(behind, static_cast<std::uint64_t>(tokens_));
    }

    /// Records that count messages went.
    void Take(std::uint64_t count) {
        taken_ += count;
        tokens_ -= static_cast<double>(count);
    }

    /// When the next message may go: its deadline, or when the bucket holds
    /// a whole token again, whichever is later.
    std::int64_t NextNs() const {
        const std::int64_t deadline = schedule_.Deadline(taken_ + 1);
        const std::int64_t refill =
            tokens_ >= 1.0
                ? lastRefillNs_
                : lastRefillNs_ + static_cast<std::int64_t>((1.0 - tokens_) / refillPerNs_) + 1;
        return std::max(deadline, refill);
    }

    std::uint64_t taken() const { return taken_; }

private:
    void Refill(std::int64_t nowNs) {
        if (nowNs <= lastRefillNs_) return;
        tokens_ = std::min(capacity_,
                           tokens_ + static_cast<double>(nowNs - lastRefillNs_) * refillPerNs_);
        lastRefillNs_ = nowNs;
    }

    Schedule schedule_;
    double refillPerNs_;
    double capacity_;
    double tokens_;
    std::int64_t lastRefillNs_;
    std::uint64_t taken_ = 0;
};

}  // namespace lumbrelle
