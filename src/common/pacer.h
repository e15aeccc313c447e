#pragma once

// A rate held over the whole run and within every short window. Deadlines
// counted from the start keep the long-run rate whatever each wait costs;
// after a stall of the thread they would release the whole backlog at once.
// Two bounds stop that:
//  - the messages sent in any 10 ms (a closed window, counted from when each
//    send finished, which is when a loopback receiver has them) never exceed
//    1.08 x the window's share + 1, so a backlog is worked off at up to 8%
//    above the rate and a receiver's 10 ms bins stay within 1.1 x share + 1;
//  - a token bucket (refill 1.1 x rate, a quarter of a window's share + 1)
//    spreads that catch-up over the window instead of sending it at once.
// The bucket holds 2.5 ms of messages, so a thread woken up to 2.5 ms late
// (a busy machine) loses no rate; a bucket of 5% of a share (0.5 ms) lost a
// quarter of the rate on a machine whose CPUs were always in demand.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <utility>

#include "common/schedule.h"

namespace lumbrelle {

class Pacer {
public:
    static constexpr std::int64_t kWindowNs = 10'000'000;

    /// ratePerSecond > 0; nothing is due before start + one interval.
    Pacer(double ratePerSecond, std::int64_t startNs)
        : schedule_(startNs, std::max<std::int64_t>(1, std::llround(1e9 / ratePerSecond))),
          refillPerNs_(1.1 * ratePerSecond / 1e9),
          capacity_(0.25 * ratePerSecond * 0.010 + 1.0),
          windowLimit_(static_cast<std::uint64_t>(1.08 * ratePerSecond * 0.010 + 1.0)),
          tokens_(capacity_),
          lastRefillNs_(startNs) {}

    /// How many messages may go now, the ones already taken deducted. Take
    /// them with Take().
    std::uint64_t Due(std::int64_t nowNs) {
        Refill(nowNs);
        Expire(nowNs);
        const std::uint64_t scheduled = schedule_.PassedBy(nowNs);
        const std::uint64_t behind = scheduled > taken_ ? scheduled - taken_ : 0;
        const std::uint64_t room = windowLimit_ > inWindow_ ? windowLimit_ - inWindow_ : 0;
        return std::min({behind, static_cast<std::uint64_t>(tokens_), room});
    }

    /// Records that count messages went; sentNs is when their send finished.
    /// The window counts them from then, not from the Due() that released
    /// them: a thread that loses the CPU inside a send delivers the batch
    /// late, and counted from its release it would share a receiver's 10 ms
    /// with the next window's full share.
    void Take(std::uint64_t count, std::int64_t sentNs) {
        if (count == 0) return;
        taken_ += count;
        tokens_ -= static_cast<double>(count);
        inWindow_ += count;
        const std::int64_t stamp =
            std::max({sentNs, lastRefillNs_, recent_.empty() ? sentNs : recent_.back().first});
        recent_.emplace_back(stamp, count);
    }

    /// When the next message may go: its deadline, when the bucket holds a
    /// whole token again, and when the window has room, whichever is latest.
    std::int64_t NextNs() const {
        const std::int64_t deadline = schedule_.Deadline(taken_ + 1);
        const std::int64_t refill =
            tokens_ >= 1.0
                ? lastRefillNs_
                : lastRefillNs_ + static_cast<std::int64_t>((1.0 - tokens_) / refillPerNs_) + 1;
        const std::int64_t room = inWindow_ < windowLimit_ || recent_.empty()
                                      ? lastRefillNs_
                                      : recent_.front().first + kWindowNs + 1;
        return std::max({deadline, refill, room});
    }

    std::uint64_t taken() const { return taken_; }

    /// When the k-th message (from 1) was due: the rate's own schedule,
    /// whatever the bounds above held it back by.
    std::int64_t DueNs(std::uint64_t k) const { return schedule_.Deadline(k); }

private:
    void Refill(std::int64_t nowNs) {
        if (nowNs <= lastRefillNs_) return;
        tokens_ = std::min(capacity_,
                           tokens_ + static_cast<double>(nowNs - lastRefillNs_) * refillPerNs_);
        lastRefillNs_ = nowNs;
    }

    // Forgets sends that no closed 10 ms window ending now holds.
    void Expire(std::int64_t nowNs) {
        while (!recent_.empty() && recent_.front().first < nowNs - kWindowNs) {
            inWindow_ -= recent_.front().second;
            recent_.pop_front();
        }
    }

    Schedule schedule_;
    double refillPerNs_;
    double capacity_;
    std::uint64_t windowLimit_;
    double tokens_;
    std::int64_t lastRefillNs_;
    std::uint64_t taken_ = 0;
    std::uint64_t inWindow_ = 0;
    std::deque<std::pair<std::int64_t, std::uint64_t>> recent_;
};

}  // namespace lumbrelle
